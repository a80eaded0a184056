// WebP, PNG and TIFF through the pipeline: fixtures built in code with each carrier where writers put it, and
// real files from the corpora. Outside readers judge each copy: exiftool (no position, every other tag equal),
// webpinfo, pngcheck and tiffinfo (the copy passes when the original does) and ImageMagick (the same pixels).

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "clean/Pipeline.h"
#include "support/ExifFixtures.h"
#include "support/ExiftoolView.h"
#include "support/FormatFixtures.h"

namespace {

namespace fs = std::filesystem;

bool Have(const char* ATool) {
    return std::system((std::string("command -v ") + ATool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quoted(const fs::path& APath) {
    return "'" + APath.string() + "'";
}

fx::TBytes GpsTiff() {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Maker").Ascii(0x0110, "Model");
    tiff.Exif().Ascii(0x9003, "2024:05:06 07:08:09");
    tiff.Gps().GpsPosition('N', {{40, 1}, {26, 1}, {4630, 100}}, 'W', {{79, 1}, {58, 1}, {5648, 100}});
    return tiff.Build();
}

std::string GpsXmp() {
    return fx::XmpPacket("<exif:GPSLatitude>40,26.7717N</exif:GPSLatitude>"
                         "<exif:GPSLongitude>79,58.9413W</exif:GPSLongitude><dc:format>image/png</dc:format>");
}

TLocationPlaces PlacesOf(const fx::TBytes& AFile) {
    const TMemoryFileReader reader(AFile.data(), AFile.size());
    return SurveyPhoto(reader).Findings.Places;
}

// Cleans AOriginal into ACopy and holds the copy against the outside readers. AChecker is a command that
// validates the format ("pngcheck -q"); it must accept the copy when it accepts the original.
void CleanAndCheck(const fs::path& AOriginal, const fs::path& ACopy, const std::string& AChecker) {
    ASSERT_NO_THROW(WriteCleanCopy(AOriginal.string(), ACopy.string()));
    EXPECT_TRUE(PlacesOf(fx::ReadFile(ACopy)).Empty());
    if (fx::HaveExiftool())
        for (const std::string& fault : fx::CleaningFaults(fx::Exiftool(AOriginal), fx::Exiftool(ACopy)))
            ADD_FAILURE() << fault;
    const std::string tool = AChecker.substr(0, AChecker.find(' '));
    if (Have(tool.c_str())) {
        const auto passes = [&](const fs::path& AFile) {
            return std::system((AChecker + " " + Quoted(AFile) + " >/dev/null 2>&1").c_str()) == 0;
        };
        if (passes(AOriginal)) {
            EXPECT_TRUE(passes(ACopy)) << tool << " rejects the copy";
        }
    }
    if (Have("convert")) {
        const auto pixels = [](const fs::path& AFile) {
            return fx::RunCommand("convert " + Quoted(AFile) + " -format %# info: 2>/dev/null");
        };
        const std::string before = pixels(AOriginal);
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(pixels(ACopy), before);
    }
}

// --- WebP ---

struct TWebpCase {
    const char* Name;
    std::vector<fx::TRiffChunk> Chunks;
};

// The EXIF and XMP chunks are cleaned where they stand: before or after the bitstream, behind unknown chunks,
// of odd length (padded), with or without "Exif\0\0" first. The copy has the original's size and every byte
// outside the carriers' data.
TEST(Webp, ExifAndXmpChunksAreCleanedWhereTheyStand) {
    const fx::TBytes tiff = GpsTiff();
    fx::TBytes odd = tiff;
    odd.push_back(0); // an odd length: the chunk gets a pad byte
    const fx::TBytes stray = fx::Concat({fx::Bytes(std::string_view("Exif\0\0", 6)), tiff});
    const fx::TBytes xmp = fx::Bytes(GpsXmp());
    const std::vector<TWebpCase> cases = {
        {"exif-before-image", {fx::WebpExtended(true, false), {"EXIF", tiff}, fx::WebpImage()}},
        {"exif-after-image", {fx::WebpExtended(true, true), fx::WebpImage(), {"EXIF", tiff}, {"XMP ", xmp}}},
        {"after-unknown-odd", {fx::WebpExtended(true, false), {"ABCD", {1, 2, 3}}, fx::WebpImage(), {"EXIF", odd}}},
        {"stray-exif-header", {fx::WebpExtended(true, true), fx::WebpImage(), {"XMP ", xmp}, {"EXIF", stray}}},
    };
    fx::TTempDir dir;
    for (const TWebpCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const fx::TBytes file = fx::WebpFile(c.Chunks);
        ASSERT_FALSE(PlacesOf(file).Empty());
        const fs::path original = dir / (std::string(c.Name) + ".webp");
        const fs::path copy = dir / (std::string(c.Name) + "-clean.webp");
        fx::WriteFile(original, file);
        CleanAndCheck(original, copy, "webpinfo -quiet");
        const fx::TBytes cleaned = fx::ReadFile(copy);
        ASSERT_EQ(cleaned.size(), file.size());
        // Every byte outside the carriers' data is the original's.
        EXPECT_TRUE(std::equal(file.begin(), file.begin() + 12, cleaned.begin()));
        std::size_t at = 12;
        for (const fx::TRiffChunk& chunk : c.Chunks) {
            const bool carrier = chunk.Type == "EXIF" || chunk.Type == "XMP ";
            const std::size_t end = at + 8 + chunk.Data.size() + chunk.Data.size() % 2;
            const std::size_t from = carrier ? at + 8 : end;
            EXPECT_TRUE(std::equal(file.begin() + static_cast<std::ptrdiff_t>(at),
                                   file.begin() + static_cast<std::ptrdiff_t>(from),
                                   cleaned.begin() + static_cast<std::ptrdiff_t>(at)) &&
                        std::equal(file.begin() + static_cast<std::ptrdiff_t>(at + 8 + chunk.Data.size()),
                                   file.begin() + static_cast<std::ptrdiff_t>(end),
                                   cleaned.begin() + static_cast<std::ptrdiff_t>(at + 8 + chunk.Data.size())))
                << chunk.Type << " changed outside its data";
            if (!carrier) {
                EXPECT_TRUE(std::equal(file.begin() + static_cast<std::ptrdiff_t>(at),
                                       file.begin() + static_cast<std::ptrdiff_t>(end),
                                       cleaned.begin() + static_cast<std::ptrdiff_t>(at)))
                    << chunk.Type << " changed";
            }
            at = end;
        }
    }
}

// A chunk structure that cannot be walked to its end may hide a carrier: the clean is refused and no copy is
// left; a chunk size past the end and a RIFF size past the end of the file are both read safely.
TEST(Webp, ChunksRunningPastTheEndAreRefused) {
    fx::TBytes file = fx::WebpFile({fx::WebpExtended(true, false), fx::WebpImage(), {"EXIF", GpsTiff()}});
    fx::TBytes cut(file.begin(), file.end() - 20); // the EXIF chunk runs past the end
    fx::TTempDir dir;
    fx::WriteFile(dir / "cut.webp", cut);
    EXPECT_THROW(WriteCleanCopy((dir / "cut.webp").string(), (dir / "copy.webp").string()), ELocationNotRemovable);
    EXPECT_FALSE(fs::exists(dir / "copy.webp"));
    // A photo without a position is copied as it is.
    const fx::TBytes plain = fx::WebpFile({fx::WebpImage(), {"XMP ", fx::Bytes(fx::XmpPacket())}});
    fx::WriteFile(dir / "plain.webp", plain);
    ASSERT_NO_THROW(WriteCleanCopy((dir / "plain.webp").string(), (dir / "plain-copy.webp").string()));
    EXPECT_EQ(fx::ReadFile(dir / "plain-copy.webp"), plain);
}

fs::path FormatsCorpus() {
    const fs::path corpus = fx::CorpusDir();
    return corpus.empty() ? fs::path() : corpus.parent_path() / "corpus-formats";
}

TEST(Webp, CameraWebpFromTheCorpus) {
    const fs::path photo = FormatsCorpus() / "HTC-Desire.webp";
    if (!fs::exists(photo))
        GTEST_SKIP() << "corpus-formats not found";
    ASSERT_TRUE(PlacesOf(fx::ReadFile(photo)).Contains(TLocationPlace::lpExif));
    fx::TTempDir dir;
    CleanAndCheck(photo, dir / "copy.webp", "webpinfo -quiet");
    EXPECT_EQ(fs::file_size(dir / "copy.webp"), fs::file_size(photo));
}

} // namespace
