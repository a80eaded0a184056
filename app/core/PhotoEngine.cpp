#include "app/core/PhotoEngine.h"

#include "exif/Exceptions.h"
#include "exif/Exif.h"
#include "exif/ExifJpegSave.h"
#include "exif/StreamHelper.h"
#include "exif/XMPPacket.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The part of a photo that passes through the engine in memory (the segments before the image data, or a whole
// file that is not a plain JPEG) is at most this large; anything larger goes through a temporary file, so that
// memory stays bounded whatever comes in.
constexpr std::int64_t InMemoryLimit = std::int64_t{32} * 1024 * 1024;

std::string LocalPath(const QString& APath) {
    return QFile::encodeName(APath).toStdString();
}

[[noreturn]] void RaiseOpenError(const QString& AFile, const QString& AReason) {
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(AFile, AReason).toStdString());
}

// Opens a photo for reading. Only a regular file will do: opening a FIFO or a device named like a photo could
// block for ever or never end.
void OpenRegularFile(QFile& AFile, const QString& APath) {
#ifdef Q_OS_UNIX
    const int handle = ::open(QFile::encodeName(APath).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (handle < 0)
        RaiseOpenError(APath, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info {};
    if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(handle);
        RaiseOpenError(APath, QStringLiteral("Not a regular file"));
    }
    ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) & ~O_NONBLOCK);
    if (!AFile.open(handle, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(handle);
        RaiseOpenError(APath, AFile.errorString());
    }
#else
    AFile.setFileName(APath);
    if (!AFile.open(QIODevice::ReadOnly))
        RaiseOpenError(APath, AFile.errorString());
#endif
}

// Where the image data of a JPEG file starts: the offset of its first SOS marker, found by walking the marker
// segments from SOI. -1 for anything else, or anything unusual on the way, which then takes the whole-file path.
std::int64_t JpegScanStart(QFile& AFile) {
    const std::int64_t size = AFile.size();
    unsigned char bytes[2];
    const auto readAt = [&](std::int64_t APos) {
        return AFile.seek(APos) && AFile.read(reinterpret_cast<char*>(bytes), 2) == 2;
    };
    if (!readAt(0) || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return -1;
    std::int64_t pos = 2;
    for (int segment = 0; segment < 65536; ++segment) {
        if (!readAt(pos) || bytes[0] != 0xFF)
            return -1;
        const unsigned char marker = bytes[1];
        if (marker == 0xDA)
            return pos;
        // Fill bytes, stand-alone markers, a second SOI or an EOI before any scan: not the plain layout.
        if (marker == 0xFF || marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9))
            return -1;
        if (!readAt(pos + 2))
            return -1;
        const std::int64_t length = (std::int64_t{bytes[0]} << 8) | bytes[1];
        if (length < 2)
            return -1;
        pos += 2 + length;
        if (pos > size)
            return -1;
    }
    return -1;
}

bool SameFile(const QString& A, const QString& B) {
    std::error_code error;
    const bool same =
        std::filesystem::equivalent(std::filesystem::path(LocalPath(A)), std::filesystem::path(LocalPath(B)), error);
    return !error && same;
}

// The engine steps of cleaning: load, remove the GPS data, save; false (nothing saved) when there was none.
// The copy-then-save path would load the copy from its file; loading the same bytes from memory gives the same
// Exif data and the same saved result.
bool CleanGPSInMemory(TMemoryStream& AImage) {
    TExifData exif;
    AImage.SetPosition(0);
    exif.LoadFromGraphic(AImage);
    if (!RemoveGPSData(exif))
        return false;
    exif.SaveToGraphic(AImage);
    return true;
}

} // namespace

bool RemoveGPSData(TExifData& AExif) {
    bool removed = false;
    TExifSection& gps = AExif.GetSection(TExifSectionKind::esGPS);
    if (gps.Count() > 0) {
        gps.Clear();
        removed = true;
    }
    // Cameras and editors copy the position into the XMP packet too; a copy that kept it there would still
    // give the place away.
    try {
        if (TXMPSchema* schema = AExif.XMPPacket().FindSchema(TXMPNamespace::xsExif)) {
            for (int id = 0; id <= 0xFF; ++id) {
                const std::string_view name = XMPGPSPropertyName(id);
                if (!name.empty() && schema->RemoveProperty(name))
                    removed = true;
            }
        }
    } catch (const EInvalidXMPPacket&) {
        // Nothing in a packet that does not parse can be told apart; it is written back as it was.
    }
    return removed;
}

TGpsTagTexts ReadGPSTagTexts(const QString& AFile, const std::function<void()>& AProcessEvents) {
    TGpsTagTexts result;
    TExifData exif;
    // A file the engine does not recognise loads nothing and is not an error here.
    exif.LoadFromGraphic(LocalPath(AFile));
    for (TExifSection& section : exif) {
        if (AProcessEvents)
            AProcessEvents();
        if (section.Kind() != TExifSectionKindEx::esGPS)
            continue;
        for (TExifTag& tag : section) {
            if (AProcessEvents)
                AProcessEvents();
            switch (tag.ID()) {
            case 1:
                result.LatRef = QString::fromUtf8(tag.AsString());
                break;
            case 2:
                result.Lat = QString::fromUtf8(tag.AsString());
                break;
            case 3:
                result.LonRef = QString::fromUtf8(tag.AsString());
                break;
            case 4:
                result.Lon = QString::fromUtf8(tag.AsString());
                break;
            default:
                break;
            }
        }
    }
    return result;
}

void WriteCleanCopy(const QString& ASource, const QString& ATarget) {
    const bool inPlace = SameFile(ASource, ATarget);
    QFile source;
    OpenRegularFile(source, ASource);
    const int handle = source.handle();
    struct stat info {};
    if (::fstat(handle, &info) != 0)
        RaiseOpenError(ASource, QString::fromLocal8Bit(std::strerror(errno)));
    const std::int64_t size = info.st_size;
    const std::string target = LocalPath(ATarget);
    TFileReplaceOptions options;
    // A copy of a photo that stays where it is need not wait for the disk, as a file copy does not; the photo
    // itself, cleaned in place, exists nowhere else.
    options.Durable = inPlace;
    // The copy keeps the photo's modification time, as a file copy does where the program comes from.
    options.ModificationTime = info.st_mtim;
    const auto copyUnchanged = [&] {
        if (!inPlace) // a copy onto itself changes nothing
            ReplaceFileAtomically(target, [&](TStream& AOut) { CopyFromFile(handle, 0, size, AOut); }, options);
    };
    // Only the segments before the image data go through the engine; the engine keeps every byte after them
    // as it stands, so they are copied straight from the photo. Other files go through it whole.
    std::int64_t head = JpegScanStart(source);
    if (head < 0 || head > InMemoryLimit)
        head = size <= InMemoryLimit ? size : -1;
    if (head >= 0) {
        // The head ends where the scan begins; an EOI marker closes it so that the engine sees a whole file. The
        // engine copies what follows the segments unchanged, so its output ends with that same EOI, which goes
        // again before the rest of the photo is appended.
        const bool cut = head < size;
        TMemoryStream image;
        image.SetSize(head + (cut ? 2 : 0));
        if (!source.seek(0) || source.read(reinterpret_cast<char*>(image.Memory()), head) != head)
            throw EReadError();
        if (cut) {
            image.Memory()[head] = 0xFF;
            image.Memory()[head + 1] = 0xD9;
        }
        if (!CleanGPSInMemory(image)) {
            copyUnchanged();
            return;
        }
        std::int64_t cleanedHead = image.Size();
        if (cut) {
            if (cleanedHead < 4 || image.Memory()[cleanedHead - 2] != 0xFF || image.Memory()[cleanedHead - 1] != 0xD9)
                throw EStreamError("Unexpected JPEG structure");
            cleanedHead -= 2;
        }
        ReplaceFileAtomically(
            target,
            [&](TStream& AOut) {
                AOut.WriteBuffer(image.Memory(), cleanedHead);
                CopyFromFile(handle, head, size - head, AOut);
            },
            options);
        return;
    }
    // Too large to hold: the engine reads the photo and writes the copy straight from it.
    TExifData exif;
    exif.LoadFromGraphic(LocalPath(ASource));
    if (!RemoveGPSData(exif)) {
        copyUnchanged();
        return;
    }
    exif.SaveToGraphic(LocalPath(ASource), target, options);
}
