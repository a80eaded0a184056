#pragma once

// A small tmpfs mounted over a folder for the life of the object: a disk that fills up after a few kilobytes, or
// one mounted read-only. Only a process that may mount (root with CAP_SYS_ADMIN) gets one; Mounted() tells, and
// the test skips without.

#include <string>

#include <sys/mount.h>
#include <unistd.h>

namespace fx {

class TTmpfs {
public:
    TTmpfs(const std::string& AFolder, const std::string& AOptions, bool AReadOnly = false) : FFolder(AFolder) {
        if (::geteuid() == 0)
            FMounted = ::mount("tmpfs", AFolder.c_str(), "tmpfs", AReadOnly ? MS_RDONLY : 0, AOptions.c_str()) == 0;
    }
    ~TTmpfs() {
        if (FMounted)
            ::umount2(FFolder.c_str(), MNT_DETACH);
    }
    TTmpfs(const TTmpfs&) = delete;
    TTmpfs& operator=(const TTmpfs&) = delete;

    bool Mounted() const { return FMounted; }

private:
    std::string FFolder;
    bool FMounted = false;
};

} // namespace fx
