// The main window's commands: menus, language switching, web pages, the version check and the about window, and
// the window's size and place between runs.

#include "app/frmMain.h"

#include "app/core/PhotoList.h"
#include "product/version/VersionCheck.h"
#include "product/widgets/frmAbout.h"
#include "product/myProduct.h"
#include "ui/MyImgBtn.h"
#include "util/myTool.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSettings>

#include <functional>

void TfrmMain::SetLanguageButtonState() {
    const QString current = myProduct::UserLanguage();
    for (QAction* entry : {btnEnglish, btnChinese, btnBig5})
        entry->setChecked(entry->text() == current);
}

void TfrmMain::btnEnglishClick(QAction* AEntry) {
    if (myProduct::SetUserLanguage(AEntry->text()))
        LoadLanguageItemsEx();
    else
        SetLanguageButtonState(); // the group checked the clicked entry; the language did not change
}

void TfrmMain::wdMenuClick() {
    // The button's place in its panel, taken as a point inside the button itself, as the menu has always opened.
    const QPoint at = wcMenu->mapToGlobal(wcMenu->pos());
    MainMenu->popup(QPoint(at.x(), at.y() + wcMenu->height()));
}

void TfrmMain::PlaceOnScreen() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect work = screen ? screen->availableGeometry() : QRect();
    QSettings* ini = myProduct::OptionIni();
    const QRect saved = ini ? ini->value(QStringLiteral("Window/Geometry")).toRect() : QRect();
    const bool maximised = ini && ini->value(QStringLiteral("Window/Maximized"), false).toBool();
    // The last run's place, when enough of it is still on a screen to grab the caption.
    bool reachable = false;
    for (const QScreen* s : QGuiApplication::screens())
        reachable = reachable || s->availableGeometry().intersected(saved).width() >= 100;
    if (saved.isValid() && reachable) {
        setGeometry(saved);
    } else if (work.isValid()) {
        resize(size().boundedTo(work.size()));
        move(work.x() + (work.width() - width()) / 2, work.y() + (work.height() - height()) / 2);
    }
    if (maximised)
        SetMaxsizeStatus(true);
}

void TfrmMain::SavePlacement() {
    QSettings* ini = myProduct::OptionIni();
    if (!ini)
        return;
    ini->setValue(QStringLiteral("Window/Geometry"), IsMaxsized() ? ARect : geometry());
    ini->setValue(QStringLiteral("Window/Maximized"), IsMaxsized());
    ini->sync();
}

void TfrmMain::gtvPhotoListActivated(int ARow) {
    const QString path = FPhotoList->ReadCell(ARow, TPhotoList::colPath);
    if (!path.isEmpty())
        myTool::OpenURL(path, false);
}

void TfrmMain::btnHelpClick() {
    // The manual installed beside the language files: help without a network or a vendor's site.
    const QString manual = myProduct::GetProductLanguagePath() + QStringLiteral("Help.html");
    if (!QFileInfo(manual).isFile()) {
        myProduct::MsgBox(this,
                          myProduct::GetLanguageText(QStringLiteral("Text.HelpMissing")) + QStringLiteral("\r\n") +
                              QDir::toNativeSeparators(manual),
                          TMsgBox::MB_ICONERROR);
        return;
    }
    myTool::OpenURL(QFileInfo(manual).absoluteFilePath(), false);
}

void TfrmMain::btnHomeClick() {
    OpenVendorPage(QString());
}

void TfrmMain::OpenVendorPage(const QString& APage) {
    const QString site = myProduct::VendorSite();
    if (site.isEmpty()) {
        myProduct::MsgBox(this,
                          myProduct::GetLanguageText(QStringLiteral("Text.NoVendorSite"))
                              .arg(QDir::toNativeSeparators(myProduct::OptionIniPath())),
                          TMsgBox::MB_ICONINFORMATION);
        return;
    }
    myTool::OpenURL(site + APage, false);
}

void TfrmMain::StartVersionCheck(const QString& AAction, const std::function<void()>& AArrived) {
    auto* task = new TVersionCheckTask(myProduct::VendorSite(), AAction, this);
    connect(task, &TVersionCheckTask::Finished, this,
            [this, task, AAction, AArrived](const QString& AError, const QString& AReply) {
                task->deleteLater();
                if (AArrived)
                    AArrived();
                myProduct::AnswerVersionCheck(this, AAction, AError, AReply);
            });
}

void TfrmMain::CheckVersionAtStart() {
    // Without a vendor site nothing is asked of anyone, and the start stays silent.
    if (!myProduct::VendorSite().isEmpty())
        StartVersionCheck(QStringLiteral("L"), {});
}

void TfrmMain::btnCheckVersionClick() {
    if (myProduct::VendorSite().isEmpty()) {
        myProduct::CheckVersion(this, QStringLiteral("C")); // says that no update site is set
        return;
    }
    // The window stays live while the site answers; the busy cursor shows that an answer is on its way.
    btnCheckVersion->setEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    StartVersionCheck(QStringLiteral("C"), [this] {
        QGuiApplication::restoreOverrideCursor();
        btnCheckVersion->setEnabled(true);
    });
}

void TfrmMain::btnAboutClick() {
    ShowAboutForm(this);
}
