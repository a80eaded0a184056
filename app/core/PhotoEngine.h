#pragma once

#include "clean/Places.h"
#include "exif/FileType.h"
#include "exif/PositionScan.h"

#include <QString>

#include <functional>
#include <memory>

class TExifData;
struct TSurveyedPhoto;

// What the photo workflow asks of the metadata engine and the file system, kept apart from the list logic.

// The AsString texts of GPS tags 1 to 4 (latitude reference, latitude, longitude reference, longitude), and
// where the photo holds position data at all.
struct TGpsTagTexts {
    QString LatRef, Lat, LonRef, Lon;
    TLocationPlaces Places;
    // Signs of a position that the second look found and the readers cannot account for, when they found none.
    std::vector<TPositionSign> Doubts;
    // What the file is by its first bytes; null when not a photo or video. Only a cleanable type is read further.
    const TFileType* Type = nullptr;
    bool Complete() const { return !LonRef.isEmpty() && !Lon.isEmpty() && !LatRef.isEmpty() && !Lat.isEmpty(); }
};

// Surveys AFile through the cleaning pipeline (clean/Pipeline.h) and walks every section of its Exif data in the
// engine's order, calling AProcessEvents before each section and before each GPS tag; a later tag with the same
// ID replaces an earlier one, and a tag without a value counts as missing; a coordinate piece of 0/0 reads as 0
// and still counts as a piece. When the Exif data gives no complete position, the XMP packets' exif:GPSLatitude
// and exif:GPSLongitude ("DDD,MM.mmmmK" or "DDD,MM,SSK") give it in the same text form, then a maker's record,
// then an appended video. A file the engine does not recognise gives empty texts. The file's type comes first (Type); a file of no cleanable type is not read further.
// Throws (std::exception) when the file cannot be opened or read.
// AKeep: receives the open file and its survey, for WriteCleanCopy to take up at once (only where its head is
// small); the second look is then left to the copy's verification (Doubts stays empty).
TGpsTagTexts ReadGPSTagTexts(const QString& AFile, const std::function<void()>& AProcessEvents,
                             std::shared_ptr<TSurveyedPhoto>* AKeep = nullptr);

// An XMP coordinate ("48,51.3N", "48,51,18N", or signed decimal degrees as drones write them, "-48.855",
// ALongitude telling the axis) as a reference letter and a tag text ("48,51,180/10"); false for anything else.
bool XMPCoordinateToTagText(const QString& AValue, QString& ARef, QString& AText, bool ALongitude = false);

// The cleaning pipeline's WriteCleanCopy (clean/Pipeline.h) for the workflow's paths: refuses a file of no
// cleanable type; with AKeepOther a different file already at ATarget is kept (ETargetTaken).
void WriteCleanCopy(const QString& ASource, const QString& ATarget, bool AKeepOther = false,
                    TSurveyedPhoto* ASurveyed = nullptr);
