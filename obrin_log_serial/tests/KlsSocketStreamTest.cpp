#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "obrin_log_serial/Klbs.h"

namespace {

void IgnoreInput(const uint8_t*, uint32_t, void*) {}

void NoteSignal(int) {}

// The downstream stream with one loopback client connected to it. The
// stream's reader is never released, so only the test reads the client side.
class SocketStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KcSocket::OpenSocketServer(0, listening_, 0, 0));
        ASSERT_EQ(listen(listening_, 1), 0);
        const uint16_t port = KcSocket::GetBoundPort(listening_);
        ASSERT_NE(port, 0);
        client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(client_, 0);
        int small = 4096;
        setsockopt(client_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_TRUE(stream_.OpenSocket(listening_, port, IgnoreInput, nullptr));
        // A lost byte shows as a read that never returns; this bounds it.
        timeval limit{20, 0};
        setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    void TearDown() override {
        stream_.Close();
        if (client_ >= 0) {
            close(client_);
        }
        KcSocket::CloseSocketServer(listening_);
    }

    int listening_ = -1;
    int client_ = -1;
    KlsSocketStream stream_;
};

// Signals hit the writer while the client lets the socket fill up, so that
// sends return cut short; every byte still arrives, in order.
TEST_F(SocketStreamTest, a_send_cut_short_by_a_signal_is_completed) {
    struct sigaction interrupt {};
    interrupt.sa_handler = NoteSignal;  // no SA_RESTART: a blocked send returns early
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &interrupt, &previous), 0);

    std::vector<uint8_t> data(8u << 20);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    std::atomic<bool> written{false};
    int result = 0;
    std::thread writer([&] {
        result = stream_.Write(data.data(), static_cast<uint32_t>(data.size()));
        written = true;
    });
    const pthread_t writer_thread = writer.native_handle();

    std::vector<uint8_t> received;
    received.reserve(data.size());
    uint8_t buffer[16384];
    while (received.size() < data.size()) {
        if (!written) {
            pthread_kill(writer_thread, SIGUSR1);
        }
        const ssize_t n = recv(client_, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            break;
        }
        received.insert(received.end(), buffer, buffer + n);
    }
    writer.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(result, static_cast<int>(data.size()));
    ASSERT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
}

TEST_F(SocketStreamTest, a_client_that_went_away_is_dropped_with_one_line) {
    // Reset the connection rather than close it, so sends fail soon.
    linger reset{1, 0};
    setsockopt(client_, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    close(client_);
    client_ = -1;

    const uint8_t record[64] = {1, 2, 3};
    testing::internal::CaptureStderr();
    int tries = 0;
    while (tries < 1000 && stream_.Write(record, sizeof(record)) > 0) {
        ++tries;
    }
    const int after_drop = stream_.Write(record, sizeof(record));
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_LT(tries, 1000) << "sends to a reset connection kept succeeding";
    EXPECT_EQ(after_drop, 0) << "a dropped client is not written to";
    const std::string line = "Dropping the socket client: send failed after 0 of 64 bytes";
    const size_t first = said.find(line);
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find("Dropping the socket client", first + 1), std::string::npos) << said;
}

}  // namespace
