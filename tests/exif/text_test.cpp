// Tag value text: the shapes the GPS reader relies on, element text per type, comma text, writing text back.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exif/Exif.h"

namespace {

using K = TExifSectionKind;

// Builds a tag in the GPS section of AData from host-order bytes.
TExifTag& MakeTag(TExifData& AData, TTiffTagID AID, TTiffDataType AType, int ACount, const void* ABytes) {
    // Adds a tag with the given ID, type and element count to the GPS section; the bytes, if any,
    // are then copied into it by UpdateData.
    TExifTag& tag = AData.GetSection(K::esGPS).Add(AID, AType, ACount);
    // A null ABytes skips UpdateData, so the tag keeps whatever value Add gave it. The write tests
    // depend on this to start from a one-element tag of the chosen type.
    if (ABytes) tag.UpdateData(ABytes);
    return tag;
}

// Copies the values' bytes in host order, so Raw<std::uint32_t>({40, 1}) yields 8 bytes that a
// tdRational tag reads as the fraction 40/1.
template <class T> std::vector<std::uint8_t> Raw(std::initializer_list<T> AValues) {
    std::vector<std::uint8_t> out(AValues.size() * sizeof(T));
    std::memcpy(out.data(), std::data(AValues), out.size());
    return out;
}

// Numerators and denominators alternate: {40, 1, 4523, 100} is the two elements 40/1 and 4523/100.
std::vector<std::uint8_t> Fractions(std::initializer_list<std::uint32_t> ANumDen) { return Raw<std::uint32_t>(ANumDen); }

// One reading case: the type and element count of the tag, its host-order bytes, and the text
// AsString must produce.
struct TTextCase {
    const char* Name;
    TTiffDataType Type;
    int Count;
    std::vector<std::uint8_t> Bytes;
    std::string Want;
};
class TagText : public ::testing::TestWithParam<TTextCase> {};

// Every case is built with tag ID 10 in the GPS section, so the text depends only on type, count
// and bytes.
TEST_P(TagText, AsString) {
    const TTextCase& c = GetParam();
    TExifData data;
    const TExifTag& tag = MakeTag(data, 10, c.Type, c.Count, c.Bytes.data());
    EXPECT_EQ(tag.AsString(), c.Want);
    // The second call reads the cached text, so it must equal the first computed one.
    EXPECT_EQ(tag.AsString(), c.Want); // cached
    EXPECT_EQ(tag.ToString(), c.Want);
}

// The cases fix these rules. A whole rational drops "/1" (40/1 gives "40"), and 0/0 prints as an
// empty element ("40,26,"). ASCII drops only the final terminator, so inner zeros stay. Undefined
// bytes print as uppercase hex with no separator. SLong reads the bits of 4294967295 as -1. Large
// doubles print in exponent form ("1E20").
INSTANTIATE_TEST_SUITE_P(
    ExifText, TagText,
    ::testing::Values(
        TTextCase{"AsciiRef", TTiffDataType::tdAscii, 2, {'N', 0}, "N"},
        TTextCase{"AsciiOneElement", TTiffDataType::tdAscii, 1, {0}, ""},
        TTextCase{"AsciiInnerZerosStay", TTiffDataType::tdAscii, 4, {'A', 'B', 0, 0}, std::string("AB\0", 3)},
        TTextCase{"Latitude", TTiffDataType::tdRational, 3, Fractions({40, 1, 26, 1, 4523, 100}), "40,26,4523/100"},
        TTextCase{"Longitude", TTiffDataType::tdRational, 3, Fractions({3, 1, 4231, 100, 0, 1}), "3,4231/100,0"},
        TTextCase{"MissingLastElement", TTiffDataType::tdRational, 3, Fractions({40, 1, 26, 1, 0, 0}), "40,26,"},
        TTextCase{"DecimalDegrees", TTiffDataType::tdRational, 3, Fractions({404523, 10000, 0, 1, 0, 1}),
                  "404523/10000,0,0"},
        TTextCase{"OneRational", TTiffDataType::tdRational, 1, Fractions({72, 1}), "72"},
        TTextCase{"BigRational", TTiffDataType::tdRational, 1, Fractions({3000000000u, 7}), "3000000000/7"},
        TTextCase{"SignedWhole", TTiffDataType::tdSRational, 1, Raw<std::int32_t>({-5, 1}), "-5"},
        TTextCase{"SignedFraction", TTiffDataType::tdSRational, 1, Raw<std::int32_t>({-5, 3}), "-5/3"},
        TTextCase{"VersionBytes", TTiffDataType::tdByte, 4, {2, 2, 0, 0}, "2,2,0,0"},
        TTextCase{"Undefined", TTiffDataType::tdUndefined, 4, {0x30, 0x32, 0x32, 0x30}, "30323230"},
        TTextCase{"UndefinedHexUpper", TTiffDataType::tdUndefined, 3, {0x00, 0xAB, 0xFF}, "00ABFF"},
        TTextCase{"LongMax", TTiffDataType::tdLong, 1, Raw<std::uint32_t>({4294967295u}), "4294967295"},
        TTextCase{"SLongSameBits", TTiffDataType::tdSLong, 1, Raw<std::uint32_t>({4294967295u}), "-1"},
        TTextCase{"SByte", TTiffDataType::tdSByte, 2, {0xFF, 0x7F}, "-1,127"},
        TTextCase{"SShort", TTiffDataType::tdSShort, 1, Raw<std::int16_t>({-300}), "-300"},
        TTextCase{"Shorts", TTiffDataType::tdShort, 2, Raw<std::uint16_t>({65535, 0}), "65535,0"},
        TTextCase{"ShortNoElements", TTiffDataType::tdShort, 0, {}, ""},
        TTextCase{"Floats", TTiffDataType::tdFloat, 2, Raw<float>({1.5f, 2.25f}), "1.5,2.25"},
        TTextCase{"Double", TTiffDataType::tdDouble, 1, Raw<double>({0.1}), "0.1"},
        TTextCase{"DoubleLarge", TTiffDataType::tdDouble, 1, Raw<double>({1e20}), "1E20"},
        TTextCase{"Ifd", TTiffDataType::tdIFD, 1, Raw<std::int32_t>({26}), "26"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Three elements give valid indexes 0 to 2. Index 3 and index -1 both throw EListError, and the
// message carries the bad index.
TEST(ExifText, ElementAsStringChecksTheIndex) {
    TExifData data;
    const auto bytes = Fractions({40, 1, 26, 1, 4523, 100});
    const TExifTag& tag = MakeTag(data, 2, TTiffDataType::tdRational, 3, bytes.data());
    EXPECT_EQ(tag.ElementAsString(2), "4523/100");
    try {
        (void)tag.ElementAsString(3);
        FAIL() << "no exception";
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (3)");
    }
    EXPECT_THROW((void)tag.ElementAsString(-1), EListError);
}

// The cached text is dropped when the bytes or the element count change, but not when the ID
// changes.
TEST(ExifText, CacheFollowsValueChanges) {
    TExifData data;
    const auto first = Fractions({1, 1, 2, 1});
    TExifTag& tag = MakeTag(data, 2, TTiffDataType::tdRational, 2, first.data());
    EXPECT_EQ(tag.AsString(), "1,2");
    const auto second = Fractions({5, 2, 7, 1});
    // The new bytes 5/2 and 7/1 must replace the cached "1,2" with "5/2,7".
    tag.UpdateData(second.data());
    EXPECT_EQ(tag.AsString(), "5/2,7");
    // Cutting the count to 1 keeps the first element only, so "5/2,7" becomes "5/2".
    tag.SetElementCount(1);
    EXPECT_EQ(tag.AsString(), "5/2");
    tag.SetID(3); // an ID change keeps the text
    EXPECT_EQ(tag.AsString(), "5/2");
}

// The same six bytes read as UTF-16 text only for WindowsTitle in the general section. Through
// MakeTag, in the GPS section, they print as a byte list.
TEST(ExifText, WindowsTextIsUTF16InGeneralOnly) {
    TExifData data;
    const std::vector<std::uint8_t> hi = {'H', 0, 'i', 0, 0, 0};
    TExifTag& general = data.GetSection(K::esGeneral).Add(ExifTag::WindowsTitle, TTiffDataType::tdByte, 6);
    general.UpdateData(hi.data());
    // "H\0i\0\0\0" decodes as the UTF-16 units 'H' and 'i' and ends at the zero unit, giving "Hi".
    EXPECT_EQ(general.AsString(), "Hi");
    const TExifTag& elsewhere = MakeTag(data, ExifTag::WindowsTitle, TTiffDataType::tdByte, 6, hi.data());
    EXPECT_EQ(elsewhere.AsString(), "72,0,105,0,0,0");
}

// One write case: the text given to SetAsString, the element count it must produce, and the text
// computed afresh afterwards.
struct TWriteCase {
    const char* Name;
    TTiffDataType Type;
    std::string Text;
    int WantCount;
    std::string WantText; // AsString after the value changes again (the cache holds Text until then)
};
class WriteText : public ::testing::TestWithParam<TWriteCase> {};

// Each tag starts with one element of the chosen type and no bytes written, so WantCount comes
// only from parsing Text.
TEST_P(WriteText, StoresAndReadsBack) {
    const TWriteCase& c = GetParam();
    TExifData data;
    TExifTag& tag = MakeTag(data, 10, c.Type, 1, nullptr);
    tag.SetAsString(c.Text);
    EXPECT_EQ(tag.ElementCount(), c.WantCount);
    // Right after writing, AsString returns Text exactly as given, for example "1 2, 3" rather
    // than "1,2,3".
    EXPECT_EQ(tag.AsString(), c.Text);
    tag.Changed(); // the value "changed": the text is computed anew
    EXPECT_EQ(tag.AsString(), c.WantText);
}

// Worked values: "0.5" is stored as 1/2. "4294967297", which is 2^32 + 1, keeps its low 32 bits
// and reads back as 1. "Hello" needs 6 elements, counting its terminator. "0aBf1" gives 2 bytes:
// the odd last digit is dropped, and the text reads back as "0ABF".
INSTANTIATE_TEST_SUITE_P(
    ExifText, WriteText,
    ::testing::Values(TWriteCase{"Shorts", TTiffDataType::tdShort, "1,2,3", 3, "1,2,3"},
                      TWriteCase{"BlanksSeparate", TTiffDataType::tdShort, "1 2, 3", 3, "1,2,3"},
                      TWriteCase{"HalfIsOneOverTwo", TTiffDataType::tdRational, "0.5", 1, "1/2"},
                      TWriteCase{"Fractions", TTiffDataType::tdRational, "40,26,4523/100", 3, "40,26,4523/100"},
                      TWriteCase{"SignedFraction", TTiffDataType::tdSRational, "-5/3", 1, "-5/3"},
                      TWriteCase{"LongCutTo32Bits", TTiffDataType::tdLong, "4294967297", 1, "1"},
                      TWriteCase{"SLongNegative", TTiffDataType::tdSLong, "-7", 1, "-7"},
                      TWriteCase{"Ascii", TTiffDataType::tdAscii, "Hello", 6, "Hello"},
                      TWriteCase{"UndefinedHex", TTiffDataType::tdUndefined, "0aBf1", 2, "0ABF"},
                      TWriteCase{"Float", TTiffDataType::tdFloat, "1.5,-2", 2, "1.5,-2"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// One failing write case: the type, the text to write, and the exact exception message expected.
struct TBadWriteCase {
    const char* Name;
    TTiffDataType Type;
    std::string Text;
    std::string WantMessage;
};
class BadWriteText : public ::testing::TestWithParam<TBadWriteCase> {};

// A failed SetAsString must throw and leave both the element count and the computed text as they
// were before the call.
TEST_P(BadWriteText, RaisesAndKeepsTheOldValue) {
    const TBadWriteCase& c = GetParam();
    TExifData data;
    TExifTag& tag = MakeTag(data, 10, c.Type, 1, nullptr);
    const std::string before = tag.AsString();
    try {
        tag.SetAsString(c.Text);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), c.WantMessage);
    }
    EXPECT_EQ(tag.ElementCount(), 1);
    EXPECT_EQ(tag.AsString(), before);
}

// The cases reject out-of-range integers (300 for a byte, -1 for a short), tokens that do not
// parse, quoting the whole bad token, a non-hex digit, and any byte outside ASCII, here a UTF-8
// "é".
INSTANTIATE_TEST_SUITE_P(
    ExifText, BadWriteText,
    ::testing::Values(
        TBadWriteCase{"ByteOutOfRange", TTiffDataType::tdByte, "1,300", "Range check error"},
        TBadWriteCase{"ShortNegative", TTiffDataType::tdShort, "-1", "Range check error"},
        TBadWriteCase{"NotANumber", TTiffDataType::tdShort, "1,x", "'x' is not a valid integer value"},
        TBadWriteCase{"NotAFloat", TTiffDataType::tdDouble, "1.5.2", "'1.5.2' is not a valid floating point value"},
        TBadWriteCase{"BadHex", TTiffDataType::tdUndefined, "0G", "Invalid hex string (0G)"},
        TBadWriteCase{"NotASCII", TTiffDataType::tdAscii, "Caf\xC3\xA9", "Tag may contain only ASCII string data"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Empty text leaves no elements at all, even though the tag started with three, rather than one
// zero element.
TEST(ExifText, EmptyTextEmptiesTheValue) {
    TExifData data;
    TExifTag& tag = MakeTag(data, 10, TTiffDataType::tdShort, 3, nullptr);
    tag.SetAsString("");
    EXPECT_EQ(tag.ElementCount(), 0);
    EXPECT_EQ(tag.AsString(), "");
}

// A list of items and the single comma text that stands for it in both directions.
struct TCommaCase {
    const char* Name;
    std::vector<std::string> Items;
    std::string Text;
};
class CommaText : public ::testing::TestWithParam<TCommaCase> {};

// The join and the split are checked against the same pair, so each case must round-trip exactly.
TEST_P(CommaText, JoinAndSplitAreInverse) {
    const TCommaCase& c = GetParam();
    EXPECT_EQ(ExifText::JoinCommaText(c.Items), c.Text);
    EXPECT_EQ(ExifText::SplitCommaText(c.Text), c.Items);
}

// Items holding a comma or a blank are quoted, and inner quotes are doubled. An empty item stays
// as an empty field, so "40,26," splits into three items with the last one empty.
INSTANTIATE_TEST_SUITE_P(ExifText, CommaText,
                         ::testing::Values(TCommaCase{"Plain", {"1", "2", "3"}, "1,2,3"},
                                           TCommaCase{"EmptyLast", {"40", "26", ""}, "40,26,"},
                                           TCommaCase{"EmptyMiddle", {"1", "", "3"}, "1,,3"},
                                           TCommaCase{"DecimalComma", {"1,5", "2,25"}, "\"1,5\",\"2,25\""},
                                           TCommaCase{"Blank", {"a b", "c"}, "\"a b\",c"},
                                           TCommaCase{"Quote", {"say \"hi\""}, "\"say \"\"hi\"\"\""}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
