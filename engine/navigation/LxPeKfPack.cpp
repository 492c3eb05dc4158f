// The filter's measurement entries: the auxiliary packers, the range rates,
// the per-epoch counts and the rules that drop range rates and pseudoranges.

#include <algorithm>
#include <cmath>

#include "engine/assistance/LxPeSatPosMgr.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxPeSatAidList.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeDops.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeSeqSkf.h"
#include "engine/navigation/LxPeZrhCalc.h"

namespace {

constexpr const char* kModule = "lxposeng/poscomp/lxpe_kfposmgr";
constexpr uint8_t kZone = 111;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;
// This is 23 degrees in radians, the heading uncertainty used when the heading is fixed by setting
// and not read from dead reckoning.
constexpr double kFixedHeadingSigmaRad = 0.4014257279586954;
constexpr uint32_t kNavFlagSkfRunning = 1u << 3;
constexpr uint32_t kDrHeadingType = 15;
constexpr uint32_t kDrSpeedType = 14;
constexpr float kNominalStepM = 0.7f;
// Bounds the geometry rows in DopplerHdopOf; range-rate entries beyond 24 usable ones are left out
// of that DOP.
constexpr int kMaxEntries = 24;

// The transmit-to-receive lag assumed per constellation (ms).
uint32_t NominalLagMs(int svId) {
    if (LxPeKF::IsGlonass(svId)) {
        return 73;
    }
    if (LxPeKF::IsSbas(svId)) {
        return 125;
    }
    if (LxPeKF::IsQzss(svId)) {
        return 129;
    }
    return 77;
}

// The zone is tested before the message is formatted, but arguments are evaluated at the call
// either way. An argument with a side effect would therefore run even with logging off.
template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

void Fill(LxPeZrhMeas* entry, int32_t kind, uint32_t lms, double value, double sigma) {
    // Clear has to come first, since it resets the entry and would wipe values written before it.
    entry->Clear();
    entry->kind = kind;
    entry->lms = lms;
    entry->value = value;
    entry->sigma = sigma;
    entry->used = 1;
    entry->used2 = 1;
}

// Ascending by key; the order of equal keys is kept.
void SortByKey(double* keys, int* ids, int n) {
    for (int pass = 0; pass < n; ++pass) {
        bool swapped = false;
        for (int j = 1; j < n; ++j) {
            if (keys[j] < keys[j - 1]) {
                const double k = keys[j];
                keys[j] = keys[j - 1];
                keys[j - 1] = k;
                const int i = ids[j];
                ids[j] = ids[j - 1];
                ids[j - 1] = i;
                swapped = true;
            }
        }
        if (!swapped) {
            return;
        }
    }
}

}  // namespace

// Accepts a time tag with an uncertainty below 100000 us. On refusal both the entry and
// timeUncForDt_ keep their earlier contents. An uncertainty of 20000 us is stored as 0.02 and
// becomes the entry's sigma.
bool LxPeKF::PackDtEntry(LxPeZrhMeas* entry) {
    if (entry == nullptr || links_.msmt == nullptr || !links_.msmt->IsTimeUsable() ||
        timeUncUs_ >= 100000) {
        return false;
    }
    timeUncForDt_ = timeUncUs_ * 1e-6;
    Fill(entry, ZRH_MEAS_DTS, lmsNow_, dts_ * 0.001, timeUncForDt_);
    return true;
}

// The sigma is taken as it is, with no upper limit here. CountNewValidMeas is stricter and counts
// the altitude in cAl only up to 400 m, so an entry can be packed without having been counted.
bool LxPeKF::PackAltEntry(LxPeZrhMeas* entry) {
    if (entry == nullptr || altMeas_.present == 0) {
        return false;
    }
    Fill(entry, ZRH_MEAS_ALT, lmsNow_, altMeas_.altM, altMeas_.sigmaM);
    return true;
}

namespace {

struct DrMotion {
    double heading = 0.0;  // rad
    double headingSigma = 0.0;
    double speed = 0.0;
    double speedSigma = 0.0;
};

// Gathers heading in radians and speed for the two velocity packers. A fixed heading replaces both
// the measured angle and its uncertainty, while the speed still comes from dead reckoning.
DrMotion DrMotionOf(const LxPeDr& dr, bool fixed, double fixedDeg) {
    DrMotion out;
    const LxPeDr::ScalarBlock& heading = dr.Scalar(kDrHeadingType);
    const LxPeDr::ScalarBlock& speed = dr.Scalar(kDrSpeedType);
    if (fixed) {
        out.heading = fixedDeg * kDegToRad;
        out.headingSigma = kFixedHeadingSigmaRad;
    } else {
        out.heading = heading.value * kDegToRad;
        out.headingSigma = heading.second * kDegToRad;
    }
    out.speed = speed.value;
    // The speed uncertainty is held to at most 0.2, so a reported 0.35 enters as 0.2 and 0.1 stays
    // 0.1.
    out.speedSigma = speed.second < 0.2f ? speed.second : 0.2;
    return out;
}

}  // namespace

bool LxPeKF::PackVxEntry(LxPeZrhMeas* entry) const {
    if (entry == nullptr || static_ == 0 || links_.dr == nullptr) {
        return false;
    }
    const DrMotion d = DrMotionOf(*links_.dr, fixedHeading_ != 0, fixedHeadingDeg_);
    const double k = static_cast<double>(links_.dr->GetStepLength() / kNominalStepM) * d.speed;
    const double c = std::cos(d.heading);
    const double s = std::sin(d.heading);
    // The heading error's share of the sigma: the derivative of k cos(heading) is -k sin(heading),
    // and the sign vanishes in the square. The speed error's share is added as an independent
    // variance.
    const double a = k * s * d.headingSigma;
    Fill(entry, ZRH_MEAS_VX, lmsNow_, k * c,
         std::sqrt(a * a + c * c * d.speedSigma * d.speedSigma));
    return true;
}

bool LxPeKF::PackVyEntry(LxPeZrhMeas* entry) const {
    if (entry == nullptr || static_ == 0 || links_.dr == nullptr) {
        return false;
    }
    const DrMotion d = DrMotionOf(*links_.dr, fixedHeading_ != 0, fixedHeadingDeg_);
    const double c = std::cos(d.heading);
    const double s = std::sin(d.heading);
    // The derivative of speed times sin(heading) is speed times cos(heading). At heading 0 the
    // value is 0 and the sigma comes wholly from the heading: a speed of 1.4 with the fixed 23
    // degrees gives about 0.56.
    const double a = d.speed * c * d.headingSigma;
    Fill(entry, ZRH_MEAS_VY, lmsNow_, d.speed * s,
         std::sqrt(a * a + s * s * d.speedSigma * d.speedSigma));
    return true;
}

// The entry mixes units: the value is in degrees and the sigma in metres. Only validity is tested
// here; CountNewValidMeas also tests the uncertainty range and whether the position was already
// consumed before it sets cLoc.
bool LxPeKF::PackLatEntry(LxPeZrhMeas* entry) const {
    if (entry == nullptr || links_.dr == nullptr || !links_.dr->ExtPosValid()) {
        return false;
    }
    const LxPeDr::ExtPos& e = links_.dr->GetExtPos();
    Fill(entry, ZRH_MEAS_LAT, lmsNow_, e.latitudeDeg, e.uncertaintyM);
    return true;
}

// Takes the second uncertainty of the external position, where the latitude entry takes the first;
// degrees and metres are mixed here too.
bool LxPeKF::PackLonEntry(LxPeZrhMeas* entry) const {
    if (entry == nullptr || links_.dr == nullptr || !links_.dr->ExtPosValid()) {
        return false;
    }
    const LxPeDr::ExtPos& e = links_.dr->GetExtPos();
    Fill(entry, ZRH_MEAS_LON, lmsNow_, e.longitudeDeg, e.secondUncertaintyM);
    return true;
}

// Gathers the filter's SVs that have a measurement, in rising id order, and hands pointers into
// meas_ and tracks_ to the overload that does the packing. With one slot per id the local array
// cannot overflow.
int LxPeKF::PackSkfMeas_FPR(LxPeZrhMeas* out, int limit) {
    LxPeKfFprInput svs[kSvIds];
    int n = 0;
    for (int id = 1; id <= kSvIds; ++id) {
        // IsNotMember returning 0 means the SV is in the set; the same double negative is used
        // throughout these methods.
        if (kfSvs_.IsNotMember(id) == 0 && measPresent_[id - 1] != 0) {
            svs[n].meas = &meas_[id - 1];
            svs[n].track = &tracks_[id - 1];
            ++n;
        }
    }
    return PackSkfMeas_FPR(svs, n, out, limit);
}

int LxPeKF::PackSkfMeas_RR_SvId(LxPeZrhMeas* entry, int svId, bool residualCheck) {
    const LxPeKfMeas* m = CurrMeas(svId);
    LxPeKfSvTrack* r = SvRecord(svId);
    if (entry == nullptr || m == nullptr || r == nullptr) {
        return 0;
    }
    const LxPeKfFprInput sv{m, r};
    if (PackSkfMeas_RR_SvId(entry, sv) == 0) {
        return 0;
    }
    // Settled means a dynamics mode above 0 and at least 60 s since the filter started. From then
    // on the residual no longer widens the sigma.
    const bool settled = dyn_.mode > 0 && lmsNow_ - skfStartLms_ > 59999;
    if (residualCheck && rrCheckSvs_.IsNotMember(svId) == 0 && !settled) {
        const double metric = std::fabs(GetRrResidMetric(svId));
        // The residual can only raise the sigma. A packed sigma of 0.3 with a metric of -1.2
        // becomes 1.2, while a metric of 0.1 leaves it at 0.3.
        entry->sigma = entry->sigma > metric ? entry->sigma : metric;
    }
    return 1;
}

// Chooses up to limit range rates in three steps: filter the SVs, give each a key where lower is
// better, then pack in sorted order. Packed SVs are marked kRrExcluded in tracks_, so the call
// changes state that later counts and calls read. The caller must provide room for limit entries
// in out.
int LxPeKF::PackSkfMeas_RR(LxPeZrhMeas* out, int limit, bool includePacked, bool requireUsed,
                           int* strongCount, const ProbationSlot* probation, int probationCount,
                           const LxSet96* excluded, bool residualCheck) {
    if (out == nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 2259);
        return 0;
    }
    // Reset only after the null check on out, so that failure leaves the caller's count as it was.
    if (strongCount != nullptr) {
        *strongCount = 0;
    }
    // At least eight good residuals are needed before the order switches to signal strength, even
    // when the limit is smaller.
    const int goodLimit = limit > 8 ? limit : 8;
    // The threshold is 2.5 only for a moving receiver with a dynamics mode above 0 and a clock of
    // at least 300 s. Otherwise it is 0, which a metric of zero or more does not fall below, and
    // the residual order stays in force.
    const double residThreshold =
        dyn_.mode > 0 && lmsNow_ >= 300000 && speedMps_ >= 2.0 ? 2.5 : 0.0;
    // Two pairs of arrays hold the same SVs, because each sort reorders its own ids and only one
    // of the two orders is used.
    double keys[kSvIds];
    int keyIds[kSvIds];
    double signals[kSvIds];
    int signalIds[kSvIds];
    int n = 0;
    int good = 0;
    ForEachSv(kfSvs_, [&](int id) {
        const LxPeKfMeas* m = CurrMeas(id);
        const LxPeKfSvTrack& r = tracks_[id - 1];
        if (m == nullptr || (r.status & LxPeKfSvTrack::kRrAvailable) == 0) {
            return;
        }
        // With includePacked set, SVs already marked kRrExcluded are passed over. Since packing
        // sets that mark, a second call with the flag picks from the SVs that remain.
        if (includePacked && (r.status & LxPeKfSvTrack::kRrExcluded) != 0) {
            return;
        }
        if (requireUsed && (r.status & LxPeKfSvTrack::kRrWanted) == 0) {
            return;
        }
        if (excluded != nullptr && excluded->IsNotMember(id) == 0) {
            return;
        }
        if (IsGlonass(id) && (r.status & LxPeKfSvTrack::kPrAvailable) == 0) {
            // Without its range the channel's frequency error stays unknown.
            Log(kZone, "<SKFNAV> PackSkfMeas_RR: Glon No PR SvId:%02d\n", id);
            return;
        }
        int probationIndex = -1;
        for (int p = 0; probation != nullptr && p < probationCount; ++p) {
            if (probation[p].svId == id) {
                probationIndex = p;
                break;
            }
        }
        double key = 0.0;
        // Before tight convergence the key is built from penalties on separate scales: 1e6 for a
        // very weak signal, 1e5 for a weak one in tracking state 0, and 1e4 to 9e4 for probation.
        // The two smaller ones add up to 1.9e5 at most, so they cannot outweigh the largest.
        // Doppler sigma then orders SVs within a class, provided its term stays below 1e4.
        if (tightConverged_ == 0) {
            const float ss = m->signalDbm;
            if (ss < -154.0f) {
                key += 1e6;
            }
            if (r.trackingState == 0 && ss < -140.0f) {
                key += 1e5;
            }
            if (probationIndex >= 0) {
                const uint32_t ageMs = lmsNow_ - probation[probationIndex].eventLms;
                const long rounded = std::lround(ageMs / 10000.0);
                // A fresh event gives the largest penalty and an old one the smallest. An age of 4
                // s rounds to 0 and gives class 9, 25 s rounds to 3 and gives 7, and 120 s gives
                // -2, which is clamped to 1.
                long ageClass = rounded == 0 ? 9 : 10 - rounded;
                ageClass = ageClass < 1 ? 1 : (ageClass > 9 ? 9 : ageClass);
                key += static_cast<double>(ageClass) * 1e4;
            }
            key += m->dopplerSigma * kLightM;
            // Rounding to four decimals turns nearly equal keys into ties, which the stable sort
            // leaves in the order the SVs were gathered.
            key = std::trunc(key * 1e4 + 0.5) * 1e-4;
        } else {
            key = GetRrResidMetric(id);
            Log(kZone, "<SKFNAV> PackSkfMeas_RR: Resid(%02d) %lf\n", id, key);
            // Counted before the probation penalty is added, so probation affects an SV's rank but
            // not whether its residual counts as good.
            if (key < residThreshold) {
                ++good;
            }
            if (probationIndex >= 0) {
                // The penalty falls along the list: with three SVs on probation they get 1.8, 1.2
                // and 0.6. UpdateMpProbation puts the latest event first, so a list from there
                // penalises the latest most.
                key += (probationCount - probationIndex) * 0.6;
            }
        }
        // A key of exactly -1.0 keeps the SV out of both candidate lists.
        if (key == -1.0) {
            return;
        }
        keys[n] = key;
        keyIds[n] = id;
        signals[n] = std::fabs(static_cast<double>(m->signalDbm));
        signalIds[n] = id;
        ++n;
    });
    const int* order = keyIds;
    // With enough good residuals the strongest signals go first. The keys are absolute dBm values,
    // so -130 sorts as 130, ahead of -145 as 145.
    if (good < goodLimit) {
        SortByKey(keys, keyIds, n);
    } else {
        SortByKey(signals, signalIds, n);
        order = signalIds;
    }
    const int wanted = n < limit ? n : limit;
    int packed = 0;
    Log(kZone, "<SKFNAV> PackSkfMeas_RR SvId Packed: ");
    // A candidate that fails to pack does not use up a place: its slot in out is offered to the
    // next one. With limit 6 and nine candidates, one failure brings in the seventh.
    for (int c = 0; c < n && packed < wanted; ++c) {
        const int id = order[c];
        if (PackSkfMeas_RR_SvId(&out[packed], id, residualCheck) == 0) {
            continue;
        }
        ++packed;
        tracks_[id - 1].status |= LxPeKfSvTrack::kRrExcluded;
        if (strongCount != nullptr && meas_[id - 1].signalDbm >= rrStrongDbm_) {
            ++*strongCount;
        }
        Log(kZone, " %d", id);
    }
    Log(kZone, "\n");
    return packed;
}

// Only sets flags; counts_ is not touched. Callers must bring their own totals in line, as
// RemoveRrIfFew does by zeroing nRr.
void LxPeKF::ExcludeAllRr() {
    for (int id = 1; id <= kSvIds; ++id) {
        LxPeKfSvTrack& r = tracks_[id - 1];
        if (kfSvs_.IsNotMember(id) == 0 && (r.status & LxPeKfSvTrack::kRrAvailable) != 0) {
            r.status |= LxPeKfSvTrack::kRrExcluded;
        }
    }
}

// The pseudorange counterpart of ExcludeAllRr, with the same duty on the caller: nPr and the
// counts derived from it stay as they are.
void LxPeKF::ExcludeAllPr() {
    for (int id = 1; id <= kSvIds; ++id) {
        LxPeKfSvTrack& r = tracks_[id - 1];
        if (kfSvs_.IsNotMember(id) == 0 && (r.status & LxPeKfSvTrack::kPrAvailable) != 0) {
            r.status |= LxPeKfSvTrack::kPrExcluded;
        }
    }
}

// Rebuilds counts_ and the probation list from the SV flags. It must run before RemoveRrIfFew,
// DropSatsForExtLoc and DropPrForSensors, which decide from these counts. Measurements already
// excluded are not counted as ranges or range rates. With firstFix set, only SVs also marked as
// wanted count, and the tracking-state, weak-signal and recent-probation tallies are filled in
// that case alone.
void LxPeKF::CountNewValidMeas(const LxSet96& svs, bool firstFix) {
    counts_ = MeasCounts();
    counts_.lowestFfDbm = 0.0f;
    probationCount_ = UpdateMpProbation(probation_);
    recentProbation_ = 0;
    const double recentS = ignoreRomAlm_ != 0 ? 5.0 : 10.0;
    // Only the members, in rising order: an epoch holds a dozen of the ids.
    ForEachSv(svs, [&](int id) {
        const LxPeKfSvTrack& r = tracks_[id - 1];
        const LxPeKfMeas* m = CurrMeas(id);
        const uint32_t st = r.status;
        if (m != nullptr && links_.satAid != nullptr && (st & LxPeKfSvTrack::kPrWanted) != 0 &&
            (st & LxPeKfSvTrack::kPrExcluded) == 0 && m->signalDbm < -135.0f) {
            const LxMeSatAid* aid = links_.satAid->Find(static_cast<uint16_t>(id));
            if (aid != nullptr && aid->elevationDeg < 26) {
                ++counts_.weakLowElevation;
            }
        }
        if ((st & LxPeKfSvTrack::kPrAvailable) != 0 && (st & LxPeKfSvTrack::kPrExcluded) == 0) {
            bool counted = !firstFix;
            if (firstFix && (st & LxPeKfSvTrack::kPrWanted) != 0) {
                counted = true;
                // The two tallies overlap: tracking state 3 adds to both, state 2 only to above1.
                counts_.above1 += r.trackingState > 1 ? 1 : 0;
                counts_.above2 += r.trackingState > 2 ? 1 : 0;
                if ((r.trackingState == 1 || r.trackingState == 2) &&
                    (st & LxPeKfSvTrack::kPrWeak) == 0) {
                    ++counts_.nPrFF;
                    const float ss = m != nullptr ? m->signalDbm : 0.0f;
                    // The first SV seeds the minimum whatever its value, and later ones replace it
                    // only when weaker. An SV without a current measurement enters as 0.
                    if (counts_.nPrFF == 1 || ss < counts_.lowestFfDbm) {
                        counts_.lowestFfDbm = ss;
                    }
                }
                counts_.weakPr += (st & LxPeKfSvTrack::kPrWeak) != 0 ? 1 : 0;
                for (int p = 0; p < probationCount_; ++p) {
                    if (probation_[p].svId == id &&
                        (lmsNow_ - probation_[p].eventLms) / 1000.0 < recentS) {
                        ++recentProbation_;
                    }
                }
            }
            if (counted) {
                ++counts_.nPr;
                // A full range needs every bit of the kCodeLock mask, hence the comparison with
                // the mask itself, while one bit of kCodeSync is enough. SBAS is left out here
                // though it still counts in nPr.
                if (m != nullptr && !IsSbas(id) &&
                    (m->flags & LxPeKfMeas::kCodeLock) == LxPeKfMeas::kCodeLock &&
                    (m->flags & LxPeKfMeas::kCodeSync) != 0) {
                    ++counts_.nPrFull;
                }
            }
        }
        if ((st & LxPeKfSvTrack::kRrAvailable) != 0 && (st & LxPeKfSvTrack::kRrExcluded) == 0 &&
            (!firstFix || (st & LxPeKfSvTrack::kRrWanted) != 0)) {
            ++counts_.nRr;
        }
    });
    // Tighter than the limit in PackDtEntry: an uncertainty of 50000 us can still be packed as a
    // time entry but does not count as fine time.
    counts_.fineTime = timeUncUs_ < 20000 ? 1 : 0;
    counts_.cAl = altMeas_.present != 0 && altMeas_.sigmaM <= 400.0 ? 1 : 0;
    if (links_.dr != nullptr && links_.dr->ExtPosValid() && !links_.dr->ExtPosConsumed()) {
        const LxPeDr::ExtPos& e = links_.dr->GetExtPos();
        const bool inRange = e.uncertaintyM > 0.0 && e.uncertaintyM < 100000.0 &&
                             e.secondUncertaintyM > 0.0 && e.secondUncertaintyM < 100000.0;
        counts_.cLoc = inRange ? 1 : 0;
    }
    counts_.staticCount = static_;
}

// A lone range rate is dropped in both the early and the later case. Early in the first start, on
// the ground and without a valid solution, any number is dropped. Later, two are dropped as well
// if the check is forced or no solution is valid; with a valid solution and no forced check, two
// are kept.
void LxPeKF::RemoveRrIfFew() {
    const bool airborne = (flightMode_ != 0 && autoState_ == 0) || autoState_ == 2;
    const bool early = ignoreRomAlm_ == 0 && firstSkfCall_ != 0 && skf_.valid == 0 &&
                       skfStartLms_ < 60000 && !airborne;
    const int n = counts_.nRr;
    bool remove = false;
    if (early) {
        remove = n > 0;
    } else if (n <= 2) {
        // The conditional operator binds more loosely than ||, so the whole "forced or not valid"
        // test selects between the two rules.
        remove = forcedRrCheck_ != 0 || skf_.valid == 0 ? (n == 1 || n == 2) : n == 1;
    }
    if (!remove) {
        return;
    }
    ExcludeAllRr();
    counts_.nRr = 0;
    Log(kZone, "<SKFNAV> Rr meas rmv! %d %d %d\n", firstSkfCall_, skf_.valid, counts_.nRr);
}

// Clears the epoch of satellite measurements when a usable external position is at hand and ranges
// are few. It relies on cLoc and the counts from CountNewValidMeas, and zeroes the main ones after
// excluding so that later decisions see the drop.
void LxPeKF::DropSatsForExtLoc(bool skip) {
    if (skip || (links_.dr != nullptr && links_.dr->ExtPosConsumed())) {
        return;
    }
    if (counts_.cLoc < 1 || counts_.nPr + counts_.nRr < 1) {
        return;
    }
    const double p55 = links_.seqSkf != nullptr ? links_.seqSkf->P(5, 5) : 0.0;
    // Fewer than three ranges always qualify; three or four do only while P(5, 5) exceeds 10000.
    // Four ranges with 12000 are dropped, with 5000 kept. Without a sequential filter the value is
    // 0, leaving the first rule alone.
    const bool fewPr = counts_.nPr < 3 || (counts_.nPr <= 4 && p55 > 10000.0);
    const int32_t drState = links_.dr != nullptr ? links_.dr->GetMotionState() : 0;
    if (!fewPr || (drState != 0 && drState != 3)) {
        return;
    }
    ExcludeAllPr();
    ExcludeAllRr();
    counts_.nPr = 0;
    counts_.nPrFF = 0;
    counts_.nRr = 0;
}

// The flag is a request that is cleared only once the ranges have been dropped; an early return
// leaves it set for a later call. An external position or a nonzero static count must be there,
// and range rates are kept.
void LxPeKF::DropPrForSensors(uint8_t* flag) {
    if (flag == nullptr || *flag == 0 || config_.params.sensorUseMask == 0) {
        return;
    }
    const int32_t drState = links_.dr != nullptr ? links_.dr->GetMotionState() : 0;
    if ((counts_.cLoc < 1 && counts_.staticCount < 1) || (drState != 0 && drState != 3)) {
        return;
    }
    ExcludeAllPr();
    counts_.nPr = 0;
    counts_.nPrFF = 0;
    counts_.weakPr = 0;
    *flag = 0;
}

// Counts SVs with an available range and, among them, those with known bit timing. SBAS counts in
// prCount but not in the result. Exclusion flags are ignored, so the answer is the same before and
// after CountGoodBits marks SVs.
int LxPeKF::CountGoodBitSvs(int* prCount) const {
    int good = 0;
    int pr = 0;
    for (int id = 1; id <= kSvIds; ++id) {
        const LxPeKfSvTrack& r = tracks_[id - 1];
        if (kfSvs_.IsNotMember(id) != 0 || (r.status & LxPeKfSvTrack::kPrAvailable) == 0) {
            continue;
        }
        ++pr;
        if (r.bitTiming != -1 && !IsSbas(id)) {
            ++good;
        }
    }
    if (prCount != nullptr) {
        *prCount = pr;
    }
    return good;
}

void LxPeKF::UpdateDNavGoodBits() {
    // Three SVs whose bits are known carry a start with their range rates;
    // without the count direct navigation would wait for five full ranges.
    const int good = CountGoodBitSvs(nullptr);
    MutableDNavInputs().goodBitSvs = static_cast<int8_t>(good > 127 ? 127 : good);
}

// More than a count: during the first filter call, while goodBitsPending_ is set, it also excludes
// ranges without bit timing and those of SBAS. Outside that phase both outputs are 0, which does
// not mean that no ranges exist.
void LxPeKF::CountGoodBits(int* goodBits, int* prCount) {
    int good = 0;
    int pr = 0;
    if (firstSkfCall_ != 0 && goodBitsPending_ != 0) {
        good = CountGoodBitSvs(&pr);
        for (int id = 1; id <= kSvIds; ++id) {
            LxPeKfSvTrack& r = tracks_[id - 1];
            if (kfSvs_.IsNotMember(id) != 0 || (r.status & LxPeKfSvTrack::kPrAvailable) == 0) {
                continue;
            }
            if (r.bitTiming == -1 || IsSbas(id)) {
                r.status |= LxPeKfSvTrack::kPrExcluded;
            }
        }
        // Two good SVs out of six ranges lift the exclusion; two out of four leave it in place and
        // the wait goes on.
        if (good < 3 && pr >= 5) {
            // Too few SVs with bit timing to wait for: use them all.
            for (int id = 1; id <= kSvIds; ++id) {
                LxPeKfSvTrack& r = tracks_[id - 1];
                if (kfSvs_.IsNotMember(id) == 0 && (r.status & LxPeKfSvTrack::kPrAvailable) != 0) {
                    r.status &= ~LxPeKfSvTrack::kPrExcluded;
                }
            }
            // Ends the waiting phase. Without this the next call would exclude the same ranges
            // again.
            goodBitsPending_ = 0;
        }
    }
    if (goodBits != nullptr) {
        *goodBits = good;
    }
    if (prCount != nullptr) {
        *prCount = pr;
    }
}

// Reports a first call also when the running filter's P(1, 1) and P(3, 3) sum to more than 900,
// for example 500 and 500. That wider answer goes to the caller only; CountGoodBits still goes by
// firstSkfCall_.
void LxPeKF::LogGoodBits(uint8_t* firstCall) {
    uint8_t f = firstSkfCall_;
    if ((navFlags_ & kNavFlagSkfRunning) != 0 && links_.seqSkf != nullptr &&
        links_.seqSkf->P(1, 1) + links_.seqSkf->P(3, 3) > 900.0) {
        f = 1;
    }
    if (firstCall != nullptr) {
        *firstCall = f;
    }
    int good = 0;
    int pr = 0;
    // Must run whether or not the zone is logged, because it sets the exclusion flags as well as
    // the two numbers printed below.
    CountGoodBits(&good, &pr);
    if (good != 0) {
        Log(kZone, "<SKFNAV> numGoodBits:%d\n", good);
    }
    if (pr != 0) {
        Log(kZone, "<SKFNAV> numPr:%d\n", pr);
    }
}

// Tightens the altitude entry when horizontal geometry is poor, so that height constrains the
// solution more. The result says whether a usable altitude entry was examined, not whether its
// sigma changed.
bool LxPeKF::AdjustAltSigmaForHighHdop(LxPeZrhMeas* entries, int count) {
    if (entries == nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 2093);
        return false;
    }
    if (count < 1) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 2094);
        return false;
    }
    const int used = counts_.cAl + counts_.nPr + counts_.fineTime;
    const double hdop = hdop_;
    Log(kZone, "<SKFNAV> AdjustAltSigmaForHighHdop: try cPr %d fHdop %.1f nmMeas %d used %d.\n",
        counts_.nPr, hdop, count, used);
    // Both thresholds lie above 1, which keeps the logarithm below positive and the division
    // finite. The negated comparison further down also turns away a DOP that is not a number.
    const double threshold = used >= 11 ? 1.1 : 1.5;
    if ((navFlags_ & kNavFlagSkfRunning) == 0 || !(hdop > threshold)) {
        return false;
    }
    bool examined = false;
    for (int i = 0; i < count; ++i) {
        LxPeZrhMeas& e = entries[i];
        if (e.kind != ZRH_MEAS_ALT || e.used == 0 || !(e.sigma < 2000.0)) {
            continue;
        }
        examined = true;
        // The limit shrinks as the DOP grows: 1.5 gives about 5.7, and 10 gives 1.
        const double t = 1.0 / std::log10(static_cast<float>(hdop_));
        if (e.sigma > t) {
            Log(kZone,
                "<SKFNAV> AdjustAltSigmaForHighHdop: reset alt sigma %.1f to %.1f. cPr %d fHdop "
                "%.1f nmMeas %d.\n",
                e.sigma, t, counts_.nPr, hdop, count);
            // Keeps the part of the variance that was taken away, so the former sigma can be
            // rebuilt. A sigma of 20 cut to 1 stores sqrt(400 - 1), about 19.97. It must be
            // computed before the sigma is overwritten.
            altSigmaAdjust_ = static_cast<float>(std::sqrt(e.sigma * e.sigma - t * t));
            e.sigma = t;
        } else {
            Log(kZone,
                "<SKFNAV> AdjustAltSigmaForHighHdop: keep alt sigma %.1f, thr is %.1f. cPr %d "
                "fHdop %.1f nmMeas %d.\n",
                e.sigma, t, counts_.nPr, hdop, count);
        }
    }
    return examined;
}

void LxPeKF::AdjustAltSigmaIfNeeded(LxPeZrhMeas* entries, int count) {
    // The -1 marks that no adjustment was made, and is set before the early return so that a value
    // from a previous epoch does not linger.
    altSigmaAdjust_ = -1.0f;
    if (tightConverged_ != 0 || altMeas_.present == 0 || altFromExtLoc_ != 0) {
        return;
    }
    AdjustAltSigmaForHighHdop(entries, count);
}

// Drops the epoch's range rates if their geometry is too poor for a filter that is not tightly
// converged. The nRr range-rate entries must be the last in the array, because they are removed
// just by shortening count.
void LxPeKF::CheckDopplerGeometry(LxPeZrhMeas* entries, int* count, int nRr, int nPr) {
    if (entries == nullptr || count == nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 2609);
        return;
    }
    // Once tightly converged the geometry is not examined, and 1.0 is stored as a good value. The
    // 99 below stands until a DOP has been computed.
    if (tightConverged_ != 0) {
        dopplerHdop_ = 1.0f;
        return;
    }
    dopplerHdop_ = 99.0f;
    if (nRr <= 0) {
        return;
    }
    bool remove = false;
    if (nPr < 3 || nRr < 3) {
        Log(kZone, "<SKFNAV> Doppler too few dopplers when not tightly converged hDop\n");
        remove = true;
    } else {
        dopplerHdop_ = DopplerHdopOf(entries, *count);
        if (dopplerHdop_ > 5.0f) {
            Log(kZone, "<SKFNAV> Doppler HDOP too large when not tightly converged hDop = %.1f\n",
                static_cast<double>(dopplerHdop_));
            // The limit is stricter while inTunnel_ is set: a DOP of 3.4 passes normally but is
            // rejected then.
            remove = true;
        } else if (inTunnel_ != 0 && dopplerHdop_ > 2.0f) {
            Log(kZone, "<SKFNAV> Tunnel exit doppler HDOP too large hDop = %.1f\n",
                static_cast<double>(dopplerHdop_));
            remove = true;
        }
    }
    if (!remove) {
        return;
    }
    ExcludeAllRr();
    *count -= nRr;
}

// Computes the horizontal DOP from lines of sight at the filter's current position. Range rates
// depend on velocity through the same unit vectors as ranges do on position, so an ordinary DOP
// serves. Without a satellite position source it returns 99, which makes CheckDopplerGeometry drop
// the range rates.
float LxPeKF::DopplerHdopOf(const LxPeZrhMeas* entries, int count) {
    if (links_.satPos == nullptr) {
        return 99.0f;
    }
    const double lat = skf_.latDeg * kDegToRad;
    const double lon = skf_.lonDeg * kDegToRad;
    const double sl = std::sin(lat);
    const double cl = std::cos(lat);
    const double so = std::sin(lon);
    const double co = std::cos(lon);
    LxPeEcef user{0.0, 0.0, 0.0};
    lxpe_LlaToEcef(&user, LxPeLla{skf_.latDeg, skf_.lonDeg, skf_.altM});
    LxPeDopHRow rows[kMaxEntries];
    uint8_t n = 0;
    LxSet96 svs;
    for (int i = 0; i < count && n < kMaxEntries; ++i) {
        const LxPeZrhMeas& e = entries[i];
        if (e.kind != ZRH_MEAS_RR || e.svId < 1 || e.svId > kSvIds) {
            continue;
        }
        LxSet32 options = LxSet32::LxSet32Word(LX_SATPOS_EPH);
        LxPeSatState sat;
        if (!links_.satPos->GetSatPos(static_cast<uint32_t>(e.svId), lmsNow_ - NominalLagMs(e.svId),
                                      nullptr, &options, &sat)) {
            continue;
        }
        double d[3] = {sat.x - user.x, sat.y - user.y, sat.z - user.z};
        const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Guards the division that turns the difference into a unit vector.
        if (r <= 0.0) {
            continue;
        }
        for (double& v : d) {
            v /= r;
        }
        LxPeDopHRow& row = rows[n++];
        row.svId = static_cast<int8_t>(e.svId);
        // The unit vector is rotated from ECEF to local axes and negated: column 1 is north, 3 is
        // east and 7 is down, with 5 for the clock. A satellite overhead gives 0, 0 and 1; one due
        // north on the horizon gives -1 in column 1.
        row.row[1] = -(-sl * co * d[0] - sl * so * d[1] + cl * d[2]);
        row.row[3] = -(-so * d[0] + co * d[1]);
        row.row[7] = -(-cl * co * d[0] - cl * so * d[1] - sl * d[2]);
        row.row[5] = 1.0;
        // Added only with a finished row, so the set and the rows describe the same SVs.
        svs.Add(e.svId);
    }
    LxPeDopRequest request;
    request.svs = &svs;
    request.rows = rows;
    request.rowCount = n;
    request.useHeightPrior = altMeas_.present;
    request.heightRow = altMeas_.present;
    request.priorHeightUncM = altMeas_.present != 0 ? altMeas_.sigmaM : 2000.0;
    LxPeDops result;
    LxPeDops working;
    ComputeNewDops(&result, &working, request);
    return result.hdop;
}

// Keeps one event per SV: a new event replaces the SV's old one, otherwise takes a free slot,
// otherwise overwrites the oldest. UpdateMpProbation therefore lists an SV at most once, and a
// search of that list may stop at its first match.
void LxPeKF::AddMpEvent(const MpEvent& event) {
    int slot = -1;
    for (int i = 0; i < mpEventCount_; ++i) {
        if (mpEvents_[i].svId == event.svId) {
            slot = i;
            break;
        }
    }
    if (slot < 0 && mpEventCount_ < kMpEvents) {
        slot = mpEventCount_++;
    }
    if (slot < 0) {
        slot = 0;
        for (int i = 1; i < kMpEvents; ++i) {
            if (mpEvents_[i].lms < mpEvents_[slot].lms) {
                slot = i;
            }
        }
    }
    mpEvents_[slot] = event;
}

// Selects the stored events that still put an SV on probation and writes them to list in order of
// severity. The list must hold kMpEvents slots, since the unused tail is reset too. Events that no
// longer apply are skipped but stay stored.
int LxPeKF::UpdateMpProbation(ProbationSlot* list) {
    if (list == nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 1961);
        return 0;
    }
    const bool recentMpath =
        mpathSeenLms_ != 0 && lmsNow_ - mpathSeenLms_ < 300001 && dyn_.mode > 0 && fixCount_ > 90;
    // Events last 60 s if multipath was seen within the last 300 s and the filter has a dynamics
    // mode above 0 and over 90 fixes; otherwise they last 300 s.
    const uint32_t holdMs = recentMpath ? 60000 : 300000;
    const LxPeLla here{skf_.rtLatDeg, skf_.rtLonDeg, 0.0};
    // Written as a negation so that an error estimate that is not a number also counts as a loose
    // fix.
    const bool looseFix = tightConverged_ == 0 && !(skf_.estPosErrM < 100.0);
    int order[kMpEvents];
    int n = 0;
    for (int i = 0; i < mpEventCount_; ++i) {
        const MpEvent& ev = mpEvents_[i];
        if (lmsNow_ - ev.lms >= holdMs) {
            continue;
        }
        const LxPeKfMeas* m = CurrMeas(ev.svId);
        if (m != nullptr && m->trackingState == 1 &&
            static_cast<int32_t>(m->stateLms - ev.stateLms) > 0) {
            // Tracked cleanly since the event.
            continue;
        }
        const LxPeLla at{ev.latE6 * 1e-6, ev.lonE6 * 1e-6, 0.0};
        const bool near = lxpe_LlaDistance2d(at, here) < 150.0;
        const bool weak = m != nullptr && m->signalDbm < -135.0f &&
                          (m->trackingState == 1 || m->trackingState == 2);
        const bool byDistanceOnly = m != nullptr && m->multipath != 0 && weak;
        // An event within 150 m of the present position counts. Farther away it counts only while
        // the fix is loose, as the distance is then doubtful, and not for a weak SV now flagged
        // for multipath, which is judged by distance alone.
        if (near || (!byDistanceOnly && looseFix)) {
            order[n++] = i;
        }
    }
    // Latest event first, then the larger value, then the weaker signal.
    auto before = [&](const MpEvent& a, const MpEvent& b) {
        if (a.lms != b.lms) {
            return static_cast<int32_t>(a.lms - b.lms) > 0;
        }
        if (a.value != b.value) {
            return a.value > b.value;
        }
        return a.signalDbm < b.signalDbm;
    };
    // An insertion sort over indices, which leaves the stored events in their slots. The resulting
    // order matters to PackSkfMeas_RR, where the position in the list sets the penalty after
    // convergence.
    for (int i = 1; i < n; ++i) {
        for (int j = i; j > 0 && before(mpEvents_[order[j]], mpEvents_[order[j - 1]]); --j) {
            const int t = order[j];
            order[j] = order[j - 1];
            order[j - 1] = t;
        }
    }
    Log(kZone, "<SKFNAV> Mp Probation SvIds:");
    for (int i = 0; i < n; ++i) {
        const MpEvent& ev = mpEvents_[order[i]];
        list[i] = ProbationSlot();
        list[i].svId = static_cast<uint8_t>(ev.svId);
        list[i].value = ev.value;
        list[i].eventLms = ev.lms;
        Log(kZone, " %d", ev.svId);
    }
    // Resets the slots past the last entry, so SVs from an earlier call do not remain in the
    // caller's list.
    std::fill(list + n, list + kMpEvents, ProbationSlot());
    Log(kZone, "\n");
    return n;
}
