/*
 * Implements the engine's byte streams and the fixed-width readers and writers built on them.
 * TStream supplies the all-or-throw ReadBuffer, WriteBuffer and CopyFrom on top of each
 * descendant's Read, Write and Seek. TCustomMemoryStream reads a block that TMemoryStream owns and
 * grows. TFileStream reads a POSIX file through a 64 KiB window refilled by pread and writes
 * straight through with pwrite. Neither stream uses the descriptor's file offset; each keeps its
 * own FPosition, which Seek may set anywhere, even negative or past the end.
 */
#include "exif/StreamHelper.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "exif/Exceptions.h"

// --- TStream ---

std::int64_t TStream::Size() {
    // Size puts the position back after measuring; both memory and file streams override it with a
    // stored size, so this generic path costs three seeks.
    const std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void* ABuffer, std::int64_t ACount) {
    // A zero count never reaches Read, so a zero-byte read succeeds even at the end, while a
    // negative count is refused outright; after a short read the position stays wherever Read
    // moved it.
    if (ACount < 0 || (ACount != 0 && Read(ABuffer, ACount) != ACount))
        throw EReadError();
}

void TStream::WriteBuffer(const void* ABuffer, std::int64_t ACount) {
    if (ACount < 0 || (ACount != 0 && Write(ABuffer, ACount) != ACount))
        throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& ASource, std::int64_t ACount) {
    if (ACount <= 0)
        return 0;
    // Memory sources are copied in one piece, everything else through a bounded buffer.
    if (auto* mem = dynamic_cast<TCustomMemoryStream*>(&ASource)) {
        // The whole range is checked before anything is written, so a short memory source throws
        // with neither stream changed; e.g. position 10, size 16, count 8 fails because only 6
        // bytes remain.
        const std::int64_t pos = mem->Position();
        if (pos < 0 || pos > mem->Size() || mem->Size() - pos < ACount)
            throw EReadError();
        WriteBuffer(mem->Memory() + pos, ACount);
        mem->SetPosition(pos + ACount);
        return ACount;
    }
    // The buffer is capped at 64 KiB but is never larger than the copy, so copying 100 bytes
    // allocates 100; a source that runs short throws from ReadBuffer after earlier chunks are
    // already written.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(ACount, 1 << 16)));
    std::int64_t left = ACount;
    while (left > 0) {
        const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size()));
        ASource.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return ACount;
}

// --- TCustomMemoryStream ---

std::int64_t TCustomMemoryStream::Read(void* ABuffer, std::int64_t ACount) {
    // A negative position, or one at or past the end, reads nothing rather than failing; otherwise
    // the count is cut to what remains, e.g. size 10, position 7, count 8 copies 3 bytes.
    if (ACount <= 0 || FPosition < 0 || FPosition >= FSize)
        return 0;
    const std::int64_t n = std::min(ACount, FSize - FPosition);
    std::memcpy(ABuffer, FMemory + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

// No range check here: positions before 0 or past FSize are kept, and Read and Write deal with
// them.
std::int64_t TCustomMemoryStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
    switch (AOrigin) {
    case TSeekOrigin::soBeginning:
        FPosition = AOffset;
        break;
    case TSeekOrigin::soCurrent:
        FPosition += AOffset;
        break;
    case TSeekOrigin::soEnd:
        FPosition = FSize + AOffset;
        break;
    }
    return FPosition;
}

// The whole block is written regardless of the current position, which is left unchanged.
void TCustomMemoryStream::SaveToStream(TStream& AStream) const {
    if (FSize > 0)
        AStream.WriteBuffer(FMemory, FSize);
}

// Only the block and size change; FPosition is left alone, so after a shrink it may lie past the
// new end.
void TCustomMemoryStream::SetPointer(std::uint8_t* AMemory, std::int64_t ASize) {
    FMemory = AMemory;
    FSize = ASize;
}

// --- TMemoryStream ---

TMemoryStream::~TMemoryStream() = default;

void TMemoryStream::SetCapacity(std::int64_t ANewCapacity) {
    // Capacity never shrinks, so a request at or below it is a no-op.
    if (ANewCapacity <= FCapacity)
        return;
    // Grow geometrically so that appending byte by byte stays linear.
    std::int64_t capacity = std::max<std::int64_t>(ANewCapacity, FCapacity + FCapacity / 2);
    // A first allocation is at least 256 bytes; e.g. from empty a request for 10 gives 256, and
    // with capacity 1000 a request for 1100 gives 1500.
    capacity = std::max<std::int64_t>(capacity, 256);
    // Requests above half of size_t's range are refused as bad_alloc before the cast to size_t.
    if (static_cast<std::uint64_t>(capacity) > std::numeric_limits<std::size_t>::max() / 2)
        throw std::bad_alloc();
    // Bytes become content only through SetSize and Write, which fill them.
    auto block = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(capacity));
    // Only the FSize live bytes are copied; the old block is freed when FBuffer is replaced, so
    // FMemory must be re-pointed afterwards.
    if (FSize > 0)
        std::memcpy(block.get(), FBuffer.get(), static_cast<std::size_t>(FSize));
    FBuffer = std::move(block);
    FCapacity = capacity;
    FMemory = FBuffer.get();
}

void TMemoryStream::SetSize(std::int64_t ANewSize) {
    const std::int64_t oldSize = FSize;
    SetSizeForOverwrite(ANewSize);
    // Only the grown part is zeroed: growing from 4 to 10 clears bytes 4..9, while a shrink keeps
    // the remaining bytes as they were.
    if (ANewSize > oldSize)
        std::memset(FBuffer.get() + oldSize, 0, static_cast<std::size_t>(ANewSize - oldSize));
}

void TMemoryStream::SetSizeForOverwrite(std::int64_t ANewSize) {
    if (ANewSize < 0)
        throw EStreamError("Invalid stream size");
    if (ANewSize > FCapacity)
        SetCapacity(ANewSize);
    SetPointer(FBuffer.get(), ANewSize);
    if (ANewSize == 0 && FCapacity > (1 << 20)) { // give big blocks back when emptied
        FBuffer.reset();
        // FMemory is cleared too so that it never points into the freed block.
        FCapacity = 0;
        SetPointer(nullptr, 0);
    }
}

std::int64_t TMemoryStream::Write(const void* ABuffer, std::int64_t ACount) {
    // A negative position writes nothing; a position past the end is allowed and the gap is
    // zero-filled, e.g. size 4, position 8, writing 2 bytes zeroes bytes 4..7 and gives size 10.
    if (ACount <= 0 || FPosition < 0)
        return 0;
    const std::int64_t end = FPosition + ACount;
    if (end > FSize) {
        if (end > FCapacity)
            SetCapacity(end);
        if (FPosition > FSize)
            std::memset(FBuffer.get() + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
        SetPointer(FBuffer.get(), end);
    }
    std::memcpy(FBuffer.get() + FPosition, ABuffer, static_cast<std::size_t>(ACount));
    FPosition = end;
    return ACount;
}

void TMemoryStream::LoadFromStream(TStream& AStream) {
    // A source positioned past its end yields an empty stream, not an error. SetSize zero-fills
    // bytes that ReadBuffer then overwrites; if the source runs short, EReadError is thrown with
    // the zeros left in place.
    const std::int64_t count = std::max<std::int64_t>(0, AStream.Size() - AStream.Position());
    SetSize(count);
    FPosition = 0;
    if (count > 0)
        AStream.ReadBuffer(FMemory, count);
}

void TMemoryStream::LoadFromFile(const std::string& AFileName) {
    // The file's shared lock is held only while it loads, since the local stream closes when this
    // method returns or throws.
    TFileStream file(AFileName, TFileMode::fmOpenRead);
    LoadFromStream(file);
}

// --- TFileStream ---

namespace {

// Size of TFileStream's read window; reads with this many bytes or more still to go bypass it.
constexpr std::int64_t FileBufferSize = 64 * 1024;

// Every open failure becomes EFOpenError naming the file; AError carries errno when a call failed
// and 0 for reasons this code detects itself.
[[noreturn]] void RaiseOpenError(const std::string& AFileName, const std::string& AReason, int AError = 0) {
    throw EFOpenError("Cannot open file \"" + AFileName + "\". " + AReason, AError);
}

} // namespace

TFileStream::TFileStream(const std::string& AFileName, TFileMode AMode) : FFileName(AFileName) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer (it is refused below); regular files ignore it.
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (AMode) {
    case TFileMode::fmOpenRead:
        flags |= O_RDONLY;
        break;
    case TFileMode::fmOpenReadWrite:
        flags |= O_RDWR;
        break;
    case TFileMode::fmCreate:
        flags |= O_RDWR | O_CREAT;
        break;
    }
    FHandle = ::open(AFileName.c_str(), flags, 0666);
    // errno is read in the if-initializer right after open, before another call can overwrite it.
    if (const int error = errno; FHandle < 0)
        RaiseOpenError(AFileName, std::strerror(error), error);
    // From here on the descriptor is open, so each failure goes through fail, which closes it
    // before throwing, because a constructor that throws never runs its destructor.
    auto fail = [this, &AFileName](const std::string& AReason) {
        ::close(FHandle);
        FHandle = -1;
        RaiseOpenError(AFileName, AReason);
    };
    struct stat info {};
    if (::fstat(FHandle, &info) != 0)
        fail(std::strerror(errno));
    // Directories, FIFOs and devices are refused, so the size taken from st_size is meaningful.
    if (!S_ISREG(info.st_mode))
        fail("Not a regular file");
    // Denying others the right to write is advisory here: readers share the lock, writers need it alone. A
    // file system without locks (some network mounts) still opens.
    const int lock = (AMode == TFileMode::fmOpenRead ? LOCK_SH : LOCK_EX) | LOCK_NB;
    // Only EWOULDBLOCK fails the open; any other flock error is ignored and the file opens
    // unlocked.
    if (::flock(FHandle, lock) != 0 && errno == EWOULDBLOCK)
        fail("The file is in use by another process");
    // Truncation comes only after the exclusive lock is held, so a create never empties a file
    // that another stream holds locked.
    if (AMode == TFileMode::fmCreate && ::ftruncate(FHandle, 0) != 0)
        fail(std::strerror(errno));
    // The size is cached once and then changed only by this stream's Write and SetSize, so growth
    // by other writers is not seen.
    FSize = AMode == TFileMode::fmCreate ? 0 : static_cast<std::int64_t>(info.st_size);
}

TFileStream::~TFileStream() {
    if (FHandle >= 0)
        ::close(FHandle); // closing releases the lock
}

// Fills the window from AAt, looping because pread may return fewer bytes than asked; EINTR
// retries, while end of file or an error stops. The window is emptied first, so a failed fill
// leaves it holding nothing.
bool TFileStream::FillBuffer(std::int64_t AAt) {
    if (FBuffer.empty())
        FBuffer.resize(FileBufferSize);
    FBufferStart = AAt;
    FBufferLength = 0;
    while (FBufferLength < FileBufferSize) {
        const ssize_t n =
            ::pread(FHandle, FBuffer.data() + FBufferLength, static_cast<std::size_t>(FileBufferSize - FBufferLength),
                    static_cast<off_t>(AAt + FBufferLength));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        FBufferLength += n;
    }
    return FBufferLength > 0;
}

std::int64_t TFileStream::Read(void* ABuffer, std::int64_t ACount) {
    if (ACount <= 0 || FPosition < 0 || FPosition >= FSize)
        return 0;
    // Reads are cut to the cached FSize, not the live file length; e.g. FSize 100, position 90,
    // count 20 reads at most 10.
    ACount = std::min(ACount, FSize - FPosition);
    auto* out = static_cast<std::uint8_t*>(ABuffer);
    std::int64_t done = 0;
    while (done < ACount) {
        const std::int64_t at = FPosition + done;
        // Bytes inside the current window come from memory; one read may take a window's tail and
        // then refill for the rest.
        if (at >= FBufferStart && at < FBufferStart + FBufferLength) {
            const std::int64_t n = std::min(ACount - done, FBufferStart + FBufferLength - at);
            std::memcpy(out + done, FBuffer.data() + (at - FBufferStart), static_cast<std::size_t>(n));
            done += n;
            continue;
        }
        // Reads go straight into the caller's buffer when 64 KiB or more is still needed, leaving
        // the window untouched.
        if (ACount - done >= FileBufferSize) { // large reads bypass the buffer
            const ssize_t n =
                ::pread(FHandle, out + done, static_cast<std::size_t>(ACount - done), static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
            continue;
        }
        // A smaller remainder refills the window at the needed spot; a failed refill ends the read
        // short, and the position advances only by what was copied.
        if (!FillBuffer(at))
            break;
    }
    FPosition += done;
    return done;
}

// Each write goes directly to the file at FPosition, looping over partial writes and retrying on
// EINTR; a zero or failed write stops with a short count, which WriteBuffer turns into
// EWriteError.
std::int64_t TFileStream::Write(const void* ABuffer, std::int64_t ACount) {
    if (ACount <= 0 || FPosition < 0)
        return 0;
    const auto* in = static_cast<const std::uint8_t*>(ABuffer);
    std::int64_t done = 0;
    while (done < ACount) {
        const ssize_t n =
            ::pwrite(FHandle, in + done, static_cast<std::size_t>(ACount - done), static_cast<off_t>(FPosition + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // The read buffer may now hold stale bytes.
    if (done > 0 && FPosition < FBufferStart + FBufferLength && FPosition + done > FBufferStart)
        FBufferLength = 0;
    FPosition += done;
    // FSize grows when writing past the old end, so later reads are not cut short of the new
    // bytes.
    FSize = std::max(FSize, FPosition);
    return done;
}

// Only FPosition moves; no system call happens until the next read or write.
std::int64_t TFileStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
    switch (AOrigin) {
    case TSeekOrigin::soBeginning:
        FPosition = AOffset;
        break;
    case TSeekOrigin::soCurrent:
        FPosition += AOffset;
        break;
    case TSeekOrigin::soEnd:
        FPosition = FSize + AOffset;
        break;
    }
    return FPosition;
}

// The cached size follows the file, and the window is cut so it holds nothing beyond the new end;
// e.g. a window of 0..65535 and a new size of 100 keeps 100 bytes.
void TFileStream::SetSize(std::int64_t ANewSize) {
    if (ANewSize < 0 || ::ftruncate(FHandle, static_cast<off_t>(ANewSize)) != 0)
        throw EStreamError("Stream size error");
    FSize = ANewSize;
    if (FBufferStart + FBufferLength > ANewSize)
        FBufferLength = std::max<std::int64_t>(0, ANewSize - FBufferStart);
}

// --- Byte order ---

std::uint16_t ByteSwapWord(std::uint16_t AValue) {
    // The two bytes swap places, e.g. 0x1234 becomes 0x3412; the shifts work in int, and the cast
    // drops the upper bits.
    return static_cast<std::uint16_t>((AValue >> 8) | (AValue << 8));
}

std::uint32_t ByteSwapLongWord(std::uint32_t AValue) {
    return __builtin_bswap32(AValue);
}

std::int32_t ByteSwapLongInt(std::int32_t AValue) {
    return static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(AValue)));
}

double ByteSwapDouble(double AValue) {
    // The double's bits are reversed as a 64-bit integer through bit_cast, so no value conversion
    // or rounding takes place.
    return std::bit_cast<double>(__builtin_bswap64(std::bit_cast<std::uint64_t>(AValue)));
}

// --- Readers ---

std::uint8_t ReadByteValue(TStream& AStream) {
    std::uint8_t value = 0;
    // At the end of the stream ReadBuffer throws EReadError, so there is no in-band end value.
    AStream.ReadBuffer(&value, 1);
    return value;
}

bool TryReadBytes(TStream& AStream, void* ABuffer, std::int64_t ACount) {
    // A partial read is undone by seeking back the n bytes consumed, so the caller can try again
    // from the same place; the buffer may still hold those bytes.
    const std::int64_t n = AStream.Read(ABuffer, ACount);
    if (n == ACount)
        return true;
    if (n > 0)
        AStream.Seek(-n, TSeekOrigin::soCurrent);
    return false;
}

namespace {

// Reads one fixed-width value in the given byte order; on a short read the position is left where it was.
template <typename T, T (*Swap)(T)>
bool TryReadValue(TStream& AStream, TEndianness AEndianness, T& AValue) {
    T v;
    if (!TryReadBytes(AStream, &v, sizeof v))
        return false;
    // Host order is taken as little-endian, so only BigEndian data is swapped; AValue is written
    // only on success.
    AValue = AEndianness == TEndianness::BigEndian ? Swap(v) : v;
    return true;
}

} // namespace

bool TryReadWordValue(TStream& AStream, TEndianness AEndianness, std::uint16_t& AValue) {
    return TryReadValue<std::uint16_t, ByteSwapWord>(AStream, AEndianness, AValue);
}

bool TryReadLongIntValue(TStream& AStream, TEndianness AEndianness, std::int32_t& AValue) {
    return TryReadValue<std::int32_t, ByteSwapLongInt>(AStream, AEndianness, AValue);
}

bool TryReadLongWordValue(TStream& AStream, TEndianness AEndianness, std::uint32_t& AValue) {
    return TryReadValue<std::uint32_t, ByteSwapLongWord>(AStream, AEndianness, AValue);
}

double ReadDoubleValue(TStream& AStream, TEndianness AEndianness) {
    // Unlike the Try readers, a short read throws and the position is not restored.
    double v;
    AStream.ReadBuffer(&v, 8);
    return AEndianness == TEndianness::BigEndian ? ByteSwapDouble(v) : v;
}

bool MatchSignature(TStream& AStream, const void* ASignature, int ALength, bool ARestore) {
    // The length is clamped to fit the 255-byte stack buffer; a length of 0 or below compares
    // nothing and counts as a match.
    ALength = std::clamp(ALength, 0, 255);
    std::uint8_t buffer[255];
    const std::int64_t n = AStream.Read(buffer, ALength);
    const bool result =
        n == ALength && (ALength == 0 || std::memcmp(buffer, ASignature, static_cast<std::size_t>(ALength)) == 0);
    // Only the bytes actually read are given back, so a short read near the end restores the
    // position exactly.
    if ((!result || ARestore) && n > 0)
        AStream.Seek(-n, TSeekOrigin::soCurrent);
    return result;
}

bool MatchSignature(TStream& AStream, std::string_view ASignature, bool ARestore) {
    // A signature longer than 255 bytes is compared on its first 255 only.
    return MatchSignature(AStream, ASignature.data(), static_cast<int>(std::min<std::size_t>(ASignature.size(), 255)),
                          ARestore);
}

// --- Writers ---

void WriteWordValue(TStream& AStream, std::uint16_t AValue, TEndianness AEndianness) {
    if (AEndianness == TEndianness::BigEndian)
        AValue = ByteSwapWord(AValue);
    AStream.WriteBuffer(&AValue, 2);
}

void WriteSmallIntValue(TStream& AStream, std::int16_t AValue, TEndianness AEndianness) {
    WriteWordValue(AStream, static_cast<std::uint16_t>(AValue), AEndianness);
}

void WriteLongWordValue(TStream& AStream, std::uint32_t AValue, TEndianness AEndianness) {
    if (AEndianness == TEndianness::BigEndian)
        AValue = ByteSwapLongWord(AValue);
    AStream.WriteBuffer(&AValue, 4);
}

void WriteLongIntValue(TStream& AStream, std::int32_t AValue, TEndianness AEndianness) {
    if (AEndianness == TEndianness::BigEndian)
        AValue = ByteSwapLongInt(AValue);
    AStream.WriteBuffer(&AValue, 4);
}

void WriteDoubleValue(TStream& AStream, double AValue, TEndianness AEndianness) {
    if (AEndianness == TEndianness::BigEndian)
        AValue = ByteSwapDouble(AValue);
    AStream.WriteBuffer(&AValue, 8);
}

// Each code unit is split into two bytes in the requested order regardless of host order, e.g.
// 0x0041 gives 00 41 big-endian and 41 00 little-endian; everything goes out in one WriteBuffer
// call.
void WriteUTF16Text(TStream& AStream, std::u16string_view AText, bool ABigEndian) {
    if (AText.empty())
        return;
    std::vector<std::uint8_t> bytes(AText.size() * 2);
    for (std::size_t i = 0; i < AText.size(); ++i) {
        const char16_t c = AText[i];
        const auto hi = static_cast<std::uint8_t>(c >> 8);
        const auto lo = static_cast<std::uint8_t>(c & 0xFF);
        bytes[2 * i] = ABigEndian ? hi : lo;
        bytes[2 * i + 1] = ABigEndian ? lo : hi;
    }
    AStream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void WriteRawBytes(TStream& AStream, std::string_view ABytes) {
    if (!ABytes.empty())
        AStream.WriteBuffer(ABytes.data(), static_cast<std::int64_t>(ABytes.size()));
}

void WriteUTF8Text(TStream& AStream, std::string_view AText) {
    WriteRawBytes(AStream, AText);
}

// Formatting runs twice: first with a null buffer on a va_copy to measure, since a va_list can be
// consumed only once, then into a string of n+1 bytes for the terminating null, which the final
// resize drops. When n is 0 or below, nothing is written.
void WriteFormattedUTF8(TStream& AStream, const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, AFormat, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), AFormat, args);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(args);
    WriteUTF8Text(AStream, text);
}
