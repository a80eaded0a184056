#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

// Replaces a file by new content atomically: a temporary file in the same folder gets the content, is flushed
// to disk and renamed over the file, keeping its permission bits. On any failure the file is untouched and the
// temporary file is gone. AWrite fills the temporary file (a stream positioned at 0).
void ReplaceFileAtomically(const std::string& AFileName, const std::function<void(TStream& AOut)>& AWrite);

// Test hook: asked before each write to, the flush of, and the rename of the temporary file of an atomic file
// replacement; answering true makes that step fail as with an I/O error. Not set in the program.
enum class TFileSaveStep : std::uint8_t { Write, Flush, Rename };
extern bool (*FileSaveFaultHook)(TFileSaveStep AStep);
