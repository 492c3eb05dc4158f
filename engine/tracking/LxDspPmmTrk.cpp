/*
 * Tracks one channel in power mode and turns each complete set of packets into a measurement.
 * Running's entry action reads the acquisition window and starts the correlation; packets then
 * fill the frequency record, the peak fit and the registers, and ProcessTrack combines them when
 * the set is complete. Time stamp, carrier phase and weak-result count carry over from one result
 * to the next, so the order of steps in ProcessTrack matters. The task ends in a parking state
 * after a timeout or a run of weak results.
 */
#include "engine/tracking/LxDspPmmTrk.h"

#include <cmath>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/chip/pmm/LxMeChipTables.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/measurement/LxMeAcqWindow.h"
#include "engine/measurement/frames/LxMeNavBitBlock.h"
#include "engine/tracking/LxDspPm1Reacq.h"

namespace {

constexpr uint8_t kZone = 127;
constexpr double kLightMps = 299792458.0;

// Spreads a bit mask over the numbered flags of the measurement: 0x408 adds flags 3 and 10.
void AddFlags(LxMeDspMeas& meas, uint32_t mask) {
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if ((mask & (1u << bit)) != 0) {
            meas.flags.Add(bit);
        }
    }
}

}  // namespace

LxDspPmmTrk::LxDspPmmTrk(LxDspChanAdapter* adapter, const LxSet32& options,
                         uint16_t reportIntervalMs, uint16_t corrTimeMs)
    : LxDspBase(0, kZone, adapter, options, &LxDspPmmTrk::Initial),
      reportIntervalMs_(reportIntervalMs),
      reportIntervalCopyMs_(reportIntervalMs),
      corrTimeMs_(corrTimeMs) {
    CheckPatch(0);
    algorithm_ = kAlgorithm;
    chipAlgorithm_ = lxme_ecpu_algo_code(kAlgorithm);
    // ProcessTrack takes a range only at status 1, so this start value blocks ranges until a fit
    // packet has been processed.
    peakFitStatus_ = 4;
    carrierPhaseM_ = 0.0;
    newVector_ = 0;
}

void LxDspPmmTrk::StartTask() {
    Start(adapter_->GetChannel(), QueueStorage(), kQueueLength, nullptr);
    RegisterChannel();
}

QState LxDspPmmTrk::Initial(QHsm* me, const LxHsmEvent*) {
    static_cast<LxDspPmmTrk*>(me)->InitTransition(kRunning);
    return nullptr;
}

uint16_t LxDspPmmTrk::GetNumBlocksPerMsmtIntvl() {
    return lxdsp_PmmBlocksPerInterval(corrTimeMs_, reportIntervalMs_, Cfg().rfType);
}

void LxDspPmmTrk::StartPmmTrack(uint8_t* coherentLength, double t, double d) {
    lxme_Log(kZone, "StartPmmTrack: m_usCorrelationTime = %hu\n", corrTimeMs_);
    if (secondary_ == 0) {
        // The measurement engine learns that no navigation bits come from
        // this channel while it tracks in the power mode.
        LxMeNavBitBlock fll;
        fll.m_ucChannel = static_cast<uint8_t>(channel_);
        fll.m_usSvId = SvId();
        fll.m_dTimeStamp = m_dTimeStampSecs;
        // The copy is taken before the flag is added, so the two blocks differ only in kFllBlock.
        LxMeNavBitBlock pll = fll;
        fll.m_otFlags.Add(LxMeNavBitBlock::kFllBlock);
        adapter_->SetNavBitBlocks(fll, pll);
    }
    coherentLength_ = IsSbas() ? 1 : 5;
    *coherentLength = coherentLength_;
    coherentBlocks_ = static_cast<uint16_t>(corrTimeMs_ / coherentLength_);
    // ProcessTrack uses this aligned length again to advance the time stamp, so it has to be set
    // before the first result.
    alignedCorrTimeMs_ = lxdsp_AlignTo20Ms(corrTimeMs_);
    M3Zoom(coherentLength_, coherentBlocks_, 7, d);
    SendGlonassChannel();
    SendPmmSetup(coherentLength_);
    SendTrigger(t - (alignedCorrTimeMs_ / 1000.0) * (1.0 - d), 0, false, 0);
}

// Sends a zeroed carrier NCO command, then the tracking set-up with its times counted in coherent
// intervals. With c = 5, a 1000 ms report interval becomes 200 and a bitLength_ of 20 becomes 4.
// The data bit flag and mode byte are stored even when there is no chip interface to send to.
void LxDspPmmTrk::SendPmmSetup(uint8_t c) {
    if (c == 0) {
        return;
    }
    const uint32_t dataBit = bitLength_ / c;
    dataBitFlag_ = dataBit != 0 ? 1 : 0;
    const uint32_t mode = GetM1NormModeWord(true, c);
    bitWordByte_ = static_cast<uint8_t>(mode & 0x7Fu);
    LxMeAsicIf* asicIf = adapter_->GetAsicIf();
    if (asicIf == nullptr) {
        return;
    }
    LxMeCmdCarrierNco nco(0, 0, 0, asicIf);
    nco.Send(static_cast<uint8_t>(channel_));
    LxMeCmdPmmTrack setup(reportIntervalMs_ / c, dataBit, 832, 512, mode, asicIf);
    setup.Send(static_cast<uint8_t>(channel_));
}

// Strength comes first because it decides which parts of the measurement are valid: Doppler from
// -150 dBm, range from -147 dBm with a good peak fit. At -148 dBm the Doppler is valid, yet the
// result has no range and counts as weak.
bool LxDspPmmTrk::ProcessTrack() {
    LxMeDspMeas meas;
    meas.Reset(255);
    meas.svId = SvId();
    meas.channel = static_cast<uint8_t>(channel_);
    meas.mode = LxMeDspMeas::PMM;
    float snrValue;
    float s;
    if (magnitude_ <= 0.0f) {
        lxme_Log(kZone, "PmmTrk sv%hu WARNING: got fMag = 0, setting fSigStrDBm to -174.0\n",
                 static_cast<unsigned short>(SvId()));
        // A small positive SNR stands in for zero because the square root of this value is a
        // divisor further down. It yields a Doppler uncertainty of 2.2e-6, against 2.2e-10 at an
        // SNR of 100.
        snrValue = 1e-6f;
        s = kZeroMagnitudeDbm;
    } else {
        snrValue = GetM3Snr(magnitude_, coherentLength_, coherentBlocks_, 1, noiseTable_, true);
        if (snrValue <= 0.0f) {
            snrValue = 1e-6f;
        }
        s = M3SnrToDbm(snrValue, coherentLength_);
        AddFlags(meas, 0x02);
    }
    meas.signalStrengthDbm = s;
    meas.acqSnr = snrValue;
    double hz = NcoToFreqOffset(m_ulCarrierInc);
    if (s >= kDopplerDbm) {
        // The residual is a fraction of a cycle per coherent interval, scaled by 2^25. A value of
        // 1048576 is 1/32 cycle, which at a length of 5 ms adds 6.25 Hz. A weaker signal keeps the
        // NCO frequency alone.
        hz += m3Record_.value0 * std::ldexp(1.0, -25) * 1000.0 / coherentLength_;
    }
    // From here on the Doppler is a fraction of the carrier frequency, which lets it scale times
    // and the speed of light directly.
    meas.doppler = hz / CarrierHz();
    meas.dopplerUnc = 2.2e-09 / std::sqrt(static_cast<double>(snrValue));
    lxme_Log(kZone, "PmmTrk sv%hu Doppler check: have %.1f, need %.1f: ",
             static_cast<unsigned short>(SvId()), static_cast<double>(s),
             static_cast<double>(kDopplerDbm));
    const bool dopplerValid = s >= kDopplerDbm;
    if (dopplerValid) {
        AddFlags(meas, 0x40);
        lxme_Log(kZone, "OK\n");
        lxme_Log(kZone, "<LxDspPmmTrk::ProcessTrack><ch%d><SvId%02d><sv%u> Doppler=%.2fm/s\n",
                 channel_, SvId(), SvId(), meas.doppler * 299700000.0);
    } else {
        lxme_Log(kZone, "FAIL\n");
    }
    lxme_Log(kZone, "PmmTrk sv%hu Range check: have %.1f, need %.1f, peakFitStatus = %hu: ",
             static_cast<unsigned short>(SvId()), static_cast<double>(s),
             static_cast<double>(kRangeDbm), static_cast<unsigned short>(peakFitStatus_));
    if (s >= kRangeDbm && peakFitStatus_ == 1) {
        AddFlags(meas, 0x20);
        // Divides the peak offset to give seconds; a count of zero is replaced by 1 to avoid
        // dividing by zero. If the count were 1023000, a peak of 0.1 would be about 98 ns.
        const float scale = codeRateCount_ != 0 ? static_cast<float>(codeRateCount_) : 1.0f;
        const float peak = M3PeakFromCentre(fitIndex_);
        meas.codePhaseOffsetS = peak / scale;
        meas.codePhaseUncS = 0.2728f / (std::sqrt(snrValue) * scale);
        LxDspMultipathInput in;
        in.innovation = -10000.0f;
        in.cvStatistic = fitValue_;
        in.dbm = s;
        in.valid = newVector_;
        LxDspMultipathOutput out;
        multipath_.Update(in, out);
        // Cleared once the detector has seen it, so the same fit value is not presented as new a
        // second time.
        newVector_ = 0;
        // Only GPS satellites take a code correction.
        if (std::fabs(peak) > 0.01f && SvId() >= 1 && SvId() <= 32) {
            // The correction is built from the time stamp of this result and must be sent before
            // the stamp is advanced below.
            if (LxMeAsicIf* asicIf = adapter_->GetAsicIf()) {
                LxMeCmdSvTime correction(0, m_dTimeStampSecs + meas.codePhaseOffsetS, SvId(),
                                         asicIf);
                correction.Send(static_cast<uint8_t>(channel_));
            }
            lxme_Log(kZone, "OK %f (fit %6.3f)\n", static_cast<double>(peak),
                     static_cast<double>(fitValue_));
        } else {
            lxme_Log(kZone, "OK\n");
        }
    } else {
        lxme_Log(kZone, "FAIL\n");
        // A result without a range breaks the detector's series, so it starts afresh with the next
        // valid one.
        multipath_.Reset();
    }
    reportTimeMs_ += reportIntervalMs_;
    // Adds back the aligned span by which the trigger was placed early, shortened by the measured
    // Doppler: 100 ms at a Doppler of 1e-6 advances the stamp by 0.0999999 s.
    m_dTimeStampSecs += (alignedCorrTimeMs_ / 1000.0) * (1.0 - meas.doppler);
    // Seeding the phase time after the stamp has moved makes the first phase step zero instead of
    // one counted from time 0.
    if (firstResult_) {
        carrierPhaseTimeS_ = m_dTimeStampSecs;
        firstResult_ = false;
    }
    if (dopplerValid) {
        // Integrates Doppler into metres: 1e-6 over one second adds about 299.8 m. The phase time
        // moves only with a valid Doppler, so the first valid result after a gap covers the whole
        // gap with its own Doppler. The measurement carries the sum with its sign reversed.
        carrierPhaseM_ += meas.doppler * (m_dTimeStampSecs - carrierPhaseTimeS_) * kLightMps;
        carrierPhaseTimeS_ = m_dTimeStampSecs;
        meas.carrierPhaseM = -carrierPhaseM_;
        meas.flags.Remove(7);
        lxme_Log(kZone, "<LxDspPmmTrk::ProcessTrack><CHN%d><SvId%02d><sv%u> dCarPhaseM=%.2fm \n",
                 channel_, SvId(), SvId(), carrierPhaseM_);
    }
    AddFlags(meas, 0x100);
    meas.timeS = m_dTimeStampSecs;
    // Bit alignment sets flags 3 and 10. Without it, flag 10 is still set unless the window said
    // its timing came from a bit.
    if (bitSynchronised_) {
        AddFlags(meas, 0x408);
    } else if (!windowBit1_) {
        AddFlags(meas, 0x400);
    }
    AddFlags(meas, 0x2010);
    meas.spare = adapter_->GetTrackGearIndex(3);
    lastMeas_ = meas;
    // A result that reaches the range threshold clears the weak count, so only three weak results
    // in a row end the task. A secondary instance hands over its measurement but does not report
    // energy.
    if (s >= kRangeDbm) {
        SetDSPMeas(meas);
        if (secondary_ == 0) {
            ReportEnergyFound(1);
        }
        weakCount_ = 0;
    } else if (++weakCount_ >= kWeakLimit) {
        ReportNoEnergy();
        return true;
    }
    CheckAlignment(m_dTimeStampSecs, 1, 0, 1);
    return false;
}

QState LxDspPmmTrk::Running(LxDspPmmTrk& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            me.reportIntervalCopyMs_ = me.reportIntervalMs_;
            me.ArmChannelTimer(me.reportIntervalMs_ * 5u + 1500u);
            me.reportTimeMs_ = 0;
            LxMeAcqWindow window;
            LxSet32 flags;
            flags.Add(1);
            me.ReadAcqWindow(me.adapter_->GetTargetTimeLms(), flags, &window);
            // The window's two timing bits are kept for the life of the state, because
            // ProcessTrack flags every later measurement from them.
            me.bitSynchronised_ = window.Has(LxMeAcqWindow::kTimeTagBitAligned);
            me.windowBit1_ = window.Has(LxMeAcqWindow::kTimingFromBit);
            uint8_t coherent = 0;
            me.StartPmmTrack(&coherent, TriggerTimeOf(window), window.dopplerCentre);
            me.RecordStart(window);
            me.weakCount_ = 0;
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
                    me.carrierRegPresent_ = 0;
                    me.peakRegPresent_ = 0;
                    me.ncRegPresent_ = 0;
                    me.ProcessTrig(*packet);
                    // The mask is reset before the three packets of the new result are marked as
                    // expected; in the other order the marks would be lost.
                    me.ResetPacketMask();
                    me.SetPending(kExpectCorRegs);
                    me.SetPending(kExpectMiniCvFloat);
                    me.SetPending(kExpectHssFreq);
                    me.ArmChannelTimer(me.reportIntervalMs_ * 3u + 1500u);
                    return nullptr;
                case 0x2105:
                    me.ProcessHssFreq(*packet);
                    break;
                case 0x2101:
                    me.peakFitStatus_ = me.ProcessEgy0MiniCvFloat(*packet, &me.fitValue_);
                    // Tells ProcessTrack that the fit value is fresh for the multipath detector.
                    me.newVector_ = 1;
                    break;
                case 0x890D:
                    me.ProcessRegisters(*packet);
                    break;
                default:
                    break;
            }
            if (me.AllPacketsReceived()) {
                // The frequency packet's magnitude, as the bit synchronisation
                // reads it: no mode-1 vector reaches this task.
                me.magnitude_ = me.m3Record_.a;
                // ProcessTrack has already reported the missing energy when it returns true, so
                // only the transition is left to do here. The timer armed in between is ignored by
                // the parking state.
                const bool giveUp = me.ProcessTrack();
                me.ArmChannelTimer(me.reportIntervalMs_ * 3u + 1500u);
                if (giveUp) {
                    me.Transition(kWaitHereToBeKilled);
                }
            }
            return nullptr;
        }
        default:
            break;
    }
    return &QHsm::Top;
}

// Takes no action on any signal, so no further measurement is made after the task has given up.
QState LxDspPmmTrk::WaitHereToBeKilled(LxDspPmmTrk&, const LxHsmEvent*) {
    return &QHsm::Top;
}
