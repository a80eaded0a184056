/*
 * Tests the byte-order helpers, the memory, read-only, user-memory and file streams, metadata
 * blocks, the Exif, XMP and IPTC block detectors, and hex text conversion. Writer tests capture
 * output in a fresh memory stream. Reader tests check both the values and where the position ends
 * up after a success or a short read. The detector tests are parameterised tables of named rows,
 * and PrintTo makes gtest show the row name instead of a byte dump. The file stream tests use
 * temporary files to check buffered reads at buffer edges, visibility of writes, truncation and
 * errors on open.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "exif/BaseUtils.h"
#include "exif/StreamHelper.h"
#include "support/ExifFixtures.h"

namespace {

using fx::TBytes;
constexpr auto LE = TEndianness::SmallEndian;
constexpr auto BE = TEndianness::BigEndian;

// Runs one writer against an empty memory stream and returns exactly the bytes it produced.
TBytes Written(const std::function<void(TStream&)>& AWrite) {
    TMemoryStream s;
    AWrite(s);
    return fx::StreamBytes(s);
}

TEST(StreamHelper, ByteSwaps) {
    EXPECT_EQ(ByteSwapLongWord(0x12345678u), 0x78563412u);
    EXPECT_EQ(ByteSwapLongInt(0x000000FF), static_cast<std::int32_t>(0xFF000000u));
    // Swapping twice must restore the value, while one swap must change it. No particular swapped
    // bit pattern is assumed.
    EXPECT_EQ(ByteSwapDouble(ByteSwapDouble(3.75)), 3.75);
    EXPECT_NE(ByteSwapDouble(3.75), 3.75);
}

TEST(StreamHelper, WritersPutBytesInTheRequestedOrder) {
    struct TCase {
        const char* Name;
        std::function<void(TStream&)> Write;
        TBytes Want;
    };
    // Each row pairs a writer with the exact bytes it must emit. SmallInt -2 appears as two's
    // complement FF FE, and 1.0 as the IEEE-754 double 3F F0 00..00 or the reverse of that. The
    // bool argument of WriteUTF16Text selects big-endian when true.
    const TCase cases[] = {
        {"WordBig", [](TStream& s) { WriteWordValue(s, 0x1234, BE); }, {0x12, 0x34}},
        {"WordSmall", [](TStream& s) { WriteWordValue(s, 0x1234, LE); }, {0x34, 0x12}},
        {"SmallIntBig", [](TStream& s) { WriteSmallIntValue(s, -2, BE); }, {0xFF, 0xFE}},
        {"LongWordBig", [](TStream& s) { WriteLongWordValue(s, 0x01020304, BE); }, {1, 2, 3, 4}},
        {"LongWordSmall", [](TStream& s) { WriteLongWordValue(s, 0x01020304, LE); }, {4, 3, 2, 1}},
        {"LongIntBig", [](TStream& s) { WriteLongIntValue(s, -1, BE); }, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"DoubleBig", [](TStream& s) { WriteDoubleValue(s, 1.0, BE); }, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"DoubleSmall", [](TStream& s) { WriteDoubleValue(s, 1.0, LE); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"UTF16Big", [](TStream& s) { WriteUTF16Text(s, u"A\u00E9", true); }, {0x00, 0x41, 0x00, 0xE9}},
        {"UTF16Small", [](TStream& s) { WriteUTF16Text(s, u"A\u00E9", false); }, {0x41, 0x00, 0xE9, 0x00}},
        {"RawEmpty", [](TStream& s) { WriteRawBytes(s, ""); }, {}},
        {"UTF8NoBom", [](TStream& s) { WriteUTF8Text(s, "\xC3\xA9"); }, {0xC3, 0xA9}},
        {"Formatted", [](TStream& s) { WriteFormattedUTF8(s, "%d/%s", 42, "x"); }, fx::Bytes("42/x")},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Written(c.Write), c.Want) << c.Name;
}

TEST(StreamHelper, TryReadersLeaveThePositionOnShortData) {
    TMemoryStream s;
    fx::LoadInto(s, {0xAA, 0xBB, 0xCC});
    std::uint16_t word = 0;
    ASSERT_TRUE(TryReadWordValue(s, BE, word));
    EXPECT_EQ(word, 0xAABB);
    // One byte remains, too few for a word, so the read fails and the position stays at 2.
    EXPECT_FALSE(TryReadWordValue(s, BE, word)) << "one byte left";
    EXPECT_EQ(s.Position(), 2);
    std::uint32_t longWord = 0;
    std::int32_t longInt = 0;
    s.SetPosition(0);
    // A long value needs four bytes and only three exist. Both readers fail without moving from 0.
    EXPECT_FALSE(TryReadLongWordValue(s, LE, longWord));
    EXPECT_FALSE(TryReadLongIntValue(s, LE, longInt));
    EXPECT_EQ(s.Position(), 0);
    s.SetPosition(1);
    ASSERT_TRUE(TryReadWordValue(s, LE, word));
    // Bytes BB CC read small-endian give 0xCCBB.
    EXPECT_EQ(word, 0xCCBB);
}

TEST(StreamHelper, ReadersThatMustSucceedThrowReadError) {
    TMemoryStream s;
    fx::LoadInto(s, {1, 2, 3, 4, 5, 6, 7});
    // Seven bytes are one short of a double, so the throwing reader raises EReadError where the
    // Try readers return false.
    EXPECT_THROW(ReadDoubleValue(s, LE), EReadError);
    s.SetPosition(7);
    try {
        ReadByteValue(s);
        FAIL() << "no exception";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
    TMemoryStream d;
    // A round trip through the big-endian writer and reader must give back the exact value.
    WriteDoubleValue(d, -12.5, BE);
    d.SetPosition(0);
    EXPECT_EQ(ReadDoubleValue(d, BE), -12.5);
}

TEST(StreamHelper, MatchSignature) {
    const std::string_view exifHeader("Exif\0\0", 6);
    struct TCase {
        const char* Name;
        TBytes Data;
        bool Restore;
        bool Want;
        std::int64_t PosAfter;
    };
    // On a match, Restore decides whether the 6 signature bytes stay consumed. On a mismatch or
    // short data the position is back at 0 either way.
    const TCase cases[] = {
        {"MatchConsumes", fx::Bytes(std::string_view("Exif\0\0MM", 8)), false, true, 6},
        {"MatchRestored", fx::Bytes(std::string_view("Exif\0\0MM", 8)), true, true, 0},
        {"OtherTwoBytes", fx::Bytes("ExifXXMM"), false, false, 0},
        {"TooShort", fx::Bytes("Exi"), false, false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream s;
        fx::LoadInto(s, c.Data);
        EXPECT_EQ(MatchSignature(s, exifHeader, c.Restore), c.Want);
        EXPECT_EQ(s.Position(), c.PosAfter);
    }
    TMemoryStream empty;
    EXPECT_TRUE(MatchSignature(empty, std::string_view(), false)) << "an empty signature always matches";
}

TEST(MemoryStream, GrowsZeroFillsAndCopies) {
    TMemoryStream s;
    // Writing past the end grows the stream and zero-fills the gap, giving four zeros then 7.
    s.SetPosition(4);
    const std::uint8_t b = 7;
    s.WriteBuffer(&b, 1);
    EXPECT_EQ(fx::StreamBytes(s), (TBytes{0, 0, 0, 0, 7}));
    // Shrinking to 2 drops the 7, and growing back to 3 must show a zero, not the old contents.
    s.SetSize(2);
    s.SetSize(3);
    EXPECT_EQ(fx::StreamBytes(s), (TBytes{0, 0, 0}));
    std::uint8_t buffer[4];
    // A new block is not cleared when it is allocated (the sanitizer build fills it): what comes into view is.
    TMemoryStream grown;
    grown.SetSize(3000);
    EXPECT_EQ(fx::StreamBytes(grown), TBytes(3000, 0));
    // Growing by a write at 6000 must also show zeros across the whole new range, not only up to
    // the earlier size.
    grown.SetPosition(6000);
    grown.WriteBuffer(&b, 1);
    EXPECT_EQ(fx::StreamBytes(grown), [&] {
        TBytes expected(6001, 0);
        expected.back() = 7;
        return expected;
    }());
    s.SetPosition(10);
    EXPECT_EQ(s.Read(buffer, 4), 0) << "reading past the end gives nothing";
    // A negative position reads nothing, just as a position past the end does.
    s.SetPosition(-3);
    EXPECT_EQ(s.Read(buffer, 4), 0);

    TMemoryStream source;
    fx::LoadInto(source, {1, 2, 3, 4, 5});
    source.SetPosition(1);
    TMemoryStream target;
    // CopyFrom copies from the source's current position. Starting at 1 it takes 2, 3, 4 and
    // leaves the source at 4.
    EXPECT_EQ(target.CopyFrom(source, 3), 3);
    EXPECT_EQ(fx::StreamBytes(target), (TBytes{2, 3, 4}));
    // Only one source byte remains, so copying two is a read error and not a partial copy.
    EXPECT_THROW(target.CopyFrom(source, 2), EReadError);
}

TEST(MemoryStream, ReadOnlyStreams) {
    TMetadataBlock block;
    auto& data = block.Data();
    fx::LoadInto(data, {1, 2, 3});
    // While changes are disabled, Write, SetSize and Clear all fail with the read-only error and
    // the bytes stay as they were.
    data.SetDisableChanges(true);
    const std::uint8_t b = 9;
    const auto expectReadOnly = [](const std::function<void()>& AChange) {
        try {
            AChange();
            ADD_FAILURE() << "no exception";
        } catch (const EStreamError& e) {
            EXPECT_STREQ(e.what(), "Stream is read-only");
        }
    };
    expectReadOnly([&] { data.Write(&b, 1); });
    expectReadOnly([&] { data.SetSize(10); });
    expectReadOnly([&] { data.Clear(); });
    EXPECT_EQ(fx::StreamBytes(data), (TBytes{1, 2, 3}));
    data.SetPosition(1);
    EXPECT_EQ(ReadByteValue(data), 2) << "reading still works";
    // Re-enabling changes lets writes grow the stream again.
    data.SetDisableChanges(false);
    data.SetPosition(3);
    data.WriteBuffer(&b, 1);
    EXPECT_EQ(fx::StreamBytes(data), (TBytes{1, 2, 3, 9}));

    const TBytes memory{5, 6, 7, 8};
    // Wraps existing memory for reading only. Writes and resizes are refused.
    TUserMemoryStream user(memory.data(), 4);
    user.SetPosition(2);
    expectReadOnly([&] { user.Write(&b, 1); });
    expectReadOnly([&] { user.SetSize(1); });
    EXPECT_EQ(ReadByteValue(user), 7);
    const TBytes other{1, 2};
    // Switching to other memory resets the position to 0 and takes the new size.
    user.ChangeMemory(other.data(), 2);
    EXPECT_EQ(user.Position(), 0);
    EXPECT_EQ(user.Size(), 2);
    EXPECT_EQ(ReadByteValue(user), 1);
}

TEST(MetadataBlock, CopiesFromAStreamOrAPersistentSource) {
    TMemoryStream s;
    fx::LoadInto(s, {1, 2, 3, 4});
    s.SetPosition(1);
    // Copies two bytes from the current position 1 and leaves the source after them, at 3.
    TMetadataBlock block(s, 2);
    EXPECT_EQ(fx::StreamBytes(block.Data()), (TBytes{2, 3}));
    EXPECT_EQ(s.Position(), 3);
    // A count from a file larger than what is there fails before anything is allocated.
    EXPECT_THROW(TMetadataBlock(s, std::int64_t{1} << 40), EReadError);
    // Only one byte is left after position 3, so a count of 2 fails.
    EXPECT_THROW(TMetadataBlock(s, 2), EReadError);

    // A persistent source whose SaveToStream output becomes the block's data.
    struct TSource : IStreamPersist {
        void LoadFromStream(TStream&) override {}
        void SaveToStream(TStream& AStream) const override { WriteRawBytes(AStream, "abc"); }
    } source;
    TMetadataBlock fromSource(&source);
    EXPECT_EQ(fx::StreamBytes(fromSource.Data()), fx::Bytes("abc"));
}

// Blocks are tested as APP1/APP13 segments so that the identifier check can be on or off.
struct TBlockCase {
    // Row name shown in failure output and used as the test suffix.
    const char* Name;
    // Segment marker, for example 0xE1 for APP1. The IPTC rows leave it 0 because they use a plain
    // metadata block.
    std::uint8_t Marker;
    TBytes Data;
    // Passed to the detector: when true, the detector also requires the block's own identifier,
    // such as the marker.
    bool CheckID;
    bool Want;
};

// Failure messages name the row.
void PrintTo(const TBlockCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}

// The XMP identifier as 29 bytes including its trailing NUL.
TBytes XMPHeader() {
    return fx::Bytes(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29));
}

class ExifBlockTest : public ::testing::TestWithParam<TBlockCase> {};
TEST_P(ExifBlockTest, Detects) {
    const TBlockCase& c = GetParam();
    TUserJPEGSegment segment(c.Marker);
    fx::LoadInto(segment.Data(), c.Data);
    EXPECT_EQ(segment.IsExifBlock(c.CheckID), c.Want);
}
// Exif data is accepted with or without the six-byte "Exif" header, in either byte order. It needs
// at least 8 bytes after the header and the right magic, and, when checked, an APP1 marker.
INSTANTIATE_TEST_SUITE_P(
    Block, ExifBlockTest,
    ::testing::Values(TBlockCase{"HeaderAndMM", 0xE1, fx::Concat({fx::Bytes(std::string_view("Exif\0\0MM\0\x2A", 10))}),
                                 true, true},
                      TBlockCase{"BareII", 0xE1, {'I', 'I', 0x2A, 0x00, 8, 0, 0, 0}, true, true},
                      TBlockCase{"IIWithBigMagic", 0xE1, {'I', 'I', 0x00, 0x2A, 0, 0, 0, 8}, true, true},
                      TBlockCase{"SevenBytes", 0xE1, {'I', 'I', 0x2A, 0x00, 8, 0, 0}, true, false},
                      TBlockCase{"HeaderOnlyPlusOne", 0xE1, fx::Bytes(std::string_view("Exif\0\0M\0", 8)), true, false},
                      TBlockCase{"WrongMagic", 0xE1, {'I', 'I', 0x2B, 0x00, 8, 0, 0, 0}, true, false},
                      TBlockCase{"NotApp1Checked", 0xE2, {'I', 'I', 0x2A, 0x00, 8, 0, 0, 0}, true, false},
                      TBlockCase{"NotApp1Unchecked", 0xE2, {'I', 'I', 0x2A, 0x00, 8, 0, 0, 0}, false, true}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

class XMPBlockTest : public ::testing::TestWithParam<TBlockCase> {};
TEST_P(XMPBlockTest, Detects) {
    const TBlockCase& c = GetParam();
    TUserJPEGSegment segment(c.Marker);
    fx::LoadInto(segment.Data(), c.Data);
    EXPECT_EQ(segment.IsXMPBlock(c.CheckID), c.Want);
}
// XMP data needs the packet start with its trailing space, either directly or after the
// identifier, at least 20 bytes, and, when checked, an APP1 marker.
INSTANTIATE_TEST_SUITE_P(
    Block, XMPBlockTest,
    ::testing::Values(
        TBlockCase{"SegmentWithPacket", 0xE1, fx::Concat({XMPHeader(), fx::Bytes(fx::XmpPacket())}), true, true},
        TBlockCase{"BarePacket", 0xE1, fx::Bytes(fx::XmpPacket()), true, true},
        TBlockCase{"HeaderThenOtherText", 0xE1, fx::Concat({XMPHeader(), fx::Bytes("<x:xmpmeta xmlns:x=...")}), true,
                   false},
        TBlockCase{"NoTrailingSpace", 0xE1, fx::Concat({XMPHeader(), fx::Bytes("<?xpacket?>")}), true, false},
        TBlockCase{"Under20Bytes", 0xE1, fx::Bytes("<?xpacket begin=\"\""), true, false},
        TBlockCase{"WrongMarker", 0xE0, fx::Bytes(fx::XmpPacket()), true, false}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

class IPTCBlockTest : public ::testing::TestWithParam<TBlockCase> {};
TEST_P(IPTCBlockTest, DetectsDatasetHeader) {
    const TBlockCase& c = GetParam();
    // TMetadataBlock has no identifier of its own, so only the unchecked test can succeed.
    TMetadataBlock block; // no identifier of its own: only the unchecked test can succeed
    fx::LoadInto(block.Data(), c.Data);
    EXPECT_EQ(block.IsIPTCBlock(false), c.Want);
    EXPECT_FALSE(block.IsIPTCBlock(true));
}
// Rows: 0x1C dataset marker, record, dataset, two length bytes. Record 2 passes while 0 and 10 do
// not, and fewer than five bytes fail. Length FF FC needs four more bytes and FF FF one; 80 04 is
// rejected even with four bytes after it.
INSTANTIATE_TEST_SUITE_P(
    Block, IPTCBlockTest,
    ::testing::Values(TBlockCase{"Plain", 0, {0x1C, 2, 0, 0x00, 0x04, 'a', 'b', 'c', 'd'}, false, true},
                      TBlockCase{"RecordZero", 0, {0x1C, 0, 0, 0x00, 0x04}, false, false},
                      TBlockCase{"RecordTen", 0, {0x1C, 10, 0, 0x00, 0x04}, false, false},
                      TBlockCase{"WrongMarker", 0, {0x1D, 2, 0, 0x00, 0x04}, false, false},
                      TBlockCase{"FourBytes", 0, {0x1C, 2, 0, 0x00}, false, false},
                      TBlockCase{"ExtendedFour", 0, {0x1C, 2, 0, 0xFF, 0xFC, 0, 0, 0, 1}, false, true},
                      TBlockCase{"ExtendedFourCut", 0, {0x1C, 2, 0, 0xFF, 0xFC, 0, 0, 0}, false, false},
                      TBlockCase{"ExtendedOne", 0, {0x1C, 2, 0, 0xFF, 0xFF, 9}, false, true},
                      TBlockCase{"OtherTopBit", 0, {0x1C, 2, 0, 0x80, 0x04, 0, 0, 0, 1}, false, false}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(HexText, RoundTripsAndRejectsNonHex) {
    // Output uses uppercase hex digits, two per byte.
    EXPECT_EQ(BytesToHexText(TBytes{0x00, 0xAB, 0xFF}), "00ABFF");
    EXPECT_EQ(BytesToHexText(TBytes{}), "");
    EXPECT_EQ(HexTextToBytes("0aBf1"), (TBytes{0x0A, 0xBF})) << "a trailing odd character is ignored";
    EXPECT_EQ(HexTextToBytes(""), TBytes{});
    // Any non-hex character, including a space, raises EInvalidOperation, and the message quotes
    // the whole input.
    for (const char* bad : {"0G", "zz", "1 2 "}) {
        try {
            HexTextToBytes(bad);
            ADD_FAILURE() << bad;
        } catch (const EInvalidOperation& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid hex string (") + bad + ")");
        }
    }
}

TEST(FileStream, BufferedReadsMatchTheFile) {
    fx::TTempDir dir;
    // 200 KiB + 17 = 204817 bytes of seeded pseudo-random data, so a wrong offset shows up as a
    // wrong byte.
    TBytes content(200 * 1024 + 17);
    std::mt19937 random(7);
    for (auto& b : content)
        b = static_cast<std::uint8_t>(random());
    fx::WriteFile(dir / "data.bin", content);

    TFileStream file((dir / "data.bin").string(), TFileMode::fmOpenRead);
    EXPECT_EQ(file.Size(), static_cast<std::int64_t>(content.size()));
    // Positions around the internal buffer's edges and sizes from a byte to more than a buffer.
    const std::int64_t positions[] = {0, 1, 65535, 65536, 65537, 131071, 150000, 204800, 204816, 204817, 300000};
    const std::int64_t counts[] = {1, 2, 4, 12, 4096, 65536, 70000};
    for (const std::int64_t pos : positions) {
        for (const std::int64_t count : counts) {
            file.SetPosition(pos);
            std::vector<std::uint8_t> buffer(static_cast<std::size_t>(count));
            const std::int64_t n = file.Read(buffer.data(), count);
            // Expected count = count clamped to what remains: at 204816 a 4-byte read gives 1
            // byte, and at 300000 it gives 0.
            const std::int64_t want = std::max<std::int64_t>(
                0, std::min<std::int64_t>(count, static_cast<std::int64_t>(content.size()) - pos));
            ASSERT_EQ(n, want) << pos << "+" << count;
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + n,
                                   content.begin() + std::min<std::int64_t>(pos, content.size())))
                << pos << "+" << count;
            // The position advances by exactly the bytes returned, also when a read is short or
            // empty.
            EXPECT_EQ(file.Position(), pos + n);
        }
    }
    // Byte by byte from the middle.
    file.SetPosition(65530);
    for (std::size_t i = 65530; i < 65550; ++i)
        EXPECT_EQ(ReadByteValue(file), content[i]);
}

TEST(FileStream, WritesAreSeenByLaterReads) {
    fx::TTempDir dir;
    const std::string path = (dir / "rw.bin").string();
    fx::WriteFile(path, TBytes(100, 1));
    {
        TFileStream file(path, TFileMode::fmOpenReadWrite);
        std::uint8_t buffer[10];
        file.ReadBuffer(buffer, 10); // fills the read buffer
        // The write lands inside the range already read. The reread from 0 must show it in bytes
        // 5-8 while byte 9 stays 1.
        file.SetPosition(5);
        WriteLongWordValue(file, 0x02020202, LE);
        file.SetPosition(0);
        file.ReadBuffer(buffer, 10);
        EXPECT_EQ(buffer[5], 2);
        EXPECT_EQ(buffer[9], 1);
        // Writing at the end grows the file to 103 bytes, and SetSize(50) then truncates it. The
        // size on disk is checked after the stream is closed.
        file.SetPosition(100);
        WriteRawBytes(file, "end");
        EXPECT_EQ(file.Size(), 103);
        file.SetSize(50);
        EXPECT_EQ(file.Size(), 50);
    }
    EXPECT_EQ(fx::ReadFile(path).size(), 50u);
    {
        // fmCreate truncates the existing file to zero length.
        TFileStream created(path, TFileMode::fmCreate);
        EXPECT_EQ(created.Size(), 0);
    }
}

TEST(FileStream, OpenErrorsAndSharing) {
    fx::TTempDir dir;
    EXPECT_THROW(TFileStream((dir / "missing.jpg").string(), TFileMode::fmOpenRead), EFOpenError);
    // A folder and a FIFO must both fail to open, and the FIFO must fail at once instead of
    // waiting for a writer.
    EXPECT_THROW(TFileStream(dir.Path().string(), TFileMode::fmOpenRead), EFOpenError) << "a folder";
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_THROW(TFileStream((dir / "pipe").string(), TFileMode::fmOpenRead), EFOpenError) << "a FIFO, without waiting";
    try {
        TFileStream((dir / "missing.jpg").string(), TFileMode::fmOpenRead);
    } catch (const EFOpenError& e) {
        EXPECT_NE(std::string(e.what()).find("missing.jpg"), std::string::npos) << "the message names the file";
    }
    const std::string path = (dir / "shared.bin").string();
    fx::WriteFile(path, {1, 2, 3});
    // Two read-only opens of one file may coexist, but an open for writing is refused while they
    // are held.
    TFileStream reader1(path, TFileMode::fmOpenRead);
    TFileStream reader2(path, TFileMode::fmOpenRead);
    EXPECT_THROW(TFileStream(path, TFileMode::fmOpenReadWrite), EFOpenError) << "readers deny writing";
}

} // namespace
