/*
 * Cuts strings at marker tags, reads leading numbers off strings, compares names naturally and
 * builds "[name]text[/name]" nodes. Every tag search goes through FindTag, so an empty tag counts
 * as absent everywhere. The Del* functions remove what they return, plus the tag, from the front
 * of the caller's string, so a loop can take a string apart piece by piece, as SplitStrByTag does.
 * SetResult, GetResult and IsSuccessed share the node format that CreateNode writes and GetNode
 * reads.
 */
#include "util/myTool.h"

#include <QLocale>
#include <QUuid>

#include <limits>

namespace {

// The first ATag in ASource from AFrom on, or -1; an empty tag is never found.
qsizetype FindTag(const QString& ASource, const QString& ATag, qsizetype AFrom = 0) {
    // Without this check indexOf would find an empty tag at AFrom and remove nothing, so
    // SplitStrByTag would loop forever.
    if (ATag.isEmpty())
        return -1;
    return ASource.indexOf(ATag, AFrom, Qt::CaseSensitive);
}

bool IsDigit(QChar AChar) {
    return AChar >= QLatin1Char('0') && AChar <= QLatin1Char('9');
}

// The length of the leading run of digits (and dots when ADots).
qsizetype LeadingRun(const QString& ASource, bool ADots) {
    qsizetype n = 0;
    // IsDigit accepts only ASCII 0-9, unlike the QChar::isDigit used by NaturalCompare, so digits
    // of other scripts end the run.
    while (n < ASource.size() && (IsDigit(ASource[n]) || (ADots && ASource[n] == QLatin1Char('.'))))
        ++n;
    return n;
}

// Characters APos..APos+ALen-1 (1-based) as a number, or -1 when they are not all digits.
int FixedNumber(const QString& ASource, int APos, int ALen) {
    // mid counts from 0, hence APos - 1. A string too short gives fewer characters, which the size
    // check refuses. For example, FixedNumber("abcde12", 6, 2) takes "12" and gives 12.
    const QString part = ASource.mid(APos - 1, ALen);
    if (part.size() != ALen)
        return -1;
    for (const QChar c : part)
        if (!IsDigit(c))
            return -1;
    return part.toInt();
}

} // namespace

// Returns the text before the first ATag. The result is empty both when the tag is missing and
// when the tag starts the string.
QString myTool::SubStrByTag(const QString& ASource, const QString& ATag) {
    const qsizetype at = FindTag(ASource, ATag);
    return at < 0 ? QString() : ASource.left(at);
}

// Runs of digits compare by value, so "a9" sorts before "a10". Other characters compare one at a
// time after case folding, by UTF-16 code unit. The last step returns QString::compare, so callers
// must test only the sign.
int myTool::NaturalCompare(const QString& A, const QString& B) {
    qsizetype i = 0, j = 0;
    while (i < A.size() && j < B.size()) {
        if (A[i].isDigit() && B[j].isDigit()) {
            // Whole runs of digits: fewer significant digits is the smaller number, then digit by digit.
            qsizetype ei = i, ej = j;
            while (ei < A.size() && A[ei].isDigit()) ++ei;
            while (ej < B.size() && B[ej].isDigit()) ++ej;
            // Leading zeros are skipped, but at least one digit is kept, so "000" compares as "0".
            qsizetype si = i, sj = j;
            while (si + 1 < ei && A[si] == QLatin1Char('0')) ++si;
            while (sj + 1 < ej && B[sj] == QLatin1Char('0')) ++sj;
            // For example, "007" against "10" gives the significant runs "7" and "10": the first
            // has fewer digits, so the result is -1.
            if (ei - si != ej - sj)
                return ei - si < ej - sj ? -1 : 1;
            for (; si < ei; ++si, ++sj)
                if (A[si] != B[sj])
                    return A[si] < B[sj] ? -1 : 1;
            // Equal values such as "07" and "7" continue past the run. Only the final exact
            // comparison tells them apart.
            i = ei;
            j = ej;
            continue;
        }
        const QChar a = A[i].toCaseFolded(), b = B[j].toCaseFolded();
        if (a != b)
            return a < b ? -1 : 1;
        ++i;
        ++j;
    }
    // Here one string is a prefix of the other under this rule, and the longer one sorts after.
    if (i < A.size() || j < B.size())
        return i < A.size() ? 1 : -1;
    // Strings equal under the natural rule (differing only in case or leading zeros) still get a
    // non-zero order, so sorting is total.
    return QString::compare(A, B);
}

// Returns the text between the first ATag1 and the next ATag2 after it. Because the second search
// starts past ATag1, SubStr("x|a|b", "|", "|") gives "a".
QString myTool::SubStr(const QString& ASource, const QString& ATag1, const QString& ATag2) {
    const qsizetype at1 = FindTag(ASource, ATag1);
    if (at1 < 0)
        return {};
    const qsizetype start = at1 + ATag1.size();
    const qsizetype at2 = FindTag(ASource, ATag2, start);
    return at2 < 0 ? QString() : ASource.mid(start, at2 - start);
}

// When the tag is missing, ASource stays as it is and the result is empty.
QString myTool::DelSubStrByTag(QString& ASource, const QString& ATag) {
    const qsizetype at = FindTag(ASource, ATag);
    if (at < 0)
        return {};
    const QString result = ASource.left(at);
    ASource.remove(0, at + ATag.size());
    return result;
}

// Once ATag1 is found, everything through it is removed from ASource, even when ATag2 is then
// missing and the result is empty.
QString myTool::DelSubStr(QString& ASource, const QString& ATag1, const QString& ATag2) {
    const qsizetype at1 = FindTag(ASource, ATag1);
    if (at1 < 0)
        return {};
    ASource.remove(0, at1 + ATag1.size());
    const qsizetype at2 = FindTag(ASource, ATag2);
    if (at2 < 0)
        return {};
    const QString result = ASource.left(at2);
    ASource.remove(0, at2 + ATag2.size());
    return result;
}

// An empty piece between two tags is kept, but a trailing empty piece is not. For example,
// "a,b,,c," split at "," gives a, b, "", c. An empty tag gives the whole string as the only
// element.
TArrayOfString myTool::SplitStrByTag(const QString& ASource, const QString& ATag) {
    TArrayOfString result;
    QString rest = ASource;
    while (FindTag(rest, ATag) >= 0)
        result.append(DelSubStrByTag(rest, ATag));
    if (!rest.isEmpty())
        result.append(rest);
    return result;
}

// APos counts from 1. Any value below 1 returns the whole string.
QString myTool::CopyStrFrom(const QString& ASource, int APos) {
    if (APos < 1)
        return ASource;
    if (APos > ASource.size())
        return {};
    return ASource.mid(APos - 1);
}

// The separator goes only between items. An empty AValue is still appended after a separator.
QString myTool::AddSplitChar(const QString& ASource, const QString& ASplitChar, const QString& AValue) {
    return ASource.isEmpty() ? AValue : ASource + ASplitChar + AValue;
}

// AText is inserted as it is, so GetNode returns it whole only if it contains no "[/AName]".
QString myTool::CreateNode(const QString& AText, const QString& AName) {
    return QLatin1Char('[') + AName + QLatin1Char(']') + AText + QLatin1String("[/") + AName + QLatin1Char(']');
}

QString myTool::GetNode(const QString& AText, const QString& AName) {
    return SubStr(AText, QLatin1Char('[') + AName + QLatin1Char(']'), QLatin1String("[/") + AName + QLatin1Char(']'));
}

// A failure is marked by having no Error node, so IsSuccessed returns false for it.
QString myTool::SetResult(bool IsSuccessed, const QString& AResult) {
    if (IsSuccessed)
        return CreateNode(QStringLiteral("Successed"), QStringLiteral("Error")) +
               CreateNode(AResult, QStringLiteral("Result"));
    return CreateNode(AResult, QStringLiteral("Result"));
}

QString myTool::GetResult(const QString& AExecResult) {
    return GetNode(AExecResult, QStringLiteral("Result"));
}

bool myTool::IsSuccessed(const QString& AExecResult) {
    return GetNode(AExecResult, QStringLiteral("Error")) == QLatin1String("Successed");
}

// The run is parsed with the default QLocale, so whether a dot reads as the decimal sign depends
// on that locale. The run is removed from ASource whether it parses or not. An empty or unparsable
// run gives 0.
long double myTool::DelReadNumber(QString& ASource, bool IsFloat) {
    const qsizetype n = LeadingRun(ASource, IsFloat);
    const QString run = ASource.left(n);
    ASource.remove(0, n);
    if (run.isEmpty())
        return 0;
    bool ok = false;
    const double value = QLocale().toDouble(run, &ok);
    return ok ? static_cast<long double>(value) : 0;
}

std::int32_t myTool::DelReadInt(QString& ASource) {
    const qsizetype n = LeadingRun(ASource, false);
    const QString run = ASource.left(n);
    ASource.remove(0, n);
    // A longer run than 32 bits hold gives 0 rather than a wrapped number.
    bool ok = false;
    const qlonglong value = run.toLongLong(&ok);
    // The run holds no sign, so value is never negative. An empty run fails toLongLong and also
    // gives 0.
    if (!ok || value > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(value);
}

long double myTool::DelReadFloat(QString& ASource) {
    return DelReadNumber(ASource, true);
}

// The counterpart of the number readers: it consumes everything up to the first ASCII digit.
QString myTool::DelReadNotNumber(QString& ASource) {
    qsizetype n = 0;
    while (n < ASource.size() && !IsDigit(ASource[n]))
        ++n;
    const QString result = ASource.left(n);
    ASource.remove(0, n);
    return result;
}

// Expects a fixed layout: the year at characters 1-4, the month at 6-7 and the day at 9-10.
// Characters 5 and 8 are never checked. A field that is not all digits becomes -1, which makes the
// date invalid.
QDate myTool::StrToDate(const QString& ASource) {
    const int year = FixedNumber(ASource, 1, 4);
    const int month = FixedNumber(ASource, 6, 2);
    const int day = FixedNumber(ASource, 9, 2);
    const QDate date(year, month, day);
    if (year < 1 || month < 0 || day < 0 || !date.isValid())
        throw EConvertError("'" + ASource.toStdString() + "' is not a valid date");
    return date;
}

// The time fields sit at characters 12-13, 15-16 and 18-19. A missing or non-digit field counts as
// 0, so a date alone gives midnight. Values out of range, such as hour 25, throw.
QDateTime myTool::StrToDateTime(const QString& ASource) {
    const QDate date = StrToDate(ASource);
    const int hour = std::max(0, FixedNumber(ASource, 12, 2));
    const int minute = std::max(0, FixedNumber(ASource, 15, 2));
    const int second = std::max(0, FixedNumber(ASource, 18, 2));
    const QTime time(hour, minute, second);
    if (!time.isValid())
        throw EConvertError("'" + ASource.toStdString() + "' is not a valid date and time");
    return QDateTime(date, time);
}

// Id128 gives 32 hex digits without braces or hyphens, here in upper case.
QString myTool::GetGuid() {
    return QUuid::createUuid().toString(QUuid::Id128).toUpper();
}

int myTool::BoolToInt(bool ABool) {
    return ABool ? 1 : 0;
}

// Only 1 is true; 2 and -1 are both false.
bool myTool::IntToBool(int AInt) {
    return AInt == 1;
}
