// The long-term-orbit file as the engine reads it from the host: bytes in
// read-sized pieces into the reader, which applies the file to the orbit
// manager and, from there, the ephemeris manager.
#include <cstddef>
#include <cstdint>

#include "engine/assistance/LxPeClkCalibrateMgr.h"
#include "engine/assistance/LxPeEphMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeXeoFileReader.h"
#include "engine/assistance/LxPeXeoMgr.h"
#include "fuzz/FuzzEngineHost.h"

namespace {

constexpr uint32_t kNow = 1590u * 604800u + 345600u;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzEngine engine;
    if (size < 1) {
        return 0;
    }
    LxPeTimeManager time;
    LxPeEphMgr gps(0, LxPeEphMgrLinks());
    LxPeXeoMgr xeo;
    LxPeXeoMgr::Links links;
    links.gpsEph = &gps;
    xeo.SetLinks(links);
    LxPeClkCalibrateMgr clk;
    {
        LxPeXeoFileReader reader(&xeo, kNow, &clk, nullptr, nullptr);
        // The first byte gives the size of the host's reads.
        const size_t piece = 1 + data[0] % 200;
        for (size_t at = 1; at < size; at += piece) {
            const size_t n = piece < size - at ? piece : size - at;
            reader.FeedBytes(data + at, static_cast<uint32_t>(n));
        }
        reader.Apply();
    }
    return 0;
}
