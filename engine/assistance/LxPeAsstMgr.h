#pragma once

#include <cstdint>

#include "engine/assistance/AidMask.h"
#include "engine/assistance/LtsMgr.h"
#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeAsstPosMgr.h"
#include "engine/assistance/LxPeBitAidMgr.h"
#include "engine/assistance/LxPeEphMgr.h"
#include "engine/assistance/LxPeIonoMgr.h"
#include "engine/assistance/LxPeKFAsstView.h"
#include "engine/assistance/LxPeNavMsgParser.h"
#include "engine/assistance/LxPeOscMgr.h"
#include "engine/assistance/LxPeStartupStats.h"
#include "engine/assistance/LxPeUtcMgr.h"
#include "engine/frame/LxGnssSet.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxSet.h"

class LxPeTimeManager;
class LxPeXeoMgr;
class LxPeClkCalibrateMgr;
class LxPeRangeAidGen;
class LxPeSatPosMgr;
class LxPeSvHealthMgr;
class LxPeGlnEphMgr;
class LxPeGlnSvStatusMgr;
class LxPeWaasMgr;
class SysLogEntry;
class LxSlogSink;
struct LxAsstStatus;

// The managers of other components the hub reaches; any may be null.
struct LxPeAsstMgrLinks {
    LxPeKFAsstView* kf = nullptr;
    LxPeRangeAidGen* rangeAid = nullptr;
    LxPeSvHealthMgr* health = nullptr;
    LxPeSatPosMgr* satPos = nullptr;
    LxPeGlnEphMgr* glnEph = nullptr;
    LxPeGlnSvStatusMgr* glnSvStatus = nullptr;
    LxPeWaasMgr* waas = nullptr;
    LxPeXeoMgr* xeo = nullptr;
    // A replacement for the hub's own almanac manager; null uses the own.
    LxPeAlmMgr* alm = nullptr;
    LxPeClkCalibrateMgr* clkCal = nullptr;
    // The oscillator manager the engine keeps, stores and aids the chip
    // from; null uses the hub's own. Everything that asks the hub for the
    // oscillator must see that same one.
    LxPeOscMgr* osc = nullptr;
};

// The single owner of the position engine's assistance data: it holds the
// managers, converts between engine SV ids and (constellation, number) pairs
// and answers the questions that span constellations.
class LxPeAsstMgr {
  public:
    static constexpr double kDefaultOscUncSS = 2e-6;
    static constexpr double kHighXeoResidualM = 400.0;
    static constexpr uint32_t kXeoAgeThresholdS = 86400;

    LxPeAsstMgr(LxPeTimeManager* time, const LxPeAsstMgrLinks& links,
                double defaultOscUncSS = kDefaultOscUncSS);
    LxPeAsstMgr(const LxPeAsstMgr&) = delete;
    LxPeAsstMgr& operator=(const LxPeAsstMgr&) = delete;

    // ---- ids
    uint8_t GnssToSvId(uint32_t constellation, uint8_t number) const;
    uint8_t GnssToSvId(const LxPeGnssSvId& id) const {
        return GnssToSvId(id.constellation, id.number);
    }
    bool SvIdToGnss(uint32_t svId, uint32_t* constellation, uint8_t* number) const;
    bool SvIdToGnss(uint32_t svId, LxPeGnssSvId* out) const;
    bool SvSetToGnssSet(const LxSet& svIds, LxGnssSet* out) const;
    // The GLONASS slot 1-24 using a frequency channel, 0 when unknown.
    uint8_t GlonassSlotOfChannel(int channel) const;

    // ---- ephemerides across constellations
    // A stored record: 30 to the GPS manager (QZSS when GPS refuses), 32 to
    // GLONASS, 33 to SBAS. Returns what the manager returned.
    int NvDispatch(SysLogEntry& entry);
    void WriteEph(uint32_t mode, uint32_t sourceSet, LxSlogSink* destination);
    void ClearEph();
    void FillMissingWeeks();
    bool TakeEphChanged();
    // The bad-ephemeris flag, cleared by reading: an ephemeris in use was
    // found bad by any of the ephemeris managers since the last reading.
    bool TakeBadEph();
    void DropEph(uint32_t constellation, uint8_t number);
    void Unverify(uint32_t svId);
    void GetUsableEph(LxGnssSet* all, LxGnssSet* broadcast = nullptr, LxGnssSet* assist = nullptr,
                      LxGnssSet* xeo = nullptr, LxGnssSet* extended = nullptr) const;
    void GetHaveEph(LxGnssSet* out) const;
    uint32_t GetRemainingSec(const LxPeGnssSvId& id) const;
    // The ephemeris status code of a satellite (GPS and QZSS by number, SBAS
    // by SV id, GLONASS by slot); -1 when no manager holds it.
    int GetEphStatus(uint32_t constellation, uint8_t number, uint8_t svId, uint32_t lms) const;
    bool IsAboveHorizon(uint32_t svId, uint32_t lms, const double userEcef[3]);

    // ---- the host's aid mask: five lists of satellites not to use, by kind
    // of aiding (0 broadcast ephemeris, 1 almanac, 2 long-term orbit,
    // 3 extended ephemeris, 4 clock calibration)
    static constexpr uint32_t kAidLists = 5;
    static constexpr uint32_t kAidListBytes = 1256;
    static constexpr uint32_t kAidEntries = 78;
    static constexpr uint32_t kAidEntryBytes = 16;
    void SetAidMask(bool enable, const uint8_t* block, uint32_t length);
    // The extended-ephemeris placeholder's mask ("noEE").
    bool ExtendedMaskValid() const { return extendedMask_.IsValid(); }
    const AidMask& ExtendedMask() const { return extendedMask_; }

    // ---- direct-navigation position
    void SetLastNavPos(double latDeg, double lonDeg, double altM);
    int GetLastNavPos(double ecef[3]) const;
    void LlaToEcefCached(const double lla[3], double ecef[3]);

    void OnSubFrame(const LxMeSubFrame& subframe);
    void OnHighXeoResidual(uint32_t svId, double residualM);

    // ---- assistance status read by the fix report
    LxSet96& GetSvSet() { return svSet_; }
    const LxSet96& GetSvSet() const { return svSet_; }
    void SetStatusBytes(const uint8_t bytes[3], uint32_t pendingTime);
    void GetStatusBytes(uint8_t bytes[3], uint32_t* pendingTime) const;

    // ---- the assistance status block reported to the host
    void InitAsstStatus(LxAsstStatus* status) const;
    void BuildAsstStatus(LxAsstStatus* status);
    void LogAsstStatus(const char* request, const char* callback, const LxAsstStatus& status) const;

    // ---- owned managers and links
    LxPeEphMgr& GetGpsEphMgr() { return gpsEph_; }
    LxPeEphMgr& GetQzssEphMgr() { return qzssEph_; }
    // The GPS or QZSS manager, null for other constellations.
    LxPeEphMgr* GetEphMgr(uint32_t constellation);
    LxPeAsstPosMgr& GetPosMgr() { return posMgr_; }
    const LxPeAsstPosMgr& GetPosMgr() const { return posMgr_; }
    LxPeOscMgr& GetOscMgr() { return *links_.osc; }
    LxPeIonoMgr& GetIonoMgr() { return iono_; }
    LxPeUtcMgr& GetUtcMgr() { return utc_; }
    // The almanac manager in use (the hub's own unless replaced).
    LxPeAlmMgr& GetAlmMgr() { return *links_.alm; }
    LxPeNavMsgParser& GetNavMsgParser() { return navParser_; }
    LxPeBitAidMgr& GetBitAidMgr() { return bitAid_; }
    LtsMgr& GetLtsMgr() { return lts_; }
    LxPeStartupStats& GetStartupStats() { return startup_; }
    LxPeTimeManager* GetTimeManager() const { return time_; }
    const LxPeAsstMgrLinks& Links() const { return links_; }
    void SetSatPosMgr(LxPeSatPosMgr* satPos) { links_.satPos = satPos; }

  private:
    LxPeTimeManager* time_;
    LxPeAsstMgrLinks links_;
    LxPeAsstPosMgr posMgr_;
    LxPeEphMgr gpsEph_;
    LxPeEphMgr qzssEph_;
    LxPeOscMgr osc_;
    LxPeIonoMgr iono_;
    LxPeUtcMgr utc_;
    LxPeAlmMgr alm_;
    LxPeNavMsgParser navParser_;
    LxPeBitAidMgr bitAid_;
    LtsMgr lts_;
    LxPeStartupStats startup_{this};
    LxSet96 svSet_;
    AidMask extendedMask_{"noEE"};
    uint8_t statusBytes_[3] = {};
    uint32_t pendingTime_ = 0xFFFFFFFFu;
    double lastNavEcef_[3] = {};
    bool lastNavValid_ = false;
    double cachedLla_[3];
    double cachedEcef_[3];
    double horizonUserEcef_[3];
    double horizonUserLla_[3] = {};
};
