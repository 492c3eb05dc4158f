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

LxHsmEventPump::LxHsmEventPump() : table_{} {}

void LxHsmEventPump::Register(LxHsmActive* object) {
    if (object == nullptr || object->GetPriority() >= kSlots) {
        Fail(__LINE__);
        return;
    }
    table_[object->GetPriority()] = object;
}

void LxHsmEventPump::Unregister(LxHsmActive* object) {
    if (object == nullptr || object->GetPriority() >= kSlots) {
        Fail(__LINE__);
        return;
    }
    // An object that was replaced at its priority must not take its successor
    // out of the table.
    if (table_[object->GetPriority()] == object) {
        table_[object->GetPriority()] = nullptr;
    }
}

uint32_t LxHsmEventPump::Run(uint32_t* startTick, uint32_t* endTick) {
    uint32_t now = RefreshTick();
    if (startTick != nullptr) {
        *startTick = now;
    }
    for (LxHsmActive* object : table_) {
        if (object != nullptr) {
            object->ProcessTimers(now);
        }
    }
    for (;;) {
        LxHsmActive* ready = nullptr;
        for (LxHsmActive* object : table_) {
            if (object != nullptr && object->Queue().IsReady()) {
                ready = object;
                break;
            }
        }
        if (ready == nullptr) {
            break;
        }
        LxHsmEvent e = ready->Queue().Get();
        ready->Dispatch(&e);
    }
    now = RefreshTick();
    if (endTick != nullptr) {
        *endTick = now;
    }
    uint32_t next = LxHsmActive::kNoTimeoutMs;
    for (LxHsmActive* object : table_) {
        if (object != nullptr) {
            uint32_t timeout = object->GetNextTimeoutMs(now);
            if (timeout < next) {
                next = timeout;
            }
        }
    }
    return next;
}
