/*
 * Gathers what the engine knew at start-up and around its first fix, and passes it to the filter
 * for a single analysis of that first fix. InitialDataAnalysis fills one input record from the
 * time, oscillator, range-aiding, ephemeris and measurement managers, then runs the filter's
 * report on it. The report turns chip millisecond counts into times of week through a plain
 * function pointer, which reads a file-level pointer that is set just for the length of that call.
 * The input record also points into the caller's fix array, so both must outlive the analysis.
 */
#include "engine/requests/LxPosEng.h"

namespace {

// The report asks for times of week through a plain function; it runs on the
// engine thread only, inside InitialDataAnalysis, which sets this first.
const LxPeTimeManager* g_ttffTime = nullptr;

// With no time manager set the count comes back unchanged, so a call outside the analysis yields a
// chip count and not a time of week.
uint32_t TowOfLms(uint32_t lms) {
    if (g_ttffTime == nullptr) {
        return lms;
    }
    LxPeGpsTimeMs t;
    g_ttffTime->LmsToCorrectedGps(lms, &t);
    return t.msOfWeek;
}

// One orbit source of one ephemeris manager: its ids become engine SV ids.
void AddOrbits(const LxPeEphMgrBase& mgr, const LxSet96& ids,
               const int32_t ages[LxPeEphMgrBase::kSats], LxPeKfTtffOrbits* out) {
    // Set members run from 1 to kSats while ages start at 0, so id 1 reads ages[0]. The result is
    // indexed by engine SV id instead, and ids that map to 0 or above 70 are left out, which
    // bounds the index into valueS.
    for (uint32_t id = 1; id <= LxPeEphMgrBase::kSats; ++id) {
        if (ids.IsNotMember(id) != 0) {
            continue;
        }
        const uint8_t sv = mgr.EngineId(id);
        if (sv == 0 || sv > 70) {
            continue;
        }
        out->svs.Add(sv);
        out->valueS[sv] = ages[id - 1];
    }
}

void AddBroadcast(const LxPeEphMgrBase& mgr, LxPeKfTtffOrbits* out) {
    LxSet96 ids;
    int32_t ages[LxPeEphMgrBase::kSats] = {};
    mgr.GetNvUsable(&ids, ages);
    AddOrbits(mgr, ids, ages, out);
}

void AddXeo(const LxPeEphMgrBase& mgr, LxPeKfTtffOrbits* out) {
    LxSet96 ids;
    int32_t ages[LxPeEphMgrBase::kSats] = {};
    int32_t clock[LxPeEphMgrBase::kSats] = {};
    // The call fills three outputs, but the report needs just the ids and their ages, so the clock
    // values stay here.
    mgr.GetXeoCopyUsable(&ids, ages, clock);
    AddOrbits(mgr, ids, ages, out);
}

}  // namespace

// The filter's own first-fix record goes in first, and the assignments after it complete that
// record. Moving GetFirstFixRecord further down could overwrite them.
void LxPosEng::FillTtffInputs(const LxPeHdlrFixState& stats, LxPeKfTtffInputs* in,
                              LxPeKfTtffFix fixes[LxPeHdlrFixState::kHistory]) {
    LxPeKF* kf = Kf();
    kf->GetFirstFixRecord(in);

    in->unpublished = stats.rejectedBeforeFirst;
    const int32_t listed = stats.historyCount < LxPeHdlrFixState::kHistory
                               ? stats.historyCount
                               : LxPeHdlrFixState::kHistory;
    // The count is limited at both ends: more fixes than kHistory are cut to kHistory, and a
    // negative count becomes 0, so the loop stays inside both arrays.
    in->listed = listed < 0 ? 0 : listed;
    for (int32_t i = 0; i < in->listed; ++i) {
        fixes[i].lms = stats.history[i].lms;
        fixes[i].eaM = stats.history[i].estimatedAccuracyM;
        fixes[i].accMaskM = stats.history[i].accuracyMaskM;
    }
    in->fixes = fixes;
    in->firstPublished.lms = stats.firstAccepted.lms;
    in->firstPublished.eaM = stats.firstAccepted.estimatedAccuracyM;
    in->firstPublished.accMaskM = stats.firstAccepted.accuracyMaskM;
    in->reqMs = stats.firstAccepted.timeWord;

    const LxPeTimeManager& tm = timeManager_;
    in->lmsNow = tm.GetCurrentLms();
    LxPeGpsTimeMs now;
    tm.LmsToCorrectedGps(in->lmsNow, &now);
    in->week = now.week;
    // Three parts add up to seconds: 1500 ms, 250 us and 0 ns give 1.50025 s.
    in->towS = now.msOfWeek * 0.001 + now.usOfMs * 1e-6 + now.nsOfUs * 1e-9;

    const LxPeTimeManager::FirstFixSnapshot start = tm.GetFirstFixSnapshot();
    in->initTimeAvailable = start.taken;
    in->sleepS = start.sleepS;
    in->initLms = start.lms;
    in->initTowMs = start.msOfWeek;
    in->initCorrectionMs = start.dtMs;
    in->initUncUs = start.uncUs;
    in->initUncUsD = start.dtUncUs;

    const LxPeOscMgr::StoredEstimate freq = oscMgr_.GetStoredEstimate();
    in->initFreqValid = freq.valid;
    in->freqOffsetPpb = freq.offsetPpb;
    // The field has 16 bits, so a larger uncertainty is held at 32767 ppb; 40000 would otherwise
    // turn negative in the cast.
    in->freqUncPpb = static_cast<int16_t>(freq.uncPpb > 32767 ? 32767 : freq.uncPpb);
    in->freqWeek = freq.week;
    in->freqMs = freq.msOfWeek;

    const LxPeKfConfig& config = kf->Config();
    if (config.historyCount > 0) {
        in->snapshotAgeS = config.refSnapshot.ageS;
    }

    const LxPeSatAidList& aid = rangeAid_.GetList();
    uint8_t ids[LxMeSatAidSet::kMaxEntries] = {};
    const uint32_t count = aid.Begin(ids);
    in->aidCount = 0;
    // An id without an entry is skipped and takes no place, so aidSv and aidElevationDeg stay
    // packed and share one index.
    for (uint32_t i = 0; i < count && in->aidCount < LxPeKfTtffInputs::kMaxVisible; ++i) {
        const LxMeSatAid* entry = aid.Find(ids[i]);
        if (entry == nullptr) {
            continue;
        }
        in->aidSv[in->aidCount] = ids[i];
        in->aidElevationDeg[in->aidCount] = entry->elevationDeg;
        ++in->aidCount;
    }

    // What was held at start: the stored copies, not what was decoded since.
    AddBroadcast(hub_.GetGpsEphMgr(), &in->broadcast);
    AddBroadcast(glnEph_, &in->broadcast);
    AddBroadcast(hub_.GetQzssEphMgr(), &in->broadcast);
    AddXeo(hub_.GetGpsEphMgr(), &in->xeo);
    AddXeo(glnEph_, &in->xeo);

    LxPeGpsTimeMs gps0;
    // Converting count 0 gives the GPS, GLONASS and UTC times at which the chip's millisecond
    // counter started, a common origin for the other counts in the record.
    tm.LmsToCorrectedGps(0u, &gps0);
    in->lms0Week = gps0.week;
    in->lms0TowMs = gps0.msOfWeek;
    LxPeGlnsTimeMs glns0;
    tm.LmsToCorrectedGlns(0u, &glns0);
    in->lms0N4 = glns0.N4;
    in->lms0Nt = glns0.Nt;
    in->lms0TodMs = glns0.msOfDay;
    LxPeUtcDate utc0;
    tm.GpsToUtcDate(gps0, &utc0);
    in->utcDate[0] = utc0.year;
    in->utcDate[1] = utc0.month;
    in->utcDate[2] = utc0.day;
    in->utcDate[3] = utc0.hour;
    in->utcDate[4] = utc0.minute;
    in->utcSeconds = utc0.second + utc0.millisecond * 0.001;
    in->utcOffsetMs = tm.GetUtcOffsetMs();
    in->utcKnownLms = tm.GetFirstUtcOffsetLms();
    in->utcSource = tm.GetFirstUtcOffsetSource();
    in->gpsTimeKnownLms = tm.GetFirstSatTimeLms();
    in->glnsTimeKnownLms = tm.GetFirstGlnsTimeLms();

    const LxPeTimeManager::FirstNavData& nav = tm.GetFirstNavData();
    in->gpsNavLms = nav.gpsNavLms;
    in->glnsNavLms = nav.glnsNavLms;
    in->gpsSubframeLms = nav.gpsSubframeLms;
    in->gpsSubframeId = nav.gpsSubframeId;
    in->glnsStringLms = nav.glnsStringLms;
    in->glnsStringNumber = nav.glnsStringNumber;

    in->minGpsLms = msmtMgr_.GetFirstEpochStamp(LxPeMsmtMgr::kStampGps4);
    in->minGlnsLms = msmtMgr_.GetFirstEpochStamp(LxPeMsmtMgr::kStampGlns4);
    in->minAllLms = msmtMgr_.GetFirstEpochStamp(LxPeMsmtMgr::kStampAny4);
    in->towOf = &TowOfLms;
}

void LxPosEng::InitialDataAnalysis(const LxPeHdlrFixState& stats, LxPeKfTtffResult* result) {
    LxPeKF* kf = Kf();
    // Once the filter has done its analysis, further calls return here and leave result untouched.
    if (kf->AnalysisDone() != 0) {
        return;
    }
    LxPeKfTtffInputs in;
    LxPeKfTtffFix fixes[LxPeHdlrFixState::kHistory];
    FillTtffInputs(stats, &in, fixes);
    // The pointer must be set before the filter runs, because the report calls TowOfLms from
    // inside. Clearing it afterwards keeps a later call from using this engine's time manager.
    g_ttffTime = &timeManager_;
    kf->InitialDataAnalysis(in, result);
    g_ttffTime = nullptr;
}
