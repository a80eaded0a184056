#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exif/LocationData.h"

// What phones append to a photo after its main image: the video of a motion photo (announced by the XMP's
// MicroVideoOffset or its Container directory, or by a SEF trailer's MotionPhoto_Data record) and the secondary
// images of a Multi-Picture Format index (APP2 "MPF"). Position data in them is neutralised where it stands,
// byte for byte the same size, so that every offset counted from the file's end or from the MPF header stays
// right.

// Random access to a whole file (or a copy of it in memory).
class IFileReader {
public:
    virtual ~IFileReader() = default;
    virtual std::uint64_t Size() const = 0;
    // Fills ABuffer with ACount bytes from AOffset; false when the file holds fewer.
    virtual bool ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const = 0;
};

class TMemoryFileReader final : public IFileReader {
public:
    TMemoryFileReader(const std::uint8_t* AData, std::size_t ASize) : FData(AData), FSize(ASize) {}
    std::uint64_t Size() const override { return FSize; }
    bool ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const override;

private:
    const std::uint8_t* FData;
    std::size_t FSize;
};

// Over an open descriptor it does not own; ASize is the file's size when it was opened.
class TDescriptorFileReader final : public IFileReader {
public:
    TDescriptorFileReader(int AHandle, std::uint64_t ASize) : FHandle(AHandle), FSize(ASize) {}
    std::uint64_t Size() const override { return FSize; }
    bool ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const override;

private:
    int FHandle;
    std::uint64_t FSize;
};

// Bytes to put over the file's own at Offset: the same number of bytes, so nothing moves.
struct TByteEdit {
    std::uint64_t Offset = 0;
    std::vector<std::uint8_t> Bytes;
};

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
    TLocationPlaces Places;     // lpVideo and lpMPF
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

// After the metadata segments of the main image changed size, moves the MPF entry offsets of the new head
// (AHead, which holds its segments) so that they point at the same images again: everything after the segments
// moved by ATailShift bytes. ABefore is the survey of the file before the change. Throws ELocationNotRemovable
// when an offset no longer fits.
void FixMPFOffsets(const TAppendedFindings& ABefore, std::uint8_t* AHead, std::size_t AHeadSize,
                   std::int64_t ATailShift);

// Puts the edits over the file part [AFrom, AFrom + ASize) held at AData.
void ApplyByteEdits(const std::vector<TByteEdit>& AEdits, std::uint64_t AFrom, std::uint8_t* AData,
                    std::size_t ASize);

// Takes every position out of a whole JPEG file held in memory: its metadata segments (RemoveLocationData), its
// appended video and secondary images, with the MPF index kept right. False, AImage unchanged, when there was
// none. Throws ELocationNotRemovable (a damaged appended video among the reasons) and what RemoveLocationData
// throws.
bool RemoveAllLocationData(TMemoryStream& AImage);

// CopyFromFile with the edits put over the bytes they cover (AEdits in file positions, sorted by Offset).
void CopyFromFileWithEdits(int AHandle, std::int64_t AOffset, std::int64_t ACount, TStream& AOut,
                           const std::vector<TByteEdit>& AEdits);

// --- the parts, for tests and fuzzing ---

// Limits of the atom walk: nesting and the largest atom whose contents are read into memory.
inline constexpr int MaxAtomDepth = 8;
inline constexpr std::uint64_t MaxAtomPayloadRead = 16u * 1024 * 1024;

// Position data found in one appended part (a video, a secondary image).
struct TPartLocation {
    bool Found = false;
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
// properties of XMP in uuid and XMP_ atoms) with the edits that neutralise them. Throws EVideoStructureError.
TPartLocation ScanVideoLocation(const IFileReader& AFile, std::uint64_t ABegin, std::uint64_t AEnd);

// "+48.8584+002.2945/" and the 16.16 fixed-point degrees of loci, as tag texts; false for anything else.
bool ISO6709ToPosition(std::string_view AText, TAppendedPosition& APosition);
