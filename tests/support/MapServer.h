#pragma once

// A geocoding and static-map web service on 127.0.0.1 for tests (header-only; needs cpp-httplib): records every
// request as received and answers with a scripted JSON text and a small PNG picture.

#include "support/LocalServer.h"

#include <QString>

#include <mutex>
#include <string>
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

    TMapServer()
        : FServer([this](httplib::Server& s) {
              s.Get("/maps/api/geocode/json", [this](const httplib::Request& q, httplib::Response& r) {
                  Answer(q, r, FGeocodeReply, "application/json; charset=UTF-8");
              });
              s.Get("/maps/api/staticmap", [this](const httplib::Request& q, httplib::Response& r) {
                  Answer(q, r, FMapReply, "image/png");
              });
          }) {}

    QString Base() const { return FServer.Url(); }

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
    void Answer(const httplib::Request& q, httplib::Response& r, const std::string& AReply, const char* AType) {
        std::lock_guard<std::mutex> lock(FMutex);
        FRequests.push_back(q.target);
        r.status = FStatus;
        r.set_content(AReply, AType);
    }

    mutable std::mutex FMutex;
    std::vector<std::string> FRequests;
    std::string FGeocodeReply = "{\"results\" : [ { \"formatted_address\" : \"1 Test Street, Testtown\" } ]}";
    std::string FMapReply = Png();
    int FStatus = 200;
    TLocalServer FServer; // last: stops serving before the state above goes
};
