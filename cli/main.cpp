#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

#include "cli/ListCleanCommands.h"
#include "cli/TagsCommand.h"

// tessaly-cli COMMAND ARGS...: the command-line companion. Each command lives in its own unit.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const QString command = args.isEmpty() ? QString() : args.takeFirst();
    if (command == QLatin1String("tags")) return RunTagsCommand(args);
    if (command == QLatin1String("list")) return RunListCommand(args);
    if (command == QLatin1String("clean")) return RunCleanCommand(args);
    std::fputs("usage: tessaly-cli tags FILE...\n"
               "       tessaly-cli list [--language NAME] PATH...\n"
               "       tessaly-cli clean --output DIR [--language NAME] PATH...\n",
               stderr);
    return 2;
}
