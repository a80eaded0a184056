#pragma once

// Runs the built tessaly-cli in a temporary folder with its own settings, and the small photos the command-line
// tests feed it.

#include "support/ExifFixtures.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace clitest {

inline QString SourceDir() {
    const QByteArray dir = qgetenv("TESSALY_SOURCE_DIR");
    if (!dir.isEmpty())
        return QString::fromLocal8Bit(dir);
    return QFileInfo(QStringLiteral(__FILE__)).absoluteDir().absoluteFilePath(QStringLiteral("../.."));
}

inline QString CorpusDir() {
    return QString::fromStdString(fx::CorpusDir().string());
}

struct TRun {
    int ExitCode = -1;
    QString Out;
    QString Err;
    QStringList Lines() const { return Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

// Runs AProgram to its end (at most five minutes) in AEnv, with the file AStdin (if any) as its standard input; a
// crash or a time-out gives exit code -1. AStdout gets stdout's bytes as they came.
inline TRun RunProgram(const QProcessEnvironment& AEnv, const QString& AProgram, const QStringList& AArgs,
                       const QString& AStdin = QString(), QByteArray* AStdout = nullptr) {
    QProcess process;
    process.setProcessEnvironment(AEnv);
    if (!AStdin.isEmpty())
        process.setStandardInputFile(AStdin);
    process.start(AProgram, AArgs);
    TRun run;
    if (!process.waitForFinished(300000))
        return run;
    run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const QByteArray out = process.readAllStandardOutput();
    if (AStdout)
        *AStdout = out;
    run.Out = QString::fromUtf8(out);
    run.Err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Runs the built tessaly-cli with its settings in AConfig.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QByteArray bin = qgetenv("TESSALY_BIN_DIR");
        if (bin.isEmpty())
            GTEST_SKIP() << "TESSALY_BIN_DIR is not set";
        FCli = QString::fromLocal8Bit(bin) + QStringLiteral("/tessaly-cli");
        if (!QFileInfo(FCli).isExecutable())
            GTEST_SKIP() << "tessaly-cli is not built";
        ASSERT_TRUE(FTemp.isValid());
    }

    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), FTemp.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("TESSALY_LANGUAGE_DIR"), SourceDir() + QStringLiteral("/Language/"));
        return env;
    }

    // Runs with stderr on a pseudo-terminal (Err holds what it showed) and stdout to /dev/null.
    TRun RunOnTerminal(const QStringList& AArgs);

    TRun Run(const QStringList& AArgs) { return RunProgram(Environment(), FCli, AArgs); }

    QString Path(const QString& AName) const { return FTemp.filePath(AName); }
    void Write(const QString& AName, const fx::TBytes& ABytes) {
        QDir().mkpath(QFileInfo(Path(AName)).absolutePath());
        fx::WriteFile(Path(AName).toStdString(), ABytes);
    }

    QString FCli;
    QTemporaryDir FTemp;
};

inline fx::TBytes GpsJpeg() {
    fx::TTiffBuilder tiff;
    tiff.Gps().GpsPosition('N', {{48, 1}, {5130, 100}, {0, 1}}, 'E', {{2, 1}, {17, 1}, {4920, 100}});
    return fx::TJpegBuilder().Exif(tiff.Build()).Build();
}

inline fx::TBytes PlainJpeg() {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Tessaly");
    return fx::TJpegBuilder().Exif(tiff.Build()).Build();
}

} // namespace clitest
