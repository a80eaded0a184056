// The built-in map service: loading its data, an address, a 600x400 map at every zoom level.
// `geo_bench --dump DIR` instead writes sample maps to look at.

#include "geo/map/BuiltinMapService.h"
#include "geo/GeoData.h"
#include "geo/map/MapRender.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>

namespace {

// Returns the geo data folder: the TESSALY_GEODATA_OUT variable when it is set and non-empty,
// otherwise a "geo" folder beside the executable.
QString DataFolder() {
    const QString fromEnv = qEnvironmentVariable("TESSALY_GEODATA_OUT");
    return fromEnv.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/geo") : fromEnv;
}

// Loads the data once, on the first call, into a function-local static, so the benchmarks that
// query it time only the query. A failed load prints the error and ends the process with exit code
// 1 before any query runs.
const geo::TGeoData& Data() {
    static const std::unique_ptr<geo::TGeoData> data = [] {
        QString error;
        auto d = geo::TGeoData::Load(DataFolder(), error);
        if (!d) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            std::exit(1);
        }
        return d;
    }();
    return *data;
}

// Times a full load in each iteration. The MB counter is overwritten every time, so it reports the
// size of the last copy loaded. Each copy is freed at the end of its iteration.
void BM_LoadData(benchmark::State& AState) {
    for (auto _ : AState) {
        QString error;
        auto data = geo::TGeoData::Load(DataFolder(), error);
        benchmark::DoNotOptimize(data.get());
        AState.counters["MB"] = double(data->MemoryBytes()) / 1e6;
    }
}
BENCHMARK(BM_LoadData)->Unit(benchmark::kMillisecond);

void BM_Address(benchmark::State& AState) {
    // The fixed seed makes every run query the same sequence of points, with latitudes kept within
    // -60..70 degrees.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> lat(-60, 70), lon(-180, 180);
    for (auto _ : AState) benchmark::DoNotOptimize(Data().NearestPlace(lat(random), lon(random)));
}
BENCHMARK(BM_Address)->Unit(benchmark::kMicrosecond);

// The whole request as the program sends it, JSON reply included, in a dense region.
void BM_AddressRequest(benchmark::State& AState) {
    for (auto _ : AState) {
        TLocalWebReply reply;
        benchmark::DoNotOptimize(geo::AnswerMapRequest(
            &Data(), {}, QStringLiteral("builtin:/maps/api/geocode/json?latlng=48.8566,2.3522&sensor=false"), reply));
    }
}
BENCHMARK(BM_AddressRequest)->Unit(benchmark::kMicrosecond);

void BM_Map600x400(benchmark::State& AState) {
    // The zoom comes from DenseRange(1, 18), which gives one benchmark instance for each level
    // from 1 through 18.
    const int zoom = int(AState.range(0));
    for (auto _ : AState) benchmark::DoNotOptimize(geo::RenderMap(Data(), 48.8566, 2.3522, zoom, 600, 400));
}
BENCHMARK(BM_Map600x400)->DenseRange(1, 18)->Unit(benchmark::kMillisecond);

// The map request with PNG encoding, as the program receives it.
void BM_MapRequestPng(benchmark::State& AState) {
    const int zoom = int(AState.range(0));
    // The URL is built once, outside the timed loop, and %1 takes the zoom, so Arg(10) yields
    // "...&zoom=10".
    const QString url = QStringLiteral("builtin:/maps/api/staticmap?sensor=false&markers=color:0xFF0000|48.8566,2.3522"
                                       "&size=600x400&zoom=%1").arg(zoom);
    for (auto _ : AState) {
        TLocalWebReply reply;
        benchmark::DoNotOptimize(geo::AnswerMapRequest(&Data(), {}, url, reply));
    }
}
BENCHMARK(BM_MapRequestPng)->Arg(1)->Arg(5)->Arg(10)->Arg(15)->Arg(18)->Unit(benchmark::kMillisecond);

// Renders each of the six places at eight zoom levels into AFolder, 48 PNG files in all, named
// like "oslo-z05.png" because the zoom is padded to two digits with '0'. mkpath creates the folder
// and any missing parents, and the results of save are not checked.
int Dump(const QString& AFolder) {
    const struct {
        const char* Name;
        double Lat, Lon;
    } places[] = {{"paris", 48.8566, 2.3522},  {"fiji", -16.6, 179.9},      {"oslo", 59.91, 10.75},
                  {"sahara", 23.0, 12.0},     {"canberra", -35.28, 149.13}, {"newyork", 40.71, -74.0}};
    QDir().mkpath(AFolder);
    for (const auto& p : places)
        for (int zoom : {1, 3, 5, 7, 10, 12, 15, 18})
            geo::RenderMap(Data(), p.Lat, p.Lon, zoom, 600, 400)
                .save(QStringLiteral("%1/%2-z%3.png").arg(AFolder, QString::fromLatin1(p.Name)).arg(zoom, 2, 10, QChar(u'0')));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // When no platform is set, Qt is told to use offscreen, so the GUI application that rendering
    // needs can start on a machine with no display. A platform already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Exactly "--dump DIR" switches to writing images. Any other arguments go to the benchmark
    // library, which parses its own flags.
    if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) return Dump(QString::fromLocal8Bit(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
