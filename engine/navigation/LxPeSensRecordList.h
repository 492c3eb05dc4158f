#pragma once

#include <cstdint>

#include "engine/frame/LxEngineRecords.h"

// One external-sensor record as the sensor manager fills it for dead
// reckoning. It travels in the leading bytes of an LxExtSensData (byte 0 is the
// sensor type, as the engine interface expects).
struct LxPeSensRecord {
    static constexpr int kMaxSamples = 16;

    // Sensor types.
    static constexpr uint32_t kAccelX = 0;
    static constexpr uint32_t kGyroX = 3;
    static constexpr uint32_t kBaroAlt = 11;
    static constexpr uint32_t kStepDistance = 13;
    static constexpr uint32_t kHeading = 15;
    static constexpr uint32_t kMotionState = 17;
    static constexpr uint32_t kStatus = 21;
    static constexpr uint32_t kHeaderKind = 2;

    struct Sample {
        uint16_t time;
        uint16_t reserved;
        // Float values; the motion state and the status record hold integers.
        union {
            float f;
            int32_t i;
        } values[2];
        float accuracy;  // -1.0: none
    };

    uint32_t type;
    uint32_t kind;
    int16_t count;
    int16_t reserved;
    Sample samples[kMaxSamples];

    // A record of one sample at time 0.
    static LxPeSensRecord OneFloat(uint32_t type, float value, float accuracy);
    static LxPeSensRecord OneInt(uint32_t type, int32_t value, float accuracy);
};
static_assert(sizeof(LxPeSensRecord) <= sizeof(LxExtSensData));

// Up to 30 external-sensor records.
class LxPeSensRecordList {
  public:
    static constexpr int16_t kCapacity = 30;

    LxPeSensRecordList() : records(store_) {}
    LxPeSensRecordList(const LxPeSensRecordList&) = delete;
    LxPeSensRecordList& operator=(const LxPeSensRecordList&) = delete;

    void Clear() { count = 0; }
    // False (nothing stored) when the list is full.
    bool Add(const LxPeSensRecord& record);
    LxPeSensRecord Get(int16_t index) const;
    // Copies the other list's records behind these only when all of them fit.
    static void Append(LxPeSensRecordList* list, const LxPeSensRecordList& other);
    // The view handed to the position engine.
    LxExtSensList AsExtSensList() const;

    int16_t count = 0;
    LxExtSensData* records;

  private:
    LxExtSensData store_[kCapacity] = {};
};
