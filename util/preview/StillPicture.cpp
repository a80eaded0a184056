/*
 * Decodes WebP, PNG and TIFF files into packed 8-bit RGB for previews. DecodeStillPicture picks
 * the decoder by kind. WebP and PNG read the whole file into memory and decode from there, while
 * libtiff opens the TIFF by its name. Each decoder checks the declared size with CheckSize before
 * sizing its output. Each sets AWidth and AHeight only after decoding succeeds.
 */
#include "util/preview/StillPicture.h"

#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace {

std::vector<std::uint8_t> ReadWhole(const std::string& AFileName) {
    std::ifstream file(AFileName, std::ios::binary);
    if (!file)
        throw std::runtime_error("Cannot open file \"" + AFileName + "\".");
    // Reaching the end of the file is not an error; only bad(), a failed read, throws.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        throw std::runtime_error("Cannot read file \"" + AFileName + "\".");
    return bytes;
}

void CheckSize(std::uint64_t AWidth, std::uint64_t AHeight) {
    // Dividing instead of multiplying keeps width * height from overflowing, and the zero tests
    // come first so the divisor is never 0. For example, 20000 x 6000 is refused because 20000 >
    // 100000000 / 6000 = 16666.
    if (AWidth == 0 || AHeight == 0 || AWidth > MaxStillPixels / AHeight)
        throw std::runtime_error("The picture's size (" + std::to_string(AWidth) + "x" + std::to_string(AHeight) +
                                 ") is out of range for a preview");
}

void DecodeWebp(const std::string& AFileName, int& AWidth, int& AHeight, std::vector<std::uint8_t>& ARGB) {
    const std::vector<std::uint8_t> bytes = ReadWhole(AFileName);
    int width = 0, height = 0;
    // WebPGetInfo reads only the header, so the size is known before anything large is allocated.
    if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height))
        throw std::runtime_error("The WebP picture cannot be decoded");
    CheckSize(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
    ARGB.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    // The buffer size and a stride of width * 3 give packed rows.
    if (!WebPDecodeRGBInto(bytes.data(), bytes.size(), ARGB.data(), ARGB.size(), width * 3))
        throw std::runtime_error("The WebP picture cannot be decoded");
    AWidth = width;
    AHeight = height;
}

void DecodePng(const std::string& AFileName, int& AWidth, int& AHeight, std::vector<std::uint8_t>& ARGB) {
    const std::vector<std::uint8_t> bytes = ReadWhole(AFileName);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // The message is copied before png_image_free releases the image's state.
    const auto failed = [&image]() {
        const std::string reason = image.message;
        png_image_free(&image);
        return std::runtime_error("The PNG picture cannot be decoded: " + reason);
    };
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        throw failed();
    // This repeats the CheckSize test so that the image is freed first; CheckSize then always
    // throws here.
    if (image.width == 0 || image.height == 0 || image.width > MaxStillPixels / image.height) {
        png_image_free(&image);
        CheckSize(image.width, image.height);
    }
    image.format = PNG_FORMAT_RGB;
    // With PNG_FORMAT_RGB this is 3 bytes per pixel, and the row stride 0 passed below means
    // packed rows.
    ARGB.resize(PNG_IMAGE_SIZE(image));
    // Transparent pixels over white, as a viewer shows them on a page.
    const png_color white{255, 255, 255};
    // The output has no alpha channel, so libpng blends each pixel over the white background.
    if (!png_image_finish_read(&image, &white, ARGB.data(), 0, nullptr))
        throw failed();
    AWidth = static_cast<int>(image.width);
    AHeight = static_cast<int>(image.height);
}

void DecodeTiff(const std::string& AFileName, int& AWidth, int& AHeight, std::vector<std::uint8_t>& ARGB) {
    // libtiff's warnings and errors would go to stderr; the reason is given by the exception instead.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    const std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(AFileName.c_str(), "r"), TIFFClose);
    if (!tiff)
        throw std::runtime_error("The TIFF picture cannot be opened");
    std::uint32_t width = 0, height = 0;
    // Missing tags leave 0, which CheckSize refuses.
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    CheckSize(width, height);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
    // ORIENTATION_TOPLEFT makes libtiff return the picture with its first row at the top, whatever
    // the file's orientation tag. The final 1 stops the read at the first error.
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1))
        throw std::runtime_error("The TIFF picture cannot be decoded");
    ARGB.resize(raster.size() * 3);
    // Keeps the red, green and blue of each packed raster word. Alpha is dropped without blending,
    // unlike the PNG path.
    for (std::size_t i = 0; i < raster.size(); ++i) {
        ARGB[i * 3] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
        ARGB[i * 3 + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
        ARGB[i * 3 + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
    }
    AWidth = static_cast<int>(width);
    AHeight = static_cast<int>(height);
}

} // namespace

void DecodeStillPicture(const std::string& AFileName, TStillKind AKind, int& AWidth, int& AHeight,
                        std::vector<std::uint8_t>& ARGB) {
    switch (AKind) {
    case TStillKind::WebP:
        return DecodeWebp(AFileName, AWidth, AHeight, ARGB);
    case TStillKind::PNG:
        return DecodePng(AFileName, AWidth, AHeight, ARGB);
    case TStillKind::TIFF:
        return DecodeTiff(AFileName, AWidth, AHeight, ARGB);
    }
    // Reached only for a value outside the three enumerators.
    throw std::logic_error("unknown picture kind");
}
