// The WLAN control tool's scan listing as the daemon's scanner parses it:
// access-point names come from anyone nearby. The listing is parsed from an
// exact-size copy, so that a read past it shows; at most 64 access points
// with their MACs and levels come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gpsd/lbs/LbsWlanScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    const LbsWlanRecord record = velmora::LbsParseWlanScan(text.data(), text.size());
    if (record.scan.count < 0 || record.scan.count > LbsWlanScanList::kMaxAccessPoints) {
        std::abort();
    }
    return 0;
}
