#pragma once

#include <QPixmap>
#include <QWidget>

class QMouseEvent;

// A picture used as a button: shows the normal, hover, pressed or disabled picture according to the mouse and
// its enabled state, and raises Click like any button. The title-area buttons of the windows are made of these.
class TMyImgBtn : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(bool Supported READ Supported WRITE SetSupported)
    Q_PROPERTY(QPixmap PicNormal READ PicNormal WRITE SetPicNormal)
    Q_PROPERTY(QPixmap PicOver READ PicOver WRITE SetPicOver)
    Q_PROPERTY(QPixmap PicDown READ PicDown WRITE SetPicDown)
    Q_PROPERTY(QPixmap PicDisable READ PicDisable WRITE SetPicDisable)
    Q_PROPERTY(QString Hint READ toolTip WRITE setToolTip)
public:
    explicit TMyImgBtn(QWidget* AParent = nullptr);

    bool Enabled() const { return FEnabled; }
    // Enables or disables the control and shows the normal or the disabled picture, whatever the mouse does.
    void SetEnabled(bool AValue);
    // Whether the button reacts to the mouse at all; a button that does not still raises Click.
    bool Supported() const { return FSupported; }
    void SetSupported(bool AValue) { FSupported = AValue; }
    // When on (the default), the control takes the size of the picture it shows.
    void SetAutoSize(bool AValue);

    const QPixmap& PicNormal() const { return FPicNormal; }
    const QPixmap& PicOver() const { return FPicOver; }
    const QPixmap& PicDown() const { return FPicDown; }
    const QPixmap& PicDisable() const { return FPicDisable; }
    // Stores the normal picture and shows it at once.
    void SetPicNormal(const QPixmap& APicture);
    // Store the picture only; what is shown changes with the next mouse event.
    void SetPicOver(const QPixmap& APicture) { FPicOver = APicture; }
    void SetPicDown(const QPixmap& APicture) { FPicDown = APicture; }
    // Stores the disabled picture, shown at once when the button is disabled.
    void SetPicDisable(const QPixmap& APicture);

    // The picture shown now.
    const QPixmap& Picture() const { return FPicture; }
    bool Entered() const { return FEntered; }
    bool Down() const { return FDown; }

    QSize sizeHint() const override;

signals:
    void Click();
    void MouseEnter(QEvent* AEvent);
    void MouseLeave(QEvent* AEvent);
    void MouseDown(QMouseEvent* AEvent);
    void MouseUp(QMouseEvent* AEvent);

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    void enterEvent(QEnterEvent* AEvent) override;
    void leaveEvent(QEvent* AEvent) override;
    void mousePressEvent(QMouseEvent* AEvent) override;
    void mouseReleaseEvent(QMouseEvent* AEvent) override;

private:
    void Show(const QPixmap& APicture);
    bool Reacts() const { return FEnabled && FSupported; }

    QPixmap FPicNormal, FPicOver, FPicDown, FPicDisable;
    QPixmap FPicture;
    bool FEntered = false;
    bool FDown = false;
    bool FSupported = false;
    bool FEnabled = false;
    bool FAutoSize = true;
    bool FPressedInside = false;
};
