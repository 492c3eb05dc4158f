#pragma once

#include <cstdint>

// What the assistance managers use of the Kalman filter: its initial and
// recent positions, its flight mode and its use of predicted orbits. The
// filter lives in the navigation library above this one and implements the
// view itself; the managers hold it by pointer and may find it null.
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
