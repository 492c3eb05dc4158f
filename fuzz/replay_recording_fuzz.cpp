// A recording as the replay reads it into a fresh engine: the first byte
// gives the read size and strict or tolerant replay, the rest is the log.
// A recording is outside bytes: the replay refuses recorded values the engine
// cannot take and ends a recording that does not match, and the engine goes
// on. An engine assertion is a finding and stops the target, as does a
// replay that reads or writes out of bounds, uses freed or undefined state,
// or leaks.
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
    host.stopOnAssertion = true;
    replay_session::Replay(host, (data[0] & 0x80) != 0);
    return 0;
}
