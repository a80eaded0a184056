#include "cli/CliProgram.h"
#include "cli/PreviewCommands.h"
#include "cli/maps/MapCommand.h"
#include "geo/map/BuiltinMapService.h"

#include <QGuiApplication>

// tessaly-cli-maps: map, handed over by tessaly-cli. The built-in map draws place names, and fonts need a
// QGuiApplication: it runs on the offscreen platform, so nothing is shown and no display is needed.
int main(int argc, char* argv[]) {
    TuneAllocatorForBatches();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    geo::RegisterBuiltinMapService();
    static const TCliCommand commands[] = {{"map", MapHelp, RunMapCommand}};
    return RunCliProgram(argc, argv, commands);
}
