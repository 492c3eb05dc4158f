/*
 * Collects a second of samples per sensor and then shrinks each buffer to at most 16 elements in
 * place. Both sensors share the same helpers and differ in whether a group becomes a mean or a
 * sum. Clear starts the next second.
 */
#include "engine/navigation/LxPeSensRawBuffers.h"

#include <cstring>

void LxPeSensRawBuffers::Clear() {
    accelCount_ = 0;
    gyroCount_ = 0;
    std::memset(accel_, 0, sizeof(accel_));
    std::memset(gyro_, 0, sizeof(gyro_));
}

void LxPeSensRawBuffers::Add(float (*buffer)[3], int32_t* count, float x, float y, float z) {
    if (*count >= kCapacity || (x == 0.0f && y == 0.0f && z == 0.0f)) {
        return;
    }
    buffer[*count][0] = x;
    buffer[*count][1] = y;
    buffer[*count][2] = z;
    ++*count;
}

void LxPeSensRawBuffers::AddAccel(float x, float y, float z) {
    Add(accel_, &accelCount_, x, y, z);
}

void LxPeSensRawBuffers::AddGyro(float x, float y, float z) {
    Add(gyro_, &gyroCount_, x, y, z);
}

void LxPeSensRawBuffers::Reduce(float (*buffer)[3], int32_t* count, bool mean) {
    const int32_t n = *count;
    // Short buffers stay as they are, which also makes a second Decimate harmless.
    if (n <= kDecimated) {
        return;
    }
    // Groups are written in place: group g closes at an element index of at
    // least g, so its slot is never read again.
    int32_t closed = 0;
    int32_t inGroup = 0;
    double sums[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < n; ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            sums[axis] += buffer[i][axis];
        }
        ++inGroup;
        // Spreads the elements evenly without fractions. For n = 40 the quotient first reaches 1
        // at i = 2 and 2 at i = 4, so groups of 3 and 2 alternate. As n is above 16, it grows by
        // at most 1 per element, so exactly 16 groups close and none is empty.
        if ((i + 1) * kDecimated / n <= closed) {
            continue;
        }
        for (int axis = 0; axis < 3; ++axis) {
            const double value = mean ? sums[axis] / inGroup : sums[axis];
            buffer[closed][axis] = static_cast<float>(value);
            sums[axis] = 0.0;
        }
        inGroup = 0;
        ++closed;
    }
    *count = kDecimated;
}

void LxPeSensRawBuffers::Decimate() {
    Reduce(accel_, &accelCount_, true);
    // Summing keeps the total angle of the second unchanged.
    Reduce(gyro_, &gyroCount_, false);
}

float LxPeSensRawBuffers::Value(const float (*buffer)[3], int32_t count, int32_t index,
                                int32_t axis) {
    if (index < 0 || index >= count || axis < 0 || axis > 2) {
        return 0.0f;
    }
    return buffer[index][axis];
}

float LxPeSensRawBuffers::AccelValue(int32_t index, int32_t axis) const {
    return Value(accel_, accelCount_, index, axis);
}

float LxPeSensRawBuffers::GyroValue(int32_t index, int32_t axis) const {
    return Value(gyro_, gyroCount_, index, axis);
}
