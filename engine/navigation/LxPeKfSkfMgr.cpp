// The SKF manager: one measurement update of the sequential filter from the
// screened epoch, with its residual check, and fault detection and
// isolation, which takes out the worst pseudorange and runs it again.

#include <cmath>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeSeqSkf.h"
#include "engine/navigation/LxPeSkfRaim.h"
#include "engine/navigation/LxPeZrhCalc.h"

namespace {

constexpr const char* kModule = "lxposeng/poscomp/lxpe_kfposmgr";
constexpr uint8_t kZoneInfo = 14;
constexpr uint8_t kZone = 111;
// PackSkfMeas() fills at most this many entries, and skfMgr() passes the count on as an int8_t, so
// the size has to stay at 127 or below.
constexpr int kVectorSize = 24;
constexpr int kMostRr = 8;
// The solution counts as converged once the last squared correction of
// the update lies below this (m^2).
constexpr double kConvergedCorrectionM2 = 100.0;
constexpr double kFdiKeepElevationDeg = 40.0;

// The arguments are evaluated before the zone is checked, so they should be cheap and free of side
// effects even though nothing is written while the zone is off.
template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

// The names are indexed by measurement kind, so their order has to follow the kind numbers or the
// LX102 lines carry wrong labels. A kind outside 0 to 9 gives ILLEGAL instead of a read past the
// table.
const char* KindName(int32_t kind) {
    static constexpr const char* kNames[] = {"pr", "dt", "rr", "al", "vx",
                                             "vy", "dr", "mt", "lt", "ln"};
    return kind >= 0 && kind <= 9 ? kNames[kind] : "ILLEGAL";
}

}  // namespace

// Returns 0 when the epoch ends before the filter is called and 1 once SeqSKF() has run. A 1 does
// not promise a solution: skf_.valid tells that, and FDI() reads it after each rerun.
int LxPeKF::skfMgr() {
    ResetEpochSkf();
    if (kfSvs_.IsEmpty() && !IsExtLocUsable()) {
        return 0;
    }
    LogGoodBits(nullptr);
    CountNewValidMeas(kfSvs_, false);
    RemoveSuspectRr(false);
    // Counted again because RemoveSuspectRr() can shrink the set, and the counts have to match
    // what is left before the screening.
    CountNewValidMeas(kfSvs_, false);
    uint8_t tooFew = 0;
    ScreenSkfMeas(&tooFew, false, &exactlyFive_);
    uint8_t sensorsFlag = 0;
    DropPrForSensors(&sensorsFlag);
    // Too few measurements end the epoch only while static_ is zero. With static_ set the update
    // goes on, and PackSkfMeas() may then add the velocity hold entries, which need static_ as
    // well.
    if (tooFew != 0 && static_ == 0) {
        return 0;
    }
    RemoveRrIfFew();
    DropSatsForExtLoc(false);
    // The returns above leave firstSkfCall_ set, so the filter is initialised on the first epoch
    // that gets this far. Clearing the flag keeps later epochs and the reruns from FDI() from
    // initialising it again here.
    if (firstSkfCall_ != 0) {
        Log(kZone, "<SKFNAV> Calling SKF 1st time w/ PR meas.\n");
        InitSKF();
        int good = 0;
        int pr = 0;
        CountGoodBits(&good, &pr);
        firstSkfCall_ = 0;
    }
    PresetExtLocVerification(false);

    LxPeZrhMeas vector[kVectorSize];
    int packedPr = 0;
    int packedRr = 0;
    int count = PackSkfMeas(vector, kVectorSize, &packedPr, &packedRr);
    // PackSkfMeas() can accept fewer pseudoranges than were counted. With earlyReturn_ set, a
    // shortfall ends the epoch: 5 counted and 4 packed returns 0 here.
    if (earlyReturn_ != 0 && counts_.nPr > packedPr) {
        Log(kZone, "<SKFNAV> cNumPr decreased below limit for bEarlyReturn after PackSkfMeas!\n");
        return 0;
    }
    // The check takes the count by pointer and can change it, so cNbSKFMeas_ and the test for an
    // empty vector have to come after it.
    if (!IsAirborne()) {
        CheckDopplerGeometry(vector, &count, packedRr, packedPr);
    }
    cNbSKFMeas_ = count;
    if (count == 0) {
        Log(kZone, "<SKFNAV> m_cNbSKFMeas=0!\n");
        return 0;
    }
    LxPeSeqSkf* skf = links_.seqSkf;
    if (skf == nullptr) {
        return 0;
    }
    AdjustAltSigmaIfNeeded(vector, count);
    LxPeSkfUpdateParams params;
    params.measCount = static_cast<int8_t>(count);
    // The difference is read as signed 32 bits, so a filter stamped 200 ms after lmsNow_ gives
    // -0.2 s, which is then set to 0, and not a huge forward step.
    params.dt = static_cast<int32_t>(lmsNow_ - skf->currentTimeMs) / 1000.0;
    if (params.dt < 0.0) {
        params.dt = 0.0;
    }
    params.cacheRefLms = lmsNow_;
    // The measurement model takes the same GLONASS biases and
    // extended-ephemeris SVs as the first fix does.
    const LxSet96 extEph = LxSet96::LxSet96Words(extEphSvs_[2], extEphSvs_[1], extEphSvs_[0]);
    LxPeGlnsBiasRecord glns;
    for (int i = 0; i < LxPeKfGlnsBiasState::kChannels; ++i) {
        glns.biasM[i] = glns_.dhw[i];
        glns.varianceM2[i] = glns_.phw[i];
    }
    params.extEphSvs = &extEph;
    params.glnsBias = &glns;
    params.isb = glns_.commonBias;
    params.dynamicsClass = dyn_.mode;
    // The process noise follows the motion and clock-drift levels of the
    // updates before.
    params.accelSigma = std::fabs(static_cast<double>(motionAccelF_));
    params.driftNoiseCap = 100.0f;
    // The drift noise is the drift level the updates before measured
    // (UpdateMotionLevels): a steady clock earns a tight bias prediction.
    params.driftNoise = driftRateLevel_;
    params.timeSigmaUs = timeUncUs_;
    // The receiver's time tag runs with its clock: the coarse-time offset
    // grows by the clock drift, which its propagation does not carry.
    params.timeOffsetRate = std::fabs(skf->X(6));
    params.tightNoise = bTightConvergeFlag;
    params.dopplerChecks = 1;
    FillVetterParams(packedPr, packedRr, &params.vetter);
    // SeqSKF() reports through the pointers in io, and these sets are members that outlive the
    // call. Without clearing them, SVs of an earlier update could stay listed as used or removed.
    usedPr_.Clear();
    usedRr_.Clear();
    prRemoved_.Clear();
    crossCorr_.Clear();
    prSvCount_ = 0;
    LxPeSkfUpdateIo io;
    io.prUsedSvs = &usedPr_;
    io.rrUsedSvs = &usedRr_;
    io.prSvCount = &prSvCount_;
    io.prRemovedSvs = &prRemoved_;
    io.crossCorrSuspects = &crossCorr_;
    io.meas = vector;
    io.signalDbm = sigWords_;
    SeedSkfTimeOffset();
    skf->SeqSKF(params, io);
    // The next call measures dt from this stamp. A second call with the stamp and lmsNow_
    // unchanged gets dt = 0, so a rerun in the same epoch does not propagate the time step twice.
    skf->currentTimeMs = lmsNow_;
    ++skf->updateCount;
    CountUpdateMeas(vector, count);

    SetBackExtLocVerification(false, false);
    // The motion levels are refreshed after the filter has run, so they shape the process noise of
    // the next call, not of this one. One pseudorange and one range rate are enough; with fewer,
    // exactlyFive_ or the velocity hold must be set. This happens even if the solution is found
    // invalid below.
    if (usedPr_.Count() + usedRr_.Count() >= 2 || exactlyFive_ != 0 || holdFlag_ != 0) {
        MotionInput motion;
        motion.speedMps = std::sqrt(skf->X(2) * skf->X(2) + skf->X(4) * skf->X(4));
        motion.clockDrift = skf->X(6);
        motion.dtS = params.dt;
        motion.skfLms = lmsNow_;
        motion.velocityVar[0] = skf->P(2, 2);
        motion.velocityVar[1] = skf->P(4, 4);
        motion.userDyn = static_cast<uint32_t>(dyn_.mode);
        motion.multipath = m_bMpath != 0;
        motion.extLocUsed = m_bExtLocUsed != 0;
        UpdateMotionLevels(motion);
    }
    // An invalid filter still returns 1, because the update did run. The position fields are not
    // written and RunRaim() is not reached, so the residuals and the RAIM result are not refreshed
    // here.
    if (skf->IsValid() == 0) {
        skf_.valid = 0;
        return 1;
    }
    const double* lla = skf->GetLla();
    skf_.latDeg = lla[0];
    skf_.lonDeg = lla[1];
    skf_.altM = lla[2];
    skf_.clockBiasM = skf->AccumulatedBiasM();
    skf_.dts = skf->AccumulatedTimeOffsetMs();
    skf_.clockDrift = skf->X(6);
    skf_.valid = 1;
    skf_.cNbPr = static_cast<int8_t>(prSvCount_);
    // FDI() treats a 0 here as a reason to run. A last correction of 9 m squares to 81 and counts
    // as converged; 12 m squares to 144 and does not.
    skf_.bConverged = skf->LastSquaredCorrection() < kConvergedCorrectionM2 ? 1 : 0;
    skf_.rtSpeedMps = std::sqrt(skf->X(2) * skf->X(2) + skf->X(4) * skf->X(4));
    m_setUsedSvs = usedPr_;
    m_bKfUpdated = 1;
    m_lmsMsmt = lmsNow_;

    // The bias is meant to lie from 0 up to, but not including, one light-millisecond. A bias of
    // -5 m is already outside, and it is renormalised before RunRaim() forms the residuals.
    if (skf_.clockBiasM < 0.0 || skf_.clockBiasM >= kLightMsM) {
        RenormClockMs();
    }
    // PackSkfMeas() sets extLocPacked_ on its external location path, so result 1 is recorded only
    // after that path was taken and the filter gave a valid solution.
    if (extLocPacked_ != 0) {
        extLocVerifResult_ = 1;
    }
    RunRaim();
    return 1;
}

// Relies on the used flags in the vector, so it has to follow SeqSKF(), which is handed the same
// vector through io. Entries the filter left unused are skipped, and every kind other than
// pseudorange and range rate goes into the auxiliary count.
void LxPeKF::CountUpdateMeas(const LxPeZrhMeas* vector, int count) {
    int pr = 0;
    int rr = 0;
    int aux = 0;
    for (int i = 0; i < count; ++i) {
        if (vector[i].used == 0) {
            continue;
        }
        if (vector[i].kind == ZRH_MEAS_PR) {
            ++pr;
        } else if (vector[i].kind == ZRH_MEAS_RR) {
            ++rr;
        } else {
            ++aux;
        }
    }
    m_cNbPrMeas = static_cast<int8_t>(pr);
    m_cNbRrMeas = static_cast<int8_t>(rr);
    m_cNbAuxMeas = static_cast<int8_t>(aux);
}

void LxPeKF::FillVetterParams(int packedPr, int packedRr, LxPeVetterInput* v) {
    // The epoch times shift only when lmsNow_ has changed. A rerun from FDI() in the same epoch
    // would otherwise make the previous epoch equal to the current one and spoil the outage test
    // below.
    if (lmsNow_ != vetterEpochLms_) {
        vetterPrevEpochLms_ = vetterEpochLms_;
        vetterEpochLms_ = lmsNow_;
    }
    v->flagA = 1;
    v->flagB = m_bMpath;
    v->nowMs = static_cast<int32_t>(lmsNow_);
    // The check loosens after an outage of fixes. Epochs that come far apart
    // (a receiver logging every 30 s) are no outage when each of them gave a
    // fix: only epochs that came without one count.
    const bool fixedLastEpoch = lastFixLms_ != 0 && lastFixLms_ == vetterPrevEpochLms_;
    // With epochs 30 s apart, a fix at 60000 ms and now at 90000 ms, the last fix is the previous
    // epoch, so 90000 is passed and the gap is 0. Had the epoch at 60000 given no fix after one at
    // 30000, the gap would be 60000 ms.
    const uint32_t lastFix = fixedLastEpoch ? lmsNow_ : lastFixLms_;
    v->lastFixMs = static_cast<int32_t>(lastFix);
    v->lastFullFixMs = lastFix;
    v->countN = static_cast<uint8_t>(packedPr < 0 ? 0 : packedPr);
    v->countR = static_cast<uint8_t>(packedRr < 0 ? 0 : packedRr);
}

// The residuals come first because both the sigma and the array handed to SkfRAIM() build on them.
// They and the DOP cache are refreshed even when the RAIM object or the covariance is absent; the
// RAIM fields of skf_ then keep their earlier values.
void LxPeKF::RunRaim() {
    // The residuals of the solution, for the check and for FDI.
    PosteriorResids(prRemoved_);
    skf_.dPostSigma = PostFitSigma(prRemoved_);
    UpdateDopCache();
    if (links_.raim == nullptr || links_.kfP == nullptr) {
        return;
    }
    double resid[kSvIds];
    const int n = skf_.cNbSKFSats;
    for (int i = 0; i < n; ++i) {
        resid[i] = m_aPostResid[i].dZ;
    }
    const double lla[3] = {skf_.latDeg, skf_.lonDeg, skf_.altM};
    const double initLla[3] = {config_.workingInitPos.latDeg, config_.workingInitPos.lonDeg,
                               config_.workingInitPos.altM};
    const LxPeSkfExtLocResid ext{dExtLocResidLat, dExtLocResidLon};
    LxPeSkfRaimInput in;
    in.lla = lla;
    in.timeShiftMs = skf_.dts;
    in.updateCount = fixCount_;
    in.positionPresent = 1;
    in.nbResid = static_cast<int8_t>(n);
    in.usedSvs = &usedPr_;
    in.clockDriftMps = skf_.clockDrift;
    in.svSigDbm = m_aSvSigDbm;
    in.extLoc = &ext;
    in.residualsM = resid;
    in.terrainLms = lmsNow_;
    in.fewSvLimit = static_cast<uint8_t>(minPr_);
    in.multipath = m_bMpath;
    in.initLla = initLla;
    in.dop = skf_.fHdop;
    double jumpM = 0.0;
    in.jump1 = isPosJumpDetected(&jumpM, 1) != 0 ? 1 : 0;
    in.extLocValid = links_.dr != nullptr && links_.dr->ExtPosValid() ? 1 : 0;
    LxPeSkfRaimFilter filter;
    filter.P = links_.kfP;
    filter.relaxed = &m_bRaimRelaxed;
    filter.relaxHold = &m_cRaimRelaxHold;
    SkfRAIM(*links_.raim, in, filter);
    // Only kBad raises the flag; any other result counts as no alarm. FDI() reads this flag both
    // to decide whether to start and to judge its rerun.
    skf_.raim = links_.raim->result == LxPeSkfRaim::kBad ? 1 : 0;
    skf_.cNbRaimAlarms = links_.raim->consecutiveBad;
    skf_.dPostResid = links_.raim->meanAbsResid;
}

// Fills the vector in a fixed order: dt, velocity hold, external location, altitude, pseudoranges,
// range rates. An entry advances n only when its packer accepts it, so a refused one is
// overwritten by the next and the vector has no gaps.
int LxPeKF::PackSkfMeas(LxPeZrhMeas* vector, int capacity, int* packedPr, int* packedRr) {
    if (vector == nullptr || capacity < 1) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 4);
        return 0;
    }
    int n = 0;
    *packedPr = 0;
    *packedRr = 0;
    if (KfP(6, 6) > 1e-8 && n < capacity && PackDtEntry(&vector[n])) {
        ++n;
    }
    const bool sensorsConfigured = SensorsInUse();
    // holdFlag_ is set afresh on this path and cleared on the other, so a hold from an earlier
    // epoch cannot let skfMgr() update the motion levels. holdSeen_ is different: once a hold
    // entry has been packed, nothing in this function clears it.
    if (sensorsConfigured && sensorAidingPresent_ != 0 && static_ != 0) {
        uint8_t speedAccurate = 0;
        uint8_t headingSmall = 0;
        uint32_t word = 0;
        float best = -200.0f;
        holdFlag_ = CheckHold(&speedAccurate, &headingSmall, &word, &best) ? 1 : 0;
        if (holdFlag_ != 0) {
            UpdateHeadingSector();
            int added = 0;
            if (n < capacity && PackVxEntry(&vector[n])) {
                ++n;
                ++added;
            }
            if (n < capacity && PackVyEntry(&vector[n])) {
                ++n;
                ++added;
            }
            holdSeen_ = added > 0 ? 1 : holdSeen_;
        }
    } else {
        holdFlag_ = 0;
    }
    // Latitude and longitude are offered as a pair, so two free slots are required before either
    // is tried. A position that links_.dr reports as consumed is not offered again.
    if ((sensorsConfigured || IsExtLocUsable()) && IsExtLocUsable() && links_.dr != nullptr &&
        !links_.dr->ExtPosConsumed() && n + 2 <= capacity) {
        if (PackLatEntry(&vector[n])) {
            ++n;
        }
        if (PackLonEntry(&vector[n])) {
            ++n;
        }
        extLocPacked_ = 1;
        ALTLAB();
    }
    if (n < capacity && PackAltEntry(&vector[n])) {
        ++n;
    }
    // With 24 slots and all 6 entries above packed, 6 + 11 is below 24, so up to 12 pseudoranges
    // are allowed. That leaves 6 slots for range rates, below their own cap of 8. In a nearly full
    // vector the pseudoranges get only half of the rest.
    const int limit = n + 11 < capacity ? 12 : (capacity - n) / 2;
    LxSet96 packed;
    *packedPr = SelectSkfPr(&vector[n], limit, &packed);
    n += *packedPr;
    const int rrLimit = capacity - n < kMostRr ? capacity - n : kMostRr;
    if (rrLimit > 0) {
        *packedRr = PackSkfMeas_RR(&vector[n], rrLimit, true, true, nullptr, probation_,
                                   probationCount_, nullptr, true);
        n += *packedRr;
    }
    if (LxUtils::IsLogEnabled(kZoneInfo)) {
        Log(kZoneInfo, "LX102 {%d}", n);
        for (int i = 0; i < n; ++i) {
            // Starts a continuation line before entries 8, 16 and so on, so ten measurements print
            // as eight and two.
            const char* prefix = i == 0 ? "" : (i % 8 == 0 ? "\nLX102 ..." : "");
            Log(kZoneInfo, "%s  %s[%d]=%.1f", prefix, KindName(vector[i].kind),
                static_cast<int>(vector[i].svId), vector[i].value);
        }
        Log(kZoneInfo, "\n");
    }
    return n;
}

// Gives each candidate a sort key, orders the keys upwards and packs from the smallest until the
// limit is reached. The id range of 1 to kSvIds keeps both arrays in bounds. Returns the number
// packed and puts their ids in out.
int LxPeKF::SelectSkfPr(LxPeZrhMeas* vector, int limit, LxSet96* out) {
    double keys[kSvIds];
    int ids[kSvIds];
    int n = 0;
    out->Clear();
    LxSetIter members(kfSvs_);
    for (int id = members.First(); !members.IsEnd() && id <= kSvIds; id = members.Next()) {
        if (id < 1) {
            continue;
        }
        const LxPeKfMeas* m = CurrMeas(id);
        if (m == nullptr || !UsedUnpackedPr(id)) {
            continue;
        }
        double key = 0.0;
        if (bTightConvergeFlag != 0) {
            key = GetPrResidMetric(id);
        } else {
            const LxPeKfSvTrack& r = tracks_[id - 1];
            // The penalties are far enough apart to act as ranks: a weak pseudorange goes behind
            // everything else, then signals below -154 dBm, then untracked ones below -140 dBm. An
            // untracked SV at -160 dBm collects 11,000,000 and still sorts ahead of a weak one.
            key += (r.status & LxPeKfSvTrack::kPrWeak) != 0 ? 1e9 : 0.0;
            key += m->signalDbm < -154.0f ? 1e7 : 0.0;
            key += r.trackingState == 0 && m->signalDbm < -140.0f ? 1e6 : 0.0;
            int probationAt = -1;
            for (int p = 0; p < probationCount_; ++p) {
                if (probation_[p].svId == id) {
                    probationAt = p;
                    break;
                }
            }
            // Class 10 adds nothing, so an ordinary SV outside probation keeps the best rank. SBAS
            // gets class 1 and ends at 910,000 before other penalties.
            int ageClass = 10;
            if (IsSbas(id)) {
                ageClass = 1;
                key += 10000.0;
            } else if (probationAt >= 0) {
                // An SV gains one class for each full 10 s since its probation event, held between
                // 1 and 9. After 35 s the class is 3, which adds 700,000; even after minutes it
                // stays at 9 and ranks behind an SV that is not on probation.
                const int steps =
                    static_cast<int>((lmsNow_ - probation_[probationAt].eventLms) / 10000u);
                ageClass = steps < 1 ? 1 : (steps > 9 ? 9 : steps);
            }
            key += (10 - ageClass) * 100000.0;
            key = std::round(key * 1000.0) / 1000.0;
            // Separates probation SVs of the same class: with four on the list the first adds 300
            // and the last 0, so later entries are preferred. The step stays small against the
            // 100,000 between classes.
            if (probationAt >= 0) {
                key += (probationCount_ - 1 - probationAt) * 100.0;
            }
        }
        // Only GetPrResidMetric() can lead to -1 here, since the other branch adds up terms that
        // are not negative. Such an SV is left out altogether, not sorted to the front.
        if (key == -1.0) {
            continue;
        }
        keys[n] = key;
        ids[n] = id;
        ++n;
    }
    // Each pass moves the largest remaining key to the end. The strict comparison leaves equal
    // keys in the order in which the set was walked.
    for (int pass = 0; pass < n; ++pass) {
        for (int j = 1; j < n - pass; ++j) {
            if (keys[j] < keys[j - 1]) {
                const double k = keys[j];
                keys[j] = keys[j - 1];
                keys[j - 1] = k;
                const int i = ids[j];
                ids[j] = ids[j - 1];
                ids[j - 1] = i;
            }
        }
    }
    if (n < limit) {
        limit = n;
    }
    int packed = 0;
    // A candidate that PackPrEntry() refuses does not use up the limit; the next best one takes
    // its place.
    for (int i = 0; i < n && packed < limit; ++i) {
        const int id = ids[i];
        LxPeKfSvTrack* r = SvRecord(id);
        if (PackPrEntry(&vector[packed], LxPeKfFprInput{CurrMeas(id), r}, false)) {
            r->status |= LxPeKfSvTrack::kPrExcluded;
            out->Add(static_cast<uint32_t>(id));
            ++packed;
        }
    }
    return packed;
}

// Finds the largest residual, takes out that pseudorange or the external location, and runs
// skfMgr() again. If that fails and an external location took part, a second stage may follow.
// Returns 1 only when the second stage dropped the external location and got a valid solution,
// which asks the caller for another pass; otherwise 0.
int LxPeKF::FDI() {
    LxPeSeqSkf* skf = links_.seqSkf;
    const int em = skf != nullptr ? skf->ExtLocCount() : 0;
    const int rf = skf_.raim;
    const int cf = skf_.bConverged;
    // Needs both a reason, a RAIM alarm or no convergence, and something to spare: an external
    // location or more pseudoranges than minPr_. With minPr_ at 5, five pseudoranges alone are not
    // enough and six are.
    if (!((rf == 1 || cf == 0) && (em > 0 || skf_.cNbPr > minPr_))) {
        Log(kZone, "<SKFNAV> FDI not run because nPr %d em %d min %d rf %d cf %d (%d, %d)\n",
            static_cast<int>(skf_.cNbPr), em, minPr_, rf, cf, counts_.nPr,
            static_cast<int>(counts_.cLoc));
        return 0;
    }
    fdiRan_ = 1;
    // 255 means no SV was found. Magnitudes are compared but the sign is kept in worstResid;
    // entries without a positive id and residuals of exactly zero are passed over.
    int worst = 255;
    double worstResid = 0.0;
    for (int i = 0; i < skf_.cNbSKFSats; ++i) {
        const double r = std::fabs(m_aPostResid[i].dZ);
        if (m_aPostResid[i].svId > 0 && r > std::fabs(worstResid)) {
            worst = m_aPostResid[i].svId;
            worstResid = m_aPostResid[i].dZ;
        }
    }
    const double extResid =
        std::sqrt(dExtLocResidLat * dExtLocResidLat + dExtLocResidLon * dExtLocResidLon);
    bool extLocRemoved = false;
    // The external location is blamed only when its combined residual beats the worst SV.
    // Residuals of 30 and 40 combine to 50, which outweighs an SV at -45 but not one at -55.
    if (em > 0 && extResid > std::fabs(worstResid)) {
        BuildUsedSet(&m_setUsedSvs, kfSvs_, true);
        RestoreTimeOffset();
        CountNewValidMeas(kfSvs_, false);
        extLocVerifState_ = 4;
        if (!(fixCount_ == 0 && extLocVerifResult_ == 1)) {
            extLocVerifResult_ = 4;
        }
        EndExtLocVerification();
        Log(kZone,
            "<SKFNAV> Run FDI because of ESLD: Resid %f ave %f, altRes %f, Pr %d min %d RAIM %d "
            "conv %d (%d, %d)\n",
            extResid, skf_.dPostResid, -1.0, static_cast<int>(skf_.cNbPr), minPr_, rf, cf,
            counts_.nPr, static_cast<int>(counts_.cLoc));
        extLocRemoved = true;
    } else {
        Log(kZone, "<SKFNAV> Run FDI because of GNSS: Pr %d min %d RAIM %d conv %d\n",
            static_cast<int>(skf_.cNbPr), minPr_, rf, cf);
        if (worst == 255) {
            return 0;
        }
        BuildUsedSet(&m_setUsedSvs, kfSvs_, true);
        RestoreTimeOffset();
        const int el = ElevationDeg(worst);
        const LxPeKfMeas* m = CurrMeas(worst);
        const LxPeKfSvTrack* track = SvRecord(worst);
        const bool weak = track != nullptr && (track->status & LxPeKfSvTrack::kPrWeak) != 0;
        const double rangeTermM = m != nullptr ? m->prSigmaS * kLightM : 0.0;
        const bool strong = m != nullptr && !(m->signalDbm < -154.0f);
        // A high, strong GPS-like signal with a small range term is kept despite its residual, and
        // FDI ends without a rerun. One failed condition is enough to allow removal, as is a
        // missing measurement, which leaves strong false. GLONASS SVs get no such protection, nor
        // does any SV while an external location is usable.
        if (el >= kFdiKeepElevationDeg && !weak && rangeTermM <= 40.0 && strong &&
            !IsExtLocUsable() && !IsGlonass(worst)) {
            Log(kZone,
                "<SKFNAV> FDI Wants to Rmv SvId:%d with el %d, bMode1:%d, bLowSnr:%d bVlss:%d - "
                "do not remove\n",
                worst, el, 0, 0, 0);
            return 0;
        }
        if (LxPeKfSvTrack* wanted = SvRecord(worst); wanted != nullptr) {
            wanted->status &= ~LxPeKfSvTrack::kPrWanted;
        }
        Log(kZone, "<SKFNAV> FDI Rmv SvId:%d RAIM Flag %d\n", worst, rf);
        if (links_.hub != nullptr) {
            links_.hub->OnHighXeoResidual(static_cast<uint32_t>(worst), std::fabs(worstResid));
        }
        fdiRemoved_.Add(static_cast<uint32_t>(worst));
    }
    // With no fix yet, the state rests on the update that has just been doubted, so position,
    // speed and covariance start afresh before the rerun.
    if (fixCount_ == 0) {
        Log(kZone, "<SKFNAV> ... Re-initialize KF in FDI, Pt.1\n");
        ReinitPosSpdCov();
    }
    // The set is saved around skfMgr() and put back, so the record of what FDI took out does not
    // depend on what the rerun does to it.
    LxSet96 removed = fdiRemoved_;
    skfMgr();
    fdiRemoved_ = removed;
    (void)extLocRemoved;

    const bool failed = skf_.valid == 0 || skf_.raim == 1;
    // The second stage is only for updates that held external location measurements. em was read
    // before the rerun, so it still describes the first update.
    if (em == 0 || !failed) {
        return 0;
    }
    bool rerun = false;
    // Confidence 1 or 2 means the external location is given up and the filter run without it.
    // Values 0 and 3 go through MarkAllPacked() before a last run, and any other value stops here.
    // Without links_.dr the value is 0.
    const uint32_t conf = links_.dr != nullptr ? links_.dr->GetExtPos().confidence : 0;
    if (conf == 1 || conf == 2) {
        if (links_.dr == nullptr || !links_.dr->ExtPosValid()) {
            Log(kZone, "<SKFNAV> FDI(failed): no action because ExtLoc already removed\n");
            return 0;
        }
        if (worst != 255) {
            BuildUsedSetWith(&m_setUsedSvs, usedPr_, worst);
            RestoreTimeOffset();
            CountNewValidMeas(kfSvs_, false);
        }
        EndExtLocVerification();
        fdiState_ = 1;
        Log(kZone, "<SKFNAV> FDI(failed): remove ExtLoc and re-run SkfMgr() svid %d\n", worst);
        rerun = true;
    } else if (conf == 0 || conf == 3) {
        MarkAllPacked();
        if (em < 1) {
            AbortExtLocVerification();
        }
    } else {
        return 0;
    }
    if (fixCount_ == 0) {
        Log(kZone, "<SKFNAV> ... Re-initialize KF in FDI, Pt.2\n");
        ReinitPosSpdCov();
    }
    removed = fdiRemoved_;
    skfMgr();
    fdiRemoved_ = removed;
    // Only the path that gave up the external location sets rerun, so the confidence 0 and 3 path
    // returns 0 even when its last run succeeds.
    if (skf_.valid != 0 && rerun) {
        Log(kZone, "<SKFNAV> FDI(failed): re-run FDI()\n");
        return 1;
    }
    return 0;
}
