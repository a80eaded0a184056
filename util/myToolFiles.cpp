/*
 * File-and-folder helpers of myTool: program and special folders, deletion, folder walks, file
 * times and a one-line text log. Every walk goes through the private Walk, which reads each folder
 * with ReadFolder so names keep their bytes, hands files and subfolders to callbacks, and checks
 * the caller's abort flag before each entry. ClearFolder, EnumDir and EnumFolder differ only in
 * the callbacks they pass. File times are turned to local time and rounded down to even seconds by
 * DosResolution.
 */
#include "util/myTool.h"

#include "exif/Exceptions.h"
#include "util/PathBytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace {

// Accepts "/" as well as the native separator, so a path built with either never gets a second
// one.
bool EndsWithDelimiter(const QString& APath) {
    return APath.endsWith(QLatin1Char('/')) || APath.endsWith(QDir::separator());
}

// The walk shared by EnumDir, EnumFolder and ClearFolder. AOnFolder gets each subfolder's path before the walk
// goes into it. A link to a folder is a folder entry but is not walked into: following it could loop, or make
// ClearFolder delete files outside the tree it was given.
void Walk(const QString& ADir, bool AEnumSubDir, const bool& AAbort, const TFileProcedure& AOnFile,
          const TFileProcedure& AOnFolder) {
    if (ADir.isEmpty())
        return;
    // The separator is added once here so each child path is simply dir + name; "/a" with entry
    // "b" gives "/a/b".
    const QString dir = myTool::IncludeTrailingPathDelimiter(ADir);
    // Names are read as bytes (util/PathBytes.h): one that is not UTF-8 must not be lost on the way.
    for (const TFolderEntry& entry : ReadFolder(dir)) {
        // The flag is read by reference before every entry. A callback that sets it stops this
        // level at the next entry, and the enclosing levels stop too because they share the same
        // flag.
        if (AAbort)
            return;
        const QString path = dir + entry.Name;
        if (!entry.Folder) {
            AOnFile(path);
            continue;
        }
        // Called before recursing, so in EnumFolder a folder node comes before the files inside
        // it. A link to a folder is reported here as well, though it is not entered.
        if (AOnFolder)
            AOnFolder(path);
        if (AEnumSubDir && !entry.Link)
            Walk(path, AEnumSubDir, AAbort, AOnFile, AOnFolder);
    }
}

} // namespace

QString myTool::IncludeTrailingPathDelimiter(const QString& APath) {
    return EndsWithDelimiter(APath) ? APath : APath + QDir::separator();
}

QString myTool::AppPath() {
    QString path = QCoreApplication::applicationDirPath();
    // Before a QCoreApplication exists, applicationDirPath is empty. The canonical path of
    // /proc/self/exe then gives the program file, and section(..., 0, -2) drops its name:
    // "/opt/t/bin/app" becomes "/opt/t/bin".
    if (path.isEmpty()) // no application object yet
        path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
    return IncludeTrailingPathDelimiter(QDir::toNativeSeparators(path));
}

QString myTool::AppDataFolder(const QString& AName) {
    const QString beside = AppPath() + AName;
    if (QFileInfo(beside).isDir())
        return beside;
    // cleanPath resolves the "../" and leaves no trailing separator: "/opt/t/bin/" +
    // "../share/tessaly/" + "icons" gives "/opt/t/share/tessaly/icons".
    return QDir::cleanPath(AppPath() + QStringLiteral("../share/tessaly/") + AName);
}

QString myTool::AppPathTempPath() {
    const QString path = AppPath() + QStringLiteral("temp") + QDir::separator();
    ForceCreatePath(path);
    return path;
}

QString myTool::AppPathLogsPath() {
    const QString path = AppPath() + QStringLiteral("logs") + QDir::separator();
    ForceCreatePath(path);
    return path;
}

void myTool::ForceCreatePath(const QString& APath) {
    // An existing folder is left alone; mkpath creates every missing parent, and its result is
    // dropped.
    if (APath.isEmpty() || QFileInfo(APath).isDir())
        return;
    QDir().mkpath(APath);
}

QString myTool::GetSpecialFolderPath(int folderid) {
    QString path;
    switch (folderid) {
    case 0x1A: // CSIDL_APPDATA
#ifdef Q_OS_WIN
        path = qEnvironmentVariable("APPDATA");
#else
        path = qEnvironmentVariable("XDG_CONFIG_HOME");
        // The XDG rules ignore a relative XDG_CONFIG_HOME.
        if (path.isEmpty() || QDir::isRelativePath(path))
            path = QDir::homePath() + QStringLiteral("/.config");
#endif
        break;
    case 0x1C: // CSIDL_LOCAL_APPDATA
        path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        break;
    case 0x05: // CSIDL_PERSONAL
        path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        break;
    case 0x27: // CSIDL_MYPICTURES
        path = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        break;
    case 0x10: // CSIDL_DESKTOPDIRECTORY
        path = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        break;
    case 0x28: // CSIDL_PROFILE
        path = QDir::homePath();
        break;
    default:
        break;
    }
    // An unknown folder stays empty rather than becoming the file-system root.
    if (path.isEmpty())
        return {};
    return IncludeTrailingPathDelimiter(QDir::toNativeSeparators(path));
}

QString myTool::GetSysFolderAppData() {
    return GetSpecialFolderPath(0x1A);
}

void myTool::DeleteFile(const QString& AFile) {
    if (!AFile.isEmpty())
        ::unlink(EncodePath(AFile).c_str());
}

void myTool::ClearFolder(const QString& APath, bool DelSubDir) {
    // ClearFolder cannot be aborted, so a constant false flag is passed. With no folder callback,
    // only files are deleted and every folder stays.
    const bool abort = false;
    Walk(
        APath, DelSubDir, abort, [](const QString& AFile) { DeleteFile(AFile); }, nullptr);
}

void myTool::EnumDir(const QString& ADir, bool EnumSubDir, bool& AbortEnum, const TFileProcedure& AProcedure) {
    // Calling an empty std::function would throw bad_function_call, so nothing is walked.
    if (!AProcedure)
        return;
    Walk(ADir, EnumSubDir, AbortEnum, AProcedure, nullptr);
}

QStringList myTool::EnumFolder(const QString& ADir, bool EnumSubDir, bool ReturnFolder, bool& AbortEnum) {
    QStringList result;
    TFileProcedure onFolder;
    if (ReturnFolder)
        onFolder = [&result](const QString& APath) { result.append(CreateNode(APath, QStringLiteral("folder"))); };
    Walk(
        ADir, EnumSubDir, AbortEnum, [&result](const QString& AFile) { result.append(AFile); }, onFolder);
    return result;
}

QStringList myTool::EnumFolder(const QString& ADir, bool EnumSubDir, bool ReturnFolder) {
    bool abort = false;
    return EnumFolder(ADir, EnumSubDir, ReturnFolder, abort);
}

QString myTool::RightStr(const QString& ASource, int ALen) {
    // ALen of zero or less gives empty text. A length beyond the text gives the whole text.
    if (ASource.isEmpty() || ALen <= 0)
        return {};
    return ASource.right(ALen);
}

QString myTool::LeftStr(const QString& ASource, int ALen) {
    if (ASource.isEmpty() || ALen <= 0)
        return {};
    return ASource.left(ALen);
}

namespace {

// Local time at the two-second steps of a packed DOS date and time.
QDateTime DosResolution(const QDateTime& ATime) {
    if (!ATime.isValid())
        return {};
    const QDateTime local = ATime.toLocalTime();
    const QTime t = local.time();
    // Odd seconds drop to the even one below: 10:15:37 becomes 10:15:36. Milliseconds vanish
    // because the time is rebuilt from whole seconds.
    return QDateTime(local.date(), QTime(t.hour(), t.minute(), t.second() - t.second() % 2));
}

} // namespace

QDateTime myTool::GetFileCreateDate(const QString& AFile) {
    const QFileInfo info(AFile);
    if (AFile.isEmpty() || !info.exists())
        return {};
    const QDateTime birth = info.birthTime();
    return DosResolution(birth.isValid() ? birth : info.lastModified());
}

QDateTime myTool::GetFileEditDate(const QString& AFile) {
    const QFileInfo info(AFile);
    if (AFile.isEmpty() || !info.exists())
        return {};
    return DosResolution(info.lastModified());
}

void myTool::SaveTextToFile(const QString& AFilePath, const QString& ALog, bool NewFile) {
    QFile file(AFilePath);
    // Existence is checked before opening because a WriteOnly open creates the file. The file is
    // truncated when it is new or NewFile is set, else appended to.
    const bool create = NewFile || !file.exists();
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | (create ? QIODevice::Truncate : QIODevice::Append);
    // An empty path throws EFOpenError as well.
    if (AFilePath.isEmpty() || !file.open(mode))
        throw EFOpenError("Cannot open file \"" + AFilePath.toStdString() + "\". " + file.errorString().toStdString());
#ifdef Q_OS_WIN
    const QString line = ALog + QStringLiteral("\r\n");
#else
    const QString line = ALog + QLatin1Char('\n');
#endif
    QByteArray bytes;
    bytes.reserve(line.size());
    // Each UTF-16 unit up to 0xFF becomes that byte, as in ISO-8859-1. Any unit above it,
    // including each half of a surrogate pair, becomes "?": "é" gives 0xE9, "€" gives "?".
    for (const QChar c : line)
        bytes.append(c.unicode() <= 0xFF ? static_cast<char>(c.unicode()) : '?');
    // A short write or a failed flush throws EWriteError. The file closes when QFile leaves scope.
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw EWriteError("Cannot write file \"" + AFilePath.toStdString() + "\". " + file.errorString().toStdString());
}
