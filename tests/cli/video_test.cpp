// tessaly-cli on the phones' own videos: listed with their position and places, cleaned into copies of the same
// size that list without a position, previewed; a video whose boxes do not fit is refused and leaves no copy.

#include "CliTest.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using namespace clitest;

// Runs tessaly-cli list, clean and thumbnail on two phone videos copied from the corpus-formats
// folder, and clean on a copy altered so that its moov box overruns the file. list --json prints
// one JSON object per line, and Record picks the one for a given path. The fixture skips both
// tests when corpus-formats or its expected-positions.tsv is missing.
QByteArray ReadAll(const QString& APath) {
    QFile file(APath);
    // A missing or unreadable file gives an empty array, so the thumbnail check then fails instead
    // of erroring.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject Record(const TRun& ARun, const QString& APath) {
    // A line that is not JSON parses to an empty object that matches no path; if no line matches,
    // the empty object makes the later checks fail.
    for (const QString& line : ARun.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object.value(QStringLiteral("path")).toString() == APath)
            return object;
    }
    return {};
}

class Videos : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        // corpus-formats is looked for beside the corpus folder.
        FCorpus = QFileInfo(CorpusDir() + QStringLiteral("/../corpus-formats")).absoluteFilePath();
        if (!QFile::exists(FCorpus + QStringLiteral("/expected-positions.tsv")))
            GTEST_SKIP() << "corpus-formats not found";
        QDir().mkpath(Path(QStringLiteral("phone")));
        // The videos are copied, so clean and the damage test never change the corpus files.
        for (const QString& name : {QStringLiteral("iPhone6.mov"), QStringLiteral("Android.mp4")})
            ASSERT_TRUE(QFile::copy(FCorpus + QLatin1Char('/') + name, Path(QStringLiteral("phone/") + name)));
    }
    QString FCorpus;
};

TEST_F(Videos, ListedCleanedAndPreviewed) {
    const struct {
        const char* Name;
        const char* Type;
        const char* Places;
        double Latitude, Longitude; // expected-positions.tsv
    } videos[] = {{"iPhone6.mov", "MOV", "video-keys", 32.0929, 34.862},
                  {"Android.mp4", "MP4", "video-xyz", 51.4169, -0.0806}};
    const QString folder = Path(QStringLiteral("phone"));
    const TRun list = Run({QStringLiteral("list"), QStringLiteral("--json"), folder});
    EXPECT_EQ(list.ExitCode, 0) << list.Err.toStdString();
    for (const auto& v : videos) {
        SCOPED_TRACE(v.Name);
        const QJsonObject r = Record(list, folder + QLatin1Char('/') + QString::fromUtf8(v.Name));
        EXPECT_EQ(r.value(QStringLiteral("type")).toString().toStdString(), v.Type);
        EXPECT_TRUE(r.value(QStringLiteral("supported")).toBool());
        EXPECT_EQ(r.value(QStringLiteral("places")).toArray(), QJsonArray({QString::fromUtf8(v.Places)}));
        // Positions must be within 1e-4 degrees of the values in expected-positions.tsv.
        EXPECT_NEAR(r.value(QStringLiteral("latitude")).toDouble(), v.Latitude, 1e-4);
        EXPECT_NEAR(r.value(QStringLiteral("longitude")).toDouble(), v.Longitude, 1e-4);
    }

    const QString out = Path(QStringLiteral("out"));
    const TRun clean = Run({QStringLiteral("clean"), QStringLiteral("--output"), out, folder});
    EXPECT_EQ(clean.ExitCode, 0) << clean.Err.toStdString();
    const TRun again = Run({QStringLiteral("list"), QStringLiteral("--json"), out});
    for (const auto& v : videos) {
        SCOPED_TRACE(v.Name);
        const QString copy = out + QLatin1Char('/') + QString::fromUtf8(v.Name);
        // Cleaning keeps each video's size unchanged.
        EXPECT_EQ(QFileInfo(copy).size(), QFileInfo(folder + QLatin1Char('/') + QString::fromUtf8(v.Name)).size());
        const QJsonObject r = Record(again, copy);
        // Listing the copies again shows no position and no places.
        EXPECT_EQ(r.value(QStringLiteral("status")).toString(), QStringLiteral("none"));
        EXPECT_TRUE(r.value(QStringLiteral("places")).toArray().isEmpty());
    }

    const QString thumbs = Path(QStringLiteral("thumbs"));
    const TRun thumbnail = Run({QStringLiteral("thumbnail"), QStringLiteral("--output"), thumbs, folder});
    EXPECT_EQ(thumbnail.ExitCode, 0) << thumbnail.Err.toStdString();
    for (const auto& v : videos)
        EXPECT_TRUE(ReadAll(thumbs + QLatin1Char('/') + QFileInfo(QString::fromUtf8(v.Name)).completeBaseName() +
                            QStringLiteral(".jpg"))
                        .startsWith("\xFF\xD8\xFF"))
            << v.Name;
}

TEST_F(Videos, ABoxPastTheEndIsRefusedWithoutACopy) {
    QByteArray video = ReadAll(Path(QStringLiteral("phone/Android.mp4")));
    // The last box (moov) claims more than the file holds.
    const qsizetype moov = video.lastIndexOf("moov") - 4;
    ASSERT_GT(moov, 0);
    // Read as a big-endian size, a first byte of 0x7F makes the size at least 0x7F000000, about
    // 2.1 billion bytes, which is past the end of the file.
    video[moov] = '\x7F';
    QFile file(Path(QStringLiteral("phone/Android.mp4")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(video);
    file.close();
    // Only the damaged video is left, so exit code 1 can come from it alone.
    ASSERT_TRUE(QFile::remove(Path(QStringLiteral("phone/iPhone6.mov"))));
    const QString out = Path(QStringLiteral("out"));
    const TRun clean = Run({QStringLiteral("clean"), QStringLiteral("--output"), out, Path(QStringLiteral("phone"))});
    EXPECT_EQ(clean.ExitCode, 1);
    EXPECT_TRUE(clean.Err.contains(QStringLiteral("cannot be read safely: box 'moov'"))) << clean.Err.toStdString();
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/Android.mp4")));
}

} // namespace
