#pragma once

#include <cstdint>
#include <optional>

#include "exif/AppendedData.h"

// The MP index of the first APP2 "MPF" segment among the metadata segments in AHead; none when there is no
// such segment or its index cannot be read.
std::optional<TMPFIndex> ReadMPFIndex(const std::uint8_t* AHead, std::size_t AHeadSize);

// The GPS directories of a secondary image's Exif blocks and the GPS properties of its XMP packets, in
// [ABegin, ABegin + ASize) of AFile, with the edits that clear them where they stand. A span that holds no
// JPEG holds nothing.
TPartLocation ScanSecondaryImage(const IFileReader& AFile, std::uint64_t ABegin, std::uint64_t ASize);
