// The real photos: each loads, every tag has a text, and the GPS texts are those the reference tool reports.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "exif/Exif.h"
#include "support/ExifFixtures.h"

namespace {

using K = TExifSectionKind;

// Loads each photo listed in the corpus's expected-gps.tsv with TExifData and checks that it has
// Exif, is unmodified, has a nonempty general section and more than ten tags that all convert to
// text, and that GPS tags 1 to 4 give the table's texts. ReadExpected turns the table into a map
// keyed by file name, and TagText reads one GPS tag or an empty string.
struct TExpectedGps {
    std::string LatRef, LatText, LonRef, LonText;
};

// expected-gps.tsv: file, lat_ref, lat_text, lon_ref, lon_text, ... (header line first).
std::map<std::string, TExpectedGps> ReadExpected(const std::filesystem::path& AFile) {
    std::map<std::string, TExpectedGps> result;
    std::ifstream in(AFile);
    std::string line;
    // Drops the header line.
    std::getline(in, line);
    while (std::getline(in, line)) {
        // Strips a trailing CR so that files with Windows line ends parse the same way.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t')) cols.push_back(col);
        // Short rows are padded with empty columns so indexes 1 to 4 stay valid; extra columns are
        // dropped.
        cols.resize(5);
        // Rows without a file name are skipped; a repeated name keeps its last row.
        if (!cols[0].empty()) result[cols[0]] = {cols[1], cols[2], cols[3], cols[4]};
    }
    return result;
}

std::string TagText(TExifData& AData, TTiffTagID AID) {
    const TExifTag* tag = AData.GetSection(K::esGPS).Find(AID);
    // An absent tag gives an empty string, which matches an empty cell in the table.
    return tag ? tag->AsString() : std::string();
}

TEST(ExifCorpus, EveryPhotoLoadsWithItsGpsText) {
    const std::filesystem::path dir = fx::CorpusDir();
    if (dir.empty()) GTEST_SKIP() << "corpus not found";
    const auto expected = ReadExpected(dir / "expected-gps.tsv");
    ASSERT_FALSE(expected.empty());
    for (const auto& [name, want] : expected) {
        SCOPED_TRACE(name);
        TExifData data;
        ASSERT_TRUE(data.LoadFromGraphic((dir / name).string()));
        EXPECT_TRUE(data.MetadataInSource().Contains(TJPEGMetadataKind::mkExif));
        EXPECT_FALSE(data.Modified());
        EXPECT_FALSE(data.GetSection(K::esGeneral).Count() == 0);
        int tags = 0;
        for (TExifSection& section : data)
            for (TExifTag& tag : section) {
                (void)tag.AsString();
                ++tags;
            }
        EXPECT_GT(tags, 10);
        EXPECT_EQ(TagText(data, 1), want.LatRef);
        EXPECT_EQ(TagText(data, 2), want.LatText);
        EXPECT_EQ(TagText(data, 3), want.LonRef);
        EXPECT_EQ(TagText(data, 4), want.LonText);
    }
}

} // namespace
