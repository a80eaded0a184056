// tessaly-cli locate and map as a new user runs them: no settings at all (the built-in map service answers) and,
// where the system allows it, no network either (a network namespace of its own with nothing in it).

#include "CliTest.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>

#include <string>

namespace {

using namespace clitest;

// Turns a QString into a std::string so gtest can print it after a failed check.
std::string S(const QString& AText) { return AText.toStdString(); }

// Runs a program with networking switched off when "unshare -rn" works here (an unprivileged user namespace);
// elsewhere every proxy variable points at a closed port, so any web request would fail.
bool CanUnshareNetwork() {
    // The probe runs once per test process, and the static keeps its answer for every later
    // RunOffline call. The answer is true only if unshare starts and ends normally within ten
    // seconds with status 0; if the program is missing, waitForFinished fails and the answer is
    // false.
    static const bool can = [] {
        QProcess probe;
        probe.start(QStringLiteral("unshare"), {QStringLiteral("-rn"), QStringLiteral("true")});
        return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    }();
    return can;
}

class CliBuiltinMap : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        // If the base fixture has already skipped the test, SetUp stops here and never looks for
        // the map data.
        if (IsSkipped())
            return;
        // The built-in map service reads its data from a geo folder next to the program under
        // test. If either file is missing, every test of this fixture is skipped rather than
        // failed.
        const QString data = QFileInfo(FCli).absolutePath() + QStringLiteral("/geo/");
        if (!QFileInfo::exists(data + QStringLiteral("places.bin")) ||
            !QFileInfo::exists(data + QStringLiteral("outlines.bin")))
            GTEST_SKIP() << "map data not built (scripts/fetch-geodata, then rebuild)";
    }

    TRun RunOffline(const QStringList& AArgs) {
        QProcessEnvironment env = Environment();
        // HOME moves to a folder under FTemp, so the run sees none of the settings of the user who
        // runs the tests.
        env.insert(QStringLiteral("HOME"), FTemp.filePath(QStringLiteral("home")));
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            env.insert(QString::fromLatin1(name), QStringLiteral("http://127.0.0.1:9"));
        // With no_proxy gone in both spellings, no host can bypass the proxy variables, not even
        // localhost.
        env.remove(QStringLiteral("no_proxy"));
        env.remove(QStringLiteral("NO_PROXY"));
        // FCli becomes an argument of "unshare -rn", so the CLI runs in a new user and network
        // namespace. The proxy variables are still set there.
        if (CanUnshareNetwork())
            return RunProgram(env, QStringLiteral("unshare"), QStringList{QStringLiteral("-rn"), FCli} + AArgs);
        return RunProgram(env, FCli, AArgs);
    }

    static QImage Png(const QString& APath) {
        QFile file(APath);
        // A file that is missing or can't be read gives a null QImage. Its 0x0 size then fails the
        // size checks below.
        return file.open(QIODevice::ReadOnly) ? QImage::fromData(file.readAll(), "PNG") : QImage();
    }
    static bool IsRed(const QImage& AImage) {
        // The map is centred on the photo's position, so only the centre pixel is sampled. For
        // 600x400 that is (300, 200). "Red" means red above 200 and both green and blue below 80.
        const QColor c = AImage.pixelColor(AImage.width() / 2, AImage.height() / 2);
        return c.red() > 200 && c.green() < 80 && c.blue() < 80;
    }
};

TEST_F(CliBuiltinMap, LocateAndMapWithoutSettings) {
    Write(QStringLiteral("gps.jpg"), GpsJpeg());
    Write(QStringLiteral("plain.jpg"), PlainJpeg());
    const QString gps = Path(QStringLiteral("gps.jpg")), plain = Path(QStringLiteral("plain.jpg"));
    // plain.jpg has no position, so its line is the path followed by two empty tab-separated
    // cells: no position and no address.
    TRun run = RunOffline({QStringLiteral("locate"), gps, plain});
    ASSERT_EQ(run.ExitCode, 0) << S(run.Err);
    EXPECT_EQ(run.Lines(), (QStringList{gps + QStringLiteral("\t48.855,2.297\tParis 15 Vaugirard, Île-de-France, France"),
                                        plain + QStringLiteral("\t\t")}));
    EXPECT_EQ(S(run.Err), "");

    const QString out = Path(QStringLiteral("maps"));
    // map writes one PNG per photo, named after it, so gps.jpg gives gps.png in the output folder.
    // The photo without a position gets no file, an empty path cell and the reason.
    run = RunOffline({QStringLiteral("map"), QStringLiteral("--output"), out, gps, plain});
    ASSERT_EQ(run.ExitCode, 0) << S(run.Err);
    EXPECT_EQ(run.Lines(), (QStringList{gps + QStringLiteral("\t") + out + QStringLiteral("/gps.png\tOK"),
                                        plain + QStringLiteral("\t\tno position")}));
    QImage map = Png(out + QStringLiteral("/gps.png"));
    // Without --size the map is 600x400.
    EXPECT_EQ(map.size(), QSize(600, 400));
    EXPECT_TRUE(IsRed(map));

    // This run overwrites gps.png from the first run. Only the new 320x200 size shows that --zoom
    // and --size were read.
    run = RunOffline({QStringLiteral("map"), QStringLiteral("--zoom"), QStringLiteral("3"), QStringLiteral("--size"),
                      QStringLiteral("320x200"), QStringLiteral("--output"), out, gps});
    ASSERT_EQ(run.ExitCode, 0) << S(run.Err);
    map = Png(out + QStringLiteral("/gps.png"));
    EXPECT_EQ(map.size(), QSize(320, 200));
    EXPECT_TRUE(IsRed(map));
}

// Real camera photos: every position gets a place, region and country.
TEST_F(CliBuiltinMap, LocateNamesTheCorpusPlaces) {
    // An empty CorpusDir means the folder of real camera photos is not present.
    const QString corpus = CorpusDir();
    if (corpus.isEmpty())
        GTEST_SKIP() << "corpus not available";
    const TRun run = RunOffline({QStringLiteral("locate"), corpus});
    ASSERT_EQ(run.ExitCode, 0) << S(run.Err);
    QMap<QString, QString> address;
    for (const QString& line : run.Lines()) {
        const QStringList cells = line.split(QLatin1Char('\t'));
        // Every line must have exactly three cells: path, position and address.
        ASSERT_EQ(cells.size(), 3) << S(line);
        // A position without an address, or an address without a position, fails the test.
        EXPECT_EQ(cells[1].isEmpty(), cells[2].isEmpty()) << S(line);
        if (!cells[2].isEmpty()) {
            // Exactly two ", " separators means the three parts: place, region and country.
            EXPECT_EQ(cells[2].count(QStringLiteral(", ")), 2) << S(line);
        }
        address.insert(QFileInfo(cells[0]).fileName(), cells[2]);
    }
    // The map is keyed by file name, so 13 means 13 distinct photos were reported.
    EXPECT_EQ(address.size(), 13);
    EXPECT_EQ(S(address.value(QStringLiteral("Nokia Lumia 800.jpg"))), "Drumcondra, Leinster, Ireland");
    EXPECT_EQ(S(address.value(QStringLiteral("Olympus FE230-X790.jpg"))), "Revelstoke, British Columbia, Canada");
    // A corpus photo without a position maps to an empty address.
    EXPECT_EQ(S(address.value(QStringLiteral("Canon_40D.jpg"))), "");
}

} // namespace
