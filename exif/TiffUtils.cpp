#include "exif/TiffUtils.h"

namespace {
[[noreturn]] void NotYet() { throw EInvalidOperation("not implemented yet"); }
} // namespace

bool TTiffTagInfo::IsWellFormed() const { NotYet(); }
std::int32_t TTiffTagInfo::DataSize() const { NotYet(); }

TTiffLongWordFraction TTiffLongWordFraction::FromPackedValue(std::uint64_t) { NotYet(); }
std::uint64_t TTiffLongWordFraction::PackedValue() const { NotYet(); }
TTiffLongWordFraction TTiffLongWordFraction::CreateFromString(std::string_view) { NotYet(); }
double TTiffLongWordFraction::Quotient() const { NotYet(); }
std::string TTiffLongWordFraction::AsString() const { NotYet(); }
TTiffLongIntFraction TTiffLongIntFraction::FromPackedValue(std::uint64_t) { NotYet(); }
std::uint64_t TTiffLongIntFraction::PackedValue() const { NotYet(); }
TTiffLongIntFraction TTiffLongIntFraction::CreateFromString(std::string_view) { NotYet(); }
double TTiffLongIntFraction::Quotient() const { NotYet(); }
std::string TTiffLongIntFraction::AsString() const { NotYet(); }

TTiffParserEnumerator::TTiffParserEnumerator(std::shared_ptr<ITiffParser> ASource, std::uint32_t AFirstOffset,
                                             std::int64_t AMaxPossibleOffset)
    : FMaxPossibleOffset(AMaxPossibleOffset), FNextOffset(AFirstOffset), FSource(std::move(ASource)) {}
bool TTiffParserEnumerator::MoveNext() { NotYet(); }

TTiffParser::TTiffParser(TStream* AStream, TStreamOwnership AStreamOwnership)
    : FStream(AStream), FStreamOwnership(AStreamOwnership) { NotYet(); }
TTiffParser::TTiffParser(TStream& AStream, std::int64_t ABasePosition, TEndianness AEndianness)
    : FBasePosition(ABasePosition), FEndianness(AEndianness), FStream(&AStream) {}
TTiffParser::~TTiffParser() {
    if (FStreamOwnership == TStreamOwnership::soOwned) delete FStream;
}
TTiffParserEnumerator TTiffParser::GetEnumerator() { NotYet(); }
void TTiffParser::LoadTagData(const TTiffTagInfo&, void*) { NotYet(); }
bool TTiffParser::ParseSubDirectory(ITiffTag&, std::shared_ptr<IFoundTiffDirectory>&) { NotYet(); }
bool TTiffParser::ParseSubDirectory(const std::shared_ptr<ITiffDirectory>&, const TTiffTagInfo&,
                                    std::shared_ptr<IFoundTiffDirectory>&) { NotYet(); }

TFoundTiffDirectory::TFoundTiffDirectory(std::shared_ptr<ITiffParser> AParser, std::shared_ptr<ITiffDirectory> AParent,
                                         int AIndex, std::int64_t, std::int64_t)
    : FIndex(AIndex), FParent(std::move(AParent)), FParser(std::move(AParser)) { NotYet(); }
bool TFoundTiffDirectory::TryCreate(std::shared_ptr<ITiffParser>, std::shared_ptr<ITiffDirectory>, int, std::int64_t,
                                    std::shared_ptr<IFoundTiffDirectory>&) { NotYet(); }
bool TFoundTiffDirectory::FindTag(TTiffTagID, std::shared_ptr<ITiffTag>&) { NotYet(); }
bool TFoundTiffDirectory::TagExists(TTiffTagID, TTiffDataTypes, int, int) { NotYet(); }
bool TFoundTiffDirectory::IsExifThumbnailDirectory() { NotYet(); }
bool TFoundTiffDirectory::TryLoadExifThumbnail(IStreamPersist&) { NotYet(); }
std::shared_ptr<ITiffDirectoryEnumerator> TFoundTiffDirectory::DoGetEnumerator() { NotYet(); }
std::size_t TFoundTiffDirectory::LowerBound(TTiffTagID) const { NotYet(); }

TFoundTiffDirectoryEnumerator::TFoundTiffDirectoryEnumerator(std::shared_ptr<TFoundTiffDirectory> ASource)
    : FSource(std::move(ASource)) {}
std::shared_ptr<ITiffTag> TFoundTiffDirectoryEnumerator::Current() const { NotYet(); }
bool TFoundTiffDirectoryEnumerator::MoveNext() { NotYet(); }

TFoundTiffTag::TFoundTiffTag(std::shared_ptr<TFoundTiffDirectory> AParent, int AIndex)
    : FParent(AParent.get()), FParentIntf(AParent), FSourcePtr(&AParent->TagInfo()[static_cast<std::size_t>(AIndex)]) {}

bool TryReadTiffHeader(TStream&, TEndianness&, bool) { NotYet(); }
std::shared_ptr<ITiffParser> ParseTiff(TStream&, TStreamOwnership) { NotYet(); }
std::shared_ptr<ITiffParser> ParseTiff(std::unique_ptr<TStream>) { NotYet(); }
std::shared_ptr<IFoundTiffDirectory> ParseTiffDirectory(TStream&, TEndianness, std::int64_t, std::int64_t,
                                                        std::int64_t) { NotYet(); }
bool IsSubDirectoryPointer(TTiffTagID, std::uint16_t, std::int32_t) { NotYet(); }
void LoadTiffDirectory(TStream&, TEndianness, TMetadataLoadErrors&, TTiffTagInfoDynArray&, std::int64_t, std::int64_t,
                       std::int64_t) { NotYet(); }
