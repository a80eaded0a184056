#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

// A picture box that shows a caption while it holds no picture. It takes no mouse or keyboard input of its own,
// so clicks reach the control it sits in.
class TMyImageBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString EmptyCaption READ EmptyCaption WRITE SetEmptyCaption)
public:
    // Stretch: scaled proportionally to fit (never beyond the box); otherwise shown at its own size, centred.
    explicit TMyImageBox(bool AStretch, QWidget* AParent = nullptr);

    const QPixmap& Picture() const { return FPicture; }
    void SetPicture(const QPixmap& APicture);
    // Loads a picture file; false (and the box empty) when it cannot be read.
    bool LoadFromFile(const QString& AFile);
    void Clear();
    bool IsEmpty() const { return FPicture.isNull(); }

    const QString& EmptyCaption() const { return FEmptyCaption; }
    void SetEmptyCaption(const QString& ACaption);

protected:
    void paintEvent(QPaintEvent* AEvent) override;

private:
    bool FStretch;
    QPixmap FPicture;
    QString FEmptyCaption;
};
