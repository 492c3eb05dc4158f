#pragma once

#include <cstdint>

#include "engine/frame/LxArray.h"
#include "engine/frame/LxMePeIfTypes.h"

// The aiding list handed to the measurement engine: an aiding set of at most
// 36 satellites with its header, keyed by SV id 1-70.
class LxPeSatAidList {
  public:
    static constexpr uint32_t kFirstId = 1;
    static constexpr uint32_t kIdCount = 70;
    static constexpr uint32_t kNoLms = 0xFFFFFFFFu;

    LxPeSatAidList();
    virtual ~LxPeSatAidList() = default;
    LxPeSatAidList(const LxPeSatAidList&) = delete;
    LxPeSatAidList& operator=(const LxPeSatAidList&) = delete;

    // The SV's entry, a new one constructed when it has none; null when the
    // list is full or the id is outside 1-70.
    LxMeSatAid* GetOrCreate(uint16_t svId);
    virtual const LxMeSatAid* Find(uint16_t svId) const;
    LxMeSatAid* FindMutable(uint16_t svId);
    void Remove(uint16_t svId);
    // full false keeps the host's acquisition assistance (source 2).
    void Clear(bool full);
    // The header; every entry is emptied.
    void SetCommon(double weekTimeS, double weekTimeUncS, double dayTimeS, double dayTimeUncS,
                   uint32_t lms);
    void SetEmptyHeader() {
        SetCommon(0.0, LxMeSatAidSet::kUnknownWeekTimeUncS, 0.0, LxMeSatAidSet::kUnknownDayTimeUncS,
                  kNoLms);
    }
    const LxMeSatAidSet& GetSatAidSet() const { return set_; }
    LxMeSatAidSet& Header() { return set_; }
    virtual uint32_t GetLms() const { return set_.refLms; }
    uint32_t Count() const;
    bool IsEmpty() const { return Count() == 0; }
    // The SV ids held, in slot order; returns their number.
    uint32_t Begin(uint8_t ids[LxMeSatAidSet::kMaxEntries]) const;

  private:
    LxMeSatAidSet set_;
    uint8_t index_[kIdCount];
    uint8_t slots_[LxMeSatAidSet::kMaxEntries];
    LxArray array_;
};
