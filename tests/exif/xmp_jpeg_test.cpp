#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "exif/Exif.h"
#include "exif/XMPPacket.h"
#include "support/ExifFixtures.h"

// The packet on the cleaning road: load a JPEG, clear its GPS section, save in place, and look at the XMP
// segment that comes out. The fixture image is 8x8, so the save sets the pixel size to 8 x 8 when the Exif data
// has a pixel-size tag.

namespace {

const std::string XMPId("http://ns.adobe.com/xap/1.0/\0", 29);
const std::string GPSProps =
    "<exif:GPSLatitude>51,30.4N</exif:GPSLatitude><exif:GPSLongitude>0,7.5W</exif:GPSLongitude>";

// Data of the first XMP APP1 segment, without the identifier; nullopt when the file has none.
std::optional<std::string> XMPSegmentText(const fx::TBytes& AFile) {
    std::size_t pos = 2;
    while (pos + 4 <= AFile.size() && AFile[pos] == 0xFF && AFile[pos + 1] != 0xDA) {
        const std::size_t length = (std::size_t{AFile[pos + 2]} << 8) | AFile[pos + 3];
        const std::string data(AFile.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                               AFile.begin() + static_cast<std::ptrdiff_t>(pos + 2 + length));
        if (AFile[pos + 1] == 0xE1 && data.rfind(XMPId, 0) == 0)
            return data.substr(XMPId.size());
        pos += 2 + length;
    }
    return std::nullopt;
}

fx::TBytes Photo(bool AWithPixelTag, const std::string& APacket) {
    fx::TTiffBuilder tiff(TEndianness::BigEndian);
    tiff.Ifd0().Ascii(0x010F, "Maker");
    tiff.Exif().Undefined(0x9000, fx::Bytes("0230"));
    if (AWithPixelTag)
        tiff.Exif().Short(0xA002, {4000}).Short(0xA003, {3000});
    tiff.Gps().GpsPosition('N', {{51, 1}, {30, 1}, {24, 1}}, 'W', {{0, 1}, {7, 1}, {30, 1}});
    return fx::TJpegBuilder().Exif(tiff.Build()).Xmp(APacket).Build();
}

struct TCleanCase {
    const char* Name;
    bool PixelTag;
    std::string Packet;
    // The XMP segment text after the save; "" when the segment must be gone.
    std::string Want;
    bool Regenerated;
};

class XMPOnCleaning : public ::testing::TestWithParam<TCleanCase> {};

TEST_P(XMPOnCleaning, SegmentIsKeptOrRegeneratedWithGpsProperties) {
    const TCleanCase& c = GetParam();
    fx::TTempDir dir;
    const auto file = dir / "photo.jpg";
    fx::WriteFile(file, Photo(c.PixelTag, c.Packet));

    TExifData exif;
    ASSERT_TRUE(exif.LoadFromGraphic(file.string()));
    exif.Sections(TExifSectionKind::esGPS).Clear();
    exif.SaveToGraphic(file.string());

    const std::optional<std::string> segment = XMPSegmentText(fx::ReadFile(file));
    if (c.Want.empty()) {
        EXPECT_FALSE(segment.has_value());
        return;
    }
    ASSERT_TRUE(segment.has_value());
    if (!c.Regenerated) {
        EXPECT_EQ(*segment, c.Want);
        return;
    }
    EXPECT_EQ(
        segment->rfind("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" "
                       "OrvikExifVersion=\"1.5.3\">\n",
                       0),
        0u);
    EXPECT_NE(segment->find(c.Want), std::string::npos) << *segment;
    EXPECT_NE(segment->find("<exif:GPSLatitude>51,30.4N</exif:GPSLatitude>"), std::string::npos);
    EXPECT_NE(segment->find("<exif:GPSLongitude>0,7.5W</exif:GPSLongitude>"), std::string::npos);
    EXPECT_NE(segment->find("<tiff:Make>Maker</tiff:Make>"), std::string::npos);
}

const std::string Padded = fx::XmpPacket(GPSProps) + std::string(4, '\0') + "\n";
const std::string PaddedAsSpaces = fx::XmpPacket(GPSProps) + "    \n ";

INSTANTIATE_TEST_SUITE_P(
    XMP, XMPOnCleaning,
    ::testing::Values(
        // Without a pixel-size tag nothing asks the packet: its bytes go back as they were, zero bytes included.
        TCleanCase{"NoPixelTagKeepsBytes", false, Padded, Padded, false},
        // Parsed by the pixel-size update, nothing to update: the text with zero bytes as spaces, plus a space.
        TCleanCase{"NoXmpPixelPropertyKeepsText", true, Padded, PaddedAsSpaces, false},
        TCleanCase{
            "EqualValueKeepsText", true,
            fx::XmpPacket("<exif:PixelXDimension>8</exif:PixelXDimension><tiff:Make>Maker</tiff:Make>" + GPSProps),
            fx::XmpPacket("<exif:PixelXDimension>8</exif:PixelXDimension><tiff:Make>Maker</tiff:Make>" + GPSProps) +
                " ",
            false},
        TCleanCase{
            "OtherValueRegenerates", true,
            fx::XmpPacket("<exif:PixelXDimension>4000</exif:PixelXDimension><tiff:Make>Maker</tiff:Make>" + GPSProps),
            "\t\t\t<exif:PixelXDimension>8</exif:PixelXDimension>\n", true},
        // A packet that parses to no schema is empty: the writer leaves the segment out.
        TCleanCase{"NoSchemaDropsSegment", true, fx::XmpPacket(), "", false}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(XMPOnCleaning, BrokenPacketFailsTheSaveAndLeavesTheFile) {
    const struct {
        const char* Name;
        std::string Packet;
    } cases[] = {
        {"not well-formed", "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF>"},
        {"no RDF element", "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'/>"},
        {"DOCTYPE", "<?xpacket begin=''?><!DOCTYPE x [<!ENTITY e 'v'>]><x/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fx::TTempDir dir;
        const auto file = dir / "photo.jpg";
        const fx::TBytes original = Photo(true, c.Packet);
        fx::WriteFile(file, original);
        TExifData exif;
        ASSERT_TRUE(exif.LoadFromGraphic(file.string()));
        exif.Sections(TExifSectionKind::esGPS).Clear();
        try {
            exif.SaveToGraphic(file.string());
            ADD_FAILURE() << "no exception";
        } catch (const EInvalidXMPPacket& e) {
            EXPECT_STREQ(e.what(), "XMP packet is not valid");
        }
        EXPECT_EQ(fx::ReadFile(file), original);
    }
}

} // namespace
