#include "gpsd/GpsHalAssert.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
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

// The reason also goes to standard error, unbuffered: a daemon that stops
// during start-up, before any back end runs, under a supervisor that
// restarts it, must say why wherever its output is collected.
void WriteToStandardError(const char* file, int line, const char* message) {
    char text[kAssertMessageSize + 320];
    int length = snprintf(text, sizeof(text), "ASSERT in %s:%d: %s", file, line, message);
    if (length < 0) {
        return;
    }
    size_t size = static_cast<size_t>(length) < sizeof(text) - 1 ? static_cast<size_t>(length)
                                                                 : sizeof(text) - 2;
    if (size == 0 || text[size - 1] != '\n') {
        text[size++] = '\n';
    }
    size_t written = 0;
    while (written < size) {
        const ssize_t result = write(STDERR_FILENO, text + written, size - written);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            return;  // nothing more can be said on a closed standard error
        }
        written += static_cast<size_t>(result);
    }
}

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
    WriteToStandardError(file, line, message);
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

bool GpsdShutdownBegun() {
    return g_shutdown_done.load();
}

void GpsdShutdownAndExit() {
    GpsdOneTimeShutdown();
    platform::FlushCoverageCounters();
    _exit(0);
}

}  // namespace velmora
