#pragma once

#include <cstdint>

#include "ipc/GpsiProtocol.h"
#include "ipc/ISelectManager.h"
#include "ipc/IpcTransport.h"
#include "ipc/SelectManager.h"

namespace velmora {

// One synchronous extension call: made by the calling thread, which waits
// in the object's own loop; deleted by the IPC thread on the finish message.
// Which session waits in which slot is known only to the IPC thread, so an
// answer that comes after its caller gave up can never reach it.
class SyncMessageClient : public IpcMessageHandler, public ISelectHandler {
  public:
    // Local message ids of a call.
    static constexpr int32_t kStart = 0;
    static constexpr int32_t kFinish = 1;
    static constexpr int32_t kAnswer = 2;
    // The request never left: the caller stops waiting at once.
    static constexpr int32_t kNotSent = 3;

    static int SendSyncGpsExtensionMessage(int32_t id, const void* data, uint32_t size,
                                           void* answer, uint32_t answer_size, int timeout_ms,
                                           SelectManager* ipc_loop);
    static void OnSyncResponse(int32_t id, const void* data, uint32_t size, int32_t slot,
                               int32_t session, void* cookie);

    void HandleIncomingMessage(IpcIncomingMessage& message) override;
    void ProvideFdListForSelect(IFdList& list) override;
    void OnSelect(int fd, bool readable, bool writable, bool error, void* user_data) override;

    // IPC thread only.
    static int32_t s_waitingSessions[gpsi::kSessionSlots];
    static int32_t s_nUniqueSessionNumber;
    static SyncMessageClient* s_waitingClients[gpsi::kSessionSlots];

  private:
    SyncMessageClient() : loop_("SyncMessageClient.SM") {}
    void Start(IpcIncomingMessage& message);
    void Answer(IpcIncomingMessage& message);
    void PostNotSent();

    int32_t slot_ = -1;
    int32_t session_ = -1;
    int timeout_ms_ = -1;
    void* answer_ = nullptr;
    uint32_t answer_size_ = 0;
    int result_ = -1;
    SelectManager loop_;
};

}  // namespace velmora
