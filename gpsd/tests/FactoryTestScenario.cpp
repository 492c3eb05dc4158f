// The factory test end to end: a signal generator's tone at the simulated
// chip's antenna, the built lxgps started as on the production line, and a
// CW factory test asked on the daemon's control pipe as a test tool asks
// it; the test's result sentence carries the tone's power and frequency.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/ReceiverRig.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

using testsupport::Fields;

// Simulated seconds per second of the machine's clock.
constexpr double kRate = 10.0;
// A bound on each wait that only catches a hang.
constexpr double kGuardS = testsupport::kHangGuardS;
// The tone, on one step of the daemon's default GPS sweep (197112 Hz on in
// steps of 525 Hz from the carrier).
constexpr double kToneDbm = -125.0;
constexpr double kToneOffsetHz = 199737.0;
constexpr double kL1Hz = 1575.42e6;
constexpr double kPowerToleranceDb = 1.0;
// Half a sweep step.
constexpr double kFrequencyToleranceHz = 262.5;

TEST(FactoryTestScenario, a_cw_factory_test_reports_the_generators_tone) {
    signal(SIGPIPE, SIG_IGN);
    testsupport::PlatformRootDir root;
    testsupport::ReceiverRig rig({LXGPS_PATH, SATLOGD_PATH, CHIPSIM_PATH, GPSD_SAMPLE_CONFIG},
                                 root.path());
    char tone[64];
    std::snprintf(tone, sizeof(tone), "%.1f,%.1f", kToneDbm, kToneOffsetHz);
    ASSERT_TRUE(rig.StartChipsim(kRate, {"--cw-tone", tone})) << rig.error();
    ASSERT_TRUE(rig.StartDaemon()) << rig.error();
    // The production line's start: nothing kept from an earlier run.
    ASSERT_TRUE(rig.SendControl("$plxirm,startup,ignore_pos,true,ignore_nav,true,ignore_time,true",
                                kGuardS))
        << rig.error();
    ASSERT_TRUE(
        rig.SendControl("$plxirm,factory,rigft,prn,1,LX_FACT_TEST_MODE,"
                        "LX_FACT_TEST_ONCE,LX_FACT_TEST_ITEMS,LX_FACT_TEST_CW",
                        kGuardS))
        << rig.error();
    std::string line;
    ASSERT_TRUE(rig.WaitForNmea("$PLXOR,3,FTS,CW,", kGuardS, &line)) << rig.error() << "\n"
                                                                     << rig.Diagnostics();
    std::printf("factory test: %s\n", line.c_str());
    // "$PLXOR,3,FTS,CW,<dBm>,dBm,<ppb>,<unc ppb>,ppb,G"
    const std::vector<std::string> f = Fields(line);
    ASSERT_GE(f.size(), 10u) << line;
    EXPECT_NEAR(std::atof(f[4].c_str()), kToneDbm, kPowerToleranceDb) << line;
    ASSERT_FALSE(f[6].empty()) << "no frequency: " << line;
    EXPECT_NEAR(std::atof(f[6].c_str()) * 1e-9 * kL1Hz, kToneOffsetHz, kFrequencyToleranceHz)
        << line;
    EXPECT_EQ(f[9], "G") << line;
}

}  // namespace
}  // namespace velmora
