#pragma once

#include <cstdint>
#include <optional>

#include "clean/containers/Appended.h"

// The MP index of the first APP2 "MPF" segment among the metadata segments in AHead; none when there is no
// such segment or its index cannot be read.
std::optional<TMPFIndex> ReadMPFIndex(const std::uint8_t* AHead, std::size_t AHeadSize);

// The GPS directories of a secondary image's Exif blocks and the GPS properties of its XMP packets, in
// [ABegin, ABegin + ASize) of AFile, with the edits that clear them where they stand. A span that holds no
// JPEG holds nothing.
TPartLocation ScanSecondaryImage(const IFileReader& AFile, std::uint64_t ABegin, std::uint64_t ASize);

// After the metadata segments of the main image changed size, moves the MPF entry offsets of the new head
// (AHead, which holds its segments) so that they point at the same images again: everything after the segments
// moved by ATailShift bytes. ABefore is the survey of the file before the change. Throws ELocationNotRemovable
// when an offset no longer fits.
void FixMPFOffsets(const TAppendedFindings& ABefore, std::uint8_t* AHead, std::size_t AHeadSize,
                   std::int64_t ATailShift);
