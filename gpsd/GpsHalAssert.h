#pragma once

namespace velmora {

// Logs "ASSERT in <file>:<line>: <message>", runs the one-time shutdown and
// stops the process: abort when "AssertEnabled", else exit status 1.
[[noreturn]] void GpsHalAssert(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define GPS_HAL_ASSERT(condition)                                          \
    do {                                                                   \
        if (!(condition)) {                                                \
            ::velmora::GpsHalAssert(__FILE__, __LINE__, "%s", #condition); \
        }                                                                  \
    } while (0)

// True once an assertion has begun.
bool GpsHalIsAsserting();

// The steps of the daemon's one-time shutdown that belong to the chip power
// line and the GPS interface; they are installed when those exist.
class IGpsdShutdownSteps {
  public:
    virtual ~IGpsdShutdownSteps() = default;
    virtual void StandbyChip() = 0;
    virtual void ReleaseWakeLock() = 0;
};
void GpsdSetShutdownSteps(IGpsdShutdownSteps* steps);

// Chip to standby, wake lock released, log back end closed; runs at most
// once per process. Safe to call from the signal handler.
void GpsdOneTimeShutdown();

// Whether the one-time shutdown has begun: the daemon is ending.
bool GpsdShutdownBegun();

// The one-time shutdown, then exit status 0.
[[noreturn]] void GpsdShutdownAndExit();

}  // namespace velmora
