/*
 * Turns epochs of satellite measurements into measurement reports for the client and decides when
 * a report is good enough to send. OnEpoch leads to SetSIGMeasuement, which first settles the time
 * of week, then refreshes the per-SV store and signal table, and finally weighs signal count,
 * accuracy, time and multipath. When that verdict is good, or the timeout or period has run out,
 * Answer has GetMeas build the report, with MeasQa choosing the SVs and AddEntry converting them.
 * The store and the set of reportable SVs outlive an epoch, so signals lost a moment ago can still
 * fill a thin report. SetFixStatus feeds in whether a position fix meets the requested accuracy,
 * which can hold an answer back. The single-shot handler ends after a good answer, while the
 * periodic one keeps going and restarts its period.
 */
#include "engine/requests/LxPeRqHdlrMeas.h"

#include <cmath>
#include <cstring>

#include "engine/assistance/LtsMgr.h"
#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeOscMgr.h"
#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxRequest.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/requests/LxMsaMeasRecord.h"
#include "engine/requests/LxPeMsmtMgr.h"
#include "engine/requests/LxPeReqBag.h"
#include "engine/requests/LxPeRqMeasFields.h"

namespace {

constexpr uint8_t kZoneAnswer = 14;
constexpr uint8_t kZoneMeas = 119;
constexpr uint8_t kZoneMultipath = 175;
constexpr uint8_t kZonePeriod = 83;
constexpr uint32_t kWeekMs = 604800000u;
// Marks an unknown time uncertainty. Being the largest 32-bit value, it loses every "smaller is
// better" comparison without a special case.
constexpr uint32_t kNoTime = 0xFFFFFFFFu;
constexpr uint32_t kPsfMeasWithoutTime = 1u << 11;
// Measurement status bits read here.
constexpr uint32_t kBitFrame = 4;
constexpr uint32_t kBitSystemTime = 5;
constexpr uint32_t kBitEpoch = 8;

// The ids accepted here also index store_ and become zero-based ids in the report, so widening the
// range affects both.
bool IsGps(uint16_t sv) {
    return sv >= 1 && sv <= 32;
}

// The unknown marker passes through undivided: 0xFFFFFFFF / 1000 would be 4294967 ms and pass for
// a real uncertainty. The division truncates, so 999 us becomes 0 ms.
uint32_t UncMs(uint32_t uncUs) {
    return uncUs == kNoTime ? kNoTime : uncUs / 1000;
}

double Frac(double x) {
    return x - std::floor(x);
}

// Subtracts the smaller from the larger before going unsigned, so the result can be compared with
// a 64-bit window that may be UINT64_MAX.
uint64_t AbsDiff(int64_t a, int64_t b) {
    return static_cast<uint64_t>(a > b ? a - b : b - a);
}

}  // namespace

LxPeRqHdlrMeas::LxPeRqHdlrMeas(LxRequest* request, uint32_t now, uint16_t id, LxPeNmeaGen* nmea,
                               const LxPeRqHdlrLinks& links, const LxPeReqBag* smoothed)
    : LxPeRqHdlr(request, now, id, nmea),
      startLms_(now),
      time_(links.time),
      hub_(links.hub),
      osc_(links.osc),
      rangeAid_(links.rangeAid),
      kf_(links.kf),
      refPos_(links.refPos),
      smoothed_(smoothed),
      cnoTable_(cnoStorage_, 1, 0, cnoIndex_, kSvIds, cnoSlots_, kCnoSlots),
      platformFlags_(links.platformFlags) {
    cnoTable_.Reset();
    if (time_ != nullptr) {
        LxPeGpsTimeMs t;
        startUncMs_ = UncMs(time_->LmsToGps(now, &t));
        startTowMs_ = t.msOfWeek;
    }
}

uint32_t LxPeRqHdlrMeas::RmsIndex(double e) {
    if (e < 0.5) {
        return 0;
    }
    // 112 is v(62), the top of the last interval the loop covers.
    if (e >= 112.0) {
        return 63;
    }
    auto v = [](uint32_t i) {
        return 0.5 * (1.0 + (i & 7) / 8.0) * std::ldexp(1.0, static_cast<int>(i >> 3));
    };
    for (uint32_t i = 1; i <= 62; ++i) {
        if (v(i - 1) <= e && e < v(i)) {
            return i;
        }
    }
    // The intervals run without a gap from 0.5 to 112, so only a NaN gets this far, and it
    // receives the worst index.
    return 63;
}

// Splits a fraction of the 1 ms code period into whole chips (0 to 1022) and 1024ths of a chip. A
// phase of 0.5 is 511.5 chips, giving 511 and 512.
void LxPeRqHdlrMeas::PhaseToChips(double phase, uint32_t* whole, uint32_t* fraction) {
    const double c = phase * 1023.0;
    auto w = static_cast<int64_t>(std::floor(c));
    auto f = static_cast<int64_t>(std::lround((c - static_cast<double>(w)) * 1024.0));
    // Rounding can yield 1024, which does not fit the fraction's range, so it is carried into the
    // next whole chip.
    if (f > 1023) {
        f -= 1024;
        w += 1;
    }
    // A phase of exactly 1.0, which the callers produce when the fractional part is 0, gives chip
    // 1023 and wraps to 0. The carry above can also land here, so this test must follow it.
    if (w > 1022) {
        w -= 1023;
    }
    if (w < 0) {
        w = 0;
    }
    *whole = static_cast<uint32_t>(w);
    *fraction = static_cast<uint32_t>(f);
}

// Estimates the geometry factor from the number of SVs alone; no satellite positions enter. The
// value 100 doubles as "too few", and SetSIGMeasuement refuses to call such an epoch good.
int32_t LxPeRqHdlrMeas::HdopOfCount(uint32_t n) {
    if (n < 3) {
        return 100;
    }
    if (n <= 4) {
        return 20;
    }
    if (n == 5) {
        return 4;
    }
    if (n <= 7) {
        return 2;
    }
    return 1;
}

// Ranks a measurement for MeasQa, lower being better. The base is the pseudorange sigma in
// seconds, a tiny number, so the penalties decide the order between classes and the sigma only
// within a class. A negative result excludes the measurement.
double LxPeRqHdlrMeas::Metric(const LxMeSigMeas& m) {
    if (m.Has(LxMeSigMeas::kPropagated)) {
        return -1.0;
    }
    const double p = m.signalStrengthDbm;
    const bool epoch = m.Has(kBitEpoch);
    const uint32_t inTrack = lxpe_meas::TimeInTrackMs(m);
    const uint32_t count = lxpe_meas::CountField(m);
    const int32_t mp = lxpe_meas::Multipath(m);
    const bool unsettled = m.dopplerSigma >= 1.4e-8;
    // The tracked-SV terms count only near a whole second of tracking.
    const bool onSecond = inTrack % 1000 <= 50 || inTrack % 1000 >= 950;
    double metric = m.prSigmaS;
    if (p < -154.0) {
        metric += 1e8;
    }
    // The penalty grows slightly with weakness, so these signals are ranked among themselves: -150
    // dBm costs 1.15e7 and -153 dBm costs 1.153e7.
    if (!epoch && p < -146.0 && unsettled) {
        metric += (std::fabs(p) / 1000.0 + 1.0) * 1e7;
    }
    // Level 3 also takes the next penalty, 1.1e6 in total, which places it behind level 2 with its
    // 1e5.
    if (mp == 3) {
        metric += 1e6;
    }
    if (mp == 2 || mp == 3) {
        metric += 1e5;
    }
    if (!epoch && p >= -146.0 && unsettled) {
        metric += 1000.0;
    }
    if (epoch && onSecond) {
        // For a weak signal with a valid epoch, four seconds of tracking lower the penalty from
        // 1e5 to 1e4. That takes it below the 1e5 limit at which MeasQa stops taking SVs.
        if (p < -146.0) {
            metric += inTrack < 4000 ? 1e5 : 1e4;
        } else if (mp == 2 || mp == 3) {
            // Small terms that only order multipath SVs among themselves: 5000 ms in track with a
            // count of 5 adds 100, while 9000 ms with a count of 8 adds 10.
            const bool shortRun =
                (inTrack >= 4000 && inTrack <= 7999) || (inTrack >= 8000 && count <= 7);
            if (shortRun && count >= 4) {
                metric += 100.0;
            }
            if (inTrack >= 8000 && count > 7) {
                metric += 10.0;
            }
        }
    }
    return metric;
}

// Records whether the fix meets the accuracy the client asked for. Without a request the limit is
// 0 m. SetSIGMeasuement uses the flag to release or hold back an answer.
void LxPeRqHdlrMeas::SetFixStatus(const LxPeFixReport* report) {
    if (report == nullptr) {
        return;
    }
    const int32_t a = request_ != nullptr ? request_->accuracyM : 0;
    posValid_ = report->fixValid != 0 && report->estimatedAccuracyM <= static_cast<double>(a);
    lxpe_Log(kZoneMeas, "LxPeRqHdlrMeas::SetFixStatus m_bPosValid = %s\n",
             posValid_ != 0 ? "true" : "false");
}

// A request that is done or complete takes no more epochs, so neither its state nor the client is
// touched after the end.
void LxPeRqHdlrMeas::OnEpoch(LxPeMsmtMgr* msmtMgr) {
    if (done_ != 0 || complete_ != 0 || msmtMgr == nullptr) {
        return;
    }
    SetSIGMeasuement(*msmtMgr);
}

// Improves the handler's own time of week, kept as three values that belong together: the time,
// its uncertainty and the LMS it was true at. GetMeas later advances the time from that LMS, so
// they must change together. The sources are the time manager's corrected time, decoded frame data
// and matched navigation bits.
void LxPeRqHdlrMeas::SetTimeOfWeekMs(const LxPeMsmtMgr& msmt) {
    if (time_ == nullptr) {
        return;
    }
    const uint32_t lms = msmt.GetMsmtLms();
    LxPeGpsTimeMs mgr;
    const uint32_t mgrUnc = UncMs(time_->LmsToGps(lms, &mgr));
    // The manager's corrected time is taken only while ours is unconfirmed, and only when strictly
    // better.
    if (timeUncMs_ > kTimeConfirmed) {
        LxPeGpsTimeMs corrected;
        double accuracyS = 0.0;
        time_->LmsToCorrectedGps(static_cast<double>(lms), &corrected, nullptr, &accuracyS);
        const uint32_t unc = UncMs(corrected.uncUs);
        if (unc < timeUncMs_) {
            timeGpsTowMs_ = corrected.msOfWeek;
            timeUncMs_ = unc;
            timeAsicLms_ = lms;
        }
    }
    // Two SVs whose system times agree confirm the time of week.
    bool haveCandidate = false;
    double candidateS = 0.0;
    for (uint16_t i = 0; i < msmt.GetMeasuredCount() && !haveCandidate; ++i) {
        const LxMeSigMeas* m = msmt.GetMeasuredAt(i);
        if (m == nullptr || !IsGps(m->svId) || !m->Has(kBitSystemTime)) {
            continue;
        }
        // Requiring a smaller id keeps an SV from matching itself and tests a pair once. Signals
        // received together left their satellites well within 0.1 s of each other, so a larger gap
        // means that one of the times is wrong.
        for (uint16_t j = 0; j < msmt.GetMeasuredCount(); ++j) {
            const LxMeSigMeas* o = msmt.GetMeasuredAt(j);
            if (o != nullptr && IsGps(o->svId) && o->svId < m->svId && o->Has(kBitSystemTime) &&
                std::fabs(o->transmitTimeS - m->transmitTimeS) < 0.1) {
                haveCandidate = true;
                // Adds 77 ms as the nominal travel time from satellite to receiver, turning the
                // transmit time into a receive time.
                candidateS = m->transmitTimeS + 0.077;
                break;
            }
        }
    }
    // A measured time may differ from the manager's by up to ten times the manager's uncertainty.
    // If that is unknown, the window accepts any time. The 64-bit factor keeps the product from
    // overflowing.
    const uint64_t window = mgrUnc == kNoTime ? UINT64_MAX : 10ull * mgrUnc;
    // The loop condition ends the search as soon as the time is confirmed, so a later SV cannot
    // replace it.
    for (uint16_t i = 0; i < msmt.GetMeasuredCount() && timeUncMs_ > kTimeConfirmed; ++i) {
        const LxMeSigMeas* m = msmt.GetMeasuredAt(i);
        if (m == nullptr || !IsGps(m->svId)) {
            continue;
        }
        const auto measMs = static_cast<int64_t>(m->transmitTimeS * 1000.0);
        if (m->Has(kBitFrame) && m->Has(kBitSystemTime) && m->Has(kBitEpoch)) {
            int64_t tow = measMs + 77;
            if (AbsDiff(tow, mgr.msOfWeek) > window) {
                lxpe_Log(
                    kZoneMeas,
                    "LxPeRqHdlrMeas::SetTimeOfWeekMs(%u) m_ulTimeUncMs=%lu m_ulTimeAsicLms=%lu "
                    "m_ulTimeGpsTowMs=%lu, %lu,%lu,%lu NoMatch!\n",
                    m->svId, timeUncMs_, timeAsicLms_, timeGpsTowMs_, static_cast<uint32_t>(tow),
                    mgr.msOfWeek, mgrUnc);
                // A mismatch rejects this SV only, and also skips its bit-matching attempt below.
                continue;
            }
            // One SV alone counts as a single source. If two SVs agreed above, the time is
            // confirmed and the candidate's value replaces this SV's own.
            timeUncMs_ = kTimeOneSource;
            if (haveCandidate) {
                timeUncMs_ = kTimeConfirmed;
                tow = static_cast<int64_t>(candidateS * 1000.0);
            }
            timeGpsTowMs_ = static_cast<uint32_t>(tow % kWeekMs);
            timeAsicLms_ = lms;
            lxpe_Log(kZoneMeas,
                     "LxPeRqHdlrMeas::SetTimeOfWeekMs(%u) m_ulTimeUncMs=%lu m_ulTimeAsicLms=%lu "
                     "m_ulTimeGpsTowMs=%lu, %lu,%lu,%lu VALIDATED!\n",
                     m->svId, timeUncMs_, timeAsicLms_, timeGpsTowMs_, mgr.msOfWeek, mgrUnc, lms);
        } else if (m->Has(kBitFrame) && m->Has(kBitEpoch) && timeUncMs_ > kTimeOneSource) {
            const int64_t managerTow = mgr.msOfWeek;
            // Here the measurement is trusted only for its place within a 6 s subframe; the
            // manager's time supplies which subframe it is.
            int64_t t = (measMs + 77) % 6000 + (managerTow / 6000) * 6000;
            // Moves the result to the nearest subframe. With the manager at 12100 and a place of
            // 5900, the first guess is 17900; it is 5800 too late, so it becomes 11900, only 200
            // ms away.
            if (t - managerTow >= 3001) {
                t -= 6000;
            } else if (managerTow - t >= 3001) {
                t += 6000;
            }
            if (AbsDiff(t, managerTow) > window) {
                lxpe_Log(
                    kZoneMeas,
                    "LxPeRqHdlrMeas::SetTimeOfWeekMs(%u) m_ulTimeUncMs=%lu m_ulTimeAsicLms=%lu "
                    "m_ulTimeGpsTowMs=%lu ulTimeMeasGpsTowMs=%lu ulTimeMgrGpsTowMs=%lu "
                    "ulTimeMgrUncMs=%lu Out of Range!\n",
                    m->svId, timeUncMs_, timeAsicLms_, timeGpsTowMs_, static_cast<uint32_t>(t),
                    mgr.msOfWeek, mgrUnc);
                continue;
            }
            // Stepping back a subframe near the start of the week can make the time negative: -100
            // becomes 604799900.
            timeGpsTowMs_ = static_cast<uint32_t>((t + kWeekMs) % kWeekMs);
            timeUncMs_ = kTimeOneSource;
            timeAsicLms_ = lms;
            lxpe_Log(kZoneMeas,
                     "LxPeRqHdlrMeas::SetTimeOfWeekMs(%u) m_ulTimeUncMs=%lu m_ulTimeAsicLms=%lu "
                     "m_ulTimeGpsTowMs=%lu ulTimeMgrGpsTowMs=%lu ulTimeMgrUncMs=%lu FRAME SYNC "
                     "QUAL!\n",
                     m->svId, timeUncMs_, timeAsicLms_, timeGpsTowMs_, mgr.msOfWeek, mgrUnc);
        }
        TowFromBits(*m, lms);
    }
}

void LxPeRqHdlrMeas::TowFromBits(const LxMeSigMeas& m, uint32_t lms) {
    // Before a subframe is decoded, the navigation bits matched against the
    // predicted telemetry and hand-over words already tell the subframe
    // that started at a known LMS.
    if (hub_ == nullptr || timeUncMs_ <= kTimeOneSource || m.svId < 1 || m.svId > 32) {
        return;
    }
    LtsMgr& lts = hub_->GetLtsMgr();
    const auto sv = static_cast<uint8_t>(m.svId);
    if (!lts.IsTowValid(sv)) {
        return;
    }
    const LtsSlots* slot = lts.GetSlot(sv, true);
    if (slot == nullptr) {
        return;
    }
    // The count is in 6 s units. With a count of 100 and a subframe that began 1500 ms ago, the
    // time is 600000 + 77 + 1500 = 601577. The LMS difference is taken unsigned and then read as
    // signed, so a wrapped counter still gives the right step.
    const int64_t tow = static_cast<int64_t>(slot->towCount) * 6000 + 77 +
                        static_cast<int32_t>(lms - slot->subframeLms);
    // The second modulo brings a negative remainder back into the week.
    timeGpsTowMs_ = static_cast<uint32_t>((tow % kWeekMs + kWeekMs) % kWeekMs);
    timeUncMs_ = kTimeOneSource;
    timeAsicLms_ = lms;
    lxpe_Log(kZoneMeas,
             "LxPeRqHdlrMeas::SetTimeOfWeekMs(%u) m_ulTimeUncMs=%lu m_ulTimeAsicLms=%lu "
             "m_ulTimeGpsTowMs=%lu LOW TOW QUAL!\n",
             m.svId, timeUncMs_, timeAsicLms_, timeGpsTowMs_);
}

void LxPeRqHdlrMeas::FeedTowRecovery(const LxPeMsmtMgr& msmt) {
    // Each SV with a valid epoch count ties its bit stream to the LMS, so the
    // recovery can date the bits it matches.
    if (hub_ == nullptr) {
        return;
    }
    const uint32_t lms = msmt.GetMsmtLms();
    for (uint16_t i = 0; i < msmt.GetMeasuredCount(); ++i) {
        const LxMeSigMeas* m = msmt.GetMeasuredAt(i);
        if (m != nullptr && m->Has(kBitEpoch) && m->svId >= 1 && m->svId <= 32) {
            hub_->GetLtsMgr().Lms(static_cast<uint8_t>(m->svId), lms, m->accumulationCount);
        }
    }
}

// Digests one epoch and decides whether to answer. The time of week comes first because the
// verdict below depends on its uncertainty.
void LxPeRqHdlrMeas::SetSIGMeasuement(const LxPeMsmtMgr& msmt) {
    SetTimeOfWeekMs(msmt);
    const uint32_t lms = msmt.GetMsmtLms();
    const uint32_t n = msmt.GetMeasuredCount();
    const bool fineAsst = time_ != nullptr && time_->PreciseTimeReceived();
    double sumSq = 0.0;
    uint32_t summed = 0;
    for (uint16_t i = 0; i < n; ++i) {
        const LxMeSigMeas* m = msmt.GetMeasuredAt(i);
        // An id beyond the tables would index outside them, so it is skipped. It still counts in
        // n.
        if (m == nullptr || m->svId >= kSvIds) {
            continue;
        }
        auto* cno = static_cast<uint8_t*>(cnoTable_.GetOrAlloc(m->svId));
        if (cno != nullptr) {
            // Adds 174 to turn dBm into dB-Hz, -174 dBm/Hz being the thermal noise density: -137
            // dBm becomes 37. The clamp keeps the value within its byte.
            const double v = static_cast<double>(m->signalStrengthDbm) + 174.0;
            *cno = static_cast<uint8_t>(v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v));
        }
        // Only real GPS measurements enter the store. Propagated ones are already extrapolated,
        // and GetMeas would extrapolate them a second time.
        if (IsGps(m->svId) && !m->Has(LxMeSigMeas::kPropagated)) {
            StoreEntry& e = store_[m->svId];
            e.lms = lms;
            e.svId = m->svId;
            e.doppler = m->doppler;
            e.dopplerUnc = m->dopplerSigma;
            e.codePhaseS = lxpe_meas::CodeTimeS(*m);
            e.sigmaS = m->prSigmaS;
            const int32_t mp = lxpe_meas::Multipath(*m);
            // Once multipath of level 2 or more is seen, the highest level is held for
            // kMultipathHoldMs, so one better epoch does not hide it. The expiry test comes first,
            // so a fresh detection in the same epoch can start a new hold.
            if (e.holdStartLms != 0xFFFFFFFFu && lms - e.holdStartLms > kMultipathHoldMs) {
                e.holdStartLms = 0xFFFFFFFFu;
            }
            if (e.holdStartLms == 0xFFFFFFFFu && mp >= 2) {
                e.holdStartLms = lms;
                e.multipath = mp;
            } else if (e.holdStartLms != 0xFFFFFFFFu) {
                e.multipath = mp > e.multipath ? mp : e.multipath;
            } else {
                e.multipath = mp;
            }
            // Must be read before the SV is added below, otherwise every SV would look known and
            // its first power would be compared with an old one.
            const bool known = reportedSvs_.IsNotMember(m->svId) == 0;
            // Once precise time has been received, a known SV keeps its peak power; AddEntry lets
            // that peak fade.
            if (fineAsst && known) {
                e.powerDbm = m->signalStrengthDbm > e.powerDbm ? m->signalStrengthDbm : e.powerDbm;
            } else {
                e.powerDbm = m->signalStrengthDbm;
            }
            reportedSvs_.Add(m->svId);
        }
        const double errM = std::trunc(m->prSigmaS * kSpeedOfLight);
        sumSq += errM * errM;
        ++summed;
        if (lxpe_meas::Multipath(*m) == 3) {
            mpDetected_ = 1;
            mpClearCount_ = 0;
            lxpe_Log(kZoneMultipath,
                     "LxPeRqHdlrMeas::SetSIGMeasuement SETTING MULTIPATH DETECTED!\n");
        } else {
            // The counter runs over measurements, not epochs. After a level 3 detection resets it,
            // the fifth measurement in a row below level 3 clears the flag.
            if (mpClearCount_ == 4 && mpDetected_ != 0) {
                mpDetected_ = 0;
                lxpe_Log(kZoneMultipath,
                         "LxPeRqHdlrMeas::SetSIGMeasuement CLEARING MULTIPATH DETECTED!\n");
            }
            ++mpClearCount_;
        }
    }
    FeedTowRecovery(msmt);
    const int32_t hdop = HdopOfCount(n);
    int32_t high = 0;
    int32_t low = 0;
    int32_t gps = 0;
    int32_t used = 0;
    int32_t withEph = 0;
    LxArrayIter it;
    it.Begin(&cnoTable_);
    while (it.HasNext()) {
        const int sv = it.Next();
        const auto* cno = static_cast<const uint8_t*>(cnoTable_.Find(static_cast<uint32_t>(sv)));
        if (sv < 0 || cno == nullptr) {
            continue;
        }
        ++used;
        // The counts come from the signal table, not from this epoch's list. 37 dB-Hz and above is
        // strong, below 28 is weak.
        high += *cno >= 37 ? 1 : 0;
        low += *cno < 28 ? 1 : 0;
        gps += IsGps(static_cast<uint16_t>(sv)) ? 1 : 0;
        if (rangeAid_ != nullptr && rangeAid_->HasUsableEph(static_cast<uint16_t>(sv), lms)) {
            ++withEph;
        }
    }
    // Geometry factor times the RMS of the range errors: with errors of 30 m, eight SVs give 30 m
    // and five give 120 m. 65535 stands for "no estimate".
    const uint32_t estAcc =
        summed != 0 ? static_cast<uint32_t>(hdop * std::sqrt(sumSq / summed)) : 65535u;
    const int32_t acc = request_ != nullptr ? request_->accuracyM : 0;
    // Detected multipath is tolerated when more than five GPS SVs are in the table.
    const bool mpOk = mpDetected_ == 0 || gps > 5;
    bool good = false;
    if (mpOk && (static_cast<int32_t>(n) - low > 4 || n > 6)) {
        // An accuracy request below 1 m can never be called good here, nor can an epoch without
        // confirmed time.
        good = hdop != 100 && acc >= 1 && timeUncMs_ <= kTimeConfirmed &&
               static_cast<int64_t>(estAcc) <= acc;
    }
    lxpe_Log(
        kZoneMeas,
        "<HdlrMeas::SetSIG>[bGoodMeas=%c][iNumSvIds=%d][iHdop=%d][m_ulTimeUncMs=%lu][EstAcc=%lu,"
        "AccMsk=%ld]\n",
        good ? 'T' : 'F', n, hdop, timeUncMs_, estAcc, acc);
    LxPeAsstPosLla refPos;
    // A position is within reach only with usable ephemerides for four SVs, a reference position
    // and known time. In that case posPending holds the answer back until SetFixStatus reports a
    // fix that meets the request.
    const bool posPossible = withEph >= 4 && refPos_ != nullptr &&
                             refPos_->GetPos(&refPos) != LxPeAsstPosMgr::INVALID &&
                             time_ != nullptr && time_->IsTimeKnown();
    const bool posAsked = request_ != nullptr && request_->enhanced != 0 && posPossible;
    const bool posPending = posPossible && posValid_ == 0;
    const bool posReady = posValid_ != 0 && posAsked;
    const bool measWithoutTime = (platformFlags_ & kPsfMeasWithoutTime) != 0;
    bool gvm = false;
    if (request_ == nullptr || request_->ctime == 0) {
        // A valid fix on an enhanced request replaces the accuracy verdict, but five SVs and
        // freedom from multipath are still required.
        if (posReady && used >= 5 && mpDetected_ == 0 && high != 5) {
            gvm = true;
        } else {
            gvm = !posAsked && good && !(high == 5 && gps - low < 6) && !posPending;
        }
    } else {
        if (posReady && used > 4 && mpDetected_ == 0 && high != 5) {
            gvm = true;
        } else if (posAsked) {
            // For these requests the platform flag lets six SVs in the table stand in for a good
            // verdict, so a measurement can go out without confirmed time.
            gvm = false;
        } else if ((!good && (!measWithoutTime || used < 6)) || high == 5) {
            gvm = false;
        } else {
            gvm = !posPending;
        }
        lxpe_Log(kZoneMeas, "PSF_EM = 0x%lX\n", platformFlags_ & kPsfMeasWithoutTime);
    }
    uint32_t eam = estAcc > 65535u ? 65535u : estAcc;
    const uint32_t timeoutMs =
        request_ != nullptr && request_->timeoutSec > 0 ? request_->timeoutSec * 1000u : 0;
    lxpe_Log(kZoneAnswer,
             "<HdlrMeas>[PosV=%c][bGM=%c][bGVM=%c][MPD=%c][PerExp=%c][ToExp=%c][ElpTm=%lu/%lu]"
             "[EAm=%hu][Tunc=%lu][cnt A%d D%d H%d L%d]\n",
             !posAsked ? 'B' : (posValid_ != 0 ? 'T' : 'F'), good ? 'T' : 'F', gvm ? 'T' : 'F',
             mpDetected_ != 0 ? 'T' : 'F', periodExpired_ != 0 ? 'T' : 'F',
             TimeoutExpired() ? 'T' : 'F', GetReqElapsedTimeMs(), timeoutMs, eam, timeUncMs_, n,
             used, high, low);
    // While a longer request is still running, an estimate that lacks time, a wanted fix or clear
    // signals is reported as 65535 rather than as a number the client might rely on.
    if (request_ != nullptr && request_->timeoutSec >= 11 && !TimeoutExpired() &&
        request_->periodMs <= 5000) {
        if (!(mpOk && timeUncMs_ < kTimeUnconfirmed && !posPending)) {
            eam = 65535;
        }
    }
    // Early answers are no better than those of a few more seconds.
    if (lms - startLms_ < kNoAnswerBeforeMs) {
        gvm = false;
    }
    goodValidMeas_ = gvm ? 1 : 0;
    if (TimeoutExpired() || goodValidMeas_ != 0 || periodExpired_ != 0) {
        Answer(msmt, static_cast<uint16_t>(eam), posAsked);
    }
}

// Builds the report, hands it to the client and logs it. Without a callback nothing is built,
// counted or recorded.
void LxPeRqHdlrMeas::Answer(const LxPeMsmtMgr& msmt, uint16_t estimatedAccuracy, bool posAsked) {
    lxpe_Log(kZoneAnswer, "RequestResponse ");
    LxRequest::Dump(request_, kZoneAnswer);
    bool fineTime = false;
    if (time_ != nullptr && time_->PreciseTimeReceived() && kf_ != nullptr &&
        kf_->HasFineTimeFix() && kf_->GetEstimatedAccuracyM() < 110.0) {
        fineTime = true;
        lxpe_Log(kZoneAnswer, "Fine Time EMSA, EstErro %d\n",
                 static_cast<int32_t>(kf_->GetEstimatedAccuracyM()));
    }
    if (request_ == nullptr || request_->onMeasurement == nullptr) {
        return;
    }
    LxMsaMeasReport report;
    GetMeas(msmt, &report, !posAsked, fineTime);
    report.estimatedAccuracyM = estimatedAccuracy;
    ++answers_;
    // The report lives on this stack frame, so the pointer is valid only during the callback.
    request_->onMeasurement(request_, &report);
    lxpe_Log(kZoneAnswer, "MSAMEASHeader: %ld, %d, %lu, %hu, %lu\n", report.timeUncertaintyMs, id_,
             report.msOfWeek, report.estimatedAccuracyM, report.count);
    for (uint32_t i = 0; i < report.count; ++i) {
        const LxMsaMeasReport::Entry& e = report.entries[i];
        lxpe_Log(kZoneAnswer, "MSAMEAS: %lu, %lu, %ld, %lu, %lu, %lu, %lu, %lu\n", e.satelliteId,
                 e.cn0DbHz, e.doppler, e.wholeChips, e.fractionalChips, e.multipath,
                 e.rmsErrorIndex, e.zero);
    }
    LxMsaMeasRecord record;
    record.requestId = id_;
    record.report = report;
    record.kind = LxMsaMeasRecord::kKindAnswer;
    record.ToSlogIfEnabled(nullptr, 0);
    if (fineTime) {
        // The fine-time variant goes to the log only.
        GetMeas(msmt, &record.report, false, false);
        record.report.estimatedAccuracyM =
            static_cast<uint16_t>(kf_ != nullptr ? kf_->GetEstimatedAccuracyM() : 65535.0);
        record.kind = LxMsaMeasRecord::kKindFineTime;
        record.ToSlogIfEnabled(nullptr, 0);
    }
}

// Converts one measurement into a report entry. A false return leaves the report as it was. The
// caller must make sure that there is room for another entry.
bool LxPeRqHdlrMeas::AddEntry(LxMsaMeasReport* report, const LxMeSigMeas& m, double commonBiasMs,
                              double oscOffset, uint32_t gpsMeasured, float maxPower,
                              float floorDbm, bool propagated) {
    const uint16_t sv = m.svId;
    // Without a range aid generator the kind is 4, which refuses the SV, so the report gets no
    // entries.
    const uint32_t kind = rangeAid_ != nullptr ? rangeAid_->GetAidSourceKind(sv) : 4;
    if (kind < 1 || kind > 3) {
        lxpe_Log(kZoneAnswer, "No good aiding for MSA svId(%d)\n", sv);
        return false;
    }
    StoreEntry& stored = store_[sv];
    float power = m.signalStrengthDbm;
    if (reportedSvs_.IsNotMember(sv) == 0 && stored.powerDbm > power) {
        power = stored.powerDbm;
        // A remembered peak fades by 0.1 dB each time it is used, so an SV that stays weak
        // gradually returns to its measured power.
        stored.powerDbm -= 0.1f;
    }
    // The looser of the two limits governs. With a strongest signal of -135 dBm, -157 passes as
    // within 24 dB; with -125 the limit would be -149, but -151 still passes above a floor of
    // -153.
    if (!(power >= maxPower - 24.0f || power > floorDbm)) {
        lxpe_Log(kZoneAnswer, "Cross Correlation SV(%d) kicked out\n", sv);
        return false;
    }
    lxpe_Log(kZoneAnswer, propagated ? "<GetMeasProp> PRN %02d\n" : "<GetMeasNoProp> PRN %02d\n",
             sv);
    // Works in milliseconds and keeps only the part within one code period. A code time of 71.2503
    // ms with a bias of -0.0003 gives 71.25, so the phase is 0.75, or 767 chips and 256/1024.
    const double x = commonBiasMs + lxpe_meas::CodeTimeS(m) * 1000.0;
    double phase = 1.0 - Frac(x);
    const double smoothedMs = smoothed_ != nullptr ? smoothed_->GetSmoothedMs(sv) : 0.0;
    // A smoothed value of 0 means there is none. One that differs from the raw phase by more than
    // 0.01 ms, about 3 km of range, is rejected in favour of the raw phase.
    if (smoothedMs != 0.0 && !propagated) {
        const double y = 1.0 - Frac(commonBiasMs + smoothedMs);
        if (std::fabs(y - phase) <= 0.01) {
            lxpe_Log(kZoneAnswer, "m_dAccRngSubMs: Use avg value %.5f\n", y);
            phase = y;
        } else {
            lxpe_Log(
                kZoneAnswer,
                "m_dAccRngSubMs: Do not use avg value - suspect smoothed psuedorange. There is "
                "likely a problem with the code-carrier smoothing.\n");
        }
    } else {
        lxpe_Log(kZoneAnswer, "m_dAccRngSubMs: Do not use avg value\n");
    }
    double errM = m.prSigmaS * kSpeedOfLight;
    if (errM > kMaxMeasuredRmsM) {
        lxpe_Log(kZoneAnswer, "<LxPeRqHdlrMeas::GetMeas, force RMS> PRN %02d, %.8fs, %.8f, %.3f\n",
                 sv, m.prSigmaS, m.doppler, errM);
        // With more than five GPS SVs measured, a poor range can be dropped. Otherwise the SV is
        // kept for geometry with the error set to kForcedRmsM.
        if (gpsMeasured > 5) {
            return false;
        }
        errM = kForcedRmsM;
    }
    LxMsaMeasReport::Entry& e = report->entries[report->count];
    e.satelliteId = sv - 1u;
    const double cn0 = static_cast<double>(power) + 174.0;
    e.cn0DbHz = static_cast<uint32_t>(cn0 < 0.0 ? 0.0 : cn0);
    // Scales the relative Doppler to steps of 0.2 Hz, so 1000 Hz is sent as 5000. The oscillator
    // offset is added first.
    e.doppler = static_cast<int32_t>((m.doppler + oscOffset) * kGpsCarrierHz * 5.0);
    PhaseToChips(phase, &e.wholeChips, &e.fractionalChips);
    // Uses the held level from the store, not this epoch's own.
    const int32_t mp = stored.multipath;
    e.multipath = mp >= 1 && mp <= 3 ? static_cast<uint32_t>(mp) : 0;
    e.rmsErrorIndex = RmsIndex(errM);
    e.zero = 0;
    ++report->count;
    return true;
}

void LxPeRqHdlrMeas::GetMeas(const LxPeMsmtMgr& msmt, LxMsaMeasReport* report, bool /*wantMeas*/,
                             bool fineTime) {
    std::memset(report, 0, sizeof(*report));
    const uint32_t lms = msmt.GetMsmtLms();
    double commonBiasMs = 0.0;
    double oscOffset = 0.0;
    if (time_ != nullptr) {
        LxPeGpsTimeMs corrected;
        double accuracyS = 0.0;
        time_->LmsToCorrectedGps(static_cast<double>(lms), &corrected, nullptr, &accuracyS);
        // The bias is the negated part of GPS time below a millisecond: 250 us and 500 ns give
        // -0.2505 ms. With poorer time it stays 0 and the phases remain uncorrected.
        if (UncMs(corrected.uncUs) < kTimeConfirmed) {
            commonBiasMs = -(corrected.usOfMs / 1000.0 + corrected.nsOfUs / 1e6);
            lxpe_Log(kZoneAnswer, "MSACommonBias: %lu, %lu, %hu, %hu, %.3f,%.5f\n", lms,
                     corrected.msOfWeek, corrected.usOfMs, corrected.nsOfUs, accuracyS,
                     commonBiasMs);
        }
        double oscUnc = 0.0;
        if (osc_ != nullptr) {
            osc_->GetOscOff(&oscOffset, &oscUnc);
        }
        // Must be settled before MeasQa and the power floor below, which both read it.
        earlyDate_ = 0;
        if (time_->IsTimeKnown()) {
            LxPeGpsTimeMs gps;
            time_->LmsToGps(lms, &gps);
            LxPeUtcDate utc;
            time_->GpsToUtcDate(gps, &utc);
            earlyDate_ = utc.year < 2010 ? 1 : 0;
        }
    }
    uint32_t used = 0;
    LxArrayIter it;
    it.Begin(&cnoTable_);
    while (it.HasNext()) {
        used += it.Next() >= 0 ? 1 : 0;
    }
    const bool measWithoutTime = (platformFlags_ & kPsfMeasWithoutTime) != 0;
    // If the time is not good enough, the report goes out with its header but no entries.
    bool timeOk = false;
    if (request_ == nullptr || request_->ctime == 0) {
        timeOk = timeUncMs_ < kTimeUnconfirmed || measWithoutTime;
    } else {
        timeOk = !(timeUncMs_ > kTimeOneSource && used < 5) || measWithoutTime;
    }
    lxpe_Log(kZoneMeas, "LxPeRqHdlrMeas::GetMeas m_bPosValid = %s\n",
             posValid_ != 0 ? "true" : "false");
    float maxPower = -200.0f;
    uint32_t gpsMeasured = 0;
    for (uint16_t i = 0; i < msmt.GetMeasuredCount(); ++i) {
        const LxMeSigMeas* m = msmt.GetMeasuredAt(i);
        if (m != nullptr && IsGps(m->svId)) {
            ++gpsMeasured;
            maxPower = m->signalStrengthDbm > maxPower ? m->signalStrengthDbm : maxPower;
        }
    }
    report->timeUncertaintyMs = timeUncMs_;
    if (timeOk) {
        LxSet96 chosen;
        MeasQa(msmt, &chosen);
        const float floorDbm = fineTime && earlyDate_ != 0 ? -156.0f : -153.0f;
        LxSet96 usedSvs;
        for (uint16_t sv = 1; sv <= 32 && report->count < LxMsaMeasReport::kMaxEntries; ++sv) {
            if (chosen.IsNotMember(sv) != 0) {
                continue;
            }
            const LxMeSigMeas* m = msmt.GetMeas(sv, true, false);
            if (m == nullptr || m->Has(LxMeSigMeas::kPropagated)) {
                continue;
            }
            // Marked before AddEntry can refuse it, so a refused SV that is still in reportedSvs_
            // is not brought back from the store below.
            usedSvs.Add(sv);
            const bool propagated = msmt.GetValidSet().IsNotMember(sv) != 0;
            AddEntry(report, *m, commonBiasMs, oscOffset, gpsMeasured, maxPower, floorDbm,
                     propagated);
        }
        // Too few: SVs lost a moment ago are reported from their stored values.
        for (uint16_t sv = 1; sv <= 32 && report->count < 5; ++sv) {
            if ((reportedSvs_.IsNotMember(sv) == 0) == (usedSvs.IsNotMember(sv) == 0)) {
                continue;
            }
            StoreEntry& s = store_[sv];
            const double ageS = static_cast<double>(lms - s.lms) / 1000.0;
            lxpe_Log(kZoneAnswer, "<GetStoredMeasProp> PRN %02d, %.3fs\n", sv, ageS);
            // Five seconds is the limit for extrapolation. Removing the SV keeps it out until it
            // is measured again.
            if (ageS >= 5.0) {
                reportedSvs_.Remove(sv);
                continue;
            }
            const uint32_t kind = rangeAid_ != nullptr ? rangeAid_->GetAidSourceKind(sv) : 4;
            if (kind < 1 || kind > 3 ||
                !(s.powerDbm >= maxPower - 24.0f || s.powerDbm > floorDbm)) {
                continue;
            }
            double p = s.codePhaseS;
            if (p < 1.0) {
                p += ageS;
            }
            const double x = commonBiasMs + (p + ageS * s.doppler) * 1000.0;
            // The error grows with age by the Doppler uncertainty: 1e-7 s with 1e-8 after 3 s is
            // 1.3e-7 s, about 39 m.
            double errM = (s.sigmaS + ageS * s.dopplerUnc) * kSpeedOfLight;
            if (errM > 110.0) {
                lxpe_Log(kZoneAnswer, "<GetStoredMeasProp> PRN %02d, %.8fs, %.8f, %.3f\n", sv,
                         s.sigmaS, s.doppler, errM);
                if (report->count > 4) {
                    continue;
                }
                errM = 110.0;
            }
            LxMsaMeasReport::Entry& e = report->entries[report->count++];
            e.satelliteId = sv - 1u;
            const double cn0 = static_cast<double>(s.powerDbm) + 174.0;
            e.cn0DbHz = static_cast<uint32_t>(cn0 < 0.0 ? 0.0 : cn0);
            e.doppler = static_cast<int32_t>((s.doppler + oscOffset) * kGpsCarrierHz * 5.0);
            PhaseToChips(1.0 - Frac(x), &e.wholeChips, &e.fractionalChips);
            e.multipath =
                s.multipath >= 1 && s.multipath <= 3 ? static_cast<uint32_t>(s.multipath) : 0;
            e.rmsErrorIndex = RmsIndex(errM);
        }
    }
    // Advances the time from the LMS it was set at to this epoch. The extra week keeps the
    // unsigned sum from going below zero: 604799000 set at LMS 5000 and read at 8000 wraps to
    // 2000.
    const uint64_t tow =
        (static_cast<uint64_t>(timeGpsTowMs_) + kWeekMs - timeAsicLms_ % kWeekMs + lms) % kWeekMs;
    report->msOfWeek = static_cast<uint32_t>(tow);
    report->msOfWeekMod14400000 = report->msOfWeek % 14400000u;
}

// Chooses the SVs for the report by ranking them with Metric and cutting the poor tail. It also
// withdraws measured SVs that it refuses from reportedSvs_.
void LxPeRqHdlrMeas::MeasQa(const LxPeMsmtMgr& msmt, LxSet96* out) {
    struct Candidate {
        uint16_t sv;
        double metric;
        int32_t multipath;
    };
    Candidate list[LxMeMsmtSet::kMaxMeas];
    uint32_t count = 0;
    LxSet96 measured;
    for (uint16_t i = 0; i < msmt.GetMeasuredCount() && count < LxMeMsmtSet::kMaxMeas; ++i) {
        const LxMeSigMeas* m = msmt.GetMeasuredAt(i);
        if (m == nullptr || !IsGps(m->svId)) {
            continue;
        }
        // Recorded before the metric is judged, so an SV left out of the ranking is still
        // withdrawn at the end.
        measured.Add(m->svId);
        const double metric = Metric(*m);
        if (metric > 0.0) {
            list[count++] = Candidate{m->svId, metric, lxpe_meas::Multipath(*m)};
        }
    }
    if (measured.Count() < 5) {
        // Too few in this epoch: those the manager keeps propagated join in.
        const LxSet96& stored = msmt.GetStoredSet();
        for (uint16_t sv = 1; sv <= 32 && count < LxMeMsmtSet::kMaxMeas; ++sv) {
            if (stored.IsNotMember(sv) != 0 || measured.IsNotMember(sv) == 0) {
                continue;
            }
            const LxMeSigMeas* m = msmt.GetMeas(sv, true, false);
            if (m == nullptr) {
                continue;
            }
            lxpe_Log(kZoneAnswer, "<PropMeasQa> PRN %02d\n", sv);
            const double metric = Metric(*m);
            if (metric > 0.0) {
                list[count++] = Candidate{sv, metric, lxpe_meas::Multipath(*m)};
            }
        }
    }
    // Insertion sort by rising metric; equal metrics keep their order, and the list is short.
    for (uint32_t i = 1; i < count; ++i) {
        const Candidate c = list[i];
        uint32_t j = i;
        while (j > 0 && list[j - 1].metric > c.metric) {
            list[j] = list[j - 1];
            --j;
        }
        list[j] = c;
    }
    uint32_t taken = 0;
    const double stopMetric = earlyDate_ != 0 ? 1000.0 : 100000.0;
    const uint32_t keepAtLeast = earlyDate_ != 0 ? 7 : 5;
    while (taken < count) {
        // The comparison is strict, so six SVs, or eight with an early date, are taken whatever
        // their metric. As the list is sorted, the first one over the limit ends the selection.
        if (taken > keepAtLeast && list[taken].metric >= stopMetric) {
            lxpe_Log(kZoneAnswer, earlyDate_ != 0 ? "<HdlrMeas::MeasQa><Exit=8>\n"
                                                  : "<HdlrMeas::MeasQa><Exit=6>\n");
            break;
        }
        ++taken;
    }
    out->Clear();
    for (uint32_t i = 0; i < taken; ++i) {
        out->Add(list[i].sv);
    }
    if (earlyDate_ == 0) {
        uint32_t left = taken;
        // Walks from the worst end, so the poorest level 3 SVs go first, and stops when five are
        // left.
        for (uint32_t i = taken; i > 0 && left > 5; --i) {
            if (list[i - 1].multipath == 3) {
                lxpe_Log(kZoneAnswer, "<SvQa> Remove PRN %02d, high MP\n", list[i - 1].sv);
                out->Remove(list[i - 1].sv);
                --left;
            }
        }
    }
    for (uint16_t sv = 1; sv <= 32; ++sv) {
        // An SV measured now but refused must not return through its stored values. One not
        // measured in this epoch stays available for that.
        if (measured.IsNotMember(sv) == 0 && out->IsNotMember(sv) != 0) {
            reportedSvs_.Remove(sv);
        }
    }
}

// Ends the request after a good measurement, at the response time or once done; until then it
// leaves the request running. complete_ is set before the callback, so OnEpoch already ignores
// further epochs.
void LxPeRqHdlrMeasSingleShot::Cleanup() {
    if (goodValidMeas_ == 0 && !ResponseTimeReached() && done_ == 0) {
        return;
    }
    complete_ = 1;
    if (request_ != nullptr && request_->onStop != nullptr) {
        request_->onStop(request_, 0);
    }
}

// The last fix starts at the request's own time, which gives the period a defined origin before
// anything has been answered.
LxPeRqHdlrMeasPeriodic::LxPeRqHdlrMeasPeriodic(LxRequest* request, uint32_t now, uint16_t id,
                                               LxPeNmeaGen* nmea, const LxPeRqHdlrLinks& links,
                                               const LxPeReqBag* smoothed)
    : LxPeRqHdlrMeas(request, now, id, nmea, links, smoothed), lastFixLms_(now) {}

// Tells whether an answer is due, slightly early so that it is not put off to a later epoch. The
// first period has a margin of 1000 ms, later ones 300 ms: with a period of 5000, the first
// expires from 4001 ms elapsed and later ones from 4701 ms after the last fix.
bool LxPeRqHdlrMeasPeriodic::IsPeriodExpired() const {
    if (done_ != 0) {
        return false;
    }
    const uint32_t period = request_ != nullptr ? request_->periodMs : 0;
    const uint32_t elapsed = GetReqElapsedTimeMs();
    lxpe_Log(kZonePeriod,
             "<LxPeRqHdlrMeasPeriodic><GetCurrentTimeLms=%lu><m_ulLastFixLms=%lu>"
             "<GetReqElapsedTimeMs=%lu><GetPeriodMs=%lu> \n",
             currentLms_, lastFixLms_, elapsed, period);
    if (firstPeriod_ != 0) {
        // The 64-bit sum cannot overflow, however long the request has run.
        return static_cast<uint64_t>(elapsed) + 1000 > period;
    }
    return currentLms_ + 300u - lastFixLms_ > period;
}

// In the first period every epoch is evaluated, so a good answer can go out early. Later, epochs
// before the expiry are skipped altogether, and the time, store and signal table are not refreshed
// in between. periodExpired_ is set before the base call because that call reads it to force an
// answer.
void LxPeRqHdlrMeasPeriodic::OnEpoch(LxPeMsmtMgr* msmtMgr) {
    periodExpired_ = IsPeriodExpired() ? 1 : 0;
    if (firstPeriod_ == 0 && periodExpired_ == 0) {
        return;
    }
    LxPeRqHdlrMeas::OnEpoch(msmtMgr);
    if (goodValidMeas_ != 0 || periodExpired_ != 0) {
        // The next period counts from this epoch, so an early first answer moves the whole
        // schedule forward.
        lastFixLms_ = currentLms_;
        firstPeriod_ = 0;
    }
}

// Answers do not end a periodic request; only done_ or the end timeout does. Finish runs before
// the client's stop callback.
void LxPeRqHdlrMeasPeriodic::Cleanup() {
    if (done_ == 0 && endTimeout_ == 0) {
        return;
    }
    complete_ = 1;
    Finish();
    if (request_ != nullptr && request_->onStop != nullptr) {
        request_->onStop(request_, 0);
    }
}
