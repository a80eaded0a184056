#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clean/FileReader.h"
#include "clean/Places.h"

// Formats built of chunks (WebP's RIFF, PNG): what their surveys find and how it is cleaned. Carriers are cleaned
// where they stand, keeping their length; only a compressed PNG chunk is rebuilt, and a PNG text chunk naming a
// GPS tag is dropped, which PNG allows because it holds no offsets.

enum class TChunkContent : std::uint8_t {
    Exif,     // a TIFF structure, after an optional "Exif\0\0"
    Xmp,      // the text of an XMP packet
    HexExif,  // a text profile: hex digits of an Exif block ("Exif\0\0" and a TIFF structure) or of an XMP APP1
    HexXmp,   // a text profile: hex digits of an XMP packet
    GpsTiff,  // a TIFF structure whose first directory is the GPS directory (CR3 CMT4): emptied
    Dropped   // the chunk goes whole
};

struct TChunkCarrier {
    TChunkContent Content = TChunkContent::Exif;
    TLocationPlaces Places;
    std::uint64_t ChunkAt = 0, ChunkSize = 0; // the whole chunk (PNG: length, type, data and CRC)
    std::uint64_t DataAt = 0, DataSize = 0;   // its content; for a compressed one, the zlib stream
    bool Compressed = false;                  // PNG zTXt or compressed iTXt
    bool Crc = false;                         // PNG: the CRC after the data covers the type and the data
};

struct TChunkSurvey {
    TLocationFindings Findings;
    std::vector<TChunkCarrier> Carriers; // those holding a position, in file order
    // Not empty when the chunk structure cannot be read to its end, or a carrier cannot be read: what and where.
    std::string Damage;
    // The first Exif block's TIFF structure, for the engine's reading of the photo; empty for none.
    std::vector<std::uint8_t> ExifTiff;
};

// A part of the file replaced by bytes of another length (PNG: a rebuilt or dropped chunk).
struct TChunkReplacement {
    std::uint64_t At = 0, Size = 0;
    std::vector<std::uint8_t> Bytes;
};

struct TChunkPlan {
    std::vector<TByteEdit> Edits;                 // same length, file positions, sorted
    std::vector<TChunkReplacement> Replacements;  // file positions, sorted, disjoint from the edits
};

// Largest chunk whose content is read into memory, and the largest text a compressed chunk may inflate to.
inline constexpr std::uint64_t MaxChunkRead = 32u * 1024 * 1024;

// Where a carrier's content starts and what it is: the places it holds (empty for none). Never throws.
TLocationPlaces ContentPlaces(TChunkContent AContent, const std::uint8_t* AData, std::size_t ASize,
                              std::string* ALatitude = nullptr, std::string* ALongitude = nullptr);

// Cleans a carrier's content in place, keeping its length. Throws ELocationNotRemovable when a position stays.
void CleanContent(TChunkContent AContent, std::uint8_t* AData, std::size_t ASize);

// The Exif block inside AData (after "Exif\0\0" when it starts so): offset of its TIFF header, or -1.
std::int64_t TiffStart(const std::uint8_t* AData, std::size_t ASize);

// Inflates a zlib stream into AOut, at most AMax bytes; false for a damaged or longer stream.
bool Inflate(const std::uint8_t* AData, std::size_t ASize, std::uint64_t AMax, std::vector<std::uint8_t>& AOut);
std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& AData);

// Notes an Exif block the survey read whole (file range), for the second look.
void NoteExifBlock(TChunkSurvey& ASurvey, std::uint64_t AAt, std::uint64_t ASize);

// Finishes a chunk survey: the first Exif block's TIFF for the engine, and each carrier's places in the findings.
void NoteCarrier(TChunkSurvey& ASurvey, const TChunkCarrier& ACarrier);

// Cleans every carrier of ASurvey: in place where it can keep its length, else as a replacement. Throws
// ELocationNotRemovable (damage, a carrier that stays readable) and EReadError.
TChunkPlan PlanChunks(const TChunkSurvey& ASurvey, const IFileReader& AFile);
