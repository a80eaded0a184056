// Loading speed per corpus photo: LoadFromGraphic + walking all six sections + the text of GPS tags 1 to 4, from
// memory (the file read once) and from the file path (page cache), beside libexiv2's readMetadata on the same
// files when it is installed. Run: build/bin/load_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "exif/Exif.h"

#ifdef TESSALY_HAVE_EXIV2
#include <exiv2/exiv2.hpp>
#endif

namespace {

namespace fs = std::filesystem;

// An unset or empty variable falls back to shared/corpus, two levels above the folder of this
// source file, a path fixed at compile time through __FILE__.
fs::path CorpusDir() {
    if (const char* env = std::getenv("TESSALY_CORPUS_DIR"); env && *env) return env;
    return fs::path(__FILE__).parent_path() / ".." / ".." / "shared" / "corpus";
}

// Reads the whole file into a byte vector. A file that cannot be opened yields an empty vector.
std::vector<std::uint8_t> ReadAll(const fs::path& APath) {
    std::ifstream in(APath, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The work the photo list does per photo.
std::size_t WalkAndReadGps(TExifData& AData) {
    // The result adds every section's tag count to the text length of GPS tags 1 to 4, so it
    // depends on the whole walk and the benchmark cannot drop it. A tag missing from the GPS
    // section adds nothing.
    std::size_t tags = 0;
    for (TExifSection& section : AData) tags += static_cast<std::size_t>(section.Count());
    const TExifSection& gps = AData.GetSection(TExifSectionKind::esGPS);
    for (TTiffTagID id = 1; id <= 4; ++id)
        if (const TExifTag* tag = gps.Find(id)) tags += tag->AsString().size();
    return tags;
}

void TessalyMemory(benchmark::State& AState, const std::vector<std::uint8_t>* ABytes) {
    for (auto _ : AState) {
        // The stream wraps the bytes that main read once, so only parsing is timed and the disk is
        // not touched.
        TUserMemoryStream stream(ABytes->data(), static_cast<std::int64_t>(ABytes->size()));
        TExifData data;
        data.LoadFromGraphic(stream);
        benchmark::DoNotOptimize(WalkAndReadGps(data));
    }
}

// Each iteration opens and reads the file by path again. APath is a copy held by the registered
// benchmark.
void TessalyFile(benchmark::State& AState, std::string APath) {
    for (auto _ : AState) {
        TExifData data;
        data.LoadFromGraphic(APath);
        benchmark::DoNotOptimize(WalkAndReadGps(data));
    }
}

#ifdef TESSALY_HAVE_EXIV2
std::size_t Exiv2WalkAndReadGps(Exiv2::Image& AImage) {
    // Does the same work as WalkAndReadGps for libexiv2: it sums every datum's tag number and the
    // text length of whichever of the four GPS keys are present, so every datum is touched and the
    // result is kept.
    std::size_t n = 0;
    Exiv2::ExifData& exif = AImage.exifData();
    for (const auto& datum : exif) n += datum.tag();
    for (const char* key : {"Exif.GPSInfo.GPSLatitudeRef", "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLongitudeRef",
                            "Exif.GPSInfo.GPSLongitude"}) {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it != exif.end()) n += it->toString().size();
    }
    return n;
}

void Exiv2Memory(benchmark::State& AState, const std::vector<std::uint8_t>* ABytes) {
    for (auto _ : AState) {
        auto image = Exiv2::ImageFactory::open(ABytes->data(), ABytes->size());
        image->readMetadata();
        benchmark::DoNotOptimize(Exiv2WalkAndReadGps(*image));
    }
}

void Exiv2File(benchmark::State& AState, std::string APath) {
    for (auto _ : AState) {
        auto image = Exiv2::ImageFactory::open(APath);
        image->readMetadata();
        benchmark::DoNotOptimize(Exiv2WalkAndReadGps(*image));
    }
}
#endif

} // namespace

int main(int argc, char** argv) {
#ifdef TESSALY_HAVE_EXIV2
    // Muting libexiv2's log keeps its warnings about unusual files out of the benchmark output.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
#endif
    // Static, because the memory benchmarks are registered with pointers to the byte vectors held
    // here, and those vectors must outlive the benchmark run.
    static std::vector<std::pair<std::string, std::vector<std::uint8_t>>> photos;
    std::vector<fs::path> paths;
    // Through the error-code overload, a missing corpus folder yields no entries instead of an
    // exception, and then no per-photo benchmarks are registered.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(CorpusDir(), ec))
        if (entry.path().extension() == ".jpg") paths.push_back(entry.path());
    // Directory order is unspecified, so sorting by path gives the same benchmark order on every
    // run.
    std::sort(paths.begin(), paths.end());
    photos.reserve(paths.size());
    for (const fs::path& p : paths) photos.emplace_back(p.string(), ReadAll(p));

    for (const auto& [path, bytes] : photos) {
        const std::string name = fs::path(path).filename().string();
        // Names such as "Tessaly/memory/x.jpg" let --benchmark_filter select by library, by source
        // (memory or file) or by photo.
        benchmark::RegisterBenchmark(("Tessaly/memory/" + name).c_str(), TessalyMemory, &bytes);
#ifdef TESSALY_HAVE_EXIV2
        benchmark::RegisterBenchmark(("Exiv2/memory/" + name).c_str(), Exiv2Memory, &bytes);
#endif
        benchmark::RegisterBenchmark(("Tessaly/file/" + name).c_str(), TessalyFile, path);
#ifdef TESSALY_HAVE_EXIV2
        benchmark::RegisterBenchmark(("Exiv2/file/" + name).c_str(), Exiv2File, path);
#endif
    }
    // Registration comes before Initialize, so the command-line filter applies to every per-photo
    // benchmark.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
