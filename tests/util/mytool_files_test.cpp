/*
 * Tests the file and folder helpers in myTool against real temporary folders: listing with or
 * without subfolders and folder nodes, clearing, deleting, creating paths, the program and user
 * folders, file times, the text log, and the calls that go through the desktop shell. FolderTree
 * builds the same small tree under a fresh QTemporaryDir in SetUp, so each test may change it
 * freely. Shell calls are redirected to a TRecordingShell by a TShellScope and the recorded calls
 * are checked afterwards; AppDataFolder saves and restores XDG_CONFIG_HOME around each test that
 * changes it.
 */
#include "util/myTool.h"
#include "util/PathBytes.h"

#include "exif/Exceptions.h"
#include "support/RecordingShell.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <set>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Converts to std::string so gtest prints readable text on both sides of a failed comparison.
std::string S(const QString& AText) { return AText.toStdString(); }

// Parent folders are created first, so a file deep in the tree is made in one call; the QFile
// closes the file when it goes out of scope.
void Touch(const QString& APath, const QByteArray& AContent = "x") {
    QDir().mkpath(QFileInfo(APath).absolutePath());
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << S(APath);
    file.write(AContent);
}

// d/a.jpg, d/.hidden, d/sub/b.jpg, d/sub/.deep/c.txt, d/empty/
class FolderTree : public ::testing::Test {
protected:
    // The tree holds dot names (.hidden and .deep) so the tests can check they are listed and
    // deleted like any other entry, and an empty folder so a folder node with no files below it is
    // covered.
    void SetUp() override {
        ASSERT_TRUE(FTemp.isValid());
        D = FTemp.path() + "/d";
        Touch(D + "/a.jpg");
        Touch(D + "/.hidden");
        Touch(D + "/sub/b.jpg");
        Touch(D + "/sub/.deep/c.txt");
        QDir().mkpath(D + "/empty");
    }
    // Builds the same "folder" node the listing returns for a folder; these nodes start with
    // "[folder]", which the file filter further down relies on.
    QString Folder(const QString& APath) const { return myTool::CreateNode(APath, "folder"); }
    static std::set<QString> AsSet(const QStringList& AList) { return {AList.begin(), AList.end()}; }

    QTemporaryDir FTemp;
    QString D;
};

// ---- Enumeration: every combination of the two switches, with and without a trailing separator ----

struct TEnumCase {
    const char* Name;
    bool EnumSubDir;
    bool ReturnFolder;
    std::vector<const char*> Want;  // relative to d; "<x>" is the folder node of d/x
};

class EnumTree : public FolderTree, public ::testing::WithParamInterface<TEnumCase> {};

TEST_P(EnumTree, ListsFilesAndFolderNodes) {
    const TEnumCase& c = GetParam();
    std::set<QString> want;
    for (const char* item : c.Want) {
        const QString s = QString::fromUtf8(item);
        // For "<sub/.deep>", mid(1, size - 2) drops both angle brackets and leaves "sub/.deep",
        // which becomes the folder node of D/sub/.deep; plain items are just joined to D.
        want.insert(s.startsWith('<') ? Folder(D + "/" + s.mid(1, s.size() - 2)) : D + "/" + s);
    }
    const QStringList plain = myTool::EnumFolder(D, c.EnumSubDir, c.ReturnFolder);
    // A trailing separator must not change the result, so both forms are listed and compared entry
    // by entry, order included.
    const QStringList slashed = myTool::EnumFolder(D + "/", c.EnumSubDir, c.ReturnFolder);
    EXPECT_EQ(plain, slashed);
    EXPECT_EQ(plain.size(), static_cast<qsizetype>(c.Want.size()));  // no duplicates
    EXPECT_EQ(AsSet(plain), want);

    // A folder's node comes before everything found inside it.
    for (qsizetype i = 0; i < plain.size(); ++i) {
        // GetNode gives the path inside a folder node and an empty string for a plain file path,
        // which is then skipped.
        const QString inner = myTool::GetNode(plain[i], "folder");
        if (inner.isEmpty())
            continue;
        for (qsizetype j = 0; j < i; ++j)
            EXPECT_FALSE(plain[j].startsWith(inner + "/")) << S(plain[j]) << " listed before " << S(inner);
    }

    // EnumDir reports the same files.
    QStringList files;
    bool abort = false;
    // EnumDir walks the tree through a callback; its files must equal the listing with folder
    // nodes taken out, in the same order.
    myTool::EnumDir(D, c.EnumSubDir, abort, [&](const QString& AFile) { files.append(AFile); });
    QStringList wantFiles;
    for (const QString& item : plain)
        if (!item.startsWith("[folder]"))
            wantFiles.append(item);
    EXPECT_EQ(files, wantFiles);
}

// Each case is named by its Name field, so a failure shows which combination of the two switches
// broke.
INSTANTIATE_TEST_SUITE_P(Files, EnumTree, ::testing::Values(
    TEnumCase{"TopFilesOnly",     false, false, {"a.jpg", ".hidden"}},
    TEnumCase{"TopWithFolders",   false, true,  {"a.jpg", ".hidden", "<sub>", "<empty>"}},
    TEnumCase{"TreeFiles",        true,  false, {"a.jpg", ".hidden", "sub/b.jpg", "sub/.deep/c.txt"}},
    TEnumCase{"TreeWithFolders",  true,  true,  {"a.jpg", ".hidden", "<sub>", "sub/b.jpg", "<sub/.deep>",
                                                 "sub/.deep/c.txt", "<empty>"}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Covers an empty path, a path that does not exist and a path to a file: none lists anything or
// calls back. Below, an empty folder lists nothing, not even its own node.
TEST_F(FolderTree, EmptyOrMissingFolderGivesNothing) {
    int calls = 0;
    bool abort = false;
    for (const QString& dir : {QString(), FTemp.path() + "/missing", D + "/a.jpg"}) {
        EXPECT_TRUE(myTool::EnumFolder(dir, true, true).isEmpty()) << S(dir);
        myTool::EnumDir(dir, true, abort, [&](const QString&) { ++calls; });
    }
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(myTool::EnumFolder(D + "/empty", true, true).isEmpty());
}

TEST_F(FolderTree, AbortStopsTheWholeWalkAtTheNextEntry) {
    bool abort = false;
    QStringList seen;
    // The callback sets abort on the first file; seeing exactly one file shows the walk checks the
    // flag before every entry, in subfolders too.
    myTool::EnumDir(D, true, abort, [&](const QString& AFile) {
        seen.append(AFile);
        abort = true;
    });
    EXPECT_EQ(seen.size(), 1);
    EXPECT_TRUE(abort);  // only read by the walk

    // A flag already set before the call gives an empty listing, so the check happens before the
    // first entry as well.
    bool preset = true;
    EXPECT_TRUE(myTool::EnumFolder(D, true, true, preset).isEmpty());
}

// ---- Clearing ----

TEST_F(FolderTree, ClearFolderKeepsFoldersAndDeletesHiddenFiles) {
    // Without DelSubDir only the files directly in D go, the hidden one included; files in sub
    // stay.
    myTool::ClearFolder(D, false);
    EXPECT_FALSE(QFile::exists(D + "/a.jpg"));
    EXPECT_FALSE(QFile::exists(D + "/.hidden"));
    EXPECT_TRUE(QFile::exists(D + "/sub/b.jpg"));  // below: untouched without DelSubDir

    // With DelSubDir and a trailing separator every file below D goes, yet all three folders stay,
    // as the folder-node listing shows.
    myTool::ClearFolder(D + "/", true);
    EXPECT_TRUE(myTool::EnumFolder(D, true, false).isEmpty());
    EXPECT_EQ(AsSet(myTool::EnumFolder(D, true, true)),
              (std::set<QString>{Folder(D + "/sub"), Folder(D + "/sub/.deep"), Folder(D + "/empty")}));

    myTool::ClearFolder(QString(), true);  // nothing to do, no error
    // A folder that does not exist is likewise expected to pass without an error.
    myTool::ClearFolder(FTemp.path() + "/missing", true);
}

// A link inside the folder being cleared must not lead the deletion outside it.
TEST_F(FolderTree, LinksAreNotFollowed) {
    // outside lies beside d, not in it, so anything missing there afterwards was reached through a
    // link.
    const QString outside = FTemp.path() + "/outside";
    Touch(outside + "/keep.jpg");
    Touch(outside + "/target.jpg");
    ASSERT_TRUE(QFile::link(outside, D + "/linkdir"));
    ASSERT_TRUE(QFile::link(outside + "/target.jpg", D + "/linkfile.jpg"));

    // A link to a folder is listed as a folder node but not entered, so keep.jpg is not listed; a
    // link to a file is listed as a file.
    const QStringList listed = myTool::EnumFolder(D, true, true);
    EXPECT_TRUE(listed.contains(Folder(D + "/linkdir")));
    EXPECT_FALSE(listed.contains(D + "/linkdir/keep.jpg"));
    EXPECT_TRUE(listed.contains(D + "/linkfile.jpg"));

    myTool::ClearFolder(D, true);
    EXPECT_TRUE(QFile::exists(outside + "/keep.jpg"));
    EXPECT_TRUE(QFile::exists(outside + "/target.jpg"));
    // QFileInfo::exists follows the link to its target, which still exists, so it alone would
    // report the link as present; both checks are false only once the link itself is gone.
    EXPECT_FALSE(QFileInfo(D + "/linkfile.jpg").isSymLink() || QFileInfo::exists(D + "/linkfile.jpg"));
}

TEST_F(FolderTree, UndeletableFileStaysWithoutError) {
    // Skipped under root, since root can delete in a folder without write permission and nothing
    // would stay behind.
    if (geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    // sub loses its write permission, so b.jpg cannot be removed from it, while c.txt inside
    // .deep, whose permissions are unchanged, still can.
    ASSERT_TRUE(QFile::setPermissions(D + "/sub", QFile::ReadOwner | QFile::ExeOwner));
    myTool::ClearFolder(D, true);
    myTool::DeleteFile(D + "/sub/b.jpg");
    EXPECT_TRUE(QFile::exists(D + "/sub/b.jpg"));
    EXPECT_FALSE(QFile::exists(D + "/a.jpg"));
    EXPECT_FALSE(QFile::exists(D + "/sub/.deep/c.txt"));  // the walk went on
    // Write permission is given back so QTemporaryDir can remove the tree afterwards.
    QFile::setPermissions(D + "/sub", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Deleting a missing file, an empty path or a folder must do nothing and raise nothing; the folder
// is left in place.
TEST_F(FolderTree, DeleteFileIgnoresFailure) {
    myTool::DeleteFile(D + "/.hidden");
    EXPECT_FALSE(QFile::exists(D + "/.hidden"));
    myTool::DeleteFile(D + "/missing.jpg");
    myTool::DeleteFile(QString());
    myTool::DeleteFile(D + "/sub");  // a folder is not a file
    EXPECT_TRUE(QFileInfo(D + "/sub").isDir());
}

// ---- Folders of the program and the user ----

TEST_F(FolderTree, ForceCreatePathMakesTheChain) {
    const QString deep = D + "/x/y/z";
    // Every missing level of x/y/z is created in one call.
    myTool::ForceCreatePath(deep);
    EXPECT_TRUE(QFileInfo(deep).isDir());
    Touch(deep + "/f");
    myTool::ForceCreatePath(deep + "/");  // exists: nothing changes
    EXPECT_TRUE(QFile::exists(deep + "/f"));
    myTool::ForceCreatePath(D + "/a.jpg/below");  // under a file: cannot, no error
    EXPECT_FALSE(QFileInfo(D + "/a.jpg/below").exists());
}

// Compares with the canonical path of /proc/self/exe, which resolves links to the running test
// program; this only works on Linux.
TEST(Files, AppPathIsTheProgramFolder) {
    const QString app = myTool::AppPath();
    ASSERT_TRUE(app.endsWith('/'));
    const QString exe = QFileInfo("/proc/self/exe").canonicalFilePath();
    EXPECT_EQ(S(app), S(QFileInfo(exe).absolutePath() + "/"));

    // AppPathTempPath creates the temp folder when it is missing, so the test removes it again
    // only if it was not there before, and an existing one is left alone.
    const bool hadTemp = QFileInfo::exists(app + "temp");
    const QString temp = myTool::AppPathTempPath();
    EXPECT_EQ(S(temp), S(app + "temp/"));
    EXPECT_TRUE(QFileInfo(temp).isDir());
    if (!hadTemp)
        QDir().rmdir(temp);
}

class AppDataFolder : public ::testing::Test {
protected:
    // Both the value and whether it was set at all are kept, so TearDown can bring back the exact
    // prior state, unset included.
    void SetUp() override { FSaved = qgetenv("XDG_CONFIG_HOME"); FHad = qEnvironmentVariableIsSet("XDG_CONFIG_HOME"); }
    void TearDown() override {
        if (FHad)
            qputenv("XDG_CONFIG_HOME", FSaved);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    QByteArray FSaved;
    bool FHad = false;
};

TEST_F(AppDataFolder, FollowsXdgConfigHome) {
    QTemporaryDir temp;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(temp.path()));
    EXPECT_EQ(S(myTool::GetSysFolderAppData()), S(temp.path() + "/"));
    // The special folder code 0x1A is expected to give the same folder as GetSysFolderAppData.
    EXPECT_EQ(S(myTool::GetSpecialFolderPath(0x1A)), S(temp.path() + "/"));

    qputenv("XDG_CONFIG_HOME", "relative/path");  // ignored, as the XDG rules say
    EXPECT_EQ(S(myTool::GetSysFolderAppData()), S(QDir::homePath() + "/.config/"));
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(S(myTool::GetSysFolderAppData()), S(QDir::homePath() + "/.config/"));

    EXPECT_EQ(S(myTool::GetSpecialFolderPath(0x7777)), "");  // unknown: empty, never the root
    // The code 0x28 is expected to give the home folder with a trailing separator.
    EXPECT_EQ(S(myTool::GetSpecialFolderPath(0x28)), S(QDir::homePath() + "/"));
}

// ---- File times and the text log ----

TEST_F(FolderTree, FileTimesAtTwoSecondSteps) {
    QFile file(D + "/a.jpg");
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The time 03:04:05.678 is expected to read back as 03:04:04: milliseconds dropped and the odd
    // second 5 taken down to the even 4.
    const QDateTime odd(QDate(2020, 1, 2), QTime(3, 4, 5, 678));
    ASSERT_TRUE(file.setFileTime(odd, QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EQ(myTool::GetFileEditDate(D + "/a.jpg"), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 4)));
    // The test does not set the creation time, so only its shape is checked: an even second and no
    // milliseconds.
    const QDateTime created = myTool::GetFileCreateDate(D + "/a.jpg");
    ASSERT_TRUE(created.isValid());
    EXPECT_EQ(created.time().second() % 2, 0);
    EXPECT_EQ(created.time().msec(), 0);

    // A missing file gives an invalid QDateTime rather than an error.
    EXPECT_FALSE(myTool::GetFileEditDate(D + "/missing").isValid());
    EXPECT_FALSE(myTool::GetFileCreateDate(D + "/missing").isValid());
}

TEST_F(FolderTree, SaveTextToFileCreatesAppendsAndTruncates) {
    const QString log = D + "/log.txt";
    // Reads the whole file again on each call, so each check sees what is on disk at that moment.
    auto content = [&] {
        QFile file(log);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    };
    // With false the text is appended as a line ended by a newline, and the missing file is
    // created; the expected bytes hold one byte per character, \xF6 for ö, not UTF-8.
    myTool::SaveTextToFile(log, "one", false);  // missing: created
    myTool::SaveTextToFile(log, QString::fromUtf8("twö"), false);
    EXPECT_EQ(content(), QByteArray("one\ntw\xF6\n"));
    // With true the file is emptied first; a character with no single-byte form is written as ?.
    myTool::SaveTextToFile(log, QString::fromUtf8("new 北"), true);
    EXPECT_EQ(content(), QByteArray("new ?\n"));

    // A missing parent folder is not created and raises EFOpenError, as does a path that names a
    // folder, which is left as it was.
    EXPECT_THROW(myTool::SaveTextToFile(D + "/missing/dir/log.txt", "x", true), EFOpenError);
    EXPECT_THROW(myTool::SaveTextToFile(D + "/sub", "x", false), EFOpenError);
    EXPECT_TRUE(QFileInfo(D + "/sub").isDir());
}

// ---- Shell calls ----

class ShellCalls : public ::testing::Test {
protected:
    // Members are built in declaration order, so FShell exists before FScope installs it; the
    // scope lasts as long as the test.
    std::shared_ptr<TRecordingShell> FShell = std::make_shared<TRecordingShell>();
    TShellScope FScope{FShell};
};

TEST_F(ShellCalls, OpenFolderAddsTheSeparator) {
    // The answers are handed out one per call, in order: an empty answer means cancel and stays
    // empty, "/" stays as it is, and a path gets a trailing separator only when it lacks one.
    FShell->FolderAnswers = {"", "/", "/home/me/Photos", "/home/me/Photos/"};
    EXPECT_EQ(S(myTool::OpenFolder("", false)), "");
    EXPECT_EQ(S(myTool::OpenFolder("Pick", true)), "/");
    EXPECT_EQ(S(myTool::OpenFolder("", false)), "/home/me/Photos/");
    EXPECT_EQ(S(myTool::OpenFolder("", false)), "/home/me/Photos/");
    ASSERT_EQ(FShell->Calls.size(), 4u);
    // Calls records the text and flag given to each call, so the second call's "Pick" and true
    // must reach the shell unchanged.
    EXPECT_EQ(S(FShell->Calls[1].Text), "Pick");
    EXPECT_TRUE(FShell->Calls[1].Flag);
    EXPECT_FALSE(FShell->Calls[0].Flag);
}

TEST_F(ShellCalls, OpenFileSingleAndMultiple) {
    // With the multiple flag the chosen files are packed into one string, a [count] tag and then
    // one numbered [fileN] tag per file with spaces kept; a single pick gives the bare path and no
    // pick an empty string.
    FShell->FileAnswers = {{}, {"/p/one.jpg"}, {"/p/one.jpg", "/p/two 2.jpg"}, {}};
    EXPECT_EQ(S(myTool::OpenFile("JPEG|*.jpg;*.jpeg", false)), "");
    EXPECT_EQ(S(myTool::OpenFile("JPEG|*.jpg;*.jpeg", false)), "/p/one.jpg");
    EXPECT_EQ(S(myTool::OpenFile("JPEG|*.jpg;*.jpeg", true)),
              "[count]2[/count][file1]/p/one.jpg[/file1][file2]/p/two 2.jpg[/file2]");
    EXPECT_EQ(S(myTool::OpenFile("", true)), "");
    EXPECT_EQ(S(FShell->Calls[2].Text), "JPEG|*.jpg;*.jpeg");
    EXPECT_TRUE(FShell->Calls[2].Flag);
}

TEST_F(ShellCalls, OpenURLPassesOnlyWebAddressesAndExistingFiles) {
    QTemporaryDir temp;
    const QString photo = temp.path() + "/my photo.jpg";
    Touch(photo);
    // The query holds quotes, degree signs and spaces; the shell must get a URL whose fully
    // decoded query matches them exactly.
    myTool::OpenURL("https://example.org/maps?q=40°26'46\"N 79°58'56\"W", false);
    myTool::OpenURL("http://example.org/download.html", true);
    myTool::OpenURL(photo, false);
    // Refused: other schemes, missing files, folders, nothing.
    for (const QString& refused : {QString(), QString("javascript:alert(1)"), QString("file:///etc/passwd"),
                                   QString("smb://host/share"), QString("/no/such/file.jpg"), temp.path(),
                                   QString("https://"), QString("relative/file.jpg")})
        myTool::OpenURL(refused, false);

    ASSERT_EQ(FShell->Calls.size(), 3u);
    const QUrl first(FShell->Calls[0].Text);
    EXPECT_EQ(S(first.host()), "example.org");
    EXPECT_EQ(S(first.query(QUrl::FullyDecoded)), "q=40°26'46\"N 79°58'56\"W");
    EXPECT_EQ(S(FShell->Calls[1].Text), "http://example.org/download.html");
    // A local file reaches the shell as a file URL whose local path is the original, spaces
    // included.
    EXPECT_EQ(S(QUrl(FShell->Calls[2].Text).toLocalFile()), S(photo));

    // A name that is not UTF-8 reaches the desktop with its own byte.
    const QString odd = temp.path() + "/" + DecodePath(std::string("\xff.jpg"));
    ::close(::open(EncodePath(odd).c_str(), O_CREAT | O_WRONLY, 0600));
    // The file name holds a byte that is not valid UTF-8; DecodePath and EncodePath carry it
    // through QString so the file on disk has that exact byte, and the URL must percent-encode it
    // as %FF.
    myTool::OpenURL(odd, false);
    ASSERT_EQ(FShell->Calls.size(), 4u);
    EXPECT_TRUE(FShell->Calls[3].Text.endsWith("/%FF.jpg")) << S(FShell->Calls[3].Text);
}

TEST(Shell, DefaultShellAndScopes) {
    // With no scope alive the default shell answers a folder request with an empty string, which
    // callers treat as cancel.
    EXPECT_TRUE(myTool::ShellIsDefault());
    EXPECT_EQ(S(myTool::OpenFolder("x", false)), "");  // the null shell cancels
    {
        auto shell = std::make_shared<TRecordingShell>();
        // The scope replaces the shell only until it is destroyed at the closing brace.
        TShellScope scope(shell);
        EXPECT_FALSE(myTool::ShellIsDefault());
        EXPECT_EQ(&myTool::Shell(), shell.get());
    }
    EXPECT_TRUE(myTool::ShellIsDefault());
}

TEST(Shell, FilterToQt) {
    // The pipe form alternates a name and its patterns: semicolons become spaces, *.* becomes *,
    // and the groups are joined by ;;. Text already in Qt form, with no pipe, passes unchanged,
    // and empty stays empty.
    EXPECT_EQ(S(ShellFilterToQt("JPEG files|*.jpg;*.jpeg|All files|*.*")), "JPEG files (*.jpg *.jpeg);;All files (*)");
    EXPECT_EQ(S(ShellFilterToQt("Images (*.png)")), "Images (*.png)");
    EXPECT_EQ(S(ShellFilterToQt("")), "");
}

}  // namespace
