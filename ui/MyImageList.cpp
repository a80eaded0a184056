/*
 * Keeps pictures of one size in order, scaling any of another size as they are added, and raises
 * Change after Add and Clear. Reading and drawing check the index, so an index out of range does
 * nothing.
 */
#include "ui/MyImageList.h"

#include <QPainter>

TMyImageList::TMyImageList(int AWidth, int AHeight, QObject* AParent)
    : QObject(AParent), FWidth(AWidth), FHeight(AHeight) {}

int TMyImageList::Add(const QPixmap& APicture) {
    const bool fits = APicture.width() == FWidth && APicture.height() == FHeight;
    // A null picture is stored as it is; a 64x48 picture added to a 32x32 list is stretched to
    // 32x32, whatever its shape.
    FImages.append(fits || APicture.isNull()
                       ? APicture
                       : APicture.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    emit Change(this);
    return Count() - 1;
}

void TMyImageList::Clear() {
    FImages.clear();
    emit Change(this);
}

QPixmap TMyImageList::Image(int AIndex) const {
    return AIndex >= 0 && AIndex < Count() ? FImages[AIndex] : QPixmap();
}

void TMyImageList::Draw(QPainter& APainter, int AX, int AY, int AIndex) const {
    if (AIndex < 0 || AIndex >= Count())
        return;
    APainter.drawPixmap(AX, AY, FImages[AIndex]);
}
