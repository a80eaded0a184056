// Video files of their own (MP4, MOV, 3GP) through the pipeline: made by ffmpeg at test time, given a GPS track,
// XMP or damage by hand, and the phones' own files from the corpus. A copy must keep its size and every frame,
// read clean to ffprobe, and show exiftool every tag but the position; a layout that cannot be walked is refused
// with no copy left.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clean/Pipeline.h"
#include "clean/carriers/TimedTracks.h"
#include "clean/containers/Video.h"
#include "support/ExiftoolView.h"
#include "support/VideoFixtures.h"

namespace {

namespace fs = std::filesystem;

void Save(const fs::path& APath, const fx::TBytes& ABytes) {
    std::ofstream out(APath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
}

fx::TBytes Load(const fs::path& APath) {
    std::ifstream in(APath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Quoted(const fs::path& APath) {
    return "'" + APath.string() + "'";
}

TSurvey Survey(const fx::TBytes& AFile) {
    return SurveyPhoto(TMemoryFileReader(AFile.data(), AFile.size()));
}

// exiftool's reading of a video with its embedded documents (timed tracks): every value of every key.
using TVideoTags = std::map<std::string, std::vector<std::string>>;

TVideoTags VideoTags(const fs::path& AFile) {
    TVideoTags tags;
    const std::string out = fx::RunCommand("exiftool -ee -a -G1 -n -s -args -all " + Quoted(AFile) + " 2>&1");
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        const std::size_t eq = line.find('=');
        if (line.size() > 1 && line[0] == '-' && eq != std::string::npos)
            tags[line.substr(1, eq - 1)].push_back(line.substr(eq + 1));
    }
    return tags;
}

bool Ignored(const std::string& AKey) {
    for (const char* prefix : {"Composite:", "System:", "ExifTool:"})
        if (AKey.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// Tags that hold a position, or say something of the fix (GPSF reads as GPSMeasureMode).
bool PositionTag(const std::string& AKey) {
    const std::string tag = AKey.substr(AKey.find(':') + 1);
    for (const char* word : {"GPSLatitude", "GPSLongitude", "GPSAltitude", "GPSCoordinates", "GPSPosition",
                             "GPSMeasureMode", "Location"})
        if (tag.find(word) != std::string::npos)
            return true;
    return false;
}

bool HasNonZeroDigit(const std::string& AValue) {
    return AValue.find_first_of("123456789") != std::string::npos;
}

// What exiftool sees differ between a video and its copy, other than the position going: one line each.
std::vector<std::string> VideoFaults(const TVideoTags& ABefore, const TVideoTags& AAfter) {
    std::vector<std::string> faults;
    for (const auto& [key, values] : AAfter) {
        if (Ignored(key))
            continue;
        if (PositionTag(key)) {
            for (const std::string& v : values)
                if (key.find("MeasureMode") == std::string::npos && HasNonZeroDigit(v))
                    faults.push_back(key + " still reads " + v);
            continue;
        }
        const auto before = ABefore.find(key);
        if (before == ABefore.end())
            faults.push_back(key + " is new");
        else if (before->second != values)
            faults.push_back(key + " changed: " + before->second.front() + " -> " + values.front());
    }
    for (const auto& [key, values] : ABefore)
        if (!Ignored(key) && !PositionTag(key) && !AAfter.count(key))
            faults.push_back(key + " is gone");
    return faults;
}

std::string FrameDigests(const fs::path& AFile) {
    return fx::RunCommand("ffmpeg -nostdin -v error -i " + Quoted(AFile) + " -map 0:v -f framemd5 - 2>&1");
}

std::string ProbeErrors(const fs::path& AFile) {
    return fx::RunCommand("ffprobe -v error " + Quoted(AFile) + " 2>&1");
}

// A video cleaned on disk as the program cleans it, checked by the outside readers.
void ExpectCleanCopy(const fs::path& ASource, const fs::path& ACopy, bool AExiftool) {
    ASSERT_NO_THROW(WriteCleanCopy(ASource.string(), ACopy.string()));
    const fx::TBytes original = Load(ASource), copy = Load(ACopy);
    ASSERT_EQ(copy.size(), original.size());
    const TSurvey again = Survey(copy);
    EXPECT_EQ(again.Container, TContainerKind::Video);
    EXPECT_EQ(LocationPlacesText(again.Findings.Places), "");
    EXPECT_EQ(again.Appended.Damage, "");
    // The atoms taken out leave no coordinates in the bytes either (a free atom's contents are still there).
    for (const TPositionSign& sign : ScanPositionSigns(copy.data(), copy.size()))
        EXPECT_TRUE(sign.Kind != TPositionSignKind::ISO6709 && sign.Kind != TPositionSignKind::LocationAtom)
            << PositionSignsText({sign});
    EXPECT_EQ(ProbeErrors(ACopy), "");
    const std::string frames = FrameDigests(ASource);
    EXPECT_NE(frames.find("0,"), std::string::npos) << frames;
    EXPECT_EQ(FrameDigests(ACopy), frames);
    if (AExiftool) {
        const TVideoTags before = VideoTags(ASource);
        // exiftool must have read the position from the original, or the comparison proves nothing.
        bool position = false;
        for (const auto& [key, values] : before)
            position = position || (!Ignored(key) && PositionTag(key) && HasNonZeroDigit(values.front()));
        EXPECT_TRUE(position);
        EXPECT_EQ(VideoFaults(before, VideoTags(ACopy)), std::vector<std::string>{});
    }
}

class VideoFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fx::HaveFfmpeg())
            GTEST_SKIP() << "ffmpeg not found";
        Exiftool = fx::HaveExiftool();
    }
    fx::TBytes Make(const std::string& AName, const std::string& AArguments) {
        fx::TBytes bytes = fx::FfmpegVideo(Dir / AName, AArguments);
        EXPECT_FALSE(bytes.empty()) << AArguments;
        return bytes;
    }
    fx::TTempDir Dir;
    bool Exiftool = false;
};

constexpr const char* Eiffel = "-metadata location=+48.8584+002.2945/ ";

struct TVideoCase {
    const char* Name;
    const char* File;      // the container follows the name
    const char* Arguments; // ffmpeg's
    const char* Places;
};

// ffmpeg writes the location as ©xyz in a MOV, as loci in MP4 and 3GP, and as a keys entry (with the location's
// name beside it) with use_metadata_tags.
const TVideoCase VideoCases[] = {
    {"XyzMov", "xyz.mov", "", "video-xyz"},
    {"LociMp4", "loci.mp4", "", "video-loci"},
    {"LociMp4MoovFirst", "first.mp4", "-movflags +faststart", "video-loci"},
    {"Loci3gp", "loci.3gp", "", "video-loci"},
    {"KeysMp4", "keys.mp4", "-movflags use_metadata_tags -metadata com.apple.quicktime.location.name=Tower",
     "video-keys+video-loci"},
    {"KeysMovMoovFirst", "keys.mov", "-movflags use_metadata_tags+faststart", "video-keys+video-loci"},
};

TEST_F(VideoFiles, FfmpegLocationsAreFoundAndCleanedInPlace) {
    for (const TVideoCase& c : VideoCases) {
        SCOPED_TRACE(c.Name);
        const fx::TBytes video = Make(c.File, std::string(Eiffel) + c.Arguments);
        const TSurvey survey = Survey(video);
        EXPECT_EQ(survey.Container, TContainerKind::Video);
        EXPECT_EQ(LocationPlacesText(survey.Findings.Places), c.Places);
        EXPECT_EQ(survey.Appended.Position.LatRef + survey.Appended.Position.Lat.substr(0, 5), "N48,51");
        EXPECT_EQ(survey.Appended.Position.LonRef + survey.Appended.Position.Lon.substr(0, 4), "E2,17");
        ExpectCleanCopy(Dir / c.File, Dir / (std::string("clean-") + c.File), Exiftool);
    }
}

// What ffmpeg does not write: GoPro and camm tracks (the first two samples in one chunk), XMP in a uuid box, and
// a 64-bit mdat. The fixes keep their time, speed and precision.
TEST_F(VideoFiles, TracksXmpAndLargeSizesAreCleanedInPlace) {
    const fx::TBytes plain = Make("plain.mp4", "");
    ASSERT_FALSE(plain.empty());
    std::vector<fx::TBytes> gpmd, gps9, camm;
    for (int k = 0; k < 3; ++k) {
        gpmd.push_back(fx::GpmfSample({{0, 0}, {37.8199 + k / 1e3, -122.4783}, {37.82, -122.47}}));
        gps9.push_back(fx::GpmfSample({{-33.8568, 151.2153 + k / 1e3}}, true));
        camm.push_back(fx::CammSample(35.3606, 138.7274 + k / 1e3, k == 1 ? 5 : 6));
    }
    fx::TBytes mdat64 = Make("located.mp4", Eiffel);
    const fx::TFoundBox free = fx::FindPath(mdat64, "free"), mdat = fx::FindPath(mdat64, "mdat");
    ASSERT_EQ(free.Pos + 8, mdat.Pos);
    const fx::TBytes header = fx::Concat({fx::Big32(1), fx::Bytes("mdat"), fx::Big32(0),
                                          fx::Big32(static_cast<std::uint32_t>(mdat.Size + 8))});
    std::copy(header.begin(), header.end(), mdat64.begin() + static_cast<std::ptrdiff_t>(free.Pos));

    struct TCase {
        const char* Name;
        fx::TBytes File;
        const char* Places;
        const char* Position; // LatRef Lat LonRef Lon, the seconds cut
    };
    const TCase cases[] = {
        {"GoProGps5", fx::WithGpsTrack(plain, fx::TGpsTrackFormat::Gpmd, gpmd), "video-track", "N37,49 W122,28"},
        {"GoProGps9", fx::WithGpsTrack(plain, fx::TGpsTrackFormat::Gpmd, gps9), "video-track", "S33,51 E151,12"},
        {"Camm", fx::WithGpsTrack(plain, fx::TGpsTrackFormat::Camm, camm), "video-track", "N35,21 E138,43"},
        // The list shows no position read from XMP in a video; cleaning takes it out all the same.
        {"XmpUuid", fx::WithTopLevelBox(plain, fx::XmpUuidBox()), "xmp", " "},
        {"Mdat64", mdat64, "video-loci", "N48,51 E2,17"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_FALSE(c.File.empty());
        const TSurvey survey = Survey(c.File);
        ASSERT_EQ(survey.Appended.Damage, "");
        EXPECT_EQ(LocationPlacesText(survey.Findings.Places), c.Places);
        const TAppendedPosition& p = survey.Appended.Position;
        const auto cut = [](const std::string& AText) { return AText.substr(0, AText.find(',', AText.find(',') + 1)); };
        EXPECT_EQ(p.LatRef + cut(p.Lat) + " " + p.LonRef + cut(p.Lon), c.Position);
        const fs::path source = Dir / (std::string(c.Name) + ".mp4");
        Save(source, c.File);
        ExpectCleanCopy(source, Dir / (std::string(c.Name) + "-clean.mp4"), Exiftool);
    }
}

// The parts of a GoPro fix that are not its position stay: time (GPSU), precision, speeds, the fix's time in GPS9.
TEST(GpsSamples, OnlyCoordinatesAndFixAreBlanked) {
    fx::TBytes sample = fx::GpmfSample({{37.8199, -122.4783}}, true);
    const fx::TBytes original = sample;
    TAppendedPosition position;
    ASSERT_TRUE(CleanGpmfSample(sample.data(), sample.size(), position));
    std::size_t changed = 0;
    for (std::size_t k = 0; k < sample.size(); ++k)
        changed += sample[k] != original[k];
    // Latitude, longitude, altitude (non-zero bytes of them), GPSF's 3 and GPS9's fix 3.
    const auto at = [&](std::string_view AKey) {
        return static_cast<std::size_t>(std::search(original.begin(), original.end(), AKey.begin(), AKey.end()) -
                                        original.begin());
    };
    const std::size_t gps9 = at("GPS9") + 8;
    EXPECT_EQ(std::vector<std::uint8_t>(sample.begin() + static_cast<std::ptrdiff_t>(gps9),
                                        sample.begin() + static_cast<std::ptrdiff_t>(gps9 + 12)),
              std::vector<std::uint8_t>(12, 0));
    EXPECT_EQ(sample[gps9 + 31], 0);
    EXPECT_EQ(sample[at("GPSF") + 11], 0);
    EXPECT_TRUE(std::equal(sample.begin() + static_cast<std::ptrdiff_t>(gps9 + 12),
                           sample.begin() + static_cast<std::ptrdiff_t>(gps9 + 30),
                           original.begin() + static_cast<std::ptrdiff_t>(gps9 + 12)));
    EXPECT_TRUE(std::equal(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(at("GPSF")), original.begin()));
    // A sample cleaned before holds no coordinate.
    TAppendedPosition none;
    EXPECT_FALSE(CleanGpmfSample(sample.data(), sample.size(), none));
    EXPECT_FALSE(none.Complete());
    EXPECT_GT(changed, 0u);
}

// Listing and cleaning read moov and the GPS samples, never the media data: a file of 16 MB reads a few KB.
TEST_F(VideoFiles, OnlyMoovAndGpsSamplesAreRead) {
    const fx::TBytes plain = Make("small.mp4", Eiffel);
    std::vector<fx::TBytes> gpmd(2, fx::GpmfSample({{37.8199, -122.4783}}));
    fx::TBytes video = fx::WithGpsTrack(plain, fx::TGpsTrackFormat::Gpmd, gpmd);
    // A large free box before everything: no reader needs what it holds.
    const auto ftyp = static_cast<std::ptrdiff_t>(fx::FindPath(video, "ftyp").Size);
    video = fx::Concat({fx::TBytes(video.begin(), video.begin() + ftyp), fx::Atom("free", fx::TBytes(16 << 20, 0xAB)),
                        fx::TBytes(video.begin() + ftyp, video.end())});
    // Moving everything after the ftyp box moves the chunk offsets too: stco is rewritten in both tracks.
    const std::uint32_t shift = (16 << 20) + 8;
    for (std::size_t at = 0; at + 8 < video.size(); ++at)
        if (std::memcmp(video.data() + at, "stco", 4) == 0) {
            const std::size_t count = (std::size_t{video[at + 8]} << 24) | (video[at + 9] << 16) |
                                      (video[at + 10] << 8) | video[at + 11];
            for (std::size_t k = 0; k < count; ++k) {
                std::uint8_t* p = video.data() + at + 12 + 4 * k;
                const std::uint32_t v = ((std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]) + shift;
                const fx::TBytes b = fx::Big32(v);
                std::copy(b.begin(), b.end(), p);
            }
        }

    struct TCountingReader final : IFileReader {
        explicit TCountingReader(const fx::TBytes& AFile) : File(AFile.data(), AFile.size()) {}
        std::uint64_t Size() const override { return File.Size(); }
        bool ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const override {
            Read += ACount;
            return File.ReadAt(AOffset, ABuffer, ACount);
        }
        TMemoryFileReader File;
        mutable std::uint64_t Read = 0;
    } reader(video);
    TSurvey survey = SurveyPhoto(reader);
    EXPECT_EQ(LocationPlacesText(survey.Findings.Places), "video-loci+video-track");
    const TCleanPlan plan = PlanClean(survey, reader);
    EXPECT_TRUE(plan.Needed);
    EXPECT_LT(reader.Read, std::uint64_t{256} * 1024) << "of " << video.size();
    const fx::TBytes copy = ApplyPlan(plan, TMemoryFileReader(video.data(), video.size()));
    EXPECT_EQ(LocationPlacesText(Survey(copy).Findings.Places), "");
}

// Layouts that cannot be walked safely: a clear message naming what and where, and no copy.
TEST_F(VideoFiles, UnsafeLayoutsAreRefusedWithoutACopy) {
    const fx::TBytes plain = Make("base.mp4", Eiffel);
    ASSERT_FALSE(plain.empty());
    const fx::TBytes gps = fx::WithGpsTrack(plain, fx::TGpsTrackFormat::Gpmd, {fx::GpmfSample({{1, 2}}),
                                                                                fx::GpmfSample({{1, 2}})});
    const auto patched = [](fx::TBytes AFile, std::size_t AAt, const fx::TBytes& ABytes) {
        std::copy(ABytes.begin(), ABytes.end(), AFile.begin() + static_cast<std::ptrdiff_t>(AAt));
        return AFile;
    };
    const fx::TFoundBox moov = fx::FindPath(plain, "moov");
    const fx::TFoundBox udta = fx::FindPath(plain, "moov/udta");
    const fx::TFoundBox stco = fx::FindPath(gps, "moov/trak/mdia/minf/stbl/stco");
    // The GPS track is the last trak: its tables are the last of their kind in the file.
    const auto last = [&](std::string_view AType) {
        std::size_t found = 0;
        for (std::size_t at = 4; at + 4 <= gps.size(); ++at)
            if (std::memcmp(gps.data() + at, AType.data(), 4) == 0)
                found = at - 4;
        return found;
    };
    ASSERT_NE(stco.Size, 0u);
    fx::TBytes nested = fx::Atom("udta", {});
    for (int k = 0; k < 12; ++k)
        nested = fx::Atom("udta", nested);
    ASSERT_EQ(moov.Pos + moov.Size, plain.size());
    const fx::TBytes deep = fx::Concat(
        {fx::TBytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(moov.Pos)),
         fx::Atom("moov", fx::Concat({fx::TBytes(plain.begin() + static_cast<std::ptrdiff_t>(moov.Pos + 8), plain.end()),
                                      nested}))});
    fx::TBytes hugeXmp = fx::XmpUuidBox();
    hugeXmp.resize(hugeXmp.size() + (16 << 20), ' ');
    const fx::TBytes hugeSize = fx::Big32(static_cast<std::uint32_t>(hugeXmp.size()));
    std::copy(hugeSize.begin(), hugeSize.end(), hugeXmp.begin());
    struct TCase {
        const char* Name;
        fx::TBytes File;
        const char* Message;
    };
    const TCase cases[] = {
        {"MoovPastTheEnd", patched(plain, moov.Pos, fx::Big32(static_cast<std::uint32_t>(moov.Size + 100))),
         "box 'moov' of "},
        {"ChildOfSizeZero", patched(plain, udta.Pos, fx::Big32(0)), "'udta' of size 0"},
        {"ChildTooSmall", patched(plain, udta.Pos, fx::Big32(3)), "'udta' of size 3"},
        {"NoMoov", patched(plain, moov.Pos + 4, fx::Bytes("junk")), "no moov box"},
        {"TwoMoovs", fx::Concat({plain, fx::TBytes(plain.begin() + static_cast<std::ptrdiff_t>(moov.Pos), plain.end())}),
         "a second moov box"},
        {"BytesAfterTheLastBox", fx::Concat({plain, fx::Bytes("xyz")}), "header cut short"},
        {"NestedTooDeep", deep, "nested deeper than"},
        {"ChunkOutsideMediaData", patched(gps, last("stco") + 16, fx::Big32(static_cast<std::uint32_t>(moov.Pos))),
         "lies outside the media data"},
        {"ChunkPastTheEnd", patched(gps, last("stco") + 16, fx::Big32(0xFFFFFFF0u)), "lies outside the media data"},
        {"MoreSamplesThanSizes", patched(gps, last("stsc") + 20, fx::Big32(3)), "places more samples"},
        {"SizesDoNotFit", patched(gps, last("stsz") + 16, fx::Big32(1000000)), "do not fit it"},
        {"ChunkTableDoesNotFit", patched(gps, last("stco") + 12, fx::Big32(1000000)), "do not fit it"},
        // An XMP packet too large to read may hold anything.
        {"XmpTooLarge", fx::WithTopLevelBox(plain, hugeXmp), "too large to be read"},
        {"SampleRecordOverruns", patched(gps, last("stsz") + 20, fx::Big32(40)), "GPMF record 'DEVC' of"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path source = Dir / (std::string(c.Name) + ".mp4");
        const fs::path target = Dir / (std::string(c.Name) + "-clean.mp4");
        Save(source, c.File);
        try {
            WriteCleanCopy(source.string(), target.string());
            ADD_FAILURE() << "cleaned";
        } catch (const ELocationNotRemovable& e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(target));
    }
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(Dir.Path()))
        files += entry.path().filename().string().find("-clean") != std::string::npos;
    EXPECT_EQ(files, 0u);
}

// The phones' own videos: an iPhone MOV (keys, moov after mdat, timed metadata tracks) and an Android MP4
// (udta ©xyz), at the positions the corpus lists.
TEST_F(VideoFiles, CorpusVideosAreCleanedInPlace) {
    const fs::path corpus = fx::CorpusDir().parent_path() / "corpus-formats";
    if (!fs::exists(corpus / "expected-positions.tsv"))
        GTEST_SKIP() << "corpus-formats not found";
    const struct {
        const char* File;
        const char* Places;
        const char* Position;
    } cases[] = {{"iPhone6.mov", "video-keys", "N32,5 E34,51"}, {"Android.mp4", "video-xyz", "N51,25 W0,4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const fx::TBytes video = Load(corpus / c.File);
        const TSurvey survey = Survey(video);
        EXPECT_EQ(LocationPlacesText(survey.Findings.Places), c.Places);
        const TAppendedPosition& p = survey.Appended.Position;
        const auto cut = [](const std::string& AText) { return AText.substr(0, AText.find(',', AText.find(',') + 1)); };
        EXPECT_EQ(p.LatRef + cut(p.Lat) + " " + p.LonRef + cut(p.Lon), c.Position);
        ExpectCleanCopy(corpus / c.File, Dir / c.File, Exiftool);
    }
}

} // namespace
