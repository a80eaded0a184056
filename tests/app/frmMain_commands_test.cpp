// The main window's commands on the offscreen platform: menus, removal, the list's keys and menu, language
// switching, message boxes over the wait window, and the window's place between runs.

#include "app/Startup.h"
#include "app/core/PhotoList.h"
#include "app/core/PhotoWorkflow.h"
#include "app/frmMain.h"
#include "product/myProduct.h"
#include "product/widgets/QtShell.h"
#include "support/LocalServer.h"
#include "support/RecordingShell.h"
#include "support/WhenModal.h"
#include "ui/MyImgBtn.h"
#include "ui/MyLabel.h"
#include "ui/frmWait.h"
#include "util/myTool.h"
#include "workflow_fixtures.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <memory>

namespace {

// A vendor site on 127.0.0.1 that has a new version and answers after ADelayMs.
TLocalServer SlowVendorSite(int ADelayMs) {
    // Each request to /v/checkversion.php sleeps ADelayMs before it answers, so a test can act
    // while the check is still pending. The reply is the text AnswerVersionCheck reads as a new
    // version.
    return TLocalServer([ADelayMs](httplib::Server& s) {
        s.Get("/v/checkversion.php", [ADelayMs](const httplib::Request&, httplib::Response& r) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ADelayMs));
            r.set_content("[U]yes[/U]", "text/plain");
        });
    });
}

// Separators are listed as "-", so a single comparison checks a menu's entries, their order and
// where the separators fall.
QStringList Entries(const QMenu* AMenu) {
    QStringList names;
    for (const QAction* action : AMenu->actions())
        names << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
    return names;
}


// Every test gets a recording shell installed for its whole run, so boxes, dialogs and opened
// links are logged instead of shown, and a main window from StartUp that is shown and active.
// Members are destroyed in reverse order of declaration, with the window already gone after
// TearDown.
class WindowCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FTemp.isValid());
        FShell = std::make_shared<TRecordingShell>();
        // Installed before StartUp, so anything the window shows or opens while it starts is
        // recorded too.
        FShellScope = std::make_unique<TShellScope>(FShell);
        FWindow = StartUp();
        FWindow->show();
        // Made active so that boxes and dialogs without an owner, which use the active window,
        // belong to this window.
        QApplication::setActiveWindow(FWindow.get());
        QApplication::processEvents();
    }
    // The window is closed while the recording shell is still installed and the temporary folder
    // still exists.
    void TearDown() override { FWindow.reset(); }

    // Writes a fresh file each call; the same name gives the same path, so a test can add "a.jpg"
    // again after removing it.
    QString Gps(const QString& AName) {
        wf::WriteBytes(FTemp.filePath(AName), wf::GpsJpeg());
        return FTemp.filePath(AName);
    }
    TPhotoList& List() const { return *FWindow->PhotoList(); }
    QString StatusText(int ARow) const {
        return List().data(List().index(ARow, TPhotoList::colStatus), Qt::DisplayRole).toString();
    }
    void Add(const QStringList& AFiles) {
        // Goes through the workflow as a drop would; the event pass lets the list's updates land
        // before the test reads it.
        ASSERT_TRUE(FWindow->Workflow().AddDroppedItems(AFiles));
        QApplication::processEvents();
    }
    // A key press as the keyboard sends it, to the widget that has the focus.
    void Key(QWidget* ATarget, int AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier) {
        // The events go straight to ATarget, so it is given the focus first for handlers that act
        // on the focused widget.
        ATarget->setFocus();
        QKeyEvent press(QEvent::KeyPress, AKey, AModifiers);
        QApplication::sendEvent(ATarget, &press);
        QKeyEvent release(QEvent::KeyRelease, AKey, AModifiers);
        QApplication::sendEvent(ATarget, &release);
        QApplication::processEvents();
    }
    QString TempFolder() const { return myProduct::GetProductAppDataTempPath(); }

    wf::TEnglishProduct FProduct;
    QTemporaryDir FTemp;
    std::shared_ptr<TRecordingShell> FShell;
    std::unique_ptr<TShellScope> FShellScope;
    std::unique_ptr<TfrmMain> FWindow;
};

TEST_F(WindowCommands, MenusHoldTheirEntriesInOrder) {
    const TfrmMain& w = *FWindow;
    // The language entries are not in the main menu itself: they sit in btnLanguage's submenu,
    // checked on the next line.
    EXPECT_EQ(Entries(w.MainMenu), (QStringList{"btnLanguage", "-", "btnHelp", "-", "btnHome", "-", "btnCheckVersion",
                                                "-", "btnAbout"}));
    EXPECT_EQ(Entries(w.btnLanguage->menu()), (QStringList{"btnEnglish", "btnChinese", "btnBig5"}));
    EXPECT_EQ(Entries(w.PopupMenu), (QStringList{"btnCleanCurrent", "-", "pmAddPhoto", "btnAddFolder", "-",
                                                 "pmRemovePhoto", "pmRemoverAll"}));
    EXPECT_EQ(Entries(w.pmAdd), QStringList{"btnAddFolder"});
    EXPECT_EQ(w.btnEnglish->text(), QStringLiteral("English"));
    EXPECT_EQ(w.btnChinese->text(), QStringLiteral("简体中文"));
    EXPECT_EQ(w.btnBig5->text(), QStringLiteral("繁體中文"));
    EXPECT_EQ(w.btnAbout->text(), QStringLiteral("About"));
    EXPECT_EQ(w.btnAbout->toolTip(), QStringLiteral("About..."));
    EXPECT_EQ(w.plCaption->Caption(), QStringLiteral("Tessaly"));
}

TEST_F(WindowCommands, MenuButtonOpensTheMainMenuBelowIt) {
    TfrmMain& w = *FWindow;
    // A press and a release sent straight to wcMenu stand for a click, since the offscreen
    // platform has no real pointer.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), w.wcMenu->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.wcMenu, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), w.wcMenu->mapToGlobal(QPointF(5, 5)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w.wcMenu, &release);
    ASSERT_TRUE(w.MainMenu->isVisible());
    // The button lies 10 px down in its panel: the menu opens 10 px below its bottom edge, at its left edge
    // unless the screen's edge pushes it further left.
    const QPoint button = w.wcMenu->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(w.MainMenu->pos().y(), button.y() + w.wcMenu->height() + 10);
    EXPECT_LE(w.MainMenu->pos().x(), button.x());
    w.MainMenu->hide();
}

TEST_F(WindowCommands, RemovePhotoRemoveAllAndTheirMenuAndKeyForms) {
    Add({Gps("a.jpg"), Gps("b.jpg"), Gps("c.jpg"), Gps("d.jpg")});
    ASSERT_EQ(List().RowCount(), 4);
    // A file named like a thumbnail in the program's temporary folder, so the test can see when
    // that folder is emptied.
    wf::WriteText(TempFolder() + QStringLiteral("1_thumb.jpg"), "x");

    // As the checks below expect, the IDs here start at 0: removing row 1 from 0, 1, 2, 3 leaves
    // 0, 2, 3, so row 1 now holds ID 2.
    List().FocusRow(1);
    FWindow->btnRemovePhoto->click();
    ASSERT_EQ(List().RowCount(), 3);
    EXPECT_EQ(List().ReadCell(1, TPhotoList::colID), QStringLiteral("2"));
    EXPECT_TRUE(QFile::exists(TempFolder() + QStringLiteral("1_thumb.jpg"))); // kept until the list is cleared
    // Still four status entries after a row is gone: only a full clear drops them, as the end of
    // this test shows.
    EXPECT_EQ(List().StatusEntryCount(), 4);

    List().FocusRow(0);
    // The list menu's entry removes row 0, ID 0, and leaves IDs 2 and 3.
    FWindow->pmRemovePhoto->trigger();
    ASSERT_EQ(List().RowCount(), 2);
    EXPECT_EQ(List().ReadCell(0, TPhotoList::colID), QStringLiteral("2"));

    List().FocusRow(1);
    // The Delete key acts on the focused row: ID 3 goes and ID 2 remains.
    Key(FWindow->gtvPhotoList, Qt::Key_Delete);
    ASSERT_EQ(List().RowCount(), 1);
    EXPECT_EQ(List().ReadCell(0, TPhotoList::colID), QStringLiteral("2"));

    // No focused row: only the panel is emptied.
    List().FocusRow(-1);
    FWindow->lbAddress->SetCaption(QStringLiteral("somewhere"));
    FWindow->btnRemovePhotoClick();
    EXPECT_EQ(List().RowCount(), 1);
    EXPECT_EQ(FWindow->lbAddress->Caption(), QString());

    // The last row: the list is cleared completely.
    List().FocusRow(0);
    FWindow->btnRemovePhotoClick();
    EXPECT_EQ(List().RowCount(), 0);
    EXPECT_EQ(List().FID, -1);
    EXPECT_EQ(List().StatusEntryCount(), 0);
    EXPECT_FALSE(QFile::exists(TempFolder() + QStringLiteral("1_thumb.jpg")));

    Add({Gps("a.jpg"), Gps("b.jpg")});
    // The menu's remove-all and the tool bar's clear button both empty the list, and the second
    // also resets FID.
    FWindow->pmRemoverAll->trigger();
    EXPECT_EQ(List().RowCount(), 0);
    Add({Gps("a.jpg")});
    FWindow->btnClearPhoto->click();
    EXPECT_EQ(List().RowCount(), 0);
    EXPECT_EQ(List().FID, -1);
}

TEST_F(WindowCommands, ContextMenuKeyOpensTheListMenuAtTheFocusedRow) {
    Add({Gps("a.jpg"), Gps("b.jpg")});
    List().FocusRow(1);
    QWidget* viewport = FWindow->gtvPhotoList->viewport();
    // For a keyboard context-menu event, the window ignores the given position: the menu opens at
    // the bottom edge of the focused row.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(1, 1), viewport->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(viewport, &key);
    ASSERT_TRUE(FWindow->PopupMenu->isVisible());
    const QRect row = FWindow->gtvPhotoList->visualRect(List().index(1, TPhotoList::colPath));
    EXPECT_EQ(viewport->mapFromGlobal(FWindow->PopupMenu->pos()).y(), row.bottom());
    FWindow->PopupMenu->hide();

    // A mouse context-menu event opens the menu exactly at the pointer, here 30, 7 in viewport
    // coordinates.
    QContextMenuEvent mouse(QContextMenuEvent::Mouse, QPoint(30, 7), viewport->mapToGlobal(QPoint(30, 7)));
    QApplication::sendEvent(viewport, &mouse);
    ASSERT_TRUE(FWindow->PopupMenu->isVisible());
    EXPECT_EQ(viewport->mapFromGlobal(FWindow->PopupMenu->pos()), QPoint(30, 7));
    FWindow->PopupMenu->hide();

    // "Clean Current Photo" from the menu cleans the focused row only.
    const QString out = FTemp.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    // The answer the recording shell gives the folder dialog that cleaning asks for, so the
    // cleaned copy lands in out.
    FShell->FolderAnswers.push_back(out + QLatin1Char('/'));
    FWindow->btnCleanCurrent->trigger();
    EXPECT_EQ(wf::FilesIn(out), QStringList{QStringLiteral("b.jpg")});
    // Its status cell's tool-tip tells where the copy went.
    const QString tip = List().data(List().index(1, TPhotoList::colStatus), Qt::ToolTipRole).toString();
    // Expected tip: the status text, a line break, then source → copy, both in native separators.
    EXPECT_EQ(tip, StatusText(1) + QLatin1Char('\n') + QDir::toNativeSeparators(FTemp.filePath("b.jpg")) +
                       QStringLiteral(" → ") + QDir::toNativeSeparators(out + QStringLiteral("/b.jpg")));
    // Row 0 was not cleaned; its tip is checked only to begin with its status text, and its path
    // cell's tip is the plain native path.
    EXPECT_TRUE(List().data(List().index(0, TPhotoList::colStatus), Qt::ToolTipRole).toString().startsWith(StatusText(0)));
    EXPECT_EQ(List().data(List().index(0, TPhotoList::colPath), Qt::ToolTipRole).toString(),
              QDir::toNativeSeparators(FTemp.filePath("a.jpg")));
}

TEST_F(WindowCommands, KeysOfADesktopProgram) {
    Add({Gps("a.jpg"), Gps("b.jpg")});
    // Ctrl+O: the file dialog, from wherever the focus is.
    Key(FWindow->btnClean, Qt::Key_O, Qt::ControlModifier);
    // Ctrl+O is sent to the clean button, not to the list, to show that the shortcut works from
    // any focus.
    EXPECT_EQ(FShell->CallsOf(QStringLiteral("OpenFileDialog")).size(), 1u);
    // Enter on a row: the photo in its viewer.
    List().FocusRow(1);
    Key(FWindow->gtvPhotoList, Qt::Key_Return);
    const auto opened = FShell->CallsOf(QStringLiteral("OpenURL"));
    ASSERT_EQ(opened.size(), 1u);
    // Enter opens the focused row's file, passed to the shell as a local-file URL.
    EXPECT_EQ(QUrl(opened[0].Text).toLocalFile(), FTemp.filePath("b.jpg"));
    // Tab goes from the tool bar to the list and on to the panel; the focus is drawn.
    FWindow->btnAddPhoto->setFocus();
    QWidget* order[] = {FWindow->btnAddPhoto, FWindow->btnRemovePhoto, FWindow->btnClearPhoto, FWindow->btnClean,
                        FWindow->gtvPhotoList};
    // Each Tab goes to the widget holding the focus, and the next widget in the order must then
    // hold it; the last Tab leaves the list for the panel.
    for (QWidget* w : order) {
        ASSERT_EQ(FWindow->focusWidget(), w);
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(w, &tab);
    }
    // The panel's first control that can take the focus: which one depends on the row's map state.
    ASSERT_NE(FWindow->focusWidget(), nullptr);
    EXPECT_TRUE(FWindow->plInfo->isAncestorOf(FWindow->focusWidget()));
    // A focused tool button looks different from an unfocused one.
    QApplication::setActiveWindow(FWindow.get());
    FWindow->btnClean->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(FWindow->btnClean->hasFocus());
    // Taken while btnClean has the focus, then compared with its look once the focus has moved to
    // the list.
    const QImage focused = FWindow->btnClean->grab().toImage();
    FWindow->gtvPhotoList->setFocus();
    QApplication::processEvents();
    EXPECT_NE(focused, FWindow->btnClean->grab().toImage());
}

TEST_F(WindowCommands, LanguageSwitchAndBack) {
    Add({Gps("a.jpg")});
    // Both are captured in English, to tell after the switch that they changed.
    const QString englishStatus = StatusText(0);
    const QString addressHint = FWindow->lbAddress->Hint();
    EXPECT_TRUE(FWindow->btnEnglish->isChecked());
    EXPECT_FALSE(FWindow->btnChinese->isChecked());

    FWindow->btnChinese->trigger();
    EXPECT_EQ(myProduct::UserLanguage(), QStringLiteral("简体中文"));
    EXPECT_EQ(FWindow->btnClean->text(), QStringLiteral("清除 GPS 位置"));
    EXPECT_EQ(FWindow->btnAbout->text(), myProduct::GetLanguageText(QStringLiteral("frmMain.btnAbout")));
    EXPECT_EQ(List().headerData(TPhotoList::colPath, Qt::Horizontal).toString(),
              myProduct::GetLanguageText(QStringLiteral("frmMain.colPath")));
    EXPECT_EQ(FWindow->gtvPhotoList->EmptyHint(), myProduct::GetLanguageText(QStringLiteral("Text.DragAndDrop")));
    // NoLocationText follows the language as well; the English value returns at the end of this
    // test.
    EXPECT_NE(NoLocationText, QStringLiteral("No location found"));
    EXPECT_EQ(FWindow->btnChinese->text(), QStringLiteral("简体中文")); // untagged: the same in every language
    EXPECT_EQ(FWindow->btnEnglish->text(), QStringLiteral("English"));
    EXPECT_NE(FWindow->lbAddress->Hint(), addressHint);
    EXPECT_EQ(FWindow->windowTitle(), QStringLiteral("Tessaly"));
    EXPECT_EQ(FWindow->plCaption->Caption(), QStringLiteral("Tessaly"));
    EXPECT_TRUE(FWindow->btnChinese->isChecked());
    EXPECT_FALSE(FWindow->btnEnglish->isChecked());
    EXPECT_NE(StatusText(0), englishStatus); // rows listed before take the new language too
    EXPECT_TRUE(StatusText(0).startsWith(myProduct::GetLanguageText(QStringLiteral("Text.GPSLocation"))));
    Add({Gps("b.jpg")});
    EXPECT_TRUE(StatusText(1).startsWith(myProduct::GetLanguageText(QStringLiteral("Text.GPSLocation"))));
    EXPECT_NE(StatusText(1), englishStatus);
    // A separate QSettings reads the file on disk, showing the choice was stored under [User]
    // Language.
    QSettings ini(myProduct::OptionIniPath(), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("User/Language")).toString(), QStringLiteral("简体中文"));

    // The current language again: the same texts and marks.
    FWindow->btnChinese->trigger();
    EXPECT_TRUE(FWindow->btnChinese->isChecked());
    EXPECT_EQ(FWindow->btnClean->text(), QStringLiteral("清除 GPS 位置"));

    FWindow->btnEnglish->trigger();
    EXPECT_EQ(FWindow->btnClean->text(), QStringLiteral("Clean GPS Location"));
    EXPECT_EQ(NoLocationText, QStringLiteral("No location found"));
    EXPECT_TRUE(FWindow->btnEnglish->isChecked());
    EXPECT_FALSE(FWindow->btnChinese->isChecked());
    EXPECT_FALSE(FWindow->btnBig5->isChecked());
    // No language switch in this test showed a message box.
    EXPECT_TRUE(FShell->CallsOf(QStringLiteral("ShowMessage")).empty());
}

TEST_F(WindowCommands, FailedLanguageSwitchKeepsTextsAndMarks) {
    // A language folder holding only English.xml, so the switch to 繁體中文 fails on a missing file.
    QTemporaryDir only;
    ASSERT_TRUE(QFile::copy(wf::SourceDir() + QStringLiteral("/Language/English.xml"),
                            only.filePath(QStringLiteral("English.xml"))));
    myProduct::SetLanguagePath(only.path() + QLatin1Char('/'));
    FWindow->btnBig5->trigger();
    const auto boxes = FShell->CallsOf(QStringLiteral("ShowMessage"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].Text.startsWith(QStringLiteral("The language file does not exist: 繁體中文")));
    EXPECT_EQ(myProduct::UserLanguage(), QStringLiteral("English"));
    EXPECT_TRUE(FWindow->btnEnglish->isChecked());
    EXPECT_FALSE(FWindow->btnBig5->isChecked());
    EXPECT_EQ(FWindow->btnClean->text(), QStringLiteral("Clean GPS Location"));
    // The override is program-wide, so the source language folder is put back for the tests that
    // follow.
    myProduct::SetLanguagePath(wf::SourceDir() + QStringLiteral("/Language/"));
}

TEST_F(WindowCommands, WithoutAVendorSiteTheWebCommandsSaySo) {
    FWindow->btnCheckVersion->trigger();
    FWindow->btnHome->trigger();
    const auto boxes = FShell->CallsOf(QStringLiteral("ShowMessage"));
    ASSERT_EQ(boxes.size(), 2u);
    // The messages name the settings file by its full path: the user never sees the settings folder otherwise.
    const QString ini = QDir::toNativeSeparators(myProduct::OptionIniPath());
    // MsgBox adds four trailing spaces to each text, so the expected texts carry them too.
    EXPECT_EQ(boxes[0].Text,
              myProduct::GetLanguageText(QStringLiteral("Text.NoUpdateSite")).arg(ini) + QStringLiteral("    "));
    EXPECT_EQ(boxes[1].Text,
              myProduct::GetLanguageText(QStringLiteral("Text.NoVendorSite")).arg(ini) + QStringLiteral("    "));
    EXPECT_TRUE(boxes[1].Text.contains(ini));
    // The check's box belongs to the main window that ran the command.
    EXPECT_EQ(boxes[0].Owner, FWindow.get());
    EXPECT_TRUE(FShell->CallsOf(QStringLiteral("OpenURL")).empty());
    // Help needs no site: it opens the manual installed beside the language files.
    FWindow->btnHelp->trigger();
    ASSERT_EQ(FShell->CallsOf(QStringLiteral("OpenURL")).size(), 1u);
    EXPECT_EQ(QUrl(FShell->CallsOf(QStringLiteral("OpenURL"))[0].Text).toLocalFile(),
              QFileInfo(myProduct::GetProductLanguagePath() + QStringLiteral("Help.html")).absoluteFilePath());
    FShell->Calls.clear();

    // Written into the settings file in use; VendorSite reads it at use and adds the trailing "/",
    // as the opened URL shows.
    myProduct::OptionIni()->setValue(QStringLiteral("Web/VendorSite"), QStringLiteral("https://vendor.invalid/t"));
    FWindow->btnHome->trigger();
    const auto opened = FShell->CallsOf(QStringLiteral("OpenURL"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].Text, QStringLiteral("https://vendor.invalid/t/"));
}

TEST_F(WindowCommands, ErrorBoxShowsAboveTheWaitWindow) {
    // The real message box, to see whom it belongs to.
    TShellScope qtShell(std::make_shared<TQtShell>());
    const QString missing = FTemp.filePath(QStringLiteral("gone.jpg"));
    QWidget* boxParent = nullptr;
    bool waitShown = false;
    QString text;
    // Runs once a box is modal and records its parent, whether the wait window is up, and its
    // text. Closing the box lets the add go on with the next file.
    WhenModal([&](QWidget* AModal) {
        boxParent = AModal->parentWidget();
        waitShown = FWindow->frmWait && FWindow->frmWait->isVisible();
        text = qobject_cast<QMessageBox*>(AModal) ? qobject_cast<QMessageBox*>(AModal)->text() : QString();
        AModal->close();
    });
    FWindow->Workflow().AddDroppedItems({missing, Gps("ok.jpg")});
    ASSERT_TRUE(waitShown);
    ASSERT_NE(FWindow->frmWait, nullptr);
    // TopWindowOver picks the visible stay-on-top wait window as the parent, not the main window.
    EXPECT_EQ(boxParent, FWindow->frmWait);
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(missing))) << text.toStdString();
    // Only the readable file gets a row; the missing one gets the error box instead.
    EXPECT_EQ(List().RowCount(), 1);
}

TEST_F(WindowCommands, SizeAndPlaceAreKeptBetweenRuns) {
    const QRect work = FWindow->screen()->availableGeometry();
    // 700 by 520 at an offset of 20, 30 inside the work area: the size and place the next run must
    // give back.
    const QRect chosen(work.left() + 20, work.top() + 30, 700, 520);
    FWindow->setGeometry(chosen);
    // The geometry is stored on closing and read back by the next StartUp.
    FWindow->close();
    FWindow = StartUp();
    EXPECT_EQ(FWindow->geometry(), chosen);

    // Maximised at the end: maximised again, and restoring goes back to the size before.
    FWindow->show();
    FWindow->SetMaxsizeStatus(true);
    FWindow->close();
    FWindow = StartUp();
    EXPECT_TRUE(FWindow->IsMaxsized());
    // Called again while maximised, it restores the geometry from before maximising.
    FWindow->SetMaxsizeStatus(true);
    EXPECT_EQ(FWindow->geometry(), chosen);

    // A place no screen shows any more: back to the middle of the screen.
    FWindow->setGeometry(work.right() + 500, work.bottom() + 500, 700, 520);
    FWindow->close();
    FWindow = StartUp();
    // Left beyond the work area's bottom-right corner, the window must start the next run wholly
    // inside the work area.
    EXPECT_TRUE(work.contains(FWindow->geometry())) << FWindow->geometry().x() << "," << FWindow->geometry().y() << " "
                                                    << FWindow->width() << "x" << FWindow->height();
}

TEST_F(WindowCommands, StartUpVersionCheckDoesNotHoldUpTheWindow) {
    // A slow vendor site that has a new version.
    TLocalServer site = SlowVendorSite(1500);
    FWindow.reset();
    // Written while no window exists, so the next StartUp finds the site and starts its check.
    QSettings(myProduct::OptionIniPath(), QSettings::IniFormat)
        .setValue(QStringLiteral("Web/VendorSite"), site.Url(QStringLiteral("/v/")));

    const auto started = std::chrono::steady_clock::now();
    FWindow = StartUp();
    FWindow->show();
    QApplication::processEvents();
    // The limit of 1200 ms is below the site's 1500 ms delay, so a start-up that waited for the
    // reply would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1200));
    EXPECT_TRUE(FShell->CallsOf(QStringLiteral("ShowMessage")).empty()); // the reply is not there yet
    // The window works meanwhile.
    Add({Gps("a.jpg")});
    EXPECT_EQ(List().RowCount(), 1);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Events must be processed for Finished to arrive on this thread; the loop gives up after 20
    // s.
    while (FShell->CallsOf(QStringLiteral("ShowMessage")).empty() && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto boxes = FShell->CallsOf(QStringLiteral("ShowMessage"));
    ASSERT_EQ(boxes.size(), 1u);
    // The new-version question: Yes and No buttons with a question icon.
    EXPECT_EQ(boxes[0].Flags, TMsgBox::MB_YESNO | TMsgBox::MB_ICONQUESTION);
    EXPECT_EQ(boxes[0].Owner, FWindow.get());
    EXPECT_TRUE(FShell->CallsOf(QStringLiteral("OpenURL")).empty()); // answered "OK", not "Yes"
}

TEST_F(WindowCommands, ClosingDuringTheStartUpCheckWaitsForItQuietly) {
    // A shorter delay; the window is closed well before the reply comes.
    TLocalServer site = SlowVendorSite(500);
    FWindow.reset();
    QSettings(myProduct::OptionIniPath(), QSettings::IniFormat)
        .setValue(QStringLiteral("Web/VendorSite"), site.Url(QStringLiteral("/v/")));
    FWindow = StartUp();
    FWindow->close();
    FWindow.reset(); // waits for the download; nothing is shown afterwards
    QApplication::processEvents();
    // Processing events after the window is gone must bring no box from the finished download.
    EXPECT_TRUE(FShell->CallsOf(QStringLiteral("ShowMessage")).empty());
}

} // namespace
