// The pipeline as the program runs it: from a photo on disk to a verified copy. Real files in temporary folders,
// real camera photos from the corpus, exiftool and djpeg as outside readers.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "clean/Pipeline.h"
#include "clean/containers/Jpeg.h"
#include "clean/containers/JpegSegments.h"
#include "exif/Exif.h"
#include "exif/ExifJpegSave.h"
#include "support/AppendedFixtures.h"
#include "support/ExifFixtures.h"
#include "support/ExiftoolView.h"
#include "support/Xfs.h"

namespace {

namespace fs = std::filesystem;

fx::TBytes GpsJpeg() {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Maker");
    tiff.Gps().GpsPosition('N', {{40, 1}, {26, 1}, {4630, 100}}, 'W', {{79, 1}, {58, 1}, {5648, 100}});
    return fx::TJpegBuilder().Exif(tiff.Build()).Build();
}

std::size_t FilesIn(const fs::path& AFolder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(AFolder), fs::directory_iterator()));
}


// A segment that holds a position when it stands alone in a JPEG.
bool SegmentHoldsPosition(const fx::TBytes& AFile, const TJpegSegmentSpan& ASegment) {
    fx::TBytes alone = {0xFF, 0xD8};
    alone.insert(alone.end(), AFile.begin() + static_cast<std::ptrdiff_t>(ASegment.MarkerPos),
                 AFile.begin() + static_cast<std::ptrdiff_t>(ASegment.DataEnd));
    alone = fx::Concat({alone, fx::TinyJpegBody()});
    return !FindLocationData(alone.data(), alone.size()).Places.Empty();
}

// Every corpus photo's copy has the photo's size and segment layout; a segment without a position keeps every
// byte, and so does the image data; exiftool reads everything but the position as before, and djpeg decodes the
// same pixels.
TEST(Pipeline, CorpusCopiesKeepTheirSizeAndEverySegmentWithoutAPosition) {
    const fs::path corpus = fx::CorpusDir();
    if (corpus.empty() || !fs::exists(corpus))
        GTEST_SKIP() << "corpus not found";
    const bool exiftool = fx::HaveExiftool();
    const bool djpeg = std::system("command -v djpeg >/dev/null 2>&1") == 0;
    fx::TTempDir dir;
    int photos = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() != ".jpg")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++photos;
        const fs::path copy = dir / entry.path().filename().string();
        ASSERT_NO_THROW(WriteCleanCopy(entry.path().string(), copy.string()));
        const fx::TBytes before = fx::ReadFile(entry.path());
        const fx::TBytes after = fx::ReadFile(copy);
        ASSERT_EQ(after.size(), before.size());
        const TJpegWalk walk = WalkJpeg(before.data(), before.size());
        const TJpegWalk again = WalkJpeg(after.data(), after.size());
        ASSERT_EQ(again.Segments.size(), walk.Segments.size());
        EXPECT_EQ(again.ImageStart, walk.ImageStart);
        for (std::size_t k = 0; k < walk.Segments.size(); ++k) {
            const TJpegSegmentSpan& s = walk.Segments[k];
            const bool same = std::equal(before.begin() + static_cast<std::ptrdiff_t>(s.MarkerPos),
                                         before.begin() + static_cast<std::ptrdiff_t>(s.DataEnd),
                                         after.begin() + static_cast<std::ptrdiff_t>(s.MarkerPos));
            if (!same) {
                EXPECT_TRUE(SegmentHoldsPosition(before, s)) << "segment " << k << " changed without a position";
            }
        }
        EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(walk.ImageStart), before.end(),
                               after.begin() + static_cast<std::ptrdiff_t>(walk.ImageStart)));
        if (exiftool) {
            for (const std::string& fault : fx::CleaningFaults(fx::Exiftool(entry.path()), fx::Exiftool(copy)))
                ADD_FAILURE() << fault;
        }
        if (djpeg) {
            const auto pixels = [](const fs::path& AFile) {
                return fx::RunCommand("djpeg -ppm '" + AFile.string() + "' 2>/dev/null | md5sum");
            };
            EXPECT_EQ(pixels(copy), pixels(entry.path()));
        }
    }
    EXPECT_GT(photos, 0);
}

// A failure at any step keeps what stood at the target and leaves no temporary file.
enum class TStep { Read, Plan, Copy, Edit, Verify, Rename };

int GWriteCalls = 0;
int GFailWriteCall = 0;
bool GFailRename = false;
bool CountAndFail(TFileSaveStep AStep) {
    if (AStep == TFileSaveStep::Write)
        return ++GWriteCalls == GFailWriteCall;
    return AStep == TFileSaveStep::Rename && GFailRename;
}

TEST(Pipeline, FailureAtEachStepKeepsTheTargetAndLeavesNoTemporaryFile) {
    const fx::TBytes photo = GpsJpeg();
    // How many writes a whole clean makes: the copy comes first, the edits last.
    int writes = 0;
    {
        fx::TTempDir dir;
        fx::WriteFile(dir / "photo.jpg", photo);
        GWriteCalls = 0;
        GFailWriteCall = 0;
        FileSaveFaultHook = CountAndFail;
        WriteCleanCopy((dir / "photo.jpg").string(), (dir / "copy.jpg").string());
        FileSaveFaultHook = nullptr;
        writes = GWriteCalls;
        ASSERT_GE(writes, 2);
    }
    // A motion photo whose video cannot be walked: its position cannot be taken out.
    const fx::TBytes ftyp = fx::Atom("ftyp", fx::Bytes(std::string_view("isom\0\0\0\0isom", 12)));
    const fx::TBytes damaged = fx::MotionPhoto(
        fx::TJpegBuilder(), fx::Concat({ftyp, fx::Big32(4000), fx::Bytes("moov"), fx::Bytes("short")})).Bytes;

    for (const TStep step : {TStep::Read, TStep::Plan, TStep::Copy, TStep::Edit, TStep::Verify, TStep::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        fx::TTempDir dir;
        const fs::path source = dir / "photo.jpg";
        fx::WriteFile(source, step == TStep::Plan ? damaged : photo);
        fs::create_directory(dir / "out");
        const fs::path target = dir / "out" / "photo.jpg";
        const fx::TBytes old = fx::Bytes("what stood there");
        fx::WriteFile(target, old);
        GWriteCalls = 0;
        GFailWriteCall = step == TStep::Copy ? 1 : step == TStep::Edit ? writes : 0;
        GFailRename = step == TStep::Rename;
        FileSaveFaultHook = CountAndFail;
        if (step == TStep::Verify) {
            // The position put back into the copy before it is read back.
            static fx::TBytes original;
            original = photo;
            CleanCopyWrittenHook = [](const std::string& AName) { fx::WriteFile(AName, original); };
        }
        const std::string from = step == TStep::Read ? (dir / "missing.jpg").string() : source.string();
        EXPECT_THROW(WriteCleanCopy(from, target.string()), std::exception);
        FileSaveFaultHook = nullptr;
        CleanCopyWrittenHook = nullptr;
        EXPECT_EQ(fx::ReadFile(target), old);
        EXPECT_EQ(FilesIn(dir / "out"), 1u);
        EXPECT_EQ(fx::ReadFile(source), step == TStep::Plan ? damaged : photo);
    }
}

// The copy is made by the kernel and edited where the carriers stand: a photo without a position is copied byte
// for byte, one with a position keeps its size, and a copy onto itself without a position is not written.
TEST(Pipeline, CopiesKeepTheirSizeAndUntouchedPhotosTheirBytes) {
    fx::TTempDir dir;
    const fx::TBytes plain = fx::TJpegBuilder().Build();
    fx::WriteFile(dir / "plain.jpg", plain);
    fx::WriteFile(dir / "gps.jpg", GpsJpeg());
    WriteCleanCopy((dir / "plain.jpg").string(), (dir / "plain-copy.jpg").string());
    EXPECT_EQ(fx::ReadFile(dir / "plain-copy.jpg"), plain);
    WriteCleanCopy((dir / "gps.jpg").string(), (dir / "gps-copy.jpg").string());
    const fx::TBytes copy = fx::ReadFile(dir / "gps-copy.jpg");
    EXPECT_EQ(copy.size(), GpsJpeg().size());
    EXPECT_TRUE(FindLocationData(copy.data(), copy.size()).Places.Empty());

    struct stat before {};
    ASSERT_EQ(::stat((dir / "plain.jpg").c_str(), &before), 0);
    WriteCleanCopy((dir / "plain.jpg").string(), (dir / "plain.jpg").string());
    struct stat after {};
    ASSERT_EQ(::stat((dir / "plain.jpg").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// Every input that once broke the engine or a copy (fuzzing findings, reported files) goes through the pipeline
// as the program runs it: refused without a trace, or copied with no position left.
TEST(Pipeline, RegressionFilesAreCleanedOrRefusedWithoutATrace) {
    const char* source = std::getenv("TESSALY_SOURCE_DIR");
    const fs::path folder = fs::path(source ? source : ".") / "tests/exif/regressions";
    if (!fs::is_directory(folder))
        GTEST_SKIP() << "no regression folder at " << folder;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++files;
        fx::TTempDir dir;
        const fs::path copy = dir / "copy.jpg";
        bool written = false;
        try {
            WriteCleanCopy(entry.path().string(), copy.string());
            written = true;
        } catch (const std::exception&) {
        }
        EXPECT_EQ(FilesIn(dir.Path()), written ? 1u : 0u);
        if (!written)
            continue;
        const fx::TBytes bytes = fx::ReadFile(copy);
        const TMemoryFileReader reader(bytes.data(), bytes.size());
        const TSurvey survey = SurveyPhoto(reader);
        EXPECT_TRUE(survey.Findings.Places.Empty()) << LocationPlacesText(survey.Findings.Places);
        EXPECT_EQ(survey.Exif->GetSection(TExifSectionKind::esGPS).Count(), 0);
    }
    EXPECT_GT(files, 0);
}

// A clone is read from the photo except where the copy was written after it: every read, however it falls across
// the written ranges (overlapping, touching, at the ends), gives the copy's bytes there and the photo's elsewhere.
TEST(Pipeline, SharedCopyReaderTakesWrittenRangesFromTheCopy) {
    fx::TBytes original(100), copy(100, 0xAA), expected(100);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> written = {{15, 30}, {10, 20}, {50, 51}, {51, 52},
                                                                          {99, 100}, {70, 70}};
    for (std::size_t i = 0; i < original.size(); ++i) {
        original[i] = static_cast<std::uint8_t>(i);
        const bool inWritten = std::any_of(written.begin(), written.end(),
                                           [i](const auto& ARange) { return ARange.first <= i && i < ARange.second; });
        if (inWritten)
            copy[i] = static_cast<std::uint8_t>(0x80 | i);
        expected[i] = inWritten ? copy[i] : original[i];
    }
    const TMemoryFileReader copyReader(copy.data(), copy.size()), originalReader(original.data(), original.size());
    const TSharedCopyReader reader(copyReader, originalReader, written);
    ASSERT_EQ(reader.Size(), 100u);
    for (std::size_t from = 0; from <= 100; ++from)
        for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{17}, 100 - from}) {
            if (from + count > 100)
                continue;
            fx::TBytes got(count);
            ASSERT_TRUE(reader.ReadAt(from, got.data(), count)) << from << "+" << count;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + static_cast<std::ptrdiff_t>(from)))
                << from << "+" << count;
        }
    std::uint8_t byte = 0;
    EXPECT_FALSE(reader.ReadAt(100, &byte, 1));
}

// The paged reader gives the file's bytes for every read, a small one from pages it keeps: reads that fall again
// on pages it holds read nothing more, and it keeps no more than a few pages whatever is read.
TEST(Pipeline, PagedReaderKeepsTheFewPagesReadOverAndOver) {
    constexpr std::size_t Page = 4096;
    fx::TBytes file(Page * 40 + 123);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    struct TCounting final : IFileReader {
        explicit TCounting(const fx::TBytes& AFile) : File(AFile.data(), AFile.size()) {}
        std::uint64_t Size() const override { return File.Size(); }
        bool ReadAt(std::uint64_t AOffset, void* ABuffer, std::size_t ACount) const override {
            ++Reads;
            return File.ReadAt(AOffset, ABuffer, ACount);
        }
        TMemoryFileReader File;
        mutable int Reads = 0;
    } counting(file);
    const TPagedFileReader reader(counting);
    const auto check = [&](std::uint64_t AOffset, std::size_t ACount) {
        fx::TBytes got(ACount, 0xEE);
        ASSERT_TRUE(reader.ReadAt(AOffset, got.data(), ACount)) << AOffset << "+" << ACount;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin() + static_cast<std::ptrdiff_t>(AOffset)))
            << AOffset << "+" << ACount;
    };
    check(0, Page);
    check(18953, 2038); // pages 4 and 5, read at once
    EXPECT_EQ(counting.Reads, 2);
    // Within the pages held: nothing more is read.
    for (const auto& [at, count] : {std::pair<std::uint64_t, std::size_t>{0, 2}, {24, 16}, {32, 3948},
                                    {18963, Page}, {Page * 4, Page * 2}, {Page - 1, 1}})
        check(at, count);
    EXPECT_EQ(counting.Reads, 2);
    // Across held and missing pages, up to the short last page, and larger reads past the pages.
    check(Page * 5 + 100, Page * 2);
    check(file.size() - 8, 8);
    check(file.size() - 200, 200);
    check(Page - 10, Page * 6);
    check(0, file.size());
    // Many pages one after another: the oldest give way, the bytes stay right.
    for (std::uint64_t at = 0; at + 100 <= file.size(); at += 1000)
        check(at, 100);
    check(18953, 2038);
    std::uint8_t byte = 0;
    EXPECT_FALSE(reader.ReadAt(file.size(), &byte, 1));
    EXPECT_TRUE(reader.ReadAt(file.size(), &byte, 0));
}

fs::path GChangedPhoto;

// Where the file system shares blocks, the copy is a clone with whole pages written over it, verified in part from
// the photo: it holds the very bytes of the clean made in memory. A photo changed while its copy is verified has
// the copy verified from itself.
TEST(Pipeline, ClonedCopiesHoldTheBytesOfTheCleanInMemory) {
    const fx::TXfs xfs;
    if (!xfs.Mounted())
        GTEST_SKIP() << xfs.Why();
    std::vector<std::pair<std::string, fx::TBytes>> photos = {{"gps.jpg", GpsJpeg()},
                                                              {"plain.jpg", fx::TJpegBuilder().Build()}};
    if (const fs::path corpus = fx::CorpusDir(); !corpus.empty())
        for (const auto& entry : fs::directory_iterator(corpus))
            if (entry.path().extension() == ".jpg")
                photos.emplace_back(entry.path().filename().string(), fx::ReadFile(entry.path()));
    fs::create_directories(xfs / "out");
    for (const auto& [name, bytes] : photos) {
        SCOPED_TRACE(name);
        fx::WriteFile(xfs / name, bytes);
        WriteCleanCopy((xfs / name).string(), (xfs / "out" / name).string());
        TMemoryStream expected;
        expected.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        RemoveAllLocationData(expected);
        EXPECT_EQ(fx::ReadFile(xfs / "out" / name),
                  fx::TBytes(expected.Memory(), expected.Memory() + expected.Size()));
    }
    EXPECT_EQ(FilesIn(xfs / "out"), photos.size());

    // Position text lands in the photo's trailing bytes, pages away from the edits, and the photo grows, once the
    // copy is written.
    const fx::TBytes photo = fx::Concat({GpsJpeg(), fx::TBytes(16384, 0)});
    GChangedPhoto = xfs / "changed.jpg";
    fx::WriteFile(GChangedPhoto, photo);
    CleanCopyWrittenHook = [](const std::string&) {
        fx::TBytes changed = fx::ReadFile(GChangedPhoto);
        const std::string text = "<exif:GPSLatitude>48,51.5N</exif:GPSLatitude>";
        std::copy(text.begin(), text.end(), changed.end() - 64);
        changed.push_back(0);
        fx::WriteFile(GChangedPhoto, changed);
    };
    EXPECT_NO_THROW(WriteCleanCopy(GChangedPhoto.string(), (xfs / "out" / "changed.jpg").string()));
    CleanCopyWrittenHook = nullptr;
    const fx::TBytes copy = fx::ReadFile(xfs / "out" / "changed.jpg");
    EXPECT_EQ(copy.size(), photo.size());
    const TMemoryFileReader reader(copy.data(), copy.size());
    EXPECT_TRUE(SurveyPhoto(reader).Findings.Places.Empty());
}

} // namespace
