#pragma once

#include <cstdint>

namespace harlind {

// Monotonic time and sleeping, injected so that tests can run the loop and
// the magnetometer's measurement waits without wall-clock waits.
class DaemonClock {
public:
    virtual ~DaemonClock() = default;
    virtual int64_t NowMicros() = 0;
    virtual void SleepMicros(int64_t micros) = 0;
};

// The real clock. A sleep cut short by a signal returns early, so that a
// stop request is seen without waiting out the loop period.
class SystemClock : public DaemonClock {
public:
    int64_t NowMicros() override;
    void SleepMicros(int64_t micros) override;
};

}  // namespace harlind
