// Damaged and unusual photos through the real tessaly-cli, made here from clean fixtures and kept from fuzzing
// (tests/exif/regressions/second-look-*): each is either cleaned with no position left (neither the second look
// nor exiftool finds one in the copy) or refused (exit 1, no copy, the reason named). Never a success with the
// position inside. A drone photo is listed with its position and cleaned.

#include "CliTest.h"
#include "support/ExiftoolView.h"

#include "exif/PositionScan.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <string>

namespace {

using namespace clitest;

// Feeds damaged or unusual photos to the real tessaly-cli clean and list commands and checks that
// a cleaned copy keeps no position. DamagedPhotos builds each case by making one change to a
// fixture that cleans correctly, then adds the second-look-* files from the regressions folder in
// name order. The main test accepts either exit 0, where the copy must exist, ScanPositionSigns
// must find nothing and, when fx::HaveExiftool is true, fx::Exiftool must list no GPS tag, or exit
// 1, where there must be no copy and stderr must not be empty. The last two tests cover a position
// kept only as comment text and one kept in drone XMP attributes.
fx::TBytes XmpGpsJpeg(const std::string& APacket) {
    return fx::TJpegBuilder().Xmp(APacket).Build();
}

// Degrees and decimal minutes with a hemisphere letter: 48,51.3N and 2,17.8E.
std::string GpsDescription() {
    return R"(<exif:GPSLatitude>48,51.3N</exif:GPSLatitude><exif:GPSLongitude>2,17.8E</exif:GPSLongitude>)";
}

// Flips, inserts and count changes on photos that clean correctly as they are.
struct TDamage {
    // Used as the trace label and, with spaces made underscores and .jpg removed, as the input and
    // output file names.
    std::string Name;
    fx::TBytes File;
};

std::vector<TDamage> DamagedPhotos() {
    std::vector<TDamage> cases;
    {
        // Two IFD0 entries with counts no file can hold, before the GPS pointer.
        fx::TTiffBuilder tiff;
        tiff.Ifd0().Ascii(0x010F, "Maker").Ascii(0x0110, "Model");
        tiff.Gps().GpsPosition('N', {{48, 1}, {51, 1}, {0, 1}}, 'E', {{2, 1}, {17, 1}, {0, 1}});
        fx::TBytes bytes = tiff.Build();
        // Byte 17 = 8 + 2 + 4 + 3 and byte 29 = 17 + 12 sit at the same place in the first and
        // second 12-byte entries, so both entries get the same oversized count.
        bytes[8 + 2 + 4 + 3] = 0x7F;
        bytes[8 + 2 + 12 + 4 + 3] = 0x7F;
        cases.push_back({"count change in IFD0", fx::TJpegBuilder().Exif(bytes).Build()});
    }
    {
        fx::TBytes file = GpsJpeg();
        // Byte 9 is the last letter of the Exif identifier, which follows the two-byte start
        // marker, the two-byte segment marker and the two-byte length.
        file[9] = 'x'; // "Exif" -> "Exix"
        cases.push_back({"flipped byte in the Exif header", file});
    }
    {
        const fx::TBytes file = GpsJpeg();
        cases.push_back({"fill bytes before the first segment",
                         fx::Concat({{0xFF, 0xD8, 0x00, 0x13, 0xFF, 0xFF}, fx::TBytes(file.begin() + 2, file.end())})});
    }
    {
        std::string packet = fx::XmpPacket(GpsDescription());
        // Offset 3 puts the byte inside the tag name, between "<ex" and "if:GPSLatitude>".
        packet.insert(packet.find("<exif:GPSLatitude>") + 3, 1, '\x01');
        cases.push_back({"stray byte in the XMP packet", XmpGpsJpeg(packet)});
    }
    {
        std::string packet = fx::XmpPacket(GpsDescription());
        // Removes the first "?>" found in the packet.
        packet.erase(packet.find("?>"), 2);
        cases.push_back({"unclosed xpacket header", XmpGpsJpeg(packet)});
    }
    // The same GPS values under an unusual prefix.
    cases.push_back({"mangled namespace",
                     XmpGpsJpeg(fx::XmpPacket(R"(<XMP-tmp0:GPSLatitude>48,51.3N</XMP-tmp0:GPSLatitude>)"
                                              R"(<XMP-tmp0:GPSLongitude>2,17.8E</XMP-tmp0:GPSLongitude>)"))});
    cases.push_back({"drone namespace", XmpGpsJpeg(fx::XmpPacket(
                                            R"(<drone-dji:GpsLatitude xmlns:drone-dji="http://www.dji.com/drone-dji/1.0/">+48.8575</drone-dji:GpsLatitude>)"))});
    // No Exif or XMP at all; the position is only ISO 6709 text in a JPEG comment.
    cases.push_back({"ISO 6709 text in a comment", fx::TJpegBuilder().Comment("+48.8584+002.2945/").Build()});
    // What fuzzing found: files whose readers called a copy clean while the second look saw a sign in it.
    const QDir regressions(SourceDir() + QStringLiteral("/tests/exif/regressions"));
    // Sorted by name so the cases run in a fixed order; each file name, .jpg included, becomes the
    // case name.
    for (const QString& file : regressions.entryList({QStringLiteral("second-look-*")}, QDir::Files, QDir::Name)) {
        cases.push_back({file.toStdString(), fx::ReadFile(regressions.filePath(file).toStdString())});
    }
    return cases;
}

std::vector<TPositionSign> Signs(const QString& AFile) {
    const fx::TBytes bytes = fx::ReadFile(AFile.toStdString());
    // Scans the raw bytes of the file directly instead of relying on the CLI's report.
    return ScanPositionSigns(bytes.data(), bytes.size());
}

TEST_F(CliTest, DamagedPhotosAreCleanedOrRefusedNeverPassedWithAPosition) {
    const bool exiftool = fx::HaveExiftool();
    for (const TDamage& damage : DamagedPhotos()) {
        SCOPED_TRACE(damage.Name);
        // For example "count change in IFD0" becomes count_change_in_IFD0.jpg, cleaned into
        // out-count_change_in_IFD0, so every case gets its own paths.
        const QString name = QString::fromStdString(damage.Name).replace(QLatin1Char(' '), QLatin1Char('_')).remove(
            QStringLiteral(".jpg"));
        Write(QStringLiteral("in/") + name + QStringLiteral(".jpg"), damage.File);
        const QString out = Path(QStringLiteral("out-") + name);
        const TRun run = Run({QStringLiteral("clean"), QStringLiteral("--output"), out,
                              Path(QStringLiteral("in/") + name + QStringLiteral(".jpg"))});
        const QString copy = out + QStringLiteral("/") + name + QStringLiteral(".jpg");
        // Either outcome passes; the checks only rule out a success that keeps a position and a
        // refusal that leaves a copy.
        if (run.ExitCode == 0) {
            ASSERT_TRUE(QFile::exists(copy));
            EXPECT_EQ(PositionSignsText(Signs(copy)), "");
            if (exiftool) {
                const fx::TExiftoolView view = fx::Exiftool(copy.toStdString());
                // Any tag name that contains GPS fails the case and is printed with its value.
                for (const auto& [tag, value] : view.Tags)
                    EXPECT_EQ(tag.find("GPS"), std::string::npos) << tag << " = " << value;
            }
        } else {
            EXPECT_EQ(run.ExitCode, 1);
            EXPECT_FALSE(QFile::exists(copy));
            EXPECT_FALSE(run.Err.isEmpty());
        }
    }
}

TEST_F(CliTest, AnUnexplainedSignIsListedAndRefusedInEveryLanguage) {
    Write(QStringLiteral("iso.jpg"), fx::TJpegBuilder().Comment("+48.8584+002.2945/").Build());
    const TRun list = Run({QStringLiteral("list"), Path(QStringLiteral("iso.jpg"))});
    // list does not refuse the file; it marks it with this status between tabs.
    EXPECT_TRUE(list.Out.contains(QStringLiteral("\tMay hold a position\t"))) << list.Out.toStdString();
    const TRun clean = Run({QStringLiteral("clean"), QStringLiteral("--output"), Path(QStringLiteral("out")),
                            Path(QStringLiteral("iso.jpg"))});
    EXPECT_EQ(clean.ExitCode, 1);
    // Only the start of the message is checked, up to the byte offset that follows.
    EXPECT_TRUE(clean.Err.contains(
        QStringLiteral("The file may still hold a position (an ISO 6709 position at byte ")))
        << clean.Err.toStdString();
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("out/iso.jpg"))));
    // In these languages the reason is translated but still holds the literal "ISO 6709" and not
    // the English phrase.
    for (const char* language : {"SimplifiedChinese", "TraditionalChinese"}) {
        const TRun translated = Run({QStringLiteral("clean"), QStringLiteral("--language"),
                                     QString::fromLatin1(language), QStringLiteral("--output"),
                                     Path(QStringLiteral("out")), Path(QStringLiteral("iso.jpg"))});
        EXPECT_EQ(translated.ExitCode, 1);
        EXPECT_TRUE(translated.Err.contains(QStringLiteral("ISO 6709"))) << translated.Err.toStdString();
        EXPECT_FALSE(translated.Err.contains(QStringLiteral("may still hold"))) << translated.Err.toStdString();
    }
}

TEST_F(CliTest, ADronePhotoIsListedWithItsPositionAndCleaned) {
    const std::string dji =
        R"(<rdf:Description xmlns:drone-dji="http://www.dji.com/drone-dji/1.0/" drone-dji:GpsLatitude="+48.85750000")"
        R"( drone-dji:GpsLongitude="-2.29450000" drone-dji:AbsoluteAltitude="+35.20" drone-dji:FlightYawDegree="+1.5"/>)";
    // An empty Exif block plus an XMP packet that holds the position as attributes of
    // rdf:Description.
    Write(QStringLiteral("drone.jpg"), fx::TJpegBuilder().Exif(fx::TTiffBuilder().Build()).Xmp(fx::XmpPacket(dji)).Build());
    const TRun list = Run({QStringLiteral("list"), Path(QStringLiteral("drone.jpg"))});
    ASSERT_EQ(list.ExitCode, 0);
    // +48.8575 is 48° and 0.8575 × 60 = 51.45′, that is 51′27″; −2.2945 is 2° and 17.67′, that is
    // 17′40.2″ west.
    EXPECT_TRUE(list.Out.contains(QStringLiteral("48º51′27″N"))) << list.Out.toStdString();
    EXPECT_TRUE(list.Out.contains(QStringLiteral("2º17′40.2″W"))) << list.Out.toStdString();
    const TRun clean = Run({QStringLiteral("clean"), QStringLiteral("--output"), Path(QStringLiteral("out")),
                            Path(QStringLiteral("drone.jpg"))});
    ASSERT_EQ(clean.ExitCode, 0) << clean.Err.toStdString();
    const fx::TBytes copy = fx::ReadFile(Path(QStringLiteral("out/drone.jpg")).toStdString());
    const std::string text(copy.begin(), copy.end());
    // The position and altitude attributes are removed while an unrelated attribute in the same
    // element stays unchanged.
    EXPECT_EQ(text.find("GpsLatitude"), std::string::npos);
    EXPECT_EQ(text.find("AbsoluteAltitude"), std::string::npos);
    EXPECT_NE(text.find("drone-dji:FlightYawDegree=\"+1.5\""), std::string::npos);
    EXPECT_EQ(PositionSignsText(Signs(Path(QStringLiteral("out/drone.jpg")))), "");
}

} // namespace
