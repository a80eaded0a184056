// tessaly-cli tags, run as a program: the listing of a corpus photo and the handling of a file that cannot load.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include "support/ExifFixtures.h"

namespace {

// Runs tessaly-cli tags through the shell and checks its listing of one corpus photo, its error
// for a missing file and its usage error. RunCli builds a quoted command line, sends stdout and
// stderr to files in a temporary folder and reads them back together with the exit status.
struct TRun {
    int ExitCode = -1;
    std::string Out, Err;
};

std::string Quote(const std::string& AText) {
    std::string q = "'";
    // Each ' closes the quoted string, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (const char c : AText) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string Slurp(const std::filesystem::path& APath) {
    const fx::TBytes b = fx::ReadFile(APath);
    return std::string(b.begin(), b.end());
}

TRun RunCli(const std::vector<std::string>& AArgs, const fx::TTempDir& ADir) {
    const char* binDir = std::getenv("TESSALY_BIN_DIR");
    // Without TESSALY_BIN_DIR the program is looked for in bin relative to the current folder.
    std::string cmd = Quote((std::filesystem::path(binDir ? binDir : "bin") / "tessaly-cli").string());
    for (const std::string& a : AArgs) cmd += " " + Quote(a);
    cmd += " >" + Quote((ADir / "out.txt").string()) + " 2>" + Quote((ADir / "err.txt").string());
    const int status = std::system(cmd.c_str());
    TRun run;
    // A run ended by a signal has no exit status and is reported as -1.
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Out = Slurp(ADir / "out.txt");
    run.Err = Slurp(ADir / "err.txt");
    return run;
}

TEST(CliTags, ListsAPhotoAndReportsAMissingFile) {
    const std::filesystem::path corpus = fx::CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "corpus not found";
    fx::TTempDir dir;
    const std::string photo = (corpus / "Apple iPhone 6.jpg").string();
    const std::string missing = (dir / "missing.jpg").string();
    // The missing file comes first, so one run shows both its error and the photo's listing, and
    // the run still exits 1.
    const TRun run = RunCli({"tags", missing, photo}, dir);

    EXPECT_EQ(run.ExitCode, 1);
    // rfind at position 0 only matches at the start, so this tests for a prefix.
    EXPECT_EQ(run.Err.rfind("error: " + missing + ": ", 0), 0u) << run.Err;
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1);
    EXPECT_EQ(run.Out.rfind("== " + photo + "\n", 0), 0u) << run.Out.substr(0, 200);
    // Each row is section, tag ID, two numeric columns and the tag's text.
    for (const char* line : {"esGPS\t0x0001\t2\t2\tN\n", "esGPS\t0x0002\t5\t3\t51,45,4467/100\n",
                             "esGPS\t0x0003\t2\t2\tW\n", "esGPS\t0x0004\t5\t3\t0,19,441/100\n",
                             "esGeneral\t0x010F\t2\t6\tApple\n"})
        EXPECT_NE(run.Out.find(line), std::string::npos) << line;
    // Sections come in the engine's order.
    EXPECT_LT(run.Out.find("esGeneral\t"), run.Out.find("esDetails\t"));
    EXPECT_LT(run.Out.find("esDetails\t"), run.Out.find("esGPS\t"));
}

TEST(CliTags, NoFilesIsAUsageError) {
    fx::TTempDir dir;
    const TRun run = RunCli({"tags"}, dir);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Err.find("usage"), std::string::npos);
}

} // namespace
