#pragma once

#include <cstdint>

#include "engine/assistance/LxPeEph.h"
#include "engine/assistance/LxPeSatState.h"
#include "engine/frame/LxGnssSet.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxSet.h"

class SysLogEntry;
class LxSlogSink;

// The assistance hub, the ephemeris managers, the reference position and the
// satellite positions reach their neighbours through these narrow views; the
// engine plugs the real managers in. Every link may stay null: a missing
// neighbour answers "nothing held".

// The long-term orbit manager.
class LxPeXeoMgr {
  public:
    virtual bool IsSvBad(uint32_t constellation, uint8_t number) const = 0;
    // flag 0: marked bad by the broadcast check.
    virtual void SetSvBad(uint32_t constellation, uint8_t number, uint32_t flag) = 0;
    virtual void ClearSvBad(uint32_t constellation, uint8_t number) = 0;
    // GPS seconds at which the constellation's long-term orbit data starts;
    // false when none is held.
    virtual bool GetDataStartGpsSec(uint32_t constellation, uint32_t* startS) const = 0;
    // The host's mask of satellites not to use (GPS, SBAS, GLONASS, QZSS
    // words, bit n-1 for satellite n); valid 0 suppresses nothing.
    virtual void SetAidMask(const uint32_t masks[4], bool valid) = 0;

  protected:
    ~LxPeXeoMgr() = default;
};

// The clock terms of a newly decoded healthy broadcast ephemeris.
struct LxPeClkCalibration {
    uint32_t constellation = 0;
    uint32_t tocS = 0;
    uint32_t week = 0;
    uint8_t number = 0;
    int32_t af1 = 0;  // raw, 2^-43 s/s
    int32_t af0 = 0;  // raw, 2^-31 s
};

// The clock calibration of long-term orbits.
class LxPeClkCalibrateMgr {
  public:
    virtual void OnBroadcastClock(const LxPeClkCalibration& clock) = 0;
    // The GPS week of the calibration applied to the satellite; 0 when none.
    virtual uint32_t GetCalibrationWeek(uint32_t constellation, uint8_t number) const = 0;
    // The calibration value of the satellite; not positive when none.
    virtual int32_t GetCalibrationValue(uint32_t constellation, uint8_t number) const = 0;
    virtual void SetAidMask(const uint32_t masks[4], bool valid) = 0;

  protected:
    ~LxPeClkCalibrateMgr() = default;
};

class LxPeAlmMgr;

// The range and Doppler aiding generator.
class LxPeRangeAidGen {
  public:
    virtual void InvalidateSv(uint8_t svId) = 0;

  protected:
    ~LxPeRangeAidGen() = default;
};

// The satellite-health manager.
class LxPeSvHealthMgr {
  public:
    // A decoded or stored ephemeris of the satellite said healthy or not.
    virtual void OnEphDecoded(uint32_t constellation, uint8_t number, bool healthy) = 0;

  protected:
    ~LxPeSvHealthMgr() = default;
};

// The GLONASS satellite-status manager: slots and frequency channels.
class LxPeGlnSvStatusMgr {
  public:
    static constexpr int kNoChannel = -8;
    // The frequency channel -7..+6 of an orbit slot 1-24, kNoChannel when unknown.
    virtual int GetChannelOfSlot(uint8_t slot) const = 0;
    // The slot currently using a channel, 0 when unknown.
    virtual uint8_t GetSlotOfChannel(int channel) const = 0;

  protected:
    ~LxPeGlnSvStatusMgr() = default;
};

// The GLONASS ephemeris manager, by orbit slot.
class LxPeGlnEphMgr {
  public:
    virtual int GetEphStatus(uint8_t slot, uint32_t lms) const = 0;
    // Whether an ephemeris of the engine SV id is held for the time.
    virtual bool GetEph(uint8_t svId, uint32_t lms) const = 0;
    // The state at lms, or three states at lms-30 s, lms, lms+30 s.
    virtual bool GetSatPos(uint8_t svId, uint32_t lms, bool single, LxPeSatState* out) = 0;
    virtual bool IsEphValid(uint8_t svId) const = 0;
    // The long-term orbit of a slot held in GPS (Keplerian) form.
    virtual int GetEphRecord(uint8_t slot, LxPeEph* out) const = 0;
    virtual int GetEphStatus(const LxPeEph& eph, uint32_t lms) const = 0;
    virtual bool IsAboveHorizonFromRefPos(uint8_t slot, uint32_t lms, const LxPeEph* eph) = 0;
    virtual uint32_t GetAgeSec(uint8_t slot, bool* held) const = 0;
    virtual void GetUsableBySource(LxSet96* broadcast, LxSet96* assist, LxSet96* xeo) = 0;
    virtual void GetHaveSet(LxSet96* out) const = 0;
    virtual void DropEph(uint8_t slot) = 0;
    virtual void Unverify(uint8_t slot) = 0;
    virtual void ClearEph() = 0;
    virtual void FillMissingWeeks() = 0;
    virtual bool TakeChanged() = 0;
    virtual void SetRefusedMask(uint32_t mask) = 0;
    virtual int ReadRecord(SysLogEntry& entry) = 0;
    virtual void WriteAll(uint32_t mode, uint32_t sourceSet, LxSlogSink* destination) = 0;

  protected:
    ~LxPeGlnEphMgr() = default;
};

// A GEO ephemeris of an SBAS satellite.
struct LxPeGeoEph {
    uint16_t week = 0;
    double t0S = 0.0;  // s of week
    double position[3] = {};
    double velocity[3] = {};
    double acceleration[3] = {};
    double af0 = 0.0;
    double af1 = 0.0;
    uint32_t source = LX_EPH_SOURCE_BROADCAST;
};

// The SBAS manager.
class LxPeWaasMgr {
  public:
    virtual bool GetGeoEph(uint8_t svId, LxPeGeoEph* out) const = 0;
    virtual uint32_t GetGeoEphRemainingSec(uint8_t svId) const = 0;
    virtual int GetEphStatus(uint8_t svId, uint32_t lms) const = 0;
    virtual void GetUsableSet(LxSet96* out) const = 0;
    virtual void ClearData() = 0;
    virtual int ReadRecord(SysLogEntry& entry) = 0;
    virtual void WriteAll(uint32_t mode, uint32_t sourceSet, LxSlogSink* destination) = 0;

  protected:
    ~LxPeWaasMgr() = default;
};

// What the assistance managers use of the Kalman filter: its initial and
// recent positions, its flight mode and its use of predicted orbits.
class LxPeKFAsstView {
  public:
    struct Position {
        double latDeg;
        double lonDeg;
        double altM;
        double horizontalUncM;
        double verticalUncM;
    };
    virtual void SetInitPos(const Position& position, uint32_t ageS, uint32_t source) = 0;
    virtual void ClearInitPos() = 0;
    virtual bool IsFlightMode() const = 0;
    virtual uint32_t GetRecentPosCount() const = 0;
    virtual bool GetRecentPos(uint32_t index, Position* position, uint32_t* gpsWeek,
                              uint32_t* gpsMs) const = 0;
    virtual void AddRecentPos(const Position& position, uint32_t gpsWeek, uint32_t gpsMs) = 0;
    virtual bool UsesXeo(uint8_t svId) const = 0;
    virtual bool UsesExtendedEph(uint8_t svId) const = 0;
    virtual void DropXeo(uint8_t svId) = 0;

  protected:
    ~LxPeKFAsstView() = default;
};
