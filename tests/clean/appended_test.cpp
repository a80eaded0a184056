// Position data in what phones append to a photo: the motion photo's video (however it is announced) and MPF
// secondary images. Each fixture is surveyed, cleaned in memory as the program cleans it, and surveyed again;
// the main image keeps its bytes and the appended parts their sizes. Damaged videos give a clear error.

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "clean/Pipeline.h"
#include "clean/carriers/Mpf.h"
#include "clean/carriers/VideoAtoms.h"
#include "clean/containers/Appended.h"
#include "clean/containers/Jpeg.h"
#include "exif/Exif.h"
#include "support/AppendedFixtures.h"

namespace {

using fx::TVideoAnnouncement;

// Builds the main image's Exif: make and model in IFD0 and the original date in the Exif
// directory, with no GPS directory. A photo built from it alone gives the main image no position
// to clean.
fx::TTiffBuilder CameraTiff() {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Phone").Ascii(0x0110, "Model 9");
    tiff.Exif().Ascii(0x9003, "2024:05:06 07:08:09");
    return tiff;
}

// Adds a GPS directory to the camera tags: version bytes 2,3,0,0 and 33°51'35.40" S, 70°39'12.00"
// W as rationals. The seconds are 3540/100 and 1200/100, which the MPF cases expect to read back
// unchanged.
fx::TTiffBuilder GpsTiff() {
    fx::TTiffBuilder tiff = CameraTiff();
    tiff.Gps().Byte(0x0000, {2, 3, 0, 0}).GpsPosition('S', {{33, 1}, {51, 1}, {3540, 100}}, 'W',
                                                       {{70, 1}, {39, 1}, {1200, 100}});
    return tiff;
}

fx::TJpegBuilder PlainPhoto() {
    return fx::TJpegBuilder().Exif(CameraTiff().Build());
}

// The same bytes are passed twice, once as a buffer and once through a memory reader over that
// buffer, so the survey can use either one. The vector must outlive the call.
TAppendedFindings Survey(const fx::TBytes& AFile) {
    return SurveyAppendedData(AFile.data(), AFile.size(), TMemoryFileReader(AFile.data(), AFile.size()));
}

// Gives the video only a ©xyz position. 48.8584 becomes 48°, 0.8584×60 = 51.504′, 0.504×60 =
// 30.24″, which reads as "N 48,51,302400/10000".
fx::TVideoLocations Xyz() {
    fx::TVideoLocations where;
    where.Xyz = "+48.8584+002.2945/";
    return where;
}

// Gives the video a loci position in decimal degrees and a keys item named "location". The android
// version key carries no position and is one entry the cleaner must leave alone.
fx::TVideoLocations LociAndKey() {
    fx::TVideoLocations where;
    where.Loci = {{-33.8568, 151.2153}};
    where.Keys = {{"com.android.version", "14"}, {"location", "+40.6892-074.0445/"}};
    return where;
}

// Gives the video an ISO 6709 key with an altitude (+700.000) and a make key that carries no
// position.
fx::TVideoLocations AppleKey() {
    fx::TVideoLocations where;
    where.Keys = {{"com.apple.quicktime.location.ISO6709", "-22.9519-043.2105+700.000/"},
                  {"com.apple.quicktime.make", "Phone"}};
    return where;
}

// Holds one survey-and-clean scenario. Places is the expected LocationPlacesText result: "video",
// "mpf" or "" when nothing should be found.
struct TAppendedCase {
    const char* Name;
    fx::TBytes File;
    std::size_t MainEnd;  // the main image's bytes [0, MainEnd) must not change (0: not checked)
    const char* Places;
    const char* Lat;      // first position read, "" for none
    const char* Lon;
};

std::vector<TAppendedCase> Cases() {
    std::vector<TAppendedCase> cases;
    // Captures cases by reference and records the video's start as MainEnd, so every byte before
    // the video must survive cleaning.
    const auto motion = [&](const char* AName, fx::TJpegBuilder AImage, const fx::TVideoLocations& AWhere,
                            TVideoAnnouncement AHow, const char* APlaces, const char* ALat, const char* ALon) {
        const fx::TMotionPhoto photo = fx::MotionPhoto(std::move(AImage), fx::TinyMp4(AWhere), AHow);
        cases.push_back({AName, photo.Bytes, photo.VideoStart, APlaces, ALat, ALon});
    };
    motion("XyzByMicroVideoOffset", PlainPhoto(), Xyz(), TVideoAnnouncement::MicroVideoOffset, "video",
           "N 48,51,302400/10000", "E 2,17,402000/10000");
    motion("LociAndKeyByContainer", PlainPhoto(), LociAndKey(), TVideoAnnouncement::ContainerDirectory, "video",
           "S 33,51,", "E 151,12,");
    motion("AppleKeyBySamsungTrailer", PlainPhoto(), AppleKey(), TVideoAnnouncement::SamsungTrailer, "video",
           "S 22,57,68400/10000", "W 43,12,378000/10000");
    {
        // The span MicroVideoOffset gives may run on past the video (other SEF records): they are not its atoms.
        const fx::TBytes records = fx::Concat({fx::Bytes(std::string_view("\0\0\x01\x0A\x10\0\0\0", 8)),
                                               fx::Bytes("Image_UTC_Data12345")});
        const fx::TMotionPhoto photo =
            fx::MotionPhoto(PlainPhoto(), fx::Concat({fx::TinyMp4(Xyz()), records}));
        // Only the degree and minute prefixes are pinned here, because the prefix comparison in
        // the test accepts any seconds.
        cases.push_back({"VideoFollowedByOtherRecords", photo.Bytes, photo.VideoStart, "video", "N 48,51,", "E 2,17,"});
    }
    // With no location in the video, Places is "". Cleaning must then report nothing removed, and
    // no byte after MainEnd may change.
    motion("NoLocationInTheVideo", PlainPhoto(), {}, TVideoAnnouncement::MicroVideoOffset, "", "", "");
    {
        // Its own Exif GPS too: cleaning the main image changes its segments, the video is still found after.
        const fx::TMotionPhoto photo =
            fx::MotionPhoto(fx::TJpegBuilder().Exif(GpsTiff().Build()), fx::TinyMp4(Xyz()),
                            TVideoAnnouncement::ContainerDirectory);
        // MainEnd is 0 because removing the main image's own GPS rewrites its segments. Only the
        // survey checks apply here, not the byte-for-byte comparison.
        cases.push_back({"ExifGpsAndVideo", photo.Bytes, 0, "video", "N 48,51,", "E 2,17,"});
    }
    // Runs the same MPF scenario once for each index byte order.
    for (const bool big : {false, true}) {
        const fx::TBytes secondary = fx::TJpegBuilder().Exif(GpsTiff().Build()).Build();
        // The main image's APP1 Exif carries no GPS, so only the secondary image's position is
        // found. MainEnd covers every byte before the secondary image.
        const fx::TBytes file = fx::MpfFile({{0xE1, fx::Concat({fx::Bytes(std::string_view("Exif\0\0", 6)),
                                                                CameraTiff().Build()})}},
                                            secondary, big);
        cases.push_back({big ? "MpfBigEndian" : "MpfLittleEndian", file, file.size() - secondary.size(), "mpf",
                         "S 33,51,3540/100", "W 70,39,1200/100"});
    }
    {
        // An index whose second image was cut off by an editor: nothing there, nothing to do.
        const fx::TBytes secondary = fx::TJpegBuilder().Exif(GpsTiff().Build()).Build();
        // The MPF index is built with no extra segments and then loses the secondary image's
        // bytes. The index points past the end of the file, so there is nothing to find or change.
        fx::TBytes file = fx::MpfFile({}, secondary, false);
        file.resize(file.size() - secondary.size());
        cases.push_back({"MpfImageCutOff", file, file.size(), "", "", ""});
    }
    return cases;
}

// Joins a reference and a value as "S 33,51,…". An empty reference gives "", so an unread position
// compares as empty.
std::string Text(const std::string& ARef, const std::string& AValue) {
    return ARef.empty() ? std::string() : ARef + " " + AValue;
}

TEST(AppendedData, EachPartIsFoundNamedAndNeutralisedInPlace) {
    for (const TAppendedCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        const TAppendedFindings found = Survey(c.File);
        EXPECT_EQ(found.Damage, "");
        EXPECT_EQ(LocationPlacesText(found.Places), c.Places);
        // This is a prefix match against the expected text. Cases can fix only degrees and minutes
        // where the seconds depend on floating-point rounding.
        EXPECT_EQ(Text(found.Position.LatRef, found.Position.Lat).substr(0, std::strlen(c.Lat)), c.Lat);
        EXPECT_EQ(Text(found.Position.LonRef, found.Position.Lon).substr(0, std::strlen(c.Lon)), c.Lon);
        TMemoryStream image;
        fx::LoadInto(image, c.File);
        // Records whether the main image has location data of its own. Cleaning must return true
        // if either the main image or the appended data held a position.
        const bool main = FindLocationData(c.File.data(), c.File.size()).Places.Empty() == false;
        EXPECT_EQ(RemoveAllLocationData(image), main || *c.Places != 0);
        const fx::TBytes cleaned = fx::StreamBytes(image);
        const TAppendedFindings after = Survey(cleaned);
        EXPECT_TRUE(after.Places.Empty()) << LocationPlacesText(after.Places);
        EXPECT_EQ(after.Damage, "");
        EXPECT_TRUE(FindLocationData(cleaned.data(), cleaned.size()).Places.Empty());
        // Cases with MainEnd 0 stop after the survey checks.
        if (c.MainEnd == 0)
            continue;
        // Main image untouched; the appended part the same size, changed only where position data was.
        ASSERT_EQ(cleaned.size(), c.File.size());
        EXPECT_TRUE(std::equal(c.File.begin(), c.File.begin() + static_cast<std::ptrdiff_t>(c.MainEnd),
                               cleaned.begin()));
        // Counts the bytes that differ after MainEnd. Some must differ exactly when a place was
        // expected, and none otherwise.
        std::size_t changed = 0;
        for (std::size_t k = c.MainEnd; k < c.File.size(); ++k)
            changed += c.File[k] != cleaned[k];
        EXPECT_EQ(changed > 0, *c.Places != 0);
    }
}

// The video carries three kinds of location at once: ©xyz, loci and a "location" keys item, next
// to a make key that must survive.
TEST(AppendedData, LocationAtomsBecomeFreeAtomsOfTheSameSize) {
    fx::TVideoLocations where = Xyz();
    where.Loci = {{1.5, 2.5}};
    where.Keys = {{"location", "+01.5+002.5/"}, {"com.apple.quicktime.make", "Phone"}};
    const fx::TMotionPhoto photo = fx::MotionPhoto(PlainPhoto(), fx::TinyMp4(where));
    TMemoryStream image;
    fx::LoadInto(image, photo.Bytes);
    ASSERT_TRUE(RemoveAllLocationData(image));
    const fx::TBytes cleaned = fx::StreamBytes(image);
    // Takes the video part of the cleaned file, using the unchanged VideoStart, since cleaning
    // keeps sizes.
    const std::string video(cleaned.begin() + static_cast<std::ptrdiff_t>(photo.VideoStart), cleaned.end());
    EXPECT_EQ(video.find("\xA9xyz"), std::string::npos);
    EXPECT_EQ(video.find("loci"), std::string::npos);
    // ©xyz, loci and the location item; the make item and the keys stay.
    std::size_t frees = 0;
    // Counts every occurrence of "free", advancing one byte past each match. Three are expected:
    // one each for ©xyz, loci and the location item.
    for (std::size_t at = 0; (at = video.find("free", at)) != std::string::npos; ++at)
        ++frees;
    EXPECT_EQ(frees, 3u);
    EXPECT_NE(video.find("com.apple.quicktime.make"), std::string::npos);
    // The media payload is checked too, so cleaning must not have touched mdat.
    EXPECT_NE(video.find("frames of a tiny video"), std::string::npos);
}

// The index is big-endian. The main image holds Exif GPS in one APP1 segment and an XMP packet
// with GPS properties in another.
TEST(AppendedData, MpfOffsetsStayRightWhenTheMainImageIsCleaned) {
    // Exif GPS before the index and an XMP position after it: both are cleaned where they stand, so the secondary
    // image stays where the index says.
    const fx::TBytes secondary = fx::TJpegBuilder().Exif(GpsTiff().Build()).Build();
    const std::string packet = fx::XmpPacket("<exif:GPSLatitude>48,51.494N</exif:GPSLatitude>"
                                             "<exif:GPSLongitude>2,17.67E</exif:GPSLongitude>");
    const fx::TBytes file = fx::MpfFile(
        {{0xE1, fx::Concat({fx::Bytes(std::string_view("Exif\0\0", 6)), GpsTiff().Build()})},
         {0xE1, fx::Concat({fx::Bytes(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29)), fx::Bytes(packet)})}},
        secondary, true);
    TMemoryStream image;
    fx::LoadInto(image, file);
    ASSERT_TRUE(RemoveAllLocationData(image));
    const fx::TBytes cleaned = fx::StreamBytes(image);
    ASSERT_EQ(cleaned.size(), file.size());
    const TAppendedFindings after = Survey(cleaned);
    ASSERT_TRUE(after.MPF.has_value());
    ASSERT_EQ(after.MPF->Offsets.size(), 2u);
    // MPF offsets count from the start of the index's TIFF header. TiffStart plus the second
    // image's offset must land exactly where the secondary image begins.
    EXPECT_EQ(after.MPF->TiffStart + after.MPF->Offsets[1], cleaned.size() - secondary.size());
    EXPECT_TRUE(after.Places.Empty());
    // The secondary image: same size, its GPS directory gone, everything else readable.
    const fx::TBytes copy(cleaned.end() - static_cast<std::ptrdiff_t>(secondary.size()), cleaned.end());
    TMemoryStream second;
    fx::LoadInto(second, copy);
    TExifData exif;
    exif.LoadFromGraphic(second);
    // The secondary image's GPS directory is gone, yet its model and date still read back.
    EXPECT_EQ(exif.GetSection(TExifSectionKind::esGPS).Count(), 0);
    EXPECT_EQ(exif.GetSection(TExifSectionKind::esGeneral).Find(0x0110)->AsString(), "Model 9");
    EXPECT_EQ(exif.GetSection(TExifSectionKind::esDetails).Find(0x9003)->AsString(), "2024:05:06 07:08:09");

    // Where a segment had to be rebuilt (here the head grows by a padding segment before the index), the
    // offsets follow the secondary image.
    const TAppendedFindings before = Survey(file);
    // Inserts an 8-byte APP15 segment (0xFFEF, then a length of 6 that covers its two length bytes
    // plus "pad\0") just before the MPF segment. This shifts everything after it by 8.
    const std::size_t at = before.MPF->SegmentMarker;
    const fx::TBytes padding = {0xFF, 0xEF, 0x00, 0x06, 'p', 'a', 'd', 0};
    fx::TBytes grown(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
    grown = fx::Concat({grown, padding, fx::TBytes(file.begin() + static_cast<std::ptrdiff_t>(at), file.end())});
    // Passes the findings from before the insertion, with the metadata end and the delta both
    // moved by the padding's 8 bytes. The offsets stored in the grown buffer are then rewritten in
    // place.
    FixMPFOffsets(before, grown.data(), static_cast<std::size_t>(before.MetadataEnd + padding.size()),
                  static_cast<std::int64_t>(padding.size()));
    const TAppendedFindings moved = Survey(grown);
    ASSERT_TRUE(moved.MPF.has_value());
    EXPECT_EQ(moved.MPF->TiffStart + moved.MPF->Offsets[1], grown.size() - secondary.size());
}

// Damaged videos: each names what is wrong; nothing is found in them and cleaning refuses them.
struct TDamageCase {
    // Each case supplies only the moov payload and a fragment the damage text must contain.
    const char* Name;
    fx::TBytes Moov; // the moov atom's payload
    const char* Message;
};

// Wraps the inner atom in ADepth trak atoms. At 12 levels it goes past the limit of 8 named in the
// expected message.
fx::TBytes Nested(int ADepth, const fx::TBytes& AInner) {
    fx::TBytes atom = AInner;
    for (int k = 0; k < ADepth; ++k)
        atom = fx::Atom("trak", atom);
    return atom;
}

class DamagedVideo : public ::testing::TestWithParam<TDamageCase> {};

TEST_P(DamagedVideo, GivesAClearErrorAndIsNotCleaned) {
    const TDamageCase& c = GetParam();
    const fx::TBytes ftyp = fx::Atom("ftyp", fx::Bytes(std::string_view("isom\0\0\0\0isom", 12)));
    // The moov header is written by hand, 8 bytes for size and type plus the payload, so moov
    // itself is well formed and the damage lies inside it.
    fx::TBytes moov = fx::Concat({fx::Big32(static_cast<std::uint32_t>(8 + c.Moov.size())), fx::Bytes("moov"), c.Moov});
    const fx::TBytes video = fx::Concat({ftyp, moov, fx::Atom("mdat", fx::Bytes("frames"))});
    const fx::TBytes file = fx::MotionPhoto(PlainPhoto(), video).Bytes;
    const TAppendedFindings found = Survey(file);
    // The damage text must also name the announcement, MicroVideoOffset, that led to the video.
    EXPECT_NE(found.Damage.find(c.Message), std::string::npos) << found.Damage;
    EXPECT_NE(found.Damage.find("MicroVideoOffset"), std::string::npos) << found.Damage;
    TMemoryStream image;
    fx::LoadInto(image, file);
    // Cleaning must throw, and the stream must still hold the original bytes afterwards.
    EXPECT_THROW(RemoveAllLocationData(image), ELocationNotRemovable);
    EXPECT_EQ(fx::StreamBytes(image), file);
}

// A ©xyz atom whose payload is four leading bytes followed by the 18-character ISO 6709 text, 22
// bytes in all.
const fx::TBytes XyzAtom = fx::Atom("\xA9xyz", fx::Bytes(std::string_view("\0\x12\x55\xC4+48.8584+002.2945/", 22)));

// The cases are: a udta size of 4000 running past the payload; a zero-sized loci inside udta; a
// size of 5, smaller than the 8-byte header; a size of 1, which under ISO BMFF means a 64-bit size
// follows, here a huge one; a trailing header of only 3 bytes; and nesting 12 trak levels deep.
INSTANTIATE_TEST_SUITE_P(
    AppendedData, DamagedVideo,
    ::testing::Values(
        TDamageCase{"SizePastTheEnd", fx::Concat({fx::Big32(4000), fx::Bytes("udta"), XyzAtom}), "4000 bytes where"},
        TDamageCase{"ZeroSizeInside", fx::Concat({fx::Atom("udta", fx::Concat({fx::Big32(0), fx::Bytes("loci"),
                                                                               fx::Bytes("12345678")}))}),
                    "box 'loci' of size 0"},
        TDamageCase{"SizeBelowItsHeader", fx::Concat({fx::Big32(5), fx::Bytes("udta"), XyzAtom}), "of size 5"},
        TDamageCase{"HugeLargeSize", fx::Concat({fx::Big32(1), fx::Bytes("udta"), fx::Big32(0xFFFFFFFF),
                                                  fx::Big32(0xFFFFFFF0), XyzAtom}),
                    "where"},
        TDamageCase{"HeaderCutShort", fx::Concat({XyzAtom, fx::Bytes(std::string_view("\0\0\x01", 3))}), "header cut short"},
        TDamageCase{"NestedTooDeep", Nested(12, fx::Atom("udta", XyzAtom)), "nested deeper than 8"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// fuzz_appended: an XMP packet in the video with a GPS property that never ends made the survey throw.
TEST(AppendedData, UnremovableXmpInTheVideoIsAClearRefusal) {
    // A uuid atom with a 16-byte identifier, then an XMP fragment whose GPS property name is cut
    // off and followed by 40 zero bytes. The survey must report this rather than throw.
    const fx::TBytes uuid = fx::Atom(
        "uuid", fx::Concat({fx::TBytes{0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8, 0x9C, 0x71, 0x99, 0x94,
                                       0x91, 0xE3, 0xAF, 0xAC},
                            fx::Bytes("<x:xmpmeta><rdf:RDF><rdf:Description exif:GPSLa["), fx::TBytes(40, 0)}));
    const fx::TBytes video = fx::Concat({fx::TinyMp4({}), uuid});
    const fx::TBytes file = fx::MotionPhoto(PlainPhoto(), video).Bytes;
    TAppendedFindings found;
    ASSERT_NO_THROW(found = Survey(file));
    EXPECT_NE(found.Damage.find("never ends"), std::string::npos) << found.Damage;
    TMemoryStream image;
    fx::LoadInto(image, file);
    EXPECT_THROW(RemoveAllLocationData(image), ELocationNotRemovable);
}

TEST(AppendedData, AnnouncementsThatDoNotFitAreNoVideo) {
    // An offset past the file's start, and a video an editor cut off (no ftyp where it should start).
    const fx::TBytes video = fx::TinyMp4(Xyz());
    // Drops the video's bytes while keeping the announcement, so the announced start no longer
    // fits the file.
    fx::TBytes past = fx::MotionPhoto(PlainPhoto(), video).Bytes;
    past.erase(past.end() - static_cast<std::ptrdiff_t>(video.size()), past.end());
    fx::TBytes garbage = fx::MotionPhoto(PlainPhoto(), video).Bytes;
    // Overwrites the video with spaces, so no ftyp appears where the video should begin.
    std::memset(garbage.data() + garbage.size() - video.size(), 0x20, video.size());
    for (const fx::TBytes& file : {past, garbage}) {
        const TAppendedFindings found = Survey(file);
        EXPECT_TRUE(found.Places.Empty());
        EXPECT_EQ(found.Damage, "");
        // Such files give no places, no damage and no planned edits.
        EXPECT_TRUE(found.Edits.empty());
    }
}

TEST(AppendedData, EveryCutOfAMotionPhotoIsSurveyedSafely) {
    fx::TVideoLocations where = LociAndKey();
    where.Xyz = "+48.8584+002.2945/";
    const fx::TBytes file = fx::MotionPhoto(PlainPhoto(), fx::TinyMp4(where), TVideoAnnouncement::SamsungTrailer).Bytes;
    // Surveys every prefix of the file, from empty up to one byte short. No truncation may throw.
    for (std::size_t cut = 0; cut < file.size(); ++cut) {
        const fx::TBytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_NO_THROW(Survey(part)) << cut;
    }
    // Inverts each byte in turn. Cleaning may refuse with an exception, but whenever it reports
    // success the result must survey as empty.
    for (std::size_t at = 0; at < file.size(); ++at) {
        fx::TBytes flipped = file;
        flipped[at] ^= 0xFF;
        TMemoryStream image;
        fx::LoadInto(image, flipped);
        try {
            if (RemoveAllLocationData(image)) {
                const fx::TBytes cleaned = fx::StreamBytes(image);
                EXPECT_TRUE(Survey(cleaned).Places.Empty()) << at;
            }
        } catch (const std::exception&) { // refused with a message: fine
        }
    }
}

TEST(AppendedData, ISO6709Texts) {
    struct TCase {
        const char* Text;
        bool Ok;
        const char* Lat;
        const char* Lon;
    } cases[] = {
        {"+48.8584+002.2945/", true, "N 48,51,302400/10000", "E 2,17,402000/10000"},
        {"-33.8568+151.2153+058.000/", true, "S 33,51,244800/10000", "E 151,12,550800/10000"},
        {"+00.5-000.25/", true, "N 0,30,0/10", "W 0,15,0/100"},
        {"+91.0+000.0/", false, "", ""},
        {"+10.0+181.0/", false, "", ""},
        {"+4851+00217/", false, "", ""},
        {"", false, "", ""},
        {"48.8584,2.2945", false, "", ""},
    };
    // Each text must give the expected success flag. On failure both the reference and the value
    // must stay empty. Rejected inputs are latitude 91, longitude 181, the compact form without a
    // decimal point, an empty text and comma-separated decimals. The seconds' denominator follows
    // the number of decimals: one decimal gives /10 and two decimals give /100.
    for (const TCase& c : cases) {
        TAppendedPosition position;
        EXPECT_EQ(ISO6709ToPosition(c.Text, position), c.Ok) << c.Text;
        EXPECT_EQ(Text(position.LatRef, position.Lat), c.Lat) << c.Text;
        EXPECT_EQ(Text(position.LonRef, position.Lon), c.Lon) << c.Text;
    }
}

} // namespace
