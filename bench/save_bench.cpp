// Cleaning one photo in memory: load the Exif data, clear the GPS section, save the file into a memory stream.
// Side by side with libexiv2 erasing every Exif.GPSInfo key and writing to memory, per corpus photo and over the
// whole corpus. Run from a Release build: save_bench [--benchmark_filter=All]

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "exif/BaseUtils.h"
#include "exif/Exif.h"

#ifdef TESSALY_HAVE_EXIV2
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#endif

namespace {

namespace fs = std::filesystem;

// One corpus photo: its file name, which is used in benchmark names and for the sort order, and
// the bytes of the whole file.
struct TPhoto {
    std::string Name;
    std::vector<std::uint8_t> Bytes;
};

fs::path CorpusDir() {
    // When the variable is set, it names the folder. Otherwise the path falls back to
    // shared/corpus, two levels above the folder of this source file.
    if (const char* dir = std::getenv("TESSALY_CORPUS_DIR"))
        return dir;
    return fs::path(__FILE__).parent_path() / ".." / ".." / "shared" / "corpus";
}

// Reads every .jpg in the corpus once, on the first call, and keeps the list for the life of the
// process. A missing folder gives an empty list through the error code. Sorting by name fixes the
// order in which per-photo benchmarks are registered and the order the All runs visit the photos.
const std::vector<TPhoto>& Photos() {
    static const std::vector<TPhoto> photos = [] {
        std::vector<TPhoto> result;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(CorpusDir(), error)) {
            if (entry.path().extension() != ".jpg")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            result.push_back(
                {entry.path().filename().string(), std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {})});
        }
        std::sort(result.begin(), result.end(), [](const TPhoto& A, const TPhoto& B) { return A.Name < B.Name; });
        return result;
    }();
    return photos;
}

// Read from the caller's bytes, write the cleaned file into a new memory stream (as libexiv2 below does with its
// memory I/O).
std::int64_t CleanWithEngine(const TPhoto& APhoto) {
    // The input stream reads the caller's bytes where they are, so nothing is copied before
    // parsing.
    TUserMemoryStream in(APhoto.Bytes.data(), static_cast<std::int64_t>(APhoto.Bytes.size()));
    TExifData data;
    data.LoadFromGraphic(in);
    // Only the GPS section is cleared; every other section is written back as it was loaded.
    data.GetSection(TExifSectionKind::esGPS).Clear();
    TMemoryStream out;
    // The input is rewound to the start because SaveIntoJPEG takes the original file from it.
    in.SetPosition(0);
    data.SaveIntoJPEG(in, out);
    // Returning the size of the written file gives DoNotOptimize a value that depends on the whole
    // save.
    return out.Size();
}

// The same through the in-place frame on a memory stream holding a copy of the file (what SaveToGraphic does).
std::int64_t CleanInPlaceWithEngine(const TPhoto& APhoto) {
    // Copying the bytes into a writable stream is part of the timed work here, unlike
    // CleanWithEngine, which reads the caller's bytes where they are.
    TMemoryStream stream;
    stream.WriteBuffer(APhoto.Bytes.data(), static_cast<std::int64_t>(APhoto.Bytes.size()));
    TExifData data;
    // WriteBuffer leaves the position at the end, so it is set back to 0 before loading.
    stream.SetPosition(0);
    data.LoadFromGraphic(stream);
    data.GetSection(TExifSectionKind::esGPS).Clear();
    // The save rewrites the same stream, so its final size is the size of the cleaned file.
    data.SaveToGraphic(stream);
    return stream.Size();
}

#ifdef TESSALY_HAVE_EXIV2
std::int64_t CleanWithExiv2(const TPhoto& APhoto) {
    Exiv2::Image::AutoPtr image =
        Exiv2::ImageFactory::open(APhoto.Bytes.data(), static_cast<long>(APhoto.Bytes.size()));
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    // erase returns the element after the one removed, so the iterator advances only past kept
    // data, and every GPSInfo datum is removed.
    for (auto it = exif.begin(); it != exif.end();)
        it = it->groupName() == "GPSInfo" ? exif.erase(it) : std::next(it);
    image->writeMetadata();
    // After writeMetadata, the size of the memory I/O is the length of the rewritten file.
    return image->io().size();
}
#endif

// Bytes processed is the photo's input size times the iteration count, so the report shows
// throughput in bytes per second.
template <class TClean> void RunOne(benchmark::State& AState, const TPhoto& APhoto, TClean AClean) {
    for (auto _ : AState)
        benchmark::DoNotOptimize(AClean(APhoto));
    AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations()) *
                             static_cast<std::int64_t>(APhoto.Bytes.size()));
}

// One iteration cleans every corpus photo. Items processed counts photos and bytes processed
// counts total input size, so the report gives photos per second and bytes per second.
template <class TClean> void RunAll(benchmark::State& AState, TClean AClean) {
    std::int64_t bytes = 0;
    for (const TPhoto& p : Photos())
        bytes += static_cast<std::int64_t>(p.Bytes.size());
    for (auto _ : AState)
        for (const TPhoto& p : Photos())
            benchmark::DoNotOptimize(AClean(p));
    AState.SetItemsProcessed(static_cast<std::int64_t>(AState.iterations() * Photos().size()));
    AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations()) * bytes);
}

// Registers the whole-corpus benchmarks first, then one per photo for the engine and for libexiv2;
// the in-place variant runs only over the whole corpus. The lambdas capture each photo by
// reference, and Photos() keeps those objects in a static for the whole run.
int Register() {
    benchmark::RegisterBenchmark("Engine/All", [](benchmark::State& S) {
        RunAll(S, CleanWithEngine);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("EngineInPlace/All", [](benchmark::State& S) {
        RunAll(S, CleanInPlaceWithEngine);
    })->Unit(benchmark::kMicrosecond);
#ifdef TESSALY_HAVE_EXIV2
    // Muting libexiv2's log here comes before any of its benchmarks run.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    benchmark::RegisterBenchmark("Exiv2/All", [](benchmark::State& S) {
        RunAll(S, CleanWithExiv2);
    })->Unit(benchmark::kMicrosecond);
#endif
    for (const TPhoto& photo : Photos()) {
        benchmark::RegisterBenchmark(("Engine/" + photo.Name).c_str(), [&photo](benchmark::State& S) {
            RunOne(S, photo, CleanWithEngine);
        })->Unit(benchmark::kMicrosecond);
#ifdef TESSALY_HAVE_EXIV2
        benchmark::RegisterBenchmark(("Exiv2/" + photo.Name).c_str(), [&photo](benchmark::State& S) {
            RunOne(S, photo, CleanWithExiv2);
        })->Unit(benchmark::kMicrosecond);
#endif
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it recognises, so any argument still present is unknown, and
    // the program exits with code 1 without running anything.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#ifdef TESSALY_HAVE_EXIV2
#pragma GCC diagnostic pop
#endif
