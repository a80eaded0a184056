/*
 * Runs tessaly-cli list and clean as separate processes through CliTest and checks what they print
 * and write. list is compared cell by cell with expected-gps.tsv from the photo corpus. Each clean
 * copy is compared with its source: no GPS tags must remain, and every other segment and the image
 * data must stay byte for byte. SplitJpeg, KeptSegments and GpsTagCount make this comparison
 * possible. Tests that need the corpus skip when expected-gps.tsv can't be read. The other tests
 * build their photos in the fixture's folder from the support fixtures.
 */
#include "app/core/PhotoEngine.h"
#include "exif/Exif.h"
#include "product/MyXML.h"
#include "CliTest.h"
#include "support/AppendedFixtures.h"
#include "support/ExifFixtures.h"
#include "support/HeifFixtures.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

using namespace clitest;

// Location is the decimal position and DMS the degree text. An empty Location means the photo has
// no position.
struct TExpected {
    QString Location;
    QString DMS;
};

// expected-gps.tsv by file name.
QMap<QString, TExpected> ExpectedGps() {
    QMap<QString, TExpected> result;
    QFile file(CorpusDir() + QStringLiteral("/expected-gps.tsv"));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList cells = lines[i].split(QLatin1Char('\t'));
        if (cells.size() >= 7)
            result.insert(cells[0], {cells[5], cells[6].trimmed()});
    }
    return result;
}

// ---- list ----

TEST_F(CliTest, ListGivesEveryCorpusPositionExactly) {
    const QMap<QString, TExpected> expected = ExpectedGps();
    if (expected.isEmpty())
        GTEST_SKIP() << "corpus not available";
    const TRun run = Run({QStringLiteral("list"), CorpusDir()});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.isEmpty()) << run.Err.toStdString();
    const QStringList lines = run.Lines();
    // The line count must equal the corpus size. Together with the seen set checked at the end,
    // this rules out a photo listed twice in place of another.
    ASSERT_EQ(lines.size(), expected.size());
    QSet<QString> seen;
    for (int i = 0; i < lines.size(); ++i) {
        const QStringList cells = lines[i].split(QLatin1Char('\t'));
        ASSERT_EQ(cells.size(), 6) << lines[i].toStdString();
        EXPECT_EQ(cells[0], QString::number(i));
        const QString name = QFileInfo(cells[1]).fileName();
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(expected.contains(name));
        seen.insert(name);
        EXPECT_EQ(cells[2], expected[name].Location);
        EXPECT_EQ(cells[3], expected[name].DMS);
        EXPECT_EQ(cells[4], expected[name].Location.isEmpty() ? QStringLiteral("No location found")
                                                              : QStringLiteral("GPS Location: ") + expected[name].DMS);
        // Every corpus position sits in the Exif data; some photos mirror it in XMP too. Canon_40D has a GPS
        // directory with its version alone: GPS data without a position, which cleaning removes all the same.
        if (name == QStringLiteral("Canon_40D.jpg"))
            EXPECT_EQ(cells[5], QStringLiteral("exif"));
        else if (expected[name].Location.isEmpty())
            EXPECT_EQ(cells[5], QString());
        else
            EXPECT_TRUE(cells[5] == QStringLiteral("exif") || cells[5] == QStringLiteral("exif+xmp"))
                << cells[5].toStdString();
    }
    EXPECT_EQ(seen.size(), expected.size());
}

// notes.txt is not a photo, so it is skipped without a line or an error. The missing file goes to
// stderr and makes the status 1. a.jpg still gets index 0.
TEST_F(CliTest, ListReportsUnreadablePhotosAndSkipsOtherFiles) {
    Write(QStringLiteral("a.jpg"), GpsJpeg());
    Write(QStringLiteral("notes.txt"), fx::Bytes("text"));
    const QString missing = Path(QStringLiteral("gone.jpg"));
    const TRun run =
        Run({QStringLiteral("list"), Path(QStringLiteral("a.jpg")), missing, Path(QStringLiteral("notes.txt"))});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Err.startsWith(QStringLiteral("error: %1: ").arg(missing))) << run.Err.toStdString();
    const QStringList lines = run.Lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("0\t%1\t48.855,2.297\t48º51′18″N,2º17′49.2″E\tGPS Location: "
                                       "48º51′18″N,2º17′49.2″E\texif")
                            .arg(Path(QStringLiteral("a.jpg"))));
}

// HEIF photos: listed with their places and position, cleaned to copies of their size, and a HEIC whose XMP item
// is stored compressed refused by name with no copy; the iPhone's own photo gives its known position.
TEST_F(CliTest, HeifPhotosAreListedCleanedAndRefused) {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Phone");
    // The rationals are 48/1, 51/1, 18/1 and 2/1, 17/1, 492/10. In decimal that is 48 + 51/60 +
    // 18/3600 = 48.855 and 2 + 17/60 + 49.2/3600 = 2.297, as the expected line shows. The video
    // block repeats the same position, which gives the source "exif+video".
    tiff.Gps().GpsPosition('N', {{48, 1}, {51, 1}, {18, 1}}, 'E', {{2, 1}, {17, 1}, {492, 10}});
    fx::TVideoLocations where;
    where.Xyz = "+48.8550+002.2970/";
    const fx::TBytes motion =
        fx::THeifBuilder().Image(fx::Bytes("pixels")).Exif(tiff.Build()).After(fx::MpvdBox(fx::TinyMp4(where))).Build();
    Write(QStringLiteral("in/motion.heic"), motion);
    // The XMP item sits in mdat, compressed with deflate. This is the form clean must refuse.
    Write(QStringLiteral("in/packed.heic"),
          fx::THeifBuilder()
              .Image(fx::Bytes("pixels"))
              .Xmp(fx::XmpPacket("<exif:GPSLatitude>48,51.3N</exif:GPSLatitude>"), fx::THeifPlace::Mdat, "deflate")
              .Build());
    const TRun list = Run({QStringLiteral("list"), Path(QStringLiteral("in/motion.heic"))});
    EXPECT_EQ(list.ExitCode, 0) << list.Err.toStdString();
    ASSERT_EQ(list.Lines().size(), 1);
    EXPECT_EQ(list.Lines()[0], QStringLiteral("0\t%1\t48.855,2.297\t48º51′18″N,2º17′49.2″E\tGPS Location: "
                                              "48º51′18″N,2º17′49.2″E\texif+video")
                                   .arg(Path(QStringLiteral("in/motion.heic"))));

    const QString out = Path(QStringLiteral("out"));
    const TRun clean = Run({QStringLiteral("clean"), QStringLiteral("--output"), out, Path(QStringLiteral("in"))});
    // The status is 1 because packed.heic is refused. The copy of motion.heic must keep exactly
    // the source's length, yet no video position may be read back from it.
    EXPECT_EQ(clean.ExitCode, 1);
    EXPECT_EQ(QFileInfo(out + QStringLiteral("/motion.heic")).size(), static_cast<qint64>(motion.size()));
    EXPECT_FALSE(ReadGPSTagTexts(out + QStringLiteral("/motion.heic"), {}).Places.Contains(TLocationPlace::lpVideo));
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/packed.heic")));
    EXPECT_TRUE(clean.Out.contains(QStringLiteral("stored compressed ('deflate')"))) << clean.Out.toStdString();

    // The HEIC from the corpus-formats folder beside the corpus is optional. This part is skipped
    // when the file is absent.
    const QString iphone = CorpusDir() + QStringLiteral("/../corpus-formats/iPhone8.heic");
    if (QFile::exists(iphone)) {
        const TRun corpus = Run({QStringLiteral("list"), iphone});
        ASSERT_EQ(corpus.Lines().size(), 1);
        const QStringList cells = corpus.Lines()[0].split(QLatin1Char('\t'));
        ASSERT_EQ(cells.size(), 6);
        EXPECT_EQ(cells[2], QStringLiteral("23.177917,113.394317"));
        EXPECT_EQ(cells[5], QStringLiteral("exif"));
    }
}

TEST_F(CliTest, LanguageOptionAppliesToThisRunOnly) {
    Write(QStringLiteral("plain.jpg"), PlainJpeg());
    // The language whose file is not English, and its text for photos without a position.
    QString language, noLocation;
    // Takes the first language file whose description is neither empty nor English, and reads its
    // text for photos without a position. The test can't run without one.
    for (const QFileInfo& file :
         QDir(SourceDir() + QStringLiteral("/Language")).entryInfoList({QStringLiteral("*.xml")})) {
        TMyXML xml;
        xml.LoadFromFile(file.absoluteFilePath());
        if (xml.ReadDesc() != QStringLiteral("English") && !xml.ReadDesc().isEmpty()) {
            language = xml.ReadDesc();
            noLocation = xml.ReadText(QStringLiteral("Text.NoLocationFound"));
            break;
        }
    }
    ASSERT_FALSE(language.isEmpty());
    ASSERT_FALSE(noLocation.isEmpty());

    const TRun run =
        Run({QStringLiteral("list"), QStringLiteral("--language"), language, Path(QStringLiteral("plain.jpg"))});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    ASSERT_EQ(run.Lines().size(), 1);
    EXPECT_TRUE(run.Lines()[0].endsWith(QLatin1Char('\t') + noLocation + QLatin1Char('\t')))
        << run.Lines()[0].toStdString();

    // Without the option and without a stored language, the text is English.
    const TRun stored = Run({QStringLiteral("list"), Path(QStringLiteral("plain.jpg"))});
    ASSERT_EQ(stored.Lines().size(), 1);
    EXPECT_TRUE(stored.Lines()[0].endsWith(QStringLiteral("\tNo location found\t")));

    // The stored language is the default, and the option does not replace it.
    const QString ini = Path(QStringLiteral("config/Quillmont/Scrivel/Option.ini"));
    {
        // The scope destroys QSettings before the next run, so the value is written to the file
        // the CLI reads.
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue(QStringLiteral("User/Language"), language);
    }
    const TRun fromSettings = Run({QStringLiteral("list"), Path(QStringLiteral("plain.jpg"))});
    ASSERT_EQ(fromSettings.Lines().size(), 1);
    EXPECT_TRUE(fromSettings.Lines()[0].endsWith(QLatin1Char('\t') + noLocation + QLatin1Char('\t')));
    // The output of this run is ignored. Only the stored language is checked afterwards, to show
    // the option changed nothing on disk.
    Run({QStringLiteral("list"), QStringLiteral("--language=English"), Path(QStringLiteral("plain.jpg"))});
    EXPECT_EQ(QSettings(ini, QSettings::IniFormat).value(QStringLiteral("User/Language")).toString(), language);
}

// Each case must end with status 2, "usage" on stderr and nothing on stdout.
struct TUsageCase {
    const char* Name;
    std::vector<const char*> Args;
};

class CliUsage : public CliTest, public ::testing::WithParamInterface<TUsageCase> {};

TEST_P(CliUsage, WrongArgumentsExitWithTwoAndAUsageText) {
    QStringList args;
    for (const char* arg : GetParam().Args)
        args << QString::fromUtf8(arg);
    const TRun run = Run(args);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_TRUE(run.Err.contains(QStringLiteral("usage"))) << run.Err.toStdString();
    EXPECT_TRUE(run.Out.isEmpty());
}

// These cases cover a missing path, an unknown option or language, an option with no value at the
// end, and clean without --output.
INSTANTIATE_TEST_SUITE_P(Cli, CliUsage,
                         ::testing::Values(TUsageCase{"ListWithoutPaths", {"list"}},
                                           TUsageCase{"ListUnknownOption", {"list", "--fast", "x.jpg"}},
                                           TUsageCase{"ListUnknownLanguage",
                                                      {"list", "--language", "Klingon", "x.jpg"}},
                                           TUsageCase{"ListLanguageWithoutValue", {"list", "x.jpg", "--language"}},
                                           TUsageCase{"CleanWithoutOutput", {"clean", "x.jpg"}},
                                           TUsageCase{"CleanOutputWithoutValue", {"clean", "x.jpg", "--output"}},
                                           TUsageCase{"CleanWithoutPaths", {"clean", "--output", "out"}}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// ---- clean ----

// A JPEG cut into its segments up to the scan, and the rest (scan data and anything after it).
struct TJpegParts {
    // Each entry starts with its own FF and marker byte. The length field counts itself but not
    // those two bytes.
    std::vector<QByteArray> Segments; // each whole: FF, marker, length, data
    QByteArray Tail;
    bool Valid = false;
};

// The file must start with SOI (FF D8). Segments are then taken in order, each with its big-endian
// length; for example FF E1 00 10 gives an 18-byte segment, and the next one starts 18 bytes on.
// The walk stops at SOS (DA) or EOI (D9), and everything from that marker on becomes Tail. A wrong
// start byte, a length under 2 or a segment running past the end leaves Valid false.
TJpegParts SplitJpeg(const QByteArray& AFile) {
    TJpegParts parts;
    if (AFile.size() < 4 || static_cast<quint8>(AFile[0]) != 0xFF || static_cast<quint8>(AFile[1]) != 0xD8)
        return parts;
    qsizetype pos = 2;
    while (pos + 4 <= AFile.size()) {
        if (static_cast<quint8>(AFile[pos]) != 0xFF)
            return parts;
        const quint8 marker = static_cast<quint8>(AFile[pos + 1]);
        // FF FF is a fill byte, so moving one byte on reaches the real marker.
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            break;
        const qsizetype length = (static_cast<quint8>(AFile[pos + 2]) << 8) | static_cast<quint8>(AFile[pos + 3]);
        if (length < 2 || pos + 2 + length > AFile.size())
            return parts;
        parts.Segments.push_back(AFile.mid(pos, 2 + length));
        pos += 2 + length;
    }
    parts.Tail = AFile.mid(pos);
    parts.Valid = true;
    return parts;
}

bool IsExifSegment(const QByteArray& ASegment) {
    // An Exif APP1 has "Exif" and two zero bytes right after its two-byte length field. SplitJpeg
    // segments always have at least four bytes, so index 1 exists.
    return static_cast<quint8>(ASegment[1]) == 0xE1 && ASegment.mid(4, 6) == QByteArray("Exif\0\0", 6);
}

bool IsXmpSegment(const QByteArray& ASegment) {
    // XMP is told apart from Exif by the namespace text after the length field, since both use
    // APP1.
    return static_cast<quint8>(ASegment[1]) == 0xE1 && ASegment.mid(4).startsWith("http://ns.adobe.com/xap/1.0/");
}

// The segments a clean must keep byte for byte, in the order the writer puts them: APP0 first, then the rest,
// without the first Exif and the first XMP block.
std::vector<QByteArray> KeptSegments(const std::vector<QByteArray>& ASegments) {
    // Only the first Exif and the first XMP segment are dropped; any later ones count as kept.
    // APP0 segments move to the front, and all others keep their order.
    std::vector<QByteArray> app0, rest;
    bool exifSeen = false, xmpSeen = false;
    for (const QByteArray& segment : ASegments) {
        if (!exifSeen && IsExifSegment(segment)) {
            exifSeen = true;
            continue;
        }
        if (!xmpSeen && IsXmpSegment(segment)) {
            xmpSeen = true;
            continue;
        }
        (static_cast<quint8>(segment[1]) == 0xE0 ? app0 : rest).push_back(segment);
    }
    app0.insert(app0.end(), rest.begin(), rest.end());
    return app0;
}

QByteArray ReadAll(const QString& APath) {
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts the tags left in the GPS section of the Exif data loaded from the file.
int GpsTagCount(const QString& AFile) {
    TExifData exif;
    exif.LoadFromGraphic(AFile.toStdString());
    return exif.GetSection(TExifSectionKind::esGPS).Count();
}

TEST_F(CliTest, CleanLeavesNoGpsAndKeepsEveryOtherSegment) {
    const QMap<QString, TExpected> expected = ExpectedGps();
    if (expected.isEmpty())
        GTEST_SKIP() << "corpus not available";
    const QString out = Path(QStringLiteral("out")); // made by the command
    const TRun run = Run({QStringLiteral("clean"), QStringLiteral("--output"), out, CorpusDir()});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    const QStringList lines = run.Lines();
    ASSERT_EQ(lines.size(), expected.size());
    // The check with the external exiftool reader runs only when it is found on PATH.
    const bool haveExiftool = !QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty();
    for (const QString& line : lines) {
        const QStringList cells = line.split(QLatin1Char('\t'));
        ASSERT_EQ(cells.size(), 3) << line.toStdString();
        const QString name = QFileInfo(cells[0]).fileName();
        SCOPED_TRACE(name.toStdString());
        // Each copy keeps its name in the output folder. After a clean every status cell says "No
        // location found".
        EXPECT_EQ(cells[1], out + QLatin1Char('/') + name);
        EXPECT_EQ(cells[2], QStringLiteral("No location found"));

        const QByteArray source = ReadAll(cells[0]);
        const QByteArray copy = ReadAll(cells[1]);
        ASSERT_FALSE(copy.isEmpty());
        // A photo with no GPS tags has nothing to remove, so its copy must equal the source byte
        // for byte. The segment comparison below is skipped for it.
        if (GpsTagCount(cells[0]) == 0) {
            EXPECT_EQ(copy, source); // nothing to remove: a plain copy
            continue;
        }
        EXPECT_EQ(GpsTagCount(cells[1]), 0);
        if (haveExiftool) {
            QProcess exiftool;
            exiftool.start(QStringLiteral("exiftool"), {QStringLiteral("-s"), QStringLiteral("-GPS:all"), cells[1]});
            ASSERT_TRUE(exiftool.waitForFinished(60000));
            EXPECT_TRUE(exiftool.readAllStandardOutput().trimmed().isEmpty());
        }
        const TJpegParts before = SplitJpeg(source);
        const TJpegParts after = SplitJpeg(copy);
        ASSERT_TRUE(before.Valid);
        ASSERT_TRUE(after.Valid);
        // Tail starts at the scan marker, so the compressed image and anything after it must be
        // untouched.
        EXPECT_EQ(after.Tail, before.Tail); // the image data and whatever follows it
        EXPECT_TRUE(KeptSegments(after.Segments) == KeptSegments(before.Segments));
    }
}

TEST_F(CliTest, CleanFailsWithStatusOneWhenARowFails) {
    Write(QStringLiteral("in/a.jpg"), GpsJpeg());
    Write(QStringLiteral("in/b.jpg"), PlainJpeg());
    // A link into a folder that does not exist stands where the copy of b.jpg should go: it cannot be written.
    QDir().mkpath(Path(QStringLiteral("out")));
    // A dangling link stands where the copy of b.jpg would go. a.jpg must still be cleaned, and
    // only b.jpg's status cell shows an error text.
    ASSERT_TRUE(QFile::link(Path(QStringLiteral("missing/b.jpg")), Path(QStringLiteral("out/b.jpg"))));
    const TRun run = Run(
        {QStringLiteral("clean"), QStringLiteral("--output"), Path(QStringLiteral("out")), Path(QStringLiteral("in"))});
    EXPECT_EQ(run.ExitCode, 1);
    const QStringList lines = run.Lines();
    ASSERT_EQ(lines.size(), 2);
    for (const QString& line : lines) {
        const QStringList cells = line.split(QLatin1Char('\t'));
        ASSERT_EQ(cells.size(), 3);
        if (cells[0].endsWith(QStringLiteral("a.jpg")))
            EXPECT_EQ(cells[2], QStringLiteral("No location found"));
        else
            EXPECT_NE(cells[2], QStringLiteral("No location found"));
    }
    // The copy has lost its complete GPS position while the source still has one, so clean never
    // touches its input.
    EXPECT_FALSE(ReadGPSTagTexts(Path(QStringLiteral("out/a.jpg")), {}).Complete());
    EXPECT_TRUE(ReadGPSTagTexts(Path(QStringLiteral("in/a.jpg")), {}).Complete());
}

TEST_F(CliTest, CleanRefusesAFolderHoldingThePhotosUnlessInPlace) {
    Write(QStringLiteral("album/a.jpg"), GpsJpeg());
    Write(QStringLiteral("album/sub/b.jpg"), GpsJpeg());
    const QString album = Path(QStringLiteral("album"));
    // With the output folder equal to the input folder, clean refuses with status 2 and names
    // --in-place. Nothing is written: a.jpg keeps its position and no copy of sub/b.jpg appears.
    const TRun refused = Run({QStringLiteral("clean"), QStringLiteral("--output"), album, album});
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_TRUE(refused.Err.contains(QStringLiteral("--in-place"))) << refused.Err.toStdString();
    EXPECT_TRUE(refused.Out.isEmpty());
    EXPECT_TRUE(ReadGPSTagTexts(Path(QStringLiteral("album/a.jpg")), {}).Complete());
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("album/b.jpg"))));

    // With --in-place, a.jpg inside the output folder is cleaned where it lies.
    const TRun inPlace = Run({QStringLiteral("clean"), QStringLiteral("--in-place"), QStringLiteral("--output"), album, album});
    EXPECT_EQ(inPlace.ExitCode, 0) << inPlace.Err.toStdString();
    EXPECT_FALSE(ReadGPSTagTexts(Path(QStringLiteral("album/a.jpg")), {}).Complete());
    // The photo of the subfolder is not in the output folder: it gets a copy there and stays as it was.
    EXPECT_FALSE(ReadGPSTagTexts(Path(QStringLiteral("album/b.jpg")), {}).Complete());
    EXPECT_TRUE(ReadGPSTagTexts(Path(QStringLiteral("album/sub/b.jpg")), {}).Complete());
}

} // namespace
