/*
 * Formats log lines and assertion texts into stack buffers, passes them to replaceable functions,
 * and supplies the millisecond clocks. The function pointers are atomics, so they can be swapped
 * while other threads log or read the time. The log functions meet in IpcLogLineV, and an
 * assertion ends the process even if its hook returns.
 */
#include "ipc/IpcHost.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/PlatformLog.h"

namespace velmora {
namespace {

constexpr const char* kDefaultTag = "libgps";

void DefaultWriteLine(int level, bool /*also_system_log*/, const char* text) {
    platform::LogPriority priority = platform::LogPriority::kDebug;
    switch (level) {
        case kIpcLogError:
        case kIpcLogCritical:
            priority = platform::LogPriority::kError;
            break;
        case kIpcLogWarning:
            priority = platform::LogPriority::kWarn;
            break;
        case kIpcLogInfo:
            priority = platform::LogPriority::kInfo;
            break;
        case kIpcLogVerbose:
            priority = platform::LogPriority::kVerbose;
            break;
        // Debug and unknown levels keep the debug priority set above.
        default:
            break;
    }
    platform::LogWrite(priority, kDefaultTag, text);
}

void DefaultFail(const char* file, int line, const char* text) {
    platform::LogPrint(platform::LogPriority::kFatal, kDefaultTag, "ASSERT in %s:%d: %s", file,
                       line, text);
    abort();
}

std::atomic<void (*)(int, bool, const char*)> g_write_line{&DefaultWriteLine};
std::atomic<void (*)(const char*, int, const char*)> g_fail{&DefaultFail};
std::atomic<IpcClockFunction> g_clock{nullptr};

}  // namespace

void IpcSetHostHooks(const IpcHostHooks& hooks) {
    // Null is replaced here, so callers of the hooks need no check. The two stores are separate,
    // so another thread may briefly see one new hook and one old.
    g_write_line.store(hooks.write_line != nullptr ? hooks.write_line : &DefaultWriteLine);
    g_fail.store(hooks.fail != nullptr ? hooks.fail : &DefaultFail);
}

void IpcLogLineV(int level, bool also_system_log, const char* format, va_list args) {
    char buffer[1024];
    // Longer text is cut to 1023 characters and the closing NUL.
    vsnprintf(buffer, sizeof(buffer), format, args);
    g_write_line.load()(level, also_system_log, buffer);
}

void IpcLogLine(int level, bool also_system_log, const char* format, ...) {
    va_list args;
    va_start(args, format);
    IpcLogLineV(level, also_system_log, format, args);
    va_end(args);
}

void IpcLogError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    IpcLogLineV(kIpcLogError, true, format, args);
    va_end(args);
}

void IpcLogDebug(const char* format, ...) {
    va_list args;
    va_start(args, format);
    IpcLogLineV(kIpcLogDebug, false, format, args);
    va_end(args);
}

void IpcAssertFail(const char* file, int line, const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    g_fail.load()(file, line, buffer);
    // A host hook that returns would let the caller run on in a broken state.
    abort();
}

uint32_t IpcGetTimer() {
    // Loaded once, so that the null test and the call see the same pointer even if the hook
    // changes in between.
    IpcClockFunction clock = g_clock.load();
    if (clock != nullptr) {
        return clock();
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The cast drops the high bits: at 4294967 s and 296 ms of uptime the result is 0 again.
    // Intervals therefore have to be taken by unsigned subtraction, not by comparing two readings.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

// This clock can lag behind IpcGetTimer, so one interval must not mix the two. A coarse reading of
// 996 minus a start of 1000 from the other clock gives 4294967292, not a small number.
uint32_t IpcGetCoarseTimer() {
    IpcClockFunction clock = g_clock.load();
    if (clock != nullptr) {
        return clock();
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

void IpcSetClockForTest(IpcClockFunction clock) {
    g_clock.store(clock);
}

}  // namespace velmora
