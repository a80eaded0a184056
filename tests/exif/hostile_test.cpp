// Hostile input: every truncation and a fixed set of byte flips of the fixtures, and a fixed set of both for the
// corpus photos. Each variant must load and give the text of every tag, or fail with one of the engine's own
// exceptions; one that loads is then cleaned (GPS cleared, saved into memory), and the copy must load again
// without GPS. A crash, a hang, a sanitizer report, any other exception or a broken copy fails the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "exif/Exif.h"
#include "clean/Pipeline.h"
#include "clean/carriers/ExifGpsDirectory.h"
#include "clean/carriers/Xmp.h"
#include "clean/containers/Jpeg.h"
#include "exif/PositionScan.h"
#include "support/ExifFixtures.h"

namespace {

using K = TExifSectionKind;

enum class TOutcome { Loaded, Refused, EngineError };

// The saved copy must load without an exception and hold no GPS tags.
void CheckCopy(TMemoryStream& AImage) {
    AImage.SetPosition(0);
    TExifData back;
    try {
        back.LoadFromGraphic(AImage);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the saved copy does not load: " << e.what();
        return;
    }
    EXPECT_EQ(back.GetSection(K::esGPS).Count(), 0) << "the saved copy still has GPS tags";
    // A TIFF keeps no GPS directory anywhere in its chain either.
    AImage.SetPosition(0);
    if (!IsJPEGStream(AImage)) {
        EXPECT_FALSE(TiffHoldsGPSDirectory(AImage)) << "a GPS directory survived";
    }
}

// Loads, walks all six sections and reads every tag's text. Exceptions outside the engine's family propagate.
TOutcome LoadAndWalk(const std::uint8_t* AData, std::size_t ASize) {
    TUserMemoryStream stream(AData, static_cast<std::int64_t>(ASize));
    TExifData data;
    try {
        if (!data.LoadFromGraphic(stream)) return TOutcome::Refused;
        for (TExifSection& section : data)
            for (TExifTag& tag : section) {
                (void)tag.AsString();
                if (tag.ElementCount() > 0) (void)tag.ElementAsString(tag.ElementCount() - 1);
            }
        (void)data.HasThumbnail();
    } catch (const EOrvikExifException&) {
        return TOutcome::EngineError;
    } catch (const EReadError&) {
        return TOutcome::EngineError;
    } catch (const EStreamError&) {
        return TOutcome::EngineError;
    } catch (const EListError&) {
        return TOutcome::EngineError;
    } catch (const EInvalidOperation&) {
        return TOutcome::EngineError;
    }
    // The write path: what the program does to a copy.
    TMemoryStream image;
    image.WriteBuffer(AData, static_cast<std::int64_t>(ASize));
    try {
        data.GetSection(K::esGPS).Clear();
        data.SaveToGraphic(image);
        CheckCopy(image);
        return TOutcome::Loaded;
    } catch (const EOrvikExifException&) {
    } catch (const EReadError&) {
    } catch (const EStreamError&) {
    } catch (const EListError&) {
    } catch (const EInvalidOperation&) {
    }
    // A save that gives up leaves the image as it was.
    EXPECT_TRUE(image.Size() == static_cast<std::int64_t>(ASize) && std::memcmp(image.Memory(), AData, ASize) == 0)
        << "a failed save changed the image";
    return TOutcome::Loaded;
}

struct TTally {
    int Loaded = 0, Refused = 0, Errors = 0;
    void Add(TOutcome AOutcome) {
        (AOutcome == TOutcome::Loaded ? Loaded : AOutcome == TOutcome::Refused ? Refused : Errors)++;
    }
};

// Truncations at the given lengths, then byte flips at the given positions (three replacement kinds each).
TTally Mutate(fx::TBytes ABytes, const std::vector<std::size_t>& ACuts, const std::vector<std::size_t>& AFlips) {
    TTally tally;
    for (const std::size_t cut : ACuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        EXPECT_NO_THROW(tally.Add(LoadAndWalk(ABytes.data(), std::min(cut, ABytes.size()))));
    }
    for (const std::size_t at : AFlips) {
        if (at >= ABytes.size()) continue;
        const std::uint8_t old = ABytes[at];
        for (const std::uint8_t replacement : {std::uint8_t(old ^ 0xFF), std::uint8_t(0x00), std::uint8_t(0x7F)}) {
            if (replacement == old) continue;
            ABytes[at] = replacement;
            SCOPED_TRACE("byte " + std::to_string(at) + " = " + std::to_string(replacement));
            EXPECT_NO_THROW(tally.Add(LoadAndWalk(ABytes.data(), ABytes.size())));
        }
        ABytes[at] = old;
    }
    return tally;
}

std::vector<std::size_t> Every(std::size_t ACount) {
    std::vector<std::size_t> all(ACount);
    for (std::size_t i = 0; i < ACount; ++i) all[i] = i;
    return all;
}

fx::TTiffBuilder RichTiff(TEndianness AOrder) {
    fx::TTiffBuilder tiff(AOrder);
    tiff.Ifd0().Ascii(0x010F, "NIKON CORPORATION").Ascii(0x0110, "E1").Short(0x0112, {1}).Byte(
        ExifTag::WindowsTitle, {'T', 0, 'i', 0, 0, 0});
    fx::TIfdBuilder note;
    note.Short(1, {1, 2}).Ascii(2, "note").Long(3, {7});
    tiff.Exif()
        .Rational(0x829A, {{1, 60}})
        .SRational(0x9201, {{-3, 2}})
        .Undefined(0x9000, fx::Bytes("0230"))
        .Double(0x1234, {2.5})
        .Float(0x1235, {1.25f, 3.0f})
        .Undefined(ExifTag::MakerNote,
                   fx::MakerNote(fx::Concat({fx::Bytes(std::string("Nikon\0\2\x10\0\0", 10)), fx::Bytes("MM"),
                                             {0, 42, 0, 0, 0, 8}}),
                                 TEndianness::BigEndian, note, -10));
    tiff.Interop().Ascii(1, "R98");
    tiff.Gps().Byte(0, {2, 2, 0, 0}).GpsPosition('N', {{40, 1}, {26, 1}, {4523, 100}}, 'E', {{3, 1}, {4231, 100}, {0, 1}});
    tiff.Ifd1().Short(0x0103, {6});
    tiff.Thumbnail(fx::TinyJpeg());
    return tiff;
}

struct TFixture {
    const char* Name;
    fx::TBytes Bytes;
};

std::vector<TFixture> Fixtures() {
    const std::string packet = fx::XmpPacket("<exif:GPSLatitude>40,26.75N</exif:GPSLatitude>");
    return {
        {"JpegLittleEndian", fx::TJpegBuilder().Xmp(packet).Exif(RichTiff(TEndianness::SmallEndian).Build()).Build()},
        {"JpegBigEndian", fx::TJpegBuilder().Exif(RichTiff(TEndianness::BigEndian).Build()).Comment("x").Build()},
        {"Psd", fx::PsdFile({{1058, RichTiff(TEndianness::SmallEndian).Build()}, {1060, fx::Bytes(packet)}})},
        {"Tiff", RichTiff(TEndianness::BigEndian).Build()},
    };
}

TEST(ExifHostile, EveryTruncationAndFlipOfTheFixtures) {
    for (const TFixture& f : Fixtures()) {
        SCOPED_TRACE(f.Name);
        ASSERT_EQ(LoadAndWalk(f.Bytes.data(), f.Bytes.size()), TOutcome::Loaded);
        const TTally tally = Mutate(f.Bytes, Every(f.Bytes.size()), Every(f.Bytes.size()));
        // Most flips hit values, not structure: the loader keeps going.
        EXPECT_GT(tally.Loaded, static_cast<int>(f.Bytes.size()));
    }
}

TEST(ExifHostile, SelfReferencesEnd) {
    // Every pointer aims at IFD0 itself: the chain, the Exif, GPS and Interop pointers.
    fx::TTiffBuilder tiff;
    tiff.NoAutoPointers();
    tiff.Ifd0().Long(ExifTag::ExifSubDirectory, {8}).Long(ExifTag::GPSSubDirectory, {8}).Long(
        ExifTag::InteropSubDirectory, {8}).NextIfdOffset(8);
    const fx::TBytes jpeg = fx::TJpegBuilder().Exif(tiff.Build()).Build();
    EXPECT_EQ(LoadAndWalk(jpeg.data(), jpeg.size()), TOutcome::Loaded);
}

TEST(ExifHostile, SharedValuesCannotMultiplyMemory) {
    // 400 entries all claiming the same 55,000 bytes: loading them all would take 22 MB from a 60 KB segment.
    fx::TTiffBuilder tiff;
    tiff.Exif().Undefined(0x9286, fx::TBytes(55000, 0x41));
    for (TTiffTagID id = 0x1000; id < 0x1000 + 400; ++id) tiff.Ifd0().RawEntry(id, 7, 55000, 8);
    const fx::TBytes block = tiff.Build();
    const fx::TBytes jpeg = fx::TJpegBuilder().Exif(block).Build();
    TMemoryStream stream;
    fx::LoadInto(stream, jpeg);
    TExifData data;
    ASSERT_TRUE(data.LoadFromGraphic(stream));
    const TExifSection& general = data.GetSection(K::esGeneral);
    std::int64_t total = 0;
    int refused = 0;
    for (const TExifTag& tag : general) {
        total += tag.DataSize();
        if (!tag.WellFormed()) ++refused;
    }
    EXPECT_LE(total, static_cast<std::int64_t>(block.size() + 6) + 4 * general.Count());
    EXPECT_GT(refused, 390);
    EXPECT_TRUE(general.LoadErrors().Contains(TMetadataLoadError::leBadTagHeader));
    EXPECT_EQ(general.Find(0x1000)->DataSize(), 55000); // the first entries still load
    EXPECT_EQ(data.GetSection(K::esDetails).Find(0x9286)->DataSize(), 55000);
}

TEST(ExifHostile, CorpusPhotosAtFixedCutsAndFlips) {
    const std::filesystem::path dir = fx::CorpusDir();
    if (dir.empty()) GTEST_SKIP() << "corpus not found";
    int photos = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".jpg") continue;
        SCOPED_TRACE(entry.path().filename().string());
        fx::TBytes bytes = fx::ReadFile(entry.path());
        // The loader stops at the image data, so the head of the file is where variants differ.
        bytes.resize(std::min<std::size_t>(bytes.size(), 160 * 1024));
        const std::size_t metaEnd = std::min<std::size_t>(bytes.size(), 70 * 1024);
        std::mt19937 random(20261212u + static_cast<unsigned>(photos));
        std::vector<std::size_t> cuts, flips;
        for (std::size_t i = 0; i < 64; ++i) cuts.push_back(i); // the first segment headers, byte by byte
        for (int i = 0; i < 200; ++i) cuts.push_back(random() % bytes.size());
        for (int i = 0; i < 150; ++i) flips.push_back(random() % metaEnd);
        const TTally tally = Mutate(bytes, cuts, flips);
        EXPECT_GT(tally.Loaded, 0);
        ++photos;
    }
    EXPECT_GT(photos, 0);
}

} // namespace

// Every input that once crashed the engine or broke a copy (fuzzing findings, reported files) is kept in
// tests/exif/regressions and goes through load, clean and the second look again under the sanitizers.
TEST(ExifHostile, RegressionFilesLoadAndClean) {
    const char* source = std::getenv("TESSALY_SOURCE_DIR");
    const std::filesystem::path dir = std::filesystem::path(source ? source : ".") / "tests/exif/regressions";
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no regression folder at " << dir;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        const fx::TBytes bytes = fx::ReadFile(entry.path());
        EXPECT_NO_THROW((void)LoadAndWalk(bytes.data(), bytes.size()));
        EXPECT_NO_THROW((void)ScanPositionSigns(bytes.data(), bytes.size()));
        ++files;
    }
    EXPECT_GT(files, 0);
}
