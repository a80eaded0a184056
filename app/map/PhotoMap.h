#pragma once

#include "app/core/PhotoList.h"

#include <QSize>
#include <QString>

class IWorkflowFeedback;

// What the map code needs of whatever shows the map: the window's imgMap and zoom buttons, or tessaly-cli.
class IMapView {
public:
    virtual ~IMapView() = default;
    // The map image box's current size in pixels: the size of the map that is asked for.
    virtual QSize MapImageSize() const = 0;
    // The zoom buttons' enabled states after a zoom step.
    virtual void SetZoomEnabled(bool AZoomIn, bool AZoomOut) { (void)AZoomIn, (void)AZoomOut; }
    // Shows the map file; false when it is not a picture.
    virtual bool LoadMapImage(const QString& AFile) = 0;
};

// What the preview and map panel shows for one row, decided without widgets.
struct TPanelState {
    QString ThumbnailPath;
    QString ThumbnailError; // the resizer's error text when the thumbnail had to be made and could not be
    // The row's file is of a type Tessaly cannot read yet: no preview is made, and none is an error.
    bool NotSupported = false;
    QString AddressText;    // empty: no position (plain label, NoLocationText over the map)
    QString MapPath;        // the map file to show when there is one
    int Level = 14;         // colMapLevel, 14 before the first fetch
    bool ZoomIn = false;    // enabled states of the zoom buttons for Level
    bool ZoomOut = false;
};

// Address and map image of a photo's position from the services of [Web] MapService, kept in the list's hidden
// cells and as files in the temporary folder named after the photo's identifier. Widget-free: the window and
// tessaly-cli both use it. Errors come back as texts, with the access key never in them.
class TPhotoMap {
public:
    // The first map of a web service's is at street level; the built-in data has no streets, so its first map is at
    // the most detailed level where it still shows something (place names around, the scale).
    static constexpr int FirstLevel = 15;
    static constexpr int BuiltinFirstLevel = 11;
    // True when [Web] MapService is the built-in service: nothing leaves the machine.
    static bool BuiltinService();
    // BuiltinFirstLevel for the built-in service, FirstLevel for a web service.
    static int FirstMapLevel();
    // The built-in service drawn at ALevel shows less than a web map would: no streets.
    static bool BeyondBuiltinDetail(int ALevel) { return BuiltinService() && ALevel > BuiltinFirstLevel; }
    static constexpr int ThumbnailWidth = 600;

    // AList, AFeedback (may be null) and AView must outlive the object. AHandle is the number in the file names
    // (the window's system handle), so two running programs never share a file.
    TPhotoMap(TPhotoList& AList, qint64 AHandle, IWorkflowFeedback* AFeedback, IMapView* AView);

    // The folder the thumbnail and map files go to, ending with a separator; the product's temporary folder
    // unless set.
    QString TempPath() const;
    void SetTempPath(const QString& APath) { FTempPath = APath; }

    // Temporary folder + "Thumbnai" + handle + FID + ".jpg".
    QString GetThumbnaiPath(const QString& FID) const;
    // Temporary folder + "Map" + handle + FID + ".png".
    QString GetMapPath(const QString& FID) const;

    // The page of ASite that shows the position: OpenStreetMap's marker page for its site, otherwise ASite +
    // "/maps?q=" + ADFM (a search, as map sites of that layout take it).
    static QString PositionPageURL(const QString& ASite, const QString& ALocation, const QString& ADFM);
    // Service base + "/maps/api/geocode/json?latlng=" + ALocation + "&sensor=false" (without the key).
    static QString GeocodeRequest(const QString& ALocation);
    // Service base + "/maps/api/staticmap?sensor=false&markers=color:0xFF0000|" + ALocation + "&size=WxH".
    static QString StaticMapRequest(const QString& ALocation, QSize ASize);
    // ARequest with "&key=" + [Web] MapKey at its end when a key is set.
    static QString WithKey(const QString& ARequest);
    // AText with every occurrence of the access key replaced by "***".
    static QString MaskKey(QString AText);
    static bool ZoomInEnabled(int ALevel) { return ALevel >= 1 && ALevel <= 17; }
    static bool ZoomOutEnabled(int ALevel) { return ALevel >= 2 && ALevel <= 18; }

    // The longest formatted address the geocoding service gives for the position text (the first of equal
    // length; an empty one ends the search), or empty. AError, when given, receives the download's error text.
    QString GetAddressByLocation(const QString& ALocation, QString* AError = nullptr);
    // Address and first map (level 15) for the row; returns the error text ("(ErrorCode:LoadGOOGLEMap)").
    QString LoadGoogleMpaData(int ARowIndex);
    // Writes the row's static-map request without zoom (for the view's current map size) and level 14.
    void PrepareMap(int ARowIndex, QSize ASize);
    // One zoom step (in when IsAdd) for the focused row and a new map image; returns the error text.
    QString LoadGoogleMapStaticPng(bool IsAdd);
    // The last download's error text (masked), empty after a successful one. The operations above do not count
    // download failures as their own errors.
    const QString& LastDownloadError() const { return FLastDownloadError; }

    // Makes the row's thumbnail when it does not exist yet and decides what the panel shows for the row.
    TPanelState PreparePanel(int ARowIndex);

private:
    TPhotoList& FList;
    qint64 FHandle;
    IWorkflowFeedback* FFeedback;
    IMapView* FView;
    QString FTempPath;
    QString FLastDownloadError;
};
