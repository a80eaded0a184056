#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "clean/FileReader.h"
#include "clean/Places.h"

class TExifData;
class TStream;

// The Exif/TIFF carrier: GPS directories in a TIFF structure (an Exif block, a TIFF file, an Exif item).

// True when the TIFF structure at AStream's position holds a GPS pointer (tag 0x8825) in any directory: every
// directory of the chain and the Exif, Interop and SubIFDs directories below them. False for a stream that is not
// a TIFF; never throws for damaged data. The position is kept.
bool TiffHoldsGPSDirectory(TStream& AStream);

// The places of a TIFF structure held whole in memory (an Exif chunk, a decoded text profile): lpExif for a GPS
// directory anywhere in it, lpOtherXMP for GPS properties in the XMP packet of tag 0x02BC. Never throws.
TLocationPlaces TiffBlockPlaces(const std::uint8_t* ATiff, std::size_t ASize);

enum class TInPlaceResult : std::uint8_t {
    Nothing, // no GPS pointer and no XMP position in the structure
    Cleaned, // every GPS pointer unlinked, its directory and values zeroed; the XMP of tag 0x02BC cleaned
    Refused  // the structure cannot be cleaned where it stands
};

// Cleans the TIFF structure ATiff..ASize in place, keeping its length: each GPS pointer entry leaves its
// directory (the entries after it and the next-directory link move up, the count drops by one, the freed 12
// bytes are zeroed), and the GPS directory with its values is zeroed. Nothing else moves, so maker notes and
// every offset stay valid. GPS properties of an XMP packet in tag 0x02BC are blanked. ATiff is changed only when
// the result is Cleaned. Never throws.
TInPlaceResult CleanTiffInPlace(std::uint8_t* ATiff, std::size_t ASize);

// The same clean of the TIFF AFile reads, as edits: only its directories and the values they point at are read,
// never its strips or tiles. AEdits is set only when the result is Cleaned. Throws EReadError when a piece
// inside the file cannot be read.
TInPlaceResult PlanTiffEdits(const IFileReader& AFile, std::vector<TByteEdit>& AEdits);

// The engine's form, for a block that must be rebuilt: empties the GPS section and takes the GPS properties out
// of an XMP packet kept in tag 0x02BC. False when there was nothing to remove.
bool RemoveExifLocation(TExifData& AExif);
