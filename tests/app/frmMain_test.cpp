/*
 * Tests start the main window against a temporary configuration folder and a language file written
 * per test, then check its texts, layout sizes, painted pixels, row bookkeeping, clearing and wait
 * window. SetUp has to run before Start, since starting reads the configuration home and the
 * language path that SetUp sets. TearDown destroys the window before freeing the product state and
 * resetting the language path, so the next test starts afresh. AddRow fills rows straight through
 * the photo list, and pixel checks grab widgets into images and count matching colours with
 * CountPixels.
 */
#include "app/Startup.h"
#include "app/core/PhotoList.h"
#include "app/frmMain.h"
#include "product/myProduct.h"
#include "ui/MyAnimator.h"
#include "ui/MyImageBox.h"
#include "ui/MyLabel.h"
#include "ui/frmWait.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Texts that differ from the window's built-in ones, so a test sees which were applied.
const char* const TestLanguage = R"(<?xml version="1.0" encoding="utf-8"?>
<Language description="English">
  <Text.DragAndDrop Text="Drop your photos here"/>
  <Text.NoLocationFound Text="No position"/>
  <Text.LoadingAndScanning Text="Scanning: "/>
  <frmMain.btnClean Text="Clean them" Hint="Clean hint"/>
  <frmMain.colPath Text=" Path"/>
  <frmMain.imgPreview Text="No preview"/>
  <frmMain.imgMap Text="No map"/>
  <frmMain.gbLocation Text="Where"/>
  <frmMain.btnZoomIn Hint="Closer"/>
  <frmMain.btnAddFolder Text="Folder..." Hint="A folder"/>
</Language>
)";

// Creates or truncates the file. A failed open records a fatal failure, but a fatal assertion
// inside a helper returns only from the helper, so the calling test carries on. The one-byte
// default just makes the file exist.
void WriteFile(const QString& APath, const QByteArray& AContent = "x") {
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << APath.toStdString();
    file.write(AContent);
}

// The loops use <= because QRect's right() and bottom() are inclusive: QRect(0, 0, 3, 2) visits x
// 0..2 and y 0..1, which is six pixels. AArea must lie inside the image.
int CountPixels(const QImage& AImage, const QRect& AArea, const std::function<bool(QColor)>& AWanted) {
    int count = 0;
    for (int y = AArea.top(); y <= AArea.bottom(); ++y)
        for (int x = AArea.left(); x <= AArea.right(); ++x)
            if (AWanted(AImage.pixelColor(x, y)))
                ++count;
    return count;
}

// Each test gets fresh temporary folders, so settings and temp files written by one test are not
// seen by the next.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so nothing runs against a missing folder.
        ASSERT_TRUE(FConfig.isValid() && FLanguage.isValid());
        // Set before any window starts so that the settings file and the temp folder land under
        // FConfig, where the tests look for Option.ini and Temp.
        qputenv("XDG_CONFIG_HOME", FConfig.path().toUtf8());
        WriteFile(FLanguage.filePath(QStringLiteral("English.xml")), TestLanguage);
        myProduct::SetLanguagePath(FLanguage.path() + QLatin1Char('/'));
    }
    void TearDown() override {
        // The window goes before the product state is freed, the reverse of the order in which
        // Start relies on them.
        FWindow.reset();
        myProduct::Free();
        myProduct::SetLanguagePath(QString());
    }
    // Ends with a slash so that file names can be appended directly.
    QString TempFolder() const { return FConfig.path() + QStringLiteral("/Quillmont/Scrivel/Temp/"); }
    // Builds the window without showing it, so layout-driven sizes may not be final; tests that
    // check geometry or pixels use StartShown.
    TfrmMain& Start() {
        FWindow = StartUp();
        return *FWindow;
    }
    TfrmMain& StartShown() {
        Start();
        FWindow->show();
        // Lets the show, layout and first paint events run, so that sizes and grabs reflect the
        // visible window.
        QApplication::processEvents();
        return *FWindow;
    }
    // Appends a row the way adding a photo does.
    static void AddRow(TfrmMain& AFrm, const QString& APath, int AImageIndex) {
        TPhotoList& list = *AFrm.PhotoList();
        list.BeginUpdate();
        const int row = list.AppendRow();
        // FID is -1 after start or clearing, so the first added row gets id 0, the next 1, and so
        // on.
        const int id = ++list.FID;
        list.AddStatusEntry();
        // The status entry is keyed by the id, and the status cell stores that id to find it.
        list.SetStatusValue(id, id);
        list.WriteCell(row, TPhotoList::colStatus, id);
        list.WriteCell(row, TPhotoList::colID, id);
        list.WriteCell(row, TPhotoList::colPath, APath);
        // A non-zero image index gets a GPS description and zero the no-location text; the pixel
        // checks below show index 1 as a red pin and index 0 as a green tick.
        list.SetStatusDescription(id, AImageIndex ? QStringLiteral("GPS Location: 48º51′18″N") : NoLocationText);
        list.SetStatusImageIndex(id, AImageIndex);
        list.EndUpdate();
    }

    QTemporaryDir FConfig;
    QTemporaryDir FLanguage;
    std::unique_ptr<TfrmMain> FWindow;
};

} // namespace

// Before start, Temp holds a file and a hidden file in a subfolder; starting must delete both
// files but keep the subfolder itself.
TEST_F(MainWindow, StartsEmptyWithHintAndBlankPanelAndEmptiedTemp) {
    ASSERT_TRUE(QDir().mkpath(TempFolder() + QStringLiteral("sub")));
    WriteFile(TempFolder() + QStringLiteral("3_thumb.jpg"));
    WriteFile(TempFolder() + QStringLiteral("sub/.hidden"));

    TfrmMain& frm = Start();

    EXPECT_FALSE(QFile::exists(TempFolder() + QStringLiteral("3_thumb.jpg")));
    EXPECT_FALSE(QFile::exists(TempFolder() + QStringLiteral("sub/.hidden")));
    EXPECT_TRUE(QDir(TempFolder() + QStringLiteral("sub")).exists());
    QSettings ini(FConfig.path() + QStringLiteral("/Quillmont/Scrivel/Option.ini"), QSettings::IniFormat);
    // Starting records the language in use in the settings file.
    EXPECT_EQ(ini.value(QStringLiteral("User/Language")).toString(), QStringLiteral("English"));

    EXPECT_EQ(frm.PhotoList()->RowCount(), 0);
    EXPECT_EQ(frm.PhotoList()->FID, -1);
    EXPECT_EQ(frm.PhotoList()->StatusEntryCount(), 0);
    // The hint comes from the test language file, not from the window's built-in text.
    EXPECT_EQ(frm.gtvPhotoList->EmptyHint(), QStringLiteral("Drop your photos here"));
    EXPECT_EQ(NoLocationText, QStringLiteral("No position"));

    EXPECT_TRUE(frm.imgPreview->IsEmpty());
    EXPECT_EQ(frm.imgPreview->EmptyCaption(), QStringLiteral("No preview"));
    EXPECT_TRUE(frm.imgMap->IsEmpty());
    EXPECT_EQ(frm.imgMap->EmptyCaption(), QString()); // emptied by clearing the list after the texts
    EXPECT_EQ(frm.lbAddress->Caption(), QString());
    EXPECT_EQ(frm.lbAddress->TextColor(), QColor(Qt::black));
    EXPECT_FALSE(frm.lbAddress->font().underline());
    EXPECT_TRUE(frm.lbAddress->toolTip().isEmpty());
    EXPECT_TRUE(frm.btnRefresh->isHidden());
    EXPECT_TRUE(frm.btnRefresh->toolTip().isEmpty());

    EXPECT_EQ(frm.btnClean->text(), QStringLiteral("Clean them"));
    EXPECT_EQ(frm.btnClean->toolTip(), QStringLiteral("Clean hint"));
    EXPECT_TRUE(frm.btnClean->font().bold());
    EXPECT_EQ(frm.btnClean->iconSize(), QSize(32, 32));
    EXPECT_EQ(frm.gbLocation->title(), QStringLiteral("Where"));
    EXPECT_EQ(frm.btnZoomIn->toolTip(), QStringLiteral("Closer"));
    EXPECT_EQ(frm.btnAddFolder->text(), QStringLiteral("Folder..."));
    const TPhotoList& list = *frm.PhotoList();
    EXPECT_EQ(list.headerData(TPhotoList::colPath, Qt::Horizontal).toString(), QStringLiteral(" Path"));
    EXPECT_EQ(list.headerData(TPhotoList::colIndex, Qt::Horizontal).toString(), QStringLiteral("#"));
    // Every column up to colStatus is shown and every column after it is hidden.
    for (int col = 0; col < TPhotoList::ColumnCount; ++col)
        EXPECT_EQ(frm.gtvPhotoList->isColumnHidden(col), col > TPhotoList::colStatus) << "column " << col;
    // The client area is 914 x 666 inside the frame and the title area, unless the screen is smaller.
    const QSize design(914 + 2, 666 + 64 + 2);
    // The design size is 916 x 732; on an available area of 1366 x 728, for example, the window
    // becomes 916 x 728 and the client-area check below is skipped.
    const QRect work = frm.screen()->availableGeometry();
    EXPECT_EQ(frm.size(), design.boundedTo(work.size()));
    EXPECT_TRUE(work.contains(frm.geometry()));
    if (design.width() <= work.width() && design.height() <= work.height()) {
        EXPECT_EQ(frm.plClientArea->size(), QSize(914, 666));
    }
}

TEST_F(MainWindow, LayoutSizesAndEmptyHintIsPainted) {
    TfrmMain& frm = StartShown();
    // These sizes are checked on the shown window, after layouts have been applied.
    EXPECT_EQ(frm.plToolBar->height(), 66);
    EXPECT_EQ(frm.btnAddPhoto->size(), QSize(118, 51));
    EXPECT_EQ(frm.btnClean->size(), QSize(206, 51));
    EXPECT_EQ(frm.plInfo->height(), 253);
    EXPECT_EQ(frm.gbPreview->width(), 400);
    EXPECT_EQ(frm.plAddress->height(), 28);
    EXPECT_EQ(frm.btnZoomIn->size(), QSize(25, 22));
    // Hidden until a map shows; then the zoom-in button stands left of the zoom-out button.
    EXPECT_TRUE(frm.btnZoomIn->isHidden());
    // Both zoom buttons are shown by hand, so their order can be checked without loading a map.
    frm.btnZoomIn->show();
    frm.btnZoomOut->show();
    QApplication::processEvents();
    EXPECT_LT(frm.btnZoomIn->x(), frm.btnZoomOut->x());
    EXPECT_EQ(frm.gtvPhotoList->horizontalHeader()->height(), 28);
    EXPECT_EQ(frm.gtvPhotoList->verticalHeader()->defaultSectionSize(), 26);
    // The three shown columns fill the list's width.
    const QHeaderView* header = frm.gtvPhotoList->horizontalHeader();
    // The last shown column ends exactly at the viewport's right edge, so there is neither a gap
    // nor horizontal scrolling.
    EXPECT_EQ(header->sectionViewportPosition(TPhotoList::colStatus) + header->sectionSize(TPhotoList::colStatus),
              frm.gtvPhotoList->viewport()->width());

    const QImage view = frm.gtvPhotoList->viewport()->grab().toImage();
    // Pixels with lightness below 200 count as hint text; a blank white viewport has none, so more
    // than 20 shows that the hint was painted.
    const int textPixels = CountPixels(view, view.rect(), [](QColor c) { return c.lightness() < 200; });
    EXPECT_GT(textPixels, 20) << "the empty-list hint is not drawn";

    // The screenshot is saved only when the environment variable names a folder; the test passes
    // either way.
    if (const QString dir = qEnvironmentVariable("TESSALY_SCREENSHOT_DIR"); !dir.isEmpty())
        frm.grab().save(dir + QStringLiteral("/frmMain-start.png"));
}

TEST_F(MainWindow, HeaderBordersStatusBottomOnlyOthersRightAndBottom) {
    TfrmMain& frm = StartShown();
    QHeaderView* header = frm.gtvPhotoList->horizontalHeader();
    const QImage image = header->grab().toImage();
    const int bottom = header->height() - 1;
    // The last pixel column of a section, in header coordinates.
    auto rightEdge = [&](int ACol) { return header->sectionViewportPosition(ACol) + header->sectionSize(ACol) - 1; };
    // A border line is any pixel that is not white but still light, so a light grey line counts
    // while dark caption text does not.
    auto isLine = [](QColor c) { return c != QColor(Qt::white) && c.lightness() > 150; };
    for (const int col : {int(TPhotoList::colIndex), int(TPhotoList::colPath)}) {
        // Row 4 lies near the top, away from the bottom border, so a hit there can only be the
        // vertical right border.
        EXPECT_TRUE(isLine(image.pixelColor(rightEdge(col), 4))) << "column " << col << " lacks its right border";
        // Sampling 4 pixels left of the right edge on the bottom row checks the bottom line away
        // from the corner where it meets the right border.
        EXPECT_TRUE(isLine(image.pixelColor(rightEdge(col) - 4, bottom))) << "column " << col;
    }
    // The status column, the last one shown, has no right border, so its edge pixel stays white.
    EXPECT_EQ(image.pixelColor(rightEdge(TPhotoList::colStatus), 4), QColor(Qt::white));
    EXPECT_TRUE(isLine(image.pixelColor(rightEdge(TPhotoList::colStatus) - 4, bottom)));
}

TEST_F(MainWindow, RemovingARowKeepsIdentifiersAndStatusPictures) {
    TfrmMain& frm = StartShown();
    // The three rows get ids 0, 1 and 2 with image indexes 1, 0 and 1.
    AddRow(frm, QStringLiteral("/photos/a.jpg"), 1);
    AddRow(frm, QStringLiteral("/photos/b.jpg"), 0);
    AddRow(frm, QStringLiteral("/photos/c.jpg"), 1);
    TPhotoList& list = *frm.PhotoList();
    std::vector<int> focus;
    QObject::connect(&list, &TPhotoList::FocusedRowChanged, [&](int ARow) { focus.push_back(ARow); });

    // Focuses row 0 and emits 0; the second call emits nothing.
    frm.SetDefaultSelect();
    EXPECT_EQ(frm.gtvPhotoList->currentIndex().row(), 0);
    frm.SetDefaultSelect(); // already focused: no focus event
    // FocusRow(1) emits 1; deleting b.jpg moves c.jpg up to row 1 and emits 1 again, which gives
    // three events in all.
    list.FocusRow(1);
    list.DeleteFocusedRow();
    QApplication::processEvents();

    ASSERT_EQ(list.RowCount(), 2);
    // The index column numbers rows by their current position from 1, with a leading blank, so
    // c.jpg, now second, shows " 2" while its id is still 2.
    EXPECT_EQ(frm.colIndexGetDisplayText(1), QStringLiteral(" 2"));
    EXPECT_EQ(list.data(list.index(1, TPhotoList::colIndex)).toString(), QStringLiteral(" 2"));
    EXPECT_EQ(list.ReadCell(1, TPhotoList::colID), QStringLiteral("2"));
    EXPECT_EQ(list.ReadCell(1, TPhotoList::colPath), QStringLiteral("/photos/c.jpg"));
    // Deleting a row keeps its status entry, so three entries remain for two rows.
    EXPECT_EQ(list.StatusEntryCount(), 3);
    EXPECT_EQ(list.FocusedRow(), 1);
    EXPECT_EQ(focus, (std::vector<int>{0, 1, 1}));

    // Status cells: a red pin in the first row, the tick's green nowhere (the tick row was removed).
    const QImage view = frm.gtvPhotoList->viewport()->grab().toImage();
    const QRect status = frm.gtvPhotoList->visualRect(list.index(0, TPhotoList::colStatus));
    auto red = [](QColor c) { return c.red() > 180 && c.green() < 90 && c.blue() < 90; };
    auto green = [](QColor c) { return c.green() > 120 && c.red() < 90 && c.blue() < 110; };
    EXPECT_GT(CountPixels(view, status, red), 30);
    EXPECT_EQ(CountPixels(view, view.rect(), green), 0);
    // The new row gets id 3 and image index 0, so the green tick appears again in row 2.
    AddRow(frm, QStringLiteral("/photos/d.jpg"), 0);
    QApplication::processEvents();
    const QImage after = frm.gtvPhotoList->viewport()->grab().toImage();
    EXPECT_GT(CountPixels(after, frm.gtvPhotoList->visualRect(list.index(2, TPhotoList::colStatus)), green), 20);

    if (const QString dir = qEnvironmentVariable("TESSALY_SCREENSHOT_DIR"); !dir.isEmpty())
        frm.grab().save(dir + QStringLiteral("/frmMain-rows.png"));
}

TEST_F(MainWindow, ClearingEmptiesListEntriesAndTempAndRestartsIdentifiers) {
    TfrmMain& frm = StartShown();
    AddRow(frm, QStringLiteral("/photos/a.jpg"), 1);
    AddRow(frm, QStringLiteral("/photos/b.jpg"), 1);
    // A file in Temp that clearing must delete.
    WriteFile(TempFolder() + QStringLiteral("1_map.png"));
    frm.lbAddress->SetCaption(QStringLiteral("somewhere"));
    // URL mode underlines the address, colours it blue and gives it a tooltip; clearing must undo
    // all three.
    frm.SetAddressURLStatus(true);
    EXPECT_TRUE(frm.lbAddress->font().underline());
    EXPECT_EQ(frm.lbAddress->TextColor(), QColor(Qt::blue));
    EXPECT_FALSE(frm.lbAddress->toolTip().isEmpty());

    frm.ClearPhotoList();
    EXPECT_EQ(frm.PhotoList()->RowCount(), 0);
    EXPECT_EQ(frm.PhotoList()->FID, -1);
    EXPECT_EQ(frm.PhotoList()->StatusEntryCount(), 0);
    EXPECT_FALSE(QFile::exists(TempFolder() + QStringLiteral("1_map.png")));
    EXPECT_EQ(frm.lbAddress->Caption(), QString());
    EXPECT_FALSE(frm.lbAddress->font().underline());
    // Clearing set FID back to -1, so ids start again at 0.
    AddRow(frm, QStringLiteral("/photos/a.jpg"), 0);
    EXPECT_EQ(frm.PhotoList()->ReadCell(0, TPhotoList::colID), QStringLiteral("0"));

    WriteFile(TempFolder() + QStringLiteral("0_thumb.jpg"));
    // Closing the window also empties Temp and the list.
    frm.close();
    EXPECT_FALSE(QFile::exists(TempFolder() + QStringLiteral("0_thumb.jpg")));
    EXPECT_EQ(frm.PhotoList()->RowCount(), 0);
}

TEST_F(MainWindow, WaitWindowIsOneWindowShownAndHidden) {
    TfrmMain& frm = StartShown();
    frm.HideWait(); // before the first use: nothing to hide
    // The wait window is created only on first use.
    EXPECT_EQ(frm.frmWait, nullptr);

    frm.ShowWaitInfo(QStringLiteral("first"), true);
    ASSERT_NE(frm.frmWait, nullptr);
    TfrmWait* wait = frm.frmWait;
    EXPECT_TRUE(wait->isVisible());
    EXPECT_TRUE(wait->MyAnimator1->isVisible());
    EXPECT_EQ(wait->lbHint->text(), QStringLiteral("first"));
    EXPECT_TRUE(wait->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(wait->size(), QSize(540, 94));
    EXPECT_EQ(wait->MyAnimator1->size(), QSize(20, 20));
    // Centred on the main window to within 2 pixels of combined x and y offset.
    EXPECT_LE((wait->frameGeometry().center() - frm.frameGeometry().center()).manhattanLength(), 2);

    // The text is the language file's "Scanning: " followed by "3/10", and the spinner is hidden.
    frm.ShowLoadingStatus(3, 10);
    EXPECT_EQ(frm.frmWait, wait);
    // The existing wait window is reused rather than a second one created.
    EXPECT_EQ(frm.findChildren<TfrmWait*>().size(), 1);
    EXPECT_EQ(wait->lbHint->text(), QStringLiteral("Scanning: 3/10"));
    EXPECT_FALSE(wait->MyAnimator1->isVisible());
    EXPECT_TRUE(wait->MyAnimator1->Timer()->isActive()); // the timer runs whether shown or not

    if (const QString dir = qEnvironmentVariable("TESSALY_SCREENSHOT_DIR"); !dir.isEmpty()) {
        frm.ShowWaitInfo(QStringLiteral("Processing: 2/5..."), true);
        // Four ticks move the animation forward by hand, so the screenshot shows a frame past the
        // first.
        for (int i = 0; i < 4; ++i)
            wait->MyAnimator1->TimerTick();
        wait->grab().save(dir + QStringLiteral("/frmWait.png"));
    }

    // Hiding keeps the window for later reuse.
    frm.HideWait();
    EXPECT_FALSE(wait->isVisible());
    EXPECT_EQ(frm.frmWait, wait);
}
