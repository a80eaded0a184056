#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <thread>

// The MD5 digest of a file and its text form, used to tell the vendor's site which build asks.
using TMD5Digest = std::array<std::uint8_t, 16>;

// The digest of the file's whole content, read through mapped views of at most 2 MiB, never the whole file at
// once. False when the file cannot be opened, sized or mapped; an empty file cannot be mapped.
bool FileDigestMD5(const QString& APath, TMD5Digest& ADigest);
// The 16 bytes in order, each as two upper-case hexadecimal digits.
QString DigestToHex(const TMD5Digest& ADigest);

// The version check's request: AVendorSite + "checkversion.php?p=<code>&v=<version>&m=<digest>&a=<action>".
// AVendorSite ends with "/"; the values need no encoding.
QString VersionCheckURL(const QString& AVendorSite, const QString& ADigestHex, const QString& AAction);
// The digest text of the running executable; 32 zeros when it cannot be read (the request is still sent).
QString ExecutableDigestHex();

// The version check run off the user-interface thread: the digest and the download happen on a thread of its
// own, and Finished arrives on the thread that owns the task. Deleting the task waits for the download (at most
// its time-out); nothing is reported after that.
class TVersionCheckTask : public QObject {
    Q_OBJECT
public:
    TVersionCheckTask(const QString& AVendorSite, const QString& AAction, QObject* AParent = nullptr);
    ~TVersionCheckTask() override;

signals:
    // AError: the download's error text (empty on success); AReply: the decoded reply.
    void Finished(const QString& AError, const QString& AReply);

private:
    std::thread FWorker;
};
