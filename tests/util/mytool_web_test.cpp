/*
 * Exercises the myTool download functions against a real local HTTP server and a registered local
 * web service. It checks charset choice, gzip handling, the size limit, error texts and their
 * ErrorCode suffixes, timeouts, binary and file downloads, POST, and the meta-charset scanner. The
 * WebServer fixture starts one TLocalServer per suite, with one route per kind of reply. Url turns
 * a route into an address on that server. Html wraps DownloadToHTML with "utf-8" as the default
 * charset.
 */
#include "support/LocalServer.h"
#include "util/LocalWebService.h"
#include "util/myTool.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

std::string S(const QString& AText) { return AText.toStdString(); }

// Produces a gzip-wrapped deflate stream: window bits 31 are 15 plus 16, which makes zlib write a
// gzip header and trailer. The buffer is sized from deflateBound plus slack so that one Z_FINISH
// call can finish the stream, and it is then cut to total_out.
std::string Gzip(const std::string& AText) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, AText.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AText.data()));
    zs.avail_in = static_cast<uInt>(AText.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// A real HTTP server on 127.0.0.1 with one route per kind of reply, for the life of the test suite.
class WebServer : public ::testing::Test {
protected:
    // Runs once before the first WebServer test. The lambda registers every route, and the server
    // lives until TearDownTestSuite.
    static void SetUpTestSuite() {
        Server = std::make_unique<TLocalServer>([](httplib::Server& s) {
        s.Get("/plain", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("caf\xC3\xA9 \xE4\xB8\xAD", "text/plain; charset=utf-8");
        });
        s.Get("/gzip", [](const httplib::Request&, httplib::Response& r) {
            r.set_header("Content-Encoding", "gzip");
            r.set_content(Gzip("{\"formatted_address\" : \"Stra\xC3\x9F" "e 1\"}"), "application/json; charset=UTF-8");
        });
        s.Get("/gzip-undeclared", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(Gzip("hello"), "text/plain; charset=iso-8859-1");
        });
        s.Get("/gzip-already-decoded", [](const httplib::Request&, httplib::Response& r) {
            r.set_header("Content-Encoding", "x-gzip");
            r.set_content("plain text", "text/plain");
        });
        s.Get("/gzip-broken", [](const httplib::Request&, httplib::Response& r) {
            r.set_header("Content-Encoding", "gzip");
            // A body that looks like the start of a gzip stream but cannot be inflated, so the
            // reported error is invalid data rather than plain text.
            r.set_content(std::string("\x1F\x8B\x08\x00garbage-not-deflate", 23), "text/plain");
        });
        s.Get("/gzip-truncated", [](const httplib::Request&, httplib::Response& r) {
            // Sends only the first half of a valid stream, so the input ends before the gzip
            // trailer and must be reported as incomplete instead of returning partial text.
            const std::string z = Gzip(std::string(5000, 'x') + "end");
            r.set_header("Content-Encoding", "gzip");
            r.set_content(z.substr(0, z.size() / 2), "text/plain");
        });
        s.Get("/meta", [](const httplib::Request&, httplib::Response& r) {
            // "中文" in GB2312 after the page's own declaration; the header names no charset.
            r.set_content("<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">\xD6\xD0\xCE\xC4",
                          "text/html");
        });
        s.Get("/default", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("na\xC3\xAFve", "text/plain");
        });
        s.Get("/header-wins", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<meta charset=utf-8>\xE9", "text/html; charset=ISO-8859-1");
        });
        s.Get("/slash", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<meta charset=utf-8/>x", "text/html");
        });
        s.Get("/unknown", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("x", "text/plain; charset=x-no-such-set");
        });
        s.Get("/bad-bytes", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("a\xFF" "b", "text/plain; charset=utf-8");
        });
        s.Get("/empty", [](const httplib::Request&, httplib::Response& r) { r.set_content("", "text/plain"); });
        // Exactly MaxHTMLSize bytes must pass and one more byte must be refused, which makes the
        // limit inclusive.
        s.Get("/limit", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(std::string(static_cast<std::size_t>(myTool::MaxHTMLSize), 'a'), "text/plain");
        });
        s.Get("/limit-plus-one", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(std::string(static_cast<std::size_t>(myTool::MaxHTMLSize) + 1, 'a'), "text/plain");
        });
        // Answers after 3000 ms, well beyond the 200 ms timeout and the 2500 ms bound used in the
        // timeout test.
        s.Get("/slow", [](const httplib::Request&, httplib::Response& r) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
            r.set_content("late", "text/plain");
        });
        s.Get("/image", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(std::string("\x89PNG\r\n\x1A\n\0\0binary", 16), "image/png");
        });
        // Redirects to /plain so the charset test can also check that redirects are followed.
        s.Get("/moved", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/plain"); });
        s.Post("/echo", [](const httplib::Request& q, httplib::Response& r) {
            r.set_content("got:" + q.body, "text/plain; charset=utf-8");
        });
        });
    }
    static void TearDownTestSuite() { Server.reset(); }
    static QString Url(const char* APath) { return Server->Url(QString::fromLatin1(APath)); }

    // Without AError, any download error fails the test; with it, the caller inspects the text.
    // The "stale" seed shows whether DownloadToHTML clears the output on failure, and the failure
    // tests expect it to be empty.
    static QString Html(const char* APath, QString* AError = nullptr) {
        QString html = QStringLiteral("stale");
        const QString error = myTool::DownloadToHTML(Url(APath), html, nullptr, QStringLiteral("utf-8"));
        if (AError)
            *AError = error;
        else
            EXPECT_EQ(S(error), "") << APath;
        return html;
    }

    // Declared inline static so it needs no definition outside the class. It is created in
    // SetUpTestSuite and released in TearDownTestSuite.
    static inline std::unique_ptr<TLocalServer> Server;
};

// The header's charset is used first, then a charset declared in the page, then the default passed
// to DownloadToHTML; each route isolates one of these steps.
TEST_F(WebServer, TextChoosesCharsetFromHeaderThenPageThenDefault) {
    EXPECT_EQ(S(Html("/plain")), "caf\xC3\xA9 \xE4\xB8\xAD");
    // Only the tail is compared: the two GB2312 characters after the meta tag become six UTF-8
    // bytes.
    EXPECT_EQ(S(Html("/meta")).substr(S(Html("/meta")).size() - 6), "\xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_EQ(S(Html("/default")), "na\xC3\xAFve");
    // The header's ISO-8859-1 wins over the page's utf-8: the byte E9 is é.
    EXPECT_EQ(S(Html("/header-wins")), "<meta charset=utf-8>\xC3\xA9");
    // Invalid bytes become replacement characters instead of failing the page.
    EXPECT_EQ(S(Html("/bad-bytes")), "a\xEF\xBF\xBD" "b");
    // A redirect is followed to the page.
    EXPECT_EQ(S(Html("/moved")), "caf\xC3\xA9 \xE4\xB8\xAD");
}

// Inflation follows the Content-Encoding header, not the body's first bytes.
TEST_F(WebServer, GzipBodiesInflateOnlyWhenDeclared) {
    EXPECT_EQ(S(Html("/gzip")), "{\"formatted_address\" : \"Stra\xC3\x9F" "e 1\"}");
    // Declared by a header field that merely contains "gzip", but already plain: passes unchanged.
    EXPECT_EQ(S(Html("/gzip-already-decoded")), "plain text");
    // Not declared: the compressed bytes are taken as text, byte for byte (ISO-8859-1 here).
    const QString raw = Html("/gzip-undeclared");
    // The first two characters keep the gzip magic bytes unchanged, showing the body was read as
    // ISO-8859-1 text without inflation.
    ASSERT_GE(raw.size(), 3);
    EXPECT_EQ(raw[0].unicode(), 0x1F);
    EXPECT_EQ(raw[1].unicode(), 0x8B);
}

// Each failure must leave the output empty and return a message that starts with the cause and
// ends with the DownloadToHTML code. In /slash the declared name is taken verbatim, trailing slash
// included, so an unknown name fails rather than falling back to the default.
TEST_F(WebServer, DecodingFailuresGiveErrorTextAndNoText) {
    struct TCase {
        const char* Path;
        const char* MessageStart;
    };
    for (const TCase& c : {TCase{"/gzip-broken", "Invalid gzip data"}, TCase{"/gzip-truncated", "Incomplete gzip data."},
                           TCase{"/slash", "Unknown character set \"utf-8/\"."},
                           TCase{"/unknown", "Unknown character set \"x-no-such-set\"."}}) {
        QString error;
        const QString html = Html(c.Path, &error);
        EXPECT_EQ(S(html), "") << c.Path;
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.MessageStart))) << c.Path << ": " << S(error);
        EXPECT_TRUE(error.endsWith("(ErrorCode:DownloadToHTML)")) << c.Path << ": " << S(error);
    }
}

// The size is counted in characters, which equal bytes here because the body is ASCII.
TEST_F(WebServer, SizeLimitAcceptsExactlyTenMebibytes) {
    EXPECT_EQ(Html("/limit").size(), myTool::MaxHTMLSize);
    QString error;
    EXPECT_EQ(S(Html("/limit-plus-one", &error)), "");
    EXPECT_EQ(S(error), "Too large content.(ErrorCode:DownloadToHTML)");
}

TEST_F(WebServer, EmptyBodyIsSuccessWithEmptyText) {
    EXPECT_EQ(S(Html("/empty")), "");
}

// The suffix names the path taken. A 404 fetched with DownloadToStream ends in DownloadToStream2.
// The same 404 reached through DownloadToHTML ends in DownloadToStream1. The suffix alone thus
// tells which caller failed.
TEST_F(WebServer, TransferFailuresCarryTheirCode) {
    QByteArray body;
    QString error = myTool::DownloadToStream(Url("/missing"), body, 10000);
    EXPECT_EQ(S(error), "HTTP error 404(ErrorCode:DownloadToStream2)");

    QString html;
    error = myTool::DownloadToHTML(Url("/missing"), html, nullptr, QStringLiteral("utf-8"));
    EXPECT_EQ(S(error), "HTTP error 404(ErrorCode:DownloadToStream1)");
    EXPECT_EQ(S(html), "");

    // A closed port, and a scheme that must never reach the client.
    error = myTool::DownloadToStream(QStringLiteral("http://127.0.0.1:1/x"), body, 2000);
    EXPECT_TRUE(error.endsWith("(ErrorCode:DownloadToStream2)")) << S(error);
    // The message must carry a reason before the suffix, not only the code.
    EXPECT_GT(error.size(), QString("(ErrorCode:DownloadToStream2)").size());
    error = myTool::DownloadToStream(QStringLiteral("file:///etc/passwd"), body, 2000);
    EXPECT_TRUE(error.endsWith("(ErrorCode:DownloadToStream2)")) << S(error);
}

// The 200 ms limit must end the wait long before /slow answers; the elapsed bound proves the call
// returned instead of blocking until the server replied.
TEST_F(WebServer, ServerThatDoesNotAnswerInTimeIsATimeOut) {
    QByteArray body;
    const auto start = std::chrono::steady_clock::now();
    const QString error = myTool::DownloadToStream(Url("/slow"), body, 200);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(error.contains("timed out", Qt::CaseInsensitive)) << S(error);
    EXPECT_TRUE(error.endsWith("(ErrorCode:DownloadToStream2)"));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2500)); // well before the server answers
}

TEST_F(WebServer, StreamKeepsBinaryBytesAndFileGetsThem) {
    QByteArray body;
    EXPECT_EQ(S(myTool::DownloadToStream(Url("/image"), body, 10000)), "");
    // The body holds NUL bytes, so the expected QByteArray is built with an explicit length of 16,
    // and the download must not stop at a zero byte.
    EXPECT_EQ(body, QByteArray("\x89PNG\r\n\x1A\n\0\0binary", 16));

    QTemporaryDir dir;
    const QString path = dir.filePath("map.png");
    // DownloadToFile must write the same bytes the stream call received.
    EXPECT_EQ(S(myTool::DownloadToFile(Url("/image"), path)), "");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
    file.close();
    // A failed transfer leaves an existing file alone.
    EXPECT_NE(S(myTool::DownloadToFile(Url("/missing"), path)), "");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
}

// The overload that takes a header and a request body sends a POST. The echo route proves the body
// arrived unchanged, and the header reports the status, the content type and the charset taken
// from it.
TEST_F(WebServer, PostSendsTheRequestAndReportsTheHeader) {
    QByteArray body;
    TResponseHeader header;
    const QByteArray request("a=1&b=2");
    EXPECT_EQ(S(myTool::DownloadToStream(Url("/echo"), body, header, &request, 10000)), "");
    EXPECT_EQ(body, QByteArray("got:a=1&b=2"));
    EXPECT_EQ(header.StatusCode, 200);
    EXPECT_EQ(S(header.CharSet), "utf-8");
    EXPECT_EQ(S(header.ContentType), "text/plain; charset=utf-8");
}

// URLs starting with a registered prefix go to the handler instead of the network. The handler's
// ContentType supplies the charset, and a non-empty returned string becomes the error text with
// the usual suffix. After Unregister, the same URL must fail.
TEST(LocalWeb, RegisteredHandlerAnswersLikeAServer) {
    LocalWebService::Register(QStringLiteral("test-local:"), [](const QString& AURL, TLocalWebReply& AReply) {
        if (AURL.endsWith(QLatin1String("/fail")))
            return QStringLiteral("no such thing");
        AReply.Body = QByteArray("\xE9t\xE9");
        AReply.ContentType = QStringLiteral("text/plain; charset=ISO-8859-1");
        return QString();
    });
    QString html;
    EXPECT_EQ(S(myTool::DownloadToHTML(QStringLiteral("test-local:/x"), html, nullptr, QStringLiteral("utf-8"))), "");
    EXPECT_EQ(S(html), "\xC3\xA9t\xC3\xA9");
    QByteArray body;
    EXPECT_EQ(S(myTool::DownloadToStream(QStringLiteral("test-local:/fail"), body, 10000)),
              "no such thing(ErrorCode:DownloadToStream2)");
    LocalWebService::Unregister(QStringLiteral("test-local:"));
    EXPECT_NE(S(myTool::DownloadToStream(QStringLiteral("test-local:/x"), body, 10000)), "");
}

// Skipped when the program has registered a built-in service, since only an unregistered built-in
// base produces the "not available" message.
TEST(LocalWeb, BuiltinWithoutHandlerSaysSo) {
    if (LocalWebService::Find(LocalWebService::BuiltinBase))
        GTEST_SKIP() << "a built-in service is registered in this program";
    QByteArray body;
    EXPECT_EQ(S(myTool::DownloadToStream(LocalWebService::BuiltinBase + "/maps/api/staticmap?x", body, 10000)),
              "The built-in map service is not available.(ErrorCode:DownloadToStream2)");
}

struct TCharSetCase {
    const char* Name;
    const char* Page;
    const char* Want;
};

// The keyword matches without regard to case. Spaces around "=" and after the value are dropped,
// quotes end the value, and otherwise it runs to the next ">". A slash or a newline inside stays,
// as "utf-8/" and "\nx" show, and the first declaration in the page wins.
TEST(GetCharSet, FindsTheFirstDeclaration) {
    for (const TCharSetCase& c : {
             TCharSetCase{"Bare", "<meta charset=gb2312>", "gb2312"},
             TCharSetCase{"Quoted", "<meta charset=\"big5\">", "big5"},
             TCharSetCase{"InContent", "<meta content='text/html; charset=utf-8'>", "utf-8"},
             TCharSetCase{"Spaces", "CHARSET = euc-kr >", "euc-kr"},
             TCharSetCase{"Slash", "<meta charset=utf-8/>", "utf-8/"},
             TCharSetCase{"FirstWins", "charset=a> charset=b>", "a"},
             TCharSetCase{"AcrossLines", "charset=\nx>", "\nx"},
             TCharSetCase{"None", "<html>", ""},
         }) {
        EXPECT_EQ(S(myTool::GetCharSet(QString::fromUtf8(c.Page))), c.Want) << c.Name;
    }
}

} // namespace
