/*
 * Implements the tags command. For each file, the metadata engine loads its Exif data, and every
 * tag is printed as a tab-separated line under a "== FILE" heading. ListTags builds a file's whole
 * listing in a string, and RunTagsCommand writes it only once it is complete, so a file that
 * throws midway prints nothing. Errors are reported per file, and the loop goes on to the next
 * one.
 */
#include "cli/TagsCommand.h"

#include <cstdio>
#include <exception>
#include <string>

#include "cli/CliSupport.h"
#include "exif/Exif.h"
#include "util/PathBytes.h"

const char TagsHelp[] =
    "usage: tessaly-cli tags FILE...\n"
    "  Lists every Exif tag of each FILE, section by section: section, tag ID, type, count and value text,\n"
    "  separated by tabs; names and values are escaped as list does.\n";

namespace {

// The listing of one file; throws what the engine throws.
std::string ListTags(const QString& AFile) {
    TExifData exifData;
    // A file the engine cannot load at all becomes EUnsupportedGraphicFormat, so it is reported
    // below like any other engine error.
    if (!exifData.LoadFromGraphic(EncodePath(AFile)))
        throw EUnsupportedGraphicFormat();
    std::string out = "== " + EscapeField(AFile) + "\n";
    for (const TExifSection& section : exifData) {
        const char* kind = ExifSectionKindName(section.Kind());
        for (const TExifTag& tag : section) {
            char head[64];
            // The fixed columns: for example a tag 0x0110 of type 2 with 12 elements gives
            // "KIND\t0x0110\t2\t12\t". snprintf truncates rather than overflows if the section
            // name is long.
            std::snprintf(head, sizeof head, "%s\t0x%04X\t%u\t%d\t", kind, static_cast<unsigned>(tag.ID()),
                          static_cast<unsigned>(tag.DataType()), static_cast<int>(tag.ElementCount()));
            out += head;
            out += EscapeField(std::string_view(tag.AsString()));
            out += '\n';
        }
    }
    return out;
}

} // namespace

int RunTagsCommand(const QStringList& AArgs) {
    // tags takes no --files-from list (FilesFrom is false), and its help names only FILE....
    TCliRun run({.Help = TagsHelp, .FilesFrom = false});
    if (!run.Prepare(AArgs))
        return run.Status;
    bool failed = run.PathFailed;
    for (const QString& arg : run.Paths) {
        try {
            const std::string listing = ListTags(arg);
            std::fwrite(listing.data(), 1, listing.size(), stdout);
        } catch (const std::exception& e) {
            // ErrorText turns the exception into the message. failed makes the exit status 1,
            // while the remaining files are still listed.
            ReportError(arg, QString::fromStdString(ErrorText(e)));
            failed = true;
        }
    }
    std::fflush(stdout);
    return failed ? 1 : 0;
}
