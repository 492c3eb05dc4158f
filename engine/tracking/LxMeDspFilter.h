#pragma once

#include <cstdint>

#include "engine/frame/LxPatchBase.h"
#include "engine/frame/LxSet.h"
#include "engine/measurement/LxMeAcqWindow.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/tracking/LxDspCodeCarrSmoother.h"
#include "engine/tracking/LxDspFltApproxLssTrk.h"

class LxDspTrkFlags;

// What the tracking task hands its filter for one track packet.
struct LxMeDspFilterIn {
    static constexpr uint32_t kOptionNoHss = 1;
    static constexpr uint32_t kFlagLssMode = 0x02;
    static constexpr uint32_t kFlagForcedWindow = 0x04;
    static constexpr uint32_t kFlagDataUnknown = 0x08;
    static constexpr uint32_t kFlagPeakFitValid = 0x20;
    LxSet32 options;
    uint32_t flags = 0;
    double signalPower = 0.0;
    double signalAmplitude = 0.0;
    double loopFrequencyHz = 0.0;
    double frequencyErrorHz = 0.0;
    double timeS = 0.0;
    // The code-carrier pair in carrier cycles.
    double codeRange = 0.0;
    double carrierRange = 0.0;
    float codeError = 0.0f;
    // 1 while the carrier is usable to smooth the code (data known or
    // wiped off).
    uint8_t dataFlag = 0;
    // The correlation vector's shape statistic, for the multipath watch.
    float corrVecStat = 0.0f;
    LxMeAcqWindow window;
    float rangeWindow = 0.0f;
    float dopplerWindow = 0.0f;
    uint32_t windowCount = 0;
    uint8_t windowFlag = 0;
    // The packet's weak-signal section and the aiding it is judged against.
    LxDspLssNco lssNco;
    LxDspLssSums lssSums;
    uint8_t wipeOff = 0;
    double aidUncertainty = 0.0;  // fraction of c
    double aidRangeRate = 0.0;    // fraction of c
    uint8_t aidPresent = 0;
    uint8_t positionComputed = 0;
    uint8_t vlssFlag = 0;
    // The task's status flags that the weak-signal filter marks; may be null.
    LxDspTrkFlags* trackFlags = nullptr;
};

// What the filter asks of the task: the code and frequency corrections and
// their validity. Flag members: 1 code offset valid, 2 Doppler valid, 3
// terminate, 4 the weak-signal filter ran.
struct LxMeDspFilterOut {
    static constexpr uint32_t kCodeOffsetValid = 1;
    static constexpr uint32_t kDopplerValid = 2;
    static constexpr uint32_t kTerminate = 3;
    static constexpr uint32_t kLssRan = 4;
    LxSet32 flags;
    float codeOffsetDelays = 0.0f;
    float dopplerMps = 0.0f;
    uint8_t stepCount = 0;
    float stepValue = 0.0f;
    uint8_t peakFitByLss = 0;
};

// The weak-signal filter's restart from the task: the sub-millisecond phase
// of the restart time and the range and range rate to start from.
struct LxMeDspLssReset {
    float phase = 0.0f;
    int32_t carrierQuantity = 0;
    double range = 0.0;
    double rangeRate = 0.0;
};

// Turns the loop outputs of a track packet into the range and range-rate
// part of the measurement. Strong signals trust the loops above the signal
// levels of the constellation, smooth code with carrier and watch for
// multipath; weak ones take range rate and code offset from the weak-signal
// filter and steer the chip's frequency in steps.
class LxMeDspFilter : public LxPatchBase {
  public:
    static constexpr double kLightMps = 299792458.0;
    static constexpr double kMinCodeUncS = 6.6712817e-09;
    static constexpr double kNoDopplerUnc = 1000000.0;
    static constexpr float kNoCodeUncS = 100000.0f;
    static constexpr float kLssDopplerMinDbm = -163.5f;
    static constexpr float kLssGlonassMinDbm = -154.0f;

    // Code and Doppler signal levels in dBm.
    static const float* ThresholdsFor(bool sbas);

    explicit LxMeDspFilter(const float* thresholds, LxDspLssTrkOwner* owner = nullptr);
    virtual ~LxMeDspFilter() = default;
    LxMeDspFilter(const LxMeDspFilter&) = delete;
    LxMeDspFilter& operator=(const LxMeDspFilter&) = delete;

    virtual void ConfigureMultipath();
    virtual void SetLssInput(const LxDspLssRange& input);
    virtual void ResetLss(LxMeDspLssReset& record, double timeS);
    virtual void ConfigureLss();
    void Init(double doppler, uint8_t svId, uint8_t channel);
    // Once after each start: the correlator's tap mode, coherent length,
    // frequency span (Hz), packet period (ms), tap spacing and the trigger
    // time's sub-millisecond phase (2^-32 ms).
    virtual void Configure(uint8_t m3Mode, uint8_t coherentMs, uint8_t frequencySpanHz,
                           uint16_t packetPeriodMs, uint32_t tapSpacing, uint32_t phase);
    void Configure(uint8_t coherentMs, uint32_t tapSpacing);
    // Signal strength in dBm of a power summed over a coherent length.
    static float PowerToDbm(double power, uint32_t coherentMs);
    // One packet; returns a copy of the measurement. The flag tells that a
    // GLONASS track runs on 20 ms data bits.
    virtual LxMeDspMeas Update(LxMeDspMeas& meas, const LxMeDspFilterIn& in, LxMeDspFilterOut& out,
                               bool glonass20ms = false);

    // The frequency steps a weak-signal filter mode asks for; false for a
    // mode that has none.
    static bool StepsFor(int32_t mode, uint8_t* count, float* value);
    // Carrier wavelength (m) and code chip length (m) of an SV.
    static double WavelengthOf(uint8_t svId);
    static double ChipLengthOf(uint8_t svId);

    bool SmootherResetNeeded() const { return resetNeeded_ != 0; }
    float LastRangeRate() const { return lastRangeRate_; }
    double RangeReference() const { return rangeRef_; }
    uint32_t LastPhase() const { return lastPhase_; }
    const LxDspFltApproxLssTrk& Lss() const { return lss_; }
    // The weak-signal filter's output of the last packet.
    const LxDspLssOutput& LssOutput() const { return lssOut_; }
    // The weak-signal mode the next packet asks for: 2, 4 or 8.
    uint8_t LssDesiredMode() const { return lssDesired_; }

  private:
    bool IsFirstFix() const { return owner_ != nullptr && owner_->IsFirstFix(); }
    void RunHssSteps(LxMeDspMeas& meas, const LxMeDspFilterIn& in, double doppler, bool firstFix);
    void LssOutputs(LxMeDspMeas& meas, const LxMeDspFilterIn& in, LxMeDspFilterOut& out,
                    bool glonass20ms);
    void HssOutputs(LxMeDspMeas& meas, const LxMeDspFilterIn& in, LxMeDspFilterOut& out,
                    double doppler, bool firstFix);

    LxDspFltApproxLssTrk lss_;
    LxDspCodeCarrSmoother smoother_;
    LxDspMultipathDet detector_;
    LxDspLssTrkOwner* owner_;
    const float* thresholds_;
    uint8_t firstPacket_ = 1;
    uint8_t resetNeeded_ = 1;
    uint32_t lastPhase_ = 0;
    uint8_t m3Mode_ = 0;
    uint8_t coherentMs_ = 5;
    uint8_t frequencySpanHz_ = 30;
    uint16_t packetPeriodMs_ = 1000;
    uint32_t tapSpacing_ = 1;
    uint8_t svId_ = 255;
    uint8_t channel_ = 255;
    double rangeRef_ = 0.0;
    double carrierRef_ = 0.0;
    float lastRangeRate_ = -0.0f;
    // Per-packet results that the output steps read.
    uint8_t lssDesired_ = 2;
    uint8_t detectorRunning_ = 0;
    LxDspLssOutput lssOut_;
    bool lssEstimate_ = false;
    LxDspSmootherOutput smoothed_;
    double codeUncM_ = 0.0;
};
