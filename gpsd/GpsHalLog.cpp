#include "gpsd/GpsHalLog.h"

#include <cstring>

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalSignal.h"
#include "gpsd/GpsHalTimer.h"
#include "gpsd/HalPlatfConfig.h"
#include "platform/PlatformLog.h"

namespace velmora {
namespace {

IVlmrGpsHalLog& NullBackend() {
    static IVlmrGpsHalLog backend;
    return backend;
}

std::atomic<IVlmrGpsHalLog*> g_backend{nullptr};
constexpr int kNoBackendKind = -1;
std::atomic<int> g_running_kind{kNoBackendKind};

// Set while this thread is inside a back end's write: a back end that logs
// while writing must not recurse into itself.
thread_local bool t_in_log_call = false;

constexpr size_t kPrintfBufferSize = 500;

bool LevelWritten(int level) {
    return HalPlatf::Instance().cLogEnabled.load() &&
           level <= HalPlatfConfig::Instance().HalLogLevel.load();
}

void IpcWriteLine(int level, bool also_system_log, const char* text) {
    GpsHalPlatfLogString(level, text);
    if (also_system_log && !GpsHalLogReachesLogcat(level)) {
        GpsHalSysLog(level, "%s", text);
    }
}

void IpcFail(const char* file, int line, const char* text) {
    GpsHalAssert(file, line, "%s", text);
}

}  // namespace

IVlmrGpsHalLog* GpsHalGetLogBackend() {
    IVlmrGpsHalLog* backend = g_backend.load();
    return backend != nullptr ? backend : &NullBackend();
}

void GpsHalSetLogBackend(IVlmrGpsHalLog* backend) {
    g_running_kind.store(kNoBackendKind);
    g_backend.store(backend);
}

void GpsHalLogBackendRunning(int log) {
    g_running_kind.store(log);
}

bool GpsHalLogReachesLogcat(int level) {
    return g_running_kind.load() == kGpsHalLogLogcat && LevelWritten(level);
}

bool GpsHalLogBackendIsLogcat() {
    return GpsHalLogReachesLogcat(kGpsHalLogLevelError);
}

void GpsHalPlatfLogV(int level, const char* format, va_list args) {
    if (!LevelWritten(level) || t_in_log_call) {
        return;
    }
    t_in_log_call = true;
    GpsHalThreadLogStats* stats = GpsHalGetThreadLogStats();
    const uint32_t start = stats != nullptr ? GpsHalGetTimer() : 0;
    GpsHalGetLogBackend()->WriteLineFmtV(level, format, args, GpsHalInSignalHandler());
    if (stats != nullptr) {
        const uint32_t end = GpsHalGetTimer();
        ++stats->count;
        if (end != start) {
            const uint32_t elapsed = end - start;
            stats->total_ms += elapsed;
            if (elapsed > stats->max_ms) {
                stats->max_ms = elapsed;
            }
        }
    }
    t_in_log_call = false;
}

void GpsHalPlatfLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    GpsHalPlatfLogV(level, format, args);
    va_end(args);
}

void GpsHalPlatfLogString(int level, const char* text) {
    GpsHalPlatfLog(level, "%s", text);
}

void GpsHalSysLogV(int level, const char* format, va_list args) {
    const platform::LogPriority priority = level <= kGpsHalLogLevelCritical
                                               ? platform::LogPriority::kError
                                               : platform::LogPriority::kDebug;
    platform::LogPrintV(priority, kGpsHalSysLogTag, format, args);
}

void GpsHalSysLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    GpsHalSysLogV(level, format, args);
    va_end(args);
}

void GpsHalLogError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    GpsHalPlatfLogV(kGpsHalLogLevelError, format, args);
    if (!GpsHalLogBackendIsLogcat()) {
        GpsHalSysLogV(kGpsHalLogLevelError, format, copy);
    }
    va_end(copy);
    va_end(args);
}

namespace {

int PrintToLog(const char* format, va_list args) {
    char buffer[kPrintfBufferSize];
    const int length = vsnprintf(buffer, sizeof(buffer), format, args);
    GpsHalPlatfLogString(kGpsHalLogLevelDebug, buffer);
    return length;
}

}  // namespace

int GpsHalPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = PrintToLog(format, args);
    va_end(args);
    return length;
}

int GpsHalFprintf(FILE* /*stream*/, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = PrintToLog(format, args);
    va_end(args);
    return length;
}

GpsHalThreadLogStats* GpsHalGetThreadLogStats() {
    return CallSentryGetThreadLogStats();
}

void GpsHalSetThreadLogStats(GpsHalThreadLogStats* stats) {
    CallSentrySetThreadLogStats(stats);
}

void GpsHalInstallIpcHooks() {
    IpcHostHooks hooks;
    hooks.write_line = &IpcWriteLine;
    hooks.fail = &IpcFail;
    IpcSetHostHooks(hooks);
}

}  // namespace velmora
