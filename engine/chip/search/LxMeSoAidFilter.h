#pragma once

#include <cstdint>

// The parts of one satellite's acquisition window that steer a search.
struct LxMeSoWindowInfo {
    static constexpr uint32_t kMeasuredBitTiming = 1u << 1;
    static constexpr uint32_t kTimetagBitAligned = 1u << 4;
    uint32_t flags = 0;
    float timeUncS = 1.0f;
    float dopplerUnc = 1.0f;
};

// What the search objects use of the measurement aid filter. The filter
// implements it.
class LxMeSoAidFilter {
  public:
    // False when the filter holds no window for the satellite.
    virtual bool GetAcqWindow(uint8_t svId, LxMeSoWindowInfo* out) = 0;
    virtual bool IsAidingGood() = 0;
    // The satellite's measured signal level; false when it has no state.
    virtual bool GetSvSignalLevel(uint8_t svId, float* dbm) = 0;
    virtual bool AllocDupMeas(uint8_t svId) = 0;
    virtual void FreeDupMeas(uint8_t svId) = 0;
    virtual bool HasDupMeas(uint8_t svId) = 0;
    // A child's measurement becomes its parent's.
    virtual bool TransferMeasToParent(uint8_t svId) = 0;
    // The GLONASS satellite of the factory test becomes the searched one.
    virtual void SelectFactoryGlonassSv() = 0;

  protected:
    ~LxMeSoAidFilter() = default;
};
