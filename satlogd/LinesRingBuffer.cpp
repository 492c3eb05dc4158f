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
    while (m_pRingBuffer->Free() < needed) {
        if (capacity_ >= kMaxSize || !IncreaseBufferSize()) {
            return false;
        }
    }
    m_pRingBuffer->Write(&line_size, sizeof(line_size));
    m_pRingBuffer->Write(text, line_size);
    return true;
}

size_t LinesRingBuffer::GetLine(char* destination, size_t size) {
    SATLOGD_ASSERT(size > MAX_LINE_SIZE);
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
    // Unread bytes move over in order.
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
