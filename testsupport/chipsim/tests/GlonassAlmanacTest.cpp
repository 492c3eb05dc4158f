#include "testsupport/chipsim/GlonassAlmanac.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

#include "testsupport/chipsim/GlonassNavMessage.h"
#include "testsupport/chipsim/tests/ChipSimTestData.h"

using testsupport::GlonassAlmanac;
using testsupport::GlonassEph;
using testsupport::GlonassModel;
using testsupport::GlonassNavFile;
using testsupport::GlonassNavMessage;
using testsupport::SimGpsTime;

namespace {

using StringBits = std::array<uint8_t, GlonassNavMessage::kStringBits>;

constexpr double kPi = 3.1415926535898;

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

// Moscow midnight (21:00 UTC the day before) of 1 April 2009 and of the
// day after, both days the file's vectors reach into, as UTC times.
SimGpsTime MoscowMidnightUtc(int day) {
    SimGpsTime t;
    testsupport::RinexGpsTime(2009, 3, 31 + day, 21, 0, 0.0, &t.week, &t.towS);
    return t;
}

// A value in the message's sign-and-magnitude form.
double SignMagnitude(uint32_t field, uint32_t width, int exponent) {
    const uint32_t magnitude = field & ((1u << (width - 1)) - 1u);
    return std::ldexp(static_cast<double>(magnitude), exponent) *
           (((field >> (width - 1)) & 1u) != 0 ? -1.0 : 1.0);
}

uint32_t Field(const StringBits& s, uint32_t high, uint32_t width) {
    uint32_t v = 0;
    for (uint32_t k = high; k > high - width; --k) {
        v = (v << 1) | s[GlonassNavMessage::kStringBits - k];
    }
    return v;
}

}  // namespace

// At the first ascending node of the day the almanac names, the orbit the
// broadcast vectors give crosses the equator at the almanac's longitude;
// the elements are a GLONASS orbit's (64.8 degrees and a bit either side, 11 h 15 min, nearly
// circular). Nodes that the file's vectors do not reach come from the
// passages it shows, whole revolutions away.
TEST(GlonassAlmanac, the_first_node_of_the_day_is_where_the_orbit_crosses_the_equator) {
    const uint8_t slots[] = {2, 6, 7, 21, 23};
    for (int day = 0; day < 2; ++day) {
        const SimGpsTime utcMidnight = MoscowMidnightUtc(day);
        for (uint8_t slot : slots) {
            const GlonassAlmanac a = testsupport::MakeGlonassAlmanac(Glonass(), slot, utcMidnight);
            ASSERT_TRUE(a.present) << int(slot);
            EXPECT_TRUE(a.healthy) << int(slot);
            EXPECT_GE(a.nodeTimeS, 0.0) << int(slot);
            EXPECT_LT(a.nodeTimeS, 43200.0 + a.periodCorrS) << int(slot);
            EXPECT_NEAR(a.periodCorrS, -2656.0, 10.0) << int(slot);
            EXPECT_NEAR(a.inclinationCorrSc * 180.0 + 63.0, 64.8, 1.2) << int(slot);
            EXPECT_LT(a.eccentricity, 0.01) << int(slot);
            EXPECT_LE(std::fabs(a.nodeLongitudeSc), 1.0);
            EXPECT_LE(std::fabs(a.perigeeSc), 1.0);
            // Where a vector lies within a quarter hour of the node, the
            // orbit from it is at the equator there.
            const SimGpsTime node = utcMidnight.Plus(a.nodeTimeS);
            for (const GlonassEph& e : Glonass().ephs) {
                const double dt = node.Minus(e.utc);
                if (e.slot != slot || std::fabs(dt) > 900.0) {
                    continue;
                }
                double p[3], v[3];
                GlonassModel::Integrate(e.pos, e.vel, e.acc, dt, p, v);
                EXPECT_LT(std::fabs(p[2]), 1000.0) << "slot " << int(slot) << " day " << day;
                EXPECT_GT(v[2], 0.0);
                EXPECT_NEAR(std::atan2(p[1], p[0]) / kPi, a.nodeLongitudeSc, 2e-5)
                    << "slot " << int(slot) << " day " << day;
            }
        }
    }
    // A slot the file does not hold has no almanac.
    EXPECT_FALSE(testsupport::MakeGlonassAlmanac(Glonass(), 1, MoscowMidnightUtc(0)).present);
}

// Strings 6 to 15 of each frame carry five slots' almanacs in the
// interface document's fields: the even string the health, slot, clock,
// node longitude, inclination and eccentricity, the odd one the perigee,
// node time, period and frequency channel; a slot without a satellite
// keeps only its number.
TEST(GlonassAlmanac, strings_6_to_15_carry_five_slots_a_frame) {
    const GlonassEph& anyEph = Glonass().ephs.front();
    // 00:15 UTC, a whole frame: Moscow second 11700 of the day, frame 1.
    const SimGpsTime frame1 = anyEph.utc;
    const SimGpsTime utcMidnight = MoscowMidnightUtc(0);
    struct Case {
        uint32_t frame;
        uint8_t slot;
    };
    const Case cases[] = {{1, 1}, {1, 2}, {1, 4}, {2, 6}, {2, 7}, {3, 13}, {5, 21}, {5, 23}};
    for (const Case& c : cases) {
        const SimGpsTime frame = frame1.Plus(30.0 * (c.frame - 1));
        const uint32_t even = 6 + 2 * ((c.slot - 1) % 5);
        const StringBits s = GlonassNavMessage::String(Glonass(), anyEph, even, frame);
        const StringBits o = GlonassNavMessage::String(Glonass(), anyEph, even + 1, frame);
        EXPECT_TRUE(GlonassNavMessage::HammingOk(s));
        EXPECT_TRUE(GlonassNavMessage::HammingOk(o));
        EXPECT_EQ(Field(s, 84, 4), even);
        EXPECT_EQ(Field(s, 77, 5), c.slot) << "frame " << c.frame;
        const GlonassAlmanac a = testsupport::MakeGlonassAlmanac(Glonass(), c.slot, utcMidnight);
        EXPECT_EQ(Field(s, 80, 1), a.present && a.healthy ? 1u : 0u) << int(c.slot);
        if (!a.present) {
            EXPECT_EQ(Field(s, 72, 64), 0u);
            EXPECT_EQ(Field(o, 80, 71), 0u);
            continue;
        }
        EXPECT_NEAR(SignMagnitude(Field(s, 62, 21), 21, -20), a.nodeLongitudeSc, 1e-6);
        EXPECT_NEAR(SignMagnitude(Field(s, 41, 18), 18, -20), a.inclinationCorrSc, 1e-6);
        EXPECT_NEAR(std::ldexp(Field(s, 23, 15), -20), a.eccentricity, 1e-6);
        EXPECT_NEAR(SignMagnitude(Field(s, 72, 10), 10, -18), a.clockTauS, 4e-6);
        EXPECT_NEAR(SignMagnitude(Field(o, 80, 16), 16, -15), a.perigeeSc, 3.1e-5);
        EXPECT_NEAR(std::ldexp(Field(o, 64, 21), -5), a.nodeTimeS, 0.016);
        EXPECT_NEAR(SignMagnitude(Field(o, 43, 22), 22, -9), a.periodCorrS, 0.001);
        const uint32_t channel = Field(o, 14, 5);
        EXPECT_EQ(channel >= 16 ? static_cast<int>(channel) - 32 : static_cast<int>(channel),
                  a.frequencyNumber)
            << int(c.slot);
    }
}
