// A cold start under a sky whose satellites stand mostly low: of the first
// satellites whose ephemerides the receiver decodes, only a few stand
// above the settings' 15 degree elevation mask. The receiver fixes from
// those down to 5 degrees, near the simulated position, instead of waiting
// (here: past its request's time-out) for more satellites to rise above the
// mask or to send their ephemerides.

#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/ReceiverRig.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

using testsupport::FixResult;
using testsupport::kHangGuardS;
using testsupport::ReceiverRig;
using testsupport::StartKind;

constexpr double kRate = 10.0;
constexpr int kRequestTimeoutS = 120;
constexpr double kMaxErrorM = 15.0;
// The sky: the simulator's seed 3 switched on an hour after the station's
// midnight. Its first ephemerides come from ten satellites, five of them
// above 15 degrees (one too few without a known time) and four more
// between 7 and 13 degrees.
const std::vector<std::string> kLowSkyOptions = {"--seed", "3"};
constexpr int kLowSkyStartOffsetS = 3600;

TEST(LowSkyColdStartScenario, a_cold_start_fixes_from_the_satellites_down_to_5_degrees) {
    signal(SIGPIPE, SIG_IGN);
    testsupport::PlatformRootDir root;
    ReceiverRig rig({LXGPS_PATH, SATLOGD_PATH, CHIPSIM_PATH, GPSD_SAMPLE_CONFIG}, root.path());
    ASSERT_TRUE(rig.StartChipsim(kRate, kLowSkyOptions, kLowSkyStartOffsetS)) << rig.error();
    ASSERT_TRUE(rig.StartDaemon()) << rig.error();

    const FixResult cold = rig.SingleFix(StartKind::kCold, kRequestTimeoutS, kHangGuardS);
    ASSERT_TRUE(cold.fixed) << rig.error() << "\n" << rig.Diagnostics();
    EXPECT_LT(cold.errorM, kMaxErrorM) << cold.fixSentence;
}

}  // namespace
}  // namespace velmora
