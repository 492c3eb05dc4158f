#include "testsupport/chipsim/ReceiverMotion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "testsupport/chipsim/SatModel.h"
#include "testsupport/chipsim/tests/ChipSimTestData.h"

namespace testsupport {
namespace {

constexpr double kPi = 3.14159265358979;

double Distance(const double a[3], const double b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// The track as a car drives it: standing, 2 m/s² up to speed, then on at
// that speed; turning, it comes round to where its turn began.
TEST(ReceiverMotion, the_track_stands_speeds_up_and_drives_on) {
    ReceiverMotion m;
    std::string error;
    ASSERT_TRUE(ParseReceiverMotion("30,20,90", &m, &error)) << error;
    struct Case {
        double atS;
        double travelledM;
        double speedMps;
    } cases[] = {
        {10.0, 0.0, 0.0},      // standing
        {35.0, 25.0, 10.0},    // 5 s at 2 m/s²
        {40.0, 100.0, 20.0},   // up to speed after 10 s
        {90.0, 1100.0, 20.0},  // then 50 s at 20 m/s
    };
    for (const Case& c : cases) {
        double lat = 0.0, lon = 0.0, east = 0.0, north = 0.0;
        m.At(35.0, 139.0, 50.0, c.atS, &lat, &lon, &east, &north);
        double start[3], now[3];
        LlaToEcef(35.0, 139.0, 50.0, start);
        LlaToEcef(lat, lon, 50.0, now);
        EXPECT_NEAR(Distance(start, now), c.travelledM, 0.05) << c.atS;
        EXPECT_NEAR(east, c.speedMps, 1e-9) << c.atS;
        EXPECT_NEAR(north, 0.0, 1e-9) << c.atS;
    }

    ReceiverMotion circle;
    ASSERT_TRUE(ParseReceiverMotion("0,10,0,6", &circle, &error)) << error;
    double lat0 = 0.0, lon0 = 0.0, lat1 = 0.0, lon1 = 0.0, e = 0.0, n = 0.0;
    circle.At(35.0, 139.0, 0.0, 5.0, &lat0, &lon0, &e, &n);
    circle.At(35.0, 139.0, 0.0, 5.0 + 60.0, &lat1, &lon1, &e, &n);
    double a[3], b[3];
    LlaToEcef(lat0, lon0, 0.0, a);
    LlaToEcef(lat1, lon1, 0.0, b);
    EXPECT_LT(Distance(a, b), 0.01);
    EXPECT_NEAR(std::atan2(e, n), 0.0, 1e-9);
    circle.At(35.0, 139.0, 0.0, 5.0 + 15.0, &lat1, &lon1, &e, &n);
    EXPECT_NEAR(std::atan2(e, n), kPi / 2.0, 1e-9);  // a quarter turn to the right
}

// The sky over a driving receiver is the sky over a standing one at the
// same place, but for every range rate, which carries the receiver's own
// velocity along the line of sight.
TEST(ReceiverMotion, a_driving_receiver_sees_the_sky_of_its_place_and_its_own_velocity) {
    const StationDay& day = Station();
    ASSERT_TRUE(day.ok) << day.error;
    const RinexEpoch& epoch = day.obs.epochs[0];
    const SimGpsTime start{epoch.gpsWeek, epoch.towS};
    SatModel driving(day.nav, day.obs.approxXyz);
    ReceiverMotion m;
    std::string error;
    ASSERT_TRUE(ParseReceiverMotion("0,25,45,2", &m, &error)) << error;
    driving.SetReceiverMotion(m, start);
    const SimGpsTime t = start.Plus(40.0);
    double at[3], velocity[3];
    driving.ReceiverAt(t, at, velocity);
    EXPECT_GT(Distance(at, day.obs.approxXyz), 500.0);
    EXPECT_NEAR(std::sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1] +
                          velocity[2] * velocity[2]),
                25.0, 1e-6);
    const SatModel standing(day.nav, at);
    int compared = 0;
    double largestRateChange = 0.0;
    for (const SatView& s : standing.Visible(t, 5.0)) {
        SatView d;
        ASSERT_TRUE(driving.View(s.prn, t, &d));
        EXPECT_NEAR(d.pseudorangeM, s.pseudorangeM, 1e-3) << int(s.prn);
        EXPECT_NEAR(d.elevationDeg, s.elevationDeg, 1e-9) << int(s.prn);
        // The line of sight from the receiver to the satellite: the range
        // shortens by the receiver's speed towards it.
        double satellite[3];
        double velUnused[3];
        double clock = 0.0, drift = 0.0;
        SatModel::Orbit(*s.eph, t.Plus(-s.rangeM / SatModel::kSpeedOfLight), satellite, velUnused,
                        &clock, &drift);
        const double angle = 7.2921151467e-5 * s.rangeM / SatModel::kSpeedOfLight;
        const double x = std::cos(angle) * satellite[0] + std::sin(angle) * satellite[1];
        const double y = -std::sin(angle) * satellite[0] + std::cos(angle) * satellite[1];
        const double los[3] = {(x - at[0]) / s.rangeM, (y - at[1]) / s.rangeM,
                               (satellite[2] - at[2]) / s.rangeM};
        const double towards =
            velocity[0] * los[0] + velocity[1] * los[1] + velocity[2] * los[2];
        EXPECT_NEAR(d.rangeRateMps - s.rangeRateMps, -towards, 1e-3) << int(s.prn);
        EXPECT_NEAR(d.dopplerHz - s.dopplerHz, towards / (SatModel::kSpeedOfLight / SatModel::kL1Hz),
                    0.01)
            << int(s.prn);
        largestRateChange = std::fmax(largestRateChange, std::fabs(towards));
        ++compared;
    }
    EXPECT_GE(compared, 5);
    EXPECT_GT(largestRateChange, 10.0);
}

// A satellite clock off its broadcast one: its ranges read long by the
// step and the drift from the fault on, the Doppler lower by the drift;
// every other satellite is untouched.
TEST(ReceiverMotion, a_satellite_clock_fault_lengthens_only_that_satellites_ranges) {
    const StationDay& day = Station();
    ASSERT_TRUE(day.ok) << day.error;
    const RinexEpoch& epoch = day.obs.epochs[0];
    const SimGpsTime start{epoch.gpsWeek, epoch.towS};
    const SatModel honest(day.nav, day.obs.approxXyz);
    const std::vector<SatView> sky = honest.Visible(start, 10.0);
    ASSERT_GE(sky.size(), 4u);
    const uint8_t faulty = sky[1].prn;
    SatClockFault f;
    std::string error;
    ASSERT_TRUE(ParseSatClockFault(std::to_string(faulty) + ",20,150,2", &f, &error)) << error;
    SatClockFaults faults;
    faults.faults.push_back(f);
    SatModel broken(day.nav, day.obs.approxXyz);
    broken.SetSatClockFaults(faults, start);
    const struct {
        double atS;
        double errorM;
        double rateMps;
        double stepM;  // what the carrier takes at once; the ramp comes through the Doppler
    } cases[] = {{10.0, 0.0, 0.0, 0.0}, {20.0, 150.0, 2.0, 150.0}, {50.0, 210.0, 2.0, 150.0}};
    for (const auto& c : cases) {
        const SimGpsTime t = start.Plus(c.atS);
        for (const SatView& s : sky) {
            SatView a, b;
            ASSERT_TRUE(honest.View(s.prn, t, &a));
            ASSERT_TRUE(broken.View(s.prn, t, &b));
            const bool hit = s.prn == faulty;
            EXPECT_NEAR(b.pseudorangeM - a.pseudorangeM, hit ? c.errorM : 0.0, 1e-6) << c.atS;
            EXPECT_NEAR(b.dopplerHz - a.dopplerHz,
                        hit ? -c.rateMps * SatModel::kL1Hz / SatModel::kSpeedOfLight : 0.0, 1e-6)
                << c.atS;
            EXPECT_DOUBLE_EQ(b.rangeM, a.rangeM);
            EXPECT_DOUBLE_EQ(b.clockStepM - a.clockStepM, hit ? c.stepM : 0.0) << c.atS;
        }
    }
}

TEST(ReceiverMotion, bad_options_are_refused_with_their_form) {
    const char* badMoves[] = {"",      "10,20",      "10,0,90",  "-1,20,90", "10,20,360",
                              "10,x,90", "10,20,90,46", "10,20,90,1,2", "10,101,90"};
    for (const char* v : badMoves) {
        ReceiverMotion m;
        std::string error;
        EXPECT_FALSE(ParseReceiverMotion(v, &m, &error)) << v;
        EXPECT_NE(error.find("--move wants"), std::string::npos) << v;
    }
    const char* badFaults[] = {"", "0,10,100", "33,10,100", "1.5,10,100", "5,-1,100",
                               "5,10", "5,10,2e6", "5,10,100,2000", "5,10,100,1,1"};
    for (const char* v : badFaults) {
        SatClockFault f;
        std::string error;
        EXPECT_FALSE(ParseSatClockFault(v, &f, &error)) << v;
        EXPECT_NE(error.find("--sat-clock wants"), std::string::npos) << v;
    }
}

}  // namespace
}  // namespace testsupport
