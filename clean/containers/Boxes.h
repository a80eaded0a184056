#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clean/FileReader.h"
#include "exif/Exceptions.h"

// The boxes (atoms) of ISO base media files: MP4, MOV, 3GP, HEIF, CR3. Read header by header through
// IFileReader, so that a box's contents are read only when a caller asks for them.

constexpr std::uint32_t FourCC(const char (&A)[5]) {
    return (std::uint32_t{static_cast<std::uint8_t>(A[0])} << 24) |
           (std::uint32_t{static_cast<std::uint8_t>(A[1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(A[2])} << 8) | std::uint32_t{static_cast<std::uint8_t>(A[3])};
}

inline std::uint32_t BoxBig16(const std::uint8_t* P) {
    return (std::uint32_t{P[0]} << 8) | P[1];
}
inline std::uint32_t BoxBig32(const std::uint8_t* P) {
    return (std::uint32_t{P[0]} << 24) | (std::uint32_t{P[1]} << 16) | (std::uint32_t{P[2]} << 8) | P[3];
}
inline std::uint64_t BoxBig64(const std::uint8_t* P) {
    return (std::uint64_t{BoxBig32(P)} << 32) | BoxBig32(P + 4);
}

struct TBox {
    std::uint32_t Type = 0;
    std::uint64_t Pos = 0, Header = 0, Size = 0; // Size counts the header
    std::uint64_t Payload() const { return Pos + Header; }
    std::uint64_t PayloadSize() const { return Size - Header; }
    std::uint64_t End() const { return Pos + Size; }
};

// A box that does not fit where it stands. What says which and how; Pos is its file position.
class EBoxStructureError : public EOrvikExifException {
public:
    EBoxStructureError(const std::string& AWhat, std::uint64_t APos)
        : EOrvikExifException(AWhat), What(AWhat), Pos(APos) {}
    std::string What;
    std::uint64_t Pos;
};

// How one level of boxes may end.
struct TBoxLevel {
    bool MayRunToEnd = false; // a size of 0 means "to the end of the level" (the file's last box)
    bool StopAtNonBox = false; // a type that is no printable text ends the level (data after an appended video)
    bool ZeroTail = false;     // fewer than 8 zero bytes may end it (QuickTime closes user data with a zero word)
};

// At most this many boxes on one level: a file of tiny boxes must not make the list as large as the file.
inline constexpr std::size_t MaxBoxesPerLevel = 65536;

// The boxes of one level in [ABegin, AEnd) of AFile: 32- and 64-bit sizes, each checked against what is left.
// Throws EBoxStructureError for a box that does not fit, a header cut short, or too many boxes.
std::vector<TBox> ReadBoxes(const IFileReader& AFile, std::uint64_t ABegin, std::uint64_t AEnd, TBoxLevel ALevel);

// The first box of type AType among ABoxes, or null.
const TBox* FindBox(const std::vector<TBox>& ABoxes, std::uint32_t AType);

// A box's payload, at most ALimit bytes of it (all of it when it is smaller). Throws EReadError.
std::vector<std::uint8_t> ReadPayload(const IFileReader& AFile, const TBox& ABox, std::uint64_t ALimit);

// "moov", "©xyz" (as UTF-8), "?" for bytes that are no text.
std::string BoxTypeText(std::uint32_t AType);
