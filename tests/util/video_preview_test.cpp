// The preview of a video: an upright frame from FFmpeg's decoders, and a placeholder where none can be decoded.

#include "util/preview/VideoPreview.h"

#include "exif/JpegImage.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

namespace {

bool HaveFfmpeg() {
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

// A 150x90 blue picture (rows of no aligned length) with a red block in its top-left corner, stored with a display
// matrix turning it by ARotate degrees (as ffmpeg's rotate tag, copied without re-encoding, writes it).
bool MakeVideo(const QString& ADir, const QString& APath, int ARotate) {
    const std::string plain = (ADir + QStringLiteral("/plain.mp4")).toStdString();
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i 'color=blue:size=150x90:rate=5,drawbox=x=0:y=0:w=40:h=30:"
        "color=red:t=fill' -t 1 -c:v mpeg4 -q:v 2 '" + plain + "' && ffmpeg -nostdin -v error -y -i '" + plain +
        "' -c copy -metadata:s:v:0 rotate=" + std::to_string(ARotate) + " '" + APath.toStdString() + "'";
    return std::system(command.c_str()) == 0;
}

// Width, height and which corners are red (top left, top right, bottom left, bottom right) of 8-bit RGB pixels.
std::string Corners(int AWidth, int AHeight, const std::uint8_t* ARGB) {
    const auto red = [&](int AX, int AY) {
        const std::uint8_t* p = ARGB + (static_cast<std::size_t>(AY) * AWidth + AX) * 3;
        return p[0] > 160 && p[2] < 100 ? 'R' : '-';
    };
    return std::to_string(AWidth) + "x" + std::to_string(AHeight) + " " + red(5, 5) + red(AWidth - 6, 5) +
           red(5, AHeight - 6) + red(AWidth - 6, AHeight - 6);
}

// The first frame as ffmpeg shows it (turned by its own rule), as Corners gives it.
std::string FfmpegCorners(const QString& AVideo, const QString& AFrame) {
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + AVideo.toStdString() + "' -frames:v 1 '" +
                                AFrame.toStdString() + "'";
    if (std::system(command.c_str()) != 0)
        return "ffmpeg failed";
    QFile file(AFrame);
    if (!file.open(QIODevice::ReadOnly))
        return "no frame";
    const QByteArray ppm = file.readAll();
    const QList<QByteArray> lines = ppm.split('\n');
    if (lines.size() < 4)
        return "bad frame";
    const QList<QByteArray> size = lines[1].split(' ');
    const int width = size.value(0).toInt(), height = size.value(1).toInt();
    const qsizetype header = lines[0].size() + lines[1].size() + lines[2].size() + 3;
    if (ppm.size() - header < qsizetype(width) * height * 3)
        return "short frame";
    return Corners(width, height, reinterpret_cast<const std::uint8_t*>(ppm.constData() + header));
}

class VideoPreview : public ::testing::TestWithParam<int> {};

// The red block stands where ffmpeg, the reference player, shows it.
TEST_P(VideoPreview, FrameIsUprightAsFfmpegShowsIt) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg not found";
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("v.mp4")), preview = dir.filePath(QStringLiteral("v.jpg"));
    ASSERT_TRUE(MakeVideo(dir.path(), video, GetParam()));
    const TVideoPreview result = WriteVideoPreview(video, preview, 600);
    EXPECT_TRUE(result.Decoded) << result.Reason.toStdString();
    EXPECT_EQ(result.Error.toStdString(), "");
    TJpegImage image;
    image.LoadFromFile(preview.toStdString());
    const std::string expected = FfmpegCorners(video, dir.filePath(QStringLiteral("f.ppm")));
    EXPECT_EQ(Corners(image.Width(), image.Height(), image.Pixels().data()), expected);
    // The stored picture is landscape: a quarter turn must show in the preview's shape.
    EXPECT_EQ(expected.substr(0, 6), GetParam() % 180 == 0 ? "150x90" : "90x150");
}

INSTANTIATE_TEST_SUITE_P(Turns, VideoPreview, ::testing::Values(0, 90, 180, 270));

// A file no decoder reads still gets a picture: the placeholder, 16:9 at the width asked for, and the reason.
TEST(VideoPreviewFallback, UndecodableVideoGivesAPlaceholder) {
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("broken.mp4")), preview = dir.filePath(QStringLiteral("b.jpg"));
    QFile file(video);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("\0\0\0\x18" "ftypisom\0\0\0\0isommp41\0\0\0\x10mdatjunkjunk", 40));
    file.close();
    const TVideoPreview result = WriteVideoPreview(video, preview, 320);
    EXPECT_FALSE(result.Decoded);
    EXPECT_FALSE(result.Reason.isEmpty());
    EXPECT_EQ(result.Error.toStdString(), "");
    TJpegImage image;
    image.LoadFromFile(preview.toStdString());
    EXPECT_EQ(image.Width(), 320);
    EXPECT_EQ(image.Height(), 180);
}

} // namespace
