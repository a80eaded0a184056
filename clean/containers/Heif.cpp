// The HEIF container: a walk of the top-level boxes by their headers, the meta box's iinf, iloc and idat read
// into memory (bounded), and the Exif and XMP items gathered from their extents. Every size, count and offset
// is checked against the box or file that holds it before use; anything that does not fit is damage, and a
// damaged file is refused rather than guessed at.

#include "clean/containers/Heif.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string_view>

#include "clean/carriers/ExifGpsDirectory.h"
#include "clean/carriers/VideoAtoms.h"
#include "clean/carriers/Xmp.h"
#include "clean/containers/Boxes.h"
#include "exif/BaseUtils.h"

namespace {

// Damage found on the walk; SurveyHeif turns it into THeifFindings::Damage.
class EHeifDamage : public std::runtime_error {
public:
    explicit EHeifDamage(const std::string& AMessage) : std::runtime_error(AMessage) {}
};

[[noreturn]] void Fail(const std::string& AWhat) {
    throw EHeifDamage(AWhat);
}

// a + b, failing instead of wrapping.
std::uint64_t Add(std::uint64_t A, std::uint64_t B, const char* AWhat) {
    if (B > UINT64_MAX - A)
        Fail(std::string(AWhat) + " overflows");
    return A + B;
}

// The boxes in [ABegin, AEnd) of the file, one level, by their headers. At the top level the last box may run
// to the file's end (size 0), and what follows the last box that is not one (a trailer) ends the walk.
std::vector<TBox> FileBoxes(const IFileReader& AFile, std::uint64_t ABegin, std::uint64_t AEnd, bool ATopLevel) {
    try {
        return ReadBoxes(AFile, ABegin, AEnd, {.MayRunToEnd = ATopLevel, .StopAtNonBox = ATopLevel});
    } catch (const EBoxStructureError& e) {
        Fail(e.What + " at byte " + std::to_string(e.Pos));
    }
}

std::vector<std::uint8_t> ReadBytes(const IFileReader& AFile, std::uint64_t APos, std::uint64_t ACount,
                                    const std::string& AWhat) {
    if (ACount > MaxHeifRead)
        Fail(AWhat + " is larger than " + std::to_string(MaxHeifRead) + " bytes");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(ACount));
    if (!AFile.ReadAt(APos, bytes.data(), bytes.size()))
        Fail(AWhat + " lies outside the file");
    return bytes;
}

// Numbers and strings of a box held in memory, each read checked against what is left.
class TCursor {
public:
    TCursor(const std::uint8_t* AData, std::size_t ASize, std::string AWhat)
        : FData(AData), FSize(ASize), FWhat(std::move(AWhat)) {}

    std::size_t Left() const { return FSize - FAt; }
    std::size_t At() const { return FAt; }

    std::uint64_t Uint(std::size_t ABytes) {
        Need(ABytes);
        std::uint64_t value = 0;
        for (std::size_t k = 0; k < ABytes; ++k)
            value = (value << 8) | FData[FAt++];
        return value;
    }
    void Skip(std::uint64_t ACount) {
        Need(ACount);
        FAt += static_cast<std::size_t>(ACount);
    }
    // A zero-terminated string; a last one may end with the box instead.
    std::string CString() {
        const std::size_t begin = FAt;
        while (FAt < FSize && FData[FAt] != 0)
            ++FAt;
        std::string text(reinterpret_cast<const char*>(FData + begin), FAt - begin);
        if (FAt < FSize)
            ++FAt;
        return text;
    }

private:
    void Need(std::uint64_t ACount) const {
        if (ACount > Left())
            Fail(FWhat + " ends inside an entry");
    }

    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FAt = 0;
    std::string FWhat;
};

// The boxes held in ABytes from AFrom on (a box's children read into memory).
std::vector<std::pair<std::size_t, std::size_t>> MemoryBoxes(const std::vector<std::uint8_t>& ABytes,
                                                             std::size_t AFrom, const std::string& AWhat) {
    std::vector<std::pair<std::size_t, std::size_t>> boxes; // payload offset, payload size (header excluded)
    std::size_t at = AFrom;
    while (at < ABytes.size()) {
        const std::size_t left = ABytes.size() - at;
        if (left < 8)
            Fail(AWhat + " ends inside a box header");
        std::uint64_t size = BoxBig32(ABytes.data() + at);
        std::size_t header = 8;
        if (size == 1) {
            if (left < 16)
                Fail(AWhat + " ends inside a box header");
            size = (std::uint64_t{BoxBig32(ABytes.data() + at + 8)} << 32) | BoxBig32(ABytes.data() + at + 12);
            header = 16;
        } else if (size == 0) {
            size = left;
        }
        if (size < header || size > left)
            Fail(AWhat + " holds a box of " + std::to_string(size) + " bytes where " + std::to_string(left) +
                 " are left");
        boxes.emplace_back(at, static_cast<std::size_t>(size));
        at += static_cast<std::size_t>(size);
    }
    return boxes;
}

enum class TItemKind : std::uint8_t { Exif, XMP };

struct TItemInfo {
    std::uint32_t ID = 0;
    TItemKind Kind = TItemKind::Exif;
    std::uint16_t Protection = 0;
    std::string Encoding;
};

struct TLocation {
    std::uint8_t Method = 0;
    std::uint16_t DataReference = 0;
    std::uint64_t Base = 0;
    std::vector<THeifExtent> Extents; // offsets relative to the base, as written
    int Entries = 0;                  // how often iloc lists the item
};

// The Exif and XMP items the item information box lists.
std::vector<TItemInfo> ParseIinf(const std::vector<std::uint8_t>& ABytes) {
    const std::string what = "the item information box";
    TCursor cursor(ABytes.data(), ABytes.size(), what);
    const auto version = cursor.Uint(1);
    cursor.Skip(3);
    cursor.Skip(version == 0 ? 2 : 4); // the entry count: the boxes that follow are read, whatever it says
    std::vector<TItemInfo> items;
    for (const auto& [at, size] : MemoryBoxes(ABytes, cursor.At(), what)) {
        const std::size_t header = BoxBig32(ABytes.data() + at) == 1 ? 16 : 8;
        if (BoxBig32(ABytes.data() + at + 4) != FourCC("infe"))
            continue;
        TCursor infe(ABytes.data() + at + header, size - header, "an item information entry");
        const auto infeVersion = infe.Uint(1);
        infe.Skip(3);
        TItemInfo item;
        std::uint32_t type = FourCC("mime");
        if (infeVersion < 2) {
            item.ID = static_cast<std::uint32_t>(infe.Uint(2));
            item.Protection = static_cast<std::uint16_t>(infe.Uint(2));
            infe.CString(); // name
        } else {
            item.ID = static_cast<std::uint32_t>(infe.Uint(infeVersion == 2 ? 2 : 4));
            item.Protection = static_cast<std::uint16_t>(infe.Uint(2));
            type = static_cast<std::uint32_t>(infe.Uint(4));
            infe.CString(); // name
        }
        if (type == FourCC("Exif")) {
            item.Kind = TItemKind::Exif;
            items.push_back(item);
        } else if (type == FourCC("mime")) {
            const std::string contentType = infe.CString();
            item.Encoding = infe.CString();
            if (contentType.rfind("application/rdf+xml", 0) == 0) {
                item.Kind = TItemKind::XMP;
                items.push_back(item);
            }
        }
    }
    return items;
}

// Where the items of AWanted stand, as the item location box says.
void ParseIloc(const std::vector<std::uint8_t>& ABytes, std::map<std::uint32_t, TLocation>& AWanted) {
    constexpr std::size_t MaxExtents = 4096;
    TCursor cursor(ABytes.data(), ABytes.size(), "the item location box");
    const auto version = cursor.Uint(1);
    cursor.Skip(3);
    if (version > 2)
        Fail("an item location box of version " + std::to_string(version));
    const auto sizes = cursor.Uint(2);
    const std::size_t offsetSize = (sizes >> 12) & 15, lengthSize = (sizes >> 8) & 15, baseSize = (sizes >> 4) & 15;
    const std::size_t indexSize = version == 0 ? 0 : sizes & 15;
    for (const std::size_t size : {offsetSize, lengthSize, baseSize, indexSize})
        if (size != 0 && size != 4 && size != 8)
            Fail("an item location box with fields of " + std::to_string(size) + " bytes");
    const std::uint64_t count = cursor.Uint(version < 2 ? 2 : 4);
    for (std::uint64_t k = 0; k < count; ++k) {
        const auto id = static_cast<std::uint32_t>(cursor.Uint(version < 2 ? 2 : 4));
        TLocation location;
        if (version >= 1)
            location.Method = static_cast<std::uint8_t>(cursor.Uint(2) & 15);
        location.DataReference = static_cast<std::uint16_t>(cursor.Uint(2));
        location.Base = cursor.Uint(baseSize);
        const std::uint64_t extents = cursor.Uint(2);
        const auto found = AWanted.find(id);
        if (found == AWanted.end()) {
            // Checked against what is left before the multiplication can matter: at most 65535 * 24.
            cursor.Skip(extents * (indexSize + offsetSize + lengthSize));
            continue;
        }
        if (extents > MaxExtents)
            Fail("item " + std::to_string(id) + " in " + std::to_string(extents) + " extents");
        for (std::uint64_t e = 0; e < extents; ++e) {
            cursor.Skip(indexSize);
            THeifExtent extent;
            extent.Offset = cursor.Uint(offsetSize);
            extent.Length = cursor.Uint(lengthSize);
            location.Extents.push_back(extent);
        }
        location.Entries = found->second.Entries + 1;
        found->second = std::move(location);
    }
}

const char* KindName(TItemKind AKind) {
    return AKind == TItemKind::Exif ? "Exif" : "XMP";
}

// One Exif or XMP item: its bytes and where each stands in the file.
struct TItem {
    TItemInfo Info;
    std::vector<THeifExtent> Extents; // file positions, in the item's order
    std::vector<std::uint8_t> Bytes;
};

// Edits of the item's bytes (positions counted in the item) as edits of the file, split where an extent ends.
void MapEdits(const TItem& AItem, const std::vector<TByteEdit>& AItemEdits, std::vector<TByteEdit>& AFileEdits) {
    for (const TByteEdit& edit : AItemEdits) {
        std::uint64_t itemAt = 0;
        for (const THeifExtent& extent : AItem.Extents) {
            const std::uint64_t begin = std::max(edit.Offset, itemAt);
            const std::uint64_t end = std::min(edit.Offset + edit.Bytes.size(), itemAt + extent.Length);
            if (begin < end)
                AFileEdits.push_back({extent.Offset + (begin - itemAt),
                                      std::vector<std::uint8_t>(edit.Bytes.begin() + static_cast<std::ptrdiff_t>(begin - edit.Offset),
                                                                edit.Bytes.begin() + static_cast<std::ptrdiff_t>(end - edit.Offset))});
            itemAt += extent.Length;
        }
    }
}

bool IsTiffAt(const std::vector<std::uint8_t>& ABytes, std::uint64_t AAt) {
    if (AAt > ABytes.size() || ABytes.size() - AAt < 8)
        return false;
    const std::uint8_t* p = ABytes.data() + AAt;
    return (p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) || (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42);
}

// Where the TIFF structure of an Exif item starts: after the 4-byte offset that leads it, which counts the
// bytes skipped after it (6 for "Exif\0\0"). Writers that got the offset wrong are met where they put the TIFF.
std::uint64_t ExifTiffStart(const std::vector<std::uint8_t>& ABytes) {
    const bool exifCode = ABytes.size() >= 10 && std::memcmp(ABytes.data() + 4, "Exif\0\0", 6) == 0;
    if (ABytes.size() >= 4 && IsTiffAt(ABytes, 4 + std::uint64_t{BoxBig32(ABytes.data())}))
        return 4 + std::uint64_t{BoxBig32(ABytes.data())};
    for (const std::uint64_t at : {exifCode ? std::uint64_t{10} : std::uint64_t{4}, std::uint64_t{6}, std::uint64_t{0}})
        if (IsTiffAt(ABytes, at))
            return at;
    Fail("the Exif item holds no TIFF structure");
}

class THeifWalk {
public:
    explicit THeifWalk(const IFileReader& AFile) : FFile(AFile) {}

    void Run(THeifFindings& AFindings) {
        const std::vector<TBox> top = FileBoxes(FFile, 0, FFile.Size(), true);
        FTop = &top;
        bool meta = false;
        for (const TBox& box : top) {
            if (box.Type != FourCC("meta"))
                continue;
            // A second meta box would be a second list of items that readers choose between.
            if (meta)
                Fail("a second meta box at byte " + std::to_string(box.Pos));
            meta = true;
            ReadMeta(box);
        }
        std::vector<std::string_view> packets;
        for (TItem& item : FItems) {
            if (item.Info.Kind == TItemKind::Exif)
                CleanExif(item, AFindings);
            else
                CleanXMP(item, AFindings, packets);
        }

        ScanVideos(top, packets, AFindings);
    }

private:
    void ReadMeta(const TBox& AMeta) {
        if (AMeta.Size - AMeta.Header < 4)
            Fail("an empty meta box");
        std::vector<std::uint8_t> iinf, iloc;
        const TBox* idat = nullptr;
        std::vector<TItem> xml;
        const std::vector<TBox> children = FileBoxes(FFile, AMeta.Payload() + 4, AMeta.End(), false);
        for (const TBox& child : children) {
            const auto read = [&](std::vector<std::uint8_t>& ABytes, const char* AWhat) {
                if (!ABytes.empty())
                    Fail(std::string("a second ") + AWhat);
                ABytes = ReadBytes(FFile, child.Payload(), child.Size - child.Header, AWhat);
                if (ABytes.empty())
                    Fail(std::string("an empty ") + AWhat);
            };
            if (child.Type == FourCC("iinf"))
                read(iinf, "item information box");
            else if (child.Type == FourCC("iloc"))
                read(iloc, "item location box");
            else if (child.Type == FourCC("idat") && !idat)
                idat = &child;
            else if (child.Type == FourCC("xml "))
                xml.push_back(XmlBox(child));
        }
        const std::vector<TItemInfo> infos = iinf.empty() ? std::vector<TItemInfo>() : ParseIinf(iinf);
        std::map<std::uint32_t, TLocation> locations;
        for (const TItemInfo& info : infos) {
            if (locations.count(info.ID))
                Fail("item " + std::to_string(info.ID) + " listed twice");
            locations[info.ID];
        }
        if (!iloc.empty())
            ParseIloc(iloc, locations);
        for (const TItemInfo& info : infos)
            FItems.push_back(Gather(info, locations[info.ID], idat));
        for (TItem& item : xml)
            FItems.push_back(std::move(item));
    }

    // The meta box's own XML box may hold an XMP packet too: cleaned as an item whose one extent it is.
    TItem XmlBox(const TBox& ABox) {
        if (ABox.Size - ABox.Header < 4)
            Fail("an empty XML box");
        TItem item;
        item.Info.Kind = TItemKind::XMP;
        item.Extents.push_back({ABox.Payload() + 4, ABox.Size - ABox.Header - 4});
        item.Bytes = ReadBytes(FFile, item.Extents[0].Offset, item.Extents[0].Length, "the XML box");
        return item;
    }

    TItem Gather(const TItemInfo& AInfo, const TLocation& ALocation, const TBox* AIdat) {
        const std::string name = std::string("the ") + KindName(AInfo.Kind) + " item " + std::to_string(AInfo.ID);
        if (AInfo.Protection != 0)
            Fail(name + " is encrypted");
        if (ALocation.Entries == 0)
            Fail(name + " has no location");
        if (ALocation.Entries > 1)
            Fail(name + " has two locations");
        if (ALocation.DataReference != 0)
            Fail(name + " lies in another file");
        // Where the item's bytes may lie: the idat box, or the payload of a top-level box that holds data.
        std::uint64_t rangeBegin = 0, rangeEnd = 0;
        if (ALocation.Method == 1) {
            if (!AIdat)
                Fail(name + " is in an idat box the meta box does not have");
            rangeBegin = AIdat->Payload();
            rangeEnd = AIdat->End();
        } else if (ALocation.Method != 0) {
            Fail(name + " is built from other items (construction method " + std::to_string(ALocation.Method) +
                 ")");
        }
        TItem item;
        item.Info = AInfo;
        std::uint64_t total = 0;
        for (const THeifExtent& written : ALocation.Extents) {
            THeifExtent extent;
            const std::uint64_t relative = Add(ALocation.Base, written.Offset, "an extent's offset");
            extent.Offset = Add(rangeBegin, relative, "an extent's offset");
            if (ALocation.Method == 0) {
                const TBox* box = Holder(extent.Offset);
                if (!box)
                    Fail(name + " lies outside the media data");
                rangeEnd = box->End();
            }
            if (extent.Offset > rangeEnd)
                Fail(name + " lies outside the file");
            // Length 0: the rest of what holds it, for a single extent.
            extent.Length = written.Length;
            if (extent.Length == 0) {
                if (ALocation.Extents.size() != 1)
                    Fail(name + " has an extent of length 0 among others");
                extent.Length = rangeEnd - extent.Offset;
            }
            if (extent.Length > rangeEnd - extent.Offset)
                Fail(name + " runs past the end of the box that holds it");
            total = Add(total, extent.Length, "an item's length");
            if (total > MaxHeifRead)
                Fail(name + " is larger than " + std::to_string(MaxHeifRead) + " bytes");
            item.Extents.push_back(extent);
        }
        item.Bytes.reserve(static_cast<std::size_t>(total));
        for (const THeifExtent& extent : item.Extents) {
            const std::vector<std::uint8_t> bytes = ReadBytes(FFile, extent.Offset, extent.Length, name);
            item.Bytes.insert(item.Bytes.end(), bytes.begin(), bytes.end());
        }
        return item;
    }

    // The top-level box whose payload holds APos, when it is one that holds data (not the file's structure).
    const TBox* Holder(std::uint64_t APos) const {
        for (const TBox& box : *FTop) {
            if (APos < box.Payload() || APos >= box.End())
                continue;
            const bool structure = box.Type == FourCC("ftyp") || box.Type == FourCC("meta") ||
                                   box.Type == FourCC("moov") || box.Type == FourCC("mpvd");
            return structure ? nullptr : &box;
        }
        return nullptr;
    }

    void CleanExif(TItem& AItem, THeifFindings& AFindings) {
        const std::uint64_t start = ExifTiffStart(AItem.Bytes);
        const auto size = static_cast<std::size_t>(AItem.Bytes.size() - start);
        const std::uint8_t* tiff = AItem.Bytes.data() + start;
        const bool first = !FExifSeen;
        FExifSeen = true;
        AccountExif(AItem, AFindings);
        if (first)
            AFindings.ExifTiff.assign(tiff, tiff + size);
        TUserMemoryStream stream(tiff, static_cast<std::int64_t>(size));
        const bool pointer = TiffHoldsGPSDirectory(stream);
        const TMemoryFileReader reader(tiff, size);
        std::vector<TByteEdit> edits;
        const TInPlaceResult result = PlanTiffEdits(reader, edits);
        if (result == TInPlaceResult::Nothing && !pointer)
            return;
        AFindings.Places.Include(first ? TLocationPlace::lpExif : TLocationPlace::lpOtherExif);
        if (result != TInPlaceResult::Cleaned)
            Fail("the GPS directory of the Exif item " + std::to_string(AItem.Info.ID) +
                 " cannot be cleaned where it stands");
        for (TByteEdit& edit : edits)
            edit.Offset += start;
        MapEdits(AItem, edits, AFindings.Edits);
    }

    void AccountExif(const TItem& AItem, THeifFindings& AFindings) {
        for (const THeifExtent& extent : AItem.Extents)
            AFindings.ExifRanges.emplace_back(extent.Offset, extent.Offset + extent.Length);
    }

    void CleanXMP(TItem& AItem, THeifFindings& AFindings, std::vector<std::string_view>& APackets) {
        const std::string name = AItem.Info.ID ? "the XMP item " + std::to_string(AItem.Info.ID) : "the XML box";
        if (!AItem.Info.Encoding.empty())
            Fail(name + " is stored compressed ('" +
                 AItem.Info.Encoding + "') and cannot be cleaned in place");
        const std::string_view original(reinterpret_cast<const char*>(AItem.Bytes.data()), AItem.Bytes.size());
        APackets.push_back(original);
        const bool first = !FXMPSeen;
        FXMPSeen = true;
        std::string lat, lon;
        if (!XMPHasLocation(original, &lat, &lon))
            return;
        AFindings.Places.Include(first ? TLocationPlace::lpXMP : TLocationPlace::lpOtherXMP);
        if (AFindings.XMPLatitude.empty() && AFindings.XMPLongitude.empty()) {
            AFindings.XMPLatitude = lat;
            AFindings.XMPLongitude = lon;
        }
        std::string text(original);
        try {
            RemoveXMPLocation(text, true);
        } catch (const ELocationNotRemovable& e) {
            Fail(name + ": " + e.what());
        }
        if (text.size() != original.size())
            Fail(name + " cannot keep its length");
        const std::vector<TByteEdit> edits = DiffAsEdits(AItem.Bytes.data(), reinterpret_cast<const std::uint8_t*>(text.data()),
                                                         text.size(), 0);
        MapEdits(AItem, edits, AFindings.Edits);
    }

    // The motion video of an mpvd box, one a motion photo's XMP announces at the file's end, the tracks of an
    // image sequence's moov and an XMP uuid box: the video atom walk finds their location atoms.
    void ScanVideos(const std::vector<TBox>& ATop, const std::vector<std::string_view>& APackets,
                    THeifFindings& AFindings) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
        for (const TBox& box : ATop) {
            if (box.Type == FourCC("mpvd")) {
                spans.emplace_back(box.Payload(), box.End());
                AFindings.Videos.push_back(box.Payload());
            }
            else if (box.Type == FourCC("moov") || box.Type == FourCC("uuid") || box.Type == FourCC("udta"))
                spans.emplace_back(box.Pos, box.End());
        }
        for (const TVideoSpan& span : LocateVideos(APackets, FFile))
            if (LooksLikeVideo(FFile, span) &&
                std::none_of(spans.begin(), spans.end(), [&](const auto& S) { return S.first == span.Begin; }))
                spans.emplace_back(span.Begin, span.End);
        for (const auto& [begin, end] : spans) {
            TPartLocation part;
            try {
                part = ScanVideoLocation(FFile, begin, end);
            } catch (const EVideoStructureError& e) {
                Fail(e.what());
            }
            if (!part.Found)
                continue;
            AFindings.Places.Include(TLocationPlace::lpVideo);
            if (!AFindings.VideoPosition.Complete())
                AFindings.VideoPosition = part.Position;
            AFindings.Edits.insert(AFindings.Edits.end(), part.Edits.begin(), part.Edits.end());
        }
    }

    const IFileReader& FFile;
    const std::vector<TBox>* FTop = nullptr;
    std::vector<TItem> FItems;
    bool FExifSeen = false, FXMPSeen = false;
};

} // namespace

THeifFindings SurveyHeif(const IFileReader& AFile) {
    THeifFindings findings;
    try {
        THeifWalk(AFile).Run(findings);
    } catch (const EHeifDamage& e) {
        findings.Damage = e.what();
    }
    std::stable_sort(findings.Edits.begin(), findings.Edits.end(),
                     [](const TByteEdit& A, const TByteEdit& B) { return A.Offset < B.Offset; });
    return findings;
}
