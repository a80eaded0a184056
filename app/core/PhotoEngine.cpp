#include "app/core/PhotoEngine.h"

#include "clean/Pipeline.h"
#include "exif/Exif.h"
#include "util/PathBytes.h"

#include <QFile>
#include <QStringList>

#include <string>

namespace {

// The path's bytes for the system: names that are not UTF-8 keep theirs (util/PathBytes.h).
std::string LocalPath(const QString& APath) {
    return EncodePath(APath);
}

// Degrees, minutes or seconds held as an exact decimal ("51.3" = 513/10).
bool DecimalPiece(const QString& APiece, std::int64_t& ANum, std::int64_t& ADen) {
    const QString piece = APiece.trimmed();
    const int dot = piece.indexOf(QLatin1Char('.'));
    QString digits = piece;
    ADen = 1;
    if (dot >= 0) {
        // Seven decimals are finer than a centimetre and keep every later product within 32 bits.
        const QString fraction = piece.mid(dot + 1).left(7);
        digits = piece.left(dot) + fraction;
        for (int k = 0; k < fraction.size(); ++k)
            ADen *= 10;
    }
    if (digits.isEmpty() || digits.size() > 12)
        return false;
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    ANum = digits.toLongLong();
    return true;
}

// The text of a coordinate tag (latitude or longitude). A piece with a zero denominator (cameras write 0/0 for
// seconds they do not record) has no text of its own and would drop out of the comma text, leaving two pieces
// and a position at 0,0; it reads as 0 and still counts as a piece.
QString CoordinateText(const TExifTag& ATag) {
    const auto type = static_cast<int>(ATag.DataType());
    if (ATag.ElementCount() <= 1 || (type != 5 && type != 10)) // RATIONAL, SRATIONAL
        return QString::fromUtf8(ATag.AsString());
    QStringList pieces;
    for (int k = 0; k < ATag.ElementCount(); ++k) {
        const std::string piece = ATag.ElementAsString(k);
        pieces << (piece.empty() ? QStringLiteral("0") : QString::fromUtf8(piece));
    }
    return pieces.join(QLatin1Char(','));
}

} // namespace

bool XMPCoordinateToTagText(const QString& AValue, QString& ARef, QString& AText, bool ALongitude) {
    const QString value = AValue.trimmed();
    if (value.size() < 2 && !(value.size() == 1 && value[0].isDigit()))
        return false;
    if (value.back().isDigit()) {
        const bool negative = value.startsWith(QLatin1Char('-'));
        const QString digits = value.startsWith(QLatin1Char('-')) || value.startsWith(QLatin1Char('+')) ? value.mid(1)
                                                                                                         : value;
        std::int64_t num = 0, den = 1;
        if (!DecimalPiece(digits, num, den) || num > (ALongitude ? 180 : 90) * den)
            return false;
        // Degrees, whole minutes, and the rest as seconds over the same denominator.
        const std::int64_t minutes = (num % den) * 60;
        ARef = QLatin1Char(ALongitude ? (negative ? 'W' : 'E') : (negative ? 'S' : 'N'));
        AText = QStringLiteral("%1,%2,%3/%4").arg(num / den).arg(minutes / den).arg((minutes % den) * 60).arg(den);
        return true;
    }
    const QChar ref = value.back().toUpper();
    if (ref != QLatin1Char('N') && ref != QLatin1Char('S') && ref != QLatin1Char('E') && ref != QLatin1Char('W'))
        return false;
    const QStringList pieces = value.chopped(1).split(QLatin1Char(','));
    if (pieces.size() != 2 && pieces.size() != 3)
        return false;
    std::int64_t degrees = 0, degreesDen = 1, minutes = 0, minutesDen = 1, seconds = 0, secondsDen = 1;
    if (!DecimalPiece(pieces[0], degrees, degreesDen) || degreesDen != 1 || degrees > 180 ||
        !DecimalPiece(pieces[1], minutes, minutesDen))
        return false;
    if (pieces.size() == 3) {
        if (minutesDen != 1 || !DecimalPiece(pieces[2], seconds, secondsDen))
            return false;
    } else {
        // The minutes' fraction becomes seconds: 51.3' = 51' 18".
        seconds = (minutes % minutesDen) * 60;
        secondsDen = minutesDen;
        minutes /= minutesDen;
    }
    if (minutes >= 60 || seconds >= 60 * secondsDen)
        return false;
    ARef = QString(ref);
    AText = QStringLiteral("%1,%2,%3/%4").arg(degrees).arg(minutes).arg(seconds).arg(secondsDen);
    return true;
}

TGpsTagTexts ReadGPSTagTexts(const QString& AFile, const std::function<void()>& AProcessEvents,
                             std::shared_ptr<TSurveyedPhoto>* AKeep) {
    TGpsTagTexts result;
    auto surveyed = std::make_shared<TSurveyedPhoto>();
    surveyed->File = std::make_unique<TPhotoFile>(LocalPath(AFile));
    const TPhotoFile& file = *surveyed->File;
    // A file the engine does not recognise loads nothing and is not an error here; a damaged appended video
    // shows nothing here either: cleaning says what is wrong with it.
    surveyed->Survey = SurveyPhoto(file.Reader(), true);
    const TSurvey& survey = surveyed->Survey;
    result.Type = survey.Type;
    if (!result.Type || !result.Type->Cleanable)
        return result;
    const TLocationFindings& findings = survey.Findings;
    // A photo about to be cleaned is looked at again in its copy, which holds the same bytes when nothing was found.
    if (findings.Places.Empty() && !AKeep)
        result.Doubts = UnexplainedPositionSigns(file.Reader(), survey);
    const TAppendedPosition& appendedPosition = survey.Appended.Position;
    TExifData& exif = *survey.Exif;
    result.Places = findings.Places;
    for (TExifSection& section : exif) {
        if (AProcessEvents)
            AProcessEvents();
        if (section.Kind() != TExifSectionKindEx::esGPS)
            continue;
        for (TExifTag& tag : section) {
            if (AProcessEvents)
                AProcessEvents();
            // A tag without a value is no coordinate: it must not read as 0.
            if (tag.ID() >= 1 && tag.ID() <= 4 && (!tag.WellFormed() || tag.ElementCount() == 0))
                continue;
            switch (tag.ID()) {
            case 1:
                result.LatRef = QString::fromUtf8(tag.AsString());
                break;
            case 2:
                result.Lat = CoordinateText(tag);
                break;
            case 3:
                result.LonRef = QString::fromUtf8(tag.AsString());
                break;
            case 4:
                result.Lon = CoordinateText(tag);
                break;
            default:
                break;
            }
        }
    }
    if (!result.Complete()) {
        TGpsTagTexts xmp;
        if (XMPCoordinateToTagText(QString::fromUtf8(findings.XMPLatitude), xmp.LatRef, xmp.Lat) &&
            XMPCoordinateToTagText(QString::fromUtf8(findings.XMPLongitude), xmp.LonRef, xmp.Lon, true)) {
            result.LatRef = xmp.LatRef;
            result.Lat = xmp.Lat;
            result.LonRef = xmp.LonRef;
            result.Lon = xmp.Lon;
        }
    }
    if (!result.Complete() && !findings.MakerLatitude.empty()) {
        result.LatRef = QString::fromStdString(findings.MakerLatRef);
        result.Lat = QString::fromStdString(findings.MakerLatitude);
        result.LonRef = QString::fromStdString(findings.MakerLonRef);
        result.Lon = QString::fromStdString(findings.MakerLongitude);
    }
    if (!result.Complete() && appendedPosition.Complete()) {
        result.LatRef = QString::fromStdString(appendedPosition.LatRef);
        result.Lat = QString::fromStdString(appendedPosition.Lat);
        result.LonRef = QString::fromStdString(appendedPosition.LonRef);
        result.Lon = QString::fromStdString(appendedPosition.Lon);
    }
    // Kept surveys wait in the clean's queue: a large head is read again rather than held.
    constexpr std::size_t KeptHeadLimit = 1024 * 1024;
    if (AKeep && survey.Head.size() <= KeptHeadLimit) {
        // The engine's reading has given its texts; freed on the thread that made it, its memory is used again
        // for the next photo's rather than taken anew from the system.
        surveyed->Survey.Exif.reset();
        *AKeep = std::move(surveyed);
    }
    return result;
}

void WriteCleanCopy(const QString& ASource, const QString& ATarget, bool AKeepOther, TSurveyedPhoto* ASurveyed) {
    WriteCleanCopy(LocalPath(ASource), LocalPath(ATarget), AKeepOther, ASurveyed);
}
