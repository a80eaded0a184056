#include "clean/containers/Video.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "clean/carriers/TimedTracks.h"
#include "clean/carriers/VideoAtoms.h"
#include "clean/containers/Boxes.h"

namespace {

// Brands of still images (HEIF, AVIF, CR3) share the ftyp box; these are the video ones.
bool VideoBrand(std::string_view ABrand) {
    static constexpr std::array<std::string_view, 17> Brands{"qt  ", "isom", "iso2", "iso4", "iso5", "iso6",
                                                              "mp41", "mp42", "avc1", "M4V ", "M4VH", "M4VP",
                                                              "dash", "MSNV", "XAVC", "f4v ", "mp71"};
    return std::find(Brands.begin(), Brands.end(), ABrand) != Brands.end() || ABrand.starts_with("3g");
}

bool StillBrand(std::string_view ABrand) {
    static constexpr std::array<std::string_view, 11> Brands{"heic", "heix", "heim", "heis", "hevc", "hevx",
                                                              "mif1", "msf1", "avif", "avis", "crx "};
    return std::find(Brands.begin(), Brands.end(), ABrand) != Brands.end();
}

} // namespace

bool IsVideoFileHead(const std::uint8_t* AHead, std::size_t ASize) {
    if (ASize < 12)
        return false;
    const std::uint32_t size = BoxBig32(AHead);
    const std::string_view type(reinterpret_cast<const char*>(AHead + 4), 4);
    const auto brand = [&](std::size_t AAt) { return std::string_view(reinterpret_cast<const char*>(AHead + AAt), 4); };
    if (type == "ftyp") {
        if (size < 16)
            return false;
        // A still image names its own brand among the compatible ones even where an ISO brand leads.
        const std::size_t end = std::min<std::size_t>(size, ASize);
        bool video = VideoBrand(brand(8));
        for (std::size_t at = 16; at + 4 <= end; at += 4) {
            if (StillBrand(brand(at)))
                return false;
            video = video || VideoBrand(brand(at));
        }
        return video && !StillBrand(brand(8));
    }
    return (size == 1 || size >= 8) &&
           (type == "moov" || type == "mdat" || type == "wide" || type == "free" || type == "skip" || type == "pnot");
}

TAppendedFindings SurveyVideoFile(const IFileReader& AFile) {
    TAppendedFindings found;
    const auto take = [&](TPartLocation&& APart) {
        found.Places.Include(APart.Places);
        if (!found.Position.Complete() && APart.Position.Complete())
            found.Position = APart.Position;
        for (TByteEdit& edit : APart.Edits)
            found.Edits.push_back(std::move(edit));
        found.Neutralised.insert(found.Neutralised.end(), APart.Neutralised.begin(), APart.Neutralised.end());
    };
    try {
        TBoxLevel level;
        level.MayRunToEnd = true;
        const std::vector<TBox> top = ReadBoxes(AFile, 0, AFile.Size(), level);
        std::vector<TBox> mediaData;
        const TBox* moov = nullptr;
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
    if (!found.Damage.empty()) {
        found.Edits.clear();
        return found;
    }
    std::stable_sort(found.Edits.begin(), found.Edits.end(),
                     [](const TByteEdit& A, const TByteEdit& B) { return A.Offset < B.Offset; });
    return found;
}
