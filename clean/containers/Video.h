#pragma once

#include <cstddef>
#include <cstdint>

#include "clean/containers/Appended.h"

// A video file of its own: MP4, MOV, 3GP, M4V. Its top-level boxes must tile the file (the last may run to the
// end), and it has one moov box, wherever it stands. The location atoms in moov (and XMP in a top-level uuid) and
// the samples of its GPS tracks are edited where they stand, the same size, so no sample offset changes whether
// moov comes before mdat or after it. Only moov and the GPS samples are read, never the media data as a whole.

// True when AHead (the file's first ASize bytes) starts a video: an ftyp box of a video brand, or one of the atoms
// QuickTime files began with before ftyp existed.
bool IsVideoFileHead(const std::uint8_t* AHead, std::size_t ASize);

// Places (lpVideoKeys, lpVideoXYZ, lpVideoLoci, lpVideoTrack, lpXMP), the first position, the edits that remove
// them, and in Damage why the file cannot be walked safely (then nothing may be written). Throws EReadError
// when the file cannot be read.
TAppendedFindings SurveyVideoFile(const IFileReader& AFile);
