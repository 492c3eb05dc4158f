#pragma once

#include <cstdint>

#include "engine/frame/LxPeGeodesy.h"

// A heading from the last ten reported positions, valid only when they lie
// on a straight line: what confirms the filter's track for sensor aiding.
class LxPeStraightTrack {
  public:
    static constexpr int kEntries = 10;
    static constexpr uint32_t kMaxSpanMs = 12000;
    static constexpr double kMinDistanceM = 10.0;
    static constexpr double kMaxMeanCrossM = 10.0;

    // Adds a position and judges the ring; true when the heading is valid.
    bool Update(const LxPeLla& position, uint32_t lms);

    bool Valid() const { return valid_ != 0; }
    bool Full() const { return full_ != 0; }
    float HeadingDeg() const { return headingDeg_; }

  private:
    LxPeLla positions_[kEntries] = {};
    uint32_t lms_[kEntries] = {};
    int8_t newest_ = -1;
    uint8_t full_ = 0;
    uint8_t valid_ = 0;
    float headingDeg_ = 0.0f;
};
