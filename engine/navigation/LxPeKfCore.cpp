// Starting and restarting the Kalman filter, and its altitude inputs.

#include <cmath>

#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeSeqSkf.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr uint32_t kNavFlagSkfRunning = 1u << 3;
constexpr uint32_t kCoarseTimeUs = 12000;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

}  // namespace

double LxPeKF::HorizNorm(const double v[2]) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1]);
}

// Starts or restarts the filter at config_.workingInitPos as of lmsNow_. The sequential filter is
// initialised before its covariance is read back, so the P() values copied into skf_ describe the
// new start and not the previous run.
void LxPeKF::InitSKF() {
    if (initSkfCalled_ == 0) {
        initSkfCalled_ = 1;
        if (LxUtils* utils = LxUtils::Instance()) {
            utils->NextExperimentPhase("InitSKF");
        }
    }
    // These come from the solution fields as they stand on entry, not from the start position w.
    // LookUpTerrain uses them as its search position.
    kfLatDeg_ = skf_.latDeg;
    kfLonDeg_ = skf_.lonDeg;
    kfAltM_ = skf_.altM;
    driftRateLevel_ = 2.5;
    kfPosLms_ = lmsNow_;

    InitGlnsBiases();

    intResolved_ = 0;
    motionAccel_ = rareFixMode_ != 0 ? 0.01 : 0.1;
    motionAccelF_ = static_cast<float>(motionAccel_);

    const LxPeKfInitPos& w = config_.workingInitPos;
    if (links_.seqSkf != nullptr) {
        LxPeSeqSkf::Start start{w.latDeg,         w.lonDeg, w.altM,     w.mode,
                                w.horizontalUncM, 0,        timeUncUs_, lmsNow_};
        links_.seqSkf->Init(start);
    }
    fixCount_ = 0;
    RestoreTimeOffset();
    skfTimeSeedPending_ = 1;

    skf_.rtLms = lmsNow_;
    skf_.rtLatDeg = w.latDeg;
    skf_.rtLonDeg = w.lonDeg;
    skf_.rtAltM = w.altM;
    const float u = w.horizontalUncM;
    // The uncertainty covers both horizontal axes, so each gets half of its square: u = 100 gives
    // 5000 m2 per axis. Below about 44.7 m the floor takes over, so u = 30, which gives 450,
    // starts with 1000.
    const float var = u * u * 0.5f;
    skf_.horizontalVarM2[0] = skf_.horizontalVarM2[1] = var > 1000.0f ? var : 1000.0;
    if (links_.seqSkf != nullptr) {
        skf_.horizontalCov[0] = links_.seqSkf->P(1, 1);
        skf_.horizontalCov[1] = links_.seqSkf->P(3, 3);
        skf_.horizontalCov[2] = links_.seqSkf->P(1, 3);
        // Entry (6, 6) is a variance; the test keeps a negative or NaN value out of the square
        // root and yields 0.
        const double p66 = links_.seqSkf->P(6, 6);
        skf_.clockDriftSigma = p66 > 0.0 ? std::sqrt(p66) : 0.0;
    }
    skf_.estPosErrM = u;
    skf_.fromRefPos = w.mode == SKF_EST || w.mode == SKF_NVRAM ? 1 : 0;
    skf_.fromRefPosLms = lmsNow_;
    skf_.rtDts = 0;
    // The real-time record starts where the filter starts; left as it was,
    // the output would hold on to the previous start (the centre of the
    // Earth on a first start) while the filter runs.
    SyncRtFromSolution();
    skf_.rt.track = 0.0;
    skf_.rt.speed = 0.0;
    savedRt_ = skf_.rt;

    // The whole milliseconds are found again from the next measurements.
    for (int id = 1; id <= kSvIds; ++id) {
        LxPeKfSvTrack& r = tracks_[id - 1];
        r.prIntMs = -1;
        if (r.present != 0) {
            r.rangeM = r.rangeMs * kLightMsM;
        }
    }

    navFlags_ |= kNavFlagSkfRunning;
    altSmoothReset_ = 1;
}

// Gives each channel a bias and a variance. The configured table is written first, and a usable
// stored estimate may then replace it; without settings or a table, glns_ stays untouched.
void LxPeKF::InitGlnsBiases() {
    if (links_.settings == nullptr) {
        return;
    }
    float table[LxPeKfGlnsBiasState::kChannels] = {};
    float common = 0.0f;
    if (!links_.settings->GetExtGlnsBias(table, &common)) {
        return;
    }
    uint32_t t = 0;
    if (links_.time != nullptr) {
        GpsSeconds(lmsNow_, &t);
    }
    glns_.growthRate = 1e-20;
    glns_.commonBias = common;
    glnsConfigRestored_ = 0;
    for (int i = 0; i < LxPeKfGlnsBiasState::kChannels; ++i) {
        const int fcn = i - 7;
        glns_.state[i] = 0;
        glns_.phw[i] = 1e-9;
        glns_.dhw[i] = table[i];
        uint32_t t0 = 0;
        double bias = 0.0;
        double variance = 0.0;
        // A stored variance that is negative or not a finite number is no
        // estimate at all: the configured bias stays.
        const bool stored = StoredGlnsBias(i, &t0, &bias, &variance) && std::isfinite(variance) &&
                            variance >= 0.0 && std::isfinite(bias);
        if (!stored) {
            Log(kZone, "<SKFNAV> Glns icBias init from LxSettings:  FCN:%d  Dhw:%.2f  Phw:%.4e\n",
                fcn, glns_.dhw[i], glns_.phw[i]);
            continue;
        }
        // A variance of exactly zero is taken as configuration: it is used without ageing, and one
        // such channel is enough to clear the common bias after the loop.
        if (variance == 0.0) {
            glns_.phw[i] = variance;
            glns_.dhw[i] = bias;
            glnsConfigRestored_ = 1;
            Log(kZone, "<SKFNAV> Glns icBias Init: Src:CONFIG  FCN:%+d  Dhw:%+.2f  Phw:%.4e\n", fcn,
                glns_.dhw[i], glns_.phw[i]);
            continue;
        }
        // The variance grows with age: 5e-10 stored 86400 s ago gains 8.64e-16. phw already holds
        // 1e-9 and only a smaller value replaces it, which caps the growth. The comparison also
        // keeps the unsigned t - t0 from wrapping.
        if (t > t0) {
            const double grown = variance + static_cast<double>(t - t0) * glns_.growthRate;
            if (grown < 1e-9) {
                glns_.phw[i] = grown;
            }
            glns_.dhw[i] = bias;
        }
        Log(kZone,
            "<SKFNAV> Glns icBias Init: Src:NVRAM   FCN:%+d  delFct:%ld  Dhw:%+.2f  Phw:%.4e\n",
            fcn, static_cast<long>(static_cast<int64_t>(t) - static_cast<int64_t>(t0)),
            glns_.dhw[i], glns_.phw[i]);
    }
    if (glnsConfigRestored_ != 0) {
        glns_.commonBias = 0.0;
    }
}

// Resets the filter's position and speed covariance, then rebuilds the derived fields from P(1,
// 1), so the reset has to come first.
void LxPeKF::ReinitPosSpdCov() {
    Log(kZone, "<SKFNAV> ... Re-initialize KF pos&spd covariance.\n");
    if (links_.seqSkf != nullptr) {
        links_.seqSkf->ResetPosSpdCov(savedTimeUncUs_ > 1000 && savedTimeUncUs_ != 0xFFFFFFFFu,
                                      flightMode_ != 0, lmsNow_);
    }
    motionAccel_ = static_cast<double>(0.1f);
    motionAccelF_ = 0.1f;
    const double p11 = links_.seqSkf != nullptr ? links_.seqSkf->P(1, 1) : 0.0;
    skf_.horizontalVarM2[0] = skf_.horizontalVarM2[1] = p11;
    // Reverses the half split of InitSKF: 5000 m2 per axis gives back 100 m.
    skf_.estPosErrM = std::sqrt(2.0 * p11);
    skf_.horizontalCov[0] = p11;
    skf_.horizontalCov[1] = p11;
    skf_.horizontalCov[2] = 0.0;
}

// Chooses offset and uncertainty as a pair. A current uncertainty above 12000 us drops the offset
// and takes the time manager's uncertainty; otherwise a saved pair within the limit replaces the
// current one. With 5000 current and 800 saved, the saved pair is used.
void LxPeKF::RestoreTimeOffset() {
    const uint32_t mgrUnc = links_.time != nullptr ? TimeMgrUncertaintyUs() : 0xFFFFFFFFu;
    Log(kZone, "<SKFNAV> RDIG %lu %ld %lu %ld %lu\n", static_cast<unsigned long>(timeUncUs_),
        static_cast<long>(dts_), static_cast<unsigned long>(savedTimeUncUs_),
        static_cast<long>(savedDts_), static_cast<unsigned long>(mgrUnc));
    timeOffsetRestored_ = 1;
    if (timeUncUs_ > kCoarseTimeUs) {
        dts_ = 0;
        timeUncUs_ = mgrUnc;
    } else if (savedTimeUncUs_ <= kCoarseTimeUs) {
        dts_ = savedDts_;
        timeUncUs_ = savedTimeUncUs_;
    }
}

LxPeKfAltMeas LxPeKF::MakeAltAsstMeas(double latDeg, double lonDeg) {
    altMeas_ = LxPeKfAltMeas();
    const LxPeKfAltAsst& a = config_.altAsst;
    const LxPeLla from{latDeg, lonDeg, 0.0};
    const LxPeLla to{a.latDeg, a.lonDeg, 0.0};
    const double d2 = lxpe_LlaDistance2dSq(from, to);
    const double sa = a.sigmaM;
    double sigma = 2000.0;
    // Beyond 40 km sigma is 2000. Nearer, it grows by 0.067 m per metre of distance,
    // root-sum-squared with sa, up to the larger of sa and 400. With sa = 50, 1 km gives 83.6 m,
    // while 10 km would give 672 m and is held at 400.
    if (d2 <= 1.6e9) {
        const double grown = std::sqrt(sa * sa + d2 * 0.004489);
        const double floor = sa > 400.0 ? sa : 400.0;
        sigma = floor < grown ? floor : grown;
    }
    altMeas_.altM = a.altM;
    altMeas_.sigmaM = sigma;
    altMeas_.kind = 3;
    altMeas_.lms = lmsNow_;
    altMeas_.present = 1;
    altMeas_.used = 1;
    Log(kZone, "<SKFNAV> Alt meas:%.0fm sigma:%.0fm  orgSigma:%.0f\n", altMeas_.altM, sigma, sa);
    return altMeas_;
}

// Updates the smoothed acceleration and clock drift rate from the change since the last call.
// After a motion reset the next ordinary call only stores its values as the reference, and rates
// start with the one after that.
void LxPeKF::UpdateMotionLevels(const MotionInput& in) {
    constexpr uint32_t kReseedMotion = 1u << 1;
    if (in.motionReset) {
        navFlags_ |= kReseedMotion;
        prevSpeedMps_ = 0.0;
        prevDrift_ = 0.0;
        decelSeen_ = 0;
        return;
    }
    if ((navFlags_ & kReseedMotion) != 0) {
        prevSpeedMps_ = in.speedMps;
        prevDrift_ = in.clockDrift;
        prevMotionLms_ = in.skfLms;
        decelSeen_ = 0;
        navFlags_ &= ~kReseedMotion;
        return;
    }
    const double s0 = prevSpeedMps_;
    const double x0 = prevDrift_;
    prevMotionLms_ = in.skfLms;
    if (rareFixMode_ != 0) {
        motionAccel_ = 0.01;
        motionAccelF_ = 0.01f;
        return;
    }
    accelLimit_ = in.userDyn == 1 && in.multipath ? 0.5f : 3.0f;
    prevSpeedMps_ = in.speedMps;
    prevDrift_ = in.clockDrift;
    double limit = 0.1;
    const double dt = in.dtS;
    if (dt > 0.1) {
        // The factor is 1 / 0.299792458 and turns m/s into ppb, so a drift change of 0.3 m/s over
        // 1 s is about 1 ppb per second.
        const double r = std::fabs(in.clockDrift - x0) * 3.33564095198152 / dt;
        const double varSum = in.velocityVar[0] + in.velocityVar[1];
        if (varSum < 25.0) {
            double w = 0.0;
            double a = 0.0;
            // The old acceleration keeps the weight exp(-0.7 dt); the constants below are that
            // split for dt = 1. From 10 to 12 m/s in 1 s, with 0.1 before, the result is 0.5034 *
            // 2 + 0.4966 * 0.1 = 1.06.
            if (dt > 60.0) {
                w = 1.0;
                a = 0.0;
            } else if (std::fabs(dt - 1.0) < 0.001) {
                w = 0.5034146962085899;
                a = 0.49658530379141;
            } else {
                a = lxdebug_exp(-0.7 * dt);
                w = 1.0 - a;
            }
            motionAccel_ = w * (in.speedMps - s0) / dt + a * motionAccel_;
            motionAccelF_ = static_cast<float>(motionAccel_);
            limit = varSum > 10.0 ? 0.5 : varSum > 3.0 ? 0.25 : 0.1;
        }
        // The weight of the new rate stops growing at 0.5, from about 15 s. At dt = 1 a level of
        // 2.5 and a rate of 0.5 give 2.43.
        const double k = 0.0333 * dt < 0.5 ? 0.0333 * dt : 0.5;
        driftRateLevel_ = (1.0 - k) * driftRateLevel_ + k * r;
        driftRateLevel_ = driftRateLevel_ > 2.5 ? 2.5 : driftRateLevel_;
    }
    if (prevSpeedMps_ < 0.278) {
        limit = 0.01;
    }
    if (in.extLocUsed && limit < 0.3) {
        limit = 0.3;
    }
    const float m = motionAccelF_;
    if (m < -2.0f) {
        decelLms_ = in.skfLms;
        decelSeen_ = 1;
    }
    // Hard braking lifts the limit to 3.0 for up to 4999 ms while the value stays negative; a
    // limit of 0.5 would cut -2.5 to -0.5.
    const bool recentDecel = decelSeen_ != 0 && in.skfLms - decelLms_ <= 4999;
    if (((m < -2.0f || recentDecel) && m < 0.0f) || in.extLocUsed) {
        accelLimit_ = 3.0f;
    }
    // Holds the magnitude between limit and accelLimit_ and keeps the sign; zero becomes -limit.
    // limit is at most 0.5 and accelLimit_ at least 0.5, so the range is not empty.
    const double mag = std::fabs(motionAccel_);
    if (mag < limit) {
        motionAccel_ = motionAccel_ > 0.0 ? limit : -limit;
    } else if (mag > accelLimit_) {
        motionAccel_ = motionAccel_ > 0.0 ? accelLimit_ : -static_cast<double>(accelLimit_);
    }
    motionAccelF_ = static_cast<float>(motionAccel_);
}

namespace {

constexpr const char* kModuleCore = "lxposeng/poscomp/lxpe_kfcore";
constexpr uint32_t kNavFlagAltAsstWritten = 1u << 7;

}  // namespace

// Looks up the height at the filter's own position. The outputs are written only on success, so a
// caller's preset values survive a false.
bool LxPeKF::LookUpTerrain(double* altitudeM, double* uncertaintyM) {
    LxGeoAltTable* table = links_.terrain != nullptr ? links_.terrain : &ownTerrain_;
    LxGeoAltAid aid;
    const double position[3] = {kfLatDeg_, kfLonDeg_, kfAltM_};
    if (!table->GetTerrainAltitude(&aid, position, altAidRelaxed_, lmsNow_)) {
        return false;
    }
    *altitudeM = aid.altitudeM;
    *uncertaintyM = aid.uncertaintyM;
    return true;
}

// True does not mean that out was written: when this epoch's altitude has a smaller sigma, out
// keeps what the caller put there, so it has to hold usable values beforehand. On equal sigmas the
// terrain value is taken.
bool LxPeKF::GetTerrainAltMeas(double* out) {
    if (out == nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModuleCore, 542);
        return false;
    }
    double altitude = 0.0;
    double uncertainty = 0.0;
    if (!LookUpTerrain(&altitude, &uncertainty)) {
        return false;
    }
    if (altMeas_.lms == lmsNow_ && altMeas_.sigmaM < uncertainty) {
        // This epoch's own altitude is the better one.
        return true;
    }
    out[0] = altitude;
    out[1] = uncertainty;
    Log(kZone, "<SKFNAV> Alt meas Updt %1.0fm, sigma %1.0fm\n", altitude, uncertainty);
    return true;
}

void LxPeKF::SetAltAsst(const double* latLon, double variance, bool useSecondAltitude) {
    if (latLon == nullptr) {
        return;
    }
    const double h = useSecondAltitude ? secondAltM_ : skf_.rtAltM;
    double spread = 0.0;
    double terrain = 0.0;
    double uncertainty = 0.0;
    if (LookUpTerrain(&terrain, &uncertainty)) {
        const double d = std::fabs(h - terrain);
        // A disagreement at or beyond the table's own uncertainty becomes the spread; agreement
        // counts as 15 m. With h = 300, terrain 220 and uncertainty 30 the spread is 80, and a
        // variance of 400, root 20, ends in a sigma of 80.
        spread = uncertainty <= d ? d : 15.0;
    }
    const float root = std::sqrt(static_cast<float>(variance > 0.0 ? variance : 0.0));
    LxPeKfAltAsst& a = config_.altAsst;
    a.latDeg = latLon[0];
    a.lonDeg = latLon[1];
    a.altM = h;
    a.spread = root;
    a.sigmaM = static_cast<float>(root > spread ? root : spread);
    navFlags_ |= kNavFlagAltAsstWritten;
    Log(kZone, "<SKFNAV> Alt Asst written to RAM ");
    Log(kZone, " lla=[%9.5f, %10.5f, %1.0f], sigma=%1.0fm\n", a.latDeg, a.lonDeg, a.altM,
        static_cast<double>(a.sigmaM));
}

// Copies the working record into nvAltAsst_; MakeAltAsstMeas goes on reading config_.altAsst.
void LxPeKF::SaveAltAsstToNv() {
    nvAltAsst_ = config_.altAsst;
    const LxPeKfAltAsst& a = nvAltAsst_;
    Log(kZone, "<SKFNAV> Alt Asst written to NVRAM!");
    Log(kZone, " lla=[%9.5f, %10.5f, %1.0f], sigma=%1.0fm\n", a.latDeg, a.lonDeg, a.altM,
        static_cast<double>(a.sigmaM));
}
