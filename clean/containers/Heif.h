#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "clean/FileReader.h"
#include "clean/Places.h"
#include "clean/containers/Appended.h"

// HEIF files (HEIC, AVIF): an ftyp box, a meta box that lists the items and where their bytes stand (iinf, iloc,
// idat), the media data. The position sits in the Exif item's GPS directory, in the XMP item and in the
// motion video a Samsung phone keeps in a top-level mpvd box. Each is cleaned where it stands, keeping its
// length, so that no offset of iloc (or of anything else) changes. Only box headers, the meta box's small boxes
// and the metadata items are read, never the image data.

// Limit of the walk: the largest box or item read into memory (boxes on one level: MaxBoxesPerLevel).
inline constexpr std::uint64_t MaxHeifRead = 16u * 1024 * 1024;

// A run of an item's bytes in the file.
struct THeifExtent {
    std::uint64_t Offset = 0, Length = 0;
};

struct THeifFindings {
    TLocationPlaces Places;
    // The first Exif item's TIFF structure, for the engine's reading of the tags (empty without one).
    std::vector<std::uint8_t> ExifTiff;
    // The first exif:GPSLatitude / exif:GPSLongitude met in an XMP item, as written there.
    std::string XMPLatitude, XMPLongitude;
    TAppendedPosition VideoPosition; // read from the motion video's location atoms
    std::vector<TByteEdit> Edits;    // what takes every position out, in file positions, in order
    // The file ranges of the Exif items read whole (their TIFF headers are accounted for) and where the mpvd
    // videos begin.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ExifRanges;
    std::vector<std::uint64_t> Videos;
    // Not empty when a part that may hold a position cannot be read, or cleaned where it stands (what and
    // why): nothing in the file can then be trusted to be clean.
    std::string Damage;
};

// Surveys the HEIF file AFile: every Exif and XMP item of the top-level meta box, the mpvd video and the
// location atoms of a moov box (image sequences). Never throws for damaged data: see Damage.
THeifFindings SurveyHeif(const IFileReader& AFile);
