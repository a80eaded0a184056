/*
 * Tests TJpegImage, which holds loaded JPEG bytes, decodes them to packed RGB pixels when pixels
 * or sizes are asked for, and re-encodes only once it has been modified. Saving an untouched
 * holder hands back the loaded bytes unchanged, while setting pixels, quality or size marks it
 * modified so that a save encodes anew. The helpers build a diagonal gradient, encode it through
 * the same class and compare pictures by mean absolute difference, which tolerates lossy coding.
 * The tests cover round trips, quality changes, fit-to-box scaling, smooth resizing along three
 * paths, EJPEGError on bad input, truncated and grey pictures, and one corpus photo when it is
 * found.
 */
#include "exif/JpegImage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <utility>

#include <gtest/gtest.h>

#include "support/ExifFixtures.h"

namespace {

// TESSALY_CORPUS_DIR wins; otherwise the corpus is looked for beside the source tree, and failing
// that relative to the working directory. The path is not checked here, so callers test that it
// exists and skip when it does not.
std::filesystem::path CorpusDir() {
    if (const char* dir = std::getenv("TESSALY_CORPUS_DIR"))
        return dir;
    if (const char* src = std::getenv("TESSALY_SOURCE_DIR"))
        return std::filesystem::path(src) / ".." / "shared" / "corpus";
    return "../shared/corpus";
}

// A smooth diagonal gradient with a red/blue split, easy to compare after lossy coding.
std::vector<std::uint8_t> Gradient(int AWidth, int AHeight) {
    // The size is computed in std::size_t so that width times height times three cannot overflow
    // int for large test pictures.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(AWidth) * AHeight * 3);
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x) {
            // Pixels are row-major RGB triplets, so pixel (x, y) starts at (y * width + x) * 3.
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * AWidth + x) * 3];
            // Red rises from 0 to 255 across the columns; with width 64, x = 32 gives 255 * 32 /
            // 63 = 129. std::max(1, ...) keeps a one-pixel-wide picture from dividing by zero.
            p[0] = static_cast<std::uint8_t>(255 * x / std::max(1, AWidth - 1));
            p[1] = static_cast<std::uint8_t>(255 * y / std::max(1, AHeight - 1));
            // Blue jumps from 40 to 200 at the middle column, giving one hard edge among the
            // smooth ramps.
            p[2] = static_cast<std::uint8_t>(x < AWidth / 2 ? 40 : 200);
        }
    return rgb;
}

// A size mismatch is reported as a non-fatal failure, but the sum still runs over the shorter
// vector and is divided by A's size. An empty A gives 0. For example, {10, 20} against {13, 18}
// gives (3 + 2) / 2 = 2.5.
double MeanAbsDiff(const std::vector<std::uint8_t>& A, const std::vector<std::uint8_t>& B) {
    EXPECT_EQ(A.size(), B.size());
    double sum = 0;
    for (std::size_t i = 0; i < std::min(A.size(), B.size()); ++i)
        sum += std::abs(int{A[i]} - int{B[i]});
    return A.empty() ? 0 : sum / static_cast<double>(A.size());
}

// The quality is set before the pixels so that the encode in SaveToBytes uses it; the default of
// 90 keeps the coding loss small.
std::vector<std::uint8_t> EncodedGradient(int AWidth, int AHeight, int AQuality = 90) {
    TJpegImage img;
    img.SetCompressionQuality(AQuality);
    img.SetPixels(AWidth, AHeight, Gradient(AWidth, AHeight));
    return img.SaveToBytes();
}

} // namespace

// The bytes are SOI, three stray bytes, EOI and one byte after it. Getting them back exactly,
// trailing byte included, shows that the save neither parsed nor re-encoded them.
TEST(JpegImage, UnchangedImageSavesTheLoadedBytesWithoutDecoding) {
    // Not a picture at all: an untouched holder must still hand the bytes back exactly.
    const std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9, 7};
    TJpegImage img;
    img.LoadFromBytes(bytes);
    EXPECT_FALSE(img.Empty());
    EXPECT_FALSE(img.Modified());
    EXPECT_EQ(img.SaveToBytes(), bytes);
}

TEST(JpegImage, EncodesAndDecodesPixels) {
    const std::vector<std::uint8_t> jpeg = EncodedGradient(64, 48);
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);

    TJpegImage back;
    back.LoadFromBytes(jpeg);
    EXPECT_EQ(back.Width(), 64);
    EXPECT_EQ(back.Height(), 48);
    EXPECT_FALSE(back.Modified());
    // At quality 90 the decoded gradient must stay within a mean of 4 levels per channel of the
    // original.
    EXPECT_LT(MeanAbsDiff(back.Pixels(), Gradient(64, 48)), 4.0);
    // Decoding for a look does not count as a change.
    EXPECT_FALSE(back.Modified());
    // Even after Pixels() has decoded the picture, the save still returns the exact bytes that
    // were loaded.
    EXPECT_EQ(back.SaveToBytes(), jpeg);
}

// Changing the quality of a loaded picture marks it modified, so the save re-encodes the
// quality-100 picture at 30 and must give a smaller file of the same size in pixels.
TEST(JpegImage, LoweringTheQualityReencodes) {
    const std::vector<std::uint8_t> q100 = EncodedGradient(200, 150, 100);
    TJpegImage img;
    img.LoadFromBytes(q100);
    img.SetCompressionQuality(30);
    EXPECT_TRUE(img.Modified());
    const std::vector<std::uint8_t> q30 = img.SaveToBytes();
    EXPECT_LT(q30.size(), q100.size());
    TJpegImage back;
    back.LoadFromBytes(q30);
    EXPECT_EQ(back.Width(), 200);
    EXPECT_EQ(back.Height(), 150);
}

// W0 and H0 are the source size, BoxW and BoxH the box, Scaled is the expected return of
// ScaleToFit, and WantW and WantH are the resulting size.
struct TFitCase {
    const char* Name;
    int W0, H0, BoxW, BoxH;
    bool Scaled;
    int WantW, WantH;
};
class ScaleToFit : public ::testing::TestWithParam<TFitCase> {};
// Reloading the saved bytes must report the new size too, so the encoded file matches the holder's
// state.
TEST_P(ScaleToFit, KeepsAspectWithinTheBox) {
    const TFitCase& c = GetParam();
    TJpegImage img;
    img.LoadFromBytes(EncodedGradient(c.W0, c.H0));
    EXPECT_EQ(img.ScaleToFit(c.BoxW, c.BoxH), c.Scaled);
    EXPECT_EQ(img.Width(), c.WantW);
    EXPECT_EQ(img.Height(), c.WantH);
    EXPECT_EQ(img.Modified(), c.Scaled);
    TJpegImage back;
    back.LoadFromBytes(img.SaveToBytes());
    EXPECT_EQ(back.Width(), c.WantW);
    EXPECT_EQ(back.Height(), c.WantH);
}
INSTANTIATE_TEST_SUITE_P(JpegImage, ScaleToFit,
                         ::testing::Values(TFitCase{"Landscape", 640, 480, 160, 120, true, 160, 120},
                                           TFitCase{"Portrait", 480, 640, 160, 120, true, 90, 120},
                                           TFitCase{"Wide", 1000, 100, 160, 120, true, 160, 16},
                                           TFitCase{"Sliver", 2000, 3, 160, 120, true, 160, 1},
                                           TFitCase{"AlreadyFits", 150, 100, 160, 120, false, 150, 100},
                                           TFitCase{"ExactBox", 160, 120, 160, 120, false, 160, 120}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(JpegImage, ResizeIsSmoothNotNearestNeighbour) {
    // A one-pixel checkerboard shrunk by 4 must become mid grey; picking single pixels would keep black or white.
    const int w = 64, h = 64;
    // A one-pixel checkerboard in all three channels: cells where x + y is odd are white, the
    // others black.
    std::vector<std::uint8_t> rgb(w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(y * w + x) * 3 + c] = ((x + y) % 2) ? 255 : 0;
    TJpegImage img;
    img.SetPixels(w, h, rgb);
    img.Resize(16, 16);
    ASSERT_EQ(img.Pixels().size(), 16u * 16 * 3);
    for (std::uint8_t v : img.Pixels()) {
        EXPECT_GT(v, 100);
        EXPECT_LT(v, 155);
    }
}

// direct resizes without ever decoding to full pixels; viaPixels is forced through a full decode
// first.
TEST(JpegImage, ResizeFromBytesMatchesResizeFromFullPixels) {
    // The first path lets the decoder shrink in the DCT domain; the result must look like the plain path.
    const std::vector<std::uint8_t> jpeg = EncodedGradient(800, 600);
    TJpegImage direct;
    direct.LoadFromBytes(jpeg);
    direct.Resize(100, 75);
    TJpegImage viaPixels;
    viaPixels.LoadFromBytes(jpeg);
    // The return value is discarded: the call is made only for its side effect of decoding the
    // whole picture before Resize.
    viaPixels.Pixels();
    viaPixels.Resize(100, 75);
    EXPECT_LT(MeanAbsDiff(direct.Pixels(), viaPixels.Pixels()), 3.0);
    // Besides agreeing with each other, both paths must stay close to a gradient drawn directly at
    // the target size.
    EXPECT_LT(MeanAbsDiff(direct.Pixels(), Gradient(100, 75)), 4.0);
}

// A random suffix keeps concurrent runs from sharing the temporary directory.
TEST(JpegImage, ResizeWhileReadingAFileMatchesResizeFromItsBytes) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("tessaly-jpegimage-" + std::to_string(std::random_device{}()));
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    const std::vector<std::uint8_t> jpeg = EncodedGradient(800, 600);
    const std::string path = (dir / "in.jpg").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                static_cast<std::streamsize>(jpeg.size()));
    TJpegImage fromBytes;
    fromBytes.LoadFromBytes(jpeg);
    fromBytes.Resize(100, 75);
    TJpegImage fromFile;
    int storedW = 0, storedH = 0;
    // The callback receives the stored size (800x600 here) and returns the size to decode to. The
    // result must equal the bytes path pixel for pixel and count as modified.
    fromFile.LoadResizedFromFile(path, [&](int AW, int AH) {
        storedW = AW;
        storedH = AH;
        return std::pair{100, 75};
    });
    EXPECT_EQ(storedW, 800);
    EXPECT_EQ(storedH, 600);
    EXPECT_EQ(fromFile.Width(), 100);
    EXPECT_TRUE(fromFile.Modified());
    EXPECT_EQ(fromFile.Pixels(), fromBytes.Pixels());

    // fixed builds a callback that ignores the stored size and always asks for the given one.
    const auto fixed = [](int AW, int AH) { return [=](int, int) { return std::pair{AW, AH}; }; };
    // A missing file, a zero target width and a file that is not a JPEG each raise EJPEGError.
    EXPECT_THROW(fromFile.LoadResizedFromFile((dir / "missing.jpg").string(), fixed(10, 10)), EJPEGError);
    EXPECT_THROW(fromFile.LoadResizedFromFile(path, fixed(0, 10)), EJPEGError);
    std::ofstream(dir / "text.jpg") << "not a picture";
    EXPECT_THROW(fromFile.LoadResizedFromFile((dir / "text.jpg").string(), fixed(10, 10)), EJPEGError);
    // A failed load leaves the picture it had.
    EXPECT_EQ(fromFile.Pixels(), fromBytes.Pixels());
    std::filesystem::remove_all(dir);
}

// An empty holder cannot be saved or resized.
TEST(JpegImage, BrokenOrEmptyPicturesThrow) {
    TJpegImage empty;
    EXPECT_TRUE(empty.Empty());
    EXPECT_THROW(empty.SaveToBytes(), EJPEGError);
    EXPECT_THROW(empty.Resize(10, 10), EJPEGError);

    TJpegImage garbage;
    // SOI and an APP0 header whose length of 2 leaves no payload, then one stray byte. Loading
    // only stores the bytes, so the error shows when Width or Pixels has to parse them.
    const std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x00};
    garbage.LoadFromBytes(bytes);
    EXPECT_THROW(garbage.Width(), EJPEGError);
    EXPECT_THROW(garbage.Pixels(), EJPEGError);

    TJpegImage bad;
    bad.LoadFromBytes(EncodedGradient(32, 32));
    // A zero target width is refused, and so are 5 bytes of pixels for a 2x2 picture, which needs
    // 12.
    EXPECT_THROW(bad.Resize(0, 10), EJPEGError);
    EXPECT_THROW(bad.SetPixels(2, 2, std::vector<std::uint8_t>(5)), EJPEGError);
}

// With half the file cut off, the header still gives the full size and Pixels still returns a full
// 256x256x3 buffer.
TEST(JpegImage, TruncatedPictureDecodesWhatIsThere) {
    std::vector<std::uint8_t> jpeg = EncodedGradient(256, 256);
    jpeg.resize(jpeg.size() / 2);
    TJpegImage img;
    img.LoadFromBytes(jpeg);
    EXPECT_EQ(img.Width(), 256);
    EXPECT_EQ(img.Pixels().size(), 256u * 256 * 3);
}

TEST(JpegImage, FilesRoundTrip) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("tessaly-jpegimage-" + std::to_string(std::random_device{}()));
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    TJpegImage img;
    img.SetPixels(40, 30, Gradient(40, 30));
    img.SaveToFile((dir / "out.jpg").string());
    TJpegImage back;
    back.LoadFromFile((dir / "out.jpg").string());
    EXPECT_EQ(back.Width(), 40);
    EXPECT_THROW(back.LoadFromFile((dir / "missing.jpg").string()), EJPEGError);
    // Both a load from a missing file and a save into a folder that does not exist raise
    // EJPEGError.
    EXPECT_THROW(img.SaveToFile((dir / "no" / "such" / "folder.jpg").string()), EJPEGError);
    std::filesystem::remove_all(dir);
}

// One side must reach the box while the ratio stays within 0.02 of the source's, and the encoded
// thumbnail must be under 61440 bytes, that is 60 KiB.
TEST(JpegImage, RealPhotoShrinksIntoTheThumbnailBox) {
    const auto path = CorpusDir() / "Nexus 4.jpg";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "corpus not found";
    TJpegImage img;
    img.LoadFromFile(path.string());
    const int w = img.Width(), h = img.Height();
    ASSERT_GT(w, 160);
    EXPECT_TRUE(img.ScaleToFit(160, 120));
    EXPECT_LE(img.Width(), 160);
    EXPECT_LE(img.Height(), 120);
    EXPECT_TRUE(img.Width() == 160 || img.Height() == 120);
    EXPECT_NEAR(static_cast<double>(img.Width()) / img.Height(), static_cast<double>(w) / h, 0.02);
    const std::vector<std::uint8_t> out = img.SaveToBytes();
    EXPECT_LT(out.size(), 61440u);
}

// The grey fixture must decode to triplets with equal channels.
TEST(JpegImage, GreyPictureDecodesToRGBAndEncodesWithThreeComponents) {
    TJpegImage grey;
    grey.LoadFromBytes(fx::TinyJpeg());
    ASSERT_EQ(grey.Width(), 8);
    const std::vector<std::uint8_t>& rgb = grey.Pixels();
    ASSERT_EQ(rgb.size(), 8u * 8 * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        EXPECT_EQ(rgb[i], rgb[i + 1]);
        EXPECT_EQ(rgb[i], rgb[i + 2]);
    }
    grey.Resize(4, 4);
    const std::vector<std::uint8_t> out = grey.SaveToBytes();
    // The frame header of the new file names three components.
    const std::uint8_t marker[2] = {0xFF, 0xC0};
    const auto sof = std::search(out.begin(), out.end(), std::begin(marker), std::end(marker));
    ASSERT_NE(sof, out.end());
    // In a baseline frame header, FF C0 is followed by a two-byte length, one precision byte, two
    // height bytes and two width bytes, so the component count sits at offset 9.
    EXPECT_EQ(sof[9], 3);
}
