/*
 * Copies bytes into and out of a circular buffer, splitting a copy where it meets the end of the
 * storage; Peek leaves the read position alone and Consume moves it.
 */
#include "gpsd/GpsHalRingBuffer.h"

#include <cstring>

namespace velmora {

void GpsHalRingBuffer::Init(uint8_t* buffer, uint32_t size) {
    buffer_ = buffer;
    size_ = size;
    read_ = 0;
    write_ = 0;
}

uint32_t GpsHalRingBuffer::Used() const {
    if (size_ == 0) {
        return 0;
    }
    // With size 8, read 6 and write 2 the second form gives 8 - 6 + 2 = 4.
    return write_ >= read_ ? write_ - read_ : size_ - read_ + write_;
}

void GpsHalRingBuffer::Write(const uint8_t* data, uint32_t n) {
    if (size_ == 0) {
        return;
    }
    while (n > 0) {
        const uint32_t chunk = n < size_ - write_ ? n : size_ - write_;
        memcpy(buffer_ + write_, data, chunk);
        write_ = (write_ + chunk) % size_;
        data += chunk;
        n -= chunk;
    }
}

uint32_t GpsHalRingBuffer::Peek(uint8_t* dest, uint32_t n) const {
    const uint32_t used = Used();
    const uint32_t count = n < used ? n : used;
    uint32_t position = read_;
    for (uint32_t done = 0; done < count;) {
        const uint32_t run = size_ - position;
        const uint32_t chunk = count - done < run ? count - done : run;
        memcpy(dest + done, buffer_ + position, chunk);
        done += chunk;
        position = (position + chunk) % size_;
    }
    return count;
}

void GpsHalRingBuffer::Consume(uint32_t n) {
    if (size_ == 0) {
        return;
    }
    // n must not exceed Used(): a read position that passes the write position makes old bytes
    // count as waiting.
    read_ = (read_ + n) % size_;
}

}  // namespace velmora
