#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "cli/CliSupport.h"
#include "cli/ListCleanCommands.h"
#include "cli/PreviewCommands.h"
#include "cli/TagsCommand.h"

// tessaly-cli runs the commands that need only the metadata engine. It hands locate to tessaly-cli-locate (the
// map service and the downloads as well) and map to tessaly-cli-maps (the drawing library too). All three are built
// from these sources; each loads only the libraries its own commands need, since every run pays for loading them.
#if defined(TESSALY_CLI_MAPS) || defined(TESSALY_CLI_LOCATE)
#include "geo/BuiltinMapService.h"
#endif
#ifdef TESSALY_CLI_MAPS
#include <QGuiApplication>
#else
namespace {

char** ProgramArguments = nullptr;

// The program beside this one that runs ACommand, or nullptr when this one runs it.
const char* HelperFor(const char* ACommand) {
    if (std::strcmp(ACommand, "map") == 0)
        return "tessaly-cli-maps";
#ifndef TESSALY_CLI_LOCATE
    if (std::strcmp(ACommand, "locate") == 0)
        return "tessaly-cli-locate";
#endif
    return nullptr;
}

// Replaces this process with APath for the same arguments; returns only when that fails.
int ExecHelper(const char* APath) {
    std::fflush(stdout);
    ::execv(APath, ProgramArguments);
    const int error = errno;
    std::fprintf(stderr, "tessaly-cli: %s cannot be started: %s: %s\n", ProgramArguments[1], APath,
                 std::strerror(error));
    return 1;
}

int RunHelperProgram(const QStringList&) {
    const QString program =
        QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(HelperFor(ProgramArguments[1]));
    return ExecHelper(QFile::encodeName(program).constData());
}

// The helper's commands are handed over before Qt starts here: the helper starts it again anyway. Where the
// program cannot find itself this way, the command table hands them over later.
void HandOverEarly(int argc, char* argv[]) {
    const char* helper = argc > 1 ? HelperFor(argv[1]) : nullptr;
    if (!helper)
        return;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !self.has_parent_path())
        return;
    std::exit(ExecHelper((self.parent_path() / helper).c_str()));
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
#if defined(TESSALY_CLI_MAPS)
    {"locate", LocateHelp, RunLocateCommand},
    {"map", MapHelp, RunMapCommand},
#elif defined(TESSALY_CLI_LOCATE)
    {"locate", LocateHelp, RunLocateCommand},
    {"map", MapHelp, RunHelperProgram},
#else
    {"locate", LocateHelp, RunHelperProgram},
    {"map", MapHelp, RunHelperProgram},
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
#ifdef __GLIBC__
    // Every photo allocates and frees the same few buffers. Memory handed back to the system at each free would
    // come back as page faults at the next photo, and the large buffers would be mapped anew for each one.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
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
    HandOverEarly(argc, argv);
    app = std::make_unique<QCoreApplication>(argc, argv);
#ifdef TESSALY_CLI_LOCATE
    geo::RegisterBuiltinAddressService();
#endif
#endif
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSALY_VERSION));
    // Qt's own list would turn the bytes of a name that is not UTF-8 into U+FFFD, and the file would be lost.
    QStringList args = ArgumentPaths(argc, argv);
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
