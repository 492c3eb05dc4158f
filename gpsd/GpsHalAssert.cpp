#include "gpsd/GpsHalAssert.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatfConfig.h"
#include "platform/CoverageFlush.h"

namespace velmora {
namespace {

std::atomic<bool> g_asserting{false};
std::atomic<bool> g_shutdown_done{false};
std::atomic<IGpsdShutdownSteps*> g_shutdown_steps{nullptr};

constexpr size_t kAssertMessageSize = 256;

}  // namespace

bool GpsHalIsAsserting() {
    return g_asserting.load();
}

void GpsHalAssert(const char* file, int line, const char* format, ...) {
    g_asserting.store(true);
    char message[kAssertMessageSize];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    GpsHalPlatfLog(kGpsHalLogLevelError, "ASSERT in %s:%d: %s", file, line, message);
    if (!GpsHalLogBackendIsLogcat()) {
        GpsHalSysLog(kGpsHalLogLevelError, "ASSERT in %s:%d: %s", file, line, message);
    }
    GpsdOneTimeShutdown();
    platform::FlushCoverageCounters();
    if (HalPlatfConfig::Instance().AssertEnabled.load()) {
        abort();
    }
    _exit(1);
}

void GpsdSetShutdownSteps(IGpsdShutdownSteps* steps) {
    g_shutdown_steps.store(steps);
}

void GpsdOneTimeShutdown() {
    if (g_shutdown_done.exchange(true)) {
        return;
    }
    IGpsdShutdownSteps* steps = g_shutdown_steps.load();
    if (steps != nullptr) {
        steps->StandbyChip();
        steps->ReleaseWakeLock();
    }
    GpsHalGetLogBackend()->Close();
}

void GpsdShutdownAndExit() {
    GpsdOneTimeShutdown();
    platform::FlushCoverageCounters();
    _exit(0);
}

}  // namespace velmora
