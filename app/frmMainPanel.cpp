// The main window's preview and map panel: thin handlers over TPhotoMap (app/core), which decides what to show
// and fetches address and map.

#include "app/frmMain.h"

#include "app/core/PhotoList.h"
#include "app/core/PhotoMap.h"
#include "app/core/PhotoWorkflow.h"
#include "product/myProduct.h"
#include "ui/MyImageBox.h"
#include "ui/MyLabel.h"
#include "util/myTool.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QToolButton>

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

// The refresh button sits in the middle of the location group, 10 px above its centre.
void PlaceRefreshButton(const QGroupBox& AGroup, QToolButton& AButton) {
    AButton.move((AGroup.width() - AButton.width()) / 2, (AGroup.height() - AButton.height()) / 2 - 10);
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
            PlaceRefreshButton(*gbLocation, *btnRefresh);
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
    const TPanelState state = PhotoMap().PreparePanel(ARowIndex);
    imgPreview->Clear();
    if (!imgPreview->LoadFromFile(state.ThumbnailPath)) {
        const QString message = state.ThumbnailError.isEmpty()
                                    ? QStringLiteral("Cannot load the picture \"%1\".").arg(state.ThumbnailPath)
                                    : state.ThumbnailError;
        myProduct::MsgBox(this, message, TMsgBox::MB_ICONERROR);
        return;
    }
    imgMap->Clear();
    btnRefresh->hide();
    btnZoomOut->hide();
    btnZoomIn->hide();
    if (state.AddressText.isEmpty()) {
        lbAddress->SetCaption(QString());
        SetAddressURLStatus(false);
        imgMap->SetEmptyCaption(NoLocationText);
        return;
    }
    lbAddress->SetCaption(state.AddressText);
    imgMap->SetEmptyCaption(QString());
    SetAddressURLStatus(true);
    if (imgMap->LoadFromFile(state.MapPath)) {
        btnZoomOut->show();
        btnZoomIn->show();
        btnZoomIn->setEnabled(state.ZoomIn);
        btnZoomOut->setEnabled(state.ZoomOut);
    } else {
        PlaceRefreshButton(*gbLocation, *btnRefresh);
        btnRefresh->show();
        btnRefresh->raise();
    }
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
}

void TfrmMain::btnZoomOutClick() {
    RunPanelCommand(this, [this] { PhotoMap().LoadGoogleMapStaticPng(false); });
}

void TfrmMain::lbAddressClick() {
    const int row = FPhotoList->FocusedRow();
    if (row < 0)
        return;
    myTool::OpenURL(myProduct::SearchSite() + QStringLiteral("/maps?q=") +
                        FPhotoList->ReadCell(row, TPhotoList::colDFM),
                    false);
}

void TfrmMain::gbPreviewDblClick() {
    const int row = FPhotoList->FocusedRow();
    if (row < 0)
        return;
    myTool::OpenURL(FPhotoList->ReadCell(row, TPhotoList::colPath), false);
}
