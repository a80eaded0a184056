#include "cli/TagsCommand.h"

#include <cstdio>
#include <exception>
#include <string>

#include "cli/CliSupport.h"
#include "exif/Exif.h"

const char TagsHelp[] =
    "usage: tessaly-cli tags FILE...\n"
    "  Lists every Exif tag of each FILE, section by section: section, tag ID, type, count and value text,\n"
    "  separated by tabs.\n";

namespace {

// Keeps one line per tag: control characters inside a value (an ASCII tag may hold zero bytes or line breaks)
// are shown as \xHH.
std::string OneLine(const std::string& AText) {
    std::string out;
    out.reserve(AText.size());
    for (const char c : AText) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", b);
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The listing of one file; throws what the engine throws.
std::string ListTags(const std::string& AFileName) {
    TExifData exifData;
    if (!exifData.LoadFromGraphic(AFileName)) throw EUnsupportedGraphicFormat();
    std::string out = "== " + AFileName + "\n";
    for (const TExifSection& section : exifData) {
        const char* kind = ExifSectionKindName(section.Kind());
        for (const TExifTag& tag : section) {
            char head[64];
            std::snprintf(head, sizeof head, "%s\t0x%04X\t%u\t%d\t", kind, static_cast<unsigned>(tag.ID()),
                          static_cast<unsigned>(tag.DataType()), static_cast<int>(tag.ElementCount()));
            out += head;
            out += OneLine(tag.AsString());
            out += '\n';
        }
    }
    return out;
}

} // namespace

int RunTagsCommand(const QStringList& AArgs) {
    TCliOptions options;
    QString problem;
    if (!ParseCliOptions(AArgs, {}, options, problem))
        return UsageError(TagsHelp, problem);
    bool failed = false;
    for (const QString& arg : CheckedPaths(options.Paths, failed)) {
        const std::string fileName = arg.toStdString();
        try {
            const std::string listing = ListTags(fileName);
            std::fwrite(listing.data(), 1, listing.size(), stdout);
        } catch (const std::exception& e) {
            ReportError(arg, QString::fromStdString(ErrorText(e)));
            failed = true;
        }
    }
    std::fflush(stdout);
    return failed ? 1 : 0;
}
