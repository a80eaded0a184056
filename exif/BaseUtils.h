#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "exif/Exceptions.h"
#include "exif/StreamHelper.h"

// Metadata blocks, JPEG segment scanning and the Adobe resource blocks of PSD files and APP13 segments.

// --- Shared without reference counting ---

// Base of objects that are owned and freed explicitly (tags, sections) but still handed out through the
// engine's interfaces: NonOwning gives a shared_ptr that never frees the object. The owner must outlive every
// such pointer.
class TNoRefCountInterfacedObject {
public:
    virtual ~TNoRefCountInterfacedObject() = default;

    template <class I, class T> static std::shared_ptr<I> NonOwning(T* AObject) {
        return std::shared_ptr<I>(std::shared_ptr<I>(), static_cast<I*>(AObject));
    }
};

// --- Load errors of a TIFF directory ---

enum class TMetadataLoadError : std::uint8_t { leBadOffset, leBadTagCount, leBadTagHeader };

// A set of TMetadataLoadError (bits 0, 1, 2).
class TMetadataLoadErrors {
public:
    constexpr TMetadataLoadErrors() = default;
    constexpr TMetadataLoadErrors(std::initializer_list<TMetadataLoadError> AErrors) {
        for (const TMetadataLoadError e : AErrors)
            Include(e);
    }
    constexpr bool Contains(TMetadataLoadError AError) const { return (FBits & Bit(AError)) != 0; }
    constexpr void Include(TMetadataLoadError AError) { FBits = static_cast<std::uint8_t>(FBits | Bit(AError)); }
    constexpr void Exclude(TMetadataLoadError AError) { FBits = static_cast<std::uint8_t>(FBits & ~Bit(AError)); }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr std::uint8_t Bits() const { return FBits; }
    constexpr bool operator==(const TMetadataLoadErrors&) const = default;

private:
    static constexpr std::uint8_t Bit(TMetadataLoadError AError) {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(AError));
    }
    std::uint8_t FBits = 0;
};

// --- Streams ---

// A read-only stream over memory owned by someone else. The owner keeps the memory alive and calls
// ChangeMemory whenever it reallocates it. Write and SetSize throw EStreamError "Stream is read-only".
class TUserMemoryStream : public TCustomMemoryStream {
public:
    TUserMemoryStream() = default;
    TUserMemoryStream(const void* AMemory, std::int64_t ASize);

    // Points the stream at another block; the position becomes 0.
    void ChangeMemory(const void* ANewMemory, std::int64_t ANewSize);

    std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
    void SetSize(std::int64_t ANewSize) override;
};

// --- Metadata blocks ---

// A piece of raw metadata bytes (a JPEG segment, an Adobe resource block, a TIFF tag).
class IMetadataBlock {
public:
    virtual ~IMetadataBlock() = default;
    virtual TCustomMemoryStream& Data() = 0;
    // Callers on the engine's road pass true: the carrier's own identifier must mark it as well.
    virtual bool IsExifBlock(bool ACheckID = true) = 0;
    virtual bool IsIPTCBlock(bool ACheckID = true) = 0;
    virtual bool IsXMPBlock(bool ACheckID = true) = 0;
};

// True when the bytes begin with an IPTC dataset header (0x1C, record 1..9, dataset, big-endian size word).
// The stream is rewound first; where it stands afterwards is not defined.
bool HasIPTCDatasetHeader(TStream& AStream);

// Base of every raw metadata carrier; shared through std::shared_ptr<IMetadataBlock>.
class TMetadataBlock : public virtual IMetadataBlock, public std::enable_shared_from_this<TMetadataBlock> {
public:
    // A memory stream that can be frozen: while DisableChanges is set, every write or size change throws
    // EStreamError "Stream is read-only" and leaves the stream unchanged.
    class TDataStream : public TMemoryStream {
    public:
        ~TDataStream() override;
        bool DisableChanges() const { return FDisableChanges; }
        void SetDisableChanges(bool AValue) { FDisableChanges = AValue; }

        std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
        void SetSize(std::int64_t ANewSize) override;

    protected:
        void SetCapacity(std::int64_t ANewCapacity) override;

    private:
        bool FDisableChanges = false;
    };

    // With a source, the source saves itself into the data.
    explicit TMetadataBlock(const IStreamPersist* ADataSource = nullptr);
    // Copies ABytesToRead bytes from ADataSource's position (EReadError when fewer are there).
    TMetadataBlock(TStream& ADataSource, std::int64_t ABytesToRead);
    ~TMetadataBlock() override;

    TDataStream& Data() override { return *FData; }
    bool IsExifBlock(bool ACheckID = true) override;
    bool IsIPTCBlock(bool ACheckID = true) override;
    bool IsXMPBlock(bool ACheckID = true) override;

protected:
    // Whether the carrier's identifier (marker, resource ID, tag ID) marks the usual home of that metadata.
    virtual bool HasExifBlockID() const { return false; }
    virtual bool HasIPTCBlockID() const { return false; }
    virtual bool HasXMPBlockID() const { return false; }

private:
    std::unique_ptr<TDataStream> FData;
};

// --- Hexadecimal text ---

// Two upper-case hex digits per byte, no separators.
std::string BytesToHexText(const void* ABytes, std::int64_t ACount);
std::string BytesToHexText(const std::vector<std::uint8_t>& ABytes);
// Pairs of hex digits (either case) to bytes; a trailing odd character is ignored. Throws EInvalidOperation
// "Invalid hex string (<text>)" on a non-hex character.
std::vector<std::uint8_t> HexTextToBytes(const std::string& AText);

// --- Adobe resource blocks (APP13 segments, PSD image resources) ---

class IAdobeResBlock : public virtual IMetadataBlock {
public:
    virtual std::string Signature() const = 0; // always 4 bytes
    virtual void SetSignature(const std::string& AValue) = 0;
    virtual std::uint16_t TypeID() const = 0;
    virtual void SetTypeID(std::uint16_t AValue) = 0;
    virtual std::string Name() const = 0; // bytes as stored
    virtual void SetName(const std::string& AValue) = 0;
    // Bytes the block takes in its container, padding included.
    virtual std::int64_t TotalSize() const = 0;
    virtual bool LoadedCleanly() const = 0;
    virtual void LoadFromStream(TStream& AStream) = 0;
    virtual void SaveToStream(TStream& AStream) const = 0;
};

class IAdobeResBlockEnumerator {
public:
    virtual ~IAdobeResBlockEnumerator() = default;
    virtual std::shared_ptr<IAdobeResBlock> Current() const = 0;
    virtual bool MoveNext() = 0;
};

class IAdobeResBlockParser : public virtual IAdobeResBlockEnumerator {};

class TAdobeBlock : public TMetadataBlock, public virtual IAdobeResBlock, public virtual IStreamPersist {
public:
    TAdobeBlock();
    // Reads one block from AStream's position (see LoadFromStream).
    explicit TAdobeBlock(TStream& AStream);

    std::string Signature() const override { return FSignature; }
    void SetSignature(const std::string& AValue) override;
    std::uint16_t TypeID() const override { return FTypeID; }
    void SetTypeID(std::uint16_t AValue) override { FTypeID = AValue; }
    std::string Name() const override { return FName; }
    void SetName(const std::string& AValue) override { FName = AValue; }
    std::int64_t TotalSize() const override;
    bool LoadedCleanly() const override { return FLoadedCleanly; }
    // Never throws for short data: stops at the first field that cannot be read, LoadedCleanly false.
    void LoadFromStream(TStream& AStream) override;
    void SaveToStream(TStream& AStream) const override;

protected:
    bool HasExifBlockID() const override { return FTypeID == 1058; }
    bool HasIPTCBlockID() const override { return FTypeID == 1028; }
    bool HasXMPBlockID() const override { return FTypeID == 1060; }

private:
    bool FLoadedCleanly = false;
    std::string FSignature;
    std::uint16_t FTypeID = 0;
    std::string FName;
};

class TAdobeResBlockEnumerator : public virtual IAdobeResBlockEnumerator {
public:
    // Without a stream the enumeration is empty. AKeepAlive holds the stream's owner alive (a segment).
    TAdobeResBlockEnumerator(TStream* AStream, TStreamOwnership AStreamOwnership,
                             std::shared_ptr<const void> AKeepAlive = {});
    ~TAdobeResBlockEnumerator() override;

    std::shared_ptr<IAdobeResBlock> Current() const override { return FCurrent; }
    bool MoveNext() override;

protected:
    std::shared_ptr<IAdobeResBlock> FCurrent;
    std::int64_t FNextPos = 0;
    std::int64_t FPosTooFar = 0;
    TStream* FStream = nullptr;
    TStreamOwnership FStreamOwnership = TStreamOwnership::soReference;

private:
    std::shared_ptr<const void> FKeepAlive;
};

enum class TAdobeColorMode : std::uint16_t {
    cmBitmap = 0,
    cmGrayscale = 1,
    cmIndexed = 2,
    cmRGB = 3,
    cmCMYK = 4,
    cmMultichannel = 7,
    cmDuotone = 8,
    cmLab = 9
};

struct TPSDHeaderInfo {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::uint16_t Channels = 0;
    std::uint16_t Depth = 0;
    TAdobeColorMode ColorMode = TAdobeColorMode::cmBitmap; // the number as read, named or not
    std::vector<std::uint8_t> PaletteData;
};

struct TPSDInfo {
    TPSDHeaderInfo Header;
    std::int32_t ResourceSectionSize = 0; // including its own 4-byte length
    std::int32_t LayersSectionSize = 0;   // including its own 4-byte length
};

// Reads a PSD header into AInfo, then enumerates the image-resource blocks. Throws EInvalidPSDHeader for a bad
// signature or a negative section length, EReadError when the header fields are cut short.
class TAdobeResBlockParser : public TAdobeResBlockEnumerator, public virtual IAdobeResBlockParser {
public:
    TAdobeResBlockParser(TStream* AStream, TStreamOwnership AStreamOwnership, TPSDInfo& AInfo);
};

// --- JPEG segments ---

// A set of marker bytes.
class TJPEGMarkers {
public:
    TJPEGMarkers() = default;
    TJPEGMarkers(std::initializer_list<std::uint8_t> AMarkers) {
        for (const std::uint8_t m : AMarkers)
            FBits.set(m);
    }
    static TJPEGMarkers All() {
        TJPEGMarkers r;
        r.FBits.set();
        return r;
    }
    bool Contains(std::uint8_t AMarker) const { return FBits.test(AMarker); }
    void Include(std::uint8_t AMarker) { FBits.set(AMarker); }
    void Exclude(std::uint8_t AMarker) { FBits.reset(AMarker); }
    bool Empty() const { return FBits.none(); }

private:
    std::bitset<256> FBits;
};

constexpr std::uint8_t jmTEM = 0x01;
constexpr std::uint8_t jmSOF0 = 0xC0;
constexpr std::uint8_t jmDHT = 0xC4;
constexpr std::uint8_t jmRST0 = 0xD0;
constexpr std::uint8_t jmSOI = 0xD8;
constexpr std::uint8_t jmEOI = 0xD9;
constexpr std::uint8_t jmSOS = 0xDA;
constexpr std::uint8_t jmDQT = 0xDB;
constexpr std::uint8_t jmApp0 = 0xE0;
constexpr std::uint8_t jmApp1 = 0xE1;
constexpr std::uint8_t jmApp2 = 0xE2;
constexpr std::uint8_t jmApp13 = 0xED;
constexpr std::uint8_t jmApp14 = 0xEE;
constexpr std::uint8_t jmComment = 0xFE;

// True for the markers that carry no length and no data (00, 01, D0..D9).
constexpr bool JPEGMarkerHasNoLength(std::uint8_t AMarker) {
    return AMarker == 0x00 || AMarker == 0x01 || (AMarker >= 0xD0 && AMarker <= 0xD9);
}

class IJPEGSegment : public virtual IMetadataBlock {
public:
    // The Adobe resource blocks inside an APP13 segment; empty for any other segment.
    virtual std::shared_ptr<IAdobeResBlockEnumerator> GetEnumerator() = 0;
    virtual std::uint8_t MarkerNum() const = 0;
    virtual bool IsAdobeApp13() = 0;
};

class IFoundJPEGSegment : public virtual IJPEGSegment {
public:
    // Position of the segment's last FF byte before the marker.
    virtual std::int64_t Offset() const = 0;
    // Offset + 4: where the data starts for a marker with a length.
    virtual std::int64_t DataOffset() const = 0;
    // Bytes the segment occupies from Offset.
    virtual std::int64_t TotalSize() const = 0;
};

// A JPEG segment held in memory (data without FF, marker and length).
class TUserJPEGSegment : public TMetadataBlock, public virtual IStreamPersistEx, public virtual IJPEGSegment {
public:
    explicit TUserJPEGSegment(std::uint8_t AMarkerNum = 0, const IStreamPersist* ASource = nullptr);

    bool Empty() const override;
    // Reads FF fill, the marker, the length and the data; EReadError (data cleared) when cut short.
    void LoadFromStream(TStream& AStream) override;
    // FF, marker, big-endian length + 2, data.
    void SaveToStream(TStream& AStream) const override;

    std::shared_ptr<IAdobeResBlockEnumerator> GetEnumerator() override;
    std::uint8_t MarkerNum() const override { return FMarkerNum; }
    void SetMarkerNum(std::uint8_t AValue) { FMarkerNum = AValue; }
    bool IsAdobeApp13() override;
    // True when any Adobe block inside answers IsIPTCBlock(ACheckID).
    bool IsIPTCBlock(bool ACheckID = true) override;

protected:
    bool HasExifBlockID() const override { return FMarkerNum == jmApp1; }
    bool HasIPTCBlockID() const override { return FMarkerNum == jmApp13; }
    bool HasXMPBlockID() const override { return FMarkerNum == jmApp1; }

    std::int32_t FAdobeHeaderSize = 0;
    std::uint8_t FMarkerNum = 0;
};

// A segment found by the scanner; owns a copy of its bytes.
class TFoundJPEGSegment : public TUserJPEGSegment, public virtual IFoundJPEGSegment {
public:
    // ASource stands just after the length field (after the marker for markers without a length); reads
    // ADataSize bytes (EReadError when the file ends early).
    TFoundJPEGSegment(std::uint8_t AMarkerNum, TStream& ASource, std::int64_t ADataSize);

    std::int64_t Offset() const override { return FOffset; }
    std::int64_t DataOffset() const override { return FOffset + 4; }
    std::int64_t TotalSize() const override;

private:
    std::int64_t FOffset = 0;
};

class IJPEGHeaderParser {
public:
    virtual ~IJPEGHeaderParser() = default;
    virtual std::shared_ptr<IFoundJPEGSegment> Current() const = 0;
    virtual std::shared_ptr<IJPEGHeaderParser> GetEnumerator() = 0; // the parser itself
    virtual bool MoveNext() = 0;
};

// Walks the segments at the head of a JPEG stream and hands out those asked for. Stops at SOS: the entropy-coded
// data is only read when EOI is asked for (to find the end of the image).
class TJPEGHeaderParser : public IJPEGHeaderParser, public std::enable_shared_from_this<TJPEGHeaderParser> {
public:
    // Throws EReadError when fewer than 2 bytes are there, EInvalidJPEGHeader when they are not FF D8. With
    // soOwned the parser takes over AJPEGStream (deleting it when done, also when the constructor throws).
    TJPEGHeaderParser(TStream* AJPEGStream, const TJPEGMarkers& AMarkersToLookFor, TStreamOwnership AStreamOwnership);
    ~TJPEGHeaderParser() override;

    std::shared_ptr<IFoundJPEGSegment> Current() const override { return FCurrent; }
    std::shared_ptr<IJPEGHeaderParser> GetEnumerator() override { return shared_from_this(); }
    // EReadError when the stream ends inside the segment run.
    bool MoveNext() override;

private:
    void ReleaseStream();
    bool FindEndOfImage();

    std::shared_ptr<IFoundJPEGSegment> FCurrent;
    std::uint8_t FLastMarker = 0;
    TJPEGMarkers FMarkersToLookFor;
    std::int64_t FSavedPos = 0;
    std::int64_t FStartPos = 0;
    TStream* FStream = nullptr;
    TStreamOwnership FStreamOwnership = TStreamOwnership::soReference;
};

// --- Container tests and scanners ---

// FF D8 at the position; the position is kept.
bool IsJPEGStream(TStream& AStream);
// The 12-byte PSD signature at the position; the position is kept.
bool IsPSDStream(TStream& AStream);

std::shared_ptr<IJPEGHeaderParser> ScanJPEGSegments(TStream& AStream,
                                                    const TJPEGMarkers& AMarkersToLookFor = TJPEGMarkers::All(),
                                                    TStreamOwnership AStreamOwnership = TStreamOwnership::soReference);
// The parser owns the stream.
std::shared_ptr<IJPEGHeaderParser> ScanJPEGSegments(std::unique_ptr<TStream> AStream,
                                                    const TJPEGMarkers& AMarkersToLookFor = TJPEGMarkers::All());

// Bytes from the position to just after the EOI of the JPEG image that starts there; the position is kept.
// Without an EOI: 0 when AZeroIfNoEnd, else the rest of the stream. Throws EInvalidJPEGHeader when no JPEG
// image starts there.
std::int64_t MeasureJPEGData(TStream& AStream, bool AZeroIfNoEnd = false);

std::shared_ptr<IAdobeResBlockParser>
ScanPSDResourceBlocks(TStream& AStream, TPSDInfo& AInfo,
                      TStreamOwnership AStreamOwnership = TStreamOwnership::soReference);

// Small helper to walk an engine enumerator with a range-for: for (auto& Seg : Enumerate(Parser)) ...
template <class TEnumerator> class TEnumerateRange {
public:
    explicit TEnumerateRange(std::shared_ptr<TEnumerator> AEnum) : FEnum(std::move(AEnum)) {}
    class iterator {
    public:
        explicit iterator(TEnumerator* AEnum) : FEnum(AEnum) { Advance(); }
        auto operator*() const { return FEnum->Current(); }
        iterator& operator++() {
            Advance();
            return *this;
        }
        bool operator!=(const iterator& AOther) const { return FEnum != AOther.FEnum; }

    private:
        void Advance() {
            if (FEnum && !FEnum->MoveNext())
                FEnum = nullptr;
        }
        TEnumerator* FEnum;
    };
    iterator begin() { return iterator(FEnum.get()); }
    iterator end() { return iterator(nullptr); }

private:
    std::shared_ptr<TEnumerator> FEnum;
};

template <class TEnumerator> TEnumerateRange<TEnumerator> Enumerate(std::shared_ptr<TEnumerator> AEnum) {
    return TEnumerateRange<TEnumerator>(std::move(AEnum));
}
