#pragma once

// The coverage build counts which lines the programs reach. Its counters are
// written by an exit handler that _exit() skips, so the paths that leave
// through _exit() write them first. Other builds compile this to nothing.

#ifdef VELMORA_COVERAGE_FLUSH
extern "C" void __gcov_dump(void);
#endif

namespace platform {

inline void FlushCoverageCounters() {
#ifdef VELMORA_COVERAGE_FLUSH
    __gcov_dump();
#endif
}

}  // namespace platform
