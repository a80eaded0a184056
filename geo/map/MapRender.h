#pragma once

#include <QImage>
#include <QString>

namespace geo {

class TGeoData;

// Largest map side drawn; larger requests are refused.
inline constexpr int MaxMapSide = 2048;
inline constexpr int MinZoom = 1;
inline constexpr int MaxZoom = 18;

// Draws a Web Mercator map of AWidth x AHeight pixels centred on the position at AZoom: sea, land, borders,
// place names where they fit, a red marker at the centre, a scale bar and the data credit. Texts are drawn only
// when a QGuiApplication exists (fonts need one). Returns a null image for sizes or zooms out of range.
QImage RenderMap(const TGeoData& AData, double ALat, double ALon, int AZoom, int AWidth, int AHeight);

// Colours a test or a caller may look for.
inline constexpr unsigned SeaColor = 0xFFAAD3DF;
inline constexpr unsigned LandColor = 0xFFF2EFE9;
inline constexpr unsigned MarkerColor = 0xFFE0241B;

} // namespace geo
