/*
 * Drives Connection through a real select loop against real peers on the loopback interface: an
 * openssl s_server process for TLS and a bare listening socket for plain TCP. Each test starts a
 * peer, calls Connect, and pumps the loop until the Listener has recorded the event it waits for.
 * The recorded order of events, the close reasons and the results of Read are then compared. The
 * certificates are generated on first use and shared by the tests, while loop, timers, resolver
 * and connection are fresh for each test.
 */
#include "ipc/Connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/Dns.h"
#include "ipc/SelectManager.h"
#include "ipc/SslLib.h"
#include "ipc/TimerManager.h"
#include "ipc/tests/IpcTestLog.h"
#include "ipc/tests/IpcTestLoop.h"
#include "testsupport/TempDir.h"

extern char** environ;

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Test certificates, made once with the openssl command line tool.
class Certificates {
  public:
    static Certificates& Get() {
        // Built on first use and kept until the process ends, so tests without TLS don't pay for
        // key generation unless another test has needed it.
        static Certificates certificates;
        return certificates;
    }
    std::string Path(const std::string& name) const { return dir_.Sub(name); }
    bool ok() const { return ok_; }

  private:
    Certificates() {
        const std::string d = dir_.path();
        // With set -e the first openssl command that fails ends the script with an error, which
        // makes ok_ false. The output is kept in make.log beside the certificates.
        std::string script = "set -e; cd '" + d + "'\n";
        script += MakeCa("ca") + MakeCa("otherca");
        // The common name is deliberately wrong here, so a connection to localhost succeeds just
        // when the subjectAltName is what gets matched.
        script += MakeServer("good", "ca", "wrong.test", "DNS:localhost");
        script += MakeServer("cnonly", "ca", "localhost", "");
        script += MakeServer("othername", "ca", "localhost", "DNS:other.test");
        script += MakeServer("untrusted", "otherca", "localhost", "DNS:localhost");
        dir_.WriteFile("make.sh", script);
        ok_ = std::system(("sh '" + d + "/make.sh' > '" + d + "/make.log' 2>&1").c_str()) == 0;
    }
    // -nodes leaves the key without a passphrase, so later commands can use it with nobody there
    // to type one.
    static std::string MakeCa(const std::string& name) {
        return "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
               "-keyout " +
               name + ".key -out " + name + ".pem -subj '/CN=" + name +
               " test authority' -days 2\n";
    }
    // An empty san leaves the subjectAltName line out of the extension file, which yields a
    // certificate that names its host by common name alone. The CA must have been made earlier in
    // the script, since its key signs the request.
    static std::string MakeServer(const std::string& name, const std::string& ca,
                                  const std::string& cn, const std::string& san) {
        std::string lines =
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name +
            ".key -out " + name + ".csr -subj '/CN=" + cn + "'\n";
        lines += "printf 'basicConstraints=CA:FALSE\\n" +
                 (san.empty() ? std::string() : "subjectAltName=" + san) + "\\n' > " + name +
                 ".ext\n";
        lines += "openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
                 ".key -CAcreateserial -out " + name + ".pem -days 2 -extfile " + name + ".ext\n";
        return lines;
    }

    testsupport::TempDir dir_;
    bool ok_ = false;
};

// A real `openssl s_server` on a loopback port of its own choosing; the
// test writes to its input and reads what it prints.
class TlsServer {
  public:
    explicit TlsServer(std::vector<std::string> options) {
        int input[2];
        int output[2];
        if (pipe(input) != 0 || pipe(output) != 0) {
            return;
        }
        // Port 0 lets the kernel pick a free port, which WaitForPort later reads from the output.
        // With -naccept 1 the server ends after one connection, so every connection needs a server
        // of its own.
        std::vector<std::string> args = {"openssl",     "s_server", "-accept",
                                         "127.0.0.1:0", "-naccept", "1"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& arg : args) {
            // These pointers lead into the strings of args, which must stay unchanged until the
            // process has been spawned.
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        // The child must not keep the test's ends of the pipes. If it held the write end of its
        // own input, it would not see end of file there when the test closes its end.
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        if (posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        // The parent has to drop its copy of the write end, or read would not return 0 after the
        // server is gone and the reader thread would never finish.
        close(output[1]);
        input_ = input[1];
        output_fd_ = output[0];
        // Reading all the time keeps the server from blocking on a full pipe. The thread shares
        // output_ with the test, hence the mutex.
        reader_ = std::thread([this] {
            char buffer[4096];
            ssize_t got;
            while ((got = read(output_fd_, buffer, sizeof(buffer))) > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                output_.append(buffer, static_cast<size_t>(got));
            }
        });
    }
    ~TlsServer() {
        // The order matters: killing the server closes the write end of its output, which ends the
        // reader's loop, so join returns. The descriptor is closed after that because the reader
        // uses it until then.
        Kill();
        if (input_ >= 0) {
            close(input_);
        }
        reader_.join();
        close(output_fd_);
    }
    // The port it listens on, once it printed it.
    int WaitForPort() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = Output();
            const size_t at = text.find("ACCEPT 127.0.0.1:");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                return atoi(text.c_str() + at + strlen("ACCEPT 127.0.0.1:"));
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }
    void Send(const std::string& text) {
        // A failed ASSERT leaves Send but not the calling test, which continues and fails later
        // when the text doesn't arrive.
        ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::string Output() {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_;
    }
    // SIGKILL gives the server no chance to send a TLS close notice. waitpid reaps the process,
    // and resetting pid_ turns a second call, such as the one from the destructor, into a no-op.
    void Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_fd_ = -1;
    std::mutex mutex_;
    std::string output_;
    std::thread reader_;
};

// Records the connection's events and what it read.
class Listener : public IConnectionEvents {
  public:
    void OnTcpConnected(IConnection*) override { events.push_back("tcp"); }
    void OnConnected(IConnection*) override { events.push_back("connected"); }
    void OnDataAvailable(IConnection* connection) override {
        // With reading switched off the data stays in the connection, and no result is recorded.
        if (!read_on_data) {
            return;
        }
        char buffer[16384];
        const int got = connection->Read(buffer, sizeof(buffer));
        if (got > 0) {
            received.append(buffer, static_cast<size_t>(got));
        }
        // Positive counts are stored as 1, so tests can tell data, orderly close (0) and error
        // (-1) apart without depending on how the bytes were split over the reads.
        read_results.push_back(got > 0 ? 1 : got);
    }
    void OnConnectionClosed(IConnection*, int reason) override {
        events.push_back("closed " + std::to_string(reason));
    }
    bool Has(const std::string& event) const {
        for (const std::string& e : events) {
            if (e == event) {
                return true;
            }
        }
        return false;
    }
    bool Closed() const {
        for (const std::string& e : events) {
            // Matches the start of the text, as the reason number follows: "closed 0" and "closed
            // 3" both count.
            if (e.rfind("closed", 0) == 0) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> events;
    std::string received;
    std::vector<int> read_results;
    bool read_on_data = true;
};

// The members are destroyed in reverse order of declaration, so loop_ outlives the timers, the
// resolver and the connection that were given a pointer to it.
class ConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Writing to a socket or pipe whose other end is gone raises SIGPIPE, which would end the
        // whole test run. Ignored, it shows up as a failed write instead.
        signal(SIGPIPE, SIG_IGN);
        // The loop has to be initialized before the objects that are handed to it below.
        ASSERT_EQ(loop_.Init(), 0);
        ASSERT_EQ(loop_.AddSelectHandler(&ticker_), 0);
        ASSERT_EQ(timers_.Init(), 0);
        ASSERT_EQ(dns_.Init(&loop_), 0);
        ASSERT_EQ(connection_.Init(&loop_, &listener_), 0);
    }
    void TearDown() override {
        // Closed before the context it was connected with is released and before the listener is
        // destroyed.
        connection_.Close();
        if (context_ != nullptr) {
            SSL_CTX_free(context_);
        }
    }
    bool Pump(const std::function<bool()>& done) { return testing::PumpUntil(loop_, done); }
    int Connect(const char* host, int port, bool tls) {
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value.
        EXPECT_EQ(dns_.SetFqdn(host, port), 0);
        // An existing context is kept, so a test can prepare its own in context_ before it calls
        // Connect. Plain connections pass null for the context.
        if (tls && context_ == nullptr) {
            EXPECT_TRUE(Certificates::Get().ok());
            context_ = SslLib::CreateClientContext(Certificates::Get().Path("ca.pem").c_str());
            EXPECT_NE(context_, nullptr);
        }
        return connection_.Connect(&dns_, tls ? context_ : nullptr, nullptr);
    }
    std::vector<std::string> ServerCert(const std::string& name) {
        return {"-cert", Certificates::Get().Path(name + ".pem"), "-key",
                Certificates::Get().Path(name + ".key")};
    }

    testing::CapturedIpcLog log_;
    testing::LoopTicker ticker_;
    SelectManager loop_{"ConnectionLoop"};
    TimerManager timers_{&loop_};
    Dns dns_;
    Listener listener_;
    Connection connection_;
    SSL_CTX* context_ = nullptr;
};

TEST_F(ConnectionTest, tls_connects_verifies_and_carries_data_both_ways) {
    ASSERT_TRUE(Certificates::Get().ok());
    TlsServer server(ServerCert("good"));
    const int port = server.WaitForPort();
    ASSERT_GT(port, 0) << server.Output();
    ASSERT_EQ(Connect("localhost", port, true), 0);
    // Connect has merely begun the name lookup; the later states need the loop to run.
    EXPECT_EQ(connection_.state(), Connection::kResolving);
    // Waiting for a close as well ends the pump as soon as the attempt fails, and the next check
    // then shows which events came instead.
    ASSERT_TRUE(Pump([&] { return listener_.Has("connected") || listener_.Closed(); }))
        << server.Output();
    EXPECT_EQ(listener_.events, (std::vector<std::string>{"tcp", "connected"}));
    // The refused second Connect must leave the running connection alone, which the data exchange
    // below confirms.
    EXPECT_EQ(connection_.Connect(&dns_, context_, nullptr), -1) << "already in use";
    EXPECT_EQ(log_.Count("Connection is already in use, close it first."), 1);

    const std::string hello = "hello from the client\n";
    ASSERT_EQ(connection_.Write(hello.data(), hello.size()), 0);
    // s_server prints what it receives, so the client's text turns up in its output.
    ASSERT_TRUE(Pump([&] { return server.Output().find(hello) != std::string::npos; }))
        << server.Output();
    server.Send("hello from the server\n");
    ASSERT_TRUE(Pump(
        [&] { return listener_.received.find("hello from the server\n") != std::string::npos; }));
    EXPECT_EQ(connection_.state(), Connection::kConnected);

    // Killed server: the connection ends without the peer's close notice.
    server.Kill();
    ASSERT_TRUE(Pump([&] { return listener_.Closed(); }));
    EXPECT_EQ(listener_.events.back(), "closed 0");
    // The cut-off stream reads as -1 although the close reason is 0, the same reason as after an
    // orderly close. Just the read result tells the two apart.
    EXPECT_EQ(listener_.read_results.back(), -1);
    EXPECT_EQ(connection_.state(), Connection::kClosed);
}

TEST_F(ConnectionTest, orderly_tls_close_by_the_server_reads_0_and_closes_with_reason_0) {
    ASSERT_TRUE(Certificates::Get().ok());
    std::vector<std::string> options = ServerCert("good");
    // With -www the server answers an HTTP request with a status page and then closes the TLS
    // session properly, which gives the test an orderly close.
    options.push_back("-www");
    TlsServer server(options);
    const int port = server.WaitForPort();
    ASSERT_GT(port, 0) << server.Output();
    ASSERT_EQ(Connect("localhost", port, true), 0);
    ASSERT_TRUE(Pump([&] { return listener_.Has("connected") || listener_.Closed(); }));
    // The empty line ends the request; without it the server would go on waiting for more headers.
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(connection_.Write(request.data(), request.size()), 0);
    ASSERT_TRUE(Pump([&] { return listener_.Closed(); }));
    EXPECT_NE(listener_.received.find("HTTP/1.0 200 ok"), std::string::npos) << listener_.received;
    EXPECT_EQ(listener_.events.back(), "closed 0");
    EXPECT_EQ(listener_.read_results.back(), 0) << "the peer's close reads as 0";
    EXPECT_EQ(log_.Count("Connection closed by peer"), 1);
}

TEST_F(ConnectionTest, server_certificates_are_checked_against_ca_and_host_name) {
    ASSERT_TRUE(Certificates::Get().ok());
    struct Case {
        const char* certificate;
        bool connects;
        long verify_result;
    };
    // Each row pairs a certificate with the expected outcome for the host name localhost. The two
    // bad ones fail for different reasons, so a check of the CA alone or of the name alone would
    // let one of them through.
    const Case cases[] = {
        {"good", true, X509_V_OK},    // subjectAltName names the host
        {"cnonly", true, X509_V_OK},  // no subjectAltName: the common name counts
        {"othername", false,
         X509_V_ERR_HOSTNAME_MISMATCH},  // subjectAltName wins over the common name
        {"untrusted", false, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
    };
    for (const Case& c : cases) {
        // A new connection, listener, resolver and server serve each case, so events and verify
        // results can't carry over. The client context is made once and shared.
        Listener listener;
        Connection connection;
        ASSERT_EQ(connection.Init(&loop_, &listener), 0);
        TlsServer server(ServerCert(c.certificate));
        const int port = server.WaitForPort();
        ASSERT_GT(port, 0) << server.Output();
        Dns dns;
        ASSERT_EQ(dns.Init(&loop_), 0);
        ASSERT_EQ(dns.SetFqdn("localhost", port), 0);
        if (context_ == nullptr) {
            context_ = SslLib::CreateClientContext(Certificates::Get().Path("ca.pem").c_str());
        }
        ASSERT_EQ(connection.Connect(&dns, context_, nullptr), 0);
        ASSERT_TRUE(Pump([&] { return listener.Has("connected") || listener.Closed(); }))
            << c.certificate;
        EXPECT_EQ(listener.Has("connected"), c.connects) << c.certificate;
        // Even a rejected certificate is preceded by "tcp", as the handshake starts after the TCP
        // connection is up.
        EXPECT_EQ(listener.events[0], "tcp") << c.certificate;
        if (!c.connects) {
            // Reason 3 is the same for both failures; verify_result tells them apart.
            EXPECT_EQ(listener.events.back(), "closed 3") << c.certificate;
            EXPECT_EQ(connection.verify_result(), c.verify_result) << c.certificate;
        }
        // The good cases are still connected here, so they are closed before the listener and
        // resolver they point to go out of scope.
        connection.Close();
    }
    // Counted over all four cases: "othername" logs it, while "untrusted" fails on its issuer.
    EXPECT_EQ(log_.Count("Server certificate verification failed: hostname mismatch"), 1);
}

TEST_F(ConnectionTest, the_host_name_is_sent_as_sni) {
    ASSERT_TRUE(Certificates::Get().ok());
    // Without the name the server would present the certificate for another host.
    std::vector<std::string> options = ServerCert("othername");
    // s_server switches to the second certificate when the client asks for localhost. The default
    // one is "othername", which the certificate test shows to be rejected, so a successful
    // connection proves that the name was sent.
    for (const std::string& option : {std::string("-servername"), std::string("localhost"),
                                      std::string("-cert2"), Certificates::Get().Path("good.pem"),
                                      std::string("-key2"), Certificates::Get().Path("good.key")}) {
        options.push_back(option);
    }
    TlsServer server(options);
    const int port = server.WaitForPort();
    ASSERT_GT(port, 0) << server.Output();
    ASSERT_EQ(Connect("localhost", port, true), 0);
    ASSERT_TRUE(Pump([&] { return listener_.Has("connected") || listener_.Closed(); }))
        << server.Output();
    EXPECT_TRUE(listener_.Has("connected")) << server.Output();
}

TEST_F(ConnectionTest, servers_older_than_tls_1_2_are_refused) {
    ASSERT_TRUE(Certificates::Get().ok());
    std::vector<std::string> options = ServerCert("good");
    // OpenSSL's default security level can rule out TLS 1.1 by itself. Level 0 lets the server
    // really offer it, so the refusal comes from the client.
    for (const char* option : {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}) {
        options.push_back(option);
    }
    TlsServer server(options);
    const int port = server.WaitForPort();
    ASSERT_GT(port, 0) << server.Output();
    // A context that would allow old versions still gets TLS 1.2 at least.
    context_ = SslLib::CreateClientContext(Certificates::Get().Path("ca.pem").c_str());
    // Connect keeps a context that is already set, so this loosened one is used. The refusal then
    // shows that the connection enforces its own minimum and doesn't rely on the context.
    SSL_CTX_set_min_proto_version(context_, TLS1_VERSION);
    ASSERT_EQ(Connect("localhost", port, true), 0);
    ASSERT_TRUE(Pump([&] { return listener_.Closed(); }));
    // The TCP connection comes up first and the handshake then fails, with the same reason 3 as a
    // bad certificate.
    EXPECT_EQ(listener_.events, (std::vector<std::string>{"tcp", "closed 3"}));
}

// A loopback listener that accepts in the test and never reads by itself.
class PlainServer {
  public:
    explicit PlainServer(int backlog = 4, int receive_buffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0) {
            // Set before listen, because accepted sockets take their receive buffer size from the
            // listening one. A small buffer makes the client's writes back up early.
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the zeroed address is 0, so the kernel chooses one, and getsockname reads it
        // back.
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        listen(fd_, backlog);
    }
    ~PlainServer() {
        if (peer_ >= 0) {
            close(peer_);
        }
        close(fd_);
    }
    int port() const { return port_; }
    int fd() const { return fd_; }
    // The kernel completes connections in the listen queue, so a client can be connected before
    // this is called. The server owns the accepted socket and keeps track of one at a time.
    int Accept() {
        peer_ = accept(fd_, nullptr, nullptr);
        return peer_;
    }
    int peer() const { return peer_; }
    void ClosePeer() {
        close(peer_);
        // Marks the peer as closed, so the destructor doesn't close the descriptor number again
        // after it may have been reused.
        peer_ = -1;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    int peer_ = -1;
};

TEST_F(ConnectionTest, plain_tcp_connects_in_one_event_and_carries_data_both_ways) {
    PlainServer server;
    ASSERT_EQ(Connect("localhost", server.port(), false), 0);
    ASSERT_TRUE(Pump([&] { return listener_.Has("connected") || listener_.Closed(); }));
    // Without TLS there is no handshake to wait for, but both events are still reported, in the
    // same order.
    EXPECT_EQ(listener_.events, (std::vector<std::string>{"tcp", "connected"}));
    ASSERT_GE(server.Accept(), 0);
    ASSERT_EQ(connection_.Write("ping", 4), 0);
    char buffer[8] = {};
    // MSG_WAITALL waits for all four bytes, so the check doesn't depend on how TCP split them.
    ASSERT_EQ(recv(server.peer(), buffer, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    ASSERT_EQ(send(server.peer(), "pong", 4, 0), 4);
    ASSERT_TRUE(Pump([&] { return listener_.received == "pong"; }));
    server.ClosePeer();
    ASSERT_TRUE(Pump([&] { return listener_.Closed(); }));
    EXPECT_EQ(listener_.events.back(), "closed 0");
    EXPECT_EQ(listener_.read_results.back(), 0);
    // A second 0 would mean that the connection went on reporting data after the end of the
    // stream.
    EXPECT_EQ(std::count(listener_.read_results.begin(), listener_.read_results.end(), 0), 1)
        << "0 is read once";
    // Once closed, both calls fail with -1; the 0 for end of stream is not repeated.
    EXPECT_EQ(connection_.Read(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(connection_.Write("x", 1), -1);
}

TEST_F(ConnectionTest, failures_report_their_reason) {
    // A port nobody listens on.
    int refused_port;
    {
        PlainServer gone;
        refused_port = gone.port();
        close(gone.fd());
    }
    struct Case {
        const char* host;
        int port;
        const char* closed;
    };
    // The top-level domain .invalid is reserved and doesn't resolve, so the second case ends at
    // the lookup and its port plays no part.
    for (const Case& c : {Case{"localhost", refused_port, "closed 4"},
                          Case{"no-such-host.invalid", 80, "closed 1"}}) {
        Listener listener;
        Connection connection;
        Dns dns;
        ASSERT_EQ(dns.Init(&loop_), 0);
        ASSERT_EQ(connection.Init(&loop_, &listener), 0);
        ASSERT_EQ(dns.SetFqdn(c.host, c.port), 0);
        ASSERT_EQ(connection.Connect(&dns, nullptr, nullptr), 0);
        ASSERT_TRUE(Pump([&] { return listener.Closed(); })) << c.host;
        // The close is the sole event: no "tcp" comes first, since no connection was made in
        // either case.
        EXPECT_EQ(listener.events, std::vector<std::string>{c.closed}) << c.host;
        EXPECT_EQ(connection.state(), Connection::kClosed);
    }
    EXPECT_GE(log_.Count(", connection refused."), 1);
}

// Plays the user of a connection that gives up after a time limit. Close is called from inside a
// timer handler, so it runs during a pass of the loop. The connection is borrowed and must outlive
// the timer.
class CloseOnTimeout : public ITimerEvents {
  public:
    explicit CloseOnTimeout(Connection* connection) : connection_(connection) {}
    void OnTimeout() override {
        fired = true;
        connection_->Close();
    }
    bool fired = false;

  private:
    Connection* connection_;
};

TEST_F(ConnectionTest, a_connect_that_hangs_is_ended_by_the_users_timer) {
    // A listener whose accept queue is full drops further connection attempts.
    PlainServer server(0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, because connect would otherwise hang here as soon as the queue is full.
        // The result is ignored, since an attempt still in progress is expected.
        const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(server.port()));
        connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        fillers.push_back(filler);
    }
    // Gives the kernel time to finish the fillers' handshakes, so the queue is full before the
    // real attempt starts.
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(Connect("localhost", server.port(), false), 0);
    // The timer is armed once the lookup is over, so that its 300 ms run against the hanging
    // connect and not against the resolver.
    ASSERT_TRUE(
        Pump([&] { return connection_.state() == Connection::kConnecting || listener_.Closed(); }));
    CloseOnTimeout timeout(&connection_);
    ASSERT_GT(timers_.Arm(&timeout, 300), 0);
    ASSERT_TRUE(Pump([&] { return listener_.Closed(); }));
    EXPECT_TRUE(timeout.fired);
    // Reason 2 marks a connection closed by its user, and the missing "tcp" shows that the attempt
    // was still pending.
    EXPECT_EQ(listener_.events, std::vector<std::string>{"closed 2"});
    for (int filler : fillers) {
        close(filler);
    }
}

TEST_F(ConnectionTest, unsent_data_is_buffered_and_arrives_in_order) {
    // The small receive buffer, together with a server that isn't reading yet, makes the socket
    // refuse data after a limited number of chunks.
    PlainServer server(4, 4096);
    ASSERT_EQ(Connect("localhost", server.port(), false), 0);
    ASSERT_TRUE(Pump([&] { return listener_.Has("connected") || listener_.Closed(); }));
    ASSERT_GE(server.Accept(), 0);
    listener_.read_on_data = false;
    // Chunks until the socket stops taking everything, then a little more
    // while data still waits in the buffer.
    std::vector<uint8_t> data;
    uint8_t next = 0;
    auto write_chunk = [&](size_t size) {
        const size_t start = data.size();
        for (size_t i = 0; i < size; ++i) {
            data.push_back(next);
            // The pattern repeats after 251 bytes, which doesn't divide the chunk size. As 50000 %
            // 251 is 51, the first chunk starts with 0 and the second with 51, so lost or swapped
            // chunks change the result.
            next = static_cast<uint8_t>((next + 1) % 251);
        }
        ASSERT_EQ(connection_.Write(data.data() + start, size), 0);
    };
    // Stops at the first chunk that is partly buffered. The bound of 100 chunks, or 5000000 bytes,
    // ends the loop if the socket takes everything.
    for (int i = 0; i < 100 && connection_.buffered() == 0; ++i) {
        write_chunk(50000);
    }
    ASSERT_GT(connection_.buffered(), 0u) << "the socket took only part";
    // Leaves room for the next 1000 bytes, so that write tests the order behind waiting data and
    // doesn't run into the buffer limit.
    ASSERT_LT(connection_.buffered(), kConnectionWriteBufferLimit - 2000);
    write_chunk(1000);
    std::vector<uint8_t> received;
    std::atomic<bool> done{false};
    // The peer is read on a thread of its own, because a blocking recv here would stop the loop
    // that has to send the buffered rest. data no longer changes from this point, so the thread
    // may read its size without a lock.
    std::thread reader([&] {
        uint8_t buffer[65536];
        while (received.size() < data.size()) {
            const ssize_t got = recv(server.peer(), buffer, sizeof(buffer), 0);
            if (got <= 0) {
                break;
            }
            received.insert(received.end(), buffer, buffer + got);
        }
        done = true;
    });
    const bool drained = Pump([&] { return done.load(); });
    // Joined before the result is checked: a failing ASSERT returns at once, and destroying a
    // thread that is still joinable ends the process. After the join, received can be read without
    // a lock.
    reader.join();
    ASSERT_TRUE(drained);
    EXPECT_EQ(connection_.buffered(), 0u);
    EXPECT_TRUE(received == data) << "bytes lost or out of order";
    EXPECT_GE(log_.Count("Connection::WriteFromBuffer"), 1);
}

TEST_F(ConnectionTest, a_peer_that_never_reads_cannot_grow_the_buffer_past_its_limit) {
    PlainServer server(4, 4096);
    ASSERT_EQ(Connect("localhost", server.port(), false), 0);
    ASSERT_TRUE(Pump([&] { return listener_.Has("connected") || listener_.Closed(); }));
    ASSERT_GE(server.Accept(), 0);
    std::vector<uint8_t> chunk(100000, 0x5A);
    int result = 0;
    size_t written = 0;
    // At most 2000 chunks of 100000 bytes, or 200000000 bytes, are offered, and the loop ends at
    // the first failed write. The peer's socket is accepted but not read, so the data has nowhere
    // to go.
    for (int i = 0; i < 2000 && result == 0; ++i) {
        result = connection_.Write(chunk.data(), chunk.size());
        written += chunk.size();
        // Checked after the failing write too, so the limit holds on the way out as well.
        EXPECT_LE(connection_.buffered(), kConnectionWriteBufferLimit);
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(log_.Count("Socket buffer is full.\n"), 1);
    // The loop hasn't run since the write failed, so the close was reported from within Write
    // itself. A caller must expect OnConnectionClosed before Write returns -1.
    EXPECT_EQ(listener_.events.back(), "closed 0");
    EXPECT_EQ(connection_.state(), Connection::kClosed);
    // written includes the chunk that failed, so being below the total means that Write refused
    // before the last round.
    EXPECT_LT(written, 2000u * chunk.size());
}

}  // namespace
}  // namespace velmora
