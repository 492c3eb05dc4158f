// The SUPL test log's decoder of the PDUs a session sends and receives:
// each ULP PDU (and the RRLP inside a SUPL POS) decoded into its log lines
// through the daemon's reporter, in a session of the test log.
//
// Input: a mode byte (the caller's view of a network-initiated session),
// then the PDU.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/SuplPlatformReporter.h"
#include "gpsd/supl/SuplSessionLog.h"

namespace {

using namespace velmora;

const std::string& LogPath() {
    static const std::string path = [] {
        char templ[] = "/tmp/supl_log_fuzz.XXXXXX";
        const char* dir = mkdtemp(templ);
        if (dir == nullptr) {
            std::abort();
        }
        HalPlatf::Instance().cLogEnabled = false;
        return std::string(dir) + "/session.log";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string& path = LogPath();
    std::vector<uint8_t> pdu(data + 1, data + size);
    {
        SuplPlatformReporter reporter;
        reporter.EnableTestLog(true);
        reporter.SetSuplLogPath(path.c_str());
        LxSuplReporter& client = reporter;
        client.OpenLogSession(nullptr);
        client.WritePdu(data[0] % 4, pdu.data(), pdu.size());
        client.WriteEvent(24, nullptr, 0);
        reporter.TestLogSessionClose();
    }
    supllog_Reset();
    unlink(path.c_str());
    return 0;
}
