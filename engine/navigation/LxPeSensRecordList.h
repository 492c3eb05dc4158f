#pragma once

#include <cstdint>

#include "engine/frame/LxEngineRecords.h"

// One external-sensor record as the sensor manager fills it for dead
// reckoning. It holds the engine's record itself and writes it only through
// the lxsens accessors, so dead reckoning and record 42 read what is written
// here: value at +8 of a sample, accuracy at +40, the tagged value of a
// status record at +12, the state of a state record as 16 bits at +8.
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

    // An empty record of the type, header kind 2 and count samples (clamped
    // to 0..16), every time stamp 0.
    static LxPeSensRecord Of(uint32_t type, int16_t count);
    // A record of one sample at time 0.
    static LxPeSensRecord OneFloat(uint32_t type, float value, float accuracy);
    static LxPeSensRecord OneState(uint32_t type, int16_t state, float accuracy);
    static LxPeSensRecord OneTagged(uint32_t type, uint8_t tag, uint32_t value, float accuracy);

    uint32_t Type() const;
    uint32_t Kind() const;
    int16_t Count() const;
    int16_t Stamp(int sample) const;
    float Value(int sample) const;
    void SetValue(int sample, float value);
    float Accuracy(int sample) const;
    void SetAccuracy(int sample, float accuracy);
    int16_t State(int sample) const;
    void SetState(int sample, int16_t state);
    uint8_t Tag(int sample) const;
    uint32_t TagValue(int sample) const;
    void SetTagged(int sample, uint8_t tag, uint32_t value);

    LxExtSensData data = {};
};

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
