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

// The long-term orbit manager (LxPeXeoMgr.h), the clock calibration of
// long-term orbits (LxPeClkCalibrateMgr.h) and the range and Doppler aiding
// generator (LxPeRangeAidGen.h) are held by pointer only.
class LxPeXeoMgr;
class LxPeClkCalibrateMgr;
class LxPeRangeAidGen;
class LxPeAlmMgr;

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
    // Whether the filter holds a position (start-up statistics).
    virtual bool IsPosAvailable() const { return false; }

  protected:
    ~LxPeKFAsstView() = default;
};
