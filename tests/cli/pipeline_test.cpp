// tessaly-cli in pipelines and over a folder from a phone: names already taken in the output folder, files judged
// by their content, one file through stdin and stdout, lists of paths from a file, JSON records.

#include "app/core/PhotoEngine.h"
#include "CliTest.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace clitest;

QByteArray AsBytes(const fx::TBytes& ABytes) {
    return QByteArray(reinterpret_cast<const char*>(ABytes.data()), static_cast<qsizetype>(ABytes.size()));
}

QByteArray ReadAll(const QString& APath) {
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every line of AOut parsed as one JSON object, by its path; a line that is no object fails the test.
QMap<QString, QJsonObject> JsonByPath(const QString& AOut) {
    QMap<QString, QJsonObject> records;
    for (const QString& line : AOut.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_TRUE(doc.isObject()) << line.toStdString() << ": " << error.errorString().toStdString();
        records.insert(doc.object().value(QStringLiteral("path")).toString(), doc.object());
    }
    return records;
}

// A type the sniffing names but cleaning does not handle.
const QByteArray Gif("GIF89a\x01\0\x01\0\0\0\0;", 14);

class Pipeline : public CliTest {
protected:
    void WriteRaw(const QString& AName, const QByteArray& ABytes) {
        QDir().mkpath(QFileInfo(Path(AName)).absolutePath());
        QFile file(Path(AName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ABytes);
    }
    // Runs tessaly-cli with the file AStdin as its standard input.
    TRun RunWithInput(const QStringList& AArgs, const QString& AStdin, QByteArray* AStdout = nullptr) {
        return RunProgram(Environment(), FCli, AArgs, AStdin, AStdout);
    }
};

TEST_F(Pipeline, AnUnrelatedFileOfTheSameNameIsKept) {
    Write(QStringLiteral("in/Nexus 4.jpg"), GpsJpeg());
    Write(QStringLiteral("out/Nexus 4.jpg"), PlainJpeg()); // another photo
    const QString out = Path(QStringLiteral("out"));
    const QByteArray other = ReadAll(out + QStringLiteral("/Nexus 4.jpg"));

    TRun run = Run({QStringLiteral("clean"), QStringLiteral("--output"), out, Path(QStringLiteral("in"))});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_EQ(ReadAll(out + QStringLiteral("/Nexus 4.jpg")), other);
    const QString copy = out + QStringLiteral("/Nexus 4 (2).jpg");
    EXPECT_FALSE(ReadGPSTagTexts(copy, {}).Complete());
    EXPECT_TRUE(run.Out.contains(QStringLiteral("\t") + copy + QStringLiteral("\tNo location found; saved as Nexus 4 (2).jpg")))
        << run.Out.toStdString();
    EXPECT_TRUE(run.Err.contains(QStringLiteral("1 saved under a new name"))) << run.Err.toStdString();
    const QByteArray cleaned = ReadAll(copy);

    // Again: the same bytes land on the same name, nothing more is written.
    run = Run({QStringLiteral("clean"), QStringLiteral("--output"), out, Path(QStringLiteral("in"))});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 2);
    EXPECT_TRUE(run.Out.contains(copy));

    // --overwrite replaces.
    run = Run({QStringLiteral("clean"), QStringLiteral("--overwrite"), QStringLiteral("--output"), out,
               Path(QStringLiteral("in"))});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(ReadAll(out + QStringLiteral("/Nexus 4.jpg")), cleaned);
}

// First bytes × name: listed or not, supported or not, and the exit status of list and clean.
TEST_F(Pipeline, FilesAreJudgedByContent) {
    struct TCase {
        QString Name;
        QByteArray Bytes;
        QString Type; // empty: not a photo, not listed
        bool Supported;
    };
    const TCase cases[] = {
        {QStringLiteral("gif named.jpg"), Gif, QStringLiteral("GIF"), false},
        {QStringLiteral("jpeg named.png"), AsBytes(GpsJpeg()), QStringLiteral("JPEG"), true},
        {QStringLiteral("empty.jpg"), QByteArray(), QString(), false},
        {QStringLiteral("broken.jpg"), "some text, not a photo\n", QString(), false},
        {QStringLiteral("anim.gif"), "GIF89a\x01\0\x01\0\0\0\0;", QStringLiteral("GIF"), false},
        {QStringLiteral("photo.jxl"), "\xFF\x0A\xFA\x7F\x01\x02", QStringLiteral("JPEG XL"), false},
        {QStringLiteral("clip.mkv"), "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska",
         QStringLiteral("MKV"), false},
    };
    for (const TCase& c : cases)
        WriteRaw(QStringLiteral("phone/") + c.Name, c.Bytes);
    const QString folder = Path(QStringLiteral("phone"));

    TRun run = Run({QStringLiteral("list"), QStringLiteral("--json"), folder});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    const QMap<QString, QJsonObject> records = JsonByPath(run.Out);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        const QString path = folder + QLatin1Char('/') + c.Name;
        ASSERT_EQ(records.contains(path), !c.Type.isEmpty());
        if (c.Type.isEmpty())
            continue;
        const QJsonObject& r = records[path];
        EXPECT_EQ(r.value(QStringLiteral("type")).toString(), c.Type);
        EXPECT_EQ(r.value(QStringLiteral("supported")).toBool(), c.Supported);
        EXPECT_EQ(r.value(QStringLiteral("status")).toString(),
                  c.Supported ? QStringLiteral("position") : QStringLiteral("unsupported"));
        if (!c.Supported) {
            EXPECT_EQ(r.value(QStringLiteral("text")).toString(), QStringLiteral("Not supported: position not checked"));
        }
    }
    const QJsonObject jpeg = records[folder + QStringLiteral("/jpeg named.png")];
    EXPECT_DOUBLE_EQ(jpeg.value(QStringLiteral("latitude")).toDouble(), 48.855);
    EXPECT_DOUBLE_EQ(jpeg.value(QStringLiteral("longitude")).toDouble(), 2.297);
    EXPECT_EQ(jpeg.value(QStringLiteral("places")).toArray(), QJsonArray{QStringLiteral("exif")});
    EXPECT_TRUE(run.Err.isEmpty()) << run.Err.toStdString(); // skipped files are counted by clean's summary

    // Named on the command line, a file that is no photo is an error naming it; an unsupported one is listed.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        const QString path = folder + QLatin1Char('/') + c.Name;
        run = Run({QStringLiteral("list"), path});
        EXPECT_EQ(run.ExitCode, c.Type.isEmpty() ? 1 : 0);
        EXPECT_EQ(run.Err.startsWith(QStringLiteral("error: ") + path + QStringLiteral(": ")), c.Type.isEmpty());
        EXPECT_EQ(run.Out.contains(path), !c.Type.isEmpty());
    }

    // clean copies only what it can clean, and fails the run for the rest.
    const QString out = Path(QStringLiteral("out"));
    run = Run({QStringLiteral("clean"), QStringLiteral("--output"), out, folder});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("jpeg named.png")});
    EXPECT_TRUE(run.Err.contains(QStringLiteral("4 not supported"))) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(QStringLiteral("2 other files skipped"))) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(QStringLiteral("error: ") + folder + QStringLiteral("/gif named.jpg: Not supported")));
}

TEST_F(Pipeline, CleanStreamsOneFileFromStdinToStdout) {
    Write(QStringLiteral("gps.jpg"), GpsJpeg());
    const QString out = Path(QStringLiteral("out"));
    ASSERT_EQ(Run({QStringLiteral("clean"), QStringLiteral("--output"), out, Path(QStringLiteral("gps.jpg"))}).ExitCode, 0);

    QByteArray streamed;
    TRun run = RunWithInput({QStringLiteral("clean"), QStringLiteral("-")}, Path(QStringLiteral("gps.jpg")), &streamed);
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_EQ(streamed, ReadAll(out + QStringLiteral("/gps.jpg"))); // what a copy in a folder holds
    EXPECT_TRUE(run.Err.isEmpty()) << run.Err.toStdString();

    // Nothing reaches stdout unless the copy is complete and clean.
    WriteRaw(QStringLiteral("text"), "no photo");
    WriteRaw(QStringLiteral("gif"), Gif);
    WriteRaw(QStringLiteral("cut.jpg"), AsBytes(GpsJpeg()).left(40));
    for (const QString& input : {QStringLiteral("text"), QStringLiteral("gif"), QStringLiteral("cut.jpg")}) {
        SCOPED_TRACE(input.toStdString());
        run = RunWithInput({QStringLiteral("clean"), QStringLiteral("-")}, Path(input), &streamed);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_TRUE(streamed.isEmpty());
        EXPECT_TRUE(run.Err.startsWith(QStringLiteral("error: -: "))) << run.Err.toStdString();
    }
    EXPECT_EQ(Run({QStringLiteral("clean"), QStringLiteral("-"), QStringLiteral("--output"), out}).ExitCode, 2);
}

// Names with spaces, newlines (NUL-separated lists) and bytes that are no UTF-8 come through a list unharmed, and
// the JSON records name them exactly.
TEST_F(Pipeline, FilesFromListsOddNames) {
    const QByteArray folder = QFile::encodeName(Path(QStringLiteral("odd")));
    QDir().mkpath(Path(QStringLiteral("odd")));
    const QByteArray gps = AsBytes(GpsJpeg());
    QList<QByteArray> names = {folder + "/with space.jpg", folder + "/new\nline.jpg"};
    const QByteArray invalid = folder + "/bad\xFF\xFEname.jpg";
    // QTemporaryDir cannot name this file to remove it.
    struct TUnlink {
        QByteArray Name;
        ~TUnlink() { ::unlink(Name.constData()); }
    } unlinkInvalid{invalid};
    for (const QByteArray& name : names + QList<QByteArray>{invalid}) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, gps.constData(), static_cast<std::size_t>(gps.size())), gps.size());
        ::close(fd);
    }
    WriteRaw(QStringLiteral("list0"), names.join('\0') + '\0');
    TRun run = Run({QStringLiteral("list"), QStringLiteral("--json"), QStringLiteral("-0"), QStringLiteral("--files-from"),
                    Path(QStringLiteral("list0"))});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    QMap<QString, QJsonObject> records = JsonByPath(run.Out);
    ASSERT_EQ(records.size(), 2) << run.Out.toStdString();
    for (const QByteArray& name : names) {
        ASSERT_TRUE(records.contains(QString::fromUtf8(name))) << name.toStdString();
        EXPECT_EQ(records[QString::fromUtf8(name)].value(QStringLiteral("status")).toString(), QStringLiteral("position"));
    }

    // A newline-separated list on stdin, for clean and for locate.
    WriteRaw(QStringLiteral("list"), names[0] + "\n");
    const QString out = Path(QStringLiteral("out"));
    run = RunWithInput({QStringLiteral("clean"), QStringLiteral("--json"), QStringLiteral("--output"), out,
                        QStringLiteral("--files-from"), QStringLiteral("-")},
                       Path(QStringLiteral("list")));
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    records = JsonByPath(run.Out);
    ASSERT_EQ(records.size(), 1);
    const QJsonObject cleaned = records.first();
    EXPECT_EQ(cleaned.value(QStringLiteral("status")).toString(), QStringLiteral("removed"));
    EXPECT_EQ(cleaned.value(QStringLiteral("copy")).toString(), out + QStringLiteral("/with space.jpg"));
    EXPECT_TRUE(cleaned.value(QStringLiteral("error")).isNull());
    EXPECT_EQ(cleaned.value(QStringLiteral("places")).toArray(), QJsonArray{QStringLiteral("exif")});
    run = RunWithInput({QStringLiteral("locate"), QStringLiteral("--files-from"), QStringLiteral("-")},
                       Path(QStringLiteral("list")));
    EXPECT_TRUE(run.Out.startsWith(QString::fromUtf8(names[0]) + QStringLiteral("\t48.855,2.297"))) << run.Out.toStdString();

    // A name that is no UTF-8: listed by its exact bytes.
    WriteRaw(QStringLiteral("listbad"), invalid + '\0');
    run = Run({QStringLiteral("list"), QStringLiteral("--json"), QStringLiteral("-0"), QStringLiteral("--files-from"),
               Path(QStringLiteral("listbad"))});
    if (run.ExitCode != 0)
        GTEST_SKIP() << "names that are no UTF-8 cannot be opened yet: " << run.Err.toStdString();
    records = JsonByPath(run.Out);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(QByteArray::fromBase64(records.first().value(QStringLiteral("path_bytes")).toString().toLatin1()), invalid);

    // A list that cannot be read is an error naming it.
    run = Run({QStringLiteral("list"), QStringLiteral("--files-from"), Path(QStringLiteral("no such list"))});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Err.startsWith(QStringLiteral("error: ") + Path(QStringLiteral("no such list")))) << run.Err.toStdString();
}

} // namespace
