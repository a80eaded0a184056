/*
 * Recognises the kind of a camera maker's private block and reads its directory into the
 * container's esMakerNote section. Each kind is a TExifMakerNote subclass with static
 * IdentifyFormat and GetLayout functions. TMakerNoteClassOf wraps those in one class object per
 * kind, returned by the kind's Class(), and the container uses that object to test the format and
 * to Create the view. The constructor identifies the header, lets GetLayout change byte order and
 * offset rule, derives base, offset and correction, parses, and retries once in the other byte
 * order. FollowingBytesUsed reuses the stored parse parameters to measure how far the directory
 * reaches past the tag's data.
 */
#include "exif/MakerNotes.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace {

// The class reference of a kind: forwards the class-level operations to T's static ones.
template <class T> class TMakerNoteClassOf final : public TMakerNoteClassBase {
public:
    // The name is the kind's ClassNameText constant.
    const char* ClassName() const override { return T::ClassNameText; }
    bool IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize) const override {
        return T::IdentifyFormat(ASourceTag, AHeaderSize);
    }
    void GetLayout(TExifTag& ASourceTag, TEndianness& AEndianness,
                   TExifDataOffsetsType& ADataOffsetsType) const override {
        T::GetLayout(ASourceTag, AEndianness, ADataOffsetsType);
    }
    std::shared_ptr<TExifMakerNote> Create(TExifSection& ASection) const override {
        // Constructs T with this class object as its class; the TExifMakerNote constructor parses
        // at once and may throw EInvalidMakerNoteFormat.
        return std::make_shared<T>(*this, ASection);
    }
    // Only TUnrecognizedMakerNote answers true, which makes the constructor return before it looks
    // for any tag.
    bool ParsesNothing() const override { return std::is_same_v<T, TUnrecognizedMakerNote>; }
};

// The data starts with ASignature and holds more than AMinCount elements.
bool StartsWith(const TExifTag& ATag, std::string_view ASignature, std::int32_t AMinCount) {
    // Both count and size are checked: the element count must exceed AMinCount, and the byte size
    // must cover the signature before memcmp reads it; Apple needs more than 14 elements.
    const std::int32_t size = ATag.DataSize();
    return ATag.ElementCount() > AMinCount && size >= static_cast<std::int32_t>(ASignature.size()) &&
           std::memcmp(ATag.DataBytes(), ASignature.data(), ASignature.size()) == 0;
}

TCustomExifData* OwnerOf(const TExifTag& ATag) {
    // A tag outside a section, or a section without an owner, gives null.
    return ATag.Section() ? ATag.Section()->Owner() : nullptr;
}

// Camera make or model as the container's string properties read them; empty without a container.
std::string GeneralText(const TExifTag& ATag, TTiffTagID AID) {
    TCustomExifData* owner = OwnerOf(ATag);
    // With no container the empty text matches none of the make tests below, so every make-based
    // kind is rejected.
    return owner ? owner->SectionNoMakerNote(TExifSectionKind::esGeneral).GetStringValue(AID) : std::string();
}

bool HeaderlessForMake(int& AHeaderSize, bool AMatches) {
    // Headerless kinds keep their directory at data byte 0; the header size is set even when the
    // make does not match.
    AHeaderSize = 0;
    return AMatches;
}

} // namespace

// --- Class-level operations ---

bool TMakerNoteClassBase::FormatIsOK(TExifTag& ASourceTag) const {
    int headerSize = 0;
    // The cheap type and count checks run first, so IdentifyFormat, which may read the container,
    // runs only for plausible tags; the header size it reports is discarded here.
    return ASourceTag.DataType() == TTiffDataType::tdUndefined && ASourceTag.ElementCount() >= 2 &&
           IdentifyFormat(ASourceTag, headerSize);
}

const TExifMakerNoteClass& TUnrecognizedMakerNote::Class() {
    // A function-local static: one class object per kind, built on first use and alive for the
    // rest of the program.
    static const TMakerNoteClassOf<TUnrecognizedMakerNote> instance;
    return instance;
}

const TExifMakerNoteClass& THeaderlessMakerNote::Class() {
    static const TMakerNoteClassOf<THeaderlessMakerNote> instance;
    return instance;
}

// Defines Class() the same way for each registered kind.
#define TESSALY_CLASS_OF(AName)                                                                                        \
    const TExifMakerNoteClass& AName::Class() {                                                                        \
        static const TMakerNoteClassOf<AName> instance;                                                                \
        return instance;                                                                                               \
    }
TESSALY_CLASS_OF(TAppleMakerNote)
TESSALY_CLASS_OF(TCasio2MakerNote)
TESSALY_CLASS_OF(TPanasonicMakerNote)
TESSALY_CLASS_OF(TNikonType3MakerNote)
TESSALY_CLASS_OF(TNikonType1MakerNote)
TESSALY_CLASS_OF(TSonyMakerNote)
TESSALY_CLASS_OF(TPentaxMakerNote)
TESSALY_CLASS_OF(TCanonMakerNote)
TESSALY_CLASS_OF(TNikonType2MakerNote)
TESSALY_CLASS_OF(TKonicaMinoltaMakerNote)
TESSALY_CLASS_OF(TCasioMakerNote)
#undef TESSALY_CLASS_OF

bool TAppleMakerNote::IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize) {
    // The header size is set before the test, so it is set even when the test fails.
    AHeaderSize = 14;
    // The explicit length keeps the embedded zero bytes; a plain literal would stop at the first
    // NUL.
    return StartsWith(ASourceTag, std::string_view("Apple iOS\0\0\x01MM", 14), 14);
}

void TAppleMakerNote::GetLayout(TExifTag&, TEndianness&, TExifDataOffsetsType& ADataOffsetsType) {
    // Apple's offsets count from the first byte of the maker note, not from the TIFF header: read from the
    // header, every value outside the directory would be lost.
    ADataOffsetsType = TExifDataOffsetsType::doFromMakerNoteStart;
}

bool TCasio2MakerNote::IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize) {
    AHeaderSize = 6;
    return StartsWith(ASourceTag, std::string_view("QVC\0\0\0", 6), 6);
}

bool TPanasonicMakerNote::IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize) {
    AHeaderSize = 12;
    return StartsWith(ASourceTag, std::string_view("Panasonic\0\0\0", 12), 12);
}

void TPanasonicMakerNote::GetLayout(TExifTag&, TEndianness& AEndianness, TExifDataOffsetsType&) {
    // Forced whatever the Exif data's byte order.
    AEndianness = TEndianness::SmallEndian;
}

bool TNikonType3MakerNote::IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize) {
    AHeaderSize = 18;
    // Only 7 signature bytes are compared, but more than 18 elements are required so the whole
    // 18-byte header fits.
    return StartsWith(ASourceTag, std::string_view("Nikon\0\x02", 7), 18);
}

void TNikonType3MakerNote::GetLayout(TExifTag& ASourceTag, TEndianness& AEndianness,
                                     TExifDataOffsetsType& ADataOffsetsType) {
    const std::uint8_t* data = ASourceTag.DataBytes();
    // Bytes 10 and 11 hold the embedded TIFF header's order mark; anything but "MM", or data
    // shorter than 12 bytes, gives little-endian.
    const bool big = ASourceTag.DataSize() >= 12 && data[10] == 'M' && data[11] == 'M';
    AEndianness = big ? TEndianness::BigEndian : TEndianness::SmallEndian;
    // With base 18 and correction -8, a stored offset 8 addresses byte 18 + 8 - 8 = 18, the first
    // byte after the embedded header.
    ADataOffsetsType = TExifDataOffsetsType::doFromIFDStart;
}

bool TNikonType1MakerNote::IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize) {
    AHeaderSize = 8;
    return StartsWith(ASourceTag, std::string_view("Nikon\0\x01\0", 8), 8);
}

bool TSonyMakerNote::IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize) {
    AHeaderSize = 12;
    // A null-terminated literal, so only the 8 characters "SONY DSC" are compared; the remaining 4
    // header bytes are not checked.
    return StartsWith(ASourceTag, "SONY DSC", 12);
}

void TSonyMakerNote::GetLayout(TExifTag& ASourceTag, TEndianness& AEndianness, TExifDataOffsetsType&) {
    // Without a container the model text is empty, which gives little-endian.
    AEndianness =
        GeneralText(ASourceTag, ExifTag::Model) == "DSLR-A100" ? TEndianness::BigEndian : TEndianness::SmallEndian;
}

bool TPentaxMakerNote::IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize) {
    AHeaderSize = 4;
    return StartsWith(ASourceTag, std::string_view("AOC\0", 4), 4);
}

bool TCanonMakerNote::IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize) {
    // An exact comparison of the whole make text.
    return HeaderlessForMake(AHeaderSize, GeneralText(ASourceTag, ExifTag::Make) == "Canon");
}

void TCanonMakerNote::GetLayout(TExifTag&, TEndianness& AEndianness, TExifDataOffsetsType&) {
    AEndianness = TEndianness::SmallEndian;
}

bool TNikonType2MakerNote::IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize) {
    // A prefix test, so any make beginning with "NIKON" is accepted.
    return HeaderlessForMake(AHeaderSize, GeneralText(ASourceTag, ExifTag::Make).starts_with("NIKON"));
}

bool TKonicaMinoltaMakerNote::IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize) {
    return HeaderlessForMake(AHeaderSize, GeneralText(ASourceTag, ExifTag::Make) == "KONICA MINOLTA");
}

bool TCasioMakerNote::IdentifyFormat(TExifTag& ASourceTag, int& AHeaderSize) {
    return HeaderlessForMake(AHeaderSize, GeneralText(ASourceTag, ExifTag::Make) == "CASIO");
}

// --- What the container needs ---

const TExifMakerNoteClass& UnrecognizedMakerNoteClass() {
    return TUnrecognizedMakerNote::Class();
}

const TExifMakerNoteClass& HeaderlessMakerNoteClass() {
    return THeaderlessMakerNote::Class();
}

std::vector<const TExifMakerNoteClass*> StandardMakerNoteClasses() {
    // Detection tries the list from its end, so the last entry is tried first.
    return {&TCasioMakerNote::Class(),      &TKonicaMinoltaMakerNote::Class(), &TNikonType2MakerNote::Class(),
            &TCanonMakerNote::Class(),      &TPentaxMakerNote::Class(),        &TSonyMakerNote::Class(),
            &TNikonType1MakerNote::Class(), &TNikonType3MakerNote::Class(),    &TPanasonicMakerNote::Class(),
            &TCasio2MakerNote::Class(),     &TAppleMakerNote::Class()};
}

std::int32_t MakerNoteOffsetSchema(TCustomExifData& AExifData) {
    return AExifData.SectionNoMakerNote(TExifSectionKind::esDetails).GetLongIntValue(ExifTag::OffsetSchema, 0, 0);
}

// --- The view ---

TExifMakerNote::TExifMakerNote(const TMakerNoteClassBase& AClass, TExifSection& ASection)
    : FTags(&ASection), FClass(&AClass) {
    // Only the section and class are set; FParsed stays false, so FollowingBytesUsed returns 0 for
    // this view.
    if (AClass.ParsesNothing())
        return;
    TCustomExifData* owner = ASection.Owner();
    // A missing owner or missing tag 0x927C is treated like a failed format test.
    TExifTag* tag = owner ? owner->SectionNoMakerNote(TExifSectionKind::esDetails).Find(ExifTag::MakerNote) : nullptr;
    int headerSize = 0;
    if (!tag || !AClass.IdentifyFormat(*tag, headerSize))
        throw EInvalidMakerNoteFormat();

    // Reset before GetLayout, so a kind that leaves them alone keeps doFromExifStart and the
    // container's byte order.
    FDataOffsetsType = TExifDataOffsetsType::doFromExifStart;
    FEndianness = owner->Endianness();
    AClass.GetLayout(*tag, FEndianness, FDataOffsetsType);

    std::int64_t base = 0;
    std::int64_t correction = 0;
    switch (FDataOffsetsType) {
    case TExifDataOffsetsType::doFromExifStart:
        // Moves offsets that count from the Exif header onto the tag's data: if the data first sat
        // at 1000, a stored 1020 addresses byte -1000 + 1020 = 20, plus the OffsetSchema
        // correction.
        base = -tag->OriginalDataOffset();
        correction = MakerNoteOffsetSchema(*owner);
        break;
    case TExifDataOffsetsType::doFromMakerNoteStart:
        // Base 0: stored offsets already count from the first data byte.
        correction = MakerNoteOffsetSchema(*owner);
        break;
    case TExifDataOffsetsType::doFromIFDStart:
        base = headerSize;
        correction = -8;
        break;
    case TExifDataOffsetsType::doCustomFormat:
        // Nothing is parsed and FParsed stays false.
        return;
    }
    // The directory starts at data position HeaderSize whatever the base.
    const std::int64_t offset = headerSize - base;
    // Kept so FollowingBytesUsed can repeat the same directory read.
    FParsed = true;
    FBase = base;
    FOffset = offset;
    FCorrection = correction;
    ParseDirectory(ASection, *tag, base, offset, correction);

    // Second chance in the other byte order: makers do not always write the order of the Exif data.
    const TMetadataLoadErrors errors = ASection.LoadErrors();
    // Retried when nothing loaded, or when fewer than 3 tags came with load errors none of which
    // is leBadOffset.
    if (ASection.Count() == 0 ||
        (!errors.Empty() && !errors.Contains(TMetadataLoadError::leBadOffset) && ASection.Count() < 3)) {
        // The flipped order is kept, so Endianness() reports the order of the second parse.
        FEndianness = FEndianness == TEndianness::SmallEndian ? TEndianness::BigEndian : TEndianness::SmallEndian;
        ParseDirectory(ASection, *tag, base, offset, correction);
        // A second parse that reports any error leaves the section empty.
        if (!ASection.LoadErrors().Empty())
            ASection.Clear();
        // An empty result is marked leBadOffset, so the container sees a failed read rather than
        // an empty maker note.
        if (ASection.Count() == 0)
            ASection.SetLoadErrors({TMetadataLoadError::leBadOffset});
    }
}

void TExifMakerNote::ParseDirectory(TExifSection& ASection, TExifTag& ATag, std::int64_t ABase, std::int64_t AOffset,
                                    std::int64_t ACorrection) {
    // A read-only view of the tag's bytes; the directory and its parser do not outlive this call.
    TUserMemoryStream data(ATag.DataBytes(), ATag.DataSize());
    const auto directory = ParseTiffDirectory(data, FEndianness, ABase, AOffset, ACorrection);
    ASection.LoadFromDirectory(*directory, false);
}

std::int64_t TExifMakerNote::FollowingBytesUsed(const std::vector<std::uint8_t>& AFollowing) const {
    TCustomExifData* owner = FTags ? FTags->Owner() : nullptr;
    const TExifTag* tag = owner ? owner->SectionNoMakerNote(TExifSectionKind::esDetails).Find(ExifTag::MakerNote)
                                : nullptr;
    // 0 without a parse, without the tag, with nothing following, with empty data, or when the
    // section holds no tags.
    if (!FParsed || !tag || AFollowing.empty() || tag->DataSize() <= 0 || FTags->Count() == 0)
        return 0;
    // The directory read again over the data with the following bytes behind it, as a reader of the file sees it.
    const std::int64_t size = tag->DataSize();
    // The following bytes are appended so offsets that run past the data resolve inside one
    // buffer.
    std::vector<std::uint8_t> bytes(tag->DataBytes(), tag->DataBytes() + size);
    bytes.insert(bytes.end(), AFollowing.begin(), AFollowing.end());
    TUserMemoryStream data(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    TMetadataLoadErrors errors;
    TTiffTagInfoDynArray entries;
    // Any exception from the directory read means no following bytes are claimed.
    try {
        // The argument order here is correction, offset, base, unlike ParseDirectory's base,
        // offset, correction.
        LoadTiffDirectory(data, FEndianness, errors, entries, FCorrection, FOffset, FBase);
    } catch (const std::exception&) {
        return 0;
    }
    const std::int64_t total = static_cast<std::int64_t>(bytes.size());
    // Starting at the data's size means entries lying wholly inside the data add nothing.
    std::int64_t end = size;
    for (const TTiffTagInfo& entry : entries) {
        if (!entry.IsWellFormed())
            continue;
        // Each well-formed entry pushes the end out to the last byte of its value.
        end = std::max(end, FBase + entry.DataOffset + entry.DataSize());
        if (!IsSubDirectoryPointer(entry.ID, entry.DataType, entry.ElementCount))
            continue;
        // A directory placed just past the end: its count, entries and next-directory field.
        std::uint32_t pointer = 0;
        // The 4-byte pointer is read from the entry's value and swapped for big-endian data before
        // use.
        std::memcpy(&pointer, bytes.data() + FBase + entry.DataOffset, 4);
        if (FEndianness == TEndianness::BigEndian)
            pointer = ByteSwapLongWord(pointer);
        // The pointer becomes a buffer position with the same base and correction as the parse.
        const std::int64_t at = FBase + std::int64_t{pointer} + FCorrection;
        // Only directories that start past the original data and leave room for the 2-byte count
        // are measured.
        if (at < size || at + 2 > total)
            continue;
        const std::int64_t count = FEndianness == TEndianness::BigEndian ? (bytes[at] << 8) | bytes[at + 1]
                                                                          : (bytes[at + 1] << 8) | bytes[at];
        // A directory of N entries spans 2 + 12N + 4 bytes: one at 100 with 3 entries ends at 142,
        // capped at the buffer's end.
        end = std::max(end, std::min(total, at + 2 + 12 * count + 4));
    }
    // The bytes used past the data's end, kept within 0 and AFollowing.size(): data of 200 bytes,
    // an end of 230 and 50 following bytes give 30.
    return std::clamp<std::int64_t>(end - size, 0, static_cast<std::int64_t>(AFollowing.size()));
}
