#include "engine/frame/LxHsmTimer.h"

#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxhsm_timer";

void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

}  // namespace

LxHsmTimer::~LxHsmTimer() {
    // A timer that dies armed must not stay in its owner's list.
    if ((state_ == kOneShot || state_ == kPeriodic) && owner_ != nullptr) {
        Unlink();
    }
}

void LxHsmTimer::ArmOneShot(LxHsmActive* owner, uint8_t signal, uint8_t parameter,
                            uint32_t intervalMs) {
    if (owner_ != owner && state_ != kDisarmed) {
        Disarm();  // moving to another owner: leave the old owner's list first
    }
    owner_ = owner;
    Arm(signal, parameter, intervalMs);
    if (owner_ != nullptr && state_ <= kPeriodic) {
        state_ = kOneShot;
    }
}

void LxHsmTimer::ArmPeriodic(LxHsmActive* owner, uint8_t signal, uint8_t parameter,
                             uint32_t intervalMs) {
    if (owner_ != owner && state_ != kDisarmed) {
        Disarm();
    }
    owner_ = owner;
    Arm(signal, parameter, intervalMs);
    if (owner_ != nullptr && state_ <= kPeriodic) {
        state_ = kPeriodic;
    }
}

void LxHsmTimer::Arm(uint8_t signal, uint8_t parameter, uint32_t intervalMs) {
    if (state_ > kPeriodic || owner_ == nullptr) {
        Fail(__LINE__);
        return;
    }
    LxUtils* utils = LxUtils::Instance();
    uint32_t now = utils != nullptr ? utils->UpdateTimeMs() : 0;
    signal_ = signal;
    parameter_ = parameter;
    intervalMs_ = intervalMs;
    startMs_ = now;
    if (state_ == kDisarmed) {
        Link();
        // Linked but not yet one-shot or periodic: the arming call sets the kind.
        // Arm on its own keeps the timer armed as a one-shot.
        state_ = kOneShot;
    }
}

void LxHsmTimer::Disarm() {
    if (state_ == kDisarmed || owner_ == nullptr) {
        return;
    }
    if (state_ != kOneShot && state_ != kPeriodic) {
        Fail(__LINE__);
        return;
    }
    Unlink();
    state_ = kDisarmed;
}

void LxHsmTimer::Link() {
    prev_ = nullptr;
    next_ = owner_->timers_;
    if (next_ != nullptr) {
        next_->prev_ = this;
    }
    owner_->timers_ = this;
}

void LxHsmTimer::Unlink() {
    if (prev_ == nullptr) {
        if (owner_->timers_ == this) {
            owner_->timers_ = next_;
        }
    } else {
        prev_->next_ = next_;
    }
    if (next_ != nullptr) {
        next_->prev_ = prev_;
    }
    prev_ = nullptr;
    next_ = nullptr;
}
