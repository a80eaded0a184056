/*
 * Walks the marker segments at the head of a JPEG, and grows a file read until that walk is
 * complete. WalkJpeg scans one buffer and records each segment that has a length field, stopping
 * at the image data, at the end of the data or at the segment cap. ReadJpegHead calls it again on
 * each larger read of the same bytes, so only the last walk counts.
 */
#include "clean/containers/JpegSegments.h"

#include <algorithm>

#include "clean/FileReader.h"
#include "exif/Exceptions.h"

namespace {

constexpr std::uint8_t SOI = 0xD8, EOI = 0xD9, SOS = 0xDA;

} // namespace

TJpegWalk WalkJpeg(const std::uint8_t* AData, std::size_t ASize, std::size_t AMaxSegments) {
    TJpegWalk walk;
    if (ASize < 2 || AData[0] != 0xFF || AData[1] != SOI)
        return walk;
    // From here on, leaving the loop by any break or by the segment cap reports CutShort, unless
    // SOS or EOI sets ImageData.
    walk.End = TJpegWalk::TEnd::CutShort;
    std::size_t pos = 2;
    while (pos < ASize && walk.Segments.size() < AMaxSegments) {
        if (AData[pos] != 0xFF) {
            ++pos; // a stray byte between segments
            continue;
        }
        // Kept so that ImageStart points at the first of several fill FF bytes, not at the marker.
        const std::size_t first = pos;
        while (pos < ASize && AData[pos] == 0xFF)
            ++pos;
        if (pos >= ASize)
            break;
        const std::uint8_t marker = AData[pos++];
        if (marker == SOS || marker == EOI) {
            walk.End = TJpegWalk::TEnd::ImageData;
            walk.ImageStart = first;
            break;
        }
        // These markers carry no length field, so only the marker bytes are stepped over.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= SOI))
            continue;
        if (pos + 2 > ASize)
            break;
        const std::size_t length = (std::size_t{AData[pos]} << 8) | AData[pos + 1];
        // The length counts its own two bytes. A length of 16 read at pos gives data from pos+2 to
        // pos+16, so a length under 2, or one that runs past the buffer, ends the walk.
        if (length < 2 || length > ASize - pos)
            break;
        walk.Segments.push_back({pos - 2, marker, pos + 2, pos + length});
        pos += length;
    }
    return walk;
}

std::vector<TJpegSegmentSpan> WalkJpegSegments(const std::uint8_t* AData, std::size_t ASize) {
    return WalkJpeg(AData, ASize).Segments;
}

bool ReadJpegHead(const IFileReader& AFile, std::uint64_t ABegin, std::uint64_t ASpan, std::uint64_t AFirstRead,
                  std::uint64_t ALimit, std::vector<std::uint8_t>& ABytes, TJpegWalk& AWalk) {
    std::uint64_t have = ABytes.size();
    // Bytes already in ABytes are kept and only the rest is read. Example: with AFirstRead at 64
    // KiB and ALimit at 1 MiB, the buffer grows to 64, 128, 256 and 512 KiB, then 1 MiB.
    std::uint64_t want = std::min({ASpan, ALimit, std::max<std::uint64_t>(have, AFirstRead)});
    for (;;) {
        if (want > have) {
            ABytes.resize(static_cast<std::size_t>(want));
            if (!AFile.ReadAt(ABegin + have, ABytes.data() + have, static_cast<std::size_t>(want - have)))
                throw EReadError();
            have = want;
        }
        // The whole buffer is walked again after each read.
        AWalk = WalkJpeg(ABytes.data(), ABytes.size());
        if (AWalk.End != TJpegWalk::TEnd::CutShort || have >= ASpan)
            return true;
        if (have >= ALimit)
            return false;
        want = std::min({ASpan, ALimit, have * 2});
    }
}
