/*
 * Parses TIFF data from a stream: the parser reads the header and first-directory offset, its
 * enumerator walks the directory chain, and each directory loads its 12-byte entries into
 * TTiffTagInfo records that are checked against the stream size. Tag objects are built from those
 * records on demand and read their values through the parser's LoadTagData, which reverses
 * big-endian bytes. Sub-directories are followed through pointer tags, and an Exif thumbnail is
 * copied out as JPEG. Loading a directory leaves the stream at its next-directory field, and the
 * chain enumerator reads that field straight after constructing each directory, so the two steps
 * must stay in that order.
 */
#include "exif/TiffUtils.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

// Strips only space characters, not tabs; an all-space string comes back empty.
std::string_view Trim(std::string_view AText) {
    while (!AText.empty() && AText.front() == ' ')
        AText.remove_prefix(1);
    while (!AText.empty() && AText.back() == ' ')
        AText.remove_suffix(1);
    return AText;
}

// A leading '+' is removed by hand because std::from_chars rejects it. The whole trimmed text must
// be consumed, so "12x" fails, and an out-of-range value makes from_chars report an error.
bool ParseInt64(std::string_view AText, std::int64_t& AValue) {
    AText = Trim(AText);
    if (!AText.empty() && AText.front() == '+')
        AText.remove_prefix(1);
    if (AText.empty())
        return false;
    const auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), AValue);
    return ec == std::errc() && end == AText.data() + AText.size();
}

// Parses "n/d" or a decimal number into a reduced fraction that must lie within [AMin, AMax] on both parts.
bool ParseFraction(std::string_view AText, std::int64_t AMin, std::int64_t AMax, std::int64_t& ANum,
                   std::int64_t& ADen) {
    // The "n/d" branch is range-checked but not reduced: "6/8" stays 6/8, and "5/0" passes, giving
    // a fraction that reads as missing.
    if (const auto slash = AText.find('/'); slash != std::string_view::npos) {
        if (!ParseInt64(AText.substr(0, slash), ANum) || !ParseInt64(AText.substr(slash + 1), ADen))
            return false;
        return ANum >= AMin && ANum <= AMax && ADen >= AMin && ADen <= AMax;
    }
    std::string_view text = Trim(AText);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(number))
        return false;
    // Keeps four decimal places. "0.25" gives 2500, gcd(2500, 10000) = 2500, so 1/4. "-1.5" gives
    // -15000, gcd 5000, so -3/2. "0.00004" rounds to 0, and gcd(0, 10000) = 10000 gives 0/1.
    const double scaled = std::round(number * 10000.0);
    // Rejects magnitudes an int64 cannot hold before the cast, since its range ends near 9.22e18.
    if (std::fabs(scaled) > 9.0e18)
        return false;
    ANum = static_cast<std::int64_t>(scaled);
    ADen = 10000;
    const std::int64_t divisor = std::gcd(ANum, ADen);
    ANum /= divisor;
    ADen /= divisor;
    // After reduction the denominator divides 10000 and is always in range, so only the numerator
    // is checked; for the unsigned kind this also rejects negatives.
    return ANum >= AMin && ANum <= AMax;
}

// bit_cast keeps the in-memory order, numerator first, so the packed value follows the host's byte
// order.
template <class T> std::uint64_t Pack(const T& AFraction) {
    return std::bit_cast<std::uint64_t>(AFraction);
}

template <class T> T Unpack(std::uint64_t APacked) {
    return std::bit_cast<T>(APacked);
}

} // namespace

// --- TTiffTagInfo ---

bool TTiffTagInfo::IsWellFormed() const {
    // TiffElementSize gives 0 outside 1..13, so those type numbers are refused here.
    if (DataType < 1 || DataType > 13)
        return false;
    // Computed in 64 bits so that a huge count cannot overflow. ElementCount -1 gives a negative
    // size and fails. Example: type 5 (8 bytes) × 3 = 24.
    const std::int64_t size = std::int64_t{ElementCount} * TiffElementSize(DataType);
    return size >= 0 && size <= INT32_MAX;
}

std::int32_t TTiffTagInfo::DataSize() const {
    return IsWellFormed() ? static_cast<std::int32_t>(std::int64_t{ElementCount} * TiffElementSize(DataType)) : 0;
}

// --- Fractions ---

TTiffLongWordFraction TTiffLongWordFraction::FromPackedValue(std::uint64_t APacked) {
    return Unpack<TTiffLongWordFraction>(APacked);
}

std::uint64_t TTiffLongWordFraction::PackedValue() const {
    return Pack(*this);
}

TTiffLongWordFraction TTiffLongWordFraction::CreateFromString(std::string_view AText) {
    std::int64_t num = 0, den = 0;
    // Any parse or range failure yields 0/0, the missing-or-invalid value.
    if (!ParseFraction(AText, 0, UINT32_MAX, num, den))
        return {};
    return {static_cast<std::uint32_t>(num), static_cast<std::uint32_t>(den)};
}

double TTiffLongWordFraction::Quotient() const {
    // A zero denominator gives 0.0 rather than an infinity or NaN.
    return Denominator == 0 ? 0.0 : static_cast<double>(Numerator) / static_cast<double>(Denominator);
}

std::string TTiffLongWordFraction::AsString() const {
    if (Denominator == 0)
        return {};
    // Whole values print without a denominator: 3/1 gives "3", while 1/4 gives "1/4".
    if (Denominator == 1)
        return std::to_string(Numerator);
    return std::to_string(Numerator) + "/" + std::to_string(Denominator);
}

TTiffLongIntFraction TTiffLongIntFraction::FromPackedValue(std::uint64_t APacked) {
    return Unpack<TTiffLongIntFraction>(APacked);
}

std::uint64_t TTiffLongIntFraction::PackedValue() const {
    return Pack(*this);
}

TTiffLongIntFraction TTiffLongIntFraction::CreateFromString(std::string_view AText) {
    std::int64_t num = 0, den = 0;
    if (!ParseFraction(AText, INT32_MIN, INT32_MAX, num, den))
        return {};
    return {static_cast<std::int32_t>(num), static_cast<std::int32_t>(den)};
}

double TTiffLongIntFraction::Quotient() const {
    return Denominator == 0 ? 0.0 : static_cast<double>(Numerator) / static_cast<double>(Denominator);
}

std::string TTiffLongIntFraction::AsString() const {
    if (Denominator == 0)
        return {};
    if (Denominator == 1)
        return std::to_string(Numerator);
    return std::to_string(Numerator) + "/" + std::to_string(Denominator);
}

// --- Directory loading ---

void LoadTiffDirectory(TStream& AStream, TEndianness AEndianness, TMetadataLoadErrors& ALoadErrors,
                       TTiffTagInfoDynArray& ATags, std::int64_t AInternalOffset, std::int64_t AOffset,
                       std::int64_t ABasePosition) {
    // Results are reset first, so every early return leaves only what this call recorded.
    ALoadErrors = {};
    ATags.clear();
    const std::int64_t start = AOffset + ABasePosition;
    const std::int64_t size = AStream.Seek(0, TSeekOrigin::soEnd);
    // The 2-byte entry count must lie inside the stream.
    if (start < 0 || start + 2 > size) {
        ALoadErrors = {TMetadataLoadError::leBadOffset};
        return;
    }
    // Example: size 100 and start 10 leave 88 bytes after the count, room for 7 whole 12-byte
    // entries.
    const std::int64_t maxEntries = (size - start - 2) / 12;
    AStream.SetPosition(start);
    std::uint16_t declared = 0;
    if (!TryReadWordValue(AStream, AEndianness, declared))
        throw EReadError();
    std::int64_t count = declared;
    if (count > maxEntries) { // the count is cut to what the stream can hold before anything is allocated
        count = maxEntries;
        ALoadErrors.Include(TMetadataLoadError::leBadTagCount);
    }
    ATags.reserve(static_cast<std::size_t>(count));
    const bool big = AEndianness == TEndianness::BigEndian;
    for (std::int64_t i = 0; i < count; ++i) {
        TTiffTagInfo info;
        info.HeaderOffset = static_cast<std::uint32_t>(AStream.Position() - ABasePosition);
        std::uint8_t entry[12];
        AStream.ReadBuffer(entry, 12);
        std::uint16_t id, type;
        std::int32_t elements;
        std::uint32_t value;
        // The fields are copied out of the byte buffer with memcpy (ID, type, count, then value or
        // offset) and swapped only for big-endian data.
        std::memcpy(&id, entry, 2);
        std::memcpy(&type, entry + 2, 2);
        std::memcpy(&elements, entry + 4, 4);
        std::memcpy(&value, entry + 8, 4);
        if (big) {
            id = ByteSwapWord(id);
            type = ByteSwapWord(type);
            elements = ByteSwapLongInt(elements);
            value = ByteSwapLongWord(value);
        }
        info.ID = id;
        info.DataType = type;
        info.ElementCount = elements;
        const std::int64_t dataSize = info.DataSize();
        // Values of up to 4 bytes sit in the entry's last 4 bytes. SHORT × 2 (4 bytes) is inline,
        // while SHORT × 3 (6 bytes) uses the offset. A malformed entry has DataSize 0 and also
        // counts as inline.
        if (dataSize <= 4) {
            info.DataOffset = info.HeaderOffset + 8;
        } else {
            // AInternalOffset is 0 except through ParseTiffDirectory. The offset must be at least
            // 8 (past the 8-byte header), fit 32 bits and keep all dataSize bytes inside the
            // stream; otherwise ElementCount -1 makes the entry malformed.
            const std::int64_t d = std::int64_t{value} + AInternalOffset;
            if (d < 8 || d > UINT32_MAX || d + ABasePosition < 0 || d + dataSize + ABasePosition > size) {
                info.ElementCount = -1;
                info.DataOffset = 0;
            } else {
                info.DataOffset = static_cast<std::uint32_t>(d);
            }
        }
        // A bad entry at index 0, or one after a good entry, counts as a bad header. If the count
        // was already cut and entry 0 is bad as well, the table is dropped entirely.
        if (!info.IsWellFormed()) {
            if (i == 0 || ATags.back().IsWellFormed()) {
                ALoadErrors.Include(TMetadataLoadError::leBadTagHeader);
                if (i == 0 && ALoadErrors.Contains(TMetadataLoadError::leBadTagCount)) {
                    ATags.clear();
                    return;
                }
            } else {
                // Two bad entries in a row: the directory is damaged, but each entry stands in its own 12 bytes,
                // so the ones after them (a GPS pointer among them) are still read.
                ALoadErrors.Include(TMetadataLoadError::leBadTagCount);
            }
        }
        // Malformed entries are kept too, so indexes match file order and later good entries still
        // appear.
        ATags.push_back(info);
    }
}

// Example: tag 273 as LONG × 1 gives false, but the same ID with type IFD gives true, because the
// IFD test comes before the ID list.
bool IsSubDirectoryPointer(TTiffTagID AID, std::uint16_t ADataType, std::int32_t AElementCount) {
    if (AElementCount != 1)
        return false;
    if (ADataType == static_cast<std::uint16_t>(TTiffDataType::tdIFD))
        return true;
    if (ADataType != static_cast<std::uint16_t>(TTiffDataType::tdLong))
        return false;
    switch (AID) {
    case 256:
    case 257:
    case 273:
    case 279:
    case 324:
    case 325:
    case 513:
    case 514:
    case 40962:
    case 40963:
        return false;
    default:
        return true;
    }
}

bool TryReadTiffHeader(TStream& AStream, TEndianness& AEndianness, bool AKeepPosition) {
    std::uint8_t b[4];
    const std::int64_t n = AStream.Read(b, 4);
    const bool ok = n == 4 && ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M')) &&
                    ((b[2] == 0x2A && b[3] == 0) || (b[2] == 0 && b[3] == 0x2A));
    if (ok)
        AEndianness = b[2] == 0x2A ? TEndianness::SmallEndian : TEndianness::BigEndian;
    // Seeks back by the count actually read, so a short read of 1 to 3 bytes is undone too. Only a
    // success with AKeepPosition leaves the stream after the 4 bytes.
    if ((!ok || !AKeepPosition) && n > 0)
        AStream.Seek(-n, TSeekOrigin::soCurrent);
    return ok;
}

// --- TTiffParserEnumerator ---

TTiffParserEnumerator::TTiffParserEnumerator(std::shared_ptr<ITiffParser> ASource, std::uint32_t AFirstOffset,
                                             std::int64_t AMaxPossibleOffset)
    : FMaxPossibleOffset(AMaxPossibleOffset), FNextOffset(AFirstOffset), FSource(std::move(ASource)) {}

bool TTiffParserEnumerator::MoveNext() {
    // FNextOffset 0 ends the walk. It marks the end of the chain, it is the start state for a
    // headerless parser, and it is what MoveNext sets after the last directory.
    if (FNextOffset == 0 || !FSource)
        return false;
    FVisited.insert(FNextOffset);
    // Directories are numbered from 0 in chain order. Visited offsets are recorded before reading,
    // so a self-pointer stops the walk.
    auto directory = std::make_shared<TFoundTiffDirectory>(FSource, nullptr, FNextIndex, FNextOffset, 0);
    std::uint32_t next = 0;
    // A next offset is followed only if it is nonzero, unvisited and at most FMaxPossibleOffset.
    const bool read = TryReadLongWordValue(FSource->Stream(), FSource->Endianness(), next);
    // A chain that points back at a directory already read would never end.
    const bool more = read && next != 0 && std::int64_t{next} <= FMaxPossibleOffset &&
                      FVisited.count(next) == 0;
    // This flag backs IsLastDirectory and the thumbnail-directory test.
    directory->FMoreToFollow = more;
    if (more) {
        ++FNextIndex;
        FNextOffset = next;
    } else {
        FNextOffset = 0;
    }
    FCurrent = std::move(directory);
    return true;
}

// --- TTiffParser ---

TTiffParser::TTiffParser(TStream* AStream, TStreamOwnership AStreamOwnership)
    : FStream(AStream), FStreamOwnership(AStreamOwnership) {
    try {
        // File offsets count from where the header starts, not from the stream's start.
        FBasePosition = FStream->Position();
        if (!TryReadTiffHeader(*FStream, FEndianness, true) ||
            !TryReadLongWordValue(*FStream, FEndianness, FFirstDirOffset))
            throw EInvalidTiffData();
        // Example: a 1000-byte stream with the header at 200 gives 796, the last offset whose 4
        // bytes stay inside.
        FMaxOffsetValue = FStream->Size() - FBasePosition - 4;
    } catch (...) {
        // A destructor does not run when its constructor throws, so an owned stream is deleted
        // here before rethrowing.
        if (FStreamOwnership == TStreamOwnership::soOwned)
            delete FStream;
        FStream = nullptr;
        throw;
    }
}

TTiffParser::TTiffParser(TStream& AStream, std::int64_t ABasePosition, TEndianness AEndianness)
    : FBasePosition(ABasePosition), FEndianness(AEndianness), FStream(&AStream) {
    // FFirstDirOffset stays 0, so this parser's enumerator yields no directories.
    FMaxOffsetValue = FStream->Size() - FBasePosition - 4;
}

TTiffParser::~TTiffParser() {
    if (FStreamOwnership == TStreamOwnership::soOwned)
        delete FStream;
}

TTiffParserEnumerator TTiffParser::GetEnumerator() {
    // The parser must already be held by a shared_ptr, as ParseTiff arranges, or shared_from_this
    // throws.
    return TTiffParserEnumerator(shared_from_this(), FFirstDirOffset, FMaxOffsetValue);
}

void TTiffParser::LoadTagData(const TTiffTagInfo& ATagInfo, void* ABuffer) {
    // Malformed entries have size 0 and leave ABuffer untouched.
    const std::int32_t size = ATagInfo.DataSize();
    if (size == 0)
        return;
    FStream->SetPosition(std::int64_t{ATagInfo.DataOffset} + FBasePosition);
    FStream->ReadBuffer(ABuffer, size);
    // Small-endian data is kept exactly as read.
    if (FEndianness != TEndianness::BigEndian)
        return;
    auto* p = static_cast<std::uint8_t*>(ABuffer);
    const int elementSize = TiffElementSize(ATagInfo.DataType);
    // Rationals are swapped as two 32-bit halves, doubles as one 64-bit value.
    const int unit = elementSize == 1                                                           ? 1
                     : elementSize == 2                                                         ? 2
                     : ATagInfo.DataType == static_cast<std::uint16_t>(TTiffDataType::tdDouble) ? 8
                                                                                                : 4;
    if (unit == 1)
        return;
    // Example: a big-endian SHORT × 3 reverses bytes 0-1, 2-3 and 4-5, and a RATIONAL reverses
    // bytes 0-3 and 4-7 separately, so the numerator stays first.
    for (std::int32_t i = 0; i + unit <= size; i += unit)
        std::reverse(p + i, p + i + unit);
}

bool TTiffParser::ParseSubDirectory(ITiffTag& AOffsetTag, std::shared_ptr<IFoundTiffDirectory>& ADirectory) {
    ADirectory.reset();
    const auto type = static_cast<std::uint16_t>(AOffsetTag.DataType());
    if (!IsSubDirectoryPointer(AOffsetTag.ID(), type, AOffsetTag.ElementCount()))
        return false;
    TCustomMemoryStream& data = AOffsetTag.Data();
    std::uint32_t offset = 0;
    // The tag's data already holds the offset in host order, and a tag without data is refused.
    if (data.Size() < 4 || !data.Memory())
        return false;
    std::memcpy(&offset, data.Memory(), 4);
    // The pointing tag's ID becomes the sub-directory's index.
    return TFoundTiffDirectory::TryCreate(shared_from_this(), AOffsetTag.Parent(), AOffsetTag.ID(), offset, ADirectory);
}

bool TTiffParser::ParseSubDirectory(const std::shared_ptr<ITiffDirectory>& AParent, const TTiffTagInfo& ATagInfo,
                                    std::shared_ptr<IFoundTiffDirectory>& ADirectory) {
    ADirectory.reset();
    if (!IsSubDirectoryPointer(ATagInfo.ID, ATagInfo.DataType, ATagInfo.ElementCount))
        return false;
    std::uint32_t offset = 0;
    // IsSubDirectoryPointer allowed only LONG or IFD × 1, so exactly 4 bytes are written.
    LoadTagData(ATagInfo, &offset);
    return TFoundTiffDirectory::TryCreate(shared_from_this(), AParent, ATagInfo.ID, offset, ADirectory);
}

// --- TFoundTiffDirectory ---

TFoundTiffDirectory::TFoundTiffDirectory(std::shared_ptr<ITiffParser> AParser, std::shared_ptr<ITiffDirectory> AParent,
                                         int AIndex, std::int64_t AOffset, std::int64_t AInternalOffset)
    : FIndex(AIndex), FParent(std::move(AParent)), FParser(std::move(AParser)) {
    // Faults caught by the bounds checks go into FLoadErrors; stream read failures can still
    // throw.
    LoadTiffDirectory(FParser->Stream(), FParser->Endianness(), FLoadErrors, FTags, AInternalOffset, AOffset,
                      FParser->BasePosition());
}

bool TFoundTiffDirectory::TryCreate(std::shared_ptr<ITiffParser> AParser, std::shared_ptr<ITiffDirectory> AParent,
                                    int AIndex, std::int64_t AOffset, std::shared_ptr<IFoundTiffDirectory>& AInstance) {
    auto directory = std::make_shared<TFoundTiffDirectory>(std::move(AParser), std::move(AParent), AIndex, AOffset, 0);
    // With load errors, a 2-entry directory is refused and a 3-entry one accepted; an error-free
    // directory is accepted even when empty.
    if (!directory->FLoadErrors.Empty() && directory->FTags.size() <= 2)
        return false;
    AInstance = std::move(directory);
    return true;
}

std::size_t TFoundTiffDirectory::LowerBound(TTiffTagID AID) const {
    // A walk, not a binary search: it relies on ascending order just as far as the file keeps it.
    std::size_t i = 0;
    // Stops at the first ID not below AID, so an out-of-order table can hide a later match.
    while (i < FTags.size() && FTags[i].ID < AID)
        ++i;
    return i;
}

bool TFoundTiffDirectory::FindTag(TTiffTagID AID, std::shared_ptr<ITiffTag>& ATag) {
    ATag.reset();
    const std::size_t i = LowerBound(AID);
    if (i >= FTags.size() || FTags[i].ID != AID)
        return false;
    // Each call builds a new tag, which reads its value from the stream again.
    ATag = std::make_shared<TFoundTiffTag>(shared_from_this(), static_cast<int>(i));
    return true;
}

bool TFoundTiffDirectory::TagExists(TTiffTagID AID, TTiffDataTypes AValidDataTypes, int AMinElementCount,
                                    int AMaxElementCount) {
    const std::size_t i = LowerBound(AID);
    if (i >= FTags.size() || FTags[i].ID != AID)
        return false;
    const TTiffTagInfo& info = FTags[i];
    return AValidDataTypes.Contains(info.DataType) && info.ElementCount >= AMinElementCount &&
           info.ElementCount <= AMaxElementCount;
}

bool TFoundTiffDirectory::IsExifThumbnailDirectory() {
    using enum TTiffDataType;
    // Index 1 is the second directory in the chain, since the enumerator counts from 0.
    return FIndex == 1 && !FMoreToFollow && TagExists(513, {tdShort, tdLong, tdIFD}, 1, 1) &&
           !TagExists(273, TTiffDataTypes::All(), 1, INT_MAX) && !TagExists(324, TTiffDataTypes::All(), 1, INT_MAX);
}

bool TFoundTiffDirectory::TryLoadExifThumbnail(IStreamPersist& ADest) {
    try {
        const std::size_t i = LowerBound(513);
        if (i >= FTags.size() || FTags[i].ID != 513)
            return false;
        const TTiffTagInfo& info = FTags[i];
        using enum TTiffDataType;
        if (!TTiffDataTypes{tdShort, tdLong, tdIFD}.Contains(info.DataType) || info.ElementCount != 1)
            return false;
        std::uint32_t offset = 0;
        // A SHORT value fills 2 bytes, so it gets its own 16-bit variable and is then widened.
        if (info.DataType == static_cast<std::uint16_t>(tdShort)) {
            std::uint16_t shortOffset = 0;
            FParser->LoadTagData(info, &shortOffset);
            offset = shortOffset;
        } else {
            FParser->LoadTagData(info, &offset);
        }
        TStream& stream = FParser->Stream();
        stream.SetPosition(std::int64_t{offset} + FParser->BasePosition());
        if (!IsJPEGStream(stream))
            return false;
        const std::int64_t length = MeasureJPEGData(stream);
        // If the JPEG runs to the stream's end, the stream is passed on directly; otherwise
        // exactly length bytes are copied, so ADest cannot read past the JPEG.
        if (length == stream.Size() - stream.Position()) {
            ADest.LoadFromStream(stream);
        } else {
            TMemoryStream copy;
            copy.CopyFrom(stream, length);
            copy.SetPosition(0);
            ADest.LoadFromStream(copy);
        }
        return true;
    } catch (const std::exception&) { // a broken thumbnail is no thumbnail
        return false;
    }
}

std::shared_ptr<ITiffDirectoryEnumerator> TFoundTiffDirectory::DoGetEnumerator() {
    return std::make_shared<TFoundTiffDirectoryEnumerator>(shared_from_this());
}

// --- TFoundTiffDirectoryEnumerator ---

TFoundTiffDirectoryEnumerator::TFoundTiffDirectoryEnumerator(std::shared_ptr<TFoundTiffDirectory> ASource)
    : FSource(std::move(ASource)) {}

std::shared_ptr<ITiffTag> TFoundTiffDirectoryEnumerator::Current() const {
    // Before the first MoveNext the index is -1, and there is no current tag.
    if (FCurrentIndex < 0)
        return nullptr;
    return std::make_shared<TFoundTiffTag>(FSource, FCurrentIndex);
}

bool TFoundTiffDirectoryEnumerator::MoveNext() {
    // With no tags, TagCount - 1 is -1, so the first call already returns false.
    if (FCurrentIndex >= FSource->TagCount() - 1)
        return false;
    ++FCurrentIndex;
    return true;
}

// --- TFoundTiffTag ---

TFoundTiffTag::TFoundTiffTag(std::shared_ptr<TFoundTiffDirectory> AParent, int AIndex)
    : FParent(AParent.get()), FParentIntf(AParent), FSourcePtr(&AParent->TagInfo()[static_cast<std::size_t>(AIndex)]) {
    // Only well-formed entries with at least one element load a value; the others keep empty data.
    if (FSourcePtr->IsWellFormed() && FSourcePtr->ElementCount > 0) {
        Data().SetSize(FSourcePtr->DataSize());
        AParent->Parser()->LoadTagData(*FSourcePtr, Data().Memory());
    }
    Data().SetDisableChanges(true);
}

// --- Entry points ---

std::shared_ptr<ITiffParser> ParseTiff(TStream& AStream, TStreamOwnership AStreamOwnership) {
    // The header is read at the stream's current position; with soReference the caller keeps the
    // stream alive.
    return std::make_shared<TTiffParser>(&AStream, AStreamOwnership);
}

std::shared_ptr<ITiffParser> ParseTiff(std::unique_ptr<TStream> AStream) {
    // The parser takes ownership and deletes the stream when it is destroyed or when its
    // constructor throws.
    return std::make_shared<TTiffParser>(AStream.release(), TStreamOwnership::soOwned);
}

std::shared_ptr<IFoundTiffDirectory> ParseTiffDirectory(TStream& AStream, TEndianness AEndianness,
                                                        std::int64_t ABasePosition, std::int64_t AOffset,
                                                        std::int64_t AInternalOffset) {
    auto parser = std::make_shared<TTiffParser>(AStream, ABasePosition, AEndianness);
    // The directory holds the headerless parser in FParser, so the parser lives as long as the
    // result.
    return std::make_shared<TFoundTiffDirectory>(std::move(parser), nullptr, -1, AOffset, AInternalOffset);
}
