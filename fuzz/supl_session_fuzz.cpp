// A SUPL session with its real states as the SLP's stream and the engine's
// events reach it: SET- or network-initiated, version 1 or 2, the stream in
// reads of any size through the session's cutting into ULP PDUs, their
// decoding and checks, the RRLP conversation in SUPL POS and the area
// events of triggered sessions.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzInput.h"
#include "fuzz/SuplSessionRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::fuzzing::FuzzInput in(data, size);
    velmora::fuzzing::SuplSessionRun run;
    run.RunScript(in);
    return 0;
}
