// The built-in service without its map drawing: requests, addresses and the registered handler. Links QtCore only,
// so tessaly-cli-locate answers addresses without loading the drawing library.
#include "geo/BuiltinAddressService.h"
#include "geo/BuiltinServiceCore.h"

#include "geo/GeoData.h"
#include "util/myTool.h"

#include <cmath>
#include <exception>
#include <memory>
#include <mutex>

namespace geo {

namespace {

// Both paths are compared only after the built-in base and the query have been cut from the URL.
const QString GeocodePath = QStringLiteral("/maps/api/geocode/json");
const QString StaticMapPath = QStringLiteral("/maps/api/staticmap");

QByteArray JsonString(const QString& AText) {
    QByteArray out = "\"";
    for (const char c : AText.toUtf8()) {
        if (c == '"' || c == '\\') out += '\\', out += c;
        else if (static_cast<unsigned char>(c) < 0x20) out += QByteArray("\\u00") + QByteArray::number(c, 16).rightJustified(2, '0');
        else out += c;
    }
    return out + '"';
}

// The reply layout of the geocoding services the client was written for: the client cuts the address out of
// '"formatted_address" : "' as plain text, so the blanks around the colon matter.
QByteArray GeocodeReply(const std::optional<TNearestPlace>& APlace) {
    // When no place lies within reach, the reply is well-formed JSON with an empty result list,
    // not an error text.
    if (!APlace) return "{\n   \"results\" : [],\n   \"status\" : \"ZERO_RESULTS\"\n}\n";
    QByteArray out = "{\n   \"results\" : [\n      {\n         \"formatted_address\" : ";
    out += JsonString(APlace->Address());
    out += ",\n         \"geometry\" : {\n            \"location\" : {\n               \"lat\" : ";
    // Six decimals match the stored resolution of millionths of a degree.
    out += QByteArray::number(APlace->Lat, 'f', 6) + ",\n               \"lng\" : " + QByteArray::number(APlace->Lon, 'f', 6);
    out += "\n            }\n         },\n         \"types\" : [ \"locality\", \"political\" ]\n      }\n   ],\n"
           "   \"status\" : \"OK\"\n}\n";
    return out;
}

// Shared by every copy of the registered handler, which the table copies on each look-up.
struct TServiceState {
    // Set once before registration. Data, Error and the outline state are filled inside call_once,
    // so several first requests read the files only once and later requests see the finished
    // result.
    QString Folder;
    std::once_flag Loaded;
    std::unique_ptr<TGeoData> Data;
    // Set by Load or by the catch below. AnswerRequest replaces an empty text with its own "not
    // installed" text.
    QString Error;
    // The outlines are read with the first map: a program that only asks for addresses never reads them.
    std::once_flag OutlinesLoaded;
    QString OutlinesError;
};

// Cuts the path the same way AnswerRequest does, so the handler loads outlines by the same rule
// that later routes the request to ADraw.
bool IsStaticMapRequest(const QString& AURL) {
    QString rest = AURL;
    if (rest.startsWith(LocalWebService::BuiltinBase)) rest.remove(0, LocalWebService::BuiltinBase.size());
    return rest.section(u'?', 0, 0) == StaticMapPath;
}

} // namespace

namespace detail {

// Only "NAME=" matches: with AName "lat", the item "latlng=1,2" is skipped. The first match wins,
// and its value is percent-decoded, so "48.1%2C11.5" gives "48.1,11.5".
QString QueryValue(const QStringList& AItems, const QString& AName) {
    for (const QString& item : AItems)
        if (item.startsWith(AName) && item.size() > AName.size() && item[AName.size()] == u'=')
            return QString::fromUtf8(QByteArray::fromPercentEncoding(item.mid(AName.size() + 1).toUtf8()));
    return {};
}

bool ParsePosition(const QString& AText, double& ALat, double& ALon) {
    // Exactly one comma is allowed, so "48.1,11.5" parses but "48,1,11,5" is refused. NaN,
    // infinity and values out of range return false, though ALat and ALon may already have been
    // written.
    const QStringList parts = AText.split(u',');
    if (parts.size() != 2) return false;
    bool okLat = false, okLon = false;
    ALat = parts[0].trimmed().toDouble(&okLat);
    ALon = parts[1].trimmed().toDouble(&okLon);
    return okLat && okLon && std::isfinite(ALat) && std::isfinite(ALon) && std::abs(ALat) <= 90 &&
           std::abs(ALon) <= 180;
}

QString AnswerRequest(const TGeoData* AData, const QString& ADataError, const QString& AURL, TLocalWebReply& AReply,
                      TStaticMapAnswer ADraw) {
    // The reply is reset first, so an error text never comes with a partly built reply. The checks
    // run in order: unknown path, missing data, map drawing, address.
    AReply = {};
    try {
        QString rest = AURL;
        if (rest.startsWith(LocalWebService::BuiltinBase)) rest.remove(0, LocalWebService::BuiltinBase.size());
        const QString path = rest.section(u'?', 0, 0);
        const QStringList query = rest.section(u'?', 1).split(u'&');
        if (path != GeocodePath && path != StaticMapPath)
            return QStringLiteral("The built-in map service does not know the address %1.").arg(path.left(200));
        // A known path without data gets the load error when one exists.
        if (!AData) return ADataError.isEmpty() ? QStringLiteral("The map data is not installed.") : ADataError;
        if (path == StaticMapPath) {
            if (!ADraw) return QStringLiteral("This program draws no maps (tessaly-cli-maps does).");
            return ADraw(*AData, query, AReply);
        }
        double lat = 0, lon = 0;
        if (!ParsePosition(QueryValue(query, QStringLiteral("latlng")), lat, lon))
            return QStringLiteral("The address request has no valid position.");
        // Searches within 50 km; a place farther away gives ZERO_RESULTS.
        AReply.Body = GeocodeReply(AData->NearestPlace(lat, lon, 50.0));
        AReply.ContentType = QStringLiteral("application/json; charset=utf-8");
        return {};
    } catch (const std::exception& e) {
        // Any std::exception, including one from ADraw, becomes an error text with an empty reply
        // instead of leaving the handler.
        AReply = {};
        return QStringLiteral("The built-in map service failed: %1").arg(QString::fromUtf8(e.what()));
    }
}

void RegisterService(const QString& ADataFolder, TStaticMapAnswer ADraw) {
    // A shared state lets every copy of the handler that the table makes use one load.
    auto state = std::make_shared<TServiceState>();
    state->Folder = ADataFolder;
    LocalWebService::Register(LocalWebService::BuiltinBase, [state, ADraw](const QString& AURL, TLocalWebReply& AReply) {
        // Places are read without outlines, at the first request of any kind. The lambda catches
        // exceptions and returns normally, so the flag is spent even on failure and a failed load
        // is never retried.
        std::call_once(state->Loaded, [&] {
            try {
                state->Data = TGeoData::Load(state->Folder, state->Error, false);
            } catch (const std::exception& e) {
                state->Error = QStringLiteral("The map data could not be read: %1").arg(QString::fromUtf8(e.what()));
            }
        });
        // Outlines are read only when the places loaded, drawing is possible, and the request is
        // for a map. A program without ADraw never opens the outlines file.
        if (state->Data && ADraw && IsStaticMapRequest(AURL)) {
            std::call_once(state->OutlinesLoaded, [&] {
                try {
                    state->Data->LoadOutlines(state->Folder, state->OutlinesError);
                } catch (const std::exception& e) {
                    state->OutlinesError =
                        QStringLiteral("The map data could not be read: %1").arg(QString::fromUtf8(e.what()));
                }
            });
            // Missing outlines make the map request fail with the outline error. Address requests
            // still use the loaded places below.
            if (!state->OutlinesError.isEmpty()) return AnswerRequest(nullptr, state->OutlinesError, AURL, AReply, ADraw);
        }
        return AnswerRequest(state->Data.get(), state->Error, AURL, AReply, ADraw);
    });
}

} // namespace detail

// Beside the program in a build tree, under share/tessaly/ once installed.
QString DefaultMapDataFolder() { return myTool::AppDataFolder(QStringLiteral("geo")); }

// A null drawing function makes every map request answer with the "draws no maps" text.
void RegisterBuiltinAddressService(const QString& ADataFolder) { detail::RegisterService(ADataFolder, nullptr); }

} // namespace geo
