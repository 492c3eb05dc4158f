#pragma once

#include <cstdint>

#include "ipc/IpcTransport.h"

namespace velmora {

inline constexpr uint32_t kIpcDispatcherMaxServerId = 10;

// Routes complete incoming messages by serverId (0 to 10).
class IpcDispatcher : public IpcMessageHandler {
  public:
    // Becomes the transport's incoming-message handler.
    int Init(IpcTransport* transport);
    int SetMessageHandler(uint32_t server_id, IpcMessageHandler* handler);
    IpcMessageHandler* GetMessageHandler(uint32_t server_id) const;
    void HandleIncomingMessage(IpcIncomingMessage& message) override;

  private:
    IpcMessageHandler* handlers_[kIpcDispatcherMaxServerId + 1] = {};
};

}  // namespace velmora
