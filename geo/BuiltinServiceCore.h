#pragma once

// What the two registrations of the built-in service share (geo/BuiltinAddressService.cpp, QtCore only, and
// geo/map/BuiltinMapService.cpp, which draws). Kept apart so that a program that only asks for addresses links no
// drawing code and so does not load QtGui.

#include "util/LocalWebService.h"

#include <QString>
#include <QStringList>

namespace geo {

class TGeoData;

namespace detail {

// Draws the map of a static-map request into AReply; returns an error text, empty on success.
using TStaticMapAnswer = QString (*)(const TGeoData& AData, const QStringList& AQuery, TLocalWebReply& AReply);

// The value of "NAME=value" among a request's query items, percent-decoded; empty when absent.
QString QueryValue(const QStringList& AItems, const QString& AName);
// "LAT,LON" in decimal degrees with "." as separator, within range.
bool ParsePosition(const QString& AText, double& ALat, double& ALon);

// AnswerMapRequest with the map drawing given; ADraw null: map requests get an error text.
QString AnswerRequest(const TGeoData* AData, const QString& ADataError, const QString& AURL, TLocalWebReply& AReply,
                      TStaticMapAnswer ADraw);
// Registers the handler under LocalWebService::BuiltinBase; ADraw as for AnswerRequest.
void RegisterService(const QString& ADataFolder, TStaticMapAnswer ADraw);

} // namespace detail
} // namespace geo
