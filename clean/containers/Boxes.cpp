/*
 * Splits one level of an ISO base media file into box records, reading at most 16 header bytes per
 * box through IFileReader. A caller goes deeper by calling ReadBoxes again on a box's payload
 * range, and reads contents only through ReadPayload. TBoxLevel decides how a level may end; any
 * other misfit throws EBoxStructureError with the box's file position.
 */
#include "clean/containers/Boxes.h"

#include <algorithm>

namespace {

// A type counts as text when all four bytes are printable ASCII or 0xA9, the first byte of types
// such as ©xyz.
bool PrintableType(const std::uint8_t* P) {
    return std::all_of(P, P + 4, [](std::uint8_t C) { return (C >= 0x20 && C < 0x7F) || C == 0xA9; });
}

} // namespace

std::string BoxTypeText(std::uint32_t AType) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>(AType >> shift);
        // 0xA9 becomes the two UTF-8 bytes of ©, and any other byte outside printable ASCII
        // becomes ?.
        text += c == 0xA9 ? std::string("\xC2\xA9") : (c >= 0x20 && c < 0x7F ? std::string(1, char(c)) : "?");
    }
    return text;
}

std::vector<TBox> ReadBoxes(const IFileReader& AFile, std::uint64_t ABegin, std::uint64_t AEnd, TBoxLevel ALevel) {
    std::vector<TBox> boxes;
    if (AEnd > AFile.Size())
        throw EBoxStructureError("a level that runs past the file's end", ABegin);
    std::uint64_t pos = ABegin;
    while (pos < AEnd) {
        const std::uint64_t left = AEnd - pos;
        std::uint8_t head[16] = {};
        // Near the level's end fewer than 16 bytes may be left; only those are read, and the rest
        // of head stays zero.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, 16));
        if (!AFile.ReadAt(pos, head, want))
            throw EBoxStructureError("the file cannot be read", pos);
        // Checked before the size, so trailing data with no box type ends the level quietly
        // instead of failing as a bad box.
        if (ALevel.StopAtNonBox && (left < 8 || !PrintableType(head + 4)))
            break;
        if (left < 8) {
            if (ALevel.ZeroTail && std::all_of(head, head + left, [](std::uint8_t B) { return B == 0; }))
                break;
            throw EBoxStructureError("a box header cut short", pos);
        }
        if (boxes.size() >= MaxBoxesPerLevel)
            throw EBoxStructureError("more than " + std::to_string(MaxBoxesPerLevel) + " boxes on one level", pos);
        TBox box;
        box.Pos = pos;
        box.Type = BoxBig32(head + 4);
        box.Header = 8;
        box.Size = BoxBig32(head);
        // Size 1 means a 64-bit size in bytes 8 to 15, and the header grows to 16 bytes.
        if (box.Size == 1) {
            if (left < 16)
                throw EBoxStructureError("a box header cut short", pos);
            box.Size = BoxBig64(head + 8);
            box.Header = 16;
        } else if (box.Size == 0) {
            if (!ALevel.MayRunToEnd || box.Type == 0)
                throw EBoxStructureError("box '" + BoxTypeText(box.Type) + "' of size 0", pos);
            // Size 0 runs to the level's end: a box at 100 in a level ending at 1000 gets Size
            // 900.
            box.Size = left;
        }
        // A size below its header would make PayloadSize wrap around, and a size past what is left
        // would reach into the next level.
        if (box.Size < box.Header)
            throw EBoxStructureError("box '" + BoxTypeText(box.Type) + "' of size " + std::to_string(box.Size), pos);
        if (box.Size > left)
            throw EBoxStructureError("box '" + BoxTypeText(box.Type) + "' of " + std::to_string(box.Size) +
                                         " bytes where " + std::to_string(left) + " are left",
                                     pos);
        boxes.push_back(box);
        pos += box.Size;
    }
    return boxes;
}

const TBox* FindBox(const std::vector<TBox>& ABoxes, std::uint32_t AType) {
    for (const TBox& box : ABoxes)
        if (box.Type == AType)
            return &box;
    return nullptr;
}

std::vector<std::uint8_t> ReadPayload(const IFileReader& AFile, const TBox& ABox, std::uint64_t ALimit) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(ABox.PayloadSize(), ALimit)));
    if (!AFile.ReadAt(ABox.Payload(), bytes.data(), bytes.size()))
        throw EReadError();
    return bytes;
}
