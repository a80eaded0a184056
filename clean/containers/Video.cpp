/*
 * Recognises the ISO base media video types and surveys one such file for location data.
 * SurveyVideoFile reads the top-level boxes and requires exactly one moov, then merges two sets of
 * findings into one result: those of the whole-file location scan and those of the GPS tracks,
 * whose samples sit in the mdat boxes. Structural errors become a Damage text instead of
 * propagating. Any damage discards every planned edit, so nothing is written, and the remaining
 * edits are sorted by offset.
 */
#include "clean/containers/Video.h"

#include <algorithm>
#include <string_view>

#include "clean/carriers/TimedTracks.h"
#include "clean/carriers/VideoAtoms.h"
#include "clean/containers/Boxes.h"

bool IsBoxVideoType(const TFileType* AType) {
    if (!AType)
        return false;
    for (const std::string_view name : {"MP4", "MOV", "3GP", "M4V"})
        if (AType->Name == name)
            return true;
    return false;
}

TAppendedFindings SurveyVideoFile(const IFileReader& AFile) {
    TAppendedFindings found;
    // Merges one part's findings: places accumulate, the first complete position is kept and a
    // later one does not replace it, and the edits are moved over.
    const auto take = [&](TPartLocation&& APart) {
        found.Places.Include(APart.Places);
        if (!found.Position.Complete() && APart.Position.Complete())
            found.Position = APart.Position;
        for (TByteEdit& edit : APart.Edits)
            found.Edits.push_back(std::move(edit));
    };
    try {
        TBoxLevel level;
        level.MayRunToEnd = true;
        const std::vector<TBox> top = ReadBoxes(AFile, 0, AFile.Size(), level);
        std::vector<TBox> mediaData;
        const TBox* moov = nullptr;
        // The mdat boxes are gathered in file order and handed to the track survey together with
        // moov.
        for (const TBox& box : top) {
            if (box.Type == FourCC("mdat"))
                mediaData.push_back(box);
            if (box.Type != FourCC("moov"))
                continue;
            // Two moov boxes: players differ in which they read, so either may hold what is shown.
            if (moov)
                throw EVideoStructureError("The video cannot be read safely: a second moov box at byte " +
                                           std::to_string(box.Pos));
            moov = &box;
        }
        if (!moov)
            throw EVideoStructureError("The video cannot be read safely: it has no moov box");
        take(ScanVideoLocation(AFile, 0, AFile.Size(), true));
        take(SurveyTimedTracks(AFile, *moov, mediaData));
    } catch (const EBoxStructureError& e) {
        found.Damage = "The video cannot be read safely: " + e.What + " at byte " + std::to_string(e.Pos);
    } catch (const EOrvikExifException& e) {
        found.Damage = e.what();
    }
    // A damaged file yields no edits at all, even those found before the error, so a caller cannot
    // write a partial clean.
    if (!found.Damage.empty()) {
        found.Edits.clear();
        return found;
    }
    // Stable, so edits at the same offset keep the order in which the location scan and then the
    // track survey produced them.
    std::stable_sort(found.Edits.begin(), found.Edits.end(),
                     [](const TByteEdit& A, const TByteEdit& B) { return A.Offset < B.Offset; });
    return found;
}
