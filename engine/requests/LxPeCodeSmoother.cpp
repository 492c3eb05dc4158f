/*
 * Averages the fractional millisecond of an SV's code phase over successive epochs, carrying the
 * old average forward by the carrier change before mixing in the new raw value. Update takes one
 * of three ways for an epoch: reset and leave, take the raw phase as it is, or propagate and
 * average. The stored epoch, measurement time, carrier term and count must belong to the same last
 * update, so they are written together at its end.
 */
#include "engine/requests/LxPeCodeSmoother.h"

#include <cmath>

#include "engine/assistance/LxPeAssistLog.h"

namespace {

constexpr uint8_t kZone = 119;

double FracMs(double seconds) {
    const double ms = seconds * 1000.0;
    return ms - std::floor(ms);
}

}  // namespace

void LxPeCodeSmoother::Reset() {
    smoothedMs_ = 0.0;
    lastEpochMs_ = 0;
    flags_ = 0;
    count_ = 1;
    accCarrierMs_ = 0.0;
    lastMeasTime_ = 0;
}

double LxPeCodeSmoother::UnwrapRangeChangeM(double rangeM) {
    if (rangeM > kRangeWrapM) {
        return rangeM - 2.0 * kRangeWrapM;
    }
    if (rangeM < -kRangeWrapM) {
        return rangeM + 2.0 * kRangeWrapM;
    }
    return rangeM;
}

void LxPeCodeSmoother::Update(uint16_t svId, double rawS, double carrier, uint32_t epochMs,
                              uint32_t measTimeMs, bool useDoppler, bool restart) {
    const uint32_t sinceLast = epochMs - lastEpochMs_;
    uint32_t dt = 1000;
    if (useDoppler) {
        dt = sinceLast > kMinStepMs ? sinceLast : epochMs;
    }
    const double k = -(carrier * static_cast<double>(dt));
    if (count_ > kMaxUpdates - 1) {
        restart = true;
    }
    bool smoothed = false;
    // The unsigned difference turns an epoch earlier than the last one into a huge gap, so that
    // case also restarts here.
    if (sinceLast > kMaxGapMs || sinceLast <= kMinStepMs) {
        Reset();
        if (restart) {
            return;
        }
        smoothedMs_ = FracMs(rawS);
    } else if (restart) {
        Reset();
        return;
    } else if (measTimeMs - lastMeasTime_ > kMaxMeasGapMs) {
        Reset();
        smoothedMs_ = FracMs(rawS);
    } else if (count_ < 3) {
        // The first two updates after a reset take the raw phase; the third enters the average
        // with weight 1/3.
        smoothedMs_ = FracMs(rawS);
    } else {
        double r = k * kSpeedOfLight / 1000.0;
        if (!useDoppler) {
            r -= accCarrierMs_ * kSpeedOfLight / 1000.0;
        }
        const double unwrapped = UnwrapRangeChangeM(r);
        if (unwrapped != r) {
            lxpe_Log(
                kZone,
                r > 0 ? "Adjust dRcvdAccCarRngMs1:%d, %f\n" : "Adjust dRcvdAccCarRngMs2:%d, %f\n",
                svId, r);
            r = unwrapped;
        }
        double p = smoothedMs_ - r * 1000.0 / kSpeedOfLight;
        if (p > 1.0) {
            p -= 1.0;
        } else if (p < 0.0) {
            p += 1.0;
        }
        double q = FracMs(rawS);
        // Phases on both sides of a millisecond edge are brought together first: p 0.98 and q 0.02
        // become 0.98 and 1.02, which with n 4 average to 0.99 and not to 0.74.
        if (std::fabs(q - p) > 0.5) {
            if (q < p) {
                q += 1.0;
            } else {
                p += 1.0;
            }
        }
        const double n = static_cast<double>(count_);
        double s = (1.0 - 1.0 / n) * p + (1.0 / n) * q;
        if (s >= 1.0) {
            s -= 1.0;
        }
        smoothedMs_ = s;
        smoothed = true;
        lxpe_Log(
            kZone,
            "m_dAccRngSubMs %d:ulEpochCount=%lu,m_ulLatestEpochCount:%lu,RawMs:%lf,Smoothed:%lf,"
            "cnt:%d,deltaTime:%lu,intDop:%s, fDeltaCph:%.2f\n",
            svId, epochMs, lastEpochMs_, FracMs(rawS), smoothedMs_, count_, dt,
            useDoppler ? "true" : "false", r);
    }
    if (!smoothed) {
        lxpe_Log(kZone, "m_dAccRngSubMsRawMs %d:ulEpochCount=%lu,measTime=%lu, RawMs:%lf,cnt:%d\n",
                 svId, epochMs, measTimeMs, FracMs(rawS), count_);
    }
    lastEpochMs_ = epochMs;
    accCarrierMs_ = useDoppler ? accCarrierMs_ + k : k;
    lastMeasTime_ = measTimeMs;
    ++count_;
}
