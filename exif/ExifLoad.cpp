// Loading: find the Exif (and XMP) carriers of a JPEG, PSD or bare TIFF stream, walk the TIFF structure into the
// six sections and record where everything was found, so that the writer can patch the file later. Only the
// segments before the image data are read; the entropy-coded data is never touched.

#include "exif/Exif.h"

#include <algorithm>
#include <cstring>

#include "exif/JpegImage.h"
#include "exif/XMPPacket.h"

namespace {

constexpr std::uint16_t ExifHeaderSize = 6;
constexpr char ExifHeader[ExifHeaderSize] = {'E', 'x', 'i', 'f', 0, 0};

// Loads the thumbnail JPEG a TIFF directory points to into the container's image holder.
class TThumbnailSink : public IStreamPersist {
public:
    explicit TThumbnailSink(TJpegImage& AImage) : FImage(AImage) {}
    void LoadFromStream(TStream& AStream) override {
        const std::int64_t position = AStream.Position();
        const std::int64_t size = std::max<std::int64_t>(0, AStream.Size() - position);
        if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&AStream); memory && memory->Memory()) {
            // Straight from the segment's bytes: the thumbnail is copied once.
            FImage.LoadFromBytes({memory->Memory() + position, static_cast<std::size_t>(size)});
            AStream.Seek(size, TSeekOrigin::soCurrent);
            return;
        }
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        if (!bytes.empty()) AStream.ReadBuffer(bytes.data(), size);
        FImage.LoadFromBytes(bytes);
    }
    void SaveToStream(TStream&) const override {}

private:
    TJpegImage& FImage;
};

// The GPS directory is followed whatever integer type its pointer was stored as, and kept when any of its
// entries can be read: a position hidden by one damaged entry or an odd pointer type would survive cleaning.
bool ParseGPSDirectory(const std::shared_ptr<ITiffParser>& AParser, TExifTag& APointer,
                       std::shared_ptr<IFoundTiffDirectory>& ADirectory) {
    if (APointer.ElementCount() != 1 || !APointer.DataBytes())
        return false;
    std::uint32_t offset = 0;
    switch (APointer.DataType()) {
    case TTiffDataType::tdByte:
    case TTiffDataType::tdSByte:
        offset = APointer.DataBytes()[0];
        break;
    case TTiffDataType::tdShort:
    case TTiffDataType::tdSShort: {
        std::uint16_t value;
        std::memcpy(&value, APointer.DataBytes(), 2);
        offset = value;
        break;
    }
    case TTiffDataType::tdLong:
    case TTiffDataType::tdSLong:
    case TTiffDataType::tdIFD:
        std::memcpy(&offset, APointer.DataBytes(), 4);
        break;
    default:
        return false;
    }
    auto directory = std::make_shared<TFoundTiffDirectory>(AParser, APointer.Parent(), APointer.ID(), offset, 0);
    const TTiffTagInfoDynArray& tags = directory->TagInfo();
    if (std::none_of(tags.begin(), tags.end(), [](const TTiffTagInfo& ATag) { return ATag.IsWellFormed(); }))
        return false;
    ADirectory = std::move(directory);
    return true;
}

} // namespace

// Loading never notifies and never leaves the container modified, whatever happens on the way.
class TExifLoadBracket {
public:
    explicit TExifLoadBracket(TCustomExifData& AData, bool& AChangedWhileUpdating, bool& AModified)
        : FData(AData), FChangedWhileUpdating(AChangedWhileUpdating), FModified(AModified) {
        FData.BeginUpdate();
    }
    ~TExifLoadBracket() {
        FChangedWhileUpdating = false;
        FData.EndUpdate();
        FModified = false;
    }
    TExifLoadBracket(const TExifLoadBracket&) = delete;
    TExifLoadBracket& operator=(const TExifLoadBracket&) = delete;

private:
    TCustomExifData& FData;
    bool& FChangedWhileUpdating;
    bool& FModified;
};

bool TExifData::LoadFromGraphic(const std::string& AFileName) {
    TFileStream stream(AFileName, TFileMode::fmOpenRead);
    return LoadGraphicMetadata(stream);
}

bool TExifData::LoadFromGraphic(TStream& AStream) { return LoadGraphicMetadata(AStream); }

bool TExifData::LoadFromGraphic(const IStreamPersist& AGraphic) {
    TMemoryStream stream;
    AGraphic.SaveToStream(stream);
    stream.SetPosition(0);
    return LoadGraphicMetadata(stream);
}

void TExifData::LoadFromStream(TStream& AStream) {
    Clear(false);
    LoadTiffMetadata(AStream, false);
}

bool TExifData::IsSupportedGraphic(TStream& AStream) {
    TEndianness endianness;
    return IsJPEGStream(AStream) || IsPSDStream(AStream) || TryReadTiffHeader(AStream, endianness, false);
}

bool TExifData::IsSupportedGraphic(const std::string& AFileName) {
    TFileStream stream(AFileName, TFileMode::fmOpenRead);
    return IsSupportedGraphic(stream);
}

bool TExifData::LoadGraphicMetadata(TStream& AStream) {
    FMetadataInSource = {};
    FXMPSegmentPosition = 0;
    FXMPPacketSizeInSource = 0;
    bool result = false;
    TExifLoadBracket bracket(*this, FChangedWhileUpdating, FModified);
    Clear(true);

    if (IsJPEGStream(AStream)) {
        result = true;
        bool exifTaken = false;
        bool xmpTaken = false;
        for (const std::shared_ptr<IFoundJPEGSegment>& segment : Enumerate(ScanJPEGSegments(AStream, {jmApp1}))) {
            if (!exifTaken && segment->IsExifBlock(true)) {
                exifTaken = true;
                FMetadataInSource.Include(TJPEGMetadataKind::mkExif);
                segment->Data().SetPosition(0);
                LoadTiffMetadata(segment->Data(), false);
                FOffsetBase += segment->DataOffset();
            } else if (!xmpTaken && segment->IsXMPBlock(true)) {
                xmpTaken = true;
                FMetadataInSource.Include(TJPEGMetadataKind::mkXMP);
                FXMPSegmentPosition = segment->Offset();
                FXMPPacketSizeInSource = segment->Data().Size();
                FXMPPacket->SetDataToLazyLoad(segment);
            }
            // Only the first Exif and the first XMP block count; further APP1 segments are passed over.
        }
    } else if (IsPSDStream(AStream)) {
        result = true;
        bool exifTaken = false;
        bool xmpTaken = false;
        TPSDInfo info;
        for (const std::shared_ptr<IAdobeResBlock>& block : Enumerate(ScanPSDResourceBlocks(AStream, info))) {
            if (!exifTaken && block->IsExifBlock(true)) {
                exifTaken = true;
                FMetadataInSource.Include(TJPEGMetadataKind::mkExif);
                block->Data().SetPosition(0);
                LoadTiffMetadata(block->Data(), false);
            } else if (!xmpTaken && block->IsXMPBlock(true)) {
                xmpTaken = true;
                FMetadataInSource.Include(TJPEGMetadataKind::mkXMP);
                FXMPPacketSizeInSource = block->Data().Size();
                FXMPPacket->SetDataToLazyLoad(block);
            }
        }
    } else {
        TEndianness endianness;
        if (TryReadTiffHeader(AStream, endianness, false)) {
            result = true;
            LoadTiffMetadata(AStream, true);
            if (!Empty()) FMetadataInSource.Include(TJPEGMetadataKind::mkExif);
            if (FXMPPacket->DataToLazyLoad() || FXMPPacket->GetSchemaCount() > 0)
                FMetadataInSource.Include(TJPEGMetadataKind::mkXMP);
        }
    }
    return result;
}

void TExifData::LoadTiffMetadata(TStream& AStream, bool ATiffImage) {
    if (MatchSignature(AStream, ExifHeader, ExifHeaderSize, false)) ATiffImage = false;
    TExifLoadBracket bracket(*this, FChangedWhileUpdating, FModified);

    const std::shared_ptr<ITiffParser> parser = ParseTiff(AStream);
    FOffsetBase = parser->BasePosition();
    FEndianness = parser->Endianness();

    TTiffParserEnumerator directories = parser->GetEnumerator();
    while (directories.MoveNext()) {
        const std::shared_ptr<IFoundTiffDirectory> directory = directories.Current();
        if (directory->Index() == 0) {
            SectionNoMakerNote(TExifSectionKind::esGeneral).LoadFromDirectory(*directory, ATiffImage);
            std::shared_ptr<ITiffTag> tag;
            if (directory->FindTag(ExifTag::IPTC, tag) && tag->IsIPTCBlock(true)) FEmbeddedIPTC.SetDataToLazyLoad(tag);
            // A JPEG's own XMP segment wins over a copy inside the TIFF structure.
            if ((ATiffImage || (!FXMPPacket->DataToLazyLoad() && FXMPPacket->GetSchemaCount() == 0)) &&
                directory->FindTag(ExifTag::XMP, tag) && tag->IsXMPBlock(true))
                FXMPPacket->SetDataToLazyLoad(tag);
        } else {
            if (ATiffImage && !directory->IsExifThumbnailDirectory()) break;
            SectionNoMakerNote(TExifSectionKind::esThumbnail).LoadFromDirectory(*directory, ATiffImage);
            TThumbnailSink sink(Thumbnail());
            if (!directory->TryLoadExifThumbnail(sink) || Thumbnail().Empty()) FThumbnailOrNil.reset();
            break; // further directories of the chain are not part of Exif data
        }
    }

    // Sub-directories: Exif and GPS hang off IFD0, Interop off the Exif directory.
    struct TSubDirectory {
        TExifSectionKind Source;
        TTiffTagID PointerID;
        TExifSectionKind Target;
    };
    static constexpr TSubDirectory SubDirectories[] = {
        {TExifSectionKind::esGeneral, ExifTag::ExifSubDirectory, TExifSectionKind::esDetails},
        {TExifSectionKind::esGeneral, ExifTag::GPSSubDirectory, TExifSectionKind::esGPS},
        {TExifSectionKind::esDetails, ExifTag::InteropSubDirectory, TExifSectionKind::esInterop},
    };
    for (const TSubDirectory& sub : SubDirectories) {
        TExifTag* pointer = SectionNoMakerNote(sub.Source).Find(sub.PointerID);
        std::shared_ptr<IFoundTiffDirectory> directory;
        if (pointer && (parser->ParseSubDirectory(*pointer, directory) ||
                        (sub.Target == TExifSectionKind::esGPS && ParseGPSDirectory(parser, *pointer, directory))))
            SectionNoMakerNote(sub.Target).LoadFromDirectory(*directory, ATiffImage);
    }

    // The maker note is only recognised here; it is parsed when its section is first asked for.
    if (TExifTag* makerNote = SectionNoMakerNote(TExifSectionKind::esDetails).Find(ExifTag::MakerNote)) {
        FMakerNoteType = &HeaderlessMakerNoteClass();
        const std::vector<const TExifMakerNoteClass*> registry = RegisteredMakerNoteTypes();
        for (auto it = registry.rbegin(); it != registry.rend(); ++it)
            if ((*it)->FormatIsOK(*makerNote)) {
                FMakerNoteType = *it;
                break;
            }
        // Some maker notes have values that run a few bytes past the note's end; the writer keeps those bytes.
        const std::int64_t from = parser->BasePosition() + makerNote->OriginalDataOffset() + makerNote->DataSize();
        const std::int64_t count = std::min(AStream.Size() - from, MakerNoteFollowingLimit);
        if (makerNote->OriginalDataOffset() > 0 && count > 0) {
            FMakerNoteFollowingBytes.resize(static_cast<std::size_t>(count));
            AStream.SetPosition(from);
            AStream.ReadBuffer(FMakerNoteFollowingBytes.data(), count);
        }
    }
}
