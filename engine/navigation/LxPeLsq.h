#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxPeMatrix.h"
#include "engine/frame/LxSet.h"
#include "engine/navigation/LxPeDops.h"
#include "engine/navigation/LxPeFiltLsqTrack.h"
#include "engine/navigation/LxPeNavMsmtView.h"
#include "engine/navigation/LxPeZrhCalc.h"

class LxPeAsstMgr;

struct LxPeLsqRequest {
    const LxSet* svs = nullptr;
    // Per SV the predicted receive-time offset and its uncertainty; an SV id
    // of 0 or above 70 ends the list.
    const LxMeSatAidSet* asstMeas = nullptr;
    const LxSet* extEphSvs = nullptr;
    // A measurement manager whose current epoch times the aiding, or null.
    LxPeNavMsmtView* asstMsmtMgr = nullptr;
    const double* priorPosition = nullptr;  // latitude deg, longitude deg, height m
    double biasBase = 0.0;                  // m
    int32_t timeShiftMs = 0;
    uint32_t passThrough = 0;
    uint32_t cacheRefLms = 0;
    uint8_t iterations = 0;
    uint8_t altAided = 0;
    uint8_t estimateDts = 0;
    uint8_t altMode2D = 0;
    uint8_t wantResiduals = 0;
    uint8_t altAllowed = 0;
    uint8_t altOnlyFew = 0;
    const LxPeGlnsBiasRecord* glnsBias = nullptr;
    double isb = 0.0;
    // Elevation mask (degrees) for the epoch's pseudoranges, judged from the
    // prior position: an SV below it takes no part. -90 keeps every SV.
    double maskAngleDeg = -90.0;
};

struct LxPeLsqResult {
    double latDeg = 0.0;
    double lonDeg = 0.0;
    double heightM = 0.0;
    double clockBiasM = 0.0;
    double timeShiftS = 0.0;  // the time-tag correction
    uint8_t fiveState = 0;
    uint8_t twoDimensional = 0;
    LxSet96 svs;
    LxPeDops dops;
    uint8_t present = 0;
    uint8_t valid = 0;
    uint8_t valid2 = 0;
    uint8_t converged = 0;
    double r = 0.0;  // a-posteriori sigma (m): a position uncertainty is a DOP times r
    double residuals[12] = {};
    int16_t measCount = 0;
};

struct LxPeLsqVelRequest {
    const LxSet* extEphSvs = nullptr;
    const double* position = nullptr;  // latitude deg, longitude deg, height m
    double biasBase = 0.0;
    int32_t timeShiftMs = 0;
    double driftVariance = 0.0;  // (m/s)^2
    uint32_t rrMode = 0;
    int32_t cacheMode = 0;
    uint32_t cacheRefLms = 0;
    int8_t maxRr = 0;
    uint8_t keepVertical = 0;
    uint8_t fixedDrift = 0;
    const LxPeGlnsBiasRecord* glnsBias = nullptr;
    double isb = 0.0;
};

struct LxPeLsqVelResult {
    // A zero record keeps 12 residual slots in each list.
    LxPeLsqVelResult() {
        prioriResiduals.count = LxPeVector12::kCapacity;
        posterioriResiduals.count = LxPeVector12::kCapacity;
    }
    void Clear() { *this = LxPeLsqVelResult(); }

    double velNorth = 0.0;  // m/s
    double velEast = 0.0;
    double velDown = 0.0;
    double drift = 0.0;  // m/s
    double driftVariance = 0.0;
    double velNorthVariance = 0.0;
    double velEastVariance = 0.0;
    LxPeVector12 prioriResiduals;      // m/s
    LxPeVector12 posterioriResiduals;  // cm/s
    uint32_t lms = 0;
};

// Snapshot position and velocity of one epoch, without the Kalman filter's
// memory: the start of a fix and the check of a running one.
class LxPeLsq {
  public:
    static constexpr uint32_t kMaxMeas = 12;
    static constexpr uint32_t kBuildSlots = 24;

    LxPeLsq(LxPeNavMsmtView* msmt, LxPeAsstMgr* hub, LxPeZrhCalc* zrh, LxPeZrhMeas* storedAlt);
    virtual ~LxPeLsq() = default;
    LxPeLsq(const LxPeLsq&) = delete;
    LxPeLsq& operator=(const LxPeLsq&) = delete;

    // Virtual so that the filter's tests can answer for a satellite subset.
    virtual uint8_t LsPos(const LxPeLsqRequest& request, LxPeLsqResult* result);
    virtual uint8_t LsVel(const LxPeLsqVelRequest& request, const LxSet& svs,
                          LxPeLsqVelResult* result);
    virtual uint8_t rr2Vel(const LxPeLsqVelRequest& request, LxPeZrhMeas* rr,
                           LxPeLsqVelResult* result, int8_t* count);

    // One epoch of the comparison track that follows the Kalman fix, then the
    // epoch's pseudorange residuals at the track, logged beside the fix's.
    void FiltLsqNav(const LxPeFiltLsqRequest& request, LxPeFiltLsqFix* fix);
    // [[d, -b], [-c, a]] / (ad - bc); zero for a singular matrix.
    static void Inverse2x2(LxPeMatrix4* out, const LxPeMatrix4& m);

    // 1 when a's first i32 is greater, 0 when equal, -1 when smaller.
    static int CompareFirstI32(const void* a, const void* b);

    int BuildPrFromMeas(const LxPeLsqRequest& request, LxPeZrhMeas* meas, LxSet& used);
    int BuildPrFromAsst(const LxPeLsqRequest& request, LxPeZrhMeas* meas);
    int BuildPrFromAsstMeas(const LxPeLsqRequest& request, LxPeZrhMeas* meas);
    // Drops the pseudoranges of SVs below the request's mask; returns the
    // rows left.
    int ApplyElevationMask(const LxPeLsqRequest& request, int n, LxSet& svs);
    int BuildRrList(const LxSet& svs, int limit, LxPeZrhMeas* out);
    void BuildRr(uint16_t svId, const LxMeSigMeas& meas, LxPeZrhMeas* out) const;
    void AddDriftRow(double variance);
    void AddVerticalRow();

  private:
    LxPeNavMsmtView* msmt_;
    LxPeAsstMgr* hub_;
    LxPeZrhCalc* zrh_;
    LxPeZrhMeas* storedAlt_;
    LxPeZrhOutput model_;
    LxPeMatrix12 W_;
    LxPeMatrix12 N_;
    LxPeMatrix12 b_;
    LxPeZrhMeas meas_[kBuildSlots];
};
