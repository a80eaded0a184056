#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/ExifFixtures.h"

// What phones append to a photo, built in code: MP4 atoms with location data, motion photos (a JPEG whose XMP
// announces the video appended after it), SEF trailers and MPF files with secondary images.
//
//   fx::TVideoLocations where;
//   where.Xyz = "+48.8584+002.2945/";
//   const fx::TBytes photo = fx::MotionPhoto(fx::TJpegBuilder().Exif(tiff.Build()), fx::TinyMp4(where));
namespace fx {

TBytes Big32(std::uint32_t AValue);
// One atom: size, type (four bytes as written, "\xA9xyz" for ©xyz), payload.
TBytes Atom(std::string_view AType, const TBytes& APayload);

// The location atoms a video may hold; empty members are left out.
struct TVideoLocations {
    std::string Xyz;                            // moov/udta/©xyz, QuickTime user-data text
    std::optional<std::pair<double, double>> Loci; // moov/udta/loci: latitude, longitude
    std::vector<std::pair<std::string, std::string>> Keys; // moov/meta (mdta): key name and text value
};

// The udta and meta atoms that hold ALocations, to go into a moov atom.
TBytes LocationAtoms(const TVideoLocations& ALocations);
// A small MP4: ftyp, moov (mvhd and the location atoms), mdat with a few bytes.
TBytes TinyMp4(const TVideoLocations& ALocations);
// AMp4 with the location atoms added at the end of its moov, which must lie after its mdat (empty otherwise).
TBytes WithLocationAtoms(const TBytes& AMp4, const TVideoLocations& ALocations);

// How a motion photo announces its video.
enum class TVideoAnnouncement { MicroVideoOffset, ContainerDirectory, SamsungTrailer };

struct TMotionPhoto {
    TBytes Bytes;
    std::size_t VideoStart = 0; // where the video's first byte is
};
// AImage (its segments; an XMP packet announcing the video is added) followed by AVideo; with a SEF trailer the
// video is its MotionPhoto_Data record and MicroVideoOffset counts to the file's end past the trailer.
TMotionPhoto MotionPhoto(TJpegBuilder AImage, const TBytes& AVideo,
                         TVideoAnnouncement AHow = TVideoAnnouncement::MicroVideoOffset);

// An MPF file: AMain's segments plus an APP2 MPF index (right after its first segment, or first when it has
// none) that lists the main image and ASecondary, appended after it. ABigEndian picks the index's byte order.
TBytes MpfFile(const std::vector<std::pair<std::uint8_t, TBytes>>& AMainSegments, const TBytes& ASecondary,
               bool ABigEndian);

} // namespace fx
