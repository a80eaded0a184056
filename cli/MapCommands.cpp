// locate and map: built into tessaly-cli-locate (locate, with the map service and the downloads) and tessaly-cli-maps
// (both, with the drawing library too), which load the libraries that tessaly-cli itself does without.
#include "cli/PreviewCommands.h"

#include "app/core/PhotoList.h"
#include "app/core/PhotoMap.h"
#include "cli/PreviewSupport.h"
#include "product/myProduct.h"
#include "exif/ExifJpegSave.h"
#include "util/PathBytes.h"
#include "util/myTool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace preview;

namespace {

// tessaly-cli has no map box: the size comes from the command line, and a map is accepted when it is a PNG.
class TCliMapView : public IMapView {
public:
    // Used for every map unless --size replaces it.
    QSize Size{600, 400};
    QSize MapImageSize() const override { return Size; }
    // A file that cannot be opened, or is shorter than the eight bytes compared, is refused.
    bool LoadMapImage(const QString& AFile) override {
        QFile file(AFile);
        return file.open(QIODevice::ReadOnly) && file.read(8) == QByteArray("\x89PNG\r\n\x1A\n", 8);
    }
};

} // namespace

int RunLocateCommand(const QStringList& AArgs) {
    TCliOptions options;
    QStringList paths;
    bool failed = false;
    int status = 0;
    if (!PrepareCliRun(AArgs, LocateHelp, {}, options, paths, failed, status))
        return status;

    TPhotoList list;
    TCliFeedback feedback;
    TPhotoWorkflow workflow(list, &feedback);
    // Rows come from reading the paths as a drop; the view only matters for the map object's size
    // queries here.
    workflow.AddDroppedItems(paths);
    TCliMapView view;
    TPhotoMap map(list, QCoreApplication::applicationPid(), nullptr, &view);
    failed = failed || feedback.ReadFailed;
    for (int row = 0; row < list.RowCount(); ++row) {
        const QString photo = list.ReadCell(row, TPhotoList::colPath);
        // Unsupported rows print no line and make the exit status 1.
        if (ReportedUnsupported(list, row)) {
            failed = true;
            continue;
        }
        const QString location = list.ReadCell(row, TPhotoList::colLocation);
        QString address, error;
        // Only rows with a position are looked up; one without gets an empty address and no error.
        if (!location.isEmpty())
            address = map.GetAddressByLocation(location, &error);
        // A failed lookup is reported and sets status 1, yet the row's line is still printed with
        // an empty address.
        if (!error.isEmpty()) {
            failed = true;
            ReportError(photo, error);
        }
        WriteFields({photo, location, address});
    }
    std::fflush(stdout);
    return failed ? 1 : 0;
}

int RunMapCommand(const QStringList& AArgs) {
    TCliOptions options;
    QStringList paths;
    bool failed = false;
    int status = 0;
    if (!PrepareCliRun(AArgs, MapHelp, {QStringLiteral("--output"), QStringLiteral("--zoom"), QStringLiteral("--size")},
                       options, paths, failed, status))
        return status;
    const QString output = options.Value(QStringLiteral("--output"));
    if (output.isEmpty())
        return UsageError(MapHelp, QStringLiteral("--output DIR is required"));
    // Without --zoom the map's first level is used.
    int zoom = TPhotoMap::FirstLevel;
    const QString zoomText = options.Value(QStringLiteral("--zoom"));
    if (!zoomText.isEmpty() && !ToInt(zoomText, 1, 18, zoom))
        return UsageError(MapHelp, QStringLiteral("--zoom must be a number from 1 to 18"));
    TCliMapView view;
    const QString sizeText = options.Value(QStringLiteral("--size"));
    if (!sizeText.isEmpty()) {
        // "800x600" splits into 800 and 600; "800x600x1" has three parts and is refused, and an
        // uppercase "X" is not a separator.
        const QStringList parts = sizeText.split(QLatin1Char('x'));
        int w = 0, h = 0;
        if (parts.size() != 2 || !ToInt(parts[0], 1, 4096, w) || !ToInt(parts[1], 1, 4096, h))
            return UsageError(MapHelp, QStringLiteral("--size must be WxH, each from 1 to 4096"));
        view.Size = QSize(w, h);
    }
    if (!MakeOutputFolder(output))
        return 1;
    // The map files are made where the map code makes them, in a folder of this run, and then moved out: the
    // program's own temporary folder belongs to a window that may be running.
    QTemporaryDir work;
    // The folder and the map files made in it are removed when it goes out of scope, after each
    // map has been copied out.
    if (!work.isValid()) {
        ReportError(QDir::tempPath(), work.errorString());
        return 1;
    }

    TPhotoList list;
    TCliFeedback feedback;
    TPhotoWorkflow workflow(list, &feedback);
    workflow.AddDroppedItems(paths);
    TPhotoMap map(list, QCoreApplication::applicationPid(), nullptr, &view);
    map.SetTempPath(work.path());
    TOutputNames names(output, QStringLiteral(".png"));
    failed = failed || feedback.ReadFailed;
    for (int row = 0; row < list.RowCount(); ++row) {
        const QString photo = list.ReadCell(row, TPhotoList::colPath);
        if (ReportedUnsupported(list, row)) {
            failed = true;
            continue;
        }
        // A photo without a position is not a failure: it prints an empty target and the "no
        // position" text.
        if (list.ReadCell(row, TPhotoList::colLocation).isEmpty()) {
            WriteFields(
                {photo, QString(),
                 myProduct::GetLanguageTextOr(QStringLiteral("Text.CliNoPosition"), QStringLiteral("no position"))});
            continue;
        }
        list.FocusRow(row);
        map.PrepareMap(row, view.Size);
        // The cell holds one less than the --zoom value: --zoom 12 writes 11.
        list.WriteCell(row, TPhotoList::colMapLevel, zoom - 1);
        // An empty result from the download is checked again against the last download error; only
        // when both are empty is the map taken as made.
        QString result = map.LoadGoogleMapStaticPng(true);
        if (result.isEmpty())
            result = map.LastDownloadError();
        QString target;
        // The target name is taken only once a map was made; the file then written through
        // WriteWholeFile at the target's path bytes.
        if (result.isEmpty()) {
            target = names.For(photo);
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
        // A failed row prints an empty target, so stdout never names a map file that was not
        // written.
        WriteFields({photo, result.isEmpty() ? target : QString(), result.isEmpty() ? Ok : Failed()});
    }
    std::fflush(stdout);
    return failed ? 1 : 0;
}
