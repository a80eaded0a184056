#pragma once

#include <cstdint>
#include <vector>

#include "clean/FileReader.h"

// TIFF, DNG and the raws built on TIFF: cleaned where they stand. The GPS pointers leave their directories and
// the GPS directories are zeroed, the XMP of tag 0x02BC is blanked; strips, tiles, SubIFDs and maker notes keep
// every byte and every offset.

// The edits that clean the TIFF AFile reads; AHeld, when not null, holds the whole file already. A file too
// large to hold is mapped copy-on-write, so only the pages the edits touch take memory. Throws
// ELocationNotRemovable when a position cannot be taken out without moving anything.
std::vector<TByteEdit> PlanTiffInPlace(const IFileReader& AFile, const std::vector<std::uint8_t>* AHeld);
