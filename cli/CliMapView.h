#pragma once

#include "app/map/PhotoMap.h"

#include <QFile>
#include <QSize>

// The command line has no map box: the size comes from the command line, and a map is accepted when it is a PNG.
class TCliMapView : public IMapView {
public:
    QSize Size{600, 400};
    QSize MapImageSize() const override { return Size; }
    bool LoadMapImage(const QString& AFile) override {
        QFile file(AFile);
        return file.open(QIODevice::ReadOnly) && file.read(8) == QByteArray("\x89PNG\r\n\x1A\n", 8);
    }
};
