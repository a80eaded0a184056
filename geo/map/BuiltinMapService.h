#pragma once

#include "geo/BuiltinAddressService.h"
#include "util/LocalWebService.h"

#include <QString>

namespace geo {

class TGeoData;

// Answers one request of the built-in map service ("builtin:/maps/api/geocode/json?latlng=..." or
// "builtin:/maps/api/staticmap?...") in the form a web service of that layout gives: geocoding as JSON with one
// "formatted_address", maps as PNG. AData may be null (data not installed). Returns an error text, empty on
// success; never throws.
QString AnswerMapRequest(const TGeoData* AData, const QString& ADataError, const QString& AURL, TLocalWebReply& AReply);

// Registers the service, addresses and maps, under LocalWebService::BuiltinBase. The data is read from
// ADataFolder at the first request, so starting the program costs nothing.
void RegisterBuiltinMapService(const QString& ADataFolder = DefaultMapDataFolder());

} // namespace geo
