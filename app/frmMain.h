#pragma once

#include <QString>
#include <QStringList>
#include <QTableView>
#include <QWidget>

#include <memory>

class IMapView;
class IWorkflowFeedback;
class QAction;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QGroupBox;
class QMenu;
class QPainter;
class QSplitter;
class QToolButton;
class TfrmWait;
class TMyImageBox;
class TMyImageList;
class TMyLabel;
class TPhotoList;
class TPhotoMap;
class TPhotoWorkflow;

// The photo list's view: whole-row selection, no editing or sorting, and a hint text in its empty area while
// the list has no rows.
class TPhotoListView : public QTableView {
    Q_OBJECT
public:
    explicit TPhotoListView(QWidget* AParent = nullptr);
    const QString& EmptyHint() const { return FEmptyHint; }
    void SetEmptyHint(const QString& AHint);

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    // The shown columns keep their proportions and together fill the list's width.
    void FitColumns();
    QString FEmptyHint = QStringLiteral("<Drag and drop photos or folder here>");
};

// The main window: tool bar, photo list, and the preview and map panel below it.
class TfrmMain : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* AParent = nullptr);
    ~TfrmMain() override;

    // The photo list with its status entries and FID (the identifier handed out last).
    TPhotoList* PhotoList() const { return FPhotoList; }

    // Tool bar.
    QWidget* plClientArea;
    QWidget* plToolBar;
    QToolButton* btnAddPhoto;
    QMenu* pmAdd;
    QAction* btnAddFolder;
    QToolButton* btnRemovePhoto;
    QToolButton* btnClearPhoto;
    QToolButton* btnClean;
    // Photo list.
    QWidget* plPhotoList;
    TPhotoListView* gtvPhotoList;
    TMyImageList* imgStatus; // 0 green tick, 1 red pin, 20x20
    QSplitter* Splitter1;
    // Preview and map panel.
    QWidget* plInfo;
    QSplitter* Splitter2;
    QGroupBox* gbPreview;
    TMyImageBox* imgPreview;
    QGroupBox* gbLocation;
    QWidget* plAddress;
    TMyLabel* lbAddress;
    QToolButton* btnZoomIn;
    QToolButton* btnZoomOut;
    TMyImageBox* imgMap;
    QToolButton* btnRefresh;
    // The wait window; null until the first ShowWaitInfo.
    TfrmWait* frmWait = nullptr;

    // Empties the list, the panel, the status entries and the temporary folder; FID becomes -1.
    void ClearPhotoList();
    // Empties preview, map and address; hides the refresh button. The zoom buttons are left as they are.
    void ClearePreviewAndMap();
    // The address label as a link (blue, underlined, hint, hot tracking) or as plain black text.
    void SetAddressURLStatus(bool IsURL);
    // Focuses the first row when there is one.
    void SetDefaultSelect();
    QString colIndexGetDisplayText(int ARow) const;
    // Draws one column header: white, black caption, borders right and bottom (the Status column: bottom only).
    void gtvPhotoListCustomDrawColumnHeader(QPainter& APainter, const QRect& ARect, int AColumn) const;

    // The wait window with AInfo; the spinner only when ShowIcon.
    void ShowWaitInfo(const QString& AInfo, bool ShowIcon);
    void HideWait();
    // "Text.LoadingAndScanning" followed directly by AIndex/ACount, without the spinner.
    void ShowLoadingStatus(int AIndex, int ACount);

    // Applies every language text of the window, then NoLocationText, the empty-list hint and the caption.
    void LoadLanguageItemsEx();

    // The photo workflow behind the list: adding, reading positions, cleaning (frmMainWorkflow.cpp).
    TPhotoWorkflow& Workflow();
    // Adds dropped files and folders in the drop's order, folders with everything below them.
    void WMDropFiles(const QStringList& AItems);

    // Address, map image and thumbnail of the list's photos (frmMainPanel.cpp).
    TPhotoMap& PhotoMap();
    // Fills the preview and map panel for the row: thumbnail (made once), address, cached map or refresh button.
    void LoadImagePreviewAndMapData(int ARowIndex);

public slots:
    void btnAddPhotoClick();
    void btnAddFolderClick();
    void btnRemovePhotoClick();
    void btnClearPhotoClick();
    void btnCleanClick();
    void btnCleanCurrentClick();
    void gtvPhotoListFocusedRecordChanged(int ARow);
    void btnRefreshClick();
    void btnZoomInClick();
    void btnZoomOutClick();
    void lbAddressClick();
    void gbPreviewDblClick();

protected:
    void FormCreate();
    void FormClose();
    void closeEvent(QCloseEvent* AEvent) override;
    void dragEnterEvent(QDragEnterEvent* AEvent) override;
    void dragMoveEvent(QDragMoveEvent* AEvent) override;
    void dropEvent(QDropEvent* AEvent) override;

private:
    // The captions, hints and placeholder captions of the window's items from the current language.
    void ApplyLanguage();
    void BuildToolBar();
    void BuildPhotoList();
    void BuildInfoPanel();
    // Binds the panel's controls to their handlers (frmMainPanel.cpp).
    void ConnectPanel();

    TPhotoList* FPhotoList;
    // shared_ptr: made on first use in frmMainWorkflow.cpp, freed here where the types are incomplete.
    std::shared_ptr<IWorkflowFeedback> FWorkflowFeedback;
    std::shared_ptr<TPhotoWorkflow> FWorkflow;
    // shared_ptr for the same reason: made on first use in frmMainPanel.cpp.
    std::shared_ptr<IMapView> FMapView;
    std::shared_ptr<TPhotoMap> FPhotoMap;
    bool FFocusPending = false;
};
