#include "util/preview/Preview.h"

#include "exif/FileType.h"
#include "exif/JpegImage.h"
#include "util/PathBytes.h"
#include "util/myTool.h"
#include "util/preview/HeifPicture.h"
#include "util/preview/StillPicture.h"
#include "util/preview/VideoPreview.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>
#include <vector>

namespace {

const QString CodeResize = QStringLiteral("(ErrorCode:ConvertJPGSize)");

// A picture decoded whole (already upright), scaled to at most AWidth pixels wide and saved without metadata.
void SaveDecoded(int AWidth, int AHeight, std::vector<std::uint8_t> ARGB, int AWanted, const QString& ADest) {
    const TJpegTargetSize size = myTool::CalcJpegTargetSize(AWidth, AHeight, AWanted, -1, true);
    TJpegImage image;
    image.SetPixels(AWidth, AHeight, std::move(ARGB));
    if (size.Width != AWidth || size.Height != AHeight)
        image.Resize(size.Width, size.Height);
    image.SetCompressionQuality(TJpegImage::DefaultQuality);
    image.SaveToFile(EncodePath(ADest));
}

// Decodes the picture at ASource with ADecode(file name, width, height, rgb) and saves it; the error text otherwise.
template <class TDecode> QString WriteDecoded(const QString& ASource, const QString& ADest, int AWidth, TDecode ADecode) {
    try {
        int width = 0, height = 0;
        std::vector<std::uint8_t> rgb;
        ADecode(EncodePath(ASource), width, height, rgb);
        SaveDecoded(width, height, std::move(rgb), AWidth, ADest);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what()) + CodeResize;
    }
    return {};
}

} // namespace

QString WritePreview(const QString& ASource, const QString& ADest, int AWidth) {
    QFile file(ASource);
    QByteArray head;
    // Only a regular file is opened: a FIFO named like a photo would block.
    if (QFileInfo(ASource).isFile() && file.open(QIODevice::ReadOnly))
        head = file.read(static_cast<qint64>(SniffHeadSize));
    const TFileType* type =
        SniffFileType(reinterpret_cast<const std::uint8_t*>(head.constData()), static_cast<std::size_t>(head.size()));
    const std::string_view name = type ? type->Name : std::string_view();
    if (type && type->Video)
        return WriteVideoPreview(ASource, ADest, AWidth).Error;
    if (name == "HEIC" || name == "AVIF")
        // Decoded upright: irot and imir say what the Exif orientation says.
        return WriteDecoded(ASource, ADest, AWidth, DecodeHeifPicture);
    if (name == "WebP" || name == "PNG") {
        const TStillKind kind = name == "PNG" ? TStillKind::PNG : TStillKind::WebP;
        return WriteDecoded(ASource, ADest, AWidth, [kind](const std::string& AFile, int& W, int& H, auto& ARGB) {
            DecodeStillPicture(AFile, kind, W, H, ARGB);
        });
    }
    const QString error = myTool::ConvertJpegSize(ASource, ADest, AWidth, -1, true);
    if (error.isEmpty() || name != "TIFF")
        return error;
    // A plain TIFF holds no preview JPEG: its own picture, turned upright by libtiff.
    return WriteDecoded(ASource, ADest, AWidth, [](const std::string& AFile, int& W, int& H, auto& ARGB) {
        DecodeStillPicture(AFile, TStillKind::TIFF, W, H, ARGB);
    });
}
