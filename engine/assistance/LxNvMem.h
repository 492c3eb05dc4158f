#pragma once

#include <cstdint>

#include "engine/assistance/LxPeTimeRecord.h"
#include "engine/frame/LxEngineCallbacks.h"
#include "engine/frame/LxMd5.h"
#include "engine/frame/LxSlogReader.h"
#include "engine/frame/LxSlogRecord.h"

class LxPeTimeManager;
class LxPeAsstMgr;
class LxPeAsstPosMgr;
class LxPeAlmMgr;
class LxPeOscMgr;
class LxPeIonoMgr;
class LxPeUtcMgr;
class LxPeXeoMgr;
class LxPeClkCalibrateMgr;
class LxPeSvHealthMgr;
class LxPeRtiRequestor;
class GlnsIcBiasMgr;
class LxPeCallbacks;
class LxSlogSink;
class SysLogEntry;

// The owner of the measurement manager's records 48 "do" and 52 "sp", which
// lives above this library.
class LxNvMsmtRecords {
  public:
    // Takes one record of type 48 or 52.
    virtual void ReadNvRecord(SysLogEntry& entry) = 0;
    // Writes records 48 and 52.
    virtual void WriteNvRecords(LxSlogSink* destination) = 0;

  protected:
    ~LxNvMsmtRecords() = default;
};

// Record 26 "nv": the store's ignore mask and state, written to the engine's
// debug stream on every change of state so that playback follows the store.
class LxNvMemHeaderRecord : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 26;
    static constexpr uint32_t kVersion = 3;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    // Versions 1-3; fields a version lacks read as 0.
    int FromSlog(SysLogEntry& entry) override;

    uint32_t mask = 0;
    uint8_t reserved = 0;
    uint8_t state = 0;
};

// The record owners the store reads into and writes from; any may be null.
// The hub holds the ephemerides and, unless they are given apart, the
// reference position, almanac, oscillator, ionosphere and UTC managers.
struct LxNvMemLinks {
    LxPeTimeManager* time = nullptr;
    LxPeAsstMgr* hub = nullptr;
    LxPeAsstPosMgr* pos = nullptr;
    LxPeAlmMgr* alm = nullptr;
    LxPeOscMgr* osc = nullptr;
    LxPeIonoMgr* iono = nullptr;
    LxPeUtcMgr* utc = nullptr;
    LxPeXeoMgr* xeo = nullptr;
    LxPeClkCalibrateMgr* clkCal = nullptr;
    LxPeSvHealthMgr* health = nullptr;
    LxPeRtiRequestor* integrity = nullptr;
    GlnsIcBiasMgr* icBias = nullptr;
    LxNvMsmtRecords* msmt = nullptr;
    LxPeCallbacks* storage = nullptr;
    // The default oscillator uncertainty (fraction) the oscillator manager
    // was built with.
    double defaultOscUnc = 2e-6;
};

// Keeps the position engine's knowledge across runs as a text stream of
// serial-log records closed by an end record carrying the MD5 digest of the
// lines before it. It holds nothing but reading state: each record belongs to
// its owner, which writes and reads it.
class LxNvMem : public LxNvStorageReader {
  public:
    static constexpr uint32_t kLineSize = 350;
    static constexpr uint32_t kHeaderType = 26;
    static constexpr uint32_t kHeaderVersion = 3;
    static constexpr uint32_t kEndType = 45;
    static constexpr uint32_t kClearHalf = 0xFFFF0000u;

    enum State : uint32_t {
        kIdle = 1,
        kStartRead = 2,
        kWriting = 3,
        kNestedRead = 4,
        kNestedWrite = 5,
        kMaskChange = 6,
    };

    // Data kinds, in the order of the skip flags.
    enum Kind : uint32_t {
        kTime,
        kOsc,
        kAlm,
        kEph,
        kRefPos,
        kXeo,
        kXeoBadDrop,
        kIono,
        kUtc,
        kExtEph,
        kRec48,
        kHealth,
        kIntegrity,
        kRec52,
        kClkCal,
        kSrp,
        kSpare,
        kIcBias,
        kRec74,
        kKinds,
    };

    explicit LxNvMem(const LxNvMemLinks& links);
    ~LxNvMem() override = default;
    LxNvMem(const LxNvMem&) = delete;
    LxNvMem& operator=(const LxNvMem&) = delete;

    // ---- the host's view during its read callback
    void SetDataToIgnore(uint32_t bits, bool clear) override;
    void SetRtcError(uint32_t ms) override;
    void AlterOscValues(int32_t value, uint32_t ageSec) override;
    void SetForcedOscUnc(uint32_t uncertainty) override;
    void SetPosError(uint8_t flag) override;
    void SetPosAgeSec(uint32_t seconds) override;
    void FeedBytes(const uint8_t* bytes, int32_t count) override;

    // Reads the whole store; returns the bytes fed.
    uint32_t StartRead();
    void Write();
    // Leaves the store holding an end record over nothing.
    void Erase();

    uint32_t GetIgnoreMask() const { return mask_; }
    uint32_t GetState() const { return state_; }
    uint32_t GetBytesFed() const { return fed_; }
    bool IsSkipped(Kind kind) const { return skip_[kind] != 0; }
    bool EndSeen() const { return endSeen_ != 0; }
    bool DigestVerified() const { return verified_ != 0; }
    bool UnitIdMatched() const { return unitMatched_ != 0; }

  private:
    uint32_t SetState(uint32_t state);
    bool Plain() const { return state_ == kIdle || state_ == kStartRead || state_ == kMaskChange; }
    void WriteHeader() const;
    void DeriveSkipFlags();
    void ResetReading();
    void ReadStore();
    void FinishRead();
    void ProcessLine();
    void Dispatch(SysLogEntry& entry, bool timeKnown);
    void ReadOsc(SysLogEntry& entry);
    void OnEndRecord(SysLogEntry& entry);
    bool OnlyTimeSourceOne() const;
    void ResetTimeKeepingUnit();
    void ClearDamaged();
    void WriteRecords(LxSlogSink* sink);

    uint32_t mask_ = 0;
    LxNvMemLinks links_;
    uint16_t lineLength_ = 0;
    uint32_t fed_ = 0;
    char line_[kLineSize + 1] = {};
    LxSlogReader reader_;
    LxMd5Context md5_ = {};
    uint8_t endSeen_ = 0;
    uint8_t verified_ = 0;
    uint8_t unitMatched_ = 0;
    uint8_t posError_ = 0;
    uint32_t posAgeS_ = 0;
    uint8_t posAgeSet_ = 0;
    int32_t oscValue_ = 0;
    uint32_t oscAgeS_ = 0;
    uint32_t forcedOscUnc_ = 0;
    uint32_t state_ = kIdle;
    uint8_t skip_[kKinds] = {};
    uint8_t readDone_ = 0;
    uint8_t timeRecordRead_ = 0;
    uint32_t lineNumber_ = 0;
    LxPeTimeRecord lastTime_;
};
