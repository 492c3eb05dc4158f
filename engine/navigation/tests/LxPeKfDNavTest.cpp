/*
 * Tests direct navigation, which finds a position without a starting one, against a synthetic sky
 * whose true position and clock are known. DNavFixture makes an epoch from that truth and turns
 * its ranges and dopplers into measurement entries, which the tests hand to the solver or to
 * PosManagerDN, the manager that gates it, checks the solution and passes it on. The last two
 * tests use EpochFixture and take the way of a real start: the filter collects the epoch's
 * measurements, then its start step calls direct navigation. That order matters, since the start
 * step works on what was collected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/tests/KfEpochTestSupport.h"
#include "engine/navigation/tests/NavTestSupport.h"

namespace {

using broadcast::kToeLms;

// Direct navigation over the synthetic sky: the filter with its model and
// hub, and an epoch seen from the truth.
struct DNavFixture {
    explicit DNavFixture(double heightM = 520.0) : zrh(&msmt, s.satPos.get(), s.hub.get()) {
        // The height has to be in place before the satellites are chosen and the epoch is made,
        // because both are computed from the truth.
        truth.lla.heightM = heightM;
        links.zrh = &zrh;
        links.hub = s.hub.get();
        links.satPos = s.satPos.get();
        kf = std::make_unique<LxPeKF>(links);
        s.hub->GetOscMgr().SetOscOff(0.0, 1e-7, 0);
        svList = s.Visible(kToeLms, truth.lla, 10.0, 8);
        sky::MakeEpoch(s, msmt, truth, svList, kToeLms);
        kf->SetLmsNow(msmt.lms);
        // An uncertainty of 100 us is fine enough for the manager, which turns down 12001 in the
        // gate test.
        kf->SetTimeOffset(0, 100);
    }
    // Builds a full pseudorange from the epoch, split into whole milliseconds of light travel and
    // a remainder in metres. The satellite must have a range in the epoch, otherwise at() throws.
    LxPeZrhMeas Pr(uint8_t sv, double biasM = 0.0) const {
        const LxPeNavSvRange& r = msmt.ranges.at(sv);
        LxPeZrhMeas m;
        m.kind = ZRH_MEAS_PR;
        m.svId = sv;
        m.lms = r.lms;
        m.value = r.subMsRangeM;
        m.intMs = r.intMs;
        if (biasM != 0.0) {
            // A bias can carry the remainder across a millisecond, which is 299792.458 m, so the
            // range is joined, shifted and split again. A remainder of 200000 m with a bias of
            // 150000 becomes one more millisecond and 50207.542 m. Rounding down keeps the
            // remainder from going negative, also for a negative bias.
            const double pr = r.intMs * 299792.458 + r.subMsRangeM + biasM;
            m.intMs = static_cast<int32_t>(std::floor(pr / 299792.458));
            m.value = pr - m.intMs * 299792.458;
        }
        m.knownMs = r.knownMs;
        m.sigma = 10.0;
        m.used = m.used2 = 1;
        return m;
    }
    LxPeZrhMeas Rr(uint8_t sv) const {
        LxPeZrhMeas m;
        m.kind = ZRH_MEAS_RR;
        m.svId = sv;
        m.lms = msmt.lms;
        // The range rate has the opposite sign to the doppler: a positive doppler means the range
        // is shrinking.
        m.value = -msmt.meas.at(sv).doppler * sky::kC;
        m.sigma = 0.5;
        m.used = m.used2 = 1;
        return m;
    }
    // Puts the pseudoranges first and lets the range rates continue with the next satellites,
    // wrapping at the end of the list. With eight satellites, List(5, 3) takes the first five for
    // ranges and the last three for rates. The range count itself does not wrap and must not
    // exceed the satellites available.
    std::vector<LxPeZrhMeas> List(int fpr, int rr) const {
        std::vector<LxPeZrhMeas> list;
        for (int i = 0; i < fpr; ++i) {
            list.push_back(Pr(svList[i]));
        }
        for (int i = 0; i < rr; ++i) {
            list.push_back(Rr(svList[(fpr + i) % svList.size()]));
        }
        // The list is padded with default entries to 12, so callers pass the real count
        // separately. More than 12 measurements would be cut off here.
        list.resize(12);
        return list;
    }
    double ErrorM() const {
        const double* p = kf->DNavSolution().lla;
        return lxpe_LlaDistance2d(LxPeLla{p[0], p[1], p[2]}, truth.lla);
    }
    const std::string& Log() const { return s.engine.host.log; }

    // Members are built in this order, whatever the constructor's initializer list says. zrh takes
    // pointers into s and msmt, and kf works through the links, so each must come after what it
    // refers to; destruction then runs the other way round.
    sky::Sky s;
    sky::Truth truth;
    FakeMsmtView msmt;
    LxPeZrhCalc zrh;
    LxPeKfLinks links;
    std::unique_ptr<LxPeKF> kf;
    std::vector<uint8_t> svList;
};

TEST(LxPeKfDNav, converges_from_the_centre_of_the_earth) {
    DNavFixture f;
    ASSERT_GE(f.svList.size(), 8u);
    f.kf->DNavReset();
    EXPECT_EQ(f.kf->DNavSolution().ecef[0], 100.0);
    // The reset puts the position 100 m from the centre along x. Taken from the equatorial radius
    // of 6378137 m, that is a height of -6378037 m.
    EXPECT_EQ(f.kf->DNavSolution().lla[2], -6378037.0);
    std::vector<LxPeZrhMeas> list = f.List(5, 3);
    EXPECT_EQ(f.kf->DNavRun(list.data(), 8), 2);
    const LxPeKF::DNavState& dn = f.kf->DNavSolution();
    EXPECT_EQ(dn.states, 7);
    // The atmosphere is not modelled here: tens of metres.
    EXPECT_LT(f.ErrorM(), 100.0);
    EXPECT_NEAR(dn.lla[2], f.truth.lla.heightM, 150.0);
    EXPECT_NEAR(dn.clockBiasM, f.truth.clockBiasM, 150.0);
    EXPECT_LT(std::hypot(dn.velNorth, dn.velEast), 2.0);
    EXPECT_EQ(dn.fprSet.Count(), 5);
    EXPECT_EQ(dn.rrSet.Count(), 3);
    EXPECT_EQ(dn.uncM, 500u);
    EXPECT_EQ(dn.elevationOk, 1u);
}

// The true height is 20000 m, 1712 m above the ceiling. The clamp must also reach the Cartesian
// position, which has to agree with the clamped height, while the horizontal solution stays near
// the truth.
TEST(LxPeKfDNav, height_above_the_ceiling_is_clamped) {
    DNavFixture f(20000.0);
    std::vector<LxPeZrhMeas> list = f.List(5, 3);
    EXPECT_GT(f.kf->DNavRun(list.data(), 8), 0);
    const LxPeKF::DNavState& dn = f.kf->DNavSolution();
    EXPECT_EQ(dn.lla[2], 18288.0);
    LxPeEcef e;
    lxpe_LlaToEcef(&e, LxPeLla{dn.lla[0], dn.lla[1], 18288.0});
    EXPECT_NEAR(dn.ecef[0], e.x, 1e-6);
    EXPECT_NEAR(dn.ecef[2], e.z, 1e-6);
    // Both points are put at height 0, so the clamped height has no part in the distance.
    EXPECT_LT(lxpe_LlaDistance2d(LxPeLla{dn.lla[0], dn.lla[1], 0.0},
                                 LxPeLla{f.truth.lla.latDeg, f.truth.lla.lonDeg, 0.0}),
              100.0);
}

// The total does not decide: one pseudorange with three rates is accepted, while four with one
// rate are refused. Five pseudoranges with a single rate are solved with 4 states instead of 7.
TEST(LxPeKfDNav, refuses_too_few_measurements) {
    struct Case {
        int fpr;
        int rr;
        bool tooFew;
        int states;
    } cases[] = {
        {1, 3, false, 7}, {1, 2, true, 7}, {4, 1, true, 7}, {0, 3, false, 7}, {5, 1, false, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fpr) + " FPR " + std::to_string(c.rr) + " RR");
        DNavFixture f;
        f.kf->DNavReset();
        std::vector<LxPeZrhMeas> list = f.List(c.fpr, c.rr);
        f.kf->DNav(list.data(), c.fpr + c.rr, 9e6);
        EXPECT_EQ(f.Log().find("DNAV WARNING! too few measurements!") != std::string::npos,
                  c.tooFew);
        // Refused rows are checked by their log line alone, so their states entry has no effect.
        if (!c.tooFew) {
            EXPECT_EQ(f.kf->DNavSolution().states, c.states);
        }
    }
}

// Eight full pseudoranges, one of them 150 km off: the solution fails its
// check and the leave-one-out search finds the faulty one.
TEST(LxPeKfDNav, isolates_a_faulty_pseudorange_and_hands_over) {
    DNavFixture f;
    // List takes satellites in the order of svList, so entry 2 belongs to svList[2] and can be
    // replaced by a biased range of the same satellite.
    std::vector<LxPeZrhMeas> fpr = f.List(8, 0);
    const uint8_t bad = f.svList[2];
    fpr[2] = f.Pr(bad, 150000.0);
    ASSERT_TRUE(f.kf->PosManagerDN(fpr.data(), 8, nullptr, 0));
    char line[80];
    std::snprintf(line, sizeof(line), "<SKFNAV> DNAV FDI isolated SV%02d type 0", bad);
    EXPECT_NE(f.Log().find(line), std::string::npos);
    EXPECT_NE(f.Log().find("<SKFNAV> DNAV passed\n"), std::string::npos);
    const LxPeKF::DNavState& dn = f.kf->DNavSolution();
    EXPECT_EQ(dn.fprSet.IsNotMember(bad), 1);
    EXPECT_EQ(dn.fprSet.Count(), 7);
    EXPECT_LT(f.ErrorM(), 100.0);
    const LxPeKF::CurrentPos& pos = f.kf->CurrentPosition();
    // The accepted solution has to arrive in two places: as the filter's current position, with
    // source 4 and the same latitude, and as the hub's last navigation position.
    EXPECT_EQ(pos.source, 4u);
    EXPECT_EQ(pos.lla[0], dn.lla[0]);
    double ecef[3];
    EXPECT_EQ(f.s.hub->GetLastNavPos(ecef), 1);

    // At once again: within the half second after the last reset.
    f.s.engine.host.log.clear();
    EXPECT_FALSE(f.kf->PosManagerDN(fpr.data(), 8, nullptr, 0));
    EXPECT_EQ(f.Log().find("DNAV Calling"), std::string::npos);
    // Later, with the counts of the last check, within a minute of a direct
    // navigation fix: not repeated.
    f.kf->SetLmsNow(f.msmt.lms + 600);
    // The eighth range takes the place of the faulty third one. That leaves seven, the number the
    // last solution kept.
    std::vector<LxPeZrhMeas> seven(fpr.begin(), fpr.begin() + 7);
    seven[2] = fpr[7];
    EXPECT_FALSE(f.kf->PosManagerDN(seven.data(), 7, nullptr, 0));
    EXPECT_NE(f.Log().find("<SKFNAV> DNAV not repeated"), std::string::npos);
}

// Each row is stopped by a different gate: time uncertainty, number of measurements, and number of
// satellites with good bits. The missing "DNAV Calling" line shows that the solver was not
// reached.
TEST(LxPeKfDNav, manager_gates) {
    struct Case {
        const char* name;
        uint32_t timeUncUs;
        int fpr;
        int rr;
        const char* log;
    } cases[] = {
        {"coarse time", 12001, 8, 0, nullptr},
        {"too few", 100, 3, 2, "<SKFNAV> DNAV return! NumFPR:3 NumRr:2\n"},
        {"few good bits", 100, 4, 3, "<SKFNAV> DNAV 0 Good bits,4 pr, returning\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DNavFixture f;
        f.kf->SetTimeOffset(0, c.timeUncUs);
        std::vector<LxPeZrhMeas> fpr = f.List(c.fpr, 0);
        std::vector<LxPeZrhMeas> rr;
        for (int i = 0; i < c.rr; ++i) {
            rr.push_back(f.Rr(f.svList[i]));
        }
        EXPECT_FALSE(f.kf->PosManagerDN(fpr.data(), c.fpr, rr.data(), c.rr));
        if (c.log != nullptr) {
            EXPECT_NE(f.Log().find(c.log), std::string::npos);
        }
        EXPECT_EQ(f.Log().find("DNAV Calling"), std::string::npos);
    }
}

}  // namespace

// A first start with no position at all: the start mode waits for direct
// navigation, so the epoch's start step runs it over the full pseudoranges
// and starts the filter from its solution. Without enough measurements the
// filter stays unstarted.
TEST(LxPeKfDNav, first_start_without_a_position_starts_the_filter_from_it) {
    struct Case {
        size_t svs;
        bool starts;
    } cases[] = {{8, true}, {3, false}};
    for (const Case& c : cases) {
        EpochFixture f;
        f.time.Set(2200, static_cast<uint32_t>(EpochFixture::GpsOffsetMs()), 2000000);
        // This view has a time but no ranges. The satellites reach the filter through the
        // fixture's own measurement view, filled below.
        FakeMsmtView noRanges;
        noRanges.lms = kToeLms;
        LxPeZrhCalc zrh(&noRanges, f.sky.satPos.get(), f.sky.hub.get());
        // The link is set before the filter is built from the links.
        f.links.zrh = &zrh;
        f.sky.hub->GetOscMgr().SetOscOff(0.0, 1e-7, 0);
        const sky::Truth truth;
        const std::vector<uint8_t> visible = f.sky.Visible(kToeLms, truth.lla, 10.0, c.svs);
        ASSERT_EQ(visible.size(), c.svs);
        for (uint8_t sv : visible) {
            f.msmt.meas[sv] = f.Seen(sv, truth.lla, 0.0);
        }
        LxPeKF kf(f.links);
        kf.SetTimeOffset(0, 100);
        kf.CollectEpochMeas();
        // Collecting measurements does not change the start mode yet; a later change is therefore
        // the work of the start step.
        ASSERT_EQ(kf.Config().workingInitPos.mode, SKF_AUTO);
        kf.CheckSkfInitMode();
        const LxPeKfInitPos& w = kf.Config().workingInitPos;
        EXPECT_EQ(w.mode, c.starts ? SKF_EST : SKF_AUTO) << c.svs << " SVs";
        // Bit 3 of the navigation flags tells whether the filter runs. With three satellites it
        // stays clear and the mode stays SKF_AUTO.
        EXPECT_EQ((kf.NavFlags() & (1u << 3)) != 0, c.starts) << "the filter runs";
        if (c.starts) {
            EXPECT_LT(lxpe_LlaDistance2d(LxPeLla{w.latDeg, w.lonDeg, w.altM}, truth.lla), 100.0);
            EXPECT_EQ(w.lms, kToeLms);
        }
    }
}

// Four full ranges are fewer than five; the start step hands direct
// navigation the epoch's count of SVs whose bits are known, and three of
// those with the range rates are enough to try.
TEST(LxPeKfDNav, the_start_step_counts_the_svs_with_known_bits) {
    struct Case {
        const char* name;
        size_t unsynced;
        int goodBits;
        const char* log;
    } cases[] = {
        {"all bits known", 0, 4, "<SKFNAV> DNAV Calling DNav with 4 Fpr and 4 RR\n"},
        {"one without", 1, 3, "<SKFNAV> DNAV Calling DNav with 3 Fpr and 4 RR\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EpochFixture f;
        f.time.Set(2200, static_cast<uint32_t>(EpochFixture::GpsOffsetMs()), 2000000);
        f.sky.hub->GetOscMgr().SetOscOff(0.0, 1e-7, 0);
        const sky::Truth truth;
        const std::vector<uint8_t> visible = f.sky.Visible(kToeLms, truth.lla, 10.0, 4);
        ASSERT_EQ(visible.size(), 4u);
        for (size_t i = 0; i < visible.size(); ++i) {
            f.msmt.meas[visible[i]] = f.Seen(visible[i], truth.lla, 0.0);
            // Both sync flags are cleared on the first satellite. It then no longer counts as a
            // full pseudorange or as a good bit, but still supplies a range rate, hence 3 Fpr with
            // 4 RR.
            if (i < c.unsynced) {
                f.msmt.meas[visible[i]].flags &= ~(LxPeKfMeas::kSyncA | LxPeKfMeas::kSyncB);
            }
        }
        LxPeKF kf(f.links);
        kf.SetTimeOffset(0, 100);
        kf.CollectEpochMeas();
        kf.CheckSkfInitMode();
        EXPECT_EQ(kf.GetDNavInputs().goodBitSvs, c.goodBits);
        EXPECT_NE(f.sky.engine.host.log.find(c.log), std::string::npos) << f.sky.engine.host.log;
    }
}
