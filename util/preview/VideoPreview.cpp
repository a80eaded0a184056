/*
 * Writes a JPEG preview of a video. DecodeFrame opens the file through FFmpeg, decodes frames of
 * the best video stream until one reaches a point a little way into the clip, then scales that
 * frame and converts it to packed RGB. WriteVideoPreview turns the frame upright using the
 * orientation read from the stream's display matrix, then saves it. When decoding fails for any
 * reason, a grey placeholder with a play sign is saved instead and the reason is kept. A deadline,
 * checked by FFmpeg's interrupt callback, lets reading give up on a stalled file.
 */
#include "util/preview/VideoPreview.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "exif/FileType.h"
#include "exif/JpegImage.h"
#include "util/myTool.h"

namespace {

// A damaged or hostile file must not keep the preview busy: FFmpeg gives up after this.
constexpr auto DecodeTimeLimit = std::chrono::seconds(10);
// Frames decoded at most while looking for the one to show.
constexpr int MaxFrames = 120;

// FFmpeg's free functions take a pointer to the pointer, hence the address of the parameter copy.
struct TFormatClose {
    void operator()(AVFormatContext* P) const { avformat_close_input(&P); }
};
struct TCodecFree {
    void operator()(AVCodecContext* P) const { avcodec_free_context(&P); }
};
struct TFrameFree {
    void operator()(AVFrame* P) const { av_frame_free(&P); }
};
struct TPacketFree {
    void operator()(AVPacket* P) const { av_packet_free(&P); }
};
struct TScaleFree {
    void operator()(SwsContext* P) const { sws_freeContext(P); }
};

std::string AvText(int ACode) {
    // Zero-filled, so the result is still a valid string if av_strerror writes nothing.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(ACode, text, sizeof text);
    return text;
}

int Interrupt(void* AOpaque) {
    // AOpaque is the deadline set up in DecodeFrame. Returning 1 makes FFmpeg abort the blocking
    // operation.
    const auto deadline = *static_cast<std::chrono::steady_clock::time_point*>(AOpaque);
    return std::chrono::steady_clock::now() > deadline ? 1 : 0;
}

// The Exif orientation that turns the stored picture upright: the display matrix's rotation (counter-clockwise in
// FFmpeg's terms) and a mirror where its determinant is negative.
int OrientationOf(const AVStream& AStream) {
    std::size_t size = 0;
    const auto* matrix =
        reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(&AStream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    // The side data must hold the full 3x3 matrix of 32-bit values.
    if (!matrix || size < 9 * sizeof(std::int32_t))
        return 1;
    const double counter = av_display_rotation_get(matrix);
    if (std::isnan(counter))
        return 1;
    // av_display_rotation_get gives counter-clockwise degrees. Negating the result and dividing by
    // 90 gives clockwise quarter turns, brought into 0..3 even when negative. For example, 90
    // gives -1, which becomes 3 and then Plain[3]; -90 gives 1, which becomes Plain[1].
    const int clockwise = ((static_cast<int>(std::lround(-counter / 90.0)) % 4) + 4) % 4;
    // The determinant of the upper 2x2 part, computed in 64 bits so that the products of two
    // 32-bit entries cannot overflow.
    const bool mirrored = static_cast<std::int64_t>(matrix[0]) * matrix[4] -
                              static_cast<std::int64_t>(matrix[1]) * matrix[3] < 0;
    // Both tables are indexed by clockwise quarter turns and give Exif orientation values.
    static constexpr int Plain[] = {1, 6, 3, 8}, Mirror[] = {2, 7, 4, 5};
    return mirrored ? Mirror[clockwise] : Plain[clockwise];
}

// Decodes the frame to show into ARGB (AWidth x AHeight after scaling); throws std::runtime_error saying why not.
void DecodeFrame(const std::string& AFile, int AMaxWidth, std::vector<std::uint8_t>& ARGB, int& AWidth, int& AHeight,
                 int& AOrientation) {
    // Declared before format so that it outlives every callback that reads it through opaque.
    auto deadline = std::chrono::steady_clock::now() + DecodeTimeLimit;
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        throw std::runtime_error("out of memory");
    raw->interrupt_callback.callback = Interrupt;
    raw->interrupt_callback.opaque = &deadline;
    // On failure avformat_open_input frees the context itself, which is why raw is wrapped only
    // after it succeeds.
    if (const int e = avformat_open_input(&raw, AFile.c_str(), nullptr, nullptr); e < 0)
        throw std::runtime_error(AvText(e));
    const std::unique_ptr<AVFormatContext, TFormatClose> format(raw);
    if (const int e = avformat_find_stream_info(format.get(), nullptr); e < 0)
        throw std::runtime_error(AvText(e));
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec)
        throw std::runtime_error("no video stream that can be decoded");
    AVStream& stream = *format->streams[index];
    AOrientation = OrientationOf(stream);
    const std::unique_ptr<AVCodecContext, TCodecFree> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0)
        throw std::runtime_error("the video's codec cannot be set up");
    decoder->thread_count = 1;
    if (const int e = avcodec_open2(decoder.get(), codec, nullptr); e < 0)
        throw std::runtime_error(AvText(e));

    // A tenth of the way in, at most a second: past a fade from black, still the opening scene.
    std::int64_t target = 0;
    // The target is in the stream's time_base. With a time_base of 1/90000, a 10 s stream has
    // duration 900000, so duration / 10 and one second are both 90000. A 5 s stream gives 45000.
    // An unknown duration leaves 0, so the first frame is used.
    if (stream.duration > 0 && stream.time_base.num > 0) {
        const std::int64_t second = av_rescale_q(1, AVRational{1, 1}, stream.time_base);
        target = std::min(stream.duration / 10, second);
    }
    const std::unique_ptr<AVPacket, TPacketFree> packet(av_packet_alloc());
    const std::unique_ptr<AVFrame, TFrameFree> frame(av_frame_alloc()), shown(av_frame_alloc());
    if (!packet || !frame || !shown)
        throw std::runtime_error("out of memory");
    bool have = false, done = false;
    int frames = 0;
    // Drains every frame the decoder has ready, each one replacing shown. It stops after
    // MaxFrames, at a frame without a timestamp, or at one at or past the target.
    const auto receive = [&] {
        while (!done && avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            av_frame_unref(shown.get());
            av_frame_move_ref(shown.get(), frame.get());
            have = true;
            const std::int64_t pts = shown->best_effort_timestamp;
            done = ++frames >= MaxFrames || pts == AV_NOPTS_VALUE || pts >= target;
        }
    };
    while (!done && av_read_frame(format.get(), packet.get()) >= 0) {
        // Packets of other streams are skipped, and so is a packet the decoder refuses.
        if (packet->stream_index == index && avcodec_send_packet(decoder.get(), packet.get()) >= 0)
            receive();
        av_packet_unref(packet.get());
    }
    // The file ended before a suitable frame: a null packet flushes the frames still held in the
    // decoder.
    if (!done) {
        avcodec_send_packet(decoder.get(), nullptr);
        receive();
    }
    if (!have || shown->width <= 0 || shown->height <= 0)
        throw std::runtime_error("no frame could be decoded");

    // The width asked for is the upright picture's; a turned picture is scaled by its stored height.
    const bool turned = AOrientation >= 5;
    const int uprightWidth = turned ? shown->height : shown->width;
    // Only shrinks. For example, a frame stored as 1920x1080 with orientation 6 and AMaxWidth 600
    // gives an upright width of 1080 and a scale of 0.5556, so 1067x600 is stored and the picture
    // is 600 wide once turned.
    const double scale = AMaxWidth > 0 && uprightWidth > AMaxWidth ? double(AMaxWidth) / uprightWidth : 1.0;
    AWidth = std::max(1, static_cast<int>(std::lround(shown->width * scale)));
    AHeight = std::max(1, static_cast<int>(std::lround(shown->height * scale)));
    const std::unique_ptr<SwsContext, TScaleFree> scaler(
        sws_getContext(shown->width, shown->height, static_cast<AVPixelFormat>(shown->format), AWidth, AHeight,
                       AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler)
        throw std::runtime_error("the frame's pixel format cannot be converted");
    // The scaler writes whole vectors: rows of an aligned stride with room after the last, then packed.
    const int stride = (AWidth * 3 + 63) & ~63;
    std::vector<std::uint8_t> scaled(static_cast<std::size_t>(stride) * AHeight + 64);
    std::uint8_t* planes[4] = {scaled.data(), nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    if (sws_scale(scaler.get(), shown->data, shown->linesize, 0, shown->height, planes, strides) <= 0)
        throw std::runtime_error("the frame cannot be converted");
    ARGB.resize(static_cast<std::size_t>(AWidth) * AHeight * 3);
    // Copies each row out of the padded buffer into packed rows.
    for (int y = 0; y < AHeight; ++y)
        std::copy_n(scaled.begin() + static_cast<std::ptrdiff_t>(y) * stride, AWidth * 3,
                    ARGB.begin() + static_cast<std::ptrdiff_t>(y) * AWidth * 3);
}

// Grey with a lighter play sign in the middle, 16:9 at the width asked for.
std::vector<std::uint8_t> Placeholder(int AWidth, int AHeight) {
    // Every channel of the background starts at 0x44.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(AWidth) * AHeight * 3, 0x44);
    const double cx = AWidth / 2.0, cy = AHeight / 2.0, r = std::min(AWidth, AHeight) / 5.0;
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x) {
            // A triangle pointing right: from cx - r/2 to cx + r, as tall as 2r at its base.
            const double dx = x - (cx - r / 2), dy = std::abs(y - cy);
            // The triangle's apex is at cx + r. Its half-height is r at the base (x = cx - r/2)
            // and narrows linearly to 0 at the apex.
            if (dx >= 0 && dx <= 1.5 * r && dy <= r * (1 - dx / (1.5 * r)))
                std::fill_n(rgb.begin() + (static_cast<std::ptrdiff_t>(y) * AWidth + x) * 3, 3, 0xDD);
        }
    return rgb;
}

} // namespace

TVideoPreview WriteVideoPreview(const QString& ASource, const QString& ADest, int AWidth) {
    TVideoPreview result;
    std::vector<std::uint8_t> rgb;
    int width = 0, height = 0, orientation = 1;
    try {
        DecodeFrame(QFile::encodeName(ASource).toStdString(), AWidth, rgb, width, height, orientation);
        result.Decoded = true;
    } catch (const std::exception& e) {
        result.Reason = QString::fromUtf8(e.what());
        // The placeholder takes the width asked for, or 600 when none was given, with a 16:9
        // height: 600 gives 337.
        width = AWidth > 0 ? AWidth : 600;
        height = std::max(1, width * 9 / 16);
        rgb = Placeholder(width, height);
        // The placeholder is already upright.
        orientation = 1;
    }
    // Saving errors go to Error, separate from Reason. A placeholder that is saved leaves Error
    // empty while Decoded stays false.
    try {
        TJpegImage image;
        image.SetPixels(width, height, std::move(rgb));
        image.ApplyOrientation(orientation);
        image.SetCompressionQuality(TJpegImage::DefaultQuality);
        image.SaveToFile(QFile::encodeName(ADest).toStdString());
    } catch (const std::exception& e) {
        result.Error = QString::fromUtf8(e.what());
    }
    return result;
}
