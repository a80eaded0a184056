#pragma once

#include <cstdint>
#include <vector>

#include "clean/containers/Appended.h"
#include "clean/containers/Boxes.h"

// Timed GPS tracks of a video: GoPro's GPMF samples (track format gpmd, GPS5 and GPS9 records) and camm samples
// (packet types 5 and 6). Each fix has its coordinates (latitude, longitude, altitude) zeroed and its fix marked
// as none (GPSF 0, camm fix type 0), inside the sample's own bytes; the time of each fix and everything else stay.
// The samples are found through the track's stsz/stz2, stco/co64 and stsc, every entry checked against its box
// and every sample against the file's media data, and only they are read.

// Largest sample of a GPS track read into memory; one holds a second or so of fixes.
inline constexpr std::uint64_t MaxGpsSampleSize = 4u * 1024 * 1024;

// Every GPS track of AMoov (a moov box of AFile): Found and lpVideoTrack when a sample holds a coordinate, the
// first fix as Position, and the edits that blank every sample. AMediaData are the file's mdat boxes: a sample
// must lie inside one. Throws EVideoStructureError naming the track and what cannot be walked safely: a sample
// table that does not fit its box or the file, a fragmented file with a GPS track, a sample that cannot be read,
// a timed metadata track (mebx) that carries location keys.
TPartLocation SurveyTimedTracks(const IFileReader& AFile, const TBox& AMoov, const std::vector<TBox>& AMediaData);

// The GPMF sample ASample (ASize bytes) cleaned in place; true when a coordinate was there. APosition gets the
// first fix when it has none yet. Throws EVideoStructureError for a sample whose records do not fit.
bool CleanGpmfSample(std::uint8_t* ASample, std::size_t ASize, TAppendedPosition& APosition);
// The same for a camm sample.
bool CleanCammSample(std::uint8_t* ASample, std::size_t ASize, TAppendedPosition& APosition);
