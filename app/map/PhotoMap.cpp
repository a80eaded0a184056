/*
 * Fetches a photo's address and static map from the configured map service, keeping them in the
 * list's hidden cells and as files in the temporary folder named after the handle and the row's
 * identifier. PreparePanel reads those cells and makes a missing thumbnail. LoadGoogleMpaData
 * geocodes the position, has PrepareMap store the static-map request and a level one below the
 * first, then lets LoadGoogleMapStaticPng step the level up and download the image. Failures come
 * back as texts ending with CodeMap, with the key masked; download errors are kept only in
 * FLastDownloadError.
 */
#include "app/map/PhotoMap.h"

#include "app/core/PhotoWorkflow.h"
#include "product/myProduct.h"
#include "util/LocalWebService.h"
#include "util/preview/Preview.h"
#include "util/myTool.h"

#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include <exception>
#include <stdexcept>

namespace {

// Appended to every error text that the two loading methods return.
const QString CodeMap = QStringLiteral("(ErrorCode:LoadGOOGLEMap)");
// The geocoding reply is read as text: each address is what lies between this marker and the next
// quote.
const QString AddressMarker = QStringLiteral("\"formatted_address\" : \"");

// The wait window shows for the life of the scope, and is hidden however the scope ends. The built-in service
// answers from this machine at once: a window flashing up for it would only take the eye (and the focus).
class TWaitScope {
public:
    // With the built-in service FFeedback stays null, so neither ShowWaitInfo nor HideWait is
    // called.
    explicit TWaitScope(IWorkflowFeedback* AFeedback)
        : FFeedback(TPhotoMap::BuiltinService() ? nullptr : AFeedback) {
        if (FFeedback)
            FFeedback->ShowWaitInfo(myProduct::GetLanguageText(QStringLiteral("Text.LoadingGoogleMap")), true);
    }
    ~TWaitScope() {
        if (FFeedback)
            FFeedback->HideWait();
    }
    TWaitScope(const TWaitScope&) = delete;
    TWaitScope& operator=(const TWaitScope&) = delete;

private:
    IWorkflowFeedback* FFeedback;
};

QString NoServiceText() {
    return QStringLiteral("No map service is set.");
}

} // namespace

TPhotoMap::TPhotoMap(TPhotoList& AList, qint64 AHandle, IWorkflowFeedback* AFeedback, IMapView* AView)
    : FList(AList), FHandle(AHandle), FFeedback(AFeedback), FView(AView) {}

bool TPhotoMap::BuiltinService() {
    return myProduct::MapService() == LocalWebService::BuiltinBase;
}

int TPhotoMap::FirstMapLevel() {
    return BuiltinService() ? BuiltinFirstLevel : FirstLevel;
}

// Empty FTempPath: the product's temporary folder as it is; a set path is created when missing and
// given a trailing separator.
QString TPhotoMap::TempPath() const {
    if (FTempPath.isEmpty())
        return myProduct::GetProductAppDataTempPath();
    myTool::ForceCreatePath(FTempPath);
    return myTool::IncludeTrailingPathDelimiter(FTempPath);
}

// Parts are joined with no separator: handle 1234 and FID "7" give TempPath + "Thumbnai12347.jpg".
QString TPhotoMap::GetThumbnaiPath(const QString& FID) const {
    return TempPath() + QStringLiteral("Thumbnai") + QString::number(FHandle) + FID + QStringLiteral(".jpg");
}

QString TPhotoMap::GetMapPath(const QString& FID) const {
    return TempPath() + QStringLiteral("Map") + QString::number(FHandle) + FID + QStringLiteral(".png");
}

QString TPhotoMap::PositionPageURL(const QString& ASite, const QString& ALocation, const QString& ADFM) {
    // Example: "48.1,11.5" splits at the first comma and gives ASite +
    // "/?mlat=48.1&mlon=11.5#map=15/48.1/11.5".
    const int comma = ALocation.indexOf(QLatin1Char(','));
    if (QUrl(ASite).host().endsWith(QLatin1String("openstreetmap.org")) && comma > 0) {
        const QString lat = ALocation.left(comma), lon = ALocation.mid(comma + 1);
        return ASite + QStringLiteral("/?mlat=%1&mlon=%2#map=%3/%1/%2").arg(lat, lon).arg(FirstLevel);
    }
    // Other sites, or no comma after the first character: the DFM cell is the search term.
    return ASite + QStringLiteral("/maps?q=") + ADFM;
}

QString TPhotoMap::GeocodeRequest(const QString& ALocation) {
    return myProduct::MapService() + QStringLiteral("/maps/api/geocode/json?latlng=") + ALocation +
           QStringLiteral("&sensor=false");
}

QString TPhotoMap::StaticMapRequest(const QString& ALocation, QSize ASize) {
    return myProduct::MapService() + QStringLiteral("/maps/api/staticmap?sensor=false&markers=color:0xFF0000|") +
           ALocation + QStringLiteral("&size=") + QString::number(ASize.width()) + QLatin1Char('x') +
           QString::number(ASize.height());
}

QString TPhotoMap::WithKey(const QString& ARequest) {
    const QString key = myProduct::MapKey();
    if (key.isEmpty())
        return ARequest;
    // Encoded, so that a key holding "&" or "#" cannot add to or cut the request.
    return ARequest + QStringLiteral("&key=") + QString::fromLatin1(QUrl::toPercentEncoding(key));
}

QString TPhotoMap::MaskKey(QString AText) {
    const QString key = myProduct::MapKey();
    if (key.isEmpty())
        return AText;
    // WithKey sends the encoded form, so both it and the raw key are replaced.
    AText.replace(QString::fromLatin1(QUrl::toPercentEncoding(key)), QStringLiteral("***"));
    AText.replace(key, QStringLiteral("***"));
    return AText;
}

QString TPhotoMap::GetAddressByLocation(const QString& ALocation, QString* AError) {
    QString result;
    // No service: the error is set and an empty address returned without a download.
    if (myProduct::MapService().isEmpty()) {
        FLastDownloadError = NoServiceText();
        if (AError)
            *AError = FLastDownloadError;
        return result;
    }
    QString reply;
    FLastDownloadError =
        MaskKey(myTool::DownloadToHTML(WithKey(GeocodeRequest(ALocation)), reply, nullptr, QStringLiteral("utf-8")));
    if (AError)
        *AError = FLastDownloadError;
    if (!FLastDownloadError.isEmpty())
        return result;
    // Keeps the longest piece; a later one of equal length does not replace it, and an empty piece
    // ends the loop.
    for (;;) {
        const QString piece = myTool::DelSubStr(reply, AddressMarker, QStringLiteral("\""));
        if (piece.isEmpty())
            break;
        if (piece.size() > result.size())
            result = piece;
    }
    return result;
}

void TPhotoMap::PrepareMap(int ARowIndex, QSize ASize) {
    FList.WriteCell(ARowIndex, TPhotoList::colMapURL,
                    StaticMapRequest(FList.ReadCell(ARowIndex, TPhotoList::colLocation), ASize));
    // Stored one below the first level because LoadGoogleMapStaticPng steps up before fetching:
    // web 15 stores 14 and fetches 15, built-in 11 stores 10 and fetches 11.
    FList.WriteCell(ARowIndex, TPhotoList::colMapLevel, FirstMapLevel() - 1);
}

QString TPhotoMap::LoadGoogleMpaData(int ARowIndex) {
    const QString location = FList.ReadCell(ARowIndex, TPhotoList::colLocation);
    // No position: empty result, nothing fetched, and not counted as an error.
    if (location.isEmpty())
        return {};
    if (myProduct::MapService().isEmpty())
        return NoServiceText() + CodeMap;
    try {
        const TWaitScope wait(FFeedback);
        const QString address = GetAddressByLocation(location);
        // An empty address leaves the old cell; the map is still prepared and fetched.
        if (!address.isEmpty())
            FList.WriteCell(ARowIndex, TPhotoList::colAddress, address);
        PrepareMap(ARowIndex, FView ? FView->MapImageSize() : QSize());
        // Works on the focused row, not on ARowIndex.
        LoadGoogleMapStaticPng(true);
    } catch (const std::exception& e) {
        return MaskKey(QString::fromUtf8(e.what())) + CodeMap;
    }
    return {};
}

QString TPhotoMap::LoadGoogleMapStaticPng(bool IsAdd) {
    const int row = FList.FocusedRow();
    if (row < 0)
        return {};
    const QString request = FList.ReadCell(row, TPhotoList::colMapURL);
    int level = FList.ReadCell(row, TPhotoList::colMapLevel).toInt();
    const QString id = FList.ReadCell(row, TPhotoList::colID);
    // Example: 14 zoomed in becomes 15, both buttons enabled; at 18 zoom-in is disabled. The level
    // is stored before the download, so a failed one still keeps the new level.
    level += IsAdd ? 1 : -1;
    if (FView)
        FView->SetZoomEnabled(ZoomInEnabled(level), ZoomOutEnabled(level));
    FList.WriteCell(row, TPhotoList::colMapLevel, level);
    if (myProduct::MapService().isEmpty()) {
        FLastDownloadError = NoServiceText();
        return NoServiceText() + CodeMap;
    }
    try {
        const TWaitScope wait(FFeedback);
        QByteArray stream;
        // Zoom goes after the stored request, and the key after the zoom.
        FLastDownloadError = MaskKey(myTool::DownloadToStream(
            WithKey(request + QStringLiteral("&zoom=") + QString::number(level)), stream, myTool::DefaultTimeOut));
        // A failed download returns empty text; only FLastDownloadError holds the failure.
        if (FLastDownloadError.isEmpty()) {
            const QString path = GetMapPath(id);
            // QSaveFile replaces the old map only on commit, so a failed write leaves it whole.
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(stream) != stream.size() || !file.commit())
                throw std::runtime_error(
                    QStringLiteral("Cannot write file \"%1\". %2").arg(path, file.errorString()).toStdString());
            // The file is written before the view checks it, so a reply that is not a picture
            // still lies at the map path.
            if (FView && !FView->LoadMapImage(path))
                throw std::runtime_error("The map reply is not a picture.");
        }
    } catch (const std::exception& e) {
        return MaskKey(QString::fromUtf8(e.what())) + CodeMap;
    }
    return {};
}

TPanelState TPhotoMap::PreparePanel(int ARowIndex) {
    TPanelState state;
    const QString id = FList.ReadCell(ARowIndex, TPhotoList::colID);
    const QString path = FList.ReadCell(ARowIndex, TPhotoList::colPath);
    state.AddressText = FList.ReadCell(ARowIndex, TPhotoList::colAddress);
    const QString levelText = FList.ReadCell(ARowIndex, TPhotoList::colMapLevel);
    // An empty level cell means no map was fetched yet: the level before the first step, 14 for a
    // web service.
    state.Level = levelText.isEmpty() ? FirstMapLevel() - 1 : levelText.toInt();
    state.ZoomIn = ZoomInEnabled(state.Level);
    state.ZoomOut = ZoomOutEnabled(state.Level);
    state.ThumbnailPath = GetThumbnaiPath(id);
    state.NotSupported = !FList.StatusEntry(id.toInt()).Supported;
    // Unsupported rows get no thumbnail path; others get a thumbnail made only when its file is
    // missing.
    if (state.NotSupported)
        state.ThumbnailPath.clear();
    else if (!QFile::exists(state.ThumbnailPath))
        state.ThumbnailError = WritePreview(path, state.ThumbnailPath, ThumbnailWidth);
    // Set whether or not the file exists; the caller checks it.
    state.MapPath = GetMapPath(id);
    return state;
}
