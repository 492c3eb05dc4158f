#pragma once

#include <cstdint>

#include "engine/assistance/LxPeAsstPosMgr.h"
#include "engine/assistance/LxPeKFAsstView.h"
#include "engine/frame/LxSlogRecord.h"
#include "engine/navigation/LxGeoBoxTable.h"
#include "engine/navigation/LxPeDops.h"
#include "engine/navigation/LxPeKfFixOutView.h"
#include "engine/navigation/LxPeKfMsmtView.h"
#include "engine/navigation/LxPeKfParams.h"
#include "engine/navigation/LxPeKfTrackSpeed.h"
#include "engine/navigation/LxPeOutputState.h"

struct LxPeKfFixRecord;
struct LxPePosSolution;
struct LxPeVetterInput;
struct LxPeZrhMeas;
class GlnsIcBiasMgr;
class LxNvMem;
class LxPeAsstMgr;
class LxPeDr;
class LxPeLsq;
class LxPeRangeAidGen;
class LxPeSatAidList;
class LxPeSatPosMgr;
class LxPeTimeManager;
class LxSettings;
class SysLogEntry;

// Initialisation modes of the filter.
enum : uint32_t {
    SKF_AUTO = 0,
    SKF_EST = 1,
    SKF_NVRAM = 3,
};

// The common parameters of the active requests. Serial-log record 27.
struct LxPeCommonReqParms : public LxSlogRecord {
    static constexpr uint32_t kType = 27;
    static constexpr uint32_t kCurrentVersion = 2;

    uint16_t accuracyMaskM = 0;
    uint16_t responseTimeS = 0;
    uint8_t rareFixMode = 0;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;
};

// The 40-byte reference position handed to the filter.
struct LxPeKfRefPos {
    double latDeg = 0.0;
    double lonDeg = 0.0;
    double altM = 0.0;
    double horizontalUncM = 0.0;
    double altSigmaM = 0.0;
};

struct LxPeKfInitPos {
    double latDeg = 0.0;
    double lonDeg = 0.0;
    double altM = 0.0;
    float horizontalUncM = 3000.0f;
    double velocity[3] = {};
    uint32_t lms = 0;
    uint32_t mode = SKF_AUTO;
};

struct LxPeKfAltAsst {
    double latDeg = 0.0;
    double lonDeg = 0.0;
    double altM = 0.0;
    float sigmaM = 100.0f;
    float spread = 0.0f;
    uint32_t source = LxPeAsstPosMgr::FROM_NVRAM;
};

// The filter's configuration block: debug parameters, the reference-position
// inputs and the history of reference positions since the last clear.
struct LxPeKfConfig {
    static constexpr int kHistory = 10;
    struct HistoryEntry {
        LxPeKfRefPos position;
        uint32_t ageS = 0;
        uint32_t source = 0;
    };

    LxPeKfParams params;
    LxPeKfAltAsst altAsst;
    LxPeKfInitPos initPos;
    LxPeKfInitPos workingInitPos;
    uint8_t notRecent = 0;
    uint8_t highSpeedConfirmed = 0;
    uint8_t flyingConfirmed = 0;
    HistoryEntry history[kHistory];
    int historyCount = 0;
    // The last reference position as it was received, for the
    // time-to-first-fix report: the filter later overwrites initPos with
    // its own fixes, which the report must not judge against themselves.
    struct RefSnapshot {
        LxPeKfInitPos initPos;
        uint32_t ageS = 0;
        LxPeKfAltAsst altAsst;
        uint8_t notRecent = 0;
        uint8_t highSpeedConfirmed = 0;
        uint8_t flyingConfirmed = 0;
    };
    RefSnapshot refSnapshot;
    uint32_t navMode = 0;
    uint8_t navMode2 = 0;
};

// The filter's altitude measurement.
struct LxPeKfAltMeas {
    double altM = 0.0;
    double sigmaM = 0.0;
    uint32_t kind = 0;  // 3: from altitude assistance
    uint32_t lms = 0;
    uint8_t present = 0;
    uint8_t used = 0;
};

// The filter solution as this object starts and seeds it.
struct LxPeKfSolution {
    double latDeg = 0.0;
    double lonDeg = 0.0;
    double altM = 0.0;
    double clockBiasM = 0.0;
    int32_t dts = 0;  // ms
    uint8_t valid = 0;
    uint32_t rtLms = 0;
    double rtLatDeg = 0.0;
    double rtLonDeg = 0.0;
    double rtAltM = 0.0;
    int32_t rtDts = 0;
    double horizontalVarM2[2] = {};
    double horizontalCov[3] = {};
    double estPosErrM = 0.0;
    uint8_t fromRefPos = 0;
    uint32_t fromRefPosLms = 0;
    double clockDrift = 0.0;
    double clockDriftSigma = 0.0;

    // -- Solution fields of first fix, direct navigation and the sequential filter.
    // -- (end of first fix fields)

    // -- Solution fields of the integrity checks and the accuracy estimate.
    uint8_t bConverged = 0;
    double dPostResid = 0.0;  // m
    double dPostSigma = 0.0;  // m
    float fHdop = 0.0f;
    int8_t cNbPr = 0;  // pseudoranges of the update
    int8_t cNbSKFSats = 0;
    int16_t cNbRaimAlarms = 0;
    int32_t raim = 0;  // 1: RAIM alarm
    uint8_t flags = 0;
    // The fix as it was when the last good position was taken.
    double llaFix[3] = {};
    // The track and speed filter's speed, as the jump limit reads it.
    uint8_t rtSpeedValid = 0;
    double rtSpeedMps = 0.0;
    // -- (end of integrity fields)

    // -- Solution fields of the track and speed filter and the real-time output.
    LxPeSkfRt rt;     // the filter's real-time record
    LxPeSkfRt rtOut;  // the last record handed to the report
    // -- (end of track and speed fields)

    // -- Solution fields of the fix output and the cross-check.
    // -- (end of fix output fields)
};

// GLONASS inter-channel biases, by channel index 0..13 (frequency channel
// -7..+6).
struct LxPeKfGlnsBiasState {
    static constexpr int kChannels = 14;
    uint32_t state[kChannels] = {};
    double dhw[kChannels] = {};
    double phw[kChannels] = {};
    double growthRate = 1e-20;
    double commonBias = 0.0;
};

// One SV's measurement of the epoch as the filter's collection steps read it.
struct LxPeKfMeas {
    static constexpr uint32_t kCodePeak = 1u << 1;
    static constexpr uint32_t kSyncA = 1u << 2;
    static constexpr uint32_t kSyncB = 1u << 3;
    static constexpr uint32_t kCodeLock = 0x30;
    static constexpr uint32_t kCodeSync = 0x0C;
    static constexpr uint32_t kCarrierReset = 1u << 6;
    static constexpr uint32_t kCarrierValid = 1u << 8;

    uint16_t svId = 0;
    int32_t trackingState = 0;
    uint32_t accumulationCount = 0;
    uint32_t flags = 0;
    float signalDbm = -200.0f;
    double transmitTimeS = 0.0;
    double prSigmaS = 0.0;
    double carrierM = 0.0;
    double doppler = 0.0;  // fraction of the carrier
    double dopplerSigma = 0.0;
    uint32_t stateLms = 0;  // when the tracking state was entered
    uint8_t multipath = 0;  // the measurement manager's multipath flag
};

// The filter's per-SV record: integer milliseconds, bit timing and the
// carrier-smoothed range.
struct LxPeKfSvTrack {
    static constexpr uint32_t kPrAvailable = 1u << 1;
    static constexpr uint32_t kPrWanted = 1u << 2;
    static constexpr uint32_t kPrExcluded = 1u << 3;
    static constexpr uint32_t kRrAvailable = 1u << 4;
    static constexpr uint32_t kRrWanted = 1u << 5;
    static constexpr uint32_t kRrExcluded = 1u << 6;
    static constexpr uint32_t kPrWeak = 1u << 7;

    uint8_t present = 0;
    double rangeMs = 0.0;  // the part below one millisecond
    uint32_t lms = 0;
    // The carrier-smoothed range below one millisecond (m) and its sigma: what
    // the filter packs as the pseudorange with the whole milliseconds.
    double rangeM = 0.0;
    double sigmaM = 1000.0;
    double previousCarrierM = 0.0;
    uint32_t carrierLms = 0;
    uint8_t carrierReset = 0;
    uint32_t accumulationCount = 0;
    int32_t prIntMs = -1;  // -1 undetermined, -2 rejected
    int32_t bitTiming = -1;
    uint32_t status = 0;
    int32_t trackingState = 0;
};

// One SV offered to the full-pseudorange packer.
struct LxPeKfFprInput {
    const LxPeKfMeas* meas = nullptr;
    LxPeKfSvTrack* track = nullptr;
};

// One pseudorange evaluated by the measurement model at the filter's state.
struct LxPeKfPrEval {
    double measured = 0.0;   // m
    double predicted = 0.0;  // m
    double noise = 0.0;      // the model's noise output
    double h[8] = {};        // geometry row, elements 1 to states
    int states = 0;
};

// One range rate of the epoch evaluated at a position.
struct LxPeKfRrEval {
    double measured = 0.0;   // m/s
    double predicted = 0.0;  // m/s
    int16_t svId = 0;
    int32_t kind = 0;
};

// The filter's components and views that the engine plugs in. Any may stay
// null; the steps that need one are skipped.
struct LxPeKfLinks {
    const LxSettings* settings = nullptr;
    LxPeTimeManager* time = nullptr;
    // The NV store (its ignore word) and the GLONASS inter-channel biases it
    // keeps across runs.
    const LxNvMem* nv = nullptr;
    GlnsIcBiasMgr* icBias = nullptr;
    LxPeAsstPosMgr* asstPos = nullptr;
    LxPeRangeAidGen* rangeAid = nullptr;
    LxPeDr* dr = nullptr;
    LxPeKfMsmtView* msmt = nullptr;
    LxPeKfFixOutView* fixOut = nullptr;
    LxPeAsstMgr* hub = nullptr;
    LxPeSatPosMgr* satPos = nullptr;
    // The satellite aiding list the fix status reads (elevations).
    const LxPeSatAidList* satAid = nullptr;
    // The terrain altitudes; the filter's own table when null.
    LxGeoAltTable* terrain = nullptr;
    LxSlogSink* slog = nullptr;

    // -- Links of first fix, direct navigation and the sequential filter.
    // (the hub, satellite positions and terrain are the filter's links above)
    class LxPeZrhCalc* zrh = nullptr;
    class LxPeFirstFix* firstFix = nullptr;
    struct LxPeFirstFixRefPos* firstFixRefPos = nullptr;
    // The altitude measurement first fix's least-squares solver appends.
    struct LxPeZrhMeas* firstFixAltAid = nullptr;
    // -- (end of first fix links)

    // -- Links of the integrity checks and the accuracy estimate.
    class LxPeMatrix12* kfP = nullptr;  // the covariance, Kalman layout, from 1
    class LxPeKfQaMsmtView* qaMsmt = nullptr;
    LxPeLsq* lsPos = nullptr;
    // The oscillator offset of the Doppler residual check.
    class LxPeOscMgr* osc = nullptr;
    // -- (end of integrity links)

    // -- Links of the track and speed filter and the real-time output.
    LxPeKfTsDrView* tsDr = nullptr;
    // (the velocity is solved by lsPos above, from the filter's own range rates)
    LxPeKfRtOutView* rtOut = nullptr;
    // -- (end of track and speed links)

    // -- Links of the fix output, stored positions, route constraint and aiding.
    LxPeKfOutputView* output = nullptr;
    // The measurement engine, which takes the filter's speed every epoch.
    class LxMeasEng* measEng = nullptr;
    // The road segments of the route constraint; the filter's own table when
    // null.
    LxRoadSegTable* routeTable = nullptr;
    LxPeKfAidView* aid = nullptr;
    // -- (end of fix output links)

    // -- Links of the position manager.
    // The sequential filter: its start, covariance, updates and solutions.
    class LxPeSeqSkf* seqSkf = nullptr;
    // The residual check's state across epochs.
    class LxPeSkfRaim* raim = nullptr;
    // -- (end of position manager links)
};

// The position engine's navigation filter: its configuration and debug
// parameters, the reference-position intake, the filter start and the
// per-SV measurement steps that feed it.
class LxPeKF : public LxPeKFAsstView {
  public:
    static constexpr double kLightMsM = 299792.458;  // metres per millisecond
    static constexpr double kLightM = 299792458.0;
    static constexpr double kRecentAgeS = 3600.0;
    static constexpr int kSvIds = 70;
    // Calls visit(id) for the members 1..kSvIds of the set in rising order.
    template <typename Visit>
    static void ForEachSv(const LxSet& set, Visit visit) {
        set.ForEachMember([&](uint32_t member) {
            if (member >= 1 && member <= static_cast<uint32_t>(kSvIds)) {
                visit(static_cast<int>(member));
            }
        });
    }

    explicit LxPeKF(const LxPeKfLinks& links);
    // The route link points back at the object: never copied.
    LxPeKF(const LxPeKF&) = delete;
    LxPeKF& operator=(const LxPeKF&) = delete;
    virtual ~LxPeKF() = default;

    // Sorts values ascending in place and returns the median; a count of 0
    // asserts and gives 0.
    virtual float Median(float* values, int count);

    // The flag that keeps the C/N0 filter smoothing while the receiver moves.
    bool IsDynamic() const { return dynamic_ != 0; }
    void SetDynamic(bool dynamic) { dynamic_ = dynamic ? 1 : 0; }

    void ParseDbgParams();
    void SetRequestParams(const LxPeCommonReqParms& params);
    void SetInitPos(const LxPeKfRefPos* position, uint32_t ageS, uint32_t source);
    void ClearInitPos(bool notify);
    void RecordFirstFixRefPos(uint32_t ageS);
    void ClearFirstFixPending() { firstFixPending_ = 0; }
    void OnSensorConfig(const uint8_t* config, uint32_t length);
    void UpdateIgnoreRomAlm();

    // Filter start.
    void InitSKF();
    void ReinitPosSpdCov();
    void RestoreTimeOffset();
    void InitGlnsBiases();
    LxPeKfAltMeas MakeAltAsstMeas(double latDeg, double lonDeg);
    // What the motion and clock-drift levels are updated from, once per run
    // of the filter.
    struct MotionInput {
        double speedMps = 0.0;    // horizontal speed of the solution
        double clockDrift = 0.0;  // m/s
        double dtS = 0.0;
        uint32_t skfLms = 0;
        double velocityVar[2] = {};  // covariance elements (2,2) and (4,4)
        uint32_t userDyn = 0;
        bool multipath = false;
        bool extLocUsed = false;
        bool motionReset = false;
    };
    void UpdateMotionLevels(const MotionInput& in);
    float AccelLimit() const { return accelLimit_; }
    static double HorizNorm(const double v[2]);

    // Measurement steps.
    int32_t PredictIntMs(const LxPeKfSvTrack& previous, double newRangeMs, uint32_t newLms,
                         int svId) const;
    static double CarrierDelta(double carrierM, double previousM, bool changeSign);
    // 1 when the carrier and the Doppler disagree; smooths the range otherwise.
    int RmvDr(LxPeKfMeas& m, uint32_t lms, LxPeKfSvTrack& r) const;
    // Sub-millisecond range, predicted whole milliseconds and bit timing of
    // one SV's new measurement.
    void TrackIntMs(const LxPeKfMeas& m, uint32_t lms, int svId, LxPeKfSvTrack& r);
    // The measurement's two sync bytes, lent from the cache of recent bit
    // timings while the measurement has none.
    void UpdateBitTiming(const LxPeKfMeas& m, uint32_t lms, uint8_t* syncB, uint8_t* syncA);
    void NoteBitSyncPending(int svId, const LxPeKfSvTrack& r, float signalDbm, uint32_t lms);
    bool IsBitSyncPending(int svId) const { return bitSyncPending_.IsNotMember(svId) == 0; }
    void SetPrFlags(const LxPeKfMeas& m, LxPeKfSvTrack& r) const;
    // The street-canyon mask: the active road segment, and the multipath
    // override of the SVs low across it.
    void UpdateCanyonPoint();
    void ApplyCanyonMask(LxPeKfMeas& m, LxPeKfSvTrack& r);
    bool CanyonAzEl(int svId, double* azimuthDeg, double* elevationDeg);
    void ClearCanyonSvs();
    struct LxPeKfCanyonState {
        uint8_t active = 0;
        int32_t segment = -1;
        int32_t directionDeg = 0;
        int16_t limitDeg[2] = {};
        uint32_t enteredLms = 0;
        float segmentLat = 0.0f;
        float segmentLon = 0.0f;
        uint8_t checked[kSvIds] = {};
        uint8_t blocked[kSvIds] = {};
        uint32_t checkLms[kSvIds] = {};
    };
    const LxPeKfCanyonState& Canyon() const { return canyon_; }

    // The epoch entry: the measurements of the measurement manager's epoch
    // into one position result, handed to the fix status.
    void SetMsmt();
    // The collection of the epoch's measurements into the filter's records.
    void CollectEpochMeas();
    uint32_t BeginCollection(LxSet96* epochSvs, LxSet96* usableSvs);
    void SelectUsableSvs(LxSet96* out, const LxSet96& svs, uint32_t lms);
    bool IsSvUsable(int svId, uint32_t lms);
    void MarkCodeLock(const LxPeKfMeas& m, int svId, LxSet96* set);
    void AddSvToEpoch(const LxPeKfMeas& m, LxPeKfSvTrack& r, uint32_t lms, LxSet96* set);
    // The SV's measurement and record when the filter may use it this epoch.
    bool TakeSvForKf(int svId, const LxSet96& usable, LxPeKfMeas* meas, LxPeKfSvTrack** record);
    void SmoothPr(LxPeKfMeas& m, uint32_t lms, LxPeKfSvTrack& r);
    void UpdateDtsFromTimeMgr(const LxSet96& svs);
    // position: latitude deg, longitude deg, altitude m.
    void DtsFromTowIfTimeKnown(LxSet96* svs, bool havePosition, const double* position,
                               double accuracyM, double clockBiasMs, bool final);
    void EstimateDtsFromTow(LxSet96* svs, bool havePosition, const double* position,
                            double accuracyM, double clockBiasMs, bool final);
    void GetRxm();
    // Before the first fix: counts the SV when it lies below the horizon seen
    // from the initial position.
    void CountBelowHorizon(int svId, uint32_t lms, int* counter);
    int BelowHorizonCount() const { return belowHorizon_; }
    const LxSet96& EpochSvs() const { return epochSvs_; }
    const LxSet96& KfSvs() const { return kfSvs_; }
    const LxSet96& BitsNeeded() const { return bitsNeeded_; }
    const LxSet96& CodeLockSvs() const { return codeLockSvs_; }
    // The filter's record and current measurement of an SV (1-70), null for
    // other ids.
    LxPeKfSvTrack* SvRecord(int svId);
    const LxPeKfMeas* CurrMeas(int svId) const;
    uint32_t SvTime(int svId) const;
    uint32_t LastPrLms() const { return lastPrLms_; }
    uint8_t FullCodeSeen() const { return fullCode_; }
    float OscOffsetPpb() const { return oscOffsetPpb_; }
    float OscVariancePpb2() const { return oscVariancePpb2_; }

    // Entry packers: each fills one filter measurement entry; false when the
    // input it needs is missing.
    bool PackDtEntry(LxPeZrhMeas* entry);
    bool PackAltEntry(LxPeZrhMeas* entry);
    bool PackVxEntry(LxPeZrhMeas* entry) const;
    bool PackVyEntry(LxPeZrhMeas* entry) const;
    bool PackLatEntry(LxPeZrhMeas* entry) const;
    bool PackLonEntry(LxPeZrhMeas* entry) const;
    // The full pseudoranges of the epoch's records.
    int PackSkfMeas_FPR(LxPeZrhMeas* out, int limit);
    // One slot of the multipath probation list.
    struct ProbationSlot {
        uint32_t value = 0;
        uint8_t svId = 0;  // 0: empty
        uint32_t eventLms = 0;
    };
    // The epoch's range rates into the entries after the pseudoranges;
    // returns the number appended.
    int PackSkfMeas_RR(LxPeZrhMeas* out, int limit, bool includePacked, bool requireUsed,
                       int* strongCount, const ProbationSlot* probation, int probationCount,
                       const LxSet96* excluded, bool residualCheck);
    int PackSkfMeas_RR_SvId(LxPeZrhMeas* entry, int svId, bool residualCheck);
    LxSet96& RrCheckSvs() { return rrCheckSvs_; }

    // Multipath events of the last minutes, as the multipath logic records
    // them.
    struct MpEvent {
        int8_t svId = 0;
        uint32_t lms = 0;
        int32_t latE6 = 0;
        int32_t lonE6 = 0;
        uint32_t value = 0;
        int16_t signalDbm = 0;
        uint32_t stateLms = 0;
    };
    static constexpr int kMpEvents = 12;
    void AddMpEvent(const MpEvent& event);
    int MpEventCount() const { return mpEventCount_; }
    void SetMpathSeenLms(uint32_t lms) { mpathSeenLms_ = lms; }
    // The SVs whose multipath events still hold them on probation, latest
    // first, into kMpEvents slots; returns how many.
    int UpdateMpProbation(ProbationSlot* list);
    int RecentProbationCount() const { return recentProbation_; }
    void ExcludeAllRr();
    void ExcludeAllPr();
    void RemoveRrIfFew();
    void DropSatsForExtLoc(bool skip);
    void DropPrForSensors(uint8_t* flag);
    void CountGoodBits(int* goodBits, int* prCount);
    // The epoch's SVs with a pseudorange and a known bit timing (SBAS not
    // counted), and their pseudoranges; no exclusion is marked.
    int CountGoodBitSvs(int* prCount) const;
    // Hands direct navigation the epoch's good-bit count before it runs.
    void UpdateDNavGoodBits();
    void LogGoodBits(uint8_t* firstCall);
    // The epoch's counts of usable measurements.
    struct MeasCounts {
        int nPr = 0;
        int nRr = 0;
        uint8_t fineTime = 0;
        uint8_t cAl = 0;
        int nPrFull = 0;
        uint8_t cLoc = 0;
        uint8_t staticCount = 0;
        int nPrFF = 0;
        int weakPr = 0;
        int above1 = 0;
        int above2 = 0;
        int weakLowElevation = 0;
        float lowestFfDbm = 0.0f;
    };
    const MeasCounts& Counts() const { return counts_; }
    MeasCounts& MutableCounts() { return counts_; }
    void CountNewValidMeas(const LxSet96& svs, bool firstFix);
    // The receiver counts as static for the velocity packers.
    void SetStatic(bool isStatic) { static_ = isStatic ? 1 : 0; }
    void SetFixedHeading(bool fixed, double headingDeg) {
        fixedHeading_ = fixed ? 1 : 0;
        fixedHeadingDeg_ = headingDeg;
    }
    void SetFirstSkfCall(bool first) { firstSkfCall_ = first ? 1 : 0; }
    void SetGoodBitsPending(bool pending) { goodBitsPending_ = pending ? 1 : 0; }
    void SetForcedRrCheck(bool forced) { forcedRrCheck_ = forced ? 1 : 0; }
    void SetAutoState(uint32_t state) { autoState_ = state; }
    void SetSkfStartLms(uint32_t lms) { skfStartLms_ = lms; }
    void SetRrSignalThresholdDbm(int16_t dbm) { rrStrongDbm_ = dbm; }
    void SetTightConverged(bool tight) { tightConverged_ = tight ? 1 : 0; }
    void SetSpeedMps(double speed) { speedMps_ = speed; }

    // Altitude inputs.
    // False without a terrain altitude at the KF position; out: altitude and
    // sigma (m).
    bool GetTerrainAltMeas(double* out);
    void SetAltAsst(const double* latLon, double variance, bool useSecondAltitude);
    void SetSecondAltitude(double altM) { secondAltM_ = altM; }
    // The altitude assistance into the copy the NV store writes.
    void SaveAltAsstToNv();
    const LxPeKfAltAsst& NvAltAsst() const { return nvAltAsst_; }
    void SetAltAidRelaxed(bool relaxed) { altAidRelaxed_ = relaxed ? 1 : 0; }
    // Eases the altitude entries' sigma when the horizontal geometry is poor;
    // true when an altitude entry was examined.
    bool AdjustAltSigmaForHighHdop(LxPeZrhMeas* entries, int count);
    void AdjustAltSigmaIfNeeded(LxPeZrhMeas* entries, int count);
    void SetHdop(float hdop) { hdop_ = hdop; }
    // Drops the range-rate entries (from the end of the list) when the
    // Dopplers alone would give a poor horizontal geometry.
    void CheckDopplerGeometry(LxPeZrhMeas* entries, int* count, int nRr, int nPr);
    float DopplerHdop() const { return dopplerHdop_; }
    void SetInTunnel(bool inTunnel) { inTunnel_ = inTunnel ? 1 : 0; }
    void SetAltFromExtLoc(bool fromExtLoc) { altFromExtLoc_ = fromExtLoc ? 1 : 0; }
    float AltSigmaAdjustment() const { return altSigmaAdjust_; }

    // The two issue identifiers of the SV's ephemeris; both -1 without one.
    void GetEphIds(int svId, int32_t* first, int32_t* second) const;
    bool HasDrSensorData() const;
    // Seconds from GPS time a to b, 0x7FFFFFFF when the weeks lie more than
    // one apart.
    static int32_t GpsTimeDiffSec(uint16_t weekA, uint32_t msA, uint16_t weekB, uint32_t msB);
    void SetKfPosition(double latDeg, double lonDeg, double altM) {
        kfLatDeg_ = latDeg;
        kfLonDeg_ = lonDeg;
        kfAltM_ = altM;
    }
    // 0 without a record or a measurement, else 1.
    int PackSkfMeas_RR_SvId(LxPeZrhMeas* entry, const LxPeKfFprInput& sv) const;
    bool RobustMeanMs(double* values, int count, int32_t* out) const;
    // Drops one value more than 13 ms from the median; false when none was.
    static bool TrimOutliers13(const double* sorted, int* first, int* count);
    static int32_t MeanRoundedMs(const double* values, int count);
    // Whole milliseconds of flight from the epoch LMS, the receiver offset and
    // the transmit time (ms of the day), wrapped back into the day.
    static int32_t IntMsOfFlight(uint32_t lms, int32_t lmsOffset, double transmitMsOfDay,
                                 bool* wrapped);
    int PackSkfMeas_FPR(LxPeKfFprInput* svs, int count, LxPeZrhMeas* out, int limit);
    bool PackPrEntry(LxPeZrhMeas* entry, const LxPeKfFprInput& sv, bool raw) const;
    static bool IsSbas(int svId) { return svId >= 33 && svId <= 51; }
    static bool IsGlonass(int svId) { return svId >= 52 && svId <= 65; }
    static bool IsQzss(int svId) { return svId >= 66 && svId <= 70; }
    static bool IsGps(int svId) { return svId >= 1 && svId <= 32; }
    void SetOscUncertaintyPpb(double ppb) { oscUncPpb_ = ppb; }

    // -- First fix, direct navigation, sequential filter, geometry prediction.
    // The first-fix branch of SetMsmt, taken while the filter has no state:
    // fills the first-fix request, solves it and starts the filter from the
    // result. Returns 1 when it produced a fix into `fix`, else 0.
    int SetMsmtFirstFix(LxPePosSolution* fix);
    // The minimum SV count of this first-fix attempt: the first-fix minimum
    // in place of the all-in-view one once the receiver has waited long
    // enough with ranges enough; latched from then on.
    void RelaxMinPrForFirstFix(int* minPr);
    bool FirstFixMinRelaxed() const { return firstFixMinLatched_ != 0; }

    // Direct navigation: a position, clock, horizontal velocity and drift
    // from nothing, for the filter's start-up. fpr and rr are the epoch's
    // packed full pseudoranges (at most 8) and range rates.
    bool PosManagerDN(const LxPeZrhMeas* fpr, int fprCount, const LxPeZrhMeas* rr, int rrCount);
    void DNavReset();
    bool IsXeoOnlyStart() const;
    bool DNavGoodMsmtCheck(int fprCount) const;
    // FPR first, then as many RR as the budget leaves; rrOnly takes RR alone.
    int DNavCollectMsmts(const LxPeZrhMeas* fpr, int fprCount, const LxPeZrhMeas* rr, int rrCount,
                         bool rrOnly, LxPeZrhMeas* list);
    // 0 no solution, 1 a solution that failed the quality check, 2 passed.
    int DNavRun(LxPeZrhMeas* list, int n);
    bool DNav(LxPeZrhMeas* list, int n, double limitM2);
    bool DNavQA(LxPeZrhMeas* list, int n);
    bool DNavFdi(LxPeZrhMeas* list, int n, const LxPeZrhMeas* rr, int rrCount);
    void DNavHandOver();
    // The direct-navigation state.
    struct DNavState {
        double ecef[3] = {100.0, 0.0, 0.0};
        double lla[3] = {0.0, 0.0, -6378037.0};
        double clockBiasM = 0.0;
        double velNorth = 0.0;
        double velEast = 0.0;
        double driftMps = 0.0;
        int32_t states = 7;
        double driftPriorVar = 0.0;
        double driftPriorMps = 0.0;
        uint32_t uncM = 6000000;
        uint32_t checkMs = 0;
        uint32_t resetMs = 0;
        LxSet96 fprSet;
        LxSet96 rrSet;
        double fprSum = 0.0;
        double rrSum = 0.0;
        uint32_t elevationOk = 0;
        double altRowSigmaM = 0.0;  // 0: no altitude row
    };
    const DNavState& DNavSolution() const { return dn_; }
    // What direct navigation reads of the filter's epoch bookkeeping.
    struct DNavInputs {
        uint8_t constrained = 0;
        uint8_t extendedInterval = 0;
        uint8_t useBit = 0;
        int8_t goodBitSvs = 0;
        uint8_t terrainAidOff = 0;
    };
    DNavInputs& MutableDNavInputs() { return dnIn_; }
    const DNavInputs& GetDNavInputs() const { return dnIn_; }
    // The filter's current position record; direct navigation is source 4.
    struct CurrentPos {
        double lla[3] = {};
        uint32_t lms = 0;
        uint32_t source = 0;
        float uncM = 0.0f;
    };
    const CurrentPos& CurrentPosition() const { return curPos_; }

    // Geometry prediction, run by the position manager every epoch.
    struct GeometryInputs {
        uint32_t featureMask = 0;  // bit 3 enables the prediction
        uint8_t positionValid = 0;
        uint8_t almanacOnly = 0;
        double state[8] = {};  // the filter's state in the Kalman layout
        double isb = 0.0;
    };
    GeometryInputs& MutableGeometryInputs() { return geomIn_; }
    void PredictGeometry();
    // The prediction's inputs from the settings and the epoch's solution.
    void UpdateGeometryInputs();
    // user: ECEF x, y, z and clock bias (m), and latitude, longitude, height.
    void PredictGeometryAt(const double user[4], const double userLla[3], uint32_t lms,
                           double maskDeg, LxSet96& svs, double* ranges,
                           class LxPeMatrix20x4& rows);
    static void KeepCommonRows(const LxSet96& common, const LxSet96& svs, const double* ranges,
                               const class LxPeMatrix20x4& rows, double* keptRanges,
                               class LxPeMatrix20x4& kept);
    static void GeometryDerivative1(const class LxPeMatrix20x4* m, class LxPeMatrix20x4& out);
    static void GeometryDerivative2(const class LxPeMatrix20x4* m, class LxPeMatrix20x4& out);
    static void GeometryDerivative3(const class LxPeMatrix20x4* m, class LxPeMatrix20x4& out);
    const LxSet96& GeometrySvs() const { return geomSvs_; }
    int32_t GeometryCount() const { return geomCount_; }
    const double* GeometryRanges() const { return geomRanges_; }
    // Derivative 1..3 of the rows, per second: row r, column c.
    double GeometryDerivative(int order, int r, int c) const { return geomDeriv_[order - 1][r][c]; }
    uint32_t GeometryNextRunS() const { return geomNextS_; }
    // -- (end of first fix operations)

    // -- Residual check, integrity QA, estimated accuracy, jump detection,
    // -- filtered least-squares track.
    // Integrity check of a new filter solution.
    void PosteriorResids(const LxSet& excluded);
    // The range-domain sigma (m) of the update's post-fit pseudorange
    // residuals, over the degrees of freedom the fix leaves.
    double PostFitSigma(const LxSet& excluded) const;
    int intQAAnalysis(uint8_t converged, double postResidM, const double* lla, double dtsS);
    void OnIntQaResult(int passed);
    int DopResidChk(const double* lla, double oscMps, double oscVarMps2, double dtsS);
    int IntQaDistanceCheck(const double* initLla, const double* lla, double dtsS);
    void ToggleStrongDopplersOnly();
    // Once per epoch after the update: decides whether the check runs, runs
    // it, and past 59 consecutive failures drops the suspect orbits.
    void RunIntQa(const LxSet& excluded);
    void HandleSuspectOrbits();
    // What the filter's initialisation resets of the checks; prCount is the
    // number of pseudoranges the start used.
    void InitQaState(int prCount);

    // Estimated accuracy of the fix.
    double ComputeEA(uint8_t query);
    double ComputeKfEA(double prev);
    double ComputeEALS(double ea, uint8_t* jump, uint8_t* atPosAid);
    double ComputeEAfromLS(uint8_t* atPosAid, uint8_t* revalidated);
    double EaFirstFixOverride(double ea);
    double EaHeuristic(double ea);
    double EaPosAidIncrease(double ea);
    int IsLsqAtPosAid(const double* lla) const;
    int CheckPosAidBySubsets();
    // The least-squares request of the accuracy checks: one iteration over
    // `svs`, from the filter's fix, clock bias and time shift.
    LxPeLsqRequest LsqRequestAtFix(LxSet96* svs, const double fix[3]) const;
    double LsqKfDiff(uint8_t* atPosAid, const double* cornerA, const double* cornerB, int stored);
    double ReduceEals();
    void UpdatePoorEaFlag();
    // The estimate's view of the filter's time uncertainty (us), taken once
    // per fix before the estimate runs.
    void TakeDtsLs();
    int GetNbUnknowns() const;
    int GetNdof() const;
    int GetQaBypass() const;

    // Jumps, suspect satellites, rehabilitation.
    int isPosJumpDetected(double* distanceM, uint8_t quiet);
    void MeasurementQA();
    void OnSuspectDetected(int svId, double absResidM);
    void RTIRehabilitation();
    bool IsRtiQuiet() const;
    bool IsRtiCandidate(int svId, int* healthIndex) const;
    void OnBadXeoSv(int svId);
    void UpdateMpathQuiet();
    // -- (end of integrity operations)

    // -- Track and speed filter, zero speed, real-time output, road segments.
    // a - b wrapped to [-pi, pi]; inputs are expected in [0, 2 pi].
    static double AngleDiff(double a, double b);
    void ComputeLsVelocity(LxPeSkfRt& rt, LxPeLsqVelResult* vel, uint8_t* bRrPass,
                           uint8_t* accepted, int8_t* cNbRr, int8_t* cNumStrongRr,
                           uint32_t* zPostSum, double* maxResid);
    uint8_t RetryRr2VelDropping(LxPeLsqVelResult* vel, int8_t count, int8_t* outCount,
                                const LxPeLsqVelRequest& request, LxPeZrhMeas* rr);
    void UpdateStaticTs();
    void VelocityFromCkfIfStale(uint8_t* accepted);
    void ComputeTrackSpeed(LxPeTsSample* iTS, const LxPeLsqVelResult& vel, uint8_t lowSpeed);
    void SetKfTrackSpeed();
    int tSFilterBasicTests(const LxPeLsqVelResult& vel, int cNbRr, uint32_t* zPostSum);
    int tSFilterTests(LxPeLsqVelResult& vel, int cNbRr, uint32_t* zPostSum);
    double MaxTrackSpread(double refTrack);
    LxPeLsqVelRequest MakeVelRequest(int8_t maxRr);
    // The measurement manager's epoch time, 0 without one.
    uint32_t MsmtLms() const;
    // SVs of the epoch whose record carries all of statusMask; *strong counts
    // those at the strong range-rate signal or above. None when the manager's
    // epoch is 500 ms or more from the filter's measurement time.
    int CountRangeRates(uint32_t statusMask, int* strong) const;
    // The epoch's range rates for the velocity solver, at most limit.
    int PackVelocityRangeRates(LxPeZrhMeas* out, int limit);

    void tSFilter();
    void ScaleTrackSigmaByTurn(LxPeTsSample& iTS, uint8_t bRrPass, int cNbRr, int cNumStrongRr,
                               double maxResid);
    void ZeroSpeedThreshold(LxPeTsSample& iTS, double* thr, const LxPeLsqVelResult& vel,
                            uint8_t bRrPass, int cNbRr);
    void ScaleSigmas(LxPeTsSample& iTS, uint8_t bRrPass);
    int resetRTForLongOutage(LxPeSkfRt& rt, LxPeTsSample& iTS, double* dt);
    double TrackFilter(LxPeTsSample& iTS, uint8_t accepted, uint8_t bRrPass, int cNbRr, double dt);
    double TrackUpdate(double z, double R, uint32_t fn, int32_t dyn, LxPeSkfRt& rt);
    double SpeedUpdate(double z, double R, double thr, double vDz, LxPeSkfRt& rt, double dt);
    void NoMotion(const LxPeTsSample& iTS, uint8_t accepted, double dt, double thr);
    void Stch(LxPeTsSample& iTS, uint8_t accepted, LxPeSkfRt& rt, int cNumStrongRr,
              uint8_t bRrPass);
    void SlowSpeed(const LxPeTsSample& iTS, uint8_t accepted, LxPeSkfRt& rt, int cNumStrongRr);
    void SetTsUsable(uint8_t bRrPass, double innov, int cNbRr);
    void SmoothVelAndTrack(LxPeSkfRt& rt, const LxPeTsSample& iTS, uint8_t accepted,
                           uint32_t zPostSum);

    void PrepareAlongCross(LxPeAlongCross* out);
    void AccIndicatesZeroSpeed(LxPeSkfRt& rt, double dt, LxPeAlongCross* out, LxPeAlongCross& gnss,
                               uint8_t flag);
    void FuseAlongCross(const LxPeAlongCross& z, const LxPeAlongCross& x);
    void RotateCov(int sign, const double in[3], double out[3]) const;
    static void Fuse2D(const LxPeAlongCross& x, const LxPeAlongCross& z, double cov[3],
                       double pos[2]);
    void GetMotionNoise(uint32_t limit, uint8_t slowExtLoc, uint8_t fastDriving, double* nA,
                        double* nC, double* T) const;
    void LlcCheck(LxPeAlongCross& x, LxPeAlongCross& z, uint8_t flag);
    int LlcRoadAdjust(double d, LxPeAlongCross& x, LxPeAlongCross& z, uint8_t a, uint8_t b,
                      uint8_t* out);
    void LlcGyroCheck(uint8_t a, uint8_t b);
    uint8_t StationaryMode();

    void PrepareRtOutput(const LxPeSkfRt& rec);
    int RealTimeNav(LxPeSkfRt& rec);
    void RtInit(const LxPeSkfRt& rt, LxPeSkfRt& rec);
    void RtLeadOneSecond(LxPeSkfRt& rec);
    void PropPosWithTS(LxPeSkfRt& rec, double dt);
    void GetTsDisplacement(const LxPeSkfRt& rec, double dt, LxPeTsDisplacement* out) const;
    void PropTrackSpeedVar(LxPeSkfRt& rec, double dt, double extTrackVar, uint8_t useExt);
    void GetTsProcessNoise(double dt, double* trackGrowth, double* speedGrowth) const;
    void SmoothAltAndSpeed(uint8_t reset);
    double GetAltSmoothCoeff(uint8_t reset) const;
    double GetSpdSmoothCoeff(uint8_t reset);

    LxPeKfTsState& TsState() { return ts_; }
    const LxPeKfTsState& TsState() const { return ts_; }
    LxRoadSegTable& RoadSegs() { return roadSegs_; }
    // -- (end of track and speed operations)

    // -- Fix output, least-squares cross-check, stored positions, route constraint,
    // -- dead-reckoning heading filter, filter aiding, low-power decision, TTFF analysis.
    // The epoch's position solution from the real-time state (a copy
    // predicted to the epoch) and from a first-fix solution.
    void FillPosSolution(LxPePosSolution* sol, const LxPeSkfRt& state, uint8_t predicted);
    void FillPosSolutionFromFirstFix(LxPePosSolution* sol, const LxPeKfFirstFixOut& firstFix);
    // Stores the geoid separation at the solution's position as its
    // geographic-table value; returns (and stores as the companion) whether
    // the separation was interpolated afresh rather than reused.
    uint8_t CheckGeoBox(LxPePosSolution* sol);
    void CopyLsqBlock(LxPeLsqBlock* block) const;
    bool UpdateStraightTrack(const LxPeLla& position, uint32_t lms) {
        return out_.straightTrack.Update(position, lms);
    }
    double SpeedThreshold(double v, double a, double b, const LxPeLla& position,
                          const LxPeLla& stored, double trackRad);
    double OutputEstAcc(const LxPeSkfRt& state, double hdop);
    LxPeKfOutputEpoch& OutputEpoch() { return outEpoch_; }
    LxPeKfOutputTrack& OutputTrack() { return outTrack_; }
    LxPeKfOutputState& OutputState() { return out_; }

    // Position-source use flags and word of the solution.
    uint32_t GetPosSrcFlags(uint32_t override);
    uint32_t GetPosSrcWord(uint32_t* word) const;
    LxPeKfPosSrcState& PosSrc() { return posSrc_; }
    // The time-to-first-fix report, once per start.
    void InitialDataAnalysis(const LxPeKfTtffInputs& in, LxPeKfTtffResult* result);
    static const char* StartType(bool timeOk, bool freqOk, bool posOk, int nBroadcast, int nXeo,
                                 int nRuxe);
    // A start type's name as the request handlers number it; 0 (cold) for
    // any other name.
    static uint32_t StartTypeCode(const char* name);
    uint8_t AnalysisDone() const { return analysisDone_; }
    // The first fix after start, as the start-up report reads it.
    void GetFirstFixRecord(LxPeKfTtffInputs* in) const;

    // Least-squares cross-check, dynamics and multipath.
    int LsqVsKfDistance(double* distance, const LxPeLsqRequest& request);
    // Restarts the filter when an ephemeris in use was found bad and least
    // squares lies far from the filter.
    void CheckBadEphRestart();
    void OnBadEph();
    void StoreLsqPos(const LxPeLsqResult& result, uint32_t lms);
    void StoreLsqVel(const LxPeLsqVelResult& vel, uint8_t horizontalValid, uint8_t verticalValid,
                     uint32_t lms);
    void ResetLsqRecord();
    static double LsqSkfLimitM(uint32_t dtMs, int32_t dyn);
    bool CheckLsqSkfReset(uint8_t outsideFlight, uint8_t highSpeedConfirmed, uint32_t refFixCount);
    void UpdateDynamicsAndMultipath(const LxPeKfDynEpoch& in);
    // The Vetter check's report of this epoch's SKF update, which lets the
    // vetter counter come down again.
    void TakeVetterReport();
    static void ClearSpeedHistory(LxPeKfDynState* d);
    // Drops the cached broadcast delays once the ionosphere changed.
    void RefreshIonoCache();
    // The Vetter check's inputs that the SKF manager sets for the update.
    void FillVetterParams(int packedPr, int packedRr, LxPeVetterInput* v);
    // The pseudoranges, range rates and other measurements the update used,
    // for the accuracy estimate's degrees of freedom.
    void CountUpdateMeas(const LxPeZrhMeas* vector, int count);
    LxPeKfLsqRecord& LsqRecord() { return lsq_; }
    LxPeKfDynState& DynState() { return dyn_; }

    // Stored accurate positions and the position reference built from them.
    void AAPTAE(const LxPePosSolution& fix, uint8_t smDecision, uint8_t tightConverge);
    double RecentPosMedian(int kind);
    bool BuildApsReference();
    void ApplyAps(const LxPeLla& skfPosition, uint8_t apsLimit, int nPr);
    // Low SVs outside the openings of the built-in site leave the used set.
    bool MaskSky();
    const LxPeLla& ApsReference() const { return apsRef_; }
    int32_t ApsAgeS() const { return apsAgeS_; }

    // Route constraint.
    int RouteBounce(int index);
    // The route table's operations as the matcher uses them. A search kind is
    // 0 plain, 3 pedestrian, 4 vehicle; a found segment becomes the table's
    // current one.
    LxRoadSegTable& RouteTable() {
        return links_.routeTable != nullptr ? *links_.routeTable : roadSegs_;
    }
    int RouteSearch(const LxPeLla& position, uint8_t trackValid, double trackRad, int kind);
    bool RouteApplicable(int segment);
    bool RouteOnSegment(int segment, const LxPeLla& position);
    void RouteProject(int segment, const LxPeLla& position, LxPeLla* point, float* headingRad);
    void RouteUpdateAlongTrack(int segment, double trackRad);
    bool MatchRoute(const LxPeLla& position, LxPeLla* point, uint8_t trackValid, double trackRad,
                    float* segmentHeadingRad, uint8_t onlyCheck, int nPr);
    void FeedRouteMatch(const LxPeLla& point, float segmentHeadingRad, uint8_t trackValid,
                        double trackRad, uint8_t speedValid);
    static void RouteUncertainties(int segment, double headingDeg, double lonDeg, int32_t dyn,
                                   uint8_t drPosValid, double* h, double* s);
    void RouteConstraint(const LxPePosSolution& fix, const LxPeKfRouteEpoch& epoch);
    // The built-in pair of parallel segments: the projection onto the second
    // when the position lies on the first against its direction.
    static bool PlaceAProjection(const LxPeLla& position, double trackDeg, LxPeLla* point);
    bool CheckRouteHeading(uint8_t check, uint8_t drPosValid, uint8_t drHeadingValid,
                           double drHeadingDeg, double refHeadingDeg, uint8_t* large) const;
    LxPeKfRouteState& Route() { return route_; }
    // Moves the real-time state onto a matched road point, heading along
    // the road, and on with its speed to the current time.
    void PredictRtTo(const LxPeLla& point, double headingRad);

    LxPeKfAid& KfAid() { return kfAid_; }

    // Whether the receiver may track in low-power mode now.
    // entry: 1 for the entry check, 0 for the exit check; third: the
    // GLONASS-aiding switch of the power-mode manager.
    uint32_t peLowPowerAllowed(uint8_t entry, uint8_t third, uint8_t meInLowPower,
                               uint8_t peInLowPower);
    LxPeKfLowPowerState& LowPower() { return lowPower_; }
    LxPeKfLowPowerInputs& LowPowerInputs() { return lowPowerIn_; }
    // Takes the low-power decision's inputs from the epoch just navigated.
    void UpdateLowPowerInputs();
    // -- (end of fix output operations)

    // -- Position manager.
    // The position manager's steps of one epoch, called by SetMsmt. Nonzero
    // when it already ran the filter update this epoch.
    int UpdateSkfInit();
    void KFComputePosition(LxPePosSolution* fix);
    void LogFixLine(const LxPePosSolution& fix);
    void FinishEpochExtLoc();
    // The SV's range-rate residual (m/s) against the filter's prediction.
    double GetRrResidMetric(int svId);
    // The SV's pseudorange residual (m) against the state predicted to the
    // measurement; -1.0 when it cannot be evaluated.
    double GetPrResidMetric(int svId);

    int KFNavStep();
    void RunPosManagerKF();
    void PosManagerKF();
    // The filter's aiding of the measurement engine after a valid fix, from
    // the real-time state and the solution's SVs.
    int RunKfAiding(const LxPeSkfRt& rt, const LxSet96& svs);
    // What the dynamics and multipath update reads of this epoch.
    LxPeKfDynEpoch DynamicsEpoch() const;
    // The options of the position manager that the configuration sets.
    struct PosMgrOptions {
        uint8_t rawOutput = 0;  // the real-time state takes the SKF directly
        uint8_t glnsBiasEstimation = 1;
        uint8_t tunnelLogicOff = 0;  // bit 20 of the navigation configuration word
        uint32_t tunnelEntryDelayMs[2] = {10000, 5000};  // dynamics 0, others
        double holdTimeS = 30.0;
    };
    PosMgrOptions& MutablePosMgrOptions() { return pm_; }
    // The sensor-based steps run while the sensor-use mask of the debug
    // parameters holds any bit.
    bool SensorsInUse() const { return config_.params.sensorUseMask != 0; }
    // Dead reckoning holds an external altitude of its own.
    bool DrHoldsExtAltitude() const;
    void NoteEpochSvSets();
    void DynamicsLsqCheck();

    // Bookkeeping around each update.
    void PresetExtLocVerification(bool flag);
    void SetBackExtLocVerification(bool f1, bool f2);
    // One epoch of the filtered least-squares track beside a valid fix.
    void RunFiltLsqTrack(const LxPePosSolution& fix);
    // Post-fit residuals of the epoch's measured SVs; fills the large-residual set.
    void ComputeAllResids();
    double LargeResidThresholdM(int usedSvs) const;
    void EndExtLocVerification();
    void AbortExtLocVerification();
    void UpdateRtState();
    void UpdateLastGoodPos();
    void InitPosFromRt();
    void LogInitPosToNv();
    void PersistInitPosIfMoved();
    // The filter's start (a fix) becomes the reference position unless the
    // one held is recent, as certain and near it.
    void StoreStartAsRefPos(const LxPeKfInitPos& start);
    void RenormClockMs();
    void BuildUsedSet(LxSet96* out, const LxSet96& svs, bool all);
    void BuildUsedSetWith(LxSet96* out, const LxSet96& svs, int svId);

    // Motion state, limits and the reported accuracy.
    void UpdateSpeedClass();
    void CheckLimits();
    int UpdateFixQuality();
    // The accuracy mask (m) that the conditions allow a request with mask m,
    // elapsed time t (ms) and position flag f.
    uint32_t GetDynamicAccyMask(uint32_t m, uint32_t t, bool f);
    // SVs of the set whose broadcast ephemeris is recent (GPS and QZSS).
    int CountRecentBe(const LxSet96& svs) const;
    // Whether a request's accuracy mask may be relaxed; out: a timeout (ms).
    bool CheckRelaxAccyMask(uint32_t timeMs, uint16_t* timeout, uint32_t a, uint32_t b);
    void UpdateHeadingSector();
    double HeadingSectorDeg() const { return headingSector_; }
    double QuantizeEstAcc(double accuracyM);
    double GetReportedEstAcc(double accuracyM);
    // The covariance bump when more pseudoranges arrive; true when applied.
    bool BumpCovariance();
    void CheckAltForCalibration(uint8_t* out);
    void CheckCalF();
    void UpdateCalF();
    void UpdateAltAsst();
    void TunnelExitAltAiding();
    // g: good pseudoranges, f: first-fix-grade ones.
    void GoodPrAltAiding(int g, int f);
    void UpdateDopCache();

    // External-location and altitude checks, once per epoch before the update.
    void TavoChecks(uint32_t measTime);
    void TavoLocMeasQA();
    void TavoHdg(uint32_t measTime);
    void TavoAlongTrackSpeed(uint32_t measTime);
    void TavoAlt(uint32_t measTime);
    bool ExtLocNdofQA();
    void ALTLAB();
    void UseExtLocAlt();
    void altMgrFirstFix();
    void UpdateStaticFlag();
    bool AltAidRelaxed() const;
    bool ExtHeadingValid() const { return extHdgValid_ != 0; }
    bool ExtSpeedValid() const { return extSpdValid_ != 0; }
    bool ExtAltValid() const { return extAltValid_ != 0; }
    // The external-sensor checks of the epoch into the block of the
    // position solution; 0 (and a zero block) with the sensors off.
    int FillQualityBlock(struct LxPeQualityBlock* block) const;

    // Screening and tunnel logic.
    void ScreenSkfMeas(uint8_t* tooFew, bool forceTime, uint8_t* exactlyFive);
    void RemoveLowestElPrForFF();
    void RemoveLowPr(bool weak);
    void RemovedGhost();
    void RemoveSbasPr();
    void KeepFinePrOnly();
    void RemoveFlaggedPr();
    void RemoveSuspectRr(bool force);
    void RemoveLowPrWalking();
    void TunnelLogic();
    LxSet96 TakeReacqSvSet();
    // The SVs whose tracking the signal aiding is to reset: those of five or
    // more integrity failures in a row once the filter has run a minute, and
    // in the airborne state each measured SV once (unless flight mode came
    // from the settings). Empties what it reports.
    LxSet96 GetSvResetSet();
    // Moves the SVs of grossly wrong measurements into *out.
    void TakeBadMeasSvs(LxSet96* out);
    // The signal aiding's power state (0 full power, 1 power save), kept for
    // the filter's own low-power decisions.
    void SetPowerState(uint32_t state) { powerState_ = state; }
    uint32_t PowerState() const { return powerState_; }
    // The multipath flag of the position manager's last epoch.
    bool Multipath() const { return m_bMpath != 0; }

    // Filter state, confidence and convergence.
    void CheckSkfInitMode();
    bool IsExtLocHighConf() const;
    bool ShouldReplaceByExtLoc() const;
    bool IsExtLocUsable() const;
    bool IsNavigating() const;
    void UpdateExtLocUse(int nPr);
    // Runs the update again with the external location when the SKF drifts
    // away from it in multipath; true when it did.
    bool ReinjectExtLoc();
    int Ndof() const;
    uint8_t ComputeConfidence();
    void SetTightConverge();
    void UpdateTightConverge();
    void UpdateAirborneState();
    bool IsAirborne() const;
    void SetMinPrForFirstFix(uint8_t* cAl);
    bool ResetEpochSkf();
    uint32_t GetTimeSinceFix() const;

    // The SKF manager and fault detection.
    int skfMgr();
    int PackSkfMeas(LxPeZrhMeas* vector, int capacity, int* packedPr, int* packedRr);
    int SelectSkfPr(LxPeZrhMeas* vector, int limit, LxSet96* out);
    int FDI();
    // Whether the position is held this epoch (a stillness hold).
    bool CheckHold(uint8_t* speedAccurate, uint8_t* headingSmall, uint32_t* word,
                   float* bestSignal);
    // 30000 ms into out when the filter moved far from where it converged.
    void MovedSinceConvergence(uint32_t* out) const;
    void EstimateGlnsIcBias();
    // -- (end of position manager operations)

    // LxPeKFAsstView
    void SetInitPos(const Position& position, uint32_t ageS, uint32_t source) override;
    void ClearInitPos() override { ClearInitPos(false); }
    // A reference position to start from, or a fix of its own.
    bool IsPosAvailable() const override {
        return config_.initPos.mode != SKF_AUTO || fixCount_ != 0;
    }
    bool IsFlightMode() const override { return flightMode_ != 0; }
    uint32_t GetRecentPosCount() const override { return recentCount_; }
    bool GetRecentPos(uint32_t index, Position* position, uint32_t* gpsWeek,
                      uint32_t* gpsMs) const override;
    void AddRecentPos(const Position& position, uint32_t gpsWeek, uint32_t gpsMs) override;
    bool UsesXeo(uint8_t svId) const override;
    bool UsesExtendedEph(uint8_t svId) const override;
    void DropXeo(uint8_t svId) override;

    void SetFlightMode(bool flag, bool fromSettings) {
        flightMode_ = flag ? 1 : 0;
        flightModeFromSettings_ = fromSettings ? 1 : 0;
    }

    // State read by the other steps and by tests.
    const LxPeKfConfig& Config() const { return config_; }
    LxPeKfConfig& MutableConfig() { return config_; }
    const LxPeKfParams& Params() const { return config_.params; }
    const LxPeKfSolution& Solution() const { return skf_; }
    LxPeKfSolution& MutableSolution() { return skf_; }
    const LxPeKfGlnsBiasState& GlnsBiases() const { return glns_; }
    const LxPeKfAltMeas& AltMeas() const { return altMeas_; }
    uint8_t IgnoreRomAlm() const { return ignoreRomAlm_; }
    uint8_t RareFixMode() const { return rareFixMode_; }
    uint8_t FirstFixPending() const { return firstFixPending_; }
    uint8_t RecentAgps() const { return recentAgps_; }
    uint8_t SensorAidingPresent() const { return sensorAidingPresent_; }
    uint8_t ClearInitPosRequested() const { return clearInitPosRequest_; }
    uint32_t NavFlags() const { return navFlags_; }
    uint32_t FixCount() const { return fixCount_; }
    double MotionAccel() const { return motionAccel_; }
    double DriftRateLevel() const { return driftRateLevel_; }

    void SetLmsNow(uint32_t lms) { lmsNow_ = lms; }
    uint32_t LmsNow() const { return lmsNow_; }
    void SetTimeOffset(int32_t dts, uint32_t uncUs) {
        dts_ = dts;
        timeUncUs_ = uncUs;
    }
    void SetSavedTimeOffset(int32_t dts, uint32_t uncUs) {
        savedDts_ = dts;
        savedTimeUncUs_ = uncUs;
    }
    int32_t Dts() const { return dts_; }
    uint32_t TimeUncUs() const { return timeUncUs_; }
    void SetFixCount(uint32_t n) { fixCount_ = n; }
    void SetLastFixLms(uint32_t lms) { lastFixLms_ = lms; }
    void SetCovariance88(double p88) { p88_ = p88; }

    // What the request handlers read of the filter: the start type of the
    // time-to-first-fix analysis in their numbering (0 cold, also before the
    // analysis ran, 1 warm with orbits, 2 warm, 3 hot); the LMS of the first
    // epoch with measurements (false while none); whether the filter has a
    // fix and the epoch's time is fine (the fine-time byte); the estimated
    // position error (m).
    uint32_t GetStartType() const { return startType_; }
    bool GetFirstMeasLms(uint32_t* lms) const;
    bool HasFineTimeFix() const { return fixCount_ != 0 && counts_.fineTime != 0; }
    double GetEstimatedAccuracyM() const { return skf_.estPosErrM; }

    // What the filter reads of the time manager, each false (or unknown) while
    // the manager is missing or has no time: GPS time of an LMS in whole
    // seconds (week x 604800 + ms / 1000); the manager's uncertainty (us);
    // what an LMS adds up to in the system time of the constellation (ms of
    // the GPS week, or ms of the GLONASS day); the corrected GPS time and UTC
    // date of an LMS into the fix record.
    bool GpsSeconds(uint32_t lms, uint32_t* seconds) const;
    uint32_t TimeMgrUncertaintyUs() const;
    bool SystemTimeOffsetMs(bool glonass, double* offsetMs) const;
    bool FillFixTime(uint32_t lms, LxPeKfFixRecord* record) const;
    // The stored bias of GLONASS channel index 0..13; false when none is
    // stored.
    bool StoredGlnsBias(int channel, uint32_t* t0GpsS, double* bias, double* variance) const;
    // The sequential filter's time offset starts, at its first update after
    // a start, from the time-tag correction its time measurement carries:
    // the start gives that offset the correction's variance, so a filter
    // left at zero after a coarse-time start (a sky without GPS, whose time
    // comes from GLONASS strings a fraction of a second off) would hold on
    // to a wrong offset and place the satellites where they were then.
    void SeedSkfTimeOffset();
    uint8_t skfTimeSeedPending_ = 0;
    // The filter's time offsets are held against the time manager's
    // uncorrected time. A rebase folds the time-tag error the filter reported
    // into that time; the offsets take the same move at the start of the next
    // epoch, so the filter's time stays where it was and its next report is
    // what is left against the new reference, not the folded error again.
    void FollowTimeMgrRebase();
    double timeMgrMovesSeenMs_ = 0.0;
    void SetIntegersResolved(bool resolved) { intResolved_ = resolved ? 1 : 0; }
    bool IntegersResolved() const { return intResolved_ != 0; }
    bool TightlyConverged() const { return bTightConvergeFlag != 0; }

  protected:
    // -- What the integrity checks evaluate through the filter's own packers
    // and the measurement model at the sequential filter's state. Virtual so
    // that the checks' tests can set the residuals they judge.
    static constexpr uint32_t kQaPackFailed = 0xFFFFFFFFu;
    // Packs the SV's pseudorange (the previous epoch's allowed on request)
    // and evaluates it, in the first-epoch form on request. kQaPackFailed
    // when nothing was packed, else the model's status (0 done).
    virtual uint32_t QaEvalPr(uint16_t svId, bool allowPrevious, bool firstEpoch,
                              LxPeKfPrEval* out);
    // External-location component 0 latitude, 1 longitude, 2 altitude:
    // false when it is not packed, else measurement minus prediction.
    virtual bool QaEvalExtLoc(int component, double* residual);
    // Packs the epoch's range rates (at most max) and evaluates them at the
    // position with the oscillator offset (m/s), its variance and the time
    // shift (ms). The number packed; -1 when the model failed.
    virtual int QaEvalRangeRates(const double* lla, double oscMps, double oscVarMps2, int32_t dtsMs,
                                 LxPeKfRrEval* out, int max);
    // One packed entry evaluated by the model at the sequential filter's
    // state (both links present); the model's status.
    uint32_t QaEvalAtSkfState(LxPeZrhMeas* entry, uint8_t resolve, LxPeZrhOutput* model);
    // Within one position-manager pass the residual checks evaluate every
    // used SV at the same solution more than once (RAIM, then the integer
    // check): an evaluation is kept per SV with everything it was computed
    // from, and taken again only while all of that is unchanged. Between
    // passes nothing is kept, as ephemerides and time may change.
    struct QaPrMemo {
        uint32_t generation = 0;  // 0: empty
        LxPeZrhMeas entry;
        uint8_t resolve = 0;
        double state[LxPeVector12::kCapacity] = {};
        double lla[3] = {};
        double biasM = 0.0;
        int32_t dtsMs = 0;
        uint32_t lms = 0;
        uint32_t status = 0;
        LxPeKfPrEval eval;
    };
    // Opens the memo for the pass (true) or closes it (false); either way
    // every kept evaluation is dropped.
    void ScopeQaMemo(bool open);
    // Drops every kept evaluation: something the model reads besides the
    // state and the packed entry changed.
    void ForgetQaEvals();
    bool QaMemoMatches(const QaPrMemo& memo, const LxPeZrhMeas& entry, uint8_t resolve) const;
    void KeepQaEval(QaPrMemo* memo, const LxPeZrhMeas& entry, uint8_t resolve, uint32_t status,
                    const LxPeKfPrEval& eval);
    // -- (end of integrity evaluations)

    LxPeKfLinks links_;
    LxPeKfConfig config_;
    LxPeKfSolution skf_;
    LxPeKfGlnsBiasState glns_;
    LxPeKfAltMeas altMeas_;

    uint32_t lmsNow_ = 0;
    uint32_t fixCount_ = 0;
    uint32_t navFlags_ = 0;
    int32_t dts_ = 0;
    uint32_t timeUncUs_ = 0xFFFFFFFFu;
    int32_t savedDts_ = 0;
    uint32_t savedTimeUncUs_ = 0xFFFFFFFFu;
    uint8_t timeOffsetRestored_ = 0;
    double p88_ = 0.0;
    double oscUncPpb_ = 0.0;
    struct BitTimingEntry {
        double transmitTimeS = 0.0;
        uint32_t lms = 0;
        uint8_t svId = 0;
        uint8_t syncB = 0;
        uint8_t syncA = 0;
    };
    static constexpr int kBitTimingEntries = 18;
    BitTimingEntry bitTimings_[kBitTimingEntries];
    LxSet96 bitSyncPending_;
    uint8_t fixedBitSync_ = 0;
    uint8_t goodBitsPending_ = 0;
    uint8_t intResolved_ = 0;
    uint8_t dynamic_ = 0;
    uint8_t ignoreRomAlm_ = 0;
    uint8_t rareFixMode_ = 0;
    uint8_t firstFixPending_ = 1;
    uint8_t recentAgps_ = 0;
    uint8_t sensorAidingPresent_ = 0;
    uint8_t clearInitPosRequest_ = 0;
    uint8_t flightMode_ = 0;
    uint8_t flightModeFromSettings_ = 0;
    uint8_t initSkfCalled_ = 0;
    uint8_t glnsConfigRestored_ = 0;
    double motionAccel_ = 0.1;
    float motionAccelF_ = 0.1f;
    double driftRateLevel_ = 2.5;
    float accelLimit_ = 3.0f;
    double prevSpeedMps_ = 0.0;
    double prevDrift_ = 0.0;
    uint32_t prevMotionLms_ = 0;
    uint32_t decelLms_ = 0;
    uint8_t decelSeen_ = 0;
    double kfLatDeg_ = 0.0;
    double kfLonDeg_ = 0.0;
    double kfAltM_ = 0.0;
    uint32_t kfPosLms_ = 0;

    // The epoch's measurements and the filter's per-SV records, by SV id - 1.
    LxPeKfMeas meas_[kSvIds];
    uint8_t measPresent_[kSvIds] = {};
    LxPeKfSvTrack tracks_[kSvIds];
    uint32_t svTimes_[kSvIds] = {};
    LxSet96 epochSvs_;
    LxSet96 usableSvs_;
    LxSet96 allSeenSvs_;
    LxSet96 kfSvs_;
    LxSet96 codeLockSvs_;
    LxSet96 orbitFileSvs_;
    LxSet96 bitsNeeded_;
    uint32_t lastPrLms_ = 0xFFFFFFFFu;
    uint32_t firstMeasLms_ = 0;
    uint8_t fullCode_ = 0;
    int belowHorizon_ = 0;
    uint8_t skfInitRan_ = 0;
    float oscOffsetPpb_ = 0.0f;
    float oscVariancePpb2_ = 0.0f;
    double timeUncForDt_ = 0.0;
    MeasCounts counts_;
    uint8_t static_ = 0;
    uint8_t fixedHeading_ = 0;
    double fixedHeadingDeg_ = 0.0;
    uint8_t firstSkfCall_ = 0;
    uint8_t forcedRrCheck_ = 0;
    uint8_t tightConverged_ = 0;
    uint32_t autoState_ = 0;
    uint32_t skfStartLms_ = 0;
    double speedMps_ = 0.0;
    int16_t rrStrongDbm_ = -140;
    LxSet96 rrCheckSvs_;
    double secondAltM_ = 0.0;
    uint8_t altAidRelaxed_ = 0;
    LxPeKfAltAsst nvAltAsst_;
    float hdop_ = 99.0f;
    uint8_t altFromExtLoc_ = 0;
    float altSigmaAdjust_ = -1.0f;
    float dopplerHdop_ = 99.0f;
    MpEvent mpEvents_[kMpEvents];
    int mpEventCount_ = 0;
    uint32_t mpathSeenLms_ = 0;
    ProbationSlot probation_[kMpEvents];
    int probationCount_ = 0;
    int recentProbation_ = 0;
    uint8_t inTunnel_ = 0;
    LxGeoAltTable ownTerrain_;
    // Re-interpolated only once the position has moved a quarter degree.
    LxGeoidModel geoid_{0.25f};

    // The terrain altitude and its uncertainty at the KF position.
    bool LookUpTerrain(double* altitudeM, double* uncertaintyM);
    // The horizontal dilution of the range-rate entries' geometry at the KF
    // position.
    float DopplerHdopOf(const LxPeZrhMeas* entries, int count);

    static constexpr int kRecent = 25;
    struct Recent {
        Position position;
        uint32_t gpsWeek;
        uint32_t gpsMs;
    };
    Recent recent_[kRecent] = {};
    uint32_t recentCount_ = 0;
    uint32_t xeoSvs_[3] = {};
    uint32_t extEphSvs_[3] = {};

    // -- State of first fix, direct navigation, sequential filter, geometry prediction.
    DNavState dn_;
    DNavInputs dnIn_;
    CurrentPos curPos_;
    uint8_t dnRunOnce_ = 0;
    double dnModelContext_ = 0.0;
    GeometryInputs geomIn_;
    uint32_t geomStarted_ = 0;
    uint32_t geomNextS_ = 0;
    LxSet96 geomSvs_;
    double geomLla_[3] = {};
    int32_t geomCount_ = 0;
    double geomRanges_[20] = {};
    double geomDeriv_[3][20][4] = {};
    // -- (end of first fix state)

    // -- State of the residual check, integrity QA, accuracy estimate, jump
    // -- detection and filtered least-squares track.
    // Posterior residual of one SV used in the fix.
    struct LxPeKfPostResid {
        double dZ = 0.0;  // m; 999.0 when the model failed
        double h[8] = {};
        double r = 0.0;
        int8_t svId = 0;
    };
    LxPeKfPostResid m_aPostResid[kSvIds];
    double dExtLocResidLat = 0.0;
    double dExtLocResidLon = 0.0;
    double dExtLocResidAlt = 0.0;
    uint8_t m_bIntQaFailed = 0;
    uint8_t m_bIntQaPassed = 0;
    uint8_t m_bIntQaLenient = 0;
    int16_t m_cIntQaFailCount = 0;
    uint8_t m_cIntQaFails = 0;
    LxSet96 m_setIntQaFailSvs;
    uint8_t m_bDopResidChkReq = 0;
    uint8_t m_bRmvInitPos = 0;
    uint8_t bStrongDopplersOnly = 0;
    uint8_t m_bRrPresent = 0;
    // The settings switch that lets a failing check drop an estimated
    // initial position.
    uint8_t m_bRmvEstInitPos = 1;
    uint32_t m_lmsMsmt = 0;
    // Satellites suspected of bad long-term orbits, and a second suspect set.
    LxSet96 m_setSuspectXeoSvs;
    LxSet96 m_setSuspectSvs;

    // What the update left for the checks.
    int8_t m_cNbPrMeas = 0;
    int8_t m_cNbRrMeas = 0;
    int8_t m_cNbAuxMeas = 0;
    int8_t m_cNbExtMeas = 0;
    int8_t m_cNbPrExcluded = 0;
    int8_t m_cNbStates = 4;
    int8_t m_cNbStatesLater = 5;
    uint32_t m_fnReset = 0;
    uint32_t m_dtsLs = 0;
    int32_t m_eDyn = 0;  // walking 0, city 1, driving 2, no measurement 3
    LxSet96 m_setUsedSvs;
    LxSet96 m_setExcludedSvs;
    LxSet96 m_setFilterRejected;
    LxSet96 m_setMeasSvs;
    LxSet96 m_setBadMeasSvs;
    LxSet96 m_setLargeResid;  // SVs far beyond the post-fit residual threshold
    LxPeFiltLsqFix filtLsq_;  // the fix as the filtered least-squares track follows it
    LxPeKfCanyonState canyon_;
    int16_t m_aSvSigDbm[kSvIds] = {};
    uint8_t m_bKfUpdated = 0;
    uint8_t m_bExtLocOnly = 0;
    uint8_t m_bExtLocUsed = 0;
    uint8_t m_bColdStart = 0;
    uint8_t m_bClamped = 0;
    uint8_t bTightConvergeFlag = 0;
    uint8_t m_bMpath = 0;
    uint8_t bInTunnel = 0;
    int16_t m_cTunnelHold = 0;
    uint8_t m_bTunnelHoldOff = 0;
    uint8_t m_bTsFromKf = 0;
    uint8_t m_bQaBypass = 0;
    uint8_t m_bRtiCheck = 0;
    uint8_t m_bNoRevalidate = 0;  // the re-validation switch of the accuracy check
    uint32_t m_featureWord = 0;   // bit 6: simulation mode
    int8_t m_cEaGate = 0;
    uint32_t m_lmsEpoch = 0;
    struct {
        double lla[3] = {};
        uint8_t bValid = 0;
    } m_stPosAid;
    struct {
        uint8_t bValid = 0;
        double dSpeed = 0.0;
    } m_stStaticTs;

    // Accuracy estimate.
    double m_lastGoodLla[3] = {};
    uint32_t m_lmsLastGood = 0;
    uint8_t m_bEaOverride = 0;
    uint32_t m_cGoodFixes = 0;
    uint8_t m_bPoorEa = 0;
    uint8_t m_bLowDofLatch = 0;
    static constexpr int kEalsSolutions = 19;
    struct EalsSolution {
        double lla[3];
        float errM;
    };
    EalsSolution ealsSolutions_[kEalsSolutions] = {};
    int ealsCount_ = 0;

    // Multipath quiet time.
    uint32_t m_lmsMpathSeen = 0;
    uint8_t m_bMpathQuiet = 0;

    // The residual check's relaxed-limit flag and its hold counter.
    uint8_t m_bRaimRelaxed = 0;
    int16_t m_cRaimRelaxHold = 0;
    // -- (end of integrity state)

    // -- State of the track and speed filter and the real-time output.
    double KfP(int row, int column) const;
    LxPeKfTsState ts_;
    LxRoadSegTable roadSegs_;
    // -- (end of track and speed state)

    // -- State of the fix output, cross-check, stored positions, route constraint,
    // -- heading filter, filter aiding, low-power decision and TTFF analysis.
    double ReportedEstAcc(double eaM);
    void OutputSpeedAndHeading(LxPePosSolution* sol, LxPeSkfRt& l, uint8_t predicted);
    void PublishDynamics();
    void SendExtLocation(const LxPeLla& point, double h, double s, uint32_t source);
    void SendHeading(double headingDeg, double sigmaDeg);
    LxPeKfOutputEpoch outEpoch_;
    LxPeKfOutputTrack outTrack_;
    LxPeKfOutputState out_;
    LxPeKfPosSrcState posSrc_;
    uint8_t smDecision_ = 0;
    uint8_t analysisDone_ = 0;
    uint32_t startType_ = 0;
    LxPeKfLsqRecord lsq_;
    LxPeKfDynState dyn_;
    LxPeLla apsRef_ = {0.0, 0.0, 0.0};
    int32_t apsAgeS_ = 0;
    uint8_t apsBuilt_ = 0;
    uint32_t apsLms_ = 0;
    LxPeKfRouteState route_;
    // The route's link to the filter's own prediction, where the owner
    // gives none.
    class RouteOutput final : public LxPeKfOutputView {
      public:
        explicit RouteOutput(LxPeKF* kf) : kf_(kf) {}
        void PredictKfTo(const LxPeLla& point, double headingRad) override {
            kf_->PredictRtTo(point, headingRad);
        }

      private:
        LxPeKF* kf_;
    };
    RouteOutput routeOutput_{this};
    LxPeKfLowPowerState lowPower_;
    LxPeKfLowPowerInputs lowPowerIn_;
    LxPeKfAid kfAid_{links_.aid};
    // -- (end of fix output state)

    // -- State of the position manager.
    // The SV's pseudorange residual magnitude (m) at the predicted state;
    // false when the SV cannot be packed or evaluated.
    virtual bool PrResidAtPrediction(int svId, double* absResidM);
    // An SV's elevation (degrees) from its measurement record; 90 without.
    int ElevationDeg(int svId) const;
    bool Fine(int svId) const;
    bool UsedUnpackedPr(int svId) const;
    bool UsedUnpackedRr(int svId) const;
    void DropPr(int svId);
    void DropRr(int svId);
    void MarkAllPacked();
    void SetTunnel(bool inTunnel);
    void SetTight(bool tight);
    // The filter's values that the track-and-speed state mirrors.
    void PublishToTsState();
    void SyncRtFromSolution();
    void RunRaim();
    void IntegerQaStep();
    void LsqCrossCheck();
    void DrSupervision();
    // What the output step reads of the epoch besides the real-time record.
    void FillOutputEpoch();
    void TimeTagFeedback();

    PosMgrOptions pm_;
    LxPeSkfRt savedRt_;
    // The fix-valid-this-epoch and accurate-fix bytes live in the real-time
    // record, where the output step reads them.
    uint8_t& rtFixValid_ = skf_.rt.bPosUsable;
    uint8_t& rtAccurate_ = skf_.rt.bAccurateFix;
    uint8_t rtHadAccurate_ = 0;
    uint8_t rtSpeedLimit_ = 0;
    uint32_t accurateEpochs_ = 0;
    uint32_t speedX100_ = 0;
    uint8_t prevMaxPr_ = 0;
    uint8_t skfRunningAtEntry_ = 0;
    uint8_t solutionPresent_ = 0;
    uint32_t lastSolutionLms_ = 0;
    uint32_t lastFixLms_ = 0;
    // The measurement times of this epoch and of the one before, as the SKF
    // manager saw them.
    uint32_t vetterEpochLms_ = 0;
    uint32_t vetterPrevEpochLms_ = 0;
    uint8_t lsqResetRequest_ = 0;
    uint8_t morePr5_ = 0;
    uint8_t consumeExtLoc_ = 0;
    uint8_t dopplerCheckCopy_ = 0;
    uint8_t highSpeedConfirmed_ = 0;
    uint8_t flyingConfirmed_ = 0;
    uint32_t lastSlowLms_ = 0;
    uint8_t drSlowMotion_ = 0;
    int16_t bestSignalDbm_ = -200;
    // External-location verification and use.
    int8_t extLocVerifState_ = 0;
    uint32_t extLocVerifResult_ = 0;
    uint8_t extLocSetBack_ = 0;
    uint8_t altRebuildPending_ = 0;
    uint8_t extLocCheck_ = 0;
    uint8_t verifiedByTime_ = 0;
    uint8_t extLocBlocked_ = 0;
    uint8_t extLocPending_ = 0;
    uint8_t extLocPacked_ = 0;
    uint8_t replaceAllowed_ = 1;
    int16_t extLocCountdown_ = 0;
    uint8_t extLocRequest_ = 0;
    uint8_t reinjectOff_ = 0;
    // Screening.
    int minPr_ = 5;
    int firstFixMin_ = 5;
    uint8_t firstFixRelax_ = 0;
    uint8_t firstFixMinLatched_ = 0;
    uint8_t earlyReturn_ = 0;
    uint8_t exactlyFive_ = 0;
    // Tunnel.
    double strongAvg_ = 1.0;
    uint32_t weakStartLms_ = 0;
    uint32_t inTunnelNowLms_ = 0;
    uint8_t inTunnelNowSeen_ = 0;
    uint8_t bRemoveAll_ = 0;
    int32_t reacqCountdown_ = 0;
    LxSet96 reacqSvs_;
    uint32_t powerState_ = 0;
    // The SVs already reset for the current airborne period.
    LxSet96 airborneTrackedSvs_;
    uint8_t reacqRequested_ = 0;
    // Convergence.
    uint32_t tightSetLms_ = 0;
    double tightLla_[3] = {};
    uint32_t lastGoodSvLms_ = 0;
    uint8_t convergedLostInTunnel_ = 0;
    uint8_t convergedOnce_ = 0;
    uint8_t convergedOncePending_ = 0;
    uint8_t dnavTried_ = 0;
    uint8_t dnavRequested_ = 0;
    uint8_t holdFlag_ = 0;
    uint32_t intQaRestartLms_ = 0;
    // Reported accuracy hysteresis.
    double lastEstAcc_ = -1.0;
    int32_t estAccRepeat_ = 0;
    // FDI.
    uint8_t fdiState_ = 0;
    uint8_t fdiRan_ = 0;
    LxSet96 fdiRemoved_;
    // The SKF run's sets and counts.
    int cNbSKFMeas_ = 0;
    LxSet96 usedPr_;
    LxSet96 usedRr_;
    LxSet96 prRemoved_;
    LxSet96 crossCorr_;
    uint8_t prSvCount_ = 0;
    uint16_t sigWords_[kSvIds] = {};
    // Altitude aiding, calibration and the dilution-of-precision cache.
    uint8_t altAidEnabled_ = 1;
    uint8_t tunnelExitAidBlocked_ = 0;
    uint8_t altCalibration_ = 0;
    uint8_t calFEnabled_ = 1;
    uint8_t calFUsable_ = 0;
    uint8_t calFPosGood_ = 0;
    float calFLastDrift_ = 0.0f;
    float calFLastVar_ = 0.0f;
    uint32_t calFLms_ = 0;
    LxSet96 dopSvs_;
    uint32_t dopLms_ = 0;
    LxPeDops dopWorking_;
    float vdop_ = 99.0f;
    float pdop_ = 99.0f;
    // The first output smoothing after a start of the filter takes the
    // altitude and speed as they are.
    uint8_t altSmoothReset_ = 1;
    // Heading sector and the start position last persisted.
    uint8_t headingFirst_ = 1;
    double headingStored_ = 0.0;
    double headingSector_ = 0.0;
    LxPeKfInitPos nvInitPos_;
    uint8_t nvInitPosWritten_ = 0;
    // The stillness hold.
    uint8_t holdAccurateOnce_ = 0;
    uint8_t holdByCount_ = 0;
    int32_t holdBestEa_ = 1000000;
    uint32_t holdLastLms_ = 0;
    uint32_t holdWeakLms_ = 0;
    uint32_t holdConfirmedLms_ = 0;
    uint32_t holdEngageLms_ = 0;
    uint8_t holdAllowed_ = 1;
    uint32_t holdConsumedLms_ = 0;
    uint8_t holdSeen_ = 0;
    // External values' checks.
    uint8_t extHdgValid_ = 0;
    double extHdgDeg_ = 0.0;
    uint8_t extSpdValid_ = 0;
    uint8_t extAltValid_ = 0;
    uint8_t extAltUsed_ = 0;
    uint8_t forceAltFix_ = 0;
    double forcedAltM_ = 0.0;
    double forcedAltSigmaM_ = 50.0;
    // The first fix after start.
    uint8_t firstFixWritten_ = 0;
    uint32_t firstFixRecLms_ = 0;
    LxSet96 firstFixRecSvs_;
    // -- (end of position manager state)

    // The integrity evaluations kept within one pass, by SV id - 1.
    QaPrMemo qaMemo_[kSvIds];
    uint32_t qaMemoGeneration_ = 1;
    uint8_t qaMemoOpen_ = 0;

    // The models' outputs of the one-SV evaluations, kept from call to call:
    // the model clears every part it fills, and a fresh output on the stack
    // cost the clearing of its whole storage each time. One for the
    // prediction residual that sorts the measurements, one for the last
    // pseudorange evaluation at the filter's state.
    LxPeZrhOutput prResidOut_;
    LxPeZrhOutput qaModel_;
};

// Inline: the filter's checks ask for the epoch's measurements and records
// many thousand times an epoch.
inline const LxPeKfMeas* LxPeKF::CurrMeas(int svId) const {
    if (svId < 1 || svId > kSvIds || measPresent_[svId - 1] == 0) {
        return nullptr;
    }
    return &meas_[svId - 1];
}

inline LxPeKfSvTrack* LxPeKF::SvRecord(int svId) {
    return svId >= 1 && svId <= kSvIds ? &tracks_[svId - 1] : nullptr;
}
