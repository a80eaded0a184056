/*
 * Provides random-access readers over a file's bytes and an edit layer that patches them in
 * memory. Each reader answers ReadAt(offset, buffer, count) with false when the range leaves its
 * size or a read fails. The memory reader copies from a buffer, the descriptor reader loops pread,
 * THeadFileReader serves a kept head and otherwise falls back to its file, TPagedFileReader keeps
 * a ring of fixed-size pages, and TSharedCopyReader lays a copy's written ranges over an original.
 * TEditedFile holds pages in original and edited form; Get, Put and Fill work on the edited form,
 * ReadAt overlays it on fresh reads, and Edits turns the differences into TByteEdit runs that
 * ApplyByteEdits can lay over a buffer. TReaderStream makes any reader a read-only stream.
 */
#include "clean/FileReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "exif/Exceptions.h"

// The check tests ACount > FSize - AOffset only after AOffset <= FSize is known, so offset plus
// count cannot wrap. For a size of 100 and an offset of 90, a count of 10 is accepted and a count
// of 11 refused. A zero count succeeds without touching either buffer.
bool TMemoryFileReader::ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const {
    if (AOffset > FSize || ACount > FSize - AOffset)
        return false;
    if (ACount > 0)
        std::memcpy(ABuffer, FData + AOffset, ACount);
    return true;
}

bool TDescriptorFileReader::ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const {
    if (AOffset > FSize || ACount > FSize - AOffset)
        return false;
    auto* p = static_cast<std::uint8_t*>(ABuffer);
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so the loop repeats from the advanced offset until
    // every byte has arrived. An interrupted call (EINTR) is retried. Any other error, or a zero
    // return because the file ended before the size recorded for it, fails the read.
    while (done < ACount) {
        const ssize_t n = ::pread(FHandle, p + done, ACount - done, static_cast<off_t>(AOffset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool THeadFileReader::ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const {
    // A range that is not wholly inside the head, even one that starts inside it, is read from the
    // file in full.
    if (AOffset > FHead.size() || ACount > FHead.size() - AOffset)
        return FFile.ReadAt(AOffset, ABuffer, ACount);
    if (ACount > 0)
        std::memcpy(ABuffer, FHead.data() + AOffset, ACount);
    return true;
}

// Searches only the FUsed filled slots, one by one, and returns null when the page is not held.
const TPagedFileReader::TPage* TPagedFileReader::Find(std::uint64_t ANumber) const {
    for (std::size_t i = 0; i < FUsed; ++i)
        if (FPages[i].Number == ANumber)
            return &FPages[i];
    return nullptr;
}

bool TPagedFileReader::ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const {
    const std::uint64_t size = Size();
    if (AOffset > size || ACount > size - AOffset)
        return false;
    if (ACount == 0)
        return true;
    // With an example PageSize of 4096, offset 4000 and count 200 span pages 0 and 1. A read
    // spanning MaxPagesPerRead pages or more goes straight to the file and is not cached, which is
    // what keeps the buffer below large enough.
    const std::uint64_t first = AOffset / PageSize, last = (AOffset + ACount - 1) / PageSize;
    if (last - first >= MaxPagesPerRead)
        return FFile.ReadAt(AOffset, ABuffer, ACount);
    auto* out = static_cast<std::uint8_t*>(ABuffer);
    // Copies the part of page ANumber that lies inside the request from the page's bytes into the
    // matching place in the caller's buffer.
    const auto copyOut = [&](std::uint64_t ANumber, const std::uint8_t* APage) {
        const std::uint64_t begin = std::max(AOffset, ANumber * PageSize);
        const std::uint64_t end = std::min(AOffset + ACount, (ANumber + 1) * PageSize);
        std::memcpy(out + (begin - AOffset), APage + (begin - ANumber * PageSize), static_cast<std::size_t>(end - begin));
    };
    // The pages held go out first; the ones missing are read in one piece.
    std::uint64_t missingFirst = last + 1, missingLast = 0;
    // missingFirst starts past last, so the check below sees nothing missing when every page is
    // held. The missing span runs from the first page not held to the last, and may include held
    // pages between them, which are read again.
    for (std::uint64_t number = first; number <= last; ++number) {
        if (const TPage* page = Find(number)) {
            copyOut(number, page->Bytes.data());
        } else {
            missingFirst = std::min(missingFirst, number);
            missingLast = number;
        }
    }
    if (missingFirst > last)
        return true;
    std::array<std::uint8_t, PageSize * MaxPagesPerRead> bytes;
    // The read stops at the file size, so the last page read may be short.
    const std::uint64_t from = missingFirst * PageSize, to = std::min(size, (missingLast + 1) * PageSize);
    if (!FFile.ReadAt(from, bytes.data(), static_cast<std::size_t>(to - from)))
        return false;
    for (std::uint64_t number = missingFirst; number <= missingLast; ++number) {
        const std::size_t at = static_cast<std::size_t>((number - missingFirst) * PageSize);
        copyOut(number, bytes.data() + at);
        // A held page inside the missing span has already been copied out, so it is not stored a
        // second time.
        if (Find(number))
            continue;
        // Slots fill in order until MaxPages are in use. After that FNext cycles through the
        // slots, so each new page replaces one in turn, whether or not that page was used
        // recently.
        std::size_t slot = FUsed;
        if (FUsed < MaxPages) {
            ++FUsed;
        } else {
            slot = FNext;
            FNext = (FNext + 1) % MaxPages;
        }
        TPage& held = FPages[slot];
        held.Number = number;
        // The copy stops at the end of the data read, so a short last page leaves the rest of its
        // slot as it was.
        std::memcpy(held.Bytes.data(), bytes.data() + at, std::min<std::size_t>(PageSize, static_cast<std::size_t>(to - from) - at));
    }
    return true;
}

// The original is read first, then each written range of the copy that overlaps the request is
// read from the copy over it. FWritten has to be sorted, with non-overlapping [first, second)
// ranges: upper_bound finds the first range that ends after AOffset, and the loop stops at a range
// that starts at or past the end. With ranges [10,20) and [30,40), a read of 20 bytes at 15 takes
// 15..20 and 30..35 from the copy.
bool TSharedCopyReader::ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const {
    if (AOffset > Size() || ACount > Size() - AOffset || !FOriginal.ReadAt(AOffset, ABuffer, ACount))
        return false;
    // The written ranges that overlap the read go over what the original gave.
    auto* out = static_cast<std::uint8_t*>(ABuffer);
    const std::uint64_t end = AOffset + ACount;
    for (auto written = std::upper_bound(FWritten.begin(), FWritten.end(), AOffset,
                                         [](std::uint64_t AAt, const auto& ARange) { return AAt < ARange.second; });
         written != FWritten.end() && written->first < end; ++written) {
        const std::uint64_t from = std::max(AOffset, written->first), to = std::min(end, written->second);
        if (!FCopy.ReadAt(from, out + (from - AOffset), static_cast<std::size_t>(to - from)))
            return false;
    }
    return true;
}

// The file is opened read-only and close-on-exec. Each failure throws EFOpenError carrying the
// path, a reason and, for a failed open, the errno value. A path that is not a regular file is
// closed before the throw.
TPhotoFile::TPhotoFile(const std::string& APath) {
    const auto fail = [&APath](const std::string& AReason, int AError = 0) {
        throw EFOpenError("Cannot open file \"" + APath + "\". " + AReason, AError);
    };
    FHandle = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // errno is saved at once, before any other call can change it.
    if (const int error = errno; FHandle < 0)
        fail(std::strerror(error), error);
    if (::fstat(FHandle, &FInfo) != 0 || !S_ISREG(FInfo.st_mode)) {
        ::close(FHandle);
        FHandle = -1;
        fail("Not a regular file");
    }
    // The flag was for the open alone; the reads that follow may wait for the disk.
    ::fcntl(FHandle, F_SETFL, O_RDONLY);
    // The size taken at open bounds every later read, so the reader does not see any growth of the
    // file after the open.
    FReader = TDescriptorFileReader(FHandle, static_cast<std::uint64_t>(FInfo.st_size));
}

TPhotoFile::~TPhotoFile() {
    if (FHandle >= 0)
        ::close(FHandle);
}

// Lays over the buffer, which holds the file bytes from AFrom to AFrom+ASize, the part of each
// edit that falls inside it. Where edits overlap, the later one wins. For a buffer at 100 of size
// 50 and a 20-byte edit at 140, the edit's first 10 bytes land at buffer index 40.
void ApplyByteEdits(const std::vector<TByteEdit>& AEdits, std::uint64_t AFrom, std::uint8_t* AData,
                    std::size_t ASize) {
    const std::uint64_t to = AFrom + ASize;
    for (const TByteEdit& edit : AEdits) {
        const std::uint64_t begin = std::max(edit.Offset, AFrom);
        const std::uint64_t end = std::min(edit.Offset + edit.Bytes.size(), to);
        if (begin < end)
            std::memcpy(AData + (begin - AFrom), edit.Bytes.data() + (begin - edit.Offset),
                        static_cast<std::size_t>(end - begin));
    }
}

// Returns one edit for each run of changed bytes, with offsets shifted by AFileOffset. For changes
// at 5 and 12, the seven equal bytes between them are fewer than Join, so the result is one edit
// covering bytes 5 to 12 (8 bytes). For changes at 5 and 30, the 24 equal bytes between them give
// two edits.
std::vector<TByteEdit> DiffAsEdits(const std::uint8_t* AOriginal, const std::uint8_t* AEdited, std::size_t ASize,
                                   std::uint64_t AFileOffset) {
    // Equal bytes shorter than this between two changes are written again rather than splitting the edit.
    constexpr std::size_t Join = 16;
    std::vector<TByteEdit> edits;
    std::size_t k = 0;
    while (k < ASize) {
        if (AOriginal[k] == AEdited[k]) {
            // Most of a file is unchanged: equal bytes are passed over a block at a time.
            while (k + 64 <= ASize && std::memcmp(AOriginal + k, AEdited + k, 64) == 0)
                k += 64;
            while (k < ASize && AOriginal[k] == AEdited[k])
                ++k;
            continue;
        }
        // end is one past the last differing byte seen. The scan stops once Join equal bytes in a
        // row follow it, so an edit never ends with equal bytes.
        std::size_t end = k + 1, same = 0;
        for (std::size_t j = end; j < ASize && same < Join; ++j) {
            if (AOriginal[j] == AEdited[j]) {
                ++same;
            } else {
                end = j + 1;
                same = 0;
            }
        }
        edits.push_back({AFileOffset + k, std::vector<std::uint8_t>(AEdited + k, AEdited + end)});
        k = end;
    }
    return edits;
}

// Splits the range at page boundaries and calls AVisit for each piece with the page number, the
// start within the page, the length, and how far into the range the piece begins.
template <class TVisit> void TEditedFile::EachPage(std::uint64_t AOffset, std::uint64_t ACount, TVisit AVisit) {
    for (std::uint64_t at = AOffset, end = AOffset + ACount; at < end;) {
        const std::uint64_t page = at / PageSize, from = at % PageSize;
        const std::uint64_t count = std::min<std::uint64_t>(PageSize - from, end - at);
        AVisit(page, static_cast<std::size_t>(from), static_cast<std::size_t>(count), at - AOffset);
        at += count;
    }
}

// Makes sure every page the range touches is held. Each run of consecutive pages not yet held is
// read from the file in one read of at most MaxRun pages, and a failed read sets FFailed. A new
// page starts with Edited equal to Original, so Edits reports nothing for it until it changes. The
// file's last page may be held short.
bool TEditedFile::Hold(std::uint64_t AOffset, std::uint64_t ACount) {
    const std::uint64_t size = Size();
    if (AOffset > size || ACount > size - AOffset)
        return false;
    if (ACount == 0)
        return true;
    const std::uint64_t last = (AOffset + ACount - 1) / PageSize;
    for (std::uint64_t page = AOffset / PageSize; page <= last;) {
        if (FPages.count(page) != 0) {
            ++page;
            continue;
        }
        // A run of pages not held is read at once, a bounded piece at a time.
        std::uint64_t run = page;
        while (run + 1 <= last && run - page + 1 < MaxRun && FPages.count(run + 1) == 0)
            ++run;
        const std::uint64_t begin = page * PageSize, end = std::min(size, (run + 1) * PageSize);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - begin));
        if (!FFile.ReadAt(begin, bytes.data(), bytes.size())) {
            FFailed = true;
            return false;
        }
        for (; page <= run; ++page) {
            const std::size_t from = static_cast<std::size_t>(page * PageSize - begin);
            const std::size_t count = std::min(PageSize, bytes.size() - from);
            TPage& held = FPages[page];
            held.Original.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
            held.Edited = held.Original;
        }
    }
    return true;
}

// A read that fits in the page used last is copied straight from it. Any other read holds its
// pages first, then makes the last page it touches the new fast-path page before copying the
// edited bytes piece by piece.
bool TEditedFile::Get(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) {
    // A directory is read a few bytes at a time, nearly always from the page read last.
    if (FLast && AOffset / PageSize == FLastNumber && AOffset % PageSize + ACount <= FLast->Edited.size()) {
        std::memcpy(ABuffer, FLast->Edited.data() + AOffset % PageSize, ACount);
        return true;
    }
    if (!Hold(AOffset, ACount))
        return false;
    if (ACount > 0) {
        FLastNumber = (AOffset + ACount - 1) / PageSize;
        FLast = &FPages.at(FLastNumber);
    }
    auto* out = static_cast<std::uint8_t*>(ABuffer);
    EachPage(AOffset, ACount, [&](std::uint64_t APage, std::size_t AFrom, std::size_t ACountHere, std::uint64_t ADone) {
        std::memcpy(out + ADone, FPages.at(APage).Edited.data() + AFrom, ACountHere);
    });
    return true;
}

// Put and Fill change only the held edited copies and never write the file. Edits reports their
// changes later.
bool TEditedFile::Put(std::uint64_t AOffset, const void* ABuffer, std::size_t ACount) {
    if (!Hold(AOffset, ACount))
        return false;
    const auto* in = static_cast<const std::uint8_t*>(ABuffer);
    EachPage(AOffset, ACount, [&](std::uint64_t APage, std::size_t AFrom, std::size_t ACountHere, std::uint64_t ADone) {
        std::memcpy(FPages.at(APage).Edited.data() + AFrom, in + ADone, ACountHere);
    });
    return true;
}

bool TEditedFile::Fill(std::uint64_t AOffset, std::uint8_t AByte, std::uint64_t ACount) {
    if (!Hold(AOffset, ACount))
        return false;
    EachPage(AOffset, ACount, [&](std::uint64_t APage, std::size_t AFrom, std::size_t ACountHere, std::uint64_t) {
        std::memset(FPages.at(APage).Edited.data() + AFrom, AByte, ACountHere);
    });
    return true;
}

// Reads fresh bytes from the file, then lays over them the edited bytes of every held page the
// range touches, so the result matches what Get returns for the same range. lower_bound starts at
// the page that holds AOffset, and each page covers its edited length from number*PageSize.
bool TEditedFile::ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const {
    if (AOffset > Size() || ACount > Size() - AOffset)
        return false;
    if (!FFile.ReadAt(AOffset, ABuffer, ACount)) {
        FFailed = true;
        return false;
    }
    auto* out = static_cast<std::uint8_t*>(ABuffer);
    // The pages held that overlap the range: their edited bytes go over what the file gave.
    const std::uint64_t end = AOffset + ACount;
    for (auto page = FPages.lower_bound(AOffset / PageSize); page != FPages.end() && page->first * PageSize < end;
         ++page) {
        const std::uint64_t begin = std::max(AOffset, page->first * PageSize);
        const std::uint64_t stop = std::min(end, page->first * PageSize + page->second.Edited.size());
        if (begin < stop)
            std::memcpy(out + (begin - AOffset), page->second.Edited.data() + (begin - page->first * PageSize),
                        static_cast<std::size_t>(stop - begin));
    }
    return true;
}

// Diffs each held page in order and appends an edit to the previous one when it starts exactly
// where that one ends, so a change that crosses into the next page comes out as one edit. The Join
// rule still applies only within a page.
std::vector<TByteEdit> TEditedFile::Edits() const {
    std::vector<TByteEdit> edits;
    for (const auto& [number, page] : FPages)
        for (TByteEdit& edit :
             DiffAsEdits(page.Original.data(), page.Edited.data(), page.Original.size(), number * PageSize)) {
            // A run across a page boundary stays one edit.
            if (!edits.empty() && edits.back().Offset + edits.back().Bytes.size() == edit.Offset)
                edits.back().Bytes.insert(edits.back().Bytes.end(), edit.Bytes.begin(), edit.Bytes.end());
            else
                edits.push_back(std::move(edit));
        }
    return edits;
}

// Reads shorter than a quarter of BlockSize come from a cached block, which is refilled from the
// current position whenever the request falls outside it. Longer reads go straight to the reader.
// Counts are cut at the end of the data. The result is 0 at or past the end, for a count that is
// not positive, and when a read fails; a failed refill also empties the block.
std::int64_t TReaderStream::Read(void* ABuffer, std::int64_t ACount) {
    const auto size = static_cast<std::int64_t>(FReader.Size());
    if (ACount <= 0 || FPosition >= size)
        return 0;
    const std::int64_t count = std::min(ACount, size - FPosition);
    if (count < BlockSize / 4) {
        const auto held = static_cast<std::int64_t>(FBlock.size());
        if (FPosition < FBlockAt || FPosition + count > FBlockAt + held) {
            FBlock.resize(static_cast<std::size_t>(std::min(BlockSize, size - FPosition)));
            FBlockAt = FPosition;
            if (!FReader.ReadAt(static_cast<std::uint64_t>(FBlockAt), FBlock.data(), FBlock.size())) {
                FBlock.clear();
                return 0;
            }
        }
        std::memcpy(ABuffer, FBlock.data() + (FPosition - FBlockAt), static_cast<std::size_t>(count));
    } else if (!FReader.ReadAt(static_cast<std::uint64_t>(FPosition), ABuffer, static_cast<std::size_t>(count))) {
        return 0;
    }
    FPosition += count;
    return count;
}

// The stream is read-only: Write and SetSize always throw EStreamError.
std::int64_t TReaderStream::Write(const void*, std::int64_t) {
    throw EStreamError("The file is open for reading only");
}

// Seeking before the start clamps the position to 0. A position past the end is kept, and Read
// then returns 0.
std::int64_t TReaderStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
    const std::int64_t base = AOrigin == TSeekOrigin::soBeginning ? 0
                              : AOrigin == TSeekOrigin::soCurrent ? FPosition
                                                                  : Size();
    FPosition = std::max<std::int64_t>(0, base + AOffset);
    return FPosition;
}

void TReaderStream::SetSize(std::int64_t) {
    throw EStreamError("The file is open for reading only");
}
