#pragma once

// What the SUPL engine requires of its host, and the host's activity reporter.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "supl/engine/LxSuplRecords.h"

namespace velmora {

class LxSuplTimer {
  public:
    virtual ~LxSuplTimer() = default;
    // Non-zero when armed.
    virtual int Arm(uint32_t ms) = 0;
    // Non-zero when done.
    virtual int Disarm() = 0;
};

// The daemon's SUPL activity reporter: network activity report and test log.
class LxSuplReporter {
  public:
    virtual ~LxSuplReporter() = default;
    virtual void ReportNetworkEvent(uint32_t mask, int32_t code) = 0;
    virtual void SetPositioningMode(int32_t mode) = 0;
    virtual void ReportFixEnd(int32_t code) = 0;
    virtual void ReportFixStart(int32_t code) = 0;
    virtual void SetSessionKind(int32_t kind) = 0;
    virtual void StartNetworkSession(int32_t reset) = 0;
    virtual void EndNetworkActivity(uint32_t mask, int32_t code) = 0;
    virtual int32_t GetPositioningMode() = 0;
    virtual int32_t GetSessionKind() = 0;
    virtual void OpenLogSession(const void* session) = 0;
    virtual void WriteEvent(int32_t event, const char* text, size_t length) = 0;
    virtual void WritePdu(int32_t mode, const uint8_t* bytes, size_t length) = 0;
};

class LxSuplHal {
  public:
    virtual ~LxSuplHal() = default;
    virtual void* MemAlloc(size_t size) = 0;
    virtual void MemFree(void* block) = 0;
    virtual void Log(int severity, uint32_t zone, const char* format, va_list args) = 0;
    [[noreturn]] virtual void Assert(const char* text) = 0;
    virtual void RequestConnection() = 0;
    // The status record is the session's and is not interpreted by the host.
    virtual void CloseConnection(const void* status) = 0;
    virtual int Write(const uint8_t* bytes, size_t length) = 0;
    virtual LxSuplTimer* CreateTimer() = 0;
    virtual void DestroyTimer(LxSuplTimer* timer) = 0;
    virtual void RequestLocationId() = 0;
    virtual void NotificationVerificationReq(const LxSuplNotification& notification) = 0;
    virtual void OnAidingReceived(uint32_t aidingBits) = 0;
    virtual void SaveXeo(const uint8_t* bytes, size_t length) = 0;
    virtual LxSuplReporter* GetReporter() = 0;
};

// Called by a session manager that is being destroyed.
class LxSuplSessionOwner {
  public:
    virtual ~LxSuplSessionOwner() = default;
    virtual void OnSessionDestroyed() = 0;
};

// Zones of SUPL log lines.
inline constexpr uint32_t kSuplZoneEngine = 1;
inline constexpr uint32_t kSuplZoneSession = 512;

// Event ids reported to the test log.
inline constexpr int32_t kSuplEventServerConnected = 15;
inline constexpr int32_t kSuplEventServerConnectFailed = 16;
inline constexpr int32_t kSuplEventMessageTimeout = 20;
inline constexpr int32_t kSuplEventSessionEnd = 24;

}  // namespace velmora
