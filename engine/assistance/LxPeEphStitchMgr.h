#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxSet.h"

// Builds subframes 1-3 of one GPS or QZSS satellite word by word from several
// receptions. Each word position keeps a primary value with a confidence
// count and a challenger; the ephemeris counts as complete only when every
// needed word is confirmed, the polarity chain holds and the issue of data
// agrees across the three subframes.
//
// A stored word: 24 data bits in bits 31..8, the deduced prior pair (D29*,
// D30*) in bits 7..6, the word's own last two bits in bits 5..4 and the
// confidence count in bits 3..0 (0 = empty).
class LxPeEphStitchMgr {
  public:
    static constexpr uint32_t kSubframes = 3;
    static constexpr uint32_t kWords = 8;  // words 3-10
    static constexpr uint32_t kResetAgeMs = 21600000;

    void Reset(uint32_t lms);
    // true when subframes 1-3 are complete and consistent.
    bool AddSubFrame(const LxMeSubFrame* subframe, uint32_t lms);
    void AddWord(uint32_t subframe, uint32_t word, uint32_t value);

    // The 24 data bits of word w (3-10) of subframe s (1-3), as held.
    uint32_t DataBits(uint32_t subframe, uint32_t word) const {
        return primary_[subframe - 1][word - 3] >> 8;
    }
    uint32_t Primary(uint32_t s, uint32_t w) const { return primary_[s][w]; }
    uint32_t Challenger(uint32_t s, uint32_t w) const { return challenger_[s][w]; }
    uint8_t ConfirmedMask(uint32_t s) const { return confirmed_[s]; }
    uint8_t CompleteMask() const { return complete_; }
    uint32_t GetLms() const { return lms_; }
    bool IodKnown() const { return iodKnown_ != 0; }
    uint8_t Iod() const { return iod_; }

    // The parity test of a received word: the deduced P nibble (prior pair,
    // own pair) in bits 3..0, or -1 when the word fails.
    static int ParityNibble(uint32_t word);

  private:
    static uint32_t Count(uint32_t v) { return v & 15u; }
    static bool Match(uint32_t a, uint32_t b);
    void SetCount(uint32_t s, uint32_t w, uint32_t count);
    void Demote();
    bool CheckIod();
    void CheckCompletion(uint32_t s);
    uint32_t IodWord(uint32_t s) const;

    uint32_t lms_ = 0;
    uint32_t primary_[kSubframes][kWords] = {};
    uint32_t challenger_[kSubframes][kWords] = {};
    uint8_t confirmed_[kSubframes] = {};
    uint8_t complete_ = 0;
    uint32_t frame_ = 0;
    LxSet96 changed_;
    uint8_t iod_ = 0;
    uint8_t iodKnown_ = 0;
    uint8_t iodMatched_ = 0;
};
