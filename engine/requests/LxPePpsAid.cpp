/*
 * Works out once per epoch where the GPS second lies on the measurement engine's clock, in
 * milliseconds, and hands that to LxMeasEng. Update collects the platform time, has stale range
 * aiding regenerated and lets SelectCandidate weigh the measured SVs; it then uses the fix, the
 * candidate or the coasted last value, in that order. delta_ carries the result to the next epoch
 * and also supplies the whole milliseconds for class B and C candidates. SetSettings has to come
 * first with a nonzero ena and maxUncNs, otherwise Update returns 0 at once.
 */
#include "engine/requests/LxPePpsAid.h"

#include <cfloat>
#include <climits>
#include <cmath>

#include "engine/frame/LxUtils.h"

namespace {

constexpr uint8_t kZone = 79;
// Status members of a measurement.
constexpr uint32_t kBitCode = 1;
constexpr uint32_t kBitB = 3;
constexpr uint32_t kBitT = 5;
// A class C candidate must stay the strongest for longer than this.
constexpr uint32_t kTenureS = 4;

// Arguments are evaluated even when the zone is off, so none may carry a needed side effect.
template <typename... Args>
void Log(const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(kZone)) {
        LxUtils::Log(LxUtils::Instance(), kZone, format, args...);
    }
}

bool Has(const LxMeSigMeas& meas, uint32_t bit) {
    return meas.statusFlags.IsNotMember(bit) == 0;
}

}  // namespace

// DBL_MAX and -DBL_MAX mark values not known yet. INT_MIN in tenPower_ lets the first class C
// contender clear the 1 dB margin in Tenure.
LxPePpsAid::LxPePpsAid(LxPePpsLinks* links, LxMeasEng* measEng)
    : links_(links),
      measEng_(measEng),
      candDelta_(DBL_MAX),
      prevSubMs_(-DBL_MAX),
      delta_(DBL_MAX),
      tenPower_(INT_MIN) {}

void LxPePpsAid::SetSettings(uint8_t ena, int32_t offNs, uint32_t width, uint32_t maxUncNs,
                             uint32_t oscDriftNs) {
    ena_ = ena;
    off_ = offNs;
    width_ = width;
    maxUnc_ = maxUncNs;
    oscDrift_ = oscDriftNs;
}

void LxPePpsAid::SetPlatformTime(const LxPeUtcDate* time) {
    if (time != nullptr) {
        platformTime_ = *time;
    }
}

uint8_t LxPePpsAid::Update(LxPeFixReport* fixReport) {
    if (ena_ == 0 || maxUnc_ == 0 || fixReport == nullptr) {
        return 0;
    }
    fixReport_ = fixReport;
    fixTime_ = fixReport->gpsTime;
    // The host may answer inside this call, so platformTime_ is read only afterwards and then
    // blanked; one answer reaches one report.
    links_->RequestPlatformTime();
    fixReport->ppsPlatformTime = platformTime_;
    platformTime_ = LxPeUtcDate();

    // Measured SVs whose aiding was not generated this epoch get it now.
    const LxSet96 measured = links_->MeasuredSvs();
    LxSet96 stale;
    LxSetIter it(measured);
    for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        if (links_->RangeAid(sv) != nullptr && !links_->RangeAidGenerated(sv)) {
            stale.Add(sv);
        }
    }
    for (uint8_t n = stale.Count(); n > 0; --n) {
        links_->RangeAidRegenerate(fixReport->lms);
    }

    // Needed even with a good fix, since the candidate's delta checks the fix's millisecond below.
    SelectCandidate();

    const uint64_t fixUncNs = static_cast<uint64_t>(fixTime_.uncUs) * 1000u;
    double delta = delta_;
    if (fixReport->fixValid != 0 && fixUncNs <= maxUnc_) {
        // Milliseconds into the second: msOfWeek 345600250 with usOfMs 500 gives 250.5.
        delta = (fixTime_.msOfWeek % 1000u) + fixTime_.usOfMs * 0.001 + fixTime_.nsOfUs * 1e-6;
        if (candidateSv_ != 0 && std::fabs(candDelta_ - delta) > 0.5) {
            Log("PPS:: ms jump correction applied - Delta := %g\n", candDelta_);
            delta = candDelta_;
        }
        state_.timeFromFix = 1;
        state_.timeFromSv = 0;
        state_.uncertaintyNs = static_cast<uint32_t>(fixUncNs);
    } else if (candidateSv_ != 0) {
        delta = candDelta_;
        state_.timeFromFix = 0;
        state_.timeFromSv = 1;
        state_.uncertaintyNs = aidUncNs_;
    } else if (state_.uncertaintyNs != 0 && delta_ != DBL_MAX) {
        double offset = 0.0;
        double unc = 0.0;
        links_->GetOscOff(&offset, &unc);
        // Coasting takes off the drift over 1000 ms: an offset of 1e-7 moves delta by 0.0001 ms.
        delta = delta_ - offset * 1000.0;
        if (offset != lastOscOff_) {
            Log("PPS: OscOffPpu %g -> %g\n", lastOscOff_ * 1e9, offset * 1e9);
            lastOscOff_ = offset;
        }
        // Summed in 64 bits and capped, so a large sum cannot wrap to a small value that passes
        // the limit below.
        const uint64_t grown = static_cast<uint64_t>(state_.uncertaintyNs) + oscDrift_;
        state_.uncertaintyNs = grown > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(grown);
        state_.timeFromFix = 0;
        state_.timeFromSv = 0;
        // delta_ and the grown uncertainty are kept, so with unchanged settings later epochs end
        // here too until a fix or a candidate takes over.
        if (state_.uncertaintyNs > maxUnc_) {
            if (measEng_ != nullptr) {
                measEng_->SetPpsAiding(false, 0.0, 0.0, 0.0);
            }
            fixReport->ppsState = state_;
            return 1;
        }
    }
    if (delta == DBL_MAX) {
        // Nothing has fixed the second yet: there is no delta to hand on.
        state_.platformTimeRequested = 0;
        fixReport->ppsState = state_;
        return 1;
    }
    // Saved before off_ is added; otherwise coasting would add the offset again in each epoch.
    delta_ = delta;

    // off_ is in nanoseconds. The wrap picks the nearer second: 750.25 becomes -249.75 and is
    // passed on, negated, as 249.75.
    delta += off_ / 1e6;
    if (delta > 500.0) {
        delta -= 1000.0;
        Log("PPS: Delta decrease 1ms\n");
    } else if (delta < -500.0) {
        delta += 1000.0;
        Log("PPS: Delta increase 1ms\n");
    }
    Log("PPS:: SetPpsAiding(ena %c, timestamp %lu, delta %g, 1000)\n", ena_ != 0 ? 'T' : 'F',
        static_cast<unsigned long>(fixReport->lms), -delta);
    if (measEng_ != nullptr) {
        measEng_->SetPpsAiding(ena_ != 0, static_cast<double>(fixReport->lms), -delta, 1000.0);
    }
    state_.platformTimeRequested = 0;
    fixReport->ppsState = state_;
    return 1;
}

// Accepts when the smaller of the aid's and the fix's uncertainty is within maxUnc_, and leaves
// that one in aidUncNs_. With a limit of 1000 ns and a fix at 2000 ns, an aid at 500 passes and
// one at 1500 fails. Callers test this last, so aidUncNs_ changes only for an SV that is then
// picked.
bool LxPePpsAid::AidUncertaintyOk(const LxMeSatAid& aid) {
    const double u = aid.rxTimeOffsetUncS * 1e9;
    const uint64_t g = static_cast<uint64_t>(fixTime_.uncUs) * 1000u;
    if (u <= static_cast<double>(maxUnc_) && u <= static_cast<double>(g)) {
        aidUncNs_ = static_cast<uint32_t>(u);
        Log(", aid uncty %lu ns OK", static_cast<unsigned long>(aidUncNs_));
        return true;
    }
    if (maxUnc_ < g) {
        Log(", uncty %lu high", static_cast<unsigned long>(g));
        return false;
    }
    aidUncNs_ = static_cast<uint32_t>(g);
    Log(", GPST uncty %lu ns OK", static_cast<unsigned long>(aidUncNs_));
    return true;
}

// Decides whether a class C SV has led long enough. tenCand_ is the SV being timed and tenSv_ the
// one that holds the tenure; the holder keeps its answer of true while a challenger is timed. A
// challenger must beat tenPower_ by more than 1 dB to start.
bool LxPePpsAid::Tenure(uint32_t svId, uint32_t timeS, int32_t power) {
    uint32_t count = 0;
    bool answer = false;
    bool quiet = false;
    if (svId == tenSv_) {
        Log("*");
        if (svId != tenCand_) {
            return true;
        }
        count = tenCount_;
        answer = true;
        quiet = count > kTenureS;
    } else if (svId != tenCand_) {
        if (static_cast<int64_t>(power) <= static_cast<int64_t>(tenPower_) + 1) {
            return false;
        }
        Log(", Pwr>Tnt(%ld) => Tnt", static_cast<long>(tenPower_));
        tenCand_ = svId;
        tenStart_ = timeS;
        count = 0;
    } else {
        count = tenCount_;
        quiet = count > kTenureS;
    }
    if (!quiet) {
        Log(", Tnt %ds", static_cast<int>(tenCount_));
    }
    uint32_t next = count + 1;
    // tenCount_ counts calls, so more seconds than calls means a gap and restarts the timing.
    // Called each second from 100, a contender reaches count 5 at 105 and takes the tenure there.
    if (timeS - tenStart_ > count) {
        Log(", ->Tnt");
        tenStart_ = timeS;
        next = 1;
    } else if (count > kTenureS) {
        Log("*");
        tenSv_ = svId;
        answer = true;
    }
    tenPower_ = power;
    tenCount_ = next;
    return answer;
}

// Class T beats B and B beats C; within a class a later SV must be more than 1 dB stronger, which
// stops flapping between near equals.
void LxPePpsAid::SelectCandidate() {
    candidateSv_ = 0;
    aidUncNs_ = 0xFFFFFFFFu;
    candDelta_ = DBL_MAX;
    const LxSet96 measured = links_->MeasuredSvs();
    Log("PPS:: %u SVs: ", static_cast<unsigned>(measured.Count()));
    int32_t bestPower = -1000;
    Class cls = kNone;
    const uint32_t fixLms = fixReport_ != nullptr ? fixReport_->lms : 0;
    LxSetIter it(measured);
    for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        const LxMeSigMeas* meas = links_->CurrMeas(sv);
        const LxMeSatAid* aid = links_->RangeAid(sv);
        if (meas == nullptr || aid == nullptr) {
            continue;
        }
        Log("[%u%c%c", sv, Has(*meas, kBitB) ? 'B' : 'b', Has(*meas, kBitT) ? 'T' : 't');
        const int32_t power = static_cast<int32_t>(meas->signalStrengthDbm);
        const double diffMs = (meas->transmitTimeS - aid->rxTimeOffsetS) * 1000.0;
        const bool deltaKnown = delta_ != DBL_MAX;
        Class picked = kNone;
        if (candidateSv_ == 0 || cls != kClassT || power > bestPower + 1) {
            if (Has(*meas, kBitB) && Has(*meas, kBitT) && AidUncertaintyOk(*aid)) {
                cls = kClassT;
                candidateSv_ = sv;
                bestPower = power;
                // Class T needs no earlier delta, as it yields the full position within the
                // second.
                candDelta_ = std::fmod(diffMs, 1000.0);
                picked = kClassT;
            }
        }
        if (picked == kNone &&
            (candidateSv_ == 0 || cls == kClassC || (cls == kClassB && power > bestPower + 1)) &&
            Has(*meas, kBitB) && deltaKnown && AidUncertaintyOk(*aid)) {
            cls = kClassB;
            candidateSv_ = sv;
            bestPower = power;
            picked = kClassB;
            Log(", B");
        }
        if (picked == kNone && (candidateSv_ == 0 || (cls == kClassC && power > bestPower + 1)) &&
            Has(*meas, kBitCode) && deltaKnown && Tenure(sv, fixLms / 1000u, power) &&
            AidUncertaintyOk(*aid)) {
            cls = kClassC;
            candidateSv_ = sv;
            bestPower = power;
            picked = kClassC;
            Log(", C");
        }
        if (picked == kClassB || picked == kClassC) {
            const double sub = std::fmod(diffMs, 1.0);
            // Classes B and C give only the part below 1 ms; the whole milliseconds come from
            // delta_. With delta_ 250.95 and sub going from 0.95 to 0.05, the sum is 250.05 and
            // the rollover makes it 251.05.
            candDelta_ = sub + (delta_ - std::fmod(delta_, 1.0));
            if (prevSubMs_ != -DBL_MAX) {
                if (sub < 0.25 && prevSubMs_ > 0.75 && prevSubMs_ - sub > 0.75) {
                    candDelta_ += 1.0;
                    Log(", ms rollover Tsubms: sv=%f pre=%f", sub, prevSubMs_);
                } else if (sub > 0.75 && prevSubMs_ < 0.25 && sub - prevSubMs_ > 0.75) {
                    candDelta_ -= 1.0;
                    Log(", ms rollunder Tsubms: sv=%f pre=%f", sub, prevSubMs_);
                }
            }
            prevSubMs_ = sub;
        }
        Log(", %0.0f dBm]", static_cast<double>(meas->signalStrengthDbm));
    }
    if (candidateSv_ != 0) {
        // prevLmsMs_ dates from the last epoch with a candidate: going from lms 5000 to 6010 adds
        // 10 ms.
        const int32_t d = static_cast<int32_t>(fixLms % 1000u) - static_cast<int32_t>(prevLmsMs_);
        candDelta_ += d;
        if (d != 0) {
            Log("PPS:: LMS adj %ldms\n", static_cast<long>(d));
        }
        prevLmsMs_ = fixLms % 1000u;
        Log("PPS:: CandidateSV %d, uncty %lu ns, %ld dBm, delta %g\n", candidateSv_,
            static_cast<unsigned long>(aidUncNs_), static_cast<long>(bestPower), candDelta_);
    }
}
