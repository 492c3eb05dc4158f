/*
 * Routes a message by indexing a fixed table with its server id and calling the handler found
 * there on the caller's thread. The table holds plain pointers, neither owned nor locked.
 */
#include "ipc/IpcDispatcher.h"

#include "ipc/IpcHost.h"
#include "ipc/IpcMessage.h"

namespace velmora {

int IpcDispatcher::Init(IpcTransport* transport) {
    if (transport == nullptr) {
        return -1;
    }
    transport->SetIncomingMessageHandler(this);
    return 0;
}

// A null handler empties the slot, and a second call for the same id replaces the first.
int IpcDispatcher::SetMessageHandler(uint32_t server_id, IpcMessageHandler* handler) {
    if (server_id > kIpcDispatcherMaxServerId) {
        IpcLogError("Out of range error in IpcDispatcher::SetMessageHandler(serverId=%u, ...)\n",
                    server_id);
        return -1;
    }
    handlers_[server_id] = handler;
    return 0;
}

IpcMessageHandler* IpcDispatcher::GetMessageHandler(uint32_t server_id) const {
    if (server_id > kIpcDispatcherMaxServerId) {
        IpcLogError("Out of range error in IpcDispatcher::GetMessageHandler(serverId=%u)\n",
                    server_id);
        return nullptr;
    }
    return handlers_[server_id];
}

void IpcDispatcher::HandleIncomingMessage(IpcIncomingMessage& message) {
    // The sign is tested before the cast, since -1 would become 4294967295 and be logged as out of
    // range too.
    const int32_t server_id = message.server_id();
    IpcMessageHandler* handler =
        server_id >= 0 ? GetMessageHandler(static_cast<uint32_t>(server_id)) : nullptr;
    if (handler == nullptr) {
        IPC_COMMUNICATION_ERROR();
        return;
    }
    handler->HandleIncomingMessage(message);
}

}  // namespace velmora
