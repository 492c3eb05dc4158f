// The acquisition manager's factory tests: the CW sweep over the chip's
// channels and the platform test of the serial link; and the restore of the
// chip's NVRAM record.

#include <cmath>

#include "engine/chip/acq/LxMeAcqMgr.h"
#include "engine/chip/acq/LxMeGroupMgr.h"
#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/frame/LxCrc8.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/measurement/LxMeMeasAidFilter.h"

namespace {

constexpr const char* kModule = "lxme_acqmgr";
constexpr uint8_t kZoneError = 11;
constexpr uint8_t kZoneCall = 14;
constexpr uint8_t kZonePftInfo = 15;
constexpr uint8_t kZoneTest = 75;

constexpr QStateHandler kTop = &QHsm::Top;
constexpr QStateHandler kOff = LxState<LxMeAcqMgr, &LxMeAcqMgr::Off>;
constexpr QStateHandler kAcqReady = LxState<LxMeAcqMgr, &LxMeAcqMgr::AcqReady>;

constexpr double kGpsCarrierHz = 1.57542e9;
constexpr double kGlonassCarrierHz = 1.602e9;
constexpr double kGlonassStepHz = 562500.0;
constexpr float kSaturatedDbm = 1999.9f;
constexpr float kSaturatedReportDbm = -118.0f;
constexpr float kNoBestDbm = -1000000.0f;
// ReportCwMeas accepts a measurement only when both bits are set; 0x40 alone is not enough.
constexpr uint32_t kCwValidFlags = 0x02 | 0x40;
constexpr uint32_t kCwDrill[] = {21, 0};
constexpr uint32_t kCwReacq[] = {0};
// The channel manager's move inhibit names the test that holds the channels.
constexpr const char kCwInhibitText[] = "CW";
constexpr uint32_t kCwRegisterInitWord = 0xC31;
constexpr uint32_t kCwGainEnable = 0x10000000;

constexpr uint32_t kPftMaxPackets = 200;
constexpr uint32_t kPftMaxTriggers = 10;
constexpr uint8_t kNvRamCheckMask = 0xEC;

double CwCarrierHz(uint8_t code) {
    if (code >= 52 && code <= 65) {
        return kGlonassCarrierHz + (static_cast<int32_t>(code) - 59) * kGlonassStepHz;
    }
    return kGpsCarrierHz;
}

char Tf(bool value) {
    return value ? 'T' : 'F';
}

}  // namespace

// ---- requests

void LxMeAcqMgr::CwTest(int32_t startHz, int32_t endHz, uint32_t stepHz, uint32_t dwell,
                        uint8_t channelCode, uint8_t reportEach) {
    // The sweep is kept as a fraction of the carrier, not in Hz, so the same offset in Hz gives a
    // slightly different fraction on each GLONASS code. On the GPS carrier 1575.42 Hz becomes
    // 1e-6. Only the parameters are stored here; the posted signal leaves the start of the test to
    // the state machine.
    const double carrier = CwCarrierHz(channelCode);
    cw_.startFreq = static_cast<float>(startHz / carrier);
    cw_.endFreq = static_cast<float>(endHz / carrier);
    cw_.stepFreq = static_cast<float>(stepHz / carrier);
    cw_.dwell = dwell;
    cw_.channelCode = channelCode;
    cw_.reportEach = reportEach;
    Post(ME2AM_CW_TEST);
}

// Word 0 selects the test, and only the value 1 is known to PftHeartbeat. PftStep takes the total
// packet count from word 1, the latency from word 2 and the trigger mode from word 5, and does its
// own range limiting, so the words are copied unchecked.
void LxMeAcqMgr::PlatformTest(const uint32_t (&words)[7]) {
    for (uint32_t i = 0; i < 7; ++i) {
        pftRequest_[i] = words[i];
    }
    Post(ME2AM_PLATFORM_TEST);
}

// ---- CW sweep

LxMeCwTestStep LxMeAcqMgr::GetCwTestParams() {
    // Each call hands out the next frequency and moves the shared sweep position on, so it must be
    // called once per search step; an extra call would leave a gap in the sweep. The end frequency
    // is not tested here but in CwChannelBack, before a channel is taken again.
    LxMeCwTestStep step;
    step.frequency = cw_.currentFreq;
    cw_.currentFreq += cw_.stepFreq;
    step.dwell = cw_.dwell;
    step.gps = cw_.IsGps();
    step.timeS = (aidFilter_ != nullptr ? aidFilter_->GetCurrentLms() : 0) / 1000.0;
    step.reportEach = cw_.reportEach;
    return step;
}

void LxMeAcqMgr::ReportCwMeas(uint32_t flags, float signalDbm, double frequency,
                              double secondValue) {
    // The per-measurement report comes before the flag test, so with reportEach set the position
    // engine also sees measurements that do not count towards the final result. Its second
    // argument is 0 here and 1 in the final reports of CwComplete.
    if (cw_.reportEach != 0 && posEng_ != nullptr) {
        posEng_->OnCwTestResult(1, 0, signalDbm, frequency, secondValue, cw_.IsGps() ? 1 : 0);
    }
    if ((flags & kCwValidFlags) != kCwValidFlags) {
        return;
    }
    ++cw_.validCount;
    if (signalDbm >= kSaturatedDbm) {
        // The large negative count keeps CwComplete on its saturated branch even when ordinary
        // measurements follow: it takes 101 further valid ones to bring the count from -100 up to
        // 1.
        cw_.validCount = -100;
        cw_.saturated = 1;
        return;
    }
    // CwEntry starts bestDbm at kNoBestDbm, so the first valid measurement normally wins. The
    // strict comparison keeps the earlier of two equal signals.
    if (signalDbm > cw_.bestDbm) {
        cw_.bestDbm = signalDbm;
        cw_.bestFreq = static_cast<float>(frequency);
        cw_.bestSecond = static_cast<float>(secondValue);
    }
}

// Sends the one final result of a sweep, chosen by validCount. Below 1, a saturated run reports
// success with the fixed -118 dBm and zero frequency, and any other run reports failure; from 1
// up, the strongest measurement is reported. CwExit calls this on every way out of the test, so an
// aborted sweep also gets a final report.
void LxMeAcqMgr::CwComplete() {
    const uint8_t gps = cw_.IsGps() ? 1 : 0;
    if (cw_.validCount < 1) {
        if (cw_.saturated != 0) {
            cw_.bestDbm = kSaturatedReportDbm;
            if (posEng_ != nullptr) {
                posEng_->OnCwTestResult(1, 1, kSaturatedReportDbm, 0.0, 0.0, gps);
            }
            lxme_Log(kZoneCall,
                     "LxMeAcqMgr::CwComplete and Test reported saturated CW signal strengths\n");
            return;
        }
        if (posEng_ != nullptr) {
            posEng_->OnCwTestResult(0, 1, 0.0, 0.0, 0.0, gps);
        }
        lxme_Log(kZoneCall,
                 "LxMeAcqMgr::CwComplete and Test failed to produce any valid CW measurements \n");
        return;
    }
    if (posEng_ != nullptr) {
        posEng_->OnCwTestResult(1, 1, cw_.bestDbm, cw_.bestFreq, cw_.bestSecond, gps);
    }
    lxme_Log(kZoneCall, "LxMeAcqMgr::CwComplete and Test reported valid CW signals \n");
}

// Starts a search on a channel the caller has already reserved. On success the channel number goes
// into cw_.channels and the search object's index into setA_; the two numbers are not
// interchangeable. The line argument lets the assert point at the caller.
bool LxMeAcqMgr::CwCreateOn(int16_t channel, int line) {
    const bool fixed = cfg_ != nullptr && cfg_->GetChipOptionByte() != 0;
    const int16_t index =
        soCont_.Create(channel, cw_.channelCode, 1, kCwDrill, kCwReacq, false, false, 0, false,
                       measPeriodMs_, GetOnTimeMs(), 0xFFFF, fixed);
    if (index < 0) {
        // No search object owns the channel after a failed Create, so it has to be given back here
        // or it would stay reserved.
        chanMgr_.Release(channel);
        lxme_Log(kZoneTest, "CWTest:CreateNormalSrchObj(%d, %d) returned %d\n",
                 static_cast<int>(channel), static_cast<int>(channel + 1), static_cast<int>(index));
        lxme_Assert(kModule, line);
        return false;
    }
    cw_.channels.Add(static_cast<uint32_t>(channel));
    setA_.Add(static_cast<uint32_t>(index));
    return true;
}

void LxMeAcqMgr::CwEntry() {
    // The radio setup below is sent on the first entry only, as long as started stays set. Without
    // a configuration the flag stays clear, so a later entry can still do it.
    if (cw_.started == 0 && cfg_ != nullptr) {
        cw_.started = 1;
        const int32_t kind = cfg_->rfKind;
        // Kinds 7 and 10 get each setup write a second time, to another command code: 0 and 11 for
        // the init word, 15 and 33 for the gain, 10 and 13 for the enable.
        const bool pairRadio = kind == 7 || kind == 10;
        if ((kind == 6 || pairRadio) && cfg_->cwRegisterInit != 0) {
            LxMeRegCmd init(0, 1, &asicIf_);
            init.SetWord(0, kCwRegisterInitWord);
            init.SendChipWide();
            if (pairRadio) {
                LxMeRegCmd second(11, 1, &asicIf_);
                second.SetWord(0, kCwRegisterInitWord);
                second.SendChipWide();
            }
        }
        if (cfg_->cwGain != 0) {
            // A third of cwGain is split over two three-bit fields, with the odd unit going to the
            // upper one. For cwGain 33, v is 11, a is 5 and the upper field 6, so code is 5 | 48 =
            // 0x35. The fields hold the split up to cwGain 44, where v is 14 and both are 7;
            // beyond that the mask drops bits.
            const uint32_t v = cfg_->cwGain / 3u;
            const uint32_t a = v / 2u;
            const uint32_t code = (a | ((v - a) * 8u)) & 0x3Fu;
            LxMeRadioCmd gain(15, 1, &asicIf_);
            gain.SetRegister(0, code);
            gain.SendChipWide();
            LxMeRegCmd enable(10, 1, &asicIf_);
            enable.SetWord(0, kCwGainEnable);
            enable.SendChipWide();
            if (pairRadio) {
                LxMeRadioCmd gain2(33, 1, &asicIf_);
                gain2.SetRegister(0, code);
                gain2.SendChipWide();
                LxMeRegCmd enable2(13, 1, &asicIf_);
                enable2.SetWord(0, kCwGainEnable);
                enable2.SendChipWide();
            }
        }
    }
    watchdog_.ArmOneShot(this, AM2AM_WATCHDOG_TIMER, 0, kWatchdogTestMs);
    asicInit_.SendTestRegisterGroups();
    // The results and the sweep position must be reset before the loop below creates searches:
    // CwCreateOn adds to cw_.channels, and a later Clear would lose those channels and end the
    // bookkeeping that CwChannelBack relies on.
    cw_.validCount = 0;
    cw_.saturated = 0;
    cw_.bestDbm = kNoBestDbm;
    cw_.bestFreq = 0.0f;
    cw_.bestSecond = 0.0f;
    cw_.currentFreq = cw_.startFreq;
    cw_.secondValue = 1.0f;
    cw_.channels.Clear();
    chanMgr_.SetMoveInhibit(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kCwInhibitText)));
    // Takes as many channels as the manager will give, up to MAX_ECPU_CHANNELS; a negative number
    // means there are no more. All of them draw their frequencies from the one shared sweep.
    for (uint8_t n = 0; n < MAX_ECPU_CHANNELS; ++n) {
        const int16_t channel = chanMgr_.Reserve(LxMeChanMgr::kClass1 | LxMeChanMgr::kClass2, 255);
        if (channel < 0) {
            break;
        }
        CwCreateOn(channel, __LINE__);
    }
}

void LxMeAcqMgr::CwExit() {
    // Channels still listed mean that the sweep was cut short by standby, a breakdown or the
    // watchdog. Their searches are killed, and the count of -1 discards any best value so that
    // CwComplete reports failure, or saturation if that was seen. A sweep that ran to its end
    // arrives here with the set empty and keeps its result.
    if (!cw_.channels.IsEmpty()) {
        for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
            if (!soCont_.IsFree(i)) {
                DispatchToSo(i, AM2SO_KILL_IMMD);
            }
        }
        cw_.validCount = -1;
    }
    CwComplete();
    chanMgr_.SetMoveInhibit(0);
    // Counterpart of SendTestRegisterGroups in CwEntry; without it the chip would be left with the
    // test settings.
    asicInit_.SendRegisterGroups();
}

void LxMeAcqMgr::CwChannelBack(uint8_t channel) {
    // A returning channel counts as progress, so the watchdog limits the time between two returns
    // and not the length of the whole sweep.
    watchdog_.ArmOneShot(this, AM2AM_WATCHDOG_TIMER, 0, kWatchdogTestMs);
    if (cw_.channels.IsNotMember(channel) != 0) {
        lxme_Log(kZoneTest, "CWTest: chan missing(%d)\n", static_cast<int>(channel));
        lxme_Assert(kModule, __LINE__);
        return;
    }
    cw_.channels.Remove(channel);
    // currentFreq is the next frequency to be handed out, so once it reaches endFreq no channel is
    // taken again and the set drains. The channel reserved may have another number than the one
    // that came back.
    if (cw_.currentFreq < cw_.endFreq) {
        // The channel came back to the channel manager; it is taken again
        // for the next part of the sweep.
        const int16_t again = chanMgr_.Reserve(LxMeChanMgr::kClass1 | LxMeChanMgr::kClass2, 255);
        if (again >= 0) {
            CwCreateOn(again, __LINE__);
        }
    }
    // Only the last outstanding channel ends the test; leaving earlier would make CwExit treat the
    // sweep as aborted.
    if (cw_.channels.IsEmpty()) {
        Transition(kAcqReady);
    }
}

// Returning nullptr marks an event as handled, while returning kTop passes it on to the parent
// state.
QState LxMeAcqMgr::Test(LxMeAcqMgr& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.CwEntry();
            return nullptr;
        case Q_EXIT_SIG:
            me.CwExit();
            return nullptr;
        // The parameter is a channel number here but a search object index in the two cases below,
        // matching the split between cw_.channels and setA_.
        case SO2AM_CHAVAIL:
            me.CwChannelBack(e->parameter);
            return nullptr;
        case SO2AM_EXHAUSTED:
        case SO2AM_STOPPED:
            me.soCont_.Destroy(e->parameter);
            me.setA_.Remove(e->parameter);
            return nullptr;
        case ME2AS_START_REFTIMECAPTURE:
            if (me.syncInActive_ == 0) {
                LxMeCmdChipWord select(43, 0x44, &me.asicIf_);
                select.SendChipWide();
                LxMeCmdChipWord capture(43, 0x10, &me.asicIf_);
                capture.SendChipWide();
                // If no capture ends the wait, the timeout case below answers the request with
                // zeros, so the requester is not left without a reply.
                me.refTimeTimeout_.ArmOneShot(&me, AM2AM_REFTIME_TOUT, 0, 4000);
            }
            return nullptr;
        case AI2AM_GOT_PACKET_SEQ_OK:
            me.OnReadyPacket(*me.router_.GetRspPacket());
            return kTop;
        case AM2AM_REFTIME_TOUT:
            if (me.posEng_ != nullptr) {
                me.posEng_->OnRefTimeCapture(0.0, 0.0, 0);
            }
            return nullptr;
        case AI2AM_HEARTBEAT:
            me.ProcessHeartbeat(*me.router_.GetRspPacket());
            return nullptr;
        case ME2AM_STANDBY_ASIC:
            // The request is queued again before the transition so that AcqReady receives it and
            // carries it out, after the exit action has closed the sweep.
            me.Post(ME2AM_STANDBY_ASIC);
            me.Transition(kAcqReady);
            return nullptr;
        case AI2AM_COMMUNICATION_BREAKDOWN:
            me.ReportCommBreakdown(false);
            me.Transition(kOff);
            return nullptr;
        case AM2AM_WATCHDOG_TIMER:
            lxme_Log(kZoneTest, "CWTest: watchdog timer!\n");
            me.Transition(kOff);
            return kTop;
        default:
            return kTop;
    }
}

// ---- platform test

uint32_t LxMeAcqMgr::SendPftTriggers(uint32_t count, uint32_t latencyMode) {
    // Mode 1 sends up to kPftMaxTriggers triggers, any other mode one at most: a count of 25 gives
    // 10 or 1, and a count of 0 gives none. The return value is the number sent, which PftStep
    // subtracts from its latency share.
    const uint32_t limit = latencyMode == 1 ? (count < kPftMaxTriggers ? count : kPftMaxTriggers)
                                            : (count == 0 ? 0 : 1);
    for (uint32_t i = 1; i <= limit; ++i) {
        LxMeCmdTrigger trigger(0.0, 0, false, 0, &asicIf_);
        trigger.Send(static_cast<uint8_t>(i));
    }
    return limit;
}

void LxMeAcqMgr::PftStep() {
    const uint32_t latency = pftRequest_[2];
    // Turns the requested latency into a packet count from 1 to 199: 0 and 1 give 1, 50 gives 49,
    // and anything above 200 gives 199.
    const uint32_t l = latency < 2 ? 1 : latency <= kPftMaxPackets ? latency - 1 : 199;
    const uint32_t t = SendPftTriggers(l, pftRequest_[5]);
    const uint32_t r = l - t <= kPftMaxPackets ? l - t : 0;
    uint32_t total = pftRequest_[1];
    total = total == 0 ? 1 : total > kPftMaxPackets ? kPftMaxPackets : total;
    // Writes fill what the triggers and reads leave of the total. With a total of 100, latency 50
    // and mode 1, l is 49, t is 10, r is 39 and w is 51. The logged total counts triggers and
    // reads twice and adds one: 51 + 2 * 49 + 1 = 150.
    uint32_t w = total - (t + r);
    if (w >= kPftMaxPackets) {
        w = kPftMaxPackets;
    }
    for (uint32_t i = 0; i < w; ++i) {
        LxMeCmdRegRmw write(0x0000, 0, 0, 0, &asicIf_);
        write.SendChipWide();
    }
    for (uint32_t i = 0; i < r; ++i) {
        LxMeRawCmd read(8, 1, false, &asicIf_);
        read.SendChipWide();
    }
    lxme_Log(kZonePftInfo, "PFT: PacketCounts Latency:%d TxCount:%d RxCount:%d+1 Total:%d\n",
             static_cast<int>(t), static_cast<int>(w), static_cast<int>(r),
             static_cast<int>(w + 2 * (t + r) + 1));
}

// The first value read becomes the reference and each later one is compared with its predecessor,
// since the reference is replaced every time. A lasting change is thus logged once, while a single
// odd value is logged twice, going and coming back. A packet without words counts as 0.
void LxMeAcqMgr::CheckMiscRegRead(const LxMeRspPacket& packet) {
    const uint32_t value = packet.GetWordCount() > 0 ? packet.GetWord(0) : 0;
    if (miscRegKept_ == 0) {
        lxme_Log(kZoneCall, "PFT: MiscReg is 0x%08lX \n", static_cast<unsigned long>(value));
    } else if (value != miscRegValue_) {
        lxme_Log(kZoneError, "PFT: MiscReg read error 0x%08lX expected 0x%08lX\n",
                 static_cast<unsigned long>(value), static_cast<unsigned long>(miscRegValue_));
    }
    miscRegKept_ = 1;
    miscRegValue_ = value;
}

// The codes listed by number are tolerated during the test and logged in the info zone; an
// unlisted code goes to the error zone. Neither changes any state.
void LxMeAcqMgr::OnPftPacket(const LxMeRspPacket& packet) {
    const uint32_t code = packet.GetCode();
    switch (code) {
        case 0x4108:
            CheckMiscRegRead(packet);
            return;
        case 0x310D:
        case 0x2F1C:
        case 0x310A:
        case 0x510F:
        case 0x5121:
            lxme_Log(kZonePftInfo, "PFT: slightly unexpected packet 0x%x[%d]\n", code,
                     static_cast<int>(packet.GetWordCount()));
            return;
        default:
            lxme_Log(kZoneError, "PFT: totally unexpected packet 0x%x[%d]\n", code,
                     static_cast<int>(packet.GetWordCount()));
            return;
    }
}

void LxMeAcqMgr::PftHeartbeat(const LxMeRspPacket& packet) {
    // From the first heartbeat on, the watchdog runs with the heartbeat limit in place of the test
    // limit set on entry, so missing heartbeats end the test.
    watchdog_.ArmOneShot(this, AM2AM_WATCHDOG_TIMER, 0, kWatchdogHeartbeatMs);
    if (pftRequest_[0] == 1) {
        PftStep();
    } else {
        lxme_Log(kZoneError, "PFT: unknown test\n");
    }
    platformTest_ = 1;
    agcSkip_ = 1;
    ProcessHeartbeat(packet);
    stats_.FillStatus(status_);
    if (posEng_ != nullptr) {
        posEng_->OnMeStatus(status_);
    }
    if (aidFilter_ != nullptr) {
        const double heartbeatS = cfg_ != nullptr ? cfg_->GetHeartbeatRecord().heartbeatTimeS : 0.0;
        // heartbeatTimeS is in seconds and the target time in milliseconds, so 12.5 s becomes
        // 12500. Without a group manager this value is used unconverted.
        const auto t = static_cast<uint32_t>(heartbeatS * 1000.0);
        const uint32_t tick = groupMgr_ != nullptr ? groupMgr_->getTargetTimeLms(t) : t;
        aidFilter_->MsmtsComplete(tick, measPeriodMs_, true, false, true, -200.0f, true);
    }
}

QState LxMeAcqMgr::PlatformTestState(LxMeAcqMgr& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.watchdog_.ArmOneShot(&me, AM2AM_WATCHDOG_TIMER, 0, kWatchdogTestMs);
            if (me.pftRequest_[0] == 1) {
                me.platformTest_ = 1;
                me.stats_.SetLatencyLogging(true);
            }
            return nullptr;
        case Q_EXIT_SIG:
            if (me.pftRequest_[0] == 1) {
                me.platformTest_ = 0;
            }
            return nullptr;
        case AI2AM_HEARTBEAT:
            me.PftHeartbeat(*me.router_.GetRspPacket());
            return nullptr;
        case AI2AM_GOT_PACKET_SEQ_OK:
            me.OnPftPacket(*me.router_.GetRspPacket());
            return kTop;
        case ME2AM_STANDBY_ASIC:
            // As in the CW test, the request is queued again for AcqReady to act on.
            me.Post(ME2AM_STANDBY_ASIC);
            me.Transition(kAcqReady);
            return nullptr;
        case AI2AM_COMMUNICATION_BREAKDOWN:
            lxme_Log(kZoneError, "PFT: Communication breakdown!!! \n");
            if (me.posEng_ != nullptr) {
                me.posEng_->ChipCommunicationFailure();
            }
            me.Transition(kOff);
            return nullptr;
        case AM2AM_WATCHDOG_TIMER:
            lxme_Log(kZoneTest, "PFT: watchdog timer!\n");
            me.Transition(kOff);
            return kTop;
        default:
            return kTop;
    }
}

// ---- NVRAM restore

void LxMeAcqMgr::SetNvmem(uint32_t timeMs, const uint32_t words[2], bool invalidate) {
    if (cfg_ == nullptr || words == nullptr) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    const LxMeHeartbeatRec& heartbeat = cfg_->GetHeartbeatRecord();
    // Carries the heartbeat's second time forward to timeMs, in units of 1/4096 s. With timeMs
    // 12500, a heartbeat at 12.0 s and a second time of 100.0 s, the count is 100.5 * 4096 =
    // 411648.
    double count = (timeMs / 1000.0 - heartbeat.heartbeatTimeS + heartbeat.secondTimeS) * 4096.0;
    // A negative value must not reach the conversion to an unsigned integer below.
    if (count < 0.0) {
        count = 0.0;
    }
    const auto rounded = static_cast<uint64_t>(std::floor(count + 0.5));
    // The count is split at bit 8: 411653 puts 1608 in word 3 and its low byte 5 in word 2 as
    // 0x05000000.
    uint32_t record[4] = {words[0], words[1], 0, static_cast<uint32_t>(rounded >> 8)};
    record[2] = static_cast<uint32_t>(rounded & 0xFFu) << 24;

    // The stored flags are read before binCtr and binDir are changed below, so that the log can
    // show old and new values side by side.
    const bool storedErr = cfg_->IsNvBinErr();
    const bool storedCtr = cfg_->IsNvBinCtr();
    const bool storedDir = cfg_->IsNvBinDir();
    const int8_t snr = cfg_->signedByte;
    const bool newErr = snr < -2;
    const double storedCount = cfg_->GetNvTime() * 4096.0;
    if (storedErr || count / 32768.0 - storedCount / 4096.0 > 120.0) {
        // Clears the counter flag and turns the direction flag to the opposite of the stored one;
        // otherwise both go into the record as cfg_ holds them.
        cfg_->binCtr = 0;
        cfg_->binDir = storedDir ? 0 : 1;
    }
    // With binCtr 0, binDir 1 and an snr of -3 the flags are 2 | 4 = 6; an snr of -2 would leave
    // the error bit clear.
    record[2] |= (cfg_->binCtr != 0 ? 1u : 0u) | (cfg_->binDir != 0 ? 2u : 0u) | (newErr ? 4u : 0u);
    lxme_Log(kZoneCall,
             "<LxMeasEng::SetNvmem>[snr=%d][bBinErr=%c/%c][bBinCtr=%c/%c][bBinDir=%c/%c]\n",
             static_cast<int>(snr), Tf(storedErr), Tf(newErr), Tf(storedCtr), Tf(cfg_->binCtr != 0),
             storedDir ? '+' : '-', cfg_->binDir != 0 ? '+' : '-');

    uint8_t crc = 0;
    lxutl_Crc8Init(&crc);
    // The CRC covers all four words, flags included, while the check byte is still zero. Anything
    // that recomputes it must clear bits 8 to 15 of word 2 first, and a field changed after this
    // point would no longer match.
    lxutl_Crc8UpdateWords(&crc, record, 4);
    uint32_t check = static_cast<uint8_t>(lxutl_Crc8Get(&crc) ^ kNvRamCheckMask);
    if (invalidate) {
        // Inverting all eight bits guarantees a mismatch while the rest of the record stays as it
        // would be in a valid one.
        check ^= 0xFFu;
    }
    record[2] |= check << 8;

    LxMeCmdNvramWrite command(0, record, 4, &asicIf_);
    command.SendChipWide();
    // The configuration gets the same four words that were sent to the chip, including an inverted
    // check byte when invalidate is set.
    cfg_->NvRamRd(0, 4, record);
}
