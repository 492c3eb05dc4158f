#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxPatchBase.h"
#include "engine/frame/LxSlogRecord.h"
#include "engine/measurement/frames/LxMeFlaggedBitStream.h"
#include "engine/measurement/frames/LxMeFrameAidMgr.h"
#include "engine/measurement/frames/LxMeFrameObserver.h"
#include "engine/measurement/frames/LxMeNavBitBlock.h"

class LxMeWinMgr;

// Word markers that stand in the place of a word.
constexpr uint32_t LXME_WORD_MISSING = 0x4BADC0DE;
constexpr uint32_t LXME_WORD_REJECTED = 0x8BADC0DE;

// GetTowMeas results.
constexpr int LXME_FRAME_NOT_SYNCED = 0;
constexpr int LXME_FRAME_SYNCED = 1;
constexpr int LXME_FRAME_TOW_CONFIRMED = 2;

// Number of set bits of a word.
uint32_t PopCount32(uint32_t word);

// The subframe as serial-log record 16.
class LxMeSubFrameRecord : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 16;
    static constexpr uint32_t kCurrentVersion = 1;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    LxMeSubFrame subframe;
};

struct LxMeTowMeas {
    uint8_t SvId = 0;
    uint32_t EpochCnt = 0;
    uint32_t RcvdSysTime = 0;
    uint32_t ObservedEpochCnt = 0;
};

// A search stream: the newest bits of one demodulation side and the epoch of
// its last bit. Its storage is its own, so copies are independent.
struct LxMeSearchStream {
    static constexpr uint32_t kStorageBytes = 40;

    LxMeSearchStream() { stream.Init(storage, kStorageBytes); }
    LxMeSearchStream(const LxMeSearchStream& other) : LxMeSearchStream() { *this = other; }
    LxMeSearchStream& operator=(const LxMeSearchStream& other) {
        ulEpochCnt = other.ulEpochCnt;
        stream.CopyFrom(other.stream);
        return *this;
    }

    uint32_t ulEpochCnt = 0;
    LxMeFlaggedBitStream stream;
    uint32_t storage[kStorageBytes / 4] = {};
};

// Aided telemetry and hand-over words of the subframe at a boundary and of
// the one after it, from the position engine's bit aiding.
class LxMeWordAidStore {
  public:
    struct Pair {
        uint32_t startMs = 0xFFFFFFFFu;  // GPS ms of week of the subframe start
        uint32_t telemetry = 0;          // 30 bits
        uint32_t handOver = 0;           // shifted left by 2
    };

    void Clear();
    void SetWordAiding(const LxMeBitAid& aid);
    // The pair of the subframe holding the time, or of the one after.
    const Pair* Lookup(uint32_t timeMs) const;

    static uint32_t BitCount(uint32_t a, uint32_t b) { return PopCount32(a) + PopCount32(b); }
    // Word XOR (word << 1), the top bit of the second word carried into the first.
    static void Transitions(uint32_t a, uint32_t b, uint32_t* outA, uint32_t* outB);
    static void AndShifted(uint32_t a, uint32_t b, uint32_t* outA, uint32_t* outB);
    // Share of the masked bits in which the two pairs agree (0 with no mask).
    static double MatchRatio(const uint32_t* a, const uint32_t* b, const uint32_t* masks);

  private:
    Pair pairs_[2];
};

// Frame synchronisation of one GPS or QZSS satellite: finds the subframe
// boundary in the data bits, resolves polarity, assembles 10-word subframes
// from the two demodulations and hands them to the position engine.
class LxMeFrameMgr : public LxPatchBase {
  public:
    static constexpr uint8_t SEARCH = 0;
    static constexpr uint8_t SYNCED = 1;
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    static constexpr uint32_t kTowCounts = 100800;
    static constexpr uint32_t kWordEpochs = 600;
    static constexpr uint32_t kSubframeEpochs = 6000;

    LxMeFrameMgr(uint16_t svId, LxMeFrameAidMgr* frameAid, LxMeWinMgr* winMgr,
                 LxMeFrameObserver* observer, bool relaxedChecks);
    void SetObserver(LxMeFrameObserver* observer) { observer_ = observer; }

    virtual void Update(const LxMeNavBitBlock& block);
    virtual int GetTowMeas(LxMeTowMeas* meas, uint32_t caller);
    virtual uint16_t GetSvId() const { return svId_; }
    virtual void SetWordAiding(const LxMeBitAid& aid);
    virtual int IsWordValid(uint32_t word) const;
    virtual void Search(LxMeNavBitBlock& block);
    virtual void Synced(LxMeNavBitBlock& block);
    virtual void SetState(uint8_t state);
    virtual uint32_t FixPolarity(uint32_t word) const;
    virtual int CheckCarriedBits(uint32_t word, uint32_t index, uint32_t previous,
                                 bool previousGood) const;
    virtual int IsTlm(uint32_t word) const;
    virtual int DecodeHow(uint32_t word, uint32_t* towCount) const;
    virtual int CheckParity(uint32_t word) const;
    virtual uint32_t FirstWordOffset(uint32_t lastBitEpoch, uint32_t subframeEndEpoch,
                                     uint32_t bitCount) const;
    virtual uint32_t Bits2Epochs(uint32_t bits) const { return bits * 20; }
    virtual uint32_t Epochs2Bits(uint32_t epochs) const { return epochs / 20; }

    uint8_t GetState() const { return state_; }
    bool IsTowConfirmed() const { return state_ == SYNCED && synced_.towConfirmed != 0; }
    // Blocks that did not follow the stream already held (the epoch count
    // restarted under it); each restarted the search.
    uint32_t OutOfOrderBlocks() const { return outOfOrderBlocks_; }

  private:
    struct Side {
        uint32_t word = LXME_WORD_MISSING;
        uint32_t presence = 0;
        uint32_t confidence = 0;
    };
    struct Residual {
        uint32_t bits = 0;
        uint32_t presence = 0;
        uint32_t confidence = 0;
    };
    struct SearchState {
        uint32_t telemetryPosition = kNone;
        uint32_t handOverPosition = kNone;
        uint32_t handOverTow = kNone;
        LxMeWordAidStore wordAid;
        LxMeSearchStream fll;
        LxMeSearchStream pll;
    };
    struct SyncedState {
        uint8_t towConfirmed = 0;
        uint8_t wordsCollected = 0;
        uint8_t pendingBits = 0;
        uint8_t GoodTowCount = 0;
        uint8_t SubframeCounted = 0;
        uint8_t telemetryBudget = 0;
        uint8_t handOverBudget = 0;
        Residual fllResidual;
        Residual pllResidual;
        LxSet32 pendingFlags;
        int32_t FirstBlock = 0;
        uint32_t towCount = 0;
        uint32_t subframeEndEpoch = 0;
        uint32_t TowLms = 0;
        uint32_t ObservedEpochCnt = kNone;
        uint32_t expectedEpoch = 0;
        uint32_t pendingEpoch = 0;
        uint32_t lastGoodTelemetry = 0;
        uint32_t lastGoodHandOver = 0;
        uint32_t pendingData[8] = {};
        uint32_t pendingQuality[8] = {};
        uint32_t words[10] = {};
    };
    struct VoteResult {
        uint32_t word = LXME_WORD_MISSING;
        uint32_t weakCount = 32;
    };

    bool IsGps() const { return svId_ >= 1 && svId_ <= 32; }
    void DeclareSync(const LxMeNavBitBlock& block, uint32_t tow, uint32_t bitsFromStart);
    bool Replay(const LxMeNavBitBlock& block, LxMeSearchStream& fll, LxMeSearchStream& pll);
    void ProcessPending(const LxMeNavBitBlock& block, bool partner);
    void StoreSearchBits(uint32_t gapBits, const uint32_t* quality, const uint32_t* data,
                         uint32_t bitCount, bool dataFlag, LxMeSearchStream& stream,
                         uint32_t epoch);
    void AppendToReplayStream(LxMeSearchStream& stream, const LxMeNavBitBlock& block);
    bool NextStreamWord(LxMeSearchStream& stream, Side* side, uint32_t* endEpoch);
    int AddBestWord(uint32_t endEpoch, const Side& fll, const Side& pll);
    VoteResult VoteWord(uint32_t tow, uint32_t subframeIndex, uint32_t wordIndex, uint32_t previous,
                        bool previousGood, const Side& fll, bool fllGood, bool fllCarried,
                        const Side& pll, bool pllGood, bool pllCarried);
    int SendSubFrame();
    void ResetVoteTables();
    void NoteOutOfOrder(const LxMeNavBitBlock& block, uint32_t streamEpoch);
    void LoseSync(const char* why);
    uint32_t RebuildHandOver(uint32_t telemetry, uint32_t remembered) const;

    uint8_t state_ = SEARCH;
    SearchState search_;
    SyncedState synced_;
    LxMeWinMgr* winMgr_;
    LxMeFrameAidMgr* frameAid_;
    LxMeFrameObserver* observer_;
    uint16_t svId_;
    uint32_t issueOfData_ = 0xFFFF;
    uint32_t candidateIssueOfData_ = 0xFFFF;
    uint32_t lastVotedTow_ = kNone;
    int8_t voteCounters_[24][31] = {};
    uint32_t lastDecided_[24] = {};
    uint32_t outOfOrderBlocks_ = 0;
    uint8_t relaxedChecks_;
};
