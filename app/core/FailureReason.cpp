/*
 * Turns an engine exception into a TFailureReason that keeps the kind of failure, the errno behind
 * it and the engine's own text, and turns such a reason into words of the current language only
 * when asked. FailureReasonOf tests the exception's type with dynamic_cast in a fixed order, so
 * the first matching branch decides the kind. FailureText picks the language key by kind and, for
 * Open, NewFile and Write, prefers SystemReasonText's words for the errno over the engine's
 * Detail. PositionSignsDisplayText lists the signs of a position, one per kind, for the
 * PositionDoubt text.
 */
#include "app/core/FailureReason.h"

#include "app/core/PhotoList.h"
#include "clean/Pipeline.h"
#include "clean/containers/Appended.h"
#include "clean/containers/Boxes.h"
#include "exif/Exceptions.h"
#include "exif/XMPPacket.h"
#include "product/myProduct.h"

#include <QStringList>

#include <cerrno>
#include <iterator>
#include <set>

namespace {

QString Text(const char* AKey, const char* AEnglish) {
    return myProduct::GetLanguageTextOr(QString::fromLatin1(AKey), QString::fromLatin1(AEnglish));
}

// Structure that cannot be read: a damaged or cut file, not a fault of the disk or the program.
bool IsDamage(const std::exception& AError) {
    return dynamic_cast<const EReadError*>(&AError) || dynamic_cast<const EInvalidJPEGHeader*>(&AError) ||
           dynamic_cast<const EInvalidPSDHeader*>(&AError) || dynamic_cast<const EInvalidTiffData*>(&AError) ||
           dynamic_cast<const EBoxStructureError*>(&AError) || dynamic_cast<const EVideoStructureError*>(&AError) ||
           dynamic_cast<const EInvalidXMPPacket*>(&AError);
}

} // namespace

TFailureReason FailureReasonOf(const std::exception& AError) {
    TFailureReason reason;
    reason.Kind = TFailureKind::Other;
    reason.Detail = QString::fromUtf8(ErrorText(AError));
    // Taken from any error that carries a system code, whatever kind it gets below; it stays 0
    // otherwise, which SystemReasonText answers with empty text.
    if (const auto* system = dynamic_cast<const TSystemErrorCode*>(&AError))
        reason.SystemError = system->SystemError();
    // The branches are tried in this order, so an exception matching several types takes the first
    // one's kind; none matching leaves Other with the engine's text.
    if (const auto* doubt = dynamic_cast<const EPositionDoubt*>(&AError)) {
        reason.Kind = TFailureKind::PositionDoubt;
        reason.Signs = doubt->Signs;
    } else if (dynamic_cast<const ELocationNotRemovable*>(&AError)) {
        reason.Kind = TFailureKind::NotRemovable;
        // The kind's own words say as much.
        const QString said = QStringLiteral("The position could not be removed: ");
        // E.g. a Detail of that prefix followed by some text keeps only the text, which
        // FailureText puts after its own "The position cannot be removed: ".
        if (reason.Detail.startsWith(said))
            reason.Detail.remove(0, said.size());
    } else if (dynamic_cast<const ENewFileError*>(&AError)) {
        reason.Kind = TFailureKind::NewFile;
    } else if (dynamic_cast<const EFOpenError*>(&AError)) {
        reason.Kind = TFailureKind::Open;
    } else if (dynamic_cast<const EWriteError*>(&AError)) {
        reason.Kind = TFailureKind::Write;
    } else if (dynamic_cast<const EUnsupportedGraphicFormat*>(&AError)) {
        // Only the engine's exact words "Not a photo or video" give NotPhoto; any other text of
        // this exception gives NotSupported.
        reason.Kind = reason.Detail == QLatin1String("Not a photo or video") ? TFailureKind::NotPhoto
                                                                              : TFailureKind::NotSupported;
    } else if (IsDamage(AError)) {
        // Detail is cleared only when it is no more than what() and the error is an EReadError;
        // other damage types keep their text, which FailureText shows in brackets.
        reason.Kind = TFailureKind::Damaged;
        // Without a place ("Stream read error") the fixed message adds nothing to the kind's words.
        if (reason.Detail == QString::fromUtf8(AError.what()) && dynamic_cast<const EReadError*>(&AError))
            reason.Detail.clear();
    }
    return reason;
}

// Errnos with no case here give empty text, so the caller falls back to the engine's Detail;
// EACCES and EPERM share one text.
QString SystemReasonText(int AError) {
    switch (AError) {
    case ENOSPC:
        return Text("Text.SysDiskFull", "the disk is full");
    case EDQUOT:
        return Text("Text.SysQuota", "the disk quota is used up");
    case EACCES:
    case EPERM:
        return Text("Text.ErrorPermissionDenied", "Permission denied");
    case ENOENT:
        return Text("Text.ErrorNoSuchFile", "No such file or directory");
    case EROFS:
        return Text("Text.SysReadOnly", "the disk is read-only");
    case EIO:
        return Text("Text.SysIO", "the disk reported an input/output error");
    case ENAMETOOLONG:
        return Text("Text.SysNameTooLong", "the name is too long");
    case EISDIR:
        return Text("Text.SysIsFolder", "a folder has that name");
    case ENOTDIR:
        return Text("Text.SysNotFolder", "a part of the path is not a folder");
    case EFBIG:
        return Text("Text.SysTooLarge", "the file is too large for the disk");
    case EEXIST:
        return Text("Text.SysExists", "a file of that name exists");
    default:
        return {};
    }
}

QString FailureText(const TFailureReason& AReason) {
    // The errno's words when there are any, else Detail: e.g. Write with ENOSPC gives "Cannot
    // write the copy: the disk is full", and with SystemError 0 the engine's text follows the
    // colon.
    const auto because = [&] {
        const QString system = SystemReasonText(AReason.SystemError);
        return system.isEmpty() ? AReason.Detail : system;
    };
    switch (AReason.Kind) {
    case TFailureKind::None:
        return {};
    case TFailureKind::Open:
        return Text("Text.FailOpen", "Cannot open the photo: %1").arg(because());
    case TFailureKind::NewFile:
        return Text("Text.FailNewFile", "Cannot make the copy in the output folder: %1").arg(because());
    case TFailureKind::Write:
        return Text("Text.FailWrite", "Cannot write the copy: %1").arg(because());
    case TFailureKind::Damaged:
        return AReason.Detail.isEmpty() ? Text("Text.FailDamagedShort", "The file is damaged or cut short")
                                        : Text("Text.FailDamaged", "The file is damaged (%1)").arg(AReason.Detail);
    case TFailureKind::NotRemovable:
        return Text("Text.FailNotRemovable", "The position cannot be removed: %1").arg(AReason.Detail);
    case TFailureKind::PositionDoubt:
        return PositionDoubtText(PositionSignsDisplayText(AReason.Signs));
    case TFailureKind::NotSupported:
        return Text("Text.NotSupported", "Not supported: position not checked");
    case TFailureKind::NotPhoto:
        return Text("Text.NotAPhoto", "Not a photo or video");
    // Other ends below with the engine's text unchanged, which may be empty.
    case TFailureKind::Other:
        break;
    }
    return AReason.Detail;
}

QString PositionSignsDisplayText(const std::vector<TPositionSign>& ASigns) {
    // Keys and English are parallel and indexed by the kind's numeric value; a kind past their end
    // shows as "?".
    static const char* const Keys[] = {"Text.SignTiffHeader",   "Text.SignGPSPointer",   "Text.SignXMPName",
                                       "Text.SignISO6709",      "Text.SignLocationAtom", "Text.SignLocationKey",
                                       "Text.SignAppendedVideo"};
    static const char* const English[] = {"a TIFF header",        "a GPS pointer",         "an XMP GPS property",
                                          "an ISO 6709 position", "a video location atom", "a video location key",
                                          "an appended video"};
    QStringList parts;
    std::set<TPositionSignKind> seen;
    for (const TPositionSign& sign : ASigns) {
        // Only the first sign of each kind is listed: two GPS pointer signs at bytes 10 and 40
        // give just "a GPS pointer at byte 10".
        if (!seen.insert(sign.Kind).second)
            continue;
        const auto k = static_cast<std::size_t>(sign.Kind);
        const QString kind = k < std::size(Keys) ? Text(Keys[k], English[k]) : QStringLiteral("?");
        parts << Text("Text.SignAt", "%1 at byte %2").arg(kind).arg(static_cast<qulonglong>(sign.Offset));
    }
    return parts.join(QStringLiteral(", "));
}
