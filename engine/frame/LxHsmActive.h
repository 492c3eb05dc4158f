#pragma once

#include <cstdint>

#include "engine/frame/LxHsm.h"
#include "engine/frame/LxHsmQueue.h"
#include "engine/frame/LxHsmTimer.h"

// An active object: a state machine with its own event queue, a priority
// (0..76, lower runs first) and a list of armed time events.
class LxHsmActive : public QHsm {
  public:
    static constexpr uint8_t kMaxPriority = 76;
    // GetNextTimeoutMs result when no timer is armed.
    static constexpr uint32_t kNoTimeoutMs = 100000000;

    LxHsmActive(const char* name, uint8_t zone, QStateHandler initial);
    LxHsmActive(const char* name, int16_t instance, uint8_t zone, QStateHandler initial);
    ~LxHsmActive() override;

    // Sets the priority and the queue, then runs the initial transition; the
    // initial event may be null.
    void Start(uint8_t priority, LxHsmEvent* ring, uint16_t ringLength, const LxHsmEvent* initial);

    void ProcessTimers(uint32_t nowMs);
    uint32_t GetNextTimeoutMs(uint32_t nowMs) const;

    LxHsmQueue& Queue() { return queue_; }
    uint8_t GetPriority() const { return priority_; }
    LxHsmTimer* FirstTimer() const { return timers_; }

  private:
    friend class LxHsmTimer;

    LxHsmQueue queue_;
    uint8_t priority_ = 0;
    LxHsmTimer* timers_ = nullptr;
};
