// The built-in service with its map drawing (QtGui).
#include "geo/map/BuiltinMapService.h"
#include "geo/BuiltinServiceCore.h"

#include "geo/GeoData.h"
#include "geo/map/MapRender.h"

#include <QBuffer>
#include <QImageWriter>

namespace geo {

using detail::ParsePosition;
using detail::QueryValue;

namespace {

// Builds the PNG for a static-map request from the query's markers, size and zoom, and writes it
// into AReply. Returns an error text, or an empty string once AReply holds the image and its
// content type.
QString AnswerStaticMap(const TGeoData& AData, const QStringList& AQuery, TLocalWebReply& AReply) {
    // markers=color:0xFF0000|LAT,LON: the position is the last part.
    double lat = 0, lon = 0;
    // section(u'|', -1) keeps the text after the last bar, so "color:0xFF0000|48.85,2.35" yields
    // "48.85,2.35"; a marker without a bar is taken whole.
    if (!ParsePosition(QueryValue(AQuery, QStringLiteral("markers")).section(u'|', -1), lat, lon))
        return QStringLiteral("The map request has no valid marker position.");
    const QStringList size = QueryValue(AQuery, QStringLiteral("size")).split(u'x');
    bool okW = false, okH = false;
    // A size that does not split into exactly two parts leaves okW and okH false, so "640" or
    // "640x480x2" fails the check below.
    const int width = size.size() == 2 ? size[0].toInt(&okW) : 0, height = size.size() == 2 ? size[1].toInt(&okH) : 0;
    if (!okW || !okH || width < 1 || height < 1 || width > MaxMapSide || height > MaxMapSide)
        return QStringLiteral("The map size must be WIDTHxHEIGHT, each from 1 to %1 pixels.").arg(MaxMapSide);
    bool okZoom = false;
    const int zoom = QueryValue(AQuery, QStringLiteral("zoom")).toInt(&okZoom);
    if (!okZoom || zoom < MinZoom || zoom > MaxZoom)
        return QStringLiteral("The map zoom must be a level from %1 to %2.").arg(MinZoom).arg(MaxZoom);
    // RenderMap returns a null image for a latitude beyond 90 degrees or a longitude beyond 360,
    // and the null check below reports that as a failed image.
    const QImage image = RenderMap(AData, lat, lon, zoom, width, height);
    QBuffer buffer(&AReply.Body);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setCompression(1); // fast: the file only travels to the temporary folder
    if (image.isNull() || !writer.write(image)) return QStringLiteral("The map image could not be made.");
    AReply.ContentType = QStringLiteral("image/png");
    return {};
}

} // namespace

QString AnswerMapRequest(const TGeoData* AData, const QString& ADataError, const QString& AURL, TLocalWebReply& AReply) {
    return detail::AnswerRequest(AData, ADataError, AURL, AReply, AnswerStaticMap);
}

void RegisterBuiltinMapService(const QString& ADataFolder) { detail::RegisterService(ADataFolder, AnswerStaticMap); }

} // namespace geo
