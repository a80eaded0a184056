#include "exif/JpegImage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>

#include <jpeglib.h>

#include "exif/Exceptions.h"
#include "exif/ExifJpegSave.h"

namespace {

// Decoded pictures larger than this are refused before anything is allocated (a hostile header can claim
// 65500 x 65500 pixels).
constexpr std::int64_t MaxPixelBytes = std::int64_t{1} << 28;
// libjpeg's own working memory (whole-image buffers of progressive pictures); beyond it decoding fails.
constexpr long MaxLibjpegMemory = 512L << 20;

// libjpeg reports a fatal error by calling error_exit, which must not return. We jump back to the setjmp of the
// function that made the libjpeg call and throw from there. Only libjpeg's own C frames lie between the setjmp and
// the jump, so no C++ destructor is skipped; everything those functions change after their setjmp lives on the heap
// in a context object (an automatic variable changed after setjmp would be indeterminate after the jump).
struct TJpegErrorManager {
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr AInfo) {
    auto* err = reinterpret_cast<TJpegErrorManager*>(AInfo->err);
    (*AInfo->err->format_message)(AInfo, err->Message);
    std::longjmp(err->Jump, 1);
}

// Warnings (corrupt but decodable data) go nowhere: a damaged thumbnail still shows what it can.
void JpegSilentMessage(j_common_ptr) {}

void InstallErrorManager(jpeg_common_struct& AInfo, TJpegErrorManager& AErr) {
    AInfo.err = jpeg_std_error(&AErr.Pub);
    AErr.Pub.error_exit = JpegErrorExit;
    AErr.Pub.output_message = JpegSilentMessage;
    AErr.Message[0] = 0;
}

[[noreturn]] void ThrowJpegError(const TJpegErrorManager& AErr) {
    throw EJPEGError(std::string("JPEG error: ") + AErr.Message);
}

struct TDecompressContext {
    jpeg_decompress_struct Info;
    TJpegErrorManager Err;
    bool Created = false;
    std::vector<std::uint8_t> RGB;
    std::vector<std::uint8_t> Row;
    TDecompressContext() {
        std::memset(&Info, 0, sizeof Info);
        InstallErrorManager(*reinterpret_cast<jpeg_common_struct*>(&Info), Err);
    }
    ~TDecompressContext() {
        if (Created)
            jpeg_destroy_decompress(&Info);
    }
};

struct TCompressContext {
    jpeg_compress_struct Info;
    TJpegErrorManager Err;
    bool Created = false;
    unsigned char* Buffer = nullptr; // jpeg_mem_dest allocates it with malloc
    unsigned long Size = 0;
    TCompressContext() {
        std::memset(&Info, 0, sizeof Info);
        InstallErrorManager(*reinterpret_cast<jpeg_common_struct*>(&Info), Err);
    }
    ~TCompressContext() {
        if (Created)
            jpeg_destroy_compress(&Info);
        std::free(Buffer);
    }
};

// Contributions of source samples to one destination sample: a triangle filter whose support widens with the
// reduction, so every source sample counts when shrinking and neighbours blend when enlarging.
struct TWeights {
    std::vector<int> First;     // first source index per destination sample
    std::vector<int> Count;     // number of source samples per destination sample
    std::vector<float> Weights; // Count[i] weights per destination sample, each run summing to 1
    std::vector<std::size_t> Start;
};

TWeights MakeWeights(int ASrc, int ADst) {
    TWeights w;
    const double scale = static_cast<double>(ASrc) / ADst;
    const double radius = std::max(1.0, scale);
    w.First.resize(ADst);
    w.Count.resize(ADst);
    w.Start.resize(ADst);
    for (int i = 0; i < ADst; ++i) {
        const double center = (i + 0.5) * scale - 0.5;
        int lo = static_cast<int>(std::floor(center - radius)) + 1;
        int hi = static_cast<int>(std::ceil(center + radius)) - 1;
        lo = std::max(lo, 0);
        hi = std::min(hi, ASrc - 1);
        if (hi < lo)
            hi = lo = std::clamp(static_cast<int>(std::lround(center)), 0, ASrc - 1);
        w.Start[i] = w.Weights.size();
        double sum = 0;
        for (int s = lo; s <= hi; ++s)
            sum += std::max(0.0, 1.0 - std::abs(s - center) / radius);
        for (int s = lo; s <= hi; ++s) {
            const double k = std::max(0.0, 1.0 - std::abs(s - center) / radius);
            w.Weights.push_back(static_cast<float>(sum > 0 ? k / sum : 1.0 / (hi - lo + 1)));
        }
        w.First[i] = lo;
        w.Count[i] = hi - lo + 1;
    }
    return w;
}

// Separable resampling of 8-bit RGB: for each destination row a vertical pass into one row of floats, then the
// horizontal pass into the row, so that no buffer of the picture's size is needed besides source and result.
std::vector<std::uint8_t> ResampleRGB(const std::vector<std::uint8_t>& ASrc, int ASrcW, int ASrcH, int ADstW,
                                      int ADstH) {
    const TWeights wx = MakeWeights(ASrcW, ADstW);
    const TWeights wy = MakeWeights(ASrcH, ADstH);
    const std::size_t srcRowLen = static_cast<std::size_t>(ASrcW) * 3;
    const std::size_t dstRowLen = static_cast<std::size_t>(ADstW) * 3;
    std::vector<float> column(srcRowLen);
    std::vector<std::uint8_t> dst(dstRowLen * ADstH);
    for (int y = 0; y < ADstH; ++y) {
        std::fill(column.begin(), column.end(), 0.0f);
        const float* k = wy.Weights.data() + wy.Start[y];
        for (int n = 0; n < wy.Count[y]; ++n) {
            const std::uint8_t* src = ASrc.data() + static_cast<std::size_t>(wy.First[y] + n) * srcRowLen;
            const float weight = k[n];
            for (std::size_t i = 0; i < srcRowLen; ++i)
                column[i] += weight * src[i];
        }
        std::uint8_t* out = dst.data() + static_cast<std::size_t>(y) * dstRowLen;
        for (int x = 0; x < ADstW; ++x) {
            float r = 0, g = 0, b = 0;
            const float* kx = wx.Weights.data() + wx.Start[x];
            const float* p = column.data() + static_cast<std::size_t>(wx.First[x]) * 3;
            for (int n = 0; n < wx.Count[x]; ++n, p += 3) {
                r += kx[n] * p[0];
                g += kx[n] * p[1];
                b += kx[n] * p[2];
            }
            out[x * 3] = static_cast<std::uint8_t>(std::clamp(r + 0.5f, 0.0f, 255.0f));
            out[x * 3 + 1] = static_cast<std::uint8_t>(std::clamp(g + 0.5f, 0.0f, 255.0f));
            out[x * 3 + 2] = static_cast<std::uint8_t>(std::clamp(b + 0.5f, 0.0f, 255.0f));
        }
    }
    return dst;
}

struct TDecoded {
    std::vector<std::uint8_t> RGB;
    int Width = 0;
    int Height = 0;
};

// Reads the header only; answers the full size.
void ReadJpegSize(const std::vector<std::uint8_t>& ABytes, int& AWidth, int& AHeight) {
    const auto ctx = std::make_unique<TDecompressContext>();
    if (setjmp(ctx->Err.Jump))
        ThrowJpegError(ctx->Err);
    jpeg_create_decompress(&ctx->Info);
    ctx->Created = true;
    jpeg_mem_src(&ctx->Info, ABytes.data(), static_cast<unsigned long>(ABytes.size()));
    jpeg_read_header(&ctx->Info, TRUE);
    AWidth = static_cast<int>(ctx->Info.image_width);
    AHeight = static_cast<int>(ctx->Info.image_height);
}

// The source of a picture held in memory.
auto MemorySource(const std::vector<std::uint8_t>& ABytes) {
    return [&ABytes](jpeg_decompress_struct& AInfo) {
        jpeg_mem_src(&AInfo, ABytes.data(), static_cast<unsigned long>(ABytes.size()));
    };
}

// A size callback that always answers the same size.
std::function<std::pair<int, int>(int, int)> FixedSize(int AWidth, int AHeight) {
    return [AWidth, AHeight](int, int) { return std::pair{AWidth, AHeight}; };
}

// Decodes to RGB from the source ASetSource gives libjpeg, letting it scale by M/8 to the smallest size that is
// still at least the size AMinSizeFor answers for the stored one (0 x 0 for full size). AMinSizeFor may throw.
template <typename FSetSource>
TDecoded DecodeJpeg(FSetSource ASetSource, const std::function<std::pair<int, int>(int, int)>& AMinSizeFor) {
    const auto ctx = std::make_unique<TDecompressContext>();
    jpeg_decompress_struct& info = ctx->Info;
    if (setjmp(ctx->Err.Jump))
        ThrowJpegError(ctx->Err);
    jpeg_create_decompress(&info);
    ctx->Created = true;
    info.mem->max_memory_to_use = MaxLibjpegMemory;
    ASetSource(info);
    jpeg_read_header(&info, TRUE);
    const auto [minWidth, minHeight] =
        AMinSizeFor(static_cast<int>(info.image_width), static_cast<int>(info.image_height));
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    info.scale_num = 8;
    info.scale_denom = 8;
    if (minWidth > 0 && minHeight > 0) {
        for (unsigned num = 1; num < 8; ++num) {
            const std::uint64_t w = (std::uint64_t{info.image_width} * num + 7) / 8;
            const std::uint64_t h = (std::uint64_t{info.image_height} * num + 7) / 8;
            if (w >= static_cast<std::uint64_t>(minWidth) && h >= static_cast<std::uint64_t>(minHeight)) {
                info.scale_num = num;
                break;
            }
        }
    }
    jpeg_calc_output_dimensions(&info);
    const std::int64_t bytes = std::int64_t{info.output_width} * info.output_height * 3;
    if (info.output_width == 0 || info.output_height == 0 || bytes > MaxPixelBytes)
        throw EJPEGError("JPEG picture is too large to decode");
    ctx->RGB.resize(static_cast<std::size_t>(bytes));
    ctx->Row.resize(std::size_t{info.output_width} * (cmyk ? 4 : 3));
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        const std::size_t y = info.output_scanline;
        JSAMPROW rows[1] = {ctx->Row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        std::uint8_t* out = ctx->RGB.data() + y * info.output_width * 3;
        const std::uint8_t* in = ctx->Row.data();
        if (!cmyk) {
            std::memcpy(out, in, ctx->Row.size());
            continue;
        }
        // Adobe writes CMYK inverted; either way the ink amounts turn into light by multiplying with black.
        const bool inverted = info.saw_Adobe_marker;
        for (std::size_t x = 0; x < info.output_width; ++x) {
            int c = in[x * 4], m = in[x * 4 + 1], yy = in[x * 4 + 2], k = in[x * 4 + 3];
            if (!inverted)
                c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
            out[x * 3] = static_cast<std::uint8_t>(c * k / 255);
            out[x * 3 + 1] = static_cast<std::uint8_t>(m * k / 255);
            out[x * 3 + 2] = static_cast<std::uint8_t>(yy * k / 255);
        }
    }
    jpeg_finish_decompress(&info);
    TDecoded result;
    result.Width = static_cast<int>(info.output_width);
    result.Height = static_cast<int>(info.output_height);
    result.RGB = std::move(ctx->RGB);
    return result;
}

// Baseline JPEG, three components, 4:2:0 (libjpeg's defaults).
std::vector<std::uint8_t> EncodeJpeg(const std::vector<std::uint8_t>& ARGB, int AWidth, int AHeight, int AQuality) {
    const auto ctx = std::make_unique<TCompressContext>();
    jpeg_compress_struct& info = ctx->Info;
    if (setjmp(ctx->Err.Jump))
        ThrowJpegError(ctx->Err);
    jpeg_create_compress(&info);
    ctx->Created = true;
    jpeg_mem_dest(&info, &ctx->Buffer, &ctx->Size);
    info.image_width = static_cast<JDIMENSION>(AWidth);
    info.image_height = static_cast<JDIMENSION>(AHeight);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, AQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = static_cast<std::size_t>(AWidth) * 3;
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {const_cast<JSAMPLE*>(ARGB.data() + info.next_scanline * stride)};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    return std::vector<std::uint8_t>(ctx->Buffer, ctx->Buffer + ctx->Size);
}

} // namespace

void TJpegImage::LoadFromBytes(std::span<const std::uint8_t> ABytes) {
    Clear();
    FBytes.assign(ABytes.begin(), ABytes.end());
}

void TJpegImage::LoadFromFile(const std::string& AFileName) {
    std::ifstream in(AFileName, std::ios::binary | std::ios::ate);
    if (!in)
        throw EJPEGError("Cannot open file \"" + AFileName + "\". " + std::strerror(errno));
    const std::streamoff size = in.tellg();
    std::vector<std::uint8_t> bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
    in.seekg(0);
    if (size < 0 || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw EJPEGError("Cannot read file \"" + AFileName + "\"");
    Clear();
    FBytes = std::move(bytes);
}

void TJpegImage::LoadResizedFromFile(const std::string& AFileName,
                                     const std::function<std::pair<int, int>(int, int)>& ASizeFor) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(AFileName.c_str(), "rb"), &std::fclose);
    if (!file)
        throw EJPEGError("Cannot open file \"" + AFileName + "\"");
    int width = 0, height = 0;
    TDecoded decoded = DecodeJpeg([&](jpeg_decompress_struct& AInfo) { jpeg_stdio_src(&AInfo, file.get()); },
                                  [&](int AStoredWidth, int AStoredHeight) {
                                      std::tie(width, height) = ASizeFor(AStoredWidth, AStoredHeight);
                                      if (width < 1 || height < 1)
                                          throw EJPEGError("Invalid picture size");
                                      return std::pair{width, height};
                                  });
    if (std::ferror(file.get()))
        throw EJPEGError("Cannot read file \"" + AFileName + "\"");
    Clear();
    if (decoded.Width == width && decoded.Height == height)
        SetPixels(width, height, std::move(decoded.RGB));
    else
        SetPixels(width, height, ResampleRGB(decoded.RGB, decoded.Width, decoded.Height, width, height));
}

std::vector<std::uint8_t> TJpegImage::SaveToBytes() {
    if (!FModified) {
        if (FBytes.empty())
            throw EJPEGError("JPEG image is empty");
        return FBytes;
    }
    return EncodeJpeg(FPixels, FWidth, FHeight, FQuality);
}

void TJpegImage::SaveToFile(const std::string& AFileName) {
    const std::vector<std::uint8_t> bytes = SaveToBytes();
    // Through a temporary file: a full disk leaves no half-written picture behind, and the message gives the
    // system's reason.
    TFileReplaceOptions options;
    options.Durable = false;
    try {
        ReplaceFileAtomically(
            AFileName,
            [&bytes](TStream& AOut) { AOut.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size())); },
            options);
    } catch (const EFOpenError& e) {
        throw EJPEGError(e.what());
    } catch (const EWriteError& e) {
        throw EJPEGError(e.what());
    }
}

void TJpegImage::Clear() {
    FBytes.clear();
    FPixels.clear();
    FModified = false;
    FWidth = FHeight = 0;
    FHeaderRead = false;
}

void TJpegImage::ReadHeader() {
    if (FHeaderRead || FModified || FBytes.empty())
        return;
    ReadJpegSize(FBytes, FWidth, FHeight);
    FHeaderRead = true;
}

int TJpegImage::Width() {
    ReadHeader();
    return FWidth;
}

int TJpegImage::Height() {
    ReadHeader();
    return FHeight;
}

void TJpegImage::SetCompressionQuality(int AQuality) {
    AQuality = std::clamp(AQuality, 1, 100);
    if (AQuality == FQuality)
        return;
    if (!Empty() && !FModified) {
        Pixels();
        FBytes.clear();
        FModified = true;
    }
    FQuality = AQuality;
}

const std::vector<std::uint8_t>& TJpegImage::Pixels() {
    if (FPixels.empty() && !FBytes.empty()) {
        TDecoded decoded = DecodeJpeg(MemorySource(FBytes), FixedSize(0, 0));
        FPixels = std::move(decoded.RGB);
        FWidth = decoded.Width;
        FHeight = decoded.Height;
        FHeaderRead = true;
    }
    return FPixels;
}

void TJpegImage::SetPixels(int AWidth, int AHeight, std::vector<std::uint8_t> ARGB) {
    if (AWidth < 1 || AHeight < 1 || ARGB.size() != static_cast<std::size_t>(AWidth) * AHeight * 3)
        throw EJPEGError("Pixel buffer does not match the picture size");
    FBytes.clear();
    FPixels = std::move(ARGB);
    FWidth = AWidth;
    FHeight = AHeight;
    FHeaderRead = true;
    FModified = true;
}

void TJpegImage::Resize(int AWidth, int AHeight) {
    if (AWidth < 1 || AHeight < 1)
        throw EJPEGError("Invalid picture size");
    if (Empty())
        throw EJPEGError("JPEG image is empty");
    if (FPixels.empty()) {
        // Straight from the compressed bytes: let the decoder do the coarse reduction.
        TDecoded decoded = DecodeJpeg(MemorySource(FBytes), FixedSize(AWidth, AHeight));
        SetPixels(AWidth, AHeight, ResampleRGB(decoded.RGB, decoded.Width, decoded.Height, AWidth, AHeight));
        return;
    }
    if (AWidth == FWidth && AHeight == FHeight) {
        FBytes.clear();
        FModified = true;
        return;
    }
    SetPixels(AWidth, AHeight, ResampleRGB(FPixels, FWidth, FHeight, AWidth, AHeight));
}

bool TJpegImage::ScaleToFit(int AMaxWidth, int AMaxHeight) {
    const int w = Width();
    const int h = Height();
    if (w <= AMaxWidth && h <= AMaxHeight)
        return false;
    // The tighter of the two limits decides; the other side follows, never below one pixel.
    int newW, newH;
    if (std::int64_t{w} * AMaxHeight >= std::int64_t{h} * AMaxWidth) {
        newW = AMaxWidth;
        newH = static_cast<int>(std::max<std::int64_t>(1, (std::int64_t{h} * AMaxWidth + w / 2) / w));
    } else {
        newH = AMaxHeight;
        newW = static_cast<int>(std::max<std::int64_t>(1, (std::int64_t{w} * AMaxHeight + h / 2) / h));
    }
    Resize(newW, newH);
    return true;
}

void TJpegImage::ApplyOrientation(int AOrientation) {
    if (AOrientation < 2 || AOrientation > 8 || Empty())
        return;
    Pixels();
    const int w = FWidth, h = FHeight;
    const bool swap = AOrientation >= 5;
    const int dw = swap ? h : w, dh = swap ? w : h;
    std::vector<std::uint8_t> out(FPixels.size());
    for (int dy = 0; dy < dh; ++dy) {
        for (int dx = 0; dx < dw; ++dx) {
            int sx = dx, sy = dy;
            switch (AOrientation) {
            case 2: sx = w - 1 - dx; break;
            case 3: sx = w - 1 - dx, sy = h - 1 - dy; break;
            case 4: sy = h - 1 - dy; break;
            case 5: sx = dy, sy = dx; break;
            case 6: sx = dy, sy = h - 1 - dx; break;
            case 7: sx = w - 1 - dy, sy = h - 1 - dx; break;
            case 8: sx = w - 1 - dy, sy = dx; break;
            default: break;
            }
            const std::uint8_t* p = FPixels.data() + (static_cast<std::size_t>(sy) * w + sx) * 3;
            std::uint8_t* q = out.data() + (static_cast<std::size_t>(dy) * dw + dx) * 3;
            q[0] = p[0], q[1] = p[1], q[2] = p[2];
        }
    }
    SetPixels(dw, dh, std::move(out));
}
