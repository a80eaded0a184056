#include "app/core/PhotoEngine.h"
#include "app/core/PhotoList.h"
#include "app/core/PhotoWorkflow.h"
#include "exif/Exif.h"
#include "clean/containers/Appended.h"
#include "clean/Pipeline.h"
#include "clean/carriers/ExifGpsDirectory.h"
#include "clean/carriers/Xmp.h"
#include "clean/containers/Jpeg.h"
#include "exif/XMPPacket.h"
#include "support/AppendedFixtures.h"
#include "support/ExiftoolView.h"
#include "support/RecordingShell.h"
#include "util/myTool.h"
#include "workflow_fixtures.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>

namespace {

using wf::ReadAll;
using wf::WriteBytes;

class Workflow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FTemp.isValid());
        FShell = std::make_shared<TRecordingShell>();
        FShellScope = std::make_unique<TShellScope>(FShell);
    }

    QString Path(const QString& AName) const { return FTemp.filePath(AName); }
    QString Gps(const QString& AName) {
        WriteBytes(Path(AName), wf::GpsJpeg());
        return Path(AName);
    }
    QString Plain(const QString& AName) {
        WriteBytes(Path(AName), wf::PlainJpeg());
        return Path(AName);
    }
    // ACount photos in folders of their own, every third named same.jpg, every other one with a position.
    QStringList PhotosOfMixedNames(int ACount) {
        QStringList photos;
        for (int i = 0; i < ACount; ++i) {
            const QString name =
                QStringLiteral("in%1/%2.jpg").arg(i).arg(i % 3 == 0 ? QStringLiteral("same") : QString::number(i));
            photos << (i % 2 ? Plain(name) : Gps(name));
        }
        return photos;
    }
    QString Status(int ARow) const {
        return FList.StatusEntry(FList.ReadCell(ARow, TPhotoList::colID).toInt()).Description;
    }
    int Image(int ARow) const { return FList.StatusEntry(FList.ReadCell(ARow, TPhotoList::colID).toInt()).ImageIndex; }
    static constexpr int Removed = 2, Failed = 3; // StatusKinds' pictures
    // The GPS tag texts of a file as the engine reads them.
    static TGpsTagTexts Tags(const QString& AFile) { return ReadGPSTagTexts(AFile, {}); }
    // The number of tags in the file's GPS directory.
    static int GpsTagCount(const QString& AFile) {
        TExifData exif;
        exif.LoadFromGraphic(AFile.toStdString());
        return exif.GetSection(TExifSectionKind::esGPS).Count();
    }
    // Whether the XMP packet's Exif schema holds a latitude or longitude.
    static bool HasXmpGps(const QString& AFile) {
        TExifData exif;
        exif.LoadFromGraphic(AFile.toStdString());
        TXMPSchema* schema = exif.XMPPacket().FindSchema(TXMPNamespace::xsExif);
        if (!schema)
            return false;
        const QByteArray xml = wf::AsByteArray(std::vector<std::uint8_t>(exif.XMPPacket().SaveToBytes()));
        return xml.contains("GPSLatitude") || xml.contains("GPSLongitude");
    }

    wf::TEnglishProduct FProduct;
    QTemporaryDir FTemp;
    std::shared_ptr<TRecordingShell> FShell;
    std::unique_ptr<TShellScope> FShellScope;
    TPhotoList FList;
    wf::TRecordingFeedback FFeedback;
    TPhotoWorkflow FWorkflow{FList, &FFeedback};
};

// ---- Adding ----

TEST_F(Workflow, DropAddsJpegNamesOnlyAndCountsEveryItem) {
    const QString withGps = Gps(QStringLiteral("one.JPG"));
    const QString without = Plain(QStringLiteral("two.jpeg"));
    wf::WriteText(Path(QStringLiteral("three.png")), "not a photo");

    ASSERT_TRUE(FWorkflow.AddDroppedItems({withGps, without, Path(QStringLiteral("three.png"))}));

    EXPECT_EQ(
        FFeedback.Only(QStringLiteral("load")),
        (std::vector<QString>{QStringLiteral("load 1/3"), QStringLiteral("load 2/3"), QStringLiteral("load 3/3")}));
    ASSERT_EQ(FList.RowCount(), 2);
    EXPECT_EQ(FList.FID, 1);
    EXPECT_EQ(FList.StatusEntryCount(), 2);
    EXPECT_EQ(FList.CellValue(0, TPhotoList::colID), QVariant(0));
    EXPECT_EQ(FList.CellValue(1, TPhotoList::colStatus), QVariant(1));
    EXPECT_EQ(FList.ReadCell(0, TPhotoList::colPath), withGps);
    EXPECT_EQ(FList.ReadCell(0, TPhotoList::colLocation), QString::fromUtf8(wf::GpsLocation));
    EXPECT_EQ(FList.ReadCell(0, TPhotoList::colDFM), QString::fromUtf8(wf::GpsDFM));
    EXPECT_EQ(Status(0), QStringLiteral("GPS Location: ") + QString::fromUtf8(wf::GpsDFM));
    EXPECT_EQ(Image(0), 1);
    EXPECT_TRUE(FList.ReadCell(1, TPhotoList::colLocation).isEmpty());
    EXPECT_TRUE(FList.ReadCell(1, TPhotoList::colAddress).isEmpty());
    EXPECT_EQ(Status(1), QStringLiteral("No location found"));
    EXPECT_EQ(Image(1), 0);
    EXPECT_EQ(FList.FocusedRow(), 0);
    EXPECT_EQ(FFeedback.Events.back(), QStringLiteral("idle"));
    EXPECT_EQ(FFeedback.Events[FFeedback.Events.size() - 2], QStringLiteral("hide"));
}

TEST_F(Workflow, DroppedFolderRunsItsOwnCounter) {
    const QString folder = Path(QStringLiteral("folder"));
    Gps(QStringLiteral("folder/a.jpg"));
    Plain(QStringLiteral("folder/sub/b.JPEG"));
    wf::WriteText(folder + QStringLiteral("/c.txt"), "x");
    wf::WriteText(folder + QStringLiteral("/sub/d.png"), "x");
    wf::WriteText(folder + QStringLiteral("/sub/deeper/e.gif"), "x");
    const QString single = Gps(QStringLiteral("single.jpg"));

    FWorkflow.AddDroppedItems({folder, single});

    EXPECT_EQ(FList.RowCount(), 3);
    EXPECT_EQ(FList.ReadCell(2, TPhotoList::colPath), single);
    const std::vector<QString> want = {
        QStringLiteral("load 1/2"), QStringLiteral("load 1/5"), QStringLiteral("load 2/5"),
        QStringLiteral("load 3/5"), QStringLiteral("load 4/5"), QStringLiteral("load 5/5"),
        QStringLiteral("hide"),     QStringLiteral("load 2/2"), QStringLiteral("hide")};
    std::vector<QString> got;
    for (const QString& e : FFeedback.Events)
        if (e.startsWith(QStringLiteral("load")) || e == QStringLiteral("hide"))
            got.push_back(e);
    EXPECT_EQ(got, want);
}

TEST_F(Workflow, UnreadablePhotoGetsNoRowAndTheNextOneTheNextIdentifier) {
    const QString photo = Gps(QStringLiteral("p.jpg"));
    const QString missing = Path(QStringLiteral("missing.jpg"));
    wf::WriteText(Path(QStringLiteral("text.jpg")), "this is no image at all");

    FWorkflow.AddDroppedItems({photo, missing, Path(QStringLiteral("text.jpg")), photo});

    ASSERT_EQ(FFeedback.Errors.size(), 2u);
    EXPECT_TRUE(FFeedback.Errors[0].startsWith(missing + QStringLiteral(": "))) << FFeedback.Errors[0].toStdString();
    // A file of no known type, named as this one is, is an error naming it.
    EXPECT_TRUE(FFeedback.Errors[1].startsWith(Path(QStringLiteral("text.jpg: Not a photo or video"))))
        << FFeedback.Errors[1].toStdString();
    // The same photo again gets no second row.
    ASSERT_EQ(FList.RowCount(), 1);
    EXPECT_EQ(FList.ReadCell(0, TPhotoList::colPath), photo);
    EXPECT_EQ(FList.StatusEntryCount(), 1);
    EXPECT_EQ(FWorkflow.SkippedDuplicates(), 1);
    // Later commands see the rows listed by the earlier ones, also through another spelling of the path.
    FWorkflow.AddDroppedItems({Path(QStringLiteral("./p.jpg")), Path(QStringLiteral("p.jpg"))});
    EXPECT_EQ(FList.RowCount(), 1);
    EXPECT_EQ(FWorkflow.SkippedDuplicates(), 2);
}

TEST_F(Workflow, FileDialogAddsChosenFilesInOrderAndCancelChangesNothing) {
    const QString a = Plain(QStringLiteral("a.jpg"));
    const QString b = Gps(QStringLiteral("b.jpg"));
    ASSERT_TRUE(FWorkflow.AddPhotosByDialog()); // cancelled
    EXPECT_EQ(FList.RowCount(), 0);
    EXPECT_TRUE(FFeedback.Only(QStringLiteral("load")).empty());

    FShell->FileAnswers.push_back({b, a});
    ASSERT_TRUE(FWorkflow.AddPhotosByDialog());
    ASSERT_EQ(FList.RowCount(), 2);
    EXPECT_EQ(FList.ReadCell(0, TPhotoList::colPath), b);
    EXPECT_EQ(FList.ReadCell(1, TPhotoList::colPath), a);
    const auto dialogs = FShell->CallsOf(QStringLiteral("OpenFileDialog"));
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_TRUE(dialogs[1].Flag); // several files at once
    // Every type that is cleaned can be picked, in any usual spelling of its extension.
    for (const char* pattern : {"*.jpg;", "*.JPEG;", "*.heic;", "*.MOV;", "*.mp4;", "*.webp;", "*.png;", "*.tif;",
                                "*.Dng;", "*.cr3"})
        EXPECT_TRUE(dialogs[1].Text.contains(QLatin1String(pattern))) << pattern << " in "
                                                                      << dialogs[1].Text.toStdString();
}

TEST_F(Workflow, FolderPickerAddsRecursivelyAndCancelStillSelectsFirstRow) {
    Gps(QStringLiteral("pick/x.jpg"));
    Gps(QStringLiteral("pick/sub/y.jpg"));
    FShell->FolderAnswers.push_back(Path(QStringLiteral("pick")) + QLatin1Char('/'));
    ASSERT_TRUE(FWorkflow.AddPhotosByFolderPicker());
    EXPECT_EQ(FList.RowCount(), 2);
    const auto pickers = FShell->CallsOf(QStringLiteral("BrowseForFolder"));
    ASSERT_EQ(pickers.size(), 1u);
    EXPECT_TRUE(pickers[0].Text.isEmpty());
    EXPECT_FALSE(pickers[0].Flag);

    FList.FocusRow(1);
    ASSERT_TRUE(FWorkflow.AddPhotosByFolderPicker()); // cancelled
    EXPECT_EQ(FList.RowCount(), 2);
    EXPECT_EQ(FList.FocusedRow(), 0);
}

TEST_F(Workflow, NoSecondCommandWhileOneProcessesEvents) {
    const QString photo = Gps(QStringLiteral("p.jpg"));
    int calls = 0;
    int refused = 0;
    TPhotoWorkflow* self = nullptr;
    TPhotoWorkflow workflow(FList, &FFeedback, [&] {
        ++calls;
        if (self->AddDroppedItems({photo}) == false)
            ++refused;
        if (self->CleanAllPhotos() == false)
            ++refused;
        if (self->CleanCurrentPhoto() == false)
            ++refused;
        if (self->AddPhotosByDialog() == false)
            ++refused;
    });
    self = &workflow;
    FShell->FileAnswers.push_back({photo, Gps(QStringLiteral("q.jpg"))});
    ASSERT_TRUE(workflow.AddPhotosByDialog());
    EXPECT_GT(calls, 0);
    EXPECT_EQ(refused, 4 * calls);
    EXPECT_EQ(FList.RowCount(), 2);
    EXPECT_EQ(FFeedback.Only(QStringLiteral("busy")).size(), 1u);
    EXPECT_EQ(FFeedback.Only(QStringLiteral("idle")).size(), 1u);
    EXPECT_FALSE(workflow.Busy());
}

// ---- Cleaning ----

TEST_F(Workflow, CleansEveryRowIntoTheChosenFolder) {
    const QString a = Gps(QStringLiteral("in/a.jpg"));
    const QString b = Plain(QStringLiteral("in/b.jpg"));
    const QString c = Gps(QStringLiteral("in/c.jpg"));
    FWorkflow.AddDroppedItems({a, b, c});
    const QByteArray sourceA = ReadAll(a), sourceB = ReadAll(b);
    const QString out = Path(QStringLiteral("out"));
    QDir().mkpath(out);
    FShell->FolderAnswers.push_back(out + QLatin1Char('/'));
    FFeedback.Events.clear();

    ASSERT_TRUE(FWorkflow.CleanAllPhotos());

    const auto pickers = FShell->CallsOf(QStringLiteral("BrowseForFolder"));
    ASSERT_EQ(pickers.size(), 1u);
    EXPECT_EQ(pickers[0].Text, QStringLiteral("Choose a folder to save your photos"));
    EXPECT_TRUE(pickers[0].Flag);
    EXPECT_EQ(FWorkflow.FOutputPath, out + QLatin1Char('/'));
    EXPECT_EQ(wf::FilesIn(out),
              (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")}));
    EXPECT_EQ(FFeedback.Only(QStringLiteral("wait")),
              (std::vector<QString>{QStringLiteral("wait Processing: 1/3... [icon]"),
                                    QStringLiteral("wait Processing: 2/3... [icon]"),
                                    QStringLiteral("wait Processing: 3/3... [icon]")}));
    EXPECT_EQ(FFeedback.Events[FFeedback.Events.size() - 3], QStringLiteral("clear panel"));
    EXPECT_EQ(FFeedback.Events[FFeedback.Events.size() - 2], QStringLiteral("hide"));
    for (const int row : {0, 2}) {
        EXPECT_EQ(Status(row), QStringLiteral("No location found")); // what tessaly-cli prints for it
        EXPECT_EQ(Image(row), Removed);
        EXPECT_TRUE(FList.ReadCell(row, TPhotoList::colLocation).isEmpty());
        EXPECT_TRUE(FList.ReadCell(row, TPhotoList::colAddress).isEmpty());
        EXPECT_TRUE(FList.ReadCell(row, TPhotoList::colDFM).isEmpty());
    }
    EXPECT_FALSE(Tags(out + QStringLiteral("/a.jpg")).Complete());
    EXPECT_TRUE(Tags(out + QStringLiteral("/a.jpg")).Lat.isEmpty());
    EXPECT_FALSE(Tags(out + QStringLiteral("/c.jpg")).Complete());
    EXPECT_EQ(ReadAll(out + QStringLiteral("/b.jpg")), sourceB); // no position: a plain copy
    EXPECT_EQ(ReadAll(a), sourceA);                              // the photo itself is untouched
    EXPECT_TRUE(Tags(a).Complete());
}

TEST_F(Workflow, EmptyListAsksForNoFolderAndCancelWritesNothing) {
    ASSERT_TRUE(FWorkflow.CleanAllPhotos());
    EXPECT_TRUE(FShell->CallsOf(QStringLiteral("BrowseForFolder")).empty());

    FWorkflow.AddDroppedItems({Gps(QStringLiteral("a.jpg"))});
    FWorkflow.FOutputPath = Path(QStringLiteral("earlier/"));
    ASSERT_TRUE(FWorkflow.CleanAllPhotos()); // cancelled
    EXPECT_TRUE(FWorkflow.FOutputPath.isEmpty());
    EXPECT_EQ(wf::FilesIn(FTemp.path()), QStringList{QStringLiteral("a.jpg")});
    EXPECT_EQ(Image(0), 1);
}

TEST_F(Workflow, SameFileNameInOneRunGetsTheNextFreeNumber) {
    const QString out = Path(QStringLiteral("out"));
    wf::WriteText(out + QStringLiteral("/a.jpg"), "left by an earlier run");
    wf::WriteText(out + QStringLiteral("/a (2).jpg"), "left by an earlier run too");
    const QString first = Gps(QStringLiteral("one/a.jpg"));
    const QString second = Plain(QStringLiteral("two/a.jpg"));
    const QString third = Gps(QStringLiteral("three/a.jpg"));
    FWorkflow.AddDroppedItems({first, second, third});

    const QVector<TCleanOutcome> outcomes = FWorkflow.CleanAllInto(out);

    // The files already there hold something else: they stay, and the copies number past them.
    ASSERT_EQ(outcomes.size(), 3);
    EXPECT_EQ(outcomes[0].Target, out + QStringLiteral("/a (3).jpg"));
    EXPECT_EQ(outcomes[1].Target, out + QStringLiteral("/a (4).jpg"));
    EXPECT_EQ(outcomes[2].Target, out + QStringLiteral("/a (5).jpg"));
    EXPECT_EQ(wf::FilesIn(out), (QStringList{QStringLiteral("a (2).jpg"), QStringLiteral("a (3).jpg"),
                                             QStringLiteral("a (4).jpg"), QStringLiteral("a (5).jpg"),
                                             QStringLiteral("a.jpg")}));
    EXPECT_EQ(ReadAll(out + QStringLiteral("/a.jpg")), "left by an earlier run");
    EXPECT_EQ(ReadAll(out + QStringLiteral("/a (2).jpg")), "left by an earlier run too");
    EXPECT_EQ(ReadAll(out + QStringLiteral("/a (4).jpg")), ReadAll(second));
    EXPECT_FALSE(Tags(out + QStringLiteral("/a (3).jpg")).Complete());
    EXPECT_FALSE(Tags(out + QStringLiteral("/a (5).jpg")).Complete());
    EXPECT_EQ(FShell->CallsOf(QStringLiteral("ShowMessage")).size(), 1u); // asked once, answered Keep both

    // A new run lands on the copy of the earlier one that holds the same bytes instead of numbering past it.
    TPhotoList list;
    TPhotoWorkflow workflow(list);
    workflow.AddDroppedItems({third});
    EXPECT_EQ(workflow.CleanAllInto(out).value(0).Target, out + QStringLiteral("/a (3).jpg"));
    EXPECT_EQ(wf::FilesIn(out).size(), 5);
}

TEST_F(Workflow, ThousandsOfOneNameAreNumberedInOrder) {
    // The numbering search resumes where the last one ended; the names must still be the first free ones.
    const QString out = Path(QStringLiteral("out"));
    wf::WriteText(out + QStringLiteral("/a (5).jpg"), "left by an earlier run");
    const QString listedInOutput = Plain(QStringLiteral("out/a (7).jpg"));
    QStringList photos;
    constexpr int count = 2000;
    for (int i = 0; i < count; ++i)
        photos << Plain(QStringLiteral("in%1/a.jpg").arg(i));
    photos << listedInOutput;
    FWorkflow.AddDroppedItems(photos);
    const QVector<TCleanOutcome> outcomes = FWorkflow.CleanAllInto(out);
    ASSERT_EQ(outcomes.size(), count + 1);
    QSet<QString> targets;
    for (const TCleanOutcome& outcome : outcomes) {
        EXPECT_FALSE(outcome.Failed) << outcome.Message.toStdString();
        targets.insert(outcome.Target);
    }
    EXPECT_EQ(targets.size(), count + 1);
    // The file already there is kept; the listed photo keeps its own name and no other copy takes it.
    EXPECT_EQ(outcomes[0].Target, out + QStringLiteral("/a.jpg"));
    EXPECT_EQ(outcomes[4].Target, out + QStringLiteral("/a (6).jpg"));
    EXPECT_EQ(outcomes[5].Target, out + QStringLiteral("/a (8).jpg"));
    EXPECT_EQ(outcomes[count - 1].Target, out + QStringLiteral("/a (%1).jpg").arg(count + 2));
    EXPECT_EQ(ReadAll(out + QStringLiteral("/a (5).jpg")), "left by an earlier run");
    EXPECT_EQ(outcomes[count].Target, listedInOutput);
}

// Copies written on several threads: the same names, files, outcomes and rows, in the same order, as one after
// the other. The photo deleted after adding shares its name with the next ones, so their names depend on its
// failure (a failed copy leaves its name free).
// What a cleaning run left: its outcomes, the list's rows and the output folder's files.
struct TCleanRunResult {
    QVector<TCleanOutcome> Outcomes;
    QStringList Paths, Statuses, Locations;
    QMap<QString, QByteArray> Files;
};

TCleanRunResult CaptureRun(const TPhotoList& AList, QVector<TCleanOutcome> AOutcomes, const QString& AOut) {
    TCleanRunResult result;
    result.Outcomes = std::move(AOutcomes);
    for (int row = 0; row < AList.RowCount(); ++row) {
        result.Paths << AList.ReadCell(row, TPhotoList::colPath);
        result.Statuses << AList.StatusEntry(AList.ReadCell(row, TPhotoList::colID).toInt()).Description;
        result.Locations << AList.ReadCell(row, TPhotoList::colLocation);
    }
    for (const QString& name : wf::FilesIn(AOut))
        result.Files[name] = ReadAll(AOut + u'/' + name);
    return result;
}

void ExpectSameRuns(const TCleanRunResult& AExpected, const TCleanRunResult& AActual) {
    ASSERT_EQ(AActual.Outcomes.size(), AExpected.Outcomes.size());
    for (int row = 0; row < AExpected.Outcomes.size(); ++row) {
        SCOPED_TRACE(row);
        const TCleanOutcome& a = AExpected.Outcomes[row];
        const TCleanOutcome& b = AActual.Outcomes[row];
        EXPECT_EQ(b.Row, a.Row);
        EXPECT_EQ(b.Source.toStdString(), a.Source.toStdString());
        EXPECT_EQ(b.Target.toStdString(), a.Target.toStdString());
        EXPECT_EQ(b.Failed, a.Failed);
        EXPECT_EQ(b.PositionRemoved, a.PositionRemoved);
        EXPECT_EQ(b.Message.toStdString(), a.Message.toStdString());
    }
    EXPECT_EQ(AActual.Paths, AExpected.Paths);
    EXPECT_EQ(AActual.Statuses, AExpected.Statuses);
    EXPECT_EQ(AActual.Locations, AExpected.Locations);
    EXPECT_EQ(AActual.Files.keys(), AExpected.Files.keys());
    EXPECT_TRUE(AActual.Files == AExpected.Files);
}

TEST_F(Workflow, SeveralThreadsCleanAsOneDoes) {
    QStringList photos = PhotosOfMixedNames(24);
    const QString gone = Path(QStringLiteral("gone/same.jpg"));
    photos.insert(5, gone);
    // Read ahead too: a folder named like a photo (its photo comes in its place), a file that is no photo (an
    // error, no row)
    Gps(QStringLiteral("album.jpg/inside.jpg"));
    wf::WriteText(Path(QStringLiteral("broken.jpg")), "no photo");
    // and a FIFO, which cannot be read (no row).
    ASSERT_EQ(::mkfifo(Path(QStringLiteral("fifo.jpg")).toLocal8Bit().constData(), 0600), 0);
    photos << Path(QStringLiteral("album.jpg")) << Path(QStringLiteral("broken.jpg")) << Path(QStringLiteral("fifo.jpg"));
    const QString out = Path(QStringLiteral("out"));
    const QString listed = out + QStringLiteral("/same (4).jpg"); // a listed photo: its name is never taken
    photos << listed;
    const auto run = [&](int AThreads) {
        QDir(out).removeRecursively();
        WriteBytes(listed, wf::GpsJpeg());
        WriteBytes(gone, wf::GpsJpeg());
        TPhotoList list;
        TPhotoWorkflow workflow(list);
        workflow.SetWorkerThreads(AThreads);
        workflow.AddDroppedItems(photos);
        QFile::remove(gone);
        QVector<TCleanOutcome> outcomes = workflow.CleanAllInto(out);
        return CaptureRun(list, std::move(outcomes), out);
    };
    const TCleanRunResult one = run(1);
    const TCleanRunResult four = run(4);

    ASSERT_EQ(one.Outcomes.size(), photos.size() - 2);
    EXPECT_EQ(one.Paths[25], Path(QStringLiteral("album.jpg/inside.jpg")));
    EXPECT_TRUE(one.Outcomes[5].Failed);
    // The failed copy's name went to the next photo of that name; the listed photo's name to none.
    EXPECT_EQ(QFileInfo(one.Outcomes[5].Target).fileName(), QStringLiteral("same (3).jpg"));
    EXPECT_EQ(QFileInfo(one.Outcomes[7].Target).fileName(), QStringLiteral("same (3).jpg"));
    EXPECT_EQ(QFileInfo(one.Outcomes[10].Target).fileName(), QStringLiteral("same (5).jpg"));
    EXPECT_EQ(one.Outcomes.back().Target, listed);
    ExpectSameRuns(one, four);
}

// Adding and cleaning at once gives what adding and then cleaning gives; where the output folder could hold a
// listed photo, it does nothing.
TEST_F(Workflow, AddAndCleanGivesWhatAddingThenCleaningGives) {
    QStringList photos = PhotosOfMixedNames(20);
    Gps(QStringLiteral("album.jpg/inside.jpg"));
    Plain(QStringLiteral("album.jpg/nested/same.jpg"));
    wf::WriteText(Path(QStringLiteral("broken.jpg")), "no photo");
    ASSERT_EQ(::mkfifo(Path(QStringLiteral("fifo.jpg")).toLocal8Bit().constData(), 0600), 0);
    photos.insert(4, Path(QStringLiteral("fifo.jpg")));
    photos << Path(QStringLiteral("album.jpg")) << Path(QStringLiteral("broken.jpg"))
           << Path(QStringLiteral("notes.txt"));
    const QString out = Path(QStringLiteral("out"));
    // A link into nowhere where a copy would go: that copy fails, and its name stays free for the next photo of
    // that name.
    const auto run = [&](bool AAtOnce) {
        QDir(out).removeRecursively();
        EXPECT_TRUE(QDir().mkpath(out));
        EXPECT_TRUE(QFile::link(Path(QStringLiteral("nowhere/7.jpg")), out + QStringLiteral("/7.jpg")));
        TPhotoList list;
        TPhotoWorkflow workflow(list);
        workflow.SetWorkerThreads(AAtOnce ? 3 : 1);
        QVector<TCleanOutcome> outcomes;
        if (AAtOnce) {
            const std::optional<QVector<TCleanOutcome>> done = workflow.AddAndCleanInto(photos, out);
            EXPECT_TRUE(done.has_value());
            outcomes = done.value_or(QVector<TCleanOutcome>());
        } else {
            workflow.AddDroppedItems(photos);
            outcomes = workflow.CleanAllInto(out);
        }
        return CaptureRun(list, std::move(outcomes), out);
    };
    const TCleanRunResult apart = run(false);
    const TCleanRunResult atOnce = run(true);
    ASSERT_EQ(apart.Outcomes.size(), 22);
    EXPECT_TRUE(apart.Outcomes[7].Failed);
    EXPECT_TRUE(apart.Files.contains(QStringLiteral("same (8).jpg")));
    ExpectSameRuns(apart, atOnce);

    // A listed photo in the output folder, or a link there to one: nothing is added or written.
    const QString inside = Gps(QStringLiteral("out/inside.jpg"));
    for (const QStringList& items : {QStringList{photos[0], inside}, QStringList{photos[0]}}) {
        if (items.size() == 1) {
            ASSERT_TRUE(QFile::link(photos[0], out + QStringLiteral("/link.jpg")));
        }
        const QStringList before = wf::FilesIn(out);
        TPhotoList list;
        TPhotoWorkflow workflow(list);
        workflow.SetWorkerThreads(3);
        EXPECT_FALSE(workflow.AddAndCleanInto(items, out).has_value());
        EXPECT_EQ(list.RowCount(), 0);
        EXPECT_EQ(wf::FilesIn(out), before);
    }
}

TEST_F(Workflow, ACopyNeverLandsOnAnotherListedPhoto) {
    const QString other = Gps(QStringLiteral("other/a.jpg"));
    const QString own = Gps(QStringLiteral("own/a.jpg"));
    FWorkflow.AddDroppedItems({other, own});
    const QByteArray otherBytes = ReadAll(other);

    const QVector<TCleanOutcome> outcomes = FWorkflow.CleanAllInto(Path(QStringLiteral("own")));

    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_FALSE(outcomes[0].Failed);
    EXPECT_EQ(outcomes[0].Target, Path(QStringLiteral("own/a (2).jpg")));
    EXPECT_EQ(outcomes[1].Target, own); // the photo's own folder: cleaned in place
    EXPECT_FALSE(Tags(own).Complete());
    EXPECT_FALSE(Tags(Path(QStringLiteral("own/a (2).jpg"))).Complete());
    EXPECT_EQ(ReadAll(other), otherBytes);
    EXPECT_EQ(wf::FilesIn(Path(QStringLiteral("own"))),
              (QStringList{QStringLiteral("a (2).jpg"), QStringLiteral("a.jpg")}));
}

TEST_F(Workflow, InPlaceCleaningRewritesOnlyPhotosWithAPosition) {
    const QString gps = Gps(QStringLiteral("album/g.jpg"));
    const QString plain = Plain(QStringLiteral("album/p.jpg"));
    FWorkflow.AddDroppedItems({gps, plain});
    const QByteArray plainBytes = ReadAll(plain);
    fx::TTempDir reference;
    QFile::copy(gps, QString::fromStdString((reference / "g.jpg").string()));

    const QVector<TCleanOutcome> outcomes = FWorkflow.CleanAllInto(Path(QStringLiteral("album")));

    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_FALSE(outcomes[0].Failed) << outcomes[0].Message.toStdString();
    EXPECT_FALSE(outcomes[1].Failed) << outcomes[1].Message.toStdString();
    EXPECT_FALSE(Tags(gps).Complete());
    EXPECT_EQ(ReadAll(plain), plainBytes);
    // Nothing else is left behind in the folder (no temporary files).
    EXPECT_EQ(wf::FilesIn(Path(QStringLiteral("album"))),
              (QStringList{QStringLiteral("g.jpg"), QStringLiteral("p.jpg")}));
    // Cleaned where the GPS data stands: the same size, and no byte changed after the Exif segment.
    const QByteArray before = ReadAll(QString::fromStdString((reference / "g.jpg").string()));
    const QByteArray after = ReadAll(gps);
    ASSERT_EQ(after.size(), before.size());
    ASSERT_TRUE(before.startsWith("\xFF\xD8\xFF\xE1"));
    const int exifEnd = 4 + ((static_cast<unsigned char>(before[4]) << 8) | static_cast<unsigned char>(before[5]));
    EXPECT_NE(after.left(exifEnd), before.left(exifEnd));
    EXPECT_EQ(after.mid(exifEnd), before.mid(exifEnd));
}

TEST_F(Workflow, PhotoDeletedAfterAddingShowsTheErrorAndTouchesNothingAtTheTarget) {
    const QString gps = Gps(QStringLiteral("in/g.jpg"));
    const QString plain = Plain(QStringLiteral("in/p.jpg"));
    FWorkflow.AddDroppedItems({gps, plain});
    QFile::remove(gps);
    QFile::remove(plain);
    const QString out = Path(QStringLiteral("out"));
    wf::WriteText(out + QStringLiteral("/g.jpg"), "kept");

    const QVector<TCleanOutcome> outcomes = FWorkflow.CleanAllInto(out);

    ASSERT_EQ(outcomes.size(), 2);
    for (int row = 0; row < 2; ++row) {
        EXPECT_TRUE(outcomes[row].Failed);
        EXPECT_TRUE(Status(row).contains(QStringLiteral("No such file or directory"))) << Status(row).toStdString();
        EXPECT_EQ(Status(row), outcomes[row].Message);
        EXPECT_EQ(Image(row), Failed);
    }
    EXPECT_EQ(FList.ReadCell(0, TPhotoList::colLocation), QString::fromUtf8(wf::GpsLocation));
    EXPECT_EQ(ReadAll(out + QStringLiteral("/g.jpg")), QByteArray("kept"));
    EXPECT_EQ(wf::FilesIn(out), QStringList{QStringLiteral("g.jpg")});
}

TEST_F(Workflow, MissingOutputFolderFailsEveryRow) {
    FWorkflow.AddDroppedItems({Gps(QStringLiteral("a.jpg")), Plain(QStringLiteral("b.jpg"))});
    const QVector<TCleanOutcome> outcomes = FWorkflow.CleanAllInto(Path(QStringLiteral("no/such/folder")));
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_TRUE(outcomes[0].Failed);
    EXPECT_TRUE(outcomes[1].Failed);
    EXPECT_EQ(Image(1), Failed);
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("no"))));
}

TEST_F(Workflow, CleanCurrentAsksForAFolderOnlyWhileNoneIsKnown) {
    FWorkflow.AddDroppedItems({Gps(QStringLiteral("a.jpg")), Gps(QStringLiteral("b.jpg"))});
    FList.FocusRow(1);
    ASSERT_TRUE(FWorkflow.CleanCurrentPhoto()); // picker cancelled: nothing written anywhere
    EXPECT_EQ(FShell->CallsOf(QStringLiteral("BrowseForFolder")).size(), 1u);
    EXPECT_EQ(Image(1), 1);
    EXPECT_EQ(wf::FilesIn(FTemp.path()), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));

    const QString out = Path(QStringLiteral("out"));
    QDir().mkpath(out);
    FShell->FolderAnswers.push_back(out + QLatin1Char('/'));
    ASSERT_TRUE(FWorkflow.CleanCurrentPhoto());
    EXPECT_EQ(wf::FilesIn(out), QStringList{QStringLiteral("b.jpg")});
    EXPECT_EQ(Image(1), Removed);
    EXPECT_EQ(Image(0), 1);
    EXPECT_TRUE(FFeedback.Only(QStringLiteral("wait")).empty());

    FList.FocusRow(0);
    ASSERT_TRUE(FWorkflow.CleanCurrentPhoto());
    EXPECT_EQ(FShell->CallsOf(QStringLiteral("BrowseForFolder")).size(), 2u);
    EXPECT_EQ(wf::FilesIn(out), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
}

// Copies keep the photo's modification time, with or without a position, and so does a photo cleaned in place;
// a photo whose name takes the 255 bytes a folder entry holds is cleaned like any other.
TEST_F(Workflow, CopiesAndPhotosCleanedInPlaceKeepTheirModificationTime) {
    const QString longName = QString(251, QLatin1Char('n')) + QStringLiteral(".jpg");
    const QStringList photos = {Gps(QStringLiteral("in/g.jpg")), Plain(QStringLiteral("in/p.jpg")),
                                Gps(QStringLiteral("in/") + longName)};
    const QDateTime then = QDateTime::fromSecsSinceEpoch(1'300'000'000).addMSecs(250);
    for (const QString& photo : photos) {
        QFile file(photo);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(then, QFileDevice::FileModificationTime));
    }
    FWorkflow.AddDroppedItems(photos);
    const QString out = Path(QStringLiteral("out"));
    QDir().mkpath(out);
    for (const TCleanOutcome& outcome : FWorkflow.CleanAllInto(out))
        EXPECT_FALSE(outcome.Failed) << outcome.Message.toStdString();
    EXPECT_EQ(wf::FilesIn(out), (QStringList{QStringLiteral("g.jpg"), longName, QStringLiteral("p.jpg")}));
    for (const QString& name : wf::FilesIn(out)) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(QFileInfo(out + QLatin1Char('/') + name).lastModified(), then);
    }
    EXPECT_FALSE(Tags(out + QLatin1Char('/') + longName).Complete());

    const QString inPlace = Gps(QStringLiteral("album/h.jpg"));
    {
        QFile file(inPlace);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(then, QFileDevice::FileModificationTime));
    }
    ASSERT_NO_THROW(WriteCleanCopy(inPlace, inPlace));
    EXPECT_FALSE(Tags(inPlace).Complete());
    EXPECT_EQ(QFileInfo(inPlace).lastModified(), then);
    EXPECT_EQ(wf::FilesIn(Path(QStringLiteral("album"))), QStringList{QStringLiteral("h.jpg")});
}

// The program's promise, judged by an outside reader: each corpus photo's copy holds everything the photo held but
// its position, with no new warning. No photo is excused.
TEST_F(Workflow, EveryCorpusPhotoKeepsEverythingButItsPosition) {
    const std::filesystem::path corpus = fx::CorpusDir();
    if (corpus.empty() || !std::filesystem::exists(corpus))
        GTEST_SKIP() << "corpus not found";
    if (!fx::HaveExiftool())
        GTEST_SKIP() << "exiftool not installed";
    const QString out = Path(QStringLiteral("out"));
    QDir().mkpath(out);
    for (const QString& name : QDir(QString::fromStdString(corpus.string())).entryList({QStringLiteral("*.jpg")})) {
        SCOPED_TRACE(name.toStdString());
        const std::filesystem::path photo = corpus / name.toStdString();
        const QString copy = out + QLatin1Char('/') + name;
        ASSERT_NO_THROW(WriteCleanCopy(QString::fromStdString(photo.string()), copy));
        for (const std::string& fault : fx::CleaningFaults(fx::Exiftool(photo), fx::Exiftool(copy.toStdString())))
            ADD_FAILURE() << fault;
    }
}

// Something named like a photo that is no regular file fails at once instead of blocking the run.
TEST_F(Workflow, CleaningAFifoFailsWithoutWaiting) {
    const QString fifo = Path(QStringLiteral("pipe.jpg"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString target = Path(QStringLiteral("copy.jpg"));
    try {
        WriteCleanCopy(fifo, target);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("Not a regular file"))) << e.what();
    }
    EXPECT_FALSE(QFileInfo::exists(target));
}

// The copy written in one pass (metadata head through the engine, image data copied) equals cleaning the whole
// file in memory; a photo without position data is copied byte for byte.
TEST_F(Workflow, OnePassCopyEqualsWholeFileClean) {
    QStringList sources = {Gps(QStringLiteral("fixture.jpg")), Plain(QStringLiteral("plain.jpg"))};
    const std::filesystem::path corpus = fx::CorpusDir();
    if (!corpus.empty()) {
        for (const QString& name : QDir(QString::fromStdString(corpus.string())).entryList({QStringLiteral("*.jpg")}))
            sources << QString::fromStdString(corpus.string()) + QLatin1Char('/') + name;
    }
    const QString out = Path(QStringLiteral("out"));
    QDir().mkpath(out);
    for (const QString& source : sources) {
        SCOPED_TRACE(source.toStdString());
        const QString onePass = out + QStringLiteral("/one.jpg");
        QFile::remove(onePass);
        ASSERT_NO_THROW(WriteCleanCopy(source, onePass));
        const QByteArray original = ReadAll(source);
        TMemoryStream whole;
        whole.WriteBuffer(original.constData(), original.size());
        if (!RemoveLocationData(whole)) {
            EXPECT_EQ(ReadAll(onePass), original);
            continue;
        }
        EXPECT_EQ(ReadAll(onePass), QByteArray(reinterpret_cast<const char*>(whole.Memory()), whole.Size()));
        EXPECT_EQ(GpsTagCount(onePass), 0);
        const QByteArray copy = ReadAll(onePass);
        EXPECT_TRUE(FindLocationData(reinterpret_cast<const std::uint8_t*>(copy.constData()),
                                     static_cast<std::size_t>(copy.size()))
                        .Places.Empty());
    }
}

// A position mirrored in the XMP packet leaves with the GPS directory; the packet's other properties stay.
TEST_F(Workflow, PositionInTheXmpPacketIsRemovedToo) {
    fx::TTiffBuilder tiff;
    tiff.Gps().GpsPosition('N', {{40, 1}, {26, 1}, {4630, 100}}, 'W', {{79, 1}, {58, 1}, {5648, 100}});
    const std::string packet = fx::XmpPacket(
        "<exif:GPSLatitude>40,26.771667N</exif:GPSLatitude><exif:GPSLongitude>79,58.941333W</exif:GPSLongitude>"
        "<xmp:CreatorTool>Tessaly test</xmp:CreatorTool>");
    const QString photo = Path(QStringLiteral("xmp.jpg"));
    WriteBytes(photo, fx::TJpegBuilder().Exif(tiff.Build()).Xmp(packet).Build());
    ASSERT_TRUE(HasXmpGps(photo));
    FWorkflow.AddDroppedItems({photo});
    const QString out = Path(QStringLiteral("out"));
    QDir().mkpath(out);

    const QVector<TCleanOutcome> outcomes = FWorkflow.CleanAllInto(out);

    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_FALSE(outcomes[0].Failed) << outcomes[0].Message.toStdString();
    EXPECT_EQ(GpsTagCount(outcomes[0].Target), 0);
    EXPECT_FALSE(HasXmpGps(outcomes[0].Target));
    EXPECT_TRUE(ReadAll(outcomes[0].Target).contains("Tessaly test"));
}

// GPS data without a complete position (here latitude and altitude only) is no position for the list, but the
// copy must not keep it; nor may cleaning a row a second time bring the position back.
TEST_F(Workflow, EveryCopyLosesItsGpsDirectory) {
    fx::TTiffBuilder tiff;
    tiff.Gps().Ascii(1, "N").Rational(2, {{40, 1}, {26, 1}, {4630, 100}}).Rational(6, {{1234, 10}});
    const QString partial = Path(QStringLiteral("in/partial.jpg"));
    WriteBytes(partial, fx::TJpegBuilder().Exif(tiff.Build()).Build());
    const QString full = Gps(QStringLiteral("in/full.jpg"));
    FWorkflow.AddDroppedItems({partial, full});
    ASSERT_EQ(FList.RowCount(), 2);
    EXPECT_TRUE(FList.ReadCell(0, TPhotoList::colLocation).isEmpty());
    EXPECT_EQ(Image(0), 0);

    QDir().mkpath(Path(QStringLiteral("first")));
    QDir().mkpath(Path(QStringLiteral("second")));
    FWorkflow.CleanAllInto(Path(QStringLiteral("first")));
    EXPECT_EQ(GpsTagCount(Path(QStringLiteral("first/partial.jpg"))), 0);
    EXPECT_EQ(GpsTagCount(Path(QStringLiteral("first/full.jpg"))), 0);
    EXPECT_EQ(Status(0), QStringLiteral("No location found"));
    EXPECT_EQ(Image(0), 0);

    FWorkflow.CleanAllInto(Path(QStringLiteral("second")));
    EXPECT_EQ(GpsTagCount(Path(QStringLiteral("second/full.jpg"))), 0);
    EXPECT_EQ(GpsTagCount(full), 4);
}


// A GPS directory that hangs off IFD1 rather than IFD0 in the Exif block of a JPEG: the list finds it, the copy
// loses it, and a copy that still holds one (a bare TIFF) is refused. A bare TIFF named .jpg is a TIFF, cleaned
// where it stands.
TEST_F(Workflow, GpsDirectoryOfALaterDirectoryIsFoundAndRemoved) {
    struct TCase { const char* File; const char* Places; };
    for (const TCase c : {TCase{"jpeg-exif-gps-in-ifd1.jpg", "exif"}}) {
        SCOPED_TRACE(c.File);
        const QString photo = wf::SourceDir() + QStringLiteral("/tests/exif/regressions/") + QLatin1String(c.File);
        ASSERT_TRUE(QFileInfo::exists(photo));
        EXPECT_EQ(QString::fromStdString(LocationPlacesText(Tags(photo).Places)), QLatin1String(c.Places));
        const QString copy = Path(QStringLiteral("out/") + QLatin1String(c.File));
        QDir().mkpath(Path(QStringLiteral("out")));
        ASSERT_NO_THROW(WriteCleanCopy(photo, copy));
        EXPECT_TRUE(Tags(copy).Places.Empty());
        const QByteArray bytes = ReadAll(copy);
        TUserMemoryStream stream(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size());
        const std::int64_t tiffAt = bytes.startsWith("II") ? 0 : 12; // SOI, APP1 header, "Exif\0\0"
        stream.SetPosition(tiffAt);
        EXPECT_FALSE(TiffHoldsGPSDirectory(stream));
    }
    const QString tiff = wf::SourceDir() + QStringLiteral("/tests/exif/regressions/tiff-gps-in-ifd1.jpg");
    ASSERT_NE(Tags(tiff).Type, nullptr);
    EXPECT_EQ(Tags(tiff).Type->Name, "TIFF");
    // A TIFF is cleaned where it stands: the GPS directory of IFD1 is unlinked too.
    ASSERT_NO_THROW(WriteCleanCopy(tiff, Path(QStringLiteral("out/tiff.jpg"))));
    EXPECT_TRUE(Tags(Path(QStringLiteral("out/tiff.jpg"))).Places.Empty());
    EXPECT_EQ(ReadAll(Path(QStringLiteral("out/tiff.jpg"))).size(), ReadAll(tiff).size());
    // Verification reads every directory: the TIFF put over a JPEG's copy is refused.
    const QString jpeg = wf::SourceDir() + QStringLiteral("/tests/exif/regressions/jpeg-exif-gps-in-ifd1.jpg");
    static QByteArray injected;
    injected = ReadAll(tiff);
    CleanCopyWrittenHook = [](const std::string& AName) {
        const QString AFile = QFile::decodeName(AName.c_str());
        QFile file(AFile);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        file.write(injected);
    };
    const QString refused = Path(QStringLiteral("refused/tiff.jpg"));
    QDir().mkpath(Path(QStringLiteral("refused")));
    EXPECT_THROW(WriteCleanCopy(jpeg, refused), ELocationNotRemovable);
    CleanCopyWrittenHook = nullptr;
    EXPECT_FALSE(QFileInfo::exists(refused));
}


// A camera that writes 0/0 for the seconds it does not record: the empty piece reads as 0 and still counts as a
// piece, so the photo is listed where its Exif says, not at 0,0.
TEST_F(Workflow, EmptyCoordinatePieceReadsAsZero) {
    fx::TTiffBuilder tiff;
    tiff.Gps().GpsPosition('N', {{48, 1}, {5332358, 100000}, {0, 0}}, 'E', {{21, 1}, {2, 1}, {3600, 100}});
    const QString photo = Path(QStringLiteral("d5000.jpg"));
    WriteBytes(photo, fx::TJpegBuilder().Exif(tiff.Build()).Build());
    FWorkflow.AddDroppedItems({photo});
    ASSERT_EQ(FList.RowCount(), 1);
    EXPECT_EQ(FList.ReadCell(0, TPhotoList::colLocation), QStringLiteral("48.888726,21.043333"));
}

// ---- Position data outside the Exif GPS directory ----

fx::TBytes XmpOnlyJpeg(const std::string& ALat, const std::string& ALon) {
    fx::TTiffBuilder tiff;
    tiff.Ifd0().Ascii(0x010F, "Maker");
    return fx::TJpegBuilder()
        .Exif(tiff.Build())
        .Xmp(fx::XmpPacket("<exif:GPSLatitude>" + ALat + "</exif:GPSLatitude><exif:GPSLongitude>" + ALon +
                           "</exif:GPSLongitude>"))
        .Build();
}

// A position only in XMP is listed with the same texts as one in Exif, in both forms XMP writes it; Exif
// latitude and longitude tags without a value do not hide it behind 0,0.
TEST_F(Workflow, PositionFromXmpWhenExifHasNone) {
    WriteBytes(Path(QStringLiteral("minutes.jpg")), XmpOnlyJpeg("40,26.771667N", "79,58.941333W"));
    WriteBytes(Path(QStringLiteral("seconds.jpg")), XmpOnlyJpeg("40,26,46.3N", "79,58,56.48W"));
    fx::TTiffBuilder empty;
    empty.Gps().Ascii(1, "N").Rational(2, {}).Ascii(3, "W").Rational(4, {});
    WriteBytes(Path(QStringLiteral("empty.jpg")),
               fx::TJpegBuilder()
                   .Exif(empty.Build())
                   .Xmp(fx::XmpPacket("<exif:GPSLatitude>40,26,46.3N</exif:GPSLatitude>"
                                      "<exif:GPSLongitude>79,58,56.48W</exif:GPSLongitude>"))
                   .Build());
    FWorkflow.AddDroppedItems({Path(QStringLiteral("minutes.jpg")), Path(QStringLiteral("seconds.jpg")),
                               Path(QStringLiteral("empty.jpg"))});
    ASSERT_EQ(FList.RowCount(), 3);
    EXPECT_EQ(FList.ReadCell(0, TPhotoList::colLocation), QString::fromUtf8(wf::GpsLocation));
    for (int row = 1; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(FList.ReadCell(row, TPhotoList::colLocation), QString::fromUtf8(wf::GpsLocation));
        EXPECT_EQ(FList.ReadCell(row, TPhotoList::colDFM), QString::fromUtf8(wf::GpsDFM));
        EXPECT_EQ(Image(row), 1);
    }
    const QModelIndex status = FList.index(2, TPhotoList::colStatus);
    // The tool-tip is the status text, then where position data was found.
    EXPECT_TRUE(FList.data(status, Qt::ToolTipRole).toString().endsWith(QStringLiteral("\nPosition data found in: Exif, XMP")));
    EXPECT_TRUE(FList.data(FList.index(0, TPhotoList::colStatus), Qt::ToolTipRole)
                    .toString()
                    .endsWith(QStringLiteral("\nPosition data found in: XMP")));

    QDir().mkpath(Path(QStringLiteral("out")));
    for (const TCleanOutcome& outcome : FWorkflow.CleanAllInto(Path(QStringLiteral("out")))) {
        EXPECT_FALSE(outcome.Failed) << outcome.Message.toStdString();
        const QByteArray copy = ReadAll(outcome.Target);
        EXPECT_FALSE(copy.contains("GPSLatitude")) << outcome.Target.toStdString();
    }
    EXPECT_FALSE(FList.data(status, Qt::ToolTipRole).toString().contains(QStringLiteral("Position data found in")));
}

TEST_F(Workflow, XmpCoordinateForms) {
    struct TCase {
        const char* Value;
        bool Ok;
        const char* Ref;
        const char* Text;
    } cases[] = {{"48,51.3N", true, "N", "48,51,180/10"},   {"2,17,49.2E", true, "E", "2,17,492/10"},
                 {" 0,0.0000001s", true, "S", "0,0,60/10000000"}, {"48,51N", true, "N", "48,51,0/1"},
                 {"48.5,51N", false, "", ""},                   {"48,51", false, "", ""},
                 {"48,61.0N", false, "", ""},                   {"48,51,60N", false, "", ""},
                 {"-48,51.3N", false, "", ""},                  {"", false, "", ""}};
    for (const TCase& c : cases) {
        QString ref, text;
        EXPECT_EQ(XMPCoordinateToTagText(QString::fromUtf8(c.Value), ref, text), c.Ok) << c.Value;
        if (c.Ok) {
            EXPECT_EQ(ref, QString::fromUtf8(c.Ref)) << c.Value;
            EXPECT_EQ(text, QString::fromUtf8(c.Text)) << c.Value;
        }
    }
}

// Every copy is read back before it takes the target's place: a copy that still holds a position (here put
// back after writing) fails its row with the red pin, and no copy is left.
TEST_F(Workflow, CopyThatStillHoldsAPositionIsRefusedAndDeleted) {
    const QString photo = Gps(QStringLiteral("in/photo.jpg"));
    const QString plain = Plain(QStringLiteral("in/plain.jpg"));
    FWorkflow.AddDroppedItems({photo, plain});
    QDir().mkpath(Path(QStringLiteral("out")));
    static QByteArray injected;
    injected = ReadAll(photo);
    CleanCopyWrittenHook = [](const std::string& AName) {
        const QString AFile = QFile::decodeName(AName.c_str());
        QFile file(AFile);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        file.write(injected);
    };
    const QVector<TCleanOutcome> outcomes = FWorkflow.CleanAllInto(Path(QStringLiteral("out")));
    CleanCopyWrittenHook = nullptr;
    ASSERT_EQ(outcomes.size(), 2);
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(outcomes[row].Failed);
        EXPECT_TRUE(outcomes[row].Message.startsWith(QStringLiteral("The position could not be removed: the copy "
                                                                    "still holds position data in the Exif data")))
            << outcomes[row].Message.toStdString();
        EXPECT_EQ(Status(row), outcomes[row].Message);
        EXPECT_EQ(Image(row), Failed);
        EXPECT_FALSE(QFileInfo::exists(outcomes[row].Target));
    }
    EXPECT_EQ(QDir(Path(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_EQ(FList.ReadCell(0, TPhotoList::colLocation), QString::fromUtf8(wf::GpsLocation));
}

// A motion photo's video and an MPF secondary image: the tool-tip names them, the clean copies hold nothing, and
// a copy whose video still holds its location atom (put back before the read-back) fails and is deleted.
TEST_F(Workflow, AppendedPositionsAreNamedCleanedAndReadBack) {
    fx::TVideoLocations where;
    where.Xyz = "+48.8584+002.2945/";
    const QString motion = Path(QStringLiteral("in/motion.jpg"));
    QDir().mkpath(Path(QStringLiteral("in")));
    WriteBytes(motion, fx::MotionPhoto(fx::TJpegBuilder(), fx::TinyMp4(where)).Bytes);
    fx::TTiffBuilder gps;
    gps.Gps().GpsPosition('N', {{40, 1}, {26, 1}, {4630, 100}}, 'W', {{79, 1}, {58, 1}, {5648, 100}});
    const QString mpf = Path(QStringLiteral("in/mpf.jpg"));
    WriteBytes(mpf, fx::MpfFile({}, fx::TJpegBuilder().Exif(gps.Build()).Build(), false));
    FWorkflow.AddDroppedItems({motion, mpf});
    ASSERT_EQ(FList.RowCount(), 2);
    EXPECT_EQ(FList.ReadCell(0, TPhotoList::colLocation), QStringLiteral("48.8584,2.2945"));
    EXPECT_TRUE(FList.data(FList.index(0, TPhotoList::colStatus), Qt::ToolTipRole)
                    .toString()
                    .endsWith(QStringLiteral("\nPosition data found in: the appended video")));
    EXPECT_EQ(FList.ReadCell(1, TPhotoList::colLocation), QString::fromUtf8(wf::GpsLocation));
    EXPECT_TRUE(FList.data(FList.index(1, TPhotoList::colStatus), Qt::ToolTipRole)
                    .toString()
                    .endsWith(QStringLiteral("\nPosition data found in: a secondary image")));

    QDir().mkpath(Path(QStringLiteral("out")));
    CleanCopyWrittenHook = [](const std::string& AName) {
        const QString AFile = QFile::decodeName(AName.c_str());
        QFile file(AFile);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        if (bytes.contains("frames of a tiny video"))
            bytes.replace(QByteArray("free"), QByteArray("\xA9xyz"));
        file.seek(0);
        file.write(bytes);
    };
    const QVector<TCleanOutcome> outcomes = FWorkflow.CleanAllInto(Path(QStringLiteral("out")));
    CleanCopyWrittenHook = nullptr;
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_TRUE(outcomes[0].Failed);
    EXPECT_EQ(outcomes[0].Message.toStdString(),
              "The position could not be removed: the copy still holds position data in the appended video");
    EXPECT_FALSE(QFileInfo::exists(outcomes[0].Target));
    EXPECT_FALSE(outcomes[1].Failed) << outcomes[1].Message.toStdString();
    const QByteArray copy = ReadAll(outcomes[1].Target);
    const TAppendedFindings left =
        SurveyAppendedData(reinterpret_cast<const std::uint8_t*>(copy.constData()), static_cast<std::size_t>(copy.size()),
                           TMemoryFileReader(reinterpret_cast<const std::uint8_t*>(copy.constData()),
                                             static_cast<std::size_t>(copy.size())));
    EXPECT_TRUE(left.Places.Empty());
    EXPECT_EQ(copy.size(), ReadAll(mpf).size());

    // Without the tampering the motion photo's copy is clean too.
    QDir().mkpath(Path(QStringLiteral("out2")));
    const QVector<TCleanOutcome> again = FWorkflow.CleanAllInto(Path(QStringLiteral("out2")));
    ASSERT_FALSE(again.isEmpty());
    EXPECT_FALSE(again[0].Failed) << again[0].Message.toStdString();
    EXPECT_EQ(ReadAll(again[0].Target).size(), ReadAll(motion).size());
}

// An XMP packet without GPS properties is copied byte for byte, also one cut two bytes short of its closing
// "?>" by its segment length (the two bytes then stand between the segments).
TEST_F(Workflow, XmpPacketWithoutPositionKeepsEveryByte) {
    const std::string packet = fx::XmpPacket("<xmp:Label>camera trap 7</xmp:Label>");
    fx::TBytes xmpData = fx::Concat({fx::Bytes(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29)),
                                     fx::Bytes(packet.substr(0, packet.size() - 2))});
    fx::TTiffBuilder tiff;
    tiff.Gps().GpsPosition('N', {{40, 1}, {26, 1}, {4630, 100}}, 'W', {{79, 1}, {58, 1}, {5648, 100}});
    const fx::TBytes shortXmp = fx::Concat(
        {{0xFF, 0xE1, static_cast<std::uint8_t>((xmpData.size() + 2) >> 8), static_cast<std::uint8_t>(xmpData.size() + 2)},
         xmpData, fx::Bytes("?>")});
    const fx::TBytes file = fx::TJpegBuilder().Exif(tiff.Build()).Raw(shortXmp).Comment("after").Build();
    const QString photo = Path(QStringLiteral("short.jpg"));
    WriteBytes(photo, file);
    const QString copy = Path(QStringLiteral("copy.jpg"));
    ASSERT_NO_THROW(WriteCleanCopy(photo, copy));
    const QByteArray cleaned = ReadAll(copy);
    EXPECT_TRUE(cleaned.contains(wf::AsByteArray(shortXmp)));
    EXPECT_TRUE(cleaned.contains("after"));
    EXPECT_EQ(GpsTagCount(copy), 0);

    const std::filesystem::path corpus = fx::CorpusDir();
    if (corpus.empty())
        return;
    for (const char* name : {"Panasonic DMC-LX3 (Lumix).jpg", "Nokia Lumia 800.jpg"}) {
        const QString source = QString::fromStdString((corpus / name).string());
        const QString target = Path(QString::fromUtf8(name));
        ASSERT_NO_THROW(WriteCleanCopy(source, target));
        const QByteArray original = ReadAll(source);
        const int at = original.indexOf("http://ns.adobe.com/xap/1.0/");
        if (at < 0)
            continue;
        const int length = (static_cast<unsigned char>(original[at - 2]) << 8) | static_cast<unsigned char>(original[at - 1]);
        const QByteArray segment = original.mid(at, length - 2);
        if (!segment.contains("GPS")) {
            EXPECT_TRUE(ReadAll(target).contains(segment)) << name;
        }
    }
}

} // namespace

// ---- Names taken in the output folder, and files judged by their content ----

namespace {

// The window's question, answered each way: asked once for the whole run, default "Keep both".
TEST_F(Workflow, TakenNamesAskOnceAndEachAnswerDoesWhatItSays) {
    struct TCase {
        std::uint32_t Answer;
        QStringList WantFiles; // in the output folder after the run
        bool Replaced;         // the earlier files hold the copies now
        int Outcomes;
    };
    const TCase cases[] = {
        {TMsgBox::IDNO,
         {QStringLiteral("a (2).jpg"), QStringLiteral("a.jpg"), QStringLiteral("b (2).jpg"), QStringLiteral("b.jpg")},
         false, 2},
        {TMsgBox::IDYES, {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}, true, 2},
        {TMsgBox::IDCANCEL, {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}, false, 0},
    };
    int round = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Answer);
        const QString in = Path(QStringLiteral("in%1").arg(round));
        const QString out = Path(QStringLiteral("out%1").arg(round++));
        wf::WriteText(out + QStringLiteral("/a.jpg"), "another photo of the same name");
        wf::WriteText(out + QStringLiteral("/b.jpg"), "and another");
        FList.SetRowCount(0);
        FList.ClearStatusEntries();
        FList.FID = -1;
        FWorkflow.AddDroppedItems({Gps(in.mid(FTemp.path().size() + 1) + QStringLiteral("/a.jpg")),
                                   Plain(in.mid(FTemp.path().size() + 1) + QStringLiteral("/b.jpg"))});
        FShell->Calls.clear();
        FShell->MessageAnswers = {c.Answer};

        const QVector<TCleanOutcome> outcomes = FWorkflow.CleanAllInto(out);

        const auto asked = FShell->CallsOf(QStringLiteral("ShowMessage"));
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].Flags & 0x0F, TMsgBox::MB_REPLACEKEEPCANCEL);
        EXPECT_TRUE(asked[0].Flags & TMsgBox::MB_DEFBUTTON2); // Keep both
        EXPECT_EQ(wf::FilesIn(out), c.WantFiles);
        ASSERT_EQ(outcomes.size(), c.Outcomes);
        const QByteArray earlierA = ReadAll(out + QStringLiteral("/a.jpg"));
        EXPECT_EQ(earlierA == "another photo of the same name", !c.Replaced);
        EXPECT_EQ(ReadAll(out + QStringLiteral("/b.jpg")) == "and another", !c.Replaced);
        if (c.Answer == TMsgBox::IDNO) {
            EXPECT_TRUE(outcomes[0].Renamed);
            EXPECT_EQ(outcomes[1].Target, out + QStringLiteral("/b (2).jpg"));
            EXPECT_FALSE(Tags(out + QStringLiteral("/a (2).jpg")).Complete());
            EXPECT_EQ(Status(0), QStringLiteral("No location found; saved as a (2).jpg"));
            EXPECT_EQ(Status(1), QStringLiteral("No location found; saved as b (2).jpg"));
        }
        if (c.Answer == TMsgBox::IDYES) {
            EXPECT_FALSE(outcomes[0].Renamed);
        }
        if (c.Answer == TMsgBox::IDCANCEL) {
            EXPECT_EQ(Image(0), 1); // untouched: still shows its position
        }
    }
}

// A run done again writes the very bytes already there: replaced silently, no question, no new name.
TEST_F(Workflow, IdenticalRerunAsksNothing) {
    const QString out = Path(QStringLiteral("out"));
    QDir().mkpath(out);
    FWorkflow.AddDroppedItems({Gps(QStringLiteral("in/a.jpg")), Plain(QStringLiteral("in/b.jpg"))});
    FWorkflow.CleanAllInto(out);
    const QVector<TCleanOutcome> again = FWorkflow.CleanAllInto(out);
    EXPECT_TRUE(FShell->CallsOf(QStringLiteral("ShowMessage")).empty());
    EXPECT_EQ(wf::FilesIn(out), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
    ASSERT_EQ(again.size(), 2);
    EXPECT_FALSE(again[0].Failed || again[1].Failed || again[0].Renamed || again[1].Renamed);
}

// A folder name typed into the picker that does not exist yet is made.
TEST_F(Workflow, TypedOutputFolderIsCreated) {
    FWorkflow.AddDroppedItems({Gps(QStringLiteral("a.jpg"))});
    const QString out = Path(QStringLiteral("new/folder"));
    FShell->FolderAnswers.push_back(out + QLatin1Char('/'));
    ASSERT_TRUE(FWorkflow.CleanAllPhotos());
    EXPECT_EQ(wf::FilesIn(out), QStringList{QStringLiteral("a.jpg")});
}

// Content decides: a GIF named .jpg is listed as not supported and never copied; a JPEG named .png is a JPEG;
// inside a folder an empty file and text are skipped and counted, named directly they are errors.
TEST_F(Workflow, FilesAreJudgedByContent) {
    const QString folder = Path(QStringLiteral("phone"));
    const QByteArray gif("GIF89a\x01\0\x01\0\0\0\0;", 14);
    wf::WriteText(folder + QStringLiteral("/IMG_1.jpg"), gif);
    WriteBytes(folder + QStringLiteral("/IMG_2.png"), wf::GpsJpeg());
    wf::WriteText(folder + QStringLiteral("/empty.jpg"), QByteArray());
    wf::WriteText(folder + QStringLiteral("/broken.jpg"), "not a photo");
    const QString named = Path(QStringLiteral("named.jpg"));
    wf::WriteText(named, "text again");

    FWorkflow.AddDroppedItems({folder, named});

    ASSERT_EQ(FList.RowCount(), 2);
    EXPECT_EQ(FWorkflow.SkippedFiles(), 2);
    ASSERT_EQ(FFeedback.Errors.size(), 1u);
    EXPECT_TRUE(FFeedback.Errors[0].startsWith(named + QStringLiteral(": Not a photo"))) << FFeedback.Errors[0].toStdString();
    int gifRow = FList.ReadCell(0, TPhotoList::colPath).endsWith(QStringLiteral("IMG_1.jpg")) ? 0 : 1;
    EXPECT_EQ(Status(gifRow), QStringLiteral("Not supported: position not checked"));
    EXPECT_EQ(Image(gifRow), StatusKindOf(TPhotoStatus::NotSupported).ImageIndex);
    EXPECT_EQ(Image(1 - gifRow), 1);

    const QString out = Path(QStringLiteral("out"));
    QDir().mkpath(out);
    const QVector<TCleanOutcome> outcomes = FWorkflow.CleanAllInto(out);
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_TRUE(outcomes[gifRow].Unsupported);
    EXPECT_EQ(outcomes[gifRow].Type, QStringLiteral("GIF"));
    EXPECT_EQ(wf::FilesIn(out), QStringList{QStringLiteral("IMG_2.png")});
    EXPECT_EQ(Image(gifRow), StatusKindOf(TPhotoStatus::NotSupported).ImageIndex);
}

} // namespace
