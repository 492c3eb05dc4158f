/*
 * Checks when the filter adds an altitude as an extra measurement, and with which sigma, by
 * setting its state, calling one aiding method and reading the altitude measurement back.
 */
#include <gtest/gtest.h>

#include "engine/navigation/tests/PosMgrTestSupport.h"

namespace {

using posmgr::PmFixture;

TEST(LxPeKF, few_good_pseudoranges_bring_in_the_altitude) {
    // Three ranges need the altitude even with fine time. Four do without it at 10 us but not at
    // 20000 us, where time is a further unknown.
    struct Case {
        const char* name;
        uint32_t timeUncUs;
        int good;
        bool built;
    } cases[] = {
        {"fine time, 3 good", 10, 3, true},
        {"fine time, 4 good", 10, 4, false},
        {"coarse time, 4 good", 20000, 4, true},
        {"no good pseudorange", 10, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PmFixture f;
        f.kf->navFlags_ |= 1u << 3;
        f.kf->ignoreRomAlm_ = 1;
        f.kf->timeUncUs_ = c.timeUncUs;
        f.kf->GoodPrAltAiding(c.good, c.good);
        EXPECT_EQ(f.kf->AltMeas().present != 0, c.built);
        EXPECT_EQ(f.Logged("<SKFNAV>numPrGood:"), c.built);
    }
}

TEST(LxPeKF, stopped_filter_takes_the_assisted_altitude_with_three_good) {
    PmFixture f;
    f.kf->timeUncUs_ = 10;
    f.kf->config_.altAsst.altM = 321.0;
    f.kf->GoodPrAltAiding(3, 3);
    EXPECT_EQ(f.kf->AltMeas().present, 1);
    EXPECT_EQ(f.kf->AltMeas().altM, 321.0);
    // The altitude is the assisted one, with a wide sigma of 400 m.
    EXPECT_EQ(f.kf->AltMeas().sigmaM, 400.0);
}

TEST(LxPeKF, tunnel_exit_altitude_sigma_has_a_floor) {
    PmFixture f;
    f.kf->m_cTunnelHold = 3;
    f.kf->fixCount_ = 31;
    f.kf->DynState().mode = 2;
    f.kf->config_.altAsst.sigmaM = 2.0f;  // at the assisted position itself
    f.kf->TunnelExitAltAiding();
    EXPECT_EQ(f.kf->AltMeas().present, 1);
    // The assisted sigma of 2 m is raised to 10 m, so the altitude cannot pull too hard after the
    // tunnel.
    EXPECT_EQ(f.kf->AltMeas().sigmaM, 10.0);
    EXPECT_TRUE(f.Logged("<SKFNAV>Tunnel Exit Alt Aiding:"));
}

}  // namespace
