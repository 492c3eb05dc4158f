/*
 * Chooses the satellites the measurement engine is aided with, and keeps the state that decides
 * whether an SBAS satellite may be used. SetSatAidFromInitialDopplers regenerates the range
 * aiding, lets SatSelection fill the aided set, then sends either the filtered range aiding or a
 * set built from stored Dopplers. GenerateInitialDopplerBasedAiding prepares those stored entries
 * and so has to run beforehand. SatSelection sets lpEls_ and ephRefreshDue_ early in each pass
 * because SbasStateMachine and GoodForLowPower read them later in the same pass.
 */
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxStrFormat.h"
#include "engine/frame/LxUtils.h"
#include "engine/requests/LxPeReqSmAiding.h"

// Satellite selection, the SBAS state machine and the satellite-aiding set of
// the aiding step.

namespace {

constexpr const char* kModule = "lxposeng/req_mgr/lxpe_reqsm_aiding";
constexpr uint8_t kZoneReset = 13;
constexpr uint8_t kZoneInfo = 14;
constexpr uint8_t kZoneAid = 15;
constexpr uint8_t kZoneSel = 167;
constexpr uint8_t kZoneDoppler = 175;
// These two are bit positions in the power mode word, not masks: position 3 is tested as 1 << 3,
// or 0x8.
constexpr uint32_t kPmmLowPowerTrack = 1;
constexpr uint32_t kPmmGlonassLowPower = 3;
// A member number in an entry's status flag set, as is kFlagD, so it is passed to the set's own
// methods and not combined with bitwise operators.
constexpr uint32_t kHealthDoubt = 8;
constexpr uint32_t kFlagD = 4;
constexpr uint32_t kEphRefreshMs = 240000;
constexpr uint32_t kSbasVerifyMs = 240000;
constexpr uint32_t kSbasHoldMs = 600000;
constexpr float kSbasSepFloor = -7.0f;
constexpr uint32_t kMaxSelected = LxMeSatAidSet::kMaxEntries;

template <typename... Args>
void Log(uint8_t zone, const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

void AssertAt(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

// IsNotMember returns zero for a member, so the test is inverted here once for readable callers.
bool Member(const LxSet& set, uint32_t svId) {
    return set.IsNotMember(svId) == 0;
}

bool Feature(const LxSettings* settings, uint32_t bit) {
    return settings != nullptr && settings->IsFeatureEnabled(bit);
}

// The selection's record for its log lines.
struct LxSatSelectionLog {
    // Number of valid places in svIds and elevations, which are filled in parallel.
    int8_t count = 0;
    uint8_t svIds[kMaxSelected] = {};
    int8_t elevations[kMaxSelected] = {};
    LxSet96 sets[5];  // considered, selected, removed, unhealthy, disabled
    LxPeAidingLinks* links = nullptr;

    // Returns 0 for a satellite that was not recorded, such as one merged in from the tracked set
    // without a range aid entry.
    int8_t ElevationOf(uint16_t sv) const {
        for (int8_t i = 0; i < count; ++i) {
            if (svIds[i] == sv) {
                return elevations[i];
            }
        }
        return 0;
    }

    // Writes one of the five sets as text, for example "(2){ G05:61 G12:34}" apart from padding of
    // the count. A text that does not fit is cut short and stays terminated.
    void Format(uint32_t index, char* text, uint32_t size) const {
        if (index > 4) {
            lxutl_snprintf(text, size, "{}");
            return;
        }
        const LxSet& set = sets[index];
        const int head = lxutl_snprintf(text, size, "(%2d){", set.Count());
        uint32_t used = head > 0 ? static_cast<uint32_t>(head) : 0u;
        // The formatter may return the length it wanted instead of the length it wrote. Clamping
        // keeps size - used from wrapping below zero in later calls.
        if (used >= size) {
            used = size - 1;
        }
        uint16_t members[kMaxSelected];
        uint32_t n = 0;
        LxSetIter it(set);
        for (uint16_t sv = it.First(); !it.IsEnd() && n < kMaxSelected; sv = it.Next()) {
            members[n++] = sv;
        }
        // Descending elevation, lower SV id first on ties.
        for (uint32_t i = 1; i < n; ++i) {
            // Insertion sort that swaps only on a strictly greater elevation, so equal elevations
            // keep the set's iteration order.
            for (uint32_t j = i; j > 0 && ElevationOf(members[j]) > ElevationOf(members[j - 1]);
                 --j) {
                const uint16_t t = members[j];
                members[j] = members[j - 1];
                members[j - 1] = t;
            }
        }
        for (uint32_t i = 0; i < n && used + 1 < size; ++i) {
            const uint16_t sv = members[i];
            char letter = 'x';
            uint32_t number = sv;
            if (sv >= 1 && sv <= 32) {
                letter = 'G';
            } else if (sv >= 33 && sv <= 51) {
                letter = 'S';
            } else if (sv >= 52 && sv <= 65) {
                letter = 'R';
                // GLONASS satellites are shown as 64 plus their slot, so slot 5 prints as R69;
                // without links the slot counts as 0.
                number = 64u + (links != nullptr ? links->GlnsSlot(static_cast<uint8_t>(sv)) : 0u);
            } else if (sv >= 66 && sv <= 70) {
                letter = 'Q';
            }
            const int n = lxutl_snprintf(text + used, size - used, " %c%02u:%02d", letter, number,
                                         ElevationOf(sv));
            if (n <= 0) {
                break;
            }
            used += static_cast<uint32_t>(n);
            if (used >= size) {
                used = size - 1;
            }
        }
        if (used + 1 < size) {
            lxutl_snprintf(text + used, size - used, "}");
        }
    }
};

}  // namespace

// Regenerates the range aiding first, because SatSelection reads that set to choose satellites.
// One set at most is sent to the measurement engine per call.
void LxPeReqSmAiding::SetSatAidFromInitialDopplers(uint32_t lms, const LxSet96& measuredSvs) {
    links_->RangeAidRegenerate(lms, measuredSvs);
    // A copy, so that clearing unselected entries below does not alter the generator's own set.
    LxMeSatAidSet copy = links_->RangeAidSet();
    LxSet96* aided = links_->AidedSvs();
    SatSelection(aided);
    // An entry with svId 0 is empty, so clearing the id is enough to drop an unselected satellite.
    for (uint32_t i = 0; i < LxMeSatAidSet::kMaxEntries; ++i) {
        if (copy.entries[i].svId != 0 && !Member(*aided, copy.entries[i].svId)) {
            copy.entries[i].svId = 0;
        }
    }
    // Stored Dopplers are used only while range aiding does not hold and the uncertainty after
    // sleep is below 100; otherwise the filtered range aiding is sent.
    if (links_->InitialDopplersValid() && !links_->RangeAidHolds() &&
        links_->SleepRecoveryUncertainty() < 100) {
        Log(kZoneDoppler, "InitialDopplers: Setting SAT aid based on initial dopplers\n");
        // The times come from the range aiding just regenerated, while the entries come from the
        // stored Doppler set. The times saved with the stored set are not used here.
        LxMeSatAidSet fromDopplers;
        fromDopplers.weekTimeS = copy.weekTimeS;
        fromDopplers.weekTimeUncS = copy.weekTimeUncS;
        fromDopplers.dayTimeS = copy.dayTimeS;
        fromDopplers.dayTimeUncS = copy.dayTimeUncS;
        fromDopplers.refLms = copy.refLms;
        for (uint32_t i = 0; i < LxMeSatAidSet::kMaxEntries; ++i) {
            if (initialDopplerAid_.entries[i].svId != 0) {
                Log(kZoneDoppler, "InitialDopplers: SVID %d\n", initialDopplerAid_.entries[i].svId);
                fromDopplers.entries[i] = initialDopplerAid_.entries[i];
            }
        }
        if (measEng_ != nullptr) {
            measEng_->SetSatAidingGps(fromDopplers);
        }
        return;
    }
    if (measEng_ != nullptr) {
        measEng_->SetSatAidingGps(copy);
    }
}

// Accepts only entries with source 1 or 2. The remaining ephemeris life is checked just on passes
// where a refresh is due, and then at least 720 s must be left: 719 fails, 720 passes.
bool LxPeReqSmAiding::GoodForLowPower(const LxMeSatAid& entry) {
    if (entry.source != 1 && entry.source != 2) {
        return false;
    }
    return ephRefreshDue_ == 0 || links_->EphSecondsLeft(entry.svId) >= 720;
}

// Works in stages: filter the range aid entries, limit SBAS, cap the total by removing the lowest
// satellites, admit further SBAS, then count and log. The order matters, since each stage works on
// the set left by the one before.
void LxPeReqSmAiding::SatSelection(LxSet96* selected) {
    LxSatSelectionLog record;
    record.links = links_;
    selected->Clear();

    int16_t mask = 0;
    lpEls_ = 0;
    if (Feature(settings_, kFeatureLpEls)) {
        const bool fix = links_->KfFixCount() != 0;
        const bool aware = ConstellationAware();
        // Needs both a fix and known orbits. It raises the elevation mask from 0 to 10 degrees and
        // also turns on the SBAS limit and the cap further down.
        lpEls_ = fix && aware ? 1 : 0;
        mask = lpEls_ != 0 ? 10 : 0;
        Log(kZoneSel, "SatSelection: lpELS:%c Fix:%c  Orbits:%c  mask angle:%hd\n",
            lpEls_ != 0 ? 'Y' : 'N', fix ? 'Y' : 'N', aware ? 'Y' : 'N', mask);
    }

    const uint32_t now = links_->CurrentLms();
    // The refresh is due for a single pass and then not again for 240000 ms. If the next time is
    // 400000 and a pass runs at 500000, that pass is due and the next time becomes 740000.
    if (now > ephRefreshNextLms_) {
        ephRefreshDue_ = 1;
        ephRefreshNextLms_ = now + kEphRefreshMs;
    } else {
        ephRefreshDue_ = 0;
    }

    ephGoodCount_ = 0;
    xeoCount_ = 0;
    const bool gps = settings_ != nullptr && settings_->HasGps() != 0;
    const bool qzss = settings_ != nullptr && settings_->HasQzss() != 0;
    bool glonass = settings_ != nullptr && settings_->HasGlonass() != 0;
    bool sbas = SbasListAvailable();
    const uint32_t pmmWord = links_->PowerModeWord();
    const bool glonassLowPower = (pmmWord & (1u << kPmmGlonassLowPower)) != 0;
    // Clearing these flags makes the loop below reject GLONASS and SBAS satellites in this mode.
    if (glonassLowPower) {
        glonass = false;
        sbas = false;
    }

    LxSet96 goodEph;
    uint32_t selectedCount = 0;
    uint8_t selIds[kMaxSelected] = {};
    int16_t selElev[kMaxSelected] = {};
    // Holds indices into selIds and selElev, not satellite ids.
    int32_t sbasPicks[kMaxSelected];
    uint32_t sbasPickCount = 0;
    // Index into sbasPicks of the highest SBAS satellite so far, or -1 before the first.
    int32_t sbasHighest = -1;

    const LxMeSatAidSet& aid = links_->RangeAidSet();
    for (uint32_t i = 0; i < LxMeSatAidSet::kMaxEntries; ++i) {
        if (selectedCount >= kMaxSelected || record.count >= static_cast<int8_t>(kMaxSelected)) {
            break;
        }
        const LxMeSatAid& entry = aid.entries[i];
        const uint8_t sv = entry.svId;
        if (sv == 0) {
            continue;
        }
        if (entry.statusFlags.IsNotMember(kHealthDoubt) == 0) {
            const uint32_t constellation = entry.gnssId.constellation;
            const bool gpsLike = constellation == LX_GNSS_GPS || constellation == LX_GNSS_QZSS;
            // A doubtful GPS or QZSS satellite is dropped only if it was also recently unhealthy.
            // For other constellations the doubt alone excludes it.
            if (!gpsLike || links_->RecentlyUnhealthy(constellation, sv)) {
                excludedSvs_.Add(sv);
                record.sets[3].Add(sv);
                continue;
            }
        }
        // With a mask of 10, an elevation of 9 is skipped and 10 is kept. Skipped satellites are
        // neither logged nor added to excludedSvs_.
        if (entry.elevationDeg < mask) {
            continue;
        }
        record.svIds[record.count] = sv;
        record.elevations[record.count] = static_cast<int8_t>(entry.elevationDeg);
        ++record.count;

        bool select = false;
        if ((sv >= 1 && sv <= 32 && gps) || (sv >= 66 && sv <= 70 && qzss)) {
            // Sources 1 and 2 feed the good ephemeris count, sources 3 and 5 the xeoCount_. Both
            // counts need more than 4 degrees of elevation, but the satellite is selected whatever
            // its source.
            if (entry.source == 1 || entry.source == 2) {
                if (GoodForLowPower(entry)) {
                    goodEph.Add(sv);
                    if (entry.elevationDeg > 4) {
                        ++ephGoodCount_;
                    }
                }
            } else if (entry.source == 3 || entry.source == 5) {
                if (entry.elevationDeg > 4) {
                    ++xeoCount_;
                }
            }
            select = true;
        } else if (sv >= 33 && sv <= 51) {
            // The state machine is stepped only while SBAS is available, because the && stops
            // before the call otherwise.
            if (sbas && SbasStateMachine(sv)) {
                if (sbasHighest < 0 || entry.elevationDeg > selElev[sbasPicks[sbasHighest]]) {
                    sbasHighest = static_cast<int32_t>(sbasPickCount);
                }
                // Stores the index this satellite is about to take, so it relies on select being
                // set and selectedCount not changing before the block below fills that place.
                sbasPicks[sbasPickCount++] = static_cast<int32_t>(selectedCount);
                select = true;
            } else {
                excludedSvs_.Add(sv);
            }
        } else if (sv >= 52 && sv <= 65 && glonass) {
            if (GoodForLowPower(entry)) {
                goodEph.Add(sv);
            }
            select = true;
        } else {
            record.sets[4].Add(sv);
        }
        if (select) {
            selIds[selectedCount] = sv;
            selElev[selectedCount] = entry.elevationDeg;
            ++selectedCount;
            selected->Add(sv);
            // Exclusions outlast a pass, so a satellite that is selected again has to be taken out
            // of the excluded set here.
            excludedSvs_.Remove(sv);
        }
    }
    // Taken before the SBAS limit and the cap, so the log can show what those stages removed.
    record.sets[0] = *selected;

    // Keeps only the highest SBAS satellite in this mode. With picks at 20, 35 and 35 degrees the
    // first of the two at 35 stays, because a later pick must be strictly higher to replace it.
    if (lpEls_ != 0 && sbasPickCount >= 2) {
        for (uint32_t p = 0; p < sbasPickCount; ++p) {
            if (static_cast<int32_t>(p) == sbasHighest) {
                continue;
            }
            const int32_t at = sbasPicks[p];
            Log(kZoneSel, "LimitSbas: Disabled SvId:%d  Elev:%d\n", selIds[at], selElev[at]);
            selElev[at] = 0;
            excludedSvs_.Add(selIds[at]);
            record.sets[4].Add(selIds[at]);
            selected->Remove(selIds[at]);
        }
    }

    const bool limit = Feature(settings_, kFeatureHighestElev) || lpEls_ != 0 || glonassLowPower;
    if (!limit) {
        // Without a limit, satellites already tracked are added even if the range aiding did not
        // offer them.
        selected->Merge(links_->TrackedSvs());
    } else {
        uint32_t cap = 0;
        // The cap is the number of selected satellites above 4 degrees, at most 12. With 14
        // selected and 9 of them above 4 degrees, the cap is 9 and five are to go.
        if (glonassLowPower) {
            for (uint32_t i = 0; i < selectedCount && cap < 12; ++i) {
                if (Member(*selected, selIds[i]) && selElev[i] > 4) {
                    ++cap;
                }
            }
        } else {
            uint32_t ageS = 0;
            const bool young = links_->HasRefPos() && links_->RefPosAgeS(&ageS) && ageS < 30;
            const uint32_t budget = links_->MaxAidedSvs();
            // With a budget of 10, a reference position younger than 30 s allows 15 satellites,
            // otherwise 9. The test for 0 keeps the unsigned budget from wrapping.
            cap = young ? budget + 5 : (budget > 0 ? budget - 1 : 0);
        }
        uint32_t count = selected->Count();
        // Satellites are removed only while range aiding holds; otherwise the set may stay above
        // the cap.
        if (count > cap && links_->RangeAidHolds()) {
            for (uint32_t excess = count - cap; excess > 0; --excess) {
                int32_t lowest = -1;
                for (uint32_t i = 0; i < selectedCount; ++i) {
                    // Only elevations from 0 to 89 are candidates for removal. If none is left the
                    // loop below gives up, even with the count still above the cap.
                    if (!Member(*selected, selIds[i]) || selElev[i] < 0 || selElev[i] >= 90) {
                        continue;
                    }
                    if (lowest < 0 || selElev[i] < selElev[lowest]) {
                        lowest = static_cast<int32_t>(i);
                    }
                }
                if (lowest < 0) {
                    break;
                }
                selected->Remove(selIds[lowest]);
                record.sets[2].Add(selIds[lowest]);
                selElev[lowest] = -1;
            }
        }
    }
    // Runs after the cap, so satellites it adds are not subject to removal there.
    AdmitSbasWithoutRangeAid(sbas, selected);
    record.sets[1] = *selected;
    // Counted on the final set, so a satellite with a good ephemeris that was removed above no
    // longer counts.
    selEphCount_ = LxSet96::And(goodEph, *selected).Count();

    if (links_->PmmEnabled()) {
        const bool tracking = links_->PmmTracking();
        Log(kZoneReset, "PMM::peSigAid(hiElev) pe%s me%s%s%s eph=[glo%u pmm%d xeo%d]%s\n",
            links_->PmmLowPower() ? "SAVE" : "Full", tracking ? "SAVE" : "Full",
            glonassLowPower ? " gloLP" : "",
            (pmmWord & (1u << kPmmLowPowerTrack)) != 0 && tracking ? " PMM" : "", ephGoodCount_,
            selEphCount_, xeoCount_, lpEls_ != 0 ? " lpELS" : "");
    }
    // Tested here as well as in Log, so that the sorting and formatting are skipped when the zone
    // is off.
    if (LxUtils::IsLogEnabled(kZoneAid)) {
        static const char* const kHeads[5] = {
            "SatSelection: considered: %s\n", "SatSelection:   selected: %s\n",
            "SatSelection:    removed: %s\n", "SatSelection:  unhealthy: %s\n",
            "SatSelection:   disabled: %s\n"};
        char text[316];
        for (uint32_t i = 0; i < 5; ++i) {
            record.Format(i, text, sizeof(text));
            Log(kZoneAid, kHeads[i], text);
        }
    }
}

// Once true the answer is latched and the counts are not read again. It takes at least 30 GPS and
// 4 SBAS orbits, plus 22 GLONASS orbits when GLONASS is enabled; the QZSS count is only logged.
bool LxPeReqSmAiding::ConstellationAware() {
    if (constellationAware_ != 0) {
        return true;
    }
    const bool glonass = settings_ != nullptr && settings_->HasGlonass() != 0;
    const uint32_t gps = links_->KnownOrbitCount(LX_GNSS_GPS);
    const uint32_t glns = links_->KnownOrbitCount(LX_GNSS_GLONASS);
    const uint32_t sbas = links_->KnownOrbitCount(LX_GNSS_SBAS);
    const uint32_t qzss = links_->KnownOrbitCount(LX_GNSS_QZSS);
    const uint32_t glnsNeeded = glonass ? 22 : 0;
    const bool aware = gps > 29 && glns >= glnsNeeded && sbas >= 4;
    Log(kZoneSel, "ConstellationAware:%c  NumGnss:{%u>=30 %u>=%u %u>=4 %u>=%u}\n",
        aware ? 'Y' : 'N', gps, glns, glnsNeeded, sbas, qzss, 0u);
    if (aware) {
        constellationAware_ = 1;
    }
    return aware;
}

// Finds the satellite's slot or claims a free one, marked by svId 0. The whole table is searched
// for a match first, so a free slot ahead of the existing one cannot create a duplicate. Returns
// null when the table is full.
LxPeReqSmAiding::SbasSlot* LxPeReqSmAiding::FindSbasSlot(uint8_t svId) {
    for (SbasSlot& slot : sbasSlots_) {
        if (slot.svId == svId) {
            return &slot;
        }
    }
    for (SbasSlot& slot : sbasSlots_) {
        if (slot.svId == 0) {
            slot = SbasSlot();
            slot.svId = svId;
            return &slot;
        }
    }
    return nullptr;
}

// Moves the slot to kSbasDisabled when a live ephemeris has health 1 and a URA of 7 or more, or
// when message 0 was received. Otherwise the state is left as it was.
bool LxPeReqSmAiding::SbasDisabledForGood(SbasSlot& slot) {
    uint32_t left = 0;
    uint8_t ura = 0;
    uint8_t health = 0;
    if (links_->SbasGeoEph(slot.svId, &left, &ura, &health) && left > 0 && health == 1 &&
        ura >= 7) {
        slot.state = kSbasDisabled;
        Log(kZoneInfo,
            "SbasStateMachine: Permantently disabled SvId:%u due to URA:%u.  EphTimeLeft:%lu\n",
            slot.svId, ura, static_cast<unsigned long>(left));
    }
    if (links_->SbasMsg0Received(slot.svId)) {
        slot.state = kSbasDisabled;
        Log(kZoneInfo, "SbasStateMachine: Permantently disabled SvId:%u due to Msg 0 received.\n",
            slot.svId);
    }
    return slot.state == kSbasDisabled;
}

// Decides whether a satellite under verification may be used. A usable ephemeris ends the
// verification early with tracking; without one the satellite stays usable until the period ends,
// and the message rate then decides.
bool LxPeReqSmAiding::SbasVerify(SbasSlot& slot, uint32_t now) {
    if (SbasDisabledForGood(slot)) {
        return false;
    }
    uint32_t left = 0;
    uint8_t ura = 0;
    uint8_t health = 0;
    if (links_->SbasGeoEph(slot.svId, &left, &ura, &health) && left > 120) {
        slot.state = kSbasTrack;
        // Tracking ends 120 s before the ephemeris runs out: with 300 s left it ends 180000 ms
        // from now. The check for more than 120 s above keeps the end in the future.
        slot.trackEndLms = now - 120000 + 1000 * left;
        Log(kZoneInfo, "SbasStateMachine:Track  SvId:%u  Eph:{URA:%u  TimeLeftS:%lu}  EndLms:%lu\n",
            slot.svId, ura, static_cast<unsigned long>(left),
            static_cast<unsigned long>(slot.trackEndLms));
        return true;
    }
    // The signed difference gives the right order even when the millisecond counter wraps between
    // the two times.
    if (static_cast<int32_t>(now - slot.verifyEndLms) < 0) {
        return true;
    }
    const uint32_t messages = links_->SbasMsgCount(slot.svId) - slot.msgCountAtStart;
    const double elapsedS = (now - slot.verifyStartLms) * 0.001;
    // One message a second is what a healthy GEO sends.
    const double perc = elapsedS > 0.0 ? messages / elapsedS * 100.0 : 0.0;
    // Over 240 s, 100 messages give about 41.7 percent and lead to probation, while 120 messages
    // give exactly 50 percent and lead to tracking.
    if (perc < 50.0) {
        slot.state = kSbasProbation;
        slot.probationEndLms = now + kSbasHoldMs;
        Log(kZoneInfo, "SbasStateMachine:Probation  SvId:%u  numMsgs:%lu  perc:%.1f  EndLms:%lu\n",
            slot.svId, static_cast<unsigned long>(messages), perc,
            static_cast<unsigned long>(slot.probationEndLms));
        return false;
    }
    slot.state = kSbasTrack;
    slot.trackEndLms = now + kSbasHoldMs;
    Log(kZoneInfo,
        "SbasStateMachine:Track  SvId:%u  Eph:{Not recevied}  numMsgs:%lu  perc:%.1f  EndLms:%lu\n",
        slot.svId, static_cast<unsigned long>(messages), perc,
        static_cast<unsigned long>(slot.trackEndLms));
    return true;
}

// Returns whether the satellite may be selected in this pass, and moves its slot through idle,
// verify, track and probation. Signal and multipath checks come before the state is looked at, so
// they can override it.
bool LxPeReqSmAiding::SbasStateMachine(uint16_t svId) {
    if (svId < 33 || svId > 51) {
        AssertAt(__LINE__);
        return false;
    }
    const uint32_t now = links_->MeasLms();
    SbasSlot* slot = FindSbasSlot(static_cast<uint8_t>(svId));
    if (slot == nullptr) {
        return false;
    }
    const float sep = links_->SbasSep(svId);
    if (sep < kSbasSepFloor) {
        slot->state = kSbasIdle;
        // Logs only when the value changed, so a steady low value does not fill the log on each
        // pass.
        if (sep != slot->lastSep) {
            slot->lastSep = sep;
            Log(kZoneAid, "SbasStateMachine:SEP too low  SvId:%d  SEP:%.2f\n", svId,
                static_cast<double>(sep));
        }
        return false;
    }
    // Multipath in this mode restarts the probation on each call, so the 600000 ms hold counts
    // from the last call that saw it.
    if (lpEls_ != 0 && links_->KfMultipath()) {
        slot->state = kSbasProbation;
        slot->probationEndLms = now + kSbasHoldMs;
        return false;
    }
    switch (slot->state) {
        case kSbasIdle:
            slot->verifyStartLms = now;
            slot->verifyEndLms = now + kSbasVerifyMs;
            // The baseline for the message rate: SbasVerify subtracts it to count only messages
            // received during this verification.
            slot->msgCountAtStart = links_->SbasMsgCount(slot->svId);
            slot->state = kSbasVerify;
            Log(kZoneInfo, "SbasStateMachine:Verify  SvId:%u  EndLms:%lu  SEP:%.2f\n", slot->svId,
                static_cast<unsigned long>(slot->verifyEndLms), static_cast<double>(sep));
            // Verifies in the same call, so a satellite with a usable ephemeris goes from idle to
            // tracking at once.
            return SbasVerify(*slot, now);
        case kSbasVerify:
            return SbasVerify(*slot, now);
        case kSbasProbation:
            // The end of probation only returns the slot to idle; verification begins with the
            // next call, so this one still answers false.
            if (static_cast<int32_t>(now - slot->probationEndLms) >= 0) {
                slot->state = kSbasIdle;
            }
            return false;
        case kSbasTrack:
            if (SbasDisabledForGood(*slot)) {
                return false;
            }
            if (static_cast<int32_t>(now - slot->trackEndLms) < 0) {
                return true;
            }
            // The satellite stays usable for this call, and the next one starts a new
            // verification, which avoids a gap in its use.
            slot->state = kSbasIdle;
            return true;
        default:
            return false;
    }
}

// Rebuilds the stored Doppler set from scratch, so an invalid or empty source leaves no old
// entries behind.
void LxPeReqSmAiding::GenerateInitialDopplerBasedAiding() {
    initialDopplerAid_ = LxMeSatAidSet();
    const bool valid = links_->InitialDopplersValid();
    Log(kZoneDoppler, "InitialDopplers: GenerateInitialDopplerBasedAiding -- %s",
        valid ? "VALID!\n" : " INVALID\n");
    if (!valid) {
        return;
    }
    const LxSet96 svs = links_->InitialDopplerSvs();
    if (svs.IsEmpty()) {
        Log(kZoneDoppler, "InitialDopplers: Valid but empty - so marking it as invalid\n");
        // Clearing the flag makes SetSatAidFromInitialDopplers fall back to the range aiding, as
        // it would otherwise send a set without satellites.
        links_->SetInitialDopplersValid(false);
        Log(kZoneDoppler, "InitialDopplers: Setting validitiy to %s\n",
            links_->InitialDopplersValid() ? "TRUE" : "FALSE");
        return;
    }
    const uint32_t lms = links_->CurrentLms();
    double gpsS = 0.0;
    // Both uncertainties start at their unknown values, so a time that CorrectedTimes does not
    // fill in is not taken as exact.
    double gpsUnc = LxMeSatAidSet::kUnknownWeekTimeUncS;
    double glnsS = 0.0;
    double glnsUnc = LxMeSatAidSet::kUnknownDayTimeUncS;
    links_->CorrectedTimes(lms, &gpsS, &gpsUnc, &glnsS, &glnsUnc);
    initialDopplerAid_.weekTimeS = gpsS;
    initialDopplerAid_.weekTimeUncS = gpsUnc;
    initialDopplerAid_.dayTimeS = glnsS;
    initialDopplerAid_.dayTimeUncS = glnsUnc;
    initialDopplerAid_.refLms = lms;
    Log(kZoneDoppler, "InitialDopplers: Time - %f (%f) %f (%f) %lu\n", gpsS, gpsUnc, glnsS, glnsUnc,
        static_cast<unsigned long>(lms));
    uint32_t slot = 0;
    LxSetIter it(svs);
    // Entries are packed from index 0, and satellites beyond kMaxEntries are left out.
    for (uint16_t sv = it.First(); !it.IsEnd() && slot < LxMeSatAidSet::kMaxEntries;
         sv = it.Next()) {
        Log(kZoneDoppler, "InitialDopplers: SVID %d\n", sv);
        LxMeSatAid& entry = initialDopplerAid_.entries[slot++];
        entry = LxMeSatAid();
        entry.svId = static_cast<uint8_t>(sv);
        entry.doppler = links_->InitialDoppler(sv);
        // A fixed fractional uncertainty of 1e-8, which the log line below shows as 10 ppb.
        entry.dopplerUnc = 1e-8;
        entry.statusFlags.Clear();
        entry.statusFlags.Add(kFlagD);
        Log(kZoneDoppler, "InitialDopplers: SVID %d Doppler(ppb) %f (%f)\n", sv,
            entry.doppler * 1e9, entry.dopplerUnc * 1e9);
    }
}
