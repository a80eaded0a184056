// The whole-file TIFF rewriter on hostile structures: only the known pointer tags are followed, each directory is
// written once, plain values stay as they were, and the copy never outgrows the file it came from.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "exif/Exif.h"
#include "exif/TiffWriter.h"
#include "support/ExifFixtures.h"

namespace {

using K = TExifSectionKind;

// A little-endian TIFF put together entry by entry at chosen offsets, for structures no builder would make.
struct TRawEntry {
    std::uint16_t ID, Type;
    std::uint32_t Count, Field;
};

class TRawTiff {
public:
    TRawTiff() : FBytes{'I', 'I', 42, 0, 8, 0, 0, 0} {}
    void Directory(std::uint32_t AOffset, const std::vector<TRawEntry>& AEntries, std::uint32_t ANext = 0) {
        Grow(AOffset + 6 + 12 * AEntries.size());
        Put16(AOffset, static_cast<std::uint16_t>(AEntries.size()));
        std::uint32_t at = AOffset + 2;
        for (const TRawEntry& e : AEntries) {
            Put16(at, e.ID);
            Put16(at + 2, e.Type);
            Put32(at + 4, e.Count);
            Put32(at + 8, e.Field);
            at += 12;
        }
        Put32(at, ANext);
    }
    void Bytes(std::uint32_t AOffset, const fx::TBytes& ABytes) {
        Grow(AOffset + ABytes.size());
        std::memcpy(FBytes.data() + AOffset, ABytes.data(), ABytes.size());
    }
    const fx::TBytes& Build() const { return FBytes; }

private:
    void Grow(std::size_t ASize) {
        if (FBytes.size() < ASize)
            FBytes.resize(ASize);
    }
    void Put16(std::size_t AAt, std::uint16_t AValue) { std::memcpy(FBytes.data() + AAt, &AValue, 2); }
    void Put32(std::size_t AAt, std::uint32_t AValue) { std::memcpy(FBytes.data() + AAt, &AValue, 4); }
    fx::TBytes FBytes;
};

std::uint16_t U16(const fx::TBytes& AB, std::size_t AAt) {
    std::uint16_t v;
    std::memcpy(&v, AB.data() + AAt, 2);
    return v;
}

std::uint32_t U32(const fx::TBytes& AB, std::size_t AAt) {
    std::uint32_t v;
    std::memcpy(&v, AB.data() + AAt, 4);
    return v;
}

// The entry with AID in the little-endian directory at ADir, as (type, count, field); type 0 when absent.
TRawEntry Entry(const fx::TBytes& AB, std::uint32_t ADir, std::uint16_t AID) {
    const int count = U16(AB, ADir);
    for (int i = 0; i < count; ++i) {
        const std::size_t e = ADir + 2 + 12 * i;
        if (U16(AB, e) == AID)
            return {AID, U16(AB, e + 2), U32(AB, e + 4), U32(AB, e + 8)};
    }
    return {AID, 0, 0, 0};
}

struct TKeepAll : ITiffRewriteCallback {
    void AddTagsToWrite(TTiffDirectoryRewriter&) override {}
    bool KeepSourceTag(ITiffDirectory&, TTiffTagID, TTiffDataType) override { return true; }
};

fx::TBytes Rewrite(const fx::TBytes& ASource) {
    TMemoryStream in, out;
    fx::LoadInto(in, ASource);
    TKeepAll keep;
    RewriteTiff(in, out, keep);
    return fx::StreamBytes(out);
}

fx::TBytes Regression(const char* AName) {
    const char* source = std::getenv("TESSALY_SOURCE_DIR");
    return fx::ReadFile(std::filesystem::path(source ? source : ".") / "tests/exif/regressions" / AName);
}

// The clean of the program, in memory: load, clear GPS, save.
fx::TBytes Clean(const fx::TBytes& ASource) {
    TMemoryStream image;
    fx::LoadInto(image, ASource);
    TExifData data;
    EXPECT_TRUE(data.LoadFromGraphic(image));
    data.GetSection(K::esGPS).Clear();
    data.SaveToGraphic(image);
    return fx::StreamBytes(image);
}

} // namespace

// Five private LONG tags per directory all point at the next directory, eight levels deep, next to a plain
// RowsPerStrip of 16: the copy once grew to megabytes and RowsPerStrip came out as an offset.
TEST(TiffRewrite, FanOutIsNotFollowedAndPlainLongsKeepTheirValues) {
    const fx::TBytes source = Regression("tiff-fanout-plain-longs.jpg");
    ASSERT_GT(source.size(), 600u);
    const fx::TBytes out = Clean(source);
    EXPECT_LE(out.size(), source.size());

    const std::uint32_t ifd0 = U32(out, 4), oldIfd0 = U32(source, 4);
    EXPECT_EQ(Entry(out, ifd0, 0x8825).Type, 0); // GPS gone
    const TRawEntry rows = Entry(out, ifd0, 0x0116);
    EXPECT_EQ(rows.Type, 4);
    EXPECT_EQ(rows.Field, 16u);
    for (std::uint16_t id = 0xC000; id < 0xC005; ++id) {
        const TRawEntry before = Entry(source, oldIfd0, id), after = Entry(out, ifd0, id);
        EXPECT_EQ(after.Type, before.Type) << id;
        EXPECT_EQ(after.Count, 1u) << id;
        EXPECT_EQ(after.Field, before.Field) << id; // the value, not a new offset
    }
    TMemoryStream back;
    fx::LoadInto(back, out);
    TExifData reloaded;
    ASSERT_TRUE(reloaded.LoadFromGraphic(back));
    EXPECT_EQ(reloaded.GetSection(K::esGPS).Count(), 0);
}

// SubIFDs with several directories, one of them twice, and the Exif pointer at the same directory again: every
// directory is written once, and each pointer value leads to the rewritten directory.
TEST(TiffRewrite, SubIfdsAreFollowedAndEachDirectoryIsWrittenOnce) {
    TRawTiff tiff;
    // IFD0 at 8: 0x0100, SubIFDs (3 LONGs at 200) and Exif at D2.
    tiff.Directory(8, {{0x0100, 3, 1, 640}, {0x014A, 4, 3, 200}, {0x8769, 4, 1, 300}});
    tiff.Bytes(200, {0, 1, 0, 0, 0x2C, 1, 0, 0, 0, 1, 0, 0}); // D1 at 256, D2 at 300, D1 again
    tiff.Directory(256, {{0x0100, 3, 1, 7}, {0x0131, 2, 8, 400}});
    tiff.Directory(300, {{0x0100, 3, 1, 9}});
    tiff.Bytes(400, fx::Bytes(std::string_view("sub one\0", 8)));
    const fx::TBytes source = tiff.Build();

    const fx::TBytes out = Rewrite(source);
    EXPECT_LE(out.size(), source.size());
    const std::uint32_t ifd0 = U32(out, 4);
    EXPECT_EQ(Entry(out, ifd0, 0x0100).Field, 640u);
    const TRawEntry subs = Entry(out, ifd0, 0x014A);
    ASSERT_EQ(subs.Type, 4);
    ASSERT_EQ(subs.Count, 2u); // the repeated directory is not written twice
    EXPECT_EQ(Entry(out, ifd0, 0x8769).Type, 0); // nor is the directory the Exif pointer shares
    const std::uint32_t d1 = U32(out, subs.Field), d2 = U32(out, subs.Field + 4);
    EXPECT_EQ(Entry(out, d1, 0x0100).Field, 7u);
    const TRawEntry text = Entry(out, d1, 0x0131);
    ASSERT_EQ(text.Count, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data() + text.Field)), "sub one");
    EXPECT_EQ(Entry(out, d2, 0x0100).Field, 9u);
}

// Values that overlap one another at shifted offsets would multiply the copy; the rewrite refuses before writing
// and a save leaves the file as it was.
TEST(TiffRewrite, OverlappingValuesAreRefusedAndTheFileStaysAsItWas) {
    TRawTiff tiff;
    std::vector<TRawEntry> entries;
    for (std::uint16_t i = 0; i < 40; ++i)
        entries.push_back({static_cast<std::uint16_t>(0xC000 + i), 7, 400, 8u + 2u * i});
    entries.push_back({0x8825, 4, 1, 1000});
    tiff.Directory(8, entries);
    tiff.Directory(1000, {{1, 2, 2, 'N'}});
    const fx::TBytes source = tiff.Build();

    TMemoryStream in, out;
    fx::LoadInto(in, source);
    TKeepAll keep;
    try {
        RewriteTiff(in, out, keep);
        ADD_FAILURE() << "a copy of " << out.Size() << " bytes was written";
    } catch (const EInvalidTiffData& e) {
        EXPECT_NE(std::string(e.what()).find("overlap"), std::string::npos) << e.what();
    }
    EXPECT_EQ(out.Size(), 0);

    TMemoryStream image;
    fx::LoadInto(image, source);
    TExifData data;
    ASSERT_TRUE(data.LoadFromGraphic(image));
    data.GetSection(K::esGPS).Clear();
    EXPECT_THROW(data.SaveToGraphic(image), EInvalidTiffData);
    EXPECT_EQ(fx::StreamBytes(image), source);
}

// A long chain comes through whole, each directory with its own value, in the order of the chain.
TEST(TiffRewrite, LongChainKeepsEveryDirectory) {
    constexpr std::uint32_t count = 3000;
    TRawTiff tiff;
    for (std::uint32_t i = 0; i < count; ++i)
        tiff.Directory(8 + 18 * i, {{0x0100, 4, 1, i}}, i + 1 < count ? 8 + 18 * (i + 1) : 0);
    const fx::TBytes out = Rewrite(tiff.Build());
    std::uint32_t at = U32(out, 4), seen = 0;
    while (at != 0 && seen <= count) {
        EXPECT_EQ(Entry(out, at, 0x0100).Field, seen);
        at = U32(out, at + 14);
        ++seen;
    }
    EXPECT_EQ(seen, count);
}

namespace {

// A stream of ASize bytes of which only AHead is stored: the rest reads as zeros. It stands for a file of
// several GiB without holding one.
class TSparseStream : public TStream {
public:
    TSparseStream(fx::TBytes AHead, std::int64_t ASize) : FHead(std::move(AHead)), FSize(ASize) {}
    std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
        const std::int64_t n = std::max<std::int64_t>(0, std::min(ACount, FSize - FPosition));
        auto* out = static_cast<std::uint8_t*>(ABuffer);
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t at = FPosition + i;
            out[i] = at < static_cast<std::int64_t>(FHead.size()) ? FHead[static_cast<std::size_t>(at)] : 0;
        }
        FPosition += n;
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override {
        FPosition = (AOrigin == TSeekOrigin::soBeginning ? 0 : AOrigin == TSeekOrigin::soCurrent ? FPosition : FSize) +
                    AOffset;
        return FPosition;
    }
    std::int64_t Size() override { return FSize; }
    void SetSize(std::int64_t) override {}

private:
    fx::TBytes FHead;
    std::int64_t FSize;
    std::int64_t FPosition = 0;
};

} // namespace

// Strips whose offset and count reach past 4 GiB. A copy whose own offsets would pass 4 GiB is refused with a
// clear error before a byte is written; a piece that ends past 4 GiB in a larger source but fits once moved
// comes through; a table that points beyond the file is kept as it is.
TEST(TiffRewrite, OffsetsBeyondFourGiB) {
    constexpr std::int64_t GiB = std::int64_t{1} << 30;
    struct TCase {
        const char* Name;
        std::int64_t SourceSize;
        std::vector<std::uint32_t> Offsets, Counts;
        bool Refused;
    };
    const TCase cases[] = {
        {"CopyWouldPassFourGiB", 6 * GiB, {0x100, 0xC0000100u}, {0xC0000000u, 0x40000000u}, true},
        {"PieceEndingPastFourGiBIsMoved", 4 * GiB + 4096, {0xFFFFFF00u}, {0x200}, false},
        {"TablePointingPastTheFileIsKept", 4096, {0xFFFFFF00u}, {0x200}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto count = static_cast<std::uint32_t>(c.Offsets.size());
        TRawTiff tiff;
        // Two entries hold their values in place; with two strips the tables stand at 64 and 72.
        const std::uint32_t offsets = count == 1 ? c.Offsets[0] : 64, counts = count == 1 ? c.Counts[0] : 72;
        tiff.Directory(8, {{0x0100, 4, 1, 7}, {0x0111, 4, count, offsets}, {0x0117, 4, count, counts}});
        if (count > 1) {
            fx::TBytes values(16);
            std::memcpy(values.data(), c.Offsets.data(), 8);
            std::memcpy(values.data() + 8, c.Counts.data(), 8);
            tiff.Bytes(64, values);
        }
        TSparseStream in(tiff.Build(), c.SourceSize);
        TMemoryStream out;
        TKeepAll keep;
        if (c.Refused) {
            try {
                RewriteTiff(in, out, keep);
                ADD_FAILURE() << "a copy of " << out.Size() << " bytes was written";
            } catch (const ETiffRewriteError& e) {
                EXPECT_STREQ(e.what(), "The rewritten TIFF data would need offsets beyond 4 GiB");
            }
            EXPECT_EQ(out.Size(), 0);
            continue;
        }
        ASSERT_NO_THROW(RewriteTiff(in, out, keep));
        const fx::TBytes copy = fx::StreamBytes(out);
        ASSERT_GE(copy.size(), 8u);
        const std::uint32_t ifd = U32(copy, 4);
        EXPECT_EQ(Entry(copy, ifd, 0x0100).Field, 7u);
        const TRawEntry strip = Entry(copy, ifd, 0x0111), size = Entry(copy, ifd, 0x0117);
        EXPECT_EQ(size.Field, c.Counts[0]);
        if (c.SourceSize > std::int64_t{0xFFFFFFFF}) {
            // Moved behind the directory, and the whole piece is there.
            EXPECT_LT(strip.Field, 0x1000u);
            EXPECT_EQ(copy.size(), strip.Field + std::size_t{c.Counts[0]});
        } else {
            EXPECT_EQ(strip.Field, c.Offsets[0]);
            EXPECT_LT(copy.size(), 4096u);
        }
    }
}
