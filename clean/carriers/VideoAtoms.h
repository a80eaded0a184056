#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "clean/containers/Appended.h"

// Where a motion photo's video stands in the file, and what announced it.
struct TVideoSpan {
    std::uint64_t Begin = 0, End = 0;
    const char* AnnouncedBy = "";
};

// The videos announced by the XMP packets' MicroVideoOffset and Container directory (lengths counted from the
// file's end) and by a SEF trailer's MotionPhoto_Data record. Spans that do not fit the file are left out.
std::vector<TVideoSpan> LocateVideos(const std::vector<std::string_view>& AXMPPackets, const IFileReader& AFile);

// True when the span starts with an ftyp atom: a video is there, not what an editor left after cutting it off.
bool LooksLikeVideo(const IFileReader& AFile, const TVideoSpan& ASpan);
