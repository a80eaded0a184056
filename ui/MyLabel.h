#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// A one-line label that cuts its text with an ellipsis when too long. With hot tracking on, its text takes
// HotColor while the mouse is over it; its hint is shown only while ShowHint is on. Raises Click, also for Enter
// or Space when it has the keyboard focus.
class TMyLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
    explicit TMyLabel(QWidget* AParent = nullptr);

    const QString& Caption() const { return FCaption; }
    void SetCaption(const QString& ACaption);
    const QString& Hint() const { return FHint; }
    void SetHint(const QString& AHint);
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool AValue);
    QColor TextColor() const { return FTextColor; }
    void SetTextColor(const QColor& AColor);
    bool HotTrack() const { return FHotTrack; }
    void SetHotTrack(bool AValue);
    QColor HotColor() const { return FHotColor; }
    void SetHotColor(const QColor& AColor);
    // The colour the text is drawn in now.
    QColor ShownColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void Click();

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    void enterEvent(QEnterEvent* AEvent) override;
    void leaveEvent(QEvent* AEvent) override;
    void mouseReleaseEvent(QMouseEvent* AEvent) override;
    void keyPressEvent(QKeyEvent* AEvent) override;
    void focusInEvent(QFocusEvent* AEvent) override;
    void focusOutEvent(QFocusEvent* AEvent) override;

private:
    QString FCaption;
    QString FHint;
    bool FShowHint = false;
    QColor FTextColor = Qt::black;
    bool FHotTrack = false;
    QColor FHotColor;
    bool FHot = false;
};
