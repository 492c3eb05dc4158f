#pragma once

#include <cstdint>

class LxHsmActive;

// The table of active objects by priority. One run posts the due time
// events, dispatches until every queue is empty (lowest priority number
// first) and returns the milliseconds to the next time event.
class LxHsmEventPump {
  public:
    static constexpr uint32_t kSlots = 77;

    LxHsmEventPump();

    // A second object at a used priority replaces the first.
    void Register(LxHsmActive* object);
    void Unregister(LxHsmActive* object);
    // Either out pointer may be null.
    uint32_t Run(uint32_t* startTick, uint32_t* endTick);

    LxHsmActive* At(uint32_t priority) const {
        return priority < kSlots ? table_[priority] : nullptr;
    }

  private:
    LxHsmActive* table_[kSlots];
};
