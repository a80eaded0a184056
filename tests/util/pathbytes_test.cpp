/*
 * Checks the byte-preserving path helpers. DecodePath turns raw file-name bytes into a QString,
 * and EncodePath turns it back byte for byte. EscapeField renders a name as one printable field,
 * and PathForDisplay gives valid UTF-16 for showing. The folder test lists a real directory
 * holding non-UTF-8 names and reopens each entry by its path.
 */
#include "util/PathBytes.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

// Names as a system may give them: each must come back byte for byte, and show as one escaped field.
struct TNameCase {
    const char* Name;
    std::string Bytes;
    std::string Escaped;
};

class PathBytes : public ::testing::TestWithParam<TNameCase> {};

// The same escaped text is required from the decoded QString and from the raw bytes, and no tab,
// newline, carriage return or escape character may remain in it.
TEST_P(PathBytes, RoundTripsAndEscapes) {
    const TNameCase& c = GetParam();
    const QString path = DecodePath(c.Bytes);
    EXPECT_EQ(EncodePath(path), c.Bytes);
    EXPECT_EQ(EscapeField(path), c.Escaped);
    EXPECT_EQ(EscapeField(std::string_view(c.Bytes)), c.Escaped);
    EXPECT_EQ(EscapeField(path).find_first_of("\t\n\r\x1b"), std::string::npos);
    // The window never shows a lone surrogate.
    EXPECT_TRUE(PathForDisplay(path).isValidUtf16());
}

// Valid UTF-8, emoji included, passes unescaped. Every byte outside valid UTF-8 becomes \xHH:
// lone, overlong, truncated and surrogate-encoding sequences alike. Control characters, including
// DEL and the two-byte C1 character, are escaped too. A backslash is doubled so escapes stay
// unambiguous.
INSTANTIATE_TEST_SUITE_P(
    Names, PathBytes,
    ::testing::Values(TNameCase{"Plain", "a/photo.jpg", "a/photo.jpg"},
                      TNameCase{"Tab", "x\t\tNo location found.jpg", "x\\t\\tNo location found.jpg"},
                      TNameCase{"NewLine", "x\n/photos/y.jpg", "x\\n/photos/y.jpg"},
                      TNameCase{"CarriageReturn", "x\r.jpg", "x\\r.jpg"},
                      TNameCase{"Escape", "\x1b[31mred.jpg", "\\x1B[31mred.jpg"},
                      TNameCase{"Backslash", "a\\tb.jpg", "a\\\\tb.jpg"},
                      TNameCase{"LoneFF", "\xff.jpg", "\\xFF.jpg"},
                      TNameCase{"Latin1E", "caf\xe9.jpg", "caf\\xE9.jpg"},
                      TNameCase{"Utf8", "caf\xc3\xa9 \xe6\x97\xa5.jpg", "caf\xc3\xa9 \xe6\x97\xa5.jpg"},
                      TNameCase{"Emoji", "\xf0\x9f\x93\xb7.jpg", "\xf0\x9f\x93\xb7.jpg"},
                      TNameCase{"C1Csi", "a\xc2\x9b" "31m.jpg", "a\\xC2\\x9B31m.jpg"},
                      TNameCase{"EncodedSurrogate", "\xed\xb2\x80.jpg", "\\xED\\xB2\\x80.jpg"},
                      TNameCase{"Overlong", "\xc0\xaf.jpg", "\\xC0\\xAF.jpg"},
                      TNameCase{"Truncated", "a\xe6\x97", "a\\xE6\\x97"},
                      TNameCase{"Delete", "a\x7f.jpg", "a\\x7F.jpg"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(PathBytesDisplay, UndecodableBytesShowAsReplacementCharacter) {
    EXPECT_EQ(PathForDisplay(DecodePath(std::string("caf\xe9.jpg"))), QStringLiteral("caf\uFFFD.jpg"));
    EXPECT_EQ(PathForDisplay(DecodePath(std::string("caf\xc3\xa9.jpg"))), QStringLiteral("caf\u00E9.jpg"));
}

// A folder holding names that are not UTF-8 lists them with their bytes, and each opens by its listed path.
TEST(PathBytesFolder, ListsEveryNameAndOpensIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString() + "/";
    // The last name reaches 255 bytes with ".jpg", the usual NAME_MAX, so a long name must also be
    // listed whole.
    const std::string names[] = {"\xff.jpg", "caf\xe9.jpg", "ok.jpg", std::string(251, 'n') + ".jpg"};
    for (const std::string& name : names) {
        // O_EXCL makes creation fail if the name already exists, so each name must produce its own
        // file.
        const int handle = ::open((folder + name).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
        ASSERT_GE(handle, 0) << name;
        ::close(handle);
    }
    ASSERT_EQ(::mkdir((folder + "sub\xfe").c_str(), 0700), 0);
    int files = 0, folders = 0;
    for (const TFolderEntry& entry : ReadFolder(dir.path())) {
        const QString path = dir.path() + QLatin1Char('/') + entry.Name;
        EXPECT_TRUE(PathExists(path));
        if (entry.Folder) {
            ++folders;
            EXPECT_EQ(EncodePath(entry.Name), "sub\xfe");
            EXPECT_TRUE(PathIsFolder(path));
            continue;
        }
        ++files;
        EXPECT_NE(std::find(std::begin(names), std::end(names), EncodePath(entry.Name)), std::end(names));
        // Each entry's canonical path must equal the folder's canonical path plus the listed name,
        // so names survive a round trip through the file system.
        EXPECT_EQ(CanonicalPath(path), CanonicalPath(dir.path()) + QLatin1Char('/') + entry.Name);
    }
    // Exactly four files and one folder, so no entry is lost or repeated and "." and ".." are not
    // listed.
    EXPECT_EQ(files, 4);
    EXPECT_EQ(folders, 1);
}

} // namespace
