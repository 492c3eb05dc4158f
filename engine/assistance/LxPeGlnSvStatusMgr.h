#pragma once

#include <cstdint>

#include "engine/assistance/GlnsTimeMgr.h"
#include "engine/frame/LxSlogRecord.h"

class LxPeTimeManager;
class LxPeGlnEphMgr;
class LxPeAlmMgr;
class LxPeAsstPosMgr;
class LxPeAsstMgr;

// One frequency channel's inter-channel hardware bias; also record 34.
class GlnsIcBiasEntry : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 34;
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    int8_t fcn = -8;
    uint32_t fct = 0;
    double dhw = 0.0;
    double phw = 0.0;  // 0: configured value; above 0: filter estimate
};

// The receiver's GLONASS inter-channel biases, configured or estimated.
class GlnsIcBiasMgr {
  public:
    static constexpr uint32_t kEntries = 14;
    void Update(uint32_t index, uint32_t fct, double dhw, double phw);
    bool IsSet(uint32_t index) const;
    bool Get(uint32_t index, uint32_t* fct, double* dhw, double* phw) const;
    void Serialize(uint32_t index, LxSlogSink* sink);
    void SerializeAll(LxSlogSink* sink);
    // The FCN read, or -8 when refused.
    int Deserialize(SysLogEntry& entry);

  private:
    GlnsIcBiasEntry entries_[kEntries];
};

// What the latest strings of each GLONASS frequency channel said, and the
// mapping between frequency channels and orbit slots.
class LxPeGlnSvStatusMgr {
  public:
    static constexpr int kNoChannel = -8;
    static constexpr uint32_t kDataWindowMs = 150000;

    struct Links {
        const LxPeTimeManager* time = nullptr;
        LxPeGlnEphMgr* glnEph = nullptr;
        const LxPeAlmMgr* alm = nullptr;
        const LxPeAsstPosMgr* refPos = nullptr;
        const LxPeAsstMgr* hub = nullptr;
    };

    LxPeGlnSvStatusMgr() = default;
    explicit LxPeGlnSvStatusMgr(const Links& links);
    virtual ~LxPeGlnSvStatusMgr() = default;
    void SetLinks(const Links& links) { links_ = links; }

    void SetGlonassDataString(const LxPeGlnsString& string, uint32_t stringNumber);
    void GetSvStatus(int fcn, uint8_t* slot, int* generation, int* health) const;
    // FCN -7..+6 of a slot 1-24, kNoChannel when unknown.
    virtual int OsnToFcn(uint8_t slot);
    // The slot of an engine id 52-65, 0 when unknown.
    virtual uint8_t FcnToOsn(uint32_t channelId);
    uint8_t Fcn2Osn(int fcn);
    uint8_t GetValidationCount(int fcn) const;

  private:
    struct Entry {
        uint32_t lms2 = 0;
        uint8_t bn = 0;
        bool has2 = false;
        uint32_t lms3 = 0;
        uint8_t ln = 0;
        bool has3 = false;
        uint32_t lms4 = 0;
        uint8_t n = 0;
        uint8_t M = 0;
        bool has4 = false;
        uint8_t count = 0;
        uint32_t validLms = 0;
        uint8_t validSlot = 0;
        uint32_t cacheLms = 0;
        uint8_t cacheSlot = 0;
        uint32_t cacheSource = 0;
        uint8_t forceBroadcast = 0;
    };
    uint32_t Now() const;
    bool Recent(bool has, uint32_t lms, uint32_t now) const {
        return has && now - lms < kDataWindowMs;
    }

    Links links_;
    Entry entries_[14];
    uint32_t nextDupCheckLms_ = 0;
};
