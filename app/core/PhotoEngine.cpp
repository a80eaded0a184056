#include "app/core/PhotoEngine.h"

#include "exif/Exceptions.h"
#include "exif/Exif.h"
#include "exif/StreamHelper.h"
#include "exif/XMPPacket.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Photos up to this size are cleaned in memory; larger ones go through a temporary file so that memory stays
// bounded whatever comes in.
constexpr std::int64_t InMemoryLimit = std::int64_t{32} * 1024 * 1024;
constexpr std::int64_t CopyChunk = std::int64_t{1} * 1024 * 1024;

std::string LocalPath(const QString& APath) { return QFile::encodeName(APath).toStdString(); }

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

void CopyStream(TStream& ASource, QIODevice& ADevice, const QString& ATarget) {
    std::vector<char> buffer(static_cast<std::size_t>(CopyChunk));
    for (;;) {
        const std::int64_t got = ASource.Read(buffer.data(), CopyChunk);
        if (got <= 0) break;
        WriteAll(ADevice, ATarget, buffer.data(), got);
    }
}

// Writes ATarget through a temporary file in its folder that replaces it only once complete.
template <typename F>
void WriteSafely(const QString& ATarget, F AWriter) {
    QSaveFile file(ATarget);
    if (!file.open(QIODevice::WriteOnly)) RaiseCreateError(ATarget, file.errorString());
    AWriter(file);
    if (!file.commit()) RaiseWriteError(ATarget, file.errorString());
}

bool SameFile(const QString& A, const QString& B) {
    std::error_code error;
    const bool same = std::filesystem::equivalent(std::filesystem::path(LocalPath(A)),
                                                  std::filesystem::path(LocalPath(B)), error);
    return !error && same;
}

// The engine steps of cleaning: load, remove the GPS data, save; false (nothing saved) when there was none.
// The copy-then-save path would load the copy from its file; loading the same bytes from memory gives the same
// Exif data and the same saved result.
bool CleanGPSInMemory(TMemoryStream& AImage) {
    TExifData exif;
    AImage.SetPosition(0);
    exif.LoadFromGraphic(AImage);
    if (!RemoveGPSData(exif)) return false;
    exif.SaveToGraphic(AImage);
    return true;
}

bool CleanGPSInFile(const QString& AFile) {
    TExifData exif;
    exif.LoadFromGraphic(LocalPath(AFile));
    if (!RemoveGPSData(exif)) return false;
    exif.SaveToGraphic(LocalPath(AFile));
    return true;
}

}  // namespace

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
                if (!name.empty() && schema->RemoveProperty(name)) removed = true;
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
        if (AProcessEvents) AProcessEvents();
        if (section.Kind() != TExifSectionKindEx::esGPS) continue;
        for (TExifTag& tag : section) {
            if (AProcessEvents) AProcessEvents();
            switch (tag.ID()) {
            case 1: result.LatRef = QString::fromUtf8(tag.AsString()); break;
            case 2: result.Lat = QString::fromUtf8(tag.AsString()); break;
            case 3: result.LonRef = QString::fromUtf8(tag.AsString()); break;
            case 4: result.Lon = QString::fromUtf8(tag.AsString()); break;
            default: break;
            }
        }
    }
    return result;
}

void WriteCleanCopy(const QString& ASource, const QString& ATarget) {
    const bool inPlace = SameFile(ASource, ATarget);
    TFileStream source(LocalPath(ASource), TFileMode::fmOpenRead);
    if (source.Size() <= InMemoryLimit) {
        TMemoryStream image;
        image.LoadFromStream(source);
        const bool cleaned = CleanGPSInMemory(image);
        if (inPlace && !cleaned) return;  // a copy onto itself changes nothing
        WriteSafely(ATarget, [&](QIODevice& AFile) { WriteAll(AFile, ATarget, image.Memory(), image.Size()); });
        return;
    }
    // Too large to hold twice: copy beside the target, let the engine save into the copy, then put it in place.
    QTemporaryFile work(QFileInfo(ATarget).absolutePath() + QStringLiteral("/.tessaly-XXXXXX.tmp"));
    if (!work.open()) RaiseCreateError(work.fileTemplate(), work.errorString());
    CopyStream(source, work, work.fileName());
    work.close();
    const bool cleaned = CleanGPSInFile(work.fileName());
    if (inPlace && !cleaned) return;
    TFileStream result(LocalPath(work.fileName()), TFileMode::fmOpenRead);
    WriteSafely(ATarget, [&](QIODevice& AFile) { CopyStream(result, AFile, ATarget); });
}
