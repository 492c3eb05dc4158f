#include "satlogd/LinesRingBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "satlogd/RingBuffer.h"

namespace satlogd {
namespace {

TEST(RingBuffer, keeps_one_byte_free_and_wraps_in_order) {
    uint8_t storage[8];
    RingBuffer ring(storage, sizeof(storage));
    EXPECT_EQ(ring.Free(), 7u);
    EXPECT_EQ(ring.Write("abcdefghij", 10), 7u);
    char out[16] = {};
    EXPECT_EQ(ring.Read(out, 5), 5u);
    EXPECT_EQ(std::string(out, 5), "abcde");
    // The next write wraps round the end of the storage.
    EXPECT_EQ(ring.Write("VWXYZ", 5), 5u);
    EXPECT_EQ(ring.Used(), 7u);
    EXPECT_EQ(ring.Read(out, sizeof(out)), 7u);
    EXPECT_EQ(std::string(out, 7), "fgVWXYZ");
    EXPECT_TRUE(ring.Empty());
}

TEST(LinesRingBuffer, returns_lines_in_order_and_refuses_empty_ones) {
    LinesRingBuffer lines;
    EXPECT_FALSE(lines.AddLine("", 0));
    ASSERT_TRUE(lines.AddLine("one\n", 4));
    ASSERT_TRUE(lines.AddLine("two", 3));
    char out[MAX_LINE_SIZE + 1];
    ASSERT_EQ(lines.GetLine(out, sizeof(out)), 4u);
    EXPECT_STREQ(out, "one\n");
    ASSERT_EQ(lines.GetLine(out, sizeof(out)), 3u);
    EXPECT_STREQ(out, "two");
    EXPECT_EQ(lines.GetLine(out, sizeof(out)), 0u);
}

TEST(LinesRingBuffer, a_long_line_is_kept_as_its_first_1024_characters) {
    LinesRingBuffer lines;
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text.push_back(static_cast<char>('a' + i % 26));
    }
    ASSERT_TRUE(lines.AddLine(text.data(), text.size()));
    char out[MAX_LINE_SIZE + 2];
    ASSERT_EQ(lines.GetLine(out, sizeof(out)), MAX_LINE_SIZE);
    EXPECT_EQ(std::string(out), text.substr(0, MAX_LINE_SIZE));
}

TEST(LinesRingBuffer, grows_by_doubling_up_to_its_ceiling_and_then_drops_lines) {
    LinesRingBuffer lines;
    EXPECT_EQ(lines.capacity(), LinesRingBuffer::kInitialSize);
    const std::string text(MAX_LINE_SIZE, 'x');
    std::vector<size_t> capacities{lines.capacity()};
    size_t stored = 0;
    while (lines.AddLine(text.data(), text.size())) {
        ++stored;
        if (lines.capacity() != capacities.back()) {
            capacities.push_back(lines.capacity());
        }
    }
    std::vector<size_t> expected;
    for (size_t size = LinesRingBuffer::kInitialSize; size <= LinesRingBuffer::kMaxSize;
         size *= 2) {
        expected.push_back(size);
    }
    EXPECT_EQ(capacities, expected);
    // Full at the ceiling: every entry takes 2 + 1024 bytes, one byte stays free.
    EXPECT_EQ(stored, (LinesRingBuffer::kMaxSize - 1) / (MAX_LINE_SIZE + 2));
    EXPECT_EQ(lines.capacity(), LinesRingBuffer::kMaxSize);

    // What was stored across the moves is intact and in order.
    char out[MAX_LINE_SIZE + 1];
    size_t read = 0;
    while (lines.GetLine(out, sizeof(out)) == MAX_LINE_SIZE) {
        ASSERT_EQ(std::string(out), text);
        ++read;
    }
    EXPECT_GE(read, stored);
}

TEST(LinesRingBuffer, keeps_the_order_of_lines_across_a_growth_that_wraps) {
    LinesRingBuffer lines;
    const std::string filler(1000, 'f');
    char out[MAX_LINE_SIZE + 1];
    // Move the read position forward so that the stored bytes wrap.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(lines.AddLine(filler.data(), filler.size()));
    }
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(lines.GetLine(out, sizeof(out)), filler.size());
    }
    std::vector<std::string> written;
    for (int i = 0; lines.capacity() == LinesRingBuffer::kInitialSize || i < 70; ++i) {
        written.push_back(std::to_string(i) + std::string(900, 'n'));
        ASSERT_TRUE(lines.AddLine(written.back().data(), written.back().size()));
    }
    EXPECT_GT(lines.capacity(), LinesRingBuffer::kInitialSize);
    for (const std::string& expected : written) {
        ASSERT_EQ(lines.GetLine(out, sizeof(out)), expected.size());
        EXPECT_EQ(std::string(out), expected);
    }
}

// The writer hands the file the ring's own bytes: a peek points at whole
// lines in order within its limits, the one cut by the storage's end comes
// whole in the caller's buffer, and only the release gives the room back.
TEST(LinesRingBuffer, a_peek_points_at_whole_lines_in_order_until_it_is_released) {
    const std::vector<std::string> stored{std::string(700, 'a') + "\n", std::string(900, 'b'),
                                          std::string(50, 'c') + "\n", "d\n"};
    const struct {
        size_t max_lines;
        size_t max_bytes;
        size_t peeked;
    } cases[] = {
        {8, 4096, 4},  // everything, the cut line included
        {2, 4096, 2},  // the line count ends the batch
        {8, 1601, 2},  // the first two fill the bytes exactly
        {8, 1600, 1},  // the second does not fit whole
        {8, 10, 0},    // not even the first
        {0, 4096, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.max_lines << " lines, " << c.max_bytes << " bytes");
        LinesRingBuffer lines;
        // 64 entries of 1002 bytes read out: the stored ones start 1408
        // bytes before the storage's end, so that the second is cut by it.
        const std::string filler(1000, 'f');
        char out[MAX_LINE_SIZE + 1];
        for (int i = 0; i < 64; ++i) {
            ASSERT_TRUE(lines.AddLine(filler.data(), filler.size()));
            ASSERT_EQ(lines.GetLine(out, sizeof(out)), filler.size());
        }
        for (const std::string& text : stored) {
            ASSERT_TRUE(lines.AddLine(text.data(), text.size()));
        }
        const size_t waiting = lines.Waiting();
        char wrapped[MAX_LINE_SIZE];
        LinesRingBuffer::Span spans[8];
        ASSERT_EQ(lines.PeekLines(spans, c.max_lines, c.max_bytes, wrapped), c.peeked);
        for (size_t i = 0; i < c.peeked; ++i) {
            EXPECT_EQ(std::string(spans[i].text, spans[i].length), stored[i]);
        }
        // Peeked lines keep their room until the release.
        EXPECT_EQ(lines.Waiting(), waiting);
        lines.ReleaseLines();
        // The next batch goes on where this one stopped.
        const size_t rest = lines.PeekLines(spans, 8, 4096, wrapped);
        ASSERT_EQ(c.peeked + rest, stored.size());
        for (size_t i = 0; i < rest; ++i) {
            EXPECT_EQ(std::string(spans[i].text, spans[i].length), stored[c.peeked + i]);
        }
        lines.ReleaseLines();
        EXPECT_TRUE(lines.Empty());
    }
}

// The reader adds while the writer peeks, with no lock of theirs between
// them; the ring starts full, so that it grows while the writer still points
// into the old storage, which must stay until the release (the sanitizer
// build sees a use after free otherwise).
TEST(LinesRingBuffer, lines_added_while_another_thread_peeks_arrive_once_whole_and_in_order) {
    LinesRingBuffer lines;
    constexpr unsigned kLines = 60000;
    const auto text = [](unsigned n) {
        return std::to_string(n) + ":" + std::string(10 + n % 300, static_cast<char>('a' + n % 26));
    };
    unsigned added = 0;
    for (size_t used = 0; used + 2 + text(added).size() < LinesRingBuffer::kInitialSize; ++added) {
        const std::string line = text(added);
        ASSERT_TRUE(lines.AddLine(line.data(), line.size()));
        used += 2 + line.size();
    }
    ASSERT_EQ(lines.capacity(), LinesRingBuffer::kInitialSize);
    std::thread adder([&] {
        for (unsigned n = added; n < kLines; ++n) {
            const std::string line = text(n);
            while (!lines.AddLine(line.data(), line.size())) {
                std::this_thread::yield();
            }
        }
    });
    unsigned next = 0;
    std::string mismatch;
    while (next < kLines && mismatch.empty()) {
        char wrapped[MAX_LINE_SIZE];
        LinesRingBuffer::Span spans[64];
        const size_t count = lines.PeekLines(spans, 64, 8192, wrapped);
        // Give the adder time to grow the ring under the spans.
        std::this_thread::yield();
        for (size_t i = 0; i < count && mismatch.empty(); ++i, ++next) {
            const std::string got(spans[i].text, spans[i].length);
            if (got != text(next)) {
                mismatch = "line " + std::to_string(next) + ": " + got.substr(0, 40);
            }
        }
        lines.ReleaseLines();
    }
    adder.join();
    EXPECT_EQ(mismatch, "");
    EXPECT_EQ(next, kLines);
    EXPECT_GT(lines.capacity(), LinesRingBuffer::kInitialSize);
    EXPECT_TRUE(lines.Empty());
}

}  // namespace
}  // namespace satlogd
