#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "exif/StreamHelper.h"
#include "exif/TiffUtils.h"

// Writing TIFF structures: the value encoder shared with the Exif save, and the whole-file TIFF rewriter that
// copies a TIFF image (image data included) with tags added or dropped.

// Appends the host-order value bytes of a tag to AOut in the file's byte order: 1-byte elements raw, 2-byte
// elements as words, DOUBLE as 8-byte values, everything else as a run of 4-byte longs (so each half of a
// rational is swapped on its own). ASize is the byte count (element size x count).
void AppendTiffValue(std::vector<std::uint8_t>& AOut, const std::uint8_t* AData, std::int64_t ASize,
                     std::uint16_t ADataType, TEndianness AEndianness);
void PutTiffWord(std::uint8_t* ADest, std::uint16_t AValue, TEndianness AEndianness);
void PutTiffLong(std::uint8_t* ADest, std::uint32_t AValue, TEndianness AEndianness);

class TTiffDirectoryRewriter;
class TTagToWrite;

// What a whole-file rewrite asks of its caller, once per directory (sub-directories included).
class ITiffRewriteCallback {
public:
    virtual ~ITiffRewriteCallback() = default;
    // The only moment ARewriter accepts AddTag, AddSubDirectory and IgnoreDirectory.
    virtual void AddTagsToWrite(TTiffDirectoryRewriter& ARewriter) = 0;
    // Whether a tag of ASource (not already added by AddTagsToWrite) is copied into the new file.
    virtual bool KeepSourceTag(ITiffDirectory& ASource, TTiffTagID AID, TTiffDataType ADataType) = 0;
};

// A strip, tile or thumbnail piece of image data moved to a new place.
struct TImageItem {
    std::int64_t ByteCount = 0;
    std::int64_t OldOffset = 0;
    std::int64_t NewOffset = 0;
};

// The pieces one offsets tag (273, 324, 513) and its byte-counts partner (279, 325, 514) describe.
struct TImageTable {
    TTagToWrite* Offsets = nullptr;
    TTagToWrite* Counts = nullptr;
    std::vector<TImageItem> Items;
};

struct TTiffRewriteState;

// The tags whose values point at sub-directories: Exif (0x8769), GPS (0x8825), Interoperability (0xA005) and
// SubIFDs (0x014A, one or more directories). A whole-file rewrite follows these and no others; every other
// value is copied as it is, whatever its type and count.
bool IsTiffPointerTag(TTiffTagID AID);

// One directory of the new file: the tags to write (sorted by ID), built from a source directory (a directory
// found by the parser, or an Exif section) and the callback. Within one rewrite every source directory is taken
// once: a second pointer to a directory already taken is dropped.
class TTiffDirectoryRewriter {
public:
    // Builds the tag list: first the callback's AddTagsToWrite, then the source tags the callback keeps.
    TTiffDirectoryRewriter(std::shared_ptr<ITiffDirectory> ASource, ITiffRewriteCallback& ACallback);
    ~TTiffDirectoryRewriter();
    TTiffDirectoryRewriter(const TTiffDirectoryRewriter&) = delete;
    TTiffDirectoryRewriter& operator=(const TTiffDirectoryRewriter&) = delete;

    // Only during AddTagsToWrite (else EInvalidOperation "Tags can only be added during AddTagsToWrite"); an ID
    // already in the list throws ETagAlreadyExists.
    void AddTag(std::shared_ptr<ITiffTag> ATag);
    // A tag whose host-order value is what ASource saves; count = bytes / element size, rounded up.
    void AddTag(TTiffTagID AID, TTiffDataType ADataType, const IStreamPersist& ASource);
    // A nested directory, written where the pointer tag AOffsetID (LONG, count 1) points.
    void AddSubDirectory(TTiffTagID AOffsetID, std::shared_ptr<ITiffDirectory> ASubDirectory,
                         ITiffRewriteCallback& ACallback);
    // Drops the whole directory from the new file.
    void IgnoreDirectory();

    bool Ignored() const { return FIgnored; }
    const std::shared_ptr<ITiffDirectory>& Source() const { return FSource; }
    // The tag with AID in the list, or nullptr.
    TTagToWrite* FindTagToWrite(TTiffTagID AID) const;
    int TagCount() const { return static_cast<int>(FTagsToWrite.size()); }

private:
    friend class TTiffFileRewriter;
    friend class TTiffSubDirToWrite;
    TTiffDirectoryRewriter(std::shared_ptr<ITiffDirectory> ASource, ITiffRewriteCallback& ACallback, int ADepth,
                           std::shared_ptr<TTiffRewriteState> AState);
    void Insert(std::unique_ptr<TTagToWrite> ATag);
    void CheckAdding(TTiffTagID AID) const;
    void CopySourceTags(ITiffRewriteCallback& ACallback);
    // The sub-directories a source pointer tag leads to that can be read and were not taken yet.
    std::vector<std::unique_ptr<TTiffDirectoryRewriter>> FollowPointer(const TTiffTagInfo& AInfo,
                                                                      ITiffRewriteCallback& ACallback);
    void TakeImageData(TTagToWrite& ACounts);

    std::shared_ptr<ITiffDirectory> FSource;
    std::vector<std::unique_ptr<TTagToWrite>> FTagsToWrite;
    std::vector<TImageTable> FImageTables;
    std::shared_ptr<TTiffRewriteState> FState; // shared by every directory of one rewrite
    int FDepth = 0; // nesting below the main chain
    bool FAddingTags = false;
    bool FIgnored = false;
    std::int64_t FNewOffset = 0;
    std::int64_t FSourceSize = 0; // bytes of the source behind its TIFF header, for image-data checks
};

// Rewrites the TIFF file that starts at AInStream's position into AOutStream at its position: the main chain
// of directories with their sub-directories, values and image data laid out anew from offset 8, a maker note
// in the Exif sub-directory kept at its offset. Throws EInvalidTiffData when AInStream holds no TIFF header, when
// its values overlap so that the copy would outgrow the file (hostile input), or when an offset of the new file
// would pass 4 GiB; nothing is written then.
void RewriteTiff(TStream& AInStream, TStream& AOutStream, ITiffRewriteCallback& ACallback);
