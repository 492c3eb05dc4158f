/*
 * Drives GpsSerialCom over real descriptors, a pseudo-terminal for tty ports and a loopback TCP
 * connection for "tcp:" ports, plus the port name "null", which opens without a descriptor. The
 * port name, baud rate and flow control sit in process-wide configuration that has to be set
 * before Open. No select loop runs here: a test looks at what the link asks for through an
 * IFdList, then plays the readable or writable event itself. Results are observed on the far side
 * of the link, in the sink that collects incoming bytes, and by counting log lines.
 */
#include "gpsd/GpsSerialCom.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "gpsd/tools/LxToolsConfig.h"
#include "platform/PlatformLog.h"
#include "testsupport/PtyPair.h"

namespace velmora {
namespace {

// Joins all deliveries into one string, because a stream may arrive in several pieces. Appending
// by length keeps zero bytes, and calls tells no delivery at all apart from an empty one.
class RecordingSink : public IGpsChipDataSink {
  public:
    void ChipData(const uint8_t* bytes, uint16_t length) override {
        received.append(reinterpret_cast<const char*>(bytes), length);
        ++calls;
    }
    std::string received;
    int calls = 0;
};

// What a link asks of the select loop.
class RecordingFdList : public IFdList {
  public:
    void Add(int fd, bool read, bool write, bool, int, void*) override {
        entries.push_back({fd, read, write});
    }
    struct Entry {
        int fd;
        bool read;
        bool write;
    };
    std::vector<Entry> entries;
};

// A loopback listener on port 0.
class Listener {
  public:
    // Binding to port 0 lets the kernel pick a free port, so parallel runs do not collide;
    // getsockname then reads the chosen number back for the "tcp:" port name.
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        // From here on the kernel completes incoming connections by itself. That is why a test can
        // call Open first and Accept afterwards on the same thread.
        listen(fd_, 1);
        socklen_t size = sizeof(address);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() {
        if (peer_ >= 0) {
            close(peer_);
        }
        close(fd_);
    }
    int port() const { return port_; }
    // Blocks until a connection is there, so call it only after Open has returned 1. The accepted
    // descriptor is kept in peer_, which Read and ClosePeer use.
    int Accept() {
        peer_ = accept(fd_, nullptr, nullptr);
        return peer_;
    }
    void ClosePeer() {
        close(peer_);
        // Marks the descriptor as gone so that the destructor does not close the same number a
        // second time.
        peer_ = -1;
    }
    // Reads until `count` bytes arrived or a generous deadline passed.
    std::string Read(size_t count) {
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd watch{peer_, POLLIN, 0};
            // Waiting in slices of 100 ms lets the loop look at the deadline again even when
            // nothing arrives.
            if (poll(&watch, 1, 100) != 1) {
                continue;
            }
            // Up to 4096 bytes are taken at a time, so the result can be longer than count; a
            // caller comparing sizes also notices surplus bytes.
            char buffer[4096];
            const ssize_t got = read(peer_, buffer, sizeof(buffer));
            if (got <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<size_t>(got));
        }
        return bytes;
    }

  private:
    int fd_ = -1;
    int peer_ = -1;
    int port_ = 0;
};

class GpsSerialComTest : public ::testing::Test {
  protected:
    // The configuration outlives a single test, so it is reset both here and in TearDown. Logging
    // is enabled and routed to backend_ because the tests count log lines, while the platform log
    // is swallowed.
    void SetUp() override {
        HalPlatf::ResetConfig();
        HalPlatf::Instance().cLogEnabled = true;
        GpsHalSetLogBackend(&backend_);
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view) {});
        com_ = std::make_unique<GpsSerialCom>();
        com_->Init(&sink_);
    }
    void TearDown() override {
        // The link goes first, while the log backend and the sink it was given are still in place.
        com_.reset();
        platform::SetLogSink(nullptr);
        GpsHalSetLogBackend(nullptr);
        HalPlatf::ResetConfig();
    }
    static void SetPort(const std::string& port) {
        HalCopyText(HalPlatf::Instance().acPortName, HalPlatfValues::kShortText, port.c_str());
    }
    // Terminal settings belong to the device and not to a descriptor, so a second open of the
    // slave sees what the link has set. O_NOCTTY keeps the terminal from becoming the controlling
    // one of the test process.
    termios SlaveSettings(const testsupport::PtyPair& pty) {
        termios settings{};
        const int fd = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(tcgetattr(fd, &settings), 0);
        close(fd);
        return settings;
    }
    // Plays the select loop's part by reporting an event on the link's current descriptor.
    void Pump(bool readable, bool writable) {
        com_->OnSelect(com_->fd(), readable, writable, false, nullptr);
    }

    testing::RecordingBackend backend_;
    RecordingSink sink_;
    std::unique_ptr<GpsSerialCom> com_;
};

TEST_F(GpsSerialComTest, tty_settings_follow_the_flow_control) {
    // All three flags are set before each Open, so an expected true in modes 0 and 1 means "not
    // touched" and the false for IXON means "cleared". Only mode 2 keeps IXON on.
    const struct {
        int mode;
        bool crtscts;
        bool ixon;
        bool ixoff;
    } cases[] = {
        {0, true, false, true},  // CRTSCTS and IXOFF were set before and are left alone
        {1, true, false, true},  // IXOFF was set before and is left alone
        {2, true, true, true},
    };
    for (const auto& c : cases) {
        testsupport::PtyPair pty;
        {
            termios before{};
            const int fd = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_EQ(tcgetattr(fd, &before), 0);
            // Starts from settings opposite to a raw line, since a fresh terminal could pass some
            // of the checks below without Open doing anything.
            before.c_cflag |= CSTOPB | CRTSCTS | PARENB;
            before.c_iflag |= IXOFF | IXON | ICRNL;
            before.c_lflag |= ICANON | ECHO;
            ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
            close(fd);
        }
        SetPort(pty.slave_path());
        lxtools::LxToolsGetConfig().flowControlMode = c.mode;
        lxtools::LxToolsGetConfig().flowControlXon = 0x11;
        lxtools::LxToolsGetConfig().flowControlXoff = 0x13;
        ASSERT_EQ(com_->Open(), 1) << c.mode;
        const termios settings = SlaveSettings(pty);
        EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_NE(settings.c_cflag & CREAD, 0u);
        EXPECT_NE(settings.c_cflag & CLOCAL, 0u);
        EXPECT_EQ(settings.c_cflag & PARENB, 0u);
        EXPECT_NE(settings.c_cflag & CSTOPB, 0u) << "the stop bits stay as the port had them";
        EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_EQ(settings.c_iflag & ICRNL, 0u);
        EXPECT_EQ(settings.c_oflag & OPOST, 0u);
        // VMIN 0 with VTIME 1 makes a read return after at most a tenth of a second, even with no
        // data.
        EXPECT_EQ(settings.c_cc[VMIN], 0);
        EXPECT_EQ(settings.c_cc[VTIME], 1);
        EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B115200));
        EXPECT_EQ((settings.c_cflag & CRTSCTS) != 0, c.crtscts) << c.mode;
        EXPECT_EQ((settings.c_iflag & IXON) != 0, c.ixon) << c.mode;
        EXPECT_EQ((settings.c_iflag & IXOFF) != 0, c.ixoff) << c.mode;
        if (c.mode == 2) {
            // 17 and 19 are the 0x11 and 0x13 configured above; the characters are checked only in
            // the mode that uses them.
            EXPECT_EQ(settings.c_cc[VSTART], 17);
            EXPECT_EQ(settings.c_cc[VSTOP], 19);
        }
        com_->Close();
    }
}

TEST_F(GpsSerialComTest, baud_rates_outside_the_table_are_refused) {
    testsupport::PtyPair pty;
    SetPort(pty.slave_path());
    // 500000 and 576000 have termios constants on Linux, yet the link's own table must refuse
    // them. Each of the four rates logs one error, hence the count of 4 below.
    for (int32_t baud : {500000, 576000, 0, -1}) {
        HalPlatf::Instance().lBaudRate = baud;
        EXPECT_EQ(com_->Open(), 0) << baud;
    }
    EXPECT_EQ(backend_.Count("ERROR: Error identifying port speed.\n"), 4);
    HalPlatf::Instance().lBaudRate = 921600;
    ASSERT_EQ(com_->Open(), 1);
    // The cast turns the returned temporary into something whose address can be taken; it lives
    // until the whole expression ends.
    EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(SlaveSettings(pty))),
              static_cast<speed_t>(B921600));
    EXPECT_EQ(GpsSerialCom::SpeedCode(4000000), static_cast<unsigned>(B4000000));
}

TEST_F(GpsSerialComTest, chip_bytes_reach_the_sink_and_writes_wait_for_writable) {
    testsupport::PtyPair pty;
    SetPort(pty.slave_path());
    ASSERT_EQ(com_->Open(), 1);
    ASSERT_TRUE(pty.Write("chip says hello"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The 15 bytes of the greeting may come in pieces, so events are pumped until all are there or
    // the deadline passes.
    while (sink_.received.size() < 15 && std::chrono::steady_clock::now() < deadline) {
        pollfd watch{com_->fd(), POLLIN, 0};
        if (poll(&watch, 1, 100) == 1) {
            Pump(true, false);
        }
    }
    EXPECT_EQ(sink_.received, "chip says hello");

    RecordingFdList idle;
    com_->ProvideFdListForSelect(idle);
    ASSERT_EQ(idle.entries.size(), 1u);
    EXPECT_TRUE(idle.entries[0].read);
    EXPECT_FALSE(idle.entries[0].write) << "nothing waits to be written";

    const std::string command(100, 'c');
    com_->Write(reinterpret_cast<const uint8_t*>(command.data()), 100);
    EXPECT_EQ(com_->Waiting(), 100u) << "a small write waits for the writable event";
    RecordingFdList busy;
    com_->ProvideFdListForSelect(busy);
    EXPECT_TRUE(busy.entries[0].write);
    Pump(false, true);
    EXPECT_EQ(com_->Waiting(), 0u);
    EXPECT_EQ(pty.Read(100, std::chrono::seconds(10)), command);
    com_->Write(nullptr, 0);
    EXPECT_EQ(backend_.Count("Nothing to write!!"), 1);
    com_->Close();
    EXPECT_EQ(backend_.Count("GpsSerialCom::Close(GPS: CLOSE: "), 1);
    EXPECT_EQ(com_->fd(), -1);
}

TEST_F(GpsSerialComTest, tcp_link_sends_the_engine_bytes_to_the_peer) {
    Listener listener;
    SetPort("tcp:127.0.0.1:" + std::to_string(listener.port()));
    ASSERT_EQ(com_->Open(), 1);
    ASSERT_GE(listener.Accept(), 0);
    EXPECT_EQ(backend_.Count("asic com thru tcp"), 1);
    // The escape \x02 ends at the "p", which is no hex digit, so the packet is 10 bytes: three
    // escapes, six letters and the closing 0x7e.
    const std::string packet = "\x7e\x01\x02packet\x7e";
    com_->Write(reinterpret_cast<const uint8_t*>(packet.data()),
                static_cast<uint32_t>(packet.size()));
    Pump(false, true);
    EXPECT_EQ(listener.Read(packet.size()), packet);
    com_->Close();
    EXPECT_EQ(backend_.Count("SIO:"), 0) << "a socket has no line statistics";
}

TEST_F(GpsSerialComTest, a_write_past_half_the_buffer_is_flushed_at_once) {
    Listener listener;
    SetPort("tcp:127.0.0.1:" + std::to_string(listener.port()));
    ASSERT_EQ(com_->Open(), 1);
    ASSERT_GE(listener.Accept(), 0);
    // The threshold itself must not trigger a flush, only going past it: 12288 bytes wait, and one
    // more makes 12289.
    const std::vector<uint8_t> bytes(GpsSerialCom::kWriteFlushThreshold, 0x55);
    com_->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(com_->Waiting(), 12288u) << "exactly half a buffer still waits";
    const uint8_t one = 0xAA;
    com_->Write(&one, 1);
    EXPECT_LT(com_->Waiting(), 12289u) << "12289 waiting bytes are written without waiting";
    // A socket may accept only part of the data, so the peer is expected to receive exactly what
    // no longer waits. With nothing left waiting that is all 12289 bytes.
    const std::string received = listener.Read(12289 - com_->Waiting());
    EXPECT_EQ(received.size(), 12289u - com_->Waiting());
    EXPECT_EQ(static_cast<uint8_t>(received[0]), 0x55);
}

TEST_F(GpsSerialComTest, a_full_buffer_drops_only_what_does_not_fit) {
    SetPort("null");
    ASSERT_EQ(com_->Open(), 1);
    // With "null" there is no descriptor to flush to, so the bytes pile up although they pass the
    // flush threshold. The buffer holds one byte less than its size, and the whole overflow is
    // logged once.
    const std::vector<uint8_t> bytes(30000, 1);
    com_->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(com_->Waiting(), GpsSerialCom::kWriteBufferSize - 1);
    EXPECT_EQ(backend_.Count("bytes dropped"), 1);
}

TEST_F(GpsSerialComTest, port_names) {
    Listener closed_listener;
    const std::string closed_port = std::to_string(closed_listener.port());
    // The 16-character host is one longer than the longest dotted IPv4 address; the other refused
    // names lack a port, lack a host too, are not numeric, or name no device.
    const struct {
        std::string port;
        int result;
    } cases[] = {
        {"null", 1},
        {"tcp:127.0.0.1", 0},
        {"tcp", 0},
        {"tcp:1234567890123456:80", 0},
        {"tcp:not.an.address:80", 0},
        {"/dev/no_such_tty", 0},
    };
    for (const auto& c : cases) {
        SetPort(c.port);
        EXPECT_EQ(com_->Open(), c.result) << c.port;
        // Also runs after a failed Open, so Close has to cope with a link that never came up.
        com_->Close();
    }
    SetPort("null");
    ASSERT_EQ(com_->Open(), 1);
    RecordingFdList list;
    com_->ProvideFdListForSelect(list);
    EXPECT_TRUE(list.entries.empty()) << "no link, no descriptor";
    const uint8_t byte = 1;
    com_->Write(&byte, 1);
    EXPECT_EQ(com_->Waiting(), 1u);
    com_->Close();
    ASSERT_EQ(com_->Open(), 1);
    EXPECT_EQ(com_->Waiting(), 0u) << "every open empties the buffer";
}

TEST_F(GpsSerialComTest, a_peer_that_goes_away_closes_the_link) {
    Listener listener;
    SetPort("tcp:127.0.0.1:" + std::to_string(listener.port()));
    ASSERT_EQ(com_->Open(), 1);
    ASSERT_GE(listener.Accept(), 0);
    listener.ClosePeer();
    pollfd watch{com_->fd(), POLLIN, 0};
    // The peer's close makes the descriptor readable with no data behind it. The read event must
    // then end the link without handing the sink an empty delivery.
    ASSERT_EQ(poll(&watch, 1, 10000), 1);
    Pump(true, false);
    EXPECT_EQ(com_->fd(), -1);
    EXPECT_EQ(sink_.calls, 0);
}

}  // namespace
}  // namespace velmora
