#pragma once

#include <cstdint>
#include <string>
#include <vector>

// WebP, PNG and TIFF pictures decoded for previews through libwebp, libpng and libtiff; the libraries stay out
// of this header.

enum class TStillKind { WebP, PNG, TIFF };

// The picture of AFileName as 8-bit RGB, 3 bytes per pixel, rows top to bottom (a TIFF's first image, its
// orientation applied). Throws std::runtime_error with the library's reason when it cannot be decoded, and for
// a picture of more than MaxStillPixels.
void DecodeStillPicture(const std::string& AFileName, TStillKind AKind, int& AWidth, int& AHeight,
                        std::vector<std::uint8_t>& ARGB);

// A preview never needs more; a file that claims more is refused before anything is allocated.
constexpr std::uint64_t MaxStillPixels = std::uint64_t{100} * 1000 * 1000;
