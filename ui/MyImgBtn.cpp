/*
 * Shows one of four stored pictures as a button. While it is enabled and supported, the mouse
 * handlers pick the hover, pressed or normal picture; SetEnabled switches between the normal and
 * the disabled one. Show stores the chosen picture, sizes the control to it when auto-size is on,
 * and repaints. A click is a left press and release both inside the control; it is raised even
 * when the button does not react, and before the pictures change.
 */
#include "ui/MyImgBtn.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

TMyImgBtn::TMyImgBtn(QWidget* AParent) : QWidget(AParent) {
    setAttribute(Qt::WA_Hover);
}

void TMyImgBtn::SetEnabled(bool AValue) {
    setEnabled(AValue);
    FEnabled = AValue;
    Show(AValue ? FPicNormal : FPicDisable);
}

void TMyImgBtn::SetAutoSize(bool AValue) {
    FAutoSize = AValue;
    if (FAutoSize && !FPicture.isNull())
        setFixedSize(FPicture.size());
}

void TMyImgBtn::SetPicNormal(const QPixmap& APicture) {
    FPicNormal = APicture;
    Show(FPicNormal);
}

void TMyImgBtn::SetPicDisable(const QPixmap& APicture) {
    FPicDisable = APicture;
    if (!FEnabled)
        Show(FPicDisable);
}

void TMyImgBtn::Show(const QPixmap& APicture) {
    FPicture = APicture;
    // A null picture keeps the current size; the size is set only when it differs.
    if (FAutoSize && !FPicture.isNull() && size() != FPicture.size())
        setFixedSize(FPicture.size());
    update();
}

QSize TMyImgBtn::sizeHint() const {
    // With no picture the hint is 32x24, the size TitleButton draws its faces at.
    return FPicture.isNull() ? QSize(32, 24) : FPicture.size();
}

void TMyImgBtn::paintEvent(QPaintEvent*) {
    if (FPicture.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, FPicture);
}

void TMyImgBtn::enterEvent(QEnterEvent* AEvent) {
    if (!Reacts())
        return;
    FEntered = true;
    Show(FDown ? FPicDown : FPicOver);
    emit MouseEnter(AEvent);
}

void TMyImgBtn::leaveEvent(QEvent* AEvent) {
    if (!Reacts())
        return;
    FEntered = false;
    Show(FPicNormal);
    emit MouseLeave(AEvent);
}

void TMyImgBtn::mousePressEvent(QMouseEvent* AEvent) {
    QWidget::mousePressEvent(AEvent);
    if (AEvent->button() != Qt::LeftButton)
        return;
    // Recorded before the Reacts check, so a button that does not react still raises Click.
    FPressedInside = rect().contains(AEvent->position().toPoint());
    if (!Reacts())
        return;
    FDown = true;
    // The pressed picture shows only while the mouse is over the button.
    if (FEntered)
        Show(FPicDown);
    emit MouseDown(AEvent);
}

void TMyImgBtn::mouseReleaseEvent(QMouseEvent* AEvent) {
    QWidget::mouseReleaseEvent(AEvent);
    if (AEvent->button() != Qt::LeftButton)
        return;
    // The click's action runs first, then the picture goes back to the hover one.
    const bool click = FPressedInside && rect().contains(AEvent->position().toPoint());
    FPressedInside = false;
    if (click) {
        // The guard turns null if a handler of Click deletes the button; no member may be touched
        // after that.
        const QPointer<TMyImgBtn> alive(this);
        emit Click();
        if (!alive)
            return; // the click closed the window that held the button
    }
    if (!Reacts())
        return;
    FDown = false;
    if (FEntered)
        Show(FPicOver);
    emit MouseUp(AEvent);
}
