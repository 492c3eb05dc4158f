// The engine's NV store file as the host adapter hands it back at start-up,
// in read-sized pieces: the first byte gives the piece size and whether the
// time is known when the store is read, the rest is the file. A store that
// read back whole is written and read once more.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzEngineHost.h"
#include "fuzz/NvStoreRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzEngine engine;
    if (size == 0) {
        return 0;
    }
    NvStoreRun::Store store;
    store.bytes = data + 1;
    store.size = size - 1;
    store.piece = static_cast<size_t>(data[0] & 0x7F) + 1;
    {
        NvStoreRun run(store, (data[0] & 0x80) != 0);
        run.nv->StartRead();
        run.nv->Write();
    }
    const std::string written = store.written;
    store.bytes = reinterpret_cast<const uint8_t*>(written.data());
    store.size = written.size();
    NvStoreRun again(store, true);
    again.nv->StartRead();
    return 0;
}
