/*
 * Runs exiftool on a file and turns its output into a TExiftoolView of tags and warnings, then
 * compares views taken before and after cleaning. CleaningFaults says cleaning went wrong when any
 * position tag remains, when any other tag is lost or changes value, or when a tag or warning
 * appears that was not there before. Tags that describe the file or exiftool are ignored, and
 * values that a save keeps up to date may change.
 */
#include "support/ExiftoolView.h"

#include <cstdio>
#include <cstdlib>

namespace fx {

namespace {

// Each embedded quote becomes '\'' (close, escaped quote, reopen), so it's gives 'it'\''s' and the
// shell sees one argument.
std::string Quote(const std::string& AText) {
    std::string q = "'";
    for (char c : AText)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The position, wherever exiftool reads it: the GPS directory, the GPS properties of XMP, a drone's position and
// the GPS text chunks of a PNG.
bool IsPosition(const std::string& AKey) {
    // rfind(prefix, 0) == 0 is a starts-with test: e.g. GPS:GPSLatitude matches GPS:.
    for (const char* prefix : {"GPS:", "XMP-exif:GPS", "XMP-exifEX:GPS", "XMP-drone-dji:GPS", "XMP-drone-dji:Gps",
                               "XMP-drone-dji:AbsoluteAltitude",
                               "XMP-drone-dji:RelativeAltitude", "PNG:ExifGPS"})
        if (AKey.rfind(prefix, 0) == 0)
            return true;
    return false;
}

bool Ignored(const std::string& AKey) {
    // The position goes by design; the other groups describe the file or exiftool itself.
    if (IsPosition(AKey))
        return true;
    for (const char* prefix : {"Composite:", "File:", "System:", "ExifTool:"})
        if (AKey.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// Keys whose value a save maintains.
bool MaintainedKey(const std::string& AKey) {
    return AKey == "IFD1:ThumbnailOffset" || AKey == "IFD1:ThumbnailLength" || AKey == "ExifIFD:OffsetSchema" ||
           AKey == "ExifIFD:ExifImageWidth" || AKey == "ExifIFD:ExifImageHeight" || AKey == "XMP-exif:ExifImageWidth" ||
           AKey == "XMP-exif:ExifImageHeight";
}

} // namespace

bool HaveExiftool() {
    // True only when the shell command exits with status 0, i.e. exiftool is found and runs.
    return std::system("exiftool -ver >/dev/null 2>&1") == 0;
}

std::string RunCommand(const std::string& ACommand) {
    std::string out;
    // A failed popen yields an empty string; stderr is not captured unless the command redirects
    // it.
    if (FILE* pipe = ::popen(ACommand.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

TExiftoolView Exiftool(const std::filesystem::path& AFile) {
    TExiftoolView view;
    // -args prints each tag as -Group:Tag=value, -G1 names the group, -n gives raw values, and
    // -validate with -warning adds ExifTool:Warning lines.
    const std::string command = "exiftool -args -G1 -a -ee -s -n -all -validate -warning " + Quote(AFile.string());
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return view;
    std::string line;
    // A line is handled only when its newline arrives, so a last line without one is dropped.
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        const auto eq = line.find('=');
        // Lines that are not -key=value are skipped, and the key excludes the leading dash.
        if (line.size() > 1 && line[0] == '-' && eq != std::string::npos) {
            const std::string key = line.substr(1, eq - 1), value = line.substr(eq + 1);
            if (key == "ExifTool:Warning")
                view.Warnings.insert(value);
            else
                view.Tags.emplace(key, value);
        }
        line.clear();
    }
    ::pclose(pipe);
    return view;
}

std::set<std::string> CleaningFaults(const TExiftoolView& ABefore, const TExiftoolView& AAfter) {
    std::set<std::string> faults;
    for (const auto& [key, value] : AAfter.Tags)
        if (IsPosition(key))
            faults.insert(key + " is still there");
    for (const auto& [key, value] : ABefore.Tags) {
        if (Ignored(key) || MaintainedKey(key))
            continue;
        const auto it = AAfter.Tags.find(key);
        if (it == AAfter.Tags.end())
            faults.insert(key + " is gone");
        else if (it->second != value)
            faults.insert(key + " changed: " + value + " -> " + it->second);
    }
    for (const auto& [key, value] : AAfter.Tags)
        if (!Ignored(key) && !ABefore.Tags.count(key))
            faults.insert(key + " is new: " + value);
    for (const std::string& warning : AAfter.Warnings)
        if (!ABefore.Warnings.count(warning))
            faults.insert("new warning: " + warning);
    return faults;
}

} // namespace fx
