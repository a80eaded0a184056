/*
 * Loads the map service's places file, and optionally its outlines file, by mapping them read-only
 * and viewing their record arrays in place, then answers nearest-place queries over a one-degree
 * grid. TRecordReader walks a file from front to back, hands out aligned spans and keeps the first
 * error text. Load and LoadOutlines check every count, start table and offset once, so
 * PlacesInCell, NameAt and NearestPlace index without checks of their own. After a successful
 * read, the QFile is moved into TGeoData, which keeps each mapping alive as long as the spans that
 * point into it. LoadOutlines may run after a Load without outlines to add the bands later.
 */
#include "geo/GeoData.h"

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

namespace geo {

using namespace format;

namespace {

// Reads fixed-size records from a data file mapped read-only, refusing any count the file cannot hold. The views
// it hands out point into the mapping, which lives as long as the file TakeFile() hands over.
class TRecordReader {
public:
    // Joins the folder and the file name with exactly one slash, whether or not AFolder ends in
    // '/'.
    TRecordReader(const QString& AFolder, const char* AName)
        : FFile(std::make_unique<QFile>(AFolder.endsWith(u'/') ? AFolder + QLatin1String(AName)
                                                                : AFolder + u'/' + QLatin1String(AName))) {}
    bool Open() {
        if (!FFile->open(QIODevice::ReadOnly)) {
            FError = QStringLiteral("The map data is not installed (%1 is missing).").arg(FFile->fileName());
            return false;
        }
        // An unknown size of -1 counts as 0. An empty file is not mapped: it opens, then fails at
        // the first Read because no bytes remain.
        FSize = std::max<qint64>(FFile->size(), 0);
        if (FSize > 0) FData = FFile->map(0, FSize);
        // A nonempty file whose mapping fails returns false with the damaged-file text.
        return FSize == 0 || FData || Fail();
    }
    QString Error() const { return FError; }

    template <typename T> bool Read(T& AValue) {
        // The bounds are checked before the copy. memcpy needs no alignment, unlike the in-place
        // views of View.
        if (std::uint64_t(FSize - FPos) < sizeof(T)) return Fail();
        std::memcpy(&AValue, FData + FPos, sizeof(T));
        FPos += qint64(sizeof(T));
        return true;
    }
    // The mapping is page-aligned and every record size a multiple of its alignment, so a well-formed file
    // puts every array where its records may be read in place.
    template <typename T> bool View(std::span<const T>& AValues, std::uint64_t ACount) {
        static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 4);
        const std::uint64_t bytes = ACount * sizeof(T); // counts are at most 2^33: no overflow
        // Refuses an array that would run past the end or start off its alignment. With FPos at 6,
        // a span of uint32_t fails because 6 % 4 is 2.
        if (bytes > std::uint64_t(FSize - FPos) || FPos % qint64(alignof(T)) != 0) return Fail();
        // A zero count gives an empty span without using FData, which is null for an empty file.
        AValues = ACount == 0 ? std::span<const T>()
                              : std::span<const T>(reinterpret_cast<const T*>(FData + FPos), std::size_t(ACount));
        FPos += qint64(bytes);
        return true;
    }
    bool AtEnd() const { return FPos == FSize; }
    // Keeps only the first error text, so the "not installed" text or the first damage found is
    // never overwritten. It returns false so that it can end a chain of && checks.
    bool Fail() {
        if (FError.isEmpty()) FError = QStringLiteral("%1 is damaged or of another version").arg(FFile->fileName());
        return false;
    }
    // Afterwards the reader holds no file; the views it handed out stay usable while the returned
    // QFile keeps its mapping.
    std::unique_ptr<QFile> TakeFile() { return std::move(FFile); }

private:
    std::unique_ptr<QFile> FFile;
    const uchar* FData = nullptr;
    qint64 FSize = 0, FPos = 0;
    QString FError;
};

// Start indices must rise from 0 to ATotal.
bool IsStartTable(std::span<const std::uint32_t> AStarts, std::uint64_t ATotal) {
    // The table must be non-decreasing, so empty ranges are allowed. For example, {0,0,3,5} with
    // total 5 passes: range 0 is empty, range 1 holds items 0..2 and range 2 holds items 3..4.
    if (AStarts.empty() || AStarts.front() != 0 || AStarts.back() != ATotal) return false;
    return std::is_sorted(AStarts.begin(), AStarts.end());
}

bool ReadBand(TRecordReader& AReader, TOutlineBand& ABand) {
    TBandHeader h{};
    if (!AReader.Read(h)) return false;
    // Tiles is capped at 4096, so a tile table has at most 2^24 + 1 entries. Zero tiles or an
    // inverted zoom range count as damage.
    if (h.Tiles == 0 || h.Tiles > 4096 || h.MinZoom > h.MaxZoom) return AReader.Fail();
    const std::uint64_t tileCount = std::uint64_t(h.Tiles) * h.Tiles;
    ABand.MinZoom = h.MinZoom;
    ABand.MaxZoom = h.MaxZoom;
    ABand.Tiles = int(h.Tiles);
    // The six arrays must appear in the file in this order. Each start table has one entry more
    // than the items it divides, and its last entry gives the end.
    if (!AReader.View(ABand.FillTileStart, tileCount + 1) ||
        !AReader.View(ABand.FillRingStart, std::uint64_t(h.FillRingCount) + 1) ||
        !AReader.View(ABand.FillPoints, h.FillPointCount) ||
        !AReader.View(ABand.LineTileStart, tileCount + 1) ||
        !AReader.View(ABand.LineStart, std::uint64_t(h.LineCount) + 1) ||
        !AReader.View(ABand.LinePoints, h.LinePointCount))
        return false;
    // Each start table must end at the count of the level below it. Tile starts end at the ring or
    // line count, and ring or line starts end at the point count, so every index taken from them
    // stays inside its array.
    if (!IsStartTable(ABand.FillTileStart, h.FillRingCount) || !IsStartTable(ABand.FillRingStart, h.FillPointCount) ||
        !IsStartTable(ABand.LineTileStart, h.LineCount) || !IsStartTable(ABand.LineStart, h.LinePointCount))
        return AReader.Fail();
    return true;
}

QString CountryName(const TCountryRecord& ACountry) {
    const QString code = QString::fromLatin1(ACountry.Code, 2);
    const QLocale::Territory territory = QLocale::codeToTerritory(code);
    // A code that QLocale cannot map is shown as its two letters.
    return territory == QLocale::AnyTerritory ? code : QLocale::territoryToString(territory);
}

} // namespace

// For example, name "A" with no region and country "C" gives "A, C".
QString TNearestPlace::Address() const {
    QStringList parts{Name};
    if (!Region.isEmpty()) parts << Region;
    if (!Country.isEmpty()) parts << Country;
    return parts.join(QStringLiteral(", "));
}

TGeoData::TGeoData() = default;
TGeoData::~TGeoData() = default;

std::unique_ptr<TGeoData> TGeoData::Load(const QString& AFolder, QString& AError, bool AWithOutlines) {
    AError.clear();
    auto data = std::unique_ptr<TGeoData>(new TGeoData);
    TRecordReader places(AFolder, PlacesFile);
    if (!places.Open()) {
        AError = places.Error();
        return nullptr;
    }
    TPlacesHeader ph{};
    std::span<const TCountryRecord> countries;
    // The && chain stops at the first failure, and each "|| Fail()" turns a failed test into false
    // with the damaged-file text. The arrays must follow in layout order and must fill the file
    // exactly.
    bool ok = places.Read(ph) && (std::memcmp(ph.Magic, PlacesMagic, sizeof ph.Magic) == 0 || places.Fail()) &&
              places.View(countries, ph.CountryCount) && places.View(data->FRegions, ph.RegionCount) &&
              places.View(data->FPlaces, ph.PlaceCount) && places.View(data->FCellStart, GridCells + 1) &&
              places.View(data->FLowZoom, ph.LowZoomCount) && places.View(data->FNames, ph.NamesBytes) &&
              (places.AtEnd() || places.Fail());
    if (ok) {
        // Every index and offset is checked once here, so lookups need no checks of their own.
        const auto nameOk = [&](std::uint32_t AOffset) { return AOffset < data->FNames.size(); };
        // The names block must end in NUL, so that reading a name from any checked offset stops
        // inside the block. Coordinates must lie within ±90 and ±180 degrees, counted in
        // millionths.
        ok = IsStartTable(data->FCellStart, ph.PlaceCount) && !data->FNames.empty() && data->FNames.back() == '\0' &&
             std::all_of(data->FRegions.begin(), data->FRegions.end(),
                         [&](const TRegionRecord& R) { return nameOk(R.NameOffset) && R.Country < countries.size(); }) &&
             std::all_of(data->FPlaces.begin(), data->FPlaces.end(),
                         [&](const TPlaceRecord& P) {
                             return nameOk(P.NameOffset) && P.Country < countries.size() &&
                                    (P.Region == NoRegion || P.Region < data->FRegions.size()) &&
                                    std::abs(P.Lat) <= 90'000'000 && std::abs(P.Lon) <= 180'000'000;
                         }) &&
             std::all_of(data->FLowZoom.begin(), data->FLowZoom.end(),
                         [&](std::uint32_t I) { return I < data->FPlaces.size(); });
        // This call only sets the damaged-file text that AError receives.
        if (!ok) places.Fail();
    }
    if (!ok) {
        AError = places.Error();
        return nullptr;
    }
    // One name is built per country record, so the Country indices checked above can index
    // FCountryNames directly.
    for (const TCountryRecord& c : countries) data->FCountryNames << CountryName(c);
    data->FPlacesFile = places.TakeFile();

    // If the outlines fail, the whole load fails and the places mapping is dropped along with the
    // object.
    if (AWithOutlines && !data->LoadOutlines(AFolder, AError)) return nullptr;
    return data;
}

bool TGeoData::LoadOutlines(const QString& AFolder, QString& AError) {
    // The old bands are cleared before their mapping is reset, so no span outlives its file. A
    // failed call leaves no outlines at all.
    AError.clear();
    FBands.clear();
    FOutlinesFile.reset();
    TRecordReader outlines(AFolder, OutlinesFile);
    if (!outlines.Open()) {
        AError = outlines.Error();
        return false;
    }
    TOutlinesHeader oh{};
    bool ok = outlines.Read(oh) && (std::memcmp(oh.Magic, OutlinesMagic, sizeof oh.Magic) == 0 || outlines.Fail()) &&
              (oh.BandCount <= 32 || outlines.Fail());
    for (std::uint32_t i = 0; ok && i < oh.BandCount; ++i) {
        FBands.emplace_back();
        ok = ReadBand(outlines, FBands.back());
    }
    // Bytes left after the last band count as damage.
    if (ok && !outlines.AtEnd()) ok = outlines.Fail();
    if (!ok) {
        AError = outlines.Error();
        FBands.clear();
        return false;
    }
    FOutlinesFile = outlines.TakeFile();
    return true;
}

std::span<const TPlaceRecord> TGeoData::PlacesInCell(int ACell) const {
    // A cell outside the grid gives an empty span. FCellStart was checked at load, so the subspan
    // stays inside FPlaces.
    if (ACell < 0 || ACell >= GridCells) return {};
    return FPlaces.subspan(FCellStart[std::size_t(ACell)],
                           FCellStart[std::size_t(ACell) + 1] - FCellStart[std::size_t(ACell)]);
}

// AOffset must be an offset checked at load; the name ends at the next NUL.
QString TGeoData::NameAt(std::uint32_t AOffset) const { return QString::fromUtf8(FNames.data() + AOffset); }

QString TGeoData::PlaceName(const TPlaceRecord& APlace) const { return NameAt(APlace.NameOffset); }

std::optional<TNearestPlace> TGeoData::NearestPlace(double ALat, double ALon, double AMaxKm) const {
    // Rejects non-finite positions, |lat| above 90, and a reach outside 0..1000 km. The test
    // !(AMaxKm >= 0) also rejects NaN. Any finite longitude is accepted.
    if (!std::isfinite(ALat) || !std::isfinite(ALon) || std::abs(ALat) > 90 || !(AMaxKm >= 0) || AMaxKm > 1000)
        return std::nullopt;
    // For example, 190 becomes -170.
    ALon = std::remainder(ALon, 360.0); // -180..180, so both sides of the 180th meridian meet
    // A degree of latitude is at least 110.5 km; pad the box a little so nothing within reach is left out.
    const double dLat = AMaxKm / 110.5 + 0.01;
    // Rows are clamped at the poles. For example, ALat 48.2 with AMaxKm 50 gives dLat 0.4625 and
    // rows 137 to 138.
    const int row0 = std::max(0, int(std::floor(ALat - dLat)) + 90);
    const int row1 = std::min(GridRows - 1, int(std::floor(ALat + dLat)) + 90);
    const double farLat = std::min(90.0, std::abs(ALat) + dLat);
    const double cosFar = std::cos(farLat * std::numbers::pi / 180.0);
    // The longitude reach widens as the meridians converge. In the same example, farLat 48.6625
    // gives cosFar ≈ 0.661 and dLon ≈ 0.70. Near a pole, cosFar falls below 1e-6 and every column
    // is searched.
    const double dLon = cosFar > 1e-6 ? dLat / cosFar : 360.0;
    int col0 = 0, col1 = GridColumns - 1;
    // A reach of 179 degrees or more searches every column once. Otherwise the columns may fall
    // below 0 or above 359 and are wrapped inside the loop.
    if (dLon < 179.0) {
        col0 = int(std::floor(ALon - dLon)) + 180;
        col1 = int(std::floor(ALon + dLon)) + 180;
    }
    const TPlaceRecord* best = nullptr;
    // Starting with bestKm at AMaxKm makes the reach itself the first bound, so no place farther
    // than AMaxKm is taken.
    double bestKm = AMaxKm;
    // Two lower bounds of the distance skip most places of a dense box without trigonometry: the latitude
    // difference alone (the distance is at least the earth's radius times it), and the longitude difference at
    // the box's farthest latitude (a place that passed the first test lies no farther from the equator than
    // farLat). Both reaches are loosened a little against rounding: a place is skipped only when it cannot lie
    // within bestKm, so the nearest place and its distance are exactly those of measuring every place.
    constexpr double radius = 6371.0088, kmPerDegree = radius * std::numbers::pi / 180.0;
    const double cosProduct = std::cos(ALat * std::numbers::pi / 180.0) * cosFar;
    double latReach = 0, lonReach = 0; // degrees
    const auto setReach = [&] {
        // For example, bestKm 50 gives a latReach of about 0.4497 degrees.
        latReach = bestKm / kmPerDegree * (1 + 1e-9) + 1e-9;
        // By the haversine formula, the distance is at least what the longitude gap alone gives,
        // weighted by cosProduct. A gap above 2·asin(s) therefore cannot lie within bestKm. When s
        // reaches 1, or cosProduct is near zero at a pole, no gap is excluded.
        const double s = cosProduct > 1e-12 ? std::sin(bestKm / (2 * radius)) / std::sqrt(cosProduct) : 2.0;
        lonReach = s < 1.0 ? 2 * std::asin(s) * 180.0 / std::numbers::pi * (1 + 1e-9) + 1e-9 : 360.0;
    };
    setReach();
    for (int row = row0; row <= row1; ++row)
        for (int col = col0; col <= col1; ++col) {
            // Column -1 becomes 359 and column 360 becomes 0, so the box crosses the 180th
            // meridian.
            const int wrapped = (col % GridColumns + GridColumns) % GridColumns;
            for (const TPlaceRecord& p : PlacesInCell(row * GridColumns + wrapped)) {
                const double lat = p.Lat * PlaceUnit, lon = p.Lon * PlaceUnit;
                if (std::abs(lat - ALat) > latReach) continue;
                const double lonGap = std::abs(lon - ALon);
                // The gap is taken the short way round, so 179.9 and -179.9 are 0.2 degrees apart.
                if (std::min(lonGap, 360.0 - lonGap) > lonReach) continue;
                const double km = DistanceKm(ALat, ALon, lat, lon);
                // The tie case only matters for a first hit lying exactly at AMaxKm. Later ties
                // keep the place found earlier in scan order.
                if (km < bestKm || (km == bestKm && !best)) {
                    best = &p;
                    bestKm = km;
                    // Each closer place shrinks both reaches, so more of the remaining places are
                    // skipped.
                    setReach();
                }
            }
        }
    if (!best) return std::nullopt;
    TNearestPlace result;
    result.Name = NameAt(best->NameOffset);
    if (best->Region != NoRegion) result.Region = NameAt(FRegions[best->Region].NameOffset);
    // value() gives an empty text for an index out of range; the load has already checked every
    // index.
    result.Country = FCountryNames.value(best->Country);
    result.Lat = best->Lat * PlaceUnit;
    result.Lon = best->Lon * PlaceUnit;
    result.DistanceKm = bestKm;
    return result;
}

const TOutlineBand* TGeoData::BandFor(int AZoom) const {
    // When bands overlap, the first band whose range holds AZoom wins.
    for (const TOutlineBand& b : FBands)
        if (AZoom >= b.MinZoom && AZoom <= b.MaxZoom) return &b;
    return nullptr;
}

std::size_t TGeoData::MemoryBytes() const {
    // The mapped files count at their full size. The spans into them are not counted again.
    std::size_t bytes = FBands.capacity() * sizeof(TOutlineBand);
    for (const QFile* f : {FPlacesFile.get(), FOutlinesFile.get()})
        if (f) bytes += std::size_t(f->size());
    for (const QString& name : FCountryNames) bytes += sizeof(QString) + std::size_t(name.size()) * sizeof(QChar);
    return bytes;
}

} // namespace geo
