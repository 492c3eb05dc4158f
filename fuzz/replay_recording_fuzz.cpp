// A recording as the replay reads it into a fresh engine: the first byte
// gives the read size and strict or tolerant replay, the rest is the log.
// The replay refuses recorded values the engine cannot take (settings out of
// range, assistance naming an SV beyond the engine's sets), but a recorded
// sequence of calls can still lead the request machine into a transition it
// cannot make, which the engine answers with its assertion; that ends the
// replay like a recording that does not match. What this target looks for
// is a replay that reads or writes out of bounds, uses freed or undefined
// state, or leaks: the sanitizers stop it.
#include <cstddef>
#include <cstdint>

#include "fuzz/ReplaySession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    replay_session::Host host;
    host.input = data + 1;
    host.size = size - 1;
    host.chunk = static_cast<size_t>(data[0] & 0x7F) + 1;
    replay_session::Replay(host, (data[0] & 0x80) != 0);
    return 0;
}
