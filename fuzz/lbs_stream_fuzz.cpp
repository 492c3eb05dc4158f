// The location server's stream as the connection delivers it: reassembled
// into frames across and within reads, each frame deciphered and decoded
// in the wait for the answer, and the answers applied (reference time and
// position, navigation model, neighbour lists, orbit frames into the orbit
// file, acknowledgements and ends).
//
// Input: a flags byte (bit 0 the databases too, bit 1 a second sync after
// the stream, bit 2 the frames' length fields made true), the read size
// less one, then runs: each a frame in clear, which the target enciphers
// as the server does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "fuzz/LbsStreamRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::fuzzing::FuzzInput in(data, size);
    const uint8_t flags = in.Byte();
    const size_t piece = static_cast<size_t>(in.Byte()) + 1;
    std::vector<uint8_t> stream;
    while (!in.Empty()) {
        std::vector<uint8_t> frame = in.Run();
        if ((flags & 4) != 0 && frame.size() >= 2) {
            frame[0] = static_cast<uint8_t>(frame.size() >> 8);
            frame[1] = static_cast<uint8_t>(frame.size());
        }
        frame = velmora::fuzzing::LbsStreamRun::Seal(std::move(frame));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    velmora::fuzzing::LbsStreamRun run(flags);
    if (run.Ready()) {
        velmora::fuzzing::LbsStreamRun::Deliver(stream, piece);
    }
    return 0;
}
