/*
 * Supplies monotonic time in whole microseconds and sleeps by splitting a microsecond count into
 * seconds and nanoseconds; a count of zero or less returns at once.
 */
#include "harlind/DaemonClock.h"

#include <time.h>

namespace harlind {

int64_t SystemClock::NowMicros() {
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void SystemClock::SleepMicros(int64_t micros) {
    if (micros <= 0) {
        return;
    }
    timespec wait {};
    wait.tv_sec = static_cast<time_t>(micros / 1000000);
    wait.tv_nsec = static_cast<long>((micros % 1000000) * 1000);
    ::nanosleep(&wait, nullptr);
}

}  // namespace harlind
