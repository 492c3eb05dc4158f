#pragma once

#include <cstdint>

#include "engine/frame/LxGnssSet.h"
#include "engine/frame/LxPeSatAidList.h"
#include "engine/frame/LxSet.h"

class LxPeTimeManager;
class LxPeSatPosMgr;
class LxPeAsstMgr;
class LxSettings;

// The navigation filter's aiding records for satellites with valid ephemeris.
struct LxPeAidList {
    static constexpr uint32_t kMax = 36;
    struct Record {
        double doppler = 0.0;  // fraction of the carrier
        double dopplerUnc = 0.0;
        double timeOffsetS = 0.0;  // stored negated
        double timeUncS = 0.0;
        uint8_t svId = 0;
        double azimuthDeg = 0.0;
        double elevationDeg = 0.0;
        int32_t source = 1;
    };
    uint16_t count = 0;
    Record records[kMax];
};

// The host's acquisition assistance (at most 14 satellites are used).
struct LxPeAcqAssist {
    static constexpr uint32_t kMaxSats = 14;
    struct Sat {
        uint16_t satellite = 0;  // PRN-1 (GPS), 119-137 (SBAS), 192-196 (QZSS)
        int16_t doppler0 = 0;    // 2.5 Hz
        uint16_t doppler1 = 0;   // 0-63
        uint16_t dopplerUncIndex = 0;
        uint16_t codePhaseChips = 0;
        uint16_t intCodePhaseMs = 0;
        uint16_t gpsBitNumber = 0;
        uint16_t windowIndex = 0;
        uint16_t azimuthIndex = 0;
        uint16_t elevationIndex = 0;
        uint16_t doppler1Present = 0;
        uint16_t anglesPresent = 0;
    };
    uint8_t count = 0;
    uint32_t gpsTowMs = 0;
    Sat sats[32];
};

// Tells the measurement engine where to look for each satellite: code-phase
// time offset and Doppler with their uncertainties, Doppler rate, azimuth and
// elevation, from the filter, from satellite positions or from the host.
class LxPeRangeAidGen {
  public:
    static constexpr uint32_t kUnknown = 0xFFFFFFFFu;
    static constexpr uint32_t kMaxAgeMs = 46000;
    static constexpr uint32_t kSourcePlaceholder = 0;
    static constexpr uint32_t kSourceBe = 1;
    static constexpr uint32_t kSourceAssist = 2;
    static constexpr uint32_t kSourceXeo = 3;
    static constexpr uint32_t kSourceAlmanac = 4;
    // An aid-list entry answers the horizon test when it is this fresh.
    static constexpr uint32_t kFreshEntryMs = 30000;

    LxPeRangeAidGen(LxPeTimeManager* time, LxPeSatPosMgr* satPos, LxPeAsstMgr* hub,
                    const LxSettings* settings);
    virtual ~LxPeRangeAidGen() = default;
    LxPeRangeAidGen(const LxPeRangeAidGen&) = delete;
    LxPeRangeAidGen& operator=(const LxPeRangeAidGen&) = delete;

    // The orbits the aiding is computed from, for an owner that builds them
    // after the generator.
    void SetOrbitSources(LxPeSatPosMgr* satPos, LxPeAsstMgr* hub) {
        satPos_ = satPos;
        hub_ = hub;
    }
    // The hub's satellite set changed: the candidates are built again at the
    // next generation.
    void RebuildCandidates() { candidatesBuilt_ = 0; }
    void Reset(bool full);
    bool Regenerate(uint32_t T, bool full);
    bool Generate(uint32_t T, const LxSet& options);
    bool KfUpdate(uint32_t timeTagLms, const LxPeAidList& list, bool notify);
    bool SetAcqAssist(const LxPeAcqAssist& assist);
    // An ephemeris of the SV (engine id) was dropped or replaced.
    virtual void InvalidateSv(uint8_t svId);
    bool OnTimeUncertainty(uint32_t uncUs);
    void AddTestAid(uint8_t svId, uint32_t mode);
    void RemoveAid(uint8_t svId) { list_.Remove(svId); }
    bool HasAiding() const { return !list_.IsEmpty(); }
    // The SV's entry carries the filter's last aiding.
    bool KfAided(uint8_t svId) const { return kfAided_.IsNotMember(svId) == 0; }
    const LxMeSatAidSet* GetSatAidSetIfTimed() const;
    bool IsGpsAidingAvailable() const;
    bool ComputeSvAid(uint8_t svId, const LxGnssSvId& id, uint32_t T, const LxSet& options);
    int GetSvElevation(uint8_t svId, uint32_t T, const LxSet& options);
    bool IsSvCandidate(uint8_t svId, uint32_t T, const LxSet& options);

    // What the request handlers ask of the aiding.
    // The SVs of the satellite aiding list.
    virtual void GetAidedSvs(LxSet96* out) const;
    // A fresh aid-list entry answers from its elevation, any other SV from
    // its orbit; sources: member 1 ephemeris, member 2 almanac.
    virtual bool IsSvAboveHorizon(uint16_t svId, uint32_t lms, uint32_t sources);
    // The source kind of the SV's range aiding: 1 and 2 ephemeris based, 3
    // and 5 orbit-file based, 4 none.
    virtual uint32_t GetAidSourceKind(uint16_t svId) const;
    // An SV aided from its ephemeris (source 1 or 2) has one usable now.
    virtual bool HasUsableEph(uint16_t svId, uint32_t lms) const;

    void SetWokeUpFromSleep() { wokeUp_ = 1; }
    void SetForceNormal(bool on) { forceNormal_ = on ? 1 : 0; }
    LxPeSatAidList& GetList() { return list_; }
    const LxPeSatAidList& GetList() const { return list_; }

  private:
    void BuildCandidates();
    bool CheckGlnsSlot(const LxGnssSvId& id) const;
    bool HeaderTime(uint32_t T, uint32_t* TPrime);
    void Age(uint32_t elapsedMs, uint32_t T, const LxSet& options);
    void AddNewSatellites(uint32_t TPrime, LxGnssSet* handled);
    void Refresh(uint32_t T, uint32_t TPrime, const LxGnssSet& handled);
    void DropLowestIfFull(uint8_t svId, uint32_t TPrime, const LxSet& options);
    void FindLowest();
    void FloorUncertainties();

    LxPeTimeManager* time_;
    LxPeSatPosMgr* satPos_;
    LxPeSatAidList list_;
    LxMeSatAidSet assistCopy_;
    LxPeAsstMgr* hub_;
    const LxSettings* settings_;
    LxGnssSvId cursor_ = {LX_GNSS_NONE, 0};
    LxGnssSet considered_;
    uint32_t svTimes_[70];
    uint32_t storedUncUs_ = kUnknown;
    LxSet96 kfAided_;
    uint32_t kfUpdateLms_ = kUnknown;
    uint8_t candidatesBuilt_ = 0;
    uint8_t wokeUp_ = 0;
    uint8_t forceNormal_ = 0;
    LxGnssSet candidates_;
    uint8_t lowestSv_ = 0;
    int lowestEl_ = 91;
};
