#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "ipc/IpcMessage.h"
#include "ipc/SelectManager.h"
#include "platform/sensors/SensorService.h"

namespace velmora {

class ILxGpsdMessageTarget;

// The record the sensors thread posts to the main thread for every event.
struct SensorsRawRecord {
    uint32_t type = 0;
    uint32_t timeMs = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};
static_assert(sizeof(SensorsRawRecord) == 20);

inline constexpr uint32_t kSensorsRecordAltitude = 100;
inline constexpr uint32_t kSensorsRecordEndOfBatch = 101;
inline constexpr int32_t kSensorsCmdStopAndQuit = 0;

// Posts a record to the main thread; 0 or -1.
using SensorsPostFn = int (*)(ILxGpsdMessageTarget* target, int32_t id, const void* data,
                              uint32_t size);

// One run of the sensors thread: its own select loop waits on the sensor
// event queue and posts each event to the main thread. Deleted by its own
// thread when the loop ends.
class SensorsImpl : public IpcMessageHandler, public ISelectHandler {
  public:
    // Starts the thread; null when it could not be started.
    static SensorsImpl* Create(ILxGpsdMessageTarget* target, SensorsPostFn post);
    // Main thread: asks the thread to leave; returns at once. The object
    // must not be used afterwards.
    static void RequestStop(SensorsImpl* impl);
    // Waits for the last sensors thread started (shutdown and tests).
    static void JoinLast();

    void HandleIncomingMessage(IpcIncomingMessage& message) override;
    void ProvideFdListForSelect(IFdList& list) override;
    void OnSelect(int fd, bool readable, bool writable, bool error, void* user_data) override;

  private:
    SensorsImpl() : select_manager_("Sensors.SM") {}
    static void* SensorsThreadProc(void* self);
    static void OnEvents(const SensorEvent* events, int count);
    void OnSensorsThreadStart();
    void OnSensorsThreadStop();

    bool quit_ = false;
    pthread_t thread_{};
    // The thread started before this one, joined before the sensors are used.
    bool has_previous_ = false;
    pthread_t previous_{};
    SelectManager select_manager_;
};

}  // namespace velmora
