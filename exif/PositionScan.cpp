// The second look: plain byte patterns and a forgiving walk of TIFF directories, written apart from the readers
// that clean so that a fault in one is not repeated in the other.

#include "exif/PositionScan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "exif/FileType.h"
#include "exif/PositionScanHeif.h"

namespace {

// Bytes read at once from the image data and from what follows the image; the text patterns are shorter than
// the overlap between two reads.
constexpr std::size_t ChunkSize = 128u << 10;
constexpr std::size_t Overlap = 256;
constexpr std::size_t MaxSegment = 65535;
constexpr int MaxDirectories = 256;

// The byte after 0xFF in image data that ends it: anything but a stuffed zero, a restart marker or fill.
bool EndsImageData(std::uint8_t ANext) {
    return ANext != 0x00 && ANext != 0xFF && !(ANext >= 0xD0 && ANext <= 0xD7);
}

#if defined(__SSE2__)
// The 0xFF bytes among the 16 from P whose next byte ends the image data, as 0xFF lanes; reads P[0, 17).
__m128i ImageDataEnds16(const std::uint8_t* P) {
    const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 1));
    const __m128i restart = _mm_cmpeq_epi8(_mm_and_si128(next, _mm_set1_epi8(static_cast<char>(0xF8))),
                                           _mm_set1_epi8(static_cast<char>(0xD0)));
    const __m128i kept =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(next, _mm_setzero_si128()), _mm_cmpeq_epi8(next, ff)), restart);
    return _mm_andnot_si128(kept, _mm_cmpeq_epi8(bytes, ff));
}
#endif

// The first i in [0, ASize - 1) with P[i] == 0xFF and EndsImageData(P[i + 1]); else ASize - 1 when the last byte
// is 0xFF (its next byte is not here), else ASize. Image data holds a 0xFF every few hundred bytes, each followed
// by a zero: every byte and its next are judged 64 at a time, with one test for the 64.
std::size_t FindImageDataEnd(const std::uint8_t* P, std::size_t ASize) {
    std::size_t at = 0;
#if defined(__SSE2__)
    for (; at + 65 <= ASize; at += 64) {
        const __m128i a = ImageDataEnds16(P + at), b = ImageDataEnds16(P + at + 16);
        const __m128i c = ImageDataEnds16(P + at + 32), d = ImageDataEnds16(P + at + 48);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0)
            continue;
        const auto lanes = [](__m128i V) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(V))); };
        const std::uint64_t mask = lanes(a) | lanes(b) << 16 | lanes(c) << 32 | lanes(d) << 48;
        return at + static_cast<std::size_t>(__builtin_ctzll(mask));
    }
#endif
    for (; at < ASize; ++at)
        if (P[at] == 0xFF && (at + 1 >= ASize || EndsImageData(P[at + 1])))
            return at;
    return ASize;
}

bool IsNameChar(std::uint8_t C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_' || C == '-' ||
           C == '.' || C == ':' || C >= 0x80;
}

bool IsBlank(std::uint8_t C) {
    return C == ' ' || C == '\t' || C == '\r' || C == '\n';
}

bool IsDigit(std::uint8_t C) {
    return C >= '0' && C <= '9';
}

std::uint8_t Lower(std::uint8_t C) {
    return C >= 'A' && C <= 'Z' ? static_cast<std::uint8_t>(C + 32) : C;
}

bool MatchesFolded(const std::uint8_t* P, std::size_t ALeft, std::string_view AWord) {
    if (ALeft < AWord.size())
        return false;
    for (std::size_t k = 0; k < AWord.size(); ++k)
        if (Lower(P[k]) != static_cast<std::uint8_t>(AWord[k]))
            return false;
    return true;
}

bool Matches(const std::uint8_t* P, std::size_t ALeft, std::string_view AWord) {
    return ALeft >= AWord.size() && std::memcmp(P, AWord.data(), AWord.size()) == 0;
}

std::uint32_t Big32(const std::uint8_t* P) {
    return (std::uint32_t{P[0]} << 24) | (std::uint32_t{P[1]} << 16) | (std::uint32_t{P[2]} << 8) | P[3];
}

// Collects signs, once each.
class TSigns {
public:
    void Add(TPositionSignKind AKind, std::uint64_t AOffset, std::uint64_t AFreeType = 0) {
        if (FSeen.insert({static_cast<int>(AKind), AOffset}).second)
            FList.push_back({AKind, AOffset, AFreeType});
    }
    std::vector<TPositionSign> Take() {
        std::sort(FList.begin(), FList.end(),
                  [](const TPositionSign& A, const TPositionSign& B) { return A.Offset < B.Offset; });
        return std::move(FList);
    }

private:
    std::set<std::pair<int, std::uint64_t>> FSeen;
    std::vector<TPositionSign> FList;
};

// --- TIFF: every directory reachable from a header, entry by entry ---

class TTiffWalk {
public:
    // ATiff..AEnd is what may belong to the structure (offsets count from ATiff); ABase its file position.
    TTiffWalk(const std::uint8_t* ATiff, std::size_t ASize, std::uint64_t ABase, TSigns& ASigns)
        : T(ATiff), N(ASize), Base(ABase), Signs(ASigns) {}
    // The ASize bytes of a file from ABase, read where the directories point through ARead, a page at a time:
    // strips, tiles and whatever else lies in between are never read.
    TTiffWalk(const TScanReader& ARead, std::uint64_t ABase, std::uint64_t ASize, TSigns& ASigns)
        : Reader(&ARead), N(ASize), Base(ABase), Signs(ASigns) {}

    static bool IsHeader(const std::uint8_t* P, std::size_t ALeft) {
        return ALeft >= 8 && ((P[0] == 'I' && P[1] == 'I' && P[2] == 42 && P[3] == 0) ||
                              (P[0] == 'M' && P[1] == 'M' && P[2] == 0 && P[3] == 42));
    }

    // Reports a GPS pointer for each directory that names a GPS directory with something in it; true when
    // every directory named could be read.
    bool Run() {
        std::uint8_t order = 0;
        Get(0, &order, 1);
        Motorola = order == 'M';
        bool complete = true;
        std::vector<std::uint32_t> pending{Long(4)};
        std::set<std::uint32_t> seen;
        int directories = 0;
        while (!pending.empty()) {
            const std::uint32_t at = pending.back();
            pending.pop_back();
            if (at == 0 || !seen.insert(at).second)
                continue;
            if (++directories > MaxDirectories || std::uint64_t{at} + 2 > N) {
                complete = false;
                continue;
            }
            const std::uint64_t count = Word(at);
            const std::uint64_t fits = std::min<std::uint64_t>(count, (N - at - 2) / 12);
            if (fits < count)
                complete = false;
            Claim(at, 2 + 12 * fits + 4);
            std::uint64_t offsets = 0, counts = 0; // the entries of the strips or tiles
            for (std::uint64_t k = 0; k < fits; ++k) {
                const std::uint64_t entry = at + 2 + 12 * k;
                const std::uint16_t tag = Word(entry);
                const std::uint16_t type = Word(entry + 2);
                const std::uint32_t elements = Long(entry + 4);
                if (const std::uint64_t bytes = std::uint64_t{elements} * TypeSize(type); bytes > 4)
                    Claim(Long(entry + 8), bytes);
                if (tag == 0x0111 || tag == 0x0144)
                    offsets = entry;
                else if (tag == 0x0117 || tag == 0x0145)
                    counts = entry;
                if (tag == 0x8825) {
                    if (const std::uint64_t gps = Long(entry + 8); gps != 0 && gps + 2 <= N)
                        Claim(gps, 2 + 12 * std::uint64_t{Word(gps)} + 4);
                    if (!EmptyGPSDirectory(entry, type, elements))
                        Signs.Add(TPositionSignKind::GPSPointer, Base + entry);
                    continue;
                }
                if (tag != 0x8769 && tag != 0xA005 && tag != 0x014A)
                    continue;
                if ((type != 4 && type != 13) || elements == 0) {
                    complete = false;
                    continue;
                }
                if (elements == 1) {
                    pending.push_back(Long(entry + 8));
                    continue;
                }
                const std::uint64_t values = Long(entry + 8);
                for (std::uint64_t e = 0; e < std::min<std::uint64_t>(elements, 64); ++e) {
                    if (values + 4 * e + 4 > N) {
                        complete = false;
                        break;
                    }
                    pending.push_back(Long(values + 4 * e));
                }
            }
            if (offsets != 0 && counts != 0)
                AddImageData(offsets, counts);
            if (fits == count && at + 2 + 12 * count + 4 <= N)
                pending.push_back(Long(at + 2 + 12 * count));
        }
        return complete && !Unread;
    }

    // A read inside the structure failed: what it holds there was not looked at.
    bool ReadFailed() const { return Unread; }

    // Where the strips and tiles of the directories walked lie (offsets from the structure's start), without any
    // piece that a directory or a tag's value also claims, or that holds a JPEG (a raw's preview, with an Exif
    // block of its own): a file cannot hide its metadata from the scan by calling it image data.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ImageData() {
        std::sort(Claimed.begin(), Claimed.end());
        std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;
        for (const auto& piece : Pieces) {
            const std::uint64_t begin = piece.first, end = piece.second;
            // The claimed ranges that begin before this piece ends; one of them may reach into it.
            const auto last = std::lower_bound(Claimed.begin(), Claimed.end(), std::pair{end, std::uint64_t{0}});
            const bool claimed = std::any_of(Claimed.begin(), last, [&](const auto& C) { return C.second > begin; });
            std::uint8_t soi[2] = {};
            const bool jpeg = end - begin >= 2 && Get(begin, soi, 2) && soi[0] == 0xFF && soi[1] == 0xD8;
            if (!claimed && !jpeg && begin >= 8)
                kept.emplace_back(begin, end);
        }
        return kept;
    }

private:
    // ACount bytes at AAt, which lie inside the structure: from memory, or from the pages read.
    bool Get(std::uint64_t AAt, std::uint8_t* AOut, std::size_t ACount) {
        if (T) {
            std::memcpy(AOut, T + AAt, ACount);
            return true;
        }
        for (std::size_t done = 0; done < ACount;) {
            const std::uint64_t at = AAt + done, number = at / PageSize;
            auto page = Pages.find(number);
            if (page == Pages.end()) {
                // A hostile structure may point everywhere: what is held stays bounded.
                if (Pages.size() >= MaxPages)
                    Pages.clear();
                std::vector<std::uint8_t> bytes(
                    static_cast<std::size_t>(std::min<std::uint64_t>(PageSize, N - number * PageSize)));
                if (!(*Reader)(Base + number * PageSize, bytes.data(), bytes.size())) {
                    Unread = true;
                    std::memset(AOut, 0, ACount);
                    return false;
                }
                page = Pages.emplace(number, std::move(bytes)).first;
            }
            const std::size_t from = static_cast<std::size_t>(at - number * PageSize);
            const std::size_t count = std::min(ACount - done, page->second.size() - from);
            std::memcpy(AOut + done, page->second.data() + from, count);
            done += count;
        }
        return true;
    }
    std::uint16_t Word(std::uint64_t AAt) {
        std::uint8_t p[2];
        if (AAt + 2 > N || !Get(AAt, p, 2))
            return 0;
        return static_cast<std::uint16_t>(Motorola ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
    }
    std::uint32_t Long(std::uint64_t AAt) {
        std::uint8_t p[4];
        if (AAt + 4 > N || !Get(AAt, p, 4))
            return 0;
        return Motorola ? Big32(p)
                        : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }

    static std::uint64_t TypeSize(std::uint16_t AType) {
        switch (AType) {
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;
        case 5:
        case 10:
        case 12:
        case 16:
        case 17:
        case 18:
            return 8;
        default:
            return 1;
        }
    }

    void Claim(std::uint64_t AAt, std::uint64_t ASize) {
        if (AAt < N)
            Claimed.emplace_back(AAt, AAt + std::min<std::uint64_t>(ASize, N - AAt));
    }

    // Element AIndex of a SHORT or LONG entry's values.
    std::uint64_t Element(std::uint64_t AEntry, std::uint64_t AIndex) {
        const std::uint64_t size = TypeSize(Word(AEntry + 2));
        const std::uint64_t values = std::uint64_t{Long(AEntry + 4)} * size <= 4 ? AEntry + 8 : Long(AEntry + 8);
        return size == 2 ? Word(values + AIndex * 2) : Long(values + AIndex * 4);
    }

    void AddImageData(std::uint64_t AOffsets, std::uint64_t ACounts) {
        const auto shortOrLong = [this](std::uint64_t AEntry) {
            const std::uint16_t type = Word(AEntry + 2);
            return type == 3 || type == 4;
        };
        const std::uint64_t pieces = Long(AOffsets + 4);
        if (!shortOrLong(AOffsets) || !shortOrLong(ACounts) || Long(ACounts + 4) != pieces || pieces > MaxPieces)
            return;
        for (std::uint64_t k = 0; k < pieces; ++k) {
            const std::uint64_t at = Element(AOffsets, k), size = Element(ACounts, k);
            if (at < N && size > 0)
                Pieces.emplace_back(at, at + std::min<std::uint64_t>(size, N - at));
        }
    }

    static constexpr std::uint64_t MaxPieces = 1u << 20;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> Claimed, Pieces;

    // A GPS pointer that names nothing, a directory of no entries, or one that holds only the version.
    bool EmptyGPSDirectory(std::uint64_t AEntry, std::uint16_t AType, std::uint32_t AElements) {
        if ((AType != 4 && AType != 13) || AElements != 1)
            return false;
        const std::uint64_t at = Long(AEntry + 8);
        if (at == 0)
            return true;
        if (at + 2 > N)
            return false;
        const std::uint64_t count = Word(at);
        if (at + 2 + 12 * count > N)
            return false;
        for (std::uint64_t k = 0; k < count; ++k)
            if (Word(at + 2 + 12 * k) != 0)
                return false;
        return true;
    }

    static constexpr std::size_t PageSize = 4096, MaxPages = 1024;
    const std::uint8_t* T = nullptr;
    const TScanReader* Reader = nullptr;
    std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> Pages;
    bool Unread = false; // a read inside the file failed
    std::uint64_t N;
    std::uint64_t Base;
    TSigns& Signs;
    bool Motorola = false;
};

void WalkTiff(const std::uint8_t* P, std::size_t ALeft, std::uint64_t AOffset, TSigns& ASigns) {
    if (!TTiffWalk(P, ALeft, AOffset, ASigns).Run())
        ASigns.Add(TPositionSignKind::TiffHeader, AOffset);
}

// --- text and atoms ---

// The XML name around a match at AAt: its local name must hold the word, and it must stand where a property's
// name stands (after "<", or an attribute's name before "=").
void CheckXMLName(const std::uint8_t* P, std::size_t ASize, std::size_t AAt, std::uint64_t ABase, TSigns& ASigns) {
    std::size_t begin = AAt, end = AAt;
    while (begin > 0 && AAt - begin < 128 && IsNameChar(P[begin - 1]))
        --begin;
    while (end < ASize && end - AAt < 128 && IsNameChar(P[end]))
        ++end;
    // Only the local name counts: a prefix "gps:" names no property.
    std::size_t local = begin;
    for (std::size_t k = begin; k < end; ++k)
        if (P[k] == ':')
            local = k + 1;
    if (AAt < local)
        return;
    bool named = false;
    if (begin > 0 && P[begin - 1] == '<') {
        named = true;
    } else if (begin > 0 && IsBlank(P[begin - 1])) {
        std::size_t k = end;
        while (k < ASize && k - end < 16 && IsBlank(P[k]))
            ++k;
        named = k < ASize && P[k] == '=';
    }
    if (named)
        ASigns.Add(TPositionSignKind::XMPName, ABase + begin);
}

// "+DD[.d]+DDD[.d][+alt]" followed by "/", or with decimals in both numbers: the form of ISO 6709 that video
// files and XMP carry.
bool IsISO6709(const std::uint8_t* P, std::size_t ALeft) {
    std::size_t at = 0;
    bool decimals = true;
    const auto number = [&](std::size_t ADigits, int AMax) {
        if (at >= ALeft || (P[at] != '+' && P[at] != '-'))
            return false;
        ++at;
        int value = 0;
        for (std::size_t k = 0; k < ADigits; ++k, ++at) {
            if (at >= ALeft || !IsDigit(P[at]))
                return false;
            value = value * 10 + (P[at] - '0');
        }
        if (value > AMax || (at < ALeft && IsDigit(P[at])))
            return false;
        if (at < ALeft && P[at] == '.') {
            ++at;
            const std::size_t from = at;
            while (at < ALeft && IsDigit(P[at]) && at - from < 16)
                ++at;
            if (at == from)
                return false;
        } else {
            decimals = false;
        }
        return true;
    };
    if (!number(2, 90) || !number(3, 180))
        return false;
    if (at < ALeft && (P[at] == '+' || P[at] == '-')) {
        ++at;
        while (at < ALeft && (IsDigit(P[at]) || P[at] == '.'))
            ++at;
    }
    return (at < ALeft && P[at] == '/') || decimals;
}

// An MP4 atom type at AAt: its size field before it must fit what follows.
bool IsAtomType(const std::uint8_t* P, std::size_t AAt, std::uint64_t ARemainingInFile) {
    if (AAt < 4)
        return false;
    const std::uint32_t size = Big32(P + AAt - 4);
    return size >= 8 && size <= ARemainingInFile + 4;
}

// The type of a "free" atom that holds AAt (a location atom the cleaner renamed), or 0.
std::uint64_t EnclosingFree(const std::uint8_t* P, std::size_t AAt, std::uint64_t ABase) {
    for (std::size_t back = 4; back <= 64 && back + 4 <= AAt; ++back) {
        const std::size_t type = AAt - back;
        if (std::memcmp(P + type, "free", 4) == 0 && Big32(P + type - 4) > back + 4)
            return ABase + type;
    }
    return 0;
}

#if defined(__SSE2__)
__m128i Bytes16(const std::uint8_t* P) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
}
__m128i Is(__m128i AV, char AChar) {
    return _mm_cmpeq_epi8(AV, _mm_set1_epi8(AChar));
}
#endif

// Calls AAt(i) for every i in [AFrom, ATo) of P (ASize bytes) where a sign may start. AMayStart(bytes at i, the
// bytes at i + 1) marks, sixteen at a time, the lanes worth a look: most bytes of image and media data start
// nothing, and judging each of them alone was the scan's whole cost. Near the end every byte gets its look.
template <class TMayStart, class TAt>
void ForEachStart(const std::uint8_t* P, std::size_t ASize, std::size_t AFrom, std::size_t ATo, TMayStart AMayStart,
                  TAt AAt) {
    std::size_t i = AFrom;
#if defined(__SSE2__)
    for (; i + 16 <= ATo && i + 17 <= ASize; i += 16) {
        auto lanes = static_cast<unsigned>(_mm_movemask_epi8(AMayStart(Bytes16(P + i), Bytes16(P + i + 1))));
        for (; lanes != 0; lanes &= lanes - 1)
            AAt(i + static_cast<std::size_t>(__builtin_ctz(lanes)));
    }
#else
    (void)AMayStart;
#endif
    for (; i < ATo; ++i)
        AAt(i);
}

// Text and atom signs in P[AFrom, ATo) (P holds ASize bytes at file position ABase; the bytes around the range
// give context). AFileSize bounds atom sizes; AAfterImage allows an ftyp.
void ScanBytes(const std::uint8_t* P, std::size_t ASize, std::size_t AFrom, std::size_t ATo, std::uint64_t ABase,
               std::uint64_t AFileSize, bool AAfterImage, TSigns& ASigns) {
#if defined(__SSE2__)
    // Two bytes each: "gp", "la", "lo" (any case), "\xA9x", "md", "ft", a sign and a digit.
    const auto mayStart = [](__m128i V, __m128i ANext) {
        const __m128i folded = _mm_or_si128(V, _mm_set1_epi8(0x20));
        const __m128i nextFolded = _mm_or_si128(ANext, _mm_set1_epi8(0x20));
        const __m128i digit = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(ANext, _mm_set1_epi8('0')), ANext),
                                            _mm_cmpeq_epi8(_mm_min_epu8(ANext, _mm_set1_epi8('9')), ANext));
        const __m128i names = _mm_or_si128(
            _mm_and_si128(Is(folded, 'g'), Is(nextFolded, 'p')),
            _mm_and_si128(Is(folded, 'l'), _mm_or_si128(Is(nextFolded, 'a'), Is(nextFolded, 'o'))));
        const __m128i atoms = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(Is(V, '\xA9'), Is(ANext, 'x')), _mm_and_si128(Is(V, 'm'), Is(ANext, 'd'))),
            _mm_and_si128(Is(V, 'f'), Is(ANext, 't')));
        const __m128i iso = _mm_and_si128(_mm_or_si128(Is(V, '+'), Is(V, '-')), digit);
        return _mm_or_si128(_mm_or_si128(names, atoms), iso);
    };
#else
    const auto mayStart = nullptr;
#endif
    ForEachStart(P, ASize, AFrom, ATo, mayStart, [&](std::size_t i) {
        const std::uint8_t c = P[i];
        const std::size_t left = ASize - i;
        switch (c) {
        case 'g':
        case 'G':
            if (MatchesFolded(P + i, left, "gps"))
                CheckXMLName(P, ASize, i, ABase, ASigns);
            break;
        case 'l':
        case 'L':
            if (MatchesFolded(P + i, left, "latitude") || MatchesFolded(P + i, left, "longitude") ||
                MatchesFolded(P + i, left, "longtitude"))
                CheckXMLName(P, ASize, i, ABase, ASigns);
            if (Matches(P + i, left, "loci") && IsAtomType(P, i, AFileSize - (ABase + i)))
                ASigns.Add(TPositionSignKind::LocationAtom, ABase + i);
            break;
        case 0xA9:
            if (Matches(P + i, left, "\xA9xyz") && IsAtomType(P, i, AFileSize - (ABase + i)))
                ASigns.Add(TPositionSignKind::LocationAtom, ABase + i);
            break;
        case 'm':
            if (Matches(P + i, left, "mdtalocation") || Matches(P + i, left, "mdtacom.apple.quicktime.location"))
                ASigns.Add(TPositionSignKind::LocationKey, ABase + i);
            break;
        case 'f':
            if (AAfterImage && Matches(P + i, left, "ftyp") && IsAtomType(P, i, AFileSize - (ABase + i)))
                ASigns.Add(TPositionSignKind::AppendedVideo, ABase + i - 4);
            break;
        case '+':
        case '-':
            if ((i == 0 || !IsDigit(P[i - 1])) && IsISO6709(P + i, left))
                ASigns.Add(TPositionSignKind::ISO6709, ABase + i, EnclosingFree(P, i, ABase));
            break;
        default:
            break;
        }
    });
}

// --- the file ---

class TScanner {
public:
    // AWhole: the file's bytes when they are all in memory (mapped), read in place rather than copied.
    TScanner(std::uint64_t ASize, const TScanReader& ARead, const std::uint8_t* AWhole = nullptr)
        : Size(ASize), Read(ARead), Whole(AWhole) {}

    std::vector<TPositionSign> Run() {
        std::uint8_t soi[2] = {};
        if (Size >= 2 && Read(0, soi, 2) && soi[0] == 0xFF && soi[1] == 0xD8)
            Jpeg();
        else if (IsHeif())
            AllBut(HeifCodedImageData(Size, Read));
        else if (IsVideo())
            Video();
        else
            Other();
        return Signs.Take();
    }

private:
    // A JPEG: its segments (stray bytes between them skipped, as decoders do), the image data passed over
    // marker by marker, and everything after its end.
    void Jpeg() {
        std::uint64_t pos = 2;
        std::vector<std::uint8_t> data;
        while (pos + 2 <= Size) {
            std::uint8_t mark[4] = {};
            if (!Read(pos, mark, 2))
                return Broken(pos);
            if (mark[0] != 0xFF || mark[1] == 0xFF) {
                ++pos;
                continue;
            }
            const std::uint8_t marker = mark[1];
            if (marker == 0xD9)
                return AfterImage(pos + 2);
            if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
                pos += 2;
                continue;
            }
            if (pos + 4 > Size || !Read(pos + 2, mark + 2, 2))
                return Broken(pos);
            const std::uint64_t length = (std::uint64_t{mark[2]} << 8) | mark[3];
            if (length < 2 || pos + 2 + length > Size)
                return Broken(pos);
            const std::uint64_t begin = pos + 4;
            pos += 2 + length;
            if (marker == 0xDA) {
                pos = SkipImageData(pos);
                continue;
            }
            // Application segments and comments carry metadata; the tables of the image do not.
            if (!((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE))
                continue;
            data.resize(static_cast<std::size_t>(length - 2));
            if (!Read(begin, data.data(), data.size()))
                return Broken(begin);
            Segment(data.data(), data.size(), begin);
        }
    }

    void Segment(const std::uint8_t* P, std::size_t ASize, std::uint64_t ABase) {
        for (std::size_t i = 0; i + 8 <= ASize; ++i)
            if (TTiffWalk::IsHeader(P + i, ASize - i))
                WalkTiff(P + i, ASize - i, ABase + i, Signs);
        ScanBytes(P, ASize, 0, ASize, ABase, Size, false, Signs);
    }

    // ACount bytes at AOffset: in place when the whole file is in memory, else read into the scan's one buffer
    // (good until the next call); null when the file holds fewer.
    const std::uint8_t* View(std::uint64_t AOffset, std::size_t ACount) {
        if (Whole)
            return AOffset <= Size && ACount <= Size - AOffset ? Whole + AOffset : nullptr;
        if (ACount > BufferSize) {
            // Not zeroed: a read fills what is used.
            Buffer.reset(new std::uint8_t[ACount]);
            BufferSize = ACount;
        }
        return Read(AOffset, Buffer.get(), ACount) ? Buffer.get() : nullptr;
    }

    // From just after an SOS segment to the next marker that is not a restart or a stuffed zero.
    std::uint64_t SkipImageData(std::uint64_t APos) {
        std::uint64_t pos = APos;
        while (pos < Size) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(ChunkSize, Size - pos));
            const std::uint8_t* p = View(pos, n);
            if (!p)
                return Size;
            const std::size_t at = FindImageDataEnd(p, n);
            if (at + 1 < n)
                return pos + at;
            // None here; a 0xFF at the end is judged with the next read.
            if (pos + n >= Size)
                return Size;
            pos += at + 1 == n && at > 0 ? at : n;
        }
        return Size;
    }

    // The segments cannot be followed any more: what is left may be anything, so it is all looked at.
    void Broken(std::uint64_t APos) {
        Bytes(APos, true, false);
    }

    void AfterImage(std::uint64_t APos) {
        Bytes(APos, true, true);
    }

    // Not a JPEG: a TIFF is walked from its header, and every byte is looked at.
    void Other() {
        std::uint8_t head[8] = {};
        // A TIFF's strips and tiles are image data, passed over as a JPEG's is: uncompressed pixels spell out
        // anything, "<...GPS" included, now and then.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> image;
        if (Size >= 8 && Read(0, head, 8) && TTiffWalk::IsHeader(head, 8)) {
            // Walked where its directories point, whatever its size: the strips are most of the file.
            TTiffWalk walk = Whole ? TTiffWalk(Whole, static_cast<std::size_t>(Size), 0, Signs)
                                   : TTiffWalk(Read, 0, Size, Signs);
            if (!walk.Run())
                Signs.Add(TPositionSignKind::TiffHeader, 0);
            image = walk.ImageData();
        }
        std::sort(image.begin(), image.end());
        AllBut(image);
    }

    // Every byte but those of AImage (sorted ranges of image data). Bytes before a JPEG's SOI do not stop every
    // reader: its Exif blocks are looked for too. Other formats hold TIFF structures anywhere (a HEIF item, a WebP
    // chunk, a PNG text profile in hex, a CR3 box).
    void AllBut(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& AImage) {
        std::uint64_t pos = 0;
        for (const auto& [begin, end] : AImage) {
            if (begin > pos)
                Bytes(pos, true, false, true, begin);
            pos = std::max(pos, end);
        }
        if (pos < Size)
            Bytes(pos, true, false, true);
    }

    // A HEIF image (HEIC, AVIF) as the cleaner takes it. It keeps its Exif item in its media data: all of it is
    // looked at but the coded images, which are most of the file.
    bool IsHeif() {
        std::uint8_t head[SniffHeadSize];
        const auto have = static_cast<std::size_t>(std::min<std::uint64_t>(Size, sizeof head));
        if (have < 12 || !Read(0, head, have))
            return false;
        const TFileType* type = SniffFileType(head, have);
        return type && (type->Name == "HEIC" || type->Name == "AVIF");
    }

    // An MP4 or QuickTime file: its first box's type. A file that names a HEIF brand but is no HEIF image to the
    // cleaner is looked at whole, as any other file.
    bool IsVideo() {
        std::uint8_t head[64] = {};
        const auto have = static_cast<std::size_t>(std::min<std::uint64_t>(Size, sizeof head));
        if (have < 12 || !Read(0, head, have))
            return false;
        if (std::memcmp(head + 4, "ftyp", 4) == 0) {
            // The major brand, then the compatible brands after the minor version.
            const std::size_t end = std::min<std::size_t>(have, Big32(head));
            for (std::size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4)
                for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "mif2", "msf1",
                                          "avif", "avis", "avci"})
                    if (std::memcmp(head + at, brand, 4) == 0)
                        return false;
        }
        for (const char* type : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"})
            if (std::memcmp(head + 4, type, 4) == 0)
                return true;
        return false;
    }

    // A video: every top-level box is looked at whole but the media data (mdat), which holds the frames and is
    // most of the file. Where the boxes stop fitting the file, everything from there on is looked at.
    void Video() {
        std::uint64_t pos = 0;
        while (Size - pos >= 8) {
            std::uint8_t head[16] = {};
            if (!Read(pos, head, static_cast<std::size_t>(std::min<std::uint64_t>(16, Size - pos))))
                return Bytes(pos, true, false, true);
            std::uint64_t size = Big32(head), header = 8;
            if (size == 1) {
                size = (std::uint64_t{Big32(head + 8)} << 32) | Big32(head + 12);
                header = 16;
            } else if (size == 0) {
                size = Size - pos;
            }
            if (size < header || size > Size - pos)
                return Bytes(pos, true, false, true);
            if (std::memcmp(head + 4, "mdat", 4) != 0)
                Bytes(pos, true, false, true, pos + size);
            pos += size;
        }
        if (pos < Size)
            Bytes(pos, true, false, true);
    }

    // Text and atom signs in everything from APos on (up to AEnd), and the Exif blocks of the JPEGs there
    // (secondary images). AEmbedded: also the TIFF structures anywhere in the bytes, as plain bytes or hex text.
    void Bytes(std::uint64_t APos, bool AExifBlocks, bool AAfterImage, bool AEmbedded = false,
               std::uint64_t AEnd = ~std::uint64_t{0}) {
        const std::uint64_t stop = std::min(AEnd, Size);
        for (std::uint64_t pos = APos; pos < stop;) {
            // Each read starts Overlap bytes early so that a pattern across two reads is seen whole.
            const std::uint64_t from = pos - std::min<std::uint64_t>(pos - APos, Overlap);
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(ChunkSize + Overlap * 2, stop - from));
            const std::uint8_t* p = View(from, n);
            if (!p) {
                Signs.Add(TPositionSignKind::TiffHeader, from);
                return;
            }
            const std::size_t begin = static_cast<std::size_t>(pos - from);
            const std::size_t end = std::min(n, begin + ChunkSize);
            ScanBytes(p, n, begin, end, from, Size, AAfterImage, Signs);
            if (AExifBlocks)
                ExifBlocks(p, n, begin, end, from);
            if (AEmbedded)
                Embedded(p, n, begin, end, from);
            pos = from + end;
        }
    }

    // TIFF structures past the start of a file that is no JPEG. A header found anywhere may be chance, so only
    // what a GPS pointer leads to counts, not a directory that cannot be read: a GPS pointer to a directory with
    // entries; a CR3 GPS box (CMT4: a TIFF structure whose first directory is the GPS directory) with entries; a
    // hex TIFF header in a text (PNG "Raw profile type exif"); a PNG text chunk named after a GPS tag.
    void Embedded(const std::uint8_t* P, std::size_t ASize, std::size_t AFrom, std::size_t ATo, std::uint64_t ABase) {
#if defined(__SSE2__)
        // Two bytes each: "II", "MM", "CM", "49", "4d", "tE", "zT", "iT".
        const auto mayStart = [](__m128i V, __m128i ANext) {
            const __m128i tiff = _mm_and_si128(_mm_cmpeq_epi8(V, ANext), _mm_or_si128(Is(V, 'I'), Is(V, 'M')));
            const __m128i hex = _mm_and_si128(
                Is(V, '4'), _mm_or_si128(Is(ANext, '9'), Is(_mm_or_si128(ANext, _mm_set1_epi8(0x20)), 'd')));
            const __m128i text = _mm_or_si128(_mm_and_si128(Is(V, 't'), Is(ANext, 'E')),
                                              _mm_and_si128(_mm_or_si128(Is(V, 'z'), Is(V, 'i')), Is(ANext, 'T')));
            return _mm_or_si128(_mm_or_si128(tiff, _mm_and_si128(Is(V, 'C'), Is(ANext, 'M'))), _mm_or_si128(hex, text));
        };
#else
        const auto mayStart = nullptr;
#endif
        ForEachStart(P, ASize, AFrom, ATo, mayStart, [&](std::size_t i) {
            const std::size_t left = ASize - i;
            const std::uint64_t at = ABase + i;
            switch (P[i]) {
            case 'I':
            case 'M':
                if (at > 0 && TTiffWalk::IsHeader(P + i, left))
                    EmbeddedTiff(at, false);
                break;
            case 'C':
                if (Matches(P + i, left, "CMT4") && i + 4 + 8 <= ASize && TTiffWalk::IsHeader(P + i + 4, left - 4))
                    EmbeddedTiff(at + 4, true);
                break;
            case '4':
                if (MatchesFolded(P + i, left, "49492a00") || MatchesFolded(P + i, left, "4d4d002a"))
                    HexTiff(at);
                break;
            case 't':
            case 'z':
            case 'i':
                if ((Matches(P + i, left, "tEXtexif:GPS") || Matches(P + i, left, "zTXtexif:GPS") ||
                     Matches(P + i, left, "iTXtexif:GPS")))
                    Signs.Add(TPositionSignKind::XMPName, at + 4);
                break;
            default:
                break;
            }
        });
    }

    static constexpr std::size_t EmbeddedWindow = 256 * 1024;
    static constexpr int MaxEmbedded = 4096;

    void EmbeddedTiff(std::uint64_t AAt, bool AGpsDirectory) {
        if (++EmbeddedCount > MaxEmbedded)
            return Signs.Add(TPositionSignKind::TiffHeader, AAt);
        const std::uint64_t window = std::min<std::uint64_t>(EmbeddedWindow, Size - AAt);
        if (AGpsDirectory)
            return GPSDirectoryAt(AAt, window);
        // Only what its directories point to is read, not the whole window.
        if (WalkAt(AAt, window).ReadFailed)
            Signs.Add(TPositionSignKind::TiffHeader, AAt);
    }

    // The TIFF structure of up to ASize bytes at AAt, walked in place when the file is in memory, else read
    // where its directories point.
    struct TWalked {
        bool Complete, ReadFailed;
    };
    TWalked WalkAt(std::uint64_t AAt, std::uint64_t ASize) {
        if (Whole)
            return {TTiffWalk(Whole + AAt, static_cast<std::size_t>(ASize), AAt, Signs).Run(), false};
        TTiffWalk walk(Read, AAt, ASize, Signs);
        const bool complete = walk.Run();
        return {complete, walk.ReadFailed()};
    }

    // A CR3 GPS box's structure, whose first directory is the GPS directory: a sign unless it has no entries.
    void GPSDirectoryAt(std::uint64_t AAt, std::uint64_t AWindow) {
        std::uint8_t head[8];
        if (AWindow < sizeof head || !Read(AAt, head, sizeof head))
            return Signs.Add(TPositionSignKind::TiffHeader, AAt);
        const bool motorola = head[0] == 'M';
        const auto word = [motorola](const std::uint8_t* P) {
            return motorola ? (std::uint32_t{P[0]} << 8) | P[1] : (std::uint32_t{P[1]} << 8) | P[0];
        };
        const std::uint64_t ifd = motorola ? (std::uint64_t{word(head + 4)} << 16) | word(head + 6)
                                           : (std::uint64_t{word(head + 6)} << 16) | word(head + 4);
        std::uint8_t count[2];
        if (ifd + 2 > AWindow)
            return Signs.Add(TPositionSignKind::GPSPointer, AAt);
        if (!Read(AAt + ifd, count, sizeof count))
            return Signs.Add(TPositionSignKind::TiffHeader, AAt);
        if (word(count) != 0)
            Signs.Add(TPositionSignKind::GPSPointer, AAt);
    }

    // Hex digits from AAt (whitespace between them skipped) decoded and walked as a TIFF structure.
    void HexTiff(std::uint64_t AAt) {
        if (++EmbeddedCount > MaxEmbedded)
            return Signs.Add(TPositionSignKind::TiffHeader, AAt);
        std::vector<std::uint8_t> text(static_cast<std::size_t>(std::min<std::uint64_t>(EmbeddedWindow * 2 + EmbeddedWindow / 16, Size - AAt)));
        if (!Read(AAt, text.data(), text.size()))
            return Signs.Add(TPositionSignKind::TiffHeader, AAt);
        std::vector<std::uint8_t> block;
        int high = -1;
        for (const std::uint8_t c : text) {
            const int value = c >= '0' && c <= '9' ? c - '0' : (Lower(c) >= 'a' && Lower(c) <= 'f') ? Lower(c) - 'a' + 10 : -1;
            if (value < 0) {
                if (IsBlank(c))
                    continue;
                break;
            }
            if (high < 0) {
                high = value;
            } else {
                block.push_back(static_cast<std::uint8_t>(high * 16 + value));
                high = -1;
            }
        }
        if (TTiffWalk::IsHeader(block.data(), block.size()))
            TTiffWalk(block.data(), block.size(), AAt, Signs).Run();
    }

    int EmbeddedCount = 0;

    void ExifBlocks(const std::uint8_t* P, std::size_t ASize, std::size_t AFrom, std::size_t ATo,
                    std::uint64_t ABase) {
        for (std::size_t i = AFrom; i < ATo && i + 6 <= ASize; ++i) {
            const void* e = std::memchr(P + i, 'E', ATo - i);
            if (!e)
                return;
            i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(e) - P);
            if (!Matches(P + i, ASize - i, std::string_view("Exif\0\0", 6)))
                continue;
            // Most "Exif\0\0" that no TIFF header follows (a HEIF item's name) are told apart here, unread.
            if (i + 14 <= ASize && !TTiffWalk::IsHeader(P + i + 6, ASize - i - 6))
                continue;
            // The block ends with its segment when the segment's head stands before it.
            std::uint64_t length = MaxSegment;
            if (i >= 4 && P[i - 4] == 0xFF && P[i - 3] == 0xE1)
                length = (std::uint64_t{P[i - 2]} << 8) | P[i - 1];
            const std::uint64_t tiff = ABase + i + 6;
            const std::uint64_t size = std::min<std::uint64_t>(length >= 8 ? length - 8 : 0, Size - std::min(Size, tiff));
            std::uint8_t header[8];
            if (size < 8 || !Read(tiff, header, sizeof header) || !TTiffWalk::IsHeader(header, sizeof header))
                continue;
            // Read where its directories point, not the whole segment it may fill.
            if (!WalkAt(tiff, size).Complete)
                Signs.Add(TPositionSignKind::TiffHeader, tiff);
        }
    }

    std::uint64_t Size;
    const TScanReader& Read;
    const std::uint8_t* Whole;
    std::unique_ptr<std::uint8_t[]> Buffer;
    std::size_t BufferSize = 0;
    TSigns Signs;
};

bool Within(std::uint64_t AOffset, const TByteRanges& ARanges) {
    return std::any_of(ARanges.begin(), ARanges.end(),
                       [&](const auto& R) { return AOffset >= R.first && AOffset < R.second; });
}

bool Contains(const std::vector<std::uint64_t>& AList, std::uint64_t AValue) {
    return std::find(AList.begin(), AList.end(), AValue) != AList.end();
}

} // namespace

std::vector<TPositionSign> ScanPositionSigns(std::uint64_t ASize, const TScanReader& ARead) {
    return TScanner(ASize, ARead).Run();
}

std::vector<TPositionSign> ScanPositionSigns(const std::uint8_t* AData, std::size_t ASize) {
    const TScanReader read = [&](std::uint64_t AOffset, void* ABuffer, std::size_t ACount) {
        if (AOffset > ASize || ACount > ASize - AOffset)
            return false;
        if (ACount > 0)
            std::memcpy(ABuffer, AData + AOffset, ACount);
        return true;
    };
    return TScanner(ASize, read, AData).Run();
}

std::vector<TPositionSign> UnexplainedSigns(const std::vector<TPositionSign>& ASigns,
                                            const TPositionAccount& AAccount) {
    std::vector<TPositionSign> left;
    for (const TPositionSign& sign : ASigns) {
        bool explained = false;
        switch (sign.Kind) {
        case TPositionSignKind::TiffHeader:
            // Maker notes and thumbnails inside an Exif block the readers loaded.
            explained = Within(sign.Offset, AAccount.ReadClean);
            break;
        case TPositionSignKind::ISO6709:
            explained = sign.FreeType != 0 && Contains(AAccount.Neutralised, sign.FreeType);
            break;
        case TPositionSignKind::LocationKey:
            // A keys entry stays when the item it names was taken out, which follows it in the same meta atom.
            explained = std::any_of(AAccount.Neutralised.begin(), AAccount.Neutralised.end(), [&](std::uint64_t N) {
                return N > sign.Offset && N - sign.Offset < (std::uint64_t{1} << 24);
            });
            break;
        case TPositionSignKind::AppendedVideo:
            explained = Contains(AAccount.Videos, sign.Offset);
            break;
        case TPositionSignKind::GPSPointer:
        case TPositionSignKind::XMPName:
        case TPositionSignKind::LocationAtom:
            break;
        }
        if (!explained)
            left.push_back(sign);
    }
    return left;
}

std::string PositionSignsText(const std::vector<TPositionSign>& ASigns) {
    static const char* const Names[] = {"TIFF header", "GPS pointer", "XMP GPS property", "ISO 6709 text",
                                        "location atom", "location key", "appended video"};
    std::string text;
    for (const TPositionSign& sign : ASigns) {
        if (!text.empty())
            text += ", ";
        text += Names[static_cast<int>(sign.Kind)];
        text += " at " + std::to_string(sign.Offset);
    }
    return text;
}
