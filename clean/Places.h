#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "exif/Exceptions.h"

// Every place that can hold a position, named once: the list's last column, the window's tooltip (through the
// language key), the messages of a failed clean and the help all read this table. A new place is one enum value
// and one row.

enum class TLocationPlace : std::uint8_t {
    lpExif,        // the GPS directory of the first Exif block
    lpXMP,         // the first XMP packet of its own APP1
    lpOtherExif,   // the GPS directory of a further Exif block (or of a later directory of a TIFF chain)
    lpOtherXMP,    // another XMP packet: a second APP1, extended XMP, APP13, Exif tag 0x02BC
    lpMakerRecord, // a maker's own record (the FLIR GPS record)
    lpVideo,       // the video appended to a motion photo
    lpMPF,         // the Exif or XMP of a secondary image of the MPF index
    lpVideoKeys,   // a video file's QuickTime keys naming a location (ISO 6709, its name, body and note)
    lpVideoXYZ,    // a video file's ©xyz atom (moov/udta, a track's udta, an item list)
    lpVideoLoci,   // a video file's 3GPP loci atom
    lpVideoTrack   // the samples of a video file's timed GPS track (GoPro gpmd, camm)
};

struct TLocationPlaceRow {
    TLocationPlace Place;
    const char* Name;        // for scripts and the list's last column ("exif")
    const char* LanguageKey; // the window's text for it ("Text.PlaceExif")
    const char* Phrase;      // in messages ("the Exif data")
};

// Every place in list order.
std::span<const TLocationPlaceRow> LocationPlaceTable();

// A set of TLocationPlace; room for 32 places (the table is checked against it at compile time).
class TLocationPlaces {
public:
    constexpr bool Contains(TLocationPlace APlace) const { return (FBits >> static_cast<unsigned>(APlace)) & 1u; }
    constexpr void Include(TLocationPlace APlace) { FBits |= 1u << static_cast<unsigned>(APlace); }
    constexpr void Include(TLocationPlaces AOther) { FBits |= AOther.FBits; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr bool operator==(const TLocationPlaces&) const = default;

private:
    std::uint32_t FBits = 0;
};

const char* LocationPlaceName(TLocationPlace APlace);
// The names of the places in the set joined by "+" ("exif+xmp"); empty for none.
std::string LocationPlacesText(TLocationPlaces APlaces);
// The phrases of the places in the set joined by ", " ("the Exif data, the XMP packet"); empty for none.
std::string LocationPlacesPhrase(TLocationPlaces APlaces);
// The names of every place joined by ", " (for help texts).
std::string LocationPlaceNames();

struct TLocationFindings {
    TLocationPlaces Places;
    // The first exif:GPSLatitude / exif:GPSLongitude values met in an XMP packet, as written there.
    std::string XMPLatitude, XMPLongitude;
    // The segment data ranges of the Exif blocks that loaded: what was read whole.
    std::vector<std::pair<std::size_t, std::size_t>> ExifBlocks;
    // The position of a maker's record marked valid, as GPS tag texts: "N" and "48,51,288000/10000".
    std::string MakerLatRef, MakerLatitude, MakerLonRef, MakerLongitude;
};

// Raised when position data was found but cannot be taken out (the message says where and why).
class ELocationNotRemovable : public EOrvikExifException {
public:
    explicit ELocationNotRemovable(const std::string& AMessage) : EOrvikExifException(AMessage) {}
};
