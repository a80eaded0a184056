#pragma once

#include <QStringList>

extern const char ListHelp[];
extern const char CleanHelp[];

// tessaly-cli list [--language NAME] PATH...
// Adds the paths as a drop onto the window does and prints one line per row:
// position TAB path TAB colLocation TAB colDFM TAB status text. Exit status 0, or 1 when a path or photo could
// not be read (reported on stderr), 2 for wrong arguments.
int RunListCommand(const QStringList& AArgs);

// tessaly-cli clean --output DIR [--language NAME] PATH...
// Adds the paths, then cleans every row into DIR as "Clean GPS Location" does and prints
// path TAB target TAB status text per row; failures also go to stderr, and a summary line ends the run there.
// Exit status 0 when nothing failed, 1 otherwise, 2 for wrong arguments.
int RunCleanCommand(const QStringList& AArgs);
