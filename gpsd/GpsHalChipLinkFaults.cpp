#include "gpsd/GpsHalChipLinkFaults.h"

#include <algorithm>
#include <cstring>

#include "gpsd/GpsHalCtrlPipe.h"

namespace velmora {
namespace {

size_t Take(int32_t& counter, size_t available) {
    if (counter <= 0) {
        return 0;
    }
    const size_t taken = std::min(available, static_cast<size_t>(counter));
    counter -= static_cast<int32_t>(taken);
    return taken;
}

}  // namespace

bool GpsHalChipLinkFaultsPending(bool read) {
    const GpsHalChipLinkTestCounters& counters = GpsHalGetChipLinkTestCounters();
    return read ? counters.skipRead > 0 || counters.damageRead > 0
                : counters.skipWrite > 0 || counters.damageWrite > 0;
}

size_t GpsHalApplyChipLinkFaults(bool read, const uint8_t* in, size_t length, uint8_t* out) {
    GpsHalChipLinkTestCounters& counters = GpsHalGetChipLinkTestCounters();
    const size_t skipped = Take(read ? counters.skipRead : counters.skipWrite, length);
    const size_t kept = length - skipped;
    memmove(out, in + skipped, kept);
    const size_t damaged = Take(read ? counters.damageRead : counters.damageWrite, kept);
    for (size_t i = 0; i < damaged; ++i) {
        out[i] = static_cast<uint8_t>(~out[i]);
    }
    return kept;
}

}  // namespace velmora
