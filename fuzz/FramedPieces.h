#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ipc/IpcMessage.h"

// A fuzz input as a FIFO delivers it to the pipe transport: its first byte
// gives the read size (1 to 256), the rest is the stream. Every message is
// assembled as the transport does (a malformed one is dropped and the stream
// goes on), and each complete one of the two server ids the reader's
// dispatcher routes to it is handed to the decoder.
namespace velmora::fuzzing {

class PieceStream : public IStreamIn {
  public:
    PieceStream(const uint8_t* data, size_t size, size_t piece)
        : data_(data), size_(size), piece_(piece) {}
    int ReadData(void* buffer, size_t size, size_t* got) override {
        const size_t n = std::min({size, piece_, size_ - position_});
        std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        *got = n;
        return 0;
    }
    bool AtEnd() const { return position_ == size_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t piece_;
    size_t position_ = 0;
};

template <class Decode>
void ForEachFramedMessage(const uint8_t* data, size_t size, int32_t first, int32_t second,
                          Decode&& decode) {
    if (size == 0) {
        return;
    }
    PieceStream stream(data + 1, size - 1, static_cast<size_t>(data[0]) + 1);
    IpcIncomingMessage incoming;
    while (!stream.AtEnd()) {
        incoming.Receive(&stream);
        if (incoming.IsError()) {
            incoming.Clear();
            continue;
        }
        if (!incoming.IsComplete()) {
            continue;
        }
        const int32_t id = incoming.server_id();
        if (id == first || id == second) {
            decode(incoming);
        }
        incoming.Clear();
    }
}

}  // namespace velmora::fuzzing
