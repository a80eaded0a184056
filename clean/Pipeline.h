#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clean/FileReader.h"
#include "clean/Places.h"
#include "clean/containers/Appended.h"
#include "clean/containers/Chunks.h"
#include "clean/containers/Heif.h"
#include "exif/FileType.h"
#include "exif/PositionScan.h"

class TExifData;

// The cleaning pipeline every caller uses (the window, tessaly-cli, the tests, the fuzz targets):
//   survey - the container reader finds the carriers and the places that hold a position;
//   plan   - each carrier's cleaner turns them into edits (offset, bytes) that keep its length;
//   write  - the kernel copies the file to a temporary file beside the target and the edits go on top;
//   verify - the copy is surveyed again, and only then renamed into place.

enum class TContainerKind : std::uint8_t {
    Jpeg,  // marker segments; a motion photo's video and MPF images after the image
    Tiff,  // a TIFF structure from the file's first byte
    Heif,  // HEIC, AVIF: metadata items of the meta box, cleaned where they stand
    Video, // MP4, MOV, 3GP, M4V: boxes, edited in place; never held whole
    Webp,  // RIFF chunks; EXIF and XMP cleaned where they stand
    Png,   // PNG chunks; compressed carriers rebuilt, GPS text chunks dropped
    Cr3,   // ISO boxes; the Exif boxes and the XMP box cleaned where they stand
    Engine // anything else the engine reads (PSD, ...): rewritten by the engine, not edited in place
};

// What the survey of one photo found. The file is read once: its head (for a JPEG the segments before the image
// data, for a small file of another kind the whole file; a TIFF, HEIF, video or chunked file is walked where its
// structures point) and of what follows only what the appended structures need.
struct TSurvey {
    // The file's type by its first bytes (exif/FileType.h); null when it is not a photo or video.
    const TFileType* Type = nullptr;
    TContainerKind Container = TContainerKind::Engine;
    std::uint64_t FileSize = 0;
    // The head's bytes; a JPEG head cut before the image data gets an EOI after HeadSize so that the engine
    // loads it as a whole file. Empty when the head is too large to hold (the engine then reads the file).
    std::vector<std::uint8_t> Head;
    std::uint64_t HeadSize = 0;
    bool HeadHeld = false;
    // The engine's reading of the photo (the main Exif data), for the position texts; nothing after the survey
    // needs it, and it may be released once they are read.
    std::unique_ptr<TExifData> Exif;
    TLocationFindings Findings;  // every place, the appended ones included
    TLocationPlaces HeadPlaces;  // the places of the head alone
    TAppendedFindings Appended;  // JPEG: the video and secondary images; a video: its own places; edits, damage
    THeifFindings Heif;          // HEIF: the items and the motion video, with their edits and any damage
    TChunkSurvey Chunks;         // WebP, PNG, CR3: the carriers and any damage of the chunk structure

    TSurvey();
    ~TSurvey();
    TSurvey(TSurvey&&) noexcept;
    TSurvey& operator=(TSurvey&&) noexcept;
};

// Surveys the file AFile reads. Throws EReadError when it cannot be read, and what the engine throws for Exif
// data it cannot load at all; damage in appended data is reported in Appended.Damage, not thrown. With
// ACleanableOnly a file of no cleanable type is read no further than its type (Exif then holds nothing). Without
// ATexts the engine does not read the Exif block a box or chunk walk found (the places never come from it).
TSurvey SurveyPhoto(const IFileReader& AFile, bool ACleanableOnly = false, bool ATexts = true);

// The second look (exif/PositionScan.h) over the whole file: the signs of a position that the survey's readers
// cannot account for. ANeutralised: where a clean wrote "free" over a location atom's type.
std::vector<TPositionSign> UnexplainedPositionSigns(const IFileReader& AFile, const TSurvey& ASurvey,
                                                    const std::vector<std::uint64_t>& ANeutralised = {});

// Raised when a copy shows signs of a position that the readers cannot account for; the copy is not kept.
class EPositionDoubt : public ELocationNotRemovable {
public:
    explicit EPositionDoubt(std::vector<TPositionSign> ASigns)
        : ELocationNotRemovable("The file may still hold a position (" + PositionSignsText(ASigns) + "): not copied"),
          Signs(std::move(ASigns)) {}
    std::vector<TPositionSign> Signs;
};

struct TCleanPlan {
    bool Needed = false;          // false: the copy is the file unchanged
    bool Rebuilt = false;         // the head is replaced by Head (a segment could not keep its length)
    std::vector<std::uint8_t> Head;
    std::uint64_t OldHeadSize = 0;
    std::vector<TByteEdit> Edits; // in positions of the copy, sorted
    bool EngineFromFile = false;  // too large to hold: the engine writes the copy from the file itself
    std::uint64_t CopySize = 0;   // what the copy's size must be (not known for EngineFromFile)
};

// Plans the clean. Throws ELocationNotRemovable (with the message to show) when a position cannot be taken out:
// damaged appended data, a carrier that can be neither cleaned in place nor rebuilt.
TCleanPlan PlanClean(TSurvey& ASurvey, const IFileReader& AFile);

// The copy a plan gives, made in memory from AFile (tests and fuzzing; the file path writes the same bytes).
std::vector<std::uint8_t> ApplyPlan(const TCleanPlan& APlan, const IFileReader& AFile);

// Reads a written copy back as the list would: it must be surveyed without damage, hold no position in any
// place, and (AExpectedSize >= 0) have that size. Throws ELocationNotRemovable saying why. Last, the second look
// must find nothing the readers cannot account for (EPositionDoubt); ANeutralised as for UnexplainedPositionSigns.
void VerifyCleanCopy(const IFileReader& ACopy, std::int64_t AExpectedSize,
                     const std::vector<std::uint64_t>& ANeutralised = {});

// A photo as its listing opened and surveyed it, for its clean to take up, so that the photo is opened and its head
// read once.
struct TSurveyedPhoto {
    std::unique_ptr<TPhotoFile> File;
    TSurvey Survey;
};

// Writes the photo ASource to ATarget without any position data, every other byte as it was: survey, plan,
// write, verify, rename. A photo without a position is copied unchanged. ATarget is replaced only when the new
// file is complete and verified (temporary file beside it, then rename), so a failure leaves whatever stood there
// untouched and no temporary file; it keeps the photo's modification time. ASource is opened once and never for
// writing; when ATarget is ASource itself, only position data makes it be rewritten. Only regular files are
// read, and only a cleanable type (exif/FileType.h) is copied: anything else is refused. With AKeepOther a file
// other than ASource already at ATarget is kept unless it holds the very bytes of the copy: ETargetTaken
// (exif/Exceptions.h) then, and no copy is left. Throws std::exception with the message to show.
// ASurveyed: the photo ASource names, opened and surveyed by SurveyPhoto(File->Reader(), true) (used up).
void WriteCleanCopy(const std::string& ASource, const std::string& ATarget, bool AKeepOther = false,
                    TSurveyedPhoto* ASurveyed = nullptr);

// Takes every position out of a whole file held in memory through the same survey and plan. False, AImage
// unchanged, when there was none. Throws what PlanClean throws.
bool RemoveAllLocationData(TMemoryStream& AImage);

// Test hook: called with the temporary file's path once a copy is written and before it is read back. Not set in
// the program.
extern void (*CleanCopyWrittenHook)(const std::string& ATemporaryFile);
