// GPS directories anywhere in a TIFF structure. A TIFF image may hang a GPS directory off any directory of its
// chain (a second page, a reduced image), where the Exif model, which reads only the first, never sees it.

#include "exif/LocationData.h"

#include <unordered_set>
#include <vector>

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
