// What the window says after its commands, on the offscreen platform: one status per outcome with its own picture,
// text and tool-tip, the summary bar, a cancelled run, languages applied to rows already listed, and the list's
// selection, order, duplicates and command states.

#include "app/core/PhotoList.h"
#include "app/core/PhotoWorkflow.h"
#include "app/frmMain.h"
#include "exif/Exif.h"
#include "support/RecordingShell.h"
#include "support/Tmpfs.h"
#include "ui/MyImageBox.h"
#include "ui/MyImageList.h"
#include "ui/MyLabel.h"
#include "ui/frmWait.h"
#include "util/myTool.h"
#include "workflow_fixtures.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

// Turns a QString into a std::string so it can be streamed into a gtest failure message.
std::string S(const QString& AText) { return AText.toStdString(); }

// Each test gets its own temporary folder, a TRecordingShell held by a TShellScope for the whole
// test, and a main window that is already shown. Tests drive the window only through drops,
// buttons and actions, and then read the photo list model.
class WindowOutcomes : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT in SetUp stops the test before the window is built when no temporary folder
        // could be made.
        ASSERT_TRUE(FTemp.isValid());
        FShell = std::make_shared<TRecordingShell>();
        FShellScope = std::make_unique<TShellScope>(FShell);
        FWindow = std::make_unique<TfrmMain>();
        FWindow->show();
        // Lets the shown window handle its pending events before the test starts acting on it.
        QApplication::processEvents();
    }
    void TearDown() override {
        FWindow.reset();
        // Several tests switch to Chinese or Big5, so the user language is set back to English
        // here for the tests that follow.
        myProduct::SetUserLanguage(QStringLiteral("English"));
    }

    // Only joins the name to the temporary folder; nothing is created on disk.
    QString Path(const QString& AName) const { return FTemp.filePath(AName); }
    // Returns the full path it wrote, so a call can be passed straight into Add, as the later
    // photos in the first test are.
    QString Write(const QString& AName, const fx::TBytes& ABytes) {
        wf::WriteBytes(Path(AName), ABytes);
        return Path(AName);
    }
    // Dereferences the window's list, so it is only valid while FWindow exists.
    TPhotoList& List() const { return *FWindow->PhotoList(); }
    // Searches linearly on the path cell and returns -1 when the file is not listed; callers that
    // need the row assert that it is not negative.
    int Row(const QString& AFile) const {
        for (int row = 0; row < List().RowCount(); ++row)
            if (List().ReadCell(row, TPhotoList::colPath) == AFile)
                return row;
        return -1;
    }
    // Reads through the model's data() with a role, so the test sees the same display text or
    // tool-tip that the view shows.
    QString Cell(int ARow, int ACol, int ARole = Qt::DisplayRole) const {
        return List().data(List().index(ARow, ACol), ARole).toString();
    }
    int Image(int ARow) const {
        // Returns the picture index the status column gives for the row.
        return List().data(List().index(ARow, TPhotoList::colStatus), TPhotoList::StatusImageIndexRole).toInt();
    }
    // Looks up the status entry by the row's colID value rather than by its row number, so the
    // entry stays with its photo even when the list is reordered.
    TStatusEntry Entry(int ARow) const { return List().StatusEntry(List().ReadCell(ARow, TPhotoList::colID).toInt()); }
    void Add(const QStringList& AItems) {
        // Goes through the window's drop handler, the same path that dropped files take.
        // processEvents lets any queued updates run before the test reads the list.
        FWindow->WMDropFiles(AItems);
        QApplication::processEvents();
    }
    void Clean(const QString& AFolder) {
        // Queues the output folder, with a trailing slash, among the shell's answers before the
        // clean is started. The open-output check later expects that slash back.
        FShell->FolderAnswers.push_back(AFolder + QLatin1Char('/'));
        FWindow->btnClean->click();
        QApplication::processEvents();
    }
    static int GpsTagCount(const QString& AFile) {
        TExifData exif;
        exif.LoadFromGraphic(AFile.toStdString());
        // A result of 0 means the file has no GPS position tags left.
        return exif.GetSection(TExifSectionKind::esGPS).Count();
    }

    wf::TEnglishProduct FProduct;
    QTemporaryDir FTemp;
    // Kept so that tests can queue answers and read recorded calls. FShellScope is declared after
    // it, so the scope is destroyed first.
    std::shared_ptr<TRecordingShell> FShell;
    std::unique_ptr<TShellScope> FShellScope;
    std::unique_ptr<TfrmMain> FWindow;
};

TEST_F(WindowOutcomes, EachOutcomeHasItsOwnPictureTextAndTooltip) {
    // The same file name in two folders: the second copy finds the name taken in out and becomes
    // "same (2).jpg".
    Write(QStringLiteral("in/a/same.jpg"), wf::GpsJpeg());
    Write(QStringLiteral("in/b/same.jpg"), wf::GpsJpeg());
    Write(QStringLiteral("in/fail.jpg"), wf::GpsJpeg());
    // A photo without a position still gets a copy, out/none.jpg, with the NoPosition status.
    Write(QStringLiteral("in/none.jpg"), wf::PlainJpeg());
    Write(QStringLiteral("in/pos.jpg"), wf::GpsJpeg());
    const QString out = Path(QStringLiteral("out"));
    // A link into a folder that does not exist where the copy should go: it cannot be written.
    QDir().mkpath(out);
    ASSERT_TRUE(QFile::link(Path(QStringLiteral("missing/fail.jpg")), out + QStringLiteral("/fail.jpg")));
    // Dropping the folder lists all five photos, including those in its subfolders.
    Add({Path(QStringLiteral("in"))});
    ASSERT_EQ(List().RowCount(), 5);
    Clean(out);
    // Listed afterwards: one that still has its position, one a later content check finds unsupported.
    Add({Write(QStringLiteral("later/gps.jpg"), wf::GpsJpeg()), Write(QStringLiteral("later/odd.jpg"), wf::PlainJpeg())});
    // The unsupported status is set directly on the list through the entry's Value, not produced
    // by a file.
    List().SetStatus(Entry(Row(Path(QStringLiteral("later/odd.jpg")))).Value, TPhotoStatus::NotSupported);

    // A copied row's tool-tip holds "source → copy", with both paths in native separators.
    const QString arrow = QStringLiteral(" → ");
    const struct {
        const char* File;
        TPhotoStatus Status;
        // Failed rows are matched on this prefix only, because the reason that follows comes from
        // the system.
        QString Text;    // the whole text, or its start for a failure
        // Empty for rows that got no copy: the failed one and the two listed after the run.
        QString Copy;    // the copy column
    } cases[] = {
        {"in/a/same.jpg", TPhotoStatus::Removed, QStringLiteral("Position removed, copy saved"), out + "/same.jpg"},
        {"in/b/same.jpg", TPhotoStatus::Renamed, QStringLiteral("Copy saved under a new name (the name was taken)"),
         out + "/same (2).jpg"},
        {"in/fail.jpg", TPhotoStatus::Failed, QStringLiteral("Failed: "), QString()},
        {"in/none.jpg", TPhotoStatus::NoPosition, QStringLiteral("No location found"), out + "/none.jpg"},
        {"later/gps.jpg", TPhotoStatus::HasPosition, QStringLiteral("GPS Location: ") + QString::fromUtf8(wf::GpsDFM),
         QString()},
        {"later/odd.jpg", TPhotoStatus::NotSupported, QStringLiteral("Not supported: position not checked"), QString()},
    };
    // Collects one picture index per case; the size check after the loop proves that the six
    // outcomes are all different.
    std::set<int> images;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const int row = Row(Path(QString::fromLatin1(c.File)));
        ASSERT_GE(row, 0);
        EXPECT_EQ(Entry(row).Status, c.Status);
        EXPECT_EQ(Image(row), StatusKindOf(c.Status).ImageIndex);
        images.insert(Image(row));
        const QString text = Cell(row, TPhotoList::colStatus);
        const QString tip = Cell(row, TPhotoList::colStatus, Qt::ToolTipRole);
        // The copy cell may use native separators, so it is normalised before it is compared with
        // the forward-slash paths in cases.
        EXPECT_EQ(QDir::fromNativeSeparators(Cell(row, TPhotoList::colCopy)), c.Copy);
        if (c.Status == TPhotoStatus::Failed) {
            // The whole reason, in the row and in its tool-tip.
            EXPECT_TRUE(text.startsWith(c.Text)) << S(text);
            // More than five characters beyond "Failed: " shows that a reason follows the prefix.
            EXPECT_GT(text.size(), c.Text.size() + 5) << S(text);
            EXPECT_TRUE(tip.startsWith(text)) << S(tip);
            EXPECT_FALSE(Entry(row).Reason.isEmpty());
        } else {
            EXPECT_EQ(text, c.Text);
        }
        // This covers the Removed, Renamed and NoPosition rows: each tool-tip names its source and
        // its copy, and each copy has zero GPS tags.
        if (!c.Copy.isEmpty()) {
            EXPECT_TRUE(tip.contains(QDir::toNativeSeparators(Path(QString::fromLatin1(c.File))) + arrow +
                                     QDir::toNativeSeparators(c.Copy)))
                << S(tip);
            EXPECT_EQ(GpsTagCount(c.Copy), 0);
        }
    }
    EXPECT_EQ(images.size(), std::size(cases)) << "two outcomes share a picture";
    // Six different pictures, one per status.
    for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j)
            EXPECT_NE(FWindow->imgStatus->Image(i).toImage(), FWindow->imgStatus->Image(j).toImage()) << i << " " << j;
    // After a run that wrote copies, the copy column must be visible.
    EXPECT_FALSE(FWindow->gtvPhotoList->isColumnHidden(TPhotoList::colCopy));
}

TEST_F(WindowOutcomes, SummaryBarCountsAndShowsFailures) {
    // Nothing is listed yet, so there is no summary.
    EXPECT_TRUE(FWindow->plSummary->isHidden());
    Write(QStringLiteral("in/1.jpg"), wf::GpsJpeg());
    Write(QStringLiteral("in/2.jpg"), wf::GpsJpeg());
    Write(QStringLiteral("in/3.jpg"), wf::PlainJpeg());
    Write(QStringLiteral("in/4.jpg"), wf::GpsJpeg());
    const QString out = Path(QStringLiteral("out"));
    QDir().mkpath(out);
    // The dangling link blocks 4.jpg. With 1 and 2 cleaned and 3 having no position, the expected
    // counts are 2, 1 and 1 out of 4.
    ASSERT_TRUE(QFile::link(Path(QStringLiteral("missing/4.jpg")), out + QStringLiteral("/4.jpg")));
    Add({Path(QStringLiteral("in"))});
    Clean(out);

    ASSERT_FALSE(FWindow->plSummary->isHidden());
    EXPECT_EQ(FWindow->lbSummary->text(),
              QStringLiteral("4 photos: 2 cleaned · 1 without a position · 1 failed"));
    ASSERT_FALSE(FWindow->btnShowFailures->isHidden());
    EXPECT_FALSE(FWindow->btnOpenOutput->isHidden());
    // Opening the output goes through the shell. Exactly one OpenURL call is recorded, and its URL
    // is the folder that Clean answered.
    FWindow->btnOpenOutput->click();
    const auto opened = FShell->CallsOf(QStringLiteral("OpenURL"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(QUrl(opened[0].Text).toLocalFile(), out + QLatin1Char('/'));

    // Show-failures selects exactly the failed rows, here only in/4.jpg.
    FWindow->btnShowFailures->click();
    EXPECT_EQ(FWindow->SelectedRows(), QVector<int>{Row(Path(QStringLiteral("in/4.jpg")))});

    // The blocker gone, the failed row cleaned again: nothing failed any more, and the bar says so.
    QFile::remove(out + QStringLiteral("/4.jpg"));
    // Runs on the failed row that the step before selected. Once it is cleaned, the counts become
    // 3 cleaned and 1 without a position, and the failures button is hidden.
    FWindow->btnCleanCurrent->trigger();
    QApplication::processEvents();
    EXPECT_EQ(FWindow->lbSummary->text(), QStringLiteral("4 photos: 3 cleaned · 1 without a position"));
    EXPECT_TRUE(FWindow->btnShowFailures->isHidden());
    // The panel shows the cleaned photo as it is now: no position link.
    EXPECT_TRUE(FWindow->lbAddress->Caption().isEmpty());
}

TEST_F(WindowOutcomes, FullDiskFailuresAreCountedAndLeaveNoCopy) {
    const QString out = Path(QStringLiteral("out"));
    QDir().mkpath(out);
    // A 96k tmpfs mounted on out makes later copies fail once earlier ones have filled it.
    fx::TTmpfs disk(out.toStdString(), "size=96k");
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Photos of about 40 KB each: two fit, the rest find the disk full.
    const std::string filler(60000, 'x');
    for (int i = 0; i < 6; ++i) {
        fx::TTiffBuilder tiff;
        // Each photo carries GPS tags, so the copies that succeed get the Removed status.
        tiff.Gps().GpsPosition('N', {{40, 1}, {26, 1}, {4630, 100}}, 'W', {{79, 1}, {58, 1}, {5648, 100}});
        Write(QStringLiteral("in/%1.jpg").arg(i), fx::TJpegBuilder().Exif(tiff.Build()).Comment(filler).Build());
    }
    Add({Path(QStringLiteral("in"))});
    Clean(out);
    // The disk fills part way through the run, so both failed and removed rows must exist.
    const QVector<int> failed = List().RowsWithStatus(TPhotoStatus::Failed);
    EXPECT_FALSE(failed.isEmpty());
    EXPECT_FALSE(List().RowsWithStatus(TPhotoStatus::Removed).isEmpty());
    // A failed row has a reason and no copy path, and no file named after its source is in out.
    for (const int row : failed) {
        EXPECT_FALSE(Entry(row).Reason.isEmpty());
        EXPECT_TRUE(Entry(row).CopyPath.isEmpty());
        EXPECT_FALSE(QFile::exists(out + QLatin1Char('/') + QFileInfo(List().ReadCell(row, TPhotoList::colPath)).fileName()));
    }
    // Only the verified copies are in the folder: no temporary file is left.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
              List().RowsWithStatus(TPhotoStatus::Removed).size());
    // The summary ends with the number of failed rows, for example "3 failed".
    EXPECT_TRUE(FWindow->lbSummary->text().endsWith(QStringLiteral("%1 failed").arg(failed.size())))
        << S(FWindow->lbSummary->text());
    EXPECT_FALSE(FWindow->btnShowFailures->isHidden());
}

TEST_F(WindowOutcomes, CancelKeepsVerifiedCopiesAndLeavesNoTemporaryFile) {
    // 400 photos give the progress bar time to reach 10 while rows are still left to clean.
    const int count = 400;
    const fx::TBytes photo = wf::GpsJpeg();
    for (int i = 0; i < count; ++i)
        Write(QStringLiteral("in/%1.jpg").arg(i, 4, 10, QLatin1Char('0')), photo);
    Add({Path(QStringLiteral("in"))});
    ASSERT_EQ(List().RowCount(), count);
    const QString out = Path(QStringLiteral("out"));
    QDir().mkpath(out);

    // Cancel is pressed in the wait window once the bar has moved a little, as a user would.
    QTimer press;
    int barSeen = -1;
    QObject::connect(&press, &QTimer::timeout, [&] {
        TfrmWait* wait = FWindow->frmWait;
        // Waits until the wait window and its bar are both showing and the bar has reached 10.
        if (!wait || wait->isHidden() || wait->pbProgress->isHidden() || wait->pbProgress->value() < 10)
            return;
        // The bar's maximum is expected to equal the number of photos, 400.
        barSeen = wait->pbProgress->maximum();
        wait->btnCancel->click();
        // Stopped at once, so Cancel is clicked only one time.
        press.stop();
    });
    press.start(0);
    Clean(out);
    // Stopped again for the case where the timer never reached the click.
    press.stop();

    EXPECT_EQ(barSeen, count);
    const QVector<int> cleaned = List().RowsWithStatus(TPhotoStatus::Removed);
    const QVector<int> left = List().RowsWithStatus(TPhotoStatus::HasPosition);
    // Cancel is clicked only after the bar reaches 10, so at least 10 photos are expected to be
    // cleaned.
    EXPECT_GE(cleaned.size(), 10);
    EXPECT_FALSE(left.isEmpty()) << "the run did not stop";
    // Every row is either cleaned or still has its position: the cancel leaves no failed or
    // half-done row.
    EXPECT_EQ(cleaned.size() + left.size(), count);
    for (const int row : cleaned) {
        const QString copy = Entry(row).CopyPath;
        ASSERT_TRUE(QFile::exists(copy)) << S(copy);
        EXPECT_EQ(GpsTagCount(copy), 0) << S(copy);
    }
    // AllEntries with hidden and system entries counts folders and dot-files too, so only the
    // verified copies may be in out.
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(),
              cleaned.size());
    // After the cancel, the wait window is hidden and the Clean command can be used again.
    EXPECT_TRUE(FWindow->frmWait->isHidden());
    EXPECT_TRUE(FWindow->btnClean->isEnabled());
}

TEST_F(WindowOutcomes, LanguageSwitchChangesEveryRowsText) {
    Write(QStringLiteral("in/a.jpg"), wf::GpsJpeg());
    Write(QStringLiteral("in/b.jpg"), wf::PlainJpeg());
    Write(QStringLiteral("in/c.jpg"), wf::GpsJpeg());
    Write(QStringLiteral("in/d.jpg"), wf::GpsJpeg());
    const QString out = Path(QStringLiteral("out"));
    // A folder named d.jpg sits where d's copy would go, so d's copy fails.
    QDir().mkpath(out + QStringLiteral("/d.jpg"));
    Add({Path(QStringLiteral("in/a.jpg")), Path(QStringLiteral("in/b.jpg")), Path(QStringLiteral("in/d.jpg"))});
    Clean(out); // a removed, b no position, d failed
    Add({Path(QStringLiteral("in/c.jpg"))}); // c has its position
    ASSERT_EQ(List().RowCount(), 4);
    // Focuses b, the photo without a position, so that the map's empty caption can be checked
    // after the switch.
    List().FocusRow(Row(Path(QStringLiteral("in/b.jpg"))));
    QApplication::processEvents();

    // Texts are stored by row index; the language switch does not change the row order.
    QStringList english, tips;
    for (int row = 0; row < List().RowCount(); ++row) {
        english << Cell(row, TPhotoList::colStatus);
        tips << Cell(row, TPhotoList::colStatus, Qt::ToolTipRole);
    }
    const QString summary = FWindow->lbSummary->text();

    FWindow->btnChinese->trigger();
    QApplication::processEvents();
    for (int row = 0; row < List().RowCount(); ++row) {
        // Every row's text and tool-tip change, whatever its status, including rows that were
        // listed before the switch.
        EXPECT_NE(Cell(row, TPhotoList::colStatus), english[row]) << row;
        EXPECT_NE(Cell(row, TPhotoList::colStatus, Qt::ToolTipRole), tips[row]) << row;
    }
    EXPECT_NE(FWindow->lbSummary->text(), summary);
    // The focused photo has no position: the map says so in the new language, not the resources' "None".
    EXPECT_EQ(FWindow->imgMap->EmptyCaption(), myProduct::GetLanguageText(QStringLiteral("Text.NoLocationFound")));
    // A photo focused after the switch: the preview's empty caption is the language's too.
    List().FocusRow(Row(Path(QStringLiteral("in/c.jpg"))));
    QApplication::processEvents();
    // The preview caption is read for a photo focused after the switch.
    EXPECT_EQ(FWindow->imgPreview->EmptyCaption(), myProduct::GetLanguageText(QStringLiteral("frmMain.imgPreview")));
    EXPECT_NE(FWindow->imgPreview->EmptyCaption(), QStringLiteral("None"));

    FWindow->btnEnglish->trigger();
    QApplication::processEvents();
    // Switching back gives exactly the first English texts, so each row's text is rebuilt from its
    // status and is not lost in translation.
    for (int row = 0; row < List().RowCount(); ++row)
        EXPECT_EQ(Cell(row, TPhotoList::colStatus), english[row]) << row;
    EXPECT_EQ(FWindow->lbSummary->text(), summary);
}

// A failure's reason follows the language too, also on rows failed before the switch; its words come from the
// language file, not from the engine, down to the system's reason.
TEST_F(WindowOutcomes, FailureReasonsFollowTheLanguage) {
    const struct {
        const char* Name;
        const char* English;
        const char* Simplified;
        const char* Traditional;
    } cases[] = {
        {"gone", "Failed: Cannot open the photo: No such file or directory", "失败: 无法打开照片：没有那个文件或目录",
         "失敗: 無法開啟照片：沒有此檔案或目錄"},
        {"full", "Failed: Cannot write the copy: the disk is full", "失败: 无法写入副本：磁盘已满",
         "失敗: 無法寫入副本：磁碟已滿"},
        {"readonly", "Failed: Cannot make the copy in the output folder: the disk is read-only",
         "失败: 无法在输出文件夹中创建副本：磁盘为只读", "失敗: 無法在輸出資料夾中建立副本：磁碟為唯讀"},
        // Where the engine names a place, that stays in its words inside the translated sentence.
        {"cut", "Failed: The file is damaged (Exif data ends at byte 100 of ", "失败: 文件已损坏（Exif data ends at byte 100 of ",
         "失敗: 檔案已損毀（Exif data ends at byte 100 of "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string name = c.Name;
        // Each case starts from an empty list, so its photo is always row 0.
        FWindow->ClearPhotoList();
        const QString photo = Path(QStringLiteral("%1/in/photo.jpg").arg(QLatin1String(c.Name)));
        fx::TBytes bytes = wf::GpsJpeg();
        bytes.resize(bytes.size() + 256 * 1024, 0x55); // more than the small disk holds
        Write(QStringLiteral("%1/in/photo.jpg").arg(QLatin1String(c.Name)), bytes);
        Add({photo});
        ASSERT_EQ(List().RowCount(), 1);
        const QString out = Path(QStringLiteral("%1/out").arg(QLatin1String(c.Name)));
        QDir().mkpath(out);
        // Declared outside the branches so that any mount stays in place through Clean and the
        // checks; it is released when the iteration ends.
        std::unique_ptr<fx::TTmpfs> disk;
        if (name == "gone") {
            // The photo is listed first and removed before the clean, so opening it fails.
            ASSERT_TRUE(QFile::remove(photo));
        } else if (name == "cut") {
            // Keeps the six-byte SOI and APP1 header plus 100 bytes of Exif, which matches the
            // "byte 100" in the expected text.
            bytes.resize(6 + 100); // listed whole, cut short before it is cleaned
            wf::WriteBytes(photo, bytes);
        } else {
            // The same 64k disk is full for "full" and mounted read-only for "readonly".
            disk = std::make_unique<fx::TTmpfs>(out.toStdString(), "size=64k", name == "readonly");
            if (!disk->Mounted())
                continue; // needs root
        }
        Clean(out);
        ASSERT_EQ(Entry(0).Status, TPhotoStatus::Failed);
        // The status must start with the expected text, and the tool-tip must start with the whole
        // status text.
        const auto expect = [&](const char* AText) {
            const QString text = Cell(0, TPhotoList::colStatus);
            EXPECT_TRUE(text.startsWith(QString::fromUtf8(AText))) << S(text);
            EXPECT_TRUE(Cell(0, TPhotoList::colStatus, Qt::ToolTipRole).startsWith(text));
        };
        // English, then Simplified, then Traditional, then English again; processEvents after each
        // trigger lets the rows update before they are read.
        expect(c.English);
        FWindow->btnChinese->trigger();
        QApplication::processEvents();
        expect(c.Simplified);
        FWindow->btnBig5->trigger();
        QApplication::processEvents();
        expect(c.Traditional);
        FWindow->btnEnglish->trigger();
        QApplication::processEvents();
        expect(c.English);
    }
}

TEST_F(WindowOutcomes, ListSelectionOrderDuplicatesAndCommandStates) {
    // Empty: nothing to clean or remove.
    EXPECT_FALSE(FWindow->btnClean->isEnabled());
    EXPECT_FALSE(FWindow->btnRemovePhoto->isEnabled());
    EXPECT_FALSE(FWindow->btnClearPhoto->isEnabled());
    EXPECT_FALSE(FWindow->btnCleanCurrent->isEnabled());

    for (const char* name : {"IMG_10.jpg", "img_2.jpg", "IMG_1.jpg", "sub/a.jpg"})
        Write(QStringLiteral("in/") + QLatin1String(name), wf::PlainJpeg());
    Add({Path(QStringLiteral("in"))});
    QStringList names;
    for (int row = 0; row < List().RowCount(); ++row)
        names << QDir(Path(QStringLiteral("in"))).relativeFilePath(List().ReadCell(row, TPhotoList::colPath));
    // Numbers compare by value (1, 2, 10), and letter case does not decide the order, since img_2
    // falls between IMG_1 and IMG_10.
    EXPECT_EQ(names, (QStringList{"IMG_1.jpg", "img_2.jpg", "IMG_10.jpg", "sub/a.jpg"}));
    EXPECT_TRUE(FWindow->btnClean->isEnabled());
    EXPECT_TRUE(FWindow->btnRemovePhoto->isEnabled()); // the first row is focused

    // The same folder again, and one of its files: nothing doubles, and the bar says how many were left out.
    Add({Path(QStringLiteral("in")), Path(QStringLiteral("in/IMG_1.jpg"))});
    EXPECT_EQ(List().RowCount(), 4);
    EXPECT_FALSE(FWindow->plSummary->isHidden());
    EXPECT_TRUE(FWindow->lbSummary->text().contains(QStringLiteral("5 files"))) << S(FWindow->lbSummary->text());

    // A click on the path header sorts; the identifiers travel with their rows.
    const int idOfA = List().ReadCell(3, TPhotoList::colID).toInt();
    // Setting the header's sort indicator sorts the list; in descending order sub/a.jpg comes
    // first.
    FWindow->gtvPhotoList->horizontalHeader()->setSortIndicator(TPhotoList::colPath, Qt::DescendingOrder);
    EXPECT_TRUE(List().ReadCell(0, TPhotoList::colPath).endsWith(QStringLiteral("sub/a.jpg")));
    EXPECT_EQ(List().ReadCell(0, TPhotoList::colID).toInt(), idOfA);

    // Two rows selected: Remove takes both.
    QItemSelectionModel* selection = FWindow->gtvPhotoList->selectionModel();
    // Rows 0 and 2 are selected, the first one replacing any earlier selection.
    selection->select(List().index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selection->select(List().index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(FWindow->SelectedRows(), (QVector<int>{0, 2}));
    // The two unselected rows must be left in their order as the new rows 0 and 1.
    const QString kept1 = List().ReadCell(1, TPhotoList::colPath), kept3 = List().ReadCell(3, TPhotoList::colPath);
    FWindow->btnRemovePhoto->click();
    QApplication::processEvents();
    ASSERT_EQ(List().RowCount(), 2);
    EXPECT_EQ(List().ReadCell(0, TPhotoList::colPath), kept1);
    EXPECT_EQ(List().ReadCell(1, TPhotoList::colPath), kept3);

    // Clearing empties the list, so Clean and Remove are disabled again.
    FWindow->btnClearPhoto->click();
    QApplication::processEvents();
    EXPECT_FALSE(FWindow->btnClean->isEnabled());
    EXPECT_FALSE(FWindow->btnRemovePhoto->isEnabled());
}

} // namespace
