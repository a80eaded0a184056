#pragma once

// Photos and helpers shared by the workflow tests (headless and window).

#include "app/core/PhotoList.h"
#include "app/map/PhotoMap.h"
#include "app/core/PhotoWorkflow.h"
#include "geo/map/BuiltinMapService.h"
#include "product/myProduct.h"
#include "support/ExifFixtures.h"
#include "util/LocalWebService.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace wf {

// Latitude N 40,26,4630/100 and longitude W 79,58,5648/100.
inline fx::TBytes GpsJpeg() {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Tessaly").Ascii(0x0110, "Test camera");
    tiff.Exif().Short(0xA002, {8}).Short(0xA003, {8});
    tiff.Gps().GpsPosition('N', {{40, 1}, {26, 1}, {4630, 100}}, 'W', {{79, 1}, {58, 1}, {5648, 100}});
    return fx::TJpegBuilder().Exif(tiff.Build()).Comment("after exif").Build();
}

// Exif data without a GPS directory.
inline fx::TBytes PlainJpeg() {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Tessaly").Ascii(0x0110, "No GPS");
    return fx::TJpegBuilder().Exif(tiff.Build()).Build();
}

inline const char* const GpsLocation = "40.446194,-79.982356";
inline const char* const GpsDFM = "40º26′46.3″N,79º58′56.48″W";

inline void WriteBytes(const QString& APath, const fx::TBytes& ABytes) {
    QDir().mkpath(QFileInfo(APath).absolutePath());
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << APath.toStdString();
    file.write(reinterpret_cast<const char*>(ABytes.data()), static_cast<qint64>(ABytes.size()));
}

inline void WriteText(const QString& APath, const QByteArray& AText) {
    QDir().mkpath(QFileInfo(APath).absolutePath());
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << APath.toStdString();
    file.write(AText);
}

inline QByteArray ReadAll(const QString& APath) {
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray AsByteArray(const fx::TBytes& ABytes) {
    return QByteArray(reinterpret_cast<const char*>(ABytes.data()), static_cast<qsizetype>(ABytes.size()));
}

// The files directly in a folder, sorted.
inline QStringList FilesIn(const QString& AFolder) {
    return QDir(AFolder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The source tree: TESSALY_SOURCE_DIR as ctest sets it, else two folders above this file.
inline QString SourceDir() {
    const QByteArray source = qgetenv("TESSALY_SOURCE_DIR");
    if (!source.isEmpty())
        return QString::fromLocal8Bit(source);
    return QFileInfo(QStringLiteral(__FILE__)).absoluteDir().absoluteFilePath(QStringLiteral("../.."));
}

// Settings in a private folder and the English texts of the source tree, for the life of the object.
class TEnglishProduct {
public:
    TEnglishProduct()
        : FHadConfig(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")), FOldConfig(qgetenv("XDG_CONFIG_HOME")) {
        qputenv("XDG_CONFIG_HOME", FConfig.path().toLocal8Bit());
        myProduct::SetLanguagePath(SourceDir() + QStringLiteral("/Language/"));
        myProduct::Create();
        NoLocationText = myProduct::GetLanguageText(QStringLiteral("Text.NoLocationFound"));
    }
    ~TEnglishProduct() {
        myProduct::Free();
        myProduct::SetLanguagePath(QString());
        if (FHadConfig)
            qputenv("XDG_CONFIG_HOME", FOldConfig);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

private:
    bool FHadConfig;
    QByteArray FOldConfig;
    QTemporaryDir FConfig;
};

// Records what the workflow shows, one text per event.
class TRecordingFeedback : public IWorkflowFeedback {
public:
    std::vector<QString> Events;
    std::vector<QString> Errors;
    void ShowWaitInfo(const QString& AInfo, bool ShowIcon) override {
        Events.push_back(QStringLiteral("wait %1%2").arg(AInfo, ShowIcon ? QStringLiteral(" [icon]") : QString()));
    }
    void HideWait() override { Events.push_back(QStringLiteral("hide")); }
    void ShowLoadingStatus(int AIndex, int ACount) override {
        Events.push_back(QStringLiteral("load %1/%2").arg(AIndex).arg(ACount));
    }
    void ShowReadError(const QString& AFile, const QString& AMessage) override {
        Errors.push_back(AFile + QStringLiteral(": ") + AMessage);
    }
    void ClearePreviewAndMap() override { Events.push_back(QStringLiteral("clear panel")); }
    void BusyChanged(bool ABusy) override { Events.push_back(ABusy ? QStringLiteral("busy") : QStringLiteral("idle")); }
    // The events that start with APrefix, in order.
    std::vector<QString> Only(const QString& APrefix) const {
        std::vector<QString> result;
        for (const QString& e : Events)
            if (e.startsWith(APrefix))
                result.push_back(e);
        return result;
    }
};

// The map box as a test sees it: a fixed size, and a record of what was shown.
class TTestMapView : public IMapView {
public:
    QSize Size{600, 400};
    std::vector<QString> Shown;
    bool ZoomIn = true, ZoomOut = true;
    bool Accept = true;
    QSize MapImageSize() const override { return Size; }
    void SetZoomEnabled(bool AZoomIn, bool AZoomOut) override { ZoomIn = AZoomIn, ZoomOut = AZoomOut; }
    bool LoadMapImage(const QString& AFile) override {
        Shown.push_back(AFile);
        return Accept && ReadAll(AFile).startsWith("\x89PNG");
    }
};

// The program's own map service, registered as the program registers it (its data beside the executable, where
// the build puts it) for the life of the object; whatever was registered before comes back afterwards.
class TBuiltinMapService {
public:
    TBuiltinMapService() : FPrevious(LocalWebService::Find(LocalWebService::BuiltinBase)) {
        geo::RegisterBuiltinMapService();
    }
    ~TBuiltinMapService() {
        if (FPrevious)
            LocalWebService::Register(LocalWebService::BuiltinBase, FPrevious);
        else
            LocalWebService::Unregister(LocalWebService::BuiltinBase);
    }
    TBuiltinMapService(const TBuiltinMapService&) = delete;
    TBuiltinMapService& operator=(const TBuiltinMapService&) = delete;
    // False in a build made without the map data.
    static bool Installed() {
        const QString folder = geo::DefaultMapDataFolder();
        return QFileInfo::exists(folder + QStringLiteral("/places.bin")) &&
               QFileInfo::exists(folder + QStringLiteral("/outlines.bin"));
    }

private:
    TLocalWebHandler FPrevious;
};

// Position of wf::GpsJpeg and what the built-in service answers for it.
inline const char* const GpsBuiltinAddress = "Pittsburgh, Pennsylvania, United States";

} // namespace wf
