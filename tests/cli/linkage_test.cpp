#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>

namespace {

// The libraries ldd lists for the program NAME beside the tests; empty (with the reason in ASkip) when it cannot
// be asked.
QString LibrariesOf(const char* AName, QString& ASkip) {
    const QByteArray bin = qgetenv("TESSALY_BIN_DIR");
    if (bin.isEmpty()) {
        ASkip = QStringLiteral("TESSALY_BIN_DIR is not set");
        return {};
    }
    const QString program = QString::fromLocal8Bit(bin) + QLatin1Char('/') + QLatin1String(AName);
    if (!QFileInfo(program).isExecutable()) {
        ASkip = program + QStringLiteral(" is not built");
        return {};
    }
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {program});
    if (!ldd.waitForStarted(10000)) {
        ASkip = QStringLiteral("ldd is not available");
        return {};
    }
    EXPECT_TRUE(ldd.waitForFinished(60000));
    return QString::fromLocal8Bit(ldd.readAllStandardOutput());
}

// The command line shows no window, so it must not drag in the widget library (nor its platform plugins).
TEST(CliLinkage, LinksNoQtWidgets) {
    QString skip;
    const QString libraries = LibrariesOf("tessaly-cli", skip);
    if (!skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    ASSERT_TRUE(libraries.contains(QStringLiteral("libQt6Core"))) << libraries.toStdString();
    EXPECT_FALSE(libraries.contains(QStringLiteral("Widgets"), Qt::CaseInsensitive)) << libraries.toStdString();
    // Loading the drawing and download libraries (and the dozens they bring) costs every run its start-up time;
    // only the helpers that run locate and map need them.
    EXPECT_FALSE(libraries.contains(QStringLiteral("libQt6Gui"))) << libraries.toStdString();
    EXPECT_FALSE(libraries.contains(QStringLiteral("libcurl"))) << libraries.toStdString();
}

// tessaly-cli-locate answers addresses and draws nothing: the drawing library (and the dozens of libraries it
// brings) would cost every locate run its start-up time.
TEST(CliLinkage, LocateLinksNoDrawingLibrary) {
    QString skip;
    const QString libraries = LibrariesOf("tessaly-cli-locate", skip);
    if (!skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    ASSERT_TRUE(libraries.contains(QStringLiteral("libQt6Core"))) << libraries.toStdString();
    EXPECT_TRUE(libraries.contains(QStringLiteral("libcurl"))) << libraries.toStdString();
    EXPECT_FALSE(libraries.contains(QStringLiteral("libQt6Gui"))) << libraries.toStdString();
    EXPECT_FALSE(libraries.contains(QStringLiteral("Widgets"), Qt::CaseInsensitive)) << libraries.toStdString();
}

} // namespace
