// libFuzzer entry for the write path: load any bytes as an image, clear the GPS section, save into memory, load
// the result again and require that it carries no GPS (a TIFF in none of its directories). Refusals with the
// engine's own exceptions are fine before the save; a copy that cannot be read back, or that still has GPS, is a
// finding (abort), as are crashes, sanitizer reports and foreign exceptions.
// A JPEG then goes through the product's clean as a whole (every carrier, the appended parts): where the readers
// find nothing left in the copy, the second look must find no sign of a position they cannot account for.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "exif/AppendedData.h"
#include "exif/Exif.h"
#include "exif/PositionScan.h"
#include "exif/fuzz/FuzzRefusal.h"
#include "exif/LocationData.h"

namespace {

[[noreturn]] void Finding(const char* AWhat) {
    std::fprintf(stderr, "fuzz_clean: %s\n", AWhat);
    std::abort();
}

// The product's clean of a whole JPEG, and the oracle over the copy it would call clean.
void CleanWholeJpeg(const std::uint8_t* AData, std::size_t ASize) {
    TMemoryStream image;
    image.WriteBuffer(AData, static_cast<std::int64_t>(ASize));
    image.SetPosition(0);
    if (!IsJPEGStream(image))
        return;
    const TAppendedFindings before = SurveyAppendedData(AData, ASize, TMemoryFileReader(AData, ASize));
    if (RefusedByEngine([&] { RemoveAllLocationData(image); }))
        return;
    const auto* copy = image.Memory();
    const auto size = static_cast<std::size_t>(image.Size());
    const TLocationFindings findings = FindLocationData(copy, size);
    const TAppendedFindings after = SurveyAppendedData(copy, size, TMemoryFileReader(copy, size));
    if (!findings.Places.Empty() || !after.Places.Empty() || !after.Damage.empty())
        return; // refused by the verification
    TPositionAccount account;
    for (const auto& [begin, end] : findings.ExifBlocks)
        account.ReadClean.emplace_back(begin, end);
    account.Videos = after.Videos;
    const std::int64_t shift = static_cast<std::int64_t>(size) - static_cast<std::int64_t>(ASize);
    for (const TByteEdit& edit : before.Edits)
        if (edit.Bytes.size() == 4 && std::equal(edit.Bytes.begin(), edit.Bytes.end(), "free"))
            account.Neutralised.push_back(edit.Offset + static_cast<std::uint64_t>(shift));
    const std::vector<TPositionSign> left = UnexplainedSigns(ScanPositionSigns(copy, size), account);
    if (!left.empty()) {
        std::fprintf(stderr, "fuzz_clean: second look: %s\n", PositionSignsText(left).c_str());
        Finding("a copy the readers call clean shows signs of a position");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    CleanWholeJpeg(AData, ASize);
    TMemoryStream image;
    image.WriteBuffer(AData, static_cast<std::int64_t>(ASize));
    image.SetPosition(0);
    bool loaded = false;
    if (RefusedByEngine([&] {
            TExifData data;
            if (!data.LoadFromGraphic(image))
                return;
            loaded = true;
            data.GetSection(TExifSectionKind::esGPS).Clear();
            data.SaveToGraphic(image);
        }) ||
        !loaded)
        return 0;
    // The saved copy must load and show no GPS directory.
    image.SetPosition(0);
    TExifData back;
    try {
        back.LoadFromGraphic(image);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_clean: reload: %s\n", e.what());
        Finding("the saved copy does not load");
    }
    if (back.GetSection(TExifSectionKind::esGPS).Count() != 0)
        Finding("the saved copy still has GPS tags");
    image.SetPosition(0);
    if (!IsJPEGStream(image) && TiffHoldsGPSDirectory(image))
        Finding("the saved TIFF still has a GPS directory in its chain");
    return 0;
}
