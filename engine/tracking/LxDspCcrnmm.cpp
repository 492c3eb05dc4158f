/*
 * Searches one satellite with repeated mode-1 correlations and can end in a mode-3 measurement.
 * Program reads the acquisition window, chooses zoom or wide correlation and triggers the chip;
 * the first trigger packet leads to Running or RunningWide. There each cycle collects an SNR, a
 * correlation vector and the registers, and EvaluateCycle then decides whether to report, hand
 * over, give up or go round again, while a timer keeps the oscillators on the predicted Doppler. A
 * further trigger packet moves the task to Mode3 if the mode-1 results allow it, and otherwise
 * fails the search. Two paired tasks can exchange SNR, fit position and time through partnerLink_,
 * so that two weak results may support each other.
 */
#include "engine/tracking/LxDspCcrnmm.h"

#include <algorithm>
#include <cmath>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/chip/pmm/LxMeChipTables.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/measurement/LxMeAcqWindow.h"
#include "engine/measurement/LxMeDspMeas.h"

namespace {

constexpr const char* kModule = "lxdsp_ccrnmm";
constexpr uint8_t kZone = 127;
// Trigger-time uncertainty below which Program picks zoom correlation: about 0.108 ms here and
// 0.356 ms for GLONASS.
constexpr double kGpsZoomUncS = 0.00010752688;
constexpr double kGlonassZoomUncS = 0.0003561643825;

bool IsSbasId(uint8_t id) {
    return id >= 33 && id <= 51;
}
bool IsGlonassId(uint8_t id) {
    return id >= 52 && id <= 65;
}

}  // namespace

// The coherent code may be symbolic at this point; ProgramCcr replaces it with a length in
// milliseconds once bit synchronisation is known.
LxDspCcrnmm::LxDspCcrnmm(LxDspChanAdapter* adapter, const LxSet32& options, uint8_t coherentCode,
                         uint16_t totalDwellMs, uint8_t mode3Enable, uint32_t algorithm,
                         uint8_t scanFlag)
    : LxDspBase(0, kZone, adapter, options, &LxDspCcrnmm::Initial),
      coherentCode_(coherentCode),
      totalDwellMs_(totalDwellMs),
      mode3Enable_(mode3Enable),
      scanFlag_(scanFlag) {
    algorithm_ = algorithm;
    chipAlgorithm_ = lxme_ecpu_algo_code(algorithm);
    CheckPatch(0);
}

LxDspCcrnmm::~LxDspCcrnmm() {
    // The timer was armed with this object as its target and the partner may hold a link to it, so
    // both are released before the object goes away.
    ncoTimer_.Disarm();
    partnerLink_.Unlink();
}

// A null partner, or one that offers no link, drops an existing link, so values from a former
// partner are not used.
void LxDspCcrnmm::PairWith(LxDspBase* other) {
    LxDspBase::PairWith(other);
    LxDspPartnerLink* link = other != nullptr ? other->GetPartnerLink() : nullptr;
    if (link != nullptr) {
        partnerLink_.Link(link);
    } else {
        partnerLink_.Unlink();
    }
}

void LxDspCcrnmm::StartTask() {
    Start(adapter_->GetChannel(), QueueStorage(), kQueueLength, nullptr);
    RegisterChannel();
}

QState LxDspCcrnmm::Initial(QHsm* me, const LxHsmEvent*) {
    static_cast<LxDspCcrnmm*>(me)->InitTransition(kProgram);
    return nullptr;
}

// Codes other than 2 and 251 to 255 are already lengths and pass through, zero included. The rest
// depend on satellite system and bit synchronisation: 255 gives 20 or 19 ms for GPS and 10 or 9 ms
// for GLONASS, the first of each pair when synchronised.
uint8_t LxDspCcrnmm::ResolveCoherent(uint8_t code, uint8_t svId, bool bitSync) {
    if (code != 2 && code < 251) {
        return code;
    }
    // For SBAS each symbolic code, and 2 as well, collapses to 2 ms when synchronised and 1 ms
    // when not.
    if (IsSbasId(svId)) {
        return bitSync ? 2 : 1;
    }
    const bool glonass = IsGlonassId(svId);
    switch (code) {
        case 255:
        case 252:
            return glonass ? (bitSync ? 10 : 9) : (bitSync ? 20 : 19);
        case 254:
            return bitSync ? 5 : 6;
        case 253:
            return glonass ? (bitSync ? 10 : 9) : (bitSync ? 10 : 11);
        case 251:
            return bitSync ? 10 : 11;
        default:
            return 2;
    }
}

bool LxDspCcrnmm::ReadWindow(LxMeAcqWindow* out) {
    LxSet32 flags;
    if (algorithm_ == 14) {
        flags.Add(2);
    }
    return ReadAcqWindow(adapter_->GetTargetTimeLms(), flags, out);
}

// Resolves the coherent length, programs the correlator, sends the setup and triggers last. It
// reads bitSynchronised_ and zoom_, so Program must set both first.
void LxDspCcrnmm::ProgramCcr(double triggerTimeS, double doppler) {
    programmedDoppler_ = doppler;
    const uint8_t coherent = ResolveCoherent(coherentCode_, SvId(), bitSynchronised_);
    coherentCode_ = coherent;
    coherentMs_ = coherent;
    // Whole blocks only: a dwell of 1000 ms at 19 ms gives 52 blocks, and a zero length gives none
    // instead of dividing by zero.
    coherentBlocks_ = static_cast<uint16_t>(coherent != 0 ? totalDwellMs_ / coherent : 0);
    if (algorithm_ == 30 && coherent != 0) {
        // Algorithm 30 places the primary and secondary instances on opposite sides of the centre;
        // at 20 ms each is about 6 ppb away from it.
        dopplerOffset_ = 1.2033e-07 / coherent;
        if (adapter_->IsSecondaryInstance()) {
            dopplerOffset_ = -dopplerOffset_;
        }
        programmedDoppler_ += dopplerOffset_;
    }
    if (zoom_) {
        M1Zoom(coherent, coherentBlocks_, programmedDoppler_, false);
    } else {
        M1Norm(coherent, coherentBlocks_, programmedDoppler_);
    }
    SendGlonassChannel();
    SendCcrSetup();
    // Channels are spread over 20 ms steps so that their results do not
    // all arrive in one epoch.
    const double t = triggerTimeS + (channel_ % 10) * 0.02;
    if (!bitSynchronised_) {
        SendTrigger(t, 1, false, 0);
    } else {
        const double x = t * 50.0;
        // Passes the whole milliseconds into the current 20 ms period: for t = 10.0075 s, x is
        // 500.375 and the result is 7.
        const auto ms = static_cast<uint32_t>(std::floor((x - std::floor(x)) * 20.0));
        SendTrigger(t, 2, true, ms);
    }
}

void LxDspCcrnmm::SendCcrSetup() {
    LxMeAsicIf* asicIf = adapter_->GetAsicIf();
    if (asicIf == nullptr) {
        return;
    }
    LxMeDspCmd allBits(23, 1, asicIf);
    allBits.SetWord(0, 0xFFFFFFFFu);
    allBits.Send(static_cast<uint8_t>(channel_));

    // Guards the division below and the mode word against an unresolved length.
    const uint8_t coherent = coherentMs_ != 0 ? coherentMs_ : 1;
    LxMeCmdCcrn setup(asicIf);
    // Expresses the report period in coherent blocks, rounded down: 500 ms at 20 ms gives 25, and
    // 260 ms at 19 ms gives 13.
    setup.SetB0x16(reportPeriodMs_ / coherent);
    // Builds the SNR threshold in steps where later rules override earlier ones. Algorithm 11 with
    // a first fix starts at 40 but falls back to 6 if the window flag latches; the millisecond
    // status then adds one to whatever was chosen, so its place at the end matters.
    uint32_t n = 6;
    if (HasFirstFix()) {
        n = algorithm_ == 11 ? 40 : 6;
        if (adapter_->IsSyncInArmed() != 0 && algorithm_ == 30) {
            n = 20;
        }
    }
    if (algorithm_ == 14) {
        n = HasFirstFix() && adapter_->GetAidFilterFlag() ? 5 : 7;
    }
    if (algorithm_ == 11 && adapter_->LatchWinFlagA()) {
        n = 6;
    }
    if (GetMsecStatus()) {
        ++n;
    }
    // Without armed sync-in the host's own limit is zero, so the trigger check in
    // HandleRunningPacket accepts any SNR, although the chip still receives n.
    minSnrMode3_ = static_cast<uint16_t>(adapter_->IsSyncInArmed() != 0 ? n : 0);
    setup.SetB16x8(n);
    if (mode3Enable_ != 0) {
        setup.SetB24x3(5);
        setup.NextWord(GetM1NormModeWord(bitSynchronised_, coherent));
        // Bit 23 is set only without bit synchronisation and bit 27 only for a synchronised SBAS
        // satellite, so a synchronised satellite of another system has both clear.
        if (!bitSynchronised_) {
            setup.SetFlagB23(1);
            setup.SetFlagB27(0);
        } else {
            setup.SetFlagB23(0);
            setup.SetFlagB27(IsSbas() ? 1 : 0);
        }
    }
    setup.Send(static_cast<uint8_t>(channel_));
}

// Recomputes the Doppler from one of three sources and sends new carrier and code words. A slow
// clock uses the window centre, a faster one the aiding Doppler less the measured residual, and
// failing that the last value is extrapolated.
void LxDspCcrnmm::UpdateNCO() {
    const double target = adapter_->GetTargetTimeLms();
    double aidDoppler = 0.0;
    const bool haveAid = adapter_->GetSatAidDoppler(target, &aidDoppler);
    LxMeAcqWindow window;
    const bool haveWindow = ReadWindow(&window);
    const LxDspDopplerResidual r = adapter_->GetDopplerResidualEst();
    // The residual estimate counts only if it has a time at all and lies within 2000 ms of the
    // target time.
    const bool batValid = haveAid && r.timeMs != 0 && std::fabs(target - r.timeMs) < 2000.0;
    const char* source;
    if (std::fabs(r.driftRate * 1e9) <= 4.0) {
        // Without a window the previous Doppler simply stays in use, though the source is still
        // logged as the window.
        if (haveWindow) {
            programmedDoppler_ = window.dopplerCentre;
        }
        source = "WIN";
        lastNcoSource_ = 'W';
    } else if (batValid) {
        programmedDoppler_ = aidDoppler - r.residual;
        source = "BAT";
        lastNcoSource_ = 'B';
    } else {
        // Each call extrapolates by 0.3 s: a drift of 10 ppb per second lowers the Doppler by 3
        // ppb.
        programmedDoppler_ -= r.driftRate * 0.2 * 1.5;
        source = "rate";
        lastNcoSource_ = 'R';
    }
    double value = programmedDoppler_;
    if (haveWindow && window.Has(LxMeAcqWindow::kDopplerFromAiding)) {
        // Added to a local copy, so programmedDoppler_ does not gather the offset again on each
        // update.
        value += dopplerOffset_;
    }
    carrierNcoWord_ = lxdsp_CarrierNcoValue(Cfg(), value, SvId());
    // Uses the same Doppler as the carrier word, so that code and carrier stay consistent; the
    // word also depends on whether zoom is active.
    codeNcoWord_ = lxdsp_CodeNcoValue(Cfg(), zoom_, value, IsGlonass() && Cfg().glonassCapable);
    if (LxMeAsicIf* asicIf = adapter_->GetAsicIf()) {
        LxMeDspCmd nco(5, 2, asicIf);
        nco.SetWord(0, carrierNcoWord_);
        nco.SetWord(1, codeNcoWord_);
        nco.Send(static_cast<uint8_t>(channel_));
    }
    lxme_Log(kZone,
             "LxDspCcrnmm:UpdateNCO SvId%02d from %s aiding,dopPpb:%lf,clkratePpbPerS:%lf,"
             "DopOff:%lf\n",
             SvId(), source, programmedDoppler_ * 1e9, r.driftRate * 1e9, dopplerOffset_ * 1e9);
}

// Position of the fitted peak relative to a fixed base, with fit index 6 as the centre. For GPS, a
// maximum at 280 and an index of 6.5 give 5 + 0.5 = 5.5.
float LxDspCcrnmm::FitPosition() const {
    const float base = IsGlonass() ? 455.0f : 275.0f;
    return (static_cast<float>(m_usMaxPos) - base) + (fitIndex_ - 6.0f);
}

// Seven is enough in all cases. Algorithm 9 also passes on the accumulated SNR, kept in 1/64
// steps, so 405.12 stands for 6.33; algorithms 11 and 14 pass from 6 when the aid filter and a
// first fix are present.
bool LxDspCcrnmm::IsReportableSnr(uint32_t snr) {
    if (snr >= 7) {
        return true;
    }
    if (algorithm_ == 9 && static_cast<float>(accumulatedSnr_) > 405.12f) {
        return true;
    }
    if (adapter_->GetAidFilterFlag() && HasFirstFix()) {
        return (algorithm_ == 11 || algorithm_ == 14) && snr >= 6;
    }
    return false;
}

// A separate rule from IsReportableSnr: algorithm 10 from 7, and algorithm 11 from 5 with a first
// fix and the aid filter. Other algorithms do not qualify.
bool LxDspCcrnmm::IsQuickReportSnr(uint32_t snr) {
    if (algorithm_ == 10 && snr >= 7) {
        return true;
    }
    if (HasFirstFix() && adapter_->GetAidFilterFlag() && snr >= 5) {
        return algorithm_ == 11;
    }
    return false;
}

// True only when a passes and b does not. Without the special cases, 7 against 6 crosses, but 6
// against 7 does not.
bool LxDspCcrnmm::SnrCrossed(uint32_t a, uint32_t b, bool quick) {
    if (quick) {
        return IsQuickReportSnr(a) && !IsQuickReportSnr(b);
    }
    return IsReportableSnr(a) && !IsReportableSnr(b);
}

// force skips the SNR check, which EvaluateCycle relies on after applying its own thresholds. The
// result says whether a measurement was reported.
bool LxDspCcrnmm::ReportCcr(bool force) {
    if (force || IsReportableSnr(snr_)) {
        if (zoom_) {
            ReportM1Zoom(bitSynchronised_, false);
        } else {
            ReportM1Normal(bitSynchronised_);
        }
        return true;
    }
    lxme_Log(kZone, "LxDspCcrnmm::ReportCcr SNR Too low, measurement rejected, SNR=%d\n", snr_);
    return false;
}

void LxDspCcrnmm::ReportCcrIfQuick() {
    if (!IsQuickReportSnr(snr_)) {
        return;
    }
    if (zoom_) {
        ReportM1Zoom(bitSynchronised_, false);
    } else {
        ReportM1Normal(bitSynchronised_);
    }
}

void LxDspCcrnmm::LogEndOfSearch(char tag) {
    const float s = GetSignalStrength(coherentMs_ != 0 ? coherentMs_ : 1, m_usNcStat, snr_);
    lxme_Log(kZone, "<SRCH-EOC%c %02d,%02d> <SNR=%02i> <%s%4.1fdBm> <DOP= %5.1f, %5.1fppb>\n", tag,
             SvId(), channel_, snr_, "", static_cast<double>(s), programmedDoppler_ * 1e9,
             dopplerOffset_ * 1e9);
}

// Answers two questions: the return value says whether the search may stop now, and *valid whether
// the current SNR is good enough to report.
bool LxDspCcrnmm::MicroBinEarlyExit(bool* valid) {
    *valid = snr_ > 6;
    if (algorithm_ == 9 && snr_ <= 6) {
        if (static_cast<float>(accumulatedSnr_) <= 405.12f) {
            return false;
        }
        *valid = true;
    }
    // These algorithms stop early only on a strong signal, but may still be valid from 7 upwards.
    if (algorithm_ == 11 || algorithm_ == 30) {
        return snr_ >= 16;
    }
    if (algorithm_ != 14 || earlyExitLatch_) {
        return false;
    }
    const uint32_t elapsed = ElapsedMs();
    // A quarter of the dwell: with 4000 ms in total, an unaided SNR of 7 has to wait until 1000 ms
    // have passed, while 8 stops at once.
    const uint32_t minimum = static_cast<uint32_t>(totalDwellMs_) >> 2;
    const double dop = programmedDoppler_ * 1e9;
    if (snr_ >= 8) {
        lxme_Log(kZone, "MicroBinEarlyExit(prn=%u snr=%u dop=%.1f) (%lums < %lums min) %s!\n",
                 SvId(), snr_, dop, static_cast<unsigned long>(elapsed),
                 static_cast<unsigned long>(minimum), elapsed < minimum ? "EARLY" : "YES");
        return true;
    }
    // With aiding and a first fix, no minimum dwell applies: the decision rests on the SNR alone.
    if (HasFirstFix() && adapter_->GetAidFilterFlag()) {
        if (snr_ >= 6) {
            return true;
        }
        *valid = false;
        return false;
    }
    if (snr_ == 7) {
        const bool done = elapsed >= minimum;
        lxme_Log(kZone, "MicroBinEarlyExit(prn=%u snr=%u dop=%.1f) (%lums >= %lums min) %s\n",
                 SvId(), snr_, dop, static_cast<unsigned long>(elapsed),
                 static_cast<unsigned long>(minimum), done ? "YES" : "no");
        if (done) {
            return true;
        }
    }
    *valid = false;
    return false;
}

// Returns true when the cycle's SNR cannot be confirmed, either because an input is absent or of
// the wrong kind, or because the two SNRs disagree about being reportable. The tests run in order,
// so the log names only the first reason.
bool LxDspCcrnmm::CheckSnrMismatch(uint32_t hostSnr, bool skip) {
    const char* tag = nullptr;
    if (maxPosFlag_ == 0) {
        tag = "SNMM1";
    } else if (corrSeen_ == 0) {
        tag = "SNMM2a";
    } else if (cycleSource_ != 1) {
        tag = "SNMM3";
    } else if (snrSeen_ == 0) {
        tag = "SNMM4";
    } else if (skip) {
        tag = "SNMM6";
    }
    if (tag != nullptr) {
        lxme_Log(kZone, "INFO(sv=%d,ch=%d): %s\n", SvId(), channel_, tag);
        return true;
    }
    // Only a disagreement across the reporting limit matters; a chip SNR of 9 against 7 here is
    // merely logged as a delta.
    if (SnrCrossed(snr_, hostSnr, false)) {
        lxme_Log(kZone, "INFO(sv=%d,ch=%d): SNMM7 ECPU %hu LXL %hu\n", SvId(), channel_,
                 static_cast<unsigned short>(snr_), static_cast<unsigned short>(hostSnr));
        return true;
    }
    lxme_Log(kZone, "INFO(sv=%d,ch=%d): SNCMP ECPU %hu LXL %hu ", SvId(), channel_,
             static_cast<unsigned short>(snr_), static_cast<unsigned short>(hostSnr));
    if (snr_ != hostSnr) {
        lxme_Log(kZone, "Delta %d", static_cast<int>(snr_) - static_cast<int>(hostSnr));
    }
    return false;
}

void LxDspCcrnmm::PublishToPartner(bool unconfirmed) {
    if (!partnerLink_.IsLinked()) {
        return;
    }
    LxDspPartnerValues v;
    // The accumulated value is in 1/64 steps, so this publishes the SNR with its fraction: 320
    // becomes 5.0.
    v.snr = static_cast<float>(accumulatedSnr_) / 64.0f;
    v.fitPosition = FitPosition();
    v.timeS = m_dTimeStampSecs + RunTimeS();
    // An unconfirmed result is still published but marked invalid, which makes the partner's
    // CombinedMeas ignore it.
    v.valid = unconfirmed ? 0 : 1;
    partnerLink_.Publish(v);
}

// Decides whether two results too weak to stand alone support each other. They must be close in
// time and fit position and meet one of the SNR rules; the caller then reports from the stronger
// side.
bool LxDspCcrnmm::CombinedMeas(bool* usePartner) {
    const LxDspPartnerValues partner = partnerLink_.Read();
    *usePartner = false;
    if (partner.valid == 0) {
        return false;
    }
    const double ownTime = m_dTimeStampSecs + RunTimeS();
    const double dt = std::fabs(partner.timeS - ownTime);
    // A quarter of the report period, so 125 ms for a period of 500 ms; results further apart
    // belong to different cycles.
    if (dt >= reportPeriodCopyMs_ * 0.25 / 1000.0) {
        return false;
    }
    const double a = static_cast<double>(accumulatedSnr_) / 64.0;
    const double p = partner.snr;
    const double fitDiff = std::fabs(partner.fitPosition - FitPosition());
    if (!(p < 4.9 && fitDiff < 2.0)) {
        return false;
    }
    const double hi = std::max(a, p);
    const double lo = std::min(a, p);
    uint16_t metric = 0;
    // The mean may carry the weaker side: 3.0 and 4.7 average 3.85 and pass. The metric only tells
    // the log which rule applied.
    if (a > 2.0 && p > 2.0 && (a + p) / 2.0 > 3.8) {
        metric = 1;
    } else if (a > 3.8 && p > 3.8) {
        metric = 2;
    } else if (hi > 4.0 && lo > 3.0) {
        // Admits a strong and moderate pair whose mean falls short: 4.2 and 3.1 average 3.65, yet
        // pass here.
        metric = 3;
    } else {
        return false;
    }
    *usePartner = a < p;
    lxme_Log(kZone,
             "<CombinedMeas>Prn(%hu) Chn(%hu) T(%lf) dTimeDiffMs(%lf) dAvgSnr(%lf) "
             "dPartnerSnr(%lf) dSnr(%lf) fFitTimeDiff(%lf) Reported(%c) Metric(%hu)\n",
             static_cast<unsigned short>(SvId()), channel_, ownTime, dt * 1000.0, a, p,
             (a + p) / 2.0, fitDiff, *usePartner ? 'P' : 'S', metric);
    return true;
}

// Builds the mode-3 measurement from the frequency record and the fitted delay peak, sends it on
// and tells the search object whether bit synchronisation was reached.
void LxDspCcrnmm::ReportM3(bool zoomPeak) {
    if (carrierRegPresent_ == 0 && peakRegPresent_ == 0 && ncRegPresent_ == 0) {
        lxme_Assert(kModule, __LINE__);
    }
    LxMeDspMeas meas;
    meas.Reset(255);
    meas.svId = SvId();
    meas.channel = static_cast<uint8_t>(channel_);
    meas.mode = LxMeDspMeas::MIXMODE;
    const uint32_t coherent = coherentMs_ != 0 ? coherentMs_ : 1;
    const uint32_t delays = m3ValueCount_ != 0 ? m3ValueCount_ : 1;
    // The mode-3 magnitude is the frequency packet's, as the bit
    // synchronisation reads it; the mode-1 peak estimate is a sum of 12-bit
    // taps on another scale.
    float m = GetM3Snr(m3Record_.a, coherent, 2112 / delays, 1, 1, true);
    // Both uncertainties below divide by m, so it must stay above zero.
    if (m <= 0.001f) {
        m = 0.001f;
    }
    const float s = M3SnrToDbm(m, coherent);
    lxme_Log(kZone, "LxDspCcrnmm::ReportM3 channel0 %d, SvId%02d, SS=%fdBm, M3Snr=%f\n", channel_,
             SvId(), static_cast<double>(s), static_cast<double>(m));
    // Too weak to use: the search object gets a negative answer, and no measurement is delivered.
    if (s < -148.0f) {
        PostToSearchObject(DSP2SO_FREQ_BIT_NO, 255);
        return;
    }
    meas.signalStrengthDbm = s;
    meas.SetFlag(LxMeDspMeas::kSignalStrengthValid, true);
    meas.acqSnr = m;
    // The fit's model error of the delay values is the measurement's
    // quality: the gate of SetDSPMeas drops a peak that is not a clean
    // correlation triangle.
    meas.acqSecondValue = modelError_;
    meas.timeS = m_dTimeStampSecs;
    const float scale = codeRateCount_ != 0 ? static_cast<float>(codeRateCount_) : 1.0f;
    meas.codePhaseOffsetS = M3PeakFromCentre(fitIndex_) / scale;
    // The uncertainty falls as the SNR rises: m = 10 gives 5 ns, or about 10 ns for GLONASS.
    float unc = 5e-08f / m;
    if (IsGlonass()) {
        unc *= 2.001957f;
    }
    if (zoomPeak && s > -140.0f) {
        // A strong signal with a zoom peak gets this fixed value in place of the SNR-based one.
        unc = 6.7e-07f;
    }
    meas.codePhaseUncS = unc;
    // Adds the residual offset to the programmed carrier. It scales with the inverse of the
    // coherent length, so at 20 ms one unit is 50 / 2^25 Hz.
    const double hz = NcoToFreqOffset(m_ulCarrierInc) +
                      m3Record_.value0 * (1000.0 / coherent) * std::ldexp(1.0, -25);
    meas.doppler = hz / CarrierHz();
    meas.dopplerUnc = 5e-09 / m;
    meas.SetFlag(LxMeDspMeas::kTimeValid, true);
    meas.SetFlag(LxMeDspMeas::kCodePeakValid, true);
    meas.SetFlag(LxMeDspMeas::kDopplerValid, true);
    meas.SetFlag(LxMeDspMeas::kBitLock, bitSynchronised_);
    meas.SetFlag(LxMeDspMeas::kPassThrough, true);
    // Weak mode-1 detections, at 6 or below, ask for an additional window check.
    meas.SetFlag(LxMeDspMeas::kCheckWindow, snr_ <= 6);
    SetDSPMeas(meas);
    ReportEnergyFound(255);
    PostToSearchObject(bitSynchronised_ ? DSP2SO_FREQ_BIT_YES : DSP2SO_FREQ_BIT_NO, 255);
}

// The tag serves as the format string and must contain exactly one integer conversion, for the
// satellite number. The channel is stopped before the failure is reported and the task parks.
void LxDspCcrnmm::FailCycle(const char* tag) {
    lxme_Log(kZone, tag, SvId());
    KillChannel();
    ReportNoEnergy();
    Transition(kWaitHereToBeKilled);
}

void LxDspCcrnmm::StartNextCycle(bool zoomState) {
    // The zoom state has already rearmed its timer at the start of EvaluateCycle. For a 500 ms
    // period the timeout is 4000 ms.
    if (!zoomState) {
        ArmChannelTimer(reportPeriodMs_ * 5u + 1500u);
    }
    ResetPacketMask();
    // A cycle is complete only when all three have arrived again; clearing the seen marks below
    // keeps the last cycle's data from confirming the new one.
    SetPending(kExpectCorrVec);
    SetPending(kExpectCorRegs);
    SetPending(kExpectSnr);
    corrSeen_ = 0;
    snrSeen_ = 0;
    cycleSource_ = 0;
}

void LxDspCcrnmm::EnterRunning(bool zoomState) {
    ArmChannelTimer(reportPeriodMs_ * 5u + 1500u);
    ncoTimer_.ArmOneShot(this, kNcoTimerSignal, 0, kNcoPeriodMs);
    ResetPacketMask();
    SetPending(kExpectCorrVec);
    SetPending(kExpectCorRegs);
    SetPending(kExpectSnr);
    // Zoom must see a new peak position before it trusts an SNR or accepts mode 3, while wide
    // correlation starts over with no SNR.
    if (zoomState) {
        maxPosFlag_ = 0;
    } else {
        snr_ = 0;
    }
    corrSeen_ = 0;
    snrSeen_ = 0;
    cycleSource_ = 0;
}

// Runs once a cycle's packets are in. It computes an SNR from the correlation data, compares it
// with the one held in snr_, reports or hands over as the algorithm allows, and then starts the
// next cycle. It returns false only when it has given up and parked the task.
bool LxDspCcrnmm::EvaluateCycle(bool zoomState, uint32_t completingCode) {
    bool invalid = false;
    uint32_t magMean = 0;
    uint32_t pwrMean = 0;
    uint16_t early = 0;
    uint32_t r;
    if (zoomState) {
        lxme_Log(kZone, "CCRRunningSvId%02d allMsgs, ccr running %f secs\n", SvId(), RunTimeS());
        ArmChannelTimer(reportPeriodMs_ * 5u + 1500u);
        float raw = 0.0f;
        r = CalculateMode1SnrZoom(&invalid, &magMean, &pwrMean, &early, &raw);
        // The thresholds on the accumulated SNR lie between whole SNRs: it
        // keeps the estimate's fraction.
        accumulatedSnr_ = raw > 0.0f ? static_cast<uint32_t>(std::lround(raw * 64.0f)) : 0u;
    } else {
        r = CalculateMode1SnrNorm(&invalid, &magMean, &pwrMean, &early);
        // Wide correlation has no fraction to keep, so an SNR of 5 is stored as exactly 320.
        accumulatedSnr_ = r * 64u;
    }
    const bool skip = invalid;
    if (r < 2) {
        snr_ = 1;
    }
    const uint32_t coherent = coherentMs_ != 0 ? coherentMs_ : 1;
    const float s = GetSignalStrength(coherent, m_usNcStat, snr_);
    bool useEarly = false;
    if (zoomState) {
        // An earlier peak is taken at 6 when the signal is strong and both fits succeeded;
        // otherwise zoom demands 8. Wide correlation has no such fallback and needs the strong
        // conditions.
        const bool strong = r >= 8 && fitStatus_ == 1 && s > -151.5f && secondFitStatus_ == 1;
        useEarly = strong ? early >= 6 : early >= 8;
    } else {
        useEarly = r >= 8 && fitStatus_ == 1 && s > -150.0f && secondFitStatus_ == 1 && early >= 6;
    }
    if (useEarly) {
        lxme_Log(kZone, "Found Early CV Peak, using it on SV %02d:  %f  %f\n", SvId(),
                 static_cast<double>(r), static_cast<double>(early));
        snr_ = static_cast<uint8_t>(early);
        // While this is set, HandleRunningPacket refuses the mode-3 trigger.
        mode3Prevent_ = true;
        // The earlier peak's fit is the base's second one.
        fitIndex_ = secondIndex_;
    }
    bool valid = false;
    bool exitNow = false;
    bool unconfirmed = false;
    if (zoomState) {
        // Packet 0x21CC brings SNR and vector together, so there is nothing to compare and the
        // computed SNR is used directly. With separate packets the two values must first agree.
        if (completingCode != 0x21CC) {
            exitNow = MicroBinEarlyExit(&valid);
            unconfirmed = CheckSnrMismatch(r, skip);
            if (unconfirmed) {
                // An unconfirmed SNR counts only after the end of the search has been signalled.
                valid = earlyExitLatch_;
            }
        } else {
            snr_ = static_cast<uint8_t>(r > 255 ? 255 : r);
            exitNow = MicroBinEarlyExit(&valid);
        }
        // Published before the combination below, and also when the result is invalid, so that the
        // partner can judge it during its own evaluation.
        PublishToPartner(unconfirmed);
        const bool test = adapter_->GetAcqMgrTestFlag();
        bool usePartner = false;
        if (test && (algorithm_ == 9 || algorithm_ == 10 || algorithm_ == 11 || algorithm_ == 30)) {
            const float fit = FitPosition();
            // The fit must lie within the expected code range unless the SNR exceeds 7.0, which is
            // 448 in 1/64 steps.
            const bool inRange =
                (fit > -75.0f && fit < 120.0f) || static_cast<float>(accumulatedSnr_) > 448.0f;
            valid = false;
            // During the first 7 seconds, or out of range, only an SNR above 20 (1280 / 64) or an
            // early peak above 7 counts. After that 4.9 (313.6 / 64) is enough, and algorithm 30
            // may also fall back on the partner.
            if (RunTimeS() <= 7.0 || !inRange) {
                valid = accumulatedSnr_ > 1280 || early > 7;
            } else {
                valid = static_cast<float>(accumulatedSnr_) > 313.6f ||
                        (algorithm_ == 30 && CombinedMeas(&usePartner));
            }
            lxme_Log(kZone,
                     "FTADEBUG1: SvId%02d SNR %.3f THRESH %.3f %.3f RUN %f %s "
                     "bWithinFTARange=%d\n",
                     SvId(), accumulatedSnr_ / 64.0, 4.9, 20.0, RunTimeS(),
                     valid ? "VALID" : "INVALID", inRange ? 1 : 0);
        }
        if (valid && test) {
            LxDspCcrnmm* partner = partnerLink_.PartnerTask();
            // When the partner is the stronger side, the measurement and the message come from its
            // object, with its own satellite and SNR.
            LxDspCcrnmm& reporter = usePartner && partner != nullptr ? *partner : *this;
            lxme_Log(kZone, "DspCcrnmm::FtaReport Using %s\n",
                     &reporter != this ? "Partner" : "Self");
            // The report itself is forced, but the switch to tracking also needs an SNR of 7 or
            // the end-of-search latch, a confirmed result and a satellite that is not GLONASS.
            if (reporter.ReportCcr(true) && (reporter.snr_ >= 7 || reporter.earlyExitLatch_) &&
                !unconfirmed && !reporter.IsGlonass()) {
                reporter.PostToSearchObject(DSP2SO_M1EGY, 255);
                lxme_Log(kZone, "Switching from %s to TRK SvId %02d SNR = %d\n",
                         algorithm_ == 11 ? "LACQ" : "DMACQ", reporter.SvId(), reporter.snr_);
            }
        } else if (valid) {
            if (ReportCcr(false)) {
                if (exitNow) {
                    LogEndOfSearch('Z');
                    // Short of an early exit, the branch below hands over only at 7 or more with a
                    // confirmed SNR, and GLONASS must also be above -154 dBm.
                    PostToSearchObject(DSP2SO_M1EGY, 255);
                } else if (snr_ >= 7 && !unconfirmed && (!IsGlonass() || s > -154.0f)) {
                    PostToSearchObject(DSP2SO_M1EGY, 255);
                    lxme_Log(kZone, "Switching from %s to TRK SvId%02d SNR = %d SS = %f\n",
                             algorithm_ == 11 ? "LACQ" : "DMACQ", SvId(), snr_,
                             static_cast<double>(s));
                }
            }
        }
    } else {
        exitNow = MicroBinEarlyExit(&valid);
        if (valid) {
            lxme_Log(kZone, "FTACCRwide: reportccr2 SvId%02d %s\n", SvId(),
                     mode3Prevent_ ? "M3prevent" : "M3");
            ReportCcr(false);
            if (exitNow) {
                LogEndOfSearch('W');
                PostToSearchObject(DSP2SO_M1EGY, 255);
            }
        }
    }
    if (!valid && algorithm_ == 10) {
        // Algorithm 10 gives up after 5 seconds if the SNR is still below 4 in zoom or 5 in wide
        // correlation.
        const uint32_t limit = zoomState ? 4 : 5;
        if (snr_ < limit && ElapsedMs() >= 5000) {
            ReportNoEnergy();
            Transition(kWaitHereToBeKilled);
            return false;
        }
    }
    StartNextCycle(zoomState);
    return true;
}

// Handles the chip's end-of-search message. Zoom makes a final decision and parks; wide
// correlation either fails or passes the energy on and stays in its state.
void LxDspCcrnmm::HandleEndOfSearch(bool zoomState) {
    // From here on, unconfirmed zoom results count as valid and algorithm 14 no longer applies its
    // early-exit rules.
    earlyExitLatch_ = true;
    const bool aided = HasFirstFix() && adapter_->GetAidFilterFlag();
    if (zoomState) {
        lxme_Log(kZone, "CCRRunningSvId%02d Complete \n", SvId());
        LogEndOfSearch('Z');
        bool report = false;
        if (aided) {
            // Aided limits by algorithm: 6 for algorithm 14, 5 for algorithm 11 and 7 for the
            // others.
            const uint32_t need = algorithm_ == 14 ? 6 : (algorithm_ == 11 ? 5 : 7);
            report = snr_ >= need;
        } else if (adapter_->GetAcqMgrTestFlag() &&
                   (algorithm_ == 10 || algorithm_ == 30 || algorithm_ == 11)) {
            const float fit = FitPosition();
            const bool inRange = fit > -75.0f && fit < 120.0f;
            report =
                (static_cast<float>(accumulatedSnr_) > 313.6f && inRange) || accumulatedSnr_ > 1280;
            lxme_Log(kZone, "FTADEBUG0: SvId%02d SNR %.3f THRESH %.3f %s\n", SvId(),
                     accumulatedSnr_ / 64.0, 4.9, report ? "SUCCESS" : "nope");
            if (report) {
                // Rounds the 1/64 steps to the nearest whole SNR and caps it at 255: 352, which is
                // 5.5, becomes 6.
                snr_ = static_cast<uint8_t>(std::min<uint32_t>((accumulatedSnr_ + 32) >> 6, 255));
            }
        }
        if (report) {
            lxme_Log(kZone, "CCRRunningSvId%02d Complete - Reported snr %d\n", SvId(), snr_);
            ReportM1Zoom(bitSynchronised_, false);
            PostToSearchObject(DSP2SO_M1EGY, 255);
        } else {
            ReportNoEnergy();
        }
        KillChannel();
        Transition(kWaitHereToBeKilled);
        return;
    }
    LogEndOfSearch('W');
    // Seven passes without help. Below that only aided searches continue, with 6 for algorithm 14
    // and 5 for algorithm 11, which also sends its report first.
    if (snr_ < 7) {
        bool pass = false;
        if (aided && snr_ >= 6 && algorithm_ == 14) {
            pass = true;
        } else if (aided && snr_ >= 5 && algorithm_ == 11) {
            lxme_Log(kZone, "FTACCRwide: reportccr1 SvId%02d\n", SvId());
            ReportCcrIfQuick();
            pass = true;
        }
        if (!pass) {
            lxme_Log(kZone, "FTACCRwide: reportccr1f SvId%02d\n", SvId());
            lxme_Log(kZone, "FTACCRwide: %d no energy\n", SvId());
            FailCycle("FTACCRNOEGY6 %d\n");
            return;
        }
    }
    PostToSearchObject(DSP2SO_M1EGY, 255);
    // Evaluates the last cycle only if it is complete; a partial one would mix in data from the
    // cycle before.
    if (AllPacketsReceived()) {
        EvaluateCycle(false, 0x220B);
    }
}

// Sorts packets for both running states. Those that add to a cycle fall through to the
// completeness check at the end; the others return early and cannot trigger an evaluation.
void LxDspCcrnmm::HandleRunningPacket(bool zoomState) {
    const LxMeRspPacket* packet = CurrentPacket();
    if (packet == nullptr) {
        return;
    }
    const uint32_t code = packet->GetCode();
    switch (code) {
        case 0x210D:
            snrSeen_ = 1;
            // Any result other than 4 from the SNR packet ends the search.
            if (ProcessSNR(*packet) != 4) {
                FailCycle(zoomState ? "FTACCRNOEGY10 %d\n" : "FTACCRNOEGY5 %d\n");
                return;
            }
            break;
        case 0x21CC: {
            LxMeRspPacket copy = *packet;
            ProcessSnrAndVector(copy, zoomState);
            snrSeen_ = 1;
            corrSeen_ = 1;
            // Records which kind of vector filled the cycle: 1 for zoom, 2 for wide.
            // CheckSnrMismatch accepts only 1.
            cycleSource_ = zoomState ? 1 : 2;
            break;
        }
        case 0x8723:
        case 0x8F23:
            // Zoom vectors are ignored in the wide state, and the normal ones further down are
            // ignored in zoom, since each needs its own evaluation.
            if (!zoomState) {
                return;
            }
            ProcessZoomPeak(*packet);
            corrSeen_ = 1;
            cycleSource_ = 1;
            break;
        case 0xFD23:
            if (!zoomState) {
                return;
            }
            ProcessFullZoomCorrVec(*packet);
            corrSeen_ = 1;
            cycleSource_ = 1;
            break;
        case 0x8823:
        case 0x8323:
            if (zoomState) {
                return;
            }
            Egy0MiniCvNormal(*packet);
            corrSeen_ = 1;
            cycleSource_ = 2;
            break;
        case 0x890D:
            ProcessRegisters(*packet);
            maxPosFlag_ = peakRegPresent_;
            // Accumulated blocks with a maximum of zero mean that the correlator saw nothing, so
            // the search ends here.
            if (maxPosFlag_ != 0 && m_usMaxVal == 0 && m_usNcStat != 0) {
                FailCycle(zoomState ? "FTACCRNOEGY9 %d\n" : "FTACCRNOEGY4 %d\n");
                return;
            }
            // The carrier, peak and block-count registers must all be present before a mode-3
            // trigger is accepted.
            mode1Valid_ = carrierRegPresent_ != 0 && peakRegPresent_ != 0 && ncRegPresent_ != 0;
            break;
        case 0x2106: {
            // The trigger is taken as the start of mode 3 only with valid registers, enough SNR
            // and no earlier-peak substitution; zoom also needs a peak position. Otherwise the
            // search fails, because the chip has moved on from mode 1.
            const bool accepted = mode3Enable_ != 0 && mode1Valid_ && snr_ >= minSnrMode3_ &&
                                  (!zoomState || maxPosFlag_ != 0) && !mode3Prevent_;
            if (!accepted) {
                if (zoomState) {
                    lxme_Log(kZone,
                             "LxDspCcrnmm::running() unexpected trigger Mode1CcrMeasValid:%d "
                             "Snr:%u>=MinSnr:%hu MaxPosFlag:%d PreventMode3:%d\n",
                             mode1Valid_ ? 1 : 0, snr_, minSnrMode3_, maxPosFlag_,
                             mode3Prevent_ ? 1 : 0);
                }
                FailCycle(zoomState ? "FTACCRNOEGY8 %d\n" : "FTACCRNOEGY3 %d\n");
                return;
            }
            ProcessTrig(*packet);
            Transition(kMode3);
            return;
        }
        case 0x220B:
            HandleEndOfSearch(zoomState);
            return;
        default:
            return;
    }
    if (AllPacketsReceived()) {
        EvaluateCycle(zoomState, code);
    }
}

// Chooses the correlation type and programs the chip on entry, then waits for the trigger packet
// that confirms the start.
QState LxDspCcrnmm::Program(LxDspCcrnmm& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            me.reportPeriodMs_ = me.algorithm_ == 9 ? 260 : 500;
            me.reportPeriodCopyMs_ = me.reportPeriodMs_;
            me.ArmChannelTimer(me.algorithm_ == 9 ? 1520 : 2000);
            LxMeAcqWindow window;
            me.ReadWindow(&window);
            me.bitSynchronised_ = window.Has(LxMeAcqWindow::kTimeTagBitAligned);
            lxme_Log(kZone,
                     "CCM Zoom decision (sv=%d,ch=%d): TimeStampSecs %.9f TimeStampUncSecs %.9g "
                     "algo %d\n",
                     me.SvId(), me.channel_, window.trigTimeStampS, window.trigTimeUncS,
                     static_cast<int>(me.algorithm_));
            const double limit = me.IsGlonass() ? kGlonassZoomUncS : kGpsZoomUncS;
            // With an uncertainty of 0.2 ms a GPS satellite goes to wide correlation, while a
            // GLONASS one still gets zoom.
            me.zoom_ = window.trigTimeUncS < limit;
            const double t = TriggerTimeOf(window);
            me.dopplerOffset_ = 0.0;
            if (me.scanFlag_ != 0) {
                LxSet32 request;
                request.Add(2);
                me.dopplerOffset_ = me.adapter_->GetAsstScanEntry(request);
            }
            me.ProgramCcr(t, me.dopplerOffset_ + window.dopplerCentre);
            // The window is recorded with the Doppler actually programmed, including the offsets,
            // instead of the centre it was read with.
            window.dopplerCentre = me.programmedDoppler_;
            me.RecordStart(window);
            return nullptr;
        }
        case DSP2DSP_CHAN_TIMEOUT:
            me.ReportNoEnergy();
            return nullptr;
        case AI2DSP_GOT_PACKET_SEQ_OK: {
            const LxMeRspPacket* packet = me.CurrentPacket();
            if (packet != nullptr && packet->GetCode() == 0x2106) {
                me.ProcessTrig(*packet);
                // The first trigger packet selects the state that matches the correlation just
                // programmed.
                me.Transition(me.zoom_ ? kRunning : kRunningWide);
            }
            return nullptr;
        }
        default:
            break;
    }
    return &QHsm::Top;
}

QState LxDspCcrnmm::Running(LxDspCcrnmm& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.EnterRunning(true);
            return nullptr;
        case DSP2DSP_CHAN_TIMEOUT:
            me.ReportNoEnergy();
            return nullptr;
        case kNcoTimerSignal:
            me.UpdateNCO();
            // The timer fires once per arming, so without this the oscillator updates would stop
            // after the first.
            me.ncoTimer_.ArmOneShot(&me, kNcoTimerSignal, 0, kNcoPeriodMs);
            return nullptr;
        case AI2DSP_GOT_PACKET_SEQ_OK:
        case AI2DSP_GOT_PACKET_SEQ_NO:
            me.HandleRunningPacket(true);
            return nullptr;
        default:
            break;
    }
    return &QHsm::Top;
}

// Same event handling as Running, but cycles are evaluated with the wide rules and vectors.
QState LxDspCcrnmm::RunningWide(LxDspCcrnmm& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.EnterRunning(false);
            return nullptr;
        case DSP2DSP_CHAN_TIMEOUT:
            me.ReportNoEnergy();
            return nullptr;
        case kNcoTimerSignal:
            me.UpdateNCO();
            me.ncoTimer_.ArmOneShot(&me, kNcoTimerSignal, 0, kNcoPeriodMs);
            return nullptr;
        case AI2DSP_GOT_PACKET_SEQ_OK:
        case AI2DSP_GOT_PACKET_SEQ_NO:
            me.HandleRunningPacket(false);
            return nullptr;
        default:
            break;
    }
    return &QHsm::Top;
}

// Waits for one frequency packet and one delay-value packet, reports a measurement if the fit
// holds, and parks either way. It does not handle the oscillator timer, so those updates end on
// leaving the running states.
QState LxDspCcrnmm::Mode3(LxDspCcrnmm& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.ArmChannelTimer(me.reportPeriodMs_ * 5u + 1500u);
            me.ResetPacketMask();
            me.SetPending(kExpectMiniCvFloat);
            me.SetPending(kExpectHssFreq);
            me.corrSeen_ = 0;
            me.snrSeen_ = 0;
            me.cycleSource_ = 0;
            me.zoom_ = true;
            me.mode3Entered_ = true;
            // Normalises the SNR by the square root of the number of accumulated blocks: 12 over
            // 25 blocks gives 2.4. With no blocks the SNR is taken as it is.
            me.mode3Snr_ = me.m_usNcStat != 0
                               ? static_cast<float>(me.snr_ / std::sqrt(double(me.m_usNcStat)))
                               : static_cast<float>(me.snr_);
            return nullptr;
        case DSP2DSP_CHAN_TIMEOUT:
            lxme_Log(kZone, "FTACCRNOEGY12 %d\n", me.SvId());
            me.ReportNoEnergy();
            me.Transition(kWaitHereToBeKilled);
            return nullptr;
        case AI2DSP_IQ_DUMP:
        case AI2DSP_GOT_PACKET_SEQ_OK: {
            const LxMeRspPacket* packet = me.CurrentPacket();
            if (packet == nullptr) {
                return nullptr;
            }
            switch (packet->GetCode()) {
                case 0x2105:
                    me.ProcessHssFreq(*packet);
                    break;
                case 0x2106:
                    me.ProcessTrig(*packet);
                    // A trigger packet is not part of the pair being awaited, so it skips the
                    // completeness check.
                    return nullptr;
                case 0x2101: {
                    float error = 0.0f;
                    me.fitStatus_ = me.ProcessEgy0MiniCvFloat(*packet, &error);
                    break;
                }
                default:
                    return nullptr;
            }
            if (me.AllPacketsReceived()) {
                // Both the delay fit and the frequency record must hold: the fit status has to be
                // 1 and the record's ratio above 0.333, or no measurement is made.
                if (me.fitStatus_ != 1 || me.m3Record_.ratio <= 0.333f) {
                    lxme_Log(kZone, "FTACCRNOEGY13 %d\n", me.SvId());
                    lxme_Log(kZone,
                             "LxDspCcrnmm::mode3 QUITTING MODE3 because of invalid peak fit!\n");
                    me.ReportNoEnergy();
                } else {
                    me.ReportM3(me.zoomMode_ != 0);
                }
                me.Transition(kWaitHereToBeKilled);
            }
            return nullptr;
        }
        default:
            break;
    }
    return &QHsm::Top;
}

QState LxDspCcrnmm::WaitHereToBeKilled(LxDspCcrnmm& me, const LxHsmEvent* e) {
    if (e->signal == Q_ENTRY_SIG) {
        // A tick already armed in a running state would otherwise still arrive while the task is
        // parked.
        me.ncoTimer_.Disarm();
        return nullptr;
    }
    return &QHsm::Top;
}
