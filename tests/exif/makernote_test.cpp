// Maker notes: detection at load, parsing on first access (with the second chance in the other byte order),
// the registry order and resetting.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "exif/Exif.h"
#include "exif/MakerNotes.h"
#include "support/ExifFixtures.h"

namespace {

using fx::TBytes;
using K = TExifSectionKind;
// SmallEndian is the order paired with the II headers and BigEndian the order paired with the MM
// headers; the short names keep the case tables below on one line each.
constexpr auto LE = TEndianness::SmallEndian;
constexpr auto BE = TEndianness::BigEndian;

// The maker note's blob, given the TIFF offset at which it will sit (for offsets counted from the TIFF header).
using TBlobMaker = std::function<TBytes(std::int64_t AMakerNotePos)>;

// One generated JPEG. Make and Model are written to IFD0 only when non-empty, so an empty string
// leaves the tag out. Blob has no default, so every fixture must set it before JpegWithMakerNote
// calls it.
struct TFixture {
    TEndianness ExifOrder = LE;
    std::string Make;
    std::string Model;
    TBlobMaker Blob = nullptr;
    std::function<void(fx::TIfdBuilder&)> MoreExif = nullptr; // extra entries of the Exif sub-directory
    // Tests set this to 1 to show that a recognizable header alone does not make the value a maker
    // note.
    std::uint16_t MakerNoteType = 7;                          // UNDEFINED, as cameras write it
};

// A JPEG whose Exif sub-directory holds the maker note. Built twice: the first pass finds where the maker note
// lands, the second writes its offsets for that place (the size does not change).
TBytes JpegWithMakerNote(const TFixture& AFixture) {
    // Builds the whole TIFF block once. APos is handed to the blob maker, and ALayout, when
    // non-null, receives where each value was placed.
    auto build = [&](std::int64_t APos, fx::TTiffLayout* ALayout) {
        fx::TTiffBuilder tiff(AFixture.ExifOrder);
        if (!AFixture.Make.empty())
            tiff.Ifd0().Ascii(ExifTag::Make, AFixture.Make);
        if (!AFixture.Model.empty())
            tiff.Ifd0().Ascii(ExifTag::Model, AFixture.Model);
        // The blob's size must not depend on APos. Otherwise the position measured in the first
        // pass would no longer hold in the second.
        const TBytes blob = AFixture.Blob(APos);
        tiff.Exif()
            .Short(0x8827, {100})
            .RawValue(ExifTag::MakerNote, AFixture.MakerNoteType, static_cast<std::int32_t>(blob.size()), blob);
        if (AFixture.MoreExif)
            AFixture.MoreExif(tiff.Exif());
        return tiff.Build(ALayout);
    };
    fx::TTiffLayout layout;
    // First pass with a dummy position of 0, only to learn the layout.
    build(0, &layout);
    // ValueOffset is keyed by directory and tag, so this finds the maker note value inside the
    // Exif sub-directory. For example, if it lands at TIFF offset 200, the second pass calls
    // Blob(200).
    const auto found = layout.ValueOffset.find({fx::TIfdKind::Exif, ExifTag::MakerNote});
    const std::int64_t pos = found == layout.ValueOffset.end() ? 0 : found->second; // 4 bytes or fewer: in the entry
    return fx::TJpegBuilder().Exif(build(pos, nullptr)).Build();
}

// ASSERT_TRUE in a void helper returns only from Load, not from the calling test. A failed load is
// reported, and the caller's later checks then run on whatever the data holds.
void Load(TExifData& AData, const TBytes& AJpeg) {
    TMemoryStream stream;
    fx::LoadInto(stream, AJpeg);
    ASSERT_TRUE(AData.LoadFromGraphic(stream));
}

// Three tags, one of them (12 bytes of text) stored outside the directory, so offsets matter.
fx::TIfdBuilder MakerDirectory() {
    // The 11 characters of "maker text!" plus the terminating zero make 12 bytes, more than the 4
    // an entry can hold inline. The 0x01020304 value reads back as 16909060 (16777216 + 131072 +
    // 768 + 4).
    fx::TIfdBuilder dir;
    dir.Short(1, {7}).Ascii(2, "maker text!").Long(3, {0x01020304});
    return dir;
}

// Thin wrapper, so header bytes read the same way in every case row.
TBytes Header(std::string_view AText) {
    return fx::Bytes(AText);
}

// A blob: header, then MakerDirectory in AOrder; offsets from the TIFF header (AFromTiff) or with ABias.
TBlobMaker Blob(TBytes AHeader, TEndianness AOrder, bool AFromTiff = true, std::int64_t ABias = 0) {
    // Captures by value, so the maker outlives the arguments. With AFromTiff it passes the real
    // TIFF position of the note. Otherwise it passes ABias in its place: 0 for notes whose offsets
    // count from their own first byte, -10 for the Nikon type 3 cases with a TIFF header at byte
    // 10.
    return
        [=](std::int64_t APos) { return fx::MakerNote(AHeader, AOrder, MakerDirectory(), AFromTiff ? APos : ABias); };
}

// The explicit lengths (14 and 18) keep the embedded zero bytes that a plain C string literal
// would cut at the first zero.
const TBytes AppleHeader = Header(std::string_view("Apple iOS\0\0\x01MM", 14));
// The MM and II variants differ in their byte-order marker and what follows. Each is paired with
// the matching directory order in the cases below.
const TBytes Nikon3HeaderMM = Header(std::string_view("Nikon\0\x02\x10\0\0MM\0\x2A\0\0\0\x08", 18));
const TBytes Nikon3HeaderII = Header(std::string_view("Nikon\0\x02\x10\0\0II\x2A\0\x08\0\0\0", 18));

// WantOffsets defaults to doFromExifStart, which matches blobs built with AFromTiff, whose offsets
// count from the TIFF header.
struct TKindCase {
    const char* Name;
    TFixture Fixture;
    const TExifMakerNoteClass* Want;
    TEndianness WantOrder;
    TExifDataOffsetsType WantOffsets = TExifDataOffsetsType::doFromExifStart;
};

// Failure messages name the row.
void PrintTo(const TKindCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}

class MakerNoteKind : public ::testing::TestWithParam<TKindCase> {};

// The order of checks matters. SectionNoMakerNote reads the section without triggering parsing, so
// after the load it must be empty while the kind is already known. Only GetSection then parses.
TEST_P(MakerNoteKind, IsDetectedAtLoadAndParsedOnFirstAccess) {
    const TKindCase& c = GetParam();
    TExifData data;
    Load(data, JpegWithMakerNote(c.Fixture));
    EXPECT_STREQ(data.MakerNoteType().ClassName(), c.Want->ClassName());
    EXPECT_EQ(data.SectionNoMakerNote(K::esMakerNote).Count(), 0) << "not parsed by the load";
    EXPECT_TRUE(data.HasMakerNote());

    // This call is what parses the maker note. The three expectations below check one value of
    // each kind from MakerDirectory.
    const TExifSection& section = data.GetSection(K::esMakerNote);
    ASSERT_EQ(section.Count(), 3);
    EXPECT_TRUE(section.LoadErrors().Empty());
    EXPECT_EQ(section.Find(1)->AsString(), "7");
    EXPECT_EQ(section.Find(2)->AsString(), "maker text!");
    EXPECT_EQ(section.Find(3)->AsString(), "16909060");
    ASSERT_TRUE(data.MakerNote());
    EXPECT_EQ(&data.MakerNote()->ClassType(), c.Want);
    // The expected order comes from the blob, not from the Exif data: several rows put a directory
    // of one order inside data of the other.
    EXPECT_EQ(data.MakerNote()->Endianness(), c.WantOrder);
    EXPECT_EQ(data.MakerNote()->DataOffsetsType(), c.WantOffsets);
    // The maker note object exposes the very section that GetSection returns, not a copy.
    EXPECT_EQ(&data.MakerNote()->Tags(), &section);
    EXPECT_FALSE(data.Modified()) << "parsing is not an edit";
}

// Each row supplies a Make and header that select one kind. The last three rows show that anything
// unmatched falls back to the headerless kind.
INSTANTIATE_TEST_SUITE_P(
    MakerNotes, MakerNoteKind,
    ::testing::Values(
        // Apple's offsets count from the maker note's first byte.
        TKindCase{"Apple",
                  {BE, "Apple", "iPhone", Blob(AppleHeader, BE, false, 0)},
                  &TAppleMakerNote::Class(),
                  BE,
                  TExifDataOffsetsType::doFromMakerNoteStart},
        // The kind keeps the Exif data's order; the second chance finds the real one.
        TKindCase{"AppleInLittleEndianExif",
                  {LE, "Apple", "iPhone", Blob(AppleHeader, BE, false, 0)},
                  &TAppleMakerNote::Class(),
                  BE,
                  TExifDataOffsetsType::doFromMakerNoteStart},
        TKindCase{"Casio2",
                  {LE, "CASIO COMPUTER CO.,LTD.", "", Blob(Header(std::string_view("QVC\0\0\0", 6)), LE)},
                  &TCasio2MakerNote::Class(),
                  LE},
        TKindCase{"PanasonicLittleInsideBig",
                  {BE, "Panasonic", "DMC", Blob(Header(std::string_view("Panasonic\0\0\0", 12)), LE)},
                  &TPanasonicMakerNote::Class(),
                  LE},
        // Offsets count from the embedded TIFF header at byte 10.
        TKindCase{"NikonType3BigEndian",
                  {LE, "NIKON CORPORATION", "D70", Blob(Nikon3HeaderMM, BE, false, -10)},
                  &TNikonType3MakerNote::Class(),
                  BE,
                  TExifDataOffsetsType::doFromIFDStart},
        TKindCase{"NikonType3LittleEndian",
                  {BE, "NIKON", "P6000", Blob(Nikon3HeaderII, LE, false, -10)},
                  &TNikonType3MakerNote::Class(),
                  LE,
                  TExifDataOffsetsType::doFromIFDStart},
        TKindCase{"NikonType1",
                  {BE, "NIKON", "E990", Blob(Header(std::string_view("Nikon\0\x01\0", 8)), BE)},
                  &TNikonType1MakerNote::Class(),
                  BE},
        TKindCase{"Sony",
                  {BE, "SONY", "DSC-HX5V", Blob(Header(std::string_view("SONY DSC \0\0\0", 12)), LE)},
                  &TSonyMakerNote::Class(),
                  LE},
        TKindCase{"SonyA100",
                  {LE, "SONY", "DSLR-A100", Blob(Header(std::string_view("SONY DSC \0\0\0", 12)), BE)},
                  &TSonyMakerNote::Class(),
                  BE},
        TKindCase{"Pentax",
                  {LE, "PENTAX", "", Blob(Header(std::string_view("AOC\0", 4)), LE)},
                  &TPentaxMakerNote::Class(),
                  LE},
        TKindCase{"CanonLittleInsideBig", {BE, "Canon", "EOS", Blob({}, LE)}, &TCanonMakerNote::Class(), LE},
        TKindCase{"NikonType2", {BE, "NIKON CORPORATION", "D1", Blob({}, BE)}, &TNikonType2MakerNote::Class(), BE},
        TKindCase{"KonicaMinolta", {LE, "KONICA MINOLTA", "", Blob({}, LE)}, &TKonicaMinoltaMakerNote::Class(), LE},
        TKindCase{"Casio", {LE, "CASIO", "", Blob({}, LE)}, &TCasioMakerNote::Class(), LE},
        // Make comparisons are exact and case-sensitive: these fall back to the headerless kind.
        TKindCase{"UnknownMaker", {BE, "Acme", "", Blob({}, BE)}, &THeaderlessMakerNote::Class(), BE},
        TKindCase{"MakeLongerThanCanon", {BE, "Canonical", "", Blob({}, BE)}, &THeaderlessMakerNote::Class(), BE},
        TKindCase{"LowerCaseNikon", {LE, "nikon", "", Blob({}, LE)}, &THeaderlessMakerNote::Class(), LE}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A fixture whose maker note no registered kind can read.
struct TUnreadableCase {
    const char* Name;
    TFixture Fixture;
};

void PrintTo(const TUnreadableCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}

class UnreadableMakerNote : public ::testing::TestWithParam<TUnreadableCase> {};

// Detection at load only picks the headerless fallback. The failed parse at GetSection then
// replaces the kind with TUnrecognizedMakerNote, which is why the same query gives different
// answers before and after.
TEST_P(UnreadableMakerNote, EndsAsUnrecognizedWithAnEmptySection) {
    TExifData data;
    Load(data, JpegWithMakerNote(GetParam().Fixture));
    EXPECT_EQ(&data.MakerNoteType(), &THeaderlessMakerNote::Class()) << "no registered kind accepts it";
    const TExifSection& section = data.GetSection(K::esMakerNote);
    EXPECT_EQ(section.Count(), 0);
    // Exactly one load error, leBadOffset, is expected, with no other flags set.
    EXPECT_EQ(section.LoadErrors(), TMetadataLoadErrors{TMetadataLoadError::leBadOffset});
    EXPECT_EQ(&data.MakerNoteType(), &TUnrecognizedMakerNote::Class());
    ASSERT_TRUE(data.MakerNote());
    EXPECT_EQ(&data.MakerNote()->ClassType(), &TUnrecognizedMakerNote::Class());
}

// Ignores the position, so the blob is the same fixed bytes in both build passes.
TBlobMaker Raw(TBytes ABytes) {
    return [ABytes](std::int64_t) { return ABytes; };
}

INSTANTIATE_TEST_SUITE_P(
    MakerNotes, UnreadableMakerNote,
    ::testing::Values(
        TUnreadableCase{"Garbage", {LE, "Acme", "", Raw(TBytes(40, 'x'))}},
        TUnreadableCase{"OneByteCanon", {LE, "Canon", "", Raw({0x01})}},
        TUnreadableCase{"Empty", {BE, "Apple", "", Raw({})}},
        // A header of a registered kind is not enough without type UNDEFINED; at byte 0 there is no directory.
        TUnreadableCase{"AppleHeaderAsByteData", {BE, "Apple", "", Blob(AppleHeader, BE), nullptr, 1}},
        // Two entries, one of them bad, in the right order: too little to trust; the other order fails too.
        TUnreadableCase{"SmallDamagedDirectory",
                        {LE, "Acme", "",
                         [](std::int64_t APos) {
                             // No header, so the directory starts at the blob's first byte. Its
                             // offsets count from the TIFF header via APos.
                             fx::TIfdBuilder dir;
                             dir.Short(1, {1}).RawEntry(2, 99, 1, 0);
                             return fx::MakerNote(TBytes{}, LE, dir, APos);
                         }}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The same TExifData is loaded three times, so each load must replace the previous detection. Type
// 1 gives the headerless kind but no maker note, type 7 gives one, and a 4-byte value gives none.
TEST(MakerNote, OnlyUndefinedDataCountsAsAMakerNote) {
    TExifData data;
    Load(data, JpegWithMakerNote({BE, "Apple", "", Blob(AppleHeader, BE), nullptr, 1}));
    EXPECT_EQ(&data.MakerNoteType(), &THeaderlessMakerNote::Class());
    EXPECT_FALSE(data.HasMakerNote());
    Load(data, JpegWithMakerNote({BE, "Apple", "", Blob(AppleHeader, BE)}));
    EXPECT_TRUE(data.HasMakerNote());
    Load(data, JpegWithMakerNote({BE, "Apple", "", Raw({1, 2, 3, 4})}));
    EXPECT_FALSE(data.HasMakerNote()) << "fewer than 5 bytes";
}

// For example, if the note sits at TIFF offset 300, its offsets are written as though it sat at
// 200. Only when the schema entry of 100 is present does the out-of-line text read back correctly.
TEST(MakerNote, OffsetSchemaLeadsBackToWhereTheOffsetsWereMade) {
    // The maker note was moved 100 bytes on after its offsets were written; tag 0xEA1D says so.
    for (const bool withSchema : {true, false}) {
        SCOPED_TRACE(withSchema ? "with OffsetSchema" : "without");
        // Blob and MoreExif are filled in below, because they depend on the loop variable.
        TFixture fixture{LE, "Acme", "", nullptr, nullptr};
        fixture.Blob = [](std::int64_t APos) { return fx::MakerNote(TBytes{}, LE, MakerDirectory(), APos - 100); };
        fixture.MoreExif = [withSchema](fx::TIfdBuilder& AExif) {
            AExif.SLong(ExifTag::OffsetSchema, {withSchema ? 100 : 0});
        };
        TExifData data;
        Load(data, JpegWithMakerNote(fixture));
        const TExifSection& section = data.GetSection(K::esMakerNote);
        if (withSchema) {
            ASSERT_EQ(section.Count(), 3);
            EXPECT_EQ(section.Find(2)->AsString(), "maker text!");
        } else {
            const TExifTag* text = section.Find(2);
            // The tag may be missing altogether or may read other bytes; either outcome shows the
            // shifted offsets were used as written.
            EXPECT_TRUE(!text || text->AsString() != "maker text!") << "offsets land 100 bytes early";
        }
    }
}

// The blob is a bare little-endian directory inside big-endian Exif data, with no header, so the
// Canon kind is chosen by Make.
TEST(MakerNote, ParsingNeverFailsTheLoadOfDamagedData) {
    // Value offsets far outside the maker note: the tags stay, not well formed; nothing throws.
    TFixture fixture{BE, "Canon", "", [](std::int64_t) {
                         fx::TIfdBuilder dir;
                         // Entries 2 and 4 are written raw with value offsets far past the end of
                         // the data. Entries 1 and 3 are ordinary shorts stored inline.
                         dir.Short(1, {1}).RawEntry(2, 2, 100, 0x7FFFFFF0).Short(3, {3}).RawEntry(4, 5, 3, 0xFFFFFFFF);
                         return fx::WriteIfdBlock(dir, LE, 0, 0);
                     }};
    TExifData data;
    Load(data, JpegWithMakerNote(fixture));
    EXPECT_EQ(&data.MakerNoteType(), &TCanonMakerNote::Class());
    const TExifSection& section = data.GetSection(K::esMakerNote);
    // All four entries survive. The damaged entry 2 is kept with no elements, and entry 3 after it
    // still reads correctly, so one bad entry does not stop the rest.
    ASSERT_EQ(section.Count(), 4);
    EXPECT_TRUE(section.LoadErrors().Contains(TMetadataLoadError::leBadTagHeader));
    EXPECT_FALSE(section.Find(2)->WellFormed());
    EXPECT_EQ(section.Find(2)->ElementCount(), 0);
    EXPECT_EQ(section.Find(3)->AsString(), "3");
}

// Each change must drop the detected kind back to unrecognized. The already-parsed section is
// expected to stay filled, except when the whole container is cleared.
TEST(MakerNote, ResetWhenTheMakerNoteTagChangesOrGoes) {
    const TBytes jpeg = JpegWithMakerNote({LE, "Canon", "", Blob({}, LE)});
    struct TCase {
        const char* Name;
        std::function<void(TExifData&)> Change;
    };
    const TCase cases[] = {
        {"Removed", [](TExifData& d) { d.RemoveMakerNote(); }},
        {"DataChanged",
         [](TExifData& d) {
             // The Canon fixture always has this tag, so the pointer is not checked.
             TExifTag* tag = d.GetSection(K::esDetails).Find(ExifTag::MakerNote);
             std::vector<std::uint8_t> bytes(tag->DataBytes(), tag->DataBytes() + tag->DataSize());
             // Flipping the lowest bit of the first byte is enough to count as a data change.
             // UpdateData writes the same number of bytes back.
             bytes[0] ^= 1;
             tag->UpdateData(bytes.data());
         }},
        {"DetailsCleared", [](TExifData& d) { d.GetSection(K::esDetails).Clear(); }},
        {"ContainerCleared", [](TExifData& d) { d.Clear(); }},
    };
    // Every case starts from a fresh load of the same JPEG, so no change leaks into the next case.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TExifData data;
        Load(data, jpeg);
        // Parsing before the change makes the reset act on an already-built maker note rather than
        // on a pending one.
        ASSERT_EQ(data.GetSection(K::esMakerNote).Count(), 3);
        c.Change(data);
        EXPECT_EQ(&data.MakerNoteType(), &TUnrecognizedMakerNote::Class());
        if (std::string(c.Name) != "ContainerCleared") {
            EXPECT_EQ(data.GetSection(K::esMakerNote).Count(), 3) << "the section keeps its tags until the next load";
        }
        ASSERT_TRUE(data.MakerNote());
        EXPECT_EQ(&data.MakerNote()->ClassType(), &TUnrecognizedMakerNote::Class());
    }
}

// Make is changed before the first access. The parse triggered by GetSection then finds that the
// Canon kind detected at load no longer fits the new Make.
TEST(MakerNote, KindThatNoLongerMatchesRaisesInvalidFormat) {
    TExifData data;
    Load(data, JpegWithMakerNote({LE, "Canon", "", Blob({}, LE)}));
    ASSERT_EQ(&data.MakerNoteType(), &TCanonMakerNote::Class());
    data.GetSection(K::esGeneral).SetStringValue(ExifTag::Make, "Nikon");
    // Any other exception type escapes the test and fails it, and reaching FAIL means nothing was
    // thrown.
    try {
        data.GetSection(K::esMakerNote);
        FAIL() << "no exception";
    } catch (const EInvalidMakerNoteFormat& e) {
        EXPECT_STREQ(e.what(), "Invalid MakerNote format");
    }
}

// Iterating the container visits one section per kind, in AllExifSectionKinds order, and reaching
// esMakerNote through the walk is enough to parse it.
TEST(MakerNote, WalkingTheSectionsParsesTheMakerNote) {
    TExifData data;
    Load(data, JpegWithMakerNote({BE, "Apple", "", Blob(AppleHeader, BE, false, 0)}));
    std::vector<K> kinds;
    // -1 marks "section never visited" so it cannot be confused with an empty section.
    int makerNoteTags = -1;
    for (TExifSection& section : data) {
        kinds.push_back(section.Kind());
        if (section.Kind() == K::esMakerNote)
            makerNoteTags = section.Count();
    }
    EXPECT_EQ(kinds, std::vector<K>(AllExifSectionKinds.begin(), AllExifSectionKinds.end()));
    EXPECT_EQ(makerNoteTags, 3);
}

// Saves the registry and puts it back, so tests that edit it leave no trace.
class TRegistryGuard {
public:
    TRegistryGuard() : FSaved(TCustomExifData::RegisteredMakerNoteTypes()) {}
    // Empties the registry, then re-registers the saved list in one call with mtTestForFirst.
    ~TRegistryGuard() {
        for (const TExifMakerNoteClass* c : TCustomExifData::RegisteredMakerNoteTypes())
            TCustomExifData::UnregisterMakerNoteType(c);
        TCustomExifData::RegisterMakerNoteTypes(FSaved, TMakerNoteTypePriority::mtTestForFirst);
    }

private:
    // A copy of the list taken at construction, so later edits cannot touch it.
    std::vector<const TExifMakerNoteClass*> FSaved;
};

// The list is tried from its last entry back to its first, as the priority test shows.
// TAppleMakerNote, at the end, is therefore tried first.
TEST(MakerNoteRegistry, StartUpOrder) {
    std::vector<std::string> names;
    for (const TExifMakerNoteClass* c : TCustomExifData::RegisteredMakerNoteTypes())
        names.push_back(c->ClassName());
    EXPECT_EQ(names, (std::vector<std::string>{"TCasioMakerNote", "TKonicaMinoltaMakerNote", "TNikonType2MakerNote",
                                               "TCanonMakerNote", "TPentaxMakerNote", "TSonyMakerNote",
                                               "TNikonType1MakerNote", "TNikonType3MakerNote", "TPanasonicMakerNote",
                                               "TCasio2MakerNote", "TAppleMakerNote"}));
}

TEST(MakerNoteRegistry, PriorityDecidesWhichKindWins) {
    // Make "Canon" and an Apple header: the Apple kind is tried before the Canon kind after start-up.
    const TBytes jpeg = JpegWithMakerNote({BE, "Canon", "", Blob(AppleHeader, BE)});
    // Created after the JPEG is built and before any registry edit. Its destructor restores the
    // registry even when an expectation below fails.
    TRegistryGuard guard;
    // Detection happens at load, so each call reloads to see the current registry.
    auto detected = [&] {
        TExifData data;
        Load(data, jpeg);
        return std::string(data.MakerNoteType().ClassName());
    };
    EXPECT_EQ(detected(), "TAppleMakerNote");
    // mtTestForFirst moves Canon into the position that is tried first, so it now wins over the
    // Apple header. The count check after this shows the entry was moved rather than duplicated.
    TCustomExifData::RegisterMakerNoteType(&TCanonMakerNote::Class(), TMakerNoteTypePriority::mtTestForFirst);
    EXPECT_EQ(detected(), "TCanonMakerNote");
    EXPECT_EQ(TCustomExifData::RegisteredMakerNoteTypes().size(), 11u) << "moved, not added twice";
    TCustomExifData::RegisterMakerNoteType(&TCanonMakerNote::Class(), TMakerNoteTypePriority::mtTestForLast);
    // mtTestForLast puts Canon at the front of the list, which is tried last, so Apple wins again.
    EXPECT_EQ(TCustomExifData::RegisteredMakerNoteTypes().front(), &TCanonMakerNote::Class());
    EXPECT_EQ(detected(), "TAppleMakerNote");
    TCustomExifData::UnregisterMakerNoteType(&TAppleMakerNote::Class());
    EXPECT_EQ(detected(), "TCanonMakerNote");
    // Passing null adds nothing: the count stays at the 10 left after Apple was removed.
    TCustomExifData::RegisterMakerNoteType(nullptr);
    EXPECT_EQ(TCustomExifData::RegisteredMakerNoteTypes().size(), 10u);
}

TEST(MakerNote, DamagedMakerNotesNeverBreakTheWalk) {
    // The three inputs cover offsets from an embedded TIFF header, offsets from the note's first
    // byte, and a little-endian note inside big-endian data.
    const TBytes inputs[] = {
        JpegWithMakerNote({LE, "NIKON", "", Blob(Nikon3HeaderMM, BE, false, -10)}),
        JpegWithMakerNote({BE, "Apple", "", Blob(AppleHeader, BE, false, 0)}),
        JpegWithMakerNote({BE, "Canon", "", Blob({}, LE)}),
    };
    for (const TBytes& good : inputs) {
        // The last TinyJpegBody().size() bytes are left untouched, so only the headers and Exif
        // data are altered. Each remaining byte is overwritten with three values in turn, one load
        // per value.
        for (std::size_t at = 0; at < good.size() - fx::TinyJpegBody().size(); ++at) {
            for (const std::uint8_t value : {0x00, 0xFF, 0x13}) {
                TBytes flipped = good;
                flipped[at] = value;
                TMemoryStream stream;
                fx::LoadInto(stream, flipped);
                TExifData data;
                try {
                    // Only EOrvikExifException and EReadError are tolerated. Any other exception,
                    // or a crash, fails the test. The walk parses the maker note and formats every
                    // tag.
                    data.LoadFromGraphic(stream);
                    for (TExifSection& section : data)
                        for (const TExifTag& tag : section)
                            (void)tag.AsString();
                } catch (const EOrvikExifException&) {
                } catch (const EReadError&) {
                }
            }
        }
    }
}

} // namespace
