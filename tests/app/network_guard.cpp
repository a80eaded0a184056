// socket() is defined here so that the dynamic linker binds every library's calls (libcurl's among them) to it;
// it counts and hands the call on to the next definition (the sanitizer's or the C library's).

#include "network_guard.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>

namespace {

std::atomic<long> Opened{0};

} // namespace

extern "C" int socket(int ADomain, int AType, int AProtocol) {
    using TSocket = int (*)(int, int, int);
    static const auto next = reinterpret_cast<TSocket>(dlsym(RTLD_NEXT, "socket"));
    if (ADomain == AF_INET || ADomain == AF_INET6)
        ++Opened;
    return next(ADomain, AType, AProtocol);
}

long netguard::InternetSockets() { return Opened.load(); }
