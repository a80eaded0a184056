#pragma once

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "exif/BaseUtils.h"
#include "exif/StreamHelper.h"

// Reading the TIFF structure (header, directory chain, entries, sub-directories, embedded thumbnail) without
// trusting it: every count and offset is checked against the stream, faults are recorded as load errors.

// TIFF data type numbers 1..13 (a number read from a file may be anything; see TTiffTagInfo::DataType).
enum class TTiffDataType : std::uint16_t {
    tdByte = 1,
    tdAscii = 2,
    tdShort = 3,
    tdLong = 4,
    tdRational = 5,
    tdSByte = 6,
    tdUndefined = 7,
    tdSShort = 8,
    tdSLong = 9,
    tdSRational = 10,
    tdFloat = 11,
    tdDouble = 12,
    tdIFD = 13
};

using TTiffTagID = std::uint16_t;

// Element size in bytes of a data type number; 0 outside 1..13.
constexpr int TiffElementSize(std::uint16_t ADataType) {
    constexpr int Sizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return ADataType <= 13 ? Sizes[ADataType] : 0;
}
constexpr int TiffElementSize(TTiffDataType ADataType) {
    return TiffElementSize(static_cast<std::uint16_t>(ADataType));
}

// A set of data types, one bit per type number (16 bits).
class TTiffDataTypes {
public:
    constexpr TTiffDataTypes() = default;
    constexpr TTiffDataTypes(std::initializer_list<TTiffDataType> ATypes) {
        for (const TTiffDataType t : ATypes)
            Include(t);
    }
    static constexpr TTiffDataTypes All() {
        TTiffDataTypes r;
        r.FBits = 0x3FFE;
        return r;
    }
    constexpr bool Contains(std::uint16_t ADataType) const { return ADataType < 16 && (FBits >> ADataType) & 1u; }
    constexpr bool Contains(TTiffDataType ADataType) const { return Contains(static_cast<std::uint16_t>(ADataType)); }
    constexpr void Include(TTiffDataType ADataType) {
        const unsigned n = static_cast<unsigned>(ADataType);
        if (n < 16)
            FBits = static_cast<std::uint16_t>(FBits | (1u << n));
    }
    constexpr std::uint16_t Bits() const { return FBits; }

private:
    std::uint16_t FBits = 0;
};

// The description of one 12-byte directory entry (16 bytes). Offsets count from the parser's base position.
struct TTiffTagInfo {
    std::uint32_t HeaderOffset = 0; // where the entry starts
    std::uint32_t DataOffset = 0;   // where the value starts (HeaderOffset + 8 for a value held in the entry)
    TTiffTagID ID = 0;
    std::uint16_t DataType = 0;    // the number as read
    std::int32_t ElementCount = 0; // -1 marks a value found outside the stream

    // Type 1..13 and ElementCount x element size in 0..INT32_MAX (computed in 64 bits).
    bool IsWellFormed() const;
    // ElementCount x element size when well formed, else 0.
    std::int32_t DataSize() const;
};
static_assert(sizeof(TTiffTagInfo) == 16);

using TTiffTagInfoDynArray = std::vector<TTiffTagInfo>;

// RATIONAL element: numerator then denominator, as in memory.
struct TTiffLongWordFraction {
    std::uint32_t Numerator = 0;
    std::uint32_t Denominator = 0;

    constexpr TTiffLongWordFraction() = default;
    constexpr TTiffLongWordFraction(std::uint32_t ANumerator, std::uint32_t ADenominator)
        : Numerator(ANumerator), Denominator(ADenominator) {}
    static TTiffLongWordFraction FromPackedValue(std::uint64_t APacked);
    std::uint64_t PackedValue() const;

    static constexpr TTiffLongWordFraction CreateMissingOrInvalid() { return {}; }
    // "n/d" (each 0..4294967295) or a decimal number (x 10000, rounded, reduced); anything else gives 0/0.
    static TTiffLongWordFraction CreateFromString(std::string_view AText);
    bool MissingOrInvalid() const { return Denominator == 0; }
    double Quotient() const;
    // "" for 0/0 (any x/0), "n" for n/1, otherwise "n/d".
    std::string AsString() const;
    std::string ToString() const { return AsString(); }
    bool operator==(const TTiffLongWordFraction&) const = default;
};

// SRATIONAL element.
struct TTiffLongIntFraction {
    std::int32_t Numerator = 0;
    std::int32_t Denominator = 0;

    constexpr TTiffLongIntFraction() = default;
    constexpr TTiffLongIntFraction(std::int32_t ANumerator, std::int32_t ADenominator)
        : Numerator(ANumerator), Denominator(ADenominator) {}
    static TTiffLongIntFraction FromPackedValue(std::uint64_t APacked);
    std::uint64_t PackedValue() const;

    static constexpr TTiffLongIntFraction CreateMissingOrInvalid() { return {}; }
    // As the unsigned kind; 0/0 also when the result does not fit 32 bits.
    static TTiffLongIntFraction CreateFromString(std::string_view AText);
    bool MissingOrInvalid() const { return Denominator == 0; }
    double Quotient() const;
    std::string AsString() const;
    std::string ToString() const { return AsString(); }
    bool operator==(const TTiffLongIntFraction&) const = default;
};
static_assert(sizeof(TTiffLongWordFraction) == 8 && sizeof(TTiffLongIntFraction) == 8);

class ITiffDirectory;
class IFoundTiffDirectory;
class ITiffParser;

class ITiffTag : public virtual IMetadataBlock {
public:
    virtual TTiffDataType DataType() const = 0;
    // The directory holding the tag (shared: a found tag keeps its directory alive).
    virtual std::shared_ptr<ITiffDirectory> Parent() const = 0;
    virtual std::int32_t ElementCount() const = 0;
    virtual TTiffTagID ID() const = 0;
    // Where the value was found, from the TIFF header (0 for a tag made in memory).
    virtual std::int64_t OriginalDataOffset() const = 0;
};

class ITiffDirectoryEnumerator {
public:
    virtual ~ITiffDirectoryEnumerator() = default;
    virtual std::shared_ptr<ITiffTag> Current() const = 0;
    virtual bool MoveNext() = 0;
};

class ITiffDirectory {
public:
    virtual ~ITiffDirectory() = default;
    // Non-virtual so that implementers (the Exif section) may have a GetEnumerator of their own kind.
    std::shared_ptr<ITiffDirectoryEnumerator> GetEnumerator() { return DoGetEnumerator(); }
    // Chain position; for a sub-directory the ID of the tag that points to it; -1 for a maker-note directory.
    virtual int Index() const = 0;
    virtual std::shared_ptr<ITiffDirectory> Parent() const = 0;
    virtual int TagCount() const = 0;
    // Walks the (ascending) table to the first ID >= AID; true when it is AID.
    virtual bool FindTag(TTiffTagID AID, std::shared_ptr<ITiffTag>& ATag) = 0;
    virtual bool TagExists(TTiffTagID AID, TTiffDataTypes AValidDataTypes, int AMinElementCount = 1,
                           int AMaxElementCount = INT_MAX) = 0;

protected:
    virtual std::shared_ptr<ITiffDirectoryEnumerator> DoGetEnumerator() = 0;
};

class IFoundTiffDirectory : public virtual ITiffDirectory {
public:
    virtual TMetadataLoadErrors LoadErrors() const = 0;
    virtual std::shared_ptr<ITiffParser> Parser() const = 0;
    // The entries in file order.
    virtual const TTiffTagInfoDynArray& TagInfo() const = 0;
    virtual bool IsLastDirectory() const = 0;
    // Index 1, last of the chain, a single SHORT/LONG/IFD tag 513 and no strip or tile offsets.
    virtual bool IsExifThumbnailDirectory() = 0;
    // Loads the JPEG that tag 513 points to into ADest; false (never an exception) when that fails.
    virtual bool TryLoadExifThumbnail(IStreamPersist& ADest) = 0;
};

// Walks the directory chain of a parser. Each MoveNext reads one directory; a chain that points back at a
// directory already read ends there.
class TTiffParserEnumerator {
public:
    TTiffParserEnumerator() = default;
    TTiffParserEnumerator(std::shared_ptr<ITiffParser> ASource, std::uint32_t AFirstOffset,
                          std::int64_t AMaxPossibleOffset);

    std::shared_ptr<IFoundTiffDirectory> Current() const { return FCurrent; }
    bool MoveNext();

private:
    std::shared_ptr<IFoundTiffDirectory> FCurrent;
    std::int64_t FMaxPossibleOffset = 0;
    int FNextIndex = 0;
    std::uint32_t FNextOffset = 0;
    std::shared_ptr<ITiffParser> FSource;
    std::unordered_set<std::uint32_t> FVisited; // a set: a long chain is walked in linear time
};

class ITiffParser {
public:
    virtual ~ITiffParser() = default;
    virtual std::int64_t BasePosition() const = 0;
    virtual TEndianness Endianness() const = 0;
    virtual TTiffParserEnumerator GetEnumerator() = 0;
    virtual TStream& Stream() const = 0;
    // Fills ABuffer (ATagInfo.DataSize() bytes) with the value in host order; EReadError on a short read.
    virtual void LoadTagData(const TTiffTagInfo& ATagInfo, void* ABuffer) = 0;
    // Follows a sub-directory pointer tag; ADirectory is cleared first and set only on success.
    virtual bool ParseSubDirectory(ITiffTag& AOffsetTag, std::shared_ptr<IFoundTiffDirectory>& ADirectory) = 0;
    virtual bool ParseSubDirectory(const std::shared_ptr<ITiffDirectory>& AParent, const TTiffTagInfo& ATagInfo,
                                   std::shared_ptr<IFoundTiffDirectory>& ADirectory) = 0;
};

class TTiffParser : public ITiffParser, public std::enable_shared_from_this<TTiffParser> {
public:
    // The header is at AStream's position. Throws EInvalidTiffData when the header or the first-directory offset
    // cannot be read. With soOwned the parser deletes AStream (also when the constructor throws).
    TTiffParser(TStream* AStream, TStreamOwnership AStreamOwnership);
    // No header: base position and byte order given (maker notes); no first directory; AStream not owned.
    TTiffParser(TStream& AStream, std::int64_t ABasePosition, TEndianness AEndianness);
    ~TTiffParser() override;

    std::int64_t BasePosition() const override { return FBasePosition; }
    TEndianness Endianness() const override { return FEndianness; }
    TTiffParserEnumerator GetEnumerator() override;
    TStream& Stream() const override { return *FStream; }
    void LoadTagData(const TTiffTagInfo& ATagInfo, void* ABuffer) override;
    bool ParseSubDirectory(ITiffTag& AOffsetTag, std::shared_ptr<IFoundTiffDirectory>& ADirectory) override;
    bool ParseSubDirectory(const std::shared_ptr<ITiffDirectory>& AParent, const TTiffTagInfo& ATagInfo,
                           std::shared_ptr<IFoundTiffDirectory>& ADirectory) override;

    std::uint32_t FirstDirOffset() const { return FFirstDirOffset; }
    // Stream size - base position - 4: the largest offset at which a 4-byte field still fits.
    std::int64_t MaxOffsetValue() const { return FMaxOffsetValue; }

private:
    std::int64_t FBasePosition = 0;
    std::int64_t FMaxOffsetValue = 0;
    TEndianness FEndianness = TEndianness::SmallEndian;
    std::uint32_t FFirstDirOffset = 0;
    TStream* FStream = nullptr;
    TStreamOwnership FStreamOwnership = TStreamOwnership::soReference;
};

class TFoundTiffTag;

class TFoundTiffDirectory : public virtual IFoundTiffDirectory,
                            public std::enable_shared_from_this<TFoundTiffDirectory> {
public:
    // Reads the directory at AOffset; always succeeds, problems are left in LoadErrors.
    TFoundTiffDirectory(std::shared_ptr<ITiffParser> AParser, std::shared_ptr<ITiffDirectory> AParent, int AIndex,
                        std::int64_t AOffset, std::int64_t AInternalOffset);
    // Accepts the directory (internal offset 0) when it has no load errors or keeps more than 2 entries.
    static bool TryCreate(std::shared_ptr<ITiffParser> AParser, std::shared_ptr<ITiffDirectory> AParent, int AIndex,
                          std::int64_t AOffset, std::shared_ptr<IFoundTiffDirectory>& AInstance);

    int Index() const override { return FIndex; }
    std::shared_ptr<ITiffDirectory> Parent() const override { return FParent; }
    int TagCount() const override { return static_cast<int>(FTags.size()); }
    bool FindTag(TTiffTagID AID, std::shared_ptr<ITiffTag>& ATag) override;
    bool TagExists(TTiffTagID AID, TTiffDataTypes AValidDataTypes, int AMinElementCount = 1,
                   int AMaxElementCount = INT_MAX) override;

    TMetadataLoadErrors LoadErrors() const override { return FLoadErrors; }
    std::shared_ptr<ITiffParser> Parser() const override { return FParser; }
    const TTiffTagInfoDynArray& TagInfo() const override { return FTags; }
    bool IsLastDirectory() const override { return !FMoreToFollow; }
    bool IsExifThumbnailDirectory() override;
    bool TryLoadExifThumbnail(IStreamPersist& ADest) override;

protected:
    std::shared_ptr<ITiffDirectoryEnumerator> DoGetEnumerator() override;

private:
    friend class TTiffParserEnumerator;
    // Index of the first entry whose ID is not less than AID (unsigned), or TagCount.
    std::size_t LowerBound(TTiffTagID AID) const;

    int FIndex = 0;
    TMetadataLoadErrors FLoadErrors;
    std::shared_ptr<ITiffDirectory> FParent;
    std::shared_ptr<ITiffParser> FParser;
    TTiffTagInfoDynArray FTags;
    bool FMoreToFollow = false;
};

class TFoundTiffDirectoryEnumerator : public ITiffDirectoryEnumerator {
public:
    explicit TFoundTiffDirectoryEnumerator(std::shared_ptr<TFoundTiffDirectory> ASource);
    std::shared_ptr<ITiffTag> Current() const override;
    bool MoveNext() override;

private:
    int FCurrentIndex = -1;
    std::shared_ptr<TFoundTiffDirectory> FSource;
};

// A tag of a found directory. Its data is the value in host order and is read-only (DisableChanges).
class TFoundTiffTag : public TMetadataBlock, public virtual ITiffTag {
public:
    TFoundTiffTag(std::shared_ptr<TFoundTiffDirectory> AParent, int AIndex);

    TTiffDataType DataType() const override { return static_cast<TTiffDataType>(FSourcePtr->DataType); }
    std::shared_ptr<ITiffDirectory> Parent() const override { return FParentIntf; }
    std::int32_t ElementCount() const override { return FSourcePtr->ElementCount; }
    TTiffTagID ID() const override { return FSourcePtr->ID; }
    std::int64_t OriginalDataOffset() const override { return FSourcePtr->DataOffset; }
    const TTiffTagInfo& TagInfo() const { return *FSourcePtr; }

protected:
    bool HasIPTCBlockID() const override { return FSourcePtr->ID == 33723; }
    bool HasXMPBlockID() const override { return FSourcePtr->ID == 700; }

private:
    TFoundTiffDirectory* FParent = nullptr;
    std::shared_ptr<ITiffDirectory> FParentIntf; // keeps the directory (and its table) alive
    const TTiffTagInfo* FSourcePtr = nullptr;
};

// Reads "II"/"MM" and 42 in either order; the byte order comes from the 42 (2A 00 small, 00 2A big). On failure,
// or when AKeepPosition is false, the position is restored.
bool TryReadTiffHeader(TStream& AStream, TEndianness& AEndianness, bool AKeepPosition = false);

std::shared_ptr<ITiffParser> ParseTiff(TStream& AStream,
                                       TStreamOwnership AStreamOwnership = TStreamOwnership::soReference);
std::shared_ptr<ITiffParser> ParseTiff(std::unique_ptr<TStream> AStream);

// One directory at AOffset through a headerless parser (index -1, no parent). AStream must outlive the result.
std::shared_ptr<IFoundTiffDirectory> ParseTiffDirectory(TStream& AStream, TEndianness AEndianness,
                                                        std::int64_t ABasePosition, std::int64_t AOffset,
                                                        std::int64_t AInternalOffset);

// Count 1 and type IFD, or type LONG with an ID that is not a plain LONG value (image size, strips, tiles,
// thumbnail offset and length, Exif pixel dimensions).
bool IsSubDirectoryPointer(TTiffTagID AID, std::uint16_t ADataType, std::int32_t AElementCount);

// Reads the directory at AOffset + ABasePosition into ATags, recording faults in ALoadErrors. After a complete
// run the stream stands at the next-directory field.
void LoadTiffDirectory(TStream& AStream, TEndianness AEndianness, TMetadataLoadErrors& ALoadErrors,
                       TTiffTagInfoDynArray& ATags, std::int64_t AInternalOffset, std::int64_t AOffset,
                       std::int64_t ABasePosition);
