#include "cli/CliProgram.h"
#include "cli/PreviewCommands.h"
#include "cli/locate/LocateCommand.h"
#include "geo/BuiltinAddressService.h"

#include <QCoreApplication>

// tessaly-cli-locate: locate, handed over by tessaly-cli. Addresses come from the map service over the downloads,
// or from the built-in one, which needs no drawing library.
int main(int argc, char* argv[]) {
    TuneAllocatorForBatches();
    QCoreApplication app(argc, argv);
    geo::RegisterBuiltinAddressService();
    static const TCliCommand commands[] = {{"locate", LocateHelp, RunLocateCommand}};
    return RunCliProgram(argc, argv, commands);
}
