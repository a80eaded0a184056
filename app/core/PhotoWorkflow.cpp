#include "app/core/PhotoWorkflow.h"

#include <algorithm>

#include "app/core/FailureReason.h"
#include "app/core/GpsText.h"
#include "app/core/PhotoEngine.h"
#include "exif/Exceptions.h"
#include "clean/Pipeline.h"
#include "product/myProduct.h"
#include "util/PathBytes.h"
#include "util/myTool.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace {

// Runs AAction when the scope ends, also when an exception leaves it.
template <typename F> class TFinally {
public:
    explicit TFinally(F AAction) : FAction(std::move(AAction)) {}
    ~TFinally() { FAction(); }
    TFinally(const TFinally&) = delete;
    TFinally& operator=(const TFinally&) = delete;

private:
    F FAction;
};

// The name patterns of the types that are cleaned, for the photo picker. Patterns may be matched
// case-sensitively: each extension in lower, upper and capitalised spelling. The picked files are still judged by
// their content.
QString PickerPatterns() {
    static const char* const Extensions[] = {"jpg", "jpeg", "heic", "heif", "avif", "mp4", "mov", "3gp", "m4v",
                                             "webp", "png",  "tif",  "tiff", "dng",  "cr2", "nef", "arw", "cr3"};
    QStringList patterns;
    for (const char* extension : Extensions) {
        const QString lower = QString::fromLatin1(extension);
        const QString capitalised = lower.left(1).toUpper() + lower.mid(1);
        for (const QString& spelling : {lower, lower.toUpper(), capitalised})
            if (!patterns.contains(QStringLiteral("*.") + spelling))
                patterns << QStringLiteral("*.") + spelling;
    }
    return patterns.join(QLatin1Char(';'));
}

// What is wrong and where, when the engine can tell ("Exif data ends at byte 1200 of 5000"), else the message,
// in the words of the user's language for its kind of failure ("%1" in English, whose words the engine's are).
QString ExceptionMessage(const std::exception& AError) {
    const QString detail = QString::fromUtf8(ErrorText(AError));
    const char* key = "Text.ErrorCannotRead";
    if (dynamic_cast<const EFOpenError*>(&AError))
        key = "Text.ErrorCannotOpen";
    else if (dynamic_cast<const ELocationNotRemovable*>(&AError))
        key = "Text.ErrorNotRemovable";
    else if (dynamic_cast<const EWriteError*>(&AError))
        key = "Text.ErrorCannotWrite";
    const QString words = myProduct::GetLanguageText(QLatin1String(key));
    return words.contains(QLatin1String("%1")) ? QString(words).replace(QLatin1String("%1"), detail) : detail;
}

// A path as the file system would compare it: canonical where the file exists, otherwise the canonical folder
// and the name. Used to keep a run's copies from landing on each other or on a listed photo. AFolders keeps the
// canonical folders met so far: a run's photos share a few folders, and resolving every path anew costs a system
// call per path component.
// Paths reach the system through util/PathBytes.h, so that names that are not UTF-8 keep their bytes.
QString ComparablePath(const QString& APath, QHash<QString, QString>& AFolders) {
    const QFileInfo info(APath); // only for taking the text apart
    QString result;
    if (PathIsLink(APath) && PathExists(APath)) {
        result = CanonicalPath(APath);
    } else {
        const QString absoluteFolder = info.absolutePath();
        auto folder = AFolders.constFind(absoluteFolder);
        if (folder == AFolders.constEnd())
            folder = AFolders.insert(absoluteFolder, CanonicalPath(absoluteFolder));
        result =
            folder->isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : *folder + QLatin1Char('/') + info.fileName();
    }
#ifdef Q_OS_WIN
    result = result.toLower();
#endif
    return result;
}

QString NotSupportedText() {
    return myProduct::GetLanguageTextOr(QStringLiteral("Text.NotSupported"),
                                        QStringLiteral("Not supported: position not checked"));
}

// Every file below AFolder in name order (numbers by value: IMG_2 before IMG_10), not in whatever order the
// file system keeps them, so that a folder lists the same way on every machine.
QStringList FilesBelowInNameOrder(const QString& AFolder) {
    QStringList files = myTool::EnumFolder(AFolder, true, false);
    std::sort(files.begin(), files.end(),
              [](const QString& A, const QString& B) { return myTool::NaturalCompare(A, B) < 0; });
    return files;
}

// "NAME (k).EXT" for a file name "NAME.EXT".
QString NumberedName(const QString& AName, int ANumber) {
    const int dot = AName.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral(" (%1)").arg(ANumber);
    if (dot < 0)
        return AName + suffix;
    return AName.left(dot) + suffix + AName.mid(dot);
}

} // namespace

// Marks the workflow busy for the life of a command; the feedback hears only the outermost change.
class TPhotoWorkflow::TBusyScope {
public:
    explicit TBusyScope(TPhotoWorkflow& AOwner) : FOwner(AOwner) {
        if (FOwner.FBusyDepth++ == 0 && FOwner.FFeedback)
            FOwner.FFeedback->BusyChanged(true);
    }
    ~TBusyScope() {
        if (--FOwner.FBusyDepth > 0)
            return;
        FOwner.FListedForAdding.reset(); // the user may remove rows now
        if (FOwner.FFeedback)
            FOwner.FFeedback->BusyChanged(false);
    }
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    TPhotoWorkflow& FOwner;
};

namespace {

// Work handed to a pool, or done here and now without one; its result, or what it throws, comes through Get. Until
// a pool thread starts it, the thread that waits for results may do it itself: on a busy machine a thread takes
// longer to go to sleep and wake up again than a photo takes to read.
template <typename R> class TPooledWork {
public:
    TPooledWork() = default;
    template <typename F>
    TPooledWork(QThreadPool* APool, F AWork) : FState(std::make_shared<TState>(std::move(AWork))) {
        FResult = FState->Task.get_future();
        if (APool)
            APool->start([state = FState] { state->RunOnce(); });
        else
            FState->RunOnce();
    }
    // Does the work here unless a thread has started it; true when it did.
    bool RunHere() { return FState && FState->RunOnce(); }
    // Asked over and over while waiting: a flag, where asking the future costs a system call each time.
    bool Done() const { return FState ? FState->Finished.load(std::memory_order_acquire)
                                      : FResult.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    R Get() { return FResult.get(); }

private:
    struct TState {
        template <typename F> explicit TState(F AWork) : Task(std::move(AWork)) {}
        bool RunOnce() {
            if (Started.load(std::memory_order_relaxed) || Started.exchange(true))
                return false;
            Task();
            Finished.store(true, std::memory_order_release);
            return true;
        }
        std::atomic<bool> Started{false}, Finished{false};
        std::packaged_task<R()> Task;
    };
    std::shared_ptr<TState> FState;
    std::future<R> FResult;
};

// Until the oldest work of AQueue is done, does here the newest that no thread has started.
template <typename TQueue, typename FWorkOf> void HelpUntilOldestDone(TQueue& AQueue, FWorkOf AWorkOf) {
    while (!AWorkOf(AQueue.front()).Done())
        if (std::none_of(AQueue.rbegin(), AQueue.rend(), [&](auto& AItem) { return AWorkOf(AItem).RunHere(); }))
            return;
}

// Photos handed to each worker thread ahead of the one the calling thread waits for: a thread takes longer to
// wake up than a small photo takes to read, so with fewer the threads would wait for work. While the calling
// thread also reads the photos for the list, a longer queue lets it read on before it has to help with copies.
constexpr int QueuedPerThread = 16;

// Pool threads for AThreads working threads: the thread that waits for the results works too.
int PoolThreads(int AThreads) {
    return std::max(1, AThreads - 1);
}

} // namespace

// Reads the positions of photos about to be added on worker threads, a few ahead of the one being added.
class TPhotoWorkflow::TReadAhead {
public:
    TReadAhead(QStringList AFiles, int AThreads)
        : FFiles(std::move(AFiles)), FWindow(std::size_t(QueuedPerThread * AThreads)) {
        FPool.setMaxThreadCount(PoolThreads(AThreads));
        Fill();
    }
    // Photos not yet started are not read; the pool waits for those being read.
    ~TReadAhead() { FPool.clear(); }
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;

    // What reading AFile gives (a read error is thrown as reading it here would throw it); nothing when AFile is
    // not the next photo read ahead.
    std::optional<TGpsTagTexts> Take(const QString& AFile) {
        // Names skipped by the adding (a folder named like a photo) are dropped on the way.
        while (!FQueue.empty() && FQueue.front().first != AFile) {
            FQueue.pop_front();
            Fill();
        }
        if (FQueue.empty())
            return std::nullopt;
        HelpUntilOldestDone(FQueue, [](auto& AItem) -> TPooledWork<TGpsTagTexts>& { return AItem.second; });
        TPooledWork<TGpsTagTexts> read = std::move(FQueue.front().second);
        FQueue.pop_front();
        Fill();
        return read.Get();
    }

private:
    void Fill() {
        while (FQueue.size() < FWindow && FNext < FFiles.size()) {
            const QString file = FFiles[FNext++];
            FQueue.emplace_back(file, TPooledWork<TGpsTagTexts>(&FPool, [file] { return ReadGPSTagTexts(file, {}); }));
        }
    }

    QStringList FFiles;
    qsizetype FNext = 0;
    std::size_t FWindow;
    std::deque<std::pair<QString, TPooledWork<TGpsTagTexts>>> FQueue;
    QThreadPool FPool; // last: its threads are done before the queue goes
};

class TPhotoWorkflow::TReadAheadScope {
public:
    TReadAheadScope(TPhotoWorkflow& AOwner, const QStringList& AFiles) : FOwner(AOwner), FOuter(AOwner.FReadAhead) {
        if (AOwner.FWorkerThreads > 1) {
            FReadAhead = std::make_unique<TReadAhead>(AFiles, AOwner.FWorkerThreads);
            AOwner.FReadAhead = FReadAhead.get();
        }
    }
    ~TReadAheadScope() { FOwner.FReadAhead = FOuter; }
    TReadAheadScope(const TReadAheadScope&) = delete;
    TReadAheadScope& operator=(const TReadAheadScope&) = delete;

private:
    TPhotoWorkflow& FOwner;
    TReadAhead* FOuter;
    std::unique_ptr<TReadAhead> FReadAhead;
};

TPhotoWorkflow::TPhotoWorkflow(TPhotoList& AList, IWorkflowFeedback* AFeedback, TProcessEvents AProcessEvents)
    : FList(AList), FFeedback(AFeedback), FProcessEvents(std::move(AProcessEvents)) {}

void TPhotoWorkflow::ProcessEvents() {
    if (FProcessEvents)
        FProcessEvents();
}

int TPhotoWorkflow::LoadJPGGPSData(const QString& AFile, bool AInFolder) {
    TGpsTagTexts tags;
    try {
        std::optional<TGpsTagTexts> readAhead;
        if (FReadAhead)
            readAhead = FReadAhead->Take(AFile);
        tags = readAhead ? *readAhead : ReadGPSTagTexts(AFile, [this] { ProcessEvents(); }, FKeepSurveyed);
    } catch (const std::exception& e) {
        if (FFeedback)
            FFeedback->ShowReadError(AFile, ExceptionMessage(e));
        return -1;
    }
    if (!tags.Type) {
        if (AInFolder)
            ++FSkippedFiles;
        else if (FFeedback)
            FFeedback->ShowReadError(AFile, QStringLiteral("Not a photo or video (its content is of no known type)"));
        return -1;
    }
    const int row = FList.AppendRow();
    FList.FID += 1;
    FLastType = QString::fromUtf8(tags.Type->Name.data(), static_cast<qsizetype>(tags.Type->Name.size()));
    FLastPlaces = QString::fromStdString(LocationPlacesText(tags.Places));
    FLastDoubt = !tags.Doubts.empty();
    if (tags.Complete()) {
        const QString dfm = GPSDFMText(tags.LatRef, tags.Lat, tags.LonRef, tags.Lon);
        FList.WriteCell(row, TPhotoList::colLocation, GPSLocationText(tags.LatRef, tags.Lat, tags.LonRef, tags.Lon));
        FList.WriteCell(row, TPhotoList::colDFM, dfm);
        FList.WriteCell(row, TPhotoList::colAddress,
                        myProduct::GetLanguageText(QStringLiteral("Text.GPSLocation")) + QStringLiteral(": ") + dfm);
    } else {
        FList.WriteCell(row, TPhotoList::colLocation, QString());
        FList.WriteCell(row, TPhotoList::colDFM, QString());
        FList.WriteCell(row, TPhotoList::colAddress, QString());
    }
    return row;
}

bool TPhotoWorkflow::AlreadyListed(const QString& AFile) {
    if (!FListedForAdding) {
        FListedForAdding.emplace();
        FAddingFolders.clear();
        for (int i = 0; i < FList.RowCount(); ++i)
            FListedForAdding->insert(ComparablePath(FList.ReadCell(i, TPhotoList::colPath), FAddingFolders));
    }
    const QString key = ComparablePath(AFile, FAddingFolders);
    if (FListedForAdding->contains(key))
        return true;
    FListedForAdding->insert(key);
    return false;
}

void TPhotoWorkflow::AddFileToList(const QString& AFile, bool AInFolder) {
    const bool listed = AlreadyListed(AFile);
    if (!Busy())
        FListedForAdding.reset(); // rows may go before the next call
    if (listed) {
        ++FSkippedDuplicates;
        return;
    }
    const int row = LoadJPGGPSData(AFile, AInFolder);
    if (row < 0)
        return;
    FList.BeginUpdate();
    TFinally endUpdate([this] { FList.EndUpdate(); });
    const int id = FList.FID;
    FList.AddStatusEntry();
    FList.SetStatusValue(id, id);
    FList.WriteCell(row, TPhotoList::colStatus, id);
    FList.WriteCell(row, TPhotoList::colID, id);
    FList.WriteCell(row, TPhotoList::colPath, AFile);
    FList.SetStatusPlaces(id, FLastPlaces);
    const TFileType* type = FileTypeNamed(FLastType.toStdString());
    FList.SetStatusType(id, FLastType, type && type->Cleanable);
    const QString address = FList.ReadCell(row, TPhotoList::colAddress);
    if (type && !type->Cleanable)
        // Never read for a position: neither the tick nor the pin may stand for it.
        FList.SetStatus(id, TPhotoStatus::NotSupported);
    else if (address.isEmpty() && FLastDoubt)
        FList.SetStatus(id, TPhotoStatus::HasPosition, QString(), MayHoldPositionText());
    else if (address.isEmpty())
        FList.SetStatus(id, TPhotoStatus::NoPosition);
    else
        FList.SetStatus(id, TPhotoStatus::HasPosition, QString(), address);
}

void TPhotoWorkflow::AddPhotoByFolder(const QString& AFolder) {
    TBusyScope busy(*this);
    TFinally hide([this] {
        if (FFeedback)
            FFeedback->HideWait();
    });
    const QStringList files = FilesBelowInNameOrder(AFolder);
    TReadAheadScope readAhead(*this, files);
    const int count = static_cast<int>(files.size());
    // Reading a photo processes pending events itself; none in between.
    for (int i = 0; i < count; ++i) {
        if (FFeedback)
            FFeedback->ShowLoadingStatus(i + 1, count);
        AddFileToList(files[i], true);
    }
}

void TPhotoWorkflow::SetDefaultSelect() {
    if (FList.RowCount() > 0)
        FList.FocusRow(0);
}

void TPhotoWorkflow::AddFiles(const QStringList& AFiles) {
    TBusyScope busy(*this);
    TFinally hide([this] {
        if (FFeedback)
            FFeedback->HideWait();
    });
    TReadAheadScope readAhead(*this, AFiles);
    const int count = static_cast<int>(AFiles.size());
    for (int i = 0; i < count; ++i) {
        if (FFeedback)
            FFeedback->ShowLoadingStatus(i + 1, count);
        ProcessEvents();
        AddFileToList(AFiles[i]);
    }
    SetDefaultSelect();
}

bool TPhotoWorkflow::AddPhotosByDialog() {
    if (Busy())
        return false;
    FSkippedDuplicates = 0;
    const QStringList files = myTool::Shell().OpenFileDialog(
        myProduct::GetLanguageText(QStringLiteral("Text.PhotosAndVideos")) + QLatin1Char('|') + PickerPatterns(),
        true);
    if (files.isEmpty())
        return true;
    if (FFeedback)
        FFeedback->RepaintNow();
    AddFiles(files);
    return true;
}

bool TPhotoWorkflow::AddPhotosByFolderPicker() {
    if (Busy())
        return false;
    FSkippedDuplicates = 0;
    const QString folder = myTool::OpenFolder(QString(), false);
    if (!folder.isEmpty() && PathIsFolder(folder))
        AddPhotoByFolder(folder);
    SetDefaultSelect();
    return true;
}

bool TPhotoWorkflow::AddDroppedItems(const QStringList& AItems) {
    if (Busy())
        return false;
    FSkippedDuplicates = 0;
    TBusyScope busy(*this);
    TFinally hide([this] {
        if (FFeedback)
            FFeedback->HideWait();
    });
    TReadAheadScope readAhead(*this, AItems);
    const int count = static_cast<int>(AItems.size());
    if (FFeedback)
        FFeedback->RepaintNow();
    for (int i = 0; i < count; ++i) {
        if (FFeedback)
            FFeedback->ShowLoadingStatus(i + 1, count);
        ProcessEvents();
        const QString& item = AItems[i];
        if (PathIsFolder(item))
            AddPhotoByFolder(item);
        else
            AddFileToList(item);
    }
    SetDefaultSelect();
    return true;
}

bool TPhotoWorkflow::CleanAllPhotos() {
    if (Busy())
        return false;
    if (FList.RowCount() == 0)
        return true;
    FOutputPath = AskOutputFolder();
    if (FOutputPath.isEmpty())
        return true;
    CleanAllInto(FOutputPath);
    return true;
}

QStringList TPhotoWorkflow::ListedPhotosIn(const QString& AFolder) const {
    QStringList photos;
    if (AFolder.isEmpty())
        return photos;
    const QString folder = myTool::IncludeTrailingPathDelimiter(AFolder);
    QHash<QString, QString> folders;
    for (int i = 0; i < FList.RowCount(); ++i) {
        const QString photo = FList.ReadCell(i, TPhotoList::colPath);
        // The same test the copy's name meets: the copy would be the photo itself.
        if (ComparablePath(folder + QFileInfo(photo).fileName(), folders) == ComparablePath(photo, folders))
            photos << photo;
    }
    return photos;
}

QString TPhotoWorkflow::OutputFolderStart() const {
    const QString candidates[] = {FOutputPath, QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                                  QDir::homePath()};
    for (const QString& folder : candidates)
        if (!folder.isEmpty() && PathIsFolder(folder) && ListedPhotosIn(folder).isEmpty())
            return myTool::IncludeTrailingPathDelimiter(folder);
    return myTool::IncludeTrailingPathDelimiter(QDir::homePath());
}

bool TPhotoWorkflow::ConfirmInPlace(const QString& AFolder) {
    if (ListedPhotosIn(AFolder).isEmpty())
        return true;
    const std::uint32_t answer =
        myProduct::MsgBox(nullptr, myProduct::GetLanguageText(QStringLiteral("Text.CleanInPlace")),
                          TMsgBox::MB_YESNO | TMsgBox::MB_ICONWARNING | TMsgBox::MB_DEFBUTTON2);
    FInPlaceConfirmed = answer == TMsgBox::IDYES;
    return FInPlaceConfirmed;
}

QString TPhotoWorkflow::AskOutputFolder() {
    FInPlaceConfirmed = false;
    const QString folder = myTool::OpenFolder(myProduct::GetLanguageText(QStringLiteral("Text.FolderToSaveYourPhotos")),
                                              true, OutputFolderStart());
    if (folder.isEmpty())
        return {};
    // A name typed for a folder that does not exist yet asks for it to be made.
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        myProduct::MsgBox(
            nullptr,
            myProduct::GetLanguageText(QStringLiteral("Text.FolderNotCreated")).arg(QDir::toNativeSeparators(folder)),
            TMsgBox::MB_OK | TMsgBox::MB_ICONERROR);
        return {};
    }
    if (!ConfirmInPlace(folder))
        return {};
    return folder;
}

struct TPhotoWorkflow::TPendingClean {
    TCleanOutcome Outcome;
    int ID = 0;
    bool HasPosition = false;
    QString TargetKey; // the target as ComparablePath gives it
    TPooledWork<void> Written;
};

// One cleaning run into AOutputPath (which becomes FOutputPath), the workflow busy meanwhile. Copies are begun in
// list order and each is written on the pool (or at once without one); a row shows its outcome only once every
// earlier row has.
class TPhotoWorkflow::TCleanRun {
public:
    TCleanRun(TPhotoWorkflow& AOwner, const QString& AOutputPath)
        : FOwner(AOwner), FBusy(AOwner), FProcessing(myProduct::GetLanguageText(QStringLiteral("Text.Processing"))) {
        FPool.setMaxThreadCount(PoolThreads(AOwner.FWorkerThreads));
        AOwner.FOutputPath = myTool::IncludeTrailingPathDelimiter(AOutputPath);
        AOwner.BeginCleanRun();
    }
    ~TCleanRun() {
        if (!FOwner.FFeedback)
            return;
        FOwner.FFeedback->ClearePreviewAndMap();
        FOwner.FFeedback->HideWait();
    }
    TCleanRun(const TCleanRun&) = delete;
    TCleanRun& operator=(const TCleanRun&) = delete;

    // Begins the copy of row ARow (after those of the rows begun before); the feedback counts it as AStep out of
    // ACount.
    // ASurveyed: the photo of the row as its listing opened and surveyed it, if it was just read.
    void Start(int ARow, int AStep, int ACount, std::shared_ptr<TSurveyedPhoto> ASurveyed = {}) {
        TPhotoWorkflow& owner = FOwner;
        owner.ProcessEvents();
        if (owner.FFeedback) {
            owner.FFeedback->ShowWaitInfo(QStringLiteral("%1: %2/%3...").arg(FProcessing).arg(AStep).arg(ACount), true);
            owner.FFeedback->ShowCleaning(AStep, ACount, owner.FList.ReadCell(ARow, TPhotoList::colPath));
        }
        TPendingClean clean;
        if (owner.FRunClash == TNameClash::Cancel || !owner.BeginClean(ARow, clean))
            return;
        // The name a copy still being written takes is free again if that copy fails: wait for it, then choose.
        if (!clean.TargetKey.isEmpty() &&
            std::any_of(FWriting.begin(), FWriting.end(),
                        [&](const TPendingClean& AOther) { return AOther.TargetKey == clean.TargetKey; })) {
            while (!FWriting.empty())
                FinishOldest();
            owner.BeginClean(ARow, clean);
        }
        const bool pooled = owner.FWorkerThreads > 1;
        clean.Written =
            TPooledWork<void>(pooled ? &FPool : nullptr,
                              [source = clean.Outcome.Source, target = clean.Outcome.Target,
                               write = !clean.Outcome.Unsupported, keepOther = owner.FRunClash != TNameClash::Replace,
                               surveyed = std::move(ASurveyed)] {
                                  if (write)
                                      WriteCleanCopy(source, target, keepOther, surveyed.get());
                              });
        FWriting.push_back(std::move(clean));
        while (FWriting.size() >= std::size_t(pooled ? QueuedPerThread * owner.FWorkerThreads : 1))
            FinishOldest();
    }

    // Waits for every copy begun; one outcome per row begun, in that order.
    QVector<TCleanOutcome> Finish() {
        while (!FWriting.empty())
            FinishOldest();
        return FOutcomes;
    }

private:
    void FinishOldest() {
        HelpUntilOldestDone(FWriting, [](TPendingClean& AClean) -> TPooledWork<void>& { return AClean.Written; });
        TPendingClean& clean = FWriting.front();
        std::exception_ptr error;
        try {
            clean.Written.Get();
        } catch (...) {
            error = std::current_exception();
        }
        FOwner.FinishClean(clean, error);
        if (!clean.Outcome.Cancelled)
            FOutcomes.append(clean.Outcome);
        FWriting.pop_front();
    }

    TPhotoWorkflow& FOwner;
    TBusyScope FBusy;
    const QString FProcessing;
    // Copies being written, oldest first.
    std::deque<TPendingClean> FWriting;
    QVector<TCleanOutcome> FOutcomes;
    QThreadPool FPool; // last: its threads are done before the copies go
};

QVector<TCleanOutcome> TPhotoWorkflow::CleanAllInto(const QString& AOutputPath) {
    if (Busy() || AOutputPath.isEmpty())
        return {};
    const int count = FList.RowCount();
    TCleanRun run(*this, AOutputPath);
    // Cancel stops before the next photo: the copies begun are finished and verified, and their rows say so.
    for (int i = 0; i < count && i < FList.RowCount() && !Cancelled() && FRunClash != TNameClash::Cancel; ++i)
        run.Start(i, i + 1, FList.RowCount());
    FLastRun = run.Finish();
    ++FCleanRuns;
    return FLastRun;
}

std::optional<QVector<TCleanOutcome>> TPhotoWorkflow::AddAndCleanInto(const QStringList& AItems,
                                                                      const QString& AOutputPath) {
    if (Busy() || AOutputPath.isEmpty())
        return std::nullopt;
    FSkippedDuplicates = 0;
    // The files AddDroppedItems reads, in its order.
    QStringList files;
    QVector<bool> inFolder;
    for (const QString& item : AItems) {
        if (PathIsFolder(item)) {
            const QStringList found = FilesBelowInNameOrder(item);
            files << found;
            inFolder.insert(inFolder.size(), found.size(), true);
        } else {
            files << item;
            inFolder << false;
        }
    }
    // A copy's name depends on the listed photos only where the comparable path of a name in the output folder
    // can be a photo's: a photo there (or a link to one from elsewhere), or a link there to a photo. Without
    // either, the rows that do not exist yet cannot change any name.
    const QString outputFolder = CanonicalPath(AOutputPath);
    if (outputFolder.isEmpty())
        return std::nullopt;
    QHash<QString, QString> folders;
    QVector<QString> keys(files.size());
    QSet<QString> photoKeys;
    int photos = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        ++photos;
        keys[i] = ComparablePath(files[i], folders);
        if (QFileInfo(keys[i]).path() == outputFolder)
            return std::nullopt;
        photoKeys.insert(keys[i]);
    }
    const QString outputPrefix = myTool::IncludeTrailingPathDelimiter(AOutputPath);
    for (const TFolderEntry& entry : ReadFolder(AOutputPath))
        if (entry.Link && photoKeys.contains(ComparablePath(outputPrefix + entry.Name, folders)))
            return std::nullopt;

    TCleanRun run(*this, AOutputPath);
    // Each photo is read here; its copy is written while the next ones are read.
    int photo = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (keys[i].isEmpty())
            continue;
        if (FFeedback)
            FFeedback->ShowLoadingStatus(++photo, photos);
        ProcessEvents();
        const int row = FList.RowCount();
        // The photo is opened and surveyed once: the listing's survey goes on to its clean.
        std::shared_ptr<TSurveyedPhoto> surveyed;
        {
            FKeepSurveyed = &surveyed;
            TFinally stopKeeping([this] { FKeepSurveyed = nullptr; });
            AddFileToList(files[i], inFolder[i]);
        }
        if (FList.RowCount() == row)
            continue; // not read (reported): no row
        FRowKeys.append(keys[i]);
        FListedPhotos.insert(keys[i]);
        run.Start(row, row + 1, photos, std::move(surveyed));
        if (FRunClash == TNameClash::Cancel)
            break;
    }
    SetDefaultSelect();
    return run.Finish();
}

bool TPhotoWorkflow::CleanCurrentPhoto() {
    if (Busy())
        return false;
    const int row = FList.FocusedRow();
    if (row < 0)
        return true;
    return CleanPhotos({row});
}

bool TPhotoWorkflow::CleanPhotos(const QVector<int>& ARows) {
    if (Busy())
        return false;
    if (ARows.isEmpty())
        return true;
    // Without a folder the copy would land in whatever the current folder happens to be: ask instead.
    if (FOutputPath.isEmpty()) {
        FOutputPath = AskOutputFolder();
        if (FOutputPath.isEmpty())
            return true;
    } else if (!FInPlaceConfirmed && !ConfirmInPlace(FOutputPath)) {
        return true; // the photo was added to the output folder's photos after the folder was chosen
    }
    if (ARows.size() == 1) {
        TBusyScope busy(*this);
        BeginCleanRun();
        FLastRun = {ClearGPSData(ARows.first())};
        ++FCleanRuns;
        return true;
    }
    TCleanRun run(*this, FOutputPath);
    const int count = static_cast<int>(ARows.size());
    for (int i = 0; i < count && !Cancelled(); ++i)
        if (ARows[i] >= 0 && ARows[i] < FList.RowCount())
            run.Start(ARows[i], i + 1, count);
    FLastRun = run.Finish();
    ++FCleanRuns;
    return true;
}

bool TPhotoWorkflow::Cancelled() {
    return FFeedback && FFeedback->CancelRequested();
}

void TPhotoWorkflow::BeginCleanRun() {
    FRunTargets.clear();
    FNextNumber.clear();
    FListedPhotos.clear();
    FCanonicalFolders.clear();
    FRowKeys.clear();
    FTakenNames.clear();
    FPlannedTargets.clear();
    FRunClash = FNameClash;
    for (int i = 0; i < FList.RowCount(); ++i) {
        FRowKeys.append(ComparablePath(FList.ReadCell(i, TPhotoList::colPath), FCanonicalFolders));
        FListedPhotos.insert(FRowKeys.back());
    }
}

QString TPhotoWorkflow::TargetFor(int ARowIndex, const QString& ASource, QString& ATargetKey, qint64 ANewSize) {
    const QString name = QFileInfo(ASource).fileName();
    const QString self = ARowIndex < FRowKeys.size() ? FRowKeys[ARowIndex] : ComparablePath(ASource, FCanonicalFolders);
    QString target = FOutputPath + name;
    // A copy may replace a file of an earlier run, but neither another copy of this run nor a listed photo
    // other than the row's own (writing into the photo's own folder cleans the photo itself).
    const auto taken = [&](const QString& ATarget) {
        ATargetKey = ComparablePath(ATarget, FCanonicalFolders);
        if (FRunTargets.contains(ATargetKey) || (ATargetKey != self && FListedPhotos.contains(ATargetKey)))
            return true;
        if (ANewSize < 0)
            return false;
        if (FTakenNames.contains(ATargetKey) || FPlannedTargets.contains(ATargetKey))
            return true;
        const QFileInfo existing(ATarget);
        return existing.exists() || existing.isSymLink() ? !existing.isFile() || existing.size() != ANewSize : false;
    };
    if (!taken(target))
        return target;
    // Names taken in this run stay taken, so the search for a name goes on where the last one for it ended:
    // thousands of photos of one name cost linear time, not quadratic.
    int& number = FNextNumber[name];
    number = std::max(number, 2);
    for (;; ++number) {
        target = FOutputPath + NumberedName(name, number);
        if (!taken(target))
            return target;
    }
}

bool TPhotoWorkflow::BeginClean(int ARowIndex, TPendingClean& AClean) {
    AClean.Outcome.Row = ARowIndex;
    if (ARowIndex < 0 || ARowIndex >= FList.RowCount())
        return false;
    AClean.Outcome.Source = FList.ReadCell(ARowIndex, TPhotoList::colPath);
    AClean.ID = FList.ReadCell(ARowIndex, TPhotoList::colID).toInt();
    AClean.HasPosition = !FList.ReadCell(ARowIndex, TPhotoList::colLocation).isEmpty();
    const TStatusEntry entry = FList.StatusEntry(AClean.ID);
    AClean.Outcome.Unsupported = !entry.Supported;
    AClean.Outcome.Location = FList.ReadCell(ARowIndex, TPhotoList::colLocation);
    AClean.Outcome.Places = entry.Places;
    AClean.Outcome.Type = entry.Type;
    if (AClean.Outcome.Unsupported)
        return true; // no copy, so no name
    AClean.Outcome.Target = TargetFor(ARowIndex, AClean.Outcome.Source, AClean.TargetKey);
    FPlannedTargets.insert(AClean.TargetKey);
    return true;
}

TCleanOutcome TPhotoWorkflow::ClearGPSData(int ARowIndex) {
    TPendingClean clean;
    if (!BeginClean(ARowIndex, clean))
        return clean.Outcome;
    std::exception_ptr error;
    try {
        // Every copy loses whatever GPS directory it has, also one without a complete position (only an
        // altitude, only a latitude) and the photo of a row cleaned before: such copies must not keep GPS data
        // behind a green tick.
        if (!clean.Outcome.Unsupported)
            WriteCleanCopy(clean.Outcome.Source, clean.Outcome.Target, FRunClash != TNameClash::Replace);
    } catch (...) {
        error = std::current_exception();
    }
    FinishClean(clean, error);
    return clean.Outcome;
}

TNameClash TPhotoWorkflow::AskNameClash() {
    const std::uint32_t answer = myProduct::MsgBox(
        nullptr,
        myProduct::GetLanguageText(QStringLiteral("Text.NameTaken")).arg(QDir::toNativeSeparators(FOutputPath)),
        TMsgBox::MB_REPLACEKEEPCANCEL | TMsgBox::MB_ICONQUESTION | TMsgBox::MB_DEFBUTTON2);
    if (answer == TMsgBox::IDYES)
        return TNameClash::Replace;
    if (answer == TMsgBox::IDCANCEL)
        return TNameClash::Cancel;
    return TNameClash::KeepBoth; // also where no box could be shown
}

std::exception_ptr TPhotoWorkflow::ResolveTakenName(TPendingClean& AClean, std::exception_ptr AError) {
    while (AError) {
        qint64 newSize = -1;
        try {
            std::rethrow_exception(AError);
        } catch (const ETargetTaken& e) {
            // A size that cannot be told matches no file: every name that holds one is passed over.
            newSize = e.NewSize >= 0 ? e.NewSize : std::numeric_limits<qint64>::max();
        } catch (...) {
            return AError;
        }
        if (FRunClash == TNameClash::Ask)
            FRunClash = AskNameClash();
        if (FRunClash == TNameClash::Cancel) {
            AClean.Outcome.Cancelled = true;
            return AError;
        }
        const bool keepOther = FRunClash == TNameClash::KeepBoth;
        if (keepOther) {
            FTakenNames.insert(AClean.TargetKey);
            FPlannedTargets.remove(AClean.TargetKey);
            AClean.Outcome.Target = TargetFor(AClean.Outcome.Row, AClean.Outcome.Source, AClean.TargetKey, newSize);
            FPlannedTargets.insert(AClean.TargetKey);
        }
        AError = nullptr;
        try {
            WriteCleanCopy(AClean.Outcome.Source, AClean.Outcome.Target, keepOther);
        } catch (...) {
            AError = std::current_exception();
        }
    }
    return AError;
}

void TPhotoWorkflow::FinishClean(TPendingClean& AClean, std::exception_ptr AError) {
    TCleanOutcome& outcome = AClean.Outcome;
    const int id = AClean.ID;
    AError = ResolveTakenName(AClean, AError);
    FPlannedTargets.remove(AClean.TargetKey);
    if (outcome.Cancelled)
        return;
    if (outcome.Unsupported) {
        outcome.Message = NotSupportedText();
        return;
    }
    if (AError) {
        TFailureReason reason;
        try {
            std::rethrow_exception(AError);
        } catch (const EPositionDoubt& e) {
            reason = FailureReasonOf(e);
            outcome.Message = FailureText(reason);
        } catch (const std::exception& e) {
            reason = FailureReasonOf(e);
            outcome.Message = ExceptionMessage(e);
        }
        outcome.Failed = true;
        FList.SetFailure(id, reason, outcome.Message);
        return;
    }
    FRunTargets.insert(AClean.TargetKey);
    const int row = outcome.Row;
    FList.BeginUpdate();
    TFinally endUpdate([this] { FList.EndUpdate(); });
    // The copy was read back and holds no position data anywhere.
    FList.SetStatusPlaces(id, QString());
    FList.SetStatusCopyPath(id, QDir::toNativeSeparators(outcome.Target));
    // A copy numbered because its name was taken says so, whether or not there was a position to remove.
    const QString copyName = QFileInfo(outcome.Target).fileName();
    outcome.Renamed = copyName != QFileInfo(outcome.Source).fileName();
    const auto savedAs = [&] {
        if (outcome.Renamed)
            FList.SetStatusDescription(
                id, NoLocationText + QStringLiteral("; ") +
                        myProduct::GetLanguageTextOr(QStringLiteral("Text.SavedAs"), QStringLiteral("saved as %1"))
                            .arg(copyName));
    };
    if (outcome.Renamed)
        FList.SetStatus(id, TPhotoStatus::Renamed);
    if (!AClean.HasPosition) {
        // A row that may have held a position passed the second look once cleaned.
        if (!outcome.Renamed)
            FList.SetStatus(id, TPhotoStatus::NoPosition);
        savedAs();
        return;
    }
    outcome.PositionRemoved = true;
    FList.WriteCell(row, TPhotoList::colLocation, QString());
    FList.WriteCell(row, TPhotoList::colAddress, QString());
    FList.WriteCell(row, TPhotoList::colDFM, QString());
    if (!outcome.Renamed)
        FList.SetStatus(id, TPhotoStatus::Removed);
    savedAs();
}
