/*
 * Builds the 32-bit words of a synthetic track packet from plain fields. A caller changes the
 * fields it cares about and calls Words(), which leaves the spec untouched, so one spec can be
 * altered and encoded again. The flags for the optional parts come from the same fields that
 * decide whether those parts are appended, which keeps header and body in step.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "engine/tracking/LxDspTrkRecord.h"
#include "engine/tracking/lxdsp_corrvec.h"

// A track packet as the chip lays it out: the channel-time words, the top
// section, the optional HSS frequencies, the two correlation vectors, the
// LSS words and the bit sections. An empty section is one the packet does
// not declare.
struct TrackPacketSpec {
    uint32_t hsClock = 0;
    uint8_t delays = 3;
    bool lss = false;
    uint8_t firstCode = 0;
    uint8_t secondCode = 0;
    uint32_t pwrScale = 0;
    uint32_t blkPwrExp = 3;  // a shift of 21: about -130 dBm with the default magnitude
    uint32_t blkMag = 200;
    uint32_t blkPwr = 0;
    int16_t blockFreq = 0;
    uint8_t pllLowMag = 0;
    uint8_t fllLowMag = 0;
    uint16_t pllPhase = 0;
    uint16_t fllPhase = 0;
    bool hssFreq = false;
    int16_t pllFreq = 0;
    int16_t fllFreq = 0;
    std::vector<uint32_t> vector1 = {1000, 4000, 7000, 10000, 7000, 4000, 1000};
    bool vector2Present = true;
    std::vector<uint32_t> vector2 = {2000, 8000, 14000, 20000, 14000, 8000, 2000};
    uint32_t lssWords[2] = {0, 0};
    std::vector<uint32_t> pbt;
    std::vector<uint32_t> pmg;
    std::vector<uint32_t> fbt;
    std::vector<uint32_t> fmg;

    // Packs two taps into a word, the even index in the low half. An odd count leaves the last
    // high half zero, so the seven default taps take four words.
    static void PutTaps(std::vector<uint32_t>& out, const std::vector<uint32_t>& taps) {
        for (size_t i = 0; i < taps.size(); i += 2) {
            uint32_t w = lxdsp_EncodeFloat16(taps[i]);
            if (i + 1 < taps.size()) {
                w |= static_cast<uint32_t>(lxdsp_EncodeFloat16(taps[i + 1])) << 16;
            }
            out.push_back(w);
        }
    }

    std::vector<uint32_t> Words() const {
        std::vector<uint32_t> w;
        w.push_back(hsClock);
        w.push_back(0);
        // The 16-bit cast keeps a negative frequency from sign-extending over the fields above it:
        // -1 gives 0x0000FFFF.
        uint32_t w2 = static_cast<uint16_t>(blockFreq);
        w2 |= (blkPwrExp & 0x1F) << 16;
        w2 |= (delays & 3u) << 21;
        w2 |= (firstCode & 1u) << LxDspTrkLayout::kFirstCodeBit;
        w2 |= (pwrScale & 7u) << 24;
        w2 |= (hssFreq ? 1u : 0u) << LxDspTrkLayout::kHssFreqBit;
        w2 |= (fmg.empty() ? 0u : 1u) << LxDspTrkLayout::kFmgBit;
        w2 |= (fbt.empty() ? 0u : 1u) << LxDspTrkLayout::kFbtBit;
        w2 |= (pmg.empty() ? 0u : 1u) << LxDspTrkLayout::kPmgBit;
        w2 |= (pbt.empty() ? 0u : 1u) << LxDspTrkLayout::kPbtBit;
        w.push_back(w2);
        // The low magnitudes are cut to 7 bits because bit 23 carries lss and bit 31 secondCode; a
        // pllLowMag of 0x80 therefore encodes as 0.
        uint32_t w3 = (blkPwr & 0xFF) | ((blkMag & 0xFF) << 8) | ((pllLowMag & 0x7Fu) << 16) |
                      ((lss ? 1u : 0u) << 23) | ((fllLowMag & 0x7Fu) << 24) |
                      (static_cast<uint32_t>(secondCode & 1u) << 31);
        w.push_back(w3);
        w.push_back((static_cast<uint32_t>(pllPhase) << 16) | fllPhase);
        if (hssFreq) {
            w.push_back((static_cast<uint32_t>(static_cast<uint16_t>(pllFreq)) << 16) |
                        static_cast<uint16_t>(fllFreq));
        }
        PutTaps(w, vector1);
        // Written even when the second vector is absent, as 0 with no taps after it.
        w.push_back(vector2Present ? 1u : 0u);
        if (vector2Present) {
            PutTaps(w, vector2);
        }
        if (lss) {
            w.push_back(lssWords[0]);
            w.push_back(lssWords[1]);
        }
        // No section length is written; only the flags in the third word tell which sections
        // follow, in this fixed order.
        for (const auto* s : {&pbt, &pmg, &fbt, &fmg}) {
            w.insert(w.end(), s->begin(), s->end());
        }
        return w;
    }
};
