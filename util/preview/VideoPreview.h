#pragma once

#include <QString>

// A preview of a video: a frame from early in it (a tenth of the way, at most one second in), decoded by
// FFmpeg's libraries, turned upright as its track's display matrix says, scaled to at most AWidth pixels wide
// (a narrower video keeps its width) and written as a JPEG. Where the video cannot be decoded, a placeholder
// picture (a play sign on grey) is written instead.
struct TVideoPreview {
    bool Decoded = false; // false: the placeholder was written
    QString Reason;       // why not decoded ("no video stream", FFmpeg's text)
    QString Error;        // the JPEG could not be written (nothing usable at ADest); empty otherwise
};

TVideoPreview WriteVideoPreview(const QString& ASource, const QString& ADest, int AWidth);
