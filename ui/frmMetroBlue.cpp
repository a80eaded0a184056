/*
 * Builds the borderless blue base window and the pieces it is made of. The constructor lays out a
 * 64 px title area (icon, caption panel, title buttons) over plClientArea inside a 1 px margin
 * that paintEvent fills blue, then adds eight resize grips that PlaceGrips keeps on the edges and
 * corners. Caption presses and drags reach plCaptionMouseDown and plCaptionMouseDrag, which hand
 * the move to the platform or follow the mouse by hand; SetMaxsizeStatus toggles the window's own
 * maximised state and swaps the button pictures. LoadLanguageItems and CreateLanguageItems walk
 * every named child and use its numeric "Tag" to read or write language texts.
 */
#include "ui/frmMetroBlue.h"

#include "product/myProduct.h"
#include "ui/MyImageBox.h"
#include "ui/MyImgBtn.h"
#include "ui/MyLabel.h"
#include "ui/MyPictures.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include <initializer_list>

// A thin strip along an edge or in a corner of the borderless window: pressing it hands the resize to the
// platform, as the system frame would.
class TResizeGrip : public QWidget {
public:
    // Picks the cursor from the edges: a corner on the top-left to bottom-right diagonal gets the
    // falling arrow, the other two corners the rising one, and a single edge the horizontal or
    // vertical arrow.
    TResizeGrip(Qt::Edges AEdges, QWidget* AParent) : QWidget(AParent), FEdges(AEdges) {
        const bool horizontal = AEdges & (Qt::LeftEdge | Qt::RightEdge);
        const bool vertical = AEdges & (Qt::TopEdge | Qt::BottomEdge);
        if (horizontal && vertical) {
            const bool falling = AEdges == (Qt::TopEdge | Qt::LeftEdge) || AEdges == (Qt::BottomEdge | Qt::RightEdge);
            setCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
        } else {
            setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
        }
    }
    Qt::Edges Edges() const { return FEdges; }

protected:
    // Only the left button resizes, and only once the window has a native handle;
    // startSystemResize lets the platform track the mouse until release, so no move or release
    // handling is needed here.
    void mousePressEvent(QMouseEvent* AEvent) override {
        if (AEvent->button() == Qt::LeftButton && window()->windowHandle())
            window()->windowHandle()->startSystemResize(FEdges);
    }

private:
    Qt::Edges FEdges;
};

namespace {

// Width in pixels of every grip, both the edge strips and the square corners.
constexpr int GripSize = 4;
const QString Tahoma = QStringLiteral("Tahoma");

// Sets the first of the named properties that AObject publishes; false when it publishes none of them.
bool SetPublished(QObject* AObject, std::initializer_list<const char*> ANames, const QString& AValue) {
    const QMetaObject* meta = AObject->metaObject();
    // Names are tried in list order and only the first one the class publishes is used, so
    // "Caption" wins over "text" on a control that has both; the result is what setProperty
    // reports.
    for (const char* name : ANames)
        if (meta->indexOfProperty(name) >= 0)
            return AObject->setProperty(name, AValue);
    return false;
}

// Reads the first of ANames that AObject publishes, as a string; an empty string when it publishes
// none of them.
QString Published(const QObject* AObject, std::initializer_list<const char*> ANames) {
    const QMetaObject* meta = AObject->metaObject();
    for (const char* name : ANames)
        if (meta->indexOfProperty(name) >= 0)
            return AObject->property(name).toString();
    return {};
}

// Property names standing for a caption and a hint, in the order they are tried: our own controls publish
// "Caption" and "Hint"; a group box has a title, buttons, labels and actions a text; every widget a tool-tip.
const std::initializer_list<const char*> CaptionNames = {"Caption", "title", "text"};
const std::initializer_list<const char*> HintNames = {"Hint", "toolTip"};

// Gives AWidget the window blue as background; without autoFillBackground the palette's Window
// colour would not be painted behind it.
void FillWindowColor(QWidget* AWidget) {
    AWidget->setAutoFillBackground(true);
    QPalette pal = AWidget->palette();
    pal.setColor(QPalette::Window, myPictures::WindowColor);
    AWidget->setPalette(pal);
}

// Makes a title button of AParent with the picture of AGlyph for each of its three mouse states.
// Tag 2 means LoadLanguageItems gives it only a hint, under the key built from AName.
TMyImgBtn* MakeTitleButton(QWidget* AParent, const char* AName, myPictures::TTitleGlyph AGlyph) {
    using myPictures::TTitleState;
    auto* button = new TMyImgBtn(AParent);
    button->setObjectName(QString::fromLatin1(AName));
    button->SetPicNormal(myPictures::TitleButton(AGlyph, TTitleState::Normal));
    button->SetPicOver(myPictures::TitleButton(AGlyph, TTitleState::Over));
    button->SetPicDown(myPictures::TitleButton(AGlyph, TTitleState::Down));
    button->SetSupported(true);
    button->SetEnabled(true);
    button->setProperty("Tag", 2);
    return button;
}

} // namespace

TCaptionPanel::TCaptionPanel(QWidget* AParent) : QWidget(AParent) {}

void TCaptionPanel::SetCaption(const QString& ACaption) {
    FCaption = ACaption;
    update();
}

void TCaptionPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Qt::white);
    painter.setFont(font());
    // Elided at the right to the panel's width, then centred on a single line, so a long caption
    // ends in an ellipsis instead of being clipped.
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(FCaption, Qt::ElideRight, width()));
}

void TCaptionPanel::mousePressEvent(QMouseEvent* AEvent) {
    // Remembers the press in screen coordinates, which stay meaningful while the window itself
    // moves under the mouse.
    FPressed = true;
    FPressedAt = AEvent->globalPosition().toPoint();
    emit MouseDown(AEvent->button(), FPressedAt);
}

void TCaptionPanel::mouseMoveEvent(QMouseEvent* AEvent) {
    const QPoint at = AEvent->globalPosition().toPoint();
    // A move starts only past the drag distance, so that a double-click still reaches the caption.
    if (FPressed && (at - FPressedAt).manhattanLength() >= QApplication::startDragDistance())
        emit MouseDrag(at);
}

void TCaptionPanel::mouseReleaseEvent(QMouseEvent*) {
    FPressed = false;
    emit MouseUp();
}

// A double-click also ends the press, so moving the mouse before release after it does not start a
// drag.
void TCaptionPanel::mouseDoubleClickEvent(QMouseEvent*) {
    FPressed = false;
    emit DblClick();
}

TfrmMetroBlue::TfrmMetroBlue(QWidget* AParent)
    : QWidget(AParent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinMaxButtonsHint | Qt::WindowSystemMenuHint) {
    using myPictures::TTitleGlyph;
    setFont(myPictures::UiFont(Tahoma, 13));
    // 600 x 464: a 400 px client area under the 64 px title area.
    resize(600, 400 + 64);

    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(1, 1, 1, 1); // the blue frame
    frame->setSpacing(0);

    plTitleArea = new QWidget(this);
    plTitleArea->setObjectName(QStringLiteral("plTitleArea"));
    plTitleArea->setFixedHeight(64);
    FillWindowColor(plTitleArea);
    auto* title = new QHBoxLayout(plTitleArea);
    title->setContentsMargins(0, 0, 0, 0);
    title->setSpacing(0);

    plIconArea = new QWidget(plTitleArea);
    plIconArea->setObjectName(QStringLiteral("plIconArea"));
    // The icon area is a fixed 64 px square at the left; the 48 px program icon is centred in it.
    plIconArea->setFixedSize(64, 64);
    imgIcon = new QLabel(plIconArea);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setPixmap(myPictures::ProgramIcon(48));
    imgIcon->setAlignment(Qt::AlignCenter);
    imgIcon->setGeometry(0, 0, 64, 64);

    plCaption = new TCaptionPanel(plTitleArea);
    plCaption->setObjectName(QStringLiteral("plCaption"));
    plCaption->setFont(myPictures::UiFont(Tahoma, 16));
    // Hidden buttons that only store the maximise and restore pictures; SetMaxsizeStatus copies
    // them into wcMaxsize. Tag 0 on wcMaxsizeBak is numeric but none of 1 to 3, so it gets no
    // language text.
    wcMaxsizeBak = MakeTitleButton(plCaption, "wcMaxsizeBak", TTitleGlyph::Maximise);
    wcMaxsizeBak->setProperty("Tag", 0);
    wcMaxsizeBak->hide();
    wcRestore = MakeTitleButton(plCaption, "wcRestore", TTitleGlyph::Restore);
    wcRestore->hide();

    plControlArea = new QWidget(plTitleArea);
    plControlArea->setObjectName(QStringLiteral("plControlArea"));
    auto* controls = new QHBoxLayout(plControlArea);
    // Margins 10 above and 30 below leave 64 - 10 - 30 = 24 px, the height of a title button, with
    // the buttons held to the top and 10 px from the right edge.
    controls->setContentsMargins(0, 10, 10, 30);
    controls->setSpacing(0);
    wcMenu = MakeTitleButton(plControlArea, "wcMenu", TTitleGlyph::Menu);
    wcMinisize = MakeTitleButton(plControlArea, "wcMinisize", TTitleGlyph::Minimise);
    wcMaxsize = MakeTitleButton(plControlArea, "wcMaxsize", TTitleGlyph::Maximise);
    wcClose = MakeTitleButton(plControlArea, "wcClose", TTitleGlyph::Close);
    for (TMyImgBtn* button : {wcMenu, wcMinisize, wcMaxsize, wcClose})
        controls->addWidget(button, 0, Qt::AlignTop);

    title->addWidget(plIconArea);
    // Only the caption stretches, so it takes all the width the icon and buttons leave.
    title->addWidget(plCaption, 1);
    title->addWidget(plControlArea);

    plClientArea = new QWidget(this);
    plClientArea->setObjectName(QStringLiteral("plClientArea"));
    frame->addWidget(plTitleArea);
    frame->addWidget(plClientArea, 1);

    // Tag -1 is numeric but matches none of 1, 2 or 3, so both language passes skip these frame
    // parts.
    for (QWidget* frameItem : {static_cast<QWidget*>(plTitleArea), plIconArea, static_cast<QWidget*>(imgIcon),
                               static_cast<QWidget*>(plCaption), plControlArea, plClientArea})
        frameItem->setProperty("Tag", -1);

    // The grips are children of the window outside the layout; PlaceGrips positions each by its
    // edges, so the order here does not matter.
    const Qt::Edges edges[8] = {Qt::LeftEdge,
                                Qt::RightEdge,
                                Qt::TopEdge,
                                Qt::BottomEdge,
                                Qt::TopEdge | Qt::LeftEdge,
                                Qt::TopEdge | Qt::RightEdge,
                                Qt::BottomEdge | Qt::LeftEdge,
                                Qt::BottomEdge | Qt::RightEdge};
    for (int i = 0; i < 8; ++i)
        FGrips[i] = new TResizeGrip(edges[i], this);

    connect(plCaption, &TCaptionPanel::MouseDown, this, &TfrmMetroBlue::plCaptionMouseDown);
    connect(plCaption, &TCaptionPanel::MouseDrag, this, &TfrmMetroBlue::plCaptionMouseDrag);
    // Release ends both kinds of drag, so the next press starts over.
    connect(plCaption, &TCaptionPanel::MouseUp, this, [this] { FDragging = FManualMove = false; });
    connect(plCaption, &TCaptionPanel::DblClick, this, &TfrmMetroBlue::plCaptionDblClick);
    connect(wcMinisize, &TMyImgBtn::Click, this, &TfrmMetroBlue::wcMinisizeClick);
    connect(wcMaxsize, &TMyImgBtn::Click, this, &TfrmMetroBlue::wcMaxsizeClick);
    connect(wcClose, &TMyImgBtn::Click, this, &TfrmMetroBlue::wcCloseClick);
}

TfrmMetroBlue::~TfrmMetroBlue() = default;

// The pictures first, because SetMaxsizeStatus sets wcMaxsize's Tag to 0 or 1, which
// LoadLanguageItems then reads: 0 gives it no text, 1 a caption.
void TfrmMetroBlue::FormCreate() {
    SetMaxsizeStatus(false);
    LoadLanguageItems();
}

// Any mouse button arms a drag. The offset from the window's top-left to the cursor keeps the grab
// point under the mouse: a window at (100, 50) pressed at (300, 70) stores (200, 20), and a cursor
// later at (350, 90) puts the window at (150, 70).
void TfrmMetroBlue::plCaptionMouseDown(Qt::MouseButton, QPoint AGlobal) {
    FDragging = true;
    FManualMove = false;
    FManualMoveOffset = AGlobal - pos();
}

void TfrmMetroBlue::plCaptionMouseDrag(QPoint AGlobal) {
    if (!FDragging)
        return;
    // Once the platform has refused a system move, every later drag of this press follows the
    // mouse directly.
    if (FManualMove) {
        move(AGlobal - FManualMoveOffset);
        return;
    }
    // The first drag past the distance asks for a system move; if that was refused, this same
    // event already moves the window by hand. While maximised nothing is set, so each drag asks
    // again and the window stays put.
    MoveThisForm();
    if (FManualMove)
        move(AGlobal - FManualMoveOffset);
}

void TfrmMetroBlue::MoveThisForm() {
    // A maximised window fills the work area and stays there, as a maximised system window does.
    if (FMaxsized)
        return;
    // startSystemMove returns false where the platform cannot move the window itself; then
    // FManualMove makes plCaptionMouseDrag follow the mouse.
    if (windowHandle() && windowHandle()->startSystemMove()) {
        FDragging = false; // the platform has the mouse now
        return;
    }
    FManualMove = true;
}

void TfrmMetroBlue::SetMaxsizeStatus(bool ChangeSize) {
    if (ChangeSize) {
        if (FMaxsized) {
            FMaxsized = false;
            // Back to the rectangle saved when maximising.
            setGeometry(ARect);
        } else {
            // Saved before the geometry changes, so restoring returns to the old place and size.
            ARect = geometry();
            FMaxsized = true;
            // The window's own screen, else the primary one; with neither, only the flag changes.
            const QScreen* area = screen() ? screen() : QGuiApplication::primaryScreen();
            if (area)
                setGeometry(area->availableGeometry());
        }
        // Called directly because a geometry equal to the current one sends no resize event, yet
        // the grips must still show or hide with the new state.
        PlaceGrips();
    }
    wcMaxsize->setProperty("Tag", FMaxsized ? 1 : 0);
    // The hidden buttons hold both picture sets, so the button shows restore pictures while
    // maximised and maximise pictures otherwise; repaint shows the change at once instead of
    // waiting for the next paint.
    const TMyImgBtn* source = FMaxsized ? wcRestore : wcMaxsizeBak;
    wcMaxsize->SetPicNormal(source->PicNormal());
    wcMaxsize->SetPicOver(source->PicOver());
    wcMaxsize->SetPicDown(source->PicDown());
    wcMaxsize->repaint();
}

void TfrmMetroBlue::wcMinisizeClick() {
    showMinimized();
}

void TfrmMetroBlue::LoadLanguageItems() {
    // Keys read like "frmOptions.btnOK" for a child btnOK of a window named frmOptions; unnamed
    // children have no key and are skipped.
    const QString prefix = objectName() + QLatin1Char('.');
    // findChildren walks all descendants, not only direct children, so items inside panels and the
    // title area are reached too.
    for (QObject* item : findChildren<QObject*>()) {
        if (item->objectName().isEmpty())
            continue;
        const QString key = prefix + item->objectName();
        // Image boxes take their placeholder caption whatever their Tag, even with none at all.
        if (auto* box = qobject_cast<TMyImageBox*>(item)) {
            box->SetEmptyCaption(myProduct::GetLanguageText(key));
            continue;
        }
        bool isNumber = false;
        // A missing Tag or one that is not a number leaves isNumber false and the item is skipped;
        // tag 3 takes both caption and hint.
        const int tag = item->property("Tag").toInt(&isNumber);
        if (!isNumber)
            continue;
        if (tag == 1 || tag == 3)
            SetPublished(item, CaptionNames, myProduct::GetLanguageText(key));
        if (tag == 2 || tag == 3)
            SetPublished(item, HintNames, myProduct::GetLanguageHint(key));
    }
}

void TfrmMetroBlue::CreateLanguageItems() {
    // Writes into the document already loaded; without a root there is nothing to write into.
    TMyXML& xml = myProduct::LanguageXML();
    if (!xml.HasRoot())
        return;
    // The texts written are the window's current ones, marked as English.
    xml.WriteDesc(QStringLiteral("English"));
    const QString prefix = objectName() + QLatin1Char('.');
    for (QObject* item : findChildren<QObject*>()) {
        if (item->objectName().isEmpty())
            continue;
        QString caption;
        QString hint;
        // Image buttons are tested first and contribute only their "Hint" property, never a
        // caption.
        if (qobject_cast<TMyImgBtn*>(item)) {
            hint = item->property("Hint").toString();
        } else if (auto* box = qobject_cast<TMyImageBox*>(item)) {
            caption = box->EmptyCaption();
            hint = box->toolTip();
        } else if (qobject_cast<QAbstractButton*>(item) || qobject_cast<QLabel*>(item) ||
                   qobject_cast<TMyLabel*>(item) || qobject_cast<QAction*>(item)) {
            caption = Published(item, CaptionNames);
            hint = Published(item, HintNames);
        } else if (!item->isWidgetType() && item->metaObject()->indexOfProperty("Caption") >= 0) {
            // A column: its caption, and the window's own hint (a column has none).
            caption = item->property("Caption").toString();
            hint = toolTip();
        } else {
            continue; // group boxes and other kinds are not written
        }
        // Only once the kind is known is the Tag read; as in LoadLanguageItems, anything but 1, 2
        // or 3 writes nothing, and tag 1 writes its caption with an empty hint.
        bool isNumber = false;
        const int tag = item->property("Tag").toInt(&isNumber);
        const QString key = prefix + item->objectName();
        if (!isNumber)
            continue;
        if (tag == 1)
            xml.WriteText(key, caption, QString());
        else if (tag == 2)
            xml.WriteHint(key, hint);
        else if (tag == 3)
            xml.WriteText(key, caption, hint);
    }
}

void TfrmMetroBlue::resizeEvent(QResizeEvent* AEvent) {
    QWidget::resizeEvent(AEvent);
    // Keeps the grips on the edges after every size change.
    PlaceGrips();
}

void TfrmMetroBlue::PlaceGrips() {
    // Edge strips stop g short of each end, leaving the g x g corners to the corner grips. For 600
    // x 464 with g = 4: the left strip is (0, 4, 4, 456), the top (4, 0, 592, 4), and the
    // bottom-right corner (596, 460, 4, 4).
    const int w = width();
    const int h = height();
    const int g = GripSize;
    for (TResizeGrip* grip : FGrips) {
        // Slots start null and are filled at the end of the constructor; empty ones are skipped.
        if (!grip)
            continue;
        const Qt::Edges e = grip->Edges();
        QRect r;
        if (e == Qt::LeftEdge)
            r = QRect(0, g, g, h - 2 * g);
        else if (e == Qt::RightEdge)
            r = QRect(w - g, g, g, h - 2 * g);
        else if (e == Qt::TopEdge)
            r = QRect(g, 0, w - 2 * g, g);
        else if (e == Qt::BottomEdge)
            r = QRect(g, h - g, w - 2 * g, g);
        else
            r = QRect((e & Qt::LeftEdge) ? 0 : w - g, (e & Qt::TopEdge) ? 0 : h - g, g, g);
        grip->setGeometry(r);
        // A maximised window is not resized by its grips; raise keeps them above the title and
        // client areas, which would otherwise take the presses.
        grip->setVisible(!FMaxsized);
        grip->raise();
    }
}

void TfrmMetroBlue::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Filling the whole window blue leaves only the 1 px layout margin visible around the
    // children, which forms the frame.
    painter.fillRect(rect(), myPictures::WindowColor);
}
