/*
 * Implements a clock that really sleeps and one whose time advances only by the waits requested.
 */
#include "slotsvcd/SlotClock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace slotsvcd {

void SystemClock::SleepMs(int64_t ms) {
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

int64_t SystemClock::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SteppedClock::SleepMs(int64_t ms) {
    if (ms <= 0) {
        return;
    }
    // The atomic add keeps waits from several threads from losing an advance.
    std::atomic_ref<int64_t>(m_now_ms).fetch_add(ms);
    // With speedup 100, 3000 ms becomes 30000 microseconds.
    std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / m_speedup));
}

int64_t SteppedClock::NowMs() {
    return std::atomic_ref<int64_t>(m_now_ms).load();
}

}  // namespace slotsvcd
