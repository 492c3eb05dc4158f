#pragma once

#include <cstdint>

#include "testsupport/chipsim/SatModel.h"
#include "testsupport/obsreplay/RinexFiles.h"

namespace testsupport {

// The L1 C/A navigation message a satellite broadcasts from its own
// ephemeris: subframes 1 to 3 carry the clock and orbit of that ephemeris,
// 4 and 5 carry filler pages; every word with its parity.
class NavMessage {
  public:
    static constexpr uint32_t kWordsPerSubframe = 10;
    static constexpr double kBitS = 0.020;
    static constexpr double kSubframeS = 6.0;

    // The ten words of the subframe whose transmission starts at
    // subframeStartTowS (a multiple of 6 s) of `week`: each word's 30 bits in
    // bits 29..0, most significant first on air, as transmitted (data bits
    // already complemented when the previous word ended in D30 = 1).
    static void Subframe(const RinexEph& eph, uint32_t week, uint32_t subframeStartTowS,
                         uint32_t words[kWordsPerSubframe]);
    // The data bit (0 or 1) on air at the satellite's time t.
    static int BitAt(const RinexEph& eph, const SimGpsTime& satTime);
    // The 1-based subframe number sent at a subframe start.
    static uint32_t SubframeId(uint32_t subframeStartTowS);
    // Encodes 24 data bits after a word ending in d29Star, d30Star: the
    // transmitted 30-bit word.
    static uint32_t EncodeWord(uint32_t data24, uint32_t d29Star, uint32_t d30Star);
};

}  // namespace testsupport
