#pragma once

#include <cstdint>

using LxCompare = int (*)(const void* a, const void* b);

// In-place quicksort of count elements of at most 16 bytes each. The pivot is
// the larger of the first two elements; swaps use one static scratch element,
// so the sort is not re-entrant. Two equal elements end up exchanged.
void lxutl_QuickSort(void* base, uint32_t count, uint32_t elementSize, LxCompare compare);
