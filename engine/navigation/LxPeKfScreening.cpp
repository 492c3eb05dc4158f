// Screening of the epoch's pseudoranges and range rates before an update,
// the tunnel logic, and the residual metrics of one SV against the filter.

#include <cmath>

#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeKfQaMsmtView.h"
#include "engine/navigation/LxPeSeqSkf.h"
#include "engine/navigation/LxPeZrhCalc.h"

namespace {

constexpr const char* kModule = "lxposeng/poscomp/lxpe_kfposmgr";
constexpr uint8_t kZone = 111;
constexpr uint8_t kZoneErr = 107;
constexpr double kSbasResidFloorM = 200.0;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

// The members of a set between first and last, lowest first, from a copy of
// its words: the screening walks change the SVs' records, never the set, and
// visit a dozen members instead of asking for every id.
class MemberWalk {
  public:
    // Holds three words, so ids 0 to 95. A shorter set leaves the remaining words zero, and ids
    // beyond 95 are not visited.
    MemberWalk(const LxSet& set, int first, int last) : first_(first), last_(last) {
        for (uint32_t w = 0; w < 3 && w < set.WordCount(); ++w) {
            words_[w] = set.Words()[w];
        }
    }
    // The next member, or 0 after the last.
    int Next() {
        // The zero test must precede __builtin_ctz, which is undefined for 0. Clearing the lowest
        // set bit moves the walk on: bit 1 of word 1 gives id 33. Since 0 also marks the end, a
        // range has to start at 1 or higher.
        while (word_ < 3) {
            uint32_t& bits = words_[word_];
            if (bits == 0) {
                ++word_;
                continue;
            }
            const int id =
                static_cast<int>(word_ * 32 + static_cast<uint32_t>(__builtin_ctz(bits)));
            bits &= bits - 1;
            // Ids come in rising order, so the first one past last_ ends the walk.
            if (id > last_) {
                return 0;
            }
            if (id >= first_) {
                return id;
            }
        }
        return 0;
    }

  private:
    uint32_t words_[3] = {};
    uint32_t word_ = 0;
    int first_;
    int last_;
};

}  // namespace

// An SV without a record counts as 90 degrees, so the low elevation tests that use this method do
// not remove it.
int LxPeKF::ElevationDeg(int svId) const {
    LxPeKfQaSvRecord rec;
    if (links_.qaMsmt != nullptr &&
        links_.qaMsmt->GetSvMsmtRec(static_cast<uint16_t>(svId), &rec)) {
        return rec.elevation;
    }
    return 90;
}

// Indexes tracks_ with svId - 1 and no range check, as do the helpers below, so svId must lie in 1
// to kSvIds.
bool LxPeKF::Fine(int svId) const {
    const LxPeKfSvTrack& r = tracks_[svId - 1];
    return (r.trackingState == 1 || r.trackingState == 2) &&
           (r.status & LxPeKfSvTrack::kPrWeak) == 0;
}

// In use means wanted and not yet excluded. MarkAllPacked sets the excluded bit on each available
// measurement, after which the screening steps that ask here pass it over.
bool LxPeKF::UsedUnpackedPr(int svId) const {
    const uint32_t st = tracks_[svId - 1].status;
    return (st & LxPeKfSvTrack::kPrWanted) != 0 && (st & LxPeKfSvTrack::kPrExcluded) == 0;
}

bool LxPeKF::UsedUnpackedRr(int svId) const {
    const uint32_t st = tracks_[svId - 1].status;
    return (st & LxPeKfSvTrack::kRrWanted) != 0 && (st & LxPeKfSvTrack::kRrExcluded) == 0;
}

// Changes the status only. The caller has to lower the matching members of counts_, and has to do
// so just once per SV.
void LxPeKF::DropPr(int svId) {
    tracks_[svId - 1].status &= ~(LxPeKfSvTrack::kPrAvailable | LxPeKfSvTrack::kPrWanted);
}

void LxPeKF::DropRr(int svId) {
    tracks_[svId - 1].status &= ~(LxPeKfSvTrack::kRrAvailable | LxPeKfSvTrack::kRrWanted);
}

void LxPeKF::MarkAllPacked() {
    for (int id = 1; id <= kSvIds; ++id) {
        LxPeKfSvTrack& r = tracks_[id - 1];
        if ((r.status & LxPeKfSvTrack::kPrAvailable) != 0) {
            r.status |= LxPeKfSvTrack::kPrExcluded;
        }
        if ((r.status & LxPeKfSvTrack::kRrAvailable) != 0) {
            r.status |= LxPeKfSvTrack::kRrExcluded;
        }
    }
}

// Runs the removal steps in order and then judges what is left. Each step reads the counts the
// previous ones changed, so moving a step can change which SVs survive. tooFew and exactlyFive are
// both written on every call.
void LxPeKF::ScreenSkfMeas(uint8_t* tooFew, bool forceTime, uint8_t* exactlyFive) {
    minPr_ = timeUncUs_ > 12000 ? 6 : 5;
    uint8_t cAl = counts_.cAl;
    SetMinPrForFirstFix(&cAl);
    counts_.cAl = cAl;
    const bool timeOk = forceTime || fixCount_ == 0 || lmsNow_ - lastFixLms_ > 10000;
    // Read after SetMinPrForFirstFix, so that a minimum changed there takes effect here.
    int threshold = minPr_;
    if (bTightConvergeFlag != 0) {
        threshold = 2;
        firstFixRelax_ = 0;
        if (dyn_.mode > 0) {
            RemoveLowPr(false);
        } else {
            // RemoveLowPrWalking clears status bits but leaves counts_ alone, hence the count that
            // follows it. RemoveLowPr adjusts the counts itself.
            RemoveLowPrWalking();
            CountNewValidMeas(kfSvs_, false);
        }
    } else {
        if (counts_.nPr <= firstFixMin_) {
            firstFixRelax_ = 0;
        }
        RemoveLowestElPrForFF();
        if (skf_.rt.bSpeedValid != 0 && skf_.rt.speed > 10.0) {
            if (counts_.nPrFF >= 8 || counts_.nPrFF >= minPr_) {
                KeepFinePrOnly();
            }
        }
        if (bInTunnel != 0 && dyn_.mode == 0) {
            RemoveLowPr(true);
        }
        // Acts only when fewer than minPr_ pseudoranges are left, so it comes after the other
        // removals of this branch.
        RemoveFlaggedPr();
    }
    if (fixCount_ > 2) {
        RemovedGhost();
    }
    RemoveSbasPr();
    *tooFew = counts_.nPr < threshold ? 1 : 0;
    *exactlyFive = 0;
    // Here altitude and location aids count along with pseudoranges: three pseudoranges, cAl 1 and
    // cLoc 1 make exactly five. A sum below five sets tooFew even if the lower threshold of 2 was
    // met, but a larger sum does not clear it.
    if (timeOk) {
        const int sum = counts_.nPr + counts_.cAl + counts_.cLoc;
        if (sum < 5) {
            *tooFew = 1;
        }
        *exactlyFive = sum == 5 ? 1 : 0;
    }
}

// Removes at most one SV: the lowest one in use, if it is at 10 degrees or less and weaker than
// -140 dBm while some other SV in use reaches that level. On equal elevation the lower id is
// chosen.
void LxPeKF::RemoveLowestElPrForFF() {
    if (ignoreRomAlm_ != 0 || (counts_.nPr <= minPr_ + 1 && counts_.nPrFF <= minPr_ + 1)) {
        return;
    }
    int lowest = 0;
    int lowestEl = 1000;
    float strongest = -1000.0f;
    MemberWalk walk(kfSvs_, 1, kSvIds);
    for (int id = walk.Next(); id != 0; id = walk.Next()) {
        if (!UsedUnpackedPr(id)) {
            continue;
        }
        const int el = ElevationDeg(id);
        if (el < lowestEl) {
            lowestEl = el;
            lowest = id;
        }
        const LxPeKfMeas* m = CurrMeas(id);
        if (m != nullptr && m->signalDbm > strongest) {
            strongest = m->signalDbm;
        }
    }
    if (lowest == 0 || strongest < -140.0f || lowestEl > 10) {
        return;
    }
    const bool fine = Fine(lowest);
    // A fine SV is given up only if at least minPr_ fine ones remain without it.
    if (fine && counts_.nPrFF - 1 < minPr_) {
        return;
    }
    const LxPeKfMeas* m = CurrMeas(lowest);
    if (m != nullptr && m->signalDbm < -140.0f) {
        Log(kZone, "<SKFNAV>RemoveLowestElPrForFF exclude SV %d (el %d)\n", lowest, lowestEl);
        // Only the wanted bit goes. The measurement stays available, unlike after DropPr.
        tracks_[lowest - 1].status &= ~LxPeKfSvTrack::kPrWanted;
        --counts_.nPr;
        if (fine) {
            --counts_.nPrFF;
        }
    }
}

// Drops every SV that is both low and weak, with its range rate. The minimum is tested on entry
// only, so the loop may end with fewer than minPr_, which ScreenSkfMeas then sees in its threshold
// test.
void LxPeKF::RemoveLowPr(bool weak) {
    if (ignoreRomAlm_ != 0 || counts_.nPr < minPr_) {
        return;
    }
    // The weak variant reaches up to 30 degrees and -135 dBm. Otherwise the limit is -142 dBm,
    // with 20 degrees while lmsNow_ is below 60000 and 10 degrees from then on.
    const int elLimit = weak ? 30 : (lmsNow_ < 60000 ? 20 : 10);
    const float sigLimit = weak ? -135.0f : -142.0f;
    MemberWalk walk(kfSvs_, 1, kSvIds);
    for (int id = walk.Next(); id != 0; id = walk.Next()) {
        if (!UsedUnpackedPr(id)) {
            continue;
        }
        const LxPeKfMeas* m = CurrMeas(id);
        const int el = ElevationDeg(id);
        if (m == nullptr || !(m->signalDbm < sigLimit) || el >= elLimit) {
            continue;
        }
        Log(kZone, "<SKFNAV>RemoveLowPr exclude SV %d (el %d)\n", id, el);
        const bool fine = Fine(id);
        DropPr(id);
        --counts_.nPr;
        if (fine) {
            --counts_.nPrFF;
        }
        // The range rate is tested separately, because it may already be out of use and nRr must
        // not be lowered for it again.
        if (UsedUnpackedRr(id)) {
            DropRr(id);
            --counts_.nRr;
            Log(kZone, "<SKFNAV>RemoveLowPr exclude RR SV %d at %lu\n", id,
                static_cast<unsigned long>(lmsNow_));
        }
    }
}

// Drops anything weaker than -154.5 dBm, whatever its elevation.
void LxPeKF::RemovedGhost() {
    if (ignoreRomAlm_ != 0 || pm_.tunnelLogicOff != 0) {
        return;
    }
    constexpr float kGhostDbm = -154.5f;
    auto pass = [&]() {
        MemberWalk walk(kfSvs_, 1, kSvIds);
        for (int id = walk.Next(); id != 0; id = walk.Next()) {
            const LxPeKfMeas* m = CurrMeas(id);
            if (m == nullptr || !(m->signalDbm < kGhostDbm)) {
                continue;
            }
            if (UsedUnpackedPr(id)) {
                Log(kZone, "<SKFNAV>RemovedGhost PR SV %d\n", id);
                DropPr(id);
                counts_.nPr = counts_.nPr > 0 ? counts_.nPr - 1 : 0;
            }
            if (UsedUnpackedRr(id)) {
                Log(kZone, "<SKFNAV>RemovedGhost RR SV %d\n", id);
                DropRr(id);
                counts_.nRr = counts_.nRr > 0 ? counts_.nRr - 1 : 0;
            }
        }
    };
    if (skf_.rt.bSpeedValid != 0 && skf_.rt.speed > 6.67) {
        pass();
    }
    // If the pass above already ran, this one finds nothing more, since the dropped measurements
    // no longer count as used. It matters at low speed, when pseudoranges are scarce.
    if (counts_.nPr <= minPr_) {
        pass();
    }
}

// Walks ids 33 to 51 and drops their pseudoranges only; their range rates stay in use. Nothing is
// dropped when pseudoranges are already below minPr_ or m_bMpath is set.
void LxPeKF::RemoveSbasPr() {
    if (counts_.nPr < minPr_ || m_bMpath != 0) {
        return;
    }
    MemberWalk walk(kfSvs_, 33, 51);
    for (int id = walk.Next(); id != 0; id = walk.Next()) {
        if (UsedUnpackedPr(id)) {
            Log(kZone, "<SKFNAV>Removed SBAS PR SV %d\n", id);
            DropPr(id);
            --counts_.nPr;
        }
    }
}

void LxPeKF::KeepFinePrOnly() {
    MemberWalk walk(kfSvs_, 1, kSvIds);
    for (int id = walk.Next(); id != 0; id = walk.Next()) {
        if (!UsedUnpackedPr(id)) {
            continue;
        }
        const LxPeKfSvTrack& r = tracks_[id - 1];
        if (r.trackingState == 3 || (r.status & LxPeKfSvTrack::kPrWeak) != 0) {
            tracks_[id - 1].status &= ~LxPeKfSvTrack::kPrWanted;
        }
    }
    // Set rather than counted down, so it is right only while nPrFF matches the pseudoranges the
    // loop leaves wanted.
    counts_.nPr = counts_.nPrFF;
}

void LxPeKF::RemoveFlaggedPr() {
    if (bTightConvergeFlag != 0 || counts_.weakPr == 0 || fixCount_ == 0 || counts_.nPr >= minPr_) {
        return;
    }
    MemberWalk walk(kfSvs_, 1, kSvIds);
    for (int id = walk.Next(); id != 0; id = walk.Next()) {
        if (UsedUnpackedPr(id) && (tracks_[id - 1].status & LxPeKfSvTrack::kPrWeak) != 0) {
            DropPr(id);
            --counts_.nPr;
            --counts_.weakPr;
        }
    }
}

// Withdraws both the pseudorange and the range rate of a flagged SV, but only when pseudoranges
// are below the minimum. The available bits and counts_ stay as they were.
void LxPeKF::RemoveSuspectRr(bool force) {
    if ((intResolved_ != 0 && !force) || counts_.nPr >= minPr_) {
        return;
    }
    constexpr uint32_t kSuspectRr = 0x800;
    for (int id = 1; id <= kSvIds; ++id) {
        const LxPeKfMeas* m = CurrMeas(id);
        if (kfSvs_.IsNotMember(id) == 0 && m != nullptr &&
            (tracks_[id - 1].status & LxPeKfSvTrack::kPrAvailable) != 0 &&
            (m->flags & kSuspectRr) != 0) {
            tracks_[id - 1].status &= ~(LxPeKfSvTrack::kPrWanted | LxPeKfSvTrack::kRrWanted);
        }
    }
}

// Ranks the SVs by elevation, keeps the best ten plus the protected ones, and tests the rest by
// residual. It does nothing early on, with fewer than 11 pseudoranges, in a tunnel, or within 60 s
// of the last tunnel detection.
void LxPeKF::RemoveLowPrWalking() {
    if (ignoreRomAlm_ != 0 || lmsNow_ < 120000 || counts_.nPr < 11 || bInTunnel != 0 ||
        (inTunnelNowSeen_ != 0 && lmsNow_ - inTunnelNowLms_ < 60000)) {
        return;
    }
    double keys[kSvIds];
    int ids[kSvIds];
    int n = 0;
    int protectedCount = 0;
    for (int id = 1; id <= kSvIds; ++id) {
        const LxPeKfMeas* m = CurrMeas(id);
        LxPeKfQaSvRecord rec;
        if (kfSvs_.IsNotMember(id) != 0 || !UsedUnpackedPr(id) || m == nullptr ||
            links_.qaMsmt == nullptr ||
            !links_.qaMsmt->GetSvMsmtRec(static_cast<uint16_t>(id), &rec)) {
            continue;
        }
        double e = rec.elevation;
        const double s = m->signalDbm;
        // A low SV with a strong signal is ranked as if at 30 degrees, and each one also raises
        // the number kept by one.
        if (e < 30.0 && tracks_[id - 1].trackingState != 3 && s >= -135.0) {
            ++protectedCount;
            e = 30.0;
        }
        // Smaller keys are better. The signal adds only a fraction of a degree and so settles
        // equal elevations: at 45 degrees, -130 dBm gives 45.13 and -140 dBm gives 45.14, so the
        // stronger SV comes first.
        keys[n] = 90.0 - (e + s / 1000.0);
        ids[n] = id;
        ++n;
    }
    for (int pass = 0; pass < n; ++pass) {
        for (int j = 1; j < n - pass; ++j) {
            if (keys[j] < keys[j - 1]) {
                const double k = keys[j];
                keys[j] = keys[j - 1];
                keys[j - 1] = k;
                const int i = ids[j];
                ids[j] = ids[j - 1];
                ids[j - 1] = i;
            }
        }
    }
    // With 14 candidates of which 2 are protected, 12 are kept untested and only the last two go
    // through the residual test.
    const int kept = 10 + protectedCount;
    if (n < 2 || n <= kept) {
        return;
    }
    for (int i = kept; i < n; ++i) {
        const int id = ids[i];
        const double metric = GetPrResidMetric(id);
        // A failed metric is -1 and therefore keeps the SV. An SBAS metric is at least 200 when it
        // can be computed, so an SBAS SV that gets this far is then dropped.
        if (metric >= 5.0) {
            Log(kZone, "<SKFNAV>RemoveLowPrWalking exclude SV %d %lf at %lu\n", id, metric,
                static_cast<unsigned long>(lmsNow_));
            tracks_[id - 1].status &= ~(LxPeKfSvTrack::kPrAvailable | LxPeKfSvTrack::kPrWanted |
                                        LxPeKfSvTrack::kRrAvailable | LxPeKfSvTrack::kRrWanted);
        } else {
            Log(kZone, "<SKFNAV>RemoveLowPrWalking Low Resid PR Not excluded SV %d %lf at %lu\n",
                id, metric, static_cast<unsigned long>(lmsNow_));
        }
    }
}

void LxPeKF::SetTunnel(bool inTunnel) {
    // bInTunnel is the one tunnel flag; the measurement steps' copy follows.
    bInTunnel = inTunnel ? 1 : 0;
    inTunnel_ = bInTunnel;
}

// Called once per epoch, it compares the number of strong signals with a running expectation and
// declares a tunnel once the shortage has lasted longer than the configured delay.
void LxPeKF::TunnelLogic() {
    reacqRequested_ = 0;
    if (pm_.tunnelLogicOff != 0) {
        m_cTunnelHold = 0;
        SetTunnel(false);
        return;
    }
    // The hold keeps the flag up after the last detection. Set to 6, it lets the flag survive six
    // more calls, and the seventh clears it.
    if (m_cTunnelHold > 0) {
        --m_cTunnelHold;
    } else {
        SetTunnel(false);
    }
    const float threshold = dyn_.mode == 0 ? -150.5f : -154.5f;
    int m = 0;
    int strong = 0;
    float best = -174.0f;
    MemberWalk members(kfSvs_, 1, kSvIds);
    for (int id = members.Next(); id != 0; id = members.Next()) {
        const LxPeKfMeas* meas = CurrMeas(id);
        if (meas == nullptr) {
            continue;
        }
        m += meas->signalDbm > -148.0f ? 1 : 0;
        strong += meas->signalDbm > threshold ? 1 : 0;
        best = meas->signalDbm > best ? meas->signalDbm : best;
    }
    // Rises quickly and falls slowly, so a sudden loss of signals shows against the recent level:
    // from 4 with m = 10 it goes to 7, but from 10 with m = 0 only to 9.5.
    if (strongAvg_ < m) {
        strongAvg_ = 0.5f * strongAvg_ + 0.5f * m;
    } else {
        strongAvg_ = 0.95f * strongAvg_ + 0.05f * m;
    }
    strongAvg_ = strongAvg_ < 1.0 ? 1.0 : (strongAvg_ > 24.0 ? 24.0 : strongAvg_);
    int expected = 3;
    if (skf_.rt.bSpeedValid != 0 && skf_.rt.speed > 6.67) {
        // Rounds to the nearest whole number: an average of 12 gives 2.4 and so 2. An average of 2
        // gives 0, which would make the test below impossible to meet, so 3 is used instead.
        const int e = static_cast<int>(0.2 * strongAvg_ + 0.5);
        expected = e != 0 ? e : 3;
    }
    const uint8_t removeAll = expected > strong && best < -144.0f ? 1 : 0;
    Log(kZone,
        "<SKFNAV>TunnelLogic StrongSats=%d (%.1f), Expected Min StrongSats=%d, bRemoveAll=%d\n",
        strong, strongAvg_, expected, static_cast<int>(removeAll));
    if (ignoreRomAlm_ != 0 || removeAll == 0) {
        // The start time moves along as long as signals suffice, so sinceStart measures how long
        // the weak spell has lasted.
        weakStartLms_ = m_lmsMsmt != 0 ? m_lmsMsmt : lmsNow_;
    }
    const uint32_t delay = pm_.tunnelEntryDelayMs[dyn_.mode == 0 ? 0 : 1];
    const uint32_t sinceStart = lmsNow_ - weakStartLms_;
    if (weakStartLms_ != 0 && convergedOnce_ != 0 && sinceStart > delay) {
        // The countdown runs down only in calls that do not detect a tunnel, so a continuous stay
        // asks for reacquisition once, and a new request needs four such calls first.
        if (reacqCountdown_ == 0) {
            rtHadAccurate_ = 0;
            const double latLon[2] = {skf_.rtLatDeg, skf_.rtLonDeg};
            SetAltAsst(latLon, KfP(7, 7), false);
            reacqSvs_.Clear();
            for (uint32_t id = 1; id <= kSvIds; ++id) {
                reacqSvs_.Add(id);
            }
            reacqRequested_ = 1;
            Log(kZone, "<SKFNAV> Reacquire all channels sent, %.2f\n", best);
            reacqCountdown_ = 4;
        }
        Log(kZone, "<SKFNAV>In Tunnel Now %ld\n", static_cast<long>(sinceStart));
        m_cTunnelHold = 6;
        SetTunnel(true);
        inTunnelNowLms_ = lmsNow_;
        inTunnelNowSeen_ = 1;
    } else if (reacqCountdown_ > 0) {
        --reacqCountdown_;
    }
    Log(kZone, "<SKFNAV>Tunnel logic %d %hd %ld\n", static_cast<int>(bInTunnel), m_cTunnelHold,
        static_cast<long>(sinceStart));
    // The verdict of this epoch alone, without the delay and hold that shape bInTunnel.
    bRemoveAll_ = removeAll;
}

// Hands the set over and empties it, so a second call before the next request gets an empty set.
LxSet96 LxPeKF::TakeReacqSvSet() {
    const LxSet96 out = reacqSvs_;
    reacqSvs_.Clear();
    return out;
}

// Moves a local copy of the filter state to the measurement's time and compares the measured with
// the predicted pseudorange. The filter itself is not changed. On failure it gives false and
// leaves absResidM unwritten.
bool LxPeKF::PrResidAtPrediction(int svId, double* absResidM) {
    const LxPeKfMeas* m = CurrMeas(svId);
    LxPeKfSvTrack* r = SvRecord(svId);
    LxPeZrhMeas entry;
    if (m == nullptr || r == nullptr || !PackPrEntry(&entry, LxPeKfFprInput{m, r}, false)) {
        Log(kZoneErr, "<SKFNAV> GetPrResidMetric: err from PackSkfMeas_PR_SvId\n");
        return false;
    }
    if (links_.zrh == nullptr || links_.seqSkf == nullptr) {
        return false;
    }
    const LxPeSeqSkf& skf = *links_.seqSkf;
    const double dt = static_cast<int32_t>(entry.lms - skf.currentTimeMs) / 1000.0;
    double v = skf_.rt.speed;
    if (dyn_.mode < 2) {
        // In modes 0 and 1 the speed is scaled up before the prediction. With m_bMpath set, 1.5
        // m/s becomes 15 and 15 m/s becomes 75, which the limit cuts to 60; without it the factor
        // is 2.
        v *= m_bMpath != 0 ? (v < 2.0 ? 10.0 : 5.0) : 2.0;
        if (skf_.rt.speed >= 5.0 && v > 60.0) {
            v = 60.0;
        }
    }
    double x[12] = {};
    for (int i = 0; i < 8; ++i) {
        // X counts from 1 and x from 0, so X(6) used below is the rate that belongs to x[4]. The
        // last four elements stay zero.
        x[i] = skf.X(i + 1);
    }
    x[0] += v * lxdebug_cos(skf_.rt.track) * dt;
    x[2] += v * lxdebug_sin(skf_.rt.track) * dt;
    x[4] += skf.X(6) * dt;
    const double bias = skf.AccumulatedBiasM();
    const int32_t dts = skf.AccumulatedTimeOffsetMs();
    // Holds pointers to the locals x, bias and dts, so they must stay in scope until
    // computeZRHSingle is done.
    LxPeZrhInput in;
    in.state = x;
    in.position = skf.GetLla();
    in.biasBase = &bias;
    in.timeMs = &dts;
    in.callingFunction = CALLING_FROMKF;
    in.cacheRefLms = lmsNow_;
    LxPeZrhOutput& out = prResidOut_;
    const uint32_t status = links_.zrh->computeZRHSingle(in, out, &entry, 0);
    if (status != LxPeZrhCalc::kDone) {
        Log(kZoneErr, "<SKFNAV> GetPrResidMetric: err from ComputeZRH(Svid;%d stat:%d)\n", svId,
            static_cast<int>(status));
        return false;
    }
    *absResidM = std::fabs(out.z.values[0] - out.predicted.values[0]);
    return true;
}

// Gives the absolute residual, or -1 if it cannot be computed, so callers have to tell a negative
// result from a small residual. For SBAS, 12 becomes 200 while 350 stays 350.
double LxPeKF::GetPrResidMetric(int svId) {
    if (svId < 1 || svId > kSvIds) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 3);
        return -1.0;
    }
    double resid = 0.0;
    if (!PrResidAtPrediction(svId, &resid)) {
        return -1.0;
    }
    // SBAS ranges are never trusted closer than the floor.
    return IsSbas(svId) && resid < kSbasResidFloorM ? kSbasResidFloorM : resid;
}

// Unlike the pseudorange metric, this uses the filter state as it stands, without moving it to the
// measurement's time, and applies no SBAS floor. Failure again gives -1.
double LxPeKF::GetRrResidMetric(int svId) {
    LxPeZrhMeas entry;
    const LxPeKfMeas* m = CurrMeas(svId);
    LxPeKfSvTrack* r = SvRecord(svId);
    if (m == nullptr || r == nullptr || PackSkfMeas_RR_SvId(&entry, LxPeKfFprInput{m, r}) == 0) {
        Log(kZoneErr, "<SKFNAV> GetRrResidMetric: err from PackSkfMeas_RR_SvId\n");
        return -1.0;
    }
    if (links_.zrh == nullptr || links_.seqSkf == nullptr) {
        return -1.0;
    }
    const LxPeSeqSkf& skf = *links_.seqSkf;
    const double bias = skf.AccumulatedBiasM();
    const int32_t dts = skf.AccumulatedTimeOffsetMs();
    LxPeZrhInput in;
    in.state = skf.State().values;
    in.position = skf.GetLla();
    in.biasBase = &bias;
    in.timeMs = &dts;
    in.callingFunction = CALLING_FROMKF;
    in.cacheRefLms = lmsNow_;
    LxPeZrhOutput out;
    const uint32_t status = links_.zrh->computeZRHSingle(in, out, &entry, 0);
    if (status != LxPeZrhCalc::kDone) {
        Log(kZoneErr, "<SKFNAV> GetRrResidMetric: err from ComputeZRH(Svid;%d stat:%d)\n", svId,
            static_cast<int>(status));
        return -1.0;
    }
    return std::fabs(out.z.values[0] - out.predicted.values[0]);
}
