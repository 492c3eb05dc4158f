#pragma once

#include <cstdint>

#include "engine/assistance/LxPeTimePoint.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxMeasEng.h"
#include "engine/frame/LxSet.h"
#include "engine/requests/LxPeFixReport.h"

// What the PPS aiding reads of the position engine: the host's pulse time,
// the range-aiding generator, the epoch's measurements and the oscillator.
class LxPePpsLinks {
  public:
    // Asks the host for the platform time of the last pulse; the host may
    // answer at once through LxPePpsAid::SetPlatformTime.
    virtual void RequestPlatformTime() = 0;
    virtual const LxMeSatAid* RangeAid(uint16_t svId) = 0;
    // The SV is in the generator's set of SVs it generated aiding for.
    virtual bool RangeAidGenerated(uint16_t svId) = 0;
    virtual void RangeAidRegenerate(uint32_t lms) = 0;
    virtual LxSet96 MeasuredSvs() = 0;
    virtual const LxMeSigMeas* CurrMeas(uint16_t svId) = 0;
    // Offset as a fraction, grown to now.
    virtual void GetOscOff(double* offset, double* uncertainty) = 0;

  protected:
    ~LxPePpsLinks() = default;
};

// Tells the measurement engine each epoch where the next whole GPS second
// lies on its clock, for the pulse-per-second output: from a fix with a small
// time uncertainty, else from one tracked candidate SV, else by letting the
// last value run with the oscillator until its uncertainty is too large.
class LxPePpsAid {
  public:
    LxPePpsAid(LxPePpsLinks* links, LxMeasEng* measEng);

    void SetSettings(uint8_t ena, int32_t offNs, uint32_t width, uint32_t maxUncNs,
                     uint32_t oscDriftNs);
    void SetPlatformTime(const LxPeUtcDate* time);
    // The per-epoch step over the epoch's fix report; 0 when disabled.
    uint8_t Update(LxPeFixReport* fixReport);

    uint32_t CandidateSv() const { return candidateSv_; }
    double CandidateDelta() const { return candDelta_; }
    uint32_t AidUncertaintyNs() const { return aidUncNs_; }
    const LxPePpsState& State() const { return state_; }

  private:
    enum Class { kNone, kClassT, kClassB, kClassC };

    void SelectCandidate();
    bool AidUncertaintyOk(const LxMeSatAid& aid);
    bool Tenure(uint32_t svId, uint32_t timeS, int32_t power);

    LxPePpsLinks* links_;
    LxMeasEng* measEng_;
    uint8_t ena_ = 0;
    int32_t off_ = 0;
    uint32_t width_ = 0;
    uint32_t maxUnc_ = 0;
    uint32_t oscDrift_ = 0;
    uint32_t aidUncNs_ = 0xFFFFFFFFu;
    uint32_t candidateSv_ = 0;
    double candDelta_;
    double prevSubMs_;
    uint32_t prevLmsMs_ = 0;
    double delta_;
    LxPeFixReport* fixReport_ = nullptr;
    LxPeGpsTimeMs fixTime_;
    LxPeUtcDate platformTime_;
    uint32_t tenSv_ = 0;
    uint32_t tenCand_ = 0;
    uint32_t tenStart_ = 0;
    uint32_t tenCount_ = 0;
    int32_t tenPower_;
    double lastOscOff_ = 0.0;
    LxPePpsState state_ = {0, 0, 0, 0};
};
