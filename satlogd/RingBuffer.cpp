/*
 * Moves bytes through a fixed circular storage from one writing thread to one reading thread
 * without a lock. A write copies its bytes into free space and only then publishes the new write
 * position. The reading side measures with Used(), looks at bytes through Peek or Span, and gives
 * their room back with Skip. Each side loads its own position relaxed, because no other thread
 * moves it.
 */
#include "satlogd/RingBuffer.h"

#include <algorithm>
#include <cstring>

namespace satlogd {

size_t RingBuffer::Used() const {
    // Each side reads the other's position with acquire, so that the bytes
    // behind it (written, or read out and free again) are settled.
    const size_t write = write_.load(std::memory_order_acquire);
    const size_t read = read_.load(std::memory_order_acquire);
    // Once the writer has wrapped, the used bytes lie in two parts: with capacity 8, read 6 and
    // write 2, 8 - 6 + 2 = 4.
    return write >= read ? write - read : capacity_ - read + write;
}

size_t RingBuffer::Advance(size_t position, size_t n) const {
    // No division per call: the position moves by at most the capacity.
    position += n;
    return position >= capacity_ ? position - capacity_ : position;
}

void RingBuffer::CopyIn(size_t position, const uint8_t* source, size_t n) {
    // With capacity 8, position 6 and n 5, two bytes go to 6 and 7 and three to the start; without
    // a wrap the second copy has length zero.
    const size_t first = std::min(n, capacity_ - position);
    memcpy(data_ + position, source, first);
    memcpy(data_, source + first, n - first);
}

size_t RingBuffer::Write(const void* bytes, size_t n) {
    const size_t count = std::min(n, Free());
    const size_t write = write_.load(std::memory_order_relaxed);
    CopyIn(write, static_cast<const uint8_t*>(bytes), count);
    write_.store(Advance(write, count), std::memory_order_release);
    return count;
}

bool RingBuffer::Write(const void* head, size_t head_size, const void* body, size_t body_size) {
    // The check holds until the copies are done, since the reader can only add free space
    // meanwhile.
    if (Free() < head_size + body_size) {
        return false;
    }
    const size_t write = write_.load(std::memory_order_relaxed);
    CopyIn(write, static_cast<const uint8_t*>(head), head_size);
    const size_t body_at = Advance(write, head_size);
    CopyIn(body_at, static_cast<const uint8_t*>(body), body_size);
    // The position is stored once, after both copies, so no reader can find a head without its
    // body.
    write_.store(Advance(body_at, body_size), std::memory_order_release);
    return true;
}

void RingBuffer::Peek(size_t offset, void* destination, size_t n) const {
    uint8_t* target = static_cast<uint8_t*>(destination);
    const size_t at = Advance(read_.load(std::memory_order_relaxed), offset);
    const size_t first = std::min(n, capacity_ - at);
    memcpy(target, data_ + at, first);
    memcpy(target + first, data_, n - first);
}

const uint8_t* RingBuffer::Span(size_t offset, size_t n, size_t* contiguous) const {
    const size_t at = Advance(read_.load(std::memory_order_relaxed), offset);
    *contiguous = std::min(n, capacity_ - at);
    return data_ + at;
}

void RingBuffer::Prefetch(size_t offset) const {
    __builtin_prefetch(data_ + Advance(read_.load(std::memory_order_relaxed), offset));
}

void RingBuffer::Skip(size_t n) {
    // The release order keeps the reader's earlier copies ahead of the moment the writer may
    // overwrite those bytes.
    read_.store(Advance(read_.load(std::memory_order_relaxed), n), std::memory_order_release);
}

size_t RingBuffer::Read(void* destination, size_t n) {
    const size_t count = std::min(n, Used());
    Peek(0, destination, count);
    Skip(count);
    return count;
}

}  // namespace satlogd
