#pragma once

#include <cstdint>

namespace slotsvcd {

// Time as the slot service sees it. The service waits a lot (modem power-up,
// AT time-outs, registration retries); tests hand in a clock that runs faster.
class SlotClock {
  public:
    virtual ~SlotClock() = default;
    virtual void SleepMs(int64_t ms) = 0;
    // Milliseconds since an arbitrary start; only differences are used.
    virtual int64_t NowMs() = 0;
};

// The real monotonic clock.
class SystemClock : public SlotClock {
  public:
    void SleepMs(int64_t ms) override;
    int64_t NowMs() override;
};

// A clock whose time moves only by waiting: each SleepMs(ms) advances it by
// ms while sleeping ms / speedup of real time. Time-outs therefore count the
// service's own waits, independent of how busy the machine is.
class SteppedClock : public SlotClock {
  public:
    explicit SteppedClock(int64_t speedup) : m_speedup(speedup > 0 ? speedup : 1) {}
    void SleepMs(int64_t ms) override;
    int64_t NowMs() override;

  private:
    int64_t m_speedup;
    int64_t m_now_ms = 0;
};

}  // namespace slotsvcd
