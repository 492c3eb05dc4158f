#pragma once

#include <memory>

namespace velmora {

class IpcMessageQueue;

class IFdList {
  public:
    virtual ~IFdList() = default;
    // Asks for `fd` in the named sets and/or for a time-out (-1: none).
    // fd -1 is a pure time-out request.
    virtual void Add(int fd, bool read, bool write, bool error, int timeout_ms,
                     void* user_data) = 0;
};

class ISelectHandler {
  public:
    virtual ~ISelectHandler() = default;
    virtual void ProvideFdListForSelect(IFdList& list) = 0;
    virtual void OnSelect(int fd, bool readable, bool writable, bool error, void* user_data) = 0;
};

// A command posted to a loop; the loop runs it on its thread and deletes it.
class IMessage {
  public:
    virtual ~IMessage() = default;
    virtual void Execute() = 0;
};

class ISelectManager {
  public:
    virtual ~ISelectManager() = default;
    virtual int AddSelectHandler(ISelectHandler* handler) = 0;
    virtual void Wakeup() = 0;
    virtual IpcMessageQueue* GetMessageQueue() = 0;
    // Any thread. The loop takes the message; when it cannot be posted it is lost.
    virtual void SendMessage(std::unique_ptr<IMessage> message) = 0;
    virtual void ProcessEvent(ISelectHandler* handler, int fd, bool readable, bool writable,
                              bool error, void* user_data) = 0;
};

}  // namespace velmora
