// The daemon's chip receive path as the serial port delivers it: the
// chip's bytes written to a pseudo-terminal in pieces, read by the port's
// select handler in reads of at most its buffer, and handed to the chip
// link, which frames, checks and dispatches them. Every byte must reach the
// link once, in order.
//
// Input: the size of the writes less one, then the chip's bytes.
#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/ChipLink.h"
#include "fuzz/FuzzEngineHost.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsSerialCom.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/IVlmrGpsHalLog.h"
#include "platform/PlatformLog.h"
#include "testsupport/PtyPair.h"

namespace {

using namespace velmora;

class QuietBackend : public IVlmrGpsHalLog {
  public:
    void WriteLineFmtV(int, const char*, va_list, bool) override {}
};

class LinkSink : public IGpsChipDataSink {
  public:
    explicit LinkSink(fuzzing::Link& link) : link_(link) {}
    void ChipData(const uint8_t* bytes, uint16_t length) override {
        if (length == 0 || length > GpsSerialCom::kReceiveBufferSize) {
            std::abort();
        }
        received.append(reinterpret_cast<const char*>(bytes), length);
        link_.router.ParseChipData(bytes, length);
        uint32_t start = 0;
        uint32_t end = 0;
        link_.pump.Run(&start, &end);
    }
    std::string received;

  private:
    fuzzing::Link& link_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzEngine engine;
    static const bool quiet = [] {
        static QuietBackend backend;
        GpsHalSetLogBackend(&backend);
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view) {});
        return true;
    }();
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    testsupport::PtyPair pty;
    HalCopyText(HalPlatf::Instance().acPortName, HalPlatfValues::kShortText,
                pty.slave_path().c_str());
    fuzzing::Link link;
    LinkSink sink(link);
    GpsSerialCom com;
    com.Init(&sink);
    if (com.Open() != 1) {
        std::abort();
    }
    for (size_t at = 0; at < bytes.size(); at += piece) {
        if (!pty.Write(bytes.substr(at, piece))) {
            std::abort();
        }
        // Everything written so far is read before the next piece goes.
        while (sink.received.size() < at + std::min(piece, bytes.size() - at)) {
            pollfd watch{com.fd(), POLLIN, 0};
            if (poll(&watch, 1, 1000) != 1) {
                std::abort();
            }
            com.OnSelect(com.fd(), true, false, false, nullptr);
        }
    }
    if (sink.received != bytes) {
        std::abort();
    }
    com.Close();
    return 0;
}
