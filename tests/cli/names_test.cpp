// Odd names and interrupted runs: every name printed as one escaped line and handled byte for byte, a run killed
// at any moment leaves every photo whole and no temporary file, a FLIR record's position is listed.
#include "CliTest.h"
#include "support/ExifFixtures.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace clitest;

// Result of one raw run: ExitCode stays -1 when the child did not exit normally, as after SIGKILL,
// and Out and Err hold the exact bytes the child wrote.
struct TRawRun {
    int ExitCode = -1;
    std::string Out, Err;
    // Splits Out at each '\n' and keeps only finished lines: "a\nb\nc" gives {"a", "b"}, and empty
    // output gives no lines, so a run that printed nothing counts zero lines.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::size_t from = 0;
        for (std::size_t at; (at = Out.find('\n', from)) != std::string::npos; from = at + 1)
            lines.push_back(Out.substr(from, at - from));
        return lines;
    }
};

// Copies the file's bytes into a string so that later comparisons with originals and cleaned
// copies are byte for byte.
std::string ReadAllOf(const std::string& AFile) {
    const fx::TBytes bytes = fx::ReadFile(AFile);
    return {bytes.begin(), bytes.end()};
}

// The names of AFolder as the system gives them (bytes), "." and ".." left out.
std::set<std::string> FolderNames(const std::string& AFolder) {
    std::set<std::string> names;
    // A folder that cannot be opened yields an empty set rather than failing here.
    DIR* dir = ::opendir(AFolder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir))
        if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
            names.insert(entry->d_name);
    ::closedir(dir);
    return names;
}

// Tab count plus one: "a\tb\tc" gives 3 and an empty line gives 1, so a name whose tab was not
// escaped shows up as extra fields.
int Fields(const std::string& ALine) {
    return static_cast<int>(std::count(ALine.begin(), ALine.end(), '\t')) + 1;
}

// Runs the program with raw argument bytes and compares its raw output, so no text decoding stands
// between the test and the bytes.
class OddNames : public CliTest {
protected:
    // Starts tessaly-cli with argument bytes as given (QProcess would re-encode them), output into files.
    pid_t Start(const std::vector<std::string>& AArgs) {
        // Everything the child needs is gathered before fork, so the child only collects pointers
        // into strings it already holds.
        std::vector<std::string> env;
        for (const QString& entry : Environment().toStringList())
            env.push_back(entry.toStdString());
        const std::string program = FCli.toStdString();
        const std::string out = Path(QStringLiteral("stdout")).toStdString(), err = Path(QStringLiteral("stderr")).toStdString();
        const pid_t child = ::fork();
        if (child == 0) {
            // argv[0] is the program path itself; the const_cast is only because execve takes
            // char* arrays.
            std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
            for (const std::string& arg : AArgs)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            for (const std::string& e : env)
                envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            // Each run truncates both files, so Wait reads only the output of this run.
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(e, 2);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        return child;
    }
    // Blocks until the child ends, then reads the files it wrote; a killed child reads as ExitCode
    // -1.
    TRawRun Wait(pid_t AChild) {
        int status = 0;
        ::waitpid(AChild, &status, 0);
        TRawRun run;
        run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.Out = ReadAllOf(Path(QStringLiteral("stdout")).toStdString());
        run.Err = ReadAllOf(Path(QStringLiteral("stderr")).toStdString());
        return run;
    }
    TRawRun RunRaw(const std::vector<std::string>& AArgs) { return Wait(Start(AArgs)); }
    // The trailing slash lets callers append a file name directly; an existing folder is accepted.
    std::string Folder(const char* AName) {
        const std::string folder = Path(QString::fromLatin1(AName)).toStdString() + "/";
        std::filesystem::create_directories(folder);
        return folder;
    }
};

// Each name, and how every command shows it.
const struct {
    // Bytes is the name as written to disk and Escaped what the program must print: tab, newline
    // and CR as \t, \n and \r, other control bytes and non-UTF-8 bytes as uppercase \xHH,
    // backslash doubled; the 255-byte name stays as it is.
    std::string Bytes, Escaped;
} NameTable[] = {
    {"tab\t\tNo location found.jpg", "tab\\t\\tNo location found.jpg"},
    {"new\nforged.jpg\t\tNo location found.jpg", "new\\nforged.jpg\\t\\tNo location found.jpg"},
    {"cr\r.jpg", "cr\\r.jpg"},
    {"esc\x1b[2J.jpg", "esc\\x1B[2J.jpg"},
    {"back\\slash.jpg", "back\\\\slash.jpg"},
    {"\xff.jpg", "\\xFF.jpg"},
    {"caf\xe9.jpg", "caf\\xE9.jpg"},
    {std::string(251, 'n') + ".jpg", std::string(251, 'n') + ".jpg"},
};

TEST_F(OddNames, EveryNameIsOneEscapedLineAndKeepsItsBytes) {
    const std::string in = Folder("in"), out = Folder("out");
    std::set<std::string> names;
    for (const auto& name : NameTable) {
        fx::WriteFile(in + name.Bytes, GpsJpeg());
        names.insert(name.Bytes);
    }
    // Only the name part is escaped; the folder prefix is expected verbatim.
    const auto escapedPath = [](const std::string& AFolder, const std::string& AEscaped) { return AFolder + AEscaped; };

    TRawRun list = RunRaw({"list", in});
    EXPECT_EQ(list.ExitCode, 0) << list.Err;
    std::set<std::string> listed;
    for (const std::string& line : list.Lines()) {
        EXPECT_EQ(Fields(line), 6) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos);
        // The path is the second field: from just past the first tab up to the next one.
        const std::size_t from = line.find('\t') + 1;
        listed.insert(line.substr(from, line.find('\t', from) - from));
        EXPECT_NE(line.find("\t48."), std::string::npos) << line; // the position was read
    }
    std::set<std::string> wanted;
    for (const auto& name : NameTable)
        wanted.insert(escapedPath(in, name.Escaped));
    EXPECT_EQ(listed, wanted);
    // The set comparison would hide a name listed twice, so the line count is checked as well.
    EXPECT_EQ(list.Lines().size(), std::size(NameTable));

    TRawRun clean = RunRaw({"clean", "--output", out, in});
    EXPECT_EQ(clean.ExitCode, 0) << clean.Err;
    EXPECT_EQ(clean.Lines().size(), std::size(NameTable));
    for (const std::string& line : clean.Lines())
        EXPECT_EQ(Fields(line), 3) << line;
    // The copies carry the photos' own name bytes, and no position.
    EXPECT_EQ(FolderNames(out), names);
    TRawRun copies = RunRaw({"list", out});
    EXPECT_EQ(copies.Lines().size(), std::size(NameTable));
    for (const std::string& line : copies.Lines())
        EXPECT_EQ(line.find("\t48."), std::string::npos) << line;

    // Named on the command line, by their bytes.
    for (const auto& name : NameTable) {
        SCOPED_TRACE(name.Escaped);
        // The name goes to the program as raw argv bytes, with no escaping.
        TRawRun tags = RunRaw({"tags", in + name.Bytes});
        EXPECT_EQ(tags.ExitCode, 0) << tags.Err;
        ASSERT_FALSE(tags.Lines().empty());
        EXPECT_EQ(tags.Lines()[0], "== " + escapedPath(in, name.Escaped));
        TRawRun one = RunRaw({"list", in + name.Bytes});
        EXPECT_EQ(one.ExitCode, 0) << one.Err;
        ASSERT_EQ(one.Lines().size(), 1u);
        EXPECT_NE(one.Lines()[0].find(escapedPath(in, name.Escaped)), std::string::npos);
    }
    // An error names the file escaped as well, on one line.
    TRawRun missing = RunRaw({"list", in + "gone\n\xff.jpg"});
    EXPECT_EQ(missing.ExitCode, 1);
    // A missing path is reported on a single line: the newline becomes \n and the byte 0xFF
    // becomes \xFF.
    EXPECT_EQ(missing.Err, "error: " + in + "gone\\n\\xFF.jpg: No such file or directory\n");
}

// Each photo after a kill is the original or its complete clean copy, and no temporary file stays: the named
// moment between linking and renaming is left for the next run, which removes it.
TEST_F(OddNames, KilledCleanLeavesWholePhotosAndNoTemporaryFile) {
    constexpr int Photos = 24, Kills = 30;
    const std::string folder = Folder("photos"), reference = Folder("reference");
    std::vector<fx::TBytes> originals;
    for (int i = 0; i < Photos; ++i) {
        fx::TTiffBuilder tiff;
        // Each photo differs in size: photo 0 carries 2000 bytes of text and photo 3 carries 2000
        // + 997·3 = 4991.
        tiff.Ifd0().Ascii(0x010E, std::string(static_cast<std::size_t>(2000 + 997 * i), 'd'));
        // The seconds of latitude are set to i, so every photo has its own position.
        tiff.Gps().GpsPosition('N', {{48, 1}, {51, 1}, {static_cast<std::uint32_t>(i), 1}}, 'E', {{2, 1}, {17, 1}, {0, 1}});
        originals.push_back(fx::TJpegBuilder().Exif(tiff.Build()).Build());
    }
    const auto name = [](int AIndex) { return "p" + std::to_string(AIndex) + ".jpg"; };
    const auto reset = [&] {
        for (int i = 0; i < Photos; ++i)
            fx::WriteFile(folder + name(i), originals[i]);
    };
    for (int i = 0; i < Photos; ++i)
        fx::WriteFile(reference + name(i), originals[i]);
    const auto began = std::chrono::steady_clock::now();
    // An untouched run over identical photos gives the cleaned bytes to expect and a duration that
    // bounds the kill delays.
    ASSERT_EQ(RunRaw({"clean", "--in-place", "--output", reference, reference}).ExitCode, 0);
    const auto full = std::chrono::steady_clock::now() - began;
    std::vector<std::string> cleaned;
    for (int i = 0; i < Photos; ++i) {
        cleaned.push_back(ReadAllOf(reference + name(i)));
        // A cleaned copy must differ from its original, or the check after a kill could not tell
        // the two apart.
        ASSERT_NE(cleaned.back(), std::string(originals[i].begin(), originals[i].end()));
    }

    // A fixed seed makes the kill moments repeat from one test run to the next.
    std::mt19937 random(20261213);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(full).count();
    int leftAfterKill = 0, partly = 0;
    for (int kill = 0; kill < Kills; ++kill) {
        SCOPED_TRACE(kill);
        reset();
        const pid_t child = Start({"clean", "--in-place", "--output", folder, folder});
        // The delay falls in [0, span) microseconds; max with 1 avoids a modulo by zero if the
        // reference run took under a microsecond.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % std::max<long long>(1, span)));
        ::kill(child, SIGKILL);
        // Reaps the killed child; its exit code is not checked.
        Wait(child);
        int done = 0;
        for (int i = 0; i < Photos; ++i) {
            const std::string now = ReadAllOf(folder + name(i));
            const bool original = now == std::string(originals[i].begin(), originals[i].end());
            EXPECT_TRUE(original || now == cleaned[i]) << name(i) << " is neither the original nor its copy";
            // done counts photos already replaced by their clean copy when the kill landed.
            done += original ? 0 : 1;
        }
        partly += done > 0 && done < Photos ? 1 : 0;
        std::set<std::string> names = FolderNames(folder);
        // Every name beyond the Photos photos is something the kill left behind.
        leftAfterKill += static_cast<int>(names.size()) - Photos;
        // The next run finishes the work and takes away whatever the kill left.
        EXPECT_EQ(RunRaw({"clean", "--in-place", "--output", folder, folder}).ExitCode, 0);
        names = FolderNames(folder);
        EXPECT_EQ(names.size(), std::size_t(Photos));
        for (int i = 0; i < Photos; ++i)
            EXPECT_EQ(ReadAllOf(folder + name(i)), cleaned[i]);
    }
    std::cout << "[ figures  ] " << Kills << " kills over a run of " << span / 1000 << " ms, " << partly
              << " mid-run; temporary files left by the kills: " << leftAfterKill << ", after the next run: 0\n";
    // Unnamed files leave nothing; only a kill between link and rename could, and that moment is short.
    EXPECT_LE(leftAfterKill, Kills / 5);
}

// A thermal photo whose position is only in its FLIR record lists that position, its place named "maker".
TEST_F(OddNames, FlirPositionIsListed) {
    const std::string folder = Folder("flir");
    // Only the start-of-image bytes, the FLIR segments and a tiny JPEG body, so any position must
    // come from the FLIR record.
    fx::WriteFile(folder + "thermal.jpg", fx::Concat({{0xFF, 0xD8}, fx::FlirSegments(), fx::TinyJpegBody()}));
    const TRawRun list = RunRaw({"list", folder + "thermal.jpg"});
    EXPECT_EQ(list.ExitCode, 0) << list.Err;
    ASSERT_EQ(list.Lines().size(), 1u);
    const std::string line = list.Lines()[0];
    // Tabs on both sides make the whole field match, not just a prefix of a longer number.
    EXPECT_NE(line.find("\t48.858,2.2945\t"), std::string::npos) << line;
    // The last field names where the position was found.
    EXPECT_EQ(line.substr(line.rfind('\t') + 1), "maker");
}

} // namespace
