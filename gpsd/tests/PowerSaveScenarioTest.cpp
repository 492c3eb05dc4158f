// Power save end to end: lxgps with low-power tracking allowed, against the
// chip simulator. Once the receiver has tracked long enough with a good
// sky, the engine asks the chip to duty-cycle; the chip's power record then
// shows an on-time shorter than the period, and the engine's fix state
// turns to low-power tracking ("S" in the $PLXOR STA sentence).

#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/ReceiverRig.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

using testsupport::Fields;
using testsupport::ReceiverRig;

constexpr double kRate = 20.0;
// Bounds on each wait on this machine's clock; they only keep a broken
// build from hanging the run (the request's own time-out ends it).
constexpr double kGuardS = testsupport::kHangGuardS;
// Consecutive fixes in low-power tracking that show it holds.
constexpr int kSteadyEpochs = 10;

// The fix-state field of an STA sentence ("D", "F", "S", "G", "SG").
std::string StaFixState(const std::string& line) {
    if (line.rfind("$PLXOR,4,STA,", 0) != 0) {
        return {};
    }
    const std::vector<std::string> f = Fields(line);
    return f.size() > 11 && f[10] == "P" ? f[11] : std::string();
}

class PowerSaveScenario : public ::testing::Test {
  protected:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
    testsupport::PlatformRootDir root_;
};

TEST_F(PowerSaveScenario, a_tracking_receiver_enters_low_power_tracking_and_leaves_it) {
    ReceiverRig rig({LXGPS_PATH, SATLOGD_PATH, CHIPSIM_PATH, GPSD_SAMPLE_CONFIG}, root_.path());
    // The simulated receiver stands still: the filter allows low power to a
    // receiver at rest only with low power for pedestrians switched on.
    ASSERT_TRUE(rig.EditConfig("EnableLowPowerPmm=\"false\"",
                               "EnableLowPowerPmm=\"true\" EnableLowPowerPedestrian=\"true\""))
        << rig.error();
    ASSERT_TRUE(rig.StartChipsim(kRate, {})) << rig.error();
    ASSERT_TRUE(rig.StartDaemon()) << rig.error();
    // A passing run needs about 600 simulated seconds; the session's own
    // duration ends a stalled one (the rig's waits end with it).
    ASSERT_TRUE(rig.Send("$plxirm,req_pos,track,period,1000,acc,20,duration_sec,1800", kGuardS))
        << rig.error();

    // Normal tracking first: fixes with power save allowed but not entered.
    const size_t start = rig.Mark();
    const std::string normal = rig.WaitForLine(
        start, [](const std::string& line) { return StaFixState(line) == "F"; }, kGuardS);
    ASSERT_FALSE(normal.empty()) << rig.Diagnostics();

    // The manager needs ten valid fixes after a start with a known time
    // (thirty after a cold one) and its entry delay, the chip seven strong
    // satellites for six seconds.
    const std::string lowPower = rig.WaitForLine(
        start, [](const std::string& line) { return StaFixState(line) == "S"; }, kGuardS);
    ASSERT_FALSE(lowPower.empty()) << rig.Diagnostics();
    EXPECT_NE(rig.EngineLog().find("PMM::me +LpEntry"), std::string::npos);

    // Power save holds: the power-mode tracking tasks keep every satellite
    // and the fixes valid while the chip sleeps part of each period.
    int steady = 0;
    bool slept = false;
    const std::string held = rig.WaitForLine(
        rig.Mark(),
        [&steady, &slept](const std::string& line) {
            if (line.rfind("$PLXOR,1,PWR,", 0) == 0) {
                const std::vector<std::string> f = Fields(line);
                slept = slept || (f.size() > 12 && f[11] == "SlpTm" && std::stoi(f[12]) > 0);
            }
            const std::string state = StaFixState(line);
            if (state.empty()) {
                return false;
            }
            steady = state == "S" ? steady + 1 : -1;
            return steady < 0 || steady >= kSteadyEpochs;
        },
        kGuardS);
    ASSERT_EQ(steady, kSteadyEpochs) << held << rig.Diagnostics();
    EXPECT_TRUE(slept) << rig.Diagnostics();

    // Power save switched off by the host: the receiver returns to normal
    // tracking.
    const size_t off = rig.Mark();
    ASSERT_TRUE(rig.Send("$plxirm,pwm,off", kGuardS)) << rig.error();
    const std::string back = rig.WaitForLine(
        off,
        [](const std::string& line) {
            const std::string state = StaFixState(line);
            return !state.empty() && state != "S";
        },
        kGuardS);
    EXPECT_FALSE(back.empty()) << rig.Diagnostics();
}

}  // namespace
}  // namespace velmora
