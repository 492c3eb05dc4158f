#pragma once

#include <cstdint>

#include "testsupport/chipsim/SatModel.h"
#include "testsupport/obsreplay/RinexFiles.h"

namespace testsupport {

// The L1 C/A navigation message a satellite broadcasts from its own
// ephemeris: subframes 1 to 3 carry the clock and orbit of that ephemeris;
// subframe 4 carries the ionosphere and UTC parameters of the file's header
// on page 18 of its 25-page rotation; the other pages of subframes 4 and 5
// are filler. Every word with its parity.
class NavMessage {
  public:
    static constexpr uint32_t kWordsPerSubframe = 10;
    static constexpr double kBitS = 0.020;
    static constexpr double kSubframeS = 6.0;
    static constexpr uint32_t kPages = 25;
    static constexpr uint32_t kIonoUtcPage = 18;
    // The satellite id that marks page 18 of subframe 4.
    static constexpr uint32_t kIonoUtcPageSvId = 56;

    // The ten words of the subframe whose transmission starts at
    // subframeStartTowS (a multiple of 6 s) of `week`: each word's 30 bits in
    // bits 29..0, most significant first on air, as transmitted (data bits
    // already complemented when the previous word ended in D30 = 1).
    // `nav` is the file `eph` comes from: its header gives page 18 (filler
    // when the header lacks the ionosphere or the UTC parameters).
    static void Subframe(const RinexNavFile& nav, const RinexEph& eph, uint32_t week,
                         uint32_t subframeStartTowS, uint32_t words[kWordsPerSubframe]);
    // The data bit (0 or 1) on air at the satellite's time t.
    static int BitAt(const RinexNavFile& nav, const RinexEph& eph, const SimGpsTime& satTime);
    // The 1-based subframe number sent at a subframe start.
    static uint32_t SubframeId(uint32_t subframeStartTowS);
    // The 1-based page of subframes 4 and 5 in the frame of a subframe start
    // (the rotation starts afresh with each week).
    static uint32_t PageId(uint32_t subframeStartTowS);
    // Encodes 24 data bits after a word ending in d29Star, d30Star: the
    // transmitted 30-bit word.
    static uint32_t EncodeWord(uint32_t data24, uint32_t d29Star, uint32_t d30Star);
};

}  // namespace testsupport
