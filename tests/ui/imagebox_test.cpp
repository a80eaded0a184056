#include "ui/MyImageBox.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Writes a solid picture as an uncompressed PNG (the same byte size whatever the colour) with a fixed time.
void WriteSolid(const QString& APath, QColor AColor, const QDateTime& ATime) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(AColor);
    ASSERT_TRUE(image.save(APath, "PNG", 100));
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(ATime, QFileDevice::FileModificationTime));
}

// The map file is rewritten in place at every zoom step, often within the same second and, for the built-in
// service's uncompressed maps, with the same size: each load must show the file as it is now.
TEST(ImageBox, ShowsARewrittenFileOfTheSameSizeAndTime) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString path = temp.filePath(QStringLiteral("Map1.png"));
    const QDateTime time = QDateTime::fromSecsSinceEpoch(1700000000);
    TMyImageBox box(false);
    WriteSolid(path, Qt::red, time);
    const qint64 size = QFileInfo(path).size();
    ASSERT_TRUE(box.LoadFromFile(path));
    EXPECT_EQ(box.Picture().toImage().pixelColor(5, 5), QColor(Qt::red));

    WriteSolid(path, Qt::blue, time);
    ASSERT_EQ(QFileInfo(path).size(), size);
    ASSERT_TRUE(box.LoadFromFile(path));
    EXPECT_EQ(box.Picture().toImage().pixelColor(5, 5), QColor(Qt::blue));

    ASSERT_TRUE(QFile::remove(path));
    EXPECT_FALSE(box.LoadFromFile(path));
    EXPECT_TRUE(box.IsEmpty());
}

} // namespace
