/*
 * Reads, checks and writes the raw metadata carriers of image files: JPEG segments, the Adobe
 * resource blocks inside Photoshop APP13 segments and PSD image-resource sections, and the byte
 * tests that tell Exif, IPTC and XMP data apart. TJPEGHeaderParser walks the segments after SOI,
 * copying only the asked-for markers into TFoundJPEGSegment objects and seeking past the rest;
 * when EOI is asked for, it scans the entropy data after SOS for FF D9. A segment recognised as
 * Photoshop APP13 hands its data stream to a TAdobeResBlockEnumerator, which reads one TAdobeBlock
 * after another until one fails to load cleanly or the limit is reached. TAdobeResBlockParser
 * first reads a PSD header into TPSDInfo and then enumerates the same way. Every carrier keeps its
 * bytes in a TMetadataBlock data stream; enumerators keep only a position and a limit into a
 * stream they may or may not own.
 */
#include "exif/BaseUtils.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// sizeof gives 29 bytes, the terminator included, so every comparison over sizeof or 29 also
// compares that zero.
constexpr char XMPSegmentSignature[] = "http://ns.adobe.com/xap/1.0/"; // followed by a zero byte in the segment
// Compared in full, all 12 bytes, by IsPSDStream and by the PSD parser constructor; the channels
// word follows directly.
constexpr std::uint8_t PSDSignature[12] = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
constexpr char PhotoshopHeader30[] = "Photoshop 3.0";       // + zero byte: 14 bytes
constexpr char PhotoshopHeader25[] = "Adobe_Photoshop2.5:"; // 19 bytes

// Clamped to 0 when the position stands past the end, so callers can compare a size read from a
// file against it before allocating anything.
std::int64_t Remaining(TStream& AStream) {
    return std::max<std::int64_t>(0, AStream.Size() - AStream.Position());
}

// Upper-case, e.g. 0xE1 gives "FFE1".
std::string MarkerText(std::uint8_t AMarker) {
    static const char Hex[] = "0123456789ABCDEF";
    return std::string("FF") + Hex[AMarker >> 4] + Hex[AMarker & 15];
}

// Says which segment the file cuts short and how far its data gets; AStream stands at the segment's data.
std::string CutSegmentText(std::uint8_t AMarker, std::int64_t AOffset, TStream& AStream, std::int64_t ADataSize) {
    // Example: a declared size of 1000 with 300 bytes left gives "... ends at byte 300 of 1000".
    const std::int64_t available = std::min(Remaining(AStream), ADataSize);
    std::string what = "JPEG segment " + MarkerText(AMarker) + " at byte " + std::to_string(AOffset);
    if (AMarker == jmApp1) {
        // Sized for the XMP signature, and zeroed so a short read leaves no garbage to compare.
        char head[sizeof XMPSegmentSignature] = {};
        const std::int64_t got = AStream.Read(head, sizeof head);
        // Moves back by exactly what was read, so the stream stays at the segment's data.
        AStream.Seek(-got, TSeekOrigin::soCurrent);
        // The Exif test needs only 6 bytes; the XMP test needs all 29, its zero included.
        if (got >= 6 && std::memcmp(head, "Exif\0\0", 6) == 0)
            what = "Exif data";
        else if (got == static_cast<std::int64_t>(sizeof head) && std::memcmp(head, XMPSegmentSignature, sizeof head) == 0)
            what = "XMP data";
    }
    return what + " ends at byte " + std::to_string(available) + " of " + std::to_string(ADataSize) +
           ": the file is cut short";
}

// Writes FF, the marker and, for markers that carry one, the length and the data.
void WriteSegment(TStream& AStream, std::uint8_t AMarker, const TCustomMemoryStream& AData) {
    // FF and the marker are written for every marker, including those that carry no length.
    const std::uint8_t head[2] = {0xFF, AMarker};
    AStream.WriteBuffer(head, 2);
    if (JPEGMarkerHasNoLength(AMarker))
        return;
    // The const_cast is there only because Size is not callable on a const stream.
    const std::int64_t size = const_cast<TCustomMemoryStream&>(AData).Size();
    // A longer segment cannot be expressed; writing a wrapped length would corrupt the file.
    if (size > 0xFFFF - 2)
        throw EWriteError("JPEG segment data is too large (" + std::to_string(size) + " bytes)");
    // The length field counts its own two bytes: 100 data bytes are written as length 102.
    WriteWordValue(AStream, static_cast<std::uint16_t>(size + 2), TEndianness::BigEndian);
    if (size > 0)
        AStream.WriteBuffer(AData.Memory(), size);
}

} // namespace

// --- TUserMemoryStream ---

TUserMemoryStream::TUserMemoryStream(const void* AMemory, std::int64_t ASize) {
    ChangeMemory(AMemory, ASize);
}

// A null pointer gives size 0 whatever ANewSize says, and a negative size becomes 0.
void TUserMemoryStream::ChangeMemory(const void* ANewMemory, std::int64_t ANewSize) {
    // The stream never writes through this pointer (Write and SetSize refuse).
    SetPointer(static_cast<std::uint8_t*>(const_cast<void*>(ANewMemory)),
               ANewMemory ? std::max<std::int64_t>(0, ANewSize) : 0);
    // Reset because the old position may lie beyond the end of the new block.
    FPosition = 0;
}

// Refusing every write keeps the const_cast in ChangeMemory from ever letting the caller's memory
// change.
std::int64_t TUserMemoryStream::Write(const void*, std::int64_t) {
    throw EStreamError();
}

void TUserMemoryStream::SetSize(std::int64_t) {
    throw EStreamError();
}

// --- TMetadataBlock ---

bool HasIPTCDatasetHeader(TStream& AStream) {
    // Byte layout checked: 0x1C, record number 1..9, dataset number, then a big-endian size word.
    AStream.SetPosition(0);
    std::uint8_t header[5];
    if (!TryReadBytes(AStream, header, 5))
        return false;
    if (header[0] != 0x1C || header[1] < 1 || header[1] > 9)
        return false;
    const std::uint16_t size = static_cast<std::uint16_t>((header[3] << 8) | header[4]);
    // With the top bit clear the word is a plain size and the header counts as found.
    if ((size & 0x8000) == 0)
        return true;
    std::uint8_t extended[4];
    // With the top bit set, only the words FFFC, FFFE and FFFF are accepted, needing 4, 2 and 1
    // further bytes to be present; any other word is refused.
    switch (size) {
    case 0xFFFC:
        return TryReadBytes(AStream, extended, 4);
    case 0xFFFE:
        return TryReadBytes(AStream, extended, 2);
    case 0xFFFF:
        return TryReadBytes(AStream, extended, 1);
    default:
        return false;
    }
}

// Clears the freeze before the TMemoryStream part is destroyed, so a resize done there would not
// be refused.
TMetadataBlock::TDataStream::~TDataStream() {
    FDisableChanges = false;
}

std::int64_t TMetadataBlock::TDataStream::Write(const void* ABuffer, std::int64_t ACount) {
    if (FDisableChanges)
        throw EStreamError();
    return TMemoryStream::Write(ABuffer, ACount);
}

void TMetadataBlock::TDataStream::SetSize(std::int64_t ANewSize) {
    if (FDisableChanges)
        throw EStreamError();
    TMemoryStream::SetSize(ANewSize);
}

// Capacity is guarded too, so no path that resizes the buffer gets past the freeze.
void TMetadataBlock::TDataStream::SetCapacity(std::int64_t ANewCapacity) {
    if (FDisableChanges)
        throw EStreamError();
    TMemoryStream::SetCapacity(ANewCapacity);
}

// The source writes from position 0 and leaves the position at the end of what it wrote;
// TUserJPEGSegment rewinds afterwards.
TMetadataBlock::TMetadataBlock(const IStreamPersist* ADataSource) : FData(std::make_unique<TDataStream>()) {
    if (ADataSource)
        ADataSource->SaveToStream(*FData);
}

TMetadataBlock::TMetadataBlock(TStream& ADataSource, std::int64_t ABytesToRead)
    : FData(std::make_unique<TDataStream>()) {
    // A zero or negative count leaves the data empty and reads nothing.
    if (ABytesToRead <= 0)
        return;
    // Check before allocating: the count may come from a file.
    if (ABytesToRead > Remaining(ADataSource))
        throw EReadError();
    // The size is set first so ReadBuffer can write straight into the stream's memory.
    FData->SetSize(ABytesToRead);
    ADataSource.ReadBuffer(FData->Memory(), ABytesToRead);
}

TMetadataBlock::~TMetadataBlock() = default;

// Accepts a TIFF header either at the start or after the six bytes "Exif\0\0"; e.g. ten bytes
// "Exif\0\0II*\0" leave 4 bytes after the prefix and pass.
bool TMetadataBlock::IsExifBlock(bool ACheckID) {
    if (ACheckID && !HasExifBlockID())
        return false;
    std::int64_t left = FData->Size();
    // Without the prefix, 8 bytes are required even though only the first 4 are tested.
    if (left < 8)
        return false;
    const std::uint8_t* p = FData->Memory();
    if (std::memcmp(p, "Exif\0\0", 6) == 0) {
        p += 6;
        left -= 6;
    }
    // With the prefix the block needs at least 10 bytes in all.
    if (left < 4)
        return false;
    const bool order = (p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M');
    // The 42 marker is accepted in either byte arrangement, independent of the order mark before
    // it.
    const bool magic = (p[2] == 0x2A && p[3] == 0) || (p[2] == 0 && p[3] == 0x2A);
    return order && magic;
}

bool TMetadataBlock::IsIPTCBlock(bool ACheckID) {
    // The rewind happens even when the ID check then answers false.
    FData->SetPosition(0);
    if (ACheckID && !HasIPTCBlockID())
        return false;
    return HasIPTCDatasetHeader(*FData);
}

bool TMetadataBlock::IsXMPBlock(bool ACheckID) {
    if (ACheckID && !HasXMPBlockID())
        return false;
    std::int64_t left = FData->Size();
    // 20 bytes are required before any test is made.
    if (left < 20)
        return false;
    const std::uint8_t* p = FData->Memory();
    if (left >= 29 && std::memcmp(p, XMPSegmentSignature, 29) == 0) { // the 29th byte is the terminating zero
        p += 29;
        left -= 29;
    }
    // Example: a 30-byte block that starts with the signature leaves 1 byte, so it is refused.
    return left >= 10 && std::memcmp(p, "<?xpacket ", 10) == 0;
}

// --- Hexadecimal text ---

std::string BytesToHexText(const void* ABytes, std::int64_t ACount) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    // A zero or negative count gives an empty string; otherwise {0x0A, 0xFF} gives "0AFF".
    if (ACount <= 0)
        return {};
    const auto* p = static_cast<const std::uint8_t*>(ABytes);
    std::string text(static_cast<std::size_t>(ACount) * 2, '0');
    for (std::int64_t i = 0; i < ACount; ++i) {
        text[static_cast<std::size_t>(2 * i)] = Digits[p[i] >> 4];
        text[static_cast<std::size_t>(2 * i + 1)] = Digits[p[i] & 0x0F];
    }
    return text;
}

std::string BytesToHexText(const std::vector<std::uint8_t>& ABytes) {
    return BytesToHexText(ABytes.data(), static_cast<std::int64_t>(ABytes.size()));
}

// Only complete pairs are decoded: "0aF" gives one byte 0x0A and the final F is never examined.
std::vector<std::uint8_t> HexTextToBytes(const std::string& AText) {
    auto nibble = [&AText](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9')
            return static_cast<std::uint8_t>(c - '0');
        if (c >= 'A' && c <= 'F')
            return static_cast<std::uint8_t>(c - 'A' + 10);
        if (c >= 'a' && c <= 'f')
            return static_cast<std::uint8_t>(c - 'a' + 10);
        // The message carries the whole text, not just the bad character.
        throw EInvalidOperation::InvalidHex(AText);
    };
    std::vector<std::uint8_t> bytes(AText.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>((nibble(AText[2 * i]) << 4) | nibble(AText[2 * i + 1]));
    return bytes;
}

// --- TAdobeBlock ---

TAdobeBlock::TAdobeBlock() : FSignature("    ") {}

// Delegates first so the defaults are set, then reads; a failed read leaves LoadedCleanly false
// instead of throwing.
TAdobeBlock::TAdobeBlock(TStream& AStream) : TAdobeBlock() {
    LoadFromStream(AStream);
}

// Cut or padded with spaces to exactly 4 bytes: "8B" becomes "8B  ".
void TAdobeBlock::SetSignature(const std::string& AValue) {
    FSignature = AValue.substr(0, 4);
    FSignature.resize(4, ' ');
}

// 11 is the fixed part: 4 signature, 2 type, 1 name length, 4 data size. A pad byte follows an
// even name so length byte plus name is even, and the total is rounded up to even. Example: empty
// name and 5 data bytes give 11 + 0 + 1 + 5 = 17, rounded to 18, matching what SaveToStream
// writes. The name is capped at 255 as SaveToStream caps it.
std::int64_t TAdobeBlock::TotalSize() const {
    const std::int64_t n = static_cast<std::int64_t>(std::min<std::size_t>(FName.size(), 255));
    const std::int64_t size = 11 + n + (n % 2 == 0 ? 1 : 0) + const_cast<TAdobeBlock*>(this)->Data().Size();
    return (size + 1) / 2 * 2;
}

void TAdobeBlock::LoadFromStream(TStream& AStream) {
    // Every field is reset first, so a read that stops early leaves defaults in the fields not yet
    // reached.
    Data().SetSize(0);
    FSignature = "    ";
    FTypeID = 0;
    FName.clear();
    FLoadedCleanly = false;

    std::uint8_t head[7];
    // The 7 head bytes are the signature, the big-endian type ID and the name length byte.
    if (!TryReadBytes(AStream, head, 7))
        return;
    FSignature.assign(reinterpret_cast<const char*>(head), 4);
    FTypeID = static_cast<std::uint16_t>((head[4] << 8) | head[5]);
    const std::uint8_t nameLength = head[6];
    std::string name(nameLength, '\0');
    if (nameLength > 0 && !TryReadBytes(AStream, name.data(), nameLength))
        return;
    FName = std::move(name);
    std::uint8_t pad;
    // The pad after an even-length name is required; missing it counts as a short read.
    if (nameLength % 2 == 0 && !TryReadBytes(AStream, &pad, 1))
        return;
    std::int32_t dataSize = 0;
    // A negative size stops the read like a missing one.
    if (!TryReadLongIntValue(AStream, TEndianness::BigEndian, dataSize) || dataSize < 0)
        return;
    if (dataSize > 0) {
        if (dataSize > Remaining(AStream))
            return; // never allocate what the stream cannot hold
        Data().SetSize(dataSize);
        // A failed read empties the data again rather than keeping a half-filled buffer.
        if (!TryReadBytes(AStream, Data().Memory(), dataSize)) {
            Data().SetSize(0);
            return;
        }
    }
    // Odd-sized data is followed by one pad byte, which must be present.
    if (dataSize % 2 == 1 && !TryReadBytes(AStream, &pad, 1))
        return;
    // The only place the flag becomes true; the enumerator stops after any block that does not
    // reach it.
    FLoadedCleanly = true;
}

// Mirrors LoadFromStream, forcing the signature to 4 bytes and the name to at most 255.
void TAdobeBlock::SaveToStream(TStream& AStream) const {
    std::string signature = FSignature.substr(0, 4);
    signature.resize(4, ' ');
    WriteRawBytes(AStream, signature);
    WriteWordValue(AStream, FTypeID, TEndianness::BigEndian);
    const std::string name = FName.substr(0, 255);
    const std::uint8_t nameLength = static_cast<std::uint8_t>(name.size());
    AStream.WriteBuffer(&nameLength, 1);
    WriteRawBytes(AStream, name);
    const std::uint8_t zero = 0;
    if (nameLength % 2 == 0)
        AStream.WriteBuffer(&zero, 1);
    auto& data = const_cast<TAdobeBlock*>(this)->Data();
    const std::int64_t size = data.Size();
    WriteLongIntValue(AStream, static_cast<std::int32_t>(size), TEndianness::BigEndian);
    if (size > 0)
        AStream.WriteBuffer(data.Memory(), size);
    if (size % 2 == 1)
        AStream.WriteBuffer(&zero, 1);
}

// --- TAdobeResBlockEnumerator ---

TAdobeResBlockEnumerator::TAdobeResBlockEnumerator(TStream* AStream, TStreamOwnership AStreamOwnership,
                                                   std::shared_ptr<const void> AKeepAlive)
    : FStream(AStream), FStreamOwnership(AStreamOwnership), FKeepAlive(std::move(AKeepAlive)) {
    // Without a stream both positions stay 0, so the first MoveNext answers false.
    if (FStream) {
        FNextPos = FStream->Position();
        FPosTooFar = FStream->Size();
    }
}

TAdobeResBlockEnumerator::~TAdobeResBlockEnumerator() {
    if (FStreamOwnership == TStreamOwnership::soOwned)
        delete FStream;
}

bool TAdobeResBlockEnumerator::MoveNext() {
    FCurrent.reset();
    // A block is only attempted when more than 12 bytes lie before the limit; 12 is the size of a
    // block with an empty name and no data.
    if (FStream && FNextPos + 12 < FPosTooFar) {
        // Repositioned on every call, so other reads of the shared stream between calls do not
        // disturb the walk.
        FStream->SetPosition(FNextPos);
        auto block = std::make_shared<TAdobeBlock>(*FStream);
        // A block that did not load cleanly is the last one: what follows it cannot be trusted.
        FNextPos = block->LoadedCleanly() ? FStream->Position() : FPosTooFar;
        FCurrent = std::move(block);
        return true;
    }
    // An owned stream is freed as soon as the walk ends; the null pointer left behind makes the
    // destructor's delete harmless.
    if (FStreamOwnership == TStreamOwnership::soOwned) {
        delete FStream;
        FStream = nullptr;
    }
    return false;
}

// --- TAdobeResBlockParser ---

namespace {

// A section length of a PSD header: present, not negative, and small enough to count with its own 4 bytes.
std::int32_t ReadPSDSectionLength(TStream& AStream) {
    std::int32_t length = 0;
    // The upper bound keeps length + 4 from overflowing where section sizes are stored with their
    // own length field.
    if (!TryReadLongIntValue(AStream, TEndianness::BigEndian, length) || length < 0 || length > INT32_MAX - 4)
        throw EInvalidPSDHeader();
    return length;
}

// Bytes are combined most significant first through a 32-bit accumulator, so T is at most 4 bytes;
// 00 00 01 90 gives 400.
template <class T> T ReadBigEndian(TStream& AStream) {
    std::uint8_t bytes[sizeof(T)];
    AStream.ReadBuffer(bytes, sizeof(T));
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v = (v << 8) | bytes[i];
    return static_cast<T>(v);
}

} // namespace

// Reads the 26-byte header in order: signature, channels, height, width, depth, colour mode, then
// the palette section and the resource section length.
TAdobeResBlockParser::TAdobeResBlockParser(TStream* AStream, TStreamOwnership AStreamOwnership, TPSDInfo& AInfo)
    : TAdobeResBlockEnumerator(AStream, AStreamOwnership) {
    TStream& stream = *AStream;
    if (!MatchSignature(stream, PSDSignature, 12, false))
        throw EInvalidPSDHeader();
    AInfo.Header.Channels = ReadBigEndian<std::uint16_t>(stream);
    AInfo.Header.Height = ReadBigEndian<std::int32_t>(stream);
    AInfo.Header.Width = ReadBigEndian<std::int32_t>(stream);
    AInfo.Header.Depth = ReadBigEndian<std::uint16_t>(stream);
    AInfo.Header.ColorMode = static_cast<TAdobeColorMode>(ReadBigEndian<std::uint16_t>(stream));

    const std::int32_t paletteLength = ReadPSDSectionLength(stream);
    // Checked before resizing so a file's length cannot force a large allocation.
    if (paletteLength > Remaining(stream))
        throw EReadError();
    AInfo.Header.PaletteData.resize(static_cast<std::size_t>(paletteLength));
    stream.ReadBuffer(AInfo.Header.PaletteData.data(), paletteLength);

    const std::int32_t resourceLength = ReadPSDSectionLength(stream);
    AInfo.ResourceSectionSize = resourceLength + 4;
    FNextPos = stream.Position();
    // The blocks are enumerated from just after the resource length to the end of that section,
    // clipped to the stream's size.
    FPosTooFar = std::min(stream.Size(), FNextPos + resourceLength);

    // The position is left after the layers length; MoveNext sets its own position, so that does
    // no harm.
    stream.SetPosition(FNextPos + resourceLength);
    AInfo.LayersSectionSize = ReadPSDSectionLength(stream) + 4;
}

// --- TUserJPEGSegment ---

TUserJPEGSegment::TUserJPEGSegment(std::uint8_t AMarkerNum, const IStreamPersist* ASource)
    : TMetadataBlock(ASource), FMarkerNum(AMarkerNum) {
    // Rewinds after the source has saved itself, which leaves the position at the end.
    Data().SetPosition(0);
}

bool TUserJPEGSegment::Empty() const {
    return const_cast<TUserJPEGSegment*>(this)->Data().Size() == 0;
}

void TUserJPEGSegment::LoadFromStream(TStream& AStream) {
    Data().SetSize(0);
    // Any run of FF fill bytes is skipped: FF FF E1 gives marker E1. A first byte other than FF is
    // taken as the marker itself.
    std::uint8_t marker = ReadByteValue(AStream);
    while (marker == 0xFF)
        marker = ReadByteValue(AStream);
    FMarkerNum = marker;
    if (JPEGMarkerHasNoLength(marker))
        return;
    std::uint16_t length = 0;
    if (!TryReadWordValue(AStream, TEndianness::BigEndian, length))
        throw EReadError();
    // The length counts its own two bytes: length 16 gives 14 data bytes.
    const std::uint16_t size = static_cast<std::uint16_t>(length - 2);
    Data().SetSize(size);
    // On a short read the data is cleared before throwing.
    if (size > 0 && AStream.Read(Data().Memory(), size) != size) {
        Data().SetSize(0);
        throw EReadError();
    }
}

void TUserJPEGSegment::SaveToStream(TStream& AStream) const {
    WriteSegment(AStream, FMarkerNum, const_cast<TUserJPEGSegment*>(this)->Data());
}

std::shared_ptr<IAdobeResBlockEnumerator> TUserJPEGSegment::GetEnumerator() {
    // A non-APP13 segment gets an enumerator without a stream, which yields nothing.
    if (!IsAdobeApp13())
        return std::make_shared<TAdobeResBlockEnumerator>(nullptr, TStreamOwnership::soReference);
    // The enumerator starts at the stream's current position, so it is set just past the 14- or
    // 19-byte Photoshop header.
    Data().SetPosition(FAdobeHeaderSize);
    // The enumerator reads this segment's data stream, so it keeps the segment alive when it is shared.
    return std::make_shared<TAdobeResBlockEnumerator>(&Data(), TStreamOwnership::soReference, weak_from_this().lock());
}

bool TUserJPEGSegment::IsAdobeApp13() {
    // Recomputed on every call, so GetEnumerator always uses the header size of the current data.
    FAdobeHeaderSize = 0;
    // At least 20 bytes are required before either header is compared.
    if (FMarkerNum != jmApp13 || Data().Size() < 20)
        return false;
    const std::uint8_t* p = Data().Memory();
    if (std::memcmp(p, PhotoshopHeader30, 14) == 0) { // the 14th byte is the terminating zero
        FAdobeHeaderSize = 14;
        return true;
    }
    if (std::memcmp(p, PhotoshopHeader25, 19) == 0) {
        FAdobeHeaderSize = 19;
        return true;
    }
    return false;
}

bool TUserJPEGSegment::IsIPTCBlock(bool ACheckID) {
    // Each inner Adobe block applies its own ID check (type 1028) when ACheckID is true; a
    // non-APP13 segment answers false.
    auto blocks = GetEnumerator();
    while (blocks->MoveNext())
        if (blocks->Current()->IsIPTCBlock(ACheckID))
            return true;
    return false;
}

// --- TFoundJPEGSegment ---

TFoundJPEGSegment::TFoundJPEGSegment(std::uint8_t AMarkerNum, TStream& ASource, std::int64_t ADataSize)
    : TUserJPEGSegment(AMarkerNum) {
    // The source stands after the length word, or after the marker for markers without one.
    const std::int64_t pos = ASource.Position();
    if (JPEGMarkerHasNoLength(AMarkerNum)) {
        FOffset = pos - 2;
        return;
    }
    // Example: FF E1 00 10 at bytes 100..103 leaves the position at 104, so FOffset is 100.
    FOffset = pos - 4;
    if (ADataSize > 0) {
        // Refused before allocating, with a message saying which segment is cut short and how far
        // its data gets.
        if (ADataSize > Remaining(ASource))
            throw EReadError(CutSegmentText(AMarkerNum, FOffset, ASource, ADataSize));
        Data().SetSize(ADataSize);
        ASource.ReadBuffer(Data().Memory(), ADataSize);
    }
}

std::int64_t TFoundJPEGSegment::TotalSize() const {
    const std::int64_t size = const_cast<TFoundJPEGSegment*>(this)->Data().Size();
    // A 14-byte APP1 segment gives 18: FF, marker, the length word and the data.
    return JPEGMarkerHasNoLength(FMarkerNum) ? size + 2 : size + 4;
}

// --- TJPEGHeaderParser ---

TJPEGHeaderParser::TJPEGHeaderParser(TStream* AJPEGStream, const TJPEGMarkers& AMarkersToLookFor,
                                     TStreamOwnership AStreamOwnership)
    : FMarkersToLookFor(AMarkersToLookFor), FStream(AJPEGStream), FStreamOwnership(AStreamOwnership) {
    // A constructor that throws never runs the destructor, so an owned stream is freed here before
    // rethrowing.
    try {
        FStartPos = FStream->Position();
        std::uint8_t soi[2];
        if (FStream->Read(soi, 2) != 2)
            throw EReadError();
        if (soi[0] != 0xFF || soi[1] != jmSOI)
            throw EInvalidJPEGHeader();
        // Each MoveNext restarts from this saved position.
        FSavedPos = FStartPos + 2;
    } catch (...) {
        ReleaseStream();
        throw;
    }
}

TJPEGHeaderParser::~TJPEGHeaderParser() {
    ReleaseStream();
}

// Nulling the pointer lets ReleaseStream run from both MoveNext and the destructor without a
// second delete.
void TJPEGHeaderParser::ReleaseStream() {
    if (FStreamOwnership == TStreamOwnership::soOwned)
        delete FStream;
    FStream = nullptr;
}

bool TJPEGHeaderParser::MoveNext() {
    FCurrent.reset();
    // After EOI has been seen or returned, or after the stream was released, every call answers
    // false.
    if (!FStream || FLastMarker == jmEOI)
        return false;
    TStream& stream = *FStream;
    stream.SetPosition(FSavedPos);
    // ReadByteValue, with a message that says where the data ran out.
    const auto nextByte = [&stream] {
        std::uint8_t value;
        if (!TryReadBytes(stream, &value, 1))
            throw EReadError("JPEG data ends at byte " + std::to_string(stream.Position()) +
                             ", before the image data");
        return value;
    };
    for (;;) {
        // A segment must start with FF; after SOS a non-FF byte is entropy data and ends the
        // segment walk.
        if (nextByte() != 0xFF) {
            // Stray bytes between the segments before the image data are passed over, as decoders pass over
            // them; the segments after them still count.
            if (FLastMarker == jmSOS)
                break;
            std::uint8_t stray = 0;
            // Before SOS, bytes up to the next FF are passed over; the loop ends at FF or at the
            // end of the stream.
            while (TryReadBytes(stream, &stray, 1) && stray != 0xFF) {
            }
            if (stray != 0xFF)
                break;
        }
        std::uint8_t marker = nextByte();
        while (marker == 0xFF)
            marker = nextByte(); // fill bytes
        FLastMarker = marker;
        std::int64_t dataSize = 0;
        if (!JPEGMarkerHasNoLength(marker)) {
            std::uint16_t length = 0;
            if (!TryReadWordValue(stream, TEndianness::BigEndian, length))
                throw EReadError("JPEG segment " + MarkerText(marker) + " at byte " +
                                 std::to_string(stream.Position() - 2) + " ends inside its length: the file is "
                                 "cut short");
            // Computed in 16 bits from the length that counts its own two bytes: length 0x0010
            // gives 14.
            dataSize = static_cast<std::uint16_t>(length - 2);
        }
        if (FMarkersToLookFor.Contains(marker)) {
            // The found segment reads its own data, so the saved position lands after it.
            FCurrent = std::make_shared<TFoundJPEGSegment>(marker, stream, dataSize);
            FSavedPos = stream.Position();
            return true;
        }
        // An EOI that was not asked for ends the walk.
        if (marker == jmEOI)
            break;
        // Checked before seeking so the error can name the segment and how much of it is present.
        if (dataSize > Remaining(stream)) // the same read error as the next byte would give, saying where
            throw EReadError(CutSegmentText(marker, stream.Position() - 4, stream, dataSize));
        stream.Seek(dataSize, TSeekOrigin::soCurrent); // skipped, never read
    }
    // The entropy data is only scanned when EOI is wanted and the walk stopped in the image data
    // after SOS.
    if (FLastMarker == jmSOS && FMarkersToLookFor.Contains(jmEOI) && FindEndOfImage())
        return true;
    // Out of segments: from now on the answer is false (an owned stream is freed here).
    ReleaseStream();
    return false;
}

bool TJPEGHeaderParser::FindEndOfImage() {
    TStream& stream = *FStream;
    FSavedPos = stream.Position();
    const std::int64_t rest = std::max<std::int64_t>(0, stream.Size() - FSavedPos);
    // The first byte is entropy data, never the start of the end marker; an FF directly after another FF is
    // not taken as the start of one either.
    bool afterFF = false;
    // memchr jumps from FF to FF: a large thumbnail is measured on every load, so this loop is hot.
    auto scan = [&afterFF](const std::uint8_t* ABytes, std::int64_t ACount, std::int64_t AFirst) -> std::int64_t {
        std::int64_t i = AFirst;
        if (afterFF && i < ACount) {
            afterFF = false;
            if (ABytes[i] == jmEOI)
                return i;
            ++i;
        }
        while (i < ACount) {
            const void* ff = std::memchr(ABytes + i, 0xFF, static_cast<std::size_t>(ACount - i));
            if (!ff)
                return -1;
            const std::int64_t j = static_cast<const std::uint8_t*>(ff) - ABytes;
            if (j + 1 >= ACount) {
                afterFF = true;
                return -1;
            }
            if (ABytes[j + 1] == jmEOI)
                return j + 1;
            i = j + 2; // the byte after an FF is never the start of the end marker
        }
        return -1;
    };
    std::int64_t found = -1;
    // A memory stream is scanned in place with no copy.
    if (auto* mem = dynamic_cast<TCustomMemoryStream*>(&stream)) {
        if (rest > 0) {
            const std::int64_t i = scan(mem->Memory() + FSavedPos, rest, 1);
            if (i >= 0)
                found = FSavedPos + i;
        }
    } else {
        // A file's remainder is read once, in pieces.
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(rest, 1 << 20)));
        std::int64_t done = 0;
        while (done < rest && found < 0) {
            const std::int64_t n = std::min<std::int64_t>(rest - done, static_cast<std::int64_t>(buffer.size()));
            stream.ReadBuffer(buffer.data(), n);
            // Only the first piece skips its first byte; later pieces continue at offset 0.
            const std::int64_t i = scan(buffer.data(), n, done == 0 ? 1 : 0);
            if (i >= 0)
                found = FSavedPos + done + i;
            done += n;
        }
    }
    // With no EOI the stream is left at its end and false lets MoveNext release the stream.
    if (found < 0) {
        stream.Seek(0, TSeekOrigin::soEnd);
        return false;
    }
    // Example: FF at 5000 and D9 at 5001 set the position to 5002, so the segment's offset is 5000
    // and its TotalSize 2.
    stream.SetPosition(found + 1);
    FCurrent = std::make_shared<TFoundJPEGSegment>(jmEOI, stream, 0);
    // Marks EOI as seen, so the next MoveNext answers false.
    FLastMarker = jmEOI;
    return true;
}

// --- Container tests and scanners ---

bool IsJPEGStream(TStream& AStream) {
    static constexpr std::uint8_t SOI[2] = {0xFF, jmSOI};
    return MatchSignature(AStream, SOI, 2, true);
}

bool IsPSDStream(TStream& AStream) {
    std::uint8_t buffer[12];
    // Only the bytes actually read are stepped back, so a short stream keeps its position too.
    const std::int64_t n = AStream.Read(buffer, 12);
    if (n > 0)
        AStream.Seek(-n, TSeekOrigin::soCurrent);
    return n == 12 && std::memcmp(buffer, PSDSignature, 12) == 0;
}

std::shared_ptr<IJPEGHeaderParser> ScanJPEGSegments(TStream& AStream, const TJPEGMarkers& AMarkersToLookFor,
                                                    TStreamOwnership AStreamOwnership) {
    return std::make_shared<TJPEGHeaderParser>(&AStream, AMarkersToLookFor, AStreamOwnership);
}

std::shared_ptr<IJPEGHeaderParser> ScanJPEGSegments(std::unique_ptr<TStream> AStream,
                                                    const TJPEGMarkers& AMarkersToLookFor) {
    // The stream is handed over as owned; if the constructor throws, the parser frees it.
    return std::make_shared<TJPEGHeaderParser>(AStream.release(), AMarkersToLookFor, TStreamOwnership::soOwned);
}

std::int64_t MeasureJPEGData(TStream& AStream, bool AZeroIfNoEnd) {
    const std::int64_t start = AStream.Position();
    // With no EOI found, the result stays the default chosen here.
    std::int64_t result = AZeroIfNoEnd ? 0 : std::max<std::int64_t>(0, AStream.Size() - start);
    // Puts the position back even when the parser throws for a cut or invalid JPEG.
    struct TRestore {
        TStream& Stream;
        std::int64_t Pos;
        ~TRestore() { Stream.SetPosition(Pos); }
    } restore{AStream, start};
    // Only EOI is asked for, and MoveNext answers false after EOI, so the loop runs at most once.
    // Example: an image from byte 1000 whose EOI ends at 51200 gives 50200.
    auto parser = ScanJPEGSegments(AStream, TJPEGMarkers{jmEOI}, TStreamOwnership::soReference);
    while (parser->MoveNext())
        result = AStream.Position() - start;
    return result;
}

std::shared_ptr<IAdobeResBlockParser> ScanPSDResourceBlocks(TStream& AStream, TPSDInfo& AInfo,
                                                            TStreamOwnership AStreamOwnership) {
    // The header is read in the constructor, so AInfo is filled and header errors are thrown
    // before any block is enumerated.
    return std::make_shared<TAdobeResBlockParser>(&AStream, AStreamOwnership, AInfo);
}
