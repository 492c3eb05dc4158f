/*
 * Checks the satellite position cache against positions computed directly. The manager keeps a
 * slot per satellite with three nodes 30 s apart, and the tests watch when a slot is served,
 * rolled forward, remade or bypassed, through its centre t0 and the host log. Others choose
 * between broadcast, SBAS, GLONASS, long-term and almanac orbits, or check the geometry seen from
 * a user. GPS and QZSS ephemerides enter through the hub, the other sources are fakes, and time
 * starts at toe.
 */
#include "engine/assistance/LxPeSatPosMgr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/tests/EphTestSupport.h"
#include "engine/frame/LxPeGeodesy.h"

namespace {

using broadcast::kToeLms;
constexpr double kOmegaE = 7.2921151467e-5;

// The hub and the position manager need each other: satPos is built on the hub and then handed
// back to it by SetSatPosMgr. The links hold plain pointers to the fakes, which are declared
// before the hub so that they are destroyed after it.
struct SatPosFixture {
    SatPosFixture() {
        broadcast::SetTimeAtToe(time);
        LxPeAsstMgrLinks links;
        links.alm = &alm;
        links.waas = &waas;
        links.xeo = &xeo;
        links.rangeAid = &rangeAid;
        links.glnEph = &glnEph;
        links.glnSvStatus = &glnSvStatus;
        glnSvStatus.slots[-6] = 3;  // SV 53 is slot 3
        hub = std::make_unique<LxPeAsstMgr>(&time, links);
        satPos = std::make_unique<LxPeSatPosMgr>(hub.get());
        hub->SetSatPosMgr(satPos.get());
    }
    // A broadcast ephemeris (PRN 3's orbit) for a GPS or QZSS satellite.
    void Store(uint32_t constellation, uint8_t number,
               const broadcast::RinexRecord& record = broadcast::kPrn3) {
        auto entry = Record30Entry(constellation, PackedBroadcast(record, number));
        // A failed ASSERT leaves this helper but not the calling test, which runs on and is
        // reported as failed.
        ASSERT_EQ(hub->NvDispatch(*entry), number);
    }
    // options is a bit word of the sources that may answer. It is wrapped in a local set, and tau
    // is a local copy, because GetSatPos takes both by pointer.
    bool Get(uint32_t svId, uint32_t T, uint32_t options, LxPeSatState* out, double tau = 0.0) {
        LxSet32 set = LxSet32::LxSet32Word(options);
        return satPos->GetSatPos(svId, T, &tau, &set, out);
    }
    // Exact states at T-30 s, T, T+30 s.
    void Exact(uint8_t svId, uint32_t T, LxPeSatState out[3]) {
        LxPeSatDesc desc;
        hub->SvIdToGnss(svId, &desc.constellation, &desc.number);
        desc.svId = svId;
        // Goes round the cache, which makes it a reference for what a slot returns. With the
        // fourth argument false three states are written, so out needs room for them; callers that
        // want one state pass true.
        LxPeSatPosCalc calc(hub.get(), desc, false, false, T, 0.0, out);
        ASSERT_TRUE(calc.valid);
    }
    // -1 means the satellite holds no slot, which is how a directly computed one is recognised.
    int SlotOf(uint8_t svId) const {
        for (int i = 0; i < LxPeSatPosMgr::kSlots; ++i) {
            if (satPos->GetSlot(i).svId == svId) {
                return i;
            }
        }
        return -1;
    }

    RecordingEngine engine;
    LxPeTimeManager time;
    FakeAlmMgr alm;
    FakeWaasMgr waas;
    FakeXeoMgr xeo;
    FakeRangeAid rangeAid;
    FakeGlnEphMgr glnEph{&time};
    FakeGlnSvStatus glnSvStatus;
    std::unique_ptr<LxPeAsstMgr> hub;
    std::unique_ptr<LxPeSatPosMgr> satPos;
};

// Allows the almanac as well, which answers when no ephemeris is held.
constexpr uint32_t kEph = LX_SATPOS_EPH | LX_SATPOS_ALM;

TEST(LxPeSatPosMgr, cache_serves_rolls_forward_and_remakes_a_slot) {
    SatPosFixture f;
    f.Store(0, 3);
    LxPeSatState s;
    // The slot is centred so that the request lies in [t0 - 30 s, t0 + 15 s].
    const uint32_t first = kToeLms + 10000;
    ASSERT_TRUE(f.Get(3, first, kEph, &s));
    const int slot = f.SlotOf(3);
    ASSERT_GE(slot, 0);
    const uint32_t t0 = f.satPos->GetSlot(slot).t0;
    EXPECT_EQ(t0 % 30000, 0u);
    EXPECT_LE(first, t0 + 15000);
    EXPECT_GE(first + 30000, t0);
    EXPECT_TRUE(f.engine.host.Logged("Reason:New SV"));

    // 14 s past the centre: served from the slot as it is.
    f.engine.host.log.clear();
    ASSERT_TRUE(f.Get(3, t0 + 14000, kEph, &s));
    EXPECT_EQ(f.satPos->GetSlot(slot).t0, t0);
    // The log was emptied before the request, so a missing "MiniEph:" shows that no slot was made
    // or changed for it.
    EXPECT_FALSE(f.engine.host.Logged("MiniEph:"));
    LxPeSatState exact[3];
    f.Exact(3, t0 + 14000, exact);
    EXPECT_NEAR(s.x, exact[1].x, 1.0);
    EXPECT_NEAR(s.y, exact[1].y, 1.0);
    EXPECT_NEAR(s.z, exact[1].z, 1.0);
    EXPECT_NEAR(s.clockBiasS, exact[1].clockBiasS, 1e-11);
    EXPECT_NEAR(s.vx, exact[1].vx, 0.5);

    // 16 s past: rolled forward by one node.
    ASSERT_TRUE(f.Get(3, t0 + 16000, kEph, &s));
    // A slot serves up to 15 s past its centre. After the roll the nodes are t0, t0 + 30 s and t0
    // + 60 s, two of them shared with the old slot, and the request lies 14 s before the new
    // centre.
    EXPECT_EQ(f.satPos->GetSlot(slot).t0, t0 + 30000);
    EXPECT_TRUE(f.engine.host.Logged("Reason:Propagate"));
    f.Exact(3, t0 + 16000, exact);
    EXPECT_NEAR(s.x, exact[1].x, 1.0);

    // 31 s past the new centre: too old to roll, made again.
    f.engine.host.log.clear();
    ASSERT_TRUE(f.Get(3, t0 + 30000 + 31000, kEph, &s));
    EXPECT_TRUE(f.engine.host.Logged("Created ( GPS, 3)"));
    EXPECT_TRUE(f.engine.host.Logged("Reason:Expired"));
    // A remade slot is centred on the next multiple of 30 s ahead: a request at t0 + 61 s gives t0
    // + 90 s and not the nearer t0 + 60 s. The request then lies 29 s before the centre, which
    // leaves 44 s before the slot has to roll.
    EXPECT_EQ(f.satPos->GetSlot(slot).t0, t0 + 60000 + 30000);
    EXPECT_TRUE(f.satPos->IsMiniEphFresh(3, t0 + 90000));
    f.satPos->RemoveMiniEph(3);
    EXPECT_FALSE(f.satPos->IsMiniEphFresh(3, t0 + 90000));
    EXPECT_EQ(f.satPos->OccupiedCount(), 0);
}

// A slot holds its satellite against the chip count through the time
// reference it was made with. A rebase that moves the reference (a coarse
// start's time-tag error folded in, a second or more) leaves every slot
// describing the satellite where it was at the old time: the next request
// must be computed with the new reference.
TEST(LxPeSatPosMgr, a_rebase_of_the_time_reference_remakes_the_slots) {
    struct Case {
        const char* name;
        double errorMs;
    } cases[] = {{"a coarse start 826 ms off", -826.0}, {"1827 ms late", 1827.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SatPosFixture f;
        f.Store(0, 3);
        const uint32_t T = kToeLms + 10000;
        f.time.SetCurrentAsicLms(T);
        LxPeSatState s;
        ASSERT_TRUE(f.Get(3, T, kEph, &s));
        // The error takes effect in the rebase on the next line; from then on the same chip count
        // stands for a different GPS time.
        f.time.SetTimeTagError(c.errorMs, 10.0, 4, T);
        f.time.RebaseToCurrentLms();
        ASSERT_NE(f.time.RebaseMovesMs(), 0.0);
        // By age alone the slot would still serve 1 s later. A GPS satellite moves a few
        // kilometres per second, so a slot kept across a move of 826 ms would miss the 1 m bound
        // by far.
        ASSERT_TRUE(f.Get(3, T + 1000, kEph, &s));
        LxPeSatState exact[3];
        f.Exact(3, T + 1000, exact);
        EXPECT_NEAR(s.x, exact[1].x, 1.0);
        EXPECT_NEAR(s.y, exact[1].y, 1.0);
        EXPECT_NEAR(s.z, exact[1].z, 1.0);
        // No move, no remaking: the slot serves as before.
        f.engine.host.log.clear();
        ASSERT_TRUE(f.Get(3, T + 2000, kEph, &s));
        EXPECT_FALSE(f.engine.host.Logged("MiniEph:"));
    }
}

// A slot made anew takes the nodes it shares with the slot before it from
// what was kept only while the stored record is the same: a new record with
// the same toe and toc must give its own orbit.
TEST(LxPeSatPosMgr, a_remade_slot_takes_its_nodes_from_the_record_now_stored) {
    LxPeEphPacked changed = PackedBroadcast(broadcast::kPrn3, 3);
    // Moves the satellite along its orbit through the mean anomaly and leaves toe and toc alone,
    // so comparing those two would not reveal the new record.
    changed.Set(LxPeEphField::kM0, changed.Get(LxPeEphField::kM0) + 100000);
    const uint32_t T = kToeLms + 10000;
    struct Case {
        const char* name;
        bool newRecord;
    };
    static const Case kCases[] = {{"same record", false}, {"new record", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto storeChanged = [&changed](SatPosFixture& f) {
            auto entry = Record30Entry(0, changed);
            ASSERT_EQ(f.hub->NvDispatch(*entry), 3);
        };
        // Nodes are kept only while the orbit's own log zones are off.
        auto quiet = [](SatPosFixture& f) {
            // Each mask bit covers eight zones: 14 >> 3 is bit 1 and 71 >> 3 is bit 8, so zones 8
            // to 15 and 64 to 71 are switched off.
            f.engine.utils.SetLogFacMask(~((1u << (14 >> 3)) | (1u << (71 >> 3))));
        };
        SatPosFixture kept;
        quiet(kept);
        kept.Store(0, 3);
        LxPeSatState before;
        ASSERT_TRUE(kept.Get(3, T, kEph, &before));
        if (c.newRecord) {
            kept.hub->DropEph(0, 3);
            storeChanged(kept);
        }
        // Frees the slot, so the request at the same T has to build one again and needs the same
        // three nodes.
        kept.satPos->RemoveMiniEph(3);
        LxPeSatState after;
        ASSERT_TRUE(kept.Get(3, T, kEph, &after));

        SatPosFixture fresh;
        quiet(fresh);
        if (c.newRecord) {
            storeChanged(fresh);
        } else {
            fresh.Store(0, 3);
        }
        LxPeSatState expected;
        ASSERT_TRUE(fresh.Get(3, T, kEph, &expected));
        // Compared exactly and without a tolerance: fresh has held just the one record, so whether
        // a node was kept or computed anew must make no difference to the result.
        EXPECT_EQ(after.x, expected.x);
        EXPECT_EQ(after.y, expected.y);
        EXPECT_EQ(after.z, expected.z);
        EXPECT_EQ(after.clockBiasS, expected.clockBiasS);
        EXPECT_EQ(after.x != before.x, c.newRecord);
    }
}

TEST(LxPeSatPosMgr, slot_reproduces_its_three_nodes) {
    SatPosFixture f;
    f.Store(0, 6, broadcast::kPrn6);
    LxPeSatState s;
    ASSERT_TRUE(f.Get(6, kToeLms, kEph, &s));
    const int slot = f.SlotOf(6);
    const uint32_t t0 = f.satPos->GetSlot(slot).t0;
    LxPeSatState exact[3];
    f.Exact(6, t0, exact);
    const uint32_t nodes[3] = {t0 - 30000, t0, t0 + 30000};
    for (int i = 0; i < 3; ++i) {
        LxPeSatState e;
        // tau is 0 here and in Exact, so no earth rotation correction comes between the two
        // results.
        f.satPos->EvalMiniEph(slot, nodes[i], 0.0, true, &e);
        EXPECT_NEAR(e.x, exact[i].x, 1e-6) << i;
        EXPECT_NEAR(e.y, exact[i].y, 1e-6) << i;
        EXPECT_NEAR(e.z, exact[i].z, 1e-6) << i;
        // The clock is compared at the centre and the last node, whereas the position has to match
        // at the first node too.
        if (i > 0) {
            EXPECT_NEAR(e.clockBiasS, exact[i].clockBiasS, 1e-15) << i;
        }
        EXPECT_EQ(e.sourceKind, LxPeSatState::kSourceBroadcast);
    }
    // Without velocity the rates are 0.
    LxPeSatState noVel;
    ASSERT_TRUE(f.Get(6, t0, kEph | LX_SATPOS_NOVEL, &noVel));
    EXPECT_EQ(noVel.vx, 0.0);
    EXPECT_EQ(noVel.vz, 0.0);
}

// SVs 1 to 32 and 66 to 69 (QZSS 1 to 4) fill the 36 slots. SV 70 neither pushes one of them out
// nor fails: its state equals the direct calculation exactly, where an answer from a slot is
// allowed to be 1 m off.
TEST(LxPeSatPosMgr, a_37th_satellite_is_computed_directly) {
    SatPosFixture f;
    for (uint8_t prn = 1; prn <= 32; ++prn) {
        f.Store(0, prn);
    }
    for (uint8_t number = 1; number <= 5; ++number) {
        f.Store(3, number);
    }
    LxPeSatState s;
    for (uint8_t sv = 1; sv <= 32; ++sv) {
        ASSERT_TRUE(f.Get(sv, kToeLms, kEph, &s)) << int(sv);
    }
    for (uint8_t sv = 66; sv <= 69; ++sv) {
        ASSERT_TRUE(f.Get(sv, kToeLms, kEph, &s)) << int(sv);
    }
    ASSERT_EQ(f.satPos->OccupiedCount(), 36);
    ASSERT_TRUE(f.Get(70, kToeLms, kEph, &s));
    EXPECT_EQ(f.satPos->OccupiedCount(), 36);
    EXPECT_EQ(f.SlotOf(70), -1);
    LxPeSatState exact[3];
    f.Exact(70, kToeLms, exact);
    EXPECT_EQ(s.x, exact[1].x);
    EXPECT_EQ(s.clockBiasS, exact[1].clockBiasS);
    EXPECT_TRUE(f.engine.host.panics.empty());
}

TEST(LxPeSatPosMgr, options_choose_ephemeris_extended_or_almanac) {
    struct Case {
        uint32_t options;
        bool haveEph;
        bool answers;
        bool fromAlmanac;
    };
    const Case cases[] = {
        {LX_SATPOS_EXT, true, false, false},
        {LX_SATPOS_EXT | LX_SATPOS_ALM, true, true, true},
        {LX_SATPOS_EPH, true, true, false},
        {LX_SATPOS_EPH, false, false, false},
        {LX_SATPOS_EPH | LX_SATPOS_ALM, false, true, true},
        {0, true, false, false},
    };
    for (const Case& c : cases) {
        SatPosFixture f;
        if (c.haveEph) {
            f.Store(0, 3);
        }
        LxPeSatState s;
        EXPECT_EQ(f.Get(3, kToeLms, c.options, &s), c.answers) << c.options;
        if (c.answers) {
            // An x of exactly 1 marks an answer of the fake almanac. With EXT | ALM the stored
            // broadcast ephemeris is passed over because its own option is missing, and with no
            // option set nothing answers.
            EXPECT_EQ(s.x == 1.0, c.fromAlmanac) << c.options;
        }
    }
}

// The orbit is position + velocity * t + acceleration * t * t / 2, counted from t0. At the limit
// of 2160 s this gives y = 2160 m, z = 0.001 * 2160 * 2160 / 2 = 2332.8 m and vz = 2.16 m/s; one
// second more is refused.
TEST(LxPeSatPosMgr, sbas_geo_ephemeris_answers_for_2160_seconds) {
    SatPosFixture f;
    LxPeGeoEph geo;
    geo.week = 1590;
    geo.t0S = broadcast::kToeS;
    geo.position[0] = 42164000.0;
    geo.velocity[1] = 1.0;
    geo.acceleration[2] = 0.001;
    geo.af0 = 1e-6;
    geo.af1 = 1e-12;
    f.waas.geo[40] = geo;
    const LxPeSatDesc desc{40, LX_GNSS_SBAS, 8};
    for (uint32_t seconds : {0u, 2160u, 2161u}) {
        LxPeSatState s;
        LxPeSatPosCalc calc(f.hub.get(), desc, false, true, kToeLms + seconds * 1000, 0.0, &s);
        EXPECT_EQ(calc.valid, seconds <= 2160) << seconds;
        if (calc.valid) {
            EXPECT_DOUBLE_EQ(s.y, seconds * 1.0);
            EXPECT_DOUBLE_EQ(s.z, 0.001 * seconds * seconds / 2.0);
            EXPECT_DOUBLE_EQ(s.vz, 0.001 * seconds);
            EXPECT_DOUBLE_EQ(s.clockBiasS, 1e-6 + 1e-12 * seconds);
            EXPECT_EQ(s.clockDriftSps, 1e-12);
        }
    }
    LxPeSatState s;
    EXPECT_TRUE(f.Get(40, kToeLms + 100000, kEph, &s));
    // SV 41 has no GEO record, and the options leave out the almanac that could answer instead.
    EXPECT_FALSE(f.Get(41, kToeLms + 100000, LX_SATPOS_EPH, &s));
}

TEST(LxPeSatPosMgr, earth_rotation_correction_uses_the_corrected_x) {
    LxPeSatState s;
    s.x = 2.0e7;
    s.y = 1.0e7;
    LxPeSatPosMgr::EarthRotation(0.0, &s);
    EXPECT_EQ(s.x, 2.0e7);
    EXPECT_EQ(s.y, 1.0e7);
    const double tau = 0.075;
    LxPeSatPosMgr::EarthRotation(tau, &s);
    // kOmegaE * tau is about 5.47e-6, so x grows by 54.7 m and y falls by 109.4 m. Taking the old
    // x for y would change y by about 0.3 mm, which EXPECT_DOUBLE_EQ still tells apart at 1e7 m.
    const double x = 2.0e7 + kOmegaE * tau * 1.0e7;
    EXPECT_DOUBLE_EQ(s.x, x);
    EXPECT_DOUBLE_EQ(s.y, 1.0e7 - kOmegaE * tau * x);
}

TEST(LxPeSatPosMgr, range_azimuth_and_elevation_seen_from_the_user) {
    SatPosFixture f;
    const double R = 6378137.0;
    const double user[3] = {R, 0.0, 0.0};
    const double lla[3] = {0.0, 0.0, 0.0};
    struct Case {
        double sat[3];
        double az, el;
    };
    // The user stands on the equator at longitude 0, so x points up, y east and z north. Azimuth
    // runs clockwise from north up to 360 degrees, which makes west 270 and not -90. An az of -1
    // marks the case whose azimuth is not compared.
    const Case cases[] = {
        {{R + 2e7, 0.0, 0.0}, -1.0, 90.0},  // zenith; azimuth undefined
        {{R, 0.0, 2e7}, 0.0, 0.0},          // north on the horizon
        {{R, 2e7, 0.0}, 90.0, 0.0},         // east
        {{R, -2e7, 0.0}, 270.0, 0.0},       // west
        {{R + 2e7, 0.0, -2e7}, 180.0, 45.0},
    };
    for (const Case& c : cases) {
        LxPeSatState sat;
        sat.x = c.sat[0];
        sat.y = c.sat[1];
        sat.z = c.sat[2];
        double az = 0.0;
        double el = 0.0;
        LxPeMatrix4 los;
        const double range =
            f.satPos->GetRangeAzEl(sat, user, lla, &los, nullptr, &az, &el, nullptr);
        const double dx = c.sat[0] - R;
        EXPECT_NEAR(range, std::sqrt(dx * dx + c.sat[1] * c.sat[1] + c.sat[2] * c.sat[2]), 1e-6);
        EXPECT_NEAR(los.Get(0, 0), dx / range, 1e-12);
        EXPECT_NEAR(el, c.el, 1e-9);
        if (c.az >= 0.0) {
            EXPECT_NEAR(az, c.az, 1e-9);
        }
    }
    // The rotation is kept while the user moves less than 0.001 degree.
    LxPeSatState sat;
    sat.x = R + 2e7;
    LxPeMatrix4 first;
    LxPeMatrix4 nearby;
    LxPeMatrix4 moved;
    const double nearLla[3] = {0.0005, 0.0, 50.0};
    const double farLla[3] = {0.002, 0.0, 0.0};
    // The order of these three calls matters, because the kept rotation is state in the manager. A
    // latitude change of 0.0005 degree reuses it in spite of the new height, and 0.002 degree
    // makes a new one.
    f.satPos->GetRangeAzEl(sat, user, lla, nullptr, nullptr, nullptr, nullptr, &first);
    f.satPos->GetRangeAzEl(sat, user, nearLla, nullptr, nullptr, nullptr, nullptr, &nearby);
    f.satPos->GetRangeAzEl(sat, user, farLla, nullptr, nullptr, nullptr, nullptr, &moved);
    EXPECT_EQ(nearby.Get(0, 0), first.Get(0, 0));
    EXPECT_NE(moved.Get(0, 0), first.Get(0, 0));
}

TEST(LxPeSatPosMgr, a_bad_fit_discards_the_broadcast_ephemeris) {
    SatPosFixture f;
    f.Store(0, 3);
    LxPeSatState s;
    ASSERT_TRUE(f.Get(3, kToeLms, kEph, &s));
    const uint32_t t0 = f.satPos->GetSlot(f.SlotOf(3)).t0;
    // A different orbit arrives for the satellite (another satellite's).
    auto entry = Record30Entry(0, PackedBroadcast(broadcast::kPrn6, 3));
    ASSERT_EQ(f.hub->GetGpsEphMgr().ReadRecord30(*entry, 1), 3);
    // Late enough that the slot has to roll: the node added comes from the new orbit and does not
    // fit those made from the old one. The ephemeris is then dropped and the range aiding is told
    // to invalidate the satellite.
    f.Get(3, t0 + 16000, LX_SATPOS_EPH, &s);
    EXPECT_TRUE(f.engine.host.Logged("BadFitDetected(3) (1->1)"));
    EXPECT_EQ(f.hub->GetGpsEphMgr().GetEphStatus(3, t0), LX_EPH_STATUS_NONE);
    ASSERT_FALSE(f.rangeAid.invalidated.empty());
    EXPECT_EQ(f.rangeAid.invalidated.back(), 3);
}

TEST(LxPeSatPosMgr, ids_map_through_the_hub) {
    SatPosFixture f;
    f.Store(0, 3);
    f.Store(3, 2);
    LxPeSatState s;
    EXPECT_FALSE(f.Get(71, kToeLms, kEph, &s));
    EXPECT_FALSE(f.Get(60, kToeLms, kEph, &s));  // GLONASS without a slot
    LxSet32 options = LxSet32::LxSet32Word(LX_SATPOS_EPH);
    // QZSS number 2 is SV 67, and number 6 would be SV 71, which was refused above. A null tau is
    // accepted here.
    EXPECT_TRUE(f.satPos->GetSatPosBySlot({LX_GNSS_QZSS, 2}, kToeLms, nullptr, &options, &s));
    EXPECT_FALSE(f.satPos->GetSatPosBySlot({LX_GNSS_QZSS, 6}, kToeLms, nullptr, &options, &s));
    EXPECT_TRUE(f.satPos->IsEphValid(3));
    EXPECT_FALSE(f.satPos->IsEphValid(4));
    EXPECT_TRUE(f.satPos->IsEphValid(67));
    EXPECT_FALSE(f.satPos->IsEphValid(40));
}

TEST(LxPeSatPosMgr, glonass_uses_its_own_orbit_or_a_long_term_orbit_in_gps_time) {
    SatPosFixture f;
    const LxPeSatDesc desc{53, LX_GNSS_GLONASS, 3};
    LxPeSatState s;
    {
        LxPeSatPosCalc none(f.hub.get(), desc, false, true, kToeLms, 0.0, &s);
        EXPECT_FALSE(none.valid);
    }
    // Its own broadcast orbit first.
    f.glnEph.hasEph = true;
    f.glnEph.state.x = 19100000.0;
    {
        LxPeSatPosCalc own(f.hub.get(), desc, false, true, kToeLms, 0.0, &s);
        ASSERT_TRUE(own.valid);
        // The exact value set in the fake shows that its orbit is passed on unchanged.
        EXPECT_EQ(s.x, 19100000.0);
    }
    // Without one, a long-term orbit once the GLONASS-GPS offset is known;
    // its clock is moved into GPS time.
    f.glnEph.hasEph = false;
    f.glnEph.hasKeplerian = true;
    f.glnEph.keplerian = broadcast::Unpacked(broadcast::kPrn3, 2, LX_EPH_SOURCE_XEO);
    {
        LxPeSatPosCalc noOffset(f.hub.get(), desc, false, true, kToeLms, 0.0, &s);
        EXPECT_FALSE(noOffset.valid);
    }
    // Has to follow the refusal above, where this offset was what was missing. It is subtracted
    // from the clock bias; 2e-7 s is about 60 m of range, so leaving it out would be a large
    // error.
    f.time.SetTauGps(2e-7);
    LxPeSatPosCalc xeo(f.hub.get(), desc, false, true, kToeLms, 0.0, &s);
    ASSERT_TRUE(xeo.valid);
    LxPeSatState exact;
    // Evaluates the same record at its toe, the time that kToeLms stands for, as the reference for
    // position and clock.
    LxPeEphMgrBase::EphSatPos(&f.glnEph.keplerian, 0, 0, 0.0, &exact, false);
    EXPECT_NEAR(s.x, exact.x, 1e-6);
    EXPECT_NEAR(s.clockBiasS, exact.clockBiasS - 2e-7, 1e-15);
    EXPECT_EQ(s.sourceKind, LxPeSatState::kSourceXeo);
    EXPECT_TRUE(f.engine.host.Logged("GetGlnsSatPos: Using Xeo for SvId:53  OSN:3\n"));
}

TEST(LxPeSatPosMgr, satellite_below_the_reference_horizon_is_reported_and_still_computed) {
    SatPosFixture f;
    f.Store(0, 3);
    LxPeSatState sat;
    const LxPeEph eph = broadcast::Unpacked(broadcast::kPrn3);
    LxPeEphMgrBase::EphSatPos(&eph, 0, 0, 0.0, &sat, false);
    LxPeLla lla{};
    // Negating the satellite's position gives a point on the far side of the earth, so the
    // satellite lies straight below the reference position set from it.
    lxpe_EcefToLla(LxPeEcef{-sat.x, -sat.y, -sat.z}, &lla);
    f.hub->GetPosMgr().SetPos({lla.latDeg, lla.lonDeg, 0.0, 100.0, 100.0},
                              LxPeAsstPosMgr::FROM_AGPS, LxPeAsstPosMgr::STATIC, nullptr, nullptr,
                              true);
    LxPeSatState s;
    const LxPeSatDesc desc{3, LX_GNSS_GPS, 3};
    LxPeSatPosCalc calc(f.hub.get(), desc, false, true, kToeLms, 0.0, &s);
    // The report in the log does not stop the calculation; the caller still gets a state.
    EXPECT_TRUE(calc.valid);
    EXPECT_TRUE(f.engine.host.Logged("PE Internal Error(100): (GPS,3)\n"));
}

}  // namespace
