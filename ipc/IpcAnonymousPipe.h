#pragma once

#include "ipc/IpcPipeTransportBase.h"

namespace velmora {

// Longest write that a pipe performs atomically; longer local messages are
// refused so that messages of different threads never interleave.
inline constexpr size_t kIpcAtomicPipeWrite = 4096;

// An in-process pipe, both ends non-blocking.
class IpcAnonymousPipe : public IpcPipeTransportBase {
  public:
    using IpcPipeTransportBase::IpcPipeTransportBase;

    int WriteData(const void* data, size_t length) override;
    int RestartConnection() override;
};

// A select loop's message channel: every message starts with the target
// handler, to which the queue hands it on the loop's thread.
class IpcMessageQueue : public IpcMessageHandler {
  public:
    explicit IpcMessageQueue(const char* name);

    int Init(ISelectManager* select_manager);
    void HandleIncomingMessage(IpcIncomingMessage& message) override;
    IpcAnonymousPipe& pipe() { return pipe_; }

  private:
    IpcAnonymousPipe pipe_;
};

}  // namespace velmora
