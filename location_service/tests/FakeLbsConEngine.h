/*
 * Records what the library asks of its connection engine as strings in one vector, so a test can
 * check both which calls came and in what order. Arguments that matter are written into the string
 * or kept in a field that holds the latest value. Two hooks let a test call back into the library
 * from inside an event.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "location_service/library/LbsConEngine.h"

// The connection engine as the library engine drives it: every event is
// kept by name, in order, and a test may act inside one.
class FakeLbsConEngine : public LbsConEngine {
  public:
    void onTimeout() override { events.push_back("onTimeout"); }
    void onConnected(bool success, int32_t handle) override {
        events.push_back(success ? "onConnected(true)" : "onConnected(false)");
        lastHandle = handle;
    }
    void onDisconnected() override { events.push_back("onDisconnected"); }
    void onDataReceived(const uint8_t* bytes, int32_t length) override {
        events.push_back("onDataReceived");
        // The bytes are copied before the hook runs, so duringData can already look at them. The
        // next call replaces them.
        data.assign(bytes, bytes + length);
        if (duringData)
            duringData();
    }
    int32_t onDeviceIdUpdated(const LbsDeviceId& id) override {
        events.push_back("onDeviceIdUpdated");
        deviceId = id;
        return deviceIdResult;
    }
    void onReferenceLocationUpdated() override { events.push_back("onReferenceLocationUpdated"); }
    void onRilUpdated() override { events.push_back("onRilUpdated"); }
    void onWlanUpdated(int32_t update) override {
        events.push_back("onWlanUpdated(" + std::to_string(update) + ")");
    }
    void CheckNeighbours() override { events.push_back("CheckNeighbours"); }
    void onRequestReferenceTime() override { events.push_back("onRequestReferenceTime"); }
    void onRequestReferenceLocation() override {
        events.push_back("onRequestReferenceLocation");
        ++referenceLocationRequests;
    }
    void onRequestNavigationModel() override { events.push_back("onRequestNavigationModel"); }
    int32_t Sync(int32_t orbit, int32_t databases, LxLbsSyncDoneCb done) override {
        events.push_back("Sync(" + std::to_string(orbit) + "," + std::to_string(databases) + ")");
        // Completion with status 0 comes before Sync returns, so the caller sees its callback run
        // inside its own call.
        if (done)
            done(0);
        return 0;
    }
    void onAbort() override {
        events.push_back("onAbort");
        if (duringAbort)
            duringAbort();
    }

    // Whole strings are compared, arguments included: "Sync(1,2)" is not counted for "Sync(1,3)",
    // nor for a bare "Sync".
    size_t Count(const std::string& event) const {
        size_t n = 0;
        for (const auto& e : events) n += e == event;
        return n;
    }
    // Events that reach the server side of the library.
    size_t ServerRequests() const {
        return Count("onRequestReferenceTime") + Count("onRequestReferenceLocation") +
               Count("onRequestNavigationModel");
    }

    std::vector<std::string> events;
    std::vector<uint8_t> data;
    LbsDeviceId deviceId;
    int32_t deviceIdResult = 0;
    int32_t lastHandle = 0;
    int referenceLocationRequests = 0;
    // A plain function pointer, so a lambda used here cannot capture and has to reach its test
    // through static data.
    void (*duringData)() = nullptr;
    // Run inside onAbort: what the host does when the library closes its
    // connection as it ends.
    void (*duringAbort)() = nullptr;
};
