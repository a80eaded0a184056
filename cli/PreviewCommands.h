#pragma once

#include <QStringList>

// The helps of thumbnail, locate and map live here, for the help of tessaly-cli; the commands themselves run in
// tessaly-cli-thumbnail (cli/thumbnail/ThumbnailCommand.h), tessaly-cli-locate (cli/locate/LocateCommand.h) and
// tessaly-cli-maps (cli/maps/MapCommand.h).
extern const char ThumbnailHelp[];
extern const char LocateHelp[];
extern const char MapHelp[];
