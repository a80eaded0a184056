#pragma once

#include <QStringList>

extern const char ThumbnailHelp[];
// The helps of locate and map live here, for the help of tessaly-cli; the commands themselves run in
// tessaly-cli-locate (cli/locate/LocateCommand.h) and tessaly-cli-maps (cli/maps/MapCommand.h).
extern const char LocateHelp[];
extern const char MapHelp[];

// tessaly-cli thumbnail --output DIR [--width N] PATH...
// Writes DIR/NAME.jpg for every photo as the preview panel makes its thumbnail (width N, default 600; narrower
// photos keep their width; upright) and prints path TAB thumbnail TAB status. Exit 1 when one failed, 2 for
// wrong arguments.
int RunThumbnailCommand(const QStringList& AArgs);
