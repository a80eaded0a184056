// The second look: what it sees, what the readers' account explains, and no false alarm on real photos.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "clean/Pipeline.h"
#include "clean/containers/Appended.h"
#include "clean/containers/Jpeg.h"
#include "exif/PositionScan.h"
#include "exif/PositionScanHeif.h"
#include "support/AppendedFixtures.h"
#include "support/ExifFixtures.h"
#include "support/HeifFixtures.h"

namespace {

using K = TPositionSignKind;

// AFile read as the copy's check reads a file; ARead, if given, counts the bytes read.
TScanReader ReaderOf(const fx::TBytes& AFile, std::uint64_t* ARead = nullptr) {
    return [&AFile, ARead](std::uint64_t AOffset, void* ABuffer, std::size_t ACount) {
        if (AOffset > AFile.size() || ACount > AFile.size() - AOffset)
            return false;
        std::memcpy(ABuffer, AFile.data() + AOffset, ACount);
        if (ARead)
            *ARead += ACount;
        return true;
    };
}

// The kinds of sign in AFile; read piece by piece, the scan must see what it sees in memory.
std::vector<K> Kinds(const fx::TBytes& AFile) {
    const std::vector<TPositionSign> signs = ScanPositionSigns(AFile.data(), AFile.size());
    EXPECT_EQ(PositionSignsText(ScanPositionSigns(AFile.size(), ReaderOf(AFile))), PositionSignsText(signs));
    std::vector<K> kinds;
    for (const TPositionSign& sign : signs)
        kinds.push_back(sign.Kind);
    return kinds;
}

fx::TBytes GpsTiff() {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Maker");
    tiff.Gps().GpsPosition('N', {{48, 1}, {51, 1}, {0, 1}}, 'E', {{2, 1}, {17, 1}, {0, 1}});
    return tiff.Build();
}

fx::TBytes Mp4Box(std::string_view AType, const fx::TBytes& APayload) {
    const std::size_t size = APayload.size() + 8;
    fx::TBytes box = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                      static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    const fx::TBytes type = fx::Bytes(AType);
    box.insert(box.end(), type.begin(), type.end());
    box.insert(box.end(), APayload.begin(), APayload.end());
    return box;
}

// A HEIF file whose one box of media data holds an Exif item (no "Exif\0\0") with ATiff.
fx::TBytes HeifWithExif(const fx::TBytes& ATiff) {
    return fx::Concat({Mp4Box("ftyp", fx::Bytes(std::string_view("heic\0\0\0\0mif1heic", 16))),
                       Mp4Box("mdat", fx::Concat({fx::Big32(0), ATiff}))});
}

// A TIFF structure whose GPS directory follows a value of AGap bytes in IFD0.
fx::TBytes GpsTiffAfter(std::size_t AGap) {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Maker").Undefined(0x9286, fx::TBytes(AGap, 'x'));
    tiff.Gps().GpsPosition('N', {{48, 1}, {51, 1}, {0, 1}}, 'E', {{2, 1}, {17, 1}, {0, 1}});
    return tiff.Build();
}

TEST(PositionScan, SeesEachKindOfSign) {
    const fx::TBytes plain = fx::TJpegBuilder().Exif(fx::TTiffBuilder().Build()).Build();
    const fx::TBytes xyz = Mp4Box("\xA9xyz", fx::Concat({{0, 18, 0x15, 0xC7}, fx::Bytes("+48.8584+002.2945/")}));
    const fx::TBytes video = fx::Concat({Mp4Box("ftyp", fx::Bytes("mp42")), Mp4Box("moov", Mp4Box("udta", xyz))});
    fx::TBytes exifTypo = fx::TJpegBuilder().Exif(GpsTiff()).Build();
    exifTypo[9] = 'x'; // "Exix": no reader takes the block for Exif data
    const struct {
        const char* Name;
        fx::TBytes File;
        std::vector<K> Expected;
    } cases[] = {
        {"plain Exif", plain, {}},
        {"GPS directory", fx::TJpegBuilder().Exif(GpsTiff()).Build(), {K::GPSPointer}},
        {"GPS directory behind a damaged Exif header", exifTypo, {K::GPSPointer}},
        {"drone XMP", fx::TJpegBuilder().Xmp(fx::XmpPacket(R"(<drone-dji:GpsLatitude>+48.8584</drone-dji:GpsLatitude>)")).Build(),
         {K::XMPName}},
        {"XMP attribute", fx::TJpegBuilder().Xmp(fx::XmpPacket(R"(<rdf:Description xmp-tmp0:GPSLongitude="2,17.0E"/>)")).Build(),
         {K::XMPName}},
        {"GPS only in a value", fx::TJpegBuilder().Xmp(fx::XmpPacket(R"(<dc:title>GPS tracker, Latitude 48</dc:title>)")).Build(),
         {}},
        {"ISO 6709 in a comment", fx::TJpegBuilder().Comment("+48.8584+002.2945/").Build(), {K::ISO6709}},
        {"phone number", fx::TJpegBuilder().Comment("call +49-123-4567").Build(), {}},
        {"TIFF header that leads nowhere", fx::TJpegBuilder().Segment(0xE1, fx::Bytes(std::string_view("MM\0*\x7F\0\0\0 junk", 13))).Build(),
         {K::TiffHeader}},
        {"appended video", fx::Concat({plain, video}), {K::AppendedVideo, K::LocationAtom, K::ISO6709}},
        {"video file", video, {K::LocationAtom, K::ISO6709}},
        // The media data is passed over: frames may hold any bytes, and they are most of the file.
        {"atoms in a video's media data", fx::Concat({Mp4Box("ftyp", fx::Bytes("mp42")), Mp4Box("mdat", xyz)}), {}},
        {"video whose boxes stop fitting", fx::Concat({Mp4Box("ftyp", fx::Bytes("mp42")), fx::Big32(0xFFFFFF),
                                                       fx::Bytes("mdat"), xyz}),
         {K::LocationAtom, K::ISO6709}},
        // A HEIF image keeps its Exif item (without "Exif\0\0") in its media data: that is looked at, whether
        // the brand is the major one or only a compatible one.
        {"HEIC Exif item in the media data",
         fx::Concat({Mp4Box("ftyp", fx::Bytes(std::string_view("heic\0\0\0\0mif1heic", 16))),
                     Mp4Box("mdat", fx::Concat({fx::Big32(0), GpsTiff()}))}),
         {K::GPSPointer}},
        // A TIFF structure is read where its directories point: a GPS directory pages away is still seen, and
        // one past what the walk reads counts too.
        {"GPS directory pages after the TIFF header", HeifWithExif(GpsTiffAfter(20000)), {K::GPSPointer}},
        {"GPS directory past the walk's reach", HeifWithExif(GpsTiffAfter(300000)), {K::GPSPointer}},
        {"Exif block whose GPS directory lies pages on",
         fx::Concat({Mp4Box("ftyp", fx::Bytes("mp42")), Mp4Box("free", fx::Concat({fx::Bytes(std::string_view("Exif\0\0", 6)),
                                                                              GpsTiffAfter(20000)}))}),
         {K::GPSPointer}},
        {"HEIF only by a compatible brand",
         fx::Concat({Mp4Box("ftyp", fx::Bytes(std::string_view("isom\0\0\0\0isommif1", 16))),
                     Mp4Box("mdat", fx::Concat({fx::Big32(0), GpsTiff()}))}),
         {K::GPSPointer}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Kinds(c.File), c.Expected) << c.Name;
}

// Image data of ASize bytes as an encoder writes it: every 0xFF stuffed with a zero, a restart marker now and
// then, fill bytes before the marker that ends it.
fx::TBytes ImageData(std::size_t ASize) {
    fx::TBytes data;
    std::uint32_t state = 12345;
    while (data.size() < ASize) {
        state = state * 1103515245u + 12345u;
        const auto byte = static_cast<std::uint8_t>(state >> 16);
        data.push_back(byte);
        if (byte == 0xFF)
            data.push_back(0x00);
        else if (byte == 0x42)
            data.insert(data.end(), {0xFF, static_cast<std::uint8_t>(0xD0 + (state >> 8) % 8)});
    }
    data.resize(ASize);
    if (!data.empty() && data.back() == 0xFF)
        data.back() = 0x00;
    data.insert(data.end(), {0xFF, 0xFF}); // fill
    return data;
}

// The walk over the image data ends at the right marker wherever it falls against the reads (64-byte steps,
// 1 MiB reads): what stands between two scans or after the image is looked at, in memory and through reads.
TEST(PositionScan, FindsWhatFollowsTheImageDataWhereverItEnds) {
    const fx::TBytes sos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    const fx::TBytes gpsSegment = fx::TJpegBuilder().Exif(GpsTiff()).Build();
    // The Exif APP1 alone, without the builder's SOI and EOI.
    const fx::TBytes app1(gpsSegment.begin() + 2, gpsSegment.end() - 2);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16},
                                   std::size_t{17}, std::size_t{62}, std::size_t{63}, std::size_t{64},
                                   std::size_t{65}, (std::size_t{1} << 20) - 1, std::size_t{1} << 20,
                                   (std::size_t{1} << 20) + 1}) {
        const fx::TBytes between =
            fx::Concat({{0xFF, 0xD8}, sos, ImageData(size), app1, sos, ImageData(33), {0xFF, 0xD9}});
        const fx::TBytes after = fx::Concat({{0xFF, 0xD8}, sos, ImageData(size), {0xFF, 0xD9},
                                             fx::Bytes("+48.8584+002.2945/")});
        for (const auto& [file, expected] : {std::pair{between, K::GPSPointer}, std::pair{after, K::ISO6709}}) {
            EXPECT_EQ(Kinds(file), std::vector<K>{expected}) << size;
            const auto read = [&file = file](std::uint64_t AOffset, void* ABuffer, std::size_t ACount) {
                if (AOffset > file.size() || ACount > file.size() - AOffset)
                    return false;
                std::memcpy(ABuffer, file.data() + AOffset, ACount);
                return true;
            };
            const std::vector<TPositionSign> signs = ScanPositionSigns(file.size(), read);
            ASSERT_EQ(signs.size(), 1u) << size;
            EXPECT_EQ(signs[0].Kind, expected) << size;
        }
    }
}

TEST(PositionScan, SeesAGpsPointerBehindDamagedEntries) {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Maker").Ascii(0x0110, "Model");
    tiff.Gps().GpsPosition('N', {{48, 1}, {51, 1}, {0, 1}}, 'E', {{2, 1}, {17, 1}, {0, 1}});
    fx::TBytes bytes = tiff.Build();
    // IFD0 at 8 (little-endian): the first two entries get counts no file can hold.
    for (const std::size_t count : {8 + 2 + 4, 8 + 2 + 12 + 4})
        bytes[count + 3] = 0x7F;
    EXPECT_EQ(Kinds(fx::TJpegBuilder().Exif(bytes).Build()), std::vector<K>{K::GPSPointer});
}

TEST(PositionScan, TheAccountExplainsOnlyWhatTheReadersKnow) {
    const std::vector<TPositionSign> signs = {{K::TiffHeader, 40}, {K::ISO6709, 900, 880},
                                              {K::AppendedVideo, 800}, {K::GPSPointer, 50}, {K::LocationKey, 850}};
    TPositionAccount account;
    account.ReadClean = {{20, 100}};
    account.Neutralised = {880};
    account.Videos = {800};
    EXPECT_EQ(UnexplainedSigns(signs, account), (std::vector<TPositionSign>{{K::GPSPointer, 50}}));
    EXPECT_EQ(UnexplainedSigns(signs, {}).size(), signs.size());
}

// Every photo of the shared corpus: one without a position shows no sign, and every clean copy, with what the
// readers know of it, leaves none unexplained.
TEST(PositionScan, NoFalseAlarmOnTheCorpus) {
    const std::filesystem::path dir = fx::CorpusDir();
    if (dir.empty())
        GTEST_SKIP() << "corpus not found";
    int photos = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".jpg")
            continue;
        ++photos;
        const std::string name = entry.path().filename().string();
        const fx::TBytes original = fx::ReadFile(entry.path());
        const TLocationFindings before = FindLocationData(original.data(), original.size());
        if (before.Places.Empty()) {
            EXPECT_EQ(PositionSignsText(ScanPositionSigns(original.data(), original.size())), "") << name;
        }
        TMemoryStream image;
        fx::LoadInto(image, original);
        RemoveAllLocationData(image);
        const fx::TBytes copy = fx::StreamBytes(image);
        const TLocationFindings after = FindLocationData(copy.data(), copy.size());
        EXPECT_TRUE(after.Places.Empty()) << name;
        TPositionAccount account;
        for (const auto& [begin, end] : after.ExifBlocks)
            account.ReadClean.emplace_back(begin, end);
        EXPECT_EQ(PositionSignsText(UnexplainedSigns(ScanPositionSigns(copy.data(), copy.size()), account)), "")
            << name;
    }
    EXPECT_GT(photos, 0);
}

// --- HEIF: the coded images are passed over, everything else is looked at ---

// Pixels that a look at every byte takes for a position: a TIFF structure with a GPS directory amid them.
const fx::TBytes PixelsWithGps = fx::Concat({fx::Bytes("coded slice "), GpsTiff(), fx::Bytes(" more slices")});

// Fields of the builder's default iloc (version 1, 4-byte offsets and lengths, no base offset, one extent per
// item), from the start of the box.
constexpr std::size_t IlocVersion = 8, IlocSizes = 12, IlocCount = 14;
std::size_t IlocItem(std::size_t AIndex) {
    return 16 + 16 * AIndex; // ID, method, data reference, extent count, offset, length
}

std::size_t BoxAt(const fx::TBytes& AFile, std::string_view AType) {
    const fx::TBytes type = fx::Bytes(AType);
    const auto at = std::search(AFile.begin(), AFile.end(), type.begin(), type.end());
    EXPECT_NE(at, AFile.end()) << AType;
    return static_cast<std::size_t>(at - AFile.begin()) - 4;
}

std::uint32_t Get32(const fx::TBytes& AFile, std::size_t AAt) {
    return (std::uint32_t{AFile[AAt]} << 24) | (std::uint32_t{AFile[AAt + 1]} << 16) |
           (std::uint32_t{AFile[AAt + 2]} << 8) | AFile[AAt + 3];
}

void Put(fx::TBytes& AFile, std::size_t AAt, std::uint64_t AValue, int ABytes) {
    for (int k = 0; k < ABytes; ++k)
        AFile[AAt + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(AValue >> (8 * (ABytes - 1 - k)));
}

fx::TBytes Patched(fx::TBytes AFile, const std::function<void(fx::TBytes&, std::size_t AIloc)>& APatch) {
    const std::size_t iloc = BoxAt(AFile, "iloc");
    APatch(AFile, iloc);
    return AFile;
}

// Reads from AFile, which must outlive the reader.
fx::TBytes CodedImage(std::string_view AType, const fx::TBytes& AData = PixelsWithGps) {
    fx::THeifBuilder heif;
    if (AType == "av01")
        heif.Brands("avif", {"mif1", "avif"});
    return heif.Item({1, std::string(AType), "", "", AData}).Build();
}

TEST(PositionScan, HeifLooksAtAllButCodedImageData) {
    const fx::TBytes plainTiff = fx::TTiffBuilder().Build();
    const fx::TBytes video = fx::Concat({Mp4Box("ftyp", fx::Bytes("mp42")),
                                         Mp4Box("moov", Mp4Box("\xA9xyz", fx::Bytes("+48.8584+002.2945/")))});
    const struct {
        const char* Name;
        fx::TBytes File;
        std::vector<K> Expected;
    } cases[] = {
        {"HEVC image", CodedImage("hvc1"), {}},
        {"AV1 image", CodedImage("av01"), {}},
        {"image in three extents", fx::THeifBuilder().Item({1, "hvc1", "", "", PixelsWithGps, {}, 3}).Build(), {}},
        {"iloc version 0", fx::THeifBuilder().Iloc(0, 4, 4, 0).Image(PixelsWithGps).Build(), {}},
        {"iloc version 2, 8-byte fields", fx::THeifBuilder().Iloc(2, 8, 8, 0).Image(PixelsWithGps).Build(), {}},
        // A JPEG item may carry an APP1 Exif block; an item of a type not known is no image either.
        {"JPEG item", CodedImage("jpeg"), {K::GPSPointer}},
        {"unknown item type", CodedImage("abcd"), {K::GPSPointer}},
        {"Exif item beside the image", fx::THeifBuilder().Image(PixelsWithGps).Exif(GpsTiff()).Build(),
         {K::GPSPointer}},
        {"Exif item in idat", fx::THeifBuilder().Image(PixelsWithGps).Exif(GpsTiff(), fx::THeifPlace::Idat).Build(),
         {K::GPSPointer}},
        {"image bytes an Exif item claims too",
         Patched(fx::THeifBuilder().Image(PixelsWithGps).Exif(plainTiff).Build(),
                 [](fx::TBytes& F, std::size_t I) {
                     Put(F, I + IlocItem(1) + 8, Get32(F, I + IlocItem(0) + 8), 4);
                     Put(F, I + IlocItem(1) + 12, Get32(F, I + IlocItem(0) + 12), 4);
                 }),
         {K::GPSPointer}},
        {"gap in the mdat no item claims",
         Patched(CodedImage("hvc1"), [](fx::TBytes& F, std::size_t I) { Put(F, I + IlocItem(0) + 12, 12, 4); }),
         {K::GPSPointer}},
        {"second mdat no item claims",
         fx::THeifBuilder().Image(PixelsWithGps).After(fx::Box("mdat", PixelsWithGps)).Build(), {K::GPSPointer}},
        {"motion video after the image", fx::THeifBuilder().Image(PixelsWithGps).After(fx::MpvdBox(video)).Build(),
         {K::LocationAtom, K::ISO6709}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Kinds(c.File), c.Expected) << c.Name;
}

// What the HEIF walk cannot follow makes it look at every byte, so the pixels' GPS directory is seen again; never
// a crash, nor a walk that passes over more than the image.
TEST(PositionScan, HeifWalkFallsBackToEveryByte) {
    const fx::TBytes image = CodedImage("hvc1");
    ASSERT_EQ(Kinds(image), std::vector<K>{});
    const auto patched = [&](std::function<void(fx::TBytes&, std::size_t)> APatch) { return Patched(image, APatch); };
    const auto field = [&](std::size_t AAt, std::uint64_t AValue, int ABytes) {
        return patched([=](fx::TBytes& F, std::size_t I) { Put(F, I + AAt, AValue, ABytes); });
    };
    const std::size_t item = IlocItem(0);
    const struct {
        const char* Name;
        fx::TBytes File;
    } cases[] = {
        {"extent past the end", field(item + 12, 0xFFFFFFF0, 4)},
        {"offset past the end", field(item + 8, 0xFFFFFFF0, 4)},
        {"extent of length 0 (to the end)", field(item + 12, 0, 4)},
        {"huge item count", field(IlocCount, 0xFFFF, 2)},
        {"huge extent count", field(item + 6, 0xFFFF, 2)},
        {"fields of no size, huge counts", patched([](fx::TBytes& F, std::size_t I) {
             Put(F, I + IlocSizes, 0, 2);
             Put(F, I + IlocCount, 0xFFFF, 2);
         })},
        {"field size 2", field(IlocSizes, 0x24, 1)},
        {"iloc version 3", field(IlocVersion, 3, 1)},
        {"construction method 2", field(item + 2, 2, 2)},
        {"data in another file", field(item + 4, 1, 2)},
        {"base offset", fx::THeifBuilder().Iloc(1, 4, 4, 4).Image(PixelsWithGps).Build()},
        {"two iloc boxes",
         patched([](fx::TBytes& F, std::size_t) { Put(F, BoxAt(F, "pitm") + 4, Get32(fx::Bytes("iloc"), 0), 4); })},
        {"iinf count off", patched([](fx::TBytes& F, std::size_t) { Put(F, BoxAt(F, "iinf") + 12, 2, 2); })},
        {"meta past the end", patched([](fx::TBytes& F, std::size_t) { Put(F, BoxAt(F, "meta"), 0x7FFFFFFF, 4); })},
        {"mdat past the end", patched([](fx::TBytes& F, std::size_t) { Put(F, BoxAt(F, "mdat"), F.size(), 4); })},
        {"iloc past the meta", patched([](fx::TBytes& F, std::size_t I) { Put(F, I, 0xFFFF, 4); })},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Kinds(c.File), std::vector<K>{K::GPSPointer}) << c.Name;
        EXPECT_TRUE(HeifCodedImageData(c.File.size(), ReaderOf(c.File)).empty()) << c.Name;
    }
}

// Real HEIF files, the iPhone's and its clean copy, the fuzzing seeds: outside the coded images the walk passes
// over, the signs are those of a look at every byte (forced by an iloc version the walk does not follow), and on
// the iPhone's photo the coded images are most of the file.
TEST(PositionScan, HeifSignsOutsideCodedImagesAreThoseOfTheFullLook) {
    std::vector<std::pair<std::string, fx::TBytes>> files;
    const std::filesystem::path corpus = fx::CorpusDir();
    const std::filesystem::path iphone = corpus.empty() ? corpus : corpus / ".." / "corpus-formats" / "iPhone8.heic";
    if (!iphone.empty() && std::filesystem::exists(iphone)) {
        files.emplace_back("iPhone8.heic", fx::ReadFile(iphone));
        fx::TTempDir dir;
        WriteCleanCopy(iphone.string(), (dir / "copy.heic").string());
        files.emplace_back("clean copy of iPhone8.heic", fx::ReadFile(dir / "copy.heic"));
    }
    const char* source = std::getenv("TESSALY_SOURCE_DIR");
    const std::filesystem::path seeds = std::filesystem::path(source ? source : ".") / "tests/clean/heif-seeds";
    if (std::filesystem::exists(seeds))
        for (const auto& entry : std::filesystem::directory_iterator(seeds))
            files.emplace_back(entry.path().filename().string(), fx::ReadFile(entry.path()));
    if (files.empty())
        GTEST_SKIP() << "no HEIF files found";
    for (const auto& [name, file] : files) {
        const auto ranges = HeifCodedImageData(file.size(), ReaderOf(file));
        fx::TBytes whole = file;
        whole[BoxAt(whole, "iloc") + IlocVersion] = 3;
        std::vector<TPositionSign> expected;
        std::uint64_t skipped = 0;
        for (const auto& [begin, end] : ranges)
            skipped += end - begin;
        for (const TPositionSign& sign : ScanPositionSigns(whole.data(), whole.size()))
            if (std::none_of(ranges.begin(), ranges.end(),
                             [&](const auto& R) { return sign.Offset >= R.first && sign.Offset < R.second; }))
                expected.push_back(sign);
        EXPECT_EQ(PositionSignsText(ScanPositionSigns(file.data(), file.size())), PositionSignsText(expected)) << name;
        std::uint64_t bytesRead = 0;
        EXPECT_EQ(PositionSignsText(ScanPositionSigns(file.size(), ReaderOf(file, &bytesRead))),
                  PositionSignsText(expected))
            << name;
        // What is looked at is read about once; the Exif item's TIFF structure only where it points.
        const std::uint64_t looked = file.size() - skipped;
        EXPECT_LT(bytesRead, looked * 3 / 2 + 16384) << name << ": " << looked << " bytes looked at";
        if (name.find("iPhone8") != std::string::npos) {
            EXPECT_GT(skipped, file.size() * 9 / 10) << name;
        }
    }
}

} // namespace
