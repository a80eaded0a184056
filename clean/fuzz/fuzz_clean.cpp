// libFuzzer entry for what ships: the bytes become a photo in a private folder and go through WriteCleanCopy, the
// pipeline the window and tessaly-cli run (survey, plan, the kernel copy with its edits, verification, rename).
// The verification ends with the second look (exif/PositionScan.h), so a copy that exists passed it too.
// A refusal with the engine's or the pipeline's own exceptions is fine, but must leave no copy and no temporary
// file. A copy that exists must survey clean (no place, no damage), show no GPS to the engine, and have the
// original's size unless a segment was rebuilt; a photo without a position must be copied byte for byte. Anything
// else is a finding (abort), as are crashes, sanitizer reports and foreign exceptions.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clean/Pipeline.h"
#include "clean/carriers/ExifGpsDirectory.h"
#include "exif/Exif.h"
#include "exif/fuzz/FuzzRefusal.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Finding(const std::string& AWhat) {
    std::fprintf(stderr, "fuzz_clean: %s\n", AWhat.c_str());
    std::abort();
}

// One folder per process, in memory where the system has it.
const fs::path& Folder() {
    static const fs::path folder = [] {
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path made = base / ("fuzz_clean." + std::to_string(::getpid()));
        fs::create_directories(made);
        return made;
    }();
    return folder;
}

std::vector<std::uint8_t> ReadAll(const fs::path& APath) {
    std::ifstream in(APath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    const fs::path source = Folder() / "in.jpg";
    const fs::path target = Folder() / "out.jpg";
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(AData), static_cast<std::streamsize>(ASize));
    }
    fs::remove(target);

    // What the pipeline itself expects, from the same bytes in memory.
    bool positions = false;
    bool sameSize = true;
    const TMemoryFileReader original(AData, ASize);
    if (RefusedByEngine([&] {
            TSurvey survey = SurveyPhoto(original);
            positions = !survey.Findings.Places.Empty();
            const TCleanPlan plan = PlanClean(survey, original);
            sameSize = !plan.Rebuilt && !plan.EngineFromFile;
        }))
        positions = true; // the file path must refuse too, or its copy must be clean

    bool written = false;
    RefusedByEngine([&] {
        WriteCleanCopy(source.string(), target.string());
        written = true;
    });
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(Folder())) {
        (void)entry;
        ++files;
    }
    if (!written) {
        if (fs::exists(target))
            Finding("a refused clean left a copy");
        if (files != 1)
            Finding("a refused clean left a temporary file");
        return 0;
    }
    if (files != 2)
        Finding("a clean left a temporary file");
    const std::vector<std::uint8_t> copy = ReadAll(target);
    if (!positions && copy != std::vector<std::uint8_t>(AData, AData + ASize))
        Finding("a photo without a position was not copied byte for byte");
    if (sameSize && copy.size() != ASize)
        Finding("the copy's size changed although nothing was rebuilt");
    const TMemoryFileReader reader(copy.data(), copy.size());
    try {
        const TSurvey again = SurveyPhoto(reader);
        if (!again.Findings.Places.Empty())
            Finding("the copy still holds a position: " + LocationPlacesText(again.Findings.Places));
        if (!again.Appended.Damage.empty())
            Finding("the copy's appended data is damaged: " + again.Appended.Damage);
        if (!again.Heif.Damage.empty())
            Finding("the copy's HEIF structure is damaged: " + again.Heif.Damage);
        if (!again.Chunks.Damage.empty())
            Finding("the copy's chunks are damaged: " + again.Chunks.Damage);
        if (again.Exif->GetSection(TExifSectionKind::esGPS).Count() != 0)
            Finding("the engine still reads GPS tags in the copy");
    } catch (const std::exception& e) {
        Finding(std::string("the verified copy cannot be surveyed: ") + e.what());
    }
    return 0;
}
