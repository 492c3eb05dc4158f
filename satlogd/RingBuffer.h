#pragma once

#include <cstddef>
#include <cstdint>

namespace satlogd {

// A byte ring over storage owned by the caller; one byte always stays free
// so that equal positions mean empty.
class RingBuffer {
  public:
    RingBuffer(uint8_t* data, size_t capacity) : data_(data), capacity_(capacity) {}

    size_t capacity() const { return capacity_; }
    size_t Used() const;
    size_t Free() const { return capacity_ - 1 - Used(); }
    bool Empty() const { return read_ == write_; }

    // Copies as many of the n bytes as there is free space for; returns the count.
    size_t Write(const void* bytes, size_t n);
    // Takes up to n bytes out; returns the count.
    size_t Read(void* destination, size_t n);

  private:
    uint8_t* data_;
    size_t capacity_;
    size_t read_ = 0;
    size_t write_ = 0;
};

}  // namespace satlogd
