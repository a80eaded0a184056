/*
 * Drives a TMyImgBtn with hand-made enter, leave and mouse events sent straight through
 * QApplication::sendEvent, and checks which of its four pictures it shows, when its Click and
 * MouseUp signals fire and what size it takes. TButton owns the button, gives it four solid
 * pixmaps of different colours so the shown picture can be compared image by image, and records
 * the signals in the order they arrive. Each test builds its own TButton, so nothing carries over
 * from one test to the next.
 */
#include "ui/MyImgBtn.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

QPixmap Solid(QColor AColor) {
    QPixmap pixmap(32, 24);
    pixmap.fill(AColor);
    return pixmap;
}

// Function-local statics build each pixmap once and hand every test the same picture; the four
// colours differ, so a mix-up between states fails the image comparison.
const QPixmap& Normal() {
    static const QPixmap p = Solid(Qt::gray);
    return p;
}
const QPixmap& Over() {
    static const QPixmap p = Solid(Qt::blue);
    return p;
}
const QPixmap& Down() {
    static const QPixmap p = Solid(Qt::darkBlue);
    return p;
}
const QPixmap& Disable() {
    static const QPixmap p = Solid(Qt::lightGray);
    return p;
}

struct TButton {
    TMyImgBtn Btn;
    int Clicks = 0;
    std::vector<std::string> Events;
    explicit TButton(bool ASupported) {
        Btn.SetPicNormal(Normal());
        Btn.SetPicOver(Over());
        Btn.SetPicDown(Down());
        Btn.SetPicDisable(Disable());
        Btn.SetSupported(ASupported);
        Btn.SetEnabled(true);
        // The lambdas capture this, so Clicks and Events belong to this TButton, which must stay
        // where it was built for as long as the button lives.
        QObject::connect(&Btn, &TMyImgBtn::Click, [this] {
            ++Clicks;
            Events.push_back("click");
        });
        QObject::connect(&Btn, &TMyImgBtn::MouseUp, [this](QMouseEvent*) { Events.push_back("up"); });
    }
    void Enter() {
        QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(&Btn, &e);
    }
    void Leave() {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(&Btn, &e);
    }
    void Mouse(QEvent::Type AType, QPointF APos = QPointF(5, 5)) {
        // Only a press lists the left button as held; a release lists none, as a real release does
        // once the button is up.
        QMouseEvent e(AType, APos, APos, Qt::LeftButton,
                      AType == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&Btn, &e);
    }
    QImage Shown() const { return Btn.Picture().toImage(); }
};

} // namespace

TEST(ImgBtn, PicturesFollowTheMouse) {
    TButton b(true);
    EXPECT_EQ(b.Shown(), Normal().toImage());
    b.Enter();
    EXPECT_EQ(b.Shown(), Over().toImage());
    b.Mouse(QEvent::MouseButtonPress);
    EXPECT_EQ(b.Shown(), Down().toImage());
    // Leaving while held shows the normal picture; coming back shows the pressed one again.
    b.Leave();
    EXPECT_EQ(b.Shown(), Normal().toImage());
    b.Enter();
    EXPECT_EQ(b.Shown(), Down().toImage());
    b.Mouse(QEvent::MouseButtonRelease);
    EXPECT_EQ(b.Shown(), Over().toImage());
    EXPECT_EQ(b.Clicks, 1);
    // The click's action runs before the picture goes back to hover.
    EXPECT_EQ(b.Events, (std::vector<std::string>{"click", "up"}));
}

// SetSupported(false) is expected to keep the normal picture through hover, press and release,
// while the click still fires.
TEST(ImgBtn, UnsupportedKeepsItsPictureButStillClicks) {
    TButton b(false);
    b.Enter();
    b.Mouse(QEvent::MouseButtonPress);
    b.Mouse(QEvent::MouseButtonRelease);
    EXPECT_EQ(b.Shown(), Normal().toImage());
    EXPECT_EQ(b.Clicks, 1);
}

TEST(ImgBtn, ReleaseOutsideIsNoClick) {
    TButton b(true);
    b.Enter();
    b.Mouse(QEvent::MouseButtonPress);
    b.Leave();
    // The release lands at (100, 100), outside the 32 x 24 button and after a Leave, so it must
    // give no Click and leave no Down state.
    b.Mouse(QEvent::MouseButtonRelease, QPointF(100, 100));
    EXPECT_EQ(b.Clicks, 0);
    EXPECT_FALSE(b.Btn.Down());
}

TEST(ImgBtn, DisabledKeepsDisabledPictureAndEnablingShowsNormal) {
    TButton b(true);
    b.Btn.SetEnabled(false);
    EXPECT_EQ(b.Shown(), Disable().toImage());
    b.Enter();
    b.Mouse(QEvent::MouseButtonPress);
    b.Mouse(QEvent::MouseButtonRelease);
    EXPECT_EQ(b.Shown(), Disable().toImage());
    EXPECT_EQ(b.Clicks, 0);
    b.Btn.SetEnabled(true);
    b.Enter();
    // Enabling again while the pointer is over the button still expects the normal picture, not
    // the hover one.
    b.Btn.SetEnabled(true); // even while the mouse is over it
    EXPECT_EQ(b.Shown(), Normal().toImage());
}

TEST(ImgBtn, NewOverPictureShowsOnlyAfterLeavingAndComingBack) {
    TButton b(true);
    b.Enter();
    const QPixmap other = Solid(Qt::red);
    b.Btn.SetPicOver(other);
    EXPECT_EQ(b.Shown(), Over().toImage());
    b.Leave();
    b.Enter();
    EXPECT_EQ(b.Shown(), other.toImage());
}

TEST(ImgBtn, TakesTheSizeOfItsPicture) {
    TMyImgBtn btn;
    // Only the normal picture is set, and its 32 x 24 size becomes the widget's.
    btn.SetPicNormal(Solid(Qt::gray));
    EXPECT_EQ(btn.size(), QSize(32, 24));
}
