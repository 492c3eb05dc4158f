/*
 * Configures the measurement engine, starts processing and then carries out one fixed sequence of
 * steps for each epoch. ProcessEpoch leads: it checks timeouts, runs the filter into epochReport_,
 * updates status and statistics, sends the sentences and the host's report, cleans up requests and
 * renews the aiding. The steps share epochReport_, the pending mask and the oscillator estimate
 * kept by the position engine, so their order matters: output follows the filter, and new aiding
 * follows the cleanup. SyntheticEpoch supplies empty epochs where no measurement brings one.
 */
#include <cstring>
#include <initializer_list>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/frame/LxPeSignal.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxUtils.h"
#include "engine/requests/LxPeMsmtMgr.h"
#include "engine/requests/LxPosEng.h"
#include "engine/requests/LxReqSm.h"

// Receiver start and the per-epoch step of the request state machine.

namespace {

constexpr uint8_t kZone = 14;
constexpr uint8_t kZoneBurst = 159;
constexpr uint8_t kZoneAiding = 175;
constexpr uint8_t kZoneMeas = 79;
// Tested against the bag's active kinds: a match starts aiding in BeginProcessing and selects the
// full filter branch in ProcessEpoch.
constexpr uint32_t kPositionKinds = 0x305f;

// Rounds to the nearest whole ppb, so 2e-6 becomes 2000. The fraction must not be negative and
// must stay below about 65.5 ppm to fit 16 bits.
uint16_t Ppb(double fraction) {
    return static_cast<uint16_t>(fraction * 1e9 + 0.5);
}

// IsNotMember gives 0 for a member, so the comparison is true when the bit is set. With no
// settings a feature counts as off.
bool Feature(const LxSettings* settings, uint32_t bit) {
    return settings != nullptr && settings->GetEnabledFeatures().IsNotMember(bit) == 0;
}

}  // namespace

void LxReqSm::ConfigureMe() {
    if (measEng_ == nullptr || settings_ == nullptr) {
        return;
    }
    // The plan's two figures: the reference clock's tolerance bounds its
    // drift, the second clock's the uncertainty the chip may assume.
    measEng_->SetRefClockParams(settings_->GetClockAHz(), Ppb(settings_->GetClockAUncertainty()),
                                Ppb(settings_->GetClockBUncertainty()));
    measEng_->SetRfType(settings_->GetRfType());
    uint16_t four[4] = {300, 300, 500, 600};
    settings_->GetFourValues(four);
    measEng_->SetPMMSettings(four[0], four[1], four[2], four[3]);
    measEng_->SetRfAtt(static_cast<uint32_t>(settings_->GetRfGainDb()));
    measEng_->SetPadNum(settings_->GetOptionA());
    // The chip link's flow control (mode, XON, XOFF): two bytes and a word.
    measEng_->SpareConfig15(settings_->GetMode3A(), settings_->GetMode3B(), settings_->GetMode3());
    if (HasCntin()) {
        measEng_->SetCntInClockParams(settings_->GetClockBHz(), Ppb(cntinAccuracy_),
                                      cntinDurationMs_);
    }
    measEng_->EnableHahmMode(Feature(settings_, 3) ? 1 : 0);
    measEng_->EnableLowPowerExt(Feature(settings_, 5) ? 1 : 0);
    pmm_.SetGlonassLowPower(Feature(settings_, 9) ? 1 : 0);
    pmm_.SetGlonassAiding(Feature(settings_, 11) ? 1 : 0);
    measEng_->SetAuxBlock(settings_->GetMeParamBlock());
    measEng_->SetAuxFlag(settings_->GetMeParamA());
    measEng_->SetAuxFlagValue(static_cast<uint8_t>(settings_->GetMeParamB()),
                              settings_->GetMeParamC());
    // The configuration's own name, as the host gave it.
    measEng_->SetConfigParameters(settings_->GetName());
}

void LxReqSm::BeginProcessing() {
    // Assistance that arrived before the start is applied first, so the requests become active
    // with it already in place.
    ApplyPendingAsst(true);
    ActivatePendingRequests();
    // A platform test ends the start-up here, with no oscillator or satellite aiding sent.
    if (bag_.HasKind(LX_REQ_PLATFORM_TEST)) {
        return;
    }
    if (HasCntin()) {
        double offset = 0.0;
        double unc = 0.0;
        posEng_->GetOscOff(&offset, &unc);
        // The CNTIN measurement starts only if it can improve the estimate, with a margin of 1
        // ppb. At an accuracy of 100 ppb, an uncertainty of 120 ppb starts it and one of 98 ppb
        // does not. An active CNTIN query also holds it back.
        if (cntinAccuracy_ - 1e-9 < unc && !bag_.HasKind(LX_REQ_QUERY_CNTIN)) {
            posEng_->StartCntin();
        }
        lxpe_Log(kZone, "CNTIN is in frq plan (%.1f, %.1f)\n", unc * 1e9, cntinAccuracy_ * 1e9);
    }
    const LxRequest* factory = FactoryTestRequest();
    // Processing begins when the chip is on, before its first measurement
    // set: the count of its start report is the time the first aiding is for.
    uint32_t lms = 0;
    if (!posEng_->GetCurrentLms(&lms) && !posEng_->GetChipStartLms(&lms)) {
        lms = 0;
    }
    if (factory != nullptr && factory->itemCount == 1) {
        // A factory test starts from an oscillator known well enough for
        // its narrow search: a fresh estimate of 98 ppb at most.
        constexpr double kFreshUnc = 9.8e-8;
        constexpr double kStaleUnc = 5e-7;
        double offset = 0.0;
        double unc = 0.0;
        posEng_->GetOscOff(&offset, &unc);
        // Both limits are exclusive. An uncertainty of 200 ppb is replaced by 98 ppb with the
        // offset kept, while 50 ppb or 600 ppb takes the ordinary path below.
        if (unc > kFreshUnc && unc < kStaleUnc) {
            posEng_->SetOscOff(0, offset, kFreshUnc);
            lxpe_Log(kZone, "OSC Fresh Override for FACTORY TEST\n");
            if (measEng_ != nullptr) {
                // Sent directly, not through UpdateMeOscAiding, so lastOscStamp_ keeps its former
                // value.
                measEng_->SetOscOffsAiding(lms, offset, kFreshUnc);
            }
        } else {
            UpdateMeOscAiding(false);
        }
    } else {
        UpdateMeOscAiding(false);
    }
    if ((bag_.ActiveKinds() & kPositionKinds) != 0) {
        sigAid_.count = 0;
        BeginAiding(lms);
    }
    // The test's aiding comes last, so its own satellites are the final signal aiding sent from
    // here.
    if (factory != nullptr) {
        AidFactoryTest(*factory);
    }
}

// Returns the factory test in the lowest slot, or null if there is none; BeginProcessing relies on
// the null to skip the test's aiding.
const LxRequest* LxReqSm::FactoryTestRequest() const {
    for (int32_t slot = 0; slot < LxPeReqBag::kSlots; ++slot) {
        if (bag_.GetRequestOfSlotKind(slot) == LX_REQ_FACTORY_TEST) {
            return bag_.GetRequestOfSlot(slot);
        }
    }
    return nullptr;
}

// The test's SVs (a GPS SV and a GLONASS channel) as the only signal aiding,
// each with the machine's flag word and bit 14, and their range aiding in
// the test's mode.
void LxReqSm::AidFactoryTest(const LxRequest& request) {
    constexpr uint16_t kTestFlag = 0x4000;
    constexpr uint32_t kModeNoFreshOsc = 4;
    constexpr double kFreshOscUnc = 4e-7;
    sigAid_.count = 0;
    for (uint16_t sv : {request.svNumber, request.glonassSvNumber}) {
        // Either number may be absent, so the list can end with two entries, one or none.
        if (sv == LxRequest::kNoSv || sigAid_.count >= LxMeSigAid::kMaxEntries) {
            continue;
        }
        LxMeSigAidEntry& entry = sigAid_.entries[sigAid_.count++];
        entry.svId = sv;
        entry.flags = static_cast<uint16_t>(sigAidFlags_ | kTestFlag);
    }
    if (measEng_ != nullptr) {
        measEng_->SetSignalAiding(sigAid_);
    }
    double offset = 0.0;
    double unc = 0.0;
    posEng_->GetOscOff(&offset, &unc);
    // Writes the estimate back with the figures just read. Mode 4 skips this, as does an
    // uncertainty of 400 ppb or more.
    if (request.itemCount != kModeNoFreshOsc && unc < kFreshOscUnc) {
        posEng_->SetOscOff(0, offset, unc);
    }
    LxPeRangeAidGen& rangeAid = posEng_->RangeAidGen();
    for (uint32_t i = 0; i < sigAid_.count; ++i) {
        rangeAid.AddTestAid(static_cast<uint8_t>(sigAid_.entries[i].svId), request.itemCount);
    }
    if (measEng_ != nullptr) {
        // The set is sent after the loop because AddTestAid builds up the list it is taken from.
        measEng_->SetSatAidingGps(rangeAid.GetList().GetSatAidSet());
    }
}

// Passes the oscillator estimate to the measurement engine only when its stamp has changed since
// the last call, unless forced. This makes it cheap to call every epoch. If no current count is
// available, the estimate goes out with a time of 0.
void LxReqSm::UpdateMeOscAiding(bool force) {
    double offset = 0.0;
    double unc = 0.0;
    const uint32_t stamp = posEng_->GetOscOff(&offset, &unc);
    if (stamp == lastOscStamp_ && !force) {
        return;
    }
    uint32_t lms = 0;
    if (!posEng_->GetCurrentLms(&lms)) {
        lms = 0;
    }
    if (measEng_ != nullptr) {
        measEng_->SetOscOffsAiding(lms, offset, unc);
    }
    lastOscStamp_ = stamp;
}

void LxReqSm::UpdateFixStatus(const LxPeFixReport& report, uint32_t ephGoodCount,
                              uint32_t selEphCount) {
    const bool valid = report.fixValid != 0;
    // The manager must be updated first, since the members and tracking state read below are its
    // decision for this epoch.
    pmm_.Update(engineMode_, ephGoodCount, selEphCount, valid);
    // The fix state the sentences show: ready while power save is allowed,
    // with the low-power tracking and the GLONASS low power the manager
    // chose for a valid fix.
    const bool lowPowerTracking =
        pmm_.HasMember(LxPePmm::kMemberLowPowerTracking) && pmm_.Tracking() != 0 && valid;
    const bool glonassLowPower = pmm_.HasMember(LxPePmm::kMemberGlonassLowPower) && valid;
    LxPe_FixStatus& fixStatus = posEng_->FixStatus();
    fixStatus.SetFixState(pmm_.IsEnabled(), lowPowerTracking, glonassLowPower);
    // The state goes into the shared report as well, so the sentences and the host's report that
    // follow carry it.
    epochReport_.fixState = fixStatus.Report().fixState;
}

void LxReqSm::OutputNmea(bool force) {
    LxPeReqBag::NmeaExtras extras;
    extras.stats = &pfmStats_;
    extras.force = force;
    extras.tvq = posEng_->Kf()->HasDrSensorData();
    extras.pps = ppsFlag_ != 0;
    const LxPeMsmtMgr* msmtMgr = posEng_->GetMsmtMgr();
    extras.power = msmtMgr != nullptr ? &msmtMgr->GetMsmtSetInfo() : nullptr;
    bag_.OutputNmea(extras);
    // The extras point at the statistics themselves, so the largest change may be cleared only
    // after the sentences are written.
    if (force) {
        pfmStats_.ClearLargestOscChange();
    }
    pfmStats_.SetSwStatus(false);
}

void LxReqSm::FillLinkErrors(LxPeFixReport* report) const {
    const LxMeStatus* status = pfmStats_.MeStatus();
    // With no status yet, the report's words stay as they are, which in ProcessEpoch means as the
    // filter run left them.
    if (status == nullptr) {
        return;
    }
    // The order the host reads them in: malformed packets, packets sent and
    // received, CRC errors and sequence errors each way, bytes each way.
    const uint32_t words[9] = {status->values0[1],       status->activity[0],
                               status->activity[1],      status->errorCounters[0],
                               status->errorCounters[1], status->errorCounters[2],
                               status->errorCounters[3], status->txCounter,
                               status->rxCounter};
    static_assert(sizeof(words) == sizeof(report->reservedWords));
    std::memcpy(report->reservedWords, words, sizeof(words));
}

// The filter's start-up report, once, with the first periodic request's fix
// statistics as soon as that request has accepted a fix.
void LxReqSm::AnalyseFirstData() {
    if (!bag_.HasKind(LX_REQ_PERIODIC) || posEng_->Kf()->AnalysisDone() != 0) {
        return;
    }
    for (int32_t slot = 0; slot < LxPeReqBag::kSlots; ++slot) {
        if (bag_.GetRequestOfSlotKind(slot) != LX_REQ_PERIODIC) {
            continue;
        }
        const LxPeHdlrFixState* stats = bag_.GetHandlerFixState(slot);
        // A count of 0 marks a request that has accepted no fix yet; the check is then repeated at
        // the next epoch.
        if (stats != nullptr && stats->firstAccepted.lms != 0) {
            posEng_->InitialDataAnalysis(*stats);
        }
        // The search ends at the first periodic request, whether or not it had a fix to analyse.
        // Later periodic slots are not tried.
        return;
    }
}

void LxReqSm::ProcessEpoch(uint8_t param) {
    // The epoch's parameter byte is the measurement engine's mode, which
    // the power-mode manager reads.
    SetEngineMode(param);
    uint32_t lms = 0;
    // Without a count the epoch is dropped here: pending bits stay set and timeouts are not
    // advanced until an epoch has one.
    if (!posEng_->GetCurrentLms(&lms)) {
        return;
    }
    // Injected time or position has to be in place before the filter runs below.
    if ((pending_.pendingMask & (LX_PEND_TIME | LX_PEND_FIX)) != 0) {
        ApplyPendingAsst(true);
    }
    // With a measurement engine, timeouts are checked 100 ms ahead once the count reaches 1000: at
    // 5000 they are judged as of 5100.
    const uint32_t now = (measEng_ != nullptr && lms >= 1000) ? lms + 100 : lms;
    bag_.UpdateTimeouts(now);
    bag_.ToSlog(now);

    bool nmea = false;
    const bool positionKinds = (bag_.ActiveKinds() & kPositionKinds) != 0;
    const bool warm1 = warmStandby1_.GetState() != LxHsmTimer::kDisarmed;
    epochReport_.Clear();
    // With no position wanted and the first warm standby timer disarmed, the filter runs with
    // false, and its report reaches the requests only during a factory test. Without a measurement
    // engine the other branch is taken whatever the requests are.
    if (!positionKinds && !warm1 && measEng_ != nullptr) {
        if (IsFactoryTestActive() && posEng_->GetMsmtMgr() != nullptr) {
            // The oscillator is set before the filter runs, so the filter can already work with
            // the value from this epoch's measurements.
            SetOscFromMeas(*posEng_->GetMsmtMgr());
        }
        posEng_->RunFilter(false, &epochReport_);
        FillLinkErrors(&epochReport_);
        if (IsFactoryTestActive()) {
            bag_.SetFixReport(&epochReport_, 0);
            nmea = true;
        }
    } else {
        posEng_->RunFilter(true, &epochReport_);
        FillLinkErrors(&epochReport_);
        AnalyseFirstData();
        bag_.SetFixReport(&epochReport_, 0);
        nmea = true;
    }
    uint32_t ephGood = 0;
    uint32_t selEph = 0;
    SelectionCounts(&ephGood, &selEph);
    UpdateFixStatus(epochReport_, ephGood, selEph);
    posEng_->SensorsEpoch(epochReport_);
    posEng_->OnEpochReport(epochReport_);
    // The statistics of the epoch; their once-a-minute evaluation forces the
    // PFM sentence of this epoch.
    double oscOffset = 0.0;
    double oscUnc = 0.0;
    posEng_->GetOscOff(&oscOffset, &oscUnc);
    pfmStats_.OnOscOffset(oscOffset, oscUnc);
    const LxPeMsmtMgr* msmtMgr = posEng_->GetMsmtMgr();
    const bool forcePfm = msmtMgr != nullptr && pfmStats_.OnEpoch(*msmtMgr) != 0;
    bag_.SetPfmStats(&pfmStats_);

    const bool seededNow = epochReport_.fixValid != 0;
    if (epochReport_.fixValid != 0) {
        posEng_->OnFixReport(epochReport_);
        // The first valid fix saves the memory at once and arms the periodic write; the flag keeps
        // later fixes from doing so again. A delay of 0 turns both off.
        if (nvWrittenAfterFix_ == 0 && config_.nvAfterFixDelayMs != 0) {
            posEng_->WriteNvMem();
            nvWrite_.ArmPeriodic(this, PE2PE_TIME_TO_WRITE_NVMEM, 0, config_.nvAfterFixDelayMs);
            nvWrittenAfterFix_ = 1;
        }
        positionSeeded_ = 1;
    }
    CheckPositionAge(seededNow);
    if ((pending_.pendingMask & LX_PEND_REGEN_AIDING) != 0) {
        if (aiding_ != nullptr) {
            ReportAsstNeeds();
        } else {
            posEng_->RegenerateAiding(lms);
        }
        // Cleared only after the report, because ReportAsstNeeds tests this same bit to see
        // whether the host wants an answer.
        pending_.pendingMask &= ~LX_PEND_REGEN_AIDING;
    }
    bag_.ProcessMeasurements(posEng_->GetMsmtMgr());
    if (nmea) {
        OutputNmea(forcePfm);
    }
    ReportFixToHost(epochReport_);
    bag_.EvaluateFix();
    // The epoch's time-tag error (the filter's, or a decoded time's) becomes
    // the time reference once the epoch's fix is out; the filter and the
    // satellite positions take the move at the next epoch.
    if (posEng_->TimeManager()->IsTimeKnown()) {
        posEng_->TimeManager()->RebaseToCurrentLms();
    }
    // Measurement requests may run without a fix to correct the oscillator, so its offset is then
    // estimated from the Dopplers.
    if ((bag_.HasKind(LX_REQ_MEAS_SINGLE_SHOT) || bag_.HasKind(LX_REQ_MEAS_PERIODIC)) && !seededNow &&
        msmtMgr != nullptr) {
        UpdateOscOsffetAid(*msmtMgr);
    }
    // Finished requests must be gone before AnySlotUsed is asked below, or a slot freed in this
    // epoch would still count as used.
    bag_.Cleanup();
    // In the second warm standby, with no request left, the engine gets an empty signal list. A
    // factory test enters neither branch and so keeps the aiding set by AidFactoryTest.
    if (!IsFactoryTestActive() && !warm1 && warmStandby2_.GetState() != LxHsmTimer::kDisarmed &&
        !bag_.AnySlotUsed() && measEng_ != nullptr) {
        sigAid_.count = 0;
        measEng_->SetSignalAiding(sigAid_);
    } else if (!IsFactoryTestActive()) {
        RunAiding(lms);
    }
    // Placed after the filter and the Doppler estimate, so a change made by either goes out in the
    // same epoch.
    UpdateMeOscAiding(false);
    pfmStats_.RollOver();
    if (measEng_ != nullptr) {
        measEng_->MeasureRefTime();
    }
    Set1HzPhase(epochReport_);
    // The sentences of this epoch are already out, so they showed the PPS flag of the previous
    // run.
    RunPpsAiding();
    posEng_->StartupEvent(8);
    posEng_->OnIntegrityEpoch(lms);
    LogEpochStatus(kZone);
}

void LxReqSm::Set1HzPhase(const LxPeFixReport& report) {
    if (measEng_ == nullptr) {
        return;
    }
    if (report.fixValid == 0) {
        // Losing the fix stops the burst once; burstRunning_ prevents repeated stop commands while
        // there is no fix.
        if (burstRunning_ != 0) {
            measEng_->DataBurstCtrl(0, 0, 0);
            burstRunning_ = 0;
            lxpe_Log(kZoneBurst, "BURST MODE %s!\n", "OFF");
        }
        return;
    }
    uint32_t msOfWeek = 0;
    uint32_t subMsUs = 0;
    uint32_t uncField = 0xFFFFFFFFu;
    if (posEng_->LmsToGps(report.lms, &msOfWeek, &subMsUs, &uncField) && uncField <= 4) {
        // Rounds to the nearest millisecond, then keeps the part within the second. A time of 1999
        // ms and 600 us becomes 2000 and gives 0, already aligned.
        const uint32_t ms = (msOfWeek + (subMsUs >= 500 ? 1 : 0)) % 1000;
        if (report.estimatedAccuracyM < 50.0) {
            if (ms != 0) {
                // Moves to the nearer whole second, so by 500 ms at most: 790 adds 210 to the
                // count and 300 takes 300 off. Working in double keeps a count smaller than ms
                // from wrapping.
                const double target = ms >= 500 ? static_cast<double>(report.lms) + (1000 - ms)
                                                : static_cast<double>(report.lms) - ms;
                measEng_->Set1HzPhaseMs(target);
            }
            // Epochs already on the whole second need no move, but their
            // phase is as settled as a moved one's: without noting it a
            // receiver that happened to start aligned would never be
            // allowed into power save.
            pmm_.NotePhaseSet();
        }
    }
    if (burstRunning_ == 0 && config_.burstEnabled != 0) {
        measEng_->DataBurstCtrl(1, config_.burstBytes[0], config_.burstBytes[1]);
        burstRunning_ = 1;
        lxpe_Log(kZoneBurst, "BURST MODE %s!\n", "ON");
    }
}

void LxReqSm::SyntheticEpoch(uint8_t signal) {
    if (NoMeasEngine()) {
        if (signal == PE2PE_POST_ENTRY_EVENT) {
            // One second before zero in unsigned arithmetic. The entry event goes on to the
            // addition below, which wraps to 0, so the first empty epoch is at 0 and the timer's
            // follow at 1000, 2000 and so on.
            noEngineClockMs_ = static_cast<uint32_t>(-1000);
            engineTick_.ArmPeriodic(this, PE2PE_ME_DISABLED_NO_MEAS, 0, 1000);
            LxUtils* utils = LxUtils::Instance();
            lxpe_Log(167, "LxReqSm::CurrentTime  LmsNow:0  OSTimeNow:%lu\n",
                     utils != nullptr ? utils->GetTimeMs() : 0);
        }
        noEngineClockMs_ += 1000;
        posEng_->InjectEmptyEpoch(noEngineClockMs_);
        return;
    }
    // With a measurement engine, one empty epoch is injected on entry, if a count is known, and
    // other signals are ignored.
    if (signal != PE2PE_POST_ENTRY_EVENT) {
        return;
    }
    uint32_t lms = 0;
    if (posEng_->GetCurrentLms(&lms)) {
        posEng_->InjectEmptyEpoch(lms);
    }
}

void LxReqSm::CheckPositionAge(bool seededNow) {
    constexpr uint32_t kFixGapMs = 60001;
    constexpr int32_t kFreshAgeS = 3599;
    constexpr int32_t kOldAgeS = 3601;
    LxPeRangeAidGen& rangeAid = posEng_->RangeAidGen();
    int32_t ageS = 0;
    // A fix in this epoch, or no position age to judge by, ends a forced state left from earlier
    // epochs.
    if (seededNow || !posEng_->Hub().GetPosMgr().GetPosAgeSec(&ageS)) {
        rangeAid.SetForceNormal(false);
        return;
    }
    const uint32_t sinceFixMs = posEng_->Kf()->GetTimeSinceFix();
    // A position up to 3599 s old needs a gap of 60001 ms since the last fix; from 3601 s on, half
    // of that is enough, so 30001 ms passes and 30000 does not. The doubling is done in 64 bits so
    // that a long gap can't overflow.
    const bool force = (sinceFixMs >= kFixGapMs && ageS <= kFreshAgeS) ||
                       (ageS >= kOldAgeS && 2ull * sinceFixMs >= kFixGapMs);
    if (force) {
        lxpe_Log(kZoneAiding, "ForceNormal: Pos age %lu seconds and last position was %lu seconds ago\n",
                 static_cast<unsigned long>(ageS), static_cast<unsigned long>(sinceFixMs / 1000));
    }
    rangeAid.SetForceNormal(force);
}

void LxReqSm::UpdateOscOsffetAid(const LxPeMsmtMgr& msmtMgr) {
    constexpr double kMaxDopplerUnc = 1.6e-8;
    constexpr double kMaxAidUnc = 9.8e-8;
    const LxSet96& measured = msmtMgr.GetEpochSet();
    if (LxUtils::IsLogEnabled(kZoneMeas)) {
        lxpe_Log(kZoneMeas, "<UpdateOscOsffetAid><DetectedSvids[");
        for (uint16_t sv = 1; sv <= LxPeFixReport::kSvIds; ++sv) {
            if (measured.IsNotMember(sv) == 0) {
                lxpe_Log(kZoneMeas, " %d", sv);
            }
        }
        lxpe_Log(kZoneMeas, "]\n");
    }
    const LxPeSatAidList& aiding = posEng_->RangeAidGen().GetList();
    double sum = 0.0;
    uint32_t count = 0;
    for (uint16_t sv = 1; sv <= 32; ++sv) {
        if (measured.IsNotMember(sv) != 0) {
            continue;
        }
        const LxMeSigMeas* meas = msmtMgr.GetCurrMeas(sv);
        const LxMeSatAid* aid = aiding.Find(sv);
        // Written as a negated comparison so that a sigma that is not a number is rejected too.
        if (meas == nullptr || aid == nullptr || !(meas->dopplerSigma < kMaxDopplerUnc)) {
            continue;
        }
        lxpe_Log(kZoneMeas, "<UpdateOscOsffetAid::GetSigMeas%i><DpUnc=%f>\n", sv,
                 meas->dopplerSigma);
        // What the aiding predicts minus what was measured is taken as the oscillator's offset. A
        // prediction of 1000 ppb against a measured 900 ppb contributes 100 ppb.
        sum += aid->doppler - meas->doppler;
        ++count;
    }
    if (count == 0) {
        return;
    }
    ++oscAidCount_;
    // Each epoch adds its own average, so epochs weigh the same however many satellites they had.
    // Averages of 100 and 60 ppb give an offset of 80 ppb.
    oscAidSum_ += sum / count;
    const double offset = oscAidSum_ / oscAidCount_;
    double current = 0.0;
    double unc = 0.0;
    posEng_->GetOscOff(&current, &unc);
    // The uncertainty is capped at 98 ppb, and a smaller one is kept.
    unc = unc < kMaxAidUnc ? unc : kMaxAidUnc;
    posEng_->SetOscOff(0, offset, unc);
    lxpe_Log(kZoneMeas, "<UpdateOscOsffetAid><OscAiding(%lu)(%f, %f)PPB>\n",
             static_cast<unsigned long>(oscAidCount_), offset * 1e9, unc * 1e9);
}

// Takes the oscillator offset from the first satellite, in number order, with a valid code peak
// and a Doppler sigma below 10 ppb. With no such satellite the estimate is unchanged.
void LxReqSm::SetOscFromMeas(const LxPeMsmtMgr& msmtMgr) {
    constexpr double kMaxDopplerUnc = 1e-8;
    const LxSet96& measured = msmtMgr.GetEpochSet();
    for (uint16_t sv = 1; sv <= LxPeFixReport::kSvIds; ++sv) {
        if (measured.IsNotMember(sv) != 0) {
            continue;
        }
        const LxMeSigMeas* meas = msmtMgr.GetCurrMeas(sv);
        if (meas == nullptr || !meas->Has(LxMeSigMeas::kCodePeakValid) ||
            !(meas->dopplerSigma < kMaxDopplerUnc)) {
            continue;
        }
        // The whole Doppler is put down to the oscillator, as if the signal itself had none. The
        // sign matches UpdateOscOsffetAid with a predicted Doppler of zero.
        posEng_->SetOscOff(0, -meas->doppler, meas->dopplerSigma);
        return;
    }
}
