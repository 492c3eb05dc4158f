// A navigation device's periodic request, end to end: the chip simulator and
// lxgps under a temporary platform root, a cold start and a fix a second with
// accuracy 0 asked for. A request that asks no accuracy of its own takes the
// filter's dynamic mask: a fix good to 100 m while the filter has not
// converged, 50 m once it has, and 400 m once three of the satellites used
// carry fresh broadcast orbits and 18 s have passed without an accepted fix.
// Every fix the device is given lies within what its reported accuracy
// says, none beyond the largest mask, and once converged within metres.

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/ReceiverRig.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

using testsupport::kHangGuardS;
using testsupport::ReceiverRig;
using testsupport::ReportedFix;
using testsupport::ReportedFixes;
using testsupport::StartKind;

constexpr double kRate = 10.0;
// The bench's second sky: the chip switched on half an hour and 7 s after
// midnight of the broadcast file's day, its own random seed.
constexpr int kSeed = 2;
constexpr int kStartOffsetS = 1807;
constexpr size_t kFixes = 40;
constexpr size_t kEpochMargin = 150;
// The largest mask the dynamic policy has while the filter runs on fresh
// broadcast orbits; a fix the device is given lies inside it.
constexpr double kLargestMaskM = 400.0;
// What a converged fix of this sky is off by, with margin.
constexpr double kConvergedToleranceM = 15.0;
// The engine's log line of each fix's mask under the dynamic policy.
constexpr const char* kPndMaskLog = "PER PND ";

testsupport::ReceiverPrograms Programs() {
    return {LXGPS_PATH, SATLOGD_PATH, CHIPSIM_PATH, GPSD_SAMPLE_CONFIG};
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The simulated seconds from the request's first epoch to its first fix:
// one epoch a second.
double FirstFixS(const std::vector<std::string>& lines, size_t from) {
    size_t epochs = 0;
    for (size_t i = from; i < lines.size(); ++i) {
        if (!StartsWith(lines[i], "$GPGGA,")) {
            continue;
        }
        ++epochs;
        const std::vector<std::string> f = testsupport::Fields(lines[i]);
        if (f.size() > 6 && f[6] != "0" && !f[2].empty()) {
            return static_cast<double>(epochs);
        }
    }
    return -1.0;
}

TEST(NavigationDeviceScenario, a_request_without_an_accuracy_takes_the_dynamic_mask) {
    signal(SIGPIPE, SIG_IGN);
    testsupport::PlatformRootDir root;
    ReceiverRig rig(Programs(), root.path());
    ASSERT_TRUE(rig.StartChipsim(kRate, {"--seed", std::to_string(kSeed)}, kStartOffsetS))
        << rig.error();
    ASSERT_TRUE(rig.StartDaemon()) << rig.error();

    const size_t from = rig.Mark();
    ASSERT_TRUE(rig.Send(testsupport::StartupCommand(StartKind::kCold), kHangGuardS))
        << rig.error();
    ASSERT_TRUE(rig.Send("$plxirm,req_pos,pnd,period,1000,acc,0", kHangGuardS)) << rig.error();
    rig.WaitForLinesWithin(
        from, kFixes + kEpochMargin,
        [from](const std::vector<std::string>& lines) {
            return ReportedFixes(lines, from).size() >= kFixes;
        },
        kHangGuardS);
    const std::vector<std::string> lines = rig.Lines();
    const std::vector<ReportedFix> fixes = ReportedFixes(lines, from);
    ASSERT_GE(fixes.size(), kFixes)
        << "fixes in " << testsupport::EpochsIn(lines, from) << " epochs\n"
        << rig.Diagnostics();
    const double firstS = FirstFixS(lines, from);
    double largestErrorM = 0.0;
    double lastTenErrorM = 0.0;
    for (size_t i = 0; i < fixes.size(); ++i) {
        const ReportedFix& fix = fixes[i];
        EXPECT_LT(fix.accuracyM, kLargestMaskM) << "fix " << i << " at " << fix.utc;
        EXPECT_LT(fix.horizontalErrorM, std::max(fix.accuracyM, kConvergedToleranceM))
            << "fix " << i << " at " << fix.utc;
        largestErrorM = std::max(largestErrorM, fix.horizontalErrorM);
        if (i + 10 >= fixes.size()) {
            lastTenErrorM = std::max(lastTenErrorM, fix.horizontalErrorM);
        }
    }
    EXPECT_LT(lastTenErrorM, kConvergedToleranceM);
    // The masks the engine held the fixes to: the filter's, not the
    // request's; a converged filter's 50 m among them.
    std::set<long> masks;
    const std::string log = rig.EngineLog();
    for (size_t at = log.find(kPndMaskLog); at != std::string::npos;
         at = log.find(kPndMaskLog, at + 1)) {
        const size_t current = log.find(" Current ", at);
        if (current != std::string::npos) {
            masks.insert(std::atol(log.c_str() + current + 9));
        }
    }
    EXPECT_EQ(masks.count(50), 1u) << "no fix held to a converged filter's mask";
    std::string seen;
    for (long m : masks) {
        seen += " " + std::to_string(m);
    }
    std::printf(
        "navigation device from a cold start: first fix %.0f s after the request, %zu "
        "fixes, largest error %.1f m, last ten within %.1f m; masks (m):%s\n",
        firstS, fixes.size(), largestErrorM, lastTenErrorM, seen.c_str());
}

}  // namespace
}  // namespace velmora
