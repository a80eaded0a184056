#pragma once

// A geocoding and static-map web service on 127.0.0.1 for tests (header-only; needs cpp-httplib): records every
// request as received and answers with a scripted JSON text and a small PNG picture.

#include <httplib.h>

#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TMapServer {
public:
    // A 1 x 1 red PNG picture.
    static std::string Png() {
        return std::string("\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
                           "\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xDE\x00\x00\x00\x0C\x49\x44\x41\x54\x78\x9C\x63"
                           "\xF8\xCF\xC0\x00\x00\x03\x01\x01\x00\xC9\xFE\x92\xEF\x00\x00\x00\x00\x49\x45\x4E\x44\xAE"
                           "\x42\x60\x82",
                           69);
    }

    TMapServer() : FServer(std::make_unique<httplib::Server>()) {
        FServer->Get("/maps/api/geocode/json", [this](const httplib::Request& q, httplib::Response& r) {
            std::lock_guard<std::mutex> lock(FMutex);
            FRequests.push_back(q.target);
            r.status = FStatus;
            r.set_content(FGeocodeReply, "application/json; charset=UTF-8");
        });
        FServer->Get("/maps/api/staticmap", [this](const httplib::Request& q, httplib::Response& r) {
            std::lock_guard<std::mutex> lock(FMutex);
            FRequests.push_back(q.target);
            r.status = FStatus;
            r.set_content(FMapReply, "image/png");
        });
        FPort = FServer->bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer->listen_after_bind(); });
        while (!FServer->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TMapServer() {
        FServer->stop();
        FThread.join();
    }
    TMapServer(const TMapServer&) = delete;
    TMapServer& operator=(const TMapServer&) = delete;

    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(FPort); }

    void SetGeocodeReply(std::string AText) {
        std::lock_guard<std::mutex> lock(FMutex);
        FGeocodeReply = std::move(AText);
    }
    void SetMapReply(std::string ABytes) {
        std::lock_guard<std::mutex> lock(FMutex);
        FMapReply = std::move(ABytes);
    }
    // The HTTP status of every reply (200 unless set).
    void SetStatus(int AStatus) {
        std::lock_guard<std::mutex> lock(FMutex);
        FStatus = AStatus;
    }
    // Path and query of every request so far, as sent.
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> lock(FMutex);
        return FRequests;
    }
    void ClearRequests() {
        std::lock_guard<std::mutex> lock(FMutex);
        FRequests.clear();
    }

private:
    std::unique_ptr<httplib::Server> FServer;
    std::thread FThread;
    int FPort = 0;
    mutable std::mutex FMutex;
    std::vector<std::string> FRequests;
    std::string FGeocodeReply = "{\"results\" : [ { \"formatted_address\" : \"1 Test Street, Testtown\" } ]}";
    std::string FMapReply = Png();
    int FStatus = 200;
};
