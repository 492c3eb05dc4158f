/*
 * Sorts incoming sensor records by type into blocks that hold the latest statistics, values and
 * times for the navigation filter. SetSensorData checks the sample count once and passes the
 * record to a handler; the handlers rely on that check, because they divide by n and read sample n
 * - 1. Many sample times are the engine clock at arrival plus the sample's millisecond stamp, with
 * stamps that run past 999 and start again taken into account. The queries for sensor age, delay
 * and stillness read the axis blocks, and the step length learning uses the step count that type
 * 13 records build up.
 */
#include "engine/navigation/LxPeDr.h"

#include <cmath>
#include <initializer_list>

#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxExtSensSlog.h"

namespace {

constexpr uint8_t kZoneInfo = 14;
constexpr uint8_t kZoneDebug = 111;
// Turns type 13 distances into steps. It stays fixed while stepLength_ is learned, so the learning
// does not feed back into the step count.
constexpr float kDefaultStepLengthM = 0.7f;

// Without an LxUtils instance the clock reads 0 and sample times consist of the stamp alone.
uint32_t EngineMs() {
    LxUtils* utils = LxUtils::Instance();
    return utils != nullptr ? utils->GetTimeMs() : 0u;
}

// Stamp difference within a second, wrapped past 999.
int32_t StampStep(int16_t from, int16_t to) {
    int32_t d = static_cast<int32_t>(to) - static_cast<int32_t>(from);
    // The remainder keeps the sign of d, hence the correction below: from 990 to 30 is -960, which
    // becomes 40 ms. A step of a full second or more shows only its part below 1000.
    d %= 1000;
    return d < 0 ? d + 1000 : d;
}

// One drop between neighbouring stamps is enough to count as a rollover.
bool StampsWrapped(const LxExtSensData& r, uint32_t n) {
    for (uint32_t s = 1; s < n; ++s) {
        if (lxsens::Stamp(r, s) < lxsens::Stamp(r, s - 1)) {
            return true;
        }
    }
    return false;
}

// Slot in scalars_ for a type. Scalar() turns -1 into the empty block, but TakeScalar indexes with
// the result directly, so it may be called with these four types only.
int ScalarIndex(uint32_t type) {
    switch (type) {
        case 11:
            return 0;
        case 13:
            return 1;
        case 14:
            return 2;
        case 15:
            return 3;
        default:
            return -1;
    }
}

}  // namespace

LxPeDr::LxPeDr(LxPeTimeManager* timeManager) : timeManager_(timeManager) {
    for (ThreeAxis* b : {&accel_, &gyro_}) {
        for (Axis& a : b->axis) {
            // One second is also what MeanSpacingS returns for a single sample, so the spacing is
            // never zero before the first record.
            a.spacingS = 1.0;
        }
    }
    if (LxUtils::IsLogEnabled(kZoneInfo)) {
        LxUtils::Log(LxUtils::Instance(), kZoneInfo, "DRSensorSet: %d\n",
                     static_cast<int>(preset_));
    }
}

const LxPeDr::ScalarBlock& LxPeDr::Scalar(uint32_t type) const {
    const int i = ScalarIndex(type);
    return i < 0 ? none_ : scalars_[i];
}

// The uncertainties go above kExtPosValidLimitM so that RevalidateExtPos cannot bring the position
// back. ClearExtPos drops only the flag and can be undone that way.
void LxPeDr::ResetExtPos() {
    extPos_.valid = 0;
    extPos_.uncertaintyM = 1000000.0;
    extPos_.secondUncertaintyM = 1000000.0;
}

void LxPeDr::RevalidateExtPos() {
    if (extPos_.uncertaintyM < kExtPosValidLimitM) {
        extPos_.valid = 1;
    }
}

// Averages the steps between neighbours, each corrected for rollover: stamps 900, 950, 0 give 50 +
// 50 ms over two steps, so 0.05 s.
double LxPeDr::MeanSpacingS(const LxExtSensData& r, uint32_t n) {
    if (n < 2) {
        return 1.0;
    }
    int32_t sum = 0;
    for (uint32_t s = 1; s < n; ++s) {
        sum += StampStep(lxsens::Stamp(r, s - 1), lxsens::Stamp(r, s));
    }
    return static_cast<double>(sum) / static_cast<double>(n - 1) / 1000.0;
}

// Engine time in seconds of the last sample; n must be at least 1. With the clock at 5000 and
// stamps 980 and 20, the sum 5.02 lies before the first sample at 5.98, and the added second makes
// it 6.02.
double LxPeDr::LastSampleS(uint32_t nowMs, const LxExtSensData& r, uint32_t n) {
    double t = (static_cast<double>(nowMs) + lxsens::Stamp(r, n - 1)) / 1000.0;
    if (StampsWrapped(r, n)) {
        t += 1.0;
    }
    return t;
}

void LxPeDr::SetSensorData(const LxExtSensData& record) {
    const uint32_t type = lxsens::Type(record);
    if (lxsens::Count(record) < 1) {
        return;
    }
    if (lxsens::Count(record) > static_cast<int16_t>(lxsens::kMaxSamples)) {
        // More samples than the record has room for: the count is corrupt.
        if (LxUtils::IsLogEnabled(kZoneDebug)) {
            LxUtils::Log(LxUtils::Instance(), kZoneDebug,
                         "<DRDEBUG> Sensor type %d: %d samples refused\n", static_cast<int>(type),
                         static_cast<int>(lxsens::Count(record)));
        }
        return;
    }
    const uint32_t n = lxsens::Samples(record);
    // Set before the switch, so a gyro record that is then dropped still counts as sensor data,
    // while type 19 on its own does not.
    if (type < lxsens::kTypeCount && type != 19) {
        sensorDataReceived_ = 1;
    }
    switch (type) {
        case 0:
        case 1:
        case 2:
            accel_.receiving = 1;
            TakeThreeAxis(accel_, type, record, n, false);
            break;
        case 3:
        case 4:
        case 5:
            // While the gyro is marked bad its records are dropped whole, and the axis statistics
            // and times keep their last values.
            if (gyro_.bad == 0) {
                gyro_.receiving = 1;
                TakeThreeAxis(gyro_, type - 3, record, n, true);
            }
            break;
        case 6: {
            double sum = 0.0;
            for (uint32_t s = 0; s < n; ++s) {
                sum += lxsens::F32(record, s, lxsens::kValueOffset);
            }
            const double p = sum / n;
            // Barometric height formula with pressure in hPa: 1013.25 gives 0 m and 900 about 987
            // m. Once a reference is set, the result is the height above that reference.
            double alt = 44330.0 * (1.0 - lxdebug_pow(p / 1013.25, 0.19));
            if (baroRefSet_ != 0) {
                alt -= baroRefM_;
            }
            baroAltM_ = alt;
            baroTimeS_ = lxsens::Stamp(record, n - 1) / 1000.0;
            baroSpacingS_ =
                n < 2 ? 1.0
                      : StampStep(lxsens::Stamp(record, n - 2), lxsens::Stamp(record, n - 1)) /
                            1000.0;
            break;
        }
        case 7: {
            double sum = 0.0;
            for (uint32_t s = 0; s < n; ++s) {
                sum += lxsens::F32(record, s, lxsens::kValueOffset);
            }
            type7Mean_ = static_cast<float>(sum / n);
            type7TimeS_ = lxsens::Stamp(record, n - 1) / 1000.0;
            // The stamp is widened with its sign before the unsigned addition, so a stamp of -20
            // at clock 5000 gives 4980.
            type7Ms_ = EngineMs() +
                       static_cast<uint32_t>(static_cast<int32_t>(lxsens::Stamp(record, n - 1)));
            type7Seen_ = 1;
            type7SpacingS_ =
                n < 2 ? 1.0
                      : StampStep(lxsens::Stamp(record, n - 2), lxsens::Stamp(record, n - 1)) /
                            1000.0;
            break;
        }
        case 10:
            TakeExtPos(record, n);
            break;
        case 11:
        case 13:
        case 14:
        case 15:
            // Has to run before the type 11 branch, which copies the block filled here.
            TakeScalar(type, record, n);
            if (type == 11) {
                // The altitude the filter checks comes in with a fresh check.
                const ScalarBlock& b = Scalar(11);
                extAlt_.value = b.value;
                extAlt_.sigma = b.second;
                extAlt_.timeMs = b.timeMs;
                extAlt_.status = 0;
                extAltWanted_ = 1;
            }
            if (type == 13) {
                const float d = lxsens::F32(record, n - 1, lxsens::kValueOffset);
                // Rounds to whole steps: 1.4 m adds 2, 0.3 m adds none. Negative distances are
                // skipped, so the count does not run backwards.
                const long steps = std::lround(d / kDefaultStepLengthM);
                if (steps > 0) {
                    stepCount_ += static_cast<uint32_t>(steps);
                }
            }
            break;
        case 16:
            TakeDistanceSum(record, n);
            break;
        case 17:
            motionState_ = lxsens::S16(record, n - 1, lxsens::kValueOffset);
            motionTimeS_ = lxsens::Stamp(record, n - 1) / 1000.0;
            newMotionState_ = 1;
            break;
        case 18:
            state18_ = lxsens::S16(record, n - 1, lxsens::kValueOffset);
            state18TimeS_ = lxsens::Stamp(record, n - 1) / 1000.0;
            break;
        case 19:
            state19_ = lxsens::S16(record, n - 1, lxsens::kValueOffset);
            state19TimeS_ = lxsens::Stamp(record, n - 1) / 1000.0;
            break;
        case 21:
            for (uint32_t s = 0; s < n; ++s) {
                // Samples of this type carry a tag in front of the value. Only tag 15 is used, and
                // if it occurs more than once the last one wins.
                if (lxsens::U8(record, s, lxsens::kValueOffset) == 15) {
                    statusWord_ = static_cast<uint16_t>(
                        lxsens::U32(record, s, lxsens::kTagValueOffset) & 0xFFFFu);
                }
            }
            break;
        default:
            if (LxUtils::IsLogEnabled(kZoneDebug)) {
                LxUtils::Log(LxUtils::Instance(), kZoneDebug,
                             "<DRDEBUG> Unsupported sensor type %d\n", static_cast<int>(type));
            }
            break;
    }
}

// Mean and mean square are updated sample by sample, and the variance is their difference: samples
// 1 and 3 give mean 2, mean square 5 and variance 1. The rate depends on block.valid, that is, on
// whether biases have been learned.
void LxPeDr::TakeThreeAxis(ThreeAxis& block, uint32_t index, const LxExtSensData& r, uint32_t n,
                           bool gyro) {
    Axis& a = block.axis[index];
    const uint32_t now = EngineMs();
    float mean = 0.0f;
    float meanSq = 0.0f;
    float lo = lxsens::F32(r, 0, lxsens::kValueOffset);
    float hi = lo;
    for (uint32_t s = 0; s < n; ++s) {
        const float x = lxsens::F32(r, s, lxsens::kValueOffset);
        const float k = static_cast<float>(s + 1);
        mean = (x + (k - 1.0f) * mean) / k;
        meanSq = (x * x + (k - 1.0f) * meanSq) / k;
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
    }
    float variance = meanSq - mean * mean;
    a.mean = mean;
    // Float rounding can leave a nearly constant signal with a variance slightly below zero.
    a.variance = variance < 0.0f ? 0.0f : variance;
    a.spacingS = MeanSpacingS(r, n);
    const double firstS = (static_cast<double>(now) + lxsens::Stamp(r, 0)) / 1000.0;
    // The gap between the previous record's last sample and this one's first, so it must be taken
    // before lastSampleS is overwritten. An axis's first record has no predecessor and gets 0.
    a.delayS = a.seen != 0 ? firstS - a.lastSampleS : 0.0;
    a.lastSampleS = LastSampleS(now, r, n);
    a.seen = 1;
    if (gyro) {
        a.range = hi - lo;
        if (block.valid != 0) {
            a.rate = (mean - a.bias) * a.scale;
            a.range *= a.scale;
        } else {
            a.rate = mean;
        }
    } else {
        a.rate = block.valid != 0 ? (mean - a.bias) * a.scale : 0.0f;
        const float sum =
            accel_.axis[0].variance + accel_.axis[1].variance + accel_.axis[2].variance;
        // An axis without records still has variance 0 and would make the sum too small, so the
        // minimum is tracked only once all three have reported.
        if (accel_.axis[0].seen && accel_.axis[1].seen && accel_.axis[2].seen &&
            sum < minAccelVarSum_) {
            minAccelVarSum_ = sum;
        }
    }
}

// Only the newest sample of the record is kept.
void LxPeDr::TakeScalar(uint32_t type, const LxExtSensData& r, uint32_t n) {
    ScalarBlock& b = scalars_[ScalarIndex(type)];
    b.value = lxsens::F32(r, n - 1, lxsens::kValueOffset);
    b.second = lxsens::F32(r, n - 1, lxsens::kSecondOffset);
    // The date/time header path needs the UTC flag, which nothing sets yet:
    // the sample is timed by the engine clock.
    b.timeMs = EngineMs() + static_cast<uint32_t>(static_cast<int32_t>(lxsens::Stamp(r, n - 1)));
    b.isNew = 1;
    // Type 15 needs a positive second value, its sigma, to be usable; the other types are valid as
    // soon as they arrive.
    b.valid = type != 15 || b.second > 0.0f ? 1 : 0;
}

// Takes the newest sample and replaces the held position completely, including its consumed mark,
// so that the filter can use it again.
void LxPeDr::TakeExtPos(const LxExtSensData& r, uint32_t n) {
    const uint32_t s = n - 1;
    extPos_.latitudeDeg = lxsens::F64(r, s, 8);
    extPos_.longitudeDeg = lxsens::F64(r, s, 16);
    extPos_.heightM = lxsens::F64(r, s, 24);
    double u1 = lxsens::F64(r, s, 40);
    double u2 = lxsens::F64(r, s, 48);
    uint32_t code = lxsens::U32(r, s, 72);
    // Lower limit for both uncertainties: a reported 2 m becomes 3 m with code 3 and 10 m with any
    // other code.
    const double floor = code == 3 ? 3.0 : 10.0;
    u1 = u1 < floor ? floor : u1;
    u2 = u2 < floor ? floor : u2;
    if (code == 0) {
        code = 1;
    }
    extPos_.uncertaintyM = u1;
    extPos_.secondUncertaintyM = u2;
    extPos_.confidence = code;
    const uint32_t now = EngineMs();
    // Zero is the value of a record that has received nothing, so an arrival at clock 0 is stored
    // as 1.
    extPos_.arrivalMs = now == 0 ? 1u : now;
    extPos_.sampleAgeMs = lxsens::Stamp(r, s);
    extPos_.sample56 = lxsens::F64(r, s, 56);
    extPos_.sample64 = lxsens::F64(r, s, 64);
    extPos_.consumed = 0;
    extPos_.valid = u1 < kExtPosValidLimitM ? 1 : 0;
}

// Integrates the samples over time: 1.0, 1.2 and 1.4 at 0.1 s spacing give 3.6 x 0.1 = 0.36. A
// single sample counts for one second, the spacing MeanSpacingS then returns.
void LxPeDr::TakeDistanceSum(const LxExtSensData& r, uint32_t n) {
    double sum = 0.0;
    double sumSq = 0.0;
    double sigmaSq = 0.0;
    uint32_t sigmas = 0;
    for (uint32_t s = 0; s < n; ++s) {
        const double x = lxsens::F32(r, s, lxsens::kValueOffset);
        sum += x;
        sumSq += x * x;
        const double e = lxsens::F32(r, s, lxsens::kSecondOffset);
        if (e > 0.0) {
            sigmaSq += e * e;
            ++sigmas;
        }
    }
    const double mean = sum / n;
    double variance = sumSq / n - mean * mean;
    variance = variance < 0.0 ? 0.0 : variance;
    distanceSum_ = static_cast<float>(n * mean * MeanSpacingS(r, n));
    // Combines the mean square of the positive sigmas with the scatter of the samples: values 1
    // and 3 with sigmas 2 and 0 give the root of 4 + 1, about 2.24.
    distanceSigma_ =
        static_cast<float>(std::sqrt((sigmas > 0 ? sigmaSq / sigmas : 0.0) + variance));
    distanceTimeMs_ = EngineMs() +
                      static_cast<uint32_t>(static_cast<int32_t>(lxsens::Stamp(r, n - 1))) +
                      (StampsWrapped(r, n) ? 1000u : 0u);
    distanceNew_ = 1;
}

// nowMs must come from the same clock as EngineMs. An axis that has never reported still has time
// 0, so the age is then the whole of nowMs.
double LxPeDr::SensorAge(uint32_t nowMs) const {
    double oldest = accel_.axis[0].lastSampleS;
    for (const ThreeAxis* b : {&accel_, &gyro_}) {
        for (const Axis& a : b->axis) {
            oldest = a.lastSampleS < oldest ? a.lastSampleS : oldest;
        }
    }
    return nowMs / 1000.0 - oldest;
}

double LxPeDr::MaxSensorDelay() const {
    double worst = accel_.axis[0].delayS;
    for (const ThreeAxis* b : {&accel_, &gyro_}) {
        for (const Axis& a : b->axis) {
            worst = a.delayS > worst ? a.delayS : worst;
        }
    }
    return worst;
}

// Stillness is decided only after 30 s and up to 60 fixes, and all three accelerometer axes must
// stay below the limit.
bool LxPeDr::IsStatic(uint32_t elapsedMs, uint32_t fixCount) const {
    if (sensorDataReceived_ == 0 || accel_.receiving == 0 || elapsedMs < 30000 || fixCount > 60) {
        return false;
    }
    for (const Axis& a : accel_.axis) {
        // Written as a negated comparison so that a NaN variance counts as motion.
        if (!(a.variance < kStillVariance)) {
            return false;
        }
    }
    return true;
}

void LxPeDr::UpdateStepLength(bool walking, float fixAccuracyM, uint32_t nowMs, double walkedM) {
    if (!walking) {
        stepLearning_ = 0;
        stepStart_ = StepMark();
        stepLast_ = StepMark();
        return;
    }
    const StepMark now{stepCount_, walkedM, nowMs};
    if (stepLearning_ == 0) {
        // The accuracy matters only for starting; once learning runs it is not tested again.
        if (fixAccuracyM < 20.0f) {
            stepLearning_ = 1;
            stepStart_ = now;
            stepLast_ = now;
        }
        return;
    }
    const uint32_t steps = now.steps - stepLast_.steps;
    const double distanceM = now.distanceM - stepLast_.distanceM;
    // stepLast_ stays where it is on this return, so a short stretch keeps growing until it meets
    // all three limits. The minimum of 10 steps also keeps the division below away from zero.
    if (steps < 10 || distanceM < 5.0 || nowMs - stepLast_.timeMs < 3000) {
        return;
    }
    // The longer the walk behind it, the less one stretch moves the length.
    struct Stage {
        uint32_t steps;
        double distanceM;
        uint32_t timeMs;
        float gain;
    };
    // Ordered from strictest to loosest because the first match wins, and a stage needs all three
    // of its limits. Below the last stage the gain stays at 0.5.
    static constexpr Stage kStages[] = {
        {3000, 1000.0, 500000, 0.02f},
        {300, 100.0, 50000, 0.1f},
        {30, 10.0, 5000, 0.2f},
    };
    const uint32_t totalSteps = now.steps - stepStart_.steps;
    const double totalM = now.distanceM - stepStart_.distanceM;
    const uint32_t totalMs = nowMs - stepStart_.timeMs;
    float gain = 0.5f;
    for (const Stage& stage : kStages) {
        if (totalSteps >= stage.steps && totalM >= stage.distanceM && totalMs >= stage.timeMs) {
            gain = stage.gain;
            break;
        }
    }
    const float observed = static_cast<float>(distanceM / steps);
    // Moves the length part of the way to the observed one: 16 m in 20 steps is 0.8 m, and with
    // gain 0.5 a length of 0.7 becomes 0.75.
    stepLength_ += (observed - stepLength_) * gain;
    stepLast_ = now;
}
