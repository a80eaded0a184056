#include "exif/NewFile.h"

#include "exif/Exceptions.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string_view>

bool (*NewFileRefuseUnnamedHook)() = nullptr;

namespace {

constexpr std::string_view StandInPrefix = ".tessaly-";
constexpr int StandInLetters = 6;
constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Names need to be unlikely, not secret (O_EXCL and linkat settle a clash): seeded once per thread.
std::string StandInName() {
    static thread_local std::minstd_rand random{std::random_device{}()};
    std::string name(StandInPrefix);
    for (int i = 0; i < StandInLetters; ++i)
        name += Letters[random() % (sizeof(Letters) - 1)];
    return name;
}

bool IsStandInName(std::string_view AName) {
    if (AName.size() != StandInPrefix.size() + StandInLetters || AName.substr(0, StandInPrefix.size()) != StandInPrefix)
        return false;
    for (const char c : AName.substr(StandInPrefix.size()))
        if (std::string_view(Letters).find(c) == std::string_view::npos)
            return false;
    return true;
}

std::string InFolder(const std::string& AFolder, const std::string& AName) {
    if (AFolder.empty())
        return AName;
    return AFolder.back() == '/' ? AFolder + AName : AFolder + '/' + AName;
}

// Sweeps each folder once per process: a run writes many files into few folders.
void SweepOnce(const std::string& AFolder) {
    static std::mutex guard;
    static std::set<std::string> swept;
    {
        const std::lock_guard<std::mutex> lock(guard);
        if (!swept.insert(AFolder).second)
            return;
    }
    RemoveStaleTemporaryFiles(AFolder);
}

int Flock(int AHandle, int AOperation) {
    int result = 0;
    do
        result = ::flock(AHandle, AOperation);
    while (result != 0 && errno == EINTR);
    return result;
}

// The magic link an unnamed file is linked by; linkat with AT_EMPTY_PATH would need a privilege.
std::string DescriptorPath(int AHandle) {
    return "/proc/self/fd/" + std::to_string(AHandle);
}

} // namespace

void RaiseNewFileError(const std::string& AForWhat, int AError) {
    throw ENewFileError("Cannot create a temporary file for \"" + AForWhat + "\": " + std::strerror(AError), AError);
}

TNewFile::TNewFile(const std::string& AFolder, mode_t AMode, const std::string& AForWhat) : FFolder(AFolder) {
    const std::string folder = AFolder.empty() ? std::string(".") : AFolder;
    SweepOnce(folder);
    // Without /proc an unnamed file could never be linked: then it is not made. /proc does not come and go
    // while a process runs.
    static const bool procMounted = ::access("/proc/self/fd", X_OK) == 0;
    const bool unnamed = !(NewFileRefuseUnnamedHook && NewFileRefuseUnnamedHook()) && procMounted;
    if (unnamed) {
        FHandle = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, AMode);
        // Refused by the file system (or the kernel): the named stand-in. Anything else is the folder's fault.
        if (FHandle < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
            RaiseNewFileError(AForWhat, errno);
        // Locked before it has a name, so that no sweep ever sees it unlocked.
        if (FHandle >= 0 && Flock(FHandle, LOCK_EX) != 0) {
            ::close(FHandle);
            FHandle = -1;
        }
        if (FHandle >= 0)
            return;
    }
    errno = EEXIST;
    for (int attempt = 0; attempt < 100 && FHandle < 0 && errno == EEXIST; ++attempt) {
        const std::string name = InFolder(AFolder, StandInName());
        const int handle = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, AMode);
        if (handle < 0)
            continue;
        // Between its creation and the lock a sweep may take the file away: then its name is no longer ours.
        struct stat own {}, named {};
        if (Flock(handle, LOCK_EX) != 0 || ::fstat(handle, &own) != 0 || ::lstat(name.c_str(), &named) != 0 ||
            own.st_dev != named.st_dev || own.st_ino != named.st_ino) {
            ::close(handle);
            errno = EEXIST;
            continue;
        }
        FHandle = handle;
        FName = name;
    }
    if (FHandle < 0)
        RaiseNewFileError(AForWhat, errno);
}

TNewFile::~TNewFile() {
    if (!FPublished && !FName.empty())
        ::unlink(FName.c_str());
    if (FHandle >= 0)
        ::close(FHandle);
}

std::string TNewFile::Path() const {
    return FName.empty() ? DescriptorPath(FHandle) : FName;
}

int TNewFile::Publish(const std::string& ATarget, TPublishMode AMode) {
    if (FPublished)
        return EINVAL;
    if (!FName.empty()) {
        int result = 0;
        if (AMode == TPublishMode::pmReplace) {
            result = ::rename(FName.c_str(), ATarget.c_str());
        } else {
            result = ::renameat2(AT_FDCWD, FName.c_str(), AT_FDCWD, ATarget.c_str(), RENAME_NOREPLACE);
            // A file system without the flag: a second link fails on an existing name just as well.
            if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                result = ::link(FName.c_str(), ATarget.c_str());
                if (result == 0)
                    ::unlink(FName.c_str());
            }
        }
        if (result != 0)
            return errno;
        FPublished = true;
        return 0;
    }
    const std::string self = DescriptorPath(FHandle);
    if (AMode == TPublishMode::pmNoReplace) {
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, ATarget.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return errno;
        FPublished = true;
        return 0;
    }
    // No call links a file over an existing name: a temporary name first, then the rename. A kill between the
    // two leaves that name behind, locked by no one, for the next run's sweep.
    std::string name;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        name = InFolder(FFolder, StandInName());
        error = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    if (error != 0)
        return error;
    if (::rename(name.c_str(), ATarget.c_str()) != 0) {
        error = errno;
        ::unlink(name.c_str());
        return error;
    }
    FPublished = true;
    return 0;
}

int RemoveStaleTemporaryFiles(const std::string& AFolder) {
    const int folder = ::open(AFolder.empty() ? "." : AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return 0;
    DIR* entries = ::fdopendir(folder);
    if (!entries) {
        ::close(folder);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(entries)) {
        if (!IsStandInName(entry->d_name))
            continue;
        const int handle = ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (handle < 0)
            continue;
        struct stat own {}, named {};
        // Only this user's regular files, only when no one holds them, and only while the name is still theirs.
        if (::fstat(handle, &own) == 0 && S_ISREG(own.st_mode) && own.st_uid == ::geteuid() &&
            Flock(handle, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == own.st_dev &&
            named.st_ino == own.st_ino && ::unlinkat(folder, entry->d_name, 0) == 0)
            ++removed;
        ::close(handle);
    }
    ::closedir(entries);
    return removed;
}
