// Writing Exif data: the TIFF layout of SaveToStream, and saving into JPEG, PSD and TIFF files.

#include <algorithm>
#include <cstring>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "exif/Exif.h"
#include "exif/ExifJpegSave.h"
#include "exif/JpegImage.h"
#include "exif/TiffWriter.h"
#include "support/ExifFixtures.h"

namespace {

using K = TExifSectionKind;
namespace fs = std::filesystem;

// Reads a 16-bit value at APos in the requested byte order. For example, the bytes 0x2A, 0x00 read
// as 42 little-endian and as 0x2A00 big-endian.
std::uint16_t U16(const fx::TBytes& AData, std::size_t APos, TEndianness AOrder = TEndianness::SmallEndian) {
    return AOrder == TEndianness::BigEndian ? static_cast<std::uint16_t>(AData.at(APos) << 8 | AData.at(APos + 1))
                                            : static_cast<std::uint16_t>(AData.at(APos + 1) << 8 | AData.at(APos));
}

// Builds the 32-bit value one byte at a time. Big-endian puts byte i at bit 24 - 8i, little-endian
// at bit 8i, so the bytes 08 00 00 00 read as 8 little-endian.
std::uint32_t U32(const fx::TBytes& AData, std::size_t APos, TEndianness AOrder = TEndianness::SmallEndian) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t b = AData.at(APos + static_cast<std::size_t>(i));
        v |= AOrder == TEndianness::BigEndian ? b << (24 - 8 * i) : b << (8 * i);
    }
    return v;
}

// Offset of the entry for AID in the directory at ADir, or 0.
std::size_t EntryOf(const fx::TBytes& ATiff, std::size_t ADir, TTiffTagID AID,
                    TEndianness AOrder = TEndianness::SmallEndian) {
    // A TIFF directory starts with a 2-byte entry count, read in the file's byte order.
    const int count = U16(ATiff, ADir, AOrder);
    for (int i = 0; i < count; ++i) {
        // Each entry is 12 bytes after the count: tag (2), type (2), count (4), then the value or
        // its offset (4). Callers therefore read the type at +2, the count at +4 and the value
        // field at +8.
        const std::size_t e = ADir + 2 + 12 * static_cast<std::size_t>(i);
        if (U16(ATiff, e, AOrder) == AID)
            return e;
    }
    // A found entry is always at least ADir + 2, so 0 can only mean the tag is absent.
    return 0;
}

// Parses a bare TIFF block, with no JPEG wrapper, into AData through a memory stream.
void LoadTiff(TExifData& AData, const fx::TBytes& ATiff) {
    TMemoryStream stream;
    fx::LoadInto(stream, ATiff);
    AData.LoadFromStream(stream);
}

// Serialises AData as a bare TIFF block starting at position 0 of a fresh stream, so offsets in
// the result are stream positions.
fx::TBytes Save(TExifData& AData) {
    TMemoryStream stream;
    AData.SaveToStream(stream);
    return fx::StreamBytes(stream);
}

// Loads the JPEG into a stream and lets SaveToGraphic rewrite that same stream in place. It
// returns the rewritten bytes.
fx::TBytes SaveJpeg(TExifData& AData, const fx::TBytes& AJpeg) {
    TMemoryStream stream;
    fx::LoadInto(stream, AJpeg);
    AData.SaveToGraphic(stream);
    return fx::StreamBytes(stream);
}

// Degree, minute and second rationals for a position, here 40, 26 and 45.23.
const std::vector<TTiffLongWordFraction> Lat = {{40, 1}, {26, 1}, {4523, 100}};
const std::vector<TTiffLongWordFraction> Lon = {{3, 1}, {4231, 100}, {0, 1}};

// Builds a TIFF with every section filled: IFD0 with four tags, Exif with three, one Interop tag,
// GPS, and IFD1 with a compression tag and the tiny JPEG thumbnail. The layout tests count bytes
// from exactly these values.
fx::TTiffBuilder CameraTiff(TEndianness AOrder = TEndianness::SmallEndian) {
    fx::TTiffBuilder tiff(AOrder);
    tiff.Ifd0().Ascii(0x010F, "Maker").Ascii(0x0110, "Model X").Rational(0x011A, {{72, 1}}).Short(0x0128, {2});
    tiff.Exif().Rational(0x829A, {{1, 250}}).Undefined(0x9000, fx::Bytes("0230")).Ascii(0x9003, "2020:01:02 03:04:05");
    tiff.Interop().Ascii(0x0001, "R98");
    tiff.Gps().GpsPosition('N', Lat, 'E', Lon);
    tiff.Ifd1().Short(0x0103, {6});
    tiff.Thumbnail(fx::TinyJpeg());
    return tiff;
}

// Wraps AData as a JPEG marker segment. The big-endian length counts its own two bytes but not the
// marker, so 10 data bytes give FF, marker, 00, 0C.
fx::TBytes Segment(std::uint8_t AMarker, const fx::TBytes& AData) {
    fx::TBytes s = {0xFF, AMarker, static_cast<std::uint8_t>((AData.size() + 2) >> 8),
                    static_cast<std::uint8_t>(AData.size() + 2)};
    s.insert(s.end(), AData.begin(), AData.end());
    return s;
}

fx::TBytes ExifSegment(const fx::TBytes& ATiff) {
    // An APP1 segment whose data is the 6-byte identifier with its two NULs followed by the TIFF
    // block.
    return Segment(0xE1, fx::Concat({fx::Bytes(std::string_view("Exif\0\0", 6)), ATiff}));
}

fx::TBytes Image() {
    return fx::TinyJpegBody();
} // tables, frame, scan, EOI

} // namespace

// --- TIFF layout ---

TEST(ExifSave, ClearedGpsLeavesFixedLayoutWithoutGpsDirectory) {
    // The same model is saved in both byte orders, and the expected offsets are identical because
    // none of the values depends on the order.
    for (TEndianness order : {TEndianness::SmallEndian, TEndianness::BigEndian}) {
        SCOPED_TRACE(order == TEndianness::BigEndian ? "MM" : "II");
        TExifData data;
        LoadTiff(data, CameraTiff(order).Build());
        data.GetSection(K::esGPS).Clear();
        const fx::TBytes out = Save(data);

        // Byte 0 carries the byte-order mark, followed at offset 2 by 42 and at offset 4 by the
        // first directory offset.
        EXPECT_EQ(out[0], order == TEndianness::BigEndian ? 'M' : 'I');
        EXPECT_EQ(U16(out, 2, order), 42);
        ASSERT_EQ(U32(out, 4, order), 8u);
        // IFD0: Make, Model, XResolution, ResolutionUnit, the Exif pointer (no GPS pointer).
        ASSERT_EQ(U16(out, 8, order), 5);
        // The cleared GPS section must also lose its pointer entry in IFD0, not just its
        // directory.
        EXPECT_EQ(EntryOf(out, 8, 0x8825, order), 0u);
        const std::size_t exifEntry = EntryOf(out, 8, 0x8769, order);
        ASSERT_NE(exifEntry, 0u);
        // The Exif pointer is written as one LONG, with type 4 and count 1.
        EXPECT_EQ(U16(out, exifEntry + 2, order), 4); // LONG
        EXPECT_EQ(U32(out, exifEntry + 4, order), 1u);
        // IFD0 values: "Maker\0" (6), "Model X\0" (8), 72/1 (8), then the Exif directory.
        const std::uint32_t ifd0End = 8 + 12 * 5 + 6 + 6 + 8 + 8;
        const std::uint32_t exif = U32(out, exifEntry + 8, order);
        // The Exif directory follows IFD0's values directly, with no gap.
        EXPECT_EQ(exif, ifd0End);
        // Exif: 4 tags (with the Interop pointer), values 8 + 20, then Interop, then IFD1 and the thumbnail.
        const std::uint32_t interop = U32(out, EntryOf(out, exif, 0xA005, order) + 8, order);
        // 96 + 48 + 6 + 8 + 20 = 178. The 4-byte "0230" version fits inline and takes no space
        // here.
        EXPECT_EQ(interop, exif + 12 * 4 + 6 + 8 + 20);
        // IFD0's next-directory field sits after its five entries, at 8 + 2 + 60 = 70.
        const std::uint32_t ifd1 = U32(out, 8 + 2 + 12 * 5, order);
        // "R98\0" fits inline, so IFD1 follows the one-entry Interop directory at 178 + 18 = 196.
        EXPECT_EQ(ifd1, interop + 12 * 1 + 6);
        const std::size_t thumbEntry = EntryOf(out, ifd1, 0x0201, order);
        const std::uint32_t thumb = U32(out, thumbEntry + 8, order);
        // The thumbnail length entry must equal the embedded JPEG's size.
        EXPECT_EQ(U32(out, EntryOf(out, ifd1, 0x0202, order) + 8, order), fx::TinyJpeg().size());
        // The thumbnail is the last thing written, so the block ends exactly where it ends.
        ASSERT_EQ(out.size(), thumb + fx::TinyJpeg().size());
        EXPECT_TRUE(std::equal(fx::TinyJpeg().begin(), fx::TinyJpeg().end(), out.begin() + thumb));
        // The model now matches what was written.
        EXPECT_EQ(data.GetSection(K::esGeneral).Find(ExifTag::GPSSubDirectory), nullptr);
        EXPECT_EQ(data.GetSection(K::esGeneral).GetLongWordValue(ExifTag::ExifSubDirectory, 0, 0), exif);
        EXPECT_EQ(data.GetSection(K::esThumbnail).GetLongWordValue(ExifTag::ThumbnailOffset, 0, 0), thumb);

        // A reload checks that the shifted offsets still lead to every surviving value.
        TExifData back;
        LoadTiff(back, out);
        EXPECT_EQ(back.GetSection(K::esGPS).Count(), 0);
        EXPECT_EQ(back.GetSection(K::esDetails).GetStringValue(0x9003), "2020:01:02 03:04:05");
        EXPECT_EQ(back.GetSection(K::esInterop).GetStringValue(0x0001), "R98");
        EXPECT_EQ(back.GetSection(K::esDetails).GetFractionValue(0x829A, 0, {}), TTiffLongWordFraction(1, 250));
        ASSERT_TRUE(back.HasThumbnail());
        EXPECT_EQ(back.Thumbnail().SaveToBytes(), fx::TinyJpeg());
    }
}

// Each value type is written in big-endian order. Values of up to 4 bytes sit left-aligned in the
// entry's value field, with zero padding.
TEST(ExifSave, ValuesInTheFileByteOrder) {
    fx::TTiffBuilder tiff(TEndianness::BigEndian);
    tiff.Ifd0()
        .Short(0x0128, {0x1234})
        .Byte(0x9C9B, {1, 2, 3})
        .Long(0x0201, {0xA1B2C3D4})
        .Double(0x830E, {1.5})
        .SRational(0x9204, {{-1, 3}})
        .Short(0x0102, {8, 9});
    TExifData data;
    LoadTiff(data, tiff.Build());
    const fx::TBytes out = Save(data);
    const auto be = TEndianness::BigEndian;
    // Copies the 4-byte value field of the IFD0 entry for AID.
    const auto field = [&](TTiffTagID AID) {
        return fx::TBytes(out.begin() + EntryOf(out, 8, AID, be) + 8, out.begin() + EntryOf(out, 8, AID, be) + 12);
    };
    // One SHORT takes the first two bytes of the field, high byte first.
    EXPECT_EQ(field(0x0128), (fx::TBytes{0x12, 0x34, 0, 0}));
    EXPECT_EQ(field(0x9C9B), (fx::TBytes{1, 2, 3, 0}));
    EXPECT_EQ(field(0x0201), (fx::TBytes{0xA1, 0xB2, 0xC3, 0xD4}));
    // Two SHORTs fill the field: 8 then 9, each high byte first.
    EXPECT_EQ(field(0x0102), (fx::TBytes{0, 8, 0, 9}));
    // An 8-byte DOUBLE does not fit inline, so its field holds an offset.
    const std::uint32_t dbl = U32(out, EntryOf(out, 8, 0x830E, be) + 8, be);
    // 1.5 as a big-endian IEEE double.
    EXPECT_EQ(fx::TBytes(out.begin() + dbl, out.begin() + dbl + 8), (fx::TBytes{0x3F, 0xF8, 0, 0, 0, 0, 0, 0}));
    const std::uint32_t srat = U32(out, EntryOf(out, 8, 0x9204, be) + 8, be);
    // -1/3 as two's-complement numerator FFFFFFFF and denominator 3.
    EXPECT_EQ(fx::TBytes(out.begin() + srat, out.begin() + srat + 8), (fx::TBytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 3}));
}

TEST(ExifSave, EmptyDataIsAHeaderAndAnEmptyMainDirectory) {
    TExifData data;
    // 14 bytes: "II", 42, first directory at 8, an entry count of 0 and a next-directory offset of
    // 0.
    EXPECT_EQ(Save(data), (fx::TBytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ExifSave, WritesAtTheStreamPositionAndLeavesEarlierBytes) {
    TExifData data;
    data.GetSection(K::esGeneral).SetStringValue(0x010F, "Maker");
    TMemoryStream stream;
    const fx::TBytes prefix = fx::Bytes("Exif");
    // Four bytes before the TIFF block, so the save starts at stream position 4, not 0.
    stream.WriteBuffer(prefix.data(), 4);
    data.SaveToStream(stream);
    const fx::TBytes out = fx::StreamBytes(stream);
    // The stream is left positioned just after what was written.
    EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(out.size()));
    EXPECT_EQ(fx::TBytes(out.begin(), out.begin() + 4), prefix);
    const fx::TBytes tiff(out.begin() + 4, out.end());
    // "Maker\0" needs 6 bytes and goes after the directory, which ends at 8 + 2 + 12 + 4 = 26. The
    // offset is relative to the TIFF header, not the stream start, which would give 30.
    EXPECT_EQ(U32(tiff, EntryOf(tiff, 8, 0x010F) + 8), 8u + 18); // offsets count from the TIFF header
}

TEST(ExifSave, PointerTagsFollowTheWrittenDirectories) {
    // Interop without anything else in esDetails still gets its pointer, so esDetails is written for it.
    TExifData data;
    data.GetSection(K::esInterop).SetStringValue(0x0001, "R98");
    data.GetSection(K::esGPS).SetStringValue(0x0001, "N");
    data.GetSection(K::esThumbnail).SetWordValue(0x0103, 0, 6); // no picture: IFD1 keeps its tags all the same
    fx::TBytes out = Save(data);
    // Only Interop and GPS hold real tags, yet IFD0 gets both the Exif and the GPS pointer.
    ASSERT_NE(EntryOf(out, 8, 0x8769), 0u);
    ASSERT_NE(EntryOf(out, 8, 0x8825), 0u);
    const std::uint32_t exif = U32(out, EntryOf(out, 8, 0x8769) + 8);
    // The Exif directory holds nothing but the Interop pointer.
    EXPECT_EQ(U16(out, exif), 1);
    EXPECT_NE(EntryOf(out, exif, 0xA005), 0u);
    // IFD0 has exactly the two pointer entries, so its next-directory field is at 8 + 2 + 24.
    const std::uint32_t ifd1 = U32(out, 8 + 2 + 12 * 2); // IFD0's next-directory offset
    ASSERT_NE(ifd1, 0u);
    EXPECT_EQ(U16(out, ifd1), 1);
    EXPECT_NE(EntryOf(out, ifd1, 0x0103), 0u);
    EXPECT_EQ(EntryOf(out, ifd1, 0x0201), 0u) << "no offset of a picture that is not there";

    // Emptying both sections must take the pointers out again, in the output and in the model.
    data.GetSection(K::esInterop).Clear();
    data.GetSection(K::esGPS).Clear();
    out = Save(data);
    // IFD0 is written with a count of 0.
    EXPECT_EQ(U16(out, 8), 0);
    EXPECT_EQ(data.GetSection(K::esDetails).Count(), 0);
    EXPECT_EQ(data.GetSection(K::esGeneral).Count(), 0);
}

TEST(ExifSave, FirstPaddingTagOfEachSectionGoes) {
    // A 20-byte UNDEFINED value whose first two bytes match the tag ID's little-endian bytes,
    // placed once in IFD0 and once in Exif.
    fx::TBytes pad(20, 0);
    pad[0] = 0x1C;
    pad[1] = 0xEA;
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Maker").Undefined(0xEA1C, pad);
    tiff.Exif().Undefined(0xEA1C, pad).Ascii(0x9003, "2020:01:02 03:04:05");
    // Each pass loads a freshly built block. With removal on, both sections lose the tag; with it
    // off, both keep it. Other tags survive either way.
    for (bool remove : {true, false}) {
        TExifData data;
        LoadTiff(data, tiff.Build());
        data.SetRemovePaddingTagsOnSave(remove);
        TExifData back;
        LoadTiff(back, Save(data));
        EXPECT_EQ(back.GetSection(K::esGeneral).Find(0xEA1C) != nullptr, !remove);
        EXPECT_EQ(back.GetSection(K::esDetails).Find(0xEA1C) != nullptr, !remove);
        EXPECT_EQ(back.GetSection(K::esDetails).GetStringValue(0x9003), "2020:01:02 03:04:05");
    }
}

TEST(ExifSave, EntriesThatCouldNotBeReadAreNotWrittenBack) {
    fx::TTiffBuilder tiff;
    // The raw 0x0110 entry is still loaded into the model, as the next assertion checks, but the
    // save leaves it out.
    tiff.Ifd0().Ascii(0x010F, "Maker").RawEntry(0x0110, 0, 1, 0).Short(0x0128, {2}).Short(0x0213, {1});
    TExifData data;
    LoadTiff(data, tiff.Build());
    ASSERT_NE(data.GetSection(K::esGeneral).Find(0x0110), nullptr);
    const fx::TBytes out = Save(data);
    // Only Make, ResolutionUnit and the 0x0213 SHORT remain in IFD0.
    EXPECT_EQ(U16(out, 8), 3);
    EXPECT_EQ(EntryOf(out, 8, 0x0110), 0u);
}

TEST(ExifSave, ValuesAndDirectoriesStartOnEvenOffsets) {
    fx::TTiffBuilder tiff;
    // "Odd make\0" is 9 bytes, so the value laid out after it would start on an odd offset without
    // padding.
    tiff.Ifd0().Ascii(0x010F, "Odd make").Ascii(0x0110, "Model").Rational(0x011A, {{72, 1}});
    tiff.Exif().Ascii(0x9003, "x").Ascii(0x9004, "2020:01:02 03:04:05");
    TExifData data;
    LoadTiff(data, tiff.Build());
    const fx::TBytes out = Save(data);
    // The value fields of out-of-line values, and the Exif directory offset, must all be even.
    // "x\0" fits inline and is not checked.
    for (TTiffTagID id : {0x010F, 0x0110, 0x011A, 0x8769})
        EXPECT_EQ(U32(out, EntryOf(out, 8, id) + 8) % 2, 0u) << id;
    const std::uint32_t exif = U32(out, EntryOf(out, 8, 0x8769) + 8);
    EXPECT_EQ(U32(out, EntryOf(out, exif, 0x9004) + 8) % 2, 0u);
}

// --- The maker note ---

namespace {

// 9 text bytes plus 60 counter bytes make 69, an odd length. The static_cast wraps i * 7 modulo
// 256.
fx::TBytes MakerNoteBytes() {
    fx::TBytes note = fx::Bytes("ACME NOTE");
    for (int i = 0; i < 60; ++i)
        note.push_back(static_cast<std::uint8_t>(i * 7));
    return note;
}

} // namespace

TEST(ExifSave, MakerNoteKeepsItsOffsetAndOverlappingSectionsMoveBehindIt) {
    const fx::TBytes note = MakerNoteBytes();
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Maker").Ascii(0x0110, "Model");
    tiff.Exif()
        .Ascii(0x9003, "2020:01:02 03:04:05")
        .Undefined(0x927C, MakerNoteBytes())
        .Ascii(0x9004, "2021:01:02 03:04:05");
    tiff.Gps().GpsPosition('N', Lat, 'E', Lon);
    tiff.Thumbnail(fx::TinyJpeg());
    fx::TTiffLayout layout;
    // The builder records where it placed each value, which gives the maker note's original
    // offset.
    const fx::TBytes source = tiff.Build(&layout);
    const std::uint32_t noteAt = layout.ValueOffset.at({fx::TIfdKind::Exif, 0x927C});
    TExifData data;
    LoadTiff(data, source);
    // Dropping GPS shrinks IFD0 and everything after it, while the note must stay put.
    data.GetSection(K::esGPS).Clear();
    const fx::TBytes out = Save(data);

    const std::uint32_t exif = U32(out, EntryOf(out, 8, 0x8769) + 8);
    EXPECT_EQ(U32(out, EntryOf(out, exif, 0x927C) + 8), noteAt);
    EXPECT_TRUE(std::equal(note.begin(), note.end(), out.begin() + noteAt));
    // The Exif directory and its values still fit before the note; IFD1 with the thumbnail would overlap it and
    // moved behind it. The gap before the note is zero.
    const std::uint32_t noteEnd = noteAt + static_cast<std::uint32_t>(note.size());
    // Make, Model and the Exif pointer, plus the values "Maker\0" and "Model\0": 8 + 36 + 6 + 12 =
    // 62.
    const std::uint32_t ifd0End = 8 + 12 * 3 + 6 + 6 + 6;
    EXPECT_EQ(exif, ifd0End);
    // Three entries, including the note's own, and two 20-byte dates out of line: 62 + 36 + 6 + 40
    // = 144.
    const std::uint32_t exifEnd = exif + 12 * 3 + 6 + 20 + 20;
    EXPECT_LE(exifEnd, noteAt);
    EXPECT_TRUE(std::all_of(out.begin() + exifEnd, out.begin() + noteAt, [](std::uint8_t b) { return b == 0; }));
    // IFD0's next-directory field sits at 8 + 2 + 36. IFD1 starts at the first even offset after
    // the 69-byte note, which is one past noteEnd.
    EXPECT_EQ(U32(out, 8 + 2 + 12 * 3), noteEnd + (noteEnd & 1));
    TExifData back;
    LoadTiff(back, out);
    const TExifTag* loaded = back.GetSection(K::esDetails).Find(0x927C);
    ASSERT_NE(loaded, nullptr);
    // On reload the note reports the same offset it was pinned to.
    EXPECT_EQ(loaded->OriginalDataOffset(), noteAt);
    EXPECT_EQ(back.GetSection(K::esDetails).GetStringValue(0x9004), "2021:01:02 03:04:05");
    EXPECT_EQ(back.Thumbnail().SaveToBytes(), fx::TinyJpeg());

    // A second save pins it at its loaded offset again.
    EXPECT_EQ(Save(data), out);
}

TEST(ExifSave, PositiveOffsetSchemaLeadsTheMakerNoteBack) {
    struct TCase {
        std::int32_t Shift;
        bool Applied;
    };
    // A positive shift of 16 moves the note 16 bytes earlier and writes the offset-schema tag as
    // 0, in the file and in the model. A negative shift or 100000 leave both the note and the tag
    // as they were.
    for (const TCase c : {TCase{16, true}, TCase{-16, false}, TCase{100000, false}}) {
        SCOPED_TRACE(c.Shift);
        const fx::TBytes note = MakerNoteBytes();
        fx::TTiffBuilder tiff;
        tiff.Ifd0().Ascii(0x010F, "Maker");
        tiff.Exif().Ascii(0x9003, "2020:01:02 03:04:05").Undefined(0x927C, MakerNoteBytes()).SLong(0xEA1D, {c.Shift});
        fx::TTiffLayout layout;
        const fx::TBytes source = tiff.Build(&layout);
        const std::uint32_t noteAt = layout.ValueOffset.at({fx::TIfdKind::Exif, 0x927C});
        TExifData data;
        LoadTiff(data, source);
        const fx::TBytes out = Save(data);
        const std::uint32_t exif = U32(out, EntryOf(out, 8, 0x8769) + 8);
        // For the applied case, a note first at noteAt ends up at noteAt - 16.
        const std::uint32_t expected = c.Applied ? noteAt - c.Shift : noteAt;
        EXPECT_EQ(U32(out, EntryOf(out, exif, 0x927C) + 8), expected);
        EXPECT_TRUE(std::equal(note.begin(), note.end(), out.begin() + expected));
        EXPECT_EQ(static_cast<std::int32_t>(U32(out, EntryOf(out, exif, 0xEA1D) + 8)), c.Applied ? 0 : c.Shift);
        EXPECT_EQ(data.GetSection(K::esDetails).GetLongIntValue(0xEA1D, 0, 99), c.Applied ? 0 : c.Shift);
    }
}

TEST(ExifSave, MakerNoteWhereTheMainDirectoryWouldGoMovesTheDirectoryAndTheHeaderSaysSo) {
    // Hand-made: the maker note lies right after the header, the directories after it.
    const fx::TBytes note = MakerNoteBytes(); // 69 bytes at offset 8
    // The first-directory offset is left as 0 here and patched in by the memcpy below once IFD0's
    // position is known.
    fx::TBytes tiff = {'I', 'I', 42, 0, 0, 0, 0, 0};
    tiff.insert(tiff.end(), note.begin(), note.end());
    tiff.push_back(0); // even
    const std::uint32_t ifd0 = static_cast<std::uint32_t>(tiff.size());
    const auto put16 = [&](std::uint16_t v) {
        tiff.push_back(v & 0xFF);
        tiff.push_back(v >> 8);
    };
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            tiff.push_back((v >> (8 * i)) & 0xFF);
    };
    // Copies ifd0's bytes as the host stores them into the header's first-directory field.
    std::memcpy(&tiff[4], &ifd0, 4);
    // IFD0: one LONG Exif pointer to ifd0 + 18, which is just past its 2-byte count, single entry
    // and 4-byte next field.
    put16(1);
    put16(0x8769);
    put16(4);
    put32(1);
    put32(ifd0 + 18);
    put32(0);
    // Exif directory: one UNDEFINED (type 7) entry of 69 bytes pointing at offset 8.
    put16(1);
    put16(0x927C);
    put16(7);
    put32(static_cast<std::uint32_t>(note.size()));
    put32(8);
    put32(0);
    TExifData data;
    LoadTiff(data, tiff);
    ASSERT_EQ(data.GetSection(K::esDetails).Find(0x927C)->OriginalDataOffset(), 8);
    // The note stays at 8, so the main directory cannot go there after the header. It goes behind
    // the note, and the header's offset records the new place.
    const fx::TBytes out = Save(data);
    const std::uint32_t first = U32(out, 4);
    // 8 + 69 + 1 = 78, rounded up to an even offset.
    EXPECT_EQ(first, 8 + note.size() + 1);
    EXPECT_TRUE(std::equal(note.begin(), note.end(), out.begin() + 8));
    TExifData back;
    LoadTiff(back, out);
    ASSERT_NE(back.GetSection(K::esDetails).Find(0x927C), nullptr);
    EXPECT_EQ(back.GetSection(K::esDetails).Find(0x927C)->OriginalDataOffset(), 8);
}

TEST(ExifSave, MakerNoteMadeInMemoryIsLaidOutLikeAnyValue) {
    TExifData data;
    // Added in memory, the tag has no original offset to keep.
    data.GetSection(K::esDetails).AddOrUpdate(0x927C, TTiffDataType::tdUndefined, 69, MakerNoteBytes().data());
    const fx::TBytes out = Save(data);
    const std::uint32_t exif = U32(out, EntryOf(out, 8, 0x8769) + 8);
    // It is placed like any other value, right after the Exif directory: 2 + 12 + 4 = exif + 18.
    EXPECT_EQ(U32(out, EntryOf(out, exif, 0x927C) + 8), exif + 18);
}

TEST(ExifSave, RemovedMakerNoteLeavesNoGap) {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Maker");
    tiff.Exif().Ascii(0x9003, "2020:01:02 03:04:05").Undefined(0x927C, MakerNoteBytes());
    TExifData data;
    LoadTiff(data, tiff.Build());
    data.RemoveMakerNote();
    EXPECT_EQ(data.GetSection(K::esDetails).Find(0x927C), nullptr);
    const fx::TBytes out = Save(data);
    const std::uint32_t exif = U32(out, EntryOf(out, 8, 0x8769) + 8);
    // Only the date remains in the Exif directory.
    EXPECT_EQ(U16(out, exif), 1);
    // The block ends after that date's 20 bytes, with no space kept for the removed note.
    EXPECT_EQ(out.size(), exif + 12 + 6 + 20);
}

// --- The thumbnail ---

TEST(ExifSave, TooLargeThumbnailIsScaledIntoTheBoxAndReencoded) {
    // A fixed seed makes the random noise repeatable, and noise at quality 100 compresses badly.
    std::mt19937 random(7);
    std::vector<std::uint8_t> noise(640 * 480 * 3);
    for (auto& b : noise)
        b = static_cast<std::uint8_t>(random());
    TJpegImage big;
    big.SetCompressionQuality(100);
    big.SetPixels(640, 480, noise);
    const fx::TBytes bigBytes = big.SaveToBytes();
    // The input must exceed the 61440-byte limit the saved thumbnail is checked against.
    ASSERT_GT(bigBytes.size(), 61440u);

    TExifData data;
    data.GetSection(K::esGeneral).SetStringValue(0x010F, "Maker");
    data.Thumbnail().LoadFromBytes(bigBytes);
    TExifData back;
    LoadTiff(back, Save(data));
    // The save replaces the model's own thumbnail. 640 x 480 scaled to 160 x 120 keeps the 4:3
    // aspect.
    EXPECT_EQ(data.Thumbnail().Width(), 160);
    EXPECT_EQ(data.Thumbnail().Height(), 120);
    EXPECT_LE(data.Thumbnail().CompressionQuality(), 90);
    ASSERT_TRUE(back.HasThumbnail());
    const fx::TBytes written = back.Thumbnail().SaveToBytes();
    EXPECT_LE(written.size(), 61440u);
    EXPECT_EQ(back.Thumbnail().Width(), 160);
    // The thumbnail length tag agrees with the re-encoded bytes, not with the original size.
    EXPECT_EQ(back.GetSection(K::esThumbnail).GetLongWordValue(0x0202, 0, 0), written.size());
    EXPECT_EQ(back.GetSection(K::esThumbnail).GetWordValue(0x0103, 0, 0), 6);
}

TEST(ExifSave, ThumbnailIsCutAfterItsEndOfImage) {
    TExifData data;
    fx::TBytes withTail = fx::TinyJpeg();
    // Five bytes after the JPEG's end-of-image marker.
    withTail.insert(withTail.end(), {1, 2, 3, 4, 5});
    data.Thumbnail().LoadFromBytes(withTail);
    const fx::TBytes out = Save(data);
    TExifData back;
    LoadTiff(back, out);
    // The stored length and bytes are exactly the JPEG up to its end, with the five bytes dropped.
    EXPECT_EQ(back.GetSection(K::esThumbnail).GetLongWordValue(0x0202, 0, 0), fx::TinyJpeg().size());
    EXPECT_EQ(back.Thumbnail().SaveToBytes(), fx::TinyJpeg());
}

// --- Saving into JPEG files ---

TEST(JpegSave, CameraFileKeepsEveryOtherSegmentAndTheBytesAfterTheImage) {
    // An unrelated APP2 segment and bytes after the end of the image, both of which must pass
    // through untouched.
    const fx::TBytes app2 = Segment(0xE2, fx::Bytes("ICC_PROFILE data"));
    const fx::TBytes tail = fx::Bytes("trailing bytes after EOI");
    const fx::TBytes file = fx::Concat({{0xFF, 0xD8}, ExifSegment(CameraTiff().Build()), app2, Image(), tail});
    const fx::TBytes out = fx::CleanGPSInMemory(file);
    // The output starts with SOI, then APP1 marker bytes at 2..3 and its length at 4.
    const std::size_t exifLength = U16(out, 4, TEndianness::BigEndian);
    ASSERT_EQ(U16(out, 2, TEndianness::BigEndian), 0xFFE1);
    // The length counts its own two bytes, so the segment ends at 4 + length.
    const fx::TBytes rest(out.begin() + 4 + static_cast<std::ptrdiff_t>(exifLength), out.end());
    EXPECT_EQ(rest, fx::Concat({app2, Image(), tail}));
    TMemoryStream stream;
    fx::LoadInto(stream, out);
    TExifData back;
    back.LoadFromGraphic(stream);
    EXPECT_EQ(back.GetSection(K::esGPS).Count(), 0);
    EXPECT_EQ(back.GetSection(K::esGeneral).GetStringValue(0x0110), "Model X");
}

TEST(JpegSave, SegmentOrderCases) {
    // A JFIF APP0 segment: identifier, then 10 fixed bytes.
    const fx::TBytes jfif = Segment(0xE0, fx::Concat({fx::Bytes("JFIF"), {0, 1, 2, 0, 0, 1, 0, 1, 0, 0}}));
    const fx::TBytes exif = ExifSegment(CameraTiff().Build());
    const fx::TBytes secondExif = ExifSegment(CameraTiff(TEndianness::BigEndian).Build());
    const fx::TBytes xmp =
        Segment(0xE1, fx::Concat({fx::Bytes(XMPSegmentIdentifier()),
                                  fx::Bytes(fx::XmpPacket("<exif:GPSLatitude>40,26.75N</exif:GPSLatitude>"))}));
    const fx::TBytes com = Segment(0xFE, fx::Bytes("comment"));

    // APP0 after the Exif segment comes first.
    fx::TBytes out = fx::CleanGPSInMemory(fx::Concat({{0xFF, 0xD8}, exif, jfif, com, Image()}));
    EXPECT_TRUE(std::equal(jfif.begin(), jfif.end(), out.begin() + 2));
    // The byte after the FF that follows APP0 is the APP1 marker.
    EXPECT_EQ(out[2 + jfif.size() + 1], 0xE1);

    // A second Exif segment stays as it was, where it was; the XMP block moves up, unchanged.
    const fx::TBytes file = fx::Concat({{0xFF, 0xD8}, exif, com, xmp, secondExif, Image()});
    out = fx::CleanGPSInMemory(file);
    // Segment length plus the two marker bytes.
    const std::size_t firstLength = U16(out, 4, TEndianness::BigEndian) + 2;
    const fx::TBytes after(out.begin() + 2 + static_cast<std::ptrdiff_t>(firstLength), out.end());
    // Only the first Exif segment is rewritten. The XMP segment moves up directly behind it, and
    // the comment and second Exif segment keep their order.
    EXPECT_EQ(after, fx::Concat({xmp, com, secondExif, Image()}));
}

TEST(JpegSave, ExifSegmentIsInsertedOrRemoved) {
    const fx::TBytes jfif = Segment(0xE0, fx::Concat({fx::Bytes("JFIF"), {0, 1, 2, 0, 0, 1, 0, 1, 0, 0}}));
    const fx::TBytes bare = fx::Concat({{0xFF, 0xD8}, jfif, Image()});
    TExifData data;
    // A file with no Exif segment gains one when the model holds data.
    data.GetSection(K::esGeneral).SetStringValue(0x010F, "Maker");
    fx::TBytes out = SaveJpeg(data, bare);
    EXPECT_TRUE(std::equal(jfif.begin(), jfif.end(), out.begin() + 2));
    // The new APP1 goes right after APP0.
    const std::size_t at = 2 + jfif.size();
    EXPECT_EQ(U16(out, at, TEndianness::BigEndian), 0xFFE1);
    EXPECT_EQ(fx::TBytes(out.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                         out.begin() + static_cast<std::ptrdiff_t>(at) + 10),
              fx::Bytes(std::string_view("Exif\0\0", 6)));

    // Everything removed: the Exif segment goes and the file is cut to its new length.
    TMemoryStream stream;
    fx::LoadInto(stream, fx::Concat({{0xFF, 0xD8}, ExifSegment(CameraTiff().Build()), Image()}));
    TExifData loaded;
    loaded.LoadFromGraphic(stream);
    // The model is emptied after loading, so saving must drop the segment and truncate the stream
    // to SOI plus the image.
    loaded.Clear(false);
    loaded.SaveToGraphic(stream);
    EXPECT_EQ(fx::StreamBytes(stream), fx::Concat({{0xFF, 0xD8}, Image()}));
}

TEST(JpegSave, XmpWithoutPixelSizeTagsIsWrittenBackByteForByte) {
    const fx::TBytes xmp =
        Segment(0xE1, fx::Concat({fx::Bytes(XMPSegmentIdentifier()),
                                  fx::Bytes(fx::XmpPacket("<exif:PixelXDimension>99</exif:PixelXDimension>"))}));
    const fx::TBytes out = fx::CleanGPSInMemory(fx::Concat({{0xFF, 0xD8}, ExifSegment(CameraTiff().Build()), xmp, Image()}));
    // A byte search finds the original XMP segment unchanged somewhere in the output.
    EXPECT_NE(std::search(out.begin(), out.end(), xmp.begin(), xmp.end()), out.end());
}

TEST(JpegSave, PixelSizeComesFromTheFrame) {
    // TinyJpeg is 8 x 8. A SHORT width stays SHORT; the missing height is added as LONG.
    fx::TTiffBuilder tiff;
    tiff.Exif().Short(0xA002, {4000});
    const fx::TBytes out = fx::CleanGPSInMemory(fx::Concat({{0xFF, 0xD8}, ExifSegment(tiff.Build()), Image()}));
    TMemoryStream stream;
    fx::LoadInto(stream, out);
    TExifData back;
    back.LoadFromGraphic(stream);
    const TExifTag* x = back.GetSection(K::esDetails).Find(0xA002);
    const TExifTag* y = back.GetSection(K::esDetails).Find(0xA003);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(x->DataType(), TTiffDataType::tdShort);
    EXPECT_EQ(y->DataType(), TTiffDataType::tdLong);
    // The SHORT value 4000 is replaced by the frame's width of 8.
    EXPECT_EQ(back.GetSection(K::esDetails).GetLongWordValue(0xA002, 0, 0), 8u);
    EXPECT_EQ(back.GetSection(K::esDetails).GetLongWordValue(0xA003, 0, 0), 8u);
}

TEST(JpegSave, FailuresLeaveTheStreamUnchanged) {
    struct TCase {
        const char* Name;
        fx::TBytes File;
        std::string Message;
    };
    fx::TTiffBuilder withPixels;
    withPixels.Exif().Short(0xA002, {8});
    const fx::TBytes badXmp =
        Segment(0xE1, fx::Concat({fx::Bytes(XMPSegmentIdentifier()), fx::Bytes("<?xpacket begin <not xml")}));
    // Each case must throw with the given message and leave the stream byte for byte as loaded.
    const TCase cases[] = {
        {"NotAnImage", fx::Bytes("plain text, not a picture"), "Unsupported graphic format"},
        {"BrokenXmp", fx::Concat({{0xFF, 0xD8}, ExifSegment(withPixels.Build()), badXmp, Image()}),
         "XMP packet is not valid"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream stream;
        fx::LoadInto(stream, c.File);
        TExifData data;
        data.LoadFromGraphic(stream);
        try {
            data.SaveToGraphic(stream);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
        // Checked after the exception: no partial write reached the stream.
        EXPECT_EQ(fx::StreamBytes(stream), c.File);
    }
    // Exif data that does not fit one segment: an error that says so, nothing written.
    const fx::TBytes file = fx::Concat({{0xFF, 0xD8}, Image()});
    TExifData data;
    // A 70000-byte value cannot fit a segment, whose 16-bit length allows at most 65535 bytes
    // including itself.
    data.GetSection(K::esDetails).AddOrUpdate(0x9286, TTiffDataType::tdUndefined, 70000);
    TMemoryStream stream;
    fx::LoadInto(stream, file);
    try {
        data.SaveToGraphic(stream);
        ADD_FAILURE() << "no error";
    } catch (const EOrvikExifException& e) {
        EXPECT_NE(std::string(e.what()).find("Exif data is too large"), std::string::npos) << e.what();
    }
    EXPECT_EQ(fx::StreamBytes(stream), file);
}

TEST(JpegSave, SegmentWriterRefusesWhatALengthCannotHold) {
    TMemoryStream out, data;
    // MaxJPEGSegmentDataSize bytes give a length field of FFFF, which places the limit at 65533
    // data bytes.
    data.SetSize(MaxJPEGSegmentDataSize);
    WriteJPEGSegment(out, 0xE1, data);
    // Two marker bytes plus two length bytes around the data.
    EXPECT_EQ(out.Size(), MaxJPEGSegmentDataSize + 4);
    EXPECT_EQ(fx::StreamBytes(out)[2], 0xFF);
    EXPECT_EQ(fx::StreamBytes(out)[3], 0xFF);
    TMemoryStream out2;
    data.SetSize(MaxJPEGSegmentDataSize + 1);
    // One byte more throws before anything is written.
    EXPECT_THROW(WriteJPEGSegment(out2, 0xE1, data), EOrvikExifException);
    EXPECT_EQ(out2.Size(), 0);
    TMemoryStream notJpeg, sink;
    fx::LoadInto(notJpeg, fx::Bytes("GIF89a"));
    // Input without a JPEG start marker is refused.
    EXPECT_THROW(WriteJPEGWithMetadata(notJpeg, sink, nullptr, nullptr), EInvalidJPEGHeader);
}

TEST(JpegSave, LargeInputGoesThroughATemporaryFileWithTheSameResult) {
    const fx::TBytes small = fx::Concat({{0xFF, 0xD8}, ExifSegment(CameraTiff().Build()), Image()});
    fx::TBytes large = small;
    // Padding with 0x5A after the end of the image up to 0xFFFFFF + 100 bytes leaves the segments
    // untouched.
    large.resize(0xFFFFFF + 100, 0x5A); // bytes after EOI make it large
    const fx::TBytes cleanedSmall = fx::CleanGPSInMemory(small);
    fx::TBytes expected = cleanedSmall;
    // The expected result is the cleaned small file followed by the same trailing bytes.
    expected.insert(expected.end(), large.begin() + static_cast<std::ptrdiff_t>(small.size()), large.end());
    EXPECT_EQ(fx::CleanGPSInMemory(large), expected);

    fx::TTempDir dir;
    fx::WriteFile(dir / "large.jpg", large);
    TExifData data;
    ASSERT_TRUE(data.LoadFromGraphic((dir / "large.jpg").string()));
    data.GetSection(K::esGPS).Clear();
    // Saving to a path must produce the in-memory result.
    data.SaveToGraphic((dir / "large.jpg").string());
    EXPECT_EQ(fx::ReadFile(dir / "large.jpg"), expected);
    // Only large.jpg remains in the folder, so no temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(JpegSave, GraphicObjectIsSavedAndReloaded) {
    // A graphic object that reads everything from the stream's position to its end and writes its
    // bytes back as they are.
    struct TGraphic : IStreamPersist {
        fx::TBytes Bytes;
        void LoadFromStream(TStream& AStream) override {
            Bytes.resize(static_cast<std::size_t>(AStream.Size() - AStream.Position()));
            AStream.ReadBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
        }
        void SaveToStream(TStream& AStream) const override {
            AStream.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
        }
    } graphic;
    graphic.Bytes = fx::Concat({{0xFF, 0xD8}, ExifSegment(CameraTiff().Build()), Image()});
    TExifData data;
    // Loading and saving through the object goes through its LoadFromStream and SaveToStream.
    ASSERT_TRUE(data.LoadFromGraphic(graphic));
    data.GetSection(K::esGPS).Clear();
    data.SaveToGraphic(graphic);
    EXPECT_EQ(graphic.Bytes, fx::CleanGPSInMemory(fx::Concat({{0xFF, 0xD8}, ExifSegment(CameraTiff().Build()), Image()})));
}

// --- A save never leaves a damaged file ---

namespace {

TFileSaveStep GFailAt;
int GCallsBeforeFailure;
// Fails only at GFailAt, once GCallsBeforeFailure has run down. The post-decrement means 0 fails
// the first call, while 1 lets one call pass and fails the second. Once it fails, every later call
// at that step fails too.
bool FailAt(TFileSaveStep AStep) {
    return AStep == GFailAt && GCallsBeforeFailure-- <= 0;
}

} // namespace

TEST(FileSave, AnyFailureLeavesTheOriginalUntouchedAndNoTemporaryFile) {
    const fx::TBytes original = fx::Concat({{0xFF, 0xD8}, ExifSegment(CameraTiff().Build()), Image()});
    // One fresh folder and file per step the hook can fail.
    for (TFileSaveStep step : {TFileSaveStep::Create, TFileSaveStep::Write, TFileSaveStep::Flush,
                               TFileSaveStep::Close, TFileSaveStep::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        fx::TTempDir dir;
        const fs::path file = dir / "photo.jpg";
        fx::WriteFile(file, original);
        ::chmod(file.c_str(), 0640);
        TExifData data;
        ASSERT_TRUE(data.LoadFromGraphic(file.string()));
        data.GetSection(K::esGPS).Clear();
        GFailAt = step;
        GCallsBeforeFailure = 0;
        FileSaveFaultHook = FailAt;
        EXPECT_ANY_THROW(data.SaveToGraphic(file.string()));
        // The hook is reset before the checks, so a failed expectation cannot leave it set for
        // later tests.
        FileSaveFaultHook = nullptr;
        EXPECT_EQ(fx::ReadFile(file), original);
        // The folder holds only the original file, so the failed save left no temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);

        // Without the fault the same save works and keeps the permission bits.
        data.SaveToGraphic(file.string());
        EXPECT_EQ(fx::ReadFile(file), fx::CleanGPSInMemory(original));
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // The successful save kept the 0640 set above, not the umask's default.
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
    }
}

// Every step of writing a new file or replacing one, with a modification time to set: a failure leaves what
// stood there (or nothing) and no temporary file. The folder's flush comes after the rename and cannot undo it.
TEST(FileSave, ReplacementFailsCleanlyAtEachStep) {
    const fx::TBytes old = fx::Bytes("old content"), content = fx::Bytes("new content");
    TFileReplaceOptions options;
    // A fixed modification time makes the setting of the time one of the steps that can fail.
    options.ModificationTime = std::timespec{1'000'000'000, 0};
    for (bool existing : {true, false}) {
        for (TFileSaveStep step : {TFileSaveStep::Create, TFileSaveStep::Write, TFileSaveStep::SetTime,
                                   TFileSaveStep::Flush, TFileSaveStep::Close, TFileSaveStep::Rename,
                                   TFileSaveStep::FlushFolder}) {
            SCOPED_TRACE(testing::Message() << "step " << static_cast<int>(step) << (existing ? " replacing" : " new"));
            fx::TTempDir dir;
            const fs::path file = dir / "out.jpg";
            if (existing)
                fx::WriteFile(file, old);
            GFailAt = step;
            GCallsBeforeFailure = 0;
            FileSaveFaultHook = FailAt;
            const auto write = [&] {
                ReplaceFileAtomically(
                    file.string(), [&](TStream& AOut) { AOut.WriteBuffer(content.data(), std::ssize(content)); },
                    options);
            };
            // The failure at the folder flush comes after the rename, so the save does not throw
            // and the file already holds the new content.
            if (step == TFileSaveStep::FlushFolder) {
                EXPECT_NO_THROW(write());
                FileSaveFaultHook = nullptr;
                EXPECT_EQ(fx::ReadFile(file), content);
            } else {
                EXPECT_THROW(write(), std::exception);
                FileSaveFaultHook = nullptr;
                // The file exists afterwards exactly when it existed before.
                EXPECT_EQ(fs::exists(file), existing);
                if (existing) {
                    EXPECT_EQ(fx::ReadFile(file), old);
                }
            }
            // The folder holds the target file or nothing, never a temporary file.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()),
                      fs::exists(file) ? 1 : 0);
        }
    }
}

// A new file gets the permissions any new file gets (the umask, untouched); the modification time is the one
// asked for; a name of 255 bytes, the most a folder entry holds, still works.
TEST(FileSave, NewFilesTakeTheUmaskTheTimeAskedForAndLongNames) {
    // umask returns the old mask, which is restored below and checked to be unchanged by the save.
    const mode_t previous = ::umask(027);
    fx::TTempDir dir;
    // 251 + 4 = 255 bytes.
    const std::string longName = std::string(251, 'n') + ".jpg";
    const fs::path file = dir / longName;
    TFileReplaceOptions options;
    options.Durable = false;
    options.ModificationTime = std::timespec{1'234'567'890, 123'456'789};
    ReplaceFileAtomically(file.string(), [](TStream& AOut) { AOut.WriteBuffer("x", 1); }, options);
    EXPECT_EQ(::umask(previous), 027) << "the save changed the process's umask";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // 0666 with 027 masked off gives 0640.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // Seconds and nanoseconds both match the requested time.
    EXPECT_EQ(info.st_mtim.tv_sec, 1'234'567'890);
    EXPECT_EQ(info.st_mtim.tv_nsec, 123'456'789);
    EXPECT_EQ(fx::ReadFile(file), fx::Bytes("x"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(FileSave, FilesThatCannotBeSavedAreLeftAlone) {
    fx::TTempDir dir;
    TExifData data;
    // No file is created for a missing path.
    EXPECT_THROW(data.SaveToGraphic((dir / "missing.jpg").string()), EFOpenError);
    fx::WriteFile(dir / "note.txt", fx::Bytes("not a picture"));
    EXPECT_THROW(data.SaveToGraphic((dir / "note.txt").string()), EUnsupportedGraphicFormat);
    EXPECT_EQ(fx::ReadFile(dir / "note.txt"), fx::Bytes("not a picture"));
    // Mode 0444 only blocks the save when the process is not running as root.
    if (::geteuid() != 0) { // root may write anything
        fx::WriteFile(dir / "locked.jpg", fx::Concat({{0xFF, 0xD8}, Image()}));
        ::chmod((dir / "locked.jpg").c_str(), 0444);
        EXPECT_THROW(data.SaveToGraphic((dir / "locked.jpg").string()), EFOpenError);
    }
    // note.txt, plus locked.jpg when it was created. A failed save adds no entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()),
              fs::exists(dir / "locked.jpg") ? 2 : 1);
}

TEST(FileSave, SymbolicLinkKeepsPointingAtTheSavedFile) {
    fx::TTempDir dir;
    const fx::TBytes original = fx::Concat({{0xFF, 0xD8}, ExifSegment(CameraTiff().Build()), Image()});
    fx::WriteFile(dir / "photo.jpg", original);
    fs::create_symlink(dir / "photo.jpg", dir / "link.jpg");
    TExifData data;
    ASSERT_TRUE(data.LoadFromGraphic((dir / "link.jpg").string()));
    data.GetSection(K::esGPS).Clear();
    // Saving through the link must write the target and keep the link itself.
    data.SaveToGraphic((dir / "link.jpg").string());
    EXPECT_TRUE(fs::is_symlink(dir / "link.jpg"));
    EXPECT_EQ(fx::ReadFile(dir / "photo.jpg"), fx::CleanGPSInMemory(original));
}

// --- PSD and TIFF files ---

TEST(PsdSave, ResourcesAreRebuiltAroundTheNewExifBlock) {
    const fx::TBytes other = fx::Bytes("resolution info!");
    const fx::TBytes xmp = fx::Bytes(fx::XmpPacket("<dc:format>image/x</dc:format>"));
    // The resource blocks in input order are 1005, 1058 holding the camera TIFF, and 1060 holding
    // XMP.
    const fx::TBytes psd = fx::PsdFile({{1005, other}, {1058, CameraTiff().Build()}, {1060, xmp}});
    TMemoryStream stream;
    fx::LoadInto(stream, psd);
    TExifData data;
    ASSERT_TRUE(data.LoadFromGraphic(stream));
    data.GetSection(K::esGPS).Clear();
    data.SaveToGraphic(stream);

    TExifData back;
    stream.SetPosition(0);
    ASSERT_TRUE(back.LoadFromGraphic(stream));
    EXPECT_EQ(back.GetSection(K::esGPS).Count(), 0);
    EXPECT_EQ(back.GetSection(K::esGeneral).GetStringValue(0x0110), "Model X");
    stream.SetPosition(0);
    TPSDInfo info;
    std::vector<std::pair<std::uint16_t, fx::TBytes>> blocks;
    for (const auto& block : Enumerate(ScanPSDResourceBlocks(stream, info)))
        blocks.emplace_back(block->TypeID(), fx::StreamBytes(block->Data()));
    // After the save, the Exif block comes first, then the unchanged XMP, then the other block as
    // it was.
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].first, 1058);
    EXPECT_EQ(blocks[1].first, 1060);
    EXPECT_EQ(blocks[1].second, xmp);
    EXPECT_EQ(blocks[2], (std::pair<std::uint16_t, fx::TBytes>{1005, other}));
    // The image data after the resources is as it was.
    const fx::TBytes out = fx::StreamBytes(stream);
    // Only the final 7 bytes are compared.
    EXPECT_TRUE(std::equal(psd.end() - 7, psd.end(), out.end() - 7));
}

namespace {

// A 4 x 2 grey TIFF image whose one strip lies behind the directories, described by SHORT tables.
fx::TBytes TiffImage(const fx::TBytes& APixels, std::int32_t AOffsetSchema = 0, bool AWithSchema = false) {
    // Lays out the image with its strip at AStripAt. The strip offset is an inline SHORT, so its
    // value does not change the block's size.
    const auto build = [&](std::uint16_t AStripAt, fx::TTiffLayout* ALayout) {
        fx::TTiffBuilder tiff;
        tiff.Ifd0()
            .Short(0x0100, {4})
            .Short(0x0101, {2})
            .Short(0x0102, {8})
            .Short(0x0103, {1})
            .Short(0x0106, {1})
            .Short(0x0111, {AStripAt})
            .Short(0x0116, {2})
            .Short(0x0117, {static_cast<std::uint16_t>(APixels.size())})
            .Ascii(0x010F, "Maker")
            .Ascii(0x013B, "Someone");
        tiff.Exif().Ascii(0x9003, "2020:01:02 03:04:05").Undefined(0x927C, fx::Bytes("maker note bytes"));
        if (AWithSchema)
            tiff.Exif().SLong(0xEA1D, {AOffsetSchema});
        tiff.Gps().GpsPosition('N', Lat, 'E', Lon);
        return tiff.Build(ALayout);
    };
    // The first build with offset 0 measures where the pixels will start, and the second build
    // writes that offset.
    const std::uint16_t stripAt = static_cast<std::uint16_t>(build(0, nullptr).size());
    fx::TBytes file = build(stripAt, nullptr);
    file.insert(file.end(), APixels.begin(), APixels.end());
    return file;
}

// Returns 0 when the block has no maker note.
std::uint32_t MakerNoteOffset(const fx::TBytes& ATiff) {
    TExifData data;
    LoadTiff(data, ATiff);
    const TExifTag* note = data.GetSection(K::esDetails).Find(0x927C);
    return note ? static_cast<std::uint32_t>(note->OriginalDataOffset()) : 0;
}

} // namespace

TEST(TiffSave, ImageDataMovesWithItsTablesAndGpsGoes) {
    const fx::TBytes pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    const fx::TBytes source = TiffImage(pixels);
    TMemoryStream stream;
    fx::LoadInto(stream, source);
    TExifData data;
    ASSERT_TRUE(data.LoadFromGraphic(stream));
    // Clearing GPS and lengthening a string both change the layout before the strip.
    data.GetSection(K::esGPS).Clear();
    data.GetSection(K::esGeneral).SetStringValue(0x013B, "Someone Else");
    data.SaveToGraphic(stream);
    const fx::TBytes out = fx::StreamBytes(stream);

    const std::uint32_t ifd0 = U32(out, 4);
    EXPECT_EQ(EntryOf(out, ifd0, 0x8825), 0u);
    const std::size_t offsets = EntryOf(out, ifd0, 0x0111), counts = EntryOf(out, ifd0, 0x0117);
    ASSERT_NE(offsets, 0u);
    // The tables are written as LONG values, and their entries say so.
    EXPECT_EQ(U16(out, offsets + 2), 4);
    EXPECT_EQ(U16(out, counts + 2), 4);
    EXPECT_EQ(U32(out, counts + 8), pixels.size());
    const std::uint32_t strip = U32(out, offsets + 8);
    // The strip offset leads to the same 8 pixels.
    EXPECT_EQ(fx::TBytes(out.begin() + strip, out.begin() + strip + 8), pixels);

    TExifData back;
    LoadTiff(back, out);
    EXPECT_EQ(back.GetSection(K::esGPS).Count(), 0);
    EXPECT_EQ(back.GetSection(K::esGeneral).GetStringValue(0x013B), "Someone Else");
    EXPECT_EQ(back.GetSection(K::esDetails).GetStringValue(0x9003), "2020:01:02 03:04:05");
    // The maker note keeps its offset.
    EXPECT_EQ(MakerNoteOffset(out), MakerNoteOffset(source));
}

TEST(TiffSave, OffsetSchemaMovesTheMakerNoteBackAndIsNotWritten) {
    // A schema of 8 is written into the source's Exif directory.
    const fx::TBytes source = TiffImage({1, 2, 3, 4, 5, 6, 7, 8}, 8, true);
    TMemoryStream stream;
    fx::LoadInto(stream, source);
    TExifData data;
    ASSERT_TRUE(data.LoadFromGraphic(stream));
    data.SaveToGraphic(stream);
    const fx::TBytes out = fx::StreamBytes(stream);
    // The note is moved 8 bytes earlier and the schema tag is dropped from the output.
    EXPECT_EQ(MakerNoteOffset(out), MakerNoteOffset(source) - 8);
    TExifData back;
    LoadTiff(back, out);
    EXPECT_EQ(back.GetSection(K::esDetails).Find(0xEA1D), nullptr);
}

namespace {

// Records the rewriter it was last handed and runs the optional Add hook. It keeps every source
// tag.
struct TTestCallback : ITiffRewriteCallback {
    std::function<void(TTiffDirectoryRewriter&)> Add;
    TTiffDirectoryRewriter* Last = nullptr;
    void AddTagsToWrite(TTiffDirectoryRewriter& ARewriter) override {
        Last = &ARewriter;
        if (Add)
            Add(ARewriter);
    }
    bool KeepSourceTag(ITiffDirectory&, TTiffTagID, TTiffDataType) override { return true; }
};

// Only writes its bytes; loading is a no-op.
struct TBytesSource : IStreamPersist {
    fx::TBytes Bytes;
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream& AStream) const override {
        AStream.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
    }
};

} // namespace

TEST(TiffRewriter, TagsOnlyDuringAddTagsToWriteAndNoDuplicates) {
    const fx::TBytes source = TiffImage({1, 2, 3, 4, 5, 6, 7, 8});
    TMemoryStream in;
    fx::LoadInto(in, source);
    auto parser = ParseTiff(in);
    TTiffParserEnumerator chain = parser->GetEnumerator();
    ASSERT_TRUE(chain.MoveNext());
    TBytesSource text;
    text.Bytes = fx::Bytes("added\0");
    TTestCallback callback;
    // The duplicate add must throw. 305 is 0x0131 in decimal.
    callback.Add = [&](TTiffDirectoryRewriter& R) {
        R.AddTag(0x0131, TTiffDataType::tdAscii, text);
        try {
            R.AddTag(0x0131, TTiffDataType::tdAscii, text);
            ADD_FAILURE() << "duplicate accepted";
        } catch (const ETagAlreadyExists& e) {
            EXPECT_STREQ(e.what(), "Tag with ID of \"305\" already exists in section");
        }
    };
    // Constructing the rewriter already runs AddTagsToWrite, so the added tag can be found right
    // after.
    TTiffDirectoryRewriter rewriter(chain.Current(), callback);
    EXPECT_NE(rewriter.FindTagToWrite(0x0131), nullptr);
    EXPECT_NE(rewriter.FindTagToWrite(0x0111), nullptr); // kept from the source
    // Adding a tag after AddTagsToWrite has returned is refused.
    try {
        rewriter.AddTag(0x0132, TTiffDataType::tdAscii, text);
        ADD_FAILURE() << "late tag accepted";
    } catch (const EInvalidOperation& e) {
        EXPECT_STREQ(e.what(), "Tags can only be added during AddTagsToWrite");
    }
}

TEST(TiffRewriter, AllDirectoriesIgnoredLeavesOnlyAHeader) {
    TMemoryStream in, out;
    fx::LoadInto(in, TiffImage({1, 2, 3, 4, 5, 6, 7, 8}));
    TTestCallback callback;
    // Every directory is ignored, so the output is only the 8-byte header with a first-directory
    // offset of 0.
    callback.Add = [](TTiffDirectoryRewriter& R) { R.IgnoreDirectory(); };
    RewriteTiff(in, out, callback);
    EXPECT_EQ(fx::StreamBytes(out), (fx::TBytes{'I', 'I', 42, 0, 0, 0, 0, 0}));
}
