#pragma once

#include <cstdint>

#include "engine/frame/LxPatchBase.h"
#include "engine/frame/LxPeIf.h"

// Collects where the tracked GPS satellites found telemetry and hand-over
// words and predicts, for a satellite still searching, the next subframe
// boundary and its time of week: every satellite's subframes start within a
// few bits of each other at the receiver.
class LxMeFrameAidMgr : public LxPatchBase {
  public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    static constexpr uint32_t kTowCounts = 100800;
    static constexpr uint32_t kSubframeBits = 300;
    static constexpr int32_t kMaxUncertaintyBits = 3;

    explicit LxMeFrameAidMgr(LxPeIf* subframeSink);

    virtual void Reset();
    virtual void CountSearching(bool up);
    virtual bool AnySearching() const { return searching_ != 0; }
    // Telemetry word: subframe start bits before the time stamp (s).
    virtual void UpdateAiding(double timeStampS, uint32_t bits);
    // Hand-over word, with its TOW count.
    virtual void UpdateAiding(double timeStampS, uint32_t bits, uint32_t towCount);
    // 1 when the aiding is usable: TOW count of the subframe that ends at the
    // next boundary, offset of that boundary's start in bits before the time
    // stamp, uncertainty in bits.
    virtual int GetAiding(double timeStampS, uint32_t* towCount, int32_t* offsetBits,
                          int32_t* uncertaintyBits) const;
    virtual uint32_t WrapTow(uint32_t tow) const { return tow % kTowCounts; }
    virtual void CompareTimes(uint32_t a, uint32_t b, int32_t* offsetBits,
                              int32_t* uncertaintyBits) const;
    virtual bool MatchTimes(uint32_t a, uint32_t b) const;
    // Indices of the best (telemetry, hand-over) pair; false when none or
    // ambiguous.
    virtual bool BestPair(int* telemetry, int* handOver) const;
    virtual uint32_t Bits2Epochs(uint32_t bits) const { return bits * 20; }
    virtual uint32_t Ms2BitsCeil(uint32_t ms) const { return (ms + 19) / 20; }

    LxPeIf* GetSubframeSink() const { return sink_; }
    uint8_t GetSearchingCount() const { return searching_; }

  private:
    static uint32_t SubframeStart(double timeStampS, uint32_t bits);
    void LogTrial(double timeStampS) const;

    uint32_t telemetryTimes_[3] = {};
    uint32_t handOverTimes_[3] = {};
    uint8_t telemetryIndex_ = 0;
    uint8_t handOverIndex_ = 0;
    uint32_t handOverTows_[3] = {};
    int8_t handOverCounters_[3] = {};
    uint8_t searching_ = 0;
    LxPeIf* sink_;
};
