#pragma once

#include <QString>

// The preview of the photo or video at ASource at most AWidth pixels wide (narrower pictures keep their width),
// upright, as the preview panel shows it, written as a JPEG without metadata to ADest. By the file's content: a
// video through WriteVideoPreview; HEIC and AVIF through libheif; WebP and PNG through libwebp and libpng; a TIFF
// or raw by its largest preview JPEG, a plain TIFF without one through libtiff; a JPEG through
// myTool::ConvertJpegSize. Returns the error text as ConvertJpegSize does; empty when ADest was written (for a
// video that cannot be decoded, the placeholder).
//
// The decoders live in this library alone, apart from tessaly_util: programs that never show a picture (tessaly-cli
// list and clean) do not load them, which saves most of their start-up.
QString WritePreview(const QString& ASource, const QString& ADest, int AWidth);
