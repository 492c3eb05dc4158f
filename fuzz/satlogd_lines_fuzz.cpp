// The log daemon's line ring between the pipe reader and the writer, with
// the lines of the logcat pipe (any bytes any process of the group writes):
// lines added of any length (empty ones refused, long ones cut to the
// longest line), taken one at a time or peeked at in batches of any size
// and released later, with lines added and the ring grown in between. Every
// line must come out whole, in order, once, and a peeked line must stay as
// it was until its release.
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
    std::vector<LinesRingBuffer::Span> spans(600);
    char wrapped[MAX_LINE_SIZE];
    size_t peeked = 0;
    bool peeking = false;
    // The spans of the last peek still show the lines they showed; their
    // release then lets them go.
    const auto release = [&] {
        if (!peeking) {
            return;
        }
        for (size_t i = 0; i < peeked; ++i) {
            const std::string& want = expected[i];
            Expect(spans[i].length == want.size() &&
                   std::memcmp(spans[i].text, want.data(), want.size()) == 0);
        }
        ring.ReleaseLines();
        expected.erase(expected.begin(), expected.begin() + static_cast<long>(peeked));
        peeking = false;
        peeked = 0;
    };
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
                release();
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
                // A peek, or the release of the one before.
                const size_t bytes = in.U16();
                const size_t most = 1 + in.Byte() % spans.size();
                if (peeking) {
                    release();
                    break;
                }
                peeked = ring.PeekLines(spans.data(), most, bytes, wrapped);
                peeking = true;
                Expect(peeked <= most && peeked <= expected.size());
                size_t total = 0;
                for (size_t i = 0; i < peeked; ++i) {
                    total += spans[i].length;
                }
                Expect(total <= bytes);
                // The batch ends only at a limit or at the ring's end.
                Expect(peeked == most || peeked == expected.size() ||
                       total + expected[peeked].size() > bytes);
                break;
            }
        }
        Expect(ring.Empty() == expected.empty());
    }
    return 0;
}
