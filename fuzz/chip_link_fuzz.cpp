// The chip link's receive path: bytes from the chip in pieces of the sizes a
// serial or socket read gives, framed, checked and dispatched to the
// acquisition manager and the channel tasks, whose packets are then decoded.
#include <cstddef>
#include <cstdint>

#include "fuzz/ChipLink.h"
#include "fuzz/FuzzEngineHost.h"

using velmora::fuzzing::Link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzEngine engine;
    Link link;
    size_t at = 0;
    while (at < size) {
        // The first byte of each piece gives the size of the read that follows.
        size_t piece = 1 + data[at] % 64;
        ++at;
        if (piece > size - at) {
            piece = size - at;
        }
        link.router.ParseChipData(data + at, static_cast<uint16_t>(piece));
        uint32_t start = 0;
        uint32_t end = 0;
        link.pump.Run(&start, &end);
        at += piece;
    }
    return 0;
}
