/*
 * Runs the crash retrieval against modems played on ptys and checks the commands sent, the status
 * reports and the files left behind. Most tests script a modem's answers, then call RetrieveCrash
 * on an open port, or CheckForCrash to look for the interface first. Tests that search for devices
 * describe them in a file named by FAKE_UDEV_DEVICES. The fixture works in a temporary directory,
 * so the result files can be read back and left-over files noticed.
 */
#include "obrin_log_serial/common/KcAtCrash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "obrin_log_serial/common/tests/FakeAtModem.h"
#include "testsupport/PtyPair.h"
#include "testsupport/TempDir.h"

namespace {

using obrintest::FakeAtModem;

// The carriage return is part of each constant, because the fake modem records a command up to and
// including it and looks up its answer by that exact text.
constexpr const char* kDebugQuery = "at%debug=?\r";
constexpr const char* kModeQuery = "at%mode?\r";
constexpr const char* kFullDump = "at%debug=2,1\r";
constexpr const char* kCrashDump = "at%debug=0,1\r";
constexpr const char* kAlternateDump = "at%debug=1,0\r";
constexpr const char* kCrashLog = "at%debug\r";
constexpr const char* kModemMode = "at%mode=0\r";
constexpr const char* kReset = "at%ireset\r";

// Makes repeatable binary data. As 131 is odd, 256 consecutive bytes contain each value once,
// including zero, CR and LF, so a longer dump shows whether its content is wrongly treated as
// text.
std::string Bytes(size_t count, unsigned seed) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>((i * 131 + seed) & 0xff);
    }
    return bytes;
}

// A file that cannot be opened gives a marker text, which keeps it apart from an empty file in a
// comparison.
std::string ReadPath(const KcAString& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "<missing>";
    }
    std::string content;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) {
        content.append(buffer, n);
    }
    fclose(file);
    return content;
}

// Records the status reports and can be told to stop.
class RecordingCrash : public KcAtCrash {
public:
    void OnStatus(const char* text) override { statuses.push_back(text); }
    bool StopCheck() override {
        // Counts each poll, including the one that answers with a stop, so tests can check how
        // often the retrieval asks.
        ++stop_checks;
        return stop;
    }
    bool Reported(const std::string& text) const {
        for (const std::string& s : statuses) {
            if (s == text) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::string> statuses;
    bool stop = false;
    int stop_checks = 0;
};

// Runs in a directory of its own: the retrieval makes its files in the
// working directory.
class KcAtCrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        // Saved to let TearDown leave the temporary directory before dir_ is destroyed; fixture
        // members are destroyed only after TearDown.
        old_cwd_ = cwd;
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_cwd_.c_str()), 0); }

    // Opens a port for just this call. An open failure is recorded as a test failure, so that a
    // test expecting false does not mistake it for the retrieval's own result.
    bool Retrieve(KcAtCrash::Response& response) {
        KcAtPort port;
        if (!port.Open(pty_.slave_path().c_str())) {
            ADD_FAILURE() << port.m_error;
            return false;
        }
        return crash_.RetrieveCrash(port, response, pty_.slave_path().c_str());
    }

    testsupport::TempDir dir_;
    std::string old_cwd_;
    // Must be declared before modem_: the modem's thread uses the pty by reference, and members
    // are destroyed in reverse order, so the thread is joined while the pty still exists.
    testsupport::PtyPair pty_;
    FakeAtModem modem_{pty_};
    RecordingCrash crash_;
};

// The echo ends with a lone CR and the answer begins with CR LF, which gives an empty entry
// between them. The blank line before OK gives the second one.
TEST_F(KcAtCrashTest, port_splits_an_echoed_mode_query_into_five_entries) {
    modem_.On(kModeQuery, "at%mode?\r\r\n%MODE: 1\r\n\r\nOK\r\n");
    KcAtPort port;
    ASSERT_TRUE(port.Open(pty_.slave_path().c_str())) << port.m_error;
    KcAStringList lines;
    ASSERT_TRUE(port.SendAtCommand(kModeQuery, lines)) << port.m_error;
    ASSERT_EQ(lines.Count(), 5u);
    EXPECT_EQ(lines[0], "at%mode?");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "%MODE: 1");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "OK");
    EXPECT_TRUE(KcAtPort::IsAtResponseOk(lines));
}

// Three different failures: a command without a scripted answer gets silence, ERROR is an answer
// without OK, and a port that was not opened cannot be written to. The numbers 2 and 9 are ENOENT
// and EBADF on Linux.
TEST_F(KcAtCrashTest, port_reports_silence_and_a_missing_ok) {
    modem_.On("ati\r", "\r\nERROR\r\n");
    KcAtPort port;
    ASSERT_TRUE(port.Open(pty_.slave_path().c_str()));
    KcAStringList lines;
    EXPECT_FALSE(port.SendAtCommand("at+silent\r", lines));
    EXPECT_EQ(port.m_error, "No response received on AT port.");
    EXPECT_TRUE(lines.IsEmpty());
    EXPECT_FALSE(port.SendAtCommandOk("ati\r"));
    EXPECT_EQ(port.m_error, "AT command failed.");

    KcAtPort missing;
    EXPECT_FALSE(missing.Open(dir_.Sub("no-such-tty").c_str()));
    EXPECT_EQ(missing.m_error, "Failed to open AT port (2).");
    EXPECT_FALSE(missing.SendAtCommand("at\r"));
    EXPECT_EQ(missing.m_error, "Failed to write to AT port (error = 9).");
}

// The whole line has to match, so "OK " and "NOT OK" do not count. Other lines may stand before or
// after it.
TEST_F(KcAtCrashTest, ok_test_needs_a_line_that_is_exactly_ok) {
    const struct {
        std::vector<const char*> lines;
        bool ok;
    } cases[] = {
        {{}, false},
        {{"", "OK"}, true},
        {{"OK "}, false},
        {{"NOT OK", "ERROR"}, false},
        {{"%MODE: 1", "OK", ""}, true},
    };
    for (const auto& c : cases) {
        KcAStringList lines;
        for (const char* line : c.lines) {
            lines.Add(line);
        }
        EXPECT_EQ(KcAtPort::IsAtResponseOk(lines), c.ok) << c.lines.size();
    }
}

// The complete course for a modem in mode 1: capability and mode queries, full dump, crash dump,
// crash log, then back to mode 0 and reset. The reset comes last, after the data has been fetched.
TEST_F(KcAtCrashTest, crashed_modem_gives_all_three_files_and_is_reset) {
    const std::string ram = Bytes(12345, 7);
    const std::string crash_text = "--Obrin debug info\r\n" + std::string(300, 'c') + "\r\n";
    modem_.ScriptCrashed(ram, crash_text, "crash log: assert in l1\r\nOK\r\n");
    KcAtCrash::Response response;
    EXPECT_TRUE(Retrieve(response)) << crash_.m_error;
    // The call can return before the modem has read the last two commands, so the list is compared
    // only once seven have arrived.
    EXPECT_TRUE(modem_.WaitForCommands(7));
    EXPECT_TRUE(response.m_crashAvailable);
    EXPECT_FALSE(response.m_extRamRaw);
    EXPECT_EQ(modem_.Commands(),
              (std::vector<std::string>{kDebugQuery, kModeQuery, kFullDump, kCrashDump, kCrashLog,
                                        kModemMode, kReset}));
    const std::string ram_file = ReadPath(response.m_extRamFile);
    EXPECT_EQ(ram_file.size(), ram.size()) << "exactly the announced bytes";
    // Compared inside EXPECT_TRUE, so a mismatch does not print thousands of binary bytes.
    EXPECT_TRUE(ram_file == ram);
    EXPECT_EQ(ReadPath(response.m_crashDumpFile), crash_text);
    EXPECT_EQ(ReadPath(response.m_crashLogFile), "crash log: assert in l1\r\nOK\r\n");
    // rfind with start 0 can only match at the beginning, so this checks the directory and the
    // first letters of the file name.
    EXPECT_EQ(response.m_extRamFile.rfind(dir_.path() + "/exr", 0), 0u) << response.m_extRamFile;
    EXPECT_EQ(response.m_crashDumpFile.rfind(dir_.path() + "/crh", 0), 0u);
    EXPECT_EQ(response.m_crashLogFile.rfind(dir_.path() + "/clf", 0), 0u);
    EXPECT_TRUE(crash_.Reported("Reading core dump of 12345 bytes."));
}

TEST_F(KcAtCrashTest, modem_in_normal_mode_gets_no_dump_mode_or_reset_command) {
    modem_.ScriptCrashed(Bytes(100, 1), std::string(250, 'd'), "log\r\n");
    // Replaces the mode answer set by ScriptCrashed and so must come after it. With mode 0 the
    // full dump is skipped although the capability list offers it.
    modem_.On(kModeQuery, "\r\n%MODE: 0\r\n\r\nOK\r\n");
    KcAtCrash::Response response;
    EXPECT_TRUE(Retrieve(response));
    EXPECT_EQ(modem_.Commands(),
              (std::vector<std::string>{kDebugQuery, kModeQuery, kCrashDump, kCrashLog}));
    EXPECT_TRUE(response.m_extRamFile.empty()) << "the empty dump file is deleted";
    EXPECT_EQ(ReadPath(response.m_crashDumpFile), std::string(250, 'd'));
}

// The full dump needs a 3 in the capability list and an OK after it: the first row lacks the 3,
// the last ends in ERROR. The other commands are sent either way.
TEST_F(KcAtCrashTest, debug_capabilities_decide_the_full_dump_attempt) {
    const struct {
        const char* answer;
        bool full_dump;
    } cases[] = {
        {"\r\n%DEBUG: (0,1,2)\r\n\r\nOK\r\n", false},
        {"\r\n%DEBUG: (0,1,2,3)\r\n\r\nOK\r\n", true},
        {"\r\n%DEBUG: (0,1,2,3)\r\n\r\nERROR\r\n", false},
    };
    for (const auto& c : cases) {
        // A pty and a modem for each row, so that recorded commands do not add up across rows.
        testsupport::PtyPair pty;
        FakeAtModem modem(pty);
        modem.ScriptCrashed(Bytes(64, 3), std::string(201, 'x'), "log");
        modem.On(kDebugQuery, c.answer);
        KcAtPort port;
        ASSERT_TRUE(port.Open(pty.slave_path().c_str()));
        KcAtCrash::Response response;
        EXPECT_TRUE(crash_.RetrieveCrash(port, response, pty.slave_path().c_str()));
        // The full course has seven commands; leaving out the full dump makes six.
        EXPECT_TRUE(modem.WaitForCommands(c.full_dump ? 7 : 6));
        EXPECT_EQ(modem.Count(kFullDump), c.full_dump ? 1u : 0u) << c.answer;
        EXPECT_EQ(modem.Count(kModemMode), 1u) << "a crashed modem goes back to modem mode";
        EXPECT_EQ(modem.Count(kReset), 1u);
        EXPECT_EQ(response.m_extRamFile.empty(), !c.full_dump);
    }
}

TEST_F(KcAtCrashTest, unanswered_capability_query_is_asked_four_times) {
    modem_.ScriptCrashed(Bytes(64, 3), std::string(201, 'x'), "log");
    // An empty answer writes nothing, so the port sees silence. The query is sent once and
    // repeated three times, then the retrieval goes on without the full dump.
    modem_.On(kDebugQuery, "");
    KcAtCrash::Response response;
    EXPECT_TRUE(Retrieve(response));
    EXPECT_EQ(modem_.Count(kDebugQuery), 4u);
    EXPECT_EQ(modem_.Count(kFullDump), 0u);
}

// ERROR leads to the alternate command, while the two texts about a missing dump go straight to
// the normal crash dump. The first two rows mark the size limit: an alternate answer of 201 bytes
// is accepted, one of 200 bytes is too short and the normal command follows.
TEST_F(KcAtCrashTest, full_dump_answers_without_a_dump_choose_the_crash_dump_commands) {
    const struct {
        std::string answer;
        std::string status;
        size_t alternate_size;
        std::vector<std::string> dump_commands;
    } cases[] = {
        {"\r\nERROR\r\n",
         "Full core dump not supported trying alternate method.",
         201,
         {kAlternateDump}},
        {"\r\nERROR\r\n",
         "Full core dump not supported trying alternate method.",
         200,
         {kAlternateDump, kCrashDump}},
        {"No Full Core Dump Available\r\n", "No full core dump available.", 201, {kCrashDump}},
        {"No new fullcoredump available\r\n",
         "No new full core dump available.",
         201,
         {kCrashDump}},
    };
    for (const auto& c : cases) {
        testsupport::PtyPair pty;
        FakeAtModem modem(pty);
        modem.ScriptCrashed("", std::string(300, 'n'), "log");
        // Both answers are set after ScriptCrashed, since the later entry for a command replaces
        // the earlier one.
        modem.On(kFullDump, c.answer);
        modem.On(kAlternateDump, std::string(c.alternate_size, 'a'));
        RecordingCrash crash;
        KcAtPort port;
        ASSERT_TRUE(port.Open(pty.slave_path().c_str()));
        KcAtCrash::Response response;
        EXPECT_TRUE(crash.RetrieveCrash(port, response, pty.slave_path().c_str()));
        EXPECT_TRUE(crash.Reported(c.status)) << c.answer;
        // Keeps only the two crash dump commands in the order sent, because the queries and the
        // reset do not matter here.
        std::vector<std::string> dumps;
        for (const std::string& command : modem.Commands()) {
            if (command == kAlternateDump || command == kCrashDump) {
                dumps.push_back(command);
            }
        }
        EXPECT_EQ(dumps, c.dump_commands) << c.answer;
        // The file holds the answer of the last dump command sent.
        EXPECT_EQ(ReadPath(response.m_crashDumpFile), dumps.back() == kCrashDump
                                                          ? std::string(300, 'n')
                                                          : std::string(c.alternate_size, 'a'));
        EXPECT_TRUE(response.m_extRamFile.empty());
    }
}

// The byte count is usable only if its digits and the following ":\r\n" arrive in the same read as
// the header's end. Otherwise the retrieval cannot tell where the data ends and stores whatever
// comes, marked as raw.
TEST_F(KcAtCrashTest, header_without_a_findable_count_dumps_everything_raw) {
    const std::string head =
        "start of external ram content, start address=0x80000000, size in bytes=";
    const struct {
        FakeAtModem::Answer pieces;
    } cases[] = {
        // The count's ":\r\n" only arrives in the next read.
        {{head + "4", ":\r\nDATA-DATA"}},
        // No count at all.
        {{"start of external ram content, start address=0x0:\r\nDATA"}},
    };
    for (const auto& c : cases) {
        testsupport::PtyPair pty;
        FakeAtModem modem(pty);
        modem.ScriptCrashed("", std::string(300, 'n'), "log");
        modem.On(kFullDump, std::vector<FakeAtModem::Answer>{c.pieces});
        RecordingCrash crash;
        KcAtPort port;
        ASSERT_TRUE(port.Open(pty.slave_path().c_str()));
        KcAtCrash::Response response;
        EXPECT_TRUE(crash.RetrieveCrash(port, response, pty.slave_path().c_str()));
        EXPECT_TRUE(response.m_extRamRaw);
        EXPECT_TRUE(crash.Reported("Failed to find byte size, dumping all received data."));
        // A raw file holds the header too, so the pieces are joined without leaving anything out.
        std::string all;
        for (const std::string& piece : c.pieces) {
            all += piece;
        }
        EXPECT_EQ(ReadPath(response.m_extRamFile), all);
    }
}

// The header is split before the count, which is still found because the count and its ":\r\n"
// come together in the second piece. The data pieces have 10, 5990 and 3000 bytes, together the
// announced 9000; the text behind them must appear in no file.
TEST_F(KcAtCrashTest, dump_split_over_reads_keeps_exactly_the_announced_bytes) {
    const std::string ram = Bytes(9000, 5);
    modem_.ScriptCrashed("", std::string(300, 'n'), "log");
    modem_.On(kFullDump,
              std::vector<FakeAtModem::Answer>{
                  {"\r\nstart of external ram content, ",
                   "start address=0x0, size in bytes=9000:\r\n" + ram.substr(0, 10),
                   ram.substr(10, 5990), ram.substr(6000) + "trailing text that is discarded"}});
    KcAtCrash::Response response;
    EXPECT_TRUE(Retrieve(response));
    EXPECT_FALSE(response.m_extRamRaw);
    const std::string ram_file = ReadPath(response.m_extRamFile);
    EXPECT_EQ(ram_file.size(), ram.size());
    EXPECT_TRUE(ram_file == ram);
    EXPECT_EQ(ReadPath(response.m_crashDumpFile), std::string(300, 'n'))
        << "the discarded rest does not reach the next file";
}

// Only the mode query is answered, so neither a dump nor a log arrives. The result is false, the
// file names are cleared and the files created along the way are removed.
TEST_F(KcAtCrashTest, nothing_retrieved_deletes_all_files) {
    modem_.On(kModeQuery, "\r\n%MODE: 0\r\n\r\nOK\r\n");
    KcAtCrash::Response response;
    EXPECT_FALSE(Retrieve(response));
    EXPECT_FALSE(response.m_crashAvailable);
    EXPECT_TRUE(response.m_extRamFile.empty());
    EXPECT_TRUE(response.m_crashDumpFile.empty());
    EXPECT_TRUE(response.m_crashLogFile.empty());
    // `ls -A` also lists hidden files and prints nothing for an empty directory, which makes the
    // shell test succeed with status 0.
    EXPECT_EQ(system(("test -z \"$(ls -A '" + dir_.path() + "')\"").c_str()), 0)
        << "no temporary file left";
}

TEST_F(KcAtCrashTest, check_stopped_before_the_first_attempt_detects_nothing) {
    crash_.stop = true;
    KcInterfaceInfo info;
    info.m_type = KC_INTERFACE_TYPE_SERIAL;
    info.m_portName = pty_.slave_path();
    KcAtCrash::Response response;
    // Set beforehand to show that the check resets the response even when it is stopped at once.
    response.m_crashAvailable = true;
    EXPECT_FALSE(crash_.CheckForCrash(info, response));
    EXPECT_FALSE(response.m_crashAvailable);
    EXPECT_EQ(crash_.m_error, "Checking for crash information was stopped.");
    // One poll before anything else: no status is reported and no command sent.
    EXPECT_EQ(crash_.stop_checks, 1);
    EXPECT_TRUE(crash_.statuses.empty());
    EXPECT_TRUE(modem_.Commands().empty());
}

TEST_F(KcAtCrashTest, check_finds_the_interface_again_and_retrieves) {
    // Describes the pty as a USB serial device. Vendor, product, interface number and serial
    // number in this line correspond to the id "1a2b_0001_00_SN1" that the check searches for.
    dir_.WriteFile("devices.txt", "/sys/acm0|tty|P:DEVNAME=" + pty_.slave_path() +
                                      "|P:ID_USB_INTERFACE_NUM=00|U:idVendor=1a2b|"
                                      "U:idProduct=0001|U:serial=SN1|U:product=Modem\n");
    testsupport::ScopedEnv devices("FAKE_UDEV_DEVICES", dir_.Sub("devices.txt"));
    modem_.ScriptCrashed("", std::string(300, 'n'), "log");
    // A list without 3 skips the full dump, so the crash dump is the first data fetched.
    modem_.On(kDebugQuery, "\r\n%DEBUG: (0,1,2)\r\n\r\nOK\r\n");
    KcInterfaceInfo info;
    info.m_type = KC_INTERFACE_TYPE_SERIAL;
    info.m_id = "1a2b_0001_00_SN1";
    info.m_portName = pty_.slave_path();
    KcAtCrash::Response response;
    EXPECT_TRUE(crash_.CheckForCrash(info, response)) << crash_.m_error;
    EXPECT_EQ(ReadPath(response.m_crashDumpFile), std::string(300, 'n'));
    EXPECT_EQ(crash_.statuses.front(), "Waiting for device to restart (takes about 10 seconds).");
}

// The modem announces 100 bytes, sends ten and hangs up. Those ten are kept and still count as a
// successful retrieval, and the file is not raw because the count had been read. Later commands no
// longer reach the modem, so the crash dump stays empty and the return to modem mode is reported
// as failed.
TEST_F(KcAtCrashTest, line_lost_during_the_full_dump_keeps_what_arrived) {
    modem_.ScriptCrashed("", std::string(300, 'n'), "log");
    modem_.On(kFullDump,
              std::vector<FakeAtModem::Answer>{
                  {"start of external ram content, start address=0x0, size in bytes=100:\r\n"
                   "0123456789",
                   FakeAtModem::kHangUp}});
    KcAtCrash::Response response;
    EXPECT_TRUE(Retrieve(response));
    EXPECT_FALSE(response.m_extRamRaw);
    EXPECT_EQ(ReadPath(response.m_extRamFile), "0123456789");
    EXPECT_TRUE(response.m_crashDumpFile.empty());
    EXPECT_TRUE(crash_.Reported("Failed to set target to modem mode."));
    EXPECT_EQ(modem_.Commands(), (std::vector<std::string>{kDebugQuery, kModeQuery, kFullDump}));
}

TEST_F(KcAtCrashTest, interface_that_never_comes_back_ends_the_check_with_its_name) {
    // An empty list means that no device is found, although the pty itself exists: the check goes
    // by the id, not by the port name alone.
    dir_.WriteFile("devices.txt", "");
    testsupport::ScopedEnv devices("FAKE_UDEV_DEVICES", dir_.Sub("devices.txt"));
    KcInterfaceInfo info;
    info.m_type = KC_INTERFACE_TYPE_SERIAL;
    info.m_id = "1a2b_0001_00_SN1";
    info.m_portName = pty_.slave_path();
    KcAtCrash::Response response;
    EXPECT_FALSE(crash_.CheckForCrash(info, response));
    // The error names the interface by its id.
    EXPECT_EQ(crash_.m_error, "AT interface '1a2b_0001_00_SN1' did not come back.");
    EXPECT_EQ(crash_.stop_checks, 1 + 35 + 1)
        << "polled before the start, each attempt and the end";
    EXPECT_TRUE(modem_.Commands().empty());
}

// Two devices differ in serial number and port, and only the second answers with mode 1. Detection
// has to pass over the first one and return the second, whichever is listed first in the file.
TEST_F(KcAtCrashTest, detected_modem_in_loader_mode_is_the_one_checked) {
    testsupport::PtyPair crashed_pty;
    FakeAtModem crashed(crashed_pty);
    crashed.ScriptCrashed("", std::string(300, 'c'), "log");
    modem_.On(kModeQuery, "\r\n%MODE: 0\r\n\r\nOK\r\n");
    dir_.WriteFile(
        "devices.txt",
        "/sys/a|tty|P:DEVNAME=" + pty_.slave_path() +
            "|P:ID_USB_INTERFACE_NUM=00|U:idVendor=1a2b|U:idProduct=0001|U:serial=SN1\n"
            "/sys/b|tty|P:DEVNAME=" +
            crashed_pty.slave_path() +
            "|P:ID_USB_INTERFACE_NUM=00|U:idVendor=1a2b|U:idProduct=0001|U:serial=SN2\n");
    testsupport::ScopedEnv devices("FAKE_UDEV_DEVICES", dir_.Sub("devices.txt"));
    KcDeviceDetect detect;
    detect.Refresh();
    KcInterfaceInfo* target = KcAtCheckForCrashedTarget(detect);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->m_portName, crashed_pty.slave_path());
    KcAtCrash::Response response;
    EXPECT_TRUE(KcAtCheckForCrash(detect, response, crash_)) << crash_.m_error;
    EXPECT_EQ(ReadPath(response.m_crashDumpFile), std::string(300, 'c'));
    // Two mode queries for the two searches, one made directly and one inside KcAtCheckForCrash.
    // No dump or reset command may reach this modem.
    EXPECT_EQ(modem_.Commands(), (std::vector<std::string>{kModeQuery, kModeQuery}))
        << "the healthy modem is only asked for its mode";
}

// Mode 1 alone is not enough: without the closing OK the answer is rejected, and silence counts as
// not in loader mode.
TEST_F(KcAtCrashTest, loader_mode_query_needs_ok_and_mode_one) {
    const struct {
        const char* answer;
        bool loader;
    } cases[] = {
        {"\r\n%MODE: 1\r\n\r\nOK\r\n", true},
        {"\r\n%MODE: 0\r\n\r\nOK\r\n", false},
        {"\r\n%MODE: 1\r\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        testsupport::PtyPair pty;
        FakeAtModem modem(pty);
        modem.On(kModeQuery, c.answer);
        EXPECT_EQ(KcAtIsModemInLoaderMode(pty.slave_path().c_str()), c.loader) << c.answer;
    }
    // The cast selects the overload for an interface, since a plain nullptr would also fit the one
    // that takes a port name. A null interface gives false.
    EXPECT_FALSE(KcAtIsModemInLoaderMode(static_cast<const KcInterfaceInfo*>(nullptr)));
}

}  // namespace
