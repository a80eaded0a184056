#pragma once

#include "geo/GeoDataFormat.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <span>
#include <vector>

class QFile;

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

// One zoom band of the outlines: land rings and border lines, each cut into square tiles. Views into the mapped
// outlines file of the TGeoData that holds the band.
struct TOutlineBand {
    int MinZoom = 0, MaxZoom = 0, Tiles = 0;
    std::span<const std::uint32_t> FillTileStart, FillRingStart, LineTileStart, LineStart;
    std::span<const format::TPoint> FillPoints, LinePoints;
};

// Places and outlines of the built-in map service, mapped read-only from the packed files, checked once at load
// and never changed, so one instance may serve several threads.
class TGeoData {
public:
    TGeoData();
    ~TGeoData();

    // Reads places.bin and, unless told not to, outlines.bin from AFolder; nullptr with AError set when they are
    // missing or damaged.
    static std::unique_ptr<TGeoData> Load(const QString& AFolder, QString& AError, bool AWithOutlines = true);
    // Reads outlines.bin on its own, for a caller that drew no map so far (addresses need no outlines); false with
    // AError set, and no outlines, when it is missing or damaged. Not while another thread draws from this data.
    bool LoadOutlines(const QString& AFolder, QString& AError);

    // The nearest place within AMaxKm by great-circle distance, or nothing.
    std::optional<TNearestPlace> NearestPlace(double ALat, double ALon, double AMaxKm = 50.0) const;

    std::span<const format::TPlaceRecord> Places() const { return FPlaces; }
    std::span<const format::TPlaceRecord> PlacesInCell(int ACell) const;
    std::span<const std::uint32_t> LowZoomPlaces() const { return FLowZoom; }
    QString PlaceName(const format::TPlaceRecord& APlace) const;
    // The band drawn at AZoom, or nullptr.
    const TOutlineBand* BandFor(int AZoom) const;
    // Bytes held (the mapped files and the country names), for the memory budget.
    std::size_t MemoryBytes() const;

private:
    QString NameAt(std::uint32_t AOffset) const;

    // The mappings live as long as the views into them below.
    std::unique_ptr<QFile> FPlacesFile, FOutlinesFile;
    std::span<const format::TPlaceRecord> FPlaces;
    std::span<const std::uint32_t> FCellStart;
    std::span<const std::uint32_t> FLowZoom;
    std::span<const format::TRegionRecord> FRegions;
    QStringList FCountryNames;
    std::span<const char> FNames;
    std::vector<TOutlineBand> FBands;
};

} // namespace geo
