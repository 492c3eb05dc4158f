/*
 * Finds the bit edge of a satellite signal on one tracking channel. Entering the running state
 * programs the chip for one-millisecond bit synchronisation; the chip's packets then fill in
 * energies, code peak and frequency, and once a block is complete they are judged together. Each
 * judged block produces a measurement, and one with bit lock has its time stamp moved by the bit
 * offset before the search object is told. Energies are also summed over several blocks, so a
 * signal too weak for one block can still be decided. Running out of attempts, a missing trigger
 * or a timeout parks the task.
 */
#include "engine/tracking/LxDsp1dbit.h"

#include <cmath>

#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/chip/pmm/LxMeChipTables.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/measurement/LxMeAcqWindow.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/tracking/lxdsp_fixed.h"

namespace {

constexpr uint8_t kZone = 127;
constexpr uint32_t kAlgorithm = 7;
constexpr float kSbasWeakDbm = -143.0f;
constexpr float kWeakDbm = -148.0f;

}  // namespace

LxDsp1dbit::LxDsp1dbit(LxDspChanAdapter* adapter, const LxSet32& events)
    : LxDspBase(static_cast<int16_t>(adapter->GetChannel()), kZone, adapter, events,
                &LxDsp1dbit::Initial) {
    // Everything a block report adds to must start at zero: the last energies, the attempt count
    // and the accumulators.
    energy_.Clear();
    attempts_ = 0;
    CheckPatch(0);
    algorithm_ = kAlgorithm;
    chipAlgorithm_ = lxme_ecpu_algo_code(kAlgorithm);
    ClearAccumulators();
}

void LxDsp1dbit::StartTask() {
    Start(adapter_->GetChannel(), QueueStorage(), kQueueLength, nullptr);
    RegisterChannel();
}

// Number of possible bit-edge positions tested, and so the number of energies in use. Report1dBit
// also halves it to find the opposite position, so it has to stay even.
uint32_t LxDsp1dbit::Hypotheses() const {
    if (IsSbas()) {
        return 2;
    }
    return IsGlonass() ? 10 : 20;
}

void LxDsp1dbit::ClearAccumulators() {
    // Clears the 10 entries GLONASS uses, or the full vector otherwise. The attempt count is left
    // alone on purpose of the limit in BlockStep: restarting the sums does not grant more
    // attempts.
    const uint32_t n = IsGlonass() ? 10 : LxDspEnergyVector::kEnergies;
    for (uint32_t i = 0; i < n; ++i) {
        accumulators_[i] = 0.0f;
    }
    blockCount_ = 0;
}

// Sets the block parameters first because the zoom and bit-sync commands are built from them. The
// trigger goes out last, after the channel has been configured.
void LxDsp1dbit::Program1dBit(BlockParams& b, double timeS, double doppler) {
    b.maxBlocks = kMaxBlocks;
    b.coherentMs = 1;
    M3Zoom(b.coherentMs, 0, 5, doppler);
    SendGlonassChannel();
    SendBitSyncCmd(b);
    SendTrigger(timeS, 1, false, 0);
}

void LxDsp1dbit::SendBitSyncCmd(const BlockParams& b) {
    LxMeAsicIf* asicIf = adapter_->GetAsicIf();
    if (asicIf == nullptr) {
        return;
    }
    // Guards the division below against a coherent time of zero.
    const uint32_t coherent = b.coherentMs != 0 ? b.coherentMs : 1;
    // IsNotMember returning 0 means the event is in the set, so a requested long sync selects mode
    // 3 and otherwise mode 1.
    const uint32_t mode = events_.IsNotMember(kEvtLongSync) == 0 ? 3 : 1;
    LxMeCmdBitSync command(1, mode, 0, firstBlockLength_ / coherent, 832, 336,
                           GetM1ZoomModeWord(false, b.coherentMs), asicIf);
    command.Send(static_cast<uint8_t>(channel_));
    // Set only after a command really went out; with no ASIC interface the early return leaves it
    // unchanged. Running checks it when a 0x2105 packet arrives.
    commandSent_ = 1;
}

uint32_t LxDsp1dbit::Report1dBit() {
    LxMeDspMeas meas;
    meas.Reset(255);
    // The count is tested before it is raised, so the sums cover at most seven blocks: the eighth
    // call finds 7, clears, and starts again with its own block as number 1.
    if (blockCount_ > 6) {
        ClearAccumulators();
    }
    ++blockCount_;
    ++attempts_;
    const uint32_t n = Hypotheses();
    const uint32_t half = n / 2;
    lxme_Log(14,
             "<LxDsp1dbit::Report1dBit::BLKi> <svId:%i,POS:%i> <Contrast:%.3f <= %.3f> "
             "<Peak:%lu <= %.3f>\n",
             SvId(), energy_.peakIndex, static_cast<double>(energy_.peakRatio), 1.35,
             static_cast<unsigned long>(energy_.peakValue), static_cast<double>(GetThreshold(0)));

    // Finds the strongest summed position m and its sum a. The strict comparison keeps the lower
    // index on a tie, and all-zero sums leave m at 0 and a at 0.
    uint32_t m = 0;
    float a = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        accumulators_[i] += static_cast<float>(energy_.energies[i]);
        if (accumulators_[i] > a) {
            a = accumulators_[i];
            m = i;
        }
    }
    // The runner-up starts out equal to m, which marks that no other position has energy;
    // secondRatio is then 0.
    uint32_t m2 = m;
    float s = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        if (i != m && accumulators_[i] > s) {
            s = accumulators_[i];
            m2 = i;
        }
    }
    uint32_t whole[LxDspEnergyVector::kEnergies] = {};
    for (uint32_t i = 0; i < n; ++i) {
        whole[i] = static_cast<uint32_t>(accumulators_[i]);
    }
    const float triangle = BitEnergyTriangle(whole, n);
    // Sum half a period away from the peak, where a true edge should show least energy. With 20
    // positions, m = 3 looks at 13 and m = 15 looks at 5.
    const float o = m < half ? accumulators_[m + half] : accumulators_[m - half];
    const float secondRatio = a != 0.0f && m2 != m ? accumulators_[m2] / a : 0.0f;
    lxme_Log(103, "<LxDsp1dbit::Report1dBit::ACCi> <svId:%i,POS:%i> <New:%.3f <= %.3f>\n", SvId(),
             static_cast<int>(m), static_cast<double>(triangle), 0.95);

    meas.svId = SvId();
    meas.channel = static_cast<uint8_t>(channel_);
    float snr =
        GetM3Snr(m3Record_.a, params_.coherentMs, firstBlockLength_, 1, m3Record_.flag, true);
    // The uncertainties below divide by snr, so it is kept above zero; at the floor of 1e-3 the
    // later-fix Doppler uncertainty becomes 5e-6.
    if (snr <= 0.0f) {
        snr = 1e-3f;
    }
    const float dbm = lxdsp_FloatToDbm(snr, params_.coherentMs);
    meas.signalStrengthDbm = dbm;
    meas.flags.Add(LxMeDspMeas::kSignalStrengthValid);
    double f = NcoToFreqOffset(m_ulCarrierInc);
    // The measured residual is added to the carrier NCO's offset only when the signal is strong
    // enough. The scaling is 1000 / 2^25, so a value0 of 33554432 adds 1000 Hz.
    if (dbm >= kWeakDbm) {
        f += m3Record_.value0 * 1000.0 * std::ldexp(1.0, -25);
    }
    // Stored as a fraction of the carrier frequency, not in Hz.
    meas.doppler = f / CarrierHz();
    // Before the first fix the receiver's clock is not yet known well
    // enough to trust a block's Doppler to its SNR.
    meas.dopplerUnc = IsFirstFix() ? 1.5e-8 : 5e-9 / snr;
    // SBAS needs 5 dB more than the other systems. At -145 dBm an SBAS signal gets the residual
    // above but neither a valid Doppler nor a code peak.
    if (dbm >= (IsSbas() ? kSbasWeakDbm : kWeakDbm)) {
        meas.flags.Add(LxMeDspMeas::kDopplerValid);
        const float p = M3PeakFromCentre(fitIndex_);
        // The code phase needs a successful fit and a nonzero rate to divide by. Without them
        // kCodePeakValid stays unset, and no bit decision is made for this block.
        if (fitStatus_ == 1 && codeRateCount_ != 0) {
            meas.codePhaseOffsetS = p / static_cast<float>(codeRateCount_);
            meas.codePhaseUncS = 1e-7f / snr;
            // At -135 dBm and below a fixed 2e-7 s replaces the value derived from snr.
            if (dbm <= -135.0f) {
                meas.codePhaseUncS = 2e-7f;
            }
            meas.flags.Add(LxMeDspMeas::kCodePeakValid);
        }
        // Steers the code NCO against the peak's offset by a fifth of it, so p = 0.5 sends -0.1.
        // Offsets up to 0.01 are left alone to avoid needless commands.
        if (std::fabs(p) > 0.01f) {
            if (LxMeAsicIf* asicIf = adapter_->GetAsicIf()) {
                LxMeCmdCodeNco hit(1, -0.2f * p, asicIf);
                hit.Send(static_cast<uint8_t>(channel_));
            }
        }
    }

    uint32_t k = 0;
    // Tests run from strongest evidence to weakest: this block's own peak first, then the summed
    // energies, then the triangle shape. The higher contrast of 1.475 with the second threshold
    // also settles the navigation polarity; 1.35 with the first threshold settles the edge alone.
    // If no bit is needed, nothing is decided.
    if (meas.Has(LxMeDspMeas::kCodePeakValid)) {
        const bool needed = events_.IsNotMember(kEvtBitNeeded) == 0;
        const float first = GetThreshold(0);
        const float second = GetThreshold(1);
        const auto peakValue = static_cast<float>(energy_.peakValue);
        bool decided = false;
        bool polarity = false;
        if (needed && energy_.peakRatio >= 1.475f && peakValue >= second) {
            k = energy_.peakIndex;
            decided = polarity = true;
        } else if (needed && energy_.peakRatio >= 1.35f && peakValue >= first) {
            k = energy_.peakIndex;
            decided = true;
        } else if (needed) {
            // An opposite sum of zero would divide by zero, so it counts as infinite contrast when
            // there is a peak and as none when there is not.
            const float contrast = o != 0.0f ? a / o : (a > 0.0f ? INFINITY : 0.0f);
            if (contrast >= 1.475f && a >= second) {
                k = m;
                decided = polarity = true;
            } else if (contrast >= 1.35f && a >= first) {
                k = m;
                decided = true;
            } else if (dbm > -144.0f && triangle >= 0.95f) {
                k = m;
                decided = true;
            }
        }
        if (decided) {
            meas.flags.Add(LxMeDspMeas::kBitMeasured);
        }
        if (polarity) {
            meas.flags.Add(LxMeDspMeas::kNavPolarity);
        }
    }
    // Two nearly equal positions make the edge ambiguous, whichever test chose it. Sums of 1000
    // and 980 give 0.98, so the decision is withdrawn and the summing starts afresh.
    if (secondRatio > 0.975f) {
        meas.flags.Remove(LxMeDspMeas::kBitMeasured);
        meas.flags.Remove(LxMeDspMeas::kNavPolarity);
        ClearAccumulators();
    }
    if (meas.Has(LxMeDspMeas::kBitMeasured)) {
        const uint32_t period = IsGlonass() ? 10 : 20;
        // Turns the edge position into the milliseconds left to the end of the period: with a
        // period of 20, k = 3 gives 17. The outer modulo turns k = 0 into 0 instead of 20.
        const auto offset = static_cast<int32_t>((period - k % period) % period);
        m_dTimeStampSecs += BitOffsetTime(offset, meas.doppler);
        meas.flags.Add(LxMeDspMeas::kBitLock);
    } else {
        // Without a bit edge the time stamp has not been corrected, so code, Doppler and polarity
        // are withdrawn. Signal strength is still reported.
        meas.flags.Remove(LxMeDspMeas::kNavPolarity);
        meas.flags.Remove(LxMeDspMeas::kBitLock);
        meas.flags.Remove(LxMeDspMeas::kCodePeakValid);
        meas.flags.Remove(LxMeDspMeas::kDopplerValid);
    }
    meas.timeS = m_dTimeStampSecs;
    meas.flags.Add(LxMeDspMeas::kTimeValid);
    meas.flags.Add(LxMeDspMeas::kPassThrough);
    SetDSPMeas(meas);
    // The measurement has already been stored; a weak SBAS signal merely skips the energy report
    // and counts as not locked.
    if (IsSbas() && dbm < kSbasWeakDbm) {
        return 0;
    }
    if (secondary_ == 0) {
        ReportEnergyFound(255);
    }
    return meas.Has(LxMeDspMeas::kBitLock) ? 1 : 0;
}

// Called after each data packet, but acts only when TakeSingleRequest returns 1. Report1dBit must
// run before the attempts test, because it raises attempts_.
void LxDsp1dbit::BlockStep() {
    if (TakeSingleRequest() != 1) {
        return;
    }
    if (trigTime_ < 0.0) {
        // No trigger came before the block: say so, so the search object
        // moves on instead of waiting on a parked task.
        ReportNoEnergy();
        Transition(kWaitHereToBeKilled);
    } else if (Report1dBit() == 1) {
        PostToSearchObject(DSP2SO_FREQ_BIT_YES, 255);
    } else if (attempts_ > params_.maxBlocks) {
        ReportNoEnergy();
        Transition(kWaitHereToBeKilled);
    }
    ArmChannelTimer(kTimeoutMs);
}

QState LxDsp1dbit::Initial(QHsm* me, const LxHsmEvent*) {
    static_cast<LxDsp1dbit*>(me)->InitTransition(kRunning);
    return nullptr;
}

QState LxDsp1dbit::Running(LxDsp1dbit& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            // The block lengths must be set before Program1dBit, since the bit-sync command is
            // computed from firstBlockLength_.
            me.blockLength_ = kBlockMs;
            me.firstBlockLength_ = kBlockMs;
            me.ArmChannelTimer(kTimeoutMs);
            // The window's answer says whether the satellite has aiding; a
            // window built from the satellite's own measurement alone is the
            // one a track sent back to bit synchronisation has.
            LxMeAcqWindow w;
            me.ReadAcqWindow(me.adapter_->GetTargetTimeLms(), LxSet32(), &w);
            me.frequencyBit_ = w.Has(4) ? 1 : 0;
            me.Program1dBit(me.params_, TriggerTimeOf(w), w.dopplerCentre);
            me.RecordStart(w);
            return nullptr;
        }
        case DSP2DSP_CHAN_TIMEOUT:
            me.ReportNoEnergy();
            me.Transition(kWaitHereToBeKilled);
            return nullptr;
        case AI2DSP_GOT_PACKET_SEQ_NO:
            me.ReportSeqError();
            return nullptr;
        case AI2DSP_IQ_DUMP:
            return nullptr;
        case AI2DSP_GOT_PACKET_SEQ_OK: {
            const LxMeRspPacket* packet = me.CurrentPacket();
            // A missing packet is treated as code 0, which matches no case and falls through to
            // BlockStep.
            const uint32_t code = packet != nullptr ? packet->GetCode() : 0;
            switch (code) {
                // The channel time opens a new block: it sets the single request and the pending
                // marks, then returns without calling BlockStep, as the block's data is still to
                // come.
                case 0x210C:
                    me.ProcessChanTime(*packet);
                    me.SetSingleRequest();
                    me.SetPending(4);
                    me.SetPending(6);
                    me.SetPending(2);
                    return nullptr;
                case 0x2106:
                    // Records the trigger whose time BlockStep checks, and restarts the timeout.
                    me.ProcessTrig(*packet);
                    me.ArmChannelTimer(kTimeoutMs);
                    return nullptr;
                case 0x2101:
                    me.ProcessEgy0MiniCvFloat(*packet, nullptr);
                    break;
                case 0x2102:
                    me.energy_ = me.GetBitEdgeEnergies(*packet);
                    break;
                case 0x2105:
                    me.ProcessHssFreq(*packet);
                    if (me.commandSent_ != 0) {
                        me.SetPending(4);
                    }
                    break;
                default:
                    break;
            }
            me.BlockStep();
            return nullptr;
        }
        default:
            break;
    }
    return &QHsm::Top;
}

// Parked state: entry and exit are consumed and everything else goes to the top state, so late
// packets and timeouts no longer reach the bit search.
QState LxDsp1dbit::WaitHereToBeKilled(LxDsp1dbit&, const LxHsmEvent* e) {
    if (e->signal == Q_ENTRY_SIG || e->signal == Q_EXIT_SIG) {
        return nullptr;
    }
    return &QHsm::Top;
}
