/*
 * Assembles HEIF files for tests from a list of item specs. Each item's bytes go into the mdat or
 * the idat, and the meta box describes them with infe entries and an iloc table whose version and
 * field widths the caller picks. Build measures the meta box once with a zero mdat position, since
 * its size does not depend on that value, and then writes it again with the true position of the
 * mdat's data so that absolute offsets come out right. Lay fixes each item's extents, and Meta and
 * Build call it with the same inputs, so both see one layout.
 */
#include "support/HeifFixtures.h"

#include <map>
#include <stdexcept>

#include "support/AppendedFixtures.h"

namespace fx {

namespace {

// Big-endian in exactly ABytes bytes: higher bytes are dropped, and ABytes 0 writes nothing, which
// is how an iloc field of size 0 is left out.
TBytes Number(std::uint64_t AValue, int ABytes) {
    TBytes bytes;
    for (int k = ABytes - 1; k >= 0; --k)
        bytes.push_back(static_cast<std::uint8_t>(AValue >> (8 * k)));
    return bytes;
}

void Append(TBytes& ATo, const TBytes& AWhat) {
    ATo.insert(ATo.end(), AWhat.begin(), AWhat.end());
}

// An item's bytes cut into AParts pieces of about equal length.
std::vector<TBytes> Split(const TBytes& AData, int AParts) {
    std::vector<TBytes> parts;
    // Ceiling division: 10 bytes in 3 parts gives a step of 4 and pieces of 4, 4 and 2. Empty data
    // still yields one empty piece, and 3 bytes in 5 parts yields only 3 pieces.
    const std::size_t step = (AData.size() + static_cast<std::size_t>(AParts) - 1) / static_cast<std::size_t>(AParts);
    for (std::size_t at = 0; at < AData.size() || parts.empty(); at += step)
        parts.emplace_back(AData.begin() + static_cast<std::ptrdiff_t>(at),
                           AData.begin() + static_cast<std::ptrdiff_t>(std::min(AData.size(), at + step)));
    return parts;
}

// The pieces of every item placed in APlace, in reverse order with three filler bytes before each: the data and
// each piece's (item, offset in the data, length).
struct TLayout {
    TBytes Data;
    std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>> Extents;
};

TLayout Lay(const std::vector<THeifItemSpec>& AItems, THeifPlace APlace) {
    TLayout layout;
    for (const THeifItemSpec& item : AItems) {
        if (item.Place != APlace)
            continue;
        const std::vector<TBytes> parts = Split(item.Data, item.Extents);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> extents(parts.size());
        // Pieces are written last first, each after three 0xEE bytes, but extents stay indexed by
        // piece. A 4-byte item in 2 parts becomes EE EE EE p1 EE EE EE p0 with extents (8,2) then
        // (3,2), relative to the start of Data.
        for (std::size_t k = parts.size(); k-- > 0;) {
            Append(layout.Data, {0xEE, 0xEE, 0xEE});
            extents[k] = {layout.Data.size(), parts[k].size()};
            Append(layout.Data, parts[k]);
        }
        // Extents are keyed by item ID, so of two items sharing an ID only the later one's layout
        // is kept.
        layout.Extents[item.ID] = extents;
    }
    return layout;
}

} // namespace

TBytes Box(std::string_view AType, const TBytes& APayload) {
    return Atom(AType, APayload);
}

TBytes FullBox(std::string_view AType, std::uint8_t AVersion, std::uint32_t AFlags, const TBytes& APayload) {
    return Atom(AType, Concat({Number((std::uint64_t{AVersion} << 24) | (AFlags & 0xFFFFFF), 4), APayload}));
}

THeifBuilder& THeifBuilder::Iloc(int AVersion, int AOffsetSize, int ALengthSize, int ABaseSize) {
    FVersion = AVersion;
    FOffsetSize = AOffsetSize;
    FLengthSize = ALengthSize;
    FBaseSize = ABaseSize;
    return *this;
}

THeifBuilder& THeifBuilder::Brands(std::string AMajor, std::vector<std::string> ACompatible) {
    FMajor = std::move(AMajor);
    FCompatible = std::move(ACompatible);
    return *this;
}

THeifBuilder& THeifBuilder::Image(const TBytes& AData) {
    // IDs run 1, 2, 3 in the order items are added, and the first item added becomes the primary
    // item in pitm.
    return Item({static_cast<std::uint32_t>(FItems.size() + 1), "hvc1", "", "", AData});
}

THeifBuilder& THeifBuilder::Exif(const TBytes& ATiff, THeifPlace APlace, int AExtents, bool AExifCode) {
    THeifItemSpec item{static_cast<std::uint32_t>(FItems.size() + 1), "Exif", "", "", {}, APlace, AExtents};
    // The first four bytes give the distance from the end of that field to the TIFF header: 6
    // skips "Exif\0\0", and 0 is used when that code is left out.
    item.Data = AExifCode ? Concat({Number(6, 4), Bytes(std::string_view("Exif\0\0", 6)), ATiff})
                          : Concat({Number(0, 4), ATiff});
    return Item(std::move(item));
}

THeifBuilder& THeifBuilder::Xmp(std::string_view APacket, THeifPlace APlace, std::string AEncoding) {
    return Item({static_cast<std::uint32_t>(FItems.size() + 1), "mime", "application/rdf+xml", std::move(AEncoding),
                 Bytes(APacket), APlace});
}

THeifBuilder& THeifBuilder::Item(THeifItemSpec AItem) {
    FItems.push_back(std::move(AItem));
    return *this;
}

THeifBuilder& THeifBuilder::MetaChild(const TBytes& ABox) {
    FMetaChildren.push_back(ABox);
    return *this;
}

THeifBuilder& THeifBuilder::After(const TBytes& ABox) {
    FAfter.push_back(ABox);
    return *this;
}

TBytes THeifBuilder::Meta(std::uint64_t AMdatData) const {
    const TBytes hdlr = FullBox("hdlr", 0, 0, Concat({Number(0, 4), Bytes("pict"), TBytes(12, 0), {0}}));
    const TBytes pitm = FullBox("pitm", 0, 0, Number(FItems.empty() ? 1 : FItems.front().ID, 2));
    TBytes entries;
    for (const THeifItemSpec& item : FItems) {
        // An infe of version 2 holds the item ID, protection index 0, the four-letter type and an
        // empty name.
        TBytes infe = Concat({Number(item.ID, 2), Number(0, 2), Bytes(item.Type), {0}});
        if (item.Type == "mime") {
            Append(infe, Concat({Bytes(item.ContentType), {0}}));
            if (!item.Encoding.empty())
                Append(infe, Concat({Bytes(item.Encoding), {0}}));
        }
        Append(entries, FullBox("infe", 2, 0, infe));
    }
    const TBytes iinf = FullBox("iinf", 0, 0, Concat({Number(FItems.size(), 2), entries}));

    const TLayout mdat = Lay(FItems, THeifPlace::Mdat), idat = Lay(FItems, THeifPlace::Idat);
    // iloc version 2 widens item IDs and the item count to 4 bytes.
    const int idSize = FVersion < 2 ? 2 : 4;
    // The first byte packs the offset and length sizes, and the second holds the base-offset size
    // in its high nibble, with a zero low nibble.
    TBytes iloc = Concat({{static_cast<std::uint8_t>((FOffsetSize << 4) | FLengthSize),
                           static_cast<std::uint8_t>(FBaseSize << 4)},
                          Number(FItems.size(), idSize)});
    for (const THeifItemSpec& item : FItems) {
        const bool inIdat = item.Place == THeifPlace::Idat;
        const auto& extents = (inIdat ? idat : mdat).Extents.at(item.ID);
        // With a base offset the extents count from the first byte of the data box.
        const std::uint64_t start = inIdat ? 0 : AMdatData;
        // With FBaseSize 0 the base field takes no bytes and extent offsets are absolute: an mdat
        // extent at 3 with data at 500 is written as 503. With a base, 500 is the base and 3 the
        // offset.
        const std::uint64_t base = FBaseSize > 0 ? start : 0;
        Append(iloc, Number(item.ID, idSize));
        if (FVersion >= 1)
            Append(iloc, Number(inIdat ? 1 : 0, 2));
        else if (inIdat)
            throw std::logic_error("an idat item needs an iloc of version 1 or 2");
        // Data reference index 0, then the base offset in FBaseSize bytes, then the number of
        // extents.
        Append(iloc, Concat({Number(0, 2), Number(base, FBaseSize), Number(extents.size(), 2)}));
        for (const auto& [offset, length] : extents)
            Append(iloc, Concat({Number(start - base + offset, FOffsetSize), Number(length, FLengthSize)}));
    }
    TBytes children = Concat({hdlr, pitm, iinf, FullBox("iloc", static_cast<std::uint8_t>(FVersion), 0, iloc)});
    if (!idat.Data.empty())
        Append(children, Box("idat", idat.Data));
    for (const TBytes& box : FMetaChildren)
        Append(children, box);
    return FullBox("meta", 0, 0, children);
}

TBytes THeifBuilder::Build() const {
    TBytes ftypPayload = Concat({Bytes(FMajor), Number(0, 4)});
    for (const std::string& brand : FCompatible)
        Append(ftypPayload, Bytes(brand));
    const TBytes ftyp = Box("ftyp", ftypPayload);
    // The mdat's data starts after ftyp, the meta box and 8 bytes of mdat header. Meta(0) is as
    // long as the final meta box because every field width comes from the iloc settings.
    const std::uint64_t mdatData = ftyp.size() + Meta(0).size() + 8;
    TBytes file = Concat({ftyp, Meta(mdatData), Box("mdat", Lay(FItems, THeifPlace::Mdat).Data)});
    for (const TBytes& box : FAfter)
        Append(file, box);
    return file;
}

TBytes MpvdBox(const TBytes& AMp4) {
    return Box("mpvd", AMp4);
}

} // namespace fx
