#pragma once

#include <cstdint>

#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeIonoMgr.h"
#include "engine/assistance/LxPeWaasMgr.h"
#include "engine/frame/LxEngineCallbacks.h"
#include "engine/frame/LxMd5.h"

class LxPeXeoMgr;
class LxPeAsstMgr;
class LxPeClkCalibrateMgr;
class LxPeCallbacks;
class LxNvMem;
class LxPeRtiRequestor;

// What a reset command in the file needs besides the hub; any may be null.
struct LxPeXeoResetLinks {
    LxNvMem* nv = nullptr;
    LxPeRtiRequestor* integrity = nullptr;
};

// Reads a long-term orbit file pushed in by the host in pieces of any size,
// block by block into its own tables, and applies it when destroyed, once the
// file's digest has been checked. Every length, count and id in the file is
// checked: a unit that cannot be held or lies outside its block is refused
// and the block skipped, so that no file makes the reader spin or overrun.
class LxPeXeoFileReader : public LxXeoFileReader {
  public:
    static constexpr uint32_t kMagic = 0x00DECAFF;
    static constexpr uint32_t kBufferSize = 2316;
    static constexpr uint32_t kHeaderSize = 28;
    static constexpr uint32_t kOrbitFields = 36;
    static constexpr uint32_t kSbasFields = 15;
    static constexpr uint32_t kGpsSlots = 32;
    static constexpr uint32_t kGlnsSlots = 24;
    static constexpr uint32_t kSbasSlots = 19;
    static constexpr uint32_t kMaxLongitudes = 19;
    static constexpr uint32_t kOrbitLimitS = 10800;
    static constexpr uint32_t kSbasLimitS = 3600;
    static constexpr uint32_t kNoTime = 0xFFFFFFFFu;
    static constexpr int64_t kEmpty = 255;

    enum State : uint32_t {
        kHeader = 0,
        kBlock = 1,
        kGpsAlm = 3,
        kGenTime = 4,
        kOrbitHeader = 5,
        kOrbitEpochs = 7,
        kOrbitSets = 9,
        kSbasLongitudes = 10,
        kSbasHeader = 12,
        kSbasEpochs = 13,
        kSbasSets = 14,
        kGlnsTime = 18,
        kUtc = 19,
        kGlnsAlm = 20,
        kSrpHeader = 21,
        kSrpSet = 22,
        kReset = 23,
        kSkip = 24,
        kFailed = 25,
    };

    using ResetLinks = LxPeXeoResetLinks;

    LxPeXeoFileReader(LxPeXeoMgr* xeo, uint32_t nowGpsS, LxPeClkCalibrateMgr* clkCal,
                      LxPeAsstMgr* hub, LxPeCallbacks* callbacks,
                      const LxPeXeoResetLinks& resetLinks = LxPeXeoResetLinks());
    ~LxPeXeoFileReader() override;
    LxPeXeoFileReader(const LxPeXeoFileReader&) = delete;
    LxPeXeoFileReader& operator=(const LxPeXeoFileReader&) = delete;

    void FeedBytes(const uint8_t* bytes, uint32_t length) override;

    bool IsOk() const { return ok_ != 0; }
    uint32_t GetBytesFed() const { return fed_; }
    uint32_t GetState() const { return state_; }
    // Checks the digest and hands the data to the managers; the destructor
    // runs it when it has not run yet.
    void Apply();

  private:
    struct Descriptor {
        uint8_t present = 0;
        uint8_t additive = 0;
        uint8_t isSigned = 0;
        uint8_t width = 0;
    };
    // The orbit or SBAS block being read.
    struct SetBlock {
        bool sbas = false;
        uint32_t format = 0;
        uint32_t count = 0;
        uint32_t index = 0;
        uint32_t nearestS = kNoTime;
        uint32_t nearestOffset = 0;
        uint32_t skipLeft = 0;
    };

    void Run();
    bool Need(uint32_t n);
    uint32_t Available() const { return fill_ - pos_; }
    uint32_t TakeU32();
    uint32_t BlockLeft() const { return blockLength_ - consumed_; }
    void Consume(uint32_t n) {
        pos_ += n;
        consumed_ += n;
    }
    void LogError(uint32_t code, const char* text);
    // Refuses the rest of the block with an error.
    void Refuse(uint32_t code);
    void EndBlock();

    void StartBlock(uint32_t tag);
    void RunEpochs();
    void RunSets();
    bool ReadOrbitSet(const uint8_t* data, uint32_t length, bool withDescriptors);
    bool ReadOrbitDeltaSet(const uint8_t* data, uint32_t length);
    bool ReadSbasSet(const uint8_t* data, uint32_t length, bool withDescriptors);
    bool ReadSbasDeltaSet(const uint8_t* data, uint32_t length);
    bool ReadGpsAlmBlock(const uint8_t* data, uint32_t length);
    bool ReadGlnsAlmBlock(const uint8_t* data, uint32_t length);
    bool ReadSrpSet(const uint8_t* data, uint32_t length);
    void ReadGlnsTime(const uint8_t* data, uint32_t length);
    void ReadUtc(const uint8_t* data, uint32_t length);
    void ReadReset(const uint8_t* data, uint32_t length);
    bool CheckExpiration();

    LxPeXeoMgr* xeo_;
    LxPeAsstMgr* hub_;
    LxPeClkCalibrateMgr* clkCal_;
    LxPeCallbacks* callbacks_;
    ResetLinks resetLinks_;
    uint32_t state_ = kHeader;
    uint32_t constellation_ = 0;
    uint8_t buffer_[kBufferSize] = {};
    uint32_t fill_ = 0;
    uint32_t pos_ = 0;
    uint32_t fed_ = 0;
    uint8_t headerDigest_[16] = {};
    uint32_t blockTag_ = 0;
    uint32_t blockLength_ = 0;
    uint32_t consumed_ = 0;
    SetBlock set_;
    uint32_t nearestOrbitS_ = kNoTime;
    uint32_t genTime_ = 0;
    uint32_t fileAgeS_ = 0;
    uint32_t now_;
    LxMd5Context md5_ = {};
    int64_t gps_[kGpsSlots][kOrbitFields];
    int64_t glns_[kGlnsSlots][kOrbitFields];
    uint8_t gpsAlmHeld_[kGpsSlots] = {};
    LxGpsAlmRaw gpsAlm_[kGpsSlots];
    uint8_t glnsAlmHeld_[kGlnsSlots + 1] = {};
    LxGlnsAlmRaw glnsAlm_[kGlnsSlots + 1];
    int64_t sbas_[kSbasSlots][kSbasFields];
    uint8_t srpSv_[kGpsSlots] = {};
    int32_t srpParams_[kGpsSlots][4] = {};
    Descriptor orbitDesc_[kOrbitFields];
    Descriptor sbasDesc_[kSbasFields];
    uint32_t longitudes_[kMaxLongitudes] = {};
    uint32_t longitudeCount_ = 0;
    uint8_t glnsTimePresent_ = 0;
    uint8_t glnsN4_ = 0;
    uint16_t glnsNt_ = 0;
    int32_t tauGps_ = 0;
    int32_t tauC_ = 0;
    int8_t leapNotice_ = 0;
    uint8_t utcPresent_ = 0;
    LxUtcModelParams utc_;
    uint32_t resetTime_ = kNoTime;
    uint32_t resetMask_ = 0;
    int32_t requestMask_ = 0;
    uint8_t ok_ = 1;
    uint8_t applied_ = 0;
};
