/*
 * Runs one channel's satellite search as a hierarchical state machine driven by chip packets. The
 * coarse stage steps through Doppler bins. Its trigger either ends the search with a coarse report
 * (mode 3) or leads through the first range, the subcoherent stage and the second range to the
 * fine Mode3 state, with two optional extra steps after it. Timeouts and packet sequence errors go
 * back to coarse, as does a pass whose peak had an earlier rival. The retry fields carry over
 * between passes, and finished searches park in a state that ignores further events.
 */
#include "engine/tracking/LxDspBinwmm.h"

#include <cmath>
#include <initializer_list>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/chip/event_router/LxMeEvtRouter.h"
#include "engine/chip/pmm/LxMeChipTables.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/measurement/LxMeAcqWindow.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/tracking/lxdsp_fixed.h"

namespace {

constexpr uint8_t kZone = 127;
constexpr uint8_t kRetryZone = 151;
constexpr const char* kModule = "lxdsp_binwmm";

// Both tables are indexed by mode - 1 for modes 1 to 10. Mode 6 selects algorithm 25, mode 9
// selects algorithm 6, and modes 1 to 5 map to their own number.
constexpr uint8_t kBinTypes[] = {0, 0, 0, 1, 2, 1, 2, 2, 3, 3};
constexpr uint32_t kAlgorithms[] = {1, 2, 3, 4, 5, 25, 26, 27, 6, 29};
// Per-channel Doppler offsets of the grid centre with the low-level switch.
constexpr double kChannelOffset[] = {0.0,
                                     4.61529992890064e-7,
                                     9.230699902218475e-7,
                                     1.3846099591319216e-6,
                                     1.8461499848854146e-6,
                                     -4.61529992890064e-7,
                                     -9.230699902218475e-7,
                                     -1.3846099591319216e-6,
                                     -1.8461499848854146e-6};

}  // namespace

// windowTimeLink may be null. Otherwise it must stay valid as long as the task runs, because
// ProgramBinning writes through it at each coarse start under algorithm 3.
LxDspBinwmm::LxDspBinwmm(LxDspChanAdapter* adapter, const LxSet32& events, uint32_t mode,
                         double* windowTimeLink)
    : LxDspBase(static_cast<int16_t>(adapter->GetChannel()), kZone, adapter, events,
                &LxDspBinwmm::Initial),
      mode_(mode),
      windowTimeLink_(windowTimeLink) {
    energy_.Clear();
    CheckPatch(0);
    fastCodeRate_ = 0;
    algorithm_ = AlgorithmOfMode(mode);
    chipAlgorithm_ = lxme_ecpu_algo_code(algorithm_);
}

void LxDspBinwmm::StartTask() {
    Start(adapter_->GetChannel(), QueueStorage(), kQueueLength, nullptr);
    RegisterChannel();
}

// Spreads bins alternately around the centre: 0, 1, 2, 3, 4 map to 0, +1, -1, +2, -2. The
// likeliest Doppler is therefore searched first.
int32_t LxDspBinwmm::BinOffset(uint32_t bin) {
    const auto half = static_cast<int32_t>((bin + 1) >> 1);
    return (bin & 1u) != 0 ? half : -half;
}

uint32_t LxDspBinwmm::AlgorithmOfMode(uint32_t mode) {
    return mode >= 1 && mode <= 10 ? kAlgorithms[mode - 1] : 0;
}

// Returns 4 for a mode outside 1 to 10, which ProgramBinning treats as invalid.
uint32_t LxDspBinwmm::GetBinType(uint32_t mode) {
    return mode >= 1 && mode <= 10 ? kBinTypes[mode - 1] : 4;
}

// A normal pass resumes at the strongest bin of the previous one, which is 0 after Initial. A
// retry backs up two bins from the last one reported, so lastBin_ 7 restarts at 5, and 0 or 1
// restarts at 0.
uint8_t LxDspBinwmm::StartBin() {
    uint32_t start = m_ucContinueFrom;
    if (retryBin != 0) {
        start = lastBin_ < 2 ? 0 : lastBin_ - 2u;
        lxme_Log(kRetryZone, "ProgramBinning: (ch %d sv %d) retrying bin %lu\n", channel_, SvId(),
                 static_cast<unsigned long>(start));
    }
    if (start > kMaxStartBin) {
        lxme_Log(11,
                 "ProgramBinning: (ch %d sv %d) idx %lu too large.  retry %d  last %u  next %u\n",
                 channel_, SvId(), static_cast<unsigned long>(start), retryBin, lastBin_,
                 static_cast<unsigned>(kMaxStartBin));
        start = kMaxStartBin;
    }
    return static_cast<uint8_t>(start);
}

uint32_t LxDspBinwmm::BinCarrierInc(uint32_t bin) const {
    // The division truncates toward zero, as the chip steps its bins.
    const int64_t step = static_cast<int64_t>(binSpacing_) * BinOffset(bin) / 256;
    return static_cast<uint32_t>(static_cast<int64_t>(programmedCarrierInc_) + step);
}

double LxDspBinwmm::BinDoppler(uint32_t bin) {
    return NcoToFreqOffset(BinCarrierInc(bin)) / CarrierHz();
}

// Sets up and sends one coarse pass and returns its duration in milliseconds. An invalid mode
// returns 0 with nothing sent, and the caller's stage timeout then brings the machine back here.
// The programmed carrier word and bin spacing kept here are the basis on which BinCarrierInc later
// turns a bin number back into a Doppler.
uint32_t LxDspBinwmm::ProgramBinning() {
    const uint32_t binType = GetBinType(mode_);
    if (binType == 4) {
        lxme_Assert(kModule, 1034);
        return 0;
    }
    maxSnr_ = 0;
    LxMeAcqWindow w;
    if (!ReadAcqWindow(adapter_->GetTargetTimeLms(), LxSet32(), &w)) {
        // A failed read may have left the window partly filled, so it is replaced by a default
        // one.
        w = LxMeAcqWindow();
    }
    // The first measurement searches around zero instead of the predicted Doppler.
    if (IsFirstMeas()) {
        w.dopplerCentre = 0.0;
    }
    binLimit_ = 0;
    const int16_t sniffed = adapter_->GetSniffedDoppler();
    // A Doppler left by ReportNrg7Sniffed takes precedence over the window. It is in parts per
    // billion, so 1500 becomes 1.5e-6, and it is cleared so that it steers one pass. That pass
    // starts at bin 0 and is cut short by binLimit_. Zero stands for none.
    if (sniffed != 0) {
        w.dopplerCentre = sniffed * 1e-9;
        adapter_->SetSniffedDoppler(0);
        lxme_Log(103, "DSP2SO_NRG7SNIFFED on SvId%02d, ProgrammedDoppler=%d\n", SvId(), sniffed);
        retryBin = 0;
        m_ucContinueFrom = 0;
        binLimit_ = kSniffedBinLimit;
    }
    LxMeAsicIf* asicIf = adapter_->GetAsicIf();
    const uint8_t factorySv = adapter_->GetFactoryTestSvId();
    // A factory test satellite replaces the number in the slot configuration and the selection
    // command. The carrier word and the GLONASS choice still follow SvId().
    const uint8_t svCode = factorySv != 0 ? factorySv : SvId();
    LxMeBinSlotConfig slot;
    const uint32_t duration = Cfg().ConfigureBinSlot(binType, static_cast<int32_t>(mode_), asicIf,
                                                     svCode, adapter_->GetLowLevelSwitch() != 0,
                                                     adapter_->GetAidFilterFlag(), slot);
    // At least 1, because the Doppler uncertainties are divided by it.
    coherentMs_ = static_cast<uint8_t>(slot.coherentCount != 0 ? slot.coherentCount : 1);
    binSpacing_ = static_cast<int32_t>(slot.stepWord);
    nonCoherent_ = slot.nonCoherentCount;
    secondPeakThreshold_ = kSecondPeakThreshold;

    LxMeSvSelection sel = {};
    sel.flagA = 0;
    sel.svId = svCode;
    const uint8_t smart = Cfg().smartBinning != 0 ? 1 : 0;
    sel.flags[0] = smart;
    sel.flags[1] = smart;
    sel.flags[2] = retryBin;
    sel.flags[3] = 1;
    sel.flags[4] = 1;
    // GLONASS uses the same four types shifted by four, so type 2 is sent as 6.
    sel.high4 = static_cast<uint8_t>(binType + (IsGlonass() ? 4 : 0));
    sel.mid4 = StartBin();

    if (algorithm_ == 3 && windowTimeLink_ != nullptr) {
        *windowTimeLink_ = TriggerTimeOf(w);
    }
    double d = w.dopplerCentre;
    if (adapter_->GetLowLevelSwitch() != 0) {
        // With the low-level switch on, channels 1 to 4 shift the centre upwards in equal steps
        // and channels 5 to 8 shift it down by the same amounts, so parallel channels cover
        // different grids. Channels above 8 share entry 0, which has no shift.
        d += kChannelOffset[channel_ <= 8 ? channel_ : 0];
        lxme_Log(14, "ProgramBinning Chan %d at Doppler %f ppb\n", channel_, d * 1e9);
    }
    programmedCarrierInc_ = lxdsp_CarrierNcoValue(Cfg(), d, SvId());
    programmedDopplerPpb_ = static_cast<int16_t>(std::floor(d * 1e9 + 0.5));
    m_ulCarrierInc = programmedCarrierInc_;
    // The satellite selection programs the carrier NCO: the measurement of
    // the pass's mode-3 stage rests on it.
    carrierKnown_ = 1;
    sel.word0 = programmedCarrierInc_;
    if (asicIf != nullptr) {
        LxMeCmdSvSelect command(sel, asicIf);
        command.Send(static_cast<uint8_t>(channel_));
    }
    RecordStart(w);
    codeRateCount_ = GetCodeNcoRate();
    // Cleared with each pass, so that the bit answer given at the end of Mode3 reflects this pass
    // alone.
    frequencyBit_ = 0;
    fastCodeRate_ = 0;
    durationMs_ = static_cast<uint16_t>(duration);
    return duration;
}

// Logs one searched bin. An SNR below 6 is evaluated as 6 and marked with "<=", so the printed
// strength is an upper bound. A bin enters the diagnostics once its SNR exceeds 6.
void LxDspBinwmm::ReportSrchEob(uint8_t bin, uint8_t snr) {
    const float s = GetSignalStrength(coherentMs_, nonCoherent_, snr < 6 ? 6 : snr);
    const double ppb = BinDoppler(bin) * 1e9;
    lxme_Log(86, "<SRCH-EOB %02d,%02d> <SNR=%02d> <%s%4.1fdBm> <DOP= %5.1f, %5.1fppb>\n", SvId(),
             channel_, snr, snr < 6 ? "SS <= " : "SS == ", static_cast<double>(s), ppb, ppb);
    if (snr > 6) {
        adapter_->AddSvDiag(SvId(), static_cast<int16_t>(std::trunc(ppb + 0.5)));
    }
}

// Hands the strongest bin's Doppler to the next ProgramBinning through the adapter, rounded to
// whole parts per billion. It is stored before the message is posted, so the value is in place
// when the search object reacts.
void LxDspBinwmm::ReportNrg7Sniffed() {
    const auto ppb = static_cast<int16_t>(std::floor(BinDoppler(m_ucContinueFrom) * 1e9 + 0.5));
    adapter_->SetSniffedDoppler(ppb);
    lxme_Log(103,
             "DSP2SO_NRG7SNIFFED on SvId%02d, Snr=%d, OffsetIdx=%d, ProgrammedDoppler=%d "
             "NewDopperPpb=%d\n",
             SvId(), maxSnr_, static_cast<int>(BinOffset(m_ucContinueFrom)), programmedDopplerPpb_,
             ppb);
    PostToSearchObject(DSP2SO_NRG7SNIFFED, SvId());
}

// Builds a measurement from coarse data while the search is still running. The caller must have
// reset meas, since only fields and flags are added here. The peak position is in samples, so 100
// at a rate of 2046000 per second is 48.9 microseconds.
void LxDspBinwmm::EarlyCoarseM1NormalReport(LxMeDspMeas& meas) {
    meas.svId = SvId();
    meas.channel = static_cast<uint8_t>(channel_);
    meas.mode = LxMeDspMeas::MODE1_NOT_HACQ;
    const uint8_t coherent = coherentMs_ != 0 ? coherentMs_ : 1;
    meas.signalStrengthDbm = GetSignalStrength(coherent, nonCoherent_, maxSnr_);
    meas.flags.Add(LxMeDspMeas::kSignalStrengthValid);
    meas.acqSnr = maxSnr_;
    meas.doppler = BinDoppler(m_ucContinueFrom);
    // Longer coherent integration narrows the estimate: 10 ms gives 3e-8.
    meas.dopplerUnc = 3e-7 / coherent;
    meas.flags.Add(LxMeDspMeas::kDopplerValid);
    const uint32_t rate = codeRateCount_ != 0 ? codeRateCount_ : 1;
    meas.codePhaseOffsetS = earlyPeakPosition_ / static_cast<float>(rate);
    meas.codePhaseUncS = 2.5e-7f;
    meas.flags.Add(LxMeDspMeas::kCodePeakValid);
    meas.timeS = m_dTimeStampSecs;
    meas.flags.Add(LxMeDspMeas::kTimeValid);
    if (snr_ < 7) {
        meas.flags.Add(LxMeDspMeas::kCheckWindow);
    }
    lxme_Log(103,
             "LxDspBase::EarlyCoarseM1NormalReport channel0 %d, SvId%02d, Coh=%d, NcStat=NA, "
             "snr=%d, SS=%f, dTimeStampLs=%.10f, fPeakOffS=%.10f\n",
             channel_, SvId(), coherent, snr_, static_cast<double>(meas.signalStrengthDbm),
             meas.timeS, static_cast<double>(meas.codePhaseOffsetS));
    SetDSPMeas(meas);
    ReportEndOfBin(m_ucContinueFrom);
}

void LxDspBinwmm::RptCoarse() {
    // The carrier word moves from the grid centre to the strongest bin first, because the Doppler
    // below is derived from it.
    m_ulCarrierInc = BinCarrierInc(m_ucContinueFrom);
    LxMeDspMeas meas;
    meas.Reset(255);
    meas.svId = SvId();
    meas.channel = static_cast<uint8_t>(channel_);
    meas.signalStrengthDbm = GetSignalStrength(coherentMs_, nonCoherent_, maxSnr_);
    meas.codePhaseOffsetS = 0.0f;
    meas.codePhaseUncS = 2.443792652684351e-7f;
    meas.flags.Add(LxMeDspMeas::kSignalStrengthValid);
    meas.flags.Add(LxMeDspMeas::kCodePeakValid);
    meas.doppler = NcoToFreqOffset(m_ulCarrierInc) / CarrierHz();
    meas.dopplerUnc = 3e-7 / (coherentMs_ != 0 ? coherentMs_ : 1);
    meas.flags.Add(LxMeDspMeas::kDopplerValid);
    meas.timeS = m_dTimeStampSecs;
    meas.flags.Add(LxMeDspMeas::kTimeValid);
    meas.flags.Add(LxMeDspMeas::kPassThrough);
    if (snr_ < 7) {
        meas.flags.Add(LxMeDspMeas::kCheckWindow);
    }
    SetDSPMeas(meas);
    PostToSearchObject(DSP2SO_M1EGY, m_ucContinueFrom);
    if (secondary_ == 0) {
        ReportEnergyFound(255);
    }
}

void LxDspBinwmm::ProcessBitHist(const LxMeRspPacket& packet) {
    ClearPending(7);
    packet.GetBitHistPeak(histogram_, SvId());
}

void LxDspBinwmm::ProcessFreqWord(const LxMeRspPacket& packet) {
    ClearPending(5);
    frequencyWord_ = packet.GetFirstWord();
}

// Returns 1 when a strong enough second peak lies earlier than the main one, and the callers then
// mark the measurement to be ignored. The noise comes from the packet's sums of magnitudes and
// squares. With a mean of 100 and a mean square of 10400, sigma is 20, so a second peak of 220 has
// an SNR of 6.
uint32_t LxDspBinwmm::SecondPeakParams(const LxMeRspPacket& packet) {
    const uint32_t peakValue = packet.GetBits(0, 0, 0xFFFF);
    const uint32_t peakIndex = packet.GetBits(0, 16, 0xFFFF);
    const uint32_t secondValue = packet.GetBits(1, 0, 0xFFFF);
    const uint32_t secondIndex = packet.GetBits(1, 16, 0xFFFF);
    const uint32_t magSum = packet.GetWord(2);
    const uint32_t pwrSum = packet.GetWord(3);
    const uint32_t n = IsGlonass() ? 840 : 480;
    const uint32_t mean = magSum / n;
    const uint32_t meanSquare = pwrSum / n;
    const double meanSq = static_cast<double>(mean) * mean;
    // Integer division can leave the mean square at or below the squared mean. Stopping here keeps
    // the square root and the division by sigma valid.
    if (meanSquare <= meanSq) {
        return 0;
    }
    const auto sigma = static_cast<uint32_t>(std::trunc(std::sqrt(meanSquare - meanSq) + 0.5));
    if (sigma == 0) {
        lxme_Assert(kModule, 2179);
        return 0;
    }
    const auto snrOf = [&](uint32_t v) {
        const double signal = v > mean ? static_cast<double>(v - mean) : 0.0;
        const double snr = std::trunc(signal / sigma + 0.5);
        // Clamped to 255, the largest value the eight-bit SNRs elsewhere can hold.
        return static_cast<uint32_t>(snr > 255.0 ? 255.0 : snr);
    };
    const uint32_t snr2 = snrOf(secondValue);
    lxme_Log(kRetryZone,
             "DPDe:Performing multiple peak test: 2nd peak SNR %lu thresh %lu peakIdx %hu "
             "2ndPkIdx %hu\n",
             static_cast<unsigned long>(snr2), static_cast<unsigned long>(secondPeakThreshold_),
             static_cast<unsigned short>(peakIndex), static_cast<unsigned short>(secondIndex));
    if (secondPeakThreshold_ <= snr2 && secondIndex < peakIndex) {
        lxme_Log(
            150,
            "DPDe:2ND PEAK LEFT: IGNORE MSMT2 sv %d SNR %lu > %lu.  %hu earlier than SNR %lu\n",
            SvId(), static_cast<unsigned long>(snr2),
            static_cast<unsigned long>(secondPeakThreshold_),
            static_cast<unsigned short>(secondIndex), static_cast<unsigned long>(snrOf(peakValue)));
        return 1;
    }
    return 0;
}

// Ties go to the lowest index because the comparison is strict. A count of zero or one reads no
// pair and returns 0.
uint32_t LxDspBinwmm::FindMaxIndex(const uint16_t* values, uint32_t count) {
    uint32_t best = 0;
    for (uint32_t i = 1; i < count; ++i) {
        if (values[i] > values[best]) {
            best = i;
        }
    }
    return best;
}

// Gives an inclusive index range clipped to the valid taps. With tapCount_ at 100, index 3 and 25
// taps on each side yield 0 to 28. On false the contents of out must not be used.
bool LxDspBinwmm::GetPeakWindow(uint32_t index, uint32_t left, uint32_t right, Window* out) const {
    out->low = index < left ? 0 : index - left;
    out->high = index + right < tapCount_ ? index + right : tapCount_ - 1u;
    // With no taps, the subtraction above has wrapped to a huge number. The test for zero comes
    // first and rejects that case.
    if (tapCount_ == 0 || out->low >= tapCount_ || out->high >= tapCount_ || out->low > out->high) {
        lxme_Assert(kModule, 1914);
        return false;
    }
    return true;
}

// A rejected window returns zero sums with a count of 0, which the SNR calculation tests for.
LxDspBinwmm::TapSums LxDspBinwmm::SumAroundPeak(uint32_t index, uint32_t left,
                                                uint32_t right) const {
    TapSums sums = {0, 0, 0};
    Window w = {0, 0};
    if (!GetPeakWindow(index, left, right, &w)) {
        return sums;
    }
    for (uint32_t i = w.low; i <= w.high; ++i) {
        sums.sum += taps_[i];
        // The cast matters: two 16-bit values would otherwise be multiplied as int, and 65535
        // squared overflows it.
        sums.squares += static_cast<uint32_t>(taps_[i]) * taps_[i];
        ++sums.count;
    }
    return sums;
}

// Blanks the main peak and five taps on each side in a copy, so its own flanks cannot win as the
// second peak. taps_ has to stay intact, because the SNR of the second peak is computed from it
// afterwards.
uint32_t LxDspBinwmm::FindSecondPeakTap(uint32_t peak) const {
    uint16_t copy[kTaps] = {};
    for (uint32_t i = 0; i < tapCount_; ++i) {
        copy[i] = taps_[i];
    }
    Window w = {0, 0};
    if (GetPeakWindow(peak, 5, 5, &w)) {
        for (uint32_t i = w.low; i <= w.high; ++i) {
            copy[i] = 0;
        }
    }
    return FindMaxIndex(copy, tapCount_);
}

// Estimates noise from the packet's totals after removing the 25 taps on each side of p, so that
// the peak does not raise its own noise floor. With 550 samples and 51 removed, 499 remain. If
// their mean is 100 and their mean square 10400, sigma is 20 and a peak of 400 gives (400 - 100) /
// 20 = 15. The SNR is 0 on each path that clears success.
uint8_t LxDspBinwmm::CalculateMode1Snr(uint32_t p, uint32_t magSum, uint32_t pwrSum,
                                       bool* success) {
    *success = false;
    if (p >= kTaps) {
        lxme_Assert(kModule, 1970);
        return 0;
    }
    *success = true;
    const TapSums peak = SumAroundPeak(p, 0, 0);
    if (peak.count == 0) {
        lxme_Assert(kModule, 2022);
        *success = false;
        return 0;
    }
    const TapSums removed = SumAroundPeak(p, 25, 25);
    const uint32_t samples = IsGlonass() ? 910 : 550;
    const uint32_t n = samples > removed.count ? samples - removed.count : 0;
    if (n == 0) {
        lxme_Assert(kModule, 2060);
        *success = false;
        return 0;
    }
    // Both subtractions are held at zero, since an unsigned result below it would wrap to a huge
    // noise value.
    const uint32_t mean = (magSum > removed.sum ? magSum - removed.sum : 0) / n;
    const uint32_t meanSquare = (pwrSum > removed.squares ? pwrSum - removed.squares : 0) / n;
    const double meanSq = static_cast<double>(mean) * mean;
    lxme_Log(kRetryZone,
             "CalculateMode1Snr(sv=%d,ch=%d): ulPeakSum %lu ulPeakRemovalSum %lu "
             "ulPeakRemovalSqrdSum %lu\n",
             SvId(), channel_, static_cast<unsigned long>(peak.sum),
             static_cast<unsigned long>(removed.sum), static_cast<unsigned long>(removed.squares));
    if (meanSquare <= meanSq) {
        *success = false;
        return 0;
    }
    const auto sigma = static_cast<uint32_t>(std::trunc(std::sqrt(meanSquare - meanSq) + 0.5));
    if (sigma == 0) {
        lxme_Assert(kModule, 2102);
        *success = false;
        return 0;
    }
    const double signal = peak.sum > mean ? static_cast<double>(peak.sum - mean) : 0.0;
    const double snr = std::trunc(signal / sigma + 0.5);
    lxme_Log(kRetryZone, "CalculateMode1Snr(sv=%d,ch=%d): ulSnrEst %lu\n", SvId(), channel_,
             static_cast<unsigned long>(snr));
    return static_cast<uint8_t>(snr > 255.0 ? 255.0 : snr);
}

// The counterpart of SecondPeakParams for a packet that carries the taps themselves, so both peaks
// are found here instead of on the chip. Packets of unexpected size return 0 and leave the
// measurement usable.
uint32_t LxDspBinwmm::CheckSecondPeak(const LxMeRspPacket& packet) {
    const uint32_t words = packet.GetWordCount();
    // The chip's tap packet must hold exactly the taps and the two sums.
    if (words < 5 || (words - 5u) * 2u != kTaps) {
        lxme_Log(150, "DPDg: sv%d ch%d : tap packet of %lu words refused\n", SvId(), channel_,
                 static_cast<unsigned long>(words));
        return 0;
    }
    uint32_t values[kTaps] = {};
    if (packet.GetCorrVector12(kTaps, values) != kTaps) {
        return 0;
    }
    for (uint32_t i = 0; i < kTaps; ++i) {
        taps_[i] = static_cast<uint16_t>(values[i]);
    }
    tapCount_ = kTaps;
    // The last two words are the magnitude sum and the power sum, in that order.
    const uint32_t magSum = packet.GetWord(static_cast<uint16_t>(words - 2));
    const uint32_t pwrSum = packet.GetWord(static_cast<uint16_t>(words - 1));
    const uint32_t p = FindMaxIndex(taps_, tapCount_);
    bool ok = false;
    const uint8_t snr1 = CalculateMode1Snr(p, magSum, pwrSum, &ok);
    const uint32_t p2 = FindSecondPeakTap(p);
    const uint8_t snr2 = CalculateMode1Snr(p2, magSum, pwrSum, &ok);
    lxme_Log(kRetryZone,
             "DPDg:Performing multiple peak test: 2nd peak SNR %hu thresh %lu peakIdx %hu "
             "2ndPkIdx %hu\n",
             static_cast<unsigned short>(snr2), static_cast<unsigned long>(secondPeakThreshold_),
             static_cast<unsigned short>(p), static_cast<unsigned short>(p2));
    // A failed SNR comes back as 0 and so misses a threshold above zero. Position matters as well
    // as strength: a second peak to the right of the main one is accepted.
    if (snr2 >= secondPeakThreshold_ && p2 < p) {
        lxme_Log(150,
                 "DPDg:2ND PEAK LEFT: IGNORE MSMT sv %d SNR %hu > %lu.  %hu earlier than SNR %hu\n",
                 SvId(), static_cast<unsigned short>(snr2),
                 static_cast<unsigned long>(secondPeakThreshold_), static_cast<unsigned short>(p2),
                 static_cast<unsigned short>(snr1));
        return 1;
    }
    return 0;
}

// Builds the final measurement from the results the Mode3 packets left in the members. Signal
// strength and time are reported in each case. Doppler and code phase need more than -144 dBm, and
// the search for the bit edge runs only when a code phase was set.
void LxDspBinwmm::ReportFullBinning(bool weakPeak) {
    if (carrierKnown_ == 0) {
        lxme_Assert(kModule, 1387);
        return;
    }
    LxMeDspMeas meas;
    meas.Reset(255);
    meas.svId = SvId();
    meas.channel = static_cast<uint8_t>(channel_);
    float snr = GetM3Snr(m3Record_.a, 1, 420, 1, 1, true);
    // Keeps the logarithm finite and the divisions by snr below defined. The floor corresponds to
    // -170 dBm.
    if (snr < 0.001f) {
        snr = 0.001f;
    }
    const float dbm = lxdsp_FloatToDbm(snr, 1);
    meas.signalStrengthDbm = dbm;
    meas.flags.Add(LxMeDspMeas::kSignalStrengthValid);
    const bool hss = events_.IsNotMember(kEvtHssSteps) == 0;
    if (dbm > -144.0f) {
        double f = NcoToFreqOffset(m_ulCarrierInc);
        // Strong signals take the frequency from m3Record_, weaker ones or channels with the extra
        // steps from frequencyWord_. Both are in units of 1000 / 2^25 Hz, so a value of 33554 is
        // about 1 Hz, added to the offset of the carrier word.
        if (dbm >= -142.0f && !hss) {
            f += m3Record_.value0 * 1000.0 * std::ldexp(1.0, -25);
            meas.dopplerUnc = 5e-9 / snr;
        } else {
            f += static_cast<int32_t>(frequencyWord_) * 1000.0 * std::ldexp(1.0, -25);
            meas.dopplerUnc = 1e-8;
        }
        meas.doppler = f / CarrierHz();
        meas.flags.Add(LxMeDspMeas::kDopplerValid);
        if (codeRateCount_ != 0) {
            meas.codePhaseOffsetS =
                M3PeakFromCentre(fitIndex_) / static_cast<float>(codeRateCount_);
        }
        meas.codePhaseUncS = 1e-7f / snr * (IsGlonass() ? 2.001957f : 1.0f);
        // A doubtful peak on a strong signal overrides the narrow uncertainty just computed with a
        // fixed wide one.
        if (dbm > -140.0f && weakPeak) {
            meas.status = 3;
            meas.codePhaseUncS = 6.7e-7f;
        }
        meas.flags.Add(LxMeDspMeas::kCodePeakValid);
    }
    if (meas.Has(LxMeDspMeas::kCodePeakValid)) {
        // The number of 1 ms edge positions that are told apart: 10 for GLONASS, otherwise 20.
        const uint32_t n = IsGlonass() ? 10 : 20;
        uint32_t offset = 0;
        bool bit = false;
        // The histogram is preferred when it is unanimous and has more than three entries. The
        // energies serve as the fallback.
        if (histogram_.sumEqualsPeak && histogram_.count > 3) {
            bit = true;
            meas.flags.Add(LxMeDspMeas::kNavPolarity);
            // Converts the edge position into the distance to the next edge. Index 7 of 20 gives
            // 13, and the outer modulo keeps index 0 at 0 instead of 20.
            offset = (n - histogram_.index % n) % n;
        } else if (energy_.peakRatio >= 1.35f &&
                   static_cast<float>(energy_.peakValue) >= GetThreshold(0)) {
            bit = true;
            offset = (n - energy_.peakIndex % n) % n;
            // Polarity demands a larger ratio and a higher threshold than the bit edge itself, so
            // the edge may be reported without it.
            if (energy_.peakRatio >= 1.475f &&
                static_cast<float>(energy_.peakValue) >= GetThreshold(1)) {
                meas.flags.Add(LxMeDspMeas::kNavPolarity);
            }
            // A runner-up nearly as strong as the peak makes the edge ambiguous. With a peak of
            // 1000 and another position at 980 the ratio is 0.98, so both the edge and the
            // polarity are withdrawn.
            uint32_t s = 0;
            for (uint32_t i = 0; i < n; ++i) {
                if (i != energy_.peakIndex && energy_.energies[i] > s) {
                    s = energy_.energies[i];
                }
            }
            if (energy_.peakValue != 0 &&
                static_cast<float>(s) / static_cast<float>(energy_.peakValue) > 0.975f) {
                bit = false;
                meas.flags.Remove(LxMeDspMeas::kNavPolarity);
            }
        }
        if (bit) {
            meas.flags.Add(LxMeDspMeas::kBitMeasured);
            frequencyBit_ = 1;
            // Moves the stamp back by the offset, so it has to happen before timeS is filled in.
            // An offset of 13 shifts it by about -13 ms.
            m_dTimeStampSecs += BitOffsetTime(static_cast<int32_t>(offset), meas.doppler);
            meas.flags.Add(LxMeDspMeas::kBitLock);
        }
    }
    meas.timeS = m_dTimeStampSecs;
    meas.flags.Add(LxMeDspMeas::kTimeValid);
    meas.flags.Add(LxMeDspMeas::kPassThrough);
    if (snr_ < 7) {
        meas.flags.Add(LxMeDspMeas::kCheckWindow);
    }
    SetDSPMeas(meas);
    if (secondary_ == 0) {
        ReportEnergyFound(255);
    }
}

void LxDspBinwmm::Park() {
    Transition(kWaitHereToBeKilled);
}

void LxDspBinwmm::CoarseResult(const LxMeRspPacket& packet) {
    const uint32_t code = packet.GetCode();
    const bool smart = Cfg().smartBinning != 0;
    // The packet type must agree with the configuration, because the code phase fields are read
    // from smart binning packets alone. A mismatch is asserted and dropped before the timer is
    // extended.
    if (smart != (code == 0x211E)) {
        if (code == 0x2110) {
            lxme_Log(14, "SMART BINNING NOT SUPPORTED! PLEASE LOAD APPROPRIATE PATCH!\n");
        }
        lxme_Assert(kModule, smart ? 235 : 246);
        return;
    }
    const auto snr = static_cast<uint8_t>(packet.GetBits(0, 0, 0xFF));
    const auto bin = static_cast<uint8_t>(packet.GetBits(0, 8, 0xFF));
    codeHalfChips_ = smart ? packet.GetBits(2, 0, 0xFFF) : 0;
    codeMs_ = smart ? packet.GetWord(1) : 0;
    if (snr > 6) {
        energySeen_ = 1;
    }
    if (!smart && snr > maxSnr_) {
        maxSnr_ = snr;
        m_ucContinueFrom = bin;
    }
    // A search narrowed by a sniffed Doppler ends here once its bin limit is reached. With
    // binLimit_ 0 the test is off.
    if (binLimit_ != 0 && bin >= binLimit_) {
        ReportNoEnergy();
        Park();
        return;
    }
    lastBin_ = bin;
    // The former best moves down to second place before it is replaced. SNRs of 6 and then 9 leave
    // 9 as best and 6 as second, with their bins.
    if (snr > maxSnr_) {
        if (maxSnr_ > secondMaxSnr_) {
            secondMaxSnr_ = maxSnr_;
            secondBin_ = m_ucContinueFrom;
        }
        maxSnr_ = snr;
        m_ucContinueFrom = bin;
        // A result that carries its code phase can be measured at once: a
        // clear one always, a weaker one once the first fix is reached and
        // the aid filter vouches for it.
        const bool early = snr > 5 &&
                           (snr >= 7 || (HasFirstFix() && adapter_->GetAidFilterFlag())) &&
                           mode_ == 3 && smart;
        if (early) {
            // snr_, the peak position and the time are stored first because the report reads them.
            // Radio types 6 and 10 report at once. For the others the report waits for packet
            // 0x8323 in the Coarse state, which earlyReportPending_ announces.
            snr_ = snr;
            earlyPeakPosition_ = static_cast<float>(codeHalfChips_);
            earlyReportPending_ = 1;
            m_dTimeStampSecs = codeMs_ / 1000.0;
            const uint32_t rf = Cfg().rfType;
            if (rf == 6 || rf == 10) {
                LxMeDspMeas meas;
                meas.Reset(255);
                EarlyCoarseM1NormalReport(meas);
            }
        }
    } else if (snr > secondMaxSnr_) {
        secondMaxSnr_ = snr;
        secondBin_ = bin;
    }
    if (IsFirstMeas()) {
        ReportSrchEob(bin, snr);
    }
    lxme_Log(
        103,
        "LxDspBinwmm::coarseCHN%d><SvId%02d> IDX=%d SNR=%02d BIN(1,2)=(%d,%d) MAX(1,2)=(%d,%d)\n",
        channel_, SvId(), bin, snr, m_ucContinueFrom, secondBin_, maxSnr_, secondMaxSnr_);
    // Each accepted bin result buys another full pass duration plus the stage timeout, so the
    // timer expires when results stop arriving.
    ArmChannelTimer(durationMs_ + kStageTimeoutMs);
}

// Judges a range once its request is complete, and returns true if the search was ended. Until
// TakeSingleRequest yields a nonzero value it leaves without touching anything, so it can be
// called after each packet.
bool LxDspBinwmm::EvaluateMode1(bool firstRange) {
    if (TakeSingleRequest() == 0) {
        return false;
    }
    bool invalid = false;
    uint32_t magMean = 0;
    uint32_t pwrMean = 0;
    uint16_t secondSnr = 0;
    float raw = 0.0f;
    const auto r =
        static_cast<uint8_t>(CalculateMode1SnrZoom(&invalid, &magMean, &pwrMean, &secondSnr, &raw));
    if (r <= 1) {
        snr_ = 1;
    }
    // Algorithm 6 with sync-in armed sets a higher bar: snr_ must reach 15 for the search to
    // continue.
    if (algorithm_ == 6 && adapter_->IsSyncInArmed() != 0 && snr_ <= 14) {
        KillChannel();
        ReportNoEnergy();
        Park();
        return true;
    }
    if (ignoreMeas_ != 0 || snr_ <= 6 || IsFirstMeas()) {
        return false;
    }
    // In the first range a zoomed SNR of 6 or less ends the search even though snr_ passed. The
    // second range goes on and reports.
    if (firstRange && r <= 6) {
        KillChannel();
        ReportNoEnergy();
        Park();
        return true;
    }
    ReportM1Zoom(false, rangeFlag_ != 0);
    return false;
}

// Shared by both mode-1 ranges, with firstRange selecting the pass criterion and the next state.
// True means the packet was used up, and false passes it to the parent state.
bool LxDspBinwmm::HandleRangePacket(const LxMeRspPacket& packet, bool firstRange) {
    switch (packet.GetCode()) {
        case 0x2121:
            // The verdict is OR-ed in, so one packet that finds an earlier peak spoils the range
            // even if a later one does not.
            ignoreMeas_ |= static_cast<uint8_t>(SecondPeakParams(packet));
            break;
        case 0x2120:
            ignoreMeas_ |= static_cast<uint8_t>(CheckSecondPeak(packet));
            break;
        case 0x210D: {
            const uint32_t result = ProcessSNR(packet);
            // The ranges read the result differently: the first continues on 0 alone, the second
            // on 1 alone.
            if (firstRange ? result != 0 : result != 1) {
                KillChannel();
                ReportNoEnergy();
                Park();
            }
            break;
        }
        case 0x2106:
            ArmChannelTimer(durationMs_ + kStageTimeoutMs);
            // The trigger is processed before the transition, because the next stage relies on the
            // time base and on m3ValueCount_ set there.
            ProcessTrig(packet);
            if (firstRange) {
                Transition(kSubcoherent);
            } else if (Mode3BinLimitReached()) {
                // Decided here: the machine cannot leave a state from its entry.
                ReportNoEnergy();
                Park();
            } else {
                Transition(kMode3);
            }
            break;
        case 0x8723:
            ProcessZoomPeak(packet);
            break;
        case 0x890D:
            ProcessRegisters(packet);
            break;
        case 0x220A:
            // The chip gave up on the range. Under algorithm 25 with energy seen in the coarse
            // stage, the Doppler found is passed on. Otherwise the acquisition manager is told as
            // well, and the retry is called off.
            if (algorithm_ == 25 && energySeen_ != 0) {
                ReportNrg7Sniffed();
                Park();
                return true;
            }
            retryBin = 0;
            if (LxMeEvtRouter* router = adapter_->GetEvtRouter()) {
                LxHsmEvent abort = {DSP2AM_ERR_BIN_RNG_ABORT,
                                    static_cast<uint8_t>(adapter_->GetSoIndex())};
                router->PostToAcqMgr2(&abort);
            }
            ReportNoEnergy();
            Park();
            return true;
        default:
            return false;
    }
    EvaluateMode1(firstRange);
    return true;
}

// True when a first retry would be due but the search is already past kRetryBinLimit. A retry in
// progress is not stopped here, since its own counter ends it.
bool LxDspBinwmm::Mode3BinLimitReached() {
    if (ignoreMeas_ == 0 || retryBin != 0 || lastBin_ <= kRetryBinLimit) {
        return false;
    }
    lxme_Log(kRetryZone, "Binwmm::mode3 (ch %d sv %d) previous vals: retryBin %d retryBinCnt %hu\n",
             channel_, SvId(), retryBin, retryBinCnt);
    lxme_Log(kRetryZone, "Binwmm::mode3 (ch %d sv %d) bin limit %d reached - reporting no energy\n",
             channel_, SvId(), lastBin_);
    return true;
}

// Keeps the retry count across passes. A pass without an earlier rival peak clears it, the first
// spoiled one loads kRetryPasses, and each further one takes one off. If the constant were 2,
// spoiled passes would enter with 2, 1 and 0, and the first two would return to the coarse stage.
void LxDspBinwmm::EnterMode3() {
    lxme_Log(kRetryZone, "Binwmm::mode3 (ch %d sv %d) previous vals: retryBin %d retryBinCnt %hu\n",
             channel_, SvId(), retryBin, retryBinCnt);
    if (ignoreMeas_ == 0) {
        retryBin = 0;
        retryBinCnt = 0;
    } else if (retryBin == 0) {
        retryBinCnt = kRetryPasses;
        retryBin = 1;
    } else if (retryBinCnt != 0) {
        --retryBinCnt;
    }
    lxme_Log(kRetryZone, "Binwmm::mode3 (ch %d sv %d) updated vals: retryBin %d retryBinCnt %hu\n",
             channel_, SvId(), retryBin, retryBinCnt);
}

// The resume bin and the retry fields are cleared here and not on entry to Coarse, which is also
// entered for retries and after timeouts and needs the values kept.
QState LxDspBinwmm::Initial(QHsm* me, const LxHsmEvent*) {
    auto& t = *static_cast<LxDspBinwmm*>(me);
    t.energySeen_ = 0;
    t.m_ucContinueFrom = 0;
    t.secondBin_ = 0;
    t.maxSnr_ = 0;
    t.secondMaxSnr_ = 0;
    t.ignoreMeas_ = 0;
    t.retryBin = 0;
    t.retryBinCnt = 0;
    t.InitTransition(kCoarse);
    return nullptr;
}

// Parent of the working states: whatever they leave unhandled arrives here. A silent chip or a gap
// in the packet sequence leads to a fresh coarse pass.
QState LxDspBinwmm::Running(LxDspBinwmm& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case DSP2DSP_CHAN_TIMEOUT:
            me.Transition(kCoarse);
            return nullptr;
        case AI2DSP_GOT_PACKET_SEQ_NO:
            me.ReportSeqError();
            me.Transition(kCoarse);
            return nullptr;
        default:
            return &QHsm::Top;
    }
}

QState LxDspBinwmm::Coarse(LxDspBinwmm& me, const LxHsmEvent* e) {
    if (e->signal == Q_ENTRY_SIG) {
        me.energySeen_ = 0;
        me.fastCodeRate_ = 0;
        me.durationMs_ = static_cast<uint16_t>(me.ProgramBinning());
        // Armed after programming, because the duration is known only then. The stage timeout is
        // added on top, so a chip that never answers still ends the state.
        me.ArmChannelTimer(me.durationMs_ + kStageTimeoutMs);
        me.programmed_ = 0;
        return nullptr;
    }
    if (e->signal != AI2DSP_GOT_PACKET_SEQ_OK) {
        return kRunning;
    }
    const LxMeRspPacket* packet = me.CurrentPacket();
    if (packet == nullptr) {
        return nullptr;
    }
    switch (packet->GetCode()) {
        case 0x2110:
        case 0x211E:
            me.CoarseResult(*packet);
            return nullptr;
        case 0x8323:
            // Refines an early result before it is reported. The SNR is tested again since
            // Egy0MiniCvNormal may have changed it, with the same limits of 7, or 6 with the aid
            // filter.
            if (me.earlyReportPending_ != 0) {
                me.Egy0MiniCvNormal(*packet);
                if (me.snr_ > 5 && (me.adapter_->GetAidFilterFlag() || me.snr_ >= 7)) {
                    LxMeDspMeas meas;
                    meas.Reset(255);
                    me.EarlyCoarseM1NormalReport(meas);
                }
            }
            me.earlyReportPending_ = 0;
            me.ReportEndOfBin(me.lastBin_);
            return nullptr;
        case 0x2106:
            me.ArmChannelTimer(me.durationMs_ + kStageTimeoutMs);
            me.ProcessTrig(*packet);
            // Mode 3 needs no finer stage: the channel is stopped, the strongest coarse bin
            // reported and the machine parked.
            if (me.mode_ == 3) {
                me.KillChannel();
                me.RptCoarse();
                me.Park();
            } else {
                me.Transition(kMode1Range1);
            }
            return nullptr;
        case 0x2204:
            // The chip has run out of bins. If one of them exceeded SNR 6, its Doppler is offered
            // for a narrower search instead of reporting no energy.
            if (me.energySeen_ != 0) {
                me.ReportNrg7Sniffed();
            } else {
                me.ReportNoEnergy();
            }
            me.Park();
            return nullptr;
        default:
            return kRunning;
    }
}

QState LxDspBinwmm::Mode1Range1(LxDspBinwmm& me, const LxHsmEvent* e) {
    if (e->signal == Q_ENTRY_SIG) {
        // Requests one combined evaluation and marks the packets it waits for. ProcessRegisters
        // clears bit 11, for instance.
        me.SetSingleRequest();
        me.SetPending(1);
        me.SetPending(11);
        me.SetPending(10);
        // Mode1Range2 shares this entry code, so the verdict that Mode3 acts on comes from the
        // second range alone.
        me.ignoreMeas_ = 0;
        me.ArmChannelTimer(kStageTimeoutMs);
        return nullptr;
    }
    const LxMeRspPacket* packet = me.CurrentPacket();
    if (e->signal == AI2DSP_GOT_PACKET_SEQ_OK && packet != nullptr &&
        me.HandleRangePacket(*packet, true)) {
        return nullptr;
    }
    return kRunning;
}

// Bridges the two mode-1 ranges by waiting for the next trigger. Packet 0x2114 ends the search
// instead.
QState LxDspBinwmm::Subcoherent(LxDspBinwmm& me, const LxHsmEvent* e) {
    if (e->signal == Q_ENTRY_SIG) {
        me.ArmChannelTimer(kStageTimeoutMs);
        return nullptr;
    }
    const LxMeRspPacket* packet = me.CurrentPacket();
    if (e->signal == AI2DSP_GOT_PACKET_SEQ_OK && packet != nullptr) {
        if (packet->GetCode() == 0x2106) {
            me.ArmChannelTimer(me.durationMs_ + kStageTimeoutMs);
            me.ProcessTrig(*packet);
            me.Transition(kMode1Range2);
            return nullptr;
        }
        if (packet->GetCode() == 0x2114) {
            if (me.algorithm_ == 25 && me.energySeen_ != 0) {
                me.ReportNrg7Sniffed();
            } else {
                me.ReportNoEnergy();
            }
            me.Park();
            return nullptr;
        }
    }
    return kRunning;
}

QState LxDspBinwmm::Mode1Range2(LxDspBinwmm& me, const LxHsmEvent* e) {
    if (e->signal == Q_ENTRY_SIG) {
        return Mode1Range1(me, e);
    }
    const LxMeRspPacket* packet = me.CurrentPacket();
    if (e->signal == AI2DSP_GOT_PACKET_SEQ_OK && packet != nullptr &&
        me.HandleRangePacket(*packet, false)) {
        return nullptr;
    }
    return kRunning;
}

QState LxDspBinwmm::Mode3(LxDspBinwmm& me, const LxHsmEvent* e) {
    if (e->signal == Q_ENTRY_SIG) {
        me.SetSingleRequest();
        me.EnterMode3();
        // A retry pass waits for no measurement packets, because its peak has already been judged
        // unusable.
        if (me.retryBin == 0) {
            for (uint32_t bit : {3u, 6u, 5u, 2u, 7u}) {
                me.SetPending(bit);
            }
        }
        me.ArmChannelTimer(kStageTimeoutMs);
        return nullptr;
    }
    if (e->signal == AI2DSP_IQ_DUMP) {
        return nullptr;
    }
    const LxMeRspPacket* packet = me.CurrentPacket();
    if (e->signal != AI2DSP_GOT_PACKET_SEQ_OK || packet == nullptr) {
        return kRunning;
    }
    const uint32_t code = packet->GetCode();
    // During a retry the measurement packets are not evaluated. The stage's end packet decides
    // between another coarse pass and giving up, depending on the count EnterMode3 left.
    if (me.retryBin != 0) {
        if (code == 0x220B) {
            if (me.retryBinCnt != 0) {
                lxme_Log(kRetryZone,
                         "Binwmm::mode3 (ch %d sv %d) retry limit not reached (cnt = %hu) - "
                         "returning to coarse stage\n",
                         me.channel_, me.SvId(), me.retryBinCnt);
                me.Transition(kCoarse);
            } else {
                lxme_Log(kRetryZone,
                         "Binwmm::mode3 (ch %d sv %d) retry limit reached - reporting no energy\n",
                         me.channel_, me.SvId());
                me.ReportNoEnergy();
                me.Park();
            }
            return nullptr;
        }
    } else {
        switch (code) {
            case 0x2100:
                me.ProcessEgy0MiniCv(*packet);
                break;
            case 0x2102:
                me.energy_ = me.GetBitEdgeEnergies(*packet);
                break;
            case 0x2103:
                me.ProcessFreqWord(*packet);
                break;
            case 0x2104:
                me.ProcessBitHist(*packet);
                break;
            case 0x2105:
                me.ProcessHssFreq(*packet);
                break;
            // End of the stage. Channels subscribed to the extra steps go on to them, while the
            // others tell the search object whether ReportFullBinning found the bit edge.
            case 0x220B:
                if (me.IsFirstMeas()) {
                    me.ReportNoEnergy();
                } else if (me.events_.IsNotMember(kEvtHssSteps) == 0) {
                    me.Transition(kWassHss1);
                } else {
                    me.PostToSearchObject(
                        me.frequencyBit_ != 0 ? DSP2SO_FREQ_BIT_YES : DSP2SO_FREQ_BIT_NO, 255);
                }
                return nullptr;
            default:
                break;
        }
    }
    if (me.IsFirstMeas()) {
        me.ReportNoEnergy();
    } else if (me.TakeSingleRequest() == 1 && me.events_.IsNotMember(kEvtHssSteps) != 0) {
        me.ReportFullBinning(me.rangeFlag_ != 0);
    }
    return nullptr;
}

// Starts one of the two extra steps, which differ in value12: 0 for the first and m3ValueCount_
// for the second. That count comes from the trigger, so ProcessTrig must have run before.
void LxDspBinwmm::StartHssStep(uint32_t value12) {
    if (LxMeAsicIf* asicIf = adapter_->GetAsicIf()) {
        LxMeCmdBinSearch command(m3ValueCount_, value12, 0, 419, 129, asicIf);
        command.Send(static_cast<uint8_t>(channel_));
    }
    SetSingleRequest();
    SetPending(3);
    SetPending(2);
    ArmChannelTimer(kStageTimeoutMs);
}

void LxDspBinwmm::ReportHssMeas() {
    if (carrierKnown_ == 0) {
        lxme_Assert(kModule, 2232);
        return;
    }
    // The stronger step supplies strength, frequency and code peak together, and a tie goes to the
    // second. Values from the two steps must not be mixed.
    const bool firstWins = savedM3Record_.a > m3Record_.a;
    const float larger = firstWins ? savedM3Record_.a : m3Record_.a;
    const float smaller = firstWins ? m3Record_.a : savedM3Record_.a;
    // A silent weaker step counts as an infinite ratio, which passes the polarity test below.
    const float ratio = smaller != 0.0f ? larger / smaller : INFINITY;
    const int32_t hss = firstWins ? savedM3Record_.value0 : m3Record_.value0;
    // Both steps fit the same number of delay values.
    const float codePeak = M3PeakFromCentre(firstWins ? savedCodePeak_ : fitIndex_);
    float snr = GetM3Snr(larger, 1, 419, 1, 1, true);
    if (snr <= 0.0f) {
        snr = 1e-3f;
    }
    LxMeDspMeas meas;
    meas.Reset(255);
    meas.svId = SvId();
    meas.channel = static_cast<uint8_t>(channel_);
    const float dbm = lxdsp_FloatToDbm(snr, 1);
    meas.signalStrengthDbm = dbm;
    meas.flags.Add(LxMeDspMeas::kSignalStrengthValid);
    double f = NcoToFreqOffset(m_ulCarrierInc);
    // Below -142 dBm the fine frequency is left out and the Doppler rests on the carrier word
    // alone. Below -148 dBm it is not marked valid at all.
    if (dbm >= -142.0f) {
        f += hss * 1000.0 * std::ldexp(1.0, -25);
    }
    meas.doppler = f / CarrierHz();
    if (dbm >= -148.0f) {
        meas.flags.Add(LxMeDspMeas::kDopplerValid);
    }
    meas.dopplerUnc = 5e-9 / snr;
    if (codeRateCount_ != 0) {
        meas.codePhaseOffsetS = codePeak / static_cast<float>(codeRateCount_);
    }
    meas.codePhaseUncS = 1e-7f / snr;
    meas.flags.Add(LxMeDspMeas::kBitMeasured);
    meas.flags.Add(LxMeDspMeas::kCodePeakValid);
    if (ratio >= 1.475f) {
        meas.flags.Add(LxMeDspMeas::kNavPolarity);
    }
    frequencyBit_ = 1;
    // When the second step wins, the stamp moves on by one millisecond, corrected for Doppler.
    if (!firstWins) {
        m_dTimeStampSecs += (1.0 - meas.doppler) * 0.001;
    }
    meas.flags.Add(LxMeDspMeas::kBitLock);
    meas.timeS = m_dTimeStampSecs;
    meas.flags.Add(LxMeDspMeas::kTimeValid);
    meas.flags.Add(LxMeDspMeas::kPassThrough);
    SetDSPMeas(meas);
    if (secondary_ == 0) {
        ReportEnergyFound(255);
    }
}

QState LxDspBinwmm::WassHss1(LxDspBinwmm& me, const LxHsmEvent* e) {
    if (e->signal == Q_ENTRY_SIG) {
        me.StartHssStep(0);
        return nullptr;
    }
    const LxMeRspPacket* packet = me.CurrentPacket();
    if (e->signal == AI2DSP_GOT_PACKET_SEQ_OK && packet != nullptr) {
        if (packet->GetCode() == 0x2101) {
            me.ProcessEgy0MiniCvFloat(*packet, nullptr);
            // Saved now because the second step overwrites fitIndex_. Packet 0x2105 ends the step,
            // so 0x2101 has to arrive before it for the saved peak to belong to this step.
            me.savedCodePeak_ = me.fitIndex_;
            return nullptr;
        }
        if (packet->GetCode() == 0x2105) {
            me.ProcessHssFreq(*packet);
            me.savedM3Record_ = me.m3Record_;
            me.Transition(kWassHss2);
            return nullptr;
        }
    }
    return kRunning;
}

QState LxDspBinwmm::WassHss2(LxDspBinwmm& me, const LxHsmEvent* e) {
    if (e->signal == Q_ENTRY_SIG) {
        me.StartHssStep(me.m3ValueCount_);
        return nullptr;
    }
    const LxMeRspPacket* packet = me.CurrentPacket();
    if (e->signal == AI2DSP_GOT_PACKET_SEQ_OK && packet != nullptr) {
        if (packet->GetCode() == 0x2101) {
            me.ProcessEgy0MiniCvFloat(*packet, nullptr);
            return nullptr;
        }
        if (packet->GetCode() == 0x2105) {
            me.ProcessHssFreq(*packet);
            me.ReportHssMeas();
            // The report comes first because it sets frequencyBit_. If it returns early for lack
            // of a known carrier, the answer still reflects the earlier value.
            me.PostToSearchObject(me.frequencyBit_ != 0 ? DSP2SO_FREQ_BIT_YES : DSP2SO_FREQ_BIT_NO,
                                  255);
            return nullptr;
        }
    }
    return kRunning;
}

// Parented to Top and not to Running, so a late timeout or sequence error cannot start a new
// coarse pass after the search has ended.
QState LxDspBinwmm::WaitHereToBeKilled(LxDspBinwmm&, const LxHsmEvent* e) {
    if (e->signal == Q_ENTRY_SIG || e->signal == Q_EXIT_SIG) {
        return nullptr;
    }
    return &QHsm::Top;
}
