#pragma once

#include <cstdarg>
#include <cstdint>

// What the messaging library needs from the process that hosts it: a log,
// a way to stop the process, and the millisecond clock. The library is built
// into the positioning daemon and into the platform GPS module; the module
// keeps the defaults (platform log, abort), the daemon installs its own log
// front end and assertion.
namespace velmora {

// Log levels of the host, lowest is most severe.
inline constexpr int kIpcLogError = 0;
inline constexpr int kIpcLogCritical = 1;
inline constexpr int kIpcLogWarning = 2;
inline constexpr int kIpcLogInfo = 3;
inline constexpr int kIpcLogDebug = 4;
inline constexpr int kIpcLogVerbose = 5;

struct IpcHostHooks {
    // Writes one formatted line. With `also_system_log` the line must also
    // reach the platform log when the host's own log goes elsewhere.
    void (*write_line)(int level, bool also_system_log, const char* text) = nullptr;
    // Stops the process after reporting `text`; must not return.
    void (*fail)(const char* file, int line, const char* text) = nullptr;
};

// Replaces the hooks; a null member falls back to the default.
void IpcSetHostHooks(const IpcHostHooks& hooks);

// One log line at `level`; errors conventionally also go to the system log.
void IpcLogLine(int level, bool also_system_log, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void IpcLogLineV(int level, bool also_system_log, const char* format, va_list args);

// Error line: host log at level 0 and the system log.
void IpcLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Debug line: host log only.
void IpcLogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Stops the process through the host's assertion.
[[noreturn]] void IpcAssertFail(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define IPC_ASSERT(condition)                                               \
    do {                                                                    \
        if (!(condition)) {                                                 \
            ::velmora::IpcAssertFail(__FILE__, __LINE__, "%s", #condition); \
        }                                                                   \
    } while (0)

// Logs "IPC Communication Error, <file>:<line> <function>".
#define IPC_COMMUNICATION_ERROR() \
    ::velmora::IpcLogError("IPC Communication Error, %s:%d %s\n", __FILE__, __LINE__, __func__)

// Monotonic millisecond clock: seconds x 1000 + nanoseconds / 1000000 of
// CLOCK_MONOTONIC, unsigned 32-bit, wrapping.
uint32_t IpcGetTimer();

// The same clock read at the kernel's tick (a few milliseconds coarse) and
// far cheaper: for limits of a hundred milliseconds and more watched around
// every pipe read and write.
uint32_t IpcGetCoarseTimer();

// Test hook: replaces both millisecond clocks (null restores the real one).
using IpcClockFunction = uint32_t (*)();
void IpcSetClockForTest(IpcClockFunction clock);

}  // namespace velmora
