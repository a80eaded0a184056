#pragma once

#include "clean/containers/Appended.h"
#include "exif/FileType.h"

// A video file of its own: MP4, MOV, 3GP, M4V. Its top-level boxes must tile the file (the last may run to the
// end), and it has one moov box, wherever it stands. The location atoms in moov (and XMP in a top-level uuid) and
// the samples of its GPS tracks are edited where they stand, the same size, so no sample offset changes whether
// moov comes before mdat or after it. Only moov and the GPS samples are read, never the media data as a whole.

// True for the types of exif/FileType.h read as ISO base media video: MP4, MOV, 3GP, M4V.
bool IsBoxVideoType(const TFileType* AType);

// Places (lpVideoKeys, lpVideoXYZ, lpVideoLoci, lpVideoTrack, lpXMP), the first position, the edits that remove
// them, and in Damage why the file cannot be walked safely (then nothing may be written). Throws EReadError
// when the file cannot be read.
TAppendedFindings SurveyVideoFile(const IFileReader& AFile);
