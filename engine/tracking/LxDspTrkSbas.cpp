#include "engine/tracking/LxDspTrk.h"

#include "engine/chip/asic/LxMeChipDefs.h"

// The pairing of an SBAS track's coded symbols. The rate-1/2 code sends two
// symbols of 2 ms for each data bit, and a track that found the signal
// without knowing the satellite's time starts its packets on any symbol:
// half the time on the second of a pair. The decoder then fits the wrong
// pairs with errors all through the block (the code's shape keeps them
// from reaching every symbol), where a well-paired block of a usable
// signal has next to none. Two such blocks in a row move the pairing by
// one symbol, with the decoder started afresh; a pairing that fares no
// better is moved back the same way.

namespace {

constexpr uint8_t kZone = 127;
// Errors in 500 symbols that a misread pairing makes and a usable signal
// does not (3 %), and the blocks in a row that must show them.
constexpr int kPairingErrors = 15;
constexpr uint8_t kPairingBlocks = 2;

}  // namespace

bool LxDspTrk::PairSbasSymbols(uint32_t* words, uint32_t symbolCount) {
    const bool changed = sbasPairChanged_ != 0;
    sbasPairChanged_ = 0;
    if (sbasPairShift_ == 0 || symbolCount == 0) {
        return changed;
    }
    // Every symbol one place later: the carried one first, the block's last
    // one carried on.
    const uint32_t wordCount = (symbolCount + 31) / 32;
    const uint32_t last = symbolCount - 1;
    const uint8_t carryOut = static_cast<uint8_t>((words[last / 32] >> (31 - last % 32)) & 1u);
    uint32_t in = sbasCarry_;
    for (uint32_t w = 0; w < wordCount; ++w) {
        const uint32_t out = words[w] & 1u;
        words[w] = (words[w] >> 1) | (in << 31);
        in = out;
    }
    sbasCarry_ = carryOut;
    return changed;
}

void LxDspTrk::NoteSbasSymbolErrors(int errors) {
    if (errors < kPairingErrors) {
        sbasErrorBlocks_ = 0;
        return;
    }
    if (++sbasErrorBlocks_ < kPairingBlocks) {
        return;
    }
    sbasErrorBlocks_ = 0;
    sbasPairShift_ ^= 1u;
    sbasPairChanged_ = 1;
    lxme_Log(kZone, "WAASDATA%d: symbols paired %s\n", SvId(),
             sbasPairShift_ != 0 ? "one later" : "as received");
}
