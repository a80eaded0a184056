#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/ExifFixtures.h"

// WebP, PNG and TIFF files built in code around a tiny real image (4x3 pixels), with metadata chunks and
// directories placed where a test wants them.
namespace fx {

// --- WebP ---
struct TRiffChunk {
    std::string Type; // four letters
    TBytes Data;
};
// The lossless 4x3 bitstream as a VP8L chunk (odd length: it is padded).
TRiffChunk WebpImage();
// A VP8X chunk for the 4x3 canvas with the EXIF and XMP flags as given.
TRiffChunk WebpExtended(bool AExif, bool AXmp);
// RIFF header, the chunks (each padded to an even length), the RIFF size over them.
TBytes WebpFile(const std::vector<TRiffChunk>& AChunks);

// --- PNG ---
struct TPngChunk {
    std::string Type;
    TBytes Data;
};
TBytes ZlibCompress(const TBytes& AData);
// A chunk's data for text chunks: tEXt keyword\0text; zTXt keyword\0\0zlib; iTXt keyword\0flag\0\0\0text.
TPngChunk PngText(std::string_view AKeyword, std::string_view AText);
TPngChunk PngCompressedText(std::string_view AKeyword, std::string_view AText);
TPngChunk PngInternationalText(std::string_view AKeyword, std::string_view AText, bool ACompressed);
// A text profile as image tools write it: "\n<name>\n<length>\n" and hex digits, 72 to a line.
std::string HexProfile(std::string_view AName, const TBytes& ABytes);
// Signature, IHDR (4x3 RGB), ABefore, IDAT, AAfter, IEND; each chunk with its CRC.
TBytes PngFile(const std::vector<TPngChunk>& ABefore, const std::vector<TPngChunk>& AAfter = {});
// The chunks of a PNG in order: type, data (CRC not checked).
std::vector<TPngChunk> PngChunks(const TBytes& AFile);

// --- TIFF ---
// An entry with its value bytes in little-endian order; the writer places values over 4 bytes after the
// directory.
struct TTiffEntry {
    std::uint16_t ID, Type;
    std::uint32_t Count;
    TBytes Value;
};
TTiffEntry TiffShort(std::uint16_t AID, std::vector<std::uint16_t> AValues);
TTiffEntry TiffLong(std::uint16_t AID, std::vector<std::uint32_t> AValues);
TTiffEntry TiffAscii(std::uint16_t AID, std::string_view AText);
TTiffEntry TiffBytes(std::uint16_t AID, std::uint16_t AType, const TBytes& AValue);

enum class TStripPlace { BeforeDirectories, AfterDirectories };
struct TTiffImage {
    TBytes File;
    std::uint32_t StripAt = 0;     // the 4x3 RGB strip of IFD0
    std::uint32_t SubStripAt = 0;  // the strip of the SubIFD (0: none)
};
// A little-endian 4x3 RGB TIFF: IFD0 with AExtra entries (a position is added by AGps), the GPS directory after
// it, the strip before or after them; ASubImage adds a SubIFD with its own strip (as raws hold their sensor data).
TTiffImage TiffFile(const std::vector<TTiffEntry>& AExtra, bool AGps, TStripPlace APlace, bool ASubImage = false);
// The 36 bytes of the 4x3 image.
const TBytes& TiffPixels();

} // namespace fx

namespace fx {

// --- CR3 ---
// ftyp "crx ", moov with the maker's uuid box (CMT1 IFD0, CMT2 Exif, CMT4 GPS: each a TIFF structure; empty
// ones are left out), the XMP uuid box when AXmp is not empty, the preview uuid box with APreview (a JPEG) in its
// PRVW box when given, and an mdat of a few bytes.
TBytes Cr3File(const TBytes& ACmt1, const TBytes& ACmt2, const TBytes& ACmt4, const std::string& AXmp,
               const TBytes& APreview = {});

} // namespace fx
