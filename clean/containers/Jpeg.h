#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "clean/FileReader.h"
#include "clean/Places.h"
#include "exif/StreamHelper.h"

// Position data wherever a JPEG's metadata segments can hold it: the GPS directory of every Exif block, the GPS
// properties of every XMP packet (its own APP1, extended XMP, the Photoshop APP13 block, Exif tag 0x02BC) and
// the GPS record of a thermal camera's FLIR segment. Only the segments before the image data are read.

// Where the JPEG in AImage (SOI first; the image data need not follow) holds position data. A stream that is
// not a JPEG finds nothing here. Never throws for damaged metadata: what cannot be read holds nothing.
TLocationFindings FindLocationData(const std::uint8_t* AImage, std::size_t ASize);

// What cleaning the head AHead (the file's first AHeadSize bytes, its metadata segments) takes.
struct TJpegHeadPlan {
    TLocationFindings Findings;
    // Each carrier cleaned where it stands: bytes of the head to overwrite, nothing moves.
    std::vector<TByteEdit> Edits;
    // Where a carrier could not keep its length (its segment was rebuilt), the whole new head instead.
    bool Rebuilt = false;
    std::vector<std::uint8_t> Head;
};

// Plans the clean of a JPEG head. Throws ELocationNotRemovable when a place holds a position that cannot be
// removed, and what the Exif writer throws for a block it must rebuild.
TJpegHeadPlan PlanJpegHead(const std::uint8_t* AHead, std::size_t AHeadSize);

// The plan applied to a JPEG held in memory (anything after the last metadata segment is kept as it is). False,
// AImage unchanged, when there was no position. Throws what PlanJpegHead throws.
bool RemoveLocationData(TMemoryStream& AImage);
