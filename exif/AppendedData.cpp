// Surveying what follows a JPEG's main image: the motion photo's video and the MPF secondary images, each read
// through IFileReader so that only the few bytes their structures need are read from the file.

#include "exif/AppendedData.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "exif/ExifJpegSave.h"
#include "exif/JpegSegmentWalk.h"
#include "exif/MPF.h"
#include "exif/MotionPhoto.h"

bool TMemoryFileReader::ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const {
    // Written as ACount > FSize - AOffset so that AOffset + ACount cannot wrap. With FSize 100,
    // offset 90 and count 20, the check 20 > 10 fails the read. A zero count at offset FSize
    // succeeds.
    if (AOffset > FSize || ACount > FSize - AOffset)
        return false;
    if (ACount > 0)
        std::memcpy(ABuffer, FData + AOffset, ACount);
    return true;
}

bool TDescriptorFileReader::ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const {
    // The same bounds rule as the memory reader, measured against the size recorded when the file
    // was opened.
    if (AOffset > FSize || ACount > FSize - AOffset)
        return false;
    auto* p = static_cast<std::uint8_t*>(ABuffer);
    std::size_t done = 0;
    while (done < ACount) {
        // pread may return fewer bytes than asked; the loop reads the rest from the advanced
        // offset and retries a read cut short by a signal.
        const ssize_t n = ::pread(FHandle, p + done, ACount - done, static_cast<off_t>(AOffset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the end of the file came before ACount bytes, so the read fails instead of
        // looping forever.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// An announcement a few bytes off (an editor that added or took bytes before the video): the video's ftyp is
// looked for around the announced start, and ASpan moved onto it.
bool NearbyVideo(const IFileReader& AFile, std::uint64_t AMetadataEnd, TVideoSpan& ASpan) {
    constexpr std::uint64_t Reach = 64;
    // The window runs from 64 bytes before the announced start (never before the metadata end or
    // below 0) to 72 bytes after it, capped at the file size. An announced start of 1000 gives 936
    // to 1072.
    const std::uint64_t from = std::max(AMetadataEnd, ASpan.Begin > Reach ? ASpan.Begin - Reach : 0);
    const std::uint64_t to = std::min(AFile.Size(), ASpan.Begin + Reach + 8);
    if (from >= to)
        return false;
    std::vector<std::uint8_t> window(static_cast<std::size_t>(to - from));
    if (!AFile.ReadAt(from, window.data(), window.size()))
        return false;
    // A box starts with a 4-byte size and then its type, so "ftyp" is matched at at + 4 and the
    // candidate begins at at. The first candidate that LooksLikeVideo accepts wins, with End kept
    // as announced.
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
    // Without walkable segments there is no metadata end, so the findings come back empty with
    // MetadataEnd 0.
    const std::vector<TJpegSegmentSpan> segments = WalkJpegSegments(AHead, AHeadSize);
    if (segments.empty())
        return found;
    // Nothing announced inside the main image's metadata is appended data.
    const std::uint64_t metadataEnd = found.MetadataEnd = segments.back().DataEnd;
    // take merges one part's findings: it records the place, keeps only the first complete
    // position and moves the part's edits into the common list.
    const auto take = [&](TPartLocation&& APart, TLocationPlace APlace) {
        if (!APart.Found)
            return;
        found.Places.Include(APlace);
        if (!found.Position.Complete() && APart.Position.Complete())
            found.Position = APart.Position;
        for (TByteEdit& edit : APart.Edits)
            found.Edits.push_back(std::move(edit));
    };

    // The XMP APP1 identifier with its closing zero byte, 29 bytes. A segment counts as a packet
    // only when its data starts with the identifier and holds more than it.
    constexpr std::string_view XMPHeader{"http://ns.adobe.com/xap/1.0/\0", 29};
    std::vector<std::string_view> packets;
    for (const TJpegSegmentSpan& s : segments)
        if (s.Marker == 0xE1 && s.Size() > XMPHeader.size() &&
            std::memcmp(AHead + s.DataBegin, XMPHeader.data(), XMPHeader.size()) == 0)
            packets.emplace_back(reinterpret_cast<const char*>(AHead + s.DataBegin + XMPHeader.size()),
                                 s.Size() - XMPHeader.size());
    // Spans are taken by value so that NearbyVideo can move one. A span starting inside the
    // metadata is skipped.
    for (TVideoSpan span : LocateVideos(packets, AFile)) {
        if (span.Begin < metadataEnd)
            continue;
        // A span that fails at its announced start is tried again nearby; if that fails too, it is
        // dropped without counting as damage.
        if (!LooksLikeVideo(AFile, span) && !NearbyVideo(AFile, metadataEnd, span))
            continue;
        try {
            take(ScanVideoLocation(AFile, span.Begin, span.End), TLocationPlace::lpVideo);
            // The video is recorded only after its scan succeeds. Only the first damage found is
            // kept.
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
            // An offset of 0 marks the main image. Entries pointing into the metadata or past the
            // file's end are skipped.
            if (index.Offsets[k] == 0 || begin < metadataEnd || begin >= AFile.Size())
                continue;
            // A size reaching beyond the file is cut at the file's end.
            const std::uint64_t size = std::min<std::uint64_t>(index.Sizes[k], AFile.Size() - begin);
            try {
                take(ScanSecondaryImage(AFile, begin, size), TLocationPlace::lpMPF);
            } catch (const EOrvikExifException& e) {
                if (found.Damage.empty())
                    found.Damage = "MPF image " + std::to_string(k + 1) + ": " + e.what();
            }
        }
    }
    // Video edits come before MPF edits in take order. The stable sort puts them in file order, as
    // CopyFromFileWithEdits needs, and keeps equal offsets in the order they were found.
    std::stable_sort(found.Edits.begin(), found.Edits.end(),
                     [](const TByteEdit& A, const TByteEdit& B) { return A.Offset < B.Offset; });
    return found;
}

void ApplyByteEdits(const std::vector<TByteEdit>& AEdits, std::uint64_t AFrom, std::uint8_t* AData,
                    std::size_t ASize) {
    const std::uint64_t to = AFrom + ASize;
    for (const TByteEdit& edit : AEdits) {
        // Only the overlap is copied. An edit of 10 bytes at 95, over a part starting at 100 with
        // size 50, writes edit bytes 5 to 9 into AData[0..4].
        const std::uint64_t begin = std::max(edit.Offset, AFrom);
        const std::uint64_t end = std::min(edit.Offset + edit.Bytes.size(), to);
        if (begin < end)
            std::memcpy(AData + (begin - AFrom), edit.Bytes.data() + (begin - edit.Offset),
                        static_cast<std::size_t>(end - begin));
    }
}

void CopyFromFileWithEdits(int AHandle, std::int64_t AOffset, std::int64_t ACount, TStream& AOut,
                           const std::vector<TByteEdit>& AEdits) {
    const auto from = static_cast<std::uint64_t>(AOffset);
    // A negative ACount is treated as 0.
    const std::uint64_t to = from + static_cast<std::uint64_t>(std::max<std::int64_t>(ACount, 0));
    std::uint64_t pos = from;
    for (std::size_t k = 0; k < AEdits.size();) {
        // A run of edits that touch or overlap is read, edited and written as one piece.
        std::uint64_t begin = std::max(AEdits[k].Offset, pos);
        std::uint64_t end = AEdits[k].Offset + AEdits[k].Bytes.size();
        std::size_t next = k + 1;
        // Edits at 10 (4 bytes) and 14 (2 bytes) touch, so bytes 10 to 16 are read once. Every run
        // joins only if AEdits is sorted by Offset.
        while (next < AEdits.size() && AEdits[next].Offset <= end) {
            end = std::max<std::uint64_t>(end, AEdits[next].Offset + AEdits[next].Bytes.size());
            ++next;
        }
        k = next;
        end = std::min(end, to);
        // A run that lies wholly before pos, or at or after to, is skipped.
        if (begin >= end)
            continue;
        // Unedited bytes up to the run are copied as they are. The run is then read, every
        // overlapping edit is applied, and it is written.
        CopyFromFile(AHandle, static_cast<std::int64_t>(pos), static_cast<std::int64_t>(begin - pos), AOut);
        std::vector<std::uint8_t> piece(static_cast<std::size_t>(end - begin));
        // This reader is sized to to, so a run never reads past the copied range.
        if (!TDescriptorFileReader(AHandle, to).ReadAt(begin, piece.data(), piece.size()))
            throw EReadError();
        ApplyByteEdits(AEdits, begin, piece.data(), piece.size());
        AOut.WriteBuffer(piece.data(), static_cast<std::int64_t>(piece.size()));
        pos = end;
    }
    // The tail after the last run, or the whole range when no edit falls in it.
    CopyFromFile(AHandle, static_cast<std::int64_t>(pos), static_cast<std::int64_t>(to - pos), AOut);
}

bool RemoveAllLocationData(TMemoryStream& AImage) {
    const std::int64_t before = AImage.Size();
    // The survey sees the image before RemoveLocationData changes it, so MetadataEnd and the edit
    // offsets are old positions.
    const TAppendedFindings appended =
        SurveyAppendedData(AImage.Memory(), static_cast<std::size_t>(before),
                           TMemoryFileReader(AImage.Memory(), static_cast<std::size_t>(before)));
    // Damage refuses the removal before anything changes, so AImage stays as it was.
    if (!appended.Damage.empty())
        throw ELocationNotRemovable(appended.Damage);
    if (!RemoveLocationData(AImage) && appended.Edits.empty())
        return false;
    // Everything after the metadata moved by shift. With MetadataEnd 5000 and shift -300, the
    // edits go in from byte 4700 of the new image, still addressed by their old offsets.
    const std::int64_t shift = AImage.Size() - before;
    FixMPFOffsets(appended, AImage.Memory(), static_cast<std::size_t>(AImage.Size()), shift);
    const auto from = static_cast<std::size_t>(static_cast<std::int64_t>(appended.MetadataEnd) + shift);
    if (!appended.Edits.empty())
        ApplyByteEdits(appended.Edits, appended.MetadataEnd, AImage.Memory() + from,
                       static_cast<std::size_t>(AImage.Size()) - from);
    AImage.SetPosition(0);
    return true;
}
