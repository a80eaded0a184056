#pragma once

#include <QObject>
#include <QPixmap>
#include <QVector>

class QPainter;

// A list of pictures of one size (the frames of an animation, the status pictures of the photo list).
// Pictures of another size are scaled to the list's size when added.
class TMyImageList : public QObject {
    Q_OBJECT
public:
    TMyImageList(int AWidth, int AHeight, QObject* AParent = nullptr);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Count() const { return static_cast<int>(FImages.size()); }
    // Appends a picture; returns its index.
    int Add(const QPixmap& APicture);
    void Clear();
    // The picture at AIndex; an empty pixmap when out of range.
    QPixmap Image(int AIndex) const;
    // Draws picture AIndex at (AX, AY); its transparent parts keep what is below. Out of range draws nothing.
    void Draw(QPainter& APainter, int AX, int AY, int AIndex) const;

signals:
    // Raised after every change of the pictures.
    void Change(TMyImageList* ASender);

private:
    int FWidth;
    int FHeight;
    QVector<QPixmap> FImages;
};
