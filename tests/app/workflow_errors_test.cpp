// What a user is told when a file cannot be read or written: the system's own reason with the file's name, and
// for a damaged photo what is wrong and where. The same text goes into the row's status and the read-error box.

#include "app/core/PhotoEngine.h"
#include "app/core/PhotoList.h"
#include "app/core/PhotoWorkflow.h"
#include "exif/Exceptions.h"
#include "support/Tmpfs.h"
#include "workflow_fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using wf::WriteBytes;

// A photo with a position and 256 KB after its EOI: more than the small disk of these tests holds.
fx::TBytes LargeGpsJpeg() {
    fx::TBytes bytes = wf::GpsJpeg();
    bytes.resize(bytes.size() + 256 * 1024, 0x55);
    return bytes;
}

// The text the workflow shows for a failed copy; empty when the copy was written.
QString CopyFailure(const QString& ASource, const QString& ATarget) {
    try {
        WriteCleanCopy(ASource, ATarget);
    } catch (const std::exception& e) {
        return QString::fromUtf8(ErrorText(e));
    }
    return {};
}

class WorkflowErrors : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FTemp.isValid()); }
    QString Path(const QString& AName) const { return FTemp.filePath(AName); }
    QString Folder(const QString& AName) const {
        QDir().mkpath(Path(AName));
        return Path(AName);
    }

    wf::TEnglishProduct FProduct;
    QTemporaryDir FTemp;
    TPhotoList FList;
    wf::TRecordingFeedback FFeedback;
    TPhotoWorkflow FWorkflow{FList, &FFeedback};
};

// A full disk: the row says so in the system's words and names the copy; no half-written copy is left.
TEST_F(WorkflowErrors, FullDiskIsNamedInTheRowsStatus) {
    const QString photo = Path(QStringLiteral("in/photo.jpg"));
    WriteBytes(photo, LargeGpsJpeg());
    const QString full = Folder(QStringLiteral("full"));
    fx::TTmpfs disk(full.toStdString(), "size=64k");
    if (!disk.Mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    FWorkflow.AddDroppedItems({photo});
    ASSERT_EQ(FList.RowCount(), 1);
    const QVector<TCleanOutcome> before = FWorkflow.CleanAllInto(Folder(QStringLiteral("before")));
    ASSERT_FALSE(before.value(0).Failed);
    const QVector<TCleanOutcome> outcomes = FWorkflow.CleanAllInto(full);
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_TRUE(outcomes[0].Failed);
    const QString want = QStringLiteral("Cannot write \"%1/photo.jpg\": No space left on device").arg(full);
    EXPECT_EQ(outcomes[0].Message, want);
    EXPECT_EQ(FList.StatusEntry(FList.ReadCell(0, TPhotoList::colID).toInt()).Description, want);
    EXPECT_TRUE(wf::FilesIn(full).isEmpty()) << wf::FilesIn(full).join(QLatin1Char(' ')).toStdString();
    // Nothing of the failed copy reaches the next one.
    const QVector<TCleanOutcome> after = FWorkflow.CleanAllInto(Folder(QStringLiteral("after")));
    ASSERT_FALSE(after.value(0).Failed);
    EXPECT_TRUE(wf::ReadAll(after[0].Target) == wf::ReadAll(before[0].Target));
}

struct TFileErrorCase {
    const char* Name;
    const char* SystemText;
};
class FileError : public WorkflowErrors, public ::testing::WithParamInterface<TFileErrorCase> {};

// Each failure as the system words it, with the path of the file it concerns.
TEST_P(FileError, GivesTheSystemsReasonAndThePath) {
    const std::string name = GetParam().Name;
    const QString photo = Path(QStringLiteral("in/photo.jpg"));
    WriteBytes(photo, wf::GpsJpeg());
    QString failure, path;
    if (name == "ReadOnly") {
        const QString folder = Folder(QStringLiteral("ro"));
        fx::TTmpfs disk(folder.toStdString(), "size=64k", true);
        if (!disk.Mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
        path = folder + QStringLiteral("/photo.jpg");
        failure = CopyFailure(photo, path);
    } else if (name == "NameTooLong") {
        path = Folder(QStringLiteral("out")) + QLatin1Char('/') + QString(300, QLatin1Char('n')) +
               QStringLiteral(".jpg");
        failure = CopyFailure(photo, path);
    } else if (name == "PermissionDenied") {
        // Root reads any file: the photo is read as nobody then (the effective user decides).
        ASSERT_EQ(::chmod(QFile::encodeName(photo).constData(), 0), 0);
        const bool root = ::geteuid() == 0;
        if (root && ::seteuid(65534) != 0)
            GTEST_SKIP() << "cannot act as another user";
        path = photo;
        failure = CopyFailure(photo, Folder(QStringLiteral("out")) + QStringLiteral("/photo.jpg"));
        if (root) {
            ASSERT_EQ(::seteuid(0), 0);
        }
    }
    EXPECT_TRUE(failure.contains(QLatin1String(GetParam().SystemText))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(path)) << failure.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Workflow, FileError,
                         ::testing::Values(TFileErrorCase{"ReadOnly", "Read-only file system"},
                                           TFileErrorCase{"NameTooLong", "File name too long"},
                                           TFileErrorCase{"PermissionDenied", "Permission denied"}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A damaged photo: the read-error box and the row say what is wrong and where, not only "Stream read error".
TEST_F(WorkflowErrors, DamagedPhotoSaysWhatIsWrongAndWhere) {
    fx::TBytes bytes = wf::GpsJpeg();
    const std::size_t exifLength = (std::size_t{bytes[4]} << 8 | bytes[5]) - 2; // APP1 right after SOI
    bytes.resize(6 + 100);
    const QString photo = Path(QStringLiteral("cut.jpg"));
    WriteBytes(photo, bytes);
    FWorkflow.AddDroppedItems({photo});
    EXPECT_EQ(FList.RowCount(), 0);
    ASSERT_EQ(FFeedback.Errors.size(), 1u);
    EXPECT_EQ(FFeedback.Errors[0],
              photo + QStringLiteral(": Exif data ends at byte 100 of %1: the file is cut short").arg(exifLength));
}

} // namespace
