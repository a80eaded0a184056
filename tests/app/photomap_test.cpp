// Address lookup, map fetching, zoom and the panel's decisions, headless, against a real HTTP server on 127.0.0.1.

#include "app/map/PhotoMap.h"
#include "network_guard.h"
#include "support/MapServer.h"
#include "util/LocalWebService.h"
#include "util/myTool.h"
#include "workflow_fixtures.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QSettings>

#include <string>
#include <vector>

namespace {

std::string S(const QString& AText) { return AText.toStdString(); }

class PhotoMap : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FTemp.isValid());
        SetWeb("MapService", FServer.Base());
        wf::WriteBytes(FTemp.filePath("gps.jpg"), wf::GpsJpeg());
        wf::WriteBytes(FTemp.filePath("plain.jpg"), wf::PlainJpeg());
        FWorkflow.AddDroppedItems({FTemp.filePath("gps.jpg"), FTemp.filePath("plain.jpg")});
        ASSERT_EQ(FList.RowCount(), 2);
        // Row 0 is focused because the zoom calls act on the focused row, as the end of
        // ZoomStopsAtOneAndEighteen shows.
        FList.FocusRow(0);
    }
    static void SetWeb(const char* AKey, const QString& AValue) {
        myProduct::OptionIni()->setValue(QStringLiteral("Web/") + QLatin1String(AKey), AValue);
    }
    std::vector<std::string> Requests() const { return FServer.Requests(); }

    wf::TEnglishProduct FProduct;
    QTemporaryDir FTemp;
    TMapServer FServer;
    TPhotoList FList;
    wf::TRecordingFeedback FFeedback;
    TPhotoWorkflow FWorkflow{FList, nullptr};
    wf::TTestMapView FView;
    // Members are built in declaration order, so the list, feedback and view exist before FMap is
    // constructed with them. The handle 852 becomes part of every cached file name.
    TPhotoMap FMap{FList, 852, &FFeedback, &FView};
};

TEST_F(PhotoMap, FileNamesJoinHandleAndIdentifier) {
    FMap.SetTempPath(FTemp.filePath("t"));
    // The handle and the identifier are joined with no separator: 852 and "7" give Map8527.png.
    EXPECT_EQ(S(QFileInfo(FMap.GetMapPath("7")).fileName()), "Map8527.png");
    EXPECT_EQ(S(QFileInfo(FMap.GetThumbnaiPath("7")).fileName()), "Thumbnai8527.jpg");
    EXPECT_EQ(S(QFileInfo(FMap.GetMapPath("7")).absolutePath()), S(FTemp.filePath("t")));
}

// The address is taken from the formatted_address values in the "results" array.
TEST_F(PhotoMap, AddressIsTheLongestFirstValue) {
    const std::string forty(40, 'a'), twentyFive(25, 'b'), thirtyA(30, 'c'), thirtyB(30, 'd');
    auto reply = [](const std::vector<std::string>& AValues) {
        std::string text = "{\"results\" : [";
        for (const std::string& v : AValues)
            text += "{ \"formatted_address\" : \"" + v + "\" },";
        return text + "]}";
    };
    struct TCase {
        const char* Name;
        std::string Reply;
        std::string Want;
    };
    // Worked cases: lengths 25 then 40 give the 40. Two values of length 30 keep the first. An
    // empty first value stops the scan. A reply with no blanks around the colon yields nothing.
    // Escape sequences and UTF-8 bytes come back as sent.
    for (const TCase& c : {TCase{"LongestWins", reply({twentyFive, forty}), forty},
                           TCase{"EqualKeepsFirst", reply({thirtyA, thirtyB}), thirtyA},
                           TCase{"EmptyFirstEnds", reply({"", forty}), ""},
                           TCase{"NoBlanksNoAddress", "{\"formatted_address\":\"" + forty + "\"}", ""},
                           TCase{"EscapesKept", reply({"A \\u00e9 B"}), "A \\u00e9 B"},
                           TCase{"Utf8", reply({"Stra\xC3\x9F" "e 1"}), "Stra\xC3\x9F" "e 1"}}) {
        FServer.SetGeocodeReply(c.Reply);
        EXPECT_EQ(S(FMap.GetAddressByLocation(wf::GpsLocation)), c.Want) << c.Name;
    }
    // With status 500 the address is empty and the error text starts with the HTTP status.
    FServer.SetStatus(500);
    QString error;
    EXPECT_EQ(S(FMap.GetAddressByLocation(wf::GpsLocation, &error)), "");
    EXPECT_TRUE(error.startsWith("HTTP error 500")) << S(error);
}

TEST_F(PhotoMap, FirstFetchSendsTheExactRequestsAtLevel15) {
    // The key contains & and #, which must be percent-encoded (k%26y%231) so that it stays one
    // query value.
    SetWeb("MapKey", "k&y#1");
    FServer.SetGeocodeReply("{ \"formatted_address\" : \"5000 Forbes Ave, Pittsburgh\" }");
    EXPECT_EQ(S(FMap.LoadGoogleMpaData(0)), "");
    const std::string loc = wf::GpsLocation;
    // The geocode request goes first, then the static map request at the view's default size
    // 600x400 and level 15.
    EXPECT_EQ(Requests(), (std::vector<std::string>{
                              "/maps/api/geocode/json?latlng=" + loc + "&sensor=false&key=k%26y%231",
                              "/maps/api/staticmap?sensor=false&markers=color:0xFF0000|" + loc +
                                  "&size=600x400&zoom=15&key=k%26y%231"}));
    EXPECT_EQ(S(FList.ReadCell(0, TPhotoList::colAddress)), "5000 Forbes Ave, Pittsburgh");
    EXPECT_EQ(S(FList.ReadCell(0, TPhotoList::colMapLevel)), "15");
    // The stored map URL ends at the size, with no zoom and no key, because the level is kept
    // separately in colMapLevel.
    EXPECT_EQ(S(FList.ReadCell(0, TPhotoList::colMapURL)),
              S(FServer.Base()) + "/maps/api/staticmap?sensor=false&markers=color:0xFF0000|" + loc + "&size=600x400");
    EXPECT_EQ(wf::ReadAll(FMap.GetMapPath("0")), QByteArray::fromStdString(TMapServer::Png()));
    EXPECT_EQ(FView.Shown, std::vector<QString>{FMap.GetMapPath("0")});
    EXPECT_TRUE(FView.ZoomIn);
    EXPECT_TRUE(FView.ZoomOut);
    // The wait window showed once for the whole fetch and once more inside it for the map, and always hid.
    EXPECT_EQ(FFeedback.Only("wait").size(), 2u);
    EXPECT_EQ(FFeedback.Only("hide").size(), 2u);
}

TEST_F(PhotoMap, NoAddressKeepsTheTextAndStillFetchesTheMap) {
    const QString before = FList.ReadCell(0, TPhotoList::colAddress);
    // ZERO_RESULTS leaves the address cell as it was, and the map file is still written.
    FServer.SetGeocodeReply("{\"results\" : [], \"status\" : \"ZERO_RESULTS\"}");
    EXPECT_EQ(S(FMap.LoadGoogleMpaData(0)), "");
    EXPECT_EQ(FList.ReadCell(0, TPhotoList::colAddress), before);
    EXPECT_TRUE(QFileInfo::exists(FMap.GetMapPath("0")));
}

// Row 1 (plain.jpg) has no position, so no request is made and no feedback event is recorded.
TEST_F(PhotoMap, RowWithoutPositionFetchesNothing) {
    EXPECT_EQ(S(FMap.LoadGoogleMpaData(1)), "");
    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(FFeedback.Events.empty());
}

TEST_F(PhotoMap, ZoomStopsAtOneAndEighteen) {
    // PrepareMap gives row 0 a map size of 320x200, and every zoom request below must carry it.
    FMap.PrepareMap(0, {320, 200});
    struct TStep {
        int From;
        bool IsAdd;
        int Want;
        bool ZoomIn, ZoomOut;
    };
    // Traced steps: level 2 zooming out gives 1 and disables zoom out. Level 17 zooming in gives
    // 18 and disables zoom in. Level 14 zooming in gives 15 with both buttons enabled.
    for (const TStep& s : {TStep{2, false, 1, true, false}, TStep{17, true, 18, false, true},
                           TStep{14, true, 15, true, true}}) {
        FList.WriteCell(0, TPhotoList::colMapLevel, s.From);
        FServer.ClearRequests();
        EXPECT_EQ(S(FMap.LoadGoogleMapStaticPng(s.IsAdd)), "");
        EXPECT_EQ(FList.ReadCell(0, TPhotoList::colMapLevel).toInt(), s.Want);
        EXPECT_EQ(FView.ZoomIn, s.ZoomIn) << s.Want;
        EXPECT_EQ(FView.ZoomOut, s.ZoomOut) << s.Want;
        ASSERT_EQ(Requests().size(), 1u);
        EXPECT_TRUE(QString::fromStdString(Requests()[0]).endsWith(QStringLiteral("&size=320x200&zoom=%1").arg(s.Want)))
            << Requests()[0];
    }
    // Without a focused row nothing happens.
    FList.FocusRow(-1);
    FServer.ClearRequests();
    EXPECT_EQ(S(FMap.LoadGoogleMapStaticPng(true)), "");
    EXPECT_TRUE(Requests().empty());
}

// A 404 leaves the call's return empty and records the error separately. The level still advances
// from 15 to 16, and the old map file is kept unchanged.
TEST_F(PhotoMap, FailedDownloadKeepsTheOldMapButStoresTheLevel) {
    EXPECT_EQ(S(FMap.LoadGoogleMpaData(0)), "");
    const QByteArray old = wf::ReadAll(FMap.GetMapPath("0"));
    FServer.SetStatus(404);
    EXPECT_EQ(S(FMap.LoadGoogleMapStaticPng(true)), ""); // download errors are not the operation's
    EXPECT_EQ(S(FMap.LastDownloadError()), "HTTP error 404(ErrorCode:DownloadToStream2)");
    EXPECT_EQ(FList.ReadCell(0, TPhotoList::colMapLevel).toInt(), 16);
    EXPECT_EQ(wf::ReadAll(FMap.GetMapPath("0")), old);
}

// With Accept false the view refuses the reply. The full fetch still returns empty, but a later
// zoom returns the error as its own. Each wait shown is matched by a hide.
TEST_F(PhotoMap, ReplyThatIsNotAPictureIsTheOperationsError) {
    FServer.SetMapReply("<html>quota exceeded</html>");
    FView.Accept = false;
    EXPECT_EQ(S(FMap.LoadGoogleMpaData(0)), ""); // the map step's error is not used by the fetch
    FList.WriteCell(0, TPhotoList::colMapLevel, 14);
    EXPECT_EQ(S(FMap.LoadGoogleMapStaticPng(true)), "The map reply is not a picture.(ErrorCode:LoadGOOGLEMap)");
    EXPECT_EQ(FFeedback.Only("wait").size(), FFeedback.Only("hide").size());
}

// An empty service setting stops every entry point before any request, and no wait window is
// shown.
TEST_F(PhotoMap, EmptyServiceSendsNothing) {
    SetWeb("MapService", QString());
    EXPECT_EQ(S(FMap.LoadGoogleMpaData(0)), "No map service is set.(ErrorCode:LoadGOOGLEMap)");
    FMap.PrepareMap(0, {600, 400});
    EXPECT_EQ(S(FMap.LoadGoogleMapStaticPng(true)), "No map service is set.(ErrorCode:LoadGOOGLEMap)");
    QString error;
    EXPECT_EQ(S(FMap.GetAddressByLocation(wf::GpsLocation, &error)), "");
    EXPECT_EQ(S(error), "No map service is set.");
    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(FFeedback.Only("wait").empty());
}

// The built-in service's address answers in-process; a registered handler stands in for it here.
TEST_F(PhotoMap, BuiltinServiceIsAskedThroughTheLocalTable) {
    // The local handler table is shared by the whole process, so the previous builtin handler is
    // saved and put back afterwards.
    const TLocalWebHandler previous = LocalWebService::Find(LocalWebService::BuiltinBase);
    std::vector<QString> asked;
    LocalWebService::Register(LocalWebService::BuiltinBase, [&asked](const QString& AURL, TLocalWebReply& AReply) {
        asked.push_back(AURL);
        if (AURL.contains(QLatin1String("/staticmap?"))) {
            AReply.Body = QByteArray::fromStdString(TMapServer::Png());
            AReply.ContentType = QStringLiteral("image/png");
        } else {
            AReply.Body = QByteArray("{ \"formatted_address\" : \"Pittsburgh, Pennsylvania, United States\" }");
            AReply.ContentType = QStringLiteral("application/json; charset=utf-8");
        }
        return QString();
    });
    SetWeb("MapService", "builtin");
    EXPECT_EQ(S(FMap.LoadGoogleMpaData(0)), "");
    if (previous)
        LocalWebService::Register(LocalWebService::BuiltinBase, previous);
    else
        LocalWebService::Unregister(LocalWebService::BuiltinBase);
    const QString loc = QString::fromLatin1(wf::GpsLocation);
    // Builtin requests use the "builtin:" prefix with no key, and the first map request asks for
    // level 11.
    EXPECT_EQ(asked, (std::vector<QString>{
                         "builtin:/maps/api/geocode/json?latlng=" + loc + "&sensor=false",
                         "builtin:/maps/api/staticmap?sensor=false&markers=color:0xFF0000|" + loc + "&size=600x400&zoom=11"}));
    EXPECT_EQ(S(FList.ReadCell(0, TPhotoList::colAddress)), "Pittsburgh, Pennsylvania, United States");
    // The local test server hears nothing, because the handler answered in-process.
    EXPECT_TRUE(Requests().empty());
}

TEST_F(PhotoMap, KeyNeverAppearsInErrorTexts) {
    const QString prefix = QStringLiteral("echo-test:");
    // This handler refuses every request and echoes the URL it got into its error. That lets the
    // test see whether the key reaches error texts.
    LocalWebService::Register(prefix, [](const QString& AURL, TLocalWebReply&) { return "refused " + AURL; });
    SetWeb("MapService", prefix);
    SetWeb("MapKey", "SECRET-KEY");
    QString error;
    FMap.GetAddressByLocation(wf::GpsLocation, &error);
    FMap.PrepareMap(0, {600, 400});
    FMap.LoadGoogleMapStaticPng(true);
    const QString mapError = FMap.LastDownloadError();
    LocalWebService::Unregister(prefix);
    for (const QString& text : {error, mapError}) {
        EXPECT_TRUE(text.startsWith("refused echo-test:")) << S(text);
        EXPECT_FALSE(text.contains("SECRET")) << S(text);
        // The key's value is replaced by *** in both the address error and the map download error.
        EXPECT_TRUE(text.contains("&key=***")) << S(text);
    }
}

// PreparePanel makes the thumbnail at once but fetches nothing. Before any fetch the level reads
// 14 and no map file exists.
TEST_F(PhotoMap, PanelStateAndCachedFiles) {
    TPanelState state = FMap.PreparePanel(0);
    EXPECT_EQ(S(state.ThumbnailError), "");
    EXPECT_TRUE(QFileInfo::exists(state.ThumbnailPath));
    EXPECT_EQ(S(state.AddressText), S(FList.ReadCell(0, TPhotoList::colAddress)));
    EXPECT_EQ(state.Level, 14);
    EXPECT_TRUE(state.ZoomIn && state.ZoomOut);
    EXPECT_FALSE(QFileInfo::exists(state.MapPath));

    EXPECT_EQ(S(FMap.LoadGoogleMpaData(0)), "");
    // The second visit makes nothing anew: the photo is gone, yet thumbnail and map are there.
    ASSERT_TRUE(QFile::remove(FTemp.filePath("gps.jpg")));
    FServer.ClearRequests();
    state = FMap.PreparePanel(0);
    EXPECT_EQ(S(state.ThumbnailError), "");
    EXPECT_TRUE(QFileInfo::exists(state.ThumbnailPath));
    EXPECT_TRUE(QFileInfo::exists(state.MapPath));
    EXPECT_EQ(state.Level, 15);
    EXPECT_TRUE(Requests().empty());

    // The photo without a position has no address and its own thumbnail file.
    const TPanelState plain = FMap.PreparePanel(1);
    EXPECT_EQ(S(plain.AddressText), "");
    EXPECT_NE(plain.ThumbnailPath, state.ThumbnailPath);
}

// The same client code with no [Web] settings at all: the program's own service answers through the same download
// calls, in-process, without opening a single internet socket.
class BuiltinPhotoMap : public PhotoMap {
protected:
    // The test is skipped when map data is absent. Removing the whole Web group makes the service
    // fall back to "builtin:", and the socket count taken here is the baseline for TearDown.
    void SetUp() override {
        if (!wf::TBuiltinMapService::Installed())
            GTEST_SKIP() << "map data not built (scripts/fetch-geodata, then rebuild)";
        PhotoMap::SetUp();
        myProduct::OptionIni()->remove(QStringLiteral("Web"));
        ASSERT_FALSE(myProduct::OptionIni()->childGroups().contains(QStringLiteral("Web")));
        ASSERT_EQ(S(myProduct::MapService()), "builtin:");
        FSockets = netguard::InternetSockets();
        FGuarded = true;
    }
    void TearDown() override {
        // A skipped SetUp leaves FGuarded false, so nothing is checked.
        if (!FGuarded)
            return;
        EXPECT_EQ(netguard::InternetSockets(), FSockets) << "the built-in service opened an internet socket";
        EXPECT_TRUE(Requests().empty());
    }
    static QImage Png(const QString& APath) { return QImage::fromData(wf::ReadAll(APath), "PNG"); }

    wf::TBuiltinMapService FService;
    long FSockets = 0;
    bool FGuarded = false;
};

// The guard sees the download layer's sockets, so its silence below means something.
TEST(NetworkGuard, CountsTheDownloadLayersSockets) {
    const long before = netguard::InternetSockets();
    QByteArray body;
    EXPECT_NE(S(myTool::DownloadToStream(QStringLiteral("http://127.0.0.1:9/"), body, 2000)), "");
    EXPECT_GT(netguard::InternetSockets(), before);
}

TEST_F(BuiltinPhotoMap, AddressAndMapsThroughTheDownloadCalls) {
    QString error;
    EXPECT_EQ(S(FMap.GetAddressByLocation(wf::GpsLocation, &error)), wf::GpsBuiltinAddress);
    EXPECT_EQ(S(error), "");
    EXPECT_EQ(S(FMap.GetAddressByLocation("30.0,-40.0", &error)), ""); // mid-Atlantic: no place within reach
    EXPECT_EQ(S(error), "");

    // The view's size drives the requested map size: 420x260, with its centre at 210,130 expected
    // to be the red marker.
    FView.Size = {420, 260};
    EXPECT_EQ(S(FMap.LoadGoogleMpaData(0)), "");
    EXPECT_EQ(S(FMap.LastDownloadError()), "");
    EXPECT_EQ(S(FList.ReadCell(0, TPhotoList::colAddress)), wf::GpsBuiltinAddress);
    EXPECT_EQ(FList.ReadCell(0, TPhotoList::colMapLevel).toInt(), TPhotoMap::BuiltinFirstLevel);
    const QString path = FMap.GetMapPath("0");
    EXPECT_EQ(FView.Shown, std::vector<QString>{path});
    const QByteArray first = wf::ReadAll(path);
    QImage map = Png(path);
    ASSERT_FALSE(map.isNull());
    EXPECT_EQ(map.size(), QSize(420, 260));
    const QColor centre = map.pixelColor(210, 130);
    EXPECT_TRUE(centre.red() > 200 && centre.green() < 80 && centre.blue() < 80) << S(centre.name());

    // Zooming out fetches another scale of the same place, into the same file.
    EXPECT_EQ(S(FMap.LoadGoogleMapStaticPng(false)), "");
    EXPECT_EQ(FList.ReadCell(0, TPhotoList::colMapLevel).toInt(), TPhotoMap::BuiltinFirstLevel - 1);
    EXPECT_TRUE(FView.ZoomIn && FView.ZoomOut);
    map = Png(path);
    EXPECT_EQ(map.size(), QSize(420, 260));
    // The zoomed-out map overwrites the same file with different bytes, and the view is shown a
    // second time.
    EXPECT_NE(wf::ReadAll(path), first);
    EXPECT_EQ(FView.Shown.size(), 2u);
}

} // namespace
