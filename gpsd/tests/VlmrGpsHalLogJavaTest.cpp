// The UDP back end against a test socket on the viewer's fixed address.

#include "gpsd/VlmrGpsHalLogJava.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/tests/LogBackendTestSupport.h"

namespace velmora::testing {
namespace {

// Stands in for the viewer: it binds the fixed address the back end sends to and hands out one
// datagram per call, so packet boundaries stay visible to the tests.
class UdpViewer {
  public:
    UdpViewer() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(kUdpLogServerPort);
        inet_aton(kUdpLogServerIp, &address.sin_addr);
        // A constructor cannot fail a test, so the result is kept for SetUp to assert; the bind
        // fails when the port is already taken.
        bound_ = bind(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0;
        struct timeval timeout {
            10, 0
        };
        // A missing packet then ends as an empty result after 10 seconds instead of hanging the
        // test.
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
    ~UdpViewer() { close(fd_); }
    bool bound() const { return bound_; }

    std::optional<std::string> Receive() {
        // A datagram longer than the buffer is cut without an error, so the spare bytes let a
        // packet somewhat over the limit show its excess.
        std::vector<char> buffer(kUdpLogPacketSize + 16);
        const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
        if (got < 0) {
            return std::nullopt;
        }
        return std::string(buffer.data(), static_cast<size_t>(got));
    }
    // True when nothing arrives within a short look.
    bool Quiet() {
        // Does not wait, and takes a waiting datagram off the socket and drops it. A false result
        // therefore costs a packet, which the drain loop of the heartbeat test relies on.
        std::vector<char> buffer(kUdpLogPacketSize + 16);
        const ssize_t got = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        return got < 0;
    }

  private:
    int fd_ = -1;
    bool bound_ = false;
};

class UdpBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HalPlatf::ResetConfig();
        HalCopyText(HalPlatfConfig::Instance().GpsConfigPath, HalPlatfConfigValues::kPathText,
                    "/system/etc/gpsconfig.xml");
        // Checked before the back end opens, since without the bound socket each expected packet
        // would run into the time-out.
        ASSERT_TRUE(viewer_.bound());
        backend_.Open();
        backend_.SetLogDir("/data/logs");
    }
    void TearDown() override { HalPlatf::ResetConfig(); }

    // Takes exactly two datagrams, the log directory and then the configuration path, so it must
    // be called where the headers are due.
    void ExpectHeaders() {
        EXPECT_EQ(viewer_.Receive().value_or("<none>"), "CD/data/logs");
        EXPECT_EQ(viewer_.Receive().value_or("<none>"), "CX/system/etc/gpsconfig.xml");
    }

    // Declared before the back end and so destroyed after it: the socket is still open while the
    // back end shuts down.
    UdpViewer viewer_;
    VlmrGpsHalLogJava backend_;
};

TEST_F(UdpBackendTest, close_sends_the_headers_the_packet_and_a_packet_for_the_next_letter) {
    WriteLine(backend_, kGpsHalLogLevelWarning, false, "hello %d", 7);
    WriteLine(backend_, kGpsHalLogLevelInfo, false, "~^~raw text\n");
    EXPECT_TRUE(viewer_.Quiet()) << "nothing leaves before the packet is full or closed";
    backend_.Close();

    ExpectHeaders();
    const std::string packet = viewer_.Receive().value_or("");
    ASSERT_GT(packet.size(), 11u + 43u);
    // The packet head is 11 characters, a letter and a ten-digit number.
    EXPECT_EQ(packet.substr(0, 11), "a0000000001");
    const std::string line = packet.substr(11, packet.find('\n') - 11 + 1);
    // "MM-DD HH:MM:SS.mmm   pid   tid W slog    : "
    char pid[8];
    snprintf(pid, sizeof(pid), "%5d", static_cast<int>(getpid()));
    // The time stamp fills positions 0 to 17 and the process number with its two spaces 18 to 24.
    // The thread number ends at 29, and 13 more characters bring the line prefix to 43.
    EXPECT_EQ(line.substr(18, 7), std::string(" ") + pid + " ") << line;
    EXPECT_EQ(line.substr(30), " W slog    : hello 7\n") << line;
    // Text that starts with this mark is passed on as it is, without the 43-character prefix.
    EXPECT_EQ(packet.substr(11 + line.size()), "~^~raw text\n");

    // The close starts the next letter with a packet of its own; the first
    // packet after the close comes behind the headers again.
    EXPECT_EQ(viewer_.Receive().value_or("<none>"), "b0000000002");
    // The number runs on across letters while each close moves the letter: a 1, b 2, b 3, c 4.
    WriteLine(backend_, kGpsHalLogLevelInfo, false, "next");
    backend_.Close();
    ExpectHeaders();
    const std::string next = viewer_.Receive().value_or("");
    EXPECT_EQ(next.substr(0, 11), "b0000000003");
    EXPECT_NE(next.find(" I slog    : next\n"), std::string::npos) << next;
    EXPECT_EQ(viewer_.Receive().value_or("<none>"), "c0000000004");
}

TEST_F(UdpBackendTest, a_line_that_does_not_fit_sends_the_packet_first) {
    const std::string text(250, 'x');
    size_t lines_written = 0;
    // 43 + 250 + 1 bytes per line: the 112th line no longer fits in 32768.
    for (; lines_written < 112; ++lines_written) {
        WriteLine(backend_, kGpsHalLogLevelDebug, false, "%s", text.c_str());
    }
    ExpectHeaders();
    const std::string packet = viewer_.Receive().value_or("");
    EXPECT_EQ(packet.substr(0, 11), "a0000000001");
    // This makes 32645 bytes; one more line of 294 would give 32939, over the limit. The line that
    // does not fit moves whole to the next packet, so this one ends in a newline.
    EXPECT_EQ(packet.size(), 11u + 111u * 294u);
    EXPECT_EQ(packet.back(), '\n');
    backend_.Close();
    // The rest goes out at the close, with no headers in between for the same letter.
    const std::string rest = viewer_.Receive().value_or("");
    EXPECT_EQ(rest.substr(0, 11), "a0000000002");
    EXPECT_EQ(rest.size(), 11u + 294u);
}

// No line is written before the two pairs of headers, so they can only come from the heartbeat,
// and each must arrive within the viewer's 10 seconds.
TEST_F(UdpBackendTest, the_heartbeat_repeats_the_headers_until_turned_off) {
    backend_.SetEnabled(true);
    ExpectHeaders();
    ExpectHeaders();
    backend_.SetEnabled(false);
    // Whatever was in flight drains; then the heartbeat stays silent.
    while (!viewer_.Quiet()) {
    }
    // Turning the heartbeat off does not stop logging: the line still leaves at the close, behind
    // one pair of headers.
    WriteLine(backend_, kGpsHalLogLevelDebug, false, "after");
    backend_.Close();
    ExpectHeaders();
    const std::string packet = viewer_.Receive().value_or("");
    EXPECT_NE(packet.find("slog    : after\n"), std::string::npos);
}

}  // namespace
}  // namespace velmora::testing
