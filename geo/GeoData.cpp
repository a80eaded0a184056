#include "geo/GeoData.h"

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace geo {

using namespace format;

namespace {

// Reads fixed-size records from a data file, refusing any count the file cannot hold.
class TRecordReader {
public:
    TRecordReader(const QString& AFolder, const char* AName)
        : FFile(AFolder.endsWith(u'/') ? AFolder + QLatin1String(AName) : AFolder + u'/' + QLatin1String(AName)) {}
    bool Open() {
        if (FFile.open(QIODevice::ReadOnly)) return true;
        FError = QStringLiteral("The map data is not installed (%1 is missing).").arg(FFile.fileName());
        return false;
    }
    QString Error() const { return FError; }

    template <typename T> bool Read(T& AValue) { return ReadBytes(&AValue, sizeof(T)); }
    template <typename T> bool ReadArray(std::vector<T>& AValues, std::uint64_t ACount) {
        const std::uint64_t bytes = ACount * sizeof(T);
        if (bytes > std::uint64_t(FFile.size() - FFile.pos())) return Fail();
        AValues.resize(std::size_t(ACount));
        return ReadBytes(AValues.data(), bytes);
    }
    bool AtEnd() const { return FFile.pos() == FFile.size(); }
    bool Fail() {
        if (FError.isEmpty()) FError = QStringLiteral("%1 is damaged or of another version").arg(FFile.fileName());
        return false;
    }

private:
    bool ReadBytes(void* ATarget, std::uint64_t ABytes) {
        if (ABytes == 0) return true;
        if (FFile.read(static_cast<char*>(ATarget), qint64(ABytes)) != qint64(ABytes)) return Fail();
        return true;
    }

    QFile FFile;
    QString FError;
};

// Start indices must rise from 0 to ATotal.
bool IsStartTable(const std::vector<std::uint32_t>& AStarts, std::uint64_t ATotal) {
    if (AStarts.empty() || AStarts.front() != 0 || AStarts.back() != ATotal) return false;
    return std::is_sorted(AStarts.begin(), AStarts.end());
}

bool ReadBand(TRecordReader& AReader, TOutlineBand& ABand) {
    TBandHeader h{};
    if (!AReader.Read(h)) return false;
    if (h.Tiles == 0 || h.Tiles > 4096 || h.MinZoom > h.MaxZoom) return AReader.Fail();
    const std::uint64_t tileCount = std::uint64_t(h.Tiles) * h.Tiles;
    ABand.MinZoom = h.MinZoom;
    ABand.MaxZoom = h.MaxZoom;
    ABand.Tiles = int(h.Tiles);
    if (!AReader.ReadArray(ABand.FillTileStart, tileCount + 1) ||
        !AReader.ReadArray(ABand.FillRingStart, std::uint64_t(h.FillRingCount) + 1) ||
        !AReader.ReadArray(ABand.FillPoints, h.FillPointCount) ||
        !AReader.ReadArray(ABand.LineTileStart, tileCount + 1) ||
        !AReader.ReadArray(ABand.LineStart, std::uint64_t(h.LineCount) + 1) ||
        !AReader.ReadArray(ABand.LinePoints, h.LinePointCount))
        return false;
    if (!IsStartTable(ABand.FillTileStart, h.FillRingCount) || !IsStartTable(ABand.FillRingStart, h.FillPointCount) ||
        !IsStartTable(ABand.LineTileStart, h.LineCount) || !IsStartTable(ABand.LineStart, h.LinePointCount))
        return AReader.Fail();
    return true;
}

QString CountryName(const TCountryRecord& ACountry) {
    const QString code = QString::fromLatin1(ACountry.Code, 2);
    const QLocale::Territory territory = QLocale::codeToTerritory(code);
    return territory == QLocale::AnyTerritory ? code : QLocale::territoryToString(territory);
}

} // namespace

QString TNearestPlace::Address() const {
    QStringList parts{Name};
    if (!Region.isEmpty()) parts << Region;
    if (!Country.isEmpty()) parts << Country;
    return parts.join(QStringLiteral(", "));
}

std::unique_ptr<TGeoData> TGeoData::Load(const QString& AFolder, QString& AError, bool AWithOutlines) {
    AError.clear();
    auto data = std::unique_ptr<TGeoData>(new TGeoData);
    TRecordReader places(AFolder, PlacesFile);
    if (!places.Open()) {
        AError = places.Error();
        return nullptr;
    }
    TPlacesHeader ph{};
    std::vector<TCountryRecord> countries;
    bool ok = places.Read(ph) && (std::memcmp(ph.Magic, PlacesMagic, sizeof ph.Magic) == 0 || places.Fail()) &&
              places.ReadArray(countries, ph.CountryCount) && places.ReadArray(data->FRegions, ph.RegionCount) &&
              places.ReadArray(data->FPlaces, ph.PlaceCount) && places.ReadArray(data->FCellStart, GridCells + 1) &&
              places.ReadArray(data->FLowZoom, ph.LowZoomCount) && places.ReadArray(data->FNames, ph.NamesBytes) &&
              (places.AtEnd() || places.Fail());
    if (ok) {
        // Every index and offset is checked once here, so lookups need no checks of their own.
        const auto nameOk = [&](std::uint32_t AOffset) { return AOffset < data->FNames.size(); };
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
        if (!ok) places.Fail();
    }
    if (!ok) {
        AError = places.Error();
        return nullptr;
    }
    for (const TCountryRecord& c : countries) data->FCountryNames << CountryName(c);

    if (AWithOutlines && !data->LoadOutlines(AFolder, AError)) return nullptr;
    return data;
}

bool TGeoData::LoadOutlines(const QString& AFolder, QString& AError) {
    AError.clear();
    FBands.clear();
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
    if (ok && !outlines.AtEnd()) ok = outlines.Fail();
    if (!ok) {
        AError = outlines.Error();
        FBands.clear();
        return false;
    }
    return true;
}

std::span<const TPlaceRecord> TGeoData::PlacesInCell(int ACell) const {
    if (ACell < 0 || ACell >= GridCells) return {};
    return std::span<const TPlaceRecord>(FPlaces).subspan(FCellStart[std::size_t(ACell)],
                                                          FCellStart[std::size_t(ACell) + 1] - FCellStart[std::size_t(ACell)]);
}

QString TGeoData::NameAt(std::uint32_t AOffset) const { return QString::fromUtf8(FNames.data() + AOffset); }

QString TGeoData::PlaceName(const TPlaceRecord& APlace) const { return NameAt(APlace.NameOffset); }

std::optional<TNearestPlace> TGeoData::NearestPlace(double ALat, double ALon, double AMaxKm) const {
    if (!std::isfinite(ALat) || !std::isfinite(ALon) || std::abs(ALat) > 90 || !(AMaxKm >= 0) || AMaxKm > 1000)
        return std::nullopt;
    ALon = std::remainder(ALon, 360.0); // -180..180, so both sides of the 180th meridian meet
    // A degree of latitude is at least 110.5 km; pad the box a little so nothing within reach is left out.
    const double dLat = AMaxKm / 110.5 + 0.01;
    const int row0 = std::max(0, int(std::floor(ALat - dLat)) + 90);
    const int row1 = std::min(GridRows - 1, int(std::floor(ALat + dLat)) + 90);
    const double farLat = std::min(90.0, std::abs(ALat) + dLat);
    const double cosFar = std::cos(farLat * std::numbers::pi / 180.0);
    const double dLon = cosFar > 1e-6 ? dLat / cosFar : 360.0;
    int col0 = 0, col1 = GridColumns - 1;
    if (dLon < 179.0) {
        col0 = int(std::floor(ALon - dLon)) + 180;
        col1 = int(std::floor(ALon + dLon)) + 180;
    }
    const TPlaceRecord* best = nullptr;
    double bestKm = AMaxKm;
    for (int row = row0; row <= row1; ++row)
        for (int col = col0; col <= col1; ++col) {
            const int wrapped = (col % GridColumns + GridColumns) % GridColumns;
            for (const TPlaceRecord& p : PlacesInCell(row * GridColumns + wrapped)) {
                const double km = DistanceKm(ALat, ALon, p.Lat * PlaceUnit, p.Lon * PlaceUnit);
                if (km < bestKm || (km == bestKm && !best)) {
                    best = &p;
                    bestKm = km;
                }
            }
        }
    if (!best) return std::nullopt;
    TNearestPlace result;
    result.Name = NameAt(best->NameOffset);
    if (best->Region != NoRegion) result.Region = NameAt(FRegions[best->Region].NameOffset);
    result.Country = FCountryNames.value(best->Country);
    result.Lat = best->Lat * PlaceUnit;
    result.Lon = best->Lon * PlaceUnit;
    result.DistanceKm = bestKm;
    return result;
}

const TOutlineBand* TGeoData::BandFor(int AZoom) const {
    for (const TOutlineBand& b : FBands)
        if (AZoom >= b.MinZoom && AZoom <= b.MaxZoom) return &b;
    return nullptr;
}

std::size_t TGeoData::MemoryBytes() const {
    std::size_t bytes = FPlaces.capacity() * sizeof(TPlaceRecord) + FCellStart.capacity() * 4 + FLowZoom.capacity() * 4 +
                        FRegions.capacity() * sizeof(TRegionRecord) + FNames.capacity();
    for (const TOutlineBand& b : FBands)
        bytes += (b.FillTileStart.capacity() + b.FillRingStart.capacity() + b.LineTileStart.capacity() +
                  b.LineStart.capacity()) * 4 +
                 (b.FillPoints.capacity() + b.LinePoints.capacity()) * sizeof(TPoint);
    return bytes;
}

} // namespace geo
