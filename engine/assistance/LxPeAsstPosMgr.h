#pragma once

#include <cstdint>

#include "engine/assistance/LxPeKFAsstView.h"
#include "engine/assistance/LxPeTimePoint.h"
#include "engine/frame/LxSlogRecord.h"

class LxPeTimeManager;

// The reference position record.
struct LxPeAsstPosLla {
    double latDeg = 0.0;
    double lonDeg = 0.0;
    double altM = 0.0;
    double horizontalUncM = 0.0;
    double verticalUncM = 0.0;
};

// Records 40 "ps" and 74 "pa": one reference position (74 when its source is
// the filter's recent-position list).
class LxPeAsstPosRecord : public LxSlogRecord {
  public:
    static constexpr uint32_t kTypePos = 40;
    static constexpr uint32_t kTypeRecent = 74;
    static constexpr uint32_t kDefaultVersion = 5;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    // Reads one record of versions 1-5 from the entry; the entry must be
    // fully read.
    int FromSlog(SysLogEntry& entry) override;
    // Reads the fields of one record from the entry's cursor.
    void ReadFields(SysLogEntry& entry, uint32_t version);
    uint32_t Type() const { return source == 4 ? kTypeRecent : kTypePos; }

    LxPeAsstPosLla position;
    uint32_t gpsWeek = 0;
    uint32_t gpsMs = 0;
    uint32_t weekModulus = 0;
    uint16_t userDyn = 0;
    uint16_t source = 0;
    uint32_t version = kDefaultVersion;  // as read
};

// The engine's reference position: the coarse position it starts from, with
// its accuracy, age, source and the user-dynamics class.
class LxPeAsstPosMgr {
  public:
    enum Source : uint32_t {
        FROM_NVRAM = 0,
        FROM_KF = 1,
        FROM_AGPS = 2,
        UNITTEST = 3,
        KF_ASSIST = 4,
        INVALID = 5,
    };
    enum UserDyn : uint32_t { STATIC = 0, MOVING = 1, HIGH_SPEED = 2, FLYING = 3 };
    static constexpr uint32_t kNoStamp = 0xFFFFFFFFu;

    LxPeAsstPosMgr(LxPeKFAsstView* kf, LxPeTimeManager* time);

    void Clear(bool tellFilter);
    uint32_t GetPos(LxPeAsstPosLla* out) const;
    int GetPosIfValid(LxPeAsstPosLla* out) const;
    int GetPosEcef(double out[3]) const;
    int GetPosLla(double out[3]) const;
    bool GetPosAgeSec(int32_t* ageS) const;
    uint32_t GetUserDyn() const { return userDyn_; }
    void SetUserDyn(uint32_t userDyn);
    uint32_t GetSource() const { return source_; }
    uint32_t GetTimeKind() const { return timeKind_; }

    // A position from assistance or the engine interface. Without a GPS time
    // it is stamped now with the given age (0 when none).
    void SetPos(const LxPeAsstPosLla& position, uint32_t source, uint32_t userDyn,
                const LxPeGpsWeekMs* gpsTime, const uint32_t* ageS, bool noRecord);
    void ProcessAssistance(const LxPeAsstPosLla& position, uint32_t userDyn, uint32_t source,
                           const LxPeGpsWeekMs* gpsTime, uint32_t stampLms, uint32_t stampAgeS,
                           const uint32_t* newAgeS, bool noFilter);
    // Record 40 (or 74), then the filter's recent positions as records 74.
    void Serialize(LxSlogSink* destination);
    // Reads a stored record; the flags are the store's options.
    void Deserialize(SysLogEntry* entry, bool positionError, const uint32_t* ageOverrideS,
                     bool secondSlot, bool list);

    static const char* SourceName(uint32_t source);
    static const char* UserDynName(uint32_t userDyn);

  private:
    bool BuildRecord(LxPeAsstPosRecord* record, bool toStore) const;
    void Displace(LxPeAsstPosLla* position, LxPeGpsWeekMs* gpsTime) const;
    uint32_t NowLms() const;

    LxPeAsstPosLla position_;
    uint32_t lmsStamp_ = kNoStamp;
    uint32_t ageAtStamp_ = 0;
    LxPeGpsWeekMs gpsTime_{0, 0, 1024};
    double ecef_[3] = {};
    double lla_[3] = {};
    uint32_t source_ = INVALID;
    uint32_t userDyn_ = STATIC;
    uint32_t timeKind_ = 0;
    LxPeKFAsstView* kf_;
    LxPeTimeManager* time_;
};
