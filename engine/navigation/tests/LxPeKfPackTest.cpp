/*
 * Checks which measurements the filter packs for its sequential filter, in what order, and when it
 * throws some away. Collected puts fake satellite measurements into a fixture, builds the filter
 * and collects the epoch, which fills the per-satellite records. The status bits of those records
 * are what the steps share: tests change them by hand, packing and dropping mark satellites as
 * excluded, and the count step sums up what is left. The removal steps work with those counts, so
 * the order is collect, change records, count, then drop. Sensor entries come from the dead
 * reckoning object, fed with hand-made records.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "engine/navigation/LxExtSensSlog.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeSeqSkf.h"
#include "engine/navigation/LxPeZrhCalc.h"
#include "engine/navigation/tests/KfEpochTestSupport.h"

namespace {

constexpr double kTx = 345599.93;

// An epoch of GPS SVs with the given Doppler sigmas (fraction of the
// carrier) and signals, collected into the filter.
struct Collected {
    struct Sv {
        uint16_t id;
        double dopplerSigma;
        float dbm;
    };
    explicit Collected(std::initializer_list<Sv> svs) {
        for (const Sv& sv : svs) {
            LxPeKfMeas m = FakeKfMsmt::Good(sv.id, kTx, sv.dbm);
            m.dopplerSigma = sv.dopplerSigma;
            f.msmt.meas[sv.id] = m;
        }
        // The links are passed at construction, so the dead reckoning has to be linked before the
        // filter is built.
        f.links.dr = &dr;
        kf = std::make_unique<LxPeKF>(f.links);
        kf->CollectEpochMeas();
    }
    explicit Collected(const std::vector<uint8_t>& ids) {
        for (uint8_t id : ids) {
            f.msmt.meas[id] = FakeKfMsmt::Good(id, kTx);
        }
        kf = std::make_unique<LxPeKF>(f.links);
        kf->CollectEpochMeas();
    }
    uint32_t Status(int id) { return kf->SvRecord(id)->status; }

    EpochFixture f;
    LxPeDr dr;
    // Declared last and so destroyed first, while the fixture and the dead reckoning its links
    // point to still exist.
    std::unique_ptr<LxPeKF> kf;
};

// Builds a sensor record with a single sample at time zero. The bytes are cleared first, so a
// field the test does not set reads as zero.
LxExtSensData SensRecord(uint32_t type) {
    LxExtSensData r;
    std::memset(r.bytes, 0, sizeof(r.bytes));
    lxsens::SetType(r, type);
    lxsens::SetHeaderKind(r, lxsens::kHeaderKindPlain);
    lxsens::SetStamp(r, 0, 0);
    lxsens::SetCount(r, 1);
    return r;
}

}  // namespace

TEST(LxPeKF, range_rates_go_in_best_key_first_up_to_the_limit) {
    const double c = LxPeKF::kLightM;
    // Doppler sigmas are fractions of the carrier, so dividing by the speed of light lets them be
    // read in metres per second: SV 7 is packed with 0.3.
    Collected e({{3, 0.5 / c, -130.0f},
                 {4, 0.1 / c, -145.0f},
                 {5, 0.4 / c, -120.0f},
                 {6, 0.2 / c, -160.0f},
                 {7, 0.3 / c, -125.0f}});
    e.kf->SetRrSignalThresholdDbm(-128);
    LxPeZrhMeas out[8];
    int strong = -1;
    // SV 4 is below -140 dBm on a plain tracking state, SV 6 below -154:
    // both come last whatever their sigma.
    e.kf->SvRecord(4)->trackingState = 0;
    const int n = e.kf->PackSkfMeas_RR(out, 3, true, true, &strong, nullptr, 0, nullptr, false);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(out[0].svId, 7);
    EXPECT_EQ(out[1].svId, 5);
    EXPECT_EQ(out[2].svId, 3);
    EXPECT_EQ(out[0].kind, ZRH_MEAS_RR);
    EXPECT_NEAR(out[0].sigma, 0.3, 1e-12);
    EXPECT_EQ(strong, 2) << "SVs 7 and 5 reach -128 dBm";
    // Packing marks a satellite as excluded, and just the three that found room are marked. That
    // mark lets the second pass go on with SVs 4 and 6 instead of repeating the best ones.
    for (int id : {3, 5, 7}) {
        EXPECT_NE(e.Status(id) & LxPeKfSvTrack::kRrExcluded, 0u) << id;
    }
    for (int id : {4, 6}) {
        EXPECT_EQ(e.Status(id) & LxPeKfSvTrack::kRrExcluded, 0u) << id;
    }
    // A second pass that leaves out the packed ones takes the other two.
    const int more = e.kf->PackSkfMeas_RR(out, 3, true, true, &strong, nullptr, 0, nullptr, false);
    ASSERT_EQ(more, 2);
    EXPECT_EQ(out[0].svId, 4);
    EXPECT_EQ(out[1].svId, 6);
}

TEST(LxPeKF, range_rates_of_excluded_and_recent_probation_svs) {
    const double c = LxPeKF::kLightM;
    // Going by sigma alone the order would be 3, 4, 5. The recent event moves SV 3 behind SV 4,
    // and the caller's set takes SV 5 out altogether.
    Collected e({{3, 0.1 / c, -130.0f}, {4, 0.2 / c, -130.0f}, {5, 0.3 / c, -130.0f}});
    LxSet96 excluded;
    excluded.Add(5);
    // SV 3's multipath event is 20 s old: age class 8 puts it behind SV 4.
    LxPeKF::ProbationSlot probation[1];
    probation[0].svId = 3;
    probation[0].eventLms = e.kf->LmsNow() - 20000;
    LxPeZrhMeas out[8];
    const int n =
        e.kf->PackSkfMeas_RR(out, 8, false, false, nullptr, probation, 1, &excluded, false);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(out[0].svId, 4);
    EXPECT_EQ(out[1].svId, 3);
}

TEST(LxPeKF, time_entry_needs_a_usable_and_fine_time) {
    struct Case {
        bool usable;
        uint32_t uncUs;
        bool packed;
    } cases[] = {{true, 99999, true}, {true, 100000, false}, {false, 10, false}};
    for (const Case& c : cases) {
        Collected e({{3, 1e-9, -130.0f}});
        // Set after the epoch was collected and still effective, because packing asks the source
        // itself whether the time can be used.
        e.f.msmt.timeUsable = c.usable;
        // The offset is in milliseconds and its uncertainty in microseconds, while the entry holds
        // seconds: -42 becomes -0.042. The uncertainty must be below 100000, so 99999 is the last
        // value that passes.
        e.kf->SetTimeOffset(-42, c.uncUs);
        LxPeZrhMeas entry;
        ASSERT_EQ(e.kf->PackDtEntry(&entry), c.packed) << c.uncUs;
        if (c.packed) {
            EXPECT_EQ(entry.kind, ZRH_MEAS_DTS);
            EXPECT_DOUBLE_EQ(entry.value, -0.042);
            EXPECT_DOUBLE_EQ(entry.sigma, c.uncUs * 1e-6);
            EXPECT_EQ(entry.lms, e.kf->LmsNow());
        }
    }
}

TEST(LxPeKF, velocity_entries_from_dead_reckoning_while_static) {
    Collected e({{3, 1e-9, -130.0f}});
    LxPeZrhMeas entry;
    EXPECT_FALSE(e.kf->PackVxEntry(&entry)) << "only while static";
    LxExtSensData speed = SensRecord(14);
    lxsens::SetF32(speed, 0, 8, 2.0f);
    lxsens::SetF32(speed, 0, 40, 0.5f);
    e.dr.SetSensorData(speed);
    e.kf->SetStatic(true);
    e.kf->SetFixedHeading(true, 0.0);
    // Heading north, fixed: along north the speed itself (the learned step
    // length is the nominal one) with the speed sigma capped at 0.2; across,
    // only the heading sigma.
    ASSERT_TRUE(e.kf->PackVxEntry(&entry));
    EXPECT_EQ(entry.kind, ZRH_MEAS_VX);
    EXPECT_NEAR(entry.value, 2.0, 1e-6);
    EXPECT_NEAR(entry.sigma, 0.2, 1e-6);
    ASSERT_TRUE(e.kf->PackVyEntry(&entry));
    EXPECT_EQ(entry.kind, ZRH_MEAS_VY);
    EXPECT_NEAR(entry.value, 0.0, 1e-9);
    // Across the heading the error comes from the direction: 2.0 m/s times the heading sigma,
    // about 0.80 m/s.
    EXPECT_NEAR(entry.sigma, 2.0 * 0.4014257279586954, 1e-6);
}

TEST(LxPeKF, external_location_entries_need_a_valid_location) {
    Collected e({{3, 1e-9, -130.0f}});
    LxPeZrhMeas entry;
    EXPECT_FALSE(e.kf->PackLatEntry(&entry));
    LxExtSensData loc = SensRecord(10);
    lxsens::SetF64(loc, 0, 8, 37.5);
    lxsens::SetF64(loc, 0, 16, 127.1);
    // Latitude and longitude get different sigmas, 20 and 30, so that a swap of the two would be
    // noticed.
    lxsens::SetF64(loc, 0, 40, 20.0);
    lxsens::SetF64(loc, 0, 48, 30.0);
    lxsens::SetU32(loc, 0, 72, 2);
    e.dr.SetSensorData(loc);
    ASSERT_TRUE(e.kf->PackLatEntry(&entry));
    EXPECT_EQ(entry.kind, ZRH_MEAS_LAT);
    EXPECT_DOUBLE_EQ(entry.value, 37.5);
    EXPECT_DOUBLE_EQ(entry.sigma, 20.0);
    ASSERT_TRUE(e.kf->PackLonEntry(&entry));
    EXPECT_EQ(entry.kind, ZRH_MEAS_LON);
    EXPECT_DOUBLE_EQ(entry.value, 127.1);
    EXPECT_DOUBLE_EQ(entry.sigma, 30.0);
}

// Three range rates survive an ordinary call but not the first one. Two survive only with a valid
// solution and no forced check, and one alone goes even when the solution is valid.
TEST(LxPeKF, few_range_rates_are_removed) {
    struct Case {
        const char* what;
        int rr;
        bool firstCall;
        bool valid;
        bool forced;
        bool removed;
    } cases[] = {
        {"early start drops any", 3, true, false, false, true},
        {"three kept later", 3, false, false, false, false},
        {"two dropped while invalid", 2, false, false, false, true},
        {"two kept while valid", 2, false, true, false, false},
        {"two dropped when forced", 2, false, true, true, true},
        {"one dropped while valid", 1, false, true, false, true},
    };
    for (const Case& c : cases) {
        Collected e({{3, 1e-9, -130.0f}, {4, 1e-9, -130.0f}, {5, 1e-9, -130.0f}});
        for (int id = 3 + c.rr; id <= 5; ++id) {
            e.kf->SvRecord(id)->status &= ~LxPeKfSvTrack::kRrAvailable;
        }
        // Counting must come after the records are changed, because the removal goes by the
        // counts. The removal in turn has to keep both in step: the count at zero and the
        // satellites marked.
        e.kf->CountNewValidMeas(e.kf->KfSvs(), false);
        ASSERT_EQ(e.kf->Counts().nRr, c.rr) << c.what;
        e.kf->SetFirstSkfCall(c.firstCall);
        e.kf->MutableSolution().valid = c.valid ? 1 : 0;
        e.kf->SetForcedRrCheck(c.forced);
        e.kf->RemoveRrIfFew();
        EXPECT_EQ(e.kf->Counts().nRr == 0, c.removed) << c.what;
        EXPECT_EQ((e.Status(3) & LxPeKfSvTrack::kRrExcluded) != 0, c.removed) << c.what;
    }
}

// With bits on two of five satellites all stay in use, while with three of five or two of four the
// ones without bits are excluded.
TEST(LxPeKF, good_bits_wait_only_while_enough_svs_have_them) {
    struct Case {
        int withBits;
        int withoutBits;
        bool allUsed;
    } cases[] = {{2, 3, true}, {3, 2, false}, {2, 2, false}};
    for (const Case& c : cases) {
        Collected e({{3, 1e-9, -130.0f},
                     {4, 1e-9, -130.0f},
                     {5, 1e-9, -130.0f},
                     {6, 1e-9, -130.0f},
                     {7, 1e-9, -130.0f}});
        const int total = c.withBits + c.withoutBits;
        for (int id = 3; id <= 7; ++id) {
            LxPeKfSvTrack& r = *e.kf->SvRecord(id);
            // Satellites beyond the case's total lose their whole status and drop out of both
            // counts; those after the first withBits only lose their bit timing.
            if (id - 3 >= total) {
                r.status = 0;
            } else if (id - 3 >= c.withBits) {
                r.bitTiming = -1;
            }
        }
        e.kf->SetFirstSkfCall(true);
        e.kf->SetGoodBitsPending(true);
        int good = 0;
        int pr = 0;
        e.kf->CountGoodBits(&good, &pr);
        EXPECT_EQ(good, c.withBits);
        EXPECT_EQ(pr, total);
        // The last satellite in use is one without bits in each case, so its mark tells whether
        // those were set aside.
        const bool lastExcluded = (e.Status(3 + total - 1) & LxPeKfSvTrack::kPrExcluded) != 0;
        EXPECT_EQ(lastExcluded, !c.allUsed) << total;
    }
}

namespace {

class FakeSatAid : public LxPeSatAidList {
  public:
    // Null stands for no aiding. The pointer leads into the map, whose entries keep their address
    // when others are added.
    const LxMeSatAid* Find(uint16_t svId) const override {
        auto it = aids.find(svId);
        return it == aids.end() ? nullptr : &it->second;
    }
    uint32_t GetLms() const override { return 0; }
    void Elevation(uint16_t svId, int16_t deg) { aids[svId].elevationDeg = deg; }
    std::map<uint16_t, LxMeSatAid> aids;
};

}  // namespace

// A signal of -136 dBm counts as weak and -135 does not; an elevation of 25 degrees counts as low
// and 26 does not. Only SV 3 meets both without being excluded.
TEST(LxPeKF, weak_low_svs_are_counted) {
    FakeSatAid aid;
    aid.Elevation(3, 25);  // weak and low
    aid.Elevation(4, 26);  // weak, high enough
    aid.Elevation(5, 10);  // low, strong enough
    aid.Elevation(7, 5);   // weak and low, but excluded
    Collected e({{3, 1e-9, -136.0f},
                 {4, 1e-9, -140.0f},
                 {5, 1e-9, -135.0f},
                 {6, 1e-9, -150.0f},
                 {7, 1e-9, -150.0f}});
    e.f.links.satAid = &aid;
    e.kf = std::make_unique<LxPeKF>(e.f.links);
    e.kf->CollectEpochMeas();
    e.kf->SvRecord(7)->status |= LxPeKfSvTrack::kPrExcluded;
    e.kf->CountNewValidMeas(e.kf->KfSvs(), false);
    EXPECT_EQ(e.kf->Counts().weakLowElevation, 1) << "SV 6 has no aiding";
}

TEST(LxPeKF, first_fix_counts_take_only_wanted_ranges) {
    // SV 3 is plain, SV 4 gets its pseudorange excluded, SV 5 has a noisy Doppler and SV 6 is not
    // wanted. With the first-fix argument SVs 3 and 5 count; without it SV 6 joins them and makes
    // three. SV 4 still counts as a range rate, as only its pseudorange is excluded.
    Collected e({{3, 1e-9, -130.0f}, {4, 1e-9, -150.0f}, {5, 2e-8, -125.0f}, {6, 1e-9, -128.0f}});
    e.kf->SvRecord(6)->status &= ~LxPeKfSvTrack::kPrWanted;
    e.kf->SvRecord(4)->status |= LxPeKfSvTrack::kPrExcluded;
    e.kf->CountNewValidMeas(e.kf->KfSvs(), true);
    const LxPeKF::MeasCounts& n = e.kf->Counts();
    EXPECT_EQ(n.nPr, 2) << "SVs 3 and 5";
    EXPECT_EQ(n.nPrFF, 1) << "SV 5 is weak";
    EXPECT_EQ(n.weakPr, 1);
    EXPECT_EQ(n.lowestFfDbm, -130.0f);
    EXPECT_EQ(n.nRr, 3) << "SV 5's Doppler is too noisy";
    e.kf->CountNewValidMeas(e.kf->KfSvs(), false);
    EXPECT_EQ(e.kf->Counts().nPr, 3);
}

TEST(LxPeKF, terrain_altitude_and_altitude_assistance) {
    Collected e({{3, 1e-9, -130.0f}});
    LxGeoAltTable table;
    const LxGeoBox box = LxGeoBoxTable::DecodeBox(table.GetBox(0));
    int16_t terrainM = 0;
    uint8_t uncM = 0;
    ASSERT_TRUE(table.GetBoxAltitude(0, &terrainM, &uncM));
    // The middle of the box keeps the position clear of its borders, so the lookup must return
    // this box's own altitude and uncertainty.
    e.kf->SetKfPosition((box.south + box.north) / 2.0, (box.west + box.east) / 2.0, 0.0);

    double out[2] = {-1.0, -1.0};
    ASSERT_TRUE(e.kf->GetTerrainAltMeas(out));
    EXPECT_EQ(out[0], terrainM);
    EXPECT_EQ(out[1], uncM);

    struct Case {
        double altitudeM;
        double variance;
        float sigma;
    } cases[] = {
        {terrainM + 1000.0, 100.0, 1000.0f},  // far off the terrain: the difference
        {terrainM + 0.0, 100.0, 15.0f},       // within the terrain's uncertainty: 15 m
        {terrainM + 0.0, 400.0, 20.0f},       // the assistance's own sigma is larger
    };
    // A variance of 100 is a sigma of 10 m, raised to 15 near the terrain and to the full 1000 m
    // when that far off it. A variance of 400 is 20 m and stands. The altitude comes from the
    // filter's solution, not from the caller.
    for (const Case& c : cases) {
        e.kf->MutableSolution().rtAltM = c.altitudeM;
        const double latLon[2] = {1.5, 2.5};
        e.kf->SetAltAsst(latLon, c.variance, false);
        const LxPeKfAltAsst& a = e.kf->Config().altAsst;
        EXPECT_EQ(a.latDeg, 1.5);
        EXPECT_EQ(a.altM, c.altitudeM);
        EXPECT_FLOAT_EQ(a.spread, static_cast<float>(std::sqrt(c.variance)));
        EXPECT_FLOAT_EQ(a.sigmaM, c.sigma) << c.altitudeM;
    }
    EXPECT_NE(e.kf->NavFlags() & (1u << 7), 0u);
}

TEST(LxPeKF, terrain_altitude_keeps_a_better_altitude_of_the_epoch) {
    Collected e({{3, 1e-9, -130.0f}});
    e.kf->SetKfPosition(0.0, -150.0, 0.0);  // open sea
    double out[2] = {-1.0, -1.0};
    // On failure the outputs stay as they were, so an altitude already held there is not lost.
    EXPECT_FALSE(e.kf->GetTerrainAltMeas(out));
    EXPECT_EQ(out[0], -1.0);
}

// The new sigma is 1 / log10(hdop), taken only when it is smaller than the old 20 and enough
// measurements are used. An hdop of 1.2 gives 12.63. With 1.1 it would be 24.16, so nothing
// changes; with 1.4 it would be 6.84, but 10 measurements are one too few.
TEST(LxPeKF, altitude_sigma_eases_with_a_poor_geometry) {
    struct Case {
        int prs;  // with a fine time and an altitude: used = prs + 2
        float hdop;
        bool adjusted;
    } cases[] = {{8, 1.4f, false}, {9, 1.2f, true}, {9, 1.1f, false}};
    for (const Case& c : cases) {
        Collected e({{3, 1e-9, -130.0f}});
        e.kf->MakeAltAsstMeas(0.0, 0.0);
        e.kf->InitSKF();
        LxPeKF::MeasCounts& n = e.kf->MutableCounts();
        n.nPr = c.prs;
        n.fineTime = 1;
        n.cAl = 1;
        e.kf->SetHdop(c.hdop);
        LxPeZrhMeas entries[2];
        entries[0].kind = ZRH_MEAS_PR;
        entries[0].sigma = 20.0;
        entries[1].kind = ZRH_MEAS_ALT;
        entries[1].used = 1;
        entries[1].sigma = 20.0;
        e.kf->AdjustAltSigmaIfNeeded(entries, 2);
        const double t = 1.0 / std::log10(static_cast<double>(c.hdop));
        EXPECT_NEAR(entries[1].sigma, c.adjusted ? t : 20.0, 1e-5) << c.hdop;
        EXPECT_EQ(entries[0].sigma, 20.0);
        if (c.adjusted) {
            EXPECT_NEAR(entries[1].sigma, 12.63, 0.005);
            // What was taken out of the variance is kept as a sigma, sqrt(400 - 159.5), about
            // 15.5. A value of -1 means that no adjustment was made.
            EXPECT_NEAR(e.kf->AltSigmaAdjustment(), std::sqrt(400.0 - t * t), 1e-3);
        } else {
            EXPECT_EQ(e.kf->AltSigmaAdjustment(), -1.0f);
        }
    }
}

TEST(LxPeKF, ephemeris_identifiers_of_an_sv) {
    Collected e({{3, 1e-9, -130.0f}});
    int32_t first = 0;
    int32_t second = 0;
    e.kf->GetEphIds(3, &first, &second);
    EXPECT_GE(first, 0);
    EXPECT_GE(second, 0);
    EXPECT_EQ(second & 0xFF, first) << "a broadcast set's IODE is the low byte of its IODC";
    for (int id : {40, 52, 71}) {
        // The variables still hold values from the call before, so -1 in both shows that the
        // outputs are written for these ids too.
        e.kf->GetEphIds(id, &first, &second);
        EXPECT_EQ(first, -1) << id;
        EXPECT_EQ(second, -1) << id;
    }
}

// A week has 604800000 ms, so from one second before its end to one second into the next is 2 s.
// The 60.999 s of the third case lose their fraction. Two weeks in seconds would fit the integer,
// yet the answer is its largest value, a mark for too far apart.
TEST(LxPeKF, gps_time_differences_across_weeks) {
    EXPECT_EQ(LxPeKF::GpsTimeDiffSec(1590, 604799000, 1591, 1000), 2);
    EXPECT_EQ(LxPeKF::GpsTimeDiffSec(1591, 1000, 1590, 604799000), -2);
    EXPECT_EQ(LxPeKF::GpsTimeDiffSec(1590, 1000, 1590, 61999), 60);
    EXPECT_EQ(LxPeKF::GpsTimeDiffSec(1590, 0, 1592, 0), 0x7FFFFFFF);
}

// The location takes over only while it is unused, the receiver is not running and the ranges are
// few. Two ranges are dropped even with a p55 of 0, three when it is 20000 but not when it is
// 5000, and five are kept.
TEST(LxPeKF, external_location_replaces_too_few_ranges) {
    struct Case {
        const char* what;
        int prs;
        double p55;
        int16_t motion;
        bool consumed;
        bool dropped;
    } cases[] = {
        {"two ranges", 2, 0.0, 0, false, true},
        {"three with a poor clock", 3, 20000.0, 3, false, true},
        {"three with a good clock", 3, 5000.0, 0, false, false},
        {"five ranges", 5, 20000.0, 0, false, false},
        {"location already used", 2, 0.0, 0, true, false},
        {"running", 2, 0.0, 5, false, false},
    };
    for (const Case& c : cases) {
        Collected e({{3, 1e-9, -130.0f},
                     {4, 1e-9, -130.0f},
                     {5, 1e-9, -130.0f},
                     {6, 1e-9, -130.0f},
                     {7, 1e-9, -130.0f}});
        LxPeSeqSkf skf{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        skf.Cov().ResizeZero(LxPeSeqSkf::kStates, LxPeSeqSkf::kStates);
        skf.Cov().Set(4, 4, c.p55);
        e.f.links.seqSkf = &skf;
        // Built again so that the new link takes effect, which also means collecting anew; the
        // records changed below belong to this filter.
        e.kf = std::make_unique<LxPeKF>(e.f.links);
        e.kf->CollectEpochMeas();
        for (int id = 3 + c.prs; id <= 7; ++id) {
            e.kf->SvRecord(id)->status = 0;
        }
        LxExtSensData loc = SensRecord(10);
        lxsens::SetF64(loc, 0, 40, 20.0);
        lxsens::SetF64(loc, 0, 48, 20.0);
        e.dr.SetSensorData(loc);
        LxExtSensData motion = SensRecord(17);
        lxsens::SetS16(motion, 0, 8, c.motion);
        e.dr.SetSensorData(motion);
        if (c.consumed) {
            e.dr.MarkExtPosConsumed();
        }
        e.kf->CountNewValidMeas(e.kf->KfSvs(), false);
        e.kf->MutableCounts().cLoc = 1;
        ASSERT_EQ(e.kf->Counts().nPr, c.prs) << c.what;
        e.kf->DropSatsForExtLoc(false);
        EXPECT_EQ(e.kf->Counts().nPr == 0, c.dropped) << c.what;
        EXPECT_EQ((e.Status(3) & LxPeKfSvTrack::kPrExcluded) != 0, c.dropped) << c.what;
        // Range rates go along with the pseudoranges, so the location then stands without either
        // from this satellite.
        EXPECT_EQ((e.Status(3) & LxPeKfSvTrack::kRrExcluded) != 0, c.dropped) << c.what;
    }
}

TEST(LxPeKF, sensors_take_over_from_the_ranges_when_asked) {
    struct Case {
        bool asked;
        bool sensorsOn;
        bool isStatic;
        bool dropped;
    } cases[] = {
        {true, true, true, true},
        {false, true, true, false},
        {true, false, true, false},
        {true, true, false, false},
    };
    for (const Case& c : cases) {
        Collected e({{3, 1e-9, -130.0f}, {4, 1e-9, -130.0f}});
        if (!c.sensorsOn) {
            // The setting is turned off when the first filter already exists, so another is built
            // under it.
            e.f.settings.AddDbgParam("AllSensors", "false");
            e.kf = std::make_unique<LxPeKF>(e.f.links);
            e.kf->CollectEpochMeas();
        }
        e.kf->SetStatic(c.isStatic);
        e.kf->CountNewValidMeas(e.kf->KfSvs(), false);
        uint8_t flag = c.asked ? 1 : 0;
        e.kf->DropPrForSensors(&flag);
        EXPECT_EQ(e.kf->Counts().nPr == 0, c.dropped);
        // The request is used up only when the ranges are really dropped. With the sensors off or
        // the receiver not static it stays set for the caller.
        EXPECT_EQ(flag, c.asked && !c.dropped ? 1 : 0);
        EXPECT_EQ((e.Status(4) & LxPeKfSvTrack::kPrExcluded) != 0, c.dropped);
    }
}

TEST(LxPeKF, doppler_geometry_decides_whether_range_rates_stay) {
    const sky::Truth truth;
    sky::Sky probe;
    const std::vector<uint8_t> visible = probe.Visible(broadcast::kToeLms, truth.lla, 10.0, 6);
    ASSERT_EQ(visible.size(), 6u);
    struct Case {
        const char* what;
        bool tight;
        int nPr;
        int count;
        bool kept;
    } cases[] = {
        {"tightly converged", true, 2, 8, true},
        {"too few ranges", false, 2, 8, false},
        {"good geometry", false, 6, 8, true},
    };
    for (const Case& c : cases) {
        Collected e(visible);
        LxPeKfSolution& skf = e.kf->MutableSolution();
        // The solution is put where the satellites were picked as visible, so that the directions
        // to them give the geometry the cases rely on.
        skf.latDeg = truth.lla.latDeg;
        skf.lonDeg = truth.lla.lonDeg;
        skf.altM = truth.lla.heightM;
        e.kf->SetTightConverged(c.tight);
        LxPeZrhMeas entries[8];
        // The pseudorange entries come first and the six range rates after them, so cutting the
        // count from 8 to 2 removes exactly the range rates without moving anything.
        entries[0].kind = ZRH_MEAS_PR;
        entries[1].kind = ZRH_MEAS_PR;
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(e.kf->PackSkfMeas_RR_SvId(&entries[2 + i], visible[i], false), 1);
        }
        int count = c.count;
        e.kf->CheckDopplerGeometry(entries, &count, 6, c.nPr);
        EXPECT_EQ(count, c.kept ? 8 : 2) << c.what;
        EXPECT_EQ((e.Status(visible[0]) & LxPeKfSvTrack::kRrExcluded) == 0, c.kept) << c.what;
        if (c.tight) {
            // When tightly converged, the check keeps the range rates even with two ranges and
            // reports a fixed 1.0.
            EXPECT_EQ(e.kf->DopplerHdop(), 1.0f);
        } else if (c.kept) {
            EXPECT_GT(e.kf->DopplerHdop(), 0.5f);
            EXPECT_LT(e.kf->DopplerHdop(), 5.0f);
        }
    }
}

TEST(LxPeKF, multipath_probation_holds_recent_nearby_events) {
    struct Case {
        bool tight;
        std::vector<int> svs;
    } cases[] = {
        {true, {7, 3}},      // SV 5's event lies 1 km away
        {false, {7, 3, 5}},  // with a loose fix the distance does not count
    };
    for (const Case& c : cases) {
        Collected e({{6, 1e-9, -130.0f}});
        const uint32_t now = e.kf->LmsNow();
        LxPeKfSolution& skf = e.kf->MutableSolution();
        skf.rtLatDeg = 48.0;
        skf.rtLonDeg = 11.0;
        skf.estPosErrM = 150.0;
        e.kf->SetTightConverged(c.tight);
        auto event = [&](int sv, uint32_t ageMs, double northM, uint32_t value) {
            LxPeKF::MpEvent ev;
            ev.svId = static_cast<int8_t>(sv);
            ev.lms = now - ageMs;
            // Events keep their place in millionths of a degree, with 111200 m to a degree of
            // latitude: 1000 m north is about 0.009 degrees, or some 8993 units.
            ev.latE6 = static_cast<int32_t>((48.0 + northM / 111200.0) * 1e6);
            ev.lonE6 = 11000000;
            ev.value = value;
            ev.stateLms = now - ageMs;
            e.kf->AddMpEvent(ev);
        };
        event(3, 10000, 0.0, 3);
        event(4, 300000, 0.0, 3);  // held no longer
        event(5, 20000, 1000.0, 3);
        event(6, 5000, 0.0, 3);  // SV 6 tracks cleanly since: its state is newer
        event(7, 10000, 100.0, 7);
        // SV 6's measurement entered its tracking state after the event.
        LxPeKfMeas m6 = FakeKfMsmt::Good(6, kTx);
        // Newer than the state time of SV 6's event, which lies 5 s back, so that event no longer
        // holds. The epoch must be collected again for the filter to see this measurement.
        m6.stateLms = now - 1000;
        e.f.msmt.meas[6] = m6;
        e.kf->CollectEpochMeas();

        LxPeKF::ProbationSlot list[LxPeKF::kMpEvents];
        const int n = e.kf->UpdateMpProbation(list);
        ASSERT_EQ(n, static_cast<int>(c.svs.size()));
        // SV 7 comes first although it was added last; its value of 7 is higher than the 3 of the
        // others.
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(list[i].svId, c.svs[i]) << i;
        }
        EXPECT_EQ(list[n].svId, 0) << "the rest is empty";
    }
}

namespace {

// GLONASS orbits that the filter accepts for SVs 52 and 53.
class UsableGlnEph : public FakeGlnEphMgr {
  public:
    int GetGlnsEphStatus(uint32_t, uint32_t, uint32_t*, uint32_t*) override {
        return LX_EPH_STATUS_USABLE;
    }
};

struct GlonassHub {
    GlonassHub() {
        broadcast::SetTimeAtToe(time);
        LxPeAsstMgrLinks links;
        links.alm = &alm;
        links.waas = &waas;
        links.xeo = &xeo;
        links.rangeAid = &rangeAid;
        links.glnEph = &glnEph;
        links.glnSvStatus = &glnSvStatus;
        glnSvStatus.slots[-7] = 1;  // SV 52
        glnSvStatus.slots[-6] = 2;  // SV 53
        hub = std::make_unique<LxPeAsstMgr>(&time, links);
    }
    LxPeTimeManager time;
    FakeAlmMgr alm;
    FakeWaasMgr waas;
    FakeXeoMgr xeo;
    FakeRangeAid rangeAid;
    UsableGlnEph glnEph;
    FakeGlnSvStatus glnSvStatus;
    // Last member, so it is destroyed before the managers it was given pointers to.
    std::unique_ptr<LxPeAsstMgr> hub;
};

}  // namespace

TEST(LxPeKF, glonass_range_rate_needs_its_pseudorange) {
    EpochFixture f;
    GlonassHub glonass;
    f.links.hub = glonass.hub.get();
    f.msmt.meas = {{52, FakeKfMsmt::Good(52, 10000.0)}, {53, FakeKfMsmt::Good(53, 10000.0)}};
    LxPeKF kf(f.links);
    kf.CollectEpochMeas();
    // Both satellites must have been taken up first; otherwise SV 52 could be absent for another
    // reason than its pseudorange.
    ASSERT_EQ(kf.KfSvs().Count(), 2);
    kf.SvRecord(52)->status &= ~LxPeKfSvTrack::kPrAvailable;
    LxPeZrhMeas out[4];
    const int n = kf.PackSkfMeas_RR(out, 4, false, false, nullptr, nullptr, 0, nullptr, false);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(out[0].svId, 53);
    // SV 52 is passed over and logged, but not marked as excluded.
    EXPECT_EQ(kf.SvRecord(52)->status & LxPeKfSvTrack::kRrExcluded, 0u);
    EXPECT_TRUE(f.sky.engine.host.Logged("<SKFNAV> PackSkfMeas_RR: Glon No PR SvId:52\n"));
}
