#pragma once

#include <cstdint>

#include "engine/assistance/LxPeSatState.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxPeMatrix.h"
#include "engine/frame/LxSet.h"
#include "engine/navigation/CachedAtmosDelays.h"
#include "engine/navigation/LxPeNavMsmtView.h"
#include "engine/navigation/LxPeSatPosCache.h"

class LxPeAsstMgr;
class LxPeGlnEphMgr;
class LxPeSatPosMgr;

// State layouts of the callers (columns of H).
enum LxPeZrhLayout : uint32_t {
    // 1 north offset, 2 north velocity, 3 east offset, 4 east velocity,
    // 5 clock bias, 6 clock drift, 7 down offset, 8 time shift
    CALLING_FROMKF = 0,
    // 1-3 ECEF position, 4 clock bias, 5 north velocity, 6 east velocity,
    // 7 clock drift
    CALLING_FROMDN = 1,
    // 1 north velocity, 2 east velocity, 3 down velocity, 4 clock drift
    CALLING_FROMTS = 2,
};

enum LxPeZrhKind : int32_t {
    ZRH_MEAS_NONE = -1,
    ZRH_MEAS_PR = 0,
    ZRH_MEAS_DTS = 1,
    ZRH_MEAS_RR = 2,
    ZRH_MEAS_ALT = 3,
    ZRH_MEAS_VX = 4,
    ZRH_MEAS_VY = 5,
    ZRH_MEAS_LAT = 8,
    ZRH_MEAS_LON = 9,
};

// One measurement of every filter.
struct LxPeZrhMeas {
    void Clear() { *this = LxPeZrhMeas(); }

    double value = 0.0;  // a pseudorange holds only its part below one millisecond (m)
    double sigma = 0.0;
    int32_t kind = ZRH_MEAS_NONE;
    uint32_t lms = 0;
    int32_t intMs = -1;
    int32_t knownMs = -1;  // whole milliseconds known modulo the constellation's step
    uint8_t used = 0;
    uint8_t used2 = 0;
    double ss = 0.0;  // dBm
    int16_t svId = 0;
};

// The Kalman filter's GLONASS inter-channel biases by channel index 0..13
// (frequency channel -7..+6); the model reads only the two arrays.
struct LxPeGlnsBiasRecord {
    double leading[7] = {};
    double biasM[14] = {};
    double varianceM2[14] = {};
};

struct LxPeZrhInput {
    const double* state = nullptr;
    const double* position = nullptr;  // latitude deg, longitude deg, height m
    const double* biasBase = nullptr;  // m
    const int32_t* timeMs = nullptr;
    uint32_t callingFunction = CALLING_FROMKF;
    uint32_t cacheRefLms = 0;
    const LxPeGlnsBiasRecord* glnsBias = nullptr;
    double isb = 0.0;
    const LxSet* extEphSvs = nullptr;
    uint32_t rrMode = 0;
    int32_t cacheMode = 0;
    uint8_t elevWeight = 0;
    uint32_t epochMs = 0;
    uint8_t predictOnly = 0;
    uint8_t msStep = 0;
    // Range rates get only z and the predicted value (no variance, row or
    // angles): the range-rate screening compares residuals and nothing else.
    uint8_t screening = 0;
};

struct LxPeZrhOutput {
    LxPeMatrix12 H;
    LxPeVector12 R;
    LxPeVector12 z;
    LxPeVector12 predicted;
    // Optional, indexed by row (from 1): elevations and azimuths in degrees,
    // and the north/east/down unit vectors from receiver to satellite.
    double* elevations = nullptr;
    double* azimuths = nullptr;
    LxPeMatrix4* lineOfSight = nullptr;
};

// The linearisation state of one call.
struct LxPeZrhState {
    double lla[3] = {};
    double ecef[3] = {};
    double bc = 0.0;   // m
    double dts = 0.0;  // s
    double vel[3] = {};
    double bcDot = 0.0;  // m/s
};

// Neighbours beyond the construction links; any may be null.
struct LxPeZrhLinks {
    // The GLONASS ephemerides' accuracy figures.
    LxPeGlnEphMgr* glnsEph = nullptr;
};

// The one measurement model every navigation filter linearises through:
// measured values, predictions, variances and geometry rows.
class LxPeZrhCalc {
  public:
    static constexpr uint32_t kDone = 0;
    static constexpr uint32_t kBelowHorizon = 1;
    static constexpr uint32_t kFailed = 2;
    static constexpr double kLightMps = 299792458.0;
    static constexpr double kMsRangeM = 299792.458;

    LxPeZrhCalc(LxPeNavMsmtView* msmt, LxPeSatPosMgr* satPos, LxPeAsstMgr* hub,
                const LxPeZrhLinks& links = LxPeZrhLinks());
    LxPeZrhCalc(const LxPeZrhCalc&) = delete;
    LxPeZrhCalc& operator=(const LxPeZrhCalc&) = delete;

    // Rows 1..min(12, members) for the indices in increasing order; the first
    // failing measurement ends the call with its status.
    uint32_t computeZRH(const LxPeZrhInput& in, LxPeZrhOutput& out, LxPeZrhMeas* meas,
                        const LxSet& indices, uint8_t resolveMs);
    uint32_t computeZRHSingle(const LxPeZrhInput& in, LxPeZrhOutput& out, LxPeZrhMeas* meas,
                              uint8_t resolveMs);
    // meas[index] alone into row 1, as computeZRH with the one-member set
    // {index}: the sequential filter evaluates one measurement at a time.
    uint32_t computeZRHAt(const LxPeZrhInput& in, LxPeZrhOutput& out, LxPeZrhMeas* meas, int index,
                          uint8_t resolveMs);
    // Evaluates the pseudoranges among the first `count` measurements (at
    // most 13) ahead of a sequential update, so that its scalar evaluations
    // find their satellite states cached. With `option` set, pseudoranges
    // whose whole milliseconds are unknown get them resolved on the way.
    // Returns the first failing status.
    uint32_t computeZRHBatch(const LxPeZrhInput& in, LxPeZrhOutput& out, LxPeZrhMeas* meas,
                             int count, uint8_t option);
    // The satellite state at receiver time lms (already corrected by dts).
    uint32_t GetSatPos(uint32_t svId, uint32_t lms, uint32_t cacheRefLms, int32_t cacheMode,
                       const LxPeZrhState& record, LxPeSatState* out, uint8_t extEph,
                       uint8_t checkHorizon);

    const LxPeZrhState& State() const { return state_; }
    uint8_t StateCount() const { return stateCount_; }
    CachedAtmosDelays& AtmosCache() { return atmos_; }
    LxPeSatPosCache& SatPosCache() { return satCache_; }

  private:
    uint32_t SetUpState(const LxPeZrhInput& in);
    // What every call does before its rows: the state, the trace and the
    // outputs cleared for `members` rows. indices is null for a call on
    // meas[index] alone.
    uint32_t BeginCall(const LxPeZrhInput& in, LxPeZrhOutput& out, LxPeZrhMeas* meas,
                       const LxSet* indices, int index, int members);
    // The trace of a call's measurements and state, out of the way of the
    // calls that do not log.
    [[gnu::cold]] void TraceCall(const LxPeZrhMeas* meas, const LxSet* indices, int index) const;
    uint32_t EvaluateRow(LxPeZrhMeas* meas, LxPeZrhMeas& m, int row, uint8_t resolveMs);
    uint32_t Pseudorange(LxPeZrhMeas* meas, LxPeZrhMeas& m, int row, uint8_t resolveMs);
    uint32_t RangeRate(LxPeZrhMeas& m, int row);
    uint32_t Simple(LxPeZrhMeas& m, int row);
    void ResolveIntegerMs(LxPeZrhMeas* meas, LxPeZrhMeas& m, int row, int32_t step);
    uint32_t GetSatPosWithFullPr(uint32_t svId, uint32_t t, const LxPeZrhState& record,
                                 uint32_t options, LxPeSatState* out);
    uint32_t GetSatPosWithOutFullPr(uint32_t svId, uint32_t t, const LxPeZrhState& record,
                                    uint32_t options, LxPeSatState* out);
    double SbasVariance(uint32_t svId) const;
    uint32_t GetUraIndex(uint32_t svId, uint32_t t, bool extEph) const;

    // The inputs state_ was set up from.
    struct StateInputs {
        bool valid = false;
        uint32_t calling = 0;
        int32_t shiftMs = 0;
        double base = 0.0;
        double position[3] = {};
        double x[8] = {};
    };

    // The range, unit vectors and angles of each satellite's last
    // evaluation. The filters evaluate the same satellite at the same state
    // again and again, and these follow only the satellite's and the
    // receiver's positions and the rotation into north/east/down.
    struct SvGeometry {
        bool valid = false;
        uint32_t rotation = 0;
        double lla[3] = {};
        double sat[3] = {};
        double range = 0.0;
        double u[3] = {};
        double local[3] = {};
        double azimuth = 0.0;
        double elevation = 0.0;
    };
    static constexpr uint32_t kGeometrySvs = 71;
    double Geometry(uint32_t svId, const LxPeSatState& sat, double u[3], double local[3],
                    double* azimuth, double* elevation);

    LxPeZrhState state_;
    uint8_t stateCount_ = 0;
    StateInputs memo_;
    const LxPeZrhInput* in_ = nullptr;
    LxPeZrhOutput* out_ = nullptr;
    uint8_t row_ = 0;
    // Set index of the first pseudorange of the call and its row.
    int referenceIndex_ = -1;
    int referenceRow_ = 0;
    uint8_t indexCount_ = 0;
    LxPeSatPosCache satCache_;
    SvGeometry geometry_[kGeometrySvs];
    CachedAtmosDelays atmos_;
    // The SBAS grid's change count the cache last followed.
    uint32_t sbasGridSeen_ = kSbasGridUnseen;
    LxPeSatPosMgr* satPos_;
    LxPeAsstMgr* hub_;
    LxPeNavMsmtView* msmt_;
    LxPeZrhLinks links_;
};
