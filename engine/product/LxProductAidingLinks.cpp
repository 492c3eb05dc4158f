/*
 * Answers the aiding step's questions by passing them to the managers of one position engine,
 * turning their int results and sentinel values into plain bools, zeros and empty sets. The
 * position engine pointer must be non-null and outlive this object, since the methods go straight
 * through it. Two records are kept between calls: the almanac search order, and the
 * assistance-need record. The latter is built in steps: FillAsstNeeds starts it, SetAsstNeedWord
 * and SetAsstNeedRequest amend it, and SendAsstNeeds and LogAsstNeeds read it as it stands at that
 * moment.
 */
#include "engine/product/LxProductAidingLinks.h"

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeWaasMgr.h"
#include "engine/frame/LxGnssSet.h"
#include "engine/frame/LxPeCallbacks.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxPeSatAidList.h"
#include "engine/requests/LxPeMsmtMgr.h"
#include "engine/requests/LxPosEng.h"

// A failed read gives 0, whatever the engine may have left in lms, so 0 stands for "no count yet"
// to the caller.
uint32_t LxProductAidingLinks::CurrentLms() {
    uint32_t lms = 0;
    return posEng_->GetCurrentLms(&lms) ? lms : 0;
}

bool LxProductAidingLinks::HasGpsTime() {
    return posEng_->HasTime();
}

// The sub-millisecond part and the uncertainty are fetched because the conversion delivers them,
// then dropped: the caller gets whole milliseconds and must look at the result before using
// msOfWeek.
bool LxProductAidingLinks::LmsToGpsMs(uint32_t lms, uint32_t* msOfWeek) {
    uint32_t subMsUs = 0;
    uint32_t uncertainty = 0;
    return posEng_->LmsToGps(lms, msOfWeek, &subMsUs, &uncertainty);
}

bool LxProductAidingLinks::HasFineTime() {
    return posEng_->TimeManager()->PreciseTimeReceived();
}

// An unknown time is not an early one: the answer is true only for a known time whose UTC year
// lies below kEarlyYear. The last day of 2009 is early, the first of 2010 is not.
bool LxProductAidingLinks::IsEarlyDate(uint32_t lms) {
    const LxPeTimeManager& time = *posEng_->TimeManager();
    if (!time.IsTimeKnown()) {
        return false;
    }
    LxPeUtcDate date;
    time.LmsToUtcDate(lms, &date);
    return date.year < kEarlyYear;
}

uint32_t LxProductAidingLinks::SleepRecoveryUncertainty() {
    return posEng_->TimeManager()->GetSleepRecoveryUncS();
}

bool LxProductAidingLinks::TimeStatusMember1() {
    return posEng_->TimeManager()->HasTimeSource(1);
}

// Both system times must be valid, or nothing is written and the result is false; a caller never
// gets one time without the other. The GPS value counts seconds of the week and the GLONASS value
// seconds of the day, so the two cannot be subtracted directly.
bool LxProductAidingLinks::CorrectedTimes(uint32_t lms, double* gpsS, double* gpsUncS,
                                          double* glnsS, double* glnsUncS) {
    const LxPeTimeManager& time = *posEng_->TimeManager();
    if (!time.IsGpsValid() || !time.IsGlnsValid()) {
        return false;
    }
    // The parts are summed into seconds: msOfWeek 518400123, usOfMs 456 and nsOfUs 789 give
    // 518400.123456789. The uncertainties come in microseconds, so 250 becomes 0.00025 s.
    LxPeGpsTimeMs gps;
    time.LmsToCorrectedGps(lms, &gps);
    LxPeGlnsTimeMs glns;
    time.LmsToCorrectedGlns(lms, &glns);
    *gpsS = gps.msOfWeek * 1e-3 + gps.usOfMs * 1e-6 + gps.nsOfUs * 1e-9;
    *gpsUncS = gps.uncUs * 1e-6;
    *glnsS = glns.msOfDay * 1e-3 + glns.usOfMs * 1e-6 + glns.nsOfUs * 1e-9;
    *glnsUncS = glns.uncUs * 1e-6;
    return true;
}

LxSet96 LxProductAidingLinks::KfBitsNeeded() {
    return posEng_->Kf()->BitsNeeded();
}

LxSet96 LxProductAidingLinks::KfResetSet() {
    return posEng_->Kf()->GetSvResetSet();
}

LxSet96 LxProductAidingLinks::KfTakeReacqSet() {
    return posEng_->Kf()->TakeReacqSvSet();
}

void LxProductAidingLinks::KfSetPowerState(uint32_t state) {
    posEng_->Kf()->SetPowerState(state);
}

uint32_t LxProductAidingLinks::KfFixCount() {
    return posEng_->Kf()->FixCount();
}

bool LxProductAidingLinks::KfMultipath() {
    return posEng_->Kf()->Multipath();
}

bool LxProductAidingLinks::InitialDopplersValid() {
    return posEng_->MsmtMgr().AreInitialDopplersValid();
}

void LxProductAidingLinks::SetInitialDopplersValid(bool valid) {
    posEng_->MsmtMgr().SetInitialDopplersValid(valid);
}

LxSet96 LxProductAidingLinks::InitialDopplerSvs() {
    // The Dopplers stored at the last shutdown, while they still describe
    // the sky of this start.
    const LxPeMsmtMgr& msmt = posEng_->MsmtMgr();
    // When the stored Dopplers are not usable the caller gets a default-made set and so asks for
    // no satellite's Doppler.
    return msmt.IsStoredDopplerUsable() ? msmt.GetStoredDopplerSet() : LxSet96();
}

// Gives 0.0 for a satellite without a stored Doppler, which a real Doppler of zero would look like
// too. Only membership is tested here, not whether the stored set is still usable;
// InitialDopplerSvs tests that, so take the satellites from there.
double LxProductAidingLinks::InitialDoppler(uint16_t svId) {
    const LxPeMsmtMgr& msmt = posEng_->MsmtMgr();
    if (msmt.GetStoredDopplerSet().IsNotMember(svId) != 0) {
        return 0.0;
    }
    return msmt.GetStoredDopplerCorrected(svId);
}

LxSet96 LxProductAidingLinks::MeasuredSvs() {
    return posEng_->MsmtMgr().GetEpochSet();
}

const LxMeSigMeas* LxProductAidingLinks::CurrMeas(uint16_t svId) {
    return posEng_->MsmtMgr().GetCurrMeas(svId);
}

uint32_t LxProductAidingLinks::MeasLms() {
    return posEng_->MsmtMgr().GetMsmtLms();
}

LxSet96 LxProductAidingLinks::TrackedSvs() {
    return posEng_->MsmtMgr().GetValidSet();
}

// Fetches the position and throws the coordinates away, so that the answer agrees with what
// RefPosEcef would return at the same moment.
bool LxProductAidingLinks::HasRefPos() {
    double xyz[3] = {};
    return RefPosEcef(xyz);
}

bool LxProductAidingLinks::RefPosAgeS(uint32_t* ageS) {
    // Starting at -1 makes a call that succeeds without setting an age count as no age. The sign
    // test also has to come before the cast: -1 would turn into 4294967295 seconds.
    int32_t age = -1;
    if (!posEng_->Hub().GetPosMgr().GetPosAgeSec(&age) || age < 0) {
        return false;
    }
    *ageS = static_cast<uint32_t>(age);
    return true;
}

bool LxProductAidingLinks::RefPosEcef(double xyz[3]) {
    return posEng_->Hub().GetPosMgr().GetPosEcef(xyz) != 0;
}

void LxProductAidingLinks::ClearRefPos() {
    posEng_->Hub().GetPosMgr().Clear(true);
}

bool LxProductAidingLinks::AcqAsstReceived() {
    return posEng_->ReqSm().AcqAsstReceived();
}

uint32_t LxProductAidingLinks::NvIgnoreWord() {
    return posEng_->NvMem().GetIgnoreMask();
}

int16_t LxProductAidingLinks::OscUncertaintyValue() {
    // The stored word after the offset's own uncertainty, as the far start
    // puts it into its Doppler windows.
    return static_cast<int16_t>(posEng_->OscMgr().GetDefaultUncPpb());
}

void LxProductAidingLinks::ResendOscAiding() {
    posEng_->ReqSm().ResendOscAiding();
}

void LxProductAidingLinks::BuildAlmSearchList(uint32_t lms, uint16_t flags, bool gps, bool glonass,
                                              LxMeSigAid* list) {
    // The almanac manager says when nothing new is to be searched; its last
    // order then stays.
    const LxSet96 received = posEng_->MsmtMgr().GetValidSet();
    // The order lives in a member because the manager may leave it untouched; a local list would
    // then come out empty. The caller's list is refilled from it on each call, with this call's
    // time and flags.
    posEng_->Hub().GetAlmMgr().BuildSearchList(&received, &searchList_, flags, gps, glonass);
    list->lms = lms;
    list->count = 0;
    // Copies up to the smaller of the order's length and kMaxEntries, dropping the tail of a
    // longer order. Entries from list->count on keep their old contents, so readers must stop at
    // count.
    for (uint32_t i = 0; i < searchList_.count && list->count < LxMeSigAid::kMaxEntries; ++i) {
        list->entries[list->count].svId = searchList_.entries[i].svId;
        list->entries[list->count].flags = flags;
        ++list->count;
    }
}

namespace {

constexpr uint8_t kFirstSbasSv = 33;
constexpr uint8_t kLastSbasSv = 51;

// Both ends belong to the range. The SBAS methods below test this before they ask the SBAS manager
// about a satellite.
bool IsSbasSv(uint8_t svId) {
    return svId >= kFirstSbasSv && svId <= kLastSbasSv;
}

}  // namespace

bool LxProductAidingLinks::HealthySbasAlmanac(uint8_t index, uint8_t* svNumber) {
    LxPeAlmMgr& alm = posEng_->Hub().GetAlmMgr();
    LxPeAlmanac almanac;
    // The older almanac is read only when the current one fails, and false needs both to fail;
    // svNumber is then left as it was. A record with satellite id 0 is reported under its index,
    // so index 5 gives 5.
    if (alm.GetAlmanac(LxPeAlmMgr::kSbas, index, &almanac, true) == 0 &&
        alm.GetOldAlmanac(LxPeAlmMgr::kSbas, index, &almanac, true) == 0) {
        return false;
    }
    *svNumber = almanac.svId != 0 ? almanac.svId : index;
    return true;
}

uint8_t LxProductAidingLinks::GpsBelowHorizon(const double xyz[3], uint32_t lms, uint8_t list[32],
                                              LxSet96* set) {
    // Cleared before the early return, so that an unknown time or an unconvertible position leaves
    // an empty set to match the count of 0. The list itself is not cleared.
    set->Clear();
    const LxPeTimeManager& time = *posEng_->TimeManager();
    LxPeLla lla;
    if (!time.IsTimeKnown() || lxpe_EcefToLla(LxPeEcef{xyz[0], xyz[1], xyz[2]}, &lla) == 0) {
        return 0;
    }
    LxPeGpsTimeMs gps;
    time.LmsToGps(lms, &gps);
    uint32_t count = 0;
    posEng_->Hub().GetAlmMgr().Visible(0, gps, lla.latDeg, lla.lonDeg, lla.heightM, &count, set,
                                       list);
    // The caller's list has 32 places, so the count returned never points past them: 40 would come
    // back as 32.
    return static_cast<uint8_t>(count > 32 ? 32 : count);
}

// Generates into a local block of 32 records, then copies as many as both sides allow: 20 made
// with room for 12 fills 12 and returns 12. Records past the returned number are not touched.
uint32_t LxProductAidingLinks::FillBitAiding(uint32_t msOfWeek, LxMeBitAid* records,
                                             uint32_t count) {
    LxPeBitAidWords words[32];
    uint32_t made = 0;
    posEng_->Hub().GetBitAidMgr().Generate(msOfWeek, words, &made);
    uint32_t filled = 0;
    for (uint32_t i = 0; i < made && filled < count; ++i) {
        const LxPeBitAidWords& w = words[i];
        LxMeBitAid& record = records[filled++];
        record.svId = static_cast<int16_t>(w.prn);
        record.svSet = w.set;
        record.timeMs = w.startMs;
        // The clamp bounds the copy loop below, which would otherwise run past the record's word
        // array. Words after wordCount keep what they held.
        record.wordCount = w.count > LxMeBitAid::kMaxWords ? LxMeBitAid::kMaxWords : w.count;
        for (uint32_t k = 0; k < record.wordCount; ++k) {
            record.words[k] = w.words[k];
        }
    }
    return filled;
}

bool LxProductAidingLinks::RecentlyUnhealthy(uint32_t constellation, uint8_t svId) {
    LxPeAsstMgr& hub = posEng_->Hub();
    LxPeEphMgr* eph = hub.GetEphMgr(constellation);
    // The engine-wide id is split into constellation and number. An id of another constellation
    // than the one asked about answers false, as does a constellation without an ephemeris
    // manager.
    LxPeGnssSvId id{LX_GNSS_NONE, 0};
    if (eph == nullptr || !hub.SvIdToGnss(svId, &id) || id.constellation != constellation) {
        return false;
    }
    LxSet96 marked;
    eph->GetSvsUnhealthyLastHour(&marked);
    // The marked set is asked by the number within the constellation, not by the engine's svId.
    // IsNotMember gives 0 for a member, hence the comparison.
    return marked.IsNotMember(id.number) == 0;
}

uint32_t LxProductAidingLinks::EphSecondsLeft(uint8_t svId) {
    LxPeAsstMgr& hub = posEng_->Hub();
    LxPeGnssSvId id{LX_GNSS_NONE, 0};
    return hub.SvIdToGnss(svId, &id) ? hub.GetRemainingSec(id) : 0;
}

// Counts the union of the two sets, so a satellite in both counts once: have {1, 2, 3} and usable
// {3, 4} give 4. The range test must precede Get, which is indexed by constellation.
uint32_t LxProductAidingLinks::KnownOrbitCount(uint32_t constellation) {
    if (constellation >= LxGnssSet::kConstellations) {
        return 0;
    }
    const LxPeAsstMgr& hub = posEng_->Hub();
    LxGnssSet have;
    hub.GetHaveEph(&have);
    LxGnssSet usable;
    hub.GetUsableEph(&usable);
    return LxGnssSet::LxGnssSetOr(have, usable).Get(constellation)->Count();
}

// An id outside the GLONASS range gives 0. Subtracting 59 centres the range: id 52 is channel -7,
// 59 is channel 0 and 65 is channel 6.
uint8_t LxProductAidingLinks::GlnsSlot(uint8_t svId) {
    if (svId < kFirstGlonass || svId > kLastGlonass) {
        return 0;
    }
    // Engine ids 52-65 are the frequency channels -7..+6.
    return posEng_->Hub().GlonassSlotOfChannel(static_cast<int>(svId) - 59);
}

uint32_t LxProductAidingLinks::SbasMsgCount(uint8_t svId) {
    const LxPeWaasMgr* waas = posEng_->Hub().Links().waas;
    return waas != nullptr && IsSbasSv(svId) ? waas->GetMsgCount(svId) : 0;
}

bool LxProductAidingLinks::SbasGeoEph(uint8_t svId, uint32_t* secondsLeft, uint8_t* ura,
                                      uint8_t* health) {
    const LxPeWaasMgr* waas = posEng_->Hub().Links().waas;
    LxPeGeoEph eph;
    // The tests run in this order because the manager may be absent and the copy needs an SBAS id.
    // On false none of the three outputs has been written.
    if (waas == nullptr || !IsSbasSv(svId) || !waas->CopyGeoEph(svId, &eph)) {
        return false;
    }
    *secondsLeft = waas->GetGeoEphRemainingSec(svId);
    *ura = eph.uraIndex;
    // A stored record is a healthy one: the manager drops a record on the
    // satellite's "do not use" message.
    *health = eph.valid;
    return true;
}

bool LxProductAidingLinks::SbasMsg0Received(uint8_t svId) {
    const LxPeWaasMgr* waas = posEng_->Hub().Links().waas;
    // A zero time stands for "no such message yet", so any other value counts as received, however
    // old it is.
    return waas != nullptr && IsSbasSv(svId) && waas->GetType0Lms(svId) != 0;
}

bool LxProductAidingLinks::RangeAidHolds() {
    return posEng_->RangeAidGen().HasAiding();
}

const LxMeSatAidSet& LxProductAidingLinks::RangeAidSet() {
    return posEng_->RangeAidGen().GetList().GetSatAidSet();
}

void LxProductAidingLinks::RangeAidRegenerate(uint32_t lms, const LxSet96& measured) {
    // The epoch's step: a regeneration from scratch would drop the filter's
    // aiding of this epoch along with the rest of the list.
    posEng_->RangeAidGen().Generate(lms, measured);
}

void LxProductAidingLinks::RangeAidReset() {
    posEng_->RangeAidGen().Reset(false);
}

uint32_t LxProductAidingLinks::PowerModeWord() {
    return posEng_->ReqSm().Pmm().PowerModeSet().GetWord(0);
}

bool LxProductAidingLinks::TakePmmChanged() {
    return posEng_->ReqSm().Pmm().TakeChanged();
}

bool LxProductAidingLinks::PmmEnabled() {
    return posEng_->ReqSm().Pmm().IsEnabled();
}

bool LxProductAidingLinks::PmmLowPower() {
    return posEng_->ReqSm().Pmm().IsLowPower();
}

bool LxProductAidingLinks::PmmTracking() {
    return posEng_->ReqSm().Pmm().Tracking() != 0;
}

uint32_t LxProductAidingLinks::ActiveKinds() {
    return posEng_->ReqSm().Bag().ActiveKinds();
}

bool LxProductAidingLinks::GpsAidingAvailable() {
    return posEng_->RangeAidGen().IsGpsAidingAvailable();
}

// Starts a new report: the hub either works out the engine's own needs or just initialises the
// record. The flags are returned so that the caller can change them and put them back with
// SetAsstNeedWord.
uint32_t LxProductAidingLinks::FillAsstNeeds(bool ownNeeds) {
    LxPeAsstMgr& hub = posEng_->Hub();
    if (ownNeeds) {
        hub.BuildAsstStatus(&asstStatus_);
    } else {
        hub.InitAsstStatus(&asstStatus_);
    }
    return asstStatus_.flags;
}

// Replaces the whole word instead of adding bits: 0x5 followed by a need of 0x2 leaves 0x2. Bits
// to be kept must come from the value FillAsstNeeds returned.
void LxProductAidingLinks::SetAsstNeedWord(uint32_t need) {
    asstStatus_.flags = need;
}

void LxProductAidingLinks::SetAsstNeedRequest(const LxRequest* request, uint16_t remainingS) {
    // The kind of the request served and the seconds it has left.
    asstStatus_.requestWords[0] = request != nullptr ? request->kind : 0;
    asstStatus_.requestWords[1] = remainingS;
    asstStatus_.spare0 = 0;
}

bool LxProductAidingLinks::HostHasAsstCallback() {
    const LxPeCallbacks* callbacks = posEng_->Callbacks();
    return callbacks != nullptr && callbacks->HasOnAsstStatus();
}

// The host gets a pointer to this object's own record, which the next FillAsstNeeds rewrites.
// Without callbacks the call does nothing.
void LxProductAidingLinks::SendAsstNeeds() {
    LxPeCallbacks* callbacks = posEng_->Callbacks();
    if (callbacks != nullptr) {
        callbacks->OnAsstStatus(&asstStatus_);
    }
}

void LxProductAidingLinks::LogAsstNeeds(const char* first, const char* second) {
    posEng_->Hub().LogAsstStatus(first, second, asstStatus_);
}
