/*
 * Predicts for each visible satellite when its signal arrives and at what Doppler, and keeps these
 * predictions in a bounded list for the signal search. Generate drives an epoch: it dates the
 * header, extrapolates the old entries, adds satellites whose ephemeris is new, then recomputes
 * others in turn through a cursor that survives between calls. Entries can also come from the
 * Kalman filter or from acquisition assistance, and the source and the filter's satellite set
 * decide which of them may be overwritten. A first or clearly better time empties the list,
 * because predictions made with the old time are of no more use. Time, hub and satellite positions
 * are reached through pointers that may be null.
 */
#include "engine/assistance/LxPeRangeAidGen.h"

#include <cmath>
#include <initializer_list>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeSatPosMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxNumeric.h"
#include "engine/frame/LxPeMatrix.h"
#include "engine/frame/LxQuickSort.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxStrFormat.h"

namespace {

constexpr const char* kModule = "lxposeng/asstmgr/rangeaidgen";
constexpr uint8_t kZoneInfo = 14;
constexpr uint8_t kZoneTime = 15;
constexpr uint8_t kZoneCreate = 79;
constexpr uint8_t kZoneSv = 119;
constexpr uint8_t kZoneBad = 151;
constexpr uint8_t kZoneAid = 175;
constexpr double kC = 299792458.0;
constexpr double kL1Hz = 1.57542e9;
constexpr double kMaxDoppler = 3e-6;
constexpr double kMaxDopplerRate = 4e-9;
// About 1200 m of range; no entry outside the filter's set leaves Generate with a smaller time
// uncertainty.
constexpr double kMinUncS = 4e-6;
constexpr double kGlnsFloorS = 0.00035616438356164383;
constexpr double kOtherFloorS = 0.00010752688172043011;
// Counted on the LMS: up to three minutes, Refresh goes round all satellites in one call; later it
// handles one per call.
constexpr uint32_t kFullRoundUntilMs = 180000;
// An almanac satellite is offered for the first five minutes of a ten-minute cycle, unless the
// feature below is enabled.
constexpr uint32_t kAlmOnMs = 300000;
constexpr uint32_t kAlmCycleMs = 600000;
constexpr uint32_t kFeatureNoAlmWindow = 6;
constexpr uint32_t kOptEphemeris = 1;
constexpr uint32_t kOptAlmanac = 2;
constexpr uint32_t kMaxEntries = LxMeSatAidSet::kMaxEntries;
constexpr uint16_t kCodeWindowChips[16] = {512, 1,  2,  3,  4,  6,  8,   12,
                                           16,  24, 32, 48, 64, 96, 128, 192};

const char* GnssName(uint32_t constellation) {
    static constexpr const char* kNames[] = {"GPS", "SBAS", "GLNS", "QZSS"};
    return constellation < 4 ? kNames[constellation] : "<unk>";
}

// A first guess at the signal's travel time in seconds, good enough to start the light-time
// iteration.
double TravelTime(uint32_t constellation) {
    switch (constellation) {
        case LX_GNSS_GPS:
            return 0.077;
        case LX_GNSS_GLONASS:
            return 0.073;
        case LX_GNSS_SBAS:
            return 0.125;
        case LX_GNSS_QZSS:
            return 0.129;
        default:
            return 0.0;
    }
}

// Longer than any satellite's signal takes to arrive, light-time
// iterations and the Doppler-rate steps of one second included.
constexpr uint32_t kMaxTravelMs = 1200;

// Gives the send time for a reception at T, cut to whole ms: 0.0735 s takes off 73 ms. The
// subtraction is unsigned, so T must be larger than the travel time.
uint32_t Before(uint32_t T, double tauS) {
    return T - static_cast<uint32_t>(std::trunc(1000.0 * tauS));
}

// Projects the satellite's velocity on the line of sight. The receiver's own velocity is not
// included.
double RangeRate(const LxPeSatState& s, const LxPeMatrix4& los) {
    return los.Get(0, 0) * s.vx + los.Get(0, 1) * s.vy + los.Get(0, 2) * s.vz;
}

int ByElevation(const void* a, const void* b) {
    const auto* x = static_cast<const LxMeSatAid*>(a);
    const auto* y = static_cast<const LxMeSatAid*>(b);
    return x->elevationDeg < y->elevationDeg ? -1 : x->elevationDeg > y->elevationDeg ? 1 : 0;
}

// The shift turns the constants 1 and 2 into members 1 and 2 of the set, where Has looks for them:
// both together, 3, give the word 6.
LxSet32 Options(uint32_t bits) {
    LxSet32 s;
    s.SetWord(0, bits << 1 & 0x6u);
    return s;
}

bool Has(const LxSet& options, uint32_t bit) {
    return options.IsNotMember(bit) == 0;
}

}  // namespace

LxPeRangeAidGen::LxPeRangeAidGen(LxPeTimeManager* time, LxPeSatPosMgr* satPos, LxPeAsstMgr* hub,
                                 const LxSettings* settings)
    : time_(time), satPos_(satPos), hub_(hub), settings_(settings) {
    Reset(true);
    lxpe_Log(kZoneCreate, "LxPeRangeAidGen created\n");
}

// Forgets every prediction along with the state that steers them, including the known time
// uncertainty. The candidate set stays, and the flag is just passed on to the list.
void LxPeRangeAidGen::Reset(bool full) {
    cursor_ = {LX_GNSS_NONE, 0};
    considered_.Clear();
    for (uint32_t& t : svTimes_) {
        t = kUnknown;
    }
    kfAided_.Clear();
    storedUncUs_ = kUnknown;
    if (satPos_ != nullptr) {
        for (uint32_t sv = 1; sv <= LxPeSatAidList::kIdCount; ++sv) {
            satPos_->RemoveMiniEph(sv);
        }
    }
    list_.Clear(full);
}

// Starts the list afresh and fills it for T. Without the full flag, the almanac cycles, the
// cursor, the filter's set and the time uncertainty survive. The empty set passed on means that no
// almanac cycle is restarted.
bool LxPeRangeAidGen::Regenerate(uint32_t T, bool full) {
    if (full) {
        Reset(false);
    } else {
        considered_.Clear();
        list_.Clear(false);
    }
    LxSet32 none;
    Generate(T, none);
    return HasAiding();
}

// Returns true when the list was emptied because time became known or improved enough. The caller
// must then write the header's LMS again.
bool LxPeRangeAidGen::OnTimeUncertainty(uint32_t uncUs) {
    const uint32_t previous = storedUncUs_;
    if (uncUs != kUnknown && previous == kUnknown) {
        lxpe_Log(kZoneTime,
                 "LxPeRangeAidGen: recomputing aiding GPS due to 1st time update.  tUnc:%lu(us)\n",
                 static_cast<unsigned long>(uncUs));
        Reset(false);
        storedUncUs_ = uncUs;
        return true;
    }
    // The gain must exceed 100 ms, or 15 ms if the new value is below 100 ms. From 110000 to 90000
    // us resets; from 150000 to 120000 us does not.
    if (uncUs != kUnknown && previous != kUnknown && uncUs < previous &&
        (previous - uncUs > 100000 || (previous - uncUs > 15000 && uncUs < 100000))) {
        lxpe_Log(kZoneTime,
                 "LxPeRangeAidGen: recomputing aiding GPS due to improvement in time.  "
                 "NewUnc:%lu(us)  PrevUnc:%lu(us)\n",
                 static_cast<unsigned long>(uncUs), static_cast<unsigned long>(previous));
        Reset(false);
        // Reset has just cleared this value, so it must be stored after it; otherwise the next
        // call would take the time for a first one again.
        storedUncUs_ = uncUs;
        return true;
    }
    storedUncUs_ = uncUs;
    return false;
}

// ---------------------------------------------------------------- one SV

bool LxPeRangeAidGen::ComputeSvAid(uint8_t svId, const LxGnssSvId& id, uint32_t T,
                                   const LxSet& options) {
    LxMeSatAid* e = list_.GetOrCreate(svId);
    // A satellite aided by the filter keeps its entry untouched. On the failures further down the
    // entry is removed, so no half-filled one stays in the list.
    if (e == nullptr || KfAided(svId)) {
        return false;
    }
    // A satellite with a valid ephemeris that the filter did not aid in this
    // epoch (none before the first fix, none while the filter holds no fix,
    // none that its aid list leaves out) is aided from its ephemeris and the
    // reference position as any other orbit is: an empty placeholder left
    // for the filter would send its search blind. The filter's next aiding
    // overwrites the entry.
    if (satPos_ == nullptr || hub_ == nullptr) {
        list_.Remove(svId);
        return false;
    }
    double tau = TravelTime(id.constellation);
    LxPeSatState s;
    // Before the chip's first milliseconds have passed the signal's travel
    // time (T' is 0 while the time tag is being corrected) the send time
    // lies before the count's origin: no state for it.
    if (T < kMaxTravelMs || !satPos_->GetSatPos(svId, Before(T, tau), &tau, &options, &s)) {
        list_.Remove(svId);
        return false;
    }
    const uint32_t kind = s.sourceKind;
    if (kind == LxPeSatState::kSourceAlmanac &&
        (settings_ == nullptr || !settings_->IsFeatureEnabled(kFeatureNoAlmWindow))) {
        // A satellite first used at 200000 ms is offered up to 500000 ms and refused up to 800000
        // ms; after that a new cycle starts. An unset time starts the first cycle.
        uint32_t& t = svTimes_[svId - 1];
        if (t == kUnknown || T - t > kAlmCycleMs) {
            t = T;
        }
        if (T - t > kAlmOnMs) {
            list_.Remove(svId);
            return false;
        }
    }
    double user[3] = {};
    double userLla[3] = {};
    LxPeAsstPosMgr& pos = hub_->GetPosMgr();
    if (pos.GetPosEcef(user) == 0) {
        lxpe_Assert(kModule, __LINE__);
        list_.Remove(svId);
        return false;
    }
    pos.GetPosLla(userLla);
    LxPeMatrix4 los;
    double rho = LxPeSatPosMgr::GetRangeAndLos(s, user, &los);
    // The satellite moves while its signal travels, so the send time is worked out again from the
    // range found. A range of 22500000 m gives 0.07505 s and so a send time 75 ms before T.
    for (int pass = 0; pass < 2; ++pass) {
        tau = rho / kC;
        satPos_->GetSatPos(svId, Before(T, tau), &tau, &options, &s);
        rho = LxPeSatPosMgr::GetRangeAndLos(s, user, &los);
    }
    double az = 0.0;
    double el = 0.0;
    rho = satPos_->GetRangeAzEl(s, user, userLla, &los, nullptr, &az, &el, nullptr);
    // Reception lags system time, hence the minus sign, and the satellite's clock error is taken
    // out. A range of 0.075 s of light with a clock bias of 0.0001 s gives -0.0749 s.
    const double timeOffset = -(rho - kC * s.clockBiasS) / kC;
    // Doppler is a fraction of the carrier, so it fits any frequency. A range rate of -600 m/s
    // with no clock drift gives about +2.0e-6.
    const double doppler = -(RangeRate(s, los) - kC * s.clockDriftSps) / kC;
    double dopplerRate = 0.0;
    e->statusFlags.Clear();
    if (kind == LxPeSatState::kSourceBroadcast || kind == LxPeSatState::kSourceAssist ||
        kind == LxPeSatState::kSourceXeo || kind == LxPeSatState::kSourceExtended) {
        double rates[2] = {};
        // Takes the Doppler rate from the range rates one second before and after T, divided by
        // the two seconds between them. The lower limit on T above keeps T - 1000 and its send
        // time from going below zero.
        for (int k = 0; k < 2; ++k) {
            LxPeSatState sk;
            LxPeMatrix4 losK;
            const uint32_t Tk = k == 0 ? T - 1000 : T + 1000;
            satPos_->GetSatPos(svId, Before(Tk, tau), &tau, &options, &sk);
            LxPeSatPosMgr::GetRangeAndLos(sk, user, &losK);
            rates[k] = RangeRate(sk, losK);
        }
        dopplerRate = -(rates[1] - rates[0]) / 2.0 / kC;
        LxPeAsstPosLla p;
        const uint32_t source = pos.GetPos(&p);
        double h = p.horizontalUncM;
        double v = p.verticalUncM;
        // A position from NVRAM may be out of date, so its error is taken as at least 3000 m
        // across and 300 m in height.
        if (source == LxPeAsstPosMgr::FROM_NVRAM) {
            h = h < 3000.0 ? 3000.0 : h;
            v = v < 300.0 ? 300.0 : v;
        }
        const double elRad = el * M_PI / 180.0;
        // A low satellite feels the horizontal error, a high one the vertical. With 3000 m, 300 m
        // and 30 degrees this is 2598 + 150 = 2748 m, or about 9.2 us.
        e->rxTimeOffsetUncS = (h * lxdebug_cos(elRad) + v * lxdebug_sin(elRad)) / kC;
        // The factor turns metres of position error into m/s of range rate: about 3015 m gives
        // 0.57 m/s, or 1.9e-9 of the carrier.
        e->dopplerUnc = std::sqrt(h * h + v * v) * 0.00019 / kC;
        // Flag 5 goes with a computed Doppler rate; SetAcqAssist sets it under the same condition.
        e->statusFlags.Add(5);
    } else if (kind == LxPeSatState::kSourceAlmanac) {
        // Almanac orbits are coarse, so fixed uncertainties of 0.9 ms and 100 ppb stand in for the
        // position error, and the Doppler rate stays 0.
        e->rxTimeOffsetUncS = 0.0009;
        e->dopplerUnc = 1e-7;
    } else {
        lxpe_Assert(kModule, __LINE__);
        list_.Remove(svId);
        return false;
    }
    // The limits are 3000 ppb and 4 ppb per second. A result beyond them points to a bad orbit, so
    // a broadcast ephemeris is also reported to the hub, not just dropped from the list.
    if (std::fabs(doppler) > kMaxDoppler || std::fabs(dopplerRate) > kMaxDopplerRate) {
        lxpe_Log(kZoneBad,
                 "AddRngAid: Removing aiding for SVID %d due to bad doppler %.1f or dopplerRate "
                 "%.1f ppb\n",
                 svId, doppler * 1e9, dopplerRate * 1e9);
        if (kind == LxPeSatState::kSourceBroadcast) {
            lxpe_Log(kZoneBad,
                     "Invalid doppler aiding came from ephemeris - telling EphMgr to "
                     "mark it unverified\n");
            hub_->Unverify(svId);
        }
        list_.Remove(svId);
        return false;
    }
    e->gnssId = id;
    e->rxTimeOffsetS = timeOffset;
    e->doppler = doppler;
    e->dopplerRate = dopplerRate;
    e->azimuthDeg = static_cast<uint16_t>(std::trunc(az + 0.5));
    e->elevationDeg = static_cast<int16_t>(lxutl_RoundToInt(el));
    e->ageMs = 0;
    // Assistance ephemerides are listed as ordinary ones. In this list the assist source marks
    // acquisition assistance, which Refresh does not replace, so keeping it here would freeze the
    // entry.
    e->source = kind == LxPeSatState::kSourceAssist ? kSourceBe : kind;
    // Sets flags 1 to 4, 6 and 7; the OR keeps flag 5 if it was added above.
    e->statusFlags.SetWord(0, e->statusFlags.GetWord(0) | 0xDEu);
    lxpe_Log(kZoneAid,
             "SatAid:: SVID %d AgeMs %ld RxSysTimeOffS %.9f UncS %.9f DoppPpb %.3f UncPpb %.3f "
             "DopRatePpbps %.3f Az %hu El %hd Src %d\n",
             svId, 0L, e->rxTimeOffsetS, e->rxTimeOffsetUncS, e->doppler * 1e9, e->dopplerUnc * 1e9,
             e->dopplerRate * 1e9, e->azimuthDeg, e->elevationDeg, static_cast<int>(e->source));
    return true;
}

// Gives the elevation in whole degrees, trying the ephemeris before the almanac as the options
// allow. The answer is -90 when position, time or orbit is missing, so such a satellite ranks
// below the others.
int LxPeRangeAidGen::GetSvElevation(uint8_t svId, uint32_t T, const LxSet& options) {
    double user[3] = {};
    double userLla[3] = {};
    if (hub_ == nullptr || satPos_ == nullptr || time_ == nullptr ||
        hub_->GetPosMgr().GetPosEcef(user) == 0 || !time_->IsTimeKnown()) {
        return -90;
    }
    hub_->GetPosMgr().GetPosLla(userLla);
    LxGnssSvId id{LX_GNSS_NONE, 0};
    if (!hub_->SvIdToGnss(svId, &id)) {
        return -90;
    }
    if (Has(options, kOptEphemeris)) {
        // The satellite state from ephemeris alone stands in for the coarse
        // elevation of the orbit: both only rank satellites.
        const LxSet32 ephOnly = Options(kOptEphemeris);
        double tau = TravelTime(id.constellation);
        LxPeSatState s;
        if (satPos_->GetSatPos(svId, Before(T, tau), &tau, &ephOnly, &s) &&
            s.sourceKind != LxPeSatState::kSourceAlmanac) {
            double el = 0.0;
            satPos_->GetRangeAzEl(s, user, userLla, nullptr, nullptr, nullptr, &el, nullptr);
            // Truncation goes toward zero, so -0.7 degrees becomes 0 and still passes a test for 0
            // or more.
            return static_cast<int>(std::trunc(el));
        }
    }
    if (Has(options, kOptAlmanac)) {
        const LxSet32 almOnly = Options(kOptAlmanac);
        double tau = TravelTime(id.constellation);
        LxPeSatState s;
        if (satPos_->GetSatPos(svId, Before(T, tau), &tau, &almOnly, &s)) {
            double el = 0.0;
            satPos_->GetRangeAzEl(s, user, userLla, nullptr, nullptr, nullptr, &el, nullptr);
            return static_cast<int>(std::trunc(el));
        }
    }
    return -90;
}

bool LxPeRangeAidGen::IsSvCandidate(uint8_t svId, uint32_t T, const LxSet& options) {
    double user[3] = {};
    if (hub_ == nullptr || time_ == nullptr || !time_->IsTimeKnown() ||
        hub_->GetPosMgr().GetPosEcef(user) == 0) {
        return false;
    }
    const LxMeSatAid* e = list_.Find(svId);
    // A fresh entry settles the question by its own elevation, which spares an orbit calculation.
    if (satPos_ != nullptr && e != nullptr && satPos_->IsMiniEphFresh(svId, T)) {
        return e->elevationDeg >= 0;
    }
    if (Has(options, kOptEphemeris) && hub_->IsAboveHorizon(svId, T, user)) {
        return true;
    }
    return Has(options, kOptAlmanac) && GetSvElevation(svId, T, Options(kOptAlmanac)) >= 0;
}

// ---------------------------------------------------------------- the list

void LxPeRangeAidGen::BuildCandidates() {
    candidates_.Clear();
    // Set even without a hub, so Generate does not come back here as long as the flag stands.
    candidatesBuilt_ = 1;
    if (hub_ == nullptr) {
        return;
    }
    bool unknownChannel = false;
    const LxSet96& svs = hub_->GetSvSet();
    for (uint32_t sv = 1; sv <= LxPeSatAidList::kIdCount; ++sv) {
        if (svs.IsNotMember(sv) != 0) {
            continue;
        }
        LxGnssSvId id{LX_GNSS_NONE, 0};
        // Ids 52 to 65 are GLONASS frequency channels -7 to +6, not satellites. Two satellites can
        // share a channel, so one id may yield two slots.
        if (sv >= 52 && sv <= 65) {
            uint8_t slots[2] = {};
            const uint32_t n =
                hub_->GetAlmMgr().GetGlnsSlotsForFreq(static_cast<int>(sv) - 59, false, slots);
            for (uint32_t i = 0; i < n && i < 2; ++i) {
                candidates_.Add({LX_GNSS_GLONASS, slots[i]});
            }
            unknownChannel = unknownChannel || n == 0;
            continue;
        }
        if (hub_->SvIdToGnss(sv, &id)) {
            candidates_.Add(id);
        }
    }
    // If a channel's slots are unknown, it could be used by any satellite, so all 24 slots become
    // candidates.
    if (unknownChannel) {
        for (uint8_t slot = 1; slot <= 24; ++slot) {
            candidates_.Add({LX_GNSS_GLONASS, slot});
        }
    }
}

// A GLONASS slot is of use only once the hub can map it to an id; other systems pass unchecked.
bool LxPeRangeAidGen::CheckGlnsSlot(const LxGnssSvId& id) const {
    return id.constellation != LX_GNSS_GLONASS || hub_->GnssToSvId(id) != 0;
}

// Dates the header for T from GPS time, or from GLONASS time if GPS is not valid, and gives the
// corrected LMS for the orbit calculations. On false the list has been cleared and the epoch must
// end.
bool LxPeRangeAidGen::HeaderTime(uint32_t T, uint32_t* TPrime) {
    LxMeSatAidSet& h = list_.Header();
    double dtMs = 0.0;
    if (time_->IsGpsValid()) {
        LxPeGpsTimeMs gps;
        const uint32_t unc = time_->LmsToCorrectedGps(T, &gps, &dtMs);
        if (unc == LxPeTimeManager::kNoTime) {
            list_.Clear(false);
            return false;
        }
        // A reset on the first or a better time empties the list with its
        // header: the header keeps the time it now describes.
        if (OnTimeUncertainty(unc)) {
            h.refLms = T;
        }
        h.weekTimeS = gps.msOfWeek / 1000.0 + gps.usOfMs * 1e-6;
        h.weekTimeUncS = unc * 1e-6;
        h.dayTimeS = time_->GpsMsToGlnsTod(gps.msOfWeek) / 1000.0;
        // 86400 s is a whole day, which says that the time of day is unknown.
        h.dayTimeUncS = time_->IsGlnsValid() ? h.weekTimeUncS : 86400.0;
    } else if (time_->IsGlnsValid()) {
        LxPeGlnsTimeMs glns;
        const uint32_t unc = time_->LmsToCorrectedGlns(T, &glns, &dtMs);
        if (unc == LxPeTimeManager::kNoTime) {
            list_.Clear(false);
            return false;
        }
        LxPeGpsTimeMs gps;
        time_->LmsToGps(T, &gps);
        h.dayTimeS = glns.msOfDay / 1000.0;
        h.dayTimeUncS = unc * 1e-6;
        h.weekTimeS = std::fmod(gps.msOfWeek / 1000.0, 604800.0);
        // Without the UTC offset the time of week can't be tied to GLONASS time, so its
        // uncertainty is a whole week.
        h.weekTimeUncS = time_->IsUtcOffsetValid() ? h.dayTimeUncS : 604800.0;
    } else {
        list_.Clear(false);
        return false;
    }
    lxpe_Log(kZoneAid, "LxPeRangeAidGenGlbSysTmUncSec at LMS %lu is %.12f\n",
             static_cast<unsigned long>(T), h.weekTimeUncS);
    // With T 5000 and a correction of 1200.4 ms the result is 3799. With T 1000 and 1500 ms it
    // would be negative: it becomes 0, and both uncertainties are raised to at least the missing
    // 0.5 s.
    const double shifted = static_cast<double>(T) - dtMs;
    if (shifted > 0.0) {
        *TPrime = shifted < 4294967295.0 ? static_cast<uint32_t>(std::trunc(shifted)) : T;
    } else {
        *TPrime = 0;
        const double floorS = (dtMs - T) / 1000.0;
        h.weekTimeUncS = h.weekTimeUncS < floorS ? floorS : h.weekTimeUncS;
        h.dayTimeUncS = h.dayTimeUncS < floorS ? floorS : h.dayTimeUncS;
    }
    return true;
}

void LxPeRangeAidGen::FindLowest() {
    lowestSv_ = 0;
    // 91 lies above any real elevation, so the first entry replaces it. An empty list leaves id 0,
    // which Refresh reads as no satellite.
    lowestEl_ = 91;
    uint8_t ids[kMaxEntries];
    const uint32_t n = list_.Begin(ids);
    for (uint32_t i = 0; i < n; ++i) {
        const LxMeSatAid* e = list_.Find(ids[i]);
        if (e->elevationDeg < lowestEl_) {
            lowestEl_ = e->elevationDeg;
            lowestSv_ = ids[i];
        }
    }
}

// Brings the kept entries forward to the new epoch and drops those too old or below the horizon.
// The ids are copied out first, so entries can be removed during the loop.
void LxPeRangeAidGen::Age(uint32_t elapsedMs, uint32_t T, const LxSet& options) {
    uint8_t ids[kMaxEntries];
    const uint32_t n = list_.Begin(ids);
    for (uint32_t i = 0; i < n; ++i) {
        LxMeSatAid* e = list_.FindMutable(ids[i]);
        e->ageMs += elapsedMs;
        if (e->ageMs > kMaxAgeMs) {
            lxpe_Log(kZoneInfo, "Raidegen: removed due to expired: %d  ageMs:%ld\n", ids[i],
                     static_cast<long>(e->ageMs));
            list_.Remove(ids[i]);
            continue;
        }
        if (e->elevationDeg < 0) {
            lxpe_Log(kZoneInfo, "Raidegen: removed due to setting: %d  elev:%d\n", ids[i],
                     e->elevationDeg);
            list_.Remove(ids[i]);
            continue;
        }
        // The set holds satellite ids here, not orbit options. An almanac satellite named in it
        // has its cycle restarted and so stays on offer.
        if (e->source == kSourceAlmanac && options.IsNotMember(ids[i]) == 0) {
            svTimes_[ids[i] - 1] = T;
        }
        if (!KfAided(ids[i])) {
            const double s = elapsedMs / 1000.0;
            // Moves the prediction along its own Doppler: after 1 s at 2e-6 an offset of -0.075 s
            // becomes -0.074998 s. The offset must be updated before the Doppler, as it uses the
            // value from the start of the interval. Filter entries are left as the filter gave
            // them.
            e->rxTimeOffsetUncS += e->dopplerUnc * s;
            e->rxTimeOffsetS += e->doppler * s + e->dopplerRate * s * s / 2.0;
            e->doppler += e->dopplerRate * s;
        }
    }
    FindLowest();
}

// Makes room in a full list by removing the lowest satellite, but only if the new one stands
// higher.
void LxPeRangeAidGen::DropLowestIfFull(uint8_t svId, uint32_t TPrime, const LxSet& options) {
    if (list_.Count() < kMaxEntries) {
        return;
    }
    LxMeSatAid sorted[kMaxEntries];
    uint8_t ids[kMaxEntries];
    const uint32_t n = list_.Begin(ids);
    for (uint32_t i = 0; i < n; ++i) {
        sorted[i] = *list_.Find(ids[i]);
    }
    lxutl_QuickSort(sorted, n, sizeof(LxMeSatAid), ByElevation);
    if (n > 0 && sorted[0].elevationDeg < GetSvElevation(svId, TPrime, options)) {
        list_.Remove(sorted[0].svId);
    }
}

void LxPeRangeAidGen::AddNewSatellites(uint32_t TPrime, LxGnssSet* handled) {
    double user[3] = {};
    if (hub_->GetPosMgr().GetPosEcef(user) == 0 || time_->Record().uncUs == kUnknown ||
        !(time_->IsGpsValid() || time_->IsGlnsValid())) {
        return;
    }
    LxGnssSet usable;
    hub_->GetUsableEph(&usable);
    // A holds the candidates with a usable ephemeris, N those among them not yet tried. With A {2,
    // 3} and considered {1, 2}, N is {3} and considered shrinks to {2}. A satellite that loses its
    // ephemeris thus counts as new when it returns.
    const LxGnssSet A = LxGnssSet::LxGnssSetAnd(usable, candidates_);
    const LxGnssSet N = LxGnssSet::LxGnssSetAnd(A, LxGnssSet::LxGnssSetXor(A, considered_));
    considered_ = LxGnssSet::LxGnssSetAnd(considered_, A);
    const LxSet32 options = Options(kOptEphemeris | kOptAlmanac);
    for (LxGnssSetIter it(N); !it.IsEnd(); it.Next()) {
        const LxGnssSvId id = it.Current();
        lxpe_Log(kZoneSv, "LxPeRangeAidGen: sv: (%s,%d)\n", GnssName(id.constellation), id.number);
        const uint8_t svId = hub_->GnssToSvId(id);
        if (svId == 0 || !CheckGlnsSlot(id) || KfAided(svId)) {
            continue;
        }
        list_.Remove(svId);
        // Marked before the visibility test, so a satellite below the horizon is tried once here
        // and then left to Refresh. Those skipped above stay unmarked and come up again next time.
        considered_.Add(id);
        if (!IsSvCandidate(svId, TPrime, options)) {
            continue;
        }
        DropLowestIfFull(svId, TPrime, options);
        if (ComputeSvAid(svId, id, TPrime, options)) {
            // Tells Refresh that this satellite is already up to date in this epoch.
            handled->Add(id);
        }
        FindLowest();
    }
}

// Recomputes satellites in turn, going on from where the last call stopped. Skipped satellites do
// not use up the call: the loop runs on until one has been handled or the round is complete.
void LxPeRangeAidGen::Refresh(uint32_t T, uint32_t TPrime, const LxGnssSet& handled) {
    const LxSet32 options = Options(kOptEphemeris | kOptAlmanac);
    // After a reset the cursor names no satellite, so it is first moved to a real one; the end
    // test compares against it.
    if (cursor_.constellation == LX_GNSS_NONE || cursor_.number == 0) {
        cursor_.Next();
    }
    const LxGnssSvId start = cursor_;
    bool stop = false;
    do {
        const LxGnssSvId id = cursor_;
        // QZSS 5 is the last pair; the round wraps to GPS 1.
        if (id.constellation == LX_GNSS_QZSS && id.number == LxGnssSet::MaxSvId(LX_GNSS_QZSS)) {
            cursor_ = {LX_GNSS_GPS, 1};
        } else {
            cursor_.Next();
        }
        const uint8_t svId = hub_->GnssToSvId(id);
        if (svId == 0 || !candidates_.IsMember(id) || handled.IsMember(id) || !CheckGlnsSlot(id) ||
            !IsSvCandidate(svId, TPrime, options)) {
            continue;
        }
        LxMeSatAid* e = list_.FindMutable(svId);
        // The filter's values are newer than anything computed here, so only the age is reset,
        // which keeps the entry from expiring.
        if (KfAided(svId) && e != nullptr) {
            e->ageMs = 0;
            lxpe_Log(kZoneAid, "RangeAidGen update: SvId %d Aid from KF, age set to 0s\n", svId);
        } else if (e == nullptr || e->source != kSourceAssist) {
            // Removing the old entry frees its place, so a satellite already in a full list does
            // not push out another one.
            list_.Remove(svId);
            if (list_.Count() >= kMaxEntries && lowestSv_ != 0 &&
                GetSvElevation(lowestSv_, TPrime, options) <
                    GetSvElevation(svId, TPrime, options)) {
                list_.Remove(lowestSv_);
            }
            ComputeSvAid(svId, id, TPrime, options);
            FindLowest();
        }
        // Reached only for a satellite that passed the tests above, so late rounds end after one
        // of these.
        stop = T > kFullRoundUntilMs;
    } while (!stop &&
             !(cursor_.constellation == start.constellation && cursor_.number == start.number));
}

void LxPeRangeAidGen::FloorUncertainties() {
    uint8_t ids[kMaxEntries];
    const uint32_t n = list_.Begin(ids);
    for (uint32_t i = 0; i < n; ++i) {
        LxMeSatAid* e = list_.FindMutable(ids[i]);
        if (!KfAided(ids[i]) && e->rxTimeOffsetUncS < kMinUncS) {
            e->rxTimeOffsetUncS = kMinUncS;
        }
    }
    // When this is set, the pass below widens small uncertainties, the filter's entries included.
    if (forceNormal_ == 0) {
        return;
    }
    char text[256];
    uint32_t used = 0;
    for (uint32_t i = 0; i < n; ++i) {
        LxMeSatAid* e = list_.FindMutable(ids[i]);
        const double floorS =
            e->gnssId.constellation == LX_GNSS_GLONASS ? kGlnsFloorS : kOtherFloorS;
        if (e->rxTimeOffsetUncS < floorS) {
            // The floor is added, not substituted: 10 us on a GPS satellite becomes about 117.5
            // us, so the order among small uncertainties is kept.
            e->rxTimeOffsetUncS += floorS;
            // The margin of 8 leaves room for one more id with its spaces and the closing zero.
            if (used < sizeof(text) - 8) {
                used += static_cast<uint32_t>(
                    lxutl_snprintf(text + used, sizeof(text) - used, " %d ", ids[i]));
            }
        }
    }
    text[used] = '\0';
    lxpe_Log(kZoneAid, "ForceNormal: SvIds: %s\n", text);
}

// Runs one aiding epoch for T. False means that there is no time to aid with, and the list is then
// empty, or that a link is null.
bool LxPeRangeAidGen::Generate(uint32_t T, const LxSet& options) {
    if (time_ == nullptr || hub_ == nullptr) {
        return false;
    }
    if (candidatesBuilt_ == 0) {
        BuildCandidates();
    }
    if (wokeUp_ != 0) {
        // Cleared before the call because Regenerate comes back into Generate; with the flag still
        // set the two would call each other without end.
        wokeUp_ = 0;
        lxpe_Log(kZoneAid, "WokeupFromSleep:: Recomputing aiding\n");
        return Regenerate(T, false);
    }
    LxMeSatAidSet& h = list_.Header();
    // With no earlier epoch nothing has to be extrapolated, so the elapsed time is 0.
    const uint32_t elapsed = h.refLms == LxPeSatAidList::kNoLms ? 0 : T - h.refLms;
    h.refLms = T;
    lxpe_Log(kZoneAid, "VGRangeAidGen0 lastasiclms %lu m_ulKfAidTimeLms %lu\n",
             static_cast<unsigned long>(time_->GetCurrentLms()),
             static_cast<unsigned long>(kfUpdateLms_));
    // The filter's satellites are protected only in the epoch of its update. Later epochs let the
    // orbit calculation overwrite them.
    if (time_->GetCurrentLms() != kfUpdateLms_) {
        kfAided_.Clear();
    }
    uint32_t TPrime = 0;
    if (!HeaderTime(T, &TPrime)) {
        return false;
    }
    // Ageing comes first: entries computed below already hold for this epoch and must not be moved
    // forward again. The uncertainty floors come last so that they cover both kinds.
    Age(elapsed, T, options);
    LxGnssSet handled;
    AddNewSatellites(TPrime, &handled);
    Refresh(T, TPrime, handled);
    FloorUncertainties();
    return true;
}

// ---------------------------------------------------------------- inputs

bool LxPeRangeAidGen::KfUpdate(uint32_t timeTagLms, const LxPeAidList& list, bool notify) {
    // Overwrites listed satellites with the filter's own predictions and marks them as its own for
    // this LMS. Satellites without an entry are passed over; the filter adds none.
    kfUpdateLms_ = timeTagLms;
    kfAided_.Clear();
    lxpe_Log(kZoneAid, "VGRangeAidGen1 ulTimeTagLms %lu\n", static_cast<unsigned long>(timeTagLms));
    // The count comes from outside, so it is held to the size of the array.
    const uint32_t count = list.count < LxPeAidList::kMax ? list.count : LxPeAidList::kMax;
    for (uint32_t i = 0; i < count; ++i) {
        const LxPeAidList::Record& r = list.records[i];
        LxMeSatAid* e = list_.FindMutable(r.svId);
        if (e == nullptr) {
            continue;
        }
        if (std::fabs(r.doppler) > kMaxDoppler) {
            lxpe_Log(kZoneBad,
                     "AddRngAid: Removing aiding for SVID %02d due to bad doppler %.1f ppb\n",
                     r.svId, r.doppler * 1e9);
            if (e->source == kSourceBe && hub_ != nullptr) {
                lxpe_Log(kZoneBad,
                         "Invalid doppler aiding came from ephemeris - telling EphMgr "
                         "to mark it unverified\n");
                hub_->Unverify(r.svId);
            }
            list_.Remove(r.svId);
            continue;
        }
        e->doppler = r.doppler;
        e->dopplerUnc = r.dopplerUnc;
        e->rxTimeOffsetUncS = r.timeUncS;
        // The filter gives the delay as a positive number, while the list holds it as a negative
        // offset.
        e->rxTimeOffsetS = -r.timeOffsetS;
        e->elevationDeg = static_cast<int16_t>(lxutl_RoundToInt(r.elevationDeg));
        e->azimuthDeg = static_cast<uint16_t>(std::trunc(r.azimuthDeg + 0.5));
        // Renamed for the same reason as in ComputeSvAid: an assist source would stop Refresh from
        // replacing the entry.
        e->source = r.source == static_cast<int32_t>(kSourceAssist)
                        ? kSourceBe
                        : static_cast<uint32_t>(r.source);
        e->ageMs = 0;
        kfAided_.Add(r.svId);
        lxpe_Log(kZoneAid,
                 "KfUpdate: SvId:%02d  Lms:%lu  Lms1:%lu  PR:%.9f (%.9f)  DoppPpb:%+8.2f (%.2f)  "
                 "Az:%d  El:%d Src: %d\n",
                 r.svId, static_cast<unsigned long>(timeTagLms),
                 static_cast<unsigned long>(list_.GetLms()), e->rxTimeOffsetS, e->rxTimeOffsetUncS,
                 e->doppler * 1e9, e->dopplerUnc * 1e9, e->azimuthDeg, e->elevationDeg,
                 static_cast<int>(e->source));
    }
    if (notify && hub_ != nullptr) {
        hub_->GetPosMgr().SetUserDyn(LxPeAsstPosMgr::MOVING);
    }
    return true;
}

bool LxPeRangeAidGen::SetAcqAssist(const LxPeAcqAssist& assist) {
    // Forgetting both sets lets later epochs treat the satellites as new and not as the filter's.
    considered_.Clear();
    kfAided_.Clear();
    uint32_t lms = LxPeSatAidList::kNoLms;
    if (time_ != nullptr && time_->IsGpsValid()) {
        // Modulus 1 leaves the week open: the nearest one is taken.
        const LxPeGpsWeekMs gps{assist.gpsTowMs, 0, 1};
        if (time_->GpsToLms(&lms, gps) == LxPeTimeManager::kNoTime) {
            lms = LxPeSatAidList::kNoLms;
        }
    }
    LxMeSatAidSet& h = list_.Header();
    h.refLms = lms;
    const double towS = assist.gpsTowMs / 1000.0;
    h.weekTimeS = towS;
    h.weekTimeUncS = 1.0;
    // GLONASS days run three hours ahead of UTC: a time of week of 90000 s gives 100800 - 86400 =
    // 14400 s. Leap seconds are left out, and the 60 s of uncertainty covers them.
    h.dayTimeS = std::fmod(towS + 10800.0, 86400.0);
    h.dayTimeUncS = 60.0;
    const uint32_t count =
        assist.count < LxPeAcqAssist::kMaxSats ? assist.count : LxPeAcqAssist::kMaxSats;
    for (uint32_t i = 0; i < count; ++i) {
        const LxPeAcqAssist::Sat& a = assist.sats[i];
        uint16_t svId = 0;
        // Maps the message's numbering to ids: 0 to 31 become 1 to 32, 119 to 137 become 33 to 51,
        // and 192 to 196 become 66 to 70. Other numbers stay 0, which is no satellite's id.
        if (a.satellite < 32) {
            svId = static_cast<uint16_t>(a.satellite + 1);
        } else if (a.satellite >= 119 && a.satellite <= 137) {
            svId = static_cast<uint16_t>(a.satellite - 86);
        } else if (a.satellite >= 192 && a.satellite <= 196) {
            svId = static_cast<uint16_t>(a.satellite - 126);
        }
        LxMeSatAid* e = list_.GetOrCreate(svId);
        if (e == nullptr) {
            continue;
        }
        if (hub_ != nullptr) {
            hub_->SvIdToGnss(svId, &e->gnssId);
        }
        e->ageMs = 0;
        e->source = kSourceAssist;
        e->statusFlags.Clear();
        e->statusFlags.Add(4);
        // The message counts in steps of 2.5 Hz at L1: 400 is 1000 Hz, or about 6.35e-7 of the
        // carrier.
        e->doppler = 2.5 * a.doppler0 / kL1Hz;
        if (a.anglesPresent != 0) {
            e->statusFlags.Add(6);
            e->statusFlags.Add(7);
            // A step is 11.25 degrees and the result is the middle of it: index 8 gives (360 + 22)
            // >> 2 = 95 degrees.
            e->azimuthDeg = static_cast<uint16_t>((a.azimuthIndex * 45u + 22u) >> 2);
            e->elevationDeg = static_cast<int16_t>((a.elevationIndex * 45u + 22u) >> 2);
        } else {
            e->azimuthDeg = 0;
            e->elevationDeg = 0;
        }
        const bool rateKnown = a.doppler1Present != 0 && a.doppler1 <= 63 && a.dopplerUncIndex < 5;
        if (!rateKnown) {
            e->dopplerRate = 0.0;
            e->dopplerUnc = 6e-9;
        } else {
            const double f = svId >= 52 && svId <= 65 ? 1.602e9 + (svId - 59.0) * 562500.0 : kL1Hz;
            // The rate runs from -1 Hz/s at 0 to +0.5 Hz/s at 63. The uncertainty halves with each
            // index step from 200 Hz, so index 2 means 50 Hz, or about 3.2e-8 at L1.
            e->dopplerRate = (a.doppler1 / 42.0 - 1.0) / f;
            e->dopplerUnc = 200.0 / static_cast<double>(1u << a.dopplerUncIndex) / f;
            e->statusFlags.Add(5);
        }
        // The bit number and code phase fix the delay within 80 ms. With 5 ms, bit 0 and 511.5
        // chips, 5.5 ms are taken from 80 and the delay is 74.5 ms.
        const double k = a.intCodePhaseMs + 20.0 * a.gpsBitNumber;
        double o = 0.08 - (k + 1.0 - a.codePhaseChips / 1023.0) * 0.001;
        // Lifts short results by one 80 ms period, so that k up to 79 ends between 40 and 120 ms:
        // with bit 2 in the case above, 34.5 ms becomes 114.5 ms.
        if (o < 0.04) {
            o += 0.08;
        }
        e->rxTimeOffsetS = -o;
        e->statusFlags.Add(1);
        e->statusFlags.Add(2);
        e->statusFlags.Add(3);
        // The window is in chips, 1023 to the millisecond: index 5 is 6 chips, or about 5.9 us.
        e->rxTimeOffsetUncS = kCodeWindowChips[a.windowIndex & 15u] / 1023.0 / 1000.0;
    }
    // The copy also belongs in the engine log as the aiding-set record, whose
    // codec the measurement engine's aiding manager provides.
    assistCopy_.Assign(list_.GetSatAidSet());
    return true;
}

void LxPeRangeAidGen::InvalidateSv(uint8_t svId) {
    // Drops what is known of one satellite and, if time and position allow, predicts it again at
    // once from ephemeris alone.
    if (svId == 0 || svId > LxPeSatAidList::kIdCount) {
        return;
    }
    list_.Remove(svId);
    if (satPos_ != nullptr) {
        satPos_->RemoveMiniEph(svId);
    }
    // Must come before the new calculation, since ComputeSvAid declines satellites marked as the
    // filter's.
    kfAided_.Remove(svId);
    if (hub_ == nullptr || time_ == nullptr || !time_->IsGpsValid()) {
        return;
    }
    LxPeAsstPosLla p;
    if (hub_->GetPosMgr().GetPos(&p) == LxPeAsstPosMgr::INVALID) {
        return;
    }
    LxGnssSvId id{LX_GNSS_NONE, 0};
    if (!hub_->SvIdToGnss(svId, &id)) {
        return;
    }
    const uint32_t lms = list_.GetLms();
    if (lms == LxPeSatAidList::kNoLms) {
        return;
    }
    const double uncMs = list_.GetSatAidSet().weekTimeUncS * 1000.0;
    // Steps back by the time uncertainty: LMS 50000 with 0.2 s gives 49800. An uncertainty as
    // large as the LMS gives 0, for which ComputeSvAid makes no entry.
    const uint32_t T = uncMs >= lms ? 0 : lms - static_cast<uint32_t>(uncMs);
    ComputeSvAid(svId, id, T, Options(kOptEphemeris));
}

// Puts in an invented satellite at azimuth 90 and elevation 45 with zero offset and Doppler. Mode
// 4 claims a time known to 0.495 ms; other modes claim 1 s for the satellite and leave the
// header's uncertainties alone.
void LxPeRangeAidGen::AddTestAid(uint8_t svId, uint32_t mode) {
    LxMeSatAid* e = list_.GetOrCreate(svId);
    if (e == nullptr) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    if (hub_ != nullptr) {
        hub_->SvIdToGnss(svId, &e->gnssId);
    }
    e->ageMs = 0;
    e->statusFlags.Clear();
    for (uint32_t bit : {1u, 3u, 4u, 7u}) {
        e->statusFlags.Add(bit);
    }
    if (mode == 4) {
        e->statusFlags.Add(2);
    }
    e->rxTimeOffsetS = 0.0;
    e->rxTimeOffsetUncS = mode == 4 ? 0.000495 : 1.0;
    e->doppler = 0.0;
    e->azimuthDeg = 90;
    e->elevationDeg = 45;
    // Marked as acquisition assistance, so Refresh does not replace it with a computed prediction.
    e->source = kSourceAssist;
    LxMeSatAidSet& h = list_.Header();
    h.refLms = 1;
    if (mode == 4) {
        h.weekTimeUncS = 0.000495;
        h.dayTimeUncS = 0.000495;
    }
}

const LxMeSatAidSet* LxPeRangeAidGen::GetSatAidSetIfTimed() const {
    // Returns the copy taken by SetAcqAssist, which sets 1 s here, and null while the uncertainty
    // is 10 s or more.
    return assistCopy_.weekTimeUncS < 10.0 ? &assistCopy_ : nullptr;
}

// Needs at least five GPS satellites aided by ephemeris or acquisition assistance; almanac entries
// are logged but not counted.
bool LxPeRangeAidGen::IsGpsAidingAvailable() const {
    char text[512];
    uint32_t used = 0;
    uint32_t good = 0;
    uint8_t ids[kMaxEntries];
    const uint32_t n = list_.Begin(ids);
    for (uint32_t i = 0; i < n; ++i) {
        const LxMeSatAid* e = list_.Find(ids[i]);
        if (ids[i] > 32) {
            continue;
        }
        const bool ok = e->source == kSourceBe || e->source == kSourceAssist;
        good += ok ? 1 : 0;
        if (used < sizeof(text) - 16) {
            used += static_cast<uint32_t>(lxutl_snprintf(text + used, sizeof(text) - used,
                                                         " %c%02u.%d", ok ? '+' : '-', ids[i],
                                                         static_cast<int>(e->source)));
        }
    }
    text[used] = '\0';
    lxpe_Log(kZoneCreate, "lxAid IsGpsAidingAvailable GPS [%s] = %d\n", text, good > 4 ? 1 : 0);
    return good > 4;
}

// ---- what the request handlers ask

void LxPeRangeAidGen::GetAidedSvs(LxSet96* out) const {
    out->Clear();
    uint8_t ids[LxMeSatAidSet::kMaxEntries];
    const uint32_t n = list_.Begin(ids);
    for (uint32_t i = 0; i < n; ++i) {
        out->Add(ids[i]);
    }
}

bool LxPeRangeAidGen::IsSvAboveHorizon(uint16_t svId, uint32_t lms, uint32_t sources) {
    const LxMeSatAid* entry = list_.Find(svId);
    // Unsigned, so a time before the list's own gives a huge value and the entry counts as stale.
    const uint32_t since = lms - list_.GetLms();
    if (entry != nullptr && since <= kFreshEntryMs) {
        return entry->elevationDeg >= 0;
    }
    LxSet32 options;
    // The sources are taken as the raw word of the set, so bit 1 asks for ephemeris and bit 2 for
    // almanac, without the shift that Options makes.
    options.SetWord(0, sources);
    return GetSvElevation(static_cast<uint8_t>(svId), lms, options) > 0;
}

uint32_t LxPeRangeAidGen::GetAidSourceKind(uint16_t svId) const {
    const LxMeSatAid* entry = list_.Find(svId);
    return entry != nullptr ? entry->source : LxMeSatAid::kSourceNone;
}

// Judged by the source of the listed entry alone, so a satellite without an entry counts as having
// none. Acquisition assistance counts as usable too.
bool LxPeRangeAidGen::HasUsableEph(uint16_t svId, uint32_t /*lms*/) const {
    const uint32_t kind = GetAidSourceKind(svId);
    return kind == kSourceBe || kind == kSourceAssist;
}
