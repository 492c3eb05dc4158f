#pragma once

#include <cstdint>

#include "engine/requests/LxPeFixReport.h"

class LxPeSensMgr;
class LxPeSensRecordList;

// Averages the device heading, from the host's orientation sensor or from its
// own accelerometer-and-magnetometer azimuth, into one record a second.
class LxPeSensHeading {
  public:
    // Closed bins kept per second; the entry array's size.
    static constexpr int32_t kMaxEntries = 16;

    explicit LxPeSensHeading(LxPeSensMgr* manager) : manager_(manager) {}
    virtual ~LxPeSensHeading() = default;
    LxPeSensHeading(const LxPeSensHeading&) = delete;
    LxPeSensHeading& operator=(const LxPeSensHeading&) = delete;

    // A heading outside [0, 360] degrees is ignored.
    virtual void OrientationInput(uint32_t timeMs, float headingDeg);
    virtual void AccelInput(uint32_t timeMs, float x, float y, float z);
    virtual void MagInput(uint32_t timeMs, float x, float y, float z);
    virtual void GyroInput(uint32_t, float, float, float) {}
    // Number of records written (0 or 1).
    virtual int Output(LxPeSensRecordList* list);
    virtual void PerSecond();
    virtual void SetStatic(bool isStatic) { static_ = isStatic ? 1 : 0; }
    virtual void StoreFix(const LxPeFixReport& report) { lastFix_ = report; }

    float SmoothedHeading() const { return smoothed_; }
    int32_t EntryCount() const { return entryCount_; }
    bool IsStatic() const { return static_ != 0; }

  private:
    struct Entry {
        float headingDeg;
        int32_t binMs;
    };

    void CloseBin();

    LxPeSensMgr* manager_;
    uint32_t orientationReceived_ = 0;
    float binSum_ = 0.0f;
    int32_t binCount_ = 0;
    uint32_t firstTimeMs_ = 0;
    int32_t entryCount_ = 0;
    int32_t binIndex_ = 0;
    Entry entries_[kMaxEntries] = {};
    float smoothed_ = 0.0f;
    float lastAccel_[3] = {0.0f, 0.0f, 0.0f};
    uint32_t lastAccelMs_ = 0;
    bool haveAccel_ = false;
    uint32_t static_ = 0;
    LxPeFixReport lastFix_ = {};
};
