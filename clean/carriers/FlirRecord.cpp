// The FFF structure of a thermal camera, split over APP1 segments, and its GPS record: found through the
// structure's directory and cleared where it stands.

#include "clean/carriers/FlirRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// The directory entry type that GPSRecord looks for. ClearFLIRRecord zeroes the entry's two type
// bytes, so a cleared entry no longer matches this value.
constexpr std::uint16_t FLIRGPSRecord = 0x2B;
constexpr std::size_t FLIRGPSValuesSize = 0x68; // validity, version, references, position ... map datum

// Reads four bytes as an unsigned 32-bit number: most significant byte first when ABig, least
// significant first otherwise. The caller must have four readable bytes at P.
std::uint32_t Number(const std::uint8_t* P, bool ABig) {
    return ABig ? (std::uint32_t{P[0]} << 24) | (std::uint32_t{P[1]} << 16) | (std::uint32_t{P[2]} << 8) | P[3]
                : (std::uint32_t{P[3]} << 24) | (std::uint32_t{P[2]} << 16) | (std::uint32_t{P[1]} << 8) | P[0];
}

// A coordinate in degrees as a GPS tag text, to 1/10000 of a second ("48,51,288000/10000"); false when out of range.
bool CoordinateTagText(double ADegrees, double ALimit, std::string& AText) {
    // The negated comparison also rejects NaN, so a record holding garbage doubles yields no text.
    if (!(ADegrees >= 0 && ADegrees <= ALimit))
        return false;
    // Counts in 1/10000 of a second. For example, 48.858 degrees gives 1758888000. That is 48
    // whole degrees, then 2931 minutes % 60 = 51, and 288000 is left in the minute, giving
    // "48,51,288000/10000".
    const auto total = static_cast<std::int64_t>(std::llround(ADegrees * 3600.0 * 10000.0));
    AText = std::to_string(total / 36000000) + "," + std::to_string(total / 600000 % 60) + "," +
            std::to_string(total % 600000) + "/10000";
    return true;
}

} // namespace

// The segment data holds the chunk number at byte 6 and the chunk count minus one at byte 7. The
// first segment added fixes the count. A later segment is ignored if it gives another count, a
// number out of range, or a number already filled. Each chunk keeps only the payload after the
// 8-byte header.
void TFLIRData::Add(const std::uint8_t* AImage, const TJpegSegmentSpan& ASegment) {
    const std::uint8_t* data = AImage + ASegment.DataBegin;
    const std::size_t number = data[6];
    const std::size_t total = std::size_t{data[7]} + 1;
    if (FChunks.empty())
        FChunks.resize(total);
    if (total != FChunks.size() || number >= total || FChunks[number].Size)
        return;
    FChunks[number] = {ASegment.DataBegin + 8, ASegment.Size() - 8};
}

// Works only when every chunk has arrived, because offsets run through the chunks joined end to
// end. If any byte of the record or of its entry cannot be mapped, the result is empty rather than
// partial.
std::vector<std::size_t> TFLIRData::GPSRecord(const std::uint8_t* AImage) const {
    std::vector<std::size_t> positions;
    if (FChunks.empty() || std::any_of(FChunks.begin(), FChunks.end(), [](const TChunk& C) { return C.Size == 0; }))
        return positions;
    std::uint8_t header[0x20];
    if (!Read(AImage, 0, header, sizeof header) || std::memcmp(header + 1, "FF\0", 3) != 0)
        return positions;
    // The 32-bit value at 0x14 must lie in 100..199. Big-endian is tried first, then
    // little-endian, and the order that passes is used for every later number of the structure.
    bool big = true;
    if (std::uint32_t v = Number(header + 0x14, big); v < 100 || v >= 200) {
        big = false;
        if (v = Number(header + 0x14, big); v < 100 || v >= 200)
            return positions;
    }
    const std::uint64_t directory = Number(header + 0x18, big);
    const std::uint64_t count = Number(header + 0x1C, big);
    // The cap of 4096 entries bounds the work when the header's count is damaged. Each directory
    // entry is 0x20 bytes, starting at the offset read from 0x18.
    for (std::uint64_t i = 0; i < count && i < 4096; ++i) {
        std::uint8_t entry[0x20];
        if (!Read(AImage, directory + i * 0x20, entry, sizeof entry))
            break;
        const std::uint16_t type = big ? static_cast<std::uint16_t>((entry[0] << 8) | entry[1])
                                       : static_cast<std::uint16_t>((entry[1] << 8) | entry[0]);
        if (type != FLIRGPSRecord)
            continue;
        const std::uint64_t offset = Number(entry + 0x0C, big);
        // The record's data offset is at 0x0C of the entry and its length at 0x10. The length is
        // clamped to FLIRGPSValuesSize, so a long record never reaches past the known values.
        const std::uint64_t length = std::min<std::uint64_t>(Number(entry + 0x10, big), FLIRGPSValuesSize);
        for (std::uint64_t k = 0; k < length; ++k) {
            std::size_t at = 0;
            if (!Map(offset + k, at))
                return {};
            positions.push_back(at);
        }
        // The entry's first two bytes, its type field, are appended last. FLIRRecordHoldsPosition
        // skips exactly these two, and ClearFLIRRecord zeroes them to free the entry.
        for (std::uint64_t k = 0; k < 2; ++k) {
            std::size_t at = 0;
            if (!Map(directory + i * 0x20 + k, at))
                return {};
            positions.push_back(at);
        }
        // Only the first GPS entry of the directory is used.
        break;
    }
    return positions;
}

// Maps an offset in the joined chunks to an image position. For example, with chunks of 100 and 50
// bytes, offset 120 lands 20 bytes into the second chunk. Offsets past the last chunk give false.
bool TFLIRData::Map(std::uint64_t AOffset, std::size_t& APosition) const {
    for (const TChunk& c : FChunks) {
        if (AOffset < c.Size) {
            APosition = c.Begin + static_cast<std::size_t>(AOffset);
            return true;
        }
        AOffset -= c.Size;
    }
    return false;
}

// Copies byte by byte through Map, so a read may cross a chunk boundary. It fails as soon as one
// byte falls outside the chunks.
bool TFLIRData::Read(const std::uint8_t* AImage, std::uint64_t AOffset, std::uint8_t* ABuffer,
                     std::size_t ACount) const {
    for (std::size_t k = 0; k < ACount; ++k) {
        std::size_t at = 0;
        if (!Map(AOffset + k, at))
            return false;
        ABuffer[k] = AImage[at];
    }
    return true;
}

bool FLIRRecordHoldsPosition(const std::uint8_t* AImage, const std::vector<std::size_t>& ARecord) {
    // At least one value byte is required beyond the two type bytes. Any nonzero value byte counts
    // as a position.
    return ARecord.size() > 2 &&
           std::any_of(ARecord.begin(), ARecord.end() - 2, [&](std::size_t AAt) { return AImage[AAt] != 0; });
}

void ClearFLIRRecord(std::uint8_t* AImage, const std::vector<std::size_t>& ARecord) {
    for (const std::size_t at : ARecord)
        AImage[at] = 0;
}

// The position a FLIR GPS record holds when it is marked valid: a little-endian record of validity (0x00), the
// references (0x08, 0x0A) and latitude and longitude as doubles (0x10, 0x18), signed where no reference is given.
void ReadFLIRPosition(const std::uint8_t* AImage, const std::vector<std::size_t>& ARecord, TLocationFindings& AFound) {
    // The doubles reach offset 0x1F, so 0x20 value positions plus the two type positions are
    // needed before any byte is indexed.
    if (ARecord.size() < 0x20 + 2)
        return;
    const auto byte = [&](std::size_t AAt) { return AImage[ARecord[AAt]]; };
    // Builds the double from eight little-endian bytes whatever the host's byte order: byte 7 is
    // shifted in first and ends up most significant.
    const auto value = [&](std::size_t AAt) {
        std::uint64_t bits = 0;
        for (int k = 7; k >= 0; --k)
            bits = (bits << 8) | byte(AAt + static_cast<std::size_t>(k));
        double result = 0;
        std::memcpy(&result, &bits, sizeof result);
        return result;
    };
    // Only a little-endian 32-bit validity of exactly 1 is read. Any other value leaves AFound
    // unchanged.
    if (byte(0) != 1 || byte(1) != 0 || byte(2) != 0 || byte(3) != 0)
        return;
    // The reference is ANegative only when the given byte equals that letter; otherwise it is
    // APositive. A negative value flips it and keeps the magnitude. For example, -33.9 with 'N'
    // gives "S" and 33.9, and -33.9 with 'S' gives "N".
    const auto reference = [](double& AValue, std::uint8_t AGiven, char APositive, char ANegative) {
        char ref = AGiven == static_cast<std::uint8_t>(ANegative) ? ANegative : APositive;
        if (AValue < 0) {
            ref = ref == APositive ? ANegative : APositive;
            AValue = -AValue;
        }
        return std::string(1, ref);
    };
    double latitude = value(0x10), longitude = value(0x18);
    std::string latRef = reference(latitude, byte(0x08), 'N', 'S');
    std::string lonRef = reference(longitude, byte(0x0A), 'E', 'W');
    std::string lat, lon;
    // AFound is set only when both coordinates are in range, so it never holds half a position.
    if (!CoordinateTagText(latitude, 90, lat) || !CoordinateTagText(longitude, 180, lon))
        return;
    AFound.MakerLatRef = latRef;
    AFound.MakerLatitude = lat;
    AFound.MakerLonRef = lonRef;
    AFound.MakerLongitude = lon;
}
