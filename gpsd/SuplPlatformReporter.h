#pragma once

#include <cstdint>

#include "gpsd/LxGpsdLinks.h"

namespace velmora {

// The daemon's platform callback object for the SUPL client: the session
// events go to the network session reporter, whose sentences go to the
// daemon log; it also keeps the SUPL test-log settings.
class SuplPlatformReporter : public IGpsdPlatformCallbacks {
  public:
    static constexpr uint32_t kPathSize = 256;

    // Starts the network session reporter with the log as its sink.
    SuplPlatformReporter();

    virtual void GpsHalNrProtocol(uint32_t flags, uint32_t timeMs);
    void SetPosSource(int source) override;
    virtual void GpsHalNrFixEnd(uint32_t flags);
    virtual void GpsHalNrFixStart(uint32_t flags);
    virtual void SetSessionType(int type);
    virtual void SessionStart(int clear);
    virtual void SessionEnd(uint32_t flags, uint32_t timeMs);
    int GetPosSource() override;
    virtual int GetSessionType();
    virtual void EnableTestLog(bool on) { test_log_enabled_ = on; }
    // A path without "/" turns the test log off.
    void SetSuplLogPath(const char* path) override;

    // The GPS interface's names for the same events.
    void OnSessionStart(int kind) override { SessionStart(kind); }
    void OnSessionEnd(int code, int reason) override {
        SessionEnd(static_cast<uint32_t>(code), static_cast<uint32_t>(reason));
    }
    void OnFixStart(int code) override { GpsHalNrFixStart(static_cast<uint32_t>(code)); }
    void OnFixEnd(uint32_t flags) override { GpsHalNrFixEnd(flags); }
    void OnProtocol(uint32_t flags, uint32_t timeMs) override { GpsHalNrProtocol(flags, timeMs); }

    bool TestLogEnabled() const { return test_log_enabled_; }
    const char* TestLogPath() const { return path_; }

  private:
    bool test_log_enabled_ = false;
    char path_[kPathSize] = "";
};

// The same session events for customer extension code: each call is logged
// and must come from the main thread.
class NetNmeaReporterImpl {
  public:
    virtual ~NetNmeaReporterImpl() = default;
    virtual void NmeaNrProtocol(uint32_t flags, uint32_t timeMs);
    virtual void NmeaNrSetPosSource(int source);
    virtual void NmeaNrFixEnd(uint32_t flags);
    virtual void NmeaNrFixStart(uint32_t flags);
    virtual void NmeaNrSetSessionType(int type);
    virtual void NmeaNrSessionStart(int clear);
    virtual void NmeaNrSessionEnd(uint32_t flags, uint32_t timeMs);
    virtual int GetPosSource();
    virtual void NmeaNrClear();
    virtual uint32_t GetSessionStartTime();
    virtual uint32_t GetFixStartTime();
};

}  // namespace velmora
