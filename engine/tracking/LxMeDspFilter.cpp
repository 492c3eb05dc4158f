/*
 * Turns the raw measurement of a packet into the one that is reported, and into code and Doppler
 * steps for the tracking loop. Init and Configure must come first; Update then runs once per
 * packet and takes a weak-signal path through lss_ or a strong-signal path through smoother_ and
 * detector_. Both paths share rangeRef_, the range that code offsets are measured from, and
 * resetNeeded_, which makes the smoother start again after weak or unusable packets. Range rate is
 * the negative Doppler times the speed of light throughout.
 */
#include "engine/tracking/LxMeDspFilter.h"

#include <cmath>

#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/tracking/LxDspTrkAiding.h"

namespace {
constexpr uint8_t kZone = 127;
constexpr const char* kModule = "lxme_dspfilter";
// Entry 0 is the level the code peak needs, entry 1 the level the Doppler needs.
constexpr float kGpsLevels[2] = {-148.0f, -148.0f};
constexpr float kSbasLevels[2] = {-143.0f, -143.0f};
constexpr double kL1Wavelength = 0.19029367279836487;
constexpr double kGpsChipM = 293.052256;
constexpr double kGlonassChipM = 586.678;
// One count of a 32-bit phase is 2^-32 of a millisecond; this converts counts to seconds.
constexpr double kPhaseToS = 2.3283064e-10 * 0.001;
// Code uncertainty once the first fix is in, for multipath indicators 2
// and 3: 25 m and 50 m.
constexpr float kMultipathUncS[2] = {8.339102e-08f, 1.6678204e-07f};
// The status flag of the task that a restart of the weak-signal track sets.
constexpr uint32_t kTrackFlagLssRestart = 8;

bool IsGlonassSv(uint8_t svId) {
    return svId >= 52 && svId <= 65;
}

char Tf(bool b) {
    return b ? 'T' : 'F';
}

// The mode to ask for on the next weak-signal packet. 4 and 8 equal the step counts StepsFor gives
// for the same modes; any other mode, restarts included, goes back to 2.
uint8_t DesiredModeAfter(int32_t mode) {
    switch (mode) {
        case LxDspFltApproxLssTrk::kModeVlss:
            return 4;
        case LxDspFltApproxLssTrk::kModeDlss:
            return 8;
        default:
            return 2;
    }
}

}  // namespace

const float* LxMeDspFilter::ThresholdsFor(bool sbas) {
    return sbas ? kSbasLevels : kGpsLevels;
}

double LxMeDspFilter::WavelengthOf(uint8_t svId) {
    if (!IsGlonassSv(svId)) {
        return kL1Wavelength;
    }
    // Each GLONASS channel has its own frequency, and id 59 is channel 0: id 52 is channel -7,
    // 1598.0625 MHz and about 0.1876 m.
    return kLightMps / (1602.0e6 + (static_cast<int>(svId) - 59) * 562.5e3);
}

double LxMeDspFilter::ChipLengthOf(uint8_t svId) {
    return IsGlonassSv(svId) ? kGlonassChipM : kGpsChipM;
}

// Gives the step count and value for a mode of the weak-signal tracker. The restart modes share
// the steps of the mode they belong with. For an unknown mode the outputs are left untouched and
// the result is false.
bool LxMeDspFilter::StepsFor(int32_t mode, uint8_t* count, float* value) {
    switch (mode) {
        case LxDspFltApproxLssTrk::kModeLss:
        case LxDspFltApproxLssTrk::kModeRestart:
            *count = 2;
            *value = 30.0f;
            return true;
        case LxDspFltApproxLssTrk::kModeVlss:
        case LxDspFltApproxLssTrk::kModeRestartAtten:
            *count = 4;
            *value = 25.0f;
            return true;
        case LxDspFltApproxLssTrk::kModeDlss:
            *count = 8;
            *value = 10.0f;
            return true;
        default:
            return false;
    }
}

// The threshold pointer is kept, not the values, so the array must outlive the filter; those from
// ThresholdsFor are static.
LxMeDspFilter::LxMeDspFilter(const float* thresholds, LxDspLssTrkOwner* owner)
    : lss_(owner), owner_(owner), thresholds_(thresholds) {
    CheckPatch(0);
}

// Starts a new satellite. It has to precede Configure, because the wavelength and chip length used
// there depend on svId_.
void LxMeDspFilter::Init(double doppler, uint8_t svId, uint8_t channel) {
    svId_ = svId;
    channel_ = channel;
    lastPhase_ = 0;
    rangeRef_ = 0.0;
    carrierRef_ = 0.0;
    firstPacket_ = 1;
    resetNeeded_ = 1;
    lssDesired_ = 2;
    lastRangeRate_ = static_cast<float>(-doppler * kLightMps);
}

void LxMeDspFilter::Configure(uint8_t m3Mode, uint8_t coherentMs, uint8_t frequencySpanHz,
                              uint16_t packetPeriodMs, uint32_t tapSpacing, uint32_t phase) {
    m3Mode_ = m3Mode;
    // Zero settings are replaced because these values are divisors here or in later steps.
    coherentMs_ = coherentMs != 0 ? coherentMs : 1;
    frequencySpanHz_ = frequencySpanHz;
    packetPeriodMs_ = packetPeriodMs != 0 ? packetPeriodMs : 1000;
    tapSpacing_ = tapSpacing != 0 ? tapSpacing : 1;
    lastPhase_ = phase;
    ConfigureMultipath();
}

void LxMeDspFilter::Configure(uint8_t coherentMs, uint32_t tapSpacing) {
    // Passing lastPhase_ back in keeps the phase, so the next Update sees no false range step.
    Configure(m3Mode_, coherentMs, frequencySpanHz_, packetPeriodMs_, tapSpacing, lastPhase_);
}

void LxMeDspFilter::ConfigureMultipath() {
    ConfigureLss();
    // The detector grades packets as they come; it keeps no length of its
    // own, so only its history is started afresh.
    detector_.Reset();
    detectorRunning_ = 0;
}

void LxMeDspFilter::ConfigureLss() {
    LxDspLssConfig config;
    config.rangeRateSpan = static_cast<float>(frequencySpanHz_ * WavelengthOf(svId_));
    // The distance between taps in metres: a GPS chip gives about 58.6 m with 5 taps per chip and
    // 146.5 m with 2.
    config.codeSpacing = static_cast<float>(ChipLengthOf(svId_) / (m3Mode_ != 0 ? 5.0 : 2.0));
    config.coherentMs = coherentMs_;
    // Whole blocks only: a 1000 ms period with 20 ms coherent time gives 50. Configure has already
    // replaced a coherent time of 0.
    config.blocksPerPeriod = static_cast<uint16_t>(packetPeriodMs_ / coherentMs_);
    lss_.Configure(config);
}

void LxMeDspFilter::SetLssInput(const LxDspLssRange& input) {
    lss_.SetRange(input);
}

// Restarts the weak-signal tracker at the current range reference with the record's rate and
// carrier. The range is also written back into the record for the caller.
void LxMeDspFilter::ResetLss(LxMeDspLssReset& record, double timeS) {
    // Only the fraction of a millisecond counts; a phase that is no number
    // restarts from 0.
    double phase = record.phase;
    // floor brings a negative phase into range as well: -0.25 becomes 0.75, stored as 3221225472.
    phase = std::isfinite(phase) ? phase - std::floor(phase) : 0.0;
    lastPhase_ = static_cast<uint32_t>(phase * 4294967296.0);
    record.range = static_cast<float>(rangeRef_);
    LxDspLssRange start;
    start.carrierQuantity = record.carrierQuantity;
    start.range = record.range;
    start.rangeRate = record.rangeRate;
    lss_.Reset(start);
    lssDesired_ = 2;
    lxme_Log(kZone, "DH %02u> ResetLss at %.3f Rng %.1f RngRt %.3f\n", svId_, timeS, start.range,
             start.rangeRate);
}

float LxMeDspFilter::PowerToDbm(double power, uint32_t coherentMs) {
    // Worked in double so that a level exactly on a threshold stays on it.
    if (power <= 0.0 || coherentMs == 0) {
        // No power has no logarithm; -174 dBm lies below the thresholds, so such a packet fails
        // the level tests of the strong-signal path.
        return -174.0f;
    }
    return static_cast<float>(10.0 * std::log10(power / coherentMs) - 140.0);
}

// Processes one packet. meas is changed in place and also returned as a copy. The order matters:
// power and range reference first, then the weak-signal tracker, then the smoothing, and last the
// outputs that choose between their results.
LxMeDspMeas LxMeDspFilter::Update(LxMeDspMeas& meas, const LxMeDspFilterIn& in,
                                  LxMeDspFilterOut& out, bool glonass20ms) {
    const double timeMs = in.timeS * 1000.0;
    const bool lssMode = (in.flags & LxMeDspFilterIn::kFlagLssMode) != 0;
    const bool hssSteps = in.options.IsNotMember(LxMeDspFilterIn::kOptionNoHss) != 0;
    out.peakFitByLss = 0;
    // Moves the Doppler on by half a second of the window's rate; d and the range rates derived
    // from it include this.
    meas.doppler += 0.5 * in.window.dopplerRate;
    const double d = meas.doppler;
    lxme_Log(kZone, "TrkFrq(%i,%i,%9.6f) <RngRt=%20.10e,%20.10e>\n", svId_, channel_, timeMs,
             -d * kLightMps, meas.dopplerUnc * kLightMps);

    double power = in.signalPower;
    // A power that is negative or not a number would spread through the logarithm and the root
    // into the results, so it counts as none.
    if (!std::isfinite(power) || power < 0.0) {
        lxme_Log(kZone, "DH %02u> DSPFilt signal power %f refused, taken as none\n", svId_, power);
        power = 0.0;
    }
    if (lssMode && firstPacket_ != 0) {
        // On the first weak-signal packet the window's expected strength is a lower bound. Adding
        // the coherent time makes it comparable with a summed power: -150 dBm over 20 ms is 2.0,
        // which PowerToDbm turns back into -150.
        const double fromWindow = std::pow(
            10.0, (in.window.signalStrengthDbm + 140.0 + 10.0 * std::log10(coherentMs_)) / 10.0);
        power = power > fromWindow ? power : fromWindow;
    }
    meas.signalStrengthDbm = PowerToDbm(power, coherentMs_);
    const double amplitude = power > 0.0 ? std::sqrt(power) : 0.0;
    const double codeUnc = amplitude > 0.0 ? 0.2728 / (tapSpacing_ * amplitude) : kMinCodeUncS;
    meas.codePhaseUncS = static_cast<float>(codeUnc < kMinCodeUncS ? kMinCodeUncS : codeUnc);

    // The range reference follows the sub-millisecond phase of the packet
    // times: the chip's code moves the range by the phase step.
    if (std::isfinite(timeMs)) {
        const double fracMs = timeMs - std::floor(timeMs);
        const auto phase = static_cast<uint32_t>(fracMs * 4294967296.0);
        // The signed 32-bit difference takes the short way round a millisecond. From 0.999 to
        // 0.001 ms is a step of +0.002 ms, about 600 m, not -0.998 ms. Steps of up to half a
        // millisecond, about 150 km, keep their sign.
        rangeRef_ +=
            static_cast<double>(static_cast<int32_t>(phase - lastPhase_)) * kPhaseToS * kLightMps;
        lastPhase_ = phase;
    } else {
        lxme_Log(kZone, "DH %02u> DSPFilt packet time refused, range reference kept\n", svId_);
    }

    const double rangeRate = -d * kLightMps;
    codeUncM_ = static_cast<double>(meas.codePhaseUncS) * kLightMps;
    const double codeRange = rangeRef_ + static_cast<double>(meas.codePhaseOffsetS) * kLightMps;
    // The first weak-signal packet keeps the tracker's own range, as the measured code may be
    // unusable then. Otherwise the tracker is fed the measured range on a first packet and
    // whenever the strong-signal steps run, so it is close when the signal fades.
    if (firstPacket_ != 0 && lssMode) {
        LxDspLssRange input;
        input.carrierQuantity = in.lssNco.carrierQuantity;
        input.range = lss_.State().v[0];
        input.rangeRate = rangeRate;
        SetLssInput(input);
    } else if (firstPacket_ != 0 || hssSteps) {
        LxDspLssRange input;
        input.carrierQuantity = in.lssNco.carrierQuantity;
        input.range = codeRange;
        input.rangeRate = rangeRate;
        SetLssInput(input);
    }
    lxme_Log(kZone,
             "HssTrkAlwaysOut(%i,%i,%9.6f) <Rng=%5.1f,%5.1f><RngRt=%5.3f,%5.3f><SgStr=%2.1f>"
             "<PeakFitValid=%c> \n",
             svId_, channel_, timeMs, codeRange, codeUncM_, rangeRate, meas.dopplerUnc * kLightMps,
             static_cast<double>(meas.signalStrengthDbm),
             Tf((in.flags & LxMeDspFilterIn::kFlagPeakFitValid) != 0));

    // Cleared per packet so that LssOutputs cannot take an estimate from an earlier one.
    lssEstimate_ = false;
    lssOut_ = LxDspLssOutput();
    if (lssMode) {
        const float accel = static_cast<float>(-in.window.dopplerRate * kLightMps);
        // The input carries pointers to this copy and to accel, so they must stay alive until
        // lss_.Update returns. The copy also keeps the requested mode apart from the member that
        // is changed below.
        const uint8_t desired = lssDesired_;
        LxDspLssInput lin;
        lin.nco = &in.lssNco;
        lin.sums = &in.lssSums;
        lin.satAccel = &accel;
        lin.desiredMode = &desired;
        lin.reinitDbm = meas.signalStrengthDbm;
        lin.wipeOff = in.wipeOff;
        lin.svId = svId_;
        lin.timeMs = timeMs;
        lin.channel = channel_;
        lin.aidUncertainty = in.aidUncertainty;
        lin.aidRangeRate = in.aidRangeRate;
        // The loop's code error counts in taps once the data are known.
        lin.accumAcqRangeChange =
            static_cast<double>(in.codeError) * (in.dataFlag != 0 ? tapSpacing_ : 1u);
        lin.aidPresent = in.aidPresent;
        lin.positionComputed = in.positionComputed;
        lin.vlssFlag = in.vlssFlag;
        lss_.Update(lin, lssOut_, in.trackFlags);
        out.flags.Add(LxMeDspFilterOut::kLssRan);
        // Only a mode with known steps makes the estimate usable; the steps go to the caller
        // through out.
        if (StepsFor(lssOut_.mode, &out.stepCount, &out.stepValue)) {
            lssEstimate_ = true;
            if (lssOut_.adjustAcq != 0) {
                out.codeOffsetDelays = -lssOut_.codeAdjust;
                out.dopplerMps = lssOut_.rangeRateAdjust;
                out.flags.Add(LxMeDspFilterOut::kCodeOffsetValid);
                out.flags.Add(LxMeDspFilterOut::kDopplerValid);
            }
            const bool terminate = lssOut_.mode == LxDspFltApproxLssTrk::kModeRestart ||
                                   lssOut_.mode == LxDspFltApproxLssTrk::kModeRestartAtten;
            if (terminate) {
                out.flags.Add(LxMeDspFilterOut::kTerminate);
            }
            // Both set and cleared here, so the flag always tells the outcome of the latest
            // weak-signal packet with a known mode.
            if (in.trackFlags != nullptr) {
                in.trackFlags->Set(kTrackFlagLssRestart, terminate);
            }
            lssDesired_ = DesiredModeAfter(lssOut_.mode);
        } else {
            // No configuration of the filter gave this state: no step is
            // asked for and the estimate is not used.
            lxme_Assert(kModule, __LINE__);
        }
        if (detectorRunning_ == 0) {
            detector_.Reset();
        }
    } else {
        lxme_Log(kZone,
                 "HssBlkTrkOut(%i,%i,%9.6f) <Rng=%5.1f,%5.1f><RngRt=%5.3f,%5.3f><SgStr=%2.1f>"
                 "<EstValid=T> \n",
                 svId_, channel_, timeMs, codeRange, codeUncM_, rangeRate,
                 meas.dopplerUnc * kLightMps, static_cast<double>(meas.signalStrengthDbm));
    }

    const bool firstFix = IsFirstFix();
    lxme_Log(kZone, "FirstFix(%i,%i,%9.6f) %c\n", svId_, channel_, timeMs, Tf(firstFix));
    // Emptied before the optional step, so that HssOutputs finds no old estimate when RunHssSteps
    // is skipped.
    smoothed_ = LxDspSmootherOutput();
    // This must run before HssOutputs, which reads smoothed_ and the multipath status that this
    // step may set.
    if (hssSteps) {
        RunHssSteps(meas, in, d, firstFix);
    }
    if (lssMode) {
        LssOutputs(meas, in, out, glonass20ms);
    } else {
        HssOutputs(meas, in, out, d, firstFix);
    }
    // Cleared only now, since both the power and the range input above still ask for it.
    firstPacket_ = 0;
    if (hssSteps) {
        if (smoothed_.valid == 0) {
            lxme_Log(kZone,
                     "HssTrkOutBlk(%i,%i,%9.6f) <Rng=%5.1f,%5.1f><RngRt=%5.3f,%5.3f>"
                     "<SgStr=%2.1f><EstValid=T> \n",
                     svId_, channel_, timeMs, codeRange, codeUncM_, rangeRate,
                     meas.dopplerUnc * kLightMps, static_cast<double>(meas.signalStrengthDbm));
        } else {
            lxme_Log(kZone,
                     "HssTrkOutCode%s(%i,%i,%9.6f) <Rng=%10.5f,%10.5f><RngRt=%10.5f,%10.5f>"
                     "<SgStr=%2.1f><EstValid=%c> \n",
                     in.dataFlag == 1 ? "Carr" : "Only", svId_, channel_, timeMs, smoothed_.range,
                     std::sqrt(smoothed_.variance), static_cast<double>(smoothed_.rangeRate),
                     meas.dopplerUnc * kLightMps, static_cast<double>(meas.signalStrengthDbm),
                     Tf(smoothed_.valid != 0));
        }
    }
    return meas;
}

// Smooths the code range with the carrier and, until the first fix, watches for multipath. Its
// results are smoothed_, resetNeeded_, meas.status and the code uncertainty; HssOutputs turns them
// into flags and offsets.
void LxMeDspFilter::RunHssSteps(LxMeDspMeas& meas, const LxMeDspFilterIn& in, double d,
                                bool firstFix) {
    const float s = meas.signalStrengthDbm;
    const bool peakFitValid = (in.flags & LxMeDspFilterIn::kFlagPeakFitValid) != 0;
    const bool codeUsable = peakFitValid && s >= thresholds_[0];
    const bool dopplerUsable = s >= thresholds_[1];
    // The wider uncertainty has to be in place before codeUncM is taken, as that value weights the
    // code in the smoother.
    if (codeUsable && !firstFix && (meas.status == 2 || meas.status == 3)) {
        meas.codePhaseUncS = kMultipathUncS[meas.status - 2];
    }
    const double range = rangeRef_ + static_cast<double>(meas.codePhaseOffsetS) * kLightMps;
    const double rangeRate = -d * kLightMps;
    const double lambda = WavelengthOf(svId_);
    // Only changes of this code and carrier difference are used, so a constant offset between the
    // two does not matter.
    const double carrierRef = (in.codeRange - in.carrierRange) * lambda;
    const double codeUncM = static_cast<double>(meas.codePhaseUncS) * kLightMps;
    // A restart waits for a packet that meets both levels and has a valid peak. Until then the
    // smoother is not updated and smoothed_ stays empty.
    if (resetNeeded_ != 0 && s >= thresholds_[0] && s >= thresholds_[1] && peakFitValid) {
        LxDspSmootherInput start;
        start.codeRange = static_cast<float>(range);
        start.rangeRate = static_cast<float>(rangeRate);
        start.carrierChange = static_cast<float>(carrierRef);
        start.variance = static_cast<float>(meas.dopplerUnc * kLightMps);
        smoother_.Reset();
        smoother_.Init(start);
        carrierRef_ = carrierRef;
        resetNeeded_ = 0;
        lxme_Log(kZone, "CodeCarrTrkReset(%i,%9.6f)\n ", svId_, in.timeS * 1000.0);
    }
    float innovation = 0.0f;
    if (resetNeeded_ == 0) {
        // Taken before the smoother's update: the prediction needs the previous smoothed range and
        // the previous carrier reference, both of which change below.
        const double predicted = smoother_.SmoothedRange() + (carrierRef - carrierRef_);
        LxDspSmootherInput step;
        step.codeRange = static_cast<float>(range);
        step.rangeRate = static_cast<float>(rangeRate);
        step.carrierChange = static_cast<float>(carrierRef - carrierRef_);
        step.variance = static_cast<float>(codeUncM * codeUncM);
        step.passed = s;
        step.codeValid = codeUsable ? 1 : 0;
        step.carrierValid = dopplerUsable ? 1 : 0;
        step.continuity = in.dataFlag != 0 ? 1 : 0;
        carrierRef_ = carrierRef;
        smoother_.Update(step, smoothed_);
        // The normalised squared code innovation against the carrier
        // prediction: large when the code jumps away from the carrier.
        const double dz = range - predicted;
        // A code range 30 m from the prediction with an uncertainty of 10 m gives 900 / 100 = 9.
        innovation = codeUncM > 0.0 ? static_cast<float>(dz * dz / (codeUncM * codeUncM)) : 0.0f;
        lxme_Log(kZone,
                 "CodeCarrTrkAlwaysOut(%i,%9.6f) <Rng=%10.5f,%10.5f><RngRt=%10.5f,%10.5f>"
                 "<SgStr=%2.1f><EstValid=%c><InnovStat=%10.5f>\n",
                 svId_, in.timeS * 1000.0, smoothed_.range,
                 std::sqrt(static_cast<double>(smoothed_.variance)),
                 static_cast<double>(smoothed_.rangeRate), meas.dopplerUnc * kLightMps,
                 static_cast<double>(s), Tf(smoothed_.valid != 0), static_cast<double>(innovation));
        // An invalid result makes the next suitable packet start the smoother again.
        resetNeeded_ = smoothed_.valid != 0 ? 0 : 1;
    }
    // With neither usable code nor a smoothed range the detector's history no longer describes the
    // signal, so it is dropped.
    if (!codeUsable && smoothed_.valid == 0) {
        detector_.Reset();
        detectorRunning_ = 0;
        lxme_Log(kZone, "MultipathResetHss(%i,%9.6f) \n", svId_, in.timeS * 1000.0);
        return;
    }
    if (!firstFix) {
        return;
    }
    LxDspMultipathInput din;
    din.innovation = innovation;
    din.cvStatistic = in.corrVecStat;
    din.dbm = s;
    din.valid = smoothed_.valid;
    LxDspMultipathOutput dout;
    detector_.Update(din, dout);
    detectorRunning_ = 1;
    // Replaces the indicator the measurement came with; HssOutputs later grants a code step only
    // for status 1.
    meas.status = static_cast<uint8_t>(dout.result);
    if (dout.inflate != 0) {
        // The smoothed code, when there is one, carries the inflated
        // uncertainty into the measurement.
        if (smoothed_.valid != 0) {
            // While IsFirstFix() holds, HssOutputs takes the uncertainty from this variance when
            // the smoothed result is valid, so a value put into meas would be overwritten there.
            smoothed_.variance = dout.rangeRmse * dout.rangeRmse;
        } else {
            meas.codePhaseUncS = static_cast<float>(dout.rangeRmse / kLightMps);
        }
    }
    lxme_Log(kZone,
             "MultipathDet(%i,%i,%9.6f) <InnovTestStat=%6.2f><CorrVecTestStat=%6.2e>"
             "<SgStr=%2.1f><RmseInflate=%c><DetMpRes=%i>\n",
             svId_, channel_, in.timeS * 1000.0, static_cast<double>(innovation),
             static_cast<double>(in.corrVecStat), static_cast<double>(s), Tf(dout.inflate != 0),
             dout.result);
}

// Fills the measurement from the weak-signal tracker's estimate. Doppler and code are accepted
// together under one condition, and the signal strength is reported in either case.
void LxMeDspFilter::LssOutputs(LxMeDspMeas& meas, const LxMeDspFilterIn& in, LxMeDspFilterOut& out,
                               bool glonass20ms) {
    const float s = lssOut_.dbm;
    meas.signalStrengthDbm = s;
    meas.SetFlag(LxMeDspMeas::kSignalStrengthValid, true);
    // A GLONASS satellite without 20 ms alignment is held to a level of its own.
    const float need = IsGlonassSv(svId_) && !glonass20ms ? kLssGlonassMinDbm : kLssDopplerMinDbm;
    const bool terminate = out.flags.IsNotMember(LxMeDspFilterOut::kTerminate) == 0;
    const bool estValid = lssEstimate_ && lssOut_.valid != 0;
    // Apart from validity and level, the estimate needs a forced window or a tracker that last ran
    // in its plain weak-signal mode.
    const bool good = estValid && s >= need &&
                      ((in.flags & LxMeDspFilterIn::kFlagForcedWindow) != 0 ||
                       lss_.LastMode() == LxDspFltApproxLssTrk::kModeLss);
    if (good) {
        meas.SetFlag(LxMeDspMeas::kDopplerValid, true);
        meas.doppler = -static_cast<double>(lssOut_.rangeRate) / kLightMps;
        meas.dopplerUnc = static_cast<double>(lssOut_.rangeRateRmse) / kLightMps;
        lastRangeRate_ = lssOut_.rangeRate;
        lxme_Log(kZone, "DH %02u> LSS DSPFilt Doppler OK (sigstr %.1f, need %.1f)\n", svId_, s,
                 need);
    } else {
        lxme_Log(kZone,
                 "DH %02u> LSS DSPFilt Doppler INVALID (sigstr %.1f, need %.1f) (terminate = %u) "
                 "(bLssTrkEstValid = %u)\n",
                 svId_, s, need, terminate ? 1u : 0u, estValid ? 1u : 0u);
    }
    out.flags.Add(LxMeDspFilterOut::kDopplerValid);
    // A Doppler step goes out even for a rejected packet: lastRangeRate_ then still holds the last
    // accepted rate, and the window's rate carries it 3 s ahead.
    out.dopplerMps = static_cast<float>(-lastRangeRate_ + 3.0 * kLightMps * in.window.dopplerRate);
    // The smoother was not fed by this path, so the next strong packet has to start it afresh.
    resetNeeded_ = 1;
    if (good) {
        meas.SetFlag(LxMeDspMeas::kCodePeakValid, true);
        meas.codePhaseUncS = static_cast<float>(lssOut_.rangeRmse / kLightMps);
        // The inverse of the code range in Update: the measurement carries the offset from
        // rangeRef_, not the range.
        meas.codePhaseOffsetS = static_cast<float>((lssOut_.range - rangeRef_) / kLightMps);
        out.peakFitByLss = 1;
        lxme_Log(kZone, "DH %02u> LSS DSPFilt, Peak Offset Valid\n", svId_);
    } else {
        meas.SetFlag(LxMeDspMeas::kCodePeakValid, false);
        lxme_Log(kZone,
                 "DH %02u> LSS DSPFilt, Peak Offset INVALID (sigstr %.1f, need %.1f) "
                 "(terminateTrkImm = %u) (bLssTrkEstValid = %u)\n",
                 svId_, s, need, terminate ? 1u : 0u, estValid ? 1u : 0u);
    }
}

// Sets the validity flags of a strong-signal packet from the two levels and the peak fit. The
// smoothed values replace the measured ones only until the first fix, and only when the smoother
// gave a valid result.
void LxMeDspFilter::HssOutputs(LxMeDspMeas& meas, const LxMeDspFilterIn& in, LxMeDspFilterOut& out,
                               double d, bool firstFix) {
    const float s = meas.signalStrengthDbm;
    const bool peakFitValid = (in.flags & LxMeDspFilterIn::kFlagPeakFitValid) != 0;
    const bool fromSmoother = firstFix && smoothed_.valid != 0;
    if (s >= thresholds_[1]) {
        meas.SetFlag(LxMeDspMeas::kDopplerValid, true);
        if (fromSmoother) {
            meas.doppler = -static_cast<double>(smoothed_.rangeRate) / kLightMps;
            meas.dopplerUnc = std::sqrt(static_cast<double>(smoothed_.variance)) / kLightMps;
            resetNeeded_ = 0;
        }
        // The rate kept for a later weak-signal phase is the measured one, even when the smoothed
        // Doppler is reported.
        lastRangeRate_ = static_cast<float>(-d * kLightMps);
        lxme_Log(kZone, "DH %02u> HSS DSPFilt Doppler OK (sigstr %.1f, need %.1f)\n", svId_, s,
                 thresholds_[1]);
    } else {
        // Below the Doppler level the smoother's history is given up as well.
        resetNeeded_ = 1;
        meas.dopplerUnc = kNoDopplerUnc;
    }
    out.codeOffsetDelays = 0.0f;
    out.flags.Remove(LxMeDspFilterOut::kCodeOffsetValid);
    if (s >= thresholds_[0] && peakFitValid) {
        meas.SetFlag(LxMeDspMeas::kCodePeakValid, true);
        if (fromSmoother) {
            meas.codePhaseOffsetS = static_cast<float>((smoothed_.range - rangeRef_) / kLightMps);
            meas.codePhaseUncS =
                static_cast<float>(std::sqrt(static_cast<double>(smoothed_.variance)) / kLightMps);
        }
        lxme_Log(kZone,
                 "DH %02u> HSS DSPFilt, Peak Offset Valid, %s from codeCarr smoothing before "
                 "firstfix\n",
                 svId_, fromSmoother ? "T" : "F");
        if (meas.status == 1) {
            // Converts seconds to taps: 50 ns at 5000000 taps per second asks for a step of 0.25.
            out.codeOffsetDelays = static_cast<float>(tapSpacing_) * meas.codePhaseOffsetS;
            out.flags.Add(LxMeDspFilterOut::kCodeOffsetValid);
        }
    } else if (s >= thresholds_[0]) {
        // Enough level but no usable peak: the Doppler flag set above is withdrawn too. This
        // branch leaves resetNeeded_ alone, so the smoother can go on with the next good packet.
        meas.SetFlag(LxMeDspMeas::kCodePeakValid, false);
        meas.SetFlag(LxMeDspMeas::kDopplerValid, false);
        lxme_Log(kZone,
                 "DH %02u> HSS DSPFilt, Peak Offset INVALID (sigstr OK: %.1f, need %.1f) "
                 "(DspFiltIn flag = %u)\n",
                 svId_, s, thresholds_[0], in.flags);
    } else {
        meas.SetFlag(LxMeDspMeas::kCodePeakValid, false);
        // Too weak for the code: the smoother must restart, and the uncertainty is set to the mark
        // for no code. The Doppler flag is left as the first test decided it.
        resetNeeded_ = 1;
        meas.codePhaseUncS = kNoCodeUncS;
        lxme_Log(kZone,
                 "DH %02u> HSS DSPFilt, Peak Offset INVALID (sigstr too low: %.1f, need %.1f) "
                 "(DspFiltIn flag = %u)\n",
                 svId_, s, thresholds_[0], in.flags);
    }
    // The Doppler step is released only when Doppler and code both passed; either one alone is not
    // enough.
    if (meas.Has(LxMeDspMeas::kDopplerValid) && meas.Has(LxMeDspMeas::kCodePeakValid)) {
        out.flags.Add(LxMeDspFilterOut::kDopplerValid);
    }
    lxme_Log(kZone, "HssTrkAcqAdj %i %i %9.6f %c %f %c\n", svId_, channel_, in.timeS * 1000.0,
             Tf(meas.Has(LxMeDspMeas::kDopplerValid)), static_cast<double>(out.codeOffsetDelays),
             Tf(out.flags.IsNotMember(LxMeDspFilterOut::kCodeOffsetValid) == 0));
}
