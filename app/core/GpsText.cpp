#include "app/core/GpsText.h"

#include "util/myTool.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using int128 = __int128;

// One piece of a coordinate text as an exact fraction; Den is always > 0.
struct TGpsFraction {
    std::int64_t Num = 0;
    std::int64_t Den = 1;
};

// An optional sign followed by decimal digits, nothing else; false when it is not such a number or does not fit
// 64 bits. Rational parts in Exif are unsigned 32-bit, so 32 bits would lose half of them.
bool ReadInt64(const QString& AText, std::int64_t& AValue) {
    if (AText.isEmpty())
        return false;
    int pos = 0;
    bool negative = false;
    if (AText[0] == QLatin1Char('+') || AText[0] == QLatin1Char('-')) {
        negative = AText[0] == QLatin1Char('-');
        pos = 1;
    }
    if (pos >= AText.size())
        return false;
    // Accumulate negatively so that the most negative value fits too.
    std::int64_t value = 0;
    constexpr std::int64_t minValue = INT64_MIN;
    for (; pos < AText.size(); ++pos) {
        const QChar c = AText[pos];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        const int digit = c.unicode() - '0';
        if (value < (minValue + digit) / 10)
            return false;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == minValue)
            return false;
        value = -value;
    }
    AValue = value;
    return true;
}

TGpsFraction ParsePiece(const QString& APiece) {
    TGpsFraction result;
    if (!APiece.contains(QLatin1Char('/'))) {
        std::int64_t value = 0;
        if (ReadInt64(APiece, value))
            result.Num = value;
        return result;
    }
    // The appended "." ends a denominator that has no decimal part.
    std::int64_t num = 0;
    std::int64_t den = 0;
    if (!ReadInt64(myTool::SubStrByTag(APiece, QStringLiteral("/")), num))
        num = 0;
    if (!ReadInt64(myTool::SubStr(APiece + QLatin1Char('.'), QStringLiteral("/"), QStringLiteral(".")), den))
        den = 0;
    if (den > 0) {
        result.Num = num;
        result.Den = den;
    }
    return result;
}

// The three pieces degrees, minutes, seconds; all 0 unless the text has exactly three.
std::array<TGpsFraction, 3> ParseDFM(const QString& ADFMTxt) {
    std::array<TGpsFraction, 3> parts{};
    const TArrayOfString pieces = myTool::SplitStrByTag(ADFMTxt, QStringLiteral(","));
    if (pieces.size() != 3)
        return parts;
    for (int i = 0; i < 3; ++i)
        parts[i] = ParsePiece(pieces[i]);
    return parts;
}

long double AsLongDouble(const TGpsFraction& AValue) {
    return static_cast<long double>(AValue.Num) / static_cast<long double>(AValue.Den);
}

// Num/Den rounded to 5 decimals, ties to even, decided on the exact fraction (no binary noise at the tie).
long double RoundSeconds(const TGpsFraction& AValue) {
    const int128 scaled = static_cast<int128>(AValue.Num) * 100000;
    int128 quotient = scaled / AValue.Den;
    int128 remainder = scaled % AValue.Den;
    if (remainder < 0) { // floor division, so the remainder is in [0, Den)
        quotient -= 1;
        remainder += AValue.Den;
    }
    const int128 twice = remainder * 2;
    if (twice > AValue.Den || (twice == AValue.Den && (quotient % 2) != 0))
        quotient += 1;
    return static_cast<long double>(quotient) / 100000.0L;
}

long double RoundTo5(long double AValue) {
    return std::nearbyintl(AValue * 100000.0L) / 100000.0L;
}

// Whole-number text without exponent for values that may exceed 64 bits.
QString WholeText(long double AValue, int AMinDigits) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%0*.0Lf", AMinDigits + (AValue < 0 ? 1 : 0), AValue);
    return QString::fromLatin1(buf);
}

constexpr std::int64_t ExactLimit = std::int64_t{1} << 40;

bool FitsExact(const TGpsFraction& AValue) {
    return AValue.Num > -ExactLimit && AValue.Num < ExactLimit && AValue.Den < ExactLimit;
}

} // namespace

void GetDFM(long double& AD, long double& AF, long double& AM, const QString& ADFMTxt) {
    const std::array<TGpsFraction, 3> parts = ParseDFM(ADFMTxt);
    AD = AsLongDouble(parts[0]);
    AF = AsLongDouble(parts[1]);
    AM = RoundSeconds(parts[2]);
}

double ConvertGPSLocation(const QString& AWD, const QString& ADFMTxt) {
    long double d = 0, f = 0, m = 0;
    GetDFM(d, f, m, ADFMTxt);
    const double stored = static_cast<double>(d + (f + m / 60.0L) / 60.0L);
    // nearbyint rounds ties to even in the default rounding mode.
    double value = static_cast<double>(std::nearbyintl(static_cast<long double>(stored) * 1000000.0L) / 1000000.0L);
    if (AWD == QLatin1String("S") || AWD == QLatin1String("W"))
        value = -value;
    return value;
}

QString ConverGPSDFM(const QString& ADFMTxt) {
    const std::array<TGpsFraction, 3> parts = ParseDFM(ADFMTxt);
    const long double seconds = RoundSeconds(parts[2]);
    if (FitsExact(parts[0]) && FitsExact(parts[1])) {
        // Exact fractions: in floating point 4185/100 degrees would come out as 50′59.99999″, shown as 50′60″.
        const int128 dn = parts[0].Num, dd = parts[0].Den, fn = parts[1].Num, fd = parts[1].Den;
        const int128 degrees = dn / dd; // truncated toward zero
        const int128 degreesRest = dn % dd;
        const int128 minutesNum = fn * dd + degreesRest * 60 * fd;
        const int128 minutesDen = fd * dd;
        const int128 minutes = minutesNum / minutesDen;
        const int128 minutesRest = minutesNum % minutesDen;
        long double s = seconds;
        if (minutesRest != 0)
            s = RoundTo5(seconds + static_cast<long double>(minutesRest * 60) / static_cast<long double>(minutesDen));
        return QString::number(static_cast<qlonglong>(degrees)) + QChar(0x00BA) +
               QString::asprintf("%.2lld", static_cast<long long>(minutes)) + QChar(0x2032) + FormatGPSNumber(s) +
               QChar(0x2033);
    }
    const long double d = AsLongDouble(parts[0]);
    const long double f = AsLongDouble(parts[1]);
    const long double degrees = std::truncl(d);
    const long double minutesAll = f + (d - degrees) * 60.0L;
    const long double minutes = std::truncl(minutesAll);
    const long double s = RoundTo5(seconds + (minutesAll - minutes) * 60.0L);
    return WholeText(degrees, 1) + QChar(0x00BA) + WholeText(minutes, 2) + QChar(0x2032) + FormatGPSNumber(s) +
           QChar(0x2033);
}

QString FormatGPSNumber(long double AValue) {
    if (AValue == 0 || !std::isfinite(AValue))
        return QStringLiteral("0");
    char buf[80];
    std::snprintf(buf, sizeof buf, "%.14Le", AValue); // d.dddddddddddddde±X: 15 significant digits
    const std::string text(buf);
    const bool negative = text[0] == '-';
    const std::size_t mantissaStart = negative ? 1 : 0;
    const std::size_t ePos = text.find('e');
    std::string digits;
    // Only the digits: the C library writes the locale's decimal separator here.
    for (std::size_t i = mantissaStart; i < ePos; ++i)
        if (text[i] >= '0' && text[i] <= '9')
            digits += text[i];
    const int exponent = std::atoi(text.c_str() + ePos + 1);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string integral, fraction;
    if (exponent >= 0) {
        const std::size_t intLen = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= intLen) {
            integral = digits + std::string(intLen - digits.size(), '0');
        } else {
            integral = digits.substr(0, intLen);
            fraction = digits.substr(intLen);
        }
    } else {
        integral = "0";
        fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    std::string result = (negative ? "-" : "") + integral;
    if (!fraction.empty())
        result += "." + fraction;
    return QString::fromLatin1(result.c_str());
}

QString GPSLocationText(const QString& ALatRef, const QString& ALatTxt, const QString& ALonRef,
                        const QString& ALonTxt) {
    return FormatGPSNumber(ConvertGPSLocation(ALatRef, ALatTxt)) + QLatin1Char(',') +
           FormatGPSNumber(ConvertGPSLocation(ALonRef, ALonTxt));
}

QString GPSDFMText(const QString& ALatRef, const QString& ALatTxt, const QString& ALonRef, const QString& ALonTxt) {
    return ConverGPSDFM(ALatTxt) + ALatRef + QLatin1Char(',') + ConverGPSDFM(ALonTxt) + ALonRef;
}
