// The XTRA status file as the daemon finds it next to the orbit file: the
// time of the last download in decimal seconds, read to decide whether a
// new download is due against the clock and the configured threshold.
//
// Input: a 48-bit clock value, a 32-bit threshold in days, then the file's
// bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fuzz/FuzzInput.h"
#include "fuzz/GpsdFuzzRoot.h"
#include "gpsd/GpsXtraInterfaceImpl.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/XeoCache.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::GpsdFuzzRoot("xtra_stamp_fuzz");
    fuzzing::FuzzInput in(data, size);
    // The clock as a phone may have it: any time from 1970 to far beyond
    // the 32-bit rollover (48 bits of seconds).
    const uint64_t low = in.U32();
    const uint64_t now = low | (static_cast<uint64_t>(in.U16()) << 32);
    HalPlatfConfig::Instance().SyncXeoThresholdDays.store(static_cast<int32_t>(in.U32()));
    const std::vector<uint8_t> file = in.Rest();
    const std::string path = XeoCache::XeoStatusPath();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 ||
        write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
        std::abort();
    }
    close(fd);
    GpsXtraInterfaceImpl::Instance().IsDownloadDue(static_cast<time_t>(now));
    unlink(path.c_str());
    return 0;
}
