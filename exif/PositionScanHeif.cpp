// The HEIF walk of the second look: top-level boxes, then meta's iinf and iloc, just enough to know which bytes are
// coded image data that no reader takes metadata from. Written apart from the cleaner's box readers, and it gives
// up (nothing is passed over) wherever it is unsure, so a fault here costs time, never a missed position.

#include "exif/PositionScanHeif.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace {

// A meta box larger than this is not followed (an iPhone's is a few KiB, with every tile's item).
constexpr std::uint64_t MaxMeta = std::uint64_t{16} << 20;
constexpr int MaxTopBoxes = 1 << 16;
// More extents than this are not followed: with fields of size 0 each costs nothing to state.
constexpr std::uint64_t MaxExtents = std::uint64_t{1} << 20;

// Item types whose data is a coded image. A "jpeg" item is not among them: it may hold an APP1 Exif block.
bool IsCodedImage(std::string_view AType) {
    for (const std::string_view type : {"hvc1", "hvt1", "lhv1", "av01", "avc1", "vvc1", "unci"})
        if (AType == type)
            return true;
    return false;
}

// Big-endian fields from a buffer; a read past the end clears Ok and gives 0.
struct TCursor {
    const std::uint8_t* P;
    std::uint64_t End;
    std::uint64_t At;
    bool Ok = true;

    std::uint64_t Number(int ABytes) {
        if (!Ok || End - At < static_cast<std::uint64_t>(ABytes)) {
            Ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (int k = 0; k < ABytes; ++k)
            value = (value << 8) | P[At++];
        return value;
    }
    std::string_view Type() {
        const std::uint64_t at = At;
        Number(4);
        return Ok ? std::string_view(reinterpret_cast<const char*>(P + at), 4) : std::string_view();
    }
};

struct TBox {
    std::string_view Type;
    std::uint64_t Payload; // where the payload begins
    std::uint64_t End;
};

// The box at file position AAt whose header's first AHave bytes (16 or all that is left) are P, in a space that ends
// at AEnd; nullopt when it does not fit. Its type points into P.
std::optional<TBox> BoxAt(const std::uint8_t* P, std::uint64_t AHave, std::uint64_t AAt, std::uint64_t AEnd) {
    TCursor c{P, AHave, 0};
    std::uint64_t size = c.Number(4);
    const std::string_view type = c.Type();
    if (size == 1)
        size = c.Number(8);
    else if (size == 0)
        size = AEnd - AAt;
    if (!c.Ok || size < c.At || size > AEnd - AAt)
        return std::nullopt;
    return TBox{type, AAt + c.At, AAt + size};
}

// The boxes in [ABegin, AEnd) of P; nullopt when one does not fit.
std::optional<std::vector<TBox>> Children(const std::uint8_t* P, std::uint64_t ABegin, std::uint64_t AEnd) {
    std::vector<TBox> boxes;
    for (std::uint64_t at = ABegin; at < AEnd;) {
        const std::optional<TBox> box = BoxAt(P + at, std::min<std::uint64_t>(16, AEnd - at), at, AEnd);
        if (!box)
            return std::nullopt;
        boxes.push_back(*box);
        at = box->End;
    }
    return boxes;
}

// Parts of A (merged) inside B (merged), or outside it.
TByteRanges Intersected(const TByteRanges& A, const TByteRanges& B, bool AInside) {
    TByteRanges out;
    std::size_t j = 0;
    for (auto [begin, end] : A) {
        while (j < B.size() && B[j].second <= begin)
            ++j;
        for (std::size_t k = j; k < B.size() && B[k].first < end; ++k) {
            const std::uint64_t from = std::max(begin, B[k].first), to = std::min(end, B[k].second);
            if (AInside)
                out.emplace_back(from, to);
            else if (from > begin)
                out.emplace_back(begin, from);
            begin = std::max(begin, to);
        }
        if (!AInside && begin < end)
            out.emplace_back(begin, end);
    }
    return out;
}

class THeifWalk {
public:
    THeifWalk(std::uint64_t ASize, const TScanReader& ARead) : Size(ASize), Read(ARead) {}

    std::optional<TByteRanges> Run() {
        if (!TopLevel())
            return std::nullopt;
        if (Meta.empty())
            return TByteRanges{};
        const auto children = Children(Meta.data(), 4, Meta.size());
        if (!children)
            return std::nullopt;
        const TBox *iinf = nullptr, *iloc = nullptr;
        for (const TBox& box : *children) {
            const TBox** slot = box.Type == "iinf" ? &iinf : box.Type == "iloc" ? &iloc : nullptr;
            if (slot && *slot)
                return std::nullopt; // two of them: which one a reader takes is not ours to guess
            if (slot)
                *slot = &box;
        }
        if (!iloc)
            return TByteRanges{};
        if ((iinf && !ItemTypes(*iinf)) || !Locations(*iloc))
            return std::nullopt;
        return Intersected(Intersected(MergedRanges(std::move(Image)), MergedRanges(std::move(MediaData)), true),
                           MergedRanges(std::move(Other)), false);
    }

private:
    // The top-level boxes: every one must fit the file. Keeps meta's payload and where each mdat's payload lies.
    bool TopLevel() {
        std::uint64_t at = 0;
        for (int boxes = 0; Size - at >= 8; ++boxes) {
            std::uint8_t head[16] = {};
            const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(16, Size - at));
            if (boxes >= MaxTopBoxes || !Read(at, head, have))
                return false;
            const std::optional<TBox> box = BoxAt(head, have, at, Size);
            if (!box)
                return false;
            if (box->Type == "mdat") {
                MediaData.emplace_back(box->Payload, box->End);
            } else if (box->Type == "meta") {
                if (!Meta.empty() || box->End - box->Payload > MaxMeta)
                    return false;
                Meta.resize(static_cast<std::size_t>(box->End - box->Payload));
                if (Meta.size() < 4 || !Read(box->Payload, Meta.data(), Meta.size()))
                    return false;
            }
            at = box->End;
        }
        return true;
    }

    // Which items are coded images, from iinf's entries; false when they cannot be read.
    bool ItemTypes(const TBox& AIinf) {
        TCursor c{Meta.data(), AIinf.End, AIinf.Payload};
        const std::uint64_t version = c.Number(1);
        c.Number(3);
        const std::uint64_t count = c.Number(version == 0 ? 2 : 4);
        if (!c.Ok)
            return false;
        const auto entries = Children(Meta.data(), c.At, AIinf.End);
        if (!entries || entries->size() != count)
            return false;
        for (const TBox& entry : *entries) {
            TCursor e{Meta.data(), entry.End, entry.Payload};
            const std::uint64_t entryVersion = e.Number(1);
            e.Number(3);
            if (entry.Type != "infe" || entryVersion > 3)
                return false;
            const std::uint64_t id = e.Number(entryVersion == 3 ? 4 : 2);
            const std::uint64_t protection = e.Number(2);
            // Entries before version 2 name no type: such an item is never taken for an image.
            const std::string_view type = entryVersion >= 2 ? e.Type() : std::string_view();
            if (!e.Ok || !Types.emplace(id, protection == 0 && IsCodedImage(type)).second)
                return false;
        }
        return true;
    }

    // Every item's extents, as file ranges of images and of other items; false for anything not followed.
    bool Locations(const TBox& AIloc) {
        TCursor c{Meta.data(), AIloc.End, AIloc.Payload};
        const std::uint64_t version = c.Number(1);
        c.Number(3);
        const std::uint64_t sizes = c.Number(2);
        const int offsetSize = static_cast<int>(sizes >> 12), lengthSize = static_cast<int>((sizes >> 8) & 15);
        const int baseSize = static_cast<int>((sizes >> 4) & 15),
                  indexSize = version >= 1 ? static_cast<int>(sizes & 15) : 0;
        for (const int size : {offsetSize, lengthSize, baseSize, indexSize})
            if (size != 0 && size != 4 && size != 8)
                return false;
        if (version > 2)
            return false;
        const std::uint64_t count = c.Number(version < 2 ? 2 : 4);
        std::set<std::uint64_t> seen;
        std::uint64_t total = 0;
        for (std::uint64_t item = 0; item < count && c.Ok; ++item) {
            const std::uint64_t id = c.Number(version < 2 ? 2 : 4);
            const std::uint64_t method = version >= 1 ? c.Number(2) & 15 : 0;
            const std::uint64_t reference = c.Number(2);
            const std::uint64_t base = c.Number(baseSize);
            const std::uint64_t extents = c.Number(2);
            // Data in another file, counted from a base, in idat (method 1, inside meta: looked at whole) or
            // made from other items' data (method 2) is not followed; method 1 is the only one that claims nothing.
            if (!c.Ok || !seen.insert(id).second || reference != 0 || base != 0 || method > 1 ||
                (total += extents) > MaxExtents)
                return false;
            const auto type = Types.find(id);
            const bool image = type != Types.end() && type->second;
            for (std::uint64_t k = 0; k < extents && c.Ok; ++k) {
                c.Number(indexSize);
                const std::uint64_t offset = c.Number(offsetSize), length = c.Number(lengthSize);
                if (!c.Ok || method == 1)
                    continue;
                // A length of 0 runs to the end of the file.
                if (offset > Size || length > Size - offset || (length == 0 && image))
                    return false;
                (image ? Image : Other).emplace_back(offset, length == 0 ? Size : offset + length);
            }
        }
        return c.Ok;
    }

    std::uint64_t Size;
    const TScanReader& Read;
    std::vector<std::uint8_t> Meta;      // meta's payload, version and flags first
    std::map<std::uint64_t, bool> Types; // item ID: a coded image
    TByteRanges Image, Other, MediaData;
};

} // namespace

TByteRanges HeifCodedImageData(std::uint64_t ASize, const TScanReader& ARead) {
    return THeifWalk(ASize, ARead).Run().value_or(TByteRanges{});
}
