#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The one walk over a JPEG's marker segments that the pipeline uses: reading a photo's head, surveying it,
// reading the MPF index and a secondary image's segments, and verifying a copy.

// One marker segment of a JPEG held in memory.
struct TJpegSegmentSpan {
    std::size_t MarkerPos; // the FF right before the marker byte
    std::uint8_t Marker;
    std::size_t DataBegin, DataEnd;
    std::size_t Size() const { return DataEnd - DataBegin; }
};

struct TJpegWalk {
    enum class TEnd : std::uint8_t {
        NotJpeg,   // no SOI
        ImageData, // stopped at SOS (or an EOI before any scan); ImageStart is its FF
        CutShort   // the data ended first (inside a segment, its length or between segments)
    };
    TEnd End = TEnd::NotJpeg;
    std::vector<TJpegSegmentSpan> Segments;
    std::size_t ImageStart = 0; // for ImageData: where the segments end and the image data (or EOI) begins
};

// The segments before the image data, walked the way tolerant readers walk them: fill bytes before a marker,
// stand-alone markers and bytes that are no marker at all are stepped over; a segment cut short by the end of
// the data ends the walk. AMaxSegments bounds the work on hostile data (the walk then ends as CutShort).
TJpegWalk WalkJpeg(const std::uint8_t* AData, std::size_t ASize, std::size_t AMaxSegments = 65536);

// WalkJpeg's segments alone.
std::vector<TJpegSegmentSpan> WalkJpegSegments(const std::uint8_t* AData, std::size_t ASize);

class IFileReader;

// Reads the segments of the JPEG that starts at ABegin of AFile and spans ASpan bytes: ABytes (which may hold
// its first bytes already) grows, doubling from AFirstRead, until the walk reaches the image data or the span's
// end, but never past ALimit bytes. AWalk is the walk over ABytes. False when ALimit came first. Throws EReadError
// when the file cannot be read.
bool ReadJpegHead(const IFileReader& AFile, std::uint64_t ABegin, std::uint64_t ASpan, std::uint64_t AFirstRead,
                  std::uint64_t ALimit, std::vector<std::uint8_t>& ABytes, TJpegWalk& AWalk);
