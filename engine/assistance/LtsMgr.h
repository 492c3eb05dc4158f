#pragma once

#include <cstdint>

class LxPeBitAidMgr;
class LxPeTimeManager;

// The predicted TLM and HOW patterns of the next three subframes.
class ctXps {
  public:
    // 1 when every field was known.
    int BuildXP(uint32_t nearestMs, uint32_t tlm, uint32_t reserved, uint32_t alert,
                uint32_t antiSpoof);
    // Share of the expected differential bits that the window agrees with; 0
    // when some expected bit was not received.
    float Xorr(uint32_t candidate, const uint32_t bits[2], const uint32_t mask[2]) const;
    uint32_t Tow(uint32_t candidate) const { return tow_[candidate]; }
    const uint32_t* ExpectedBits(uint32_t candidate) const { return bits_[candidate]; }
    const uint32_t* ExpectedMask() const { return mask_; }

    static void DiffBits(uint32_t bits[2], uint32_t mask[2]);
    // Parity of a word (D29*, D30* in bits 31..30, data in 29..6); with
    // solve, the last two data bits first make D29 = D30 = 0.
    static uint32_t GpsWordParity(uint32_t word, bool solve);
    static uint32_t PopCount(uint32_t v) { return static_cast<uint32_t>(__builtin_popcount(v)); }

  private:
    uint32_t timeMs_ = 0;
    uint32_t bits_[3][2] = {};
    uint32_t mask_[2] = {};
    uint32_t tow_[3] = {};
};

// One satellite's received navigation bits with the mask of the bit periods
// actually received, and what was matched in them.
struct LtsSlots {
    static constexpr uint32_t kBits = 608;
    static constexpr float kNoRatio = -3.402823e38f;

    uint8_t svId = 0;
    uint8_t towValid = 0;
    uint8_t matchCount = 0;
    uint32_t subframeLms = 0;
    uint32_t towCount = 0;
    uint32_t tlmWord = 0;
    uint32_t howWord = 0;
    float ratio = kNoRatio;
    uint32_t firstEpoch = 0;
    uint32_t positionEpoch = 0;
    uint8_t refSet = 0;
    uint32_t refLms = 0;
    uint32_t refEpoch = 0;
    uint16_t held = 0;
    uint8_t mask[kBits] = {};
    uint8_t bits[kBits] = {};
};

// Recovers GPS time of week from navigation bits when time is known only to a
// few seconds: the bits are searched for the predicted TLM and HOW words.
class LtsMgr {
  public:
    static constexpr uint32_t kSlots = 12;

    LtsMgr(LxPeBitAidMgr* bitAid, LxPeTimeManager* time) : bitAid_(bitAid), time_(time) {}

    void Bit(uint8_t svId, const uint32_t words[2], uint16_t count, uint32_t epochMs);
    void Lms(uint8_t svId, uint32_t lms, uint32_t epochMs);
    LtsSlots* GetSlot(uint8_t svId, bool readOnly);
    bool IsTowValid(uint8_t svId);
    static uint32_t SubframeIdOfTow(uint32_t count);

  private:
    void Init(LtsSlots& slot, uint8_t svId);
    void Store(LtsSlots& slot, const uint32_t* words, uint32_t count, bool gap);
    void Match(LtsSlots& slot);

    LxPeBitAidMgr* bitAid_;
    LxPeTimeManager* time_;
    LtsSlots slots_[kSlots];
};
