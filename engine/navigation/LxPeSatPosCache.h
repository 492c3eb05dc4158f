#pragma once

#include <cstdint>

#include "engine/assistance/LxPeSatState.h"
#include "engine/frame/LxSet.h"

// The last 28 satellite states the measurement model computed, so that a
// filter pass does not recompute a satellite at the same receiver time.
class LxPeSatPosCache {
  public:
    static constexpr uint32_t kSlots = 28;
    static constexpr int32_t kMaxAgeMs = 2001;

    struct Slot {
        int16_t svId = 0;
        uint32_t lms = 0;
        LxPeSatState state;
    };

    LxPeSatPosCache();
    ~LxPeSatPosCache();
    LxPeSatPosCache(const LxPeSatPosCache&) = delete;
    LxPeSatPosCache& operator=(const LxPeSatPosCache&) = delete;

    // Mode 1 disables the cache; the time must lie less than 2001 ms past the
    // reference. An extended-ephemeris state serves only a caller that asks
    // for extended ephemeris.
    const LxPeSatState* Get(uint32_t svId, uint32_t lms, uint32_t referenceLms, int32_t mode,
                            bool extended);
    void Put(uint32_t svId, uint32_t lms, const LxPeSatState& state);
    void ReportHistogram();
    static void OnExperiment(uintptr_t context, const char* cause);

    void CountWithFullPr() { ++withFullPr_; }
    void CountWithoutFullPr() { ++withoutFullPr_; }
    uint32_t Hits() const { return hits_; }
    uint32_t WithFullPr() const { return withFullPr_; }
    uint32_t WithoutFullPr() const { return withoutFullPr_; }
    const Slot& GetSlot(uint32_t i) const { return slots_[i]; }

  private:
    uint32_t reserved_ = 0;
    uint32_t hits_ = 0;
    uint32_t withFullPr_ = 0;
    uint32_t withoutFullPr_ = 0;
    LxSet96 occupied_;
    LxSet96 cachedSvs_;
    uint8_t slotOfSv_[96] = {};
    Slot slots_[kSlots];
};
