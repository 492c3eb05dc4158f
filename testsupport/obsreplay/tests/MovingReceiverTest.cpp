/*
 * Checks the walking receiver's path and the code fault on inputs small enough to work out by
 * hand. The path is tested twice, first as east and north offsets at chosen times, then as
 * Earth-centred positions stepped second by second. The fault is tested on made-up epochs, with no
 * station file read.
 */
#include "testsupport/obsreplay/MovingReceiver.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kStation[3] = {-3978242.4348, 3382841.1715, 3649902.7667};

double Distance(const double a[3], const double b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

}  // namespace

TEST(BlockWalk, stands_still_then_walks_its_corners_at_a_pedestrians_pace) {
    const testsupport::BlockWalk walk(kStation);
    struct Case {
        double t;
        double east;
        double north;
    } cases[] = {
        {0.0, 0.0, 0.0},
        {300.0, 0.0, 0.0},
        {300.0 + 100.0 / 1.4, 100.0, 0.0},
        {300.0 + 200.0 / 1.4, 200.0, 0.0},  // the first corner
        {300.0 + 260.0 / 1.4, 200.0, 60.0},
    };
    // Distance walked is (t - 300) * 1.4, so the last case has 260 m behind it: 200 m east, then
    // 60 m north.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        double east = 0.0;
        double north = 0.0;
        walk.EastNorth(c.t, &east, &north);
        EXPECT_NEAR(east, c.east, 1e-6);
        EXPECT_NEAR(north, c.north, 1e-6);
    }
    // Metres on the ground: each second moves it 1.4 m at most (less across
    // a corner), at the start's height.
    double before[3];
    // The last still moment seeds the loop, so its first step, 300 s to 301 s, is already a full
    // 1.4 m.
    walk.Position(300.0, before);
    EXPECT_NEAR(Distance(before, kStation), 0.0, 1e-6);
    double longest = 0.0;
    for (double t = 301.0; t < 300.0 + 800.0 / 1.4; t += 1.0) {
        double here[3];
        walk.Position(t, here);
        longest = std::fmax(longest, Distance(here, before));
        for (int k = 0; k < 3; ++k) {
            before[k] = here[k];
        }
    }
    EXPECT_NEAR(longest, 1.4, 1e-3);
    double east = 0.0;
    double north = 0.0;
    // Ten seconds past 782 m is 14 m into the next round; hypot leaves the direction open.
    walk.EastNorth(300.0 + 782.0 / 1.4 + 10.0, &east, &north);
    EXPECT_NEAR(std::hypot(east, north), 14.0, 0.5) << "round after round";
}

TEST(CodeFault, adds_metres_to_one_satellites_code_in_its_epochs_only) {
    testsupport::RinexObsFile obs;
    for (int i = 0; i < 4; ++i) {
        testsupport::RinexEpoch e;
        for (uint8_t prn : {3, 7}) {
            testsupport::RinexSatObs s;
            s.prn = prn;
            s.c1M = 2.0e7;
            s.hasC1 = true;
            e.sats.push_back(s);
        }
        obs.epochs.push_back(e);
    }
    testsupport::CodeFault fault;
    fault.prn = 7;
    fault.addM = 60.0;
    fault.firstEpoch = 1;
    fault.endEpoch = 3;
    // The end epoch is exclusive: [1, 3) touches epochs 1 and 2, one observation in each.
    EXPECT_EQ(testsupport::AddCodeFault(fault, &obs), 2u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(obs.epochs[i].sats[0].c1M, 2.0e7);
        EXPECT_EQ(obs.epochs[i].sats[1].c1M, i == 1 || i == 2 ? 2.0e7 + 60.0 : 2.0e7);
    }
}
