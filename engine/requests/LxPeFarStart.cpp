/*
 * Runs the search as a state machine, one step per call of FarStartStep, with its state in
 * farStartFlags_, undergroundOn_ and the stamps farStartLms_ and switchOnLms_. A step first ends a
 * running search whose grounds are gone, then lets FarDecide start, stop or abandon one, and in
 * even seconds lets UndergroundAiding rebuild the aiding for the measurement engine. Each
 * kFarRestart outcome has passed through FarWarmStart, so the search is off and its SV set empty
 * by then.
 */
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxUtils.h"
#include "engine/requests/LxPeReqSmAiding.h"

// Far start: while the reference position is old, periodic searches for GPS
// SVs that should be below its horizon. Receiving one proves the position
// wrong; it is dropped and the receiver goes on as a cold start.

namespace {

constexpr const char* kModule = "lxposeng/req_mgr/lxpe_reqsm_aiding";
constexpr uint8_t kZoneResult = 11;
constexpr uint8_t kZoneInfo = 14;
constexpr uint8_t kZoneAid = 15;
constexpr uint8_t kZoneDoppler = 175;
constexpr uint32_t kCheckWaitMs = 2000;
constexpr uint32_t kEnoughSvs = 4;
constexpr uint32_t kSourceAcq = 2;
constexpr uint32_t kFlagC = 1;
constexpr uint32_t kFlagD = 4;
constexpr uint32_t kFlagE = 7;

template <typename... Args>
void Log(uint8_t zone, const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

void AssertAt(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

void LogMembers(uint8_t zone, const char* head, const LxSet& set) {
    if (!LxUtils::IsLogEnabled(zone)) {
        return;
    }
    Log(zone, "%s", head);
    LxSetIter it(set);
    for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        Log(zone, "%hd ", static_cast<short>(sv));
    }
    Log(zone, "\n");
}

// The entry of an SV in a satellite-aiding set, created in the first free
// slot when missing; null when the set is full.
LxMeSatAid* GetOrCreate(LxMeSatAidSet& set, uint8_t svId) {
    LxMeSatAid* free = nullptr;
    for (LxMeSatAid& entry : set.entries) {
        if (entry.svId == svId) {
            return &entry;
        }
        // A free slot is only remembered here: the SV may still follow behind a gap, and taking
        // the slot at once would enter it twice.
        if (entry.svId == 0 && free == nullptr) {
            free = &entry;
        }
    }
    if (free != nullptr) {
        *free = LxMeSatAid();
        free->svId = svId;
    }
    return free;
}

}  // namespace

// Rounds to the nearest second: 1499 ms gives 1, 1500 ms gives 2. The unsigned difference stays
// right across one wrap of the millisecond counter.
uint32_t LxPeReqSmAiding::Secs(uint32_t lms, uint32_t since) const {
    return (lms - since + 500u) / 1000u;
}

LxPeReqSmAiding::FarOutcome LxPeReqSmAiding::FarStartStep(uint32_t lms, const LxSet96& measuredSvs,
                                                          const LxPeFixReport* fixReport) {
    if (fixReport != nullptr && fixReport->fixValid != 0) {
        farStartFlags_ |= kFarFixed;
    }
    // Without settings the enable value stays 0, which also keeps FarDecide, where settings_ is
    // used without a null test, from being called.
    LxSettings::FarStart far = {0, {0, 0, 0, 0}};
    if (settings_ != nullptr) {
        far = settings_->GetFarStart();
    }
    Log(kZoneAid, "FarStart enabled:%d (%lu) %lu %lu %lu %lu %d\n", far.enable,
        static_cast<unsigned long>(lms), static_cast<unsigned long>(far.values[0]),
        static_cast<unsigned long>(far.values[1]), static_cast<unsigned long>(far.values[2]),
        static_cast<unsigned long>(far.values[3]), undergroundOn_);

    if (undergroundOn_ != 0) {
        if (links_->AcqAsstReceived()) {
            undergroundOn_ = 0;
            Log(kZoneAid, "AcqAsst Received. Terminate underground search.\n");
        } else if (!links_->HasRefPos()) {
            undergroundOn_ = 0;
            Log(kZoneAid, "Assistance Position Invalidated. Terminate underground search.\n");
        }
    }

    FarOutcome outcome = kFarNone;
    bool evaluate = false;
    // A pending check restarts the two-second wait and drops any running search; no decision is
    // made in this step.
    if ((farStartFlags_ & kFarCheckPending) != 0) {
        farStartFlags_ &= ~kFarCheckPending;
        farStartCheckLms_ = lms;
        undergroundOn_ = 0;
        undergroundSvs_.Clear();
        return kFarNormal;
    }
    // The first decision waits for four measured SVs, which stop far start, or for the wait to run
    // out: with a check at 10000 ms, 12000 still waits and 12001 decides. Later steps go straight
    // to the decision.
    if ((farStartFlags_ & kFarEvaluated) == 0) {
        if (measuredSvs.Count() >= kEnoughSvs) {
            undergroundOn_ = 0;
            farStartFlags_ |= kFarStopped;
            Log(kZoneAid, ">=4 sats in view, stop far start!!\n");
            farStartFlags_ |= kFarEvaluated;
            evaluate = true;
        } else if (lms - farStartCheckLms_ > kCheckWaitMs) {
            farStartFlags_ |= kFarEvaluated;
            evaluate = true;
        }
    } else {
        evaluate = true;
    }

    if (evaluate && far.enable != 0 && (farStartFlags_ & (kFarFixed | kFarStopped)) == 0 &&
        links_->HasRefPos() && !links_->AcqAsstReceived() && links_->MaxAidedSvs() <= 31) {
        outcome = FarDecide(lms, measuredSvs);
        // A search switched on in this very step counts 0 seconds, so its first aiding goes out at
        // once; after that the rounded seconds 2, 4, 6 and so on send it again.
        if (outcome == kFarNone && undergroundOn_ != 0 && Secs(lms, switchOnLms_) % 2 == 0) {
            outcome = UndergroundAiding(lms, measuredSvs);
        }
    }

    if (outcome == kFarRestart) {
        return kFarRestart;
    }
    if (undergroundOn_ != 0) {
        links_->RangeAidRegenerate(lms, measuredSvs);
        return kFarUnderground;
    }
    // FarDecide compares measurements with this set, so SVs of an ended search must not stay in
    // it.
    undergroundSvs_.Clear();
    return kFarNormal;
}

LxPeReqSmAiding::FarOutcome LxPeReqSmAiding::FarDecide(uint32_t lms, const LxSet96& measuredSvs) {
    const LxSettings::FarStart& far = settings_->GetFarStart();
    const uint32_t trust = far.values[0];
    const uint32_t clearAfter = far.values[1];
    const uint32_t period = far.values[2];
    const uint32_t duration = far.values[3];

    // Tested before any timing, with the set left by the last aiding pass, so a hit still counts
    // when the search time has just run out.
    if (measuredSvs.Intersects(undergroundSvs_) != 0) {
        Log(kZoneResult, "FarStart YES(%lu)! %lu %lu %lu %lu\n", static_cast<unsigned long>(lms),
            static_cast<unsigned long>(trust), static_cast<unsigned long>(clearAfter),
            static_cast<unsigned long>(period), static_cast<unsigned long>(duration));
        LogMembers(kZoneInfo, "FarStart Detected: ", measuredSvs);
        LogMembers(kZoneResult,
                   "FarStart Underground SVs: ", LxSet96::And(undergroundSvs_, measuredSvs));
        undergroundOn_ = 0;
        FarColdStart();
        FarWarmStart(lms);
        return kFarRestart;
    }
    if (undergroundOn_ == 0) {
        uint32_t age = 0;
        if (!links_->RefPosAgeS(&age) || age <= trust) {
            return kFarNone;
        }
        const uint32_t s = Secs(lms, farStartLms_);
        // The mark 0xFFFFFFFF means no cycle has begun. With trust 300 and clearAfter 600, a cycle
        // 400 s old may only switch the search on again, one of exactly 600 s ends in a cold
        // start, and one of 601 s begins anew. With trust 3600, 601 s also ends in a cold start.
        if (farStartLms_ == 0xFFFFFFFFu || (s > trust && s > clearAfter)) {
            farStartLms_ = lms;
            switchOnLms_ = lms;
            undergroundOn_ = 1;
            Log(kZoneInfo, "FarStart start(%lu) %lu %lu\n", static_cast<unsigned long>(lms),
                static_cast<unsigned long>(farStartLms_), static_cast<unsigned long>(switchOnLms_));
        } else if (s < clearAfter) {
            // FarWarmStart stamps switchOnLms_ when a search ends, so the period is the pause
            // since that end and not the distance between two starts.
            if (Secs(lms, switchOnLms_) >= period) {
                switchOnLms_ = lms;
                undergroundOn_ = 1;
                Log(kZoneInfo, "FarStart->switch on(%lu) %lu %lu\n",
                    static_cast<unsigned long>(lms), static_cast<unsigned long>(period),
                    static_cast<unsigned long>(switchOnLms_));
            }
        } else {
            Log(kZoneResult, "FarStart->ColdStart(%lu) %lu %lu\n", static_cast<unsigned long>(lms),
                static_cast<unsigned long>(clearAfter), static_cast<unsigned long>(s));
            FarColdStart();
            FarWarmStart(lms);
            return kFarRestart;
        }
        return kFarNone;
    }
    const uint32_t on = Secs(lms, switchOnLms_);
    if (on >= duration) {
        undergroundOn_ = 0;
        Log(kZoneResult, "FarStart->WarmStart(%lu) %lu %lu\n", static_cast<unsigned long>(lms),
            static_cast<unsigned long>(on), static_cast<unsigned long>(duration));
        FarWarmStart(lms);
        return kFarRestart;
    }
    return kFarNone;
}

LxPeReqSmAiding::FarOutcome LxPeReqSmAiding::UndergroundAiding(uint32_t lms,
                                                               const LxSet96& measuredSvs) {
    double xyz[3] = {0.0, 0.0, 0.0};
    if (!links_->RefPosEcef(xyz)) {
        // Clearing the flag is enough: the shared exit below sees it and leaves through
        // FarWarmStart.
        undergroundOn_ = 0;
    }
    uint8_t ordered[32] = {};
    uint8_t orderedCount = 0;
    if (undergroundOn_ != 0) {
        undergroundSvs_.Clear();
        orderedCount = links_->GpsBelowHorizon(xyz, lms, ordered, &undergroundSvs_);
        if (orderedCount > 32) {
            orderedCount = 32;
        }
    }
    const uint32_t measured = measuredSvs.Count();
    // Four measured SVs are accepted only with TimeStatusMember1 set; five or more end the search
    // in either case.
    const bool fourAllowed = measured != 4 || links_->TimeStatusMember1();
    if (undergroundOn_ == 0 || undergroundSvs_.IsEmpty() || measured >= 5 || !fourAllowed) {
        undergroundOn_ = 0;
        FarWarmStart(lms);
        return kFarRestart;
    }

    // Entries of the acquisition assistance stay; the rest is rebuilt.
    for (LxMeSatAid& entry : farStartAid_.entries) {
        if (entry.source != kSourceAcq) {
            entry = LxMeSatAid();
        }
    }
    farStartSigAid_.count = 0;
    farStartSigAid_.lms = lms;
    // Measured SVs draw on the budget first: a limit of 12 with 3 of them leaves 9 places for SVs
    // below the horizon.
    uint32_t budget = links_->MaxAidedSvs();

    if (LxUtils::IsLogEnabled(kZoneInfo)) {
        Log(kZoneInfo, "FarStart Detected SvIds: ");
    }
    LxSetIter it(measuredSvs);
    for (uint16_t sv = it.First(); !it.IsEnd() && budget > 0; sv = it.Next()) {
        if (farStartSigAid_.count < LxMeSigAid::kMaxEntries) {
            farStartSigAid_.entries[farStartSigAid_.count++] = {sv, sigAidBase_};
        }
        --budget;
        Log(kZoneInfo, "%d ", sv);
    }
    Log(kZoneInfo, "\n");

    Log(kZoneInfo, "FarStart Underground SvIds: ");
    // The second pass starts the cycle over when every SV was tried, but an
    // SV already listed in this call is not listed twice.
    LxSet96 listedNow;
    for (int pass = 0; pass < 2; ++pass) {
        // Take SVs 3, 7 and 20 in that order, 3 and 7 already tried and two places left. The first
        // pass lists 20, all are then tried, the set is cleared and the second pass lists 3. The
        // next call goes on with 7.
        if (triedSvs_.Contains(undergroundSvs_) != 0) {
            triedSvs_.Clear();
        }
        for (uint8_t i = 0; i < orderedCount && budget > 0; ++i) {
            const uint8_t sv = ordered[i];
            if (sv < 1 || sv > 70) {
                AssertAt(__LINE__);
                continue;
            }
            if (listedNow.IsNotMember(sv) == 0) {
                // Clearing between the passes also wiped the SVs listed a moment ago; marking them
                // again keeps the next call from offering them first.
                triedSvs_.Add(sv);
                continue;
            }
            if (triedSvs_.IsNotMember(sv) == 0) {
                continue;
            }
            listedNow.Add(sv);
            --budget;
            triedSvs_.Add(sv);
            if (farStartSigAid_.count < LxMeSigAid::kMaxEntries) {
                farStartSigAid_.entries[farStartSigAid_.count++] = {sv, sigAidBase_};
            }
            LxMeSatAid* entry = GetOrCreate(farStartAid_, sv);
            // With a full aiding set the SV stays in the signal list but gets no satellite entry.
            if (entry != nullptr) {
                entry->svId = sv;
                entry->ageMs = 0;
                entry->rxTimeOffsetUncS = LxMeSatAidSet::kUnknownWeekTimeUncS;
                entry->doppler = 0.0;
                entry->dopplerUnc = static_cast<double>(links_->OscUncertaintyValue());
                entry->azimuthDeg = 0;
                entry->elevationDeg = -90;
                entry->source = LxMeSatAid::kSourceNone;
                entry->statusFlags.Clear();
                entry->statusFlags.Add(kFlagC);
                entry->statusFlags.Add(kFlagD);
                entry->statusFlags.Add(kFlagE);
            }
            Log(kZoneInfo, "%d ", sv);
        }
    }
    Log(kZoneInfo, "\n");
    if (measEng_ != nullptr) {
        measEng_->SetSatAidingGps(farStartAid_);
        measEng_->SetSignalAiding(farStartSigAid_);
    }
    return kFarNone;
}

// Drops the reference position together with the range aid and the validity of the initial
// Dopplers. The search state is left alone, which is why FarDecide calls FarWarmStart right after
// it.
void LxPeReqSmAiding::FarColdStart() {
    links_->ClearRefPos();
    links_->RangeAidReset();
    links_->SetInitialDopplersValid(false);
    Log(kZoneDoppler, "InitialDopplers: Setting validitiy to %s\n", "FALSE");
    links_->ResendOscAiding();
}

// Ends the search but leaves farStartLms_ as it is, so the age of the whole cycle runs on while
// the pause before the next search starts here.
void LxPeReqSmAiding::FarWarmStart(uint32_t lms) {
    switchOnLms_ = lms;
    undergroundOn_ = 0;
    sigAid_.count = 0;
    undergroundSvs_.Clear();
}
