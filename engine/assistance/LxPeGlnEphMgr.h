#pragma once

#include <cstdint>

#include "engine/assistance/GlnsTimeMgr.h"
#include "engine/assistance/LxPeDateTime.h"
#include "engine/assistance/LxPeEphMgr.h"
#include "engine/assistance/LxPeSatState.h"
#include "engine/frame/LxSet.h"
#include "engine/frame/LxSlogRecord.h"

class LxPeAlmMgr;
class LxPeGlnSvStatusMgr;
class LxPeSvHealthMgr;
class LxPeAsstMgr;

// A GLONASS broadcast ephemeris packed as 320 bits, most significant first,
// in the units of the GLONASS interface document (see the field table in
// LxPeGlnEphMgr.cpp).
struct LxPeGlnEphPacked {
    static constexpr uint32_t kWords = 10;
    uint32_t words[kWords] = {};

    uint32_t Get(uint32_t first, uint32_t width) const;
    void Set(uint32_t first, uint32_t width, uint32_t value);
    // Sign-magnitude field as a signed integer.
    int32_t GetSm(uint32_t first, uint32_t width) const;
    void SetSm(uint32_t first, uint32_t width, int32_t value);
    bool FieldsEqual(const LxPeGlnEphPacked& other, const uint16_t (*groups)[2],
                     uint32_t count) const;

    uint8_t Slot() const { return static_cast<uint8_t>(Get(256, 5)); }
    uint8_t Bn() const { return static_cast<uint8_t>(Get(70, 3)); }
    uint8_t Ln() const { return static_cast<uint8_t>(Get(151, 1)); }
    uint8_t M() const { return static_cast<uint8_t>(Get(261, 2)); }
    uint8_t Ft() const { return static_cast<uint8_t>(Get(241, 4)); }
    uint32_t Tb() const { return Get(74, 7); }
    // tk in seconds of the day.
    uint32_t TkS() const { return Get(2, 5) * 3600 + Get(7, 6) * 60 + Get(13, 1) * 30; }
    uint32_t ReceptionLms() const { return Get(269, 32); }
};

// The unpacked ephemeris the orbit propagation works on; km, km/s, km/s^2.
struct LxPeGlnEph {
    LxPeGlnsDateTime tb;
    uint8_t M = 0;
    double gammaN = 0.0;
    double tauN = 0.0;  // s
    double pos[3] = {};
    double vel[3] = {};
    double acc[3] = {};
    uint8_t Bn = 0;
    uint8_t P = 0;
    uint32_t accuracyM = 0;
    uint8_t slot = 0;
    double deltaTauN = 0.0;
    uint8_t En = 0;
    uint8_t P1 = 0;
    uint8_t P2 = 0;
    uint8_t P3 = 0;
    uint8_t P4 = 0;
    uint8_t ln = 0;
    bool fromAssistance = false;
};

// The engine's GLONASS assistance record.
struct LxGlnsEphRaw {
    uint32_t tb = 0;
    uint32_t M = 0;
    int32_t gammaN = 0;
    int32_t tauN = 0;
    int32_t pos[3] = {};
    int32_t vel[3] = {};
    int32_t acc[3] = {};
    uint32_t Bn = 0;
    uint32_t FT = 0;
    int8_t deltaTauN = 0;
    uint8_t En = 0;
    uint8_t P1 = 0;
    uint8_t P2 = 0;
    uint8_t slotIndex = 0;  // 0-23
};

// Record 32: one frequency channel's broadcast ephemeris.
class LxPeGlnEphRecord32 : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 32;
    static constexpr uint32_t kDefaultVersion = 2;
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    // Versions 1 and 2; an FCN outside -7..+6 is refused and counted.
    int FromSlog(SysLogEntry& entry) override;

    int8_t fcn = -8;
    LxPeGlnEphPacked packed;
};

// What the GLONASS ephemeris manager is linked to beyond the base part; any
// link may be null.
struct LxPeGlnEphLinks {
    LxPeGlnSvStatusMgr* svStatus = nullptr;
    const LxPeAlmMgr* alm = nullptr;
};

// The GLONASS ephemerides: broadcast records per frequency channel (engine
// ids 52-65), assisted records per orbit slot 1-24, and long-term orbits in
// Keplerian form in the base part, indexed by slot.
class LxPeGlnEphMgr : public LxPeEphMgrBase {
  public:
    static constexpr uint32_t kChannels = 14;
    static constexpr uint32_t kSlots = 24;
    static constexpr uint32_t kMaxAgeS = 1800;
    static constexpr uint8_t kFirstId = 52;
    static constexpr uint8_t kLastId = 65;

    explicit LxPeGlnEphMgr(const LxPeEphMgrLinks& links);
    LxPeGlnEphMgr(const LxPeEphMgrLinks& links, const LxPeGlnEphLinks& glnLinks);
    void SetGlnLinks(const LxPeGlnEphLinks& glnLinks) { glnLinks_ = glnLinks; }

    // ---- virtual operations of the base, by slot
    int SetEph(const LxGpsEphRaw& raw, uint32_t week) override;
    int GetEphRecord(uint32_t slot, LxPeEph* out, bool allowSuspectedXeo = false,
                     const LxPeEphPacked* packed = nullptr) const override;
    uint8_t GetUsableBySource(LxSet96* broadcast, LxSet96* assist, LxSet96* xeo) const override;
    void GetNvUsable(LxSet96* out, int32_t ages[kSats]) const override;
    bool IsVerified(uint32_t slot) const override;
    void MarkVerified(uint32_t channelId) override;

    // ---- broadcast strings 1-4
    void OnString(const LxPeGlnsString& string, uint32_t stringNumber);
    virtual void TriggerBadDecode(uint32_t channelId);

    // ---- questions; channels are engine ids 52-65
    int GetEph(uint32_t channelId, LxPeGlnEph* out, uint32_t lms, int32_t* ageMs);
    // The general form: maximum age in s, slot hint (0 none), assistance.
    int GetEph(uint32_t channelId, LxPeGlnEph* out, uint32_t lms, int32_t* ageMs, uint32_t maxAgeS,
               uint8_t slotHint, bool allowAssist);
    virtual int GetGlnsEphStatus(uint32_t slot, uint32_t lms, uint32_t* toeS = nullptr,
                                 uint32_t* source = nullptr);
    void SetAsstEph(const LxGlnsEphRaw& raw, uint8_t N4, uint16_t NT);
    uint8_t GetOsnOfChannel(uint32_t channelId, uint32_t lms, uint32_t maxAgeS);
    bool GetAccuracy(uint32_t channelId, uint32_t lms, double* metres);
    bool IsUnhealthy(uint32_t channelId) const;
    uint8_t GetOrigin(uint32_t slot) const;
    // An assisted ephemeris of the slot (1-24) is held.
    bool IsAssisted(uint32_t slot) const { return assisted_.IsNotMember(slot) == 0; }
    bool TakeSuspectedBadDecode();
    const LxSet96& GetUnhealthySet() const { return unhealthy_; }
    bool IsChannelValid(uint32_t channelId) const { return Has(valid_, channelId); }
    bool IsChannelVerified(uint32_t channelId) const { return Has(verifiedGln_, channelId); }
    bool IsVerificationRequired(uint32_t channelId) const { return Has(verReq_, channelId); }
    const LxPeGlnEphPacked& GetBroadcast(uint32_t channelId) const;
    uint32_t GetNextEphSetLms(uint32_t channelId) const;

    // ---- what the hub and the satellite positions ask
    // Whether a usable ephemeris of the channel is held at lms.
    virtual bool HasEph(uint8_t channelId, uint32_t lms);
    // The state at lms, or three states at lms-30 s, lms, lms+30 s.
    virtual bool GetSatPosAt(uint8_t channelId, uint32_t lms, bool single, LxPeSatState* out);
    // A usable broadcast record is held for the channel.
    virtual bool IsEphValid(uint8_t channelId) const;
    virtual uint32_t GetAgeSec(uint8_t slot, bool* held);
    virtual void ClearEph();
    // Drops the slot's ephemeris: a bad decode of its broadcast channel and
    // its long-term orbit.
    virtual void DropSlot(uint8_t slot);
    virtual void UnverifySlot(uint8_t slot);
    // Slots with any ephemeris held.
    virtual void GetHaveSlots(LxSet96* out) const;
    // 0 when refused; the channel id otherwise.
    virtual int ReadRecord32(SysLogEntry& entry, int fromPlayback = 0);
    int WriteRecord32(uint32_t channelId, LxSlogSink* destination);
    virtual void WriteAllGln(LxSlogSink* destination);

    // ---- orbit propagation
    // State t ms after tb from the ephemeris; channel 0 uses a scratch cache.
    int GetSatPos(uint32_t channelId, const LxPeGlnEph& eph, int32_t tMs, double flightS,
                  LxPeSatState* out);
    // Steps taken by the last propagation (cached 60 s steps, uncached rest).
    uint32_t LastCachedSteps() const { return lastCachedSteps_; }
    bool LastRestStep() const { return lastRestStep_; }

    static void Unpack(const LxPeGlnEphPacked& packed, LxPeGlnEph* out);
    static bool HealthOf(const LxPeGlnEphPacked& packed);  // true = unhealthy

  private:
    struct Assembly {
        bool holdsCurrent = false;
        LxPeGlnEphPacked a;
        LxPeGlnEphPacked b;
        uint8_t seq[4] = {};
        uint32_t frameDeadlineLms = 0;
        uint32_t nextSetLms = 0;
    };
    struct Cache {
        uint8_t key = 0;
        LxPeGlnsDateTime tb;
        int32_t tMs = 0;
        double state[6] = {};
        double acc[3] = {};
    };

    bool ChannelOk(uint32_t channelId) const {
        return channelId >= kFirstId && channelId <= kLastId;
    }
    bool Usable(uint32_t channelId) const;
    bool Validate(uint32_t channelId, const LxPeGlnEphPacked& p);
    void StoreBroadcast(uint32_t channelId, LxPeGlnEphPacked p);
    void UpdateHealth(uint32_t channelId);
    void HealthNotices(uint32_t channelId);
    bool GlnsTimeKnown() const;
    // The UTC time of an LMS to the millisecond.
    LxPeUtcTime UtcAtLms(uint32_t lms) const;
    void CurrentGlnsDay(uint32_t lms, uint32_t* N4, uint16_t* day, uint32_t* todS) const;
    uint32_t N4ForDay(uint16_t NT) const;
    void XeoCheck(uint32_t channelId, const LxPeEph& xeo);
    uint8_t SlotToChannel(uint8_t slot) const;
    static void Derivatives(const double s[6], const double acc[3], double d[6]);
    static void Rk4Step(double s[6], const double acc[3], double h);

    LxPeGlnEphLinks glnLinks_;
    LxSet96 valid_;
    LxSet96 verReq_;
    LxSet96 verifiedGln_;
    LxSet96 unhealthy_;
    LxSet96 assisted_;
    LxPeGlnEphPacked broadcast_[kChannels];
    LxPeGlnEphPacked assist_[kSlots];
    Assembly assembly_[kChannels];
    uint8_t glnOrigin_[kSlots] = {};
    uint8_t suspectedBadDecode_ = 0;
    Cache cache_[kChannels + 1];
    uint32_t lastCachedSteps_ = 0;
    bool lastRestStep_ = false;
};
