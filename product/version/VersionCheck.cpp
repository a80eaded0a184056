/*
 * Computes the MD5 of the running executable and builds the vendor-site request from it, the
 * product code and the version. CheckVersion sends that request on the calling thread and hands
 * the reply to AnswerVersionCheck. TVersionCheckTask sends the same request on a thread of its own
 * and reports through Finished. Both paths send the request even when the executable cannot be
 * read, because the zero-filled digest is turned into text either way.
 */
#include "product/version/VersionCheck.h"

#include "product/myProduct.h"
#include "util/myTool.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace {

// The bytes mapped per step: a 5 MiB file is hashed in three views of 2, 2 and 1 MiB, and the last
// view takes whatever is left.
constexpr qint64 ViewSize = 2097152;

} // namespace

bool FileDigestMD5(const QString& APath, TMD5Digest& ADigest) {
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    // A size of zero fails here, before any view is mapped, so ADigest keeps whatever the caller
    // put in it.
    if (size <= 0)
        return false;
    QCryptographicHash md5(QCryptographicHash::Md5);
    for (qint64 offset = 0; offset < size;) {
        const qint64 length = std::min(ViewSize, size - offset);
        uchar* view = file.map(offset, length);
        if (!view)
            return false;
        md5.addData(QByteArrayView(reinterpret_cast<const char*>(view), length));
        // Each view is released before the next one is mapped, so at most one view is held at a
        // time.
        file.unmap(view);
        offset += length;
    }
    const QByteArray result = md5.result();
    // An MD5 result is 16 bytes, which fills the array exactly.
    std::copy(result.begin(), result.end(), ADigest.begin());
    return true;
}

QString DigestToHex(const TMD5Digest& ADigest) {
    static const char Digits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(32);
    for (const std::uint8_t byte : ADigest) {
        // High nibble first: the byte 0x3A becomes "3" then "A".
        text += QLatin1Char(Digits[byte >> 4]);
        text += QLatin1Char(Digits[byte & 0x0F]);
    }
    return text;
}

QString VersionCheckURL(const QString& AVendorSite, const QString& ADigestHex, const QString& AAction) {
    return AVendorSite + QStringLiteral("checkversion.php") + QStringLiteral("?p=") +
           myProduct::ProgramCode.toLower() + QStringLiteral("&v=") + myProduct::ProgramVersion +
           QStringLiteral("&m=") + ADigestHex + QStringLiteral("&a=") + AAction;
}

QString ExecutableDigestHex() {
    TMD5Digest digest{};
    // The result is ignored: when the file cannot be hashed, the zero-initialised digest is what
    // gets turned into text.
    FileDigestMD5(QCoreApplication::applicationFilePath(), digest);
    return DigestToHex(digest);
}

// Here rather than beside the other myProduct members: programs that never check for a version (tessaly-cli)
// then load no download library.
QString myProduct::CheckVersion(QWidget* AHWD, const QString& AAction) {
    const QString site = VendorSite();
    if (site.isEmpty()) {
        if (AAction == QLatin1String("C"))
            MsgBox(AHWD, GetLanguageText(QStringLiteral("Text.NoUpdateSite")).arg(QDir::toNativeSeparators(OptionIniPath())),
                   TMsgBox::MB_ICONINFORMATION);
        // With no site set, the check "L" returns silently, and "C" returns after its box has been
        // shown.
        return myTool::SetResult(true, QString());
    }
    QString reply;
    const QString error = myTool::DownloadToHTML(VersionCheckURL(site, ExecutableDigestHex(), AAction), reply,
                                                 nullptr, QStringLiteral("utf-8"));
    return AnswerVersionCheck(AHWD, AAction, error, reply);
}

TVersionCheckTask::TVersionCheckTask(const QString& AVendorSite, const QString& AAction, QObject* AParent)
    : QObject(AParent) {
    // Emitting from the worker reaches the receivers through their event loop (a queued connection).
    FWorker = std::thread([this, site = AVendorSite, action = AAction] {
        QString reply;
        const QString error =
            myTool::DownloadToHTML(VersionCheckURL(site, ExecutableDigestHex(), action), reply, nullptr,
                                   QStringLiteral("utf-8"));
        emit Finished(error, reply);
    });
}

TVersionCheckTask::~TVersionCheckTask() {
    // The join happens before the QObject base is destroyed, so the worker's emit always targets a
    // live object.
    if (FWorker.joinable())
        FWorker.join();
}
