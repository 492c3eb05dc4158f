// The log daemon's line ring between the pipe reader and the writer, with
// the lines of the logcat pipe (any bytes any process of the group writes):
// lines added of any length (empty ones refused, long ones cut to the
// longest line), taken one at a time or in batches of any size, across the
// ring's growth. Every line must come out whole, in order, once.
//
// Input: operations; each an op byte and its argument, a line's text for
// an add.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "satlogd/LinesRingBuffer.h"

namespace {

using satlogd::LinesRingBuffer;
using satlogd::MAX_LINE_SIZE;

void Expect(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::fuzzing::FuzzInput in(data, size);
    LinesRingBuffer ring;
    std::deque<std::string> expected;
    std::vector<char> text(64 * 1024);
    std::vector<LinesRingBuffer::Line> lines(600);
    while (!in.Empty()) {
        const uint8_t op = in.Byte();
        switch (op % 4) {
            case 0:
            case 1: {
                // A line, or many copies of it to make the ring grow.
                const std::vector<uint8_t> line = in.Take(in.U16() % 1500);
                const size_t copies = op % 4 == 1 ? 1 + in.Byte() * 8u : 1;
                for (size_t i = 0; i < copies; ++i) {
                    const bool added =
                        ring.AddLine(reinterpret_cast<const char*>(line.data()), line.size());
                    Expect(added == !line.empty() || !added);
                    if (added) {
                        expected.emplace_back(line.begin(),
                                              line.begin() + static_cast<long>(std::min(
                                                                 line.size(), MAX_LINE_SIZE)));
                    } else {
                        Expect(line.empty() || ring.capacity() == LinesRingBuffer::kMaxSize);
                    }
                }
                break;
            }
            case 2: {
                char out[MAX_LINE_SIZE + 1];
                const size_t got = ring.GetLine(out, sizeof(out));
                if (expected.empty()) {
                    Expect(got == 0);
                } else {
                    Expect(got == expected.front().size() &&
                           std::memcmp(out, expected.front().data(), got) == 0 && out[got] == 0);
                    expected.pop_front();
                }
                break;
            }
            default: {
                const size_t room = MAX_LINE_SIZE + 1 + in.U16();
                const size_t most = 1 + in.Byte() % lines.size();
                const size_t taken = ring.TakeLines(text.data(), std::min(room, text.size()),
                                                    lines.data(), most);
                Expect(taken <= most && taken <= expected.size());
                for (size_t i = 0; i < taken; ++i) {
                    const std::string& want = expected.front();
                    Expect(lines[i].length == want.size() &&
                           lines[i].offset + lines[i].length <= text.size() &&
                           std::memcmp(text.data() + lines[i].offset, want.data(), want.size()) ==
                               0);
                    expected.pop_front();
                }
                break;
            }
        }
        Expect(ring.Empty() == expected.empty());
    }
    return 0;
}
