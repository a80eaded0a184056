// Surveying what follows a JPEG's main image: the motion photo's video and the MPF secondary images, each read
// through IFileReader so that only the few bytes their structures need are read from the file.

#include "clean/containers/Appended.h"

#include <algorithm>
#include <cstring>

#include "clean/carriers/Mpf.h"
#include "clean/carriers/VideoAtoms.h"
#include "clean/containers/Jpeg.h"
#include "clean/containers/JpegSegments.h"

namespace {

// An announcement a few bytes off (an editor that added or took bytes before the video): the video's ftyp is
// looked for around the announced start, and ASpan moved onto it.
bool NearbyVideo(const IFileReader& AFile, std::uint64_t AMetadataEnd, TVideoSpan& ASpan) {
    constexpr std::uint64_t Reach = 64;
    const std::uint64_t from = std::max(AMetadataEnd, ASpan.Begin > Reach ? ASpan.Begin - Reach : 0);
    const std::uint64_t to = std::min(AFile.Size(), ASpan.Begin + Reach + 8);
    if (from >= to)
        return false;
    std::vector<std::uint8_t> window(static_cast<std::size_t>(to - from));
    if (!AFile.ReadAt(from, window.data(), window.size()))
        return false;
    for (std::size_t at = 0; at + 8 <= window.size(); ++at) {
        const TVideoSpan moved{from + at, ASpan.End, ASpan.AnnouncedBy};
        if (std::memcmp(window.data() + at + 4, "ftyp", 4) == 0 && LooksLikeVideo(AFile, moved)) {
            ASpan = moved;
            return true;
        }
    }
    return false;
}

} // namespace

TAppendedFindings SurveyAppendedData(const std::uint8_t* AHead, std::size_t AHeadSize, const IFileReader& AFile) {
    TAppendedFindings found;
    const std::vector<TJpegSegmentSpan> segments = WalkJpegSegments(AHead, AHeadSize);
    if (segments.empty())
        return found;
    // Nothing announced inside the main image's metadata is appended data.
    const std::uint64_t metadataEnd = found.MetadataEnd = segments.back().DataEnd;
    const auto take = [&](TPartLocation&& APart, TLocationPlace APlace) {
        if (!APart.Found)
            return;
        found.Places.Include(APlace);
        if (!found.Position.Complete() && APart.Position.Complete())
            found.Position = APart.Position;
        for (TByteEdit& edit : APart.Edits)
            found.Edits.push_back(std::move(edit));
    };

    constexpr std::string_view XMPHeader{"http://ns.adobe.com/xap/1.0/\0", 29};
    std::vector<std::string_view> packets;
    for (const TJpegSegmentSpan& s : segments)
        if (s.Marker == 0xE1 && s.Size() > XMPHeader.size() &&
            std::memcmp(AHead + s.DataBegin, XMPHeader.data(), XMPHeader.size()) == 0)
            packets.emplace_back(reinterpret_cast<const char*>(AHead + s.DataBegin + XMPHeader.size()),
                                 s.Size() - XMPHeader.size());
    for (TVideoSpan span : LocateVideos(packets, AFile)) {
        if (span.Begin < metadataEnd)
            continue;
        if (!LooksLikeVideo(AFile, span) && !NearbyVideo(AFile, metadataEnd, span))
            continue;
        try {
            take(ScanVideoLocation(AFile, span.Begin, span.End), TLocationPlace::lpVideo);
            found.Videos.push_back(span.Begin);
        } catch (const EOrvikExifException& e) {
            // A damaged video, or an XMP packet in it whose position cannot be taken out.
            if (found.Damage.empty())
                found.Damage = std::string(e.what()) + " (found by " + span.AnnouncedBy + ")";
        }
    }

    found.MPF = ReadMPFIndex(AHead, AHeadSize);
    if (found.MPF) {
        const TMPFIndex& index = *found.MPF;
        for (std::size_t k = 0; k < index.Offsets.size(); ++k) {
            const std::uint64_t begin = index.TiffStart + index.Offsets[k];
            if (index.Offsets[k] == 0 || begin < metadataEnd || begin >= AFile.Size())
                continue;
            const std::uint64_t size = std::min<std::uint64_t>(index.Sizes[k], AFile.Size() - begin);
            try {
                take(ScanSecondaryImage(AFile, begin, size), TLocationPlace::lpMPF);
            } catch (const EOrvikExifException& e) {
                if (found.Damage.empty())
                    found.Damage = "MPF image " + std::to_string(k + 1) + ": " + e.what();
            }
        }
    }
    std::stable_sort(found.Edits.begin(), found.Edits.end(),
                     [](const TByteEdit& A, const TByteEdit& B) { return A.Offset < B.Offset; });
    return found;
}
