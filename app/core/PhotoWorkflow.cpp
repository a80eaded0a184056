#include "app/core/PhotoWorkflow.h"

#include <algorithm>

#include "app/core/GpsText.h"
#include "app/core/PhotoEngine.h"
#include "exif/Exceptions.h"
#include "product/myProduct.h"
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

// What is wrong and where, when the engine can tell ("Exif data ends at byte 1200 of 5000"), else the message.
QString ExceptionMessage(const std::exception& AError) {
    return QString::fromUtf8(ErrorText(AError));
}

// A path as the file system would compare it: canonical where the file exists, otherwise the canonical folder
// and the name. Used to keep a run's copies from landing on each other or on a listed photo. AFolders keeps the
// canonical folders met so far: a run's photos share a few folders, and resolving every path anew costs a system
// call per path component.
QString ComparablePath(const QString& APath, QHash<QString, QString>& AFolders) {
    const QFileInfo info(APath);
    QString result;
    if (info.isSymLink() && info.exists()) {
        result = info.canonicalFilePath();
    } else {
        const QString absoluteFolder = info.absolutePath();
        auto folder = AFolders.constFind(absoluteFolder);
        if (folder == AFolders.constEnd())
            folder = AFolders.insert(absoluteFolder, QDir(absoluteFolder).canonicalPath());
        result = folder->isEmpty() ? QDir::cleanPath(info.absoluteFilePath())
                                   : *folder + QLatin1Char('/') + info.fileName();
    }
#ifdef Q_OS_WIN
    result = result.toLower();
#endif
    return result;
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
    bool Done() const { return FResult.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    R Get() { return FResult.get(); }

private:
    struct TState {
        template <typename F> explicit TState(F AWork) : Task(std::move(AWork)) {}
        bool RunOnce() {
            if (Started.load(std::memory_order_relaxed) || Started.exchange(true))
                return false;
            Task();
            return true;
        }
        std::atomic<bool> Started{false};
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
            if (!IsJPEGFileName(file))
                continue;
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

bool TPhotoWorkflow::IsJPEGFileName(const QString& AFile) {
    const int dot = AFile.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    // Lower-cased in the ASCII range only, as the extension test has always been.
    QString ext = AFile.mid(dot);
    for (QChar& c : ext)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    return ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg");
}

int TPhotoWorkflow::LoadJPGGPSData(const QString& AFile) {
    TGpsTagTexts tags;
    try {
        std::optional<TGpsTagTexts> readAhead;
        if (FReadAhead)
            readAhead = FReadAhead->Take(AFile);
        tags = readAhead ? *readAhead : ReadGPSTagTexts(AFile, [this] { ProcessEvents(); });
    } catch (const std::exception& e) {
        if (FFeedback)
            FFeedback->ShowReadError(AFile, ExceptionMessage(e));
        return -1;
    }
    const int row = FList.AppendRow();
    FList.FID += 1;
    FLastPlaces = QString::fromStdString(LocationPlacesText(tags.Places));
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

void TPhotoWorkflow::AddFileToList(const QString& AFile) {
    if (!IsJPEGFileName(AFile))
        return;
    const bool listed = AlreadyListed(AFile);
    if (!Busy())
        FListedForAdding.reset(); // rows may go before the next call
    if (listed) {
        ++FSkippedDuplicates;
        return;
    }
    const int row = LoadJPGGPSData(AFile);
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
    const QString address = FList.ReadCell(row, TPhotoList::colAddress);
    if (address.isEmpty())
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
        AddFileToList(files[i]);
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
    // Patterns may be matched case-sensitively: every usual spelling of both extensions.
    const QStringList files = myTool::Shell().OpenFileDialog(
        myProduct::GetLanguageText(QStringLiteral("Text.JpegPhotos")) +
            QStringLiteral("|*.jpg;*.jpeg;*.JPG;*.JPEG;*.Jpg;*.Jpeg"),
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
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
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
        if (QFileInfo(item).isDir())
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
        if (!folder.isEmpty() && QFileInfo(folder).isDir() && ListedPhotosIn(folder).isEmpty())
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
    const QString folder = myTool::OpenFolder(
        myProduct::GetLanguageText(QStringLiteral("Text.FolderToSaveYourPhotos")), true, OutputFolderStart());
    if (folder.isEmpty() || !ConfirmInPlace(folder))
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
    void Start(int ARow, int AStep, int ACount) {
        TPhotoWorkflow& owner = FOwner;
        owner.ProcessEvents();
        if (owner.FFeedback) {
            owner.FFeedback->ShowWaitInfo(QStringLiteral("%1: %2/%3...").arg(FProcessing).arg(AStep).arg(ACount),
                                          true);
            owner.FFeedback->ShowCleaning(AStep, ACount, owner.FList.ReadCell(ARow, TPhotoList::colPath));
        }
        TPendingClean clean;
        if (!owner.BeginClean(ARow, clean))
            return;
        // The name a copy still being written takes is free again if that copy fails: wait for it, then choose.
        if (std::any_of(FWriting.begin(), FWriting.end(),
                        [&](const TPendingClean& AOther) { return AOther.TargetKey == clean.TargetKey; })) {
            while (!FWriting.empty())
                FinishOldest();
            owner.BeginClean(ARow, clean);
        }
        const bool pooled = owner.FWorkerThreads > 1;
        clean.Written = TPooledWork<void>(pooled ? &FPool : nullptr,
                                          [source = clean.Outcome.Source, target = clean.Outcome.Target] {
                                              WriteCleanCopy(source, target);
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
    for (int i = 0; i < count && i < FList.RowCount() && !Cancelled(); ++i)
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
    for (const QString& item : AItems) {
        if (QFileInfo(item).isDir())
            files << FilesBelowInNameOrder(item);
        else
            files << item;
    }
    // A copy's name depends on the listed photos only where the comparable path of a name in the output folder
    // can be a photo's: a photo there (or a link to one from elsewhere), or a link there to a photo. Without
    // either, the rows that do not exist yet cannot change any name.
    const QString outputFolder = QDir(AOutputPath).canonicalPath();
    if (outputFolder.isEmpty())
        return std::nullopt;
    QHash<QString, QString> folders;
    QVector<QString> keys(files.size());
    QSet<QString> photoKeys;
    int photos = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (!IsJPEGFileName(files[i]))
            continue;
        ++photos;
        keys[i] = ComparablePath(files[i], folders);
        if (QFileInfo(keys[i]).path() == outputFolder)
            return std::nullopt;
        photoKeys.insert(keys[i]);
    }
    const QFileInfoList entries =
        QDir(AOutputPath).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries)
        if (entry.isSymLink() && photoKeys.contains(ComparablePath(entry.filePath(), folders)))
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
        AddFileToList(files[i]);
        if (FList.RowCount() == row)
            continue; // not read (reported): no row
        FRowKeys.append(keys[i]);
        FListedPhotos.insert(keys[i]);
        run.Start(row, row + 1, photos);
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
    for (int i = 0; i < FList.RowCount(); ++i) {
        FRowKeys.append(ComparablePath(FList.ReadCell(i, TPhotoList::colPath), FCanonicalFolders));
        FListedPhotos.insert(FRowKeys.back());
    }
}

QString TPhotoWorkflow::TargetFor(int ARowIndex, const QString& ASource, QString& ATargetKey) {
    const QString name = QFileInfo(ASource).fileName();
    const QString self = ARowIndex < FRowKeys.size() ? FRowKeys[ARowIndex] : ComparablePath(ASource, FCanonicalFolders);
    QString target = FOutputPath + name;
    // A copy may replace a file of an earlier run, but neither another copy of this run nor a listed photo
    // other than the row's own (writing into the photo's own folder cleans the photo itself).
    const auto taken = [&](const QString& ATarget) {
        ATargetKey = ComparablePath(ATarget, FCanonicalFolders);
        return FRunTargets.contains(ATargetKey) || (ATargetKey != self && FListedPhotos.contains(ATargetKey));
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
    AClean.Outcome.Target = TargetFor(ARowIndex, AClean.Outcome.Source, AClean.TargetKey);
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
        WriteCleanCopy(clean.Outcome.Source, clean.Outcome.Target);
    } catch (...) {
        error = std::current_exception();
    }
    FinishClean(clean, error);
    return clean.Outcome;
}

void TPhotoWorkflow::FinishClean(TPendingClean& AClean, std::exception_ptr AError) {
    TCleanOutcome& outcome = AClean.Outcome;
    const int id = AClean.ID;
    if (AError) {
        try {
            std::rethrow_exception(AError);
        } catch (const std::exception& e) {
            outcome.Failed = true;
            outcome.Message = ExceptionMessage(e);
        }
        FList.SetStatus(id, TPhotoStatus::Failed, outcome.Message);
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
    const bool renamed = QFileInfo(outcome.Target).fileName() != QFileInfo(outcome.Source).fileName();
    if (renamed)
        FList.SetStatus(id, TPhotoStatus::Renamed);
    if (!AClean.HasPosition)
        return;
    outcome.PositionRemoved = true;
    FList.WriteCell(row, TPhotoList::colLocation, QString());
    FList.WriteCell(row, TPhotoList::colAddress, QString());
    FList.WriteCell(row, TPhotoList::colDFM, QString());
    if (!renamed)
        FList.SetStatus(id, TPhotoStatus::Removed);
}
