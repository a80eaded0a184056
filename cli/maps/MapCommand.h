#pragma once

#include <QStringList>

// tessaly-cli map --output DIR [--zoom N] [--size WxH] PATH... (run by tessaly-cli-maps; its help is MapHelp of
// cli/PreviewCommands.h)
// Fetches the map image of every photo with a position into DIR/NAME.png through the request the window sends
// (zoom 15, 600x400 unless given) and prints path TAB map file TAB status. Exit 1 when a fetch failed.
int RunMapCommand(const QStringList& AArgs);
