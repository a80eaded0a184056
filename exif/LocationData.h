#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exif/Exceptions.h"
#include "exif/StreamHelper.h"

// Position data wherever a JPEG can hold it: the GPS directory of every Exif block, the GPS properties of every
// XMP packet (its own APP1, extended XMP, the Photoshop APP13 block, Exif tag 0x02BC) and the GPS record of a
// thermal camera's FLIR segment. Finding reads the segments before the image data only; removing edits them
// and leaves every other byte of the file where it was.

class TExifData;

enum class TLocationPlace : std::uint8_t {
    lpExif,        // the GPS directory of the first Exif block
    lpXMP,         // the first XMP packet of its own APP1
    lpOtherExif,   // the GPS directory of a further Exif block
    lpOtherXMP,    // another XMP packet: a second APP1, extended XMP, APP13, Exif tag 0x02BC
    lpMakerRecord, // a maker's own record (the FLIR GPS record)
    lpVideo,       // the video appended to a motion photo
    lpMPF          // the Exif or XMP of a secondary image of the MPF index
};

// A set of TLocationPlace.
class TLocationPlaces {
public:
    constexpr bool Contains(TLocationPlace APlace) const { return (FBits >> static_cast<unsigned>(APlace)) & 1u; }
    constexpr void Include(TLocationPlace APlace) {
        FBits = static_cast<std::uint8_t>(FBits | (1u << static_cast<unsigned>(APlace)));
    }
    constexpr void Include(TLocationPlaces AOther) { FBits = static_cast<std::uint8_t>(FBits | AOther.FBits); }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr bool operator==(const TLocationPlaces&) const = default;

private:
    std::uint8_t FBits = 0;
};

// Every place in list order, and its short name for scripts ("exif", "xmp", "exif2", "xmp2", "maker", "video",
// "mpf").
inline constexpr TLocationPlace AllLocationPlaces[] = {
    TLocationPlace::lpExif,        TLocationPlace::lpXMP,   TLocationPlace::lpOtherExif, TLocationPlace::lpOtherXMP,
    TLocationPlace::lpMakerRecord, TLocationPlace::lpVideo, TLocationPlace::lpMPF};
const char* LocationPlaceName(TLocationPlace APlace);
// The names of the places in the set joined by "+" ("exif+xmp"); empty for none.
std::string LocationPlacesText(TLocationPlaces APlaces);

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

// Where the JPEG in AImage (SOI first; the image data need not follow) holds position data. A stream that is
// not a JPEG finds nothing here. Never throws for damaged metadata: what cannot be read holds nothing.
TLocationFindings FindLocationData(const std::uint8_t* AImage, std::size_t ASize);

// True when the TIFF structure at AStream's position holds a GPS pointer (tag 0x8825) in any directory: every
// directory of the chain and the Exif, Interop and SubIFDs directories below them. False for a stream that is not
// a TIFF; never throws for damaged data. The position is kept.
bool TiffHoldsGPSDirectory(TStream& AStream);

// Takes every position out of the JPEG held in AImage (SOI first; anything after the last metadata segment is
// kept as it is). False, with AImage unchanged, when there was none. Throws ELocationNotRemovable when a place
// holds a position that cannot be removed, and what the Exif writer throws.
bool RemoveLocationData(TMemoryStream& AImage);

// Empties the GPS section and takes the GPS properties out of an XMP packet kept in tag 0x02BC. False when
// there was nothing to remove.
bool RemoveExifLocation(TExifData& AExif);

// --- XMP text ---

// True when some reader would find a GPS property of the exif or exifEX namespace in the packet text: read
// strictly, in libxml2's recovery mode (no network, no entities, no DTD) and by a tolerant scan of the text.
bool XMPHasLocation(std::string_view AText, std::string* ALatitude = nullptr, std::string* ALongitude = nullptr);

// Removes every GPS property of the exif and exifEX namespaces (elements with their content, attributes) from
// the packet text and nothing else. AKeepSize blanks them with spaces instead, for packets whose size must not
// change. False when nothing was there; throws ELocationNotRemovable when a property remains readable.
bool RemoveXMPLocation(std::string& AText, bool AKeepSize);
