#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>

namespace {

// The command line shows no window, so it must not drag in the widget library (nor its platform plugins).
TEST(CliLinkage, LinksNoQtWidgets) {
    const QByteArray bin = qgetenv("TESSALY_BIN_DIR");
    if (bin.isEmpty())
        GTEST_SKIP() << "TESSALY_BIN_DIR is not set";
    const QString cli = QString::fromLocal8Bit(bin) + QStringLiteral("/tessaly-cli");
    if (!QFileInfo(cli).isExecutable())
        GTEST_SKIP() << "tessaly-cli is not built";
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {cli});
    if (!ldd.waitForStarted(10000))
        GTEST_SKIP() << "ldd is not available";
    ASSERT_TRUE(ldd.waitForFinished(60000));
    const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    ASSERT_TRUE(libraries.contains(QStringLiteral("libQt6Core"))) << libraries.toStdString();
    EXPECT_FALSE(libraries.contains(QStringLiteral("Widgets"), Qt::CaseInsensitive)) << libraries.toStdString();
    // Loading the drawing and download libraries (and the dozens they bring) costs every run its start-up time;
    // only tessaly-cli-maps, which runs locate and map, needs them.
    EXPECT_FALSE(libraries.contains(QStringLiteral("libQt6Gui"))) << libraries.toStdString();
    EXPECT_FALSE(libraries.contains(QStringLiteral("libcurl"))) << libraries.toStdString();
}

} // namespace
