#include "satlogd/LinesRingBuffer.h"

#include <algorithm>
#include <new>

#include "satlogd/SatlogdPlatform.h"

namespace satlogd {

LinesRingBuffer::LinesRingBuffer() {
    m_buf.reset(new (std::nothrow) uint8_t[kInitialSize]);
    SATLOGD_ASSERT(m_buf);
    m_pRingBuffer.reset(new (std::nothrow) RingBuffer(m_buf.get(), kInitialSize));
    SATLOGD_ASSERT(m_pRingBuffer);
    capacity_ = kInitialSize;
}

bool LinesRingBuffer::AddLine(const char* text, size_t length) {
    if (length == 0) {
        return false;
    }
    const uint16_t line_size = static_cast<uint16_t>(std::min(length, MAX_LINE_SIZE));
    const size_t needed = sizeof(line_size) + line_size;
    // Growth stops at the ceiling: a full buffer at its largest drops the line.
    // Only this thread replaces the ring, so it reads it without the lock.
    while (m_pRingBuffer->Free() < needed) {
        if (capacity_ >= kMaxSize || !IncreaseBufferSize()) {
            return false;
        }
    }
    // Length and text become visible to the taker together.
    return m_pRingBuffer->Write(&line_size, sizeof(line_size), text, line_size);
}

bool LinesRingBuffer::Empty() {
    std::lock_guard<std::mutex> lock(storage_mutex_);
    return m_pRingBuffer->Empty();
}

size_t LinesRingBuffer::Waiting() {
    std::lock_guard<std::mutex> lock(storage_mutex_);
    return m_pRingBuffer->Used();
}

size_t LinesRingBuffer::GetLine(char* destination, size_t size) {
    SATLOGD_ASSERT(size > MAX_LINE_SIZE);
    std::lock_guard<std::mutex> lock(storage_mutex_);
    if (m_pRingBuffer->Empty()) {
        return 0;
    }
    uint16_t lineSize = 0;
    const size_t read_res1 = m_pRingBuffer->Read(&lineSize, sizeof(lineSize));
    SATLOGD_ASSERT(read_res1 == sizeof(lineSize));
    SATLOGD_ASSERT(lineSize <= MAX_LINE_SIZE);
    const size_t read_res2 = m_pRingBuffer->Read(destination, lineSize);
    SATLOGD_ASSERT(read_res2 == lineSize);
    destination[std::min<size_t>(lineSize, size - 1)] = '\0';
    return lineSize;
}

size_t LinesRingBuffer::TakeLines(char* text, size_t text_size, Line* lines, size_t max_lines) {
    std::lock_guard<std::mutex> lock(storage_mutex_);
    RingBuffer& ring = *m_pRingBuffer;
    // One look at the adding side's position for the whole batch, and one
    // move of the read position at its end.
    const size_t available = ring.Used();
    size_t offset = 0;
    size_t used = 0;
    size_t count = 0;
    while (count < max_lines && available - offset >= sizeof(uint16_t)) {
        uint16_t line_size = 0;
        ring.Peek(offset, &line_size, sizeof(line_size));
        SATLOGD_ASSERT(line_size <= MAX_LINE_SIZE);
        SATLOGD_ASSERT(available - offset - sizeof(line_size) >= line_size);
        if (text_size - used < line_size) {
            break;
        }
        ring.Peek(offset + sizeof(line_size), text + used, line_size);
        lines[count++] = Line{used, line_size};
        used += line_size;
        offset += sizeof(line_size) + line_size;
    }
    ring.Skip(offset);
    return count;
}

bool LinesRingBuffer::IncreaseBufferSize() {
    const size_t new_size = std::min(capacity_ * 2, kMaxSize);
    SatlogdLog(4, "%s: %s(newSize=%u)\n", "LinesRingBuffer", "IncreaseBufferSize",
               static_cast<unsigned>(new_size));
    std::unique_ptr<uint8_t[]> storage(new (std::nothrow) uint8_t[new_size]);
    if (!storage) {
        SatlogdLog(0, "%s: Couldn't allocate %u bytes\n", "LinesRingBuffer",
                   static_cast<unsigned>(new_size));
        return false;
    }
    std::unique_ptr<RingBuffer> ring(new (std::nothrow) RingBuffer(storage.get(), new_size));
    if (!ring) {
        SatlogdLog(0, "%s: Couldn't allocate new instance of RingBuffer\n", "LinesRingBuffer");
        return false;
    }
    // Unread bytes move over in order, while no take copies out of the old.
    std::lock_guard<std::mutex> lock(storage_mutex_);
    uint8_t chunk[4096];
    for (size_t got; (got = m_pRingBuffer->Read(chunk, sizeof(chunk))) > 0;) {
        ring->Write(chunk, got);
    }
    m_pRingBuffer = std::move(ring);
    m_buf = std::move(storage);
    capacity_ = new_size;
    return true;
}

}  // namespace satlogd
