/*
 * Spot-checks two lookups: bin type records by key, and the translation of host algorithm numbers
 * into chip codes, each also with keys outside its range.
 */
#include "engine/chip/pmm/LxMeChipTables.h"

#include <gtest/gtest.h>

namespace {

TEST(LxMeChipTables, bin_type_records_are_found_by_key_and_unknown_keys_give_the_zero_record) {
    for (uint32_t type = 0; type <= 10; ++type) {
        // Word 0 of a record holds its own key, so this shows that the right record was found.
        EXPECT_EQ(lxme_get_bin_type_params(type).word[0], type);
    }
    const LxMeBinTypeParams& four = lxme_get_bin_type_params(4);
    EXPECT_EQ(four.word[8], 39u);
    EXPECT_EQ(four.word[10], 125u);
    EXPECT_FLOAT_EQ(four.dopplerStepPpb, 241.0f);
    EXPECT_EQ(lxme_get_bin_type_params(5).word[2], 2u);
    EXPECT_EQ(lxme_get_bin_type_params(5).word[4], 20u);
    for (uint32_t unknown : {11u, 255u, 0xFFFFFFFFu}) {
        const LxMeBinTypeParams& r = lxme_get_bin_type_params(unknown);
        // Compares addresses: an unknown key yields the very record of type 0, not a copy with
        // equal contents.
        EXPECT_EQ(&r, &lxme_get_bin_type_params(0));
        EXPECT_EQ(r.dopplerStepPpb, 0.0f);
    }
}

TEST(LxMeChipTables, algorithm_codes_and_their_range) {
    struct Case {
        uint32_t host;
        // Numbers from 31 up give 0, but so do the valid numbers 0 and 21, so a result of 0 does
        // not by itself tell an unknown number.
        uint8_t chip;
    } cases[] = {{0, 0},  {1, 1},  {6, 9},   {8, 255}, {15, 12}, {20, 255},
                 {21, 0}, {25, 6}, {29, 10}, {30, 21}, {31, 0},  {0xFFFFFFFF, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(lxme_ecpu_algo_code(c.host), c.chip) << c.host;
    }
}

}  // namespace
