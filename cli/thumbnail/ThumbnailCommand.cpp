/*
 * Runs the thumbnail command. It checks --output and --width, makes the output folder and loads
 * the paths into a TPhotoList through TPhotoWorkflow. WritePreview then writes each readable
 * photo's preview under a name from TOutputNames. Each photo prints one line of path, thumbnail
 * and status; a failure also goes to stderr and makes the exit status 1.
 */
#include "cli/thumbnail/ThumbnailCommand.h"

#include "app/core/PhotoList.h"
#include "app/map/PhotoMap.h"
#include "cli/CliSupport.h"
#include "cli/PreviewCommands.h"
#include "cli/PreviewSupport.h"
#include "util/preview/Preview.h"

#include <cstdio>

using namespace preview;

int RunThumbnailCommand(const QStringList& AArgs) {
    TCliRun run({.Help = ThumbnailHelp, .ValueOptions = {QStringLiteral("--output"), QStringLiteral("--width")}});
    if (!run.Prepare(AArgs))
        return run.Status;
    const QString output = run.Options.Value(QStringLiteral("--output"));
    if (output.isEmpty())
        return run.Usage(QStringLiteral("--output DIR is required"));
    // Without --width, TPhotoMap::ThumbnailWidth applies; a given width must lie in 1 to 65500.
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
        // The name is taken before writing, so a failed photo still uses up its name, and a later
        // photo of the same name gets " (2)".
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
