#include "satlogd/LinesRingBuffer.h"

#include <algorithm>
#include <new>

#include "satlogd/SatlogdPlatform.h"

namespace satlogd {
namespace {

constexpr size_t kPrefetchLines = 8;

}  // namespace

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

size_t LinesRingBuffer::PeekLines(Span* lines, size_t max_lines, size_t max_bytes,
                                  char* wrapped) {
    std::lock_guard<std::mutex> lock(storage_mutex_);
    SATLOGD_ASSERT(!peeked_);
    RingBuffer& ring = *m_pRingBuffer;
    const size_t available = ring.Used();
    size_t offset = 0;
    size_t used = 0;
    size_t count = 0;
    while (count < max_lines && available - offset >= sizeof(uint16_t)) {
        uint16_t line_size = 0;
        ring.Peek(offset, &line_size, sizeof(line_size));
        SATLOGD_ASSERT(line_size <= MAX_LINE_SIZE);
        SATLOGD_ASSERT(available - offset - sizeof(line_size) >= line_size);
        if (max_bytes - used < line_size) {
            break;
        }
        // The reader wrote these bytes on another processor a moment ago:
        // each length read waits for its memory, and the next length's
        // place is known only from this one. Asking for a few lines ahead
        // early, as if they were as long as this one, keeps the walk from
        // waiting line by line; it took a fifth of the writing thread's
        // time with 1024-byte lines.
        const size_t ahead = offset + kPrefetchLines * (sizeof(line_size) + line_size);
        if (ahead < available) {
            ring.Prefetch(ahead);
        }
        size_t first = 0;
        const uint8_t* text = ring.Span(offset + sizeof(line_size), line_size, &first);
        if (first < line_size) {
            // The storage's end cuts this line: it is the batch's only such.
            ring.Peek(offset + sizeof(line_size), wrapped, line_size);
            text = reinterpret_cast<const uint8_t*>(wrapped);
        }
        lines[count++] = Span{reinterpret_cast<const char*>(text), line_size};
        used += line_size;
        offset += sizeof(line_size) + line_size;
    }
    peeked_bytes_ = offset;
    peeked_ = true;
    return count;
}

void LinesRingBuffer::ReleaseLines() {
    std::vector<std::unique_ptr<uint8_t[]>> retired;
    {
        std::lock_guard<std::mutex> lock(storage_mutex_);
        if (!peeked_) {
            return;
        }
        // A growth in between moved the unread bytes, these first, to the
        // new storage's start: the same count is skipped there.
        m_pRingBuffer->Skip(peeked_bytes_);
        peeked_bytes_ = 0;
        peeked_ = false;
        retired.swap(retired_);
    }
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
    // Unread bytes move over in order, while nothing is read out of the old.
    std::lock_guard<std::mutex> lock(storage_mutex_);
    uint8_t chunk[4096];
    for (size_t got; (got = m_pRingBuffer->Read(chunk, sizeof(chunk))) > 0;) {
        ring->Write(chunk, got);
    }
    m_pRingBuffer = std::move(ring);
    if (peeked_) {
        // The writer is handing these bytes to the file right now.
        retired_.push_back(std::move(m_buf));
    }
    m_buf = std::move(storage);
    capacity_ = new_size;
    return true;
}

}  // namespace satlogd
