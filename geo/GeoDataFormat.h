#pragma once

// Layout of the built-in map service's data files, shared by the build-time packer and the loader. Both files are
// little-endian arrays of fixed-size records whose sizes are multiples of 4, so every array starts 4-aligned and
// the loader maps the files and reads the records in place after a few range checks.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

static_assert(std::endian::native == std::endian::little, "the data files are read as little-endian records");

namespace geo::format {

inline constexpr char PlacesMagic[8] = {'T', 'S', 'L', 'P', 'L', 'C', '0', '2'};
inline constexpr char OutlinesMagic[8] = {'T', 'S', 'L', 'O', 'U', 'T', '0', '1'};
inline constexpr const char* PlacesFile = "places.bin";
inline constexpr const char* OutlinesFile = "outlines.bin";

// Places are bucketed by whole degrees: cell = (floor(lat) + 90) * 360 + floor(lon) + 180.
inline constexpr int GridRows = 180;
inline constexpr int GridColumns = 360;
inline constexpr int GridCells = GridRows * GridColumns;
inline constexpr std::uint16_t NoRegion = 0xFFFF;
// Coordinates of places in millionths of a degree.
inline constexpr double PlaceUnit = 1e-6;

struct TPlacesHeader {
    char Magic[8];
    std::uint32_t CountryCount; // TCountryRecord each
    std::uint32_t RegionCount;  // TRegionRecord each
    std::uint32_t PlaceCount;   // TPlaceRecord each, sorted by grid cell
    std::uint32_t LowZoomCount; // place indices labelled at zoom levels up to LowZoomMax, best first
    std::uint32_t NamesBytes;   // NUL-terminated UTF-8 names
};
struct TCountryRecord {
    char Code[2]; // ISO 3166-1 alpha-2
    char Reserved[2];
};
struct TRegionRecord {
    std::uint32_t NameOffset;
    std::uint16_t Country;
    std::uint16_t Reserved;
};
struct TPlaceRecord {
    std::int32_t Lat;
    std::int32_t Lon;
    std::uint32_t NameOffset;
    std::uint16_t Region;
    std::uint16_t Country;
    std::uint16_t Score;  // label priority: how many places lie within 20 km, a stand-in for size
    std::uint8_t MinZoom; // lowest zoom at which the place is offered as a label
    std::uint8_t Reserved;
};
static_assert(sizeof(TPlacesHeader) % 4 == 0 && sizeof(TCountryRecord) == 4 && sizeof(TRegionRecord) == 8 &&
              sizeof(TPlaceRecord) == 20);
inline constexpr int LowZoomMax = 6;
// After the header: countries, regions, places, GridCells + 1 start indices (std::uint32_t), low-zoom indices
// (std::uint32_t), names.

// Outlines live in Web Mercator "world units": the whole world is WorldSize units square, x east, y south.
inline constexpr std::int64_t WorldSize = std::int64_t{1} << 30;
inline constexpr double MaxLatitude = 85.05112877980659;

struct TOutlinesHeader {
    char Magic[8];
    std::uint32_t BandCount;
};
// One band serves a range of zoom levels with outlines simplified for it, cut into Tiles x Tiles squares.
struct TBandHeader {
    std::uint8_t MinZoom;
    std::uint8_t MaxZoom;
    std::uint16_t Reserved;
    std::uint32_t Tiles;
    std::uint32_t FillRingCount;
    std::uint32_t FillPointCount;
    std::uint32_t LineCount;
    std::uint32_t LinePointCount;
};
struct TPoint {
    std::int32_t X;
    std::int32_t Y;
};
static_assert(sizeof(TOutlinesHeader) % 4 == 0 && sizeof(TBandHeader) % 4 == 0 && sizeof(TPoint) == 8);
// After each band header: Tiles*Tiles+1 ring starts per tile, FillRingCount+1 point starts per ring, the fill
// points (land, even-odd), then the same three arrays for the border lines.

inline double ProjectX(double ALon) { return (ALon + 180.0) / 360.0 * double(WorldSize); }
inline double ProjectY(double ALat) {
    const double lat = std::clamp(ALat, -MaxLatitude, MaxLatitude) * std::numbers::pi / 180.0;
    return (1.0 - std::log(std::tan(std::numbers::pi / 4 + lat / 2)) / std::numbers::pi) / 2.0 * double(WorldSize);
}
// Great-circle distance on a sphere of the earth's mean radius.
inline double DistanceKm(double ALat1, double ALon1, double ALat2, double ALon2) {
    constexpr double rad = std::numbers::pi / 180.0;
    const double dLat = (ALat2 - ALat1) * rad, dLon = (ALon2 - ALon1) * rad;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(ALat1 * rad) * std::cos(ALat2 * rad) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * 6371.0088 * std::asin(std::min(1.0, std::sqrt(a)));
}

inline double UnprojectY(double AY) {
    const double n = std::numbers::pi * (1.0 - 2.0 * AY / double(WorldSize));
    return std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
}

} // namespace geo::format
