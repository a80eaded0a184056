/*
 * Tests the built-in map service from start to finish. It covers address look-ups and static map
 * images asked for through builtin: URLs, the nearest-place search over the packed data, refusal
 * of missing or damaged data files, and answers through the local web service table. The packed
 * data is loaded once by Data() and shared by every test, and tests that need it skip through
 * REQUIRE_DATA when the build has none. Requests go through Ask, and AddressOf and MapOf read the
 * replies as JSON text or as a PNG image. The tests that register the service unregister the
 * builtin base at the end.
 */
#include "geo/map/BuiltinMapService.h"
#include "geo/GeoData.h"
#include "geo/map/MapRender.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <ostream>

// Lets gtest print QString values in failed expectations as their text.
void PrintTo(const QString& AText, std::ostream* AOut) { *AOut << AText.toStdString(); }

namespace {

// An unset TESSALY_BIN_DIR gives an empty prefix, so the folder becomes "/geo", which then fails
// to load and the data tests skip.
QString DataFolder() { return qEnvironmentVariable("TESSALY_BIN_DIR") + QStringLiteral("/geo"); }

// The packed data, loaded once for the whole executable; null when this build has none.
const geo::TGeoData* Data() {
    // The static local is set up on the first call only. The load error text is dropped here, and
    // a null result is what REQUIRE_DATA tests.
    static const std::unique_ptr<geo::TGeoData> data = [] {
        QString error;
        return geo::TGeoData::Load(DataFolder(), error);
    }();
    return data.get();
}

// Expands to a bare if statement, so it must be used as a whole statement; GTEST_SKIP returns from
// the test body.
#define REQUIRE_DATA()                                                                                                 \
    if (!Data()) GTEST_SKIP() << "map data not built (scripts/fetch-geodata, then rebuild)"

// Returns the service's error text, which is empty on success, with the reply filled. The data
// pointer may be null, so callers that need data check REQUIRE_DATA first.
QString Ask(const QString& AURL, TLocalWebReply& AReply) {
    QString dataError;
    return geo::AnswerMapRequest(Data(), dataError, AURL, AReply);
}

// The address as the window's client reads it: the text between '"formatted_address" : "' and the next quote.
QString AddressOf(const QByteArray& AJson) {
    const QString text = QString::fromUtf8(AJson);
    const QString marker = QStringLiteral("\"formatted_address\" : \"");
    const qsizetype at = text.indexOf(marker);
    // No marker gives an empty string, which matches the "" wanted for positions with no address.
    if (at < 0) return {};
    const qsizetype start = at + marker.size();
    // If there is no closing quote, the length is negative and mid takes the rest of the text.
    return text.mid(start, text.indexOf(u'"', start) - start);
}

QImage MapOf(double ALat, double ALon, int AZoom, int AW, int AH) {
    TLocalWebReply reply;
    // Both coordinates go out with six decimals, and the red marker sits at the same point the map
    // is centred on, so the centre pixel should be the marker.
    const QString error = Ask(QStringLiteral("builtin:/maps/api/staticmap?sensor=false&markers=color:0xFF0000|%1,%2"
                                             "&size=%3x%4&zoom=%5")
                                  .arg(ALat, 0, 'f', 6).arg(ALon, 0, 'f', 6).arg(AW).arg(AH).arg(AZoom),
                              reply);
    // Uses EXPECT rather than ASSERT, so a failed request still returns; its empty body decodes to
    // a null image, which callers check.
    EXPECT_EQ(error, QString());
    EXPECT_EQ(reply.ContentType, QStringLiteral("image/png"));
    return QImage::fromData(reply.Body, "PNG");
}

// One reverse look-up case: a position and the exact address text expected for it.
struct TAddressCase {
    const char* Name;
    double Lat, Lon;
    const char* Want; // "" for no address
};

class Address : public ::testing::TestWithParam<TAddressCase> {};

TEST_P(Address, NearestPlaceRegionAndCountry) {
    REQUIRE_DATA();
    const TAddressCase& c = GetParam();
    TLocalWebReply reply;
    const QString error =
        Ask(QStringLiteral("builtin:/maps/api/geocode/json?latlng=%1,%2&sensor=false&key=ignored").arg(c.Lat).arg(c.Lon),
            reply);
    ASSERT_EQ(error, QString());
    EXPECT_EQ(reply.ContentType, QStringLiteral("application/json; charset=utf-8"));
    EXPECT_EQ(AddressOf(reply.Body), QString::fromUtf8(c.Want)) << reply.Body.constData();
    // The OK status must appear exactly when an address is expected, so positions with no place
    // nearby must not report OK with an empty address.
    EXPECT_EQ(reply.Body.contains("\"status\" : \"OK\""), c.Want[0] != '\0');
}

// Open sea, Null Island and both poles lie beyond every place's reach. The two ±179.9 cases lie on
// either side of the 180th meridian and must reach the same town, so the search wraps longitude.
// The apostrophe case checks that the quote passes through unchanged, since AddressOf stops only
// at a double quote.
INSTANTIATE_TEST_SUITE_P(
    Geocode, Address,
    ::testing::Values(TAddressCase{"Capital", -35.2835, 149.1281, "Canberra, Australian Capital Territory, Australia"},
                      TAddressCase{"CapitalDistrict", 48.8566, 2.3522, "Paris 04 Hôtel-de-Ville, Île-de-France, France"},
                      TAddressCase{"SmallTown", 47.584, 13.534, "Gosau, Upper Austria, Austria"},
                      TAddressCase{"ApostropheInRegion", 43.2692, 6.6389, "Saint-Tropez, Provence-Alpes-Côte d'Azur, France"},
                      TAddressCase{"OpenAtlantic", 40.0, -40.0, ""},
                      TAddressCase{"NullIsland", 0.0, 0.0, ""},
                      TAddressCase{"NorthPole", 90.0, 0.0, ""},
                      TAddressCase{"SouthPole", -90.0, 0.0, ""},
                      TAddressCase{"WestOf180", 63.0, 179.9, "Beringovskiy, Chukotka, Russia"},
                      TAddressCase{"EastOf180", 63.0, -179.9, "Beringovskiy, Chukotka, Russia"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(Address, FiftyKilometresIsTheReach) {
    REQUIRE_DATA();
    // No listed place lies north of Longyearbyen (78.22334 N, 15.64689 E); 0.44 degrees of latitude are about
    // 49 km, 0.46 about 51 km.
    const auto near = Data()->NearestPlace(78.22334 + 0.44, 15.64689);
    ASSERT_TRUE(near.has_value());
    EXPECT_EQ(near->Name, QStringLiteral("Longyearbyen"));
    EXPECT_NEAR(near->DistanceKm, 48.9, 0.3);
    EXPECT_FALSE(Data()->NearestPlace(78.22334 + 0.46, 15.64689).has_value());
}

// The grid look-up skips places it can rule out cheaply; measuring every place must find no nearer one. Positions
// in crowded places (where most places are skipped), near the poles and the 180th meridian, with several reaches.
TEST(Address, NoPlaceNearerThanTheOneFound) {
    REQUIRE_DATA();
    const struct {
        double Lat, Lon;
    } centres[] = {{48.8566, 2.3522}, {41.853, 12.4888}, {51.5, -0.12}, {35.68, 139.7}, {19.43, -99.13},
                   {64.1, -21.9},     {78.2, 15.6},      {-54.8, -68.3}, {65.7, 179.95}, {-17.8, -179.99},
                   {89.0, 45.0},      {-85.0, 0.0}};
    // Shifts in degrees of latitude and longitude, added to each centre to reach positions that do
    // not fall exactly on a listed spot.
    const double offsets[][2] = {{0, 0}, {0.21, -0.17}, {-0.33, 0.29}, {0.05, 0.45}};
    const double reaches[] = {1.0, 50.0, 180.0};
    for (const auto& c : centres)
        for (const auto& o : offsets) {
            // Longitude is left unwrapped on purpose. For example, 179.95 + 0.29 = 180.24 is
            // passed as-is to NearestPlace, which must cope with it.
            const double lat = std::clamp(c.Lat + o[0], -90.0, 90.0), lon = c.Lon + o[1];
            double nearest = HUGE_VAL;
            // Brute force over every place. Place coordinates are stored as integers scaled by
            // PlaceUnit, and std::remainder maps 180.24 to -179.76 before measuring.
            for (const geo::format::TPlaceRecord& p : Data()->Places())
                nearest = std::min(nearest, geo::format::DistanceKm(lat, std::remainder(lon, 360.0),
                                                                    p.Lat * geo::format::PlaceUnit,
                                                                    p.Lon * geo::format::PlaceUnit));
            for (const double reach : reaches) {
                const auto found = Data()->NearestPlace(lat, lon, reach);
                // A place must be found exactly when the true nearest distance is within the
                // reach, including the 1 km reach where most positions find nothing.
                ASSERT_EQ(found.has_value(), nearest <= reach) << lat << "," << lon << " within " << reach;
                if (found) {
                    // Distances are compared exactly, not within a tolerance, so the grid look-up
                    // must give the same double as measuring that place directly.
                    EXPECT_EQ(found->DistanceKm, nearest) << lat << "," << lon << " within " << reach;
                }
            }
        }
}

// Each URL breaks one rule: no or bad latlng (text, 91, 181, nan, three parts), a map without
// markers or zoom, a zoom of 0 or 19, a bad size, an unknown path, or no path. Zooms 1 and 18 and
// 2048x2048 are drawn elsewhere in this file, so these values lie just outside what is accepted.
TEST(MapRequest, MalformedRequestsGetAnErrorText) {
    REQUIRE_DATA();
    const char* urls[] = {
        "builtin:/maps/api/geocode/json",
        "builtin:/maps/api/geocode/json?latlng=abc,def&sensor=false",
        "builtin:/maps/api/geocode/json?latlng=91,0&sensor=false",
        "builtin:/maps/api/geocode/json?latlng=10,181",
        "builtin:/maps/api/geocode/json?latlng=nan,0",
        "builtin:/maps/api/geocode/json?latlng=1,2,3",
        "builtin:/maps/api/staticmap?sensor=false&size=600x400&zoom=15",
        "builtin:/maps/api/staticmap?markers=color:0xFF0000|48.8,2.3&size=600x400",
        "builtin:/maps/api/staticmap?markers=color:0xFF0000|48.8,2.3&size=600x400&zoom=0",
        "builtin:/maps/api/staticmap?markers=color:0xFF0000|48.8,2.3&size=600x400&zoom=19",
        "builtin:/maps/api/staticmap?markers=color:0xFF0000|48.8,2.3&size=600&zoom=5",
        "builtin:/maps/api/staticmap?markers=color:0xFF0000|48.8,2.3&size=0x400&zoom=5",
        "builtin:/maps/api/staticmap?markers=color:0xFF0000|48.8,2.3&size=100000x100000&zoom=5",
        "builtin:/maps/api/staticmap?markers=color:0xFF0000|48.8,2.3&size=-5x-5&zoom=5",
        "builtin:/maps/api/staticmap?markers=color:0xFF0000|48.8,2.3&size=3000x10&zoom=5",
        "builtin:/maps/api/other?x=1",
        "builtin:",
        "builtin:??&&==",
    };
    for (const char* url : urls) {
        TLocalWebReply reply;
        EXPECT_NE(Ask(QString::fromUtf8(url), reply), QString()) << url;
        // A refused request must also leave the body empty, so a caller never shows half an
        // answer.
        EXPECT_TRUE(reply.Body.isEmpty()) << url;
    }
}

// Runs without REQUIRE_DATA, since it needs no built data. The load error is then handed to
// AnswerMapRequest with null data, which must pass that text on.
TEST(MapRequest, MissingDataIsReportedNotDrawn) {
    QTemporaryDir empty;
    QString error;
    EXPECT_EQ(geo::TGeoData::Load(empty.path(), error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("not installed"))) << error.toStdString();
    TLocalWebReply reply;
    const QString answer =
        geo::AnswerMapRequest(nullptr, error, QStringLiteral("builtin:/maps/api/geocode/json?latlng=1,2"), reply);
    EXPECT_TRUE(answer.contains(QStringLiteral("not installed")));
    EXPECT_TRUE(reply.Body.isEmpty());
}

// Each case writes a damaged copy of the real files into a fresh folder, and loading it must fail
// with a message rather than read past the data.
TEST(MapRequest, DamagedDataFilesAreRefused) {
    REQUIRE_DATA();
    QFile places(DataFolder() + "/places.bin"), outlines(DataFolder() + "/outlines.bin");
    ASSERT_TRUE(places.open(QIODevice::ReadOnly) && outlines.open(QIODevice::ReadOnly));
    const QByteArray p = places.readAll(), o = outlines.readAll();
    struct TDamage {
        const char* Name;
        QByteArray Places, Outlines;
    };
    using namespace geo::format;
    geo::format::TPlacesHeader header{};
    // The header is read from the real file only to work out where the place records begin.
    std::memcpy(&header, p.constData(), sizeof header);
    QByteArray badCount = p;
    // Byte 3 of the count is set to 0x7F, so the count claims far more records than the file
    // holds.
    badCount[offsetof(TPlacesHeader, PlaceCount) + 3] = char(0x7F); // far beyond the file
    QByteArray badName = p;
    // Place records follow the country and region records, which follow the header, so the first
    // place starts after all of them.
    const qsizetype firstPlace = qsizetype(sizeof(TPlacesHeader) + header.CountryCount * sizeof(TCountryRecord) +
                                           header.RegionCount * sizeof(TRegionRecord));
    badName[firstPlace + offsetof(TPlaceRecord, NameOffset) + 3] = char(0x7F); // beyond the names
    QByteArray badTiles = o;
    // Damages the tile count of the first band header, which comes right after the outlines
    // header.
    badTiles[sizeof(TOutlinesHeader) + offsetof(TBandHeader, Tiles) + 2] = char(0x7F);
    // WrongMagic replaces only the first 8 bytes, and TruncatedOutlines cuts just 3 bytes, so the
    // loader must check the exact length.
    const TDamage cases[] = {{"TruncatedPlaces", p.left(p.size() / 2), o},
                             {"TruncatedOutlines", p, o.left(o.size() - 3)},
                             {"WrongMagic", QByteArray("XXXXXXXX") + p.mid(8), o},
                             {"PlaceCount", badCount, o},
                             {"NameOffset", badName, o},
                             {"TileCount", p, badTiles},
                             {"Empty", QByteArray(), QByteArray()}};
    for (const TDamage& d : cases) {
        QTemporaryDir dir;
        QFile fp(dir.filePath("places.bin")), fo(dir.filePath("outlines.bin"));
        ASSERT_TRUE(fp.open(QIODevice::WriteOnly) && fo.open(QIODevice::WriteOnly));
        fp.write(d.Places);
        fo.write(d.Outlines);
        // Closing flushes the writes before Load opens the files.
        fp.close();
        fo.close();
        QString error;
        EXPECT_EQ(geo::TGeoData::Load(dir.path(), error), nullptr) << d.Name;
        EXPECT_FALSE(error.isEmpty()) << d.Name;
    }
}

// Odd and tiny sizes check the centre. For 333x177, the marker pixel is (166, 88); for 1x1, it is
// (0, 0).
TEST(Map, ExactSizeAndRedMarkerAtTheCentre) {
    REQUIRE_DATA();
    const struct {
        int Zoom, W, H;
    } cases[] = {{1, 600, 400}, {10, 600, 400}, {18, 600, 400}, {10, 1, 1}, {15, 333, 177}, {5, 2048, 2048}};
    for (const auto& c : cases) {
        const QImage map = MapOf(48.8566, 2.3522, c.Zoom, c.W, c.H);
        ASSERT_FALSE(map.isNull()) << c.Zoom;
        EXPECT_EQ(map.size(), QSize(c.W, c.H)) << c.Zoom;
        EXPECT_EQ(map.pixel(c.W / 2, c.H / 2), geo::MarkerColor) << c.Zoom << " " << c.W << "x" << c.H;
    }
}

// The colour most pixels on a circle of radius 24 around the centre have: clear of the marker, and a label
// covers only part of it.
QRgb SurroundingColour(const QImage& AMap) {
    // Takes 36 samples, one every 10 degrees. On a tie, max_element keeps the first, which is the
    // smallest QRgb in map order.
    std::map<QRgb, int> count;
    for (int a = 0; a < 360; a += 10) {
        const double r = a * 3.14159265 / 180;
        ++count[AMap.pixel(AMap.width() / 2 + int(24 * std::cos(r)), AMap.height() / 2 + int(24 * std::sin(r)))];
    }
    return std::max_element(count.begin(), count.end(), [](auto& A, auto& B) { return A.second < B.second; })->first;
}

// The 24-pixel ring must take the land or sea colour. The zoom-12 case lies where tiles meet, so
// land must be drawn across tile edges.
TEST(Map, LandAndSeaInTheirColours) {
    REQUIRE_DATA();
    const struct {
        const char* Name;
        double Lat, Lon;
        int Zoom;
        QRgb Want;
    } cases[] = {{"CentralAustralia", -25.0, 134.0, 3, geo::LandColor}, {"SouthPacific", -30.0, -120.0, 3, geo::SeaColor},
                 {"Sahara", 23.0, 12.0, 1, geo::LandColor},            {"IndianOcean", -20.0, 80.0, 2, geo::SeaColor},
                 {"Siberia", 62.0, 100.0, 6, geo::LandColor},          {"NorthSea", 56.0, 3.0, 7, geo::SeaColor},
                 {"AcrossTileEdges", 45.0, 45.0, 12, geo::LandColor}};
    for (const auto& c : cases) {
        const QImage map = MapOf(c.Lat, c.Lon, c.Zoom, 300, 200);
        EXPECT_EQ(SurroundingColour(map), c.Want) << c.Name;
    }
}

TEST(Map, RegisteredServiceAnswersThroughTheTable) {
    REQUIRE_DATA();
    // Installs the service in the LocalWebService table, from which Find picks a handler by URL.
    geo::RegisterBuiltinMapService(DataFolder());
    const TLocalWebHandler handler =
        LocalWebService::Find(QStringLiteral("builtin:/maps/api/geocode/json?latlng=64.1355,-21.8954&sensor=false"));
    ASSERT_TRUE(handler);
    TLocalWebReply reply;
    EXPECT_EQ(handler(QStringLiteral("builtin:/maps/api/geocode/json?latlng=64.1355,-21.8954&sensor=false"), reply),
              QString());
    EXPECT_TRUE(AddressOf(reply.Body).startsWith(QStringLiteral("Reykjav"))) << reply.Body.constData();
    // Removes the handler again so later tests start with an empty builtin entry.
    LocalWebService::Unregister(LocalWebService::BuiltinBase);
}

// Addresses need only the places: they are answered before, and without, the outlines; a map needs both.
TEST(Map, AddressesWithoutOutlinesMapsRefused) {
    REQUIRE_DATA();
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(DataFolder() + "/places.bin", dir.filePath("places.bin")));
    // The folder holds only places.bin at this point.
    geo::RegisterBuiltinMapService(dir.path());
    const QString geocode = QStringLiteral("builtin:/maps/api/geocode/json?latlng=64.1355,-21.8954&sensor=false");
    const QString map = QStringLiteral(
        "builtin:/maps/api/staticmap?sensor=false&markers=color:0xFF0000|64.1355,-21.8954&size=60x40&zoom=10");
    TLocalWebReply reply;
    EXPECT_EQ(LocalWebService::Find(geocode)(geocode, reply), QString());
    EXPECT_TRUE(AddressOf(reply.Body).startsWith(QStringLiteral("Reykjav"))) << reply.Body.constData();
    const QString error = LocalWebService::Find(map)(map, reply);
    EXPECT_TRUE(error.contains(QStringLiteral("outlines.bin is missing"))) << error.toStdString();
    EXPECT_TRUE(reply.Body.isEmpty());
    // A refused map must not stop later address requests from being answered.
    EXPECT_EQ(LocalWebService::Find(geocode)(geocode, reply), QString()); // addresses still served

    // Once the outlines are there, a fresh service draws.
    ASSERT_TRUE(QFile::copy(DataFolder() + "/outlines.bin", dir.filePath("outlines.bin")));
    // Registers again for the same folder, now that outlines.bin is present.
    geo::RegisterBuiltinMapService(dir.path());
    EXPECT_EQ(LocalWebService::Find(map)(map, reply), QString());
    // fromData with no format guesses it from the bytes; the image must have the exact requested
    // size.
    EXPECT_EQ(QImage::fromData(reply.Body).size(), QSize(60, 40));
    LocalWebService::Unregister(LocalWebService::BuiltinBase);
}

} // namespace

namespace {

// Dark pixels (names, dots, borders) outside the marker and above the scale bar and credit strip at the bottom.
int InkBeyondMarker(const QImage& AMap, QRect AArea = {}) {
    // The default area leaves out the bottom 30 rows, which hold the scale bar and the credit
    // strip.
    if (AArea.isNull()) AArea = QRect(0, 0, AMap.width(), AMap.height() - 30);
    const QPoint centre(AMap.width() / 2, AMap.height() / 2);
    int ink = 0;
    for (int y = AArea.top(); y <= AArea.bottom(); ++y)
        for (int x = AArea.left(); x <= AArea.right(); ++x) {
            const QPoint d = QPoint(x, y) - centre;
            // Skips an 11-pixel radius around the centre, where the marker is drawn.
            if (d.x() * d.x() + d.y() * d.y() <= 11 * 11) continue;
            const QColor c = AMap.pixelColor(x, y);
            // A pixel counts as ink only when all three channels are below 110.
            if (c.red() < 110 && c.green() < 110 && c.blue() < 110) ++ink;
        }
    return ink;
}

} // namespace

// The window's first map of the built-in service (zoom 11) names what lies around an inhabited place, and the
// place the photo lies in is named beside the marker at the zooms where cities are shown.
TEST(Map, DefaultZoomShowsPlaceNamesAroundInhabitedPlaces) {
    // Each map must carry more than 60 ink pixels away from the marker. Where NamedAtMarker holds,
    // a 140x16 box must also hold ink; it starts 12 pixels right of the centre (300, 200) and
    // spans rows 192 to 207.
    REQUIRE_DATA();
    const struct {
        const char* Name;
        double Lat, Lon;
        int Zoom;
        bool NamedAtMarker; // the place lies within a few pixels of the photo: its name goes beside the marker
    } places[] = {{"Rome", 41.9028, 12.4964, 11, false},        {"Nairobi", -1.2921, 36.8219, 11, true},
                  {"Reykjavik", 64.1466, -21.9426, 11, false},  {"BuenosAires", -34.6037, -58.3816, 11, true},
                  {"Kyoto", 35.0116, 135.7681, 11, false},       {"Tromso", 69.6492, 18.9553, 11, true},
                  {"RomeFarOut", 41.9028, 12.4964, 7, true},    {"RomeCloser", 41.9028, 12.4964, 10, true}};
    for (const auto& p : places) {
        const QImage map = MapOf(p.Lat, p.Lon, p.Zoom, 600, 400);
        ASSERT_FALSE(map.isNull()) << p.Name;
        EXPECT_GT(InkBeyondMarker(map), 60) << p.Name;
        if (p.NamedAtMarker) {
            EXPECT_GT(InkBeyondMarker(map, QRect(300 + 12, 200 - 8, 140, 16)), 10) << p.Name;
        }
    }
}
