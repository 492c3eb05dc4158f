#pragma once

#include <cstdint>

#include "engine/assistance/AidMask.h"
#include "engine/assistance/LxPeEph.h"
#include "engine/frame/LxGnssSet.h"
#include "engine/frame/LxSet.h"
#include "engine/frame/LxSlogRecord.h"

class LxPeAlmMgr;
class LxPeEphMgrBase;
class LxPeWaasMgr;
class LxPeUtcMgr;
class LxPeTimeManager;
class LxPeStartupStats;
struct LxGpsAlmRaw;
struct LxGlnsAlmRaw;
struct LxPeGeoEphRaw;
class SysLogEntry;

// One GPS satellite's solar-radiation-pressure parameters of the last orbit
// file (record 56 "su"). They are kept and stored only.
class LxPeGpsSrp : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 56;
    static constexpr uint32_t kVersion = 1;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    uint32_t constellation = 5;
    uint32_t setId = 0;
    uint8_t sv = 0;
    int32_t params[4] = {};
};

// Keeps what outlives one long-term orbit file: per constellation the
// satellites whose predictions were found bad, the span of the last file's
// epochs, its digest, the last reset command and the SRP records. Record 39
// "lt" is its state.
class LxPeXeoMgr : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 39;
    static constexpr uint32_t kVersion = 8;
    static constexpr uint32_t kConstellations = 4;
    static constexpr uint32_t kSrpSats = 32;
    static constexpr uint32_t kNoTime = 0xFFFFFFFFu;

    struct Block {
        LxSet96 badBroadcast;
        LxSet96 badResidual;
        uint32_t firstEpoch = 0;
        uint32_t lastEpoch = 0;
    };

    // The managers that receive the file's data; any may be null.
    struct Links {
        LxPeAlmMgr* alm = nullptr;
        LxPeEphMgrBase* gpsEph = nullptr;
        LxPeWaasMgr* sbas = nullptr;
        LxPeEphMgrBase* glnEph = nullptr;
        LxPeEphMgrBase* qzssEph = nullptr;
        LxPeUtcMgr* utc = nullptr;
        LxPeTimeManager* time = nullptr;
        LxPeStartupStats* startup = nullptr;
    };

    LxPeXeoMgr();
    explicit LxPeXeoMgr(const Links& links);
    ~LxPeXeoMgr() override = default;
    void SetLinks(const Links& links) { links_ = links; }
    const Links& GetLinks() const { return links_; }

    // ---- bad predictions
    virtual bool IsSvBad(uint32_t constellation, uint8_t number) const;
    // which 0: found bad against broadcast ephemeris; else by high residual.
    virtual void SetSvBad(uint32_t constellation, uint8_t number, uint32_t which);
    virtual void ClearSvBad(uint32_t constellation, uint8_t number);
    LxSet96 GetBadSet(uint32_t constellation) const;
    void ClearFlags(bool keepDigest);

    // ---- the last file
    virtual bool GetDataStartGpsSec(uint32_t constellation, uint32_t* startS) const;
    bool GetDataEndGpsSec(uint32_t constellation, uint32_t* endS) const;
    uint32_t GetFileDigest(uint8_t* buffer, uint32_t size) const;
    // A different file clears every bad flag; the same file keeps them.
    void SetFileDigest(const uint8_t digest[16]);
    Block& GetBlock(uint32_t constellation) { return blocks_[constellation & 3]; }
    uint32_t GetLastCommandTime() const { return lastCommandTime_; }
    void SetLastCommandTime(uint32_t s) { lastCommandTime_ = s; }
    virtual void SetAidMask(const uint32_t masks[4], bool valid);
    const AidMask& GetAidMask() const { return aidMask_; }

    // ---- into the managers
    void StoreOrbit(uint32_t constellation, const LxGpsEphRaw& record, uint32_t week);
    void StoreGpsAlm(const LxGpsAlmRaw& raw);
    void StoreGlnsAlm(const LxGlnsAlmRaw& raw);
    void StoreSbasEph(const LxPeGeoEphRaw& raw);
    // The file's SBAS longitude words (bits 0-7 PRN, 16-31 signed longitude
    // in 0.1 degree) as geostationary almanacs; nothing for 0 or more than
    // 19 words.
    void SetSbasGeoAlmanacs(uint16_t week, const uint32_t* words, uint32_t count);

    // ---- SRP records
    void SetSrpSetId(uint32_t id) { srpSetId_ = id; }
    uint32_t GetSrpSetId() const { return srpSetId_; }
    void SetSrpFromFile(uint8_t sv, const int32_t params[4]);
    void SetSrpFromNv(const LxPeGpsSrp& record);
    const LxPeGpsSrp& GetSrp(uint8_t sv) const { return srp_[(sv - 1u) % kSrpSats]; }
    void WriteSrp(LxSlogSink* destination);

    // ---- NV store
    // Only the first record of a run is taken.
    int ReadNv(SysLogEntry& entry, bool keepEpochs, bool ignoreFlags, uint32_t sleepS);
    void WriteNv(LxSlogSink* destination, bool toStore);
    bool DigestValid() const { return digestValid_ != 0; }

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

  private:
    static bool NumberOk(uint32_t constellation, uint32_t number);
    void LogBad(const char* title, bool broadcast) const;

    Block blocks_[kConstellations];
    uint8_t digest_[16] = {};
    uint32_t lastCommandTime_ = kNoTime;
    AidMask aidMask_{"Xeo"};
    uint8_t digestValid_ = 0;
    LxPeGpsSrp srp_[kSrpSats];
    uint32_t srpSetId_ = kNoTime;
    Links links_;
    uint8_t savedPresent_[2] = {};
    LxGnssSet saved_[2];
};
