// tessaly-cli thumbnail, locate and map, run as a program against a map service on 127.0.0.1.

#include "CliTest.h"
#include "exif/JpegImage.h"
#include "support/ExifFixtures.h"
#include "support/MapServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

// Runs the built tessaly-cli as a child process for its thumbnail, locate and map commands against
// a local TMapServer, using photos made in a temporary folder from fixture builders. The fixture
// writes an Option.ini under that folder and points XDG_CONFIG_HOME there on every run, so the
// program reads the service address and key last written by Settings. Each test checks the
// tab-separated rows on stdout, the exit code (0, 1 on a failure, 2 on bad arguments), stderr, and
// the requests the server received.
std::string S(const QString& AText) { return AText.toStdString(); }

using clitest::RunProgram;
using clitest::TRun;

// Latitude N 48,51.3 and longitude E 2,17,49.2.
fx::TBytes GpsJpeg(const fx::TBytes& APicture = {}) {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Tessaly");
    // The position is held as rationals: 5130/100 is 51.3 minutes and 4920/100 is 49.2 seconds,
    // which the Location string gives in decimal degrees.
    tiff.Gps().GpsPosition('N', {{48, 1}, {5130, 100}, {0, 1}}, 'E', {{2, 1}, {17, 1}, {4920, 100}});
    // With no picture given, the builder's own output is the whole file; otherwise the builder
    // output is made without image data and the picture's bytes are appended after it.
    if (APicture.empty())
        return fx::TJpegBuilder().Exif(tiff.Build()).Build();
    fx::TBytes bytes = fx::TJpegBuilder().Exif(tiff.Build()).WithoutImage().Build();
    // Skips the picture's first two bytes, the JPEG start-of-image marker, so the file keeps only
    // the start written by the builder.
    bytes.insert(bytes.end(), APicture.begin() + 2, APicture.end());
    return bytes;
}

// Same Exif block as GpsJpeg but with no GPS directory, so the CLI finds no position in it; the
// thumbnail test reads its built-in image back as 8 by 8.
fx::TBytes PlainJpeg() {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Tessaly");
    return fx::TJpegBuilder().Exif(tiff.Build()).Build();
}

// A plain grey picture of the size, as a complete JPEG file.
fx::TBytes Picture(int AWidth, int AHeight) {
    TJpegImage image;
    // Three bytes per pixel, all 128, so the buffer holds width × height × 3 bytes; the product is
    // taken in size_t so large sizes do not overflow int.
    image.SetPixels(AWidth, AHeight, std::vector<std::uint8_t>(static_cast<std::size_t>(AWidth) * AHeight * 3, 128));
    return image.SaveToBytes();
}

// N 48°51.3′ is 48 + 51.3/60 = 48.855 and E 2°17′49.2″ is 2 + 17/60 + 49.2/3600 = 2.297; this is
// the text the CLI prints and sends for GpsJpeg's position.
const char* const Location = "48.855,2.297";

class CliPreview : public ::testing::Test {
protected:
    // Skips rather than fails when TESSALY_BIN_DIR is unset or holds no executable tessaly-cli;
    // the settings are written only after that check passes.
    void SetUp() override {
        const QByteArray bin = qgetenv("TESSALY_BIN_DIR");
        FCli = QString::fromLocal8Bit(bin) + QStringLiteral("/tessaly-cli");
        if (bin.isEmpty() || !QFileInfo(FCli).isExecutable())
            GTEST_SKIP() << "tessaly-cli is not built";
        ASSERT_TRUE(FTemp.isValid());
        // Points the program at the local server with a fixed key, so tests can check that the key
        // reaches requests but never the output.
        Settings("MapService=" + S(FServer.Base()) + "\nMapKey=TOPSECRET\n");
    }
    // Writes the whole [Web] section and replaces any earlier file; the QFile closes when it
    // leaves scope, so the contents are on disk before the next Run.
    void Settings(const std::string& AWeb) {
        const QString folder = FTemp.filePath("config/Quillmont/Scrivel");
        QDir().mkpath(folder);
        QFile file(folder + "/Option.ini");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString("[Web]\n" + AWeb));
    }
    TRun Run(const QStringList& AArgs) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only XDG_CONFIG_HOME is changed, so the program finds the Option.ini that Settings wrote
        // under FTemp instead of the user's own settings.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), FTemp.filePath(QStringLiteral("config")));
        return RunProgram(env, FCli, AArgs);
    }
    QString Write(const QString& AName, const fx::TBytes& ABytes) {
        const QString path = FTemp.filePath(AName);
        // Creates any subfolders in the name, such as a/ and b/ in the thumbnail test.
        QDir().mkpath(QFileInfo(path).absolutePath());
        fx::WriteFile(path.toStdString(), ABytes);
        return path;
    }
    static QSize JpegSize(const QString& APath) {
        TJpegImage image;
        // encodeName gives the path in the local file-system encoding that the std::string loader
        // expects.
        image.LoadFromFile(QFile::encodeName(APath).toStdString());
        return {image.Width(), image.Height()};
    }

    QString FCli;
    QTemporaryDir FTemp;
    TMapServer FServer;
};

TEST_F(CliPreview, ThumbnailWritesOneScaledCopyPerPhoto) {
    const QString big = Write("a/photo.jpg", GpsJpeg(Picture(1200, 800)));
    const QString twin = Write("b/photo.jpg", PlainJpeg());
    const QString out = FTemp.filePath("thumbs");
    TRun run = Run({"thumbnail", "--output", out, big, twin});
    ASSERT_EQ(run.ExitCode, 0) << S(run.Err);
    // Both inputs are named photo.jpg, so the second copy becomes "photo (2).jpg" instead of
    // overwriting the first; each row holds input, copy and status.
    EXPECT_EQ(run.Lines(), (QStringList{big + "\t" + out + "/photo.jpg\tOK", twin + "\t" + out + "/photo (2).jpg\tOK"}));
    // 1200 by 800 is scaled to the default width of 600 with the aspect kept, which gives 600 by
    // 400.
    EXPECT_EQ(JpegSize(out + "/photo.jpg"), QSize(600, 400));
    EXPECT_EQ(JpegSize(out + "/photo (2).jpg"), QSize(8, 8)); // narrower than the width: kept

    // A second run into the same folder writes photo.jpg again at 300 by 200, so a name left by an
    // earlier run is replaced, not numbered.
    run = Run({"thumbnail", "--width=300", "--output", out, big});
    ASSERT_EQ(run.ExitCode, 0) << S(run.Err);
    EXPECT_EQ(JpegSize(out + "/photo.jpg"), QSize(300, 200));

    // A missing output folder, no files, a zero width and --height are each rejected with exit 2
    // and the thumbnail usage text.
    for (const QStringList& bad : {QStringList{"thumbnail", big}, QStringList{"thumbnail", "--output", out},
                                   QStringList{"thumbnail", "--output", out, "--width", "0", big},
                                   QStringList{"thumbnail", "--output", out, "--height", "5", big}}) {
        run = Run(bad);
        EXPECT_EQ(run.ExitCode, 2) << S(bad.join(' '));
        EXPECT_TRUE(run.Err.contains("usage: tessaly-cli thumbnail")) << S(run.Err);
    }
}

TEST_F(CliPreview, ThumbnailOfADamagedPictureFails) {
    fx::TBytes broken = GpsJpeg();
    // Overwrites the byte four places after every FF C4 pair; the bound i + 4 < size keeps that
    // write inside the file.
    for (std::size_t i = 0; i + 4 < broken.size(); ++i)
        if (broken[i] == 0xFF && broken[i + 1] == 0xC4)
            broken[i + 4] = 0x77;
    const QString path = Write("broken.jpg", broken);
    const TRun run = Run({"thumbnail", "--output", FTemp.filePath("t"), path});
    EXPECT_EQ(run.ExitCode, 1);
    // The row says it failed; why goes to stderr, without an internal code.
    EXPECT_EQ(run.Lines(), QStringList{path + "\t\tfailed"});
    EXPECT_TRUE(run.Err.startsWith("error: " + path + ": ")) << S(run.Err);
    // Exactly one line on stderr: the single error for this file and nothing more.
    EXPECT_EQ(run.Err.count('\n'), 1) << S(run.Err);
    EXPECT_FALSE(run.Err.contains("ErrorCode")) << S(run.Err);
}

TEST_F(CliPreview, LocatePrintsTheServicesAddress) {
    FServer.SetGeocodeReply("{ \"formatted_address\" : \"Tour Eiffel, Paris\" }");
    const QString gps = Write("gps.jpg", GpsJpeg()), plain = Write("plain.jpg", PlainJpeg());
    TRun run = Run({"locate", gps, plain});
    ASSERT_EQ(run.ExitCode, 0) << S(run.Err);
    // The plain photo still gets a row, with empty position and address columns, and the exit code
    // stays 0.
    EXPECT_EQ(run.Lines(), (QStringList{gps + "\t" + Location + "\tTour Eiffel, Paris", plain + "\t\t"}));
    // Only the GPS photo reaches the server: one geocode request carrying the decimal position and
    // the key.
    EXPECT_EQ(FServer.Requests(), (std::vector<std::string>{std::string("/maps/api/geocode/json?latlng=") + Location +
                                                            "&sensor=false&key=TOPSECRET"}));

    // A service that fails: the line has no address, the error goes to stderr without the key.
    Settings("MapService=http://127.0.0.1:1\nMapKey=TOPSECRET\n");
    // The address set above gives a service that fails; the position is still printed because it
    // comes from the file, and only the address column is empty.
    run = Run({"locate", gps});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Lines(), QStringList{gps + "\t" + Location + "\t"});
    EXPECT_TRUE(run.Err.startsWith("error: " + gps + ": ")) << S(run.Err);
    EXPECT_FALSE(run.Err.contains("ErrorCode")) << S(run.Err);
    EXPECT_FALSE(run.Err.contains("TOPSECRET"));

    // An empty MapService ends with exit 1 and its own message.
    Settings("MapService=\n");
    run = Run({"locate", gps});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Err.contains("No map service is set.")) << S(run.Err);
}

TEST_F(CliPreview, MapFetchesThroughTheWindowsRequest) {
    const QString gps = Write("gps.jpg", GpsJpeg()), plain = Write("plain.jpg", PlainJpeg());
    const QString out = FTemp.filePath("maps");
    // The plain photo gets "no position" with an empty copy column, and that alone does not make
    // the exit code nonzero.
    TRun run = Run({"map", "--output", out, gps, plain});
    ASSERT_EQ(run.ExitCode, 0) << S(run.Err);
    EXPECT_EQ(run.Lines(), (QStringList{gps + "\t" + out + "/gps.png\tOK", plain + "\t\tno position"}));
    // Without options the request puts a red marker at the position with size 600x400 and zoom 15;
    // there is only one request, so none was sent for the plain photo.
    EXPECT_EQ(FServer.Requests(),
              (std::vector<std::string>{std::string("/maps/api/staticmap?sensor=false&markers=color:0xFF0000|") +
                                        Location + "&size=600x400&zoom=15&key=TOPSECRET"}));
    QFile png(out + "/gps.png");
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    // The saved file holds the server's reply byte for byte.
    EXPECT_EQ(png.readAll().toStdString(), TMapServer::Png());

    // Cleared so that the second run's single request can be checked on its own.
    FServer.ClearRequests();
    run = Run({"map", "--zoom", "3", "--size", "320x200", "--output", out, gps});
    ASSERT_EQ(run.ExitCode, 0) << S(run.Err);
    ASSERT_EQ(FServer.Requests().size(), 1u);
    EXPECT_TRUE(QString::fromStdString(FServer.Requests()[0]).endsWith("&size=320x200&zoom=3&key=TOPSECRET"));

    // Zoom 19 and a size without a height are both usage errors, exit 2.
    for (const QStringList& bad : {QStringList{"map", "--zoom", "19", "--output", out, gps},
                                   QStringList{"map", "--size", "600", "--output", out, gps}}) {
        run = Run(bad);
        EXPECT_EQ(run.ExitCode, 2) << S(bad.join(' '));
    }
}

TEST_F(CliPreview, MapFailuresAreReportedPerPhoto) {
    const QString gps = Write("gps.jpg", GpsJpeg());
    const QString out = FTemp.filePath("maps");
    // A 403 from the server fails the photo: empty copy column and exit 1.
    FServer.SetStatus(403);
    TRun run = Run({"map", "--output", out, gps});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Lines(), QStringList{gps + "\t\tfailed"});
    // (Qt may put a warning of its own before it.)
    EXPECT_TRUE(run.Err.endsWith("\nerror: " + gps + ": HTTP error 403\n") ||
                run.Err == "error: " + gps + ": HTTP error 403\n")
        << S(run.Err);
    // A failed request leaves no map file behind.
    EXPECT_FALSE(QFile::exists(out + "/gps.png"));

    FServer.SetStatus(200);
    // A 200 reply whose body is not an image is also a failure, and it is reported once.
    FServer.SetMapReply("not a picture");
    run = Run({"map", "--output", out, gps});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Lines(), QStringList{gps + "\t\tfailed"});
    EXPECT_TRUE(run.Err.endsWith("error: " + gps + ": The map reply is not a picture.\n")) << S(run.Err);
    EXPECT_EQ(run.Err.count("error: "), 1) << S(run.Err);
    // The key appears on neither stream in this failure.
    EXPECT_FALSE(run.Out.contains("TOPSECRET") || run.Err.contains("TOPSECRET"));
}

} // namespace
