/*
 * Tests the TIFF layer: header detection, parsing from a stream, the directory chain, tag lookup
 * and decoding, damage handling, sub-directories, thumbnails and the fraction types. Most tests
 * build a byte image with fx::TTiffBuilder, load it into a TMemoryStream, and let TParsed run
 * ParseTiff and collect the directory chain. Checks then go through each directory's FindTag,
 * TagInfo, TagExists and LoadErrors. Sub-directories are reached through the parser's
 * ParseSubDirectory, given either a found tag or a directory plus one of its TTiffTagInfo entries.
 * The hostile test sends every truncation and many single-byte changes through WalkEverything,
 * which only needs the walk to finish without an unexpected exception.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "exif/TiffUtils.h"
#include "support/ExifFixtures.h"

namespace {

using fx::TBytes;
using enum TTiffDataType;
using enum TMetadataLoadError;
constexpr auto LE = TEndianness::SmallEndian;
constexpr auto BE = TEndianness::BigEndian;

// A TIFF byte fixture in a memory stream with its parser and directory chain.
struct TParsed {
    // Declared first, so it is built before Parser reads it and destroyed after Parser and Chain.
    TMemoryStream Stream;
    std::shared_ptr<ITiffParser> Parser;
    std::vector<std::shared_ptr<IFoundTiffDirectory>> Chain;

    // ParseTiff can throw EInvalidTiffData for a missing or short header, so a fixture without a
    // valid header fails the test here.
    explicit TParsed(const TBytes& ABytes) {
        fx::LoadInto(Stream, ABytes);
        Parser = ParseTiff(Stream);
        auto dirs = Parser->GetEnumerator();
        // Capped, so that a chain that never ends fails the test instead of hanging it.
        while (Chain.size() < 16 && dirs.MoveNext())
            Chain.push_back(dirs.Current());
    }
};

// TryReadTiffHeader reports success, writes the detected byte order to its out argument, and uses
// its last argument to decide whether the stream stays just past the 4 header bytes.
TEST(TiffHeader, ReadsByteOrderFromTheMagicNumber) {
    struct TCase {
        const char* Name;
        TBytes Bytes;
        bool Ok;
        TEndianness Order;
    };
    const TCase cases[] = {
        {"IntelLittle", {'I', 'I', 0x2A, 0x00}, true, LE},
        {"MotorolaBig", {'M', 'M', 0x00, 0x2A}, true, BE},
        {"IntelWithBigMagic", {'I', 'I', 0x00, 0x2A}, true, BE}, // the 42 alone decides
        {"MixedMarks", {'M', 'I', 0x2A, 0x00}, false, LE},
        {"WrongMagic", {'I', 'I', 0x2B, 0x00}, false, LE},
        {"ThreeBytes", {'I', 'I', 0x2A}, false, LE},
        {"Empty", {}, false, LE},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream s;
        fx::LoadInto(s, c.Bytes);
        // Seeded with the opposite of the expected order, so a call that succeeds but never writes
        // the out argument fails the check below.
        TEndianness order = c.Order == LE ? BE : LE;
        EXPECT_EQ(TryReadTiffHeader(s, order, true), c.Ok);
        if (c.Ok) {
            EXPECT_EQ(order, c.Order);
            // With the keep flag true, a good header leaves the stream after the 2 marks and the
            // 2-byte magic, at position 4.
            EXPECT_EQ(s.Position(), 4);
            s.SetPosition(0);
            // With the keep flag false, the same header must still be accepted, and the stream is
            // expected back at 0.
            EXPECT_TRUE(TryReadTiffHeader(s, order, false));
        }
        EXPECT_EQ(s.Position(), 0) << "position restored when failing or not keeping";
    }
}

TEST(TiffParser, MissingOrShortHeaderThrowsInvalidTiffData) {
    // Three inputs: nothing at all, a header with only 3 of the 4 first-directory offset bytes (7
    // bytes in total), and data that does not start with byte-order marks.
    for (const TBytes& bytes : {TBytes{}, TBytes{'I', 'I', 0x2A, 0x00, 8, 0, 0}, fx::Bytes("Exif\0\0II")}) {
        TMemoryStream s;
        fx::LoadInto(s, bytes);
        EXPECT_THROW(ParseTiff(s), EInvalidTiffData);
    }
}

TEST(TiffParser, SingleShortEntryDirectory) {
    // "II", 2A 00, offset 8; one SHORT entry with value 1; next offset 0.
    fx::TTiffBuilder b(LE);
    b.Ifd0().Short(0x0112, {1});
    TParsed p(b.Build());
    ASSERT_EQ(p.Chain.size(), 1u);
    const auto& dir = p.Chain[0];
    EXPECT_EQ(dir->Index(), 0);
    EXPECT_TRUE(dir->IsLastDirectory());
    EXPECT_TRUE(dir->LoadErrors().Empty());
    ASSERT_EQ(dir->TagCount(), 1);
    const TTiffTagInfo& info = dir->TagInfo()[0];
    EXPECT_TRUE(info.IsWellFormed());
    // Worked offsets: an 8-byte header puts IFD0 at 8, and its 2-byte count puts the first 12-byte
    // entry at 10. The entry's value field follows ID (2), type (2) and count (4), so it starts at
    // 10 + 8 = 18.
    EXPECT_EQ(info.HeaderOffset, 10u);
    EXPECT_EQ(info.DataOffset, 18u);
    std::shared_ptr<ITiffTag> tag;
    ASSERT_TRUE(dir->FindTag(0x0112, tag));
    EXPECT_EQ(tag->DataType(), tdShort);
    EXPECT_EQ(tag->ElementCount(), 1);
    std::uint16_t value = 0;
    // A single SHORT is read straight from the data memory, so this only passes if the value is
    // already in host order.
    std::memcpy(&value, tag->Data().Memory(), 2);
    EXPECT_EQ(value, 1);
}

// Runs the same eight tags through both byte orders and expects identical host-order bytes back.
TEST(TiffParser, ValuesComeBackInHostOrderFromEitherByteOrder) {
    for (const TEndianness order : {LE, BE}) {
        SCOPED_TRACE(order == LE ? "II" : "MM");
        fx::TTiffBuilder b(order);
        b.Ifd0()
            .Byte(0x0001, {1, 2, 3, 4, 5})
            .Short(0x0002, {0x1234, 0xABCD, 7})
            .Long(0x0003, {0x01020304, 0xFFFFFFFE})
            .Rational(0x0004, {{40, 1}, {4523, 100}})
            .SRational(0x0005, {{-5, 3}})
            .Double(0x0006, {1.25, -2.5})
            .Ascii(0x0007, "Canon")
            .Short(0x0008, {42});
        TParsed p(b.Build());
        ASSERT_EQ(p.Chain.size(), 1u);
        // Returns the tag's raw data bytes, or an empty vector when the tag is missing, so a
        // lookup failure shows up as a size mismatch in as() and not as a null dereference.
        auto value = [&](TTiffTagID AID) {
            std::shared_ptr<ITiffTag> tag;
            EXPECT_TRUE(p.Chain[0]->FindTag(AID, tag));
            return tag ? fx::StreamBytes(tag->Data()) : TBytes{};
        };
        // Copies the bytes into a value of the given type only when the sizes match; otherwise it
        // records a failure and returns the zero value it was given.
        auto as = [](const TBytes& ABytes, auto AValue) {
            EXPECT_EQ(ABytes.size(), sizeof(AValue));
            if (ABytes.size() == sizeof(AValue))
                std::memcpy(&AValue, ABytes.data(), sizeof(AValue));
            return AValue;
        };
        EXPECT_EQ(value(1), (TBytes{1, 2, 3, 4, 5}));
        EXPECT_EQ((as(value(2), std::array<std::uint16_t, 3>{})), (std::array<std::uint16_t, 3>{0x1234, 0xABCD, 7}));
        EXPECT_EQ((as(value(3), std::array<std::uint32_t, 2>{})),
                  (std::array<std::uint32_t, 2>{0x01020304, 0xFFFFFFFE}));
        // Two rationals take 2 × 8 = 16 bytes, more than the 4-byte value field, so this value is
        // read from outside the entry.
        const auto r = as(value(4), std::array<TTiffLongWordFraction, 2>{});
        EXPECT_EQ(r[0], (TTiffLongWordFraction{40, 1}));
        EXPECT_EQ(r[1], (TTiffLongWordFraction{4523, 100}));
        EXPECT_EQ(as(value(5), TTiffLongIntFraction{}), (TTiffLongIntFraction{-5, 3}));
        EXPECT_EQ((as(value(6), std::array<double, 2>{})), (std::array<double, 2>{1.25, -2.5}));
        // ASCII data includes its terminating NUL: "Canon" is 5 characters plus 1, giving 6 bytes.
        EXPECT_EQ(value(7), fx::Bytes(std::string_view("Canon\0", 6)));
        EXPECT_EQ(as(value(8), std::uint16_t{}), 42);
    }
}

// Tag data is exposed as a stream that refuses Write and SetSize with EStreamError and keeps its
// size, here 4 bytes for one LONG.
TEST(TiffParser, FoundTagDataIsReadOnly) {
    fx::TTiffBuilder b;
    b.Ifd0().Long(0x0100, {1});
    TParsed p(b.Build());
    std::shared_ptr<ITiffTag> tag;
    ASSERT_TRUE(p.Chain[0]->FindTag(0x0100, tag));
    const std::uint8_t byte = 9;
    EXPECT_THROW(tag->Data().Write(&byte, 1), EStreamError);
    EXPECT_THROW(tag->Data().SetSize(0), EStreamError);
    EXPECT_EQ(tag->Data().Size(), 4);
}

TEST(TiffParser, TagKeepsItsDirectoryAndParserAlive) {
    std::shared_ptr<ITiffTag> tag;
    auto stream = std::make_unique<TMemoryStream>();
    fx::TTiffBuilder b;
    b.Ifd0().Ascii(0x010F, "Maker");
    fx::LoadInto(*stream, b.Build());
    {
        // The parser takes ownership of the stream, and the parser and enumerator go out of scope
        // at the closing brace, leaving only the tag.
        auto parser = ParseTiff(std::move(stream));
        auto dirs = parser->GetEnumerator();
        ASSERT_TRUE(dirs.MoveNext());
        ASSERT_TRUE(dirs.Current()->FindTag(0x010F, tag));
    }
    // The tag alone is expected to keep its parent directory and its data readable after
    // everything else was released.
    ASSERT_TRUE(tag->Parent());
    EXPECT_EQ(tag->Parent()->TagCount(), 1);
    EXPECT_EQ(fx::StreamBytes(tag->Data()), fx::Bytes(std::string_view("Maker\0", 6)));
}

// Directory damage: what is kept and which load errors are recorded.
struct TDamageCase {
    const char* Name;
    // Writes the entries of IFD0, possibly with raw or damaged fields.
    std::function<void(fx::TIfdBuilder&)> Fill;
    std::vector<TTiffTagID> Kept; // IDs left in the table, in file order
    // One flag per entry of Kept, in the same order.
    std::vector<bool> WellFormed;
    // The exact set DirectoryDamage expects from LoadErrors.
    TMetadataLoadErrors Errors;
};

// Failure messages name the row.
void PrintTo(const TDamageCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}

class DirectoryDamage : public ::testing::TestWithParam<TDamageCase> {};

// Each row runs in both byte orders. The directory must keep the expected entries and flags and
// record the expected errors. Enumeration then yields exactly TagCount tags, each with as many
// data bytes as its TagInfo entry reports.
TEST_P(DirectoryDamage, IsRecordedNotThrown) {
    const TDamageCase& c = GetParam();
    for (const TEndianness order : {LE, BE}) {
        fx::TTiffBuilder b(order);
        c.Fill(b.Ifd0());
        TParsed p(b.Build());
        ASSERT_EQ(p.Chain.size(), 1u);
        const auto& dir = p.Chain[0];
        std::vector<TTiffTagID> ids;
        std::vector<bool> wellFormed;
        for (const TTiffTagInfo& info : dir->TagInfo()) {
            ids.push_back(info.ID);
            wellFormed.push_back(info.IsWellFormed());
        }
        EXPECT_EQ(ids, c.Kept);
        EXPECT_EQ(wellFormed, c.WellFormed);
        EXPECT_EQ(dir->LoadErrors(), c.Errors);
        // Walking the tags of a damaged directory never throws.
        auto tags = dir->GetEnumerator();
        int n = 0;
        while (tags->MoveNext()) {
            ++n;
            // n was already incremented, so TagInfo()[n - 1] is the entry of the tag just
            // returned.
            EXPECT_EQ(tags->Current()->Data().Size(), dir->TagInfo()[n - 1].DataSize());
        }
        EXPECT_EQ(n, dir->TagCount());
    }
}

// RawEntry takes ID, type, count and value-or-offset. SizeOverflowsInt32 is RATIONAL (8 bytes) ×
// 0x20000000 = 0x100000000 bytes, more than an int32 holds. HugeCountIsNotAllocated declares
// 0x7FFFFFF0 one-byte elements, which fits an int32 but not the stream. FirstBadWhileCountWasCut
// declares 500 entries and starts with a bad type; it is expected to keep nothing and to record
// both errors.
INSTANTIATE_TEST_SUITE_P(
    Tiff, DirectoryDamage,
    ::testing::Values(TDamageCase{"CountLargerThanStream",
                                  [](fx::TIfdBuilder& d) {
                                      // The declared count of 1000 far exceeds the entries
                                      // present; the three real entries are still kept, and
                                      // leBadTagCount is recorded.
                                      d.Short(1, {1}).Short(2, {2}).Short(3, {3}).DeclaredCount(1000);
                                  },
                                  {1, 2, 3},
                                  {true, true, true},
                                  {leBadTagCount}},
                      TDamageCase{"RationalOutsideStreamThenGoodEntry",
                                  [](fx::TIfdBuilder& d) { d.RawEntry(0x011A, 5, 1, 0xFFF0).Short(0x011B, {2}); },
                                  {0x011A, 0x011B},
                                  {false, true},
                                  {leBadTagHeader}},
                      TDamageCase{"BadTypeKeptAsNotWellFormed",
                                  [](fx::TIfdBuilder& d) { d.Short(1, {1}).RawEntry(2, 99, 1, 0).Short(3, {3}); },
                                  {1, 2, 3},
                                  {true, false, true},
                                  {leBadTagHeader}},
                      TDamageCase{"TypeZero",
                                  [](fx::TIfdBuilder& d) { d.RawEntry(1, 0, 1, 0).Short(2, {2}); },
                                  {1, 2},
                                  {false, true},
                                  {leBadTagHeader}},
                      TDamageCase{"SizeOverflowsInt32",
                                  [](fx::TIfdBuilder& d) { d.RawEntry(1, 5, 0x20000000, 8).Short(2, {2}); },
                                  {1, 2},
                                  {false, true},
                                  {leBadTagHeader}},
                      TDamageCase{"NegativeCount",
                                  [](fx::TIfdBuilder& d) { d.RawEntry(1, 3, -2, 0).Short(2, {2}); },
                                  {1, 2},
                                  {false, true},
                                  {leBadTagHeader}},
                      TDamageCase{"OffsetBelowEight",
                                  [](fx::TIfdBuilder& d) { d.RawEntry(1, 2, 10, 4).Short(2, {2}); },
                                  {1, 2},
                                  {false, true},
                                  {leBadTagHeader}},
                      // Each entry has its own 12 bytes: two bad ones hide nothing after them.
                      TDamageCase{"TwoBadInARowHideNothingAfterThem",
                                  [](fx::TIfdBuilder& d) {
                                      // The expected errors also include leBadTagCount for this
                                      // row, while both entries after the bad pair stay well
                                      // formed.
                                      d.Short(1, {1}).RawEntry(2, 99, 1, 0).RawEntry(3, 99, 1, 0).Short(4, {4});
                                  },
                                  {1, 2, 3, 4},
                                  {true, false, false, true},
                                  {leBadTagHeader, leBadTagCount}},
                      TDamageCase{"FirstBadWhileCountWasCut",
                                  [](fx::TIfdBuilder& d) { d.RawEntry(1, 99, 1, 0).Short(2, {2}).DeclaredCount(500); },
                                  {},
                                  {},
                                  {leBadTagCount, leBadTagHeader}},
                      TDamageCase{"HugeCountIsNotAllocated",
                                  [](fx::TIfdBuilder& d) { d.RawEntry(0x927C, 7, 0x7FFFFFF0, 0x100); },
                                  {0x927C},
                                  {false},
                                  {leBadTagHeader}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Three first-directory offsets that cannot be read: two far past the end, and 45, the last byte
// of the 46-byte stream.
TEST(TiffParser, DirectoryOffsetOutsideStreamGivesEmptyDirectory) {
    for (const std::uint32_t offset : {0x7FFFFFF0u, 0xFFFFFFFFu, 45u}) {
        TBytes bytes{'I', 'I', 0x2A, 0x00, 0, 0, 0, 0, 0, 0};
        std::memcpy(bytes.data() + 4, &offset, 4);
        // 46 bytes: the directory count at 45 would need 2 bytes past the end.
        bytes.resize(46);
        TParsed p(bytes);
        // Even when IFD0 cannot be read, the chain holds it, empty, with leBadOffset, and marked
        // last.
        ASSERT_EQ(p.Chain.size(), 1u) << "the first directory is always produced";
        EXPECT_EQ(p.Chain[0]->TagCount(), 0);
        EXPECT_EQ(p.Chain[0]->LoadErrors(), TMetadataLoadErrors{leBadOffset});
        EXPECT_TRUE(p.Chain[0]->IsLastDirectory());
    }
}

TEST(TiffParser, ChainEndsOnInvalidNextOffsets) {
    struct TCase {
        const char* Name;
        std::int64_t Next;
        bool More;
    };
    // Next offsets relative to the last valid one: the largest offset at which 4 bytes still fit.
    fx::TTiffBuilder probe;
    probe.Ifd0().Short(1, {1});
    // The one-entry image is built once here only to learn its size; the cases below derive the
    // boundary offsets from it.
    const std::int64_t size = static_cast<std::int64_t>(probe.Build().size());
    // For a 26-byte image, a next offset of 22 continues the chain and 23 ends it; 8 is IFD0's own
    // offset, and 0 is the usual end marker.
    const TCase cases[] = {
        {"Zero", 0, false},
        {"AtLastFittingOffset", size - 4, true},
        {"PastLastFittingOffset", size - 3, false},
        {"TopBitSet", 0xFFFFFFFE, false},
        {"PointsAtItself", 8, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fx::TTiffBuilder b;
        // Next is 64-bit so that size - 3 and 0xFFFFFFFE can be written without overflow; the
        // builder takes the low 32 bits.
        b.Ifd0().Short(1, {1}).NextIfdOffset(static_cast<std::uint32_t>(c.Next));
        TParsed p(b.Build());
        EXPECT_EQ(p.Chain[0]->IsLastDirectory(), !c.More);
        EXPECT_EQ(p.Chain.size(), c.More ? 2u : 1u);
    }
}

TEST(TiffParser, ChainThatPointsBackEnds) {
    // IFD0 -> IFD1 -> IFD0 again.
    fx::TTiffBuilder b(BE);
    b.Ifd0().Short(1, {1});
    // IFD1's next offset of 8 points back at IFD0, so the chain is expected to stop after two
    // directories, with IFD1 marked last.
    b.Ifd1().Short(2, {2}).NextIfdOffset(8);
    TParsed p(b.Build());
    ASSERT_EQ(p.Chain.size(), 2u);
    EXPECT_EQ(p.Chain[1]->Index(), 1);
    EXPECT_TRUE(p.Chain[1]->IsLastDirectory());
}

// FindTag is expected to stop at the first ID larger than the one sought, which is why an unsorted
// table hides entries.
TEST(TiffParser, FindTagWalksInFileOrder) {
    fx::TTiffBuilder b;
    b.Ifd0().Short(10, {1}).Short(30, {3}).Short(20, {2}).KeepOrder(); // unsorted on purpose
    TParsed p(b.Build());
    std::shared_ptr<ITiffTag> tag;
    EXPECT_TRUE(p.Chain[0]->FindTag(10, tag));
    EXPECT_TRUE(p.Chain[0]->FindTag(30, tag));
    EXPECT_FALSE(p.Chain[0]->FindTag(20, tag)) << "a tag after a larger ID is not found";
    // A failed lookup also clears the out argument, even after an earlier call had set it.
    EXPECT_FALSE(tag);
    EXPECT_FALSE(p.Chain[0]->FindTag(5, tag));
    EXPECT_FALSE(p.Chain[0]->FindTag(0xFFFF, tag));
}

TEST(TiffParser, TagExistsChecksTypeAndCount) {
    fx::TTiffBuilder b;
    b.Ifd0().Short(1, {1, 2, 3}).Long(2, {7});
    TParsed p(b.Build());
    const auto& d = p.Chain[0];
    EXPECT_TRUE(d->TagExists(1, {tdShort}, 3, 3));
    EXPECT_TRUE(d->TagExists(1, {tdShort, tdLong}, 1, 5));
    EXPECT_FALSE(d->TagExists(1, {tdLong}, 1, 5));
    EXPECT_FALSE(d->TagExists(1, {tdShort}, 4, 9));
    EXPECT_FALSE(d->TagExists(1, {tdShort}, 1, 2));
    // Without a count range, any element count is accepted as long as the type is in the set.
    EXPECT_TRUE(d->TagExists(2, TTiffDataTypes::All()));
    EXPECT_FALSE(d->TagExists(3, TTiffDataTypes::All()));
}

// Per the table: ID 34665 or 40965 with type 4 and count 1 is a pointer, and type 13 with count 1
// is a pointer for any ID, even 9999 or 513. The listed IDs with type 4, type 3, and counts 0 or 2
// are not.
TEST(TiffParser, IsSubDirectoryPointer) {
    struct TCase {
        TTiffTagID ID;
        std::uint16_t Type;
        std::int32_t Count;
        bool Want;
    };
    const TCase cases[] = {
        {34665, 4, 1, true},  {34665, 13, 1, true}, {34665, 3, 1, false}, {34665, 4, 2, false}, {34853, 4, 0, false},
        {40965, 4, 1, true},  {9999, 13, 1, true},  {256, 4, 1, false},   {257, 4, 1, false},   {273, 4, 1, false},
        {279, 4, 1, false},   {324, 4, 1, false},   {325, 4, 1, false},   {513, 4, 1, false},   {514, 4, 1, false},
        {40962, 4, 1, false}, {40963, 4, 1, false}, {513, 13, 1, true},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsSubDirectoryPointer(c.ID, c.Type, c.Count), c.Want) << c.ID << " type " << c.Type;
}

// Exif(), Gps() and Interop() make the builder emit those sub-directories and the pointer tags
// that lead to them, 34665 and 34853 in IFD0 and 40965 in Exif.
TEST(TiffParser, FollowsSubDirectoryPointers) {
    for (const TEndianness order : {LE, BE}) {
        fx::TTiffBuilder b(order);
        b.Ifd0().Ascii(0x010F, "Make");
        b.Exif().Short(0x8827, {100});
        b.Gps().GpsPosition('N', {{40, 1}, {26, 1}, {4523, 100}}, 'E', {{3, 1}, {4231, 100}, {0, 1}});
        b.Interop().Ascii(1, "R98");
        TParsed p(b.Build());
        const auto ifd0 = p.Chain[0];
        // Each sub-directory is parsed twice, once from the found pointer tag and once from the
        // parent directory plus the matching TagInfo entry, and both results must have the same
        // tag count.
        auto follow = [&](const std::shared_ptr<IFoundTiffDirectory>& ADir, TTiffTagID AID) {
            std::shared_ptr<ITiffTag> pointer;
            std::shared_ptr<IFoundTiffDirectory> sub;
            EXPECT_TRUE(ADir->FindTag(AID, pointer));
            if (!pointer)
                return sub;
            EXPECT_TRUE(p.Parser->ParseSubDirectory(*pointer, sub));
            std::shared_ptr<IFoundTiffDirectory> viaInfo;
            for (const TTiffTagInfo& info : ADir->TagInfo()) {
                if (info.ID == AID) {
                    EXPECT_TRUE(p.Parser->ParseSubDirectory(ADir, info, viaInfo));
                }
            }
            EXPECT_TRUE(viaInfo && sub && viaInfo->TagCount() == sub->TagCount());
            return sub;
        };
        const auto exif = follow(ifd0, 34665);
        const auto gps = follow(ifd0, 34853);
        ASSERT_TRUE(exif && gps);
        // A sub-directory's Index is the ID of the tag that points to it, and its Parent is the
        // directory holding that tag.
        EXPECT_EQ(exif->Index(), 34665);
        EXPECT_EQ(exif->Parent().get(), static_cast<ITiffDirectory*>(ifd0.get()));
        // The single GpsPosition call produces four entries in the GPS directory.
        EXPECT_EQ(gps->TagCount(), 4);
        const auto interop = follow(exif, 40965);
        ASSERT_TRUE(interop);
        EXPECT_EQ(interop->Index(), 40965);
        EXPECT_EQ(interop->TagCount(), 1);
    }
}

TEST(TiffParser, ShortPointerIsNotFollowed) {
    fx::TTiffBuilder b;
    b.Ifd0().Ascii(0x010F, "Make");
    // PointerType(tdShort) writes the Exif pointer as a SHORT, a type that IsSubDirectoryPointer
    // rejects.
    b.Exif().Short(0x8827, {100}).Short(0x8828, {1}).Short(0x8829, {2}).PointerType(tdShort);
    TParsed p(b.Build());
    std::shared_ptr<ITiffTag> pointer;
    ASSERT_TRUE(p.Chain[0]->FindTag(34665, pointer));
    // Seeded non-null, so the check below proves that a refused pointer resets the out argument.
    std::shared_ptr<IFoundTiffDirectory> sub = p.Chain[0];
    EXPECT_FALSE(p.Parser->ParseSubDirectory(*pointer, sub));
    EXPECT_FALSE(sub) << "the out directory is cleared";
}

// A GPS directory whose first entry has the invalid type 99: with 2 entries it is refused, while
// with 3 or 5 it is accepted and records leBadTagHeader.
TEST(TiffParser, TryCreateRejectsSmallDamagedDirectories) {
    struct TCase {
        const char* Name;
        int GoodEntries;
        bool Accepted;
    };
    for (const TCase c : {TCase{"TwoEntriesOneBad", 1, false}, TCase{"ThreeEntriesOneBad", 2, true},
                          TCase{"FiveEntriesOneBad", 4, true}}) {
        SCOPED_TRACE(c.Name);
        fx::TTiffBuilder b;
        b.Ifd0().Ascii(0x010F, "Make");
        b.Gps().RawEntry(0, 99, 1, 0);
        for (int i = 0; i < c.GoodEntries; ++i)
            b.Gps().Short(static_cast<TTiffTagID>(10 + i), {1});
        TParsed p(b.Build());
        std::shared_ptr<ITiffTag> pointer;
        ASSERT_TRUE(p.Chain[0]->FindTag(34853, pointer));
        std::shared_ptr<IFoundTiffDirectory> gps;
        EXPECT_EQ(p.Parser->ParseSubDirectory(*pointer, gps), c.Accepted);
        EXPECT_EQ(static_cast<bool>(gps), c.Accepted);
        if (gps) {
            EXPECT_EQ(gps->LoadErrors(), TMetadataLoadErrors{leBadTagHeader});
        }
    }
}

TEST(TiffParser, SubDirectoryPointingAtItsParentIsReadOnce) {
    // The Exif pointer leads back to IFD0: one directory read, no recursion.
    fx::TTiffBuilder b;
    // Stops the builder from adding its own pointer tags, so the hand-written Long(34665, {8})
    // below is the only Exif pointer, and it targets IFD0 at offset 8.
    b.NoAutoPointers();
    b.Ifd0().Ascii(0x010F, "Make").Long(34665, {8}).Short(0x0112, {1});
    TParsed p(b.Build());
    std::shared_ptr<ITiffTag> pointer;
    ASSERT_TRUE(p.Chain[0]->FindTag(34665, pointer));
    std::shared_ptr<IFoundTiffDirectory> sub;
    ASSERT_TRUE(p.Parser->ParseSubDirectory(*pointer, sub));
    // The result is IFD0 read once more: its 3 entries, including the pointer itself.
    EXPECT_EQ(sub->TagCount(), 3);
}

TEST(TiffParser, ParserWithBasePositionInsideALargerStream) {
    fx::TTiffBuilder b(BE);
    b.Ifd0().Rational(0x011A, {{72, 1}});
    const TBytes tiff = b.Build();
    TMemoryStream s;
    fx::LoadInto(s, fx::Concat({fx::Bytes("prefix bytes"), tiff}));
    // "prefix bytes" is 12 characters, so position 12 is where the TIFF header starts, and
    // ParseTiff takes the current position as its base.
    s.SetPosition(12);
    auto parser = ParseTiff(s);
    EXPECT_EQ(parser->BasePosition(), 12);
    EXPECT_EQ(parser->Endianness(), BE);
    auto dirs = parser->GetEnumerator();
    ASSERT_TRUE(dirs.MoveNext());
    std::shared_ptr<ITiffTag> tag;
    ASSERT_TRUE(dirs.Current()->FindTag(0x011A, tag));
    TTiffLongWordFraction f;
    std::memcpy(&f, tag->Data().Memory(), 8);
    EXPECT_EQ(f, (TTiffLongWordFraction{72, 1}));
    // Counting from the header: 8 bytes of header, a 2-byte count, one 12-byte entry and a 4-byte
    // next offset put the rational at 26; in the whole stream it sits at 38.
    EXPECT_EQ(tag->OriginalDataOffset(), 26) << "offsets count from the header";
}

TEST(TiffParser, HeaderlessDirectoryWithInternalOffset) {
    // A maker-note-like block: 6 header bytes, then a directory whose value offsets count from byte 2.
    fx::TIfdBuilder ifd;
    ifd.Ascii(1, "long text value").Short(2, {5});
    // The last argument makes the stored value offsets 2 less than the value's real position in
    // the block.
    const TBytes block = fx::MakerNote(TBytes{'Q', 'V', 'C', 0, 0, 0}, BE, ifd, -2);
    TUserMemoryStream s(block.data(), static_cast<std::int64_t>(block.size()));
    // Base position 0, directory at 6, stored offsets need +2 to become positions.
    const auto dir = ParseTiffDirectory(s, BE, 0, 6, 2);
    EXPECT_EQ(dir->Index(), -1);
    EXPECT_FALSE(dir->Parent());
    EXPECT_TRUE(dir->LoadErrors().Empty());
    std::shared_ptr<ITiffTag> tag;
    ASSERT_TRUE(dir->FindTag(1, tag));
    // The 16-byte text exceeds the 4-byte value field, so it is read through the stored offset,
    // and this only matches if the +2 was applied.
    EXPECT_EQ(fx::StreamBytes(tag->Data()), fx::Bytes(std::string_view("long text value\0", 16)));
}

TEST(TiffThumbnail, LoadsTheEmbeddedJpegExactly) {
    // Reads everything from the current position to the end of the stream it gets, so any trailing
    // file bytes would show up in Bytes.
    struct TCapture : IStreamPersist {
        TBytes Bytes;
        void LoadFromStream(TStream& AStream) override {
            Bytes.resize(static_cast<std::size_t>(AStream.Size() - AStream.Position()));
            AStream.ReadBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
        }
        void SaveToStream(TStream&) const override {}
    };
    for (const bool trailing : {false, true}) {
        SCOPED_TRACE(trailing ? "bytes after the thumbnail" : "thumbnail at the end");
        fx::TTiffBuilder b(BE);
        b.Ifd0().Short(0x0112, {1});
        b.Ifd1().Short(0x0103, {6});
        b.Thumbnail(fx::TinyJpeg());
        TBytes bytes = b.Build();
        // Three extra bytes after the JPEG must not end up in the loaded thumbnail.
        if (trailing)
            bytes.insert(bytes.end(), {0xAA, 0xBB, 0xCC});
        TParsed p(bytes);
        ASSERT_EQ(p.Chain.size(), 2u);
        EXPECT_FALSE(p.Chain[0]->IsExifThumbnailDirectory()) << "index 0 is never the thumbnail";
        EXPECT_TRUE(p.Chain[1]->IsExifThumbnailDirectory());
        TCapture capture;
        EXPECT_TRUE(p.Chain[1]->TryLoadExifThumbnail(capture));
        EXPECT_EQ(capture.Bytes, fx::TinyJpeg());
    }
}

TEST(TiffThumbnail, BrokenOrMissingThumbnailAnswersFalse) {
    struct TSink : IStreamPersist {
        bool Loaded = false;
        void LoadFromStream(TStream&) override { Loaded = true; }
        void SaveToStream(TStream&) const override {}
    };
    struct TCase {
        const char* Name;
        std::function<void(fx::TTiffBuilder&)> Fill;
        bool IsThumbDir;
    };
    const TCase cases[] = {
        {"OffsetPastEnd", [](fx::TTiffBuilder& b) { b.Ifd1().Long(513, {0xFFFFFF00}).Long(514, {10}); }, true},
        {"NotAJpeg", [](fx::TTiffBuilder& b) { b.Ifd1().Long(513, {8}).Long(514, {10}); }, true},
        {"JpegCutInSegments",
         [](fx::TTiffBuilder& b) { b.Thumbnail(TBytes(fx::TinyJpeg().begin(), fx::TinyJpeg().begin() + 40)); }, true},
        {"TwoElements",
         [](fx::TTiffBuilder& b) {
             // Two elements in tag 513 are expected to stop IFD1 counting as a thumbnail
             // directory.
             b.Ifd1().Long(513, {8, 9});
         },
         false},
        {"WithStripOffsets",
         [](fx::TTiffBuilder& b) {
             // A tag 273 in IFD1 is expected to stop IFD1 counting as a thumbnail directory, even
             // with a real JPEG present.
             b.Ifd1().Long(273, {8});
             b.Thumbnail(fx::TinyJpeg());
         },
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fx::TTiffBuilder b;
        b.Ifd0().Short(0x0112, {1});
        c.Fill(b);
        TParsed p(b.Build());
        ASSERT_EQ(p.Chain.size(), 2u);
        EXPECT_EQ(p.Chain[1]->IsExifThumbnailDirectory(), c.IsThumbDir);
        TSink sink;
        if (std::string(c.Name) != "WithStripOffsets") {
            EXPECT_FALSE(p.Chain[1]->TryLoadExifThumbnail(sink));
            EXPECT_FALSE(sink.Loaded);
        }
    }
}

// AsString drops a denominator of 1 and gives an empty string for a denominator of 0; unsigned
// numerators up to 3000000000 print in full.
TEST(TiffFraction, Text) {
    struct TCase {
        std::uint32_t N, D;
        const char* Want;
    };
    for (const TCase c : {TCase{4523, 100, "4523/100"}, TCase{72, 1, "72"}, TCase{0, 1, "0"}, TCase{5, 0, ""},
                          TCase{3000000000u, 7, "3000000000/7"}})
        EXPECT_EQ((TTiffLongWordFraction{c.N, c.D}.AsString()), c.Want);
    EXPECT_EQ((TTiffLongIntFraction{-5, 1}.AsString()), "-5");
    EXPECT_EQ((TTiffLongIntFraction{-5, 3}.ToString()), "-5/3");
    EXPECT_TRUE((TTiffLongIntFraction{-5, 0}.MissingOrInvalid()));
    EXPECT_DOUBLE_EQ((TTiffLongWordFraction{1, 4}.Quotient()), 0.25);
    // A zero denominator gives a quotient of 0.0, not a division result.
    EXPECT_EQ((TTiffLongWordFraction{0, 0}.Quotient()), 0.0);
    const TTiffLongWordFraction f{7, 9};
    EXPECT_EQ(TTiffLongWordFraction::FromPackedValue(f.PackedValue()), f);
    // The packed 64-bit value keeps the numerator in its low 32 bits and round-trips through
    // FromPackedValue.
    EXPECT_EQ(f.PackedValue() & 0xFFFFFFFFu, 7u) << "numerator first in memory";
}

TEST(TiffFraction, FromString) {
    struct TCase {
        const char* Text;
        std::uint32_t N, D;
    };
    // Decimals are reduced, as with 0.5 to 1/2 and 1.25 to 5/4. A negative value, a number above
    // 4294967295, or malformed text gives {0, 0}, and 0.00001 gives 0/1.
    const TCase unsignedCases[] = {
        {"4523/100", 4523, 100}, {"0.5", 1, 2},     {"72", 72, 1}, {"1.25", 5, 4}, {"4294967295/1", 4294967295u, 1},
        {"4294967296/1", 0, 0},  {"-1/2", 0, 0},    {"abc", 0, 0}, {"", 0, 0},     {"1/", 0, 0},
        {"-0.5", 0, 0},          {"0.00001", 0, 1},
    };
    for (const TCase& c : unsignedCases)
        EXPECT_EQ(TTiffLongWordFraction::CreateFromString(c.Text), (TTiffLongWordFraction{c.N, c.D})) << c.Text;
    EXPECT_EQ(TTiffLongIntFraction::CreateFromString("-0.5"), (TTiffLongIntFraction{-1, 2}));
    EXPECT_EQ(TTiffLongIntFraction::CreateFromString("-5/3"), (TTiffLongIntFraction{-5, 3}));
    // 3000000000 is out of the signed 32-bit range, so the result is {0, 0}, like the rejected
    // exponent form below.
    EXPECT_EQ(TTiffLongIntFraction::CreateFromString("3000000000/1"), (TTiffLongIntFraction{0, 0}));
    EXPECT_EQ(TTiffLongIntFraction::CreateFromString("300000"), (TTiffLongIntFraction{300000, 1}));
    EXPECT_EQ(TTiffLongIntFraction::CreateFromString("1e10"), (TTiffLongIntFraction{0, 0}));
}

TEST(TiffTagInfo, WellFormedness) {
    struct TCase {
        std::uint16_t Type;
        std::int32_t Count;
        bool Well;
        std::int32_t Size;
    };
    // DataSize is element size × count: SHORT 2 × 2 = 4, RATIONAL 8 × 3 = 24, and RATIONAL 8 ×
    // 0x0FFFFFFF = 0x7FFFFFF8. At 0x10000000 the product is 0x80000000, past INT32_MAX, so the
    // entry is not well formed and its size is 0; type 0, type 14 and a negative count also give
    // size 0.
    const TCase cases[] = {
        {1, 0, true, 0},
        {3, 2, true, 4},
        {5, 3, true, 24},
        {12, 1, true, 8},
        {13, 1, true, 4},
        {0, 1, false, 0},
        {14, 1, false, 0},
        {3, -1, false, 0},
        {5, 0x0FFFFFFF, true, 0x7FFFFFF8},
        {5, 0x10000000, false, 0},
        {1, INT32_MAX, true, INT32_MAX},
    };
    for (const TCase& c : cases) {
        TTiffTagInfo info;
        info.DataType = c.Type;
        info.ElementCount = c.Count;
        EXPECT_EQ(info.IsWellFormed(), c.Well) << c.Type << "/" << c.Count;
        EXPECT_EQ(info.DataSize(), c.Size) << c.Type << "/" << c.Count;
    }
}

} // namespace

namespace {

// Walks everything a parser offers: the chain, every tag's value, the sub-directories and the thumbnail.
void WalkEverything(const TBytes& ABytes) {
    struct TSink : IStreamPersist {
        // Consumes the stream like a real reader would, without keeping anything.
        void LoadFromStream(TStream& AStream) override { AStream.Seek(0, TSeekOrigin::soEnd); }
        void SaveToStream(TStream&) const override {}
    } sink;
    TMemoryStream s;
    fx::LoadInto(s, ABytes);
    std::shared_ptr<ITiffParser> parser;
    // EInvalidTiffData from ParseTiff is the one exception tolerated; any other exception from the
    // walk fails the test.
    try {
        parser = ParseTiff(s);
    } catch (const EInvalidTiffData&) {
        return;
    }
    auto dirs = parser->GetEnumerator();
    // Capped at 16 directories, as in TParsed, so a looping chain cannot hang the walk.
    for (int n = 0; n < 16 && dirs.MoveNext(); ++n) {
        const auto dir = dirs.Current();
        auto tags = dir->GetEnumerator();
        while (tags->MoveNext()) {
            const auto tag = tags->Current();
            // No tag may report more data than the whole input holds, however its count or offset
            // was damaged.
            EXPECT_LE(tag->Data().Size(), static_cast<std::int64_t>(ABytes.size()));
            std::shared_ptr<IFoundTiffDirectory> sub;
            // Every tag is offered as a sub-directory pointer; whatever it accepts is walked one
            // level deep.
            if (parser->ParseSubDirectory(*tag, sub)) {
                auto subTags = sub->GetEnumerator();
                while (subTags->MoveNext())
                    subTags->Current();
            }
        }
        // Results are ignored; only reaching the end without an unexpected exception counts.
        dir->IsExifThumbnailDirectory();
        dir->TryLoadExifThumbnail(sink);
    }
}

// Feeds every prefix of a full image, from 0 bytes to all of it, and then that image with every
// third byte set in turn to 0x00, 0xFF and 0x80, in both byte orders.
TEST(TiffHostile, EveryTruncationAndByteFlipIsTolerated) {
    for (const TEndianness order : {LE, BE}) {
        fx::TTiffBuilder b(order);
        b.Ifd0().Ascii(0x010F, "Maker").Ascii(0x0110, "Model").Rational(0x011A, {{72, 1}});
        b.Exif()
            .Short(0x8827, {100})
            .Undefined(0x927C, fx::Bytes(std::string_view("Nikon\0\x02 maker note bytes", 24)));
        b.Gps().GpsPosition('N', {{40, 1}, {26, 1}, {4523, 100}}, 'E', {{3, 1}, {4231, 100}, {0, 1}});
        b.Interop().Ascii(1, "R98");
        b.Thumbnail(fx::TinyJpeg());
        const TBytes good = b.Build();
        for (std::size_t keep = 0; keep <= good.size(); ++keep)
            WalkEverything(TBytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep)));
        for (std::size_t at = 0; at < good.size(); at += 3) {
            for (const std::uint8_t value : {0x00, 0xFF, 0x80}) {
                TBytes flipped = good;
                flipped[at] = value;
                WalkEverything(flipped);
            }
        }
    }
}

} // namespace
