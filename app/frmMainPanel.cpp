// The main window's preview and map panel: thin handlers over TPhotoMap (app/core), which decides what to show
// and fetches address and map.

#include "app/frmMain.h"

#include "app/core/PhotoList.h"
#include "app/map/PhotoMap.h"
#include "app/core/PhotoWorkflow.h"
#include "product/myProduct.h"
#include "ui/MyImageBox.h"
#include "ui/MyLabel.h"
#include "util/myShell.h"
#include "util/myTool.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QUrl>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QToolButton>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <utility>

namespace {

// The window's map image box and zoom buttons, as the map code sees them.
class TWindowMapView : public IMapView {
public:
    explicit TWindowMapView(TfrmMain& AWindow) : FWindow(AWindow) {}
    QSize MapImageSize() const override { return FWindow.imgMap->size(); }
    void SetZoomEnabled(bool AZoomIn, bool AZoomOut) override {
        FWindow.btnZoomIn->setEnabled(AZoomIn);
        FWindow.btnZoomOut->setEnabled(AZoomOut);
    }
    bool LoadMapImage(const QString& AFile) override { return FWindow.imgMap->LoadFromFile(AFile); }

private:
    TfrmMain& FWindow;
};

// Calls a handler for one event type of one control (group boxes have no double-click or resize signal).
class TEventHook : public QObject {
public:
    TEventHook(QObject* AWatched, QEvent::Type AType, std::function<void()> AHandler)
        : QObject(AWatched), FType(AType), FHandler(std::move(AHandler)) {
        AWatched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
        if (AEvent->type() == FType)
            FHandler();
        return QObject::eventFilter(AWatched, AEvent);
    }

private:
    QEvent::Type FType;
    std::function<void()> FHandler;
};

// Handlers run to their end; a failure that escapes one is shown, never passed into the event loop.
void RunPanelCommand(TfrmMain* AWindow, const std::function<void()>& ACommand) {
    try {
        ACommand();
    } catch (const std::exception& e) {
        myProduct::MsgBox(AWindow, QString::fromUtf8(e.what()), TMsgBox::MB_ICONERROR);
    }
}

// The refresh button sits in the middle of the location group, 10 px above its centre, but never over the group's
// title or the address line (a low window) nor beyond its sides.
void PlaceRefreshButton(const QGroupBox& AGroup, const QWidget& AAddress, QToolButton& AButton) {
    const int top = AAddress.geometry().bottom() + 4;
    AButton.move(std::max(0, (AGroup.width() - AButton.width()) / 2),
                 std::max(top, (AGroup.height() - AButton.height()) / 2 - 10));
}

} // namespace

void TfrmMain::ConnectPanel() {
    connect(btnRefresh, &QToolButton::clicked, this, &TfrmMain::btnRefreshClick);
    connect(btnZoomIn, &QToolButton::clicked, this, &TfrmMain::btnZoomInClick);
    connect(btnZoomOut, &QToolButton::clicked, this, &TfrmMain::btnZoomOutClick);
    connect(lbAddress, &TMyLabel::Click, this, &TfrmMain::lbAddressClick);
    new TEventHook(gbPreview, QEvent::MouseButtonDblClick, [this] { gbPreviewDblClick(); });
    // Keeps a shown refresh button in the middle when the user moves a splitter or resizes the window.
    new TEventHook(gbLocation, QEvent::Resize, [this] {
        if (!btnRefresh->isHidden())
            PlaceRefreshButton(*gbLocation, *plAddress, *btnRefresh);
        if (!lbMapNote->isHidden())
            UpdateMapNote();
    });
}

TPhotoMap& TfrmMain::PhotoMap() {
    if (!FPhotoMap) {
        Workflow(); // the workflow's feedback shows the wait window for the map too
        FMapView = std::make_shared<TWindowMapView>(*this);
        qint64 handle = static_cast<qint64>(winId());
        if (handle <= 0)
            handle = QCoreApplication::applicationPid();
        FPhotoMap = std::make_shared<TPhotoMap>(*FPhotoList, handle, FWorkflowFeedback.get(), FMapView.get());
    }
    return *FPhotoMap;
}

void TfrmMain::gtvPhotoListFocusedRecordChanged(int ARow) {
    if (ARow < 0 || ARow >= FPhotoList->RowCount())
        return;
    RunPanelCommand(this, [this, ARow] { LoadImagePreviewAndMapData(ARow); });
}

void TfrmMain::LoadImagePreviewAndMapData(int ARowIndex) {
    TPanelState state = PhotoMap().PreparePanel(ARowIndex);
    imgPreview->Clear();
    if (state.NotSupported) {
        // Listed so that it is not passed over, but never read: no preview, no position, no error box.
        imgPreview->SetEmptyCaption(FPhotoList->StatusText(ARowIndex));
        imgMap->Clear();
        lbMapNote->hide();
        btnRefresh->hide();
        btnZoomOut->hide();
        btnZoomIn->hide();
        lbAddress->SetCaption(QString());
        SetAddressURLStatus(false);
        imgMap->SetEmptyCaption(QString());
        return;
    }
    imgPreview->SetEmptyCaption(
        myProduct::GetLanguageTextOr(QStringLiteral("frmMain.imgPreview"), QStringLiteral("None")));
    if (!imgPreview->LoadFromFile(state.ThumbnailPath)) {
        const QString message = state.ThumbnailError.isEmpty()
                                    ? QStringLiteral("Cannot load the picture \"%1\".").arg(state.ThumbnailPath)
                                    : state.ThumbnailError;
        myProduct::MsgBox(this, message, TMsgBox::MB_ICONERROR);
        return;
    }
    imgMap->Clear();
    lbMapNote->hide();
    if (state.AddressText.isEmpty()) {
        btnRefresh->hide();
        btnZoomOut->hide();
        btnZoomIn->hide();
        lbAddress->SetCaption(QString());
        SetAddressURLStatus(false);
        imgMap->SetEmptyCaption(NoLocationText);
        return;
    }
    // The built-in service answers from data on this machine: nothing to ask before showing address and map.
    if (!QFile::exists(state.MapPath) && TPhotoMap::BuiltinService() && ARowIndex == FPhotoList->FocusedRow()) {
        PhotoMap().LoadGoogleMpaData(ARowIndex);
        state = PhotoMap().PreparePanel(ARowIndex);
    }
    lbAddress->SetCaption(state.AddressText);
    imgMap->SetEmptyCaption(QString());
    SetAddressURLStatus(true);
    // Shown or hidden once, not hidden and shown again: a zoom button that has the focus keeps it.
    const bool haveMap = imgMap->LoadFromFile(state.MapPath);
    btnZoomOut->setVisible(haveMap);
    btnZoomIn->setVisible(haveMap);
    if (haveMap) {
        btnRefresh->hide();
        btnZoomIn->setEnabled(state.ZoomIn);
        btnZoomOut->setEnabled(state.ZoomOut);
        UpdateMapNote();
    } else {
        PlaceRefreshButton(*gbLocation, *plAddress, *btnRefresh);
        btnRefresh->show();
        btnRefresh->raise();
    }
}

void TfrmMain::UpdateMapNote() {
    const int row = FPhotoList->FocusedRow();
    const QString level = FPhotoList->ReadCell(row, TPhotoList::colMapLevel);
    const bool beyond = row >= 0 && !level.isEmpty() && TPhotoMap::BeyondBuiltinDetail(level.toInt());
    lbMapNote->setText(myProduct::GetLanguageText(QStringLiteral("Text.StreetDetail")));
    lbMapNote->adjustSize();
    lbMapNote->move(std::max(0, (imgMap->width() - lbMapNote->width()) / 2), 4);
    lbMapNote->setVisible(beyond && btnZoomIn->isVisible());
}

void TfrmMain::btnRefreshClick() {
    const int row = FPhotoList->FocusedRow();
    if (row < 0)
        return;
    btnRefresh->setEnabled(false);
    RunPanelCommand(this, [this, row] {
        PhotoMap().LoadGoogleMpaData(row);
        LoadImagePreviewAndMapData(row);
    });
    btnRefresh->setEnabled(true);
}

void TfrmMain::btnZoomInClick() {
    RunPanelCommand(this, [this] { PhotoMap().LoadGoogleMapStaticPng(true); });
    UpdateMapNote();
}

void TfrmMain::btnZoomOutClick() {
    RunPanelCommand(this, [this] { PhotoMap().LoadGoogleMapStaticPng(false); });
    UpdateMapNote();
}

void TfrmMain::lbAddressClick() {
    const int row = FPhotoList->FocusedRow();
    if (row < 0)
        return;
    const QString location = FPhotoList->ReadCell(row, TPhotoList::colLocation);
    if (location.isEmpty())
        return; // no position (or cleaned): nothing to show on a web map
    const QString site = myProduct::SearchSite();
    const QString host = QUrl(site).host();
    // The position leaves the machine here: only with the user's word, asked once per site and kept.
    QSettings* ini = myProduct::OptionIni();
    const QString consentKey = QStringLiteral("Web/SearchSiteAllowed");
    if (!ini || ini->value(consentKey).toString() != host) {
        const std::uint32_t answer = myProduct::MsgBox(
            this, myProduct::GetLanguageText(QStringLiteral("Text.AskOpenOnSite")).arg(host),
            TMsgBox::MB_YESNO | TMsgBox::MB_ICONQUESTION | TMsgBox::MB_DEFBUTTON2);
        if (answer != TMsgBox::IDYES)
            return;
        if (ini) {
            ini->setValue(consentKey, host);
            ini->sync();
        }
    }
    myTool::OpenURL(TPhotoMap::PositionPageURL(site, location, FPhotoList->ReadCell(row, TPhotoList::colDFM)), false);
}

void TfrmMain::gbPreviewDblClick() {
    const int row = FPhotoList->FocusedRow();
    if (row < 0)
        return;
    myTool::OpenURL(FPhotoList->ReadCell(row, TPhotoList::colPath), false);
}
