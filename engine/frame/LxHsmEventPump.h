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
    static constexpr uint32_t kWords = (kSlots + 63) / 64;

    // Calls f for every used slot in priority order. The mask is read again
    // after each call: an object that f registers or takes out behind the
    // current slot is seen as a scan of the whole table would see it.
    template <typename F>
    void ForEachUsed(F f) {
        for (uint32_t w = 0; w < kWords; ++w) {
            uint64_t left = used_[w];
            while (left != 0) {
                const int bit = __builtin_ctzll(left);
                f(table_[w * 64 + static_cast<uint32_t>(bit)]);
                left = used_[w] & ((~uint64_t{0} << bit) << 1);
            }
        }
    }
    // The first used slot whose queue holds an event, or null.
    LxHsmActive* FirstReady();

    LxHsmActive* table_[kSlots];
    // Bit p set while table_[p] holds an object: a run visits the few
    // registered objects, not every slot, several times an epoch.
    uint64_t used_[kWords];
};
