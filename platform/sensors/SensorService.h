#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora {

// The phone's sensor service as the daemon sees it: the list of sensors,
// event queues whose events arrive on a real descriptor, and a looper that
// runs a queue's read handler when its descriptor is readable.

inline constexpr int kSensorTypeAccelerometer = 1;
inline constexpr int kSensorTypeMagneticField = 2;
inline constexpr int kSensorTypeOrientation = 3;
inline constexpr int kSensorTypeGyroscope = 4;
inline constexpr int kSensorTypePressure = 6;

struct SensorEvent {
    int32_t type = 0;
    int64_t timestampNs = 0;
    float data[16] = {};
};

struct Sensor {
    int type = 0;
    const char* name = "";
};

class SensorEventQueue {
  public:
    SensorEventQueue();
    ~SensorEventQueue();
    SensorEventQueue(const SensorEventQueue&) = delete;
    SensorEventQueue& operator=(const SensorEventQueue&) = delete;

    int GetFd() const { return fds_[0]; }
    int EnableSensor(const Sensor* sensor);
    int DisableSensor(const Sensor* sensor);
    int SetEventRate(const Sensor* sensor, int64_t periodNs);
    // Up to count events without waiting; 0 when none, -1 on error.
    int GetEvents(SensorEvent* events, int count);
    // The service side: queues one event (any thread); 0 or -1. Events of a
    // sensor that is not enabled are not delivered.
    int Deliver(const SensorEvent& event);
    bool IsEnabled(int type) const;
    int64_t PeriodNs(int type) const;

  private:
    int fds_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::vector<std::pair<int, int64_t>> enabled_;
};

class SensorManager {
  public:
    static SensorManager& Instance();
    // The service side: which sensors the phone has.
    void SetSensorList(const std::vector<Sensor>& sensors);
    int GetSensorCount() const;
    // Null when the phone has none of the type.
    const Sensor* GetDefaultSensor(int type) const;
    std::shared_ptr<SensorEventQueue> CreateEventQueue();
    // The service side: the last queue created.
    std::shared_ptr<SensorEventQueue> LastQueue() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Sensor> sensors_;
    std::weak_ptr<SensorEventQueue> last_;
};

inline constexpr int kLooperPollWake = -1;
inline constexpr int kLooperPollCallback = -2;
inline constexpr int kLooperPollTimeout = -3;
inline constexpr int kLooperPollError = -4;
inline constexpr int kLooperEventInput = 1;

// A handler returns 1 to stay registered.
using LooperCallback = int (*)(int fd, int events, void* data);

class Looper {
  public:
    int AddFd(int fd, int ident, int events, LooperCallback callback, void* data);
    // Runs the handlers of the ready descriptors; kLooperPoll* results.
    int PollAll(int timeoutMs);

  private:
    struct Entry {
        int fd;
        int ident;
        LooperCallback callback;
        void* data;
    };
    std::vector<Entry> entries_;
};

}  // namespace velmora
