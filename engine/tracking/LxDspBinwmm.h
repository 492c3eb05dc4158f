#pragma once

#include <cstdint>

#include "engine/chip/asic/LxMeRspPacket.h"
#include "engine/frame/LxSet.h"
#include "engine/tracking/LxDspBase.h"

class LxMeAcqWindow;

// Searches one satellite over a grid of frequency bins that the chip walks
// itself, keeps the two best bins, refines the best one through mode-1
// correlations and a mode-3 stage with bit-edge energies and a bit
// histogram, and reports what it found to its search object.
class LxDspBinwmm : public LxDspBase {
  public:
    static constexpr uint8_t kMaxStartBin = 15;
    static constexpr uint8_t kSniffedBinLimit = 7;
    static constexpr uint8_t kRetryBinLimit = 17;
    static constexpr uint16_t kRetryPasses = 3;
    static constexpr uint32_t kStageTimeoutMs = 3000;
    static constexpr uint32_t kSecondPeakThreshold = 7;
    // Events member 1: the mode-3 stage goes on to the high-sensitivity
    // frequency steps instead of reporting itself.
    static constexpr uint32_t kEvtHssSteps = 1;

    LxDspBinwmm(LxDspChanAdapter* adapter, const LxSet32& events, uint32_t mode,
                double* windowTimeLink);
    void StartTask();

    // Offset of bin i from the grid centre: 0, +1, -1, +2, -2, ...
    static int32_t BinOffset(uint32_t bin);
    static uint32_t AlgorithmOfMode(uint32_t mode);
    virtual uint32_t GetBinType(uint32_t mode);
    // The bin a pass starts from, limited to what the command carries.
    uint8_t StartBin();
    // Carrier increment and Doppler of a bin of the programmed grid.
    uint32_t BinCarrierInc(uint32_t bin) const;
    double BinDoppler(uint32_t bin);

    virtual uint32_t ProgramBinning();
    virtual void ReportSrchEob(uint8_t bin, uint8_t snr);
    virtual void RptCoarse();
    virtual void ReportFullBinning(bool weakPeak);
    virtual void ProcessBitHist(const LxMeRspPacket& packet);
    virtual void ProcessFreqWord(const LxMeRspPacket& packet);
    virtual uint32_t SecondPeakParams(const LxMeRspPacket& packet);
    virtual uint32_t CheckSecondPeak(const LxMeRspPacket& packet);
    // SNR of the tap at index p against the taps away from it.
    virtual uint8_t CalculateMode1Snr(uint32_t p, uint32_t magSum, uint32_t pwrSum, bool* success);
    static uint32_t FindMaxIndex(const uint16_t* values, uint32_t count);
    struct Window {
        uint32_t low;
        uint32_t high;
    };
    bool GetPeakWindow(uint32_t index, uint32_t left, uint32_t right, Window* out) const;
    struct TapSums {
        uint32_t sum;
        uint32_t squares;
        uint32_t count;
    };
    TapSums SumAroundPeak(uint32_t index, uint32_t left, uint32_t right) const;
    uint32_t FindSecondPeakTap(uint32_t peak) const;
    virtual void ReportNrg7Sniffed();
    virtual void ReportHssMeas();
    // The measurement of a coarse result that already carries the code
    // phase (smart binning): the best bin's Doppler and the chip's code.
    virtual void EarlyCoarseM1NormalReport(LxMeDspMeas& meas);

    uint32_t mode_ = 0;
    LxDspEnergyVector energy_;
    LxMeBitHistPeak histogram_ = {};
    uint32_t frequencyWord_ = 0;
    int32_t binSpacing_ = 0;
    uint32_t nonCoherent_ = 0;
    uint16_t durationMs_ = 0;
    uint8_t m_ucContinueFrom = 0;
    uint8_t secondBin_ = 0;
    uint8_t energySeen_ = 0;
    uint8_t maxSnr_ = 0;
    uint8_t secondMaxSnr_ = 0;
    double* windowTimeLink_ = nullptr;
    static constexpr uint32_t kTaps = 70;
    uint16_t taps_[kTaps] = {};
    uint16_t tapCount_ = 0;
    uint32_t secondPeakThreshold_ = kSecondPeakThreshold;
    uint8_t ignoreMeas_ = 0;
    uint8_t retryBin = 0;
    uint16_t retryBinCnt = 0;
    uint8_t lastBin_ = 0;
    uint32_t programmedCarrierInc_ = 0;
    int16_t programmedDopplerPpb_ = 0;
    uint8_t binLimit_ = 0;
    uint8_t frequencyBit_ = 0;
    LxMeM3SnrRecord savedM3Record_ = {};
    float savedCodePeak_ = 0.0f;
    // A smart-binning coarse result's code phase: half-chips within the
    // millisecond and whole milliseconds; the early report it waits for.
    uint32_t codeHalfChips_ = 0;
    uint32_t codeMs_ = 0;
    float earlyPeakPosition_ = 0.0f;
    uint8_t earlyReportPending_ = 0;

  private:
    void CoarseResult(const LxMeRspPacket& packet);
    // The mode-1 evaluation after a packet of a range stage; true when the
    // task parked.
    bool EvaluateMode1(bool firstRange);
    bool HandleRangePacket(const LxMeRspPacket& packet, bool firstRange);
    // A voided measurement at a bin beyond the retry range ends the search
    // instead of entering the mode-3 stage.
    bool Mode3BinLimitReached();
    // The bin retry at the entry of the mode-3 stage.
    void EnterMode3();
    void Park();
    void StartHssStep(uint32_t value12);

    static QState Initial(QHsm* me, const LxHsmEvent* e);
    static QState Running(LxDspBinwmm& me, const LxHsmEvent* e);
    static QState Coarse(LxDspBinwmm& me, const LxHsmEvent* e);
    static QState Mode1Range1(LxDspBinwmm& me, const LxHsmEvent* e);
    static QState Subcoherent(LxDspBinwmm& me, const LxHsmEvent* e);
    static QState Mode1Range2(LxDspBinwmm& me, const LxHsmEvent* e);
    static QState Mode3(LxDspBinwmm& me, const LxHsmEvent* e);
    static QState WassHss1(LxDspBinwmm& me, const LxHsmEvent* e);
    static QState WassHss2(LxDspBinwmm& me, const LxHsmEvent* e);
    static QState WaitHereToBeKilled(LxDspBinwmm& me, const LxHsmEvent* e);

  public:
    static constexpr QStateHandler kRunning = LxState<LxDspBinwmm, &LxDspBinwmm::Running>;
    static constexpr QStateHandler kCoarse = LxState<LxDspBinwmm, &LxDspBinwmm::Coarse>;
    static constexpr QStateHandler kMode1Range1 = LxState<LxDspBinwmm, &LxDspBinwmm::Mode1Range1>;
    static constexpr QStateHandler kSubcoherent = LxState<LxDspBinwmm, &LxDspBinwmm::Subcoherent>;
    static constexpr QStateHandler kMode1Range2 = LxState<LxDspBinwmm, &LxDspBinwmm::Mode1Range2>;
    static constexpr QStateHandler kMode3 = LxState<LxDspBinwmm, &LxDspBinwmm::Mode3>;
    static constexpr QStateHandler kWassHss1 = LxState<LxDspBinwmm, &LxDspBinwmm::WassHss1>;
    static constexpr QStateHandler kWassHss2 = LxState<LxDspBinwmm, &LxDspBinwmm::WassHss2>;
    static constexpr QStateHandler kWaitHereToBeKilled =
        LxState<LxDspBinwmm, &LxDspBinwmm::WaitHereToBeKilled>;
};
