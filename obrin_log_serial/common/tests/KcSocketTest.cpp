/*
 * Checks the socket wrapper against real TCP connections on loopback. The tests open a listening
 * descriptor, connect a client from a second thread because the accepting call blocks, and join
 * that thread before looking at the client's state. The rest covers the edges: closed sockets, a
 * port already taken, waits that time out or are stopped, and a connect still in progress. Split
 * waits are tested without a network, through a subclass that scripts the results of Wait.
 */
#include "obrin_log_serial/common/KcSocket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace {

// Owns one server descriptor for the length of a test. Port 0 lets the kernel pick a free port, so
// the real number has to be read back before a client can connect. The constructor uses EXPECT
// because the fatal ASSERT macros cannot be used there; tests that depend on the values check fd
// and port themselves.
class ListeningSocket {
public:
    ListeningSocket() {
        EXPECT_TRUE(KcSocket::OpenSocketServer(0, fd, 16384, 262144));
        port = KcSocket::GetBoundPort(fd);
        // OpenServer listens only when it is called, and the clients of these
        // tests connect from another thread that may run first: listening
        // here already keeps such a connect from being refused (after which
        // the accept would wait for ever).
        EXPECT_EQ(listen(fd, 0), 0);
    }
    ~ListeningSocket() { KcSocket::CloseSocketServer(fd); }
    int fd = -1;
    uint16_t port = 0;
};

// TCP keeps no message borders, so one Write may arrive in several parts and the loop collects
// until count bytes are there. A result of 0 or less ends it early, which turns a closed peer into
// a short string and a failed comparison instead of an endless loop.
std::string ReadAll(KcSocket& socket, size_t count) {
    std::string got;
    while (got.size() < count) {
        char buffer[256];
        int n = socket.Read(buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

TEST(KcSocket, server_accepts_one_client_at_a_time_on_one_listening_socket) {
    ListeningSocket server;
    ASSERT_GE(server.fd, 0);
    ASSERT_NE(server.port, 0);
    // The second round shows that closing an accepted connection leaves the listening descriptor
    // usable.
    for (int round = 0; round < 2; ++round) {
        KcSocket accepted;
        KcSocket client;
        std::thread connector([&] {
            EXPECT_TRUE(client.OpenClient(server.port, htonl(INADDR_LOOPBACK), 0, 0))
                << client.m_error;
        });
        ASSERT_TRUE(accepted.OpenServer(server.fd, 16384, 262144)) << accepted.m_error;
        // The connector thread writes the client's fields; joining it puts those writes before the
        // reads below.
        connector.join();
        EXPECT_EQ(accepted.m_peerAddress, "127.0.0.1");
        EXPECT_EQ(client.m_peerAddress, "127.0.0.1");
        EXPECT_EQ(accepted.Write("down", 4), 4);
        EXPECT_EQ(ReadAll(client, 4), "down");
        EXPECT_EQ(client.Write("up", 2), 2);
        EXPECT_EQ(ReadAll(accepted, 2), "up");
        client.Close();
        char buffer[8];
        // The two bytes sent earlier are already consumed, so this read meets the end of the
        // stream, reported as 0.
        EXPECT_EQ(accepted.Read(buffer, sizeof(buffer)), 0) << "peer closed";
        accepted.Close();
        EXPECT_EQ(accepted.m_peerAddress, "");
        EXPECT_FALSE(accepted.IsOpen());
    }
}

TEST(KcSocket, listening_socket_is_on_loopback_unless_told_otherwise) {
    ListeningSocket server;
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    ASSERT_EQ(getsockname(server.fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
    EXPECT_EQ(local.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    int any = -1;
    ASSERT_TRUE(KcSocket::OpenSocketServer(0, any, 0, 0, htonl(INADDR_ANY)));
    // getsockname overwrites length with the size it stored, so it is set again before the second
    // call.
    length = sizeof(local);
    ASSERT_EQ(getsockname(any, reinterpret_cast<sockaddr*>(&local), &length), 0);
    EXPECT_EQ(local.sin_addr.s_addr, htonl(INADDR_ANY));
    KcSocket::CloseSocketServer(any);
    EXPECT_EQ(any, -1);
}

TEST(KcSocket, bind_failure_leaves_the_descriptor_to_close) {
    ListeningSocket first;
    // On Linux two sockets that allow address reuse may share a port while neither listens. A
    // listening first socket makes the second bind fail either way.
    ASSERT_TRUE(listen(first.fd, 1) == 0);
    int second = -1;
    EXPECT_FALSE(KcSocket::OpenSocketServer(first.port, second, 0, 0));
    // The descriptor was created before the bind failed and is handed back, so the caller still
    // has to close it; closing resets it to -1.
    EXPECT_GE(second, 0);
    KcSocket::CloseSocketServer(second);
    EXPECT_EQ(second, -1);
}

TEST(KcSocket, closed_socket_operations_fail_without_blocking) {
    KcSocket socket;
    EXPECT_FALSE(socket.OpenServer(-1, 0, 0));
    EXPECT_EQ(socket.Write("abc", 3), 0);
    char buffer[4];
    // Read gives 0 here as well as at a peer's close, so the value alone does not tell the two
    // apart.
    EXPECT_EQ(socket.Read(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(socket.Wait(KcSocket::kWaitRead, 10), -1);
    EXPECT_EQ(socket.m_error, "Wait failed as socket not open.");
    EXPECT_FALSE(socket.OpenClient(1, htonl(INADDR_LOOPBACK), 0, 0));
    // rfind with start position 0 can match at the front only, which makes this a prefix test; the
    // rest of the message is left open.
    EXPECT_EQ(socket.m_error.rfind("Failed to connect to socket (", 0), 0u) << socket.m_error;
}

TEST(KcSocket, write_of_nothing_returns_zero_and_waits_report_readiness) {
    ListeningSocket server;
    KcSocket accepted;
    KcSocket client;
    std::thread connector([&] { client.OpenClient(server.port, htonl(INADDR_LOOPBACK), 0, 0); });
    ASSERT_TRUE(accepted.OpenServer(server.fd, 0, 0));
    connector.join();
    EXPECT_EQ(accepted.Write("", 0), 0);
    EXPECT_EQ(accepted.Wait(KcSocket::kWaitRead, 0), 0);
    EXPECT_EQ(accepted.m_error, "Wait on socket timed out (0ms).");
    // The result is a mask of ready directions: 1 for reading, 2 for writing. An idle connection
    // can be written to, giving 2, and once "x" has arrived the combined wait gives 3.
    EXPECT_EQ(accepted.Wait(KcSocket::kWaitWrite, 1000), 2);
    EXPECT_EQ(accepted.m_error, "");
    ASSERT_EQ(client.Write("x", 1), 1);
    EXPECT_EQ(accepted.Wait(KcSocket::kWaitRead | KcSocket::kWaitWrite, 10000), 3);

    KcSocket idle;
    KcSocket* sockets[3] = {&accepted, nullptr, &idle};
    KcSocket other_client;
    KcSocket other;
    std::thread second([&] { other_client.OpenClient(server.port, htonl(INADDR_LOOPBACK), 0, 0); });
    ASSERT_TRUE(other.OpenServer(server.fd, 0, 0));
    second.join();
    sockets[2] = &other;
    // The array is both input and output. Null entries are accepted, entries without data are
    // replaced by null, and ready ones stay with m_dataReady set. Here accepted still holds the
    // unread "x" and other has nothing, so the count is 1.
    EXPECT_EQ(KcSocket::WaitForData(sockets, 3), 1);
    EXPECT_EQ(sockets[0], &accepted);
    EXPECT_TRUE(accepted.m_dataReady);
    EXPECT_EQ(sockets[2], nullptr);
    EXPECT_FALSE(other.m_dataReady);
}

// Stands in for the blocking wait: it notes each requested time and reports an event on slice
// number event_at_slice, counted from 1. The default -1 becomes the largest size_t, which the
// count does not reach, so each slice looks like a time-out.
class RecordingWaitSocket : public KcSocket {
public:
    int Wait(int, uint32_t milliseconds) override {
        slices.push_back(milliseconds);
        return slices.size() == static_cast<size_t>(event_at_slice) ? 1 : 0;
    }
    std::vector<uint32_t> slices;
    int event_at_slice = -1;
};

TEST(KcSocket, split_wait_cuts_the_time_into_slices) {
    std::atomic<bool> stop{false};
    RecordingWaitSocket socket;
    EXPECT_EQ(socket.SplitWait(KcSocket::kWaitRead, 1000, stop, 300), 0);
    EXPECT_EQ(socket.slices, (std::vector<uint32_t>{300, 300, 300, 100}));
    // The text names the whole 1000 ms, not the last slice of 100 ms.
    EXPECT_EQ(socket.m_error, "Wait on socket timed out (1000ms).");

    RecordingWaitSocket early;
    early.event_at_slice = 2;
    EXPECT_EQ(early.SplitWait(KcSocket::kWaitRead, 1000, stop, 300), 1);
    EXPECT_EQ(early.slices.size(), 2u);

    stop = true;
    RecordingWaitSocket stopped;
    // The stop flag is looked at before the first slice, so no wait is made. The result -2 differs
    // from 0 for a time-out and -1 for an error.
    EXPECT_EQ(stopped.SplitWait(KcSocket::kWaitRead, 1000, stop, 300), -2);
    EXPECT_TRUE(stopped.slices.empty());
}

}  // namespace

// A connect() cut short by a signal keeps running in the kernel; its outcome
// must be collected, not asked for again (which only answers EALREADY). A
// non-blocking connect leaves the socket in that same state.
TEST(KcSocket, connect_under_way_is_waited_for_and_its_outcome_reported) {
    ListeningSocket listening;
    int unused = -1;
    ASSERT_TRUE(KcSocket::OpenSocketServer(0, unused, 0, 0));  // bound, never listening
    // Holding the port bound without listening keeps it reserved, so a connect to it is refused.
    uint16_t refusing_port = KcSocket::GetBoundPort(unused);
    struct Case {
        uint16_t port;
        int expected;
    } cases[] = {{listening.port, 0}, {refusing_port, ECONNREFUSED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(c.port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int rc = connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote));
        int outcome = rc == 0 ? 0 : errno;
        // On loopback the connect may also succeed or fail at once; then errno already holds the
        // outcome and there is nothing to wait for.
        if (outcome == EINPROGRESS) {
            outcome = KcSocket::FinishConnect(fd);
        }
        EXPECT_EQ(outcome, c.expected);
        // Once finished, a second wait reports the same settled state.
        if (c.expected == 0) {
            EXPECT_EQ(KcSocket::FinishConnect(fd), 0);
        }
        close(fd);
    }
    KcSocket::CloseSocketServer(unused);
}
