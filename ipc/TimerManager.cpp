/*
 * Keeps one-shot timers in a fixed array of slots joined by index into two lists: free slots, and
 * armed slots sorted by expiry. Arm moves a slot from the free list to its sorted place, and
 * FreeSlot moves it back when the timer is disarmed or fires. The select loop asks for the time
 * left on the first armed timer and then calls OnSelect, which runs the handlers that are due.
 * Init must come first, because until then the free list is empty and Arm fails.
 */
#include "ipc/TimerManager.h"

#include "ipc/IpcHost.h"
#include "ipc/SelectManager.h"

namespace velmora {
namespace {

// Keeps handles positive: the largest is 32000 << 16 | 19 = 2097152019, which still fits in
// int32_t.
constexpr uint32_t kSequenceLimit = 32000;

timespec MonotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

}  // namespace

TimerManager::TimerManager(SelectManager* select_manager, Clock clock)
    : select_manager_(select_manager), clock_(clock != nullptr ? clock : &MonotonicNow) {}

timespec TimerManager::Now() const {
    return clock_();
}

int TimerManager::Init() {
    for (int i = 0; i < MAX_TIMERS; ++i) {
        slots_[i] = Slot{};
        slots_[i].next = i + 1 < MAX_TIMERS ? i + 1 : kNone;
    }
    free_head_ = 0;
    active_head_ = kNone;
    if (select_manager_ == nullptr || select_manager_->AddSelectHandler(this) != 0) {
        return -1;
    }
    return 0;
}

bool TimerManager::IsLater(const Slot& slot, int64_t seconds, int64_t microseconds) {
    return slot.expiry_seconds > seconds ||
           (slot.expiry_seconds == seconds && slot.expiry_microseconds > microseconds);
}

int32_t TimerManager::Arm(ITimerEvents* handler, int ms) {
    VERIFY_SINGLE_THREAD_USAGE(verifier_);
    if (free_head_ == kNone) {
        IpcLogError("Error in TimerManager::Arm(), MAX_TIMERS limit exceeded\n");
        return -1;
    }
    if (ms < 0) {
        ms = 0;
    }
    const timespec now = Now();
    int64_t seconds = static_cast<int64_t>(now.tv_sec) + ms / 1000;
    // Both parts are below one second, so a single carry is enough. Arming 1500 ms at 10 s 700000
    // us gives 11 s 1200000 us, which becomes 12 s 200000 us.
    int64_t microseconds = now.tv_nsec / 1000 + static_cast<int64_t>(ms % 1000) * 1000;
    if (microseconds >= 1000000) {
        microseconds -= 1000000;
        seconds += 1;
    }
    // Insert before the first timer that expires at the same time or later,
    // so among equal expiries the one armed last fires first.
    int previous = kNone;
    int position = active_head_;
    while (position != kNone && !IsLater(slots_[position], seconds, microseconds) &&
           !(slots_[position].expiry_seconds == seconds &&
             slots_[position].expiry_microseconds == microseconds)) {
        previous = position;
        position = slots_[position].next;
    }
    const int index = free_head_;
    Slot& slot = slots_[index];
    free_head_ = slot.next;
    slot.handler = handler;
    slot.expiry_seconds = seconds;
    slot.expiry_microseconds = microseconds;
    slot.previous = previous;
    slot.next = position;
    if (previous == kNone) {
        active_head_ = index;
    } else {
        slots_[previous].next = index;
    }
    if (position != kNone) {
        slots_[position].previous = index;
    }
    int32_t handle;
    if (sequence_ < kSequenceLimit) {
        ++sequence_;
        // The slot index sits in the low 16 bits and the sequence above it, so a reused slot gets
        // a different handle: slot 3 with sequence 2 gives 131075.
        handle = static_cast<int32_t>(static_cast<uint32_t>(index) | (sequence_ << 16));
    } else {
        sequence_ = 0;
        handle = index;
        if (handle == 0) {
            // Disarm ignores handles below 1, so the bare index 0 would make
            // a timer that cannot be disarmed.
            ++sequence_;
            handle = static_cast<int32_t>(sequence_ << 16);
        }
    }
    slot.handle = handle;
    slot.arm_serial = ++arm_serial_;
    return handle;
}

int TimerManager::Disarm(int32_t handle) {
    VERIFY_SINGLE_THREAD_USAGE(verifier_);
    if (handle < 1) {
        return 0;
    }
    const int index = handle & 0xFFFF;
    // A free slot holds handle -1 and a reused one holds a newer handle, so a handle whose timer
    // has fired or been disarmed does not match and cannot cancel somebody else's timer.
    if (index < MAX_TIMERS && slots_[index].handle == handle) {
        FreeSlot(index);
        return 0;
    }
    IpcLogError("Invalid timer handle %d\n", handle);
    return -1;
}

// The slot must be on the active list; with no previous slot it is taken to be the head.
void TimerManager::FreeSlot(int index) {
    Slot& slot = slots_[index];
    if (slot.previous == kNone) {
        active_head_ = slot.next;
    } else {
        slots_[slot.previous].next = slot.next;
    }
    if (slot.next != kNone) {
        slots_[slot.next].previous = slot.previous;
    }
    slot = Slot{};
    slot.next = free_head_;
    free_head_ = index;
}

void TimerManager::ProvideFdListForSelect(IFdList& list) {
    VERIFY_SINGLE_THREAD_USAGE(verifier_);
    if (active_head_ == kNone) {
        return;
    }
    const timespec now = Now();
    const Slot& head = slots_[active_head_];
    const int64_t now_us = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    const int64_t expiry_us = head.expiry_seconds * 1000000 + head.expiry_microseconds;
    // Rounds down, so the loop may wake up to a millisecond early. OnSelect compares with the
    // clock again, so nothing fires before its expiry.
    int64_t remaining_ms = expiry_us > now_us ? (expiry_us - now_us) / 1000 : 0;
    if (remaining_ms > INT32_MAX) {
        remaining_ms = INT32_MAX;
    }
    list.Add(-1, false, false, false, static_cast<int>(remaining_ms), nullptr);
}

void TimerManager::OnSelect(int /*fd*/, bool /*readable*/, bool /*writable*/, bool /*error*/,
                            void* /*user_data*/) {
    VERIFY_SINGLE_THREAD_USAGE(verifier_);
    const timespec now = Now();
    const int64_t now_seconds = now.tv_sec;
    const int64_t now_microseconds = now.tv_nsec / 1000;
    // Timers armed by the handlers called here wait for the next pass, even
    // when the clock has not moved since it was read.
    const uint64_t last_serial = arm_serial_;
    for (;;) {
        int due = kNone;
        // The search restarts from the head after each handler, because a handler may arm or
        // disarm timers and so change the links.
        for (int i = active_head_; i != kNone && !IsLater(slots_[i], now_seconds, now_microseconds);
             i = slots_[i].next) {
            if (slots_[i].arm_serial <= last_serial) {
                due = i;
                break;
            }
        }
        if (due == kNone) {
            return;
        }
        ITimerEvents* handler = slots_[due].handler;
        // The slot is released before the call, so the handler can arm a timer even when the other
        // slots are taken. Its own handle is no longer valid by then.
        FreeSlot(due);
        if (handler != nullptr) {
            handler->OnTimeout();
        }
    }
}

}  // namespace velmora
