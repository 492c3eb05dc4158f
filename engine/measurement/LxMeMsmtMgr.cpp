/*
 * Keeps the latest merged signal report of each satellite in a fixed pool of slots and turns it
 * into measurements propagated to a requested time. Reports come in through SetDSPMeas, which
 * merges them into the slot and marks the satellite as new. Navigation bits come in through
 * SetNavBits and feed the frame decoders, whose time of week or day GetSigMeas joins to the epoch
 * count to get a transmit time. MsmtsComplete closes the epoch: it hands the new satellites to the
 * clock filter and resets the per-epoch signal level state. Duplicate reports live in a separate
 * pool until ReplayDup sends them down the normal path. GetSigMeas and GetSigMeasForClockModel
 * share one result object, so a returned reference holds its values just until the next call of
 * either.
 */
#include "engine/measurement/LxMeMsmtMgr.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/frame/LxUtils.h"
#include "engine/measurement/LxMeClkModMgr.h"
#include "engine/measurement/LxMeMkf.h"
#include "engine/measurement/LxMeSatAidMgr.h"
#include "engine/measurement/LxMeWinMgr.h"

namespace {

constexpr const char* kModule = "lxme_msmtmgr";
constexpr uint8_t kZone = 87;
constexpr uint8_t kZoneDetail = 143;
constexpr uint8_t kZoneAcq = 95;
constexpr double kGpsChipS = 1.0 / 1.023e6;
constexpr double kGlnsChipS = 1.0 / 511000.0;
// The float nearest to 299792458 m/s is 299792448, so carrier ranges scaled with it come out about
// 3 parts in 1e8 short.
constexpr double kSpeedOfLight = static_cast<double>(299792448.0f);
constexpr double kDopplerGrowthPerS = 6e-10;
// Seconds a measured bit edge stays usable. Merge drops the bit flags after it and GetSigMeas
// stops reporting bit sync, so both must use the same limit.
constexpr double kBitAgeLimitS = 180.0;
// The time mark's 30 symbols, first symbol in bit 31.
constexpr uint32_t kTimeMarkSymbols = 0xF8DD4258;

// Callers do their own recovery after this call: they return, or go on with a fallback value.
void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

// The zone is tested before formatting, but the arguments are evaluated by the caller either way;
// costly ones need their own IsLogEnabled test, as in LogDspMeas and DumpSlots.
template <typename... Args>
void Log(uint8_t zone, const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

const char* TF(bool value) {
    return value ? "T" : "F";
}

// Largest code phase uncertainty at which a propagated code peak is still kept: 110 chips or about
// 107.5 microseconds by default, 182 chips or about 356 microseconds for GLONASS with its slower
// code.
double CodeLimitS(uint32_t svId) {
    return lxme_IsGlnsSv(svId) ? 182.0 * kGlnsChipS : 110.0 * kGpsChipS;
}

// Non-negative remainder.
double PositiveMod(double value, double period) {
    // fmod keeps the sign of the dividend, so a negative remainder is lifted by one period: -3
    // with a period of 20 gives 17.
    double r = std::fmod(value, period);
    return r < 0.0 ? r + period : r;
}

// Whole milliseconds of a time within its 20-ms bit.
uint8_t MsWithinBit(double timeS) {
    // A time of 12.3456 s is 12345.6 ms, which leaves 5.6 ms within its bit and returns 5. The
    // result is in 0 to 19.
    return static_cast<uint8_t>(std::trunc(PositiveMod(timeS * 1000.0, 20.0)));
}

const char* Label(const LxMeDspMeas& r, uint32_t flag, const char* on, const char* off) {
    return r.Has(flag) ? on : off;
}

}  // namespace

// The pools are built over member storage: satellites 1 to 70 for slots and duplicates, and 19 ids
// from 33 on for SBAS. They are reset before Init because Init looks up every id in the slot and
// SBAS pools to destroy what they hold.
LxMeMsmtMgr::LxMeMsmtMgr(LxMeMkf* mkf, LxPeIf* sink, LxMeWinMgr* winMgr, uint8_t slotByte,
                         uint32_t configFlags)
    : sink_(sink),
      mkf_(mkf),
      winMgr_(winMgr),
      sbas_(sbasStorage_, sizeof(LxMeWaasFrameMgr), 33, sbasIndex_, 19, sbasSlots_, kSbasSlots),
      dups_(dupStorage_, sizeof(LxMeDspMeas), 1, dupIndex_, 70, dupSlots_, kDuplicates),
      slots_(slotStorage_, sizeof(LxMeMeasSlot), 1, slotIndex_, 70, slotSlots_, kSlots),
      frameAid_(sink),
      slotByte_(slotByte),
      configFlags_(configFlags) {
    sbas_.Reset();
    dups_.Reset();
    slots_.Reset();
    Init();
    Log(kZone, "Size,m_otMeClkMeas,%u\n", static_cast<unsigned>(sizeof(LxMeDspMeas)));
    Log(kZone, "Size,m_otMeSigMeas,%u\n", static_cast<unsigned>(sizeof(sigMeas_)));
    Log(kZone, "Size,m_otMsmtArray,%u\n", static_cast<unsigned>(sizeof(dupStorage_)));
    Log(kZone, "Size,m_MeasSlotBuffer,%u\n", static_cast<unsigned>(sizeof(slotStorage_)));
    Log(kZone, "Size,m_otMsmtWaasArray,%u\n", static_cast<unsigned>(sizeof(sbasStorage_)));
    Log(kZone, "Size,m_otMeFrameAidMgr,%u\n", static_cast<unsigned>(sizeof(frameAid_)));
}

// The pooled objects were made with placement new in raw storage, so their destructors have to be
// called by hand before the storage goes away.
LxMeMsmtMgr::~LxMeMsmtMgr() {
    DestroySlots();
    DestroySbas();
    for (uint8_t sv = 1; sv <= 70; ++sv) {
        if (FindDup(sv) != nullptr) {
            ReleaseDup(sv);
        }
    }
}

// Plain lookup that never creates a slot and makes no range check of its own. Callers pass an id
// from 1 to 70 or test it with lxme_IsEngineSv first.
LxMeMeasSlot* LxMeMsmtMgr::SlotAt(uint8_t svId) const {
    return static_cast<LxMeMeasSlot*>(slots_.Find(svId));
}

// The observer is also remembered, because slots created later receive it through the links in
// GetMeasSlot. Updating the existing slots alone would leave new satellites without it.
void LxMeMsmtMgr::SetFrameObserver(LxMeFrameObserver* observer) {
    frameObserver_ = observer;
    for (uint8_t sv = 1; sv <= 70; ++sv) {
        if (LxMeMeasSlot* slot = SlotAt(sv)) {
            slot->SetFrameObserver(observer);
        }
    }
}

// Each slot is destroyed before its storage is released, since after the release the entry can be
// handed out again. Pointers obtained earlier from GetMeasSlot or GetDspMeas are dead afterwards.
void LxMeMsmtMgr::DestroySlots() {
    for (uint8_t sv = 1; sv <= 70; ++sv) {
        if (LxMeMeasSlot* slot = SlotAt(sv)) {
            slot->~LxMeMeasSlot();
            slots_.Release(sv);
        }
    }
    slots_.Reset();
}

// Runs over 33 to 51, the same 19 ids the SBAS pool was built for.
void LxMeMsmtMgr::DestroySbas() {
    for (uint8_t sv = 33; sv <= 51; ++sv) {
        if (LxMeWaasFrameMgr* frames = FindSbasFrameMgr(sv)) {
            frames->~LxMeWaasFrameMgr();
            sbas_.Release(sv);
        }
    }
    sbas_.Reset();
}

// The SBAS test keeps ids outside the range of the pool away from the lookup.
LxMeWaasFrameMgr* LxMeMsmtMgr::FindSbasFrameMgr(uint8_t svId) {
    if (!lxme_IsSbasSv(svId)) {
        return nullptr;
    }
    return static_cast<LxMeWaasFrameMgr*>(sbas_.Find(svId));
}

// Returns the manager to its starting state and can be called again at run time, so it destroys
// slots and SBAS decoders before it clears the report sets that refer to them. The pool of
// duplicates, the end time of the last epoch and the latest report time are not touched here.
void LxMeMsmtMgr::Init() {
    DestroySbas();
    DestroySlots();
    frameAid_.Reset();
    newReports_.Clear();
    previousReports_.Clear();
    maxVelocity_ = 0;
    maxAcceleration_ = 0.0f;
    lastValidMs_ = 0;
    lastValidKnown_ = 0;
    tunnelCount_ = 0;
    inTunnel_ = 0;
    for (float& level : history_) {
        level = kNoLevelDbm;
    }
    epochMaxSs_ = kNoLevelDbm;
    epochMaxValid_ = 0;
    historyMaxIndex_ = 0;
    thresholdComputed_ = 0;
    lowerThresholds_ = 0;
    if ((configFlags_ & kLowerThresholdsFlag) != 0) {
        Log(kZone, "LxMsmtMgr:: Using lower acquisition thresholds\n");
        lowerThresholds_ = 1;
    }
}

// Forgets one satellite completely: its SBAS decoder, its slot with the frame decoders, and its
// membership in the report sets.
void LxMeMsmtMgr::Reset(uint8_t svId) {
    Log(kZone, "<LxMeMsmtMgr::Reset(%i)>\n", svId);
    if (LxMeWaasFrameMgr* frames = FindSbasFrameMgr(svId)) {
        frames->~LxMeWaasFrameMgr();
        sbas_.Release(svId);
    }
    ReleaseSlot(svId);
}

// The satellite also leaves both report sets. Otherwise MsmtsComplete would go on to process a
// satellite whose slot is gone.
void LxMeMsmtMgr::ReleaseSlot(uint8_t svId) {
    if (!lxme_IsEngineSv(svId)) {
        return;
    }
    if (LxMeMeasSlot* slot = SlotAt(svId)) {
        slot->~LxMeMeasSlot();
        slots_.Release(svId);
    }
    newReports_.Remove(svId);
    previousReports_.Remove(svId);
}

// With findOnly set this is a lookup; without it a missing slot is created, which can evict
// another satellite when the pool is full. A slot pointer held for one satellite may therefore be
// invalid after a creating call for another. Returns null for ids that are not engine satellites.
LxMeMeasSlot* LxMeMsmtMgr::GetMeasSlot(uint8_t svId, bool findOnly) {
    if (!lxme_IsEngineSv(svId)) {
        return nullptr;
    }
    if (LxMeMeasSlot* slot = SlotAt(svId)) {
        return slot;
    }
    if (findOnly) {
        return nullptr;
    }
    if (slots_.GetFreeTop() == LxArray::kNone) {
        // Full: the oldest slot goes, unless a slot that has neither code
        // peak nor Doppler is far younger - it is of no use either way.
        LxMeMeasSlot* oldest = nullptr;
        // Oldest among the slots with neither code peak nor Doppler; it can be the same slot as
        // the overall oldest.
        LxMeMeasSlot* oldestEmpty = nullptr;
        for (uint8_t sv = 1; sv <= 70; ++sv) {
            LxMeMeasSlot* slot = SlotAt(sv);
            if (slot == nullptr) {
                continue;
            }
            if (oldest == nullptr || slot->meas.timeS < oldest->meas.timeS) {
                oldest = slot;
            }
            if (!slot->meas.Has(LxMeDspMeas::kCodePeakValid) &&
                !slot->meas.Has(LxMeDspMeas::kDopplerValid) &&
                (oldestEmpty == nullptr || slot->meas.timeS < oldestEmpty->meas.timeS)) {
                oldestEmpty = slot;
            }
        }
        LxMeMeasSlot* victim = oldest;
        // Example: with the oldest slot at 500 s, an empty slot at 1600 s is evicted in its place,
        // since 1600 is over 500 + 1000. An empty slot at 1400 s is spared and the oldest one
        // goes.
        if (oldestEmpty != nullptr && oldest != nullptr &&
            oldestEmpty->meas.timeS > oldest->meas.timeS + 1000.0) {
            victim = oldestEmpty;
        }
        if (victim == nullptr) {
            Fail(__LINE__);
            return nullptr;
        }
        // Going through ReleaseSlot also takes the victim out of the report sets, so the current
        // epoch no longer counts it.
        ReleaseSlot(victim->svId);
    }
    void* memory = slots_.GetOrAlloc(svId);
    if (memory == nullptr) {
        Fail(__LINE__);
        return nullptr;
    }
    // The frame decoders of the slot reach the rest of the engine through these links. They point
    // at members and collaborators of this manager, which must outlive the slot.
    LxMeFrameMgrLinks links;
    links.frameAid = &frameAid_;
    links.posEng = sink_;
    links.winMgr = winMgr_;
    links.relaxedChecks = slotByte_;
    links.observer = frameObserver_;
    return new (memory) LxMeMeasSlot(svId, links);
}

// The pointer leads into the slot and sees later merges. It is null when the satellite has no
// slot, and it dies with the slot.
const LxMeDspMeas* LxMeMsmtMgr::GetDspMeas(uint8_t svId) {
    LxMeMeasSlot* slot = GetMeasSlot(svId, true);
    return slot != nullptr ? &slot->meas : nullptr;
}

// An end time of 0 stands for no finished epoch and gives -1. A time before the last epoch end
// gives 0, so the unsigned subtraction cannot wrap.
int32_t LxMeMsmtMgr::GetMsSinceComplete(uint32_t timeMs) const {
    if (lastEpochEndMs_ == 0) {
        return -1;
    }
    return timeMs < lastEpochEndMs_ ? 0 : static_cast<int32_t>(timeMs - lastEpochEndMs_);
}

// Takes the later of the first external time and the newest non-duplicate report, cut down to
// whole milliseconds: 12.3456 s gives 12345.
uint32_t LxMeMsmtMgr::GetLatestMeasTimeMs() const {
    double latest =
        externalTimesS_[0] > latestReportTimeS_ ? externalTimesS_[0] : latestReportTimeS_;
    return static_cast<uint32_t>(latest * 1000.0);
}

void LxMeMsmtMgr::SetExternalTimes(uint32_t counter, double timeS, double secondTimeS) {
    externalTime_ = counter;
    externalTimesS_[0] = timeS;
    externalTimesS_[1] = secondTimeS;
}

// Returns a pointer to the frame aiding member; the manager keeps ownership.
LxMeFrameAidMgr* LxMeMsmtMgr::SetUserDynamics(uint16_t maxVelocity, float maxAcceleration) {
    maxVelocity_ = maxVelocity;
    maxAcceleration_ = maxAcceleration;
    return &frameAid_;
}

// Asks for all four flags: a valid time, a measured bit, known polarity and bit lock. A lock
// carried without known polarity answers 0.
int LxMeMsmtMgr::IsBitSyncedWithNav(uint8_t svId) {
    const LxMeDspMeas* r = GetDspMeas(svId);
    if (r == nullptr || !r->Has(LxMeDspMeas::kTimeValid) || !r->Has(LxMeDspMeas::kBitMeasured)) {
        return 0;
    }
    return r->Has(LxMeDspMeas::kNavPolarity) && r->Has(LxMeDspMeas::kBitLock) ? 1 : 0;
}

// The last decoded message has to be the geo navigation type. A decoder that has just handled
// another type answers 0, even if it had the geo navigation message before.
int LxMeMsmtMgr::IsSbasFrameSynced(uint8_t svId) {
    LxMeWaasFrameMgr* frames = FindSbasFrameMgr(svId);
    return frames != nullptr && frames->GetLastType() == LxMeWaasFrameMgr::kGeoNavigationType ? 1
                                                                                              : 0;
}

// The lookup may create the slot and so evict another satellite. For a satellite that is not
// GLONASS, or without a decoder, the caller gets default-constructed aiding rather than whatever
// the output held before.
void LxMeMsmtMgr::GetGlnsWipeOffAiding(uint8_t svId, uint32_t epoch, uint32_t symbolCount,
                                       GlonassFrameMgr::WipeOffAiding* aiding) {
    LxMeMeasSlot* slot = lxme_IsGlnsSv(svId) ? GetMeasSlot(svId, false) : nullptr;
    GlonassFrameMgr* frames = slot != nullptr ? slot->GetGlnsFrameMgr(svId) : nullptr;
    if (frames == nullptr) {
        *aiding = GlonassFrameMgr::WipeOffAiding();
        return;
    }
    frames->GetWipeOffAiding(epoch, symbolCount, aiding);
}

// Answers 1 when the stored report has a measured, locked bit and the decoder has found the time
// mark. Both are needed: the bit gives the symbol edges, the time mark the place in the string.
int LxMeMsmtMgr::GetGlnsBitAndTMInfoFromMeas(uint8_t svId, uint32_t timeMs) {
    LxMeMeasSlot* slot = lxme_IsGlnsSv(svId) ? GetMeasSlot(svId, false) : nullptr;
    if (slot == nullptr || slot->svId != svId) {
        Fail(__LINE__);
        return 0;
    }
    GlonassFrameMgr* frames = slot->GetGlnsFrameMgr(svId);
    bool timeMark = frames != nullptr && frames->IsTmDecoded() != 0;
    bool bit = slot->meas.Has(LxMeDspMeas::kBitMeasured) && slot->meas.Has(LxMeDspMeas::kBitLock);
    Log(kZone, "GetGlnsBitAndTMInfoFromMeas SvId%02d LMS %lu %s %s\n", svId,
        static_cast<unsigned long>(timeMs), bit ? "BIT" : "bit", timeMark ? "TM" : "tm");
    return bit && timeMark ? 1 : 0;
}

// Predicts the place within the GLONASS string at the trigger time of an acquisition window. It
// needs time, code peak, Doppler, epoch count and bit lock in the stored report; if one is
// missing, it returns 0 and leaves the phase output unwritten.
int LxMeMsmtMgr::GetGlnsStrPhsInSym(uint8_t svId, const LxMeAcqWindow& window, uint8_t* phase) {
    LxMeMeasSlot* slot = lxme_IsGlnsSv(svId) ? GetMeasSlot(svId, true) : nullptr;
    if (slot == nullptr) {
        return 0;
    }
    const LxMeDspMeas& r = slot->meas;
    if (!r.Has(LxMeDspMeas::kTimeValid) || !r.Has(LxMeDspMeas::kCodePeakValid) ||
        !r.Has(LxMeDspMeas::kDopplerValid) || !r.Has(LxMeDspMeas::kEpochCountValid) ||
        !r.Has(LxMeDspMeas::kBitLock)) {
        return 0;
    }
    GlonassFrameMgr* frames = slot->GetGlnsFrameMgr(svId);
    if (frames == nullptr) {
        return 0;
    }
    double elapsedS = window.trigTimeStampS - r.timeS;
    // Epochs that pass between report and window, stretched by the Doppler as a fraction: a centre
    // of 2e-6 over 10 s gives 10000.02, rounded to 10000. A window before the report gives a
    // negative number, which the unsigned addition below turns into a step back.
    auto epochs =
        static_cast<int32_t>(std::lround((window.dopplerCentre + 1.0) * elapsedS * 1000.0));
    uint32_t epoch = r.epochCount + static_cast<uint32_t>(epochs);
    // The frame manager answers 255 without string timing.
    int status = frames->GetSymbolPos(epoch, phase) == 1 ? 1 : 0;
    Log(kZone,
        "GetGlnsStrPhsInSym(%d) DspMeas(TimeLms=%lf, EpochCnt=%lu) Elapsed(TimeLms=%lf, "
        "EpochCnt=%lf,%ld) AcqWin(TimeLms=%lf, EpochCnt=%lu) ucGlnsStrPhsInSym=%u bStat=%c\n",
        svId, r.timeS * 1000.0, static_cast<unsigned long>(r.epochCount), elapsedS * 1000.0,
        (window.dopplerCentre + 1.0) * elapsedS * 1000.0, static_cast<long>(epochs),
        window.trigTimeStampS * 1000.0, static_cast<unsigned long>(epoch),
        static_cast<unsigned>(*phase), status != 0 ? 'T' : 'F');
    return status;
}

// The caller knows that the given epoch lies phase symbols into the string, so stepping back by
// that many symbols gives the epoch of the string start. Phases beyond the string length, among
// them the 255 that stands for no timing, are ignored.
void LxMeMsmtMgr::DecodeTimeMark(uint8_t svId, uint32_t epoch, uint8_t phase) {
    LxMeMeasSlot* slot = lxme_IsGlnsSv(svId) ? GetMeasSlot(svId, false) : nullptr;
    GlonassFrameMgr* frames = slot != nullptr ? slot->GetGlnsFrameMgr(svId) : nullptr;
    if (frames == nullptr || phase >= GlonassFrameMgr::kStringSymbols) {
        return;
    }
    frames->SetSyncEpoch(epoch - GlonassFrameMgr::kSymbolEpochs * phase);
}

// Level below which a report counts as cross-correlated: 20 dB under the strongest history entry.
// The search runs once per epoch; MsmtsComplete clears thresholdComputed_, and until then later
// calls reuse the stored index.
float LxMeMsmtMgr::GetXCorrThreshold() {
    if (thresholdComputed_ != 0) {
        return history_[historyMaxIndex_] - 20.0f;
    }
    Log(kZone, "CrossCorrelationSignalStrengthHistory ");
    uint8_t best = 0;
    for (uint8_t i = 0; i < 5; ++i) {
        Log(kZone, " %f ", static_cast<double>(history_[i]));
        if (history_[i] > history_[best]) {
            best = i;
        }
    }
    Log(kZone, "\n");
    historyMaxIndex_ = best;
    thresholdComputed_ = 1;
    // Caps the threshold at -140 dBm. A best level of -110 is overwritten with -120, so the cached
    // path above also yields -140 for the rest of the epoch. A best level of -130 is left alone
    // and yields -150.
    if (history_[best] > -124.0f) {
        history_[best] = -120.0f;
        return -140.0f;
    }
    return history_[best] - 20.0f;
}

// Upper-case labels stand for flags that are set, lower-case ones for flags that are not. The bit
// state reads NAV or DCD when the bit is locked, depending on polarity, and nbq without lock.
void LxMeMsmtMgr::LogDspMeas(const LxMeDspMeas& r, const char* tag) const {
    if (!LxUtils::IsLogEnabled(kZone)) {
        return;
    }
    const bool bitLock = r.Has(LxMeDspMeas::kBitLock);
    const char* nav = bitLock ? Label(r, LxMeDspMeas::kNavPolarity, "NAV", "DCD") : "nbq";
    // DBL_MAX marks an unknown Doppler uncertainty in Merge; it is shown as 10000 ppb to keep the
    // log line readable.
    double dopplerUncPpb = r.dopplerUnc == DBL_MAX ? 10000.0 : r.dopplerUnc * 1e9;
    Log(kZone,
        "<iDbgDsp(sv%i,ch%i)><%s> <SS=%.1f, CNO=%.1f> <PKlms=%.9f, POns=%f> <DOP(ppb)=%f,err=%f> "
        "<CPH(m)=%f,err=%f> <EP=%lu> <%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s>\n",
        r.svId, r.channel, tag, static_cast<double>(r.signalStrengthDbm),
        static_cast<double>(r.cnoDbHz),
        (static_cast<double>(r.codePhaseOffsetS) + r.timeS) * 1000.0,
        static_cast<double>(r.codePhaseOffsetS) * 1e9, r.doppler * 1e9, dopplerUncPpb,
        r.carrierPhaseM, static_cast<double>(r.carrierPhaseUncM),
        static_cast<unsigned long>(r.epochCount),
        Label(r, LxMeDspMeas::kSignalStrengthValid, "SS", "ss"),
        Label(r, LxMeDspMeas::kBitMeasured, "BM", "bm"),
        Label(r, LxMeDspMeas::kTimeValid, "TMT", "tmt"),
        Label(r, LxMeDspMeas::kCodePeakValid, "PK", "pk"),
        Label(r, LxMeDspMeas::kDopplerValid, "DOP", "dop"),
        Label(r, LxMeDspMeas::kCarrierValid, "CP", "cp"),
        Label(r, LxMeDspMeas::kEpochCountValid, "EP", "ep"), nav,
        Label(r, LxMeDspMeas::kBitLock, "BL", "bl"),
        Label(r, LxMeDspMeas::kDuplicate, "DUP", "dup"),
        Label(r, LxMeDspMeas::kCrossCorrelation, "XCORR", "xcorr"),
        Label(r, LxMeDspMeas::kCnoValid, "CNO", "cn"));
}

// Entry point for reports. A normal report creates the slot if needed and marks the satellite for
// MsmtsComplete; one flagged as duplicate goes to its own entry and leaves the epoch alone. The
// caller's report is changed on the way, because Merge sets or clears its cross-correlation flag.
void LxMeMsmtMgr::SetDSPMeas(LxMeDspMeas& report) {
    LogDspMeas(report, "SN");
    const uint8_t sv = report.svId;
    if (lxme_IsEngineSv(sv)) {
        if (report.Has(LxMeDspMeas::kDuplicate)) {
            // The entry has to exist already, made by CreateDup. A duplicate without one is
            // asserted and dropped.
            LxMeDspMeas* entry = FindDup(sv);
            if (entry == nullptr) {
                Fail(__LINE__);
            } else {
                Merge(report, *entry, nullptr);
            }
        } else {
            LxMeMeasSlot* slot = GetMeasSlot(sv, false);
            if (slot != nullptr) {
                newReports_.Add(sv);
                Log(kZone, "m_otMeGpsDspMeasFlg.Add(%u)\n", sv);
                Merge(report, slot->meas, slot);
            }
        }
    }
    // Runs for ids outside the engine range too, so the latest time covers reports that are not
    // stored. Older reports do not move it back.
    if (!report.Has(LxMeDspMeas::kDuplicate) && report.timeS > latestReportTimeS_) {
        latestReportTimeS_ = report.timeS;
    }
    if (report.mode == LxMeDspMeas::MODE1_HACQ || report.mode == LxMeDspMeas::MIXMODE) {
        Log(kZoneAcq,
            report.mode == LxMeDspMeas::MODE1_HACQ ? "HacqMode1DspMeas SvId%02d %lf %i %f %f \n"
                                                   : "HacqMixModeDspMeas SvId%02d %lf %i %f %f \n",
            sv, report.timeS, static_cast<int>(report.mode), static_cast<double>(report.acqSnr),
            static_cast<double>(report.acqSecondValue));
    }
}

// Folds report r into the stored state s. Some values are simply replaced, others survive a report
// that lacks them: the Doppler with growing uncertainty, and the code peak by propagation. The
// slot is null for duplicates, which then have no bit history. The order of the blocks matters, as
// later ones read what earlier ones have stored.
void LxMeMsmtMgr::Merge(LxMeDspMeas& r, LxMeDspMeas& s, LxMeMeasSlot* slot) {
    using M = LxMeDspMeas;
    s.channel = r.channel;
    s.status = r.status;
    s.mode = r.mode;
    if (r.mode == M::MODE1_HACQ || r.mode == M::MIXMODE) {
        s.acqSnr = r.acqSnr;
        s.acqSecondValue = r.acqSecondValue;
    } else if (r.mode == M::MODE1_NOT_HACQ) {
        s.acqSnr = r.acqSnr;
    }

    // Step from the stored code peak to the new reference time, taken before the stored time is
    // overwritten. Example: a stored time of 99 s with an offset of 0.0002 s and a new report at
    // 100 s without a peak give 0.9998 s.
    double delta = 0.0;
    if (!r.Has(M::kTimeValid)) {
        Fail(__LINE__);
    } else if (s.Has(M::kTimeValid)) {
        delta = r.timeS - s.timeS;
        if (r.Has(M::kCodePeakValid)) {
            delta += r.codePhaseOffsetS;
        }
        if (s.Has(M::kCodePeakValid)) {
            delta -= s.codePhaseOffsetS;
        }
    }
    s.timeS = r.timeS;
    s.flags.Add(M::kTimeValid);

    if (r.Has(M::kSignalStrengthValid)) {
        s.signalStrengthDbm = r.signalStrengthDbm;
        s.flags.Add(M::kSignalStrengthValid);
        if (epochMaxValid_ == 0 || r.signalStrengthDbm > epochMaxSs_) {
            epochMaxSs_ = r.signalStrengthDbm;
            epochMaxValid_ = 1;
        }
        float threshold = GetXCorrThreshold();
        // With a threshold of -140 dBm, a report at -142 is marked and one at -138 is cleared.
        // Without a valid level this test is skipped and the mark the report came with is stored
        // as it is.
        if (r.signalStrengthDbm < threshold) {
            r.flags.Add(M::kCrossCorrelation);
            Log(kZone, "SetDSPMeasXCorr Thresh %f SvId%02d SS %f\n", static_cast<double>(threshold),
                r.svId, static_cast<double>(r.signalStrengthDbm));
        } else {
            r.flags.Remove(M::kCrossCorrelation);
        }
        if (levelObserver_ != nullptr) {
            levelObserver_->OnLevel(r.signalStrengthDbm, r.channel, r.svId);
        }
    }
    if (r.Has(M::kCnoValid)) {
        s.cnoDbHz = r.cnoDbHz;
        s.flags.Add(M::kCnoValid);
    }
    s.SetFlag(M::kCrossCorrelation, r.Has(M::kCrossCorrelation));
    if (r.Has(M::kEpochCountValid)) {
        s.epochCount = r.epochCount;
        s.syncEpochCount = r.syncEpochCount;
        s.flags.Add(M::kEpochCountValid);
    } else {
        // A stored count would not belong to the new time, so it is cleared rather than kept. The
        // snapshot below preserves the last good one, from which GetSigMeas can rebuild a count.
        s.epochCount = 0;
        s.syncEpochCount = 0;
        s.flags.Remove(M::kEpochCountValid);
    }
    if (r.Has(M::kDopplerValid)) {
        s.doppler = r.doppler;
        s.dopplerUnc = r.dopplerUnc;
        s.flags.Add(M::kDopplerValid);
    } else if (s.Has(M::kDopplerValid)) {
        s.dopplerUnc *= 1.05;  // an old Doppler is trusted less each epoch
    } else {
        // No Doppler has been seen yet: the uncertainty is made as large as possible, so that no
        // user can take the zero for a measurement.
        s.doppler = 0.0;
        s.dopplerUnc = DBL_MAX;
    }
    // Time, Doppler and epoch count are saved together, since GetSigMeas extrapolates the count
    // from this time at this Doppler. The Doppler may be one kept from an earlier report, with its
    // widened uncertainty.
    if (s.Has(M::kTimeValid) && s.Has(M::kDopplerValid) && s.Has(M::kEpochCountValid)) {
        s.snapshotEpochCount = s.epochCount;
        s.snapshotSyncEpochCount = s.syncEpochCount;
        s.snapshotTimeS = s.timeS;
        s.snapshotDoppler = s.doppler;
        s.snapshotDopplerUnc = s.dopplerUnc;
        s.snapshotValid = 1;
    }
    s.SetFlag(M::kGlnsTimeMark, r.Has(M::kGlnsTimeMark));
    if (r.Has(M::kCarrierValid)) {
        s.carrierPhaseM = r.carrierPhaseM;
        s.carrierPhaseUncM = r.carrierPhaseUncM;
        s.flags.Add(M::kCarrierValid);
    } else {
        // Carrier phase is not carried over from one report to the next; a report without it
        // clears the stored one.
        s.carrierPhaseM = 0.0;
        s.carrierPhaseUncM = 0.0f;
        s.flags.Remove(M::kCarrierValid);
    }

    if (r.Has(M::kCodePeakValid)) {
        // A fresh peak starts the propagation over, so the accumulated time and the propagated
        // mark go back to zero.
        s.propagationTimeS = 0.0;
        s.codePhaseOffsetS = r.codePhaseOffsetS;
        s.codePhaseUncS = r.codePhaseUncS;
        s.flags.Add(M::kCodePeakValid);
        s.flags.Remove(M::kCodePropagated);
    } else if (s.Has(M::kCodePeakValid)) {
        // Without a new peak the old one is moved to the new report time. The offset becomes 0
        // because the step already contains it; leaving it in place would count it twice at the
        // next report.
        s.codePhaseOffsetS = 0.0f;
        s.flags.Add(M::kCodePropagated);
        s.propagationTimeS += delta;
        if (s.Has(M::kDopplerValid)) {
            // The uncertainty grows with the distance moved times the Doppler uncertainty: 1
            // microsecond plus 10 s at 1e-7 gives 2 microseconds. Beyond CodeLimitS the peak is no
            // longer valid.
            s.codePhaseUncS = static_cast<float>(s.codePhaseUncS + std::fabs(delta) * s.dopplerUnc);
            if (s.codePhaseUncS > CodeLimitS(s.svId)) {
                s.flags.Remove(M::kCodePeakValid);
            }
        } else {
            // Without a Doppler nothing bounds the drift of the old peak, so it is dropped at once
            // and its uncertainty set to one millisecond.
            s.flags.Remove(M::kCodePeakValid);
            s.codePhaseUncS = 0.001f;
        }
    }

    // Starts above the limit of 180 s, so a satellite whose bit was never measured, or a duplicate
    // without a slot, is treated as having an expired bit.
    double ageS = 181.0;
    if (slot != nullptr && slot->lastBitMeasureS != LxMeMeasSlot::kNever) {
        ageS = s.timeS - slot->lastBitMeasureS;
    }
    if (r.Has(M::kBitMeasured)) {
        // A measured bit implies lock. The assertion flags a report that breaks this, but the lock
        // is stored all the same.
        if (!r.Has(M::kBitLock)) {
            Fail(__LINE__);
        }
        s.flags.Add(M::kBitMeasured);
        s.flags.Add(M::kBitLock);
        s.SetFlag(M::kNavPolarity, r.Has(M::kNavPolarity));
        if (slot != nullptr) {
            // Kept in whole seconds, cut down, so an age computed from it can read up to one
            // second too long.
            slot->lastBitMeasureS = static_cast<uint32_t>(s.timeS);
            slot->bitOffsetMs = MsWithinBit(s.timeS);
            Log(kZone, "MeasureSubBitDebug LMS %lu SV %d BitOffset %d meas\n",
                static_cast<unsigned long>(s.timeS * 1000.0), s.svId, slot->bitOffsetMs);
        }
    } else if (ageS > kBitAgeLimitS || !r.Has(M::kBitLock)) {
        // The bit is too old, or the report itself has no lock: all three flags go together,
        // because polarity and lock mean nothing without the bit edge.
        s.flags.Remove(M::kBitMeasured);
        s.flags.Remove(M::kNavPolarity);
        s.flags.Remove(M::kBitLock);
    } else if (slot != nullptr) {
        // With no new bit measurement, the edge is checked by its place in the 20-ms bit. A bit
        // measured at 12.3456 s has offset 5, and a report at 13.3456 s has 5 again, so lock is
        // confirmed and the polarity taken from the report.
        uint8_t offset = MsWithinBit(s.timeS);
        Log(kZone, "MeasureSubBitDebug LMS %lu SV %d BitOffset %d %d ",
            static_cast<unsigned long>(s.timeS * 1000.0), s.svId, slot->bitOffsetMs, offset);
        if (offset == slot->bitOffsetMs) {
            Log(kZone, "GOOD\n");
            s.flags.Add(M::kBitLock);
            s.SetFlag(M::kNavPolarity, r.Has(M::kNavPolarity));
        } else {
            Log(kZone, "nope\n");
        }
    }
    // The three relation values are overwritten just when the report brings them, but the flag
    // follows every report. Old values may remain behind a cleared flag and must not be read
    // without testing it.
    if (r.Has(M::kFrameRelation)) {
        s.msIntoSubframe = r.msIntoSubframe;
        s.relationLms = r.relationLms;
        s.frameSyncRatio = r.frameSyncRatio;
    }
    s.SetFlag(M::kFrameRelation, r.Has(M::kFrameRelation));
    s.SetFlag(M::kPassThrough, r.Has(M::kPassThrough));
    LogDspMeas(s, "ST");
}

// Reserves the entry that a duplicate report needs. A second call keeps the existing entry and its
// contents and answers 1; 0 means a foreign id or a full pool.
int LxMeMsmtMgr::CreateDup(uint8_t svId) {
    if (!lxme_IsEngineSv(svId)) {
        return 0;
    }
    if (dups_.Find(svId) != nullptr) {
        return 1;
    }
    void* memory = dups_.GetOrAlloc(svId);
    if (memory == nullptr) {
        return 0;
    }
    new (memory) LxMeDspMeas();
    static_cast<LxMeDspMeas*>(memory)->Reset(svId);
    return 1;
}

// Flags the report as duplicate for the one call and takes the flag off again before returning.
// The result is the flag set as it stood during the call, including the duplicate flag and any
// cross-correlation mark that Merge made.
LxSet32 LxMeMsmtMgr::SetDSPMeasDup(LxMeDspMeas& report) {
    report.flags.Add(LxMeDspMeas::kDuplicate);
    SetDSPMeas(report);
    LxSet32 during = report.flags;
    report.flags.Remove(LxMeDspMeas::kDuplicate);
    return during;
}

LxMeDspMeas* LxMeMsmtMgr::FindDup(uint8_t svId) {
    return lxme_IsEngineSv(svId) ? static_cast<LxMeDspMeas*>(dups_.Find(svId)) : nullptr;
}

// Sends the saved duplicate through SetDSPMeas as a normal report, so it reaches the slot and the
// current epoch. An entry without flags holds nothing to replay; it answers 0 and stays reserved.
int LxMeMsmtMgr::ReplayDup(uint8_t svId) {
    LxMeDspMeas* entry = FindDup(svId);
    if (entry == nullptr) {
        Fail(__LINE__);
        return 0;
    }
    LogDspMeas(*entry, "dup2ch");
    entry->flags.Remove(LxMeDspMeas::kDuplicate);
    if (entry->flags.IsEmpty()) {
        Log(kZone, "RPN %d CH %d,Empty Duplicated buffer.\n", svId, entry->channel);
        return 0;
    }
    // Copied first, because ReleaseDup destroys the entry that SetDSPMeas would otherwise still be
    // reading.
    LxMeDspMeas copy = *entry;
    ReleaseDup(svId);
    SetDSPMeas(copy);
    return 1;
}

void LxMeMsmtMgr::ReleaseDup(uint8_t svId) {
    LxMeDspMeas* entry = FindDup(svId);
    if (entry == nullptr) {
        Fail(__LINE__);
        return;
    }
    entry->~LxMeDspMeas();
    dups_.Release(svId);
}

// Builds the measurement for the target time in milliseconds from the stored report. needNav asks
// for known polarity before the bit counts as synced, reconstructEpoch allows a count rebuilt from
// the snapshot, and glnsTimeMark asks for the time mark before a GLONASS bit is used for timing.
// Without a slot or a valid time, the result is just reset for that satellite. It refers to the
// shared member, so callers that need it later must copy it.
const LxMeSigMeas& LxMeMsmtMgr::GetSigMeas(uint8_t svId, double timeMs, bool needNav,
                                           bool reconstructEpoch, bool glnsTimeMark) {
    using M = LxMeDspMeas;
    using S = LxMeSigMeas;
    LxMeSigMeas& m = sigMeas_;
    m.Reset(svId);
    LxMeMeasSlot* slot = GetMeasSlot(svId, true);
    if (slot == nullptr || !slot->meas.Has(M::kTimeValid)) {
        return m;
    }
    const LxMeDspMeas& r = slot->meas;
    m.secondId = r.channel;
    m.statusFlags.Clear();
    if (r.Has(M::kCrossCorrelation)) {
        m.statusFlags.Add(S::kCrossCorrelation);
    }
    m.trackingState = r.status;
    m.measurementMode = r.mode;
    if (r.Has(M::kCarrierValid)) {
        m.statusFlags.Add(S::kCarrierValid);
        m.carrierValue = r.carrierPhaseUncM;
        // Negates the phase and wraps it into -262144 up to, but not including, 262144 m. A stored
        // -300000 becomes 300000, which wraps to 300000 - 524288 = -224288.
        double x = (-r.carrierPhaseM + 262144.0) / 524288.0;
        m.carrierPhaseM = (x - std::floor(x)) * 524288.0 - 262144.0;
    } else {
        m.statusFlags.Add(S::kCarrierUnusable);
        m.carrierPhaseM = -r.carrierPhaseM;
    }
    if (r.Has(M::kSignalStrengthValid)) {
        m.statusFlags.Add(S::kSignalStrengthValid);
        m.signalStrengthDbm = r.signalStrengthDbm;
    }
    if (r.Has(M::kCnoValid)) {
        m.statusFlags.Add(S::kCnoValid);
        m.rawSignalLevel = r.cnoDbHz;
    }
    if (r.Has(M::kEpochCountValid)) {
        m.accumulationCount = r.epochCount;
        m.accumulationValue = r.syncEpochCount;
        m.statusFlags.Add(S::kEpochCountValid);
    } else if (reconstructEpoch && r.snapshotValid != 0) {
        // Time since the snapshot, corrected for Doppler, from which the epoch count is continued
        // at one count per millisecond.
        double dtS = (r.timeS - r.snapshotTimeS) / (1.0 - r.snapshotDoppler);
        // The range keeps the milliseconds within 32 bits. Written as a negated test so that a NaN
        // fails it as well and falls back to 0.
        if (!(dtS >= 0.0 && dtS < 4294967.0)) {
            Fail(__LINE__);
            dtS = 0.0;
        }
        m.accumulationCount =
            r.snapshotEpochCount + static_cast<uint32_t>(std::trunc(dtS * 1000.0 + 0.5));
        // Error of the rebuilt count in seconds: snapshot Doppler uncertainty, its growth with
        // time and 2e-6 for the clock, all times the gap. With 1e-7 a gap of 100 s gives 0.22 ms
        // and passes; 250 s gives 0.56 ms and does not.
        double unc = (r.snapshotDopplerUnc + std::fabs(dtS) * 6e-10 + 2e-6) * dtS;
        Log(kZone, "Reconstructing epoch count for SvId%02d:\n", svId);
        Log(kZone, "Last known good epoch cnt = %lu timestampLs = %.12f dopplerPpb = %.3f\n",
            static_cast<unsigned long>(r.snapshotEpochCount), r.snapshotTimeS,
            r.snapshotDoppler * 1e9);
        Log(kZone, "Current timestampLs = %.12f\n", r.timeS);
        Log(kZone,
            "deltaTimeSecs = %.9f doppler uncertainty (ppb) = %.3f assuming worst-case clock "
            "error (ppm) = %.3f\n",
            dtS, r.snapshotDopplerUnc * 1e9, 2.0);
        Log(kZone, "Reconstructed epoch cnt = %lu UncMs = %.9f\n",
            static_cast<unsigned long>(m.accumulationCount), unc * 1000.0);
        // Half a millisecond is where rounding to a whole epoch stops being unique. Above it the
        // number stays in the result, but without its valid flag.
        if (unc < 0.0005) {
            m.statusFlags.Add(S::kEpochCountValid);
        } else {
            Log(kZone,
                "Epoch count uncertainty exceeds 0.5 millisecond - invalidating epoch count\n");
        }
    }
    if (r.Has(M::kCodePropagated)) {
        m.statusFlags.Add(S::kPropagated);
        m.dopplerValue = static_cast<int32_t>(std::trunc(r.propagationTimeS * 1000.0));
    }
    if (r.Has(M::kDopplerValid)) {
        m.doppler = r.doppler;
        m.dopplerSigma = r.dopplerUnc;
    }
    if (r.Has(M::kPassThrough)) {
        m.statusFlags.Add(S::kPassedThrough);
    }
    m.prSigmaS = r.codePhaseUncS;
    if (r.Has(M::kCodePeakValid)) {
        m.statusFlags.Add(S::kCodePeakValid);
    }
    // Time of the measured code peak itself; the propagation to the target starts from here.
    double tm = r.timeS + (r.Has(M::kCodePeakValid) ? r.codePhaseOffsetS : 0.0f);

    // A bit is fresh when it was measured at most 180 s before the target time, or at any age
    // while the factory test is active.
    bool fresh = winMgr_ != nullptr && winMgr_->IsFactoryTestActive();
    long ageS = -1;
    if (slot->lastBitMeasureS != LxMeMeasSlot::kNever) {
        ageS = static_cast<long>(timeMs / 1000.0 - slot->lastBitMeasureS);
        fresh = fresh || timeMs / 1000.0 - slot->lastBitMeasureS <= kBitAgeLimitS;
    }
    bool bitState =
        r.Has(M::kBitMeasured) && r.Has(M::kBitLock) && (!needNav || r.Has(M::kNavPolarity));
    if (fresh && bitState) {
        // The time mark restricts just the use for timing. A GLONASS satellite without the mark
        // still gets kBitSynced below.
        if (!lxme_IsGlnsSv(svId) || !glnsTimeMark || r.Has(M::kGlnsTimeMark)) {
            m.statusFlags.Add(S::kBitUsableForTiming);
        }
        m.statusFlags.Add(S::kBitSynced);
    } else if (r.Has(M::kBitMeasured) && !r.Has(M::kBitLock)) {
        Fail(__LINE__);
    }
    Log(kZone, "<GetSigMeas%u><BIT: AGE=%ld(%lu-%f) NEED=%s DSP=%s:%s:%s SIG=%s>\n", svId, ageS,
        static_cast<unsigned long>(timeMs), static_cast<double>(slot->lastBitMeasureS), TF(needNav),
        Label(r, M::kBitMeasured, "BM", "bm"), Label(r, M::kBitLock, "BL", "bl"),
        Label(r, M::kNavPolarity, "NAV", "DCD"), m.Has(S::kBitSynced) ? "BIT" : "bit");

    // Transmit time at the stored epoch count. It stays 0 as long as no frame decoder supplies a
    // system time.
    double base = 0.0;
    bool dayTime = false;
    uint32_t dayMs = 0;
    // The decoders give their time at an epoch count, so without a valid count it cannot be moved
    // to this measurement.
    if (m.Has(S::kEpochCountValid)) {
        if (lxme_IsGpsSv(svId) || lxme_IsQzssSv(svId)) {
            LxMeFrameMgr* frames = slot->GetGpsFrameMgr(svId);
            LxMeTowMeas tow;
            int status = frames != nullptr ? frames->GetTowMeas(&tow, 0) : LXME_FRAME_NOT_SYNCED;
            Log(kZone, "<GetSigMeas %d> Tow[%lu,%lu]\n", svId,
                static_cast<unsigned long>(tow.RcvdSysTime),
                static_cast<unsigned long>(tow.EpochCnt));
            if (status == LXME_FRAME_SYNCED || status == LXME_FRAME_TOW_CONFIRMED) {
                // One week is added in advance so that a small step back does not make the time
                // negative; it is taken off again at the end. Example: time of week 10 s at epoch
                // 5000 and a count of 4000 give 604809, later 9 s. The signed difference also
                // holds when the epoch counter wraps.
                base = (tow.RcvdSysTime + 604800.0) +
                       static_cast<int32_t>(m.accumulationCount - tow.EpochCnt) / 1000.0;
                m.statusFlags.Add(S::kFrameSynced);
                // A time that is synced but not confirmed is used and marks the frame as synced,
                // but the system time is not declared valid.
                if (status == LXME_FRAME_TOW_CONFIRMED) {
                    m.statusFlags.Add(S::kSystemTimeValid);
                    Log(kZone, "SYSTEMTIME valid: %lu %lu\n",
                        static_cast<unsigned long>(tow.RcvdSysTime),
                        static_cast<unsigned long>(tow.EpochCnt));
                } else {
                    Log(kZone, "SYSTEMTIME INVALID: %lu %lu\n",
                        static_cast<unsigned long>(tow.RcvdSysTime),
                        static_cast<unsigned long>(tow.EpochCnt));
                }
            }
        } else if (lxme_IsGlnsSv(svId)) {
            GlonassFrameMgr* frames = slot->GetGlnsFrameMgr(svId);
            uint32_t markEpoch = 0;
            uint8_t syncfound = 0;
            uint8_t timefound = 0;
            uint8_t confirmed = 0;
            if (frames != nullptr &&
                frames->GetSysTime(&markEpoch, &dayMs, &syncfound, &timefound, &confirmed) != 0 &&
                syncfound != 0) {
                m.statusFlags.Add(S::kFrameSynced);
                if (timefound != 0) {
                    dayTime = true;
                    // Same scheme in milliseconds, with one day added in advance.
                    base = (static_cast<double>(dayMs) + 86400000.0 +
                            static_cast<int32_t>(m.accumulationCount - markEpoch)) /
                           1000.0;
                    // A time the decoder has not confirmed itself still becomes valid if it agrees
                    // with the satellite aiding.
                    if (confirmed != 0 ||
                        (winMgr_ != nullptr &&
                         GlnsTimeAgreesWithAiding(base, tm, r.doppler, r.dopplerUnc,
                                                  winMgr_->GetSatAidSet()))) {
                        m.statusFlags.Add(S::kSystemTimeValid);
                    }
                }
            }
        }
        Log(kZone, "<GetSigMeas %d>< framesync %s,systime valid %s\n", svId,
            TF(m.Has(S::kFrameSynced)), TF(m.Has(S::kSystemTimeValid)));
    }

    if (r.Has(M::kCodePeakValid) && !r.Has(M::kDopplerValid)) {
        Log(kZone, "SvId%02d has Peak Valid but not Doppler.\n", svId);
    }
    if (!r.Has(M::kDopplerValid)) {
        m.transmitTimeS = base;
        // There is no rate to propagate with, so the steps toward the target time are skipped.
        return m;
    }
    // Distance from the code peak to the target in seconds; negative when the target lies before
    // the measurement.
    double dt = timeMs / 1000.0 - tm;
    auto propMs = static_cast<int32_t>(std::trunc(dt * 1000.0));
    // Steps under 2 s are not added to the propagation count. A step of 1500 ms alone leaves the
    // propagated flag off, while 2500 ms, or 600 ms already gathered in Merge, turns it on.
    if (std::abs(propMs) >= 2000) {
        m.dopplerValue += propMs;
    }
    if (std::abs(m.dopplerValue) >= 500) {
        m.statusFlags.Add(S::kPropagated);
    }
    // All uncertainties grow with the absolute step, so going back in time widens them just like
    // going forward.
    m.dopplerSigma += kDopplerGrowthPerS * std::fabs(dt);
    m.prSigmaS += std::fabs(dt) * r.dopplerUnc;
    m.carrierPhaseM += m.doppler * kSpeedOfLight * dt;
    // Converts the step from receiver time to satellite time by the Doppler.
    double dtDash = dt / (1.0 - m.doppler);
    double t = base + dtDash;
    if (dayTime) {
        // A decoded day time may not be carried across 10800 s of the day, with one second of
        // margin on each side. The limits 97199 and 97201 include the added day. Example: a mark
        // at 10790 s may be carried to 10798 s but not to 10799 s, and a mark within the margin is
        // refused outright.
        bool invalid = dayMs < 10799000 ? t >= 97199.0 : dayMs <= 10801000 ? true : t <= 97201.0;
        if (invalid) {
            m.statusFlags.Remove(S::kFrameSynced);
            m.statusFlags.Remove(S::kSystemTimeValid);
            // Drops the day time and keeps the bare step, as if the decoder had given none.
            t = dtDash;
        }
    }
    // Passes through a signed type so that a step back becomes the matching wrapped value; the
    // unsigned additions below then subtract.
    auto epochs = static_cast<uint32_t>(static_cast<int32_t>(std::lround(dtDash * 1000.0)));
    m.accumulationCount += epochs;
    m.accumulationValue += epochs;
    if (t >= 0.0) {
        m.transmitTimeS = t;
    } else {
        // A negative time is of use just as a place within the 20-ms bit: -0.005 s becomes 0.015
        // s. It is no longer a system time, so the flag for that goes.
        m.transmitTimeS = PositiveMod(t, 0.02);
        if (!lxme_IsGlnsSv(svId)) {
            m.statusFlags.Remove(S::kFrameSynced);
        }
        m.statusFlags.Remove(S::kSystemTimeValid);
    }
    if (lxme_IsGlnsSv(svId)) {
        // Takes off the day that was added to the base, or the week in the branch below.
        if (m.transmitTimeS >= 86400.0) {
            m.transmitTimeS -= 86400.0;
        }
    } else if (m.transmitTimeS >= 604800.0) {
        m.transmitTimeS -= 604800.0;
    }
    Log(kZoneDetail, "<GetSigMeas %d>< TARGET:%f, MSMTTM:%.8f, PROP:%.8f, EC %lu, SYSTM:%lf\n",
        svId, timeMs, tm * 1000.0, dt, static_cast<unsigned long>(m.accumulationCount),
        m.transmitTimeS);
    return m;
}

// Filters by tracking mode before calling GetSigMeas. Tracking modes and UNKNOWN pass, the two
// acquisition modes need an SNR of at least 7, and other modes or a missing slot are refused. A
// refusal returns the shared result reset for the satellite, so the caller gets a measurement with
// no content rather than null.
const LxMeSigMeas& LxMeMsmtMgr::GetSigMeasForClockModel(uint8_t svId, uint32_t timeMs) {
    LxMeMeasSlot* slot = GetMeasSlot(svId, true);
    uint8_t zone = 11;
    bool accepted = false;
    const char* unit = "";
    double value = 1048576.0;
    uint32_t mode = 0;
    if (slot != nullptr) {
        const LxMeDspMeas& r = slot->meas;
        mode = r.mode;
        unit = "dBm";
        value = r.signalStrengthDbm;
        switch (mode) {
            case LxMeDspMeas::LSS:
            case LxMeDspMeas::PMM:
            case LxMeDspMeas::HSS:
            case LxMeDspMeas::MIXMODE:
            case LxMeDspMeas::BIT2D:
            case LxMeDspMeas::SRCH_2DBIT:
            case LxMeDspMeas::TRK_PREBIT:
            case LxMeDspMeas::TRK_POSTBIT:
            case LxMeDspMeas::TRK_SNIFF:
                accepted = true;
                zone = 175;
                break;
            case LxMeDspMeas::MODE1_HACQ:
            case LxMeDspMeas::MODE1_NOT_HACQ:
                unit = "SNR";
                value = r.acqSnr;
                accepted = r.acqSnr >= 7.0f;
                zone = accepted ? 175 : 14;
                break;
            case LxMeDspMeas::UNKNOWN:
                accepted = true;
                zone = 13;
                break;
            default:
                zone = 14;
                break;
        }
    }
    Log(zone, "GetSigMeasForClockModel(%u) %s%s %.1f mode %u %s\n", svId,
        slot == nullptr ? "null pointer " : "", slot == nullptr ? "<bad>" : unit, value,
        static_cast<unsigned>(mode), accepted ? "accepted" : " REJECTED");
    if (accepted) {
        return GetSigMeas(svId, timeMs, false, false, false);
    }
    // On a refusal the slots are also dumped to the zone of the message, to show what the decision
    // was based on.
    DumpSlots(zone);
    sigMeas_.Reset(svId);
    return sigMeas_;
}

// Ends the epoch. keepPrevious adds the satellites of the previous epoch to the new ones; with
// update off, the collected satellites are dropped without reaching the filter.
void LxMeMsmtMgr::MsmtsComplete(uint32_t timeMs, uint32_t maxPropagationMs, bool keepPrevious,
                                bool update) {
    if (keepPrevious) {
        newReports_.Merge(previousReports_);
    }
    // Saved before the loop empties the new set, so a later call with keepPrevious can bring these
    // satellites back. If keepPrevious is set each time, satellites accumulate until ReleaseSlot
    // removes them.
    previousReports_.Assign(newReports_);
    Log(kZone, "<MsmtsComplete><ENTRY<dT=%li,TargetTm:%li,MaxPropTime:%u,MaxSSValid:%s>\n",
        static_cast<long>(GetMsSinceComplete(timeMs)), static_cast<long>(timeMs),
        static_cast<unsigned>(maxPropagationMs), TF(epochMaxValid_ != 0));
    // Clearing the computed mark makes the first report with a level in the next epoch search the
    // history again.
    epochMaxSs_ = kNoLevelDbm;
    epochMaxValid_ = 0;
    thresholdComputed_ = 0;
    LxMeClkModMgr* clock = winMgr_ != nullptr ? winMgr_->GetClkModMgr() : nullptr;
    LxMeSatAidMgr* aiding = winMgr_ != nullptr ? winMgr_->GetSatAidMgr() : nullptr;
    if (newReports_.IsEmpty()) {
        if (mkf_ != nullptr) {
            // The filter is told about an epoch without measurements too, so that it can follow
            // the time.
            mkf_->NoMeasUpdate(timeMs);
        }
    } else if (!update) {
        newReports_.Clear();
    } else {
        LxSet32 results;
        for (uint8_t sv = 1; sv <= 70; ++sv) {
            if (newReports_.IsNotMember(sv) != 0) {
                continue;
            }
            const LxMeSigMeas& sig = GetSigMeas(sv, timeMs, true, false, false);
            // Must be read before the next call, which overwrites the shared result that sig
            // refers to. The measurement for the clock is copied for the same reason.
            bool bit =
                sig.Has(LxMeSigMeas::kBitSynced) || sig.Has(LxMeSigMeas::kBitUsableForTiming);
            LxMeSigMeas forClock = GetSigMeasForClockModel(sv, timeMs);
            const LxMeSatAid* aid = aiding != nullptr ? aiding->GetSatAid(sv, timeMs) : nullptr;
            // The filter takes a measurement just together with aiding for the satellite. Without
            // it the satellite contributes nothing, but still leaves the new set.
            if (aid != nullptr && mkf_ != nullptr) {
                results.Merge(mkf_->MeasUpdate(timeMs, forClock, *aid, bit));
            }
            newReports_.Remove(sv);
        }
        if (mkf_ != nullptr) {
            // An empty result set means that no satellite gave the filter anything, and the epoch
            // is then treated like one without reports.
            if (!results.IsEmpty()) {
                if (clock != nullptr) {
                    clock->SetMeasTime(timeMs);
                }
                mkf_->EpochUpdate(timeMs, results);
            } else {
                mkf_->NoMeasUpdate(timeMs);
            }
        }
    }
    // GetMsSinceComplete measures from here. It is stored after the log line at the top, which
    // reports the distance to the epoch before.
    lastEpochEndMs_ = timeMs;
    if (clock != nullptr) {
        clock->NotifyDeferred();
    }
}

// Declares a tunnel when no measurement with a level or C/N0 has come for more than kTunnelGapMs,
// and holds the state for some calls after signals return. With detection switched off by
// configuration, the state is cleared on every call.
void LxMeMsmtMgr::UpdateTunnelDetector(const LxMeMsmtSet& set) {
    if ((configFlags_ & kNoTunnelDetectionFlag) != 0) {
        inTunnel_ = 0;
        tunnelCount_ = 0;
        return;
    }
    for (const LxMeSigMeas& m : set.meas) {
        if (m.Has(LxMeSigMeas::kSignalStrengthValid) || m.Has(LxMeSigMeas::kCnoValid)) {
            lastValidMs_ = set.lms;
            lastValidKnown_ = 1;
            break;
        }
    }
    if (lastValidKnown_ != 0 && set.lms < lastValidMs_) {
        Fail(__LINE__);
    }
    Log(kZone,
        "LxMeMsmtMgr::UpdateTunnelDetector CurrTimeStampLms = %lu LastValidTimeStampLms = %lu ",
        static_cast<unsigned long>(set.lms), static_cast<unsigned long>(lastValidMs_));
    // The state ends one call after the counter has reached 0. A counter of 3 goes to 2, 1 and 0
    // in three calls, and the fourth clears the state. This runs before the gap test, so a gap
    // that lasts restarts the counter each time.
    if (tunnelCount_ < 1) {
        inTunnel_ = 0;
    } else {
        --tunnelCount_;
    }
    // Needs a valid measurement at some time before; a receiver that has never seen a signal is
    // not in a tunnel.
    if (lastValidKnown_ != 0 && set.lms > lastValidMs_ + kTunnelGapMs) {
        tunnelCount_ = kTunnelExitEpochs;
        inTunnel_ = 1;
    }
    Log(kZone, "TunCnt %hd InTun %hd\n", tunnelCount_, static_cast<int16_t>(inTunnel_));
}

// Checks that the bit count fits what a frame decoder takes for this kind of satellite; a negative
// limit counts as a failure. SBAS blocks are let through without a limit here.
bool LxMeMsmtMgr::CheckFrameBlock(uint16_t svId, uint32_t bitCount) const {
    if (lxme_IsSbasSv(svId)) {
        return true;
    }
    int limit = LxMeNavBitBlock::MaxBitsForSv(svId);
    if (limit < 0 || bitCount > static_cast<uint32_t>(limit)) {
        Fail(__LINE__);
        return false;
    }
    return true;
}

// Takes the same span of bits in two versions, the FLL one first and the PLL one second, both for
// the same satellite; other pairs are asserted and dropped. GPS and QZSS decoders get both blocks
// one after the other, the GLONASS decoder gets them in one call, and the SBAS decoder gets the
// PLL block alone.
void LxMeMsmtMgr::SetNavBits(const LxMeNavBitBlock& first, const LxMeNavBitBlock& second) {
    if (first.m_usSvId != second.m_usSvId || !first.IsFll() || second.IsFll()) {
        Fail(__LINE__);
        return;
    }
    const uint16_t sv = first.m_usSvId;
    // These two ids are dropped without an assertion, unlike a mismatched pair.
    if (sv == 0 || sv == 255) {
        return;
    }
    LxMeNavBitBlock fll = first;
    LxMeNavBitBlock pll = second;
    fll.ToSlog(nullptr, 0);
    pll.ToSlog(nullptr, 0);
    if (!lxme_IsEngineSv(sv) || !CheckFrameBlock(sv, first.m_ucNumBits) ||
        !CheckFrameBlock(sv, second.m_ucNumBits)) {
        return;
    }
    const auto id = static_cast<uint8_t>(sv);
    int16_t level = 0;
    if (lxme_IsGpsSv(sv) || lxme_IsQzssSv(sv)) {
        LxMeMeasSlot* slot = GetMeasSlot(id, false);
        LxMeFrameMgr* frames = slot != nullptr ? slot->GetGpsFrameMgr(id) : nullptr;
        if (frames != nullptr) {
            frames->Update(first);
            frames->Update(second);
            level = static_cast<int16_t>(slot->meas.cnoDbHz);
        }
    } else if (lxme_IsSbasSv(sv)) {
        LxMeWaasFrameMgr* frames = FindSbasFrameMgr(id);
        if (frames == nullptr) {
            void* memory = sbas_.GetOrAlloc(id);
            if (memory == nullptr) {
                // Only three SBAS satellites are decoded at a time.
                Log(kZone, "SetNavBits SvId%02d: no SBAS frame manager free, block dropped\n", sv);
                return;
            }
            // The decoder is created with the first block of the satellite and stays until Reset
            // for that satellite or until Init.
            frames = new (memory) LxMeWaasFrameMgr();
            frames->SetSink(sink_);
        }
        frames->Update(second);
        // Lookup only: the level serves the transition check below and is not worth evicting
        // another slot.
        LxMeMeasSlot* slot = GetMeasSlot(id, true);
        level = slot != nullptr ? static_cast<int16_t>(slot->meas.cnoDbHz) : 0;
    } else if (lxme_IsGlnsSv(sv)) {
        LxMeMeasSlot* slot = GetMeasSlot(id, false);
        GlonassFrameMgr* frames = slot != nullptr ? slot->GetGlnsFrameMgr(id) : nullptr;
        if (frames != nullptr) {
            frames->Update(first, second);
            level = static_cast<int16_t>(slot->meas.cnoDbHz);
        }
    }
    if (lxme_IsGpsSv(sv) && second.m_ucNumBits > 0) {
        LxMeMsmtFlags record;
        record.value0 = sv;
        // The block's time stamp is the chip's; one outside the receiver's
        // millisecond range gives no time.
        const double stampMs = second.m_dTimeStamp * 1000.0;
        // Start time of the block: the stamp minus 20 ms for each bit. A stamp of 100 s with 50
        // bits gives 100000 - 1000 = 99000 ms.
        record.value1 = stampMs >= 0.0 && stampMs < 4294967295.0
                            ? static_cast<uint32_t>(stampMs) - 20u * second.m_ucNumBits
                            : 0;
        record.value2 = second.m_ucNumBits;
        std::memcpy(record.bytes, second.m_aulData, 8);
        std::memcpy(record.bytes + 8, second.m_aulQuality, 8);
        if (sink_ != nullptr) {
            sink_->SetLtsBit(record);
        }
    }
    // A level of 0 means there is no C/N0 to weigh the transitions with, so the check is left out.
    if (level != 0) {
        CheckLowTransitions(first, level);
        CheckLowTransitions(second, level);
    }
}

// Logs blocks whose bits change suspiciously seldom. Returns the number of changes, or -1 when the
// block is not judged, which is the case for SBAS and for blocks under half the nominal length.
int LxMeMsmtMgr::CheckLowTransitions(const LxMeNavBitBlock& block, int16_t level) const {
    const uint16_t sv = block.m_usSvId;
    if (lxme_IsSbasSv(sv)) {
        return -1;
    }
    const uint32_t nominal = lxme_IsGlnsSv(sv) ? 200 : 100;
    const uint32_t bits = block.m_ucNumBits;
    if (bits < nominal / 2) {
        return -1;
    }
    int changes = 0;
    for (uint32_t i = 1; i < bits; ++i) {
        if (block.DataBit(i) != block.DataBit(i - 1)) {
            ++changes;
        }
    }
    // Below a C/N0 of 32 two changes are added, which moves the block to a milder class. The class
    // picks the log zone: 1 change at level 40 goes to zone 12, at level 30 it counts as 3 and
    // goes to zone 13.
    int weighted = level < 32 ? changes + 2 : changes;
    uint8_t zone = 0;
    if (weighted == 4 || weighted == 5) {
        zone = 14;
    } else if (weighted == 2 || weighted == 3) {
        zone = 13;
    } else if (weighted == 0 || weighted == 1) {
        zone = 12;
    } else if (static_cast<uint32_t>(changes) * 16 < bits) {
        zone = 15;
    }
    if (zone == 0) {
        return changes;
    }
    const char sideLetter = block.IsFll() ? 'F' : 'P';
    const char dataLetter = block.Has(LxMeNavBitBlock::kDataBits) ? 'D' : 'd';
    const char* reliability = block.Has(3) ? "Unreliable" : "OK";
    if (lxme_IsGlnsSv(sv)) {
        Log(zone, "LowTransitionCount sv%02d C/No:%hd %cLL.%c %s %d/%d/%d 0x%08lX:%08lX:%08lX\n",
            sv, level, sideLetter, dataLetter, reliability, changes, static_cast<int>(bits),
            static_cast<int>(nominal), static_cast<unsigned long>(block.m_aulData[0]),
            static_cast<unsigned long>(block.m_aulData[1]),
            static_cast<unsigned long>(block.m_aulData[2]));
    } else {
        Log(zone, "LowTransitionCount sv%02d C/No:%hd %cLL.%c %s %d/%d/%d 0x%08lX:%08lX\n", sv,
            level, sideLetter, dataLetter, reliability, changes, static_cast<int>(bits),
            static_cast<int>(nominal), static_cast<unsigned long>(block.m_aulData[0]),
            static_cast<unsigned long>(block.m_aulData[1]));
    }
    return changes;
}

// Joins pairs of GLONASS symbols into bits, removing the time mark pattern on the way. A symbol
// left without its partner goes to the caller through carry, bit 0 its value and bit 1 its
// quality, and has to come back with the next block. The output is built in a local block and
// stored last.
void LxMeMsmtMgr::ConvertGlnsSymbols(const LxMeNavBitBlock& symbols, LxMeNavBitBlock* bits,
                                     uint8_t* carry, uint8_t stringPosition) {
    LxMeNavBitBlock out;
    out.m_usSvId = symbols.m_usSvId;
    out.m_ucChannel = symbols.m_ucChannel;
    out.m_otFlags = symbols.m_otFlags;
    out.m_ulEpochCnt = symbols.m_ulEpochCnt;
    out.m_ulSecondEpochCnt = symbols.m_ulSecondEpochCnt;
    out.m_dTimeStamp = symbols.m_dTimeStamp;
    int32_t n = symbols.m_ucNumBits;
    // Keeps the symbols plus one carried over within the two arrays, which have kMaxBits + 1
    // entries.
    if (n > static_cast<int32_t>(LxMeNavBitBlock::kMaxBits)) {
        n = LxMeNavBitBlock::kMaxBits;
    }
    // Position of the first symbol within the 200-symbol string, kept in
    // range so that the time-mark lookup below stays inside its 30 symbols.
    int32_t p = ((30 - n + stringPosition) % 200 + 200) % 200;
    uint8_t value[LxMeNavBitBlock::kMaxBits + 1];
    uint8_t quality[LxMeNavBitBlock::kMaxBits + 1];
    int32_t count = 0;
    // An odd position means the block starts with the second half of a pair. The carried symbol is
    // put in front and the position moves back by one, so pairs start at even positions from here
    // on.
    if (p % 2 != 0) {
        value[count] = *carry & 1u;
        quality[count] = (*carry >> 1) & 1u;
        ++count;
        p = (p + 199) % 200;
    }
    for (int32_t i = 0; i < n; ++i) {
        value[count] = static_cast<uint8_t>(symbols.DataBit(static_cast<uint32_t>(i)));
        quality[count] = static_cast<uint8_t>(symbols.QualityBit(static_cast<uint32_t>(i)));
        ++count;
    }
    uint32_t outBits = 0;
    int32_t i = 0;
    for (; i + 1 < count; i += 2) {
        uint32_t a = value[i];
        uint32_t b = value[i + 1];
        // The first 30 symbols of a string carry the time mark, which is taken off by exclusive
        // or. As p is even, p + 1 is at most 29 and stays in the pattern.
        if (p < 30) {
            a ^= (kTimeMarkSymbols >> (31 - p)) & 1u;
            b ^= (kTimeMarkSymbols >> (31 - (p + 1))) & 1u;
        }
        // Regular pairs are 10 for bit 1 and 01 for bit 0. When both symbols are equal, one must
        // be wrong: the first decides, unless it is weak and the second is good. So 00 gives 0, or
        // 1 with a weak first symbol, and 11 gives 1, or 0 with a weak first symbol.
        const bool firstWeak = quality[i] == 0 && quality[i + 1] == 1;
        uint32_t bit = 0;
        if (a == 1 && b == 0) {
            bit = 1;
        } else if (a == 0 && b == 1) {
            bit = 0;
        } else if (a == 0 && b == 0) {
            bit = firstWeak ? 1 : 0;
        } else {
            bit = firstWeak ? 0 : 1;
        }
        out.SetDataBit(outBits, bit);
        // A bit is good when both of its symbols are.
        out.SetQualityBit(outBits, quality[i] == 1 && quality[i + 1] == 1 ? 1 : 0);
        ++outBits;
        p = (p + 2) % 200;
    }
    if (i < count) {
        *carry = static_cast<uint8_t>((value[i] & 1u) | ((quality[i] & 1u) << 1));
        // The last symbol is not part of the output, so count and time stamp move back by its 10
        // ms.
        out.m_ulEpochCnt -= 10;
        out.m_dTimeStamp -= 0.010;
    }
    out.m_ucNumBits = static_cast<uint8_t>(outBits);
    *bits = out;
}

// Compares a decoded GLONASS time of day with the one predicted from aiding. It is used for times
// the decoder has not confirmed itself.
bool LxMeMsmtMgr::GlnsTimeAgreesWithAiding(double baseS, double measTimeS, double doppler,
                                           double dopplerUnc, const LxMeSatAidSet& aid) {
    // An uncertainty of half a day or more cannot contradict any time of day, so the decoded time
    // is accepted.
    if (aid.dayTimeUncS >= 43200.0) {
        return true;
    }
    const auto dt0 = static_cast<float>(measTimeS - aid.refLms / 1000.0);
    // Carries the aided time from its reference to the measurement, scaled by the Doppler and
    // wrapped to one day.
    const double predictedS = PositiveMod(aid.dayTimeS + dt0 * (1.0 + doppler), 86400.0);
    const double toleranceMs =
        std::round((aid.dayTimeUncS + std::fabs(dt0) * dopplerUnc) * 1000.0 + 89.0);
    double differenceMs = std::fabs(PositiveMod(baseS * 1000.0, 86400000.0) - predictedS * 1000.0);
    // Takes the shorter way around midnight: 86399000 ms against 1000 ms differ by 86398000, which
    // becomes 2000.
    if (differenceMs > 43200000.0) {
        differenceMs = 86400000.0 - differenceMs;
    }
    // Example: an aiding uncertainty of 0.5 s and no time since the reference give a tolerance of
    // 500 + 89 = 589 ms, so differences below 5890 ms agree. The base still contains the added
    // day, which the modulo above removes.
    return differenceMs < 10.0 * toleranceMs;
}

// The zone test comes first to spare the walk over all 70 ids when nothing would be written.
void LxMeMsmtMgr::DumpSlots(uint8_t zone) {
    if (!LxUtils::IsLogEnabled(zone)) {
        return;
    }
    Log(zone, "DspMeas[%d] {", static_cast<int>(kSlots));
    for (uint8_t sv = 1; sv <= 70; ++sv) {
        LxMeMeasSlot* slot = SlotAt(sv);
        if (slot == nullptr) {
            continue;
        }
        const LxMeDspMeas& r = slot->meas;
        const char* bit = r.Has(LxMeDspMeas::kBitLock)
                              ? (r.Has(LxMeDspMeas::kNavPolarity) ? ".NV.BM" : ".DC.BM")
                              : ".bl.bm";
        const char* doppler = r.Has(LxMeDspMeas::kCarrierValid)
                                  ? ".CPH"
                                  : (r.Has(LxMeDspMeas::kDopplerValid) ? ".DOP" : ".dop");
        Log(zone, "Slot[%hu] 0x%lu Meas{%u %u %0.3f} Time{%u %lu} %s:%s\n",
            static_cast<uint16_t>(sv),
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(slot)),
            static_cast<unsigned>(r.svId), static_cast<unsigned>(r.channel),
            static_cast<double>(r.signalStrengthDbm), static_cast<unsigned>(slot->bitOffsetMs),
            static_cast<unsigned long>(slot->lastBitMeasureS), bit, doppler);
    }
    Log(zone, "}\n");
}
