#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"

// The position engine's measurement manager as the filter's integrity checks,
// accuracy estimate and satellite checks read it. The manager lives with the
// requests, above this library, and implements this view.

// The fields of the measurement manager's per-SV record that the checks read.
struct LxPeKfQaSvRecord {
    static constexpr uint32_t kFullPrValid = 1u << 1;
    static constexpr uint32_t kM1 = 1u << 7;

    uint32_t status = 0;
    int16_t elevation = 0;  // negative below the horizon
    int32_t time = -1;      // -1 before the SV's first epoch
};

class LxPeKfQaMsmtView {
  public:
    virtual uint32_t GetMsmtLms() const = 0;
    // False when the SV has no record.
    virtual bool GetSvMsmtRec(uint16_t svId, LxPeKfQaSvRecord* out) const = 0;
    virtual void InvalidateSvRecords() = 0;
    // The SV's measurement (current, or held over): its multipath index and
    // signal level; false when there is none.
    virtual bool GetMeas(uint16_t svId, int32_t* mpIdx, float* sigDbm) const = 0;
    // The satellites with measurements in the current epoch, and the second
    // set that the integrity rehabilitation walks.
    virtual void GetCurrentSvs(LxSet96* out) const = 0;
    virtual void GetSecondSvs(LxSet96* out) const = 0;

  protected:
    ~LxPeKfQaMsmtView() = default;
};
