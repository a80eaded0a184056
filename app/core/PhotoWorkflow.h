#pragma once

#include "app/core/PhotoList.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

struct TSurveyedPhoto;

// What the photo workflow shows while it works. The window answers with its wait window, message boxes and
// panel; tessaly-cli prints errors; every member does nothing by default.
class IWorkflowFeedback {
public:
    virtual ~IWorkflowFeedback() = default;
    virtual void ShowWaitInfo(const QString& AInfo, bool ShowIcon) { (void)AInfo, (void)ShowIcon; }
    virtual void HideWait() {}
    // "Text.LoadingAndScanning" followed by AIndex/ACount, without animation.
    virtual void ShowLoadingStatus(int AIndex, int ACount) { (void)AIndex, (void)ACount; }
    // Cleaning is about to write the copy of AFile, the AIndex-th of ACount (from 1).
    virtual void ShowCleaning(int AIndex, int ACount, const QString& AFile) { (void)AIndex, (void)ACount, (void)AFile; }
    // A photo whose metadata cannot be read (the window shows "Text.ErrorMessage" + ": " + AMessage).
    virtual void ShowReadError(const QString& AFile, const QString& AMessage) { (void)AFile, (void)AMessage; }
    // Repaint the window at once (after a dialog closed, when a drop arrives).
    virtual void RepaintNow() {}
    // Empties the preview and map panel (end of a cleaning run).
    virtual void ClearePreviewAndMap() {}
    // ABusy true while a command runs and processes pending events: commands that change the list must be
    // unavailable until it turns false again.
    virtual void BusyChanged(bool ABusy) { (void)ABusy; }
    // True once the user asked to stop the running clean; asked between photos.
    virtual bool CancelRequested() { return false; }
};

// How one row's cleaning ended.
struct TCleanOutcome {
    int Row = -1;
    QString Source; // colPath
    QString Target; // the file written (or that would have been), empty when no folder was known
    bool Failed = false;
    bool PositionRemoved = false; // the row had a position and its copy was written
    QString Message; // the error's message when Failed
    // The copy's file name is not the photo's: the name was taken (by another copy of the run, or by a file
    // already in the folder that is kept).
    bool Renamed = false;
    bool Cancelled = false; // the user cancelled the run at this row's taken name: nothing written
    bool Unsupported = false; // a type Tessaly cannot clean: listed only, never copied (Message says so)
    QString Location; // the photo's colLocation before cleaning ("lat,lon"; empty for none)
    QString Places;   // where the photo held position data (TStatusEntry::Places) before cleaning
    QString Type;     // what the file is by its content
};

// What a cleaning run does where a copy's name holds a file with other content. A file with the very bytes of the
// copy is replaced in any case (a run done again).
enum class TNameClash {
    Ask,      // the window's question, once per run: Replace, Keep both (the default) or Cancel
    KeepBoth, // the copy takes the next free name, "NAME (2).jpg"
    Replace,  // the copy replaces the file
    Cancel,   // the run stops (the answer Cancel)
};

// The photo workflow without widgets: adding photos, reading their GPS position into the list, cleaning.
// The window and tessaly-cli both drive it. Dialogs go through myTool's shell object. Long loops call
// ProcessEvents between items (QCoreApplication::processEvents in the window, nothing elsewhere); while
// they run the workflow is Busy and refuses a second command.
class TPhotoWorkflow {
public:
    using TProcessEvents = std::function<void()>;

    // AList and AFeedback must outlive the workflow; AFeedback may be null.
    explicit TPhotoWorkflow(TPhotoList& AList, IWorkflowFeedback* AFeedback = nullptr,
                            TProcessEvents AProcessEvents = {});

    TPhotoList& List() { return FList; }
    bool Busy() const { return FBusyDepth > 0; }

    // The output folder of the last cleaning, ending with a separator; empty until one was chosen.
    QString FOutputPath;

    // Reads one photo and appends its row with colLocation, colDFM and colAddress; returns the row's position,
    // or -1 (error already reported through ShowReadError, no row, FID unchanged).
    // A file that is no photo or video by its content gives -1 too: counted in SkippedFiles when AInFolder, else
    // reported as a read error naming it.
    int LoadJPGGPSData(const QString& AFile, bool AInFolder = false);
    // Adds one photo or video, judged by its content: row, status entry, status picture and text. A type Tessaly
    // cannot clean gets the "not supported" mark and text; anything else is no photo (see LoadJPGGPSData). A file
    // the list holds already is not added again (counted in SkippedDuplicates).
    void AddFileToList(const QString& AFile, bool AInFolder = false);
    // Files inside added folders that were no photo or video, skipped.
    int SkippedFiles() const { return FSkippedFiles; }
    // Adds every file below AFolder, subfolders included, with its own i/n counter; hides the wait at the end.
    void AddPhotoByFolder(const QString& AFolder);
    // Focuses the first row when the list has one.
    void SetDefaultSelect();

    // Commands. Each returns false when it did not run because another command is still running.
    // The file dialog (several files at once), then adds the chosen files.
    bool AddPhotosByDialog();
    // The folder picker, then adds everything below the chosen folder.
    bool AddPhotosByFolderPicker();
    // Adds files and folders in the given order as a drop does: folders recursively, other names as files.
    bool AddDroppedItems(const QStringList& AItems);
    // Asks for the output folder ("Text.FolderToSaveYourPhotos"), then cleans every row into it.
    bool CleanAllPhotos();
    // Cleans every row into AOutputPath (which becomes FOutputPath); one outcome per row, in list order.
    QVector<TCleanOutcome> CleanAllInto(const QString& AOutputPath);
    // AddDroppedItems(AItems) and then CleanAllInto(AOutputPath), with each photo's copy begun as soon as its row
    // is in: the same rows, names, outcomes and copies. Only where no photo's copy could ever be named after a
    // listed photo (none of them is in AOutputPath, nor is a link there to one): otherwise nothing happens and the
    // answer is empty. AOutputPath must exist.
    std::optional<QVector<TCleanOutcome>> AddAndCleanInto(const QStringList& AItems, const QString& AOutputPath);
    // Cleans the focused row into FOutputPath; asks for a folder first when none is known yet.
    bool CleanCurrentPhoto();
    // Cleans the rows at ARows (positions, ascending) into FOutputPath as CleanCurrentPhoto does the focused one,
    // one after the other with the wait window; Cancel stops before the next.
    bool CleanPhotos(const QVector<int>& ARows);
    // How many cleaning runs ended so far (each full run and each CleanPhotos that wrote anything).
    int CleanRuns() const { return FCleanRuns; }
    // The outcomes of the last cleaning command (CleanAllInto, CleanCurrentPhoto); empty before the first.
    const QVector<TCleanOutcome>& LastRun() const { return FLastRun; }
    // Files the last adding command left out because the list already held them.
    int SkippedDuplicates() const { return FSkippedDuplicates; }

    // The listed photos that lie directly in AFolder: cleaning into AFolder writes over them (in place).
    QStringList ListedPhotosIn(const QString& AFolder) const;
    // Where the folder picker starts: the last output folder, the pictures folder or the home folder, whichever
    // comes first and holds no listed photo, so that a quick "OK" never means cleaning in place.
    QString OutputFolderStart() const;

    // Cleans one row: writes the copy (first free name of this run) without any GPS directory. A row with a
    // position then shows the green tick and loses its position texts; a failure shows its message with the red
    // pin.
    TCleanOutcome ClearGPSData(int ARowIndex);

    // How many photos are read (when added) and cleaned at once; 1 (the default, and what the window uses) does
    // them one after the other on the calling thread. With more, the calling thread and AThreads - 1 worker threads
    // read the photos and write the copies, while the calling thread keeps the list, the names and the feedback,
    // in list order as before.
    void SetWorkerThreads(int AThreads) { FWorkerThreads = std::max(1, AThreads); }
    // What a run does with taken names; Ask by default (and KeepBoth where no box can be shown).
    void SetNameClash(TNameClash APolicy) { FNameClash = APolicy; }

private:
    class TBusyScope;
    struct TPendingClean;
    // The first half of ClearGPSData: the row's copy name (taken against the names of this run); false for a
    // row that does not exist.
    bool BeginClean(int ARowIndex, TPendingClean& AClean);
    // The second half: the row shows how the writing ended (AError, or success).
    void FinishClean(TPendingClean& AClean, std::exception_ptr AError);
    // The folder picker, then the in-place question when the folder holds listed photos; empty when cancelled
    // or answered No.
    QString AskOutputFolder();
    // True when AFolder holds no listed photo, or the user agrees (default No) to clean those photos in place.
    bool ConfirmInPlace(const QString& AFolder);
    void AddFiles(const QStringList& AFiles);
    void ProcessEvents();
    bool Cancelled();
    // True when AFile (as the file system compares paths) is listed already or was added earlier in this command.
    bool AlreadyListed(const QString& AFile);
    void BeginCleanRun();
    // The copy's name: FOutputPath + the photo's file name, numbered when this run already used it; ATargetKey
    // gets its comparable form.
    // ANewSize >= 0 looks for a free name for a copy of that many bytes whose first name was taken: names already
    // refused in this run, names planned for copies being written and files of another size are passed over.
    QString TargetFor(int ARowIndex, const QString& ASource, QString& ATargetKey, qint64 ANewSize = -1);
    // A copy whose name held another file (ETargetTaken in AError): the run's answer decides, asked once in the
    // window; the copy is written again (over the file, or under the next free name). Returns what the last
    // write threw, null when it succeeded.
    std::exception_ptr ResolveTakenName(TPendingClean& AClean, std::exception_ptr AError);
    TNameClash AskNameClash();

    TPhotoList& FList;
    IWorkflowFeedback* FFeedback;
    TProcessEvents FProcessEvents;
    int FBusyDepth = 0;
    // The user agreed to clean photos of FOutputPath in place.
    bool FInPlaceConfirmed = false;
    // Targets written by the current cleaning run, and the photos of the list, as comparable paths.
    QSet<QString> FRunTargets;
    QSet<QString> FListedPhotos;
    QVector<QString> FRowKeys; // the comparable path of each row's photo
    // Per file name, the number its last numbered copy of this run got (where the next search starts).
    QHash<QString, int> FNextNumber;
    // Canonical forms of the folders met in the current run, by absolute path.
    QHash<QString, QString> FCanonicalFolders;
    // Where the photo read last holds position data (TStatusEntry::Places), for the row it is added as.
    QString FLastPlaces;
    bool FLastDoubt = false; // the second look saw signs of a position that the readers did not

    int FWorkerThreads = 1;
    int FSkippedFiles = 0;
    QString FLastType; // the type of the file read last
    TNameClash FNameClash = TNameClash::Ask;
    TNameClash FRunClash = TNameClash::Ask; // this run's answer
    // Comparable names this run found taken by other files, and those planned for copies being written.
    QSet<QString> FTakenNames;
    QSet<QString> FPlannedTargets;
    QVector<TCleanOutcome> FLastRun;
    int FCleanRuns = 0;
    int FSkippedDuplicates = 0;
    // The comparable paths of the listed photos while a command adds photos; rebuilt when a command begins.
    std::optional<QSet<QString>> FListedForAdding;
    QHash<QString, QString> FAddingFolders;
    // Positions of the photos about to be added, read on worker threads; null when none are.
    class TReadAhead;
    TReadAhead* FReadAhead = nullptr;
    // While set, the last photo LoadJPGGPSData read, open and surveyed, for the clean that follows at once.
    std::shared_ptr<TSurveyedPhoto>* FKeepSurveyed = nullptr;
    // Reads AFiles ahead while the scope lasts (with more than one worker thread).
    class TReadAheadScope;
    // The copies of one cleaning run.
    class TCleanRun;
};
