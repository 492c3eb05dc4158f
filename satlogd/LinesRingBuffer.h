#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "satlogd/RingBuffer.h"

namespace satlogd {

inline constexpr size_t MAX_LINE_SIZE = 1024;

// Lines waiting between the reading and the writing thread: each entry is a
// 16-bit length in host byte order followed by the text. The buffer grows by
// doubling instead of making the reader wait, up to a fixed ceiling.
//
// One thread adds lines while one other takes them, without a lock between
// them: a line is visible to the taker once AddLine returns. Only a growth
// waits, for a peek that is finding its lines at that moment.
class LinesRingBuffer {
  public:
    static constexpr size_t kInitialSize = 65536;
    static constexpr size_t kMaxSize = 0x1000000;

    LinesRingBuffer();

    // Adding side. False when the text is empty or does not fit even at the
    // ceiling. Texts longer than MAX_LINE_SIZE are cut to it.
    bool AddLine(const char* text, size_t length);
    // Taking side. 0 when empty; else copies the next line, terminated, and
    // returns its stored length. `size` must exceed MAX_LINE_SIZE.
    size_t GetLine(char* destination, size_t size);
    // Where PeekLines found one line: in the ring's own storage, or for the
    // one line of a batch that wraps round the storage's end, in `wrapped`.
    struct Span {
        const char* text = nullptr;
        size_t length = 0;
    };
    // Taking side: points at up to `max_lines` lines, as many whole ones as
    // total `max_bytes` of text, without copying them out; returns how many.
    // They stay in the ring, valid and untouched, until ReleaseLines, even
    // across a growth; so the writer hands the file the ring's own bytes.
    // `wrapped` holds MAX_LINE_SIZE bytes and must last as long as the spans.
    size_t PeekLines(Span* lines, size_t max_lines, size_t max_bytes, char* wrapped);
    // Taking side: frees what the last PeekLines pointed at.
    void ReleaseLines();
    // Taking side; lines peeked and not yet released count as waiting.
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
    // Held by a line's copy out, by a peek and its release, and by a growth
    // while it moves the storage; nothing else takes it.
    std::mutex storage_mutex_;
    // Under the lock: the bytes the last peek pointed at, and storage a
    // growth replaced while they were out; it goes at their release.
    size_t peeked_bytes_ = 0;
    bool peeked_ = false;
    std::vector<std::unique_ptr<uint8_t[]>> retired_;
};

}  // namespace satlogd
