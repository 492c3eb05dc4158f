// The module's decoder of the daemon's messages, built in with the module's
// sources (the shared library shows only its module record).
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gps_module/GpsiClient.h"
#include "gpsd/tests/GpsiTestSupport.h"
#include "ipc/GpsiProtocol.h"
#include "ipc/IpcMessage.h"
#include "platform/PlatformLog.h"
#include "platform/gpshal/GpsHal.h"

namespace velmora {
namespace {

using testing::CaptureOut;
using testing::Deliver;

std::vector<std::string> g_calls;
std::vector<std::string> g_log;

std::string Call(const char* name, const void* data, size_t length) {
    std::string call = std::string(name) + " " + std::to_string(length) + ",";
    call += data != nullptr ? std::string(static_cast<const char*>(data), length) : "null";
    return call;
}

class Listener : public IOnGpsExtensionMessage {
  public:
    void OnGpsiConnected() override {}
    void OnGpsiDisconnected() override {}
    void OnGpsExtensionMessage(int32_t id, const void* data, uint32_t size) override {
        g_calls.push_back(Call(("ext" + std::to_string(id)).c_str(), data, size));
    }
};

framework::GpsCallbacks g_callbacks = {
    sizeof(framework::GpsCallbacks),
    nullptr,
    nullptr,
    nullptr,
    [](GpsUtcTime, const char* nmea, int length) {
        g_calls.push_back(Call("nmea", nmea, static_cast<size_t>(length)));
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

class GpsiClientDecoding : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view text) {
            g_log.emplace_back(text);
        });
        GpsiClient& client = GpsiClient::Instance();
        client.SetDecodeCallbacks(&g_callbacks);
        client.SetOnGpsExtensionMessage(listener_);
        g_calls.clear();
        g_log.clear();
    }
    void TearDown() override { platform::SetLogSink(nullptr); }

    static int LogCount(const std::string& text) {
        int n = 0;
        for (const std::string& line : g_log) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    Listener listener_;
};

// The two decoders that read a length and then a block of that length: the
// block as stated reaches the framework or the listener; an empty block for
// a nonzero length is refused and reaches nothing.
TEST_F(GpsiClientDecoding, a_block_that_disagrees_with_its_stated_length_is_refused) {
    struct Case {
        const char* name;
        int32_t server;
        int32_t id;
        uint32_t stated;
        const char* block;     // null: an empty block
        const char* expected;  // the call made, or null when refused
        const char* refusal;
    };
    const Case cases[] = {
        {"nmea as stated", gpsi::kServerCallbacks, gpsi::kNmeaCb, 6, "$GPGGA", "nmea 6,$GPGGA",
         nullptr},
        {"nmea: empty block claims 6", gpsi::kServerCallbacks, gpsi::kNmeaCb, 6, nullptr, nullptr,
         "marshal_gps_nmea_cb"},
        {"nmea: none stated, none sent", gpsi::kServerCallbacks, gpsi::kNmeaCb, 0, nullptr,
         "nmea 0,null", nullptr},
        {"extension as stated", gpsi::kServerExtensionOut, 7, 4, "abcd", "ext7 4,abcd", nullptr},
        {"extension: empty block claims 4", gpsi::kServerExtensionOut, 7, 4, nullptr, nullptr,
         "HandleGpsExtensionMessage: IPC Communication Error"},
        {"extension: empty block claims 65536", gpsi::kServerExtensionOut, 7, 65536, nullptr,
         nullptr, "HandleGpsExtensionMessage: IPC Communication Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        g_log.clear();
        CaptureOut out;
        IpcOutgoingMessage message(&out, c.server, c.id);
        if (c.server == gpsi::kServerCallbacks) {
            const int64_t timestamp = 1700000000000;
            message.WriteBytes(&timestamp, sizeof(timestamp));
            message.WriteInt(static_cast<int32_t>(c.stated));
        } else {
            message.WriteInt(gpsi::kNoSlot);
            message.WriteInt(gpsi::kNoSession);
            message.WritePtr(nullptr);
            message.WriteBytes(&c.stated, sizeof(c.stated));
        }
        // As the senders write it: no block after a length of 0.
        if (c.stated != 0) {
            message.WriteBytes(c.block, c.block != nullptr ? c.stated : 0);
        }
        ASSERT_EQ(message.Send(), 0);
        auto incoming = Deliver(out.bytes);
        ASSERT_NE(incoming, nullptr);
        GpsiClient::Instance().HandleIncomingMessage(*incoming);
        if (c.expected != nullptr) {
            EXPECT_EQ(g_calls, std::vector<std::string>{c.expected});
            EXPECT_EQ(LogCount("IPC Communication Error"), 0);
        } else {
            EXPECT_TRUE(g_calls.empty());
            EXPECT_EQ(LogCount("IPC Communication Error"), 1);
            EXPECT_EQ(LogCount(c.refusal), 1);
        }
    }
}

// An answer to a waiting synchronous call whose block is shorter than its
// stated length never reaches the call's answer buffer: the listener refuses
// it before the call's slot is looked at.
TEST_F(GpsiClientDecoding, a_short_answer_to_a_waiting_call_is_refused_before_the_slot_is_used) {
    CaptureOut out;
    IpcOutgoingMessage message(&out, gpsi::kServerExtensionOut, 9);
    message.WriteInt(0);
    message.WriteInt(0);
    message.WritePtr(&out);
    const uint32_t stated = 12;
    message.WriteBytes(&stated, sizeof(stated));
    message.WriteBytes(nullptr, 0);
    ASSERT_EQ(message.Send(), 0);
    auto incoming = Deliver(out.bytes);
    ASSERT_NE(incoming, nullptr);
    GpsiClient::Instance().HandleIncomingMessage(*incoming);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(LogCount("HandleGpsExtensionMessage: IPC Communication Error"), 1);
    EXPECT_EQ(LogCount("Lost IPC response"), 0);
}

}  // namespace
}  // namespace velmora
