#include "cli/ListCleanCommands.h"

#include "app/core/PhotoList.h"
#include "app/core/PhotoWorkflow.h"
#include "cli/CliSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <cstdio>

const char ListHelp[] =
    "usage: tessaly-cli list [--language NAME] PATH...\n"
    "  Reads the GPS position of every JPEG photo among PATH (folders are searched recursively) and prints\n"
    "  position, path, decimal position, degrees-minutes-seconds, status and where position data was found\n"
    "  (exif, xmp, exif2, xmp2, maker, video, mpf, joined by \"+\"; empty for nowhere), separated by tabs.\n"
    "  One photo is one line: in every field tab, line feed, carriage return and backslash are written as\n"
    "  \\t \\n \\r \\\\, other control characters and bytes of a name that are not UTF-8 as \\xHH. The other\n"
    "  commands write their fields the same way.\n"
    "  --language NAME  texts in this language (its own name or its file's name); default: the stored one\n";
const char CleanHelp[] =
    "usage: tessaly-cli clean --output DIR [--in-place] [--language NAME] PATH...\n"
    "  Writes a copy of every JPEG photo among PATH into DIR without its GPS position and prints\n"
    "  path, copy and status, separated by tabs and escaped as list does. Errors and a closing summary go to\n"
    "  stderr.\n"
    "  --output DIR     folder for the copies (created when missing)\n"
    "  --in-place       DIR may hold some of the photos themselves: their GPS data is removed in place\n"
    "  --language NAME  texts in this language (its own name or its file's name); default: the stored one\n";

namespace {

// Reports unreadable photos on stderr and, on a terminal, how far the work has come.
class TCliFeedback : public IWorkflowFeedback {
public:
    int ReadFailures = 0;
    TCliProgress Progress;
    void ShowReadError(const QString& AFile, const QString& AMessage) override {
        ++ReadFailures;
        Progress.Clear();
        ReportError(AFile, AMessage);
    }
    void ShowLoadingStatus(int AIndex, int ACount) override {
        Progress.Show(AIndex, ACount, QStringLiteral("reading"));
    }
    void ShowCleaning(int AIndex, int ACount, const QString& AFile) override { Progress.Show(AIndex, ACount, AFile); }
};

QString StatusText(const TPhotoList& AList, int ARow) {
    return AList.StatusEntry(AList.ReadCell(ARow, TPhotoList::colID).toInt()).Description;
}

} // namespace

int RunListCommand(const QStringList& AArgs) {
    TCliOptions options;
    QStringList paths;
    bool pathFailed = false;
    int status = 0;
    if (!PrepareCliRun(AArgs, ListHelp, {QStringLiteral("--language")}, options, paths, pathFailed, status))
        return status;

    TPhotoList list;
    TCliFeedback feedback;
    TPhotoWorkflow workflow(list, &feedback);
    workflow.AddDroppedItems(paths);
    feedback.Progress.Clear();
    for (int row = 0; row < list.RowCount(); ++row) {
        const QString places = list.StatusEntry(list.ReadCell(row, TPhotoList::colID).toInt()).Places;
        WriteFields({QString::number(row), list.ReadCell(row, TPhotoList::colPath),
                     list.ReadCell(row, TPhotoList::colLocation), list.ReadCell(row, TPhotoList::colDFM),
                     StatusText(list, row), places});
    }
    std::fflush(stdout);
    return pathFailed || feedback.ReadFailures > 0 ? 1 : 0;
}

int RunCleanCommand(const QStringList& AArgs) {
    // --in-place is a flag, the other options take values: take it out before they are parsed.
    QStringList args = AArgs;
    bool inPlace = false;
    for (qsizetype i = 0; i < args.size() && args[i] != QLatin1String("--");) {
        if (args[i] == QLatin1String("--in-place")) {
            inPlace = true;
            args.removeAt(i);
        } else {
            ++i;
        }
    }
    TCliOptions options;
    QStringList paths;
    bool pathFailed = false;
    int status = 0;
    if (!PrepareCliRun(args, CleanHelp, {QStringLiteral("--language"), QStringLiteral("--output")}, options, paths,
                 pathFailed, status))
        return status;
    const QString output = options.Value(QStringLiteral("--output"));
    if (output.isEmpty())
        return UsageError(CleanHelp, QStringLiteral("--output DIR is required"));
    if (!MakeOutputFolder(output))
        return 1;

    TPhotoList list;
    TCliFeedback feedback;
    TPhotoWorkflow workflow(list, &feedback);
    // A batch has no window to keep responsive: every core reads photos and writes copies.
    workflow.SetWorkerThreads(QThread::idealThreadCount());
    // Copies are written while the photos after them are still being read, unless the output folder could hold
    // one of the photos (then every photo is read first, as the check below needs).
    std::optional<QVector<TCleanOutcome>> outcomes = workflow.AddAndCleanInto(paths, output);
    if (!outcomes) {
        workflow.AddDroppedItems(paths);
        // Cleaning into the photos' own folder removes their GPS data from the photos themselves: only when asked.
        if (const QStringList own = workflow.ListedPhotosIn(output); !own.isEmpty() && !inPlace) {
            feedback.Progress.Clear();
            return UsageError(CleanHelp,
                              QStringLiteral("%1 holds %2 of the photos themselves (%3); cleaning into it would "
                                             "remove their GPS data in place. Give --in-place to allow that.")
                                  .arg(output)
                                  .arg(own.size())
                                  .arg(own.first()));
        }
        outcomes = workflow.CleanAllInto(output);
    }
    feedback.Progress.Clear();
    int removed = 0, failed = 0;
    for (const TCleanOutcome& outcome : *outcomes) {
        WriteFields({outcome.Source, outcome.Target, StatusText(list, outcome.Row)});
        if (outcome.Failed) {
            ++failed;
            ReportError(outcome.Source, outcome.Message);
        } else if (outcome.PositionRemoved) {
            ++removed;
        }
    }
    std::fflush(stdout);
    failed += feedback.ReadFailures;
    const int photos = static_cast<int>(outcomes->size()) + feedback.ReadFailures;
    WriteLine(stderr, QStringLiteral("%1 photos: %2 positions removed, %3 without a position, %4 failed; copies in %5")
                          .arg(photos)
                          .arg(removed)
                          .arg(photos - removed - failed)
                          .arg(failed)
                          .arg(QDir::toNativeSeparators(QFileInfo(workflow.FOutputPath).absoluteFilePath())));
    return pathFailed || failed > 0 ? 1 : 0;
}
