/*
 * Turns the tracking state of a channel into measurement records and decides where they go. The
 * report methods fill a record from the peak position, SNR, carrier NCO and time stamp held in the
 * members, then hand it to SetDSPMeas. That method adds C/N0, may blend the Doppler with a stored
 * record through AlterDoppler, and sends the result to the acquisition manager, to the secondary
 * slot or, past its quality gates, to the adapter's main path. An SNR packet has to be processed
 * before an M1 report, since that fills the values and sets the register flags checked there.
 */
#include <cmath>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/frame/LxUtils.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/tracking/LxDspBase.h"

namespace {

constexpr const char* kModule = "lxdsp_base";
constexpr uint8_t kMeasZone = 103;
constexpr uint8_t kGateZone = 95;
constexpr uint8_t kModifyZone = 175;
constexpr uint8_t kNoSv = 255;

}  // namespace

// The frame every measurement report shares: a fresh record of this SV and
// channel at the Doppler of the carrier NCO actually running.
static double ReportDoppler(LxDspBase& task, double carrierHz) {
    // The result is a dimensionless ratio: an offset of 1575.42 Hz on a 1575.42 MHz carrier gives
    // 1e-6, which AlterDoppler would log as 1000 ppb.
    return task.NcoToFreqOffset(task.m_ulCarrierInc) / carrierHz;
}

// Reports a peak found at the normal code rate. coherentMs_, m_usNcStat and snr_ must belong to
// the same dwell, because strength, uncertainties and time are all derived from them together.
void LxDspBase::ReportM1Normal(bool bitLock) {
    if (carrierRegPresent_ == 0 || peakRegPresent_ == 0 || ncRegPresent_ == 0) {
        lxme_Assert(kModule, __LINE__);
    }
    // For algorithm 14 the flag has to go before SetDSPMeas runs, or the record would be diverted
    // to the acquisition manager.
    if (algorithm_ == 14 && (signalFlags_ & kSigMeasToAcqMgr) != 0) {
        signalFlags_ &= ~kSigMeasToAcqMgr;
    }
    LxMeDspMeas meas;
    meas.Reset(kNoSv);
    meas.svId = adapter_->GetSvId();
    meas.channel = adapter_->GetChannel();
    meas.mode = LxMeDspMeas::MODE1_NOT_HACQ;
    // A zero length counts as 1 ms, which keeps the division by coherent below defined.
    const uint32_t coherent = coherentMs_ == 0 ? 1u : coherentMs_;
    meas.signalStrengthDbm = GetSignalStrength(coherent, m_usNcStat, snr_);
    meas.SetFlag(LxMeDspMeas::kSignalStrengthValid, true);
    meas.acqSnr = snr_;
    if (adapter_->GetLowLevelSwitch() != 0 && meas.signalStrengthDbm < -138.0f &&
        algorithm_ == 18) {
        return;
    }
    const double doppler = ReportDoppler(*this, CarrierHz());
    meas.doppler = doppler;
    double dopplerUnc = (algorithm_ == 11 ? 9.0e-7 : 3.0e-7) / coherent;
    // The floor takes effect above 15 ms: 20 ms would give 3e-7 / 20 = 1.5e-8, which is raised to
    // 2e-8.
    if (algorithm_ == 14 && dopplerUnc < 2e-8) {
        dopplerUnc = 2e-8;
    }
    meas.dopplerUnc = dopplerUnc;
    const uint32_t bitMs = IsSbas() ? 4u : 20u;
    // Integer division keeps whole bits only. 10 ms times 100 sums is 1000 ms, so n is 50 and half
    // is 0.5 s; 7 ms times 3 is 21 ms, which counts as one 20 ms bit.
    const uint32_t n = coherent * m_usNcStat / bitMs;
    const double half = bitMs * n * 0.0005;
    const float rate = codeRateCount_ != 0 ? static_cast<float>(codeRateCount_) : 1.0f;
    // With fitIndex_ 0, position 1025 at a rate of 2046000 gives 1023 / 2046000 = 0.5 ms. A rate
    // count of zero is replaced by 1 to avoid dividing by zero.
    meas.codePhaseOffsetS = (static_cast<float>(m_usMaxPos) + fitIndex_ - 2.0f) / rate;
    meas.codePhaseUncS = static_cast<float>(3.3333e-7 + half * dopplerUnc / 5.0);
    meas.SetFlag(LxMeDspMeas::kCodePeakValid, true);
    meas.SetFlag(LxMeDspMeas::kDopplerValid, true);
    meas.SetFlag(LxMeDspMeas::kBitLock, bitLock);
    meas.SetFlag(LxMeDspMeas::kTimeValid, true);
    // Twice half is the whole integration span, so the stamp moves forward by that span, corrected
    // for Doppler.
    meas.timeS = m_dTimeStampSecs + 2.0 * (1.0 - doppler) * half;
    if (LxUtils::IsLoggingOn()) {
        lxme_Log(kMeasZone,
                 "%sReportM1Normal channel0 %d, SvId%02d, Coh=%d, NcStat=%d, snr=%d, SS=%.1fdBm\n",
                 "", meas.channel, meas.svId, static_cast<int>(coherent), m_usNcStat, snr_,
                 static_cast<double>(meas.signalStrengthDbm));
    }
    meas.SetFlag(LxMeDspMeas::kPassThrough, true);
    if (snr_ < 7) {
        meas.SetFlag(LxMeDspMeas::kCheckWindow, true);
    }
    SetDSPMeas(meas);
    // measSent_ is set here only when event 8 is a member. A secondary channel skips
    // ReportEnergyFound unless algorithm_ is 30, in line with SetDSPMeas, which merely stores the
    // record of such a channel.
    if (events_.IsNotMember(8) != 0) {
        if (secondary_ != 0 && algorithm_ != 30) {
            return;
        }
    } else {
        measSent_ = 1;
    }
    if (secondary_ == 0 || algorithm_ == 30) {
        ReportEnergyFound(255);
    }
}

// Works like ReportM1Normal, but measures the code phase from a window centre, carries modelError_
// for the HACQ gate in SetDSPMeas, and grades the record by strength and multipath.
void LxDspBase::ReportM1Zoom(bool bitLock, bool multipath) {
    if (carrierRegPresent_ == 0 || peakRegPresent_ == 0 || ncRegPresent_ == 0) {
        lxme_Assert(kModule, __LINE__);
    }
    if (algorithm_ == 14 && (signalFlags_ & kSigMeasToAcqMgr) != 0) {
        signalFlags_ &= ~kSigMeasToAcqMgr;
    }
    LxMeDspMeas meas;
    meas.Reset(kNoSv);
    meas.svId = adapter_->GetSvId();
    meas.channel = adapter_->GetChannel();
    meas.mode = algorithm_ == 9 ? LxMeDspMeas::MODE1_HACQ : LxMeDspMeas::MODE1_NOT_HACQ;
    const uint32_t coherent = coherentMs_ == 0 ? 1u : coherentMs_;
    const float ss = GetSignalStrength(coherent, m_usNcStat, snr_);
    meas.signalStrengthDbm = ss;
    meas.SetFlag(LxMeDspMeas::kSignalStrengthValid, true);
    meas.acqSnr = snr_;
    meas.acqSecondValue = modelError_;
    if (adapter_->GetLowLevelSwitch() != 0 && ss < -138.0f && algorithm_ == 18) {
        return;
    }
    const double doppler = ReportDoppler(*this, CarrierHz());
    meas.doppler = doppler;
    const double dopplerUnc = (algorithm_ == 11 ? 9.0e-7 : 3.0e-7) / coherent;
    meas.dopplerUnc = dopplerUnc;
    const uint32_t bitMs = IsSbas() ? 4u : 20u;
    const uint32_t n = coherent * m_usNcStat / bitMs;
    const double half = bitMs * n * 0.0005;
    const float rate = codeRateCount_ != 0 ? static_cast<float>(codeRateCount_) : 1.0f;
    const float centre = IsGlonass() ? 455.0f : 275.0f;
    // Zero offset lies 6 positions past the centre: for a non-GLONASS satellite with fitIndex_ 0,
    // position 281 gives 281 - 275 - 6 = 0.
    meas.codePhaseOffsetS = (static_cast<float>(m_usMaxPos) - centre + fitIndex_ - 6.0f) / rate;
    // Without multipath the uncertainty shrinks with SNR, so an SNR of 10 gives 1e-8 s. An SNR of
    // zero is treated as 1.
    double unc = multipath ? 6.7e-7 : 1e-7 / (snr_ != 0 ? snr_ : 1);
    if (ss < -142.0f) {
        unc *= 7.0;
    }
    // The second term is the code drift that the Doppler uncertainty allows over the whole span: 1
    // s at 3e-8 adds 3e-8 s.
    meas.codePhaseUncS = static_cast<float>(unc + 2.0 * half * dopplerUnc);
    // Status 0 marks a signal below -147 dBm whatever the multipath result; otherwise 3 means
    // multipath and 1 a single path.
    meas.status = ss >= -147.0f ? (multipath ? 3 : 1) : 0;
    meas.SetFlag(LxMeDspMeas::kCodePeakValid, true);
    meas.SetFlag(LxMeDspMeas::kDopplerValid, true);
    meas.SetFlag(LxMeDspMeas::kBitLock, bitLock);
    meas.SetFlag(LxMeDspMeas::kTimeValid, true);
    meas.timeS = m_dTimeStampSecs + 2.0 * (1.0 - doppler) * half;
    if (LxUtils::IsLoggingOn()) {
        lxme_Log(kMeasZone,
                 "%sReportM1Zoom channel0 %d, SvId%02d, Coh=%d, NcStat=%d, snr=%d, SS=%.1fdBm, "
                 "MulDet:%s\n",
                 "", meas.channel, meas.svId, static_cast<int>(coherent), m_usNcStat, snr_,
                 static_cast<double>(ss), multipath ? "T" : "F");
    }
    meas.SetFlag(LxMeDspMeas::kPassThrough, true);
    if (snr_ < 7) {
        meas.SetFlag(LxMeDspMeas::kCheckWindow, true);
    }
    SetDSPMeas(meas);
    if (events_.IsNotMember(8) != 0) {
        if (secondary_ != 0 && algorithm_ != 30) {
            return;
        }
    } else {
        measSent_ = 1;
    }
    if (secondary_ == 0 || algorithm_ == 30) {
        ReportEnergyFound(255);
    }
}

// Reports a peak whose SNR and code offset the caller has worked out. The strength assumes 2300
// noncoherent sums instead of m_usNcStat, and the time stamp is used without adding a span.
void LxDspBase::ReportPeakMeas(float snr, float codeOffset) {
    LxMeDspMeas meas;
    meas.Reset(kNoSv);
    meas.svId = adapter_->GetSvId();
    meas.channel = adapter_->GetChannel();
    meas.acqSnr = snr;
    meas.acqSecondValue = modelError_;
    meas.mode = LxMeDspMeas::MODE1_NOT_HACQ;
    const uint32_t coherent = coherentMs_ == 0 ? 1u : coherentMs_;
    // Negative floats cannot be converted to unsigned, so they become 0 first. The fraction is
    // dropped: 7.9 counts as 7.
    const uint32_t snrCount = snr > 0.0f ? static_cast<uint32_t>(snr) : 0u;
    meas.signalStrengthDbm = GetSignalStrength(coherent, 2300, snrCount);
    meas.SetFlag(LxMeDspMeas::kSignalStrengthValid, true);
    meas.doppler = ReportDoppler(*this, CarrierHz());
    meas.timeS = m_dTimeStampSecs;
    meas.SetFlag(LxMeDspMeas::kTimeValid, true);
    meas.SetFlag(LxMeDspMeas::kCodePeakValid, true);
    meas.SetFlag(LxMeDspMeas::kDopplerValid, true);
    meas.SetFlag(LxMeDspMeas::kBitLock, true);
    const float rate = codeRateCount_ != 0 ? static_cast<float>(codeRateCount_) : 1.0f;
    meas.codePhaseOffsetS = codeOffset / rate;
    meas.codePhaseUncS = snr > 0.0f ? 1e-7f / snr : 1e-7f;
    meas.dopplerUnc = 3e-7 / coherent;
    SetDSPMeas(meas);
    if (secondary_ == 0) {
        ReportEnergyFound(255);
    }
}

// Completes the record in place, then picks one destination. The Doppler blend must precede the
// routing, and the quality gates apply only to records bound for the main path, because the two
// diversions return earlier.
void LxDspBase::SetDSPMeas(LxMeDspMeas& meas) {
    if (meas.Has(LxMeDspMeas::kSignalStrengthValid) && !meas.Has(LxMeDspMeas::kCnoValid)) {
        meas.SetFlag(LxMeDspMeas::kCnoValid, true);
        // A strength of -130 dBm becomes 40 dB-Hz.
        meas.cnoDbHz = meas.signalStrengthDbm + 174.0f - 4.0f;
        if (LxUtils::IsLoggingOn()) {
            lxme_Log(kModifyZone, "DSPMeas modify(%hu,%hu): Setting CNO_VALID\n",
                     static_cast<unsigned short>(meas.svId),
                     static_cast<unsigned short>(meas.channel));
        }
    }
    if (algorithm_ == 30) {
        AlterDoppler(meas);
    }
    if ((signalFlags_ & kSigMeasToAcqMgr) != 0) {
        adapter_->SetAcqMgrDspMeas(meas);
        return;
    }
    if (secondary_ != 0 && algorithm_ != 30) {
        adapter_->SetSecondaryMeas(meas);
        return;
    }
    const bool logging = LxUtils::IsLoggingOn();
    const bool hacq = meas.mode == LxMeDspMeas::MODE1_HACQ;
    const bool mix = meas.mode == LxMeDspMeas::MIXMODE;
    if (hacq || mix) {
        bool invalid = false;
        // The first fix is stricter. A HACQ record with SNR 5 and second value 0.5 fails both
        // tests then, but passes later, when only the 0.6 limit counts.
        if (IsFirstFix()) {
            invalid = (hacq && meas.acqSnr < 6.0f) || meas.acqSecondValue > 0.4f;
        } else {
            invalid = meas.acqSecondValue > 0.6f;
        }
        if (logging) {
            lxme_Log(kGateZone,
                     invalid ? (hacq ? "InvalidHacqMode1SigMeas SvId%02d %lf %i %f %f \n"
                                     : "InvalidHacqMixModeSigMeas SvId%02d %lf %i %f %f \n")
                             : (hacq ? "ValidHacqMode1SigMeas SvId%02d %lf %i %f %f \n"
                                     : "ValidHacqMixModeSigMeas SvId%02d %lf %i %f %f \n"),
                     meas.svId, meas.timeS, static_cast<int>(meas.mode),
                     static_cast<double>(meas.acqSnr), static_cast<double>(meas.acqSecondValue));
        }
        if (invalid) {
            return;
        }
    }
    if (adapter_->GetAcqMgrFlag() == 0 && meas.mode == LxMeDspMeas::LSS &&
        meas.Has(LxMeDspMeas::kSignalStrengthValid) && meas.signalStrengthDbm < -163.0f) {
        if (logging) {
            lxme_Log(kModifyZone, "InvalidVLSSMeas SvId%02d %lf\n", meas.svId, meas.timeS);
        }
        return;
    }
    adapter_->SetDSPMeas(meas);
    meas.ToSlog(nullptr, 0);
}

// Blends the Doppler of meas with that of the stored record, weighted by strength. Without a
// stored record, meas is left alone and is not stored either.
LxMeDspMeas& LxDspBase::AlterDoppler(LxMeDspMeas& meas) {
    const LxMeDspMeas* other = adapter_->GetSecondaryMeas();
    if (other == nullptr) {
        return meas;
    }
    // Blending needs two different channels with nearly equal uncertainty and close times.
    // Otherwise meas replaces the stored record and becomes the partner for a later call.
    const bool usable = meas.Has(LxMeDspMeas::kSignalStrengthValid) &&
                        other->Has(LxMeDspMeas::kSignalStrengthValid) &&
                        std::fabs(meas.dopplerUnc - other->dopplerUnc) < 2e-9 &&
                        meas.timeS - other->timeS < 0.25 && meas.channel != other->channel;
    if (!usable) {
        adapter_->SetSecondaryMeas(meas);
        return meas;
    }
    double w = meas.signalStrengthDbm - other->signalStrengthDbm;
    // The weight slides from the stored Doppler at -5 dB through the plain mean at 0 to meas alone
    // at +5 dB. For 10 and 20 ppb with meas 2.5 dB stronger, the result is 15 + 0.5 * (-10) / 2 =
    // 12.5 ppb.
    w = w < -5.0 ? -5.0 : (w > 5.0 ? 5.0 : w);
    const double before = meas.doppler;
    meas.doppler =
        (meas.doppler + other->doppler) / 2.0 + (w / 5.0) * (meas.doppler - other->doppler) / 2.0;
    if (LxUtils::IsLoggingOn()) {
        lxme_Log(kModifyZone,
                 "DSPMeas modify(%hu,%hu): Altering Doppler New(%.2lfppb) Meas(%.2lfppb,%.2lfdBm) "
                 "AltMeas(%.2lfppb,%.2lfdBm)\n",
                 static_cast<unsigned short>(meas.svId), static_cast<unsigned short>(meas.channel),
                 meas.doppler * 1e9, before * 1e9, static_cast<double>(meas.signalStrengthDbm),
                 other->doppler * 1e9, static_cast<double>(other->signalStrengthDbm));
    }
    return meas;
}
