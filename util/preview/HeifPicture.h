#pragma once

#include <cstdint>
#include <string>
#include <vector>

// HEIF pictures (HEIC, AVIF) decoded through libheif, for previews. libheif stays out of this header.

// The primary image of the HEIF file AFileName as it is meant to be seen (its irot and imir applied, so that
// the Exif orientation, which describes the same turn, must not be applied again), as 8-bit RGB, 3 bytes per
// pixel, rows top to bottom. Throws std::runtime_error with libheif's message when it cannot be decoded.
void DecodeHeifPicture(const std::string& AFileName, int& AWidth, int& AHeight, std::vector<std::uint8_t>& ARGB);
