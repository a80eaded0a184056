// Typed value access of a section: readers that check type, index and bounds, and setters that add or convert
// the tag as needed.

#include "exif/Exif.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint16_t tdByte = 1, tdAscii = 2, tdShort = 3, tdSByte = 6, tdUndefined = 7;

std::uint16_t TypeNum(TTiffDataType AType) { return static_cast<std::uint16_t>(AType); }

// Writes the ASize low bytes of AValue, least significant first. For example, 0x1234 with a size
// of 2 gives 0x34 then 0x12. The setters hand these bytes to ForceSetElement as the raw value of
// one element.
void WriteLE(std::uint8_t* AP, int ASize, std::uint32_t AValue) {
    for (int i = 0; i < ASize; ++i) AP[i] = static_cast<std::uint8_t>(AValue >> (8 * i));
}

} // namespace

// --- typed getters ---

bool TExifSection::TryGetByteValue(TTiffTagID ATagID, int AIndex, std::uint8_t& AValue) const {
    const TExifTag* tag = Find(ATagID);
    // A missing tag or an index outside 0 to ElementCount-1 returns false, so the read below stays
    // inside the tag's data.
    if (!tag || AIndex < 0 || AIndex >= tag->ElementCount()) return false;
    const std::uint16_t t = TypeNum(tag->DataType());
    // Only one-byte types are read. A SHORT or LONG tag is refused rather than narrowed, so AIndex
    // counts bytes.
    if (t != tdByte && t != tdSByte && t != tdUndefined) return false;
    AValue = tag->DataBytes()[AIndex];
    return true;
}

std::uint8_t TExifSection::GetByteValue(TTiffTagID ATagID, int AIndex, std::uint8_t ADefault, std::uint8_t AMinValue,
                                        std::uint8_t AMaxValue) const {
    std::uint8_t v = 0;
    // A value out of range falls back to ADefault in the same way as a missing tag. For example, 7
    // with a range of 0 to 5 returns ADefault.
    if (!TryGetByteValue(ATagID, AIndex, v) || v < AMinValue || v > AMaxValue) return ADefault;
    return v;
}

bool TExifSection::TryGetWordValue(TTiffTagID ATagID, int AIndex, std::uint16_t& AValue) const {
    const TExifTag* tag = Find(ATagID);
    // TryReadWord on the tag does the checks of type and index.
    return tag && tag->TryReadWord(AIndex, AValue);
}

std::uint16_t TExifSection::GetWordValue(TTiffTagID ATagID, int AIndex, std::uint16_t ADefault,
                                         std::uint16_t AMinValue, std::uint16_t AMaxValue) const {
    std::uint16_t v = 0;
    if (!TryGetWordValue(ATagID, AIndex, v) || v < AMinValue || v > AMaxValue) return ADefault;
    return v;
}

// Without a default, a failed read gives an empty TWordTagValue.
TWordTagValue TExifSection::GetWordValue(TTiffTagID ATagID, int AIndex) const {
    std::uint16_t v = 0;
    return TryGetWordValue(ATagID, AIndex, v) ? TWordTagValue(v) : TWordTagValue();
}

std::int16_t TExifSection::GetSmallIntValue(TTiffTagID ATagID, int AIndex, std::int16_t ADefault,
                                            std::int16_t AMinValue, std::int16_t AMaxValue) const {
    std::uint16_t w = 0;
    if (!TryGetWordValue(ATagID, AIndex, w)) return ADefault;
    // The 16 stored bits are taken as signed before the range check. For example, 0xFFFF reads as
    // -1 and is then compared against AMinValue and AMaxValue.
    const auto v = static_cast<std::int16_t>(w);
    return (v < AMinValue || v > AMaxValue) ? ADefault : v;
}

bool TExifSection::TryGetLongWordValue(TTiffTagID ATagID, int AIndex, std::uint32_t& AValue) const {
    const TExifTag* tag = Find(ATagID);
    return tag && tag->TryReadLongWord(AIndex, AValue);
}

std::uint32_t TExifSection::GetLongWordValue(TTiffTagID ATagID, int AIndex, std::uint32_t ADefault) const {
    std::uint32_t v = 0;
    return TryGetLongWordValue(ATagID, AIndex, v) ? v : ADefault;
}

TLongWordTagValue TExifSection::GetLongWordValue(TTiffTagID ATagID, int AIndex) const {
    std::uint32_t v = 0;
    return TryGetLongWordValue(ATagID, AIndex, v) ? TLongWordTagValue(v) : TLongWordTagValue();
}

std::int32_t TExifSection::GetLongIntValue(TTiffTagID ATagID, int AIndex, std::int32_t ADefault) const {
    std::uint32_t v = 0;
    // The same 32 bits are taken as signed with no range check. For example, 0xFFFFFFFE gives -2.
    return TryGetLongWordValue(ATagID, AIndex, v) ? static_cast<std::int32_t>(v) : ADefault;
}

TLongIntTagValue TExifSection::GetLongIntValue(TTiffTagID ATagID, int AIndex) const {
    std::uint32_t v = 0;
    return TryGetLongWordValue(ATagID, AIndex, v) ? TLongIntTagValue(static_cast<std::int32_t>(v))
                                                   : TLongIntTagValue();
}

TTiffLongWordFraction TExifSection::GetFractionValue(TTiffTagID ATagID, int AIndex,
                                                     TTiffLongWordFraction ADefault) const {
    const TExifTag* tag = Find(ATagID);
    // A missing tag gives ADefault directly; otherwise ReadFraction on the tag decides, and it is
    // handed ADefault for a bad index or type.
    return tag ? tag->ReadFraction(AIndex, ADefault) : ADefault;
}

TTiffLongWordFraction TExifSection::GetFractionValue(TTiffTagID ATagID, int AIndex) const {
    return GetFractionValue(ATagID, AIndex, TTiffLongWordFraction::CreateMissingOrInvalid());
}

TTiffLongIntFraction TExifSection::GetSignedFractionValue(TTiffTagID ATagID, int AIndex,
                                                          TTiffLongIntFraction ADefault) const {
    const TExifTag* tag = Find(ATagID);
    return tag ? tag->ReadSignedFraction(AIndex, ADefault) : ADefault;
}

bool TExifSection::TryGetStringValue(TTiffTagID ATagID, std::string& AValue) const {
    const TExifTag* tag = Find(ATagID);
    // Only ASCII tags with at least one element pass, which keeps p[len - 1] below inside the
    // data.
    if (!tag || TypeNum(tag->DataType()) != tdAscii || tag->ElementCount() < 1) return false;
    const std::uint8_t* p = tag->DataBytes();
    std::size_t len = static_cast<std::size_t>(tag->ElementCount());
    // A final byte below 33 is dropped as a terminator, together with any zeros before it. For
    // example, "ABC\0\0" gives "ABC". A final printable byte is kept, so a string without a
    // terminator is read whole.
    if (p[len - 1] < 33) {
        --len;
        while (len > 0 && p[len - 1] == 0) --len;
    }
    AValue = ExifText::Latin1ToUTF8(p, len);
    return true;
}

std::string TExifSection::GetStringValue(TTiffTagID ATagID, const std::string& ADefault) const {
    std::string v;
    return TryGetStringValue(ATagID, v) ? v : ADefault;
}

bool TExifSection::TryGetWindowsStringValue(TTiffTagID ATagID, std::string& AValue) const {
    const TExifTag* tag = Find(ATagID);
    // The count is in bytes of UTF-16LE plus a two-byte terminator, so 8 bytes give 8/2 - 1 = 3
    // characters. A count of 1 is refused, and a count of 2 or 3 gives an empty string.
    if (!tag || TypeNum(tag->DataType()) != tdByte || tag->ElementCount() <= 1) return false;
    AValue = ExifText::UTF16LEToUTF8(tag->DataBytes(), tag->ElementCount() / 2 - 1);
    return true;
}

std::string TExifSection::GetWindowsStringValue(TTiffTagID ATagID, const std::string& ADefault) const {
    std::string v;
    return TryGetWindowsStringValue(ATagID, v) ? v : ADefault;
}

// --- setters ---

TExifTag& TExifSection::ForceSetElement(TTiffTagID AID, TTiffDataType ADataType, int AIndex, const void* ABytes) {
    // A negative index throws before anything changes. An index past the end makes the tag longer.
    if (AIndex < 0) throw EListError(AIndex);
    TExifTag* tag = Find(AID);
    // An existing tag takes the new type and the larger of its count and AIndex+1. For example, 2
    // elements with an index of 4 become 5. A new tag is created with AIndex+1 elements.
    if (tag)
        tag->UpdateData(ADataType, std::max(tag->ElementCount(), AIndex + 1));
    else
        tag = &InsertNewTag(AID, ADataType, AIndex + 1);
    const int size = TiffElementSize(ADataType);
    // The element's offset is AIndex times the element size of the new type.
    std::uint8_t* dest = tag->DataBytes() + std::size_t(AIndex) * size;
    // Only differing bytes trigger ctData, so setting the same value again sends no change
    // notification from here.
    if (std::memcmp(dest, ABytes, static_cast<std::size_t>(size)) != 0) {
        std::memcpy(dest, ABytes, static_cast<std::size_t>(size));
        tag->Changed(TExifTagChangeType::ctData);
    }
    return *tag;
}

TExifTag& TExifSection::SetByteValue(TTiffTagID ATagID, int AIndex, std::uint8_t AValue) {
    return ForceSetElement(ATagID, TTiffDataType::tdByte, AIndex, &AValue);
}

TExifTag& TExifSection::SetWordValue(TTiffTagID ATagID, int AIndex, std::uint16_t AValue) {
    std::uint8_t b[2];
    WriteLE(b, 2, AValue);
    return ForceSetElement(ATagID, TTiffDataType::tdShort, AIndex, b);
}

TExifTag& TExifSection::SetLongWordValue(TTiffTagID ATagID, int AIndex, std::uint32_t AValue) {
    std::uint8_t b[4];
    WriteLE(b, 4, AValue);
    return ForceSetElement(ATagID, TTiffDataType::tdLong, AIndex, b);
}

template <class TFraction>
void TExifSection::SetFraction(TTiffTagID AID, TTiffDataType AType, int AIndex, TFraction AValue) {
    // A 0/0 value is the missing marker, so it removes an element rather than storing one whenever
    // that element is the last.
    if (AValue.Numerator == 0 && AValue.Denominator == 0) {
        // 0/0 means "missing": at the last element it shortens the tag; in the middle it is stored as it is.
        TExifTag* tag = Find(AID);
        // With no such tag or element there is nothing to shorten, and nothing is added.
        if (!tag || AIndex < 0 || AIndex >= tag->ElementCount()) return;
        if (AIndex == tag->ElementCount() - 1) {
            // Removing the only element deletes the whole tag instead of leaving it with zero
            // elements.
            if (tag->ElementCount() == 1)
                tag->Delete();
            else
                tag->UpdateData(tag->DataType(), tag->ElementCount() - 1);
            return;
        }
    }
    std::uint8_t b[8];
    // The 8 bytes of the fraction object are stored as one element as they are.
    std::memcpy(b, &AValue, 8);
    ForceSetElement(AID, AType, AIndex, b);
}

void TExifSection::SetFractionValue(TTiffTagID ATagID, int AIndex, TTiffLongWordFraction AValue) {
    SetFraction(ATagID, TTiffDataType::tdRational, AIndex, AValue);
}

void TExifSection::SetSignedFractionValue(TTiffTagID ATagID, int AIndex, TTiffLongIntFraction AValue) {
    SetFraction(ATagID, TTiffDataType::tdSRational, AIndex, AValue);
}

void TExifSection::SetStringValue(TTiffTagID ATagID, const std::string& AValue) {
    // An empty string removes the tag rather than storing a lone terminator.
    if (AValue.empty()) {
        Remove(ATagID);
        return;
    }
    // If the owner enforces ASCII, any character above 128 throws before the tag is touched.
    // Otherwise characters beyond Latin-1 become '?' in the conversion.
    if (FOwner && FOwner->EnforceASCII() && ExifText::HasCharAbove128(AValue)) throw ENotOnlyASCIIError();
    std::string bytes = ExifText::UTF8ToLatin1(AValue);
    // The terminator counts as an element, so "AB" is stored as 3 elements.
    bytes.push_back('\0');
    const auto count = static_cast<std::int32_t>(bytes.size());
    TExifTag* tag = Find(ATagID);
    // A new tag is inserted with the final count, and UpdateData then fills in its bytes.
    if (!tag) tag = &InsertNewTag(ATagID, TTiffDataType::tdAscii, count);
    tag->UpdateData(TTiffDataType::tdAscii, count, bytes.data());
}

void TExifSection::SetWindowsStringValue(TTiffTagID ATagID, const std::string& AValue) {
    if (AValue.empty()) {
        Remove(ATagID);
        return;
    }
    std::vector<std::uint8_t> bytes = ExifText::UTF8ToUTF16LE(AValue);
    // Two zero bytes end the string, and the count is in bytes. For example, "Hi" stores 6
    // elements, which TryGetWindowsStringValue reads back as 6/2 - 1 = 2 characters.
    bytes.push_back(0);
    bytes.push_back(0);
    const auto count = static_cast<std::int32_t>(bytes.size());
    TExifTag* tag = Find(ATagID);
    if (!tag) tag = &InsertNewTag(ATagID, TTiffDataType::tdByte, count);
    tag->UpdateData(TTiffDataType::tdByte, count, bytes.data());
}
