/*
 * Builds TIFF/EXIF, JPEG and PSD bytes in memory for tests, plus stream, file and folder helpers.
 * TIfdBuilder collects entries whose values are copied from host memory. FileBytes treats that
 * host order as little-endian and swaps values only for big-endian files. TTiffBuilder::Build
 * places its directories back to back in a fixed order and sizes them in two passes, so that the
 * pointer entries it adds hold the offsets where their directories finally land. EmitIfd writes
 * each directory with its out-of-line values after it. TJpegBuilder collects segments and puts
 * them between its own start marker and the stored tiny image. The remaining helpers write 8BIM
 * resource blocks, XMP packets, a two-segment FFF record set, and run the EXIF library to clear
 * GPS data from an image.
 */
#include "support/ExifFixtures.h"

#include <gtest/gtest.h>

#include "exif/Exif.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

namespace fx {

namespace {

// TinyJpegBody drops the first two bytes of this image, and TJpegBuilder::Build writes its own
// two-byte start before the segments, so built images can carry extra segments ahead of the image
// data.
const TBytes TinyJpegBytes = {
    0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x10, 0x0B, 0x0C, 0x0E, 0x0C, 0x0A, 0x10, 0x0E, 0x0D, 0x0E, 0x12, 0x11,
    0x10, 0x13, 0x18, 0x28, 0x1A, 0x18, 0x16, 0x16, 0x18, 0x31, 0x23, 0x25, 0x1D, 0x28, 0x3A, 0x33, 0x3D, 0x3C, 0x39,
    0x33, 0x38, 0x37, 0x40, 0x48, 0x5C, 0x4E, 0x40, 0x44, 0x57, 0x45, 0x37, 0x38, 0x50, 0x6D, 0x51, 0x57, 0x5F, 0x62,
    0x67, 0x68, 0x67, 0x3E, 0x4D, 0x71, 0x79, 0x70, 0x64, 0x78, 0x5C, 0x65, 0x67, 0x63, 0xFF, 0xC0, 0x00, 0x0B, 0x08,
    0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xC4, 0x00, 0x1F, 0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
    0x09, 0x0A, 0x0B, 0xFF, 0xC4, 0x00, 0xB5, 0x10, 0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04,
    0x04, 0x00, 0x00, 0x01, 0x7D, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51,
    0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24,
    0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35,
    0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4,
    0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5,
    0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5,
    0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFF, 0xDA, 0x00, 0x08,
    0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x8E, 0xD0, 0x7F, 0x62, 0xE8, 0x4F, 0x72, 0x83, 0x13, 0xBE, 0x23, 0x87, 0x8F,
    0xE3, 0x3D, 0x0F, 0x42, 0x38, 0x00, 0x9E, 0x7A, 0xE3, 0x1D, 0xEB, 0xFF, 0xD9,

};

// Overwrites two bytes in place; AOut must already reach APos + 2, as EmitIfd ensures by resizing
// first.
void Put16(TBytes& AOut, std::size_t APos, std::uint16_t AValue, TEndianness AOrder) {
    if (AOrder == TEndianness::BigEndian) {
        AOut[APos] = static_cast<std::uint8_t>(AValue >> 8);
        AOut[APos + 1] = static_cast<std::uint8_t>(AValue);
    } else {
        AOut[APos] = static_cast<std::uint8_t>(AValue);
        AOut[APos + 1] = static_cast<std::uint8_t>(AValue >> 8);
    }
}

void Put32(TBytes& AOut, std::size_t APos, std::uint32_t AValue, TEndianness AOrder) {
    for (int i = 0; i < 4; ++i) {
        // Big-endian puts the highest byte first (shift 24 at i = 0); little-endian puts the
        // lowest first.
        const int shift = AOrder == TEndianness::BigEndian ? 24 - 8 * i : 8 * i;
        AOut[APos + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(AValue >> shift);
    }
}

void Append16BE(TBytes& AOut, std::uint16_t AValue) {
    AOut.push_back(static_cast<std::uint8_t>(AValue >> 8));
    AOut.push_back(static_cast<std::uint8_t>(AValue));
}

void Append32BE(TBytes& AOut, std::uint32_t AValue) {
    for (int shift = 24; shift >= 0; shift -= 8)
        AOut.push_back(static_cast<std::uint8_t>(AValue >> shift));
}

// The value bytes as they stand in a file of the given order.
TBytes FileBytes(const TIfdBuilder::TEntry& AEntry, TEndianness AOrder) {
    TBytes bytes = AEntry.Value;
    // Raw values are already in file order, and values copied from the host already suit
    // little-endian files, so only big-endian files need swapping.
    if (AEntry.FileOrder || AOrder != TEndianness::BigEndian)
        return bytes;
    const int elementSize = TiffElementSize(AEntry.Type);
    // Swap unit: none for 1-byte types, 2 for 2-byte types, all 8 bytes for type 12 (the TIFF
    // double), and 4 otherwise, so a rational swaps its numerator and denominator separately: host
    // 01 00 00 00 02 00 00 00 becomes 00 00 00 01 00 00 00 02.
    const std::size_t unit = elementSize <= 1 ? 1 : elementSize == 2 ? 2 : AEntry.Type == 12 ? 8 : 4;
    if (unit == 1)
        return bytes;
    // A tail shorter than one unit is left as it is.
    for (std::size_t i = 0; i + unit <= bytes.size(); i += unit)
        std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                     bytes.begin() + static_cast<std::ptrdiff_t>(i + unit));
    return bytes;
}

std::vector<TIfdBuilder::TEntry> Ordered(const TIfdBuilder& AIfd, const std::vector<TIfdBuilder::TEntry>& AExtra) {
    // The added pointer entries come after the caller's entries; when Sorted() holds, a stable
    // sort by tag ID keeps entries with equal IDs in the order they were added.
    std::vector<TIfdBuilder::TEntry> entries = AIfd.Entries();
    entries.insert(entries.end(), AExtra.begin(), AExtra.end());
    if (AIfd.Sorted())
        std::stable_sort(entries.begin(), entries.end(), [](const auto& A, const auto& B) { return A.ID < B.ID; });
    return entries;
}

std::size_t OutOfLineSize(const std::vector<TIfdBuilder::TEntry>& AEntries) {
    std::size_t size = 0;
    for (const auto& e : AEntries)
        if (!e.Field && e.Value.size() > 4)
            size += (e.Value.size() + 1) / 2 * 2;
    return size;
}

std::size_t IfdSize(const std::vector<TIfdBuilder::TEntry>& AEntries) {
    // Count word, 12 bytes per entry, 4-byte next offset, then the values: three entries with one
    // 8-byte value take 2 + 36 + 4 + 8 = 50 bytes.
    return 2 + 12 * AEntries.size() + 4 + OutOfLineSize(AEntries);
}

// Writes the directory at AOut[AIfdPos] and its values right after it; stored offsets are position + ABias.
void EmitIfd(TBytes& AOut, std::size_t AIfdPos, const TIfdBuilder& AIfd,
             const std::vector<TIfdBuilder::TEntry>& AEntries, TEndianness AOrder, std::int64_t ABias,
             std::uint32_t ANext, TIfdKind AKind, TTiffLayout* ALayout) {
    const std::size_t end = AIfdPos + IfdSize(AEntries);
    // Grows AOut when needed and never shrinks it, so bytes already written past the directory are
    // kept.
    if (AOut.size() < end)
        AOut.resize(end);
    // A declared count lets the written count differ from the number of entries actually written.
    Put16(AOut, AIfdPos, AIfd.DeclaredCountValue().value_or(static_cast<std::uint16_t>(AEntries.size())), AOrder);
    std::size_t entryPos = AIfdPos + 2;
    // Out-of-line values begin right after the next-directory offset, in entry order.
    std::size_t dataPos = AIfdPos + 2 + 12 * AEntries.size() + 4;
    for (const auto& e : AEntries) {
        Put16(AOut, entryPos, e.ID, AOrder);
        Put16(AOut, entryPos + 2, e.Type, AOrder);
        Put32(AOut, entryPos + 4, static_cast<std::uint32_t>(e.Count), AOrder);
        // The layout records positions as stored in the file, that is, with the bias added.
        if (ALayout)
            ALayout->EntryOffset[{AKind, e.ID}] = static_cast<std::uint32_t>(entryPos + ABias);
        if (e.Field) {
            // A raw field goes into the 4-byte slot as a number in file order, with no value bytes
            // of its own.
            Put32(AOut, entryPos + 8, *e.Field, AOrder);
        } else {
            const TBytes value = FileBytes(e, AOrder);
            if (value.size() <= 4) {
                // Values of up to 4 bytes sit in the slot itself; slot bytes they do not cover
                // keep what AOut already had there, which is zero in newly grown space.
                std::copy(value.begin(), value.end(), AOut.begin() + static_cast<std::ptrdiff_t>(entryPos + 8));
            } else {
                // ABias shifts every stored offset, so the block can be placed where offsets count
                // from another origin than AOut's start.
                const auto offset = static_cast<std::uint32_t>(static_cast<std::int64_t>(dataPos) + ABias);
                Put32(AOut, entryPos + 8, offset, AOrder);
                if (ALayout)
                    ALayout->ValueOffset[{AKind, e.ID}] = offset;
                std::copy(value.begin(), value.end(), AOut.begin() + static_cast<std::ptrdiff_t>(dataPos));
                // Padded exactly as in OutOfLineSize, so the last value ends at the end computed
                // above.
                dataPos += (value.size() + 1) / 2 * 2;
            }
        }
        entryPos += 12;
    }
    // An explicit next offset set on the builder wins over the chain value the caller passes.
    Put32(AOut, entryPos, AIfd.NextIfdOffsetValue().value_or(ANext), AOrder);
}

TIfdBuilder::TEntry PointerEntry(TTiffTagID AID, TTiffDataType AType, std::uint32_t AOffset) {
    TIfdBuilder::TEntry e;
    e.ID = AID;
    e.Type = static_cast<std::uint16_t>(AType);
    e.Count = 1;
    // The pointer is copied from host memory like Add's values, so FileBytes swaps it for
    // big-endian files; a short pointer keeps only the low 16 bits of AOffset.
    if (AType == TTiffDataType::tdShort) {
        const auto v = static_cast<std::uint16_t>(AOffset);
        e.Value.resize(2);
        std::memcpy(e.Value.data(), &v, 2);
    } else {
        e.Value.resize(4);
        std::memcpy(e.Value.data(), &AOffset, 4);
    }
    return e;
}

} // namespace

TBytes Bytes(std::string_view AText) {
    return TBytes(AText.begin(), AText.end());
}

TBytes Concat(std::initializer_list<TBytes> AParts) {
    TBytes out;
    for (const TBytes& part : AParts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// --- TIfdBuilder ---

TIfdBuilder& TIfdBuilder::Add(TTiffTagID AID, TTiffDataType AType, std::int32_t ACount, const void* AHostBytes,
                              std::size_t ASize) {
    TEntry e;
    e.ID = AID;
    e.Type = static_cast<std::uint16_t>(AType);
    e.Count = ACount;
    e.Value.resize(ASize);
    if (ASize)
        std::memcpy(e.Value.data(), AHostBytes, ASize);
    FEntries.push_back(std::move(e));
    return *this;
}

TIfdBuilder& TIfdBuilder::Byte(TTiffTagID AID, std::vector<std::uint8_t> AValues) {
    return Add(AID, TTiffDataType::tdByte, static_cast<std::int32_t>(AValues.size()), AValues.data(), AValues.size());
}

TIfdBuilder& TIfdBuilder::Ascii(TTiffTagID AID, std::string_view AText) {
    std::string text(AText);
    // The count includes the terminator: "abc" is stored with count 4.
    text.push_back('\0');
    return Add(AID, TTiffDataType::tdAscii, static_cast<std::int32_t>(text.size()), text.data(), text.size());
}

TIfdBuilder& TIfdBuilder::Short(TTiffTagID AID, std::vector<std::uint16_t> AValues) {
    return Add(AID, TTiffDataType::tdShort, static_cast<std::int32_t>(AValues.size()), AValues.data(),
               AValues.size() * 2);
}

TIfdBuilder& TIfdBuilder::Long(TTiffTagID AID, std::vector<std::uint32_t> AValues) {
    return Add(AID, TTiffDataType::tdLong, static_cast<std::int32_t>(AValues.size()), AValues.data(),
               AValues.size() * 4);
}

TIfdBuilder& TIfdBuilder::Rational(TTiffTagID AID, std::vector<TTiffLongWordFraction> AValues) {
    return Add(AID, TTiffDataType::tdRational, static_cast<std::int32_t>(AValues.size()), AValues.data(),
               AValues.size() * 8);
}

TIfdBuilder& TIfdBuilder::SByte(TTiffTagID AID, std::vector<std::int8_t> AValues) {
    return Add(AID, TTiffDataType::tdSByte, static_cast<std::int32_t>(AValues.size()), AValues.data(), AValues.size());
}

TIfdBuilder& TIfdBuilder::Undefined(TTiffTagID AID, TBytes AValue) {
    return Add(AID, TTiffDataType::tdUndefined, static_cast<std::int32_t>(AValue.size()), AValue.data(), AValue.size());
}

TIfdBuilder& TIfdBuilder::SShort(TTiffTagID AID, std::vector<std::int16_t> AValues) {
    return Add(AID, TTiffDataType::tdSShort, static_cast<std::int32_t>(AValues.size()), AValues.data(),
               AValues.size() * 2);
}

TIfdBuilder& TIfdBuilder::SLong(TTiffTagID AID, std::vector<std::int32_t> AValues) {
    return Add(AID, TTiffDataType::tdSLong, static_cast<std::int32_t>(AValues.size()), AValues.data(),
               AValues.size() * 4);
}

TIfdBuilder& TIfdBuilder::SRational(TTiffTagID AID, std::vector<TTiffLongIntFraction> AValues) {
    return Add(AID, TTiffDataType::tdSRational, static_cast<std::int32_t>(AValues.size()), AValues.data(),
               AValues.size() * 8);
}

TIfdBuilder& TIfdBuilder::Float(TTiffTagID AID, std::vector<float> AValues) {
    return Add(AID, TTiffDataType::tdFloat, static_cast<std::int32_t>(AValues.size()), AValues.data(),
               AValues.size() * 4);
}

TIfdBuilder& TIfdBuilder::Double(TTiffTagID AID, std::vector<double> AValues) {
    return Add(AID, TTiffDataType::tdDouble, static_cast<std::int32_t>(AValues.size()), AValues.data(),
               AValues.size() * 8);
}

TIfdBuilder& TIfdBuilder::GpsPosition(char ALatRef, std::vector<TTiffLongWordFraction> ALat, char ALonRef,
                                      std::vector<TTiffLongWordFraction> ALon) {
    // Adds GPS tags 1 to 4 in order: latitude reference, latitude, longitude reference, longitude.
    Ascii(1, std::string(1, ALatRef));
    Rational(2, std::move(ALat));
    Ascii(3, std::string(1, ALonRef));
    return Rational(4, std::move(ALon));
}

TIfdBuilder& TIfdBuilder::RawEntry(TTiffTagID AID, std::uint16_t AType, std::int32_t ACount,
                                   std::uint32_t AValueField) {
    TEntry e;
    e.ID = AID;
    e.Type = AType;
    e.Count = ACount;
    e.Field = AValueField;
    FEntries.push_back(std::move(e));
    return *this;
}

TIfdBuilder& TIfdBuilder::RawValue(TTiffTagID AID, std::uint16_t AType, std::int32_t ACount, TBytes AFileBytes) {
    TEntry e;
    e.ID = AID;
    e.Type = AType;
    e.Count = ACount;
    e.Value = std::move(AFileBytes);
    // FileOrder keeps FileBytes from swapping; the bytes still go in the slot or out of line by
    // their size.
    e.FileOrder = true;
    FEntries.push_back(std::move(e));
    return *this;
}

TIfdBuilder& TIfdBuilder::KeepOrder() {
    FKeepOrder = true;
    return *this;
}

TIfdBuilder& TIfdBuilder::DeclaredCount(std::uint16_t ACount) {
    FDeclaredCount = ACount;
    return *this;
}

TIfdBuilder& TIfdBuilder::NextIfdOffset(std::uint32_t AOffset) {
    FNextIfdOffset = AOffset;
    return *this;
}

TIfdBuilder& TIfdBuilder::PointerType(TTiffDataType AType) {
    // The type of the pointer entry that Build adds for this directory in the directory pointing
    // to it.
    FPointerType = AType;
    return *this;
}

bool TIfdBuilder::Has(TTiffTagID AID) const {
    return std::any_of(FEntries.begin(), FEntries.end(), [AID](const TEntry& e) { return e.ID == AID; });
}

// --- TTiffBuilder ---

TTiffBuilder& TTiffBuilder::Thumbnail(TBytes AJpeg) {
    FThumbnail = std::move(AJpeg);
    return *this;
}

TTiffBuilder& TTiffBuilder::NoAutoPointers() {
    FAutoPointers = false;
    return *this;
}

TBytes TTiffBuilder::Build(TTiffLayout* ALayout) const {
    // A kind the caller never configured reads as one shared empty builder.
    auto ifd = [this](TIfdKind AKind) -> const TIfdBuilder& {
        static const TIfdBuilder Empty;
        const auto it = FIfds.find(AKind);
        return it == FIfds.end() ? Empty : it->second;
    };
    // An interop directory forces an Exif directory, since the interop pointer lives there; a
    // thumbnail forces IFD1, which holds its offset and length.
    const bool hasInterop = !ifd(TIfdKind::Interop).Empty();
    const bool hasExif = !ifd(TIfdKind::Exif).Empty() || hasInterop;
    const bool hasGps = !ifd(TIfdKind::Gps).Empty();
    const bool hasIfd1 = !ifd(TIfdKind::Ifd1).Empty() || !FThumbnail.empty();

    // Pass 1: the extra entries with placeholder values, to learn every size.
    std::map<TIfdKind, std::vector<TIfdBuilder::TEntry>> extra;
    // Adds a pointer only with automatic pointers on, a target that exists and no entry with that
    // tag given by the caller; tags 34665, 34853 and 40965 point at the Exif, GPS and interop
    // directories.
    auto addPointer = [&](TIfdKind AIn, TTiffTagID AID, TIfdKind ATo, bool AWanted, std::uint32_t AOffset) {
        if (FAutoPointers && AWanted && !ifd(AIn).Has(AID))
            extra[AIn].push_back(PointerEntry(AID, ifd(ATo).PointerTypeValue(), AOffset));
    };
    std::map<TIfdKind, std::uint32_t> pos;
    std::uint32_t thumbPos = 0;
    // The first pass runs with every offset 0 to learn each directory's size; the second rebuilds
    // the pointers with the offsets found. Pointer values are 4 bytes or less and stay in their
    // slot, so sizes are the same in both passes and the second pass's offsets are final.
    for (int pass = 0; pass < 2; ++pass) {
        extra.clear();
        addPointer(TIfdKind::Ifd0, 34665, TIfdKind::Exif, hasExif, pos[TIfdKind::Exif]);
        addPointer(TIfdKind::Ifd0, 34853, TIfdKind::Gps, hasGps, pos[TIfdKind::Gps]);
        addPointer(TIfdKind::Exif, 40965, TIfdKind::Interop, hasInterop, pos[TIfdKind::Interop]);
        if (!FThumbnail.empty()) {
            // Tags 513 and 514 hold the thumbnail's offset and length.
            extra[TIfdKind::Ifd1].push_back(PointerEntry(513, TTiffDataType::tdLong, thumbPos));
            extra[TIfdKind::Ifd1].push_back(
                PointerEntry(514, TTiffDataType::tdLong, static_cast<std::uint32_t>(FThumbnail.size())));
        }
        // Directories follow the 8-byte header back to back in this order, and the thumbnail
        // follows the last: an IFD0 of two inline entries takes 2 + 24 + 4 = 30 bytes, putting the
        // next directory at 38.
        std::uint32_t at = 8;
        for (const TIfdKind kind : {TIfdKind::Ifd0, TIfdKind::Exif, TIfdKind::Interop, TIfdKind::Gps, TIfdKind::Ifd1}) {
            const bool present = kind == TIfdKind::Ifd0 || (kind == TIfdKind::Exif && hasExif) ||
                                 (kind == TIfdKind::Interop && hasInterop) || (kind == TIfdKind::Gps && hasGps) ||
                                 (kind == TIfdKind::Ifd1 && hasIfd1);
            if (!present)
                continue;
            pos[kind] = at;
            at += static_cast<std::uint32_t>(IfdSize(Ordered(ifd(kind), extra[kind])));
        }
        thumbPos = at;
    }

    TBytes out(8);
    // "MM" marks a big-endian file and "II" a little-endian one.
    out[0] = out[1] = FOrder == TEndianness::BigEndian ? 'M' : 'I';
    Put16(out, 2, 42, FOrder);
    Put32(out, 4, 8, FOrder);
    for (const auto& [kind, at] : pos) {
        // pos[] above also creates entries at 0 for kinds never laid out; no real directory starts
        // at 0, so those are skipped.
        if (at == 0)
            continue;
        // Only IFD0 chains on, to IFD1; the others end the chain unless the builder sets its own
        // next offset.
        const std::uint32_t next = kind == TIfdKind::Ifd0 && hasIfd1 ? pos[TIfdKind::Ifd1] : 0;
        EmitIfd(out, at, ifd(kind), Ordered(ifd(kind), extra[kind]), FOrder, 0, next, kind, ALayout);
        if (ALayout)
            ALayout->IfdOffset[kind] = at;
    }
    if (!FThumbnail.empty()) {
        // Puts the thumbnail exactly at the offset stored in tag 513.
        out.resize(thumbPos);
        out.insert(out.end(), FThumbnail.begin(), FThumbnail.end());
        if (ALayout)
            ALayout->ThumbnailOffset = thumbPos;
    }
    return out;
}

TBytes WriteIfdBlock(const TIfdBuilder& AIfd, TEndianness AOrder, std::uint32_t AIfdPos, std::int64_t AOffsetBias,
                     std::uint32_t ANextIfd) {
    // The first AIfdPos bytes stay zero for the caller's header; no pointers are added and no
    // layout is recorded.
    TBytes out(AIfdPos);
    EmitIfd(out, AIfdPos, AIfd, Ordered(AIfd, {}), AOrder, AOffsetBias, ANextIfd, TIfdKind::Ifd0, nullptr);
    return out;
}

TBytes MakerNote(const TBytes& AHeader, TEndianness AOrder, const TIfdBuilder& AIfd, std::int64_t AOffsetBias) {
    // The header is copied over the zero bytes left before the directory: with a 10-byte header
    // the directory starts at 10 and its offsets are position + AOffsetBias.
    TBytes out = WriteIfdBlock(AIfd, AOrder, static_cast<std::uint32_t>(AHeader.size()), AOffsetBias);
    std::copy(AHeader.begin(), AHeader.end(), out.begin());
    return out;
}

TBytes MakerNote(std::string_view AHeader, TEndianness AOrder, const TIfdBuilder& AIfd, std::int64_t AOffsetBias) {
    return MakerNote(Bytes(AHeader), AOrder, AIfd, AOffsetBias);
}

// --- TJpegBuilder ---

TJpegBuilder& TJpegBuilder::Segment(std::uint8_t AMarker, const TBytes& AData) {
    // The length field counts its own two bytes, so 65533 + 2 = 65535 is the largest that fits in
    // 16 bits.
    if (AData.size() > 65533)
        throw std::length_error("segment data too large for a fixture");
    FBody.push_back(0xFF);
    FBody.push_back(AMarker);
    Append16BE(FBody, static_cast<std::uint16_t>(AData.size() + 2));
    FBody.insert(FBody.end(), AData.begin(), AData.end());
    return *this;
}

TJpegBuilder& TJpegBuilder::Exif(const TBytes& ATiff) {
    // APP1 with the six-byte EXIF signature before the TIFF data.
    return Segment(0xE1, Concat({Bytes(std::string_view("Exif\0\0", 6)), ATiff}));
}

TJpegBuilder& TJpegBuilder::Xmp(const std::string& APacket) {
    // APP1 whose 29-byte namespace signature, terminator included, comes before the packet.
    return Segment(0xE1, Concat({Bytes(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29)), Bytes(APacket)}));
}

// APP13 with a 14-byte signature, terminator included, followed by one 8BIM block per resource.
TJpegBuilder& TJpegBuilder::Photoshop(const std::vector<std::pair<std::uint16_t, TBytes>>& AResources) {
    TBytes data = Bytes(std::string_view("Photoshop 3.0\0", 14));
    for (const auto& [id, bytes] : AResources) {
        const TBytes block = AdobeResourceBlock(id, bytes);
        data.insert(data.end(), block.begin(), block.end());
    }
    return Segment(0xED, data);
}

TJpegBuilder& TJpegBuilder::Comment(std::string_view AText) {
    return Segment(0xFE, Bytes(AText));
}

TJpegBuilder& TJpegBuilder::Raw(const TBytes& ABytes) {
    // Inserted as given, with no marker or length added.
    FBody.insert(FBody.end(), ABytes.begin(), ABytes.end());
    return *this;
}

TJpegBuilder& TJpegBuilder::WithoutImage() {
    FWithImage = false;
    return *this;
}

TBytes TJpegBuilder::Build() const {
    TBytes out = {0xFF, 0xD8};
    out.insert(out.end(), FBody.begin(), FBody.end());
    // WithoutImage leaves out everything of the tiny image after its first two bytes, so only the
    // start marker and the segments remain.
    if (FWithImage) {
        const TBytes body = TinyJpegBody();
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

// --- Other containers ---

const TBytes& TinyJpeg() {
    return TinyJpegBytes;
}

TBytes TinyJpegBody() {
    return TBytes(TinyJpegBytes.begin() + 2, TinyJpegBytes.end());
}

TBytes AdobeResourceBlock(std::uint16_t AID, const TBytes& AData, std::string_view AName) {
    // The name is a length byte and the text, padded so both together are even: an empty name
    // takes 2 bytes, "a" takes 2 and "ab" takes 4. The data is padded to even length the same way.
    TBytes out = Bytes("8BIM");
    Append16BE(out, AID);
    out.push_back(static_cast<std::uint8_t>(AName.size()));
    out.insert(out.end(), AName.begin(), AName.end());
    if (AName.size() % 2 == 0)
        out.push_back(0);
    Append32BE(out, static_cast<std::uint32_t>(AData.size()));
    out.insert(out.end(), AData.begin(), AData.end());
    if (AData.size() % 2 == 1)
        out.push_back(0);
    return out;
}

TBytes PsdFile(const std::vector<std::pair<std::uint16_t, TBytes>>& AResources) {
    // Signature, version 1 and six reserved zero bytes.
    TBytes out = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
    Append16BE(out, 1); // channels
    Append32BE(out, 1); // height
    Append32BE(out, 1); // width
    Append16BE(out, 8); // depth
    Append16BE(out, 1); // grey
    Append32BE(out, 0); // no colour-mode data
    TBytes resources;
    for (const auto& [id, bytes] : AResources) {
        const TBytes block = AdobeResourceBlock(id, bytes);
        resources.insert(resources.end(), block.begin(), block.end());
    }
    Append32BE(out, static_cast<std::uint32_t>(resources.size()));
    out.insert(out.end(), resources.begin(), resources.end());
    Append32BE(out, 0); // no layers
    // Uncompressed data, then one byte for the single 8-bit pixel of the 1×1, one-channel image.
    Append16BE(out, 0); // raw image data
    out.push_back(0x80);
    return out;
}

// Wraps ADescription as the body of an rdf:Description that declares the exif, xmp, dc and tiff
// namespaces.
std::string XmpPacket(std::string_view ADescription) {
    return std::string("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                       " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                       "  <rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
                       " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
                       " xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\">") +
           std::string(ADescription) +
           "</rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

// --- Streams and files ---

void LoadInto(TMemoryStream& AStream, const TBytes& ABytes) {
    // Emptied and rewound first so the stream holds exactly ABytes; it ends rewound so readers
    // start at byte 0, and empty input leaves an empty stream.
    AStream.SetSize(0);
    AStream.SetPosition(0);
    if (!ABytes.empty())
        AStream.WriteBuffer(ABytes.data(), static_cast<std::int64_t>(ABytes.size()));
    AStream.SetPosition(0);
}

TBytes StreamBytes(TCustomMemoryStream& AStream) {
    const std::int64_t size = AStream.Size();
    // Copies the whole stream whatever its position; an empty stream gives no bytes.
    if (size <= 0)
        return {};
    return TBytes(AStream.Memory(), AStream.Memory() + size);
}

void WriteFile(const std::filesystem::path& APath, const TBytes& ABytes) {
    // Replaces any existing file; a failed open or write throws with the path.
    std::ofstream out(APath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + APath.string());
}

TBytes ReadFile(const std::filesystem::path& APath) {
    std::ifstream in(APath, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + APath.string());
    // Reads the whole file as bytes; a file that cannot be opened throws.
    return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TTempDir::TTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable string; the folder
    // it creates is owned by this object.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    FPath = pattern;
}

TTempDir::~TTempDir() {
    std::error_code ec;
    // Errors are collected rather than thrown, so the destructor never throws even if removal
    // fails.
    std::filesystem::remove_all(FPath, ec);
}

std::filesystem::path CorpusDir() {
    std::filesystem::path dir;
    // An explicit corpus folder wins, then one beside the source folder, then one found from this
    // file's own location; an empty path means none of these exists, which callers can treat as no
    // corpus.
    if (const char* env = std::getenv("TESSALY_CORPUS_DIR"); env && *env) {
        dir = env;
    } else if (const char* src = std::getenv("TESSALY_SOURCE_DIR"); src && *src) {
        dir = std::filesystem::path(src) / ".." / "shared" / "corpus";
    } else {
        dir = std::filesystem::path(__FILE__).parent_path() / ".." / ".." / ".." / "shared" / "corpus";
    }
    std::error_code ec;
    return std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path();
}

TBytes CleanGPSInMemory(const TBytes& AJpeg) {
    TMemoryStream stream;
    LoadInto(stream, AJpeg);
    TExifData data;
    // Loads through the EXIF library, clears only the GPS section and saves back into the same
    // stream; a failed load is reported but the function still returns what the stream holds.
    EXPECT_TRUE(data.LoadFromGraphic(stream));
    data.GetSection(TExifSectionKind::esGPS).Clear();
    data.SaveToGraphic(stream);
    return StreamBytes(stream);
}

// A FLIR APP1 pair: the FFF header (big-endian), a record directory with a camera-info record and a GPS record
// (little-endian values), split over two segments so that the GPS record straddles them.
TBytes FlirSegments() {
    // A 0x40-byte header whose fields put32 writes big-endian, pointing at the directory at 0x40.
    TBytes fff(0x40, 0);
    std::memcpy(fff.data(), "FFF\0", 4);
    std::memcpy(fff.data() + 4, "CAMCTRL", 7);
    const auto put32 = [](TBytes& AOut, std::size_t AAt, std::uint32_t AValue) {
        for (int k = 0; k < 4; ++k)
            AOut[AAt + k] = static_cast<std::uint8_t>(AValue >> (24 - 8 * k));
    };
    put32(fff, 0x14, 100);  // version
    put32(fff, 0x18, 0x40); // directory offset
    put32(fff, 0x1C, 2);    // entries
    // Two 0x20-byte entries, each with its record type in the first two bytes and the record's
    // offset at 0x0C and size at 0x10; records start at 0x80, right after the header and
    // directory, and the GPS record follows the 0x20-byte camera record.
    TBytes directory(0x40, 0);
    const std::uint32_t cameraAt = 0x80, gpsAt = 0x80 + 0x20;
    directory[1] = 0x20; // camera info
    directory[3] = 1;
    put32(directory, 0x0C, cameraAt);
    put32(directory, 0x10, 0x20);
    directory[0x21] = 0x2B; // GPS
    directory[0x23] = 1;
    put32(directory, 0x2C, gpsAt);
    put32(directory, 0x30, 0x68);
    TBytes camera(0x20, 0x11);
    TBytes gps(0x68, 0);
    gps[0] = 1; // valid
    std::memcpy(gps.data() + 4, "\x02\x02\x00\x00", 4);
    std::memcpy(gps.data() + 8, "N\0E\0", 4);
    const double lat = 48.858, lon = 2.2945;
    std::memcpy(gps.data() + 0x10, &lat, 8); // the host is little-endian, as the record
    std::memcpy(gps.data() + 0x18, &lon, 8);
    const float altitude = 35.0f, speed = 3.5f;
    std::memcpy(gps.data() + 0x20, &altitude, 4);
    std::memcpy(gps.data() + 0x4C, &speed, 4);
    std::memcpy(gps.data() + 0x58, "WGS84", 5);
    const TBytes all = Concat({fff, directory, camera, gps});
    // The cut lies 0x30 bytes into the GPS record: the first chunk holds 0xD0 bytes of the 0x108
    // total, the second the GPS record's last 0x38.
    const std::size_t cut = gpsAt + 0x30;
    // Each chunk is an APP1 whose data starts with a 6-byte signature, the chunk's number and the
    // last chunk number; the length counts its own two bytes.
    const auto chunk = [&](std::uint8_t ANumber, std::size_t ABegin, std::size_t AEnd) {
        TBytes data = Bytes(std::string_view("FLIR\0\x01", 6));
        data.push_back(ANumber);
        data.push_back(1); // two chunks
        data.insert(data.end(), all.begin() + static_cast<std::ptrdiff_t>(ABegin),
                    all.begin() + static_cast<std::ptrdiff_t>(AEnd));
        TBytes segment = {0xFF, 0xE1, static_cast<std::uint8_t>((data.size() + 2) >> 8),
                          static_cast<std::uint8_t>(data.size() + 2)};
        return Concat({segment, data});
    };
    return Concat({chunk(0, 0, cut), chunk(1, cut, all.size())});
}


} // namespace fx
