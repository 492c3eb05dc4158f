/*
 * Declares the collector of platform health figures and the plain getters through which its
 * results are read. The caller feeds it through the setters and the event methods, then calls
 * OnEpoch. The link and radio codes are worked out when OnEpoch returns 1, while counters, run
 * times and latency move with each call that feeds them. The RTC, STO, XEO and SW codes take no
 * part in the evaluation and simply hold what their setters were given.
 */
#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxSet.h"
#include "engine/requests/LxPeMsmtMgr.h"

// Watches the platform the engine runs on: the serial link to the chip, the
// time spent inside and outside engine runs, the delay between the receiver's
// time base and the OS clock, the strongest signal, navigation-word errors and
// oscillator stability. Its status codes are 0 none, 1 pass, 2 fail.
class LxPePfmStats {
  public:
    static constexpr uint32_t kStatusNone = 0;
    static constexpr uint32_t kStatusPass = 1;
    static constexpr uint32_t kStatusFail = 2;
    // Marks a tick or time not yet stored, since 0 is a value a clock can have.
    static constexpr uint32_t kUnset = 0xFFFFFFFFu;
    static constexpr uint32_t kEvaluationPeriodMs = 60000;

    LxPePfmStats();
    // The constructor hands out this object's address and meStatusPresent_ points into it, so a
    // copy would refer to the wrong object.
    LxPePfmStats(const LxPePfmStats&) = delete;
    LxPePfmStats& operator=(const LxPePfmStats&) = delete;

    void Reset();
    void SetRtcStatus(bool ok) { rtcStatus_ = ok ? kStatusPass : kStatusFail; }
    void SetStoStatus(bool ok) { stoStatus_ = ok ? kStatusPass : kStatusFail; }
    void SetXeoStatus(bool ok) { xeoStatus_ = ok ? kStatusPass : kStatusFail; }
    // Takes the opposite sense to its neighbours: true means fail.
    void SetSwStatus(bool stopped) { swStatus_ = stopped ? kStatusFail : kStatusPass; }
    void OnRunStart(uint32_t startTick);
    void OnRunEnd(uint32_t endTick);
    void SetMeStatus(const LxMeStatus& status);
    void OnSubframe(const LxMeSubFrame& subframe);
    // Offset and uncertainty as fractions.
    void OnOscOffset(double offset, double uncertainty);
    // 1 when the once-a-minute evaluation ran.
    int OnEpoch(const LxPeMsmtMgr& msmtMgr);
    // Folds the current run totals into the period ones; ticks from before the call do not pair
    // with those after it.
    void RollOver();
    // The experiment phase's log line of inside and outside times.
    void LogIoTimes();
    // Starts a new search for the largest change. The last offset is kept, so the next one is
    // still compared with it.
    void ClearLargestOscChange() { largestHalfSquaredChange_ = 0.0; }

    uint32_t HalStatus() const { return halStatus_; }
    int16_t TxErrors() const { return txErrors_; }
    int16_t RxErrors() const { return rxErrors_; }
    int16_t LowLatencyPercent() const { return lowLatencyPercent_; }
    int16_t HighLatencyPercent() const { return highLatencyPercent_; }
    uint32_t TxCount() const { return txCount_; }
    uint32_t RxCount() const { return rxCount_; }
    uint32_t DtMs() const { return dtMs_; }
    // The DtIn values are time inside runs and the DtOut values time between them, both in the
    // unit of the ticks the caller passes.
    uint32_t DtInMax() const { return dtInMax_; }
    uint32_t DtInSum() const { return dtInSum_; }
    uint32_t DtOutMax() const { return dtOutMax_; }
    uint32_t DtOutSum() const { return dtOutSum_; }
    int32_t Hatmd() const { return hatmd_; }
    uint32_t RfStatus() const { return rfStatus_; }
    int16_t StrongestSignalDbm() const { return strongestSignal_; }
    // Check this before using WordErrorPercent, which keeps its old value when there are too few
    // words.
    bool WordErrorValid() const { return wordErrorValid_ != 0; }
    float WordErrorPercent() const { return wordErrorPercent_; }
    uint32_t MeWords() const { return meWords_; }
    uint32_t MeWordErrors() const { return meWordErrors_; }
    bool OscValid() const { return oscValid_ != 0; }
    float OscStabilityPpb() const { return oscStabilityPpb_; }
    uint32_t MeStatusByte() const { return meStatusByte_; }
    float RtcValue() const { return rtcValue_; }
    uint32_t RtcStatus() const { return rtcStatus_; }
    uint32_t StoStatus() const { return stoStatus_; }
    uint32_t XeoStatus() const { return xeoStatus_; }
    uint32_t SwStatus() const { return swStatus_; }
    uint8_t MeByte() const { return meByte_; }
    uint32_t MeWord() const { return meWord_; }
    // The last status block, or null before the first one.
    const LxMeStatus* MeStatus() const { return meStatusPresent_; }
    // A squared fraction; Evaluate takes the root and multiplies by 1e9 to get ppb.
    double LargestHalfSquaredChange() const { return largestHalfSquaredChange_; }

  private:
    static void OnExperiment(uintptr_t context, const char* cause);
    static uint32_t OsTimeMs();
    void UpdateLatency(uint32_t lms);
    void Evaluate();

    uint32_t halStatus_;
    int16_t txErrors_;
    int16_t rxErrors_;
    int16_t lowLatencyPercent_;
    int16_t highLatencyPercent_;
    uint32_t txCount_;
    uint32_t rxCount_;
    uint32_t dtMs_;
    uint32_t dtInMax_;
    uint32_t dtOutMax_;
    uint32_t dtInSum_;
    uint32_t dtOutSum_;
    uint32_t periodDtInMax_;
    uint32_t periodDtOutMax_;
    uint32_t periodDtInSum_;
    uint32_t periodDtOutSum_;
    int32_t hatmd_;
    uint32_t rfStatus_;
    int16_t strongestSignal_;
    uint8_t wordErrorValid_;
    float wordErrorPercent_;
    uint32_t meWordErrors_;
    uint32_t meWords_;
    uint8_t oscValid_;
    float oscStabilityPpb_;
    uint32_t meStatusByte_;
    float rtcValue_;
    uint32_t rtcStatus_;
    uint32_t stoStatus_;
    uint32_t xeoStatus_;
    uint32_t swStatus_;
    uint8_t meByte_;
    uint32_t meWord_;
    LxMeStatus meStatus_;
    // Points at meStatus_ once a block has come and is null before; each use of the block's
    // contents tests it first.
    const LxMeStatus* meStatusPresent_;
    uint32_t nextEvaluationLms_;
    // Satellites last measured above -135 dBm, whose navigation words are counted.
    LxSet96 strongSet_;
    uint32_t wordsChecked_;
    uint32_t wordsGood_;
    uint8_t oscSamplePresent_;
    uint8_t havePrevious_;
    double previousOffset_;
    double largestHalfSquaredChange_;
    // The strongest signal since Reset, not per minute, so a later loss of signal does not lower
    // it.
    float strongestSignalF_;
    uint32_t previousTxCount_;
    uint32_t previousRxCount_;
    uint32_t previousOsTime_;
    uint32_t runStart_;
    uint32_t runEnd_;
    uint32_t previousLms_;
    uint32_t previousOsTimeForHatmd_;
    // Sums the same differences as hatmd_, but is restarted on the way and decides when the
    // latency warning is logged.
    int32_t runningLatency_;
};
