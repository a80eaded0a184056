#include "exif/TiffWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_set>
#include <utility>

#include "exif/Exceptions.h"

// --- Value encoding ---

void PutTiffWord(std::uint8_t* ADest, std::uint16_t AValue, TEndianness AEndianness) {
    if (AEndianness == TEndianness::BigEndian) {
        ADest[0] = static_cast<std::uint8_t>(AValue >> 8);
        ADest[1] = static_cast<std::uint8_t>(AValue);
    } else {
        ADest[0] = static_cast<std::uint8_t>(AValue);
        ADest[1] = static_cast<std::uint8_t>(AValue >> 8);
    }
}

void PutTiffLong(std::uint8_t* ADest, std::uint32_t AValue, TEndianness AEndianness) {
    if (AEndianness == TEndianness::BigEndian) {
        ADest[0] = static_cast<std::uint8_t>(AValue >> 24);
        ADest[1] = static_cast<std::uint8_t>(AValue >> 16);
        ADest[2] = static_cast<std::uint8_t>(AValue >> 8);
        ADest[3] = static_cast<std::uint8_t>(AValue);
    } else {
        std::memcpy(ADest, &AValue, 4);
    }
}

void AppendTiffValue(std::vector<std::uint8_t>& AOut, const std::uint8_t* AData, std::int64_t ASize,
                     std::uint16_t ADataType, TEndianness AEndianness) {
    if (ASize <= 0)
        return;
    const std::size_t at = AOut.size();
    AOut.insert(AOut.end(), AData, AData + ASize);
    if (AEndianness != TEndianness::BigEndian)
        return; // host order is the file order
    const int elementSize = TiffElementSize(ADataType);
    // DOUBLE swaps 8 bytes at a time; every other wide type is a run of 4-byte longs.
    const std::size_t unit = elementSize == 1 ? 1 : elementSize == 2 ? 2 : ADataType == 12 ? 8 : 4;
    if (unit == 1)
        return;
    std::uint8_t* p = AOut.data() + at;
    for (std::size_t i = 0; i + unit <= static_cast<std::size_t>(ASize); i += unit)
        std::reverse(p + i, p + i + unit);
}

// --- Tags to write ---

class TTagToWrite {
public:
    TTagToWrite(TTiffDirectoryRewriter* AParent, TTiffTagID AID, std::uint16_t ADataType, std::int32_t ACount)
        : FParent(AParent) {
        FInfo.ID = AID;
        FInfo.DataType = ADataType;
        FInfo.ElementCount = ACount;
    }
    virtual ~TTagToWrite() = default;

    // Value bytes in host order, DataSize() of them.
    virtual std::vector<std::uint8_t> HostData() const = 0;
    // Where the value lay in the source, from its TIFF header; 0 when unknown.
    virtual std::int64_t OldOffset() const { return 0; }
    std::int64_t DataSize() const { return std::int64_t{FInfo.ElementCount} * TiffElementSize(FInfo.DataType); }

    TTiffTagInfo FInfo;
    TTiffDirectoryRewriter* FParent;
    std::int64_t FNewDataOffset = 0;
    bool FSkip = false;       // an offset-schema tag used up by the maker note placement
    bool FFromSource = false; // entry and value are copies of the source file's (they count against its size)
};

namespace {

// Copied from the source file through its parser.
class TInternaTiffTagToWrite : public TTagToWrite {
public:
    TInternaTiffTagToWrite(TTiffDirectoryRewriter* AParent, std::shared_ptr<ITiffParser> AParser,
                           const TTiffTagInfo& ASource)
        : TTagToWrite(AParent, ASource.ID, ASource.DataType, ASource.ElementCount), FParser(std::move(AParser)),
          FSourceInfo(ASource) {
        FFromSource = true;
    }

    std::vector<std::uint8_t> HostData() const override {
        std::vector<std::uint8_t> data(static_cast<std::size_t>(FSourceInfo.DataSize()));
        if (!data.empty())
            FParser->LoadTagData(FSourceInfo, data.data());
        return data;
    }
    std::int64_t OldOffset() const override { return FSourceInfo.DataOffset; }

    std::shared_ptr<ITiffParser> FParser;
    TTiffTagInfo FSourceInfo;
    std::vector<std::uint8_t> FReplacement; // image tables: the relocated values (LONG)
    bool FReplaced = false;
};

// From a tag object or from bytes; never more elements than the data holds.
class TExternalTiffTagToWrite : public TTagToWrite {
public:
    TExternalTiffTagToWrite(TTiffDirectoryRewriter* AParent, TTiffTagID AID, std::uint16_t ADataType,
                            std::vector<std::uint8_t> AData, std::int32_t ACount, std::int64_t AOldOffset)
        : TTagToWrite(AParent, AID, ADataType, ACount), FData(std::move(AData)), FOldOffset(AOldOffset) {
        const int size = TiffElementSize(ADataType);
        const std::int64_t available = size > 0 ? static_cast<std::int64_t>(FData.size()) / size : 0;
        FInfo.ElementCount = static_cast<std::int32_t>(std::clamp<std::int64_t>(ACount, 0, available));
        FData.resize(static_cast<std::size_t>(DataSize()));
    }
    std::vector<std::uint8_t> HostData() const override { return FData; }
    std::int64_t OldOffset() const override { return FOldOffset; }

private:
    std::vector<std::uint8_t> FData;
    std::int64_t FOldOffset;
};

} // namespace

// A pointer tag whose values are the nested directories' new offsets: LONG (or IFD when the source said so), one
// element per directory.
class TTiffSubDirToWrite : public TTagToWrite {
public:
    TTiffSubDirToWrite(TTiffDirectoryRewriter* AParent, TTiffTagID AID, std::uint16_t ADataType,
                       std::vector<std::unique_ptr<TTiffDirectoryRewriter>> ADirs)
        : TTagToWrite(AParent, AID, ADataType, static_cast<std::int32_t>(ADirs.size())), FDirectories(std::move(ADirs)) {}
    std::vector<std::uint8_t> HostData() const override {
        std::vector<std::uint8_t> data(4 * FDirectories.size());
        for (std::size_t i = 0; i < FDirectories.size(); ++i) {
            const auto v = static_cast<std::uint32_t>(FDirectories[i]->FNewOffset);
            std::memcpy(data.data() + 4 * i, &v, 4);
        }
        return data;
    }
    std::vector<std::unique_ptr<TTiffDirectoryRewriter>> FDirectories;
};

// What the directories of one rewrite share: the source directories taken so far, by their offset.
struct TTiffRewriteState {
    std::unordered_set<std::int64_t> Taken;
};

// --- Directory rewriter ---

namespace {

constexpr int MaxNesting = 8;

// Where a found directory starts (from the TIFF header); -1 when it has no entry to tell.
std::int64_t DirectoryOffset(ITiffDirectory* ADir) {
    auto* found = dynamic_cast<IFoundTiffDirectory*>(ADir);
    if (!found || found->TagInfo().empty())
        return -1;
    return std::int64_t{found->TagInfo().front().HeaderOffset} - 2;
}

std::vector<std::uint8_t> BytesOf(IMetadataBlock& ABlock) {
    TCustomMemoryStream& data = ABlock.Data();
    const std::uint8_t* p = data.Memory();
    return p ? std::vector<std::uint8_t>(p, p + data.Size()) : std::vector<std::uint8_t>();
}

} // namespace

bool IsTiffPointerTag(TTiffTagID AID) {
    return AID == 0x8769 || AID == 0x8825 || AID == 0xA005 || AID == 0x014A;
}

TTiffDirectoryRewriter::TTiffDirectoryRewriter(std::shared_ptr<ITiffDirectory> ASource, ITiffRewriteCallback& ACallback)
    : TTiffDirectoryRewriter(std::move(ASource), ACallback, 0, std::make_shared<TTiffRewriteState>()) {}

TTiffDirectoryRewriter::TTiffDirectoryRewriter(std::shared_ptr<ITiffDirectory> ASource, ITiffRewriteCallback& ACallback,
                                               int ADepth, std::shared_ptr<TTiffRewriteState> AState)
    : FSource(std::move(ASource)), FState(std::move(AState)), FDepth(ADepth) {
    if (auto* found = dynamic_cast<IFoundTiffDirectory*>(FSource.get()))
        FSourceSize = found->Parser()->Stream().Size() - found->Parser()->BasePosition();
    FAddingTags = true;
    try {
        ACallback.AddTagsToWrite(*this);
    } catch (...) {
        FAddingTags = false;
        throw;
    }
    FAddingTags = false;
    if (!FIgnored)
        CopySourceTags(ACallback);
}

TTiffDirectoryRewriter::~TTiffDirectoryRewriter() = default;

TTagToWrite* TTiffDirectoryRewriter::FindTagToWrite(TTiffTagID AID) const {
    const auto at = std::lower_bound(FTagsToWrite.begin(), FTagsToWrite.end(), AID,
                                     [](const auto& ATag, TTiffTagID AValue) { return ATag->FInfo.ID < AValue; });
    return at != FTagsToWrite.end() && (*at)->FInfo.ID == AID ? at->get() : nullptr;
}

void TTiffDirectoryRewriter::CheckAdding(TTiffTagID AID) const {
    if (!FAddingTags)
        throw EInvalidOperation("Tags can only be added during AddTagsToWrite");
    if (FindTagToWrite(AID))
        throw ETagAlreadyExists(AID);
}

void TTiffDirectoryRewriter::Insert(std::unique_ptr<TTagToWrite> ATag) {
    const auto at = std::upper_bound(FTagsToWrite.begin(), FTagsToWrite.end(), ATag->FInfo.ID,
                                     [](TTiffTagID AValue, const auto& ATag) { return AValue < ATag->FInfo.ID; });
    FTagsToWrite.insert(at, std::move(ATag));
}

void TTiffDirectoryRewriter::AddTag(std::shared_ptr<ITiffTag> ATag) {
    CheckAdding(ATag->ID());
    Insert(std::make_unique<TExternalTiffTagToWrite>(this, ATag->ID(), static_cast<std::uint16_t>(ATag->DataType()),
                                                     BytesOf(*ATag), ATag->ElementCount(), ATag->OriginalDataOffset()));
}

void TTiffDirectoryRewriter::AddTag(TTiffTagID AID, TTiffDataType ADataType, const IStreamPersist& ASource) {
    CheckAdding(AID);
    TMemoryStream stream;
    ASource.SaveToStream(stream);
    std::vector<std::uint8_t> data(stream.Memory(), stream.Memory() + stream.Size());
    const int size = std::max(1, TiffElementSize(ADataType));
    const auto count = static_cast<std::int32_t>((static_cast<std::int64_t>(data.size()) + size - 1) / size);
    data.resize(static_cast<std::size_t>(count) * size);
    Insert(std::make_unique<TExternalTiffTagToWrite>(this, AID, static_cast<std::uint16_t>(ADataType), std::move(data),
                                                     count, 0));
}

void TTiffDirectoryRewriter::AddSubDirectory(TTiffTagID AOffsetID, std::shared_ptr<ITiffDirectory> ASubDirectory,
                                             ITiffRewriteCallback& ACallback) {
    CheckAdding(AOffsetID);
    std::unique_ptr<TTiffDirectoryRewriter> nested(
        new TTiffDirectoryRewriter(std::move(ASubDirectory), ACallback, FDepth + 1, FState));
    if (nested->Ignored())
        return;
    std::vector<std::unique_ptr<TTiffDirectoryRewriter>> dirs;
    dirs.push_back(std::move(nested));
    Insert(std::make_unique<TTiffSubDirToWrite>(this, AOffsetID, 4, std::move(dirs)));
}

void TTiffDirectoryRewriter::IgnoreDirectory() {
    if (!FAddingTags)
        throw EInvalidOperation("Tags can only be added during AddTagsToWrite");
    FIgnored = true;
}

void TTiffDirectoryRewriter::CopySourceTags(ITiffRewriteCallback& ACallback) {
    // The tags come in file order, possibly unsorted and with repeated IDs (the first one counts). They are
    // gathered, sorted once and merged with the callback's tags: a directory of 65,535 entries stays cheap.
    std::vector<std::unique_ptr<TTagToWrite>> copied;
    const auto merge = [&] {
        std::stable_sort(copied.begin(), copied.end(),
                         [](const auto& A, const auto& B) { return A->FInfo.ID < B->FInfo.ID; });
        std::vector<std::unique_ptr<TTagToWrite>> merged;
        merged.reserve(FTagsToWrite.size() + copied.size());
        auto a = FTagsToWrite.begin();
        for (auto& tag : copied) {
            if (!merged.empty() && merged.back()->FInfo.ID == tag->FInfo.ID)
                continue;
            while (a != FTagsToWrite.end() && (*a)->FInfo.ID <= tag->FInfo.ID)
                merged.push_back(std::move(*a++));
            if (!merged.empty() && merged.back()->FInfo.ID == tag->FInfo.ID)
                continue; // the callback's tag wins
            merged.push_back(std::move(tag));
        }
        while (a != FTagsToWrite.end())
            merged.push_back(std::move(*a++));
        FTagsToWrite = std::move(merged);
    };
    if (auto* found = dynamic_cast<IFoundTiffDirectory*>(FSource.get())) {
        const std::shared_ptr<ITiffParser> parser = found->Parser();
        std::unordered_set<TTiffTagID> offered;
        for (const TTiffTagInfo& info : found->TagInfo()) {
            if (!info.IsWellFormed() || FindTagToWrite(info.ID) || !offered.insert(info.ID).second)
                continue;
            if (!ACallback.KeepSourceTag(*FSource, info.ID, static_cast<TTiffDataType>(info.DataType)))
                continue;
            if (IsTiffPointerTag(info.ID)) {
                // A pointer is only worth keeping with its directories; one that cannot be followed would dangle
                // in the new file, so it is dropped.
                std::vector<std::unique_ptr<TTiffDirectoryRewriter>> dirs = FollowPointer(info, ACallback);
                if (!dirs.empty()) {
                    const std::uint16_t type = info.DataType == 13 ? 13 : 4;
                    copied.push_back(std::make_unique<TTiffSubDirToWrite>(this, info.ID, type, std::move(dirs)));
                    copied.back()->FFromSource = true;
                }
                continue;
            }
            copied.push_back(std::make_unique<TInternaTiffTagToWrite>(this, parser, info));
        }
        merge();
        for (TTiffTagID counts : {TTiffTagID{279}, TTiffTagID{325}, TTiffTagID{514}})
            if (auto* tag = dynamic_cast<TInternaTiffTagToWrite*>(FindTagToWrite(counts)))
                TakeImageData(*tag);
        return;
    }
    // An in-memory directory (an Exif section): its tags are copied as they are, pointers excepted (they have
    // no parser to follow; the callback adds what they lead to).
    for (auto enumerator = FSource->GetEnumerator(); enumerator->MoveNext();) {
        const std::shared_ptr<ITiffTag> tag = enumerator->Current();
        const auto type = static_cast<std::uint16_t>(tag->DataType());
        if (type < 1 || type > 13 || tag->ElementCount() < 0 || FindTagToWrite(tag->ID()))
            continue;
        if (!ACallback.KeepSourceTag(*FSource, tag->ID(), tag->DataType()))
            continue;
        if (IsTiffPointerTag(tag->ID()))
            continue;
        copied.push_back(std::make_unique<TExternalTiffTagToWrite>(this, tag->ID(), type, BytesOf(*tag),
                                                                   tag->ElementCount(), tag->OriginalDataOffset()));
    }
    merge();
}

std::vector<std::unique_ptr<TTiffDirectoryRewriter>> TTiffDirectoryRewriter::FollowPointer(
    const TTiffTagInfo& AInfo, ITiffRewriteCallback& ACallback) {
    std::vector<std::unique_ptr<TTiffDirectoryRewriter>> dirs;
    const bool oneOnly = AInfo.ID != 0x014A;
    if ((AInfo.DataType != 4 && AInfo.DataType != 13) || AInfo.ElementCount < 1 ||
        (oneOnly && AInfo.ElementCount != 1) || FDepth >= MaxNesting)
        return dirs;
    auto* found = dynamic_cast<IFoundTiffDirectory*>(FSource.get());
    const std::shared_ptr<ITiffParser> parser = found->Parser();
    std::vector<std::uint32_t> offsets(static_cast<std::size_t>(AInfo.ElementCount));
    try {
        parser->LoadTagData(AInfo, offsets.data());
    } catch (const EReadError&) {
        return dirs;
    }
    for (const std::uint32_t offset : offsets) {
        // Each directory is written once: a second pointer to it (fan-out, or a loop) is not followed.
        if (!FState->Taken.insert(offset).second)
            continue;
        std::shared_ptr<IFoundTiffDirectory> sub;
        if (!TFoundTiffDirectory::TryCreate(parser, FSource, AInfo.ID, offset, sub))
            continue;
        std::unique_ptr<TTiffDirectoryRewriter> nested(new TTiffDirectoryRewriter(sub, ACallback, FDepth + 1, FState));
        if (!nested->Ignored())
            dirs.push_back(std::move(nested));
    }
    return dirs;
}

// The partner must be a copied tag too; unlike a strict walk in file order it is found also when the file lists
// it after its counts.
void TTiffDirectoryRewriter::TakeImageData(TTagToWrite& ACounts) {
    const TTiffTagID partnerID = ACounts.FInfo.ID == 279 ? 273 : ACounts.FInfo.ID == 325 ? 324 : 513;
    auto* offsets = dynamic_cast<TInternaTiffTagToWrite*>(FindTagToWrite(partnerID));
    auto* counts = dynamic_cast<TInternaTiffTagToWrite*>(&ACounts);
    if (!offsets || !counts || offsets->FInfo.ElementCount != counts->FInfo.ElementCount)
        return;
    const std::uint16_t ot = offsets->FInfo.DataType, ct = counts->FInfo.DataType;
    if (!(ot == 3 || ot == 4 || ot == 13) || !(ct == 3 || ct == 4 || ct == 9))
        return;
    const std::vector<std::uint8_t> offData = offsets->HostData();
    const std::vector<std::uint8_t> cntData = counts->HostData();
    const auto readValue = [](const std::vector<std::uint8_t>& AData, std::uint16_t AType, int AIndex) -> std::int64_t {
        if (AType == 3) {
            std::uint16_t v;
            std::memcpy(&v, AData.data() + AIndex * 2, 2);
            return v;
        }
        std::uint32_t v;
        std::memcpy(&v, AData.data() + AIndex * 4, 4);
        return AType == 9 ? std::int64_t{static_cast<std::int32_t>(v)} : std::int64_t{v};
    };
    TImageTable table;
    table.Offsets = offsets;
    table.Counts = counts;
    for (int i = 0; i < offsets->FInfo.ElementCount; ++i) {
        TImageItem item;
        item.OldOffset = readValue(offData, ot, i);
        item.ByteCount = readValue(cntData, ct, i);
        // Every piece must lie inside the source; a table that points elsewhere is copied as it is.
        if (item.OldOffset <= 7 || item.OldOffset >= FSourceSize || item.ByteCount < 0 ||
            item.ByteCount > FSourceSize - item.OldOffset)
            return;
        table.Items.push_back(item);
    }
    // Both tables are written as LONG values, so their entries say LONG too (a SHORT entry could not hold
    // offsets in a larger file, and entry and values must agree).
    offsets->FInfo.DataType = 4;
    counts->FInfo.DataType = 4;
    offsets->FReplaced = counts->FReplaced = true;
    FImageTables.push_back(std::move(table));
}

// --- Whole-file rewrite ---

class TTiffFileRewriter {
public:
    TTiffFileRewriter(TStream& AIn, TStream& AOut, ITiffRewriteCallback& ACallback) : FIn(AIn), FOut(AOut) {
        FParser = ParseTiff(AIn);
        FEndianness = FParser->Endianness();
        FSourceSize = AIn.Size() - FParser->BasePosition();
        // The whole chain is known before any sub-directory is followed, so that a pointer into the chain is
        // not taken as a second copy of a chain directory.
        std::vector<std::shared_ptr<IFoundTiffDirectory>> chain;
        for (TTiffParserEnumerator e = FParser->GetEnumerator(); e.MoveNext();) {
            chain.push_back(e.Current());
            FState->Taken.insert(DirectoryOffset(chain.back().get()));
        }
        for (auto& source : chain) {
            std::unique_ptr<TTiffDirectoryRewriter> dir(new TTiffDirectoryRewriter(source, ACallback, 0, FState));
            if (!dir->Ignored())
                FChain.push_back(std::move(dir));
            source.reset(); // a long chain keeps only what it writes
        }
    }

    void Run() {
        const std::int64_t start = FOut.Position();
        FindMakerNote();
        for (auto& dir : FChain)
            Layout(*dir);
        std::int64_t total = FRunning;
        if (FMakerNote)
            total = std::max(total, FMakerNoteOffset + FMakerNoteSize);
        // Every byte copied from the source is copied once (shared values stay shared), so the copies cannot
        // outgrow the source; only values that overlap in hostile ways get there. Checked before anything is
        // written.
        if (FCopiedBytes > FSourceSize)
            throw ETiffRewriteError("TIFF values overlap: " + std::to_string(FCopiedBytes) +
                                   " bytes of directories and values in " + std::to_string(FSourceSize) +
                                   " bytes of data");
        if (total > std::int64_t{0xFFFFFFFF})
            throw ETiffRewriteError("The rewritten TIFF data would need offsets beyond 4 GiB");
        if (FOut.Size() < start + total)
            FOut.SetSize(start + total);

        std::uint8_t header[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        header[0] = header[1] = FEndianness == TEndianness::BigEndian ? 'M' : 'I';
        PutTiffWord(header + 2, 42, FEndianness);
        PutTiffLong(header + 4, FChain.empty() ? 0 : static_cast<std::uint32_t>(FChain.front()->FNewOffset),
                    FEndianness);
        FOut.SetPosition(start);
        FOut.WriteBuffer(header, 8);
        for (std::size_t i = 0; i < FChain.size(); ++i) {
            const std::int64_t next = i + 1 < FChain.size() ? FChain[i + 1]->FNewOffset : 0;
            Write(*FChain[i], start, next);
        }
        if (FMakerNote) {
            const std::vector<std::uint8_t> data = FMakerNote->HostData();
            FOut.SetPosition(start + FMakerNoteOffset);
            FOut.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
        }
        FOut.SetPosition(start + total);
    }

private:
    // The maker note of the first directory's Exif sub-directory keeps its place: its inner offsets count from
    // the TIFF header. An offset-schema tag says how far the note was moved since those offsets were made, so
    // the note goes back by that distance (as the Exif save and the maker-note reader read it) and the tag is
    // left out; a distance that would put it outside the file is not applied and the tag is kept.
    void FindMakerNote() {
        if (FChain.empty())
            return;
        auto* exifPtr = dynamic_cast<TTiffSubDirToWrite*>(FChain.front()->FindTagToWrite(0x8769));
        if (!exifPtr || exifPtr->FDirectories.empty())
            return;
        TTiffDirectoryRewriter& exif = *exifPtr->FDirectories.front();
        TTagToWrite* note = exif.FindTagToWrite(0x927C);
        if (!note || note->FInfo.DataType != 7 || note->DataSize() <= 4 || note->OldOffset() <= 7)
            return;
        std::int64_t offset = note->OldOffset();
        if (TTagToWrite* schema = exif.FindTagToWrite(0xEA1D);
            schema && schema->FInfo.DataType == 9 && schema->FInfo.ElementCount == 1) {
            std::int32_t shift;
            const std::vector<std::uint8_t> v = schema->HostData();
            std::memcpy(&shift, v.data(), 4);
            const std::int64_t moved = offset - shift;
            // The note stays within the source's extent: a far shift would only pad the copy with nothing.
            if (moved > 7 && moved + note->DataSize() < 0xFFFFFFF1LL && moved + note->DataSize() <= FSourceSize) {
                offset = moved;
                schema->FSkip = true;
            }
        }
        FMakerNote = note;
        FMakerNoteOffset = offset;
        FMakerNoteSize = note->DataSize();
    }

    // Everything starts on an even offset, as TIFF asks of values and directories.
    std::int64_t Alloc(std::int64_t ASize) {
        FRunning += FRunning & 1;
        if (FMakerNote && !FJumped && FRunning < FMakerNoteOffset + FMakerNoteSize &&
            FRunning + ASize >= FMakerNoteOffset) {
            FRunning = FMakerNoteOffset + FMakerNoteSize;
            FRunning += FRunning & 1;
            FJumped = true;
        }
        const std::int64_t at = FRunning;
        FRunning += ASize;
        return at;
    }

    static int WrittenCount(const TTiffDirectoryRewriter& ADir) {
        int n = 0;
        for (const auto& t : ADir.FTagsToWrite)
            n += t->FSkip ? 0 : 1;
        return n;
    }

    void Layout(TTiffDirectoryRewriter& ADir) {
        const bool foundDir = dynamic_cast<IFoundTiffDirectory*>(ADir.FSource.get()) != nullptr;
        ADir.FNewOffset = Alloc(12 * std::int64_t{WrittenCount(ADir)} + 6);
        if (foundDir)
            FCopiedBytes += 6;
        std::int64_t entry = ADir.FNewOffset + 2;
        for (auto& t : ADir.FTagsToWrite) {
            if (t->FSkip)
                continue;
            if (t->FFromSource)
                FCopiedBytes += 12;
            auto* sub = dynamic_cast<TTiffSubDirToWrite*>(t.get());
            if (t.get() == FMakerNote) {
                t->FNewDataOffset = FMakerNoteOffset;
            } else if (t->DataSize() <= 4) {
                t->FNewDataOffset = entry + 8;
            } else if (auto* internal = dynamic_cast<TInternaTiffTagToWrite*>(t.get()); internal && !internal->FReplaced) {
                // A value that several tags share in the source is written once and stays shared.
                const auto key = std::make_pair(internal->OldOffset(), t->DataSize());
                const auto [at, added] = FCopiedValues.try_emplace(key, 0);
                if (added) {
                    at->second = Alloc(t->DataSize());
                    FCopiedBytes += t->DataSize();
                }
                t->FNewDataOffset = at->second;
            } else {
                t->FNewDataOffset = Alloc(t->DataSize());
                if (sub && t->FFromSource)
                    FCopiedBytes += t->DataSize();
            }
            if (sub)
                for (auto& dir : sub->FDirectories)
                    Layout(*dir);
            entry += 12;
        }
        for (TImageTable& table : ADir.FImageTables)
            for (TImageItem& item : table.Items) {
                const auto [at, added] = FCopiedImage.try_emplace(std::make_pair(item.OldOffset, item.ByteCount), 0);
                if (added) {
                    at->second = Alloc(item.ByteCount);
                    FCopiedBytes += item.ByteCount;
                }
                item.NewOffset = at->second;
            }
        for (TImageTable& table : ADir.FImageTables) {
            std::vector<std::uint8_t> offsets, counts;
            for (const TImageItem& item : table.Items) {
                const auto o = static_cast<std::uint32_t>(item.NewOffset),
                           c = static_cast<std::uint32_t>(item.ByteCount);
                offsets.insert(offsets.end(), reinterpret_cast<const std::uint8_t*>(&o),
                               reinterpret_cast<const std::uint8_t*>(&o) + 4);
                counts.insert(counts.end(), reinterpret_cast<const std::uint8_t*>(&c),
                              reinterpret_cast<const std::uint8_t*>(&c) + 4);
            }
            static_cast<TInternaTiffTagToWrite*>(table.Offsets)->FReplacement = std::move(offsets);
            static_cast<TInternaTiffTagToWrite*>(table.Counts)->FReplacement = std::move(counts);
        }
    }

    static std::vector<std::uint8_t> ValueOf(const TTagToWrite& ATag) {
        if (auto* internal = dynamic_cast<const TInternaTiffTagToWrite*>(&ATag); internal && internal->FReplaced)
            return internal->FReplacement;
        return ATag.HostData();
    }

    void Write(TTiffDirectoryRewriter& ADir, std::int64_t AStart, std::int64_t ANext) {
        std::vector<std::uint8_t> dir;
        dir.reserve(12 * ADir.FTagsToWrite.size() + 6);
        dir.resize(2);
        PutTiffWord(dir.data(), static_cast<std::uint16_t>(WrittenCount(ADir)), FEndianness);
        struct TPending {
            std::int64_t Offset;
            std::vector<std::uint8_t> Bytes;
        };
        std::vector<TPending> outOfLine;
        for (auto& t : ADir.FTagsToWrite) {
            if (t->FSkip)
                continue;
            std::uint8_t entry[12] = {};
            PutTiffWord(entry, t->FInfo.ID, FEndianness);
            PutTiffWord(entry + 2, t->FInfo.DataType, FEndianness);
            PutTiffLong(entry + 4, static_cast<std::uint32_t>(t->FInfo.ElementCount), FEndianness);
            if (t.get() == FMakerNote) {
                PutTiffLong(entry + 8, static_cast<std::uint32_t>(FMakerNoteOffset), FEndianness);
            } else if (t->DataSize() > 4 && FWrittenValues.count(t->FNewDataOffset)) {
                PutTiffLong(entry + 8, static_cast<std::uint32_t>(t->FNewDataOffset), FEndianness);
            } else {
                std::vector<std::uint8_t> value;
                const std::vector<std::uint8_t> host = ValueOf(*t);
                AppendTiffValue(value, host.data(), t->DataSize(), t->FInfo.DataType, FEndianness);
                if (t->DataSize() <= 4) {
                    std::copy(value.begin(), value.end(), entry + 8);
                } else {
                    PutTiffLong(entry + 8, static_cast<std::uint32_t>(t->FNewDataOffset), FEndianness);
                    if (FWrittenValues.insert(t->FNewDataOffset).second) // shared values go out once
                        outOfLine.push_back({t->FNewDataOffset, std::move(value)});
                }
            }
            dir.insert(dir.end(), entry, entry + 12);
        }
        dir.resize(dir.size() + 4);
        PutTiffLong(dir.data() + dir.size() - 4, static_cast<std::uint32_t>(ANext), FEndianness);
        FOut.SetPosition(AStart + ADir.FNewOffset);
        FOut.WriteBuffer(dir.data(), static_cast<std::int64_t>(dir.size()));
        for (const TPending& p : outOfLine) {
            FOut.SetPosition(AStart + p.Offset);
            FOut.WriteBuffer(p.Bytes.data(), static_cast<std::int64_t>(p.Bytes.size()));
        }
        for (auto& t : ADir.FTagsToWrite)
            if (auto* sub = dynamic_cast<TTiffSubDirToWrite*>(t.get()); sub && !t->FSkip)
                for (auto& dir : sub->FDirectories)
                    Write(*dir, AStart, 0);
        for (const TImageTable& table : ADir.FImageTables)
            for (const TImageItem& item : table.Items) {
                if (!FWrittenImage.insert(item.NewOffset).second)
                    continue; // a piece that several table entries share
                FIn.SetPosition(FParser->BasePosition() + item.OldOffset);
                FOut.SetPosition(AStart + item.NewOffset);
                FOut.CopyFrom(FIn, item.ByteCount);
            }
    }

    TStream& FIn;
    TStream& FOut;
    std::shared_ptr<ITiffParser> FParser;
    TEndianness FEndianness = TEndianness::SmallEndian;
    std::vector<std::unique_ptr<TTiffDirectoryRewriter>> FChain;
    std::shared_ptr<TTiffRewriteState> FState = std::make_shared<TTiffRewriteState>();
    std::int64_t FSourceSize = 0;
    std::int64_t FCopiedBytes = 0; // directory and value bytes taken from the source
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> FCopiedValues; // (old offset, size) -> new
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> FCopiedImage;
    std::unordered_set<std::int64_t> FWrittenImage;
    std::unordered_set<std::int64_t> FWrittenValues;
    std::int64_t FRunning = 8;
    TTagToWrite* FMakerNote = nullptr;
    std::int64_t FMakerNoteOffset = 0;
    std::int64_t FMakerNoteSize = 0;
    bool FJumped = false;
};

void RewriteTiff(TStream& AInStream, TStream& AOutStream, ITiffRewriteCallback& ACallback) {
    TTiffFileRewriter rewriter(AInStream, AOutStream, ACallback);
    rewriter.Run();
}
