#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "cli/CliProgram.h"
#include "cli/ListCleanCommands.h"
#include "cli/PreviewCommands.h"
#include "cli/TagsCommand.h"

// tessaly-cli runs the commands that need only the metadata engine. It hands thumbnail to tessaly-cli-thumbnail
// (the picture and video decoders), locate to tessaly-cli-locate (the map service and the downloads as well) and
// map to tessaly-cli-maps (the drawing library too), and loads none of their libraries itself, since every run
// pays for loading them.
namespace {

char** ProgramArguments = nullptr;

// The program beside this one that runs ACommand, or nullptr when this one runs it.
const char* HelperFor(const char* ACommand) {
    if (std::strcmp(ACommand, "map") == 0)
        return "tessaly-cli-maps";
    if (std::strcmp(ACommand, "locate") == 0)
        return "tessaly-cli-locate";
    if (std::strcmp(ACommand, "thumbnail") == 0)
        return "tessaly-cli-thumbnail";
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

// The helpers' commands are handed over before Qt starts here: the helper starts it again anyway. Where the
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

// The commands, in the order the overview shows them. Each lives in its own unit; a new one is one row here.
const TCliCommand Commands[] = {
    {"tags", TagsHelp, RunTagsCommand},       {"list", ListHelp, RunListCommand},
    {"clean", CleanHelp, RunCleanCommand},    {"thumbnail", ThumbnailHelp, RunHelperProgram},
    {"locate", LocateHelp, RunHelperProgram}, {"map", MapHelp, RunHelperProgram},
};

} // namespace

// tessaly-cli COMMAND ARGS...: the command-line companion.
int main(int argc, char* argv[]) {
    TuneAllocatorForBatches();
    ProgramArguments = argv;
    HandOverEarly(argc, argv);
    QCoreApplication app(argc, argv);
    return RunCliProgram(argc, argv, Commands);
}
