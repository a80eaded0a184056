// GPS directories anywhere in a TIFF structure. A TIFF image may hang a GPS directory off any directory of its
// chain (a second page, a reduced image), where the Exif model, which reads only the first, never sees it. They
// are found through the engine's TIFF parser and cleaned by a small walker of our own that edits bytes where
// they stand; the parser then reads the result again, so the two walks check each other.

#include "clean/carriers/ExifGpsDirectory.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "clean/FileReader.h"
#include "clean/Places.h"
#include "clean/carriers/Xmp.h"
#include "exif/Exif.h"
#include "exif/TiffUtils.h"

namespace {

constexpr int MaxDirectories = 4096; // enough for any real file; a hostile one stops here, reported as holding GPS
constexpr int MaxDepth = 8;

struct TGPSSearch {
    std::shared_ptr<ITiffParser> Parser;
    std::unordered_set<std::uint32_t> Seen;
    int Directories = 0;

    // True when ADirectory or one below it (Exif, Interop, SubIFDs) holds a GPS pointer.
    bool Holds(const std::shared_ptr<IFoundTiffDirectory>& ADirectory, int ADepth) {
        if (++Directories > MaxDirectories)
            return true;
        for (const TTiffTagInfo& tag : ADirectory->TagInfo()) {
            if (tag.ID == ExifTag::GPSSubDirectory)
                return true;
            const bool follow = tag.ID == ExifTag::ExifSubDirectory || tag.ID == ExifTag::InteropSubDirectory ||
                                tag.ID == 0x014A;
            if (!follow || ADepth >= MaxDepth || !tag.IsWellFormed() || (tag.DataType != 4 && tag.DataType != 13) ||
                tag.ElementCount < 1 || tag.ElementCount > 256)
                continue;
            std::vector<std::uint32_t> offsets(static_cast<std::size_t>(tag.ElementCount));
            try {
                Parser->LoadTagData(tag, offsets.data());
            } catch (const EReadError&) {
                continue;
            }
            for (const std::uint32_t offset : offsets) {
                std::shared_ptr<IFoundTiffDirectory> sub;
                if (Seen.insert(offset).second &&
                    TFoundTiffDirectory::TryCreate(Parser, ADirectory, tag.ID, offset, sub) && Holds(sub, ADepth + 1))
                    return true;
            }
        }
        return false;
    }
};

} // namespace

bool TiffHoldsGPSDirectory(TStream& AStream) {
    const std::int64_t position = AStream.Position();
    TEndianness endianness;
    if (!TryReadTiffHeader(AStream, endianness, false))
        return false;
    bool found = false;
    try {
        TGPSSearch search;
        search.Parser = ParseTiff(AStream);
        TTiffParserEnumerator chain = search.Parser->GetEnumerator();
        while (!found && chain.MoveNext())
            found = search.Holds(chain.Current(), 0);
    } catch (const EReadError&) {
        // what cannot be read holds nothing
    } catch (const EInvalidTiffData&) {
    }
    AStream.SetPosition(position);
    return found;
}

namespace {

constexpr std::uint16_t GPSPointerTag = 0x8825;
constexpr std::uint16_t XMPTag = 0x02BC;
constexpr std::uint16_t SubIFDsTag = 0x014A;

std::uint64_t ElementSize(std::uint16_t AType) {
    static constexpr std::uint8_t Sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return AType < std::size(Sizes) ? Sizes[AType] : 0;
}

// Numbers of a TIFF structure in its byte order, read and edited through the pieces of the file held, every
// access checked against the file's size.
class TTiffBytes {
public:
    explicit TTiffBytes(TEditedFile& AFile) : FFile(AFile) {}

    bool Open() {
        std::uint8_t head[4];
        if (!FFile.Get(0, head, 4) || head[0] != head[1] || (head[0] != 'I' && head[0] != 'M'))
            return false;
        FBig = head[0] == 'M';
        std::uint16_t magic = 0;
        return FFile.Size() >= 8 && Word(2, magic) && magic == 42;
    }
    std::uint64_t Size() const { return FFile.Size(); }
    TEditedFile& File() const { return FFile; }

    bool Fits(std::uint64_t AAt, std::uint64_t ACount) const { return AAt <= Size() && ACount <= Size() - AAt; }
    bool Word(std::uint64_t AAt, std::uint16_t& AValue) const {
        std::uint8_t p[2];
        if (!FFile.Get(AAt, p, 2))
            return false;
        AValue = FBig ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
        return true;
    }
    bool Long(std::uint64_t AAt, std::uint32_t& AValue) const {
        std::uint8_t p[4];
        if (!FFile.Get(AAt, p, 4))
            return false;
        AValue = FBig ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]
                      : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
        return true;
    }
    void PutWord(std::uint64_t AAt, std::uint16_t AValue) {
        const std::uint8_t p[2] = {static_cast<std::uint8_t>(FBig ? AValue >> 8 : AValue),
                                   static_cast<std::uint8_t>(FBig ? AValue : AValue >> 8)};
        FFile.Put(AAt, p, 2);
    }
    // The bytes [AAt, AAt + ACount), which the caller has checked to fit.
    std::string Text(std::uint64_t AAt, std::uint64_t ACount) const {
        std::string text(static_cast<std::size_t>(ACount), '\0');
        FFile.Get(AAt, text.data(), text.size());
        return text;
    }

private:
    TEditedFile& FFile;
    bool FBig = false;
};

struct TEntry {
    std::uint16_t ID = 0, Type = 0;
    std::uint32_t Count = 0, Value = 0; // Value: the offset field as a number
    std::uint64_t At = 0;               // where the entry starts
    std::uint64_t Bytes() const { return ElementSize(Type) * Count; }
};

struct TDirectory {
    std::uint64_t At = 0;
    std::uint16_t Count = 0;
    bool Whole = false; // its entries and next-directory link lie inside the structure
    std::uint64_t End() const { return At + 2 + 12 * std::uint64_t{Count} + 4; }
};

bool ReadEntry(const TTiffBytes& ATiff, std::uint64_t AAt, TEntry& AEntry) {
    AEntry.At = AAt;
    return ATiff.Word(AAt, AEntry.ID) && ATiff.Word(AAt + 2, AEntry.Type) && ATiff.Long(AAt + 4, AEntry.Count) &&
           ATiff.Long(AAt + 8, AEntry.Value);
}

// Every directory reachable as the engine's search reaches them: the chain from IFD0 and the Exif, Interop and
// SubIFDs directories below each, bounded as there.
std::vector<TDirectory> Directories(const TTiffBytes& ATiff) {
    constexpr std::size_t MaxDirectories = 4096;
    constexpr int MaxDepth = 8;
    // Entries read in all; a hostile chain of large directories stops here (what is missed, the engine's own
    // search finds afterwards, and the structure is then refused).
    std::uint64_t budget = std::uint64_t{1} << 20;
    std::vector<TDirectory> found;
    std::unordered_set<std::uint32_t> seen;
    std::vector<std::pair<std::uint32_t, int>> queue;
    std::uint32_t first = 0;
    ATiff.Long(4, first);
    queue.emplace_back(first, 0);
    while (!queue.empty() && found.size() < MaxDirectories) {
        auto [at, depth] = queue.back();
        queue.pop_back();
        // A directory's chain: each link is followed at the same depth.
        while (at >= 8 && seen.insert(at).second && found.size() < MaxDirectories) {
            TDirectory directory;
            directory.At = at;
            if (!ATiff.Word(at, directory.Count))
                break;
            directory.Whole = ATiff.Fits(at, 2 + 12 * std::uint64_t{directory.Count} + 4);
            found.push_back(directory);
            if (budget < directory.Count)
                return found;
            budget -= directory.Count;
            for (std::uint64_t k = 0; k < directory.Count; ++k) {
                TEntry entry;
                if (!ReadEntry(ATiff, at + 2 + 12 * k, entry))
                    break;
                const bool follow = entry.ID == ExifTag::ExifSubDirectory || entry.ID == ExifTag::InteropSubDirectory ||
                                    entry.ID == SubIFDsTag;
                if (!follow || depth >= MaxDepth || (entry.Type != 4 && entry.Type != 13) || entry.Count < 1 ||
                    entry.Count > 256)
                    continue;
                if (entry.Count == 1) {
                    queue.emplace_back(entry.Value, depth + 1);
                    continue;
                }
                for (std::uint64_t j = 0; j < entry.Count; ++j) {
                    std::uint32_t sub = 0;
                    if (ATiff.Long(std::uint64_t{entry.Value} + 4 * j, sub))
                        queue.emplace_back(sub, depth + 1);
                }
            }
            std::uint32_t next = 0;
            if (!directory.Whole || !ATiff.Long(at + 2 + 12 * std::uint64_t{directory.Count}, next))
                break;
            at = next;
        }
    }
    return found;
}

bool Overlaps(const std::vector<TDirectory>& ADirectories, std::uint64_t ABegin, std::uint64_t AEnd) {
    return std::any_of(ADirectories.begin(), ADirectories.end(),
                       [&](const TDirectory& D) { return ABegin < D.End() && D.At < AEnd; });
}

// Zeroes the GPS directory at AAt and the values its entries point at, leaving alone whatever any other
// directory occupies (a hostile structure may point the GPS pointer at one).
void ZeroGPSDirectory(TTiffBytes& ATiff, std::uint32_t AAt, const std::vector<TDirectory>& AOthers) {
    std::uint16_t count = 0;
    if (AAt < 8 || !ATiff.Word(AAt, count))
        return;
    std::uint64_t fits = 0;
    for (; fits < count && ATiff.Fits(AAt + 2 + 12 * fits, 12); ++fits) {
        TEntry entry;
        ReadEntry(ATiff, AAt + 2 + 12 * fits, entry);
        const std::uint64_t bytes = entry.Bytes();
        if (bytes > 4 && ATiff.Fits(entry.Value, bytes) && entry.Value >= 8 &&
            !Overlaps(AOthers, entry.Value, entry.Value + bytes))
            ATiff.File().Fill(entry.Value, 0, bytes);
    }
    const std::uint64_t size = std::min<std::uint64_t>(2 + 12 * fits + 4, ATiff.Size() - AAt);
    if (!Overlaps(AOthers, AAt, AAt + size))
        ATiff.File().Fill(AAt, 0, size);
}

// Takes entry AIndex out of ADirectory: the entries after it and the next-directory link move up by one entry,
// the count drops by one and the 12 bytes freed at the end are zeroed.
void UnlinkEntry(TTiffBytes& ATiff, TDirectory& ADirectory, std::uint64_t AIndex) {
    const std::uint64_t entry = ADirectory.At + 2 + 12 * AIndex;
    const std::uint64_t end = ADirectory.End();
    std::string after = ATiff.Text(entry + 12, end - entry - 12);
    ATiff.File().Put(entry, after.data(), after.size());
    ATiff.File().Fill(end - 12, 0, 12);
    --ADirectory.Count;
    ATiff.PutWord(ADirectory.At, ADirectory.Count);
}

// The XMP packets of tag 0x02BC in IFD0 (where, how long) that lie inside the structure.
std::vector<std::pair<std::uint64_t, std::uint64_t>> XMPPackets(const TTiffBytes& ATiff,
                                                                const std::vector<TDirectory>& ADirectories) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> packets;
    for (std::uint64_t k = 0; !ADirectories.empty() && k < ADirectories[0].Count; ++k) {
        TEntry entry;
        if (!ReadEntry(ATiff, ADirectories[0].At + 2 + 12 * k, entry) || entry.ID != XMPTag)
            continue;
        const std::uint64_t bytes = entry.Bytes();
        const std::uint64_t at = bytes > 4 ? entry.Value : entry.At + 8;
        if (bytes > 0 && ATiff.Fits(at, bytes))
            packets.emplace_back(at, bytes);
    }
    return packets;
}

} // namespace

TLocationPlaces TiffBlockPlaces(const std::uint8_t* ATiff, std::size_t ASize) {
    TLocationPlaces places;
    TUserMemoryStream stream(ATiff, static_cast<std::int64_t>(ASize));
    if (TiffHoldsGPSDirectory(stream))
        places.Include(TLocationPlace::lpExif);
    const TMemoryFileReader reader(ATiff, ASize);
    TEditedFile file(reader);
    TTiffBytes tiff(file);
    if (!tiff.Open())
        return places;
    for (const auto& [at, bytes] : XMPPackets(tiff, Directories(tiff)))
        if (XMPHasLocation(tiff.Text(at, bytes)))
            places.Include(TLocationPlace::lpOtherXMP);
    return places;
}

namespace {

TInPlaceResult CleanTiff(TEditedFile& AFile) {
    TTiffBytes tiff(AFile);
    if (!tiff.Open())
        return TInPlaceResult::Nothing;
    std::vector<TDirectory> directories = Directories(tiff);
    bool changed = false;
    try {
        // The XMP packet of tag 0x02BC in IFD0, blanked where it stands.
        for (const auto& [at, bytes] : XMPPackets(tiff, directories)) {
            std::string text = tiff.Text(at, bytes);
            if (XMPHasLocation(text) && RemoveXMPLocation(text, true)) {
                AFile.Put(at, text.data(), text.size());
                changed = true;
            }
        }
    } catch (const ELocationNotRemovable&) {
        return TInPlaceResult::Refused;
    }
    for (TDirectory& directory : directories) {
        for (std::uint64_t k = directory.Count; k-- > 0;) {
            TEntry entry;
            if (!ReadEntry(tiff, directory.At + 2 + 12 * k, entry) || entry.ID != GPSPointerTag)
                continue;
            if (!directory.Whole)
                return TInPlaceResult::Refused;
            std::vector<TDirectory> others;
            for (const TDirectory& d : directories)
                if (d.At != entry.Value)
                    others.push_back(d);
            // Readers take the pointer in whatever integer type it comes.
            std::uint16_t shortValue = 0;
            if (entry.Count == 1 && entry.Type == 3 && tiff.Word(entry.At + 8, shortValue))
                ZeroGPSDirectory(tiff, shortValue, others);
            else if (entry.Count == 1 && (entry.Type == 4 || entry.Type == 9 || entry.Type == 13))
                ZeroGPSDirectory(tiff, entry.Value, others);
            UnlinkEntry(tiff, directory, k);
            changed = true;
        }
    }
    if (!changed)
        return TInPlaceResult::Nothing;
    // The engine's own search must agree that nothing is left; it reads the file as edited.
    TReaderStream check(AFile);
    return TiffHoldsGPSDirectory(check) ? TInPlaceResult::Refused : TInPlaceResult::Cleaned;
}

} // namespace

TInPlaceResult CleanTiffInPlace(std::uint8_t* ATiff, std::size_t ASize) {
    const TMemoryFileReader reader(ATiff, ASize);
    TEditedFile file(reader);
    const TInPlaceResult result = CleanTiff(file);
    if (result == TInPlaceResult::Cleaned)
        ApplyByteEdits(file.Edits(), 0, ATiff, ASize);
    return result;
}

TInPlaceResult PlanTiffEdits(const IFileReader& AFile, std::vector<TByteEdit>& AEdits) {
    TEditedFile file(AFile);
    const TInPlaceResult result = CleanTiff(file);
    // A piece that could not be read may have held a GPS pointer.
    if (file.Failed())
        throw EReadError();
    if (result == TInPlaceResult::Cleaned)
        AEdits = file.Edits();
    return result;
}

bool RemoveExifLocation(TExifData& AExif) {
    bool removed = false;
    TExifSection& gps = AExif.GetSection(TExifSectionKind::esGPS);
    if (gps.Count() > 0) {
        gps.Clear();
        removed = true;
    }
    // A GPS pointer outside IFD0 (IFD1 holds one in some files) is a plain tag of its section: it would be
    // written back pointing at where the GPS directory was.
    for (const TExifSectionKind kind : {TExifSectionKind::esDetails, TExifSectionKind::esInterop,
                                        TExifSectionKind::esThumbnail})
        removed = AExif.GetSection(kind).Remove(ExifTag::GPSSubDirectory) || removed;
    if (TExifTag* tag = AExif.GetSection(TExifSectionKind::esGeneral).Find(ExifTag::XMP); tag && tag->DataBytes()) {
        std::string text(reinterpret_cast<const char*>(tag->DataBytes()), static_cast<std::size_t>(tag->DataSize()));
        // Elements of one byte can shrink; anything else keeps its count.
        const bool bytes = TiffElementSize(static_cast<std::uint16_t>(tag->DataType())) == 1;
        if (RemoveXMPLocation(text, !bytes)) {
            if (bytes)
                tag->UpdateData(tag->DataType(), static_cast<std::int32_t>(text.size()), text.data());
            else
                tag->UpdateData(text.data());
            removed = true;
        }
    }
    return removed;
}
