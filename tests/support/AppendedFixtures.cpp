/*
 * Builds the bytes of what phones append to a photo, for tests of appended data: MP4 atoms holding
 * location data, JPEG motion photos whose XMP announces a video after the image, SEF trailers and
 * MPF files with a secondary image. Atom derives every atom's size from its payload, so nested
 * atoms are built inside out, from leaves to moov. WithLocationAtoms instead walks the top-level
 * atoms of an existing file to grow its moov in place. MP4 numbers are big-endian and SEF numbers
 * little-endian, while MpfFile writes its index in the byte order the caller picks and builds the
 * main image twice, once to learn sizes and once with the offsets filled in.
 */
#include "support/AppendedFixtures.h"

#include <cmath>
#include <cstring>

namespace fx {

namespace {

TBytes Big16(std::uint16_t AValue) {
    return {static_cast<std::uint8_t>(AValue >> 8), static_cast<std::uint8_t>(AValue)};
}

TBytes Little32(std::uint32_t AValue) {
    return {static_cast<std::uint8_t>(AValue), static_cast<std::uint8_t>(AValue >> 8),
            static_cast<std::uint8_t>(AValue >> 16), static_cast<std::uint8_t>(AValue >> 24)};
}

TBytes Number32(std::uint32_t AValue, bool ABig) {
    return ABig ? Big32(AValue) : Little32(AValue);
}

TBytes Number16(std::uint16_t AValue, bool ABig) {
    // Little-endian is written inline here; the 16-bit order otherwise matches Number32.
    return ABig ? Big16(AValue) : TBytes{static_cast<std::uint8_t>(AValue), static_cast<std::uint8_t>(AValue >> 8)};
}

TBytes Zeros(std::size_t ACount) {
    return TBytes(ACount, 0);
}

// Degrees as signed 16.16 fixed point.
TBytes Fixed16(double ADegrees) {
    // Example: 48.5 * 65536 = 3178496 = 0x00308000; negatives pass through int32, so -1 is written
    // as 0xFFFF0000.
    return Big32(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(ADegrees * 65536))));
}

constexpr std::uint16_t LanguageUnd = 0x55C4;

// Puts AAttributes into the rdf:Description start tag and AContent as its body, with the camera,
// container and item namespaces already declared.
std::string MotionPhotoPacket(std::string_view AAttributes, std::string_view AContent = "") {
    return std::string("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                       " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                       "  <rdf:Description rdf:about=\"\" xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\""
                       " xmlns:Container=\"http://ns.google.com/photos/1.0/container/\""
                       " xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" ") +
           std::string(AAttributes) + ">" + std::string(AContent) +
           "</rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

} // namespace

TBytes Big32(std::uint32_t AValue) {
    return {static_cast<std::uint8_t>(AValue >> 24), static_cast<std::uint8_t>(AValue >> 16),
            static_cast<std::uint8_t>(AValue >> 8), static_cast<std::uint8_t>(AValue)};
}

TBytes Atom(std::string_view AType, const TBytes& APayload) {
    // The size counts its own 4 bytes and the 4 type bytes: a 10-byte payload gives 18. The type
    // is cut to its first four bytes.
    return Concat({Big32(static_cast<std::uint32_t>(8 + APayload.size())), Bytes(AType.substr(0, 4)), APayload});
}

TBytes LocationAtoms(const TVideoLocations& ALocations) {
    TBytes userData;
    // ©xyz payload: the text length as a 16-bit count, LanguageUnd, then the text with no
    // terminator.
    if (!ALocations.Xyz.empty())
        userData = Concat({userData, Atom("\xA9xyz", Concat({Big16(static_cast<std::uint16_t>(ALocations.Xyz.size())),
                                                            Big16(LanguageUnd), Bytes(ALocations.Xyz)}))});
    // loci payload: four zero bytes, LanguageUnd, the name "Home" followed by two zero bytes, then
    // longitude before latitude, a fixed third value of 35 and the text "Earth" with two zero
    // bytes.
    if (ALocations.Loci)
        userData = Concat({userData, Atom("loci", Concat({Zeros(4), Big16(LanguageUnd), Bytes("Home"), Zeros(2),
                                                         Fixed16(ALocations.Loci->second),
                                                         Fixed16(ALocations.Loci->first), Fixed16(35), Bytes("Earth"),
                                                         Zeros(1), Zeros(1)}))});
    // udta is written only when one of its children exists, so a video with only Keys gets no
    // empty udta.
    TBytes out = userData.empty() ? TBytes{} : Atom("udta", userData);
    // The meta atom links keys to values by position: the n-th key, counting from 1, is the ilst
    // item whose atom type is n as four big-endian bytes, so the second key's value sits in an
    // atom typed 00 00 00 02.
    if (!ALocations.Keys.empty()) {
        // keys payload: four zero bytes and the entry count, then per key a size of 8 + name
        // length, "mdta" and the name.
        TBytes keys = Concat({Zeros(4), Big32(static_cast<std::uint32_t>(ALocations.Keys.size()))});
        TBytes items;
        std::uint32_t index = 0;
        for (const auto& [key, value] : ALocations.Keys) {
            keys = Concat({keys, Big32(static_cast<std::uint32_t>(8 + key.size())), Bytes("mdta"), Bytes(key)});
            // Each value is a data atom: a type word of 1, four zero bytes, then the text.
            const TBytes data = Atom("data", Concat({Big32(1), Zeros(4), Bytes(value)}));
            const TBytes type = Big32(++index);
            items = Concat({items, Atom(std::string_view(reinterpret_cast<const char*>(type.data()), 4), data)});
        }
        // Handler payload: 8 zero bytes, "mdta", 12 zero bytes and a single zero byte for an empty
        // name.
        const TBytes handler = Atom("hdlr", Concat({Zeros(8), Bytes("mdta"), Zeros(12), Zeros(1)}));
        out = Concat({out, Atom("meta", Concat({handler, Atom("keys", keys), Atom("ilst", items)}))});
    }
    return out;
}

TBytes TinyMp4(const TVideoLocations& ALocations) {
    const TBytes ftyp = Atom("ftyp", Concat({Bytes("isom"), Big32(0x200), Bytes("isomiso2mp41")}));
    // An mvhd payload: version, flags and two times zeroed, timescale 1000, duration 0, rate,
    // volume and 10 reserved bytes, then the nine-word matrix, 24 zero bytes and next track ID 1.
    TBytes mvhd = Concat({Zeros(12), Big32(1000), Big32(0), Big32(0x00010000), Big16(0x0100), Zeros(10)});
    for (const std::uint32_t m : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u})
        mvhd = Concat({mvhd, Big32(m)});
    mvhd = Concat({mvhd, Zeros(24), Big32(1)});
    const TBytes moov = Atom("moov", Concat({Atom("mvhd", mvhd), LocationAtoms(ALocations)}));
    // mdat follows moov here, so this output is refused by WithLocationAtoms, which requires mdat
    // first.
    return Concat({ftyp, moov, Atom("mdat", Bytes("frames of a tiny video"))});
}

TBytes WithLocationAtoms(const TBytes& AMp4, const TVideoLocations& ALocations) {
    bool mdatSeen = false;
    // Reads each top-level atom's 32-bit big-endian size and skips by it. A size under 8, an atom
    // running past the end, no moov at all, or a moov before any mdat each give an empty result.
    for (std::size_t pos = 0; pos + 8 <= AMp4.size();) {
        const std::uint32_t size = (std::uint32_t{AMp4[pos]} << 24) | (std::uint32_t{AMp4[pos + 1]} << 16) |
                                   (std::uint32_t{AMp4[pos + 2]} << 8) | AMp4[pos + 3];
        const std::string type(reinterpret_cast<const char*>(AMp4.data() + pos + 4), 4);
        if (size < 8 || pos + size > AMp4.size())
            return {};
        if (type == "mdat")
            mdatSeen = true;
        if (type == "moov") {
            if (!mdatSeen)
                return {};
            const TBytes extra = LocationAtoms(ALocations);
            TBytes out(AMp4.begin(), AMp4.begin() + static_cast<std::ptrdiff_t>(pos));
            // The moov's size grows by the added bytes and the new atoms go at the end of its
            // payload; because mdat lies before moov, every byte of mdat keeps its position.
            out = Concat({out, Big32(static_cast<std::uint32_t>(size + extra.size())),
                          TBytes(AMp4.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                                 AMp4.begin() + static_cast<std::ptrdiff_t>(pos + size)),
                          extra, TBytes(AMp4.begin() + static_cast<std::ptrdiff_t>(pos + size), AMp4.end())});
            return out;
        }
        pos += size;
    }
    return {};
}

// AImage is taken by value, so the XMP segment is added to a copy and the caller's builder stays
// unchanged.
TMotionPhoto MotionPhoto(TJpegBuilder AImage, const TBytes& AVideo, TVideoAnnouncement AHow) {
    const std::string length = std::to_string(AVideo.size());
    switch (AHow) {
    case TVideoAnnouncement::MicroVideoOffset:
        // The offset equals the video's length, because it counts back from the file's end to the
        // video's first byte.
        AImage.Xmp(MotionPhotoPacket("GCamera:MicroVideo=\"1\" GCamera:MicroVideoVersion=\"1\" "
                                     "GCamera:MicroVideoOffset=\"" +
                                     length + "\" GCamera:MicroVideoPresentationTimestampUs=\"0\""));
        break;
    case TVideoAnnouncement::ContainerDirectory:
        AImage.Xmp(MotionPhotoPacket(
            "GCamera:MotionPhoto=\"1\" GCamera:MotionPhotoVersion=\"1\"",
            "<Container:Directory><rdf:Seq>"
            "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"image/jpeg\" Item:Semantic=\"Primary\""
            " Item:Length=\"0\" Item:Padding=\"0\"/></rdf:li>"
            "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"video/mp4\" Item:Semantic=\"MotionPhoto\""
            " Item:Length=\"" +
                length + "\" Item:Padding=\"0\"/></rdf:li></rdf:Seq></Container:Directory>"));
        break;
    case TVideoAnnouncement::SamsungTrailer:
        // As the phones write it: MicroVideoOffset too, counted to the file's end past the SEF directory (32 bytes).
        AImage.Xmp(MotionPhotoPacket("GCamera:MicroVideo=\"1\" GCamera:MicroVideoOffset=\"" +
                                     std::to_string(AVideo.size() + 32) + "\""));
        break;
    }
    TMotionPhoto photo;
    photo.Bytes = AImage.Build();
    // Without a trailer the video follows the image directly, so it starts at the image's length.
    if (AHow != TVideoAnnouncement::SamsungTrailer) {
        photo.VideoStart = photo.Bytes.size();
        photo.Bytes = Concat({photo.Bytes, AVideo});
        return photo;
    }
    // Record (zero word, type 0x0A30, name length, name, video), directory "SEFH", its length, "SEFT".
    const TBytes record = Concat({Bytes(std::string_view("\0\0\x30\x0A", 4)), Little32(16), Bytes("MotionPhoto_Data"),
                                  AVideo});
    // The record sits just before the directory, so back is also the distance from the directory
    // back to the record's start.
    const auto back = static_cast<std::uint32_t>(record.size());
    const TBytes directory = Concat({Bytes("SEFH"), Little32(107), Little32(1),
                                     Bytes(std::string_view("\0\0\x30\x0A", 4)), Little32(back),
                                     Little32(static_cast<std::uint32_t>(record.size()))});
    // The video starts 24 bytes into the record: the 4 type bytes, the 4-byte name length and the
    // 16-byte name.
    photo.VideoStart = photo.Bytes.size() + 24;
    photo.Bytes = Concat({photo.Bytes, record, directory, Little32(static_cast<std::uint32_t>(directory.size())),
                          Bytes("SEFT")});
    return photo;
}

TBytes MpfFile(const std::vector<std::pair<std::uint8_t, TBytes>>& AMainSegments, const TBytes& ASecondary,
               bool ABigEndian) {
    // Builds the whole main image for a given main size and secondary offset; every field is
    // fixed-width, so both calls below yield the same length.
    const auto build = [&](std::uint32_t AMainSize, std::uint32_t ASecondaryOffset) {
        // Index: version, number of images, MP entries (two of 16 bytes, after the directory).
        TBytes tiff = Concat({ABigEndian ? Bytes("MM") : Bytes("II"), Number16(42, ABigEndian), Number32(8, ABigEndian),
                              Number16(3, ABigEndian)});
        tiff = Concat({tiff, Number16(0xB000, ABigEndian), Number16(7, ABigEndian), Number32(4, ABigEndian),
                       Bytes("0100")});
        tiff = Concat({tiff, Number16(0xB001, ABigEndian), Number16(4, ABigEndian), Number32(1, ABigEndian),
                       Number32(2, ABigEndian)});
        tiff = Concat({tiff, Number16(0xB002, ABigEndian), Number16(7, ABigEndian), Number32(32, ABigEndian),
                       Number32(50, ABigEndian), Number32(0, ABigEndian)});
        // First MP entry: the main image, at offset 0 with its whole size; second: the secondary
        // image with its size and offset.
        tiff = Concat({tiff, Number32(0x20030000, ABigEndian), Number32(AMainSize, ABigEndian), Number32(0, ABigEndian),
                       Zeros(4)});
        tiff = Concat({tiff, Number32(0x00010001, ABigEndian), Number32(static_cast<std::uint32_t>(ASecondary.size()),
                                                                        ABigEndian),
                       Number32(ASecondaryOffset, ABigEndian), Zeros(4)});
        TJpegBuilder main;
        // The index is inserted after the caller's first segment; with fewer than two segments the
        // loop never reaches that point and the index is added after them instead.
        for (std::size_t k = 0; k < AMainSegments.size(); ++k) {
            if (k == 1)
                main.Segment(0xE2, Concat({Bytes(std::string_view("MPF\0", 4)), tiff}));
            main.Segment(AMainSegments[k].first, AMainSegments[k].second);
        }
        if (AMainSegments.size() < 2)
            main.Segment(0xE2, Concat({Bytes(std::string_view("MPF\0", 4)), tiff}));
        return main.Build();
    };
    // The draft has zero sizes and offsets but the same layout, so the index position and total
    // size found in it hold for the final build.
    const TBytes draft = build(0, 0);
    const std::string_view text(reinterpret_cast<const char*>(draft.data()), draft.size());
    // The offsets are counted from the TIFF header, which begins right after the 4-byte MPF
    // signature.
    const std::size_t tiffStart = text.find(std::string_view("MPF\0", 4)) + 4;
    const auto mainSize = static_cast<std::uint32_t>(draft.size());
    // The secondary image goes straight after the main one, so its offset from the TIFF header is
    // mainSize - tiffStart: a 2000-byte main image with the header at 30 gives 1970.
    return Concat({build(mainSize, static_cast<std::uint32_t>(mainSize - tiffStart)), ASecondary});
}

} // namespace fx
