/*
 * Turns start-up events into two results: a start type, and the times in ms since construction at
 * which inputs first became available. Event 0 evaluates the whole flag set through the hub, while
 * events 1 to 6 raise a single flag. A time is stamped once and then kept, so a later loss of data
 * does not move it. The type is worked out again from the flags after event 0 or when a flag is
 * newly raised. Report prints what has been collected and changes nothing.
 */
#include "engine/assistance/LxPeStartupStats.h"

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxStrFormat.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr uint8_t kZoneInfo = 14;
constexpr uint8_t kZoneReport = 13;
// One minute: a known time with this uncertainty or more does not raise the time flag.
constexpr uint32_t kMaxTimeUncUs = 60000000;
constexpr double kMaxOscUnc = 1000.0;
constexpr uint32_t kMinEphSats = 4;
constexpr const char* kTag = "__REPORT__";
// Build identifiers printed in the report.
constexpr unsigned long kChangeList = 0;
constexpr const char* kBranch = "main";

uint32_t NowMs() {
    LxUtils* utils = LxUtils::Instance();
    return utils != nullptr ? utils->GetTimeMs() : 0;
}

char Tf(uint8_t flag) {
    return flag != 0 ? 'T' : 'F';
}

void ReportTime(const char* what, uint32_t ms) {
    if (ms == LxPeStartupStats::kUnset) {
        lxpe_Log(kZoneReport, "%s Time To %s: [GOOD|BAD] NOT RECEIVED\n", kTag, what);
        return;
    }
    lxpe_Log(kZoneReport, "%s Time To %s: [GOOD|BAD] %.3f Seconds\n", kTag, what, ms * 0.001);
}

}  // namespace

LxPeStartupStats::LxPeStartupStats(LxPeAsstMgr* hub) : hub_(hub), startMs_(NowMs()) {
    // The slots need an explicit fill, because a zero would read as an ephemeris received at 0 ms.
    for (uint32_t& ms : ephMs_) {
        ms = kUnset;
    }
}

const char* LxPeStartupStats::TypeName(uint32_t type) {
    static constexpr const char* kNames[] = {"Cold", "WarmWithAsst", "Warm", "Hot"};
    return type <= kHot ? kNames[type] : "Cold";
}

uint32_t LxPeStartupStats::Elapsed() const {
    // Unsigned subtraction stays right across one wrap of the ms clock: a start at 4294967000 and
    // a present reading of 704 give 1000 ms.
    return NowMs() - startMs_;
}

// Besides answering, the kTim and kPos cases stamp their reference time on the first success. A
// null hub answers false for every flag, which Classify turns into a cold start.
bool LxPeStartupStats::EvaluateFlag(uint32_t flag) {
    if (hub_ == nullptr) {
        return false;
    }
    switch (flag) {
        case kTim: {
            const LxPeTimeManager* time = hub_->GetTimeManager();
            if (time == nullptr || !time->IsTimeKnown()) {
                return false;
            }
            const uint32_t unc = time->Record().uncUs;
            if (unc >= kMaxTimeUncUs) {
                lxpe_Log(kZoneInfo, "LXL_Startup timeUnc %lu\n", static_cast<unsigned long>(unc));
                return false;
            }
            if (refTimeMs_ == kUnset) {
                refTimeMs_ = Elapsed();
            }
            return true;
        }
        case kOsc: {
            LxPeOscMgr& osc = hub_->GetOscMgr();
            if (osc.GetLastSetLms() == 0xFFFFFFFFu) {
                return false;
            }
            double offset = 0.0;
            double unc = 0.0;
            osc.GetOscOff(&offset, &unc);
            // The oscillator's uncertainty output, in ppb.
            const double uncPpb = unc * 1e9;
            // An uncertainty of 5e-7 becomes 500 ppb and passes; 1e-6 or more is logged and
            // refused.
            if (uncPpb < kMaxOscUnc) {
                return true;
            }
            lxpe_Log(kZoneInfo, "LXL_Startup oscUnc %f\n", uncPpb);
            return false;
        }
        case kPos: {
            const LxPeKFAsstView* kf = hub_->Links().kf;
            if (kf == nullptr || !kf->IsPosAvailable()) {
                return false;
            }
            if (refPosMs_ == kUnset) {
                refPosMs_ = Elapsed();
            }
            return true;
        }
        // The orbit flags differ just in which satellite set they count; kRuxe has no test of its
        // own and falls through to the extended set. Four usable satellites are required.
        default: {
            LxGnssSet broadcast;
            LxGnssSet assist;
            LxGnssSet xeo;
            LxGnssSet extended;
            hub_->GetUsableEph(nullptr, &broadcast, &assist, &xeo, &extended);
            const LxGnssSet& s = flag == kEph    ? broadcast
                                 : flag == kAEph ? assist
                                 : flag == kXeo  ? xeo
                                                 : extended;
            return s.Count() >= kMinEphSats;
        }
    }
}

// Slot i holds the time at which i + 1 satellites were first usable together. Filled slots form an
// unbroken run from slot 0, so one look at slot n - 1 tells whether this count was reached before.
// A jump from 2 to 5 satellites gives slots 4, 3 and 2 the same time.
void LxPeStartupStats::UpdateEphTimes() {
    if (hub_ == nullptr) {
        return;
    }
    LxGnssSet all;
    hub_->GetUsableEph(&all);
    uint32_t n = all.Count();
    if (n == 0) {
        return;
    }
    if (n > kEphSlots) {
        n = kEphSlots;
    }
    if (ephMs_[n - 1] != kUnset) {
        return;
    }
    const uint32_t now = Elapsed();
    for (int i = static_cast<int>(n) - 1; i >= 0 && ephMs_[i] == kUnset; --i) {
        ephMs_[i] = now;
    }
}

// Without both time and position the start is cold, whatever else is known. With both, a good
// oscillator and broadcast ephemeris make it hot; lacking the oscillator, the best possible result
// is warm with assistance, and that needs some orbit data.
void LxPeStartupStats::Classify() {
    const auto& f = flags_;
    uint32_t type = kCold;
    if (f[kTim] != 0 && f[kPos] != 0) {
        if (f[kOsc] != 0) {
            type = f[kEph] != 0                    ? kHot
                   : f[kRuxe] != 0 || f[kXeo] != 0 ? kWarmWithAsst
                   : f[kAEph] != 0                 ? kWarmWithAsst
                                                   : kWarm;
        } else {
            type = f[kEph] != 0 || f[kRuxe] != 0 || f[kXeo] != 0 || f[kAEph] != 0 ? kWarmWithAsst
                                                                                  : kCold;
        }
    }
    startupType_ = type;
    lxpe_Log(kZoneInfo,
             "    LXL_Startup Type: %s,Tim[%c],Osc[%c],Pos[%c],Eph[%c],Ruxe[%c],Xeo[%c],AEph[%c]\n",
             TypeName(type), Tf(f[kTim]), Tf(f[kOsc]), Tf(f[kPos]), Tf(f[kEph]), Tf(f[kRuxe]),
             Tf(f[kXeo]), Tf(f[kAEph]));
}

void LxPeStartupStats::OnEvent(uint32_t event) {
    // The flag each assistance event sets.
    static constexpr uint32_t kEventFlag[] = {kFlags, kTim, kPos, kOsc, kXeo, kAEph, kRuxe};
    switch (event) {
        // Full re-evaluation: this is the one event that can clear flags, and the one that can
        // raise kEph, which the event table does not contain.
        case 0:
            for (uint32_t f = 0; f < kFlags; ++f) {
                flags_[f] = EvaluateFlag(f) ? 1 : 0;
            }
            UpdateEphTimes();
            Classify();
            return;
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6: {
            const uint32_t flag = kEventFlag[event];
            const bool newly = flags_[flag] == 0;
            if (newly) {
                flags_[flag] = 1;
                if (flag == kTim && refTimeMs_ == kUnset) {
                    refTimeMs_ = Elapsed();
                } else if (flag == kPos && refPosMs_ == kUnset) {
                    refPosMs_ = Elapsed();
                }
            }
            // Events 4 to 6 concern orbit data, so the usable count may have grown even when the
            // flag was already set.
            if (event >= 4) {
                UpdateEphTimes();
            }
            if (newly) {
                Classify();
            }
            return;
        }
        case 7:
            if (cntinMs_ == kUnset) {
                cntinMs_ = Elapsed();
            }
            return;
        case 8:
            UpdateEphTimes();
            return;
        default:
            return;
    }
}

void LxPeStartupStats::Report() const {
    lxpe_Log(kZoneReport, "%s CL: %lu\n", kTag, kChangeList);
    lxpe_Log(kZoneReport, "%s Branch: %s\n", kTag, kBranch);
    lxpe_Log(kZoneReport, "%s Attach: engine log\n", kTag);
    lxpe_Log(kZoneReport, "%s Attach: NV store\n", kTag);
    lxpe_Log(kZoneReport, "%s Attach: NMEA output\n", kTag);
    ReportTime("RefTime", refTimeMs_);
    ReportTime("RefPosition", refPosMs_);
    // Twelve characters cover the longest entry: 4294967294 ms prints as "4294967.294,". The extra
    // one is for the terminator.
    char text[kEphSlots * 12 + 1];
    text[0] = '\0';
    uint32_t n = 0;
    for (uint32_t ms : ephMs_) {
        if (ms != kUnset && n < sizeof(text)) {
            n += static_cast<uint32_t>(lxutl_snprintf(
                text + n, static_cast<uint32_t>(sizeof(text) - n), "%.3f,", ms * 0.001));
        }
    }
    if (n == 0) {
        lxpe_Log(kZoneReport, "%s Time To All Ephemeris: [GOOD|BAD] NOT RECEIVED\n", kTag);
    } else {
        // Overwrites the comma after the last entry; the bound keeps the index inside the buffer.
        if (n <= sizeof(text)) {
            text[n - 1] = '\0';
        }
        lxpe_Log(kZoneReport, "%s Time To All Ephemeris: [GOOD|BAD] %s Seconds\n", kTag, text);
    }
    // Index 2 is the moment when three satellites were first usable.
    ReportTime("Three Ephemeris", ephMs_[2]);
    ReportTime("CNTIN", cntinMs_);
}
