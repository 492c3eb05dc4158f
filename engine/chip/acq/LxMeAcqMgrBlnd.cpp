/*
 * Spends free channels on a shared satellite queue, starting one search object per channel with a
 * drill list that depends on the current state. Aiding events reorder the queue and may kill
 * running searches that rank too low, while search reports put the satellite back and record it as
 * scanned. The states Opensky, Normal, Indoor1000 and Indoor2000 each set a drill code on entry
 * and start a new scan round, and signal levels and clock uncertainty decide the moves between
 * them. The queue and the set of own search objects are reached through links and are emptied on
 * entry to Idle. A satellite leaves the queue once its search object exists, so a failed start
 * loses nothing.
 */
#include "engine/chip/acq/LxMeAcqMgrBlnd.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "engine/chip/acq/LxMeAcqMgr.h"
#include "engine/chip/acq/LxMeChanMgr.h"
#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/event_router/LxMeEvtRouter.h"
#include "engine/chip/search/LxMeSoCont.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/measurement/LxMeClkMod.h"
#include "engine/measurement/LxMeMeasAidFilter.h"

namespace {

constexpr const char* kModule = "lxme_acqmgr_blnd";
constexpr uint8_t kZoneSets = 119;
constexpr uint8_t kZoneFail = 159;
constexpr uint8_t kZonePower = 151;
constexpr QStateHandler kTop = &QHsm::Top;
constexpr QStateHandler kIdle = LxState<LxMeAcqMgrBlnd, &LxMeAcqMgrBlnd::Idle>;
constexpr QStateHandler kSearch = LxState<LxMeAcqMgrBlnd, &LxMeAcqMgrBlnd::Search>;
constexpr QStateHandler kOpensky = LxState<LxMeAcqMgrBlnd, &LxMeAcqMgrBlnd::Opensky>;
constexpr QStateHandler kNormal = LxState<LxMeAcqMgrBlnd, &LxMeAcqMgrBlnd::Normal>;
constexpr QStateHandler kIndoor = LxState<LxMeAcqMgrBlnd, &LxMeAcqMgrBlnd::Indoor>;
constexpr QStateHandler kIndoor1000 = LxState<LxMeAcqMgrBlnd, &LxMeAcqMgrBlnd::Indoor1000>;
constexpr QStateHandler kIndoor2000 = LxState<LxMeAcqMgrBlnd, &LxMeAcqMgrBlnd::Indoor2000>;

constexpr uint32_t kMeasFresh = 5;
constexpr int32_t kStrongLevelDbm = -129;
constexpr int32_t kOpenSkyLevelDbm = -139;
constexpr double kIndoor1000OscUnc = 1.5e-6;
constexpr double kIndoor2000OscUnc = 2.5e-6;
constexpr double kSbasScanOscUnc = 1e-6;
// Drill and reacquisition lists are arrays ended by 0, so every list built here needs that last
// entry.
constexpr uint32_t kReacq[] = {18, 19, 20, 0};

bool Has(const LxSet& set, uint32_t member) {
    return set.IsNotMember(member) == 0;
}
bool IsSbas(uint32_t sv) {
    return sv >= 33 && sv <= 51;
}

}  // namespace

LxMeAcqMgrBlnd::LxMeAcqMgrBlnd(uint8_t zone, const Links& links)
    : LxHsmActive(kMachineName, zone, LxState<LxMeAcqMgrBlnd, &LxMeAcqMgrBlnd::Initial>),
      links_(links) {
    // The initial transition enters Idle, whose entry runs Reset through links_. Registration with
    // the router comes after it, so the router cannot deliver an event before a current state
    // exists.
    CheckPatch(reinterpret_cast<uintptr_t>(&LxMeAcqMgrBlnd::Initial));
    // Unless flagD is set, MustScan offers the members of this set to channel 8 and to no other
    // channel.
    for (uint32_t sv = 33; sv <= 51; ++sv) {
        sbasQzss_.Add(sv);
    }
    for (uint32_t sv = 66; sv <= 70; ++sv) {
        sbasQzss_.Add(sv);
    }
    const LxHsmEvent initial{Q_INIT_SIG, 0};
    Init(&initial);
    if (links_.router != nullptr) {
        links_.router->SetBlindMgr(this);
    }
}

LxMeAcqMgrBlnd::~LxMeAcqMgrBlnd() {
    // Unregisters so that the router does not keep a pointer to a destroyed object.
    if (links_.router != nullptr) {
        links_.router->ClearBlindMgr(this);
    }
}

uint32_t LxMeAcqMgrBlnd::Now() const {
    // Without an aiding filter the time is 0. The measurement loops below test the same pointer
    // and then do nothing, so no age is computed from that 0.
    return links_.aidFilter != nullptr ? links_.aidFilter->GetCurrentLms() : 0;
}

bool LxMeAcqMgrBlnd::FlagD() const {
    return links_.cfg != nullptr && links_.cfg->flagD != 0;
}

uint16_t LxMeAcqMgrBlnd::GetPmmMode() {
    // Mode 2 stops CreateSearchObject before it reserves a channel, so no search starts in power
    // save. Without an acquisition manager the mode is 0.
    const uint16_t mode = links_.acqMgr != nullptr && links_.acqMgr->IsPowerSave() ? 2 : 0;
    lxme_Log(kZonePower, "LxMeAcqMgrBlnd::GetPmmMode - returning %hu\n", mode);
    return mode;
}

// ---- what was measured

int32_t LxMeAcqMgrBlnd::GetMaxGpsLevel() {
    // Stays at INT_MIN when no GPS satellite has a fresh measurement, so a comparison with a level
    // threshold then fails.
    int32_t best = INT_MIN;
    const uint32_t now = Now();
    for (uint32_t sv = 1; sv <= 32 && links_.aidFilter != nullptr; ++sv) {
        const LxMeDspMeas* m = links_.aidFilter->GetSvMeasState(static_cast<uint8_t>(sv));
        // The age is an unsigned difference in milliseconds. With now at 10000, a measurement at
        // 9.2 s is 800 ms old and counts, one at 8.9 s is 1100 ms old and is skipped. A time later
        // than now wraps to a huge age and is skipped too.
        if (m == nullptr || !m->Has(kMeasFresh) ||
            now - static_cast<uint32_t>(std::lround(m->timeS * 1000.0)) > 1000) {
            continue;
        }
        const auto level = static_cast<int32_t>(std::lround(m->signalStrengthDbm));
        best = level > best ? level : best;
    }
    return best;
}

bool LxMeAcqMgrBlnd::HasStrongGpsSvs() {
    uint32_t strong = 0;
    const uint32_t now = Now();
    for (uint32_t sv = 1; sv <= 32 && links_.aidFilter != nullptr; ++sv) {
        const LxMeDspMeas* m = links_.aidFilter->GetSvMeasState(static_cast<uint8_t>(sv));
        if (m == nullptr || !m->Has(kMeasFresh) ||
            now - static_cast<uint32_t>(std::lround(m->timeS * 1000.0)) > 1000) {
            continue;
        }
        // The level is rounded before the comparison: -129.4 dBm becomes -129 and counts, -129.6
        // dBm becomes -130 and does not. At least three such satellites are needed for a true
        // result.
        if (std::lround(m->signalStrengthDbm) >= kStrongLevelDbm) {
            ++strong;
        }
    }
    return strong > 2;
}

void LxMeAcqMgrBlnd::GetRecentSvs(LxSet96& out) {
    // Joins the satellites measured within kRecentMs with those remembered in recent_, so a
    // satellite whose measurement has gone still counts until its time runs out. The call also
    // updates recent_, so it is not a pure query.
    out.Clear();
    const uint32_t now = Now();
    for (uint32_t sv = 1; sv <= 70 && links_.aidFilter != nullptr; ++sv) {
        const LxMeDspMeas* m = links_.aidFilter->GetSvMeasState(static_cast<uint8_t>(sv));
        if (m == nullptr || !m->Has(kMeasFresh)) {
            continue;
        }
        const auto seen = static_cast<uint32_t>(std::lround(m->timeS * 1000.0));
        if (seen + kRecentMs <= now) {
            continue;
        }
        out.Add(sv);
        Recent* slot = nullptr;
        // A slot that already holds this satellite wins over a free one. The loop therefore goes
        // on after the first free slot, since stopping there could store the satellite twice. With
        // no slot left, the satellite is reported this time but not remembered.
        for (Recent& r : recent_) {
            if (r.svId == static_cast<int16_t>(sv)) {
                slot = &r;
                break;
            }
            if (r.svId == 0 && slot == nullptr) {
                slot = &r;
            }
        }
        if (slot != nullptr) {
            *slot = {static_cast<int16_t>(sv), seen};
        }
    }
    for (Recent& r : recent_) {
        if (r.svId == 0) {
            continue;
        }
        // Remembered entries expire by the same limit as measurements. Clearing the slot makes it
        // free for another satellite.
        if (r.timeMs + kRecentMs <= now) {
            r = {0, 0};
            continue;
        }
        out.Add(static_cast<uint32_t>(r.svId));
    }
}

// ---- environment

void LxMeAcqMgrBlnd::GoTo(QStateHandler state) {
    // A transition to the state already active is skipped, so its entry does not run again and
    // clear the scanned set in the middle of a round.
    if (IsIn(state) == 0) {
        Transition(state);
    }
}

void LxMeAcqMgrBlnd::CheckEnvironment() {
    // Normal is not left from here: new energy can lead from it to Opensky, and empty aiding leads
    // to Idle.
    if (IsIn(kNormal) != 0) {
        return;
    }
    if (HasStrongGpsSvs()) {
        GoTo(kNormal);
        return;
    }
    LxMeClkMod clock;
    if (links_.aidFilter != nullptr) {
        links_.aidFilter->GetClockModel(&clock, Now());
    }
    // The current uncertainty counts only if the offset is known, while the maximum uncertainty is
    // enough by itself.
    const bool known = clock.Has(LxMeClkMod::kOscKnown);
    auto within = [&clock, known](double limit) {
        return (known && clock.oscOffsetUnc <= limit) || clock.maxOscOffsetUnc <= limit;
    };
    QStateHandler target = kNormal;
    // The tighter limit is tested first because whatever meets it also meets the wider one. With a
    // known offset and a large maximum, 1.2e-6 selects Indoor1000, 2.0e-6 selects Indoor2000 and
    // 3.0e-6 stays with Normal.
    if (within(kIndoor1000OscUnc)) {
        target = kIndoor1000;
    } else if (within(kIndoor2000OscUnc)) {
        target = kIndoor2000;
    }
    // The queue is put back into aiding order when the indoor states are entered from outside. A
    // change between the two indoor states keeps the order already reached.
    if (target != kNormal && IsIn(kIndoor) == 0) {
        RequeueAided();
    }
    GoTo(target);
}

bool LxMeAcqMgrBlnd::IsQueueAllScanned() const {
    // The round is not over while a search carried over from an earlier state has yet to report,
    // even if every queued satellite is marked scanned.
    return notScanned_.IsEmpty() && links_.queue != nullptr &&
           scanned_.Contains(links_.queue->Members()) != 0;
}

// ---- search objects

bool LxMeAcqMgrBlnd::CreateSearchObject() {
    // Starts at most one search and returns whether it did, which lets callers loop until it
    // fails. After Reserve succeeds, each failing exit has to release the channel.
    if (GetPmmMode() == 2 || links_.chanMgr == nullptr || links_.container == nullptr ||
        links_.queue == nullptr || links_.mySos == nullptr) {
        return false;
    }
    LxSvIdList& queue = *links_.queue;
    const bool flagD = FlagD();
    // An empty queue does not count as SBAS-only, so it asks for a channel with the wider class
    // flags.
    bool onlySbas = queue.Count() != 0;
    for (int16_t i = 0; i < queue.Count(); ++i) {
        onlySbas = onlySbas && Has(sbasQzss_, queue.At(i));
    }
    const uint32_t classFlags = onlySbas && !flagD ? 1 : 3;
    int16_t channel = links_.chanMgr->Reserve(classFlags, 255);
    if (channel < 0) {
        lxme_Log(kZoneFail, "LxMeAcqMgrBlnd::CreateSearchObject() - no channel available\n");
        return false;
    }
    uint32_t drill[4] = {drillCode_, 0, 0, 0};
    static constexpr uint32_t kVeryLow[] = {6, 7, 0};
    const uint32_t* list = drill;
    int16_t svId = -1;
    const bool marked = links_.flag13Set != nullptr && !links_.flag13Set->IsEmpty();
    if (!marked) {
        LxSet96 recent;
        GetRecentSvs(recent);
        const LxSet96 must = MustScan(channel);
        // A second stage is added when a recently measured satellite is among the candidates: code
        // 8 is followed by 10 and code 6 by 7. Other codes run alone, and the zeros left in the
        // array end the list.
        if (!LxSet96::And(must, recent).IsEmpty()) {
            drill[1] = drillCode_ == 8 ? 10 : drillCode_ == 6 ? 7 : 0;
        }
        LogSet("m_otSetOfSvIdScanned", scanned_);
        LogSet("otSvIdMustScan", must);
        // MustScan says which satellites are eligible, and queue order decides between them. If
        // none is eligible, svId stays at -1 and the channel is given back below.
        for (int16_t i = 0; i < queue.Count(); ++i) {
            if (Has(must, queue.At(i))) {
                svId = queue.At(i);
                break;
            }
        }
    } else {
        // While flag13Set has members, the front of the queue is taken without regard to the scan
        // round, and the fixed list 6, 7 replaces the state's drill code.
        svId = static_cast<int16_t>(queue.Front());
        list = kVeryLow;
    }
    if (svId <= 0) {
        links_.chanMgr->Release(channel);
        lxme_Log(kZoneFail, "LxMeAcqMgrBlnd::CreateSearchObject() - invalid SVID\n");
        return false;
    }
    // Confirm may return another channel than the reserved one, so its result must be the one used
    // by Create and Release from here on.
    channel = links_.chanMgr->Confirm(svId, channel, false);
    static constexpr uint32_t kSbasScan[] = {3, 0};
    static constexpr uint32_t kSbasBlind[] = {8, 0};
    // For SBAS the list depends on the clock alone and overrides whatever was chosen above,
    // including the very low list.
    if (IsSbas(static_cast<uint32_t>(svId))) {
        LxMeClkMod clock;
        if (links_.aidFilter != nullptr) {
            links_.aidFilter->GetClockModel(&clock, Now());
        }
        list = clock.oscOffsetUnc <= kSbasScanOscUnc ? kSbasScan : kSbasBlind;
    }
    // This compares the pointer, not the contents, so an SBAS satellite that was given its own
    // list is logged by the other branch.
    if (list == kVeryLow) {
        lxme_Log(kZoneSets, "BlndMgr searching for sv %hd with VeryLowDrillList\n", svId);
    } else {
        lxme_Log(kZoneSets, "BlndMgr searching for sv %hd with %s\n", svId,
                 list[0] == 8 || list[0] == 6 ? "scan" : "drill");
    }
    const auto sv = static_cast<uint8_t>(svId);
    const bool bitNeeded = links_.bitNeededSet != nullptr && Has(*links_.bitNeededSet, sv);
    const bool dataBits = links_.dataBitsSet != nullptr && Has(*links_.dataBitsSet, sv);
    const uint16_t period = links_.acqMgr != nullptr ? links_.acqMgr->GetMeasPeriodMs() : 1000;
    const uint16_t onTime = links_.acqMgr != nullptr ? links_.acqMgr->GetOnTimeMs() : 0;
    const int16_t index =
        links_.container->Create(channel, sv, 1, list, kReacq, bitNeeded, dataBits, GetPmmMode(),
                                 false, period, onTime, 0xFFFF, flagD);
    if (index < 0) {
        // The channel goes back and the satellite stays queued: a search that
        // never started must not hold a channel.
        if (index == -2) {
            lxme_Assert(kModule, __LINE__);
        }
        links_.chanMgr->Release(channel);
        lxme_Log(kZoneFail, "LxMeAcqMgrBlnd::CreateSearchObject() - no search object (%d)\n",
                 static_cast<int>(index));
        return false;
    }
    // The satellite moves from the queue to the searches only now that the object exists, so the
    // earlier returns leave it queued for a later channel.
    links_.mySos->Add(static_cast<uint32_t>(index));
    queue.Remove(sv);
    LogQueue();
    lxme_Log(kZoneSets, "BlndMgr sv %hd (%02d)\n", svId, static_cast<int>(index));
    return true;
}

LxSet96 LxMeAcqMgrBlnd::MustScan(int16_t channel) {
    // Candidates are narrowed in steps: recently measured ones first, then those not yet scanned
    // in this state, then all of them. With 5, 12 and 35 queued, 5 scanned and none recent,
    // channel 3 gets {12}, since 35 is in sbasQzss_ and flagD is clear. Callers must have checked
    // the queue and mySos pointers.
    const bool flagD = FlagD();
    LxSet96 candidates = links_.queue->Members();
    if (!flagD && channel != 8) {
        candidates.Intersect(LxSet96::Not(sbasQzss_));
    }
    LxSet96 recent;
    GetRecentSvs(recent);
    LxSet96 must = LxSet96::And(candidates, recent);
    if (must.IsEmpty()) {
        must = LxSet96::And(candidates, LxSet96::Not(scanned_));
        if (must.IsEmpty()) {
            must = candidates;
        }
        const LxSet96 sbasMust = LxSet96::And(must, sbasQzss_);
        // In Opensky, channel 8 prefers the satellites that the other channels may not take, but
        // only once another search is running. In the example above the set {12, 35} shrinks to
        // {35}.
        if (IsIn(kOpensky) != 0 && channel == 8 && !flagD && !links_.mySos->IsEmpty() &&
            !sbasMust.IsEmpty()) {
            must = sbasMust;
        }
    }
    return must;
}

// The reorder takes a search's channel so that a satellite the new list ranks
// higher gets searched in its place. A satellite ranked higher that the scan
// order passes over (scanned already in this state) would leave the channel
// to one ranked lower than the killed search: that search would have been
// thrown away, its dwell lost, for a worse choice. So the k-th lowest-ranked
// search is killed only when the k-th satellite to be started ranks above it.
LxSet96 LxMeAcqMgrBlnd::OutrankedSearches(const LxSet96& kill) {
    // A smaller rank is better. A satellite without aiding gets kMaxEntries and so ranks behind
    // every aided one.
    const auto rank = [this](uint8_t sv) {
        const int at = AidIndexOf(sv);
        return at < 0 ? static_cast<int>(LxMeSigAid::kMaxEntries) : at;
    };
    const bool marked = links_.flag13Set != nullptr && !links_.flag13Set->IsEmpty();
    const LxSet96 must = marked ? links_.queue->Members() : MustScan(-1);
    // These ranks stay in queue order, because that is the order in which CreateSearchObject would
    // start the satellites.
    std::vector<int> starts;
    for (int16_t i = 0; i < links_.queue->Count(); ++i) {
        const uint8_t sv = links_.queue->At(i);
        if (Has(must, sv) && !Has(kill, sv)) {
            starts.push_back(rank(sv));
        }
    }
    std::vector<std::pair<int, uint8_t>> victims;
    for (uint32_t sv = 1; sv <= 95; ++sv) {
        if (Has(kill, sv)) {
            victims.emplace_back(rank(static_cast<uint8_t>(sv)), static_cast<uint8_t>(sv));
        }
    }
    // Victims are sorted from the worst rank. With victims at 9 and 6 and starts at 2 and 7, the
    // first pair frees a channel since 2 is better than 9, while the second search survives since
    // 7 is worse than 6. Victims beyond the number of starts survive as well.
    std::sort(victims.begin(), victims.end(), std::greater<>());
    LxSet96 outranked;
    for (size_t k = 0; k < victims.size() && k < starts.size(); ++k) {
        if (starts[k] < victims[k].first) {
            outranked.Add(victims[k].second);
        }
    }
    return outranked;
}

int LxMeAcqMgrBlnd::AidIndexOf(uint8_t svId) const {
    // The loop is bounded by both the reported count and the array size. Without aiding, or for a
    // satellite not listed, the result is -1.
    for (uint16_t i = 0; sigAid_ != nullptr && i < sigAid_->count && i < LxMeSigAid::kMaxEntries;
         ++i) {
        if (sigAid_->entries[i].svId == svId) {
            return i;
        }
    }
    return -1;
}

void LxMeAcqMgrBlnd::RebuildQueue() {
    if (sigAid_ == nullptr || links_.queue == nullptr || links_.mySos == nullptr) {
        return;
    }
    LxSvIdList& queue = *links_.queue;
    // Tests whether the new aiding is the previous list with nothing but removals. After 3, 7, 12,
    // 20 the list 3, 12, 20 passes and the queue keeps its order, while 7, 3 fails and forces the
    // rebuild. Reset sets the previous count to 0, so the first list with entries always rebuilds.
    bool prefix = sigAid_->count <= previous_.count;
    for (uint16_t i = 0, at = 0; prefix && i < sigAid_->count && i < LxMeSigAid::kMaxEntries; ++i) {
        while (at < previous_.count && previous_.entries[at].svId != sigAid_->entries[i].svId) {
            ++at;
        }
        prefix = at < previous_.count;
        ++at;
    }
    if (!prefix) {
        const LxSet96 inSearch =
            links_.acqMgr != nullptr ? links_.acqMgr->SvsOfSrchObjs(*links_.mySos) : LxSet96();
        // Only satellites already queued or in search take part, so aiding for another satellite
        // does not queue it here. A queued satellite that is absent from the new aiding drops out.
        const LxSet96 known = LxSet96::Or(inSearch, queue.Members());
        LxSet96 kill;
        int32_t n = inSearch.Count();
        queue.RemoveSet(queue.Members());
        for (uint16_t i = 0; i < sigAid_->count && i < LxMeSigAid::kMaxEntries; ++i) {
            const uint16_t sv = sigAid_->entries[i].svId;
            if (sv == 0 || !Has(known, sv)) {
                continue;
            }
            // The best n known satellites deserve the n places now in search, and those after them
            // become kill candidates. With 5 and 9 in search, 3 and 12 queued and the order 3, 5,
            // 9, 12, the candidates are 9 and 12. The intersection with inSearch then leaves 9.
            if (n <= 0) {
                kill.Add(sv);
            }
            --n;
            queue.Add(sv);
        }
        queue.RemoveSet(inSearch);
        // Searches for recently measured satellites are spared, as are members of sbasQzss_ not
        // yet scanned in Opensky when flagD is clear.
        LxSet96 keep;
        GetRecentSvs(keep);
        if (IsIn(kOpensky) != 0 && !FlagD()) {
            keep.Merge(LxSet96::And(sbasQzss_, LxSet96::Not(scanned_)));
        }
        kill = LxSet96::And(LxSet96::And(kill, inSearch), LxSet96::Not(keep));
        // OutrankedSearches reads the queue, so it has to run after the queue has been rebuilt and
        // the satellites in search removed from it.
        kill = OutrankedSearches(kill);
        LogQueue();
        LogSet("otSvIdKillSet", kill);
        if (links_.acqMgr != nullptr && links_.router != nullptr) {
            const LxSet32 victims = links_.acqMgr->SrchObjsOfSvs(*links_.mySos, kill);
            for (uint8_t i = 0; i < LxMeSoCont::kSlots; ++i) {
                if (Has(victims, i)) {
                    const LxHsmEvent e{AM2SO_KILL_IMMD, 0};
                    links_.router->DispatchToSo(i, &e);
                }
            }
        }
    }
    // Runs even if the order did not change, and ends when the queue is empty or a search cannot
    // be started.
    while (queue.Count() != 0 && CreateSearchObject()) {
    }
    previous_.Assign(*sigAid_);
}

void LxMeAcqMgrBlnd::RequeueAided() {
    if (sigAid_ == nullptr || links_.queue == nullptr) {
        return;
    }
    // Reorders the queue by aiding rank and drops satellites without an aiding entry. A queue of
    // 12, 3, 7 with aiding 3, 9, 12 becomes 3, 12, and 9 is not added because it was not queued.
    const LxSet96 before = links_.queue->Members();
    links_.queue->RemoveSet(before);
    for (uint16_t i = 0; i < sigAid_->count && i < LxMeSigAid::kMaxEntries; ++i) {
        if (Has(before, sigAid_->entries[i].svId)) {
            links_.queue->Add(sigAid_->entries[i].svId);
        }
    }
}

void LxMeAcqMgrBlnd::QueueSv(uint8_t svId) {
    if (links_.queue == nullptr) {
        return;
    }
    LxSvIdList& queue = *links_.queue;
    // A satellite whose search was carried over from an earlier state returns to its aiding rank
    // instead of the end, because it has not had its turn in this state.
    if (Has(notScanned_, svId) && !Has(queue.Members(), svId)) {
        const int place = AidIndexOf(svId);
        LxSvIdList old;
        old.Assign(queue);
        queue.RemoveSet(old.Members());
        // Running searches count as the first ranks. With two of them and an aiding index of 3, a
        // queue of 5, 9, 14 takes the satellite between 5 and 9. An index of -1 or one below the
        // number of searches never matches, and the satellite goes to the end.
        int reached = links_.mySos != nullptr ? links_.mySos->Count() : 0;
        for (int16_t i = 0; i < old.Count(); ++i) {
            if (reached == place) {
                queue.Add(svId);
            }
            queue.Add(old.At(i));
            ++reached;
        }
    }
    queue.Add(svId);
}

void LxMeAcqMgrBlnd::MarkScanned(uint8_t svId, bool scanned) {
    // The first report of a carried-over search only removes its mark. That search ran with the
    // plan of an earlier state, so it does not count as a scan in this one.
    if (Has(notScanned_, svId)) {
        notScanned_.Remove(svId);
        return;
    }
    if (scanned) {
        scanned_.Add(svId);
    }
}

void LxMeAcqMgrBlnd::TerminateSearches(uint8_t count) {
    lxme_Log(kZoneSets, "BlndMgr TerminateSearches(%d)\n", static_cast<int>(count));
    if (links_.mySos == nullptr || links_.container == nullptr) {
        return;
    }
    LxSet96 recent;
    GetRecentSvs(recent);
    uint8_t examined = 0;
    for (uint8_t i = 0; i < LxMeSoCont::kSlots && examined < count; ++i) {
        if (!Has(*links_.mySos, i)) {
            continue;
        }
        // Spared searches count too, so fewer than count may be killed: with a count of 2 and one
        // of the first two searches recently measured, a single kill is sent.
        ++examined;
        if (links_.container->GetSvSetOf(i).Intersects(recent) != 0) {
            continue;
        }
        if (links_.router != nullptr) {
            const LxHsmEvent e{AM2SO_KILL_IMMD, 0};
            links_.router->DispatchToSo(i, &e);
        }
        lxme_Log(kZoneSets, "BlndMgr kill so %d\n", static_cast<int>(i));
    }
}

bool LxMeAcqMgrBlnd::ErrorBinningAborted(uint8_t index) {
    if (links_.mySos == nullptr || !Has(*links_.mySos, index)) {
        return false;
    }
    const uint32_t now = Now();
    const auto gap = static_cast<long>(now - lastAbortMs_);
    lastAbortMs_ = now;
    lxme_Log(kZoneSets, "ErrorBinningAborted %ld %d\n", gap, static_cast<int>(abortCount_));
    // A gap of kAbortGapMs or more starts a new series at 1. From there the next three close
    // aborts find 1, 2 and 3 and return false, and the fourth finds 4 and returns true. Aborts of
    // search objects not in mySos leave the series untouched.
    if (gap > static_cast<long>(kAbortGapMs) - 1) {
        abortCount_ = 1;
        return false;
    }
    const uint8_t before = abortCount_;
    ++abortCount_;
    return before > 3;
}

void LxMeAcqMgrBlnd::Reset() {
    lastAbortMs_ = 0;
    abortCount_ = 0;
    normalCounter_ = 0;
    // The scan round and the aiding history go, but recent_ stays, so satellites measured shortly
    // before Idle are still preferred afterwards.
    scanned_.Clear();
    notScanned_.Clear();
    drillCode_ = 0;
    if (links_.queue != nullptr) {
        links_.queue->RemoveSet(links_.queue->Members());
    }
    if (links_.mySos != nullptr) {
        links_.mySos->Clear();
    }
    previous_.count = 0;
}

void LxMeAcqMgrBlnd::LogSet(const char* name, const LxSet96& set) const {
    char line[320];
    int at = std::snprintf(line, sizeof line, "%s:", name);
    // Each member adds a space and at least two digits. Stopping 8 bytes before the end keeps the
    // offset inside the buffer, which matters because snprintf returns the length it wanted to
    // write.
    for (uint32_t sv = 1; sv <= 95 && at > 0 && at < static_cast<int>(sizeof line) - 8; ++sv) {
        if (Has(set, sv)) {
            at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), " %02u", sv);
        }
    }
    lxme_Log(kZoneSets, "%s\n", line);
}

void LxMeAcqMgrBlnd::LogQueue() const {
    char line[320];
    int at = std::snprintf(line, sizeof line, "*m_potBlondsSvIdQueue:");
    for (int16_t i = 0; links_.queue != nullptr && i < links_.queue->Count() && at > 0 &&
                        at < static_cast<int>(sizeof line) - 8;
         ++i) {
        at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), " %02u",
                            links_.queue->At(i));
    }
    lxme_Log(kZoneSets, "%s\n", line);
}

// ---- states

void LxMeAcqMgrBlnd::EnterSearchState(uint32_t drillCode) {
    // Starts a new round. Searches still running keep the list they were created with, so their
    // satellites go to notScanned_ and their next report is not taken as a scan of this state.
    drillCode_ = drillCode;
    scanned_.Clear();
    if (links_.acqMgr != nullptr && links_.mySos != nullptr) {
        notScanned_.Merge(links_.acqMgr->SvsOfSrchObjs(*links_.mySos));
    }
}

void LxMeAcqMgrBlnd::OnGotEnergy(uint8_t svId) {
    const bool marked = links_.flag13Set != nullptr && !links_.flag13Set->IsEmpty();
    if (!marked) {
        LxSet96 recent;
        GetRecentSvs(recent);
        if (recent.IsEmpty() && GetMaxGpsLevel() >= kOpenSkyLevelDbm && IsIn(kOpensky) == 0) {
            // The order matters: the entry of Opensky marks the running searches as carried over,
            // they are then told to stop, and clearing the marks keeps the new round from waiting
            // for them.
            Transition(kOpensky);
            TerminateSearches(kAll);
            notScanned_.Clear();
        }
    }
    MarkScanned(svId, true);
}

QState LxMeAcqMgrBlnd::Initial(LxMeAcqMgrBlnd& me, const LxHsmEvent*) {
    me.InitTransition(kIdle);
    return nullptr;
}

QState LxMeAcqMgrBlnd::Idle(LxMeAcqMgrBlnd& me, const LxHsmEvent* e) {
    // Handlers return null for an event they have dealt with and otherwise the parent state, which
    // is tried next.
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.Reset();
            return nullptr;
        case AM2BL_NEW_SIG_AID:
            if (me.sigAid_ != nullptr && me.sigAid_->count != 0) {
                // The transition comes before the rebuild because entering Opensky sets the drill
                // code used by the searches that RebuildQueue starts.
                me.Transition(kOpensky);
                me.RebuildQueue();
            }
            return nullptr;
        default:
            return kTop;
    }
}

// Common behaviour of the search states, reached when a substate passes an event on.
QState LxMeAcqMgrBlnd::Search(LxMeAcqMgrBlnd& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case AM2BL_SVIDSET_CHGD:
            // Free channels are filled from the changed queue first. The event then goes on like
            // new aiding, so missing or empty aiding still ends in Idle.
            while (me.links_.queue != nullptr && me.links_.queue->Count() != 0 &&
                   me.CreateSearchObject()) {
            }
            [[fallthrough]];
        case AM2BL_NEW_SIG_AID:
            if (me.sigAid_ == nullptr || me.sigAid_->count == 0) {
                me.Transition(kIdle);
                return nullptr;
            }
            me.RebuildQueue();
            return nullptr;
        case AM2BL_GOTEGY:
            me.OnGotEnergy(e->parameter);
            return nullptr;
        case AM2BL_NOEGYFOUND:
            // QueueSv must come before MarkScanned: it looks at the notScanned_ mark to choose the
            // place in the queue, and MarkScanned removes that mark.
            me.QueueSv(e->parameter);
            me.MarkScanned(e->parameter, true);
            return nullptr;
        case AM2BL_STOPPED:
            me.QueueSv(e->parameter);
            // A stopped search did not finish, so its satellite is queued again without being
            // counted as scanned.
            me.MarkScanned(e->parameter, false);
            return nullptr;
        case AM2BL_REQ2FREE_CHNLS:
            me.TerminateSearches(e->parameter);
            return nullptr;
        case AM2BL_CHAVAIL:
            me.CreateSearchObject();
            return nullptr;
        case AM2BL_ADD_TO_QUEUE:
            me.QueueSv(e->parameter);
            return nullptr;
        default:
            return kTop;
    }
}

QState LxMeAcqMgrBlnd::Opensky(LxMeAcqMgrBlnd& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.EnterSearchState(8);
            return nullptr;
        case AM2BL_CHAVAIL:
            // Once the round is complete the environment is judged again. That may change the
            // state, and the search created next then uses the drill code of the new state.
            if (me.IsQueueAllScanned()) {
                me.CheckEnvironment();
            }
            me.CreateSearchObject();
            return nullptr;
        default:
            return kSearch;
    }
}

QState LxMeAcqMgrBlnd::Normal(LxMeAcqMgrBlnd& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.EnterSearchState(6);
            me.normalCounter_ = 0;
            return nullptr;
        case AM2BL_CHAVAIL: {
            const uint32_t queued = me.links_.queue != nullptr ? me.links_.queue->Count() : 0;
            const uint32_t mine = me.links_.mySos != nullptr ? me.links_.mySos->Count() : 0;
            // Mixes code 7 in among searches with code 6. With three satellites queued and three
            // searches running throughout, the counter climbs from 0 to 4 over four events with
            // code 6, and the fifth event uses code 7 and starts again at 0.
            if (queued >= me.normalCounter_ && mine >= me.normalCounter_) {
                ++me.normalCounter_;
                me.drillCode_ = 6;
            } else {
                me.drillCode_ = 7;
                me.normalCounter_ = 0;
            }
            me.CreateSearchObject();
            return nullptr;
        }
        default:
            return kSearch;
    }
}

QState LxMeAcqMgrBlnd::Indoor(LxMeAcqMgrBlnd& me, const LxHsmEvent* e) {
    // Holds what the two indoor states share. It sets no drill code, so transitions go to
    // Indoor1000 or Indoor2000 and not to this state.
    switch (e->signal) {
        case AM2BL_GOTEGY:
            if ((me.links_.flag13Set == nullptr || me.links_.flag13Set->IsEmpty()) &&
                me.HasStrongGpsSvs()) {
                me.TerminateSearches(kAll);
                me.Transition(kNormal);
            }
            me.OnGotEnergy(e->parameter);
            return nullptr;
        case AM2BL_ERR_BIN_RNG_ABORT:
            // A series of closely spaced aborts is taken as a sign that the indoor plan does not
            // fit, and the search goes on in Normal.
            if (me.ErrorBinningAborted(e->parameter)) {
                me.TerminateSearches(kAll);
                me.Transition(kNormal);
            }
            return nullptr;
        case AM2BL_CLKUNC_CHG:
            me.CheckEnvironment();
            return nullptr;
        case AM2BL_CHAVAIL:
            // An indoor round that has covered the whole queue falls back to Normal without
            // looking at the clock, and the freed channel already gets the drill code of Normal.
            if (me.IsQueueAllScanned()) {
                me.Transition(kNormal);
            }
            me.CreateSearchObject();
            return nullptr;
        default:
            return kSearch;
    }
}

QState LxMeAcqMgrBlnd::Indoor1000(LxMeAcqMgrBlnd& me, const LxHsmEvent* e) {
    // Differs from Indoor2000 in the drill code alone. All other events go to Indoor and from
    // there to Search.
    if (e->signal == Q_ENTRY_SIG) {
        me.EnterSearchState(9);
        return nullptr;
    }
    return kIndoor;
}

QState LxMeAcqMgrBlnd::Indoor2000(LxMeAcqMgrBlnd& me, const LxHsmEvent* e) {
    if (e->signal == Q_ENTRY_SIG) {
        me.EnterSearchState(10);
        return nullptr;
    }
    return kIndoor;
}
