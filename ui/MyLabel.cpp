/*
 * Draws a one-line caption, cut at the right with an ellipsis. It uses the text colour, or the hot
 * colour while hot tracking is on and the mouse is over it, and adds a focus frame when it has the
 * keyboard focus and a caption. Enter, Return and Space while it has the focus, and a left release
 * inside it, each raise Click. The tooltip is worked out again from the hint whenever the hint or
 * ShowHint changes.
 */
#include "ui/MyLabel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

TMyLabel::TMyLabel(QWidget* AParent) : QWidget(AParent) {
    // The hot colour starts as the palette's highlight colour, read once at construction.
    FHotColor = palette().color(QPalette::Highlight);
    setAttribute(Qt::WA_Hover);
}

void TMyLabel::SetCaption(const QString& ACaption) {
    FCaption = ACaption;
    update();
}

void TMyLabel::SetHint(const QString& AHint) {
    FHint = AHint;
    // An empty tooltip shows nothing, so while ShowHint is off the hint is kept but not shown.
    setToolTip(FShowHint ? FHint : QString());
}

void TMyLabel::SetShowHint(bool AValue) {
    FShowHint = AValue;
    setToolTip(FShowHint ? FHint : QString());
}

void TMyLabel::SetTextColor(const QColor& AColor) {
    FTextColor = AColor;
    update();
}

void TMyLabel::SetHotTrack(bool AValue) {
    FHotTrack = AValue;
    update();
}

void TMyLabel::SetHotColor(const QColor& AColor) {
    FHotColor = AColor;
    update();
}

QColor TMyLabel::ShownColor() const {
    return FHotTrack && FHot ? FHotColor : FTextColor;
}

QSize TMyLabel::sizeHint() const {
    // Two pixels on each side match the inset paintEvent draws in: a caption 50 pixels wide asks
    // for 54 by the font height plus 4.
    return {fontMetrics().horizontalAdvance(FCaption) + 4, fontMetrics().height() + 4};
}

QSize TMyLabel::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

void TMyLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(ShownColor());
    // The text is cut to fit the inset area, so a narrow label shows "Long capt…" rather than
    // clipped letters.
    const QRect area = rect().adjusted(2, 0, -2, 0);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(FCaption, Qt::ElideRight, area.width()));
    // Reached with Tab, it shows where the keyboard is, as the buttons do.
    if (hasFocus() && !FCaption.isEmpty()) {
        painter.setPen(QPen(QColor(1, 115, 199), 2));
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

void TMyLabel::keyPressEvent(QKeyEvent* AEvent) {
    const int key = AEvent->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        emit Click();
        return;
    }
    // Any other key goes to the base handler, which passes it on to the parent.
    QWidget::keyPressEvent(AEvent);
}

void TMyLabel::focusInEvent(QFocusEvent* AEvent) {
    QWidget::focusInEvent(AEvent);
    // Repaints so the focus frame appears; focusOutEvent does the same to remove it.
    update();
}

void TMyLabel::focusOutEvent(QFocusEvent* AEvent) {
    QWidget::focusOutEvent(AEvent);
    update();
}

void TMyLabel::enterEvent(QEnterEvent* AEvent) {
    QWidget::enterEvent(AEvent);
    FHot = true;
    // A repaint is needed only when hot tracking makes the colour depend on the mouse.
    if (FHotTrack)
        update();
}

void TMyLabel::leaveEvent(QEvent* AEvent) {
    QWidget::leaveEvent(AEvent);
    FHot = false;
    if (FHotTrack)
        update();
}

void TMyLabel::mouseReleaseEvent(QMouseEvent* AEvent) {
    QWidget::mouseReleaseEvent(AEvent);
    // Only the left button counts, and a release outside the label gives no click.
    if (AEvent->button() == Qt::LeftButton && rect().contains(AEvent->position().toPoint()))
        emit Click();
}
