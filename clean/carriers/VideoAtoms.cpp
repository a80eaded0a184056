// The video of a motion photo: where it stands (the XMP's MicroVideoOffset or Container directory, a SEF
// trailer's MotionPhoto_Data record) and where its location atoms are. The atoms are walked header by header,
// never past the video's end and never deeper than MaxAtomDepth; only small atoms are read whole.

#include "clean/carriers/VideoAtoms.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>

#include "clean/carriers/Xmp.h"
#include "clean/containers/Boxes.h"

namespace {

std::uint32_t Little32(const std::uint8_t* P) {
    return (std::uint32_t{P[3]} << 24) | (std::uint32_t{P[2]} << 16) | (std::uint32_t{P[1]} << 8) | P[0];
}

constexpr std::uint32_t AtomXYZ = 0xA978797Au; // ©xyz
constexpr std::uint32_t AtomLoci = FourCC("loci");
// XMP in an ISO base media file: a uuid atom with this identifier.
constexpr std::uint8_t XMPUuid[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                      0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};

// Value = ANumerator / ADenominator degrees, as "degrees,minutes,seconds/denominator".
std::string DegreesText(std::uint64_t ANumerator, std::uint64_t ADenominator) {
    const std::uint64_t total = ANumerator * 3600;
    const std::uint64_t degrees = total / (3600 * ADenominator);
    const std::uint64_t rest = total % (3600 * ADenominator);
    return std::to_string(degrees) + ',' + std::to_string(rest / (60 * ADenominator)) + ',' +
           std::to_string(rest % (60 * ADenominator)) + '/' + std::to_string(ADenominator);
}

// One signed decimal number of degrees ("+48.8584", "-002.2945") at APos; false when there is none or it is out
// of range.
bool ReadDegrees(std::string_view AText, std::size_t& APos, std::uint32_t AMaxDegrees, bool& ANegative,
                 std::uint64_t& ANumerator, std::uint64_t& ADenominator) {
    if (APos >= AText.size() || (AText[APos] != '+' && AText[APos] != '-'))
        return false;
    ANegative = AText[APos++] == '-';
    std::uint64_t whole = 0;
    std::size_t digits = 0;
    while (APos < AText.size() && AText[APos] >= '0' && AText[APos] <= '9' && digits < 4) {
        whole = whole * 10 + static_cast<std::uint64_t>(AText[APos++] - '0');
        ++digits;
    }
    // Degrees only (DD.DD, DDD.DD); the DDMM and DDMMSS forms are not written by phones.
    if (digits == 0 || digits > 3 || whole > AMaxDegrees)
        return false;
    ANumerator = whole;
    ADenominator = 1;
    if (APos < AText.size() && AText[APos] == '.') {
        ++APos;
        std::size_t fraction = 0;
        while (APos < AText.size() && AText[APos] >= '0' && AText[APos] <= '9') {
            // Seven decimals are finer than a centimetre; the rest is read over.
            if (fraction++ < 7) {
                ANumerator = ANumerator * 10 + static_cast<std::uint64_t>(AText[APos] - '0');
                ADenominator *= 10;
            }
            ++APos;
        }
    }
    return ANumerator <= std::uint64_t{AMaxDegrees} * ADenominator;
}

void SetPosition(TAppendedPosition& APosition, bool ALatNegative, std::uint64_t ALat, std::uint64_t ALatDen,
                 bool ALonNegative, std::uint64_t ALon, std::uint64_t ALonDen) {
    APosition.LatRef.assign(1, ALatNegative ? 'S' : 'N');
    APosition.Lat = DegreesText(ALat, ALatDen);
    APosition.LonRef.assign(1, ALonNegative ? 'W' : 'E');
    APosition.Lon = DegreesText(ALon, ALonDen);
}

// The atom walk of one video.
class TAtomWalk {
public:
    TAtomWalk(const IFileReader& AFile, std::uint64_t ABegin, std::uint64_t AEnd, bool AStandalone)
        : FFile(AFile), FBegin(ABegin), FEnd(AEnd), FStandalone(AStandalone) {}

    TPartLocation Run() {
        Walk(FBegin, FEnd, 0, 0);
        return std::move(FResult);
    }

private:
    using TAtom = TBox;

    [[noreturn]] void Fail(const std::string& AWhat, std::uint64_t APos) const {
        if (FStandalone)
            throw EVideoStructureError("The video cannot be read safely: " + AWhat + " at byte " +
                                       std::to_string(APos));
        throw EVideoStructureError("The appended video is damaged: " + AWhat + " at byte " +
                                   std::to_string(APos - FBegin) + " of the video");
    }

    std::vector<std::uint8_t> Read(std::uint64_t APos, std::uint64_t ACount) const {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(ACount));
        if (!FFile.ReadAt(APos, bytes.data(), bytes.size()))
            Fail("the file ends inside an atom", APos);
        return bytes;
    }

    // The atoms in [ABegin, AEnd), one level. What follows the video's last atom (a SEF trailer's other records)
    // is no part of it; QuickTime ends a user-data list with a zero word.
    std::vector<TAtom> Children(std::uint64_t ABegin, std::uint64_t AEnd, int ADepth) const {
        TBoxLevel level;
        level.MayRunToEnd = level.StopAtNonBox = ADepth == 0;
        level.ZeroTail = ADepth > 0;
        try {
            return ReadBoxes(FFile, ABegin, AEnd, level);
        } catch (const EBoxStructureError& e) {
            Fail(e.What, e.Pos);
        }
    }

    // The atom becomes a free atom of the same size, and its contents zeros: a reader skips it, and the position
    // it held is not left in the bytes either.
    void Neutralise(const TAtom& AAtom, TLocationPlace APlace) {
        const std::uint64_t payload = AAtom.Size - AAtom.Header;
        if (payload > MaxAtomPayloadRead)
            Fail("a location atom of " + std::to_string(payload) + " bytes, too large to be blanked", AAtom.Pos);
        FResult.Found = true;
        FResult.Places.Include(APlace);
        TByteEdit edit;
        edit.Offset = AAtom.Pos + 4;
        edit.Bytes = {'f', 'r', 'e', 'e'};
        FResult.Edits.push_back(std::move(edit));
        if (payload > 0)
            FResult.Edits.push_back({AAtom.Payload(), std::vector<std::uint8_t>(static_cast<std::size_t>(payload), 0)});
    }

    std::vector<std::uint8_t> Payload(const TAtom& AAtom, std::uint64_t ALimit) const {
        return Read(AAtom.Payload(), std::min(AAtom.Size - AAtom.Header, ALimit));
    }

    void TakePosition(std::string_view AText) {
        if (!FResult.Position.Complete())
            ISO6709ToPosition(AText, FResult.Position);
    }

    // The text of a ©xyz atom: QuickTime user data (length, language, text) or an item list entry (a data atom).
    void ReadXYZ(const TAtom& AAtom) {
        const std::vector<std::uint8_t> p = Payload(AAtom, 256);
        if (p.size() >= 16 && BoxBig32(p.data() + 4) == FourCC("data")) {
            const std::size_t end = std::min<std::size_t>(p.size(), std::max<std::uint32_t>(BoxBig32(p.data()), 16));
            TakePosition({reinterpret_cast<const char*>(p.data() + 16), end - 16});
        } else if (p.size() >= 4) {
            const std::size_t length = std::min<std::size_t>(p.size() - 4, (p[0] << 8) | p[1]);
            TakePosition({reinterpret_cast<const char*>(p.data() + 4), length});
        }
    }

    // 3GPP loci: version and flags, language, name (zero-terminated), role, longitude, latitude, altitude as
    // signed 16.16 fixed point.
    void ReadLoci(const TAtom& AAtom) {
        const std::vector<std::uint8_t> p = Payload(AAtom, 4096);
        std::size_t at = 6;
        while (at < p.size() && p[at] != 0)
            ++at;
        at += 2; // the terminator and the role
        if (at + 8 > p.size() || FResult.Position.Complete())
            return;
        const auto lon = static_cast<std::int32_t>(BoxBig32(p.data() + at));
        const auto lat = static_cast<std::int32_t>(BoxBig32(p.data() + at + 4));
        const std::uint64_t absLat = lat < 0 ? 0ull - static_cast<std::int64_t>(lat) : lat;
        const std::uint64_t absLon = lon < 0 ? 0ull - static_cast<std::int64_t>(lon) : lon;
        if (absLat <= 90ull * 65536 && absLon <= 180ull * 65536)
            SetPosition(FResult.Position, lat < 0, absLat, 65536, lon < 0, absLon, 65536);
    }

    void ReadXMP(const TAtom& AAtom, std::uint64_t ASkip) {
        const std::uint64_t size = AAtom.Size - AAtom.Header;
        if (size < ASkip)
            return;
        // Too large to read is not the same as holding nothing.
        if (size - ASkip > MaxAtomPayloadRead)
            Fail("an XMP packet of " + std::to_string(size - ASkip) + " bytes, too large to be read", AAtom.Pos);
        std::vector<std::uint8_t> bytes = Read(AAtom.Payload() + ASkip, size - ASkip);
        std::string text(bytes.begin(), bytes.end());
        std::string lat, lon;
        if (!XMPHasLocation(text, &lat, &lon))
            return;
        RemoveXMPLocation(text, true);
        FResult.Found = true;
        FResult.Places.Include(TLocationPlace::lpXMP);
        FResult.Edits.push_back({AAtom.Payload() + ASkip, std::vector<std::uint8_t>(text.begin(), text.end())});
    }

    // The keys of a QuickTime meta atom that name a position, or the place around it (the location's name, body
    // and note go with it).
    static bool IsLocationKey(std::string_view AKey) {
        return AKey == "location" || AKey.starts_with("location-") || AKey.starts_with("com.apple.quicktime.location.");
    }

    // A meta atom: QuickTime's has no version word, the ISO one has; its keys and item list.
    void WalkMeta(const TAtom& AAtom, int ADepth) {
        std::uint64_t begin = AAtom.Payload();
        if (AAtom.End() - begin >= 12) {
            const std::vector<std::uint8_t> probe = Read(begin, 12);
            if (BoxBig32(probe.data() + 8) == FourCC("hdlr") && BoxBig32(probe.data() + 4) != FourCC("hdlr"))
                begin += 4;
        }
        const std::vector<TAtom> children = Children(begin, AAtom.End(), ADepth + 1);
        std::map<std::uint32_t, bool> locationKey; // key index (from 1) -> names a position
        for (const TAtom& child : children) {
            if (child.Type != FourCC("keys"))
                continue;
            if (child.Size - child.Header > MaxAtomPayloadRead)
                Fail("a keys atom of " + std::to_string(child.Size - child.Header) + " bytes, too large to be read",
                     child.Pos);
            const std::vector<std::uint8_t> p = Payload(child, child.Size - child.Header);
            std::size_t at = 8;
            const std::uint32_t count = p.size() >= 8 ? BoxBig32(p.data() + 4) : 0;
            for (std::uint32_t k = 1; k <= count && at + 8 <= p.size(); ++k) {
                const std::uint32_t size = BoxBig32(p.data() + at);
                if (size < 8 || size > p.size() - at)
                    Fail("a key entry of size " + std::to_string(size), child.Payload() + at);
                locationKey[k] = IsLocationKey({reinterpret_cast<const char*>(p.data() + at + 8), size - 8});
                at += size;
            }
        }
        for (const TAtom& child : children) {
            if (child.Type == FourCC("ilst")) {
                if (ADepth + 1 >= MaxAtomDepth)
                    Fail("atoms nested deeper than " + std::to_string(MaxAtomDepth) + " levels", child.Pos);
                for (const TAtom& item : Children(child.Payload(), child.End(), ADepth + 2)) {
                    if (auto key = locationKey.find(item.Type); key != locationKey.end() && key->second) {
                        ReadXYZ(item);
                        Neutralise(item, TLocationPlace::lpVideoKeys);
                    } else {
                        Visit(item, ADepth + 2);
                    }
                }
            } else if (child.Type != FourCC("keys")) {
                Visit(child, ADepth + 1);
            }
        }
    }

    void Visit(const TAtom& AAtom, int ADepth) {
        if (ADepth >= MaxAtomDepth)
            Fail("atoms nested deeper than " + std::to_string(MaxAtomDepth) + " levels", AAtom.Pos);
        switch (AAtom.Type) {
        case AtomXYZ:
            ReadXYZ(AAtom);
            Neutralise(AAtom, TLocationPlace::lpVideoXYZ);
            return;
        case AtomLoci:
            ReadLoci(AAtom);
            Neutralise(AAtom, TLocationPlace::lpVideoLoci);
            return;
        case FourCC("meta"):
            WalkMeta(AAtom, ADepth);
            return;
        case FourCC("moov"):
        case FourCC("trak"):
        case FourCC("udta"):
        case FourCC("ilst"):
            Walk(AAtom.Payload(), AAtom.End(), ADepth + 1, AAtom.Type);
            return;
        case FourCC("XMP_"):
            ReadXMP(AAtom, 0);
            return;
        case FourCC("uuid"):
            if (AAtom.Size - AAtom.Header >= 16) {
                const std::vector<std::uint8_t> id = Read(AAtom.Payload(), 16);
                if (std::memcmp(id.data(), XMPUuid, 16) == 0)
                    ReadXMP(AAtom, 16);
            }
            return;
        default:
            return;
        }
    }

    void Walk(std::uint64_t ABegin, std::uint64_t AEnd, int ADepth, std::uint32_t /*AParent*/) {
        for (const TAtom& atom : Children(ABegin, AEnd, ADepth))
            Visit(atom, ADepth);
    }

    const IFileReader& FFile;
    std::uint64_t FBegin, FEnd;
    bool FStandalone;
    TPartLocation FResult;
};

// --- where the video is ---

// The value of an XMP property given as attribute (Name="v") or element (<p:Name>v</p:Name>) in AText, with
// any prefix; empty when absent.
std::string XMPValue(std::string_view AText, std::string_view AName) {
    std::size_t at = 0;
    while ((at = AText.find(AName, at)) != std::string_view::npos) {
        const std::size_t end = at + AName.size();
        const bool prefixed = at > 0 && AText[at - 1] == ':';
        at = end;
        if (!prefixed || end >= AText.size())
            continue;
        std::size_t v = end;
        if (AText[v] == '=' && v + 1 < AText.size() && (AText[v + 1] == '"' || AText[v + 1] == '\'')) {
            const char quote = AText[v + 1];
            const std::size_t close = AText.find(quote, v + 2);
            if (close != std::string_view::npos)
                return std::string(AText.substr(v + 2, close - v - 2));
        } else if (AText[v] == '>') {
            const std::size_t close = AText.find('<', v + 1);
            if (close != std::string_view::npos)
                return std::string(AText.substr(v + 1, close - v - 1));
        }
    }
    return {};
}

bool ParseCount(const std::string& AText, std::uint64_t& AValue) {
    if (AText.empty() || AText.size() > 15)
        return false;
    AValue = 0;
    for (const char c : AText) {
        if (c < '0' || c > '9')
            return false;
        AValue = AValue * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

} // namespace

bool ISO6709ToPosition(std::string_view AText, TAppendedPosition& APosition) {
    std::size_t pos = 0;
    bool latNegative = false, lonNegative = false;
    std::uint64_t lat = 0, latDen = 1, lon = 0, lonDen = 1;
    if (!ReadDegrees(AText, pos, 90, latNegative, lat, latDen) ||
        !ReadDegrees(AText, pos, 180, lonNegative, lon, lonDen))
        return false;
    SetPosition(APosition, latNegative, lat, latDen, lonNegative, lon, lonDen);
    return true;
}

bool DegreesToPosition(double ALatitude, double ALongitude, TAppendedPosition& APosition) {
    if (!(std::fabs(ALatitude) <= 90) || !(std::fabs(ALongitude) <= 180))
        return false;
    constexpr double Scale = 1e7;
    SetPosition(APosition, ALatitude < 0, static_cast<std::uint64_t>(std::llround(std::fabs(ALatitude) * Scale)),
                static_cast<std::uint64_t>(Scale), ALongitude < 0,
                static_cast<std::uint64_t>(std::llround(std::fabs(ALongitude) * Scale)),
                static_cast<std::uint64_t>(Scale));
    return true;
}

TPartLocation ScanVideoLocation(const IFileReader& AFile, std::uint64_t ABegin, std::uint64_t AEnd, bool AStandalone) {
    if (ABegin > AEnd || AEnd > AFile.Size())
        throw EVideoStructureError("The appended video lies outside the file");
    return TAtomWalk(AFile, ABegin, AEnd, AStandalone).Run();
}

std::vector<TVideoSpan> LocateVideos(const std::vector<std::string_view>& AXMPPackets, const IFileReader& AFile) {
    std::vector<TVideoSpan> spans;
    const std::uint64_t size = AFile.Size();
    // One video announced twice (Samsung writes MicroVideoOffset and the SEF record) is walked once, within the
    // narrower span.
    const auto add = [&](const TVideoSpan& ASpan) {
        for (TVideoSpan& s : spans)
            if (s.Begin == ASpan.Begin) {
                if (ASpan.End < s.End)
                    s = ASpan;
                return;
            }
        spans.push_back(ASpan);
    };
    const auto fromEnd = [&](std::uint64_t ALength, const char* AHow) {
        if (ALength == 0 || ALength > size)
            return;
        add({size - ALength, size, AHow});
    };
    for (const std::string_view packet : AXMPPackets) {
        std::uint64_t offset = 0;
        if (ParseCount(XMPValue(packet, "MicroVideoOffset"), offset))
            fromEnd(offset, "MicroVideoOffset");
        // Container directory: the items after the primary image follow one another to the file's end.
        std::vector<std::pair<std::string, std::uint64_t>> items;
        std::size_t at = packet.find(":Directory");
        const std::size_t close = at == std::string_view::npos ? at : packet.find("Directory>", at + 11);
        const std::string_view directory = packet.substr(0, close);
        while (at != std::string_view::npos && (at = directory.find("<rdf:li", at)) != std::string_view::npos) {
            std::size_t next = directory.find("<rdf:li", at + 7);
            const std::string_view item = directory.substr(at, next == std::string_view::npos ? next : next - at);
            std::uint64_t length = 0;
            if (!ParseCount(XMPValue(item, "Length"), length))
                length = 0;
            items.emplace_back(XMPValue(item, "Semantic"), length);
            at = next;
        }
        std::uint64_t length = 0;
        for (std::size_t k = items.size(); k-- > 1;) {
            length += items[k].second;
            if (length > size)
                break;
            if (items[k].first == "MotionPhoto")
                fromEnd(length, "Container directory");
        }
    }
    // SEF trailer: ... records, directory "SEFH", its size (little-endian), "SEFT".
    std::uint8_t tail[8];
    if (size >= 8 && AFile.ReadAt(size - 8, tail, 8) && std::memcmp(tail + 4, "SEFT", 4) == 0) {
        const std::uint64_t length = Little32(tail);
        if (length >= 12 && length <= 0x10000 && length + 8 <= size) {
            const std::uint64_t dirPos = size - 8 - length;
            std::vector<std::uint8_t> dir(static_cast<std::size_t>(length));
            if (AFile.ReadAt(dirPos, dir.data(), dir.size()) && std::memcmp(dir.data(), "SEFH", 4) == 0) {
                const std::uint64_t count = Little32(dir.data() + 8);
                for (std::uint64_t k = 0; k < count && 12 + 12 * (k + 1) <= length; ++k) {
                    const std::uint8_t* e = dir.data() + 12 + 12 * k;
                    const std::uint32_t type = (std::uint32_t{e[3]} << 8) | e[2];
                    const std::uint64_t back = Little32(e + 4), recordSize = Little32(e + 8);
                    if (type != 0x0A30 || back > dirPos || recordSize > back || recordSize < 8)
                        continue;
                    // The record: two zero bytes, its type, the name's length, the name, then the video.
                    std::uint8_t head[8];
                    const std::uint64_t record = dirPos - back;
                    if (!AFile.ReadAt(record, head, 8))
                        continue;
                    const std::uint64_t nameLength = Little32(head + 4);
                    if (nameLength > recordSize - 8)
                        continue;
                    const std::uint64_t begin = record + 8 + nameLength;
                    const std::uint64_t end = record + recordSize;
                    add({begin, end, "MotionPhoto_Data"});
                }
            }
        }
    }
    return spans;
}

bool LooksLikeVideo(const IFileReader& AFile, const TVideoSpan& ASpan) {
    std::uint8_t head[8];
    return ASpan.End - ASpan.Begin >= 8 && AFile.ReadAt(ASpan.Begin, head, 8) && std::memcmp(head + 4, "ftyp", 4) == 0;
}
