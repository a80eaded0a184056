/*
 * Builds WebP, PNG, TIFF and CR3 files byte by byte for tests, each around a fixed 4x3 image, with
 * metadata placed where the caller asks. Small writers append integers in little- or big-endian
 * order, and RIFF chunks, PNG chunks and ISO boxes are each framed by their own length field. PNG
 * chunks also carry a zlib CRC. TIFF output is laid out in two passes: directory sizes are
 * measured with zero offsets, then each directory is written with the real offsets of the strip,
 * the GPS directory and the SubIFD. PngChunks reads back the chunk sequence that PngFile writes.
 */
#include "support/FormatFixtures.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

namespace fx {

namespace {

// Least significant byte first: 0x11223344 appends 44 33 22 11, as RIFF sizes and TIFF values are
// stored here.
void PutLittle32(TBytes& AOut, std::uint32_t AValue) {
    for (int k = 0; k < 4; ++k)
        AOut.push_back(static_cast<std::uint8_t>(AValue >> (8 * k)));
}

// Most significant byte first, the order of PNG lengths and CRCs and of box sizes.
void PutBig32(TBytes& AOut, std::uint32_t AValue) {
    for (int k = 3; k >= 0; --k)
        AOut.push_back(static_cast<std::uint8_t>(AValue >> (8 * k)));
}

void PutLittle16(TBytes& AOut, std::uint16_t AValue) {
    AOut.push_back(static_cast<std::uint8_t>(AValue));
    AOut.push_back(static_cast<std::uint8_t>(AValue >> 8));
}

} // namespace

// --- WebP ---

TRiffChunk WebpImage() {
    // A 4x3 lossless image: red with one blue pixel.
    return {"VP8L", {0x2f, 0x03, 0x80, 0x00, 0x00, 0x0f, 0x10, 0xf3, 0xbf, 0xff, 0xf3, 0x1f, 0x0e, 0xde, 0xf0, 0x10,
                     0xd1, 0xff, 0x28}};
}

// The first byte holds the flags (0x08 when Exif, 0x04 when XMP) and is followed by three zero
// bytes. Then come width minus one and height minus one, each as 24-bit little-endian: 3 and 2 for
// the 4x3 canvas.
TRiffChunk WebpExtended(bool AExif, bool AXmp) {
    TBytes data = {static_cast<std::uint8_t>((AExif ? 0x08 : 0) | (AXmp ? 0x04 : 0)), 0, 0, 0};
    for (const std::uint32_t side : {3u, 2u}) // width - 1, height - 1 in 24 bits
        data.insert(data.end(), {static_cast<std::uint8_t>(side), 0, 0});
    return {"VP8X", data};
}

// The RIFF size counts everything after the size field: "WEBP" plus each chunk's 8-byte header,
// its data and any pad byte.
TBytes WebpFile(const std::vector<TRiffChunk>& AChunks) {
    TBytes body = Bytes("WEBP");
    for (const TRiffChunk& chunk : AChunks) {
        const TBytes type = Bytes(chunk.Type);
        body.insert(body.end(), type.begin(), type.end());
        PutLittle32(body, static_cast<std::uint32_t>(chunk.Data.size()));
        body.insert(body.end(), chunk.Data.begin(), chunk.Data.end());
        // An odd-length chunk gets one zero pad byte that its own size field does not count; the
        // 19-byte VP8L chunk takes 20 bytes in the file.
        if (chunk.Data.size() % 2)
            body.push_back(0);
    }
    TBytes file = Bytes("RIFF");
    PutLittle32(file, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// --- PNG ---

TBytes ZlibCompress(const TBytes& AData) {
    // compressBound gives the worst-case output length; compress2 at level 6 rewrites size to the
    // bytes it produced, and the buffer is cut to that.
    uLongf size = compressBound(static_cast<uLong>(AData.size()));
    TBytes out(size);
    compress2(out.data(), &size, AData.data(), static_cast<uLong>(AData.size()), 6);
    out.resize(size);
    return out;
}

TPngChunk PngText(std::string_view AKeyword, std::string_view AText) {
    return {"tEXt", Concat({Bytes(AKeyword), {0}, Bytes(AText)})};
}

TPngChunk PngCompressedText(std::string_view AKeyword, std::string_view AText) {
    // The two zero bytes are the keyword's terminator and the compression method byte, which
    // precede the zlib stream.
    return {"zTXt", Concat({Bytes(AKeyword), {0, 0}, ZlibCompress(Bytes(AText))})};
}

TPngChunk PngInternationalText(std::string_view AKeyword, std::string_view AText, bool ACompressed) {
    // After the keyword's terminator come the compression flag, the compression method, then a
    // zero byte ending an empty language tag and another ending an empty translated keyword.
    return {"iTXt", Concat({Bytes(AKeyword), {0, static_cast<std::uint8_t>(ACompressed ? 1 : 0), 0, 0, 0},
                            ACompressed ? ZlibCompress(Bytes(AText)) : Bytes(AText)})};
}

std::string HexProfile(std::string_view AName, const TBytes& ABytes) {
    // The byte count is right-aligned in eight columns: 36 bytes gives six spaces then "36". A
    // count with more than eight digits gets no padding.
    std::string text = "\n" + std::string(AName) + "\n" + std::string(8 - std::min<std::size_t>(8, std::to_string(ABytes.size()).size()), ' ') +
                       std::to_string(ABytes.size());
    static const char* Digits = "0123456789abcdef";
    for (std::size_t k = 0; k < ABytes.size(); ++k) {
        // A break before every 36th byte puts 72 hex digits on each line; the first break also
        // ends the length line.
        if (k % 36 == 0)
            text += '\n';
        text += Digits[ABytes[k] >> 4];
        text += Digits[ABytes[k] & 15];
    }
    return text + "\n";
}

namespace {

void PutPngChunk(TBytes& AOut, const TPngChunk& AChunk) {
    PutBig32(AOut, static_cast<std::uint32_t>(AChunk.Data.size()));
    const std::size_t typeAt = AOut.size();
    const TBytes type = Bytes(AChunk.Type);
    AOut.insert(AOut.end(), type.begin(), type.end());
    AOut.insert(AOut.end(), AChunk.Data.begin(), AChunk.Data.end());
    // The CRC covers the type and data but not the length field, so it starts at typeAt, the
    // offset recorded before the type was written.
    PutBig32(AOut, static_cast<std::uint32_t>(crc32(0, AOut.data() + typeAt, static_cast<uInt>(AOut.size() - typeAt))));
}

} // namespace

// IHDR holds width 4, height 3, bit depth 8, colour type 2 and zero compression, filter and
// interlace bytes, 13 bytes in all.
TBytes PngFile(const std::vector<TPngChunk>& ABefore, const std::vector<TPngChunk>& AAfter) {
    TBytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    TBytes header;
    PutBig32(header, 4);
    PutBig32(header, 3);
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB
    PutPngChunk(file, {"IHDR", header});
    for (const TPngChunk& chunk : ABefore)
        PutPngChunk(file, chunk);
    TBytes rows;
    // Each of the 3 rows is a filter byte plus 4 RGB pixels, 13 bytes a row and 39 in all. Red
    // rises by 60 across a row and green by 80 down the rows.
    for (int y = 0; y < 3; ++y) {
        rows.push_back(0); // no filter
        for (int x = 0; x < 4; ++x)
            rows.insert(rows.end(), {static_cast<std::uint8_t>(60 * x), static_cast<std::uint8_t>(80 * y), 200});
    }
    PutPngChunk(file, {"IDAT", ZlibCompress(rows)});
    for (const TPngChunk& chunk : AAfter)
        PutPngChunk(file, chunk);
    PutPngChunk(file, {"IEND", {}});
    return file;
}

std::vector<TPngChunk> PngChunks(const TBytes& AFile) {
    std::vector<TPngChunk> chunks;
    // Reading starts past the 8-byte signature. Besides its data, each chunk takes 12 bytes:
    // length, type and CRC.
    std::size_t at = 8;
    while (at + 12 <= AFile.size()) {
        const std::uint32_t length = (std::uint32_t{AFile[at]} << 24) | (AFile[at + 1] << 16) | (AFile[at + 2] << 8) | AFile[at + 3];
        // A length reaching past the end stops the walk, so a truncated file yields only the whole
        // chunks before it. The subtraction cannot wrap because the loop test keeps at + 12 within
        // the size.
        if (length > AFile.size() - at - 12)
            break;
        chunks.push_back({std::string(AFile.begin() + static_cast<std::ptrdiff_t>(at + 4), AFile.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                          TBytes(AFile.begin() + static_cast<std::ptrdiff_t>(at + 8), AFile.begin() + static_cast<std::ptrdiff_t>(at + 8 + length))});
        at += 12 + length;
    }
    return chunks;
}

// --- TIFF ---

TTiffEntry TiffShort(std::uint16_t AID, std::vector<std::uint16_t> AValues) {
    // Type 3 is SHORT, and Count is the number of values, while Value holds two bytes for each
    // value.
    TTiffEntry entry{AID, 3, static_cast<std::uint32_t>(AValues.size()), {}};
    for (const std::uint16_t v : AValues)
        PutLittle16(entry.Value, v);
    return entry;
}

TTiffEntry TiffLong(std::uint16_t AID, std::vector<std::uint32_t> AValues) {
    TTiffEntry entry{AID, 4, static_cast<std::uint32_t>(AValues.size()), {}};
    for (const std::uint32_t v : AValues)
        PutLittle32(entry.Value, v);
    return entry;
}

TTiffEntry TiffAscii(std::uint16_t AID, std::string_view AText) {
    TBytes value = Bytes(AText);
    // The terminating zero is counted: "N" becomes 2 bytes and so fits in the entry's own 4-byte
    // field.
    value.push_back(0);
    return {AID, 2, static_cast<std::uint32_t>(value.size()), value};
}

TTiffEntry TiffBytes(std::uint16_t AID, std::uint16_t AType, const TBytes& AValue) {
    return {AID, AType, static_cast<std::uint32_t>(AValue.size()), AValue};
}

// Built once and shared: 12 pixels of 3 bytes each, 36 bytes, pixel k being (20k, 255 - 20k, 90).
const TBytes& TiffPixels() {
    static const TBytes pixels = [] {
        TBytes p;
        for (int k = 0; k < 12; ++k)
            p.insert(p.end(), {static_cast<std::uint8_t>(20 * k), static_cast<std::uint8_t>(255 - 20 * k), 90});
        return p;
    }();
    return pixels;
}

namespace {

std::uint32_t DirectorySize(const std::vector<TTiffEntry>& AEntries) {
    // Count field, 12 bytes per entry and the next-directory offset, plus each value over 4 bytes
    // rounded up to even, as Directory lays them out. Three SHORTs of 8 (6 bytes) add 6.
    std::uint32_t size = 2 + 12 * static_cast<std::uint32_t>(AEntries.size()) + 4;
    for (const TTiffEntry& e : AEntries)
        if (e.Value.size() > 4)
            size += static_cast<std::uint32_t>((e.Value.size() + 1) & ~std::size_t{1});
    return size;
}

TBytes Directory(std::vector<TTiffEntry> AEntries, std::uint32_t AAt) {
    // Directory entries must be in ascending tag order, so they are sorted by ID first. Two
    // entries with one ID are both written.
    std::sort(AEntries.begin(), AEntries.end(), [](const TTiffEntry& A, const TTiffEntry& B) { return A.ID < B.ID; });
    TBytes out, values;
    PutLittle16(out, static_cast<std::uint16_t>(AEntries.size()));
    // Values that do not fit in an entry begin right after the directory's fixed part: count,
    // entries and next offset.
    std::uint32_t valueAt = AAt + 2 + 12 * static_cast<std::uint32_t>(AEntries.size()) + 4;
    for (const TTiffEntry& e : AEntries) {
        PutLittle16(out, e.ID);
        PutLittle16(out, e.Type);
        PutLittle32(out, e.Count);
        // Values of up to 4 bytes sit in the entry itself, left-justified and zero-filled.
        if (e.Value.size() <= 4) {
            TBytes field = e.Value;
            field.resize(4, 0);
            out.insert(out.end(), field.begin(), field.end());
        } else {
            PutLittle32(out, valueAt + static_cast<std::uint32_t>(values.size()));
            values.insert(values.end(), e.Value.begin(), e.Value.end());
            // The pad keeps each out-of-line value at an even offset and matches the rounding in
            // DirectorySize.
            if (values.size() % 2)
                values.push_back(0);
        }
    }
    // A zero next-directory offset ends the chain after this directory.
    PutLittle32(out, 0);
    out.insert(out.end(), values.begin(), values.end());
    return out;
}

std::vector<TTiffEntry> ImageEntries(std::uint32_t AStripAt) {
    // The strip offset is the only entry that varies. The strip byte count is fixed at the 36
    // bytes of TiffPixels.
    return {TiffShort(256, {4}),    TiffShort(257, {3}),      TiffShort(258, {8, 8, 8}),
            TiffShort(259, {1}),    TiffShort(262, {2}),      TiffLong(273, {AStripAt}),
            TiffShort(277, {3}),    TiffShort(278, {3}),      TiffLong(279, {36})};
}

std::vector<TTiffEntry> GpsEntries() {
    // Rationals are built as LONG pairs, retyped to 5 and their count halved, since one rational
    // is a numerator and a denominator. Six longs become three rationals, 24 bytes stored out of
    // line.
    const auto rational = [](std::vector<std::uint32_t> AParts) {
        TTiffEntry e = TiffLong(0, AParts);
        e.Type = 5;
        e.Count /= 2;
        return e;
    };
    TTiffEntry lat = rational({40, 1, 26, 1, 4630, 100});
    lat.ID = 2;
    TTiffEntry lon = rational({79, 1, 58, 1, 5648, 100});
    lon.ID = 4;
    return {TiffBytes(0, 1, {2, 3, 0, 0}), TiffAscii(1, "N"), lat, TiffAscii(3, "W"), lon};
}

} // namespace

// Offsets depend on directory sizes, but sizes do not depend on offsets, so each directory is
// measured with zero offsets before it is written for real.
TTiffImage TiffFile(const std::vector<TTiffEntry>& AExtra, bool AGps, TStripPlace APlace, bool ASubImage) {
    const auto ifd0Entries = [&](std::uint32_t AStrip, std::uint32_t AGpsAt, std::uint32_t ASubAt) {
        std::vector<TTiffEntry> entries = ImageEntries(AStrip);
        entries.insert(entries.end(), AExtra.begin(), AExtra.end());
        if (AGps)
            entries.push_back(TiffLong(0x8825, {AGpsAt}));
        if (ASubImage)
            entries.push_back(TiffLong(0x014A, {ASubAt}));
        return entries;
    };
    const auto subEntries = [&](std::uint32_t AStrip) {
        std::vector<TTiffEntry> entries = ImageEntries(AStrip);
        entries.push_back(TiffLong(254, {0}));
        return entries;
    };
    const std::uint32_t ifd0Size = DirectorySize(ifd0Entries(0, 0, 0));
    const std::uint32_t gpsSize = AGps ? DirectorySize(GpsEntries()) : 0;
    const std::uint32_t subSize = ASubImage ? DirectorySize(subEntries(0)) : 0;
    // With a SubIFD the strip bytes hold two images, the second being the first reversed, 72 bytes
    // in all.
    const std::uint32_t strips = ASubImage ? 72 : 36;
    const bool before = APlace == TStripPlace::BeforeDirectories;
    // With no extra entries, GPS on and strips after, IFD0 has 10 entries: 2 + 120 + 4 + 6 = 132
    // bytes at 8. GPS has 5 entries: 66 + 48 = 114 bytes at 140. The strip then lands at 254.
    const std::uint32_t ifd0At = before ? 8 + strips : 8;
    const std::uint32_t gpsAt = ifd0At + ifd0Size;
    const std::uint32_t subAt = gpsAt + gpsSize;
    // Strips placed before come right after the 8-byte header, and IFD0 follows them.
    const std::uint32_t stripAt = before ? 8 : subAt + subSize;
    TTiffImage image;
    image.StripAt = stripAt;
    image.SubStripAt = ASubImage ? stripAt + 36 : 0;
    TBytes& file = image.File;
    // Little-endian header: byte order "II", the value 42, then IFD0's offset.
    file = {'I', 'I', 42, 0};
    PutLittle32(file, ifd0At);
    TBytes stripBytes = TiffPixels();
    if (ASubImage) {
        TBytes second = TiffPixels();
        std::reverse(second.begin(), second.end());
        stripBytes.insert(stripBytes.end(), second.begin(), second.end());
    }
    if (before)
        file.insert(file.end(), stripBytes.begin(), stripBytes.end());
    const TBytes ifd0 = Directory(ifd0Entries(stripAt, gpsAt, subAt), ifd0At);
    file.insert(file.end(), ifd0.begin(), ifd0.end());
    if (AGps) {
        const TBytes gps = Directory(GpsEntries(), gpsAt);
        file.insert(file.end(), gps.begin(), gps.end());
    }
    if (ASubImage) {
        // The SubIFD's strip offset points at the second, reversed half of the strip bytes.
        const TBytes sub = Directory(subEntries(image.SubStripAt), subAt);
        file.insert(file.end(), sub.begin(), sub.end());
    }
    if (!before)
        file.insert(file.end(), stripBytes.begin(), stripBytes.end());
    return image;
}

} // namespace fx

namespace fx {

namespace {

// The size field counts the 8-byte header as well as the content.
TBytes Box(std::string_view AType, const TBytes& AContent) {
    TBytes box;
    PutBig32(box, static_cast<std::uint32_t>(8 + AContent.size()));
    const TBytes type = Bytes(AType);
    box.insert(box.end(), type.begin(), type.end());
    box.insert(box.end(), AContent.begin(), AContent.end());
    return box;
}

} // namespace

TBytes Cr3File(const TBytes& ACmt1, const TBytes& ACmt2, const TBytes& ACmt4, const std::string& AXmp,
               const TBytes& APreview) {
    // The maker's box opens with this 16-byte identifier, then a CNCV version box and a CMT box
    // for each non-empty TIFF, all inside moov.
    const TBytes makerUuid = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                              0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
    const TBytes xmpUuid = {0xbe, 0x7a, 0xcf, 0xcb, 0x97, 0xa9, 0x42, 0xe8,
                            0x9c, 0x71, 0x99, 0x94, 0x91, 0xe3, 0xaf, 0xac};
    TBytes maker = makerUuid;
    const TBytes version = Box("CNCV", Bytes("CanonCR3_001/00.09.00/00.00.00"));
    maker.insert(maker.end(), version.begin(), version.end());
    for (const auto& [type, content] : {std::pair{"CMT1", &ACmt1}, std::pair{"CMT2", &ACmt2}, std::pair{"CMT4", &ACmt4}})
        if (!content->empty()) {
            const TBytes box = Box(type, *content);
            maker.insert(maker.end(), box.begin(), box.end());
        }
    // The ftyp box holds major brand "crx ", minor version 1, then the compatible brands "crx "
    // and "isom".
    TBytes file = Box("ftyp", Concat({Bytes("crx "), {0, 0, 0, 1}, Bytes("crx isom")}));
    const TBytes moov = Box("moov", Box("uuid", maker));
    file.insert(file.end(), moov.begin(), moov.end());
    if (!AXmp.empty()) {
        const TBytes xmp = Box("uuid", Concat({xmpUuid, Bytes(AXmp)}));
        file.insert(file.end(), xmp.begin(), xmp.end());
    }
    if (!APreview.empty()) {
        const TBytes previewUuid = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                    0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};
        TBytes header(16, 0); // a version, the size and the JPEG's length, as the camera writes them
        // The preview box holds its identifier, 8 zero bytes, then a PRVW box whose 16 zero header
        // bytes precede the JPEG.
        const TBytes box = Box("uuid", Concat({previewUuid, TBytes(8, 0), Box("PRVW", Concat({header, APreview}))}));
        file.insert(file.end(), box.begin(), box.end());
    }
    const TBytes mdat = Box("mdat", {1, 2, 3, 4, 5, 6, 7, 8});
    file.insert(file.end(), mdat.begin(), mdat.end());
    return file;
}

} // namespace fx
