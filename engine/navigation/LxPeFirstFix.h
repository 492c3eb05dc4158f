#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/navigation/LxPeLsq.h"
#include "engine/navigation/LxPeNavMsmtView.h"
#include "engine/navigation/LxPeZrhCalc.h"

class LxGeoAltTable;
class LxPeAsstMgr;
class LxPeSatPosMgr;

// The SVs of the measurement manager's current epoch.
class LxPeEpochSvsView {
  public:
    virtual void GetEpochSvs(LxSet& out) const = 0;

  protected:
    ~LxPeEpochSvsView() = default;
};

// The reference position as the Kalman filter keeps it; first fix clears
// `valid` when its fix contradicts it.
struct LxPeFirstFixRefPos {
    double latDeg = 0.0;
    double lonDeg = 0.0;
    double heightM = 0.0;
    double horizontalUncM = 0.0;
    int32_t ageS = 0;
    uint8_t valid = 0;
};

struct LxPeFirstFixRequest {
    const double* priorLla = nullptr;  // latitude deg, longitude deg, height m
    const LxSet* extEphSvs = nullptr;
    int32_t timeShiftMs = 0;
    double biasBaseM = 0.0;  // below 1 m in magnitude: the clock bias is not known yet
    uint32_t nowMs = 0;
    uint32_t cacheRefLms = 0;
    uint8_t minSvs = 0;
    uint8_t coarseTime = 0;
    uint8_t altMode2D = 0;
    uint8_t altOnlyFew = 0;
    uint32_t refPosKind = 0;  // 0 and 2 are the long-lived kinds
    uint8_t almanac = 0;
    uint8_t terrainAidOff = 0;
    const LxPeGlnsBiasRecord* glnsBias = nullptr;
    double isb = 0.0;
    // SVs seen from the prior below this elevation (degrees) take no part;
    // -90 keeps every SV.
    double maskAngleDeg = -90.0;
};

// One least-squares solution over a subset of the SVs.
struct LxPeFirstFixCandidate {
    enum Unc { kHorizontal, kVertical, kNorth, kEast, kClockBias, kTimeCorr, kUncCount };

    double latDeg = 0.0;
    double lonDeg = 0.0;
    double heightM = 0.0;
    LxSet96 svs;
    float hdop = 0.0f;
    float vdop = 0.0f;
    float timeCorrS = 0.0f;
    float clockBiasM = 0.0f;
    float unc[kUncCount] = {400.0f, 400.0f, 400.0f, 400.0f, 400.0f, 400.0f};
};

struct LxPeFirstFixResult {
    struct AllInView {
        LxSet96 svs;
        double latDeg = 0.0;
        double lonDeg = 0.0;
        double heightM = 0.0;
        double clockBiasM = 0.0;
        double timeCorrS = 0.0;
        double maxResidualM = 0.0;
        uint8_t converged = 0;
        uint8_t valid = 0;
    };

    LxPeFirstFixCandidate fix;
    AllInView allInView;
    float headingRad = 0.0f;
    float headingNormalVar = 0.0f;
    uint8_t velocityValid = 0;
    float speedMps = 0.0f;
    float horizontalVelVarSum = 0.0f;
    uint8_t velocityValid2 = 0;
};

// The first position of the Kalman filter: drops SVs with poor ranges,
// checks the all-in-view solution against the reference position, and
// otherwise solves up to 130 subsets of at most nine SVs to find and leave
// out one or two faulty ones before it reports a weighted mean.
class LxPeFirstFix {
  public:
    static constexpr int kCandidates = 130;  // 1 + 9 + 36 + 84
    static constexpr int kSkySlots = 24;
    static constexpr int kSkyIds = 71;  // SV ids 0..70
    static constexpr uint8_t kNoSlot = 255;
    static constexpr uint32_t kAltSourceTerrain = 3;

    struct SkyView {
        uint8_t slotOf[kSkyIds];
        uint8_t svOf[kSkySlots];
        float azimuthDeg[kSkySlots];
        float elevationDeg[kSkySlots];
    };
    struct Stats {
        int count = 0;
        double spreadM = 0.0;
        double meanHdop = 0.0;
        double meanHeightM = 0.0;
        double heightSpanM = 0.0;
    };

    // altAid is the altitude the embedded least-squares solver reads.
    LxPeFirstFix(LxPeNavMsmtView* msmt, const LxPeEpochSvsView* epochSvs, LxPeZrhCalc* zrh,
                 LxPeSatPosMgr* satPos, LxPeAsstMgr* hub, LxGeoAltTable* terrain,
                 LxPeFirstFixRefPos* refPos, LxPeZrhMeas* altAid);
    LxPeFirstFix(const LxPeFirstFix&) = delete;
    LxPeFirstFix& operator=(const LxPeFirstFix&) = delete;

    bool Compute(const LxPeFirstFixRequest& request, LxPeFirstFixResult* result);

    // Steps, each on the buffers of the running Compute.
    bool IsRefPosUsable();
    void RejectUncertainSvs(LxSet& svs) const;
    void BuildSkyView(LxSet& svs);
    void RemoveBelowMask(LxSet& svs) const;
    // The elevation mask of this epoch: the settings' one, or the low-sky
    // floor when too few SVs stand above it.
    double FirstFixMaskDeg(const LxSet& svs) const;
    // The fewest SVs that make a fix: the request's minimum, and no fewer
    // than the solver's unknowns need.
    int SmallestFixSet() const;
    bool CheckSv(uint16_t svId);
    bool BuildRangeMsmt(uint16_t svId, LxPeZrhMeas* out) const;
    void SelectByMultipath(const LxSet& svs, LxSet& selected) const;
    void SelectHighest(const LxSet& from, int count, LxSet& into) const;
    int GenerateCandidates(const LxSet& svs, bool hdopLimitOnAllInView);
    bool SolveCandidate(const LxSet& svs, uint8_t iterations, bool hdopLimit, bool allInView);
    double CandidateSpread(int leftOut) const;
    Stats ExclusionStats(const LxSet& excluded) const;
    LxPeFirstFixCandidate WeightedMeanPosition(const LxSet& excluded) const;
    int IsolateFaults(const LxSet& selected, const LxPeFirstFixRefPos* ref, bool pairsAllowed);
    int FindCandidate(const LxSet& svs, double smallestSpreadM);
    void BlendWithRefPos(LxPeFirstFixCandidate& c, double distanceM, double radiusM) const;
    // floor(2 t / 3) of the table; negative (no isolation) for fewer than 7 SVs.
    static int IsolationThreshold(int svCount, int excluded);

    // Every SV of the set has the whole milliseconds of its range.
    bool RangesWhole(const LxSet& svs) const;

    // Candidates solved by the last Compute.
    int CandidateCount() const { return count_; }
    uint32_t FirstCallMs() const { return firstCallMs_; }
    uint32_t AltAidSource() const { return altAidSource_; }

  private:
    float ElevationOf(uint16_t svId) const;
    void LogSet(const char* label, const LxSet& set) const;
    void SolveVelocity(LxPeFirstFixResult* result);

    LxPeNavMsmtView* msmt_;
    const LxPeEpochSvsView* epochSvs_;
    LxPeZrhCalc* zrh_;
    LxPeSatPosMgr* satPos_;
    LxPeAsstMgr* hub_;
    LxGeoAltTable* terrain_;
    LxPeFirstFixRefPos* refPos_;
    LxPeZrhMeas* altAid_;
    LxPeLsq lsq_;

    LxPeFirstFixRequest request_;
    double prior_[3] = {};
    uint32_t firstCallMs_ = 0;
    uint8_t firstCallSet_ = 0;
    uint8_t count_ = 0;
    // The candidates and the sky view of the running Compute; they live on
    // its stack.
    LxPeFirstFixCandidate* buffer_ = nullptr;
    SkyView* sky_ = nullptr;
    LxPeFirstFixResult* result_ = nullptr;
    LxPeFirstFixCandidate allInViewCand_;
    uint8_t allInViewCount_ = 0;
    uint32_t altAidSource_ = 0;
};
