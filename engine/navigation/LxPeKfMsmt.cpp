// The Kalman filter's per-SV measurement steps: integer milliseconds, carrier
// smoothing, the receiver-time offset from the satellites' time of week and
// the full-pseudorange packer.

#include <cmath>

#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeZrhCalc.h"

namespace {

constexpr const char* kModule = "lxposeng/poscomp/lxpe_kfposmgr";
constexpr uint8_t kZone = 111;
constexpr uint8_t kZoneTrack = 107;
constexpr uint8_t kZoneDetail = 167;
constexpr double kDayMs = 86400000.0;
constexpr double kCarrierWrapM = 262144.0;
constexpr double kCarrierSpanM = 524288.0;
constexpr double kSecondsPerMetreNs = 3.33564095198152;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

// x reduced by whole multiples of m, the quotient rounded to the nearest.
double NearestRemainder(double x, double m) {
    // The result lies in [-m/2, m/2): with m = 1, 0.7 becomes -0.3 and 0.5 becomes -0.5.
    return x - std::floor(x / m + 0.5) * m;
}
// x reduced into [0, m).
double FloorRemainder(double x, double m) {
    // Negative input also lands in the range: with m = 1, -0.3 becomes 0.7.
    return x - std::floor(x / m) * m;
}

}  // namespace

// Carries the whole milliseconds forward by watching the fraction roll over. Returns -1 when they
// cannot be told; a stored -1 or -2 passes through unchanged.
int32_t LxPeKF::PredictIntMs(const LxPeKfSvTrack& previous, double newRangeMs, uint32_t newLms,
                             int svId) const {
    if (svId < 1 || svId > kSvIds) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 5770);
        return -1;
    }
    if (previous.present == 0) {
        return -1;
    }
    if (previous.prIntMs == -1 || previous.prIntMs == -2) {
        return previous.prIntMs;
    }
    // With an oscillator uncertainty above 300 ppb the old value is trusted for 30 s instead of 60
    // s.
    const uint32_t limit = oscUncPpb_ > 300.0 ? 30000u : 60000u;
    if (newLms - previous.lms > limit) {
        return -1;
    }
    const double d = newRangeMs - previous.rangeMs;
    if (std::fabs(d) > 0.25 && std::fabs(d) < 0.75) {
        // Half a millisecond either way: no safe guess of the whole part.
        Log(kZoneTrack,
            "<SKFNAV> delPrMs too large for SvId %d, change from %4.1fms to %.1fms in time[%lu] to "
            "[%lu]\n",
            svId, previous.rangeMs, newRangeMs, static_cast<unsigned long>(previous.lms),
            static_cast<unsigned long>(newLms));
        return -1;
    }
    // A jump of the fraction by nearly one is a rollover: 70 ms with 0.98, then 0.03, gives d =
    // -0.95, which rounds to -1, so the result is 71.
    return previous.prIntMs - static_cast<int32_t>(std::lround(d));
}

double LxPeKF::CarrierDelta(double carrierM, double previousM, bool changeSign) {
    double d = carrierM - previousM;
    if (changeSign) {
        d = -d;
    }
    // Undoes one wrap of the carrier reading, whose span is 524288 m. Going from 262000 to -262000
    // gives -524000, which becomes a step of 288.
    if (d > kCarrierWrapM) {
        d -= kCarrierSpanM;
    } else if (d < -kCarrierWrapM) {
        d += kCarrierSpanM;
    }
    return d;
}

// Smooths the code range with the carrier and leaves the result in r.rangeM and r.sigmaM. Returns
// 1 only when carrier and Doppler disagree; 0 also covers a plain restart, so it does not prove
// that smoothing took place.
int LxPeKF::RmvDr(LxPeKfMeas& m, uint32_t lms, LxPeKfSvTrack& r) const {
    const double dc =
        CarrierDelta(m.carrierM, r.previousCarrierM, config_.params.changeCphSign != 0);
    const double sigmaP = m.prSigmaS * kLightM;
    const double raw = r.rangeMs * kLightMsM;
    const uint8_t resetFlag = (m.flags & LxPeKfMeas::kCarrierReset) != 0 ? 1 : 0;
    // Restarts from the raw code range and its sigma, and makes the present carrier the new
    // reference, so the next delta does not span the break.
    auto reset = [&]() {
        r.rangeM = raw;
        r.sigmaM = sigmaP;
        r.previousCarrierM = m.carrierM;
        r.carrierLms = lms;
        r.carrierReset = resetFlag;
    };
    const uint32_t dtMs = lms - r.carrierLms;
    // Needs an unbroken carrier: no reset on either side, at most one second since the last use,
    // and an accumulation count that has not fallen below the stored one.
    const bool updatable = r.carrierReset == 0 && resetFlag == 0 && dtMs <= 1000 &&
                           r.accumulationCount <= m.accumulationCount &&
                           (m.flags & LxPeKfMeas::kCarrierValid) != 0;
    if (!updatable) {
        reset();
        return 0;
    }
    // What remains of the carrier step after removing the step the Doppler predicts, in metres.
    const double e = dc - m.doppler * kLightMsM * static_cast<double>(dtMs);
    // A zero interval counts as one millisecond, to avoid dividing by zero.
    const double dtS = dtMs < 1 ? 0.001 : dtMs / 1000.0;
    int result = 0;
    // Compares in ns per second: 0.5 m over 1 s is 1.67 and passes, while over 0.4 s it is 4.17
    // and fails.
    if (std::fabs(e / dtS * kSecondsPerMetreNs) > 3.0) {
        Log(kZone, "RmvDr(SvId%d), cphM:%e, dopPpu:%e\n", m.svId, dc, m.doppler);
        result = 1;
    }
    const bool smooth = std::fabs(e) <= 3.0 && result == 0 &&
                        ((r.status & LxPeKfSvTrack::kRrWanted) != 0 || fixCount_ < 10);
    if (!smooth) {
        reset();
        return result;
    }
    const double sigmaC2 = r.sigmaM * r.sigmaM > 0.00012 ? r.sigmaM * r.sigmaM : 0.00012;
    const double sigmaP2 = sigmaP * sigmaP;
    // The weight of the carrier-propagated range grows as its sigma shrinks. Equal sigmas of 10 m
    // give 0.5 and a new sigma of 7.07 m. The cap leaves the raw range at least one percent, so
    // the filter never stops following the code.
    double w = sigmaP2 / (sigmaP2 + sigmaC2);
    w = w < 0.99 ? w : 0.99;
    double rawUsed = raw;
    // The carrier step is subtracted because here it runs opposite to the range, in line with the
    // negated Doppler in PackSkfMeas_RR_SvId.
    double prop = r.rangeM - dc;
    // More than about half a millisecond of light travel apart means the two lie on either side of
    // a millisecond boundary. Ranges of 100 m and 299700 m become 100 and about -92, which can be
    // averaged; the step below brings a negative mean back into range.
    if (std::fabs(prop - rawUsed) > 150000.0) {
        rawUsed = NearestRemainder(rawUsed, kLightMsM);
        prop = NearestRemainder(prop, kLightMsM);
    }
    double smoothed = (1.0 - w) * rawUsed + w * prop;
    if (smoothed < 0.0 || smoothed > kLightMsM) {
        smoothed = FloorRemainder(smoothed, kLightMsM);
    }
    if (IsSbas(m.svId)) {
        Log(kZone, "SvId%d dRawPrM:%lf, fDeltaCph:%lf, dFloatPrM:%lf\n", m.svId, rawUsed, dc,
            smoothed);
    }
    r.rangeM = smoothed;
    r.previousCarrierM = m.carrierM;
    r.carrierLms = lms;
    r.sigmaM = std::sqrt((1.0 - w) * (1.0 - w) * sigmaP2 + w * w * sigmaC2);
    const double delta = rawUsed - smoothed;
    // Splits differences over 30 m by the code sigma. With a sigma of 50 m, a delta of -40 marks
    // the satellite with state 3 and keeps the smoothed range, while -60 goes to the other branch
    // and restarts the smoothing.
    if (std::fabs(delta) > 30.0 && delta > -sigmaP) {
        m.trackingState = 3;
        Log(kZone, "<SKFNAV> etMultipathInd SvId %d rawPr-FLOATPr=%1.0fm\n", m.svId, delta);
        if (delta <= 0.0) {
            Log(kZone, "<SKFNAV> rawPr-FLOATPr between -sigmaPr and 0 sigmaPr=%1.0fm\n", sigmaP);
        }
    } else if (std::fabs(delta) > 30.0) {
        reset();
    }
    r.carrierReset = resetFlag;
    return 0;
}

// Expects ascending values and drops at most one end per call, the top one first, so the median is
// taken anew before the next cut. For 70, 72, 74 and 95 the median is 73, and 95 goes.
bool LxPeKF::TrimOutliers13(const double* sorted, int* first, int* count) {
    const int n = *count;
    if (n < 1) {
        return false;
    }
    const double* v = sorted + *first;
    const double median = n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
    if (std::fabs(v[n - 1] - median) > 13.0) {
        --*count;
        return true;
    }
    if (std::fabs(v[0] - median) > 13.0) {
        ++*first;
        --*count;
        return true;
    }
    return false;
}

// Null or empty input asserts and returns 0, which looks the same as a true mean of zero, so
// callers should check beforehand.
int32_t LxPeKF::MeanRoundedMs(const double* values, int count) {
    if (values == nullptr || count < 1) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 7534);
        return 0;
    }
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        sum += values[i];
    }
    return static_cast<int32_t>(std::lround(sum / count));
}

// Sorts the caller's array in place. A false return does not mean out is untouched: the
// single-value case writes it before testing it.
bool LxPeKF::RobustMeanMs(double* values, int count, int32_t* out) const {
    if (values == nullptr || out == nullptr || count < 1) {
        return false;
    }
    if (count == 1) {
        *out = static_cast<int32_t>(std::lround(values[0]));
        if (intResolved_ != 0 && fixCount_ != 0) {
            // With nothing else to compare it to, a lone value must lie within six sigma of the
            // known offset. The factor 1e6 turns square seconds into square milliseconds, so a
            // p88_ of 1e-6 allows 6 ms.
            const double d = static_cast<double>(*out) - dts_;
            return d * d <= p88_ * 1e6 * 36.0;
        }
        return true;
    }
    for (int i = 1; i < count; ++i) {
        for (int j = i; j > 0 && values[j] < values[j - 1]; --j) {
            const double t = values[j];
            values[j] = values[j - 1];
            values[j - 1] = t;
        }
    }
    int first = 0;
    int n = count;
    for (int pass = 0; pass < count - 1 && TrimOutliers13(values, &first, &n); ++pass) {
    }
    // One survivor out of several is no agreement: for 0 and 40 the median is 20, the 40 is
    // dropped, and the result is refused.
    if (n <= 1) {
        return false;
    }
    *out = MeanRoundedMs(values + first, n);
    return true;
}

int32_t LxPeKF::IntMsOfFlight(uint32_t lms, int32_t lmsOffset, double transmitMsOfDay,
                              bool* wrapped) {
    double x = std::trunc(static_cast<double>(lms) + lmsOffset - transmitMsOfDay);
    bool w = false;
    if (std::fabs(x) >= 43200001.0) {
        // The day turned between transmission and reception.
        x = NearestRemainder(x, kDayMs);
        w = true;
    }
    if (wrapped != nullptr) {
        *wrapped = w;
    }
    return static_cast<int32_t>(x);
}

// Splits the pseudorange into a part below one millisecond in value and the whole milliseconds in
// intMs, so prIntMs has to be set before this runs. SBAS satellites and raw requests take the
// unsmoothed range, the rest the one kept by RmvDr.
bool LxPeKF::PackPrEntry(LxPeZrhMeas* entry, const LxPeKfFprInput& sv, bool raw) const {
    if (entry == nullptr || sv.meas == nullptr || sv.track == nullptr || sv.track->present == 0) {
        return false;
    }
    const int id = sv.meas->svId;
    entry->Clear();
    entry->kind = ZRH_MEAS_PR;
    entry->lms = lmsNow_;
    if (IsSbas(id) || raw) {
        entry->value = sv.track->rangeMs * kLightMsM;
        entry->sigma = sv.meas->prSigmaS * kLightM;
    } else {
        entry->value = sv.track->rangeM;
        entry->sigma = sv.track->sigmaM;
    }
    entry->intMs = sv.track->prIntMs;
    entry->knownMs = sv.track->bitTiming;
    entry->used = 1;
    entry->used2 = 1;
    entry->ss = sv.meas->signalDbm;
    entry->svId = static_cast<int16_t>(id);
    return true;
}

// Works out whole milliseconds of flight for the usable satellites, writes them into their tracks,
// and packs those with the smallest code sigma up to the limit. Tracks beyond the limit still
// receive their prIntMs.
int LxPeKF::PackSkfMeas_FPR(LxPeKfFprInput* svs, int count, LxPeZrhMeas* out, int limit) {
    if (out == nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 1793);
        return 0;
    }
    if (svs == nullptr || count <= 0 || limit <= 0) {
        return 0;
    }
    const uint32_t lms = lmsNow_;
    bool anyGlonass = false;
    for (int i = 0; i < count; ++i) {
        anyGlonass = anyGlonass || (svs[i].meas != nullptr && IsGlonass(svs[i].meas->svId));
    }
    const bool leapKnown = links_.time != nullptr && links_.time->IsUtcOffsetValid();
    const int32_t leapMs = links_.time != nullptr ? links_.time->GetUtcOffsetMs() : 0;

    constexpr int kMaxCandidates = kSvIds;
    double keys[kMaxCandidates];
    int which[kMaxCandidates];
    int candidates = 0;
    int32_t lmsOffset = 0;
    for (int i = 0; i < count && candidates < kMaxCandidates; ++i) {
        const LxPeKfMeas* m = svs[i].meas;
        LxPeKfSvTrack* t = svs[i].track;
        if (m == nullptr || t == nullptr || t->present == 0 ||
            (t->status & LxPeKfSvTrack::kPrAvailable) == 0 ||
            (m->flags & LxPeKfMeas::kCodeLock) != LxPeKfMeas::kCodeLock ||
            (m->flags & LxPeKfMeas::kCodeSync) == 0 || IsSbas(m->svId)) {
            continue;
        }
        const int id = m->svId;
        double tTx = 0.0;
        int n = 0;
        if (IsGlonass(id)) {
            // GLONASS time runs three hours ahead of UTC, so 10800000 ms come off: 01:00 becomes
            // 22:00 of the day before.
            tTx = FloorRemainder(m->transmitTimeS * 1000.0 - 10800000.0, kDayMs);
            n = 73;
        } else if (IsGps(id) || IsQzss(id)) {
            // Mixing with GLONASS needs the true leap seconds. Without GLONASS an error in them
            // shifts the satellites alike and drops out through the common lmsOffset.
            if (anyGlonass && !leapKnown) {
                continue;
            }
            tTx = FloorRemainder(m->transmitTimeS * 1000.0 - leapMs, kDayMs);
            n = IsGps(id) ? 77 : 129;
        } else {
            continue;
        }
        // The first usable satellite fixes the time scale by assuming a typical flight time, and
        // the others are measured against it. A GPS satellite in that place gets 77, or 76 if its
        // time has a fractional part.
        if (lmsOffset == 0) {
            lmsOffset = static_cast<int32_t>(static_cast<int64_t>(std::trunc(tTx)) + n -
                                             static_cast<int64_t>(lms));
        }
        bool wrapped = false;
        const int32_t intMs = IntMsOfFlight(lms, lmsOffset, tTx, &wrapped);
        if (wrapped) {
            Log(kZone, "<SKFNAV> Week rollover adjustment for SvId %02d in PackSkfMeas_FPR\n", id);
        }
        Log(kZoneDetail, "<SKFNAV> PackSkfMeas_FPR: SvId:%02u  lPrIntMs=%ld  UTCSysTimeMs:%.6f\n",
            static_cast<unsigned>(id), static_cast<long>(intMs), tTx);
        // This test only logs; a value outside the range is still stored and the satellite stays a
        // candidate.
        if (intMs < 52 || intMs > 102) {
            Log(kZone,
                "<SKFNAV> WARNING in PackSkfMeas_FPR, lPrIntMs=%ld, SvId%02d, ss%1.0f lmsOffset "
                "%ld.  "
                "This is outside the expected range.\n",
                static_cast<long>(intMs), id, static_cast<double>(m->signalDbm),
                static_cast<long>(lmsOffset));
        }
        t->prIntMs = intMs;
        keys[candidates] = m->prSigmaS * kLightM;
        which[candidates] = i;
        ++candidates;
    }
    // Smallest sigma first, so that the limit cuts off the least precise ranges.
    for (int pass = 0; pass < candidates; ++pass) {
        bool swapped = false;
        for (int j = 1; j < candidates; ++j) {
            if (keys[j] < keys[j - 1]) {
                const double k = keys[j];
                keys[j] = keys[j - 1];
                keys[j - 1] = k;
                const int w = which[j];
                which[j] = which[j - 1];
                which[j - 1] = w;
                swapped = true;
            }
        }
        if (!swapped) {
            break;
        }
    }
    const int considered = candidates < limit ? candidates : limit;
    int packed = 0;
    for (int c = 0; c < considered; ++c) {
        // Candidates have already passed the null and presence tests in PackPrEntry, so none is
        // refused here and the returned count matches the entries written.
        if (PackPrEntry(&out[packed], svs[which[c]], false)) {
            ++packed;
        }
    }
    return considered;
}

// Remembers bit synchronisation per satellite: a present sync is stored, and a missing one is
// filled in from memory if the signal has evidently continued without a slip.
void LxPeKF::UpdateBitTiming(const LxPeKfMeas& m, uint32_t lms, uint8_t* syncB, uint8_t* syncA) {
    uint8_t b = (m.flags & LxPeKfMeas::kSyncB) != 0 ? 1 : 0;
    uint8_t a = (m.flags & LxPeKfMeas::kSyncA) != 0 ? 1 : 0;
    int found = -1;
    for (int i = 0; i < kBitTimingEntries; ++i) {
        if (bitTimings_[i].svId == m.svId && m.svId != 0) {
            found = i;
            break;
        }
    }
    if (b == 0 && a == 0) {
        if (found >= 0) {
            const BitTimingEntry& e = bitTimings_[found];
            const uint32_t ageMs = lms - e.lms;
            // Transmit time advances with the Doppler, so for continuous tracking both terms
            // cancel and the slip is near zero. A quarter of a millisecond or more, or an age of
            // three minutes, makes the stored sync unusable.
            const double slip =
                NearestRemainder((e.transmitTimeS - m.transmitTimeS) * 1000.0, 1.0) +
                m.doppler * static_cast<double>(ageMs);
            if (ageMs <= 179999 && std::fabs(slip) < 0.25) {
                b = e.syncB;
                a = e.syncA;
            }
        }
    } else {
        int slot = found;
        // A satellite keeps its own slot; a new one takes over the slot with the oldest time.
        if (slot < 0) {
            slot = 0;
            for (int i = 1; i < kBitTimingEntries; ++i) {
                if (bitTimings_[i].lms < bitTimings_[slot].lms) {
                    slot = i;
                }
            }
        }
        BitTimingEntry& e = bitTimings_[slot];
        e.svId = static_cast<uint8_t>(m.svId);
        e.lms = lms;
        e.transmitTimeS = m.transmitTimeS;
        e.syncB = b;
        e.syncA = a;
    }
    *syncB = b;
    *syncA = a;
}

void LxPeKF::TrackIntMs(const LxPeKfMeas& m, uint32_t lms, int svId, LxPeKfSvTrack& r) {
    const double x = static_cast<double>(lms) - m.transmitTimeS * 1000.0;
    const double subMs = FloorRemainder(x, 1.0);
    // Has to come before the assignments below, since it compares the new fraction with the range
    // and time still held in r.
    const int32_t predicted = PredictIntMs(r, subMs, lms, svId);
    r.rangeMs = subMs;
    r.lms = lms;
    r.present = 1;
    r.prIntMs = predicted;
    r.bitTiming = -1;
    uint8_t b = 0;
    uint8_t a = 0;
    UpdateBitTiming(m, lms, &b, &a);
    if (b != 0 || a != 0) {
        // The position within the bit: for x = 1234.6 and a 20 ms period the remainder is 14.6,
        // stored as 14. GLONASS with only the other sync flag is known to 10 ms.
        const double period = IsGlonass(svId) && b == 0 ? 10.0 : 20.0;
        r.bitTiming = static_cast<int32_t>(std::trunc(FloorRemainder(x, period)));
    }
    NoteBitSyncPending(svId, r, m.signalDbm, lms);
}

// Keeps the set of satellites still lacking bit timing. Known timing removes a satellite; one
// without it is added only while the whole milliseconds are unresolved and the signal is above
// -147 dBm, and losing those conditions does not take it out again.
void LxPeKF::NoteBitSyncPending(int svId, const LxPeKfSvTrack& r, float signalDbm, uint32_t lms) {
    if (svId < 1 || svId > kSvIds) {
        return;
    }
    if (r.bitTiming != -1) {
        if (bitSyncPending_.IsNotMember(svId) == 0) {
            bitSyncPending_.Remove(svId);
        }
        return;
    }
    const uint32_t mode = config_.workingInitPos.mode;
    const bool wanted = fixedBitSync_ != 0 || mode == SKF_AUTO || mode == 4 ||
                        (goodBitsPending_ != 0 && lms >= 60001 && fixCount_ == 0);
    if (intResolved_ == 0 && signalDbm > -147.0f && wanted) {
        bitSyncPending_.Add(svId);
    }
}

void LxPeKF::SetPrFlags(const LxPeKfMeas& m, LxPeKfSvTrack& r) const {
    r.status |= LxPeKfSvTrack::kPrAvailable | LxPeKfSvTrack::kPrWanted;
    // The threshold corresponds to about 4.8 m/s of range rate. A weak range stays available until
    // there has been a fix; after that, one below -154 dBm loses the flag and PackSkfMeas_FPR
    // skips it.
    if (m.dopplerSigma > 1.59e-8) {
        r.status |= LxPeKfSvTrack::kPrWeak;
        if (m.signalDbm < -154.0f && fixCount_ != 0) {
            r.status &= ~(LxPeKfSvTrack::kPrAvailable | LxPeKfSvTrack::kPrWanted);
        }
    } else {
        r.status &= ~LxPeKfSvTrack::kPrWeak;
    }
}

int LxPeKF::PackSkfMeas_RR_SvId(LxPeZrhMeas* entry, const LxPeKfFprInput& sv) const {
    if (entry == nullptr || sv.meas == nullptr || sv.track == nullptr || sv.track->present == 0) {
        return 0;
    }
    entry->Clear();
    // A positive Doppler means a shrinking range, hence the sign: 1e-7 gives about -30 m/s.
    entry->value = -sv.meas->doppler * kLightM;
    entry->sigma = sv.meas->dopplerSigma * kLightM;
    entry->kind = ZRH_MEAS_RR;
    entry->lms = lmsNow_;
    entry->svId = static_cast<int16_t>(sv.meas->svId);
    entry->used = 1;
    // A range rate that is not wanted is still packed, with only this second flag cleared.
    entry->used2 = (sv.track->status & LxPeKfSvTrack::kRrWanted) != 0 ? 1 : 0;
    entry->ss = sv.meas->signalDbm;
    return 1;
}
