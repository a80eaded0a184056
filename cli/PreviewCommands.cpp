#include "cli/PreviewCommands.h"

#include "app/core/PhotoList.h"
#include "app/core/PhotoMap.h"
#include "app/core/PhotoWorkflow.h"
#include "cli/CliSupport.h"
#include "util/myTool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>

const char ThumbnailHelp[] =
    "usage: tessaly-cli thumbnail --output DIR [--width N] PATH...\n"
    "  Writes DIR/NAME.jpg for every JPEG photo among PATH as the preview panel makes it: upright, at most N\n"
    "  pixels wide (narrower photos keep their width), no metadata. Prints path, thumbnail and status.\n"
    "  --output DIR  folder for the thumbnails (created when missing)\n"
    "  --width N     width in pixels, default 600\n";
const char LocateHelp[] =
    "usage: tessaly-cli locate PATH...\n"
    "  Prints path, decimal position and address of every JPEG photo among PATH, the address from the map\n"
    "  service of [Web] MapService (the built-in one unless set); empty without a position or an answer.\n";
const char MapHelp[] =
    "usage: tessaly-cli map --output DIR [--zoom N] [--size WxH] PATH...\n"
    "  Fetches the map image of every JPEG photo with a position among PATH into DIR/NAME.png, through the\n"
    "  request the window sends, and prints path, map file and status.\n"
    "  --output DIR  folder for the maps (created when missing)\n"
    "  --zoom N      zoom level from 1 to 18, default 15\n"
    "  --size WxH    map size in pixels, default 600x400\n";

namespace {

const QString Ok = QStringLiteral("OK");

bool ToInt(const QString& AText, int AMin, int AMax, int& AValue) {
    bool ok = false;
    AValue = AText.toInt(&ok);
    return ok && AValue >= AMin && AValue <= AMax;
}

bool MakeOutputFolder(const QString& AFolder) {
    if (QDir().mkpath(AFolder) && QFileInfo(AFolder).isDir())
        return true;
    ReportError(AFolder, QStringLiteral("the output folder cannot be created"));
    return false;
}

// Reports unreadable photos on stderr; nothing else is shown.
class TCliFeedback : public IWorkflowFeedback {
public:
    bool ReadFailed = false;
    void ShowReadError(const QString& AFile, const QString& AMessage) override {
        ReadFailed = true;
        ReportError(AFile, AMessage);
    }
};

// Options and paths; false with the exit status in AStatus when the run ends here.
bool Prepare(const QStringList& AArgs, const char* AHelp, const QStringList& AValueOptions, TCliOptions& AOptions,
             QStringList& APaths, bool& APathFailed, int& AStatus) {
    QString problem;
    if (!ParseCliOptions(AArgs, AValueOptions, AOptions, problem)) {
        AStatus = UsageError(AHelp, problem);
        return false;
    }
    APaths = CheckedPaths(AOptions.Paths, APathFailed);
    return true;
}

// DIR/NAME.EXT for a photo, NAME being its file name without extension; a name this run already gave out gets
// " (k)" so that two photos of the same name never overwrite each other's file.
class TOutputNames {
public:
    TOutputNames(const QString& AFolder, const QString& AExtension)
        : FFolder(QDir(AFolder)), FExtension(AExtension) {}
    QString For(const QString& APhoto) {
        const QString base = QFileInfo(APhoto).completeBaseName();
        QString name = base + FExtension;
        for (int k = 2; FUsed.contains(name); ++k)
            name = QStringLiteral("%1 (%2)%3").arg(base).arg(k).arg(FExtension);
        FUsed.insert(name);
        return FFolder.filePath(name);
    }

private:
    QDir FFolder;
    QString FExtension;
    QSet<QString> FUsed;
};

// tessaly-cli has no map box: the size comes from the command line, and a map is accepted when it is a PNG.
class TCliMapView : public IMapView {
public:
    QSize Size{600, 400};
    QSize MapImageSize() const override { return Size; }
    bool LoadMapImage(const QString& AFile) override {
        QFile file(AFile);
        return file.open(QIODevice::ReadOnly) && file.read(8) == QByteArray("\x89PNG\r\n\x1A\n", 8);
    }
};

} // namespace

int RunThumbnailCommand(const QStringList& AArgs) {
    TCliOptions options;
    QStringList paths;
    bool failed = false;
    int status = 0;
    if (!Prepare(AArgs, ThumbnailHelp, {QStringLiteral("--output"), QStringLiteral("--width")}, options, paths, failed,
                 status))
        return status;
    const QString output = options.Value(QStringLiteral("--output"));
    if (output.isEmpty())
        return UsageError(ThumbnailHelp, QStringLiteral("--output DIR is required"));
    int width = TPhotoMap::ThumbnailWidth;
    const QString widthText = options.Value(QStringLiteral("--width"));
    if (!widthText.isEmpty() && !ToInt(widthText, 1, 65500, width))
        return UsageError(ThumbnailHelp, QStringLiteral("--width must be a number from 1 to 65500"));
    if (!MakeOutputFolder(output))
        return 1;

    TPhotoList list;
    TCliFeedback feedback;
    TPhotoWorkflow workflow(list, &feedback);
    workflow.AddDroppedItems(paths);
    TOutputNames names(output, QStringLiteral(".jpg"));
    failed = failed || feedback.ReadFailed;
    for (int row = 0; row < list.RowCount(); ++row) {
        const QString photo = list.ReadCell(row, TPhotoList::colPath);
        const QString target = names.For(photo);
        const QString error = myTool::ConvertJpegSize(photo, target, width, -1, true);
        failed = failed || !error.isEmpty();
        WriteLine(stdout, QStringLiteral("%1\t%2\t%3").arg(photo, target, error.isEmpty() ? Ok : error));
    }
    std::fflush(stdout);
    return failed ? 1 : 0;
}

int RunLocateCommand(const QStringList& AArgs) {
    TCliOptions options;
    QStringList paths;
    bool failed = false;
    int status = 0;
    if (!Prepare(AArgs, LocateHelp, {}, options, paths, failed, status))
        return status;

    TPhotoList list;
    TCliFeedback feedback;
    TPhotoWorkflow workflow(list, &feedback);
    workflow.AddDroppedItems(paths);
    TCliMapView view;
    TPhotoMap map(list, QCoreApplication::applicationPid(), nullptr, &view);
    failed = failed || feedback.ReadFailed;
    for (int row = 0; row < list.RowCount(); ++row) {
        const QString photo = list.ReadCell(row, TPhotoList::colPath);
        const QString location = list.ReadCell(row, TPhotoList::colLocation);
        QString address, error;
        if (!location.isEmpty())
            address = map.GetAddressByLocation(location, &error);
        if (!error.isEmpty()) {
            failed = true;
            ReportError(photo, error);
        }
        WriteLine(stdout, QStringLiteral("%1\t%2\t%3").arg(photo, location, address));
    }
    std::fflush(stdout);
    return failed ? 1 : 0;
}

int RunMapCommand(const QStringList& AArgs) {
    TCliOptions options;
    QStringList paths;
    bool failed = false;
    int status = 0;
    if (!Prepare(AArgs, MapHelp, {QStringLiteral("--output"), QStringLiteral("--zoom"), QStringLiteral("--size")},
                 options, paths, failed, status))
        return status;
    const QString output = options.Value(QStringLiteral("--output"));
    if (output.isEmpty())
        return UsageError(MapHelp, QStringLiteral("--output DIR is required"));
    int zoom = TPhotoMap::FirstLevel;
    const QString zoomText = options.Value(QStringLiteral("--zoom"));
    if (!zoomText.isEmpty() && !ToInt(zoomText, 1, 18, zoom))
        return UsageError(MapHelp, QStringLiteral("--zoom must be a number from 1 to 18"));
    TCliMapView view;
    const QString sizeText = options.Value(QStringLiteral("--size"));
    if (!sizeText.isEmpty()) {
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
    if (!work.isValid()) {
        ReportError(QStringLiteral("temporary folder"), work.errorString());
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
        if (list.ReadCell(row, TPhotoList::colLocation).isEmpty()) {
            WriteLine(stdout, QStringLiteral("%1\t\t%2").arg(photo, QStringLiteral("no position")));
            continue;
        }
        list.FocusRow(row);
        map.PrepareMap(row, view.Size);
        list.WriteCell(row, TPhotoList::colMapLevel, zoom - 1);
        QString result = map.LoadGoogleMapStaticPng(true);
        if (result.isEmpty())
            result = map.LastDownloadError();
        QString target;
        if (result.isEmpty()) {
            target = names.For(photo);
            QFile made(map.GetMapPath(list.ReadCell(row, TPhotoList::colID)));
            QSaveFile file(target);
            if (!made.open(QIODevice::ReadOnly) || !file.open(QIODevice::WriteOnly) ||
                file.write(made.readAll()) != made.size() || !file.commit())
                result = QStringLiteral("Cannot write file \"%1\". %2").arg(target, file.errorString());
        }
        failed = failed || !result.isEmpty();
        WriteLine(stdout, QStringLiteral("%1\t%2\t%3").arg(photo, result.isEmpty() ? target : QString(),
                                                           result.isEmpty() ? Ok : result));
    }
    std::fflush(stdout);
    return failed ? 1 : 0;
}
