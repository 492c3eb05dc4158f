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
