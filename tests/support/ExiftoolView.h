#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

// exiftool as the outside reader of what a clean left behind.
namespace fx {

struct TExiftoolView {
    std::map<std::string, std::string> Tags; // "Group:Tag" -> value (the first one met)
    std::set<std::string> Warnings;
};

bool HaveExiftool();
// What a shell command prints on stdout (empty when it cannot run).
std::string RunCommand(const std::string& ACommand);
// Every decoded tag (maker notes included) and every validation warning of a file.
TExiftoolView Exiftool(const std::filesystem::path& AFile);
// The differences between a photo and its cleaned copy that are faults, one line each: a tag other than GPS that
// is gone, changed or new (apart from what a rebuilt Exif block maintains), position data still there (the
// GPS directory, GPS properties of XMP), a new warning.
std::set<std::string> CleaningFaults(const TExiftoolView& ABefore, const TExiftoolView& AAfter);

} // namespace fx
