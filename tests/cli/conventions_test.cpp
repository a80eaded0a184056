// tessaly-cli in the conventions of command-line tools: help, version, usage errors, missing paths, language
// names, the summary of clean and its progress display.

#include "CliTest.h"

#include "clean/Places.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace clitest {

// Runs the CLI on a pseudo-terminal so it believes stderr is a terminal and shows its progress.
// stdout goes to /dev/null, so Err holds only what the CLI wrote to the terminal and Out stays
// empty. ExitCode is -1 when the child did not exit normally.
TRun CliTest::RunOnTerminal(const QStringList& AArgs) {
    // All argument and environment bytes are built before the fork, so the child only calls
    // execve. The QByteArrays must outlive argv and envp, because these point into their buffers.
    std::vector<QByteArray> args{QFile::encodeName(FCli)};
    for (const QString& arg : AArgs)
        args.push_back(arg.toUtf8());
    std::vector<QByteArray> env;
    const QProcessEnvironment environment = Environment();
    // The environment comes from Environment(), the same one Run passes. Each entry is flattened
    // to KEY=VALUE in UTF-8, as execve expects.
    for (const QString& key : environment.keys())
        env.push_back((key + QLatin1Char('=') + environment.value(key)).toUtf8());
    std::vector<char*> argv, envp;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (QByteArray& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    TRun run;
    int master = -1;
    // If forkpty fails, the default TRun is returned untouched.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return run;
    // In the child, forkpty has already made the terminal stdin, stdout and stderr. Only stdout is
    // then sent to /dev/null. execve uses FCli as an exact path with no PATH search, and status
    // 127 marks an exec that failed.
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    QByteArray shown;
    QElapsedTimer clock;
    clock.start();
    // Collects the terminal output until the child closes its side or 120 seconds pass. Each poll
    // waits at most one second.
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 1000) < 0 || clock.elapsed() > 120000)
            break;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        // The loop ends at end of file or on any read error other than an interrupted call,
        // provided poll reported data, hang-up or an error.
        if (n <= 0 && !(n < 0 && errno == EINTR) && (fd.revents & (POLLHUP | POLLERR | POLLIN)))
            break; // EIO once the child has gone
        if (n > 0)
            shown.append(buffer, static_cast<qsizetype>(n));
    }
    ::close(master);
    // The child is reaped only after the master is closed. The exit status is then decoded, and a
    // signal death gives -1.
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Err = QString::fromUtf8(shown);
    return run;
}

} // namespace clitest

namespace {

using namespace clitest;

// One row of the table-driven help test. Name also becomes the test's name in the gtest output.
struct THelpCase {
    const char* Name;
    QStringList Args;
    int ExitCode;
    const char* OutStartsWith; // nullptr: nothing on stdout
    const char* ErrStartsWith; // nullptr: nothing on stderr
};

class CliHelp : public CliTest, public ::testing::WithParamInterface<THelpCase> {};

// Only the start of each stream is compared, so text after the prefix may change freely. A null
// prefix requires that stream to be completely empty.
TEST_P(CliHelp, GoesToTheRightStreamWithTheRightStatus) {
    const THelpCase& c = GetParam();
    const TRun run = Run(c.Args);
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    if (c.OutStartsWith)
        EXPECT_TRUE(run.Out.startsWith(QString::fromUtf8(c.OutStartsWith))) << run.Out.toStdString();
    else
        EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
    if (c.ErrStartsWith)
        EXPECT_TRUE(run.Err.startsWith(QString::fromUtf8(c.ErrStartsWith))) << run.Err.toStdString();
    else
        EXPECT_TRUE(run.Err.isEmpty()) << run.Err.toStdString();
}

// Help that was asked for, even among other arguments, goes to stdout with status 0. Missing or
// unknown commands print usage on stderr with status 2. The version check includes the newline, so
// nothing may follow it.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliHelp,
    ::testing::Values(
        THelpCase{"LongHelp", {"--help"}, 0, "tessaly-cli: writes copies", nullptr},
        THelpCase{"ShortHelp", {"-h"}, 0, "tessaly-cli: writes copies", nullptr},
        THelpCase{"ListHelp", {"list", "--help"}, 0, "usage: tessaly-cli list", nullptr},
        THelpCase{"HelpAmongArguments", {"clean", "--output", "x", "-h", "y.jpg"}, 0, "usage: tessaly-cli clean",
                  nullptr},
        THelpCase{"TagsHelp", {"tags", "--help"}, 0, "usage: tessaly-cli tags", nullptr},
        THelpCase{"Version", {"--version"}, 0, "tessaly-cli 1.4.0\n", nullptr},
        THelpCase{"NoArguments", {}, 2, nullptr, "usage: tessaly-cli tags FILE...\n       tessaly-cli list"},
        THelpCase{"UnknownCommand", {"purge"}, 2, nullptr, "tessaly-cli: unknown command purge\nusage:"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(CliTest, HelpListsEveryCommandsUsage) {
    const TRun run = Run({QStringLiteral("--help")});
    for (const char* usage : {"usage: tessaly-cli tags", "usage: tessaly-cli list", "usage: tessaly-cli clean"})
        EXPECT_TRUE(run.Out.contains(QString::fromUtf8(usage))) << usage;
}

// The list's help names every place of the one table of places.
TEST_F(CliTest, ListHelpNamesEveryPlace) {
    // Every row of LocationPlaceTable, the table from clean/Places.h, must have its Name somewhere
    // in the list help.
    const TRun run = Run({QStringLiteral("list"), QStringLiteral("--help")});
    for (const TLocationPlaceRow& row : LocationPlaceTable())
        EXPECT_TRUE(run.Out.contains(QString::fromUtf8(row.Name))) << row.Name;
}

// Runs the same check for list, clean and tags. The missing folder and then the missing file must
// be the first two error lines, in argument order. The existing photos must still be processed,
// and the exit status is 1.
TEST_F(CliTest, MissingPathsAreNamedAndTheOthersStillProcessed) {
    Write(QStringLiteral("in/a.jpg"), GpsJpeg());
    Write(QStringLiteral("b.jpg"), PlainJpeg());
    const QString missingFile = Path(QStringLiteral("gone.jpg"));
    const QString missingFolder = Path(QStringLiteral("no such folder"));
    for (const QString& command : {QStringLiteral("list"), QStringLiteral("clean"), QStringLiteral("tags")}) {
        SCOPED_TRACE(command.toStdString());
        QStringList args{command};
        if (command == QLatin1String("clean"))
            args << QStringLiteral("--output") << Path(QStringLiteral("out"));
        const QString folder = Path(QStringLiteral("in"));
        // For tags, the test passes in/a.jpg itself instead of the folder.
        args << missingFolder << (command == QLatin1String("tags") ? folder + QStringLiteral("/a.jpg") : folder)
             << missingFile << Path(QStringLiteral("b.jpg"));
        const TRun run = Run(args);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_TRUE(run.Err.startsWith(QStringLiteral("error: %1: No such file or directory\n"
                                                      "error: %2: No such file or directory\n")
                                           .arg(missingFolder, missingFile)))
            << run.Err.toStdString();
        EXPECT_TRUE(run.Out.contains(QStringLiteral("a.jpg"))) << run.Out.toStdString();
        EXPECT_TRUE(run.Out.contains(QStringLiteral("b.jpg"))) << run.Out.toStdString();
    }
}

TEST_F(CliTest, LanguageByItsOwnNameOrFileNameInAnyCase) {
    Write(QStringLiteral("plain.jpg"), PlainJpeg());
    const QString simplified = QString::fromUtf8("简体中文");
    // The same language is given as its name in two letter cases, by its own name, and through the
    // --language=NAME form. Each must be accepted.
    for (const QString& name : {QStringLiteral("SimplifiedChinese"), QStringLiteral("simplifiedCHINESE"), simplified,
                                QStringLiteral("--language=simplifiedchinese")}) {
        SCOPED_TRACE(name.toStdString());
        QStringList args{QStringLiteral("list")};
        if (name.startsWith(QLatin1String("--")))
            args << name;
        else
            args << QStringLiteral("--language") << name;
        const TRun run = Run(args << Path(QStringLiteral("plain.jpg")));
        EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
        ASSERT_EQ(run.Lines().size(), 1);
        // Besides not ending in the English text, the line must contain a character of the Chinese
        // wording.
        EXPECT_FALSE(run.Lines()[0].endsWith(QStringLiteral("\tNo location found"))) << run.Lines()[0].toStdString();
        EXPECT_TRUE(run.Lines()[0].contains(QString::fromUtf8("未"))) << run.Lines()[0].toStdString();
    }
    const TRun english = Run({QStringLiteral("list"), QStringLiteral("--language"), QStringLiteral("ENGLISH"),
                              Path(QStringLiteral("plain.jpg"))});
    ASSERT_EQ(english.Lines().size(), 1);
    // In English the line for a photo without a position ends with the text and then an empty last
    // cell. That is why a tab follows "No location found".
    EXPECT_TRUE(english.Lines()[0].endsWith(QStringLiteral("\tNo location found\t")));

    // "Chinese" names no language exactly, so the run ends with 2. The first stderr line lists the
    // valid names, each followed by its own name in parentheses.
    const TRun wrong = Run({QStringLiteral("list"), QStringLiteral("--language"), QStringLiteral("Chinese"),
                            Path(QStringLiteral("plain.jpg"))});
    EXPECT_EQ(wrong.ExitCode, 2);
    const QString firstLine = wrong.Err.section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(firstLine.startsWith(QStringLiteral("tessaly-cli: unknown language \"Chinese\"; valid names: ")))
        << firstLine.toStdString();
    for (const QString& valid : {QStringLiteral("English"), QStringLiteral("SimplifiedChinese (") + simplified + ')',
                                 QStringLiteral("TraditionalChinese (")})
        EXPECT_TRUE(firstLine.contains(valid)) << valid.toStdString();
    EXPECT_TRUE(wrong.Out.isEmpty());
}

// a.jpg has a position, b.jpg has none, c.jpg can't be written, and d.jpg is not a photo. This
// gives the summary counts 1, 1, 1 and 1 over 3 photos. stdout has a line for each of the three
// photos, the failed one included. stderr holds only the error and the summary.
TEST_F(CliTest, CleanEndsWithASummaryAndReportsFailuresOnStderr) {
    Write(QStringLiteral("in/a.jpg"), GpsJpeg());
    Write(QStringLiteral("in/b.jpg"), PlainJpeg());
    Write(QStringLiteral("in/c.jpg"), PlainJpeg());
    Write(QStringLiteral("in/d.jpg"), fx::Bytes("not a photo")); // no photo by its content: skipped, counted
    // A link into a folder that does not exist stands where the copy of c.jpg should go: it cannot be written.
    QDir().mkpath(Path(QStringLiteral("out")));
    // On Unix QFile::link makes a symbolic link. It dangles because the folder it points into does
    // not exist.
    ASSERT_TRUE(QFile::link(Path(QStringLiteral("missing/c.jpg")), Path(QStringLiteral("out/c.jpg"))));
    const QString out = Path(QStringLiteral("out"));
    const TRun run = Run({QStringLiteral("clean"), QStringLiteral("--output"), out, Path(QStringLiteral("in"))});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Lines().size(), 3);
    const QStringList err = run.Err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(err.size(), 2) << run.Err.toStdString();
    EXPECT_TRUE(err[0].startsWith(QStringLiteral("error: %1: ").arg(Path(QStringLiteral("in/c.jpg")))))
        << err[0].toStdString();
    EXPECT_TRUE(err[0].contains(QStringLiteral("out/c.jpg"))) << err[0].toStdString();
    EXPECT_EQ(err[1].toStdString(),
              QStringLiteral("3 photos: 1 positions removed, 1 without a position, 1 failed, 1 other files skipped; "
                             "copies in %1/")
                  .arg(out)
                  .toStdString());
    EXPECT_FALSE(run.Err.contains(QLatin1Char('\r'))); // no progress when stderr is not a terminal
}

TEST_F(CliTest, CleanShowsProgressOnATerminal) {
    Write(QStringLiteral("in/a.jpg"), GpsJpeg());
    Write(QStringLiteral("in/b.jpg"), PlainJpeg());
    const QString out = Path(QStringLiteral("out"));
    const TRun run =
        RunOnTerminal({QStringLiteral("clean"), QStringLiteral("--output"), out, Path(QStringLiteral("in"))});
    EXPECT_EQ(run.ExitCode, 0);
    // Count and photo, in the order the folder listed them.
    for (const char* name : {"in/a.jpg", "in/b.jpg"}) {
        const QString photo = Path(QString::fromUtf8(name));
        // The folder order is not fixed, so each photo may show as 1/2 or as 2/2.
        EXPECT_TRUE(run.Err.contains(QStringLiteral("1/2 ") + photo) || run.Err.contains(QStringLiteral("2/2 ") + photo))
            << run.Err.toStdString();
    }
    // The progress line is erased before the summary, which stays.
    EXPECT_TRUE(run.Err.contains(QStringLiteral("\r\x1b[K2 photos: 1 positions removed, 1 without a position, 0 failed")))
        << run.Err.toStdString();
}

} // namespace
