/*
 * Holds two constant lookup tables, one found by search and one by index, each with a fallback for
 * unknown input.
 */
#include "engine/chip/pmm/LxMeChipTables.h"

namespace {

constexpr uint32_t kBinTypes = 11;

// Words 5 to 7 are zero in every record.
constexpr LxMeBinTypeParams kBinTypeTable[kBinTypes] = {
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0f},
    {{1, 0, 0, 30, 30, 0, 0, 0, 5, 2, 1000, 9, 4, 5}, 200.0f},
    {{2, 0, 0, 30, 30, 0, 0, 0, 17, 2, 1000, 7, 4, 5}, 235.3f},
    {{3, 0, 0, 30, 30, 0, 0, 0, 5, 3, 1000, 7, 4, 5}, 100.0f},
    {{4, 0, 0, 30, 30, 0, 0, 0, 39, 2, 125, 9, 4, 5}, 241.0f},
    {{5, 0, 2, 30, 20, 0, 0, 0, 39, 2, 1000, 9, 4, 5}, 241.0f},
    {{6, 0, 0, 30, 30, 0, 0, 0, 15, 1, 300, 9, 4, 5}, 466.67f},
    {{7, 0, 0, 30, 30, 0, 0, 0, 31, 3, 333, 6, 4, 5}, 161.3f},
    {{8, 0, 0, 30, 30, 0, 0, 0, 43, 3, 333, 6, 4, 5}, 162.8f},
    {{9, 0, 0, 30, 30, 0, 0, 0, 3, 1, 300, 9, 4, 5}, 600.0f},
    {{10, 0, 0, 30, 30, 0, 0, 0, 7, 1, 250, 9, 4, 5}, 571.43f},
};

// Indexed by the algorithm number itself, so entry 0 only fills the place. Codes repeat: 9 and 15
// both give 12, so a code cannot be turned back.
constexpr uint8_t kAlgoCodes[31] = {
    0,  1,  2,  3,  4,   5, 9, 11, 255, 12, 13, 14, 15, 16, 17, 12,
    13, 14, 18, 19, 255, 0, 0, 0,  0,   6,  7,  8,  0,  10, 21,
};

}  // namespace

// Rows are matched by word 0, not by position, but the zero row must stay first as the fallback.
// The reference stays valid for the whole run.
const LxMeBinTypeParams& lxme_get_bin_type_params(uint32_t binType) {
    for (const LxMeBinTypeParams& row : kBinTypeTable) {
        if (row.word[0] == binType) {
            return row;
        }
    }
    return kBinTypeTable[0];
}

uint8_t lxme_ecpu_algo_code(uint32_t hostAlgorithm) {
    // Keeps the index within the 31 entries.
    if (hostAlgorithm < 1 || hostAlgorithm > 30) {
        return 0;
    }
    return kAlgoCodes[hostAlgorithm];
}
