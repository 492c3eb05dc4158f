/*
 * Runs a re-acquisition task as a small state machine on one channel. Entering Running reads the
 * acquisition window and sends the zoom, period and trigger commands; a trigger packet then opens
 * a set of expected packets, and the set is evaluated once complete. The channel timer is rearmed
 * at these stages, so silence ends the task as a bad SNR packet or too many results do: no energy
 * is reported and the task parks until it is killed. The two free functions do time arithmetic
 * that the power-mode tracking task uses as well.
 */
#include "engine/tracking/LxDspPm1Reacq.h"

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/chip/pmm/LxMeChipTables.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/measurement/LxMeAcqWindow.h"

namespace {
constexpr uint8_t kZone = 127;
}  // namespace

// 45 leaves a rest of 5 and becomes 60, while 40 stays 40. The sum is formed in 32 bits and
// clamped to 65535, so a value near the top of the range cannot wrap to a tiny one in the cast.
uint16_t lxdsp_AlignTo20Ms(uint16_t ms) {
    const uint32_t rest = ms % 20u;
    const uint32_t aligned = rest == 0 ? ms : ms + (20u - rest);
    return static_cast<uint16_t>(aligned > 65535u ? 65535u : aligned);
}

// With 100 ms of correlation in a 1000 ms interval the result is 80, or 100 for rfType 3. The
// product is formed in 32 bits before the division, and a zero interval returns 0 instead of
// dividing by it.
uint16_t lxdsp_PmmBlocksPerInterval(uint16_t corrTimeMs, uint16_t reportIntervalMs,
                                    int32_t rfType) {
    if (reportIntervalMs == 0) {
        return 0;
    }
    const uint32_t rate = rfType == 3 ? 1000u : 800u;
    return static_cast<uint16_t>(static_cast<uint32_t>(corrTimeMs) * rate / reportIntervalMs);
}

LxDspPm1Reacq::LxDspPm1Reacq(LxDspChanAdapter* adapter, const LxSet32& options,
                             uint16_t reportIntervalMs, uint16_t corrTimeMs)
    : LxDspBase(0, kZone, adapter, options, &LxDspPm1Reacq::Initial),
      reportIntervalMs_(reportIntervalMs),
      reportIntervalCopyMs_(reportIntervalMs),
      corrTimeMs_(corrTimeMs) {
    algorithm_ = kAlgorithm;
    chipAlgorithm_ = lxme_ecpu_algo_code(kAlgorithm);
}

void LxDspPm1Reacq::StartTask() {
    Start(adapter_->GetChannel(), QueueStorage(), kQueueLength, nullptr);
    RegisterChannel();
}

// Sends nothing itself: it only names Running as the first state, whose entry action does the
// set-up.
QState LxDspPm1Reacq::Initial(QHsm* me, const LxHsmEvent*) {
    static_cast<LxDspPm1Reacq*>(me)->InitTransition(kRunning);
    return nullptr;
}

uint16_t LxDspPm1Reacq::GetNumBlocksPerMsmtIntvl() {
    return lxdsp_PmmBlocksPerInterval(corrTimeMs_, reportIntervalMs_, Cfg().rfType);
}

// The zoom set-up and the period go out before the trigger that starts the correlation. The block
// count uses the raw correlation time but the trigger lead uses the aligned one: 90 ms at a
// coherent length of 5 gives 18 blocks and a lead of 100 ms.
void LxDspPm1Reacq::StartReacq(double t, double d, uint8_t* coherentLength) {
    coherentLength_ = IsSbas() ? 1 : 5;
    *coherentLength = coherentLength_;
    coherentBlocks_ = static_cast<uint16_t>(corrTimeMs_ / coherentLength_);
    alignedCorrTimeMs_ = lxdsp_AlignTo20Ms(corrTimeMs_);
    M1Zoom(coherentLength_, coherentBlocks_, d, false);
    SendReacqPeriod(coherentLength_);
    // The trigger lies one correlation time before the aiding time, shortened
    // by the signal's Doppler.
    SendTrigger(t - (alignedCorrTimeMs_ / 1000.0) * (1.0 - d), 0, false, 0);
}

void LxDspPm1Reacq::SendReacqPeriod(uint8_t coherentLength) {
    LxMeAsicIf* asicIf = adapter_->GetAsicIf();
    if (asicIf == nullptr || coherentLength == 0) {
        return;
    }
    // The period is counted in coherent intervals, so 1000 ms at a length of 5 is sent as 200. A
    // zero length has already returned above, which keeps this division defined.
    LxMeCmdPair16 period(reportIntervalMs_ / coherentLength, 0, asicIf);
    period.Send(static_cast<uint8_t>(channel_));
}

void LxDspPm1Reacq::ReportIfStrong() {
    if (snr_ > 6) {
        ReportM1Zoom(bitSynchronised_, false);
        PostToSearchObject(DSP2SO_M1EGY, 255);
    }
}

void LxDspPm1Reacq::EvaluateResult() {
    bool invalid = false;
    uint32_t magMean = 0;
    uint32_t pwrMean = 0;
    uint16_t second = 0;
    uint32_t r;
    if (zoomMode_ != 0) {
        float raw = 0.0f;
        r = CalculateMode1SnrZoom(&invalid, &magMean, &pwrMean, &second, &raw);
    } else {
        r = CalculateMode1SnrNorm(&invalid, &magMean, &pwrMean, &second);
    }
    // A return below 2 overrides the SNR with 1, which is under the threshold in ReportIfStrong:
    // the result still counts but is not reported.
    if (r < 2) {
        snr_ = 1;
    }
    ReportIfStrong();
    ArmChannelTimer(reportIntervalMs_ * 3u + 1500u);
    // The test uses the count before the increment, so with a limit of 12 the fourteenth result
    // ends the task. A strong result does not restart the count; only entering Running does.
    const uint16_t before = resultCounter_;
    ++resultCounter_;
    if (before > kMaxResults) {
        ReportNoEnergy();
        Transition(kWaitHereToBeKilled);
    }
}

QState LxDspPm1Reacq::Running(LxDspPm1Reacq& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            me.reportIntervalCopyMs_ = me.reportIntervalMs_;
            // The first wait is longer than the later ones, five intervals instead of three: at
            // 1000 ms it is 6500 ms against 4500 ms.
            me.ArmChannelTimer(me.reportIntervalMs_ * 5u + 1500u);
            LxMeAcqWindow window;
            me.ReadAcqWindow(me.adapter_->GetTargetTimeLms(), LxSet32(), &window);
            me.bitSynchronised_ = window.Has(LxMeAcqWindow::kTimeTagBitAligned);
            uint8_t coherent = 0;
            me.StartReacq(TriggerTimeOf(window), window.dopplerCentre, &coherent);
            me.RecordStart(window);
            me.resultCounter_ = 0;
            return nullptr;
        }
        case DSP2DSP_CHAN_TIMEOUT:
            me.ReportNoEnergy();
            me.Transition(kWaitHereToBeKilled);
            return nullptr;
        case AI2DSP_GOT_PACKET_SEQ_OK: {
            const LxMeRspPacket* packet = me.CurrentPacket();
            if (packet == nullptr) {
                return nullptr;
            }
            switch (packet->GetCode()) {
                case 0x2106:
                    // A trigger packet starts a new result. The old presence flags and packet mask
                    // are cleared before the three expected packets are marked, so leftovers from
                    // an earlier result cannot complete this one.
                    me.carrierRegPresent_ = 0;
                    me.peakRegPresent_ = 0;
                    me.ncRegPresent_ = 0;
                    me.ProcessTrig(*packet);
                    me.ResetPacketMask();
                    me.SetPending(kExpectCorrVec);
                    me.SetPending(kExpectCorRegs);
                    me.SetPending(kExpectSnr);
                    me.ArmChannelTimer(me.reportIntervalMs_ * 3u + 1500u);
                    return nullptr;
                case 0x210D:
                    if (me.ProcessSNR(*packet) != 2) {
                        me.KillChannel();
                        me.ReportNoEnergy();
                        me.Transition(kWaitHereToBeKilled);
                        return nullptr;
                    }
                    break;
                case 0x8723:
                    me.ProcessZoomPeak(*packet);
                    break;
                case 0x890D:
                    me.ProcessRegisters(*packet);
                    break;
                default:
                    break;
            }
            // Reached after every packet that has not returned above, so the packets of a set may
            // arrive in any order and the last one triggers the evaluation.
            if (me.AllPacketsReceived()) {
                me.EvaluateResult();
            }
            return nullptr;
        }
        default:
            break;
    }
    return &QHsm::Top;
}

// Handles no signal, so late packets and a timer that is still running have no effect here.
QState LxDspPm1Reacq::WaitHereToBeKilled(LxDspPm1Reacq&, const LxHsmEvent*) {
    return &QHsm::Top;
}
