#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// A new file that has no name until it is complete, so that a process killed while writing it leaves nothing
// behind. It is made with O_TMPFILE in the folder of its final name and gets that name at the end (linkat). Where
// the file system refuses O_TMPFILE, a named hidden file (".tessaly-" and six letters or digits) stands in: it is
// locked (flock) while its owner lives, and the first new file a process makes in a folder removes the files of
// that pattern that nobody holds locked, which a killed run left there. POSIX only, no Qt.

enum class TPublishMode : std::uint8_t {
    pmReplace,  // whatever the final name names is replaced in one step (rename)
    pmNoReplace // the final name must be free: EEXIST otherwise, and nothing is replaced
};

class TNewFile {
public:
    // A new file in AFolder (empty: the current folder), open for reading and writing, made with the permission
    // bits AMode less the umask. Throws ENewFileError naming AForWhat with the system's reason.
    TNewFile(const std::string& AFolder, mode_t AMode, const std::string& AForWhat);
    // Unless published, the file is gone: an unnamed one with its handle, a named one is deleted.
    ~TNewFile();
    TNewFile(const TNewFile&) = delete;
    TNewFile& operator=(const TNewFile&) = delete;

    // Open for reading and writing until the guard ends; owned by the guard.
    int Handle() const { return FHandle; }
    // A path the file can be opened by before it is published: its temporary name, or /proc/self/fd/N.
    std::string Path() const;
    // False while the file has no name at all (O_TMPFILE).
    bool Named() const { return !FName.empty(); }

    // Gives the complete file the name ATarget, which must lie in the folder the file was made in. Answers 0, or
    // the errno value of the step that failed (EEXIST for pmNoReplace when ATarget exists); after a failure
    // ATarget is as it was and the file still has no final name.
    int Publish(const std::string& ATarget, TPublishMode AMode);

private:
    std::string FFolder;
    std::string FName; // the named stand-in's path; empty for an unnamed file
    int FHandle = -1;
    bool FPublished = false;
};

// Removes the files of the stand-in pattern in AFolder that belong to this user and that no live process holds
// locked; answers how many went. TNewFile calls it once per folder and process.
int RemoveStaleTemporaryFiles(const std::string& AFolder);

// Test hook: when it answers true, O_TMPFILE counts as refused by the file system. Not set in the program.
extern bool (*NewFileRefuseUnnamedHook)();

// Throws ENewFileError: no new file for AForWhat could be made, AError (errno) telling why.
[[noreturn]] void RaiseNewFileError(const std::string& AForWhat, int AError);
