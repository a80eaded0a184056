/*
 * Tests the spinner animator: twelve distinct spinner frames; ticks that draw each frame in turn
 * and wrap; the timer following the delay and animate settings; a size fixed by the image list;
 * and ticks after the list is destroyed or the index is out of range. Each test calls TimerTick
 * directly rather than waiting for the timer.
 */
#include "ui/MyAnimator.h"
#include "ui/MyImageList.h"
#include "ui/MyPictures.h"

#include <QImage>
#include <QPainter>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Frames are added in order, so image index i is spinner frame i.
std::unique_ptr<TMyImageList> SpinnerList() {
    auto list = std::make_unique<TMyImageList>(20, 20);
    for (const QPixmap& frame : myPictures::SpinnerFrames(20))
        list->Add(frame);
    return list;
}

// Opaque drawing composes the frame over the background colour, which these tests set to white.
QImage OverWhite(const QPixmap& AFrame) {
    QImage image(AFrame.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, AFrame);
    return image;
}

} // namespace

TEST(SpinnerFrames, TwelveDistinctFramesOfTwentyPixels) {
    const QVector<QPixmap> frames = myPictures::SpinnerFrames(20);
    ASSERT_EQ(frames.size(), 12);
    for (int i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].size(), QSize(20, 20));
        const QImage a = frames[i].toImage();
        // The modulo makes the last frame compare with frame 0 as well.
        const QImage b = frames[(i + 1) % frames.size()].toImage();
        EXPECT_NE(a, b) << "frame " << i << " equals the next one";
    }
    // One turn: frame 12 would be frame 0 again.
    EXPECT_EQ(myPictures::SpinnerFrame(12).toImage(), frames[0].toImage());
}

TEST(Animator, TicksDrawEveryFrameInTurnAndWrap) {
    const auto list = SpinnerList();
    TMyAnimator animator;
    animator.SetImageList(list.get());
    animator.SetColor(Qt::white);
    std::vector<int> changes;
    QObject::connect(&animator, &TMyAnimator::OnFrameChange,
                     [&](TMyAnimator*, int AFrame) { changes.push_back(AFrame); });

    // Thirteen ticks: the twelfth draws index 11 and the thirteenth wraps to index 0.
    for (int tick = 0; tick < 13; ++tick) {
        animator.TimerTick();
        const int drawn = tick % 12;
        EXPECT_EQ(animator.LastImageIndex(), drawn);
        EXPECT_EQ(animator.Bitmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  OverWhite(list->Image(drawn)))
            << "tick " << tick;
    }
    const std::vector<int> want{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0};
    EXPECT_EQ(changes, want);
    // After drawing index 0 on the thirteenth tick, the next index to draw is 1.
    EXPECT_EQ(animator.ImageIndex(), 1);

    // Transparent: the frame alone, so the parent's background shows through.
    animator.SetTransparent(true);
    animator.TimerTick();
    EXPECT_EQ(animator.Bitmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              list->Image(1).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

TEST(Animator, TimerFollowsAnimateAndDelay) {
    TMyAnimator animator;
    EXPECT_TRUE(animator.Timer()->isActive());
    // The defaults are an active timer with a 100 ms interval.
    EXPECT_EQ(animator.Timer()->interval(), 100);
    animator.SetDelay(40);
    EXPECT_EQ(animator.Timer()->interval(), 40);
    animator.SetAnimate(false);
    EXPECT_FALSE(animator.Timer()->isActive());
    animator.SetAnimate(true);
    EXPECT_TRUE(animator.Timer()->isActive());
}

TEST(Animator, SizeFollowsTheImageListAndNothingElse) {
    TMyAnimator animator;
    // Without an image list the animator is 40x40, and a later resize is overridden by the list's
    // 32x32 frame size.
    EXPECT_EQ(animator.size(), QSize(40, 40));
    TMyImageList big(32, 32);
    big.Add(myPictures::SpinnerFrame(0, 32));
    animator.SetImageList(&big);
    EXPECT_EQ(animator.size(), QSize(32, 32));
    animator.resize(50, 60);
    EXPECT_EQ(animator.size(), QSize(32, 32));
}

TEST(Animator, DestroyedImageListLeavesNoFrames) {
    TMyAnimator animator;
    auto list = SpinnerList();
    animator.SetImageList(list.get());
    animator.TimerTick();
    // Destroying the list clears the animator's pointer, so the next tick draws nothing and the
    // last drawn index stays as it was.
    list.reset();
    EXPECT_EQ(animator.ImageList(), nullptr);
    const int before = animator.LastImageIndex();
    animator.TimerTick();
    EXPECT_EQ(animator.LastImageIndex(), before);
}

TEST(Animator, OutOfRangeIndexRestartsAtFirstFrame) {
    const auto list = SpinnerList();
    TMyAnimator animator;
    animator.SetImageList(list.get());
    // Index 40 is past the twelve frames, so the tick draws frame 0 and then advances to 1.
    animator.SetImageIndex(40);
    animator.TimerTick();
    EXPECT_EQ(animator.LastImageIndex(), 0);
    EXPECT_EQ(animator.ImageIndex(), 1);
}
