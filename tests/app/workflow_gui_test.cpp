// The photo workflow driven through the real main window on the offscreen platform: drops, the clean button,
// the wait window, the list's cells and status pictures.

#include "app/core/PhotoEngine.h"
#include "app/core/PhotoList.h"
#include "app/core/PhotoWorkflow.h"
#include "app/frmMain.h"
#include "exif/Exif.h"
#include "support/RecordingShell.h"
#include "ui/frmWait.h"
#include "util/myTool.h"
#include "workflow_fixtures.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <memory>

namespace {

using wf::ReadAll;
using wf::WriteBytes;

// Each test gets a fresh main window over its own temporary folder; dialogs go through FShell,
// where tests queue answers beforehand and read back the recorded calls afterwards.
class WindowWorkflow : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT here ends SetUp, so no test body runs against a folder that could not be
        // made.
        ASSERT_TRUE(FTemp.isValid());
        FShell = std::make_shared<TRecordingShell>();
        FShellScope = std::make_unique<TShellScope>(FShell);
        FWindow = std::make_unique<TfrmMain>();
        // Showing the window and handling the pending events before a test starts gives the list
        // its geometry, whose centre Drop aims at.
        FWindow->show();
        QApplication::processEvents();
    }
    // Resetting here destroys the window before the fixture's destructor runs, so it goes before
    // the shell scope, the temporary folder and the product settings it may still use.
    void TearDown() override { FWindow.reset(); }

    QString Path(const QString& AName) const { return FTemp.filePath(AName); }
    // Writes wf::GpsJpeg under AName, making any subfolders the name holds, and returns the full
    // path; Plain does the same with the position-less photo.
    QString Gps(const QString& AName) {
        WriteBytes(Path(AName), wf::GpsJpeg());
        return Path(AName);
    }
    QString Plain(const QString& AName) {
        WriteBytes(Path(AName), wf::PlainJpeg());
        return Path(AName);
    }
    // The window's own model, so the cells read here are the ones the list view shows.
    TPhotoList& List() const { return *FWindow->PhotoList(); }
    QString StatusText(int ARow) const {
        return List().data(List().index(ARow, TPhotoList::colStatus), Qt::DisplayRole).toString();
    }
    // StatusKinds' pictures of the outcomes of a clean.
    static constexpr int Removed = 2, Failed = 3, Renamed = 5;
    // Besides the constants above, the tests read 1 as the picture for a found position and 0 for
    // none.
    int StatusImage(int ARow) const {
        return List().data(List().index(ARow, TPhotoList::colStatus), TPhotoList::StatusImageIndexRole).toInt();
    }
    // Counts the entries of the GPS section; wf::GpsJpeg's photo gives 4, which the tests use as
    // the count of an uncleaned file.
    static int GpsTagCount(const QString& AFile) {
        TExifData exif;
        exif.LoadFromGraphic(AFile.toStdString());
        return exif.GetSection(TExifSectionKind::esGPS).Count();
    }

    // Drags the items onto the window and drops them there, as a file manager does; true when the window took
    // the drop. The adding runs right after the drop event.
    bool Drop(const QStringList& AItems) {
        // The mime data lives on the stack; both events only point to it, so it must outlive the
        // two sendEvent calls.
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& item : AItems)
            urls << QUrl::fromLocalFile(item);
        mime.setUrls(urls);
        const QPoint at = FWindow->gtvPhotoList->geometry().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(FWindow.get(), &enter);
        // As with a real drag, a refused enter means no drop event is sent at all.
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(FWindow.get(), &drop);
        // Handling events after the drop lets the adding, which runs right after the drop event,
        // finish before the test reads rows.
        QApplication::processEvents();
        return drop.isAccepted();
    }

    // Clicks "Clean GPS Location" with AFolder as the folder picker's answer.
    void Clean(const QString& AFolder) {
        // The answer is queued before the click, with the trailing slash a picker returns;
        // FOutputPath later holds it in exactly this form.
        FShell->FolderAnswers.push_back(AFolder + QLatin1Char('/'));
        FWindow->btnClean->click();
    }

    // Declared first, so the private settings and English texts exist before the window is built
    // and outlive everything after it.
    wf::TEnglishProduct FProduct;
    QTemporaryDir FTemp;
    std::shared_ptr<TRecordingShell> FShell;
    std::unique_ptr<TShellScope> FShellScope;
    std::unique_ptr<TfrmMain> FWindow;
};

// The folder is searched into its subfolder, notes.txt is skipped, and d.png holds text, so three
// dropped items give three rows: a.JPG, b.jpeg and c.jpg.
TEST_F(WindowWorkflow, DroppedFilesAndFolderBecomeRowsWithStatusPictures) {
    const QString withGps = Gps(QStringLiteral("a.JPG"));
    const QString folder = Path(QStringLiteral("folder"));
    Plain(QStringLiteral("folder/b.jpeg"));
    Gps(QStringLiteral("folder/sub/c.jpg"));
    wf::WriteText(folder + QStringLiteral("/notes.txt"), "x");
    wf::WriteText(Path(QStringLiteral("d.png")), "x");

    ASSERT_TRUE(Drop({withGps, folder, Path(QStringLiteral("d.png"))}));

    ASSERT_EQ(List().RowCount(), 3);
    // Identifiers start at 0, so the third row's FID is 2.
    EXPECT_EQ(List().FID, 2);
    EXPECT_EQ(List().ReadCell(0, TPhotoList::colPath), QDir::toNativeSeparators(withGps));
    EXPECT_EQ(StatusText(0), QStringLiteral("GPS Location: ") + QString::fromUtf8(wf::GpsDFM));
    EXPECT_EQ(StatusImage(0), 1);
    // The folder's two photos may come in either order, so the loop only checks that exactly one
    // of them has a position and that each row's picture and text match its own cell.
    int withPosition = 0;
    for (int row = 1; row < 3; ++row) {
        const bool hasPosition = !List().ReadCell(row, TPhotoList::colLocation).isEmpty();
        withPosition += hasPosition ? 1 : 0;
        EXPECT_EQ(StatusImage(row), hasPosition ? 1 : 0);
        EXPECT_EQ(StatusText(row), hasPosition ? QStringLiteral("GPS Location: ") + QString::fromUtf8(wf::GpsDFM)
                                               : QStringLiteral("No location found"));
    }
    EXPECT_EQ(withPosition, 1);
    // The last counter was the drop's own 3/3; the wait window is gone, the first row focused.
    ASSERT_NE(FWindow->frmWait, nullptr);
    EXPECT_EQ(FWindow->frmWait->lbHint->text(), QStringLiteral("Loading and scanning photos: 3/3"));
    EXPECT_FALSE(FWindow->frmWait->isVisible());
    EXPECT_EQ(FWindow->gtvPhotoList->currentIndex().row(), 0);
}

TEST_F(WindowWorkflow, ListCommandsAreUnavailableWhileAddingRuns) {
    const QString photo = Gps(QStringLiteral("p.jpg"));
    bool sawDisabled = false, refusedDrop = false;
    // A zero-delay timer fires only while events are processed, that is, during the adding itself;
    // if it never fired, sawDisabled would stay false and the test would fail.
    QTimer::singleShot(0, FWindow.get(), [&] {
        sawDisabled = !FWindow->btnClean->isEnabled() && !FWindow->btnAddPhoto->isEnabled() &&
                      !FWindow->btnRemovePhoto->isEnabled() && !FWindow->btnClearPhoto->isEnabled() &&
                      !FWindow->btnAddFolder->isEnabled();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(photo)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(FWindow.get(), &enter);
        refusedDrop = !enter.isAccepted();
        // The inner call must not open a dialog: the one recorded OpenFileDialog call shows only
        // the outer command ran.
        FWindow->btnAddPhotoClick(); // a second command is refused even when called directly
    });
    // The dialog answers with both files; the second photo is written here, before the command
    // starts.
    FShell->FileAnswers.push_back({photo, Gps(QStringLiteral("second.jpg"))});
    FWindow->btnAddPhotoClick();
    EXPECT_TRUE(sawDisabled);
    EXPECT_TRUE(refusedDrop);
    EXPECT_EQ(FShell->CallsOf(QStringLiteral("OpenFileDialog")).size(), 1u);
    EXPECT_EQ(List().RowCount(), 2);
    EXPECT_TRUE(FWindow->btnClean->isEnabled());
    EXPECT_TRUE(FWindow->btnAddFolder->isEnabled());
}

TEST_F(WindowWorkflow, UnreadablePhotoShowsTheErrorBox) {
    const QString missing = Path(QStringLiteral("gone.jpg"));
    // The missing file comes first, so the readable photo after it shows that a failed read takes
    // no identifier: its row gets ID 0.
    FShell->FileAnswers.push_back({missing, Gps(QStringLiteral("p.jpg"))});
    FWindow->btnAddPhotoClick();
    const auto boxes = FShell->CallsOf(QStringLiteral("ShowMessage"));
    ASSERT_EQ(boxes.size(), 1u);
    // The box names the photo, then says what went wrong.
    EXPECT_TRUE(boxes[0].Text.startsWith(QStringLiteral("Unable to read the photo: ") +
                                         QDir::toNativeSeparators(missing) + QStringLiteral("\r\n\r\nCannot open file")))
        << boxes[0].Text.toStdString();
    EXPECT_EQ(boxes[0].Flags, TMsgBox::MB_ICONERROR);
    EXPECT_EQ(boxes[0].Owner, FWindow.get());
    ASSERT_EQ(List().RowCount(), 1);
    EXPECT_EQ(List().ReadCell(0, TPhotoList::colID), QStringLiteral("0"));
}

TEST_F(WindowWorkflow, CleanGpsLocationCleansEveryRow) {
    ASSERT_TRUE(Drop(
        {Gps(QStringLiteral("in/one.jpg")), Plain(QStringLiteral("in/two.jpg")), Gps(QStringLiteral("in/three.jpg"))}));
    ASSERT_EQ(List().RowCount(), 3);
    const QString out = Path(QStringLiteral("out"));
    QDir().mkpath(out);

    // No MessageAnswers are queued; out holds no listed photo and no earlier files, so no question
    // is expected.
    Clean(out);

    EXPECT_EQ(FWindow->Workflow().FOutputPath, out + QLatin1Char('/'));
    EXPECT_EQ(wf::FilesIn(out),
              (QStringList{QStringLiteral("one.jpg"), QStringLiteral("three.jpg"), QStringLiteral("two.jpg")}));
    // Rows 0 and 2 had positions; their location, address and DFM cells are cleared, while the
    // plain row 1 keeps picture 0 and is copied as it is.
    for (const int row : {0, 2}) {
        EXPECT_EQ(StatusImage(row), StatusKindOf(TPhotoStatus::Removed).ImageIndex);
        EXPECT_EQ(StatusText(row), QStringLiteral("Position removed, copy saved"));
        EXPECT_TRUE(List().ReadCell(row, TPhotoList::colLocation).isEmpty());
        EXPECT_TRUE(List().ReadCell(row, TPhotoList::colAddress).isEmpty());
        EXPECT_TRUE(List().ReadCell(row, TPhotoList::colDFM).isEmpty());
    }
    EXPECT_EQ(StatusImage(1), 0);
    EXPECT_EQ(GpsTagCount(out + QStringLiteral("/one.jpg")), 0);
    EXPECT_EQ(GpsTagCount(out + QStringLiteral("/three.jpg")), 0);
    // The source photo is untouched: only the copy loses its four GPS tags.
    EXPECT_EQ(GpsTagCount(Path(QStringLiteral("in/one.jpg"))), 4);
    EXPECT_EQ(FWindow->frmWait->lbHint->text(), QStringLiteral("Processing: 3/3..."));
    EXPECT_FALSE(FWindow->frmWait->isVisible());
    EXPECT_FALSE(FWindow->btnRefresh->isVisible());
}

TEST_F(WindowWorkflow, SameFileNamesGetNumberedCopies) {
    // Two photos named photo.jpg from different folders: the first keeps the name, the second
    // becomes "photo (2).jpg" and shows the Renamed picture.
    ASSERT_TRUE(Drop({Gps(QStringLiteral("x/photo.jpg")), Gps(QStringLiteral("y/photo.jpg"))}));
    const QString out = Path(QStringLiteral("out"));
    QDir().mkpath(out);
    Clean(out);
    EXPECT_EQ(wf::FilesIn(out), (QStringList{QStringLiteral("photo (2).jpg"), QStringLiteral("photo.jpg")}));
    EXPECT_EQ(StatusImage(0), Removed);
    EXPECT_EQ(StatusImage(1), Renamed);
}

TEST_F(WindowWorkflow, PhotoDeletedAfterAddingKeepsItsPinAndShowsTheError) {
    const QString photo = Gps(QStringLiteral("in/gone.jpg"));
    ASSERT_TRUE(Drop({photo, Plain(QStringLiteral("in/kept.jpg"))}));
    // The file goes after it was added, so the row exists but the cleaning cannot open it.
    QFile::remove(photo);
    const QString out = Path(QStringLiteral("out"));
    QDir().mkpath(out);
    Clean(out);
    EXPECT_EQ(StatusImage(0), Failed);
    EXPECT_EQ(StatusText(0), QStringLiteral("Failed: Cannot open the photo: No such file or directory"));
    // The failed row keeps its location cell, and the error goes to the row's status, not to a
    // message box.
    EXPECT_EQ(List().ReadCell(0, TPhotoList::colLocation), QString::fromUtf8(wf::GpsLocation));
    EXPECT_EQ(StatusImage(1), 0);
    EXPECT_EQ(wf::FilesIn(out), QStringList{QStringLiteral("kept.jpg")});
    EXPECT_TRUE(FShell->CallsOf(QStringLiteral("ShowMessage")).empty());
}

TEST_F(WindowWorkflow, OutputFolderOfAPhotoIsUsedOnlyAfterTheInPlaceQuestion) {
    const QString photo = Gps(QStringLiteral("album/p.jpg"));
    const QString other = Gps(QStringLiteral("elsewhere/q.jpg"));
    ASSERT_TRUE(Drop({photo, other}));

    // Default answer (No, or the box closed): nothing is written, and the next picker does not start there.
    Clean(Path(QStringLiteral("album")));
    // The first Clean gets no queued answer, which the shell treats as the default No; the
    // warning's default button is the second one.
    auto boxes = FShell->CallsOf(QStringLiteral("ShowMessage"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].Text.startsWith(QStringLiteral("The chosen folder holds photos of the list.")));
    EXPECT_EQ(boxes[0].Flags, TMsgBox::MB_YESNO | TMsgBox::MB_ICONWARNING | TMsgBox::MB_DEFBUTTON2);
    EXPECT_EQ(StatusImage(0), 1);
    EXPECT_EQ(GpsTagCount(photo), 4);
    EXPECT_EQ(GpsTagCount(other), 4);
    EXPECT_TRUE(FWindow->Workflow().FOutputPath.isEmpty());

    FShell->MessageAnswers.push_back(TMsgBox::IDYES);
    // With Yes, p.jpg is cleaned where it stands, and q.jpg's copy is written into the album
    // beside it.
    Clean(Path(QStringLiteral("album")));
    EXPECT_EQ(FShell->CallsOf(QStringLiteral("ShowMessage")).size(), 2u);
    EXPECT_EQ(StatusImage(0), Removed);
    EXPECT_EQ(GpsTagCount(photo), 0);
    EXPECT_EQ(GpsTagCount(other), 4); // its copy went into the album
    EXPECT_EQ(wf::FilesIn(Path(QStringLiteral("album"))), (QStringList{QStringLiteral("p.jpg"), QStringLiteral("q.jpg")}));
    // The same folder for "Clean Current Photo": agreed once, not asked again.
    FWindow->PhotoList()->FocusRow(1);
    FWindow->btnCleanCurrentClick();
    EXPECT_EQ(FShell->CallsOf(QStringLiteral("ShowMessage")).size(), 2u);

    // The picker was opened twice, once per Clean; Clean Current reused the known folder. Caption
    // is read as the folder the picker started in, which never was one holding listed photos.
    const auto pickers = FShell->CallsOf(QStringLiteral("BrowseForFolder"));
    ASSERT_EQ(pickers.size(), 2u);
    for (const auto& picker : pickers) {
        const QString start = QDir::cleanPath(picker.Caption);
        EXPECT_FALSE(start.isEmpty());
        EXPECT_NE(start, QDir::cleanPath(Path(QStringLiteral("album"))));
        EXPECT_NE(start, QDir::cleanPath(Path(QStringLiteral("elsewhere"))));
    }
}

TEST_F(WindowWorkflow, PickerStartsInTheLastOutputFolderUnlessAPhotoLiesThere) {
    const QString out = Path(QStringLiteral("out"));
    QDir().mkpath(out);
    ASSERT_TRUE(Drop({Gps(QStringLiteral("a.jpg"))}));
    // The second Clean writes the same bytes again, and its picker starts in out, the last output
    // folder.
    Clean(out);
    Clean(out);
    auto pickers = FShell->CallsOf(QStringLiteral("BrowseForFolder"));
    ASSERT_EQ(pickers.size(), 2u);
    EXPECT_EQ(QDir::cleanPath(pickers[1].Caption), QDir::cleanPath(out));
    // A photo of the output folder joins the list: the picker starts elsewhere now.
    ASSERT_TRUE(Drop({out + QStringLiteral("/a.jpg")}));
    Clean(out);
    pickers = FShell->CallsOf(QStringLiteral("BrowseForFolder"));
    ASSERT_EQ(pickers.size(), 3u);
    EXPECT_NE(QDir::cleanPath(pickers[2].Caption), QDir::cleanPath(out));
}

TEST_F(WindowWorkflow, CleanCurrentPhotoAsksForAFolderFirst) {
    ASSERT_TRUE(Drop({Gps(QStringLiteral("a.jpg")), Gps(QStringLiteral("b.jpg"))}));
    FWindow->PhotoList()->FocusRow(1);
    const QString out = Path(QStringLiteral("out"));
    QDir().mkpath(out);
    // With no folder known yet, Clean Current asks for one first; only the focused row 1 (b.jpg)
    // is written.
    FShell->FolderAnswers.push_back(out + QLatin1Char('/'));
    FWindow->btnCleanCurrentClick();
    const auto pickers = FShell->CallsOf(QStringLiteral("BrowseForFolder"));
    ASSERT_EQ(pickers.size(), 1u);
    EXPECT_EQ(pickers[0].Text, QStringLiteral("Choose a folder to save your photos"));
    EXPECT_EQ(FWindow->Workflow().FOutputPath, out + QLatin1Char('/'));
    EXPECT_EQ(wf::FilesIn(out), QStringList{QStringLiteral("b.jpg")});
    EXPECT_EQ(StatusImage(1), Removed);
    EXPECT_EQ(StatusImage(0), 1);
}

TEST_F(WindowWorkflow, EmptyListCleanAsksNothing) {
    // With no rows, clicking Clean must not open the folder picker.
    FWindow->btnClean->click();
    EXPECT_TRUE(FShell->CallsOf(QStringLiteral("BrowseForFolder")).empty());
}

} // namespace
