// The host's byte-image assistance records, each turned into the form its
// manager takes and handed to it.

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/frame/LxHostAsstForms.h"
#include "engine/requests/LxPePpsAid.h"
#include "engine/requests/LxPosEng.h"

namespace {

constexpr uint8_t kZoneAsst = 14;
constexpr uint8_t kZoneError = 11;

}  // namespace

// The almanac is handed over in one call with its index still zero-based. The index is not
// adjusted here, so a one-based number put into raw.prn would store the data under the
// neighbouring satellite.
void LxPosEng::ApplyAsstGpsAlm(const LxAsstAlmRecord& record) {
    const lxhost::GpsAlm a = lxhost::Unpack(record);
    LxGpsAlmRaw raw;
    raw.prn = a.svIndex;  // the manager takes the zero-based index
    raw.e = a.e;
    raw.toa = a.toa;
    raw.deltaI = a.deltaI;
    raw.omegaDot = a.omegaDot;
    raw.sqrtA = a.sqrtA;
    raw.omega0 = a.omega0;
    raw.omega = a.omega;
    raw.m0 = a.m0;
    raw.af1 = a.af1;
    raw.af0 = a.af0;
    raw.week = a.week;
    raw.health = a.health;
    hub_.GetAlmMgr().SetAsstAlmGps(raw);
}

// Slots count from 1 in this record, so 1 to 24 pass, while 0 and 25 are logged and dropped before
// the manager sees them. The ephemeris record below counts from 0, so the two range checks must
// stay different.
void LxPosEng::ApplyAsstGlnsAlm(const LxGlnsAlmRecord& record) {
    const auto a = lxhost::UnpackImage<lxhost::GlnsAlm>(record);
    if (a.slot < 1 || a.slot > 24) {
        lxpe_Log(kZoneError, "Assisted Glonass almanac of slot %u refused\n",
                 static_cast<unsigned>(a.slot));
        return;
    }
    LxGlnsAlmRaw raw;
    raw.slot = a.slot;
    raw.channel = a.channel;
    raw.lambda = a.lambda;
    raw.tLambda = a.tLambda;
    raw.deltaI = a.deltaI;
    raw.deltaT = a.deltaT;
    raw.deltaTDot = a.deltaTDot;
    raw.epsilon = a.epsilon;
    raw.omega = a.omega;
    raw.tau = a.tau;
    raw.healthy = a.healthy;
    // The kind counts only when its presence flag is set. Otherwise 0 goes to the manager,
    // whatever the kind field holds.
    raw.kind = a.kindPresent != 0 ? a.kind : 0;
    hub_.GetAlmMgr().SetAsstAlmGlns(raw);
}

void LxPosEng::ApplyAsstGlnsEph(const LxGlnsEphRecord& record) {
    const auto e = lxhost::UnpackImage<lxhost::GlnsEph>(record);
    // The index is zero-based and handed on as it is: 23 is the last one taken, and 24 is refused.
    // A refused record leaves the manager's data as it was.
    if (e.slotIndex > 23) {
        lxpe_Log(kZoneError, "Assisted Glonass ephemeris of slot index %u refused\n",
                 static_cast<unsigned>(e.slotIndex));
        return;
    }
    LxGlnsEphRaw raw;
    // The low seven bits of iod alone form tb, so 0xA5 gives 0x25, which is 37.
    raw.tb = e.iod & 0x7Fu;
    raw.M = e.M;
    raw.gammaN = e.gamma;
    raw.tauN = e.tau;
    for (int i = 0; i < 3; ++i) {
        raw.pos[i] = e.pos[i];
        raw.vel[i] = e.vel[i];
        raw.acc[i] = e.acc[i];
    }
    raw.Bn = e.Bn;
    raw.FT = e.FT;
    raw.deltaTauN = static_cast<int8_t>(e.deltaTau);
    raw.En = static_cast<uint8_t>(e.En);
    raw.P1 = static_cast<uint8_t>(e.P1);
    raw.P2 = static_cast<uint8_t>(e.P2);
    raw.slotIndex = e.slotIndex;
    // The record carries no GLONASS date: the manager places it on today's.
    glnEph_.SetAsstEph(raw, 0, 0);
}

void LxPosEng::ApplyAsstGlnsTime(const LxGlnsUtcRecord& record) {
    const auto t = lxhost::UnpackImage<lxhost::GlnsTime>(record);
    timeManager_.SetGlnsTimeParams(t.N4, t.Nt, t.tauC, t.tauGps, t.kpValid, t.kp);
}

// The satellite values are copied unscaled. The two presence flags travel with them, so that an
// absent second Doppler term or absent angles can be told from a real zero.
void LxPosEng::ApplyAsstAcq(const LxAcqRecord& record) {
    const lxhost::Acq a = lxhost::Unpack(record);
    LxPeAcqAssist assist;
    assist.count = static_cast<uint8_t>(a.count);
    assist.gpsTowMs = a.gpsTowMs;
    for (uint16_t i = 0; i < a.count; ++i) {
        const lxhost::AcqSat& s = a.sats[i];
        LxPeAcqAssist::Sat& d = assist.sats[i];
        d.satellite = s.satellite;
        d.doppler0 = s.doppler0;
        d.doppler1 = s.doppler1;
        d.dopplerUncIndex = s.dopplerUncertainty;
        d.codePhaseChips = s.codePhase;
        d.intCodePhaseMs = s.intCodePhase;
        d.gpsBitNumber = s.gpsBitNumber;
        d.windowIndex = s.codePhaseSearchWindow;
        d.azimuthIndex = s.azimuth;
        d.elevationIndex = s.elevation;
        d.doppler1Present = s.doppler1Present;
        d.anglesPresent = s.anglesPresent;
    }
    lxpe_Log(kZoneAsst, "Acquisition assistance of %u SVs at %lu ms\n",
             static_cast<unsigned>(assist.count), assist.gpsTowMs);
    rangeAid_.SetAcqAssist(assist);
}

void LxPosEng::ApplyAsstExternalFix(const LxPeFixReport& fix) {
    LxPeAsstPosLla lla;
    lla.latDeg = fix.latitudeDeg;
    lla.lonDeg = fix.longitudeDeg;
    lla.altM = fix.altitudeM;
    lla.horizontalUncM = fix.estimatedAccuracyM;
    lla.verticalUncM = fix.altitudeAccuracyM;
    uint16_t week = 0;
    uint32_t msOfWeek = 0;
    // When the fix has no usable time, week and msOfWeek stay 0 and the position manager gets a
    // null pointer, not a false time at the start of week 0.
    const bool timed = ExternalFixGpsTime(fix, &week, &msOfWeek);
    const LxPeGpsWeekMs gps{msOfWeek, week, 65536};
    hub_.GetPosMgr().SetPos(lla, LxPeAsstPosMgr::FROM_AGPS, LxPeAsstPosMgr::STATIC,
                            timed ? &gps : nullptr, nullptr, false);
}

// A GPS time counts as present when either part is nonzero, so week 0 with 5000 ms is taken; with
// both zero the UTC date is tried instead. On false the outputs are not written, so a caller must
// initialise them. The request machine also calls this, to decide whether an external fix may set
// the time.
bool LxPosEng::ExternalFixGpsTime(const LxPeFixReport& fix, uint16_t* week, uint32_t* msOfWeek) {
    if (fix.gpsTime.week != 0 || fix.gpsTime.msOfWeek != 0) {
        *week = fix.gpsTime.week;
        *msOfWeek = fix.gpsTime.msOfWeek;
        return true;
    }
    // A report from outside may carry only its UTC date; without one it has
    // no time at all.
    if (fix.utc.year < 1980 || fix.utc.month < 1 || fix.utc.month > 12 || fix.utc.day < 1 ||
        fix.utc.day > 31) {
        return false;
    }
    const LxCalendarTime date{fix.utc.year,  fix.utc.month,  fix.utc.day,
                              fix.utc.hour,  fix.utc.minute, fix.utc.second};
    UtcDateToGps(date, fix.utc.millisecond, week, msOfWeek);
    return true;
}

// Entry i of towAssist belongs to entry i of svs, so both are read with the same index. Entries
// that are absent or whose satellite lies outside 1 to 32 are skipped and the rest are packed
// together: satellites 5, 40 and 7 give two entries with prnIndex 4 and 6. A negative svCount
// counts as zero, and a large one is cut to kMaxTowAssist, the size of the local array.
void LxPosEng::ApplyTimeBitAid(const LxAsstTimeRecord& time) {
    LxPeBitAidEntry entries[LxAsstTimeRecord::kMaxTowAssist];
    uint16_t count = 0;
    const int32_t listed = time.svCount < 0 ? 0 : time.svCount;
    for (uint32_t i = 0; i < LxAsstTimeRecord::kMaxTowAssist && i < static_cast<uint32_t>(listed);
         ++i) {
        const LxAsstTowAssist& t = time.towAssist[i];
        if (t.present == 0 || time.svs[i] < 1 || time.svs[i] > 32) {
            continue;
        }
        LxPeBitAidEntry& e = entries[count++];
        e.prnIndex = static_cast<uint8_t>(time.svs[i] - 1);
        e.tlmMessage = t.tlmWord;
        e.antiSpoof = t.antiSpoof;
        e.alert = t.alert;
        e.tlmReserved = t.tlmRsvdBits;
    }
    // With nothing usable the manager is not called, so an empty list does not replace the bit
    // aiding it holds.
    if (count != 0) {
        hub_.GetBitAidMgr().SetParams(entries, count);
    }
}

// ---- host settings

void LxPosEng::ApplyPpsSettings(uint8_t enable, int32_t offset, uint32_t width,
                                uint32_t maxUncertainty, uint32_t drift) {
    if (parts_.pps != nullptr) {
        parts_.pps->SetSettings(enable, offset, width, maxUncertainty, drift);
    }
}

// The converted date lives on this stack frame, so its address is good only until SetPlatformTime
// returns.
void LxPosEng::ApplyPpsPlatformTime(const LxPpsPlatformTime& time) {
    if (parts_.pps == nullptr) {
        return;
    }
    LxPeUtcDate date;
    date.year = time.year;
    date.month = time.month;
    date.day = time.day;
    date.hour = time.hour;
    date.minute = time.minute;
    date.second = time.second;
    date.millisecond = time.millisecond;
    date.microsecond = time.microsecond;
    parts_.pps->SetPlatformTime(&date);
}

void LxPosEng::ApplyFlightMode(bool on, bool fromSettings) {
    Kf()->SetFlightMode(on, fromSettings);
}

// A null block is a valid argument: it makes the first parameter false, which tells the hub that
// there is no mask.
void LxPosEng::ApplyAidMask(const uint8_t* block, uint32_t length) {
    hub_.SetAidMask(block != nullptr, block, length);
}
