// The engine over the project's station, still and made to walk: its 95 %
// horizontal and vertical errors beside those of its own single-epoch least
// squares on the same epochs, with and without a fault in one satellite's
// code.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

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

TEST(MovingStation, walked_station_with_a_faulty_satellite_excludes_it) {
    ASSERT_TRUE(Station().ok()) << Station().error;
    const ReplayRun run = Replay("walked, 60 m fault", Walk(), MiddleThirdFault());
    EXPECT_GE(run.engine.count + kSettlingEpochs, Station().obs.epochs.size());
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
// fix's time: still, walked or with the fault, it is at least twice as good
// at 95 % as a single epoch's least squares.
TEST(MovingStation, the_smoothed_height_halves_the_vertical_error_of_least_squares) {
    ASSERT_TRUE(Station().ok()) << Station().error;
    const ReplayRun runs[] = {Replay("still, height", nullptr), Replay("walked, height", Walk()),
                              Replay("walked, 60 m fault, height", Walk(), MiddleThirdFault())};
    for (const ReplayRun& run : runs) {
        EXPECT_LE(run.engine.vertical95M * 2.0, run.lsq.vertical95M)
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
