#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "satlogd/RingBuffer.h"

namespace satlogd {

inline constexpr size_t MAX_LINE_SIZE = 1024;

// Lines waiting between the reading and the writing thread: each entry is a
// 16-bit length in host byte order followed by the text. The buffer grows by
// doubling instead of making the reader wait, up to a fixed ceiling.
//
// One thread adds lines while one other takes them, without a lock between
// them: a line is visible to the taker once AddLine returns. Only a growth
// waits for a take that is copying lines out at that moment.
class LinesRingBuffer {
  public:
    static constexpr size_t kInitialSize = 65536;
    static constexpr size_t kMaxSize = 0x1000000;

    // Where TakeLines put one line's text.
    struct Line {
        size_t offset = 0;
        size_t length = 0;
    };

    LinesRingBuffer();

    // Adding side. False when the text is empty or does not fit even at the
    // ceiling. Texts longer than MAX_LINE_SIZE are cut to it.
    bool AddLine(const char* text, size_t length);
    // Taking side. 0 when empty; else copies the next line, terminated, and
    // returns its stored length. `size` must exceed MAX_LINE_SIZE.
    size_t GetLine(char* destination, size_t size);
    // Taking side: moves up to `max_lines` lines out, as many whole ones as
    // `text_size` bytes of `text` hold, their texts one after the other
    // without terminators; returns how many. Copying a batch at a time keeps
    // the two threads off each other's positions for all but one access.
    size_t TakeLines(char* text, size_t text_size, Line* lines, size_t max_lines);
    // Taking side.
    bool Empty();
    // Taking side: the bytes waiting, lengths included.
    size_t Waiting();

    // Adding side.
    size_t capacity() const { return capacity_; }

  private:
    bool IncreaseBufferSize();

    std::unique_ptr<uint8_t[]> m_buf;
    std::unique_ptr<RingBuffer> m_pRingBuffer;
    size_t capacity_ = 0;
    // Held by a take while it copies out and by a growth while it moves the
    // storage; nothing else takes it.
    std::mutex storage_mutex_;
};

}  // namespace satlogd
