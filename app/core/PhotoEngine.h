#pragma once

#include "exif/FileType.h"
#include "exif/LocationData.h"
#include "exif/PositionScan.h"

#include <QString>

#include <functional>

class TExifData;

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

// Loads AFile's Exif data and walks every section in the engine's order, calling AProcessEvents before each
// section and before each GPS tag; a later tag with the same ID replaces an earlier one, and a tag without a
// value counts as missing. When the Exif data gives no complete position, the XMP packets' exif:GPSLatitude and
// exif:GPSLongitude ("DDD,MM.mmmmK" or "DDD,MM,SSK") give it in the same text form. A file the engine does not
// recognise gives empty texts. The file's type comes first (Type); a file of no cleanable type is not read further.
// Throws (std::exception) when the file cannot be opened or read.
TGpsTagTexts ReadGPSTagTexts(const QString& AFile, const std::function<void()>& AProcessEvents);

// An XMP coordinate ("48,51.3N", "48,51,18N", or signed decimal degrees as drones write them, "-48.855",
// ALongitude telling the axis) as a reference letter and a tag text ("48,51,180/10"); false for anything else.
bool XMPCoordinateToTagText(const QString& AValue, QString& ARef, QString& AText, bool ALongitude = false);

// Takes the position out of loaded Exif data: empties the GPS section and takes the GPS properties out of an XMP
// packet kept in tag 0x02BC. False when there was nothing to remove. May throw what the engine throws.
bool RemoveGPSData(TExifData& AExif);

// Writes the photo ASource to ATarget without any position data (every place of exif/LocationData.h), in one
// pass; every other byte stays as it was. A photo without position data (or one the engine does not recognise)
// is copied unchanged. The new file is read back before it replaces ATarget: it must load, and no position may
// be found in it; otherwise it is deleted and ELocationNotRemovable says why. ATarget is replaced only when the
// new file is complete and verified (temporary file beside it, then rename), so a failure leaves whatever stood
// there untouched; it keeps the photo's modification time. ASource is never opened for writing; when ATarget is
// ASource itself, only position data makes it be rewritten (again through the temporary file). Only regular files
// are read. A file that is no cleanable type (exif/FileType.h) is refused, never copied. With AKeepOther a file other than ASource already at ATarget is kept unless it holds the very bytes of
// the copy: ETargetTaken (exif/Exceptions.h) then, and no copy is left. Throws std::exception with the message to
// show.
void WriteCleanCopy(const QString& ASource, const QString& ATarget, bool AKeepOther = false);

// Raised when a written copy shows signs of a position that the readers cannot account for; the copy is not kept.
class EPositionDoubt : public ELocationNotRemovable {
public:
    explicit EPositionDoubt(std::vector<TPositionSign> ASigns)
        : ELocationNotRemovable("The file may still hold a position (" + PositionSignsText(ASigns) + "): not copied"),
          Signs(std::move(ASigns)) {}
    std::vector<TPositionSign> Signs;
};

// Test hook: called with the temporary file's path once a copy is written and before it is read back. Not set in
// the program.
extern void (*CleanCopyWrittenHook)(const QString& ATemporaryFile);
