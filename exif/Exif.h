#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exif/BaseUtils.h"
#include "exif/Exceptions.h"
#include "exif/StreamHelper.h"
#include "exif/TiffUtils.h"
#include "exif/XMPPacket.h"

// The in-memory Exif model: a container of six sections, each a list of tags sorted by ID, each tag holding its
// TIFF type, element count and value bytes in host byte order. Loading is in ExifLoad.cpp, tag text in
// ExifText.cpp, saving in ExifSave.cpp / ExifJpegSave.cpp.

class TCustomExifData;
class TExifData;
class TExifSection;
class TExifMakerNote;
class TJpegImage;
struct TFileReplaceOptions;

// --- Section kinds ---

enum class TExifSectionKindEx : std::uint8_t {
    esUserDefined, // a section that belongs to no container (maker-note readers)
    esGeneral,     // IFD0
    esDetails,     // the Exif sub-directory
    esInterop,     // the interoperability sub-directory
    esGPS,         // the GPS sub-directory
    esThumbnail,   // IFD1
    esMakerNote    // the maker-note directory
};
// The kinds a container holds: esGeneral to esMakerNote.
using TExifSectionKind = TExifSectionKindEx;
inline constexpr TExifSectionKind FirstExifSectionKind = TExifSectionKind::esGeneral;
inline constexpr TExifSectionKind LastExifSectionKind = TExifSectionKind::esMakerNote;
inline constexpr std::array<TExifSectionKind, 6> AllExifSectionKinds = {
    TExifSectionKind::esGeneral, TExifSectionKind::esDetails,   TExifSectionKind::esInterop,
    TExifSectionKind::esGPS,     TExifSectionKind::esThumbnail, TExifSectionKind::esMakerNote};

// "esGeneral" ... "esMakerNote" ("esUserDefined" for the extra kind).
const char* ExifSectionKindName(TExifSectionKindEx AKind);

// --- Tag IDs the system relies on ---

namespace ExifTag {
inline constexpr TTiffTagID GPSLatitudeRef = 0x0001;
inline constexpr TTiffTagID GPSLatitude = 0x0002;
inline constexpr TTiffTagID GPSLongitudeRef = 0x0003;
inline constexpr TTiffTagID GPSLongitude = 0x0004;
inline constexpr TTiffTagID ImageWidth = 0x0100;      // thumbnail width in esThumbnail
inline constexpr TTiffTagID ImageLength = 0x0101;     // thumbnail height in esThumbnail
inline constexpr TTiffTagID Compression = 0x0103;
inline constexpr TTiffTagID Make = 0x010F;
inline constexpr TTiffTagID Model = 0x0110;
inline constexpr TTiffTagID XMP = 0x02BC;             // XMP packet embedded in the TIFF structure
inline constexpr TTiffTagID ThumbnailOffset = 0x0201; // JPEGInterchangeFormat
inline constexpr TTiffTagID ThumbnailSize = 0x0202;   // JPEGInterchangeFormatLength
inline constexpr TTiffTagID IPTC = 0x83BB;            // IPTC data embedded in the TIFF structure
inline constexpr TTiffTagID ExifSubDirectory = 0x8769;
inline constexpr TTiffTagID GPSSubDirectory = 0x8825;
inline constexpr TTiffTagID MakerNote = 0x927C;
inline constexpr TTiffTagID PixelXDimension = 0xA002;
inline constexpr TTiffTagID PixelYDimension = 0xA003;
inline constexpr TTiffTagID InteropSubDirectory = 0xA005;
inline constexpr TTiffTagID WindowsTitle = 0x9C9B;    // 40091 .. 40095: BYTE data holding UTF-16 text
inline constexpr TTiffTagID WindowsSubject = 0x9C9F;
inline constexpr TTiffTagID Padding = 0xEA1C;
inline constexpr TTiffTagID OffsetSchema = 0xEA1D;    // signed shift of the maker note's original offset
} // namespace ExifTag

// --- Text conversions (ExifText.cpp) ---

// The engine's text is UTF-8; the "ANSI code page" of tag bytes is ISO-8859-1 (one byte, one character).
namespace ExifText {
std::string Latin1ToUTF8(const std::uint8_t* ABytes, std::size_t ACount);
// Characters above U+00FF become '?'; invalid UTF-8 bytes are taken as ISO-8859-1 characters.
std::string UTF8ToLatin1(const std::string& AText);
// True when the text holds a character above code 128.
bool HasCharAbove128(const std::string& AText);
// ACount little-endian UTF-16 code units; unpaired surrogates become U+FFFD.
std::string UTF16LEToUTF8(const std::uint8_t* ABytes, std::size_t ACount);
std::vector<std::uint8_t> UTF8ToUTF16LE(const std::string& AText);
// Comma text: items joined by ","; an item holding a character 0..32, a quote or a comma is quoted.
std::string JoinCommaText(const std::vector<std::string>& AItems);
// The inverse: commas separate, double quotes group, blanks outside quotes also separate.
std::vector<std::string> SplitCommaText(const std::string& AText);
// General float text: up to 15 significant digits, "." as decimal separator, "E" exponent.
std::string FloatToText(double AValue);
} // namespace ExifText

// --- Odds and ends of the model ---

enum class TExifTagChangeType : std::uint8_t { ctData, ctDataSize, ctID };

enum class TJPEGMetadataKind : std::uint8_t { mkExif, mkIPTC, mkXMP };

// A set of TJPEGMetadataKind.
class TJPEGMetadataKinds {
public:
    constexpr TJPEGMetadataKinds() = default;
    constexpr TJPEGMetadataKinds(std::initializer_list<TJPEGMetadataKind> AKinds) {
        for (const TJPEGMetadataKind k : AKinds) Include(k);
    }
    constexpr bool Contains(TJPEGMetadataKind AKind) const { return (FBits >> static_cast<unsigned>(AKind)) & 1u; }
    constexpr void Include(TJPEGMetadataKind AKind) {
        FBits = static_cast<std::uint8_t>(FBits | (1u << static_cast<unsigned>(AKind)));
    }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr bool operator==(const TJPEGMetadataKinds&) const = default;

private:
    std::uint8_t FBits = 0;
};

// A typed value that may be missing (the tag is absent, of another type, or the index out of range).
template <class T> struct TExifTagValue {
    T Value{};
    bool MissingOrInvalid = true;
    constexpr TExifTagValue() = default;
    constexpr TExifTagValue(T AValue) : Value(AValue), MissingOrInvalid(false) {}
    constexpr operator T() const { return Value; }
};
using TWordTagValue = TExifTagValue<std::uint16_t>;
using TLongWordTagValue = TExifTagValue<std::uint32_t>;
using TLongIntTagValue = TExifTagValue<std::int32_t>;

// --- Tag ---

// One Exif tag, owned by its section (freed explicitly, handed out by reference or as a non-owning interface).
class TExifTag : public TNoRefCountInterfacedObject, public virtual ITiffTag {
public:
    ~TExifTag() override;
    TExifTag(const TExifTag&) = delete;
    TExifTag& operator=(const TExifTag&) = delete;

    // ITiffTag / IMetadataBlock
    TTiffDataType DataType() const override { return static_cast<TTiffDataType>(FDataType); }
    std::shared_ptr<ITiffDirectory> Parent() const override;
    std::int32_t ElementCount() const override { return FElementCount; }
    TTiffTagID ID() const override { return FID; }
    std::int64_t OriginalDataOffset() const override { return FOriginalDataOffset; }
    // A read-only view of the value bytes (repointed on every reallocation).
    TCustomMemoryStream& Data() override { return FDataStream; }
    bool IsExifBlock(bool ACheckID = true) override;
    // True when (not ACheckID or the ID is 33723) and the value begins with an IPTC dataset header.
    bool IsIPTCBlock(bool ACheckID = true) override;
    bool IsXMPBlock(bool ACheckID = true) override;

    // Changing the ID re-sorts the section; ETagAlreadyExists / EIllegalEditOfExifData as for UpdateData.
    void SetID(TTiffTagID AID);
    // Convert the value (see UpdateData) when different.
    void SetDataType(TTiffDataType ADataType);
    void SetElementCount(std::int32_t ACount);
    // Element size of the type x ElementCount.
    std::int32_t DataSize() const { return FElementCount * TiffElementSize(FDataType); }
    const std::uint8_t* DataBytes() const { return FData.empty() ? nullptr : FData.data(); }
    std::uint8_t* DataBytes() { return FData.empty() ? nullptr : FData.data(); }
    std::int32_t OriginalDataSize() const { return FOriginalDataSize; }
    bool WellFormed() const { return FWellFormed; }
    TExifSection* Section() const { return FSection; }

    // Value text (ExifText.cpp). The reader caches; an empty result is recomputed each time.
    const std::string& AsString() const;
    // Throws ENotOnlyASCIIError, and EInvalidOperation for bad hex text or text that is not a number of the type
    // (or out of its range); the tag is unchanged when it throws.
    void SetAsString(const std::string& AValue);
    // Throws EListError when AIndex is outside 0 .. ElementCount - 1.
    std::string ElementAsString(int AIndex) const;
    std::string ToString() const { return AsString(); }

    // The central change: new type and count, optionally new bytes (DataSize of the new type and count).
    // Small integers survive a type change; see the notes in ExifModel.cpp.
    void UpdateData(TTiffDataType ANewDataType, std::int32_t ANewElementCount, const void* ANewData = nullptr);
    // Copies DataSize bytes over the value; type and count stay.
    void UpdateData(const void* ANewData);
    // Takes the source's type, count and bytes (and its ID when it belongs to another section); nullptr empties.
    void Assign(const TExifTag* ASource);
    // Reports a ctData change (after writing through DataBytes).
    void Changed() { Changed(TExifTagChangeType::ctData); }
    // Frees the tag (it leaves its section first).
    void Delete();

    TTiffLongWordFraction ReadFraction(int AIndex, TTiffLongWordFraction ADefault = {}) const;
    TTiffLongIntFraction ReadSignedFraction(int AIndex, TTiffLongIntFraction ADefault = {}) const;
    // As the section's Try readers, for this tag.
    bool TryReadWord(int AIndex, std::uint16_t& AValue) const;
    bool TryReadLongWord(int AIndex, std::uint32_t& AValue) const;
    std::uint16_t ReadWord(int AIndex, std::uint16_t ADefault) const;
    std::uint32_t ReadLongWord(int AIndex, std::uint32_t ADefault) const;

    // BYTE data of tags 40091..40095 in an esGeneral section.
    bool HasWindowsStringData() const;
    // ID 59932, UNDEFINED, more than one element, first two bytes 1C EA.
    bool IsPadding() const;
    void SetAsPadding(std::uint32_t ASize);

protected:
    friend class TExifSection;
    friend class TExtendableExifSection;
    // A negative count becomes 0; value bytes zero-filled.
    TExifTag(TExifSection* ASection, TTiffTagID AID, TTiffDataType ADataType, std::int32_t AElementCount);
    // From entry AIndex of a found directory (reads the value when well formed and AValueAllowed; otherwise an
    // UNDEFINED tag of no elements, not well formed).
    static std::unique_ptr<TExifTag> CreateFromDirectory(TExifSection* ASection, IFoundTiffDirectory& ADirectory,
                                                         int AIndex, bool AValueAllowed = true);

    void Changed(TExifTagChangeType AChangeType);
    // Throws before a change that the section does not allow; resets the maker note when it is tag 37500.
    void CheckChange(bool AIDChanging, TTiffTagID ANewID, std::int64_t ANewDataSize) const;
    void Reallocate(std::int64_t ANewSize);

private:
    std::string ComputeAsString() const;

    mutable std::string FAsStringCache;
    std::vector<std::uint8_t> FData;
    TUserMemoryStream FDataStream;
    std::uint16_t FDataType = 7;
    std::int32_t FElementCount = 0;
    TTiffTagID FID = 0;
    std::int64_t FOriginalDataOffset = 0;
    std::int32_t FOriginalDataSize = 0;
    bool FWellFormed = true;
    TExifSection* FSection = nullptr;
};

// --- Section ---

// The tags of one directory kind, kept in ascending order of (unsigned) ID. Owns its tags.
class TExifSection : public TNoRefCountInterfacedObject, public virtual ITiffDirectory {
public:
    using TTagList = std::vector<std::unique_ptr<TExifTag>>;

    // Walks the tags; deleting the current tag during the walk does not skip its successor.
    class TEnumerator {
    public:
        TEnumerator() = default;
        explicit TEnumerator(const TExifSection& ASection) : FTags(&ASection.FTagList) {}
        bool MoveNext();
        TExifTag& Current() const { return *FCurrent; }

    private:
        TExifTag* FCurrent = nullptr;
        int FIndex = 0;
        const TTagList* FTags = nullptr;
    };

    // Range-for support with the same semantics as TEnumerator.
    class iterator {
    public:
        iterator() = default;
        explicit iterator(const TExifSection& ASection) : FEnum(ASection) { Advance(); }
        TExifTag& operator*() const { return FEnum.Current(); }
        TExifTag* operator->() const { return &FEnum.Current(); }
        iterator& operator++() { Advance(); return *this; }
        bool operator!=(const iterator& AOther) const { return FDone != AOther.FDone; }
        bool operator==(const iterator& AOther) const { return FDone == AOther.FDone; }

    private:
        void Advance() { FDone = !FEnum.MoveNext(); }
        TEnumerator FEnum;
        bool FDone = true;
    };

    // A section of no container (esUserDefined for maker-note readers).
    explicit TExifSection(TExifSectionKindEx AKind = TExifSectionKindEx::esUserDefined,
                          TCustomExifData* AOwner = nullptr);
    ~TExifSection() override;
    TExifSection(const TExifSection&) = delete;
    TExifSection& operator=(const TExifSection&) = delete;

    int Count() const { return static_cast<int>(FTagList.size()); }
    // Throws EListError when AIndex is out of range.
    TExifTag& Tags(int AIndex) const;
    TExifSectionKindEx Kind() const { return FKind; }
    TMetadataLoadErrors LoadErrors() const { return FLoadErrors; }
    void SetLoadErrors(TMetadataLoadErrors AValue) { FLoadErrors = AValue; }
    bool Modified() const { return FModified; }
    void SetModified(bool AValue) { FModified = AValue; }
    TCustomExifData* Owner() const { return FOwner; }
    std::int64_t FirstTagHeaderOffset() const { return FFirstTagHeaderOffset; }
    // Only a TExtendableExifSection may gain tags, change a tag's ID or grow a value past 4 bytes and its
    // original size.
    virtual bool IsExtendable() const { return false; }

    std::unique_ptr<TEnumerator> GetEnumerator() const { return std::make_unique<TEnumerator>(*this); }
    iterator begin() const { return iterator(*this); }
    iterator end() const { return iterator(); }

    // The tag with exactly AID, or nullptr / false.
    bool Find(TTiffTagID AID, TExifTag*& ATag) const;
    TExifTag* Find(TTiffTagID AID) const;
    bool TagExists(TTiffTagID AID, TTiffDataTypes AValidDataTypes, int AMinElementCount = 1,
                   int AMaxElementCount = INT_MAX) override;

    // Empties the section (see ExifModel.cpp for what it notifies).
    void Clear();
    bool Remove(TTiffTagID AID);
    void Remove(const std::vector<TTiffTagID>& AIDs);
    // Frees the first padding tag; answers whether there was one.
    bool RemovePaddingTag();

    // Empties the section and loads a found directory into it. In the esGeneral section of a TIFF image only
    // the IDs that describe the image file are kept.
    void LoadFromDirectory(IFoundTiffDirectory& ADirectory, bool ATiffImage);

    // Typed value access. Try forms answer false on failure; Get forms return the default.
    bool TryGetByteValue(TTiffTagID ATagID, int AIndex, std::uint8_t& AValue) const;
    std::uint8_t GetByteValue(TTiffTagID ATagID, int AIndex, std::uint8_t ADefault, std::uint8_t AMinValue = 0,
                              std::uint8_t AMaxValue = 0xFF) const;
    bool TryGetWordValue(TTiffTagID ATagID, int AIndex, std::uint16_t& AValue) const;
    std::uint16_t GetWordValue(TTiffTagID ATagID, int AIndex, std::uint16_t ADefault, std::uint16_t AMinValue = 0,
                               std::uint16_t AMaxValue = 0xFFFF) const;
    TWordTagValue GetWordValue(TTiffTagID ATagID, int AIndex) const;
    std::int16_t GetSmallIntValue(TTiffTagID ATagID, int AIndex, std::int16_t ADefault,
                                  std::int16_t AMinValue = INT16_MIN, std::int16_t AMaxValue = INT16_MAX) const;
    bool TryGetLongWordValue(TTiffTagID ATagID, int AIndex, std::uint32_t& AValue) const;
    std::uint32_t GetLongWordValue(TTiffTagID ATagID, int AIndex, std::uint32_t ADefault) const;
    TLongWordTagValue GetLongWordValue(TTiffTagID ATagID, int AIndex) const;
    std::int32_t GetLongIntValue(TTiffTagID ATagID, int AIndex, std::int32_t ADefault) const;
    TLongIntTagValue GetLongIntValue(TTiffTagID ATagID, int AIndex) const;
    TTiffLongWordFraction GetFractionValue(TTiffTagID ATagID, int AIndex, TTiffLongWordFraction ADefault) const;
    TTiffLongWordFraction GetFractionValue(TTiffTagID ATagID, int AIndex) const;
    TTiffLongIntFraction GetSignedFractionValue(TTiffTagID ATagID, int AIndex, TTiffLongIntFraction ADefault) const;
    // ASCII text; a trailing byte below 33 is dropped with the zero bytes right before it.
    bool TryGetStringValue(TTiffTagID ATagID, std::string& AValue) const;
    std::string GetStringValue(TTiffTagID ATagID, const std::string& ADefault = {}) const;
    // UTF-16 text of BYTE data (returned as UTF-8).
    bool TryGetWindowsStringValue(TTiffTagID ATagID, std::string& AValue) const;
    std::string GetWindowsStringValue(TTiffTagID ATagID, const std::string& ADefault = {}) const;

    // Setters: they add the tag when missing (so the section must be extendable for a new tag).
    TExifTag& SetByteValue(TTiffTagID ATagID, int AIndex, std::uint8_t AValue);
    TExifTag& SetWordValue(TTiffTagID ATagID, int AIndex, std::uint16_t AValue);
    TExifTag& SetLongWordValue(TTiffTagID ATagID, int AIndex, std::uint32_t AValue);
    // A 0/0 value drops the last element (or the tag) instead; see ExifModel.cpp.
    void SetFractionValue(TTiffTagID ATagID, int AIndex, TTiffLongWordFraction AValue);
    void SetSignedFractionValue(TTiffTagID ATagID, int AIndex, TTiffLongIntFraction AValue);
    // Empty text removes the tag.
    void SetStringValue(TTiffTagID ATagID, const std::string& AValue);
    void SetWindowsStringValue(TTiffTagID ATagID, const std::string& AValue);

    // ITiffDirectory: ID of the pointer tag for this kind (0 general, 1 thumbnail, -1 when none).
    int Index() const override;
    // The esGeneral section for esDetails and esGPS, esDetails for esInterop and esMakerNote.
    std::shared_ptr<ITiffDirectory> Parent() const override;
    int TagCount() const override { return Count(); }
    bool FindTag(TTiffTagID AID, std::shared_ptr<ITiffTag>& ATag) override;

protected:
    friend class TExifTag;
    friend class TCustomExifData;
    std::shared_ptr<ITiffDirectoryEnumerator> DoGetEnumerator() override;

    // Inserts a new tag in ID order; EIllegalEditOfExifData unless extendable, ETagAlreadyExists for a taken ID.
    TExifTag& InsertNewTag(TTiffTagID AID, TTiffDataType ADataType, std::int32_t AElementCount);
    void DoDelete(int AIndex, bool AFreeTag);
    void Changed();
    // Moves the tag to keep the list sorted after its ID changed.
    void TagIDChanged(TExifTag& ATag);
    int IndexOf(const TExifTag& ATag) const;
    // Find the tag, or add it (UpdateData to the type and count), setting element AIndex to ABytes.
    TExifTag& ForceSetElement(TTiffTagID AID, TTiffDataType ADataType, int AIndex, const void* ABytes);
    template <class TFraction> void SetFraction(TTiffTagID AID, TTiffDataType AType, int AIndex, TFraction AValue);

private:
    std::int64_t FFirstTagHeaderOffset = 0;
    TExifSectionKindEx FKind;
    TMetadataLoadErrors FLoadErrors;
    bool FModified = false;
    TCustomExifData* FOwner;
    TTagList FTagList;
};

class TExtendableExifSection : public TExifSection {
public:
    using TExifSection::TExifSection;
    bool IsExtendable() const override { return true; }

    // Throws ETagAlreadyExists when AID is taken.
    TExifTag& Add(TTiffTagID AID, TTiffDataType ADataType, std::int32_t AElementCount);
    // Finds or adds the tag, then UpdateData to the type and count (and the bytes when given).
    TExifTag& AddOrUpdate(TTiffTagID AID, TTiffDataType ADataType, std::int32_t AElementCount,
                          const void* AData = nullptr);
    // The source's saved bytes, count = ceiling(bytes / element size).
    TExifTag& AddOrUpdate(TTiffTagID AID, TTiffDataType ADataType, const IStreamPersist& ASource);
    void Assign(const TExifSection& ASource);
    void CopyTags(const TExifSection& ASource);
};

// --- Maker-note class references ---

// A class reference to TExifMakerNote or a descendant: the class-level operations of one maker-note kind. The
// kinds (and their objects) are defined with the maker notes; the container only keeps the registry and the
// detected kind.
class TExifMakerNoteClass {
public:
    virtual ~TExifMakerNoteClass() = default;
    virtual const char* ClassName() const = 0;
    // Type UNDEFINED, at least 2 elements, and the kind's own format test.
    virtual bool FormatIsOK(TExifTag& ASourceTag) const = 0;
    // Builds the view over ASection (the owner's esMakerNote section) and parses the maker note into it.
    // Throws EInvalidMakerNoteFormat when the tag is missing or fails the format test.
    // Shared only so that the container can free a view without seeing the maker-note classes.
    virtual std::shared_ptr<TExifMakerNote> Create(TExifSection& ASection) const = 0;
};

// Defined with the maker notes: the two kinds that are not in the registry, and the start-up registry order.
// (exif/MakerNoteStubs.cpp holds placeholders until the maker-note unit defines them; delete it then.)
const TExifMakerNoteClass& UnrecognizedMakerNoteClass();
const TExifMakerNoteClass& HeaderlessMakerNoteClass();
std::vector<const TExifMakerNoteClass*> StandardMakerNoteClasses();

enum class TMakerNoteTypePriority : std::uint8_t { mtTestForLast, mtTestForFirst };

// --- Embedded IPTC ---

// IPTC bytes found inside the TIFF structure, held for whoever interprets them.
class TIPTCData {
public:
    const std::shared_ptr<IMetadataBlock>& DataToLazyLoad() const { return FDataToLazyLoad; }
    void SetDataToLazyLoad(std::shared_ptr<IMetadataBlock> ABlock) { FDataToLazyLoad = std::move(ABlock); }
    void Clear() { FDataToLazyLoad.reset(); }
    bool Empty() const;

private:
    std::shared_ptr<IMetadataBlock> FDataToLazyLoad;
};

// --- Container ---

class TCustomExifData {
public:
    using TChangeEvent = std::function<void(TCustomExifData& ASender)>;

    // Walks the six sections in kind order (esGeneral .. esMakerNote); reaching esMakerNote parses the maker note.
    class TEnumerator {
    public:
        explicit TEnumerator(TCustomExifData& AClient) : FClient(&AClient) {}
        bool MoveNext();
        TExifSection& Current() const;

    private:
        TCustomExifData* FClient;
        bool FDoneFirst = false;
        TExifSectionKind FSection = TExifSectionKind::esGeneral;
    };

    class iterator {
    public:
        iterator() = default;
        explicit iterator(TCustomExifData& AClient) : FEnum(AClient), FDone(false) { Advance(); }
        TExifSection& operator*() const { return FEnum->Current(); }
        TExifSection* operator->() const { return &FEnum->Current(); }
        iterator& operator++() { Advance(); return *this; }
        bool operator!=(const iterator& AOther) const { return FDone != AOther.FDone; }
        bool operator==(const iterator& AOther) const { return FDone == AOther.FDone; }

    private:
        void Advance() { FDone = !FEnum->MoveNext(); }
        std::optional<TEnumerator> FEnum;
        bool FDone = true;
    };

    virtual ~TCustomExifData();
    TCustomExifData(const TCustomExifData&) = delete;
    TCustomExifData& operator=(const TCustomExifData&) = delete;

    // The section of that kind; esMakerNote first builds the maker-note view when a kind was detected (which
    // may throw EInvalidMakerNoteFormat).
    TExifSection& GetSection(TExifSectionKind ASection);
    TExifSection& Sections(TExifSectionKind ASection) { return GetSection(ASection); }
    // The section without touching the maker note.
    TExifSection& SectionNoMakerNote(TExifSectionKind ASection) const;
    TEnumerator GetEnumerator() { return TEnumerator(*this); }
    iterator begin() { return iterator(*this); }
    iterator end() { return iterator(); }

    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    bool Updating() const { return FUpdateCount > 0; }
    bool Modified() const { return FModified; }
    // false clears silently; true reports a change.
    void SetModified(bool AValue);
    TChangeEvent OnChange;

    // Frees the thumbnail, resets the maker note, clears the six sections (and the XMP packet when asked).
    void Clear(bool AXMPPacketToo = true);
    // All six sections hold no tags and there is no non-empty thumbnail.
    bool Empty() const;

    TEndianness Endianness() const { return FEndianness; }
    // A different value reports a change.
    void SetEndianness(TEndianness AValue);
    // Absolute stream position of the TIFF header of the data loaded last.
    std::int64_t OffsetBase() const { return FOffsetBase; }
    TJPEGMetadataKinds MetadataInSource() const { return FMetadataInSource; }
    std::int64_t XMPSegmentPosition() const { return FXMPSegmentPosition; }
    std::int64_t XMPPacketSizeInSource() const { return FXMPPacketSizeInSource; }

    bool EnforceASCII() const { return FEnforceASCII; }
    void SetEnforceASCII(bool AValue) { FEnforceASCII = AValue; }
    bool EnsureEnumsInRange() const { return FEnsureEnumsInRange; }
    void SetEnsureEnumsInRange(bool AValue) { FEnsureEnumsInRange = AValue; }
    bool AlwaysWritePreciseTimes() const { return FAlwaysWritePreciseTimes; }
    void SetAlwaysWritePreciseTimes(bool AValue) { FAlwaysWritePreciseTimes = AValue; }

    // Maker notes: the detected kind, the view (made on first use; nullptr for no maker note).
    const TExifMakerNoteClass& MakerNoteType() const { return *FMakerNoteType; }
    TExifMakerNote* MakerNote();
    // esDetails holds tag 0x927C of type UNDEFINED with at least 5 elements.
    bool HasMakerNote() const;
    // The bytes that followed the maker note's data where it was loaded (at most MakerNoteFollowingLimit), kept
    // for the values of its directory that reach past its end; empty without a loaded maker note.
    const std::vector<std::uint8_t>& MakerNoteFollowingBytes() const { return FMakerNoteFollowingBytes; }
    static constexpr std::int64_t MakerNoteFollowingLimit = 4096;
    // The registry (process-wide; tried from its last entry to its first).
    static void RegisterMakerNoteType(const TExifMakerNoteClass* AClass,
                                      TMakerNoteTypePriority APriority = TMakerNoteTypePriority::mtTestForFirst);
    static void RegisterMakerNoteTypes(const std::vector<const TExifMakerNoteClass*>& AClasses,
                                       TMakerNoteTypePriority APriority = TMakerNoteTypePriority::mtTestForFirst);
    static void UnregisterMakerNoteType(const TExifMakerNoteClass* AClass);
    // A copy of the registry in list order.
    static std::vector<const TExifMakerNoteClass*> RegisteredMakerNoteTypes();

    // The thumbnail image (created empty on first use).
    TJpegImage& Thumbnail();
    bool HasThumbnail() const;
    TContainedXMPPacket& XMPPacket() const { return *FXMPPacket; }
    TXMPWritePolicy XMPWritePolicy() const;
    void SetXMPWritePolicy(TXMPWritePolicy APolicy);
    TIPTCData& EmbeddedIPTC() { return FEmbeddedIPTC; }

    // Pixel size setters (SHORT kept when it fits, else LONG), also sent to the XMP packet.
    void SetPixelXDimension(std::uint32_t AValue);
    void SetPixelYDimension(std::uint32_t AValue);

protected:
    explicit TCustomExifData(bool AExtendableSections);

    // Sets Modified and calls OnChange, or notes the change while updating.
    virtual void Changed(TExifSection* ASection);
    void ResetMakerNote();
    void SetPixelDimension(TTiffTagID AID, const char* AXMPName, std::uint32_t AValue);

    friend class TExifSection;
    friend class TExifTag;

    std::array<std::unique_ptr<TExifSection>, 6> FSections;
    TEndianness FEndianness = TEndianness::SmallEndian;
    std::int64_t FOffsetBase = 0;
    bool FModified = false;
    int FUpdateCount = 0;
    bool FChangedWhileUpdating = false;
    bool FEnforceASCII = true;
    bool FEnsureEnumsInRange = true;
    bool FAlwaysWritePreciseTimes = false;
    const TExifMakerNoteClass* FMakerNoteType;
    std::shared_ptr<TExifMakerNote> FMakerNoteValue; // see TExifMakerNoteClass::Create
    std::vector<std::uint8_t> FMakerNoteFollowingBytes;
    std::unique_ptr<TJpegImage> FThumbnailOrNil;
    std::unique_ptr<TContainedXMPPacket> FXMPPacket;
    TIPTCData FEmbeddedIPTC;
    TJPEGMetadataKinds FMetadataInSource;
    std::int64_t FXMPSegmentPosition = 0;
    std::int64_t FXMPPacketSizeInSource = 0;
};

// The usable container: extendable sections, loading and saving.
class TExifData : public TCustomExifData, public IStreamPersistEx {
public:
    TExifData();
    ~TExifData() override;

    TExtendableExifSection& GetSection(TExifSectionKind ASection) {
        return static_cast<TExtendableExifSection&>(TCustomExifData::GetSection(ASection));
    }
    TExtendableExifSection& Sections(TExifSectionKind ASection) { return GetSection(ASection); }

    // --- Loading (ExifLoad.cpp) ---

    // True for a JPEG, PSD or TIFF file, whether or not it holds Exif data; false (empty container) otherwise.
    // Throws EFOpenError when the file cannot be opened, EReadError / EInvalidTiffData for a broken file.
    bool LoadFromGraphic(const std::string& AFileName);
    // From the stream's current position.
    bool LoadFromGraphic(TStream& AStream);
    // The graphic saves itself into a memory stream, which is loaded.
    bool LoadFromGraphic(const IStreamPersist& AGraphic);
    // A bare Exif block (TIFF structure, optionally after "Exif" 00 00); keeps the XMP packet.
    void LoadFromStream(TStream& AStream) override;
    // JPEG, PSD or TIFF at the position (the position is kept).
    static bool IsSupportedGraphic(TStream& AStream);
    static bool IsSupportedGraphic(const std::string& AFileName);

    // --- Saving (ExifSave.cpp, ExifJpegSave.cpp) ---

    bool Empty() const override { return TCustomExifData::Empty(); }
    // Writes the TIFF structure at the stream's position; edits pointer, thumbnail and padding tags on the way.
    void SaveToStream(TStream& AStream);
    // The IStreamPersistEx form (the interface is const; the save still edits the sections as above).
    void SaveToStream(TStream& AStream) const override;
    bool RemovePaddingTagsOnSave() const { return FRemovePaddingTagsOnSave; }
    void SetRemovePaddingTagsOnSave(bool AValue) { FRemovePaddingTagsOnSave = AValue; }
    // Frees the first padding tag of each section.
    void RemovePaddingTags();
    // Removes tag 0x927C from esDetails.
    void RemoveMakerNote();
    // Scales the thumbnail into 160 x 120 when larger.
    void StandardizeThumbnail();

    // In-place replacement of the Exif (and XMP) carriers. EFOpenError, EUnsupportedGraphicFormat, ...
    void SaveToGraphic(const std::string& AFileName);
    // The graphic file ASourceFileName with this Exif data written as ATargetFileName (which may be the same
    // file), replaced atomically as AOptions say. Throws as above; ATargetFileName is then untouched.
    void SaveToGraphic(const std::string& ASourceFileName, const std::string& ATargetFileName,
                       const TFileReplaceOptions& AOptions);
    // The graphic saves itself to a memory stream, which is rewritten and loaded back into it.
    void SaveToGraphic(IStreamPersist& AGraphic);
    // A memory stream holding a whole image file.
    void SaveToGraphic(TCustomMemoryStream& AInMemoryGraphic);

    using TGraphicWriter = void (TExifData::*)(TStream& AInStream, TStream& AOutStream);
    // SaveIntoJPEG, SaveIntoPSD, SaveIntoTIFF or nullptr; the stream position is kept.
    TGraphicWriter PickGraphicWriter(TStream& AStream);
    void SaveIntoJPEG(TStream& AInStream, TStream& AOutStream);
    void SaveIntoPSD(TStream& AInStream, TStream& AOutStream);
    void SaveIntoTIFF(TStream& AInStream, TStream& AOutStream);

protected:
    void SaveGraphicInto(TStream& AGraphic, const std::string& ATargetFileName, const TFileReplaceOptions& AOptions);
    // The graphic load of a stream (JPEG, PSD, TIFF).
    bool LoadGraphicMetadata(TStream& AStream);
    // The TIFF structure at the stream's position; ATiffImage for a bare TIFF file.
    void LoadTiffMetadata(TStream& AStream, bool ATiffImage);

private:
    bool FRemovePaddingTagsOnSave = true;
};
