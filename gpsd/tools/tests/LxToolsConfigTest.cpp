/*
 * Checks that the earliest entry for an accuracy wins over a later duplicate, and that an unlisted
 * accuracy comes back unchanged.
 */
#include "gpsd/tools/LxToolsConfig.h"

#include <gtest/gtest.h>

namespace lxtools {
namespace {

TEST(LxToolsConfig, remap_gives_the_first_matching_out_or_the_accuracy_itself) {
    LxToolsConfig config;
    config.remap[0] = {50, 100};
    config.remap[1] = {50, 200};
    config.remapCount = 2;
    EXPECT_EQ(LxToolsRemapAccuracy(config, 50), 100);
    EXPECT_EQ(LxToolsRemapAccuracy(config, 20), 20);
}

}  // namespace
}  // namespace lxtools
