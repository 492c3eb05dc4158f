/*
 * Checks the orientation helper, which turns a gravity vector and a magnetic field vector into a
 * rotation matrix and an azimuth, against geometry with known answers. It then drives one sample
 * ring through a single sequence of pushes and drops, so each expectation there depends on the
 * steps before it.
 */
#include "engine/navigation/LxPeOrientation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/navigation/LxPeSampleRing.h"

namespace {

TEST(LxPeOrientation, rotation_matrix_and_azimuth) {
    const float g[3] = {0.0f, 0.0f, 9.81f};
    const float north[3] = {0.0f, 20.0f, -40.0f};
    float R[9];
    ASSERT_TRUE(LxPeOrientation::GetRotationMatrix(R, g, north));
    const float expected[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(R[i], expected[i], 1e-6) << i;
    }
    EXPECT_NEAR(LxPeOrientation::GetAzimuth(R), 0.0f, 1e-6);
    // The horizontal field along the phone's x axis, against it, and against
    // its y axis.
    struct Case {
        float mx, my;
        float azimuth;
    } cases[] = {{20.0f, 0.0f, -M_PI / 2}, {-20.0f, 0.0f, M_PI / 2}, {0.0f, -20.0f, M_PI}};
    for (const Case& c : cases) {
        const float m[3] = {c.mx, c.my, -40.0f};
        const float az = LxPeOrientation::AzimuthFromAccMag(g, m);
        // Sine and cosine are compared instead of the angle because pi and -pi are the same
        // direction, and the last case may come back as either.
        EXPECT_NEAR(std::sin(az), std::sin(c.azimuth), 1e-5) << c.mx << " " << c.my;
        EXPECT_NEAR(std::cos(az), std::cos(c.azimuth), 1e-5) << c.mx << " " << c.my;
    }
    // A field parallel to gravity gives no matrix.
    const float parallel[3] = {0.0f, 0.0f, -40.0f};
    EXPECT_FALSE(LxPeOrientation::GetRotationMatrix(R, g, parallel));
    // Without a matrix the azimuth is 0, the same value as north, so the return value alone cannot
    // tell the two apart.
    EXPECT_EQ(LxPeOrientation::AzimuthFromAccMag(g, parallel), 0.0f);
}

TEST(LxPeSampleRing, push_drop_and_wrap) {
    LxPeSampleRing ring;
    LxPeSampleRing::Init(&ring, 3);
    EXPECT_EQ(LxPeSampleRing::Front(&ring).a, 0);
    for (int32_t i = 1; i <= 4; ++i) {
        LxPeSampleRing::Push(&ring, LxPeRingSample{i, -i});
    }
    EXPECT_TRUE(LxPeSampleRing::IsFull(&ring));
    EXPECT_EQ(ring.count, 3);
    EXPECT_EQ(LxPeSampleRing::Front(&ring).a, 1);
    EXPECT_EQ(LxPeSampleRing::Back(&ring).a, 3);  // the fourth was dropped
    LxPeSampleRing::Drop(&ring, 1);
    EXPECT_EQ(LxPeSampleRing::Front(&ring).a, 2);
    LxPeSampleRing::Push(&ring, LxPeRingSample{5, -5});
    EXPECT_EQ(LxPeSampleRing::Back(&ring).a, 5);
    // tail is the next slot to write. The fifth value went into slot 0 after the wrap, so tail is
    // 1 and tail - 1 finds it.
    EXPECT_EQ(LxPeSampleRing::At(ring.tail - 1).a, 5);
    EXPECT_EQ(LxPeSampleRing::NextIndex(2), 0);
    // Drop more than held: empty, head advanced by what was held.
    const int32_t head = LxPeSampleRing::Head(&ring);
    LxPeSampleRing::Drop(&ring, 5);
    EXPECT_EQ(ring.count, 0);
    EXPECT_EQ(LxPeSampleRing::Head(&ring), (head + 3) % 3);
    EXPECT_EQ(LxPeSampleRing::Back(&ring).a, 0);
    LxPeSampleRing::Push(&ring, LxPeRingSample{6, -6});
    // A drop of 0 is not a no-op: it empties the ring and rewinds both indices to 0.
    LxPeSampleRing::Drop(&ring, 0);
    EXPECT_EQ(ring.head, 0);
    EXPECT_EQ(ring.tail, 0);
    // A capacity beyond the store is held to it.
    LxPeSampleRing::Init(&ring, 500);
    EXPECT_EQ(LxPeSampleRing::Capacity(), 100);
}

}  // namespace
