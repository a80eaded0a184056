/*
 * Tests how myTool works out and writes resized JPEG copies: the size arithmetic of
 * CalcJpegTargetSize, ConvertJpegSize on JPEGs with Exif orientations, on raw and CR3 files that
 * carry preview JPEGs and on broken input, and WritePreview on HEIC, WebP, PNG and TIFF files made
 * by external tools. MarkedJpeg builds each source in memory with a red block in one stored
 * corner, so after the copy is decoded with TJpegImage a few pixels tell whether the picture was
 * rotated or mirrored. Tests that need an external tool or a folder of photos named by an
 * environment variable skip themselves when it is absent.
 */
#include "util/myTool.h"
#include "util/preview/Preview.h"

#include "exif/JpegImage.h"
#include "support/ExifFixtures.h"
#include "support/FormatFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

std::string S(const QString& AText) { return AText.toStdString(); }

// W0 x H0 is the source size and W x H the request, where -1 lets that side follow the aspect and
// 0, 0 keeps the source size; NoChangeSmall stops a smaller picture from being enlarged.
struct TSizeCase {
    const char* Name;
    int W0, H0, W, H;
    bool NoChangeSmall;
    int WantW, WantH;
};

class TargetSize : public ::testing::TestWithParam<TSizeCase> {};

TEST_P(TargetSize, KeepsAspectAndRoundsHalfToEven) {
    const TSizeCase& c = GetParam();
    const TJpegTargetSize size = myTool::CalcJpegTargetSize(c.W0, c.H0, c.W, c.H, c.NoChangeSmall);
    EXPECT_EQ(size.Width, c.WantW);
    EXPECT_EQ(size.Height, c.WantH);
}

// Landscape: 4000 x 3000 at width 600 gives 3000 * 600 / 4000 = 450. HalfDownToEven: 997 / 2 =
// 498.5 becomes 498 and HalfUpToEven: 999 / 2 = 499.5 becomes 500, both to the even neighbour.
// ThinStaysOnePixel: 600 / 10000 = 0.06 would round to 0 and is kept at 1.
INSTANTIATE_TEST_SUITE_P(Resize, TargetSize,
                         ::testing::Values(TSizeCase{"Landscape", 4000, 3000, 600, -1, true, 600, 450},
                                           TSizeCase{"Portrait", 3000, 4000, 600, -1, true, 600, 800},
                                           TSizeCase{"SmallNotGrown", 400, 300, 600, -1, true, 400, 300},
                                           TSizeCase{"SmallGrown", 400, 300, 600, -1, false, 600, 450},
                                           TSizeCase{"OwnSize", 640, 480, 0, 0, true, 640, 480},
                                           TSizeCase{"HalfDownToEven", 1000, 997, 500, -1, true, 500, 498},
                                           TSizeCase{"HalfUpToEven", 1000, 999, 500, -1, true, 500, 500},
                                           TSizeCase{"WidthFollows", 4000, 3000, -1, 300, true, 400, 300},
                                           TSizeCase{"ThinStaysOnePixel", 10000, 1, 600, -1, true, 600, 1}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Both sides following is an invalid_argument whose text names the two values; a zero source side
// is a range_error instead.
TEST(TargetSizeErrors, BothFollowingIsAnError) {
    try {
        myTool::CalcJpegTargetSize(100, 100, -1, -1, true);
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "ErrorSize(-1,-1)");
    }
    EXPECT_THROW(myTool::CalcJpegTargetSize(0, 100, 600, -1, true), std::range_error);
}

// A W x H picture: green, with a red block in its stored top-left corner (a quarter of each side).
fx::TBytes MarkedJpeg(int AWidth, int AHeight, int AOrientation) {
    // Three bytes per pixel, row after row; the block covers x < W / 4 and y < H / 4, for example
    // 40 x 20 of a 160 x 80 picture.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(AWidth) * AHeight * 3);
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x) {
            std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * AWidth + x) * 3;
            const bool red = x < AWidth / 4 && y < AHeight / 4;
            // The two colours lie far apart, so JPEG loss cannot push a pixel across the
            // thresholds in TDecoded::Red.
            p[0] = red ? 230 : 20;
            p[1] = red ? 20 : 200;
            p[2] = 20;
        }
    TJpegImage image;
    image.SetPixels(AWidth, AHeight, std::move(rgb));
    const std::vector<std::uint8_t> encoded = image.SaveToBytes();
    fx::TTiffBuilder tiff;
    // IFD0 gets a text entry whose value CopyCarriesNoMetadata looks for in the copy, and the
    // orientation entry set to AOrientation.
    tiff.Ifd0().Ascii(0x010F, "Tessaly").Short(0x0112, {static_cast<std::uint16_t>(AOrientation)});
    // The builder makes a JPEG head holding the Exif segment but no picture; the encoded picture
    // is appended without its own two start bytes, so the file has one start marker, then the Exif
    // segment, then the picture.
    fx::TBytes bytes = fx::TJpegBuilder().Exif(tiff.Build()).WithoutImage().Build();
    bytes.insert(bytes.end(), encoded.begin() + 2, encoded.end()); // the picture after its SOI
    return bytes;
}

void WriteFile(const QString& APath, const fx::TBytes& ABytes) {
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(ABytes.data()), static_cast<qint64>(ABytes.size()));
}

struct TDecoded {
    int Width = 0, Height = 0;
    std::vector<std::uint8_t> RGB;
    bool Red(int AX, int AY) const {
        const std::uint8_t* p = RGB.data() + (static_cast<std::size_t>(AY) * Width + AX) * 3;
        // A loose threshold, red channel high and green low, that stays true inside the block and
        // false on the green field despite JPEG blurring.
        return p[0] > 150 && p[1] < 100;
    }
};

TDecoded Decode(const QString& APath) {
    TJpegImage image;
    // QFile::encodeName gives the path in the bytes the filesystem uses, which LoadFromFile takes
    // as a std::string.
    image.LoadFromFile(QFile::encodeName(APath).toStdString());
    TDecoded d;
    d.RGB = image.Pixels();
    d.Width = image.Width();
    d.Height = image.Height();
    return d;
}

class ConvertJpegSize : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString Path(const char* AName) const { return Dir.filePath(QString::fromLatin1(AName)); }
};

TEST_F(ConvertJpegSize, ExifOrientationMakesTheCopyUpright) {
    struct TCase {
        int Orientation;
        int WantW, WantH;
        bool TopLeft, TopRight, BottomLeft, BottomRight; // where the red block ends up
    };
    // Stored 160 x 80 with the red block top-left; asked for width 40 of the upright picture.
    for (const TCase& c : {TCase{1, 40, 20, true, false, false, false}, TCase{3, 40, 20, false, false, false, true},
                           TCase{6, 40, 80, false, true, false, false}, TCase{8, 40, 80, false, false, true, false},
                           TCase{2, 40, 20, false, true, false, false}, TCase{5, 40, 80, true, false, false, false}}) {
        // Every orientation reuses the same two file names, so each round overwrites the files of
        // the one before.
        const QString source = Path("oriented.jpg"), dest = Path("thumb.jpg");
        WriteFile(source, MarkedJpeg(160, 80, c.Orientation));
        // Width 40 with height following: the upright picture of 160 x 80 stays 160 x 80 for
        // orientations 1, 2 and 3 and turns into 80 x 160 for 5, 6 and 8, giving 40 x 20 or 40 x
        // 80.
        ASSERT_EQ(S(myTool::ConvertJpegSize(source, dest, 40, -1, true)), "") << c.Orientation;
        const TDecoded d = Decode(dest);
        EXPECT_EQ(d.Width, c.WantW) << c.Orientation;
        EXPECT_EQ(d.Height, c.WantH) << c.Orientation;
        // Each probe sits one pixel in from a corner, inside the scaled block, which is 10 x 5 in
        // a 40 x 20 copy and 10 x 20 in a 40 x 80 one.
        EXPECT_EQ(d.Red(1, 1), c.TopLeft) << c.Orientation;
        EXPECT_EQ(d.Red(d.Width - 2, 1), c.TopRight) << c.Orientation;
        EXPECT_EQ(d.Red(1, d.Height - 2), c.BottomLeft) << c.Orientation;
        EXPECT_EQ(d.Red(d.Width - 2, d.Height - 2), c.BottomRight) << c.Orientation;
    }
}

TEST_F(ConvertJpegSize, CopyCarriesNoMetadata) {
    WriteFile(Path("a.jpg"), MarkedJpeg(64, 48, 1));
    // 0, 0 keeps the size, so the copy must be 64 x 48, start with the JPEG start marker and
    // contain neither the Exif segment nor the text from IFD0.
    ASSERT_EQ(S(myTool::ConvertJpegSize(Path("a.jpg"), Path("b.jpg"), 0, 0, true)), "");
    QFile file(Path("b.jpg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("\xFF\xD8"));
    EXPECT_FALSE(bytes.contains("Exif")) << "an Exif segment reached the copy";
    EXPECT_FALSE(bytes.contains("Tessaly"));
    const TDecoded d = Decode(Path("b.jpg"));
    EXPECT_EQ(d.Width, 64);
    EXPECT_EQ(d.Height, 48);
}

TEST_F(ConvertJpegSize, FailuresGiveErrorTextsAndNoRaise) {
    WriteFile(Path("a.jpg"), MarkedJpeg(64, 48, 1));
    struct TCase {
        const char* Name;
        QString Source, Dest;
        int W, H;
        const char* Want; // the whole text, or empty to check only the code
    };
    WriteFile(Path("text.jpg"), fx::TBytes{'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'});
    const fx::TBytes good = MarkedJpeg(64, 48, 1);
    // Only the first 60 bytes of a good file are kept.
    WriteFile(Path("cut.jpg"), fx::TBytes(good.begin(), good.begin() + 60));
    for (const TCase& c : {TCase{"BothFollow", Path("a.jpg"), Path("x.jpg"), -1, -1, "ErrorSize(-1,-1)(ErrorCode:ConvertJPGSize)"},
                           TCase{"Missing", Path("none.jpg"), Path("x.jpg"), 600, -1, ""},
                           TCase{"Folder", Dir.path(), Path("x.jpg"), 600, -1, ""},
                           TCase{"NotAJpeg", Path("text.jpg"), Path("x.jpg"), 600, -1, ""},
                           TCase{"Truncated", Path("cut.jpg"), Path("x.jpg"), 600, -1, ""},
                           TCase{"DestUnwritable", Path("a.jpg"), Path("no/such/dir/x.jpg"), 600, -1, ""}}) {
        // Every failure comes back as text ending in the ConvertJPGSize code and is never thrown;
        // only the size error's whole text is fixed, the others need some message before the code.
        const QString error = myTool::ConvertJpegSize(c.Source, c.Dest, c.W, c.H, true);
        // Want is empty for cases whose wording is not fixed, so *c.Want is the terminating zero
        // and false.
        if (*c.Want) {
            EXPECT_EQ(S(error), c.Want) << c.Name;
        }
        EXPECT_TRUE(error.endsWith("(ErrorCode:ConvertJPGSize)")) << c.Name << ": " << S(error);
        EXPECT_GT(error.size(), QString("(ErrorCode:ConvertJPGSize)").size()) << c.Name;
    }
    // None of the failures may leave x.jpg in the folder.
    EXPECT_FALSE(QFile::exists(Path("x.jpg")));
}

// Raws get their thumbnail from their largest preview JPEG, not from their sensor data.
TEST_F(ConvertJpegSize, OtherFormatsGiveThumbnails) {
    // A raw: a 4x3 strip of "sensor data" and a 64x48 preview JPEG, red top-left, after it.
    const fx::TBytes preview = MarkedJpeg(64, 48, 1);
    // Builds a TIFF with two long entries, one holding AAt, where the preview starts, and one
    // holding the preview's length, with the strip placed before the directories.
    const auto raw = [&](std::uint32_t AAt) {
        return fx::TiffFile({fx::TiffAscii(0x010F, "Maker"), fx::TiffLong(0x0201, {AAt}),
                             fx::TiffLong(0x0202, {static_cast<std::uint32_t>(preview.size())})},
                            false, fx::TStripPlace::BeforeDirectories)
            .File;
    };
    // The TIFF is built twice: first with offset 0 only to learn its length, then with that length
    // as the offset, so the preview appended right after it starts exactly there; a long entry
    // keeps its four bytes whatever the value, so the length does not change.
    WriteFile(Path("raw.nef"), fx::Concat({raw(static_cast<std::uint32_t>(raw(0).size())), preview}));
    // A CR3: the JPEG of its preview box.
    WriteFile(Path("raw.cr3"), fx::Cr3File({}, {}, {}, "", preview));
    TDecoded d;
    for (const char* name : {"raw.nef", "raw.cr3"}) {
        // Both files must give the preview scaled to width 32, so 64 x 48 becomes 32 x 24 with the
        // red block still top-left.
        ASSERT_EQ(S(myTool::ConvertJpegSize(Path(name), Path("raw.jpg"), 32, -1, true)), "") << name;
        d = Decode(Path("raw.jpg"));
        EXPECT_EQ(d.Width, 32) << name;
        EXPECT_EQ(d.Height, 24) << name;
        EXPECT_TRUE(d.Red(1, 1)) << name;
        // (30, 22) lies on the green field, far from the 8 x 6 block that the 32 x 24 copy holds.
        EXPECT_FALSE(d.Red(30, 22)) << name;
    }

}

TEST_F(ConvertJpegSize, CorpusPhotosGiveThePanelsSizes) {
    const char* corpus = std::getenv("TESSALY_CORPUS_DIR");
    // Skipped unless the variable names an existing folder; any listed photo missing from it is
    // skipped on its own.
    if (!corpus || !QDir(QString::fromLocal8Bit(corpus)).exists())
        GTEST_SKIP() << "no corpus";
    const QDir dir(QString::fromLocal8Bit(corpus));
    struct TCase {
        const char* File;
        int WantW, WantH;
    };
    // Each photo is asked for width 600 with height following; the expected sizes are those of the
    // upright picture, and one narrower than 600 keeps its own size because small pictures are not
    // grown.
    for (const TCase& c : {TCase{"Apple iPhone 6.jpg", 600, 450}, TCase{"Nexus 4.jpg", 600, 800},
                           TCase{"Panasonic DMC-LX3 (Lumix).jpg", 600, 400}, TCase{"Canon_40D.jpg", 100, 68}}) {
        const QString source = dir.filePath(QString::fromLatin1(c.File));
        if (!QFile::exists(source))
            continue;
        ASSERT_EQ(S(myTool::ConvertJpegSize(source, Path("t.jpg"), 600, -1, true)), "") << c.File;
        const TDecoded d = Decode(Path("t.jpg"));
        EXPECT_EQ(d.Width, c.WantW) << c.File;
        EXPECT_EQ(d.Height, c.WantH) << c.File;
    }
    // A real photo cut off inside its metadata cannot be scaled.
    QFile photo(dir.filePath(QStringLiteral("Apple iPhone 6.jpg")));
    // Runs only when that photo can be opened; otherwise the check is passed over without failing.
    if (photo.open(QIODevice::ReadOnly)) {
        const QByteArray head = photo.read(3000);
        QFile cut(Path("cut.jpg"));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(head);
        cut.close();
        EXPECT_TRUE(myTool::ConvertJpegSize(Path("cut.jpg"), Path("t2.jpg"), 600, -1, true).endsWith(
            "(ErrorCode:ConvertJPGSize)"));
    }
}

} // namespace

namespace {

bool HaveTool(const char* ATool) {
    // command -v exits with 0 only when the tool is found on PATH; all output goes to /dev/null so
    // the test log stays clean.
    return std::system(("command -v " + std::string(ATool) + " >/dev/null 2>&1").c_str()) == 0;
}

// The previews of other types (tessaly_preview). A HEIC made by heif-enc from a marked JPEG, and the iPhone's
// own: libheif decodes them, the preview keeps the aspect and the marked corner; a HEIC cut short gives an error
// text.
TEST_F(ConvertJpegSize, HeifPicturesAreDecodedByLibheif) {
    if (!HaveTool("heif-enc"))
        GTEST_SKIP() << "heif-enc not installed";
    WriteFile(Path("marked.jpg"), MarkedJpeg(160, 80, 1));
    // heif-enc at quality 95 turns the marked 160 x 80 JPEG into HEIC; the paths are wrapped in
    // single quotes for the shell.
    const std::string encode = "heif-enc -q 95 '" + S(Path("marked.jpg")) + "' -o '" + S(Path("marked.heic")) +
                               "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(encode.c_str()), 0);
    // Width 40 with height following gives 40 x 20 from 160 x 80, with the red block still
    // top-left and none at the bottom right.
    ASSERT_EQ(S(WritePreview(Path("marked.heic"), Path("t.jpg"), 40)), "");
    const TDecoded d = Decode(Path("t.jpg"));
    EXPECT_EQ(d.Width, 40);
    EXPECT_EQ(d.Height, 20);
    EXPECT_TRUE(d.Red(1, 1));
    EXPECT_FALSE(d.Red(d.Width - 2, d.Height - 2));

    QFile heic(Path("marked.heic"));
    ASSERT_TRUE(heic.open(QIODevice::ReadOnly));
    // Half the file is kept; WritePreview must then return the ConvertJPGSize error text and write
    // no x.jpg.
    const QByteArray head = heic.read(heic.size() / 2);
    QFile cut(Path("cut.heic"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(head);
    cut.close();
    const QString error = WritePreview(Path("cut.heic"), Path("x.jpg"), 40);
    EXPECT_TRUE(error.endsWith("(ErrorCode:ConvertJPGSize)")) << S(error);
    EXPECT_FALSE(QFile::exists(Path("x.jpg")));

    const char* corpus = std::getenv("TESSALY_CORPUS_DIR");
    // The sample HEIC lives in corpus-formats beside the corpus folder, reached through ../; the
    // 600 x 450 result shows a 4:3 aspect is kept.
    const QString iphone = QDir(QString::fromLocal8Bit(corpus ? corpus : "")).filePath(
        QStringLiteral("../corpus-formats/iPhone8.heic"));
    if (corpus && QFile::exists(iphone)) {
        ASSERT_EQ(S(WritePreview(iphone, Path("iphone.jpg"), 600)), "");
        const TDecoded p = Decode(Path("iphone.jpg"));
        EXPECT_EQ(p.Width, 600);
        EXPECT_EQ(p.Height, 450);
    }
}

// WebP, PNG and TIFF made by ImageMagick from a marked JPEG (a TIFF stored bottom-up among them, a PNG with
// transparency): libwebp, libpng and libtiff decode them upright with the marked corner; a file cut short gives
// an error text and no preview.
TEST_F(ConvertJpegSize, WebpPngAndTiffAreDecoded) {
    if (!HaveTool("convert"))
        GTEST_SKIP() << "ImageMagick's convert not installed";
    WriteFile(Path("marked.jpg"), MarkedJpeg(160, 80, 1));
    const struct {
        const char* Name;
        const char* Options;
    } cases[] = {{"m.webp", "-quality 95"}, {"m.png", "-alpha set"}, {"m.tif", "-compress lzw"},
                 {"flipped.tif", "-flip -orient bottom-left"}};
    for (const auto& c : cases) {
        // SCOPED_TRACE tags every failure in this round with the file name.
        SCOPED_TRACE(c.Name);
        const std::string make = "convert '" + S(Path("marked.jpg")) + "' " + c.Options + " '" + S(Path(c.Name)) +
                                 "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(make.c_str()), 0);
        ASSERT_EQ(S(WritePreview(Path(c.Name), Path("t.jpg"), 40)), "");
        const TDecoded d = Decode(Path("t.jpg"));
        EXPECT_EQ(d.Width, 40);
        EXPECT_EQ(d.Height, 20);
        EXPECT_TRUE(d.Red(1, 1));
        EXPECT_FALSE(d.Red(d.Width - 2, d.Height - 2));
        // Bottom-left is checked as well, so a picture left upside down, as the flipped TIFF would
        // be with its orientation ignored, fails here too.
        EXPECT_FALSE(d.Red(1, d.Height - 2));

        QFile whole(Path(c.Name));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        // A third of the file is kept, named cut- plus the name so the extension still shows its
        // type.
        const QByteArray head = whole.read(whole.size() / 3);
        QFile cut(Path((std::string("cut-") + c.Name).c_str()));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(head);
        cut.close();
        const QString error = WritePreview(cut.fileName(), Path("x.jpg"), 40);
        EXPECT_TRUE(error.endsWith("(ErrorCode:ConvertJPGSize)")) << S(error);
        EXPECT_FALSE(QFile::exists(Path("x.jpg")));
    }
}

} // namespace
