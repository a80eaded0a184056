#pragma once

#include "clean/containers/Chunks.h"

// CR3: ISO base media boxes. The maker's uuid box in moov holds the Exif data as TIFF structures in boxes of
// their own (CMT1 IFD0, CMT2 the Exif directory, CMT3 the maker notes, CMT4 the GPS directory), and a top-level
// uuid box holds XMP. CMT4 is emptied where it stands (its directory keeps no entry), the others are cleaned as
// any TIFF structure; no box moves or changes its size.

bool IsCr3(const std::uint8_t* AHead, std::size_t ASize);

// Walks the boxes of the CR3 in AFile. Never throws for damaged data: see Damage.
TChunkSurvey SurveyCr3(const IFileReader& AFile);

// The preview JPEG of a CR3 (the PRVW box in its preview uuid box): where it stands and the rest of its box.
// Every size is checked against the file. False when there is none.
bool Cr3Preview(const IFileReader& AFile, std::uint64_t& AOffset, std::uint64_t& ASize);
