#pragma once

#include <cstdint>

#include "engine/chip/asic/LxMeRspPacket.h"
#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxHsmTimer.h"
#include "engine/frame/LxSet.h"
#include "engine/frame/LxSlogRecord.h"
#include "engine/tracking/LxDspChanAdapter.h"
#include "engine/tracking/lxdsp_corrvec.h"

class LxDspPartnerLink;
class LxMeAcqWindow;
class LxMeDspMeas;
class LxMeEvtRouter;
class LxSlogSink;
struct LxMeAsicCfg;

// The start of a channel algorithm on a chip channel: serial-log record 10.
class LxDspChanStartRec : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 10;
    static constexpr uint32_t kVersion = 5;
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    // Refuses (0) another type or version; asserts when the payload is not
    // read to its end.
    int FromSlog(SysLogEntry& entry) override;

    uint8_t svId = 0;  // plus 80 for a secondary task
    int8_t channel = 0;
    uint8_t algorithm = 0;
    uint8_t fastCodeRate = 0;
    uint8_t coherentMs = 0;
    uint8_t acqMgrFlag = 0;
    double startTimeS = 0.0;
    double secondTimeS = 0.0;
    LxSet96 svSet;
};

// The end of a channel algorithm: serial-log record 11.
class LxDspChanEndRec : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 11;
    static constexpr uint32_t kVersion = 6;
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    uint8_t svId = 0;
    LxSet32 flags;  // member 1: the measurements went to the acquisition manager
    int8_t channel = 0;
};

// Four pairs of per-signal constants: three signal-strength levels in dBm and
// a ratio.
struct LxDspSignalTable {
    float pairs[4][2];
};

// The base of every signal-processing task of a busy correlator channel: the
// link to its search object, the channel's queue and timer, the per-signal
// constants, the working fields that the chip's packets fill, correlator
// programming, SNR and signal strength, channel time, and the reports to the
// search object and the acquisition manager. A search object builds its task
// in place in its own memory and destroys it at the next phase change. The
// subclasses and their tests read the working fields directly.
class LxDspBase : public LxHsmActive {
  public:
    static constexpr const char* kMachineName = "mesmDsp";
    static constexpr uint16_t kQueueLength = 8;
    static constexpr uint32_t kChannelTimeoutMs = 5000;
    static constexpr uint8_t kSecondaryIdOffset = 80;

    // Signal-flag bits.
    static constexpr uint32_t kSigSecondGpsTable = 1u << 0;
    static constexpr uint32_t kSigSbas = 1u << 1;
    static constexpr uint32_t kSigGlonass = 1u << 2;
    static constexpr uint32_t kSigGlnsWipeOff = 1u << 5;
    static constexpr uint32_t kSigGlnsWipeOffFromAid = 1u << 6;
    static constexpr uint32_t kSigOptionBit7 = 1u << 7;
    static constexpr uint32_t kSigMeasToAcqMgr = 1u << 8;

    LxDspBase(int16_t instance, uint8_t zone, LxDspChanAdapter* adapter, const LxSet32& events,
              QStateHandler initial);
    ~LxDspBase() override;
    LxDspBase(const LxDspBase&) = delete;
    LxDspBase& operator=(const LxDspBase&) = delete;

    // The end of the task's work: the channel-end records and the kill
    // command (when an algorithm ran), the router's slot, the partner link.
    // The destructor runs it; a second call only logs.
    void Destroy();
    // Registers the task for its channel's packets.
    void RegisterChannel();

    // Correlation vectors.
    virtual void ProcessZoomPeak(const LxMeRspPacket& packet);
    virtual void Egy0MiniCvNormal(const LxMeRspPacket& packet);
    virtual void ProcessRegisters(const LxMeRspPacket& packet);
    virtual float ProcessRm1CorrVec(const LxMeRspPacket& packet, float* codeOffset);
    virtual uint32_t ProcessSNR(const LxMeRspPacket& packet);
    virtual void ProcessSnrAndVector(LxMeRspPacket& packet, bool zoom);
    virtual LxDspEnergyVector GetBitEdgeEnergies(const LxMeRspPacket& packet);
    virtual uint32_t ProcessEgy0MiniCv(const LxMeRspPacket& packet);
    virtual uint32_t ProcessEgy0MiniCvFloat(const LxMeRspPacket& packet, float* modelError);
    virtual void ProcessHssFreq(const LxMeRspPacket& packet);

    virtual uint32_t ResetCounter();
    virtual void CheckAlignment(double timeStamp, uint8_t bitsAligned, uint8_t bitsKnown,
                                uint16_t blocksPerInterval);
    virtual float InterpolateTable(float x, const float* xs, const float* ys, uint32_t n,
                                   bool root);
    virtual float BitEnergyTriangle(const uint32_t* energies, uint32_t n);
    virtual void LogChannelStart(const LxDspStartParams& params, LxSlogSink* destination = nullptr);
    virtual void LogChannelEnd(LxSlogSink* destination = nullptr);
    virtual bool IsFastCodeRate() const { return fastCodeRate_ != 0; }
    struct MsSplit {
        double wholeMs;
        double remainder;
    };
    virtual MsSplit SplitMs(double t);
    virtual double GetWindowTime(double targetTimeMs);
    virtual double NcoToFreqOffset(uint32_t nco);
    virtual uint32_t GetM1ZoomModeWord(bool flag, uint8_t coherentMs);
    virtual uint32_t GetM1NormModeWord(bool flag, uint8_t coherentMs);
    virtual uint16_t CalculateMode1SnrZoom(bool* invalid, uint32_t* magMean, uint32_t* pwrMean,
                                           uint16_t* secondSnr, float* rawSnr);
    virtual uint16_t CalculateMode1SnrNorm(bool* invalid, uint32_t* magMean, uint32_t* pwrMean,
                                           uint16_t* secondSnr);
    virtual uint32_t GetRfClockCount();
    // True while the receiver is in its first-fix phase: it has no first
    // fix yet (the acquisition manager's flag, through the adapter).
    virtual bool IsFirstFix();
    // The first fix is reached: the first-fix phase is over.
    bool HasFirstFix() { return !IsFirstFix(); }
    virtual bool GetMsecStatus();
    virtual void SetFirstMeas() { firstMeas_ = 1; }
    virtual uint8_t Is1HzPhaseSet();
    virtual void PairWith(LxDspBase* other);
    // The refinement task's link to its partner's results; none elsewhere.
    virtual LxDspPartnerLink* GetPartnerLink() { return nullptr; }
    virtual uint32_t TakeSingleRequest();
    virtual void SetSingleRequest() { pendingWork_ = 1; }
    // Pending-work bits 1..11: a programmed request whose packet is awaited.
    virtual void SetPending(uint32_t bit);
    virtual void ClearPending(uint32_t bit);
    virtual void ArmChannelTimeout();
    virtual void ArmChannelTimer(uint32_t ms);
    virtual void KillChannel();
    virtual void ReportNoEnergy();
    virtual void ReportEnergyFound(uint8_t value);
    virtual void PostToSearchObject(uint8_t signal, uint8_t parameter);
    virtual void ReportSeqError();
    virtual void ReportBadBitAlign();
    virtual void ReportM1Snf(uint8_t value);
    // Measurement reports of a finished correlation.
    virtual void ReportM1Normal(bool bitLock);
    virtual void ReportM1Zoom(bool bitLock, bool multipath);
    virtual void ReportPeakMeas(float snr, float codeOffset);
    virtual void SetDSPMeas(LxMeDspMeas& meas);
    virtual LxMeDspMeas& AlterDoppler(LxMeDspMeas& meas);
    virtual void ReportEndOfBin(uint8_t value);
    virtual void ProcessFullZoomCorrVec(const LxMeRspPacket& packet);
    // Returns the peak tap of the 14 taps.
    virtual uint32_t Egy0MiniCvZoom(const uint32_t* taps, uint8_t rangeFlag);
    virtual void M1Norm(uint8_t coherentMs, uint32_t count, double doppler);
    virtual void M1Zoom(uint8_t coherentMs, uint32_t count, double doppler, bool extendedCount);
    virtual void M3Zoom(uint8_t coherentMs, uint32_t count, uint8_t delayCode, double doppler);
    virtual void ProgramCw(uint8_t coherentMs, uint32_t bins, uint32_t count, double doppler,
                           bool gps);
    virtual float FitCorrVecModel(const uint32_t* taps, uint32_t n, float index, float power,
                                  float gradient);
    virtual float GetSignalStrength(uint32_t coherentMs, uint32_t nonCoherent, uint32_t snr);
    virtual float DbmToPower(float dbm, float n);
    virtual float GetNoisePower(uint32_t coherentMs, uint32_t element);
    virtual float CompensateNoisePwrForBlanking(float noise);
    virtual float GetM3Snr(float magnitude, uint32_t coherentMs, uint32_t sampleCount,
                           uint32_t coherentCount, uint32_t element, bool compensate);
    virtual float GetScaledNoisePower(float x, uint32_t coherentMs, uint32_t n, uint32_t element);
    virtual float EstimateSnrFromMagnitude(float magnitude, uint32_t coherentMs, uint32_t count,
                                           uint32_t n, bool flag);
    virtual double ProcessChanTime(const LxMeRspPacket& packet);
    virtual void ProcessTrig(const LxMeRspPacket& packet);
    virtual double WrapSigned32(double x);
    virtual double BitOffsetTime(int32_t offsetMs, double doppler);
    virtual uint16_t SaturateU16(uint32_t count) { return count > 65535 ? 65535 : count; }
    virtual float GetThreshold(uint32_t i) const { return i < 4 ? thresholds_[i] : 0.0f; }
    virtual uint32_t GetCodeNcoRate();
    virtual float GetSamplesPerChip();
    virtual void ReportEpochReset();
    virtual void ReportSyncEpoch(uint32_t epochCount);
    virtual bool IsFirstMeas() const { return firstMeas_ != 0; }
    virtual void InitThresholds();
    virtual uint32_t GetNoiseClass(uint32_t coherentMs);
    // Decides how the satellite goes on the chip; 1 when it can.
    virtual uint32_t Program(const char* prefix, bool* qzssOrSbas, bool* glonass, bool* glonassHw,
                             uint8_t* hardwareId);

    // What the search object asks of the task it runs; the refinement and
    // tracking tasks answer, the base keeps the running task.
    virtual bool KeepOnClockAdjust() { return false; }
    virtual int32_t GetCurrentSnr() { return 0; }
    virtual void OnBitSyncNeeded() {}
    virtual void OnTrackTick() {}
    virtual void SetOptionBit(uint32_t /*bit*/, bool /*on*/) {}

    // The expected-packet mask of a task's cycle: bit 0 marks the cycle
    // open, each expected packet adds its bit and clears it when processed.
    static constexpr uint32_t kExpectCorrVec = 1;
    static constexpr uint32_t kExpectHssFreq = 2;
    static constexpr uint32_t kExpectMiniCvFloat = 4;
    static constexpr uint32_t kExpectSnr = 10;
    static constexpr uint32_t kExpectCorRegs = 11;
    void ResetPacketMask() { pendingWork_ = 1; }
    // True once only the open bit is left; the mask is then cleared.
    bool AllPacketsReceived();
    // The SV's acquisition window at the target time; false without one.
    bool ReadAcqWindow(double targetTimeMs, const LxSet32& flags, LxMeAcqWindow* out);
    static double TriggerTimeOf(const LxMeAcqWindow& window);
    // The start of the task's algorithm with the window it programmed.
    void RecordStart(const LxMeAcqWindow& window);
    // Channel trigger (command 29) with the latency stamp.
    void SendTrigger(double timeS, uint32_t mode, bool secondForm, uint32_t msInBit);
    // The frequency channel command 55 of a GLONASS SV; nothing for others.
    void SendGlonassChannel();
    // The packet the chip interface is delivering, or null.
    const LxMeRspPacket* CurrentPacket();
    // The carrier frequency of the task's SV in Hz.
    double CarrierFrequencyHz() const { return CarrierHz(); }
    // Signal strength in dBm of a mode-3 SNR at a coherent length.
    static float M3SnrToDbm(float snr, uint32_t coherentMs);
    // Signal strength in dBm of a CW energy.
    static float CwEnergyToDbm(float energy, float scale);
    // Chip blocks per measurement interval; the power-mode tasks replace it.
    virtual uint16_t GetNumBlocksPerMsmtIntvl();

    const LxDspSignalTable* SignalTable() const { return signalTable_; }
    LxDspBase* Partner() const { return partner_; }
    bool IsAlive() const { return alive_ != 0; }
    LxHsmTimer& ChannelTimer() { return channelTimer_; }
    LxHsmEvent* QueueStorage() { return queueStorage_; }

    // Working fields.
    uint32_t algorithm_ = 0;
    uint8_t chipAlgorithm_ = 0;
    float scale_ = 1.0f;
    uint8_t programmed_ = 0;
    uint8_t trigFlagB20_ = 0;
    uint8_t trigFlagB28_ = 0;
    uint8_t firstBlock_ = 1;
    uint8_t ncoEstimatePending_ = 0;
    uint8_t fastCodeRate_ = 0;
    uint8_t m1Mode_ = 0;
    uint8_t carrierKnown_ = 0;
    uint8_t carrierRegPresent_ = 0;
    uint8_t peakRegPresent_ = 0;
    uint8_t measSent_ = 0;
    uint8_t ncRegPresent_ = 0;
    uint8_t m3Option_ = 0;
    uint8_t startFlag_ = 1;
    uint8_t secondStartFlag_ = 0;
    uint8_t registered_ = 0;
    uint8_t zoomMode_ = 0;
    double trigTime_ = -1.0;
    double m_dTimeStampSecs = 0.0;
    double timeOffset_ = 0.0;
    double accumCarrierPhase_ = 0.0;
    double lastCarrierPhase_ = 0.0;
    double glnsRefTime_ = 0.0;
    uint8_t glnsStringIndex_ = 0;
    uint32_t peakMagnitude_ = 0;
    float fitIndex_ = 0.0f;
    float modelError_ = 1000.0f;
    uint32_t fitStatus_ = 0;
    uint32_t secondPeakMagnitude_ = 0;
    float secondIndex_ = 0.0f;
    uint32_t secondFitStatus_ = 0;
    uint32_t excludedSum_ = 0;
    uint32_t excludedSquares_ = 0;
    uint8_t rangeFlag_ = 0;
    uint8_t coherentMs_ = 0;
    uint8_t snr_ = 0;
    uint8_t epochByte_ = 0;
    uint8_t m3ValueCount_ = 0;
    uint8_t bitLength_ = 20;
    uint32_t codeRateCount_ = 0;
    uint16_t m_usMaxPos = 0;
    uint16_t m_usMaxVal = 0;
    uint16_t m_usNcStat = 0;
    uint16_t counter_ = 0;
    uint16_t pendingWork_ = 0;
    uint16_t blockLength_ = 0;
    uint16_t firstBlockLength_ = 0;
    uint32_t marker_ = 0xFFFFFFFFu;
    uint32_t epochCount_ = 0;
    uint32_t systemCount_ = 0;
    uint32_t m_ulCarrierInc = 0;
    uint32_t codeInc_ = 0;
    uint32_t lastHsClk_ = 0;
    uint32_t powerSum_ = 0;
    uint32_t magnitudeSum_ = 0;
    uint16_t agc_ = 0;
    uint8_t multipath_ = 0;
    LxSet32 events_;
    uint32_t signalFlags_ = 0;
    LxMeM3SnrRecord m3Record_ = {};
    uint16_t channel_ = 0;
    uint8_t secondary_ = 0;
    uint32_t period_ = 60;
    float thresholds_[4] = {};
    uint8_t firstMeas_ = 0;

  protected:
    LxDspChanAdapter* adapter_;
    LxMeAsicCfg& Cfg() const;
    uint8_t SvId() const { return svId_; }
    bool IsGlonass() const { return (signalFlags_ & kSigGlonass) != 0; }
    bool IsSbas() const { return (signalFlags_ & kSigSbas) != 0; }
    // The GLONASS frequency channel index 0..13 of the task's SV.
    uint32_t GlonassIndex() const;
    double CarrierHz() const;
    double HsClkHz() const;
    // A fit over the M3 delay values places the peak among them; the code is
    // off by the peak's distance from their centre, where a peak on the
    // programmed code phase lies (and where the fit leaves the index when one
    // side of the peak is missing).
    float M3PeakFromCentre(float index) const {
        return index - static_cast<float>(m3ValueCount_ / 2);
    }
    void WriteChannelRecord(bool started, uint32_t timeMs, LxSlogSink* destination);

  private:
    bool SendProgram(const char* name, uint32_t variant, uint8_t coherentMs, uint32_t count,
                     double doppler, uint8_t delayCode, bool extendedCount);

    LxDspBase* partner_ = nullptr;
    LxDspBase* self_;
    LxHsmTimer channelTimer_;
    const LxDspSignalTable* signalTable_ = nullptr;
    LxMeEvtRouter* router_ = nullptr;
    LxHsmEvent queueStorage_[kQueueLength] = {};
    uint8_t alive_ = 1;
    uint8_t svId_ = 0;
};

// The chip's code of a channel algorithm is the caller's; the tracking tasks
// share this helper: bits 0-6 of the highest byte whose bit 7 is set, with bit
// 7 of the lowest byte forced on.
uint32_t lxdsp_TopFlaggedByte(uint32_t value);

// Carrier and code NCO values for a Doppler D (fraction of the carrier).
uint32_t lxdsp_CarrierNcoValue(const LxMeAsicCfg& cfg, double doppler, uint8_t svId);
uint32_t lxdsp_CodeNcoValue(const LxMeAsicCfg& cfg, bool fastCodeRate, double doppler,
                            bool glonass);
float lxdsp_FracPart(double x);
uint32_t lxdsp_FracToU32(double x);
