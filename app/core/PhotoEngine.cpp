#include "app/core/PhotoEngine.h"

#include "exif/AppendedData.h"
#include "exif/Exceptions.h"
#include "exif/Exif.h"
#include "exif/ExifJpegSave.h"
#include "exif/PositionScan.h"
#include "exif/StreamHelper.h"
#include "util/PathBytes.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

void (*CleanCopyWrittenHook)(const QString& ATemporaryFile) = nullptr;

namespace {

// The part of a photo that passes through the engine in memory (the segments before the image data, or a whole
// file that is not a plain JPEG) is at most this large; anything larger goes through a temporary file, so that
// memory stays bounded whatever comes in.
constexpr std::int64_t InMemoryLimit = std::int64_t{32} * 1024 * 1024;

// The path's bytes for the system: names that are not UTF-8 keep theirs (util/PathBytes.h).
std::string LocalPath(const QString& APath) {
    return EncodePath(APath);
}

[[noreturn]] void RaiseOpenError(const QString& AFile, const QString& AReason) {
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(AFile, AReason).toStdString());
}

// A photo open for reading, and what fstat tells of it. Only a regular file will do: opening a FIFO or a device
// named like a photo could block for ever or never end.
class TPhotoFile {
public:
    explicit TPhotoFile(const QString& APath) {
        FHandle = ::open(LocalPath(APath).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (FHandle < 0)
            RaiseOpenError(APath, QString::fromLocal8Bit(std::strerror(errno)));
        if (::fstat(FHandle, &FInfo) != 0 || !S_ISREG(FInfo.st_mode)) {
            ::close(FHandle);
            RaiseOpenError(APath, QStringLiteral("Not a regular file"));
        }
        // The flag was for the open alone; the reads that follow may wait for the disk.
        ::fcntl(FHandle, F_SETFL, O_RDONLY);
    }
    ~TPhotoFile() { ::close(FHandle); }
    TPhotoFile(const TPhotoFile&) = delete;
    TPhotoFile& operator=(const TPhotoFile&) = delete;

    int Handle() const { return FHandle; }
    std::int64_t Size() const { return FInfo.st_size; }
    const struct stat& Info() const { return FInfo; }

private:
    int FHandle = -1;
    struct stat FInfo {};
};

// Reads ACount bytes at AOffset without moving the file's position; false when the file ends first.
bool ReadAt(int AHandle, std::int64_t AOffset, std::uint8_t* ABuffer, std::int64_t ACount) {
    while (ACount > 0) {
        const ssize_t n = ::pread(AHandle, ABuffer, static_cast<std::size_t>(ACount), AOffset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        ABuffer += n;
        AOffset += n;
        ACount -= n;
    }
    return true;
}

// The file's type by its first bytes.
const TFileType* SniffFile(const TPhotoFile& AFile) {
    std::uint8_t head[SniffHeadSize];
    const std::int64_t size = std::min<std::int64_t>(AFile.Size(), SniffHeadSize);
    if (!ReadAt(AFile.Handle(), 0, head, size))
        throw EReadError();
    return SniffFileType(head, static_cast<std::size_t>(size));
}

// Where the image data of a JPEG file starts: the offset of its first SOS marker, found by walking the marker
// segments from SOI. -1 for anything else, or anything unusual on the way, which then takes the whole-file path.
// AHave(N) makes the first N bytes of the file available in AImage (false when it cannot: past the end or too far).
template <typename FHave> std::int64_t JpegScanStart(const TMemoryStream& AImage, FHave AHave) {
    const auto at = [&](std::int64_t APos) { return AImage.Memory() + APos; };
    if (!AHave(2) || at(0)[0] != 0xFF || at(0)[1] != 0xD8)
        return -1;
    std::int64_t pos = 2;
    for (int segment = 0; segment < 65536; ++segment) {
        if (!AHave(pos + 2) || at(pos)[0] != 0xFF)
            return -1;
        const unsigned char marker = at(pos)[1];
        if (marker == 0xDA)
            return pos;
        // Fill bytes, stand-alone markers, a second SOI or an EOI before any scan: not the plain layout.
        if (marker == 0xFF || marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9))
            return -1;
        if (!AHave(pos + 4))
            return -1;
        const std::int64_t length = (std::int64_t{at(pos)[2]} << 8) | at(pos)[3];
        if (length < 2)
            return -1;
        pos += 2 + length;
    }
    return -1;
}

// A TIFF may hang GPS directories off any directory of its chain; the sections hold only the first one's.
bool HoldsGPSDirectory(TExifData& AExif, TStream& AImage) {
    AImage.SetPosition(0);
    return AExif.GetSection(TExifSectionKind::esGPS).Count() > 0 || TiffHoldsGPSDirectory(AImage);
}

// The engine steps of cleaning: load, remove the GPS data, save; false (nothing saved) when there was none.
// The copy-then-save path would load the copy from its file; loading the same bytes from memory gives the same
// Exif data and the same saved result.
bool CleanGPSInMemory(TMemoryStream& AImage) {
    AImage.SetPosition(0);
    // A JPEG is edited carrier by carrier where each stands; other files (PSD, TIFF) have only their Exif data.
    if (IsJPEGStream(AImage))
        return RemoveLocationData(AImage);
    TExifData exif;
    exif.LoadFromGraphic(AImage);
    const bool elsewhere = HoldsGPSDirectory(exif, AImage);
    if (!RemoveGPSData(exif) && !elsewhere)
        return false;
    exif.SaveToGraphic(AImage);
    return true;
}

// One read holds the segments of most photos; the walk reads on (doubling) only when they go further. A marker
// just past the limit may still be looked at, as the walk reads up to 4 bytes beyond a head it accepts.
constexpr std::int64_t HeadFirstRead = 64 * 1024;

// The metadata head of a photo in memory: for a JPEG the segments before the image data, closed by an EOI so that
// the engine sees a whole file; anything else whole. AHead is the head's size in the file; false (nothing read)
// when the file is too large to hold. ACut tells whether the EOI was added.
// AFirstRead is the size of the first read: where the head's size is known, that size and a little more.
bool ReadHead(int AHandle, std::int64_t ASize, TMemoryStream& AImage, std::int64_t& AHead, bool& ACut,
              std::int64_t AFirstRead = HeadFirstRead) {
    const std::int64_t firstRead = std::max<std::int64_t>(AFirstRead, 64);
    const std::int64_t reachable = std::min(ASize, InMemoryLimit + 4);
    std::int64_t have = 0;
    const auto readUpTo = [&](std::int64_t AEnd) {
        if (AEnd <= have)
            return true;
        if (AEnd > reachable)
            return false;
        const std::int64_t want = std::min(reachable, std::max({AEnd, have * 2, firstRead}));
        AImage.SetSizeForOverwrite(want);
        if (!ReadAt(AHandle, have, AImage.Memory() + have, want - have))
            throw EReadError();
        have = want;
        return true;
    };
    AHead = JpegScanStart(AImage, readUpTo);
    if (AHead < 0 || AHead > InMemoryLimit)
        AHead = ASize <= InMemoryLimit ? ASize : -1;
    if (AHead < 0) {
        AImage.Clear();
        return false;
    }
    readUpTo(AHead);
    ACut = AHead < ASize;
    AImage.SetSize(AHead + (ACut ? 2 : 0));
    if (ACut) {
        AImage.Memory()[AHead] = 0xFF;
        AImage.Memory()[AHead + 1] = 0xD9;
    }
    AImage.SetPosition(0);
    return true;
}

std::string PlacesForMessage(TLocationPlaces APlaces) {
    static const char* const Names[] = {"the Exif data", "the XMP packet", "a second Exif block",
                                        "another XMP packet", "a maker's record",
                                        "the appended video", "a secondary image"};
    std::string text;
    for (const TLocationPlace place : AllLocationPlaces)
        if (APlaces.Contains(place)) {
            if (!text.empty())
                text += ", ";
            text += Names[static_cast<int>(place)];
        }
    return text;
}

// The second look over the whole file open at AHandle: the signs of a position that neither AFindings (the
// readers' survey of its head, when it is a JPEG) nor AAppended nor ANeutralised accounts for.
std::vector<TPositionSign> UnexplainedInFile(int AHandle, std::int64_t ASize, const TLocationFindings* AFindings,
                                             const TAppendedFindings* AAppended,
                                             const std::vector<std::uint64_t>& ANeutralised = {}) {
    const std::vector<TPositionSign> signs = ScanPositionSigns(
        static_cast<std::uint64_t>(ASize), [AHandle](std::uint64_t AOffset, void* ABuffer, std::size_t ACount) {
            return ReadAt(AHandle, static_cast<std::int64_t>(AOffset), static_cast<std::uint8_t*>(ABuffer),
                          static_cast<std::int64_t>(ACount));
        });
    if (signs.empty())
        return signs;
    TPositionAccount account;
    if (AFindings)
        for (const auto& [begin, end] : AFindings->ExifBlocks)
            account.ReadClean.emplace_back(begin, end);
    if (AAppended)
        account.Videos = AAppended->Videos;
    account.Neutralised = ANeutralised;
    return UnexplainedSigns(signs, account);
}

// Reads a written copy back from the file (AHandle, open on AFileName) as the list would: it must load, and no place
// may hold position data. Only the metadata head is read (AFirstRead bytes first), and of the appended video and
// secondary images what their structures need.
// Last, the second look must find nothing the readers cannot account for (ANeutralised: where the cleaner wrote
// "free" over a location atom's type, in the copy).
void VerifyCleanCopy(const std::string& AFileName, int AHandle, std::int64_t AFirstRead,
                     const std::vector<std::uint64_t>& ANeutralised) {
    if (CleanCopyWrittenHook)
        CleanCopyWrittenHook(DecodePath(AFileName));
    TMemoryStream image;
    TAppendedFindings appended;
    struct stat info {};
    const auto secondLook = [&](const TLocationFindings* AFindings, const TAppendedFindings* AAppended) {
        std::vector<TPositionSign> left = UnexplainedInFile(AHandle, info.st_size, AFindings, AAppended, ANeutralised);
        if (!left.empty())
            throw EPositionDoubt(std::move(left));
    };
    try {
        if (::fstat(AHandle, &info) != 0)
            throw EReadError();
        std::int64_t head = 0;
        bool cut = false;
        TExifData exif;
        if (!ReadHead(AHandle, info.st_size, image, head, cut, AFirstRead)) {
            TFileStream file(AFileName, TFileMode::fmOpenRead);
            exif.LoadFromGraphic(file);
            if (HoldsGPSDirectory(exif, file))
                throw ELocationNotRemovable("the copy still holds a GPS directory");
            secondLook(nullptr, nullptr);
            return;
        }
        exif.LoadFromGraphic(image);
        image.SetPosition(0);
        if (!IsJPEGStream(image)) {
            if (HoldsGPSDirectory(exif, image))
                throw ELocationNotRemovable("the copy still holds a GPS directory");
            secondLook(nullptr, nullptr);
            return;
        }
        appended = SurveyAppendedData(image.Memory(), static_cast<std::size_t>(image.Size()),
                                      TDescriptorFileReader(AHandle, static_cast<std::uint64_t>(info.st_size)));
        if (!appended.Damage.empty())
            throw ELocationNotRemovable("the copy cannot be read (" + appended.Damage + ")");
    } catch (const EPositionDoubt&) {
        throw;
    } catch (const ELocationNotRemovable& e) {
        throw ELocationNotRemovable(std::string("The position could not be removed: ") + e.what());
    } catch (const std::exception& e) {
        throw ELocationNotRemovable(std::string("The position could not be removed: the copy cannot be read (") +
                                    ErrorText(e) + ")");
    }
    const TLocationFindings findings = FindLocationData(image.Memory(), static_cast<std::size_t>(image.Size()));
    TLocationPlaces left = findings.Places;
    left.Include(appended.Places);
    if (!left.Empty())
        throw ELocationNotRemovable("The position could not be removed: the copy still holds position data in " +
                                    PlacesForMessage(left));
    secondLook(&findings, &appended);
}

// Degrees, minutes or seconds held as an exact decimal ("51.3" = 513/10).
bool DecimalPiece(const QString& APiece, std::int64_t& ANum, std::int64_t& ADen) {
    const QString piece = APiece.trimmed();
    const int dot = piece.indexOf(QLatin1Char('.'));
    QString digits = piece;
    ADen = 1;
    if (dot >= 0) {
        // Seven decimals are finer than a centimetre and keep every later product within 32 bits.
        const QString fraction = piece.mid(dot + 1).left(7);
        digits = piece.left(dot) + fraction;
        for (int k = 0; k < fraction.size(); ++k)
            ADen *= 10;
    }
    if (digits.isEmpty() || digits.size() > 12)
        return false;
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    ANum = digits.toLongLong();
    return true;
}

} // namespace

bool RemoveGPSData(TExifData& AExif) {
    return RemoveExifLocation(AExif);
}

bool XMPCoordinateToTagText(const QString& AValue, QString& ARef, QString& AText, bool ALongitude) {
    const QString value = AValue.trimmed();
    if (value.size() < 2 && !(value.size() == 1 && value[0].isDigit()))
        return false;
    if (value.back().isDigit()) {
        const bool negative = value.startsWith(QLatin1Char('-'));
        const QString digits = value.startsWith(QLatin1Char('-')) || value.startsWith(QLatin1Char('+')) ? value.mid(1)
                                                                                                         : value;
        std::int64_t num = 0, den = 1;
        if (!DecimalPiece(digits, num, den) || num > (ALongitude ? 180 : 90) * den)
            return false;
        // Degrees, whole minutes, and the rest as seconds over the same denominator.
        const std::int64_t minutes = (num % den) * 60;
        ARef = QLatin1Char(ALongitude ? (negative ? 'W' : 'E') : (negative ? 'S' : 'N'));
        AText = QStringLiteral("%1,%2,%3/%4").arg(num / den).arg(minutes / den).arg((minutes % den) * 60).arg(den);
        return true;
    }
    const QChar ref = value.back().toUpper();
    if (ref != QLatin1Char('N') && ref != QLatin1Char('S') && ref != QLatin1Char('E') && ref != QLatin1Char('W'))
        return false;
    const QStringList pieces = value.chopped(1).split(QLatin1Char(','));
    if (pieces.size() != 2 && pieces.size() != 3)
        return false;
    std::int64_t degrees = 0, degreesDen = 1, minutes = 0, minutesDen = 1, seconds = 0, secondsDen = 1;
    if (!DecimalPiece(pieces[0], degrees, degreesDen) || degreesDen != 1 || degrees > 180 ||
        !DecimalPiece(pieces[1], minutes, minutesDen))
        return false;
    if (pieces.size() == 3) {
        if (minutesDen != 1 || !DecimalPiece(pieces[2], seconds, secondsDen))
            return false;
    } else {
        // The minutes' fraction becomes seconds: 51.3' = 51' 18".
        seconds = (minutes % minutesDen) * 60;
        secondsDen = minutesDen;
        minutes /= minutesDen;
    }
    if (minutes >= 60 || seconds >= 60 * secondsDen)
        return false;
    ARef = QString(ref);
    AText = QStringLiteral("%1,%2,%3/%4").arg(degrees).arg(minutes).arg(seconds).arg(secondsDen);
    return true;
}

TGpsTagTexts ReadGPSTagTexts(const QString& AFile, const std::function<void()>& AProcessEvents) {
    TGpsTagTexts result;
    TExifData exif;
    const TPhotoFile file(AFile);
    result.Type = SniffFile(file);
    if (!result.Type || !result.Type->Cleanable)
        return result;
    TMemoryStream image;
    std::int64_t head = 0;
    bool cut = false;
    TLocationFindings findings;
    // A file the engine does not recognise loads nothing and is not an error here.
    TAppendedPosition appendedPosition;
    if (ReadHead(file.Handle(), file.Size(), image, head, cut)) {
        exif.LoadFromGraphic(image);
        findings = FindLocationData(image.Memory(), static_cast<std::size_t>(image.Size()));
        // A damaged appended video shows nothing here; cleaning says what is wrong with it.
        const TAppendedFindings appended =
            SurveyAppendedData(image.Memory(), static_cast<std::size_t>(image.Size()),
                               TDescriptorFileReader(file.Handle(), static_cast<std::uint64_t>(file.Size())));
        findings.Places.Include(appended.Places);
        appendedPosition = appended.Position;
        image.SetPosition(0);
        if (exif.GetSection(TExifSectionKind::esGPS).Count() == 0 && !IsJPEGStream(image) &&
            HoldsGPSDirectory(exif, image))
            findings.Places.Include(TLocationPlace::lpOtherExif);
        image.SetPosition(0);
        if (findings.Places.Empty())
            result.Doubts = UnexplainedInFile(file.Handle(), file.Size(),
                                              IsJPEGStream(image) ? &findings : nullptr, &appended);
    } else {
        TFileStream stream(LocalPath(AFile), TFileMode::fmOpenRead);
        exif.LoadFromGraphic(stream);
        if (exif.GetSection(TExifSectionKind::esGPS).Count() > 0)
            findings.Places.Include(TLocationPlace::lpExif);
        else if (HoldsGPSDirectory(exif, stream))
            findings.Places.Include(TLocationPlace::lpOtherExif);
        if (findings.Places.Empty())
            result.Doubts = UnexplainedInFile(file.Handle(), file.Size(), nullptr, nullptr);
    }
    result.Places = findings.Places;
    for (TExifSection& section : exif) {
        if (AProcessEvents)
            AProcessEvents();
        if (section.Kind() != TExifSectionKindEx::esGPS)
            continue;
        for (TExifTag& tag : section) {
            if (AProcessEvents)
                AProcessEvents();
            // A tag without a value is no coordinate: it must not read as 0.
            if (tag.ID() >= 1 && tag.ID() <= 4 && (!tag.WellFormed() || tag.ElementCount() == 0))
                continue;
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
    if (!result.Complete()) {
        TGpsTagTexts xmp;
        if (XMPCoordinateToTagText(QString::fromUtf8(findings.XMPLatitude), xmp.LatRef, xmp.Lat) &&
            XMPCoordinateToTagText(QString::fromUtf8(findings.XMPLongitude), xmp.LonRef, xmp.Lon, true)) {
            result.LatRef = xmp.LatRef;
            result.Lat = xmp.Lat;
            result.LonRef = xmp.LonRef;
            result.Lon = xmp.Lon;
        }
    }
    if (!result.Complete() && !findings.MakerLatitude.empty()) {
        result.LatRef = QString::fromStdString(findings.MakerLatRef);
        result.Lat = QString::fromStdString(findings.MakerLatitude);
        result.LonRef = QString::fromStdString(findings.MakerLonRef);
        result.Lon = QString::fromStdString(findings.MakerLongitude);
    }
    if (!result.Complete() && appendedPosition.Complete()) {
        result.LatRef = QString::fromStdString(appendedPosition.LatRef);
        result.Lat = QString::fromStdString(appendedPosition.Lat);
        result.LonRef = QString::fromStdString(appendedPosition.LonRef);
        result.Lon = QString::fromStdString(appendedPosition.Lon);
    }
    return result;
}

void WriteCleanCopy(const QString& ASource, const QString& ATarget, bool AKeepOther) {
    const TPhotoFile source(ASource);
    // Only a type whose every place of position data is known may come out as a clean copy.
    if (const TFileType* type = SniffFile(source); !type || !type->Cleanable)
        throw EUnsupportedGraphicFormat(type ? "Not supported: position not checked" : "Not a photo or video");
    const int handle = source.Handle();
    const struct stat& info = source.Info();
    const std::int64_t size = info.st_size;
    const std::string target = LocalPath(ATarget);
    struct stat targetInfo {};
    const bool inPlace =
        ::stat(target.c_str(), &targetInfo) == 0 && targetInfo.st_dev == info.st_dev && targetInfo.st_ino == info.st_ino;
    TFileReplaceOptions options;
    // A copy of a photo that stays where it is need not wait for the disk, as a file copy does not; the photo
    // itself, cleaned in place, exists nowhere else.
    options.Durable = inPlace;
    options.KeepOther = AKeepOther && !inPlace;
    // The copy keeps the photo's modification time, as a file copy does where the program comes from.
    options.ModificationTime = info.st_mtim;
    // Every copy is read back before it may replace anything; its head in one read where its size is known.
    std::int64_t writtenHead = HeadFirstRead;
    std::vector<std::uint64_t> neutralised; // in the copy
    options.Verify = [&writtenHead, &neutralised](const std::string& AName, int AHandle) {
        VerifyCleanCopy(AName, AHandle, writtenHead, neutralised);
    };
    const auto copyUnchanged = [&] {
        if (!inPlace) // a copy onto itself changes nothing
            ReplaceFileAtomically(target, [&](TStream& AOut) { CopyFromFile(handle, 0, size, AOut); }, options);
    };
    // Only the segments before the image data go through the engine; the engine keeps every byte after them
    // as it stands, so they are copied straight from the photo. Other files go through it whole.
    TMemoryStream image;
    std::int64_t head = 0;
    bool cut = false;
    if (ReadHead(handle, size, image, head, cut)) {
        // The appended video and secondary images are edited where they stand, as they are copied.
        const TAppendedFindings appended = SurveyAppendedData(
            image.Memory(), static_cast<std::size_t>(image.Size()), TDescriptorFileReader(handle, size));
        if (!appended.Damage.empty())
            throw ELocationNotRemovable("The position could not be removed: " + appended.Damage);
        // The engine copies what follows the segments unchanged, so its output ends with the EOI added to the
        // head, which goes again before the rest of the photo is appended.
        if (!CleanGPSInMemory(image) && appended.Edits.empty()) {
            writtenHead = head + 4;
            copyUnchanged();
            return;
        }
        std::int64_t cleanedHead = image.Size();
        if (cut) {
            if (cleanedHead < 4 || image.Memory()[cleanedHead - 2] != 0xFF || image.Memory()[cleanedHead - 1] != 0xD9)
                throw EStreamError("Unexpected JPEG structure");
            cleanedHead -= 2;
        }
        const std::int64_t tailShift = cleanedHead - head;
        for (const TByteEdit& edit : appended.Edits)
            if (edit.Bytes.size() == 4 && std::memcmp(edit.Bytes.data(), "free", 4) == 0)
                neutralised.push_back(edit.Offset + static_cast<std::uint64_t>(tailShift));
        FixMPFOffsets(appended, image.Memory(), static_cast<std::size_t>(cleanedHead), tailShift);
        if (!cut && !appended.Edits.empty()) {
            // The whole photo is in memory: the part after its metadata moved by tailShift.
            const std::int64_t from = static_cast<std::int64_t>(appended.MetadataEnd) + tailShift;
            ApplyByteEdits(appended.Edits, appended.MetadataEnd, image.Memory() + from,
                           static_cast<std::size_t>(cleanedHead - from));
        }
        writtenHead = cleanedHead + 4;
        ReplaceFileAtomically(
            target,
            [&](TStream& AOut) {
                AOut.WriteBuffer(image.Memory(), cleanedHead);
                CopyFromFileWithEdits(handle, head, size - head, AOut, appended.Edits);
            },
            options);
        return;
    }
    // Too large to hold: the engine reads the photo and writes the copy straight from it.
    TExifData exif;
    bool elsewhere = false;
    {
        TFileStream stream(LocalPath(ASource), TFileMode::fmOpenRead);
        exif.LoadFromGraphic(stream);
        elsewhere = HoldsGPSDirectory(exif, stream);
    }
    if (!RemoveGPSData(exif) && !elsewhere) {
        copyUnchanged();
        return;
    }
    exif.SaveToGraphic(LocalPath(ASource), target, options);
}
