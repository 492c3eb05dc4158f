/*
 * Accelerometer samples are averaged into 100-ms bins, and PerSecond picks the first bin as the
 * value of that second. Output folds this value into a running mean and variance, reports the
 * device as static after enough quiet seconds, and then empties the bins. PerSecond therefore has
 * to run before Output in each second.
 */
#include "engine/navigation/LxPeSensMotion.h"

#include <cmath>

#include "engine/navigation/LxPeSensRecordList.h"

namespace {

constexpr float kStaticVariance = 0.0015f;
constexpr int16_t kMinStaticSeconds = 4;
constexpr int16_t kMaxRunning = 9;
constexpr int16_t kQuietSecondsReset = 10;
constexpr int32_t kIdleOutputDivider = 6;
constexpr double kMinGravitySq = 48.02;   // half of g^2, g = 9.8
constexpr double kMaxGravitySq = 192.08;  // twice g^2
// Largest part of the squared norm that an axis other than the strongest may hold.
constexpr double kMaxSideShare = 0.1786;

}  // namespace

void LxPeSensMotion::CloseBin() {
    if (binCount_ <= 0 || entryCount_ >= kMaxEntries) {
        return;
    }
    Entry& entry = entries_[entryCount_++];
    for (int axis = 0; axis < 3; ++axis) {
        entry.mean[axis] = binSum_[axis] / static_cast<float>(binCount_);
        binSum_[axis] = 0.0f;
    }
    entry.binMs = static_cast<int16_t>(binIndex_ * 100);
    binCount_ = 0;
}

// Bins are counted from the first sample after the last Output: with a first sample at 5000 ms,
// one at 5230 falls in bin 2. A bin without samples makes no entry.
void LxPeSensMotion::AccelInput(uint32_t timeMs, float x, float y, float z) {
    if (firstTimeMs_ == 0) {
        firstTimeMs_ = timeMs;
        binIndex_ = 0;
    }
    const auto bin = static_cast<int16_t>((timeMs - firstTimeMs_) / 100);
    if (bin != binIndex_ && binCount_ > 0) {
        if (entryCount_ >= kMaxEntries) {
            return;  // no room: the open bin stays as it is
        }
        CloseBin();
    }
    binIndex_ = bin;
    binSum_[0] += x;
    binSum_[1] += y;
    binSum_[2] += z;
    ++binCount_;
}

void LxPeSensMotion::PerSecond() {
    // The last bin is still open, as no later sample has closed it.
    CloseBin();
    if (entryCount_ == 0) {
        ++secondsWithoutEntries_;
        // From the eleventh second in a row without samples, a confirmed static state is
        // withdrawn.
        if (secondsWithoutEntries_ > kQuietSecondsReset && staticConfirmed_ != 0) {
            staticConfirmed_ = 0;
            ResetRunning();
        }
    } else {
        secondsWithoutEntries_ = 0;
    }
    for (int axis = 0; axis < 3; ++axis) {
        currentMean_[axis] = entryCount_ > 0 ? entries_[0].mean[axis] : 0.0f;
        currentVar_[axis] = 0.0f;
    }
}

// Checks that the running mean looks like gravity along one axis. A mean of (0, 5, 8.4) has a
// squared norm of 95.56, which is in range, but the y axis holds 25 / 95.56 = 0.26 of it, so the
// check fails.
bool LxPeSensMotion::GravityCheck() const {
    double normSq = 0.0;
    int largest = 0;
    for (int axis = 0; axis < 3; ++axis) {
        normSq += static_cast<double>(running_.mean[axis]) * running_.mean[axis];
        if (std::fabs(running_.mean[axis]) > std::fabs(running_.mean[largest])) {
            largest = axis;
        }
    }
    // This also rules out a zero norm before the division below.
    if (normSq < kMinGravitySq || normSq > kMaxGravitySq) {
        return false;
    }
    for (int axis = 0; axis < 3; ++axis) {
        const double share =
            static_cast<double>(running_.mean[axis]) * running_.mean[axis] / normSq;
        if (axis != largest && share > kMaxSideShare) {
            return false;
        }
    }
    return true;
}

int LxPeSensMotion::Output(LxPeSensRecordList* list) {
    bool produce = true;
    if (entryCount_ == 0) {
        // Without samples, state 0 is reported on every sixth such call only.
        ++divider_;
        produce = divider_ % kIdleOutputDivider == 0;
    }
    int written = 0;
    if (produce) {
        if (entryCount_ == 0) {
            motionState_ = 0;
        } else if (running_.n > kMaxRunning) {
            ResetRunning();
            motionState_ = 0;
        } else {
            const int16_t n = ++running_.n;
            bool quiet = n >= kMinStaticSeconds;
            for (int axis = 0; axis < 3; ++axis) {
                const float current = currentMean_[axis];
                float& mean = running_.mean[axis];
                mean = (current + static_cast<float>(n - 1) * mean) / static_cast<float>(n);
                // Gives the exact variance of the values so far. For 9.8, 9.9, 9.85, 9.85 it runs
                // 0, 0.0025, 0.00167, 0.00125, so the fourth second passes the 0.0015 limit.
                if (n >= 2) {
                    const float d = current - mean;
                    running_.var[axis] =
                        static_cast<float>(n - 1) * running_.var[axis] / static_cast<float>(n) +
                        d * d / static_cast<float>(n - 1);
                }
                quiet = quiet && running_.var[axis] < kStaticVariance;
            }
            if (quiet) {
                // The gravity check decides the confirmed flag alone; the motion state becomes 1
                // either way.
                if (GravityCheck()) {
                    staticConfirmed_ = 1;
                }
                ResetRunning();
                motionState_ = 1;
            }
        }
        if (list != nullptr &&
            list->Add(LxPeSensRecord::OneState(LxPeSensRecord::kMotionState,
                                               static_cast<int16_t>(motionState_), -1.0f))) {
            written = 1;
        }
        reportedState_ = motionState_;
    }
    binSum_[0] = binSum_[1] = binSum_[2] = 0.0f;
    binCount_ = 0;
    entryCount_ = 0;
    firstTimeMs_ = 0;
    return written;
}
