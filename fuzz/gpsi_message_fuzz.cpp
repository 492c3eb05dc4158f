// The module's messages as the daemon takes them off its FIFO: the stream is
// read in pieces of the size the input's first byte gives, every message is
// assembled as the pipe transport does (a malformed one is dropped and the
// stream goes on), and each complete one goes to the daemon's decoder of the
// server ids the dispatcher routes to it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/FramedPieces.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsiServer.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/IVlmrGpsHalLog.h"
#include "ipc/GpsiProtocol.h"
#include "ipc/IpcMessage.h"
#include "ipc/SelectManager.h"
#include "platform/PlatformPath.h"

namespace {

using namespace velmora;

// Every log line is formatted, so that format faults show, and dropped.
class FormattingBackend : public IVlmrGpsHalLog {
  public:
    void WriteLineFmtV(int, const char* format, va_list args, bool) override {
        char text[1024];
        std::vsnprintf(text, sizeof(text), format, args);
    }
};

class NullExtensionHandler : public IGpsiExtensionHandler {
  public:
    void OnGpsExtensionMessage(int32_t, const void* data, uint32_t size) override {
        // The block must be readable for the length the decoder hands on.
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < size; ++i) {
            sum += bytes[i];
        }
        sink = sum;
    }
    volatile uint32_t sink = 0;
};

const GpsInterface kTable = {sizeof(GpsInterface),
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr};

GpsiServer& Server() {
    static GpsiServer* server = [] {
        char templ[] = "/tmp/gpsi_message_fuzz.XXXXXX";
        const char* root = mkdtemp(templ);
        if (root == nullptr) {
            std::abort();
        }
        setenv(platform::kPlatformRootVariable, root, 1);
        mkdir((std::string(root) + "/data").c_str(), 0700);
        mkdir((std::string(root) + "/data/gps").c_str(), 0700);
        static FormattingBackend backend;
        GpsHalSetLogBackend(&backend);
        HalPlatf::Instance().cLogEnabled.store(true);
        HalPlatfConfig::Instance().HalLogLevel.store(kGpsHalLogLevelDebug);
        static SelectManager loop("FuzzMain");
        if (loop.Init() != 0) {
            std::abort();
        }
        static GpsiServer instance;
        if (instance.Init(&loop, &kTable, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) {
            std::abort();
        }
        static NullExtensionHandler handler;
        instance.SetOnGpsExtensionMessage(&handler);
        return &instance;
    }();
    return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GpsiServer& server = Server();
    fuzzing::ForEachFramedMessage(data, size, gpsi::kServerGpsInterface, gpsi::kServerExtensionIn,
                                  [&](IpcIncomingMessage& m) { server.HandleIncomingMessage(m); });
    return 0;
}
