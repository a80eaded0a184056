#include "cli/ListCleanCommands.h"

#include "app/core/PhotoList.h"
#include "app/core/PhotoWorkflow.h"
#include "product/myProduct.h"
#include "util/myTool.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <cstdio>
#include <exception>

namespace {

void WriteLine(std::FILE* AStream, const QString& AText) {
    const QByteArray bytes = (AText + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), AStream);
}

const char* const ListUsage =
    "usage: tessaly-cli list [--language NAME] PATH...\n"
    "  Reads the GPS position of every JPEG photo among PATH (folders are searched recursively) and prints\n"
    "  position, path, decimal position, degrees-minutes-seconds and status, separated by tabs.\n";
const char* const CleanUsage =
    "usage: tessaly-cli clean --output DIR [--language NAME] PATH...\n"
    "  Writes a copy of every JPEG photo among PATH into DIR without its GPS position and prints\n"
    "  path, copy and status, separated by tabs.\n";

int Usage(const char* AUsage, const QString& AProblem) {
    if (!AProblem.isEmpty())
        WriteLine(stderr, QStringLiteral("tessaly-cli: ") + AProblem);
    std::fputs(AUsage, stderr);
    return 2;
}

struct TCliOptions {
    QString Language;
    QString Output;
    QStringList Paths;
};

// Options may come before or between the paths; "--" ends them.
bool ParseOptions(const QStringList& AArgs, bool AWithOutput, TCliOptions& AOptions, QString& AProblem) {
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
        if (arg.startsWith(QLatin1String("--")) && equals > 0) {
            name = arg.left(equals);
            value = arg.mid(equals + 1);
            hasValue = true;
        }
        QString* target = nullptr;
        if (name == QLatin1String("--language"))
            target = &AOptions.Language;
        else if (AWithOutput && name == QLatin1String("--output"))
            target = &AOptions.Output;
        if (!target) {
            AProblem = QStringLiteral("unknown option %1").arg(name);
            return false;
        }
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
        *target = value;
    }
    if (AOptions.Paths.isEmpty()) {
        AProblem = QStringLiteral("no photo or folder given");
        return false;
    }
    if (AWithOutput && AOptions.Output.isEmpty()) {
        AProblem = QStringLiteral("--output DIR is required");
        return false;
    }
    return true;
}

// The stored language, or ALanguage for this run. The command line only reads the settings file: a run must
// not rewrite the user's settings (the window's start stores the language it switched to).
bool LoadLanguage(const QString& ALanguage, QString& AProblem) {
    QString language = ALanguage;
    if (language.isEmpty()) {
        const QSettings settings(myProduct::OptionIniPath(), QSettings::IniFormat);
        language = settings.value(QStringLiteral("User/Language"), QStringLiteral("English")).toString();
    }
    const QString path = myTool::GetNode(myProduct::EnumLanguagesAndPath(), language + QStringLiteral("_Path"));
    bool loaded = false;
    if (!path.isEmpty()) {
        try {
            myProduct::LanguageXML().LoadFromFile(path);
            loaded = myProduct::LanguageXML().ReadDesc() == language;
        } catch (const std::exception&) {
            loaded = false;
        }
    }
    if (!loaded) {
        myProduct::LanguageXML() = TMyXML();
        // A stored language that went missing leaves the texts empty, as at the window's start.
        if (!ALanguage.isEmpty()) {
            AProblem = QStringLiteral("unknown language %1").arg(ALanguage);
            return false;
        }
    }
    NoLocationText = myProduct::GetLanguageText(QStringLiteral("Text.NoLocationFound"));
    return true;
}

// Reports unreadable photos on stderr; nothing else is shown.
class TCliFeedback : public IWorkflowFeedback {
public:
    bool ReadFailed = false;
    void ShowReadError(const QString& AFile, const QString& AMessage) override {
        ReadFailed = true;
        WriteLine(stderr, QStringLiteral("error: %1: %2").arg(AFile, AMessage));
    }
};

QString StatusText(const TPhotoList& AList, int ARow) {
    return AList.StatusEntry(AList.ReadCell(ARow, TPhotoList::colID).toInt()).Description;
}

} // namespace

int RunListCommand(const QStringList& AArgs) {
    TCliOptions options;
    QString problem;
    if (!ParseOptions(AArgs, false, options, problem))
        return Usage(ListUsage, problem);
    if (!LoadLanguage(options.Language, problem))
        return Usage(ListUsage, problem);

    TPhotoList list;
    TCliFeedback feedback;
    TPhotoWorkflow workflow(list, &feedback);
    workflow.AddDroppedItems(options.Paths);
    for (int row = 0; row < list.RowCount(); ++row) {
        WriteLine(stdout, QStringLiteral("%1\t%2\t%3\t%4\t%5")
                              .arg(row)
                              .arg(list.ReadCell(row, TPhotoList::colPath), list.ReadCell(row, TPhotoList::colLocation),
                                   list.ReadCell(row, TPhotoList::colDFM), StatusText(list, row)));
    }
    std::fflush(stdout);
    return feedback.ReadFailed ? 1 : 0;
}

int RunCleanCommand(const QStringList& AArgs) {
    TCliOptions options;
    QString problem;
    if (!ParseOptions(AArgs, true, options, problem))
        return Usage(CleanUsage, problem);
    if (!LoadLanguage(options.Language, problem))
        return Usage(CleanUsage, problem);
    if (!QDir().mkpath(options.Output) || !QFileInfo(options.Output).isDir()) {
        WriteLine(stderr, QStringLiteral("error: %1: the output folder cannot be created").arg(options.Output));
        return 1;
    }

    TPhotoList list;
    TCliFeedback feedback;
    TPhotoWorkflow workflow(list, &feedback);
    workflow.AddDroppedItems(options.Paths);
    const QVector<TCleanOutcome> outcomes = workflow.CleanAllInto(options.Output);
    bool failed = feedback.ReadFailed;
    for (const TCleanOutcome& outcome : outcomes) {
        failed = failed || outcome.Failed;
        WriteLine(stdout,
                  QStringLiteral("%1\t%2\t%3").arg(outcome.Source, outcome.Target, StatusText(list, outcome.Row)));
    }
    std::fflush(stdout);
    return failed ? 1 : 0;
}
