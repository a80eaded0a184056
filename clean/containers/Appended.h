#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clean/FileReader.h"
#include "clean/Places.h"
#include "exif/StreamHelper.h"

// What phones append to a photo after its main image: the video of a motion photo (announced by the XMP's
// MicroVideoOffset or its Container directory, or by a SEF trailer's MotionPhoto_Data record) and the secondary
// images of a Multi-Picture Format index (APP2 "MPF"). Position data in them is neutralised where it stands,
// byte for byte the same size, so that every offset counted from the file's end or from the MPF header stays
// right.

// A position as the Exif GPS tags 1 to 4 read as text ("N", "48,51,3024/100").
struct TAppendedPosition {
    std::string LatRef, Lat, LonRef, Lon;
    bool Complete() const { return !LatRef.empty() && !Lat.empty() && !LonRef.empty() && !Lon.empty(); }
};

// The MPF index of the main image: where its TIFF header stands in the file and each entry's image offset.
struct TMPFIndex {
    std::uint64_t TiffStart = 0;       // file position of the index's TIFF header
    std::uint64_t SegmentMarker = 0;   // file position of the FF of its APP2 segment
    bool BigEndian = false;
    std::uint64_t EntriesAt = 0;       // position of the first MP entry, counted from TiffStart
    std::vector<std::uint32_t> Offsets; // per entry, counted from TiffStart; 0 for the main image
    std::vector<std::uint32_t> Sizes;
};

struct TAppendedFindings {
    std::uint64_t MetadataEnd = 0; // where the main image's metadata segments end; every edit lies after it
    TLocationPlaces Places;     // lpVideo and lpMPF; for a video file its own places
    TAppendedPosition Position; // the first position read: the video's, else a secondary image's
    std::vector<TByteEdit> Edits; // what neutralises every position found (file positions, in order)
    std::optional<TMPFIndex> MPF;
    std::vector<std::uint64_t> Videos; // where each video walked begins
    // Not empty when an announced video is damaged (what and where), or a position in a video's or secondary
    // image's XMP packet cannot be taken out: nothing in it can be trusted.
    std::string Damage;
};

// Looks at what follows the main image of the JPEG in AFile. AHead holds the file's first bytes, at least its
// metadata segments (the image data need not follow). Never throws for damaged data: see Damage.
TAppendedFindings SurveyAppendedData(const std::uint8_t* AHead, std::size_t AHeadSize, const IFileReader& AFile);

// --- the parts, for tests and fuzzing ---

// Limits of the atom walk: nesting and the largest atom whose contents are read into memory.
inline constexpr int MaxAtomDepth = 8;
inline constexpr std::uint64_t MaxAtomPayloadRead = 16u * 1024 * 1024;

// Position data found in one appended part (a video, a secondary image).
struct TPartLocation {
    bool Found = false;
    TLocationPlaces Places; // for a video: lpVideoXYZ, lpVideoLoci, lpVideoKeys, lpXMP
    TAppendedPosition Position;
    std::vector<TByteEdit> Edits;
};

// Raised by the atom walk for a video whose atoms do not fit together (the message says which and where).
class EVideoStructureError : public EOrvikExifException {
public:
    explicit EVideoStructureError(const std::string& AMessage) : EOrvikExifException(AMessage) {}
};

// Walks the MP4/QuickTime atoms of the video in [ABegin, AEnd) of AFile and lists every location atom
// (udta and ilst ©xyz, 3GPP loci, mdta keys "location" and "com.apple.quicktime.location.ISO6709", GPS
// properties of XMP in uuid and XMP_ atoms) with the edits that neutralise them. Throws EVideoStructureError,
// which names byte positions in the video, or in the file for AStandalone (a video file of its own).
TPartLocation ScanVideoLocation(const IFileReader& AFile, std::uint64_t ABegin, std::uint64_t AEnd,
                                bool AStandalone = false);

// "+48.8584+002.2945/" and the 16.16 fixed-point degrees of loci, as tag texts; false for anything else.
bool ISO6709ToPosition(std::string_view AText, TAppendedPosition& APosition);
// Decimal degrees (a timed track's fix) as tag texts, to seven decimals; false, nothing set, out of range or NaN.
bool DegreesToPosition(double ALatitude, double ALongitude, TAppendedPosition& APosition);
