#pragma once

// An XFS file system with shared blocks (reflink), made in a sparse image and mounted over a temporary folder for
// the life of the object, to run the clone path where cp would clone too. Only root with mkfs.xfs and loop
// devices gets one; Mounted() tells, Why() says what was missing, and the test skips without.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/ExifFixtures.h"

namespace fx {

class TXfs {
public:
    TXfs() {
        if (::geteuid() != 0) {
            FWhy = "mounting needs root";
            return;
        }
        const std::string image = (FDir / "xfs.img").string(), mount = (FDir / "mnt").string();
        std::filesystem::create_directory(mount);
        // The smallest size mkfs.xfs accepts; sparse, so nothing is written but the file system's own blocks.
        if (std::system(("truncate -s 320M '" + image + "' && mkfs.xfs -q -m reflink=1 '" + image +
                         "' >/dev/null 2>&1").c_str()) != 0) {
            FWhy = "mkfs.xfs failed or is missing (scripts/setup installs xfsprogs)";
            return;
        }
        if (std::system(("mount -o loop '" + image + "' '" + mount + "' >/dev/null 2>&1").c_str()) != 0) {
            FWhy = "mounting a loop device was refused";
            return;
        }
        FMounted = true;
    }
    ~TXfs() {
        if (FMounted)
            std::system(("umount '" + (FDir / "mnt").string() + "' >/dev/null 2>&1").c_str());
    }
    TXfs(const TXfs&) = delete;
    TXfs& operator=(const TXfs&) = delete;

    bool Mounted() const { return FMounted; }
    const std::string& Why() const { return FWhy; }
    std::filesystem::path operator/(const std::string& AName) const { return FDir / "mnt" / AName; }

private:
    TTempDir FDir;
    bool FMounted = false;
    std::string FWhy;
};

} // namespace fx
