#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "clean/Places.h"
#include "clean/containers/JpegSegments.h"

// The maker-record carrier: a thermal camera's FFF structure, split over APP1 "FLIR" segments, and its GPS
// record.
class TFLIRData {
public:
    // Adds an APP1 FLIR segment (its data starts with "FLIR\0", chunk number and count).
    void Add(const std::uint8_t* AImage, const TJpegSegmentSpan& ASegment);

    // Image positions of the GPS record's bytes, then of its directory entry's type field; empty when the
    // structure is incomplete or has no GPS record.
    std::vector<std::size_t> GPSRecord(const std::uint8_t* AImage) const;

private:
    struct TChunk {
        std::size_t Begin = 0, Size = 0;
    };
    bool Map(std::uint64_t AOffset, std::size_t& APosition) const;
    bool Read(const std::uint8_t* AImage, std::uint64_t AOffset, std::uint8_t* ABuffer, std::size_t ACount) const;

    std::vector<TChunk> FChunks;
};

// A record without a position holds nothing but zeros in its values (the last two positions are its type).
bool FLIRRecordHoldsPosition(const std::uint8_t* AImage, const std::vector<std::size_t>& ARecord);

// Zeroes the record's values where they stand and marks its directory entry free (record type 0): a GPS record
// that is still listed reads as "GPS not valid", which is GPS data all the same.
void ClearFLIRRecord(std::uint8_t* AImage, const std::vector<std::size_t>& ARecord);

// The position the record holds when it is marked valid, as GPS tag texts in AFound's Maker fields.
void ReadFLIRPosition(const std::uint8_t* AImage, const std::vector<std::size_t>& ARecord, TLocationFindings& AFound);
