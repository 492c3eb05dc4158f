#pragma once

#include <cstdint>

namespace velmora::bench {

// Count of operator new calls in this process so far (the benchmark
// programs replace the global allocation functions to count them).
uint64_t AllocationCount();

}  // namespace velmora::bench
