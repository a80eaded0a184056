// libFuzzer entry for the write path: load any bytes as an image, clear the GPS section, save into memory, load
// the result again and require that it carries no GPS (a TIFF in none of its directories). Refusals with the
// engine's own exceptions are fine before the save; a copy that cannot be read back, or that still has GPS, is a
// finding (abort), as are crashes, sanitizer reports and foreign exceptions.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "exif/Exif.h"
#include "exif/fuzz/FuzzRefusal.h"
#include "exif/LocationData.h"

namespace {

[[noreturn]] void Finding(const char* AWhat) {
    std::fprintf(stderr, "fuzz_clean: %s\n", AWhat);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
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
