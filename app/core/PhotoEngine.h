#pragma once

#include <QString>

#include <functional>

class TExifData;

// What the photo workflow asks of the metadata engine and the file system, kept apart from the list logic.

// The AsString texts of GPS tags 1 to 4 (latitude reference, latitude, longitude reference, longitude).
struct TGpsTagTexts {
    QString LatRef, Lat, LonRef, Lon;
    bool Complete() const { return !LonRef.isEmpty() && !Lon.isEmpty() && !LatRef.isEmpty() && !Lat.isEmpty(); }
};

// Loads AFile's Exif data and walks every section in the engine's order, calling AProcessEvents before each
// section and before each GPS tag; a later tag with the same ID replaces an earlier one. A file the engine does
// not recognise gives empty texts. Throws (std::exception) when the file cannot be opened or read.
TGpsTagTexts ReadGPSTagTexts(const QString& AFile, const std::function<void()>& AProcessEvents);

// Takes the position out of loaded Exif data: empties the GPS section and drops the GPS properties that the XMP
// packet's Exif schema mirrors (a packet that does not parse is left as it is). False when there was nothing
// to remove. May throw what the engine throws.
bool RemoveGPSData(TExifData& AExif);

// Writes the photo ASource to ATarget without its GPS data (RemoveGPSData), in one pass: the result is what
// copying and then saving the cleaned Exif data into the copy would give. A photo without GPS data (or one the
// engine does not recognise) is copied unchanged. ATarget is replaced only when the new file is complete
// (the engine's atomic replacement), so a failure leaves whatever stood there untouched; it keeps the photo's
// modification time. ASource is never
// opened for writing; when ATarget is ASource itself, only GPS data makes it be rewritten (again through the
// temporary file). Only regular files are read. Throws std::exception with the message to show.
void WriteCleanCopy(const QString& ASource, const QString& ATarget);
