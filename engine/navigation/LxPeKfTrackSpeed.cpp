/*
 * Solves a velocity from the epoch's range rates, decides whether to believe it, and turns
 * velocities into track and speed samples. ComputeLsVelocity works on a copy of ts_.m_stLSVel and
 * writes it back only after the solve and any tests pass; VelocityFromCkfIfStale then replaces a
 * kept velocity that has grown too old with the filter's own state. UpdateStaticTs runs inside the
 * first of these and keeps a separate average for the first fixes. ComputeTrackSpeed is the
 * conversion shared by all these paths, by SetKfTrackSpeed and by MaxTrackSpread.
 */
#include <cmath>

#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeSeqSkf.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr uint8_t kZoneRange = 0x6C;
constexpr double kPi = 3.14159265358979;
constexpr double kTwoPi = 6.28318530717958;
constexpr double kPiSquared = 9.869604401089338;
constexpr uint32_t kStatusReseedVel = 1u << 11;
constexpr uint32_t kRrBoth = LxPeKfSvTrack::kRrAvailable | LxPeKfSvTrack::kRrWanted;
constexpr int kMaxRr = 24;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

// Brings an angle into [0, 2 pi), the range AngleDiff expects: -0.1 becomes about 6.183.
double WrapTwoPi(double a) {
    return lxpe_Remainder(a, kTwoPi, LXPE_REM_FLOOR);
}

double MaxAbsPost(const LxPeLsqVelResult& v) {
    return lxpe_MaxAbs(v.posterioriResiduals);
}

}  // namespace

// The SVs of the current epoch with a range rate, and how many of them are
// strong. The filter's records are its copy of the measurement manager's
// current set, so a record without a measurement of this epoch is left out.
int LxPeKF::CountRangeRates(uint32_t statusMask, int* strong) const {
    *strong = 0;
    // The signed difference stays right when the millisecond counter wraps, and it lets the test
    // below reject measurements on either side of the epoch. A gap of exactly 500 ms already
    // counts as another epoch.
    const int32_t age = static_cast<int32_t>(MsmtLms() - ts_.m_lmsMsmt);
    if (age >= 500 || age <= -500) {
        return 0;
    }
    // Reads the epoch's tables directly (as CurrMeas() would): the scan runs
    // over every id, twice an epoch, for a handful of range rates.
    int count = 0;
    for (int i = 0; i < kSvIds; ++i) {
        // All bits of the mask have to be set, so kRrBoth asks for a range rate that is both
        // available and wanted.
        if ((tracks_[i].status & statusMask) != statusMask || measPresent_[i] == 0) {
            continue;
        }
        ++count;
        if (meas_[i].signalDbm >= ts_.m_sStrongRrDbm) {
            ++*strong;
        }
    }
    return count;
}

uint32_t LxPeKF::MsmtLms() const {
    return links_.msmt != nullptr ? links_.msmt->GetMsmtLms() : 0;
}

int LxPeKF::PackVelocityRangeRates(LxPeZrhMeas* out, int limit) {
    // The packer marks what it packs as taken; the velocity's own pass must
    // leave the epoch's records as the filter's update left them.
    uint32_t taken[kSvIds];
    for (int i = 0; i < kSvIds; ++i) {
        taken[i] = tracks_[i].status & LxPeKfSvTrack::kRrExcluded;
    }
    const int packed =
        PackSkfMeas_RR(out, limit, false, false, nullptr, nullptr, 0, nullptr, false);
    for (int i = 0; i < kSvIds; ++i) {
        tracks_[i].status = (tracks_[i].status & ~LxPeKfSvTrack::kRrExcluded) | taken[i];
    }
    // Keeps the result within 0 to limit; callers narrow it to int8_t and use it as the number of
    // filled entries in their array.
    return packed < 0 ? 0 : (packed > limit ? limit : packed);
}

// Indexes here run one above those of ts_.x: the north velocity is x[1] and its variance is P(2,
// 2). Without a sequential filter the result is zero.
double LxPeKF::KfP(int row, int column) const {
    return links_.seqSkf != nullptr ? links_.seqSkf->P(row, column) : 0.0;
}

// Gives the signed shortest turn from b to a, between -pi and pi. For a = 0.1 and b = 6.2 the raw
// difference -6.1 becomes about 0.183.
double LxPeKF::AngleDiff(double a, double b) {
    if (a < 0.0 || a > kTwoPi || b < 0.0 || b > kTwoPi) {
        Log(kZoneRange, "<SKFNAV> AngleDiff: input out of range [0, 2*PI].\n");
        // Corrects by a single turn, which is enough for an angle that overshot the range once but
        // not for one several turns away.
        a += a < 0.0 ? kTwoPi : (a > kTwoPi ? -kTwoPi : 0.0);
        b += b < 0.0 ? kTwoPi : (b > kTwoPi ? -kTwoPi : 0.0);
    }
    double d = a - b;
    if (d > kPi) {
        d -= kTwoPi;
    } else if (d < -kPi) {
        d += kTwoPi;
    }
    return d;
}

LxPeLsqVelRequest LxPeKF::MakeVelRequest(int8_t maxRr) {
    // The request refers to this array in ts_ rather than holding its own position, so a later
    // call changes what an earlier request points at.
    ts_.requestPosition[0] = skf_.latDeg;
    ts_.requestPosition[1] = skf_.lonDeg;
    ts_.requestPosition[2] = skf_.altM;
    LxPeLsqVelRequest r;
    r.position = ts_.requestPosition;
    r.biasBase = skf_.clockBiasM;
    r.timeShiftMs = skf_.dts;
    r.driftVariance = KfP(6, 6);
    r.rrMode = static_cast<uint32_t>(ts_.m_eDyn);
    r.cacheMode = ts_.raimWord;
    r.cacheRefLms = ts_.cacheRefLms;
    r.maxRr = maxRr;
    r.isb = glns_.commonBias;
    return r;
}

void LxPeKF::ComputeLsVelocity(LxPeSkfRt& rt, LxPeLsqVelResult* vel, uint8_t* bRrPass,
                               uint8_t* accepted, int8_t* cNbRr, int8_t* cNumStrongRr,
                               uint32_t* zPostSum, double* maxResid) {
    LxPeKfTsState& s = ts_;
    // A requested reseed starts the kept velocity from the filter state. The two variances add up
    // to 800, above the 400 limit in ComputeTrackSpeed, so the seed alone never yields a valid
    // speed.
    if ((navFlags_ & kStatusReseedVel) != 0) {
        s.m_stLSVel.velNorth = s.x[1];
        s.m_stLSVel.velEast = s.x[3];
        s.m_stLSVel.drift = s.x[5];
        s.m_stLSVel.velDown = 0.0;
        s.m_stLSVel.velNorthVariance = 400.0;
        s.m_stLSVel.velEastVariance = 400.0;
        s.m_stLSVel.prioriResiduals = LxPeVector12();
        s.m_stLSVel.prioriResiduals.count = LxPeVector12::kCapacity;
        // Time zero makes the seed look old to VelocityFromCkfIfStale once the measurement time is
        // past 1000 ms, unless a solution below replaces it.
        s.m_stLSVel.lms = 0;
        navFlags_ &= ~kStatusReseedVel;
    }
    *bRrPass = 0;
    *accepted = 0;
    *cNbRr = 0;
    *cNumStrongRr = 0;
    *zPostSum = 9900;
    *maxResid = 0.0;
    // Cleared before any solve, so an epoch without an accepted velocity reports zero range rates
    // used.
    s.m_cNbRrUsed = 0;
    s.m_cNbStrongRrUsed = 0;
    // Has to follow the reseed above, because the static solve may start from m_stLSVel.
    UpdateStaticTs();

    *vel = s.m_stLSVel;
    int strong = 0;
    // With no solver linked the count is zero, which also skips the block below that uses the
    // solver.
    const int nRr = links_.lsPos != nullptr ? CountRangeRates(kRrBoth, &strong) : 0;
    *cNbRr = static_cast<int8_t>(nRr);
    *cNumStrongRr = static_cast<int8_t>(strong);
    if (nRr >= 2) {
        LxPeZrhMeas rr[kMaxRr];
        int8_t count = static_cast<int8_t>(PackVelocityRangeRates(rr, kMaxRr));
        *cNbRr = count;
        vel->lms = MsmtLms();
        vel->drift = s.x[5];
        const LxPeLsqVelRequest request = MakeVelRequest(8);
        *bRrPass = links_.lsPos->rr2Vel(request, rr, vel, &count);
        // The packer may take fewer range rates than were counted, and the strong ones cannot
        // outnumber those packed.
        if (*cNumStrongRr > *cNbRr) {
            *cNumStrongRr = *cNbRr;
        }
        // Twice the velocity sigma in cm/s, the unit of the residuals, and at least 1 m/s.
        // Variances of 0.5 and 0.5 give a sigma of 1 m/s and a limit of 200.
        const double e =
            std::fmax(200.0 * std::sqrt(vel->velNorthVariance + vel->velEastVariance), 100.0);
        // A solve that passed but left a residual above the limit is repeated with fewer range
        // rates, though only after tight convergence.
        if (*bRrPass != 0 && e < MaxAbsPost(*vel) && s.bTightConvergeFlag != 0) {
            int8_t out = 0;
            *bRrPass = RetryRr2VelDropping(vel, *cNbRr, &out, request, rr);
        }
        if (*bRrPass == 0) {
            Log(kZone, "<SKFNAV> tSFilter fail, in rr2Vel. numRr=%d\n", *cNbRr);
        }
    }

    if (*bRrPass != 0) {
        // With more than three strong range rates and no multipath, the tests run only in a
        // tunnel. Otherwise they are skipped only when all of this holds: no tunnel, not walking,
        // a motion trend below -0.1, and a solved speed below the filtered one.
        const bool runTests =
            (s.m_bMpath == 0 && *cNumStrongRr > 3)
                ? s.bInTunnel != 0
                : (s.bInTunnel != 0 || s.m_eDyn == 0 || s.m_dMotionTrend >= -0.1 ||
                   std::sqrt(vel->velNorth * vel->velNorth + vel->velEast * vel->velEast) >=
                       rt.speed);
        // Besides judging the velocity, the tests may enlarge its variances, so they must run
        // before it is stored.
        if (runTests && tSFilterTests(*vel, *cNbRr, zPostSum) == 0) {
            *bRrPass = 0;
        }
    }
    if (*bRrPass != 0) {
        Log(kZone, "<SKFNAV> m_stPersistents.m_stLSVel [%.4f %.4f %.4f],%.4f,%.4f,%.4f\n",
            vel->velNorth, vel->velEast, vel->velDown, vel->drift, vel->velNorthVariance,
            vel->velEastVariance);
        s.m_stLSVel = *vel;
        *accepted = 1;
        s.m_cNbRrUsed = *cNbRr;
        s.m_cNbStrongRrUsed = *cNumStrongRr;
        s.m_lmsLsVelSet = vel->lms;
        // A range-rate velocity renews track and speed: the long-outage
        // reset counts from here.
        s.m_lmsTsRef = s.m_lmsFix;
        // rt has not yet been updated in this epoch, so this keeps the filtered speed from before
        // the new velocity. ZeroSpeedThreshold falls back on it at a tunnel exit and uses entryLms
        // to judge its age.
        rt.entrySpeed = rt.speed;
        rt.entrySpeedVar = rt.speedVar;
        rt.entryLms = rt.lms;
    }
    s.m_bRrPassLast = *accepted;
    *maxResid = MaxAbsPost(*vel);
}

// Solves again with one range rate fewer each time and keeps the count whose largest residual is
// smallest. Eight range rates are tried as 7 and 6, five only as 4. One failed solve ends the
// search with 0, which the caller takes as a failed epoch.
uint8_t LxPeKF::RetryRr2VelDropping(LxPeLsqVelResult* vel, int8_t count, int8_t* outCount,
                                    const LxPeLsqVelRequest& request, LxPeZrhMeas* rr) {
    *outCount = count;
    if (count < 5 || links_.lsPos == nullptr) {
        // Too few to drop any: success is returned because the caller's velocity has already
        // passed its solve, and it stays unchanged.
        return 1;
    }
    const int minimum = count == 5 ? 4 : (count <= 7 ? 5 : 6);
    const LxPeLsqVelResult start = *vel;
    double best = MaxAbsPost(*vel);
    int bestCount = count;
    LxPeLsqVelResult trial = start;
    for (int n = count - 1; n >= minimum; --n) {
        LxPeLsqVelRequest r = request;
        r.maxRr = static_cast<int8_t>(n);
        // Each trial begins from the same velocity, so its result does not depend on the trial
        // before it.
        trial = start;
        int8_t c = count;
        if (links_.lsPos->rr2Vel(r, rr, &trial, &c) == 0) {
            *outCount = 0;
            return 0;
        }
        const double m = MaxAbsPost(trial);
        // On equal residuals the smaller count wins, since the loop runs downwards.
        if (m <= best) {
            best = m;
            bestCount = n;
        }
    }
    *outCount = static_cast<int8_t>(bestCount);
    // The loop ended on the minimum count, so trial still holds that solution. Another best count
    // has to be solved again from the start velocity, including the full count when no reduction
    // helped.
    if (bestCount == minimum) {
        *vel = trial;
        return 1;
    }
    LxPeLsqVelRequest r = request;
    r.maxRr = static_cast<int8_t>(bestCount);
    *vel = start;
    int8_t c = count;
    return links_.lsPos->rr2Vel(r, rr, vel, &c);
}

// Averages track and speed over the early fixes with a small filter of its own. bValid is cleared
// on entry, so once fixCount_ passes 12 SpeedUpdate no longer sees a valid average.
void LxPeKF::UpdateStaticTs() {
    LxPeKfTsState& s = ts_;
    LxPeKfStaticTs& st = s.m_stStaticTs;
    st.bValid = 0;
    if (fixCount_ > 12) {
        return;
    }
    int strong = 0;
    bool solved = false;
    if (links_.lsPos != nullptr) {
        CountRangeRates(LxPeKfSvTrack::kRrAvailable, &strong);
    }
    // strong stays zero without a solver, so this test also guards the use of links_.lsPos below.
    if (strong >= 4) {
        LxPeZrhMeas rr[kMaxRr];
        int8_t count = static_cast<int8_t>(PackVelocityRangeRates(rr, kMaxRr));
        // Until the average has taken its first speed, each solve starts from the main kept
        // velocity; after that it continues from its own.
        if (st.count == 0) {
            s.m_stStaticLsVel = s.m_stLSVel;
        }
        LxPeLsqVelResult v = s.m_stStaticLsVel;
        v.lms = MsmtLms();
        v.drift = s.x[5];
        uint32_t zPostSum = 9900;
        // Only the basic tests are used here. tSFilterTests would also compare with rt and move
        // m_lmsTsLast, disturbing the check of the main velocity.
        if (links_.lsPos->rr2Vel(MakeVelRequest(7), rr, &v, &count) != 0 &&
            tSFilterBasicTests(v, count, &zPostSum) != 0) {
            s.m_stStaticLsVel = v;
            solved = true;
        }
    }
    // Without a solution that passed, the filter state supplies the sample, so the average can
    // still advance.
    if (!solved) {
        s.m_stStaticLsVel.velNorth = s.x[1];
        s.m_stStaticLsVel.velEast = s.x[3];
        s.m_stStaticLsVel.velDown = 0.0;
        s.m_stStaticLsVel.velNorthVariance = std::fabs(KfP(2, 2));
        s.m_stStaticLsVel.velEastVariance = std::fabs(KfP(4, 4));
        Log(kZone, "<SKFNAV> tSFilter velocity from CKF\n");
    }
    LxPeTsSample iTS;
    ComputeTrackSpeed(&iTS, s.m_stStaticLsVel, s.m_bLowSpeedTrack);
    if (iTS.bSpeedValid != 0) {
        st.bValid = 1;
        ++st.count;
        // One scalar filter step, with 1.0 added to the variance for the time passed. Starting
        // from variance 0 and a sample variance of 1, p is 1, k is 0.5 and the new variance is
        // 0.5.
        const double p = st.dSpeedVar + 1.0;
        const double k = p / (p + iTS.speedVar);
        st.dSpeedVar = p - p * k;
        st.dSpeed += static_cast<float>(k * (iTS.speed - st.dSpeed));
    }
    if (iTS.bTrackValid != 0) {
        double d = AngleDiff(iTS.track, st.dTrack);
        // A difference between -180 and -179 degrees is taken as +180, so samples on either side
        // of an exact reversal turn the average the same way.
        if (d < -3.124139361069847) {
            d = kPi;
        }
        const double denominator = st.dTrackVar + iTS.dTrackSigma2;
        // Two zero variances give a zero gain instead of 0 / 0.
        const double k = denominator > 0.0 ? st.dTrackVar / denominator : 0.0;
        st.dTrack = WrapTwoPi(st.dTrack + k * d);
        st.dTrackVar -= st.dTrackVar * k;
    }
}

// Must run after ComputeLsVelocity, which may have renewed the velocity. A velocity exactly 1000
// ms old is still kept.
void LxPeKF::VelocityFromCkfIfStale(uint8_t* accepted) {
    LxPeKfTsState& s = ts_;
    s.m_cNbStrongRrPrev = s.m_cNbStrongRrUsed;
    if (static_cast<int32_t>(s.m_lmsMsmt - s.m_stLSVel.lms) <= 1000) {
        return;
    }
    // The time stamp is not touched, so the velocity is refreshed from the filter each epoch until
    // range rates renew it. accepted becomes 1 while the caller's bRrPass stays 0, which lets
    // later steps tell this source apart.
    s.m_stLSVel.velNorth = s.x[1];
    s.m_stLSVel.velEast = s.x[3];
    s.m_stLSVel.velDown = 0.0;
    s.m_stLSVel.velNorthVariance = std::fabs(KfP(2, 2));
    s.m_stLSVel.velEastVariance = std::fabs(KfP(4, 4));
    Log(kZone, "<SKFNAV> tSFilter velocity from CKF\n");
    *accepted = 1;
}

// Starts from a default sample with variances of 1000000 and both flags clear, so whatever is not
// computed below carries almost no weight. Without a track of its own the sample shows the held
// track, or zero.
void LxPeKF::ComputeTrackSpeed(LxPeTsSample* iTS, const LxPeLsqVelResult& vel, uint8_t lowSpeed) {
    *iTS = LxPeTsSample();
    iTS->track = ts_.m_bHeldTrack != 0 ? ts_.m_dHeldTrack : 0.0;
    const double vN = vel.velNorth;
    const double vE = vel.velEast;
    iTS->speed = std::sqrt(vN * vN + vE * vE);
    iTS->speedCopy = iTS->speed;
    iTS->vD = vel.velDown;
    iTS->speedVar = vel.velNorthVariance + vel.velEastVariance;
    // Written as a negated comparison so that a NaN variance is refused too. The speed is already
    // filled in but not marked valid.
    if (!(iTS->speedVar < 400.0)) {
        Log(kZone, "<SKFNAV> Spd sigma (%3.1fm/s) too high\n", std::sqrt(iTS->speedVar));
        return;
    }
    iTS->bSpeedValid = 1;
    // Below 1 m/s the direction is mostly noise, so no track is given unless the caller allows
    // low-speed tracks.
    if (iTS->speed > (lowSpeed != 0 ? 0.0001 : 1.0)) {
        iTS->track = WrapTwoPi(lxdebug_atan2(vE, vN));
        iTS->bTrackValid = 1;
        const double s2 = iTS->speed * iTS->speed;
        // Velocity variance across the direction of travel divided by speed squared. Moving north
        // at 10 m/s with an east variance of 0.25 gives 0.0025 rad^2, a sigma of about 2.9
        // degrees. The cap is a sigma of half a turn.
        iTS->dTrackSigma2 =
            std::fmin((vN * vN * vel.velEastVariance + vE * vE * vel.velNorthVariance) / (s2 * s2),
                      kPiSquared);
        Log(kZone, "<SKFNAV> Spd (%3.1fm/s) Track(%6.2fdeg) iTS.dTrackSigma2(%.2fRad^2)\n",
            iTS->speed, iTS->track * 180.0 / kPi, iTS->dTrackSigma2);
    }
}

// Overwrites the real-time track and speed with the filter's own velocity, without the gains and
// limits that TrackUpdate and SpeedUpdate apply.
void LxPeKF::SetKfTrackSpeed() {
    LxPeSkfRt& rt = skf_.rt;
    rt.covN = KfP(1, 1);
    rt.covE = KfP(3, 3);
    rt.covNE = KfP(1, 3);
    LxPeLsqVelResult v;
    v.velNorth = ts_.x[1];
    v.velEast = ts_.x[3];
    v.velNorthVariance = KfP(2, 2);
    v.velEastVariance = KfP(4, 4);
    LxPeTsSample iTS;
    ComputeTrackSpeed(&iTS, v, ts_.m_bLowSpeedTrack);
    rt.lms = rt.tt;
    rt.track = iTS.track;
    // Sine, cosine and trackCached are set as a group: TrackUpdate refreshes the first two only
    // when the track has moved over a degree from trackCached.
    rt.cosTrack = lxdebug_cos(iTS.track);
    rt.sinTrack = lxdebug_sin(iTS.track);
    rt.trackCached = iTS.track;
    rt.speed = iTS.speed;
    rt.speedRaw = iTS.speedCopy;
    rt.trackVar = iTS.dTrackSigma2;
    rt.speedVar = iTS.speedVar;
    rt.vD = 0.0;
    rt.bTrackValid = iTS.bTrackValid;
    rt.bSpeedValid = iTS.bSpeedValid;
    rt.vNs = v.velNorth;
    rt.vEs = v.velEast;
    rt.dts = skf_.dts;
    ts_.m_cNbStrongRrUsed = static_cast<int8_t>(ts_.dopplerSvs.Count());
}

// Three gates in turn: velocity sigma, mean residual and steepness of the vertical motion. The
// motion flag tightens the first from 3 to 2 m/s and the last from a slope of 1 to 0.5.
int LxPeKF::tSFilterBasicTests(const LxPeLsqVelResult& vel, int cNbRr, uint32_t* zPostSum) {
    const bool motion = links_.tsDr != nullptr && links_.tsDr->State().motionFlag != 0;
    const double var = vel.velNorthVariance + vel.velEastVariance;
    if (var > (motion ? 4.0 : 9.0)) {
        Log(kZone, "<SKFNAV> tSFilter fail, est accy %1.0fm/s.\n", std::sqrt(var));
        return 0;
    }
    const LxPeVector12& post = vel.posterioriResiduals;
    // With no residuals the caller's value stays. Callers start it at 9900, far above the limit of
    // 1200 for 24 range rates, so such a velocity fails.
    if (post.count > 0) {
        uint32_t sum = 0;
        for (int i = 0; i < post.count && i < LxPeVector12::kCapacity; ++i) {
            // Each residual is cut to whole cm/s before it is added, so 99.9 counts as 99.
            sum += static_cast<uint32_t>(std::fabs(post.values[i]));
        }
        *zPostSum = sum;
    }
    // Allows a mean of 50 cm/s per range rate, which is 300 for six of them.
    if (*zPostSum > static_cast<uint32_t>(50 * (cNbRr > 0 ? cNbRr : 0))) {
        Log(kZone, "<SKFNAV> tSFilter fail, cNbRr %d, zPostSum %3.1fm/s\n.\n", cNbRr,
            *zPostSum * 0.01);
        return 0;
    }
    // The 0.01 keeps the ratio below finite when there is no horizontal motion.
    const double h2 = vel.velNorth * vel.velNorth + vel.velEast * vel.velEast + 0.01;
    const double v2 = vel.velDown * vel.velDown;
    const double limit = static_cast<double>(ts_.m_fGlideLimit);
    if (v2 + h2 > limit * limit && v2 / h2 > (motion ? 0.25 : 1.0)) {
        Log(kZone, "<SKFNAV> tSFilter fail. glide slop %e\n", std::sqrt(v2 / h2));
        return 0;
    }
    return 1;
}

// Adds checks against the a priori residuals and the filtered track and speed to the basic tests,
// and scales the variances of vel in place.
int LxPeKF::tSFilterTests(LxPeLsqVelResult& vel, int cNbRr, uint32_t* zPostSum) {
    // Run before the residual check so that *zPostSum is filled in even when that check returns
    // early.
    const int basic = tSFilterBasicTests(vel, cNbRr, zPostSum);
    if (fixCount_ > 0) {
        const double resid = lxpe_MaxAbs(vel.prioriResiduals);
        if (resid > 7.0) {
            Log(kZone, "<SKFNAV> tSFilter fail. resid:%em/s\n", resid);
            return 0;
        }
    }
    if (basic == 0) {
        return 0;
    }
    // The residual sum in m/s over the range rates beyond three. A sum of 300 with six gives q = 1
    // and z = 1; a total variance of 0.25 is then raised fourfold to 1. Variances are never
    // lowered here.
    const double q = *zPostSum * 0.01 / (cNbRr - 3 > 1 ? cNbRr - 3 : 1);
    const double z = q * q;
    const double var = vel.velNorthVariance + vel.velEastVariance;
    if (z > var && var > 0.0) {
        vel.velNorthVariance *= z / var;
        vel.velEastVariance *= z / var;
    }
    // Measured from the last velocity that passed, since m_lmsTsLast moves only at the end. Each
    // rejection thus widens the limits below: after 2 s a turn of 90 degrees and a gain of 10 m/s
    // are let through.
    const double dt = static_cast<int32_t>(vel.lms - ts_.m_lmsTsLast) / 1000.0;
    LxPeTsSample iTS;
    ComputeTrackSpeed(&iTS, vel, ts_.m_bLowSpeedTrack);
    const LxPeSkfRt& rt = skf_.rt;
    if (rt.bTrackValid != 0 && rt.speed > 1.0 && fixCount_ > 3 && ts_.m_eDyn != 0) {
        const bool heading = links_.tsDr != nullptr && links_.tsDr->State().headingAvailable != 0;
        const double d = AngleDiff(iTS.track, rt.track);
        // With a dead-reckoning heading the limit is a fixed 45 degrees, however long the gap.
        if (std::fabs(d) > (heading ? 0.785 : 0.785 * dt)) {
            Log(kZone, "<SKFNAV> tSFilter fail, Turn rate %1.0f deg in %1.0f s\n", d * 180.0 / kPi,
                dt);
            return 0;
        }
    }
    // Only a gain in speed is limited, so hard braking passes.
    if (rt.bSpeedValid != 0 && iTS.speed - rt.speed > 5.0 * dt) {
        Log(kZone, "<SKFNAV> tSFilter fail. del Spd %1.0f m/s\n", iTS.speed - rt.speed);
        return 0;
    }
    ts_.m_lmsTsLast = vel.lms;
    return 1;
}

// Solves the velocity once for each satellite left out and returns half of the largest track
// change, as a sigma. If the tracks differ from refTrack by at most 0.2 rad the result is 0.1.
// Four satellites are needed so that three remain in each solve.
double LxPeKF::MaxTrackSpread(double refTrack) {
    if (ts_.dopplerSvs.Count() < 4 || links_.lsPos == nullptr) {
        return 0.0;
    }
    // The solves below must not disturb the kept velocity.
    const LxPeLsqVelResult saved = ts_.m_stLSVel;
    LxPeLsqVelRequest request = MakeVelRequest(7);
    request.fixedDrift = 1;
    LxPeLsqVelResult result;
    result.Clear();
    double m = 0.0;
    LxSetIter it(ts_.dopplerSvs);
    for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        LxSet96 others = ts_.dopplerSvs;
        others.Remove(sv);
        if (links_.lsPos->LsVel(request, others, &result) == 0) {
            // A subset that cannot be solved is passed over; if none gives a track, the spread is
            // zero and the caller's variance is left as it was.
            continue;
        }
        LxPeTsSample k;
        ComputeTrackSpeed(&k, result, ts_.m_bLowSpeedTrack);
        if (k.bTrackValid != 0) {
            m = std::fmax(m, std::fabs(AngleDiff(k.track, refTrack)));
        }
    }
    ts_.m_stLSVel = saved;
    return m / 2.0;
}
