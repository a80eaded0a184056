#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exif/StreamHelper.h"
#include "exif/TiffUtils.h"

// Builds JPEG, TIFF and PSD byte fixtures in code, in either byte order, so that a test shows what its input
// holds. Typical use:
//
//   fx::TTiffBuilder tiff(TEndianness::BigEndian);
//   tiff.Ifd0().Ascii(0x010F, "Canon").Ascii(0x0110, "Model X");
//   tiff.Gps().GpsPosition('N', {{40, 1}, {26, 1}, {4523, 100}}, 'E', {{3, 1}, {4231, 100}, {0, 1}});
//   tiff.Thumbnail(fx::TinyJpeg());
//   const fx::TBytes jpeg = fx::TJpegBuilder().Exif(tiff.Build()).Build();
//
// Pointer tags (34665 Exif, 34853 GPS, 40965 Interop) and the IFD0 -> IFD1 link are added by the builder when
// the sub-directory or IFD1 has entries. Out-of-line values follow each directory; entries are written in
// ascending ID order unless KeepOrder() is called.
namespace fx {

using TBytes = std::vector<std::uint8_t>;

TBytes Bytes(std::string_view AText); // the characters as bytes, no terminator
TBytes Concat(std::initializer_list<TBytes> AParts);

// The directories a TIFF fixture can hold.
enum class TIfdKind { Ifd0, Exif, Gps, Interop, Ifd1 };

// The entries of one directory. Typed adders take host values; the byte order is applied when written.
class TIfdBuilder {
public:
    TIfdBuilder& Byte(TTiffTagID AID, std::vector<std::uint8_t> AValues);
    TIfdBuilder& Ascii(TTiffTagID AID, std::string_view AText); // count = length + 1 (a zero byte is added)
    TIfdBuilder& Short(TTiffTagID AID, std::vector<std::uint16_t> AValues);
    TIfdBuilder& Long(TTiffTagID AID, std::vector<std::uint32_t> AValues);
    TIfdBuilder& Rational(TTiffTagID AID, std::vector<TTiffLongWordFraction> AValues);
    TIfdBuilder& SByte(TTiffTagID AID, std::vector<std::int8_t> AValues);
    TIfdBuilder& Undefined(TTiffTagID AID, TBytes AValue);
    TIfdBuilder& SShort(TTiffTagID AID, std::vector<std::int16_t> AValues);
    TIfdBuilder& SLong(TTiffTagID AID, std::vector<std::int32_t> AValues);
    TIfdBuilder& SRational(TTiffTagID AID, std::vector<TTiffLongIntFraction> AValues);
    TIfdBuilder& Float(TTiffTagID AID, std::vector<float> AValues);
    TIfdBuilder& Double(TTiffTagID AID, std::vector<double> AValues);
    // GPS tags 1 to 4: latitude and longitude references and their degrees, minutes, seconds.
    TIfdBuilder& GpsPosition(char ALatRef, std::vector<TTiffLongWordFraction> ALat, char ALonRef,
                             std::vector<TTiffLongWordFraction> ALon);

    // An entry written as given: any type number and count, and the 4-byte value field itself (byte order
    // applied as for a LONG). For bad types, counts and offsets.
    TIfdBuilder& RawEntry(TTiffTagID AID, std::uint16_t AType, std::int32_t ACount, std::uint32_t AValueField);
    // An entry with value bytes given exactly as they must stand in the file (no byte-order conversion).
    TIfdBuilder& RawValue(TTiffTagID AID, std::uint16_t AType, std::int32_t ACount, TBytes AFileBytes);

    TIfdBuilder& KeepOrder();                          // entries in insertion order (unsorted directories)
    TIfdBuilder& DeclaredCount(std::uint16_t ACount);  // overrides the entry count field
    TIfdBuilder& NextIfdOffset(std::uint32_t AOffset); // overrides the next-directory field
    // Type of the pointer tag that leads to this sub-directory (default LONG; SHORT stores the offset's low
    // 16 bits in the entry).
    TIfdBuilder& PointerType(TTiffDataType AType);

    bool Empty() const { return FEntries.empty(); }
    bool Has(TTiffTagID AID) const;

    struct TEntry {
        TTiffTagID ID = 0;
        std::uint16_t Type = 0;
        std::int32_t Count = 0;
        TBytes Value; // host order unless FileOrder
        bool FileOrder = false;
        std::optional<std::uint32_t> Field; // RawEntry: the 4-byte field as given
    };
    const std::vector<TEntry>& Entries() const { return FEntries; }
    bool Sorted() const { return !FKeepOrder; }
    std::optional<std::uint16_t> DeclaredCountValue() const { return FDeclaredCount; }
    std::optional<std::uint32_t> NextIfdOffsetValue() const { return FNextIfdOffset; }
    TTiffDataType PointerTypeValue() const { return FPointerType; }

private:
    TIfdBuilder& Add(TTiffTagID AID, TTiffDataType AType, std::int32_t ACount, const void* AHostBytes,
                     std::size_t ASize);

    std::vector<TEntry> FEntries;
    bool FKeepOrder = false;
    std::optional<std::uint16_t> FDeclaredCount;
    std::optional<std::uint32_t> FNextIfdOffset;
    TTiffDataType FPointerType = TTiffDataType::tdLong;
};

// Where Build placed things, as offsets from the TIFF header.
struct TTiffLayout {
    std::map<TIfdKind, std::uint32_t> IfdOffset;
    // Out-of-line value offsets by directory and tag (values held in the entry are not listed).
    std::map<std::pair<TIfdKind, TTiffTagID>, std::uint32_t> ValueOffset;
    std::map<std::pair<TIfdKind, TTiffTagID>, std::uint32_t> EntryOffset;
    std::uint32_t ThumbnailOffset = 0;
};

// A TIFF structure: header, IFD0 (-> IFD1), Exif, GPS and Interop sub-directories, a thumbnail.
class TTiffBuilder {
public:
    explicit TTiffBuilder(TEndianness AOrder = TEndianness::SmallEndian) : FOrder(AOrder) {}

    TIfdBuilder& Ifd0() { return FIfds[TIfdKind::Ifd0]; }
    TIfdBuilder& Exif() { return FIfds[TIfdKind::Exif]; }
    TIfdBuilder& Gps() { return FIfds[TIfdKind::Gps]; }
    TIfdBuilder& Interop() { return FIfds[TIfdKind::Interop]; }
    TIfdBuilder& Ifd1() { return FIfds[TIfdKind::Ifd1]; }
    TIfdBuilder& Ifd(TIfdKind AKind) { return FIfds[AKind]; }

    // IFD1 gets tags 513 (offset) and 514 (length) and the JPEG bytes are placed after it.
    TTiffBuilder& Thumbnail(TBytes AJpeg);
    // No automatic pointer tags (tests that write their own).
    TTiffBuilder& NoAutoPointers();
    TEndianness Order() const { return FOrder; }

    // The TIFF bytes, starting with "II"/"MM", 42 and the IFD0 offset (8).
    TBytes Build(TTiffLayout* ALayout = nullptr) const;

private:
    TEndianness FOrder;
    std::map<TIfdKind, TIfdBuilder> FIfds;
    TBytes FThumbnail;
    bool FAutoPointers = true;
};

// One directory written at AIfdPos of a block (usually a maker note): its out-of-line values follow it, and
// each stored offset is (position of the value in the block) + AOffsetBias.
// E.g. offsets counted from the first byte of the block: bias 0; from byte 10: bias -10; from the TIFF header
// when the block will sit at TIFF offset P: bias P.
TBytes WriteIfdBlock(const TIfdBuilder& AIfd, TEndianness AOrder, std::uint32_t AIfdPos, std::int64_t AOffsetBias,
                     std::uint32_t ANextIfd = 0);
// A maker note blob: AHeader, then the directory right after it (see WriteIfdBlock for AOffsetBias).
TBytes MakerNote(std::string_view AHeader, TEndianness AOrder, const TIfdBuilder& AIfd, std::int64_t AOffsetBias);
TBytes MakerNote(const TBytes& AHeader, TEndianness AOrder, const TIfdBuilder& AIfd, std::int64_t AOffsetBias);

// A JPEG file: SOI, the segments in order, then a tiny decodable 8x8 grey image (tables, SOS, scan, EOI).
class TJpegBuilder {
public:
    // FF, marker, big-endian length (data size + 2), data.
    TJpegBuilder& Segment(std::uint8_t AMarker, const TBytes& AData);
    // APP1 with "Exif" 00 00 and the TIFF bytes.
    TJpegBuilder& Exif(const TBytes& ATiff);
    // APP1 with the XMP namespace signature, a zero byte and the packet.
    TJpegBuilder& Xmp(const std::string& APacket);
    // APP13 "Photoshop 3.0" 00 followed by 8BIM resource blocks (ID, data).
    TJpegBuilder& Photoshop(const std::vector<std::pair<std::uint16_t, TBytes>>& AResources);
    TJpegBuilder& Comment(std::string_view AText);
    // Bytes appended exactly as given (fill bytes, broken lengths, ...).
    TJpegBuilder& Raw(const TBytes& ABytes);
    // End after the segments: no image, no SOS, no EOI.
    TJpegBuilder& WithoutImage();
    TBytes Build() const;

private:
    TBytes FBody;
    bool FWithImage = true;
};

// A complete 8x8 grey baseline JPEG (336 bytes, no APP segments), decodable by libjpeg.
const TBytes& TinyJpeg();
// The part of TinyJpeg after SOI: quantisation and Huffman tables, frame, SOS, scan data, EOI.
// A FLIR APP1 pair: the FFF header (big-endian) and a record directory with a camera-info record and a GPS record
// (little-endian values, valid, N 48.858 E 2.2945), split over two segments so that the GPS record straddles them.
TBytes FlirSegments();
TBytes TinyJpegBody();
// One 8BIM resource block as stored (signature, ID, empty name + pad, size, data, pad).
TBytes AdobeResourceBlock(std::uint16_t AID, const TBytes& AData, std::string_view AName = "");
// A PSD file: header (1 channel, 1x1, depth 8, grey), no palette, the resources, an empty layer section.
TBytes PsdFile(const std::vector<std::pair<std::uint16_t, TBytes>>& AResources);
// A small XMP packet (with its xpacket wrapper); ADescription goes inside one rdf:Description.
std::string XmpPacket(std::string_view ADescription = "");

// Memory streams and files.
void LoadInto(TMemoryStream& AStream, const TBytes& ABytes); // position 0 afterwards
TBytes StreamBytes(TCustomMemoryStream& AStream);
// Loads a JPEG held in memory, empties its GPS section and saves it back, as cleaning does; a load that finds
// nothing fails the calling test.
TBytes CleanGPSInMemory(const TBytes& AJpeg);
void WriteFile(const std::filesystem::path& APath, const TBytes& ABytes);
TBytes ReadFile(const std::filesystem::path& APath);

// A fresh temporary folder, removed with everything in it when the object goes.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::filesystem::path& Path() const { return FPath; }
    std::filesystem::path operator/(const std::string& AName) const { return FPath / AName; }

private:
    std::filesystem::path FPath;
};

// The corpus folder (TESSALY_CORPUS_DIR, else <source>/../shared/corpus); empty when absent.
std::filesystem::path CorpusDir();

} // namespace fx
