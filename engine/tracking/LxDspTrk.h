#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/tracking/LxDspBase.h"
#include "engine/tracking/LxDspTrkAiding.h"
#include "engine/tracking/LxDspTrkRecord.h"
#include "engine/tracking/LxMeDspFilter.h"

// The last phase of a channel: keeps a found and refined satellite tracked by
// the chip's code and carrier loops, turns each once-a-second track packet
// into the channel's measurement and decides when the track has failed. It
// never destroys itself: a failed track waits for the search object's kill.
class LxDspTrk : public LxDspBase {
  public:
    static constexpr uint32_t kAlgorithm = 8;
    static constexpr uint16_t kPacketPeriodMs = 1000;
    static constexpr uint32_t kEntryTimeoutMs = 3 * kPacketPeriodMs + 1500;
    static constexpr uint32_t kPacketTimeoutMs = 5 * kPacketPeriodMs + 1500;
    static constexpr double kMaxRateErrorPpb = 6000.0;
    static constexpr uint8_t kNoBitPosition = 255;
    static constexpr uint32_t kTrackCode = 0x210E;
    static constexpr uint32_t kTriggerCode = 0x2106;
    // Signal flags of this task beside the base's.
    static constexpr uint32_t kSigRealign = 1u << 3;
    static constexpr uint32_t kSigRestart = 1u << 4;
    // Status flags of a packet.
    static constexpr uint32_t kFlagNoTrigger = 0;
    static constexpr uint32_t kFlagTimeout = 2;
    static constexpr uint32_t kFlagSbasWeak = 4;
    // Consecutive packets without a measurement before the track gives way.
    static constexpr uint16_t kMissingForAidedMode = 8;
    static constexpr uint16_t kMissingWhileDriving = 4;
    static constexpr uint16_t kMissingLimit = 60;

    LxDspTrk(LxDspChanAdapter* adapter, const LxSet32& options, uint32_t unitTestOverride);
    ~LxDspTrk() override = default;
    void StartTask();

    // A GLONASS string is 200 half-bits of 10 ms: an odd position moves on to
    // the next even one and the trigger by 10 ms of satellite time.
    static void RealignGlnsBit(uint8_t* bitPosition, double* triggerTimeS, double doppler);
    // The chip's clock rate error in ppb over the interval between packets,
    // with the number of packet periods it spans (at least 1).
    static double RateErrorPpb(double intervalS, uint16_t packetPeriodMs, int8_t* periods);
    // The FLL's data bits come differentially coded: every 1 toggles the
    // state, and the bit kept is the state after it. Most significant bit
    // first; the remainder of the last word stays left-aligned.
    static void DecodeDifferentialBits(const uint32_t* in, uint32_t bitCount, uint8_t* state,
                                       uint32_t* out);

    // The interval checks of a packet's top section; false kills the track.
    bool CheckPacketInterval(double intervalS);

    enum class MissingAction : uint8_t { None, AidedMode, Kill, Restart };
    // Counts a packet with (complete) or without a measurement; the filter
    // output's Doppler-valid member gives way to the aided-mode request.
    MissingAction CountMissingMeas(bool complete, bool highSpeed, bool aidingGood,
                                   LxSet32* filterOut);
    // Shifts both flat-peak histories; five flat packets in a row mean a
    // continuous-wave interferer and kill the track.
    bool ShiftCwTest(bool flat5, bool flat20);

    // Steering from satellite aiding while the loops give no measurement.
    static constexpr uint16_t kAidingModeMaxBlocks = 30;
    static constexpr float kAidingModeMaxCorrection = 8.0f;
    struct AidingCheck {
        bool valid = false;
        float codeErrorDelays = 0.0f;
        double aidDoppler = 0.0;
    };
    // Filter-output members: 1 code offset valid, 2 Doppler valid, 3 the
    // aided-mode request.
    virtual void UpdateTrackAidingMode(bool lssPacket, uint32_t peakFitValidity,
                                       LxSet32* filterOut);
    uint16_t GetAidingModeBlocks() const { return aidingModeBlocks_; }

    // The multipath indicator of a packet from its signal strength and peak
    // shape: 1 clean, 2 suspect, 3 multipath.
    static uint8_t SetMultipathIndicator(float dbm, float vorlans, float quelbrit, float fit);
    // The peak-fit depth class of a signal strength.
    static uint8_t SigStrengthToCount(float dbm);
    // The five 16-bit loop coefficients of a coherent length and the two
    // loop bandwidths in Hz.
    static void LoopCoefficients(uint8_t coherentMs, float b1, float b2, uint16_t out[5]);

    // The queued corrections of a packet as at most one code and one carrier
    // NCO command; the code hit also takes back the last two full hits.
    virtual void ApplyAidingCorrections();

    // A loop counts unlocked packets and asks for a re-initialisation at a
    // limit, or at once when wild; the counter then starts from -1, so the
    // next packet only brings it back to 0.
    static bool CountUnlock(int8_t* counter, bool unlock, bool wild, int8_t limit);

    // An SBAS track dies after five weak packets in a row; false kills.
    static constexpr float kSbasWeakDbm = -137.0f;
    bool CountSbasLowSignal(float dbm);

    // The start's flags, coherent length, track parameters and filter from
    // the SV's acquisition window.
    virtual void ParameterInitialization(const LxMeAcqWindow& window);
    virtual void ProcessTrackPacket(const LxMeRspPacket& packet);
    virtual void StartTrack(double triggerTimeS, double doppler, uint8_t bitPosition);

    // -- per-packet
    static constexpr uint32_t kDelaysPerChip = 2;
    static constexpr uint32_t kFlagZeroChannel = 3;
    // Filter-output members beside the filter's code (1) and Doppler (2)
    // validity.
    static constexpr uint32_t kOutAidedRequest = 3;
    static constexpr uint32_t kOutLssRan = 4;
    static constexpr float kMinReportDbm = -163.0f;
    static constexpr double kMaxAidingErrorS = 3.33e-06;

    // One packet: the decoders, the peak judgement, the filter, the
    // measurement and the bits, the corrections it queues and whether the
    // track goes on, restarts or dies.
    void ProcessTrack(const LxMeRspPacket& packet, LxDspTrkRecord& r, LxMeDspFilterOut& out,
                      LxMeDspMeas& m);
    // The decoders, in the order a packet is read. A packet whose sections
    // do not fit its words is refused: counted, logged, the track killed.
    bool PacketTop(const LxMeRspPacket& packet, LxDspTrkRecord& r);
    bool PacketLss(LxDspTrkRecord& r);
    // 1 when it killed the track.
    uint8_t PacketBits(LxDspTrkRecord& r, LxMeNavBitBlock& a, LxMeNavBitBlock& b);
    void UpdateLockInfo(LxDspTrkRecord& r, LxMeNavBitBlock& a, LxMeNavBitBlock& b);
    static uint32_t RefusedPackets();

    // The tracking utilities the update calls.
    bool UnpackCorrVecs(LxDspTrkRecord& r);
    void StoreCorrVecs(const LxDspTrkRecord& r);
    void AnalyseCorrVecs(LxDspTrkRecord& r);
    // The best fit over six depths of a history (vector 5 or 20 ms).
    LxDspPeakFitResult PeakFitOverDepth(float dbm, LxDspCorrVecCheck& check, uint32_t available,
                                        uint32_t vector, bool factory);
    bool IsCorrVecFlat(uint32_t vector, uint32_t kind);
    void GetMeCurrAcqWindow(LxMeDspFilterIn& in, const LxDspTrkRecord& r);
    void ComputeAidingError(double doppler);
    void FillDspMeas(LxMeDspMeas& m, const LxDspTrkRecord& r, const LxMeDspFilterIn& in);
    void ApplySlaveWindowAiding();
    static uint8_t RaiseWipeoffLevel(uint8_t level);
    // Code delays per second of the channel's code NCO: a fit in delays
    // divided by it is a code offset in seconds.
    uint32_t TapSpacing();

    // What the aiding check keeps beside the three values the aided mode
    // reads.
    struct AidingDetail {
        bool good = false;
        float codeErrorChips = 0.0f;
        double aidDopplerUnc = 1.0;
        double aidTimeUnc = 1.0;
        double aidTimeStampS = 0.0;
    };
    AidingDetail aidingDetail_;
    LxDspCorrVecAccum accum_{SvId(), static_cast<uint8_t>(channel_)};
    LxDspCorrVecHist shortHist_{2, static_cast<uint16_t>(IsSbas() ? 3 : 7)};
    LxDspCorrVecHist longHist_{32, static_cast<uint16_t>(IsSbas() ? 3 : 7)};
    uint8_t tapCount_ = static_cast<uint8_t>(IsSbas() ? 3 : 7);
    uint8_t corrModeByte_ = 1;
    uint8_t m3Mode_ = 1;
    uint8_t startFlags_[3] = {};
    uint8_t forceAcq_ = 0;
    uint8_t filterConfigureNeeded_ = 1;
    uint8_t sbasBadBits_ = 0;
    uint8_t sbasBlockCount_ = 0;
    // The pairing of the SBAS symbols (1: one symbol later), the symbol
    // carried to the next block, the blocks in a row that decoded with
    // many errors, and a pairing changed since the last block.
    uint8_t sbasPairShift_ = 0;
    uint8_t sbasCarry_ = 0;
    uint8_t sbasErrorBlocks_ = 0;
    uint8_t sbasPairChanged_ = 0;
    uint8_t sbasBitTiming_ = 0;
    uint8_t goodAidBit_ = 0;
    uint8_t bitsProcessed_ = 0;
    uint8_t diffState_ = 0;
    int8_t fllUnlockCount_ = 0;
    int8_t pllUnlockCount_ = 0;
    uint8_t pllLocked_ = 0;
    uint8_t carrierLocked_ = 0;
    uint8_t reportSuppressed_ = 0;
    // Set where the channel's time was corrected; the next packet checks the
    // size of the correction.
    uint8_t copiedFlag_ = 0;
    uint16_t forcedWindowCount_ = 0;
    uint16_t lastPllPhase_ = 0;
    uint16_t lastFllPhase_ = 0;
    double accPllPhase_ = 0.0;
    double accFllPhase_ = 0.0;
    double phaseVariance_ = 0.0;
    double fllLockTimeS_ = 0.0;
    double timeCorrectionS_ = 0.0;
    double sbasEphTimeS_ = 0.0;
    uint8_t wipeoffLevel_ = 0;
    uint8_t bitOffset_ = 0;
    uint8_t packetCounter_ = 0;
    int32_t peakFitResult_ = 0;

  private:
    void RefusePacket(const char* part, uint32_t need, uint32_t have);
    void SendEmptyNavBitBlocks();
    LxDspTrkBuf* TrackBuffer();
    struct BufferHold {
        LxMeAsicCfg* cfg = nullptr;
        LxDspTrkBuf* buffer = nullptr;
        BufferHold() = default;
        BufferHold(const BufferHold&) = delete;
        BufferHold& operator=(const BufferHold&) = delete;
        ~BufferHold();
    };
    BufferHold trkBuf_;
    uint8_t trkBufTried_ = 0;

  public:
    // -- (end of per-packet)

    // -- programming
    // The tracking parameters of a start: mode 0 tracks normally, any other
    // mode strips the data; the three-coefficient loop has bandwidth b1Hz,
    // the two-coefficient loop b2Hz.
    struct TrackParams {
        uint8_t mode = 0;
        uint8_t frequencySpanHz = 30;
        uint8_t byte2 = 0;
        uint8_t byte3 = 1;
        uint8_t byte4 = 1;
        uint8_t byte5 = 1;
        uint8_t byte6 = 1;
        uint8_t acqCoh = 5;
        uint8_t correlatorMode = 0;
        float b1Hz = 9.0f;
        float b2Hz = 3.0f;
    };
    // Loop switch value of a data-stripped track.
    static constexpr uint8_t kCopDataStripped = 2;
    // GLONASS data wipe-off: known from aiding, and running on the chip.
    static constexpr uint32_t kSigWipeOffFromAid = 1u << 5;
    static constexpr uint32_t kSigWipeOffActive = 1u << 6;
    static constexpr uint32_t kSigLegacyCommand = 1u << 18;
    // Option member that lets a restart take its bit position from the
    // frame manager's data bits.
    static constexpr uint32_t kOptionWipeoffFromFrames = 5;
    // Option member that leaves the gain words of the track program empty.
    static constexpr uint32_t kOptionNoGains = 1;
    static constexpr uint32_t kSigFlagsWordValid = 1u << 8;
    // A frequency step's 25-bit signed word and its 1..32 steps.
    static constexpr int32_t kMaxStepWord = 0xFFFFFF;
    static constexpr uint8_t kMaxSteps = 32;
    static constexpr uint32_t kUnitTestCommandWord = 0x310031;
    static constexpr uint32_t kGlnsWipeoffDspWord = 0x1f090000;

    // The parameters that a start programs, from the SV's system and AcqCoh.
    TrackParams DefaultTrackParams();
    // Programs the chip's code and carrier loops for a track; false when
    // the parameters cannot be programmed (nothing is sent).
    virtual bool ProgramTrack(const TrackParams& params);
    // Steps the channel's frequency by value Hz per step; false when the
    // step cannot be carried by the command (nothing is sent).
    virtual bool SendFrequencyStep(float value, uint8_t stepCount);
    virtual void ReportViterbi(uint8_t parameter);
    // Sends the base's empty navigation-bit block pair.
    virtual void ForwardBaseReport() { ReportEpochReset(); }
    // The frame manager's known data bits of the SV: the bit index of the
    // next string, whether bits are known and whether they are 20 ms
    // aligned.
    virtual uint8_t FeedGlnsWipeoff(uint8_t* dbitsKnown, uint8_t* dbits20msAligned);
    // The GLONASS part of a start: decides the data wipe-off and the bit
    // position, may move the trigger time; sends the frequency channel.
    void StartGlonass(double* triggerTimeS, double doppler, uint8_t bitPosition);
    // The chip's 16-bit gain words of the track program.
    void TrackGains(uint8_t coherentMs, uint32_t words[2]);
    // The threshold table's entry i of eight.
    float SignalLevel(uint32_t i) const;
    bool UnitTest() const { return unitTestOverride_ != 0; }

    // What the weak-signal filter asks of its task.
    class LssLink : public LxDspLssTrkOwner {
      public:
        explicit LssLink(LxDspTrk* trk) : trk_(trk) {}
        bool IsFirstFix() override;
        float SnrScale(uint8_t coherentMs, uint32_t carrierFlag) override;
        uint8_t GetSvId() override;
        LxSet96 GetWinSvSet() override;

      private:
        LxDspTrk* trk_;
    };
    LssLink lssLink_{this};
    TrackParams trackParams_;
    uint8_t commandFlagA_ = 0;
    uint8_t commandFlagB_ = 1;
    uint8_t wipeOff_ = 0;
    double wipeoffRefTimeS_ = 0.0;
    uint8_t wipeoffRefBit_ = 0;
    // -- (end of programming)

    LxDspTrkFlags status_;
    LxDspTrkAiding aiding_;
    LxMeDspFilter filter_;
    uint8_t killPending_ = 0;
    uint8_t restartPending_ = 0;
    uint16_t missingCount_ = 0;
    uint8_t cwTest5_ = 0;
    uint8_t cwTest20_ = 0;
    uint8_t acqCoh_ = 5;
    uint8_t bitPosition_ = 0;
    double startTriggerS_ = 0.0;
    uint32_t unitTestOverride_ = 0;
    AidingCheck aidingCheck_;
    uint8_t sbasLowCount_ = 0;
    float lastCodeHit_ = 0.0f;
    float prevCodeHit_ = 0.0f;
    uint8_t aidingModeActive_ = 0;
    uint16_t aidingModeBlocks_ = 0;
    float aidingModeTotal_ = 0.0f;
    // The pairing of an SBAS block's coded symbols: the block's symbols
    // moved by one when the track pairs them one symbol later (the last
    // symbol waits for the next block); true when the decoder must start
    // afresh.
    bool PairSbasSymbols(uint32_t* words, uint32_t symbolCount);
    // After a decoded block: its symbol errors, which decide the pairing.
    void NoteSbasSymbolErrors(int errors);
    static constexpr int kSbasUndecodable = 0x7FFF;

  private:
    static QState Initial(QHsm* me, const LxHsmEvent* e);
    static QState TrackRunning(LxDspTrk& me, const LxHsmEvent* e);
    static QState TrackWaitHereToBeKilled(LxDspTrk& me, const LxHsmEvent* e);
    void EnterRunning();
    void HandleTrackPacket(const LxMeRspPacket& packet);

  public:
    static constexpr QStateHandler kRunning = LxState<LxDspTrk, &LxDspTrk::TrackRunning>;
    static constexpr QStateHandler kWaitToBeKilled =
        LxState<LxDspTrk, &LxDspTrk::TrackWaitHereToBeKilled>;
};
