/*
 * Runs the registered active objects to completion on the caller's thread: due timers become
 * queued events, events are dispatched one at a time, and the wait until the next timer is
 * returned. Objects are filed under the priority they have when registered, so Start, which sets
 * it, comes before Register.
 */
#include "engine/frame/LxHsmEventPump.h"

#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxhsm_eventpump";

void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

uint32_t RefreshTick() {
    LxUtils* utils = LxUtils::Instance();
    return utils != nullptr ? utils->UpdateTimeMs() : 0;
}

}  // namespace

LxHsmEventPump::LxHsmEventPump() : table_{}, used_{} {}

void LxHsmEventPump::Register(LxHsmActive* object) {
    if (object == nullptr || object->GetPriority() >= kSlots) {
        Fail(__LINE__);
        return;
    }
    const uint32_t p = object->GetPriority();
    table_[p] = object;
    // Priority 70, for example, sets bit 6 of word 1.
    used_[p / 64] |= uint64_t{1} << (p % 64);
}

void LxHsmEventPump::Unregister(LxHsmActive* object) {
    if (object == nullptr || object->GetPriority() >= kSlots) {
        Fail(__LINE__);
        return;
    }
    // An object that was replaced at its priority must not take its successor
    // out of the table.
    const uint32_t p = object->GetPriority();
    if (table_[p] == object) {
        table_[p] = nullptr;
        used_[p / 64] &= ~(uint64_t{1} << (p % 64));
    }
}

LxHsmActive* LxHsmEventPump::FirstReady() {
    for (uint32_t w = 0; w < kWords; ++w) {
        // Clearing the lowest set bit each round visits the slots in rising priority number.
        for (uint64_t left = used_[w]; left != 0; left &= left - 1) {
            LxHsmActive* object = table_[w * 64 + static_cast<uint32_t>(__builtin_ctzll(left))];
            if (object->Queue().IsReady()) {
                return object;
            }
        }
    }
    return nullptr;
}

uint32_t LxHsmEventPump::Run(uint32_t* startTick, uint32_t* endTick) {
    uint32_t now = RefreshTick();
    if (startTick != nullptr) {
        *startTick = now;
    }
    ForEachUsed([now](LxHsmActive* object) { object->ProcessTimers(now); });
    // The search restarts at the lowest number after each event. If object 5 posts to object 2
    // while it still has events of its own, object 2 runs next. Handlers that keep posting keep
    // this loop going.
    for (LxHsmActive* ready = FirstReady(); ready != nullptr; ready = FirstReady()) {
        LxHsmEvent e = ready->Queue().Get();
        ready->Dispatch(&e);
    }
    // Dispatching takes time and handlers may arm timers from a newer tick, so the remaining times
    // are measured against a fresh one.
    now = RefreshTick();
    if (endTick != nullptr) {
        *endTick = now;
    }
    uint32_t next = LxHsmActive::kNoTimeoutMs;
    ForEachUsed([now, &next](LxHsmActive* object) {
        const uint32_t timeout = object->GetNextTimeoutMs(now);
        if (timeout < next) {
            next = timeout;
        }
    });
    return next;
}
