#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ipc/IpcMessage.h"

namespace velmora::testing {

// Hands out a byte string as a transport would.
class MemoryIn : public IStreamIn {
  public:
    explicit MemoryIn(std::string bytes) : bytes_(std::move(bytes)) {}
    int ReadData(void* buffer, size_t size, size_t* got) override {
        const size_t n = std::min(size, bytes_.size() - position_);
        memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        *got = n;
        return 0;
    }
    bool AtEnd() const { return position_ == bytes_.size(); }

  private:
    std::string bytes_;
    size_t position_ = 0;
};

// Keeps what is written to it.
class CaptureOut : public IStreamOut {
  public:
    int WriteData(const void* data, size_t length) override {
        bytes.append(static_cast<const char*>(data), length);
        return 0;
    }
    std::string bytes;
};

// The messages in a byte string, in order; stops at the first malformed one.
inline std::vector<std::unique_ptr<IpcIncomingMessage>> ParseMessages(const std::string& bytes) {
    std::vector<std::unique_ptr<IpcIncomingMessage>> messages;
    MemoryIn in(bytes);
    while (!in.AtEnd()) {
        auto message = std::make_unique<IpcIncomingMessage>();
        for (int pass = 0; pass < 4 && !message->IsComplete() && !message->IsError(); ++pass) {
            message->Receive(&in);
        }
        if (!message->IsComplete()) {
            break;
        }
        messages.push_back(std::move(message));
    }
    return messages;
}

// One message as the transport would deliver it.
inline std::unique_ptr<IpcIncomingMessage> Deliver(const std::string& bytes) {
    auto messages = ParseMessages(bytes);
    return messages.empty() ? nullptr : std::move(messages.front());
}

}  // namespace velmora::testing
