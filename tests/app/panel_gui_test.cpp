// The preview and map panel of the real main window on the offscreen platform, against a map service on
// 127.0.0.1.

#include "app/map/PhotoMap.h"
#include "app/frmMain.h"
#include "network_guard.h"
#include "support/MapServer.h"
#include "support/RecordingShell.h"
#include "ui/MyImageBox.h"
#include "ui/MyLabel.h"
#include "ui/frmWait.h"
#include "util/myTool.h"
#include "workflow_fixtures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QSettings>
#include <QToolButton>

#include <memory>

namespace {

std::string S(const QString& AText) { return AText.toStdString(); }

class Panel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FTemp.isValid());
        myProduct::OptionIni()->setValue(QStringLiteral("Web/MapService"), FServer.Base());
        FShell = std::make_shared<TRecordingShell>();
        FShellScope = std::make_unique<TShellScope>(FShell);
        FWindow = std::make_unique<TfrmMain>();
        FWindow->show();
        QApplication::processEvents();
        wf::WriteBytes(FTemp.filePath("plain.jpg"), wf::PlainJpeg());
        wf::WriteBytes(FTemp.filePath("gps.jpg"), wf::GpsJpeg());
        FWindow->Workflow().AddDroppedItems({FTemp.filePath("plain.jpg"), FTemp.filePath("gps.jpg")});
        ASSERT_EQ(List().RowCount(), 2);
        QApplication::processEvents();
    }
    void TearDown() override { FWindow.reset(); }

    TPhotoList& List() const { return *FWindow->PhotoList(); }
    void Focus(int ARow) {
        List().FocusRow(ARow);
        QApplication::processEvents();
    }
    TfrmMain& W() const { return *FWindow; }

    wf::TEnglishProduct FProduct;
    QTemporaryDir FTemp;
    TMapServer FServer;
    std::shared_ptr<TRecordingShell> FShell;
    std::unique_ptr<TShellScope> FShellScope;
    std::unique_ptr<TfrmMain> FWindow;
};

TEST_F(Panel, PhotoWithoutPositionShowsPreviewAndNoMap) {
    Focus(0); // adding focused it already; the panel shows it
    EXPECT_FALSE(W().imgPreview->IsEmpty());
    EXPECT_EQ(W().imgPreview->Picture().width(), 8); // narrower than 600: kept
    EXPECT_EQ(S(W().lbAddress->Caption()), "");
    EXPECT_EQ(W().lbAddress->TextColor(), QColor(Qt::black));
    EXPECT_FALSE(W().lbAddress->font().underline());
    EXPECT_TRUE(W().imgMap->IsEmpty());
    EXPECT_EQ(S(W().imgMap->EmptyCaption()), "No location found");
    EXPECT_TRUE(W().btnRefresh->isHidden());
    EXPECT_TRUE(W().btnZoomIn->isHidden());
    EXPECT_TRUE(W().btnZoomOut->isHidden());
}

TEST_F(Panel, PositionBeforeAndAfterRefresh) {
    Focus(1);
    EXPECT_FALSE(W().imgPreview->IsEmpty());
    EXPECT_EQ(S(W().lbAddress->Caption()), "GPS Location: " + std::string(wf::GpsDFM));
    EXPECT_EQ(W().lbAddress->TextColor(), QColor(Qt::blue));
    EXPECT_TRUE(W().lbAddress->font().underline());
    EXPECT_EQ(S(W().imgMap->EmptyCaption()), "");
    ASSERT_FALSE(W().btnRefresh->isHidden());
    const QGroupBox& gb = *W().gbLocation;
    EXPECT_EQ(W().btnRefresh->x(), (gb.width() - W().btnRefresh->width()) / 2);
    EXPECT_EQ(W().btnRefresh->y(), (gb.height() - W().btnRefresh->height()) / 2 - 10);
    EXPECT_TRUE(W().btnZoomIn->isHidden());

    FServer.SetGeocodeReply("{ \"formatted_address\" : \"5000 Forbes Ave, Pittsburgh, PA 15213, USA\" }");
    W().btnRefresh->click();
    QApplication::processEvents();
    EXPECT_TRUE(W().btnRefresh->isHidden());
    EXPECT_TRUE(W().btnRefresh->isEnabled());
    EXPECT_FALSE(W().imgMap->IsEmpty());
    EXPECT_FALSE(W().btnZoomIn->isHidden());
    EXPECT_FALSE(W().btnZoomOut->isHidden());
    EXPECT_TRUE(W().btnZoomIn->isEnabled());
    EXPECT_TRUE(W().btnZoomOut->isEnabled());
    EXPECT_EQ(S(W().lbAddress->Caption()), "5000 Forbes Ave, Pittsburgh, PA 15213, USA");
    ASSERT_EQ(FServer.Requests().size(), 2u);
    const QString size = QStringLiteral("&size=%1x%2&zoom=15").arg(W().imgMap->width()).arg(W().imgMap->height());
    EXPECT_TRUE(QString::fromStdString(FServer.Requests()[1]).endsWith(size)) << FServer.Requests()[1];

    W().btnZoomIn->click();
    EXPECT_EQ(List().ReadCell(1, TPhotoList::colMapLevel).toInt(), 16);
    EXPECT_TRUE(QString::fromStdString(FServer.Requests().back()).endsWith("&zoom=16"));

    // Leaving and coming back: everything from the cached files, nothing fetched again.
    FServer.ClearRequests();
    Focus(0);
    Focus(1);
    EXPECT_TRUE(FServer.Requests().empty());
    EXPECT_FALSE(W().imgMap->IsEmpty());
    EXPECT_FALSE(W().btnZoomIn->isHidden());
    EXPECT_EQ(S(W().lbAddress->Caption()), "5000 Forbes Ave, Pittsburgh, PA 15213, USA");
}

TEST_F(Panel, FailedRefreshShowsTheButtonAgain) {
    Focus(1);
    FServer.SetStatus(503);
    W().btnRefresh->click();
    QApplication::processEvents();
    EXPECT_FALSE(W().btnRefresh->isHidden());
    EXPECT_TRUE(W().btnRefresh->isEnabled());
    EXPECT_TRUE(W().imgMap->IsEmpty());
    EXPECT_TRUE(FShell->CallsOf("ShowMessage").empty()); // fetch errors are not shown
}

TEST_F(Panel, LinksOpenTheMapSearchAndThePhoto) {
    myProduct::OptionIni()->setValue(QStringLiteral("Web/SearchSite"), QStringLiteral("https://maps.example.org"));
    Focus(1);
    // The position leaves the machine only with the user's word, asked naming the site: No sends nothing.
    FShell->MessageAnswers.push_back(TMsgBox::IDNO);
    emit W().lbAddress->Click();
    ASSERT_EQ(FShell->CallsOf("ShowMessage").size(), 1u);
    EXPECT_TRUE(FShell->CallsOf("ShowMessage")[0].Text.contains("maps.example.org"));
    EXPECT_TRUE(FShell->CallsOf("OpenURL").empty());
    // Yes opens it, and is kept: the next click asks nothing.
    FShell->MessageAnswers.push_back(TMsgBox::IDYES);
    emit W().lbAddress->Click();
    emit W().lbAddress->Click();
    EXPECT_EQ(FShell->CallsOf("ShowMessage").size(), 2u);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(20, 40), QPointF(20, 40), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(W().gbPreview, &dbl);
    const auto opened = FShell->CallsOf("OpenURL");
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_TRUE(opened[0].Text.startsWith("https://maps.example.org/maps?q=40")) << S(opened[0].Text);
    EXPECT_EQ(S(QUrl(opened[2].Text).toLocalFile()), S(FTemp.filePath("gps.jpg")));
    // Another site is another question; OpenStreetMap (the default) gets its marker page.
    myProduct::OptionIni()->remove(QStringLiteral("Web/SearchSite"));
    FShell->MessageAnswers.push_back(TMsgBox::IDYES);
    emit W().lbAddress->Click();
    EXPECT_EQ(FShell->CallsOf("ShowMessage").size(), 3u);
    EXPECT_EQ(S(FShell->CallsOf("OpenURL").back().Text),
              "https://www.openstreetmap.org/?mlat=40.446194&mlon=-79.982356#map=15/40.446194/-79.982356");
}

TEST_F(Panel, RemovingAllEmptiesThePanel) {
    Focus(1);
    W().btnRefresh->click();
    QApplication::processEvents();
    ASSERT_FALSE(W().btnZoomIn->isHidden());
    W().ClearPhotoList();
    QApplication::processEvents();
    EXPECT_TRUE(W().imgPreview->IsEmpty());
    EXPECT_TRUE(W().imgMap->IsEmpty());
    EXPECT_EQ(S(W().lbAddress->Caption()), "");
    EXPECT_TRUE(W().btnRefresh->isHidden());
    // Without a map there is nothing to zoom: the buttons go too, and do nothing without a focused row.
    EXPECT_TRUE(W().btnZoomIn->isHidden());
    EXPECT_TRUE(W().btnZoomOut->isHidden());
    FServer.ClearRequests();
    W().btnZoomIn->click();
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(20, 40), QPointF(20, 40), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(W().gbPreview, &dbl);
    EXPECT_TRUE(FServer.Requests().empty());
    EXPECT_TRUE(FShell->CallsOf("OpenURL").empty());
}

TEST_F(Panel, DamagedPictureShowsAnErrorAndKeepsTheMapHalf) {
    // A photo whose metadata reads but whose picture is damaged: a Huffman table with an impossible index.
    fx::TBytes broken = wf::GpsJpeg();
    for (std::size_t i = 0; i + 4 < broken.size(); ++i)
        if (broken[i] == 0xFF && broken[i + 1] == 0xC4)
            broken[i + 4] = 0x77;
    wf::WriteBytes(FTemp.filePath("broken.jpg"), broken);
    FWindow->Workflow().AddDroppedItems({FTemp.filePath("broken.jpg")});
    ASSERT_EQ(List().RowCount(), 3);
    Focus(1);
    FShell->Calls.clear();
    Focus(2);
    const auto boxes = FShell->CallsOf("ShowMessage");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].Text.contains("(ErrorCode:ConvertJPGSize)")) << S(boxes[0].Text);
    EXPECT_TRUE(W().imgPreview->IsEmpty());
    EXPECT_FALSE(W().btnRefresh->isHidden()); // still the previous photo's state
}

// The window as a new user has it: no [Web] settings, so the program's own map service answers, and nothing
// leaves the process (no internet socket is opened, the local server of the fixture hears nothing).
class BuiltinPanel : public Panel {
protected:
    void SetUp() override {
        if (!wf::TBuiltinMapService::Installed())
            GTEST_SKIP() << "map data not built (scripts/fetch-geodata, then rebuild)";
        Panel::SetUp();
        myProduct::OptionIni()->remove(QStringLiteral("Web"));
        ASSERT_FALSE(myProduct::OptionIni()->childGroups().contains(QStringLiteral("Web")));
        FSockets = netguard::InternetSockets();
        FGuarded = true;
    }
    void TearDown() override {
        if (FGuarded) {
            EXPECT_EQ(netguard::InternetSockets(), FSockets) << "the built-in service opened an internet socket";
            EXPECT_TRUE(FServer.Requests().empty());
            EXPECT_TRUE(FShell->CallsOf("ShowMessage").empty());
        }
        Panel::TearDown();
    }
    int Level() const { return List().ReadCell(1, TPhotoList::colMapLevel).toInt(); }
    QImage Map() const { return W().imgMap->Picture().toImage(); }
    void Zoom(QToolButton* AButton, int AWant, bool AZoomIn, bool AZoomOut) {
        const QImage before = Map();
        AButton->click();
        QApplication::processEvents();
        EXPECT_EQ(Level(), AWant);
        EXPECT_EQ(W().btnZoomIn->isEnabled(), AZoomIn) << AWant;
        EXPECT_EQ(W().btnZoomOut->isEnabled(), AZoomOut) << AWant;
        EXPECT_EQ(Map().size(), W().imgMap->size()) << AWant;
        EXPECT_NE(Map(), before) << "the map of level " << AWant << " was not fetched";
        const QString file = FWindow->PhotoMap().GetMapPath(List().ReadCell(1, TPhotoList::colID));
        EXPECT_EQ(Map(), QImage(file).convertToFormat(Map().format())) << "level " << AWant << " shows another file";
    }

    wf::TBuiltinMapService FService;
    long FSockets = 0;
    bool FGuarded = false;
};

TEST_F(BuiltinPanel, AddressAndMapShowAtOnceAndZoom) {
    // Nothing leaves the machine, so nothing is asked: selecting the photo shows its address and map.
    Focus(1);
    EXPECT_TRUE(W().btnRefresh->isHidden());
    EXPECT_EQ(S(W().lbAddress->Caption()), wf::GpsBuiltinAddress);
    ASSERT_FALSE(W().imgMap->IsEmpty());
    EXPECT_GT(W().imgMap->width(), 100);
    EXPECT_EQ(Map().size(), W().imgMap->size());
    const QColor centre = Map().pixelColor(Map().width() / 2, Map().height() / 2);
    EXPECT_TRUE(centre.red() > 200 && centre.green() < 80 && centre.blue() < 80) << S(centre.name());
    EXPECT_EQ(Level(), TPhotoMap::BuiltinFirstLevel);
    EXPECT_FALSE(W().btnZoomIn->isHidden());
    EXPECT_FALSE(W().btnZoomOut->isHidden());
    EXPECT_TRUE(W().lbMapNote->isHidden());
    EXPECT_TRUE(W().frmWait == nullptr || W().frmWait->isHidden());

    // Closer than its data reaches, the map says that street detail needs a web map service.
    Zoom(W().btnZoomIn, 12, true, true);
    EXPECT_FALSE(W().lbMapNote->isHidden());
    Zoom(W().btnZoomOut, 11, true, true);
    EXPECT_TRUE(W().lbMapNote->isHidden());
    List().WriteCell(1, TPhotoList::colMapLevel, 17);
    Zoom(W().btnZoomIn, 18, false, true);
    Zoom(W().btnZoomOut, 17, true, true);
    List().WriteCell(1, TPhotoList::colMapLevel, 2);
    Zoom(W().btnZoomOut, 1, true, false);
}

} // namespace

// A file listed as not supported (here a GIF head) is never read: selecting it shows its status where the preview
// would be and no error box, and clears the previous photo's map and address.
TEST_F(Panel, UnsupportedFileShowsItsStatusAndNoErrorBox) {
    fx::TBytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
    gif.resize(4096, 0);
    wf::WriteBytes(FTemp.filePath("phone.jpg"), gif);
    FWindow->Workflow().AddDroppedItems({FTemp.filePath("phone.jpg")});
    ASSERT_EQ(List().RowCount(), 3);
    Focus(1);
    FShell->Calls.clear();
    Focus(2);
    EXPECT_TRUE(FShell->CallsOf("ShowMessage").empty());
    EXPECT_TRUE(W().imgPreview->IsEmpty());
    EXPECT_EQ(S(W().imgPreview->EmptyCaption()), "Not supported: position not checked");
    EXPECT_TRUE(W().btnRefresh->isHidden());
    EXPECT_TRUE(W().lbAddress->Caption().isEmpty());
}
