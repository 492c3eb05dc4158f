/*
 * Keeps a ring of reported positions and judges at each new one whether they form a line, so that
 * the bearing from oldest to newest can serve as a heading. An update stores the position, then
 * tests in turn that the ring is full, recent and long enough, and last averages the offsets from
 * that line.
 */
#include "engine/navigation/LxPeStraightTrack.h"

#include <cmath>

#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr double kRadToDeg = 57.29577951308232;

// Bearing (rad) and distance (m) of b seen from a, in the local plane.
void BearingFrom(const LxPeLla& a, const LxPeLla& b, double* bearing, double* distance) {
    LxPeNed d{};
    lxpe_LlaDiffLocal(&d, b, a, 0);
    *bearing = lxdebug_atan2(d.east, d.north);
    *distance = std::sqrt(d.north * d.north + d.east * d.east);
}

}  // namespace

bool LxPeStraightTrack::Update(const LxPeLla& position, uint32_t lms) {
    newest_ = static_cast<int8_t>(newest_ + 1);
    // The index starts at -1, so the tenth update fills slot 9 and marks the ring full for good;
    // the eleventh wraps to slot 0.
    if (newest_ >= kEntries) {
        newest_ = 0;
        full_ = 1;
    } else if (newest_ == kEntries - 1) {
        full_ = 1;
    }
    positions_[newest_] = position;
    lms_[newest_] = lms;
    valid_ = 0;
    if (full_ == 0) {
        return false;
    }
    const int oldest = (newest_ + 1) % kEntries;
    // Unsigned subtraction keeps the span right when the millisecond counter wraps.
    if (lms_[newest_] - lms_[oldest] > kMaxSpanMs) {
        return false;
    }
    double theta = 0.0;
    double distance = 0.0;
    BearingFrom(positions_[oldest], positions_[newest_], &theta, &distance);
    if (distance < kMinDistanceM) {
        if (LxUtils::IsLogEnabled(kZone)) {
            LxUtils::Log(LxUtils::Instance(), kZone,
                         "<ANGPES>%ld valid %d InTrk = %f, dist %f i = %d xtr = %f\n",
                         static_cast<long>(lms), 0, theta * kRadToDeg, distance, 0, 0.0);
        }
        return false;
    }
    // The cross-track offsets keep their sign: a line bent both ways is still
    // judged straight on average.
    double cross = 0.0;
    int count = 0;
    for (int i = (oldest + 1) % kEntries;; i = (i + 1) % kEntries) {
        double bearing = 0.0;
        double r = 0.0;
        BearingFrom(positions_[oldest], positions_[i], &bearing, &r);
        cross += r * lxdebug_sin(theta - bearing);
        ++count;
        // The newest point lies on the line by definition and adds zero, yet it counts: the mean
        // divides by nine.
        if (i == newest_) {
            break;
        }
    }
    const double meanCross = cross / count;
    valid_ = meanCross <= kMaxMeanCrossM ? 1 : 0;
    // Written for a bent line too, so it means something only while valid_ is 1.
    headingDeg_ = static_cast<float>(theta * kRadToDeg);
    if (LxUtils::IsLogEnabled(kZone)) {
        LxUtils::Log(LxUtils::Instance(), kZone,
                     "<ANGPES>%ld valid %d InTrk = %f, dist %f i = %d xtr = %f\n",
                     static_cast<long>(lms), valid_, static_cast<double>(headingDeg_), distance,
                     count, meanCross);
    }
    return valid_ != 0;
}
