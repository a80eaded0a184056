#pragma once

#include "util/myShell.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

// An ordered list of texts, indexed from 0.
using TArrayOfString = QStringList;
// Called once per file with the file's full path.
using TFileProcedure = std::function<void(const QString& AFile)>;

// A text that does not convert to the wanted value (StrToDate, StrToDateTime).
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The facts of a reply's header that the downloads use.
struct TResponseHeader {
    int StatusCode = 0;
    QString ContentType;     // the Content-Type field as received
    QString ContentEncoding; // the Content-Encoding field
    QString CharSet;         // the charset parameter of Content-Type, without quotes; empty when none
};

// What a JPEG picture becomes: the target size of ConvertJpegSize (0 keep, positive pixels, -1 follow the other).
struct TJpegTargetSize {
    int Width = 0;
    int Height = 0;
};

// A downloaded body that cannot be decoded: gzip data that does not inflate, an unknown character set.
class EWebDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Class-level utility operations; never instantiated. One source file per subject: myToolText.cpp,
// myToolFiles.cpp, myToolShell.cpp, myToolWeb.cpp, myToolJpeg.cpp.
// Texts are UTF-16; searches find the first occurrence, exact and case-sensitive; an empty tag is never found.
// Folder paths returned end with the platform separator.
class myTool {
public:
    myTool() = delete;

    // ---- Text helpers (myToolText.cpp) ----
    // Name order as people read it: case ignored, runs of digits compared by value (IMG_2 before IMG_10); ties
    // broken by the plain comparison so that the order is total. Negative, 0 or positive.
    static int NaturalCompare(const QString& A, const QString& B);
    // The part before the first ATag; empty when ATag does not occur.
    static QString SubStrByTag(const QString& ASource, const QString& ATag);
    // The part between the first ATag1 and the first ATag2 after it; empty when either is missing.
    static QString SubStr(const QString& ASource, const QString& ATag1, const QString& ATag2);
    // SubStrByTag, also removing the part and the tag from the front of ASource (unchanged when not found).
    static QString DelSubStrByTag(QString& ASource, const QString& ATag);
    // SubStr, also removing everything up to and including the ATag2 that ended the part. When ATag1 occurs but
    // no ATag2 follows, everything up to and including ATag1 is removed and the result is empty.
    static QString DelSubStr(QString& ASource, const QString& ATag1, const QString& ATag2);
    // The pieces between occurrences of ATag; empty pieces kept except a single trailing one.
    static TArrayOfString SplitStrByTag(const QString& ASource, const QString& ATag);
    // From position APos (1-based) to the end; whole text when APos < 1, empty past the end.
    static QString CopyStrFrom(const QString& ASource, int APos);
    // ASource + ASplitChar + AValue, without the separator when ASource is empty.
    static QString AddSplitChar(const QString& ASource, const QString& ASplitChar, const QString& AValue);
    // "[" + AName + "]" + AText + "[/" + AName + "]"
    static QString CreateNode(const QString& AText, const QString& AName);
    // The content of the first node named AName; empty when there is none.
    static QString GetNode(const QString& AText, const QString& AName);
    // The result text: success "[Error]Successed[/Error][Result]v[/Result]", failure "[Result]m[/Result]".
    static QString SetResult(bool IsSuccessed, const QString& AResult);
    static QString GetResult(const QString& AExecResult);
    static bool IsSuccessed(const QString& AExecResult);
    // Reads and removes the leading run of digits (and "." with IsFloat) and converts it with the locale's
    // decimal separator (QLocale()); a run that does not convert gives 0.
    static long double DelReadNumber(QString& ASource, bool IsFloat);
    // The leading digit run as an integer; 0 when it does not fit 32 bits (the run is removed either way).
    static std::int32_t DelReadInt(QString& ASource);
    static long double DelReadFloat(QString& ASource);
    // Reads and removes the leading run of non-digits ("." is a non-digit).
    static QString DelReadNotNumber(QString& ASource);
    // Year at characters 1-4, month 6-7, day 9-10. Throws EConvertError when they do not make a valid date.
    static QDate StrToDate(const QString& ASource);
    // As StrToDate, plus hour 12-13, minutes 15-16, seconds 18-19 (a part that is not a number counts as 0).
    // Local time. Throws EConvertError on an invalid date or time.
    static QDateTime StrToDateTime(const QString& ASource);
    // A new GUID as 32 upper-case hexadecimal digits, no braces or hyphens.
    static QString GetGuid();
    static int BoolToInt(bool ABool);
    // True only for 1.
    static bool IntToBool(int AInt);

    // ---- Files and folders (myToolFiles.cpp) ----
    // The folder of the running program file.
    static QString AppPath();
    // The program's data folder AName: AppPath + AName when it exists (a build tree, or a program unpacked in
    // one folder), else where an installation puts it, AppPath + "../share/tessaly/" + AName. No separator at
    // the end; not created.
    static QString AppDataFolder(const QString& AName);
    // AppPath + "temp/", created when missing.
    static QString AppPathTempPath();
    // AppPath + "logs/", created when missing.
    static QString AppPathLogsPath();
    // Creates APath with every missing parent; failures are not reported.
    static void ForceCreatePath(const QString& APath);
    // The folder for a shell folder identifier (CSIDL: 0x1A roaming application data, 0x1C local application
    // data, 0x05 documents, 0x27 pictures, 0x10 desktop, 0x28 home); empty for an identifier not known here.
    static QString GetSpecialFolderPath(int folderid);
    // The user's roaming application-data folder: %APPDATA% on Windows, else $XDG_CONFIG_HOME or ~/.config.
    static QString GetSysFolderAppData();
    // Deletes one file (or link); failures are ignored.
    static void DeleteFile(const QString& AFile);
    // Deletes every file in APath (and below it with DelSubDir); folders stay. Failures are ignored.
    static void ClearFolder(const QString& APath, bool DelSubDir);
    // Calls AProcedure for every file in ADir (and below it with EnumSubDir), depth first, in file-system order,
    // hidden files included. Stops at the next entry once AbortEnum is true (the walk only reads the flag).
    // Links to folders are reported as folders but not walked into.
    static void EnumDir(const QString& ADir, bool EnumSubDir, bool& AbortEnum, const TFileProcedure& AProcedure);
    // The full path of every file in ADir (and below it with EnumSubDir); with ReturnFolder also a node
    // CreateNode(subfolder path, "folder") for every subfolder met, before the files inside it.
    static QStringList EnumFolder(const QString& ADir, bool EnumSubDir, bool ReturnFolder, bool& AbortEnum);
    static QStringList EnumFolder(const QString& ADir, bool EnumSubDir, bool ReturnFolder);
    static QString RightStr(const QString& ASource, int ALen);
    static QString LeftStr(const QString& ASource, int ALen);
    // Creation / last-write time in local time, whole even seconds; an invalid QDateTime when the file is
    // missing. Where the file system keeps no creation time, the last-write time stands in.
    static QDateTime GetFileCreateDate(const QString& AFile);
    static QDateTime GetFileEditDate(const QString& AFile);
    // Writes ALog and a line break as one line, in ISO-8859-1 (characters outside it become "?"): a new file
    // when NewFile or when missing, else appended. Throws EFOpenError / EWriteError (exif/Exceptions.h).
    static void SaveTextToFile(const QString& AFilePath, const QString& ALog, bool NewFile);
    // APath with the platform separator appended when it ends with neither "/" nor the platform separator.
    static QString IncludeTrailingPathDelimiter(const QString& APath);

    // ---- Web downloads (myToolWeb.cpp) ----
    // Every download answers an error text: empty on success, else the message followed by its code, such as
    // "(ErrorCode:DownloadToHTML)". Nothing is raised. Only http and https addresses reach the network; an address
    // with a handler in LocalWebService is answered by that handler instead, exactly like a web reply.
    static constexpr int DefaultTimeOut = 10000;
    static constexpr qsizetype MaxHTMLSize = 10485760;
    // GET AURL into AStream (what AStream holds after a failure is not defined). Code "DownloadToStream2".
    static QString DownloadToStream(const QString& AURL, QByteArray& AStream, int ATimeOut);
    // GET, or POST *ARequest when given; on success ResponseHeader describes the reply. Code "DownloadToStream1".
    static QString DownloadToStream(const QString& AURL, QByteArray& AStream, TResponseHeader& ResponseHeader,
                                    const QByteArray* ARequest, int ATimeOut);
    // Downloads AURL and writes the body to APath (replacing it) only after a successful transfer.
    static QString DownloadToFile(const QString& AURL, const QString& APath);
    // Downloads and decodes a page: at most MaxHTMLSize bytes as received, gzip bodies inflated, the character
    // set from the header, else from the page, else DefCharset. AHTML is empty unless decoding succeeded.
    static QString DownloadToHTML(const QString& AURL, QString& AHTML, const QByteArray* ARequest,
                                  const QString& DefCharset);
    // The inflated body when bytes 1 and 2 are 0x8B 0x08, else an unchanged copy. Throws EWebDecodeError when
    // such a body does not inflate.
    static void DecompressGZip(const QByteArray& AInStream, QByteArray& AOutStream);
    static QByteArray GZipStreamToOleVariant(const QByteArray& AResponseMem);
    // The bytes as 8-bit text, one character per byte.
    static QString OleVariantToAnsiString(const QByteArray& AOleData);
    static QString StreamToAnsiString(const QByteArray& ASource) { return OleVariantToAnsiString(ASource); }
    // The bytes decoded from the named character set. Throws EWebDecodeError for a name the converter does not
    // know; bytes that are not valid in the set become U+FFFD.
    static QString OleVariantConvertCharset(const QByteArray& AOleData, const QString& ACharSet);
    // The character set a page declares ("charset ?= ?(.+?)[ >]", quotes removed); empty when none.
    static QString GetCharSet(const QString& ASource);

    // ---- JPEG resizing (myToolJpeg.cpp) ----
    // The size ConvertJpegSize makes of an AW0 x AH0 picture (halves go to the even integer). Throws
    // std::invalid_argument "ErrorSize(W,H)" when both are -1, std::range_error for a picture of no pixels.
    static TJpegTargetSize CalcJpegTargetSize(int AW0, int AH0, int W, int H, bool NoChangeSmall);
    // Writes a scaled, upright (Exif orientation applied; for a HEIC or AVIF, decoded by libheif, its irot and
    // imir), metadata-free JPEG copy of SourcePath at quality 90.
    // Answers an error text with "(ErrorCode:ConvertJPGSize)"; never raises.
    static QString ConvertJpegSize(const QString& SourcePath, const QString& DestPath, int W, int H,
                                   bool NoChangeSmall);

    // ---- Shell (myToolShell.cpp) ----
    // Opens an http(s) address in the browser, or an existing local file with its default program. Anything
    // else is ignored. UseIE is accepted for callers' sake and acts like false. Reports nothing.
    static void OpenURL(const QString& AURL, bool UseIE);
    // The modal folder picker; the chosen folder ending with a separator, empty when cancelled.
    static QString OpenFolder(const QString& ATitle, bool CanNew, const QString& AStartFolder = QString());
    // The open-file dialog; the chosen path, or with MultiSelect CreateNode(n, "count") followed by
    // CreateNode(path, "file1") ... ; empty when cancelled.
    static QString OpenFile(const QString& AFilter, bool MultiSelect);
    // The installed shell object; a TNullShell until one is installed.
    static IShell& Shell();
    // Installs AShell (null reinstalls the TNullShell) and returns the one it replaces.
    static std::shared_ptr<IShell> SetShell(std::shared_ptr<IShell> AShell);
    // True while no shell other than the built-in TNullShell has been installed.
    static bool ShellIsDefault();
};

// Installs a shell for the life of the scope and puts the previous one back (tests, the CLI).
class TShellScope {
public:
    explicit TShellScope(std::shared_ptr<IShell> AShell) : FPrevious(myTool::SetShell(std::move(AShell))) {}
    ~TShellScope() { myTool::SetShell(FPrevious); }
    TShellScope(const TShellScope&) = delete;
    TShellScope& operator=(const TShellScope&) = delete;

private:
    std::shared_ptr<IShell> FPrevious;
};
