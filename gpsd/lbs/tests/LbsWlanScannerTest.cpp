/*
 * Tests the WLAN scanner at two levels. LbsParseWlanScan is called directly with generated and
 * cut-off text, while ScannerTest runs the whole scanner against a shell script that takes the
 * place of wpa_cli. In the fixture, work posted by the scanner goes into m_loop as a TaskMessage,
 * and records are collected in m_records. Tests therefore have to pump the loop before they look
 * at results.
 */
#include "gpsd/lbs/LbsWlanScanner.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ipc/SelectManager.h"
#include "ipc/TimerManager.h"
#include "ipc/tests/IpcTestLoop.h"
#include "platform/PlatformPath.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

// Builds one row whose fields can be computed back from i. For i = 63 the fourth and sixth address
// bytes are 3f, the frequency is 2412 + 11 * 5 = 2467 and the signal is -30 - 3 = -33.
std::string ScanLine(int i) {
    char line[128];
    std::snprintf(line, sizeof(line),
                  "02:1a:%02x:%02x:c0:%02x\t%d\t%d\t[WPA2-PSK-CCMP][ESS]\tnet%d\n", i / 256,
                  i % 256, i % 100, 2412 + (i % 13) * 5, -30 - (i % 60), i);
    return line;
}

// The heading line is present even for a count of 0, so that case also shows that the heading is
// not taken for an access point.
std::string ScanResults(int count) {
    std::string text = "bssid / frequency / signal level / flags / ssid\n";
    for (int i = 0; i < count; ++i) text += ScanLine(i);
    return text;
}

TEST(LbsWlanScanner, parses_access_points_and_stops_at_sixty_four) {
    struct Case {
        int accessPoints;
        int expected;
    };
    // 64 rows just fill the record; with 70 the last six are left out and the status still has to
    // be 0.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{64, 64}, Case{70, 64}}) {
        const std::string text = ScanResults(c.accessPoints);
        const LbsWlanRecord record = LbsParseWlanScan(text.c_str(), text.size());
        EXPECT_EQ(record.type, LbsWlanRecord::kTypeScan);
        EXPECT_EQ(record.status, 0);
        // Fatal, so that a wrong count does not lead the loop below to compare entries that were
        // not filled.
        ASSERT_EQ(record.scan.count, c.expected) << c.accessPoints;
        for (int i = 0; i < c.expected; ++i) {
            const auto& ap = record.scan.accessPoints[i];
            EXPECT_EQ(ap.mac[0], 0x02);
            EXPECT_EQ(ap.mac[3], i % 256);
            EXPECT_EQ(ap.mac[5], i % 100);
            EXPECT_EQ(ap.rssi, -30 - (i % 60));
        }
    }
}

// An address has 17 characters, with its first colon at index 2. These texts put a colon closer to
// the start than that, end right after the address, or stop within the later fields; none of them
// is a complete row, so the count stays 0.
TEST(LbsWlanScanner, a_colon_near_either_end_of_the_text_reads_nothing_outside_it) {
    const char* texts[] = {":",
                           "a:",
                           "00:11:22:33:44:55",
                           "FAIL-BUSY\n",
                           "00:11:22:33:44:55\t2412\t",
                           "x\n00:11:22:33:44:55\t24"};
    for (const char* text : texts) {
        const std::string exact(text);
        // Only the exact bytes are handed over: no terminator after them.
        std::vector<char> bytes(exact.begin(), exact.end());
        const LbsWlanRecord record = LbsParseWlanScan(bytes.data(), bytes.size());
        EXPECT_EQ(record.scan.count, 0) << text;
    }
    // A null text has to give an empty record even when the length claims 10 bytes.
    EXPECT_EQ(LbsParseWlanScan(nullptr, 10).scan.count, 0);
}

// Wraps a closure so it can travel through the loop's queue; the task runs when the loop executes
// the message.
class TaskMessage final : public IMessage {
  public:
    explicit TaskMessage(std::function<void()> task) : m_task(std::move(task)) {}
    void Execute() override { m_task(); }

  private:
    std::function<void()> m_task;
};

// A stand-in for the WLAN control tool under a platform root of its own: it
// records how it was called and prints 70 access points for scan_results.
class ScannerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir.MakeDirs("root/system/bin");
        m_dir.WriteFile("results.txt", ScanResults(70));
        // The shell's printf repeats its format for each argument, so a call with the single
        // argument scan is logged as 1|scan| on a line of its own. Any command but scan_results
        // answers OK on stdout and also writes to stderr.
        const std::string script =
            "#!/bin/sh\n"
            "printf '%s|' \"$#\" \"$@\" >> '" +
            m_dir.Sub("calls.txt") + "'\necho >> '" + m_dir.Sub("calls.txt") +
            "'\n"
            "if [ \"$1\" = scan_results ]; then cat '" +
            m_dir.Sub("results.txt") + "'; else echo OK; echo busy >&2; fi\n";
        m_dir.WriteFile("root/system/bin/wpa_cli", script);
        // The script needs its execute bits, or it could not be started as a program.
        chmod(m_dir.Sub("root/system/bin/wpa_cli").c_str(), 0755);
        // The variable points the platform root at the temporary directory before the scanner
        // exists, so the tool is found there and not on the machine running the test.
        setenv(platform::kPlatformRootVariable, m_dir.Sub("root").c_str(), 1);
        ASSERT_EQ(m_loop.Init(), 0);
        ASSERT_EQ(m_loop.AddSelectHandler(&m_ticker), 0);
        ASSERT_EQ(m_timers.Init(), 0);
        m_scanner = std::make_unique<LbsWlanScanner>(
            &m_timers,
            [this](std::function<void()> task) {
                m_loop.SendMessage(std::make_unique<TaskMessage>(std::move(task)));
            },
            [this](const LbsWlanRecord& record) { m_records.push_back(record); });
        // With no settling time the tests do not have to sit through a delay.
        m_scanner->SetSettleSec(0);
    }
    void TearDown() override {
        // The scanner goes first: its callback appends to m_records, which is declared after it
        // and would otherwise be destroyed before it.
        m_scanner.reset();
        unsetenv(platform::kPlatformRootVariable);
    }

    testsupport::TempDir m_dir;
    testing::LoopTicker m_ticker;
    // The order of these members matters. The ticker is registered with the loop and outlives it,
    // and the timers hold the loop's address, so they are declared after it and destroyed before
    // it.
    SelectManager m_loop{"ScanLoop"};
    TimerManager m_timers{&m_loop};
    std::unique_ptr<LbsWlanScanner> m_scanner;
    std::vector<LbsWlanRecord> m_records;
};

TEST_F(ScannerTest, a_scan_runs_the_tool_with_an_argument_vector_and_delivers_sixty_four) {
    m_scanner->Enable(true);
    ASSERT_TRUE(testing::PumpUntil(m_loop, [&] { return !m_records.empty(); }));
    EXPECT_EQ(m_records[0].scan.count, 64);
    // Index 63 is the last entry kept of the 70 printed, and its fourth address byte equals its
    // row number.
    EXPECT_EQ(m_records[0].scan.accessPoints[63].mac[3], 63);
    EXPECT_FALSE(m_scanner->Scanning());
    EXPECT_TRUE(m_scanner->TimerArmed()) << "the next scan is due after the interval";
    // One argument each time, no shell words and no redirection.
    EXPECT_EQ(m_dir.ReadFile("calls.txt"), "1|scan|\n1|scan_results|\n");
    m_scanner->Enable(false);
    EXPECT_FALSE(m_scanner->TimerArmed());
}

TEST_F(ScannerTest, a_result_after_disabling_is_dropped_and_arms_nothing) {
    m_scanner->Enable(true);
    m_scanner->Enable(false);
    // Disabling does not have to end a scan already under way, so the test waits until it is over
    // before checking that nothing was delivered or armed.
    ASSERT_TRUE(testing::PumpUntil(m_loop, [&] { return !m_scanner->Scanning(); }));
    EXPECT_TRUE(m_records.empty());
    EXPECT_FALSE(m_scanner->TimerArmed());
}

TEST_F(ScannerTest, a_missing_tool_gives_an_empty_record) {
    // Without the tool a record still arrives, with count 0 and status 0, which looks the same as
    // a scan that found no access points.
    unlink(m_dir.Sub("root/system/bin/wpa_cli").c_str());
    m_scanner->Enable(true);
    ASSERT_TRUE(testing::PumpUntil(m_loop, [&] { return !m_records.empty(); }));
    EXPECT_EQ(m_records[0].scan.count, 0);
    EXPECT_EQ(m_records[0].status, 0);
}

}  // namespace
}  // namespace velmora
