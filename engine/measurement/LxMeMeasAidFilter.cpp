/*
 * Routes the measurement engine's reports, aiding data and queries to the part that handles them:
 * the measurement manager, the measurement holder or the window manager with its clock estimators.
 * Create builds the one filter in static storage, and Destroy ends it. During an epoch SetDSPMeas
 * feeds both holder and manager; MsmtsComplete then closes the epoch, copies the holder's set for
 * GetMsmtSet and updates the tunnel and user-dynamics detectors. Most queries only pass through,
 * with a neutral answer when there is no window manager. The adaptors at the end give other tasks
 * narrower views of the same filter.
 */
#include "engine/measurement/LxMeMeasAidFilter.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/frame/LxUtils.h"
#include "engine/measurement/LxMeClkDriftEst.h"
#include "engine/measurement/LxMeClkModMgr.h"
#include "engine/measurement/LxMeSatAidMgr.h"
#include "engine/measurement/LxMeWinMgr.h"

namespace {

constexpr const char* kModule = "lxme_measaidfilter";
constexpr uint8_t kZoneTime = 175;
constexpr uint8_t kZone = 87;

// Raw storage for the single instance, aligned for the class because the object is constructed in
// place. The filter exists exactly while g_filter is not null.
alignas(LxMeMeasAidFilter) unsigned char g_block[sizeof(LxMeMeasAidFilter)];
LxMeMeasAidFilter* g_filter = nullptr;

// The zone is checked first, so a disabled zone costs no formatting. The arguments themselves are
// evaluated by the caller either way.
template <typename... Args>
void Log(uint8_t zone, const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

}  // namespace

LxMeMeasAidFilter* LxMeMeasAidFilter::Create(LxPeIf* chipIf, void* externalStorage, uint8_t option,
                                             uint32_t engineFlags, LxMeWinMgr* winMgr) {
    // Once the filter exists, the arguments of further calls are ignored, external storage
    // included. Other settings need a Destroy first.
    if (g_filter != nullptr) {
        return g_filter;
    }
    if (externalStorage != nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 62);
        return nullptr;
    }
    // The fill must come before the construction, since afterwards it would overwrite the live
    // object.
    std::memset(g_block, 0xA5, sizeof(g_block));
    g_filter = new (g_block) LxMeMeasAidFilter(chipIf, option, engineFlags, winMgr);
    return g_filter;
}

void LxMeMeasAidFilter::Destroy(LxMeFreeCallback freeCallback) {
    if (g_filter == nullptr) {
        return;
    }
    // The object was made by placement new, so its destructor is called directly and no delete may
    // follow. The pointer is cleared before the callback runs, so Instance already gives null
    // there.
    g_filter->~LxMeMeasAidFilter();
    g_filter = nullptr;
    if (freeCallback != nullptr) {
        // The callback receives static storage, which must not go to a heap release. In this case
        // the block is not refilled here.
        freeCallback(g_block);
    } else {
        std::memset(g_block, 0xA5, sizeof(g_block));
    }
}

LxMeMeasAidFilter* LxMeMeasAidFilter::Instance() {
    return g_filter;
}

// Members are built in the order of their declaration, which this list relies on: winMgr_ must be
// chosen before msmtMgr_ asks it for GetMkf, and msmtMgr_ must exist before holder_ receives it.
// ownWinMgr_ comes first and gets only the address of a manager not yet constructed, so its
// constructor must not use the object behind it. A window manager given by the caller stays the
// caller's property and must outlive the filter.
LxMeMeasAidFilter::LxMeMeasAidFilter(LxPeIf* chipIf, uint8_t option, uint32_t engineFlags,
                                     LxMeWinMgr* winMgr)
    : ownWinMgr_(&msmtMgr_, engineFlags),
      winMgr_(winMgr != nullptr ? winMgr : &ownWinMgr_),
      msmtMgr_(winMgr_->GetMkf(), chipIf, winMgr_, option, engineFlags),
      holder_(chipIf, &msmtMgr_, winMgr_) {}

LxMeMeasAidFilter::~LxMeMeasAidFilter() = default;

void LxMeMeasAidFilter::SetAcqMgrListener(uint32_t value) {
    acqMgrListener_ = value;
    if (winMgr_ != nullptr) {
        winMgr_->SetSharedSetting(value);
    }
}

// For id 0 the result is that of the holder's reset; for a single satellite it is 0, which
// therefore does not signal a failure. The window manager and the copied set in set_ are left as
// they are.
int LxMeMeasAidFilter::Reset(uint8_t svId) {
    if (svId == 0) {
        msmtMgr_.Init();
        return holder_.Reset();
    }
    msmtMgr_.Reset(svId);
    holder_.RemoveSv(svId);
    return 0;
}

int LxMeMeasAidFilter::SetRefClockParams(uint16_t ppbA, uint16_t ppbB) {
    LxMeClkModMgr* clock = winMgr_ != nullptr ? winMgr_->GetClkModMgr() : nullptr;
    if (clock == nullptr) {
        return 0;
    }
    constexpr float kPpb = 1e-9f;
    // Half a unit is added to each whole ppb value, so 2 becomes about 2.5e-9 and 0 becomes about
    // 0.5e-9 rather than zero. The factor is a float widened to double, so the products are good
    // only to float precision.
    clock->SetRefClockParams((ppbA + 0.5) * static_cast<double>(kPpb),
                             (ppbB + 0.5) * static_cast<double>(kPpb));
    return 1;
}

int LxMeMeasAidFilter::SetCntInClockParams(uint32_t ppb) {
    LxMeClkModMgr* clock = winMgr_ != nullptr ? winMgr_->GetClkModMgr() : nullptr;
    if (clock == nullptr) {
        return 0;
    }
    // The threshold is handed on in ppb as it came, unlike the reference clock values above, which
    // are scaled to fractions.
    clock->SetOscUncThreshold(ppb);
    return 1;
}

void LxMeMeasAidFilter::SetRfReport(float offsetDb) {
    msmtMgr_.SetSignalStrengthOffset(offsetDb);
}

// Reports the measurement manager's lower-thresholds flag; its counterpart GetMsmtMgrFlagA reports
// the tunnel state.
uint8_t LxMeMeasAidFilter::GetMsmtMgrFlagB() const {
    return msmtMgr_.GetLowerThresholdsFlag();
}

void LxMeMeasAidFilter::SetSignalAiding(const LxMeSigAid& list) {
    if (winMgr_ != nullptr) {
        // The list goes in as a factory test, the same state of the window manager that
        // IsSingleSvAiding asks about.
        winMgr_->SetFactoryTest(list);
    }
}

void LxMeMeasAidFilter::SetSatAidInfo(const LxMeSatAidSet& set) {
    if (winMgr_ != nullptr) {
        winMgr_->SetSatAidInfo(set);
    }
}

int LxMeMeasAidFilter::SetUserDynamicLimits(uint32_t speed, float acceleration) {
    // The speed is limited before it is narrowed: 70000 becomes 65535, where a bare cast would
    // wrap it to 4464.
    msmtMgr_.SetUserDynamics(static_cast<uint16_t>(speed > 0xFFFF ? 0xFFFF : speed), acceleration);
    return 1;
}

void LxMeMeasAidFilter::SetFrameAiding(const LxMeBitAid& record) {
    // The range must be checked before the cast to eight bits, or an id of 258 would be taken for
    // satellite 2.
    if (record.svId < 0 || record.svId > 255) {
        return;
    }
    const auto sv = static_cast<uint8_t>(record.svId);
    if (lxme_IsGlnsSv(sv)) {
        return;
    }
    LxMeMeasSlot* slot = msmtMgr_.GetMeasSlot(sv, true);
    if (slot == nullptr) {
        LxUtils::Assert(LxUtils::Instance(), kModule, 167);
        return;
    }
    // Only GPS ids 1 to 32 and QZSS ids 66 to 70 take word aiding. GLONASS ids have returned
    // before the slot lookup, and an SBAS id passes the lookup but changes no frame manager.
    if (lxme_IsGpsSv(sv) || lxme_IsQzssSv(sv)) {
        if (LxMeFrameMgr* frames = slot->GetGpsFrameMgr(sv)) {
            frames->SetWordAiding(record);
        }
    }
}

int LxMeMeasAidFilter::GetMeAcqWindow(uint16_t svId, LxMeAcqWindow* window, const LxSet32& options,
                                      double timeMs) {
    // The window manager takes the time before the options, the reverse of this method's order.
    return winMgr_ != nullptr ? winMgr_->GetMeAcqWindow(svId, window, timeMs, options) : 0;
}

const LxMeSatAid* LxMeMeasAidFilter::GetSatAid(uint16_t svId, double timeMs) {
    LxMeSatAidMgr* aiding = winMgr_ != nullptr ? winMgr_->GetSatAidMgr() : nullptr;
    return aiding != nullptr ? aiding->GetSatAid(svId, timeMs) : nullptr;
}

int LxMeMeasAidFilter::GetClockModel(LxMeClkMod* model, uint32_t timeMs) {
    if (winMgr_ == nullptr) {
        return 0;
    }
    return winMgr_->GetClockModel(model, timeMs != 0 ? timeMs : msmtMgr_.GetLatestMeasTimeMs());
}

// The set is the copy made by the last MsmtsComplete with epochDue set, so reports of the running
// epoch do not show in it. The reference stays valid until Destroy, but the next due epoch
// overwrites its contents.
const LxMeMsmtSet& LxMeMeasAidFilter::GetMsmtSet() const {
    return set_;
}

const LxMeDspMeas* LxMeMeasAidFilter::GetSvMeasState(uint8_t svId) {
    return msmtMgr_.GetDspMeas(svId);
}

uint32_t LxMeMeasAidFilter::GetCurrentLms() const {
    return msmtMgr_.GetLatestMeasTimeMs();
}

int LxMeMeasAidFilter::IsSbasFrameSynced(uint8_t svId) {
    return msmtMgr_.IsSbasFrameSynced(svId);
}

// The value is the measurement manager's tunnel state, whose detector MsmtsComplete updates.
uint8_t LxMeMeasAidFilter::GetMsmtMgrFlagA() const {
    return msmtMgr_.IsInTunnel();
}

void LxMeMeasAidFilter::ReleaseDup(uint8_t svId) {
    msmtMgr_.ReleaseDup(svId);
}

int LxMeMeasAidFilter::CreateDup(uint8_t svId) {
    return msmtMgr_.CreateDup(svId);
}

// Unlike SetDSPMeas, this hands the report to the measurement manager alone, so the holder does
// not receive it from here.
LxSet32 LxMeMeasAidFilter::SetDSPMeasDup(LxMeDspMeas& report) {
    return msmtMgr_.SetDSPMeasDup(report);
}

LxMeDspMeas* LxMeMeasAidFilter::FindDup(uint8_t svId) {
    return msmtMgr_.FindDup(svId);
}

int LxMeMeasAidFilter::ReplayDup(uint8_t svId) {
    return msmtMgr_.ReplayDup(svId);
}

const LxMeSigMeas& LxMeMeasAidFilter::GetSigMeasWithEpoch(uint8_t svId, double timeMs) {
    return msmtMgr_.GetSigMeasWithEpoch(svId, timeMs);
}

bool LxMeMeasAidFilter::HasMeasSlot(uint8_t svId) {
    // An id outside 1 to 70 raises the assertion and does not reach the slot lookup.
    if (!lxme_IsEngineSv(svId)) {
        LxUtils::Assert(LxUtils::Instance(), kModule, __LINE__);
        return false;
    }
    return msmtMgr_.GetMeasSlot(svId, true) != nullptr;
}

const LxMeSigMeas& LxMeMeasAidFilter::GetSigMeas(uint8_t svId, double timeMs, bool needNav,
                                                 bool reconstructEpoch, bool glnsTimeMark) {
    return msmtMgr_.GetSigMeas(svId, timeMs, needNav, reconstructEpoch, glnsTimeMark);
}

void LxMeMeasAidFilter::SetChannelInfo(uint8_t channel, uint8_t svId, uint16_t value,
                                       const LxMeAcqWindow* window) {
    holder_.SetChannelInfo(channel, svId, value, window);
}

void LxMeMeasAidFilter::SetDSPMeas(LxMeDspMeas& report) {
    // The holder gets the report first and the manager second. Both work on the caller's own
    // object, so swapping the calls could change what each of them sees.
    holder_.SetDSPMeas(report);
    msmtMgr_.SetDSPMeas(report);
}

void LxMeMeasAidFilter::SetNavBits(const LxMeNavBitBlock& fll, const LxMeNavBitBlock& pll) {
    msmtMgr_.SetNavBits(fll, pll);
}

void LxMeMeasAidFilter::SetPowerMeas(const LxMeMsmtSetInfo& record) {
    // The record goes to the holder, so it can reach the readers of GetMsmtSet only through the
    // copy made in MsmtsComplete.
    holder_.SetMsmtSetInfo(record);
}

// The measurement manager is completed on each call, but the holder and the copied set only when
// the epoch is due. On the other calls the tunnel detector is given the set of the last due epoch
// again.
int LxMeMeasAidFilter::MsmtsComplete(uint32_t tickMs, uint32_t periodMs, bool epochDue,
                                     bool discontinuity, bool update, float threshold,
                                     bool firstFixOver) {
    if (epochDue) {
        // The epoch's strongest signal is read before the manager is completed below. The
        // comparison is strict: with a threshold of -140, a maximum of -145 is weak and one of
        // -140 is not.
        const bool weak = threshold > msmtMgr_.GetEpochMaxSignalStrength();
        holder_.MsmtsComplete(tickMs, periodMs, weak, firstFixOver);
        // The copy has to follow the holder's completion and come before the tunnel detector,
        // which reads set_.
        set_.Assign(holder_.GetMsmtSet());
    }
    msmtMgr_.MsmtsComplete(tickMs, periodMs, discontinuity, update);
    msmtMgr_.UpdateTunnelDetector(set_);
    return winMgr_ != nullptr ? winMgr_->UpdateUserDynamics() : 0;
}

void LxMeMeasAidFilter::SetHeartbeatTime(uint32_t counter, double timeS, double secondTimeS) {
    msmtMgr_.SetExternalTimes(counter, timeS, secondTimeS);
}

bool LxMeMeasAidFilter::IsSingleSvAiding() {
    return winMgr_ != nullptr && winMgr_->IsFactoryTestActive();
}

void LxMeMeasAidFilter::GetGlnsWipeOffAiding(uint8_t svId, uint32_t epoch, uint32_t symbolCount,
                                             GlonassFrameMgr::WipeOffAiding* aiding) {
    msmtMgr_.GetGlnsWipeOffAiding(svId, epoch, symbolCount, aiding);
}

int LxMeMeasAidFilter::GetGlnsBitAndTMInfoFromMeas(uint8_t svId, uint32_t timeMs) {
    return msmtMgr_.GetGlnsBitAndTMInfoFromMeas(svId, timeMs);
}

// Tries the cheapest answer first: a frame manager that already knows its symbol position needs
// nothing more. Otherwise the string phase comes from the acquisition window, is moved to the
// window's trigger time and goes to the measurement manager as a time mark. The result is 0 for
// satellites other than GLONASS, without a frame manager, or without a usable window.
int LxMeMeasAidFilter::UpdateFrameManagerSync(uint8_t svId, double timeStampS,
                                              uint32_t epochCount) {
    if (!lxme_IsGlnsSv(svId)) {
        return 0;
    }
    LxMeMeasSlot* slot = msmtMgr_.GetMeasSlot(svId, false);
    GlonassFrameMgr* frames = slot != nullptr ? slot->GetGlnsFrameMgr(svId) : nullptr;
    if (frames == nullptr) {
        return 0;
    }
    uint8_t phase = 0;
    // Only the success of the lookup matters; the phase itself is not used.
    if (frames->GetSymbolPos(epochCount, &phase) == 1) {
        return 1;
    }
    LxMeAcqWindow window;
    // The order of the tests matters: the window's fields are looked at only after the call has
    // reported success. The time stamp is in seconds and the window call wants milliseconds. A
    // phase must lie below kStringSymbols even when the window marks it as known.
    if (winMgr_ == nullptr ||
        winMgr_->GetMeAcqWindow(svId, &window, timeStampS * 1000.0, LxSet32()) == 0 ||
        !window.Has(LxMeAcqWindow::kGlnsStringPhaseKnown) ||
        window.glnsStrPhsInSym >= GlonassFrameMgr::kStringSymbols) {
        return 0;
    }
    // The distance from the time stamp to the trigger time, in whole milliseconds. Rounding rather
    // than truncating keeps 249.9999 from becoming 249.
    const long adjustment = std::lround((window.trigTimeStampS - timeStampS) * 1000.0);
    Log(kZoneTime, "timedebug lEpochCountAdjustment %ld %ld %ld\n", adjustment,
        static_cast<long>(epochCount), static_cast<long>(window.glnsStrPhsInSym));
    // One epoch is counted per millisecond. With a time stamp of 100.000 s, a trigger at 100.250 s
    // and a count of 5000, the final count is 5250. A trigger at 99.980 s gives -20, and the
    // unsigned addition wraps to the right 4980.
    const uint32_t finalEpoch = epochCount + static_cast<uint32_t>(adjustment);
    msmtMgr_.DecodeTimeMark(svId, finalEpoch, window.glnsStrPhsInSym);
    Log(kZone,
        "LxMeMeasAidFilter::UpdateFrameManagerSync SvId%02d, (dTimeStampLs,ulEpochCnt) = "
        "%lf,%lu (otWin.dTrigTimeStampS,ulFinalEpochCount) = %lf,%lu otWin.ucGlnsStrPhsInSym = "
        "%i\n",
        svId, timeStampS, static_cast<unsigned long>(epochCount), window.trigTimeStampS,
        static_cast<unsigned long>(finalEpoch), static_cast<int>(window.glnsStrPhsInSym));
    return 1;
}

int LxMeMeasAidFilter::SetOscOffsAiding(uint32_t timeMs, float offset, float uncertainty) {
    return winMgr_ != nullptr ? winMgr_->SetOscOffsAiding(timeMs, offset, uncertainty) : 0;
}

int LxMeMeasAidFilter::SetCntinResult(uint32_t timeStampMs, double offset, uint16_t) {
    LxMeClkDriftEst* drift = GetDriftEstimator();
    // The estimator takes the offset before the time, the reverse of this method's order. Without
    // an estimator the result is 0.
    return drift != nullptr ? drift->UpdateRate(offset, timeStampMs) : 0;
}

int LxMeMeasAidFilter::UpdateOscFromDoppler(uint16_t svId, float doppler, float dopplerUnc,
                                            float timeS) {
    LxMeClkDriftEst* drift = GetDriftEstimator();
    return drift != nullptr ? drift->UpdateFromDoppler(svId, doppler, dopplerUnc, timeS) : 0;
}

void LxMeMeasAidFilter::SetFactoryTestParam(uint8_t value) {
    if (winMgr_ != nullptr) {
        winMgr_->SetTestValue1(value);
    }
}

uint8_t LxMeMeasAidFilter::GetTestValue1() {
    return winMgr_ != nullptr ? winMgr_->GetTestValue1() : 0;
}

uint8_t LxMeMeasAidFilter::GetTestValue3() {
    return winMgr_ != nullptr ? winMgr_->GetTestValue3() : 0;
}

int LxMeMeasAidFilter::GetAidOnlyWindow(uint16_t svId, double timeMs, LxMeAcqWindow* window) {
    return winMgr_ != nullptr ? winMgr_->GetAidOnlyWindow(svId, timeMs, window) : 0;
}

int LxMeMeasAidFilter::IsAidingGoodForTrack(uint16_t svId, double timeMs, double codeLimitChips,
                                            double dopplerLimitPpb) {
    return winMgr_ != nullptr
               ? winMgr_->IsAidingGoodForTrack(svId, timeMs, codeLimitChips, dopplerLimitPpb)
               : 0;
}

const LxSet96* LxMeMeasAidFilter::GetAidedSvSet() {
    // The pointer leads to the set that the window manager returns by reference, not to a copy
    // made here, so the caller must not keep it beyond that manager's life.
    return winMgr_ != nullptr ? &winMgr_->GetAidedSvSet() : nullptr;
}

void LxMeMeasAidFilter::GetAidedSvsOfSources(LxSet96* out, uint32_t sourceMask) {
    if (winMgr_ != nullptr) {
        winMgr_->GetAidedSvsOfSources(out, sourceMask);
    } else {
        // The output is emptied here, so a caller does not go on with the contents it had before
        // the call.
        out->Clear();
    }
}

LxMeClkDriftEst* LxMeMeasAidFilter::GetDriftEstimator() {
    return winMgr_ != nullptr ? winMgr_->GetDriftEstimator() : nullptr;
}

uint8_t LxMeMeasAidFilter::GetUserDynInitFlag() {
    // The fallback is 1 here, not the 0 that the test value getters give.
    return winMgr_ != nullptr ? winMgr_->GetUserDynInitFlag() : 1;
}

uint32_t LxMeMeasAidFilter::GetUserDynamicsState() {
    return winMgr_ != nullptr ? winMgr_->GetUserDynamic().GetState() : LxMeUserDynamic::UNKNOWN;
}

const LxMeSatAidSet* LxMeMeasAidFilter::GetSatAidSet() {
    return winMgr_ != nullptr ? &winMgr_->GetSatAidSet() : nullptr;
}

void LxMeMeasAidFilter::SetClockModel(const LxMeClkMod& model) {
    if (winMgr_ != nullptr) {
        winMgr_->SetClockModel(model);
    }
}

int LxMeMeasAidFilter::IsTMDecodeInfoUsable(uint16_t svId, double timeMs) {
    return winMgr_ != nullptr ? winMgr_->IsTMDecodeInfoUsable(svId, timeMs) : 0;
}

// Without a satellite aiding manager the time is 0.0 and uncertaintyS is not written, so a caller
// that reads it must set it beforehand. The overload without an uncertainty passes null for it.
double LxMeMeasAidFilter::GetAidSysTm(double timeMs, double* uncertaintyS, bool glonass) {
    LxMeSatAidMgr* aiding = winMgr_ != nullptr ? winMgr_->GetSatAidMgr() : nullptr;
    return aiding != nullptr ? aiding->GetAidSysTm(timeMs, uncertaintyS, glonass) : 0.0;
}

// ---- adaptors

void LxMeAidFilterAdaptorA::SetDSPMeas(LxMeDspMeas& report) {
    // The adaptors are members of the filter they point to and end with it, so a task must drop
    // its adaptor pointer before Destroy. They keep no other state, and each call goes straight to
    // the filter.
    filter_->SetDSPMeas(report);
}

int LxMeAidFilterAdaptorA::UpdateFrameManagerSync(uint8_t svId, double timeStampS,
                                                  uint32_t epochCount) {
    return filter_->UpdateFrameManagerSync(svId, timeStampS, epochCount);
}

void LxMeAidFilterAdaptorA::SetNavBits(const LxMeNavBitBlock& fll, const LxMeNavBitBlock& pll) {
    filter_->SetNavBits(fll, pll);
}

int LxMeAidFilterAdaptorB::GetMeAcqWindow(uint16_t svId, LxMeAcqWindow* window,
                                          const LxSet32& options, double timeMs) {
    // The adaptor keeps the filter's argument order, with the options before the time; the swap
    // for the window manager happens in the filter.
    return filter_->GetMeAcqWindow(svId, window, options, timeMs);
}

int LxMeAidFilterAdaptorB::GetAidOnlyWindow(uint16_t svId, double timeMs, LxMeAcqWindow* window) {
    return filter_->GetAidOnlyWindow(svId, timeMs, window);
}

int LxMeAidFilterAdaptorB::IsAidingGoodForTrack(uint16_t svId, double timeMs, double codeLimitChips,
                                                double dopplerLimitPpb) {
    return filter_->IsAidingGoodForTrack(svId, timeMs, codeLimitChips, dopplerLimitPpb);
}

double LxMeAidFilterAdaptorB::GetAidSysTm(double timeMs, double* uncertaintyS, bool glonass) {
    return filter_->GetAidSysTm(timeMs, uncertaintyS, glonass);
}

double LxMeAidFilterAdaptorB::GetAidSysTm(double timeMs, bool glonass) {
    // Picks the filter's two-argument overload, so no uncertainty is returned on this path.
    return filter_->GetAidSysTm(timeMs, glonass);
}

const LxSet96* LxMeAidFilterAdaptorB::GetAidedSvSet() {
    return filter_->GetAidedSvSet();
}

void LxMeAidFilterAdaptorB::GetAidedSvsOfSources(LxSet96* out, uint32_t sourceMask) {
    filter_->GetAidedSvsOfSources(out, sourceMask);
}

const LxMeDspMeas* LxMeAidFilterAdaptorB::GetSvMeasState(uint8_t svId) {
    return filter_->GetSvMeasState(svId);
}

const LxMeSatAid* LxMeAidFilterAdaptorB::GetSatAid(uint16_t svId, double timeMs) {
    return filter_->GetSatAid(svId, timeMs);
}

int LxMeAidFilterAdaptorB::GetClockModel(LxMeClkMod* model, uint32_t timeMs) {
    return filter_->GetClockModel(model, timeMs);
}

LxMeClkDriftEst* LxMeAidFilterAdaptorB::GetDriftEstimator() {
    return filter_->GetDriftEstimator();
}

int LxMeAidFilterAdaptorB::IsTMDecodeInfoUsable(uint16_t svId, double timeMs) {
    return filter_->IsTMDecodeInfoUsable(svId, timeMs);
}

int LxMeAidFilterAdaptorB::GetGlnsBitAndTMInfoFromMeas(uint8_t svId, uint32_t timeMs) {
    return filter_->GetGlnsBitAndTMInfoFromMeas(svId, timeMs);
}

const LxMeSigMeas& LxMeAidFilterAdaptorB::GetSigMeas(uint8_t svId, double timeMs, bool needNav,
                                                     bool reconstructEpoch, bool glnsTimeMark) {
    return filter_->GetSigMeas(svId, timeMs, needNav, reconstructEpoch, glnsTimeMark);
}

bool LxMeAidFilterAdaptorC::IsSingleSvAiding() {
    // Gives its users this one question only; the answer comes from the window manager's factory
    // test state through the filter.
    return filter_->IsSingleSvAiding();
}
