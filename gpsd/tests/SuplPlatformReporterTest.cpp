/*
 * Checks that GPS and SUPL events, reported through several interfaces, come out as the expected
 * $PLXOR sentences and test-log lines. A fake millisecond clock, moved on by hand, supplies the
 * times and a recording back end catches the log, so the printed seconds can be compared exactly.
 * The base fixture installs both in process-wide hooks; a derived one adds a session file in a
 * temporary directory and reads it back. Fix times, configuration and the open log session outlive
 * a single reporter object, so the fixtures reset them around the tests.
 */
#include "gpsd/SuplPlatformReporter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsHalNet.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/LxGpsdInterface.h"
#include "gpsd/supl/SuplSessionLog.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "ipc/IpcHost.h"
#include "supl/asn/UlpCodec.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

// Moves only when a test adds to it, so an elapsed time is exactly the sum of the steps.
uint32_t g_now_ms = 0;
uint32_t Now() {
    return g_now_ms;
}

class SuplPlatformReporterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HalPlatf::ResetConfig();
        HalPlatf::Instance().cLogEnabled = true;
        HalPlatfConfig::Instance().HalLogLevel = 5;
        GpsHalSetLogBackend(&log_);
        // The customer reporter compares its caller with this thread, so the test thread has to be
        // registered before any call on it.
        g_main_thread_id = pthread_self();
        // A start time other than 0 keeps a recorded time apart from a cleared one, which reads as
        // 0.
        g_now_ms = 5000;
        IpcSetClockForTest(&Now);
    }
    // The hooks are taken out while log_ still exists, since the back end was installed by its
    // address.
    void TearDown() override {
        IpcSetClockForTest(nullptr);
        GpsHalSetLogBackend(nullptr);
        HalPlatf::ResetConfig();
    }
    testing::RecordingBackend log_;
};

// The fix runs from 5000 to 17340 ms, and the 12340 ms between them are printed as 12.3. The
// network activity then runs from 17340 to 18340 ms and is printed as 1.0, with the fix fields
// empty because the first sentence cleared the fix.
TEST_F(SuplPlatformReporterTest, gps_interface_events_end_in_a_logged_sentence) {
    SuplPlatformReporter reporter;
    // The SUPL client's names reach the same reporter.
    LxSuplReporter& client = reporter;
    client.ReportFixStart(0x2);
    g_now_ms += 12340;
    reporter.GpsHalNrFixEnd(0x80);
    EXPECT_EQ(log_.Count("LX_NMEA[$PLXOR,NET,12.3,,12.3,,,UUA,,U,0*"), 1);
    EXPECT_EQ(GpsHalNrGetFixStartTime(), 0u) << "the sentence resets the session";

    reporter.SessionStart(1);
    client.SetSessionKind(1);
    client.SetPositioningMode(2);
    EXPECT_EQ(reporter.GetPosSource(), 2);
    EXPECT_EQ(client.GetSessionKind(), 1);
    reporter.GpsHalNrProtocol(0x2, 0);
    // The 9 given here is the number expected at the end of the sentence.
    client.ReportNetworkEvent(0x20000, 9);
    g_now_ms += 1000;
    client.EndNetworkActivity(0, static_cast<int32_t>(g_now_ms));
    EXPECT_EQ(log_.Count("LX_NMEA[$PLXOR,NET,,,,,1.0,USF,,B,9*"), 1);
}

// Order matters: a path set while the log is disabled does not turn it on later, so it is set
// again after enabling. A bare file name without a directory turns the running log off.
TEST_F(SuplPlatformReporterTest, test_log_path_needs_a_directory) {
    SuplPlatformReporter reporter;
    reporter.SetSuplLogPath("/data/gps/supl.log");
    EXPECT_FALSE(reporter.TestLogEnabled()) << "only while enabled";
    reporter.EnableTestLog(true);
    reporter.SetSuplLogPath("/data/gps/supl.log");
    EXPECT_TRUE(reporter.TestLogEnabled());
    EXPECT_STREQ(reporter.TestLogPath(), "/data/gps/supl.log");
    reporter.SetSuplLogPath("supl.log");
    EXPECT_FALSE(reporter.TestLogEnabled());
}

TEST_F(SuplPlatformReporterTest, customer_reporter_logs_each_call) {
    SuplPlatformReporter reporter;  // installs the log sink
    NetNmeaReporterImpl nmea;
    nmea.NmeaNrSessionStart(1);
    EXPECT_EQ(nmea.GetSessionStartTime(), 5000u);
    nmea.NmeaNrSetPosSource(1);
    nmea.NmeaNrSetPosSource(2);
    // Setting 1 and then 2 reads back as 6, so the getter does not simply return the last
    // argument.
    EXPECT_EQ(nmea.GetPosSource(), 6);
    nmea.NmeaNrFixStart(0x4);
    EXPECT_EQ(nmea.GetFixStartTime(), 5000u);
    g_now_ms += 2000;
    nmea.NmeaNrFixEnd(0x80);
    EXPECT_EQ(log_.Count("LX_NMEA[$PLXOR,NET,2.0,,2.0,,,UUA,,E,0*"), 1);
    nmea.NmeaNrProtocol(0x2, 7);
    nmea.NmeaNrClear();
    EXPECT_EQ(nmea.GetSessionStartTime(), 0u);
    // Arguments are logged in decimal whatever their form at the call, so the 0x80 of the fix end
    // is looked for as 128.
    EXPECT_EQ(log_.Count("CUST: NetNmeaReporter::NmeaNrProtocol(2, 7)"), 1);
    EXPECT_EQ(log_.Count("CUST: NetNmeaReporter::NmeaNrSetPosSource(2)"), 1);
    EXPECT_EQ(log_.Count("CUST: NetNmeaReporter::NmeaNrFixEnd(128)"), 1);
    EXPECT_EQ(log_.Count("CUST: NetNmeaReporter::NmeaNrClear()"), 1);
}

// A call from a thread other than the registered one ends the process, so it is made in a child
// whose exit status and output the test can inspect.
TEST_F(SuplPlatformReporterTest, customer_reporter_stops_other_threads) {
    HalPlatfConfig::Instance().AssertEnabled = false;
    const testing::ChildResult child = testing::RunInChild([] {
        // The parent's recording back end cannot be read from here, so the child logs to its error
        // output. Being static, the back end outlives the lambda that installs it.
        static testing::StderrBackend backend;
        GpsHalSetLogBackend(&backend);
        std::thread other([] { NetNmeaReporterImpl().NmeaNrClear(); });
        other.join();
    });
    // With AssertEnabled off the child still stops, by a normal exit with status 1 and not by a
    // signal.
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1);
    EXPECT_NE(child.output.find("pthread_equal(g_main_thread_id, pthread_self())"),
              std::string::npos)
        << child.output;
}

TEST_F(SuplPlatformReporterTest, daemon_hands_out_its_own_reporters) {
    // Empty links are enough here: the reporters must be there without any of the daemon's links
    // being filled in. Repeated calls must return the same object.
    LxGpsdInterface::SetLinks(LxGpsdLinks{});
    LxGpsdInterface& daemon = LxGpsdInterface::Instance();
    EXPECT_NE(daemon.GetPlatformCallbacks(), nullptr);
    EXPECT_NE(daemon.GetNetNmeaReporter(), nullptr);
    EXPECT_EQ(daemon.GetPlatformCallbacks(), daemon.GetPlatformCallbacks());
}

// The SUPL test log's session file, each line without its time stamp.
class SuplTestLogTest : public SuplPlatformReporterTest {
  protected:
    // The base goes first because it resets the configuration and installs the clock. The log is
    // enabled before its path is set, as a path given to a disabled log does not count.
    void SetUp() override {
        SuplPlatformReporterTest::SetUp();
        path_ = dir_.Sub("supl/session.log");
        reporter_.EnableTestLog(true);
        reporter_.SetSuplLogPath(path_.c_str());
        GpsHalNrClear();
    }
    // The session is closed before the log state is reset, and the base comes last so that the
    // clock and the back end are still installed during the close.
    void TearDown() override {
        reporter_.TestLogSessionClose();
        supllog_Reset();
        GpsHalNrClear();
        SuplPlatformReporterTest::TearDown();
    }
    // The comment that ends each line: the events in the order written.
    std::vector<std::string> Lines() const {
        std::ifstream in(path_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            // Cuts through the first closing bracket, where the time stamp ends; a line without
            // one is kept whole, so an unexpected format shows up in the comparison.
            const size_t at = line.find(']');
            lines.push_back(at == std::string::npos ? line : line.substr(at + 1));
        }
        return lines;
    }
    static bool EndsWith(const std::string& line, const std::string& end) {
        // The size test comes first because the subtraction is unsigned and would wrap for a line
        // shorter than the ending.
        return line.size() >= end.size() &&
               line.compare(line.size() - end.size(), end.size(), end) == 0;
    }

    testsupport::TempDir dir_;
    std::string path_;
    SuplPlatformReporter reporter_;
};

// Drives the log through the client's interface with a real encoded SUPL END. Of the calls made,
// only those between the opening and event 24 may leave lines: the PDU before it and the event 15
// after it must add nothing.
TEST_F(SuplTestLogTest, session_log_lines_only_inside_an_open_session) {
    ulp::UlpPdu pdu;
    pdu.version = {2, 0, 0};
    pdu.sessionID.setSessionID = ulp::SetSessionID{};
    pdu.message.kind = ulp::UlpMessage::Kind::msSUPLEND;
    std::vector<uint8_t> end;
    ASSERT_EQ(ulp::encodeUlpPdu(pdu, end), uper::UperError::none);
    // The length field can only be filled in once the encoded size is known.
    ulp::setUlpLength(end);

    SuplPlatformReporter off;
    off.TestLogSessionStart(nullptr);
    off.TestLogEvent(15, nullptr, 0);
    EXPECT_FALSE(off.TestLogSessionOpen()) << "the test log is off";

    LxSuplReporter& client = reporter_;
    client.WritePdu(1, end.data(), end.size());
    EXPECT_TRUE(Lines().empty()) << "no session open";
    client.OpenLogSession(nullptr);
    client.WriteEvent(15, nullptr, 0);
    client.WritePdu(1, end.data(), end.size());
    client.WriteEvent(24, nullptr, 0);
    EXPECT_FALSE(reporter_.TestLogSessionOpen()) << "the session ended with event 24";
    client.WriteEvent(15, nullptr, 0);

    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 5u);
    const size_t comma = lines[2].find(',');
    ASSERT_NE(comma, std::string::npos);
    // The prefix "0x01000001:" is 11 characters long, so the session number lies between position
    // 11 and the comma. It is not fixed in advance; the test requires the same number on all five
    // lines.
    const std::string number = lines[2].substr(11, comma - 11);
    EXPECT_EQ(lines[0], "0x00000000:" + number + ",        # a-gps session starts");
    EXPECT_EQ(lines[1], "0x00000005:" + number + ",        # version number");
    EXPECT_EQ(lines[2], "0x01000001:" + number + ",   #Server Connection Success");
    EXPECT_EQ(lines[3], "0x02000000:" + number + ",2.0.0,SUPL_END");
    EXPECT_EQ(lines[4], "0x00000001:" + number + ",        # a-gps session end");
}

// Event 24 asks for the end, but what follows depends on the session type, on whether event 15
// reported a connection, and on whether text came with it. With text of length 1, even an empty
// string, the end is held back until the position of event 4 arrives. For type 1 the two events 24
// together give one failure line and one standalone line, and the later event 15 adds none.
TEST_F(SuplTestLogTest, a_session_ends_as_its_kind_and_its_connection_say) {
    struct Step {
        int id;
        const char* text;
        size_t length;
    };
    // The comments are the endings expected on the file's lines, in order and complete; open tells
    // whether the session is still open after the last step.
    struct Case {
        const char* name;
        int sessionType;
        std::vector<Step> steps;
        std::vector<std::string> comments;
        bool open;
    } cases[] = {
        {"network session without a server ends at once",
         2,
         {{24, nullptr, 0}},
         {"# a-gps session starts", "# version number", "#Server connection failure",
          "# a-gps session end"},
         false},
        {"an end with text waits for the position",
         2,
         {{15, nullptr, 0}, {24, "", 1}, {4, "20120229000000.000,1,2", 22}},
         {"# a-gps session starts", "# version number", "#Server Connection Success",
          "Time to Fix)", "# a-gps session end"},
         false},
        {"a SET-initiated session falls back to standalone once",
         1,
         {{24, nullptr, 0}, {24, nullptr, 0}, {15, nullptr, 0}, {4, "t", 1}},
         {"# a-gps session starts", "# version number", "#Server connection failure",
          "default to standalone", "Time to Fix)", "# a-gps session end"},
         false},
        {"a position without a length only marks the session",
         2,
         {{4, nullptr, 0}},
         {"# a-gps session starts", "# version number",
          "#position(TimeStamp, Lat, Lon, Unc_maj, Unc_min, Orientation, Height, Height_unc, "
          "Time to Fix)"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Log state is shared between reporters and the file is reused, so both are cleared or the
        // previous case's lines and session would leak into this one.
        reporter_.TestLogSessionClose();
        supllog_Reset();
        std::remove(path_.c_str());
        SuplPlatformReporter reporter;
        reporter.EnableTestLog(true);
        reporter.SetSuplLogPath(path_.c_str());
        reporter.SetSessionType(c.sessionType);
        reporter.TestLogSessionStart(nullptr);
        for (const Step& step : c.steps) {
            g_now_ms += 1500;
            reporter.TestLogEvent(step.id, step.text, step.length);
        }
        const std::vector<std::string> lines = Lines();
        // Must stop the test on a mismatch, since the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(lines.size(), c.comments.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(EndsWith(lines[i], c.comments[i])) << lines[i];
        }
        EXPECT_EQ(reporter.TestLogSessionOpen(), c.open);
        // One case leaves its session open on purpose, so it is closed here.
        reporter.TestLogSessionClose();
        GpsHalNrClear();
    }
}

// The 2500 ms since the start are printed as 2.500000 behind the position text. Without an earlier
// event 24 the position does not end the session, hence three lines: start, version and position.
TEST_F(SuplTestLogTest, the_position_line_carries_the_seconds_since_the_session_start) {
    reporter_.SetSessionType(2);
    reporter_.TestLogSessionStart(nullptr);
    g_now_ms += 2500;
    const char text[] = "20120229000000.000,48.1,11.5";
    // The length leaves out the terminating null, which sizeof counts.
    reporter_.TestLogEvent(4, text, sizeof(text) - 1);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("," + std::string(text) + ",2.500000"), std::string::npos) << lines[2];
}

}  // namespace
}  // namespace velmora
