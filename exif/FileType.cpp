/*
 * Names a file's format from its first bytes by trying fixed signatures in a set order, with
 * separate sniffers that look inside ISO base media, TIFF and Matroska heads. Every answer is a
 * pointer into the static Types table, fetched through Named, so callers compare or keep rows
 * without owning anything. SniffFileType caps the head at SniffHeadSize and passes that capped
 * size to each helper, which checks every read against it. The TIFF sniffer runs last because it
 * is the fallback; it gives null only when neither TIFF byte-order mark is present.
 */
#include "exif/FileType.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Every type the sniffing can name. Cleanable is the one place that says what cleaning handles.
constexpr TFileType Types[] = {
    {"JPEG", false, true},
    {"HEIC", false, true},   {"AVIF", false, true},   {"MP4", true, true},    {"MOV", true, true},
    {"3GP", true, true},     {"M4V", true, true},     {"WebP", false, true},  {"PNG", false, true},
    {"TIFF", false, true},   {"DNG", false, true},    {"CR2", false, true},   {"NEF", false, true},
    {"ARW", false, true},    {"ORF", false, false},   {"RW2", false, false},  {"CR3", false, true},
    {"RAF", false, false},   {"GIF", false, false},   {"JPEG XL", false, false},
    {"JPEG 2000", false, false}, {"BMP", false, false}, {"MKV", true, false}, {"WebM", true, false},
    {"AVI", true, false},    {"PSD", false, false},
};

// Linear search over Types; the pointer stays valid for the whole program. A name missing from
// Types gives null, which SniffFileType passes on as no match.
const TFileType* Named(std::string_view AName) {
    for (const TFileType& type : Types)
        if (type.Name == AName)
            return &type;
    return nullptr;
}

bool StartsWith(const std::uint8_t* AHead, std::size_t ASize, std::size_t AAt, std::string_view AMagic) {
    // The size check comes before memcmp, so nothing past ASize is read. For example, AAt 8 with
    // "WEBP" needs ASize of at least 12.
    return ASize >= AAt + AMagic.size() && std::memcmp(AHead + AAt, AMagic.data(), AMagic.size()) == 0;
}

std::uint32_t Big32(const std::uint8_t* AData) {
    // Big-endian read of four bytes, which the caller must already have checked. The bytes 00 00
    // 00 18 give 24.
    return (std::uint32_t{AData[0]} << 24) | (std::uint32_t{AData[1]} << 16) | (std::uint32_t{AData[2]} << 8) | AData[3];
}

// The type an ISO base media file's brand names; empty for a brand of no photo or video.
std::string_view BrandType(std::string_view ABrand) {
    // Brands must match all four characters exactly, trailing spaces included, as in "qt  ".
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 28> Brands{{
        {"heic", "HEIC"}, {"heix", "HEIC"}, {"heim", "HEIC"}, {"heis", "HEIC"}, {"hevc", "HEIC"}, {"hevx", "HEIC"},
        {"mif1", "HEIC"}, {"msf1", "HEIC"}, {"avif", "AVIF"}, {"avis", "AVIF"}, {"crx ", "CR3"},  {"qt  ", "MOV"},
        {"3gp4", "3GP"},  {"3gp5", "3GP"},  {"3gp6", "3GP"},  {"3gp7", "3GP"},  {"3g2a", "3GP"},  {"3gs7", "3GP"},
        {"M4V ", "M4V"},  {"M4VH", "M4V"},  {"M4VP", "M4V"},  {"isom", "MP4"},  {"iso2", "MP4"},  {"iso4", "MP4"},
        {"mp41", "MP4"},  {"mp42", "MP4"},  {"avc1", "MP4"},  {"dash", "MP4"},
    }};
    for (const auto& [brand, type] : Brands)
        if (brand == ABrand)
            return type;
    return {};
}

// An ISO base media file (ftyp box first): the major brand decides, else the first compatible brand that names
// a type. AVIF and HEIC share "mif1": an AVIF names "avif" among its brands.
const TFileType* SniffIsoMedia(const std::uint8_t* AHead, std::size_t ASize) {
    // The box size is clamped to the head, so a box that claims more than is present only scans
    // the bytes at hand. A claimed size below 20 scans no compatible brands. Reading the major
    // brand at 8 relies on the caller's ASize >= 12 check.
    const std::size_t boxSize = std::min<std::size_t>(Big32(AHead), ASize);
    const auto brandAt = [&](std::size_t AAt) { return std::string_view(reinterpret_cast<const char*>(AHead + AAt), 4); };
    std::string_view type = BrandType(brandAt(8));
    bool avif = type == "AVIF";
    // Compatible brands start at 16 and come in steps of four. A boxSize of 24 scans offsets 16
    // and 20.
    for (std::size_t at = 16; at + 4 <= boxSize; at += 4) {
        const std::string_view compatible = BrandType(brandAt(at));
        avif = avif || compatible == "AVIF";
        if (type.empty())
            type = compatible;
    }
    // For example, a major "mif1" gives HEIC, and a compatible "avif" then turns the answer into
    // AVIF.
    if (avif && type == "HEIC")
        type = "AVIF";
    return type.empty() ? nullptr : Named(type);
}

// A TIFF and the raws built on it. DNG is told by its DNGVersion tag in the first directory.
const TFileType* SniffTiff(const std::uint8_t* AHead, std::size_t ASize) {
    // These heads lack the standard TIFF mark, so they are checked before the generic test that
    // would reject them.
    if (StartsWith(AHead, ASize, 0, "IIRO") || StartsWith(AHead, ASize, 0, "IIRS") || StartsWith(AHead, ASize, 0, "MMOR"))
        return Named("ORF");
    if (StartsWith(AHead, ASize, 0, std::string_view("IIU\0", 4)))
        return Named("RW2");
    const bool little = StartsWith(AHead, ASize, 0, std::string_view("II*\0", 4));
    if (!little && !StartsWith(AHead, ASize, 0, std::string_view("MM\0*", 4)))
        return nullptr;
    if (StartsWith(AHead, ASize, 8, "CR\x02"))
        return Named("CR2");
    // u16 and u32 do no bounds checks of their own; each call site guards its reads.
    const auto u16 = [&](std::size_t AAt) {
        return little ? std::uint32_t(AHead[AAt] | (AHead[AAt + 1] << 8)) : std::uint32_t((AHead[AAt] << 8) | AHead[AAt + 1]);
    };
    const auto u32 = [&](std::size_t AAt) { return little ? (u16(AAt) | (u16(AAt + 2) << 16)) : ((u16(AAt) << 16) | u16(AAt + 2)); };
    if (ASize >= 8) {
        const std::size_t ifd = u32(4);
        // The offset must lie past the 8-byte header and leave room for the 2-byte entry count.
        if (ifd >= 8 && ifd + 2 <= ASize) {
            const std::size_t count = u16(ifd);
            // Stops at the stated count or when the next 12-byte entry would pass the head. With
            // ifd 8 and ASize 30, entry 0 ends at 22 and is read, but entry 1 would end at 34 and
            // the loop stops.
            for (std::size_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= ASize; ++i) {
                const std::uint32_t tag = u16(ifd + 2 + 12 * i);
                if (tag == 0xC612) // DNGVersion
                    return Named("DNG");
                if (tag == 0x010F) { // Make, when its text is in the head
                    const std::size_t entry = ifd + 2 + 12 * i;
                    const std::size_t length = u32(entry + 4);
                    // A length of four or less means the text sits inside the entry itself; a
                    // longer length means the entry holds an offset to the text.
                    const std::size_t at = length <= 4 ? entry + 8 : u32(entry + 8);
                    // Written as ASize - at rather than at + length so that a huge length cannot
                    // overflow.
                    if (at < ASize && length <= ASize - at) {
                        const std::string_view make(reinterpret_cast<const char*>(AHead + at), length);
                        if (make.find("NIKON") != std::string_view::npos)
                            return Named("NEF");
                        if (make.find("SONY") != std::string_view::npos)
                            return Named("ARW");
                    }
                }
            }
        }
    }
    // A TIFF with no DNG tag, no matching make, or a make lying beyond the head is reported as
    // plain TIFF.
    return Named("TIFF");
}

// Matroska and WebM share the EBML header; its DocType tells them apart.
const TFileType* SniffMatroska(const std::uint8_t* AHead, std::size_t ASize) {
    // Only the first 64 bytes are searched; any other EBML file becomes MKV.
    const std::string_view head(reinterpret_cast<const char*>(AHead), std::min<std::size_t>(ASize, 64));
    return Named(head.find("webm") != std::string_view::npos ? "WebM" : "MKV");
}

bool IsBmp(const std::uint8_t* AHead, std::size_t ASize) {
    // ASize < 18 guards the four-byte read at offsets 14 to 17.
    if (!StartsWith(AHead, ASize, 0, "BM") || ASize < 18)
        return false;
    // "BM" alone starts many texts: the info header's size must be one of the known ones.
    const std::uint32_t info = AHead[14] | (AHead[15] << 8) | (AHead[16] << 16) | (std::uint32_t{AHead[17]} << 24);
    return info == 12 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 || info == 124;
}

} // namespace

const TFileType* FileTypeNamed(std::string_view AName) {
    return Named(AName);
}

const TFileType* SniffFileType(const std::uint8_t* AHead, std::size_t ASize) {
    // A null pointer or a head shorter than two bytes matches nothing.
    if (!AHead || ASize < 2)
        return nullptr;
    ASize = std::min(ASize, SniffHeadSize);
    if (StartsWith(AHead, ASize, 0, "\xFF\xD8\xFF"))
        return Named("JPEG");
    // Once ftyp is seen, an unknown brand gives null and no later signature is tried.
    if (StartsWith(AHead, ASize, 4, "ftyp") && ASize >= 12)
        return SniffIsoMedia(AHead, ASize);
    // QuickTime files from before the ftyp box start with one of these atoms.
    for (const std::string_view atom : {"moov", "mdat", "wide", "free", "skip", "pnot"})
        if (StartsWith(AHead, ASize, 4, atom) && Big32(AHead) >= 8)
            return Named("MOV");
    if (StartsWith(AHead, ASize, 0, "RIFF") && StartsWith(AHead, ASize, 8, "WEBP"))
        return Named("WebP");
    if (StartsWith(AHead, ASize, 0, "RIFF") && StartsWith(AHead, ASize, 8, "AVI "))
        return Named("AVI");
    if (StartsWith(AHead, ASize, 0, "\x89PNG\r\n\x1A\n"))
        return Named("PNG");
    if (StartsWith(AHead, ASize, 0, "FUJIFILMCCD-RAW "))
        return Named("RAF");
    if (StartsWith(AHead, ASize, 0, "GIF87a") || StartsWith(AHead, ASize, 0, "GIF89a"))
        return Named("GIF");
    if (StartsWith(AHead, ASize, 0, "\xFF\x0A") ||
        StartsWith(AHead, ASize, 0, std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12)))
        return Named("JPEG XL");
    if (StartsWith(AHead, ASize, 0, std::string_view("\0\0\0\x0CjP  \r\n\x87\n", 12)) ||
        StartsWith(AHead, ASize, 0, "\xFF\x4F\xFF\x51"))
        return Named("JPEG 2000");
    if (StartsWith(AHead, ASize, 0, "\x1A\x45\xDF\xA3"))
        return SniffMatroska(AHead, ASize);
    if (StartsWith(AHead, ASize, 0, "8BPS"))
        return Named("PSD");
    if (IsBmp(AHead, ASize))
        return Named("BMP");
    // A TIFF byte-order mark is the last signature tried; a head that has none gets null.
    return SniffTiff(AHead, ASize);
}
