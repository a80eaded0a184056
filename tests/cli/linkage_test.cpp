#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <string>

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

// What each program links, as cli/CMakeLists.txt states it; the programs are linked without dropping any library
// they name, so a library that creeps into a target (or into one it links) shows here. Every run pays for loading
// the libraries (and the dozens the drawing and download libraries bring) at start, and no program shows a window.
struct TLinkage {
    const char* Program;
    bool Downloads; // libcurl: the map service's requests (tessaly_download)
    bool Drawing;   // libQt6Gui: map images (tessaly_geo_map); the addresses of tessaly_geo_address need none
    bool Decoding;  // libavcodec, libheif: previews (tessaly_preview), a hundred libraries with theirs
};

class CliLinkage : public ::testing::TestWithParam<TLinkage> {};

TEST_P(CliLinkage, LinksWhatItsTargetStates) {
    const TLinkage& c = GetParam();
    QString skip;
    const QString libraries = LibrariesOf(c.Program, skip);
    if (!skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    ASSERT_TRUE(libraries.contains(QStringLiteral("libQt6Core"))) << libraries.toStdString();
    EXPECT_FALSE(libraries.contains(QStringLiteral("Widgets"), Qt::CaseInsensitive)) << libraries.toStdString();
    EXPECT_EQ(libraries.contains(QStringLiteral("libcurl")), c.Downloads) << libraries.toStdString();
    EXPECT_EQ(libraries.contains(QStringLiteral("libQt6Gui")), c.Drawing) << libraries.toStdString();
    EXPECT_EQ(libraries.contains(QStringLiteral("libavcodec")), c.Decoding) << libraries.toStdString();
    EXPECT_EQ(libraries.contains(QStringLiteral("libheif")), c.Decoding) << libraries.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Programs, CliLinkage,
                         ::testing::Values(TLinkage{"tessaly-cli", false, false, false},
                                           TLinkage{"tessaly-cli-thumbnail", false, false, true},
                                           TLinkage{"tessaly-cli-locate", true, false, true},
                                           TLinkage{"tessaly-cli-maps", true, true, true}),
                         [](const ::testing::TestParamInfo<TLinkage>& AInfo) {
                             std::string name = AInfo.param.Program;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
