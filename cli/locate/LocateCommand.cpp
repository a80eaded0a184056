/*
 * Runs the locate command. The paths go through TPhotoWorkflow into a TPhotoList as the window
 * would add them. A TPhotoMap over that list, drawing into a TCliMapView, looks up each row's
 * address from its position. Each readable photo prints one line even when its lookup fails; the
 * failure goes to stderr and sets the exit status.
 */
#include "cli/locate/LocateCommand.h"

#include "app/core/PhotoList.h"
#include "app/map/PhotoMap.h"
#include "cli/CliMapView.h"
#include "cli/PreviewCommands.h"
#include "cli/PreviewSupport.h"

#include <QCoreApplication>

#include <cstdio>

using namespace preview;

int RunLocateCommand(const QStringList& AArgs) {
    TCliRun run({.Help = LocateHelp});
    if (!run.Prepare(AArgs))
        return run.Status;

    TPhotoList list;
    TPhotoWorkflow workflow(list, &run.Feedback);
    workflow.AddDroppedItems(run.Paths);
    TCliMapView view;
    TPhotoMap map(list, QCoreApplication::applicationPid(), nullptr, &view);
    bool failed = run.InputFailed();
    ForEachReadableRow(list, failed, [&](int row, const QString& photo) {
        const QString location = list.ReadCell(row, TPhotoList::colLocation);
        QString address, error;
        // Rows without a position are not looked up, so they print an empty address and never
        // fail.
        if (!location.isEmpty())
            address = map.GetAddressByLocation(location, &error);
        if (!error.isEmpty()) {
            failed = true;
            ReportError(photo, error);
        }
        WriteFields({photo, location, address});
    });
    std::fflush(stdout);
    return failed ? 1 : 0;
}
