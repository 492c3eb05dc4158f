// Cold starts of the whole receiver (chip simulator, lxgps, the platform GPS
// module) under skies moved on by whole rollovers of the 10-bit GPS week:
// the satellites send the week the station's satellites sent in 2005, and
// the fixes must carry the date of the sky, not one 1024 weeks earlier.

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/assistance/tests/XeoFileBuilder.h"
#include "testsupport/ReceiverRig.h"
#include "testsupport/TempDir.h"
#include "testsupport/obsreplay/RinexWeekShift.h"

namespace velmora {
namespace {

using testsupport::Fields;
using testsupport::NmeaDegrees;

// Bounds on waits for something that must happen; no measure of speed.
constexpr double kGuardS = testsupport::kHangGuardS;

// The chip switched on at the start of the station file's day, Saturday
// 00:00 GPS (second 518400 of the week).
constexpr uint32_t kStationWeek = 1316;
constexpr int kStartTowS = 518400;
constexpr double kRate = 10.0;
constexpr double kGpsEpochUnixS = 315964800.0;
// The leap seconds the simulated satellites announce (the file's header).
constexpr double kSkyLeapSeconds = 13.0;
// Block tags of the long-term orbit file.
constexpr uint32_t kXeoTagGen = 0xFFCCFFCC;
constexpr uint32_t kXeoTagGps = 0x00BBCC00;

// The RMC date (ddmmyy) of a GPS week and second under the sky's leap
// seconds.
std::string RmcDate(uint32_t week, double towS) {
    const auto unixS =
        static_cast<time_t>(kGpsEpochUnixS + week * 604800.0 + towS - kSkyLeapSeconds);
    std::tm utc{};
    gmtime_r(&unixS, &utc);
    char text[40];
    std::snprintf(text, sizeof(text), "%02d%02d%02d", utc.tm_mday, utc.tm_mon + 1,
                  utc.tm_year % 100);
    return text;
}

class WeekRolloverScenario : public ::testing::Test {
  protected:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }

    void TearDown() override {
        if (HasFailure()) {
            std::cerr << rig_.Diagnostics();
        }
    }

    // The station's broadcast file moved on by `rollovers`, played from the
    // start of its day.
    void StartChipsim(uint32_t rollovers) {
        std::string error;
        ASSERT_TRUE(testsupport::WriteWeekShiftedNavFile(STATION_NAV_PATH, root_.Sub("sky.nav"),
                                                         rollovers, &error))
            << error;
        startWeek_ = kStationWeek + 1024 * rollovers;
        testsupport::ChipsimSky sky;
        sky.navPath = root_.Sub("sky.nav");
        sky.week = static_cast<int>(startWeek_);
        sky.towS = kStartTowS;
        ASSERT_TRUE(rig_.StartChipsimUnder(kRate, sky, {})) << rig_.error();
    }

    void StartDaemon() { ASSERT_TRUE(rig_.StartDaemon()) << rig_.error(); }

    // The framework's client; with a host time, it injects that first.
    void StartClient(const std::vector<std::string>& options) {
        ASSERT_TRUE(rig_.StartClient(GPS_MODULE_TEST_CLIENT_PATH, GPS_MODULE_PATH, options))
            << rig_.error();
    }

    // The first valid RMC the framework hears.
    std::string FirstFix() {
        const std::string line = rig_.WaitForClientLine(
            [](const std::string& l) {
                if (l.rfind("nmea $GPRMC,", 0) != 0) {
                    return false;
                }
                const std::vector<std::string> f = Fields(l.substr(5));
                return f.size() > 9 && f[2] == "A";
            },
            kGuardS);
        return line.empty() ? line : line.substr(5);
    }

    void ExpectFixDatedRightAtTheStation(const std::string& rmc) {
        ASSERT_FALSE(rmc.empty()) << "no fix";
        const std::vector<std::string> f = Fields(rmc);
        ASSERT_GT(f.size(), 9u) << rmc;
        // The first fix comes within the sky's first simulated hour.
        EXPECT_EQ(f[9], RmcDate(startWeek_, kStartTowS + 600.0)) << rmc;
        EXPECT_LT(testsupport::HorizontalDistanceToTruthM(NmeaDegrees(f[3], f[4]), NmeaDegrees(f[5], f[6])), 50.0)
            << rmc;
    }

    // A long-term orbit file made an hour before the chip's start, with one
    // satellite's orbit for ten minutes after it, where the daemon looks.
    void WriteOrbitFile() {
        const uint32_t startS = startWeek_ * 604800u + kStartTowS;
        std::vector<uint8_t> blocks =
            xeofile::Block(kXeoTagGen, xeofile::U32Content(startS - 3600));
        xeofile::Append(
            &blocks, xeofile::Block(kXeoTagGps, xeofile::OrbitBlock(
                                                    {startS + 600},
                                                    {xeofile::OrbitSet({xeofile::MakeOrbit(4)})})));
        const std::vector<uint8_t> file = xeofile::File(blocks);
        root_.MakeDirs("data/gps/xeo");
        root_.WriteFile("data/gps/xeo/lxo.xeo",
                        std::string(reinterpret_cast<const char*>(file.data()), file.size()));
    }

    // The orbit file read and not found expired, in the log the daemon
    // leaves once it has stopped.
    void ExpectTheOrbitFileRead() {
        rig_.StopClient();
        // The module's end closes its pipe, and the daemon ends by itself.
        ASSERT_TRUE(rig_.WaitForDaemonEnd(30.0)) << rig_.error();
        const std::string log = rig_.EngineLog();
        EXPECT_NE(log.find("Xeo age"), std::string::npos) << "the orbit file was read";
        EXPECT_EQ(log.find("(expired)"), std::string::npos);
    }

    testsupport::PlatformRootDir root_;
    testsupport::ReceiverRig rig_{{LXGPS_PATH, SATLOGD_PATH, CHIPSIM_PATH, GPSD_SAMPLE_CONFIG},
                                  root_.path()};
    uint32_t startWeek_ = 0;
};

// 2024-11-16: a phone whose framework knows the time (to half a minute)
// dates the satellites' week 292 by it.
TEST_F(WeekRolloverScenario, a_cold_start_in_2024_with_the_host_time_is_dated_2024) {
    StartChipsim(1);
    WriteOrbitFile();
    StartDaemon();
    const double utcS = kGpsEpochUnixS + startWeek_ * 604800.0 + kStartTowS - kSkyLeapSeconds;
    StartClient(
        {"--inject-time", std::to_string(static_cast<long long>(utcS) * 1000) + "," + "30000"});
    ExpectFixDatedRightAtTheStation(FirstFix());
    ExpectTheOrbitFileRead();
}

// 2044-07-02, two rollovers on: without any time of its own the receiver
// places week 292 after its build date.
TEST_F(WeekRolloverScenario, a_cold_start_in_2044_without_a_time_is_dated_2044) {
    StartChipsim(2);
    WriteOrbitFile();
    StartDaemon();
    StartClient({});
    ExpectFixDatedRightAtTheStation(FirstFix());
    ExpectTheOrbitFileRead();
}

}  // namespace
}  // namespace velmora
