// The acquisition manager's work while the chip runs: the epoch of every
// heartbeat, the distribution of the aided satellites over the strategies and
// the search objects, and the bookkeeping of the search objects' reports.

#include <cstdio>
#include <cstring>

#include "engine/chip/acq/LxMeAcqMgr.h"
#include "engine/chip/acq/LxMeGroupMgr.h"
#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/frame/LxUtils.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/measurement/LxMeMeasAidFilter.h"

namespace {

// Log zone numbers, passed as the first argument of lxme_Log to choose the log category.
constexpr const char* kModule = "lxme_acqmgr";
constexpr uint8_t kZoneInfo = 127;
constexpr uint8_t kZoneDataBits = 87;
constexpr uint8_t kZoneVlss = 135;
constexpr uint8_t kZoneCall = 14;
constexpr uint8_t kZoneMisc = 39;
constexpr uint16_t kRfTypeGlobalDump = 6;
constexpr uint16_t kGlobalDumpHeartbeats = 5;

// Satellite-aiding flag members read by the dispatch.
constexpr uint32_t kAidCoarse = 4;
// Like kAidCoarse this is a member number for Has(), whereas the kSig constants below are
// ready-made masks for a bitwise test; the two kinds cannot be exchanged.
constexpr uint32_t kAidElevationValid = 7;

// Signal-aiding flag bits.
constexpr uint16_t kSigReset = 1u << 0;
constexpr uint16_t kSigDataBits = 1u << 1;
constexpr uint16_t kSigBitTiming = 1u << 11;
constexpr uint16_t kSigFastReacq = 1u << 12;
constexpr uint16_t kSigMark = 1u << 13;
constexpr uint16_t kSigFlag15 = 1u << 15;

constexpr uint32_t kFeatureNoFastReacq = 1u << 20;

// IsNotMember yields 0 for a member, so the comparison turns the answer round for the callers.
bool Has(const LxSet& set, uint32_t member) {
    return set.IsNotMember(member) == 0;
}

bool IsGlonass(uint32_t sv) {
    return sv >= 52 && sv <= 65;
}

bool IsGps(uint32_t sv) {
    return sv >= 1 && sv <= 32;
}

}  // namespace

// Keeps the main invariant of the manager: a search-object index sits in at most one of setA_,
// setB_ and setW_, and a satellite waits in at most one of the queues aq_ and bq_. The sets hold
// channel indices and the queues satellite ids, so the two groups are compared separately. The
// caller passes its own line number, so that the assert points to the place of the check.
void LxMeAcqMgr::CheckDisjoint(int line) const {
    if (setA_.Intersects(setB_) != 0 || setA_.Intersects(setW_) != 0 ||
        setB_.Intersects(setW_) != 0 || aq_.Members().Intersects(bq_.Members()) != 0) {
        lxme_Assert(kModule, line);
    }
}

// Gives the number of candidates, the reference included, at which FillSingleSv stops adding GPS
// satellites; one GLONASS satellite may still come on top. Without a configuration the type counts
// as 0, which gives 12.
uint8_t LxMeAcqMgr::SingleSvLimit() const {
    const int32_t type = cfg_ != nullptr ? cfg_->rfType : 0;
    switch (type) {
        case 2:
        case 3:
        case 4:
        case 9:
        case 10:
        case 11:
        case 16:
        case 17:
            return 9;
        default:
            return 12;
    }
}

// ---- heartbeat epoch

void LxMeAcqMgr::HeartbeatEpoch(const LxMeRspPacket& packet) {
    bool sentGlobal = false;
    // Only this RF type gets the extra chip-wide command, and only in its first heartbeats, since
    // globalDumps_ stops at the limit. Each of them also asks for the register dumps, even when
    // drDumpDone_ is already set.
    if (cfg_ != nullptr && cfg_->rfType == kRfTypeGlobalDump &&
        globalDumps_ < kGlobalDumpHeartbeats) {
        ++globalDumps_;
        LxMeRawCmd dump(0, 47, false, &asicIf_);
        dump.SendChipWide();
        sentGlobal = true;
    }
    if (drDumpDone_ == 0 || sentGlobal) {
        RequestRegDumps();
    }
    LxMeRawCmd misc(8, 1, false, &asicIf_);
    misc.SendChipWide();
    // The one-shot timer is armed anew by each heartbeat, so its signal stands for a heartbeat
    // that failed to follow in time.
    watchdog_.ArmOneShot(this, AM2AM_WATCHDOG_TIMER, 0, kWatchdogHeartbeatMs);

    ++decimCount_;
    // Integer division: a measurement period of 1000 ms with heartbeats of 200 ms makes every
    // fifth heartbeat an epoch. A zero heartbeat period gives 1 instead of a division by zero, and
    // a measurement period shorter than the heartbeat gives 0, which makes each heartbeat due.
    decimRatio_ =
        heartbeatPeriodMs_ != 0 ? static_cast<uint16_t>(measPeriodMs_ / heartbeatPeriodMs_) : 1;
    bool epochDue = false;
    // The ratio is recomputed on each heartbeat, and the test is not for equality, so a shortened
    // period works at once: with the count at 6, a ratio falling from 10 to 5 makes this heartbeat
    // due.
    if (decimRatio_ <= decimCount_) {
        decimCount_ = 0;
        epochDue = true;
    }
    ProcessHeartbeat(packet);

    const double heartbeatS = cfg_ != nullptr ? cfg_->GetHeartbeatRecord().heartbeatTimeS : 0.0;
    const auto t = static_cast<uint32_t>(heartbeatS * 1000.0);
    uint32_t tick = groupMgr_ != nullptr ? groupMgr_->getTargetTimeLms(t) : t;
    // A converted time behind the previous epoch is not used as it stands; the target is derived
    // again from the last tick plus one heartbeat period.
    if (tick < lastTick_ && groupMgr_ != nullptr) {
        tick = groupMgr_->getTargetTimeLms(heartbeatPeriodMs_ + lastTick_);
    }

    LxMeMsmtSetInfo power;
    power.Clear();
    ComputePwrMeas(power);
    if (aidFilter_ != nullptr) {
        aidFilter_->SetPowerMeas(power);
    }
    stats_.FillStatus(status_);
    if (posEng_ != nullptr) {
        // This status goes out on each heartbeat and still carries the tick stored earlier. When
        // the epoch is due and the tick has moved, a second one follows below with the new tick.
        posEng_->OnMeStatus(status_);
    }
    // Nonzero while either countdown runs. The measurement set and the event at the end of this
    // method both carry it.
    const bool discontinuity = phaseAppliedCountdown_ != 0 || trackModeCountdown_ != 0;

    if (measPeriodCorrectionMs_ != 0) {
        // A positive correction withholds the epoch until the measurement period plus the
        // correction has passed since the last one, with 1 ms of tolerance. With period 1000,
        // correction 200 and 1000 ms elapsed the sum is -200: the epoch is not due and the
        // correction becomes -800, which the next heartbeat clears to 0. The 64-bit cast lets the
        // difference go negative although the tick is unsigned.
        if (measPeriodCorrectionMs_ < 1) {
            measPeriodCorrectionMs_ = 0;
        } else if (static_cast<int64_t>(tick) - lastEpochTick_ - measPeriodMs_ -
                       measPeriodCorrectionMs_ <
                   -1) {
            epochDue = false;
            measPeriodCorrectionMs_ = static_cast<int16_t>(measPeriodCorrectionMs_ - measPeriodMs_);
        }
    }

    // An unchanged tick completes no measurement set, so the same instant is not reported twice
    // and UpdateVlss does not compare a set with itself.
    if (tick != lastTick_ && aidFilter_ != nullptr) {
        LxProfSection section(15);
        LxUtils* utils = LxUtils::Instance();
        if (utils != nullptr) {
            utils->ProfBegin(&section, "ME_AcqMgr_report_", utils->GetTimeUs());
        }
        aidFilter_->MsmtsComplete(tick, measPeriodMs_, epochDue, discontinuity,
                                  flag13Svs_.IsEmpty(), -163.0f, !IsFirstFix());
        status_.values0[0] = tick;
        if (epochDue && posEng_ != nullptr) {
            posEng_->OnMeStatus(status_);
        }
        status_.value3 = 0;
        UpdateVlss(aidFilter_->GetMsmtSet());
        if (utils != nullptr) {
            utils->ProfEnd(&section, 0);
        }
    }

    lastTick_ = tick;
    if (epochDue) {
        // Moves on due epochs only, so that the correction above measures from the last real epoch
        // and not from the last heartbeat.
        lastEpochTick_ = tick;
    }
    // Counts heartbeat time up to the limit. Once the counter has reached it the outer test fails,
    // so the event to the assisted strategy goes out once per run of the counter.
    if (firstFixCounterMs_ < kFirstFixMs) {
        firstFixCounterMs_ += heartbeatPeriodMs_;
        LogFirstFixState();
        if (firstFixCounterMs_ >= kFirstFixMs) {
            lxme_Log(kZoneVlss, "LxMeAcqMgr::IsFirstFix(false)\n");
            DispatchToAsst(AM2AS_FIRST_FIX_REACHED);
        }
    }
    const bool singleSv = aidFilter_ != nullptr && aidFilter_->IsSingleSvAiding();
    // Scan level by heartbeat time: nothing is touched up to 11 s, level 3 holds up to 59999 ms
    // and level 1 after that. At 30000 ms the level is set to 1 and at once raised to 3; at 70000
    // ms it stays 1. The latch scanEnabledSent_ is shared with DispatchChannels, so whichever gets
    // there first sends the event.
    if (!singleSv && powerSave_ == 0 && t > 11000) {
        asst_->SetScanLevel(1);
        asst_->SetEarlyPhase(0);
        if (t <= 59999) {
            asst_->SetScanLevel(3);
            if (scanEnabledSent_ == 0) {
                scanEnabledSent_ = 1;
                DispatchToAsst(AM2AS_SCAN_ENABLED);
            }
        }
    }
    // The parameter tells the power-mode manager that this epoch's set was
    // made while the channels changed task or phase.
    const LxHsmEvent e{ME2ME_LP_NEW_MEAS, static_cast<uint8_t>(discontinuity ? 1 : 0)};
    events_.PostToPmm(&e);
}

// ---- satellite dispatch

void LxMeAcqMgr::DispatchChannels() {
    // The dispatch runs in a fixed order: read the aiding into satellite sets, compare them with
    // the present owners, apply the differences to the search objects, then to the queues, and
    // tell the strategies last. Aided candidates belong to the assisted side (setA_, aq_), the
    // others to the blind side (setB_, bq_), and setW_ holds searches waiting to be killed.
    if (haveSigAid_ == 0 || aidFilter_ == nullptr) {
        return;
    }
    CheckDisjoint(__LINE__);
    extraChannel_ = 0;
    qzssAided_ = 0;

    const uint32_t now = aidFilter_->GetCurrentLms();
    LxSet96 aided;
    if (const LxSet96* set = aidFilter_->GetAidedSvSet(); set != nullptr) {
        aided = *set;
    }
    belowHorizonSvs_.Clear();
    for (uint32_t sv = 1; sv <= 95; ++sv) {
        if (!Has(aided, sv)) {
            continue;
        }
        const LxMeSatAid* aid = aidFilter_->GetSatAid(static_cast<uint16_t>(sv), now);
        if (aid == nullptr) {
            continue;
        }
        const LxSet32& f = aid->statusFlags;
        const bool otherSource =
            Has(f, 1) || Has(f, 2) || Has(f, 3) || Has(f, 5) || Has(f, 6) || Has(f, 7);
        // A satellite with flag 4 and none of the other source flags is dropped from the aided
        // set, which hands it to the blind side as long as it is a candidate.
        if (Has(f, kAidCoarse) && !otherSource) {
            aided.Remove(sv);
        } else if (Has(f, kAidElevationValid) && aid->elevationDeg == -90) {
            // Satellites at -90 degrees are collected for one purpose in this method: while there
            // are any, the blind strategy is not asked to free channels.
            belowHorizonSvs_.Add(sv);
        }
    }

    // UpdateVlss only ever switches the search off; an empty signal-aiding list switches it on
    // again. The remembered levels go too, otherwise the next set would be scored against
    // measurements from before the reset.
    if (sigAid_.count == 0) {
        aidFilter_->Reset(0);
        vlssEnabled_ = 1;
        vlssScore_ = 0;
        std::memset(vlssSvs_, 0, sizeof(vlssSvs_));
        std::memset(vlssLevels_, 0, sizeof(vlssLevels_));
    }

    const bool glonassAllowed = cfg_ == nullptr || cfg_->glonassCapable != 0;
    LxSet96 candidates;
    LxSet96 dataBits;
    LxSet96 resetSet;
    LxSet96 fastReacq;
    LxSet96 bitNeeded;
    LxSet96 powerSaveSet;
    for (uint16_t i = 0; i < sigAid_.count && i < LxMeSigAid::kMaxEntries; ++i) {
        const uint32_t sv = sigAid_.entries[i].svId;
        const uint16_t flags = sigAid_.entries[i].flags;
        // In power save a satellite without aiding is skipped altogether. It then counts as no
        // longer wanted, and its search is ended below.
        if (sv < 1 || sv > 95 || (powerSave_ != 0 && !Has(aided, sv))) {
            continue;
        }
        // A GLONASS satellite is no candidate when the configuration lacks the capability, but its
        // flags are still read below.
        if (!IsGlonass(sv) || glonassAllowed) {
            candidates.Add(sv);
        }
        if (sv >= 33 && sv <= 51 && (flags & kSigDataBits) != 0) {
            dataBits.Add(sv);
            lxme_Log(kZoneDataBits, "AcqMgr: Need data bits for SvId%02d\n", sv);
        }
        if (sv >= 66 && sv <= 70) {
            qzssAided_ = 1;
        }
        if ((flags & kSigFlag15) != 0) {
            aidFlag15_ = 1;
        }
        // Reset takes precedence over fast reacquisition. The latter is honoured only in the first
        // dispatch after new aiding arrived, because newSigAid_ is cleared after the loop;
        // otherwise the standing flag would restart the hold timer in each round.
        if ((flags & kSigReset) != 0) {
            resetSet.Add(sv);
            aidFilter_->Reset(static_cast<uint8_t>(sv));
        } else if (newSigAid_ != 0 && (featureFlags_ & kFeatureNoFastReacq) == 0 &&
                   (flags & kSigFastReacq) != 0) {
            fastReacq.Add(sv);
        }
        if ((flags & kSigBitTiming) != 0) {
            bitNeeded.Add(sv);
        }
        if (powerSave_ != 0) {
            powerSaveSet.Add(sv);
        }
        if ((flags & kSigMark) != 0) {
            // Unlike the local sets of this loop, this one carries over from round to round:
            // nothing here takes a satellite out again.
            flag13Svs_.Add(sv);
        }
    }
    newSigAid_ = 0;

    // A satellite whose bit was measured stays answered while the position
    // engine keeps the request standing: its record still carries the flag,
    // and taking it for a new request would send the track back to bit
    // synchronisation every epoch. A withdrawn request forgets the answer,
    // and so does a measurement that lost the data's polarity (a refinement
    // report between bit synchronisation and track knows none, and the
    // track it hands over to never learns it): the position engine can use
    // no such bit, and only the bit synchronisation gives the polarity back.
    bitMeasuredSvs_.Intersect(bitNeeded);
    // Walks over a copy because the loop removes members from bitMeasuredSvs_ itself.
    const LxSet96 answered = bitMeasuredSvs_;
    answered.ForEachMember([&](uint32_t sv) {
        const LxMeDspMeas* m = aidFilter_ != nullptr
                                   ? aidFilter_->GetSvMeasState(static_cast<uint8_t>(sv))
                                   : nullptr;
        if (m == nullptr || !m->Has(LxMeDspMeas::kBitMeasured) ||
            !m->Has(LxMeDspMeas::kNavPolarity) || !m->Has(LxMeDspMeas::kBitLock)) {
            bitMeasuredSvs_.Remove(sv);
        }
    });
    bitNeeded = LxSet96::And(bitNeeded, LxSet96::Not(bitMeasuredSvs_));
    // The differences must be taken before the member sets are overwritten just below. Search
    // objects then hear about a bit or data request only when it changed, not on each dispatch.
    const LxSet96 bitChanged = LxSet96::Xor(bitNeededSvs_, bitNeeded);
    const LxSet96 dataChanged = LxSet96::Xor(dataBitSvs_, dataBits);
    bitNeededSvs_ = bitNeeded;
    dataBitSvs_ = dataBits;
    powerSaveSvs_ = powerSaveSet;
    const double heartbeatS = cfg_ != nullptr ? cfg_->GetHeartbeatRecord().heartbeatTimeS : 0.0;
    // Up to a heartbeat time of 10 s outside power save, level and phase stay as they are. From
    // there level 3 applies below 20 s and level 1 from 20 s on, while power save forces level 0
    // and the early phase.
    if (powerSave_ == 0 && heartbeatS > 10.0) {
        asst_->SetScanLevel(heartbeatS < 20.0 ? 3 : 1);
        asst_->SetEarlyPhase(0);
    } else if (powerSave_ != 0) {
        asst_->SetScanLevel(0);
        asst_->SetEarlyPhase(1);
    }

    // The latch is set once and not cleared here, so the single-satellite handling goes on even if
    // the filter later reports otherwise, and the event is sent once.
    if (singleSvLatch_ == 0 && aidFilter_->IsSingleSvAiding()) {
        singleSvLatch_ = 1;
        DispatchToAsst(AM2AS_CLKUNC_CHG);
    }
    // Has to run before the ownership comparison, because it replaces the candidates, extends the
    // aided set and rewrites sigAid_.
    if (singleSvLatch_ != 0 && sigAid_.count > 0) {
        FillSingleSv(candidates, aided);
    }

    // Who owns which satellite now.
    LxSet96 as;
    LxSet96 bs;
    LxSet96 ws;
    LxSet96 killable;
    for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
        const bool inA = Has(setA_, i);
        const bool inB = Has(setB_, i);
        const bool inW = Has(setW_, i);
        if (!inA && !inB && !inW) {
            continue;
        }
        const uint8_t sv = SvOfSo(i);
        const bool scan = IsScanSo(i);
        // An ordinary search and a queue entry for the same satellite exclude each other. A scan
        // search is exempt, since its satellite may wait in a queue at the same time.
        if (!scan && (Has(aq_.Members(), sv) || Has(bq_.Members(), sv))) {
            lxme_Assert(kModule, __LINE__);
        }
        (inA ? as : inB ? bs : ws).Add(sv);
        // Only searches that neither scan nor track may be killed on a change of strategy. A
        // tracking one keeps running and merely changes its owner.
        if (!scan && !soCont_.IsTracking(i)) {
            killable.Add(sv);
        }
        if (Has(bitChanged, sv)) {
            DispatchToSo(i, AM2SO_BITNEEDED, Has(bitNeeded, sv) ? 1 : 0);
        }
        if (Has(dataChanged, sv)) {
            DispatchToSo(i, AM2SO_DATABITS_NEEDED, Has(dataBits, sv) ? 1 : 0);
        }
    }

    const LxSet96 asst = LxSet96::Or(as, aq_.Members());
    const LxSet96 blnd = LxSet96::Or(bs, bq_.Members());
    // Newly assisted means a candidate with aiding that the assisted side neither searches nor
    // queues; newly blind is the mirror case. Example: satellite 5 is tracked by a blind search
    // and becomes aided. It enters newAsst and leaveBlnd, is not killable, and so its channel
    // moves from b to a without losing the signal.
    LxSet96 newAsst = LxSet96::And(candidates, aided);
    newAsst = LxSet96::And(newAsst, LxSet96::Not(asst));
    const LxSet96 newBlnd = LxSet96::And(candidates, LxSet96::Not(LxSet96::Or(aided, blnd)));
    // Being a complement, this also holds ids that nobody owns. It takes effect only where it
    // meets a search object or a queue entry. Satellites already waiting to be killed are left
    // out, so they are not killed twice.
    const LxSet96 gone = LxSet96::Not(LxSet96::Or(candidates, ws));
    const LxSet96 leaveAsst = LxSet96::And(asst, LxSet96::Or(newBlnd, gone));
    const LxSet96 leaveBlnd = LxSet96::And(blnd, LxSet96::Or(newAsst, gone));
    // A satellite wanted again while its old search still waits to be killed: the search goes back
    // to the new owner and is spared the kill for changing sides.
    const LxSet96 revive = LxSet96::And(ws, LxSet96::Or(newAsst, newBlnd));
    LxSet96 kill = LxSet96::Or(gone, resetSet);
    kill = LxSet96::Or(kill, LxSet96::And(LxSet96::And(newAsst, killable), LxSet96::Not(revive)));
    kill = LxSet96::Or(kill, LxSet96::And(LxSet96::And(newBlnd, killable), LxSet96::Not(revive)));
    // For scan searches: they are not handed over, so any change for their satellite ends them and
    // puts them in the wait-to-kill set.
    const LxSet96 changing = LxSet96::Or(LxSet96::Or(newAsst, newBlnd), gone);

    // The loop changes copies, so that its tests on the members see the ownership from before this
    // round for each channel.
    LxSet32 a = setA_;
    LxSet32 b = setB_;
    LxSet32 w = setW_;
    for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
        if (!Has(setA_, i) && !Has(setB_, i) && !Has(setW_, i)) {
            continue;
        }
        const uint8_t sv = SvOfSo(i);
        const bool scan = IsScanSo(i);
        // Each hit restarts the 120 s one-shot, so the hold lasts two minutes from the latest
        // request.
        if (Has(fastReacq, sv)) {
            fastReacqHold_ = 1;
            fastReacqTimer_.ArmOneShot(this, AM2AM_PE_FORCE_FAST_REACQ_TOUT, 0, 120000);
            DispatchToSo(i, AM2SO_TUNNEL_FAST_REACQ);
        }
        if (Has(kill, sv) || (scan && Has(changing, sv))) {
            DispatchToSo(i, AM2SO_KILL_IMMD);
        }
        if (Has(newAsst, sv) && !scan) {
            a.Add(i);
        }
        if (Has(leaveAsst, sv)) {
            a.Remove(i);
        }
        if (Has(newBlnd, sv) && !scan) {
            b.Add(i);
        }
        if (Has(leaveBlnd, sv)) {
            b.Remove(i);
        }
        if (Has(gone, sv) || (scan && Has(changing, sv))) {
            w.Add(i);
        }
        if (Has(revive, sv) && !scan) {
            w.Remove(i);
        }
    }
    // A search object sits in one set only: leaving for the wait-to-kill set
    // takes it out of the others.
    a.Intersect(LxSet32::LxSet32Word(~w.GetWord(0)));
    b.Intersect(LxSet32::LxSet32Word(~w.GetWord(0)));
    setA_ = a;
    setB_ = b;
    setW_ = w;
    LxSet96 asAfter;
    for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
        if (Has(setA_, i)) {
            asAfter.Add(SvOfSo(i));
        }
    }
    // Leavers go before the new ones are queued, which keeps a satellite out of both queues for
    // the check at the end.
    aq_.RemoveSet(leaveAsst);

    // New assisted satellites queue by elevation, highest first; those
    // without a known elevation follow.
    const LxSet96 toQueue = LxSet96::And(newAsst, LxSet96::Not(asAfter));
    QueueByElevation(toQueue, now);

    // The blind queue is edited and its strategy told only when its satellites changed. Those with
    // a search object in setB_ after the moves are not queued.
    if (!newBlnd.IsEmpty() || !leaveBlnd.IsEmpty()) {
        LxSet96 bsAfter;
        for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
            if (Has(setB_, i)) {
                bsAfter.Add(SvOfSo(i));
            }
        }
        bq_.RemoveSet(leaveBlnd);
        bq_.AddSet(LxSet96::And(newBlnd, LxSet96::Not(bsAfter)));
        DispatchToBlnd(AM2BL_SVIDSET_CHGD);
    }
    if (!newAsst.IsEmpty() || !leaveAsst.IsEmpty()) {
        const LxSet96 owned = LxSet96::Or(asAfter, aq_.Members());
        // The scan set is cut down to the satellites the assisted side still owns and the cursors
        // start over. Owned GPS and GLONASS satellites outside the scan set then go back to the
        // strategy's queue; other constellations are not requeued for scanning.
        asst_->GetScanSet().Intersect(owned);
        asst_->ResetScanCursors();
        for (uint32_t sv = 1; sv <= 95; ++sv) {
            if (Has(owned, sv) && (IsGps(sv) || IsGlonass(sv)) && !Has(asst_->GetScanSet(), sv)) {
                asst_->RequeueSv(static_cast<uint8_t>(sv), true);
            }
        }
        DispatchToAsst(AM2AS_SVIDSET_CHGD);
    }
    // Sent after the queues are settled, so the blind strategy judges the new aiding against its
    // final queue. It keeps the pointer and no copy, hence later changes to sigAid_ show through
    // to it.
    if (newSigAidForBlind_ != 0) {
        blnd_->SetSigAid(&sigAid_);
        DispatchToBlnd(AM2BL_NEW_SIG_AID);
        newSigAidForBlind_ = 0;
    }
    if (aq_.Count() != 0 && belowHorizonSvs_.IsEmpty()) {
        LxSet96 bsAfter;
        for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
            if (Has(setB_, i)) {
                bsAfter.Add(SvOfSo(i));
            }
        }
        // Blind searches being killed in this round free their channels anyway and are subtracted:
        // with five satellites queued and two such searches, three channels are asked for.
        const int n = aq_.Count() - LxSet96::And(bsAfter, kill).Count();
        if (n != 0) {
            DispatchToBlnd(AM2BL_REQ2FREE_CHNLS, static_cast<uint8_t>(n));
        }
    }
    if (powerSave_ == 0 && heartbeatS > 10.0 && heartbeatS < 20.0 && scanEnabledSent_ == 0) {
        scanEnabledSent_ = 1;
        DispatchToAsst(AM2AS_SCAN_ENABLED);
    }
    UpdateGlnsMiscReg();
    CheckDisjoint(__LINE__);
    // Closing check: whatever the assisted side searches or queues, and whatever the blind side
    // queues, must be among the candidates of this round.
    const LxSet96 owned = LxSet96::Or(LxSet96::Or(asAfter, aq_.Members()), bq_.Members());
    if (!candidates.Contains(owned) && !owned.IsEmpty()) {
        lxme_Assert(kModule, __LINE__);
    }
}

void LxMeAcqMgr::QueueByElevation(const LxSet96& svs, uint32_t now) {
    struct Entry {
        uint8_t sv;
        int16_t elevation;
    };
    // Ids run from 1 to 95, so 96 entries hold all of them without a bounds check.
    Entry withElevation[96];
    uint32_t count = 0;
    for (uint32_t sv = 1; sv <= 95; ++sv) {
        if (!Has(svs, sv)) {
            continue;
        }
        const LxMeSatAid* aid = aidFilter_->GetSatAid(static_cast<uint16_t>(sv), now);
        if (aid != nullptr && Has(aid->statusFlags, kAidElevationValid)) {
            // Insertion keeps the list sorted, highest first; equal elevations
            // keep the id order.
            uint32_t at = count;
            // The strict comparison is what keeps equal elevations in id order: satellite 3 at 40
            // degrees, 7 at 40 and 9 at 60 end up as 9, 3, 7.
            while (at > 0 && withElevation[at - 1].elevation < aid->elevationDeg) {
                withElevation[at] = withElevation[at - 1];
                --at;
            }
            withElevation[at] = {static_cast<uint8_t>(sv), aid->elevationDeg};
            ++count;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        aq_.Add(withElevation[i].sv);
    }
    // Second pass for those without a valid elevation; the membership test skips the ones queued
    // just before.
    for (uint32_t sv = 1; sv <= 95; ++sv) {
        if (Has(svs, sv) && !Has(aq_.Members(), sv)) {
            aq_.Add(sv);
        }
    }
}

// Builds a full search list from a single aided satellite. The first signal-aiding entry is the
// reference, and other satellites receive copies of its satellite aiding and flags under their own
// ids. The caller's sets, sigAid_ and the filter's aiding are all rewritten to match. If the
// filter has no aiding set or the reference is not in it, the method returns before changing any
// of them.
void LxMeAcqMgr::FillSingleSv(LxSet96& candidates, LxSet96& aided) {
    const uint16_t reference = sigAid_.entries[0].svId;
    const uint16_t referenceFlags = sigAid_.entries[0].flags;
    const LxMeSatAidSet* filterSet = aidFilter_->GetSatAidSet();
    if (filterSet == nullptr) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    LxMeSatAidSet set;
    set.Assign(*filterSet);
    int32_t referenceSlot = -1;
    for (uint32_t i = 0; i < LxMeSatAidSet::kMaxEntries; ++i) {
        if (set.entries[i].svId == reference) {
            referenceSlot = static_cast<int32_t>(i);
            break;
        }
    }
    if (referenceSlot < 0) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    candidates.Clear();
    candidates.Add(reference);
    // Remembers the last GLONASS satellite of the list. This has to happen before the count is cut
    // to 1, after which the old entries are overwritten.
    uint16_t lastGlonass = 0;
    if (sigAid_.count > 1) {
        for (uint16_t i = 0; i < sigAid_.count && i < LxMeSigAid::kMaxEntries; ++i) {
            if (IsGlonass(sigAid_.entries[i].svId)) {
                lastGlonass = sigAid_.entries[i].svId;
            }
        }
    }
    sigAid_.count = 1;
    const uint8_t limit = SingleSvLimit();
    uint32_t slot = 0;
    // GPS ids are added in rising order until the count reaches the limit; the next pass then
    // takes the remembered GLONASS satellite, or stops if there is none. With limit 9 and
    // reference 12, ids 1 to 8 bring the count to 9, the GLONASS satellite makes it 10, and the
    // loop condition ends the loop.
    for (uint32_t s = 1; s <= 32 && candidates.Count() <= limit; ++s) {
        if (s == reference) {
            continue;
        }
        uint32_t take = s;
        if (candidates.Count() == limit) {
            if (lastGlonass == 0) {
                break;
            }
            take = lastGlonass;
            lastGlonass = 0;
        }
        // Looks for an unused entry, marked by id 0, and never picks the reference's own. Filling
        // an entry makes its id nonzero, so the next pass moves on by itself; with no entry left
        // the filling ends early.
        while (slot < LxMeSatAidSet::kMaxEntries &&
               (static_cast<int32_t>(slot) == referenceSlot || set.entries[slot].svId != 0)) {
            ++slot;
        }
        if (slot >= LxMeSatAidSet::kMaxEntries) {
            break;
        }
        candidates.Add(take);
        aided.Add(take);
        set.entries[slot].Copy(set.entries[referenceSlot]);
        set.entries[slot].svId = static_cast<uint8_t>(take);
        if (sigAid_.count < LxMeSigAid::kMaxEntries) {
            sigAid_.entries[sigAid_.count].svId = static_cast<uint16_t>(take);
            sigAid_.entries[sigAid_.count].flags = referenceFlags;
            ++sigAid_.count;
        }
    }
    // The edited copy is handed over in one step, so the filter does not see a half-filled set.
    aidFilter_->SetSatAidInfo(set);
}

// ---- search-object reports

void LxMeAcqMgr::OnSrchObjGotEnergy(uint8_t index) {
    if (!Has(setA_, index) && !Has(setB_, index) && !Has(setW_, index)) {
        lxme_Assert(kModule, __LINE__);
    }
    CheckDisjoint(__LINE__);
    const uint8_t sv = SvOfSo(index);
    // Tells the strategy that owns the search. A search in setW_ has no owner any more, so its
    // find is passed to nobody.
    if (Has(setB_, index)) {
        DispatchToBlnd(AM2BL_GOTEGY, sv);
    } else if (Has(setA_, index)) {
        DispatchToAsst(IsScanSo(index) ? AM2AS_GOTEGY_SCAN : AM2AS_GOTEGY, sv);
    }
}

void LxMeAcqMgr::OnSrchObjNoEnergy(uint8_t index) {
    EndSrchObj(index, false);
}

void LxMeAcqMgr::OnSrchObjStopped(uint8_t index) {
    EndSrchObj(index, true);
}

// Common end of a search, whether it found nothing or was stopped. The satellite id is read and
// the strategy told while the object still exists; the index then leaves its set, and Destroy
// comes last because the id is looked up through the object.
void LxMeAcqMgr::EndSrchObj(uint8_t index, bool stopped) {
    if (!Has(setA_, index) && !Has(setB_, index) && !Has(setW_, index)) {
        lxme_Assert(kModule, __LINE__);
    }
    CheckDisjoint(__LINE__);
    const uint8_t sv = SvOfSo(index);
    if (Has(setB_, index)) {
        DispatchToBlnd(stopped ? AM2BL_STOPPED : AM2BL_NOEGYFOUND, sv);
        setB_.Remove(index);
    } else if (Has(setA_, index)) {
        if (IsScanSo(index)) {
            DispatchToAsst(stopped ? AM2AS_STOPPED_SCAN : AM2AS_NOEGYFOUND_SCAN, sv);
        } else {
            DispatchToAsst(stopped ? AM2AS_STOPPED : AM2AS_NOEGYFOUND, sv);
            // An assisted satellite goes back to the queue unless another search object still
            // works on it, which would break the rule that it is not searched and queued at once.
            // Scan and blind searches do not requeue here; their strategies learn of the end from
            // the event.
            if (!soCont_.HasOtherSoForSv(sv, index)) {
                aq_.Add(sv);
            }
        }
        setA_.Remove(index);
    } else {
        setW_.Remove(index);
    }
    soCont_.Destroy(index);
    if (stopped) {
        setP_.Remove(index);
    }
}

void LxMeAcqMgr::OnSearchReport(uint8_t signal, uint8_t index) {
    switch (signal) {
        case SO2AM_KILL_PARTNER: {
            // A search already marked as a partner to be killed may not kill in turn; otherwise
            // two searches for the same satellite could end each other and leave none.
            if (Has(setP_, index)) {
                return;
            }
            const uint8_t sv = SvOfSo(index);
            for (uint8_t j = 0; j < MAX_ECPU_CHANNELS; ++j) {
                if (j == index || !Has(setA_, j) || SvOfSo(j) != sv) {
                    continue;
                }
                // Marked before the broadcast, so that a report coming back from the partner
                // already finds it in setP_. The event goes to the search objects with the
                // partner's index as parameter.
                setP_.Add(j);
                BroadcastToSrchObjs(LxHsmEvent{AM2SO_KILL_PARTNER, j});
            }
            return;
        }
        case SO2AM_SCAN_ENDED: {
            LogSearchSets();
            const uint8_t sv = SvOfSo(index);
            // The scanned satellite leaves the scan set, returns to the assisted strategy's own
            // queue and leaves aq_. The log before and after shows the move.
            asst_->GetScanSet().Remove(sv);
            asst_->RequeueSv(sv, true);
            aq_.Remove(sv);
            LogSearchSets();
            return;
        }
        // Ends the assisted searches other than the reporting one. GLONASS searches get the kill
        // directly, the others through a broadcast that names the index.
        case SO2AM_FACT_TEST_KILL:
            for (uint8_t j = 0; j < MAX_ECPU_CHANNELS; ++j) {
                if (j == index || !Has(setA_, j)) {
                    continue;
                }
                const uint8_t sv = SvOfSo(j);
                const int glonass = IsGlonass(sv) ? 1 : 0;
                if (glonass != 0) {
                    lxme_Log(
                        kZoneCall,
                        "FactoryTest: Event AM2SO_KILL_IMMD for sv%02hd, IS_GLONASS_SVID:%d \n",
                        static_cast<short>(sv), glonass);
                    DispatchToSo(j, AM2SO_KILL_IMMD);
                } else {
                    lxme_Log(kZoneCall,
                             "FactoryTest: Event AM2SO_KILL_SPECIFIC for sv%02hd, "
                             "IS_GLONASS_SVID:%d \n",
                             static_cast<short>(sv), glonass);
                    BroadcastToSrchObjs(LxHsmEvent{AM2SO_KILL_SPECIFIC, j});
                }
            }
            return;
        // featureHold_ works as a count of holders: the first one switches the flag off and the
        // last release switches it on again, if the configuration has the feature. With holders 3
        // and 5, the off command goes out at 3, nothing at 5, and the on command after both have
        // released. A release without a hold sends nothing.
        case DSP2AM_HOLD_FEATURE:
            if (featureHold_.IsEmpty()) {
                LxMeCmdRunFlag off(0, &asicIf_);
                off.SendChipWide();
            }
            featureHold_.Add(index);
            return;
        case DSP2AM_RELEASE_FEATURE: {
            const bool wasHeld = !featureHold_.IsEmpty();
            featureHold_.Remove(index);
            if (wasHeld && featureHold_.IsEmpty() && cfg_ != nullptr && cfg_->featureBit14 != 0 &&
                cfg_->featureOption != 0) {
                LxMeCmdRunFlag on(1, &asicIf_);
                on.SendChipWide();
            }
            return;
        }
        default:
            return;
    }
}

// ---- deferred clock-model events

void LxMeAcqMgr::OnClockModelEvents(uint32_t kind, uint32_t bits) {
    // Bits 1 to 14 each become one event, dispatched in rising order; bit 0 is ignored.
    for (uint8_t k = 1; k <= 14; ++k) {
        if ((bits & (1u << k)) != 0) {
            const LxHsmEvent e{lxme_DeferredEventSignal(k), 0};
            Dispatch(&e);
        }
    }
    // Comes last, so that the events of this batch have been dispatched before the send is
    // triggered.
    if (kind == 2) {
        const LxHsmEvent e{CM2AM_SEND_DEFERED_EVENT, 0};
        Dispatch(&e);
    }
}

void LxMeAcqMgr::OnUserDynamicsChanged(uint8_t flag) {
    if (flag == 1) {
        DispatchToAsst(AM2AS_USER_DYNAMICS_CHANGE);
    }
}

void LxMeAcqMgr::NoteClockAdjust(uint32_t event) {
    // The clock-adjust word keeps the collected events by their numbers:
    // GPS 1..7 in its low byte, GLONASS 8..14 above it, so that the send
    // hands each search object the bits of its own constellation's model
    // (bit 4: the oscillator moved, its frequency windows are stale; bit 6:
    // bit sync, its code windows are).
    if (event >= 1 && event <= 14) {
        clockAdjust_.Add(event);
    }
}

void LxMeAcqMgr::OnDeferredClockEvent(uint8_t signal, uint8_t parameter) {
    (void)signal;
    // GPS and GLONASS numbers for the same event lie seven apart, hence the pairs 5 and 12 here
    // and 3 and 10 below. One message serves both constellations, and the bits are cleared after
    // it.
    if ((deferredEvents_ & ((1u << 5) | (1u << 12))) != 0) {
        DispatchToAsst(AM2AS_CLKUNC_CHG, parameter);
        DispatchToBlnd(AM2BL_CLKUNC_CHG, parameter);
        deferredEvents_ &= ~((1u << 5) | (1u << 12));
    }
    // A deferred event is sent once: a zoom left pending would repeat at
    // every later send.
    if ((deferredEvents_ & ((1u << 3) | (1u << 10))) != 0) {
        DispatchToAsst(AM2AS_CORWTH_ZOOM);
        deferredEvents_ &= ~((1u << 3) | (1u << 10));
    }
    if (!clockAdjust_.IsEmpty()) {
        const uint32_t word = clockAdjust_.GetWord(0);
        // Bits 1 to 7 are the GPS events. The GLONASS events 8 to 14 are shifted down by seven in
        // all, so both kinds of search object read the same bit layout: event 11 is bit 3 after
        // the shift by eight and bit 4 after the doubling.
        DispatchToGpsAsstSrchObjs(LxHsmEvent{AM2SO_CMADJ_EVENT, static_cast<uint8_t>(word & 0xFE)});
        DispatchToGlnsAsstSrchObjs(
            LxHsmEvent{AM2SO_CMADJ_EVENT, static_cast<uint8_t>(((word >> 8) & 0x7F) * 2)});
        clockAdjust_.Clear();
    }
}

// ---- very-low-signal search

void LxMeAcqMgr::UpdateVlss(const LxMeMsmtSet& set) {
    // Scores level jumps between consecutive sets; levels are kept in tenths of a dBm, so -140.0
    // becomes -1400. The local arrays start at zero and replace the members at the end, so a
    // satellite missing from one set has no predecessor in the next and is not scored there.
    uint8_t svs[LxMeMsmtSet::kMaxMeas] = {};
    int16_t levels[LxMeMsmtSet::kMaxMeas] = {};
    for (uint32_t i = 0; i < LxMeMsmtSet::kMaxMeas; ++i) {
        const LxMeSigMeas& m = set.meas[i];
        if (m.svId < 1 || m.svId > 70 || (m.statusFlags.GetWord(0) & 0x200u) == 0) {
            continue;
        }
        svs[i] = static_cast<uint8_t>(m.svId);
        levels[i] = static_cast<int16_t>(m.signalStrengthDbm * 10.0f);
        for (uint32_t k = 0; k < LxMeMsmtSet::kMaxMeas; ++k) {
            if (vlssSvs_[k] != m.svId) {
                continue;
            }
            const int32_t before = vlssLevels_[k];
            const int32_t diff = before > levels[i] ? before - levels[i] : levels[i] - before;
            const int32_t larger = before > levels[i] ? before : levels[i];
            // Counts only changes of more than 1.5 dB, weighted by the stronger of the two levels.
            // A fall from -140.0 to -142.0 dBm gives a difference of 20 and a larger value of
            // -1400, which adds 2; below -156.9 dBm a jump adds nothing.
            if (diff > 15) {
                vlssScore_ = static_cast<uint16_t>(vlssScore_ + (larger >= -1349   ? 5
                                                                 : larger >= -1449 ? 2
                                                                 : larger >= -1569 ? 1
                                                                                   : 0));
            }
            break;
        }
    }
    std::memcpy(vlssSvs_, svs, sizeof(svs));
    std::memcpy(vlssLevels_, levels, sizeof(levels));
    // The score only grows between resets, so for example twenty jumps of weight 5 switch the
    // search off.
    if (vlssScore_ > 99 && vlssEnabled_ != 0) {
        lxme_Log(kZoneVlss, "VLSS disabled\n");
        vlssEnabled_ = 0;
    }
}

// ---- GLONASS RF control and the misc register

void LxMeAcqMgr::UpdateGlnsRfCtl(const LxMeSigAid& aiding) {
    if (glnsRfEnabled_ == 0) {
        return;
    }
    uint8_t on = 0;
    for (uint16_t i = 0; i < aiding.count && i < LxMeSigAid::kMaxEntries; ++i) {
        if (IsGlonass(aiding.entries[i].svId)) {
            on = 1;
        }
    }
    // The registers are written only when the need changes; glnsRfState_ remembers what was last
    // sent.
    if (on == glnsRfState_) {
        return;
    }
    LxMeCmdRegRmw first(0x0038, 34, 255, on != 0 ? 192 : 199, &asicIf_);
    first.SendChipWide();
    LxMeCmdRegRmw second(0x0030, 11, 1, on != 0 ? 1 : 0, &asicIf_);
    second.SendChipWide();
    glnsRfState_ = on;
    lxme_Log(kZoneCall, "PMM::me GLONASS %s +RMW\n", on != 0 ? "ON" : "off");
}

void LxMeAcqMgr::UpdateGlnsMiscReg() {
    if (cfg_ == nullptr || !cfg_->IsChipRevGroupB()) {
        return;
    }
    LxSet96 alive;
    // Without an answer from the channel manager the register and its shadow stay as they are.
    if (chanMgr_.KeepAlive(alive) == 0) {
        return;
    }
    const uint32_t word = alive.GetWord(0);
    // Moves members 10 and 11 of the set to register bits 27 and 28, the two bits of the mask.
    // Member 10 alone gives 0x08000000, both give 0x18000000. The shadow's other bits are kept.
    uint32_t shadow = miscRegShadow_ & ~0x18000000u;
    shadow |= ((word >> 10) & 1u) << 27;
    shadow |= ((word >> 11) & 1u) << 28;
    // No command is sent when both bits already match the shadow, which spares the chip a write on
    // each dispatch.
    if (shadow == miscRegShadow_) {
        return;
    }
    const uint32_t bits = shadow & 0x18000000u;
    LxMeCmdRegRmw command(0x0000, 8, 0x18000000u, bits, &asicIf_);
    command.SendChipWide();
    lxme_Log(kZoneMisc, "Tamsel_gpsMisc +RMW 0x%08lX = (0x%08lX & ~0x%08lX) | 0x%08lX\n",
             static_cast<unsigned long>(shadow), static_cast<unsigned long>(miscRegShadow_),
             0x18000000ul, static_cast<unsigned long>(bits));
    miscRegShadow_ = shadow;
}

// ---- search-set log

void LxMeAcqMgr::LogSearchSets() {
    // Leaves before the line is built, since this method is also called around ordinary reports.
    if (!LxUtils::IsLogEnabled(kZoneInfo)) {
        return;
    }
    char line[512];
    size_t at = 0;
    auto put = [&line, &at](const char* text) {
        // snprintf returns the length the text would have needed, so on overflow the position is
        // held at the last byte. Later calls then have room for the terminator alone, and the line
        // is cut off but stays terminated.
        const int n = std::snprintf(line + at, sizeof(line) - at, "%s", text);
        if (n > 0) {
            at = at + static_cast<size_t>(n) < sizeof(line) ? at + static_cast<size_t>(n)
                                                            : sizeof(line) - 1;
        }
    };
    auto putSv = [&line, &at](uint32_t sv) {
        const int n = std::snprintf(line + at, sizeof(line) - at, " %02u", sv);
        if (n > 0) {
            at = at + static_cast<size_t>(n) < sizeof(line) ? at + static_cast<size_t>(n)
                                                            : sizeof(line) - 1;
        }
    };
    auto putSos = [this, &put, &putSv](const char* label, const LxSet32& set) {
        put(label);
        for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
            // Free channels are skipped, as they have no search object to take a satellite id
            // from.
            if (Has(set, i) && !soCont_.IsFree(i)) {
                putSv(SvOfSo(i));
            }
        }
        put("] ");
    };
    auto putList = [&put, &putSv](const char* label, const LxSvIdList& list) {
        put(label);
        for (int16_t i = 0; i < list.Count(); ++i) {
            putSv(list.At(i));
        }
        put("] ");
    };
    putSos("ASO:[", setA_);
    char scan[24];
    std::snprintf(scan, sizeof(scan), "ASSO%i:[", static_cast<int>(asst_->GetScanLevel()));
    put(scan);
    for (uint32_t sv = 1; sv <= 95; ++sv) {
        if (Has(asst_->GetScanSet(), sv)) {
            putSv(sv);
        }
    }
    put("] ");
    putSos("BSO:[", setB_);
    putSos("W2K:[", setW_);
    putList("AQ:[", aq_);
    put("ASQ:[");
    for (int16_t i = 0; i < asst_->GetQueue().Count(); ++i) {
        putSv(asst_->GetQueue().At(i));
    }
    put("] ");
    put("BQ:[");
    for (int16_t i = 0; i < bq_.Count(); ++i) {
        putSv(bq_.At(i));
    }
    put("]\n");
    lxme_Log(kZoneInfo, "%s", line);
}
