#pragma once

#include <QStringList>

// tessaly-cli tags FILE...
// For each file: "== " + the file name, then one line per tag, section by section in the engine's order:
// section TAB 0xIIII TAB type number TAB count TAB value text. A file that cannot be loaded is reported on stderr
// as "error: FILE: message" and makes the exit status 1; the other files are still printed. 2 for no files.
extern const char TagsHelp[];
int RunTagsCommand(const QStringList& AArgs);
