#include "ui/MyImageBox.h"

#include <QImage>
#include <QPainter>

TMyImageBox::TMyImageBox(bool AStretch, QWidget* AParent) : QWidget(AParent), FStretch(AStretch) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void TMyImageBox::SetPicture(const QPixmap& APicture) {
    FPicture = APicture;
    update();
}

bool TMyImageBox::LoadFromFile(const QString& AFile) {
    // Not QPixmap::load: its cache knows a file by name, size and time to the second, so a map rewritten at once
    // with the same size (the next zoom level, the next photo) would show the previous picture.
    QImage picture;
    const bool ok = picture.load(AFile);
    SetPicture(ok ? QPixmap::fromImage(picture) : QPixmap());
    return ok;
}

void TMyImageBox::Clear() {
    SetPicture(QPixmap());
}

void TMyImageBox::SetEmptyCaption(const QString& ACaption) {
    FEmptyCaption = ACaption;
    if (FPicture.isNull())
        update();
}

void TMyImageBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (FPicture.isNull()) {
        painter.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, FEmptyCaption);
        return;
    }
    QSize size = FPicture.size();
    if (FStretch && (size.width() > width() || size.height() > height()))
        size.scale(this->size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, FPicture);
}
