// Motion photos and MPF files through the real tessaly-cli: the list finds the position in the appended video or
// secondary image and names where; the clean copy keeps the main image's bytes, its video plays (ffprobe) and
// shows no location to exiftool, its secondary image no GPS.

#include "CliTest.h"
#include "support/AppendedFixtures.h"
#include "support/ExiftoolView.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace clitest;
using fx::TVideoAnnouncement;

bool Have(const char* ACommand) {
    return std::system((std::string(ACommand) + " -version >/dev/null 2>&1").c_str()) == 0;
}

// The command's standard output, and its exit status in AStatus.
std::string Output(const std::string& ACommand, int* AStatus = nullptr) {
    std::string out;
    FILE* pipe = ::popen(ACommand.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (AStatus)
        *AStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string Quote(const QString& APath) {
    return "'" + APath.toStdString() + "'";
}

// exiftool's lines about a position: GPS tags, ISO 6709 coordinates, 3GPP location information.
std::string PositionLines(const std::string& AExiftool) {
    std::string lines;
    std::size_t at = 0;
    while (at < AExiftool.size()) {
        const std::size_t end = std::min(AExiftool.find('\n', at), AExiftool.size());
        const std::string line = AExiftool.substr(at, end - at);
        if (line.find("GPS") != std::string::npos || line.find("Location") != std::string::npos)
            lines += line + "\n";
        at = end + 1;
    }
    return lines;
}

fx::TTiffBuilder CameraTiff() {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Phone").Ascii(0x0110, "Model 9");
    return tiff;
}

class AppendedCli : public CliTest {
protected:
    // A real video when ffmpeg is there (so that ffprobe has frames to read), else one made in code.
    fx::TBytes Video(const fx::TVideoLocations& AWhere) {
        if (!Have("ffmpeg"))
            return fx::TinyMp4(AWhere);
        const QString made = Path(QStringLiteral("made.mp4"));
        if (!QFile::exists(made)) {
            const std::string command = "ffmpeg -v error -y -f lavfi -i color=c=blue:s=16x16:d=0.2:r=10 "
                                        "-c:v mpeg4 -f mp4 " + Quote(made) + " >/dev/null 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
        const fx::TBytes video = fx::WithLocationAtoms(fx::ReadFile(made.toStdString()), AWhere);
        EXPECT_FALSE(video.empty());
        return video;
    }
};

struct TPhoto {
    QString Name;
    fx::TBytes Bytes;
    std::size_t VideoSize = 0; // the video is the file's last VideoSize bytes (0: no video)
    std::size_t VideoFromEnd = 0;
    QString Places;
    QString Decimal;
};

TEST_F(AppendedCli, PositionsInVideosAndSecondaryImagesAreListedAndCleaned) {
    if (!fx::HaveExiftool())
        GTEST_SKIP() << "exiftool is not installed";
    fx::TVideoLocations xyz;
    xyz.Xyz = "+48.8584+002.2945/";
    fx::TVideoLocations lociAndKey;
    lociAndKey.Loci = {{-33.8568, 151.2153}};
    lociAndKey.Keys = {{"location", "-33.8568+151.2153/"}};
    fx::TVideoLocations apple;
    apple.Keys = {{"com.apple.quicktime.location.ISO6709", "-22.9519-043.2105+700.000/"}};

    std::vector<TPhoto> photos;
    const auto motion = [&](const QString& AName, fx::TJpegBuilder AImage, const fx::TVideoLocations& AWhere,
                            TVideoAnnouncement AHow, const QString& APlaces, const QString& ADecimal) {
        const fx::TBytes video = Video(AWhere);
        const fx::TMotionPhoto photo = fx::MotionPhoto(std::move(AImage), video, AHow);
        photos.push_back({AName, photo.Bytes, video.size(), photo.Bytes.size() - photo.VideoStart, APlaces, ADecimal});
    };
    motion(QStringLiteral("xyz.jpg"), fx::TJpegBuilder().Exif(CameraTiff().Build()), xyz,
           TVideoAnnouncement::MicroVideoOffset, QStringLiteral("video"), QStringLiteral("48.8584,2.2945"));
    motion(QStringLiteral("loci.jpg"), fx::TJpegBuilder().Exif(CameraTiff().Build()), lociAndKey,
           TVideoAnnouncement::ContainerDirectory, QStringLiteral("video"), QStringLiteral("-33.856796,151.215302"));
    motion(QStringLiteral("samsung.jpg"), fx::TJpegBuilder().Exif(CameraTiff().Build()), apple,
           TVideoAnnouncement::SamsungTrailer, QStringLiteral("video"), QStringLiteral("-22.9519,-43.2105"));
    {
        // Its own Exif position comes first in the list; both go.
        fx::TTiffBuilder tiff = CameraTiff();
        tiff.Gps().GpsPosition('N', {{10, 1}, {30, 1}, {0, 1}}, 'E', {{20, 1}, {15, 1}, {0, 1}});
        motion(QStringLiteral("both.jpg"), fx::TJpegBuilder().Exif(tiff.Build()), xyz,
               TVideoAnnouncement::MicroVideoOffset, QStringLiteral("exif+video"), QStringLiteral("10.5,20.25"));
    }
    {
        fx::TTiffBuilder gps = CameraTiff();
        gps.Gps().GpsPosition('S', {{33, 1}, {51, 1}, {3540, 100}}, 'W', {{70, 1}, {39, 1}, {1200, 100}});
        const fx::TBytes secondary = fx::TJpegBuilder().Exif(gps.Build()).Build();
        // An XMP position after the index, cleaned where it stands behind the MPF header.
        const std::string packet = fx::XmpPacket("<xmp:Rating>2</xmp:Rating>"
                                                 "<exif:GPSLatitude>1,30N</exif:GPSLatitude>"
                                                 "<exif:GPSLongitude>2,15E</exif:GPSLongitude>");
        const fx::TBytes file = fx::MpfFile(
            {{0xE1, fx::Concat({fx::Bytes(std::string_view("Exif\0\0", 6)), CameraTiff().Build()})},
             {0xE1, fx::Concat({fx::Bytes(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29)), fx::Bytes(packet)})}},
            secondary, true);
        photos.push_back({QStringLiteral("mpf.jpg"), file, 0, 0, QStringLiteral("xmp+mpf"), QStringLiteral("1.5,2.25")});
        const fx::TBytes only = fx::MpfFile({{0xE1, fx::Concat({fx::Bytes(std::string_view("Exif\0\0", 6)),
                                                                CameraTiff().Build()})}},
                                            secondary, false);
        photos.push_back(
            {QStringLiteral("mpfonly.jpg"), only, 0, 0, QStringLiteral("mpf"), QStringLiteral("-33.859833,-70.653333")});
    }
    for (const TPhoto& p : photos)
        Write(QStringLiteral("in/") + p.Name, p.Bytes);

    // The list: position and places of each.
    const TRun list = Run({QStringLiteral("list"), Path(QStringLiteral("in"))});
    ASSERT_EQ(list.ExitCode, 0) << list.Err.toStdString();
    for (const TPhoto& p : photos) {
        SCOPED_TRACE(p.Name.toStdString());
        bool seen = false;
        for (const QString& line : list.Lines()) {
            const QStringList cells = line.split(QLatin1Char('\t'));
            if (cells.size() < 6 || !cells[1].endsWith(QLatin1Char('/') + p.Name))
                continue;
            seen = true;
            EXPECT_EQ(cells[2].toStdString(), p.Decimal.toStdString());
            EXPECT_TRUE(cells[4].startsWith(QStringLiteral("GPS Location: "))) << cells[4].toStdString();
            EXPECT_EQ(cells[5].toStdString(), p.Places.toStdString());
        }
        EXPECT_TRUE(seen) << list.Out.toStdString();
    }

    const TRun clean = Run({QStringLiteral("clean"), QStringLiteral("--output"), Path(QStringLiteral("out")),
                            Path(QStringLiteral("in"))});
    ASSERT_EQ(clean.ExitCode, 0) << clean.Err.toStdString();
    const TRun again = Run({QStringLiteral("list"), Path(QStringLiteral("out"))});
    ASSERT_EQ(again.Lines().size(), static_cast<int>(photos.size()));
    for (const QString& line : again.Lines())
        EXPECT_EQ(line.split(QLatin1Char('\t')).value(5), QString()) << line.toStdString();

    // Only a video ffmpeg made has a stream for ffprobe to read.
    const bool ffprobe = Have("ffprobe") && Have("ffmpeg");
    for (const TPhoto& p : photos) {
        SCOPED_TRACE(p.Name.toStdString());
        const fx::TBytes copy = fx::ReadFile(Path(QStringLiteral("out/") + p.Name).toStdString());
        // The main image's tables and scan stay as they were, as far from the end as they were.
        const fx::TBytes body = fx::TinyJpegBody();
        const auto at = std::search(p.Bytes.begin(), p.Bytes.end(), body.begin(), body.end());
        ASSERT_NE(at, p.Bytes.end());
        const auto fromEnd = p.Bytes.end() - at;
        ASSERT_GE(static_cast<std::ptrdiff_t>(copy.size()), fromEnd);
        EXPECT_TRUE(std::equal(body.begin(), body.end(), copy.end() - fromEnd));
        if (p.VideoSize) {
            const auto extract = [&](const fx::TBytes& AFile, const QString& AName) {
                const auto begin = AFile.end() - static_cast<std::ptrdiff_t>(p.VideoFromEnd);
                fx::WriteFile(Path(AName).toStdString(),
                              fx::TBytes(begin, begin + static_cast<std::ptrdiff_t>(p.VideoSize)));
                return Path(AName);
            };
            const QString before = extract(p.Bytes, QStringLiteral("before.mp4"));
            const QString after = extract(copy, QStringLiteral("after.mp4"));
            EXPECT_NE(PositionLines(Output("exiftool -a -G1 -s -ee " + Quote(before))), "");
            EXPECT_EQ(PositionLines(Output("exiftool -a -G1 -s -ee " + Quote(after))), "");
            if (ffprobe) {
                int status = -1;
                const std::string streams =
                    Output("ffprobe -v error -show_entries stream=codec_type " + Quote(after) + " 2>&1", &status);
                EXPECT_EQ(status, 0) << streams;
                EXPECT_NE(streams.find("codec_type=video"), std::string::npos) << streams;
            }
        } else {
            // The MPF index still leads exiftool to the secondary image, which has no GPS left.
            const QString second = Path(QStringLiteral("second.jpg"));
            Output("exiftool -b -MPImage2:PreviewImage " + Quote(Path(QStringLiteral("out/") + p.Name)) + " > " + Quote(second));
            const fx::TBytes image = fx::ReadFile(second.toStdString());
            ASSERT_GT(image.size(), 4u);
            EXPECT_EQ(image[0], 0xFF);
            EXPECT_EQ(image[1], 0xD8);
            const std::string tags = Output("exiftool -a -G1 -s " + Quote(second));
            EXPECT_NE(tags.find("Model 9"), std::string::npos) << tags;
            EXPECT_EQ(PositionLines(tags), "");
            EXPECT_EQ(Output("exiftool -a -G1 -s -warning " + Quote(Path(QStringLiteral("out/") + p.Name))), "");
        }
    }
}

// A damaged video: the row fails with a message naming it, and no copy is left.
TEST_F(AppendedCli, DamagedVideoFailsTheRowAndLeavesNoCopy) {
    fx::TVideoLocations xyz;
    xyz.Xyz = "+48.8584+002.2945/";
    fx::TBytes video = fx::TinyMp4(xyz);
    video[28] = 0x7F; // the moov atom (after the 28 bytes of ftyp) claims more than the video holds
    Write(QStringLiteral("in/broken.jpg"),
          fx::MotionPhoto(fx::TJpegBuilder().Exif(CameraTiff().Build()), video).Bytes);
    const TRun clean = Run({QStringLiteral("clean"), QStringLiteral("--output"), Path(QStringLiteral("out")),
                            Path(QStringLiteral("in"))});
    EXPECT_NE(clean.ExitCode, 0);
    EXPECT_TRUE(clean.Err.contains(QStringLiteral("The appended video is damaged"))) << clean.Err.toStdString();
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("out/broken.jpg"))));
}

} // namespace
