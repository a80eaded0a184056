// WebP, PNG and TIFF through the pipeline: fixtures built in code with each carrier where writers put it, and
// real files from the corpora. Outside readers judge each copy: exiftool (no position, every other tag equal),
// webpinfo, pngcheck and tiffinfo (the copy passes when the original does) and ImageMagick (the same pixels).

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "clean/Pipeline.h"
#include "clean/carriers/ExifGpsDirectory.h"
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
// validates the format ("pngcheck -q"); it must accept the copy when it accepts the original. APixels: ImageMagick
// decodes the file (not a DNG: its strips are compared instead).
void CleanAndCheck(const fs::path& AOriginal, const fs::path& ACopy, const std::string& AChecker,
                   bool APixels = true) {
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
    if (APixels && Have("convert")) {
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

// --- PNG ---

struct TPngCase {
    const char* Name;
    fx::TPngChunk Carrier;
    bool After = false;     // after IDAT
    bool SizeKept = true;   // cleaned in place (only compressed and dropped chunks change the size)
};

// Each carrier a writer uses, compressed and not: the copy holds no position, every other chunk keeps its bytes,
// and the carrier chunk keeps its length unless it is compressed or dropped.
TEST(Png, EachCarrierChunkIsCleaned) {
    const fx::TBytes exif = fx::Concat({fx::Bytes(std::string_view("Exif\0\0", 6)), GpsTiff()});
    const std::string xmp = GpsXmp();
    const std::vector<TPngCase> cases = {
        {"exif-chunk", {"eXIf", GpsTiff()}, false, true},
        {"exif-chunk-after-image", {"eXIf", GpsTiff()}, true, true},
        {"xmp", fx::PngInternationalText("XML:com.adobe.xmp", xmp, false), false, true},
        {"xmp-compressed", fx::PngInternationalText("XML:com.adobe.xmp", xmp, true), true, false},
        {"exif-profile", fx::PngText("Raw profile type exif", fx::HexProfile("exif", exif)), false, true},
        {"exif-profile-compressed", fx::PngCompressedText("Raw profile type exif", fx::HexProfile("exif", exif)), false, false},
        {"app1-profile", fx::PngCompressedText("Raw profile type APP1", fx::HexProfile("APP1", exif)), true, false},
        {"xmp-profile", fx::PngText("Raw profile type xmp", fx::HexProfile("xmp", fx::Bytes(xmp))), false, true},
        {"xmp-profile-international", fx::PngInternationalText("Raw profile type xmp", fx::HexProfile("xmp", fx::Bytes(xmp)), true), false, false},
        {"gps-text", fx::PngText("exif:GPSLatitude", "40/1, 26/1, 4630/100"), false, false},
        {"gps-text-compressed", fx::PngCompressedText("exif:GPSLongitude", "79/1, 58/1, 5648/100"), true, false},
    };
    fx::TTempDir dir;
    for (const TPngCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const fx::TPngChunk comment = fx::PngText("Comment", "kept");
        const fx::TBytes file = c.After ? fx::PngFile({comment}, {c.Carrier}) : fx::PngFile({c.Carrier, comment});
        ASSERT_FALSE(PlacesOf(file).Empty());
        const fs::path original = dir / (std::string(c.Name) + ".png");
        const fs::path copy = dir / (std::string(c.Name) + "-clean.png");
        fx::WriteFile(original, file);
        CleanAndCheck(original, copy, "pngcheck -q");
        const fx::TBytes cleaned = fx::ReadFile(copy);
        EXPECT_EQ(cleaned.size() == file.size(), c.SizeKept);
        const std::vector<fx::TPngChunk> before = fx::PngChunks(file), after = fx::PngChunks(cleaned);
        const bool dropped = c.Carrier.Type != "eXIf" && std::string_view(reinterpret_cast<const char*>(c.Carrier.Data.data()),
                                                                          8) == "exif:GPS";
        ASSERT_EQ(after.size(), before.size() - (dropped ? 1 : 0));
        for (std::size_t k = 0, j = 0; k < before.size(); ++k) {
            if (before[k].Type == c.Carrier.Type && before[k].Data == c.Carrier.Data) {
                if (!dropped) {
                    EXPECT_NE(after[j].Data, before[k].Data);
                    EXPECT_EQ(after[j].Type, before[k].Type);
                    ++j;
                }
                continue;
            }
            EXPECT_EQ(after[j].Type, before[k].Type);
            EXPECT_EQ(after[j].Data, before[k].Data) << before[k].Type << " changed";
            ++j;
        }
    }
}

// PNGs as users get them: ImageMagick's convert keeps the photo's Exif as eXIf and as exif:* text chunks, the
// GPS ones among them.
TEST(Png, ConvertedCorpusPhotos) {
    const fs::path corpus = fx::CorpusDir();
    if (corpus.empty() || !Have("convert"))
        GTEST_SKIP() << "corpus or convert not found";
    fx::TTempDir dir;
    int withPosition = 0;
    for (const char* name : {"DSCN0010.jpg", "Apple iPhone 4.jpg", "Canon_40D.jpg"}) {
        if (!fs::exists(corpus / name))
            continue;
        SCOPED_TRACE(name);
        const fs::path png = dir / (std::string(name) + ".png");
        fx::RunCommand("convert " + Quoted(corpus / name) + " -resize 32x32 " + Quoted(png));
        ASSERT_TRUE(fs::exists(png));
        withPosition += PlacesOf(fx::ReadFile(png)).Empty() ? 0 : 1;
        CleanAndCheck(png, dir / (std::string(name) + "-clean.png"), "pngcheck -q");
    }
    EXPECT_GT(withPosition, 0);
}

// A compressed carrier that does not inflate cannot be judged: refused, no copy.
TEST(Png, DamagedCompressedCarrierIsRefused) {
    fx::TPngChunk broken = fx::PngCompressedText("Raw profile type exif", "x");
    broken.Data.back() ^= 0xFF;
    broken.Data.resize(broken.Data.size() - 2);
    fx::TTempDir dir;
    fx::WriteFile(dir / "broken.png", fx::PngFile({broken}));
    EXPECT_THROW(WriteCleanCopy((dir / "broken.png").string(), (dir / "copy.png").string()), ELocationNotRemovable);
    EXPECT_FALSE(fs::exists(dir / "copy.png"));
}

// --- TIFF, DNG ---

std::string DroneXmp() {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "<rdf:Description rdf:about=\"\" xmlns:drone-dji=\"http://www.dji.com/drone-dji/1.0/\"\n"
           " drone-dji:GpsLatitude=\"22.5428\" drone-dji:GpsLongitude=\"113.9580\"\n"
           " drone-dji:AbsoluteAltitude=\"+87.53\" drone-dji:RelativeAltitude=\"+40.10\"\n"
           " drone-dji:GimbalYawDegree=\"-12.30\"/>\n"
           "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

struct TTiffCase {
    const char* Name;
    fx::TTiffImage Image;
};

// The GPS directory is unlinked where it stands, before or after the strips; a drone's XMP loses its position
// in place; a DNG's SubIFD and its strip stay where they are. The copy has the original's size and its strips'
// bytes.
TEST(Tiff, PositionsAreTakenOutWithoutMovingAnything) {
    const fx::TTiffEntry make = fx::TiffAscii(0x010F, "Maker");
    const fx::TTiffEntry drone = fx::TiffBytes(700, 1, fx::Bytes(DroneXmp()));
    const fx::TTiffEntry dngVersion = fx::TiffBytes(0xC612, 1, {1, 4, 0, 0});
    const fx::TTiffEntry model = fx::TiffAscii(0xC614, "Maker Model");
    const std::vector<TTiffCase> cases = {
        {"gps-before-strips", fx::TiffFile({make}, true, fx::TStripPlace::AfterDirectories)},
        {"gps-after-strips", fx::TiffFile({make}, true, fx::TStripPlace::BeforeDirectories)},
        {"drone-xmp", fx::TiffFile({make, drone}, false, fx::TStripPlace::BeforeDirectories)},
        {"drone-xmp-and-gps", fx::TiffFile({make, drone}, true, fx::TStripPlace::AfterDirectories)},
        {"dng", fx::TiffFile({make, dngVersion, model}, true, fx::TStripPlace::BeforeDirectories, true)},
    };
    fx::TTempDir dir;
    for (const TTiffCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const fx::TBytes& file = c.Image.File;
        ASSERT_FALSE(PlacesOf(file).Empty());
        const bool dng = std::string_view(c.Name) == "dng";
        const fs::path original = dir / (std::string(c.Name) + (dng ? ".dng" : ".tif"));
        const fs::path copy = dir / (std::string(c.Name) + (dng ? "-clean.dng" : "-clean.tif"));
        fx::WriteFile(original, file);
        CleanAndCheck(original, copy, "tiffinfo", !dng);
        const fx::TBytes cleaned = fx::ReadFile(copy);
        ASSERT_EQ(cleaned.size(), file.size());
        for (const std::uint32_t strip : {c.Image.StripAt, c.Image.SubStripAt})
            if (strip != 0) {
                EXPECT_TRUE(std::equal(file.begin() + strip, file.begin() + strip + 36, cleaned.begin() + strip));
            }
    }
    // The drone's other properties stay, byte for byte where they were.
    const fx::TBytes cleaned = fx::ReadFile(dir / "drone-xmp-clean.tif");
    const std::string text(cleaned.begin(), cleaned.end());
    EXPECT_EQ(text.find("GpsLatitude"), std::string::npos);
    EXPECT_EQ(text.find("AbsoluteAltitude"), std::string::npos);
    EXPECT_NE(text.find("drone-dji:GimbalYawDegree=\"-12.30\""), std::string::npos);
}

// A TIFF too large to hold in memory is cleaned in place all the same (mapped, not read whole), and one whose
// GPS pointer cannot be taken out where it stands is refused rather than rewritten.
TEST(Tiff, LargeFilesAreCleanedInPlaceAndUncleanableOnesRefused) {
    fx::TTempDir dir;
    fx::TTiffImage image = fx::TiffFile({fx::TiffAscii(0x010F, "Maker"), fx::TiffBytes(700, 1, fx::Bytes(DroneXmp()))},
                                        true, fx::TStripPlace::BeforeDirectories);
    const std::size_t small = image.File.size();
    image.File.resize(small + 40u * 1024 * 1024, 0x5A); // data no directory names, as a raw's sensor data
    fx::WriteFile(dir / "large.tif", image.File);
    ASSERT_NO_THROW(WriteCleanCopy((dir / "large.tif").string(), (dir / "large-clean.tif").string()));
    const fx::TBytes cleaned = fx::ReadFile(dir / "large-clean.tif");
    ASSERT_EQ(cleaned.size(), image.File.size());
    EXPECT_TRUE(PlacesOf(cleaned).Empty());
    EXPECT_TRUE(std::equal(image.File.begin() + small, image.File.end(), cleaned.begin() + static_cast<std::ptrdiff_t>(small)));
    EXPECT_TRUE(std::equal(image.File.begin(), image.File.begin() + 44, cleaned.begin()));
    EXPECT_EQ(std::string(cleaned.begin(), cleaned.begin() + static_cast<std::ptrdiff_t>(small)).find("GpsLatitude"),
              std::string::npos);

    // The GPS pointer's directory runs past the end of the file: it cannot be edited, so nothing is written.
    fx::TTiffImage cut = fx::TiffFile({}, true, fx::TStripPlace::BeforeDirectories);
    const std::uint32_t ifd0 = cut.File[4] | (cut.File[5] << 8);
    cut.File[ifd0] = 0xFF; // the directory claims 255 entries
    fx::WriteFile(dir / "cut.tif", cut.File);
    ASSERT_FALSE(PlacesOf(cut.File).Empty());
    EXPECT_THROW(WriteCleanCopy((dir / "cut.tif").string(), (dir / "cut-clean.tif").string()), ELocationNotRemovable);
    EXPECT_FALSE(fs::exists(dir / "cut-clean.tif"));
}

// Where IFD0's entry ATag stands in a little-endian TIFF; 0 when there is none.
std::uint32_t Ifd0Entry(const fx::TBytes& AFile, std::uint16_t ATag) {
    const std::uint32_t ifd0 = AFile[4] | (AFile[5] << 8) | (AFile[6] << 16) | (std::uint32_t{AFile[7]} << 24);
    for (std::uint32_t entry = ifd0 + 2; entry + 12 <= AFile.size(); entry += 12)
        if ((AFile[entry] | (AFile[entry + 1] << 8)) == ATag)
            return entry;
    return 0;
}

std::uint32_t Ifd0Value(const fx::TBytes& AFile, std::uint16_t ATag) {
    const std::uint32_t entry = Ifd0Entry(AFile, ATag) + 8;
    return AFile[entry] | (AFile[entry + 1] << 8) | (AFile[entry + 2] << 16) | (std::uint32_t{AFile[entry + 3]} << 24);
}

// Sets the value field of IFD0's entry ATag; false when there is none.
bool PutIfd0Value(fx::TBytes& AFile, std::uint16_t ATag, std::uint32_t AValue) {
    const std::uint32_t entry = Ifd0Entry(AFile, ATag);
    for (int k = 0; entry != 0 && k < 4; ++k)
        AFile[entry + 8 + k] = static_cast<std::uint8_t>(AValue >> (8 * k));
    return entry != 0;
}

// Counts the bytes read through it.
class TCountingReader final : public IFileReader {
public:
    explicit TCountingReader(const fx::TBytes& AFile) : FFile(AFile.data(), AFile.size()) {}
    std::uint64_t Size() const override { return FFile.Size(); }
    bool ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const override {
        Read += ACount;
        return FFile.ReadAt(AOffset, ABuffer, ACount);
    }
    mutable std::uint64_t Read = 0;

private:
    TMemoryFileReader FFile;
};

// The GPS directory and the drone's XMP packet lie past the strip: across a page boundary of the cleaner's reads,
// and past 64 MiB. The survey, the plan and the check of the copy read the directories and values where they are
// and never the strip; only IFD0's entries, the GPS directory with its values and the packet change, and the copy
// is the one the cleaner gives for the file held whole in memory.
TEST(Tiff, DirectoriesAndValuesPastTheStripsAreReadPieceByPiece) {
    const fx::TTiffImage image = fx::TiffFile(
        {fx::TiffAscii(0x010F, "Maker"), fx::TiffBytes(700, 1, fx::Bytes(DroneXmp()))}, true,
        fx::TStripPlace::AfterDirectories);
    const std::uint32_t gpsAt = Ifd0Value(image.File, 0x8825), xmpAt = Ifd0Value(image.File, 700);
    const std::uint32_t gpsSize = 2 + 12 * (image.File[gpsAt] | (image.File[gpsAt + 1] << 8)) + 4;
    const std::uint32_t ifd0End = 8 + 2 + 12 * (image.File[8] | (image.File[9] << 8)) + 4;
    const fx::TBytes gps(image.File.begin() + gpsAt, image.File.begin() + gpsAt + gpsSize);
    const fx::TBytes xmp = fx::Bytes(DroneXmp());
    const auto stripAt = static_cast<std::uint32_t>(image.File.size());
    for (const std::uint32_t stripSize : {2 * 4096 - 20 - stripAt, 65u * 1024 * 1024}) {
        SCOPED_TRACE(stripSize);
        // The originals are blanked; the strip grows and both follow it.
        fx::TBytes file = image.File;
        std::fill(file.begin() + gpsAt, file.begin() + gpsAt + gpsSize, 0);
        std::fill(file.begin() + xmpAt, file.begin() + xmpAt + xmp.size(), ' ');
        file.resize(file.size() + stripSize, 0x5A);
        const auto newGpsAt = static_cast<std::uint32_t>(file.size());
        file.insert(file.end(), gps.begin(), gps.end());
        const auto newXmpAt = static_cast<std::uint32_t>(file.size());
        file.insert(file.end(), xmp.begin(), xmp.end());
        ASSERT_TRUE(PutIfd0Value(file, 0x0111, stripAt) && PutIfd0Value(file, 0x0117, stripSize) &&
                    PutIfd0Value(file, 0x8825, newGpsAt) && PutIfd0Value(file, 700, newXmpAt));

        const TCountingReader original(file);
        TSurvey survey = SurveyPhoto(original);
        EXPECT_TRUE(survey.Findings.Places.Contains(TLocationPlace::lpExif));
        EXPECT_TRUE(survey.Findings.Places.Contains(TLocationPlace::lpOtherXMP));
        const TCleanPlan plan = PlanClean(survey, original);
        EXPECT_LT(original.Read, 1u << 20);
        const fx::TBytes copy = ApplyPlan(plan, TMemoryFileReader(file.data(), file.size()));
        const TCountingReader written(copy);
        EXPECT_NO_THROW(VerifyCleanCopy(written, static_cast<std::int64_t>(file.size())));
        EXPECT_LT(written.Read, 1u << 20);

        ASSERT_EQ(copy.size(), file.size());
        for (std::size_t k = 0; k < copy.size(); ++k)
            if (copy[k] != file[k]) {
                const bool allowed = k < ifd0End || (k >= gpsAt && k < image.StripAt) ||
                                     (k >= newGpsAt && k < newGpsAt + gpsSize) || k >= newXmpAt;
                ASSERT_TRUE(allowed) << "byte " << k << " changed";
            }
        EXPECT_EQ(Ifd0Entry(copy, 0x8825), 0u);
        EXPECT_TRUE(
            std::all_of(copy.begin() + newGpsAt, copy.begin() + newGpsAt + gpsSize, [](auto B) { return B == 0; }));
        const std::string packet(copy.begin() + newXmpAt, copy.end());
        EXPECT_EQ(packet.find("GpsLatitude"), std::string::npos);
        EXPECT_NE(packet.find("GimbalYawDegree"), std::string::npos);

        fx::TBytes whole = file;
        ASSERT_EQ(CleanTiffInPlace(whole.data(), whole.size()), TInPlaceResult::Cleaned);
        EXPECT_TRUE(copy == whole);
    }
}

// Offsets read from the file that point past its end: the clean takes out what it can reach and refuses the
// rest, never reading outside the file, and what it writes holds no position.
TEST(Tiff, OffsetsPastTheEndAreRefusedOrPassedOverCleanly) {
    struct TCase {
        const char* Name;
        std::uint16_t Tag;
        std::uint32_t PastEnd; // added to the file's size
        bool Cleaned;
    };
    const std::vector<TCase> cases = {
        {"gps-directory", 0x8825, 0, true},
        {"gps-directory-far", 0x8825, 0x7FFF0000, true},
        {"xmp-packet", 700, 8, false}, // the packet left where it was still names a position
        {"strip", 0x0111, 0, true},
    };
    fx::TTempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fx::TTiffImage image = fx::TiffFile(
            {fx::TiffAscii(0x010F, "Maker"), fx::TiffBytes(700, 1, fx::Bytes(DroneXmp()))}, true,
            fx::TStripPlace::BeforeDirectories);
        ASSERT_TRUE(PutIfd0Value(image.File, c.Tag, static_cast<std::uint32_t>(image.File.size()) + c.PastEnd));
        const fs::path original = dir / (std::string(c.Name) + ".tif");
        const fs::path copy = dir / (std::string(c.Name) + "-clean.tif");
        fx::WriteFile(original, image.File);
        if (c.Cleaned) {
            ASSERT_NO_THROW(WriteCleanCopy(original.string(), copy.string()));
            EXPECT_TRUE(PlacesOf(fx::ReadFile(copy)).Empty());
            EXPECT_EQ(fs::file_size(copy), image.File.size());
        } else {
            EXPECT_THROW(WriteCleanCopy(original.string(), copy.string()), ELocationNotRemovable);
            EXPECT_FALSE(fs::exists(copy));
        }
    }
}

// --- CR3 ---

// The GPS directory box (CMT4) is emptied where it stands, the XMP box loses its GPS properties; every box keeps
// its size and place.
TEST(Cr3, GpsBoxAndXmpAreCleanedWhereTheyStand) {
    fx::TTiffBuilder ifd0;
    ifd0.Ifd0().Ascii(0x010F, "Maker").Ascii(0x0110, "Model");
    fx::TTiffBuilder exif;
    exif.Ifd0().Ascii(0x9003, "2024:05:06 07:08:09");
    fx::TTiffBuilder gps;
    gps.Ifd0().GpsPosition('N', {{40, 1}, {26, 1}, {4630, 100}}, 'W', {{79, 1}, {58, 1}, {5648, 100}});
    fx::TTiffBuilder gpsBig(TEndianness::BigEndian);
    gpsBig.Ifd0().GpsPosition('S', {{33, 1}, {51, 1}, {0, 1}}, 'E', {{151, 1}, {12, 1}, {0, 1}});
    struct TCase {
        const char* Name;
        fx::TBytes File;
    };
    const std::vector<TCase> cases = {
        {"gps-box", fx::Cr3File(ifd0.Build(), exif.Build(), gps.Build(), "")},
        {"gps-box-big-endian-and-xmp", fx::Cr3File(ifd0.Build(), exif.Build(), gpsBig.Build(), GpsXmp())},
        {"xmp-only", fx::Cr3File(ifd0.Build(), exif.Build(), {}, GpsXmp())},
    };
    fx::TTempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_FALSE(PlacesOf(c.File).Empty());
        const fs::path original = dir / (std::string(c.Name) + ".cr3");
        const fs::path copy = dir / (std::string(c.Name) + "-clean.cr3");
        fx::WriteFile(original, c.File);
        CleanAndCheck(original, copy, "true", false);
        const fx::TBytes cleaned = fx::ReadFile(copy);
        ASSERT_EQ(cleaned.size(), c.File.size());
        // Only bytes of the CMT4 box's content and of the XMP packet differ.
        const std::string text(c.File.begin(), c.File.end());
        const std::size_t cmt4 = text.find("CMT4");
        const std::size_t xmp = text.find("<?xpacket");
        for (std::size_t k = 0; k < c.File.size(); ++k)
            if (c.File[k] != cleaned[k]) {
                const std::size_t boxEnd = cmt4 == std::string::npos
                                               ? 0
                                               : cmt4 - 4 + ((std::size_t{c.File[cmt4 - 4]} << 24) | (c.File[cmt4 - 3] << 16) |
                                                             (c.File[cmt4 - 2] << 8) | c.File[cmt4 - 1]);
                const bool inGps = cmt4 != std::string::npos && k >= cmt4 + 4 && k < boxEnd;
                const bool inXmp = xmp != std::string::npos && k >= xmp;
                ASSERT_TRUE(inGps || inXmp) << "byte " << k << " changed";
            }
    }
    // A GPS box whose structure cannot be read counts as holding a position.
    const fx::TBytes broken = fx::Cr3File(ifd0.Build(), {}, fx::Bytes("not a tiff structure"), "");
    EXPECT_TRUE(PlacesOf(broken).Contains(TLocationPlace::lpExif));
    // A file whose boxes no longer fit it (cut inside moov) is refused and leaves no copy.
    const fx::TBytes whole = fx::Cr3File(ifd0.Build(), exif.Build(), gps.Build(), "");
    const std::string text(whole.begin(), whole.end());
    const fx::TBytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(text.find("CMT2")));
    fx::WriteFile(dir / "cut.cr3", cut);
    EXPECT_THROW(WriteCleanCopy((dir / "cut.cr3").string(), (dir / "cut-clean.cr3").string()), ELocationNotRemovable);
    EXPECT_FALSE(fs::exists(dir / "cut-clean.cr3"));
}

// The second look finds each format's carriers on its own, without the cleaner's parsers: a TIFF header
// anywhere (a WebP chunk without "Exif\0\0"), in hex text (a PNG profile), a CR3 GPS box, a PNG text chunk named
// after a GPS tag. The cleaned copies pass it (every copy above was verified with it).
TEST(Formats, TheSecondLookFindsEachCarrier) {
    const fx::TBytes tiff = GpsTiff();
    const fx::TBytes exif = fx::Concat({fx::Bytes(std::string_view("Exif\0\0", 6)), tiff});
    fx::TTiffBuilder gps;
    gps.Ifd0().GpsPosition('N', {{40, 1}, {26, 1}, {4630, 100}}, 'W', {{79, 1}, {58, 1}, {5648, 100}});
    struct TCase {
        const char* Name;
        fx::TBytes File;
        TPositionSignKind Kind;
    };
    const std::vector<TCase> cases = {
        {"webp-exif", fx::WebpFile({fx::WebpImage(), {"EXIF", tiff}}), TPositionSignKind::GPSPointer},
        {"png-exif", fx::PngFile({{"eXIf", tiff}}), TPositionSignKind::GPSPointer},
        {"png-hex-profile", fx::PngFile({fx::PngText("Raw profile type exif", fx::HexProfile("exif", exif))}),
         TPositionSignKind::GPSPointer},
        {"png-gps-text", fx::PngFile({fx::PngText("exif:GPSLatitude", "40/1, 26/1, 4630/100")}),
         TPositionSignKind::XMPName},
        {"cr3-gps-box", fx::Cr3File({}, {}, gps.Build(), ""), TPositionSignKind::GPSPointer},
    };
    for (const TCase& c : cases) {
        const std::vector<TPositionSign> signs = ScanPositionSigns(c.File.data(), c.File.size());
        EXPECT_TRUE(std::any_of(signs.begin(), signs.end(), [&](const TPositionSign& S) { return S.Kind == c.Kind; }))
            << c.Name << ": " << PositionSignsText(signs);
        const fx::TBytes plain = fx::WebpFile({fx::WebpImage()});
        EXPECT_TRUE(ScanPositionSigns(plain.data(), plain.size()).empty());
    }
}

// A TIFF's strips are image data: uncompressed pixels that happen to spell "<...GPS" are passed over, and the copy
// is not refused for them. A strip that claims the bytes of a tag's value (here the XMP packet) does not hide them.
TEST(Formats, TheSecondLookPassesOverTiffStripsButNotWhatTheyClaim) {
    const fx::TBytes pixels = fx::Bytes("<E9GPSajYgpq} <exif:GPSx>"); // 25 of the strip's 36 bytes
    fx::TTiffImage image = fx::TiffFile({}, false, fx::TStripPlace::AfterDirectories);
    std::copy(pixels.begin(), pixels.end(), image.File.begin() + image.StripAt);
    EXPECT_TRUE(ScanPositionSigns(image.File.data(), image.File.size()).empty())
        << PositionSignsText(ScanPositionSigns(image.File.data(), image.File.size()));
    fx::TTempDir dir;
    fx::WriteFile(dir / "pixels.tif", image.File);
    EXPECT_NO_THROW(WriteCleanCopy((dir / "pixels.tif").string(), (dir / "pixels-clean.tif").string()));

    const std::string packet = GpsXmp();
    fx::TTiffImage claimed = fx::TiffFile({fx::TiffBytes(0x02BC, 7, fx::Bytes(packet))}, false,
                                          fx::TStripPlace::AfterDirectories);
    fx::TBytes& file = claimed.File;
    const std::string text(file.begin(), file.end());
    const auto xmpAt = static_cast<std::uint32_t>(text.find("<?xpacket"));
    ASSERT_NE(xmpAt, static_cast<std::uint32_t>(std::string::npos));
    // StripOffsets and StripByteCounts of IFD0 (little-endian, one LONG each) now name the packet.
    ASSERT_TRUE(PutIfd0Value(file, 0x0111, xmpAt) &&
                PutIfd0Value(file, 0x0117, static_cast<std::uint32_t>(packet.size())));
    const std::vector<TPositionSign> signs = ScanPositionSigns(file.data(), file.size());
    EXPECT_TRUE(std::any_of(signs.begin(), signs.end(), [](const TPositionSign& S) {
        return S.Kind == TPositionSignKind::XMPName;
    })) << PositionSignsText(signs);
}

// The fuzzing seeds of each family (and the findings kept beside them) are cleaned, or refused without a trace.
TEST(Formats, SeedFilesAreCleanedOrRefusedWithoutATrace) {
    const char* source = std::getenv("TESSALY_SOURCE_DIR");
    const fs::path folder = fs::path(source ? source : ".") / "tests/clean/seeds";
    if (!fs::is_directory(folder))
        GTEST_SKIP() << "no seed folder at " << folder;
    int cleaned = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        SCOPED_TRACE(entry.path().string());
        const bool finding = entry.path().filename().string().rfind("finding-", 0) == 0;
        fx::TTempDir dir;
        const fs::path copy = dir / entry.path().filename().string();
        try {
            WriteCleanCopy(entry.path().string(), copy.string());
        } catch (const std::exception& e) {
            EXPECT_TRUE(finding) << "a seed was refused: " << e.what();
            EXPECT_FALSE(fs::exists(copy));
            continue;
        }
        ++cleaned;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
        EXPECT_TRUE(PlacesOf(fx::ReadFile(copy)).Empty());
        if (!finding) {
            EXPECT_FALSE(PlacesOf(fx::ReadFile(entry.path())).Empty()) << "a seed without a position";
        }
    }
    EXPECT_GT(cleaned, 0);
}

} // namespace
