#pragma once

#include "clean/containers/Chunks.h"

// WebP: a RIFF file of chunks (a four-letter type, a little-endian size, the data, a pad byte to an even size).
// The EXIF chunk (a TIFF structure, some writers put "Exif\0\0" first) and the "XMP " chunk may stand anywhere
// among the others. Both are cleaned where they stand, so the RIFF size, the VP8X flags and every other chunk
// keep their bytes.

bool IsWebp(const std::uint8_t* AHead, std::size_t ASize);

// Walks the chunks of the WebP in AFile. Never throws for damaged data: see Damage.
TChunkSurvey SurveyWebp(const IFileReader& AFile);
