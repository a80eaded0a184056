// Error texts of tessaly-cli on stderr: the system's reason for a file that cannot be written, what is wrong
// and where for a damaged photo, each with the path it concerns.

#include "CliTest.h"
#include "exif/JpegImage.h"
#include "support/Tmpfs.h"

#include <QFile>

#include <vector>

namespace {

using namespace clitest;

// A full disk: each photo's copy fails with the system's text on stderr, the summary counts the failures, and
// nothing half-written is left. Also for the thumbnails, which are written the same way.
TEST_F(CliTest, FullDiskGivesTheSystemsReason) {
    fx::TBytes large = GpsJpeg();
    large.resize(large.size() + 256 * 1024, 0x55); // more than the disk holds
    Write(QStringLiteral("in/a.jpg"), large);
    const QString full = Path(QStringLiteral("full"));
    QDir().mkpath(full);
    fx::TTmpfs disk(full.toStdString(), "size=64k");
    if (!disk.Mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    const TRun run = Run({QStringLiteral("clean"), QStringLiteral("--output"), full, Path(QStringLiteral("in"))});
    EXPECT_EQ(run.ExitCode, 1);
    const QStringList err = run.Err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(err.size(), 2) << run.Err.toStdString();
    EXPECT_EQ(err[0], QStringLiteral("error: %1: Cannot write \"%2/a.jpg\": No space left on device")
                          .arg(Path(QStringLiteral("in/a.jpg")), full));
    EXPECT_TRUE(err[1].contains(QStringLiteral("1 failed"))) << err[1].toStdString();
    EXPECT_TRUE(QDir(full).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // The thumbnail of a picture, once the disk is filled to the last byte.
    {
        QFile filler(full + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    TJpegImage picture;
    picture.SetPixels(64, 64, std::vector<std::uint8_t>(64 * 64 * 3, 128));
    const fx::TBytes bytes = picture.SaveToBytes();
    Write(QStringLiteral("pictures/p.jpg"), bytes);
    const TRun thumbs = Run({QStringLiteral("thumbnail"), QStringLiteral("--output"), full,
                             Path(QStringLiteral("pictures/p.jpg"))});
    EXPECT_EQ(thumbs.ExitCode, 1);
    EXPECT_EQ(thumbs.Out, Path(QStringLiteral("pictures/p.jpg")) + QStringLiteral("\t\tfailed\n"));
    EXPECT_TRUE(thumbs.Err.startsWith(QStringLiteral("error: %1: ").arg(Path(QStringLiteral("pictures/p.jpg")))))
        << thumbs.Err.toStdString();
    EXPECT_TRUE(thumbs.Err.contains(QStringLiteral("No space left on device"))) << thumbs.Err.toStdString();
    EXPECT_EQ(QDir(full).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("filler")});
}

// A photo cut inside its Exif data: list and clean say so, with the path and the byte numbers; an output folder
// that cannot be made gives the system's reason.
TEST_F(CliTest, DamagedPhotoAndBadOutputFolderAreExplained) {
    fx::TBytes cut = GpsJpeg();
    const std::size_t exifLength = (std::size_t{cut[4]} << 8 | cut[5]) - 2; // the APP1 right after SOI
    cut.resize(6 + 40);
    Write(QStringLiteral("in/cut.jpg"), cut);
    const QString want = QStringLiteral("error: %1: Exif data ends at byte 40 of %2: the file is cut short")
                             .arg(Path(QStringLiteral("in/cut.jpg")))
                             .arg(exifLength);
    const TRun list = Run({QStringLiteral("list"), Path(QStringLiteral("in"))});
    EXPECT_EQ(list.ExitCode, 1);
    EXPECT_EQ(list.Err.trimmed(), want);
    const TRun clean =
        Run({QStringLiteral("clean"), QStringLiteral("--output"), Path(QStringLiteral("out")), Path(QStringLiteral("in"))});
    EXPECT_EQ(clean.ExitCode, 1);
    EXPECT_TRUE(clean.Err.startsWith(want + QLatin1Char('\n'))) << clean.Err.toStdString();

    const QString tooLong = Path(QString(300, QLatin1Char('d')));
    const TRun folder = Run({QStringLiteral("clean"), QStringLiteral("--output"), tooLong, Path(QStringLiteral("in"))});
    EXPECT_EQ(folder.ExitCode, 1);
    EXPECT_EQ(folder.Err.trimmed(),
              QStringLiteral("error: %1: the output folder cannot be created: File name too long").arg(tooLong));
}

// Failures speak the language of the run: the system's reason and the kind of failure in its words, the engine's
// detail after them.
TEST_F(CliTest, ErrorsAreInTheLanguageOfTheRun) {
    fx::TBytes cut = GpsJpeg();
    cut.resize(6 + 40);
    Write(QStringLiteral("in/cut.jpg"), cut);
    const QString missing = Path(QStringLiteral("missing.jpg"));
    const TRun run = Run({QStringLiteral("list"), QStringLiteral("--language"), QStringLiteral("SimplifiedChinese"),
                          missing, Path(QStringLiteral("in"))});
    EXPECT_EQ(run.ExitCode, 1);
    const QStringList err = run.Err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(err.size(), 2) << run.Err.toStdString();
    EXPECT_EQ(err[0], QStringLiteral("error: %1: 没有那个文件或目录").arg(missing));
    EXPECT_TRUE(err[1].startsWith(QStringLiteral("error: %1: 无法读取照片：Exif data ends at byte 40")
                                      .arg(Path(QStringLiteral("in/cut.jpg")))))
        << err[1].toStdString();
}

} // namespace
