#include "clean/FileReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "exif/Exceptions.h"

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

TSharedCopyReader::TSharedCopyReader(const IFileReader& ACopy, const IFileReader& AOriginal,
                                     std::vector<std::pair<std::uint64_t, std::uint64_t>> AWritten)
    : FCopy(ACopy), FOriginal(AOriginal) {
    std::sort(AWritten.begin(), AWritten.end());
    for (const auto& range : AWritten) {
        if (range.first >= range.second)
            continue;
        if (!FWritten.empty() && range.first <= FWritten.back().second)
            FWritten.back().second = std::max(FWritten.back().second, range.second);
        else
            FWritten.push_back(range);
    }
}

bool TSharedCopyReader::ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const {
    const std::uint64_t size = Size();
    if (AOffset > size || ACount > size - AOffset)
        return false;
    auto* p = static_cast<std::uint8_t*>(ABuffer);
    const std::uint64_t end = AOffset + ACount;
    std::uint64_t at = AOffset;
    // The first written range that ends after AOffset.
    auto written = std::upper_bound(FWritten.begin(), FWritten.end(), AOffset,
                                    [](std::uint64_t AAt, const auto& ARange) { return AAt < ARange.second; });
    while (at < end) {
        const bool inWritten = written != FWritten.end() && written->first <= at;
        const std::uint64_t stop = inWritten                  ? std::min(end, written->second)
                                   : written != FWritten.end() ? std::min(end, written->first)
                                                               : end;
        const IFileReader& from = inWritten ? FCopy : FOriginal;
        if (!from.ReadAt(at, p + (at - AOffset), static_cast<std::size_t>(stop - at)))
            return false;
        at = stop;
        if (inWritten && at == written->second)
            ++written;
    }
    return true;
}

TPhotoFile::TPhotoFile(const std::string& APath) {
    const auto fail = [&APath](const std::string& AReason, int AError = 0) {
        throw EFOpenError("Cannot open file \"" + APath + "\". " + AReason, AError);
    };
    FHandle = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (const int error = errno; FHandle < 0)
        fail(std::strerror(error), error);
    if (::fstat(FHandle, &FInfo) != 0 || !S_ISREG(FInfo.st_mode)) {
        ::close(FHandle);
        FHandle = -1;
        fail("Not a regular file");
    }
    // The flag was for the open alone; the reads that follow may wait for the disk.
    ::fcntl(FHandle, F_SETFL, O_RDONLY);
    FReader = TDescriptorFileReader(FHandle, static_cast<std::uint64_t>(FInfo.st_size));
}

TPhotoFile::~TPhotoFile() {
    if (FHandle >= 0)
        ::close(FHandle);
}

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

std::int64_t TReaderStream::Read(void* ABuffer, std::int64_t ACount) {
    const auto size = static_cast<std::int64_t>(FReader.Size());
    if (ACount <= 0 || FPosition >= size)
        return 0;
    const std::int64_t count = std::min(ACount, size - FPosition);
    if (!FReader.ReadAt(static_cast<std::uint64_t>(FPosition), ABuffer, static_cast<std::size_t>(count)))
        return 0;
    FPosition += count;
    return count;
}

std::int64_t TReaderStream::Write(const void*, std::int64_t) {
    throw EStreamError("The file is open for reading only");
}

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
