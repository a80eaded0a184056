#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Byte streams of the engine and the fixed-width readers and writers on them. Every position and size is 64-bit.

// Byte order of a TIFF stream. The engine's host order is little-endian; routines convert only for BigEndian.
enum class TEndianness : std::uint8_t { SmallEndian = 0, BigEndian = 1 };

// Whether an object handed a stream frees it when done with it.
enum class TStreamOwnership : std::uint8_t { soReference, soOwned };

enum class TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };

// Abstract seekable stream. Read/Write move what they can and say how much; ReadBuffer/WriteBuffer move all or
// throw (EReadError "Stream read error", EWriteError "Stream write error").
class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Returns the number of bytes actually read (0 at or past the end, or for a negative count).
    virtual std::int64_t Read(void* ABuffer, std::int64_t ACount) = 0;
    // Returns the number of bytes actually written.
    virtual std::int64_t Write(const void* ABuffer, std::int64_t ACount) = 0;
    // Returns the new position. Positions past the end are allowed (reads there return 0).
    virtual std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) = 0;
    virtual std::int64_t Size();
    virtual void SetSize(std::int64_t ANewSize) = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t APosition) { Seek(APosition, TSeekOrigin::soBeginning); }
    // Reads exactly ACount bytes or throws EReadError (the position then stands after what was read).
    void ReadBuffer(void* ABuffer, std::int64_t ACount);
    // Writes exactly ACount bytes or throws EWriteError.
    void WriteBuffer(const void* ABuffer, std::int64_t ACount);
    // Copies ACount bytes from ASource's current position to this stream's position; EReadError when the
    // source runs short. Returns ACount.
    std::int64_t CopyFrom(TStream& ASource, std::int64_t ACount);
};

// A stream over one contiguous block of memory; descendants decide who owns the block.
class TCustomMemoryStream : public TStream {
public:
    std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
    std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
    std::int64_t Size() override { return FSize; }

    // The block; valid until the next size change. nullptr when empty.
    std::uint8_t* Memory() const { return FMemory; }
    void SaveToStream(TStream& AStream) const;

protected:
    void SetPointer(std::uint8_t* AMemory, std::int64_t ASize);

    std::uint8_t* FMemory = nullptr;
    std::int64_t FSize = 0;
    std::int64_t FPosition = 0;
};

// A growable block owned by the stream.
class TMemoryStream : public TCustomMemoryStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;

    std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
    // New bytes are zero-filled; the position is kept (clamped only by reads).
    void SetSize(std::int64_t ANewSize) override;
    // SetSize for a caller that fills the new bytes at once: they are left as they are.
    void SetSizeForOverwrite(std::int64_t ANewSize);
    void Clear() { SetSize(0); }
    // Replaces the content with the rest of AStream (from its position); the position becomes 0.
    void LoadFromStream(TStream& AStream);
    void LoadFromFile(const std::string& AFileName);

protected:
    // Grows the block to at least ANewCapacity bytes; the data stream of a metadata block refuses this while
    // it is read-only.
    virtual void SetCapacity(std::int64_t ANewCapacity);

private:
    std::unique_ptr<std::uint8_t[]> FBuffer;
    std::int64_t FCapacity = 0;
};

// How TFileStream opens its file.
enum class TFileMode : std::uint8_t {
    fmOpenRead,      // read only; others may not write the file while it is open (advisory shared lock)
    fmOpenReadWrite, // read and write an existing file (advisory exclusive lock)
    fmCreate         // create or truncate, read and write (advisory exclusive lock)
};

// A file stream over a POSIX descriptor. Reads go through an internal buffer so that small reads (a byte, a
// word) cost no system call; writes go straight to the file. Throws EFOpenError when the file cannot be opened
// or is locked by a conflicting stream.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& AFileName, TFileMode AMode);
    ~TFileStream() override;

    std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
    std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
    std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
    std::int64_t Size() override { return FSize; }
    void SetSize(std::int64_t ANewSize) override;

    const std::string& FileName() const { return FFileName; }

private:
    bool FillBuffer(std::int64_t AAt);

    std::string FFileName;
    int FHandle = -1;
    std::int64_t FPosition = 0;
    std::int64_t FSize = 0;
    std::vector<std::uint8_t> FBuffer;
    std::int64_t FBufferStart = 0;  // file position of FBuffer[0]
    std::int64_t FBufferLength = 0; // valid bytes in FBuffer
};

// Something that can save itself into a stream and load itself back.
class IStreamPersist {
public:
    virtual ~IStreamPersist() = default;
    virtual void LoadFromStream(TStream& AStream) = 0;
    virtual void SaveToStream(TStream& AStream) const = 0;
};

class IStreamPersistEx : public IStreamPersist {
public:
    // True when the object holds no data.
    virtual bool Empty() const = 0;
};

// --- Byte order ---

std::int32_t ByteSwapLongInt(std::int32_t AValue);
std::uint32_t ByteSwapLongWord(std::uint32_t AValue);
double ByteSwapDouble(double AValue);
std::uint16_t ByteSwapWord(std::uint16_t AValue);

// --- Readers ---

// Throws EReadError at the end of the stream.
std::uint8_t ReadByteValue(TStream& AStream);
// True when all ACount bytes were read; otherwise the position is restored.
bool TryReadBytes(TStream& AStream, void* ABuffer, std::int64_t ACount);
bool TryReadWordValue(TStream& AStream, TEndianness AEndianness, std::uint16_t& AValue);
bool TryReadLongIntValue(TStream& AStream, TEndianness AEndianness, std::int32_t& AValue);
bool TryReadLongWordValue(TStream& AStream, TEndianness AEndianness, std::uint32_t& AValue);
// Throws EReadError when fewer than 8 bytes are left.
double ReadDoubleValue(TStream& AStream, TEndianness AEndianness);
// Reads up to ALength (0..255) bytes and compares. On a mismatch, or when ARestore is set, the position is
// restored; a match without ARestore leaves the stream just after the signature.
bool MatchSignature(TStream& AStream, const void* ASignature, int ALength, bool ARestore = true);
bool MatchSignature(TStream& AStream, std::string_view ASignature, bool ARestore = true);

// --- Writers (all through WriteBuffer) ---

void WriteWordValue(TStream& AStream, std::uint16_t AValue, TEndianness AEndianness);
void WriteSmallIntValue(TStream& AStream, std::int16_t AValue, TEndianness AEndianness);
void WriteLongWordValue(TStream& AStream, std::uint32_t AValue, TEndianness AEndianness);
void WriteLongIntValue(TStream& AStream, std::int32_t AValue, TEndianness AEndianness);
void WriteDoubleValue(TStream& AStream, double AValue, TEndianness AEndianness);
// ABigEndian: high byte first for each code unit; otherwise little-endian code units.
void WriteUTF16Text(TStream& AStream, std::u16string_view AText, bool ABigEndian);
void WriteRawBytes(TStream& AStream, std::string_view ABytes);
// AText is already UTF-8 (the engine's text type); written without a byte-order mark.
void WriteUTF8Text(TStream& AStream, std::string_view AText);
// printf-style formatting, then WriteUTF8Text.
void WriteFormattedUTF8(TStream& AStream, const char* AFormat, ...) __attribute__((format(printf, 2, 3)));
