/*
 * Reads a TIFF's header and image directories directly through IFileReader. PlanTiffInPlace turns
 * the in-place planner's result into edits or an error. TTiffReader checks the header and decodes
 * numbers in the byte order it declares, and Open must succeed before Word, Long or Number give
 * meaningful values. TiffXmpHoldsPosition searches the XMP entries of the first directory only.
 * EmbeddedJpegs follows the directory chain and SubIFD lists to collect the JPEG streams stored
 * inside the file.
 */
#include "clean/containers/Tiff.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "clean/Places.h"
#include "clean/carriers/ExifGpsDirectory.h"
#include "clean/carriers/Xmp.h"
#include "exif/Exceptions.h"

std::vector<TByteEdit> PlanTiffInPlace(const IFileReader& AFile) {
    std::vector<TByteEdit> edits;
    // Any result other than Cleaned throws, so edits are returned only for a Cleaned result.
    if (PlanTiffEdits(AFile, edits) != TInPlaceResult::Cleaned)
        throw ELocationNotRemovable(
            "The position could not be removed: the TIFF structure cannot be cleaned without moving its data");
    return edits;
}

namespace {

class TTiffReader {
public:
    explicit TTiffReader(const IFileReader& AFile) : FFile(AFile) {}

    bool Open() {
        std::uint8_t header[4];
        if (!FFile.ReadAt(0, header, 4) || header[0] != header[1] || (header[0] != 'I' && header[0] != 'M'))
            return false;
        FBig = header[0] == 'M';
        return Word(header + 2) == 42;
    }
    std::uint16_t Word(const std::uint8_t* P) const {
        return FBig ? static_cast<std::uint16_t>((P[0] << 8) | P[1]) : static_cast<std::uint16_t>((P[1] << 8) | P[0]);
    }
    std::uint32_t Long(const std::uint8_t* P) const {
        return FBig ? (std::uint32_t{P[0]} << 24) | (std::uint32_t{P[1]} << 16) | (std::uint32_t{P[2]} << 8) | P[3]
                    : (std::uint32_t{P[3]} << 24) | (std::uint32_t{P[2]} << 16) | (std::uint32_t{P[1]} << 8) | P[0];
    }
    // The value of an entry holding one SHORT or LONG.
    bool Number(const std::uint8_t* AEntry, std::uint32_t& AValue) const {
        const std::uint16_t type = Word(AEntry + 2);
        // The count field must be exactly 1 and the type SHORT (3) or LONG (4). A SHORT sits in
        // the first two bytes of the four-byte value field.
        if (Long(AEntry + 4) != 1 || (type != 3 && type != 4))
            return false;
        AValue = type == 3 ? Word(AEntry + 8) : Long(AEntry + 8);
        return true;
    }
    const IFileReader& File() const { return FFile; }

private:
    const IFileReader& FFile;
    bool FBig = false;
};

bool StartsJpeg(const IFileReader& AFile, std::uint64_t AAt, std::uint64_t ASize) {
    std::uint8_t soi[3];
    // AAt is tested against Size before the subtraction, so the range test cannot wrap. The stream
    // must be at least 3 bytes and begin FF D8 followed by another FF.
    return ASize >= 3 && AAt <= AFile.Size() && ASize <= AFile.Size() - AAt && AFile.ReadAt(AAt, soi, 3) &&
           soi[0] == 0xFF && soi[1] == 0xD8 && soi[2] == 0xFF;
}

} // namespace

bool TiffXmpHoldsPosition(const IFileReader& AFile) {
    TTiffReader tiff(AFile);
    std::uint8_t first[4], countBytes[2];
    // The first directory's offset sits at byte 4, and only that directory is searched.
    if (!tiff.Open() || !AFile.ReadAt(4, first, 4) || !AFile.ReadAt(tiff.Long(first), countBytes, 2))
        return false;
    const std::uint32_t count = tiff.Word(countBytes);
    std::vector<std::uint8_t> entries(12 * std::size_t{count});
    const std::uint64_t at = tiff.Long(first);
    // Entries past the end of the file: as many as it holds.
    const std::uint64_t fits = std::min<std::uint64_t>(count, (AFile.Size() - std::min(AFile.Size(), at + 2)) / 12);
    if (!AFile.ReadAt(at + 2, entries.data(), 12 * fits))
        return false;
    for (std::uint64_t k = 0; k < fits; ++k) {
        const std::uint8_t* entry = entries.data() + 12 * k;
        const std::uint16_t type = tiff.Word(entry + 2);
        // Per the JPEG summary above, Exif tag 0x02BC holds an XMP packet. With the element types
        // 1, 2 or 7 accepted here, its count is its length in bytes.
        if (tiff.Word(entry) != 0x02BC || (type != 1 && type != 2 && type != 7))
            continue;
        const std::uint64_t bytes = tiff.Long(entry + 4);
        // Up to four bytes are stored inside the entry's value field itself rather than at an
        // offset.
        if (bytes <= 4) {
            if (XMPHasLocation(std::string_view(reinterpret_cast<const char*>(entry + 8), bytes)))
                return true;
            continue;
        }
        // A packet over 64 MiB is not read; it is counted as holding a position.
        if (bytes > 64u * 1024 * 1024)
            return true;
        std::string text(static_cast<std::size_t>(bytes), '\0');
        // An unreadable packet is passed over and the next entry is tried.
        if (AFile.ReadAt(tiff.Long(entry + 8), text.data(), text.size()) && XMPHasLocation(text))
            return true;
    }
    return false;
}

std::vector<TEmbeddedJpeg> EmbeddedJpegs(const IFileReader& AFile) {
    std::vector<TEmbeddedJpeg> found;
    TTiffReader tiff(AFile);
    std::uint8_t first[4];
    if (!tiff.Open() || !AFile.ReadAt(4, first, 4))
        return found;
    // Both caps bound the work on looping or malformed directory chains.
    constexpr int MaxDirectories = 64;
    constexpr std::uint32_t MaxEntries = 1024;
    std::vector<std::uint32_t> pending{tiff.Long(first)};
    std::vector<std::uint32_t> seen;
    while (!pending.empty() && seen.size() < MaxDirectories) {
        const std::uint32_t at = pending.back();
        pending.pop_back();
        std::uint8_t countBytes[2];
        // Offsets below 8 fall inside the header, and 0 ends a chain. A directory already seen is
        // skipped, so cycles end.
        if (at < 8 || std::find(seen.begin(), seen.end(), at) != seen.end() || !AFile.ReadAt(at, countBytes, 2))
            continue;
        seen.push_back(at);
        const std::uint32_t count = std::min<std::uint32_t>(tiff.Word(countBytes), MaxEntries);
        // The four extra bytes take the next-directory offset that follows the entries.
        std::vector<std::uint8_t> entries(12 * std::size_t{count} + 4);
        if (!AFile.ReadAt(at + 2, entries.data(), entries.size()))
            continue;
        std::uint32_t jpegAt = 0, jpegSize = 0, compression = 0, stripAt = 0, stripSize = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint8_t* entry = entries.data() + 12 * k;
            const std::uint16_t id = tiff.Word(entry);
            std::uint32_t value = 0;
            if (id == 0x014A) { // SubIFDs: one or more offsets
                const std::uint32_t n = tiff.Long(entry + 4);
                // A single SubIFD offset sits in the value field. Two to 16 offsets are read from
                // the offset stored there, and the 64-byte buffer holds 16 of them exactly.
                if (n == 1 && tiff.Number(entry, value)) {
                    pending.push_back(value);
                } else if (n > 1 && n <= 16) {
                    std::uint8_t offsets[64];
                    if (AFile.ReadAt(tiff.Long(entry + 8), offsets, 4 * n))
                        for (std::uint32_t j = 0; j < n; ++j)
                            pending.push_back(tiff.Long(offsets + 4 * j));
                }
            } else if (tiff.Number(entry, value)) {
                // Only entries holding one SHORT or LONG reach this switch, and the last
                // occurrence of a tag wins.
                switch (id) {
                case 0x0201: jpegAt = value; break;
                case 0x0202: jpegSize = value; break;
                case 0x0103: compression = value; break;
                case 0x0111: stripAt = value; break;
                case 0x0117: stripSize = value; break;
                default: break;
                }
            }
        }
        if (StartsJpeg(AFile, jpegAt, jpegSize))
            found.push_back({jpegAt, jpegSize});
        // A strip is taken only for compression 6 or 7, and only when its offset and size entries
        // each hold one value.
        if ((compression == 6 || compression == 7) && StartsJpeg(AFile, stripAt, stripSize))
            found.push_back({stripAt, stripSize});
        // Pushed last, the next directory of the chain is popped before any SubIFDs pushed above.
        // A 0 at the end of the chain is dropped by the at < 8 test.
        pending.push_back(tiff.Long(entries.data() + 12 * count)); // the next directory of the chain
    }
    // Largest stream first.
    std::sort(found.begin(), found.end(), [](const TEmbeddedJpeg& A, const TEmbeddedJpeg& B) { return A.Size > B.Size; });
    return found;
}
