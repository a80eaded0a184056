/*
 * Converts between QString and the byte paths the system uses without losing bytes that are not
 * valid UTF-8: DecodePath turns each such byte, 0x80 to 0xFF, into the lone surrogate EscapeBase
 * plus that byte, and EncodePath turns it back, so any name read from disk can be opened again.
 * The POSIX wrappers encode their path this way before each call, ReadFolder decodes each entry
 * name, and EscapeField makes a name printable for text output.
 */
#include "util/PathBytes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// Bytes 0x80..0xFF map to U+DC80..U+DCFF; Utf8Sequence rejects surrogates, so these units never
// come out of a valid decode and cannot be mistaken for real text.
constexpr char16_t EscapeBase = 0xDC00;

// The length of the valid UTF-8 sequence at AText[APos] (shortest form, no surrogate, at most U+10FFFF) with its
// code point, or 0.
std::size_t Utf8Sequence(std::string_view AText, std::size_t APos, char32_t& ACode) {
    const auto byte = [&](std::size_t AAt) { return static_cast<unsigned char>(AText[AAt]); };
    const unsigned char lead = byte(APos);
    std::size_t length = 0;
    char32_t code = 0, least = 0;
    // Lead bytes C0, C1 and F5 to FF are rejected outright, as are continuation bytes in lead
    // position; least then rejects overlong forms the lead check lets through, such as E0 80 80.
    if (lead < 0x80) {
        ACode = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // Too few bytes left for the sequence: the lead byte is escaped on its own.
    if (AText.size() - APos < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(APos + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC, with length
        // 3.
        code = (code << 6) | (byte(APos + k) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    ACode = code;
    return length;
}

// Callers pass at most 0x10FFFF, so four bytes always suffice.
void AppendUtf8(std::string& AOut, char32_t ACode) {
    if (ACode < 0x80) {
        AOut += static_cast<char>(ACode);
    } else if (ACode < 0x800) {
        AOut += static_cast<char>(0xC0 | (ACode >> 6));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else if (ACode < 0x10000) {
        AOut += static_cast<char>(0xE0 | (ACode >> 12));
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else {
        AOut += static_cast<char>(0xF0 | (ACode >> 18));
        AOut += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    }
}

// Writes a byte as \xNN with upper-case digits, e.g. 0xE9 as \xE9.
void AppendHex(std::string& AOut, unsigned char AByte) {
    static const char Digits[] = "0123456789ABCDEF";
    AOut += "\\x";
    AOut += Digits[AByte >> 4];
    AOut += Digits[AByte & 0x0F];
}

} // namespace

std::string EncodePath(const QString& APath) {
    std::string out;
    out.reserve(static_cast<std::size_t>(APath.size()));
    const qsizetype size = APath.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = APath[i].unicode();
        // A real surrogate pair is tested first and becomes one four-byte sequence; only then do
        // single units count as escaped bytes.
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(APath[i + 1].unicode())) {
            AppendUtf8(out, QChar::surrogateToUcs4(unit, APath[++i].unicode()));
        } else if (unit >= EscapeBase + 0x80 && unit <= EscapeBase + 0xFF) {
            out += static_cast<char>(unit - EscapeBase);
        } else if (QChar::isSurrogate(unit)) {
            AppendUtf8(out, 0xFFFD); // no system gave this: a lone surrogate from elsewhere
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

QString DecodePath(std::string_view ABytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(ABytes.size()));
    for (std::size_t pos = 0; pos < ABytes.size();) {
        char32_t code = 0;
        const std::size_t length = Utf8Sequence(ABytes, pos, code);
        if (length == 0) {
            // The byte escapes alone and decoding resumes at the next byte, so one bad byte does
            // not swallow a valid sequence after it.
            out += QChar(static_cast<char16_t>(EscapeBase + static_cast<unsigned char>(ABytes[pos])));
            ++pos;
            continue;
        }
        // Code points above U+FFFF need a surrogate pair in QString.
        if (code >= 0x10000) {
            out += QChar(QChar::highSurrogate(code));
            out += QChar(QChar::lowSurrogate(code));
        } else {
            out += QChar(static_cast<char16_t>(code));
        }
        pos += length;
    }
    return out;
}

QString DecodePath(const char* ABytes) {
    // A null pointer reads as an empty path.
    return DecodePath(std::string_view(ABytes ? ABytes : ""));
}

// For showing only: escaped bytes and other lone surrogates become U+FFFD, so the result no longer
// encodes back to the same bytes.
QString PathForDisplay(const QString& APath) {
    QString out = APath;
    const qsizetype size = out.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = out[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(out[i + 1].unicode()))
            ++i;
        else if (QChar::isSurrogate(unit))
            out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

std::string EscapeField(std::string_view AText) {
    std::string out;
    out.reserve(AText.size());
    // Works on the encoded bytes, so invalid bytes show as \xNN, the common controls as \t, \n and
    // \r, and the backslash is doubled so an escape in the output cannot come from the name
    // itself.
    for (std::size_t pos = 0; pos < AText.size();) {
        const auto byte = static_cast<unsigned char>(AText[pos]);
        char32_t code = 0;
        const std::size_t length = Utf8Sequence(AText, pos, code);
        if (length == 0) {
            AppendHex(out, byte);
            ++pos;
        } else if (code == '\t') {
            out += "\\t", ++pos;
        } else if (code == '\n') {
            out += "\\n", ++pos;
        } else if (code == '\r') {
            out += "\\r", ++pos;
        } else if (code == '\\') {
            out += "\\\\", ++pos;
        } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
            // ESC, DEL and the C1 controls (CSI among them) would steer a terminal.
            for (std::size_t k = 0; k < length; ++k)
                AppendHex(out, static_cast<unsigned char>(AText[pos + k]));
            // Every byte of the control was written in hex above: U+009B, bytes C2 9B, comes out
            // as \xC2\x9B.
            pos += length;
        } else {
            out.append(AText.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

std::string EscapeField(const QString& AText) {
    // Encoding first turns escaped bytes back into raw ones, which then print as \xNN.
    return EscapeField(EncodePath(AText));
}

bool PathExists(const QString& APath) {
    struct stat info {};
    // An empty path is false without a system call; stat follows links, so a link counts by its
    // target.
    return !APath.isEmpty() && ::stat(EncodePath(APath).c_str(), &info) == 0;
}

bool PathIsFolder(const QString& APath) {
    struct stat info {};
    return !APath.isEmpty() && ::stat(EncodePath(APath).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PathIsFile(const QString& APath) {
    struct stat info {};
    return !APath.isEmpty() && ::stat(EncodePath(APath).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool PathIsLink(const QString& APath) {
    struct stat info {};
    // lstat looks at the link itself, not its target.
    return !APath.isEmpty() && ::lstat(EncodePath(APath).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

QString CanonicalPath(const QString& APath) {
    if (APath.isEmpty())
        return {};
    // realpath with a null buffer allocates the result, released by free; a missing path or any
    // other failure gives an empty string.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(EncodePath(APath).c_str(), nullptr),
                                                               &std::free);
    return resolved ? DecodePath(resolved.get()) : QString();
}

QVector<TFolderEntry> ReadFolder(const QString& AFolder) {
    QVector<TFolderEntry> entries;
    // Any failure to open or list gives an empty list, the same as an empty folder.
    const int folder = ::open(EncodePath(AFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return entries;
    // On success fdopendir owns the descriptor and closedir closes it; only on failure is it
    // closed here.
    DIR* listing = ::fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return entries;
    }
    // Entries come in the order readdir gives them, which is not sorted.
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        TFolderEntry item;
        item.Name = DecodePath(name);
        unsigned char type = entry->d_type;
        struct stat info {};
        // Where the file system gives no type, fstatat without following links supplies it;
        // anything but a link or folder counts as a plain entry.
        if (type == DT_UNKNOWN && ::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISLNK(info.st_mode) ? DT_LNK : S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
        item.Link = type == DT_LNK;
        // A link counts as a folder when its target, reached by following it, is one; a broken
        // link is a non-folder link.
        item.Folder = type == DT_DIR ||
                      (item.Link && ::fstatat(folder, entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode));
        entries.append(item);
    }
    ::closedir(listing);
    return entries;
}
