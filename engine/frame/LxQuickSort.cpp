/*
 * Sorts fixed-size elements in ascending order of the caller's comparison, partitioning in place,
 * recursing into the left part and looping on the right.
 */
#include "engine/frame/LxQuickSort.h"

#include <cstring>

#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxutl_utils";
constexpr uint32_t kMaxElement = 16;
uint8_t g_scratch[kMaxElement];

void Swap(uint8_t* a, uint8_t* b, uint32_t size) {
    if (a == b) {
        return;
    }
    std::memcpy(g_scratch, a, size);
    std::memcpy(a, b, size);
    std::memcpy(b, g_scratch, size);
}

}  // namespace

void lxutl_QuickSort(void* base, uint32_t count, uint32_t size, LxCompare compare) {
    if (size > kMaxElement || size == 0) {
        LxUtils::Assert(LxUtils::Instance(), kModule, __LINE__);
        return;
    }
    auto* first = static_cast<uint8_t*>(base);
    while (count >= 2) {
        auto at = [&](uint32_t i) { return first + static_cast<size_t>(i) * size; };
        if (compare(at(0), at(1)) < 0) {
            Swap(at(0), at(1), size);
        }
        // The larger element was just put first, so this exchange leaves the pair ascending.
        if (count == 2) {
            Swap(at(0), at(1), size);
            return;
        }
        uint32_t low = 1;
        uint32_t high = count - 1;
        while (low < high) {
            if (compare(at(high), at(0)) >= 0) {
                --high;
                continue;
            }
            while (low < high && compare(at(low), at(0)) <= 0) {
                ++low;
            }
            if (low < high) {
                Swap(at(low), at(high), size);
            }
        }
        // The element where low and high meet is not above the pivot, so it may go left. For 3, 5,
        // 4: the pivot 5 moves first, low reaches 2, and this swap gives 4, 3, 5.
        Swap(at(0), at(low), size);
        lxutl_QuickSort(first, low, size, compare);
        first = at(low + 1);
        count = count - low - 1;
    }
}
