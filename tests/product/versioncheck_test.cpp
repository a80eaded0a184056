// The version check against a real HTTP server on 127.0.0.1, and the file digest it sends.
#include "product/version/VersionCheck.h"

#include "product/myProduct.h"
#include "support/LocalServer.h"
#include "support/RecordingShell.h"
#include "util/myTool.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::string S(const QString& AText) { return AText.toStdString(); }

// Creates one QCoreApplication on first use, which the task's event delivery and
// applicationFilePath need. The static argc and argv live as long as the application object, which
// keeps referring to them.
void EnsureApplication() {
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "product_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// Success is reported through AOk only when a pointer is given. Hex is returned even on failure,
// taken from the zero-initialised digest.
QString Digest(const QString& APath, bool* AOk = nullptr) {
    TMD5Digest digest{};
    const bool ok = FileDigestMD5(APath, digest);
    if (AOk)
        *AOk = ok;
    return DigestToHex(digest);
}

TEST(FileDigest, EmptySmallAndLargerThanOneView) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto write = [&](const char* AName, const QByteArray& ABytes) {
        QFile file(dir.filePath(AName));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ABytes);
        return file.fileName();
    };
    bool ok = true;
    // An empty file fails rather than yielding the digest of no data.
    Digest(write("empty", QByteArray()), &ok);
    EXPECT_FALSE(ok) << "an empty file cannot be mapped";
    Digest(dir.filePath("missing"), &ok);
    EXPECT_FALSE(ok);

    EXPECT_EQ(S(Digest(write("abc", "abc"), &ok)), "900150983CD24FB0D6963F7D28E17F72"); // RFC 1321
    EXPECT_TRUE(ok);

    // Two whole views and a part of a third, with content that differs from view to view.
    QByteArray large(2 * 2097152 + 12345, '\0');
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 7 + i / 4099) & 0xFF);
    // The expected value comes from Qt's own MD5 in upper-case hex, independent of the code under
    // test.
    const QString want = QString::fromLatin1(QCryptographicHash::hash(large, QCryptographicHash::Md5).toHex().toUpper());
    EXPECT_EQ(S(Digest(write("large", large), &ok)), S(want));
    EXPECT_TRUE(ok);
}

TEST(FileDigest, HexIsUpperCaseHighHalfFirst) {
    // Each byte becomes two upper-case hex digits, high half first, with no separators. For
    // example, 0x0A gives 0A and 0xF0 gives F0, so 16 bytes give 32 characters.
    const TMD5Digest digest = {0x00, 0x01, 0x0A, 0x10, 0x7F, 0x80, 0xAB, 0xCD,
                               0xEF, 0xF0, 0xFF, 0x09, 0x90, 0x5A, 0xA5, 0x3C};
    EXPECT_EQ(S(DigestToHex(digest)), "00010A107F80ABCDEFF0FF09905AA53C");
}

TEST(VersionRequest, KeysInOrderWithTheLowerCaseCode) {
    // The base already ends in a slash, so checkversion.php is appended directly. The query keys
    // follow in the order p, v, m, a, with the program code in lower case and the digest passed
    // through as given.
    EXPECT_EQ(S(VersionCheckURL("https://vendor.example/t/", "0123456789ABCDEF0123456789ABCDEF", "L")),
              "https://vendor.example/t/checkversion.php?p=scrivel&v=1.4.0&m=0123456789ABCDEF0123456789ABCDEF&a=L");
}

// The vendor's site on 127.0.0.1: /checkversion.php answers with whatever the test sets, after an optional delay.
class VersionCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One HTTP server serves the whole suite. The handler sleeps for Delay, then under the
        // lock records the query parameters and answers with the current Status and Reply. The
        // lock keeps the server thread and the test thread from touching those values at once.
        Server = std::make_unique<TLocalServer>([](httplib::Server& s) {
            s.Get("/site/checkversion.php", [](const httplib::Request& q, httplib::Response& r) {
                // Delay is atomic because it is read outside the lock.
                std::this_thread::sleep_for(std::chrono::milliseconds(Delay.load()));
                const std::lock_guard<std::mutex> lock(Mutex);
                Requests.push_back(q.params);
                r.status = Status;
                r.set_content(Reply, "text/html; charset=utf-8");
            });
        });
    }
    static void TearDownTestSuite() { Server.reset(); }
    void SetUp() override {
        EnsureApplication();
        ASSERT_TRUE(FConfig.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(FConfig.path()));
        // The real language files from the source tree are used, so the expected texts come from
        // the same Text lookups the product makes.
        myProduct::SetLanguagePath(QStringLiteral(TESSALY_SOURCE_DIR_DEFAULT "/Language/"));
        myProduct::Create();
        // OptionIni is used only after Create, here to point the vendor site at the local server.
        myProduct::OptionIni()->setValue("Web/VendorSite", Site());
        FShell = std::make_shared<TRecordingShell>();
        FScope = std::make_unique<TShellScope>(FShell);
        // The shared server state is reset for each test, under the lock.
        const std::lock_guard<std::mutex> lock(Mutex);
        Requests.clear();
        Status = 200;
        Delay = 0;
    }
    void TearDown() override {
        FScope.reset();
        myProduct::Free();
        myProduct::SetLanguagePath(QString());
    }
    static QString Site() { return Server->Url(QStringLiteral("/site/")); }
    static void Answer(const std::string& AReply, int AStatus = 200) {
        const std::lock_guard<std::mutex> lock(Mutex);
        Reply = AReply;
        Status = AStatus;
    }
    static QString Text(const char* AKey) { return myProduct::GetLanguageText(QString::fromLatin1(AKey)); }

    static inline std::unique_ptr<TLocalServer> Server;
    static inline std::mutex Mutex;
    static inline std::string Reply;
    static inline int Status = 200;
    static inline std::atomic<int> Delay{0};
    static inline std::vector<httplib::Params> Requests;

    QTemporaryDir FConfig;
    std::shared_ptr<TRecordingShell> FShell;
    std::unique_ptr<TShellScope> FScope;
};

// One row of the parameterised reply test: the action sent, the server's reply and status, the
// answer queued for a question box, the kind of box expected, and whether the download page is
// opened.
struct TReplyCase {
    const char* Name;
    const char* Action;
    std::string Reply;
    int Status;
    std::uint32_t Answer; // to a question
    // What the user sees: "" nothing, "question", "latest", "failed".
    const char* Shown;
    bool OpensDownloadPage;
};

class VersionReply : public VersionCheck, public ::testing::WithParamInterface<TReplyCase> {};

TEST_P(VersionReply, ShowsWhatTheReplyMeans) {
    const TReplyCase& c = GetParam();
    Answer(c.Reply, c.Status);
    FShell->MessageAnswers.push_back(c.Answer);
    // CheckVersion sends one request to the vendor site and decides from the reply what, if
    // anything, to show.
    const QString result = myProduct::CheckVersion(nullptr, QString::fromLatin1(c.Action));

    const auto boxes = FShell->CallsOf("ShowMessage");
    const std::string shown = c.Shown;
    if (shown.empty()) {
        EXPECT_TRUE(boxes.empty()) << S(boxes.front().Text);
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(S(boxes[0].Caption), "Tessaly");
        if (shown == "question") {
            EXPECT_EQ(boxes[0].Flags, 0x24u);
            // A question joins two texts with a blank line; every box checked here ends in four
            // spaces.
            EXPECT_EQ(boxes[0].Text, Text("Text.NewVersionIsAvailable") + "\r\n\r\n" +
                                         Text("Text.GoToTheDownloadPage") + "    ");
        } else if (shown == "latest") {
            EXPECT_EQ(boxes[0].Flags, 0x40u);
            EXPECT_EQ(boxes[0].Text, Text("Text.IsTheLatestVersion") + "    ");
        } else {
            EXPECT_EQ(boxes[0].Flags, 0x10u);
            // A failed request on demand shows the failure text, a blank line and the download's
            // own error code, and the result is not a success.
            EXPECT_TRUE(boxes[0].Text.startsWith(Text("Text.VersionCheckFailed") + "\r\n\r\n")) << S(boxes[0].Text);
            EXPECT_TRUE(boxes[0].Text.contains("(ErrorCode:")) << S(boxes[0].Text); // the download's own reason
            EXPECT_FALSE(myTool::IsSuccessed(result));
        }
    }
    const auto opened = FShell->CallsOf("OpenURL");
    // Only the first case, whose question gets answer 6, opens the page; answer 7 leaves it
    // closed.
    if (c.OpensDownloadPage) {
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].Text, Site() + "download.html");
    } else {
        EXPECT_TRUE(opened.empty());
    }
    // The request names this program, its version, the digest of the running executable and the action.
    const std::lock_guard<std::mutex> lock(Mutex);
    ASSERT_EQ(Requests.size(), 1u);
    const httplib::Params& p = Requests[0];
    auto value = [&](const char* AKey) { return p.count(AKey) ? p.find(AKey)->second : std::string("<none>"); };
    EXPECT_EQ(value("p"), "scrivel");
    EXPECT_EQ(value("v"), "1.4.0");
    EXPECT_EQ(value("a"), c.Action);
    // The m parameter must equal the MD5 of the running test executable, computed here with Qt.
    QFile self(QCoreApplication::applicationFilePath());
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    EXPECT_EQ(value("m"), QCryptographicHash::hash(self.readAll(), QCryptographicHash::Md5).toHex().toUpper().toStdString());
}

// Only a lower-case yes inside the U node counts as an update, even when surrounded by HTML. At
// start (L), anything else shows nothing. On request (C), it shows the latest-version box, or the
// failure box on an error status.
INSTANTIATE_TEST_SUITE_P(Replies, VersionReply, ::testing::Values(
    TReplyCase{"YesAtStartAnsweredYes",  "L", "[U]yes[/U]", 200, 6, "question", true},
    TReplyCase{"YesOnRequestAnsweredNo", "C", "<p>[U]yes[/U][V]1.5.0[/V]</p>", 200, 7, "question", false},
    TReplyCase{"CapitalYesIsNoUpdate",   "C", "[U]Yes[/U]", 200, 6, "latest", false},
    TReplyCase{"CapitalYesAtStart",      "L", "[U]Yes[/U]", 200, 6, "", false},
    TReplyCase{"NoUNodeAtStart",         "L", "[V]1.4.0[/V]", 200, 6, "", false},
    TReplyCase{"NoUNodeOnRequest",       "C", "", 200, 6, "latest", false},
    TReplyCase{"ErrorStatusAtStart",     "L", "[U]yes[/U]", 500, 6, "", false},
    TReplyCase{"ErrorStatusOnRequest",   "C", "[U]yes[/U]", 500, 6, "failed", false}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(VersionCheck, UnreachableSiteOnRequestSaysWhy) {
    // Port 1 on the loopback: nothing listens there, the connection is refused at once.
    myProduct::OptionIni()->setValue("Web/VendorSite", QStringLiteral("http://127.0.0.1:1/"));
    // At start, an unreachable site is reported as success and nothing is shown. On request, the
    // same failure gives a failed result and an error box with the reason.
    EXPECT_TRUE(myTool::IsSuccessed(myProduct::CheckVersion(nullptr, "L")));
    EXPECT_TRUE(FShell->Calls.empty());
    EXPECT_FALSE(myTool::IsSuccessed(myProduct::CheckVersion(nullptr, "C")));
    const auto boxes = FShell->CallsOf("ShowMessage");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Flags, 0x10u);
    EXPECT_TRUE(boxes[0].Text.contains("(ErrorCode:")) << S(boxes[0].Text);
}

TEST_F(VersionCheck, NoVendorSiteSendsNothing) {
    // An empty vendor site sends no request at all. At start nothing is shown; on request an
    // information box names the settings file. Both count as success.
    myProduct::OptionIni()->setValue("Web/VendorSite", QString());
    EXPECT_TRUE(myTool::IsSuccessed(myProduct::CheckVersion(nullptr, "L")));
    EXPECT_TRUE(FShell->Calls.empty());
    EXPECT_TRUE(myTool::IsSuccessed(myProduct::CheckVersion(nullptr, "C")));
    const auto boxes = FShell->CallsOf("ShowMessage");
    ASSERT_EQ(boxes.size(), 1u);
    // The message names the settings file by its full path.
    EXPECT_EQ(boxes[0].Text,
              Text("Text.NoUpdateSite").arg(QDir::toNativeSeparators(myProduct::OptionIniPath())) + "    ");
    EXPECT_TRUE(boxes[0].Text.contains(QDir::toNativeSeparators(myProduct::OptionIniPath())));
    EXPECT_EQ(boxes[0].Flags, 0x40u);
    const std::lock_guard<std::mutex> lock(Mutex);
    EXPECT_TRUE(Requests.empty());
}

TEST_F(VersionCheck, TaskReportsOnItsOwnersThreadWithoutHoldingItUp) {
    Answer("[U]yes[/U]");
    // The server waits 700 ms, so a constructor that waited for the reply would exceed the 500 ms
    // bound checked below.
    Delay = 700;
    const auto started = std::chrono::steady_clock::now();
    TVersionCheckTask task(Site(), "L");
    // error starts as a non-empty sentinel, so an empty value later proves the callback set it.
    QString error = "none", reply;
    bool arrived = false;
    // The task is the context object, so the lambda runs in the task's thread, which must be the
    // application thread.
    QObject::connect(&task, &TVersionCheckTask::Finished, &task, [&](const QString& AError, const QString& AReply) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        error = AError;
        reply = AReply;
        arrived = true;
    });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_FALSE(arrived);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Finished is delivered only while events are processed, so the loop pumps them until the
    // reply arrives or 20 seconds pass.
    while (!arrived && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(arrived);
    EXPECT_EQ(S(error), "");
    EXPECT_EQ(S(reply), "[U]yes[/U]");
}

} // namespace
