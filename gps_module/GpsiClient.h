#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "ipc/IpcDispatcher.h"
#include "ipc/IpcNamedPipe.h"
#include "ipc/SelectManager.h"
#include "platform/gpshal/FrameworkGps.h"
#include "platform/gpshal/GpsHal.h"

namespace velmora {

// The module's log tag: its lines stay apart from the daemon's.
inline constexpr const char* kGpsModuleLogTag = "libgps";
// Warning limit of every call sentry of the module; the module never stops
// the framework's process for a slow call.
inline constexpr uint32_t kModuleSentryWarningMs = 100;
inline constexpr const char* kModuleConfigFile = "/data/gps/libgps.conf";

// The one listener of the daemon's extension messages and of the
// connection events (IPC thread).
class IOnGpsExtensionMessage {
  public:
    virtual ~IOnGpsExtensionMessage() = default;
    virtual void OnGpsiConnected() = 0;
    virtual void OnGpsiDisconnected() = 0;
    virtual void OnGpsExtensionMessage(int32_t id, const void* data, uint32_t size) = 0;
};

// What the framework set and a restarted daemon must be told again.
struct LastKnownState {
    bool stopped = true;
    bool modeRemembered = false;
    uint32_t mode = 0;
    uint32_t recurrence = 0;
    uint32_t minInterval = 0;
    uint32_t preferredAccuracy = 0;
    uint32_t preferredTime = 0;
    bool serverRemembered = false;
    uint16_t agpsType = 0;
    char* hostname = nullptr;
    int port = 0;
};
LastKnownState& GetLastKnownState();
std::mutex& LastKnownStateLock();

class GpsiClient;

class GpsiClientIpcNamedPipe : public IpcNamedPipe {
  public:
    explicit GpsiClientIpcNamedPipe(GpsiClient* client);
    void OnIpcConnectionEstablished() override;
    void OnConnectionClosedByPeer() override;

  private:
    GpsiClient* client_;
};

class GpsiClient : public IpcMessageHandler {
  public:
    static GpsiClient& Instance();

    int Init(framework::GpsCallbacks* callbacks);
    void ReadConfigFile();
    void OnConfig(const char* file, int line, const char* name, const char* value);
    void LogCat(const char* format, ...) __attribute__((format(printf, 2, 3)));

    IpcTransport* GetIpcTransport() { return &pipe_; }
    SelectManager& Loop() { return loop_; }
    void WaitForIpcConnection(const char* name);
    bool IsReplayThread() const;
    bool initialised() const { return initialised_.load(); }
    bool connected() const { return connected_.load(); }
    bool logEnabled() const { return logEnabled_.load(); }

    void SetXtraCallbacks(framework::GpsXtraCallbacks* callbacks) { xtra_ = callbacks; }
    void SetAgpsCallbacks(framework::AGpsCallbacks* callbacks) { agps_ = callbacks; }
    void SetNiCallbacks(framework::GpsNiCallbacks* callbacks) { ni_ = callbacks; }
    void SetRilCallbacks(framework::AGpsRilCallbacks* callbacks) { ril_ = callbacks; }
    void SetOnGpsExtensionMessage(IOnGpsExtensionMessage& listener) { listener_ = &listener; }

    int SendGpsExtensionMessage(int32_t id, const void* data, uint32_t size, int32_t slot,
                                int32_t session, const void* cookie);
    int SendSyncGpsExtensionMessage(int32_t id, const void* data, uint32_t size, void* answer,
                                    uint32_t answer_size, int timeout_ms);

    // The framework's callbacks for the decoder alone, without the pipe, its
    // opener or the IPC thread: the daemon's messages decoded from bytes.
    void SetDecodeCallbacks(framework::GpsCallbacks* callbacks) { callbacks_.store(callbacks); }
    void HandleIncomingMessage(IpcIncomingMessage& message) override;
    void OnIpcConnectionEstablished();
    void OnConnectionClosedByPeer();

  private:
    GpsiClient();
    void HandleGpsInterfaceMessage(IpcIncomingMessage& message);
    // One record of the daemon (pipe layout, `block`) traced and handed to
    // the framework's callback in the framework's own layout.
    void DeliverRecord(int32_t id, const void* block, framework::GpsCallbacks* callbacks);
    void HandleGpsExtensionMessage(IpcIncomingMessage& message);

    framework::GpsXtraCallbacks* xtra_ = nullptr;
    framework::AGpsCallbacks* agps_ = nullptr;
    framework::GpsNiCallbacks* ni_ = nullptr;
    framework::AGpsRilCallbacks* ril_ = nullptr;
    std::atomic<bool> connected_{false};
    std::atomic<pthread_t> replayThread_{0};
    std::atomic<pthread_t> listenerThread_{0};
    std::atomic<bool> initialised_{false};
    std::atomic<framework::GpsCallbacks*> callbacks_{nullptr};
    SelectManager loop_;
    GpsiClientIpcNamedPipe pipe_;
    IpcDispatcher dispatcher_;
    IOnGpsExtensionMessage* listener_ = nullptr;
    std::atomic<bool> logEnabled_{false};
    bool wakeLockHeld_ = false;
    std::mutex initLock_;
};

void ipc_thread_proc(void* argument);

// Exported for other components of the framework's process.
#define GPS_MODULE_EXPORT __attribute__((visibility("default")))
GPS_MODULE_EXPORT void SetOnGpsExtensionMessage(IOnGpsExtensionMessage& listener);
GPS_MODULE_EXPORT int SendGpsExtensionMessage(int32_t id, const void* data, uint32_t size);
// The answer's length, -1 when none came within the time-out, -2 on error.
// Never on the module's IPC thread.
GPS_MODULE_EXPORT int SendSyncGpsExtensionMessage(int32_t id, const void* data, uint32_t size,
                                                  void* answer, uint32_t answer_size,
                                                  int timeout_ms);

}  // namespace velmora
