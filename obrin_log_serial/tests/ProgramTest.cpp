/*
 * Runs the log program as a child process with a pty in place of the modem port, and checks the
 * bytes on both sides together with the exit status, the console text and the files it leaves.
 * Start launches the child in the fixture's temporary directory, and ExpectInitialisation reads
 * the opening bytes from the pty's modem side before a test writes to it. Client plays the TCP
 * peer and collects bytes on its own thread while the test thread polls for them. What the child
 * sends stays queued in the pty, so a test that starts the child again on the same pty must first
 * read the close message.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "obrin_log_serial/common/KcFileUtil.h"
#include "obrin_log_serial/tests/ProgramRunner.h"
#include "obrin_log_serial/tests/ZolTestBytes.h"
#include "testsupport/PtyPair.h"
#include "testsupport/TempDir.h"

namespace {

using namespace std::chrono_literals;
using obrintest::ProgramRunner;
using zoltest::Gen1;

// A 12-byte record header plus the 16-byte body that Initialisation builds, which needs no
// padding.
constexpr size_t kHostTimeSize = 28;

// A message without a body is the bare 12-byte header, so a pair for both processors takes 24
// bytes.
std::string Empty(uint32_t id, uint32_t processor) {
    return Gen1(id, processor, 0, "");
}

// The initialisation the modem sees, with the host time record's body blanked.
std::string Initialisation(uint32_t open, bool flush) {
    // Ids are relative to the open message: with open 53 the order is 54, 59, 64, 53, and each but
    // the host time record goes out for processor 0 and then 1. That makes 48 + 28 + 24 = 100
    // bytes with the flush and 24 + 28 + 24 = 76 without it.
    std::string bytes = Empty(open + 1, 0) + Empty(open + 1, 1);
    if (flush) {
        bytes += Empty(open + 6, 0) + Empty(open + 6, 1);
    }
    bytes += Gen1(open + 11, 1, 0, std::string(16, '\0'));
    bytes += Empty(open, 0) + Empty(open, 1);
    return bytes;
}

// Zeroes the 16 body bytes behind the 12-byte header of the record that starts at the given
// offset, because the time differs from run to run. The header stays, so its id and processor are
// still compared. The second loop condition keeps a short read from being written past its end;
// its wrong size then fails the caller's comparison.
std::string BlankHostTime(std::string bytes, size_t at) {
    for (size_t i = at + 12; i < at + kHostTimeSize && i < bytes.size(); ++i) {
        bytes[i] = '\0';
    }
    return bytes;
}

// Hangs the pty up from the modem's side.
void HangUp(testsupport::PtyPair& pty) {
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    // dup3 closes the master and puts /dev/null under the same number in one step, so whoever
    // later closes master_fd() closes this descriptor and not an unrelated one that took the
    // number.
    ASSERT_EQ(dup3(null_fd, pty.master_fd(), O_CLOEXEC), pty.master_fd());
    close(null_fd);
}

// The local address of the listening TCP socket on a port, from the kernel's table.
std::string ListeningAddress(int port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char wanted[16];
    // The kernel prints the port as four upper-case hex digits after a colon, so port 8080 is
    // looked up as ":1F90".
    snprintf(wanted, sizeof(wanted), ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted) {
            return local.substr(0, local.size() - 5);
        }
    }
    return "";
}

// Polls every 20 ms, because the child opens its socket at a moment the test cannot know. After a
// time-out the address is left empty.
bool WaitForListening(int port, std::string& address) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        address = ListeningAddress(port);
        if (!address.empty()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A TCP client of the program that keeps reading what it is sent.
class Client {
public:
    // Retries with a new socket after each refusal, as the child may not be listening yet and a
    // socket whose connect failed cannot be relied on for another try. The reader thread starts
    // only once the connection stands, so it finds fd_ already set.
    bool Connect(int port) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in remote{};
            remote.sin_family = AF_INET;
            remote.sin_port = htons(static_cast<uint16_t>(port));
            remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0) {
                reader_ = std::thread([this] { ReadLoop(); });
                return true;
            }
            close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    ~Client() { Disconnect(); }
    // The order matters: shutdown makes a blocked recv return, the join waits for ReadLoop to
    // leave, and only then is the descriptor closed, so the thread cannot read from a number that
    // was reused. A second call does nothing, which lets the destructor follow an explicit
    // Disconnect.
    void Disconnect() {
        if (fd_ >= 0) {
            shutdown(fd_, SHUT_RDWR);
        }
        if (reader_.joinable()) {
            reader_.join();
        }
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    // MSG_NOSIGNAL turns a vanished peer into a false result where SIGPIPE would otherwise kill
    // the test process. A partial send counts as a failure too.
    bool Send(const std::string& bytes) {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Returns as soon as at least this many bytes are there, so a comparison of Received() has to
    // follow for surplus or altered bytes to show.
    bool WaitForBytes(size_t count) {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (Received().size() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    std::string Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    // Ends at the peer's close, on an error or after the shutdown in Disconnect. recv runs without
    // the lock, so Received can copy the bytes while this thread waits for more.
    void ReadLoop() {
        char buffer[65536];
        for (;;) {
            ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                return;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(buffer, static_cast<size_t>(n));
        }
    }
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::string received_;
};

class Program : public ::testing::Test {
protected:
    // Relative file names in the arguments land in dir_, the child's working directory. The device
    // list named here does not exist unless a test writes none.txt before the start.
    std::unique_ptr<ProgramRunner> Start(const std::vector<std::string>& args) {
        return std::make_unique<ProgramRunner>(args, dir_.path(),
                                               std::vector<std::string>{"FAKE_UDEV_DEVICES=" +
                                                                        dir_.Sub("none.txt")});
    }
    // Reads the initialisation from the modem side and checks it.
    void ExpectInitialisation(uint32_t open, bool flush, const std::string& then = "") {
        // The extra text is read in one go with the initialisation, so nothing can slip in between
        // the two unnoticed.
        const std::string expected = Initialisation(open, flush) + then;
        const std::string got = pty_.Read(expected.size(), 20s);
        // The host time record comes after two 12-byte messages, or after four with the flush.
        const size_t host_time_at = flush ? 48 : 24;
        EXPECT_EQ(BlankHostTime(got, host_time_at), expected);
    }

    testsupport::TempDir dir_;
    testsupport::PtyPair pty_;
};

// The option -b leaves out the flush pair, -c sets the id of the open message, and a -c of 0 gives
// the same 53 as no option. Status 15 is the child's own: had SIGTERM killed it, Wait would return
// 128 + 15 = 143. Reading the 24 close bytes also empties the pty for the next case.
TEST_F(Program, initialisation_messages_in_order_with_their_bytes) {
    const struct {
        std::vector<std::string> options;
        uint32_t open;
        bool flush;
    } cases[] = {
        {{}, 53, true},
        {{"-b"}, 53, false},
        {{"-c100"}, 100, true},
        {{"-c", "0"}, 53, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-t", "-d" + pty_.slave_path()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto program = Start(args);
        ExpectInitialisation(c.open, c.flush);
        program->Signal(SIGTERM);
        EXPECT_EQ(program->Wait(), 15) << program->Output();
        EXPECT_EQ(pty_.Read(24, 10s), Empty(c.open + 1, 0) + Empty(c.open + 1, 1))
            << "the close message ends the run";
    }
}

// The three records take 20 + 12 + 312 = 344 bytes and must follow the initialisation without a
// gap, while the stray bytes before, between and after them in the script are dropped.
TEST_F(Program, script_records_follow_the_open_message_without_the_garbage) {
    const std::string records = Gen1(200, 0, 1, "first") + Gen1(201, 1, 2, "") +
                                Gen1(202, 0, 3, std::string(300, 's'));
    dir_.WriteFile("script.zos", std::string("junk") + Gen1(200, 0, 1, "first") + "xx" +
                                     Gen1(201, 1, 2, "") + Gen1(202, 0, 3, std::string(300, 's')) +
                                     "tail");
    auto program = Start({"-t", "-d" + pty_.slave_path(), "-s", "script.zos"});
    ExpectInitialisation(53, true, records);
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), 15);
}

TEST_F(Program, plain_mode_writes_the_stream_to_its_file_and_status_line) {
    auto program = Start({"-t", "-d" + pty_.slave_path(), "capture.zom"});
    ExpectInitialisation(53, true);
    // The status line shows bytes received, then bytes sent; the 100 is the whole initialisation
    // with the flush.
    ASSERT_TRUE(program->WaitForOutput("Merged Stream: 0/100 bytes. "));
    // The record takes 12 + 9 bytes padded to 24, which with the 5000 others gives the 5024
    // awaited below. The file is compared while the child still runs, so the data has to be in it
    // by the time the status line counts it.
    const std::string stream = Gen1(5, 0, 1, "modem log") + std::string(5000, '\x7f');
    ASSERT_TRUE(pty_.Write(stream));
    ASSERT_TRUE(program->WaitForOutput("Merged Stream: 5024/100 bytes. "));
    EXPECT_EQ(dir_.ReadFile("capture.zom"), stream);
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), 15);
    const std::string output = program->Output();
    EXPECT_NE(output.find("throughput "), std::string::npos);
    EXPECT_NE(output.find("MB/s \r"), std::string::npos);
    EXPECT_EQ(output.back(), '\n') << "a final newline at verbosity 2";
    EXPECT_EQ(output.find("Exit with code"), std::string::npos);
}

TEST_F(Program, plain_mode_serves_one_tcp_client_after_it_connects) {
    const struct {
        const char* address_option;
        const char* listening;
    } cases[] = {{"", "0100007F"}, {"0.0.0.0:", "00000000"}};
    for (const auto& c : cases) {
        const int port = obrintest::FreeTcpPort();
        ASSERT_GT(port, 0);
        auto program = Start({"-t", "-v5", "-d" + pty_.slave_path(),
                              std::string("-p") + c.address_option + std::to_string(port),
                              "out.zom"});
        std::string address;
        // The listener is looked at before anything connects, because a connection would let the
        // child go on and open the port, which has to stay quiet until then.
        ASSERT_TRUE(WaitForListening(port, address)) << program->Output();
        EXPECT_EQ(address, c.listening);
        EXPECT_EQ(pty_.Read(1, 300ms), "") << "the port opens only once a client is there";
        Client client;
        ASSERT_TRUE(client.Connect(port));
        // Sent before the port is initialised, these bytes must be held back and come out right
        // behind the open message.
        ASSERT_TRUE(client.Send("early"));
        ExpectInitialisation(53, true, "early");
        const std::string stream = std::string(20000, 'L') + "end";
        ASSERT_TRUE(pty_.Write(stream));
        ASSERT_TRUE(client.WaitForBytes(stream.size()));
        EXPECT_EQ(client.Received(), stream);
        ASSERT_TRUE(client.Send("later"));
        EXPECT_EQ(pty_.Read(5, 10s), "later");
        program->Signal(SIGTERM);
        EXPECT_EQ(program->Wait(), 15);
        EXPECT_EQ(pty_.Read(24, 10s), Empty(54, 0) + Empty(54, 1));
        EXPECT_EQ(dir_.ReadFile("out.zom"), stream);
        const std::string output = program->Output();
        // Each text is searched from the start of the output, so this shows that all were printed
        // but not in which order.
        for (const char* text : {"Opening socket server.\n", "Waiting for socket client connection.\n",
                                 "Socket client connected.\n", "Opening serial port.\n",
                                 "Releasing input data from socket.\n",
                                 "Waiting for sends to complete\n", "\nExit with code 15\n"}) {
            EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
        }
    }
}

// No signal is sent: the loss of the port alone has to end the run, with a status that differs
// from the signal numbers 15 and 2.
TEST_F(Program, port_failure_outside_daemon_mode_ends_with_50) {
    auto program = Start({"-t", "-d" + pty_.slave_path()});
    ExpectInitialisation(53, true);
    HangUp(pty_);
    EXPECT_EQ(program->Wait(), 50) << program->Output();
}

// Compares the complete output, so even one stray status character fails it.
TEST_F(Program, sigint_ends_with_2) {
    auto program = Start({"-t", "-v0", "-d" + pty_.slave_path()});
    ExpectInitialisation(53, true);
    program->Signal(SIGINT);
    EXPECT_EQ(program->Wait(), 2);
    EXPECT_EQ(program->Output(), "\nWaiting for sends to complete\n")
        << "verbosity 0 shows neither the status line nor a final newline";
}

TEST_F(Program, daemon_mode_splits_segments_and_forwards_to_a_client) {
    const int port = obrintest::FreeTcpPort();
    ASSERT_GT(port, 0);
    auto program = Start({"-t", "-d" + pty_.slave_path(), "-alogs,8,1",
                          "-p" + std::to_string(port)});
    // In daemon mode the port is initialised without waiting for a client, unlike plain mode with
    // a TCP port.
    ExpectInitialisation(53, true);
    Client client;
    ASSERT_TRUE(client.Connect(port));
    std::string address;
    ASSERT_TRUE(WaitForListening(port, address));
    EXPECT_EQ(address, "0100007F");

    std::string stream;
    // 75 blocks of 20000 bytes give 1500000, enough for one full segment of 1048576 bytes and a
    // second of 451424. The letter changes from block to block, so swapped neighbours show up.
    for (int block = 0; stream.size() < 1500000; ++block) {
        stream += std::string(20000, static_cast<char>('A' + block % 26));
    }
    // The modem keeps being read while it writes: it gets a host time record
    // at each new segment.
    std::string to_modem;
    // One 28-byte record is awaited for each of the two segments. The string belongs to this
    // thread until the join.
    std::thread modem_reader([&] { to_modem = pty_.Read(2 * kHostTimeSize, 30s); });
    ASSERT_TRUE(pty_.Write(stream));
    ASSERT_TRUE(client.WaitForBytes(stream.size()));
    modem_reader.join();
    EXPECT_EQ(client.Received(), stream);
    ASSERT_EQ(to_modem.size(), 2 * kHostTimeSize);
    // The records start at offsets 0 and 28, and both are blanked. Their id 64 is the open id 53 +
    // 11, as in the initialisation.
    EXPECT_EQ(BlankHostTime(BlankHostTime(to_modem, 0), kHostTimeSize),
              Gen1(64, 1, 0, std::string(16, '\0')) + Gen1(64, 1, 0, std::string(16, '\0')));

    ASSERT_TRUE(client.Send("to the modem"));
    EXPECT_EQ(pty_.Read(12, 10s), "to the modem");
    // Once the client has gone, the child sends the open pair again and no other part of the
    // initialisation; anything more would turn up in the read after SIGTERM.
    client.Disconnect();
    EXPECT_EQ(pty_.Read(24, 10s), Empty(53, 0) + Empty(53, 1)) << "the channel is opened again";

    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), 15);
    EXPECT_EQ(pty_.Read(24, 10s), Empty(54, 0) + Empty(54, 1));
    EXPECT_EQ(program->Output().find("Merged Stream"), std::string::npos) << "no status line";

    KcAStringList files;
    // With false as the last argument the list holds bare names, hence the "logs/" put in front of
    // them below.
    ASSERT_TRUE(KcFileUtil::GetDirFiles(dir_.Sub("logs").c_str(), files, "daemon_*.zom", false));
    ASSERT_EQ(files.Count(), 2u);
    std::vector<std::string> names = {files[0], files[1]};
    // Directory order is arbitrary; sorted, the endings _000 and _001 bring the names into writing
    // order. A name has 7 + 17 + 8 = 32 characters, and the second must equal the first up to its
    // number.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names[0].size(), std::string("daemon_").size() + 17 + 8);
    EXPECT_EQ(names[0].substr(names[0].size() - 8), "_000.zom");
    EXPECT_EQ(names[1], names[0].substr(0, names[0].size() - 8) + "_001.zom");
    const std::string first = dir_.ReadFile("logs/" + names[0]);
    const std::string second = dir_.ReadFile("logs/" + names[1]);
    EXPECT_EQ(first.size(), 1048576u);
    EXPECT_EQ(first + second, stream);
    const std::string log = dir_.ReadFile("logs/daemon.log");
    for (const char* text : {"Socket port number: ", "SocketThread: Connected to 127.0.0.1.",
                             "SocketThread: Disconnected.", "Shut down"}) {
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    }
}

// The device list has to be in place before Start. The log port is interface 02 of the device with
// serial SN1, and the match is interface 00 with the same vendor, product and serial. ttyUSB3 is
// interface 00 as well but belongs to another device, so the interface number alone must not
// decide. The last field expected joins vendor, product, interface and serial.
TEST_F(Program, initialisation_notes_the_modem_port_of_the_log_port_device) {
    dir_.WriteFile("none.txt",
                   "/sys/log|tty|P:DEVNAME=" + pty_.slave_path() +
                       "|P:ID_USB_INTERFACE_NUM=02|U:idVendor=1a2b|U:idProduct=0001|U:serial=SN1|"
                       "U:product=Acme Modem\n"
                       "/sys/at|tty|P:DEVNAME=/dev/ttyACM7|P:ID_USB_INTERFACE_NUM=00|"
                       "U:idVendor=1a2b|U:idProduct=0001|U:serial=SN1|U:product=Acme Modem\n"
                       "/sys/other|tty|P:DEVNAME=/dev/ttyUSB3|P:ID_USB_INTERFACE_NUM=00|"
                       "U:idVendor=0001|U:idProduct=0001|U:serial=OTHER|U:product=Other\n");
    auto program = Start({"-v5", "-d" + pty_.slave_path()});
    ExpectInitialisation(53, true);
    EXPECT_TRUE(program->WaitForOutput("Found modem port /dev/ttyACM7, /dev/ttyACM7, "
                                       "1a2b_0001_00_SN1\n"))
        << program->Output();
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), 15);
}

// Each round has its own directory and ptys, so nothing left over from the first reaches the
// second. The child gets a symlink as its port, which lets another pty take over the same name.
// Without -x it must open that name again and repeat the whole initialisation; with -x it must end
// with 50.
TEST_F(Program, daemon_mode_reopens_a_port_that_went_away_unless_told_to_exit) {
    for (bool exit_on_failure : {false, true}) {
        testsupport::TempDir run;
        testsupport::PtyPair first;
        testsupport::PtyPair second;
        const std::string link = run.Sub("modem");
        ASSERT_EQ(symlink(first.slave_path().c_str(), link.c_str()), 0);
        std::vector<std::string> args = {"-t", "-d" + link, "-a" + run.Sub("logs")};
        if (exit_on_failure) {
            args.push_back("-x");
        }
        auto program = Start(args);
        std::string got = first.Read(Initialisation(53, true).size(), 20s);
        EXPECT_EQ(BlankHostTime(got, 48), Initialisation(53, true));
        ASSERT_TRUE(first.Write("before the reset|"));
        auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            KcAStringList files;
            KcFileUtil::GetDirFiles(run.Sub("logs").c_str(), files, "*.zom", true);
            // 17 is the length of "before the reset|". The swap waits until these bytes are in the
            // file, since a hang-up could discard what the child has not read yet.
            if (files.Count() == 1 && KcFileUtil::GetFileSize(files[0].c_str()) == 17) {
                break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first data never landed";
            std::this_thread::sleep_for(20ms);
        }
        // Plug the modem in again under the same name, then unplug the old one.
        const std::string next = run.Sub("modem.next");
        ASSERT_EQ(symlink(second.slave_path().c_str(), next.c_str()), 0);
        // rename replaces the link in one step, so the name leads to one of the two ptys at every
        // moment. It comes before the hang-up so that a child reopening at once finds the new port
        // and not the dead one.
        ASSERT_EQ(rename(next.c_str(), link.c_str()), 0);
        std::this_thread::sleep_for(300ms);
        HangUp(first);
        if (exit_on_failure) {
            EXPECT_EQ(program->Wait(), 50) << program->Output();
            continue;
        }
        got = second.Read(Initialisation(53, true).size(), 20s);
        EXPECT_EQ(BlankHostTime(got, 48), Initialisation(53, true)) << "initialised again";
        ASSERT_TRUE(second.Write("after the reset"));
        // Gives the child time to read and store the bytes, which SIGTERM could otherwise
        // overtake.
        std::this_thread::sleep_for(500ms);
        program->Signal(SIGTERM);
        EXPECT_EQ(program->Wait(), 15);
        KcAStringList files;
        ASSERT_TRUE(KcFileUtil::GetDirFiles(run.Sub("logs").c_str(), files, "*.zom", true));
        std::vector<std::string> paths;
        for (size_t i = 0; i < files.Count(); ++i) {
            paths.push_back(files[i]);
        }
        // The test leaves open whether the reopened port continues in a new file: it joins
        // whatever files there are in name order and compares only the whole.
        std::sort(paths.begin(), paths.end());
        std::string all;
        for (const std::string& path : paths) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            all += content.str();
        }
        EXPECT_EQ(all, "before the reset|after the reset");
        const std::string log = run.ReadFile("logs/daemon.log");
        EXPECT_NE(log.find("Port Failure Detected."), std::string::npos) << log;
    }
}

}  // namespace
