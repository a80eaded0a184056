#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "exif/Exceptions.h"
#include "exif/StreamHelper.h"

// Putting metadata back into image files: the JPEG segment writer and the in-place replacement frame. The
// TExifData entry points (SaveToGraphic, SaveIntoJPEG, ...) are declared in exif/Exif.h.

// Most data one JPEG segment holds: its 16-bit length counts itself.
inline constexpr std::int64_t MaxJPEGSegmentDataSize = 65533;

// Writes FF, AMarker, the big-endian length and all of AData (from position 0). Throws EOrvikExifException
// when AData holds more than MaxJPEGSegmentDataSize bytes (nothing is written then).
void WriteJPEGSegment(TStream& AStream, std::uint8_t AMarker, TStream& AData);

// Rewrites the JPEG in AInStream into AOutStream: SOI, the APP0 segments, the new Exif segment, the XMP segment,
// then every other byte of the input in its order. An absent ANewExif / ANewXMP keeps the file's first Exif / XMP
// block as it was. Throws EInvalidJPEGHeader when AInStream does not start with FF D8, and EOrvikExifException
// naming the Exif data or the XMP packet when it is too large for one segment.
void WriteJPEGWithMetadata(TStream& AInStream, TStream& AOutStream, const IStreamPersistEx* ANewExif,
                           const IStreamPersistEx* ANewXMP);

// A writer of new file content from the old: (old content, new content).
using TGraphicWriterFunc = std::function<void(TStream& AInStream, TStream& AOutStream)>;
// Looks at a stream and answers the writer to use, or an empty function.
using TPickGraphicWriter = std::function<TGraphicWriterFunc(TStream& AStream)>;

// Runs the picked writer from the whole of AStream into a temporary output (memory below 16,777,215 bytes, else a
// file in the temporary folder, always deleted) and copies the result over AStream, which is cut to its length.
// Throws EUnsupportedGraphicFormat (AStream unchanged) when no writer is picked; a writer's failure leaves AStream
// unchanged.
void ReplaceGraphicInPlace(TStream& AStream, const TPickGraphicWriter& APickWriter);

// How ReplaceFileAtomically puts new content in place.
struct TFileReplaceOptions {
    // Flush the new file to the disk before it takes the old one's place, and the folder after the rename: for
    // content that exists nowhere else (a photo saved in place). A copy of a file that is still there may skip
    // it, as a file copy does.
    bool Durable = true;
    // The modification time the file gets; none: the time of writing.
    std::optional<std::timespec> ModificationTime;
    // Reads the complete new file (its temporary name, and a descriptor open for reading it) before it may take
    // the old one's place; when it throws, the new file is deleted and the old one stays.
    std::function<void(const std::string& ATemporaryName, int AHandle)> Verify;
    // Keep a file that already stands at the name unless it holds exactly the new bytes (ETargetTaken then).
    // The test and the naming are one step, so a file that appears meanwhile is kept too.
    bool KeepOther = false;
    // Whether a file standing at the name is replaced; when false, such a file makes the save fail with
    // ETargetExists and stays as it was.
    bool Replace = true;
};

// The name a save without replacing was to give is taken by another file.
class ETargetExists : public EWriteError {
public:
    using EWriteError::EWriteError;
};

// Writes a file atomically: a new file in the same folder (without a name until it is complete, exif/NewFile.h)
// gets the content and then the name AFileName, which need not exist yet. A replaced file keeps its permission
// bits; a new one gets what the process's umask gives. On any failure whatever stood at AFileName is untouched
// and the temporary file is gone (AOptions.KeepOther: also when another file holds the name). AWrite fills the
// temporary file (a stream positioned at 0). Throws ENewFileError (an EFOpenError) when no temporary file can be
// made where AFileName goes, EWriteError naming AFileName when a later step fails; both carry the system's error.
void ReplaceFileAtomically(const std::string& AFileName, const std::function<void(TStream& AOut)>& AWrite,
                           const TFileReplaceOptions& AOptions = {});

// Appends ACount bytes of the open file AHandle, from AOffset, to AOut at its position: in the kernel when AOut
// is the output of ReplaceFileAtomically, else through a buffer. EReadError when the file ends early. True when
// AOut now shares the file's blocks (a clone): it holds the file's bytes without their having been copied.
bool CopyFromFile(int AHandle, std::int64_t AOffset, std::int64_t ACount, TStream& AOut);

// Test hook: asked before each step of an atomic file replacement; answering true makes that step fail as with
// an I/O error. Not set in the program.
enum class TFileSaveStep : std::uint8_t { Create, Write, SetTime, Flush, Close, Rename, FlushFolder };
extern bool (*FileSaveFaultHook)(TFileSaveStep AStep);
