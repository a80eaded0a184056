/*
 * Builds the frameless about dialog in code. A blue one-pixel frame surrounds a fixed 96-pixel
 * title panel and a body panel, stacked vertically. Fonts come from Tahoma where it is installed,
 * and colours are set through each widget's palette. The dialog filters events of the two panels
 * and the plain labels, so a mouse release on any of them accepts it. The version label and the
 * settings link stop mouse propagation, so they stay usable. ShowAboutForm builds the dialog on
 * the stack and runs it modally, so it is freed when exec returns.
 */
#include "product/widgets/frmAbout.h"

#include "product/myProduct.h"
#include "util/myShell.h"
#include "util/myTool.h"

#include <QDir>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QColor Blue(1, 115, 199);

// Without Tahoma installed, the application's own families stay unchanged; the pixel size is set
// in either case.
QFont Tahoma(int APixelSize) {
    const QString family = QStringLiteral("Tahoma");
    QFont font = QGuiApplication::font(); // keeps the language's fallback families
    if (QFontDatabase::hasFamily(family))
        font.setFamilies(QStringList{family} + font.families().mid(1));
    font.setPixelSize(APixelSize);
    return font;
}

// An invalid ABackground means transparent: auto-fill is switched off and only the text colour
// changes.
void Paint(QWidget* AWidget, const QColor& ABackground, const QColor& AText) {
    AWidget->setAutoFillBackground(ABackground.isValid());
    QPalette pal = AWidget->palette();
    if (ABackground.isValid())
        pal.setColor(QPalette::Window, ABackground);
    pal.setColor(QPalette::WindowText, AText);
    AWidget->setPalette(pal);
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* AParent) : QDialog(AParent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(myProduct::ProductTitle);
    // The fixed size, 535 by 307, lets the geometry below use width() before any layout has run.
    setFixedSize(535, 307);
    Paint(this, Blue, Qt::white); // the one-pixel margin shows as the frame

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(96);
    Paint(Panel1, Blue, Qt::white);
    lbTitle = new QLabel(myProduct::ProductTitle, Panel1);
    lbTitle->setObjectName(QStringLiteral("lbTitle"));
    lbTitle->setFont(Tahoma(25));
    lbTitle->setAlignment(Qt::AlignCenter);
    // lbTitle is placed by hand, outside any layout, across the panel's full inner width: 535 - 2
    // = 533 pixels, with the title centred in it.
    lbTitle->setGeometry(0, 0, width() - 2, 96);
    Paint(lbTitle, QColor(), Qt::white);
    lbVersion = new QLabel(Panel1);
    lbVersion->setObjectName(QStringLiteral("lbVersion"));
    lbVersion->setFont(Tahoma(11));
    lbVersion->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // Starts 30 px in and ends 9 px before the right edge: 533 - 30 - 9 = 494 px wide, one text
    // line high, and right-aligned inside that.
    lbVersion->setGeometry(30, 9, width() - 2 - 30 - 9, lbVersion->fontMetrics().height());
    lbVersion->setText(QStringLiteral("Version ") + myProduct::ProgramVersion);
    // The version can be read (and selected) without closing the window.
    lbVersion->setAttribute(Qt::WA_NoMousePropagation);
    lbVersion->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Paint(lbVersion, QColor(), Qt::white);

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Paint(Panel2, QGuiApplication::palette().color(QPalette::Window), Qt::black);
    auto* body = new QVBoxLayout(Panel2);
    body->setContentsMargins(9, 9, 9, 9);
    lbLicences = new QLabel(LicencesText(), Panel2);
    lbLicences->setObjectName(QStringLiteral("lbLicences"));
    lbLicences->setFont(Tahoma(12));
    // Plain text, so the licence lines are shown exactly as written and never read as markup.
    lbLicences->setTextFormat(Qt::PlainText);
    lbLicences->setWordWrap(true);
    Paint(lbLicences, QColor(), Qt::black);
    body->addWidget(lbLicences);
    const QString folder = QDir::toNativeSeparators(myProduct::GetProductAppDataPath());
    lbSettings = new QLabel(Panel2);
    lbSettings->setObjectName(QStringLiteral("lbSettings"));
    lbSettings->setFont(Tahoma(12));
    lbSettings->setTextFormat(Qt::RichText);
    // Both parts are HTML-escaped because the label is rich text, so a folder name holding "&" or
    // "<" still shows as written. The href is only a token; the slot below does not read it.
    lbSettings->setText(QStringLiteral("%1: <a href=\"settings\">%2</a>")
                            .arg(myProduct::GetLanguageText(QStringLiteral("Text.SettingsFolder")).toHtmlEscaped(),
                                 folder.toHtmlEscaped()));
    lbSettings->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    lbSettings->setAttribute(Qt::WA_NoMousePropagation);
    // Whatever the link target, the slot creates the product data folder and asks the installed
    // shell to open it.
    connect(lbSettings, &QLabel::linkActivated, this, [] {
        myTool::ForceCreatePath(myProduct::GetProductAppDataPath());
        myTool::Shell().OpenURL(QUrl::fromLocalFile(myProduct::GetProductAppDataPath()));
    });
    body->addWidget(lbSettings);
    body->addStretch(1);
    Label3 = new QLabel(FooterText(), Panel2);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setFont(Tahoma(11));
    Label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Paint(Label3, QColor(), QColor(64, 64, 64));
    body->addWidget(Label3);

    layout->addWidget(Panel1);
    layout->addWidget(Panel2, 1);

    // lbTitle covers the title panel; a click on it is a click on the panel.
    for (QWidget* closer : {Panel1, static_cast<QWidget*>(lbTitle), Panel2, static_cast<QWidget*>(lbLicences),
                            static_cast<QWidget*>(Label3)})
        closer->installEventFilter(this);

    // Centred on the owner's screen, or on the primary screen when there is no owner; with no
    // screen at all, the window is not moved.
    if (const QScreen* screen = AParent ? AParent->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

QString TfrmAbout::LicencesText() {
    QString heading = myProduct::GetLanguageText(QStringLiteral("Text.AboutLicences"));
    // English heading when the current language has no such text, for instance before any language
    // file is loaded.
    if (heading.isEmpty())
        heading = QStringLiteral("Licences");
    return myProduct::ProductTitle + QLatin1Char(' ') + myProduct::ProgramVersion + QStringLiteral("\n\n") + heading +
           QStringLiteral(":\n"
                          "GeoNames: CC BY 4.0 · Natural Earth: public domain\n"
                          "Qt 6: LGPL 3 · libxml2: MIT · libjpeg-turbo: IJG, BSD 3-clause\n"
                          "libcurl: curl licence · zlib: zlib licence · PCRE2: BSD 3-clause");
}

QString TfrmAbout::FooterText() {
    return QStringLiteral("© 2026 Quillmont. Map data: GeoNames (CC BY 4.0), Natural Earth (public domain).");
}

// Only the watched widgets send events here. A mouse release on any of them accepts the dialog and
// is swallowed, while every other event takes the default path; Escape is handled by QDialog
// itself.
bool TfrmAbout::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (AEvent->type() == QEvent::MouseButtonRelease) {
        accept();
        return true;
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

void ShowAboutForm(QWidget* AOwner) {
    // On the stack: exec blocks until the dialog is closed, and the object is destroyed when the
    // function returns.
    TfrmAbout about(AOwner);
    about.exec();
}
