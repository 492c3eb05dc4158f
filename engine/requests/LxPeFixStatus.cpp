/*
 * Fills the fix report of an epoch, held in report_, in two main steps. SetSIGMeasuement builds
 * the satellite list, masks, time and oscillator window from the measurements; SetPosition then
 * adds the solution and derives flags, used masks, error ellipse and travelled distance.
 * SetPosition reads the list and time stamp of the first step, so it has to follow it within the
 * epoch. The other way round, the C/N0 filter of the next epoch reads the speed and fix flags that
 * SetPosition left.
 */
#include "engine/requests/LxPeFixStatus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxposeng/req_mgr/lxpe_fixstatus";
constexpr double kRadToDeg = 57.29577951308238;
constexpr double kMpsToKnots = 1.9438445;
constexpr uint32_t kStatusMeasured = 0x2;
constexpr uint32_t kStatusPower = 0x200;
constexpr uint32_t kStatusOwnCn0 = 0x4000;
constexpr uint32_t kStatusCandidate = kStatusMeasured | kStatusPower | kStatusOwnCn0;
constexpr double kFineTimeUncS = 1.59e-8;
constexpr double kTrackedCn0DbHz = 7.0;
constexpr uint32_t kAidKindUnused = 4;
constexpr uint8_t kZoneFixStatus = 14;
constexpr uint8_t kZoneFixPosition = 110;
constexpr uint8_t kZoneSpeedCheck = 111;
constexpr uint8_t kZoneTime = 151;

void AssertAt(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

bool IsLogEnabled(uint8_t zone) {
    return LxUtils::IsLogEnabled(zone);
}

bool IsAidedKind(uint32_t kind) {
    return kind == 1 || kind == 2 || kind == 3 || kind == 5;
}

int32_t ToPpb(double fraction) {
    return static_cast<int32_t>(std::trunc(fraction * 1e9 + 0.5));
}

int16_t RoundHalfAway(double value) {
    // The library call costs more than the rest of an entry; below 2^52 the
    // whole part and the fraction are exact, beyond it (or NaN) the library
    // decides.
    if (!(std::fabs(value) < 4503599627370496.0)) {
        return static_cast<int16_t>(std::lround(value));
    }
    // The cast cuts toward zero, so the fraction keeps the sign of the value: -2.5 gives whole -2
    // and fraction -0.5, which then becomes -3.
    auto whole = static_cast<int64_t>(value);
    const double fraction = value - static_cast<double>(whole);
    if (fraction >= 0.5) {
        ++whole;
    } else if (fraction <= -0.5) {
        --whole;
    }
    return static_cast<int16_t>(whole);
}

// What the fix status reads of one SV's measurement: the status word, the
// chip's own C/N0 (its raw signal level), the signal power and the time
// uncertainty (the pseudorange sigma).
// GetFixMsmt fills every field; no defaults, so that the epoch's table of
// them is not cleared for all 70 ids first.
struct LxPeFixMsmt {
    uint32_t statusWord;
    double cn0DbHz;
    double signalPowerDbm;
    double timeUncertaintyS;
};

// On false nothing is written to out, so the caller has to remember the result and read the entry
// only after a true.
bool GetFixMsmt(const LxPeMsmtMgr& msmtMgr, uint8_t svId, LxPeFixMsmt* out) {
    // The SV is in the epoch set, so the measurement of the epoch serves even
    // when it is not valid.
    const LxMeSigMeas* m = msmtMgr.GetMeas(svId, false, true);
    if (m == nullptr) {
        return false;
    }
    out->statusWord = m->statusFlags.GetWord(0);
    out->cn0DbHz = m->rawSignalLevel;
    out->signalPowerDbm = m->signalStrengthDbm;
    out->timeUncertaintyS = m->prSigmaS;
    return true;
}

struct SortEntry {
    // 0x800 marks a tracked SV, 0x400 an aided one, and the low bits carry the elevation. A
    // measured, aided SV at 45 degrees gets 0xE2D and comes before an unaided one at the same
    // elevation with 0xA2D.
    uint16_t key;
    uint8_t svId;
    uint8_t constellation;
    uint8_t number;
    const LxMeSatAid* aid;  // looked up once per SV and epoch
};

// Descending keys, partitioned exactly as the engine's quicksort does it, so
// that SVs of equal keys keep the order the list has always shown; the
// comparison is inlined rather than called through a pointer.
void SortByKeyDesc(SortEntry* first, uint32_t count) {
    while (count >= 2) {
        if (first[0].key > first[1].key) {
            std::swap(first[0], first[1]);
        }
        // The first swap left the smaller or equal key in front, so this one gives descending
        // order. Two equal keys trade places here, so the sort is not stable.
        if (count == 2) {
            std::swap(first[0], first[1]);
            return;
        }
        // Entry 1 is already at least as large as the pivot in entry 0, so the scan may start on
        // it, and the last swap can put first[low] in front of the pivot even when nothing else
        // moved.
        uint32_t low = 1;
        uint32_t high = count - 1;
        while (low < high) {
            if (first[high].key <= first[0].key) {
                --high;
                continue;
            }
            while (low < high && first[low].key >= first[0].key) {
                ++low;
            }
            if (low < high) {
                std::swap(first[low], first[high]);
            }
        }
        std::swap(first[0], first[low]);
        // The larger keys are sorted by recursion and the rest by the loop; a remainder of 0 or 1
        // entries ends it.
        SortByKeyDesc(first, low);
        first += low + 1;
        count = count - low - 1;
    }
}

bool InSet(const LxSet& set, uint32_t member) {
    return set.IsNotMember(member) == 0;
}

// A set of SV ids in three plain words, for the sets one epoch's list
// builds and reads.
struct SvWords {
    static SvWords Of(const LxSet96& set) {
        SvWords out;
        for (uint32_t w = 0; w < 3; ++w) {
            out.words[w] = set.GetWord(w);
        }
        return out;
    }
    // Add has no range test, unlike Has: callers must keep sv below 96, or it writes past the
    // three words.
    void Add(uint32_t sv) { words[sv / 32] |= 1u << (sv % 32); }
    bool Has(uint32_t sv) const { return sv < 96 && ((words[sv / 32] >> (sv % 32)) & 1u) != 0; }

    uint32_t words[3] = {};
};

// Visits the members in rising order while the visit returns true.
template <typename Visit>
void ForEachMember(const SvWords& set, Visit visit) {
    for (uint32_t w = 0; w < 3; ++w) {
        // The step clears the lowest set bit, and the count of trailing zeros gives its place: bit
        // 3 of word 1 is SV 35. The loop condition keeps zero away from the builtin, whose result
        // would be undefined.
        for (uint32_t bits = set.words[w]; bits != 0; bits &= bits - 1) {
            if (!visit(w * 32 + static_cast<uint32_t>(__builtin_ctz(bits)))) {
                return;
            }
        }
    }
}

}  // namespace

LxPe_FixStatus::LxPe_FixStatus(const LxPeSatAidList* satAidList, LxPeTimeManager* timeManager,
                               LxPeOscMgr* oscMgr, const LxPeKF* kf, const LxPeAsstMgr* asstMgr,
                               const LxSettings* settings)
    : satAidList_(satAidList),
      timeManager_(timeManager),
      oscMgr_(oscMgr),
      kf_(kf),
      asstMgr_(asstMgr),
      settings_(settings) {
    report_.Clear();
    std::memset(cn0_, 0, sizeof(cn0_));
    std::memset(&tracker_, 0, sizeof(tracker_));
    // Zero would pass for a real time, so this mark tells UpdateTravel that there is no starting
    // point yet and the first valid fix becomes it.
    tracker_.lms = kNoLms;
    std::memset(&window_, 0, sizeof(window_));
    window_.length = kOscWindowLength;
    window_.firstWindow = 1;
    report_.lsq.status = (settings_ != nullptr && settings_->GetPsfBit12()) ? 0 : -1;
}

// Tries the aiding entry first, then the assistance manager's mapping, and last the slot belonging
// to a GLONASS channel. Both outputs are written even when the result is false, so callers must
// skip the SV then and not use a half-resolved identity.
bool LxPe_FixStatus::ResolveGnss(uint8_t svId, const LxMeSatAid* aid, uint8_t* constellation,
                                 uint8_t* number) const {
    *constellation = LX_PE_GNSS_UNKNOWN;
    *number = 0;
    if (aid != nullptr && aid->gnssId.constellation != LX_PE_GNSS_UNKNOWN &&
        aid->gnssId.number != 0) {
        *constellation = static_cast<uint8_t>(aid->gnssId.constellation);
        *number = aid->gnssId.number;
        // This way out does not check the upper limit of the constellation code, so code that
        // indexes a mask with it has to test it again.
        return true;
    }
    if (asstMgr_ != nullptr) {
        uint32_t hubConstellation = LX_PE_GNSS_UNKNOWN;
        asstMgr_->SvIdToGnss(svId, &hubConstellation, number);
        *constellation = static_cast<uint8_t>(hubConstellation);
    }
    if (*constellation == LX_PE_GNSS_GLONASS && *number == 0 && asstMgr_ != nullptr) {
        // Ids 52 to 65 stand for the channels -7 to 6; other ids pass -8, which lies outside that
        // range.
        const int channel = (svId >= 52 && svId <= 65) ? svId - 59 : -8;
        *number = asstMgr_->GlonassSlotOfChannel(channel);
    }
    return *constellation <= LX_PE_GNSS_QZSS && *number != 0;
}

// Lists SVs in two passes, measured ones first so that they get the 28 places before those merely
// known, then sorts the list and copies it into the report. The time stamp, SV count and list
// written here are what SetPosition works from later.
void LxPe_FixStatus::SetSIGMeasuement(const LxPeMsmtMgr& msmtMgr) {
    const uint32_t now = msmtMgr.GetMsmtLms();
    const LxSet96& epochSet = msmtMgr.GetEpochSet();

    // Read only where hasMsmt says an entry was filled.
    LxPeFixMsmt msmts[LxPeFixReport::kSvIds];
    bool hasMsmt[LxPeFixReport::kSvIds] = {};
    double currentCn0[LxPeFixReport::kSvIds] = {};
    SvWords measured;  // set A
    // The loops go through the members of their sets, in rising order, and
    // not through every SV id: an epoch holds a dozen of the 70.
    const SvWords epochSvs = SvWords::Of(epochSet);
    ForEachMember(epochSvs, [&](uint32_t sv) {
        // The tables are indexed by id minus one, so ids outside 1 to 70 are skipped; returning
        // true goes on with the next member.
        if (sv < 1 || sv > LxPeFixReport::kSvIds) {
            return true;
        }
        hasMsmt[sv - 1] = GetFixMsmt(msmtMgr, static_cast<uint8_t>(sv), &msmts[sv - 1]);
        // One of the three status bits is enough here, so an SV can count as measured for the list
        // without entering the measured mask, which needs kStatusMeasured.
        if (hasMsmt[sv - 1] && (msmts[sv - 1].statusWord & kStatusCandidate) != 0) {
            measured.Add(sv);
        }
        return true;
    });
    SvWords tracked = measured;  // set B
    SvWords aided;               // set C

    // Bits are only added to these masks below, so bits of the last epoch would stay without the
    // clearing.
    std::memset(report_.measuredMasks, 0, sizeof(report_.measuredMasks));
    std::memset(report_.fineTimeMasks, 0, sizeof(report_.fineTimeMasks));
    std::memset(report_.ephAvailability, 0, sizeof(report_.ephAvailability));

    SortEntry list[LxPeFixReport::kMaxSvs];
    int count = 0;
    ForEachMember(measured, [&](uint32_t sv) {
        if (count >= LxPeFixReport::kMaxSvs) {
            return false;
        }
        if (!hasMsmt[sv - 1]) {
            return true;
        }
        const uint8_t svId = static_cast<uint8_t>(sv);
        const LxMeSatAid* aid = satAidList_ != nullptr ? satAidList_->Find(svId) : nullptr;
        uint8_t constellation = 0;
        uint8_t number = 0;
        // An SV without a constellation and number is left out of the list, and its C/N0 filter is
        // not updated either.
        if (!ResolveGnss(svId, aid, &constellation, &number)) {
            return true;
        }
        const LxPeFixMsmt& msmt = msmts[sv - 1];
        if ((msmt.statusWord & kStatusMeasured) != 0) {
            // An aiding entry can bring in a code above QZSS, which would index past the four
            // masks.
            if (constellation > LX_PE_GNSS_QZSS) {
                AssertAt(__LINE__);
            } else if (number <= 32) {
                // ResolveGnss gives no number 0 with a true result, so the shift lies between 0
                // and 31: number 5 sets 0x10.
                report_.measuredMasks[constellation] |= 1u << (number - 1);
                // The limit of 1.59e-8 s is about 4.8 m of range.
                if (msmt.timeUncertaintyS < kFineTimeUncS) {
                    report_.fineTimeMasks[constellation] |= 1u << (number - 1);
                }
            }
            report_.ephAvailability[sv - 1] = GetEphAvailability(svId, constellation, number, now);
        }
        double cn0 = 0.0;
        // The chip's own C/N0 goes before the one worked out from power. For that one, -130 dBm
        // with an offset of 2 dB gives -130 - 2 + 174 = 42 dB-Hz, since thermal noise lies near
        // -174 dBm/Hz.
        if ((msmt.statusWord & kStatusOwnCn0) != 0) {
            cn0 = msmt.cn0DbHz;
        } else if ((msmt.statusWord & kStatusPower) != 0) {
            const double noiseFigure = settings_ != nullptr ? settings_->GetSignalOffsetDb() : 0.0;
            cn0 = msmt.signalPowerDbm - noiseFigure + 174.0;
        }
        currentCn0[sv - 1] = cn0;
        UpdateSvCn0(svId, cn0, now, 1);

        uint16_t key = 0x800;
        if (aid != nullptr) {
            if (aid->source != kAidKindUnused) {
                aided.Add(sv);
            }
            key = static_cast<uint16_t>(static_cast<uint8_t>(aid->elevationDeg) | 0x200 | 0x800 |
                                        (aided.Has(sv) ? 0x400 : 0));
        }
        list[count++] = {key, svId, constellation, number, aid};
        return true;
    });

    // The SVs the assistance or the epoch knows, not measured.
    SvWords others = asstMgr_ != nullptr ? SvWords::Of(asstMgr_->GetSvSet()) : SvWords();
    for (uint32_t w = 0; w < 3; ++w) {
        // Taking out the measured SVs keeps an SV from appearing in the list twice.
        others.words[w] = (others.words[w] | epochSvs.words[w]) & ~measured.words[w];
    }
    ForEachMember(others, [&](uint32_t sv) {
        // Members come in rising order, so the first id above 70 can end the whole walk.
        if (count >= LxPeFixReport::kMaxSvs || sv > LxPeFixReport::kSvIds) {
            return false;
        }
        if (sv < 1) {
            return true;
        }
        const uint8_t svId = static_cast<uint8_t>(sv);
        const LxMeSatAid* aid = satAidList_ != nullptr ? satAidList_->Find(svId) : nullptr;
        uint8_t constellation = 0;
        uint8_t number = 0;
        if (!ResolveGnss(svId, aid, &constellation, &number)) {
            return true;
        }
        uint16_t base = 0x200;
        // A value of 0 lets the stored C/N0 fade. The SV stays tracked while the filter still
        // holds it, which lifts its base key to 0xA00 and so above the untracked SVs.
        if (UpdateSvCn0(svId, 0.0, now, 0) != 0) {
            tracked.Add(sv);
            // The stamp moves only with a measurement, so the SV counts as aided for at most 2 s
            // after its last one.
            if (aid != nullptr && aid->source != kAidKindUnused && now - cn0_[sv - 1].lms <= 2000) {
                aided.Add(sv);
            }
            base = 0xA00;
        }
        const uint16_t elevation = aid != nullptr ? static_cast<uint16_t>(aid->elevationDeg) : 166;
        list[count++] = {static_cast<uint16_t>(base | (aided.Has(sv) ? 0x400 : 0) | elevation),
                         svId, constellation, number, aid};
        return true;
    });

    SortByKeyDesc(list, static_cast<uint32_t>(count));

    report_.lms = now;
    report_.svsUsed = 0;
    if (timeManager_ != nullptr) {
        timeManager_->LmsToGps(now, &report_.gpsTime);
        timeManager_->GpsToUtcDate(report_.gpsTime, &report_.utc);
        // The sources that set or confirmed the time; the strongest names it.
        const LxPeTimeManager& time = *timeManager_;
        report_.timeSource = time.HasTimeSource(LxPeTimeManager::kSourceSatellite) ? 5
                             : time.HasTimeSource(LxPeTimeManager::kSourceAssist)  ? 2
                             : time.HasTimeSource(LxPeTimeManager::kSourceStored)  ? 1
                                                                                   : 0;
    }
    const LxPeUtcDate& utc = report_.utc;
    if (IsLogEnabled(kZoneFixStatus)) {
        LxUtils::Log(
            LxUtils::Instance(), kZoneFixStatus,
            "--LxPe_FixStatus::SetSIGMeasuement Setting utc time to %d (yr) %d (mo) %d (dt) %d "
            "(hr) %d (mn) %d (sec) %d (ms) %d (us) %lu (prec)\n",
            utc.year, utc.month, utc.day, utc.hour, utc.minute, utc.second, utc.millisecond,
            utc.microsecond, utc.uncUs);
    }
    if (timeManager_ != nullptr && IsLogEnabled(kZoneTime)) {
        // This conversion serves the log line alone, so it is skipped when the zone is off; the
        // report keeps the time set above.
        LxPeGpsTimeMs corrected;
        const uint32_t unc = timeManager_->LmsToCorrectedGps(now, &corrected);
        const double seconds =
            corrected.msOfWeek * 0.001 + corrected.usOfMs * 1e-6 + corrected.nsOfUs * 1e-9;
        LxUtils::Log(
            LxUtils::Instance(), kZoneTime,
            "TheTime: WeekNum %hu GpsTimeOfWeekInSecs %.9f TimeUncInUs %lu UserTimeStampLms %lu\n",
            corrected.week, seconds, unc, now);
    }
    report_.svCount = static_cast<int16_t>(count);
    if (IsLogEnabled(kZoneFixStatus)) {
        LxUtils::Log(LxUtils::Instance(), kZoneFixStatus,
                     "--LxPe_FixStatus::SetSIGMeasuement SvCount:%hd LMS:%lu TimeSource:%d\n",
                     report_.svCount, now, report_.timeSource);
    }

    if (asstMgr_ != nullptr) {
        uint8_t bytes[3] = {};
        uint32_t pending = kNoLms;
        asstMgr_->GetStatusBytes(bytes, &pending);
        // A pending time other than kNoLms raises the first flag even when its status byte is 0.
        report_.assistanceFlags[0] = (bytes[0] != 0 || pending != kNoLms) ? 1 : 0;
        report_.assistanceFlags[1] = bytes[1];
        report_.assistanceFlags[2] = bytes[2];
    }
    report_.aidedSvCount = 0;

    for (int i = 0; i < count; ++i) {
        const uint8_t svId = list[i].svId;
        LxPeFixSv& entry = report_.svs[i];
        std::memset(&entry, 0, sizeof(entry));
        entry.svId = svId;
        entry.constellation = list[i].constellation;
        entry.svNumber = list[i].number;
        entry.currentLevelDbm = -200;
        if (tracked.Has(svId)) {
            entry.tracked = 1;
            entry.snrDbHz = GetFilteredCn0(svId);
            entry.signalLevelDbm = static_cast<int16_t>(entry.snrDbHz - 174);
            if (measured.Has(svId) && hasMsmt[svId - 1]) {
                const double cn0 = currentCn0[svId - 1];
                entry.currentLevelDbm = RoundHalfAway(cn0 - 174.0);
                // The C/N0 is cut while the levels are rounded: 41.27 dB-Hz gives 412 here, but
                // -133 for the level and -1327 for its tenfold value.
                entry.currentCn0x10 = static_cast<int16_t>(std::trunc(cn0 * 10.0));
                entry.currentLevelx10 = RoundHalfAway((cn0 - 174.0) * 10.0);
            }
        }
        const LxMeSatAid* aid = list[i].aid;
        if (aid == nullptr) {
            // The elevation of 1 degree stands in for an unknown direction and is not a computed
            // one. Such an SV also skips the aided count below.
            entry.elevationDeg = 1;
            entry.azimuthDeg = 0;
            continue;
        }
        entry.elevationDeg = aid->elevationDeg;
        // 360 and 0 are the same direction, so readers see only the one form.
        entry.azimuthDeg = aid->azimuthDeg == 360 ? 0 : static_cast<int16_t>(aid->azimuthDeg);
        if (IsAidedKind(aid->source)) {
            ++report_.aidedSvCount;
        }
    }

    // One oscillator sample is taken per call, so the window's length is counted in epochs and not
    // in seconds.
    UpdateOscStability();
}

// Smooths a C/N0 only while the receiver is in motion or the filter is in a dynamic state;
// otherwise the new value passes straight through. With update set, the value and time are stored
// and the result is 1. Without it, the time stamp stays at the last measurement and the result
// tells whether the SV still counts as tracked.
int LxPe_FixStatus::UpdateSvCn0(uint8_t svId, double value, uint32_t now, int update) {
    if (svId < 1 || svId > LxPeFixReport::kSvIds) {
        AssertAt(__LINE__);
        return 0;
    }
    Cn0Entry& entry = cn0_[svId - 1];
    double x = value;
    const bool dynamic = kf_ != nullptr && kf_->IsDynamic();
    // The speed is the one the last SetPosition left in the report, so it belongs to an earlier
    // epoch.
    if (dynamic || std::fabs(report_.speedKnots) >= 0.001) {
        const double stored = entry.cn0DbHz;
        // A rise is followed in full within a second, a fall by a tenth per second: from 30 to 40
        // after 500 ms gives 35, from 40 to 30 after 1 s gives 39.
        const double k = x > stored ? 1.0 : 0.1;
        // The signed difference keeps an equal or earlier time from being used as a step, and a
        // stamp of 0 means that no measurement has been stored yet.
        if (static_cast<int32_t>(now - entry.lms) > 0 && entry.lms != 0) {
            x = stored + (x - stored) * std::min(1.0, k * (now - entry.lms) * 0.001);
        }
    }
    if (update != 0) {
        entry.lms = now;
        entry.cn0DbHz = static_cast<float>(x);
        return 1;
    }
    const bool fixShown =
        report_.fixValid != 0 && (report_.fixFlags & LX_PE_FIX_FLAG_WITHHELD) == 0;
    // For up to 1 s after the last measurement a shown fix keeps a weak SV tracked, and the stored
    // value is left as it was.
    if (x < kTrackedCn0DbHz && now - entry.lms <= 1000 && fixShown) {
        return 1;
    }
    // The stamp does not move here, so the fall speeds up with each call. In motion, 40 dB-Hz with
    // a call each second goes to 36, 28.8, 20.2, 12.1 and 6.0, so the SV drops out at the fifth
    // second.
    entry.cn0DbHz = static_cast<float>(x);
    return x >= kTrackedCn0DbHz ? 1 : 0;
}

int16_t LxPe_FixStatus::GetFilteredCn0(uint8_t svId) const {
    if (svId < 1 || svId > LxPeFixReport::kSvIds) {
        AssertAt(__LINE__);
        return 0;
    }
    return RoundHalfAway(cn0_[svId - 1].cn0DbHz);
}

uint32_t LxPe_FixStatus::GetEphAvailability(uint8_t svId, uint8_t constellation, uint8_t number,
                                            uint32_t now) const {
    if (number == 0 || asstMgr_ == nullptr || constellation > LX_PE_GNSS_QZSS) {
        return 0;
    }
    const int status = asstMgr_->GetEphStatus(constellation, number, svId, now);
    if (status == 1 || status == 2) {
        return 1;
    }
    return status == 3 ? 3 : 0;
}

void LxPe_FixStatus::UpdateOscStability() {
    // The results of a full window stand until the next call, which finds the index back at 0 and
    // clears them. The range of the first window is kept once that window is complete.
    if (window_.index == 0) {
        report_.windowRangePpb = 0;
        report_.windowComplete = 0;
        if (window_.firstWindow != 0) {
            report_.firstWindowRangePpb = 0;
        }
    }
    if (oscMgr_ == nullptr) {
        return;
    }
    double offset = 0.0;
    double uncertainty = 0.0;
    oscMgr_->GetOscOff(&offset, &uncertainty);
    // An uncertainty that rounds to exactly 2000 ppb adds no sample and leaves the index alone, so
    // the window merely takes more epochs to fill.
    if (std::lround(uncertainty * 1e9) == 2000) {
        return;
    }
    window_.samplesPpb[window_.index] = static_cast<int32_t>(std::lround(offset * 1e9));
    ++window_.index;
    if (window_.index < window_.length) {
        return;
    }
    window_.index = 0;
    report_.windowComplete = 1;
    const int32_t* first = window_.samplesPpb;
    const int32_t* last = window_.samplesPpb + window_.length;
    // Widened before the subtraction, because two samples of opposite sign can lie further apart
    // than 32 signed bits hold.
    const int64_t range =
        static_cast<int64_t>(*std::max_element(first, last)) - *std::min_element(first, last);
    const uint32_t r = static_cast<uint32_t>(range);
    // The first window is judged by a wider limit and in fields of its own: a range of 25 ppb is
    // stable for it but not for a later window.
    if (window_.firstWindow != 0) {
        report_.firstWindowRangePpb = r;
        report_.firstWindowStable = r < 40 ? 1 : 0;
        window_.firstWindow = 0;
        return;
    }
    report_.windowRangePpb = r;
    report_.windowStable = r < 10 ? 1 : 0;
}

// Copies the solution into the report and derives the remaining fields in an order that matters.
// The used masks need the satellite list of SetSIGMeasuement, and the travel check needs the
// position, speed and validity bytes written at the top.
void LxPe_FixStatus::SetPosition(const LxPePosSolution& solution) {
    LxPeFixReport& r = report_;
    r.fixValid = solution.fixValid;
    r.speedValid = solution.speedValid;
    r.courseValid = solution.headingValid;
    r.userDynamicsMode = solution.userDynamicsMode;
    r.latitudeDeg = solution.latitudeDeg;
    r.longitudeDeg = solution.longitudeDeg;
    r.altitudeM = solution.altitudeM;
    r.geoidSeparationM = static_cast<float>(solution.geoBoxValue);
    // An ellipsoid altitude of 120 m with a separation of 45 m gives 75 m above sea level.
    r.seaLevelAltitudeM = solution.altitudeM - solution.geoBoxValue;
    r.hdop = solution.hdop;
    r.vdop = solution.vdop;
    r.pdop = solution.pdop;
    r.estimatedAccuracyM = solution.estimatedAccuracyM;
    r.secondAccuracyM = solution.secondAccuracyM;
    r.altitudeAccuracyM = solution.altitudeAccuracyM;
    r.timeOffsetMs = solution.timeOffsetMs;
    r.timeUncertaintyUs = solution.timeUncertaintyUs;
    r.clockBiasS = solution.clockBiasS;
    r.clockBiasUs = static_cast<uint16_t>(std::trunc(solution.clockBiasS * 1e6));
    r.svsUsed = static_cast<int16_t>(solution.svsUsed);
    std::memcpy(r.usedPrMasks, solution.usedPrMasks, sizeof(r.usedPrMasks));
    std::memcpy(r.secondMasks, solution.secondMasks, sizeof(r.secondMasks));
    r.positionSourceWord = solution.positionSourceWord;
    r.tavoPosSrc = solution.posSrcFlags;
    r.confidence = solution.confidence;
    r.qualityBlock = solution.qualityBlock;
    r.headingHeld = solution.headingHeld;
    r.straightTrackConfirmed = solution.straightTrackConfirmed;
    r.straightTrackHeadingDeg = solution.straightTrackHeadingDeg;
    r.speedKnots = solution.speedMps * kMpsToKnots;
    double course = std::fmod(solution.headingRad * kRadToDeg, 360.0);
    // The remainder keeps the sign of the heading, so -90 degrees becomes 270.
    if (course < 0.0) {
        course += 360.0;
    }
    // A tiny negative remainder plus 360 can round to exactly 360, which must show as 0.
    r.courseDeg = course >= 360.0 ? 0.0 : course;
    r.solutionScale = solution.secondErrorValue;
    if (r.solutionScale < 1.0 && r.fixValid != 0) {
        r.solutionScale = 1.0;
    }

    // Only the two low bits pass through, speed updated and heading latch; the other flags are
    // worked out here, so stray bits of the solution do not get in.
    uint32_t flags = solution.updateFlags & 0x3u;
    const double accuracy = solution.estimatedAccuracyM;
    // Written as a negated comparison so that an accuracy that is not a number also counts as low.
    if (!(accuracy < 50.0) || solution.kfStatus != 0 || solution.externalLocationUsed != 0) {
        flags |= LX_PE_FIX_FLAG_LOW_ACCURACY;
    }
    if (solution.perEpochKfByte != 0) {
        flags |= LX_PE_FIX_FLAG_WITHHELD;
    }
    if (solution.kfConfiguration != 0) {
        flags |= LX_PE_FIX_FLAG_KF_CONFIG;
    }
    if (solution.slowMotionHold != 0) {
        flags |= LX_PE_FIX_FLAG_SLOW_MOTION_HOLD;
    }
    if (solution.altitudeCalibration != 0) {
        flags |= LX_PE_FIX_FLAG_ALT_CALIBRATION;
    }
    r.fixFlags = flags;
    r.fixType = 3;

    // Cleared for an invalid fix too, so the masks of an older fix do not stay. They are built
    // from the report's list, so a used SV that found no place there is missing from them.
    std::memset(r.usedMasks, 0, sizeof(r.usedMasks));
    if (r.fixValid != 0) {
        const int count = std::clamp<int>(r.svCount, 0, LxPeFixReport::kMaxSvs);
        for (int i = 0; i < count; ++i) {
            const LxPeFixSv& sv = r.svs[i];
            if (!InSet(solution.usedSvs, sv.svId)) {
                continue;
            }
            if (sv.constellation > LX_PE_GNSS_QZSS) {
                AssertAt(__LINE__);
                continue;
            }
            if (sv.svNumber >= 1 && sv.svNumber <= 32) {
                r.usedMasks[sv.constellation] |= 1u << (sv.svNumber - 1);
            }
        }
    }

    if (oscMgr_ != nullptr) {
        double offset = 0.0;
        double uncertainty = 0.0;
        oscMgr_->GetOscOff(&offset, &uncertainty);
        r.oscOffsetPpb = ToPpb(offset);
        r.oscUncertaintyPpb = static_cast<uint16_t>(ToPpb(uncertainty));
    }
    if (timeManager_ != nullptr) {
        // Replaces the time set by SetSIGMeasuement with the corrected one for the same time
        // stamp.
        timeManager_->LmsToCorrectedGps(r.lms, &r.gpsTime);
        timeManager_->GpsToUtcDate(r.gpsTime, &r.utc);
    }

    const double a = solution.northVariance;
    const double b = solution.eastVariance;
    const double c = solution.northEastCovariance;
    const double e = solution.estimatedAccuracyM;
    // Variances that sum to nothing carry no shape: report the circle.
    if ((a < 0.0001 && b < 0.0001) || !(a + b > 0.0)) {
        // Equal axes whose squares add up to the squared accuracy: 14.14 m gives 10 m each.
        r.ellipseSemiMajorM = e / 1.414;
        r.ellipseSemiMinorM = e / 1.414;
        r.ellipseOrientationDeg = 0.0;
    } else {
        // The values m + rr and m - rr are the variances along the two axes, and s scales them so
        // that the squared axes sum to the squared accuracy. With variances 16 and 9, no
        // covariance and 10 m, m is 12.5, rr 3.5 and s 2, so the axes are 8 m and 6 m.
        const double m = (a + b) / 2.0;
        const double rr = std::sqrt(c * c + (b - a) * (b - a) / 4.0);
        const double s = std::sqrt(e * e / (a + b));
        r.ellipseSemiMajorM = std::sqrt(m + rr) * s;
        // Without a cross term and with the east variance the larger, the
        // quotient is 0/0; its limit from either side of the cross term is 0.
        const double denominator = b - (m + rr);
        const double t = denominator != 0.0 ? lxdebug_atan(c / denominator) * kRadToDeg : 0.0;
        if (t > 0.0) {
            r.ellipseOrientationDeg = 90.0 - t;
        } else if (t < 0.0) {
            r.ellipseOrientationDeg = -(t + 90.0);
        } else {
            r.ellipseOrientationDeg = 0.0;
        }
        // With strong correlation m - rr can reach zero or, through rounding, fall just below it,
        // where the root would not be a number.
        r.ellipseSemiMinorM = m > rr ? std::sqrt(m - rr) * s : 0.0;
    }

    // A slightly negative variance is taken as 0, so the root stays a number.
    r.courseUncertaintyDeg = std::sqrt(std::max(0.0, solution.headingVariance)) * kRadToDeg;
    r.speedMps = solution.speedMps;
    r.speedUncertaintyMps = std::sqrt(std::max(0.0, solution.speedVariance));
    r.combinedTimeValue = r.timeUncertaintyUs * 1000.0 + r.timeOffsetMs;
    r.combinedTimeFloor = std::max(0.001, r.combinedTimeValue);

    if (r.fixValid != 0) {
        // Both values must be saved before UpdateTravel overwrites them, as the check compares the
        // speed with the distance gained since the last valid fix.
        const uint32_t oldLms = tracker_.lms;
        const float oldMax = tracker_.travelledMax;
        UpdateTravel();
        const double elapsedS = (tracker_.lms - oldLms) / 1000.0;
        // Two fixes with one time tag give no rate to compare the speed with.
        if (oldLms != kNoLms && r.speedValid != 0 && elapsedS > 0.0) {
            // Travel of 2 m in 1 s gives a limit of 2, so speeds up to 6 m/s pass. The floor of
            // 0.5 lets speeds up to 1.5 m/s pass even without progress. A failed check takes back
            // only the validity; the speed value itself stays.
            const double limit = std::max(0.5, (tracker_.travelledMax - oldMax) / elapsedS);
            if (r.speedMps > 3.0 * limit) {
                r.speedValid = 0;
                if (IsLogEnabled(kZoneSpeedCheck)) {
                    LxUtils::Log(
                        LxUtils::Instance(), kZoneSpeedCheck,
                        "<SKFNAV> SetPosition Spd %.1f > %.1f : setting cSpeedValid to 0\n",
                        r.speedMps, 3.0 * limit);
                }
            }
        }
    }

    SetLsqSolution(solution.lsq);

    if (IsLogEnabled(kZoneFixPosition)) {
        LxUtils::Log(
            LxUtils::Instance(), kZoneFixPosition,
            "SetPosition: Lat=%f Lon=%f Alt=%.0f EstAcc=%.0f TavoPosSrc=0x%04lx conf %d %s\n",
            r.latitudeDeg, r.longitudeDeg, r.altitudeM, r.estimatedAccuracyM, r.tavoPosSrc,
            r.confidence, r.fixValid != 0 ? "Valid" : "Invalid");
    }
}

void LxPe_FixStatus::SetLsqSolution(const LxPeLsqBlock& block) {
    // The whole block is copied first, then its two status words are held at -1 unless the setting
    // allows them; the values stay readable either way.
    report_.lsq = block;
    report_.lsq.status = -1;
    report_.lsq.status2 = -1;
    if (settings_ == nullptr || !settings_->GetPsfBit12()) {
        return;
    }
    // A first value above 400 turns a nonzero status into 0 in both words.
    if (block.status != 0 && block.values1[0] > 400.0f) {
        report_.lsq.status = 0;
        report_.lsq.status2 = 0;
        return;
    }
    report_.lsq.status = block.status;
    report_.lsq.status2 = block.status2;
}

void LxPe_FixStatus::UpdateTravel() {
    UpdateTravel(report_, &tracker_);
}

void LxPe_FixStatus::UpdateTravel(const LxPeFixReport& r, DistanceTracker* tracker) {
    // The local name hides the member on purpose of the lines below: they work on the tracker
    // passed in, whichever that is.
    DistanceTracker& tracker_ = *tracker;
    const bool moving = r.speedValid != 0 && r.speedMps > 0.1;
    if (tracker_.lms == kNoLms) {
        tracker_.latitudeDeg = r.latitudeDeg;
        tracker_.longitudeDeg = r.longitudeDeg;
        tracker_.altitudeM = r.altitudeM;
        tracker_.travelledMax = 0.0f;
        tracker_.travelledSum = 0.0f;
        tracker_.lms = r.lms;
        return;
    }
    const LxPeLla tracked = {tracker_.latitudeDeg, tracker_.longitudeDeg, tracker_.altitudeM};
    const LxPeLla current = {r.latitudeDeg, r.longitudeDeg, r.altitudeM};
    const double d = lxpe_LlaDistance2d(tracked, current);
    // The stored point moves only after more than 10 m, so jitter around one place does not add
    // up. With a sum of 50, moving 6 m away lifts only the maximum to 56; at 12 m both become 62.
    if (d > 10.0) {
        const int32_t motion = r.qualityBlock.motionState;
        // In motion states 1 and 6 the point still moves along, but the jump is not counted as
        // travel.
        if (motion != 1 && motion != 6) {
            tracker_.travelledSum = static_cast<float>(tracker_.travelledSum + d);
            tracker_.travelledMax = tracker_.travelledSum;
        }
        tracker_.latitudeDeg = r.latitudeDeg;
        tracker_.longitudeDeg = r.longitudeDeg;
        tracker_.altitudeM = r.altitudeM;
    } else if (moving) {
        tracker_.travelledMax =
            std::max(tracker_.travelledMax, static_cast<float>(tracker_.travelledSum + d));
    }
    // Moved at each valid fix, even when the point stays, so the speed check divides by the time
    // between two fixes.
    tracker_.lms = r.lms;
}

void LxPe_FixStatus::SetFixState(bool ready, bool secondary, bool tertiary) {
    if (!ready) {
        report_.fixState = 0;
        return;
    }
    // Ready alone gives 1, with secondary 2, with tertiary 3, with both 4; without ready the other
    // two do not count.
    report_.fixState = 1 + (tertiary ? 2 : 0) + (secondary ? 1 : 0);
}

void LxPe_FixStatus::SetPpsPlatformTime(const LxPeUtcDate* time) {
    // A null leaves the last platform time standing in the report.
    if (time != nullptr) {
        report_.ppsPlatformTime = *time;
    }
}
