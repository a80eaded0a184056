#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "exif/ByteRanges.h"

// A second look for a position, independent of the readers that clean: a tolerant byte-level scan that shares no
// parser with them. It reads every byte of a JPEG outside its image data, and everything after the image, and
// reports what looks like a position or a place that may hold one. The cleaner's own readers then account for
// each sign; one left unexplained means the file may still hold a position.

enum class TPositionSignKind : std::uint8_t {
    TiffHeader,    // a TIFF header whose directories could not all be read
    GPSPointer,    // tag 0x8825 in a directory reachable from a TIFF header, its directory not empty
    XMPName,       // XML markup naming a property whose local name holds "GPS", "Latitude" or "Longitude"
    ISO6709,       // an ISO 6709 text ("+48.8584+002.2945/")
    LocationAtom,  // an MP4 ©xyz or loci atom
    LocationKey,   // a QuickTime keys entry naming a location
    AppendedVideo  // an MP4 ftyp after the end of the image
};

struct TPositionSign {
    TPositionSignKind Kind;
    std::uint64_t Offset = 0; // file position of the sign
    // For a text inside an MP4 atom whose type reads "free": where that type stands; else 0.
    std::uint64_t FreeType = 0;
    bool operator==(const TPositionSign&) const = default;
};

// Reads ACount bytes at AOffset into ABuffer; false when the file holds fewer.
using TScanReader = std::function<bool(std::uint64_t AOffset, void* ABuffer, std::size_t ACount)>;

// Every sign in the file of ASize bytes, in file order. Never throws for damaged data; a read that fails ends the
// scan of that part (what could not be read is reported as a TIFF header at the place, so it never passes).
std::vector<TPositionSign> ScanPositionSigns(std::uint64_t ASize, const TScanReader& ARead);
std::vector<TPositionSign> ScanPositionSigns(const std::uint8_t* AData, std::size_t ASize);

// What the cleaner's readers know of a file, to account for the signs.
struct TPositionAccount {
    // Carriers the readers read whole and found without a position (file ranges [first, second)): the Exif
    // blocks, where maker notes and thumbnails may hold TIFF headers of their own.
    TByteRanges ReadClean;
    // Where the cleaner wrote "free" over an atom's type: the location atoms it took out of a video.
    std::vector<std::uint64_t> Neutralised;
    // Where the videos the readers walked begin (their size field, 4 bytes before "ftyp").
    std::vector<std::uint64_t> Videos;
};

// The signs that AAccount does not explain.
std::vector<TPositionSign> UnexplainedSigns(const std::vector<TPositionSign>& ASigns,
                                            const TPositionAccount& AAccount);

// A short English description of the signs for logs and fuzzing ("GPS pointer at 1234, ...").
std::string PositionSignsText(const std::vector<TPositionSign>& ASigns);
