// Writing the Exif data as a TIFF structure: a fixed layout rebuilt on every save (IFD0, Exif, Interop, GPS,
// IFD1 with the thumbnail), pointer tags kept in step with the directories written, and the maker note left at
// the offset it was loaded from because its inner offsets only hold there.

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "exif/Exif.h"
#include "exif/JpegImage.h"
#include "exif/MakerNotes.h"
#include "exif/TiffWriter.h"

namespace {

using K = TExifSectionKind;

constexpr std::int64_t FirstDirectoryOffset = 8;
constexpr std::int64_t MaxThumbnailSize = 61440;
constexpr int ThumbnailBoxWidth = 160;
constexpr int ThumbnailBoxHeight = 120;
constexpr int MaxThumbnailQuality = 90;

int KindIndex(TExifSectionKind AKind) {
    return static_cast<int>(AKind);
} // 1 .. 6

// Values and directories start on even offsets, as TIFF asks: an odd value is followed by one zero byte.
std::int64_t Even(std::int64_t AValue) {
    return AValue + (AValue & 1);
}

struct TDirectoryLayout {
    std::int64_t Offset = 0;
    std::int64_t DirectorySize = 0; // 0: not written
    std::int64_t OutOfLineSize = 0;
    std::int64_t End() const { return Offset + DirectorySize + OutOfLineSize; }
};

struct TPointerTag {
    TTiffTagID ID;
    TExifSectionKind Target; // the section the tag points to (the thumbnail's own section for 0x0201)
};

// One save: the layout records, the pointer tags to fill in, the pinned maker note, the thumbnail bytes.
class TExifWriter {
public:
    explicit TExifWriter(TExifData& AData) : FData(AData), FEndianness(AData.Endianness()) {}

    void Run(TStream& AStream) {
        if (FData.RemovePaddingTagsOnSave())
            FData.RemovePaddingTags();
        RemoveUnreadableEntries();
        const std::int64_t start = AStream.Position();
        Size(K::esInterop, {});
        Size(K::esGPS, {});
        PinMakerNote();
        Size(K::esDetails, {{ExifTag::InteropSubDirectory, K::esInterop}});
        if (FData.HasThumbnail())
            PrepareThumbnail();
        else
            SizeThumbnailDirectoryAlone();
        Size(K::esGeneral, {{ExifTag::ExifSubDirectory, K::esDetails}, {ExifTag::GPSSubDirectory, K::esGPS}});
        LayOut();
        std::vector<std::uint8_t> bytes = Write();
        AStream.SetPosition(start);
        AStream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }

private:
    TExtendableExifSection& Section(TExifSectionKind AKind) { return FData.GetSection(AKind); }
    TDirectoryLayout& Layout(TExifSectionKind AKind) { return FLayout[KindIndex(AKind) - 1]; }

    // Pointer tags follow the directories exactly: present when (and only when) their target is written.
    void Size(TExifSectionKind AKind, std::initializer_list<TPointerTag> APointers) {
        TExtendableExifSection& section = Section(AKind);
        for (const TPointerTag& p : APointers) {
            if (Layout(p.Target).DirectorySize > 0 || p.Target == AKind) {
                FPointers.push_back({&section.AddOrUpdate(p.ID, TTiffDataType::tdLong, 1), p.Target});
            } else {
                section.Remove(p.ID);
            }
        }
        if (AKind != K::esGeneral && section.Count() == 0)
            return;
        TDirectoryLayout& layout = Layout(AKind);
        layout.OutOfLineSize = 0;
        for (const TExifTag& tag : section)
            if (tag.DataSize() > 4 && &tag != FMakerNote)
                layout.OutOfLineSize += Even(tag.DataSize());
        layout.DirectorySize = 12 * std::int64_t{section.Count()} + 6;
    }

    // An entry that could not be read (bad type, value outside the data) was loaded as an empty UNDEFINED tag.
    // Written back it would turn an entry readers skip into a tag that claims to be something; it goes instead.
    void RemoveUnreadableEntries() {
        for (TExifSectionKind kind : {K::esGeneral, K::esDetails, K::esInterop, K::esGPS, K::esThumbnail}) {
            TExtendableExifSection& section = Section(kind);
            for (int i = section.Count() - 1; i >= 0; --i)
                if (!section.Tags(i).WellFormed() && section.Tags(i).ElementCount() == 0)
                    section.Tags(i).Delete();
        }
    }

    // The maker note stays where it was loaded. An offset-schema value says how far it had been moved since its
    // inner offsets were made; a positive one is undone (and zeroed, as it no longer applies). Values that would
    // move the note into the header, or forward, are not applied: the reader treats them as distances back, and
    // a forward move by a hostile value could reach gigabytes.
    void PinMakerNote() {
        TExifTag* note = Section(K::esDetails).Find(ExifTag::MakerNote);
        if (!note || note->OriginalDataOffset() == 0 || note->DataSize() <= 4)
            return;
        FMakerNote = note;
        FPinnedOffset = note->OriginalDataOffset();
        // The span kept free for it: its loaded size, or more when its value grew since.
        FPinnedSize = std::max<std::int64_t>(note->OriginalDataSize(), note->DataSize());
        // Values of its directory that run past its end keep the bytes they had there.
        try {
            if (TExifMakerNote* view = FData.MakerNote(); view && note->DataSize() == note->OriginalDataSize()) {
                const std::vector<std::uint8_t>& following = FData.MakerNoteFollowingBytes();
                FMakerNoteTail.assign(following.begin(), following.begin() + view->FollowingBytesUsed(following));
                FPinnedSize = std::max<std::int64_t>(FPinnedSize, note->DataSize() + std::ssize(FMakerNoteTail));
            }
        } catch (const EInvalidMakerNoteFormat&) { // no view, so no values to keep
        }
        TExifTag* schema = Section(K::esDetails).Find(ExifTag::OffsetSchema);
        if (!schema || schema->DataType() != TTiffDataType::tdSLong || schema->ElementCount() != 1)
            return;
        std::int32_t shift;
        std::memcpy(&shift, schema->DataBytes(), 4);
        const std::int64_t moved = FPinnedOffset - std::int64_t{shift};
        if (shift >= 0 && moved >= FirstDirectoryOffset) {
            FPinnedOffset = moved;
            std::memset(schema->DataBytes(), 0, 4); // straight into the value: no change notification
        }
    }

    void PrepareThumbnail() {
        TJpegImage& image = FData.Thumbnail();
        FThumbnail = image.SaveToBytes();
        TUserMemoryStream view(FThumbnail.data(), static_cast<std::int64_t>(FThumbnail.size()));
        const std::int64_t measured = MeasureJPEGData(view);
        if (measured > 0 && measured < static_cast<std::int64_t>(FThumbnail.size()))
            FThumbnail.resize(static_cast<std::size_t>(measured));
        if (static_cast<std::int64_t>(FThumbnail.size()) > MaxThumbnailSize) {
            FThumbnail.clear();
            FData.StandardizeThumbnail();
            image.SetCompressionQuality(std::min(image.CompressionQuality(), MaxThumbnailQuality));
            // A thumbnail that fitted the box already is still encoded anew: what made it large (quality,
            // embedded segments) goes.
            if (!image.Modified())
                image.SetPixels(image.Width(), image.Height(), image.Pixels());
            FThumbnail = image.SaveToBytes();
            if (static_cast<std::int64_t>(FThumbnail.size()) > MaxThumbnailSize)
                throw EOrvikExifException("Assertion failure: the thumbnail is still larger than 61440 bytes "
                                          "after scaling it down");
        }
        TExtendableExifSection& thumbnail = Section(K::esThumbnail);
        thumbnail.SetWordValue(ExifTag::Compression, 0, 6);
        thumbnail.SetLongWordValue(ExifTag::ThumbnailSize, 0, static_cast<std::uint32_t>(FThumbnail.size()));
        Size(K::esThumbnail, {{ExifTag::ThumbnailOffset, K::esThumbnail}});
        Layout(K::esThumbnail).OutOfLineSize += static_cast<std::int64_t>(FThumbnail.size());
        FHasThumbnail = true;
    }

    // A thumbnail directory without a picture (its length 0, say) keeps its other tags, resolution and all. Its
    // offset points at the end of its data, and a length that promised a picture is set to 0: the picture it
    // promised was not there to be loaded. One with strips or tiles (an uncompressed picture, which is not
    // carried over) is left out as a whole: its pointers would lead into other data.
    void SizeThumbnailDirectoryAlone() {
        constexpr TTiffTagID StripOffsets = 0x0111, TileOffsets = 0x0144;
        TExtendableExifSection& thumbnail = Section(K::esThumbnail);
        if (thumbnail.Count() == 0 || thumbnail.Find(StripOffsets) || thumbnail.Find(TileOffsets))
            return;
        if (thumbnail.Find(ExifTag::ThumbnailOffset)) {
            if (thumbnail.GetLongWordValue(ExifTag::ThumbnailSize, 0, 0) != 0)
                thumbnail.SetLongWordValue(ExifTag::ThumbnailSize, 0, 0);
            Size(K::esThumbnail, {{ExifTag::ThumbnailOffset, K::esThumbnail}});
        } else {
            Size(K::esThumbnail, {});
        }
    }

    void LayOut() {
        std::int64_t offset = FirstDirectoryOffset;
        for (TExifSectionKind kind :
             {K::esGeneral, K::esDetails, K::esInterop, K::esGPS, K::esThumbnail, K::esMakerNote}) {
            TDirectoryLayout& layout = Layout(kind);
            layout.Offset = Even(offset) & 0xFFFFFFFF;
            // A section that would overlap the pinned maker note moves behind it, the later ones with it.
            if (FMakerNote && layout.End() > FPinnedOffset && layout.Offset < FPinnedOffset + FPinnedSize)
                layout.Offset = Even(FPinnedOffset + FPinnedSize);
            offset = layout.End();
        }
        for (const auto& [tag, target] : FPointers) {
            const TDirectoryLayout& layout = Layout(target);
            const std::int64_t value =
                target == K::esThumbnail ? layout.End() - static_cast<std::int64_t>(FThumbnail.size()) : layout.Offset;
            const auto v = static_cast<std::uint32_t>(value);
            std::memcpy(tag->DataBytes(), &v, 4); // straight into the value: no change notification
        }
    }

    std::vector<std::uint8_t> Write() {
        std::int64_t total = FirstDirectoryOffset;
        for (const TDirectoryLayout& layout : FLayout)
            if (layout.DirectorySize > 0)
                total = std::max(total, layout.End());
        if (FMakerNote)
            total = std::max(total, FPinnedOffset + FMakerNote->DataSize() + std::ssize(FMakerNoteTail));
        if (total > std::numeric_limits<std::uint32_t>::max())
            throw EOrvikExifException("Exif data is too large to be written as a TIFF structure");
        // Gap bytes (around a pinned maker note) are zero: nothing of an earlier content survives there.
        std::vector<std::uint8_t> out(static_cast<std::size_t>(total));
        out[0] = out[1] = FEndianness == TEndianness::BigEndian ? 'M' : 'I';
        PutTiffWord(out.data() + 2, 42, FEndianness);
        PutTiffLong(out.data() + 4, static_cast<std::uint32_t>(Layout(K::esGeneral).Offset), FEndianness);
        for (TExifSectionKind kind : {K::esGeneral, K::esDetails, K::esInterop, K::esGPS, K::esThumbnail})
            if (Layout(kind).DirectorySize > 0)
                WriteDirectory(kind, out);
        if (FHasThumbnail && Layout(K::esThumbnail).DirectorySize > 0) {
            const std::int64_t at = Layout(K::esThumbnail).End() - static_cast<std::int64_t>(FThumbnail.size());
            std::copy(FThumbnail.begin(), FThumbnail.end(), out.begin() + at);
        }
        if (FMakerNote && FMakerNote->DataSize() > 0) {
            std::memcpy(out.data() + FPinnedOffset, FMakerNote->DataBytes(),
                        static_cast<std::size_t>(FMakerNote->DataSize()));
            std::copy(FMakerNoteTail.begin(), FMakerNoteTail.end(), out.begin() + FPinnedOffset + FMakerNote->DataSize());
        }
        return out;
    }

    void WriteDirectory(TExifSectionKind AKind, std::vector<std::uint8_t>& AOut) {
        const TDirectoryLayout& layout = Layout(AKind);
        TExtendableExifSection& section = Section(AKind);
        std::uint8_t* entry = AOut.data() + layout.Offset;
        PutTiffWord(entry, static_cast<std::uint16_t>(section.Count()), FEndianness);
        entry += 2;
        std::int64_t dataOffset = layout.Offset + layout.DirectorySize;
        std::vector<std::uint8_t> value;
        for (const TExifTag& tag : section) {
            const auto type = static_cast<std::uint16_t>(tag.DataType());
            PutTiffWord(entry, tag.ID(), FEndianness);
            PutTiffWord(entry + 2, type, FEndianness);
            PutTiffLong(entry + 4, static_cast<std::uint32_t>(tag.ElementCount()), FEndianness);
            value.clear();
            AppendTiffValue(value, tag.DataBytes(), tag.DataSize(), type, FEndianness);
            if (&tag == FMakerNote) {
                PutTiffLong(entry + 8, static_cast<std::uint32_t>(FPinnedOffset), FEndianness);
            } else if (tag.DataSize() > 4) {
                PutTiffLong(entry + 8, static_cast<std::uint32_t>(dataOffset), FEndianness);
                std::copy(value.begin(), value.end(), AOut.begin() + dataOffset);
                dataOffset += Even(tag.DataSize());
            } else {
                std::memset(entry + 8, 0, 4);
                std::copy(value.begin(), value.end(), entry + 8);
            }
            entry += 12;
        }
        const std::int64_t next =
            AKind == K::esGeneral && Layout(K::esThumbnail).DirectorySize > 0 ? Layout(K::esThumbnail).Offset : 0;
        PutTiffLong(entry, static_cast<std::uint32_t>(next), FEndianness);
    }

    TExifData& FData;
    TEndianness FEndianness;
    std::array<TDirectoryLayout, 6> FLayout{};
    std::vector<std::pair<TExifTag*, TExifSectionKind>> FPointers;
    TExifTag* FMakerNote = nullptr;
    std::int64_t FPinnedOffset = 0;
    std::int64_t FPinnedSize = 0;
    std::vector<std::uint8_t> FMakerNoteTail; // bytes after the note that its directory uses
    std::vector<std::uint8_t> FThumbnail;
    bool FHasThumbnail = false;
};

} // namespace

void TExifData::SaveToStream(TStream& AStream) {
    TExifWriter(*this).Run(AStream);
}

void TExifData::SaveToStream(TStream& AStream) const {
    // The interface is const, but a save maintains pointer, thumbnail and padding tags in memory by design.
    const_cast<TExifData*>(this)->SaveToStream(AStream);
}

void TExifData::RemovePaddingTags() {
    // Visits all six sections, so the maker note is parsed on the way.
    for (TExifSectionKind kind : AllExifSectionKinds)
        GetSection(kind).RemovePaddingTag();
}

void TExifData::RemoveMakerNote() {
    GetSection(TExifSectionKind::esDetails).Remove(ExifTag::MakerNote);
}

void TExifData::StandardizeThumbnail() {
    if (!HasThumbnail())
        return;
    Thumbnail().ScaleToFit(ThumbnailBoxWidth, ThumbnailBoxHeight);
}
