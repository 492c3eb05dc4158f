/*
 * Holds the process-wide configuration and startup-aiding blocks, built together on first use and
 * handed out as mutable references. A reset assigns into the same objects, so references obtained
 * earlier stay valid but see the new values.
 */
#include "gpsd/tools/LxToolsConfig.h"

namespace lxtools {
namespace {

// The built-in default that the block starts from.
const LxToolsConfig& DefaultConfig() {
    static const LxToolsConfig defaults;
    return defaults;
}

struct Blocks {
    Blocks() : config(DefaultConfig()) { config.configName[0] = '\0'; }
    LxToolsConfig config;
    LxToolsStartupAiding startup;
};

Blocks& TheBlocks() {
    static Blocks blocks;
    return blocks;
}

}  // namespace

bool LxToolsAidMaskArea::HasEntries() const {
    for (const LxToolsAidList& list : lists) {
        if (list.count != 0) {
            return true;
        }
    }
    return false;
}

LxToolsConfig& LxToolsGetConfig() {
    return TheBlocks().config;
}

LxToolsStartupAiding& LxToolsGetStartupAiding() {
    return TheBlocks().startup;
}

void LxToolsResetConfig() {
    Blocks& blocks = TheBlocks();
    blocks.config = DefaultConfig();
    blocks.config.configName[0] = '\0';
    blocks.startup = LxToolsStartupAiding{};
}

int32_t LxToolsRemapAccuracy(const LxToolsConfig& config, int32_t accuracyM) {
    // Clamped so an oversized count cannot read past the table.
    const uint16_t count =
        config.remapCount < kLxToolsRemapMax ? config.remapCount : kLxToolsRemapMax;
    for (uint16_t i = 0; i < count; ++i) {
        // The first match wins and its output is not looked up again: pairs 10 to 20 and 20 to 30
        // turn 10 into 20.
        if (config.remap[i].in == accuracyM) {
            return config.remap[i].out;
        }
    }
    return accuracyM;
}

}  // namespace lxtools
