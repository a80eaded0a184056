/*
 * Downloads web resources for myTool and turns HTML replies into text. Every public download goes
 * through Transfer. Transfer first offers the address to a LocalWebService handler; otherwise it
 * runs a libcurl transfer limited to http and https, where WriteBody and WriteHeader fill one
 * shared TTransfer record (body buffer, size limit, parsed header). DownloadToHTML then inflates a
 * gzip body and chooses a charset: from the reply header, else from a charset pattern in the body
 * read as Latin-1, else the caller's default. It converts the body with iconv. Failures return
 * messages with an error-code tag appended; decoding failures throw EWebDecodeError, which
 * DownloadToHTML catches.
 */
#include "util/myTool.h"

#include "util/LocalWebService.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <iconv.h>
#include <zlib.h>

// This must be defined before pcre2.h is included so the pcre2_* names resolve to the 16-bit
// functions, which match the UTF-16 storage of the QString that GetCharSet passes in.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

namespace {

// Tags appended to failure messages: CodeStream1 by the header-returning overload and for
// DownloadToHTML transfer errors, CodeStream2 by the plain overload and DownloadToFile, and
// CodeHTML for the size limit and decoding failures.
const QString CodeStream1 = QStringLiteral("(ErrorCode:DownloadToStream1)");
const QString CodeStream2 = QStringLiteral("(ErrorCode:DownloadToStream2)");
const QString CodeHTML = QStringLiteral("(ErrorCode:DownloadToHTML)");

// A gzip body may claim any size once inflated; more than this is refused rather than exhausting memory.
constexpr qsizetype MaxInflatedSize = qsizetype{64} << 20;

// curl_global_init must run before any curl_easy_init and is not itself safe to call concurrently;
// call_once runs it exactly once even when transfers start on several threads.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The charset parameter of a Content-Type value, without quotes.
QString CharSetOf(const QString& AContentType) {
    // Part 0 is the media type, so the search starts at 1 and only the first charset parameter
    // counts. For example, text/html; charset="UTF-8" gives UTF-8, and text/html alone gives an
    // empty string.
    const QStringList parts = AContentType.split(QLatin1Char(';'));
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString part = parts[i].trimmed();
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        if (equals < 0 || part.left(equals).trimmed().compare(QLatin1String("charset"), Qt::CaseInsensitive) != 0)
            continue;
        QString value = part.mid(equals + 1).trimmed();
        value.remove(QLatin1Char('"'));
        value.remove(QLatin1Char('\''));
        return value;
    }
    return {};
}

// Shared by Transfer and both curl callbacks through the user pointer; Body must point to a
// caller-owned buffer before Transfer runs.
struct TTransfer {
    QByteArray* Body = nullptr;
    TResponseHeader Header;
    qsizetype Limit = -1; // bytes of body accepted; -1 without limit
    bool OverLimit = false;
};

size_t WriteBody(char* AData, size_t ASize, size_t ACount, void* AUser) {
    auto* t = static_cast<TTransfer*>(AUser);
    const size_t n = ASize * ACount;
    // libcurl may call this many times per reply. Returning anything other than n makes
    // curl_easy_perform fail with a write error. Example: Limit 100, 90 bytes held, a 20-byte
    // chunk gives 110 > 100, so the reply is refused.
    if (t->Limit >= 0 && t->Body->size() + static_cast<qsizetype>(n) > t->Limit) {
        t->OverLimit = true;
        return 0; // ends the transfer: a reply this large is refused anyway
    }
    t->Body->append(AData, static_cast<qsizetype>(n));
    return n;
}

// Header lines arrive one by one; a new status line (after a redirect) starts over.
size_t WriteHeader(char* AData, size_t ASize, size_t ACount, void* AUser) {
    auto* t = static_cast<TTransfer*>(AUser);
    const size_t n = ASize * ACount;
    const QString line = QString::fromLatin1(AData, static_cast<qsizetype>(n)).trimmed();
    // Each response in a redirect chain, and any interim 100 reply, starts with its own status
    // line, so only the final response's headers survive.
    if (line.startsWith(QLatin1String("HTTP/"))) {
        t->Header = TResponseHeader();
        return n;
    }
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    // The blank line that ends the headers, or a line without a name, is skipped.
    if (colon <= 0)
        return n;
    const QString name = line.left(colon).trimmed();
    const QString value = line.mid(colon + 1).trimmed();
    if (name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0) {
        t->Header.ContentType = value;
        t->Header.CharSet = CharSetOf(value);
    } else if (name.compare(QLatin1String("Content-Encoding"), Qt::CaseInsensitive) == 0) {
        t->Header.ContentEncoding = value;
    }
    return n;
}

struct TCurlDeleter {
    void operator()(CURL* ACurl) const { curl_easy_cleanup(ACurl); }
};

// One transfer; answers the failure's message (without a code), empty on success.
QString Transfer(const QString& AURL, TTransfer& ATransfer, const QByteArray* ARequest, int ATimeOut) {
    // Cleared first so a failed or local reply never leaves earlier content in the caller's
    // buffer.
    ATransfer.Body->clear();
    // A matching local handler answers without any network traffic; the status is set to 200 by
    // hand and ContentEncoding stays empty, so no decompression follows.
    if (const TLocalWebHandler handler = LocalWebService::Find(AURL)) {
        TLocalWebReply reply;
        const QString error = handler(AURL, reply);
        if (!error.isEmpty())
            return error;
        if (ATransfer.Limit >= 0 && reply.Body.size() > ATransfer.Limit) {
            ATransfer.OverLimit = true;
            return QStringLiteral("Too large content.");
        }
        *ATransfer.Body = reply.Body;
        ATransfer.Header.StatusCode = 200;
        ATransfer.Header.ContentType = reply.ContentType;
        ATransfer.Header.CharSet = CharSetOf(reply.ContentType);
        return {};
    }
    // A built-in address with no registered handler fails here instead of being sent over the
    // network.
    if (AURL.startsWith(LocalWebService::BuiltinBase))
        return QStringLiteral("The built-in map service is not available.");

    InitCurlOnce();
    const std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
    if (!curl)
        return QStringLiteral("The HTTP client cannot be started.");
    // Zero-filled so the errorBuffer[0] test below tells whether curl wrote a detailed message;
    // otherwise curl_easy_strerror supplies the text.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray url = AURL.toUtf8();
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    // Keeps libcurl from using signals for timeouts, which matters when transfers run on several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // ATimeOut is in milliseconds and covers the whole transfer, redirects included.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(ATimeOut));
    // Addresses come from settings and replies: nothing but the web may be reached through them.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Up to five redirects are followed, so the status read below belongs to the last response.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ATransfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, WriteHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ATransfer);
    if (ARequest) {
        // The size is set before COPYPOSTFIELDS so libcurl copies exactly that many bytes, even
        // ones containing zeros; the copy makes this a POST.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ARequest->size()));
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, ARequest->constData());
    }
    const CURLcode result = curl_easy_perform(c);
    // Checked before result, because a refusal from WriteBody surfaces as a generic write error.
    if (ATransfer.OverLimit)
        return QStringLiteral("Too large content.");
    if (result != CURLE_OK)
        return QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(result)).trimmed();
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    ATransfer.Header.StatusCode = static_cast<int>(status);
    // Only 2xx succeeds; for example 404 gives "HTTP error 404". The body may still hold the
    // server's error page.
    if (status < 200 || status > 299)
        return QStringLiteral("HTTP error %1").arg(status);
    return {};
}

// MIME character-set names hold letters, digits and a few marks; anything else (a "/" that would pass options
// to the converter, a space) is not a name.
bool IsCharSetName(const QString& AName) {
    // Allows at most 40 characters, each from the set below.
    if (AName.isEmpty() || AName.size() > 40)
        return false;
    for (const QChar ch : AName) {
        const char16_t c = ch.unicode();
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        QStringView(u"!#$%&+-^_`{}~.:").contains(ch);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// No header, no request body and no size limit.
QString myTool::DownloadToStream(const QString& AURL, QByteArray& AStream, int ATimeOut) {
    TTransfer transfer;
    transfer.Body = &AStream;
    const QString error = Transfer(AURL, transfer, nullptr, ATimeOut);
    return error.isEmpty() ? QString() : error + CodeStream2;
}

QString myTool::DownloadToStream(const QString& AURL, QByteArray& AStream, TResponseHeader& ResponseHeader,
                                 const QByteArray* ARequest, int ATimeOut) {
    TTransfer transfer;
    transfer.Body = &AStream;
    const QString error = Transfer(AURL, transfer, ARequest, ATimeOut);
    if (!error.isEmpty())
        return error + CodeStream1;
    // The header is copied out only on success; after a failure ResponseHeader keeps its earlier
    // value.
    ResponseHeader = transfer.Header;
    return {};
}

QString myTool::DownloadToFile(const QString& AURL, const QString& APath) {
    QByteArray body;
    const QString error = DownloadToStream(AURL, body, DefaultTimeOut);
    if (!error.isEmpty())
        return error;
    // The whole body is in memory first. QSaveFile replaces APath only when every byte is written
    // and committed, so a failed write leaves an existing file as it was.
    QSaveFile file(APath);
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit())
        return QStringLiteral("Cannot write file \"%1\". %2").arg(APath, file.errorString()) + CodeStream2;
    return {};
}

QString myTool::DownloadToHTML(const QString& AURL, QString& AHTML, const QByteArray* ARequest,
                               const QString& DefCharset) {
    AHTML.clear();
    QByteArray body;
    TTransfer transfer;
    transfer.Body = &body;
    // The limit is checked while the reply arrives, so an endless reply does not fill the memory first.
    transfer.Limit = MaxHTMLSize;
    const QString error = Transfer(AURL, transfer, ARequest, DefaultTimeOut);
    // Tested before error, because a refused reply also sets an error message and needs the
    // CodeHTML tag.
    if (transfer.OverLimit)
        return QStringLiteral("Too large content.") + CodeHTML;
    if (!error.isEmpty())
        return error + CodeStream1;
    // An empty reply is a success with empty AHTML.
    if (body.isEmpty())
        return {};
    try {
        // A Content-Encoding of x-gzip also matches. DecompressGZip passes non-gzip bytes through
        // unchanged anyway.
        const QByteArray bytes = transfer.Header.ContentEncoding.contains(QLatin1String("gzip"))
                                     ? GZipStreamToOleVariant(body)
                                     : body;
        // Latin-1 maps each byte to one character, so the charset search works whatever the real
        // encoding is.
        const QString ansi = OleVariantToAnsiString(bytes);
        if (ansi.isEmpty())
            return {};
        QString charset = transfer.Header.CharSet;
        if (charset.isEmpty())
            charset = GetCharSet(ansi);
        if (charset.isEmpty())
            charset = DefCharset;
        AHTML = OleVariantConvertCharset(bytes, charset);
    } catch (const std::exception& e) {
        AHTML.clear();
        return QString::fromUtf8(e.what()) + CodeHTML;
    }
    return {};
}

void myTool::DecompressGZip(const QByteArray& AInStream, QByteArray& AOutStream) {
    AOutStream.clear();
    // Only bytes 1 and 2 are tested (0x8B and the deflate method 8); any other input is returned
    // unchanged.
    const bool gzip = AInStream.size() > 2 && static_cast<std::uint8_t>(AInStream[1]) == 0x8B &&
                      static_cast<std::uint8_t>(AInStream[2]) == 0x08;
    if (!gzip) {
        AOutStream = AInStream; // already decoded by whoever delivered it
        return;
    }
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // A window-bits value of 47 is 15 plus 32: the largest window with automatic detection of a
    // zlib or gzip header.
    if (inflateInit2(&zs, 47) != Z_OK)
        throw EWebDecodeError("The decompressor cannot be started.");
    // Releases the inflate state on every exit, including the throws below.
    struct TEnd {
        z_stream* Z;
        ~TEnd() { inflateEnd(Z); }
    } end{&zs};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AInStream.constData()));
    zs.avail_in = static_cast<uInt>(AInStream.size());
    char chunk[64 * 1024];
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        status = inflate(&zs, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            // Z_BUF_ERROR with no input left means the data ended before the end of the gzip
            // stream.
            const bool truncated = status == Z_BUF_ERROR && zs.avail_in == 0;
            throw EWebDecodeError(truncated ? std::string("Incomplete gzip data.")
                                            : std::string("Invalid gzip data: ") + (zs.msg ? zs.msg : "inflate failed"));
        }
        AOutStream.append(chunk, static_cast<qsizetype>(sizeof chunk - zs.avail_out));
        // Checked after each 64 KiB chunk, so the output stops at most one chunk past 64 MiB
        // before the throw.
        if (AOutStream.size() > MaxInflatedSize)
            throw EWebDecodeError("Too large content after decompression.");
    }
}

QByteArray myTool::GZipStreamToOleVariant(const QByteArray& AResponseMem) {
    QByteArray result;
    DecompressGZip(AResponseMem, result);
    return result;
}

QString myTool::OleVariantToAnsiString(const QByteArray& AOleData) {
    return QString::fromLatin1(AOleData);
}

QString myTool::OleVariantConvertCharset(const QByteArray& AOleData, const QString& ACharSet) {
    // The name is checked before iconv_open so that only plain charset names reach the converter.
    if (!IsCharSetName(ACharSet))
        throw EWebDecodeError("Unknown character set \"" + ACharSet.toStdString() + "\".");
    const iconv_t cd = iconv_open("UTF-8", ACharSet.toLatin1().constData());
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw EWebDecodeError("Unknown character set \"" + ACharSet.toStdString() + "\".");
    struct TClose {
        iconv_t Cd;
        ~TClose() { iconv_close(Cd); }
    } close{cd};
    QByteArray utf8;
    utf8.reserve(AOleData.size() + 16);
    char* in = const_cast<char*>(AOleData.constData());
    size_t inLeft = static_cast<size_t>(AOleData.size());
    char buffer[16 * 1024];
    const QByteArray replacement("\xEF\xBF\xBD");
    // On E2BIG the output buffer was full; its contents are already appended, so the loop simply
    // goes on. On EILSEQ one byte is skipped and the state reset. On EINVAL an incomplete sequence
    // ends the input, so conversion stops after the replacement.
    while (inLeft > 0) {
        char* out = buffer;
        size_t outLeft = sizeof buffer;
        const size_t done = iconv(cd, &in, &inLeft, &out, &outLeft);
        utf8.append(buffer, static_cast<qsizetype>(out - buffer));
        if (done != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // An invalid or cut-off sequence: one replacement character, then on with the next byte.
        utf8.append(replacement);
        if (errno == EINVAL)
            break;
        ++in;
        --inLeft;
        // Resets the shift state so the byte after a skipped one is decoded from the initial
        // state.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* out = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &out, &outLeft); // flush a stateful encoding's shift back
    utf8.append(buffer, static_cast<qsizetype>(out - buffer));
    return QString::fromUtf8(utf8);
}

QString myTool::GetCharSet(const QString& ASource) {
    // Matches "charset", optional spaces around "=", then the shortest run up to a space or ">".
    // For <meta charset="utf-8"> the group is "utf-8" with its quotes, which are removed below.
    // The pattern is compiled on every call.
    static const char16_t Pattern[] = u"charset ?= ?(.+?)[ >]";
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(Pattern), PCRE2_ZERO_TERMINATED,
                                   PCRE2_CASELESS | PCRE2_DOTALL, &errorCode, &errorOffset, nullptr);
    // A compile failure gives an empty result, so the caller falls back to its default charset.
    if (!re)
        return {};
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(re, nullptr);
    QString result;
    const int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(ASource.utf16()),
                               static_cast<PCRE2_SIZE>(ASource.size()), 0, 0, match, nullptr);
    // rc of 2 or more means group 1 was captured; ovector[2] and ovector[3] are its start and end
    // in UTF-16 units, which equal QString indices.
    if (rc >= 2) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
        result = ASource.mid(static_cast<qsizetype>(ovector[2]), static_cast<qsizetype>(ovector[3] - ovector[2]));
    }
    pcre2_match_data_free(match);
    pcre2_code_free(re);
    result.remove(QLatin1Char('"'));
    result.remove(QLatin1Char('\''));
    return result;
}
