// The main window's share of the photo workflow: thin handlers that forward to TPhotoWorkflow (app/core), and
// the window's answers to what the workflow shows.

#include "app/frmMain.h"

#include "app/core/PhotoList.h"
#include "app/core/PhotoWorkflow.h"
#include "product/myProduct.h"
#include "ui/MyAnimator.h"
#include "ui/frmWait.h"
#include "util/PathBytes.h"
#include "util/myShell.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QThread>
#include <QToolButton>
#include <QUrl>

#include <exception>
#include <functional>
#include <utility>
#include <vector>

namespace {

// The commands that change the list; they are unavailable while a command processes pending events, so that
// nothing starts twice or edits the list under a running loop.
const char* const ListCommands[] = {"btnAddPhoto",     "btnAddFolder", "btnRemovePhoto", "btnClearPhoto", "btnClean",
                                    "btnCleanCurrent", "pmAddPhoto",   "pmRemovePhoto",  "pmRemoverAll"};

constexpr qint64 RepaintInterval = 40;

// Pending events are processed between the steps of a long command, at most every RepaintInterval
// milliseconds: often enough for a live window, seldom enough not to slow a fast run down.
class TEventPump {
public:
    void operator()() {
        if (FLast.isValid() && FLast.elapsed() < RepaintInterval)
            return;
        QCoreApplication::processEvents();
        FLast.restart();
    }

private:
    QElapsedTimer FLast;
};

// What the workflow shows goes to the window: its wait window, its message boxes, its panel.
class TWindowFeedback : public IWorkflowFeedback {
public:
    explicit TWindowFeedback(TfrmMain& AWindow) : FWindow(AWindow) {}

    // The wait window shows every step, but is painted at once at most every RepaintInterval milliseconds: a
    // thousand quick photos would otherwise spend most of their time in repaints nobody can read.
    void ShowWaitInfo(const QString& AInfo, bool ShowIcon) override {
        if (FWindow.frmWait && FWindow.frmWait->isVisible() && !Due()) {
            FWindow.frmWait->lbHint->setText(AInfo); // painted with the next pending events
            FWindow.frmWait->MyAnimator1->setVisible(ShowIcon);
            return;
        }
        FWindow.ShowWaitInfo(AInfo, ShowIcon);
        FShown.restart();
    }
    void HideWait() override {
        FWindow.HideWait();
        if (FWindow.frmWait)
            FWindow.frmWait->SetProgress(0, 0);
    }
    // The bar and Cancel show while photos are cleaned; they follow the same repaint pace as the text.
    void ShowCleaning(int AIndex, int ACount, const QString& AFile) override {
        (void)AFile;
        if (FWindow.frmWait)
            FWindow.frmWait->SetProgress(AIndex - 1, ACount);
    }
    bool CancelRequested() override { return FWindow.CancelPending; }
    void ShowLoadingStatus(int AIndex, int ACount) override {
        // The first and the last count always show.
        if (AIndex != 1 && AIndex != ACount && FWindow.frmWait && FWindow.frmWait->isVisible() && !Due())
            return;
        FWindow.ShowLoadingStatus(AIndex, ACount);
        FShown.restart();
    }
    // The box names the photo: among many, "Stream read error" alone does not say which one to look at.
    void ShowReadError(const QString& AFile, const QString& AMessage) override {
        myProduct::MsgBox(&FWindow,
                          myProduct::GetLanguageText(QStringLiteral("Text.ErrorMessage")) + QStringLiteral(": ") +
                              PathForDisplay(QDir::toNativeSeparators(AFile)) + QStringLiteral("\r\n\r\n") + AMessage,
                          TMsgBox::MB_ICONERROR);
    }
    void RepaintNow() override { FWindow.repaint(); }
    void ClearePreviewAndMap() override { FWindow.ClearePreviewAndMap(); }
    // Disables the list commands and afterwards gives each back the state it had.
    void BusyChanged(bool ABusy) override {
        FWindow.gtvPhotoList->HoldStatusFit(ABusy);
        if (!ABusy) {
            for (const auto& [item, enabled] : FWasEnabled) {
                if (auto* widget = qobject_cast<QWidget*>(item.data()))
                    widget->setEnabled(enabled);
                if (auto* action = qobject_cast<QAction*>(item.data()))
                    action->setEnabled(enabled);
            }
            FWasEnabled.clear();
            // What the list holds now decides, not what it held when the command began.
            FWindow.UpdateCommandStates();
            return;
        }
        FWindow.CancelPending = false;
        for (const char* name : ListCommands) {
            const QString objectName = QString::fromLatin1(name);
            for (QWidget* widget : FWindow.findChildren<QWidget*>(objectName)) {
                FWasEnabled.emplace_back(widget, widget->isEnabled());
                widget->setEnabled(false);
            }
            for (QAction* action : FWindow.findChildren<QAction*>(objectName)) {
                FWasEnabled.emplace_back(action, action->isEnabled());
                action->setEnabled(false);
            }
        }
    }

private:
    bool Due() const { return !FShown.isValid() || FShown.elapsed() >= RepaintInterval; }

    TfrmMain& FWindow;
    QElapsedTimer FShown;
    std::vector<std::pair<QPointer<QObject>, bool>> FWasEnabled;
};

// The local files and folders of a drop, in the drop's order; other URLs are not ours to add.
QStringList DroppedItems(const QMimeData* AData) {
    QStringList items;
    if (!AData || !AData->hasUrls())
        return items;
    for (const QUrl& url : AData->urls())
        if (url.isLocalFile())
            // The name's bytes from the address itself: toLocalFile would take those that are not UTF-8 for U+FFFD.
            items << DecodePath(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
    return items;
}

// Handlers run commands to their end; a failure that escapes one is shown, never passed into the event loop.
void RunCommand(TfrmMain* AWindow, const std::function<void()>& ACommand) {
    try {
        ACommand();
    } catch (const std::exception& e) {
        myProduct::MsgBox(AWindow, QString::fromUtf8(e.what()), TMsgBox::MB_ICONERROR);
    }
}

} // namespace

TPhotoWorkflow& TfrmMain::Workflow() {
    if (!FWorkflow) {
        FWorkflowFeedback = std::make_shared<TWindowFeedback>(*this);
        FWorkflow = std::make_shared<TPhotoWorkflow>(*FPhotoList, FWorkflowFeedback.get(),
                                                     [pump = std::make_shared<TEventPump>()] { (*pump)(); });
        // Photos are read and copies written on worker threads, as tessaly-cli does; this thread keeps the list
        // and the window, and handles the user's input between photos.
        FWorkflow->SetWorkerThreads(QThread::idealThreadCount());
    }
    return *FWorkflow;
}

namespace {

// After an adding command: how many files were left out because the list held them already.
void ShowSkipped(TfrmMain& AWindow, TPhotoWorkflow& AWorkflow, QString& AHint) {
    const int skipped = AWorkflow.SkippedDuplicates();
    AHint = skipped == 0 ? QString()
                         : myProduct::GetLanguageText(QStringLiteral("Text.SkippedDuplicates")).arg(skipped);
    AWindow.UpdateSummary();
    if (!AHint.isEmpty() && AWindow.plSummary->isHidden()) {
        AWindow.lbSummary->setText(AHint);
        AWindow.btnOpenOutput->hide();
        AWindow.btnShowFailures->hide();
        AWindow.plSummary->show();
    }
}

} // namespace

void TfrmMain::btnAddPhotoClick() {
    RunCommand(this, [this] {
        if (Workflow().AddPhotosByDialog())
            ShowSkipped(*this, Workflow(), FSummaryHint);
    });
}

void TfrmMain::btnAddFolderClick() {
    RunCommand(this, [this] {
        if (Workflow().AddPhotosByFolderPicker())
            ShowSkipped(*this, Workflow(), FSummaryHint);
    });
}

void TfrmMain::WMDropFiles(const QStringList& AItems) {
    RunCommand(this, [this, AItems] {
        if (Workflow().AddDroppedItems(AItems))
            ShowSkipped(*this, Workflow(), FSummaryHint);
    });
}

void TfrmMain::btnCleanClick() {
    RunCommand(this, [this] {
        const int runs = Workflow().CleanRuns();
        if (!Workflow().CleanAllPhotos() || Workflow().CleanRuns() == runs)
            return; // busy, or no folder chosen
        FSummaryShown = true;
        FSummaryHint.clear();
        UpdateSummary();
    });
}

void TfrmMain::btnCleanCurrentClick() {
    RunCommand(this, [this] {
        const QVector<int> rows = SelectedRows();
        const int runs = Workflow().CleanRuns();
        if (rows.isEmpty() || !Workflow().CleanPhotos(rows) || Workflow().CleanRuns() == runs)
            return;
        FSummaryShown = true;
        FSummaryHint.clear();
        UpdateSummary();
        // The panel showed the photo as it was before: its position may be gone now.
        const int focused = FPhotoList->FocusedRow();
        if (focused >= 0)
            gtvPhotoListFocusedRecordChanged(focused);
    });
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* AEvent) {
    if (!Workflow().Busy() && !DroppedItems(AEvent->mimeData()).isEmpty())
        AEvent->acceptProposedAction();
}

void TfrmMain::dragMoveEvent(QDragMoveEvent* AEvent) {
    if (!Workflow().Busy() && !DroppedItems(AEvent->mimeData()).isEmpty())
        AEvent->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* AEvent) {
    const QStringList items = DroppedItems(AEvent->mimeData());
    if (items.isEmpty() || Workflow().Busy()) {
        AEvent->ignore();
        return;
    }
    AEvent->acceptProposedAction();
    // The drop source waits until the drop event returns: the adding runs right after it instead.
    QMetaObject::invokeMethod(
        this, [this, items] { WMDropFiles(items); }, Qt::QueuedConnection);
}
