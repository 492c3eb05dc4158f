#pragma once

#include <chrono>
#include <functional>

#include "ipc/SelectManager.h"

namespace velmora::testing {

// Asks every pass for a short time-out, so that a pumped loop never blocks
// for long and time-out handlers (timers) are served.
class LoopTicker : public ISelectHandler {
  public:
    void ProvideFdListForSelect(IFdList& list) override {
        list.Add(-1, false, false, false, 10, nullptr);
    }
    void OnSelect(int, bool, bool, bool, void*) override {}
};

// Runs passes of `loop` (which has a LoopTicker) until `done` holds or a
// generous deadline passed; returns `done()`.
inline bool PumpUntil(SelectManager& loop, const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        loop.PerformOneWaitAndProcess();
    }
    return true;
}

}  // namespace velmora::testing
