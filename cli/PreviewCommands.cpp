/*
 * Holds the help texts of thumbnail, locate and map, which tessaly-cli shows in its own help and
 * each helper program shows for its one command. Each text ends with the shared --files-from help
 * from CliSupport.
 */
#include "cli/PreviewCommands.h"

#include "cli/CliSupport.h"

// The text is not tied to the code. RunThumbnailCommand takes its default from
// TPhotoMap::ThumbnailWidth and accepts widths from 1 to 65500, so a change there needs this text
// changed too.
const char ThumbnailHelp[] =
    "usage: tessaly-cli thumbnail --output DIR [--width N] [--files-from FILE [-0]] PATH...\n"
    "  Writes DIR/NAME.jpg for every photo among PATH as the preview panel makes it: upright, at most N pixels\n"
    "  wide (narrower photos keep their width), no metadata; a raw's own preview; for a video a frame from early\n"
    "  in it, or a placeholder when none can be decoded. Prints path, thumbnail and status.\n"
    "  --output DIR  folder for the thumbnails (created when missing)\n"
    "  --width N     width in pixels, default 600\n"
    TESSALY_CLI_FILES_FROM_HELP;
const char LocateHelp[] =
    "usage: tessaly-cli locate [--files-from FILE [-0]] PATH...\n"
    "  Prints path, decimal position and address of every JPEG photo among PATH, the address from the map\n"
    "  service of [Web] MapService (the built-in one unless set); empty without a position or an answer.\n"
    TESSALY_CLI_FILES_FROM_HELP;
// RunMapCommand checks the zoom range 1 to 18 and limits each side of --size to 1 to 4096, and its
// default zoom comes from TPhotoMap::FirstLevel; keep this text in step with them.
const char MapHelp[] =
    "usage: tessaly-cli map --output DIR [--zoom N] [--size WxH] [--files-from FILE [-0]] PATH...\n"
    "  Fetches the map image of every JPEG photo with a position among PATH into DIR/NAME.png, through the\n"
    "  request the window sends, and prints path, map file and status.\n"
    "  --output DIR  folder for the maps (created when missing)\n"
    "  --zoom N      zoom level from 1 to 18, default 15\n"
    "  --size WxH    map size in pixels, default 600x400\n"
    TESSALY_CLI_FILES_FROM_HELP;
