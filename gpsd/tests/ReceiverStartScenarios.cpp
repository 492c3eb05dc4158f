// The receiver's starts end to end: the chip simulator, the built lxgps and
// its log daemon under a temporary platform root, single fixes requested on
// the daemon's control pipe as a test tool requests them. Every start ends
// in a fix near the simulated position; what the daemon knew before it
// (nothing, everything, everything but the ephemerides, what its NV store
// and the chip's battery-backed memory kept over a restart) is the case.

#include <signal.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/ReceiverRig.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

using testsupport::FixResult;
using testsupport::kHangGuardS;
using testsupport::ReceiverRig;
using testsupport::StartKind;

// Simulated seconds per second of the machine's clock.
constexpr double kRate = 10.0;
// The single-fix requests' own time-out, which ends each wait for a fix.
constexpr int kRequestTimeoutS = 120;
constexpr double kMaxErrorM = 15.0;
// Long enough after a first fix for the satellites tracked to send their
// ephemerides twice.
constexpr int kKeepS = 70;

testsupport::ReceiverPrograms Programs() {
    return {LXGPS_PATH, SATLOGD_PATH, CHIPSIM_PATH, GPSD_SAMPLE_CONFIG};
}

struct StartCase {
    const char* name;
    // Whether the daemon is restarted (its NV store and the chip kept)
    // between the cold start and the second start.
    bool restart;
    StartKind second;
    // Simulated seconds a cold periodic session after the cold start keeps
    // fixing after its first fix (0: none), as a user who leaves the
    // receiver on: every satellite's navigation data is then heard twice,
    // and what was heard twice is kept as its almanac.
    int keepS = 0;
};

class ReceiverStartScenario : public ::testing::TestWithParam<StartCase> {
  protected:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
    testsupport::PlatformRootDir root_;
};

TEST_P(ReceiverStartScenario, both_starts_end_in_a_fix_within_15_m) {
    const StartCase& c = GetParam();
    ReceiverRig rig(Programs(), root_.path());
    ASSERT_TRUE(rig.StartChipsim(kRate, {})) << rig.error();
    ASSERT_TRUE(rig.StartDaemon()) << rig.error();

    const FixResult cold = rig.SingleFix(StartKind::kCold, kRequestTimeoutS, kHangGuardS);
    ASSERT_TRUE(cold.fixed) << rig.error() << "\n" << rig.Diagnostics();
    EXPECT_LT(cold.errorM, kMaxErrorM) << cold.fixSentence;
    if (c.keepS != 0) {
        // Only a session that decodes the ephemerides hears them twice: a
        // cold one. A periodic request reports its first valid fix, before
        // the single fix's accuracy is reached, so only the fix is asked of it.
        const FixResult session = rig.PeriodicSession(StartKind::kCold, c.keepS, kHangGuardS);
        ASSERT_TRUE(session.fixed) << rig.error() << "\n" << rig.Diagnostics();
    }

    if (c.restart) {
        ASSERT_TRUE(rig.StopDaemon()) << rig.error() << "\n" << rig.Diagnostics();
        ASSERT_TRUE(rig.StartDaemon()) << rig.error();
    }
    const FixResult second = rig.SingleFix(c.second, kRequestTimeoutS, kHangGuardS);
    ASSERT_TRUE(second.fixed) << rig.error() << "\n" << rig.Diagnostics();
    EXPECT_LT(second.errorM, kMaxErrorM) << second.fixSentence << "\n" << rig.Diagnostics();
    // The figures the benchmark program gathers over several runs.
    std::printf("%s: cold %.1f s (%.1f m), then %.1f s (%.1f m), simulated\n", c.name, cold.ttffS,
                cold.errorM, second.ttffS, second.errorM);
}

INSTANTIATE_TEST_SUITE_P(Starts, ReceiverStartScenario,
                         ::testing::Values(StartCase{"hot", false, StartKind::kHot},
                                           StartCase{"hot_after_restart", true, StartKind::kHot},
                                           StartCase{"warm", false, StartKind::kWarm, kKeepS}),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velmora
