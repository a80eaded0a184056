#include "exif/ExifJpegSave.h"
#include "exif/NewFile.h"
#include "support/ExifFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Sorted so comparisons do not depend on the order in which the file system lists entries.
std::vector<std::string> Entries(const fs::path& AFolder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(AFolder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// pwrite at offset 0 ignores the file position and asserts that every byte was written in one
// call.
void WriteAll(int AHandle, const std::string& AText) {
    ASSERT_EQ(::pwrite(AHandle, AText.data(), AText.size(), 0), static_cast<ssize_t>(AText.size()));
}

std::string ReadText(const fs::path& AFile) {
    const fx::TBytes bytes = fx::ReadFile(AFile);
    return {bytes.begin(), bytes.end()};
}

// Both ways of making the file: unnamed (O_TMPFILE) and the named stand-in where that is refused.
class NewFile : public ::testing::TestWithParam<bool> {
protected:
    // The hook is global, so TearDown clears it; otherwise the named way would leak into later
    // tests.
    void SetUp() override {
        if (!GetParam())
            NewFileRefuseUnnamedHook = [] { return true; };
    }
    void TearDown() override { NewFileRefuseUnnamedHook = nullptr; }
};

TEST_P(NewFile, HasNoFinalNameUntilPublishedAndReplacesInOneStep) {
    fx::TTempDir dir;
    fx::WriteFile(dir / "photo.jpg", fx::Bytes("old"));
    {
        TNewFile file(dir.Path().string(), 0666, "photo.jpg");
        // Only O_TMPFILE can be unnamed; a file system without it shows the locked stand-in.
        EXPECT_EQ(file.Named(), !GetParam());
        EXPECT_EQ(Entries(dir.Path()).size(), GetParam() ? 1u : 2u);
        WriteAll(file.Handle(), "new");
        EXPECT_EQ(ReadText(file.Path()), "new");
        // Publish returns 0 on success and replaces the old content in one rename.
        EXPECT_EQ(file.Publish((dir / "photo.jpg").string(), TPublishMode::pmReplace), 0);
    }
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"photo.jpg"});
    EXPECT_EQ(ReadText(dir / "photo.jpg"), "new");
}

TEST_P(NewFile, NoReplaceRefusesAnExistingNameAndLeavesIt) {
    fx::TTempDir dir;
    fx::WriteFile(dir / "taken.jpg", fx::Bytes("theirs"));
    {
        TNewFile file(dir.Path().string(), 0666, "taken.jpg");
        WriteAll(file.Handle(), "ours");
        // A refused publish returns EEXIST and leaves the file publishable, so a second Publish
        // under a free name still works.
        EXPECT_EQ(file.Publish((dir / "taken.jpg").string(), TPublishMode::pmNoReplace), EEXIST);
        EXPECT_EQ(file.Publish((dir / "free.jpg").string(), TPublishMode::pmNoReplace), 0);
    }
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"free.jpg", "taken.jpg"}));
    EXPECT_EQ(ReadText(dir / "taken.jpg"), "theirs");
    EXPECT_EQ(ReadText(dir / "free.jpg"), "ours");
}

TEST_P(NewFile, UnpublishedLeavesNothing) {
    fx::TTempDir dir;
    {
        TNewFile file(dir.Path().string(), 0666, "x");
        WriteAll(file.Handle(), "half");
    }
    EXPECT_TRUE(Entries(dir.Path()).empty());
}

// The save without replacing, as the naming policy asks for it.
TEST_P(NewFile, SaveWithoutReplacingFailsWithTargetExists) {
    fx::TTempDir dir;
    fx::WriteFile(dir / "a.jpg", fx::Bytes("theirs"));
    TFileReplaceOptions options;
    options.Replace = false;
    // Writes four bytes through the callback; with Replace false, an existing target throws
    // ETargetExists and leaves the old content and no leftover file.
    const auto write = [&](const fs::path& AFile) {
        ReplaceFileAtomically(AFile.string(), [](TStream& AOut) { AOut.WriteBuffer("ours", 4); }, options);
    };
    EXPECT_THROW(write(dir / "a.jpg"), ETargetExists);
    EXPECT_NO_THROW(write(dir / "b.jpg"));
    EXPECT_EQ(ReadText(dir / "a.jpg"), "theirs");
    EXPECT_EQ(ReadText(dir / "b.jpg"), "ours");
    EXPECT_EQ(Entries(dir.Path()).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Ways, NewFile, ::testing::Values(true, false),
                         [](const auto& AInfo) { return AInfo.param ? std::string("Unnamed") : std::string("Named"); });

// What a killed run left (stand-ins nobody holds) goes; a live one's file, other names and other kinds stay.
TEST(StaleTemporaryFiles, OnlyUnheldFilesOfThePatternGo) {
    fx::TTempDir dir;
    // Only a prefix followed by exactly six characters matches: the five-character and
    // seven-character names below are kept.
    fx::WriteFile(dir / ".tessaly-Ab3dE9", fx::Bytes("stale"));
    fx::WriteFile(dir / ".tessaly-Ab3dE", fx::Bytes("not the pattern"));
    fx::WriteFile(dir / ".tessaly-Ab3dE9x", fx::Bytes("not the pattern"));
    fx::WriteFile(dir / "photo.jpg", fx::Bytes("a photo"));
    ASSERT_EQ(::mkdir((dir / ".tessaly-Folder").c_str(), 0700), 0);
    fx::WriteFile(dir / ".tessaly-held01", fx::Bytes("held"));
    const int held = ::open((dir / ".tessaly-held01").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // flock locks belong to an open file description, so the sweep's own attempt on this file
    // fails even though it runs in the same process, and the file counts as live.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(RemoveStaleTemporaryFiles(dir.Path().string()), 1);
    ::close(held);
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{".tessaly-Ab3dE", ".tessaly-Ab3dE9x", ".tessaly-Folder",
                                                             ".tessaly-held01", "photo.jpg"}));
}

// The first new file of a process in a folder sweeps it; its own stand-in is locked and survives a sweep.
TEST(StaleTemporaryFiles, NextNewFileInTheFolderSweepsIt) {
    fx::TTempDir dir;
    fx::WriteFile(dir / ".tessaly-zzzzzz", fx::Bytes("left by a killed run"));
    NewFileRefuseUnnamedHook = [] { return true; };
    {
        TNewFile file(dir.Path().string(), 0666, "x");
        NewFileRefuseUnnamedHook = nullptr;
        EXPECT_FALSE(fs::exists(dir / ".tessaly-zzzzzz"));
        EXPECT_EQ(RemoveStaleTemporaryFiles(dir.Path().string()), 0);
        EXPECT_TRUE(fs::exists(file.Path()));
    }
    EXPECT_TRUE(Entries(dir.Path()).empty());
}

} // namespace
