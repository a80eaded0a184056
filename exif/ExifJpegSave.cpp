// Saving the Exif data back into image files: the JPEG rewriter (segments other than APP0 and the first Exif
// and XMP blocks keep their bytes and order), the PSD and TIFF writers, and the frames that put the new content
// in place.

#include "exif/ExifJpegSave.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include "exif/BaseUtils.h"
#include "exif/Exif.h"
#include "exif/NewFile.h"
#include "exif/TiffWriter.h"
#include "exif/XMPPacket.h"

bool (*FileSaveFaultHook)(TFileSaveStep AStep) = nullptr;

namespace {

// Inputs below this size are rewritten in memory; larger ones through a temporary file.
constexpr std::int64_t InMemoryLimit = 0xFFFFFF;

bool InjectedFault(TFileSaveStep AStep) {
    if (FileSaveFaultHook && FileSaveFaultHook(AStep)) {
        errno = EIO;
        return true;
    }
    return false;
}

std::string ErrnoText(int AError) {
    return std::strerror(AError);
}

// A read/write stream over a file descriptor it owns (the temporary files of a save).
class TDescriptorStream : public TStream {
public:
    TDescriptorStream(int AHandle, std::string AFileName) : FHandle(AHandle), FFileName(std::move(AFileName)) {}
    ~TDescriptorStream() override { Close(); }

    std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
        if (ACount <= 0 || FPosition >= FSize)
            return 0;
        std::int64_t done = 0;
        auto* p = static_cast<std::uint8_t*>(ABuffer);
        while (done < ACount) {
            const ssize_t n = ::pread(FHandle, p + done, static_cast<std::size_t>(ACount - done), FPosition + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        FPosition += done;
        return done;
    }

    // Failures throw EWriteError naming the file: a short write here is never worth retrying.
    std::int64_t Write(const void* ABuffer, std::int64_t ACount) override {
        if (ACount <= 0)
            return 0;
        std::int64_t done = 0;
        const auto* p = static_cast<const std::uint8_t*>(ABuffer);
        while (done < ACount) {
            ssize_t n = -1;
            if (!InjectedFault(TFileSaveStep::Write))
                n = ::pwrite(FHandle, p + done, static_cast<std::size_t>(ACount - done), FPosition + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                RaiseWriteError(n < 0 ? errno : ENOSPC);
            done += n;
        }
        Appended(done);
        return done;
    }

    std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override {
        const std::int64_t base = AOrigin == TSeekOrigin::soBeginning ? 0
                                  : AOrigin == TSeekOrigin::soCurrent ? FPosition
                                                                      : FSize;
        FPosition = std::max<std::int64_t>(0, base + AOffset);
        return FPosition;
    }

    std::int64_t Size() override { return FSize; }

    void SetSize(std::int64_t ANewSize) override {
        if (::ftruncate(FHandle, ANewSize) != 0)
            RaiseWriteError(errno);
        FSize = ANewSize;
    }

    int Handle() const { return FHandle; }

    void Flush() {
        if (InjectedFault(TFileSaveStep::Flush) || ::fsync(FHandle) != 0)
            RaiseWriteError(errno);
    }

    // A failing close can be the first report of a write that did not reach the disk: it is an error.
    void Close() {
        if (FHandle < 0)
            return;
        const bool injected = InjectedFault(TFileSaveStep::Close);
        const int result = ::close(FHandle);
        FHandle = -1;
        if (injected || result != 0)
            RaiseWriteError(injected ? EIO : errno);
    }

    // Appends ACount bytes of AHandle from AOffset in the kernel; false (nothing appended) when the file system
    // cannot, and the caller copies through a buffer. AShared: the file now shares the source's blocks.
    bool TryCopyFrom(int AHandle, std::int64_t AOffset, std::int64_t ACount, bool& AShared) {
        AShared = false;
#ifdef __linux__
        // A whole file into an empty one: where the file system shares extents (XFS, Btrfs) the copy is a clone,
        // which takes no time and no space until either file is written.
        struct stat source {};
        if (AOffset == 0 && FPosition == 0 && FSize == 0 && ::fstat(AHandle, &source) == 0 &&
            source.st_size == ACount) {
            if (InjectedFault(TFileSaveStep::Write))
                RaiseWriteError(EIO);
            if (::ioctl(FHandle, FICLONE, AHandle) == 0) {
                Appended(ACount);
                AShared = true;
                return true;
            }
        }
        loff_t from = AOffset;
        loff_t to = FPosition;
        std::int64_t left = ACount;
        while (left > 0) {
            ssize_t copied = -1;
            if (!InjectedFault(TFileSaveStep::Write))
                copied = ::copy_file_range(AHandle, &from, FHandle, &to,
                                           static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 30)), 0);
            if (copied > 0) {
                left -= copied;
                continue;
            }
            if (copied == 0)
                throw EReadError(); // the file got shorter under us
            if (errno == EINTR)
                continue;
            if (left == ACount && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP))
                return false;
            RaiseWriteError(errno);
        }
        Appended(ACount);
        return true;
#else
        (void)AHandle;
        (void)AOffset;
        (void)ACount;
        return false;
#endif
    }

    // Appends ACount bytes of AHandle from AOffset through a pipe: the kernel moves the source's pages into the
    // pipe without copying them and copies them once into the file, where a read and a write copy twice. False
    // (nothing appended) when the file systems cannot splice.
    bool TrySpliceFrom(int AHandle, std::int64_t AOffset, std::int64_t ACount) {
#ifdef __linux__
        static thread_local TSplicePipe pipe;
        if (!pipe.Open())
            return false;
        loff_t from = AOffset;
        loff_t to = FPosition;
        std::int64_t left = ACount;
        while (left > 0) {
            const ssize_t in = ::splice(AHandle, &from, pipe.Write, nullptr,
                                        static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 30)), 0);
            if (in < 0 && errno == EINTR)
                continue;
            if (in <= 0) {
                if (in < 0 && left == ACount && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
                    return false;
                throw EReadError(); // a read error, or the file got shorter under us
            }
            for (ssize_t pending = in; pending > 0;) {
                ssize_t out = -1;
                if (!InjectedFault(TFileSaveStep::Write))
                    out = ::splice(pipe.Read, nullptr, FHandle, &to, static_cast<std::size_t>(pending), 0);
                if (out < 0 && errno == EINTR)
                    continue;
                if (out <= 0) {
                    const int error = out < 0 ? errno : ENOSPC;
                    pipe.Close(); // what is left in it belongs to no one
                    if (error == EINVAL && to == FPosition)
                        return false;
                    RaiseWriteError(error);
                }
                pending -= out;
            }
            left -= in;
        }
        Appended(ACount);
        return true;
#else
        (void)AHandle;
        (void)AOffset;
        (void)ACount;
        return false;
#endif
    }

private:
    [[noreturn]] void RaiseWriteError(int AError) const {
        throw EWriteError("Cannot write \"" + FFileName + "\": " + ErrnoText(AError), AError);
    }

    // ACount bytes were written at the position.
    void Appended(std::int64_t ACount) {
        FPosition += ACount;
        FSize = std::max(FSize, FPosition);
    }

#ifdef __linux__
    // One pipe per thread for splicing, as large as the system lets it be, so that a photo passes in a few
    // calls.
    struct TSplicePipe {
        int Read = -1;
        int Write = -1;
        ~TSplicePipe() { Close(); }
        bool Open() {
            if (Read >= 0)
                return true;
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0)
                return false;
            Read = ends[0];
            Write = ends[1];
            ::fcntl(Write, F_SETPIPE_SZ, 1 << 20); // the default size will do when refused
            return true;
        }
        void Close() {
            if (Read >= 0) {
                ::close(Read);
                ::close(Write);
            }
            Read = Write = -1;
        }
    };
#endif

    int FHandle;
    std::string FFileName;
    std::int64_t FPosition = 0;
    std::int64_t FSize = 0;
};

// The temporary output of a rewrite in memory: a vector reserved for about the size of the input, so that
// copying the image data in costs one pass and no zero-filling.
class TOutputMemoryStream : public TStream {
public:
    explicit TOutputMemoryStream(std::int64_t AExpectedSize) {
        FData.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, AExpectedSize)));
    }

    std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
        const std::int64_t size = Size();
        if (ACount <= 0 || FPosition >= size)
            return 0;
        const std::int64_t n = std::min(ACount, size - FPosition);
        std::memcpy(ABuffer, FData.data() + FPosition, static_cast<std::size_t>(n));
        FPosition += n;
        return n;
    }

    std::int64_t Write(const void* ABuffer, std::int64_t ACount) override {
        if (ACount <= 0)
            return 0;
        const auto* p = static_cast<const std::uint8_t*>(ABuffer);
        if (FPosition == Size()) {
            FData.insert(FData.end(), p, p + ACount);
        } else {
            if (FPosition + ACount > Size())
                FData.resize(static_cast<std::size_t>(FPosition + ACount));
            std::memcpy(FData.data() + FPosition, p, static_cast<std::size_t>(ACount));
        }
        FPosition += ACount;
        return ACount;
    }

    std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override {
        const std::int64_t base = AOrigin == TSeekOrigin::soBeginning ? 0
                                  : AOrigin == TSeekOrigin::soCurrent ? FPosition
                                                                      : Size();
        FPosition = std::max<std::int64_t>(0, base + AOffset);
        return FPosition;
    }

    std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
    void SetSize(std::int64_t ANewSize) override {
        FData.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, ANewSize)));
    }
    const std::uint8_t* Bytes() const { return FData.data(); }

private:
    std::vector<std::uint8_t> FData;
    std::int64_t FPosition = 0;
};

// Room for metadata that grows a little on the way (a regenerated XMP packet, a re-laid-out Exif segment).
constexpr std::int64_t OutputSlack = 128 * 1024;

// The new content of a file: a TNewFile (no name until published) and a stream over a second handle to it, so
// that closing the stream reports a failed write before the file is published.
class TTemporaryFile {
public:
    // A file in AFolder made with 0666, so that the process's umask (and a default ACL of the folder) decide its
    // permissions as for any new file. Throws ENewFileError.
    TTemporaryFile(const std::string& AFolder, const std::string& AForWhat) {
        if (InjectedFault(TFileSaveStep::Create))
            RaiseNewFileError(AForWhat, errno);
        FFile = std::make_unique<TNewFile>(AFolder, 0666, AForWhat);
        const int handle = ::fcntl(FFile->Handle(), F_DUPFD_CLOEXEC, 0);
        if (handle < 0)
            RaiseNewFileError(AForWhat, errno);
        FStream = std::make_unique<TDescriptorStream>(handle, AForWhat);
    }
    ~TTemporaryFile() {
        if (FStream) {
            try {
                FStream->Close();
            } catch (...) { // the file goes anyway
            }
        }
    }
    TDescriptorStream& Stream() { return *FStream; }
    // Where the file can be opened before it is published.
    std::string Name() const { return FFile->Path(); }
    int Publish(const std::string& ATarget, TPublishMode AMode) { return FFile->Publish(ATarget, AMode); }

private:
    std::unique_ptr<TNewFile> FFile;
    std::unique_ptr<TDescriptorStream> FStream;
};

// Builds the data of a metadata segment (identifier + the object's bytes) and writes it, refusing data that one
// segment cannot hold: the 16-bit length would wrap and damage the file.
void WriteMetadataSegment(TStream& AOut, std::string_view AIdentifier, const IStreamPersistEx& ASource,
                          const char* AWhat) {
    TMemoryStream data;
    data.WriteBuffer(AIdentifier.data(), static_cast<std::int64_t>(AIdentifier.size()));
    ASource.SaveToStream(data);
    if (data.Size() > MaxJPEGSegmentDataSize)
        throw EOrvikExifException(std::string(AWhat) + " is too large for a JPEG segment (" +
                                  std::to_string(data.Size()) + " bytes, at most " +
                                  std::to_string(MaxJPEGSegmentDataSize) + ")");
    WriteJPEGSegment(AOut, jmApp1, data);
}

constexpr std::string_view ExifIdentifier{"Exif\0\0", 6};

// Where the fill bytes in front of a segment start, by the offset of its marker (the last FF before the marker
// byte), for the segments that have any. Walks the markers as the segment scanner does, up to the image data.
std::map<std::int64_t, std::int64_t> FillBytesBeforeSegments(TStream& AStream, std::int64_t AFrom) {
    std::map<std::int64_t, std::int64_t> result;
    AStream.SetPosition(AFrom);
    std::uint8_t byte = 0;
    for (int segments = 0; segments < 65536; ++segments) {
        const std::int64_t fillStart = AStream.Position();
        if (AStream.Read(&byte, 1) != 1 || byte != 0xFF)
            break;
        std::uint8_t marker = 0xFF;
        while (marker == 0xFF)
            if (AStream.Read(&marker, 1) != 1)
                return result;
        const std::int64_t markerAt = AStream.Position() - 2;
        if (markerAt > fillStart)
            result.emplace(markerAt, fillStart);
        if (marker == jmSOS || marker == jmEOI)
            break;
        if (JPEGMarkerHasNoLength(marker))
            continue;
        std::uint16_t length = 0;
        if (!TryReadWordValue(AStream, TEndianness::BigEndian, length))
            break;
        AStream.Seek(static_cast<std::uint16_t>(length - 2), TSeekOrigin::soCurrent);
    }
    return result;
}

// The IDs a TIFF-image load keeps in esGeneral (the last group only with type BYTE).
constexpr TTiffTagID TiffImageGeneralIDs[] = {270, 271, 272, 274, 282, 283,   296,   305,   306,   315,
                                              318, 319, 529, 531, 532, 33432, 33723, 34665, 34853, 50341};
constexpr TTiffTagID TiffImageGeneralByteIDs[] = {18246, 40091, 40092, 40093, 40094, 40095, 59932};

bool IsTiffImageGeneralTag(TTiffTagID AID, TTiffDataType AType) {
    if (std::find(std::begin(TiffImageGeneralIDs), std::end(TiffImageGeneralIDs), AID) != std::end(TiffImageGeneralIDs))
        return true;
    return AType == TTiffDataType::tdByte &&
           std::find(std::begin(TiffImageGeneralByteIDs), std::end(TiffImageGeneralByteIDs), AID) !=
               std::end(TiffImageGeneralByteIDs);
}

// The Exif data as the callback of a whole-file TIFF rewrite. Its sections replace what the file held: the
// main directory takes the tags a TIFF load reads into esGeneral from there, and the Exif, GPS and Interop
// directories are written from their sections or not at all (an emptied GPS section must not let the file's
// old GPS directory through, nor one that hangs off a later directory of the chain).
class TExifTiffCallback : public ITiffRewriteCallback {
public:
    explicit TExifTiffCallback(TExifData& AData) : FData(AData) {}

    void AddTagsToWrite(TTiffDirectoryRewriter& ARewriter) override {
        if (IsMainDirectory(*ARewriter.Source())) {
            for (TExifTag& tag : FData.GetSection(TExifSectionKind::esGeneral))
                if (IsTiffImageGeneralTag(tag.ID(), tag.DataType()) && !IsPointer(tag.ID()))
                    ARewriter.AddTag(TNoRefCountInterfacedObject::NonOwning<ITiffTag>(&tag));
            AddSection(ARewriter, ExifTag::ExifSubDirectory, TExifSectionKind::esDetails);
            AddSection(ARewriter, ExifTag::GPSSubDirectory, TExifSectionKind::esGPS);
        } else if (ARewriter.Source().get() == Directory(TExifSectionKind::esDetails)) {
            AddSection(ARewriter, ExifTag::InteropSubDirectory, TExifSectionKind::esInterop);
        }
    }

    bool KeepSourceTag(ITiffDirectory& ASource, TTiffTagID AID, TTiffDataType ADataType) override {
        if (IsMainDirectory(ASource))
            return !IsPointer(AID) && !IsTiffImageGeneralTag(AID, ADataType);
        if (&ASource == Directory(TExifSectionKind::esDetails))
            return AID != ExifTag::InteropSubDirectory;
        // The GPS directory of another page is not in the sections: once the position is cleared, it goes too.
        if (AID == ExifTag::GPSSubDirectory)
            return FData.GetSection(TExifSectionKind::esGPS).Count() > 0;
        return true;
    }

private:
    static bool IsPointer(TTiffTagID AID) {
        return AID == ExifTag::ExifSubDirectory || AID == ExifTag::GPSSubDirectory;
    }
    static bool IsMainDirectory(ITiffDirectory& ADir) {
        return dynamic_cast<IFoundTiffDirectory*>(&ADir) && ADir.Index() == 0;
    }
    ITiffDirectory* Directory(TExifSectionKind AKind) { return &FData.GetSection(AKind); }
    void AddSection(TTiffDirectoryRewriter& ARewriter, TTiffTagID AID, TExifSectionKind AKind) {
        TExifSection& section = FData.GetSection(AKind);
        if (section.Count() > 0)
            ARewriter.AddSubDirectory(AID, TNoRefCountInterfacedObject::NonOwning<ITiffDirectory>(&section), *this);
    }

    TExifData& FData;
};

} // namespace

// --- JPEG ---

void WriteJPEGSegment(TStream& AStream, std::uint8_t AMarker, TStream& AData) {
    const std::int64_t length = AData.Size();
    if (length > MaxJPEGSegmentDataSize)
        throw EOrvikExifException("JPEG segment data is too large (" + std::to_string(length) + " bytes, at most " +
                                  std::to_string(MaxJPEGSegmentDataSize) + ")");
    const std::uint16_t total = static_cast<std::uint16_t>(length + 2);
    const std::uint8_t header[4] = {0xFF, AMarker, static_cast<std::uint8_t>(total >> 8),
                                    static_cast<std::uint8_t>(total)};
    AStream.WriteBuffer(header, 4);
    if (length == 0)
        return;
    AData.SetPosition(0);
    AStream.CopyFrom(AData, length);
}

void WriteJPEGWithMetadata(TStream& AInStream, TStream& AOutStream, const IStreamPersistEx* ANewExif,
                           const IStreamPersistEx* ANewXMP) {
    if (!IsJPEGStream(AInStream))
        throw EInvalidJPEGHeader();
    const std::int64_t start = AInStream.Position();
    std::vector<std::shared_ptr<IFoundJPEGSegment>> leaveOut;
    static const std::uint8_t soi[2] = {0xFF, jmSOI};
    AOutStream.WriteBuffer(soi, 2);

    bool exifMet = false, xmpMet = false;
    for (const std::shared_ptr<IFoundJPEGSegment>& segment :
         Enumerate(ScanJPEGSegments(AInStream, TJPEGMarkers{jmApp0, jmApp1}))) {
        if (segment->MarkerNum() == jmApp0) {
            WriteJPEGSegment(AOutStream, jmApp0, segment->Data());
            leaveOut.push_back(segment);
        } else if (!exifMet && segment->IsExifBlock(true)) {
            exifMet = true;
            if (!ANewExif)
                ANewExif = dynamic_cast<const IStreamPersistEx*>(segment.get());
            leaveOut.push_back(segment);
        } else if (!xmpMet && segment->IsXMPBlock(true)) {
            xmpMet = true;
            if (!ANewXMP)
                ANewXMP = dynamic_cast<const IStreamPersistEx*>(segment.get());
            leaveOut.push_back(segment);
        }
    }

    if (ANewExif && !ANewExif->Empty()) {
        if (auto* found = dynamic_cast<const IJPEGSegment*>(ANewExif))
            WriteJPEGSegment(AOutStream, found->MarkerNum(), const_cast<IJPEGSegment*>(found)->Data());
        else
            WriteMetadataSegment(AOutStream, ExifIdentifier, *ANewExif, "The Exif data");
    }
    if (ANewXMP && !ANewXMP->Empty()) {
        if (auto* found = dynamic_cast<const IJPEGSegment*>(ANewXMP))
            WriteJPEGSegment(AOutStream, found->MarkerNum(), const_cast<IJPEGSegment*>(found)->Data());
        else
            WriteMetadataSegment(AOutStream, XMPSegmentIdentifier(), *ANewXMP, "The XMP packet");
    }

    // Fill bytes (FF) in front of a segment that leaves go with it: left behind, they would make a new marker of
    // whatever byte comes next (a stray byte, say), and the copy would no longer decode.
    const std::map<std::int64_t, std::int64_t> fillStarts = FillBytesBeforeSegments(AInStream, start + 2);
    AInStream.SetPosition(start + 2);
    for (const auto& segment : leaveOut) {
        const std::int64_t position = AInStream.Position();
        const auto fill = fillStarts.find(segment->Offset());
        const std::int64_t end = fill != fillStarts.end() ? fill->second : segment->Offset();
        if (end > position)
            AOutStream.CopyFrom(AInStream, end - position);
        AInStream.SetPosition(segment->Offset() + segment->TotalSize());
    }
    const std::int64_t rest = AInStream.Size() - AInStream.Position();
    if (rest > 0)
        AOutStream.CopyFrom(AInStream, rest);
    AOutStream.SetSize(AOutStream.Position());
}

// --- Frames ---

void ReplaceGraphicInPlace(TStream& AStream, const TPickGraphicWriter& APickWriter) {
    AStream.SetPosition(0);
    const TGraphicWriterFunc writer = APickWriter(AStream);
    if (!writer)
        throw EUnsupportedGraphicFormat();
    if (AStream.Size() < InMemoryLimit) {
        TOutputMemoryStream output(AStream.Size() + OutputSlack);
        AStream.SetPosition(0);
        writer(AStream, output);
        AStream.SetPosition(0);
        AStream.WriteBuffer(output.Bytes(), output.Size());
        AStream.SetSize(output.Size());
        return;
    }
    TTemporaryFile output(std::filesystem::temp_directory_path().string(), "temporary output");
    AStream.SetPosition(0);
    writer(AStream, output.Stream());
    const std::int64_t size = output.Stream().Size();
    output.Stream().SetPosition(0);
    AStream.SetPosition(0);
    AStream.CopyFrom(output.Stream(), size);
    AStream.SetSize(size);
}

namespace {

// Reads ACount bytes at the descriptor's position; false when the file ends or fails before.
bool ReadFully(int AHandle, char* ABuffer, std::size_t ACount) {
    while (ACount > 0) {
        const ssize_t got = ::read(AHandle, ABuffer, ACount);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        ABuffer += got;
        ACount -= static_cast<std::size_t>(got);
    }
    return true;
}

// True when the files at APath and AOther hold the same bytes; false also when either cannot be read.
bool SameContent(const std::string& APath, const std::string& AOther) {
    const int a = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const int b = ::open(AOther.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    bool same = a >= 0 && b >= 0;
    struct stat infoA {}, infoB {};
    same = same && ::fstat(a, &infoA) == 0 && ::fstat(b, &infoB) == 0 && S_ISREG(infoA.st_mode) &&
           S_ISREG(infoB.st_mode) && infoA.st_size == infoB.st_size;
    std::vector<char> bufferA(same ? 1 << 16 : 0), bufferB(bufferA.size());
    for (std::int64_t left = same ? infoA.st_size : 0; same && left > 0;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 16));
        same = ReadFully(a, bufferA.data(), want) && ReadFully(b, bufferB.data(), want) &&
               std::memcmp(bufferA.data(), bufferB.data(), want) == 0;
        left -= static_cast<std::int64_t>(want);
    }
    if (a >= 0)
        ::close(a);
    if (b >= 0)
        ::close(b);
    return same;
}

} // namespace

void ReplaceFileAtomically(const std::string& AFileName, const std::function<void(TStream& AOut)>& AWrite,
                           const TFileReplaceOptions& AOptions) {
    namespace fs = std::filesystem;
    fs::path target(AFileName);
    struct stat info {};
    bool replacing = ::lstat(target.c_str(), &info) == 0;
    // Replace what a link points to, not the link.
    if (replacing && S_ISLNK(info.st_mode)) {
        std::error_code error;
        target = fs::canonical(target, error);
        if (error)
            throw ENewFileError("Cannot open file \"" + AFileName + "\". " + error.message(), error.value());
        replacing = ::stat(target.c_str(), &info) == 0;
    }
    if (const int error = errno; !replacing && error != ENOENT)
        throw ENewFileError("Cannot open file \"" + AFileName + "\". " + ErrnoText(error), error);

    // Same folder, so the rename stays on one file system and is atomic.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    TTemporaryFile temporary(folder.string(), AFileName);
    TDescriptorStream& stream = temporary.Stream();
    const auto fail = [&AFileName](int AError) {
        throw EWriteError("Cannot write \"" + AFileName + "\": " + ErrnoText(AError), AError);
    };
    if (replacing) {
        if (::fchmod(stream.Handle(), info.st_mode & 07777) != 0)
            fail(errno);
        if (::geteuid() == 0 && ::fchown(stream.Handle(), info.st_uid, info.st_gid) != 0) {
            // Keeping the owner is a courtesy; the content is what must not be lost.
        }
    }

    AWrite(stream);
    if (AOptions.ModificationTime) {
        const std::timespec times[2] = {{0, UTIME_OMIT}, *AOptions.ModificationTime};
        if (InjectedFault(TFileSaveStep::SetTime) || ::futimens(stream.Handle(), times) != 0)
            fail(errno);
    }
    if (AOptions.Verify)
        AOptions.Verify(temporary.Name(), stream.Handle());
    if (AOptions.Durable)
        stream.Flush();
    stream.Close();
    if (InjectedFault(TFileSaveStep::Rename))
        fail(errno);
    const bool mayReplace = AOptions.Replace && !AOptions.KeepOther;
    int error = temporary.Publish(target.string(), mayReplace ? TPublishMode::pmReplace : TPublishMode::pmNoReplace);
    // Identical bytes: a re-run writes what is already there.
    if (error == EEXIST && AOptions.KeepOther && SameContent(temporary.Name(), target.string()))
        error = temporary.Publish(target.string(), TPublishMode::pmReplace);
    if (error == EEXIST && AOptions.KeepOther) {
        struct stat written {};
        throw ETargetTaken(AFileName, ::stat(temporary.Name().c_str(), &written) == 0 ? written.st_size : -1);
    }
    if (error == EEXIST && !AOptions.Replace)
        throw ETargetExists("Cannot write \"" + AFileName + "\": " + ErrnoText(error), error);
    if (error != 0)
        fail(error);
    if (!AOptions.Durable)
        return;
    // Make the rename itself durable; a failure here cannot undo it and is not reported.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        if (!InjectedFault(TFileSaveStep::FlushFolder))
            ::fsync(dir);
        ::close(dir);
    }
}

bool CopyFromFile(int AHandle, std::int64_t AOffset, std::int64_t ACount, TStream& AOut) {
    if (ACount <= 0)
        return false;
    // A copy in the file system (which may share the blocks) wants source and target aligned alike; otherwise
    // the pages go through a pipe.
    constexpr std::int64_t Page = 4096;
    bool shared = false;
    if (auto* file = dynamic_cast<TDescriptorStream*>(&AOut);
        file && (AOffset % Page == AOut.Position() % Page ? file->TryCopyFrom(AHandle, AOffset, ACount, shared)
                                                          : file->TrySpliceFrom(AHandle, AOffset, ACount)))
        return shared;
    constexpr std::int64_t Chunk = 256 * 1024;
    // One buffer per thread for every copy: neither allocated nor cleared per photo.
    static thread_local const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[Chunk]);
    // The first piece ends on a page boundary of the target, so that the writes after it fill whole pages.
    std::int64_t piece = std::min(ACount, Chunk - AOut.Position() % Page);
    while (ACount > 0) {
        const auto n = static_cast<std::size_t>(std::min(ACount, piece));
        piece = Chunk;
        const ssize_t got = ::pread(AHandle, buffer.get(), n, AOffset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw EReadError();
        AOut.WriteBuffer(buffer.get(), got);
        AOffset += got;
        ACount -= got;
    }
    return false;
}

// --- TExifData ---

TExifData::TGraphicWriter TExifData::PickGraphicWriter(TStream& AStream) {
    if (IsJPEGStream(AStream))
        return &TExifData::SaveIntoJPEG;
    if (IsPSDStream(AStream))
        return &TExifData::SaveIntoPSD;
    TEndianness endianness;
    if (TryReadTiffHeader(AStream, endianness, false))
        return &TExifData::SaveIntoTIFF;
    return nullptr;
}

void TExifData::SaveToGraphic(const std::string& AFileName) {
    // Opened for writing first, so that a file that cannot be written fails before any work is done.
    TFileStream file(AFileName, TFileMode::fmOpenReadWrite);
    SaveGraphicInto(file, AFileName, {});
}

void TExifData::SaveToGraphic(const std::string& ASourceFileName, const std::string& ATargetFileName,
                              const TFileReplaceOptions& AOptions) {
    TFileStream file(ASourceFileName, TFileMode::fmOpenRead);
    SaveGraphicInto(file, ATargetFileName, AOptions);
}

void TExifData::SaveGraphicInto(TStream& AGraphic, const std::string& ATargetFileName,
                                const TFileReplaceOptions& AOptions) {
    const TGraphicWriter writer = PickGraphicWriter(AGraphic);
    if (!writer)
        throw EUnsupportedGraphicFormat();
    if (AGraphic.Size() < InMemoryLimit) {
        TOutputMemoryStream output(AGraphic.Size() + OutputSlack);
        AGraphic.SetPosition(0);
        (this->*writer)(AGraphic, output);
        ReplaceFileAtomically(
            ATargetFileName, [&](TStream& AOut) { AOut.WriteBuffer(output.Bytes(), output.Size()); }, AOptions);
    } else {
        ReplaceFileAtomically(
            ATargetFileName,
            [&](TStream& AOut) {
                AGraphic.SetPosition(0);
                (this->*writer)(AGraphic, AOut);
            },
            AOptions);
    }
}

void TExifData::SaveToGraphic(IStreamPersist& AGraphic) {
    TMemoryStream stream;
    AGraphic.SaveToStream(stream);
    SaveToGraphic(stream);
    stream.SetPosition(0);
    AGraphic.LoadFromStream(stream);
}

void TExifData::SaveToGraphic(TCustomMemoryStream& AInMemoryGraphic) {
    AInMemoryGraphic.SetPosition(0);
    ReplaceGraphicInPlace(AInMemoryGraphic, [this](TStream& AStream) -> TGraphicWriterFunc {
        const TGraphicWriter writer = PickGraphicWriter(AStream);
        if (!writer)
            return {};
        return [this, writer](TStream& AIn, TStream& AOut) { (this->*writer)(AIn, AOut); };
    });
}

void TExifData::SaveIntoJPEG(TStream& AInStream, TStream& AOutStream) {
    bool hasPixelSize = false;
    for (const TExifTag& tag : GetSection(TExifSectionKind::esDetails))
        if (tag.ID() == ExifTag::PixelXDimension || tag.ID() == ExifTag::PixelYDimension) {
            hasPixelSize = true;
            break;
        }
    if (hasPixelSize) {
        // The pixel size comes from the first start-of-frame (not DHT C4, not the arithmetic frames).
        const std::int64_t position = AInStream.Position();
        const TJPEGMarkers frames{0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7};
        for (const std::shared_ptr<IFoundJPEGSegment>& segment : Enumerate(ScanJPEGSegments(AInStream, frames))) {
            TCustomMemoryStream& data = segment->Data();
            if (data.Size() < 6)
                continue;
            const std::uint8_t* p = data.Memory();
            const std::uint32_t height = (std::uint32_t{p[1]} << 8) | p[2];
            const std::uint32_t width = (std::uint32_t{p[3]} << 8) | p[4];
            SetPixelXDimension(width);
            SetPixelYDimension(height);
            break;
        }
        AInStream.SetPosition(position);
    }
    WriteJPEGWithMetadata(AInStream, AOutStream, this, &XMPPacket());
}

void TExifData::SaveIntoPSD(TStream& AInStream, TStream& AOutStream) {
    GetSection(TExifSectionKind::esGeneral).Remove(std::vector<TTiffTagID>{ExifTag::XMP, ExifTag::IPTC});
    const std::int64_t start = AInStream.Position();
    TPSDInfo info;
    std::vector<std::shared_ptr<IAdobeResBlock>> oldBlocks;
    for (const std::shared_ptr<IAdobeResBlock>& block : Enumerate(ScanPSDResourceBlocks(AInStream, info)))
        oldBlocks.push_back(block);
    // Header (26 bytes) and colour-mode data as they were.
    const std::int64_t resources = start + 26 + 4 + static_cast<std::int64_t>(info.Header.PaletteData.size());
    AInStream.SetPosition(start);
    AOutStream.CopyFrom(AInStream, resources - start);
    const std::int64_t lengthAt = AOutStream.Position();
    WriteLongWordValue(AOutStream, 0, TEndianness::BigEndian);

    const auto writeBlock = [&](std::uint16_t AID, const auto& AFill) {
        TAdobeBlock block;
        block.SetSignature("8BIM");
        block.SetTypeID(AID);
        AFill(block.Data());
        block.SaveToStream(AOutStream);
    };
    if (!Empty())
        writeBlock(1058, [&](TStream& AData) { SaveToStream(AData); });
    const bool newIPTC = !EmbeddedIPTC().Empty();
    if (newIPTC)
        writeBlock(1028, [&](TStream& AData) {
            TCustomMemoryStream& source = EmbeddedIPTC().DataToLazyLoad()->Data();
            AData.WriteBuffer(source.Memory(), source.Size());
        });
    if (!XMPPacket().Empty())
        writeBlock(1060, [&](TStream& AData) { XMPPacket().SaveToStream(AData); });
    for (const auto& block : oldBlocks) {
        if (block->IsExifBlock(true) || block->IsXMPBlock(true))
            continue;
        // The IPTC data written above replaces the file's own block rather than sitting beside it.
        if (newIPTC && block->TypeID() == 1028)
            continue;
        block->SaveToStream(AOutStream);
    }
    const std::int64_t end = AOutStream.Position();
    AOutStream.SetPosition(lengthAt);
    WriteLongWordValue(AOutStream, static_cast<std::uint32_t>(end - lengthAt - 4), TEndianness::BigEndian);
    AOutStream.SetPosition(end);
    AInStream.SetPosition(resources + info.ResourceSectionSize);
    const std::int64_t rest = AInStream.Size() - AInStream.Position();
    if (rest > 0)
        AOutStream.CopyFrom(AInStream, rest);
    AOutStream.SetSize(AOutStream.Position());
}

void TExifData::SaveIntoTIFF(TStream& AInStream, TStream& AOutStream) {
    TExifTiffCallback callback(*this);
    RewriteTiff(AInStream, AOutStream, callback);
    AOutStream.SetSize(AOutStream.Position());
}
