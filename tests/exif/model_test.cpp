// The Exif model: sections kept sorted, change notification, value conversion, typed access.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exif/Exif.h"
#include "support/ExifFixtures.h"

namespace {

using K = TExifSectionKind;

// Collects tag IDs in the section's own iteration order, so comparing against a sorted vector
// checks that the section keeps its tags sorted by ID.
std::vector<TTiffTagID> IDs(const TExifSection& ASection) {
    std::vector<TTiffTagID> ids;
    for (const TExifTag& tag : ASection) ids.push_back(tag.ID());
    return ids;
}

// The fatal assertion ends only this helper, not the calling test, so a caller goes on to check an
// empty model if the load fails.
void LoadBytes(TExifData& AData, const fx::TBytes& ABytes) {
    TMemoryStream stream;
    fx::LoadInto(stream, ABytes);
    ASSERT_TRUE(AData.LoadFromGraphic(stream));
}

// The GPS position adds four tags to the GPS section, which the walk test checks as IDs 1 to 4;
// IFD0 and the Exif sub-directory get one or two tags each, so several sections are non-empty.
fx::TBytes JpegWithGps() {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Maker").Ascii(0x0110, "Model");
    tiff.Exif().Short(0x8827, {100});
    tiff.Gps().GpsPosition('N', {{40, 1}, {26, 1}, {4523, 100}}, 'E', {{3, 1}, {4231, 100}, {0, 1}});
    return fx::TJpegBuilder().Exif(tiff.Build()).Build();
}

// The range-for over the data must yield every section kind, each once, in the order of
// AllExifSectionKinds, whether or not a section holds tags.
TEST(ExifModel, WalkVisitsSixSectionsInKindOrder) {
    TExifData data;
    LoadBytes(data, JpegWithGps());
    std::vector<TExifSectionKindEx> kinds;
    for (TExifSection& section : data) kinds.push_back(section.Kind());
    EXPECT_EQ(kinds, std::vector<TExifSectionKindEx>(AllExifSectionKinds.begin(), AllExifSectionKinds.end()));
    EXPECT_EQ(IDs(data.GetSection(K::esGPS)), (std::vector<TTiffTagID>{1, 2, 3, 4}));

    // The MoveNext/Current enumerator gives the same walk.
    auto e = data.GetEnumerator();
    // n counts the successful MoveNext calls, so the final check of 6 also proves the enumerator
    // stops after the last kind.
    int n = 0;
    while (e.MoveNext()) EXPECT_EQ(e.Current().Kind(), AllExifSectionKinds[std::size_t(n++)]);
    EXPECT_EQ(n, 6);
}

// The GPS section holds four tags after the load, yet OnChange must fire once for the whole Clear,
// not once per removed tag.
TEST(ExifModel, ClearingGpsMarksModifiedAndNotifiesOnce) {
    TExifData data;
    LoadBytes(data, JpegWithGps());
    ASSERT_FALSE(data.Modified());
    int changes = 0;
    data.OnChange = [&changes](TCustomExifData&) { ++changes; };

    TExifSection& gps = data.GetSection(K::esGPS);
    gps.Clear();
    EXPECT_EQ(gps.Count(), 0);
    EXPECT_TRUE(gps.Modified());
    EXPECT_TRUE(data.Modified());
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(gps.LoadErrors().Empty());
    // Emptying the GPS section leaves the GPS sub-directory pointer in the general section in
    // place.
    EXPECT_NE(data.GetSection(K::esGeneral).Find(ExifTag::GPSSubDirectory), nullptr);

    // Clearing an empty section changes nothing.
    data.SetModified(false);
    gps.Clear();
    EXPECT_FALSE(data.Modified());
    EXPECT_EQ(changes, 1);
}

// BeginUpdate calls nest like a counter: edits in two different sections fire nothing until the
// outermost EndUpdate, which then fires exactly once; clearing Modified afterwards fires nothing.
TEST(ExifModel, NestedUpdatesNotifyOnceAtTheOutermostEnd) {
    TExifData data;
    int changes = 0;
    data.OnChange = [&changes](TCustomExifData&) { ++changes; };
    data.BeginUpdate();
    data.BeginUpdate();
    data.GetSection(K::esGeneral).SetWordValue(0x0112, 0, 1);
    data.GetSection(K::esGPS).SetStringValue(1, "N");
    data.EndUpdate();
    EXPECT_EQ(changes, 0);
    data.EndUpdate();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(data.Modified());
    data.SetModified(false);
    EXPECT_FALSE(data.Modified());
    EXPECT_EQ(changes, 1);
}

// Deleting the tag the loop is standing on must not skip its successor: after 20 goes, 30 is still
// visited, and deleting the last tag, 50, ends the walk normally.
TEST(ExifModel, DeletingTheCurrentTagDuringAWalkSkipsNothing) {
    TExifData data;
    TExtendableExifSection& section = data.GetSection(K::esGeneral);
    for (TTiffTagID id : {10, 20, 30, 40, 50}) section.Add(id, TTiffDataType::tdShort, 1);
    std::vector<TTiffTagID> visited;
    for (TExifTag& tag : section) {
        visited.push_back(tag.ID());
        if (tag.ID() == 20 || tag.ID() == 50) tag.Delete();
    }
    EXPECT_EQ(visited, (std::vector<TTiffTagID>{10, 20, 30, 40, 50}));
    EXPECT_EQ(IDs(section), (std::vector<TTiffTagID>{10, 30, 40}));
}

// Add inserts by unsigned ID wherever it is called from, so adding 2, 7, 5 and 0xFFFF yields 2, 5,
// 7, 65535.
TEST(ExifModel, AddKeepsIDOrderAndRefusesDuplicates) {
    TExifData data;
    TExtendableExifSection& section = data.GetSection(K::esDetails);
    section.Add(2, TTiffDataType::tdShort, 1);
    section.Add(7, TTiffDataType::tdShort, 1);
    section.Add(5, TTiffDataType::tdShort, 1);
    section.Add(0xFFFF, TTiffDataType::tdShort, 1); // unsigned order: 65535 is last
    EXPECT_EQ(IDs(section), (std::vector<TTiffTagID>{2, 5, 7, 0xFFFF}));
    try {
        section.Add(7, TTiffDataType::tdLong, 1);
        // Reached only if the duplicate Add returned normally.
        FAIL() << "no exception";
    } catch (const ETagAlreadyExists& e) {
        EXPECT_STREQ(e.what(), "Tag with ID of \"7\" already exists in section");
    }
    EXPECT_EQ(section.Count(), 4);
    // The refused Add left the first tag 7 untouched, including its SHORT type.
    EXPECT_EQ(section.Find(7)->DataType(), TTiffDataType::tdShort);
}

// SetID re-sorts the tag at once: 9 becomes 1 and moves to the front, giving 1, 2, 5; a taken ID
// throws and the old ID stays.
TEST(ExifModel, ChangingAnIDResortsAndRefusesATakenID) {
    TExifData data;
    TExtendableExifSection& section = data.GetSection(K::esGeneral);
    section.Add(2, TTiffDataType::tdShort, 1);
    TExifTag& tag = section.Add(9, TTiffDataType::tdShort, 1);
    section.Add(5, TTiffDataType::tdShort, 1);
    tag.SetID(1);
    EXPECT_EQ(IDs(section), (std::vector<TTiffTagID>{1, 2, 5}));
    EXPECT_THROW(tag.SetID(5), ETagAlreadyExists);
    EXPECT_EQ(tag.ID(), 1);
}

// Changing the type from SHORT to LONG converts the elements one by one and keeps the first three,
// so DataSize is 3 × 4 = 12 bytes.
TEST(ExifModel, UpdateDataConvertsSmallIntegers) {
    TExifData data;
    TExtendableExifSection& section = data.GetSection(K::esGeneral);
    TExifTag& shorts = section.Add(100, TTiffDataType::tdShort, 4);
    const std::uint16_t values[4] = {1, 2, 65535, 4};
    shorts.UpdateData(values);
    shorts.UpdateData(TTiffDataType::tdLong, 3);
    EXPECT_EQ(shorts.DataSize(), 12);
    EXPECT_EQ(shorts.ReadLongWord(0, 0), 1u);
    EXPECT_EQ(shorts.ReadLongWord(1, 0), 2u);
    EXPECT_EQ(shorts.ReadLongWord(2, 0), 65535u);

    // SetLongWordValue returns the tag it created, so the tag can be retyped directly.
    TExifTag& big = section.SetLongWordValue(101, 0, 70000);
    big.SetDataType(TTiffDataType::tdShort);
    // 70000 − 65536 = 4464: narrowing keeps only the low 16 bits, with no clamping and no error.
    EXPECT_EQ(big.ReadWord(0, 0), 4464); // the low 16 bits
    EXPECT_EQ(big.ElementCount(), 1);

    // Growing the count keeps the old elements and zero-fills the new ones.
    big.SetElementCount(3);
    // AsString joins the elements with commas, so the two new zero elements show up as ",0,0".
    EXPECT_EQ(big.AsString(), "4464,0,0");
}

// A 0/0 fraction written to the last element removes that element, or the whole tag when it is the
// only one. A 0/0 written at a lower index is stored as it is, and writing to a tag that does not
// exist creates nothing.
TEST(ExifModel, ZeroOverZeroFractionShortensOrRemoves) {
    TExifData data;
    TExtendableExifSection& gps = data.GetSection(K::esGPS);
    // Setting indices 0, 1 and 2 in turn grows tag 2 to three elements: 1/1, 2/1, 3/1.
    for (int i = 0; i < 3; ++i) gps.SetFractionValue(2, i, {std::uint32_t(i + 1), 1});
    gps.SetFractionValue(2, 2, {0, 0});
    EXPECT_EQ(gps.Find(2)->ElementCount(), 2);
    gps.SetFractionValue(2, 0, {0, 0}); // not the last element: stored as it is
    EXPECT_EQ(gps.Find(2)->ElementCount(), 2);
    // The stored 0/0 prints as empty text, so the two elements read ",2".
    EXPECT_EQ(gps.Find(2)->AsString(), ",2");

    gps.SetFractionValue(4, 0, {5, 1});
    gps.SetFractionValue(4, 0, {0, 0});
    EXPECT_EQ(gps.Find(4), nullptr);
    gps.SetFractionValue(6, 3, {0, 0}); // absent: nothing happens
    EXPECT_EQ(gps.Find(6), nullptr);
}

// Name becomes the instance's test name, Bytes is copied raw into an ASCII tag of exactly that
// many elements, and Want is the string TryGetStringValue must return.
struct TStringCase {
    const char* Name;
    std::vector<std::uint8_t> Bytes;
    const char* Want;
};
class StringValue : public ::testing::TestWithParam<TStringCase> {};

// Trailing zeros and a trailing blank are dropped, a string with no terminator is kept whole, and
// a byte above 0x7F comes back as UTF-8; for example, 0xE9 becomes C3 A9.
TEST_P(StringValue, DropsTrailingTerminatorAndZeros) {
    const TStringCase& c = GetParam();
    TExifData data;
    TExtendableExifSection& section = data.GetSection(K::esGeneral);
    section.Add(0x010F, TTiffDataType::tdAscii, static_cast<int>(c.Bytes.size())).UpdateData(c.Bytes.data());
    std::string value;
    ASSERT_TRUE(section.TryGetStringValue(0x010F, value));
    EXPECT_EQ(value, c.Want);
}

// The name generator uses each case's Name, so the names must stay unique and made only of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(ExifModel, StringValue,
                         ::testing::Values(TStringCase{"TwoZeros", {0x41, 0x42, 0, 0}, "AB"},
                                           TStringCase{"TrailingBlank", {0x41, 0x42, 0x20}, "AB"},
                                           TStringCase{"NoTerminator", {0x41, 0x42, 0x43}, "ABC"},
                                           TStringCase{"OnlyZero", {0}, ""},
                                           TStringCase{"Latin1", {0x41, 0xE9, 0}, "A\xC3\xA9"}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Tag 1 is a two-element BYTE tag, tag 2 a LONG with every bit set, and tag 3 a SHORT 0xFFFE; the
// getters below reinterpret these values by type and sign.
TEST(ExifModel, TypedGettersCheckTypeIndexAndBounds) {
    TExifData data;
    TExtendableExifSection& s = data.GetSection(K::esDetails);
    const std::uint8_t b[2] = {7, 200};
    s.Add(1, TTiffDataType::tdByte, 2).UpdateData(b);
    s.SetLongWordValue(2, 0, 0xFFFFFFFF);
    s.SetWordValue(3, 0, 0xFFFE);

    std::uint16_t w = 0;
    EXPECT_TRUE(s.TryGetWordValue(1, 1, w));
    EXPECT_EQ(w, 200); // BYTE widened
    EXPECT_FALSE(s.TryGetWordValue(2, 0, w)); // LONG is not a word
    EXPECT_FALSE(s.TryGetWordValue(1, 2, w)); // index out of range
    // The stored 200 lies above 100, so the default 9 is returned instead of the value.
    EXPECT_EQ(s.GetByteValue(1, 1, 9, 0, 100), 9); // outside the bounds
    // 0xFFFE read as a signed 16-bit value is −2, and 0xFFFFFFFF read as a signed 32-bit value is
    // −1; the unsigned long getter widens 0xFFFE without a sign.
    EXPECT_EQ(s.GetSmallIntValue(3, 0, 0), -2);
    EXPECT_EQ(s.GetLongIntValue(2, 0, 0), -1);
    EXPECT_EQ(s.GetLongWordValue(3, 0, 0), 0xFFFEu);
    // A missing ID is reported through the result's MissingOrInvalid flag rather than by throwing;
    // asking a LONG tag for a fraction sets the same flag.
    EXPECT_TRUE(s.GetWordValue(99, 0).MissingOrInvalid);
    EXPECT_FALSE(s.GetLongWordValue(2, 0).MissingOrInvalid);
    EXPECT_TRUE(s.GetFractionValue(2, 0).MissingOrInvalid());
}

// With EnforceASCII on, text holding a code point above U+0080 throws and stores nothing. Turning
// it off lets the same UTF-8 text be stored and read back unchanged, and an empty string deletes
// the tag.
TEST(ExifModel, StringSettersEnforceASCIIAndWindowsText) {
    TExifData data;
    TExtendableExifSection& general = data.GetSection(K::esGeneral);
    EXPECT_THROW(general.SetStringValue(0x010F, "Caf\xC3\xA9"), ENotOnlyASCIIError); // U+00E9 > 128
    EXPECT_EQ(general.Find(0x010F), nullptr);
    general.SetStringValue(0x010F, "\xC2\x80"); // U+0080 itself passes
    EXPECT_EQ(general.Find(0x010F)->ElementCount(), 2);
    data.SetEnforceASCII(false);
    general.SetStringValue(0x010F, "Caf\xC3\xA9");
    EXPECT_EQ(general.GetStringValue(0x010F), "Caf\xC3\xA9");
    general.SetStringValue(0x010F, "");
    EXPECT_EQ(general.Find(0x010F), nullptr);

    // The Windows string setter stores a BYTE tag whether or not the text is ASCII, and reading it
    // back yields the original UTF-8 text.
    general.SetWindowsStringValue(ExifTag::WindowsTitle, "Gr\xC3\xBC\xC3\x9F");
    const TExifTag* title = general.Find(ExifTag::WindowsTitle);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->DataType(), TTiffDataType::tdByte);
    EXPECT_EQ(title->ElementCount(), 10); // 2 x (4 + 1)
    EXPECT_EQ(title->AsString(), "Gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(general.GetWindowsStringValue(ExifTag::WindowsTitle), "Gr\xC3\xBC\xC3\x9F");
}

// SetAsPadding turns an ordinary tag into one that IsPadding recognises. Each RemovePaddingTag
// call removes at most one such tag and returns false once none is left.
TEST(ExifModel, PaddingTagsAreRecognisedAndRemovedOnePerCall) {
    TExifData data;
    TExtendableExifSection& details = data.GetSection(K::esDetails);
    details.Add(ExifTag::Padding, TTiffDataType::tdUndefined, 1).SetAsPadding(20);
    const TExifTag* pad = details.Find(ExifTag::Padding);
    ASSERT_NE(pad, nullptr);
    EXPECT_TRUE(pad->IsPadding());
    EXPECT_EQ(pad->AsString().substr(0, 6), "1CEA00");
    EXPECT_TRUE(details.RemovePaddingTag());
    EXPECT_FALSE(details.RemovePaddingTag());
}

// A bare TExifSection loaded from a parsed directory starts unmodified. It refuses any edit that
// would move a tag or enlarge its entry.
TEST(ExifModel, PlainSectionsRefuseStructuralEdits) {
    // A plain section (as maker-note readers use) loaded from a directory of two SHORT tags.
    fx::TIfdBuilder ifd;
    ifd.Short(1, {1}).Short(2, {2, 3});
    const fx::TBytes block = fx::WriteIfdBlock(ifd, TEndianness::SmallEndian, 0, 0);
    TMemoryStream stream;
    fx::LoadInto(stream, block);
    const auto directory = ParseTiffDirectory(stream, TEndianness::SmallEndian, 0, 0, 0);
    TExifSection section;
    section.LoadFromDirectory(*directory, false);
    // The first tag holds one SHORT and the second holds two.
    ASSERT_EQ(section.Count(), 2);
    EXPECT_FALSE(section.Modified());

    TExifTag& tag = section.Tags(0);
    EXPECT_THROW(tag.SetID(9), EIllegalEditOfExifData);
    EXPECT_THROW(tag.UpdateData(TTiffDataType::tdLong, 2), EIllegalEditOfExifData); // 8 bytes > 4 and > 2
    EXPECT_EQ(tag.DataType(), TTiffDataType::tdShort);
    // The first tag is retyped from one 2-byte SHORT to one LONG; its value 1 survives the
    // conversion.
    tag.UpdateData(TTiffDataType::tdLong, 1); // 4 bytes still fit in the entry
    EXPECT_EQ(tag.ReadLongWord(0, 0), 1u);
    // Tags checks its index and throws for a position past Count instead of returning a tag.
    EXPECT_THROW(section.Tags(5), EListError);
}

// The model detects a maker-note kind when it loads; RemoveMakerNote sets it back to the
// unrecognised class, which is compared by address.
TEST(ExifModel, MakerNoteTagChangesResetTheDetectedKind) {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Nobody");
    tiff.Exif().Undefined(ExifTag::MakerNote, fx::Bytes("0123456789"));
    TExifData data;
    LoadBytes(data, fx::TJpegBuilder().Exif(tiff.Build()).Build());
    EXPECT_NE(&data.MakerNoteType(), &UnrecognizedMakerNoteClass());
    EXPECT_TRUE(data.HasMakerNote());
    data.RemoveMakerNote();
    EXPECT_EQ(&data.MakerNoteType(), &UnrecognizedMakerNoteClass());
    EXPECT_FALSE(data.HasMakerNote());
}

// Clear drops the thumbnail along with every tag, and it sets Modified even though no tag was
// edited one at a time.
TEST(ExifModel, ClearEmptiesEverything) {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Maker");
    tiff.Ifd1().Short(0x0103, {6});
    tiff.Thumbnail(fx::TinyJpeg());
    TExifData data;
    LoadBytes(data, fx::TJpegBuilder().Exif(tiff.Build()).Build());
    ASSERT_TRUE(data.HasThumbnail());
    ASSERT_FALSE(data.Empty());
    data.Clear();
    EXPECT_TRUE(data.Empty());
    EXPECT_FALSE(data.HasThumbnail());
    EXPECT_TRUE(data.Modified());
}

// Assign replaces the target's content rather than merging into it: tag 3 disappears, tags 1 and 2
// are copied, and the 12/1 fraction prints as "12".
TEST(ExifModel, CopyTagsAndAssign) {
    TExifData source;
    TExtendableExifSection& from = source.GetSection(K::esGPS);
    from.SetStringValue(1, "S");
    from.SetFractionValue(2, 0, {12, 1});
    TExifData target;
    TExtendableExifSection& to = target.GetSection(K::esGPS);
    to.SetStringValue(3, "W");
    to.Assign(from);
    EXPECT_EQ(IDs(to), (std::vector<TTiffTagID>{1, 2}));
    EXPECT_EQ(to.Find(1)->AsString(), "S");
    EXPECT_EQ(to.Find(2)->AsString(), "12");
}

// An existing SHORT tag keeps its type while the value fits in 16 bits and becomes LONG for 70000;
// an absent Y tag is created as LONG even for 480.
TEST(ExifModel, PixelDimensionKeepsShortWhenItFits) {
    TExifData data;
    TExtendableExifSection& details = data.GetSection(K::esDetails);
    details.SetWordValue(ExifTag::PixelXDimension, 0, 10);
    data.SetPixelXDimension(640);
    EXPECT_EQ(details.Find(ExifTag::PixelXDimension)->DataType(), TTiffDataType::tdShort);
    data.SetPixelXDimension(70000);
    EXPECT_EQ(details.Find(ExifTag::PixelXDimension)->DataType(), TTiffDataType::tdLong);
    EXPECT_EQ(details.GetLongWordValue(ExifTag::PixelXDimension, 0, 0), 70000u);
    data.SetPixelYDimension(480);
    EXPECT_EQ(details.Find(ExifTag::PixelYDimension)->DataType(), TTiffDataType::tdLong);
}

} // namespace
