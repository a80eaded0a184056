// HEIF files through the pipeline: items found through iloc in every layout, cleaned where they stand (same size,
// only the GPS bytes of the items change), damaged files refused; the real iPhone photo judged by exiftool,
// heif-info and its decoded pixels.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "clean/Pipeline.h"
#include "clean/containers/Heif.h"
#include "exif/Exif.h"
#include "support/AppendedFixtures.h"
#include "support/ExifFixtures.h"
#include "support/ExiftoolView.h"
#include "support/HeifFixtures.h"

namespace {

namespace fs = std::filesystem;

fx::TBytes GpsTiff(TEndianness AOrder = TEndianness::BigEndian) {
    fx::TTiffBuilder tiff(AOrder);
    tiff.Ifd0().Ascii(0x010F, "Maker").Ascii(0x0110, "Model H");
    tiff.Exif().Ascii(0x9003, "2024:05:06 07:08:09");
    tiff.Gps().GpsPosition('N', {{48, 1}, {51, 1}, {2400, 100}}, 'E', {{2, 1}, {17, 1}, {4000, 100}});
    return tiff.Build();
}

const fx::TBytes ImageBytes = fx::Bytes("not an image, only bytes that must stay where they are");

fx::TBytes Clean(const fx::TBytes& AFile) {
    const TMemoryFileReader reader(AFile.data(), AFile.size());
    TSurvey survey = SurveyPhoto(reader);
    const TCleanPlan plan = PlanClean(survey, reader);
    return plan.Needed ? ApplyPlan(plan, reader) : AFile;
}

TSurvey Survey(const fx::TBytes& AFile) {
    const TMemoryFileReader reader(AFile.data(), AFile.size());
    return SurveyPhoto(reader);
}

std::string Tag(TExifData& AExif, TExifSectionKind ASection, TTiffTagID AID) {
    const TExifTag* tag = AExif.GetSection(ASection).Find(AID);
    return tag ? tag->AsString() : std::string();
}

// Every byte that differs lies inside [ABegin, AEnd) of some range of ARanges.
bool ChangesOnlyInside(const fx::TBytes& ABefore, const fx::TBytes& AAfter,
                       const std::vector<std::pair<std::size_t, std::size_t>>& ARanges) {
    for (std::size_t k = 0; k < ABefore.size(); ++k)
        if (ABefore[k] != AAfter[k] &&
            std::none_of(ARanges.begin(), ARanges.end(), [&](const auto& R) { return k >= R.first && k < R.second; }))
            return false;
    return true;
}

// Where ANeedle stands in AHaystack (every occurrence).
std::vector<std::pair<std::size_t, std::size_t>> Where(const fx::TBytes& AHaystack, const fx::TBytes& ANeedle) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (auto it = AHaystack.begin();
         (it = std::search(it, AHaystack.end(), ANeedle.begin(), ANeedle.end())) != AHaystack.end(); ++it) {
        const auto at = static_cast<std::size_t>(it - AHaystack.begin());
        found.emplace_back(at, at + ANeedle.size());
    }
    return found;
}

// Where the pieces of an Exif item around ATiff stand, cut as the builder cuts them.
std::vector<std::pair<std::size_t, std::size_t>> ExifPieces(const fx::TBytes& AFile, const fx::TBytes& ATiff,
                                                            int AExtents, bool AExifCode) {
    const fx::TBytes data = AExifCode ? fx::Concat({{0, 0, 0, 6}, fx::Bytes(std::string_view("Exif\0\0", 6)), ATiff})
                                      : fx::Concat({{0, 0, 0, 0}, ATiff});
    const std::size_t step = (data.size() + static_cast<std::size_t>(AExtents) - 1) / static_cast<std::size_t>(AExtents);
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    for (std::size_t at = 0; at < data.size(); at += step) {
        const auto found = Where(AFile, fx::TBytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                                   data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + step))));
        EXPECT_EQ(found.size(), 1u);
        pieces.insert(pieces.end(), found.begin(), found.end());
    }
    return pieces;
}

struct TLayoutCase {
    const char* Name;
    int Version, OffsetSize, LengthSize, BaseSize;
    fx::THeifPlace Place;
    int Extents;
    bool ExifCode;
    TEndianness Order;
};

class HeifLayout : public ::testing::TestWithParam<TLayoutCase> {};

// The Exif item is found and read wherever iloc puts it, and the copy keeps every byte but the GPS directory's:
// the image item, iloc and the rest of the Exif item stay, the Make tag still reads, nothing holds a position.
TEST_P(HeifLayout, ExifItemFoundAndCleanedWhereItStands) {
    const TLayoutCase& c = GetParam();
    fx::THeifBuilder heif;
    heif.Iloc(c.Version, c.OffsetSize, c.LengthSize, c.BaseSize).Image(ImageBytes);
    heif.Exif(GpsTiff(c.Order), c.Place, c.Extents, c.ExifCode);
    const fx::TBytes file = heif.Build();

    TSurvey survey = Survey(file);
    EXPECT_EQ(survey.Container, TContainerKind::Heif);
    EXPECT_EQ(survey.Heif.Damage, "");
    EXPECT_EQ(LocationPlacesText(survey.Findings.Places), "exif");
    EXPECT_EQ(Tag(*survey.Exif, TExifSectionKind::esGPS, 1), "N");
    EXPECT_EQ(Tag(*survey.Exif, TExifSectionKind::esGeneral, 0x0110), "Model H");

    const fx::TBytes copy = Clean(file);
    ASSERT_EQ(copy.size(), file.size());
    EXPECT_NE(copy, file);
    // The Exif item's pieces are its only bytes that may change: the image item and every box keep theirs.
    EXPECT_TRUE(ChangesOnlyInside(file, copy, ExifPieces(file, GpsTiff(c.Order), c.Extents, c.ExifCode)));
    EXPECT_EQ(Where(copy, ImageBytes).size(), 1u);

    TSurvey again = Survey(copy);
    EXPECT_EQ(again.Heif.Damage, "");
    EXPECT_TRUE(again.Findings.Places.Empty());
    EXPECT_EQ(again.Exif->GetSection(TExifSectionKind::esGPS).Count(), 0);
    EXPECT_EQ(Tag(*again.Exif, TExifSectionKind::esGeneral, 0x010F), "Maker");
    EXPECT_EQ(Tag(*again.Exif, TExifSectionKind::esDetails, 0x9003), "2024:05:06 07:08:09");
    EXPECT_NO_THROW(VerifyCleanCopy(TMemoryFileReader(copy.data(), copy.size()), static_cast<std::int64_t>(file.size())));
}

INSTANTIATE_TEST_SUITE_P(
    Iloc, HeifLayout,
    ::testing::Values(
        TLayoutCase{"Version0", 0, 4, 4, 0, fx::THeifPlace::Mdat, 1, true, TEndianness::BigEndian},
        TLayoutCase{"Version0EightByteFieldsAndBase", 0, 8, 8, 8, fx::THeifPlace::Mdat, 1, true, TEndianness::BigEndian},
        TLayoutCase{"Version1FileOffsets", 1, 4, 4, 4, fx::THeifPlace::Mdat, 1, true, TEndianness::SmallEndian},
        TLayoutCase{"Version1Idat", 1, 4, 4, 0, fx::THeifPlace::Idat, 1, true, TEndianness::BigEndian},
        TLayoutCase{"Version2Idat", 2, 8, 4, 4, fx::THeifPlace::Idat, 2, false, TEndianness::SmallEndian},
        TLayoutCase{"TwoExtents", 1, 4, 4, 0, fx::THeifPlace::Mdat, 2, true, TEndianness::BigEndian},
        TLayoutCase{"FiveExtentsNoExifCode", 2, 4, 8, 0, fx::THeifPlace::Mdat, 5, false, TEndianness::BigEndian}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The Exif item last in the file: its last byte is the file's.
TEST(Heif, ExifItemAtTheEndOfTheFile) {
    const fx::TBytes tiff = GpsTiff();
    const fx::TBytes file = fx::THeifBuilder().Image(ImageBytes).Exif(tiff).Build();
    ASSERT_TRUE(std::equal(tiff.rbegin(), tiff.rend(), file.rbegin()));
    const fx::TBytes copy = Clean(file);
    ASSERT_EQ(copy.size(), file.size());
    EXPECT_TRUE(Survey(copy).Findings.Places.Empty());
    EXPECT_EQ(Survey(copy).Heif.Damage, "");
}

// GPS properties of the XMP item are blanked with spaces, the packet keeping its length; the rest of it stays.
TEST(Heif, XmpItemCleanedInPlace) {
    const std::string packet = fx::XmpPacket("<exif:GPSLatitude>48,51.494N</exif:GPSLatitude>"
                                             "<exif:GPSLongitude>2,17.667E</exif:GPSLongitude>"
                                             "<xmp:CreatorTool>Phone 9</xmp:CreatorTool>");
    fx::THeifBuilder heif;
    heif.Image(ImageBytes).Xmp(packet);
    const fx::TBytes file = heif.Build();
    const TSurvey survey = Survey(file);
    EXPECT_EQ(LocationPlacesText(survey.Findings.Places), "xmp");
    EXPECT_EQ(survey.Findings.XMPLatitude, "48,51.494N");

    const fx::TBytes copy = Clean(file);
    ASSERT_EQ(copy.size(), file.size());
    EXPECT_TRUE(ChangesOnlyInside(file, copy, Where(file, fx::Bytes(packet))));
    const std::string text(copy.begin(), copy.end());
    EXPECT_EQ(text.find("GPSLatitude"), std::string::npos);
    EXPECT_NE(text.find("<xmp:CreatorTool>Phone 9</xmp:CreatorTool>"), std::string::npos);
    EXPECT_TRUE(Survey(copy).Findings.Places.Empty());

    // The same packet in the meta box's XML box.
    const fx::TBytes xmlBox = fx::THeifBuilder().Image(ImageBytes).MetaChild(fx::FullBox("xml ", 0, 0, fx::Bytes(packet))).Build();
    EXPECT_EQ(LocationPlacesText(Survey(xmlBox).Findings.Places), "xmp");
    const fx::TBytes xmlCopy = Clean(xmlBox);
    EXPECT_TRUE(ChangesOnlyInside(xmlBox, xmlCopy, Where(xmlBox, fx::Bytes(packet))));
    EXPECT_TRUE(Survey(xmlCopy).Findings.Places.Empty());
}

// A Samsung motion photo: the MP4 in the mpvd box has its ©xyz atom neutralised, the Exif item its GPS
// directory; both places are listed and the video's position is read.
TEST(Heif, MotionVideoInMpvdBox) {
    fx::TVideoLocations where;
    where.Xyz = "+37.5665+126.9780/";
    const fx::TBytes mp4 = fx::TinyMp4(where);
    fx::THeifBuilder heif;
    heif.Image(ImageBytes).After(fx::MpvdBox(mp4));
    const fx::TBytes file = heif.Build();
    const TSurvey survey = Survey(file);
    EXPECT_EQ(LocationPlacesText(survey.Findings.Places), "video");
    EXPECT_EQ(survey.Appended.Position.LatRef, "N");
    EXPECT_EQ(survey.Appended.Position.LonRef, "E");

    const fx::TBytes copy = Clean(file);
    ASSERT_EQ(copy.size(), file.size());
    EXPECT_TRUE(ChangesOnlyInside(file, copy, Where(file, mp4)));
    EXPECT_TRUE(Survey(copy).Findings.Places.Empty());

    heif.Exif(GpsTiff());
    EXPECT_EQ(LocationPlacesText(Survey(heif.Build()).Findings.Places), "exif+video");
    EXPECT_TRUE(Survey(Clean(heif.Build())).Findings.Places.Empty());
}

// What cannot be cleaned where it stands, or cannot be read, is refused with a message that names it.
struct TRefusalCase {
    const char* Name;
    fx::TBytes File;
    const char* Message;
};

fx::TBytes Patched(fx::TBytes AFile, std::string_view AFind, std::size_t AFrom, const fx::TBytes& ABytes) {
    const auto at = Where(AFile, fx::Bytes(AFind));
    if (at.empty())
        throw std::logic_error("fixture: no " + std::string(AFind));
    std::copy(ABytes.begin(), ABytes.end(), AFile.begin() + static_cast<std::ptrdiff_t>(at[0].first + AFrom));
    return AFile;
}

fx::TBytes WithExif() {
    return fx::THeifBuilder().Image(ImageBytes).Exif(GpsTiff()).Build();
}

std::vector<TRefusalCase> RefusalCases() {
    const std::string packet = fx::XmpPacket("<exif:GPSLatitude>48,51.494N</exif:GPSLatitude>");
    fx::TBytes truncatedVideo = fx::TinyMp4({"+1.0+2.0/", {}, {}});
    truncatedVideo.resize(truncatedVideo.size() - 5);
    return {
        {"CompressedXmp", fx::THeifBuilder().Image(ImageBytes).Xmp(packet, fx::THeifPlace::Mdat, "deflate").Build(),
         "the XMP item 2 is stored compressed ('deflate') and cannot be cleaned in place"},
        // The meta box says it runs past the end of the file.
        {"MetaPastTheEnd", Patched(WithExif(), "meta", 0 - std::size_t{4}, fx::Big32(0x00FFFFFF)), "box 'meta'"},
        // iloc v1 with 4-byte fields, from its type: version at 4, sizes at 8, the image item at 12, the Exif item
        // at 28 (its construction method at 30, its extent's offset at 36 and length at 40).
        {"ExtentPastTheEnd", Patched(WithExif(), "iloc", 40,
                                     fx::Big32(0x7FFFFFFF)),
         "runs past the end"},
        {"IlocVersion3", Patched(WithExif(), "iloc", 4, {3}), "item location box of version 3"},
        {"IlocFieldSizeTwo", Patched(WithExif(), "iloc", 8, {0x22}), "fields of 2 bytes"},
        {"ConstructionMethod2", Patched(WithExif(), "iloc", 31, {2}),
         "construction method 2"},
        {"NoTiffInExif", fx::THeifBuilder().Image(ImageBytes).Item({2, "Exif", "", "", fx::Bytes(std::string_view("\0\0\0\0garbage!", 12))}).Build(),
         "holds no TIFF structure"},
        {"DamagedMotionVideo", fx::THeifBuilder().Image(ImageBytes).After(fx::MpvdBox(truncatedVideo)).Build(),
         "video is damaged"},
    };
}

class HeifRefusal : public ::testing::TestWithParam<std::size_t> {};

TEST_P(HeifRefusal, NamesWhatCannotBeDoneAndLeavesNoCopy) {
    const TRefusalCase c = RefusalCases()[GetParam()];
    SCOPED_TRACE(c.Name);
    const TSurvey survey = Survey(c.File);
    EXPECT_NE(survey.Heif.Damage.find(c.Message), std::string::npos) << survey.Heif.Damage;
    fx::TTempDir dir;
    fx::WriteFile(dir / "photo.heic", c.File);
    try {
        WriteCleanCopy((dir / "photo.heic").string(), (dir / "copy.heic").string());
        ADD_FAILURE() << "no refusal";
    } catch (const ELocationNotRemovable& e) {
        EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir / "copy.heic"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Heif, HeifRefusal, ::testing::Range<std::size_t>(0, RefusalCases().size()),
                         [](const auto& AInfo) { return std::string(RefusalCases()[AInfo.param].Name); });

// Every prefix of a file and every single-byte change of its meta box: nothing crashes, and what survey and plan
// accept gives a copy of the same size that verification either passes (nothing left that the survey or the
// second look can see) or refuses; the file as built is cleaned.
TEST(Heif, CutAndFlippedFilesAreRefusedOrCleanedNeverHalfDone) {
    fx::TVideoLocations where;
    where.Xyz = "+37.5665+126.9780/";
    const std::string packet = fx::XmpPacket("<exif:GPSLatitude>48,51.494N</exif:GPSLatitude>");
    const fx::TBytes file = fx::THeifBuilder()
                                .Iloc(1, 4, 4, 4)
                                .Image(ImageBytes)
                                .Exif(GpsTiff(), fx::THeifPlace::Idat, 2)
                                .Xmp(packet)
                                .After(fx::MpvdBox(fx::TinyMp4(where)))
                                .Build();
    int cleaned = 0, refused = 0;
    const auto check = [&](const fx::TBytes& AFile) {
        const TMemoryFileReader reader(AFile.data(), AFile.size());
        TSurvey survey;
        try {
            survey = SurveyPhoto(reader);
        } catch (const std::exception&) {
            ++refused;
            return;
        }
        TCleanPlan plan;
        try {
            plan = PlanClean(survey, reader);
        } catch (const ELocationNotRemovable&) {
            EXPECT_FALSE(survey.Heif.Damage.empty() && survey.Findings.Places.Empty());
            ++refused;
            return;
        }
        const fx::TBytes copy = plan.Needed ? ApplyPlan(plan, reader) : AFile;
        EXPECT_EQ(copy.size(), AFile.size());
        // What the file path gives the second look: where location atoms were renamed "free".
        std::vector<std::uint64_t> neutralised;
        for (const TByteEdit& edit : plan.Edits)
            if (edit.Bytes == fx::Bytes("free"))
                neutralised.push_back(edit.Offset);
        try {
            VerifyCleanCopy(TMemoryFileReader(copy.data(), copy.size()), -1, neutralised);
            ++cleaned;
        } catch (const EPositionDoubt&) {
            ++refused;
        }
    };
    check(file);
    EXPECT_EQ(cleaned, 1);
    for (std::size_t cut = 0; cut < file.size(); cut += 7)
        check(fx::TBytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
    const std::size_t metaEnd = Where(file, fx::Bytes("mdat"))[0].first;
    for (std::size_t at = 24; at < metaEnd; ++at)
        for (const std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x01}}) {
            fx::TBytes flipped = file;
            flipped[at] = value;
            check(flipped);
        }
    EXPECT_GT(cleaned, 100);
    EXPECT_GT(refused, 100);
}

fs::path FormatsCorpus() {
    const fs::path corpus = fx::CorpusDir();
    if (corpus.empty())
        return {};
    const fs::path formats = corpus / ".." / "corpus-formats";
    return fs::exists(formats / "iPhone8.heic") ? formats : fs::path();
}

bool Have(const char* ATool) {
    return std::system(("command -v " + std::string(ATool) + " >/dev/null 2>&1").c_str()) == 0;
}

// The iPhone's own photo: same size, only the Exif item's GPS bytes differ, exiftool (embedded data included)
// reads every other tag as before and no position, heif-info describes the same file and the pixels decode the
// same.
TEST(Heif, IPhonePhotoCleanedInPlace) {
    const fs::path formats = FormatsCorpus();
    if (formats.empty())
        GTEST_SKIP() << "corpus-formats not found";
    const fs::path photo = formats / "iPhone8.heic";
    fx::TTempDir dir;
    const fs::path copy = dir / "iPhone8.heic";

    const fx::TBytes before = fx::ReadFile(photo);
    const TSurvey survey = Survey(before);
    EXPECT_EQ(LocationPlacesText(survey.Findings.Places), "exif");
    EXPECT_EQ(Tag(*survey.Exif, TExifSectionKind::esGPS, 1), "N");
    EXPECT_EQ(survey.Heif.Edits.size() > 0, true);

    ASSERT_NO_THROW(WriteCleanCopy(photo.string(), copy.string()));
    const fx::TBytes after = fx::ReadFile(copy);
    ASSERT_EQ(after.size(), before.size());
    // Every changed byte lies inside the edits planned for the Exif item's GPS directory and values.
    std::vector<std::pair<std::size_t, std::size_t>> edited;
    std::size_t changed = 0;
    for (const TByteEdit& edit : survey.Heif.Edits)
        edited.emplace_back(edit.Offset, edit.Offset + edit.Bytes.size());
    for (std::size_t k = 0; k < before.size(); ++k)
        changed += before[k] != after[k];
    EXPECT_TRUE(ChangesOnlyInside(before, after, edited));
    EXPECT_GT(changed, 0u);
    EXPECT_LT(changed, 1024u);

    if (fx::HaveExiftool()) {
        const auto view = [](const fs::path& AFile) {
            return fx::RunCommand("exiftool -a -G1 -ee -s -n '" + AFile.string() +
                                  "' | grep -v -E '^\\[(File|System|ExifTool|Composite)\\]'");
        };
        const std::string original = view(photo), cleaned = view(copy);
        EXPECT_NE(original.find("[GPS]"), std::string::npos);
        EXPECT_EQ(cleaned.find("[GPS]"), std::string::npos) << cleaned;
        std::string withoutGps;
        for (std::size_t at = 0, next; at < original.size(); at = next + 1) {
            next = original.find('\n', at);
            if (next == std::string::npos)
                next = original.size();
            const std::string line = original.substr(at, next - at);
            if (line.rfind("[GPS]", 0) != 0)
                withoutGps += line + '\n';
        }
        EXPECT_EQ(cleaned, withoutGps);
    }
    if (Have("heif-info")) {
        const auto info = [](const fs::path& AFile) { return fx::RunCommand("heif-info '" + AFile.string() + "' 2>&1"); };
        EXPECT_EQ(info(copy), info(photo));
    }
    if (Have("heif-convert") && Have("convert")) {
        // The PNG carries the Exif data too: the pixels' signature is compared, not the file.
        const auto pixels = [&](const fs::path& AFile, const char* AName) {
            const fs::path png = dir / AName;
            fx::RunCommand("heif-convert '" + AFile.string() + "' '" + png.string() + "' >/dev/null 2>&1");
            return fx::RunCommand("convert '" + png.string() + "' -format %# info: 2>/dev/null");
        };
        const std::string original = pixels(photo, "original.png");
        EXPECT_FALSE(original.empty());
        EXPECT_EQ(pixels(copy, "copy.png"), original);
    }
}

// A HEIC made by heif-enc, with GPS written into its Exif and XMP by exiftool (which lays out the items its own
// way): the copy keeps the size, exiftool reads every other tag as before and no position.
TEST(Heif, ExiftoolWrittenItemsCleanedInPlace) {
    if (!Have("heif-enc") || !Have("convert") || !fx::HaveExiftool())
        GTEST_SKIP() << "heif-enc, convert or exiftool missing";
    fx::TTempDir dir;
    const fs::path photo = dir / "photo.heic", copy = dir / "copy.heic";
    const std::string make = "convert -size 64x48 gradient:red-blue '" + (dir / "p.png").string() +
                             "' && heif-enc -q 50 '" + (dir / "p.png").string() + "' -o '" + photo.string() +
                             "' >/dev/null 2>&1 && exiftool -q -overwrite_original -GPSLatitude=48.85 "
                             "-GPSLatitudeRef=N -GPSLongitude=2.29 -GPSLongitudeRef=E -XMP-exif:GPSLatitude=48.85 "
                             "-XMP-exif:GPSLongitude=2.29 -Make=Phone -XMP-dc:Title=Kept '" + photo.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const fx::TBytes before = fx::ReadFile(photo);
    EXPECT_EQ(LocationPlacesText(Survey(before).Findings.Places), "exif+xmp");
    ASSERT_NO_THROW(WriteCleanCopy(photo.string(), copy.string()));
    EXPECT_EQ(fx::ReadFile(copy).size(), before.size());
    const fx::TExiftoolView original = fx::Exiftool(photo), cleaned = fx::Exiftool(copy);
    EXPECT_EQ(cleaned.Tags.at("IFD0:Make"), "Phone");
    EXPECT_EQ(cleaned.Tags.at("XMP-dc:Title"), "Kept");
    for (const std::string& fault : fx::CleaningFaults(original, cleaned))
        ADD_FAILURE() << fault;
}

} // namespace
