#include "exif/BaseUtils.h"

namespace {
[[noreturn]] void NotYet() { throw EInvalidOperation("not implemented yet"); }
} // namespace

TUserMemoryStream::TUserMemoryStream(const void* AMemory, std::int64_t ASize) { ChangeMemory(AMemory, ASize); }
void TUserMemoryStream::ChangeMemory(const void* ANewMemory, std::int64_t ANewSize) {
    SetPointer(static_cast<std::uint8_t*>(const_cast<void*>(ANewMemory)), ANewSize);
    FPosition = 0;
}
std::int64_t TUserMemoryStream::Write(const void*, std::int64_t) { throw EStreamError(); }
void TUserMemoryStream::SetSize(std::int64_t) { throw EStreamError(); }

bool HasIPTCDatasetHeader(TStream&) { NotYet(); }

TMetadataBlock::TDataStream::~TDataStream() { FDisableChanges = false; }
std::int64_t TMetadataBlock::TDataStream::Write(const void* ABuffer, std::int64_t ACount) {
    if (FDisableChanges) throw EStreamError();
    return TMemoryStream::Write(ABuffer, ACount);
}
void TMetadataBlock::TDataStream::SetSize(std::int64_t ANewSize) {
    if (FDisableChanges) throw EStreamError();
    TMemoryStream::SetSize(ANewSize);
}
void TMetadataBlock::TDataStream::SetCapacity(std::int64_t ANewCapacity) {
    if (FDisableChanges) throw EStreamError();
    TMemoryStream::SetCapacity(ANewCapacity);
}

TMetadataBlock::TMetadataBlock(const IStreamPersist* ADataSource) : FData(std::make_unique<TDataStream>()) {
    if (ADataSource) ADataSource->SaveToStream(*FData);
}
TMetadataBlock::TMetadataBlock(TStream& ADataSource, std::int64_t ABytesToRead)
    : FData(std::make_unique<TDataStream>()) {
    if (ABytesToRead > 0) FData->CopyFrom(ADataSource, ABytesToRead);
}
TMetadataBlock::~TMetadataBlock() = default;
bool TMetadataBlock::IsExifBlock(bool) { NotYet(); }
bool TMetadataBlock::IsIPTCBlock(bool) { NotYet(); }
bool TMetadataBlock::IsXMPBlock(bool) { NotYet(); }

std::string BytesToHexText(const void*, std::int64_t) { NotYet(); }
std::string BytesToHexText(const std::vector<std::uint8_t>&) { NotYet(); }
std::vector<std::uint8_t> HexTextToBytes(const std::string&) { NotYet(); }

TAdobeBlock::TAdobeBlock() : FSignature("    ") {}
TAdobeBlock::TAdobeBlock(TStream& AStream) : TAdobeBlock() { LoadFromStream(AStream); }
void TAdobeBlock::SetSignature(const std::string&) { NotYet(); }
std::int64_t TAdobeBlock::TotalSize() const { NotYet(); }
void TAdobeBlock::LoadFromStream(TStream&) { NotYet(); }
void TAdobeBlock::SaveToStream(TStream&) const { NotYet(); }

TAdobeResBlockEnumerator::TAdobeResBlockEnumerator(TStream* AStream, TStreamOwnership AStreamOwnership,
                                                   std::shared_ptr<const void> AKeepAlive)
    : FStream(AStream), FStreamOwnership(AStreamOwnership), FKeepAlive(std::move(AKeepAlive)) {}
TAdobeResBlockEnumerator::~TAdobeResBlockEnumerator() {
    if (FStreamOwnership == TStreamOwnership::soOwned) delete FStream;
}
bool TAdobeResBlockEnumerator::MoveNext() { NotYet(); }

TAdobeResBlockParser::TAdobeResBlockParser(TStream* AStream, TStreamOwnership AStreamOwnership, TPSDInfo&)
    : TAdobeResBlockEnumerator(AStream, AStreamOwnership) { NotYet(); }

TUserJPEGSegment::TUserJPEGSegment(std::uint8_t AMarkerNum, const IStreamPersist* ASource)
    : TMetadataBlock(ASource), FMarkerNum(AMarkerNum) {}
bool TUserJPEGSegment::Empty() const { NotYet(); }
void TUserJPEGSegment::LoadFromStream(TStream&) { NotYet(); }
void TUserJPEGSegment::SaveToStream(TStream&) const { NotYet(); }
std::shared_ptr<IAdobeResBlockEnumerator> TUserJPEGSegment::GetEnumerator() { NotYet(); }
bool TUserJPEGSegment::IsAdobeApp13() { NotYet(); }
bool TUserJPEGSegment::IsIPTCBlock(bool) { NotYet(); }

TFoundJPEGSegment::TFoundJPEGSegment(std::uint8_t AMarkerNum, TStream&, std::int64_t)
    : TUserJPEGSegment(AMarkerNum) { NotYet(); }
std::int64_t TFoundJPEGSegment::TotalSize() const { NotYet(); }

TJPEGHeaderParser::TJPEGHeaderParser(TStream* AJPEGStream, const TJPEGMarkers& AMarkersToLookFor,
                                     TStreamOwnership AStreamOwnership)
    : FMarkersToLookFor(AMarkersToLookFor), FStream(AJPEGStream), FStreamOwnership(AStreamOwnership) { NotYet(); }
TJPEGHeaderParser::~TJPEGHeaderParser() { ReleaseStream(); }
bool TJPEGHeaderParser::MoveNext() { NotYet(); }
void TJPEGHeaderParser::ReleaseStream() {
    if (FStreamOwnership == TStreamOwnership::soOwned) delete FStream;
    FStream = nullptr;
}
bool TJPEGHeaderParser::FindEndOfImage() { NotYet(); }

bool IsJPEGStream(TStream&) { NotYet(); }
bool IsPSDStream(TStream&) { NotYet(); }
std::shared_ptr<IJPEGHeaderParser> ScanJPEGSegments(TStream&, const TJPEGMarkers&, TStreamOwnership) { NotYet(); }
std::shared_ptr<IJPEGHeaderParser> ScanJPEGSegments(std::unique_ptr<TStream>, const TJPEGMarkers&) { NotYet(); }
std::int64_t MeasureJPEGData(TStream&, bool) { NotYet(); }
std::shared_ptr<IAdobeResBlockParser> ScanPSDResourceBlocks(TStream&, TPSDInfo&, TStreamOwnership) { NotYet(); }
