/*
 * Keeps one process-wide table of prefix handlers behind a mutex; Register and Unregister edit it
 * and Find picks the longest matching prefix.
 */
#include "util/LocalWebService.h"

#include <QMutex>

#include <map>

namespace {

struct TRegistry {
    QMutex Lock;
    std::map<QString, TLocalWebHandler> Handlers;
};

TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

} // namespace

namespace LocalWebService {

void Register(const QString& APrefix, TLocalWebHandler AHandler) {
    if (APrefix.isEmpty()) return; // an empty prefix would swallow every request
    TRegistry& r = Registry();
    QMutexLocker lock(&r.Lock);
    r.Handlers[APrefix] = std::move(AHandler);
}

void Unregister(const QString& APrefix) {
    TRegistry& r = Registry();
    QMutexLocker lock(&r.Lock);
    r.Handlers.erase(APrefix);
}

TLocalWebHandler Find(const QString& AURL) {
    TRegistry& r = Registry();
    QMutexLocker lock(&r.Lock);
    const TLocalWebHandler* best = nullptr;
    qsizetype bestLength = -1;
    // Longest prefix wins: with "builtin:" and "builtin:/maps/" registered, "builtin:/maps/api/x"
    // gets the second. The handler is returned as a copy, so it runs after the lock is released.
    for (const auto& [prefix, handler] : r.Handlers) {
        if (AURL.startsWith(prefix) && prefix.size() > bestLength) {
            best = &handler;
            bestLength = prefix.size();
        }
    }
    return best ? *best : TLocalWebHandler{};
}

} // namespace LocalWebService
