#include "satlogd/RingBuffer.h"

#include <algorithm>
#include <cstring>

namespace satlogd {

size_t RingBuffer::Used() const {
    return write_ >= read_ ? write_ - read_ : capacity_ - read_ + write_;
}

size_t RingBuffer::Write(const void* bytes, size_t n) {
    const uint8_t* source = static_cast<const uint8_t*>(bytes);
    const size_t count = std::min(n, Free());
    const size_t first = std::min(count, capacity_ - write_);
    memcpy(data_ + write_, source, first);
    memcpy(data_, source + first, count - first);
    // No division per call: the position moves by at most the capacity.
    write_ += count;
    if (write_ >= capacity_) {
        write_ -= capacity_;
    }
    return count;
}

size_t RingBuffer::Read(void* destination, size_t n) {
    uint8_t* target = static_cast<uint8_t*>(destination);
    const size_t count = std::min(n, Used());
    const size_t first = std::min(count, capacity_ - read_);
    memcpy(target, data_ + read_, first);
    memcpy(target + first, data_, count - first);
    read_ += count;
    if (read_ >= capacity_) {
        read_ -= capacity_;
    }
    return count;
}

}  // namespace satlogd
