/*
 * Runs a sequential Kalman filter on eight states: north offset and speed, east offset and speed,
 * clock bias and drift, down offset and time shift. Init seeds state and covariance and has to
 * come before SeqSKF, which handles one epoch: it propagates, screens the range rates against one
 * another, then takes the measurements one scalar at a time through the model, the vetter and the
 * covariance update. After a pass the offsets are folded into lla_, accBiasM_ and accDtsMs_ and
 * set to zero, while speeds and drift stay in the state. Passes repeat until the correction is
 * small; an epoch that aborts or does not converge goes back to its propagated state.
 */
#include "engine/navigation/LxPeSeqSkf.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/frame/LxNumeric.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxGeoBoxTable.h"

namespace {

constexpr uint8_t kZoneNav = 111;
constexpr uint8_t kZoneWarn = 107;
constexpr uint8_t kZoneDts = 143;
constexpr const char* kModule = "lxposeng/poscomp/lxpe_sequentialskf";
constexpr double kLightMps = 299792458.0;
// The speed of light times 1e-9: a clock drift of 1 ppb shows as about 0.3 m/s in a range rate.
// kMpsToPpb is the inverse, so 100 ppb and 29.98 m/s are the same drift.
constexpr double kPpbToMps = 0.299792458;
constexpr double kMpsToPpb = 3.33564095198152;
// Both limits are squares and are compared with squared sums: a pass has converged when it moved
// the position by less than 100 m and the velocity by less than 10 m/s.
constexpr double kConvergedDxy2 = 10000.0;
constexpr double kConvergedDv2 = 100.0;
// Range rates that all miss the prediction by at least this much, and
// among themselves by less than the spread, disagree with the drift state
// rather than with the sky (m/s).
constexpr double kAlikeRrLeastMps = 5.0;
constexpr double kAlikeRrSpreadMps = 2.0;

template <typename... Args>
void Log(uint8_t zone, const char* format, Args... args) {
    // The arguments are evaluated by the caller even when the zone is off; only the formatting is
    // saved.
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

bool IsGlonass(int sv) {
    return sv >= 52 && sv <= 65;
}
bool IsSbas(int sv) {
    return sv >= 33 && sv <= 51;
}

// ProcessMeas skips a kind that is not listed here without touching the state, so a new kind must
// be added here as well as in the model.
bool IsProcessed(int32_t kind) {
    switch (kind) {
        case ZRH_MEAS_PR:
        case ZRH_MEAS_DTS:
        case ZRH_MEAS_RR:
        case ZRH_MEAS_ALT:
        case ZRH_MEAS_VX:
        case ZRH_MEAS_VY:
        case ZRH_MEAS_LAT:
        case ZRH_MEAS_LON:
            return true;
        default:
            return false;
    }
}

// IsNotMember gives 0 for a member. The range test comes first because a satellite id is taken as
// a bit number in 32-bit words; a null set or an id outside it counts as not in the set.
bool InSet(const LxSet* set, int member) {
    return set != nullptr && member >= 0 && member < 32 * set->WordCount() &&
           set->IsNotMember(static_cast<uint32_t>(member)) == 0;
}

// A null set or an id beyond the set's words is dropped silently, so callers may pass optional
// sets and unchecked ids.
void AddTo(LxSet* set, int member) {
    if (set != nullptr && member >= 0 && member < 32 * set->WordCount()) {
        set->Add(static_cast<uint32_t>(member));
    }
}

// Elements (i, j) counted from 1.
void Put(LxPeMatrix12& P, int i, int j, double value) {
    // Writes this one element and not its mirror; a caller that changes an off-diagonal element
    // must also write (j, i), or the matrix stops being symmetric.
    P.Set(i - 1, j - 1, value);
}

double Get(const LxPeMatrix12& P, int i, int j) {
    return P.At1(i, j);
}

// A variance that shrinks towards zero makes the gain vanish, and the filter would then ignore new
// measurements. The floor lifts the diagonal element and leaves the covariances as they are.
void FloorAt(LxPeMatrix12& P, int i, double floor) {
    if (Get(P, i, i) < floor) {
        Put(P, i, i, floor);
    }
}

// F P F' for F the identity with dt coupling each position-like state to its
// rate: north (1,2), east (3,4) and clock bias to drift (5,6), over the
// leading n rows and columns. With N the size is known and the loops unroll;
// the order of the steps is the same either way.
template <int N>
void CoupleRates(LxPeMatrix12& P, int n, double dt) {
    static constexpr int kPairs[3][2] = {{1, 2}, {3, 4}, {5, 6}};
    const int count = N > 0 ? N : n;
    // First the rows, which gives F P. With P(1,1) = 4, P(2,2) = 1, no covariance and dt = 1, this
    // pass leaves P(1,1) at 4 and makes P(1,2) = 1.
    for (const auto& pair : kPairs) {
        for (int c = 1; c <= count; ++c) {
            Put(P, pair[0], c, Get(P, pair[0], c) + dt * Get(P, pair[1], c));
        }
    }
    // Then the columns, working on the rows already changed, which gives F P F'. In the same
    // example P(1,1) becomes 4 + 1 = 5 and P(2,1) becomes 1, so the result is symmetric again.
    for (const auto& pair : kPairs) {
        for (int r = 1; r <= count; ++r) {
            Put(P, r, pair[0], Get(P, r, pair[0]) + dt * Get(P, r, pair[1]));
        }
    }
}

// A measurement row whose entries outside the columns Cols (in increasing
// order) are zero. Every sum runs over those columns in the order of the
// full one: a skipped term is an exact zero, which leaves a finite sum as it
// was, bit for bit.
template <int... Cols>
struct SparseRow {
    static bool Fits(const double* h) {
        // One bit per kept column: columns 1, 3 and 5 give 2 + 8 + 32 = 42. A nonzero entry at a
        // clear bit means the short sums would lose a term, so the row does not fit.
        constexpr uint32_t kKept = ((1u << Cols) | ...);
        for (int j = 0; j < LxPeSeqSkf::kStates; ++j) {
            if ((kKept & (1u << j)) == 0 && h[j] != 0.0) {
                return false;
            }
        }
        return true;
    }

    // pht = P h; returns s + h . pht.
    static double Gain(const LxPeMatrix12& P, const double* h, double s, double* pht) {
        // The caller passes the measurement variance in as s and gets back the innovation variance
        // h P h' + R. pht has to be complete before the second sum reads it.
        for (int i = 0; i < LxPeSeqSkf::kStates; ++i) {
            double sum = 0.0;
            ((sum += P.Get(i, Cols) * h[Cols]), ...);
            pht[i] = sum;
        }
        ((s += h[Cols] * pht[Cols]), ...);
        return s;
    }
};

// Element (I, J) of the upper triangle becomes P(I, J) - k[I] pht[J], and
// (J, I) takes the same value; each element reads only its own old value, so
// the order of the elements does not matter. Spelled out element by element:
// the loop over a triangle costs more than the arithmetic.
template <int I, int J>
void SubOuterElement(LxPeMatrix12& P, const double* k, const double* pht) {
    // With k = pht / s the subtracted product is symmetric in exact arithmetic. Writing one value
    // to both halves keeps rounding from pulling them apart over many updates.
    const double value = P.Get(I, J) - k[I] * pht[J];
    P.Set(I, J, value);
    if constexpr (I != J) {
        P.Set(J, I, value);
    }
}

template <int I, int... J>
void SubOuterRow(LxPeMatrix12& P, const double* k, const double* pht,
                 std::integer_sequence<int, J...>) {
    (SubOuterElement<I, I + J>(P, k, pht), ...);
}

template <int... I>
void SubSymOuter(LxPeMatrix12& P, const double* k, const double* pht,
                 std::integer_sequence<int, I...>) {
    (SubOuterRow<I>(P, k, pht, std::make_integer_sequence<int, LxPeSeqSkf::kStates - I>()), ...);
}

}  // namespace

LxPeSeqSkf::LxPeSeqSkf(LxPeNavMsmtView* msmt, LxPeSkfNeighbours* neighbours,
                       const LxPeSkfSettings* settings, LxPeAsstMgr* hub, LxPeZrhCalc* zrh,
                       LxPeVetter* vetter, LxGeoAltTable* geo)
    : msmt_(msmt),
      neighbours_(neighbours),
      settings_(settings),
      hub_(hub),
      zrh_(zrh),
      vetter_(vetter),
      geo_(geo) {
    // The matrices stay at 1 by 1 until Init or ResetPosSpdCov gives P_ its full size.
    x_.count = kStates;
    P_.ResizeZero(1, 1);
    saved_.ResizeZero(1, 1);
    for (float& f : slots_) {
        f = 1e6f;
    }
    // The model writes its angles into this object's own arrays, and Evaluate reads them there;
    // these pointers are valid only while this object stays where it is.
    model_.elevations = modelElev_;
    model_.azimuths = modelAzim_;
}

// Starts the filter afresh around the given position. drift[0] is the clock drift in ppb and
// drift[1] its variance in ppb squared. The horizontal sigma does not depend on the source of the
// position; only the vertical one does.
void LxPeSeqSkf::Init(const LxPeSkfStart& start, const float drift[2], bool unknownVelocity,
                      uint32_t timeSigmaUs, uint32_t timeMs) {
    const char* source = start.source == 3   ? "NVRAM pos "
                         : start.source == 4 ? "doppler-nav pos "
                         : start.source == 1 ? "recent pos "
                                             : "pos ";
    Log(kZoneNav, "<SKFNAV> ... INITIALIZE KF (%s) with ", kVersion);
    Log(kZoneNav, "%s", source);
    Log(kZoneNav, "[%10.5f, %11.5f, %1.0fm]\n", start.latDeg, start.lonDeg, start.altM);

    x_ = LxPeVector12();
    x_.count = kStates;
    P_.ResizeZero(kStates, kStates);
    lla_[0] = start.latDeg;
    lla_[1] = start.lonDeg;
    lla_[2] = start.altM;
    lastSqCorrection_ = 99000.0;
    accBiasM_ = 0.0;

    const bool timeKnown = neighbours_ != nullptr && neighbours_->IsTimeKnown();
    // Without a known time the sigma is one minute, 3600 s squared. Otherwise it comes from
    // timeSigmaUs: 500000 us is 0.5 s and gives 0.25.
    double p88 = 3600.0;
    if (timeKnown) {
        const double s = timeSigmaUs * static_cast<double>(1e-6f);
        p88 = s * s;
    }

    x_.values[5] = drift[0] * kPpbToMps;
    // A variance takes the unit factor twice: 10000 ppb squared, a sigma of 100 ppb, becomes about
    // 899, a sigma of about 30 m/s.
    const double p66 = drift[1] * kPpbToMps * kPpbToMps;
    Log(kZoneNav, "<SKFNAV> ... bcDot: %1.0fppb, sigma: %1.0fppb\n", x_.values[5] * kMpsToPpb,
        std::sqrt(p66) * kMpsToPpb);

    // As sigmas: 3 km north and east, 1 m/s or 300 m/s for the speeds, 150 km for the clock bias,
    // and 100 m or 2 km for the vertical. The covariances start at zero from ResizeZero.
    Put(P_, 1, 1, 9000000.0);
    Put(P_, 3, 3, 9000000.0);
    Put(P_, 2, 2, unknownVelocity ? 90000.0 : 1.0);
    Put(P_, 4, 4, unknownVelocity ? 90000.0 : 1.0);
    Put(P_, 5, 5, 2.25e10);
    Put(P_, 6, 6, p66);
    Put(P_, 7, 7, start.source == 1 ? 10000.0 : 4000000.0);
    Put(P_, 8, 8, p88);

    vertNoiseScale_ = static_cast<double>(0.067f);
    extLocCount_ = 0;
    valid_ = 0;
    solutionCount_ = 0;
    currentTimeMs = timeMs;
    startTimeMs_ = timeMs;
}

void LxPeSeqSkf::Init(const Start& start) {
    float drift[2] = {0.0f, 0.0f};
    if (hub_ != nullptr) {
        double offset = 0.0;
        double unc = 0.0;
        hub_->GetOscMgr().GetOscOff(&offset, &unc);
        // The oscillator manager's figures are fractions, scaled here to ppb. An offset of 5e-7
        // becomes 500 ppb, and an uncertainty of 1e-7 becomes 100 ppb, passed on squared as 10000.
        drift[0] = static_cast<float>(offset * 1e9);
        drift[1] = static_cast<float>(unc * 1e9 * unc * 1e9);
    }
    LxPeSkfStart s;
    s.latDeg = start.latDeg;
    s.lonDeg = start.lonDeg;
    s.altM = start.altM;
    s.source = start.source;
    Init(s, drift, start.airborne != 0, start.timeUncUs, start.lms);
}

void LxPeSeqSkf::ShiftWholeMs(int32_t k) {
    // Moves whole milliseconds between the time shift and the clock bias: k = 1 adds 299792.458 m
    // to the bias and takes 1 ms off the shift. The two must change together.
    accBiasM_ += k * (kLightMps * 0.001);
    accDtsMs_ -= k;
}

// Reopens the uncertainty of position and speed while lla_, the state and the drift variance are
// kept. With timeFloor the time sigma is raised to at least 1 s; the bias variance grows by that
// of 3 km.
void LxPeSeqSkf::ResetPosSpdCov(bool timeFloor, bool unknownVelocity) {
    // These three have to be read before ResizeZero clears the matrix, which also drops all
    // covariances between states.
    const double p55 = Get(P_, 5, 5);
    const double p66 = Get(P_, 6, 6);
    const double p88 = Get(P_, 8, 8);
    P_.ResizeZero(kStates, kStates);
    Put(P_, 1, 1, 9000000.0);
    Put(P_, 3, 3, 9000000.0);
    Put(P_, 2, 2, unknownVelocity ? 90000.0 : 1.0);
    Put(P_, 4, 4, unknownVelocity ? 90000.0 : 1.0);
    Put(P_, 5, 5, p55 + 9000000.0);
    Put(P_, 6, 6, p66);
    Put(P_, 7, 7, 10000.0);
    Put(P_, 8, 8, timeFloor ? std::fmax(p88, 1.0) : p88);
    vertNoiseScale_ = static_cast<double>(0.067f);
    valid_ = 0;
    // Remembered so that ProcessMeas does not use the terrain altitude during the update in which
    // the reset happened; the vetter gets the number too.
    resetUpdateCount_ = updateCount;
}

void LxPeSeqSkf::ResetPosSpdCov(bool largeTimeUnc, bool airborne, uint32_t lms) {
    (void)lms;
    ResetPosSpdCov(largeTimeUnc, airborne);
}

// Builds the noise added over one interval. It has a side effect: the vertical scale it settles on
// is stored in vertNoiseScale_ and is the starting value of the next call, until Init or a reset
// puts back 0.067.
LxPeSeqSkf::ProcessNoise LxPeSeqSkf::ComputeProcessNoise(const LxPeSkfUpdateParams& params) {
    double T = std::fabs(params.dt);
    double T2 = params.dt * params.dt;
    // Noise stops growing after one minute, so a long gap does not inflate the covariance without
    // bound here. PropagateCov still couples the states with the full dt.
    if (T > 60.0) {
        T = 60.0;
        T2 = 3600.0;
    }
    const bool shortInterval = T < 10.0;
    double s = vertNoiseScale_;
    // In the first 30 s the drift noise is fixed at 5, and neither the clock factor nor the 2.5
    // limit applies unless tightNoise overrides it.
    const bool young = AgeMs() < 30000;
    double q = young ? 5.0 : params.driftNoise;
    if (shortInterval && params.dynamicsClass < 2 && geo_ != nullptr) {
        LxGeoAltAid aid;
        if (geo_->GetTerrainAltitude(&aid, lla_, params.lookupDisabled, params.lookupTimeMs)) {
            s = 0.01;
        }
    }
    if (params.tightNoise != 0) {
        q = 0.01;
        s = 0.01;
    } else if (!young) {
        const double factor = settings_ != nullptr ? settings_->clockNoiseFactor : 1.0;
        q = std::fmin(q * factor, 2.5);
    }
    q = std::fmin(T * q, static_cast<double>(params.driftNoiseCap));
    // Applied after the cap, so the floor of 50 wins even when driftNoiseCap is smaller.
    if (params.driftFloor != 0 && params.motionFigure > 5.0) {
        q = std::fmax(q, 50.0);
    }

    const double a = params.accelSigma;
    const double a2 = static_cast<double>(static_cast<float>(a * a));
    const double vN = x_.values[1];
    const double vE = x_.values[3];
    const double c1 = (q * kPpbToMps) * (q * kPpbToMps);
    ProcessNoise n;
    const double pp = a * 0.5 * T2;
    // With an acceleration sigma of 1 and T = 1 s, pp is 0.5 and Qpp is 0.25 * 350 = 87.5 m
    // squared. The test on T avoids a division by zero.
    n.Qpp = T > 0.0 ? pp * pp * (350.0 / T) : 0.0;
    n.Qpv = T2 * T * a2 * 0.5;
    n.Qvv = T2 * a2;
    // The bias noise has a floor of 9, a sigma of 3 m. With q = 1 and T = 1, c1 is about 0.09 and
    // 75 * c1 about 6.7, so the floor applies.
    n.Qbb = std::fmax(75.0 * T2 * c1, 9.0);
    n.Qbd = T * c1;
    n.Qdd = c1;
    // The scale s acts like a ground slope on the distance travelled: 30 m/s over 10 s at 0.067
    // gives 20.1 m, or 404 m squared, on top of the acceleration part. The sum is at least 25, a
    // sigma of 5 m.
    n.Qvert = std::fmax(n.Qpp * s * s + (vE * vE + vN * vN) * T2 * s * s, 25.0);
    const double d = T * params.timeOffsetRate / kLightMps;
    n.Qdts = d * d;
    vertNoiseScale_ = s;
    return n;
}

void LxPeSeqSkf::PropagateCov(LxPeMatrix12& P, const ProcessNoise& q, double dt) {
    // The full-size matrix takes the unrolled loops; another size takes the general ones. The
    // noise terms below reach element (8, 8), so at least eight rows are needed.
    if (P.Rows() == kStates) {
        CoupleRates<kStates>(P, kStates, dt);
    } else {
        CoupleRates<0>(P, P.Rows(), dt);
    }
    // Adds an off-diagonal term to both mirrored elements, and a diagonal one once.
    auto add = [&P](int i, int j, double v) {
        Put(P, i, j, Get(P, i, j) + v);
        if (i != j) {
            Put(P, j, i, Get(P, j, i) + v);
        }
    };
    add(1, 1, q.Qpp);
    add(3, 3, q.Qpp);
    add(1, 2, q.Qpv);
    add(3, 4, q.Qpv);
    add(2, 2, q.Qvv);
    add(4, 4, q.Qvv);
    add(5, 5, q.Qbb);
    add(5, 6, q.Qbd);
    add(6, 6, q.Qdd);
    add(7, 7, q.Qvert);
    add(8, 8, q.Qdts);
}

// Carries state and covariance over dt. The variance floors and the time sigma step also run when
// dt is zero.
void LxPeSeqSkf::Propagate(const LxPeSkfUpdateParams& params) {
    const double dt = params.dt;
    double* x = x_.values;
    if (dt != 0.0) {
        x[0] += dt * x[1];
        x[2] += dt * x[3];
        x[4] += dt * x[5];
        if (updateCount > 1) {
            // There is no vertical speed state, so the rate comes from the caller and its
            // uncertainty is added by hand. The figure is multiplied by dt squared and by 4, which
            // doubles the sigma: 0.25 over 1 s adds 1 m squared.
            x[6] += dt * params.downRate;
            Put(P_, 7, 7, Get(P_, 7, 7) + params.vertAccelVariance * 4.0 * dt * dt);
        }
        PropagateCov(P_, ComputeProcessNoise(params), dt);
    }
    // Least sigmas: 2 m for the horizontal position, about 0.28 m/s for the speeds, and 1 m or 5 m
    // for the vertical, depending on the dynamics class.
    FloorAt(P_, 1, 4.0);
    FloorAt(P_, 3, 4.0);
    FloorAt(P_, 2, 0.077);
    FloorAt(P_, 4, 0.077);
    FloorAt(P_, 7, params.dynamicsClass < 2 ? 1.0 : 25.0);
    // A one-shot request: the time variance is raised to the caller's sigma if it was smaller, and
    // the flag is cleared so that the next epoch does not repeat it.
    if (timeOffsetFlag != 0) {
        const double sigmaS = params.timeSigmaUs * static_cast<double>(1e-6f);
        Log(kZoneNav, "<SKFNAV> Prop dts %.3f %.3f\n", std::sqrt(Get(P_, 8, 8)), sigmaS);
        Put(P_, 8, 8, std::fmax(Get(P_, 8, 8), sigmaS * sigmaS));
        timeOffsetFlag = 0;
    }
}

LxPeZrhInput LxPeSeqSkf::ModelInput(const LxPeSkfUpdateParams& params) const {
    LxPeZrhInput in;
    // The input points at the live state, position, bias and time shift rather than at copies, so
    // a later change of the filter shows through it.
    in.state = x_.values;
    in.position = lla_;
    in.biasBase = &accBiasM_;
    in.timeMs = &accDtsMs_;
    in.callingFunction = CALLING_FROMKF;
    in.cacheRefLms = params.cacheRefLms;
    in.glnsBias = params.glnsBias;
    in.isb = params.isb;
    in.extEphSvs = params.extEphSvs;
    // The age variance of the model applies once the filter has run a minute.
    in.epochMs = (params.noAgeFlag == 0 && AgeMs() > 60000) ? AgeMs() : 0;
    return in;
}

// Runs the model for one measurement. Its row, variance, observed and predicted values land in
// model_, where the next call replaces them, so the caller must use them before evaluating again.
uint32_t LxPeSeqSkf::Evaluate(const LxPeSkfUpdateParams& params, LxPeZrhMeas* meas, int index,
                              bool screening, double angles[2]) {
    if (zrh_ == nullptr) {
        return LxPeZrhCalc::kFailed;
    }
    LxPeZrhInput in = ModelInput(params);
    in.screening = screening ? 1 : 0;
    // Cleared first, so a kind for which the model sets no angles yields zeros and not those of
    // the previous satellite.
    modelElev_[1] = modelAzim_[1] = 0.0;
    const LxPeZrhMeas& m = meas[index];
    // Only a pseudorange whose intMs is -1 asks the model to settle its whole milliseconds.
    const uint8_t resolve = m.kind == ZRH_MEAS_PR && m.intMs == -1 ? 1 : 0;
    const uint32_t status = zrh_->computeZRHAt(in, model_, meas, index, resolve);
    angles[0] = modelElev_[1];
    angles[1] = modelAzim_[1];
    return status;
}

int LxPeSeqSkf::CountScreenableRr(const LxPeZrhMeas* meas, int count) {
    if (meas == nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 1420);
        return 0;
    }
    int n = 0;
    for (int i = 0; i < count; ++i) {
        if (meas[i].kind == ZRH_MEAS_RR && meas[i].used != 0 && meas[i].used2 != 0) {
            ++n;
        }
    }
    return n;
}

// Drops range rates that stand out from the others before the filter sees them. The residuals are
// compared among themselves, so the test does not depend on the filter's own variances.
void LxPeSeqSkf::ScreenRangeRates(const LxPeSkfUpdateParams& params, LxPeZrhMeas* meas, int count) {
    if (meas == nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 806);
        return;
    }
    if (count < 1) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 807);
        return;
    }
    // The negated comparison also turns away a NaN. At least five usable range rates are needed,
    // and the first update has no earlier solution to compare with.
    if (!(params.vertAccelVariance <= 2.25) || CountScreenableRr(meas, count) <= 4 ||
        params.dopplerChecks == 0 || updateCount == 0) {
        return;
    }
    struct Recorded {
        int32_t value;  // 0.1 m/s, plus one
        int16_t svId;
        int index;
    };
    Recorded recorded[LxPeVector12::kCapacity * 8];
    int n = 0;
    constexpr int kMost = static_cast<int>(sizeof(recorded) / sizeof(recorded[0]));
    double residualsMps[kMost];
    for (int i = 0; i < count && n < kMost; ++i) {
        const LxPeZrhMeas& m = meas[i];
        if (m.kind != ZRH_MEAS_RR || m.used == 0 || m.used2 == 0) {
            continue;
        }
        double angles[2];
        const uint32_t status = Evaluate(params, meas, i, true, angles);
        // A failure ends the collection but keeps the residuals gathered so far; another status
        // that is not done skips just this measurement.
        if (status == LxPeZrhCalc::kFailed) {
            break;
        }
        if (status != LxPeZrhCalc::kDone) {
            continue;
        }
        const double e = model_.z.values[0] - model_.predicted.values[0];
        residualsMps[n] = e;
        // Tenths of m/s, cut to a whole number after adding one: 2.34 m/s gives 24.4 and is stored
        // as 24. The sign is lost here but kept in residualsMps for the drift test.
        recorded[n++] = {static_cast<int32_t>(std::trunc(std::fabs(e) * 10.0 + 1.0)), m.svId, i};
    }
    if (n <= 4) {
        return;
    }
    // Tested before any removal: when all of them miss alike, the drift is corrected and no range
    // rate is dropped in this screening.
    if (ReseedDriftFromRangeRates(residualsMps, n, params.dt)) {
        return;
    }
    int32_t sorted[kMost];
    for (int i = 0; i < n; ++i) {
        sorted[i] = recorded[i].value;
    }
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int i = 0; i + 1 < n; ++i) {
            if (sorted[i] > sorted[i + 1]) {
                const int32_t t = sorted[i];
                sorted[i] = sorted[i + 1];
                sorted[i + 1] = t;
                swapped = true;
            }
        }
    }
    // The limit is four times the fourth smallest value, but not below 20 or 30. For 3, 4, 5, 6
    // and 90 that is 24, raised to 30 when not strict, so 90 is dropped. For 5, 8, 10, 12 and 60
    // it is 48, and 60 goes.
    const int32_t floor = params.strictDoppler != 0 ? 20 : 30;
    const int32_t limit = 4 * sorted[3] > floor ? 4 * sorted[3] : floor;
    for (int i = 0; i < n; ++i) {
        if (recorded[i].value <= limit) {
            continue;
        }
        LxPeZrhMeas& m = meas[recorded[i].index];
        // ProcessMeas looks at used alone, while the screening looks at both flags; clearing both
        // keeps the range rate out of either.
        m.used = 0;
        m.used2 = 0;
        if (neighbours_ != nullptr) {
            neighbours_->ClearSvBits(static_cast<uint16_t>(m.svId),
                                     LxPeSkfNeighbours::kRrAvailable | LxPeSkfNeighbours::kRrUsed);
        }
        Log(kZoneNav, "<SKFNAV>SvId(%d) Bad Dop resid:%ld time:%ldms lim:%ld\n",
            static_cast<int>(m.svId), static_cast<long>(recorded[i].value),
            static_cast<long>(m.lms), static_cast<long>(limit));
    }
}

bool LxPeSeqSkf::ReseedDriftFromRangeRates(const double* residualsMps, int n, double dt) {
    if (residualsMps == nullptr || n <= 4) {
        return false;
    }
    double lowest = residualsMps[0];
    double highest = residualsMps[0];
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        lowest = std::fmin(lowest, residualsMps[i]);
        highest = std::fmax(highest, residualsMps[i]);
        sum += residualsMps[i];
    }
    // A velocity error shows in each range rate through that satellite's
    // line of sight, so satellites spread over the sky disagree by
    // different amounts; only the clock drift enters every range rate
    // alike. Range rates that all miss by the same amount, well beyond
    // their noise, measure the drift state's own error: left there, the
    // Vetter check would reject every one of them against a drift variance
    // that the steady clock has shrunk, and the drift would never be
    // corrected again.
    const bool sameSign = lowest > 0.0 || highest < 0.0;
    // For residuals of one sign, the one nearest zero is at one end of the range, so the smaller
    // magnitude of the two ends is the smallest of all.
    const double least = std::fmin(std::fabs(lowest), std::fabs(highest));
    if (!sameSign || least < kAlikeRrLeastMps || highest - lowest > kAlikeRrSpreadMps) {
        return false;
    }
    // Residuals of 6.0, 6.3, 6.1, 6.4 and 6.2 have a spread of 0.4 and a least miss of 6.0, so
    // both tests pass. Their mean of 6.2 m/s moves the drift by about 20.7 ppb.
    const double offset = sum / n;
    double* x = x_.values;
    // The bias was propagated with the wrong drift too.
    x[4] += std::fabs(dt) * offset;
    // SeqSKF copied the state before the screening, so an epoch that fails undoes this step too.
    // The covariance is left as it was.
    x[5] += offset;
    Log(kZoneNav, "<SKFNAV> Rr all off by %.1f m/s (spread %.1f): drift reseeded to %.0f ppb\n",
        offset, highest - lowest, x[5] * kMpsToPpb);
    return true;
}

// Withdraws the mark that this satellite, or the known time, is in use, so the neighbours do not
// count what the model could not evaluate. The measurement's own flags are left alone.
void LxPeSeqSkf::OnModelFailure(const LxPeZrhMeas& m) {
    const uint16_t sv = static_cast<uint16_t>(m.svId);
    switch (m.kind) {
        case ZRH_MEAS_PR:
            if (neighbours_ != nullptr) {
                neighbours_->ClearSvBits(sv, LxPeSkfNeighbours::kPrUsed);
            }
            break;
        case ZRH_MEAS_DTS:
            if (neighbours_ != nullptr) {
                neighbours_->ClearTimeKnown();
            }
            break;
        case ZRH_MEAS_RR:
            if (neighbours_ != nullptr) {
                neighbours_->ClearSvBits(sv, LxPeSkfNeighbours::kRrUsed);
            }
            break;
        case ZRH_MEAS_ALT:
            LxUtils::Assert(LxUtils::Instance(), kModule, 926);
            break;
        default:
            break;
    }
}

void LxPeSeqSkf::RecordUsedMeas(LxPeSkfUpdateIo& io, const LxPeZrhMeas& m) {
    if (m.kind == ZRH_MEAS_PR) {
        AddTo(io.prUsedSvs, m.svId);
        // Slots start at satellite id 1, and the test keeps the index inside the array. The level
        // is rounded and stored as the bits of a signed 16-bit number, so -130 is held as 65406.
        if (io.signalDbm != nullptr && m.svId >= 1 && m.svId <= LxPeSkfUpdateIo::kSignalSlots) {
            io.signalDbm[m.svId - 1] =
                static_cast<uint16_t>(static_cast<int16_t>(lxutl_RoundToInt(m.ss)));
        }
    } else if (m.kind == ZRH_MEAS_RR) {
        AddTo(io.rrUsedSvs, m.svId);
    } else if (m.kind == ZRH_MEAS_LAT) {
        // Goes up in each pass that accepts a latitude, so it can exceed the number of fixes;
        // ProcessMeas only tests whether it is above zero.
        ++extLocCount_;
    }
}

void LxPeSeqSkf::PushCorrection(double squaredCorrection) {
    if (ringIndex_ > 2) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 981);
        ringIndex_ = 0;
    }
    // Keeps the last three horizontal corrections in metres; the index runs 0, 1, 2 and then back
    // to 0, overwriting the oldest.
    ring_[ringIndex_] = std::sqrt(squaredCorrection);
    ringIndex_ = static_cast<uint8_t>(ringIndex_ == 2 ? 0 : ringIndex_ + 1);
}

// Counts satellites, not measurements: two pseudoranges of one satellite fill one place, and the
// used flag is not looked at.
void LxPeSeqSkf::BuildPrSvSet(const LxPeZrhMeas* meas, int count, LxSet& out) {
    out.Clear();
    for (int i = 0; i < count; ++i) {
        if (meas[i].kind == ZRH_MEAS_PR) {
            AddTo(&out, meas[i].svId);
        }
    }
}

void LxPeSeqSkf::RemoveRangeRatesOfSv(LxPeZrhMeas* meas, int count, int16_t svId,
                                      double motionFigure) {
    // Below a motion figure of 3 the range rates stay in use; a NaN also returns here.
    if (!(motionFigure >= 3.0)) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (meas[i].kind == ZRH_MEAS_RR && meas[i].svId == svId) {
            meas[i].used = 0;
            meas[i].used2 = 0;
        }
    }
    if (neighbours_ != nullptr) {
        neighbours_->ClearSvBits(static_cast<uint16_t>(svId),
                                 LxPeSkfNeighbours::kRrAvailable | LxPeSkfNeighbours::kRrUsed);
    }
}

// Applies the measurement held in model_ to state and covariance. With one state, P = 100, R = 25
// and h = 1, s is 125 and the gain 0.8: a residual of 10 moves the state by 8, and P drops to 20.
void LxPeSeqSkf::ScalarUpdate(double residual) {
    // Worked on the covariance in place, in the same order of operations as
    // element by element.
    double h[kStates];
    for (int i = 0; i < kStates; ++i) {
        h[i] = model_.H.Get(0, i);
    }
    // A pseudorange's row holds the position, bias and time-shift columns, a
    // range rate's the velocity and drift columns; the zero columns add only
    // zeros to each sum.
    using PrRow = SparseRow<0, 2, 4, 6, 7>;
    using RrRow = SparseRow<1, 3, 5>;
    double pht[kStates];
    double s = model_.R.values[0];
    if (PrRow::Fits(h)) {
        s = PrRow::Gain(P_, h, s, pht);
    } else if (RrRow::Fits(h)) {
        s = RrRow::Gain(P_, h, s, pht);
    } else {
        P_.MulVecBlock<kStates>(h, pht);
        for (int j = 0; j < kStates; ++j) {
            s += h[j] * pht[j];
        }
    }
    // An innovation variance that is zero, negative or NaN would give a useless gain, so the
    // measurement leaves both state and covariance untouched.
    if (!(s > 0.0)) {
        return;
    }
    double k[kStates];
    for (int i = 0; i < kStates; ++i) {
        k[i] = pht[i] / s;
        x_.values[i] += k[i] * residual;
    }
    SubSymOuter(P_, k, pht, std::make_integer_sequence<int, kStates>());
}

// Takes one measurement from the model through the vetter to the update. kDone also covers skipped
// and rejected measurements; kAbort ends the whole epoch.
LxPeSeqSkf::Outcome LxPeSeqSkf::ProcessMeas(const LxPeSkfUpdateParams& params, LxPeSkfUpdateIo& io,
                                            int index) {
    LxPeZrhMeas* meas = io.meas;
    LxPeZrhMeas& m = meas[index];
    if (m.used == 0 || !IsProcessed(m.kind)) {
        return Outcome::kDone;
    }
    const int sv = m.svId;
    const bool pr = m.kind == ZRH_MEAS_PR;
    const bool rr = m.kind == ZRH_MEAS_RR;
    double angles[2] = {};
    const uint32_t status = Evaluate(params, meas, index, false, angles);
    if (status != LxPeZrhCalc::kDone) {
        OnModelFailure(m);
        // A satellite in tolerantSvs may fail in the model without ending the epoch. This has to
        // be tested before the failure status below, which aborts.
        if (InSet(params.tolerantSvs, sv)) {
            return Outcome::kDone;
        }
        if (status == LxPeZrhCalc::kFailed) {
            Log(kZoneWarn, "<SKFNAV> SequentialSKF ComputeZRH failure, svId %d, dts=%5.3fs\n", sv,
                accDtsMs_ * 0.001);
            return Outcome::kAbort;
        }
        if (status == LxPeZrhCalc::kBelowHorizon) {
            return Outcome::kDone;
        }
    }
    if ((pr || rr) && neighbours_ != nullptr) {
        neighbours_->SetSvAngles(static_cast<uint16_t>(sv), static_cast<int16_t>(angles[0]),
                                 static_cast<int16_t>(angles[1]));
    }
    const double e = model_.z.values[0] - model_.predicted.values[0];
    if (pr && IsGlonass(sv)) {
        Log(kZoneNav, "GLNSMEAS USED %d: PrIntMs=%ld, Res:%lf\n", sv, static_cast<long>(m.intMs),
            e);
    }
    if (IsSbas(sv)) {
        Log(kZoneNav, "WAASMEAS USED %d: PrIntMs=%ld, Res:%lf\n", sv, static_cast<long>(m.intMs),
            e);
    }

    const double p11 = P_.At1(1, 1);
    const double p33 = P_.At1(3, 3);
    bool trusted = false;
    if (extLocCount_ > 0 && params.noDrCheck == 0 &&
        !(neighbours_ != nullptr && neighbours_->DrFarFrom(lla_, 50.0, 0, 0))) {
        // Trusted needs an external location accepted since Init, no disagreement with dead
        // reckoning, and a combined horizontal variance below 225, which is 15 m. Without
        // neighbours the dead reckoning part counts as passed.
        trusted = p11 + p33 < 225.0;
    }

    bool terrainFound = false;
    double terrainAlt = 0.0;
    double terrainSigma = 1000.0;
    // The terrain altitude helps to judge a pseudorange only after 30 updates and not in the
    // update of a reset, when the position used for the lookup may be poor.
    if (pr && params.terrain != 0 && params.dopplerChecks != 0 && updateCount > 30 &&
        updateCount != resetUpdateCount_ && geo_ != nullptr) {
        LxGeoAltAid aid;
        if (geo_->GetTerrainAltitude(&aid, lla_, 0, params.lookupTimeMs)) {
            terrainFound = true;
            terrainAlt = aid.altitudeM;
            terrainSigma = aid.uncertaintyM;
            double drAlt = 0.0;
            double drSigma = 0.0;
            // The dead reckoning altitude takes the place of the terrain value, but only where the
            // lookup itself succeeded.
            if (params.drAltitude != 0 && neighbours_ != nullptr &&
                neighbours_->DrAltitude(&drAlt, &drSigma)) {
                terrainAlt = drAlt;
                terrainSigma = drSigma;
            }
        }
    }

    bool crossFlag = false;
    if ((pr || rr) && msmt_ != nullptr) {
        const LxMeSigMeas* cur = msmt_->GetMeas(static_cast<uint16_t>(sv), false, false);
        crossFlag = cur != nullptr && cur->Has(LxMeSigMeas::kCrossCorrelation);
    }

    bool rejected = false;
    if (vetter_ != nullptr) {
        // A fresh copy per measurement, so what is filled in here does not carry over to the next
        // one. Without a vetter nothing is rejected.
        LxPeVetterInput v = params.vetter;
        v.residualM = e;
        v.meas = &m;
        v.prUsed = prUsed_;
        v.rrUsed = rrUsed_;
        v.trusted = trusted ? 1 : 0;
        v.heightM = lla_[2];
        v.posVarianceSum = p11 + p33 + P_.At1(7, 7) + P_.At1(5, 5);
        v.velVarianceSum = P_.At1(2, 2) + P_.At1(4, 4) + P_.At1(6, 6);
        v.p55 = P_.At1(5, 5);
        v.updateCount = updateCount;
        v.resetUpdateCount = resetUpdateCount_;
        v.flagE = params.dopplerChecks;
        v.dynamics = params.dynamicsClass;
        v.terrainFound = terrainFound ? 1 : 0;
        v.terrainAltM = terrainAlt;
        v.terrainSigmaM = terrainSigma;
        v.crossCorr = crossFlag ? 1 : 0;
        rejected = vetter_->Check(v);
        if (rejected) {
            // The flag stays cleared in the caller's array, so a measurement rejected in one pass
            // is also skipped in the later passes of the epoch.
            m.used = 0;
            if (vetter_->crossCorrSuspect != 0) {
                AddTo(io.crossCorrSuspects, sv);
                Log(kZoneNav, "<SKFNAV>Vetter Rmv SvId for Cross Correlation Suspect %2d, %0.f\n",
                    sv, e);
            }
            if (vetter_->excludeSv != 0) {
                AddTo(&removedSvs_, sv);
            }
            if (pr) {
                if (neighbours_ != nullptr) {
                    neighbours_->ClearSvBits(static_cast<uint16_t>(sv), LxPeSkfNeighbours::kPrUsed);
                }
                if (hub_ != nullptr) {
                    hub_->OnHighXeoResidual(static_cast<uint32_t>(sv), std::fabs(e));
                }
                AddTo(io.prRemovedSvs, sv);
                largestRemovedM_ = lxutl_MaxF(largestRemovedM_, static_cast<float>(e));
                Log(kZoneNav, "<SKFNAV>Vetter Rmv PR SvId %2d, %.0f\n", sv, e);
            } else {
                if (neighbours_ != nullptr) {
                    neighbours_->ClearSvBits(static_cast<uint16_t>(sv), LxPeSkfNeighbours::kRrUsed);
                }
                Log(kZoneNav, "<SKFNAV> Vetter Rmv RR SvId%02d %e\n", sv, e);
            }
            if (vetter_->intMsError != 0) {
                m.used = 0;
                if (neighbours_ != nullptr) {
                    // Stores -1, the value for which Evaluate asks the model to settle the whole
                    // milliseconds, in place of the integer that proved wrong.
                    neighbours_->SetSvIntMs(static_cast<uint16_t>(sv), -1);
                    neighbours_->ClearSvBits(static_cast<uint16_t>(sv), LxPeSkfNeighbours::kPrUsed);
                }
                Log(kZoneNav, "<SKFNAV> Vetter found integer error SvId: %d\n", sv);
            }
        }
        vetterChecked_ = vetter_->checked;
        vetterRejected_ = vetter_->rejected;
    }
    if (rejected) {
        // A rejected measurement from a weak signal casts doubt on the same satellite's range
        // rates, so they go as well, provided the motion figure is high enough for
        // RemoveRangeRatesOfSv.
        const bool weak = m.ss < -152.0 || (IsSbas(sv) && params.motionFigure > 2.0) ||
                          (IsGlonass(sv) && m.ss < -149.0);
        if (weak) {
            RemoveRangeRatesOfSv(meas, params.measCount, static_cast<int16_t>(sv),
                                 params.motionFigure);
            Log(kZoneNav, "SeqSKF Rmv RR for rmvd PR %02d SS %.1f\n", sv, m.ss);
        }
        return Outcome::kDone;
    }

    if (pr) {
        // The counters restart with each pass. A measurement over the limit has passed the vetter
        // but is neither recorded nor applied.
        if (prUsed_ >= kMostPrPerPass) {
            return Outcome::kDone;
        }
        ++prUsed_;
    } else if (rr) {
        if (rrUsed_ >= kMostRrPerPass) {
            return Outcome::kDone;
        }
        ++rrUsed_;
    }
    RecordUsedMeas(io, m);
    ScalarUpdate(e);
    return Outcome::kDone;
}

// Runs one epoch. valid_ is cleared first, so an early return also leaves the solution marked
// invalid.
void LxPeSeqSkf::SeqSKF(const LxPeSkfUpdateParams& params, LxPeSkfUpdateIo& io) {
    valid_ = 0;
    removedSvs_.Clear();
    if (io.meas == nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 234);
        return;
    }
    const int count = params.measCount;
    if (count < 1) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 235);
        return;
    }
    LxSet96 prSvs;
    BuildPrSvSet(io.meas, count, prSvs);
    if (io.prSvCount != nullptr) {
        *io.prSvCount = prSvs.Count();
    }

    Propagate(params);
    // The copies are taken after the propagation: a failed epoch falls back on the predicted
    // state, not on the one before it. saved_ is also the covariance from which each later pass
    // starts.
    saved_ = P_;
    const LxPeVector12 savedX = x_;
    const double savedLla[3] = {lla_[0], lla_[1], lla_[2]};
    const double savedBias = accBiasM_;
    const int32_t savedDts = accDtsMs_;
    if (io.epochRecord != nullptr) {
        io.epochRecord->Save();
    }

    if (params.batchEval != 0 && zrh_ != nullptr) {
        const LxPeZrhInput in = ModelInput(params);
        zrh_->computeZRHBatch(in, model_, io.meas, count, params.batchOption);
    }

    // With a combined horizontal variance over 10000, a sigma of 100 m, a second pass is required
    // even if the first one looks converged, because the rows were computed at a position that may
    // be far off. The first update may take ten passes.
    const int minIterations = P_.At1(1, 1) + P_.At1(3, 3) <= 10000.0 ? 1 : 2;
    const int maxIterations = updateCount == 0 ? 10 : 5;

    if (params.skipScreening == 0) {
        ScreenRangeRates(params, io.meas, count);
    }
    for (float& f : slots_) {
        f = -1.0f;
    }
    ownerFlag_ = 0;

    bool converged = false;
    bool aborted = false;
    double dxy2 = 0.0;
    double dv2 = 0.0;
    for (int iteration = 0;;) {
        if (iteration >= minIterations && converged) {
            break;
        }
        // The reference is the state before the pass, so movement from the propagation does not
        // count as a correction. If x[0] is 10 m after propagation and 13 m after the pass, the
        // correction is 3 m, while lla_ moves by 13 m.
        const double ref[4] = {x_.values[0], x_.values[1], x_.values[2], x_.values[3]};
        // The same measurements are used again, so the covariance has to start over; otherwise it
        // would shrink as if they were new information. The state keeps the result of the earlier
        // pass.
        if (iteration >= 1) {
            P_ = saved_;
        }
        prUsed_ = 0;
        rrUsed_ = 0;
        for (int i = 0; i < count && !aborted; ++i) {
            aborted = ProcessMeas(params, io, i) == Outcome::kAbort;
        }
        if (aborted) {
            break;
        }
        const double* x = x_.values;
        dxy2 = (x[0] - ref[0]) * (x[0] - ref[0]) + (x[2] - ref[2]) * (x[2] - ref[2]);
        dv2 = (x[1] - ref[1]) * (x[1] - ref[1]) + (x[3] - ref[3]) * (x[3] - ref[3]);
        converged = dxy2 < kConvergedDxy2 && dv2 < kConvergedDv2;

        LxPeLla moved;
        // The third component is a down offset, so a positive x[6] lowers the height.
        lxpe_LlaAddOffset(&moved, LxPeLla{lla_[0], lla_[1], lla_[2]}, LxPeNed{x[0], x[2], x[6]});
        lla_[0] = moved.latDeg;
        lla_[1] = moved.lonDeg;
        lla_[2] = moved.heightM;
        lastSqCorrection_ = dxy2;
        PushCorrection(dxy2);
        accBiasM_ += x[4];
        // The shift is kept in whole milliseconds: 0.0123 s adds 12, and the remaining 0.3 ms goes
        // when the state is zeroed below.
        accDtsMs_ += lxutl_RoundToInt(x[7] * 1000.0);
        Log(kZoneDts, "<SKFNAV> SKF dtsMs:%ld %.1f\n", static_cast<long>(accDtsMs_),
            std::sqrt(std::fmax(P_.At1(8, 8), 0.0)) * 1000.0);
        // These offsets are now part of lla_, accBiasM_ and accDtsMs_; leaving them would add them
        // a second time in the next pass. Speeds and drift have no such store and stay in the
        // state.
        for (int i : {0, 2, 4, 6, 7}) {
            x_.values[i] = 0.0;
        }
        ++iteration;
        // Stopping here is not a failure in itself: the last allowed pass may have converged,
        // which is tested after the loop.
        if (iteration >= maxIterations) {
            break;
        }
    }

    if (neighbours_ != nullptr) {
        neighbours_->AllowIonoGridLookup();
    }
    if (converged && !aborted) {
        valid_ = 1;
        ++solutionCount_;
        return;
    }
    // An aborted epoch has already been logged by ProcessMeas, and its dxy2 and dv2 do not
    // describe the pass that broke off.
    if (!aborted && LxUtils::IsLogEnabled(kZoneWarn)) {
        LxUtils* u = LxUtils::Instance();
        LxUtils::Log(u, kZoneWarn, "<SKFNAV> SKF didnot converge to dxy");
        LxUtils::Log(u, kZoneWarn, "<%2.0f, dv<%1.0f.Final dxy=%3.0fm, dv=%3.1fm/s ", 100.0, 10.0,
                     std::sqrt(dxy2), std::sqrt(dv2));
        LxUtils::Log(u, kZoneWarn, "lla=[%9.5f %10.5f %ld] dts=%5.3fs\n", lla_[0], lla_[1],
                     static_cast<long>(lxutl_RoundToInt(lla_[2])), accDtsMs_ * 0.001);
        for (int i = 0; i < count; ++i) {
            if (io.meas[i].kind == ZRH_MEAS_DTS) {
                LxUtils::Log(u, kZoneWarn, "<SKFNAV> dSigma:%f\n", io.meas[i].sigma);
                break;
            }
        }
    }
    // Undoes all passes and the drift reseed. The offsets from the propagation are still in x_,
    // and the next epoch adds its own to them. Cleared flags in io.meas, removedSvs_, extLocCount_
    // and the correction ring are not put back.
    x_ = savedX;
    lla_[0] = savedLla[0];
    lla_[1] = savedLla[1];
    lla_[2] = savedLla[2];
    accBiasM_ = savedBias;
    accDtsMs_ = savedDts;
    P_ = saved_;
    // Goes with the Save made before the first pass, so the record returns to the same point as
    // the filter.
    if (io.epochRecord != nullptr) {
        io.epochRecord->Restore();
    }
}
