/*
 * Builds the list of SVs the measurement engine is told to search, and passes it data-bit aiding.
 * GenerateAiding drives each step: PeSigAid decides between a fixed all-GPS list, updating the
 * kept list and rebuilding it, and each of these paths ends in SendSigAid. The member sigAid_
 * persists between steps, and an entry count of zero is the signal that it must be rebuilt. The
 * aided set held behind links_ is filled together with the list, and later steps read it back to
 * refill the list or choose resets.
 */
#include "engine/requests/LxPeReqSmAiding.h"

#include "engine/frame/LxSettings.h"
#include "engine/frame/LxUtils.h"

// The signal-aiding list and the data-bit aiding of the aiding step.

namespace {

constexpr const char* kModule = "lxposeng/req_mgr/lxpe_reqsm_aiding";
constexpr uint8_t kZoneReset = 13;
constexpr uint8_t kZoneInfo = 14;
constexpr uint8_t kZoneAid = 15;
constexpr uint8_t kZoneDoppler = 175;
constexpr uint32_t kWeekMs = 604800000;
constexpr uint32_t kBitAidRecords = 16;
// Request kinds read here.
constexpr uint32_t kKindPeriodic = 0x1;
constexpr uint32_t kKindSingle = 0x2;
constexpr uint32_t kKindMeasSingle = 0x4;
constexpr uint32_t kKindsPosMeas = 0xF;
// Power-mode set members.
constexpr uint32_t kPmmLowPowerTrack = 1;
// The two power-mode constants are bit positions, so this one is tested as 1u << 3, or 0x8;
// kNvIgnoreRomAlm is already a mask.
constexpr uint32_t kPmmGlonassLowPower = 3;
constexpr uint32_t kNvIgnoreRomAlm = 0x40;

template <typename... Args>
void Log(uint8_t zone, const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

void AssertAt(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

bool Member(const LxSet& set, uint32_t svId) {
    return set.IsNotMember(svId) == 0;
}

// Null settings read as every feature being off.
bool Feature(const LxSettings* settings, uint32_t bit) {
    return settings != nullptr && settings->IsFeatureEnabled(bit);
}

void SetFlag(LxMeSigAidEntry& entry, uint16_t flag, bool on) {
    entry.flags = static_cast<uint16_t>(on ? (entry.flags | flag) : (entry.flags & ~flag));
}

// The zone is tested before the walk, so a disabled zone costs no iteration over the set.
void LogSet(uint8_t zone, const char* head, const LxSet& set, const char* item, const char* tail) {
    if (!LxUtils::IsLogEnabled(zone)) {
        return;
    }
    Log(zone, "%s", head);
    LxSetIter it(set);
    for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        Log(zone, item, sv);
    }
    Log(zone, "%s", tail);
}

void LogList(const char* head, const LxMeSigAid& list) {
    if (!LxUtils::IsLogEnabled(kZoneDoppler)) {
        return;
    }
    Log(kZoneDoppler, "%s", head);
    for (uint16_t i = 0; i < list.count; ++i) {
        Log(kZoneDoppler, " %d ", list.entries[i].svId);
    }
    Log(kZoneDoppler, "\n");
}

}  // namespace

// The QZSS list is fixed here as SVs 66 to 70; later steps only stamp its time and copy from it.
// The links pointer must be valid for the object's whole life, because the methods use it without
// a test, whereas settings and the measurement engine may be null.
LxPeReqSmAiding::LxPeReqSmAiding(LxSettings* settings, LxPeAidingLinks* links, LxMeasEng* measEng)
    : settings_(settings), links_(links), measEng_(measEng) {
    qzssSearchList_.count = 5;
    for (uint16_t i = 0; i < 5; ++i) {
        qzssSearchList_.entries[i].svId = static_cast<uint16_t>(66 + i);
        qzssSearchList_.entries[i].flags = 14;
    }
}

void LxPeReqSmAiding::GenerateAiding(uint32_t lms, const LxSet96& measuredSvs,
                                     const LxPeFixReport* fixReport, bool doSigAid) {
    lastAidLms_ = lms;
    const FarOutcome outcome = FarStartStep(lms, measuredSvs, fixReport);
    // An underground outcome skips signal and satellite aiding for this step, but bit aiding still
    // follows. Satellite aiding from the initial Dopplers does not depend on doSigAid.
    if (outcome != kFarUnderground) {
        if (doSigAid) {
            PeSigAid(lms, measuredSvs);
        }
        SetSatAidFromInitialDopplers(lms, measuredSvs);
    }
    BitAiding();
    if (undergroundOn_ != 0) {
        Log(kZoneAid, "Turn on Underground search.\n");
    }
}

// Needs GPS time and a successful conversion to milliseconds of the week; without either, no bits
// are sent in this step.
void LxPeReqSmAiding::BitAiding() {
    if (!links_->HasGpsTime()) {
        return;
    }
    uint32_t msOfWeek = 0;
    if (!links_->LmsToGpsMs(links_->CurrentLms() - 89, &msOfWeek)) {
        return;
    }
    // The next subframe boundary, 40 ms early so that the engine has the bits
    // before the first of them arrives.
    int64_t t = static_cast<int64_t>((msOfWeek + 3000u) / 6000u) * 6000 - 40;
    // Below 3000 ms the boundary is the start of the week and t is -40, which wraps to 604799960
    // at the end of the previous week.
    if (t < 0) {
        t += kWeekMs;
    }
    LxMeBitAid records[kBitAidRecords];
    uint32_t filled = links_->FillBitAiding(static_cast<uint32_t>(t), records, kBitAidRecords);
    // The returned count bounds the loop over a fixed array, so it is cut to the array's length.
    if (filled > kBitAidRecords) {
        filled = kBitAidRecords;
    }
    for (uint32_t i = 0; i < filled; ++i) {
        records[i].ToSlogIfEnabled(nullptr, 0);
        if (measEng_ != nullptr) {
            measEng_->SetBitAiding(records[i]);
        }
    }
}

void LxPeReqSmAiding::SendSigAid(const LxMeSigAid& list) {
    if (measEng_ != nullptr) {
        measEng_->SetSignalAiding(list);
    }
}

// Gathers the filter's bit, reset and reacquisition wishes, then picks one way to produce the
// list. The order matters: a changed exclusion set has to empty the list before the choice between
// keeping and rebuilding is made.
void LxPeReqSmAiding::PeSigAid(uint32_t lms, const LxSet96& measuredSvs) {
    const bool gps = settings_ != nullptr && settings_->HasGps() != 0;
    const bool glonass = settings_ != nullptr && settings_->HasGlonass() != 0;
    const bool qzss = settings_ != nullptr && settings_->HasQzss() != 0;
    const bool option = settings_ != nullptr && settings_->GetOptionFlag() != 0;
    if (!gps && !glonass && !qzss && !option) {
        AssertAt(__LINE__);
    }
    sigAid_.lms = lms;
    almSearchList_.lms = lms;
    sbasSearchList_.lms = lms;
    qzssSearchList_.lms = lms;

    // Runs once, at the first call with settings. A configured choice is left alone; otherwise the
    // feature is turned on only with both GPS and GLONASS and fewer than 16 aided SVs, so 12 turns
    // it on and 16 turns it off.
    if (highestElevDefaulted_ == 0 && settings_ != nullptr) {
        highestElevDefaulted_ = 1;
        if (settings_->GetConfiguredFeatures().IsNotMember(kFeatureHighestElev) != 0) {
            const bool on = gps && glonass && links_->MaxAidedSvs() < 16;
            settings_->SetFeature(kFeatureHighestElev, on);
            Log(kZoneInfo, "FeatureSet 06 %cHighestElev\n",
                Feature(settings_, kFeatureHighestElev) ? '+' : '-');
        }
    }

    LxSet96 bits = links_->KfBitsNeeded();
    // With fine time known and neither a periodic nor a single request active, no data bits are
    // asked for.
    if (links_->HasFineTime() && (links_->ActiveKinds() & (kKindPeriodic | kKindSingle)) == 0) {
        bits.Clear();
    }
    // The XOR holds the SVs whose need was gained or lost since the last step; UpdateKept skips
    // the bit flags when it is empty.
    const LxSet96 bitsChanged = LxSet96::Xor(bits, bitsNeededLast_);
    bitsNeededLast_ = bits;

    LxSet96 resetSvs = links_->KfResetSet();
    if (!resetSvs.IsEmpty()) {
        LogSet(kZoneReset, "lxreqsm:  KF requested reset of SvIds {", resetSvs, " %02d ", "}\n");
    }
    const LxSet96 reacqSvs = links_->KfTakeReacqSet();

    // This mode lists SVs 1 to 32 and returns early, so exclusions, power-state changes and the
    // keep-or-rebuild choice are not handled in such a step.
    if (Feature(settings_, kFeatureAllGps)) {
        LxSet96* aided = links_->AidedSvs();
        aided->Clear();
        sigAid_.count = 32;
        for (uint16_t i = 0; i < 32; ++i) {
            sigAid_.entries[i].svId = static_cast<uint16_t>(i + 1);
            sigAid_.entries[i].flags = static_cast<uint16_t>(sigAidBase_ | kFlagAllGps);
            aided->Add(i + 1u);
        }
        SendSigAid(sigAid_);
        return;
    }
    if (links_->TakePmmChanged()) {
        // Yields bit 1 of the power-mode word as 0 or 1: words 0 and 1 give 0, words 2 and 3 give
        // 1. The engine and the filter get the same value.
        const uint32_t state = (links_->PowerModeWord() & 3u) >> kPmmLowPowerTrack;
        if (measEng_ != nullptr) {
            measEng_->SetPowerState(static_cast<int32_t>(state));
        }
        links_->KfSetPowerState(state);
    }

    // Exclusions are applied only while rebuilding, so a change empties the list to rule out the
    // kept branch below.
    if (!excludedSvs_.Equals(excludedSvsLast_)) {
        sigAid_.count = 0;
        excludedSvsLast_ = excludedSvs_;
    }

    const bool noPositionAtAll = links_->KfFixCount() == 0 && !links_->HasRefPos();
    // A requested rebuild waits until there is a fix or a reference position; until then the flag
    // stays set and the kept list goes on being used while range aiding holds.
    if (rebuildSigAid_ != 0 && !noPositionAtAll) {
        sigAid_.count = 0;
        rebuildSigAid_ = 0;
        Rebuild(lms, measuredSvs, bits, resetSvs, reacqSvs);
    } else if (sigAid_.count != 0 && links_->RangeAidHolds()) {
        UpdateKept(lms, bits, bitsChanged, resetSvs, reacqSvs);
    } else {
        Rebuild(lms, measuredSvs, bits, resetSvs, reacqSvs);
    }
}

// Refills the list from the aided set in set order with the base flags, stopping at kMaxEntries.
void LxPeReqSmAiding::RewriteFromAided() {
    const LxSet96* aided = links_->AidedSvs();
    sigAid_.count = 0;
    LxSetIter it(*aided);
    for (uint16_t sv = it.First(); !it.IsEnd() && sigAid_.count < LxMeSigAid::kMaxEntries;
         sv = it.Next()) {
        sigAid_.entries[sigAid_.count].svId = sv;
        sigAid_.entries[sigAid_.count].flags = sigAidBase_;
        ++sigAid_.count;
    }
}

void LxPeReqSmAiding::ApplyBitFlags(const LxSet96& bits) {
    for (uint16_t i = 0; i < sigAid_.count; ++i) {
        LxMeSigAidEntry& entry = sigAid_.entries[i];
        if (entry.svId != 0) {
            SetFlag(entry, kFlagBits, Member(bits, entry.svId));
        }
    }
}

// Does nothing while the union of both sets equals the one last applied. On a change it clears
// flags as well as setting them, which is how a finished reset or reacquisition is withdrawn from
// the list.
void LxPeReqSmAiding::ApplyResetFlags(const LxSet96& resetSvs, const LxSet96& reacqSvs) {
    const LxSet96 rr = LxSet96::Or(resetSvs, reacqSvs);
    if (rr.Equals(resetReacqLast_)) {
        return;
    }
    for (uint16_t i = 0; i < sigAid_.count; ++i) {
        LxMeSigAidEntry& entry = sigAid_.entries[i];
        if (entry.svId != 0) {
            SetFlag(entry, kFlagReset, Member(resetSvs, entry.svId));
            SetFlag(entry, kFlagReacq, Member(reacqSvs, entry.svId));
        }
    }
    resetReacqLast_ = rr;
}

// Refreshes the existing list without searching the almanac again. The modes are tried in order:
// GLONASS low power, then lpEls_, then highest elevation, and only the last one selects extra SVs
// to reset.
void LxPeReqSmAiding::UpdateKept(uint32_t lms, const LxSet96& bits, const LxSet96& bitsChanged,
                                 LxSet96& resetSvs, const LxSet96& reacqSvs) {
    const uint32_t pmmWord = links_->PowerModeWord();
    const char* mode = nullptr;
    ResetChoice choice;
    if ((pmmWord & (1u << kPmmGlonassLowPower)) != 0) {
        RewriteFromAided();
        mode = "Glolp";
    } else if (lpEls_ != 0) {
        RewriteFromAided();
        mode = Feature(settings_, kFeatureHighestElev) ? "lpELS+HighestElev" : "lpELS";
    } else if (Feature(settings_, kFeatureHighestElev)) {
        choice = TrackResetSelection();
        // Merged before ApplyResetFlags runs, so that the selected SVs get the reset flag along
        // with those the filter asked for.
        resetSvs.Merge(choice.svs);
        mode = "HighestElev";
    }
    if (mode != nullptr) {
        LogResetLines(choice, mode);
    }
    if (!bitsChanged.IsEmpty()) {
        ApplyBitFlags(bits);
    }
    ApplyResetFlags(resetSvs, reacqSvs);

    const bool fta = links_->HasFineTime();
    if (fta && links_->KfFixCount() == 0 && !links_->HasRefPos()) {
        const bool earlyDate = links_->IsEarlyDate(lms);
        // The mask ignores kinds above the low four: 0x104 passes as 0x4, while 0x6 fails because
        // a single request is active too.
        if ((links_->ActiveKinds() & kKindsPosMeas) == kKindMeasSingle) {
            ReorderByRangeAid();
            if ((links_->NvIgnoreWord() & kNvIgnoreRomAlm) == 0 && !earlyDate) {
                // PeSigAid acts on this only once a fix or reference position exists, so the order
                // made here serves until then.
                rebuildSigAid_ = 1;
            }
        }
    }
    SendSigAid(sigAid_);
    Log(kZoneAid, "PMM::peSigAid(RNG) %d 0x%lu EPH=(glo%u pmm%u) %s\n", sigAid_.count,
        static_cast<unsigned long>(pmmWord), ephGoodCount_, selEphCount_, fta ? "FTA" : "not fta");
}

// Finds tracked SVs to give up so that aided ones not yet tracked can have their places. With a
// maximum of 16, 14 tracked, 12 aided and 9 in both, one place is free and three are missing, so
// two are chosen.
LxPeReqSmAiding::ResetChoice LxPeReqSmAiding::TrackResetSelection() {
    ResetChoice choice;
    const LxSet96 aided = *links_->AidedSvs();
    const LxSet96 meas = links_->TrackedSvs();
    const LxSet96 both = LxSet96::And(aided, meas);
    if (both.Equals(aided)) {
        choice.noneNeeded = true;
        return choice;
    }
    // One place is held back from the maximum, and a negative result counts as no room.
    const int32_t room = static_cast<int32_t>(links_->MaxAidedSvs()) - 1 - meas.Count();
    choice.free = room > 0 ? room : 0;
    choice.missing = aided.Count() - both.Count();
    if (choice.free >= choice.missing) {
        return choice;
    }
    // Only SVs tracked but not aided may be given up. They are taken in set order, and fewer are
    // chosen if the candidates run out.
    const LxSet96 candidates = LxSet96::And(meas, LxSet96::Not(aided));
    LxSetIter it(candidates);
    for (uint16_t sv = it.First(); !it.IsEnd() && choice.count < choice.missing - choice.free;
         sv = it.Next()) {
        choice.svs.Add(sv);
        ++choice.count;
    }
    return choice;
}

void LxPeReqSmAiding::LogResetLines(const ResetChoice& choice, const char* mode) {
    if (LxUtils::IsLogEnabled(kZoneAid)) {
        char text[256];
        links_->TrackedSvs().ToText(text, sizeof(text), ' ');
        Log(kZoneAid, "SigAid:       meas: {%s} %s\n", text, mode);
    }
    if (choice.noneNeeded) {
        // The "none to reset" line is logged once and not repeated until another outcome clears
        // the latch.
        if (resetNoneLogged_ == 0) {
            Log(kZoneInfo, "SigAid:       reset: {none to reset:selected in meas} %s\n", mode);
        }
        resetNoneLogged_ = 1;
        return;
    }
    resetNoneLogged_ = 0;
    if (choice.count == 0) {
        Log(kZoneInfo, "SigAid:       reset: {none to reset:free=%d outOfSet=%d} %s\n", choice.free,
            choice.missing, mode);
        return;
    }
    if (LxUtils::IsLogEnabled(kZoneInfo)) {
        char text[256];
        choice.svs.ToText(text, sizeof(text), ' ');
        Log(kZoneInfo, "SigAid:       reset: {%s} %s\n", text, mode);
    }
}

// Puts the list in the order of the range-aid entries and drops SVs that have none. A list of 5,
// 9, 12 with range aid for 12 then 5 becomes 12, 5. The copy is needed because the list is
// overwritten in place.
void LxPeReqSmAiding::ReorderByRangeAid() {
    const LxMeSigAid old = sigAid_;
    const LxMeSatAidSet& aid = links_->RangeAidSet();
    sigAid_.count = 0;
    for (uint32_t a = 0; a < LxMeSatAidSet::kMaxEntries; ++a) {
        const uint8_t sv = aid.entries[a].svId;
        if (sv == 0) {
            continue;
        }
        for (uint16_t i = 0; i < old.count; ++i) {
            if (old.entries[i].svId == sv && sigAid_.count < LxMeSigAid::kMaxEntries) {
                sigAid_.entries[sigAid_.count++] = old.entries[i];
                break;
            }
        }
    }
}

// SBAS is offered only when enabled, from a count of 60000 ms on, and with no power-mode bit set.
bool LxPeReqSmAiding::SbasListAvailable() {
    if (settings_ == nullptr || settings_->HasSbas() == 0 || links_->CurrentLms() < 60000 ||
        links_->PowerModeWord() != 0) {
        return false;
    }
    // The list is collected once and then kept; if no healthy almanac was found it is still empty,
    // so the next call looks again.
    if (sbasSearchList_.count == 0) {
        for (uint8_t index = 1; index <= 19; ++index) {
            uint8_t number = 0;
            if (links_->HealthySbasAlmanac(index, &number) &&
                sbasSearchList_.count < LxMeSigAid::kMaxEntries) {
                LxMeSigAidEntry& entry = sbasSearchList_.entries[sbasSearchList_.count++];
                entry.svId = static_cast<uint16_t>(number + 32);
                entry.flags = sigAidBase_;
            }
        }
    }
    return sbasSearchList_.count > 0;
}

// Makes the list anew from the almanac search, then QZSS if enabled, then SBAS if available. That
// order is also the priority when the space runs out, unless the initial Dopplers reorder the
// result.
void LxPeReqSmAiding::Rebuild(uint32_t lms, const LxSet96& measuredSvs, const LxSet96& bits,
                              const LxSet96& resetSvs, const LxSet96& reacqSvs) {
    const bool gps = settings_ != nullptr && settings_->HasGps() != 0;
    const bool glonass = settings_ != nullptr && settings_->HasGlonass() != 0;
    const bool qzss = settings_ != nullptr && settings_->HasQzss() != 0;
    almSearchList_.count = 0;
    links_->BuildAlmSearchList(lms, sigAidBase_, gps, glonass, &almSearchList_);
    if (almSearchList_.count > LxMeSigAid::kMaxEntries) {
        almSearchList_.count = LxMeSigAid::kMaxEntries;
    }

    bool dopplerOk = false;
    if (links_->InitialDopplersValid()) {
        // Once the reordering has been switched on, the Dopplers are not checked against
        // measurements again.
        if (dopplerReorderOn_ != 0) {
            dopplerOk = true;
        } else {
            const LxSet96 initial = links_->InitialDopplerSvs();
            LxSetIter it(measuredSvs);
            for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
                const bool gpsOrGlns = (sv >= 1 && sv <= 32) || (sv >= 52 && sv <= 65);
                const LxMeSigMeas* meas = links_->CurrMeas(sv);
                if (!gpsOrGlns || !Member(initial, sv) || meas == nullptr) {
                    continue;
                }
                const double expected = links_->InitialDoppler(sv) * 1e9;
                const double found = meas->doppler * 1e9;
                const double diff = expected - found;
                Log(kZoneDoppler, "InitialDopplers: SvId %d Expect %f Found %f Diff %f\n", sv,
                    expected, found, diff);
                // One measured SV that agrees is enough: scaled values of 2500 expected and 2450
                // found differ by 50 and pass, while exactly 100 does not.
                if (diff > -100.0 && diff < 100.0) {
                    dopplerOk = true;
                }
            }
        }
    }

    const LxMeSigAid* sources[3] = {&almSearchList_, nullptr, nullptr};
    uint32_t sourceCount = 1;
    if (qzss) {
        sources[sourceCount++] = &qzssSearchList_;
    }
    if (SbasListAvailable()) {
        sources[sourceCount++] = &sbasSearchList_;
    }
    // The aided set and the list are emptied and filled together so that both name the same SVs,
    // which RewriteFromAided and TrackResetSelection build on in later steps.
    LxSet96* aided = links_->AidedSvs();
    aided->Clear();
    sigAid_.count = 0;
    for (uint32_t s = 0; s < sourceCount; ++s) {
        const LxMeSigAid& source = *sources[s];
        const uint16_t room = static_cast<uint16_t>(LxMeSigAid::kMaxEntries - sigAid_.count);
        // Limits the entries examined, excluded ones included, so the appends below cannot run
        // past kMaxEntries.
        const uint16_t look = source.count < room ? source.count : room;
        for (uint16_t i = 0; i < look; ++i) {
            const LxMeSigAidEntry& entry = source.entries[i];
            if (!Member(excludedSvs_, entry.svId)) {
                sigAid_.entries[sigAid_.count++] = entry;
                aided->Add(entry.svId);
            }
        }
    }
    Log(kZoneAid, "PMM::peSigAid(wait) %d 0x%lu EPH=(glo%u pmm%u)\n", sigAid_.count,
        static_cast<unsigned long>(links_->PowerModeWord()), ephGoodCount_, selEphCount_);
    if (!bits.IsEmpty()) {
        ApplyBitFlags(bits);
    }
    ApplyResetFlags(resetSvs, reacqSvs);
    if (!dopplerOk && dopplerReorderOn_ == 0) {
        SendSigAid(sigAid_);
        return;
    }
    ReorderByInitialDopplers();
    // From here on each rebuild reorders, even if the check above finds no match.
    dopplerReorderOn_ = 1;
    SendSigAid(sigAid_);
}

// Moves SVs with an initial Doppler to the front in set order and keeps the others behind them in
// their old order. A list of 3, 20, 7, 11 with an initial set walked as 7, 20 becomes 7, 20, 3,
// 11. The result is never longer than the old list, so no limit is tested.
void LxPeReqSmAiding::ReorderByInitialDopplers() {
    Log(kZoneDoppler, "InitialDopplers: <SetSignalAiding> Re-ordering sig aid\n");
    LogList("InitialDopplers: SigAid: ", sigAid_);
    const LxSet96 initial = links_->InitialDopplerSvs();
    const LxMeSigAid old = sigAid_;
    sigAid_.count = 0;
    LxSetIter it(initial);
    for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        for (uint16_t i = 0; i < old.count; ++i) {
            if (old.entries[i].svId == sv) {
                sigAid_.entries[sigAid_.count++] = old.entries[i];
                break;
            }
        }
    }
    for (uint16_t i = 0; i < old.count; ++i) {
        if (!Member(initial, old.entries[i].svId)) {
            sigAid_.entries[sigAid_.count++] = old.entries[i];
        }
    }
    LogList("InitialDopplers: NewSigAid: ", sigAid_);
}
