#pragma once

#include <cstdint>

#include "engine/frame/LxSlogRecord.h"

// One raw motion-sensor sample as the host passes it.
struct LxPeSensRawSample {
    enum Type : uint32_t {
        kAccel = 0,
        kMag = 1,
        kGyro = 2,
        kOrientation = 3,  // heading (degrees) in values[0]
        kBaro = 4,         // pressure (hPa) in values[0]
        kAltitude = 5,     // metres in values[0]
    };
    uint32_t type;
    uint32_t time;  // host ms
    float values[3];
};

// The host's array of samples.
struct LxPeSensRawSet {
    int16_t count;
    int16_t capacity;
    LxPeSensRawSample* samples;
};

// The serial-log record of a raw sample set. Samples of types 0-2 carry three
// values, orientation one, the other types none.
class LxPeSensRawSlog : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 43;
    static constexpr uint32_t kVersion = 1;

    explicit LxPeSensRawSlog(LxPeSensRawSet* set) : set_(set) {}

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    // Restores the samples into the set; a count above the set's capacity, a
    // later version or a short record restores nothing.
    int FromSlog(SysLogEntry& entry) override;

  private:
    static uint32_t ValueCount(uint32_t type);

    LxPeSensRawSet* set_;
};
