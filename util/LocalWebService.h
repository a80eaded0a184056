#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Services answered inside the program: a request whose address starts with a registered prefix is handed to
// its handler and never reaches the network. The built-in map and address service registers itself here.
struct TLocalWebReply {
    QByteArray Body;
    // As a Content-Type header would give it, for example "application/json; charset=utf-8".
    QString ContentType;
};

// Fills AReply and returns an error text: empty on success.
using TLocalWebHandler = std::function<QString(const QString& AURL, TLocalWebReply& AReply)>;

namespace LocalWebService {

// Base address of the built-in map and address service: requests read "builtin:/maps/api/...".
inline const QString BuiltinBase = QStringLiteral("builtin:");

// Registers AHandler for every address starting with APrefix (replacing an earlier one for the same prefix).
void Register(const QString& APrefix, TLocalWebHandler AHandler);
void Unregister(const QString& APrefix);
// The handler of the longest registered prefix that starts AURL; empty when none.
TLocalWebHandler Find(const QString& AURL);

} // namespace LocalWebService
