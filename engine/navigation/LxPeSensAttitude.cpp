/*
 * Turns accelerometer and gyroscope samples and position fixes into records of walking state, step
 * distance, heading and status. AccelInput smooths gravity, picks the sensor axis that stands for
 * the vertical and counts steps. GyroInput learns the bias and integrates the rate about that
 * axis, using the gravity and scale the accelerometer path left behind. SetFix pulls the heading
 * onto a fix's course, and Output writes the records and restarts the distance and sample counts.
 * Those counts set the filter weights: while a stored count is 0 its weight is 0 and the filter
 * holds its value.
 */
#include "engine/navigation/LxPeSensAttitude.h"

#include <cmath>
#include <cstring>

#include "engine/navigation/LxPeSensMgr.h"
#include "engine/navigation/LxPeSensRecordList.h"

namespace {

constexpr double kStepThreshold = static_cast<double>(0.1f);
constexpr float kSmoothWeight = 0.3f;
constexpr int32_t kMinPeakToValley = 4;
constexpr int32_t kMaxPeakToValley = 100;
constexpr float kMinStepInterval = 0.1f;
constexpr float kMaxStepInterval = 1.0f;
constexpr int32_t kGravityBlock = 175;
constexpr int32_t kMinRingSamples = 35;
constexpr float kMinRingSpan = 1.0f;
constexpr float kMinUpdateInterval = 0.8f;
constexpr float kMaxDistanceM = 6.0f;
constexpr float kFallbackStepM = 0.7f;

constexpr float kWindowS = 1.0f;
constexpr float kMinVertical = 3.0f;
constexpr float kDominates = 1.5f;
constexpr float kQuietRotationDeg = 10.0f;
constexpr float kStillAccel = 0.3f;
constexpr float kStillRate = 5.0f;
// These are the squares of the two limits above, 0.3 and 5, so the spread within the window is
// held to the same size as the momentary deviation.
constexpr float kStillAccelVar = 0.09f;
constexpr float kStillGyroVar = 25.0f;
constexpr float kRefineIntervalS = 20.0f;
constexpr double kRefineMaxChangeDeg = 10.0;
constexpr float kRefineMinTime = 20.0f;
constexpr double kDegToRad = 0.017453292;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

constexpr float kCourseMaxAgeS = 4.0f;
constexpr float kAlignMaxSpreadRad = static_cast<float>(30.0 * kPi / 180.0);
constexpr double kAlignMinSpeed = 0.8;
constexpr double kAlignMaxCourseUnc = 20.0;
constexpr float kAlignMaxRate = 10.0f;

constexpr float kMinOutputInterval = 0.5f;
constexpr float kOnTimeInterval = 1.3f;
constexpr float kRadToDeg = 57.29578f;

struct RingValue {
    float t;
    float v;
};

LxPeRingSample Pack(float t, float v) {
    LxPeRingSample s;
    std::memcpy(&s.a, &t, sizeof(float));
    std::memcpy(&s.b, &v, sizeof(float));
    return s;
}

RingValue Unpack(const LxPeRingSample& s) {
    RingValue r = {};
    std::memcpy(&r.t, &s.a, sizeof(float));
    std::memcpy(&r.v, &s.b, sizeof(float));
    return r;
}

// The difference a - b brought into [-pi, pi] after both were brought into
// [0, 2 pi).
double WrappedDiff(double a, double b) {
    a = std::fmod(a, kTwoPi);
    if (a < 0.0) {
        a += kTwoPi;
    }
    b = std::fmod(b, kTwoPi);
    if (b < 0.0) {
        b += kTwoPi;
    }
    // With a = 0.1 and b = 6.2 the plain difference is -6.1; adding a full turn gives about 0.18,
    // the short way across zero.
    double d = a - b;
    if (d > kPi) {
        d -= kTwoPi;
    } else if (d < -kPi) {
        d += kTwoPi;
    }
    return d;
}

}  // namespace

LxPeSensAttitude::LxPeSensAttitude(LxPeSensMgr* manager) : manager_(manager) {
    // This clears the single system-wide sample store, so creating another object wipes the
    // samples of an earlier one.
    LxPeSampleRing::Init(&ring_, kRingSamples);
}

float LxPeSensAttitude::UserStepSize() const {
    // Zero stands for no user value, and UpdateDistance then takes the default length.
    return manager_ != nullptr ? manager_->UserStepSize() : 0.0f;
}

// ---------------------------------------------------------------- steps

void LxPeSensAttitude::CountSteps(float t, float x, float y, float z) {
    // The magnitude does not depend on how the phone is held, so steps are found without knowing
    // the vertical axis.
    const double magnitude = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y +
                                       static_cast<double>(z) * z);
    gravitySum_ += magnitude;
    if (++gravityCount_ >= kGravityBlock) {
        // The reference level for peaks and valleys is the mean of a whole block of 175 magnitudes
        // and stays fixed until the next block is full.
        gravityMag_ = gravitySum_ / gravityCount_;
        gravitySum_ = 0.0;
        gravityCount_ = 0;
    }
    float smoothed = static_cast<float>(magnitude);
    if (ring_.count > 0) {
        // The previous smoothed value comes from the ring itself, so emptying the ring also
        // restarts the smoothing. After 9.8, a reading of 12.8 gives 0.3 * 12.8 + 0.7 * 9.8 =
        // 10.7.
        smoothed = kSmoothWeight * static_cast<float>(magnitude) +
                   (1.0f - kSmoothWeight) * Unpack(LxPeSampleRing::Back(&ring_)).v;
    }
    // A time that runs backwards would make step intervals negative, so all step history goes and
    // this sample is not stored. The value -100 marks a time as not set.
    if (lastSampleTime_ != -100.0f && t < lastSampleTime_) {
        LxPeSampleRing::Drop(&ring_, 0);
        lastSampleTime_ = -100.0f;
        lastStepTime_ = -100.0f;
        return;
    }
    lastSampleTime_ = t;
    // Push ignores a sample when the ring is full, so the ring has to be emptied first or the
    // newest sample would be lost.
    if (LxPeSampleRing::IsFull(&ring_)) {
        LxPeSampleRing::Drop(&ring_, 0);
    }
    LxPeSampleRing::Push(&ring_, Pack(t, smoothed));
    if (Unpack(LxPeSampleRing::Front(&ring_)).t - t > kMinStepInterval) {
        LxPeSampleRing::Drop(&ring_, 0);
    }
    if (ring_.count < kMinRingSamples ||
        Unpack(LxPeSampleRing::Back(&ring_)).t - Unpack(LxPeSampleRing::Front(&ring_)).t <
            kMinRingSpan) {
        return;
    }
    int32_t lastPeak = -1;
    int32_t lastStep = -1;
    int32_t peakCount = 0;
    const int32_t newSteps = ScanSteps(&lastPeak, &lastStep, &peakCount);

    // Trim the ring to what a coming step may still need.
    const float newest = Unpack(LxPeSampleRing::Back(&ring_)).t;
    // Whatever stays in the ring is scanned again with the next sample. A counted step must
    // therefore lose its peak here, or it would be counted twice.
    if (peakCount == 0 && newSteps == 0) {
        LxPeSampleRing::Drop(&ring_, 0);
    } else {
        float lo = 0.0f;
        float hi = 0.0f;
        int32_t index = LxPeSampleRing::Head(&ring_);
        for (int32_t i = 0; i < ring_.count; ++i, index = LxPeSampleRing::NextIndex(index)) {
            const float v = Unpack(LxPeSampleRing::At(index)).v;
            lo = i == 0 || v < lo ? v : lo;
            hi = i == 0 || v > hi ? v : hi;
        }
        // Without a step, a single peak is worth keeping only if the samples spread by at least
        // 0.2, twice the threshold.
        if (newSteps > 0 || peakCount > 1 || hi - lo >= 2.0 * kStepThreshold) {
            int32_t n = 1;
            if (lastStep >= lastPeak - 1 && lastStep > 1) {
                // The last step lies after its peak, so dropping up to its index removes both the
                // peak and the valley.
                n = lastStep;
            } else if (lastStep < lastPeak - 1 && lastPeak > 3) {
                // A peak still waiting for its valley is kept with the samples its test needs.
                // With lastPeak = 20, 18 samples go and the old 18, 19 and 20 become 0, 1 and 2,
                // where the next scan starts.
                n = lastPeak - 2;
            }
            LxPeSampleRing::Drop(&ring_, n);
        } else {
            LxPeSampleRing::Drop(&ring_, 0);
        }
    }
    if (ring_.count > kRingSamples - 1) {
        LxPeSampleRing::Drop(&ring_, 0);
    }
    // The newest time was read before the trim because Back gives a zero sample once the ring is
    // empty.
    UpdateDistance(newSteps, newest);
}

// Finds steps as a peak followed by a valley in the smoothed magnitude and returns how many were
// found. The indices handed back count from the oldest sample, are -1 when there is none, and fit
// Drop only until the ring changes.
int32_t LxPeSensAttitude::ScanSteps(int32_t* lastPeak, int32_t* lastStep, int32_t* peakCount) {
    struct Peak {
        int32_t index;
        float value;
        bool matched;
    };
    Peak peaks[kRingSamples] = {};
    int32_t count = 0;
    const int32_t n = ring_.count;
    RingValue samples[kRingSamples];
    int32_t index = LxPeSampleRing::Head(&ring_);
    for (int32_t i = 0; i < n; ++i, index = LxPeSampleRing::NextIndex(index)) {
        samples[i] = Unpack(LxPeSampleRing::At(index));
    }
    const double g = gravityMag_;
    const double thr = kStepThreshold;
    int32_t steps = 0;
    int32_t stepIndex = -1;
    // The interval is measured from the last step even when the ring was
    // trimmed since: measured from the trimmed ring's oldest sample, a slow
    // pace would pass as steps half as far apart.
    float stepTime = lastStepTime_ != -100.0f ? lastStepTime_ : samples[0].t;
    for (int32_t j = 2; j < n; ++j) {
        const double before = static_cast<double>(samples[j - 1].v) - samples[j - 2].v;
        const double after = static_cast<double>(samples[j].v) - samples[j - 1].v;
        const double v = samples[j].v;
        // A turning point shows only one sample later, so the peak itself is sample j - 1 while
        // the index recorded is j. Sample j must still lie above gravity by the threshold, which
        // ignores ripples around the resting level.
        if (before >= 0.0 && after < 0.0 && v > g + thr) {
            bool higher = false;
            for (int32_t p = 0; p < count; ++p) {
                higher = higher || (!peaks[p].matched && peaks[p].value >= samples[j].v);
            }
            // An unmatched earlier peak at least as high as sample j keeps its place, so a small
            // bump on the way down does not replace the main peak.
            if (!higher && count < kRingSamples) {
                peaks[count++] = Peak{j, samples[j - 1].v, false};
            }
            continue;
        }
        if (count == 0 || !(before <= 0.0 && after > 0.0 && v < g - thr)) {
            continue;
        }
        Peak& peak = peaks[count - 1];
        // The fall from peak to valley must exceed 15 * 0.1 = 1.5: from 11.5 down to 9.2 is 2.3
        // and counts, from 10.6 down to 9.3 is 1.3 and does not.
        if (static_cast<double>(peak.value) - samples[j - 1].v <= 15.0 * thr) {
            continue;
        }
        const int32_t distance = j - peak.index;
        const float interval = samples[j - 1].t - stepTime;
        // The peak must lie after the last step found in this scan, so one peak cannot serve two
        // valleys. The valley must also come 4 to 100 samples after the peak and more than 0.1 s
        // after the last step.
        if (distance < kMinPeakToValley || distance > kMaxPeakToValley || peak.index <= stepIndex ||
            !(interval > kMinStepInterval)) {
            continue;
        }
        if (interval >= kMaxStepInterval) {
            // Too long after the last step: not a step of this walk, but the
            // one a next step is measured from.
            stepTime = samples[j - 1].t;
            lastStepTime_ = stepTime;
            continue;
        }
        ++steps;
        stepIndex = j;
        stepTime = samples[j - 1].t;
        lastStepTime_ = stepTime;
        peak.matched = true;
    }
    *lastPeak = count > 0 ? peaks[count - 1].index : -1;
    *lastStep = stepIndex;
    *peakCount = count;
    return steps;
}

void LxPeSensAttitude::UpdateDistance(int32_t newSteps, float now) {
    // Without new steps the state is refreshed at most every 0.8 s, so the short gaps between the
    // steps of a walk do not read as standing.
    if (newSteps == 0 && now - lastUpdateTime_ < kMinUpdateInterval) {
        return;
    }
    lastUpdateTime_ = now;
    accumulatedSteps_ += newSteps;
    // A length of 0 means not chosen yet; once set here it is kept, and a later change of the
    // user's value is not picked up by this method.
    if (stepLengthM_ == 0.0f) {
        const float user = UserStepSize();
        stepLengthM_ = user != 0.0f ? user : kDefaultStepLengthM;
    }
    // The distance is rebuilt from all steps since the last output rather than added to, so
    // calling this again without new steps does not change it.
    distanceM_ = stepLengthM_ > 0.0f ? stepLengthM_ * static_cast<float>(accumulatedSteps_)
                                     : static_cast<float>(accumulatedSteps_) * kFallbackStepM;
    const double steps = accumulatedSteps_ > 1 ? accumulatedSteps_ : 1;
    distanceAccuracyM_ = static_cast<float>(std::fmax(std::sqrt(steps * 0.01), 0.01));
    // A distance above 6 m between two outputs is discarded together with its steps: at 0.7 m a
    // step, 8 steps give 5.6 m and the ninth, 6.3 m, resets to 0. The negated test also catches
    // NaN, and an accuracy of -1 marks that there is no distance.
    if (!(distanceM_ >= 0.0f && distanceM_ <= kMaxDistanceM)) {
        distanceM_ = 0.0f;
        accumulatedSteps_ = 0;
        distanceAccuracyM_ = -1.0f;
    }
    const bool found = newSteps > 0;
    if (found) {
        walkingState_ = 3;
    } else {
        // State 1 needs three updates in a row without steps, this one and the two remembered. A
        // step followed by three empty updates gives 3, 0, 0, 1.
        walkingState_ = !stepsSeen_[0] && !stepsSeen_[1] ? 1 : 0;
    }
    stepsSeen_[1] = stepsSeen_[0];
    stepsSeen_[0] = found;
}

// ---------------------------------------------------------------- gravity

void LxPeSensAttitude::AccelInput(uint32_t timeMs, float x, float y, float z) {
    const float t = static_cast<float>(timeMs) / 1000.0f;
    accel_[0] = x;
    accel_[1] = y;
    accel_[2] = z;
    accelTime_ = t;
    if (accelSamples_ < 255) {
        ++accelSamples_;
    }
    // The order matters: the axis choice reads the gravity updated just before it.
    UpdateGravity(t, accel_);
    SelectVerticalAxis();
    CountSteps(t, x, y, z);
}

void LxPeSensAttitude::UpdateGravity(float t, const float a[3]) {
    if (!haveGravity_) {
        for (int axis = 0; axis < 3; ++axis) {
            gravity_[axis] = a[axis];
        }
        haveGravity_ = true;
    } else {
        // The weight follows the measured sample rate, so the smoothing time stays about the same
        // on fast and slow sensors: 50 samples per output interval give 0.01.
        const float w = accelPerInterval_ < 1 ? 0.0f : 0.5f / accelPerInterval_;
        for (int axis = 0; axis < 3; ++axis) {
            gravity_[axis] = w * a[axis] + (1.0f - w) * gravity_[axis];
        }
    }
    // The one-second window and its statistics.
    if (accelCount_ == kWindowSamples) {
        accelHead_ = (accelHead_ + 1) % kWindowSamples;
        --accelCount_;
    }
    AccelEntry& entry = accelWindow_[(accelHead_ + accelCount_) % kWindowSamples];
    entry = AccelEntry{{a[0], a[1], a[2]}, t};
    ++accelCount_;
    while (accelCount_ > 1 && t - accelWindow_[accelHead_].t > kWindowS) {
        accelHead_ = (accelHead_ + 1) % kWindowSamples;
        --accelCount_;
    }
    for (int axis = 0; axis < 3; ++axis) {
        double sum = 0.0;
        double squares = 0.0;
        for (int32_t i = 0; i < accelCount_; ++i) {
            const double v = accelWindow_[(accelHead_ + i) % kWindowSamples].v[axis];
            sum += v;
            squares += v * v;
        }
        const double mean = sum / accelCount_;
        accelMean_[axis] = static_cast<float>(mean);
        // Rounding can bring the difference slightly below zero when the values are nearly equal,
        // hence the floor.
        accelVar_[axis] = static_cast<float>(std::fmax(squares / accelCount_ - mean * mean, 0.0));
    }
}

bool LxPeSensAttitude::IsQuiet() const {
    return rotationSum_[verticalAxis_] < kQuietRotationDeg;
}

void LxPeSensAttitude::SelectVerticalAxis() {
    const float g[3] = {std::fabs(gravity_[0]), std::fabs(gravity_[1]), std::fabs(gravity_[2])};
    auto dominates = [&](int other, int k) { return g[other] > kDominates * g[k]; };
    if (verticalAxis_ < 0 || verticalAxis_ > 2) {
        verticalAxis_ = 2;
        scale_ = 1.0f;
        return;
    }
    const int k = verticalAxis_;
    // An axis that still carries enough gravity is kept while the window shows a turn about it,
    // since a switch would split the turn between two axes. The scale is then left as it was too.
    if (g[k] >= kMinVertical && !IsQuiet()) {
        return;
    }
    int result = k;
    if (k == 0) {
        if (g[0] < kMinVertical) {
            result = dominates(1, 0) ? 1 : 2;
        } else {
            result = dominates(1, 0) ? 1 : dominates(2, 0) ? 2 : 0;
        }
    } else if (k == 1) {
        if (g[1] < kMinVertical) {
            result = dominates(2, 1) ? 2 : 0;
        } else if (dominates(0, 1) || dominates(2, 1)) {
            result = dominates(2, 1) ? 2 : 0;
        }
    } else {
        if (g[2] < kMinVertical) {
            result = dominates(0, 2) ? 0 : 1;
        } else {
            result = dominates(0, 2) ? 0 : dominates(1, 2) ? 1 : 2;
        }
    }
    verticalAxis_ = result;
    SetScale();
}

void LxPeSensAttitude::SetScale() {
    const double norm = std::sqrt(static_cast<double>(gravity_[0]) * gravity_[0] +
                                  static_cast<double>(gravity_[1]) * gravity_[1] +
                                  static_cast<double>(gravity_[2]) * gravity_[2]);
    const float component = gravity_[verticalAxis_];
    // Almost no gravity on the axis would make the ratio explode, so a plain unit factor is used.
    if (std::fabs(component) <= 0.0001f) {
        scale_ = verticalAxis_ == 0 ? -1.0f : 1.0f;
        return;
    }
    const auto ratio = static_cast<float>(norm / component);
    scale_ = verticalAxis_ == 0 ? -ratio : ratio;
}

// ---------------------------------------------------------------- gyroscope

void LxPeSensAttitude::GyroInput(uint32_t timeMs, float x, float y, float z) {
    const float t = static_cast<float>(timeMs) / 1000.0f;
    // The first sample has no predecessor, so it adds no rotation.
    const float dt = haveGyro_ ? t - gyroTime_ : 0.0f;
    gyro_[0] = x;
    gyro_[1] = y;
    gyro_[2] = z;
    gyroTime_ = t;
    haveGyro_ = true;
    if (gyroSamples_ < 255) {
        ++gyroSamples_;
    }

    // The one-second window: rotation sums and variances.
    if (gyroCount_ == kWindowSamples) {
        const GyroEntry& old = gyroWindow_[gyroHead_];
        for (int axis = 0; axis < 3; ++axis) {
            // Each entry keeps its own time step, so exactly the amount it once added is taken out
            // again and the sums need no recomputation.
            rotationSum_[axis] -= old.v[axis] * old.dt;
        }
        gyroHead_ = (gyroHead_ + 1) % kWindowSamples;
        --gyroCount_;
    }
    gyroWindow_[(gyroHead_ + gyroCount_) % kWindowSamples] = GyroEntry{{x, y, z}, t, dt};
    ++gyroCount_;
    for (int axis = 0; axis < 3; ++axis) {
        rotationSum_[axis] += gyro_[axis] * dt;
    }
    while (gyroCount_ > 1 && t - gyroWindow_[gyroHead_].t > kWindowS) {
        const GyroEntry& old = gyroWindow_[gyroHead_];
        for (int axis = 0; axis < 3; ++axis) {
            rotationSum_[axis] -= old.v[axis] * old.dt;
        }
        gyroHead_ = (gyroHead_ + 1) % kWindowSamples;
        --gyroCount_;
    }
    for (int axis = 0; axis < 3; ++axis) {
        double sum = 0.0;
        double squares = 0.0;
        for (int32_t i = 0; i < gyroCount_; ++i) {
            const double v = gyroWindow_[(gyroHead_ + i) % kWindowSamples].v[axis];
            sum += v;
            squares += v * v;
        }
        const double mean = sum / gyroCount_;
        gyroVar_[axis] = static_cast<float>(std::fmax(squares / gyroCount_ - mean * mean, 0.0));
    }
    const float w = gyroPerInterval_ < 1 ? 0.0f : 0.5f / gyroPerInterval_;
    for (int axis = 0; axis < 3; ++axis) {
        smoothedRate_[axis] = w * gyro_[axis] + (1.0f - w) * smoothedRate_[axis];
    }

    // Stillness and the bias.
    bool quiet = true;
    bool still = true;
    for (int axis = 0; axis < 3; ++axis) {
        // Quiet looks at the spread over the last second, still also at the present sample: close
        // to gravity and below 5 degrees per second on all three axes. Only still samples teach
        // the bias.
        quiet = quiet && accelVar_[axis] < kStillAccelVar && gyroVar_[axis] < kStillGyroVar;
        still = still && std::fabs(accel_[axis] - gravity_[axis]) < kStillAccel &&
                std::fabs(gyro_[axis]) < kStillRate;
    }
    still = still && quiet;
    if (still) {
        // The flag stays set until SetFix gets a valid fix, so Output can report a stillness that
        // has already ended.
        still_ = 1;
        const int32_t n = gyroPerInterval_ < 1 ? 1 : gyroPerInterval_;
        if (biasCount_ < 5 * n) {
            const auto k = static_cast<float>(biasCount_);
            for (int axis = 0; axis < 3; ++axis) {
                // A running mean: after three samples averaging 0.4, a reading of 0.8 gives (0.8 +
                // 3 * 0.4) / 4 = 0.5. With n = 50 the bias becomes valid at the 201st sample, and
                // from 250 on the slow filter below takes over with a weight of 0.002.
                bias_[axis] = (gyro_[axis] + k * bias_[axis]) / (k + 1.0f);
            }
            ++biasCount_;
            if (biasCount_ > 4 * n) {
                biasValid_ = 1;
            }
            biasQuality_ = static_cast<float>(5 * n) / static_cast<float>(biasCount_ + 1);
        } else {
            const float wb = 0.1f / static_cast<float>(n);
            for (int axis = 0; axis < 3; ++axis) {
                bias_[axis] = wb * gyro_[axis] + (1.0f - wb) * bias_[axis];
            }
        }
    }
    // A quiet phase restarts the refinement, so its 20 s are counted from the last quiet sample.
    if (still || quiet) {
        refineTime_ = t;
        accumChangeDeg_ = 0.0;
        accumTime_[0] = accumTime_[1] = accumTime_[2] = 0.0f;
    }

    // Heading about the vertical axis.
    const int k = verticalAxis_;
    // The heading uses the bias only once it is valid, while the accumulated change below
    // subtracts it regardless, because the refinement corrects bias_ as it stands.
    const float rate = gyro_[k] - bias_[k] * static_cast<float>(biasValid_);
    headingRad_ += static_cast<float>(scale_ * rate * kDegToRad * dt);
    accumChangeDeg_ += static_cast<double>(scale_) * (gyro_[k] - bias_[k]) * dt;
    accumTime_[k] += scale_ * dt;
    if (headingRad_ >= kTwoPi) {
        headingRad_ -= static_cast<float>(kTwoPi);
    } else if (headingRad_ < 0.0f) {
        headingRad_ += static_cast<float>(kTwoPi);
    }

    // Refinement from a long turn-free stretch.
    if (t - refineTime_ > kRefineIntervalS) {
        if (std::fabs(accumChangeDeg_) < kRefineMaxChangeDeg) {
            for (int axis = 0; axis < 3; ++axis) {
                if (std::fabs(accumTime_[axis]) > kRefineMinTime) {
                    // What remains of the rotation over a stretch with little net turn is taken as
                    // bias error, and half of its mean rate is corrected. A change of 4.1 degrees
                    // over 20.5 s gives 4.1 / 41 = 0.1 degrees per second. The time carries the
                    // sign of the scale, so the correction comes out in the axis's own direction.
                    bias_[axis] += static_cast<float>(accumChangeDeg_ / (2.0 * accumTime_[axis]));
                    biasValid_ = 1;
                    break;
                }
            }
        }
        refineTime_ = t;
        accumChangeDeg_ = 0.0;
        accumTime_[0] = accumTime_[1] = accumTime_[2] = 0.0f;
    }
}

void LxPeSensAttitude::MagInput(uint32_t timeMs, float x, float y, float z) {
    const float m[3] = {x, y, z};
    for (int axis = 0; axis < 3; ++axis) {
        mag_[axis] = haveMag_ ? 0.05f * m[axis] + 0.95f * mag_[axis] : m[axis];
    }
    haveMag_ = true;
    magTime_ = static_cast<float>(timeMs) / 1000.0f;
    if (magSamples_ < 255) {
        ++magSamples_;
    }
}

// ---------------------------------------------------------------- fixes

void LxPeSensAttitude::UpdateCourse(const LxPeFixReport& report, float now) {
    // A repeated report or one without a course leaves courseTime_ alone, so the history ages and
    // SetFix stops aligning after 4 s.
    if (report.lms == courseFixTime_ || report.courseValid == 0) {
        return;
    }
    courseFixTime_ = report.lms;
    const auto course = static_cast<float>(report.courseDeg * kPi / 180.0);
    if (courseCount_ == 0 || now - courseTime_ > kCourseMaxAgeS) {
        courseHead_ = 0;
        courseCount_ = 1;
        courses_[0] = course;
        courseSpread_ = 0.0f;
    } else {
        courses_[(courseHead_ + courseCount_) % 4] = course;
        if (courseCount_ < 4) {
            ++courseCount_;
        } else {
            courseHead_ = static_cast<uint8_t>((courseHead_ + 1) % 4);
        }
        double spread = 0.0;
        for (int i = 1; i < courseCount_; ++i) {
            // The spread is the largest turn between neighbouring courses, not between the
            // extremes. Courses of 350, 5 and 15 degrees give 15, since the difference is taken
            // across north.
            const double d = std::fabs(
                WrappedDiff(courses_[(courseHead_ + i) % 4], courses_[(courseHead_ + i - 1) % 4]));
            spread = d > spread ? d : spread;
        }
        courseSpread_ = static_cast<float>(spread);
    }
    courseTime_ = now;
}

void LxPeSensAttitude::Align(const LxPeFixReport& report) {
    if (report.fixValid == 0 || report.courseValid == 0 || report.speedValid == 0 ||
        !(report.speedMps > kAlignMinSpeed) ||
        !(report.courseUncertaintyDeg < kAlignMaxCourseUnc)) {
        return;
    }
    for (float rate : smoothedRate_) {
        if (!(std::fabs(rate) < kAlignMaxRate)) {
            return;
        }
    }
    // A course along a confirmed straight track, computed this epoch.
    if (report.straightTrackConfirmed == 0 || report.headingHeld != 0) {
        return;
    }
    const double course = report.courseDeg * kPi / 180.0;
    // Adding the wrapped difference turns the heading the short way. The sum can leave the range 0
    // to 2 pi, and the next GyroInput brings it back.
    headingRad_ = static_cast<float>(headingRad_ + WrappedDiff(course, headingRad_));
    alignedOnce_ = 1;
    alignedLast_ = 1;
}

void LxPeSensAttitude::SetFix(const LxPeFixReport& report) {
    if (report.fixValid != 0) {
        // Both flags describe the time since the last valid fix, so they are cleared before Align
        // can set one again.
        alignedLast_ = 0;
        still_ = 0;
        UpdateCourse(report, gyroTime_);
        // Ages are measured on the gyroscope's clock, the same one UpdateCourse stamps with. Align
        // works on the stored report, which is the previous one until the end of this method.
        if (gyroTime_ - courseTime_ <= kCourseMaxAgeS && courseSpread_ < kAlignMaxSpreadRad) {
            Align(lastFix_);
        }
    }
    lastFix_ = report;
}

// ---------------------------------------------------------------- output

int LxPeSensAttitude::Output(LxPeSensRecordList* list) {
    const float now = gyroTime_;
    const float since = now - lastOutputTime_;
    if (!(since >= kMinOutputInterval) || list == nullptr) {
        return 0;
    }
    int written = 0;
    written += list->Add(LxPeSensRecord::OneState(LxPeSensRecord::kMotionState,
                                                  static_cast<int16_t>(walkingState_), 1.0f))
                   ? 1
                   : 0;
    written += list->Add(LxPeSensRecord::OneFloat(LxPeSensRecord::kStepDistance, distanceM_, 0.25f))
                   ? 1
                   : 0;
    // The distance record covers the steps since the last output, so the count starts again here.
    distanceM_ = 0.0f;
    accumulatedSteps_ = 0;
    distanceAccuracyM_ = -1.0f;
    // Before the first alignment the heading is only a sum of rotations from an arbitrary start,
    // so it is not reported.
    if (alignedOnce_ != 0) {
        written += list->Add(LxPeSensRecord::OneFloat(LxPeSensRecord::kHeading,
                                                      headingRad_ * kRadToDeg, 10.0f))
                       ? 1
                       : 0;
    }
    if (alignedLast_ != 0 || still_ != 0) {
        // Bit 0 tells of an alignment and bit 1 of stillness, so both together give 3.
        const uint32_t status = (alignedLast_ != 0 ? 1u : 0u) + (still_ != 0 ? 2u : 0u);
        written += list->Add(LxPeSensRecord::OneTagged(LxPeSensRecord::kStatus, 15, status, -1.0f))
                       ? 1
                       : 0;
    }
    outputOnTime_ = since < kOnTimeInterval ? 1 : 0;
    lastOutputTime_ = now;
    // Only an output less than 1.3 s after the last one updates the per-interval counts; a longer
    // gap would inflate them and make the filter weights too small. The running counts restart
    // either way.
    if (outputOnTime_ != 0) {
        accelPerInterval_ = accelSamples_;
        gyroPerInterval_ = gyroSamples_;
        magPerInterval_ = magSamples_;
    }
    accelSamples_ = gyroSamples_ = magSamples_ = 0;
    return written;
}
