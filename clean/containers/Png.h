#pragma once

#include "clean/containers/Chunks.h"

// PNG: chunks of a big-endian length, a type, the data and a CRC over type and data, up to IEND. A position
// stands in the eXIf chunk, in the XMP of an iTXt chunk "XML:com.adobe.xmp", in the hex text profiles image
// tools write ("Raw profile type exif", "APP1", "xmp"; tEXt, zTXt or iTXt) and in text chunks an image tool
// names after a GPS tag ("exif:GPSLatitude"). PNG holds no offsets between chunks, so a chunk may change its
// length: compressed ones are rebuilt and the GPS text chunks dropped.

bool IsPng(const std::uint8_t* AHead, std::size_t ASize);

// Walks the chunks of the PNG in AFile. Never throws for damaged data: see Damage.
TChunkSurvey SurveyPng(const IFileReader& AFile);
