#pragma once

#include <QString>

namespace geo {

// The folder the build installs the data into: "geo/" beside the executable.
QString DefaultMapDataFolder();

// Registers the built-in service under LocalWebService::BuiltinBase for addresses only, for a program that draws
// no maps: its map requests get an error text. This target links QtCore only; the drawing service
// (geo/map/BuiltinMapService.h) registers the same addresses and draws maps too. The data is read from
// ADataFolder at the first request, so starting the program costs nothing.
void RegisterBuiltinAddressService(const QString& ADataFolder = DefaultMapDataFolder());

} // namespace geo
