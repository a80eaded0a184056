#pragma once

// An HTTP server on 127.0.0.1 for tests (header-only; needs cpp-httplib). Routes are set before it listens, so
// no handler is added while requests are being served; it serves from construction until destruction.

#include <httplib.h>

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

class TLocalServer {
public:
    explicit TLocalServer(const std::function<void(httplib::Server&)>& ARoutes)
        : FServer(std::make_unique<httplib::Server>()) {
        ARoutes(*FServer);
        FPort = FServer->bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer->listen_after_bind(); });
        while (!FServer->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TLocalServer() {
        FServer->stop();
        FThread.join();
    }
    TLocalServer(const TLocalServer&) = delete;
    TLocalServer& operator=(const TLocalServer&) = delete;

    int Port() const { return FPort; }
    // "http://127.0.0.1:PORT" followed by APath.
    QString Url(const QString& APath = QString()) const {
        return QStringLiteral("http://127.0.0.1:%1").arg(FPort) + APath;
    }

private:
    std::unique_ptr<httplib::Server> FServer;
    std::thread FThread;
    int FPort = 0;
};
