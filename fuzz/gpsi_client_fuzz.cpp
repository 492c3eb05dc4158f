// The daemon's messages as the module takes them off its FIFO: read in
// pieces of the size the input's first byte gives, assembled as the pipe
// transport does (a malformed one is dropped and the stream goes on), and
// each complete one of the server ids the module's dispatcher routes to it
// decoded into the framework's callbacks, with the module's traces on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz/FramedPieces.h"
#include "gps_module/GpsiClient.h"
#include "ipc/GpsiProtocol.h"
#include "ipc/IpcMessage.h"
#include "platform/PlatformLog.h"
#include "platform/gpshal/GpsHal.h"

namespace {

using namespace velmora;

volatile uint32_t g_sink = 0;

// The framework reads every block it is handed for the size it was given.
void Touch(const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        sum += bytes[i];
    }
    g_sink = sum;
}

class Listener : public IOnGpsExtensionMessage {
  public:
    void OnGpsiConnected() override {}
    void OnGpsiDisconnected() override {}
    void OnGpsExtensionMessage(int32_t, const void* data, uint32_t size) override {
        Touch(data, size);
    }
};

framework::GpsCallbacks g_callbacks = {
    sizeof(framework::GpsCallbacks),
    [](framework::GpsLocation* location) { Touch(location, sizeof(*location)); },
    [](framework::GpsStatus* status) { Touch(status, sizeof(*status)); },
    [](framework::GpsSvStatus* status) { Touch(status, sizeof(*status)); },
    [](GpsUtcTime, const char* nmea, int length) {
        Touch(nmea, length > 0 ? static_cast<size_t>(length) : 0);
    },
    [](uint32_t) {},
    [] {},
    [] {},
    nullptr,
    [] {},
};
framework::GpsXtraCallbacks g_xtra = {[] {}, nullptr};
framework::AGpsCallbacks g_agps = {[](framework::AGpsStatus* status) { Touch(status, sizeof(*status)); }, nullptr};
framework::GpsNiCallbacks g_ni = {[](framework::GpsNiNotification* n) { Touch(n, sizeof(*n)); }, nullptr};
framework::AGpsRilCallbacks g_ril = {[](uint32_t) {}, [](uint32_t) {}, nullptr};

GpsiClient& Client() {
    static GpsiClient& client = []() -> GpsiClient& {
        // Lines are still formatted, then dropped.
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view) {});
        GpsiClient& c = GpsiClient::Instance();
        c.OnConfig("libgps.conf", 1, "LogEnabled", "true");
        c.SetDecodeCallbacks(&g_callbacks);
        c.SetXtraCallbacks(&g_xtra);
        c.SetAgpsCallbacks(&g_agps);
        c.SetNiCallbacks(&g_ni);
        c.SetRilCallbacks(&g_ril);
        static Listener listener;
        c.SetOnGpsExtensionMessage(listener);
        return c;
    }();
    return client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GpsiClient& client = Client();
    fuzzing::ForEachFramedMessage(data, size, gpsi::kServerCallbacks, gpsi::kServerExtensionOut,
                                  [&](IpcIncomingMessage& m) { client.HandleIncomingMessage(m); });
    return 0;
}
