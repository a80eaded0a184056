#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "cli/ListCleanCommands.h"
#include "cli/PreviewCommands.h"
#include "cli/TagsCommand.h"

// tessaly-cli-maps is tessaly-cli with the map service, the downloads and the drawing library: the commands that
// need them (locate, map) live there, and tessaly-cli hands them over, so that the other commands start without
// loading those libraries.
#ifdef TESSALY_CLI_MAPS
#include "geo/BuiltinMapService.h"

#include <QGuiApplication>
#else
namespace {

char** ProgramArguments = nullptr;

// Replaces this process with tessaly-cli-maps for the same arguments; returns only when that fails.
int RunMapsProgram(const QStringList&) {
    const QString name = QStringLiteral("tessaly-cli-maps");
    const QString program = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    const QByteArray path = QFile::encodeName(program);
    std::fflush(stdout);
    ::execv(path.constData(), ProgramArguments);
    const int error = errno;
    std::fprintf(stderr, "tessaly-cli: %s cannot be started: %s: %s\n", ProgramArguments[1], path.constData(),
                 std::strerror(error));
    return 1;
}

} // namespace
#endif

namespace {

// The commands, in the order the overview shows them. Each lives in its own unit; a new one is one row here.
struct TCliCommand {
    const char* Name;
    const char* Help; // starts with its usage line(s), ends with a newline
    int (*Run)(const QStringList& AArgs);
};

const TCliCommand Commands[] = {
    {"tags", TagsHelp, RunTagsCommand},
    {"list", ListHelp, RunListCommand},
    {"clean", CleanHelp, RunCleanCommand},
    {"thumbnail", ThumbnailHelp, RunThumbnailCommand},
#ifdef TESSALY_CLI_MAPS
    {"locate", LocateHelp, RunLocateCommand},
    {"map", MapHelp, RunMapCommand},
#else
    {"locate", LocateHelp, RunMapsProgram},
    {"map", MapHelp, RunMapsProgram},
#endif
};

// The usage lines of a help text (those that start with "usage:" or continue one), without their lead.
QList<QByteArray> UsageLines(const char* AHelp) {
    QList<QByteArray> lines;
    for (const QByteArray& line : QByteArray(AHelp).split('\n')) {
        if (!line.startsWith("usage: ") && !line.startsWith("       "))
            break;
        lines << line.mid(7);
    }
    return lines;
}

// Every command's usage lines under one "usage:".
QByteArray ShortUsage() {
    QList<QByteArray> lines;
    for (const TCliCommand& command : Commands)
        lines << UsageLines(command.Help);
    lines << "tessaly-cli --help | COMMAND --help | --version";
    QByteArray out;
    for (const QByteArray& line : lines)
        out += (out.isEmpty() ? "usage: " : "       ") + line + '\n';
    return out;
}

void PrintHelp() {
    QByteArray out = "tessaly-cli: writes copies of JPEG photos without their GPS position.\n\n";
    for (const TCliCommand& command : Commands)
        out += QByteArray(command.Help) + '\n';
    out += "tessaly-cli COMMAND --help shows the help of one command.\n"
           "Exit status: 0 success, 1 when a path or photo failed (the others are still processed), "
           "2 for wrong arguments.\n";
    std::fwrite(out.constData(), 1, static_cast<std::size_t>(out.size()), stdout);
}

bool IsHelp(const QString& AArg) {
    return AArg == QLatin1String("--help") || AArg == QLatin1String("-h");
}

// "--help" or "-h" among the arguments before a "--".
bool AsksForHelp(const QStringList& AArgs) {
    for (const QString& arg : AArgs) {
        if (arg == QLatin1String("--"))
            return false;
        if (IsHelp(arg))
            return true;
    }
    return false;
}

} // namespace

// tessaly-cli COMMAND ARGS...: the command-line companion.
int main(int argc, char* argv[]) {
    // The built-in map draws place names, and fonts need a QGuiApplication: the map command gets one on the
    // offscreen platform, so nothing is shown and no display is needed. The other commands stay light.
    std::unique_ptr<QCoreApplication> app;
#ifdef TESSALY_CLI_MAPS
    if (argc > 1 && std::strcmp(argv[1], "map") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    geo::RegisterBuiltinMapService();
#else
    ProgramArguments = argv;
    app = std::make_unique<QCoreApplication>(argc, argv);
#endif
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSALY_VERSION));
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    if (args.isEmpty()) {
        std::fputs(ShortUsage().constData(), stderr);
        return 2;
    }
    const QString command = args.takeFirst();
    if (IsHelp(command)) {
        PrintHelp();
        return 0;
    }
    if (command == QLatin1String("--version")) {
        std::printf("tessaly-cli %s\n", TESSALY_VERSION);
        return 0;
    }
    for (const TCliCommand& entry : Commands) {
        if (command != QLatin1String(entry.Name))
            continue;
        if (AsksForHelp(args)) {
            std::fputs(entry.Help, stdout);
            return 0;
        }
        return entry.Run(args);
    }
    std::fprintf(stderr, "tessaly-cli: unknown command %s\n", command.toLocal8Bit().constData());
    std::fputs(ShortUsage().constData(), stderr);
    return 2;
}
