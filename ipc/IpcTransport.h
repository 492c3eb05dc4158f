#pragma once

#include <cstddef>

namespace velmora {

class IpcIncomingMessage;

class IStreamIn {
  public:
    virtual ~IStreamIn() = default;
    // Non-blocking read of at most `size` bytes; `*got` is 0 when nothing is
    // waiting. Returns 0 or -1.
    virtual int ReadData(void* buffer, size_t size, size_t* got) = 0;
};

class IStreamOut {
  public:
    virtual ~IStreamOut() = default;
    // Writes all `length` bytes; returns 0 or -1.
    virtual int WriteData(const void* data, size_t length) = 0;
};

class IpcMessageHandler {
  public:
    virtual ~IpcMessageHandler() = default;
    virtual void HandleIncomingMessage(IpcIncomingMessage& message) = 0;
};

class IpcTransport : public IStreamIn, public IStreamOut {
  public:
    // The object that receives each complete incoming message.
    virtual void SetIncomingMessageHandler(IpcMessageHandler* handler) = 0;
};

}  // namespace velmora
