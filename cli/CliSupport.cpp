/*
 * Helpers shared by the command-line programs: escaped text lines and tab-separated fields, error
 * lines on stderr, option parsing, name lists, path checks, loading the interface language, and
 * JSON records. A command makes a TCliRun, whose Prepare parses options, loads the language, reads
 * any --files-from list and checks each path, leaving an exit status when one of these fails.
 * TCliFeedback and TCliProgress then report on each photo, and the progress line is erased before
 * an error line so the two do not mix. Paths are held as QString and turned back into native bytes
 * with EncodePath before each system call.
 */
#include "cli/CliSupport.h"

#include "app/core/PhotoList.h"
#include "exif/ExifJpegSave.h"
#include "product/myProduct.h"
#include "util/PathBytes.h"
#include "util/myTool.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

void WriteLine(std::FILE* AStream, const QString& AText) {
    const std::string line = EscapeField(AText) + '\n';
    std::fwrite(line.data(), 1, line.size(), AStream);
}

// Each field is escaped and the fields are joined by tabs; an empty list still writes a bare
// newline.
void WriteFields(const QStringList& AFields) {
    std::string line;
    for (qsizetype i = 0; i < AFields.size(); ++i) {
        if (i > 0)
            line += '\t';
        line += EscapeField(AFields[i]);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// Drops every "(ErrorCode: ...)" part with the white space before it, then trims, so "disk full
// (ErrorCode: 28)" becomes "disk full".
QString WithoutErrorCode(const QString& AMessage) {
    static const QRegularExpression code(QStringLiteral("\\s*\\(ErrorCode:[^)]*\\)"));
    return QString(AMessage).remove(code).trimmed();
}

void ReportError(const QString& AWhat, const QString& AMessage) {
    std::fflush(stdout); // keeps the two streams in order when both go to one terminal
    // Both the subject and the message are escaped before they are joined into the one error line.
    const std::string line = "error: " + EscapeField(AWhat) + ": " + EscapeField(WithoutErrorCode(AMessage)) + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Returns an empty string on success; an exception from the atomic replacement becomes the
// returned text instead of propagating.
std::string WriteWholeFile(const std::string& APath, const std::string& AData) {
    TFileReplaceOptions options;
    options.Durable = false;
    try {
        ReplaceFileAtomically(
            APath, [&](TStream& AOut) { AOut.WriteBuffer(AData.data(), static_cast<std::int64_t>(AData.size())); },
            options);
    } catch (const std::exception& e) {
        return ErrorText(e);
    }
    return {};
}

// Every argument, the program name included, is decoded from its bytes with DecodePath; callers
// remove the first one themselves.
QStringList ArgumentPaths(int argc, char* argv[]) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << DecodePath(argv[i]);
    return args;
}

// Prints the problem when there is one, then the command's whole help, both to stderr; 2 is the
// exit status for wrong arguments.
int UsageError(const char* AHelp, const QString& AProblem) {
    if (!AProblem.isEmpty())
        WriteLine(stderr, QStringLiteral("tessaly-cli: ") + AProblem);
    std::fputs(AHelp, stderr);
    return 2;
}

// Arguments that do not start with '-', a lone "-" (stdin) and everything after "--" are paths.
// Flags are recorded once, however often they are given.
bool ParseCliOptions(const QStringList& AArgs, const QStringList& AValueOptions, TCliOptions& AOptions,
                     QString& AProblem, const QStringList& AFlagOptions) {
    bool optionsEnded = false;
    for (int i = 0; i < AArgs.size(); ++i) {
        const QString& arg = AArgs[i];
        if (optionsEnded || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            AOptions.Paths << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        QString name = arg;
        QString value;
        bool hasValue = false;
        const int equals = arg.indexOf(QLatin1Char('='));
        // Only long options split at '=': "--out=x" gives name "--out" and value "x". A flag
        // written with "=value" is then looked up as a value option and fails unless it is one.
        if (arg.startsWith(QLatin1String("--")) && equals > 0) {
            name = arg.left(equals);
            value = arg.mid(equals + 1);
            hasValue = true;
        }
        if (!hasValue && AFlagOptions.contains(name)) {
            if (!AOptions.Flags.contains(name))
                AOptions.Flags << name;
            continue;
        }
        if (!AValueOptions.contains(name)) {
            AProblem = QStringLiteral("unknown option %1").arg(name);
            return false;
        }
        // Without '=', the next argument is the value even when it starts with '-': "--out -x"
        // gives the value "-x".
        if (!hasValue) {
            if (i + 1 >= AArgs.size()) {
                AProblem = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            value = AArgs[++i];
        }
        if (value.isEmpty()) {
            AProblem = QStringLiteral("%1 needs a value").arg(name);
            return false;
        }
        AOptions.Values.insert(name, value);
    }
    // With no path at all, a --files-from list must supply the names.
    if (AOptions.Paths.isEmpty() && !AOptions.Values.contains(QStringLiteral("--files-from"))) {
        AProblem = QStringLiteral("no photo or folder given");
        return false;
    }
    return true;
}

// Reads the whole list, from the named file or, for "-", from stdin; a read error after opening is
// reported too. Names split on NUL or newline, and empty names are skipped, so a trailing
// separator or a blank line does no harm. A newline-separated list keeps any carriage return as
// part of a name.
bool ReadNameList(const QString& AListFile, bool ANulSeparated, QStringList& ANames, QString& AProblem) {
    QFile file;
    const bool opened =
        AListFile == QLatin1String("-")
            ? file.open(stdin, QIODevice::ReadOnly)
            : (file.setFileName(QFile::decodeName(EncodePath(AListFile).c_str())), file.open(QIODevice::ReadOnly));
    if (!opened) {
        AProblem = file.errorString();
        return false;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        AProblem = file.errorString();
        return false;
    }
    // Names are bytes as the file system keeps them; only the separator is taken away.
    for (const QByteArray& name : data.split(ANulSeparated ? '\0' : '\n'))
        if (!name.isEmpty())
            ANames << DecodePath(std::string_view(name.constData(), static_cast<std::size_t>(name.size())));
    return true;
}

// A path is kept when it exists and is readable, and a folder must also be searchable (R_OK |
// X_OK). Otherwise its error is reported, AFailed is set, and the other paths are still checked.
// AFailed is only ever set to true here, never reset.
QStringList CheckedPaths(const QStringList& APaths, bool& AFailed) {
    QStringList result;
    for (const QString& path : APaths) {
        if (path == QLatin1String("-")) { // stdin: the command says whether it takes it
            result << path;
            continue;
        }
        const std::string native = EncodePath(path);
        struct stat info {};
        int error = 0;
        if (::stat(native.c_str(), &info) != 0)
            error = errno;
        else if (::access(native.c_str(), S_ISDIR(info.st_mode) ? R_OK | X_OK : R_OK) != 0)
            error = errno;
        if (error != 0) {
            ReportError(path, SystemErrorText(error));
            AFailed = true;
            continue;
        }
        result << path;
    }
    return result;
}

// ENOENT and EACCES take the language file's text when it has one; any other code uses the
// system's text.
QString SystemErrorText(int AError) {
    if (AError == ENOENT)
        return myProduct::GetLanguageTextOr(QStringLiteral("Text.ErrorNoSuchFile"),
                                            QString::fromLocal8Bit(std::strerror(AError)));
    if (AError == EACCES)
        return myProduct::GetLanguageTextOr(QStringLiteral("Text.ErrorPermissionDenied"),
                                            QString::fromLocal8Bit(std::strerror(AError)));
    return QString::fromLocal8Bit(std::strerror(AError));
}

bool MakeOutputFolder(const QString& AFolder) {
    std::error_code error;
    const std::filesystem::path folder(EncodePath(AFolder));
    // create_directories returns false without an error when the path already exists; that counts
    // as success only for a directory, so an existing file gives not_a_directory.
    if (!std::filesystem::create_directories(folder, error) && !error && !std::filesystem::is_directory(folder, error))
        error = std::make_error_code(std::errc::not_a_directory);
    if (!error)
        return true;
    ReportError(AFolder, myProduct::GetLanguageTextOr(QStringLiteral("Text.OutputFolderNotMade"),
                                                      QStringLiteral("the output folder cannot be created")) +
                             QStringLiteral(": ") + QString::fromLocal8Bit(error.message().c_str()));
    return false;
}

namespace {

struct TLanguageFile {
    QString Name; // the language's own name, as the settings file stores it
    QString Path;
};

// The enumeration is node text: a comma-separated "Languages" list, and a node named after each
// language plus "_Path" that holds its file.
QList<TLanguageFile> LanguageFiles() {
    const QString list = myProduct::EnumLanguagesAndPath();
    QList<TLanguageFile> files;
    for (const QString& name :
         myTool::GetNode(list, QStringLiteral("Languages")).split(QLatin1Char(','), Qt::SkipEmptyParts))
        files.append({name, myTool::GetNode(list, name + QStringLiteral("_Path"))});
    return files;
}

// The language's own name for ALanguage given by own name or file name, case ignored; empty when unknown.
QString ResolveLanguage(const QList<TLanguageFile>& AFiles, const QString& ALanguage) {
    // An exact match of the own name is tried before any case-insensitive one, so "english" can
    // still match a file English.xml by its base name.
    for (const TLanguageFile& file : AFiles)
        if (file.Name == ALanguage)
            return file.Name;
    for (const TLanguageFile& file : AFiles)
        if (file.Name.compare(ALanguage, Qt::CaseInsensitive) == 0 ||
            QFileInfo(file.Path).completeBaseName().compare(ALanguage, Qt::CaseInsensitive) == 0)
            return file.Name;
    return {};
}

// Each language is listed by the base name of its file, with its own name in parentheses when the
// two differ.
QString ValidLanguageNames(const QList<TLanguageFile>& AFiles) {
    QStringList names;
    for (const TLanguageFile& file : AFiles) {
        const QString fileName = QFileInfo(file.Path).completeBaseName();
        names << (fileName == file.Name ? file.Name : QStringLiteral("%1 (%2)").arg(fileName, file.Name));
    }
    return names.isEmpty() ? QStringLiteral("none found in %1").arg(myProduct::GetProductLanguagePath())
                           : names.join(QStringLiteral(", "));
}

} // namespace

bool LoadCliLanguage(const QString& ALanguage, QString& AProblem) {
    // Succeeds only when the file parses and its description equals the expected name, so a file
    // that holds another language is refused.
    const auto load = [](const QString& APath, const QString& ALanguageName) {
        try {
            myProduct::LanguageXML().LoadFromFile(APath);
            return myProduct::LanguageXML().ReadDesc() == ALanguageName;
        } catch (const std::exception&) {
            return false;
        }
    };
    QString language;
    bool loaded = false;
    // With no language asked for, the stored setting (English by default) is tried through its own
    // file first; a name containing '/' is never used to build that path.
    if (ALanguage.isEmpty()) {
        language = myProduct::StoredSetting(QStringLiteral("User/Language"), QStringLiteral("English"));
        // The language's own file, named after it, is read alone: a batch run starts without reading them all.
        const QString own = myProduct::GetProductLanguagePath() + language + QStringLiteral(".xml");
        loaded = !language.contains(QLatin1Char('/')) && QFileInfo(own).isFile() && load(own, language);
    }
    // Fallback: the full list is read. A language asked for must resolve and load. When the stored
    // one cannot be loaded, the language data is reset to empty and the call still succeeds.
    if (!loaded) {
        const QList<TLanguageFile> files = LanguageFiles();
        if (!ALanguage.isEmpty()) {
            language = ResolveLanguage(files, ALanguage);
            if (language.isEmpty()) {
                AProblem = QStringLiteral("unknown language \"%1\"; valid names: %2")
                               .arg(ALanguage, ValidLanguageNames(files));
                return false;
            }
        }
        QString path;
        // When several entries share the name, the last one wins.
        for (const TLanguageFile& file : files)
            if (file.Name == language)
                path = file.Path;
        if (path.isEmpty() || !load(path, language)) {
            myProduct::LanguageXML() = TMyXML();
            if (!ALanguage.isEmpty()) {
                AProblem = QStringLiteral("the language file %1 cannot be read").arg(path);
                return false;
            }
        }
    }
    // Refreshed after every load attempt, so it follows whichever language ended up loaded, or the
    // empty data.
    NoLocationText = myProduct::GetLanguageText(QStringLiteral("Text.NoLocationFound"));
    return true;
}

TCliRun::TCliRun(TCliCommandSetup ASetup) : FSetup(std::move(ASetup)) {
    Feedback.ShowsProgress = FSetup.Progress;
}

// The order matters: options are parsed before the language loads, and the language loads before
// CheckedPaths reports anything, so path errors come in that language. --language is honoured only
// when the command declares it, and --files-from and -0 are accepted only when the command takes a
// list. Names read from the list are appended after the paths given on the command line. Parse and
// language problems take their status from Usage; an unreadable list gives 1.
bool TCliRun::Prepare(const QStringList& AArgs) {
    const QString language = QStringLiteral("--language");
    const QString filesFrom = QStringLiteral("--files-from");
    QStringList valueOptions = FSetup.ValueOptions, flagOptions = FSetup.FlagOptions;
    if (FSetup.FilesFrom) {
        valueOptions << filesFrom;
        flagOptions << QStringLiteral("-0");
    }
    QString problem;
    if (!ParseCliOptions(AArgs, valueOptions, Options, problem, flagOptions) ||
        !LoadCliLanguage(FSetup.ValueOptions.contains(language) ? Options.Value(language) : QString(), problem)) {
        Status = Usage(problem);
        return false;
    }
    Feedback.Json = Options.Flag(QStringLiteral("--json"));
    if (Options.Values.contains(filesFrom)) {
        if (Options.Value(filesFrom) == QLatin1String("-") && Options.Paths.contains(QLatin1String("-"))) {
            Status = Usage(QStringLiteral("stdin cannot be both the list of --files-from and a file"));
            return false;
        }
        if (!ReadNameList(Options.Value(filesFrom), Options.Flag(QStringLiteral("-0")), Options.Paths, problem)) {
            ReportError(Options.Value(filesFrom), problem);
            Status = 1;
            return false;
        }
    }
    Paths = CheckedPaths(Options.Paths, PathFailed);
    return true;
}

// Every record has the same keys, with null for what is unknown; text, copy and error stay null
// for the caller to fill. ALocation is "lat,lon", and anything but exactly two numbers gives null
// for both. APlaces is split on '+', so "A+B" gives ["A","B"] and an empty string gives [].
QJsonObject JsonRecord(const QString& APath, const QString& AType, const QString& ALocation, const QString& APlaces,
                       bool ASupported, const QString& AStatus) {
    QJsonObject record;
    // A name that is no valid UTF-8 cannot be a JSON string as it is: it shows with U+FFFD for each such byte,
    // and its exact bytes go beside it, base64-encoded.
    record[QStringLiteral("path")] = PathForDisplay(APath);
    const std::string native = EncodePath(APath);
    if (!QByteArray::fromRawData(native.data(), static_cast<qsizetype>(native.size())).isValidUtf8())
        record[QStringLiteral("path_bytes")] =
            QString::fromLatin1(QByteArray(native.data(), static_cast<qsizetype>(native.size())).toBase64());
    record[QStringLiteral("type")] = AType.isEmpty() ? QJsonValue() : QJsonValue(AType);
    const QStringList position = ALocation.split(QLatin1Char(','));
    bool latOk = false, lonOk = false;
    const double lat = position.size() == 2 ? position[0].toDouble(&latOk) : 0;
    const double lon = position.size() == 2 ? position[1].toDouble(&lonOk) : 0;
    record[QStringLiteral("latitude")] = latOk && lonOk ? QJsonValue(lat) : QJsonValue();
    record[QStringLiteral("longitude")] = latOk && lonOk ? QJsonValue(lon) : QJsonValue();
    record[QStringLiteral("places")] = QJsonArray::fromStringList(APlaces.split(QLatin1Char('+'), Qt::SkipEmptyParts));
    record[QStringLiteral("supported")] = ASupported;
    record[QStringLiteral("status")] = AStatus;
    record[QStringLiteral("text")] = QJsonValue();
    record[QStringLiteral("copy")] = QJsonValue();
    record[QStringLiteral("error")] = QJsonValue();
    return record;
}

void WriteJson(const QJsonObject& ARecord) {
    // Compact JSON holds no line breaks, so each record stays on one line of stdout.
    QByteArray line = QJsonDocument(ARecord).toJson(QJsonDocument::Compact);
    line += '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
}

// The progress line is erased before the error is written. In JSON mode, the error also goes to
// stdout as a record whose status is "error".
void TCliFeedback::ShowReadError(const QString& AFile, const QString& AMessage) {
    ++ReadFailures;
    Progress.Clear();
    ReportError(AFile, AMessage);
    if (!Json)
        return;
    QJsonObject record = JsonRecord(AFile, QString(), QString(), QString(), false, QStringLiteral("error"));
    record[QStringLiteral("error")] = AMessage;
    WriteJson(record);
}

void TCliFeedback::ShowLoadingStatus(int AIndex, int ACount) {
    if (ShowsProgress)
        Progress.Show(AIndex, ACount, QStringLiteral("reading"));
}

void TCliFeedback::ShowCleaning(int AIndex, int ACount, const QString& AFile) {
    if (ShowsProgress)
        Progress.Show(AIndex, ACount, AFile);
}

// The progress line is drawn only when stderr is a terminal, so redirected output gets no escape
// sequences.
TCliProgress::TCliProgress() : FEnabled(::isatty(STDERR_FILENO) == 1) {}

// Erasing on destruction leaves no half-drawn progress line at exit.
TCliProgress::~TCliProgress() {
    Clear();
}

void TCliProgress::Show(int AIndex, int ACount, const QString& AItem) {
    if (!FEnabled)
        return;
    // "\r" and erase-line keep one line that is rewritten for every photo.
    const std::string line =
        QStringLiteral("\r\x1b[K%1/%2 ").arg(AIndex).arg(ACount).toStdString() + EscapeField(AItem);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    FShown = true;
}

// Does nothing unless a line was drawn, so calling it before each error prints nothing when stderr
// is not a terminal.
void TCliProgress::Clear() {
    if (!FShown)
        return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    FShown = false;
}
