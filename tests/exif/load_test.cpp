// Loading Exif data from JPEG, PSD and TIFF streams: what is taken, what is recorded, what fails.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exif/Exif.h"
#include "exif/JpegImage.h"
#include "support/ExifFixtures.h"

namespace {

using K = TExifSectionKind;

// Copies the bytes into a memory stream and returns what LoadFromGraphic reports, true or false;
// exceptions pass through.
bool Load(TExifData& AData, const fx::TBytes& ABytes) {
    TMemoryStream stream;
    fx::LoadInto(stream, ABytes);
    return AData.LoadFromGraphic(stream);
}

// IFD0 holds Make and Model, the Exif directory holds 0x8827 = 200 and an exposure of 1/60, and
// the GPS directory holds four entries: latitude reference, latitude, longitude reference and
// longitude.
fx::TTiffBuilder GpsTiff(TEndianness AOrder = TEndianness::SmallEndian) {
    fx::TTiffBuilder tiff(AOrder);
    tiff.Ifd0().Ascii(0x010F, "Maker").Ascii(0x0110, "Model");
    tiff.Exif().Short(0x8827, {200}).Rational(0x829A, {{1, 60}});
    tiff.Gps().GpsPosition('N', {{40, 1}, {26, 1}, {4523, 100}}, 'W', {{3, 1}, {4231, 100}, {0, 1}});
    return tiff;
}

// A stream that remembers the furthest byte read, to show that the loader stops before the image data.
class TWatchedStream : public TMemoryStream {
public:
    // After each read that returns bytes, the stream position is the end of what was consumed, and
    // the largest one is kept. Seeks alone are not counted.
    std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
        const std::int64_t n = TMemoryStream::Read(ABuffer, ACount);
        if (n > 0) FurthestRead = std::max(FurthestRead, Position());
        return n;
    }
    std::int64_t FurthestRead = 0;
};

TEST(ExifLoad, JpegWithGpsFillsSectionsAndRecordsOffsets) {
    fx::TTiffLayout layout;
    const fx::TBytes tiff = GpsTiff().Build(&layout);
    const fx::TBytes jpeg = fx::TJpegBuilder().Exif(tiff).Build();
    TExifData data;
    int changes = 0;
    // OnChange counts notifications; a load must fire none and leave the data unmodified.
    data.OnChange = [&changes](TCustomExifData&) { ++changes; };
    ASSERT_TRUE(Load(data, jpeg));
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(data.Modified());
    EXPECT_EQ(data.MetadataInSource(), TJPEGMetadataKinds({TJPEGMetadataKind::mkExif}));
    // The offset base is where the TIFF header starts in the file: 2 bytes of SOI, 4 of APP1
    // marker and length, and 6 of Exif header, 12 in all.
    EXPECT_EQ(data.OffsetBase(), 2 + 4 + 6); // SOI, segment header, "Exif" 00 00
    EXPECT_EQ(data.Endianness(), TEndianness::SmallEndian);

    const TExifSection& gps = data.GetSection(K::esGPS);
    ASSERT_EQ(gps.Count(), 4);
    EXPECT_EQ(gps.Find(2)->AsString(), "40,26,4523/100");
    EXPECT_EQ(gps.Find(3)->AsString(), "W");
    // A directory begins with a two-byte entry count, so the first tag header lies 2 bytes after
    // the GPS directory's offset.
    EXPECT_EQ(gps.FirstTagHeaderOffset(), layout.IfdOffset.at(fx::TIfdKind::Gps) + 2);
    EXPECT_EQ(gps.Find(2)->OriginalDataOffset(), layout.ValueOffset.at({fx::TIfdKind::Gps, 2}));
    // The latitude is three rationals of 8 bytes each, 24 bytes.
    EXPECT_EQ(gps.Find(2)->OriginalDataSize(), 24);
    EXPECT_TRUE(gps.Find(2)->WellFormed());
    EXPECT_EQ(data.GetSection(K::esDetails).Find(0x829A)->AsString(), "1/60");
    EXPECT_EQ(data.GetSection(K::esInterop).Count(), 0);
    // Without a maker note the type is the shared unrecognized class, compared here by address.
    EXPECT_EQ(&data.MakerNoteType(), &UnrecognizedMakerNoteClass());
}

TEST(ExifLoad, BigEndianValuesArriveInHostOrder) {
    TExifData data;
    ASSERT_TRUE(Load(data, fx::TJpegBuilder().Exif(GpsTiff(TEndianness::BigEndian).Build()).Build()));
    EXPECT_EQ(data.Endianness(), TEndianness::BigEndian);
    const TExifSection& gps = data.GetSection(K::esGPS);
    // Values read from a big-endian file must compare equal to host-order values, so the byte swap
    // has already happened at load.
    EXPECT_EQ(gps.GetFractionValue(2, 0), TTiffLongWordFraction(40, 1));
    EXPECT_EQ(gps.GetFractionValue(2, 1), TTiffLongWordFraction(26, 1));
    EXPECT_EQ(gps.GetFractionValue(2, 2), TTiffLongWordFraction(4523, 100));
    EXPECT_EQ(data.GetSection(K::esDetails).GetWordValue(0x8827, 0, 0), 200);
}

TEST(ExifLoad, XmpBeforeExifTakesBoth) {
    const std::string packet = fx::XmpPacket();
    const fx::TBytes tiff = GpsTiff().Build();
    const fx::TBytes jpeg = fx::TJpegBuilder().Xmp(packet).Exif(tiff).Build();
    TExifData data;
    ASSERT_TRUE(Load(data, jpeg));
    EXPECT_EQ(data.MetadataInSource(), TJPEGMetadataKinds({TJPEGMetadataKind::mkExif, TJPEGMetadataKind::mkXMP}));
    // Position 2 is the byte right after SOI, where the XMP segment was written.
    EXPECT_EQ(data.XMPSegmentPosition(), 2);
    // The XMP segment data is the 28-character namespace URL, its terminating NUL and the packet,
    // 29 bytes plus the packet.
    const std::int64_t xmpDataSize = 29 + static_cast<std::int64_t>(packet.size());
    EXPECT_EQ(data.XMPPacketSizeInSource(), xmpDataSize);
    // Offset base: SOI 2, XMP segment header 4, XMP data, Exif segment header 4 and Exif header 6.
    EXPECT_EQ(data.OffsetBase(), 2 + 4 + xmpDataSize + 4 + 6);
    // The packet is held for lazy loading, yet it already counts as not empty.
    EXPECT_NE(data.XMPPacket().DataToLazyLoad(), nullptr);
    EXPECT_FALSE(data.XMPPacket().Empty());
    EXPECT_EQ(data.GetSection(K::esGPS).Count(), 4);
}

// A second Exif segment is ignored: Make comes from the first.
TEST(ExifLoad, OnlyTheFirstExifSegmentCounts) {
    fx::TTiffBuilder first;
    first.Ifd0().Ascii(0x010F, "First");
    fx::TTiffBuilder second;
    second.Ifd0().Ascii(0x010F, "Second");
    TExifData data;
    ASSERT_TRUE(Load(data, fx::TJpegBuilder().Exif(first.Build()).Exif(second.Build()).Build()));
    EXPECT_EQ(data.GetSection(K::esGeneral).GetStringValue(0x010F), "First");
}

// Sub-directory cases: what the GPS section holds after loading.
struct TGpsCase {
    // Setup adds directories to the TIFF builder; WantCount is the expected number of GPS tags and
    // WantBadHeader whether leBadTagHeader is recorded.
    const char* Name;
    void (*Setup)(fx::TTiffBuilder&);
    int WantCount;
    bool WantBadHeader;
};
class GpsDirectory : public ::testing::TestWithParam<TGpsCase> {};

TEST_P(GpsDirectory, Loads) {
    const TGpsCase& c = GetParam();
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Maker");
    c.Setup(tiff);
    TExifData data;
    ASSERT_TRUE(Load(data, fx::TJpegBuilder().Exif(tiff.Build()).Build()));
    const TExifSection& gps = data.GetSection(K::esGPS);
    EXPECT_EQ(gps.Count(), c.WantCount);
    EXPECT_EQ(gps.LoadErrors().Contains(TMetadataLoadError::leBadTagHeader), c.WantBadHeader);
    // A file without a GPS pointer must record no load errors at all, not just no bad header.
    if (c.WantCount == 0) {
        EXPECT_TRUE(gps.LoadErrors().Empty());
    }
}

// ShortPointer stores the GPS pointer as SHORT and is still followed. In the bad cases, type 99 is
// not a TIFF type; that entry still counts as a tag, so the counts are 1 + 1 = 2 and 4 + 1 = 5,
// with leBadTagHeader recorded.
INSTANTIATE_TEST_SUITE_P(
    ExifLoad, GpsDirectory,
    ::testing::Values(
        TGpsCase{"NoPointer", [](fx::TTiffBuilder&) {}, 0, false},
        TGpsCase{"ShortPointer",
                 [](fx::TTiffBuilder& T) {
                     T.Gps().GpsPosition('N', {{1, 1}, {2, 1}, {3, 1}}, 'E', {{4, 1}, {5, 1}, {6, 1}});
                     T.Gps().PointerType(TTiffDataType::tdShort);
                 },
                 4, false},
        // A position must not hide behind one damaged entry: the readable entries load.
        TGpsCase{"TwoEntriesOneBad",
                 [](fx::TTiffBuilder& T) { T.Gps().Ascii(1, "N").RawEntry(2, 99, 3, 0); }, 2, true},
        TGpsCase{"FiveEntriesOneBad",
                 [](fx::TTiffBuilder& T) {
                     T.Gps().GpsPosition('N', {{1, 1}, {2, 1}, {3, 1}}, 'E', {{4, 1}, {5, 1}, {6, 1}});
                     T.Gps().RawEntry(5, 99, 1, 0);
                 },
                 5, true}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// An entry of unknown type is kept as an empty, not well-formed UNDEFINED tag whose text is an
// empty string.
TEST(ExifLoad, BadEntryBecomesEmptyUndefinedTag) {
    fx::TTiffBuilder tiff;
    tiff.Gps().GpsPosition('N', {{1, 1}, {2, 1}, {3, 1}}, 'E', {{4, 1}, {5, 1}, {6, 1}}).RawEntry(5, 99, 1, 0);
    TExifData data;
    ASSERT_TRUE(Load(data, fx::TJpegBuilder().Exif(tiff.Build()).Build()));
    const TExifTag* bad = data.GetSection(K::esGPS).Find(5);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->DataType(), TTiffDataType::tdUndefined);
    EXPECT_EQ(bad->ElementCount(), 0);
    EXPECT_FALSE(bad->WellFormed());
    EXPECT_EQ(bad->AsString(), "");
}

// A second load replaces the content rather than adding to it and clears the modified flag set by
// the Clear.
TEST(ExifLoad, LoadingTwiceGivesTheSameContent) {
    const fx::TBytes jpeg = fx::TJpegBuilder().Exif(GpsTiff().Build()).Build();
    TExifData data;
    ASSERT_TRUE(Load(data, jpeg));
    std::vector<std::string> first;
    for (TExifSection& s : data)
        for (TExifTag& t : s) first.push_back(std::to_string(t.ID()) + "=" + t.AsString());
    data.GetSection(K::esGPS).Clear();
    ASSERT_TRUE(data.Modified());
    ASSERT_TRUE(Load(data, jpeg));
    EXPECT_FALSE(data.Modified());
    std::vector<std::string> second;
    for (TExifSection& s : data)
        for (TExifTag& t : s) second.push_back(std::to_string(t.ID()) + "=" + t.AsString());
    EXPECT_EQ(first, second);
}

// The thumbnail bytes come back exactly, and the offset tag stays in the thumbnail section.
TEST(ExifLoad, ThumbnailIsTakenFromIfd1) {
    fx::TTiffBuilder tiff = GpsTiff();
    tiff.Ifd1().Short(0x0103, {6});
    tiff.Thumbnail(fx::TinyJpeg());
    TExifData data;
    ASSERT_TRUE(Load(data, fx::TJpegBuilder().Exif(tiff.Build()).Build()));
    ASSERT_TRUE(data.HasThumbnail());
    EXPECT_EQ(data.Thumbnail().SaveToBytes(), fx::TinyJpeg());
    EXPECT_TRUE(data.GetSection(K::esThumbnail).Find(ExifTag::ThumbnailOffset));
}

// The offset 8 points at IFD0, so no thumbnail is taken, yet both tags still load.
TEST(ExifLoad, BrokenThumbnailLeavesNone) {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Maker");
    tiff.Ifd1().Long(ExifTag::ThumbnailOffset, {8}).Long(ExifTag::ThumbnailSize, {100}); // points at IFD0
    TExifData data;
    ASSERT_TRUE(Load(data, fx::TJpegBuilder().Exif(tiff.Build()).Build()));
    EXPECT_FALSE(data.HasThumbnail());
    EXPECT_EQ(data.GetSection(K::esThumbnail).Count(), 2);
}

// The maker note's type differs from the unrecognized class, but its section stays empty because
// its bytes are not read as a directory.
TEST(ExifLoad, MakerNoteIsDetectedNotParsed) {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Maker");
    tiff.Exif().Undefined(ExifTag::MakerNote, fx::Bytes("not a directory at all"));
    TExifData data;
    ASSERT_TRUE(Load(data, fx::TJpegBuilder().Exif(tiff.Build()).Build()));
    EXPECT_NE(&data.MakerNoteType(), &UnrecognizedMakerNoteClass());
    EXPECT_EQ(data.SectionNoMakerNote(K::esMakerNote).Count(), 0);
}

// headEnd is the file size before 100,000 scan bytes are inserted before EOI; the furthest read
// must not go beyond it.
TEST(ExifLoad, ReadsOnlyTheSegmentsBeforeTheImageData) {
    fx::TBytes jpeg = fx::TJpegBuilder().Exif(GpsTiff().Build()).Comment("c").Build();
    const std::size_t headEnd = jpeg.size();
    jpeg.insert(jpeg.end() - 2, 100000, 0x55); // a long scan before EOI
    TWatchedStream stream;
    fx::LoadInto(stream, jpeg);
    TExifData data;
    ASSERT_TRUE(data.LoadFromGraphic(stream));
    EXPECT_EQ(data.GetSection(K::esGPS).Count(), 4);
    EXPECT_LE(stream.FurthestRead, static_cast<std::int64_t>(headEnd));
}

// In a PSD, resource 1058 holds the TIFF block and 1060 the XMP packet. The packet's position is 0
// and its size is the packet alone, with no namespace prefix as in JPEG.
TEST(ExifLoad, PsdResourcesCarryExifAndXmp) {
    const fx::TBytes tiff = GpsTiff().Build();
    const std::string packet = fx::XmpPacket();
    const fx::TBytes psd = fx::PsdFile({{1058, tiff}, {1060, fx::Bytes(packet)}});
    TExifData data;
    ASSERT_TRUE(Load(data, psd));
    EXPECT_EQ(data.MetadataInSource(), TJPEGMetadataKinds({TJPEGMetadataKind::mkExif, TJPEGMetadataKind::mkXMP}));
    EXPECT_EQ(data.GetSection(K::esGPS).Find(1)->AsString(), "N");
    EXPECT_EQ(data.XMPSegmentPosition(), 0);
    EXPECT_EQ(data.XMPPacketSizeInSource(), static_cast<std::int64_t>(packet.size()));
    EXPECT_FALSE(data.XMPPacket().Empty());
}

// For a TIFF file, IFD0 keeps Make and drops 256. Tag 40091 of type BYTE is kept while 40092 of
// type SHORT is dropped. The offset base is 0 because the TIFF header starts the file.
TEST(ExifLoad, TiffImageKeepsOnlyDescriptiveGeneralTags) {
    fx::TTiffBuilder tiff = GpsTiff();
    tiff.Ifd0().Long(256, {640}).Long(257, {480}).Byte(40091, {'H', 0, 0, 0}).Short(40092, {1});
    TExifData data;
    ASSERT_TRUE(Load(data, tiff.Build()));
    const TExifSection& general = data.GetSection(K::esGeneral);
    EXPECT_EQ(general.Find(256), nullptr);
    EXPECT_NE(general.Find(0x010F), nullptr);
    EXPECT_NE(general.Find(40091), nullptr); // BYTE: kept
    EXPECT_EQ(general.Find(40092), nullptr); // not BYTE: dropped
    EXPECT_EQ(data.GetSection(K::esGPS).Count(), 4);
    EXPECT_EQ(data.OffsetBase(), 0);
    EXPECT_TRUE(data.MetadataInSource().Contains(TJPEGMetadataKind::mkExif));
}

// LoadFromStream takes the Exif header directly, so the offset base is its 6 bytes and no tags are
// filtered out.
TEST(ExifLoad, BareExifBlockThroughLoadFromStream) {
    const fx::TBytes block = fx::Concat({fx::Bytes(std::string("Exif\0\0", 6)), GpsTiff().Build()});
    TMemoryStream stream;
    fx::LoadInto(stream, block);
    TExifData data;
    data.LoadFromStream(stream);
    EXPECT_EQ(data.OffsetBase(), 6);
    EXPECT_EQ(data.GetSection(K::esGPS).Count(), 4);
    EXPECT_EQ(data.GetSection(K::esGeneral).Find(0x0110)->AsString(), "Model"); // not filtered: no TIFF image
}

// A section lists its tags by ID whatever order the file wrote them in; entries of one ID keep the file's order.
TEST(ExifLoad, UnsortedDirectoryLoadsInTagOrder) {
    // KeepOrder writes the entries as given: 30, 10, 20, 10. The load must sort them by ID,
    // keeping the two entries for 10 in file order.
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Short(30, {3}).Short(10, {1}).Short(20, {2}).Short(10, {4}).KeepOrder();
    TMemoryStream stream;
    fx::LoadInto(stream, tiff.Build());
    TExifData data;
    data.LoadFromStream(stream);
    std::vector<std::pair<TTiffTagID, std::string>> tags;
    for (const TExifTag& tag : data.GetSection(K::esGeneral))
        tags.emplace_back(tag.ID(), tag.AsString());
    const std::vector<std::pair<TTiffTagID, std::string>> expected = {{10, "1"}, {10, "4"}, {20, "2"}, {30, "3"}};
    EXPECT_EQ(tags, expected);
}

// Its LoadFromStream ignores the stream, so LoadFromGraphic can reach the bytes only through
// SaveToStream.
class TBytesGraphic : public IStreamPersist {
public:
    explicit TBytesGraphic(fx::TBytes ABytes) : FBytes(std::move(ABytes)) {}
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream& AStream) const override {
        AStream.WriteBuffer(FBytes.data(), static_cast<std::int64_t>(FBytes.size()));
    }

private:
    fx::TBytes FBytes;
};

TEST(ExifLoad, GraphicAndFileOverloads) {
    const fx::TBytes jpeg = fx::TJpegBuilder().Exif(GpsTiff().Build()).Build();
    TExifData fromGraphic;
    ASSERT_TRUE(fromGraphic.LoadFromGraphic(TBytesGraphic(jpeg)));
    EXPECT_EQ(fromGraphic.GetSection(K::esGPS).Count(), 4);

    fx::TTempDir dir;
    fx::WriteFile(dir / "a.jpg", jpeg);
    TExifData fromFile;
    ASSERT_TRUE(fromFile.LoadFromGraphic((dir / "a.jpg").string()));
    EXPECT_EQ(fromFile.GetSection(K::esGPS).Count(), 4);
    EXPECT_TRUE(TExifData::IsSupportedGraphic((dir / "a.jpg").string()));
    // The path overload raises EFOpenError for a missing file instead of returning false.
    EXPECT_THROW(fromFile.LoadFromGraphic((dir / "missing.jpg").string()), EFOpenError);
}

struct TOutcomeCase {
    const char* Name;
    fx::TBytes Bytes;
    bool WantResult;
};
class LoadOutcome : public ::testing::TestWithParam<TOutcomeCase> {};

// Whatever the result, nothing is loaded and nothing counts as modified.
TEST_P(LoadOutcome, ResultAndEmptyContainer) {
    const TOutcomeCase& c = GetParam();
    TExifData data;
    EXPECT_EQ(Load(data, c.Bytes), c.WantResult);
    EXPECT_TRUE(data.Empty());
    EXPECT_FALSE(data.Modified());
}

// Text and empty input give false; a JPEG without Exif, an Exif header followed by "XX" instead of
// TIFF, and a PSD without resources give true.
INSTANTIATE_TEST_SUITE_P(
    ExifLoad, LoadOutcome,
    ::testing::Values(TOutcomeCase{"NotAnImage", fx::Bytes("just some text, no image"), false},
                      TOutcomeCase{"Empty", {}, false},
                      TOutcomeCase{"JpegWithoutExif", fx::TJpegBuilder().Comment("hi").Build(), true},
                      TOutcomeCase{"ExifHeaderWithoutTiff",
                                   fx::TJpegBuilder().Segment(0xE1, fx::Bytes(std::string("Exif\0\0XX", 8))).Build(),
                                   true},
                      TOutcomeCase{"PsdWithoutResources", fx::PsdFile({}), true}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

struct TFailureCase {
    const char* Name;
    fx::TBytes Bytes;
    const char* WantMessage;
    const char* WantText; // what a user is shown: what is wrong and where
};
class LoadFailure : public ::testing::TestWithParam<TFailureCase> {};

// Even when the load throws, the data must not count as modified.
TEST_P(LoadFailure, RaisesAndLeavesNothingModified) {
    const TFailureCase& c = GetParam();
    TExifData data;
    try {
        Load(data, c.Bytes);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), c.WantMessage);
        EXPECT_EQ(ErrorText(e), c.WantText);
    }
    EXPECT_FALSE(data.Modified());
}

// Messages count payload bytes after the two length bytes. A length of 0x0040 leaves 62, of which
// 2 are present; 0x138A leaves 5000, with 10 present; 0x0100 leaves 254, with 38 present; 0x0010
// leaves 14, with 3 present.
INSTANTIATE_TEST_SUITE_P(
    ExifLoad, LoadFailure,
    ::testing::Values(
        TFailureCase{"OnlySOI", {0xFF, 0xD8}, "Stream read error", "JPEG data ends at byte 2, before the image data"},
        TFailureCase{"SegmentRunsPastEnd", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x40, 'E', 'x'}, "Stream read error",
                     "JPEG segment FFE1 at byte 2 ends at byte 2 of 62: the file is cut short"},
        TFailureCase{"ExifRunsPastEnd", fx::Concat({{0xFF, 0xD8, 0xFF, 0xE1, 0x13, 0x8A}, fx::Bytes(std::string("Exif\0\0II*\0", 10))}),
                     "Stream read error", "Exif data ends at byte 10 of 5000: the file is cut short"},
        TFailureCase{"XmpRunsPastEnd",
                     fx::Concat({{0xFF, 0xD8, 0xFF, 0xE1, 0x01, 0x00},
                                 fx::Bytes(std::string("http://ns.adobe.com/xap/1.0/\0<?xpacket", 38))}),
                     "Stream read error", "XMP data ends at byte 38 of 254: the file is cut short"},
        TFailureCase{"SkippedSegmentRunsPastEnd", {0xFF, 0xD8, 0xFF, 0xE2, 0x00, 0x10, 'I', 'C', 'C'}, "Stream read error",
                     "JPEG segment FFE2 at byte 2 ends at byte 3 of 14: the file is cut short"},
        TFailureCase{"LengthCutShort", {0xFF, 0xD8, 0xFF, 0xDB, 0x00}, "Stream read error",
                     "JPEG segment FFDB at byte 2 ends inside its length: the file is cut short"},
        TFailureCase{"EndsBeforeTheImageData", fx::Concat({{0xFF, 0xD8, 0xFF, 0xE2, 0x00, 0x04, 'a', 'b'}}),
                     "Stream read error", "JPEG data ends at byte 8, before the image data"},
        // Passes the Exif test (8 bytes: header + "II" 2A 00) but has no first-directory offset.
        TFailureCase{"TiffHeaderCutShort", fx::TJpegBuilder().Segment(0xE1, fx::Bytes(std::string("Exif\0\0II*\0", 10))).Build(),
                     "Invalid TIFF data", "Invalid TIFF data"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(ExifLoad, DirectoryChainPointingBackEnds) {
    fx::TTiffBuilder tiff;
    // The next-directory offset 8 points back at IFD0 itself; the load must end and keep the tag.
    tiff.Ifd0().Ascii(0x010F, "Loop").NextIfdOffset(8); // IFD0 -> IFD0
    tiff.Exif().Short(0x8827, {1});
    TExifData data;
    ASSERT_TRUE(Load(data, fx::TJpegBuilder().Exif(tiff.Build()).Build()));
    EXPECT_EQ(data.GetSection(K::esGeneral).GetStringValue(0x010F), "Loop");
}

} // namespace
