#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A JPEG picture held either as its compressed bytes (as loaded) or as decoded RGB pixels (after an edit).
// It serves as the Exif thumbnail holder and as the resizer behind the preview thumbnail. Loading only keeps the
// bytes; an unchanged image saves exactly the bytes it was loaded from. libjpeg stays inside JpegImage.cpp.

// libjpeg could not decode or encode a picture, or a file could not be read or written. The message says why.
class EJPEGError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TJpegImage {
public:
    static constexpr int DefaultQuality = 90;

    TJpegImage() = default;

    // Keeps a copy of the bytes; nothing is decoded yet, so a broken picture is only noticed on first use.
    void LoadFromBytes(std::span<const std::uint8_t> ABytes);
    // Reads the whole file; throws EJPEGError when it cannot be read.
    void LoadFromFile(const std::string& AFileName);
    // Decodes a JPEG file as it is read, without holding its bytes, to the size ASizeFor answers for the stored
    // size (width, height; may throw): the decoder scales down in the DCT domain as far as it can without going
    // below it, the resampler does the rest. The image then holds the pixels (Modified). Throws EJPEGError when
    // the file cannot be read or decoded.
    void LoadResizedFromFile(const std::string& AFileName, const std::function<std::pair<int, int>(int, int)>& ASizeFor);
    // The loaded bytes when nothing was changed, else a new baseline encoding at CompressionQuality.
    // Throws EJPEGError for an empty image or one libjpeg cannot handle.
    std::vector<std::uint8_t> SaveToBytes();
    // SaveToBytes written to a file (replacing it); throws EJPEGError on failure.
    void SaveToFile(const std::string& AFileName);

    void Clear();
    bool Empty() const { return FBytes.empty() && FPixels.empty(); }
    // True once the picture was changed since loading: the next save encodes anew.
    bool Modified() const { return FModified; }

    // Size in pixels; reading the header of a loaded picture may throw EJPEGError.
    int Width();
    int Height();

    // Quality (1 to 100) for the next encoding. Changing it makes the next save encode anew.
    int CompressionQuality() const { return FQuality; }
    void SetCompressionQuality(int AQuality);

    // Scales the picture to exactly AWidth x AHeight with a smooth filter. Decoding already scales down in the
    // DCT domain as far as it can without going below the target. Throws EJPEGError for sizes below 1.
    void Resize(int AWidth, int AHeight);
    // Scales the picture down into a box, keeping the aspect ratio; a picture that already fits is not touched.
    // Answers whether it was scaled.
    bool ScaleToFit(int AMaxWidth, int AMaxHeight);

    // Turns the picture upright for an Exif orientation value: 2-8 mirror and/or rotate (5-8 swap width and
    // height); 1 and unknown values leave it as it is.
    void ApplyOrientation(int AOrientation);

    // Replaces the picture with 8-bit RGB pixels (3 bytes per pixel, rows top to bottom).
    void SetPixels(int AWidth, int AHeight, std::vector<std::uint8_t> ARGB);
    // Decoded 8-bit RGB pixels of the picture (decoding a loaded picture at full size on first use).
    const std::vector<std::uint8_t>& Pixels();

private:
    void ReadHeader();

    std::vector<std::uint8_t> FBytes;  // compressed bytes as loaded; dropped once the picture changes
    std::vector<std::uint8_t> FPixels; // RGB at FWidth x FHeight, after a decode or an edit
    bool FModified = false;
    int FWidth = 0;
    int FHeight = 0;
    bool FHeaderRead = false;
    int FQuality = DefaultQuality;
};
