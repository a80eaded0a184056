#pragma once

// Video files for the cleaning tests: made by ffmpeg at test time, then given by hand what ffmpeg does not write
// (a timed GPS track, an XMP uuid box, a 64-bit mdat), or damaged on purpose.
//
//   fx::TBytes mp4 = fx::FfmpegVideo(dir / "v.mp4", "-metadata location=+48.8584+002.2945/");
//   mp4 = fx::WithGpsTrack(mp4, fx::TGpsTrackFormat::Gpmd, {fx::GpmfSample({{48.85, 2.29}})});

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/AppendedFixtures.h"
#include "support/ExifFixtures.h"

namespace fx {

bool HaveFfmpeg();
// A one-second 64x48 MPEG-4 video at APath made with AArguments added to the output options (the container
// follows the name); its bytes, empty when ffmpeg failed.
TBytes FfmpegVideo(const std::filesystem::path& APath, const std::string& AArguments);

struct TFoundBox {
    std::string Type;
    std::size_t Pos = 0, Size = 0, Header = 8;
};
// The boxes of one level of AFile in [ABegin, AEnd) (32- and 64-bit sizes, no checks: the files are ours).
std::vector<TFoundBox> Boxes(const TBytes& AFile, std::size_t ABegin, std::size_t AEnd);
// The first box on the path ("moov/udta") from the top level; Size 0 when absent.
TFoundBox FindPath(const TBytes& AFile, const std::string& APath);

enum class TGpsTrackFormat { Gpmd, Camm };
// A GPMF sample: DEVC/STRM with GPSF 3, GPSU, SCAL and one GPS5 record per fix (latitude, longitude, degrees),
// or a GPS9 record when AGps9.
TBytes GpmfSample(const std::vector<std::pair<double, double>>& AFixes, bool AGps9 = false);
// A camm sample: one packet of type 6 (GPS, fix 3D) for AType 6, type 5 (position) for 5.
TBytes CammSample(double ALatitude, double ALongitude, int AType = 6);
// AMp4 (moov last, as ffmpeg writes it without faststart) with one more track in moov of the given format whose
// samples stand in a second mdat appended after moov; the first two samples share a chunk.
TBytes WithGpsTrack(const TBytes& AMp4, TGpsTrackFormat AFormat, const std::vector<TBytes>& ASamples);
// AFile with AAtom appended as a top-level box.
TBytes WithTopLevelBox(const TBytes& AFile, const TBytes& ABox);
// A uuid box of XMP holding exif:GPSLatitude and exif:GPSLongitude.
TBytes XmpUuidBox();

} // namespace fx
