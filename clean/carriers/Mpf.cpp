// Multi-Picture Format: the MP index in the main image's APP2 "MPF" segment and the secondary images it lists.
// A secondary image's GPS directory is cleaned where it stands by the Exif carrier's cleaner, so the images keep
// their sizes and the index its offsets.

#include "clean/carriers/Mpf.h"

#include <algorithm>
#include <cstring>

#include "clean/carriers/ExifGpsDirectory.h"
#include "clean/carriers/Xmp.h"
#include "clean/containers/JpegSegments.h"
#include "exif/BaseUtils.h"
#include "exif/Exif.h"

namespace {

constexpr std::string_view MPFHeader{"MPF\0", 4};
constexpr std::string_view ExifHeader{"Exif\0\0", 6};
constexpr std::string_view XMPHeader{"http://ns.adobe.com/xap/1.0/\0", 29};
// The MP entry tag. Its value holds 16 bytes per image, as the loop in ReadMPFIndex reads them.
constexpr std::uint16_t MPEntryTag = 0xB002;
// More than the segments of any secondary image before its image data.
constexpr std::uint64_t MaxSecondaryHead = 4u * 1024 * 1024;

// False for data shorter than AText, so memcmp never reads past ASize.
bool Starts(const std::uint8_t* AData, std::size_t ASize, std::string_view AText) {
    return ASize >= AText.size() && std::memcmp(AData, AText.data(), AText.size()) == 0;
}

// Reads numbers of a TIFF structure held in [FData, FData + FSize) in its byte order; out-of-range reads give
// false.
class TTiffView {
public:
    TTiffView(const std::uint8_t* AData, std::size_t ASize) : FData(AData), FSize(ASize) {}

    // Checks the "II" or "MM" byte order mark and the magic 42 of a TIFF header. Every later Word
    // and Long read uses the byte order set here.
    bool Open() {
        if (FSize < 8)
            return false;
        if (FData[0] == 'I' && FData[1] == 'I')
            FBig = false;
        else if (FData[0] == 'M' && FData[1] == 'M')
            FBig = true;
        else
            return false;
        std::uint16_t magic = 0;
        return Word(2, magic) && magic == 42;
    }
    bool Big() const { return FBig; }
    std::size_t Size() const { return FSize; }

    // AAt is 64-bit, so adding 2 to a 32-bit offset read from the data cannot wrap before the
    // bounds check.
    bool Word(std::uint64_t AAt, std::uint16_t& AValue) const {
        if (AAt + 2 > FSize)
            return false;
        const std::uint8_t* p = FData + AAt;
        AValue = FBig ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
        return true;
    }
    bool Long(std::uint64_t AAt, std::uint32_t& AValue) const {
        if (AAt + 4 > FSize)
            return false;
        const std::uint8_t* p = FData + AAt;
        AValue = FBig ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]
                      : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
        return true;
    }
    // The first directory's entry with tag AID: position of its type field; false when there is none.
    bool FindEntry(std::uint32_t AIfd, std::uint16_t AID, std::uint64_t& AEntry) const {
        std::uint16_t count = 0;
        if (!Word(AIfd, count))
            return false;
        for (std::uint64_t k = 0; k < count; ++k) {
            const std::uint64_t at = AIfd + 2 + 12 * k;
            std::uint16_t id = 0;
            if (!Word(at, id))
                return false;
            if (id == AID) {
                // The position returned is just after the tag word, at the entry's type field.
                // Callers read the type there, the count at +2 and the value or its offset at +6.
                AEntry = at + 2;
                return true;
            }
        }
        return false;
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    bool FBig = false;
};

// Loads the whole Exif block, and any exception from loading gives an empty position. The Exif GPS
// tags 1 to 4 fill LatRef, Lat, LonRef and Lon in that order. Malformed or empty tags are skipped,
// so a field can stay empty.
TAppendedPosition GPSTexts(const std::uint8_t* AData, std::size_t ASize) {
    TAppendedPosition position;
    TExifData exif;
    try {
        TUserMemoryStream stream(AData, static_cast<std::int64_t>(ASize));
        exif.LoadFromStream(stream);
    } catch (const std::exception&) {
        return position;
    }
    for (const TExifTag& tag : exif.GetSection(TExifSectionKind::esGPS)) {
        if (tag.ID() < 1 || tag.ID() > 4 || !tag.WellFormed() || tag.ElementCount() == 0)
            continue;
        std::string* texts[] = {&position.LatRef, &position.Lat, &position.LonRef, &position.Lon};
        *texts[tag.ID() - 1] = tag.AsString();
    }
    return position;
}

} // namespace

std::optional<TMPFIndex> ReadMPFIndex(const std::uint8_t* AHead, std::size_t AHeadSize) {
    const std::vector<TJpegSegmentSpan> segments = WalkJpegSegments(AHead, AHeadSize);
    // Only the first APP2 segment with the MPF header counts. If its index is malformed, the
    // result is nullopt even when a later MPF segment exists.
    for (const TJpegSegmentSpan& s : segments) {
        if (s.Marker != 0xE2 || !Starts(AHead + s.DataBegin, s.Size(), MPFHeader))
            continue;
        TTiffView tiff(AHead + s.DataBegin + MPFHeader.size(), s.Size() - MPFHeader.size());
        std::uint32_t ifd = 0, count = 0, valueAt = 0;
        std::uint64_t entry = 0;
        std::uint16_t type = 0;
        // The MP entry must be of TIFF type 7 (undefined bytes), and its count must be a nonzero
        // multiple of 16, one 16-byte entry per image.
        if (!tiff.Open() || !tiff.Long(4, ifd) || !tiff.FindEntry(ifd, MPEntryTag, entry) || !tiff.Word(entry, type) ||
            !tiff.Long(entry + 2, count) || type != 7 || count % 16 != 0 || count == 0)
            return std::nullopt;
        // A value longer than 4 bytes lies at an offset counted from the TIFF start. It must fit
        // inside the segment, which also makes the unchecked reads of the loop below stay in
        // range.
        if (count > 4 && (!tiff.Long(entry + 6, valueAt) || std::uint64_t{valueAt} + count > tiff.Size()))
            return std::nullopt;
        TMPFIndex index;
        // The position in AHead of the TIFF header. MP offsets are counted from here, which is why
        // FixMPFOffsets compares it before and after.
        index.TiffStart = s.DataBegin + MPFHeader.size();
        index.SegmentMarker = s.MarkerPos;
        index.BigEndian = tiff.Big();
        index.EntriesAt = count > 4 ? valueAt : entry + 6;
        for (std::uint64_t k = 0; k < count / 16; ++k) {
            std::uint32_t size = 0, offset = 0;
            // In each 16-byte entry, the image size is at +4 and the image offset at +8.
            tiff.Long(index.EntriesAt + 16 * k + 4, size);
            tiff.Long(index.EntriesAt + 16 * k + 8, offset);
            index.Sizes.push_back(size);
            index.Offsets.push_back(offset);
        }
        return index;
    }
    return std::nullopt;
}

TPartLocation ScanSecondaryImage(const IFileReader& AFile, std::uint64_t ABegin, std::uint64_t ASize) {
    TPartLocation result;
    std::uint8_t mark[2];
    // A span without the JPEG start marker is left alone with an empty result.
    if (ASize < 4 || !AFile.ReadAt(ABegin, mark, 2) || mark[0] != 0xFF || mark[1] != 0xD8)
        return result;
    std::vector<std::uint8_t> head;
    TJpegWalk walk;
    // A secondary image's segments are read as the main image's are; what does not fit is not believed.
    ReadJpegHead(AFile, ABegin, ASize, 64 * 1024, MaxSecondaryHead, head, walk);
    for (const TJpegSegmentSpan& s : walk.Segments) {
        if (s.Marker != 0xE1)
            continue;
        std::uint8_t* data = head.data() + s.DataBegin;
        if (Starts(data, s.Size(), ExifHeader)) {
            // The block is copied before cleaning. The copy is diffed against the cleaned block
            // for the edits, and GPSTexts reads the position from it while it still holds GPS
            // values.
            std::vector<std::uint8_t> before(data, data + s.Size());
            const TInPlaceResult cleaned = CleanTiffInPlace(data + ExifHeader.size(), s.Size() - ExifHeader.size());
            if (cleaned == TInPlaceResult::Nothing)
                continue;
            // A block that cannot be cleaned in place stops the whole scan. Rebuilding it would
            // change the image's size and break the index offsets.
            if (cleaned == TInPlaceResult::Refused)
                throw ELocationNotRemovable("its GPS directory cannot be cleared where it stands");
            result.Found = true;
            // Only the first complete position is kept; later blocks add edits only.
            if (!result.Position.Complete())
                result.Position = GPSTexts(before.data(), before.size());
            for (TByteEdit& edit : DiffAsEdits(before.data(), data, s.Size(), ABegin + s.DataBegin))
                result.Edits.push_back(std::move(edit));
        } else if (Starts(data, s.Size(), XMPHeader)) {
            // The packet text after the header is rewritten. Its edit writes the whole new text
            // from the first byte after the header.
            std::string text(reinterpret_cast<const char*>(data) + XMPHeader.size(), s.Size() - XMPHeader.size());
            if (!XMPHasLocation(text))
                continue;
            RemoveXMPLocation(text, true);
            result.Found = true;
            result.Edits.push_back(
                {ABegin + s.DataBegin + XMPHeader.size(), std::vector<std::uint8_t>(text.begin(), text.end())});
        }
    }
    return result;
}

// MP offsets count from the MPF TIFF start, which may itself have moved. The shift is therefore
// the tail's shift minus the TIFF start's move. For example, with a tail shift of -500 and the
// TIFF start moved from 30 to 20, the shift is -490, and offset 10000 becomes 9510.
void FixMPFOffsets(const TAppendedFindings& ABefore, std::uint8_t* AHead, std::size_t AHeadSize,
                   std::int64_t ATailShift) {
    if (!ABefore.MPF)
        return;
    const TMPFIndex& before = *ABefore.MPF;
    const std::optional<TMPFIndex> now = ReadMPFIndex(AHead, AHeadSize);
    // The new head must give back the same offsets at the same entry position. Otherwise the bytes
    // written below could land on something else.
    if (!now || now->Offsets != before.Offsets || now->EntriesAt != before.EntriesAt)
        throw ELocationNotRemovable("The MPF index of the copy cannot be found again");
    const std::int64_t shift = ATailShift - (static_cast<std::int64_t>(now->TiffStart) -
                                             static_cast<std::int64_t>(before.TiffStart));
    if (shift == 0)
        return;
    for (std::size_t k = 0; k < before.Offsets.size(); ++k) {
        const std::uint64_t offset = before.Offsets[k];
        // The main image (offset 0) and anything that does not lie after the metadata stay as they are.
        if (offset == 0 || before.TiffStart + offset < ABefore.MetadataEnd)
            continue;
        const std::int64_t moved = static_cast<std::int64_t>(offset) + shift;
        // A moved offset must stay positive and fit the 32-bit field. Zero is the main image's
        // mark.
        if (moved <= 0 || moved > std::int64_t{0xFFFFFFFF})
            throw ELocationNotRemovable("The MPF index cannot point at image " + std::to_string(k + 1) +
                                        " of the copy");
        const auto value = static_cast<std::uint32_t>(moved);
        std::uint8_t* p = AHead + now->TiffStart + now->EntriesAt + 16 * k + 8;
        for (int b = 0; b < 4; ++b)
            p[now->BigEndian ? b : 3 - b] = static_cast<std::uint8_t>(value >> (8 * (3 - b)));
    }
}
