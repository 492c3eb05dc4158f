#include "testsupport/chipsim/GlonassModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "testsupport/chipsim/tests/ChipSimTestData.h"

using testsupport::GlonassEph;
using testsupport::GlonassModel;
using testsupport::GlonassNavFile;
using testsupport::GlonassView;
using testsupport::SimGpsTime;

namespace {

// Two successive broadcast state vectors half an hour apart are fits of
// the same orbit: integrating the first to the second's time lands within
// this much of it (the broadcast vectors themselves are rounded to
// decimetres and fitted over their own half hour).
constexpr double kNextVectorToleranceM = 20.0;
constexpr double kNextVelocityToleranceMps = 0.05;
constexpr int32_t kLeapSeconds2005 = 13;

const GlonassNavFile& Glonass() {
    static const GlonassNavFile file = [] {
        GlonassNavFile f;
        std::ifstream in(std::string(CHIPSIM_DATA_DIR) + "/brdc0910.09g");
        std::string error;
        EXPECT_TRUE(testsupport::ReadGlonassNav(in, &f, &error)) << error;
        return f;
    }();
    return file;
}

double Distance(const double a[3], const double b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// Days from the GLONASS file's day to the station's.
int DaysToStation() {
    SimGpsTime from, to;
    testsupport::RinexGpsTime(2009, 4, 1, 0, 0, 0.0, &from.week, &from.towS);
    testsupport::RinexGpsTime(2005, 4, 2, 0, 0, 0.0, &to.week, &to.towS);
    return static_cast<int>(std::lround(to.Minus(from) / 86400.0));
}

}  // namespace

TEST(GlonassModel, reads_the_broadcast_file) {
    const GlonassNavFile& f = Glonass();
    ASSERT_FALSE(f.ephs.empty());
    EXPECT_TRUE(f.hasLeap);
    EXPECT_EQ(f.leapSeconds, 15);
    EXPECT_DOUBLE_EQ(f.systemTimeCorrS, 0.158790498972E-06);
    const GlonassEph& first = f.ephs.front();
    EXPECT_EQ(first.slot, 2u);
    EXPECT_EQ(first.frequencyNumber, 1);
    EXPECT_DOUBLE_EQ(first.pos[0], 0.936473925781E+04 * 1000.0);
    EXPECT_DOUBLE_EQ(first.vel[1], 0.239853191376E+01 * 1000.0);
    EXPECT_DOUBLE_EQ(first.clockBiasS, 0.206762924790E-04);
    SimGpsTime t;
    testsupport::RinexGpsTime(2009, 4, 1, 0, 15, 0.0, &t.week, &t.towS);
    EXPECT_DOUBLE_EQ(first.utc.Minus(t), 0.0);
}

TEST(GlonassModel, refuses_a_malformed_file) {
    const std::string header =
        "     2.01           GLONASS NAV DATA                        RINEX VERSION / TYPE\n"
        "                                                            END OF HEADER\n";
    const std::string good =
        " 2 09  4  1  0 15  0.0 0.206762924790E-04-0.272848410532E-11 0.900000000000E+03\n"
        "    0.936473925781E+04-0.267867088318E+00 0.000000000000E+00 0.000000000000E+00\n"
        "   -0.159087973633E+05 0.239853191376E+01 0.186264514923E-08 0.100000000000E+01\n"
        "   -0.176143896484E+05-0.230765628815E+01 0.186264514923E-08 0.000000000000E+00\n";
    {
        std::istringstream in(header + good);
        GlonassNavFile f;
        std::string error;
        ASSERT_TRUE(testsupport::ReadGlonassNav(in, &f, &error)) << error;
        ASSERT_EQ(f.ephs.size(), 1u);
    }
    struct Case {
        const char* what;
        std::string text;
    };
    auto replace = [&](size_t at, const std::string& with) {
        std::string s = good;
        s.replace(at, with.size(), with);
        return header + s;
    };
    const size_t line3 = good.find('\n', good.find('\n') + 1) + 1;
    const Case cases[] = {
        {"a GPS file",
         "     2.10           N: GPS NAV DATA                         RINEX VERSION / TYPE\n"
         "                                                            END OF HEADER\n" +
             good},
        {"no header end", std::string(header, 0, header.find('\n') + 1)},
        {"slot 0", replace(0, " 0")},
        {"month 13", replace(6, "13")},
        {"garbled clock", replace(22, "0.2067x2924790E-04")},
        {"cut short", header + good.substr(0, line3)},
        {"far beyond any orbit", replace(good.find('\n') + 5, "0.996473925781E+05")},
        {"frequency number 1.5", replace(line3 + 61, "0.150000000000E+01")},
        {"truncated line",
         header + good.substr(0, good.find('\n') - 10) + "\n" + good.substr(good.find('\n') + 1)},
    };
    // A frequency number outside the band's channels (here the unsigned
    // byte of -3) leaves its record out, not the file.
    {
        std::istringstream in(header + good +
                              replace(line3 + 61, "0.253000000000E+03").substr(header.size()));
        GlonassNavFile f;
        std::string error;
        ASSERT_TRUE(testsupport::ReadGlonassNav(in, &f, &error)) << error;
        EXPECT_EQ(f.ephs.size(), 1u);
        EXPECT_EQ(f.recordsLeftOut, 1u);
    }
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        GlonassNavFile f;
        std::string error;
        EXPECT_FALSE(testsupport::ReadGlonassNav(in, &f, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// Each state vector integrated by the equations of motion to the time of
// the same satellite's next one meets it, position and velocity.
TEST(GlonassModel, orbit_meets_the_next_broadcast_state_vector) {
    const GlonassNavFile& f = Glonass();
    uint32_t compared = 0;
    double worst = 0.0;
    for (size_t i = 0; i < f.ephs.size(); ++i) {
        const GlonassEph& a = f.ephs[i];
        for (size_t j = i + 1; j < f.ephs.size(); ++j) {
            const GlonassEph& b = f.ephs[j];
            const double dt = b.utc.Minus(a.utc);
            if (b.slot != a.slot || std::fabs(dt - 1800.0) > 1.0) {
                continue;
            }
            double pos[3], vel[3];
            // Each vector's lunisolar term holds over its own half of the
            // interval.
            double mid[3], midVel[3];
            GlonassModel::Integrate(a.pos, a.vel, a.acc, dt / 2.0, mid, midVel);
            double back[3], backVel[3];
            GlonassModel::Integrate(b.pos, b.vel, b.acc, -dt / 2.0, back, backVel);
            GlonassModel::Integrate(a.pos, a.vel, a.acc, dt, pos, vel);
            const double d = Distance(mid, back);
            worst = std::max(worst, d);
            EXPECT_LT(d, kNextVectorToleranceM) << "slot " << int(a.slot);
            EXPECT_LT(Distance(midVel, backVel), kNextVelocityToleranceMps)
                << "slot " << int(a.slot);
            // A wrong sign of the rotation or of J2 puts the whole interval
            // kilometres off.
            EXPECT_LT(Distance(pos, b.pos), 4.0 * kNextVectorToleranceM) << "slot " << int(a.slot);
            ++compared;
            break;
        }
    }
    std::printf("%u pairs of state vectors, worst %.2f m apart at mid-interval\n", compared, worst);
    EXPECT_GE(compared, 50u);
}

// Re-dated to the station's day, the orbits give the station a GLONASS sky
// of its own: enough satellites for a fix, each in its FDMA channel, with
// its strings and time marks on the system's even seconds.
TEST(GlonassModel, redated_sky_over_the_station) {
    const StationDay& day = Station();
    ASSERT_TRUE(day.ok) << day.error;
    GlonassNavFile f = Glonass();
    testsupport::ShiftGlonassDays(&f, DaysToStation());
    const GlonassModel model(f, &day.nav, day.obs.approxXyz, kLeapSeconds2005);
    const SimGpsTime start{day.obs.epochs[0].gpsWeek, day.obs.epochs[0].towS};
    const std::vector<GlonassView> visible = model.Visible(start, 10.0);
    std::printf("%zu GLONASS satellites above 10 degrees\n", visible.size());
    ASSERT_GE(visible.size(), 4u);
    for (const GlonassView& v : visible) {
        EXPECT_NEAR(v.carrierHz, 1602.0e6 + 562.5e3 * v.frequencyNumber, 1e-3);
        EXPECT_GT(v.rangeM, 19.0e6);
        EXPECT_LT(v.rangeM, 26.0e6);
        EXPECT_LT(std::fabs(v.dopplerHz), 6000.0);
        // One second later the string has moved on by a second of the
        // satellite's time, less the change of its flight time.
        GlonassView later;
        ASSERT_TRUE(model.View(v.slot, start.Plus(1.0), &later));
        const double advancedMs = std::fmod(later.stringPhaseMs - v.stringPhaseMs + 4000.0, 2000.0);
        EXPECT_NEAR(advancedMs, 1000.0 - v.rangeRateMps / 299792.458, 1e-3);
        EXPECT_NEAR(later.pseudorangeM - v.pseudorangeM, -v.dopplerHz * 299792458.0 / v.carrierHz,
                    2.0);
        // The signal's time of transmission, in UTC less the system's
        // three-hour offset, puts the time mark in the last 300 ms of
        // each 2 s string.
        const double utcMs = v.transmitTime.Plus(-kLeapSeconds2005).towS * 1000.0;
        EXPECT_NEAR(v.stringPhaseMs, std::fmod(utcMs, 2000.0), 1e-6);
        EXPECT_EQ(v.inTimeMark, v.stringPhaseMs >= 1700.0);
        EXPECT_GE(v.stringNumber, 1u);
        EXPECT_LE(v.stringNumber, 15u);
    }
    // A whole-day move keeps the orbit: the same state vector a day apart
    // gives the same Earth-fixed position.
    double p0[3], v0[3], p1[3], v1[3];
    const GlonassModel original(Glonass(), nullptr, day.obs.approxXyz, kLeapSeconds2005);
    const GlonassEph& e0 = Glonass().ephs[0];
    const GlonassEph& e1 = f.ephs[0];
    original.Orbit(e0, e0.utc.Plus(kLeapSeconds2005 + 600.0), p0, v0);
    model.Orbit(e1, e1.utc.Plus(kLeapSeconds2005 + 600.0), p1, v1);
    EXPECT_LT(Distance(p0, p1), 1e-6);
}
