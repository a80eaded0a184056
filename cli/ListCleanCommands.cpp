/*
 * Implements the list and clean commands on top of TCliRun, which parses options, loads the
 * language and checks paths before any work starts. Both hand their paths to a TPhotoWorkflow that
 * fills a TPhotoList, with a TCliFeedback reporting unreadable photos and drawing progress on
 * stderr. list prints each row of the filled list, either as escaped tab fields or as one JSON
 * object per line. clean either passes one photo from stdin to stdout through a private temporary
 * folder, or cleans a batch into an output folder and prints one outcome per photo, then a summary
 * on stderr. The progress line is cleared before results are printed so it never mixes with them.
 */
#include "cli/ListCleanCommands.h"

#include "util/PathBytes.h"

#include "app/core/PhotoList.h"
#include "app/core/PhotoWorkflow.h"
#include "cli/CliSupport.h"

#include "app/core/PhotoEngine.h"
#include "exif/Exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

// Printed by run.Usage after wrong arguments; the files-from lines are joined on by string literal
// concatenation.
const char ListHelp[] =
    "usage: tessaly-cli list [--json] [--language NAME] [--files-from FILE [-0]] PATH...\n"
    "  Reads the GPS position of every photo and video among PATH (folders are searched recursively) and prints\n"
    "  position, path, decimal position, degrees-minutes-seconds, status and where position data was found\n"
    "  (exif, xmp, exif2, xmp2, maker, video, mpf; in a video file video-keys, video-xyz, video-loci,\n"
    "  video-track; joined by \"+\"; empty for nowhere), separated by tabs.\n"
    "  Files are judged by their content, not their names. Types Tessaly cannot clean yet (GIF, RAF, ORF, RW2,\n"
    "  raws, ...) are listed with the status \"Not supported: position not checked\". A file named here that is no\n"
    "  photo or video is an error; inside a folder it is skipped and counted on stderr.\n"
    "  One photo is one line: in every field tab, line feed, carriage return and backslash are written as\n"
    "  \\t \\n \\r \\\\, other control characters and bytes of a name that are not UTF-8 as \\xHH. The other\n"
    "  commands write their fields the same way.\n"
    "  --json           one JSON object per file and line instead: path, type, latitude, longitude, places,\n"
    "                   supported, status (position, none, unsupported, error), text, copy, error\n"
    "  --language NAME  texts in this language (its own name or its file's name); default: the stored one\n"
    TESSALY_CLI_FILES_FROM_HELP;
// Shown by run.Usage for every usage error of clean, including the stream form's misuse and a
// missing --output.
const char CleanHelp[] =
    "usage: tessaly-cli clean --output DIR [--overwrite] [--in-place] [--json] [--language NAME]\n"
    "                         [--files-from FILE [-0]] PATH...\n"
    "       tessaly-cli clean - < PHOTO > COPY\n"
    "  Writes a copy of every photo among PATH into DIR without its GPS position and prints\n"
    "  path, copy and status, separated by tabs and escaped as list does. Errors and a closing summary go to\n"
    "  stderr.\n"
    "  A file already in DIR under a copy's name is never replaced unless it holds the very same bytes: the copy\n"
    "  takes the next free name (\"NAME (2).jpg\") and its status says so. Types Tessaly cannot clean yet are\n"
    "  never copied; they are reported and make the exit status 1.\n"
    "  -                the one photo on stdin, its clean copy on stdout; nothing is written there unless the copy\n"
    "                   is complete and verified (exit status 1 and the reason on stderr otherwise)\n"
    "  --output DIR     folder for the copies (created when missing)\n"
    "  --overwrite      replace files of the copies' names in DIR\n"
    "  --in-place       DIR may hold some of the photos themselves: their GPS data is removed in place\n"
    "  --json           one JSON object per file and line instead: path, type, latitude, longitude and places (what\n"
    "                   the photo held), supported, status (removed, none, unsupported, failed), text, copy,\n"
    "                   renamed, error\n"
    "  --language NAME  texts in this language (its own name or its file's name); default: the stored one\n"
    TESSALY_CLI_FILES_FROM_HELP;

namespace {

// The row's colID cell, read as an int, is the key of its status entry; both commands print that
// entry's Description as the status text.
QString StatusText(const TPhotoList& AList, int ARow) {
    return AList.StatusEntry(AList.ReadCell(ARow, TPhotoList::colID).toInt()).Description;
}

// Copies AFrom from its position to its end onto ATo; the reason of a failure, empty on success.
QString CopyToEnd(QFile& AFrom, QFile& ATo) {
    // Reads in chunks of 1 << 20 = 1,048,576 bytes; an empty chunk ends the loop both at the end
    // and on a read error, which is why AFrom's error is checked after the loop. A short write
    // returns ATo's reason at once.
    for (;;) {
        const QByteArray chunk = AFrom.read(1 << 20);
        if (chunk.isEmpty())
            break;
        if (ATo.write(chunk) != chunk.size())
            return ATo.errorString();
    }
    if (AFrom.error() != QFileDevice::NoError)
        return AFrom.errorString();
    // The flush makes buffered bytes reach the file or stdout before success is reported, so a
    // failure there still yields a reason.
    return ATo.flush() ? QString() : ATo.errorString();
}

// Writes the one file on stdin to stdout without its position: read whole into a private temporary folder, cleaned
// and verified there, and only then passed on.
int CleanStream() {
    // "-" is the name under which every failure of the stream is reported on stderr.
    const QString stream = QStringLiteral("-");
    // The folder and its files are removed when it goes out of scope, on every return path below.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        ReportError(stream, QStringLiteral("no temporary folder: ") + folder.errorString());
        return 1;
    }
    const QString input = folder.filePath(QStringLiteral("in"));
    const QString output = folder.filePath(QStringLiteral("out"));
    QFile in, inCopy(input);
    QString problem;
    // WriteCleanCopy works on a named file, so stdin is first copied whole into "in"; nothing goes
    // to stdout until that copy and the cleaning have both succeeded.
    if (!in.open(stdin, QIODevice::ReadOnly) || !inCopy.open(QIODevice::WriteOnly))
        problem = inCopy.errorString();
    else
        problem = CopyToEnd(in, inCopy);
    if (!problem.isEmpty()) {
        ReportError(stream, problem);
        return 1;
    }
    // Closed before WriteCleanCopy opens "in" by name, so every byte written is in the file it
    // reads.
    inCopy.close();
    // Any std::exception from cleaning or verifying ends the run with status 1, its text on stderr
    // and nothing on stdout.
    try {
        WriteCleanCopy(input, output);
    } catch (const std::exception& e) {
        ReportError(stream, QString::fromUtf8(ErrorText(e)));
        return 1;
    }
    QFile copy(output), out;
    if (!copy.open(QIODevice::ReadOnly) || !out.open(stdout, QIODevice::WriteOnly))
        problem = copy.errorString();
    else
        problem = CopyToEnd(copy, out);
    if (!problem.isEmpty()) {
        // The "stdout: " prefix tells this failure apart from one in reading or cleaning.
        ReportError(stream, QStringLiteral("stdout: ") + problem);
        return 1;
    }
    return 0;
}

} // namespace

// Exit status is 2 for wrong arguments and 1 when the --files-from list cannot be read, both from
// Prepare; otherwise it is 1 only when a path or photo could not be read.
int RunListCommand(const QStringList& AArgs) {
    TCliRun run({.Help = ListHelp,
                 .ValueOptions = {QStringLiteral("--language")},
                 .FlagOptions = {QStringLiteral("--json")},
                 .Progress = true});
    if (!run.Prepare(AArgs))
        return run.Status;
    TCliFeedback& feedback = run.Feedback;

    TPhotoList list;
    TPhotoWorkflow workflow(list, &feedback);
    // Reads every path as a drop onto the window would; photos that cannot be read are reported by
    // the feedback and counted in ReadFailures rather than becoming rows.
    workflow.AddDroppedItems(run.Paths);
    // Cleared before the rows are printed so the progress line on a terminal does not stay between
    // them and later stderr output.
    feedback.Progress.Clear();
    for (int row = 0; row < list.RowCount(); ++row) {
        const TStatusEntry entry = list.StatusEntry(list.ReadCell(row, TPhotoList::colID).toInt());
        const QString& places = entry.Places;
        if (feedback.Json) {
            const QString location = list.ReadCell(row, TPhotoList::colLocation);
            // Unsupported wins over everything; a supported row with an empty location is "none",
            // any other "position".
            QJsonObject record =
                JsonRecord(list.ReadCell(row, TPhotoList::colPath), entry.Type, location, places, entry.Supported,
                           !entry.Supported     ? QStringLiteral("unsupported")
                           : location.isEmpty() ? QStringLiteral("none")
                                                : QStringLiteral("position"));
            // JsonRecord leaves text null, so the status description is filled in here.
            record[QStringLiteral("text")] = entry.Description;
            WriteJson(record);
            continue;
        }
        // The first field is the row index from 0: the third row prints 2.
        WriteFields({QString::number(row), list.ReadCell(row, TPhotoList::colPath),
                     list.ReadCell(row, TPhotoList::colLocation), list.ReadCell(row, TPhotoList::colDFM),
                     StatusText(list, row), places});
    }
    std::fflush(stdout);
    // Unsupported types do not change the exit status of list; only a failed path check or a read
    // failure does.
    return run.InputFailed() ? 1 : 0;
}

int RunCleanCommand(const QStringList& AArgs) {
    TCliRun run({.Help = CleanHelp,
                 .ValueOptions = {QStringLiteral("--language"), QStringLiteral("--output")},
                 .FlagOptions = {QStringLiteral("--in-place"), QStringLiteral("--overwrite"), QStringLiteral("--json")},
                 .Progress = true});
    if (!run.Prepare(AArgs))
        return run.Status;
    const TCliOptions& options = run.Options;
    const QStringList& paths = run.Paths;
    TCliFeedback& feedback = run.Feedback;
    const bool inPlace = options.Flag(QStringLiteral("--in-place"));
    const QString output = options.Value(QStringLiteral("--output"));
    // Checks the paths as given, not run.Paths: a "-" anywhere switches to the stream form, and
    // any other path, --output or --json beside it is a usage error with status 2.
    if (options.Paths.contains(QLatin1String("-"))) {
        if (options.Paths.size() != 1 || !output.isEmpty() || options.Flag(QStringLiteral("--json")))
            return run.Usage(QStringLiteral("- (stdin to stdout) goes alone, without --output or --json"));
        return CleanStream();
    }
    // Checked only after the stream form returned, because that form must have no --output.
    if (output.isEmpty())
        return run.Usage(QStringLiteral("--output DIR is required"));
    // MakeOutputFolder has already reported the reason on stderr.
    if (!MakeOutputFolder(output))
        return 1;

    TPhotoList list;
    TPhotoWorkflow workflow(list, &feedback);
    // Without --overwrite a clash keeps both files, the copy taking the next free name such as
    // "NAME (2).jpg".
    workflow.SetNameClash(options.Flag(QStringLiteral("--overwrite")) ? TNameClash::Replace : TNameClash::KeepBoth);
    // A batch has no window to keep responsive: every core reads photos and writes copies.
    workflow.SetWorkerThreads(QThread::idealThreadCount());
    // Copies are written while the photos after them are still being read, unless the output folder could hold
    // one of the photos (then every photo is read first, as the check below needs).
    std::optional<QVector<TCleanOutcome>> outcomes = workflow.AddAndCleanInto(paths, output);
    // No outcomes means the photos were not cleaned while being read; they are then all read first
    // so the own-folder check can see every photo before anything is written.
    if (!outcomes) {
        workflow.AddDroppedItems(paths);
        // Cleaning into the photos' own folder removes their GPS data from the photos themselves: only when asked.
        if (const QStringList own = workflow.ListedPhotosIn(output); !own.isEmpty() && !inPlace) {
            // Cleared before the usage text; the run ends with status 2 and no copy written.
            feedback.Progress.Clear();
            return run.Usage(QStringLiteral("%1 holds %2 of the photos themselves (%3); cleaning into it would "
                                            "remove their GPS data in place. Give --in-place to allow that.")
                                 .arg(output)
                                 .arg(own.size())
                                 .arg(own.first()));
        }
        // Cleans every row read above into the output folder.
        outcomes = workflow.CleanAllInto(output);
    }
    feedback.Progress.Clear();
    int removed = 0, failed = 0, unsupported = 0, renamed = 0;
    for (const TCleanOutcome& outcome : *outcomes) {
        // Unsupported outcomes carry their own message; every other one prints its row's status
        // text from the list.
        const QString text = outcome.Unsupported ? outcome.Message : StatusText(list, outcome.Row);
        if (feedback.Json) {
            // Precedence of the JSON status: unsupported, then failed, then removed, else none.
            QJsonObject record =
                JsonRecord(outcome.Source, outcome.Type, outcome.Location, outcome.Places, !outcome.Unsupported,
                           outcome.Unsupported       ? QStringLiteral("unsupported")
                           : outcome.Failed          ? QStringLiteral("failed")
                           : outcome.PositionRemoved ? QStringLiteral("removed")
                                                     : QStringLiteral("none"));
            record[QStringLiteral("text")] = text;
            // copy is set only when a copy was written; renamed is always set, error only for
            // failed or unsupported outcomes.
            if (!outcome.Failed && !outcome.Unsupported)
                record[QStringLiteral("copy")] = outcome.Target;
            record[QStringLiteral("renamed")] = outcome.Renamed;
            if (outcome.Failed || outcome.Unsupported)
                record[QStringLiteral("error")] = outcome.Message;
            WriteJson(record);
        } else {
            WriteFields({outcome.Source, outcome.Target, text});
        }
        // Each failed or unsupported outcome is also reported on stderr, after its line on stdout.
        if (outcome.Unsupported) {
            ++unsupported;
            ReportError(outcome.Source, outcome.Message);
        } else if (outcome.Failed) {
            ++failed;
            ReportError(outcome.Source, outcome.Message);
        } else {
            // Removed and renamed are counted only among successful outcomes.
            removed += outcome.PositionRemoved ? 1 : 0;
            renamed += outcome.Renamed ? 1 : 0;
        }
    }
    std::fflush(stdout);
    // Photos that could not be read have no outcome, so they are added both to failed and to the
    // total. Example: 10 outcomes, 2 read failures, 5 removed, 1 failed outcome, 1 unsupported
    // gives 12 photos, 3 failed, 12 - 5 - 3 - 1 = 3 without a position.
    failed += feedback.ReadFailures;
    const int photos = static_cast<int>(outcomes->size()) + feedback.ReadFailures;
    // The usual line; what else happened follows it only when it did.
    QString summary = QStringLiteral("%1 photos: %2 positions removed, %3 without a position, %4 failed")
                          .arg(photos)
                          .arg(removed)
                          .arg(photos - removed - failed - unsupported)
                          .arg(failed);
    if (unsupported > 0)
        summary += QStringLiteral(", %1 not supported (position not checked, not copied)").arg(unsupported);
    if (renamed > 0)
        summary += QStringLiteral(", %1 saved under a new name").arg(renamed);
    // Counts the files inside folders that were no photo or video and were passed over.
    if (workflow.SkippedFiles() > 0)
        summary += QStringLiteral(", %1 other files skipped").arg(workflow.SkippedFiles());
    // The folder is shown as the absolute path the workflow used, in the platform's separators.
    WriteLine(stderr, summary + QStringLiteral("; copies in %1")
                                    .arg(QDir::toNativeSeparators(QFileInfo(workflow.FOutputPath).absoluteFilePath())));
    // Status 1 when a path check failed, any photo failed (read failures included) or any type was
    // unsupported.
    return run.PathFailed || failed > 0 || unsupported > 0 ? 1 : 0;
}
