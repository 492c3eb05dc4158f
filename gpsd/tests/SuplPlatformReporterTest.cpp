#include "gpsd/SuplPlatformReporter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsHalNet.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/LxGpsdInterface.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "ipc/IpcHost.h"

namespace velmora {
namespace {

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
        g_main_thread_id = pthread_self();
        g_now_ms = 5000;
        IpcSetClockForTest(&Now);
    }
    void TearDown() override {
        IpcSetClockForTest(nullptr);
        GpsHalSetLogBackend(nullptr);
        HalPlatf::ResetConfig();
    }
    testing::RecordingBackend log_;
};

TEST_F(SuplPlatformReporterTest, gps_interface_events_end_in_a_logged_sentence) {
    SuplPlatformReporter reporter;
    IGpsdPlatformCallbacks& callbacks = reporter;
    callbacks.OnFixStart(0x2);
    g_now_ms += 12340;
    callbacks.OnFixEnd(0x80);
    EXPECT_EQ(log_.Count("LX_NMEA[$PLXOR,NET,12.3,,12.3,,,UUA,,U,0*"), 1);
    EXPECT_EQ(GpsHalNrGetFixStartTime(), 0u) << "the sentence resets the session";

    callbacks.OnSessionStart(1);
    reporter.SetSessionType(1);
    callbacks.SetPosSource(2);
    EXPECT_EQ(callbacks.GetPosSource(), 2);
    EXPECT_EQ(reporter.GetSessionType(), 1);
    callbacks.OnProtocol(0x2, 0);
    callbacks.OnProtocol(0x20000, 9);
    g_now_ms += 1000;
    callbacks.OnSessionEnd(0, g_now_ms);
    EXPECT_EQ(log_.Count("LX_NMEA[$PLXOR,NET,,,,,1.0,USF,,B,9*"), 1);
}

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
    EXPECT_EQ(nmea.GetPosSource(), 6);
    nmea.NmeaNrFixStart(0x4);
    EXPECT_EQ(nmea.GetFixStartTime(), 5000u);
    g_now_ms += 2000;
    nmea.NmeaNrFixEnd(0x80);
    EXPECT_EQ(log_.Count("LX_NMEA[$PLXOR,NET,2.0,,2.0,,,UUA,,E,0*"), 1);
    nmea.NmeaNrProtocol(0x2, 7);
    nmea.NmeaNrClear();
    EXPECT_EQ(nmea.GetSessionStartTime(), 0u);
    EXPECT_EQ(log_.Count("CUST: NetNmeaReporter::NmeaNrProtocol(2, 7)"), 1);
    EXPECT_EQ(log_.Count("CUST: NetNmeaReporter::NmeaNrSetPosSource(2)"), 1);
    EXPECT_EQ(log_.Count("CUST: NetNmeaReporter::NmeaNrFixEnd(128)"), 1);
    EXPECT_EQ(log_.Count("CUST: NetNmeaReporter::NmeaNrClear()"), 1);
}

TEST_F(SuplPlatformReporterTest, customer_reporter_stops_other_threads) {
    HalPlatfConfig::Instance().AssertEnabled = false;
    const testing::ChildResult child = testing::RunInChild([] {
        static testing::StderrBackend backend;
        GpsHalSetLogBackend(&backend);
        std::thread other([] { NetNmeaReporterImpl().NmeaNrClear(); });
        other.join();
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1);
    EXPECT_NE(child.output.find("pthread_equal(g_main_thread_id, pthread_self())"),
              std::string::npos)
        << child.output;
}

TEST_F(SuplPlatformReporterTest, daemon_hands_out_its_own_reporters) {
    LxGpsdInterface::SetLinks(LxGpsdLinks{});
    LxGpsdInterface& daemon = LxGpsdInterface::Instance();
    EXPECT_NE(dynamic_cast<SuplPlatformReporter*>(daemon.GetPlatformCallbacks()), nullptr);
    EXPECT_NE(daemon.GetNetNmeaReporter(), nullptr);
}

}  // namespace
}  // namespace velmora
