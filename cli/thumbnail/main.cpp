#include "cli/CliProgram.h"
#include "cli/PreviewCommands.h"
#include "cli/thumbnail/ThumbnailCommand.h"

#include <QCoreApplication>

// tessaly-cli-thumbnail: thumbnail, handed over by tessaly-cli, with the picture and video decoders it alone needs.
int main(int argc, char* argv[]) {
    TuneAllocatorForBatches();
    QCoreApplication app(argc, argv);
    static const TCliCommand commands[] = {{"thumbnail", ThumbnailHelp, RunThumbnailCommand}};
    return RunCliProgram(argc, argv, commands);
}
