#pragma once

#include <cstdarg>
#include <cstdint>

namespace lxtools {

// Where the benchmark reports go (none: they are dropped).
using LxBenchSink = void (*)(const char* format, va_list args);
void LxBenchSetSink(LxBenchSink sink);
// Seconds of the daemon's timer (the daemon installs its own).
using LxBenchClock = double (*)();
void LxBenchSetClock(LxBenchClock clock);

// 0 when the run was long enough to report, 1 when it was too short.
int LxBenchDhrystone(int32_t passes = 10000000);
// `targetSeconds`: how long the measured run is sized to take.
void LxBenchWhetstone(double targetSeconds = 100.0);

}  // namespace lxtools
