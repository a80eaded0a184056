#pragma once

#include <cstdint>
#include <vector>

#include "clean/FileReader.h"

// TIFF, DNG and the raws built on TIFF: cleaned where they stand. The GPS pointers leave their directories and
// the GPS directories are zeroed, the XMP of tag 0x02BC is blanked; strips, tiles, SubIFDs and maker notes keep
// every byte and every offset.

// The edits that clean the TIFF AFile reads, planned from its directories and the values they point at alone
// (whatever the file's size). Throws ELocationNotRemovable when a position cannot be taken out without moving
// anything, EReadError when a piece cannot be read.
std::vector<TByteEdit> PlanTiffInPlace(const IFileReader& AFile);

// True when the XMP packet of tag 0x02BC in the first directory of the TIFF AFile reads holds a position (any
// element type: the engine's model reads only some). Read through AFile alone, whatever the file's size; never
// throws (a packet too large to read counts as holding one).
bool TiffXmpHoldsPosition(const IFileReader& AFile);

// A JPEG held whole inside a TIFF structure: where it stands and how long it is.
struct TEmbeddedJpeg {
    std::uint64_t Offset = 0, Size = 0;
};

// The JPEG previews a TIFF-based raw carries (JPEGInterchangeFormat of any directory, single JPEG strips), the
// largest first. Every offset and length is checked against the file; the data is only looked at for its SOI.
// Never throws; empty for a file that is not a TIFF.
std::vector<TEmbeddedJpeg> EmbeddedJpegs(const IFileReader& AFile);
