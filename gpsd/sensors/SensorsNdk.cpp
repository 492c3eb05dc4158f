/*
 * Drives the phone's sensor service through one event queue and one looper that later runs reuse.
 * NdkSensorsStart must come first and only once, since it asserts that no sensor set exists; it
 * picks the sensors from the mask. NdkSensorsScanStart and NdkSensorsScanStop then switch that set
 * on and off for each run. NdkSensorsPollLooper lets the looper call ReadHandler, which reads a
 * block of events and passes it to the callback. All state is static and unlocked, so calls from
 * two threads must not overlap.
 */
#include "gpsd/sensors/SensorsNdk.h"

#include <memory>

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/sensors/SensorsConfig.h"

namespace velmora {

namespace {

constexpr int kMaxActive = 5;
constexpr int kEventBuffer = 99;
constexpr int kPressurePeriodMs = 250;

struct ActiveSensors {
    int type[kMaxActive] = {};
    int periodMs[kMaxActive] = {};
    const Sensor* handle[kMaxActive] = {};
    int count = 0;
    bool enabled = false;
};

NdkSensorsCallback s_callback = nullptr;
std::shared_ptr<SensorEventQueue> s_queue;
std::unique_ptr<Looper> s_looper;
// Reused by every read, so the callback must be done with the events when it returns.
SensorEvent s_events[kEventBuffer];
std::unique_ptr<ActiveSensors> s_active;

int ReadHandler(int /*fd*/, int /*events*/, void* /*data*/) {
    // The count is passed on unchecked, and a negative one is left for the callback to reject.
    const int n = s_queue->GetEvents(s_events, kEventBuffer);
    if (s_callback != nullptr) {
        s_callback(s_events, n);
    }
    // A looper callback that returns 1 stays registered; 0 would end the delivery of events.
    return 1;
}

// A sensor the phone lacks takes no slot and raises no error, so the active set can be smaller
// than the mask asks for.
void AddSensor(int type, int periodMs) {
    if (s_active->count < kMaxActive &&
        SensorManager::Instance().GetDefaultSensor(type) != nullptr) {
        s_active->type[s_active->count] = type;
        s_active->periodMs[s_active->count] = periodMs;
        ++s_active->count;
    }
}

}  // namespace

int NdkSensorsStart(uint32_t mask, int gyroPeriodMs, int acclPeriodMs,
                    NdkSensorsCallback callback) {
    SENS_TRACE("SENS_NDK: NdkSensorsStart\n");
    SENS_TRACE("SENS_NDK: 0x%x, %d, %d, %p\n", mask, gyroPeriodMs, acclPeriodMs,
               reinterpret_cast<void*>(callback));
    s_callback = callback;
    SensorManager& manager = SensorManager::Instance();
    const int numSensors = manager.GetSensorCount();
    SENS_TRACE("SENS_NDK: numSensors=%d\n", numSensors);
    s_queue = manager.CreateEventQueue();
    SENS_TRACE("SENS_NDK: queue=%p\n", static_cast<void*>(s_queue.get()));
    GPS_HAL_ASSERT(s_queue.get());
    GPS_HAL_ASSERT(!s_active);
    s_active = std::make_unique<ActiveSensors>();
    // Mask 0x0D is 1 + 4 + 8 and selects the accelerometer, pressure and gyroscope. The magnetic
    // field sensor has no period of its own and runs at the gyroscope's.
    if ((mask & 0x01) != 0) {
        AddSensor(kSensorTypeAccelerometer, acclPeriodMs);
    }
    if ((mask & 0x02) != 0) {
        AddSensor(kSensorTypeMagneticField, gyroPeriodMs);
    }
    if ((mask & 0x08) != 0) {
        AddSensor(kSensorTypeGyroscope, gyroPeriodMs);
    }
    if ((mask & 0x04) != 0) {
        AddSensor(kSensorTypePressure, kPressurePeriodMs);
    }
    s_looper = std::make_unique<Looper>();
    s_looper->AddFd(s_queue->GetFd(), 0, kLooperEventInput, &ReadHandler, nullptr);
    SENS_TRACE("SENS_NDK: sensors_init: %d\n", numSensors);
    return numSensors;
}

void NdkSensorsScanStart() {
    GPS_HAL_ASSERT(s_active);
    for (int i = 0; i < s_active->count; ++i) {
        s_active->handle[i] = SensorManager::Instance().GetDefaultSensor(s_active->type[i]);
        SENS_TRACE("SENS_NDK: %p %s\n", static_cast<const void*>(s_active->handle[i]),
                   s_active->handle[i] != nullptr ? s_active->handle[i]->name : "");
    }
    // Guards against enabling twice; a repeated start only looks up the handles and sets the rates
    // again.
    if (!s_active->enabled) {
        for (int i = 0; i < s_active->count; ++i) {
            const int ret = s_queue->EnableSensor(s_active->handle[i]);
            SENS_TRACE("SENS_NDK: enableSensor: %p: ret = %d\n",
                       static_cast<const void*>(s_active->handle[i]), ret);
        }
        s_active->enabled = true;
    }
    for (int i = 0; i < s_active->count; ++i) {
        // The product is formed in 64 bits, because a period above 2147 ms would overflow an int.
        // A period of 25 ms becomes 25000000 ns.
        const long long ns = static_cast<long long>(s_active->periodMs[i]) * 1000000LL;
        const int ret = s_queue->SetEventRate(s_active->handle[i], ns);
        SENS_TRACE("SENS_NDK: setEventRate: %p, %d, %lld ret = %d\n",
                   static_cast<const void*>(s_active->handle[i]), s_active->periodMs[i], ns, ret);
    }
}

void NdkSensorsScanStop() {
    SENS_TRACE("SENS_NDK: deactivate_sensors\n");
    GPS_HAL_ASSERT(s_active);
    if (s_active->enabled) {
        for (int i = 0; i < s_active->count; ++i) {
            const int ret = s_queue->DisableSensor(s_active->handle[i]);
            SENS_TRACE("SENS_NDK: disableSensor: %p: ret = %d\n",
                       static_cast<const void*>(s_active->handle[i]), ret);
        }
        s_active->enabled = false;
    }
}

int NdkSensorsQueueFd() {
    GPS_HAL_ASSERT(s_queue.get());
    return s_queue->GetFd();
}

void NdkSensorsPollLooper() {
    // A zero timeout keeps this from blocking, as the select loop has already done the waiting. A
    // missing looper counts as a poll error.
    const int ret = s_looper != nullptr ? s_looper->PollAll(0) : kLooperPollError;
    if (ret == kLooperPollTimeout || ret == kLooperPollCallback) {
        return;
    }
    if (ret == kLooperPollWake) {
        SENS_TRACE("SENS_NDK: ALOOPER_POLL_WAKE\n");
    } else if (ret == kLooperPollError) {
        SENS_TRACE("SENS_NDK: ALOOPER_POLL_ERROR\n");
    } else {
        SENS_TRACE("SENS_NDK: ugh? poll returned %d\n", ret);
    }
}

}  // namespace velmora
