/*
 * Raw samples arrive through SetSensorData, which hands each one to the estimators that the
 * configuration bytes switch on; position fixes reach them through SetFix. Once a second or more
 * has passed, ProcessSecond closes the estimators' second, gathers their records in one output
 * list and empties the raw buffers. TakeRecords then gives that list out once, and has to be
 * called before the next build overwrites it. Records are put together in a scratch list first and
 * appended to the output from there.
 */
#include "engine/navigation/LxPeSensMgr.h"

#include <cmath>
#include <cstring>

#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxposeng/sens_mgr/lxpe_sensmgr";
constexpr uint8_t kZone = 231;

template <typename... Args>
void Log(const char* format, Args... args) {
    // The zone is tested first, so a disabled log skips the formatting call.
    if (LxUtils::IsLogEnabled(kZone)) {
        LxUtils::Log(LxUtils::Instance(), kZone, format, args...);
    }
}

}  // namespace

// Until SetSensConfig is called, motion, raw series and barometer are on, while heading and
// attitude are off because the other bytes start at zero.
LxPeSensMgr::LxPeSensMgr(LxHostServices* host) : baro_(this, host), host_(host) {
    config_.bytes[kMotion] = 1;
    config_.bytes[kRawSeries] = 1;
    config_.bytes[kBaro] = 1;
}

// Replaces the whole configuration, the constructor's defaults included. On null the previous one
// stays in force.
void LxPeSensMgr::SetSensConfig(const LxSensConfig* config) {
    if (config == nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 120);
        return;
    }
    config_ = *config;
}

float LxPeSensMgr::UserStepSize() const {
    float size = 0.0f;
    // The float lies inside a byte array, so it is copied out; reading it through a cast pointer
    // would break the aliasing rules.
    std::memcpy(&size, &config_.bytes[kUserStepSize], sizeof(size));
    return std::isfinite(size) ? size : 0.0f;
}

// Multiplies the rate by the time since the previous gyroscope sample to get an angle: a rate of
// 0.5 at 1020 ms, after a sample at 1000 ms, gives 0.02 * 0.5 = 0.01. The first sample has no
// predecessor and gives 0.0.
void LxPeSensMgr::AddGyroIncrement(const LxPeSensRawSample& sample) {
    const float dt =
        lastGyroMs_ == 0 ? 0.0f : static_cast<float>(sample.time - lastGyroMs_) * 0.001f;
    // Stored before the gap test, so the sample after a gap is measured from this one. The
    // subtraction is unsigned: a time that steps back wraps to a huge dt and is treated as a gap
    // too.
    lastGyroMs_ = sample.time;
    if (dt > 1.0f) {
        return;  // a gap: this sample adds no angle
    }
    float increment[3];
    for (int axis = 0; axis < 3; ++axis) {
        increment[axis] = dt * sample.values[axis];
        incrementSums_[axis] += increment[axis];
        if (incrementCount_ < kMaxIncrements) {
            increments_[axis][incrementCount_] = increment[axis];
        }
    }
    // Beyond 200 samples an increment no longer counts towards the deviation, but it still reaches
    // the running sums and the raw buffer.
    if (incrementCount_ < kMaxIncrements) {
        ++incrementCount_;
    }
    raw_.AddGyro(increment[0], increment[1], increment[2]);
}

void LxPeSensMgr::Route(const LxPeSensRawSample& s) {
    const double t = s.time / 1000.0;
    const float x = s.values[0], y = s.values[1], z = s.values[2];
    switch (s.type) {
        case LxPeSensRawSample::kAccel:
            Log("SENS_MGR: S:ACC: %.3f, %12.6f, %12.6f, %12.6f\n", t, x, y, z);
            if (Config(kMotion) != 0) {
                motion_.AccelInput(s.time, x, y, z);
            }
            if (HeadingOn()) {
                heading_.AccelInput(s.time, x, y, z);
            }
            if (Config(kAttitude) != 0) {
                attitude_.AccelInput(s.time, x, y, z);
            }
            if (Config(kRawSeries) != 0) {
                raw_.AddAccel(x, y, z);
            }
            return;
        case LxPeSensRawSample::kMag:
            Log("SENS_MGR: S:MAG: %.3f, %12.6f, %12.6f, %12.6f\n", t, x, y, z);
            if (HeadingOn()) {
                heading_.MagInput(s.time, x, y, z);
            }
            if (Config(kAttitude) != 0) {
                attitude_.MagInput(s.time, x, y, z);
            }
            return;
        case LxPeSensRawSample::kGyro:
            Log("SENS_MGR: S:GYR: %.3f, %12.6f, %12.6f, %12.6f\n", t, x, y, z);
            if (HeadingOn()) {
                heading_.GyroInput(s.time, x, y, z);
            }
            if (Config(kAttitude) != 0) {
                attitude_.GyroInput(s.time, x, y, z);
            }
            // The raw series holds angles for the gyroscope, not the rates that the estimators
            // above receive.
            if (Config(kRawSeries) != 0) {
                AddGyroIncrement(s);
            }
            return;
        case LxPeSensRawSample::kOrientation:
            Log("SENS_MGR: S:ORI: %.3f, %12.6f\n", t, x);
            if (HeadingOn()) {
                heading_.OrientationInput(s.time, x);
            }
            return;
        case LxPeSensRawSample::kBaro:
            Log("SENS_MGR: S:BAR: %.3f, %12.6f\n", t, x);
            if (Config(kBaro) != 0) {
                baro_.PressureInput(s.time, x);
            }
            return;
        case LxPeSensRawSample::kAltitude:
            Log("SENS_MGR: S:ALT: %.3f, %12.6f\n", t, x);
            if (Config(kBaro) != 0) {
                baro_.AltitudeInput(s.time, x);
            }
            return;
        default:
            return;  // not a sensor this engine knows
    }
}

void LxPeSensMgr::SetSensorData(const LxPeSensRawSet* set) {
    // A null sample array is accepted as long as the count is zero or negative, since nothing is
    // read from it then.
    if (set == nullptr || (set->count > 0 && set->samples == nullptr)) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 160);
        return;
    }
    // The host's count is trusted no further than its own capacity.
    int16_t count = set->count < 0 ? 0 : set->count;
    if (set->capacity >= 0 && count > set->capacity) {
        count = set->capacity;
    }
    for (int16_t i = 0; i < count; ++i) {
        Route(set->samples[i]);
    }
    // The copy shares the sample array but carries the limited count, so the log reads no further
    // than the routing did and the host's set stays unchanged.
    LxPeSensRawSet logged = *set;
    logged.count = count;
    LxPeSensRawSlog record(&logged);
    record.ToSlog(nullptr, 0);
}

void LxPeSensMgr::SetFix(const LxPeFixReport& report) {
    if (HeadingOn()) {
        heading_.StoreFix(report);
    }
    if (Config(kAttitude) != 0) {
        attitude_.SetFix(report);
    }
    if (Config(kBaro) != 0) {
        baro_.SetFix(report);
    }
}

// Writes one record per axis, relying on the X, Y and Z record types being consecutive. Runs after
// Decimate, so the count is at most 16.
void LxPeSensMgr::BuildAccelRecords() {
    const int32_t k = raw_.AccelCount();
    if (k <= 0) {
        return;
    }
    for (uint32_t axis = 0; axis < 3; ++axis) {
        LxPeSensRecord record =
            LxPeSensRecord::Of(LxPeSensRecord::kAccelX + axis, static_cast<int16_t>(k));
        for (int32_t i = 0; i < k && i < LxPeSensRecord::kMaxSamples; ++i) {
            record.SetValue(i, raw_.AccelValue(i, static_cast<int32_t>(axis)));
            record.SetAccuracy(i, -1.0f);
        }
        scratch_.Clear();
        scratch_.Add(record);
        LxPeSensRecordList::Append(&output_, scratch_);
    }
}

// Writes one rate record per axis from the decimated angles, with the standard deviation of the
// undecimated increments as the accuracy of each sample.
void LxPeSensMgr::BuildGyroRecords() {
    const int32_t k = raw_.GyroCount();
    if (k <= 0) {
        return;
    }
    const int32_t n = incrementCount_;
    float sigma[3] = {0.0f, 0.0f, 0.0f};
    // The test on n also keeps the divisions below from dividing by zero.
    for (int axis = 0; axis < 3 && n > 0; ++axis) {
        double sum = 0.0;
        for (int32_t i = 0; i < n; ++i) {
            sum += increments_[axis][i];
        }
        const double mean = sum / n;
        double squares = 0.0;
        for (int32_t i = 0; i < n; ++i) {
            const double d = mean - increments_[axis][i];
            squares += d * d;
        }
        sigma[axis] = static_cast<float>(std::sqrt(squares / n));
    }
    for (uint32_t axis = 0; axis < 3; ++axis) {
        LxPeSensRecord record =
            LxPeSensRecord::Of(LxPeSensRecord::kGyroX + axis, static_cast<int16_t>(k));
        double rateSum = 0.0;
        for (int32_t i = 0; i < k && i < LxPeSensRecord::kMaxSamples; ++i) {
            // The group's angle as a rate over the second.
            const float rate =
                raw_.GyroValue(i, static_cast<int32_t>(axis)) * static_cast<float>(k);
            // With k groups in the second, each spans about 1/k s, so angle times k is a rate:
            // 0.01 in one of 16 groups gives 0.16 per second.
            record.SetValue(i, rate);
            record.SetAccuracy(i, sigma[axis]);
            rateSum += rate;
        }
        // The mean rate over one second equals that second's angle, so this total can be compared
        // in the log with the directly summed increments. Neither total is reset between seconds.
        rateSums_[axis] += static_cast<float>(rateSum / k);
        scratch_.Clear();
        scratch_.Add(record);
        LxPeSensRecordList::Append(&output_, scratch_);
    }
    Log("SENS_MGR: HEAD: (%12.6f, %12.6f) (%12.6f, %12.6f) (%12.6f, %12.6f)\n", incrementSums_[0],
        rateSums_[0], incrementSums_[1], rateSums_[1], incrementSums_[2], rateSums_[2]);
    incrementCount_ = 0;
}

// Rebuilds the output from nothing. For an estimator with a PerSecond step, that step comes before
// Output.
void LxPeSensMgr::BuildRecords() {
    output_.Clear();
    if (Config(kMotion) != 0) {
        motion_.PerSecond();
        scratch_.Clear();
        if (motion_.Output(&scratch_) > 0) {
            LxPeSensRecordList::Append(&output_, scratch_);
            // Motion runs before heading so that the heading estimator knows this second's static
            // state. When motion writes no record, the earlier state is kept.
            heading_.SetStatic(motion_.MotionState() == 1);
        }
    }
    if (HeadingOn() || Config(kHeadingOut) != 0) {
        heading_.PerSecond();
        scratch_.Clear();
        if (heading_.Output(&scratch_) > 0) {
            LxPeSensRecordList::Append(&output_, scratch_);
        }
    }
    if (Config(kAttitude) != 0) {
        attitude_.PerSecond();
        scratch_.Clear();
        if (attitude_.Output(&scratch_) > 0) {
            LxPeSensRecordList::Append(&output_, scratch_);
        }
    }
    if (Config(kRawSeries) != 0) {
        // Logged before Decimate, which would cut both counts to 16 at most and hide the real
        // sample rates.
        Log("SENS_MGR: a=%d Hz, g=%d Hz\n", raw_.AccelCount(), raw_.GyroCount());
        raw_.Decimate();
        BuildAccelRecords();
        BuildGyroRecords();
    }
    if (Config(kBaro) != 0) {
        scratch_.Clear();
        baro_.Output(&scratch_);
        LxPeSensRecordList::Append(&output_, scratch_);
    }
    // Also clears the flag after an empty build, so records of an earlier second cannot be taken
    // late.
    recordsPending_ = output_.count > 0 ? 1 : 0;
}

// The list handed out points into the output list instead of owning its records, so it has to be
// used before the next build.
bool LxPeSensMgr::TakeRecords(LxExtSensList* list) {
    if (recordsPending_ == 0) {
        return false;
    }
    recordsPending_ = 0;
    *list = output_.AsExtSensList();
    return true;
}

// Calls at 1000, 1400 and 2100 ms build at 1000 and 2100; the one at 1400 returns 1 without
// building. The next build is due at 3100, counted from the last one.
int LxPeSensMgr::ProcessSecond(uint32_t nowMs) {
    if (nowMs < lastProcessMs_) {
        return 0;
    }
    if (nowMs - lastProcessMs_ < kSecondMs) {
        return 1;
    }
    BuildRecords();
    lastProcessMs_ = nowMs;
    // Cleared after the build has read the samples, so that the next second starts empty.
    raw_.Clear();
    return 1;
}
