#include "util/myTool.h"

#include "clean/FileReader.h"
#include "clean/containers/Cr3.h"
#include "clean/containers/Tiff.h"
#include "exif/Exif.h"
#include "exif/JpegImage.h"
#include "util/PathBytes.h"

#include <sys/stat.h>

#include <cfenv>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <utility>

namespace {

const QString CodeResize = QStringLiteral("(ErrorCode:ConvertJPGSize)");

// AValue rounded to the nearest integer, halves to the even one; at least 1 pixel.
int RoundPixels(long double AValue) {
    if (!(AValue < 1.0e6L))
        throw std::range_error("Picture size out of range");
    const long double rounded = std::nearbyintl(AValue); // the default rounding mode: halves to even
    return rounded < 1.0L ? 1 : static_cast<int>(rounded);
}

// The Exif orientation (1-8) of a photo; 1 when it has none or its metadata cannot be read: the picture is then
// shown as it is stored.
int ReadOrientation(const std::string& AFile) {
    try {
        TExifData exif;
        if (!exif.LoadFromGraphic(AFile))
            return 1;
        std::uint16_t value = 1;
        if (exif.GetSection(TExifSectionKind::esGeneral).TryGetWordValue(0x0112, 0, value) && value >= 1 && value <= 8)
            return value;
    } catch (const std::exception&) {
    }
    return 1;
}

using TSizeFor = std::function<std::pair<int, int>(int, int)>;

// A raw built on TIFF, or a CR3: its largest preview JPEG that decodes, scaled to the size ASizeFor answers. The raw data
// itself is never decoded. False when it carries none.
bool LoadEmbeddedPreview(const TPhotoFile& APhoto, const TSizeFor& ASizeFor, TJpegImage& AImage) {
    std::vector<TEmbeddedJpeg> previews = EmbeddedJpegs(APhoto.Reader());
    if (TEmbeddedJpeg cr3; Cr3Preview(APhoto.Reader(), cr3.Offset, cr3.Size))
        previews.push_back(cr3);
    for (const TEmbeddedJpeg& jpeg : previews) {
        if (jpeg.Size > 64u * 1024 * 1024)
            continue;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(jpeg.Size));
        if (!APhoto.Reader().ReadAt(jpeg.Offset, bytes.data(), bytes.size()))
            continue;
        try {
            TJpegImage preview;
            preview.LoadFromBytes(bytes);
            const auto [width, height] = ASizeFor(preview.Width(), preview.Height());
            preview.Resize(width, height);
            AImage = std::move(preview);
            return true;
        } catch (const EJPEGError&) {
            // lossless sensor data in a JPEG wrapper, or a damaged preview: the next one
        }
    }
    return false;
}

} // namespace

TJpegTargetSize myTool::CalcJpegTargetSize(int AW0, int AH0, int W, int H, bool NoChangeSmall) {
    if (W == -1 && H == -1)
        throw std::invalid_argument(QStringLiteral("ErrorSize(%1,%2)").arg(W).arg(H).toStdString());
    if (AW0 <= 0 || AH0 <= 0)
        throw std::range_error("The picture has no pixels");
    const auto settle = [NoChangeSmall](int AWanted, int AOwn) {
        if (AWanted == 0)
            return AOwn;
        if (AWanted > 0 && NoChangeSmall && AWanted > AOwn)
            return AOwn;
        return AWanted;
    };
    TJpegTargetSize size{settle(W, AW0), settle(H, AH0)};
    if (size.Width == -1)
        size.Width = RoundPixels(static_cast<long double>(size.Height) / AH0 * AW0);
    if (size.Height == -1)
        size.Height = RoundPixels(static_cast<long double>(size.Width) / AW0 * AH0);
    if (size.Width < 1 || size.Height < 1)
        throw std::invalid_argument(QStringLiteral("ErrorSize(%1,%2)").arg(W).arg(H).toStdString());
    return size;
}

QString myTool::ConvertJpegSize(const QString& SourcePath, const QString& DestPath, int W, int H,
                                bool NoChangeSmall) {
    try {
        if (W == -1 && H == -1)
            throw std::invalid_argument(QStringLiteral("ErrorSize(%1,%2)").arg(W).arg(H).toStdString());
        // Only a regular file is read: a FIFO or device named like a photo would block or never end.
        const std::string sourceName = EncodePath(SourcePath);
        struct stat info {};
        if (::stat(sourceName.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            throw std::runtime_error(QStringLiteral("Cannot open file \"%1\".").arg(SourcePath).toStdString());
        const int orientation = ReadOrientation(sourceName);
        const bool swap = orientation >= 5;
        // Sizes are asked of the upright picture; the stored one is scaled first and turned afterwards. The photo
        // is decoded as it is read, never held whole.
        const TSizeFor sizeFor = [&](int AStoredW, int AStoredH) {
            const TJpegTargetSize size =
                CalcJpegTargetSize(swap ? AStoredH : AStoredW, swap ? AStoredW : AStoredH, W, H, NoChangeSmall);
            return std::pair{swap ? size.Height : size.Width, swap ? size.Width : size.Height};
        };
        TJpegImage image;
        const TPhotoFile photo(sourceName);
        std::uint8_t head[3] = {};
        // A raw: its own preview JPEG.
        if (photo.Reader().ReadAt(0, head, 3) && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
            image.LoadResizedFromFile(sourceName, sizeFor);
        else if (!LoadEmbeddedPreview(photo, sizeFor, image))
            image.LoadResizedFromFile(sourceName, sizeFor); // says why it is no JPEG
        image.ApplyOrientation(orientation);
        image.SetCompressionQuality(TJpegImage::DefaultQuality);
        image.SaveToFile(EncodePath(DestPath));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what()) + CodeResize;
    }
    return {};
}
