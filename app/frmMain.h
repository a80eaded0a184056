#pragma once

#include "ui/frmMetroBlue.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTableView>

#include <functional>
#include <memory>

class IMapView;
class IWorkflowFeedback;
class QAction;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QGroupBox;
class QLabel;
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
// the list has no rows. The path column takes whatever width the others leave; the "#" column grows with the
// number of rows so that row numbers are never cut.
class TPhotoListView : public QTableView {
    Q_OBJECT
public:
    explicit TPhotoListView(QWidget* AParent = nullptr);
    const QString& EmptyHint() const { return FEmptyHint; }
    void SetEmptyHint(const QString& AHint);
    // Sets the header's resize modes and widths once the model is in place.
    void SetUpColumns();
    static constexpr int StatusWidth = 280;
    // While held, the Status column keeps its width: fitting it measures every row, and a run that changes rows
    // between each pass of the event loop would measure the whole list again and again. Released, it fits once.
    void HoldStatusFit(bool AHold);

signals:
    // The list's menu is wanted at AGlobal (a right click, or the context-menu key at the focused row).
    void ContextMenuRequested(QPoint AGlobal);

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    void contextMenuEvent(QContextMenuEvent* AEvent) override;

private:
    void FitIndexColumn();
    // The Status column as wide as its longest text needs (280 px at least, 45 % of the list at most); worked out
    // once per pass of the event loop, however many cells changed.
    void ScheduleFitStatusColumn();
    void FitStatusColumn();
    bool FFitPending = false;
    bool FFitHeld = false;
    QString FEmptyHint = QStringLiteral("<Drag and drop photos or folder here>");
};

// A grid column as a component of the window: its caption is the model's header text, so language texts reach
// it through its "Caption" property like any other item.
class TPhotoListColumn : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
public:
    TPhotoListColumn(TPhotoList* AList, int AColumn, const QString& AName, QObject* AParent);
    QString Caption() const;
    void SetCaption(const QString& ACaption);

private:
    TPhotoList* FList;
    int FColumn;
};

// The main window: tool bar, photo list, and the preview and map panel below it, in the borderless frame.
class TfrmMain : public TfrmMetroBlue {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* AParent = nullptr);
    ~TfrmMain() override;

    // The photo list with its status entries and FID (the identifier handed out last).
    TPhotoList* PhotoList() const { return FPhotoList; }

    // Tool bar.
    QWidget* plToolBar;
    QToolButton* btnAddPhoto;
    QMenu* pmAdd;
    QAction* btnAddFolder;
    QToolButton* btnRemovePhoto;
    QToolButton* btnClearPhoto;
    QToolButton* btnClean;
    // Photo list, with the summary of the last cleaning above it (hidden until one ran).
    QWidget* plPhotoList;
    QWidget* plSummary;
    QLabel* lbSummary;
    QToolButton* btnOpenOutput;
    QToolButton* btnShowFailures;
    TPhotoListView* gtvPhotoList;
    TPhotoListColumn* colPath;
    TPhotoListColumn* colStatus;
    TPhotoListColumn* colCopy;
    TMyImageList* imgStatus; // one picture per status (StatusKinds' ImageIndex), 20x20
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
    // Under the map while the built-in service is asked for more detail than its data holds.
    QLabel* lbMapNote;
    QToolButton* btnRefresh;
    // Menus and their entries.
    QMenu* MainMenu;
    QMenu* PopupMenu;
    QAction* btnLanguage; // the submenu of the three languages
    QAction* btnEnglish;
    QAction* btnChinese;
    QAction* btnBig5;
    QAction* btnHelp;
    QAction* btnHome;
    QAction* btnCheckVersion;
    QAction* btnAbout;
    QAction* btnCleanCurrent;
    QAction* pmAddPhoto;
    QAction* pmRemovePhoto;
    QAction* pmRemoverAll;
    // The wait window; null until the first ShowWaitInfo.
    TfrmWait* frmWait = nullptr;
    // Set by the wait window's Cancel; cleared when a command begins.
    bool CancelPending = false;

    // Empties the list, the panel, the status entries and the temporary folder; FID becomes -1.
    void ClearPhotoList();
    // Empties preview, map and address; hides the refresh button. The zoom buttons are left as they are.
    void ClearePreviewAndMap();
    // The address label as a link (blue, underlined, hint, hot tracking) or as plain black text.
    void SetAddressURLStatus(bool IsURL);
    // Focuses the first row when there is one.
    void SetDefaultSelect();
    // The selected rows' positions, ascending; the focused row when none is selected.
    QVector<int> SelectedRows() const;
    // Enables each command exactly when it can act: Clean and Remove All with rows, Remove and Clean Current with
    // a selection; nothing while a command runs.
    void UpdateCommandStates();
    // The summary bar: counts of the list's statuses after a cleaning run; "Show failures" only with failures.
    void UpdateSummary();
    // What the map says beyond the picture: street detail needs a web service (built-in service, zoom 12+).
    void UpdateMapNote();
    QString colIndexGetDisplayText(int ARow) const;
    // Draws one column header: white, black caption, borders right and bottom (the Status column: bottom only).
    void gtvPhotoListCustomDrawColumnHeader(QPainter& APainter, const QRect& ARect, int AColumn) const;

    // The wait window with AInfo; the spinner only when ShowIcon.
    void ShowWaitInfo(const QString& AInfo, bool ShowIcon);
    void HideWait();
    // "Text.LoadingAndScanning" followed directly by AIndex/ACount, without the spinner.
    void ShowLoadingStatus(int AIndex, int ACount);

    // Applies every language text of the window, then NoLocationText, the empty-list hint, the caption and the
    // language menu's check marks.
    void LoadLanguageItemsEx();
    // Each language entry is checked exactly when its caption is the current language's name.
    void SetLanguageButtonState();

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
    // Opens MainMenu below the title area's menu button.
    void wdMenuClick();
    void pmAddPhotoClick() { btnAddPhotoClick(); }
    void pmRemovePhotoClick() { btnRemovePhotoClick(); }
    void pmRemoverAllClick() { btnClearPhotoClick(); }
    void btnHelpClick();
    void btnHomeClick();
    void btnAboutClick();
    void btnCheckVersionClick();
    // The language entries' handler: switches to the language named by the clicked entry's caption.
    void btnEnglishClick(QAction* AEntry);
    // Enter on a row: the photo in its default viewer.
    void gtvPhotoListActivated(int ARow);
    void btnOpenOutputClick();
    // Selects the rows whose cleaning failed and shows the first.
    void btnShowFailuresClick();

protected:
    void FormCreate();
    void FormClose();
    void closeEvent(QCloseEvent* AEvent) override;
    void dragEnterEvent(QDragEnterEvent* AEvent) override;
    void dragMoveEvent(QDragMoveEvent* AEvent) override;
    void dropEvent(QDropEvent* AEvent) override;

private:
    void BuildToolBar();
    void BuildPhotoList();
    void BuildInfoPanel();
    // Binds the panel's controls to their handlers (frmMainPanel.cpp).
    void ConnectPanel();
    void BuildMenus();
    // A size that fits the screen, or the size and place of the last run.
    void PlaceOnScreen();
    void SavePlacement();
    // VendorSite + APage in the browser; without a vendor site, a message saying so.
    void OpenVendorPage(const QString& APage);
    // The silent check "L", off the user-interface thread; its question shows when the reply arrives.
    void CheckVersionAtStart();
    // Runs the check AAction off the user-interface thread; when the reply arrives, AArrived, then the answer.
    void StartVersionCheck(const QString& AAction, const std::function<void()>& AArrived);

    TPhotoList* FPhotoList;
    // shared_ptr: made on first use in frmMainWorkflow.cpp, freed here where the types are incomplete.
    std::shared_ptr<IWorkflowFeedback> FWorkflowFeedback;
    std::shared_ptr<TPhotoWorkflow> FWorkflow;
    // shared_ptr for the same reason: made on first use in frmMainPanel.cpp.
    std::shared_ptr<IMapView> FMapView;
    std::shared_ptr<TPhotoMap> FPhotoMap;
    bool FFocusPending = false;
    int FFocusAfterRemoval = -1;
    // The summary bar shows after a cleaning run until the list is cleared; AHint is said once beside it.
    bool FSummaryShown = false;
    QPointer<QWidget> FFocusBeforeWait;
    QString FSummaryHint;
};
