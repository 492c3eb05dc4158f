#include "engine/navigation/CachedAtmosDelays.h"

#include <gtest/gtest.h>

#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeWaasMgr.h"
#include "engine/assistance/tests/BroadcastFixture.h"
#include "engine/assistance/tests/SbasTestSupport.h"
#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

const LxPeLla kHere{48.0, 11.0, 500.0};

LxPeAtmosDelays Broadcast(double m) {
    LxPeAtmosDelays d;
    d.kinds.Add(LxPeAtmosDelays::kBroadcast);
    d.broadcast = m;
    return d;
}

TEST(CachedAtmosDelays, age_limit_is_599999_ms_either_way) {
    RecordingEngine engine;
    struct Case {
        uint32_t storedAt;
        uint32_t lookupAt;
        bool hit;
    } cases[] = {
        {1000, 1000 + 599999, true},
        {1000, 1000 + 600000, false},
        {700000, 700000 - 599999, true},
        {700000, 700000 - 600000, false},
        // The counter wraps: the difference is taken on 32 bits.
        {0xFFFFFF00u, 100, true},
    };
    for (const Case& c : cases) {
        CachedAtmosDelays cache;
        cache.Store(c.storedAt, kHere, 100.0, 30.0, Broadcast(4.0));
        const LxPeAtmosDelays d = cache.Lookup(c.lookupAt, kHere, 100.0, 30.0);
        EXPECT_EQ(d.Has(LxPeAtmosDelays::kBroadcast), c.hit) << c.storedAt << " " << c.lookupAt;
        EXPECT_EQ(cache.Validity() != 0, c.hit);
    }
}

TEST(CachedAtmosDelays, neighbourhood_and_direction_limits) {
    RecordingEngine engine;
    struct Case {
        LxPeLla at;
        double az, el;
        bool hit;
    } cases[] = {
        {{48.09, 11.0, 500.0}, 100.0, 30.0, true},
        {{48.1, 11.0, 500.0}, 100.0, 30.0, false},
        {{48.0, 10.91, 500.0}, 100.0, 30.0, true},
        {{48.0, 11.0, 1499.0}, 100.0, 30.0, true},
        {{48.0, 11.0, 1500.0}, 100.0, 30.0, false},
        {kHere, 105.4, 30.0, true},   // 100 against 105
        {kHere, 105.6, 30.0, false},  // 100 against 106
        {kHere, 100.0, 33.0, true},
        {kHere, 100.0, 34.0, false},
    };
    for (const Case& c : cases) {
        CachedAtmosDelays cache;
        cache.Store(5000, kHere, 100.0, 30.0, Broadcast(4.0));
        const LxPeAtmosDelays d = cache.Lookup(5000, c.at, c.az, c.el);
        EXPECT_EQ(d.Has(LxPeAtmosDelays::kBroadcast), c.hit)
            << c.at.latDeg << " " << c.at.lonDeg << " " << c.at.heightM << " " << c.az << " "
            << c.el;
    }
    // Azimuths 10.4 and 15.6 are kept as 10 and 16: six apart.
    CachedAtmosDelays cache;
    cache.Store(5000, kHere, 10.4, 30.0, Broadcast(4.0));
    EXPECT_FALSE(cache.Lookup(5000, kHere, 15.6, 30.0).Has(LxPeAtmosDelays::kBroadcast));
    EXPECT_EQ(cache.GetSlot(0).azimuthDeg, 10);
}

TEST(CachedAtmosDelays, lookup_far_away_drops_every_entry) {
    RecordingEngine engine;
    CachedAtmosDelays cache;
    for (int i = 0; i < 5; ++i) {
        cache.Store(5000, kHere, 20.0 * i, 30.0, Broadcast(i));
    }
    EXPECT_EQ(cache.Validity(), 0x1Fu);
    const LxPeAtmosDelays d = cache.Lookup(5000, LxPeLla{10.0, 11.0, 500.0}, 0.0, 30.0);
    EXPECT_EQ(cache.Validity(), 0u);
    EXPECT_TRUE(d.kinds.IsEmpty());
    EXPECT_EQ(d.broadcast, 0.0);
}

// A store elsewhere rewrites the slots the last match found: the next
// lookup of the earlier place must match afresh, not reuse that match and
// take the other place's delays.
TEST(CachedAtmosDelays, lookup_after_a_store_elsewhere_matches_afresh) {
    RecordingEngine engine;
    CachedAtmosDelays cache;
    const LxPeLla far{10.0, 11.0, 500.0};
    cache.Store(5000, kHere, 100.0, 30.0, Broadcast(4.0));
    ASSERT_EQ(cache.Lookup(5000, kHere, 100.0, 30.0).broadcast, 4.0);
    cache.Store(5000, far, 100.0, 30.0, Broadcast(9.0));
    ASSERT_EQ(cache.GetSlot(0).latDeg, far.latDeg);
    const LxPeAtmosDelays d = cache.Lookup(5000, kHere, 100.0, 30.0);
    EXPECT_TRUE(d.kinds.IsEmpty());
    EXPECT_EQ(cache.Validity(), 0u);
    // The same place and time again, with nothing stored between, keeps
    // what the match found.
    cache.Store(5000, kHere, 100.0, 30.0, Broadcast(5.0));
    EXPECT_EQ(cache.Lookup(5000, kHere, 100.0, 30.0).broadcast, 5.0);
    EXPECT_EQ(cache.Lookup(5000, kHere, 104.0, 32.0).broadcast, 5.0);
    EXPECT_TRUE(cache.Lookup(5000, far, 100.0, 30.0).kinds.IsEmpty());
}

TEST(CachedAtmosDelays, full_cache_evicts_round_robin_from_slot_1) {
    RecordingEngine engine;
    CachedAtmosDelays cache;
    for (uint32_t i = 0; i < CachedAtmosDelays::kSlots; ++i) {
        cache.Store(5000, kHere, 10.0 * i, 30.0, Broadcast(i));
    }
    EXPECT_EQ(cache.Validity(), 0xFFFFFFu);
    EXPECT_EQ(cache.GetSlot(0).azimuthDeg, 0);
    EXPECT_EQ(engine.host.CountLogged("Cache full!"), 0u);
    const uint32_t expected[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 0,  1};
    int stored = 0;
    for (uint32_t slot : expected) {
        cache.Store(5000, kHere, 300.0 + stored, 60.0, Broadcast(100 + stored));
        EXPECT_EQ(cache.GetSlot(slot).delays.broadcast, 100.0 + stored) << "store " << stored;
        EXPECT_EQ(cache.Validity(), 0xFFFFFFu);
        ++stored;
    }
    EXPECT_EQ(engine.host.CountLogged("Cache full!\n"), 25u);
    EXPECT_TRUE(engine.host.Logged("storing in slot 0\n"));
}

TEST(CachedAtmosDelays, invalidate_kind_clears_only_that_kind) {
    RecordingEngine engine;
    CachedAtmosDelays cache;
    LxPeAtmosDelays both = Broadcast(4.0);
    both.kinds.Add(LxPeAtmosDelays::kSbas);
    both.sbas = 2.0;
    cache.Store(5000, kHere, 100.0, 30.0, both);
    cache.InvalidateKind(LxPeAtmosDelays::kBroadcast);
    const LxPeAtmosDelays d = cache.Lookup(5000, kHere, 100.0, 30.0);
    EXPECT_FALSE(d.Has(LxPeAtmosDelays::kBroadcast));
    EXPECT_TRUE(d.Has(LxPeAtmosDelays::kSbas));
}

struct AtmosFixture {
    AtmosFixture() {
        broadcast::SetTimeAtToe(time);
        model.alpha[0] = 1.0245e-8;
        model.alpha[1] = 2.2352e-8;
        model.alpha[2] = -5.9605e-8;
        model.alpha[3] = -1.1921e-7;
        model.beta[0] = 88064;
        model.beta[1] = 16384;
        model.beta[2] = -131072;
        model.beta[3] = -262144;
    }
    // An SBAS grid around a user at 2.5 N 2.5 E whose cell holds 10, 20, 30
    // and 40 m at its corners: 25 m straight up.
    void GiveGrid() {
        sbas.SetGridOrigin(2.5, 2.5);
        sbas.OnMessage(sbastest::FullMask(4, 1).m);
        sbastest::GiveDelays(sbas, {{sbastest::kEquator0, 80},
                                    {sbastest::kNorth5At0, 160},
                                    {sbastest::kEquator5, 240},
                                    {sbastest::kNorth5At5, 320}});
    }
    RecordingEngine engine;
    LxPeTimeManager time;
    LxPeWaasMgr sbas{&time, nullptr};
    LxPeIonoModel model;
    CachedAtmosDelays cache;
};

TEST(GetAtmosDelays, broadcast_delay_is_cached_and_the_troposphere_always_recomputed) {
    AtmosFixture f;  // no SBAS grid
    LxPeAtmosSources sources{&f.time, &f.sbas};
    LxPeAtmosDelays first;
    GetAtmosDelays(f.cache, sources, broadcast::kToeLms, kHere, 120.0, 40.0, &first, &f.model);
    ASSERT_TRUE(first.Has(LxPeAtmosDelays::kBroadcast));
    ASSERT_TRUE(first.Has(LxPeAtmosDelays::kTropo));
    EXPECT_GT(first.broadcast, 0.5);
    EXPECT_LT(first.broadcast, 30.0);
    LxPeGpsTimeMs gps;
    f.time.LmsToGps(broadcast::kToeLms, &gps);
    float params[8];
    for (int i = 0; i < 4; ++i) {
        params[i] = static_cast<float>(f.model.alpha[i]);
        params[4 + i] = static_cast<float>(f.model.beta[i]);
    }
    EXPECT_DOUBLE_EQ(first.broadcast, lxpe_IonoDelay(gps.msOfWeek, kHere, params, 120.0, 40.0));
    EXPECT_DOUBLE_EQ(first.tropo, lxpe_ElevationWeight(40.0, 500.0f));
    EXPECT_EQ(f.cache.Validity(), 1u);
    EXPECT_TRUE(f.engine.host.Logged("MODEL Got iono parameters"));

    // A lower elevation from almost the same place: the cached ionosphere,
    // a fresh troposphere, nothing stored.
    LxPeAtmosDelays second;
    GetAtmosDelays(f.cache, sources, broadcast::kToeLms + 1000, kHere, 121.0, 38.0, &second,
                   &f.model);
    EXPECT_DOUBLE_EQ(second.broadcast, first.broadcast);
    EXPECT_DOUBLE_EQ(second.tropo, lxpe_ElevationWeight(38.0, 500.0f));
    EXPECT_NE(second.tropo, first.tropo);
    EXPECT_EQ(f.cache.Validity(), 1u);
}

TEST(GetAtmosDelays, sbas_grid_wins_and_closes_the_gate) {
    AtmosFixture f;
    f.GiveGrid();
    LxPeAtmosSources sources{&f.time, &f.sbas};
    LxPeAtmosDelays d;
    GetAtmosDelays(f.cache, sources, broadcast::kToeLms, kHere, 120.0, 90.0, &d, &f.model);
    EXPECT_TRUE(d.Has(LxPeAtmosDelays::kSbas));
    EXPECT_FALSE(d.Has(LxPeAtmosDelays::kBroadcast));
    EXPECT_NEAR(d.sbas, 25.0, 1e-5);
    EXPECT_FALSE(f.sbas.IsIonoGateSet());
    EXPECT_TRUE(f.engine.host.Logged("WAASDATA Got iono parameters"));
    // With the gate closed another direction gets no grid delay: the
    // broadcast model stands in for this pass, and nothing is stored.
    LxPeAtmosDelays other;
    GetAtmosDelays(f.cache, sources, broadcast::kToeLms, kHere, 300.0, 80.0, &other, &f.model);
    EXPECT_FALSE(other.Has(LxPeAtmosDelays::kSbas));
    EXPECT_TRUE(other.Has(LxPeAtmosDelays::kBroadcast));
    EXPECT_GT(other.broadcast, 0.5);
    EXPECT_TRUE(other.Has(LxPeAtmosDelays::kTropo));
    EXPECT_EQ(f.cache.Validity(), 1u);
    // The filter's next update opens it again.
    f.sbas.SetIonoGate();
    GetAtmosDelays(f.cache, sources, broadcast::kToeLms, kHere, 300.0, 80.0, &other, &f.model);
    EXPECT_TRUE(other.Has(LxPeAtmosDelays::kSbas));
    EXPECT_GT(other.sbas, 0.0);
    EXPECT_EQ(f.cache.Validity(), 3u);
}

TEST(GetAtmosDelays, without_grid_or_time_only_the_troposphere) {
    RecordingEngine engine;
    LxPeTimeManager time;  // GPS time never set
    LxPeWaasMgr sbas{&time, nullptr};
    LxPeIonoModel model;
    CachedAtmosDelays cache;
    LxPeAtmosSources sources{&time, &sbas};
    LxPeAtmosDelays d;
    GetAtmosDelays(cache, sources, 5000, kHere, 120.0, 40.0, &d, &model);
    EXPECT_TRUE(d.Has(LxPeAtmosDelays::kTropo));
    EXPECT_FALSE(d.Has(LxPeAtmosDelays::kBroadcast));
    EXPECT_EQ(cache.Validity(), 0u);
    // A grid that has nothing for the line of sight and no parameter set.
    sbas.SetGridOrigin(2.5, 2.5);
    sbas.OnMessage(sbastest::FullMask(4, 1).m);
    GetAtmosDelays(cache, sources, 5000, kHere, 120.0, 90.0, &d, nullptr);
    EXPECT_FALSE(d.Has(LxPeAtmosDelays::kSbas));
    EXPECT_TRUE(sbas.IsIonoGateSet());
    EXPECT_EQ(cache.Validity(), 0u);
}

}  // namespace

namespace {

// A broadcast delay cached before the SBAS grid arrived gives way to the
// grid at once: a change of the grid drops the cached broadcast delays (not
// the grid's own), and the same line of sight then takes the grid's delay.
// An unchanged grid drops nothing.
TEST(GetAtmosDelays, a_new_sbas_grid_replaces_cached_broadcast_delays) {
    AtmosFixture f;
    LxPeAtmosSources sources{&f.time, &f.sbas};
    uint32_t seen = kSbasGridUnseen;
    LxPeAtmosDelays d;
    GetAtmosDelays(f.cache, sources, broadcast::kToeLms, kHere, 120.0, 90.0, &d, &f.model);
    ASSERT_TRUE(d.Has(LxPeAtmosDelays::kBroadcast));
    ASSERT_EQ(f.cache.Validity(), 1u);
    // The first look learns the count and keeps what is cached.
    FollowSbasGrid(f.cache, &f.sbas, &seen);
    EXPECT_EQ(seen, f.sbas.GridVersion());
    EXPECT_EQ(f.cache.Validity(), 1u);

    f.GiveGrid();
    // Without following the grid the cached broadcast delay stays.
    GetAtmosDelays(f.cache, sources, broadcast::kToeLms + 1000, kHere, 120.0, 90.0, &d, &f.model);
    EXPECT_TRUE(d.Has(LxPeAtmosDelays::kBroadcast));
    EXPECT_FALSE(d.Has(LxPeAtmosDelays::kSbas));

    FollowSbasGrid(f.cache, &f.sbas, &seen);
    EXPECT_EQ(seen, f.sbas.GridVersion());
    EXPECT_EQ(f.cache.Validity(), 0u);
    GetAtmosDelays(f.cache, sources, broadcast::kToeLms + 2000, kHere, 120.0, 90.0, &d, &f.model);
    EXPECT_TRUE(d.Has(LxPeAtmosDelays::kSbas));
    EXPECT_NEAR(d.sbas, 25.0, 1e-5);
    const uint32_t held = f.cache.Validity();
    EXPECT_NE(held, 0u);
    // The grid unchanged: the grid's delay stays cached.
    FollowSbasGrid(f.cache, &f.sbas, &seen);
    EXPECT_EQ(f.cache.Validity(), held);
    FollowSbasGrid(f.cache, nullptr, &seen);
    EXPECT_EQ(f.cache.Validity(), held);
}

// The grid's change count moves with new delays, a stale mask's IODI and a
// "do not use" reset, and not with a block that repeats what it holds.
TEST(LxPeWaasMgr, the_grid_version_moves_only_when_the_delays_change) {
    AtmosFixture f;
    const uint32_t start = f.sbas.GridVersion();
    f.GiveGrid();
    const uint32_t given = f.sbas.GridVersion();
    EXPECT_GT(given, start);
    f.GiveGrid();
    EXPECT_EQ(f.sbas.GridVersion(), given);
}

}  // namespace
