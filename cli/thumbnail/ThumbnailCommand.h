#pragma once

#include <QStringList>

// tessaly-cli thumbnail --output DIR [--width N] PATH... (run by tessaly-cli-thumbnail; its help is ThumbnailHelp
// of cli/PreviewCommands.h)
// Writes DIR/NAME.jpg for every photo as the preview panel makes its thumbnail (width N, default 600; narrower
// photos keep their width; upright) and prints path TAB thumbnail TAB status. Exit 1 when one failed, 2 for
// wrong arguments.
int RunThumbnailCommand(const QStringList& AArgs);
