/*
 * Runs the map command. After checking --output, --zoom and --size, it loads the paths into a
 * TPhotoList through TPhotoWorkflow. A TPhotoMap then fetches each positioned photo's map into a
 * temporary folder of this run, as the window does. The file that the map code made is copied to
 * DIR/NAME.png. Each photo gets one output line; failures also go to stderr and make the exit
 * status 1.
 */
#include "cli/maps/MapCommand.h"

#include "app/core/PhotoList.h"
#include "app/map/PhotoMap.h"
#include "cli/CliMapView.h"
#include "cli/PreviewCommands.h"
#include "cli/PreviewSupport.h"
#include "product/myProduct.h"
#include "util/PathBytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

using namespace preview;

int RunMapCommand(const QStringList& AArgs) {
    TCliRun run({.Help = MapHelp,
                 .ValueOptions = {QStringLiteral("--output"), QStringLiteral("--zoom"), QStringLiteral("--size")}});
    if (!run.Prepare(AArgs))
        return run.Status;
    const QString output = run.Options.Value(QStringLiteral("--output"));
    if (output.isEmpty())
        return run.Usage(QStringLiteral("--output DIR is required"));
    int zoom = TPhotoMap::FirstLevel;
    const QString zoomText = run.Options.Value(QStringLiteral("--zoom"));
    if (!zoomText.isEmpty() && !ToInt(zoomText, 1, 18, zoom))
        return run.Usage(QStringLiteral("--zoom must be a number from 1 to 18"));
    TCliMapView view;
    const QString sizeText = run.Options.Value(QStringLiteral("--size"));
    if (!sizeText.isEmpty()) {
        // "600x400" gives 600 and 400; "600" or "600x400x2" fails the two-part check.
        const QStringList parts = sizeText.split(QLatin1Char('x'));
        int w = 0, h = 0;
        if (parts.size() != 2 || !ToInt(parts[0], 1, 4096, w) || !ToInt(parts[1], 1, 4096, h))
            return run.Usage(QStringLiteral("--size must be WxH, each from 1 to 4096"));
        view.Size = QSize(w, h);
    }
    if (!MakeOutputFolder(output))
        return 1;
    // The map files are made where the map code makes them, in a folder of this run, and then moved out: the
    // program's own temporary folder belongs to a window that may be running.
    QTemporaryDir work;
    if (!work.isValid()) {
        ReportError(QDir::tempPath(), work.errorString());
        return 1;
    }

    TPhotoList list;
    TPhotoWorkflow workflow(list, &run.Feedback);
    workflow.AddDroppedItems(run.Paths);
    TPhotoMap map(list, QCoreApplication::applicationPid(), nullptr, &view);
    map.SetTempPath(work.path());
    // Names are handed out in row order, so a second IMG_1 from another folder becomes "IMG_1
    // (2).png".
    TOutputNames names(output, QStringLiteral(".png"));
    bool failed = run.InputFailed();
    ForEachReadableRow(list, failed, [&](int row, const QString& photo) {
        // A photo without a position prints the no-position status but does not set failed.
        if (list.ReadCell(row, TPhotoList::colLocation).isEmpty()) {
            WriteFields(
                {photo, QString(),
                 myProduct::GetLanguageTextOr(QStringLiteral("Text.CliNoPosition"), QStringLiteral("no position"))});
            return;
        }
        list.FocusRow(row);
        map.PrepareMap(row, view.Size);
        // The column takes the zoom minus one: --zoom 15 writes 14.
        list.WriteCell(row, TPhotoList::colMapLevel, zoom - 1);
        // The fetch's own text is checked first; if it is empty, a download error may still be
        // waiting. Either text being non-empty means the photo failed.
        QString result = map.LoadGoogleMapStaticPng(true);
        if (result.isEmpty())
            result = map.LastDownloadError();
        QString target;
        if (result.isEmpty()) {
            target = names.For(photo);
            // The map file is found by the row's ID in the folder set by SetTempPath, read whole
            // and written to the output name. An open or write problem becomes the photo's failure
            // text.
            QFile made(map.GetMapPath(list.ReadCell(row, TPhotoList::colID)));
            std::string problem;
            if (!made.open(QIODevice::ReadOnly))
                problem = made.errorString().toStdString();
            else
                problem = WriteWholeFile(EncodePath(target), made.readAll().toStdString());
            if (!problem.empty())
                result = myProduct::GetLanguageTextOr(QStringLiteral("Text.CliCannotWrite"),
                                                      QStringLiteral("cannot be written")) +
                         QStringLiteral(": ") + QString::fromStdString(problem);
        }
        result = WithoutErrorCode(result);
        if (!result.isEmpty()) {
            failed = true;
            ReportError(photo, result);
        }
        // The map-file column stays empty for a failed photo, so no line names a file that was not
        // written.
        WriteFields({photo, result.isEmpty() ? target : QString(), result.isEmpty() ? Ok : Failed()});
    });
    std::fflush(stdout);
    return failed ? 1 : 0;
}
