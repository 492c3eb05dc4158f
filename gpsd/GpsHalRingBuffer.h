#pragma once

#include <cstdint>

namespace velmora {

// A byte ring over storage that the owner provides. Write does not look at
// the read position: the caller keeps each write within Free().
class GpsHalRingBuffer {
  public:
    void Init(uint8_t* buffer, uint32_t size);
    void Write(const uint8_t* data, uint32_t n);
    // Copies up to n waiting bytes without consuming them; the count.
    uint32_t Peek(uint8_t* dest, uint32_t n) const;
    void Consume(uint32_t n);

    uint32_t Used() const;
    // One byte stays unused: equal positions mean empty.
    uint32_t Free() const { return size_ == 0 ? 0 : size_ - 1 - Used(); }
    uint32_t Size() const { return size_; }

  private:
    uint8_t* buffer_ = nullptr;
    uint32_t size_ = 0;
    uint32_t read_ = 0;
    uint32_t write_ = 0;
};

}  // namespace velmora
