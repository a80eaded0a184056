#pragma once

#include "app/core/PhotoWorkflow.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <string>

// What the commands of tessaly-cli share: output, option parsing, path checks, the language, progress.
// Exit status: 0 success, 1 when a path or photo failed (the others are still processed), 2 for wrong arguments.

// AText as one line, escaped as one field (a path inside it keeps its bytes and cannot break the line).
void WriteLine(std::FILE* AStream, const QString& AText);
// One line of tab-separated fields on stdout, each escaped (EscapeField of util/PathBytes.h): a name can neither
// add a column nor a line, nor steer the terminal.
void WriteFields(const QStringList& AFields);
// "error: AWhat: AMessage" on stderr, both escaped, without the internal code some texts end with.
void ReportError(const QString& AWhat, const QString& AMessage);
// AMessage without an internal code ("(ErrorCode:...)") and the space before it.
QString WithoutErrorCode(const QString& AMessage);
// Writes AData as the file APath (replacing it once complete); empty, or the reason it failed.
std::string WriteWholeFile(const std::string& APath, const std::string& AData);
// The arguments as the system gave them, as paths (util/PathBytes.h): a name that is not UTF-8 keeps its bytes.
QStringList ArgumentPaths(int argc, char* argv[]);
// "tessaly-cli: AProblem" and the command's help on stderr; returns 2.
int UsageError(const char* AHelp, const QString& AProblem);

struct TCliOptions {
    QMap<QString, QString> Values; // option name ("--output") -> value
    QStringList Flags;             // flags given ("--json")
    QStringList Paths;
    QString Value(const QString& AName) const { return Values.value(AName); }
    bool Flag(const QString& AName) const { return Flags.contains(AName); }
};

// Options may come before or between the paths, as "--name value" or "--name=value"; "--" ends them and "-"
// is a path. AValueOptions are the options the command knows that take a value, AFlagOptions those that take
// none. False with AProblem set when an option is unknown or lacks its value, or when no path is given (and no
// "--files-from").
bool ParseCliOptions(const QStringList& AArgs, const QStringList& AValueOptions, TCliOptions& AOptions,
                     QString& AProblem, const QStringList& AFlagOptions = {});

// The names listed in the file AListFile ("-": stdin), one a line, or NUL-separated with ANulSeparated; empty
// entries are passed over. False with AProblem set when the file cannot be read.
bool ReadNameList(const QString& AListFile, bool ANulSeparated, QStringList& ANames, QString& AProblem);

// The paths that exist and can be read, in their order; every other one is reported on stderr with the
// system's reason ("error: PATH: No such file or directory") and sets AFailed. "-" (stdin) is passed on as it is.
QStringList CheckedPaths(const QStringList& APaths, bool& AFailed);

// The system's reason for AError, in the language of the run where it has the words.
QString SystemErrorText(int AError);

// Creates the output folder AFolder with its parents; false, after "error: DIR: the output folder cannot be
// created: <the system's reason>" on stderr, when it cannot be made or is not a folder.
bool MakeOutputFolder(const QString& AFolder);

// Loads the language texts for this run: ALanguage by its own name or its file's name, in any case; empty
// means the stored language (a stored one that went missing leaves the texts empty, as the window does).
// Only reads the settings file. False with AProblem listing the valid names when ALanguage is unknown.
bool LoadCliLanguage(const QString& ALanguage, QString& AProblem);

// The help lines of "--files-from" and "-0", which TCliRun adds to every command that takes them.
#define TESSALY_CLI_FILES_FROM_HELP                                                                                    \
    "  --files-from FILE  also the paths listed in FILE, one a line (\"-\": stdin)\n"                                  \
    "  -0               the list of --files-from is NUL-separated (names may hold newlines)\n"

// "i/n path" on stderr, rewritten in place, when stderr is a terminal; silent otherwise.
class TCliProgress {
public:
    TCliProgress();
    ~TCliProgress();
    void Show(int AIndex, int ACount, const QString& AItem);
    // Removes the progress line (before other output on stderr).
    void Clear();

private:
    bool FEnabled = false;
    bool FShown = false;
};

// One file's line of --json: path (and path_bytes, base64, when the name is no valid UTF-8), type, latitude,
// longitude, places, supported, status; text, copy and error are null for the caller to fill in.
QJsonObject JsonRecord(const QString& APath, const QString& AType, const QString& ALocation, const QString& APlaces,
                       bool ASupported, const QString& AStatus);
// ARecord as one line on stdout.
void WriteJson(const QJsonObject& ARecord);

// The workflow's feedback for every command: photos that cannot be read are reported on stderr (and as JSON
// records with Json) and counted; with ShowsProgress, a terminal on stderr sees how far the work has come.
class TCliFeedback : public IWorkflowFeedback {
public:
    int ReadFailures = 0;
    bool Json = false;
    bool ShowsProgress = false;
    TCliProgress Progress;

    void ShowReadError(const QString& AFile, const QString& AMessage) override;
    void ShowLoadingStatus(int AIndex, int ACount) override;
    void ShowCleaning(int AIndex, int ACount, const QString& AFile) override;
};

// What a command takes besides its paths.
struct TCliCommandSetup {
    const char* Help = "";      // printed after a usage error
    QStringList ValueOptions{}; // options that take a value ("--output"); with "--language" the run speaks it
    QStringList FlagOptions{};  // options that take none ("--json" also makes the feedback write JSON)
    bool FilesFrom = true;      // "--files-from FILE" and "-0"
    bool Progress = false;      // progress on a terminal while reading and cleaning
};

// The one setup of every command: its options, the language texts, the paths (given and listed by --files-from,
// checked), and the feedback the workflow reports to.
class TCliRun {
public:
    explicit TCliRun(TCliCommandSetup ASetup);

    // Parses AArgs (ParseCliOptions), loads the language (LoadCliLanguage: the "--language" given when the command
    // takes it, else the stored one, which commands without the option still speak), reads the list of
    // "--files-from" and checks every path (CheckedPaths). False with Status set when the run ends here: 2 after the
    // usage text for wrong arguments, 1 when the list cannot be read.
    bool Prepare(const QStringList& AArgs);
    // "tessaly-cli: AProblem" and the command's help on stderr; returns 2.
    int Usage(const QString& AProblem) const { return UsageError(FSetup.Help, AProblem); }
    // A path could not be read or a photo failed to load: the exit status is 1.
    bool InputFailed() const { return PathFailed || Feedback.ReadFailures > 0; }

    TCliOptions Options;
    QStringList Paths; // those that exist and can be read, in their order; "-" as given
    bool PathFailed = false;
    int Status = 0;
    TCliFeedback Feedback;

private:
    TCliCommandSetup FSetup;
};
