// Position data in every place a JPEG can hold it: each fixture is found (and named), cleaned, and the clean
// copy is checked by exiftool as an outside reader: no GPS tag left, every other tag as it was.

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include <algorithm>

#include "exif/Exif.h"
#include "clean/Pipeline.h"
#include "clean/carriers/ExifGpsDirectory.h"
#include "clean/carriers/Xmp.h"
#include "clean/containers/Jpeg.h"
#include "clean/containers/JpegSegments.h"
#include "support/ExifFixtures.h"
#include "support/ExiftoolView.h"

namespace {

namespace fs = std::filesystem;

const std::vector<TTiffLongWordFraction> Lat = {{48, 1}, {51, 1}, {2964, 100}};
const std::vector<TTiffLongWordFraction> Lon = {{2, 1}, {17, 1}, {4020, 100}};

fx::TTiffBuilder CameraTiff() {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Maker").Ascii(0x0110, "Model 7").Rational(0x011A, {{72, 1}});
    tiff.Exif().Rational(0x829A, {{1, 60}}).Ascii(0x9003, "2019:05:06 07:08:09");
    return tiff;
}

fx::TTiffBuilder GpsTiff() {
    fx::TTiffBuilder tiff = CameraTiff();
    tiff.Gps().Byte(0x0000, {2, 3, 0, 0}).GpsPosition('N', Lat, 'E', Lon).Rational(0x0006, {{35, 1}});
    return tiff;
}

// The rdf:Description content of a packet with a position in element and attribute form, GPS properties of
// both schemas, and properties that must stay.
const std::string XmpWithPosition = fx::XmpPacket(
    "<exif:GPSLatitude>48,51.494N</exif:GPSLatitude>\n"
    "   <exif:GPSLongitude>2,17.67E</exif:GPSLongitude>\n"
    "   <exif:GPSAreaInformation><rdf:Alt><rdf:li xml:lang=\"x-default\">Paris</rdf:li></rdf:Alt>"
    "</exif:GPSAreaInformation>\n"
    "   <exif:GPSProcessingMethod>GPS</exif:GPSProcessingMethod>\n"
    "   <exif:GPSDestDistanceRef>K</exif:GPSDestDistanceRef>\n"
    "   <exifEX:GPSHPositioningError xmlns:exifEX=\"http://cipa.jp/exif/1.0/\">5/1</exifEX:GPSHPositioningError>\n"
    "   <dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>\n"
    "   <xmp:CreateDate>2019-05-06T07:08:09</xmp:CreateDate>\n"
    "   <exif:ExposureTime>1/60</exif:ExposureTime>");

std::string Text(const fx::TBytes& ABytes) {
    return {ABytes.begin(), ABytes.end()};
}

// --- XMP text ---

struct TXmpCase {
    const char* Name;
    std::string Packet;
    std::vector<std::string> Kept; // must still be there after cleaning
};

class XmpText : public ::testing::TestWithParam<TXmpCase> {};

TEST_P(XmpText, LosesEveryGPSPropertyAndNothingElse) {
    const TXmpCase& c = GetParam();
    ASSERT_TRUE(XMPHasLocation(c.Packet)) << c.Packet;
    // With false, removed properties drop out and the text shrinks; with true, the text must keep
    // its length, so a packet can be rewritten inside a container without moving any other byte.
    for (const bool keepSize : {false, true}) {
        std::string text = c.Packet;
        // RemoveXMPLocation returns true only when it changed the text. Both passes start again
        // from the case's untouched packet.
        ASSERT_TRUE(RemoveXMPLocation(text, keepSize));
        EXPECT_FALSE(XMPHasLocation(text)) << text;
        if (keepSize) {
            EXPECT_EQ(text.size(), c.Packet.size());
        }
        for (const std::string& kept : c.Kept)
            EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
        // A plain search for GPS catches any property left in element or attribute form, under any
        // prefix, so the check does not rest on XMPHasLocation alone.
        EXPECT_EQ(text.find("GPS"), std::string::npos) << text;
    }
}

// The Attributes case replaces the 12 characters of rdf:about="" with the same text followed by
// two GPS attributes, one of them single-quoted, and a rating that must stay. Test names come from
// each case's Name, so a failure reports which packet form broke.
INSTANTIATE_TEST_SUITE_P(
    Location, XmpText,
    ::testing::Values(
        TXmpCase{"Elements", XmpWithPosition,
                 {"<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>",
                  "<exif:ExposureTime>1/60</exif:ExposureTime>", "<?xpacket end=\"w\"?>",
                  "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""}},
        TXmpCase{"Attributes",
                 fx::XmpPacket().replace(fx::XmpPacket().find("rdf:about=\"\""), 12,
                                         "rdf:about=\"\" exif:GPSLatitude=\"48,51.494N\" xmp:Rating=\"3\" "
                                         "exif:GPSLongitude='2,17.67E'"),
                 {"xmp:Rating=\"3\"", "rdf:about=\"\""}},
        TXmpCase{"OtherPrefix",
                 "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Toolkit 5\"><rdf:RDF "
                 "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                 "xmlns:e=\"http://ns.adobe.com/exif/1.0/\"><e:GPSStatus>A</e:GPSStatus><e:Flash>0</e:Flash>"
                 "</rdf:Description></rdf:RDF></x:xmpmeta>",
                 {"x:xmptk=\"Toolkit 5\"", "<e:Flash>0</e:Flash>"}},
        // Packets no strict parser takes, which other readers still read.
        TXmpCase{"UndefinedEntity", fx::XmpPacket("<dc:title>&nosuch;</dc:title><exif:GPSLatitude>1,2N</exif:GPSLatitude>"),
                 {"<dc:title>&nosuch;</dc:title>"}},
        TXmpCase{"DocType",
                 "<!DOCTYPE x [<!ENTITY e \"&#60;dc:title>\">]>" +
                     fx::XmpPacket("<exif:GPSLatitude>1,2N</exif:GPSLatitude><xmp:Label>red</xmp:Label>"),
                 {"<xmp:Label>red</xmp:Label>", "<!DOCTYPE x"}},
        TXmpCase{"UnclosedElement",
                 fx::XmpPacket("<xmp:Label>red</xmp:Label><exif:GPSLatitude>1,2N<exif:GPSLongitude>3,4E"
                               "</exif:GPSLongitude>"),
                 {"<xmp:Label>red</xmp:Label>", "</rdf:Description>"}},
        TXmpCase{"BadUtf8", fx::XmpPacket("<dc:title>caf\xE9 \xFF</dc:title><exif:GPSAltitude>35/1</exif:GPSAltitude>"),
                 {"<dc:title>caf\xE9 \xFF</dc:title>"}},
        TXmpCase{"UndeclaredPrefix",
                 "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description><exif:GPSLatitude>1,2N"
                 "</exif:GPSLatitude><tiff:Make>M</tiff:Make></rdf:Description></rdf:RDF></x:xmpmeta>",
                 {"<tiff:Make>M</tiff:Make>"}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A packet with no GPS property is left alone: RemoveXMPLocation returns false and every byte
// stays, so callers need not write a copy.
TEST(XmpText, PacketWithoutPositionIsLeftAlone) {
    std::string text = fx::XmpPacket("<exif:ExposureTime>1/60</exif:ExposureTime>");
    const std::string before = text;
    EXPECT_FALSE(XMPHasLocation(text));
    EXPECT_FALSE(RemoveXMPLocation(text, false));
    EXPECT_EQ(text, before);
}

TEST(XmpText, RemovedElementTakesItsLineAndLeavesTheRestByteForByte) {
    // Newlines, indentation and 200 spaces of padding are all in the packet, so any reformatting
    // by the cleaner would show as a difference beyond the removed element.
    const std::string packet = "<?xpacket begin=\"\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"T 1\">\n"
                               " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                               "  <rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">\n"
                               "   <exif:GPSLatitude>48,51.494N</exif:GPSLatitude>\n"
                               "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n" +
                               std::string(200, ' ') + "\n<?xpacket end=\"w\"?>";
    std::string text = packet;
    ASSERT_TRUE(RemoveXMPLocation(text, false));
    std::string expected = packet;
    // The expected text loses the element together with the newline and three spaces before it.
    // The closing tag's own line stays.
    const std::string gone = "\n   <exif:GPSLatitude>48,51.494N</exif:GPSLatitude>";
    expected.erase(expected.find(gone), gone.size());
    EXPECT_EQ(text, expected); // a packet left with no property stays a packet
}

// Coordinates come back as the raw strings written in the packet, with no conversion to numbers.
TEST(XmpText, ReadsTheCoordinatesAsWritten) {
    std::string latitude, longitude;
    ASSERT_TRUE(XMPHasLocation(XmpWithPosition, &latitude, &longitude));
    EXPECT_EQ(latitude, "48,51.494N");
    EXPECT_EQ(longitude, "2,17.67E");
}

// The scan finds these properties but leaves their values to the XML reader: a value wrapped in a child element,
// beside a bare one the scan reads itself.
TEST(XmpText, ReadsACoordinateWrappedInAChildElement) {
    const std::string packet = fx::XmpPacket(
        "<exif:GPSLatitude><rdf:Alt><rdf:li xml:lang=\"x-default\">48,51.494N</rdf:li></rdf:Alt></exif:GPSLatitude>"
        "<exif:GPSLongitude>2,17.67E</exif:GPSLongitude>");
    std::string latitude, longitude;
    ASSERT_TRUE(XMPHasLocation(packet, &latitude, &longitude));
    EXPECT_EQ(latitude, "48,51.494N");
    EXPECT_EQ(longitude, "2,17.67E");
}

TEST(XmpText, GPSNameInATagThatNeverEndsCannotBeRemoved) {
    // The text ends with two blank lines and a start tag whose attribute quote never closes, so
    // the XML cannot be parsed and the GPS name cannot be cut out.
    std::string text = fx::XmpPacket() + "\n\n<exif:GPSLatitude a=\"1,2N";
    EXPECT_TRUE(XMPHasLocation(text));
    // Removal must throw ELocationNotRemovable rather than return; reaching the next statement
    // fails the test.
    try {
        RemoveXMPLocation(text, false);
        FAIL() << "no exception";
    } catch (const ELocationNotRemovable& e) {
        // The message says where the XML breaks: the packet's own lines, then the two blank ones.
        const std::string line = std::to_string(std::count(text.begin(), text.end(), '\n') + 1);
        EXPECT_NE(std::string(e.what()).find("(the XMP packet is not well-formed at line " + line + ": "),
                  std::string::npos)
            << e.what();
    }
}

// Thousands of unclosed elements cost no walk through all of them per tag: without a GPS name the packet holds
// nothing; with one it is refused rather than half cleaned.
TEST(XmpText, DeepNestingIsBounded) {
    // 100000 start tags and no end tag.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    EXPECT_FALSE(XMPHasLocation(deep));
    std::string text = deep + "<exif:GPSLatitude>1,2N</exif:GPSLatitude>";
    EXPECT_TRUE(XMPHasLocation(text));
    // EXPECT_THROW accepts only ELocationNotRemovable; a normal return or any other exception
    // fails.
    EXPECT_THROW(RemoveXMPLocation(text, false), ELocationNotRemovable);
}

// --- Whole JPEGs: one fixture per place ---

fx::TBytes Segment(std::uint8_t AMarker, const fx::TBytes& AData) {
    // Marker byte 0xFF, then AMarker, then a big-endian length that counts its own two bytes plus
    // the data: 300 data bytes give a length of 302, written as 0x01 0x2E.
    fx::TBytes s = {0xFF, AMarker, static_cast<std::uint8_t>((AData.size() + 2) >> 8),
                    static_cast<std::uint8_t>(AData.size() + 2)};
    s.insert(s.end(), AData.begin(), AData.end());
    return s;
}

fx::TBytes ExifData(const fx::TBytes& ATiff) {
    // The six-byte Exif identifier in front of the TIFF is what marks an APP1 segment as Exif
    // data.
    return fx::Concat({fx::Bytes(std::string_view("Exif\0\0", 6)), ATiff});
}

// Extended XMP: the packet split over two segments behind its GUID, full length and offsets.
fx::TBytes ExtendedXmp(const std::string& APacket) {
    // The 32-character GUID equals the one mainPacket names in HasExtendedXMP, which is what ties
    // the extended chunks to the main packet.
    const std::string guid(32, 'A');
    fx::TBytes out;
    // A 1001-byte packet gives a 500-byte chunk at offset 0 and a 501-byte chunk at offset 500;
    // both chunks carry the full length, 1001.
    const std::size_t half = APacket.size() / 2;
    for (const std::size_t offset : {std::size_t{0}, half}) {
        const std::size_t size = offset == 0 ? half : APacket.size() - half;
        // Each chunk's data is the 35-byte namespace with its NUL, the GUID, the full length and
        // this chunk's offset, then the chunk itself.
        fx::TBytes data = fx::Bytes(std::string_view("http://ns.adobe.com/xmp/extension/\0", 35));
        data.insert(data.end(), guid.begin(), guid.end());
        // Shifts of 24, 16, 8 and 0 write each value as four bytes, most significant first.
        for (const std::size_t v : {APacket.size(), offset})
            for (int shift = 24; shift >= 0; shift -= 8)
                data.push_back(static_cast<std::uint8_t>(v >> shift));
        data.insert(data.end(), APacket.begin() + static_cast<std::ptrdiff_t>(offset),
                    APacket.begin() + static_cast<std::ptrdiff_t>(offset + size));
        out = fx::Concat({out, Segment(jmApp1, data)});
    }
    return out;
}

fx::TBytes Jpeg(std::initializer_list<fx::TBytes> ASegments) {
    // Every file starts with the SOI marker and ends with TinyJpegBody, so the tests can check
    // that the body survives as the file's tail.
    fx::TBytes out = {0xFF, 0xD8};
    for (const fx::TBytes& s : ASegments)
        out = fx::Concat({out, s});
    return fx::Concat({out, fx::TinyJpegBody()});
}

fx::TBytes XmpSegment(const std::string& APacket) {
    // The 29-byte namespace with its NUL marks an APP1 segment as the main XMP packet.
    return Segment(jmApp1, fx::Concat({fx::Bytes(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29)),
                                       fx::Bytes(APacket)}));
}

struct TJpegCase {
    const char* Name;
    fx::TBytes File;
    const char* Places; // LocationPlacesText of what is found
};

// Each case places a position in one kind of carrier, apart from Everywhere, which combines them.
// Places is the text LocationPlacesText must give for the file.
std::vector<TJpegCase> JpegCases() {
    std::vector<TJpegCase> cases;
    // This block holds camera tags only, so in the cases where it comes first, the place expected
    // is that of the later carrier.
    const fx::TBytes plainExif = Segment(jmApp1, ExifData(CameraTiff().Build()));
    cases.push_back({"ExifGps", Jpeg({Segment(jmApp1, ExifData(GpsTiff().Build()))}), "exif"});
    // The same GPS tags are reached through a pointer stored as SHORT or as SLONG; the finder must
    // follow both.
    for (const TTiffDataType type : {TTiffDataType::tdShort, TTiffDataType::tdSLong}) {
        fx::TTiffBuilder tiff = GpsTiff();
        tiff.Gps().PointerType(type);
        cases.push_back({type == TTiffDataType::tdShort ? "PointerShort" : "PointerSLong",
                         Jpeg({Segment(jmApp1, ExifData(tiff.Build()))}), "exif"});
    }
    {
        // Two entries, the second with a type no reader knows: the latitude must still be found.
        fx::TTiffBuilder tiff = CameraTiff();
        tiff.Gps().Rational(0x0002, Lat).RawEntry(0x0003, 99, 1, 0);
        cases.push_back({"DamagedGpsEntry", Jpeg({Segment(jmApp1, ExifData(tiff.Build()))}), "exif"});
    }
    // The position sits in the second Exif APP1 segment, which is reported as exif2, not exif.
    cases.push_back({"SecondExifBlock", Jpeg({plainExif, Segment(jmApp1, ExifData(GpsTiff().Build()))}), "exif2"});
    cases.push_back({"FirstXmp", Jpeg({plainExif, XmpSegment(XmpWithPosition)}), "xmp"});
    // A packet without a position comes first, so the position is in the second packet and is
    // reported as xmp2.
    cases.push_back(
        {"SecondXmp", Jpeg({plainExif, XmpSegment(fx::XmpPacket()), XmpSegment(XmpWithPosition)}), "xmp2"});
    // Readers take the extended part named by the main packet only.
    const std::string mainPacket = fx::XmpPacket(
        "<xmpNote:HasExtendedXMP xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\">" + std::string(32, 'A') +
        "</xmpNote:HasExtendedXMP>");
    // The position lives only in the extended chunks, which are reported as xmp2 like the other
    // secondary XMP carriers.
    cases.push_back({"ExtendedXmp", Jpeg({plainExif, XmpSegment(mainPacket), ExtendedXmp(XmpWithPosition)}), "xmp2"});
    {
        // An APP13 Photoshop block whose resource 1060 carries the packet with a position.
        fx::TBytes photoshop = fx::Bytes(std::string_view("Photoshop 3.0\0", 14));
        photoshop = fx::Concat({photoshop, fx::AdobeResourceBlock(1060, fx::Bytes(XmpWithPosition))});
        cases.push_back({"PhotoshopXmp", Jpeg({plainExif, Segment(jmApp13, photoshop)}), "xmp2"});
    }
    {
        fx::TTiffBuilder tiff = CameraTiff();
        // The packet is stored in IFD0's XMP tag inside the Exif block, not in a segment of its
        // own.
        tiff.Ifd0().Undefined(ExifTag::XMP, fx::Bytes(XmpWithPosition));
        cases.push_back({"ExifXmpTag", Jpeg({Segment(jmApp1, ExifData(tiff.Build()))}), "xmp2"});
    }
    // The position is carried by the FLIR segments and reported as maker.
    cases.push_back({"Flir", Jpeg({plainExif, fx::FlirSegments()}), "maker"});
    // All carriers are in one file, with two stray bytes between the XMP segment and the second
    // Exif block. The second Exif block and the FLIR segments after those bytes must still be
    // found.
    cases.push_back({"Everywhere",
                     Jpeg({Segment(jmApp1, ExifData(GpsTiff().Build())), XmpSegment(XmpWithPosition),
                           fx::TBytes{0x42, 0xFF}, Segment(jmApp1, ExifData(GpsTiff().Build())),
                           fx::FlirSegments()}),
                     "exif+xmp+exif2+maker"});
    return cases;
}

TEST(LocationData, EachPlaceIsFoundNamedAndCleaned) {
    for (const TJpegCase& c : JpegCases()) {
        // Finding works on raw bytes, while removal works on a stream loaded fresh for each case.
        const TLocationFindings found = FindLocationData(c.File.data(), c.File.size());
        EXPECT_EQ(LocationPlacesText(found.Places), c.Places) << c.Name;
        TMemoryStream image;
        fx::LoadInto(image, c.File);
        // RemoveLocationData returns true when it changed something. Every case holds a position,
        // so each must return true.
        ASSERT_TRUE(RemoveLocationData(image)) << c.Name;
        const fx::TBytes cleaned = fx::StreamBytes(image);
        EXPECT_TRUE(FindLocationData(cleaned.data(), cleaned.size()).Places.Empty()) << c.Name;
        // The image data and what follows it keep their bytes.
        const fx::TBytes body = fx::TinyJpegBody();
        // Comparing the reversed ranges checks that the cleaned file ends with the body byte for
        // byte, wherever the body starts.
        EXPECT_TRUE(std::equal(body.rbegin(), body.rend(), cleaned.rbegin())) << c.Name;
        // Cleaning again finds nothing more to do.
        TMemoryStream again;
        fx::LoadInto(again, cleaned);
        // False on a second pass shows the first pass left nothing the remover still acts on.
        EXPECT_FALSE(RemoveLocationData(again)) << c.Name;
    }
}

// Each carrier is cleaned where it stands: the copy keeps the photo's size and segment layout, and every byte that
// changed lies inside a segment that held a position (a multi-segment carrier's segments count as its own).
TEST(LocationData, EachCarrierIsCleanedWhereItStands) {
    // A segment counts as holding a position if a JPEG built from it alone is found to hold one,
    // or if it is an extended XMP chunk or a FLIR segment, whose positions are found only together
    // with the segments around them.
    const auto holdsPosition = [](const fx::TBytes& AFile, const TJpegSegmentSpan& ASegment) {
        const fx::TBytes alone = Jpeg({fx::TBytes(AFile.begin() + static_cast<std::ptrdiff_t>(ASegment.MarkerPos),
                                                  AFile.begin() + static_cast<std::ptrdiff_t>(ASegment.DataEnd))});
        // DataBegin lies past the marker and length bytes, so starts_with compares the segment's
        // identifier.
        const std::string_view data(reinterpret_cast<const char*>(AFile.data()) + ASegment.DataBegin, ASegment.Size());
        return !FindLocationData(alone.data(), alone.size()).Places.Empty() ||
               data.starts_with(std::string_view("http://ns.adobe.com/xmp/extension/\0", 35)) ||
               data.starts_with(std::string_view("FLIR\0", 5));
    };
    for (const TJpegCase& c : JpegCases()) {
        SCOPED_TRACE(c.Name);
        const TMemoryFileReader file(c.File.data(), c.File.size());
        TSurvey survey = SurveyPhoto(file);
        const TCleanPlan plan = PlanClean(survey, file);
        ASSERT_TRUE(plan.Needed);
        // Every case must be handled without a rebuild, so the copy's size and segments can be
        // compared one to one with the original's.
        EXPECT_FALSE(plan.Rebuilt);
        const std::vector<std::uint8_t> copy = ApplyPlan(plan, file);
        ASSERT_EQ(copy.size(), c.File.size());
        // Walking both files and comparing marker and end positions shows that no segment moved or
        // changed its length.
        const std::vector<TJpegSegmentSpan> before = WalkJpegSegments(c.File.data(), c.File.size());
        const std::vector<TJpegSegmentSpan> after = WalkJpegSegments(copy.data(), copy.size());
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t k = 0; k < before.size(); ++k) {
            const TJpegSegmentSpan& s = before[k];
            EXPECT_EQ(after[k].MarkerPos, s.MarkerPos);
            EXPECT_EQ(after[k].DataEnd, s.DataEnd);
            // A segment counts as changed if any byte from its marker to the end of its data
            // differs.
            const bool changed = !std::equal(copy.begin() + static_cast<std::ptrdiff_t>(s.MarkerPos),
                                             copy.begin() + static_cast<std::ptrdiff_t>(s.DataEnd),
                                             c.File.begin() + static_cast<std::ptrdiff_t>(s.MarkerPos));
            if (changed) {
                EXPECT_TRUE(holdsPosition(c.File, s)) << "segment " << k << " held no position but changed";
            }
        }
        // Each edit must fit inside one segment's data, so no marker or length field is ever
        // written.
        for (const TByteEdit& edit : plan.Edits) {
            EXPECT_TRUE(std::any_of(before.begin(), before.end(), [&](const TJpegSegmentSpan& S) {
                return edit.Offset >= S.DataBegin && edit.Offset + edit.Bytes.size() <= S.DataEnd;
            })) << "an edit at " << edit.Offset << " leaves its segment's data";
        }
        EXPECT_TRUE(FindLocationData(copy.data(), copy.size()).Places.Empty());
    }
}

// The GPS pointer leaves IFD0 (the entries after it and the link to IFD1 move up, the count drops by one, the freed
// entry is zeroed) and the GPS directory and its values are zeroed, whatever integer type the pointer has and in
// either byte order; every other byte of the block stays, and IFD1 is still found.
TEST(LocationData, GpsDirectoryIsUnlinkedAndZeroedWhereItStands) {
    // Two byte orders times three pointer types give six runs, each traced by its type.
    for (const TEndianness order : {TEndianness::SmallEndian, TEndianness::BigEndian}) {
        for (const TTiffDataType type : {TTiffDataType::tdLong, TTiffDataType::tdShort, TTiffDataType::tdSLong}) {
            SCOPED_TRACE(static_cast<int>(type));
            fx::TTiffBuilder tiff(order);
            // The 0x9999 entry comes after the pointer, so its move up by one entry can be seen.
            tiff.Ifd0().Ascii(0x010F, "Maker").Ascii(0x9999, "after the pointer");
            tiff.Gps().PointerType(type).GpsPosition('N', Lat, 'E', Lon);
            // An IFD1 is added so that the link at the end of IFD0 has a target that must still be
            // reached.
            tiff.Ifd1().Long(0x0100, {160});
            fx::TTiffLayout layout;
            // layout records where the builder put each directory, entry and out-of-line value;
            // the checks below read offsets from it.
            const fx::TBytes before = tiff.Build(&layout);
            fx::TBytes after = before;
            // CleanTiffInPlace works on the bare TIFF, with no Exif identifier in front, and must
            // report Cleaned.
            ASSERT_EQ(CleanTiffInPlace(after.data(), after.size()), TInPlaceResult::Cleaned);
            ASSERT_EQ(after.size(), before.size());

            const std::uint32_t ifd0 = layout.IfdOffset.at(fx::TIfdKind::Ifd0);
            const std::uint32_t gps = layout.IfdOffset.at(fx::TIfdKind::Gps);
            // Reads a 16-bit value in the TIFF's byte order, as the entry counts need.
            const auto word = [&](const fx::TBytes& ABytes, std::size_t AAt) {
                return order == TEndianness::BigEndian ? (ABytes[AAt] << 8) | ABytes[AAt + 1]
                                                       : (ABytes[AAt + 1] << 8) | ABytes[AAt];
            };
            const int count = word(before, ifd0);
            EXPECT_EQ(word(after, ifd0), count - 1);
            const std::size_t pointer = layout.EntryOffset.at({fx::TIfdKind::Ifd0, 0x8825});
            // end is one past IFD0's link to IFD1: 2 count bytes, 12 bytes per entry, then 4 link
            // bytes. With 3 entries at offset 8, end is 8 + 2 + 36 + 4 = 50.
            const std::size_t end = ifd0 + 2 + 12 * static_cast<std::size_t>(count) + 4;
            // What followed the pointer moved up by one entry; the freed 12 bytes at the end are zero.
            EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(pointer + 12),
                                   before.begin() + static_cast<std::ptrdiff_t>(end),
                                   after.begin() + static_cast<std::ptrdiff_t>(pointer)));
            EXPECT_TRUE(std::all_of(after.begin() + static_cast<std::ptrdiff_t>(end - 12),
                                    after.begin() + static_cast<std::ptrdiff_t>(end), [](auto B) { return B == 0; }));
            // The GPS directory and its values are zero; the bytes outside them, IFD0's and the pointer's aside, stay.
            const int gpsCount = word(before, gps);
            // cleared marks each byte expected to be zero. The GPS directory's span follows the
            // same 2 + 12n + 4 rule as IFD0's.
            std::vector<bool> cleared(before.size(), false);
            for (std::size_t k = gps; k < gps + 2 + 12 * static_cast<std::size_t>(gpsCount) + 4; ++k)
                cleared[k] = true;
            // Latitude and longitude: three RATIONALs each, out of line.
            for (const auto& [key, offset] : layout.ValueOffset)
                if (key.first == fx::TIfdKind::Gps)
                    for (std::size_t k = offset; k < offset + 24; ++k)
                        cleared[k] = true;
            // Bytes from the pointer to IFD0's old end have moved, and IFD0's count has changed,
            // so neither is compared with the original.
            for (std::size_t k = 0; k < before.size(); ++k) {
                if (cleared[k]) {
                    EXPECT_EQ(after[k], 0) << "byte " << k << " of the GPS directory";
                } else if ((k < pointer || k >= end) && (k < ifd0 || k >= ifd0 + 2)) {
                    EXPECT_EQ(after[k], before[k]) << "byte " << k << " outside the GPS data changed";
                }
            }
            // The engine reads everything but GPS, IFD1 included.
            TExifData exif;
            // Reading the cleaned block with the Exif engine shows that it still parses: no GPS
            // entries, the entry after the pointer still found, and IFD1's tag in the thumbnail
            // section.
            TUserMemoryStream stream(after.data(), static_cast<std::int64_t>(after.size()));
            exif.LoadFromStream(stream);
            EXPECT_EQ(exif.GetSection(TExifSectionKind::esGPS).Count(), 0);
            EXPECT_NE(exif.GetSection(TExifSectionKind::esGeneral).Find(0x9999), nullptr);
            EXPECT_NE(exif.GetSection(TExifSectionKind::esThumbnail).Find(0x0100), nullptr);
            TUserMemoryStream check(after.data(), static_cast<std::int64_t>(after.size()));
            // TiffHoldsGPSDirectory, reading from a stream of its own, must also find no GPS
            // directory.
            EXPECT_FALSE(TiffHoldsGPSDirectory(check));
        }
    }
}

TEST(LocationData, PhotoWithoutPositionIsLeftAsItWas) {
    // Exif and XMP are both present, but neither holds a position.
    const fx::TBytes file =
        Jpeg({Segment(jmApp1, ExifData(CameraTiff().Build())), XmpSegment(fx::XmpPacket("<xmp:Rating>3</xmp:Rating>"))});
    TMemoryStream image;
    fx::LoadInto(image, file);
    // False, and the stream must keep every byte.
    EXPECT_FALSE(RemoveLocationData(image));
    EXPECT_EQ(fx::StreamBytes(image), file);
}

TEST(LocationData, XmpSegmentLosesOnlyItsGPSProperties) {
    const fx::TBytes file = Jpeg({XmpSegment(XmpWithPosition)});
    TMemoryStream image;
    fx::LoadInto(image, file);
    ASSERT_TRUE(RemoveLocationData(image));
    // The expected result is the packet cleaned with keepSize set to true inside the same segment,
    // so the JPEG path must give exactly that and keep the segment's length.
    std::string expected = XmpWithPosition;
    ASSERT_TRUE(RemoveXMPLocation(expected, true));
    EXPECT_EQ(Text(fx::StreamBytes(image)), Text(Jpeg({XmpSegment(expected)})));
}

TEST(LocationData, FlirRecordIsZeroedInPlace) {
    const fx::TBytes file = Jpeg({fx::FlirSegments()});
    TMemoryStream image;
    fx::LoadInto(image, file);
    ASSERT_TRUE(RemoveLocationData(image));
    const fx::TBytes cleaned = fx::StreamBytes(image);
    // The size stays, so the record is cleared where it stands, not cut out.
    ASSERT_EQ(cleaned.size(), file.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < file.size(); ++i)
        changed += file[i] != cleaned[i];
    EXPECT_GT(changed, 10u);
    // One text in the FLIR data must be gone after cleaning, and another must still be there.
    EXPECT_EQ(Text(cleaned).find("WGS84"), std::string::npos);
    EXPECT_NE(Text(cleaned).find("CAMCTRL"), std::string::npos);
}

TEST(LocationData, DamagedSegmentsNeverThrowWhileFinding) {
    fx::TBytes file = Jpeg({Segment(jmApp1, ExifData(GpsTiff().Build())), ExtendedXmp(XmpWithPosition),
                            fx::FlirSegments()});
    // Cuts start at 2, so each part keeps the SOI marker, and advance by 7 to land at varied
    // places inside the segments.
    for (std::size_t cut = 2; cut < file.size(); cut += 7) {
        fx::TBytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_NO_THROW(FindLocationData(part.data(), part.size())) << cut;
    }
}

// The FLIR record's position is read only while the record says it is valid.
TEST(LocationData, FlirPositionIsReadWhenValid) {
    fx::TBytes file = Jpeg({fx::FlirSegments()});
    TLocationFindings found = FindLocationData(file.data(), file.size());
    EXPECT_EQ(found.MakerLatRef, "N");
    // Values come back as comma-separated text, the last one a fraction over 10000.
    EXPECT_EQ(found.MakerLatitude, "48,51,288000/10000");
    EXPECT_EQ(found.MakerLonRef, "E");
    EXPECT_EQ(found.MakerLongitude, "2,17,402000/10000");
    // GPSValid is the record's first value; the fixture sets it to 1 right after the "FLIR" headers.
    const auto valid = std::search(file.begin(), file.end(), std::begin("N\0E"), std::end("N\0E") - 1);
    ASSERT_NE(valid, file.end());
    *(valid - 8) = 0;
    found = FindLocationData(file.data(), file.size());
    // The record is still listed as a place, but no coordinates are read from it.
    EXPECT_TRUE(found.Places.Contains(TLocationPlace::lpMakerRecord));
    EXPECT_TRUE(found.MakerLatitude.empty());
}

// --- exiftool as the outside reader ---

bool HaveExifTool() {
    // std::system returns zero when the shell ran exiftool and it exited with success, so a
    // missing exiftool gives false.
    return std::system("exiftool -ver >/dev/null 2>&1") == 0;
}


// exiftool's tags other than GPS ones, as "[Group] Name: value" lines; groups that describe the file left out.
std::map<std::string, std::string> OtherTags(const fs::path& AFile) {
    std::map<std::string, std::string> tags;
    // -q -q silences warnings, -a keeps duplicate tags, -G1 prints each tag's group in brackets,
    // -s prints tag names, and -n prints values unconverted.
    std::istringstream lines(fx::RunCommand("exiftool -q -q -a -G1 -s -n '" + AFile.string() + "'"));
    for (std::string line; std::getline(lines, line);) {
        // Lines with no bracket, or no colon after the bracket, are skipped.
        const std::size_t close = line.find(']');
        const std::size_t colon = line.find(':', close);
        if (close == std::string::npos || colon == std::string::npos)
            continue;
        // "[IFD0]   Make   : Maker" gives group IFD0, name Make after trimming, and value "
        // Maker", stored under the key IFD0:Make.
        const std::string group = line.substr(1, close - 1);
        std::string name = line.substr(close + 1, colon - close - 1);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        // The lowercase copy lets any name containing gps, in any case, be dropped.
        std::string lower = name;
        for (char& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (group == "System" || group == "File" || group == "ExifTool" || group == "Composite" ||
            lower.find("gps") != std::string::npos)
            continue;
        // The value keeps its leading space; both files are parsed the same way, so the comparison
        // still holds. With -a, a repeated key keeps its last value.
        tags[group + ":" + name] = line.substr(colon + 1);
    }
    return tags;
}

TEST(LocationData, ExiftoolFindsNoPositionAndEveryOtherTagUnchanged) {
    if (!HaveExifTool())
        GTEST_SKIP() << "exiftool not installed";
    fx::TTempDir dir;
    // With -q -q, exiftool prints nothing when none of these tags exist, so empty output means no
    // GPS tag was read. The patterns cover the GPS group and the GPS properties of both XMP
    // schemas.
    const std::string gpsTags = " -q -q -a -G1 -s '-gps*' '-xmp-exif:gps*' '-xmp-exifEX:gps*' ";
    for (const TJpegCase& c : JpegCases()) {
        const fs::path original = dir / (std::string(c.Name) + ".jpg");
        const fs::path copy = dir / (std::string(c.Name) + "-clean.jpg");
        fx::WriteFile(original, c.File);
        TMemoryStream image;
        fx::LoadInto(image, c.File);
        ASSERT_TRUE(RemoveLocationData(image)) << c.Name;
        fx::WriteFile(copy, fx::StreamBytes(image));
        // The fixture holds a position exiftool reads, and the copy none.
        EXPECT_NE(fx::RunCommand("exiftool" + gpsTags + "'" + original.string() + "'"), "") << c.Name;
        EXPECT_EQ(fx::RunCommand("exiftool" + gpsTags + "'" + copy.string() + "'"), "") << c.Name;
        // The maps of both files must match exactly: cleaning removed no other tag and changed no
        // value.
        EXPECT_EQ(OtherTags(copy), OtherTags(original)) << c.Name;
    }
}

} // namespace
