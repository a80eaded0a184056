#pragma once

#include <QString>

// Conversions between the engine's GPS coordinate text ("D,M,S", each piece a whole number or "num/den") and
// the numbers and texts the photo list shows. Numbers are written with "." as decimal separator whatever the
// locale, because the map links and web requests read them back.

// Parses ADFMTxt into degrees, minutes and seconds. All three are 0 unless the text has exactly three pieces;
// a piece that does not parse, or has a denominator of 0 or less, gives 0. Degrees and minutes keep their
// fractions; seconds are rounded to 5 decimals, ties to even.
void GetDFM(long double& AD, long double& AF, long double& AM, const QString& ADFMTxt);

// Signed decimal degrees of one coordinate, rounded to 6 decimals (ties to even); negative exactly when AWD is
// "S" or "W".
double ConvertGPSLocation(const QString& AWD, const QString& ADFMTxt);

// The degrees-minutes-seconds text of one coordinate without its reference letter, e.g. 40º26′46.3″.
QString ConverGPSDFM(const QString& ADFMTxt);

// The shortest general decimal form: at most 15 significant digits, no trailing zeros, "." as separator,
// never an exponent (a web service would not read one); -0 is written as 0.
QString FormatGPSNumber(long double AValue);

// colLocation: "lat,lon" in decimal degrees.
QString GPSLocationText(const QString& ALatRef, const QString& ALatTxt, const QString& ALonRef, const QString& ALonTxt);
// colDFM: the degrees-minutes-seconds texts with their reference letters, joined by ",".
QString GPSDFMText(const QString& ALatRef, const QString& ALatTxt, const QString& ALonRef, const QString& ALonTxt);
