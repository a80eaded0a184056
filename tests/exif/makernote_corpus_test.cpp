// The maker notes of the real photos: each is detected as its kind at load and parses into a non-empty
// esMakerNote section on first access. Expected entry counts and values were read with exiftool.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>

#include "exif/Exif.h"
#include "exif/MakerNotes.h"
#include "support/ExifFixtures.h"

namespace {

using K = TExifSectionKind;

struct TCorpusCase {
    const char* File;
    const char* Kind;   // detected class
    TEndianness Order;  // byte order the directory was read in
    int Entries;        // entries of the maker-note directory
    TTiffTagID ProbeID; // one tag and its text
    const char* ProbeText;
};

// Failure messages name the row.
void PrintTo(const TCorpusCase& ACase, std::ostream* AOut) {
    *AOut << ACase.File;
}

class MakerNoteCorpus : public ::testing::TestWithParam<TCorpusCase> {};

TEST_P(MakerNoteCorpus, DetectedAndParsed) {
    const TCorpusCase& c = GetParam();
    const std::filesystem::path dir = fx::CorpusDir();
    if (dir.empty())
        GTEST_SKIP() << "corpus not found";
    TExifData data;
    ASSERT_TRUE(data.LoadFromGraphic((dir / c.File).string()));
    EXPECT_STREQ(data.MakerNoteType().ClassName(), c.Kind);
    EXPECT_EQ(data.SectionNoMakerNote(K::esMakerNote).Count(), 0) << "parsed only on first access";

    const TExifSection& section = data.GetSection(K::esMakerNote);
    EXPECT_EQ(section.Count(), c.Entries);
    EXPECT_STREQ(data.MakerNoteType().ClassName(), c.Kind) << "kept after parsing";
    ASSERT_TRUE(data.MakerNote());
    EXPECT_EQ(data.MakerNote()->Endianness(), c.Order);
    const TExifTag* probe = section.Find(c.ProbeID);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->AsString(), c.ProbeText);
    for (const TExifTag& tag : section)
        (void)tag.AsString(); // every value has a text
    EXPECT_FALSE(data.Modified());
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, MakerNoteCorpus,
    ::testing::Values(
        TCorpusCase{"Apple iPhone 6.jpg", "TAppleMakerNote", TEndianness::BigEndian, 10, 0x0001, "2"},
        TCorpusCase{"DSCN0010.jpg", "TNikonType3MakerNote", TEndianness::SmallEndian, 35, 0x0001, "30323130"},
        TCorpusCase{"Panasonic DMC-LX3 (Lumix).jpg", "TPanasonicMakerNote", TEndianness::SmallEndian, 67, 0x0001, "2"},
        TCorpusCase{"Sony DSC-HX5V (2).jpg", "TSonyMakerNote", TEndianness::SmallEndian, 43, 0x2000, "00"}),
    [](const auto& AInfo) {
        std::string name = AInfo.param.File;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// Photos without tag 0x927C: nothing is detected and walking the sections leaves esMakerNote empty.
TEST(MakerNoteCorpus, PhotosWithoutAMakerNote) {
    const std::filesystem::path dir = fx::CorpusDir();
    if (dir.empty())
        GTEST_SKIP() << "corpus not found";
    for (const char* file : {"Canon_40D.jpg", "Nikon_D70.jpg", "Apple iPhone 4.jpg"}) {
        SCOPED_TRACE(file);
        TExifData data;
        ASSERT_TRUE(data.LoadFromGraphic((dir / file).string()));
        EXPECT_FALSE(data.SectionNoMakerNote(K::esDetails).Find(ExifTag::MakerNote));
        EXPECT_EQ(&data.MakerNoteType(), &TUnrecognizedMakerNote::Class());
        EXPECT_EQ(data.GetSection(K::esMakerNote).Count(), 0);
    }
}

} // namespace
