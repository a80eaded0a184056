#include "app/core/PhotoEngine.h"

#include "exif/Exceptions.h"
#include "exif/Exif.h"
#include "exif/StreamHelper.h"
#include "exif/XMPPacket.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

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
constexpr std::int64_t CopyChunk = std::int64_t{1} * 1024 * 1024;

std::string LocalPath(const QString& APath) {
    return QFile::encodeName(APath).toStdString();
}

[[noreturn]] void RaiseCreateError(const QString& ATarget, const QString& AReason) {
    throw EFOpenError(QStringLiteral("Cannot create file \"%1\". %2").arg(ATarget, AReason).toStdString());
}

[[noreturn]] void RaiseWriteError(const QString& ATarget, const QString& AReason) {
    throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(ATarget, AReason).toStdString());
}

void WriteAll(QIODevice& ADevice, const QString& ATarget, const void* AData, std::int64_t ACount) {
    if (ACount > 0 && ADevice.write(static_cast<const char*>(AData), ACount) != ACount)
        RaiseWriteError(ATarget, ADevice.errorString());
}

// Writes ATarget through a temporary file in its folder that replaces it only once complete, so a failure or a
// crash leaves whatever stood there whole. ASync flushes the new file to the disk before it replaces the old
// one (used when the old one is a photo of the user's); the copies of a run skip it, as a file copy does.
template <typename F> void WriteSafely(const QString& ATarget, bool ASync, F AWriter) {
    const QFileInfo target(ATarget);
    QTemporaryFile file(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!file.open())
        RaiseCreateError(ATarget, file.errorString());
    AWriter(static_cast<QFile&>(file));
    if (!file.flush())
        RaiseWriteError(ATarget, file.errorString());
#ifdef Q_OS_UNIX
    // A temporary file is private (0600); the copy gets what a new file gets, or keeps the replaced file's mode.
    struct stat old {};
    mode_t mode = 0;
    if (::stat(QFile::encodeName(ATarget).constData(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(file.handle(), mode) != 0)
        RaiseWriteError(ATarget, QString::fromLocal8Bit(std::strerror(errno)));
    if (ASync && ::fsync(file.handle()) != 0)
        RaiseWriteError(ATarget, QString::fromLocal8Bit(std::strerror(errno)));
#else
    (void)ASync;
#endif
    file.close();
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(LocalPath(file.fileName())),
                            std::filesystem::path(LocalPath(ATarget)), error);
    if (error)
        RaiseWriteError(ATarget, QString::fromLocal8Bit(error.message().c_str()));
    file.setAutoRemove(false);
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

// Appends ACount bytes of ASource from AOffset to ATarget. In the kernel where it can, as a file copy does.
void CopyRange(QFile& ASource, std::int64_t AOffset, std::int64_t ACount, QFile& ATarget, const QString& ATargetName) {
    if (!ATarget.flush())
        RaiseWriteError(ATargetName, ATarget.errorString());
#ifdef __linux__
    loff_t from = AOffset;
    while (ACount > 0) {
        const ssize_t copied = ::copy_file_range(ASource.handle(), &from, ATarget.handle(), nullptr,
                                                 static_cast<std::size_t>(std::min<std::int64_t>(ACount, 1 << 30)), 0);
        if (copied > 0) {
            ACount -= copied;
            continue;
        }
        if (copied == 0)
            throw EReadError(); // the file got shorter under us
        if (errno == EINTR)
            continue;
        if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)
            break; // copy by hand
        RaiseWriteError(ATargetName, QString::fromLocal8Bit(std::strerror(errno)));
    }
    AOffset = from;
#endif
    if (ACount <= 0)
        return;
    if (!ASource.seek(AOffset))
        throw EReadError();
    std::vector<char> buffer(static_cast<std::size_t>(CopyChunk));
    while (ACount > 0) {
        const qint64 got = ASource.read(buffer.data(), std::min<std::int64_t>(ACount, CopyChunk));
        if (got <= 0)
            throw EReadError();
        WriteAll(ATarget, ATargetName, buffer.data(), got);
        ACount -= got;
    }
    if (!ATarget.flush())
        RaiseWriteError(ATargetName, ATarget.errorString());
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

bool CleanGPSInFile(const QString& AFile) {
    TExifData exif;
    exif.LoadFromGraphic(LocalPath(AFile));
    if (!RemoveGPSData(exif))
        return false;
    exif.SaveToGraphic(LocalPath(AFile));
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
    const std::int64_t size = source.size();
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
            if (inPlace)
                return; // a copy onto itself changes nothing
            WriteSafely(ATarget, false, [&](QFile& AFile) { CopyRange(source, 0, size, AFile, ATarget); });
            return;
        }
        std::int64_t cleanedHead = image.Size();
        if (cut) {
            if (cleanedHead < 4 || image.Memory()[cleanedHead - 2] != 0xFF || image.Memory()[cleanedHead - 1] != 0xD9)
                throw EStreamError("Unexpected JPEG structure");
            cleanedHead -= 2;
        }
        WriteSafely(ATarget, inPlace, [&](QFile& AFile) {
            WriteAll(AFile, ATarget, image.Memory(), cleanedHead);
            CopyRange(source, head, size - head, AFile, ATarget);
        });
        return;
    }
    // Too large to hold: copy beside the target, let the engine save into the copy, then put it in place.
    QTemporaryFile work(QFileInfo(ATarget).absolutePath() + QStringLiteral("/.tessaly-XXXXXX.tmp"));
    if (!work.open())
        RaiseCreateError(work.fileTemplate(), work.errorString());
    CopyRange(source, 0, size, work, work.fileName());
    work.close();
    const bool cleaned = CleanGPSInFile(work.fileName());
    if (inPlace && !cleaned)
        return;
    QFile result;
    OpenRegularFile(result, work.fileName());
    WriteSafely(ATarget, inPlace, [&](QFile& AFile) { CopyRange(result, 0, result.size(), AFile, ATarget); });
}
