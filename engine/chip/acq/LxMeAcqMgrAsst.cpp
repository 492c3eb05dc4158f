/*
 * Chooses how satellites with aiding are searched, from how well the oscillator frequency is
 * known. Classify turns the clock model's uncertainty into a frequency class, and each class is a
 * state whose entry loads the drill, reacquisition and Doppler scan lists. CreateSearchObject then
 * pairs a satellite of the shared assisted queue with a channel and hands it those lists; the
 * resulting index goes into the shared set of search objects. Reports and clock changes come back
 * as AM2AS and SO2AS events, which may select another class, kill objects or create more. Start
 * has to run before the router can deliver events here.
 */
#include "engine/chip/acq/LxMeAcqMgrAsst.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "engine/chip/acq/LxMeAcqMgr.h"
#include "engine/chip/acq/LxMeChanMgr.h"
#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/event_router/LxMeEvtRouter.h"
#include "engine/chip/search/LxMeSoCont.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/measurement/LxMeClkMod.h"
#include "engine/measurement/LxMeMeasAidFilter.h"
#include "engine/measurement/LxMeUserDynamic.h"

namespace {

// Module name given to lxme_Assert together with the line number.
constexpr const char* kModule = "lxme_acqmgr_asst";
constexpr uint8_t kZone = 79;
// Handlers return this, or a parent state, for an event they do not handle, and nullptr for one
// they do.
constexpr QStateHandler kTop = &QHsm::Top;

// Configuration flag: the finer split of the 100 ppb class is not used.
constexpr uint32_t kConfigCoarse100 = 1u << 7;
// Time is known to 110 GPS chips or 182 GLONASS chips.
constexpr double kGoodGpsTimeUncS = 1.0752688172043011e-04;
constexpr double kGoodGlnsTimeUncS = 3.5616438356164383e-04;
// A fraction, not ppb: 15 ppb. It is compared with a measurement's dopplerUnc before a
// synchronising object is spared from a kill.
constexpr double kSparedDopplerUnc = 1.5000000000000002e-08;
// Both ages are in milliseconds and exclusive: a measurement exactly this old no longer counts.
constexpr uint32_t kFreshAidMs = 5000;
constexpr uint32_t kSparedSyncMs = 1000;

// Aiding and measurement flag members read here.
constexpr uint32_t kAidDopplerValid = 4;
// These two are members of a measurement's flags, while kAidDopplerValid belongs to the status
// flags of a satellite's aiding. The two numberings are separate and must not be mixed.
constexpr uint32_t kMeasFresh = 5;
constexpr uint32_t kMeasDopplerValid = 6;

// The set only offers the negated test, which returns zero for a member; this turns it round once
// so that callers need not.
bool Has(const LxSet& set, uint32_t member) {
    return set.IsNotMember(member) == 0;
}
// The satellite number alone tells the constellation. The ranges adjoin without gaps from 1 to 70,
// so 0 and anything above 70 belong to none, and the loops below can stop at 70.
bool IsGps(uint32_t sv) {
    return sv >= 1 && sv <= 32;
}
bool IsSbas(uint32_t sv) {
    return sv >= 33 && sv <= 51;
}
bool IsGlonass(uint32_t sv) {
    return sv >= 52 && sv <= 65;
}
bool IsQzss(uint32_t sv) {
    return sv >= 66 && sv <= 70;
}
bool IsGpsOrGlonass(uint32_t sv) {
    return IsGps(sv) || IsGlonass(sv);
}

// The search plans of the classes; drill codes of the search objects.
struct ClassPlan {
    const char* name;
    // Lists end at the first zero. The initialisers leave the unused tail zero, and at least one
    // zero must remain in every list, because SetList asserts when the last place is taken.
    uint32_t scan[LxMeAcqMgrAsst::kListLength];
    uint32_t drill[LxMeAcqMgrAsst::kListLength];
    // The drill list while the factory test runs (fcFRESH) or with the
    // coarse 100 ppb configuration (fc300); empty when the class has none.
    uint32_t drillAlt[LxMeAcqMgrAsst::kListLength];
    // When set, maxScan_ is 0 for the class whatever the scan switch says.
    bool maxScanCleared;
};

// Indexed directly by FreqClass, so the rows must stay in the order of that enumeration, as must
// those of kScanPlans. The alternative drill list of the first row serves the time before the
// first fix.
constexpr ClassPlan kPlans[LxMeAcqMgrAsst::kClassCount] = {
    {"wait4gpsLost", {3}, {13, 14, 17}, {13, 17}, false},
    {"fc50factory", {3}, {16}, {}, true},
    {"fc50", {3}, {3, 13, 14, 16}, {}, true},
    {"fcFRESH", {24}, {12, 14, 24}, {12, 16}, false},
    {"fc100", {16}, {3, 13, 14, 16}, {}, false},
    {"fc100ft", {3}, {23, 17}, {}, false},
    {"fc300ft", {3}, {3, 16}, {}, false},
    {"fc300", {3}, {3, 11, 16}, {3, 11, 15, 16, 16}, false},
    {"fc500", {3}, {3, 5}, {}, false},
    {"fc2000", {3}, {3, 4}, {}, false},
};

// These arrays are not padded to kListLength, so the closing zero must be written out: SetList
// would read past the end without it.
constexpr uint32_t kClassReacq[] = {3, 18, 19, 20, 0};
constexpr uint32_t kLostReacq[] = {18, 19, 20, 0};

// Doppler scan offsets in ppb; the first entry of an unused table is FLT_MAX.
constexpr float kEnd = FLT_MAX;
// The order is the order of use, one offset per request, so the entries near the front are tried
// soonest.
constexpr float kScanFc50[] = {0, -12, 12, -60, -48, -36, -24, 24, 36, 48, 60, kEnd};
constexpr float kScanFc50Glns[] = {-91, -65, -39, -13, 13, 39, 65, 91, 117, -117, -143, 143, kEnd};
// This table has no end mark and relies on its count: FillTable stops reading there and fills
// whatever remains with kEnd.
constexpr float kScanFresh[] = {8,  -8,  25, -25, 42, -42, 59, -59, 76, -76,
                                85, -85, 93, -93, 51, -51, 16, -16, 67};
constexpr float kScanFc300[] = {0,   29, -29, 87,  -87,  145, -145, 203, -203, 15,
                                -15, 50, -50, 120, -120, 175, -175, 250, kEnd};
constexpr float kScanNone[] = {kEnd};

struct ScanPlan {
    const float* gps;
    uint32_t gpsCount;
    const float* glns;
    uint32_t glnsCount;
};

// Takes the element count from the array type, so the plans stay right when an offset is added to
// or removed from a table.
template <size_t N>
constexpr uint32_t Len(const float (&)[N]) {
    return static_cast<uint32_t>(N);
}

// An unused table has the single entry kEnd, for which GetScanEntry answers an offset of 0.
constexpr ScanPlan kScanPlans[LxMeAcqMgrAsst::kClassCount] = {
    {kScanNone, 1, kScanNone, 1},
    {kScanFc50, Len(kScanFc50), kScanFc50Glns, Len(kScanFc50Glns)},
    {kScanFc50, Len(kScanFc50), kScanFc50, Len(kScanFc50)},
    {kScanFresh, Len(kScanFresh), kScanFresh, Len(kScanFresh)},
    {kScanFresh, Len(kScanFresh), kScanFresh, Len(kScanFresh)},
    {kScanNone, 1, kScanNone, 1},
    {kScanFc300, Len(kScanFc300), kScanFc300, Len(kScanFc300)},
    {kScanFc300, Len(kScanFc300), kScanFc300, Len(kScanFc300)},
    {kScanNone, 1, kScanNone, 1},
    {kScanNone, 1, kScanNone, 1},
};

// Converts ppb to a fraction, for example -12 to -1.2e-8, and pads with kEnd after the first end
// mark or after `count` entries. The mark is copied unscaled because readers compare it for
// equality.
void FillTable(float* to, const float* ppb, uint32_t count) {
    for (uint32_t i = 0; i < LxMeAcqMgrAsst::kScanEntries; ++i) {
        to[i] = i < count && ppb[i] != kEnd ? ppb[i] * 1e-9f : kEnd;
        if (i < count && ppb[i] == kEnd) {
            for (; i < LxMeAcqMgrAsst::kScanEntries; ++i) {
                to[i] = kEnd;
            }
            return;
        }
    }
}

const char* Ok(bool ok, const char* yes, const char* no) {
    return ok ? yes : no;
}

}  // namespace

LxMeAcqMgrAsst::LxMeAcqMgrAsst(uint8_t zone, const Links& links)
    : LxHsmActive(kMachineName, zone, LxState<LxMeAcqMgrAsst, &LxMeAcqMgrAsst::Initial>),
      links_(links) {
    // The constructor does not start the machine: no class is chosen and nothing is registered
    // with the router until Start.
    CheckPatch(reinterpret_cast<uintptr_t>(&LxMeAcqMgrAsst::Initial));
    // CreateSearchObject intersects this set with the queue to see whether an SBAS satellite is
    // waiting.
    for (uint32_t sv = 33; sv <= 51; ++sv) {
        sbasSet_.Add(sv);
    }
    // Until a class is entered both tables read as empty, so a scan request gets 0 instead of an
    // undefined offset.
    for (uint32_t i = 0; i < kScanEntries; ++i) {
        gpsScanTable_[i] = kEnd;
        glnsScanTable_[i] = kEnd;
    }
}

LxMeAcqMgrAsst::~LxMeAcqMgrAsst() {
    // Only a manager that Start registered takes itself out of the router, so destroying one that
    // was never started leaves another registration alone.
    if (started_ != 0 && links_.router != nullptr) {
        links_.router->ClearAssistedMgr(this);
    }
}

// Init comes first: it selects a class and runs the entry actions, so the machine is already in a
// state when the router can first send it an event.
void LxMeAcqMgrAsst::Start() {
    const LxHsmEvent initial{Q_INIT_SIG, 0};
    Init(&initial);
    if (links_.router != nullptr) {
        links_.router->SetAssistedMgr(this);
        started_ = 1;
    }
}

// ---- queue and lists

void LxMeAcqMgrAsst::RequeueSv(uint8_t svId, bool atEnd) {
    if (!IsGpsOrGlonass(svId)) {
        return;
    }
    // To the front means moved, not added: the removal keeps the satellite from being listed
    // twice. At the end it is added only while the list has room, and otherwise dropped.
    if (!atEnd) {
        svQueue_.Remove(svId);
        svQueue_.PushFront(svId);
        return;
    }
    if (svQueue_.Count() < LxSvIdList::kCapacity) {
        svQueue_.Add(svId);
    }
}

void LxMeAcqMgrAsst::QueueSvs(const LxSet96& svs) {
    for (uint32_t sv = 1; sv <= 70; ++sv) {
        if (Has(svs, sv) && IsGpsOrGlonass(sv)) {
            svQueue_.Add(sv);
        }
    }
}

// Copies up to the first zero and clears the rest, so nothing of a longer earlier list survives:
// {13, 14, 17} becomes 13, 14, 17, 0 and so on. A null source gives an empty list. The last place
// always stays zero; a source that needs it asserts and is cut short.
void LxMeAcqMgrAsst::SetList(uint32_t* to, const uint32_t* from) {
    uint32_t i = 0;
    for (; from != nullptr && from[i] != 0; ++i) {
        if (i == kListLength - 1) {
            lxme_Assert(kModule, __LINE__);
            break;
        }
        to[i] = from[i];
    }
    for (; i < kListLength; ++i) {
        to[i] = 0;
    }
}

// Hands out the offsets of one constellation in turn, so successive requests cover different
// frequencies. Member 1 selects the GPS table and wins over member 2, GLONASS. With the fc50 table
// the answers are 0, -12 ppb, 12 ppb and so on to 60 ppb, after which the end mark sends the
// cursor back to 0.
float LxMeAcqMgrAsst::GetScanEntry(const LxSet32& constellation) {
    float* table = nullptr;
    uint8_t* cursor = nullptr;
    if (Has(constellation, 1)) {
        table = gpsScanTable_;
        cursor = &gpsScanCursor_;
    } else if (Has(constellation, 2)) {
        table = glnsScanTable_;
        cursor = &glnsScanCursor_;
    }
    if (table == nullptr || table[0] == kEnd) {
        return 0.0f;
    }
    if (*cursor >= kScanEntries || table[*cursor] == kEnd) {
        *cursor = 0;
    }
    return table[(*cursor)++];
}

bool LxMeAcqMgrAsst::IsPairPending() {
    LxSvIdList* aq = links_.aqList;
    LxSvIdList* pairs = links_.pairList;
    if (aq == nullptr || pairs == nullptr) {
        return false;
    }
    // One queued satellite that is in no pair settles the answer; the pairs are looked at only
    // when every queued satellite is in the list.
    for (int16_t i = 0; i < aq->Count(); ++i) {
        if (!Has(pairs->Members(), aq->At(i))) {
            return true;
        }
    }
    // Each pair is taken off the front and put back at the end, so after a full round a list of
    // pairs is in its old order. The loop must therefore not stop at the first hit, which would
    // leave the list rotated.
    bool pending = false;
    const int16_t pairCount = static_cast<int16_t>(pairs->Count() / 2);
    for (int16_t i = 0; i < pairCount; ++i) {
        const int first = pairs->PopFront();
        const int second = pairs->PopFront();
        if (first > 0 && second > 0 && Has(aq->Members(), static_cast<uint32_t>(first)) &&
            Has(aq->Members(), static_cast<uint32_t>(second))) {
            pending = true;
        }
        pairs->Add(static_cast<uint32_t>(first));
        pairs->Add(static_cast<uint32_t>(second));
    }
    return pending;
}

// Mode 2 is power save, in which CreateSearchObject refuses to create anything, so a channel would
// be of no use.
bool LxMeAcqMgrAsst::WantsChannel() {
    return links_.aqList != nullptr && links_.aqList->Count() != 0 && GetPmmMode() != 2;
}

// The answer is 2 in power save and 0 otherwise, also when there is no acquisition manager.
uint16_t LxMeAcqMgrAsst::GetPmmMode() {
    const uint16_t mode = links_.acqMgr != nullptr && links_.acqMgr->IsPowerSave() ? 2 : 0;
    lxme_Log(kZone, "LxMeAcqMgrAsst::GetPmmMode - returning %hu\n", mode);
    return mode;
}

uint8_t LxMeAcqMgrAsst::CountDyingSos() const {
    uint8_t n = 0;
    // Looks only at slots in the assisted set; the container's other objects are not counted.
    for (uint8_t i = 0; i < LxMeSoCont::kSlots; ++i) {
        if (links_.soSet != nullptr && Has(*links_.soSet, i) && links_.container != nullptr &&
            links_.container->IsInWaitHereToBeKilled(i)) {
            ++n;
        }
    }
    return n;
}

// ---- frequency classes

LxMeAcqMgrAsst::FreqClass LxMeAcqMgrAsst::Classify() {
    // The class rests on one number: the oscillator's uncertainty, to which the best aided Doppler
    // uncertainty is added before the first fix. Good time, bit timing, the factory test and the
    // coarse configuration then choose between classes of the same range.
    LxMeClkMod clock;
    const uint32_t now = links_.aidFilter != nullptr ? links_.aidFilter->GetCurrentLms() : 0;
    if (links_.aidFilter != nullptr) {
        links_.aidFilter->GetClockModel(&clock, now);
    }
    // Without a known oscillator offset its uncertainty means nothing, so the widest class is
    // taken before any other input is read.
    if (!clock.Has(LxMeClkMod::kOscKnown)) {
        lxme_Log(kZone, "<DbgAss><Tm=INV><OscOffPpb(xxx, 2000)><ClkModFlg=SExx|SBxx|OSxx>\n");
        return kFc2000;
    }
    bool haveDoppler = false;
    // Starts far above any useful value so that the first valid uncertainty replaces it. It enters
    // the sum only when haveDoppler is set.
    double d = 1.0;
    // Only before the first fix does the satellites' Doppler uncertainty count. The smallest one
    // is used, so a single well-aided satellite is enough to reach a finer class.
    if (links_.acqMgr != nullptr && links_.acqMgr->IsFirstFix() && links_.aidFilter != nullptr) {
        const LxSet96* aided = links_.aidFilter->GetAidedSvSet();
        for (uint32_t sv = 1; aided != nullptr && sv <= 70; ++sv) {
            if (!Has(*aided, sv)) {
                continue;
            }
            const LxMeSatAid* aid = links_.aidFilter->GetSatAid(static_cast<uint16_t>(sv), now);
            if (aid != nullptr && Has(aid->statusFlags, kAidDopplerValid) && aid->dopplerUnc < d) {
                d = aid->dopplerUnc;
                haveDoppler = true;
            }
        }
    }
    lxme_Log(
        kZone,
        "<DbgAss><Tm=%lu> <OscOffPpb(%5.2f, %5.2f)> <ClkModFlg=%s|%s|%s|%s|%s><DopUnc(%5.2f)>\n",
        static_cast<unsigned long>(clock.timeTagMs), clock.oscOffset * 1e9,
        clock.oscOffsetUnc * 1e9, Ok(clock.Has(LxMeClkMod::kGpsEpoch), "SEok", "SExx"),
        Ok(clock.Has(LxMeClkMod::kGpsBit), "SBok", "SBxx"),
        Ok(clock.Has(LxMeClkMod::kOscKnown), "OSok", "OSxx"),
        Ok(clock.Has(LxMeClkMod::kGlnsEpoch), "SEgln ok", "SExx"),
        Ok(clock.Has(LxMeClkMod::kGlnsBit), "SBgln ok", "SBxx"), haveDoppler ? d * 1e9 : 0.0);
    if (clock.oscOffsetUnc < 0.0) {
        lxme_Assert(kModule, __LINE__);
    }
    // A value given in whole ppb must land in its own class, whatever the
    // binary rounding of its fraction.
    const double ppb = ((haveDoppler ? clock.oscOffsetUnc + d : clock.oscOffsetUnc) * 1e9) + 1e-6;
    // Rounding down makes each limit cover its whole ppb: 50.0 and 50.4 both give 50 and stay in
    // fc50, while 51.0 is the first value of the next class. Likewise 29.9 gives 29 and still
    // counts as below 30.
    const double u = std::floor(ppb);
    const uint32_t flags = links_.acqMgr != nullptr ? links_.acqMgr->GetConfigFlags() : 0;
    const bool coarse = (flags & kConfigCoarse100) != 0;
    // With the coarse configuration 97 to 99 ppb leave fcFRESH and fall through to fc100.
    const double limit = coarse ? 96.0 : 99.0;
    // Good time of either system is enough.
    const bool timeGood =
        clock.gpsSysTmBiasUncS < kGoodGpsTimeUncS || clock.glnsSysTmBiasUncS < kGoodGlnsTimeUncS;
    const bool factory = links_.acqMgr != nullptr && links_.acqMgr->IsFactoryTestRunning();
    if (u < 30.0) {
        return kWait4GpsLost;
    }
    if (u <= 50.0) {
        // Bit timing of either constellation is enough, but the factory class also needs the
        // factory test to be running.
        const bool bitTiming = clock.Has(LxMeClkMod::kGpsBit) || clock.Has(LxMeClkMod::kGlnsBit);
        return factory && bitTiming ? kFc50Factory : kFc50;
    }
    if (u <= limit) {
        return kFcFresh;
    }
    // At 120 ppb good time gives fc100ft; without it, or with the coarse configuration, the value
    // exceeds 115 and gives fc300. At 110 ppb the same fallback gives fc100.
    if (u <= 150.0) {
        if (timeGood && !coarse) {
            return kFc100ft;
        }
        return u <= 115.0 ? kFc100 : kFc300;
    }
    if (u <= 450.0) {
        return timeGood && !coarse ? kFc300ft : kFc300;
    }
    if (u <= 500.0) {
        return kFc500;
    }
    // Such an uncertainty is reported as an error, yet the code after the assertion still answers
    // with the widest class.
    if (u > 5000.0) {
        lxme_Assert(kModule, __LINE__);
    }
    return kFc2000;
}

QStateHandler LxMeAcqMgrAsst::StateOf(FreqClass c) {
    switch (c) {
        case kWait4GpsLost:
            return LxState<LxMeAcqMgrAsst, &LxMeAcqMgrAsst::Wait4GpsLost>;
        case kFc50Factory:
            return LxState<LxMeAcqMgrAsst, &LxMeAcqMgrAsst::Fc50Factory>;
        case kFc50:
            return LxState<LxMeAcqMgrAsst, &LxMeAcqMgrAsst::Fc50>;
        case kFcFresh:
            return LxState<LxMeAcqMgrAsst, &LxMeAcqMgrAsst::FcFresh>;
        case kFc100:
            return LxState<LxMeAcqMgrAsst, &LxMeAcqMgrAsst::Fc100>;
        case kFc100ft:
            return LxState<LxMeAcqMgrAsst, &LxMeAcqMgrAsst::Fc100ft>;
        case kFc300ft:
            return LxState<LxMeAcqMgrAsst, &LxMeAcqMgrAsst::Fc300ft>;
        case kFc300:
            return LxState<LxMeAcqMgrAsst, &LxMeAcqMgrAsst::Fc300>;
        case kFc500:
            return LxState<LxMeAcqMgrAsst, &LxMeAcqMgrAsst::Fc500>;
        case kFc2000:
        // Not a real class; it shares the widest state so that every value yields a valid handler.
        case kClassCount:
            break;
    }
    return LxState<LxMeAcqMgrAsst, &LxMeAcqMgrAsst::Fc2000>;
}

// The initial call has to use InitTransition, since there is no current state to leave. Later
// calls transition only when the class differs, because entering a state again would reload its
// lists and restart the scan cursors, and in wait4gpsLost would also kill objects.
void LxMeAcqMgrAsst::SelectFreqState(bool initial) {
    const FreqClass c = Classify();
    if (initial) {
        InitTransition(StateOf(c));
        return;
    }
    if (IsIn(StateOf(c)) == 0) {
        Transition(StateOf(c));
    }
}

// Called on entry to a class state, and the only place that sets class_. The choice of lists is
// made once here, so a change of the factory test or configuration takes effect at the next entry.
void LxMeAcqMgrAsst::EnterClass(FreqClass c) {
    class_ = c;
    const ClassPlan& plan = kPlans[c];
    const bool factory = links_.acqMgr != nullptr && links_.acqMgr->IsFactoryTestRunning();
    const bool coarse =
        links_.acqMgr != nullptr && (links_.acqMgr->GetConfigFlags() & kConfigCoarse100) != 0;
    const uint32_t* drill = plan.drill;
    // Before the first fix wait4gpsLost takes {13, 17}, without code 14; AM2AS_FIRST_FIX_REACHED
    // later puts the full list in place.
    if ((c == kFcFresh && factory) || (c == kFc300 && coarse) ||
        (c == kWait4GpsLost && links_.acqMgr != nullptr && links_.acqMgr->IsFirstFix())) {
        drill = plan.drillAlt;
    }
    SetList(scanList_, plan.scan);
    SetList(drillList_, drill);
    SetList(reacqList_, c == kWait4GpsLost ? kLostReacq : kClassReacq);
    FillTable(gpsScanTable_, kScanPlans[c].gps, kScanPlans[c].gpsCount);
    FillTable(glnsScanTable_, kScanPlans[c].glns, kScanPlans[c].glnsCount);
    // The cursors belong to the tables just replaced, so the new ones are read from their first
    // offset.
    ResetScanCursors();
    // The result is 1 only when the class does not clear it and scanning is not enabled. It
    // overrides the 0 that the entry of wait4gpsFreq has just set, as the outer state is entered
    // first.
    const bool scanFlag = links_.acqMgr != nullptr && links_.acqMgr->IsScanEnabled();
    maxScan_ = plan.maxScanCleared ? 0 : (scanFlag ? 0 : 1);
}

// ---- search objects

void LxMeAcqMgrAsst::DispatchToSo(uint8_t index, uint8_t signal, uint8_t parameter) {
    if (links_.router == nullptr) {
        return;
    }
    // The event lives on the stack, so its address is valid only for the duration of the dispatch.
    const LxHsmEvent e{signal, parameter};
    links_.router->DispatchToSo(index, &e);
}

// With flagD set, every channel takes GPS and QZSS only. Otherwise channel 8 is for SBAS and QZSS
// and the others for GPS and GLONASS, so QZSS then fits channel 8 alone.
bool LxMeAcqMgrAsst::FitsChannel(uint8_t svId, int16_t channel) const {
    if (links_.cfg != nullptr && links_.cfg->flagD != 0) {
        return IsGps(svId) || IsQzss(svId);
    }
    if (channel == 8) {
        return IsSbas(svId) || IsQzss(svId);
    }
    return IsGpsOrGlonass(svId);
}

void LxMeAcqMgrAsst::CreateAll() {
    // This ends because every success takes one satellite out of the queue and every failure
    // returns a negative number, including those that put the satellite back.
    while (links_.aqList != nullptr && links_.aqList->Count() != 0) {
        if (CreateSearchObject() < 0) {
            return;
        }
    }
}

// Reserves a channel, picks a satellite for it, confirms the pair and asks the container for an
// object. Returns the channel, -2 when the container answers -2, and -1 for any other failure.
// Once the channel is reserved, each failure path must release it, and once the satellite is off
// the queue it must be put back too.
int16_t LxMeAcqMgrAsst::CreateSearchObject() {
    LxSvIdList* aq = links_.aqList;
    if (aq == nullptr || aq->Count() == 0) {
        lxme_Assert(kModule, __LINE__);
        return -1;
    }
    if (GetPmmMode() == 2 || links_.chanMgr == nullptr || links_.container == nullptr ||
        links_.acqMgr == nullptr || links_.soSet == nullptr) {
        return -1;
    }
    const bool fixed = links_.cfg != nullptr && links_.cfg->flagD != 0;
    const LxSet96 queued = aq->Members();
    int16_t channel = -1;
    // With an SBAS satellite waiting, the first SBAS or QZSS satellite asks for its own kind of
    // channel, and only if that fails does the first GPS or GLONASS satellite ask for the other
    // kind. Without one, the head of the queue asks for either kind.
    if (queued.Intersects(sbasSet_) != 0) {
        int16_t sbasSv = -1;
        int16_t otherSv = -1;
        for (int16_t i = 0; i < aq->Count(); ++i) {
            const uint8_t sv = aq->At(i);
            if ((IsSbas(sv) || IsQzss(sv)) && sbasSv < 0) {
                sbasSv = sv;
            } else if (IsGpsOrGlonass(sv) && otherSv < 0) {
                otherSv = sv;
            }
        }
        if (sbasSv >= 0) {
            channel = links_.chanMgr->Reserve(fixed ? 3 : 1, sbasSv);
        }
        if (channel < 0 && otherSv >= 0) {
            channel = links_.chanMgr->Reserve(fixed ? 3 : 2, otherSv);
        }
        // Neither kind was free for this strategy, so the blind manager is told that it may try
        // for channels.
        if (channel < 0) {
            const LxHsmEvent e{AM2BL_CHAVAIL, 0};
            if (links_.router != nullptr) {
                links_.router->DispatchToBlindMgr(&e);
            }
            return -1;
        }
    } else {
        channel = links_.chanMgr->Reserve(3, static_cast<int16_t>(aq->Front()));
        if (channel < 0) {
            return -1;
        }
    }

    // The first satellite that suits the channel and has no search object moves to the front,
    // because the far check below looks only at the head. The break must follow at once, as the
    // indices no longer match the changed list.
    const LxSet96 withSo = links_.acqMgr->SvsOfSrchObjs(*links_.soSet);
    for (int16_t i = 0; i < aq->Count(); ++i) {
        const uint8_t sv = aq->At(i);
        if (FitsChannel(sv, channel) && !Has(withSo, sv)) {
            aq->Remove(sv);
            aq->PushFront(sv);
            break;
        }
    }

    // Far satellites are drilled with code 22 alone, whatever the class or the user's motion.
    static constexpr uint32_t kFarDrill[] = {22, 0};
    const uint32_t* drill = drillList_;
    int16_t svId = -1;
    if (links_.farSet != nullptr && Has(*links_.farSet, static_cast<uint32_t>(aq->Front()))) {
        svId = static_cast<int16_t>(aq->Front());
        drill = kFarDrill;
        lxme_Log(kZone, "<DbgAss><createSO><FAR sv %hd>\n", svId);
    } else {
        // GPS and GLONASS before SBAS and QZSS off the SBAS channel, then the
        // satellites with fresh aiding first.
        const bool split = channel != 8 && !fixed;
        const LxSet96 fresh = GetFreshAidSvSet();
        LxSvIdList ordered;
        // Each satellite is added in exactly one pass, so the reassigned queue loses none, and
        // order within a pass is kept. With the split, a queue of 40, 5, 60, 7 where 40 and 7 are
        // fresh becomes 7, 5, 60, 40. Without it the last two passes add nothing and only
        // freshness sorts.
        for (int pass = 0; pass < 4; ++pass) {
            const bool wantMain = pass < 2;
            const bool wantFresh = pass % 2 == 0;
            for (int16_t i = 0; i < aq->Count(); ++i) {
                const uint8_t sv = aq->At(i);
                if ((split && IsGpsOrGlonass(sv) != wantMain) || (!split && !wantMain)) {
                    continue;
                }
                if (Has(fresh, sv) == wantFresh) {
                    ordered.Add(sv);
                }
            }
        }
        aq->Assign(ordered);
        // Satellites that already have an object doing more than searching; a second one is not
        // created for them. A search-only object does not block its satellite.
        LxSet96 busy;
        for (uint8_t i = 0; i < LxMeSoCont::kSlots; ++i) {
            uint8_t sv = 0;
            if (Has(*links_.soSet, i) && !links_.container->GetSearchOnly(i) &&
                links_.container->GetSvId(i, &sv)) {
                busy.Add(sv);
            }
        }
        for (int16_t i = 0; i < aq->Count(); ++i) {
            if (!Has(busy, aq->At(i))) {
                svId = aq->At(i);
                break;
            }
        }
        // Everything in the queue is busy: only the channel has to go back, since no satellite has
        // been taken out yet.
        if (svId < 0) {
            links_.chanMgr->Release(channel);
            return -1;
        }
    }
    aq->Remove(static_cast<uint32_t>(svId));
    // Confirm may answer with another channel than the reserved one, so its result is used from
    // here on, also for a release.
    channel = links_.chanMgr->Confirm(svId, channel, false);

    static constexpr uint32_t kFlyingFine[] = {13, 3, 4, 0};
    static constexpr uint32_t kTrainFine[] = {13, 3, 5, 0};
    static constexpr uint32_t kMovingCoarse[] = {3, 4, 0};
    LxMeClkMod clock;
    const uint32_t now = links_.aidFilter != nullptr ? links_.aidFilter->GetCurrentLms() : 0;
    LxMeAcqWindow window;
    // Comparing the pointers leaves out far satellites, which keep their own drill. GetClockModel
    // must come before the flag test, as it fills the model being tested.
    if (drill == drillList_ && links_.aidFilter != nullptr &&
        links_.aidFilter->GetClockModel(&clock, now) != 0 && clock.Has(LxMeClkMod::kOscKnown) &&
        links_.aidFilter->GetMeAcqWindow(static_cast<uint16_t>(svId), &window, LxSet32(), now) !=
            0) {
        const uint32_t state = links_.aidFilter->GetUserDynamicsState();
        lxme_Log(kZone, "CreateNormalSrchObj-> sv %hd, user dynamics state is %s\n", svId,
                 LxMeUserDynamic::StateName(state));
        // At 80 ppb a train gets 13, 3, 5 and a flight 13, 3, 4; at 300 ppb both get 3, 4. Any
        // other state of motion keeps the list of the class.
        const bool fine = clock.oscOffsetUnc <= 100e-9;
        if (state == LxMeUserDynamic::FLYING) {
            drill = fine ? kFlyingFine : kMovingCoarse;
        } else if (state == LxMeUserDynamic::TRAIN) {
            drill = fine ? kTrainFine : kMovingCoarse;
        }
    }
    lxme_Log(kZone, "<DbgAss><createSO><DRILL sv %hd> drill list: \n", svId);

    const auto sv = static_cast<uint8_t>(svId);
    // keepBitNeeded_ asks every new object for the bit, whether or not its satellite is in the
    // set.
    const bool bitNeeded =
        keepBitNeeded_ != 0 || (links_.bitSet != nullptr && Has(*links_.bitSet, sv));
    const bool dataBits = links_.dataBitSet != nullptr && Has(*links_.dataBitSet, sv);
    const int16_t index = links_.container->Create(
        channel, sv, 1, drill, reacqList_, bitNeeded, dataBits, GetPmmMode(), false,
        links_.acqMgr->GetPmmReportIntervalMs(), links_.acqMgr->GetOnTimeMs(), 0xFFFF, fixed);
    // Treated as an ordinary refusal, without an assertion; channel and satellite are returned as
    // for the other failures.
    if (index == -2) {
        links_.chanMgr->Release(channel);
        aq->PushFront(sv);
        return -2;
    }
    if (index < 0) {
        // The container had no slot although a channel was free: the channel
        // and the satellite go back rather than being lost.
        lxme_Assert(kModule, __LINE__);
        links_.chanMgr->Release(channel);
        aq->PushFront(sv);
        return -1;
    }
    // Membership makes the object this strategy's own: the kill methods and the lookup of searched
    // satellites go by this set.
    links_.soSet->Add(static_cast<uint32_t>(index));
    return channel;
}

// Spares nothing, not even objects that are tracking, unlike the other kill methods.
void LxMeAcqMgrAsst::KillAllSos() {
    for (uint8_t i = 0; i < LxMeSoCont::kSlots; ++i) {
        if (links_.soSet != nullptr && Has(*links_.soSet, i)) {
            DispatchToSo(i, AM2SO_KILL_IMMD);
        }
    }
}

void LxMeAcqMgrAsst::KillUntrackedSos() {
    if (links_.soSet == nullptr || links_.container == nullptr) {
        return;
    }
    for (uint8_t i = 0; i < LxMeSoCont::kSlots; ++i) {
        if (!Has(*links_.soSet, i) || links_.container->IsTracking(i)) {
            continue;
        }
        // An object in the Hacq state gets the deferred kill, every other untracked one the
        // immediate kill.
        DispatchToSo(i, links_.container->IsInHacq(i) ? AM2SO_KILL_DEFF : AM2SO_KILL_IMMD);
    }
}

void LxMeAcqMgrAsst::KillSosWithBadAiding(const LxSet96& svs, bool strict) {
    if (links_.soSet == nullptr || links_.container == nullptr) {
        return;
    }
    const uint32_t now = links_.aidFilter != nullptr ? links_.aidFilter->GetCurrentLms() : 0;
    for (uint8_t i = 0; i < LxMeSoCont::kSlots; ++i) {
        uint8_t sv = 0;
        if (!Has(*links_.soSet, i) || links_.container->IsTracking(i) ||
            !links_.container->GetSvId(i, &sv)) {
            continue;
        }
        if (!Has(svs, sv)) {
            continue;
        }
        // A synchronising object survives if its satellite was measured under a second ago with a
        // Doppler uncertainty below 15 ppb. Measured at 12.3 s with now at 12900 ms, the age is
        // 600 ms and it stays. The subtraction is unsigned, so a measurement time ahead of now
        // gives a huge age and does not spare it.
        if (links_.container->IsSynchronising(i) && links_.aidFilter != nullptr) {
            const LxMeDspMeas* m = links_.aidFilter->GetSvMeasState(sv);
            if (m != nullptr &&
                now - static_cast<uint32_t>(std::lround(m->timeS * 1000.0)) < kSparedSyncMs &&
                m->Has(kMeasDopplerValid) && m->dopplerUnc < kSparedDopplerUnc) {
                continue;
            }
        }
        // The kill is deferred in Hacq, in Lacq unless `strict`, and in a double Macq while the
        // sync-in is captured. All others get the immediate kill with the DBMAC exception in its
        // signal.
        uint8_t signal = AM2SO_KILL_IMMD_XPT_DBMAC;
        const bool syncIn = links_.acqMgr != nullptr && links_.acqMgr->IsSyncInCaptured();
        if (links_.container->IsInHacq(i) || (!strict && links_.container->IsInLacq(i)) ||
            (links_.container->IsInDoubleMacq(i) && syncIn)) {
            signal = AM2SO_KILL_DEFF;
        }
        DispatchToSo(i, signal);
    }
}

// Tracking objects get no exemption of their own here; a recent measurement is what keeps an
// object alive.
void LxMeAcqMgrAsst::KillSosWithoutFreshAiding() {
    if (links_.soSet == nullptr || links_.container == nullptr) {
        return;
    }
    const LxSet96 fresh = GetFreshAidSvSet();
    for (uint8_t i = 0; i < LxMeSoCont::kSlots; ++i) {
        uint8_t sv = 0;
        if (Has(*links_.soSet, i) && links_.container->GetSvId(i, &sv) && !Has(fresh, sv)) {
            DispatchToSo(i, AM2SO_KILL_IMMD_XPT_DBMAC);
        }
    }
}

LxSet96 LxMeAcqMgrAsst::GetFreshAidSvSet() {
    LxSet96 out;
    if (links_.aidFilter == nullptr) {
        return out;
    }
    // Freshness comes from the satellites' measurement states, not from the aiding records: the
    // fresh flag must be set and the age below 5000 ms. A time ahead of now wraps to a large age
    // and is not fresh.
    const uint32_t now = links_.aidFilter->GetCurrentLms();
    for (uint32_t sv = 1; sv <= 70; ++sv) {
        const LxMeDspMeas* m = links_.aidFilter->GetSvMeasState(static_cast<uint8_t>(sv));
        if (m == nullptr || !m->Has(kMeasFresh)) {
            continue;
        }
        const auto measMs = static_cast<uint32_t>(std::lround(m->timeS * 1000.0));
        if (now - measMs < kFreshAidMs) {
            out.Add(sv);
        }
    }
    return out;
}

// ---- extra channels of double searches

void LxMeAcqMgrAsst::OnExtraChannel(uint8_t signal, uint8_t parameter) {
    switch (signal) {
        case SO2AS_EXTRA_CHANNEL_NEEDED:
            // A request for zero channels cancels: the outstanding need and the count of
            // sacrificed objects are both dropped.
            if (parameter == 0) {
                extraNeeded_ = 0;
                martyrs_ = 0;
                lxme_Log(kZone, "<ExtraChan>Reset Requested\n");
                return;
            }
            // Requests add up, and the blind manager is asked for the whole outstanding number
            // each time: requests of 1 and then 2 send it 1 and then 3.
            extraNeeded_ = static_cast<uint16_t>(extraNeeded_ + parameter);
            lxme_Log(kZone, "<ExtraChan>Requested %u\n", static_cast<unsigned>(parameter));
            if (links_.router != nullptr) {
                const LxHsmEvent e{AM2BL_REQ2FREE_CHNLS, static_cast<uint8_t>(extraNeeded_)};
                links_.router->DispatchToBlindMgr(&e);
            }
            return;
        case SO2AS_ACCEPT_MARTYRDOM:
            // With nothing outstanding the offer is ignored, so no object dies needlessly and the
            // counter cannot fall below zero. Otherwise the parameter is the index of the object
            // to kill.
            if (extraNeeded_ == 0) {
                return;
            }
            DispatchToSo(parameter, AM2SO_KILL_IMMD);
            --extraNeeded_;
            ++martyrs_;
            lxme_Log(kZone, "<ExtraChan>Martyr Free'd Chan\n");
            return;
        case SO2AS_EXTRA_CHANNEL_RECEIVED: {
            const uint32_t n = parameter;
            if (martyrs_ < n) {
                if (static_cast<int32_t>(extraNeeded_) - static_cast<int32_t>(n) + martyrs_ <= 0) {
                    lxme_Log(kZone, "<ExtraChan>All Chan Received Martyr(%u) Blnd(%u) Needed(%u)\n",
                             static_cast<unsigned>(martyrs_), static_cast<unsigned>(n),
                             static_cast<unsigned>(extraNeeded_));
                    extraNeeded_ = 0;
                } else {
                    lxme_Log(kZone, "<ExtraChan>Chan Received Martyr(%u) Blnd(%u) Needed(%u)\n",
                             static_cast<unsigned>(martyrs_), static_cast<unsigned>(n - martyrs_),
                             static_cast<unsigned>(extraNeeded_));
                    extraNeeded_ = static_cast<uint16_t>(extraNeeded_ - n);
                }
                martyrs_ = 0;
                return;
            }
            lxme_Log(kZone, "<ExtraChan>Chan Received Martyr(%u) Blnd(%u) Needed(%u)\n",
                     static_cast<unsigned>(n), 0u, static_cast<unsigned>(extraNeeded_ + n));
            // When the sacrificed objects cover the report, only their count falls, because each
            // was already taken off the need when it was accepted: with 2 of them and 1 channel
            // reported, 1 remains.
            martyrs_ = static_cast<uint8_t>(martyrs_ - n);
            return;
        }
        default:
            return;
    }
}

void LxMeAcqMgrAsst::LogSet(const char* prefix, const LxSet96& set) const {
    char line[400];
    int at = std::snprintf(line, sizeof line, "%s", prefix);
    // An entry takes three characters, and the loop stops eight short of the end, so no entry is
    // cut off. The same test catches a prefix that failed to format or filled the buffer.
    for (uint32_t sv = 1; sv <= 95 && at > 0 && at < static_cast<int>(sizeof line) - 8; ++sv) {
        if (Has(set, sv)) {
            at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), " %02u", sv);
        }
    }
    lxme_Log(kZone, "%s>\n", line);
}

// Events that wait4gpsFreq and wait4gpsLost handle alike but for the name in
// the log lines; true when handled.
bool LxMeAcqMgrAsst::HandleSearchReport(const LxHsmEvent* e, const char* stateName) {
    char text[96];
    const auto sv = static_cast<short>(e->parameter);
    switch (e->signal) {
        case AM2AS_SVIDSET_CHGD: {
            // The set joins waiting satellites with those that have an object. It is taken before
            // CreateAll, which moves satellites from the first group to the second.
            svIdSet_ = links_.aqList != nullptr ? links_.aqList->Members() : LxSet96();
            if (links_.acqMgr != nullptr && links_.soSet != nullptr) {
                svIdSet_.Merge(links_.acqMgr->SvsOfSrchObjs(*links_.soSet));
            }
            CreateAll();
            std::snprintf(text, sizeof text, "<DbgAss><%s><CHANGE SVIDSET=", stateName);
            LogSet(text, svIdSet_);
            return true;
        }
        // Only the end of a scan puts the satellite back, at the end of svQueue_. The drill
        // reports and GOTEGY_SCAN below are merely logged.
        case AM2AS_STOPPED_SCAN:
        case AM2AS_NOEGYFOUND_SCAN:
            scanSet_.Remove(e->parameter);
            RequeueSv(e->parameter, true);
            // The doubled percent sign survives this formatting as %hd, which lxme_Log then fills
            // with the satellite number.
            std::snprintf(text, sizeof text, "<DbgAss><%s><%s SCAN sv %%hd>\n", stateName,
                          e->signal == AM2AS_STOPPED_SCAN ? "STOPPED" : "NOEGY");
            lxme_Log(kZone, text, sv);
            return true;
        case AM2AS_STOPPED:
        case AM2AS_GOTEGY:
        case AM2AS_GOTEGY_SCAN:
        case AM2AS_NOEGYFOUND: {
            const char* what = e->signal == AM2AS_STOPPED       ? "STOPPED DRILL"
                               : e->signal == AM2AS_GOTEGY      ? "GOTEGY DRILL"
                               : e->signal == AM2AS_GOTEGY_SCAN ? "GOTEGY SCAN"
                                                                : "NOEGY DRILL";
            std::snprintf(text, sizeof text, "<DbgAss><%s><%s sv %%hd>\n", stateName, what);
            lxme_Log(kZone, text, sv);
            return true;
        }
        case AM2AS_CHAVAIL:
            // One free channel gives one attempt, and an empty queue is checked first because
            // CreateSearchObject asserts on it.
            if (links_.aqList != nullptr && links_.aqList->Count() != 0) {
                CreateSearchObject();
            }
            return true;
        default:
            return false;
    }
}

// ---- states

QState LxMeAcqMgrAsst::Initial(LxMeAcqMgrAsst& me, const LxHsmEvent*) {
    // Goes straight to the state of the current clock uncertainty, so no neutral starting state is
    // needed.
    me.SelectFreqState(true);
    return nullptr;
}

// Parent of all other states: handles what does not depend on the frequency class and leaves the
// rest to the top state.
QState LxMeAcqMgrAsst::Assisted(LxMeAcqMgrAsst& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case SO2AS_EXTRA_CHANNEL_NEEDED:
        case SO2AS_EXTRA_CHANNEL_RECEIVED:
        case SO2AS_ACCEPT_MARTYRDOM:
            me.OnExtraChannel(e->signal, e->parameter);
            return nullptr;
        case AM2AS_SCAN_ENABLED:
            me.CreateAll();
            return nullptr;
        case AM2AS_USER_DYNAMICS_CHANGE: {
            const uint32_t state =
                me.links_.aidFilter != nullptr ? me.links_.aidFilter->GetUserDynamicsState() : 0;
            // Values above FLYING are outside the known states of motion and are refused.
            if (state > LxMeUserDynamic::FLYING) {
                lxme_Assert(kModule, __LINE__);
                return nullptr;
            }
            if (state == LxMeUserDynamic::FLYING) {
                // The complement of an empty set names every satellite, and strict mode also ends
                // Lacq objects at once. Objects created afterwards take the drill lists for
                // flying.
                me.KillSosWithBadAiding(LxSet96::Not(LxSet96()), true);
            }
            return nullptr;
        }
        default:
            return kTop;
    }
}

QState LxMeAcqMgrAsst::Wait4GpsFreq(LxMeAcqMgrAsst& me, const LxHsmEvent* e) {
    constexpr QStateHandler kAssisted = LxState<LxMeAcqMgrAsst, &LxMeAcqMgrAsst::Assisted>;
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // Runs when the machine comes in from outside, such as from wait4gpsLost, and not when
            // it moves between the classes inside. The request to kill everything is used up by
            // one entry; otherwise tracking objects stay.
            if (me.killAllOnEntry_ != 0) {
                me.KillAllSos();
            } else {
                me.KillUntrackedSos();
            }
            me.killAllOnEntry_ = 0;
            me.maxScan_ = 0;
            lxme_Log(kZone, "<DbgAss><wait4gpsFreq><ENTRY>\n");
            return nullptr;
        case AM2AS_CLKUNC_CHG:
        case AM2AS_CORWTH_ZOOM: {
            // class_ changes only in the entry action, so comparing it before and after relies on
            // the transition being complete when SelectFreqState returns.
            const FreqClass before = me.class_;
            me.SelectFreqState(false);
            const FreqClass after = me.class_;
            // Reaching a good-time class from any other class makes the old searches obsolete, for
            // example fc300 to fc100ft.
            const bool freshFine = after != before && (after == kFc300ft || after == kFc100ft);
            // Leaving fc2000 has the same effect, but only while earlyPhase_ is set; either case
            // clears it, so this one happens at most once per setting. A move to wait4gpsLost is
            // in neither list, as that state's entry does its own killing.
            const bool leftCoarse = me.earlyPhase_ != 0 && before == kFc2000 &&
                                    (after == kFc50 || after == kFc100 || after == kFc300 ||
                                     after == kFc500 || after == kFcFresh || after == kFc50Factory);
            if (freshFine || leftCoarse) {
                me.KillSosWithoutFreshAiding();
                me.earlyPhase_ = 0;
                lxme_Log(kZone, "Switch fcState\n");
            }
            return nullptr;
        }
        default:
            return me.HandleSearchReport(e, "wait4gpsFreq") ? nullptr : kAssisted;
    }
}

// Shared body of the fc states: they differ only in the plan loaded on entry, and every other
// event goes to wait4gpsFreq.
QState LxMeAcqMgrAsst::ClassState(LxMeAcqMgrAsst& me, const LxHsmEvent* e, FreqClass c) {
    if (e->signal == Q_ENTRY_SIG) {
        me.EnterClass(c);
        char text[80];
        std::snprintf(text, sizeof text, "<DbgAss><wait4gpsFreq::%s><ENTRY><MAX_SCAN=%%i>\n",
                      kPlans[c].name);
        lxme_Log(kZone, text, static_cast<int>(me.maxScan_));
        return nullptr;
    }
    return LxState<LxMeAcqMgrAsst, &LxMeAcqMgrAsst::Wait4GpsFreq>;
}

QState LxMeAcqMgrAsst::Fc50Factory(LxMeAcqMgrAsst& me, const LxHsmEvent* e) {
    return ClassState(me, e, kFc50Factory);
}
QState LxMeAcqMgrAsst::Fc50(LxMeAcqMgrAsst& me, const LxHsmEvent* e) {
    return ClassState(me, e, kFc50);
}
QState LxMeAcqMgrAsst::FcFresh(LxMeAcqMgrAsst& me, const LxHsmEvent* e) {
    return ClassState(me, e, kFcFresh);
}
QState LxMeAcqMgrAsst::Fc100(LxMeAcqMgrAsst& me, const LxHsmEvent* e) {
    return ClassState(me, e, kFc100);
}
QState LxMeAcqMgrAsst::Fc100ft(LxMeAcqMgrAsst& me, const LxHsmEvent* e) {
    return ClassState(me, e, kFc100ft);
}
QState LxMeAcqMgrAsst::Fc300ft(LxMeAcqMgrAsst& me, const LxHsmEvent* e) {
    return ClassState(me, e, kFc300ft);
}
QState LxMeAcqMgrAsst::Fc300(LxMeAcqMgrAsst& me, const LxHsmEvent* e) {
    return ClassState(me, e, kFc300);
}
QState LxMeAcqMgrAsst::Fc500(LxMeAcqMgrAsst& me, const LxHsmEvent* e) {
    return ClassState(me, e, kFc500);
}
QState LxMeAcqMgrAsst::Fc2000(LxMeAcqMgrAsst& me, const LxHsmEvent* e) {
    return ClassState(me, e, kFc2000);
}

QState LxMeAcqMgrAsst::Wait4GpsLost(LxMeAcqMgrAsst& me, const LxHsmEvent* e) {
    constexpr QStateHandler kAssisted = LxState<LxMeAcqMgrAsst, &LxMeAcqMgrAsst::Assisted>;
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            LxMeClkMod clock;
            if (me.links_.aidFilter != nullptr) {
                me.links_.aidFilter->GetClockModel(&clock, me.links_.aidFilter->GetCurrentLms());
            }
            LxSet96 timed;
            // A constellation joins the set only if its bit timing is known. With GPS timing
            // alone, satellites 1 to 32 are candidates for the kill and GLONASS objects are left
            // running.
            for (uint32_t sv = 1; sv <= 32 && clock.Has(LxMeClkMod::kGpsBit); ++sv) {
                timed.Add(sv);
            }
            for (uint32_t sv = 52; sv <= 65 && clock.Has(LxMeClkMod::kGlnsBit); ++sv) {
                timed.Add(sv);
            }
            // With single-satellite aiding the running searches are kept. Otherwise an oscillator
            // jump makes the kill strict.
            if (me.links_.acqMgr == nullptr || !me.links_.acqMgr->IsSingleSvAiding()) {
                me.KillSosWithBadAiding(timed, clock.Has(LxMeClkMod::kOscJump));
            }
            me.EnterClass(kWait4GpsLost);
            LxSet96 known = me.links_.aqList != nullptr ? me.links_.aqList->Members() : LxSet96();
            if (me.links_.acqMgr != nullptr && me.links_.soSet != nullptr) {
                known.Merge(me.links_.acqMgr->SvsOfSrchObjs(*me.links_.soSet));
            }
            // Both sets begin as the satellites neither queued nor searched, so the ones known at
            // entry are not in them.
            me.notTriedSet_ = LxSet96::Not(known);
            me.failedSet_ = me.notTriedSet_;
            me.LogSet("<DbgAss><wait4gpsLost><ENTRY SVIDSET=", known);
            return nullptr;
        }
        case AM2AS_NOEGYFOUND: {
            me.notTriedSet_.Remove(e->parameter);
            me.failedSet_.Add(e->parameter);
            LxSet96 known = me.links_.aqList != nullptr ? me.links_.aqList->Members() : LxSet96();
            if (me.links_.acqMgr != nullptr && me.links_.soSet != nullptr) {
                known.Merge(me.links_.acqMgr->SvsOfSrchObjs(*me.links_.soSet));
            }
            lxme_Log(kZone, "<DbgAss><wait4gpsFreq><NOEGY DRILL sv %hd>\n",
                     static_cast<short>(e->parameter));
            // The class is chosen again once no member of notTriedSet_ is queued or has an object.
            // Satellites known at entry were never in it, so only ones that arrived later, and
            // have not yet reported, hold this back.
            if (me.notTriedSet_.Intersects(known) == 0) {
                me.SelectFreqState(false);
            }
            return nullptr;
        }
        case AM2AS_CLKUNC_CHG:
            // Going back to wait4gpsFreq because of a clock change must not end the tracking
            // objects, so any pending request to kill all is withdrawn first.
            me.killAllOnEntry_ = 0;
            me.SelectFreqState(false);
            return nullptr;
        // An entry before the first fix loaded the shorter {13, 17}. The list is replaced in
        // place, since entering the state again would also repeat the kills of its entry.
        case AM2AS_FIRST_FIX_REACHED: {
            static constexpr uint32_t kAfterFirstFix[] = {13, 14, 17, 0};
            me.SetList(me.drillList_, kAfterFirstFix);
            return nullptr;
        }
        default:
            return me.HandleSearchReport(e, "wait4gpsLost") ? nullptr : kAssisted;
    }
}
