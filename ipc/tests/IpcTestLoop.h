#pragma once

#include <chrono>
#include <functional>

#include "ipc/SelectManager.h"

namespace velmora::testing {

// Runs passes of `loop` until `done` holds or a generous deadline passed;
// returns `done()`.
inline bool PumpUntil(SelectManager& loop, const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // A wake-up keeps a pass from blocking for ever when nothing else is due.
        loop.Wakeup();
        loop.PerformOneWaitAndProcess();
    }
    return true;
}

}  // namespace velmora::testing
