/*
 * Condenses headings into one averaged record per output interval. They come in directly or are
 * derived from a magnetometer sample paired with the latest accelerometer sample; each is
 * unwrapped around a smoothed value and summed into 100 ms bins. Closed bins become entries, which
 * Output averages before clearing the interval. PerSecond has to run before Output for a bin still
 * open to count.
 */
#include "engine/navigation/LxPeSensHeading.h"

#include <cmath>

#include "engine/navigation/LxPeOrientation.h"
#include "engine/navigation/LxPeSensMgr.h"
#include "engine/navigation/LxPeSensRecordList.h"

namespace {

constexpr float kMinAccuracyDeg = 20.0f;
constexpr uint32_t kMaxAccelAgeMs = 1000;

float Wrap180(float angle) {
    if (angle > 180.0f) {
        return angle - 360.0f;
    }
    if (angle < -180.0f) {
        return angle + 360.0f;
    }
    return angle;
}

float Wrap360(float angle) {
    if (angle >= 360.0f) {
        return angle - 360.0f;
    }
    if (angle < 0.0f) {
        return angle + 360.0f;
    }
    return angle;
}

}  // namespace

void LxPeSensHeading::CloseBin() {
    if (binCount_ <= 0 || entryCount_ >= kMaxEntries) {
        return;
    }
    entries_[entryCount_].headingDeg = binSum_ / static_cast<float>(binCount_);
    entries_[entryCount_].binMs = binIndex_ * 100;
    ++entryCount_;
    binSum_ = 0.0f;
    binCount_ = 0;
}

void LxPeSensHeading::OrientationInput(uint32_t timeMs, float headingDeg) {
    // Written as a negation so that NaN is rejected too, before it could stick in smoothed_.
    if (!(headingDeg >= 0.0f && headingDeg <= 360.0f)) {
        return;
    }
    // The heading is continued across north around the smoothed value, so
    // that the bins average 359 and 1 to 360, not 180.
    const float unwrapped = smoothed_ + Wrap180(headingDeg - smoothed_);
    // Moves by 1/17 of the difference: from 359, a heading of 1 unwraps to 361 and gives about
    // 359.12.
    smoothed_ = Wrap360((unwrapped + 16.0f * smoothed_) / 17.0f);

    if (firstTimeMs_ == 0) {
        firstTimeMs_ = timeMs;
        binIndex_ = 0;
    }
    const auto bin = static_cast<int32_t>((timeMs - firstTimeMs_) / 100);
    // A sample of another bin closes the open one and starts the next; once the table is full it
    // is left out, though smoothed_ has already moved.
    if (bin != binIndex_ && binCount_ > 0) {
        if (entryCount_ < kMaxEntries) {
            CloseBin();
            binIndex_ = bin;
            binSum_ = unwrapped;
            binCount_ = 1;
        }
    } else {
        binIndex_ = bin;
        binSum_ += unwrapped;
        ++binCount_;
    }
    orientationReceived_ = 1;
}

void LxPeSensHeading::AccelInput(uint32_t timeMs, float x, float y, float z) {
    lastAccel_[0] = x;
    lastAccel_[1] = y;
    lastAccel_[2] = z;
    lastAccelMs_ = timeMs;
    haveAccel_ = true;
}

void LxPeSensHeading::MagInput(uint32_t timeMs, float x, float y, float z) {
    if (!haveAccel_) {
        return;
    }
    // Either sample may carry the later time; a plain unsigned difference would wrap to a huge
    // age.
    const uint32_t age = timeMs >= lastAccelMs_ ? timeMs - lastAccelMs_ : lastAccelMs_ - timeMs;
    if (age >= kMaxAccelAgeMs) {
        return;
    }
    const float field[3] = {x, y, z};
    const float azimuthRad = LxPeOrientation::AzimuthFromAccMag(lastAccel_, field);
    const auto degrees = static_cast<float>(azimuthRad * 180.0 / M_PI);
    // A negative azimuth would fail the range check in OrientationInput; -90 becomes 270.
    OrientationInput(timeMs, Wrap360(degrees));
}

void LxPeSensHeading::PerSecond() {
    if (orientationReceived_ != 0 && entryCount_ > 0) {
        CloseBin();
    }
}

int LxPeSensHeading::Output(LxPeSensRecordList* list) {
    int written = 0;
    const bool headingOut = manager_ != nullptr && manager_->Config(3) != 0;
    if (headingOut && entryCount_ > 0) {
        double sum = 0.0;
        for (int32_t i = 0; i < entryCount_; ++i) {
            sum += entries_[i].headingDeg;
        }
        const double mean = sum / entryCount_;
        double squares = 0.0;
        for (int32_t i = 0; i < entryCount_; ++i) {
            const double d = entries_[i].headingDeg - mean;
            squares += d * d;
        }
        const auto sigma = static_cast<float>(std::sqrt(squares / entryCount_));
        // Entries of 350 and 370 have a sigma of 10, which is raised to the floor of 20.
        const float accuracy = sigma > kMinAccuracyDeg ? sigma : kMinAccuracyDeg;
        if (list != nullptr && list->Add(LxPeSensRecord::OneFloat(
                                   LxPeSensRecord::kHeading, static_cast<float>(mean), accuracy))) {
            written = 1;
        }
    }
    // Cleared even if no record was written; smoothed_ is kept, so the next interval unwraps
    // around the last heading.
    binSum_ = 0.0f;
    binCount_ = 0;
    entryCount_ = 0;
    firstTimeMs_ = 0;
    orientationReceived_ = 0;
    return written;
}
