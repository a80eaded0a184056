#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One marker segment of a JPEG held in memory.
struct TJpegSegmentSpan {
    std::size_t MarkerPos; // the FF right before the marker byte
    std::uint8_t Marker;
    std::size_t DataBegin, DataEnd;
    std::size_t Size() const { return DataEnd - DataBegin; }
};

// The segments before the image data, walked the way tolerant readers walk them: fill bytes before a marker
// and bytes that are no marker at all are stepped over; a segment cut short by the end of the data ends the
// walk. Empty when the data does not start with SOI.
std::vector<TJpegSegmentSpan> WalkJpegSegments(const std::uint8_t* AData, std::size_t ASize);
