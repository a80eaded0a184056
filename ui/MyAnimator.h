#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <cstdint>

class QTimer;
#include "ui/MyImageList.h"

// A busy animation: plays the pictures of an image list one after another, one every Delay milliseconds.
// The control is always exactly one picture large. Frames advance only while the event loop runs.
class TMyAnimator : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool Animate READ Animate WRITE SetAnimate)
    Q_PROPERTY(int Delay READ Delay WRITE SetDelay)
    Q_PROPERTY(int ImageIndex READ ImageIndex WRITE SetImageIndex)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
public:
    explicit TMyAnimator(QWidget* AParent = nullptr);

    bool Animate() const { return FAnimate; }
    std::uint16_t Delay() const { return FDelay; }
    int ImageIndex() const { return FImageIndex; }
    // The frame drawn last; -1 before the first.
    int LastImageIndex() const { return FLastImageIndex; }
    TMyImageList* ImageList() const { return FImageList; }
    bool Transparent() const { return FTransparent; }
    QColor Color() const { return FColor; }
    // The timer that drives the frames (owned).
    const QTimer* Timer() const { return FTimer; }
    // The last composed frame.
    const QPixmap& Bitmap() const { return FBitmap; }

    virtual void SetAnimate(bool AValue);
    virtual void SetDelay(int AValue);
    virtual void SetImageIndex(int AValue);
    // Not owned; the animator forgets the list when it is destroyed. Resizes the control to the list's pictures.
    virtual void SetImageList(TMyImageList* AValue);
    virtual void SetTransparent(bool AValue);
    void SetColor(const QColor& AValue);

    // One timer step: draws frame ImageIndex and moves on to the next, wrapping at the list's count.
    void TimerTick();

signals:
    // A frame other than the one drawn last has been drawn.
    void OnFrameChange(TMyAnimator* ASender, int AFrame);

protected:
    // Composes frame ImageIndex in Bitmap and has it shown.
    virtual void DrawFrame();
    virtual void FrameChange(int AFrame);
    void paintEvent(QPaintEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    void ImageListChange(TMyImageList* ASender);
    void ImageListDestroyed();
    void ComposeFrame();

    bool FAnimate = true;
    std::uint16_t FDelay = 100;
    int FImageIndex = 0;
    int FLastImageIndex = -1;
    QPointer<TMyImageList> FImageList;
    QMetaObject::Connection FImageChangeLink;
    QMetaObject::Connection FImageDestroyLink;
    QPixmap FBitmap;
    QTimer* FTimer;
    bool FTransparent = false;
    QColor FColor;
};
