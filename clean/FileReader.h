#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "exif/ByteRanges.h"

// The one way the pipeline reads a file: random access through IFileReader, over an open descriptor or over
// bytes already in memory (tests and fuzzing), so that every stage reads the same way whatever holds the bytes.

class IFileReader {
public:
    virtual ~IFileReader() = default;
    virtual std::uint64_t Size() const = 0;
    // Fills ABuffer with ACount bytes from AOffset; false when the file holds fewer (or cannot be read).
    virtual bool ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const = 0;
    // The whole file's bytes when they are in memory (held or mapped), to be read in place; else null.
    virtual const std::uint8_t* Data() const { return nullptr; }
};

class TMemoryFileReader final : public IFileReader {
public:
    TMemoryFileReader(const std::uint8_t* AData, std::size_t ASize) : FData(AData), FSize(ASize) {}
    std::uint64_t Size() const override { return FSize; }
    bool ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const override;
    const std::uint8_t* Data() const override { return FData; }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
};

// Over an open descriptor it does not own; ASize is the file's size when it was opened.
class TDescriptorFileReader final : public IFileReader {
public:
    TDescriptorFileReader(int AHandle, std::uint64_t ASize) : FHandle(AHandle), FSize(ASize) {}
    std::uint64_t Size() const override { return FSize; }
    bool ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const override;

private:
    int FHandle;
    std::uint64_t FSize;
};

// A file whose first bytes were read already (AHead, which must outlive the reader): reads inside them are
// served from memory, so that a walk from the file's start costs no further system calls.
class THeadFileReader final : public IFileReader {
public:
    THeadFileReader(const IFileReader& AFile, const std::vector<std::uint8_t>& AHead) : FFile(AFile), FHead(AHead) {}
    std::uint64_t Size() const override { return FFile.Size(); }
    bool ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const override;
    const std::uint8_t* Data() const override { return FFile.Data(); }

private:
    const IFileReader& FFile;
    const std::vector<std::uint8_t>& FHead;
};

// A file read in small pieces, over and over in the same few places (a check's survey, then its second look): the
// pages those pieces fall in are read once and kept, a few at a time. A larger read goes to the file as it is.
class TPagedFileReader final : public IFileReader {
public:
    explicit TPagedFileReader(const IFileReader& AFile) : FFile(AFile) {}
    std::uint64_t Size() const override { return FFile.Size(); }
    bool ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const override;
    const std::uint8_t* Data() const override { return FFile.Data(); }

private:
    static constexpr std::size_t PageSize = 4096, MaxPages = 16, MaxPagesPerRead = 4;
    // The pages live in the reader itself: a check per photo takes no memory from the heap for them.
    struct TPage {
        std::uint64_t Number = 0;
        std::array<std::uint8_t, PageSize> Bytes; // past the end of the file: never read
    };
    const TPage* Find(std::uint64_t ANumber) const;

    const IFileReader& FFile;
    mutable std::array<TPage, MaxPages> FPages;
    mutable std::size_t FUsed = 0, FNext = 0; // pages in use; the page to give up next, once all are
};

// A copy that shares its original's blocks (a clone), read as the original where the copy was not written since:
// those bytes are the original's by the file system's word, and the original's are in memory where the clone's
// are not. AWritten: the ranges [first, second) written into the copy after the clone, read from the copy.
class TSharedCopyReader final : public IFileReader {
public:
    TSharedCopyReader(const IFileReader& ACopy, const IFileReader& AOriginal, TByteRanges AWritten)
        : FCopy(ACopy), FOriginal(AOriginal), FWritten(MergedRanges(std::move(AWritten))) {}
    std::uint64_t Size() const override { return FCopy.Size(); }
    bool ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const override;

private:
    const IFileReader& FCopy;
    const IFileReader& FOriginal;
    TByteRanges FWritten; // sorted, apart
};

// A photo open for reading, once per clean, and what fstat tells of it. Only a regular file will do: opening a
// FIFO or a device named like a photo could block for ever or never end. Throws EFOpenError.
class TPhotoFile {
public:
    explicit TPhotoFile(const std::string& APath);
    ~TPhotoFile();
    TPhotoFile(const TPhotoFile&) = delete;
    TPhotoFile& operator=(const TPhotoFile&) = delete;

    int Handle() const { return FHandle; }
    std::uint64_t Size() const { return static_cast<std::uint64_t>(FInfo.st_size); }
    const struct stat& Info() const { return FInfo; }
    const IFileReader& Reader() const { return FReader; }

private:
    int FHandle = -1;
    struct stat FInfo {};
    TDescriptorFileReader FReader{-1, 0};
};

// Bytes to put over the file's own at Offset: the same number of bytes, so nothing moves.
struct TByteEdit {
    std::uint64_t Offset = 0;
    std::vector<std::uint8_t> Bytes;
};

// Puts the edits over the file part [AFrom, AFrom + ASize) held at AData.
void ApplyByteEdits(const std::vector<TByteEdit>& AEdits, std::uint64_t AFrom, std::uint8_t* AData,
                    std::size_t ASize);

// The runs where AEdited differs from AOriginal (both ASize bytes), as edits at AFileOffset + their position.
// Runs closer than a few bytes become one edit.
std::vector<TByteEdit> DiffAsEdits(const std::uint8_t* AOriginal, const std::uint8_t* AEdited, std::size_t ASize,
                                   std::uint64_t AFileOffset);

// A file as edited so far, for a cleaner that plans its edits piece by piece: the pages it reads are kept as read
// and as edited, so what it wrote is what it reads back, and the rest of the file is never read. Reads through
// IFileReader give the edited bytes too (for a reader run over the result), without keeping what they read.
class TEditedFile final : public IFileReader {
public:
    explicit TEditedFile(const IFileReader& AFile) : FFile(AFile) {}
    TEditedFile(const TEditedFile&) = delete;
    TEditedFile& operator=(const TEditedFile&) = delete;
    std::uint64_t Size() const override { return FFile.Size(); }
    bool ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const override;

    // ACount bytes at AOffset as edited; false when the file holds fewer or cannot be read.
    bool Get(std::uint64_t AOffset, void* ABuffer, std::size_t ACount);
    // Puts ABuffer's ACount bytes at AOffset; false (nothing written) when the file holds fewer or cannot be read.
    bool Put(std::uint64_t AOffset, const void* ABuffer, std::size_t ACount);
    bool Fill(std::uint64_t AOffset, std::uint8_t AByte, std::uint64_t ACount);
    // A read inside the file failed: what was planned may have missed something.
    bool Failed() const { return FFailed; }
    // Where the edited pages differ from what was read, in file order.
    std::vector<TByteEdit> Edits() const;

private:
    static constexpr std::size_t PageSize = 4096, MaxRun = 256;
    struct TPage {
        std::vector<std::uint8_t> Original, Edited;
    };
    // Reads the pages of [AOffset, AOffset + ACount) not held yet, each run of them at once.
    bool Hold(std::uint64_t AOffset, std::uint64_t ACount);
    template <class TVisit> void EachPage(std::uint64_t AOffset, std::uint64_t ACount, TVisit AVisit);

    const IFileReader& FFile;
    std::map<std::uint64_t, TPage> FPages; // by page number
    TPage* FLast = nullptr; // the page that held the end of the last read, page FLastNumber
    std::uint64_t FLastNumber = 0;
    mutable bool FFailed = false;
};

#include "exif/StreamHelper.h"

// The engine's stream interface over a file reader, for the engine's own loads: read-only (writes throw
// EStreamError); a read past what the reader can give returns what it could. Small reads are served from one
// block read ahead: the engine reads a directory entry by entry.
class TReaderStream final : public TStream {
public:
    explicit TReaderStream(const IFileReader& AReader) : FReader(AReader) {}
    std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
    std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
    std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(FReader.Size()); }
    void SetSize(std::int64_t ANewSize) override;

private:
    static constexpr std::int64_t BlockSize = 4096;
    const IFileReader& FReader;
    std::int64_t FPosition = 0;
    std::vector<std::uint8_t> FBlock; // the bytes at FBlockAt
    std::int64_t FBlockAt = 0;
};
