/*
 * Holds EXIF metadata in memory as sections of tags, each tag owning its value bytes and a stream
 * over them. A tag reports each edit to its section, which marks itself modified and passes the
 * change to the owning data object. The data object batches these notices between BeginUpdate and
 * EndUpdate and fires OnChange once when the outermost batch ends. Sections keep their tags sorted
 * by ID, load them from a parsed TIFF directory under a size budget, and hand them out through the
 * TIFF directory interface without giving up ownership. The data object also builds the maker-note
 * reader lazily from a global registry of maker-note classes, creates the thumbnail on demand and
 * keeps its XMP packet in step when pixel dimensions are set.
 */
#include "exif/Exif.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "exif/JpegImage.h"
#include "exif/XMPPacket.h"

namespace {

// TIFF field type numbers, compared against FDataType, which is stored as a raw 16-bit number
// rather than as the enum.
constexpr std::uint16_t tdByte = 1, tdAscii = 2, tdShort = 3, tdLong = 4, tdRational = 5, tdSByte = 6,
                        tdUndefined = 7, tdSShort = 8, tdSLong = 9, tdSRational = 10;

std::uint16_t TypeNum(TTiffDataType AType) { return static_cast<std::uint16_t>(AType); }

// Value sizes are held in 32 bits; a count that cannot be held is refused before anything changes.
std::int64_t CheckedDataSize(std::uint16_t AType, std::int64_t ACount) {
    // Done in 64 bits so the product cannot overflow; for example 300,000,000 rationals at 8 bytes
    // each make 2.4e9, above INT32_MAX, and throw. A negative count throws too.
    const std::int64_t size = std::int64_t{TiffElementSize(AType)} * ACount;
    if (size < 0 || size > std::numeric_limits<std::int32_t>::max()) throw EInvalidTiffData();
    return size;
}

// Integer types whose elements UpdateData carries over one by one when a type change resizes the
// value; tdSLong is not in the set.
bool IsSmallIntegerType(std::uint16_t AType) {
    return AType == tdByte || AType == tdShort || AType == tdLong || AType == tdSByte || AType == tdSShort;
}

// Little-endian read of ASize bytes (up to 4), built from the last byte down; bytes 0x34 0x12 with
// size 2 give 0x1234.
std::uint32_t ReadLE(const std::uint8_t* AP, int ASize) {
    std::uint32_t v = 0;
    for (int i = ASize - 1; i >= 0; --i) v = (v << 8) | AP[i];
    return v;
}

// Stores the low ASize bytes, lowest first; higher bytes are dropped, so 0x12345 written with size
// 2 becomes 0x45 0x23.
void WriteLE(std::uint8_t* AP, int ASize, std::uint32_t AValue) {
    for (int i = 0; i < ASize; ++i) AP[i] = static_cast<std::uint8_t>(AValue >> (8 * i));
}

// IDs a TIFF image's main directory contributes to esGeneral; the rest describes the image data itself.
bool KeptInTiffImageGeneral(TTiffTagID AID, std::uint16_t ADataType) {
    // IDs in the first group are kept whatever their type; those in the second group only when
    // stored as Byte.
    switch (AID) {
    case 270: case 271: case 272: case 274: case 282: case 283: case 296: case 305: case 306: case 315: case 318:
    case 319: case 529: case 531: case 532: case 33432: case 33723: case 34665: case 34853: case 50341:
        return true;
    case 18246: case 40091: case 40092: case 40093: case 40094: case 40095: case 59932:
        return ADataType == tdByte;
    default:
        return false;
    }
}

// The section's tags as the TIFF directory interface hands them out (not owned).
class TExifSectionTagEnumerator : public ITiffDirectoryEnumerator {
public:
    explicit TExifSectionTagEnumerator(const TExifSection& ASection) : FEnum(ASection) {}
    // The pointer stays valid only while the section still holds that tag.
    std::shared_ptr<ITiffTag> Current() const override {
        return TNoRefCountInterfacedObject::NonOwning<ITiffTag>(&FEnum.Current());
    }
    bool MoveNext() override { return FEnum.MoveNext(); }

private:
    TExifSection::TEnumerator FEnum;
};

} // namespace

// Falls through to an empty string for a value outside the listed kinds.
const char* ExifSectionKindName(TExifSectionKindEx AKind) {
    switch (AKind) {
    case TExifSectionKindEx::esUserDefined: return "esUserDefined";
    case TExifSectionKindEx::esGeneral: return "esGeneral";
    case TExifSectionKindEx::esDetails: return "esDetails";
    case TExifSectionKindEx::esInterop: return "esInterop";
    case TExifSectionKindEx::esGPS: return "esGPS";
    case TExifSectionKindEx::esThumbnail: return "esThumbnail";
    case TExifSectionKindEx::esMakerNote: return "esMakerNote";
    }
    return "";
}

// ---------------------------------------------------------------------------------------------------------------
// TExifTag

TExifTag::TExifTag(TExifSection* ASection, TTiffTagID AID, TTiffDataType ADataType, std::int32_t AElementCount)
    : FDataType(TypeNum(ADataType)), FElementCount(std::max(AElementCount, 0)), FID(AID), FSection(ASection) {
    // The value starts zero-filled, and the stream is pointed at the vector's storage; every later
    // resize must re-point it, which Reallocate does.
    FData.assign(static_cast<std::size_t>(CheckedDataSize(FDataType, FElementCount)), 0);
    FDataStream.ChangeMemory(FData.data(), static_cast<std::int64_t>(FData.size()));
    // The size at creation is the limit CheckChange enforces for growing values in sections that
    // cannot be extended.
    FOriginalDataSize = DataSize();
}

TExifTag::~TExifTag() = default;

// An ill-formed entry, or one refused by the load budget, becomes an empty Undefined tag that
// keeps its ID and original offset, with FWellFormed false.
std::unique_ptr<TExifTag> TExifTag::CreateFromDirectory(TExifSection* ASection, IFoundTiffDirectory& ADirectory,
                                                        int AIndex, bool AValueAllowed) {
    const TTiffTagInfo& info = ADirectory.TagInfo()[static_cast<std::size_t>(AIndex)];
    const bool wellFormed = info.IsWellFormed() && AValueAllowed;
    std::unique_ptr<TExifTag> tag(
        wellFormed ? new TExifTag(ASection, info.ID, static_cast<TTiffDataType>(info.DataType), info.ElementCount)
                   : new TExifTag(ASection, info.ID, TTiffDataType::tdUndefined, 0));
    tag->FOriginalDataOffset = info.DataOffset;
    tag->FWellFormed = wellFormed;
    tag->FOriginalDataSize = tag->DataSize();
    // The parser writes straight into FData, which already holds DataSize bytes for the parsed
    // type and count.
    if (wellFormed && info.ElementCount > 0) ADirectory.Parser()->LoadTagData(info, tag->FData.data());
    return tag;
}

std::shared_ptr<ITiffDirectory> TExifTag::Parent() const {
    if (!FSection) return nullptr;
    return NonOwning<ITiffDirectory>(FSection);
}

bool TExifTag::IsExifBlock(bool) { return false; }
bool TExifTag::IsXMPBlock(bool) { return false; }

// With ACheckID false, the bytes of any tag are tested for an IPTC dataset header, whatever its
// ID.
bool TExifTag::IsIPTCBlock(bool ACheckID) {
    if (ACheckID && FID != ExifTag::IPTC) return false;
    return HasIPTCDatasetHeader(FDataStream);
}

// Bytes up to the new size are kept and new ones are zero; the stream is re-pointed because
// resizing may move the storage.
void TExifTag::Reallocate(std::int64_t ANewSize) {
    FData.resize(static_cast<std::size_t>(ANewSize), 0);
    FDataStream.ChangeMemory(FData.data(), ANewSize);
}

// Runs before any edit is applied, so a throw leaves the tag unchanged. Changing the ID needs an
// extendable section and an unused ID. Without extendability, a value may become any size up to 4
// bytes, or up to its original size; an original 8-byte value can be rewritten as 6 bytes but not
// as 12.
void TExifTag::CheckChange(bool AIDChanging, TTiffTagID ANewID, std::int64_t ANewDataSize) const {
    if (!FSection) return;
    if (AIDChanging) {
        if (!FSection->IsExtendable()) throw EIllegalEditOfExifData();
        if (FSection->Find(ANewID)) throw ETagAlreadyExists(ANewID);
    }
    if (ANewDataSize > 4 && ANewDataSize > FOriginalDataSize && !FSection->IsExtendable())
        throw EIllegalEditOfExifData();
    // Editing the details section's maker-note tag drops the parsed maker note so it is rebuilt
    // from the new bytes.
    if (FID == ExifTag::MakerNote && FSection->Kind() == TExifSectionKindEx::esDetails && FSection->Owner())
        FSection->Owner()->ResetMakerNote();
}

// The ctID notice makes the section move this tag to its new sorted place.
void TExifTag::SetID(TTiffTagID AID) {
    if (AID == FID) return;
    CheckChange(true, AID, DataSize());
    FID = AID;
    Changed(TExifTagChangeType::ctID);
}

void TExifTag::SetDataType(TTiffDataType ADataType) {
    if (TypeNum(ADataType) != FDataType) UpdateData(ADataType, FElementCount);
}

void TExifTag::SetElementCount(std::int32_t ACount) {
    if (ACount != FElementCount) UpdateData(DataType(), ACount);
}

// Changes type and count, optionally replacing all bytes from ANewData, which must then hold the
// full new size.
void TExifTag::UpdateData(TTiffDataType ANewDataType, std::int32_t ANewElementCount, const void* ANewData) {
    const std::uint16_t newType = TypeNum(ANewDataType);
    if (ANewElementCount < 0) ANewElementCount = 0;
    // Nothing happens, and no change is signalled, when type and count are unchanged and no new
    // bytes are given.
    if (!ANewData && newType == FDataType && ANewElementCount == FElementCount) return;
    const std::int64_t newSize = CheckedDataSize(newType, ANewElementCount);
    CheckChange(false, FID, newSize);
    const std::int64_t oldSize = DataSize();
    const int oldElemSize = TiffElementSize(FDataType);
    const int newElemSize = TiffElementSize(newType);

    // Small integers keep their values across a type change that resizes the value.
    std::vector<std::uint32_t> kept;
    // Example: Short count 2 holding 5 and 300, changed to Long count 3, keeps 5 and 300, and the
    // third element is 0.
    if (!ANewData && newSize != oldSize && IsSmallIntegerType(FDataType) && IsSmallIntegerType(newType) &&
        FElementCount > 0 && ANewElementCount > 0) {
        const int n = std::min(FElementCount, ANewElementCount);
        kept.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) kept.push_back(ReadLE(FData.data() + std::size_t(i) * oldElemSize, oldElemSize));
    }

    Reallocate(newSize);
    if (ANewData) {
        if (newSize > 0) std::memcpy(FData.data(), ANewData, static_cast<std::size_t>(newSize));
    } else if (oldElemSize != newElemSize) {
        // Old bytes must be cleared, since under the new element size they would be read at the
        // wrong offsets. A Long narrowed to Short keeps only its low 16 bits, so 70000 becomes
        // 4464.
        std::fill(FData.begin(), FData.end(), 0);
        const std::size_t n = std::min<std::size_t>(kept.size(), static_cast<std::size_t>(ANewElementCount));
        for (std::size_t i = 0; i < n; ++i) WriteLE(FData.data() + i * newElemSize, newElemSize, kept[i]);
    }
    FDataType = newType;
    FElementCount = ANewElementCount;
    // ctDataSize tells listeners that the byte length changed, not only the contents.
    Changed(newSize == oldSize ? TExifTagChangeType::ctData : TExifTagChangeType::ctDataSize);
}

// Copies exactly DataSize bytes from ANewData; a null pointer still signals a change.
void TExifTag::UpdateData(const void* ANewData) {
    CheckChange(false, FID, DataSize());
    if (!FData.empty() && ANewData) std::memcpy(FData.data(), ANewData, FData.size());
    Changed(TExifTagChangeType::ctData);
}

// A null source empties the value. The ID is copied only across sections or into a detached tag,
// because two tags in one section cannot share an ID and SetID would throw.
void TExifTag::Assign(const TExifTag* ASource) {
    if (!ASource) {
        SetElementCount(0);
        return;
    }
    if (ASource == this) return;
    if (ASource->FSection != FSection || !FSection) SetID(ASource->FID);
    UpdateData(ASource->DataType(), ASource->FElementCount, ASource->FData.data());
}

void TExifTag::Changed(TExifTagChangeType AChangeType) {
    // The cached string form depends only on the value, so an ID change keeps it.
    if (AChangeType != TExifTagChangeType::ctID) FAsStringCache.clear();
    if (!FSection) return;
    if (AChangeType == TExifTagChangeType::ctID) FSection->TagIDChanged(*this);
    FSection->Changed();
}

// DoDelete frees this tag, so nothing may touch members afterwards. A detached tag ignores the
// call.
void TExifTag::Delete() {
    if (FSection) {
        const int index = FSection->IndexOf(*this);
        if (index >= 0) {
            FSection->DoDelete(index, true); // frees this
        }
    }
}

TTiffLongWordFraction TExifTag::ReadFraction(int AIndex, TTiffLongWordFraction ADefault) const {
    // Rational elements are 8 bytes and are copied raw in the machine's byte order, while integers
    // are assembled little-endian by ReadLE. Both readers accept signed and unsigned rationals and
    // reinterpret the bits.
    if ((FDataType != tdRational && FDataType != tdSRational) || AIndex < 0 || AIndex >= FElementCount)
        return ADefault;
    TTiffLongWordFraction result;
    std::memcpy(&result, FData.data() + std::size_t(AIndex) * 8, 8);
    return result;
}

TTiffLongIntFraction TExifTag::ReadSignedFraction(int AIndex, TTiffLongIntFraction ADefault) const {
    if ((FDataType != tdRational && FDataType != tdSRational) || AIndex < 0 || AIndex >= FElementCount)
        return ADefault;
    TTiffLongIntFraction result;
    std::memcpy(&result, FData.data() + std::size_t(AIndex) * 8, 8);
    return result;
}

bool TExifTag::TryReadWord(int AIndex, std::uint16_t& AValue) const {
    if (AIndex < 0 || AIndex >= FElementCount) return false;
    // Byte and SByte are zero-extended, so SByte -1 reads as 255; SShort is returned as its raw 16
    // bits; Long types are refused.
    switch (FDataType) {
    case tdByte: case tdSByte:
        AValue = FData[std::size_t(AIndex)];
        return true;
    case tdShort: case tdSShort:
        AValue = static_cast<std::uint16_t>(ReadLE(FData.data() + std::size_t(AIndex) * 2, 2));
        return true;
    default:
        return false;
    }
}

bool TExifTag::TryReadLongWord(int AIndex, std::uint32_t& AValue) const {
    if (AIndex < 0 || AIndex >= FElementCount) return false;
    switch (FDataType) {
    // Bytes and shorts are widened through TryReadWord, whose index check has already passed here.
    case tdByte: case tdSByte: case tdShort: case tdSShort: {
        std::uint16_t w = 0;
        TryReadWord(AIndex, w);
        AValue = w;
        return true;
    }
    case tdLong: case tdSLong:
        AValue = ReadLE(FData.data() + std::size_t(AIndex) * 4, 4);
        return true;
    default:
        return false;
    }
}

std::uint16_t TExifTag::ReadWord(int AIndex, std::uint16_t ADefault) const {
    std::uint16_t v = 0;
    return TryReadWord(AIndex, v) ? v : ADefault;
}

std::uint32_t TExifTag::ReadLongWord(int AIndex, std::uint32_t ADefault) const {
    std::uint32_t v = 0;
    return TryReadLongWord(AIndex, v) ? v : ADefault;
}

// Windows string tags count only in the general section and only when stored as Byte.
bool TExifTag::HasWindowsStringData() const {
    return FDataType == tdByte && FSection && FSection->Kind() == TExifSectionKindEx::esGeneral &&
           FID >= ExifTag::WindowsTitle && FID <= ExifTag::WindowsSubject;
}

bool TExifTag::IsPadding() const {
    // Recognised by ID, Undefined type, at least 2 bytes, and the two marker bytes that
    // SetAsPadding writes.
    return FID == ExifTag::Padding && FDataType == tdUndefined && FElementCount > 1 && FData[0] == 0x1C &&
           FData[1] == 0xEA;
}

void TExifTag::SetAsPadding(std::uint32_t ASize) {
    // The size is capped at INT32_MAX. The ID is set first, so a section that cannot be extended
    // throws there before the value changes. A size below 2 yields a tag that IsPadding rejects.
    const std::int32_t count = static_cast<std::int32_t>(std::min<std::uint32_t>(ASize, INT32_MAX));
    SetID(ExifTag::Padding);
    UpdateData(TTiffDataType::tdUndefined, count);
    std::fill(FData.begin(), FData.end(), 0);
    if (FData.size() >= 1) FData[0] = 0x1C;
    if (FData.size() >= 2) FData[1] = 0xEA;
    // Signalled again because the zeroing and the marker bytes come after UpdateData's own notice.
    Changed(TExifTagChangeType::ctData);
}

// ---------------------------------------------------------------------------------------------------------------
// TExifSection

bool TExifSection::TEnumerator::MoveNext() {
    if (!FTags) return false;
    // The index advances only if the tag at FIndex is still the current one. If the current tag
    // was deleted during enumeration, the tag that slid into its slot is returned next instead of
    // being skipped.
    if (FCurrent && FIndex < static_cast<int>(FTags->size()) && (*FTags)[std::size_t(FIndex)].get() == FCurrent)
        ++FIndex;
    if (FIndex < static_cast<int>(FTags->size())) {
        FCurrent = (*FTags)[std::size_t(FIndex)].get();
        return true;
    }
    FCurrent = nullptr;
    return false;
}

TExifSection::TExifSection(TExifSectionKindEx AKind, TCustomExifData* AOwner) : FKind(AKind), FOwner(AOwner) {}

TExifSection::~TExifSection() {
    // Tags are detached before they are freed so none calls back into a section that is being
    // destroyed.
    for (auto& tag : FTagList) tag->FSection = nullptr;
    FTagList.clear();
}

TExifTag& TExifSection::Tags(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) throw EListError(AIndex);
    return *FTagList[std::size_t(AIndex)];
}

// Linear scan that relies on ascending IDs and stops at the first ID not below AID; looking for 25
// among 10, 20, 30 stops at 30 and finds nothing.
bool TExifSection::Find(TTiffTagID AID, TExifTag*& ATag) const {
    ATag = nullptr;
    for (const auto& tag : FTagList) {
        if (tag->ID() < AID) continue;
        if (tag->ID() == AID) ATag = tag.get();
        break;
    }
    return ATag != nullptr;
}

TExifTag* TExifSection::Find(TTiffTagID AID) const {
    TExifTag* tag = nullptr;
    Find(AID, tag);
    return tag;
}

// Both element-count bounds are inclusive.
bool TExifSection::TagExists(TTiffTagID AID, TTiffDataTypes AValidDataTypes, int AMinElementCount,
                             int AMaxElementCount) {
    const TExifTag* tag = Find(AID);
    return tag && AValidDataTypes.Contains(tag->DataType()) && tag->ElementCount() >= AMinElementCount &&
           tag->ElementCount() <= AMaxElementCount;
}

int TExifSection::IndexOf(const TExifTag& ATag) const {
    for (std::size_t i = 0; i < FTagList.size(); ++i)
        if (FTagList[i].get() == &ATag) return static_cast<int>(i);
    return -1;
}

void TExifSection::Changed() {
    FModified = true;
    // User-defined sections mark themselves modified but never notify the owner.
    if (FOwner && FKind != TExifSectionKindEx::esUserDefined) FOwner->Changed(this);
}

// AIndex is not range-checked, so callers must pass a valid index. The tag leaves the list and is
// detached before the maker-note reset and the change notice, so neither reaches it.
void TExifSection::DoDelete(int AIndex, bool AFreeTag) {
    std::unique_ptr<TExifTag> tag = std::move(FTagList[std::size_t(AIndex)]);
    FTagList.erase(FTagList.begin() + AIndex);
    tag->FSection = nullptr;
    if (tag->ID() == ExifTag::MakerNote && FKind == TExifSectionKindEx::esDetails && FOwner) FOwner->ResetMakerNote();
    if (!AFreeTag) (void)tag.release(); // the caller took it over beforehand
    Changed();
}

// Deletes from the end so the remaining indices stay valid, and batches the notices into one; the
// error path closes the batch before rethrowing.
void TExifSection::Clear() {
    FLoadErrors = {};
    if (FOwner) FOwner->BeginUpdate();
    try {
        for (int i = Count() - 1; i >= 0; --i) DoDelete(i, true);
    } catch (...) {
        if (FOwner) FOwner->EndUpdate();
        throw;
    }
    if (FOwner) FOwner->EndUpdate();
}

bool TExifSection::Remove(TTiffTagID AID) {
    TExifTag* tag = Find(AID);
    if (!tag) return false;
    DoDelete(IndexOf(*tag), true);
    return true;
}

void TExifSection::Remove(const std::vector<TTiffTagID>& AIDs) {
    if (FOwner) FOwner->BeginUpdate();
    try {
        // Iterates backwards so each deletion leaves unvisited indices unchanged; every tag whose
        // ID is in the list is removed.
        for (int i = Count() - 1; i >= 0; --i)
            if (std::find(AIDs.begin(), AIDs.end(), FTagList[std::size_t(i)]->ID()) != AIDs.end()) DoDelete(i, true);
    } catch (...) {
        if (FOwner) FOwner->EndUpdate();
        throw;
    }
    if (FOwner) FOwner->EndUpdate();
}

// Removes only the first padding tag found.
bool TExifSection::RemovePaddingTag() {
    for (int i = 0; i < Count(); ++i)
        if (FTagList[std::size_t(i)]->IsPadding()) {
            DoDelete(i, true);
            return true;
        }
    return false;
}

// Inserts before the first larger ID, keeping ascending order. A duplicate ID throws before
// anything is built, and a size error in the constructor leaves the list untouched.
TExifTag& TExifSection::InsertNewTag(TTiffTagID AID, TTiffDataType ADataType, std::int32_t AElementCount) {
    if (!IsExtendable()) throw EIllegalEditOfExifData();
    std::size_t pos = FTagList.size();
    for (std::size_t i = 0; i < FTagList.size(); ++i) {
        if (FTagList[i]->ID() == AID) throw ETagAlreadyExists(AID);
        if (FTagList[i]->ID() > AID) {
            pos = i;
            break;
        }
    }
    std::unique_ptr<TExifTag> tag(new TExifTag(this, AID, ADataType, AElementCount));
    TExifTag& result = *tag;
    FTagList.insert(FTagList.begin() + static_cast<std::ptrdiff_t>(pos), std::move(tag));
    Changed();
    return result;
}

void TExifSection::TagIDChanged(TExifTag& ATag) {
    const int index = IndexOf(ATag);
    if (index < 0) return;
    std::unique_ptr<TExifTag> tag = std::move(FTagList[std::size_t(index)]);
    FTagList.erase(FTagList.begin() + index);
    // The list without the tag is still sorted, so upper_bound finds the new place, after any
    // equal IDs.
    auto pos = std::upper_bound(FTagList.begin(), FTagList.end(), ATag.ID(),
                                [](TTiffTagID AID, const std::unique_ptr<TExifTag>& AT) { return AID < AT->ID(); });
    FTagList.insert(pos, std::move(tag));
}

void TExifSection::LoadFromDirectory(IFoundTiffDirectory& ADirectory, bool ATiffImage) {
    // Clear also resets the load errors, which are then replaced by the directory's own.
    Clear();
    FLoadErrors = ADirectory.LoadErrors();
    const TTiffTagInfoDynArray& infos = ADirectory.TagInfo();
    if (!infos.empty()) {
        FFirstTagHeaderOffset = infos.front().HeaderOffset;
        const bool filter = ATiffImage && FKind == TExifSectionKindEx::esGeneral;
        // Values of one directory never add up to more than the stream holds, unless entries share their bytes:
        // a hostile file could make a small stream expand into gigabytes that way. Entries past that budget are
        // kept as bad entries.
        std::int64_t budget = ADirectory.Parser()->Stream().Size() + 4 * static_cast<std::int64_t>(infos.size());
        FTagList.reserve(infos.size());
        for (std::size_t i = 0; i < infos.size(); ++i) {
            if (filter && !KeptInTiffImageGeneral(infos[i].ID, infos[i].DataType)) continue;
            const std::int64_t size = infos[i].DataSize();
            const bool allowed = size <= budget;
            if (allowed)
                budget -= size;
            else
                FLoadErrors.Include(TMetadataLoadError::leBadTagHeader);
            // Refused entries are still added, as empty bad tags, so their IDs remain visible.
            FTagList.push_back(TExifTag::CreateFromDirectory(this, ADirectory, static_cast<int>(i), allowed));
        }
        // Directories are written in tag order; only an unordered one pays for the sort's buffer.
        const auto byID = [](const auto& A, const auto& B) { return A->ID() < B->ID(); };
        // Stable sort keeps file order among repeated IDs.
        if (!std::is_sorted(FTagList.begin(), FTagList.end(), byID))
            std::stable_sort(FTagList.begin(), FTagList.end(), byID);
    } else {
        FFirstTagHeaderOffset = 0;
    }
    // Loading is not an edit, even though Clear marked the section modified.
    FModified = false;
}

// --- ITiffDirectory ---

int TExifSection::Index() const {
    // Sub-directories report the ID of the tag that points to them; the main and thumbnail
    // directories report their position.
    switch (FKind) {
    case TExifSectionKindEx::esGeneral: return 0;
    case TExifSectionKindEx::esDetails: return ExifTag::ExifSubDirectory;
    case TExifSectionKindEx::esInterop: return ExifTag::InteropSubDirectory;
    case TExifSectionKindEx::esGPS: return ExifTag::GPSSubDirectory;
    case TExifSectionKindEx::esThumbnail: return 1;
    default: return -1;
    }
}

// Details and GPS hang off the general section, Interop and the maker note off details; the others
// have no parent.
std::shared_ptr<ITiffDirectory> TExifSection::Parent() const {
    if (!FOwner) return nullptr;
    switch (FKind) {
    case TExifSectionKindEx::esDetails:
    case TExifSectionKindEx::esGPS:
        return NonOwning<ITiffDirectory>(&FOwner->SectionNoMakerNote(TExifSectionKind::esGeneral));
    case TExifSectionKindEx::esInterop:
    case TExifSectionKindEx::esMakerNote:
        return NonOwning<ITiffDirectory>(&FOwner->SectionNoMakerNote(TExifSectionKind::esDetails));
    default:
        return nullptr;
    }
}

bool TExifSection::FindTag(TTiffTagID AID, std::shared_ptr<ITiffTag>& ATag) {
    TExifTag* tag = Find(AID);
    // Hands out a non-owning pointer; the section keeps the tag.
    ATag = tag ? NonOwning<ITiffTag>(tag) : nullptr;
    return tag != nullptr;
}

std::shared_ptr<ITiffDirectoryEnumerator> TExifSection::DoGetEnumerator() {
    return std::make_shared<TExifSectionTagEnumerator>(*this);
}

// ---------------------------------------------------------------------------------------------------------------
// TExtendableExifSection

TExifTag& TExtendableExifSection::Add(TTiffTagID AID, TTiffDataType ADataType, std::int32_t AElementCount) {
    return InsertNewTag(AID, ADataType, AElementCount);
}

// A new tag is created zero-filled and then filled from AData with its own size; an existing tag
// is retyped and resized through UpdateData.
TExifTag& TExtendableExifSection::AddOrUpdate(TTiffTagID AID, TTiffDataType ADataType, std::int32_t AElementCount,
                                              const void* AData) {
    TExifTag* tag = Find(AID);
    if (!tag) {
        tag = &InsertNewTag(AID, ADataType, AElementCount);
        if (AData) tag->UpdateData(AData);
        return *tag;
    }
    tag->UpdateData(ADataType, AElementCount, AData);
    return *tag;
}

TExifTag& TExtendableExifSection::AddOrUpdate(TTiffTagID AID, TTiffDataType ADataType, const IStreamPersist& ASource) {
    TMemoryStream stream;
    ASource.SaveToStream(stream);
    // At least 1, so a type with element size 0 cannot divide by zero.
    const std::int64_t elemSize = std::max(TiffElementSize(ADataType), 1);
    // Rounds up to whole elements; 5 bytes as Short give count 3, and the sixth byte stays zero.
    const std::int64_t count = (stream.Size() + elemSize - 1) / elemSize;
    const std::int64_t size = CheckedDataSize(TypeNum(ADataType), count);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size), 0);
    if (stream.Size() > 0) std::memcpy(bytes.data(), stream.Memory(), static_cast<std::size_t>(stream.Size()));
    return AddOrUpdate(AID, ADataType, static_cast<std::int32_t>(count), bytes.data());
}

// Clear and copy run in one batch, so listeners see a single change.
void TExtendableExifSection::Assign(const TExifSection& ASource) {
    if (&ASource == this) return;
    if (Owner()) Owner()->BeginUpdate();
    try {
        Clear();
        CopyTags(ASource);
    } catch (...) {
        if (Owner()) Owner()->EndUpdate();
        throw;
    }
    if (Owner()) Owner()->EndUpdate();
}

void TExtendableExifSection::CopyTags(const TExifSection& ASource) {
    if (&ASource == this) return;
    // Going through AddOrUpdate keeps the tags sorted and updates any tag whose ID already exists.
    for (const TExifTag& tag : ASource)
        AddOrUpdate(tag.ID(), tag.DataType(), tag.ElementCount(), tag.DataBytes());
}

// ---------------------------------------------------------------------------------------------------------------
// Embedded IPTC

bool TIPTCData::Empty() const { return !FDataToLazyLoad || FDataToLazyLoad->Data().Size() == 0; }

// ---------------------------------------------------------------------------------------------------------------
// TCustomExifData

namespace {

// One registry shared by all instances, filled with the standard classes on first use.
std::vector<const TExifMakerNoteClass*>& MakerNoteRegistry() {
    static std::vector<const TExifMakerNoteClass*> registry = StandardMakerNoteClasses();
    return registry;
}

} // namespace

bool TCustomExifData::TEnumerator::MoveNext() {
    // The first call stays on the starting section; later calls step through the kinds in enum
    // order up to esMakerNote.
    if (!FDoneFirst) {
        FDoneFirst = true;
        return true;
    }
    if (FSection == TExifSectionKind::esMakerNote) return false;
    FSection = static_cast<TExifSectionKind>(static_cast<int>(FSection) + 1);
    return true;
}

// Uses GetSection, so reaching the maker-note section parses the maker note.
TExifSection& TCustomExifData::TEnumerator::Current() const { return FClient->GetSection(FSection); }

TCustomExifData::TCustomExifData(bool AExtendableSections) : FMakerNoteType(&UnrecognizedMakerNoteClass()) {
    // One section per kind; whether sections can be extended is fixed here.
    for (std::size_t i = 0; i < FSections.size(); ++i) {
        const auto kind = AllExifSectionKinds[i];
        if (AExtendableSections)
            FSections[i] = std::make_unique<TExtendableExifSection>(kind, this);
        else
            FSections[i] = std::make_unique<TExifSection>(kind, this);
    }
    FXMPPacket = std::make_unique<TContainedXMPPacket>(this);
}

TCustomExifData::~TCustomExifData() {
    // A high count makes Changed only set a flag instead of calling out.
    FUpdateCount = 1000; // nothing may notify while everything is freed
    OnChange = nullptr;
    // The maker note is freed here, before the member sections are destroyed.
    FMakerNoteValue.reset();
}

TExifSection& TCustomExifData::SectionNoMakerNote(TExifSectionKind ASection) const {
    // Kinds are offset by one, so kind 1 maps to FSections[0]; kind 0 has no stored section and
    // throws.
    const int index = static_cast<int>(ASection) - 1;
    if (index < 0 || index >= static_cast<int>(FSections.size())) throw EListError(static_cast<int>(ASection));
    return *FSections[std::size_t(index)];
}

TExifSection& TCustomExifData::GetSection(TExifSectionKind ASection) {
    TExifSection& section = SectionNoMakerNote(ASection);
    // Only a recognised maker-note type triggers parsing on access.
    if (ASection == TExifSectionKind::esMakerNote && FMakerNoteType != &UnrecognizedMakerNoteClass() &&
        !FMakerNoteValue)
        MakerNote();
    return section;
}

TExifMakerNote* TCustomExifData::MakerNote() {
    if (!FMakerNoteValue) {
        TExifSection& section = SectionNoMakerNote(TExifSectionKind::esMakerNote);
        // Creation runs inside a batch, so filling the section sends one notice.
        BeginUpdate();
        try {
            FMakerNoteValue = FMakerNoteType->Create(section);
            // A headerless guess that finds no directory was no maker note we can read.
            if (FMakerNoteType == &HeaderlessMakerNoteClass() && section.Count() == 0) {
                FMakerNoteType = &UnrecognizedMakerNoteClass();
                FMakerNoteValue = FMakerNoteType->Create(section);
            }
        } catch (...) {
            EndUpdate();
            throw;
        }
        EndUpdate();
    }
    return FMakerNoteValue.get();
}

// A maker note needs an Undefined tag of at least 5 bytes in the details section.
bool TCustomExifData::HasMakerNote() const {
    const TExifTag* tag = SectionNoMakerNote(TExifSectionKind::esDetails).Find(ExifTag::MakerNote);
    return tag && TypeNum(tag->DataType()) == tdUndefined && tag->ElementCount() >= 5;
}

// Afterwards MakerNote builds the unrecognised kind until a type is set again.
void TCustomExifData::ResetMakerNote() {
    FMakerNoteType = &UnrecognizedMakerNoteClass();
    FMakerNoteValue.reset();
    FMakerNoteFollowingBytes.clear();
}

// Null is ignored. An existing entry is removed first, so registering it again moves it instead of
// duplicating it; mtTestForLast inserts at the front, anything else appends.
void TCustomExifData::RegisterMakerNoteType(const TExifMakerNoteClass* AClass, TMakerNoteTypePriority APriority) {
    if (!AClass) return;
    auto& registry = MakerNoteRegistry();
    registry.erase(std::remove(registry.begin(), registry.end(), AClass), registry.end());
    if (APriority == TMakerNoteTypePriority::mtTestForLast)
        registry.insert(registry.begin(), AClass);
    else
        registry.push_back(AClass);
}

void TCustomExifData::RegisterMakerNoteTypes(const std::vector<const TExifMakerNoteClass*>& AClasses,
                                             TMakerNoteTypePriority APriority) {
    for (const TExifMakerNoteClass* c : AClasses) RegisterMakerNoteType(c, APriority);
}

void TCustomExifData::UnregisterMakerNoteType(const TExifMakerNoteClass* AClass) {
    auto& registry = MakerNoteRegistry();
    registry.erase(std::remove(registry.begin(), registry.end(), AClass), registry.end());
}

// Returns a copy, so later registrations do not change it.
std::vector<const TExifMakerNoteClass*> TCustomExifData::RegisteredMakerNoteTypes() { return MakerNoteRegistry(); }

void TCustomExifData::EndUpdate() {
    // Unbalanced calls are ignored. When the outermost batch ends, a single notice fires, and only
    // if something changed during it.
    if (FUpdateCount <= 0) return;
    --FUpdateCount;
    if (FUpdateCount == 0 && FChangedWhileUpdating) {
        FChangedWhileUpdating = false;
        Changed(nullptr);
    }
}

void TCustomExifData::Changed(TExifSection*) {
    if (FUpdateCount <= 0) {
        FModified = true;
        if (OnChange) OnChange(*this);
    } else {
        FChangedWhileUpdating = true;
    }
}

void TCustomExifData::SetModified(bool AValue) {
    // True counts as a change and notifies; false clears the flag silently.
    if (AValue)
        Changed(nullptr);
    else
        FModified = false;
}

void TCustomExifData::Clear(bool AXMPPacketToo) {
    BeginUpdate();
    try {
        // Dropping a thumbnail object counts as a change even if it held no image.
        if (FThumbnailOrNil) {
            FThumbnailOrNil.reset();
            Changed(nullptr);
        }
        ResetMakerNote();
        for (auto& section : FSections) section->Clear();
        FEmbeddedIPTC.Clear();
        if (AXMPPacketToo) FXMPPacket->Clear();
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// IPTC and XMP data are not considered.
bool TCustomExifData::Empty() const {
    for (const auto& section : FSections)
        if (section->Count() > 0) return false;
    return !HasThumbnail();
}

void TCustomExifData::SetEndianness(TEndianness AValue) {
    if (AValue == FEndianness) return;
    FEndianness = AValue;
    Changed(nullptr);
}

TJpegImage& TCustomExifData::Thumbnail() {
    // Creates an empty image on demand, so HasThumbnail stays false until it holds content.
    if (!FThumbnailOrNil) FThumbnailOrNil = std::make_unique<TJpegImage>();
    return *FThumbnailOrNil;
}

bool TCustomExifData::HasThumbnail() const { return FThumbnailOrNil && !FThumbnailOrNil->Empty(); }

TXMPWritePolicy TCustomExifData::XMPWritePolicy() const { return FXMPPacket->UpdatePolicy(); }

void TCustomExifData::SetXMPWritePolicy(TXMPWritePolicy APolicy) { FXMPPacket->SetUpdatePolicy(APolicy); }

// A single Short tag stays Short while the value fits (640 or 65535); larger values, such as
// 70000, or tags of another shape are rewritten as one Long. A missing tag is created through
// SetLongWordValue, and the XMP property is updated in every case.
void TCustomExifData::SetPixelDimension(TTiffTagID AID, const char* AXMPName, std::uint32_t AValue) {
    TExifSection& details = SectionNoMakerNote(TExifSectionKind::esDetails);
    TExifTag* tag = details.Find(AID);
    if (AValue <= 0xFFFF && tag && TypeNum(tag->DataType()) == tdShort && tag->ElementCount() == 1) {
        std::uint8_t b[2];
        WriteLE(b, 2, AValue);
        tag->UpdateData(b);
    } else if (tag) {
        std::uint8_t b[4];
        WriteLE(b, 4, AValue);
        tag->UpdateData(TTiffDataType::tdLong, 1, b);
    } else {
        details.SetLongWordValue(AID, 0, AValue);
    }
    FXMPPacket->UpdateProperty(TXMPNamespace::xsExif, AXMPName, static_cast<std::int64_t>(AValue));
}

void TCustomExifData::SetPixelXDimension(std::uint32_t AValue) {
    SetPixelDimension(ExifTag::PixelXDimension, "PixelXDimension", AValue);
}

void TCustomExifData::SetPixelYDimension(std::uint32_t AValue) {
    SetPixelDimension(ExifTag::PixelYDimension, "PixelYDimension", AValue);
}

// ---------------------------------------------------------------------------------------------------------------
// TExifData

TExifData::TExifData() : TCustomExifData(true) {}

TExifData::~TExifData() = default;
