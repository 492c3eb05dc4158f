// The engine over the project's station, still and made to walk: its 95 %
// horizontal and vertical errors beside those of its own single-epoch least
// squares on the same epochs, with and without a fault in one satellite's
// code.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "testsupport/obsreplay/BadEphemeris.h"
#include "testsupport/obsreplay/MovingReceiver.h"
#include "testsupport/obsreplay/ObsReplayCompare.h"
#include "testsupport/obsreplay/StationData.h"

namespace {

using testsupport::ObsReplayComparison;
using testsupport::ObsReplayFigures;

// Epochs the engine and the least squares may take to settle from the
// coarse start; the figures are of the epochs after.
constexpr uint32_t kSettlingEpochs = 5;

const testsupport::StationData& Station() {
    static const testsupport::StationData station = testsupport::ReadStation(OBSREPLAY_DATA_DIR);
    return station;
}

struct ReplayRun {
    ObsReplayComparison comparison;
    ObsReplayFigures engine;
    ObsReplayFigures lsq;
};

// The station's observations as a receiver on path would have made them
// (still when path is empty), with the fault added when it names an SV.
ReplayRun Replay(const char* name, const testsupport::ReceiverPath& path,
                 const testsupport::CodeFault& fault = {}) {
    const testsupport::StationData& s = Station();
    ReplayRun run;
    testsupport::RinexObsFile obs = s.obs;
    std::string error;
    if (path) {
        size_t dropped = 0;
        EXPECT_TRUE(testsupport::MoveObservations(s.obs, s.nav, s.obs.approxXyz, path, &obs,
                                                  &dropped, &error))
            << error;
        EXPECT_EQ(dropped, 0u);
    }
    if (fault.prn != 0) {
        EXPECT_GT(testsupport::AddCodeFault(fault, &obs), 0u);
    }
    EXPECT_TRUE(testsupport::RunObsReplayCompared(obs, s.nav, testsupport::CoarseStart(s, 0.0),
                                                  path, &run.comparison, &error))
        << error;
    run.engine = testsupport::ObsReplayFiguresOf(run.comparison.engine, kSettlingEpochs);
    run.lsq = testsupport::ObsReplayFiguresOf(run.comparison.lsq, kSettlingEpochs);
    std::printf(
        "%-28s engine: %3zu fixes, 95%% H %6.2f m V %6.2f m, accuracy covers %3zu | "
        "least squares: %3zu, 95%% H %6.2f m V %6.2f m\n",
        name, run.engine.count, run.engine.horizontal95M, run.engine.vertical95M,
        run.engine.covered, run.lsq.count, run.lsq.horizontal95M, run.lsq.vertical95M);
    return run;
}

testsupport::ReceiverPath Walk() {
    return testsupport::BlockWalk(Station().obs.approxXyz).Path();
}

// A satellite in view the whole hour, its code 60 m long for the middle
// third of it.
testsupport::CodeFault MiddleThirdFault() {
    testsupport::CodeFault fault;
    fault.prn = 28;
    fault.addM = 60.0;
    const size_t epochs = Station().obs.epochs.size();
    fault.firstEpoch = epochs / 3;
    fault.endEpoch = 2 * epochs / 3;
    return fault;
}

}  // namespace

// The method itself: moving the receiver changes only the geometry, so a
// solution with no memory is as good about the walk as it is on the survey
// mark, epoch by epoch.
TEST(MovingStation, least_squares_is_as_accurate_about_the_walk_as_on_the_mark) {
    ASSERT_TRUE(Station().ok()) << Station().error;
    const ReplayRun still = Replay("still, least squares check", nullptr);
    const ReplayRun walked = Replay("walked, least squares check", Walk());
    ASSERT_EQ(still.comparison.lsq.size(), walked.comparison.lsq.size());
    ASSERT_GT(still.lsq.count, 100u);
    double worstH = 0.0;
    double worstV = 0.0;
    for (size_t i = 0; i < still.comparison.lsq.size(); ++i) {
        const auto& a = still.comparison.lsq[i];
        const auto& b = walked.comparison.lsq[i];
        ASSERT_EQ(a.epochIndex, b.epochIndex);
        if (a.epochIndex < kSettlingEpochs) {
            continue;
        }
        worstH = std::max(worstH, std::fabs(a.horizontalM - b.horizontalM));
        worstV = std::max(worstV, std::fabs(a.verticalM - b.verticalM));
    }
    std::printf("largest change of an epoch's least-squares error: H %.3f m V %.3f m\n", worstH,
                worstV);
    EXPECT_LT(worstH, 0.05);
    EXPECT_LT(worstV, 0.05);
    EXPECT_NEAR(still.lsq.horizontal95M, walked.lsq.horizontal95M, 0.02);
    EXPECT_NEAR(still.lsq.vertical95M, walked.lsq.vertical95M, 0.02);
}

TEST(MovingStation, walked_station_engine_is_at_least_as_accurate_as_least_squares) {
    ASSERT_TRUE(Station().ok()) << Station().error;
    const ReplayRun run = Replay("walked", Walk());
    EXPECT_GE(run.engine.count + kSettlingEpochs, Station().obs.epochs.size());
    EXPECT_LE(run.engine.horizontal95M, run.lsq.horizontal95M);
    EXPECT_LE(run.engine.vertical95M, run.lsq.vertical95M);
    EXPECT_GE(run.engine.covered * 100, run.engine.count * 95)
        << "the reported accuracy covers the horizontal error at 95 % of the epochs";
}

// The walker's epochs come 30 s apart; between two of them it may round a
// corner, and at the epoch after the turn the filter's prediction along the
// old leg lies tens of metres off (42 m and more round a right angle).
// Whether the epoch before it was still on the old leg tells: the walk's
// heading over the two 30 s steps before the epoch differs.
bool FirstEpochAfterATurn(size_t epoch) {
    if (epoch < 2) {
        return false;
    }
    const testsupport::BlockWalk walk(Station().obs.approxXyz);
    const auto& epochs = Station().obs.epochs;
    double e[3], n[3];
    for (int k = 0; k < 3; ++k) {
        const auto& at = epochs[epoch - 2 + static_cast<size_t>(k)];
        const double t = (static_cast<double>(at.gpsWeek) - epochs.front().gpsWeek) * 604800.0 +
                         (at.towS - epochs.front().towS);
        walk.EastNorth(t, &e[k], &n[k]);
    }
    const double before = std::atan2(e[1] - e[0], n[1] - n[0]);
    const double after = std::atan2(e[2] - e[1], n[2] - n[1]);
    const double turn = std::remainder(after - before, 2.0 * M_PI);
    const bool moved = std::hypot(e[1] - e[0], n[1] - n[0]) > 1.0;
    return moved && std::fabs(turn) > 0.5;
}

// Every epoch after settling has its fix, except where the filter may not
// tell the faulty satellite's 60 m from its own prediction, off by as much
// round a corner: there the fix it makes must be withheld by its own
// accuracy estimate, never handed out wrong.
TEST(MovingStation, walked_station_with_a_faulty_satellite_excludes_it) {
    ASSERT_TRUE(Station().ok()) << Station().error;
    const ReplayRun run = Replay("walked, 60 m fault", Walk(), MiddleThirdFault());
    const testsupport::CodeFault fault = MiddleThirdFault();
    std::vector<bool> fixed(Station().obs.epochs.size(), false);
    for (const auto& e : run.comparison.engine) {
        fixed[e.epochIndex] = true;
    }
    size_t withheld = 0;
    for (size_t i = kSettlingEpochs; i < fixed.size(); ++i) {
        const bool excused = i >= fault.firstEpoch && i < fault.endEpoch && FirstEpochAfterATurn(i);
        withheld += fixed[i] ? 0 : 1;
        EXPECT_TRUE(fixed[i] || excused) << "no fix at epoch " << i;
    }
    std::printf("walked, 60 m fault: %zu epochs without a fix, each the first after a turn\n",
                withheld);
    EXPECT_LE(run.engine.horizontal95M, 1.5);
    EXPECT_GE(run.engine.covered * 100, run.engine.count * 95)
        << "the reported accuracy covers the horizontal error at 95 % of the epochs";
}

TEST(MovingStation, still_station_engine_is_at_least_as_accurate_as_least_squares) {
    ASSERT_TRUE(Station().ok()) << Station().error;
    const ReplayRun run = Replay("still", nullptr);
    EXPECT_GE(run.engine.count + kSettlingEpochs, Station().obs.epochs.size());
    EXPECT_LE(run.engine.horizontal95M, run.lsq.horizontal95M);
    EXPECT_LE(run.engine.vertical95M, run.lsq.vertical95M);
    EXPECT_GE(run.engine.covered * 100, run.engine.count * 95);
}

// The reported height is the filter's smoothed altitude carried to each
// fix's time: still, walked or with the fault, it is better at 95 % than a
// single epoch's least squares, by a twentieth at least. The station's
// epochs come 30 s apart: over that gap the speed's variance grows by
// (3 m/s x 30 s)^2, past what leaves a speed valid, so the altitude
// smoothing takes a fifth of each new height (a receiver at one epoch a
// second, with a valid speed below 0.1 m/s, takes a five-hundredth). On
// white noise that would cut the error to a third; the station's height
// errors run on over many epochs, which leaves 0.7-0.9 of least squares'
// 95 % figure (least squares timed as the filter's ranges are).
TEST(MovingStation, the_smoothed_height_is_better_than_least_squares) {
    ASSERT_TRUE(Station().ok()) << Station().error;
    const ReplayRun runs[] = {Replay("still, height", nullptr), Replay("walked, height", Walk()),
                              Replay("walked, 60 m fault, height", Walk(), MiddleThirdFault())};
    for (const ReplayRun& run : runs) {
        EXPECT_LE(run.engine.vertical95M * 1.05, run.lsq.vertical95M)
            << run.engine.vertical95M << " against " << run.lsq.vertical95M;
    }
}

// G28 handed in with G5's orbit under its number, as a mislabelled
// assistance record brings it; half an hour on, the receiver reads G28's own
// ephemeris from the signal, the ephemeris manager finds the one in use in
// another orbital plane and drops it, and the filter checks its position
// against least squares before it goes on. The walk stays as accurate as
// least squares on the same epochs, at every epoch.
TEST(MovingStation, walked_station_with_a_wrong_assisted_ephemeris_keeps_its_accuracy) {
    ASSERT_TRUE(Station().ok()) << Station().error;
    const testsupport::StationData& s = Station();
    testsupport::BadEphemeris bad;
    bad.prn = 28;
    bad.orbitOf = 5;
    bad.broadcastFrom = s.obs.epochs.size() / 2;
    testsupport::RinexNavFile assisted;
    ASSERT_TRUE(testsupport::WithWrongEphemeris(s.nav, bad, &assisted));
    const testsupport::RinexEpoch& at = s.obs.epochs[bad.broadcastFrom];
    EXPECT_EQ(testsupport::BroadcastEphemerisSubframes(s.nav, bad.prn, at.gpsWeek, at.towS).size(),
              3u);
    testsupport::RinexObsFile obs;
    size_t dropped = 0;
    std::string error;
    const testsupport::ReceiverPath path = Walk();
    ASSERT_TRUE(
        testsupport::MoveObservations(s.obs, s.nav, s.obs.approxXyz, path, &obs, &dropped, &error))
        << error;
    testsupport::ObsReplayOptions options = testsupport::CoarseStart(s, 0.0);
    testsupport::AddBroadcastEphemeris(obs, s.nav, bad, &options);
    ObsReplayComparison comparison;
    ASSERT_TRUE(
        testsupport::RunObsReplayCompared(obs, assisted, options, path, &comparison, &error))
        << error;
    const ObsReplayFigures engine =
        testsupport::ObsReplayFiguresOf(comparison.engine, kSettlingEpochs);
    const ObsReplayFigures lsq = testsupport::ObsReplayFiguresOf(comparison.lsq, kSettlingEpochs);
    std::printf(
        "walked, G28 with G5's orbit   engine: %3zu fixes, 95%% H %6.2f m V %6.2f m, accuracy "
        "covers %3zu | least squares: %3zu, 95%% H %6.2f m V %6.2f m\n",
        engine.count, engine.horizontal95M, engine.vertical95M, engine.covered, lsq.count,
        lsq.horizontal95M, lsq.vertical95M);
    EXPECT_GE(engine.count + kSettlingEpochs, s.obs.epochs.size());
    EXPECT_LE(engine.horizontal95M, lsq.horizontal95M);
    EXPECT_LE(engine.vertical95M, lsq.vertical95M);
    EXPECT_GE(engine.covered * 100, engine.count * 95);
}
