#pragma once

#include <cstdint>

#include "testsupport/chipsim/SatModel.h"
#include "testsupport/obsreplay/RinexFiles.h"

namespace testsupport {

// The L1 C/A navigation message a satellite broadcasts from its own
// ephemeris: subframes 1 to 3 carry the clock and orbit of that ephemeris;
// subframe 4 carries the ionosphere and UTC parameters of the file's header
// on page 18 of its 25-page rotation; subframe 5 pages 1-24 and subframe 4
// pages 2-5 and 7-10 carry the almanac of SV 1-32, page 25 of each subframe
// the almanac's reference time and the constellation's health; the other
// pages are filler. Every word with its parity.
class NavMessage {
  public:
    // One satellite's almanac in physical units (angles in radians).
    struct BroadcastAlmanac {
        uint32_t prn = 0;
        uint32_t week = 0;  // full GPS week of toa
        uint32_t toaS = 0;  // a multiple of 4096 s
        double e = 0.0;
        double iRad = 0.0;
        double omegaDotRadS = 0.0;
        double sqrtA = 0.0;
        double omega0Rad = 0.0;
        double omegaRad = 0.0;
        double m0Rad = 0.0;
        double af0S = 0.0;
        double af1 = 0.0;
        uint32_t health = 0;  // the page's eight bits
    };

    static constexpr uint32_t kWordsPerSubframe = 10;
    static constexpr double kBitS = 0.020;
    static constexpr double kSubframeS = 6.0;
    static constexpr uint32_t kPages = 25;
    static constexpr uint32_t kIonoUtcPage = 18;
    // The satellite id that marks page 18 of subframe 4.
    static constexpr uint32_t kIonoUtcPageSvId = 56;
    // What every satellite's telemetry word carries after the preamble: the
    // 14-bit TLM message, then the integrity status flag and the reserved
    // bit (these two as one 2-bit field).
    static constexpr uint32_t kTlmMessage = 0;
    static constexpr uint32_t kTlmReservedBits = 0;
    // The handover word's flags on every satellite: anti-spoofing on, no
    // alert.
    static constexpr uint32_t kHowAntiSpoof = 1;
    static constexpr uint32_t kHowAlert = 0;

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

    // The almanac's reference time, one for the whole file; false when the
    // file has no ephemeris.
    static bool AlmanacEpoch(const RinexNavFile& nav, uint32_t* week, uint32_t* toaS);
    // The almanac broadcast for a PRN, derived from the file's ephemeris of
    // that PRN nearest the reference time; false when the file has none.
    static bool AlmanacOf(const RinexNavFile& nav, uint32_t prn, BroadcastAlmanac* out);
    // The satellite id a page of subframe 4 or 5 carries for the almanac
    // (1-32 for a satellite's page, 51 and 63 for the health pages); 0 for
    // the other pages.
    static uint32_t AlmanacPageSvId(uint32_t subframeId, uint32_t pageId);
    // Data words 3-10 (24 bits each, the last two bits of word 10 left 0 for
    // the parity) of an almanac or health page; false when that page is
    // filler (not an almanac page, or no satellite in its slot).
    static bool AlmanacPageData(const RinexNavFile& nav, uint32_t subframeId, uint32_t pageId,
                                uint32_t data[8]);
};

}  // namespace testsupport
