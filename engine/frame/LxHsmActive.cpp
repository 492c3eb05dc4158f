/*
 * Couples a state machine with its event queue and an intrusive list of armed timers. An expired
 * timer only posts its event into the owner's queue, so the state handlers see a timeout later, as
 * an ordinary dispatched event.
 */
#include "engine/frame/LxHsmActive.h"

#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxhsm_active";

void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

}  // namespace

LxHsmActive::LxHsmActive(const char* name, uint8_t zone, QStateHandler initial)
    : QHsm(initial, name, zone, -1) {
    queue_.Init(nullptr, 0);
}

LxHsmActive::LxHsmActive(const char* name, int16_t instance, uint8_t zone, QStateHandler initial)
    : QHsm(initial, name, zone, instance) {
    queue_.Init(nullptr, 0);
}

LxHsmActive::~LxHsmActive() {
    // Timers that outlive their owner must not point back into it.
    while (timers_ != nullptr) {
        LxHsmTimer* timer = timers_;
        // Unlink moves timers_ on to the next timer, which ends the loop, and it reads owner_, so
        // the owner is cleared only afterwards.
        timer->Unlink();
        timer->state_ = LxHsmTimer::kDisarmed;
        timer->owner_ = nullptr;
    }
}

void LxHsmActive::Start(uint8_t priority, LxHsmEvent* ring, uint16_t ringLength,
                        const LxHsmEvent* initial) {
    if (priority > kMaxPriority) {
        Fail(__LINE__);
    }
    priority_ = priority;
    // Queue Init discards queued events, so it has to precede the initial transition, whose
    // handlers may post.
    queue_.Init(ring, ringLength);
    Init(initial);
}

void LxHsmActive::ProcessTimers(uint32_t nowMs) {
    LxHsmTimer* timer = timers_;
    while (timer != nullptr) {
        // Saved first, because Unlink clears next_ on an expired one-shot.
        LxHsmTimer* next = timer->next_;
        // Unsigned subtraction survives tick wrap: start 0xFFFFFFF0 and now 0x10 give 32. The
        // comparison is strict, so an interval of 100 expires at 101 elapsed.
        if (nowMs - timer->startMs_ > timer->intervalMs_) {
            if (queue_.PostFifo(timer->signal_, timer->parameter_) == 0) {
                Fail(__LINE__);
            }
            if (timer->state_ == LxHsmTimer::kPeriodic) {
                // Advancing by the interval, not to nowMs, keeps lateness from accumulating. With
                // start 0, interval 100 and now 250, one event is posted and start becomes 100, so
                // the next call posts again.
                timer->startMs_ += timer->intervalMs_;
            } else if (timer->state_ == LxHsmTimer::kOneShot) {
                timer->Unlink();
                timer->state_ = LxHsmTimer::kDisarmed;
            } else {
                Fail(__LINE__);
            }
        }
        timer = next;
    }
}

uint32_t LxHsmActive::GetNextTimeoutMs(uint32_t nowMs) const {
    if (timers_ == nullptr) {
        return kNoTimeoutMs;
    }
    uint32_t smallest = 99999999;
    for (const LxHsmTimer* timer = timers_; timer != nullptr; timer = timer->next_) {
        auto remaining = static_cast<int32_t>(timer->startMs_ + timer->intervalMs_ - nowMs);
        if (remaining == 0) {
            return 2;
        }
        if (remaining < 0) {
            return 1;
        }
        if (static_cast<uint32_t>(remaining) < smallest) {
            smallest = static_cast<uint32_t>(remaining);
        }
    }
    // One extra millisecond gets past the strict comparison in ProcessTimers: 40 remaining returns
    // 41.
    return smallest + 1;
}
