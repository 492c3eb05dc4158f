#pragma once

#include <cstdarg>
#include <cstdint>

class LxEngine;
struct LxPeFixReport;
struct LxPeFactTestResult;

namespace lxtools {

// Called by the host later, on the daemon's main thread.
using LxToolsCbOnPendingEvent = void (*)();

// What the tools library needs of its host.
class LxToolsCallbacks {
  public:
    static constexpr int kAssertTextSize = 500;

    virtual ~LxToolsCallbacks() = default;
    // Writes one log line.
    virtual void Log(const char* format, va_list args) = 0;
    // Stops the daemon; a host that returns gets the operation's failure.
    virtual void Assert(const char* text) = 0;
    // "%s:%d %s" of at most 500 characters to Assert.
    virtual void AssertAt(const char* file, int line, const char* text);
    // A stream id for a request's NMEA output, or -1.
    virtual int NmeaOpen(const char* /*name*/) { return -1; }
    virtual void NmeaClose(int /*stream*/) {}
    virtual void NmeaWrite(int /*stream*/, const char* /*sentence*/, int /*length*/) {}
    virtual void OnResponse(int /*stream*/, const LxPeFixReport* /*response*/) {}
    virtual void OnPutPendingEvent(LxToolsCbOnPendingEvent callback) = 0;
    // 0 only when the time of the last sync-in latch was filled.
    virtual int GetNtpTime(uint64_t* /*time*/, uint32_t* /*second*/) { return -1; }
    // Milliseconds of a random pause below the bound, or -1 for none.
    virtual int GetRandomSleep(int /*bound*/) { return -1; }
    virtual void OnFactTestResult(int /*stream*/, const LxPeFactTestResult* /*result*/) {}
};

// The library's log and assertion, through the callbacks of the current
// tools object; nothing happens while there is none.
void LxToolsLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LxToolsLogV(const char* format, va_list args);
// "LxTools %s:%d %s\n" of at most 500 characters to the target's Assert.
void LxToolsAssert(const char* file, int line, const char* text);

// The target of the functions above (the tools object sets it).
void LxToolsSetLogTarget(LxToolsCallbacks* callbacks);
LxToolsCallbacks* LxToolsGetLogTarget();

// Writes one line through `callbacks` (printf style).
void LxToolsLogTo(LxToolsCallbacks& callbacks, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace lxtools
