#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// What a file is, judged by its first bytes, never by its name: a HEIC saved as "IMG_0001.jpg" is a HEIC.

// One row of the table of recognised types.
struct TFileType {
    std::string_view Name; // as lists show it: "JPEG", "HEIC", "MOV", ...
    bool Video;
    // Tessaly can remove the position from it. A format whose cleaner lands flips here, and nowhere else.
    bool Cleanable;
};

// Bytes from the start of a file that SniffFileType looks at; fewer are fine for a shorter file.
constexpr std::size_t SniffHeadSize = 4096;

// The type of a file whose first ASize bytes (at most SniffHeadSize matter) are AHead; null when none of the
// table's types matches (an empty file, text, an unknown format: not a photo or video).
const TFileType* SniffFileType(const std::uint8_t* AHead, std::size_t ASize);

// The row of the table named AName; null for no such row.
const TFileType* FileTypeNamed(std::string_view AName);
