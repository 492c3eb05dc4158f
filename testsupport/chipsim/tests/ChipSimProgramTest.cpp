/*
 * Tests the simulator's command-line parser directly, and the built program from the outside as a
 * forked child. The parser tests compare option fields with the argument lists that set them, and
 * check that bad lists come back with an error text. The program tests start a child, wait for the
 * file or link that shows it is ready, open its TCP port or pseudo-terminal, and run the same boot
 * ROM exchange over either descriptor. They then stop the child and judge its exit status, so each
 * child must be reaped exactly once.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/chip/tests/MeifPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/chipsim/ChipSimOptions.h"

using testsupport::ChipSimOptions;
using testsupport::ParseChipSimOptions;

namespace {

// The chipsim program as a child process; stopped with SIGTERM when the
// test is done with it.
class ChipSimProcess {
  public:
    explicit ChipSimProcess(const std::vector<std::string>& args) {
        pid_ = fork();
        if (pid_ == 0) {
            // The pointers in argv refer to the strings in program and copy, so both must stay
            // alive and unchanged until execv. The copy is needed because args is const and execv
            // takes non-const char pointers.
            std::vector<char*> argv;
            std::string program = CHIPSIM_BINARY;
            argv.push_back(program.data());
            std::vector<std::string> copy = args;
            for (std::string& a : copy) {
                argv.push_back(a.data());
            }
            // execv finds the end of the list by this null pointer.
            argv.push_back(nullptr);
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, STDERR_FILENO);
            execv(CHIPSIM_BINARY, argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stdio buffers
            // inherited from the test process, and 127 differs from both 0 and 2, the codes the
            // tests expect.
            _exit(127);
        }
    }
    ~ChipSimProcess() {
        // Once the child is reaped its pid may belong to another process, so a child that was
        // already waited for must not be signalled.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGTERM);
            Wait();
        }
    }
    // Blocks without a time limit until the child ends, so call it only when the child exits by
    // itself or has been signalled. Gives the exit code, or -1 when a signal killed the child.
    int Wait() {
        int status = 0;
        // A signal arriving in the test process can interrupt waitpid; the child is then still
        // unreaped and the call is repeated.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // True only if the program catches SIGTERM and exits with 0; dying from the signal itself
    // makes Wait return -1.
    bool Stop() {
        kill(pid_, SIGTERM);
        return Wait() == 0;
    }

  private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

// Polls for a file the child writes (its port file, its link); the bound
// is generous and only reached when the child failed.
bool WaitFor(const testsupport::TempDir& dir, const std::string& name) {
    // 1000 tries of 10 ms give the child about ten seconds.
    for (int i = 0; i < 1000 && !dir.Exists(name); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Looks once more, so that a file which appeared during the last sleep still counts.
    return dir.Exists(name);
}

// Reads what the chip says until `count` ROM messages have arrived.
std::vector<MeifMessage> ReadMeif(int fd, size_t count) {
    // A read can end in the middle of a message, so one collector takes the chunks of all reads.
    MeifHostFrames frames;
    uint8_t buffer[512];
    for (int i = 0; i < 1000 && frames.messages.size() < count; ++i) {
        pollfd p{fd, POLLIN, 0};
        // A quiet descriptor costs one 10 ms try, which bounds the silence at about ten seconds.
        if (poll(&p, 1, 10) <= 0) {
            continue;
        }
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        // End of stream or a read error ends the wait early. The result may then hold fewer than
        // count messages, and a single read may bring more, so the caller must check the size.
        if (n <= 0) {
            break;
        }
        frames.Add(std::vector<uint8_t>(buffer, buffer + n));
    }
    return frames.messages;
}

// One request must bring exactly two messages, id 4 and then id 8. A failed ASSERT leaves only
// this helper; the calling test still closes its descriptor and stops the child.
void ExpectRomAnswers(int fd) {
    const std::vector<uint8_t> request = MeifFrame(3, 1, 0, {0, 0});
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    const std::vector<MeifMessage> replies = ReadMeif(fd, 2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].id, 4u);
    EXPECT_EQ(replies[0].acked, 1u);
    EXPECT_TRUE(replies[0].checksumOk);
    EXPECT_EQ(replies[1].id, 8u);
    EXPECT_TRUE(replies[1].checksumOk);
    ASSERT_EQ(replies[1].payload.size(), 30u);
    EXPECT_EQ(replies[1].payload[24], 6u);  // the A1 ROM's version
}

}  // namespace

// The same options object goes through four parses. The last gives only the link, and finds the
// levels, rate and flags of the earlier ones back at their defaults, so a parse must not build on
// what the object held before.
TEST(ChipSimOptions, parse_the_command_line) {
    ChipSimOptions o;
    std::string error;
    ASSERT_TRUE(ParseChipSimOptions(
        {"--listen", "127.0.0.1:0", "--port-file", "p", "--pos", "35.5,139.25,-12", "--start",
         "1316,518400.5", "--rate", "20", "--corrupt-crc", "10", "--drop", "1000", "--split",
         "--silent", "--seed", "9", "-v"},
        &o, &error))
        << error;
    EXPECT_TRUE(o.listen);
    EXPECT_EQ(o.listenHost, "127.0.0.1");
    EXPECT_EQ(o.listenPort, 0u);
    EXPECT_EQ(o.portFile, "p");
    EXPECT_TRUE(o.havePos);
    EXPECT_DOUBLE_EQ(o.latDeg, 35.5);
    EXPECT_DOUBLE_EQ(o.heightM, -12.0);
    EXPECT_TRUE(o.haveStart);
    EXPECT_EQ(o.start.week, 1316u);
    // 518400 s is six whole days of 86400 s, so this start lies half a second into the week's
    // seventh day.
    EXPECT_DOUBLE_EQ(o.start.towS, 518400.5);
    EXPECT_DOUBLE_EQ(o.rate, 20.0);
    EXPECT_EQ(o.faults.corruptCrcPer1000, 10u);
    EXPECT_EQ(o.faults.dropPer1000, 1000u);
    EXPECT_TRUE(o.faults.split);
    EXPECT_TRUE(o.faults.silent);
    EXPECT_EQ(o.faults.seed, 9u);
    EXPECT_TRUE(o.verbose);

    ASSERT_TRUE(
        ParseChipSimOptions({"--pty-link", "/tmp/x", "--glonass", "g.09g", "--leap-seconds", "13", "--cn0-offset", "-10", "--cn0", "7,28.5",
                             "--cn0", "9,45", "--fade", "12,30,90", "--clock", "-250,120"},
                            &o, &error))
        << error;
    EXPECT_EQ(o.glonassFile, "g.09g");
    EXPECT_EQ(o.leapSeconds, 13);
    EXPECT_DOUBLE_EQ(o.levels.offsetDb, -10.0);
    ASSERT_EQ(o.levels.fixed.size(), 2u);
    EXPECT_EQ(o.levels.fixed[0].prn, 7u);
    EXPECT_DOUBLE_EQ(o.levels.fixed[0].cn0DbHz, 28.5);
    EXPECT_EQ(o.levels.fixed[1].prn, 9u);
    ASSERT_EQ(o.levels.fades.size(), 1u);
    EXPECT_EQ(o.levels.fades[0].prn, 12u);
    EXPECT_DOUBLE_EQ(o.levels.fades[0].fromS, 30.0);
    EXPECT_DOUBLE_EQ(o.levels.fades[0].toS, 90.0);
    // The bias is given in microseconds and kept in seconds: -250 becomes -250e-6. The drift stays
    // in parts per billion.
    EXPECT_DOUBLE_EQ(o.clock.biasS, -250e-6);
    EXPECT_DOUBLE_EQ(o.clock.driftPpb, 120.0);
    EXPECT_FALSE(o.haveTone);

    ASSERT_TRUE(
        ParseChipSimOptions({"--pty-link", "/tmp/x", "--cw-tone", "-125.5,-199737"}, &o, &error))
        << error;
    EXPECT_TRUE(o.haveTone);
    EXPECT_DOUBLE_EQ(o.toneDbm, -125.5);
    EXPECT_DOUBLE_EQ(o.toneOffsetHz, -199737.0);

    ASSERT_TRUE(ParseChipSimOptions({"--pty-link", "/tmp/x"}, &o, &error));
    EXPECT_DOUBLE_EQ(o.levels.offsetDb, 0.0);
    EXPECT_TRUE(o.levels.fixed.empty());
    EXPECT_TRUE(o.levels.fades.empty());
    EXPECT_DOUBLE_EQ(o.clock.driftPpb, 0.0);
    EXPECT_FALSE(o.listen);
    EXPECT_FALSE(o.havePos);
    EXPECT_FALSE(o.haveStart);
    EXPECT_DOUBLE_EQ(o.rate, 1.0);
}

TEST(ChipSimOptions, refuse_what_they_cannot_take) {
    // Many rows sit just past a limit: port 65536, latitude 91, second 604800 of a week that ends
    // at 604799.999, 1001 in a thousand, PRN 0 and 33 around 1 to 32. Others lack a value or a
    // field, or reverse a fade's start and end.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--port-file", "p", "--pty-link", "x"},
        {"--listen"},
        {"--listen", "127.0.0.1"},
        {"--listen", "127.0.0.1:65536"},
        {"--listen", ":5"},
        {"--listen", "h:5", "--pos", "91,0,0"},
        {"--listen", "h:5", "--pos", "1,2"},
        {"--listen", "h:5", "--pos", "1,2,x"},
        {"--listen", "h:5", "--start", "1316"},
        {"--listen", "h:5", "--start", "1316,604800"},
        {"--listen", "h:5", "--start", "-1,5"},
        {"--listen", "h:5", "--rate", "0"},
        {"--listen", "h:5", "--leap-seconds", "-1"},
        {"--listen", "h:5", "--leap-seconds", "13.5"},
        {"--listen", "h:5", "--leap-seconds", "x"},
        {"--listen", "h:5", "--glonass"},
        {"--listen", "h:5", "--rate", "fast"},
        {"--listen", "h:5", "--drop", "1001"},
        {"--listen", "h:5", "--corrupt-crc", "-3"},
        {"--listen", "h:5", "--seed", "x"},
        {"--listen", "h:5", "--colour"},
        {"--listen", "h:5", "--cn0-offset", "-61"},
        {"--listen", "h:5", "--cn0", "0,40"},
        {"--listen", "h:5", "--cn0", "33,40"},
        {"--listen", "h:5", "--cn0", "5"},
        {"--listen", "h:5", "--cn0", "5,71"},
        {"--listen", "h:5", "--fade", "5,10"},
        {"--listen", "h:5", "--fade", "5,20,10"},
        {"--listen", "h:5", "--fade", "5,-1,10"},
        {"--listen", "h:5", "--clock", "3"},
        {"--listen", "h:5", "--clock", "3,200000"},
        {"--listen", "h:5", "--cw-tone", "-125"},
        {"--listen", "h:5", "--cw-tone", "5,1000"},
        {"--listen", "h:5", "--cw-tone", "-125,2000000"},
        {"--listen", "h:5", "--cw-tone", "loud,1000"},
    };
    for (const std::vector<std::string>& args : bad) {
        // Fresh for each row, so a non-empty error can only come from this row's parse.
        ChipSimOptions o;
        std::string error;
        EXPECT_FALSE(ParseChipSimOptions(args, &o, &error)) << testing::PrintToString(args);
        EXPECT_FALSE(error.empty());
    }
}

// Wait sends no signal, so each child must give up by itself; one that accepted its options and
// went on serving would block the test.
TEST(ChipSimProgram, exits_with_2_on_bad_options_or_a_bad_nav_file) {
    testsupport::TempDir dir;
    dir.WriteFile("bad.05n", "not a navigation file\n");
    EXPECT_EQ(ChipSimProcess({"--rate"}).Wait(), 2);
    EXPECT_EQ(ChipSimProcess({"--listen", "127.0.0.1:0", "--nav", dir.Sub("bad.05n")}).Wait(), 2);
    EXPECT_EQ(ChipSimProcess({"--listen", "127.0.0.1:0", "--nav", dir.Sub("none.05n")}).Wait(), 2);
    EXPECT_EQ(ChipSimProcess({"--listen", "127.0.0.1:0", "--glonass", dir.Sub("bad.05n")}).Wait(), 2);
    EXPECT_EQ(ChipSimProcess({"--listen", "127.0.0.1:0", "--glonass", dir.Sub("none.09g")}).Wait(),
              2);
}

// The daemon's "tcp:" chip address: the program listens on a free port,
// names it in the port file, and the boot ROM answers whoever connects.
TEST(ChipSimProgram, the_boot_rom_answers_over_tcp) {
    testsupport::TempDir dir;
    ChipSimProcess chip({"--listen", "127.0.0.1:0", "--port-file", dir.Sub("port"), "--rate", "5"});
    ASSERT_TRUE(WaitFor(dir, "port"));
    // Port 0 in the options asks the system for a free port, so the number to connect to is known
    // only from this file.
    const int port = std::stoi(dir.ReadFile("port"));
    ASSERT_GT(port, 0);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ExpectRomAnswers(fd);
    close(fd);
    EXPECT_TRUE(chip.Stop());
}

// The serial-port side: a pseudo-terminal linked where the daemon looks.
TEST(ChipSimProgram, the_boot_rom_answers_on_the_linked_pseudo_terminal) {
    testsupport::TempDir dir;
    ChipSimProcess chip({"--pty-link", dir.Sub("ttyGPS")});
    ASSERT_TRUE(WaitFor(dir, "ttyGPS"));
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    const int fd = open(dir.Sub("ttyGPS").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    // In its usual line mode a terminal holds input back until a newline, echoes it and translates
    // some bytes, which would spoil binary frames. Raw mode must therefore be set before the first
    // request is written.
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    ExpectRomAnswers(fd);
    close(fd);
    EXPECT_TRUE(chip.Stop());
    // Stop has already reaped the child, so nothing is left running that could still remove the
    // link.
    EXPECT_FALSE(dir.Exists("ttyGPS"));
}
