#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace satlogd {

// A byte ring over storage owned by the caller; one byte always stays free
// so that equal positions mean empty. One thread may write while another
// reads: each side moves only its own position, and bytes become visible to
// the reader only once the writer's position has passed them.
class RingBuffer {
  public:
    RingBuffer(uint8_t* data, size_t capacity) : data_(data), capacity_(capacity) {}

    size_t capacity() const { return capacity_; }
    size_t Used() const;
    size_t Free() const { return capacity_ - 1 - Used(); }
    bool Empty() const { return Used() == 0; }

    // Copies as many of the n bytes as there is free space for; returns the count.
    size_t Write(const void* bytes, size_t n);
    // Both parts or nothing; the reader sees them together.
    bool Write(const void* head, size_t head_size, const void* body, size_t body_size);
    // Takes up to n bytes out; returns the count.
    size_t Read(void* destination, size_t n);
    // Reading side: copies n bytes that start `offset` bytes past the read
    // position, without taking them; the caller keeps within Used().
    void Peek(size_t offset, void* destination, size_t n) const;
    // Reading side: where the n bytes that start `offset` bytes past the read
    // position are in the storage; `*contiguous` of them follow one another
    // there, the rest from the storage's start.
    const uint8_t* Span(size_t offset, size_t n, size_t* contiguous) const;
    // Reading side: asks the processor for the byte `offset` bytes past the
    // read position ahead of its use; the caller keeps within Used().
    void Prefetch(size_t offset) const;
    // Reading side: takes n bytes (at most Used()) out without copying them.
    void Skip(size_t n);

  private:
    size_t Advance(size_t position, size_t n) const;
    void CopyIn(size_t position, const uint8_t* source, size_t n);

    uint8_t* data_;
    size_t capacity_;
    std::atomic<size_t> read_{0};
    std::atomic<size_t> write_{0};
};

}  // namespace satlogd
