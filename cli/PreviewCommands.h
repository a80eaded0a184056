#pragma once

#include <QStringList>

extern const char ThumbnailHelp[];
extern const char LocateHelp[];
extern const char MapHelp[];

// tessaly-cli thumbnail --output DIR [--width N] PATH...
// Writes DIR/NAME.jpg for every photo as the preview panel makes its thumbnail (width N, default 600; narrower
// photos keep their width; upright) and prints path TAB thumbnail TAB status. Exit 1 when one failed, 2 for
// wrong arguments.
int RunThumbnailCommand(const QStringList& AArgs);

// tessaly-cli locate PATH...
// Prints path TAB decimal position TAB address for every photo, the address from the configured map service
// (empty without a position or an answer). Exit 1 when a lookup failed (reported on stderr), 2 for wrong
// arguments.
int RunLocateCommand(const QStringList& AArgs);

// tessaly-cli map --output DIR [--zoom N] [--size WxH] PATH...
// Fetches the map image of every photo with a position into DIR/NAME.png through the request the window sends
// (zoom 15, 600x400 unless given) and prints path TAB map file TAB status. Exit 1 when a fetch failed.
int RunMapCommand(const QStringList& AArgs);
