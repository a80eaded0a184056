#pragma once

#include <QString>

namespace geo {

// The credit the data of the built-in map and address service asks for, for the About window and the like.
inline QString MapDataCredit() {
    return QStringLiteral("Places: GeoNames (geonames.org), licensed under CC BY 4.0. "
                          "Land and borders: Natural Earth (naturalearthdata.com), public domain.");
}

} // namespace geo
