#pragma once

#include <QStringList>

#include <span>

// What the three command-line programs share around their commands: the command table, help, version, usage.

// One command: its name, its help (starting with its usage line(s), ending with a newline) and what runs it with
// the arguments after its name.
struct TCliCommand {
    const char* Name;
    const char* Help;
    int (*Run)(const QStringList& AArgs);
};

// Keeps freed memory for the next photo of a batch instead of handing it back to the system at once.
void TuneAllocatorForBatches();

// Runs the program once its application object exists: "--help" (every command's help), "--version",
// "COMMAND --help", or COMMAND with the arguments after it. No or an unknown command: the usage on stderr, 2.
int RunCliProgram(int argc, char* argv[], std::span<const TCliCommand> ACommands);
