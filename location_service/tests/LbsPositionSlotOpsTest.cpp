/*
 * Exercises the slot operations on a local LbsPositionSlots and reads the slot fields back
 * directly. Time comes from FakeLbsHost: a test sets nowMs, stores or offers a position, moves
 * nowMs on and looks at what the slots then hold or report. The session test does not depend on
 * time and creates no host.
 */
#include "location_service/library/managers/LbsPositionSlotOps.h"

#include <gtest/gtest.h>

#include "location_service/tests/FakeLbsHost.h"

namespace {

LbsPosition Position(double latitude, uint32_t uncertainty, bool hasUncertainty = true) {
    LbsPosition p;
    p.valid = 1;
    p.latitude = latitude;
    // Without the flag the number still stands in horizontalUncertainty, so a case can show that
    // the flag decides and not the value.
    p.flags = hasUncertainty ? LbsPosition::kHorizontalUncertaintyPresent : 0;
    p.horizontalUncertainty = uncertainty;
    return p;
}

TEST(LbsPositionSlotOps, session_modes_set_the_gnss_slot) {
    struct Case {
        int32_t mode;
        uint8_t active;
        uint8_t pending;
    };
    // Mode 7 leaves the flags of the mode before (1).
    const Case cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 0}, {7, 1, 1}};
    // Each case starts from mode 1 with argument 0. Mode 7 therefore shows flags 1 and 1 left
    // over, while argument 99 must arrive for all four modes.
    for (const Case& c : cases) {
        LbsPositionSlots slots;
        LbsPositionSlotOps::SetSession(slots, 1, 0);
        LbsPositionSlotOps::SetSession(slots, c.mode, 99);
        EXPECT_EQ(slots.Gnss().active, c.active) << c.mode;
        EXPECT_EQ(slots.Gnss().sessionPending, c.pending) << c.mode;
        EXPECT_EQ(slots.Gnss().sessionArgument, 99u) << c.mode;
    }
}

TEST(LbsPositionSlotOps, a_gnss_fix_is_fresh_for_9999_ms) {
    FakeLbsHost host;
    LbsPositionSlots slots;
    LbsGpsFix fix;
    fix.position = Position(60.0, 5);
    fix.satelliteCount = 3;
    fix.satellites[2].number = 17;
    host.nowMs = 5000;
    ASSERT_EQ(LbsPositionSlotOps::StorePosition(slots, fix, kLbsSourceGnss), 1);
    EXPECT_EQ(slots.satelliteCount, 3);
    EXPECT_EQ(slots.satellites[2].number, 17);
    // Stored at 5000, so 14999 gives an age of 9999 ms and is fresh; 15000 gives 10000 and is not.
    host.nowMs = 5000 + 9999;
    EXPECT_EQ(LbsPositionSlotOps::IsFixFresh(slots), 1);
    host.nowMs = 5000 + 10000;
    EXPECT_EQ(LbsPositionSlotOps::IsFixFresh(slots), 0);
    host.nowMs = 0;
    EXPECT_EQ(LbsPositionSlotOps::IsFixFresh(slots), 0) << "no clock";

    // Other kinds store no satellites; unknown kinds store nothing.
    fix.satelliteCount = 9;
    host.nowMs = 8000;
    EXPECT_EQ(LbsPositionSlotOps::StorePosition(slots, fix, kLbsSourceWlan), 1);
    EXPECT_EQ(slots.slots[2].storedAtMs, 8000u);
    EXPECT_EQ(slots.satelliteCount, 3);
    EXPECT_EQ(LbsPositionSlotOps::StorePosition(slots, fix, 4), 0);
}

TEST(LbsPositionSlotOps, a_better_recent_position_is_kept_against_a_worse_one) {
    struct Case {
        const char* name;
        uint32_t afterMs;
        LbsPosition offered;
        int32_t stored;
    };
    // The slot already holds uncertainty 20, and a larger number is worse. An offer is refused
    // only when it is worse and less than 1000 ms have passed: 50 is refused after 999 ms and
    // stored after 1000.
    const Case cases[] = {
        {"worse within a second", 999, Position(2.0, 50), 0},
        {"worse after a second", 1000, Position(2.0, 50), 1},
        {"better within a second", 500, Position(2.0, 10), 1},
        {"equal within a second", 500, Position(2.0, 20), 1},
        {"offered without uncertainty", 500, Position(2.0, 50, false), 1},
    };
    for (const Case& c : cases) {
        FakeLbsHost host;
        LbsPositionSlots slots;
        host.nowMs = 10000;
        ASSERT_EQ(LbsPositionSlotOps::OfferPosition(slots, Position(1.0, 20), kLbsSourceRil), 1);
        host.nowMs += c.afterMs;
        EXPECT_EQ(LbsPositionSlotOps::OfferPosition(slots, c.offered, kLbsSourceRil), c.stored)
            << c.name;
        EXPECT_EQ(slots.slots[1].position.latitude, c.stored ? 2.0 : 1.0) << c.name;
    }
    FakeLbsHost host;
    LbsPositionSlots slots;
    // Kind 0 is refused even though the slots are empty and hold nothing better.
    EXPECT_EQ(LbsPositionSlotOps::OfferPosition(slots, Position(1.0, 20), 0), 0);
}

}  // namespace
