#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/ExifFixtures.h"

// HEIF files built in code: ftyp, a meta box (hdlr, pitm, iinf, iloc, idat when an item lives there), one mdat
// and any further top-level boxes. Item bytes stand in the mdat (construction method 0) or the idat (method
// 1), whole or split into extents that are laid out in reverse order, so that a reader that ignores the extent
// order reads the wrong bytes. Typical use:
//
//   fx::THeifBuilder heif;
//   heif.Iloc(1, 4, 4, 4).Image(fx::Bytes("pixels")).Exif(tiff.Build()).Xmp(packet);
//   const fx::TBytes file = heif.Build();
namespace fx {

TBytes Box(std::string_view AType, const TBytes& APayload);
// A box with the version and flags word of a full box.
TBytes FullBox(std::string_view AType, std::uint8_t AVersion, std::uint32_t AFlags, const TBytes& APayload);

enum class THeifPlace { Mdat, Idat };

struct THeifItemSpec {
    std::uint32_t ID = 0;
    std::string Type;        // "hvc1", "Exif", "mime"
    std::string ContentType; // for "mime"
    std::string Encoding;    // content_encoding, for "mime"
    TBytes Data;
    THeifPlace Place = THeifPlace::Mdat;
    int Extents = 1;
};

class THeifBuilder {
public:
    // The item location box: version 0 to 2 and the sizes (0, 4 or 8) of offsets, lengths and base offsets.
    THeifBuilder& Iloc(int AVersion, int AOffsetSize, int ALengthSize, int ABaseSize);
    THeifBuilder& Brands(std::string AMajor, std::vector<std::string> ACompatible);
    // The primary image: an "hvc1" item with these bytes (not a real image).
    THeifBuilder& Image(const TBytes& AData);
    // An Exif item around ATiff: the 4-byte offset, "Exif\0\0" when AExifCode, then the TIFF structure.
    THeifBuilder& Exif(const TBytes& ATiff, THeifPlace APlace = THeifPlace::Mdat, int AExtents = 1,
                       bool AExifCode = true);
    THeifBuilder& Xmp(std::string_view APacket, THeifPlace APlace = THeifPlace::Mdat, std::string AEncoding = "");
    THeifBuilder& Item(THeifItemSpec AItem);
    // A further box at the end of the meta box (an XML box).
    THeifBuilder& MetaChild(const TBytes& ABox);
    // A top-level box after the mdat (an mpvd box, a trailer).
    THeifBuilder& After(const TBytes& ABox);
    TBytes Build() const;

private:
    TBytes Meta(std::uint64_t AMdatData) const;

    int FVersion = 1, FOffsetSize = 4, FLengthSize = 4, FBaseSize = 0;
    std::string FMajor = "heic";
    std::vector<std::string> FCompatible{"mif1", "heic"};
    std::vector<THeifItemSpec> FItems;
    std::vector<TBytes> FAfter, FMetaChildren;
};

// A Samsung-style motion video box: "mpvd" holding a whole MP4.
TBytes MpvdBox(const TBytes& AMp4);

} // namespace fx
