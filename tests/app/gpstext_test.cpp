/*
 * Tests GPS text conversion. A coordinate tag text has three comma-separated pieces (degrees,
 * minutes, seconds), each a whole number or numerator/denominator. ConvertGPSLocation turns it,
 * with its reference letter, into a signed decimal that FormatGPSNumber prints; ConverGPSDFM
 * writes it as degrees, minutes and seconds. GetDFM returns the three parsed parts, and the two
 * row functions join latitude and longitude. Each parameterised case carries a Name that becomes
 * its test name.
 */
#include "app/core/GpsText.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <string>

namespace {

// One coordinate: reference letter and tag text in, decimal and degrees-minutes-seconds text out.
struct TCoordCase {
    const char* Name;
    const char* Ref;
    const char* Text;
    const char* WantDecimal;
    const char* WantDMS;
};

class CoordinateText : public ::testing::TestWithParam<TCoordCase> {};

TEST_P(CoordinateText, DecimalAndDegreesMinutesSeconds) {
    const TCoordCase& c = GetParam();
    const QString ref = QString::fromUtf8(c.Ref);
    const QString text = QString::fromUtf8(c.Text);
    EXPECT_EQ(FormatGPSNumber(ConvertGPSLocation(ref, text)).toStdString(), c.WantDecimal);
    // ConverGPSDFM gets no reference letter, so its text has no sign: the West case shows
    // 79º58′56.48″ while its decimal is negative.
    EXPECT_EQ(ConverGPSDFM(text).toStdString(), c.WantDMS);
}

INSTANTIATE_TEST_SUITE_P(
    GpsText, CoordinateText,
    ::testing::Values(
        // Worked examples of the documentation.
        TCoordCase{"LatitudeNorth", "N", "40,26,4630/100", "40.446194", "40º26′46.3″"},
        TCoordCase{"LongitudeWest", "W", "79,58,5648/100", "-79.982356", "79º58′56.48″"},
        TCoordCase{"MinutesPaddedToTwoDigits", "N", "48,5,0", "48.083333", "48º05′0″"},
        // Minutes with decimals (phones): the fraction goes into the seconds instead of being dropped.
        TCoordCase{"DecimalMinutesKept", "N", "48,5130/100,0", "48.855", "48º51′18″"},
        TCoordCase{"IPhone4Latitude", "N", "41,5118/100,0", "41.853", "41º51′10.8″"},
        TCoordCase{"DecimalMinutesSouth", "S", "0,22278/1000,0", "-0.3713", "0º22′16.68″"},
        // Fractional degrees: exact arithmetic, so 41.85° is 51 whole minutes, not 50′60″.
        TCoordCase{"DecimalDegrees", "E", "4185/100,0,0", "41.85", "41º51′0″"},
        TCoordCase{"DecimalDegreesAndMinutes", "N", "97/2,3/2,0", "48.525", "48º31′30″"},
        // Only exactly "S" and "W" make the value negative.
        TCoordCase{"LowerCaseSouthStaysPositive", "s", "40,26,4630/100", "40.446194", "40º26′46.3″"},
        TCoordCase{"SouthWithBlankStaysPositive", "S ", "1,0,0", "1", "1º00′0″"},
        TCoordCase{"NegativeZeroWrittenAsZero", "W", "0,0,0", "0", "0º00′0″"},
        // Not exactly three pieces: everything 0.
        TCoordCase{"TwoPieces", "N", "40,26", "0", "0º00′0″"},
        TCoordCase{"FourPieces", "N", "40,26,1,2", "0", "0º00′0″"}, TCoordCase{"EmptyText", "N", "", "0", "0º00′0″"},
        TCoordCase{"OneTrailingCommaIgnored", "N", "48,5,0,", "48.083333", "48º05′0″"},
        // Pieces that do not parse, or whose denominator is not positive, give 0 for themselves only.
        TCoordCase{"DenominatorZero", "N", "48/0,30,0", "0.5", "0º30′0″"},
        TCoordCase{"DenominatorNegative", "N", "48/-1,30,0", "0.5", "0º30′0″"},
        TCoordCase{"DecimalPointWithoutSlash", "N", "48.5,30,0", "0.5", "0º30′0″"},
        TCoordCase{"QuotedEmptyPiece", "N", "48,\"\",0", "48", "48º00′0″"},
        TCoordCase{"DenominatorEndsAtDot", "N", "48,5130/100.9,0", "48.855", "48º51′18″"},
        TCoordCase{"ThreeSlashes", "N", "48,1/2/3,0", "48", "48º00′0″"},
        // Unsigned rational parts above 2^31 - 1 are read, not turned into 0.
        TCoordCase{"NumeratorAbove31Bits", "N", "3000000000/100000000,0,0", "30", "30º00′0″"},
        TCoordCase{"WholeNumberAbove31Bits", "N", "0,0,4294967295", "1193046.470833", "0º00′4294967295″"},
        TCoordCase{"OlympusStyleDenominators", "W", "1979711488/16777216,805306368/134217728,439395287/16777216",
                   "-118.107275", "118º06′26.19″"},
        // Seconds: 5 decimals, ties to even, decided on the exact fraction; never an exponent.
        TCoordCase{"SecondsTieToEvenDown", "N", "0,0,25/1000000", "0", "0º00′0.00002″"},
        TCoordCase{"SecondsTieToEvenUp", "N", "0,0,35/1000000", "0", "0º00′0.00004″"},
        TCoordCase{"SecondsFiveDecimals", "N", "41,53,177945/4096", "41.895401", "41º53′43.4436″"},
        TCoordCase{"SecondsRoundedUp", "E", "12,28,3785295/65536", "12.482711", "12º28′57.75902″"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(GpsText, GetDFMKeepsFractionsOfDegreesAndMinutes) {
    // Starting at -1 shows that each output was written.
    long double d = -1, f = -1, m = -1;
    GetDFM(d, f, m, QStringLiteral("97/2,5130/100,281400000/100000000"));
    EXPECT_DOUBLE_EQ(static_cast<double>(d), 48.5);
    EXPECT_DOUBLE_EQ(static_cast<double>(f), 51.3);
    EXPECT_DOUBLE_EQ(static_cast<double>(m), 2.814);

    // Two pieces are not a coordinate, so all three outputs are reset to 0.
    GetDFM(d, f, m, QStringLiteral("1,2"));
    EXPECT_EQ(d, 0);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(m, 0);
}

TEST(GpsText, RowTextsJoinBothCoordinates) {
    const QString latRef = QStringLiteral("N"), lat = QStringLiteral("40,26,4630/100");
    const QString lonRef = QStringLiteral("W"), lon = QStringLiteral("79,58,5648/100");
    // The decimal texts are joined with a comma, and the degree texts carry each reference letter
    // after its value.
    EXPECT_EQ(GPSLocationText(latRef, lat, lonRef, lon), QStringLiteral("40.446194,-79.982356"));
    EXPECT_EQ(GPSDFMText(latRef, lat, lonRef, lon), QString::fromUtf8("40º26′46.3″N,79º58′56.48″W"));
}

TEST(GpsText, NumbersUseADotWhateverTheLocale) {
    const QLocale saved;
    // The German default locale uses a decimal comma, but the output must still use a dot. Only
    // EXPECT checks follow, so the restoring line runs even when they fail.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(GPSLocationText(QStringLiteral("N"), QStringLiteral("48,5130/100,0"), QStringLiteral("E"),
                              QStringLiteral("2,1782/100,0")),
              QStringLiteral("48.855,2.297"));
    EXPECT_EQ(ConverGPSDFM(QStringLiteral("40,26,4630/100")), QString::fromUtf8("40º26′46.3″"));
    QLocale::setDefault(saved);
}

struct TNumberCase {
    const char* Name;
    long double Value;
    const char* Want;
};

class GeneralNumber : public ::testing::TestWithParam<TNumberCase> {};

// In these cases at most fifteen significant digits are kept: 2147483647.123456 has sixteen and
// becomes 2147483647.12346, and 0.1 + 0.2 as a double is 0.30000000000000004, which becomes 0.3.
TEST_P(GeneralNumber, ShortestFormWithoutExponent) {
    EXPECT_EQ(FormatGPSNumber(GetParam().Value).toStdString(), GetParam().Want);
}

INSTANTIATE_TEST_SUITE_P(GpsText, GeneralNumber,
                         ::testing::Values(TNumberCase{"Zero", 0.0L, "0"}, TNumberCase{"NegativeZero", -0.0L, "0"},
                                           TNumberCase{"Whole", 48.0L, "48"},
                                           TNumberCase{"TrailingZerosDropped", 46.3L, "46.3"},
                                           TNumberCase{"BinaryNoiseHidden", 0.1 + 0.2, "0.3"},
                                           TNumberCase{"SmallNoExponent", 0.000001L, "0.000001"},
                                           TNumberCase{"NegativeSmall", -0.00002L, "-0.00002"},
                                           TNumberCase{"FifteenDigits", 2147483647.123456L, "2147483647.12346"},
                                           TNumberCase{"LargeNoExponent", 1.5e17L, "150000000000000000"}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
