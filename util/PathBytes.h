#pragma once

#include <QString>
#include <QVector>

#include <string>
#include <string_view>

// File names are bytes, not text. Paths travel through the program as QString; the bytes of a name that are not
// UTF-8 ride in it as lone surrogates U+DC80..U+DCFF, one per byte, so that every name comes back to the system
// exactly as it was given. Every path that crosses to or from the system goes through this pair.

// The bytes of APath for the system (lone surrogates U+DC80..U+DCFF become their byte again).
std::string EncodePath(const QString& APath);
// A path the system gave, byte for byte: valid UTF-8 as text, every other byte as its lone surrogate.
QString DecodePath(std::string_view ABytes);
QString DecodePath(const char* ABytes);

// The file system by such paths (links followed unless said otherwise).
bool PathExists(const QString& APath);
bool PathIsFolder(const QString& APath);
bool PathIsFile(const QString& APath); // a regular file
bool PathIsLink(const QString& APath); // the name itself is a symbolic link
// The absolute path without links, "." or ".."; empty when APath does not exist.
QString CanonicalPath(const QString& APath);

// One entry of a folder: its name as the system gave it, and what it is.
struct TFolderEntry {
    QString Name;
    bool Folder = false; // a folder, or a link to one
    bool Link = false;
};
// The entries of AFolder but "." and "..", hidden ones included, in the order the file system gives them; empty
// when it cannot be read.
QVector<TFolderEntry> ReadFolder(const QString& AFolder);

// APath for the window: each byte that is not UTF-8 shows as U+FFFD.
QString PathForDisplay(const QString& APath);

// AText (any bytes) for one field of a tab-separated line, as coreutils quote names: tab, line feed, carriage
// return and backslash as \t \n \r \\, every other control character (C0, DEL, C1) and every byte that is not
// UTF-8 as \xHH; the rest as it is. One field never holds a tab or a line break.
std::string EscapeField(std::string_view AText);
// A path or text as EscapeField shows it (EncodePath first, so that names keep their bytes).
std::string EscapeField(const QString& AText);
