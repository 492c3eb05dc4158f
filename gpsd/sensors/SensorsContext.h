#pragma once

#include <cstdint>

#include "engine/frame/LxEngineRecords.h"
#include "gpsd/LxGpsdInterface.h"
#include "gpsd/LxGpsdLinks.h"
#include "gpsd/sensors/SensorsConfig.h"
#include "gpsd/sensors/SensorsImpl.h"
#include "ipc/TimerManager.h"

namespace velmora {

// The engine's sample batch entry and batch.
struct SensorsBatchEntry {
    uint32_t kind = 0;
    uint32_t timeMs = 0;
    float v[3] = {};
};

// The engine takes the batch as its whole raw-information record: the
// batch fills that record, so the engine never reads past it.
struct SensorsBatch {
    int16_t count = 0;
    SensorsBatchEntry* entries = nullptr;
    uint8_t unused[sizeof(LxSensRawInfo) - 16] = {};
};
static_assert(sizeof(SensorsBatch) == sizeof(LxSensRawInfo));

// The altitude message: metres and a fraction.
struct AltData {
    float altitude = 0.0f;
    float fraction = 0.0f;
};

inline constexpr int32_t kSensorsMsgExtList = 0;
inline constexpr int32_t kSensorsMsgRawRecord = 1;
inline constexpr int32_t kSensorsMsgAltitude = 2;
inline constexpr int kSensorsBatchSize = 100;
inline constexpr int kSensorsMaxExt = 5;
// The mode word of every external-sensor descriptor the daemon sends.
inline constexpr uint32_t kSensorsExtMode = 2;
// The engine's sensor demand in the fix flags of its fix report: it holds
// the slow-motion dead reckoning, which needs the motion sensors.
inline constexpr uint32_t kSensorsDemandBit = 1U << 5;

// The motion sensors on the main thread: configuration to the engine, the
// sensors thread started and stopped with the engine, samples gathered into
// batches for the engine, rates logged once a second.
class SensorsContext : public ILxGpsdMessageTarget, public ITimerEvents {
  public:
    static SensorsContext& Instance();

    // Hands the configuration to the engine; the engine's answer.
    int Init(LxGpsdInterface* daemon, TimerManager* timerManager);
    // The engine's fix status: its demand for the sensors in power save.
    void OnFixStatus(const LxFixStatus* status);

    void OnLxEngineStart();
    void OnLxEngineStop();
    void OnMessage(int32_t command, const void* data, uint32_t size);
    void HandleMessage(int32_t id, void* data, uint32_t size) override {
        OnMessage(id, data, size);
    }
    void OnTimeout() override;
    void ResetSensorsStates();

    // How the sensors thread posts to the main thread (the daemon's queue by
    // default).
    void SetPost(SensorsPostFn post) { post_ = post; }

    bool running() const { return impl_ != nullptr; }
    int pending() const { return batch_.count; }

  private:
    SensorsContext() { batch_.entries = entries_; }
    LxEngineInterfaceImpl* Engine();
    void AddRecord(const SensorsRawRecord& record);
    void Flush();

    uint8_t config_pending_ = 0;
    uint8_t stopped_ = 0;
    SensorsImpl* impl_ = nullptr;
    LxGpsdInterface* m_pGpsdInterface = nullptr;
    TimerManager* timer_manager_ = nullptr;
    int32_t timer_id_ = -1;
    int p_ = 0;
    int a_ = 0;
    int g_ = 0;
    int b_ = 0;
    SensorsBatch batch_;
    SensorsBatchEntry entries_[kSensorsBatchSize];
    SensorsPostFn post_ = nullptr;
};

// Makes the sensors the owner of the sensors' configuration keys.
void InstallSensors();

inline SensorsContext& GetSensorsContext() {
    return SensorsContext::Instance();
}

}  // namespace velmora
