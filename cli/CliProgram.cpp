#include "cli/CliProgram.h"

#include "cli/CliSupport.h"

#include <QCoreApplication>

#include <cstdio>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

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
QByteArray ShortUsage(std::span<const TCliCommand> ACommands) {
    QList<QByteArray> lines;
    for (const TCliCommand& command : ACommands)
        lines << UsageLines(command.Help);
    lines << "tessaly-cli --help | COMMAND --help | --version";
    QByteArray out;
    for (const QByteArray& line : lines)
        out += (out.isEmpty() ? "usage: " : "       ") + line + '\n';
    return out;
}

void PrintHelp(std::span<const TCliCommand> ACommands) {
    QByteArray out = "tessaly-cli: writes copies of JPEG photos without their GPS position.\n\n";
    for (const TCliCommand& command : ACommands)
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

void TuneAllocatorForBatches() {
#ifdef __GLIBC__
    // Every photo allocates and frees the same few buffers. Memory handed back to the system at each free would
    // come back as page faults at the next photo, and the large buffers would be mapped anew for each one.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

int RunCliProgram(int argc, char* argv[], std::span<const TCliCommand> ACommands) {
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSALY_VERSION));
    // Qt's own list would turn the bytes of a name that is not UTF-8 into U+FFFD, and the file would be lost.
    QStringList args = ArgumentPaths(argc, argv);
    args.removeFirst();
    if (args.isEmpty()) {
        std::fputs(ShortUsage(ACommands).constData(), stderr);
        return 2;
    }
    const QString command = args.takeFirst();
    if (IsHelp(command)) {
        PrintHelp(ACommands);
        return 0;
    }
    if (command == QLatin1String("--version")) {
        std::printf("tessaly-cli %s\n", TESSALY_VERSION);
        return 0;
    }
    for (const TCliCommand& entry : ACommands) {
        if (command != QLatin1String(entry.Name))
            continue;
        if (AsksForHelp(args)) {
            std::fputs(entry.Help, stdout);
            return 0;
        }
        return entry.Run(args);
    }
    std::fprintf(stderr, "tessaly-cli: unknown command %s\n", command.toLocal8Bit().constData());
    std::fputs(ShortUsage(ACommands).constData(), stderr);
    return 2;
}
