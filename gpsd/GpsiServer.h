#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ipc/IpcDispatcher.h"
#include "ipc/IpcNamedPipe.h"
#include "ipc/SelectManager.h"
#include "ipc/Thread.h"
#include "platform/gpshal/GpsHal.h"

namespace velmora {

class GpsiServer;

// The daemon's handler of the module's extension messages.
class IGpsiExtensionHandler {
  public:
    virtual ~IGpsiExtensionHandler() = default;
    virtual void OnGpsExtensionMessage(int32_t id, const void* data, uint32_t size) = 0;
};

class GpsiServerIpcNamedPipe : public IpcNamedPipe {
  public:
    explicit GpsiServerIpcNamedPipe(GpsiServer* server);
    void OnIpcConnectionEstablished() override;
    void OnConnectionClosedByPeer() override;

  private:
    GpsiServer* server_;
};

// Builds and sends the messages of the callbacks, so that a callback made on
// the main thread returns at once.
class GpsiServerWriteThread : public Thread {
  public:
    explicit GpsiServerWriteThread(GpsiServer* server) : server_(server) {}

  protected:
    void Run() override;

  private:
    GpsiServer* server_;
};

// The daemon's end of the module pipe: decodes the module's messages into
// calls of the daemon's GPS interface tables on the main thread, and turns
// the tables' callbacks into messages back.
class GpsiServer : public IpcMessageHandler {
  public:
    static constexpr uint32_t kSentryWarningMs = 100;
    static constexpr uint32_t kSentryFatalMs = 2000;
    // What the daemon does when the module has gone; the system restarts it.
    using PeerClosedFn = void (*)();

    GpsiServer();
    ~GpsiServer() override;
    GpsiServer(const GpsiServer&) = delete;
    GpsiServer& operator=(const GpsiServer&) = delete;

    // The daemon's server.
    static GpsiServer& Instance();
    // The server whose callbacks tables are live (the last one initialised).
    static GpsiServer* Active();

    int Init(ISelectManager* loop, const GpsInterface* gps, const GpsXtraInterface* xtra,
             const void* debug, const AGpsInterface* agps, const GpsNiInterface* ni,
             const AGpsRilInterface* agpsRil);
    void HandleIncomingMessage(IpcIncomingMessage& message) override;

    void SetOnGpsExtensionMessage(IGpsiExtensionHandler* handler) { extension_handler_ = handler; }
    int SendGpsExtensionMessage(int32_t id, const void* data, uint32_t size);

    // Any thread: hands a built command to the writer loop.
    void Post(std::unique_ptr<IMessage> command);
    IpcNamedPipe& Pipe() { return pipe_; }
    SelectManager& WriteLoop() { return *m_pWriteSelectManager; }
    bool Stopping() const { return stopping_.load(); }
    // The module has sent its initialisation on this connection.
    bool HasCallbacks() const { return callbacks_handed_.load(); }

    void OnConnectionEstablished();
    void OnConnectionClosed();
    void SetOnPeerClosed(PeerClosedFn action) { on_peer_closed_ = action; }

    // The session of the extension message being handled.
    int32_t SessionSlot() const { return session_slot_; }
    int32_t SessionNumber() const { return session_number_; }
    void* SessionCookie() const { return session_cookie_; }

  private:
    void HandleGpsInterfaceMessage(IpcIncomingMessage& message);
    void HandleGpsExtensionMessage(IpcIncomingMessage& message);

    const GpsInterface* gps_ = nullptr;
    const GpsXtraInterface* xtra_ = nullptr;
    const void* debug_ = nullptr;
    const AGpsInterface* agps_ = nullptr;
    const GpsNiInterface* ni_ = nullptr;
    const AGpsRilInterface* agps_ril_ = nullptr;
    GpsiServerIpcNamedPipe pipe_;
    IpcDispatcher m_ipcDispatcher;
    IGpsiExtensionHandler* extension_handler_ = nullptr;
    int32_t session_slot_ = -1;
    int32_t session_number_ = -1;
    void* session_cookie_ = nullptr;
    std::unique_ptr<SelectManager> m_pWriteSelectManager;
    GpsiServerWriteThread writer_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> callbacks_handed_{false};
    bool initialised_ = false;
    PeerClosedFn on_peer_closed_ = nullptr;
};

// The daemon's entry: asks the table for its extensions and starts the server.
int GpsiInit(ISelectManager* loop, const GpsInterface* gps);
int GpsiSendGpsExtensionMessage(int32_t id, const void* data, uint32_t size);
void GpsiSetOnGpsExtensionMessage(IGpsiExtensionHandler* handler);
// The server's AGPS RIL callback table once the module has initialised the
// connection, else null.
const AGpsRilCallbacks* GpsiRilCallbacks();

}  // namespace velmora
