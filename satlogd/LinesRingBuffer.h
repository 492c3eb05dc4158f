#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "satlogd/RingBuffer.h"

namespace satlogd {

inline constexpr size_t MAX_LINE_SIZE = 1024;

// Lines waiting between the reading and the writing thread: each entry is a
// 16-bit length in host byte order followed by the text. The buffer grows by
// doubling instead of making the reader wait, up to a fixed ceiling.
class LinesRingBuffer {
  public:
    static constexpr size_t kInitialSize = 65536;
    static constexpr size_t kMaxSize = 0x1000000;

    LinesRingBuffer();

    // False when the text is empty or does not fit even at the ceiling.
    // Texts longer than MAX_LINE_SIZE are cut to it.
    bool AddLine(const char* text, size_t length);
    // 0 when empty; else copies the next line, terminated, and returns its
    // stored length. `size` must exceed MAX_LINE_SIZE.
    size_t GetLine(char* destination, size_t size);

    size_t capacity() const { return capacity_; }

  private:
    bool IncreaseBufferSize();

    std::unique_ptr<uint8_t[]> m_buf;
    std::unique_ptr<RingBuffer> m_pRingBuffer;
    size_t capacity_ = 0;
};

}  // namespace satlogd
