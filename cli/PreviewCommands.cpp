#include "cli/PreviewCommands.h"

#include "app/core/PhotoList.h"
#include "app/map/PhotoMap.h"
#include "cli/CliSupport.h"
#include "cli/PreviewSupport.h"
#include "util/VideoPreview.h"
#include "util/myTool.h"

#include <cstdio>

const char ThumbnailHelp[] =
    "usage: tessaly-cli thumbnail --output DIR [--width N] [--files-from FILE [-0]] PATH...\n"
    "  Writes DIR/NAME.jpg for every JPEG photo among PATH as the preview panel makes it: upright, at most N\n"
    "  pixels wide (narrower photos keep their width), no metadata; for a video a frame from early in it, or a\n"
    "  placeholder when none can be decoded. Prints path, thumbnail and status.\n"
    "  --output DIR  folder for the thumbnails (created when missing)\n"
    "  --width N     width in pixels, default 600\n"
    TESSALY_CLI_FILES_FROM_HELP;
const char LocateHelp[] =
    "usage: tessaly-cli locate [--files-from FILE [-0]] PATH...\n"
    "  Prints path, decimal position and address of every JPEG photo among PATH, the address from the map\n"
    "  service of [Web] MapService (the built-in one unless set); empty without a position or an answer.\n"
    TESSALY_CLI_FILES_FROM_HELP;
const char MapHelp[] =
    "usage: tessaly-cli map --output DIR [--zoom N] [--size WxH] [--files-from FILE [-0]] PATH...\n"
    "  Fetches the map image of every JPEG photo with a position among PATH into DIR/NAME.png, through the\n"
    "  request the window sends, and prints path, map file and status.\n"
    "  --output DIR  folder for the maps (created when missing)\n"
    "  --zoom N      zoom level from 1 to 18, default 15\n"
    "  --size WxH    map size in pixels, default 600x400\n"
    TESSALY_CLI_FILES_FROM_HELP;

using namespace preview;

int RunThumbnailCommand(const QStringList& AArgs) {
    TCliRun run({.Help = ThumbnailHelp, .ValueOptions = {QStringLiteral("--output"), QStringLiteral("--width")}});
    if (!run.Prepare(AArgs))
        return run.Status;
    const QString output = run.Options.Value(QStringLiteral("--output"));
    if (output.isEmpty())
        return run.Usage(QStringLiteral("--output DIR is required"));
    int width = TPhotoMap::ThumbnailWidth;
    const QString widthText = run.Options.Value(QStringLiteral("--width"));
    if (!widthText.isEmpty() && !ToInt(widthText, 1, 65500, width))
        return run.Usage(QStringLiteral("--width must be a number from 1 to 65500"));
    if (!MakeOutputFolder(output))
        return 1;

    TPhotoList list;
    TPhotoWorkflow workflow(list, &run.Feedback);
    workflow.AddDroppedItems(run.Paths);
    TOutputNames names(output, QStringLiteral(".jpg"));
    bool failed = run.InputFailed();
    ForEachReadableRow(list, failed, [&](int, const QString& photo) {
        const QString target = names.For(photo);
        const QString error = WithoutErrorCode(WritePreview(photo, target, width));
        if (!error.isEmpty()) {
            failed = true;
            ReportError(photo, error);
        }
        WriteFields({photo, error.isEmpty() ? target : QString(), error.isEmpty() ? Ok : Failed()});
    });
    std::fflush(stdout);
    return failed ? 1 : 0;
}
