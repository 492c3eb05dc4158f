// The accuracy the receiver reports with its fixes, end to end: the chip
// simulator and lxgps under a temporary platform root, a cold start, a hot
// single fix and then periodic fixes, on a sky where six strong satellites
// carry the fix. The periodic fixes' reported accuracy (the STA sentence of
// each epoch) must cover their horizontal distance from the simulated
// position at 95 % of the fixes or more, as a 95 % figure should.

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
using testsupport::ReportedFix;
using testsupport::ReportedFixes;
using testsupport::StartKind;

constexpr double kRate = 10.0;
constexpr int kRequestTimeoutS = 120;
// The bench's fifth sky: the chip switched on two hours after midnight of
// the broadcast file's day, its own random seed.
constexpr int kSeed = 5;
constexpr int kStartOffsetS = 4 * 1800;
constexpr size_t kPeriodicFixes = 90;
// The epochs the periodic request has for them: after the hot fix its
// first epochs may miss the accuracy asked for while the filter settles.
constexpr size_t kPeriodicEpochs = 400;

testsupport::ReceiverPrograms Programs() {
    return {LXGPS_PATH, SATLOGD_PATH, CHIPSIM_PATH, GPSD_SAMPLE_CONFIG};
}

TEST(AccuracyEstimateScenario, after_a_hot_start_the_reported_accuracy_covers_the_error) {
    signal(SIGPIPE, SIG_IGN);
    testsupport::PlatformRootDir root;
    ReceiverRig rig(Programs(), root.path());
    ASSERT_TRUE(rig.StartChipsim(kRate, {"--seed", std::to_string(kSeed)}, kStartOffsetS))
        << rig.error();
    ASSERT_TRUE(rig.StartDaemon()) << rig.error();
    const FixResult cold = rig.SingleFix(StartKind::kCold, kRequestTimeoutS, kHangGuardS);
    ASSERT_TRUE(cold.fixed) << rig.error() << "\n" << rig.Diagnostics();

    const size_t hotFrom = rig.Mark();
    const FixResult hot = rig.SingleFix(StartKind::kHot, kRequestTimeoutS, kHangGuardS);
    ASSERT_TRUE(hot.fixed) << rig.error() << "\n" << rig.Diagnostics();
    const std::vector<ReportedFix> hotFix = ReportedFixes(rig.Lines(), hotFrom);
    ASSERT_EQ(hotFix.size(), 1u);

    const size_t from = rig.Mark();
    ASSERT_TRUE(rig.Send("$plxirm,req_pos,accuracy,period,1000,acc,20", kHangGuardS))
        << rig.error();
    rig.WaitForLinesWithin(
        from, kPeriodicEpochs,
        [from](const std::vector<std::string>& lines) {
            return ReportedFixes(lines, from).size() >= kPeriodicFixes;
        },
        kHangGuardS);
    const std::vector<ReportedFix> fixes = ReportedFixes(rig.Lines(), from);
    ASSERT_GE(fixes.size(), kPeriodicFixes)
        << "fixes in " << testsupport::EpochsIn(rig.Lines(), from) << " epochs\n"
        << rig.Diagnostics();
    size_t covered = 0;
    double largestErrorM = 0.0;
    for (const ReportedFix& fix : fixes) {
        covered += fix.horizontalErrorM <= fix.accuracyM ? 1 : 0;
        largestErrorM = std::max(largestErrorM, fix.horizontalErrorM);
    }
    EXPECT_GE(covered * 100, fixes.size() * 95) << covered << " of " << fixes.size();
    std::printf(
        "hot start %.1f s (%.1f m, reported %.0f m); periodic fixes: accuracy covers "
        "%zu of %zu, largest horizontal error %.1f m\n",
        hot.ttffS, hotFix[0].horizontalErrorM, hotFix[0].accuracyM, covered, fixes.size(),
        largestErrorM);
}

}  // namespace
}  // namespace velmora
