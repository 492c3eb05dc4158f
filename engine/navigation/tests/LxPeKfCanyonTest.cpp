#include <gtest/gtest.h>

#include <cmath>

#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxRoadSegTable.h"
#include "engine/navigation/tests/NavTestSupport.h"

namespace {

using broadcast::kToeLms;

// A road table with one street through the test position, running
// directionDeg, its walls z1 high on the left and z2 on the right (255: none).
class OneStreet : public LxRoadSegTable {
  public:
    int32_t Find(const LxPeLatLon&, uint32_t, double, uint8_t* nearFound,
                 const LxRoadSegQuery&) const override {
        *nearFound = present ? 1 : 0;
        return present ? 0 : -1;
    }
    const LxRoadSegRecord* Record(int index) const override {
        if (index != 0 || !present) {
            return nullptr;
        }
        record.direction = static_cast<uint16_t>(std::lround(directionDeg * 100.0));
        record.z1 = z1;
        record.z2 = z2;
        return &record;
    }
    bool present = true;
    double directionDeg = 0.0;
    uint8_t z1 = 60;
    uint8_t z2 = 60;
    mutable LxRoadSegRecord record;
};

class CanyonKf : public LxPeKF {
  public:
    using LxPeKF::fixCount_;
    using LxPeKF::lmsNow_;
    using LxPeKF::LxPeKF;
    using LxPeKF::route_;
    using LxPeKF::skf_;
};

struct CanyonFixture {
    CanyonFixture() {
        links.hub = s.hub.get();
        links.satPos = s.satPos.get();
        links.routeTable = &street;
        kf = std::make_unique<CanyonKf>(links);
        kf->skf_.rtLatDeg = truth.lla.latDeg;
        kf->skf_.rtLonDeg = truth.lla.lonDeg;
        kf->skf_.rtAltM = truth.lla.heightM;
        kf->fixCount_ = 100;
        kf->route_.enabled = 1;
        kf->lmsNow_ = kToeLms;
    }
    // Azimuth (deg, from north) and elevation of an SV from the truth, by
    // the orbit code itself.
    void AzEl(uint8_t sv, double* az, double* el) {
        LxPeEcef u;
        lxpe_LlaToEcef(&u, truth.lla);
        const LxPeSatState st = s.Exact(sv, kToeLms - 77);
        const double d[3] = {st.x - u.x, st.y - u.y, st.z - u.z};
        double ned[3];
        sky::NedOf(truth.lla, d, ned);
        *az = std::atan2(ned[1], ned[0]) * 180.0 / 3.14159265358979;
        *el = std::atan2(-ned[2], std::hypot(ned[0], ned[1])) * 180.0 / 3.14159265358979;
    }
    int32_t Mask(uint8_t sv) {
        LxPeKfMeas m;
        m.svId = sv;
        m.signalDbm = -130.0f;
        LxPeKfSvTrack r;
        kf->ApplyCanyonMask(m, r);
        EXPECT_EQ(m.trackingState, r.trackingState);
        return m.trackingState;
    }

    sky::Sky s;
    sky::Truth truth;
    OneStreet street;
    LxPeKfLinks links;
    std::unique_ptr<CanyonKf> kf;
};

}  // namespace

// In a north-south street with 60-degree walls, the satellites low to the
// east and west are taken for reflections; those along the street, or above
// the walls, are not.
TEST(LxPeKfCanyon, satellites_low_across_the_street_are_marked_multipath) {
    CanyonFixture f;
    f.kf->UpdateCanyonPoint();
    ASSERT_EQ(f.kf->Canyon().active, 1);
    int marked = 0;
    int kept = 0;
    for (uint8_t sv = 1; sv <= 32; ++sv) {
        double az = 0.0;
        double el = 0.0;
        f.AzEl(sv, &az, &el);
        if (el < 0.0) {
            continue;
        }
        const double across = std::fabs(std::remainder(az, 360.0));
        // Keep clear of the rounding at the edges.
        if (std::fabs(el - 60.0) < 1.0 || std::fabs(across - 30.0) < 1.0 ||
            std::fabs(across - 150.0) < 1.0) {
            continue;
        }
        const bool blocked = el <= 60.0 && across > 30.0 && across < 150.0;
        EXPECT_EQ(f.Mask(sv), blocked ? 3 : 0) << int(sv) << " az " << az << " el " << el;
        (blocked ? marked : kept) += 1;
    }
    EXPECT_GT(marked, 0);
    EXPECT_GT(kept, 0);
}

// A street without walls, a receiver with few fixes, or route matching
// switched off leave every satellite alone; leaving the street ends it.
TEST(LxPeKfCanyon, the_mask_needs_walls_a_settled_fix_and_route_matching) {
    struct Case {
        uint8_t z1;
        uint8_t z2;
        uint32_t fixes;
        uint8_t route;
        uint8_t active;
    } cases[] = {{255, 255, 100, 1, 0}, {0, 0, 100, 1, 0}, {60, 255, 100, 1, 1},
                 {60, 60, 90, 1, 0},    {60, 60, 100, 0, 0}};
    for (const Case& c : cases) {
        CanyonFixture f;
        f.street.z1 = c.z1;
        f.street.z2 = c.z2;
        f.kf->fixCount_ = c.fixes;
        f.kf->route_.enabled = c.route;
        f.kf->UpdateCanyonPoint();
        EXPECT_EQ(f.kf->Canyon().active, c.active) << int(c.z1) << " " << c.fixes;
    }
    CanyonFixture f;
    f.kf->UpdateCanyonPoint();
    ASSERT_EQ(f.kf->Canyon().active, 1);
    f.street.present = false;
    f.kf->UpdateCanyonPoint();
    EXPECT_EQ(f.kf->Canyon().active, 0);
    for (uint8_t sv = 1; sv <= 32; ++sv) {
        EXPECT_EQ(f.Mask(sv), 0) << int(sv);
    }
}
