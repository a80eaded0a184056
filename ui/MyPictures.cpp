/*
 * Draws the program's small pictures in code: status marks, a shield, magnifiers, the program
 * icon, title-bar button faces and the frames of a busy spinner. Most of them draw through
 * TCanvas, which gives a transparent square pixmap and an antialiased painter scaled so that
 * shapes are laid out in a fixed grid of units and come out alike at any pixel size. Take ends the
 * painter before the pixmap is handed out. TitleButton instead paints a fixed 32x24 pixmap in
 * pixels. UiFont builds fonts on the application font.
 */
#include "ui/MyPictures.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace myPictures {

namespace {

const QColor Green(46, 158, 68);
const QColor Red(222, 53, 43);
const QColor Ink(68, 68, 68);

// A transparent pixmap with a painter in a design grid of AUnits x AUnits, whatever the pixel size.
struct TCanvas {
    // Declared before Painter, so it is destroyed after it.
    QPixmap Pixmap;
    QPainter Painter;
    TCanvas(int ASize, qreal AUnits) : Pixmap(ASize, ASize) {
        Pixmap.fill(Qt::transparent);
        Painter.begin(&Pixmap);
        Painter.setRenderHint(QPainter::Antialiasing);
        // For 40 pixels over 20 units the factor is 2, so the point (10, 7.5) lands on (20, 15).
        Painter.scale(ASize / AUnits, ASize / AUnits);
    }
    QPixmap Take() {
        Painter.end();
        return Pixmap;
    }
};

QPainterPath PinPath(QPointF AHead, qreal ARadius, qreal ATipY) {
    // A disc whose lower part narrows to a point: the tangents from the tip meet the disc at +-t from straight down.
    const qreal t = std::acos(ARadius / (ATipY - AHead.y())) * 180.0 / std::numbers::pi;
    QPainterPath path;
    path.moveTo(AHead.x(), ATipY);
    // arcTo draws the straight side from the tip to the arc's start, and closeSubpath draws the
    // other side back to the tip.
    path.arcTo(QRectF(AHead.x() - ARadius, AHead.y() - ARadius, 2 * ARadius, 2 * ARadius), -90.0 + t, 360.0 - 2 * t);
    path.closeSubpath();
    return path;
}

} // namespace

QFont UiFont(const QString& AFamily, int APixelSize, bool ABold) {
    // From the application font, so that the language's fallback families (Han characters) stay behind AFamily.
    QFont font = QApplication::font();
    // When AFamily is not installed, the application font's own families are kept unchanged.
    if (QFontDatabase::hasFamily(AFamily))
        font.setFamilies(QStringList{AFamily} + font.families().mid(1));
    font.setPixelSize(APixelSize);
    font.setBold(ABold);
    return font;
}

QPixmap StatusTick(int ASize) {
    TCanvas c(ASize, 20);
    QPen pen(Green, 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    c.Painter.setPen(pen);
    const QPointF tick[] = {{4.0, 10.5}, {8.3, 14.8}, {16.2, 5.5}};
    c.Painter.drawPolyline(tick, 3);
    return c.Take();
}

QPixmap StatusPin(int ASize) {
    TCanvas c(ASize, 20);
    c.Painter.setPen(Qt::NoPen);
    c.Painter.setBrush(Red);
    c.Painter.drawPath(PinPath(QPointF(10, 7.5), 6.0, 19.0));
    c.Painter.setBrush(Qt::white);
    // The white dot at the pin's head is drawn over the red body.
    c.Painter.drawEllipse(QPointF(10, 7.5), 2.4, 2.4);
    return c.Take();
}

QPixmap StatusFailed(int ASize) {
    TCanvas c(ASize, 20);
    c.Painter.setPen(Qt::NoPen);
    c.Painter.setBrush(QColor(196, 30, 30));
    c.Painter.drawEllipse(QPointF(10, 10), 8.5, 8.5);
    c.Painter.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
    c.Painter.drawLine(QPointF(6.5, 6.5), QPointF(13.5, 13.5));
    c.Painter.drawLine(QPointF(13.5, 6.5), QPointF(6.5, 13.5));
    return c.Take();
}

QPixmap StatusNotSupported(int ASize) {
    TCanvas c(ASize, 20);
    c.Painter.setPen(QPen(QColor(130, 130, 130), 2.2));
    c.Painter.setBrush(Qt::NoBrush);
    c.Painter.drawEllipse(QPointF(10, 10), 7.5, 7.5);
    c.Painter.drawLine(QPointF(4.8, 15.2), QPointF(15.2, 4.8));
    return c.Take();
}

QPixmap StatusRenamed(int ASize) {
    TCanvas c(ASize, 20);
    const QColor blue(1, 115, 199);
    QPainterPath tag;
    tag.moveTo(2, 5);
    tag.lineTo(13, 5);
    tag.lineTo(18.5, 10);
    tag.lineTo(13, 15);
    tag.lineTo(2, 15);
    tag.closeSubpath();
    c.Painter.setPen(Qt::NoPen);
    c.Painter.setBrush(blue);
    c.Painter.drawPath(tag);
    c.Painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF tick[] = {{4.5, 10.0}, {7.0, 12.5}, {11.5, 7.5}};
    c.Painter.drawPolyline(tick, 3);
    return c.Take();
}

QPixmap CleanShield(int ASize) {
    TCanvas c(ASize, 32);
    QPainterPath shield;
    shield.moveTo(16, 1.5);
    shield.cubicTo(20, 4.0, 24, 5.0, 28.5, 5.0);
    shield.lineTo(28.5, 14.0);
    shield.cubicTo(28.5, 22.0, 23.0, 27.5, 16, 30.5);
    shield.cubicTo(9.0, 27.5, 3.5, 22.0, 3.5, 14.0);
    shield.lineTo(3.5, 5.0);
    shield.cubicTo(8.0, 5.0, 12.0, 4.0, 16, 1.5);
    c.Painter.setPen(Qt::NoPen);
    c.Painter.setBrush(Green);
    c.Painter.drawPath(shield);
    c.Painter.setBrush(Qt::white);
    // Two white bars, each 15 by 4 units and centred on x 16, cross to form a plus.
    c.Painter.drawRoundedRect(QRectF(14.0, 8.5, 4.0, 15.0), 0.8, 0.8);
    c.Painter.drawRoundedRect(QRectF(8.5, 14.0, 15.0, 4.0), 0.8, 0.8);
    return c.Take();
}

QPixmap Magnifier(bool APlus, int ASize) {
    TCanvas c(ASize, 16);
    c.Painter.setBrush(Qt::NoBrush);
    c.Painter.setPen(QPen(Ink, 1.6));
    c.Painter.drawEllipse(QPointF(6.5, 6.5), 5.0, 5.0);
    c.Painter.setPen(QPen(Ink, 2.6, Qt::SolidLine, Qt::RoundCap));
    // The lens has its centre at 6.5 and a radius of 5, so its ring reaches about 10.04 on the
    // diagonal and the handle starts just outside it.
    c.Painter.drawLine(QPointF(10.4, 10.4), QPointF(14.4, 14.4));
    c.Painter.setPen(QPen(Ink, 1.5, Qt::SolidLine, Qt::FlatCap));
    c.Painter.drawLine(QPointF(4.0, 6.5), QPointF(9.0, 6.5));
    // The horizontal bar alone makes the minus; the vertical one turns it into a plus.
    if (APlus)
        c.Painter.drawLine(QPointF(6.5, 4.0), QPointF(6.5, 9.0));
    return c.Take();
}

QPixmap ProgramIcon(int ASize) {
    TCanvas c(ASize, 64);
    c.Painter.setPen(Qt::NoPen);
    c.Painter.setBrush(QColor(79, 182, 240));
    c.Painter.drawEllipse(QPointF(32, 32), 30, 30);
    c.Painter.setBrush(Qt::NoBrush);
    c.Painter.setPen(QPen(Qt::white, 3.0));
    c.Painter.drawEllipse(QPointF(32, 32), 25, 25);
    c.Painter.setPen(Qt::NoPen);
    c.Painter.setBrush(Qt::white);
    c.Painter.drawPath(PinPath(QPointF(32, 26), 11.0, 48.0));
    // A blue disc over the white pin reads as a hole in the background colour.
    c.Painter.setBrush(QColor(79, 182, 240));
    c.Painter.drawEllipse(QPointF(32, 26), 4.5, 4.5);
    return c.Take();
}

QPixmap TitleButton(TTitleGlyph AGlyph, TTitleState AState) {
    QPixmap pixmap(32, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const bool close = AGlyph == TTitleGlyph::Close;
    // Normal leaves the face transparent; only hover and pressed fill it.
    if (AState != TTitleState::Normal) {
        QColor field;
        // Close is solid red on hover and pale red when pressed; the other buttons lay translucent
        // white or black over what is behind them.
        if (close)
            field = AState == TTitleState::Over ? QColor(232, 17, 35) : QColor(241, 112, 122);
        else
            field = AState == TTitleState::Over ? QColor(255, 255, 255, 48) : QColor(0, 0, 0, 48);
        painter.fillRect(pixmap.rect(), field);
    }
    // Only the diagonal close cross is antialiased; straight lines stay sharp on whole pixels.
    painter.setRenderHint(QPainter::Antialiasing, close);
    painter.setPen(QPen(Qt::white, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    // Glyphs sit on whole pixels (+0.5 for a crisp one-pixel line) in a 10x10 box at the button's centre.
    switch (AGlyph) {
    case TTitleGlyph::Menu:
        for (const qreal y : {7.5, 11.5, 15.5})
            painter.drawLine(QPointF(11.5, y), QPointF(20.5, y));
        break;
    case TTitleGlyph::Minimise:
        painter.drawLine(QPointF(11.5, 12.5), QPointF(20.5, 12.5));
        break;
    case TTitleGlyph::Maximise:
        painter.drawRect(QRectF(11.5, 7.5, 9, 9));
        break;
    case TTitleGlyph::Restore:
        painter.drawRect(QRectF(11.5, 9.5, 7, 7));
        // The back window is drawn only where it shows above and to the right of the front one.
        painter.drawPolyline(QPolygonF({QPointF(13.5, 9.5), QPointF(13.5, 7.5), QPointF(20.5, 7.5),
                                        QPointF(20.5, 14.5), QPointF(18.5, 14.5)}));
        break;
    case TTitleGlyph::Close:
        // A slightly thicker pen with flat ends is used for the diagonals.
        painter.setPen(QPen(Qt::white, 1.2, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(QPointF(11.5, 7.5), QPointF(20.5, 16.5));
        painter.drawLine(QPointF(20.5, 7.5), QPointF(11.5, 16.5));
        break;
    }
    painter.end();
    return pixmap;
}

QPixmap SpinnerFrame(int AFrame, int ASize) {
    TCanvas c(ASize, 20);
    c.Painter.setPen(Qt::NoPen);
    for (int dot = 0; dot < SpinnerFrameCount; ++dot) {
        // The head dot is darkest; three dots behind it fade towards the resting grey.
        const int behind = ((AFrame - dot) % SpinnerFrameCount + SpinnerFrameCount) % SpinnerFrameCount;
        static const int shades[] = {64, 112, 150, 182};
        // A dot more than three steps behind takes the resting grey 208.
        const int grey = behind < 4 ? shades[behind] : 208;
        // Dots sit 30 degrees apart on a circle of radius 7, dot 0 at the top, since -90 degrees
        // points up when y runs downwards.
        const qreal angle = (dot * 30.0 - 90.0) * std::numbers::pi / 180.0;
        c.Painter.setBrush(QColor(grey, grey, grey));
        c.Painter.drawEllipse(QPointF(10 + 7.0 * std::cos(angle), 10 + 7.0 * std::sin(angle)), 1.6, 1.6);
    }
    return c.Take();
}

QVector<QPixmap> SpinnerFrames(int ASize) {
    QVector<QPixmap> frames;
    for (int i = 0; i < SpinnerFrameCount; ++i)
        frames.append(SpinnerFrame(i, ASize));
    return frames;
}

} // namespace myPictures
