#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "exif/ByteRanges.h"
#include "exif/PositionScan.h"

// The second look's own walk of a HEIF file (HEIC, AVIF), apart from the cleaner's box readers.

// The file ranges [first, second) that hold only coded image data: bytes inside a top-level mdat that the extents
// of coded image items (hvc1, av01, ...) claim and no other item does. Sorted and disjoint. Empty when the file has
// none, or when the walk meets anything it cannot follow: then every byte is to be looked at.
TByteRanges HeifCodedImageData(std::uint64_t ASize, const TScanReader& ARead);
