/*
 * Keeps the latest least-squares position and velocity, checks the Kalman filter against them, and
 * classifies the receiver's motion. Positions stored in lsq_ feed CheckLsqSkfReset, which
 * re-initialises the filter's covariance when the two drift too far apart. A vetter counter in
 * dyn_ drives the multipath flag, and that flag in turn shapes the choice between walking, city
 * and driving. TakeVetterReport has to precede UpdateDynamicsAndMultipath in an epoch, because the
 * latter reads the completion flag to bring the counter down.
 */
#include <cmath>

#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxMeasEng.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeSeqSkf.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr uint8_t kZoneDyn = 14;
constexpr uint8_t kZoneVetter = 15;
constexpr uint8_t kZoneReset = 107;
constexpr double kDisagreeM = 400.0;
constexpr double kDriving = 19.4;
constexpr double kMoving = 6.67;
constexpr int16_t kVetterMax = 60;
constexpr int16_t kMpathOn = 29;
constexpr int16_t kMpathOff = 20;

const char* const kDynNames[] = {"walking", "city", "driving", "nomeasurement"};

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

const char* DynName(int32_t mode) {
    return mode >= 0 && mode <= 3 ? kDynNames[mode] : "nomeasurement";
}

}  // namespace

void LxPeKF::PublishDynamics() {
    // The track filter and the integrity checks read the classification and
    // the multipath flag from their own copies.
    ts_.m_eDyn = dyn_.mode;
    ts_.m_bMpath = dyn_.mpath;
    m_eDyn = dyn_.mode;
    m_bMpath = dyn_.mpath;
}

void LxPeKF::ResetLsqRecord() {
    lsq_ = LxPeKfLsqRecord();
}

void LxPeKF::StoreLsqPos(const LxPeLsqResult& result, uint32_t lms) {
    LxPeKfLsqRecord& r = lsq_;
    r.latDeg = result.latDeg;
    r.lonDeg = result.lonDeg;
    r.altM = result.heightM;
    r.clockM = result.clockBiasM;
    r.dops[0] = result.dops.hdop;
    r.dops[1] = result.dops.vdop;
    r.errors[0] = r.dops[0] * result.r;
    r.errors[1] = r.dops[1] * result.r;
    r.svCount = result.measCount;
    r.valid = result.valid;
    r.status = result.valid2;
    r.lms = lms;
    for (int i = 0; i < 12; ++i) {
        r.residuals[i] = result.residuals[i];
    }
}

// The two validity flags gate separate parts: the heading is written only with a valid horizontal
// velocity, the speed and vertical fields only with a valid vertical one. Whatever is not written
// keeps its earlier value.
void LxPeKF::StoreLsqVel(const LxPeLsqVelResult& vel, uint8_t horizontalValid,
                         uint8_t verticalValid, uint32_t lms) {
    LxPeKfLsqRecord& r = lsq_;
    r.horizontalValid = horizontalValid;
    const double speed = std::sqrt(vel.velNorth * vel.velNorth + vel.velEast * vel.velEast);
    if (horizontalValid != 0) {
        double heading = lxdebug_atan2(vel.velEast, vel.velNorth);
        r.headingRad = static_cast<float>(heading);
        const double var = vel.velNorthVariance + vel.velEastVariance;
        // Velocity variance over squared speed approximates the heading variance in square
        // radians. A variance of 0.04 at 2 m/s gives 0.01, so 0.1 rad or about 5.7 degrees. At
        // zero speed the division is skipped.
        const double headingVar = speed > 0.0 ? var / (speed * speed) : var;
        r.headingSigmaDeg = headingVar <= 1e-4
                                ? 0.5f
                                : static_cast<float>(std::sqrt(headingVar) * 57.29577951308232);
    }
    r.verticalValid[0] = verticalValid;
    r.verticalValid[1] = verticalValid;
    if (verticalValid == 0) {
        return;
    }
    r.speed = static_cast<float>(speed);
    const double var = vel.velNorthVariance + vel.velEastVariance;
    const float sigma = var <= 0.1 ? 0.1f : static_cast<float>(std::sqrt(var));
    const float sigma18 = 1.8f * sigma;
    // The limit is 5.4 sigma in all: a sigma of 0.5 m/s gives 2.7 m/s.
    const double limit = 3.0 * sigma18;
    const double up = -vel.velDown;
    const bool recent = r.previousUpLms != 0 && lms - r.previousUpLms < 2000;
    // A large vertical speed is refused only if it also exceeds the horizontal speed or reverses a
    // recent one. With a limit of 2.7, climbing at 3 is refused at 2 m/s over ground but passes at
    // 10, unless the receiver was just descending. A refusal leaves previousUp alone, so a spike
    // does not become the next reference.
    if (std::fabs(up) > limit &&
        (std::fabs(up) > speed || (recent && (up > 0.0) != (r.previousUp > 0.0)))) {
        r.verticalValid[1] = 0;
        return;
    }
    r.upSigma = sigma;
    r.upSigma18 = sigma18;
    // Averages with the last accepted value if it is under two seconds old: 1.0 then 2.0 gives
    // 1.5. The unaveraged value is what gets stored below, so the smoothing never reaches back
    // further than one sample.
    r.upSpeed = static_cast<float>(recent ? (r.previousUp + up) / 2.0 : up);
    r.previousUp = up;
    r.previousUpLms = lms;
}

// Returns 0 only when both positions were compared and agree within 400 m. A return of 1 covers
// disagreement as well as no comparison, in which case the distance stays 0. A successful solution
// also overwrites lsq_, which CheckLsqSkfReset reads later.
int LxPeKF::LsqVsKfDistance(double* distance, const LxPeLsqRequest& request) {
    *distance = 0.0;
    if (outEpoch_.skfRunning == 0 || timeUncUs_ >= 12000 || links_.lsPos == nullptr) {
        return 1;
    }
    LxPeLsqRequest masked = request;
    masked.maskAngleDeg = config_.params.maskAngleDeg;
    LxPeLsqResult result;
    if (links_.lsPos->LsPos(masked, &result) == 0) {
        return 1;
    }
    StoreLsqPos(result, lmsNow_);
    const LxPeSkfRt& rt = skf_.rt;
    // The signed difference survives a wrap of the millisecond counter and lets the prediction run
    // backwards if the filter is ahead.
    const double dt = static_cast<int32_t>(lmsNow_ - rt.lms) / 1000.0;
    LxPeLla predicted{rt.lla[0], rt.lla[1], rt.lla[2]};
    // The filter's own velocity (states 2 and 4) carries it to the epoch.
    const LxPeSeqSkf* skf = links_.seqSkf;
    const double vN = skf != nullptr ? skf->X(2) : rt.vNs;
    const double vE = skf != nullptr ? skf->X(4) : rt.vEs;
    const LxPeNed step{vN * dt, vE * dt, 0.0};
    lxpe_LlaAddOffset(&predicted, predicted, step);
    *distance =
        lxpe_LlaDistance2d(LxPeLla{result.latDeg, result.lonDeg, result.heightM}, predicted);
    return *distance >= kDisagreeM ? 1 : 0;
}

double LxPeKF::LsqSkfLimitM(uint32_t dtMs, int32_t dyn) {
    const double rate = dyn == 0 ? kMoving : (dyn == 1 ? kDriving : 55.6);
    return dtMs * rate + 500.0;
}

bool LxPeKF::CheckLsqSkfReset(uint8_t outsideFlight, uint8_t highSpeedConfirmed,
                              uint32_t refFixCount) {
    // Needs more than ten fixes in total and more than ten since the reference count, so a filter
    // that has just started is not reset. A zero lms means no least-squares position is held.
    if (outsideFlight == 0 || highSpeedConfirmed != 0 || fixCount_ <= 10 ||
        fixCount_ - refFixCount <= 10 || lsq_.lms == 0) {
        return false;
    }
    const uint32_t dt = lmsNow_ - lsq_.lms;
    if (dt >= 5000) {
        return false;
    }
    const LxPeSkfRt& rt = skf_.rt;
    // Both heights are set to zero so that only the horizontal separation counts.
    const double d = lxpe_LlaDistance2d(LxPeLla{rt.lla[0], rt.lla[1], 0.0},
                                        LxPeLla{lsq_.latDeg, lsq_.lonDeg, 0.0});
    const double limit = LsqSkfLimitM(dt, dyn_.mode);
    if (d <= limit) {
        return false;
    }
    Log(kZoneReset, "<SKFNAV> Lsq-Skf reset %.0f %.0f %d %lu\n", d, limit,
        static_cast<int>(dyn_.mode), static_cast<unsigned long>(dt));
    ReinitPosSpdCov();
    return true;
}

// Zeros count as slow, so after clearing, driving cannot be chosen until three new speeds above
// 19.4 m/s have come in.
void LxPeKF::ClearSpeedHistory(LxPeKfDynState* d) {
    for (double& v : d->speeds) {
        v = 0.0;
    }
    d->speedCount = 0;
    d->speedIndex = 0;
}

// Completion is an SKF update of this epoch with a valid solution whose last
// pseudorange went through the check's thresholds: the filter was
// determined well enough to vet what it used. Nothing else reports it, and
// without it a counter raised by failed integer checks during a poor start
// would never come down, keeping low-power tracking off for good.
void LxPeKF::TakeVetterReport() {
    const LxPeSeqSkf* skf = links_.seqSkf;
    dyn_.vetterCompleted = skf != nullptr && skf->currentTimeMs == lmsNow_ && skf->IsValid() != 0 &&
                                   skf->VetterChecked() != 0
                               ? 1
                               : 0;
}

// The order matters: the vetter counter is settled first, the multipath flag follows from it, and
// the mode depends on that flag.
void LxPeKF::UpdateDynamicsAndMultipath(const LxPeKfDynEpoch& in) {
    LxPeKfDynState& d = dyn_;
    const int16_t c0 = d.vetter;
    const uint8_t completed0 = d.vetterCompletedSeen;
    d.vetterCompletedSeen = d.vetterCompleted;
    int16_t c = c0;
    // Before the first fix, found terrain sets the counter to 40, above the switch-on threshold,
    // so the multipath flag starts on.
    if (in.ignoreRomAlm == 0 && fixCount_ == 0 && in.terrainFound != 0) {
        c = 40;
    }
    // A failure takes precedence over a completion in the same epoch. Counting down also needs six
    // satellites, and the result stays between 0 and 60 when it started there.
    if ((d.vetterEvent != 0 && d.vetterMetric > 25.0f) || in.qaFailed != 0) {
        c = c + 1 > kVetterMax ? kVetterMax : static_cast<int16_t>(c + 1);
    } else if (c > 0 && in.svCount >= 6 && d.vetterCompleted != 0) {
        c = static_cast<int16_t>(c - 1);
    }
    if (c != c0 || d.vetterCompleted != completed0) {
        Log(kZoneVetter, "PMM::pe vetter:%hds %scompleted\n", c,
            d.vetterCompleted != 0 ? "" : "NOT ");
    }
    d.vetter = c;
    // The event is used up here, so one report raises the counter only once.
    d.vetterEvent = 0;
    d.vetterMetric = 0.0f;

    // The flag comes on at 30 and goes off at 19; in between it keeps its state, which stops it
    // from flickering.
    if (d.mpath == 0 && c > kMpathOn) {
        d.mpath = 1;
        Log(kZone, "<SKFNAV> mpath flag ON!\n");
    } else if (d.mpath != 0 && c < kMpathOff) {
        d.mpath = 0;
        d.mpathOffLms = in.solutionLms;
        Log(kZone, "<SKFNAV> mpath flag OFF!\n");
    }

    const int32_t m = d.mode;
    // These settings force walking and return before the speed history and timers are touched.
    if (in.settingsMode == 1 || in.drSensorKind == 3 || in.drSensorKind == 5) {
        d.mode = 0;
        PublishDynamics();
        return;
    }
    uint32_t walkTimeout = 300000;
    if (in.navConfigBit11 != 0) {
        walkTimeout = 60000;
    } else if (fixCount_ < 60 && in.drActive != 0 && in.drAccelReceiving != 0) {
        walkTimeout = in.drStatic != 0 ? 300000 : (d.mpath != 0 ? 50000 : 30000);
    }
    const uint32_t now = in.solutionLms;
    if (d.timesStarted == 0) {
        // A receiver that has not moved yet has been slow since it started.
        d.lmsAbove194 = now;
        d.lmsMoving = now;
        d.timesStarted = 1;
    }
    if (in.qaFailed != 0) {
        ClearSpeedHistory(&d);
    } else if (in.speedValid != 0 && in.navigating != 0) {
        double v = in.speed;
        if (v > kDriving) {
            d.lmsAbove194 = now;
        }
        // Under multipath with a valid drPosValid, a walking or city receiver counts as moving
        // whatever its speed, which holds off the walking time-out.
        if (v > kMoving || (d.mode < 2 && d.mpath != 0 && in.drPosValid != 0)) {
            d.lmsMoving = now;
        }
        // While walking, the lower of the two speeds enters the history, so a filter speed of 20
        // against a least-squares speed of 3 is stored as 3. The timers above have already taken
        // the 20.
        if (d.mode == 0 && v > kMoving && in.lsqSpeedValid != 0 && in.lsqSpeed < v) {
            v = in.lsqSpeed;
        }
        d.speeds[d.speedIndex] = v;
        d.speedIndex = static_cast<uint8_t>((d.speedIndex + 1) % 3);
        if (d.speedCount < 3) {
            ++d.speedCount;
        }
    }
    if (fixCount_ > 2 && in.skfLms - in.skfStartLms > 30000) {
        // The history always holds three speeds, zero until measured: a
        // receiver without speeds counts as slow.
        bool allDriving = true;
        bool anySlow = false;
        for (int i = 0; i < 3; ++i) {
            allDriving = allDriving && d.speeds[i] > kDriving;
            anySlow = anySlow || d.speeds[i] <= kMoving;
        }
        if (allDriving && d.mpath == 0) {
            d.mode = 2;
        } else if (in.settingsMode == 2) {
            d.mode = 1;
        } else if (in.settingsMode == 0) {
            // Leaving a faster mode takes time: city after 120 s without exceeding 19.4 m/s,
            // walking after walkTimeout without motion. If both have run out, the second test wins
            // and the mode is 0.
            if ((d.mode > 1 || d.mpath == 0 || in.drPosValid == 0) && anySlow) {
                if (d.mode != 0 && now - d.lmsAbove194 > 120000) {
                    d.mode = 1;
                }
                if (now - d.lmsMoving > walkTimeout) {
                    d.mode = 0;
                }
            } else if (!anySlow) {
                // No waiting here: speeds of 10, 12 and 15 give city at once, and so do 18, 20 and
                // 21 after driving.
                d.mode = 1;
            }
            if (d.mode <= 1 && d.mpath != 0 && in.drPosValid != 0) {
                d.mode = 1;
            }
        }
    }
    if (d.mode != m) {
        Log(kZoneDyn, "<SKFNAV> Change Dyn from %s to %s\n", DynName(m), DynName(d.mode));
    }
    PublishDynamics();
    if (in.speedValid != 0 && links_.measEng != nullptr) {
        const double v = in.speed;
        // Clamped before the cast, since converting a negative or too large double to an unsigned
        // integer is undefined.
        const uint32_t speed = v < 0.0 ? 0u : (v >= 65535.0 ? 65535u : static_cast<uint32_t>(v));
        links_.measEng->SetUserDynamicLimits(speed, 0.0f);
    }
}
