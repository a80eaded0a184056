#pragma once

#include "clean/Places.h"

#include <QString>

#include <functional>

class TExifData;

// What the photo workflow asks of the metadata engine and the file system, kept apart from the list logic.

// The AsString texts of GPS tags 1 to 4 (latitude reference, latitude, longitude reference, longitude), and
// where the photo holds position data at all.
struct TGpsTagTexts {
    QString LatRef, Lat, LonRef, Lon;
    TLocationPlaces Places;
    bool Complete() const { return !LonRef.isEmpty() && !Lon.isEmpty() && !LatRef.isEmpty() && !Lat.isEmpty(); }
};

// Surveys AFile through the cleaning pipeline (clean/Pipeline.h) and walks every section of its Exif data in the
// engine's order, calling AProcessEvents before each
// section and before each GPS tag; a later tag with the same ID replaces an earlier one, and a tag without a
// value counts as missing; a coordinate piece of 0/0 reads as 0 and still counts as a piece. When the Exif data gives no complete position, the XMP packets' exif:GPSLatitude and
// exif:GPSLongitude ("DDD,MM.mmmmK" or "DDD,MM,SSK") give it in the same text form. A file the engine does not
// recognise gives empty texts. Throws (std::exception) when the file cannot be opened or read.
TGpsTagTexts ReadGPSTagTexts(const QString& AFile, const std::function<void()>& AProcessEvents);

// An XMP coordinate ("48,51.3N", "48,51,18N") as a reference letter and a tag text ("48,51,180/10"); false for
// anything else.
bool XMPCoordinateToTagText(const QString& AValue, QString& ARef, QString& AText);

// The cleaning pipeline's WriteCleanCopy (clean/Pipeline.h) for the workflow's paths.
void WriteCleanCopy(const QString& ASource, const QString& ATarget);
