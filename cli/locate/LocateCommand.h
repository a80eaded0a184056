#pragma once

#include <QStringList>

// tessaly-cli locate PATH... (run by tessaly-cli-locate; its help is LocateHelp of cli/PreviewCommands.h)
// Prints path TAB decimal position TAB address for every photo, the address from the configured map service
// (empty without a position or an answer). Exit 1 when a lookup failed (reported on stderr), 2 for wrong
// arguments.
int RunLocateCommand(const QStringList& AArgs);
