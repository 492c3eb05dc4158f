#pragma once

#include <cstdint>

#include "engine/assistance/AidMask.h"
#include "engine/assistance/GlnsTimeMgr.h"
#include "engine/assistance/LxPeEph.h"
#include "engine/assistance/LxPeSatState.h"
#include "engine/assistance/LxPeTimePoint.h"
#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxHostServices.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxMeasEng.h"
#include "engine/frame/LxPeSatAidList.h"
#include "engine/frame/LxSet.h"
#include "engine/frame/LxSlogRecord.h"

class LxPeTimeManager;
class SysLogEntry;

// One satellite's almanac in Keplerian form.
struct LxPeAlmanac {
    enum Source : uint32_t {
        kAssist = 0,
        kDecoded = 1,
        kBuiltIn = 2,
        kFromEph = 3,
        kNone = 4,
    };
    void Clear() { *this = LxPeAlmanac(); }
    // The scaled record clients get (GPS layout, inclination from the
    // constellation's reference); a value beyond its field is clamped.
    void ToExternal(struct LxGpsAlmRaw* out, uint32_t constellation) const;

    uint16_t prn = 0;
    int16_t health = -1;
    double e = 0.0;
    uint32_t toa = 0;  // s of week
    double i = 0.0;
    double omegaDot = 0.0;
    double sqrtA = 0.0;
    double omega0 = 0.0;
    double omega = 0.0;
    double m0 = 0.0;
    double af0 = 0.0;
    double af1 = 0.0;
    uint16_t week = 0;
    uint32_t source = kNone;
    int8_t freqChannel = 0;
    uint32_t constellation = 5;
    uint8_t svId = 0;
};

// Record 35: one satellite's almanac (versions 1-3, default 3; version 1
// holds GPS only).
class LxPeAlmRecord35 : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 35;
    static constexpr uint32_t kDefaultVersion = 3;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    // A satellite id out of range for its constellation, or an unknown
    // version, refuses the record with a log line.
    int FromSlog(SysLogEntry& entry) override;

    LxPeAlmanac almanac;
};

// The scaled almanac record of the engine interface.
struct LxGpsAlmRaw {
    uint8_t prn = 0;
    uint16_t e = 0;        // 2^-21 (QZSS: offset from 0.06)
    uint8_t toa = 0;       // 2^12 s
    int16_t deltaI = 0;    // 2^-19 semicircles from the reference inclination
    int16_t omegaDot = 0;  // pi 2^-38 rad/s
    uint32_t sqrtA = 0;    // 2^-11
    int32_t omega0 = 0;    // pi 2^-23 rad
    int32_t omega = 0;
    int32_t m0 = 0;
    int16_t af1 = 0;  // 2^-38 s/s
    int16_t af0 = 0;  // 2^-20 s
    uint16_t week = 0;
    uint16_t health = 0;
};

// One GLONASS almanac as decoded from strings or given as assistance, its
// fields signed integers already converted from sign-and-magnitude form.
struct LxGlnsAlmRaw {
    uint8_t slot = 0;       // nA, 1-24
    uint8_t channel = 0;    // Hn, 5 bits; 25-31 are -7..-1
    int32_t lambda = 0;     // 2^-20 semicircles
    uint32_t tLambda = 0;   // 2^-5 s
    int32_t deltaI = 0;     // 2^-20 semicircles
    int32_t deltaT = 0;     // 2^-9 s
    int32_t deltaTDot = 0;  // 2^-14 s/orbit^2
    uint32_t epsilon = 0;   // 2^-20
    int32_t omega = 0;      // 2^-15 semicircles
    int32_t tau = 0;        // 2^-18 s
    uint8_t healthy = 0;    // Cn
    uint8_t kind = 0;       // M
};

// The ids of a search list in order, GPS ids 1-32 each once.
struct LxPeSearchList {
    static constexpr uint32_t kMax = 70;
    void Clear() {
        count = 0;
        inList.Clear();
    }
    bool Add(uint32_t id);
    uint16_t ids[kMax] = {};
    uint32_t count = 0;
    LxSet96 inList;
};

// One entry of the request list handed to the measurement engine.
struct LxPeSearchRequest {
    uint16_t svId = 0;
    uint32_t value = 0;
};
struct LxPeSearchRequestList {
    static constexpr uint32_t kMax = 90;
    LxPeSearchRequest entries[kMax];
    uint32_t count = 0;
};

// Keeps the almanac of every GPS, SBAS, GLONASS and QZSS satellite from the
// broadcast pages, the broadcast ephemerides and the built-in tables, gives
// satellite positions from it and builds the search order of the GPS
// satellites. The virtual operations are what the ephemeris managers and the
// satellite positions use.
class LxPeAlmMgr {
  public:
    static constexpr uint32_t kGps = 0;
    static constexpr uint32_t kSbas = 1;
    static constexpr uint32_t kGlonass = 2;
    static constexpr uint32_t kQzss = 3;
    static constexpr uint32_t kNoWord = 0xFFFFFFFFu;
    static constexpr uint32_t kOldAgeS = 15724799;
    static constexpr uint32_t kWeekS = 604800;

    explicit LxPeAlmMgr(LxPeTimeManager* time = nullptr);
    virtual ~LxPeAlmMgr() = default;
    LxPeAlmMgr(const LxPeAlmMgr&) = delete;
    LxPeAlmMgr& operator=(const LxPeAlmMgr&) = delete;

    void SetTimeManager(LxPeTimeManager* time) { time_ = time; }
    void Clear();

    virtual int GetAlmanac(uint32_t constellation, uint32_t svId, LxPeAlmanac* out,
                           bool healthyOnly) const;
    int GetOldAlmanac(uint32_t constellation, uint32_t svId, LxPeAlmanac* out,
                      bool healthyOnly) const;
    int GetAnyAlmanac(uint32_t constellation, uint32_t svId, LxPeAlmanac* out) const;
    bool IsCurrent(uint32_t constellation, uint32_t svId) const;
    bool IsOld(uint32_t constellation, uint32_t svId) const;
    bool IsPending(uint32_t constellation, uint32_t svId) const;

    // A decoded subframe 4 or 5 of a GPS (engine ids 1-32) or QZSS (66-70)
    // satellite.
    void OnSubframe45(const LxMeSubFrame& subframe);
    virtual void StoreFromEph(const LxPeEph& eph);
    bool HasRecentAlm(uint32_t constellation, uint32_t svId) const;
    // Seconds from toa to now plus half a week; 0x7FFFFFFF without time.
    int32_t GetAlmAgeSec(const LxPeAlmanac& almanac) const;
    // lms is the GPS time in ms of week at which the state is wanted.
    virtual bool GetSatPosFromAlm(uint32_t constellation, uint8_t svId, uint32_t msOfWeek,
                                  LxPeSatState* out);
    // Word 3-10 of a GPS almanac or health page, data bits in 29..6.
    int GetPageWord(uint32_t* out, uint32_t page, uint32_t subframe, uint32_t word) const;
    virtual int GetGlnsFreq(uint32_t slot, bool builtInPlan) const;
    // Up to two slots using a channel; returns their number.
    virtual uint32_t GetGlnsSlotsForFreq(int channel, bool builtInPlan, uint8_t slots[2]) const;
    // A GLONASS almanac of day N_A in the four-year interval N4, in
    // Keplerian form; 1 when it was new.
    int StoreGlnsAlm(const LxGlnsAlmRaw& raw, uint16_t dayNA, uint16_t n4, uint32_t source);
    // Almanac strings 5-15 of the GLONASS broadcast; a time of day between
    // 1 and 86399999 ms is the string's own time tag.
    void OnGlnsString(const LxPeGlnsString& string);
    // GLONASS almanac assistance, placed on today's GLONASS date.
    int SetAsstAlmGlns(const LxGlnsAlmRaw& raw);
    virtual void SetAidMask(const uint32_t masks[4], bool valid);
    const AidMask& GetAidMask() const { return aidMask_; }

    // The current GPS (PRN index 0-31) or QZSS (192-196) almanac in scaled
    // form, its prn field one-based; 0 when absent.
    int GetAlm(uint32_t prnIndex, LxGpsAlmRaw* out) const;
    // Almanac assistance; 1 when kept.
    int SetAsstAlmGps(const LxGpsAlmRaw& raw);
    // The almanac of a geostationary SBAS satellite (PRN 120-138) that sits
    // over the given longitude (0.1 degree); 1 when kept.
    int SetSbasGeoAlm(uint32_t prn, int32_t longitudeTenthDeg, uint16_t week);

    // Every current almanac (NV store) or current-or-old one (debug stream).
    void WriteNv(LxSlogSink* destination);
    // 1 when the record was taken.
    int ReadNv(SysLogEntry& entry, bool nested);
    // The built-in tables at the end of the start-up read.
    void CheckHardcoded();

    // A coarse elevation in whole degrees of a circular orbit t s after toa.
    virtual int ApproxElevation(const LxPeAlmanac& almanac, double tS,
                                const double userEcef[3]) const;
    bool IsAboveHorizon(const LxPeAlmanac& almanac, double tS, const double userEcef[3]) const {
        return ApproxElevation(almanac, tS, userEcef) >= 0;
    }
    // The GPS satellites below the horizon of a position, nearest first and
    // spread over the compass; the visible ones are only logged. A non-zero
    // flag only clears the outputs.
    void Visible(uint32_t mustBeZero, const LxPeGpsTimeMs& time, double latDeg, double lonDeg,
                 double altM, uint32_t* count, LxSet96* set, uint8_t list[32]);
    int BuildSearchList(const LxSet96* received, LxPeSearchRequestList* out, uint32_t value,
                        bool includeGps, bool interleaveGlonass);
    // Groups the GPS satellites into their six orbital planes; 0 when it
    // cannot.
    int EnsurePlanes();
    bool PlanesValid() const { return planesValid_; }
    // Plane 1-6 of a GPS satellite, 0 when it is in none.
    uint32_t PlaneOf(uint32_t prn) const;

  private:
    struct Table {
        LxPeAlmanac* slots;
        uint32_t size;
    };
    Table TableOf(uint32_t constellation) const;
    LxPeAlmanac* Slot(uint32_t constellation, uint32_t svId) const;
    LxSet96* Sets(uint32_t constellation, uint32_t kind) const;
    bool TimeKnown() const;
    // Absolute GPS seconds of (week, toa), the week taken modulo its width
    // nearest to now; false without time.
    bool AbsSec(uint32_t week, uint32_t modulus, uint32_t toa, int64_t* out) const;
    bool NowSec(int64_t* out) const;
    bool DecodePage(uint32_t constellation, uint32_t svId, const uint32_t words[8]);
    void Place(uint32_t constellation, uint32_t svId, const LxPeAlmanac& almanac);
    void PlaneOrder(const bool excluded[6], LxPeSearchList* list) const;
    void NeighbourOrder(const LxSet96& received, LxPeSearchList* list, bool excluded[6]) const;
    void DistanceOrder(const LxSet96& received, LxPeSearchList* list);

    struct GlnsCopy {
        bool held = false;
        uint8_t bits[9] = {};
    };
    bool GlnsComplete(uint32_t slot, uint32_t channel) const;
    void GlnsTry(uint32_t slot, uint32_t channel, uint32_t frame);
    void GlnsUpdate(uint32_t slot, uint32_t channel, uint32_t which, bool confirmed);
    int GlnsVoteFrame(const LxPeGlnsString& string, const uint8_t bits[9], uint32_t* frame);

    LxPeTimeManager* time_;
    AidMask aidMask_{"ALM"};
    // GLONASS strings per channel, frame and string 5-15, and per slot and
    // channel the status word of its three strings.
    GlnsCopy glnsStrings_[14][5][11];
    uint32_t glnsStatus_[24][14] = {};
    uint32_t glnsSuperframe_[14] = {};
    uint32_t glnsNextStart_ = 0;
    bool glnsNextStartValid_ = false;
    // Pending, current and old sets per constellation.
    mutable LxSet96 sets_[4][3];
    mutable LxPeAlmanac gps_[32];
    mutable LxPeAlmanac qzss_[5];
    mutable LxPeAlmanac glonass_[24];
    mutable LxPeAlmanac sbas_[19];
    uint32_t pendingWords_[37][8] = {};
    uint32_t refWord_[2] = {kNoWord, kNoWord};  // GPS, QZSS
    uint32_t healthStore_[18] = {};
    bool healthFlags_[3] = {};
    bool planesValid_ = false;
    uint8_t planeIds_[6][6] = {};
    int32_t planeAngles_[6][6] = {};
    uint8_t planeCount_[6] = {};
    // Search state.
    LxSet96 lastReceived_;
    bool built_ = false;
    bool lastTimeKnown_ = false;
    LxSet96 everReceived_;
};
