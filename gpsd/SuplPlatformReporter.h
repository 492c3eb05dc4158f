#pragma once

#include <cstddef>
#include <cstdint>

#include "supl/engine/LxSuplHal.h"

namespace velmora {

struct SuplLogSession;

// The daemon's platform callback object: the SUPL client and the GPS
// interface report the course of each session to it; the session events go
// to the network session reporter, whose sentences go to the daemon log, and
// it drives the SUPL test log of the SUPL client. Main thread only.
class SuplPlatformReporter : public LxSuplReporter {
  public:
    static constexpr uint32_t kPathSize = 256;

    // Starts the network session reporter with the log as its sink.
    SuplPlatformReporter();
    ~SuplPlatformReporter() override;
    SuplPlatformReporter(const SuplPlatformReporter&) = delete;
    SuplPlatformReporter& operator=(const SuplPlatformReporter&) = delete;

    // The network session reporter, one to one.
    virtual void GpsHalNrProtocol(uint32_t flags, uint32_t timeMs);
    virtual void SetPosSource(int source);
    virtual void GpsHalNrFixEnd(uint32_t flags);
    virtual void GpsHalNrFixStart(uint32_t flags);
    virtual void SetSessionType(int type);
    virtual void SessionStart(int clear);
    virtual void SessionEnd(uint32_t flags, uint32_t timeMs);
    virtual int GetPosSource();
    virtual int GetSessionType();

    // The SUPL test log; every operation does nothing while it is off.
    virtual void EnableTestLog(bool on) { test_log_enabled_ = on; }
    virtual void TestLogSessionStart(const void* argument);
    virtual void TestLogSessionClose();
    virtual void TestLogText(int kind, const char* text, size_t length);
    virtual void TestLogEvent(int id, const char* text, size_t length);
    virtual void SuplLogDecodePdu(int mode, const uint8_t* bytes, size_t length);
    // A path without "/" turns the test log off.
    virtual void SetSuplLogPath(const char* path);

    // The SUPL client's names for the same operations.
    void ReportNetworkEvent(uint32_t mask, int32_t code) override {
        GpsHalNrProtocol(mask, static_cast<uint32_t>(code));
    }
    void SetPositioningMode(int32_t mode) override { SetPosSource(mode); }
    void ReportFixEnd(int32_t code) override { GpsHalNrFixEnd(static_cast<uint32_t>(code)); }
    void ReportFixStart(int32_t code) override { GpsHalNrFixStart(static_cast<uint32_t>(code)); }
    void SetSessionKind(int32_t kind) override { SetSessionType(kind); }
    void StartNetworkSession(int32_t reset) override { SessionStart(reset); }
    void EndNetworkActivity(uint32_t mask, int32_t code) override {
        SessionEnd(mask, static_cast<uint32_t>(code));
    }
    int32_t GetPositioningMode() override { return GetPosSource(); }
    int32_t GetSessionKind() override { return GetSessionType(); }
    void OpenLogSession(const void* session) override { TestLogSessionStart(session); }
    void WriteEvent(int32_t event, const char* text, size_t length) override {
        TestLogEvent(event, text, length);
    }
    void WritePdu(int32_t mode, const uint8_t* bytes, size_t length) override {
        SuplLogDecodePdu(mode, bytes, length);
    }

    bool TestLogEnabled() const { return test_log_enabled_; }
    const char* TestLogPath() const { return path_; }
    bool TestLogSessionOpen() const { return session_ != nullptr; }

  private:
    void WriteLogEvent(uint32_t event, const char* text, size_t length);
    void EndLogSession();

    bool test_log_enabled_ = false;
    SuplLogSession* session_ = nullptr;
    char path_[kPathSize] = "";
    // The bookkeeping of a session's end and of the fall-back to standalone
    // when no network can be reached.
    bool end_requested_ = false;
    bool end_deferred_ = false;
    bool end_written_ = false;
    bool fallback_seen_ = false;
    bool fallback_handled_ = false;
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
