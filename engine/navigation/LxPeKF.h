#pragma once

#include <cstdint>

#include "engine/assistance/LxPeAsstLinks.h"
#include "engine/assistance/LxPeAsstPosMgr.h"
#include "engine/frame/LxSlogRecord.h"
#include "engine/navigation/LxPeKfLinks.h"
#include "engine/navigation/LxPeKfParams.h"
#include "engine/navigation/LxPeKfTrackSpeed.h"
#include "engine/navigation/LxPeOutputState.h"

struct LxPePosSolution;
struct LxPeZrhMeas;
class LxPeDr;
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
    double rangeM = 0.0;
    double sigmaM = 1000.0;
    double smoothedM = 0.0;
    double smoothedSigmaM = 0.0;
    double previousCarrierM = 0.0;
    uint32_t carrierLms = 0;
    uint8_t carrierReset = 0;
    uint32_t accumulationCount = 0;
    int32_t prIntMs = -1;  // -1 undetermined, -2 rejected
    int32_t bitTiming = -1;
    uint32_t status = 0;
};

// One SV offered to the full-pseudorange packer.
struct LxPeKfFprInput {
    const LxPeKfMeas* meas = nullptr;
    LxPeKfSvTrack* track = nullptr;
};

// The filter's components and views that the engine plugs in. Any may stay
// null; the steps that need one are skipped.
struct LxPeKfLinks {
    const LxSettings* settings = nullptr;
    const LxPeKfTimeView* time = nullptr;
    const LxPeKfNvView* nv = nullptr;
    LxPeAsstPosMgr* asstPos = nullptr;
    LxPeSeqSkfView* skf = nullptr;
    LxPeKfRangeAidView* rangeAid = nullptr;
    LxPeDr* dr = nullptr;
    LxSlogSink* slog = nullptr;

    // -- Links of first fix, direct navigation and the sequential filter.
    // -- (end of first fix links)

    // -- Links of the integrity checks and the accuracy estimate.
    // -- (end of integrity links)

    // -- Links of the track and speed filter and the real-time output.
    LxPeKfTsDrView* tsDr = nullptr;
    LxPeKfTsVelView* tsVel = nullptr;
    LxPeKfRtOutView* rtOut = nullptr;
    // -- (end of track and speed links)

    // -- Links of the fix output, stored positions, route constraint and aiding.
    LxPeKfOutputView* output = nullptr;
    LxPeKfRouteTableView* routeTable = nullptr;
    LxPeKfAidView* aid = nullptr;
    // -- (end of fix output links)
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

    explicit LxPeKF(const LxPeKfLinks& links);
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
    // -- (end of first fix operations)

    // -- Residual check, integrity QA, estimated accuracy, jump detection,
    // -- filtered least-squares track.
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
    uint8_t AnalysisDone() const { return analysisDone_; }

    // Least-squares cross-check, dynamics and multipath.
    int LsqVsKfDistance(double* distance, const LxPeLsqRequest& request);
    void StoreLsqPos(const LxPeLsqResult& result, uint32_t lms);
    void StoreLsqVel(const LxPeLsqVelResult& vel, uint8_t horizontalValid, uint8_t verticalValid,
                     uint32_t lms);
    void ResetLsqRecord();
    static double LsqSkfLimitM(uint32_t dtMs, int32_t dyn);
    bool CheckLsqSkfReset(uint8_t outsideFlight, uint8_t highSpeedConfirmed, uint32_t refFixCount);
    void UpdateDynamicsAndMultipath(const LxPeKfDynEpoch& in);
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

    LxPeKfAid& KfAid() { return kfAid_; }

    // Whether the receiver may track in low-power mode now.
    uint32_t peLowPowerAllowed(uint8_t entry, uint8_t third, uint8_t meInLowPower,
                               uint8_t peInLowPower, const LxPeKfLowPowerInputs& in);
    LxPeKfLowPowerState& LowPower() { return lowPower_; }
    // -- (end of fix output operations)

    // -- Position manager.
    // -- (end of position manager operations)

    // LxPeKFAsstView
    void SetInitPos(const Position& position, uint32_t ageS, uint32_t source) override;
    void ClearInitPos() override { ClearInitPos(false); }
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
    void SetCovariance88(double p88) { p88_ = p88; }
    void SetIntegersResolved(bool resolved) { intResolved_ = resolved ? 1 : 0; }

  protected:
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
    // -- (end of first fix state)

    // -- State of the residual check, integrity QA, accuracy estimate, jump
    // -- detection and filtered least-squares track.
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
    void SendExtLocation(const LxPeLla& point, double h, double s, uint32_t source);
    void SendHeading(double headingDeg, double sigmaDeg);
    LxPeKfOutputEpoch outEpoch_;
    LxPeKfOutputTrack outTrack_;
    LxPeKfOutputState out_;
    LxPeKfPosSrcState posSrc_;
    uint8_t smDecision_ = 0;
    uint8_t analysisDone_ = 0;
    LxPeKfLsqRecord lsq_;
    LxPeKfDynState dyn_;
    LxPeLla apsRef_ = {0.0, 0.0, 0.0};
    int32_t apsAgeS_ = 0;
    uint8_t apsBuilt_ = 0;
    uint32_t apsLms_ = 0;
    LxPeKfRouteState route_;
    LxPeKfLowPowerState lowPower_;
    LxPeKfAid kfAid_{links_.aid};
    // -- (end of fix output state)

    // -- State of the position manager.
    // -- (end of position manager state)
};
