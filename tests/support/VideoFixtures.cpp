/*
 * Builds byte-level video fixtures. It runs ffmpeg to make a small MPEG-4 video, walks that file's
 * box tree with Boxes and FindPath, and grafts extra boxes onto it. GpmfSample and CammSample make
 * the payloads of a timed GPS track. WithGpsTrack wraps those payloads in a trak added at the end
 * of moov and puts the samples in a second mdat after it, so it needs moov to be the file's last
 * box. Box and GPMF integers are big-endian (Big32, B16), while camm payloads are little-endian
 * (L16, L32, LDouble, LFloat).
 */
#include "support/VideoFixtures.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fx {

namespace {

// Big-endian 16-bit: 0x1234 gives {0x12, 0x34}; each cast keeps only the low byte of the shifted
// value.
TBytes B16(std::uint16_t AValue) {
    return {static_cast<std::uint8_t>(AValue >> 8), static_cast<std::uint8_t>(AValue)};
}

// Little-endian counterpart for camm payloads: 0x1234 gives {0x34, 0x12}.
TBytes L16(std::uint16_t AValue) {
    return {static_cast<std::uint8_t>(AValue), static_cast<std::uint8_t>(AValue >> 8)};
}

TBytes L32(std::uint32_t AValue) {
    return {static_cast<std::uint8_t>(AValue), static_cast<std::uint8_t>(AValue >> 8),
            static_cast<std::uint8_t>(AValue >> 16), static_cast<std::uint8_t>(AValue >> 24)};
}

// Copies the double's IEEE bits with memcpy rather than a pointer cast, then writes the low 32-bit
// half first, so all eight bytes come out in little-endian order.
TBytes LDouble(double AValue) {
    std::uint64_t bits;
    std::memcpy(&bits, &AValue, 8);
    return Concat({L32(static_cast<std::uint32_t>(bits)), L32(static_cast<std::uint32_t>(bits >> 32))});
}

TBytes LFloat(float AValue) {
    std::uint32_t bits;
    std::memcpy(&bits, &AValue, 4);
    return L32(bits);
}

TBytes Zeros(std::size_t ACount) {
    return TBytes(ACount, 0);
}

// A full box's version and flags.
TBytes Full(std::uint32_t AFlags = 0) {
    // Version and flags share one big-endian word, with the version in the top byte. AFlags 1
    // therefore writes version 0 with flags 0x000001, and AFlags 3 writes flags 0x000003.
    return Big32(AFlags);
}

// GPMF: key, type, structure size, repeat, data padded to four bytes.
TBytes Klv(std::string_view AKey, char AType, std::size_t AStructure, std::size_t ARepeat, TBytes AData) {
    // Rounds the data up to a multiple of four with zero bytes: 16 bytes stay 16, and 6 bytes
    // ("Camera") become 8. The repeat count passed in is written unchanged, so the padding is
    // never counted in it.
    AData.resize((AData.size() + 3) & ~std::size_t{3}, 0);
    // The header is four key bytes, a type byte, a one-byte structure size and a 16-bit big-endian
    // repeat. The structure size must fit in 8 bits and the repeat in 16.
    return Concat({Bytes(AKey), TBytes{static_cast<std::uint8_t>(AType), static_cast<std::uint8_t>(AStructure)},
                   B16(static_cast<std::uint16_t>(ARepeat)), AData});
}

TBytes Nest(std::string_view AKey, const TBytes& AContent) {
    // Type 0 marks a container. Its structure size is 1 and its repeat is the content's byte
    // count, so the nested KLVs are carried as raw bytes. The content is already a multiple of
    // four because every Klv pads.
    return Klv(AKey, '\0', 1, AContent.size(), AContent);
}

std::uint32_t Scaled(double AValue, double AScale) {
    // Rounds to fixed point and keeps the signed result's two's-complement bits, so a negative
    // coordinate survives Big32. For example, 48.85 at scale 1e7 gives 488500000.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(AValue * AScale)));
}

std::uint64_t Read32(const TBytes& AFile, std::size_t AAt) {
    // Widened to 64 bits so Boxes can shift the high word of a 64-bit size left by 32. There is no
    // bounds check: AAt + 3 must lie inside AFile.
    return (std::uint64_t{AFile[AAt]} << 24) | (std::uint64_t{AFile[AAt + 1]} << 16) |
           (std::uint64_t{AFile[AAt + 2]} << 8) | AFile[AAt + 3];
}

} // namespace

bool HaveFfmpeg() {
    // Output is discarded; true only when both tools exit with status 0.
    return std::system("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1") == 0;
}

TBytes FfmpegVideo(const std::filesystem::path& APath, const std::string& AArguments) {
    // The source is a one-second 64x48 test pattern at 5 frames per second. -nostdin keeps ffmpeg
    // off the test's input and -y overwrites an existing file. The path is single-quoted for the
    // shell, so it must not contain a single quote.
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=5 -t 1 -c:v mpeg4 " +
                                AArguments + " '" + APath.string() + "'";
    // A nonzero exit gives an empty vector, which callers read as failure.
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream in(APath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<TFoundBox> Boxes(const TBytes& AFile, std::size_t ABegin, std::size_t AEnd) {
    std::vector<TFoundBox> boxes;
    // Walks siblings while a full 8-byte header still fits before AEnd.
    for (std::size_t pos = ABegin; pos + 8 <= AEnd;) {
        TFoundBox box;
        box.Pos = pos;
        box.Type.assign(reinterpret_cast<const char*>(AFile.data() + pos + 4), 4);
        box.Size = static_cast<std::size_t>(Read32(AFile, pos));
        // Size 1 means the real size is the 64-bit value after the type, which makes the header 16
        // bytes long.
        if (box.Size == 1) {
            box.Size = static_cast<std::size_t>((Read32(AFile, pos + 8) << 32) | Read32(AFile, pos + 12));
            box.Header = 16;
        } else if (box.Size == 0) {
            // Size 0 means the box runs to AEnd.
            box.Size = AEnd - pos;
        }
        // A size below 8 would not move past its own header, so the walk stops here instead of
        // looping on a damaged size.
        if (box.Size < 8)
            break;
        boxes.push_back(box);
        pos += box.Size;
    }
    return boxes;
}

TFoundBox FindPath(const TBytes& AFile, const std::string& APath) {
    std::size_t begin = 0, end = AFile.size();
    TFoundBox found;
    std::size_t at = 0;
    while (at <= APath.size()) {
        // On the last segment find returns npos, which is clamped to the path's length. at then
        // becomes size + 1 and ends the loop. For "moov/udta", the first pass takes "moov" and the
        // second takes "udta" inside moov's body.
        const std::size_t slash = std::min(APath.find('/', at), APath.size());
        const std::string type = APath.substr(at, slash - at);
        // Reset on every segment so that a missing segment leaves Size 0.
        found = {};
        for (const TFoundBox& box : Boxes(AFile, begin, end))
            if (box.Type == type) {
                found = box;
                break;
            }
        // A found box always has Size 8 or more, because Boxes stops on smaller sizes, so 0 can
        // only mean not found.
        if (found.Size == 0)
            return {};
        // meta is a full box, so its children start four bytes after its header, past the version
        // and flags.
        begin = found.Pos + found.Header + (type == "meta" ? 4 : 0);
        end = found.Pos + found.Size;
        at = slash + 1;
    }
    return found;
}

TBytes GpmfSample(const std::vector<std::pair<double, double>>& AFixes, bool AGps9) {
    TBytes fixes;
    for (const auto& [lat, lon] : AFixes) {
        // Latitude and longitude are scaled by 1e7, followed by three fixed 32-bit words, giving
        // 20 bytes per GPS5 record.
        fixes = Concat({fixes, Big32(Scaled(lat, 1e7)), Big32(Scaled(lon, 1e7)), Big32(35123), Big32(1500),
                        Big32(1600)});
        if (AGps9)
            fixes = Concat({fixes, Big32(8892), Big32(25689123), B16(150), B16(3)});
    }
    TBytes scale;
    // GPS5 takes only the first five divisors (20 bytes). GPS9 takes all nine, one per field of
    // its 32-byte record.
    for (std::uint32_t v : {10000000u, 10000000u, 1000u, 1000u, 100u, 1u, 1000u, 100u, 1u})
        if (AGps9 || scale.size() < 20)
            scale = Concat({scale, Big32(v)});
    TBytes stream = Concat({Klv("STMP", 'J', 8, 1, Zeros(8)), Klv("GPSF", 'L', 4, 1, Big32(3)),
                            Klv("GPSU", 'U', 16, 1, Bytes("240506070809.000")),
                            Klv("GPSP", 'S', 2, 1, B16(150)),
                            Klv("STNM", 'c', 12, 1, Bytes("GPS position")),
                            Klv("SCAL", 'l', 4, scale.size() / 4, scale)});
    // GPS9 is type '?' with a TYPE string of nine field codes: seven 32-bit and two 16-bit fields,
    // 7×4 + 2×2 = 32 bytes, which matches its structure size.
    if (AGps9)
        stream = Concat({stream, Klv("TYPE", 'c', 9, 1, Bytes("lllllllSS")), Klv("GPS9", '?', 32, AFixes.size(), fixes)});
    else
        stream = Concat({stream, Klv("GPS5", 'l', 20, AFixes.size(), fixes)});
    return Nest("DEVC", Concat({Klv("DVID", 'L', 4, 1, Big32(1)), Klv("DVNM", 'c', 6, 1, Bytes("Camera")),
                                Nest("STRM", stream)}));
}

TBytes CammSample(double ALatitude, double ALongitude, int AType) {
    if (AType == 5)
        return Concat({L16(0), L16(5), LDouble(ALatitude), LDouble(ALongitude), LDouble(35.5)});
    // Every packet starts with two zero bytes and a little-endian 16-bit packet type. Any AType
    // other than 5 gives a type-6 packet of a double, a 32-bit 3, two doubles and seven floats.
    return Concat({L16(0), L16(6), LDouble(1.4e9), L32(3), LDouble(ALatitude), LDouble(ALongitude), LFloat(35.5f),
                   LFloat(5), LFloat(6), LFloat(0.5f), LFloat(0.25f), LFloat(0), LFloat(0.75f)});
}

TBytes WithGpsTrack(const TBytes& AMp4, TGpsTrackFormat AFormat, const std::vector<TBytes>& ASamples) {
    const TFoundBox moov = FindPath(AMp4, "moov");
    // Only a file whose moov runs to the very end is accepted, since moov's size is rewritten and
    // the trak goes at its end. Anything else returns an empty result.
    if (moov.Size == 0 || moov.Pos + moov.Size != AMp4.size())
        return {};
    const bool gpmd = AFormat == TGpsTrackFormat::Gpmd;
    const std::string format = gpmd ? "gpmd" : "camm";
    const std::uint32_t count = static_cast<std::uint32_t>(ASamples.size());

    TBytes sizes, samples;
    for (const TBytes& s : ASamples) {
        sizes = Concat({sizes, Big32(static_cast<std::uint32_t>(s.size()))});
        samples = Concat({samples, s});
    }
    // Chunks: the first two samples together, then one each.
    std::vector<std::uint32_t> chunkFirst;
    // Chunk start samples skip sample 1, which shares chunk 1 with sample 0. Four samples give {0,
    // 2, 3}; one sample gives {0}.
    for (std::uint32_t k = 0; k < count; ++k)
        if (k != 1)
            chunkFirst.push_back(k);
    const std::uint32_t chunks = static_cast<std::uint32_t>(chunkFirst.size());
    // Two stsc entries: chunks from 1 on hold 2 samples, then chunks from 2 on hold 1 each. With a
    // single sample, one entry of one sample per chunk.
    const TBytes stsc = count > 1 ? Concat({Full(), Big32(2), Big32(1), Big32(2), Big32(1), Big32(2), Big32(1), Big32(1)})
                                  : Concat({Full(), Big32(1), Big32(1), Big32(1), Big32(1)});

    // Each chunk's offset is ASamplesAt plus the sizes of the samples before its first one. With
    // sizes 100, 120 and 90 and samples at 5000, chunks {0, 2} get offsets 5000 and 5220.
    const auto build = [&](std::uint64_t ASamplesAt) {
        TBytes offsets;
        for (std::uint32_t first : chunkFirst) {
            std::uint64_t at = ASamplesAt;
            for (std::uint32_t k = 0; k < first; ++k)
                at += ASamples[k].size();
            // stco offsets are 32-bit, so the finished file must stay below 4 GiB.
            offsets = Concat({offsets, Big32(static_cast<std::uint32_t>(at))});
        }
        // stsz size 0 means per-sample sizes follow. stts gives all count samples 1000 ticks each,
        // and the stsd entry is six reserved zero bytes plus data reference index 1.
        const TBytes stbl = Atom(
            "stbl", Concat({Atom("stsd", Concat({Full(), Big32(1), Atom(format, Concat({Zeros(6), B16(1)}))})),
                            Atom("stts", Concat({Full(), Big32(1), Big32(count), Big32(1000)})), Atom("stsc", stsc),
                            Atom("stsz", Concat({Full(), Big32(0), Big32(count), sizes})),
                            Atom("stco", Concat({Full(), Big32(chunks), offsets}))}));
        const TBytes dinf = Atom("dinf", Atom("dref", Concat({Full(), Big32(1), Atom("url ", Full(1))})));
        const TBytes minf = Atom("minf", Concat({Atom("nmhd", Full()), dinf, stbl}));
        // The handler name is built as a string_view with an explicit length, so its closing NUL
        // byte is written too.
        const TBytes hdlr = Atom("hdlr", Concat({Full(), Big32(0), Bytes(gpmd ? "meta" : "camm"), Zeros(12),
                                                 Bytes(gpmd ? std::string_view("GoPro MET\0", 10)
                                                            : std::string_view("CameraMetadataMotionHandler\0", 28))}));
        const TBytes mdhd = Atom("mdhd", Concat({Full(), Zeros(8), Big32(1000), Big32(count * 1000), B16(0x55C4), B16(0)}));
        const TBytes matrix = Concat({Big32(0x10000), Zeros(12), Big32(0x10000), Zeros(12), Big32(0x40000000)});
        // Track ID 7 is fixed, so it must differ from every track ID already in AMp4.
        const TBytes tkhd = Atom("tkhd", Concat({Full(3), Zeros(8), Big32(7), Zeros(4), Big32(count * 1000), Zeros(8),
                                                 Zeros(8), matrix, Zeros(8)}));
        return Atom("trak", Concat({tkhd, Atom("mdia", Concat({mdhd, hdlr, minf}))}));
    };
    // The track's size does not depend on where the samples stand.
    const std::size_t trakSize = build(0).size();
    const std::size_t newMoovEnd = AMp4.size() + trakSize;
    // moov used to end at the old file end and now ends trakSize later. The samples start 8 bytes
    // after that, past the header of the mdat written next. For example, a 10000-byte file with a
    // 600-byte trak puts the samples at 10608.
    const TBytes trak = build(newMoovEnd + 8);
    TBytes file(AMp4.begin(), AMp4.begin() + static_cast<std::ptrdiff_t>(moov.Pos));
    // Only the 32-bit size field is rewritten, so moov must use an 8-byte header.
    const TBytes moovSize = Big32(static_cast<std::uint32_t>(moov.Size + trak.size()));
    // Bytes before moov, the new size, the rest of moov through the old end, the new trak, then
    // the sample mdat.
    file = Concat({file, moovSize,
                   TBytes(AMp4.begin() + static_cast<std::ptrdiff_t>(moov.Pos + 4), AMp4.end()), trak,
                   Atom("mdat", samples)});
    return file;
}

TBytes WithTopLevelBox(const TBytes& AFile, const TBytes& ABox) {
    return Concat({AFile, ABox});
}

TBytes XmpUuidBox() {
    static const std::uint8_t Uuid[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                          0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
    const std::string packet =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
        " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:CreatorTool=\"Editor 3\""
        " exif:GPSLatitude=\"48,51.504N\" exif:GPSLongitude=\"2,17.67E\"/>"
        "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
    // The box holds the 16 UUID bytes followed directly by the packet text, with no terminator.
    return Atom("uuid", Concat({TBytes(Uuid, Uuid + 16), Bytes(packet)}));
}

} // namespace fx
