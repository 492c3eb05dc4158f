/*
 * Tests of the motion detector, which turns accelerometer samples into a motion state second by
 * second. A fixture feeds evenly spaced samples, closes the second with PerSecond, then asks
 * Output for a record and hands back its state. The detector carries statistics from one second to
 * the next, so the tests count seconds and keep to the order of feeding, closing and reading. They
 * cover rest, movement, tilt, missing samples and a full entry array.
 */
#include "engine/navigation/LxPeSensMotion.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/navigation/LxPeSensRecordList.h"
#include "engine/navigation/tests/SensTestSupport.h"

namespace {

struct MotionFixture {
    // One second of samples every 50 ms, the bins' means as given per second.
    // Returns the reported state, or -1 without a record.
    int Second(float x, float y, float z) {
        for (uint32_t i = 0; i < 20; ++i) {
            motion.AccelInput(timeMs + 50 * i, x, y, z);
        }
        timeMs += 1000;
        return Close();
    }
    // Called on its own, this stands for a second without samples, and timeMs does not move on.
    // The list is cleared before Output so that Get(0) can be nothing but this second's record.
    int Close() {
        motion.PerSecond();
        list.Clear();
        if (motion.Output(&list) == 0) {
            return -1;
        }
        const LxPeSensRecord record = list.Get(0);
        EXPECT_EQ(record.Type(), 17u);
        EXPECT_EQ(record.Kind(), 2u);
        EXPECT_FLOAT_EQ(record.Accuracy(0), -1.0f);
        return record.State(0);
    }
    LxPeSensMotion motion{nullptr};
    LxPeSensRecordList list;
    uint32_t timeMs = 10000;
};

}  // namespace

TEST(LxPeSensMotion, four_quiet_seconds_lying_flat_give_state_one_and_confirm_it) {
    MotionFixture f;
    const float wobble[4] = {0.0f, 0.01f, -0.01f, 0.02f};
    int states[4];
    for (int s = 0; s < 4; ++s) {
        states[s] = f.Second(0.05f + wobble[s], -0.03f, 9.8f + wobble[s]);
    }
    EXPECT_EQ(states[0], 0);
    EXPECT_EQ(states[1], 0);
    EXPECT_EQ(states[2], 0);
    EXPECT_EQ(states[3], 1);
    EXPECT_TRUE(f.motion.StaticConfirmed());
}

TEST(LxPeSensMotion, moving_device_keeps_state_zero) {
    MotionFixture f;
    for (int s = 0; s < 8; ++s) {
        EXPECT_EQ(f.Second(0.5f * static_cast<float>(s % 2), 0.0f, 9.8f), 0) << s;
    }
    EXPECT_FALSE(f.motion.StaticConfirmed());
}

TEST(LxPeSensMotion, tilted_device_turns_static_without_confirmation) {
    MotionFixture f;
    // The two components give sqrt(6.93^2 + 6.93^2) = 9.8, the magnitude of a device lying flat,
    // so just the direction differs from the confirmed case.
    const float g = 9.8f / std::sqrt(2.0f);
    for (int s = 0; s < 3; ++s) {
        f.Second(g, 0.0f, g);
    }
    EXPECT_EQ(f.Second(g, 0.0f, g), 1);
    EXPECT_FALSE(f.motion.StaticConfirmed());

    // A confirmed state is dropped with its statistics after ten seconds
    // without samples; an unconfirmed one keeps them.
    MotionFixture flat;
    for (int s = 0; s < 4; ++s) {
        flat.Second(0.0f, 0.0f, 9.8f);
    }
    ASSERT_TRUE(flat.motion.StaticConfirmed());
    // Eleven empty seconds go one past the ten-second limit.
    for (int s = 0; s < 11; ++s) {
        flat.Close();
    }
    EXPECT_FALSE(flat.motion.StaticConfirmed());
}

TEST(LxPeSensMotion, without_samples_state_zero_is_reported_every_sixth_second) {
    MotionFixture f;
    for (int s = 0; s < 4; ++s) {
        f.Second(0.0f, 0.0f, 9.8f);
    }
    // State 1 must be reached first, so that the zeros reported below come from the missing
    // samples and not from a detector that never settled.
    ASSERT_EQ(f.motion.MotionState(), 1u);
    int reports = 0;
    for (int s = 1; s <= 12; ++s) {
        const int state = f.Close();
        if (state >= 0) {
            ++reports;
            EXPECT_EQ(state, 0);
            EXPECT_EQ(s % 6, 0) << s;
        }
    }
    EXPECT_EQ(reports, 2);
}

TEST(LxPeSensMotion, bins_beyond_the_entry_array_are_dropped) {
    LxPeSensMotion motion(nullptr);
    // 30 bins of 100 ms: 16 are stored, the rest dropped.
    for (uint32_t i = 0; i < 30; ++i) {
        motion.AccelInput(5000 + 100 * i, 0.0f, 0.0f, 9.8f);
    }
    motion.PerSecond();
    EXPECT_EQ(motion.EntryCount(), LxPeSensMotion::kMaxEntries);
}
