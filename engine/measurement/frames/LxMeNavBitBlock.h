#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/frame/LxSlogRecord.h"

// A run of navigation data bits (or GLONASS 10-ms symbols before string
// synchronisation) of one satellite, as the tracking tasks hand them over in
// FLL/PLL pairs. Serial-log record 3.
class LxMeNavBitBlock : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 3;
    static constexpr uint32_t kCurrentVersion = 6;
    static constexpr uint32_t kWords = 8;
    static constexpr uint32_t kMaxBits = 32 * kWords;
    static constexpr uint32_t kMaxGpsBits = 100;
    static constexpr uint32_t kMaxGlonassBits = 200;

    // Flag members.
    static constexpr uint32_t kFllBlock = 1;
    static constexpr uint32_t kEpochCntWillReset = 2;  // LXME_DSPDATABIT_EPOCH_CNT_WILL_RESET
    static constexpr uint32_t kDataBits = 4;
    static constexpr uint32_t kGlnPostFrame = 6;
    static constexpr uint32_t kGlnWipeOffAided = 7;
    static constexpr uint32_t kTimingNotification = 8;

    LxMeNavBitBlock() = default;
    LxMeNavBitBlock(const LxMeNavBitBlock&) = default;
    LxMeNavBitBlock& operator=(const LxMeNavBitBlock&) = default;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    bool Has(uint32_t member) const { return m_otFlags.IsNotMember(member) == 0; }
    bool IsFll() const { return Has(kFllBlock); }
    // Bit i (0 = first) of the data or quality words; 0 beyond the words.
    uint32_t DataBit(uint32_t i) const { return WordBit(m_aulData, i); }
    uint32_t QualityBit(uint32_t i) const { return WordBit(m_aulQuality, i); }
    void SetDataBit(uint32_t i, uint32_t value) { SetWordBit(m_aulData, i, value); }
    void SetQualityBit(uint32_t i, uint32_t value) { SetWordBit(m_aulQuality, i, value); }

    // The largest bit count allowed for the SV id; -1 for an id of no system.
    static int MaxBitsForSv(uint16_t svId);

    uint8_t m_ucChannel = 0;
    uint16_t m_usSvId = 0;
    LxSet32 m_otFlags;
    uint8_t m_ucNumBits = 0;
    uint32_t m_ulEpochCnt = 0;
    uint32_t m_ulSecondEpochCnt = 0;
    double m_dTimeStamp = 0.0;
    uint32_t m_aulData[kWords] = {};
    uint32_t m_aulQuality[kWords] = {};

  private:
    static uint32_t WordBit(const uint32_t* words, uint32_t i) {
        return i < kMaxBits ? (words[i / 32] >> (31 - i % 32)) & 1u : 0u;
    }
    static void SetWordBit(uint32_t* words, uint32_t i, uint32_t value) {
        if (i >= kMaxBits) {
            return;
        }
        uint32_t mask = 1u << (31 - i % 32);
        words[i / 32] = value != 0 ? words[i / 32] | mask : words[i / 32] & ~mask;
    }
};
