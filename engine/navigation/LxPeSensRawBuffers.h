#pragma once

#include <cstdint>

// The raw accelerometer samples and gyroscope angle increments of the current
// second, reduced to at most 16 elements before they are reported.
class LxPeSensRawBuffers {
  public:
    static constexpr int32_t kCapacity = 500;
    static constexpr int32_t kDecimated = 16;

    LxPeSensRawBuffers() = default;
    virtual ~LxPeSensRawBuffers() = default;
    LxPeSensRawBuffers(const LxPeSensRawBuffers&) = delete;
    LxPeSensRawBuffers& operator=(const LxPeSensRawBuffers&) = delete;

    virtual void Clear();
    // An element with x, y and z all 0.0, or one beyond the capacity, is
    // dropped.
    virtual void AddAccel(float x, float y, float z);
    virtual void AddGyro(float x, float y, float z);
    // Groups of accelerometer samples become their mean, groups of gyroscope
    // increments their sum (the angle over the group).
    virtual void Decimate();
    virtual int32_t AccelCount() const { return accelCount_; }
    virtual int32_t GyroCount() const { return gyroCount_; }
    // 0.0 outside the stored elements or axes 0-2.
    virtual float AccelValue(int32_t index, int32_t axis) const;
    virtual float GyroValue(int32_t index, int32_t axis) const;

  private:
    static void Add(float (*buffer)[3], int32_t* count, float x, float y, float z);
    static void Reduce(float (*buffer)[3], int32_t* count, bool mean);
    static float Value(const float (*buffer)[3], int32_t count, int32_t index, int32_t axis);

    float accel_[kCapacity][3] = {};
    int32_t accelCount_ = 0;
    float gyro_[kCapacity][3] = {};
    int32_t gyroCount_ = 0;
};
