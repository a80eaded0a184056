/*
 * Plays the pictures of an image list in turn on a timer. Each tick composes frame FImageIndex
 * into a cached pixmap, over the background colour or over transparency, then repaints it, reports
 * a change of frame and moves the index on, wrapping at the list's count. paintEvent only draws
 * the cached pixmap, composing it again when a setter or a change of the list has emptied it. The
 * list is held by a guarded pointer and two connections; setting a list drops both links first,
 * and the list's destruction clears it through that same setter.
 */
#include "ui/MyAnimator.h"

#include "ui/MyImageList.h"

#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <exception>

// FAnimate starts true, so the timer runs from construction; until a list is set, TimerTick
// returns at once.
TMyAnimator::TMyAnimator(QWidget* AParent) : QWidget(AParent), FTimer(new QTimer(this)) {
    resize(40, 40);
    FColor = palette().color(QPalette::Button);
    FTimer->setInterval(FDelay);
    connect(FTimer, &QTimer::timeout, this, &TMyAnimator::TimerTick);
    FTimer->start();
}

void TMyAnimator::SetAnimate(bool AValue) {
    if (AValue == FAnimate)
        return;
    FAnimate = AValue;
    if (FAnimate)
        FTimer->start();
    else
        FTimer->stop();
}

void TMyAnimator::SetDelay(int AValue) {
    // Clamping keeps the value inside the 16-bit field: 70000 becomes 65535 and -5 becomes 0,
    // rather than wrapping round to some other delay.
    const auto delay = static_cast<std::uint16_t>(std::clamp(AValue, 0, 0xFFFF));
    if (delay == FDelay)
        return;
    FDelay = delay;
    FTimer->setInterval(FDelay);
}

void TMyAnimator::SetImageIndex(int AValue) {
    if (AValue == FImageIndex)
        return;
    FImageIndex = AValue;
    // Emptying the cached frame makes the next paintEvent compose the picture at the new index.
    FBitmap = QPixmap();
    update();
}

void TMyAnimator::SetTransparent(bool AValue) {
    if (AValue == FTransparent)
        return;
    FTransparent = AValue;
    update();
}

void TMyAnimator::SetColor(const QColor& AValue) {
    FColor = AValue;
    update();
}

void TMyAnimator::SetImageList(TMyImageList* AValue) {
    // Both links to the previous list are dropped first, so its Change or its destruction no
    // longer reaches this control.
    disconnect(FImageChangeLink);
    disconnect(FImageDestroyLink);
    FImageList = AValue;
    FBitmap = QPixmap();
    if (FImageList) {
        FImageChangeLink = connect(FImageList, &TMyImageList::Change, this, &TMyAnimator::ImageListChange);
        FImageDestroyLink = connect(FImageList, &QObject::destroyed, this, &TMyAnimator::ImageListDestroyed);
        // A fixed size pins the control to one frame; with no list the limits are lifted so it can
        // be sized freely again.
        setFixedSize(FImageList->Width(), FImageList->Height());
    } else {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    update();
}

void TMyAnimator::ImageListDestroyed() {
    SetImageList(nullptr);
}

void TMyAnimator::ImageListChange(TMyImageList* ASender) {
    if (ASender != FImageList)
        return;
    FBitmap = QPixmap();
    // repaint draws at once, and the emptied bitmap makes paintEvent compose the changed picture.
    repaint();
}

void TMyAnimator::resizeEvent(QResizeEvent* AEvent) {
    QWidget::resizeEvent(AEvent);
    // The control is always exactly one frame large.
    if (FImageList && AEvent->size() != QSize(FImageList->Width(), FImageList->Height()))
        resize(FImageList->Width(), FImageList->Height());
}

void TMyAnimator::TimerTick() {
    if (!FImageList)
        return;
    try {
        // The list may have shrunk since the last tick, so an index past its end starts again at 0
        // before anything is drawn.
        if (FImageIndex >= FImageList->Count())
            FImageIndex = 0;
        DrawFrame();
        // With 3 pictures the index runs 0, 1, 2 and then back to 0.
        if (++FImageIndex >= FImageList->Count())
            FImageIndex = 0;
    } catch (const std::exception& e) {
        // Nothing may unwind through the event loop: stop the animation and say why.
        SetAnimate(false);
        qWarning("TMyAnimator stopped: %s", e.what());
    }
}

void TMyAnimator::ComposeFrame() {
    FBitmap = QPixmap(FImageList->Width(), FImageList->Height());
    // Transparent: the parent's background shows through the frame's transparent parts.
    FBitmap.fill(FTransparent ? QColor(Qt::transparent) : FColor);
    QPainter painter(&FBitmap);
    FImageList->Draw(painter, 0, 0, FImageIndex);
}

void TMyAnimator::DrawFrame() {
    ComposeFrame();
    repaint();
    // Raised only on a different frame: a one-picture list raises it once, when -1 gives way to 0.
    if (FImageIndex != FLastImageIndex)
        FrameChange(FImageIndex);
    FLastImageIndex = FImageIndex;
}

void TMyAnimator::FrameChange(int AFrame) {
    emit OnFrameChange(this, AFrame);
}

void TMyAnimator::paintEvent(QPaintEvent*) {
    if (!FImageList)
        return;
    if (FBitmap.isNull())
        ComposeFrame(); // first show, or the pictures changed
    QPainter painter(this);
    painter.drawPixmap(0, 0, FBitmap);
}
