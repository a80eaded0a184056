#pragma once

#include "geo/GeoDataFormat.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace geo {

// The place nearest to a position, with the texts of its address.
struct TNearestPlace {
    QString Name;
    QString Region;  // empty when GeoNames gives the place no first-level region
    QString Country; // English name
    double Lat = 0, Lon = 0;
    double DistanceKm = 0;
    // "PLACE, REGION, COUNTRY", the region left out when there is none.
    QString Address() const;
};

// One zoom band of the outlines: land rings and border lines, each cut into square tiles.
struct TOutlineBand {
    int MinZoom = 0, MaxZoom = 0, Tiles = 0;
    std::vector<std::uint32_t> FillTileStart, FillRingStart, LineTileStart, LineStart;
    std::vector<format::TPoint> FillPoints, LinePoints;
};

// Places and outlines of the built-in map service, read once from the packed files and never changed, so one
// instance may serve several threads.
class TGeoData {
public:
    // Reads places.bin and, unless told not to, outlines.bin from AFolder; nullptr with AError set when they are
    // missing or damaged.
    static std::unique_ptr<TGeoData> Load(const QString& AFolder, QString& AError, bool AWithOutlines = true);
    // Reads outlines.bin on its own, for a caller that drew no map so far (addresses need no outlines); false with
    // AError set, and no outlines, when it is missing or damaged. Not while another thread draws from this data.
    bool LoadOutlines(const QString& AFolder, QString& AError);

    // The nearest place within AMaxKm by great-circle distance, or nothing.
    std::optional<TNearestPlace> NearestPlace(double ALat, double ALon, double AMaxKm = 50.0) const;

    const std::vector<format::TPlaceRecord>& Places() const { return FPlaces; }
    std::span<const format::TPlaceRecord> PlacesInCell(int ACell) const;
    const std::vector<std::uint32_t>& LowZoomPlaces() const { return FLowZoom; }
    QString PlaceName(const format::TPlaceRecord& APlace) const;
    // The band drawn at AZoom, or nullptr.
    const TOutlineBand* BandFor(int AZoom) const;
    // Bytes held, for the memory budget.
    std::size_t MemoryBytes() const;

private:
    QString NameAt(std::uint32_t AOffset) const;

    std::vector<format::TPlaceRecord> FPlaces;
    std::vector<std::uint32_t> FCellStart;
    std::vector<std::uint32_t> FLowZoom;
    std::vector<format::TRegionRecord> FRegions;
    QStringList FCountryNames;
    std::vector<char> FNames;
    std::vector<TOutlineBand> FBands;
};

} // namespace geo
