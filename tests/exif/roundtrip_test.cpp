// The round-trip property of cleaning: load, clear esGPS, save into a copy, load the copy. Everything but the GPS
// directory survives: tags keep ID, type, count and bytes (except what the save maintains), the maker note keeps
// its bytes and offset, the image data and the thumbnail keep their bytes. Checked on built fixtures and on every
// photo of the corpus, and against exiftool's reading of the corpus photos.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "exif/Exif.h"
#include "exif/JpegImage.h"
#include "exif/XMPPacket.h"
#include "support/ExifFixtures.h"
#include "support/ExiftoolView.h"

namespace {

using K = TExifSectionKind;
namespace fs = std::filesystem;

struct TTagFacts {
    std::uint16_t Type = 0;
    std::int32_t Count = 0;
    fx::TBytes Bytes;
    std::int64_t Offset = 0;
};
using TSectionFacts = std::map<TTiffTagID, TTagFacts>;

// Entries that could not be read (loaded as empty UNDEFINED tags) are not written back, so they are left out.
TSectionFacts Facts(TExifData& AData, K AKind) {
    TSectionFacts facts;
    for (const TExifTag& tag : AData.SectionNoMakerNote(AKind)) {
        if (!tag.WellFormed() && tag.ElementCount() == 0)
            continue;
        TTagFacts f;
        f.Type = static_cast<std::uint16_t>(tag.DataType());
        f.Count = tag.ElementCount();
        if (tag.DataSize() > 0)
            f.Bytes.assign(tag.DataBytes(), tag.DataBytes() + tag.DataSize());
        f.Offset = tag.OriginalDataOffset();
        facts[tag.ID()] = std::move(f);
    }
    return facts;
}

// Start of the first start-of-scan marker (its FF byte).
std::int64_t FirstScanOffset(const fx::TBytes& AFile) {
    TMemoryStream stream;
    fx::LoadInto(stream, AFile);
    for (const auto& segment : Enumerate(ScanJPEGSegments(stream, TJPEGMarkers{jmSOS})))
        return segment->Offset();
    return -1;
}

// The segments before the image data: (marker, data), in file order.
std::vector<std::pair<std::uint8_t, fx::TBytes>> HeaderSegments(const fx::TBytes& AFile) {
    std::vector<std::pair<std::uint8_t, fx::TBytes>> result;
    TMemoryStream stream;
    fx::LoadInto(stream, AFile);
    TJPEGMarkers markers = TJPEGMarkers::All();
    markers.Exclude(jmSOS);
    markers.Exclude(jmEOI);
    for (const auto& segment : Enumerate(ScanJPEGSegments(stream, markers)))
        result.emplace_back(segment->MarkerNum(), fx::StreamBytes(segment->Data()));
    return result;
}

bool IsExifSegment(const std::pair<std::uint8_t, fx::TBytes>& ASegment) {
    return ASegment.first == jmApp1 && ASegment.second.size() >= 6 &&
           std::memcmp(ASegment.second.data(), "Exif\0\0", 6) == 0;
}

bool IsXMPSegment(const std::pair<std::uint8_t, fx::TBytes>& ASegment) {
    const std::string_view id = XMPSegmentIdentifier();
    return ASegment.first == jmApp1 && ASegment.second.size() >= id.size() &&
           std::memcmp(ASegment.second.data(), id.data(), id.size()) == 0;
}

// The XMP segment comes back as it was, or as the packet's cached text (zero bytes as blanks, a blank at the
// end), or regenerated with the same schemas and properties.
bool SameXMP(const fx::TBytes& AOld, const fx::TBytes& ANew) {
    if (AOld == ANew)
        return true;
    fx::TBytes cached = AOld;
    const std::size_t idSize = XMPSegmentIdentifier().size();
    std::replace(cached.begin() + static_cast<std::ptrdiff_t>(idSize), cached.end(), std::uint8_t{0},
                 std::uint8_t{' '});
    if (cached.back() != ' ')
        cached.push_back(' ');
    if (cached == ANew)
        return true;
    TXMPPacket a, b;
    if (!a.TryLoadFromBytes(AOld.data(), AOld.size()) || !b.TryLoadFromBytes(ANew.data(), ANew.size()))
        return false;
    if (a.SchemaCount() != b.SchemaCount())
        return false;
    for (int i = 0; i < a.SchemaCount(); ++i)
        if (a.Schemas(i).NamespaceName() != b.Schemas(i).NamespaceName() ||
            a.Schemas(i).PropertyCount() != b.Schemas(i).PropertyCount())
            return false;
    return true;
}

fx::TBytes ThumbnailBytesUpToEOI(TExifData& AData) {
    if (!AData.HasThumbnail())
        return {};
    fx::TBytes bytes = AData.Thumbnail().SaveToBytes();
    for (std::size_t i = 2; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xD9) {
            bytes.resize(i + 2);
            break;
        }
    return bytes;
}

// What the save may change: pointers, thumbnail offset and length and compression, pixel size, offset schema.
bool Maintained(K AKind, TTiffTagID AID) {
    switch (AKind) {
    case K::esGeneral:
        return AID == ExifTag::ExifSubDirectory || AID == ExifTag::GPSSubDirectory;
    case K::esDetails:
        return AID == ExifTag::InteropSubDirectory || AID == ExifTag::PixelXDimension ||
               AID == ExifTag::PixelYDimension || AID == ExifTag::OffsetSchema;
    case K::esThumbnail:
        return AID == ExifTag::ThumbnailOffset || AID == ExifTag::ThumbnailSize || AID == ExifTag::Compression;
    default:
        return false;
    }
}

// Checks the property for one file; AOriginal is the file before, ACleaned after the save.
void ExpectRoundTrip(const fx::TBytes& AOriginal, const fx::TBytes& ACleaned, const std::string& AName) {
    SCOPED_TRACE(AName);
    TMemoryStream before, after;
    fx::LoadInto(before, AOriginal);
    fx::LoadInto(after, ACleaned);
    TExifData old, now;
    ASSERT_TRUE(old.LoadFromGraphic(before));
    ASSERT_TRUE(now.LoadFromGraphic(after));

    EXPECT_EQ(now.SectionNoMakerNote(K::esGPS).Count(), 0);
    EXPECT_EQ(now.SectionNoMakerNote(K::esGeneral).Find(ExifTag::GPSSubDirectory), nullptr);
    EXPECT_EQ(now.Endianness(), old.Endianness());

    for (K kind : {K::esGeneral, K::esDetails, K::esInterop, K::esThumbnail}) {
        SCOPED_TRACE(ExifSectionKindName(kind));
        TSectionFacts a = Facts(old, kind), b = Facts(now, kind);
        // The first padding tag of a section goes; the GPS pointer goes with the GPS directory.
        if (auto pad = a.find(ExifTag::Padding); pad != a.end() && pad->second.Type == 7 && pad->second.Count >= 2 &&
                                                 pad->second.Bytes[0] == 0x1C && pad->second.Bytes[1] == 0xEA)
            a.erase(pad);
        if (kind == K::esGeneral)
            a.erase(ExifTag::GPSSubDirectory);
        for (const auto& [id, fa] : a) {
            SCOPED_TRACE(testing::Message() << "tag 0x" << std::hex << id);
            const auto it = b.find(id);
            if (Maintained(kind, id) && it == b.end())
                continue;
            ASSERT_NE(it, b.end());
            const TTagFacts& fb = it->second;
            if (Maintained(kind, id))
                continue;
            EXPECT_EQ(fb.Type, fa.Type);
            EXPECT_EQ(fb.Count, fa.Count);
            EXPECT_EQ(fb.Bytes, fa.Bytes);
        }
        for (const auto& [id, fb] : b)
            if (!a.count(id)) {
                EXPECT_TRUE(Maintained(kind, id)) << "new tag 0x" << std::hex << id;
            }
    }

    // The maker note: same bytes, same offset from the TIFF header (or where a positive offset schema led back).
    const TExifTag* noteA = old.SectionNoMakerNote(K::esDetails).Find(ExifTag::MakerNote);
    const TExifTag* noteB = now.SectionNoMakerNote(K::esDetails).Find(ExifTag::MakerNote);
    ASSERT_EQ(noteA != nullptr, noteB != nullptr);
    if (noteA && noteA->DataSize() > 4) {
        std::int64_t expected = noteA->OriginalDataOffset();
        if (const TExifTag* schema = old.SectionNoMakerNote(K::esDetails).Find(ExifTag::OffsetSchema);
            schema && schema->DataType() == TTiffDataType::tdSLong && schema->ElementCount() == 1) {
            std::int32_t shift;
            std::memcpy(&shift, schema->DataBytes(), 4);
            if (shift > 0 && expected - shift >= 8)
                expected -= shift;
        }
        EXPECT_EQ(noteB->OriginalDataOffset(), expected);
        EXPECT_EQ(fx::TBytes(noteB->DataBytes(), noteB->DataBytes() + noteB->DataSize()),
                  fx::TBytes(noteA->DataBytes(), noteA->DataBytes() + noteA->DataSize()));
    }

    EXPECT_EQ(ThumbnailBytesUpToEOI(now), ThumbnailBytesUpToEOI(old));

    // Image data and whatever follows it: byte for byte.
    const std::int64_t scanA = FirstScanOffset(AOriginal), scanB = FirstScanOffset(ACleaned);
    ASSERT_GE(scanA, 0);
    ASSERT_GE(scanB, 0);
    EXPECT_TRUE(std::equal(AOriginal.begin() + scanA, AOriginal.end(), ACleaned.begin() + scanB, ACleaned.end()));

    // Every other segment keeps its bytes and order; the APP0 segments come first, then the new Exif segment and
    // the XMP segment. An XMP packet without any property is left out.
    auto segA = HeaderSegments(AOriginal), segB = HeaderSegments(ACleaned);
    auto firstExif = std::find_if(segA.begin(), segA.end(), IsExifSegment);
    ASSERT_NE(firstExif, segA.end());
    segA.erase(firstExif);
    std::stable_partition(segA.begin(), segA.end(), [](const auto& s) { return s.first == jmApp0; });
    if (auto xmp = std::find_if(segA.begin(), segA.end(), IsXMPSegment); xmp != segA.end()) {
        const auto packet = *xmp;
        segA.erase(xmp);
        TXMPPacket parsed;
        if (!parsed.TryLoadFromBytes(packet.second.data(), packet.second.size()) || parsed.SchemaCount() > 0) {
            const auto afterApp0 =
                std::find_if(segA.begin(), segA.end(), [](const auto& s) { return s.first != jmApp0; });
            segA.insert(afterApp0, packet);
        }
    }
    auto newExif = std::find_if(segB.begin(), segB.end(), IsExifSegment);
    ASSERT_NE(newExif, segB.end());
    segB.erase(newExif);
    ASSERT_EQ(segA.size(), segB.size());
    for (std::size_t i = 0; i < segA.size(); ++i) {
        EXPECT_EQ(segB[i].first, segA[i].first) << "segment " << i;
        if (IsXMPSegment(segA[i]))
            EXPECT_TRUE(SameXMP(segA[i].second, segB[i].second)) << "XMP segment " << i;
        else
            EXPECT_EQ(segB[i].second, segA[i].second) << "segment " << i;
    }
}

std::vector<fs::path> CorpusPhotos() {
    std::vector<fs::path> photos;
    const fs::path dir = fx::CorpusDir();
    if (dir.empty() || !fs::exists(dir))
        return photos;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".jpg")
            photos.push_back(entry.path());
    std::sort(photos.begin(), photos.end());
    return photos;
}

} // namespace

namespace {

const std::vector<TTiffLongWordFraction> Lat = {{40, 1}, {26, 1}, {4523, 100}};
const std::vector<TTiffLongWordFraction> Lon = {{3, 1}, {4231, 100}, {0, 1}};

fx::TBytes PaddingValue() {
    fx::TBytes pad(30, 0);
    pad[0] = 0x1C;
    pad[1] = 0xEA;
    return pad;
}

fx::TTiffBuilder CameraTiff(TEndianness AOrder) {
    fx::TTiffBuilder tiff(AOrder);
    tiff.Ifd0().Ascii(0x010F, "Maker").Ascii(0x0110, "Model 7").Rational(0x011A, {{72, 1}}).Short(0x0128, {2});
    tiff.Exif().Rational(0x829A, {{1, 60}}).Ascii(0x9003, "2019:05:06 07:08:09").Short(0xA002, {8}).Short(0xA003, {8});
    tiff.Interop().Ascii(0x0001, "R98");
    tiff.Gps().GpsPosition('S', Lat, 'W', Lon);
    tiff.Thumbnail(fx::TinyJpeg());
    return tiff;
}

struct TFixtureCase {
    const char* Name;
    fx::TBytes File;
};

std::vector<TFixtureCase> FixtureCases() {
    std::vector<TFixtureCase> cases;
    for (TEndianness order : {TEndianness::SmallEndian, TEndianness::BigEndian}) {
        const std::string suffix = order == TEndianness::BigEndian ? "MM" : "II";
        cases.push_back({order == TEndianness::BigEndian ? "PlainMM" : "PlainII",
                         fx::TJpegBuilder().Exif(CameraTiff(order).Build()).Build()});

        fx::TTiffBuilder withNote = CameraTiff(order);
        fx::TIfdBuilder inner;
        inner.Short(0x0001, {1, 2}).Ascii(0x0002, "inner value");
        // Offsets inside the note count from the TIFF header, so it only stays valid where it is.
        withNote.Exif().Undefined(0x927C, fx::MakerNote("", order, inner, 400));
        cases.push_back({order == TEndianness::BigEndian ? "MakerNoteMM" : "MakerNoteII",
                         fx::TJpegBuilder().Exif(withNote.Build()).Build()});
    }
    fx::TTiffBuilder schema = CameraTiff(TEndianness::SmallEndian);
    schema.Exif().Undefined(0x927C, fx::Bytes("a maker note of some length")).SLong(0xEA1D, {12});
    cases.push_back({"OffsetSchema", fx::TJpegBuilder().Exif(schema.Build()).Build()});

    fx::TTiffBuilder padded = CameraTiff(TEndianness::SmallEndian);
    padded.Ifd0().Undefined(0xEA1C, PaddingValue());
    padded.Exif().Undefined(0xEA1C, PaddingValue());
    cases.push_back({"Padding", fx::TJpegBuilder().Exif(padded.Build()).Build()});

    // A thumbnail directory that holds no picture still carries the resolution of one.
    for (TEndianness order : {TEndianness::SmallEndian, TEndianness::BigEndian}) {
        fx::TTiffBuilder noPicture(order);
        noPicture.Ifd0().Ascii(0x010F, "Maker").Rational(0x011A, {{300, 1}});
        noPicture.Gps().GpsPosition('N', Lat, 'E', Lon);
        noPicture.Ifd1()
            .Short(0x0103, {6})
            .Rational(0x011A, {{72, 1}})
            .Rational(0x011B, {{72, 1}})
            .Short(0x0128, {2})
            .Long(0x0201, {0})
            .Long(0x0202, {0});
        cases.push_back({order == TEndianness::BigEndian ? "ThumbnailDirectoryWithoutPictureMM"
                                                         : "ThumbnailDirectoryWithoutPictureII",
                         fx::TJpegBuilder().Exif(noPicture.Build()).Build()});
    }

    const fx::TBytes jfif = fx::Concat({fx::Bytes("JFIF"), {0, 1, 2, 0, 0, 1, 0, 1, 0, 0}});
    cases.push_back(
        {"App0AfterExifWithXmpAndComment", fx::TJpegBuilder()
                                               .Exif(CameraTiff(TEndianness::SmallEndian).Build())
                                               .Segment(0xE0, jfif)
                                               .Comment("a comment")
                                               .Xmp(fx::XmpPacket("<exif:GPSLatitude>40,26.75S</exif:GPSLatitude>"))
                                               .Segment(0xE2, fx::Bytes("ICC_PROFILE"))
                                               .Build()});
    return cases;
}

} // namespace

TEST(RoundTrip, Fixtures) {
    for (const TFixtureCase& c : FixtureCases()) {
        fx::TBytes cleaned;
        ASSERT_NO_THROW(cleaned = fx::CleanGPSInMemory(c.File)) << c.Name;
        ExpectRoundTrip(c.File, cleaned, c.Name);
        // Cleaning again changes nothing more.
        EXPECT_EQ(fx::CleanGPSInMemory(cleaned), cleaned) << c.Name;
    }
}

// A maker note with its own TIFF header ("Nikon" 00 02) whose last value runs 4 bytes past the note's declared
// end, into the bytes that follow it in the file: a reader takes the value from there, so they stay.
TEST(RoundTrip, MakerNoteValuePastItsEndKeepsTheBytesItReaches) {
    for (TEndianness order : {TEndianness::SmallEndian, TEndianness::BigEndian}) {
        SCOPED_TRACE(order == TEndianness::BigEndian ? "MM" : "II");
        const fx::TBytes header = fx::Concat({fx::Bytes(std::string_view("Nikon\0\x02\x10\0\0", 10)),
                                              fx::Bytes(order == TEndianness::BigEndian ? "MM" : "II"),
                                              order == TEndianness::BigEndian ? fx::TBytes{0, 42, 0, 0, 0, 8}
                                                                              : fx::TBytes{42, 0, 8, 0, 0, 0}});
        fx::TIfdBuilder inner;
        inner.Short(0x0002, {0, 200}).Ascii(0x0004, "FINE  ").Short(0x0E22, {12, 0x1234, 0x5678, 0x9ABC});
        const fx::TBytes note = fx::MakerNote(header, order, inner, -10);
        fx::TTiffBuilder tiff = CameraTiff(order);
        // The last 4 bytes of the note (half of the 0x0E22 value) lie outside its declared count.
        tiff.Exif().RawValue(0x927C, 7, static_cast<std::int32_t>(note.size()) - 4, note);
        const fx::TBytes file = fx::TJpegBuilder().Exif(tiff.Build()).Build();

        const fx::TBytes cleaned = fx::CleanGPSInMemory(file);
        ExpectRoundTrip(file, cleaned, "NikonType3");
        // The note keeps its offset in the TIFF structure, and so the Exif segment's data starts where it did:
        // the note and the 4 bytes after it stand where they stood.
        const auto noteAt = std::search(file.begin(), file.end(), header.begin(), header.end()) - file.begin();
        const auto noteAtNow = std::search(cleaned.begin(), cleaned.end(), header.begin(), header.end()) - cleaned.begin();
        ASSERT_LT(noteAtNow, static_cast<std::ptrdiff_t>(cleaned.size()));
        const auto size = static_cast<std::ptrdiff_t>(note.size());
        EXPECT_EQ(fx::TBytes(cleaned.begin() + noteAtNow, cleaned.begin() + noteAtNow + size),
                  fx::TBytes(file.begin() + noteAt, file.begin() + noteAt + size));
    }
}

// Fill bytes (FF FF) before the Exif segment and a stray byte after it: a decoder skips both. The fill bytes must
// leave with the segment, or they join the stray byte into a marker no decoder knows.
TEST(RoundTrip, FillBytesBeforeTheExifSegmentAndAStrayByteAfterItStillDecode) {
    const fx::TBytes file = fx::TJpegBuilder()
                                .Raw({0xFF, 0xFF})
                                .Exif(CameraTiff(TEndianness::SmallEndian).Build())
                                .Raw({0x2A})
                                .Comment("after the stray byte")
                                .Build();
    TJpegImage original;
    original.LoadFromBytes(file);
    ASSERT_NO_THROW(original.Pixels()) << "the fixture itself must decode";

    fx::TBytes cleaned;
    ASSERT_NO_THROW(cleaned = fx::CleanGPSInMemory(file));
    TJpegImage copy;
    copy.LoadFromBytes(cleaned);
    ASSERT_NO_THROW(copy.Pixels());
    EXPECT_EQ(copy.Pixels(), original.Pixels());
    EXPECT_EQ(copy.Width(), 8);

    TMemoryStream stream;
    fx::LoadInto(stream, cleaned);
    TExifData back;
    ASSERT_TRUE(back.LoadFromGraphic(stream));
    EXPECT_EQ(back.GetSection(K::esGPS).Count(), 0);
    EXPECT_EQ(back.GetSection(K::esGeneral).GetStringValue(0x0110), "Model 7");
    // Everything from the stray byte on is as it was.
    const fx::TBytes stray = {0x2A, 0xFF, 0xFE};
    const auto from = std::search(file.begin(), file.end(), stray.begin(), stray.end());
    ASSERT_NE(from, file.end());
    const fx::TBytes tail(from, file.end());
    ASSERT_GE(cleaned.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), cleaned.end() - static_cast<std::ptrdiff_t>(tail.size())));
}

TEST(RoundTrip, CorpusPhotosThroughFiles) {
    const auto photos = CorpusPhotos();
    if (photos.empty())
        GTEST_SKIP() << "corpus not found";
    fx::TTempDir dir;
    for (const fs::path& photo : photos) {
        const fs::path copy = dir / photo.filename().string();
        fs::copy_file(photo, copy);
        TExifData data;
        ASSERT_TRUE(data.LoadFromGraphic(copy.string()));
        data.GetSection(K::esGPS).Clear();
        ASSERT_NO_THROW(data.SaveToGraphic(copy.string())) << photo;
        ExpectRoundTrip(fx::ReadFile(photo), fx::ReadFile(copy), photo.filename().string());
    }
}

// --- exiftool as the outside reader ---

TEST(RoundTrip, ExiftoolSeesTheSameTagsWithoutGPSAndNoNewWarnings) {
    const auto photos = CorpusPhotos();
    if (photos.empty())
        GTEST_SKIP() << "corpus not found";
    if (!fx::HaveExiftool())
        GTEST_SKIP() << "exiftool not installed";
    fx::TTempDir dir;
    for (const fs::path& photo : photos) {
        const std::string name = photo.filename().string();
        SCOPED_TRACE(name);
        const fs::path copy = dir / name;
        fs::copy_file(photo, copy);
        TExifData data;
        ASSERT_TRUE(data.LoadFromGraphic(copy.string()));
        data.GetSection(K::esGPS).Clear();
        ASSERT_NO_THROW(data.SaveToGraphic(copy.string()));

        const fx::TExiftoolView before = fx::Exiftool(photo);
        ASSERT_FALSE(before.Tags.empty());
        std::set<std::string> faults = fx::CleaningFaults(before, fx::Exiftool(copy));
        // The engine's own save regenerates the XMP packet and leaves one without any property out; the program
        // cleans XMP in place (tests/app: every corpus photo through the workflow, with no exception).
        if (name == "Panasonic DMC-LX3 (Lumix).jpg")
            faults.erase("XMP-x:XMPToolkit is gone");
        // Clearing the GPS section touches Exif only; XMP positions are the program's cleaning pass's job
        // (exif/LocationData), checked on the same photos in tests/app.
        std::erase_if(faults, [](const std::string& AFault) {
            return AFault.rfind("XMP-exif:GPS", 0) == 0 && AFault.ends_with(" is still there");
        });
        for (const std::string& fault : faults)
            ADD_FAILURE() << fault;
    }
}
