// The position manager's chain of one epoch once the filter runs: the
// time-valid gate, the navigation step, the fixed-order update and the
// per-epoch fix log, with the bookkeeping that keeps the real-time record,
// the last good position and the external-location verification in step.

#include <cmath>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPePosSolution.h"
#include "engine/navigation/LxPeSeqSkf.h"

namespace {

constexpr uint8_t kZoneTime = 13;
constexpr uint8_t kZoneInfo = 14;
constexpr uint8_t kZoneRs = 15;
constexpr uint8_t kZoneDr = 111;
constexpr uint8_t kZoneFix = 110;
// The clock-drift noise the aiding allows for (ppb per second), as the
// sequential filter propagates it.
constexpr double kAidDriftNoisePpbPerS = 1.0;
constexpr uint8_t kZone = 111;
constexpr uint8_t kZoneTag = 175;
// A stored start further than this from the fix is written again.
constexpr double kInitPosMovedM = 3000.0;
// A reference position younger than this is recent (the filter starts from
// it as from an estimate of the present position).
constexpr int32_t kRefPosRecentS = 3600;
// The altitude sigma that goes with the filter's own reference positions.
constexpr double kRefPosAltSigmaM = 100.0;
constexpr unsigned short kAccuracyMaskM = 400;
constexpr uint32_t kNavSkfRunning = 1u << 3;
constexpr uint32_t kNavStepRan = 1u << 4;
constexpr uint32_t kNavNoFixNotEst = 1u << 13;
constexpr uint32_t kNavFirstTimeValid = 1u << 14;
constexpr uint32_t kNavReseedLastGood = 1u << 18;
constexpr uint32_t kNavInitPosStale = 1u << 9;
constexpr double kPi = 3.14159265358979323846;
// No configuration asks for the looser stored-position sample.
constexpr uint8_t kApsLimit = 0;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

// A position of the filter's own as the reference position, which the NV
// store keeps for the next start.
void SetRefPosFromKf(LxPeAsstPosMgr* asstPos, double latDeg, double lonDeg, double altM,
                     double horizontalUncM) {
    LxPeAsstPosLla p;
    p.latDeg = latDeg;
    p.lonDeg = lonDeg;
    p.altM = altM;
    p.horizontalUncM = horizontalUncM;
    p.verticalUncM = kRefPosAltSigmaM;
    asstPos->SetPos(p, LxPeAsstPosMgr::FROM_KF, asstPos->GetUserDyn(), nullptr, nullptr, false);
}

}  // namespace

int LxPeKF::UpdateSkfInit() {
    // What the epoch's collection starts afresh, then the checks of the
    // external values against the filter before any update of this epoch.
    extLocPacked_ = 0;
    extLocBlocked_ = 0;
    replaceAllowed_ = 1;
    TavoChecks(m_lmsMsmt != 0 ? m_lmsMsmt : lmsNow_);
    CheckSkfInitMode();
    if (intResolved_ != 0) {
        return 0;
    }
    if (m_bIntQaFailed != 0 && lmsNow_ - intQaRestartLms_ < 1000) {
        return 0;
    }
    if ((navFlags_ & kNavSkfRunning) == 0) {
        return 0;  // no start to run from
    }
    RunPosManagerKF();
    const uint32_t mode = config_.workingInitPos.mode;
    if ((mode == SKF_EST || mode == SKF_NVRAM) && dnavRequested_ != 0) {
        for (int id = 1; id <= kSvIds; ++id) {
            tracks_[id - 1].status &= ~(LxPeKfSvTrack::kPrExcluded | LxPeKfSvTrack::kRrExcluded);
        }
        dnavTried_ = 1;
        UpdateDNavGoodBits();
        LxPeZrhMeas fpr[8];
        const int nFpr = PackSkfMeas_FPR(fpr, 8);
        LxPeZrhMeas rr[24];
        const int nRr = PackSkfMeas_RR(rr, 24, true, false, nullptr, nullptr, 0, nullptr, false);
        if (PosManagerDN(fpr, nFpr, rr, nRr)) {
            ClearInitPos(false);
            config_.workingInitPos.latDeg = dn_.lla[0];
            config_.workingInitPos.lonDeg = dn_.lla[1];
            config_.workingInitPos.altM = dn_.lla[2];
            config_.workingInitPos.horizontalUncM = static_cast<float>(dn_.uncM);
            config_.workingInitPos.mode = SKF_EST;
            InitSKF();
            RunPosManagerKF();
        }
    }
    return 1;
}

void LxPeKF::RunPosManagerKF() {
    if ((navFlags_ & kNavSkfRunning) == 0) {
        return;
    }
    PosManagerKF();
}

void LxPeKF::KFComputePosition(LxPePosSolution* fix) {
    lsqResetRequest_ = 0;
    navFlags_ &= ~kNavStepRan;
    bool outside = IsExtLocUsable();
    if (!outside && links_.dr != nullptr && links_.dr->GetExtPos().arrivalMs != 0) {
        outside = m_lmsMsmt - links_.dr->GetExtPos().arrivalMs < 12001;
    }
    const bool timeValid = links_.time != nullptr && links_.time->IsTimeKnown();
    if (timeValid) {
        if ((navFlags_ & kNavFirstTimeValid) != 0) {
            navFlags_ &= ~kNavFirstTimeValid;
            uint32_t seconds = 0;
            GpsSeconds(lmsNow_, &seconds);
            // The start-up statistics take the moment time first became
            // valid as their reference-time figure.
            if (links_.hub != nullptr) {
                links_.hub->GetStartupStats().OnEvent(0);
            }
            Log(kZoneTime,
                "KFComputePosition::FIRSTTIME_TIMEVALID_FLAG curFct:%lu  buildFct:%.0f\n",
                static_cast<unsigned long>(seconds), 0.0);
        }
    } else if (!outside && static_ == 0) {
        return;
    }

    if (KFNavStep() != 0) {
        navFlags_ |= kNavStepRan;
    }

    // The epoch's record: the saved one when the last solution is of this
    // epoch, otherwise the current one carried to the epoch.
    LxPeSkfRt rt = lastSolutionLms_ == lmsNow_ ? savedRt_ : skf_.rt;
    if (lastSolutionLms_ != lmsNow_) {
        PropPosWithTS(rt, static_cast<int32_t>(lmsNow_ - rt.lms) * 0.001);
    }
    PrepareRtOutput(rt);
    FillOutputEpoch();
    FillPosSolution(fix, rt, 0);
    if ((navFlags_ & kNavStepRan) != 0 && fix->fixValid != 0) {
        // The record the start-up analysis reads once the first request's
        // fix statistics are in.
        if (firstFixWritten_ == 0) {
            firstFixWritten_ = 1;
            firstFixRecLms_ = lmsNow_;
            firstFixRecSvs_ = kfSvs_;
        }
        if (bTightConvergeFlag != 0 && convergedOnce_ == 0) {
            convergedOncePending_ = 1;
        }
        CheckGeoBox(fix);
        LxPeKfRouteEpoch route;
        route.refFixCount = m_fnReset;
        route.tunnelCountdown = m_cTunnelHold;
        route.tightConverge = bTightConvergeFlag;
        RouteConstraint(*fix, route);
        AAPTAE(*fix, smDecision_, bTightConvergeFlag);
        RunFiltLsqTrack(*fix);
    }
}

void LxPeKF::FillOutputEpoch() {
    LxPeKfOutputEpoch& e = outEpoch_;
    e.skfRunning = (navFlags_ & kNavSkfRunning) != 0 ? 1 : 0;
    e.startedFromPosition = skf_.fromRefPos;
    e.drPosValid = links_.dr != nullptr && links_.dr->PositionValid() ? 1 : 0;
    e.extLocUsed = m_bExtLocUsed;
    e.cLoc = counts_.cLoc;
    e.nPr = counts_.nPr;
    e.holdFlag = holdFlag_;
    e.tightConverge = bTightConvergeFlag;
    e.flightState = IsAirborne() ? 1 : 0;
    e.inTunnel = bInTunnel;
    e.tunnelCountdown = m_cTunnelHold;
    e.timeOffsetVar = KfP(8, 8);
    e.biasVar = KfP(5, 5);
    e.usedSvs = usedPr_;
    for (int i = 0; i < 3; ++i) {
        e.usedSetWords[i] = usedPr_.GetWord(i);
    }
    // The record's sets: every SV the update used, then its pseudoranges and
    // its range rates.
    e.recordSets[0] = usedPr_;
    e.recordSets[0].Merge(usedRr_);
    e.recordSets[1] = usedPr_;
    e.recordSets[2] = usedRr_;
    e.hdop = skf_.fHdop;
    e.pdop = pdop_;
    e.vdop = vdop_;
}

int LxPeKF::KFNavStep() {
    skf_.rt.bTrackUsable = 0;
    skf_.rt.bSpeedUsable = 0;
    altCalibration_ = 0;
    CheckBadEphRestart();
    if (clearInitPosRequest_ != 0) {
        Log(kZone, "<SKFNAV> Clear Init Pos! Initialize KF\n");
        InitSKF();
        clearInitPosRequest_ = 0;
    }
    if (intResolved_ != 0 || IsExtLocUsable() || (navFlags_ & kNavSkfRunning) != 0) {
        if (skfInitRan_ == 0) {
            RunPosManagerKF();
        }
        UpdateTightConverge();
    }
    UpdateFixQuality();
    CheckLimits();
    if (fixCount_ == 0) {
        if (config_.workingInitPos.mode == SKF_EST) {
            navFlags_ &= ~kNavNoFixNotEst;
        } else {
            navFlags_ |= kNavNoFixNotEst;
        }
    }
    if ((navFlags_ & kNavSkfRunning) != 0) {
        if (rtFixValid_ != 0) {
            RunKfAiding(skf_.rt, usedPr_);
        }
        if (rtFixValid_ != 0) {
            lastFixLms_ = m_lmsMsmt != 0 ? m_lmsMsmt : lmsNow_;
            ++fixCount_;
            if (rtAccurate_ != 0) {
                ++accurateEpochs_;
            }
            if (skf_.rt.bSpeedValid != 0) {
                speedX100_ = static_cast<uint32_t>(skf_.rt.speed * 100.0);
            }
            UpdateSpeedClass();
            CheckCalF();
            InitPosFromRt();
            PersistInitPosIfMoved();
            UpdateAltAsst();
            CheckAltForCalibration(&altCalibration_);
            if ((navFlags_ & kNavSkfRunning) != 0) {
                savedRt_ = skf_.rt;
            }
        }
        if (links_.asstPos != nullptr) {
            uint32_t dyn = 0;
            if (flyingConfirmed_ != 0) {
                dyn = 3;
            } else if (highSpeedConfirmed_ != 0) {
                dyn = 2;
            } else if (skf_.rt.bSpeedValid != 0 && skf_.rt.speed > 13.34) {
                dyn = 1;
            }
            links_.asstPos->SetUserDyn(dyn);
        }
        RTIRehabilitation();
    }
    UpdateAirborneState();
    UpdateLowPowerInputs();
    return 1;
}

void LxPeKF::PosManagerKF() {
    ScopeQaMemo(true);
    // 1.
    CountNewValidMeas(kfSvs_, false);
    skfRunningAtEntry_ = (navFlags_ & kNavSkfRunning) != 0 ? 1 : 0;
    // 2.
    GoodPrAltAiding(counts_.nPrFull, counts_.nPrFF);
    TunnelExitAltAiding();
    // 3.
    BumpCovariance();
    // 4.
    if (SensorsInUse()) {
        DrSupervision();
    }
    // 5.
    morePr5_ = counts_.nPr > 5 ? 1 : 0;
    const uint8_t extLocUsedAtEntry = m_bExtLocUsed;
    UpdateExtLocUse(counts_.nPr);
    consumeExtLoc_ = IsExtLocUsable() && links_.dr != nullptr && !links_.dr->ExtPosConsumed();
    // 6.
    if (fixCount_ == 0) {
        ResetEpochSkf();
    } else {
        TunnelLogic();
        skfMgr();
        m_bExtLocUsed = extLocUsedAtEntry;
        if (!(SensorsInUse() && DrHoldsExtAltitude())) {
            altMgrFirstFix();
        }
    }
    // 7.
    if (solutionPresent_ != 0) {
        dopplerCheckCopy_ = bStrongDopplersOnly;
        if (FDI() != 0) {
            FDI();
        }
        if (m_bExtLocUsed != 0 && extLocUsedAtEntry == 0) {
            MarkAllPacked();
            skfMgr();
        }
        if (solutionPresent_ != 0) {
            // The stored accurate positions pull a young filter, or one that
            // has not yet had an accurate fix, toward where it stood before.
            if (fixCount_ < 10 || out_.accurateFixes == 0) {
                ApplyAps(LxPeLla{skf_.latDeg, skf_.lonDeg, skf_.altM}, kApsLimit, counts_.nPr);
            }
            const bool a = (fixCount_ - m_fnReset >= 1 && lmsNow_ - lastFixLms_ > 2000) ||
                           (m_cTunnelHold >= 1 && m_cTunnelHold <= 6);
            const bool b =
                dyn_.mode == 0 && inTunnelNowSeen_ != 0 && lmsNow_ - inTunnelNowLms_ < 26000;
            if (solutionPresent_ != 0 && (a || b)) {
                const double ea = ComputeEA(1);
                const LxPeSkfRt& rt = skf_.rt;
                LxPeLla point{};
                float segmentHeading = 0.0f;
                if ((ea <= 75.0 || (b && !a)) &&
                    MatchRoute(LxPeLla{skf_.latDeg, skf_.lonDeg, skf_.altM}, &point, rt.bTrackValid,
                               rt.track, &segmentHeading, 0, counts_.nPr) &&
                    (route_.vehicle != 0 || a)) {
                    FeedRouteMatch(point, segmentHeading, rt.bTrackValid, rt.track, rt.bSpeedValid);
                    BuildUsedSet(&m_setUsedSvs, kfSvs_, true);
                    skfMgr();
                }
            }
        }
    }
    NoteEpochSvSets();
    // 8.
    if (pm_.glnsBiasEstimation != 0) {
        EstimateGlnsIcBias();
    }
    // 9.
    if (m_bExtLocUsed != 0 || (counts_.cLoc > 0 && counts_.nPr < 1)) {
        extLocPending_ = 0;
    }
    // 10, 11.
    IntegerQaStep();
    // The time feedback below moves what the model computes with.
    ScopeQaMemo(false);
    // 12.
    lastSolutionLms_ = skf_.rtLms;
    if (links_.seqSkf != nullptr && links_.seqSkf->IsValid() != 0) {
        lastSolutionLms_ = links_.seqSkf->currentTimeMs;
    }
    // 13.
    if (pm_.rawOutput == 0) {
        PublishToTsState();
        tSFilter();
        LxPeSkfRt rec = skf_.rt;
        RealTimeNav(rec);
        smDecision_ = StationaryMode();
        if (links_.dr != nullptr) {
            links_.dr->GyroAnalysis(LxPeDr::FromRt(skf_.rt),
                                    LxPeDr::GyroFixContext{fixCount_, m_fnReset}, lmsNow_);
        }
        if (extLocUsedAtEntry == 0 && counts_.nPr > 0) {
            ReinjectExtLoc();
        }
    }
    UpdateRtState();
    MeasurementQA();
    UpdateMpathQuiet();
    SmoothAltAndSpeed(altSmoothReset_);
    altSmoothReset_ = 0;
    // 14.
    UpdateLastGoodPos();
    DynamicsLsqCheck();
    TakeVetterReport();
    UpdateDynamicsAndMultipath(DynamicsEpoch());
    bestSignalDbm_ = -200;
    // 15.
    Log(kZoneInfo,
        "<SKFNAV> m_stSKF.rt [%9.6f, %10.6f, %3.0f],[%3.1fm/s, %1.0fdeg] dts:%ldms "
        "estPosErr:%1.0fm\n",
        skf_.rtLatDeg, skf_.rtLonDeg, skf_.rtAltM, skf_.rt.speed, skf_.rt.track * 180.0 / kPi,
        static_cast<long>(skf_.rtDts), skf_.estPosErrM);
    Log(kZone, "<SKFNAV> m_stSKF.lla [%9.15f, %10.15f, %3.0f]\n", skf_.latDeg, skf_.lonDeg,
        skf_.altM);
    Log(kZoneRs,
        "<SKFNAV_RS> m_stSKF:  lms:%lu lat:%.6f lon:%.6f alt:%.0f dts:%ld numPr:%d numRr:%d\n",
        static_cast<unsigned long>(lastSolutionLms_), skf_.latDeg, skf_.lonDeg, skf_.altM,
        static_cast<long>(skf_.dts), static_cast<int>(usedPr_.Count()),
        static_cast<int>(usedRr_.Count()));
    Log(kZoneRs,
        "<SKFNAV_RS> m_stSKF_rt:  lms:%lu lat:%.6f lon:%.6f alt:%.0f speed:%.1f track:%.0f "
        "dts:%ld estPosErr:%.0f\n",
        static_cast<unsigned long>(skf_.rtLms), skf_.rtLatDeg, skf_.rtLonDeg, skf_.rtAltM,
        skf_.rt.speed, skf_.rt.track * 180.0 / kPi, static_cast<long>(skf_.rtDts), skf_.estPosErrM);
    // 16.
    if (intResolved_ != 0) {
        TimeTagFeedback();
    }
    // 17.
    LsqCrossCheck();
    // 18: the geometry prediction of every epoch.
    UpdateGeometryInputs();
    PredictGeometry();
    // 19.
    if ((consumeExtLoc_ != 0 || extLocPacked_ != 0) && links_.dr != nullptr) {
        links_.dr->MarkExtPosConsumed();
    }
}

void LxPeKF::DynamicsLsqCheck() {
    // A walker the filter finds faster than 6.67 m/s is checked by least
    // squares before the speed enters the history: position, then velocity
    // from the range rates at it.
    constexpr double kMovingMps = 6.67;
    constexpr int8_t kMostRr = 8;
    if (dyn_.mode != 0 || skf_.rt.bSpeedValid == 0 || !(skf_.rt.speed > kMovingMps) ||
        links_.lsPos == nullptr || !IsNavigating()) {
        return;
    }
    const double prior[3] = {skf_.latDeg, skf_.lonDeg, skf_.altM};
    LxPeLsqRequest request = LsqRequestAtFix(&usedPr_, prior);
    request.cacheRefLms = lmsNow_;
    request.altAllowed = counts_.cAl > 0 ? 1 : 0;
    request.maskAngleDeg = config_.params.maskAngleDeg;
    LxPeLsqResult position;
    if (links_.lsPos->LsPos(request, &position) == 0 || position.valid == 0) {
        return;
    }
    StoreLsqPos(position, lmsNow_);
    LxPeLsqVelRequest velRequest = MakeVelRequest(kMostRr);
    const double at[3] = {position.latDeg, position.lonDeg, position.heightM};
    velRequest.position = at;
    velRequest.cacheRefLms = lmsNow_;
    LxPeLsqVelResult velocity;
    const uint8_t valid = links_.lsPos->LsVel(velRequest, usedRr_, &velocity) != 0 ? 1 : 0;
    StoreLsqVel(velocity, valid, valid, lmsNow_);
}

void LxPeKF::NoteEpochSvSets() {
    // What the quality checks and the accuracy estimate read of the epoch:
    // the SVs measured, those the Vetter check rejected and those fault
    // isolation took out.
    m_lmsEpoch = lmsNow_;
    m_setMeasSvs = kfSvs_;
    m_setFilterRejected = prRemoved_;
    m_setExcludedSvs = fdiRemoved_;
}

bool LxPeKF::DrHoldsExtAltitude() const {
    return links_.dr != nullptr && links_.dr->ExtAltitude().sigma > 0.0;
}

void LxPeKF::DrSupervision() {
    if (skf_.rt.bSpeedValid != 0 && skf_.rt.speed > 1.0 / 3.6 && skf_.rt.speed < 13.9) {
        lastSlowLms_ = lmsNow_;
    }
    const bool slowNow = lastSlowLms_ == lmsNow_ && lastSlowLms_ != 0;
    const bool recent = (lastSlowLms_ != 0 && lmsNow_ - lastSlowLms_ < 120000) ||
                        (m_lmsMpathSeen != 0 && lmsNow_ - m_lmsMpathSeen < 120000);
    drSlowMotion_ = m_bMpath != 0 || slowNow || recent ? 1 : 0;
    LxPeDr* dr = links_.dr;
    if (dr == nullptr) {
        return;
    }
    dr->SetSlowMotion(drSlowMotion_ != 0);
    if (dr->IsActive()) {
        dr->ArmMotionState();
        if (dr->PositionValid() && fixCount_ != 0 && lmsNow_ - lastFixLms_ > 60000) {
            dr->Reset(false, false);
            Log(kZoneDr, "<PosManagerKF> G. RESET due no fix for > 60 seconds\n");
        }
    }
    if (dr->SensorKind() == 1) {
        const double delay = dr->MaxSensorDelay();
        if (delay > 3.0) {
            dr->Reset(true, false);
            Log(kZoneDr, "<PosManagerKF> DR Reset due to sensor delay > 3 seconds Delay = %lf\n",
                delay);
            if (delay > 5.0) {
                dr->Reset(false, true);
                Log(kZoneDr,
                    "<PosManagerKF> DR Bias Reset due to sensor delay > 5 seconds Delay = %lf\n",
                    delay);
            }
        }
    } else {
        const double outage = lmsNow_ / 1000.0 - dr->OldestSampleS();
        if (dr->PositionValid() && outage > 5.0) {
            dr->Reset(false, false);
            Log(kZoneDr,
                "<PosManagerKF> DR Validity Reset due to sensor outage > 5 seconds Outage = "
                "%lf\n",
                outage);
        }
        if (dr->CalibrationValid() && outage > 10.0) {
            dr->Reset(true, true);
            Log(kZoneDr, "<PosManagerKF> DR Reset due to sensor outage > 10 seconds Outage = %lf\n",
                outage);
        }
        if (dr->CalibrationValid() && dr->CheckGyroGaps(lmsNow_)) {
            dr->Reset(true, true);
        }
    }
    if (dr->HeadingValid()) {
        dr->PropagateHeading(skf_.rt);
    }
}

void LxPeKF::IntegerQaStep() {
    if (links_.seqSkf == nullptr || links_.seqSkf->IsValid() == 0) {
        return;
    }
    if (intResolved_ == 0) {
        const double speed = std::sqrt(skf_.rt.vNs * skf_.rt.vNs + skf_.rt.vEs * skf_.rt.vEs);
        const double* lla = links_.seqSkf->GetLla();
        Log(kZone,
            "<SKFNAV> intQA after fixing ints, m_otSeqSKF.GetLla() [%9.5f, %10.5f, %3.0f] spd "
            "%1.0fkm/h\n",
            lla[0], lla[1], lla[2], speed * 3.6);
    }
    // The integer check decides itself between the alarm count, the residual
    // metric and a pending verdict; past 59 failures it drops the suspects.
    RunIntQa(fdiRemoved_);
}

void LxPeKF::TimeTagFeedback() {
    const double sigmaBc = std::sqrt(std::fabs(KfP(5, 5)));
    const double sigmaDts = std::sqrt(std::fabs(KfP(8, 8)));
    Log(kZoneTag, "KFPosMgrUncMs DTS %.9f BC %.9f Total %.9f\n", sigmaDts, sigmaBc / kLightM,
        sigmaDts + sigmaBc / kLightM);
    double bias = skf_.clockBiasM;
    if (lmsNow_ != lastSolutionLms_) {
        bias += skf_.clockDrift * static_cast<int32_t>(lmsNow_ - lastSolutionLms_) / 1000.0;
    }
    const double errorMs = skf_.rtDts + bias / kLightM * 1000.0;
    const double uncUs = (sigmaBc / kLightM * 1000.0 + std::ceil(sigmaDts * 1000.0 - 0.5)) * 1000.0;
    // Source 4: the navigation filter, which the time manager takes even
    // when its own uncertainty is better.
    if (links_.time != nullptr) {
        links_.time->SetTimeTagError(errorMs, uncUs, 4, lmsNow_);
    }
}

void LxPeKF::LsqCrossCheck() {
    if (links_.lsPos == nullptr || solutionPresent_ == 0 || timeUncUs_ >= 12000) {
        return;
    }
    ResetLsqRecord();
    // The same request as the accuracy checks at the filter's fix: without an
    // iteration count the solver has nothing to sum its variances from.
    const double prior[3] = {skf_.latDeg, skf_.lonDeg, skf_.altM};
    LxPeLsqRequest request = LsqRequestAtFix(&usedPr_, prior);
    request.cacheRefLms = lmsNow_;
    request.altAllowed = counts_.cAl > 0 ? 1 : 0;
    request.maskAngleDeg = config_.params.maskAngleDeg;
    LxPeLsqResult result;
    if (links_.lsPos->LsPos(request, &result) != 0) {
        StoreLsqPos(result, lmsNow_);
    }
    // Outside flight: neither flight mode with the automatic state undecided
    // nor the airborne state.
    const bool outsideFlight = !IsAirborne();
    CheckLsqSkfReset(outsideFlight ? 1 : 0, highSpeedConfirmed_, m_fnReset);
}

void LxPeKF::PublishToTsState() {
    // One value each: the filter's own members; the track-and-speed state
    // reads its copies, refreshed here before it runs.
    ts_.bTightConvergeFlag = bTightConvergeFlag;
    ts_.bInTunnel = bInTunnel;
    ts_.m_cTunnelHold = m_cTunnelHold;
    ts_.m_bMpath = m_bMpath;
    ts_.m_eDyn = m_eDyn;
    ts_.fHdop = skf_.fHdop;
    ts_.raim = skf_.raim;
    ts_.m_lmsMsmt = m_lmsMsmt;
    ts_.m_lmsEpoch = lmsNow_;
    ts_.m_lmsFix = lmsNow_;
    ts_.m_bKfUpdated = m_bKfUpdated;
    ts_.airborne = IsAirborne() ? 1 : 0;
    if (links_.seqSkf != nullptr) {
        // The sequential filter counts its states from 1, the copy from 0.
        for (int i = 1; i <= 8; ++i) {
            ts_.x[i - 1] = links_.seqSkf->X(i);
        }
    }
}

void LxPeKF::SyncRtFromSolution() {
    skf_.rt.CopyFromSolution(skf_);
}

void LxPeKF::LogFixLine(const LxPePosSolution& fix) {
    Log(kZoneInfo,
        "LX006 Lat=%.6f Lon=%.6f Alt=%.0f EstAcc=%.0f AltAcc=%.0f AccMask=%3hu dts=%ld(%ld:%lu) "
        "%s\n",
        fix.latitudeDeg, fix.longitudeDeg, fix.altitudeM, fix.estimatedAccuracyM,
        fix.altitudeAccuracyM, kAccuracyMaskM, static_cast<long>(fix.timeOffsetMs),
        static_cast<long>(std::lround(static_cast<double>(skf_.rtDts))),
        static_cast<unsigned long>(fix.solutionLms), fix.fixValid != 0 ? "Valid" : "Invalid");
    if (links_.satPos != nullptr) {
        Log(kZone, "<SKFNAV> SatPosCache:%lu SatPosWithFullPrCnt:%lu SatPosWithoutFullPrCnt:%lu\n",
            0ul, 0ul, 0ul);
    }
    Log(kZoneFix, "************ FIX:%lu, LMS:%lu ************\n",
        static_cast<unsigned long>(fixCount_), static_cast<unsigned long>(lmsNow_));
}

// External-location verification.

void LxPeKF::PresetExtLocVerification(bool flag) {
    if (flag) {
        Log(kZone, "<SKFNAV> ExtLoc verification pre-set\n");
        extLocSetBack_ = 0;
        replaceAllowed_ = 0;
        return;
    }
    if (counts_.cLoc > 0 && links_.dr != nullptr && links_.dr->ExtPosValid() && fixCount_ != 0 &&
        lmsNow_ - lastFixLms_ < 14000 && Ndof() < 2) {
        counts_.cLoc = 0;
        EndExtLocVerification();
    }
}

void LxPeKF::SetBackExtLocVerification(bool f1, bool f2) {
    solutionPresent_ = 1;
    replaceAllowed_ = 1;
    const int nPr = usedPr_.Count();
    const int nRr = usedRr_.Count();
    const bool tOk = f2 && (fixCount_ == 0 || lmsNow_ - lastFixLms_ >= 14000);
    if (nPr <= 1 && nRr <= 1 && (!f1 || tOk)) {
        solutionPresent_ = 0;
    }
    if (solutionPresent_ != 0) {
        ComputeAllResids();
        if (nPr > 3) {
            lastSolutionLms_ = lmsNow_;
        }
        return;
    }
    if (f2) {
        extLocSetBack_ = 1;
        Log(kZone, "<SKFNAV> ExtLoc verification set back\n");
    }
    if (nPr > 3) {
        lastSolutionLms_ = lmsNow_;
    }
}

void LxPeKF::EndExtLocVerification() {
    if (links_.dr != nullptr && links_.dr->ExtPosValid() && extLocVerifState_ != 4 &&
        verifiedByTime_ == 0) {
        extLocVerifState_ = 2;
        if (fixCount_ != 0 || extLocVerifResult_ != 1) {
            extLocVerifResult_ = 2;
        }
        links_.dr->ClearExtPos();
    }
    if (altRebuildPending_ != 0) {
        altMeas_.present = 0;
        altMeas_.used = 0;
    }
    verifiedByTime_ = 0;
    altRebuildPending_ = 0;
    extLocCheck_ = 0;
}

void LxPeKF::AbortExtLocVerification() {
    extLocVerifState_ = 0;
    if (links_.dr != nullptr) {
        links_.dr->RevalidateExtPos();
    }
}

void LxPeKF::FinishEpochExtLoc() {
    extLocRequest_ = 0;
    if (extLocVerifState_ == 1 || extLocVerifState_ == 4) {
        EndExtLocVerification();
        extLocVerifState_ = 0;
        if (links_.dr != nullptr) {
            links_.dr->ResetExtPos();
        }
        verifiedByTime_ = 0;
        return;
    }
    const bool valid = links_.dr != nullptr && links_.dr->ExtPosValid();
    if (extLocVerifState_ == 2 && !valid) {
        AbortExtLocVerification();
    }
    if (verifiedByTime_ != 0 && extLocBlocked_ == 0 && valid) {
        const uint32_t at = links_.dr->GetExtPos().arrivalMs;
        if (at > 500 && lmsNow_ - at > 2000) {
            EndExtLocVerification();
        }
    }
}

// The real-time record, the last good position and the stored start.

void LxPeKF::UpdateRtState() {
    const double dt = static_cast<int32_t>(lmsNow_ - skf_.rtLms) * 0.001;
    const bool holdOk =
        dyn_.mode == 0 ? std::fabs(dt) < 30.0 : bInTunnel == 0 && std::fabs(dt) < pm_.holdTimeS;
    bool accurate = skf_.estPosErrM < 400.0;
    if (static_ != 0) {
        accurate = std::sqrt(skf_.horizontalVarM2[0] + skf_.horizontalVarM2[1]) < 400.0;
    }
    bool noJump = true;
    if (dyn_.mode == 0) {
        double d = 0.0;
        if (isPosJumpDetected(&d, 1) != 0 && d > 50.0) {
            noJump = lmsNow_ - kfPosLms_ < 10000;
        }
    }
    const bool held = holdOk && accurate && noJump && fixCount_ != 0 && pm_.rawOutput == 0;
    if (!held) {
        skf_.rtLms = lastSolutionLms_;
        skf_.rtLatDeg = skf_.latDeg;
        skf_.rtLonDeg = skf_.lonDeg;
        skf_.rtAltM = skf_.altM;
        skf_.rtDts = skf_.dts;
        const double p11 = KfP(1, 1);
        const double p33 = KfP(3, 3);
        skf_.horizontalVarM2[0] = p11;
        skf_.horizontalVarM2[1] = p33;
        skf_.horizontalCov[0] = p11;
        skf_.horizontalCov[1] = p33;
        skf_.horizontalCov[2] = KfP(1, 3);
        skf_.estPosErrM = std::sqrt(std::fabs(p11 + p33));
        const double r = skf_.fHdop * skf_.dPostSigma;
        if (skf_.estPosErrM < r) {
            Log(kZone, "<SKFNAV>PF: EA %.1f < EA(r) %.1f\n", skf_.estPosErrM, r);
            skf_.estPosErrM = r;
            skf_.horizontalCov[0] = skf_.horizontalCov[1] = r * r / 2.0;
            skf_.horizontalCov[2] = 0.0;
        }
        if (skf_.estPosErrM > 20000.0) {
            Log(kZone, "<SKFNAV>Bad sigma1 %e, %e, %e, %e\n", skf_.estPosErrM, p11, p33, KfP(1, 3));
        }
    } else {
        skf_.rtLms += static_cast<uint32_t>(static_cast<int32_t>(dt * 1000.0));
        PropPosWithTS(skf_.rt, dt);
        skf_.rtLatDeg = skf_.rt.lla[0];
        skf_.rtLonDeg = skf_.rt.lla[1];
        skf_.rtAltM = skf_.altM;
    }
    // Every fix of the filter reports the accuracy estimate proper: the
    // covariance corrected by the residuals, the satellite subsets and the
    // heuristics. A held position lies off the filter's by a known distance,
    // which its error can reach on top of the filter's own.
    if (fixCount_ != 0 && solutionPresent_ != 0) {
        TakeDtsLs();
        const double ea = ComputeEA(0);
        if (held) {
            skf_.estPosErrM = ea + lxpe_LlaDistance2d(LxPeLla{skf_.rtLatDeg, skf_.rtLonDeg, 0.0},
                                                      LxPeLla{skf_.latDeg, skf_.lonDeg, 0.0});
        }
    }
    // The real-time record keeps the one real-time position of the filter.
    const LxPeSkfRt before = skf_.rt;
    SyncRtFromSolution();
    skf_.rt.speed = before.speed;
    skf_.rt.track = before.track;
}

void LxPeKF::UpdateLastGoodPos() {
    if ((navFlags_ & kNavReseedLastGood) != 0) {
        m_lastGoodLla[0] = config_.workingInitPos.latDeg;
        m_lastGoodLla[1] = config_.workingInitPos.lonDeg;
        m_lastGoodLla[2] = config_.workingInitPos.altM;
        navFlags_ &= ~kNavReseedLastGood;
    }
    skf_.clockDriftSigma = std::sqrt(std::fabs(KfP(6, 6)));
    skf_.rt.svs = usedPr_;
    skf_.rt.svs.Unite(usedRr_);
    if (skf_.estPosErrM < 1000.0) {
        m_lastGoodLla[0] = skf_.rtLatDeg;
        m_lastGoodLla[1] = skf_.rtLonDeg;
        m_lastGoodLla[2] = skf_.rtAltM;
        m_lmsLastGood = lmsNow_;
        if (intResolved_ != 0 && config_.workingInitPos.mode == SKF_AUTO &&
            links_.asstPos != nullptr) {
            SetRefPosFromKf(links_.asstPos, skf_.rtLatDeg, skf_.rtLonDeg, skf_.rtAltM,
                            skf_.estPosErrM);
        }
    } else if (m_lmsLastGood != 0) {
        skf_.rtLatDeg = m_lastGoodLla[0];
        skf_.rtLonDeg = m_lastGoodLla[1];
        skf_.rtAltM = m_lastGoodLla[2];
        solutionPresent_ = 0;
    }
}

void LxPeKF::InitPosFromRt() {
    LxPeKfInitPos& p = config_.initPos;
    p.latDeg = skf_.rtLatDeg;
    p.lonDeg = skf_.rtLonDeg;
    p.altM = skf_.rtAltM;
    p.horizontalUncM = 3000.0f;
    p.mode = SKF_EST;
    p.lms = lastSolutionLms_;
    p.velocity[0] = links_.seqSkf != nullptr ? links_.seqSkf->X(2) : 0.0;
    p.velocity[1] = links_.seqSkf != nullptr ? links_.seqSkf->X(4) : 0.0;
    p.velocity[2] = skf_.clockDrift;
    config_.workingInitPos = p;
}

void LxPeKF::PersistInitPosIfMoved() {
    // The stored start is written again when it is old, far away or when the
    // one written was poor.
    const LxPeKfInitPos& p = config_.initPos;
    const LxPeKfInitPos& w = nvInitPos_;
    const double d =
        lxpe_LlaDistance2d(LxPeLla{p.latDeg, p.lonDeg, 0.0}, LxPeLla{w.latDeg, w.lonDeg, 0.0});
    if (nvInitPosWritten_ == 0 || p.lms - w.lms > 600000 || d > kInitPosMovedM ||
        w.horizontalUncM > 3000.0f) {
        LogInitPosToNv();
        StoreStartAsRefPos(p);
        nvInitPos_ = p;
        nvInitPosWritten_ = 1;
        navFlags_ &= ~kNavInitPosStale;
    }
}

// The NV store keeps one position, the reference position, so the stored
// start goes there. Without it a filter started from a direct-navigation
// estimate (up to 100 km, stamped an hour old) would leave that estimate as
// the reference position after a fix of a few metres, and the next start
// would find no usable position and wait for the satellites' time of week.
// A reference position that is recent, as certain as the start and near it
// is better than the start and stays.
void LxPeKF::StoreStartAsRefPos(const LxPeKfInitPos& start) {
    if (links_.asstPos == nullptr) {
        return;
    }
    LxPeAsstPosLla held;
    if (links_.asstPos->GetPosIfValid(&held) != 0) {
        int32_t ageS = -1;
        const bool recent = links_.asstPos->GetPosAgeSec(&ageS) && ageS < kRefPosRecentS;
        const double d = lxpe_LlaDistance2d(LxPeLla{start.latDeg, start.lonDeg, 0.0},
                                            LxPeLla{held.latDeg, held.lonDeg, 0.0});
        if (recent && held.horizontalUncM <= start.horizontalUncM && d <= kInitPosMovedM) {
            return;
        }
    }
    SetRefPosFromKf(links_.asstPos, start.latDeg, start.lonDeg, start.altM, start.horizontalUncM);
}

void LxPeKF::LogInitPosToNv() {
    const LxPeKfInitPos& p = config_.initPos;
    Log(kZone, "<SKFNAV> config.initPos written to NVRAM. ");
    Log(kZone, "lla = [%9.5f, %10.5f, %1.0f], accy=%1.0f, lms=%lu\n", p.latDeg, p.lonDeg, p.altM,
        std::sqrt(static_cast<double>(p.horizontalUncM)), static_cast<unsigned long>(p.lms));
}

void LxPeKF::RenormClockMs() {
    const double b = skf_.clockBiasM / kLightM * 1000.0;
    const double whole = std::floor(b);
    if (std::fabs(whole) < 0.1) {
        return;
    }
    skf_.clockBiasM = (b - whole) * kLightMsM;
    const int32_t k = -static_cast<int32_t>(whole);
    for (int id = 1; id <= kSvIds; ++id) {
        if (tracks_[id - 1].prIntMs != -1) {
            tracks_[id - 1].prIntMs += k;
        }
    }
    skf_.dts -= k;
    dts_ -= k;
    savedDts_ -= k;
    if (links_.seqSkf != nullptr) {
        links_.seqSkf->ShiftWholeMs(k);
    }
}

void LxPeKF::BuildUsedSet(LxSet96* out, const LxSet96& svs, bool all) {
    out->Clear();
    for (int id = 1; id <= kSvIds; ++id) {
        if (kfSvs_.IsNotMember(id) != 0) {
            continue;
        }
        LxPeKfSvTrack& r = tracks_[id - 1];
        if ((r.status & LxPeKfSvTrack::kPrAvailable) != 0 && (all || svs.IsNotMember(id) == 0)) {
            r.status &= ~LxPeKfSvTrack::kPrExcluded;
            r.status |= LxPeKfSvTrack::kPrWanted;
            out->Add(static_cast<uint32_t>(id));
        }
        if ((r.status & LxPeKfSvTrack::kRrAvailable) != 0) {
            r.status &= ~LxPeKfSvTrack::kRrExcluded;
        }
    }
}

void LxPeKF::BuildUsedSetWith(LxSet96* out, const LxSet96& svs, int svId) {
    LxSet96 with = svs;
    with.Add(static_cast<uint32_t>(svId));
    BuildUsedSet(out, with, false);
}

LxPeKfDynEpoch LxPeKF::DynamicsEpoch() const {
    LxPeKfDynEpoch e;
    e.settingsMode =
        links_.settings != nullptr ? static_cast<uint8_t>(links_.settings->GetDynMode()) : 0;
    e.ignoreRomAlm = ignoreRomAlm_;
    // No terrain lookup here: its hit raises the vetter counter to 40, and
    // without the vetter filter's completion the counter would never come
    // down, which would hold the multipath flag on for good.
    e.qaFailed = m_bIntQaFailed == 1 ? 1 : 0;
    const LxPeDr* dr = links_.dr;
    if (dr != nullptr) {
        e.drSensorKind = static_cast<uint8_t>(dr->SensorKind());
        e.drActive = dr->IsActive() ? 1 : 0;
        e.drPosValid = dr->PositionValid() ? 1 : 0;
    }
    e.navigating = IsNavigating() ? 1 : 0;
    e.speedValid = skf_.rt.bSpeedValid;
    e.speed = skf_.rt.speed;
    e.svCount = static_cast<int>(kfSvs_.Count());
    // The SKF's own start: the classification waits 30 s after it.
    e.skfLms = lastSolutionLms_;
    e.skfStartLms = links_.seqSkf != nullptr ? links_.seqSkf->StartTimeMs() : skfStartLms_;
    e.solutionLms = lastSolutionLms_;
    if (lsq_.valid != 0 && lsq_.horizontalValid != 0 && lsq_.lms == lmsNow_) {
        e.lsqSpeedValid = 1;
        e.lsqSpeed = lsq_.speed;
    }
    return e;
}

int LxPeKF::RunKfAiding(const LxPeSkfRt& rt, const LxSet96& svs) {
    const LxPeKfSolution& sol = skf_;
    LxPeKfAidState s;
    s.latDeg = sol.latDeg;
    s.lonDeg = sol.lonDeg;
    s.heightM = sol.altM;
    s.speed = rt.speed;
    s.sinTrack = lxdebug_sin(rt.track);
    s.cosTrack = lxdebug_cos(rt.track);
    s.driftMps = sol.clockDrift;
    s.driftUncMps = sol.clockDriftSigma;
    const double hVar = sol.horizontalVarM2[0] + sol.horizontalVarM2[1];
    s.hUnc = std::sqrt(hVar > 0.0 ? hVar : 0.0);
    const double p77 = KfP(7, 7);
    s.heightVar = p77 > 0.0 ? p77 : 0.0;
    // The drift may move by the propagation's drift noise until the aiding
    // is used, a second on.
    const double driftStepMps = kAidDriftNoisePpbPerS * 0.299792458;
    s.driftVarTerm = driftStepMps * driftStepMps;
    s.clockBiasM = sol.clockBiasM;
    s.msmtLms = LastPrLms();
    s.skfLms = rt.lms != 0 ? rt.lms : s.msmtLms;
    s.speedValid = rt.bSpeedValid;
    s.svCount = static_cast<int>(svs.Count());
    s.lastFixLms = lastFixLms_;
    s.inTunnel = bInTunnel;
    s.dynMode = dyn_.mode;
    s.airborne = IsAirborne() ? 1 : 0;
    return kfAid_.KfAiding(s);
}
