#pragma once

#include <cstdint>

#include "engine/navigation/LxPeKfAid.h"

class LxPeKF;
class LxPeOscMgr;
class LxPeSatPosMgr;
class LxPeAsstMgr;
class LxPeMsmtMgr;
class LxPeRangeAidGen;

// The filter's aiding over the position engine's members: the oscillator
// manager keeps the offset, the satellite-position service gives the SV
// states, the measurement manager this epoch's ranges and the range-aiding
// generator takes the result.
class LxPeKfAidAdapter : public LxPeKfAidView {
  public:
    LxPeKfAidAdapter(LxPeOscMgr* osc, LxPeSatPosMgr* satPos, LxPeAsstMgr* hub, LxPeMsmtMgr* msmt,
                     LxPeRangeAidGen* gen)
        : osc_(osc), satPos_(satPos), hub_(hub), msmt_(msmt), gen_(gen) {}

    void SetFilter(LxPeKF* kf) { kf_ = kf; }

    int32_t OscOffAgeMs() override;
    double OscOffUnc() override;
    void SetOscOff(double offset, double unc) override;
    bool SatState(uint8_t svId, uint32_t lms, double clockBiasMs, LxPeKfSatState* out) override;
    bool Measurement(uint8_t svId, LxPeKfAidMeas* out) override;
    void EphIds(uint8_t svId, int32_t* id1, int32_t* id2) override;
    const LxSet& Candidates() override;
    int Aidable(uint8_t svId) override;
    void KfUpdate(const LxPeAidList& list, uint32_t lms, int n, double drift, double driftUnc,
                  bool moving) override;

  private:
    LxPeOscMgr* osc_;
    LxPeSatPosMgr* satPos_;
    LxPeAsstMgr* hub_;
    LxPeMsmtMgr* msmt_;
    LxPeRangeAidGen* gen_;
    LxPeKF* kf_ = nullptr;
    LxSet96 empty_;
};
