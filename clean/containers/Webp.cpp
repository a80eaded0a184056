/*
 * Walks the RIFF chunks of a WebP and records which EXIF and XMP chunks carry a position.
 * SurveyWebp reads the 12-byte header, then steps from chunk to chunk up to the smaller of the
 * file size and the RIFF size plus 8. It reads the data of the "EXIF" and "XMP " chunks only. Each
 * carrier with places is noted in the survey, and the TIFF structure of the first EXIF chunk is
 * kept in ExifTiff. A short, overrunning or oversized chunk stops the walk with a Damage text
 * instead of an exception.
 */
#include "clean/containers/Webp.h"

#include <algorithm>
#include <cstring>

namespace {

// The top byte is widened before its shift, so a byte of 0x80 or more cannot shift into the sign
// bit of int.
std::uint32_t Little32(const std::uint8_t* AData) {
    return AData[0] | (AData[1] << 8) | (AData[2] << 16) | (std::uint32_t{AData[3]} << 24);
}

} // namespace

bool IsWebp(const std::uint8_t* AHead, std::size_t ASize) {
    // Needs at least 12 bytes: "RIFF" at 0, the size at 4 and "WEBP" at 8.
    return ASize >= 12 && std::memcmp(AHead, "RIFF", 4) == 0 && std::memcmp(AHead + 8, "WEBP", 4) == 0;
}

TChunkSurvey SurveyWebp(const IFileReader& AFile) {
    TChunkSurvey survey;
    const std::uint64_t size = AFile.Size();
    std::uint8_t header[12];
    if (!AFile.ReadAt(0, header, sizeof header) || !IsWebp(header, sizeof header)) {
        survey.Damage = "not a WebP file";
        return survey;
    }
    // The RIFF size bounds the chunks; a file cut short is walked to its end, and what follows the RIFF data
    // is no chunk of it.
    const std::uint64_t end = std::min<std::uint64_t>(size, std::uint64_t{Little32(header + 4)} + 8);
    // Chunks start after the 12-byte header; end is the bound computed above, so a RIFF size of
    // 100 in a 500-byte file gives end 108, and in a 60-byte file gives end 60.
    std::uint64_t at = 12;
    while (at < end) {
        std::uint8_t chunk[8];
        if (end - at < 8 || !AFile.ReadAt(at, chunk, sizeof chunk)) {
            survey.Damage = "the WebP chunk at " + std::to_string(at) + " is cut short";
            return survey;
        }
        const std::uint64_t dataSize = Little32(chunk + 4);
        // Written as end - at - 8 so that no sum can overflow, since at + 8 <= end holds here; a
        // 10-byte chunk at 12 with end 30 passes (10 <= 10).
        if (dataSize > end - at - 8) {
            survey.Damage = "the WebP chunk at " + std::to_string(at) + " runs past the end of the file";
            return survey;
        }
        const bool exif = std::memcmp(chunk, "EXIF", 4) == 0;
        const bool xmp = std::memcmp(chunk, "XMP ", 4) == 0;
        if (exif || xmp) {
            // MaxChunkRead caps the buffer allocated from a size read out of the file.
            if (dataSize > MaxChunkRead) {
                survey.Damage = "the WebP chunk at " + std::to_string(at) + " is too large to be read";
                return survey;
            }
            std::vector<std::uint8_t> data(static_cast<std::size_t>(dataSize));
            if (!AFile.ReadAt(at + 8, data.data(), data.size())) {
                survey.Damage = "the WebP chunk at " + std::to_string(at) + " cannot be read";
                return survey;
            }
            TChunkCarrier carrier;
            carrier.Content = exif ? TChunkContent::Exif : TChunkContent::Xmp;
            carrier.ChunkAt = at;
            // The chunk as it stands includes its header and pad byte: a data size of 5 gives 8 +
            // 5 + 1 = 14.
            carrier.ChunkSize = 8 + dataSize + (dataSize & 1);
            carrier.DataAt = at + 8;
            carrier.DataSize = dataSize;
            carrier.Places = ContentPlaces(carrier.Content, data.data(), data.size(), &survey.Findings.XMPLatitude,
                                           &survey.Findings.XMPLongitude);
            if (exif)
                NoteExifBlock(survey, carrier.DataAt, carrier.DataSize);
            // Only the first EXIF chunk's TIFF is kept; TiffStart gives its start within the data,
            // or a negative value when none is found.
            if (exif && survey.ExifTiff.empty()) {
                const std::int64_t tiff = TiffStart(data.data(), data.size());
                if (tiff >= 0)
                    survey.ExifTiff.assign(data.begin() + tiff, data.end());
            }
            // A chunk without places is not recorded as a carrier, though its EXIF block has
            // already been noted above.
            if (!carrier.Places.Empty())
                NoteCarrier(survey, carrier);
        }
        // The pad byte of an odd size may be missing at the very end of the file.
        at += 8 + dataSize + (dataSize & 1);
    }
    return survey;
}
