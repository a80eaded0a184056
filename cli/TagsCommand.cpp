#include "cli/TagsCommand.h"

#include <cstdio>
#include <exception>
#include <string>

#include "exif/Exif.h"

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
    if (AArgs.isEmpty()) {
        std::fputs("usage: tessaly-cli tags FILE...\n", stderr);
        return 2;
    }
    int status = 0;
    for (const QString& arg : AArgs) {
        const std::string fileName = arg.toStdString();
        try {
            const std::string listing = ListTags(fileName);
            std::fwrite(listing.data(), 1, listing.size(), stdout);
        } catch (const std::exception& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "error: %s: %s\n", fileName.c_str(), e.what());
            status = 1;
        }
    }
    std::fflush(stdout);
    return status;
}
