/*
 * Feeds generated tracks to LxPeStraightTrack and checks when it calls them straight and which
 * heading it reports.
 */
#include <gtest/gtest.h>

#include "engine/navigation/LxPeStraightTrack.h"

namespace {

// Ten positions northwards over 100 m, the last 'spanMs' after the first;
// every other one pushed 'zigzagM' east.
bool Drive(uint32_t spanMs, double lengthM, double zigzagM, int count = 10) {
    LxPeStraightTrack t;
    bool valid = false;
    const LxPeLla start{48.0, 11.0, 0.0};
    for (int i = 0; i < count; ++i) {
        LxPeLla p{};
        // The last position is not pushed sideways, so the line from first to last still runs due
        // north and the bend shows in the positions between.
        const double east = (i % 2 == 1 && i != count - 1) ? zigzagM : 0.0;
        lxpe_LlaAddOffset(&p, start, LxPeNed{lengthM * i / (count - 1), east, 0.0});
        valid = t.Update(p, 1000 + spanMs * i / (count - 1));
    }
    return valid;
}

// Each failing row breaks one condition: the nine positions cover 100 m in 8 s, so their count
// alone fails them.
TEST(LxPeStraightTrack, judges_ten_positions_on_a_line) {
    struct Case {
        const char* what;
        uint32_t spanMs;
        double lengthM;
        double zigzagM;
        int count;
        bool valid;
    } cases[] = {
        {"straight over 11 s", 11000, 100.0, 0.0, 10, true},
        {"straight over 13 s", 13000, 100.0, 0.0, 10, false},
        {"nine positions", 8000, 100.0, 0.0, 9, false},
        {"shorter than 10 m", 11000, 9.0, 0.0, 10, false},
        {"bent 30 m to the west", 11000, 100.0, -30.0, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.valid, Drive(c.spanMs, c.lengthM, c.zigzagM, c.count));
    }
}

TEST(LxPeStraightTrack, heading_is_the_bearing_from_oldest_to_newest) {
    LxPeStraightTrack t;
    const LxPeLla start{48.0, 11.0, 0.0};
    for (int i = 0; i < 12; ++i) {
        LxPeLla p{};
        lxpe_LlaAddOffset(&p, start, LxPeNed{0.0, 10.0 * i, 0.0});
        // Twelve updates are two more than suffice. The path runs due east, so the bearing is 90
        // whichever position is the oldest one kept.
        t.Update(p, 1000u * i);
    }
    ASSERT_TRUE(t.Valid());
    EXPECT_NEAR(90.0, t.HeadingDeg(), 0.01);
}

}  // namespace
