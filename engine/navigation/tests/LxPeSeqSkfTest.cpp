/*
 * Tests of the sequential Kalman filter that estimates position, velocity, clock bias and drift
 * from pseudoranges, range rates and direct measurements. A fixture builds a synthetic sky and
 * epoch at a known truth, starts the filter near it, and passes measurement lists to SeqSKF.
 * Results are read from the filter's state and covariance, from the used flags written back into
 * the list, and from fakes that record what the filter told its neighbours. Start or Init has to
 * come before an update, and several tests then set updateCount by hand to reach the checks of a
 * running filter.
 */
#include "engine/navigation/LxPeSeqSkf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "engine/navigation/tests/NavTestSupport.h"

namespace {

using broadcast::kToeLms;

// Stands in for the parts around the filter and keeps what it was told, by satellite, for the
// tests to read. The two Dr queries answer false, so no help for position or height comes from
// there.
class FakeNeighbours : public LxPeSkfNeighbours {
  public:
    bool IsTimeKnown() const override { return timeKnown; }
    void ClearTimeKnown() override { timeKnown = false; }
    // Bits of several calls add up in one mask. A call creates the map entry, so a missing entry
    // means that nothing was cleared for that satellite.
    void ClearSvBits(uint16_t svId, uint32_t bits) override { cleared[svId] |= bits; }
    void SetSvIntMs(uint16_t svId, int32_t value) override { intMs[svId] = value; }
    void SetSvAngles(uint16_t svId, int16_t elevationDeg, int16_t) override {
        elevations[svId] = elevationDeg;
    }
    bool DrFarFrom(const double*, double, int, int) const override { return false; }
    bool DrAltitude(double*, double*) const override { return false; }
    void AllowIonoGridLookup() override { ++ionoGateOpened; }

    bool timeKnown = true;
    std::map<uint16_t, uint32_t> cleared;
    std::map<uint16_t, int32_t> intMs;
    std::map<uint16_t, int16_t> elevations;
    int ionoGateOpened = 0;
};

// Counting is enough here: an update should save once, and restore just when it is abandoned.
class CountingRecord : public LxPeSkfEpochRecord {
  public:
    void Save() override { ++saves; }
    void Restore() override { ++restores; }
    int saves = 0;
    int restores = 0;
};

// A filter whose model fails on a chosen evaluation, to abort an update
// after earlier passes have moved the state.
class FailingSkf : public LxPeSeqSkf {
  public:
    using LxPeSeqSkf::LxPeSeqSkf;
    int failOnCall = 0;
    int calls = 0;

  protected:
    uint32_t Evaluate(const LxPeSkfUpdateParams& params, LxPeZrhMeas* meas, int index,
                      bool screening, double angles[2]) override {
        // The count goes up before the comparison, so calls start at 1 and failOnCall = 0 never
        // fails. Screening evaluations that come through here count as well.
        ++calls;
        if (calls == failOnCall) {
            return LxPeZrhCalc::kFailed;
        }
        return LxPeSeqSkf::Evaluate(params, meas, index, screening, angles);
    }
};

// The filter type is a parameter so that the same sky and measurements can also drive FailingSkf.
template <typename Skf>
struct SkfFixture {
    SkfFixture()
        : zrh(&msmt, s.satPos.get(), s.hub.get()),
          skf(&msmt, &nb, &settings, s.hub.get(), &zrh, &vetter, nullptr) {
        svList = s.Visible(kToeLms, truth.lla, 10.0, 8);
        sky::MakeEpoch(s, msmt, truth, svList, kToeLms);
        params.cacheRefLms = msmt.lms;
        params.driftNoiseCap = 100.0f;
        params.driftNoise = 1.0;
        params.accelSigma = 0.5;
        // The io pointers lead to members of the fixture, so a test reads an update's outcome
        // there after Run. They are set once; meas alone changes with each Run.
        io.epochRecord = &record;
        io.prUsedSvs = &prUsed;
        io.rrUsedSvs = &rrUsed;
        io.prSvCount = &prCount;
        io.prRemovedSvs = &prRemoved;
        io.crossCorrSuspects = &suspects;
        io.signalDbm = signal;
    }
    // The default start lies 500 m north and 300 m west of the truth, about 583 m away. Start(0.0)
    // drops the northern part but keeps the 300 m. The drift variance of 10000 ppb^2 becomes about
    // 899 (m/s)^2, a sigma near 30 m/s, so range rates can pull the drift freely.
    void Start(double northOffsetM = 500.0) {
        LxPeSkfStart start;
        LxPeLla at;
        lxpe_LlaAddOffset(&at, truth.lla, LxPeNed{northOffsetM, -300.0, 0.0});
        start.latDeg = at.latDeg;
        start.lonDeg = at.lonDeg;
        start.altM = at.heightM;
        start.source = 3;
        const float drift[2] = {0.0f, 10000.0f};
        skf.Init(start, drift, false, 10, msmt.lms);
    }
    LxPeZrhMeas Pr(uint8_t sv, double biasM = 0.0) const {
        const LxPeNavSvRange& r = msmt.ranges.at(sv);
        LxPeZrhMeas m;
        m.kind = ZRH_MEAS_PR;
        m.svId = sv;
        m.lms = r.lms;
        // biasM is an error in metres on top of the epoch's own range, so 0 gives a measurement
        // that agrees with the truth.
        m.value = r.subMsRangeM + biasM;
        m.intMs = r.intMs;
        m.knownMs = r.knownMs;
        m.sigma = 3.0;
        m.ss = -130.0;
        // Both flags at 1 offer the measurement to the filter, which clears them to reject it. A
        // list used for a second update may need them set again.
        m.used = m.used2 = 1;
        return m;
    }
    LxPeZrhMeas Rr(uint8_t sv, double biasMps = 0.0) const {
        const LxMeSigMeas& cur = msmt.meas.at(sv);
        LxPeZrhMeas m;
        m.kind = ZRH_MEAS_RR;
        m.svId = sv;
        m.lms = msmt.lms;
        // The sign turns because a positive Doppler means a shrinking range.
        m.value = -cur.doppler * sky::kC + biasMps;
        m.sigma = 0.3;
        m.ss = -130.0;
        m.used = m.used2 = 1;
        return m;
    }
    static LxPeZrhMeas Simple(int32_t kind, double value, double sigma) {
        LxPeZrhMeas m;
        m.kind = kind;
        m.value = value;
        m.sigma = sigma;
        m.used = m.used2 = 1;
        return m;
    }
    // The vector is taken by reference because the filter writes the used flags into it and tests
    // read them afterwards. measCount is an int8_t, so a list may hold at most 127 entries.
    void Run(std::vector<LxPeZrhMeas>& meas) {
        params.measCount = static_cast<int8_t>(meas.size());
        io.meas = meas.data();
        skf.SeqSKF(params, io);
    }
    // This distance is horizontal, so an error in height does not show up here.
    double ErrorM() const {
        const double* p = skf.GetLla();
        return lxpe_LlaDistance2d(LxPeLla{p[0], p[1], p[2]}, truth.lla);
    }

    // Declaration order matters, since members are constructed from top to bottom. The constructor
    // passes parts of s and the address of msmt to zrh, and those of nb, settings, zrh and vetter
    // to skf, so the filter has to follow the things it is given.
    sky::Sky s;
    sky::Truth truth;
    FakeMsmtView msmt;
    FakeNeighbours nb;
    LxPeSkfSettings settings;
    LxPeVetter vetter;
    LxPeZrhCalc zrh;
    Skf skf;
    std::vector<uint8_t> svList;
    LxPeSkfUpdateParams params;
    LxPeSkfUpdateIo io;
    CountingRecord record;
    LxSet96 prUsed;
    LxSet96 rrUsed;
    LxSet96 prRemoved;
    LxSet96 suspects;
    uint8_t prCount = 0;
    uint16_t signal[70] = {};
};

using Fixture = SkfFixture<LxPeSeqSkf>;

TEST(LxPeSeqSkf, init_sets_the_start_covariance) {
    struct Case {
        const char* name;
        uint32_t source;
        bool timeKnown;
        double p77;
        double p88;
    } cases[] = {
        {"recent, time known", 1, true, 10000.0, 25e-6 * 25e-6},
        {"NV store, time unknown", 3, false, 4000000.0, 3600.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.nb.timeKnown = c.timeKnown;
        LxPeSkfStart start{48.0, 11.0, 500.0, c.source};
        const float drift[2] = {100.0f, 400.0f};
        f.skf.Init(start, drift, true, 25, 1234);
        EXPECT_EQ(f.skf.P(1, 1), 9000000.0);
        EXPECT_EQ(f.skf.P(2, 2), 90000.0);
        EXPECT_EQ(f.skf.P(7, 7), c.p77);
        // The tolerance is relative because the two expected values are 6.25e-10 and 3600; one
        // absolute bound could not serve both.
        EXPECT_NEAR(f.skf.P(8, 8), c.p88, c.p88 * 1e-6);
        // Drift comes in as ppb and is kept in m/s: 100 becomes 29.98 m/s, and the variance 400
        // scales with the square of the factor to about 35.95.
        EXPECT_NEAR(f.skf.X(6), 100.0 * 0.299792458, 1e-9);
        EXPECT_NEAR(f.skf.P(6, 6), 400.0 * 0.299792458 * 0.299792458, 1e-9);
        EXPECT_EQ(f.skf.GetLla()[2], 500.0);
        EXPECT_TRUE(f.s.engine.host.Logged("@(#) SKF ver.0001"));
    }
}

TEST(LxPeSeqSkf, converges_on_a_synthetic_epoch) {
    Fixture f;
    f.Start();
    std::vector<LxPeZrhMeas> meas;
    for (uint8_t sv : f.svList) {
        meas.push_back(f.Pr(sv));
        meas.push_back(f.Rr(sv));
    }
    f.Run(meas);
    ASSERT_EQ(f.skf.IsValid(), 1);
    EXPECT_LT(f.ErrorM(), 5.0);
    EXPECT_NEAR(f.skf.AccumulatedBiasM(), f.truth.clockBiasM, 10.0);
    EXPECT_EQ(f.prCount, f.svList.size());
    EXPECT_EQ(f.prUsed.Count(), f.svList.size());
    EXPECT_EQ(f.rrUsed.Count(), f.svList.size());
    // The array is indexed by satellite number minus one and is unsigned, so -130 is held as 65406
    // and needs the cast to compare.
    EXPECT_EQ(static_cast<int16_t>(f.signal[f.svList[0] - 1]), -130);
    EXPECT_EQ(f.record.saves, 1);
    EXPECT_EQ(f.record.restores, 0);
    EXPECT_EQ(f.nb.ionoGateOpened, 1);
}

// Drives P below every floor with tight direct measurements, then runs an
// update without measurements and without time: the floors still apply.
TEST(LxPeSeqSkf, zero_interval_still_applies_the_floors) {
    struct Case {
        int32_t dynamics;
        // Floors of 1 m and 5 m for the height, squared.
        double p77Floor;
    } cases[] = {{0, 1.0}, {2, 25.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dynamics);
        Fixture f;
        f.Start(0.0);
        const double* p = f.skf.GetLla();
        // These measurements repeat the filter's own point and zero velocity, so they shrink the
        // variances without moving the state.
        std::vector<LxPeZrhMeas> tight = {
            Fixture::Simple(ZRH_MEAS_LAT, p[0], 0.1), Fixture::Simple(ZRH_MEAS_LON, p[1], 0.1),
            Fixture::Simple(ZRH_MEAS_VX, 0.0, 0.01),  Fixture::Simple(ZRH_MEAS_VY, 0.0, 0.01),
            Fixture::Simple(ZRH_MEAS_ALT, p[2], 0.1),
        };
        f.params.dynamicsClass = c.dynamics;
        f.Run(tight);
        ASSERT_EQ(f.skf.IsValid(), 1);
        // These checks make sure that the variances really are below the floors of 4.0, 0.077 and
        // 1.0 or 25.0. Otherwise the second run would prove nothing.
        ASSERT_LT(f.skf.P(1, 1), 1.0);
        ASSERT_LT(f.skf.P(2, 2), 0.01);
        ASSERT_LT(f.skf.P(7, 7), 0.1);

        // The point is copied because p may follow the filter, and a comparison through it would
        // then hold whatever happened.
        const double lla[3] = {p[0], p[1], p[2]};
        const double p66 = f.skf.P(6, 6);
        const double p55 = f.skf.P(5, 5);
        for (LxPeZrhMeas& m : tight) {
            m.used = 0;
        }
        f.Run(tight);
        // Exact equality works because a floor replaces the value instead of adding to it. Bias
        // and drift variances must come through this update unchanged.
        EXPECT_EQ(f.skf.P(1, 1), 4.0);
        EXPECT_EQ(f.skf.P(3, 3), 4.0);
        EXPECT_EQ(f.skf.P(2, 2), 0.077);
        EXPECT_EQ(f.skf.P(4, 4), 0.077);
        EXPECT_EQ(f.skf.P(7, 7), c.p77Floor);
        EXPECT_EQ(f.skf.P(5, 5), p55);
        EXPECT_EQ(f.skf.P(6, 6), p66);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(f.skf.GetLla()[i], lla[i]);
        }
    }
}

TEST(LxPeSeqSkf, long_interval_caps_the_noise_but_not_the_motion) {
    for (double dt : {100.0, -100.0}) {
        SCOPED_TRACE(dt);
        Fixture f;
        f.Start(0.0);
        // One velocity measurement with a sigma of 0.01 against a start variance of 90000 fixes
        // the velocity at nearly 2.0, so the motion below has a known size.
        std::vector<LxPeZrhMeas> vel = {Fixture::Simple(ZRH_MEAS_VX, 2.0, 0.01)};
        f.Run(vel);
        ASSERT_EQ(f.skf.IsValid(), 1);
        ASSERT_NEAR(f.skf.X(2), 2.0, 1e-3);
        const double x2 = f.skf.X(2);
        const double p22 = f.skf.P(2, 2);
        const double p12 = f.skf.P(1, 2);

        f.params.dt = dt;
        f.skf.Propagate(f.params);
        // The motion keeps the sign and the full length of the interval: about 200 m for 100 s and
        // -200 m for -100 s.
        EXPECT_NEAR(f.skf.X(1), dt * x2, 1e-9);
        // Velocity noise T^2 a^2 with T = 60, a = 0.5.
        EXPECT_NEAR(f.skf.P(2, 2), p22 + 3600.0 * 0.25, 1e-6);
        // The coupling uses the full interval, the noise term T^3 a^2 / 2.
        EXPECT_NEAR(f.skf.P(1, 2), p12 + dt * p22 + 216000.0 * 0.25 * 0.5, 1e-6);
        const LxPeSeqSkf::ProcessNoise q = f.skf.ComputeProcessNoise(f.params);
        // a T^2 / 2 is 0.5 * 0.5 * 3600 = 900; squared it is 810000, and the factor 350 / 60 makes
        // it 4725000.
        EXPECT_NEAR(q.Qpp, std::pow(0.5 * 0.5 * 3600.0, 2) * (350.0 / 60.0), 1e-6);
    }
}

// 18 measurements of a kind are applied per pass; a 19th, however wrong, is
// not. With one fewer the same wrong measurement does move the solution.
TEST(LxPeSeqSkf, applies_at_most_eighteen_of_a_kind) {
    for (int32_t kind : {ZRH_MEAS_PR, ZRH_MEAS_RR}) {
        SCOPED_TRACE(kind);
        auto build = [kind](Fixture& f, int good, bool wrongLast) {
            std::vector<LxPeZrhMeas> meas;
            // Range rates alone would leave the position open, so the pseudoranges go in first.
            // Kinds are counted separately, so these do not use up places of the range rates.
            if (kind == ZRH_MEAS_RR) {
                for (uint8_t sv : f.svList) {
                    meas.push_back(f.Pr(sv));
                }
            }
            for (int i = 0; i < good; ++i) {
                // There are fewer satellites than measurements wanted, so the list goes round them
                // again; repeated satellites still count one by one.
                const uint8_t sv = f.svList[i % f.svList.size()];
                meas.push_back(kind == ZRH_MEAS_PR ? f.Pr(sv) : f.Rr(sv));
            }
            if (wrongLast) {
                // The wrong measurement has to be last, as it is the order in the list that
                // decides which one falls outside the limit.
                meas.push_back(kind == ZRH_MEAS_PR ? f.Pr(f.svList[1], 3000.0)
                                                   : f.Rr(f.svList[1], 30.0));
            }
            return meas;
        };
        struct Result {
            double lla[3];
            double v[2];
        };
        auto solve = [&](int good, bool wrongLast) {
            // Each solution gets a fresh fixture, so two results can differ through their
            // measurement lists alone.
            Fixture f;
            f.Start();
            std::vector<LxPeZrhMeas> meas = build(f, good, wrongLast);
            f.Run(meas);
            EXPECT_EQ(f.skf.IsValid(), 1);
            const double* p = f.skf.GetLla();
            // The numbers are copied out because the filter that p points into ends with this
            // call.
            return Result{{p[0], p[1], p[2]}, {f.skf.X(2), f.skf.X(4)}};
        };
        const Result eighteen = solve(18, false);
        const Result nineteen = solve(18, true);
        for (int i = 0; i < 3; ++i) {
            // Exact comparison is intended: a measurement that is not applied must leave no trace,
            // not even in rounding.
            EXPECT_EQ(nineteen.lla[i], eighteen.lla[i]);
        }
        EXPECT_EQ(nineteen.v[0], eighteen.v[0]);
        EXPECT_EQ(nineteen.v[1], eighteen.v[1]);

        // The other half of the proof: after 17 good ones, the same wrong measurement is the 18th
        // and is applied. This shows that the equality above comes from the limit and not from
        // some other rejection.
        const Result seventeen = solve(17, false);
        const Result eighteenWithWrong = solve(17, true);
        const bool moved = kind == ZRH_MEAS_PR
                               ? std::fabs(eighteenWithWrong.lla[2] - seventeen.lla[2]) > 1.0
                               : std::fabs(eighteenWithWrong.v[0] - seventeen.v[0]) +
                                         std::fabs(eighteenWithWrong.v[1] - seventeen.v[1]) >
                                     0.1;
        EXPECT_TRUE(moved);
    }
}

// Range rates whose residuals, in 0.1 m/s plus one, are the given values.
TEST(LxPeSeqSkf, screening_rejects_range_rates_beyond_four_times_the_fourth) {
    struct Case {
        const char* name;
        std::vector<double> residuals;  // m/s
        uint8_t strict;
        int rejected;  // index, -1 none
        long limit;
    } cases[] = {
        {"five", {0.25, -0.35, 0.45, -0.55, 3.95}, 0, 4, 30},
        {"four only", {0.25, -0.35, 0.45, 3.95}, 0, -1, 0},
        {"floor keeps 25", {0.25, -0.35, 0.45, -0.55, 2.45}, 0, -1, 0},
        {"strict floor", {0.25, -0.35, 0.45, -0.55, 2.45}, 1, 4, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.Start(0.0);
        f.skf.updateCount = 1;
        f.params.dopplerChecks = 1;
        f.params.strictDoppler = c.strict;
        ASSERT_GE(f.svList.size(), c.residuals.size());

        // The prediction at the filter's point, by a model of its own.
        LxPeZrhCalc own(&f.msmt, f.s.satPos.get(), f.s.hub.get());
        const double bias = 0.0;
        const int32_t dtsMs = 0;
        double state[12] = {};
        // The model's state array counts from 0 and X() from 1, so the drift X(6) goes into
        // state[5].
        state[5] = f.skf.X(6);
        LxPeZrhInput in;
        in.state = state;
        in.position = f.skf.GetLla();
        in.biasBase = &bias;
        in.timeMs = &dtsMs;
        in.cacheRefLms = f.msmt.lms;
        LxPeZrhOutput out;
        std::vector<LxPeZrhMeas> meas;
        for (size_t i = 0; i < c.residuals.size(); ++i) {
            LxPeZrhMeas m = f.Rr(f.svList[i]);
            // The time is set before the prediction is made, so that the residual holds for the
            // entry exactly as the filter will see it.
            m.lms = f.msmt.lms + static_cast<uint32_t>(i);
            ASSERT_EQ(own.computeZRHSingle(in, out, &m, 0), LxPeZrhCalc::kDone);
            // Prediction plus the wanted residual gives a value whose miss is known, whatever the
            // sky looks like.
            m.value = out.predicted.values[0] + c.residuals[i];
            meas.push_back(m);
        }
        f.params.measCount = static_cast<int8_t>(meas.size());
        // The screening is called directly, without an update, so nothing else can clear the
        // flags.
        f.skf.ScreenRangeRates(f.params, meas.data(), static_cast<int>(meas.size()));
        for (size_t i = 0; i < meas.size(); ++i) {
            const bool out = static_cast<int>(i) == c.rejected;
            EXPECT_EQ(meas[i].used, out ? 0 : 1) << i;
            EXPECT_EQ(meas[i].used2, out ? 0 : 1) << i;
            const uint16_t sv = f.svList[i];
            EXPECT_EQ(f.nb.cleared.count(sv) != 0, out) << i;
        }
        if (c.rejected >= 0) {
            const uint16_t sv = f.svList[c.rejected];
            EXPECT_EQ(f.nb.cleared[sv],
                      LxPeSkfNeighbours::kRrAvailable | LxPeSkfNeighbours::kRrUsed);
            char line[128];
            std::snprintf(line, sizeof(line), "<SKFNAV>SvId(%d) Bad Dop resid:", sv);
            EXPECT_TRUE(f.s.engine.host.Logged(line));
            std::snprintf(line, sizeof(line), "ms lim:%ld\n", c.limit);
            EXPECT_TRUE(f.s.engine.host.Logged(line));
        } else {
            EXPECT_FALSE(f.s.engine.host.Logged("Bad Dop resid"));
        }
    }
}

// Range rates that all miss the prediction by the same amount measure the
// drift state's error, not the sky: the screening moves the drift (and the
// bias propagated with it) by their mean. Spread, mixed or small misses are
// left to the other checks.
TEST(LxPeSeqSkf, screening_reseeds_the_drift_when_every_range_rate_misses_alike) {
    struct Case {
        const char* name;
        std::vector<double> residuals;  // m/s
        double driftMoveMps;            // 0: not reseeded
    } cases[] = {
        {"all 17 m/s over", {17.0, 17.1, 16.9, 17.2, 16.8, 17.0}, 17.0},
        {"all 8 m/s under", {-8.0, -8.3, -7.7, -8.1, -7.9}, -8.0},
        {"spread by a velocity", {6.0, 9.0, 12.0, 7.0, 10.5}, 0.0},
        {"mixed signs", {6.0, 6.5, -6.2, 6.1, 6.3}, 0.0},
        {"within the noise", {3.0, 3.1, 2.9, 3.2, 3.0}, 0.0},
        {"four only", {17.0, 17.1, 16.9, 17.2}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.Start(0.0);
        f.skf.updateCount = 1;
        f.params.dopplerChecks = 1;
        f.params.dt = 2.0;
        ASSERT_GE(f.svList.size(), c.residuals.size());
        LxPeZrhCalc own(&f.msmt, f.s.satPos.get(), f.s.hub.get());
        const double bias = 0.0;
        const int32_t dtsMs = 0;
        double state[12] = {};
        state[5] = f.skf.X(6);
        LxPeZrhInput in;
        in.state = state;
        in.position = f.skf.GetLla();
        in.biasBase = &bias;
        in.timeMs = &dtsMs;
        in.cacheRefLms = f.msmt.lms;
        LxPeZrhOutput out;
        std::vector<LxPeZrhMeas> meas;
        for (size_t i = 0; i < c.residuals.size(); ++i) {
            LxPeZrhMeas m = f.Rr(f.svList[i]);
            ASSERT_EQ(own.computeZRHSingle(in, out, &m, 0), LxPeZrhCalc::kDone);
            m.value = out.predicted.values[0] + c.residuals[i];
            meas.push_back(m);
        }
        const double driftBefore = f.skf.X(6);
        const double biasBefore = f.skf.X(5);
        f.params.measCount = static_cast<int8_t>(meas.size());
        f.skf.ScreenRangeRates(f.params, meas.data(), static_cast<int>(meas.size()));
        EXPECT_NEAR(f.skf.X(6) - driftBefore, c.driftMoveMps, 0.05);
        // The bias had already been carried over dt = 2 s with the wrong drift, so it moves by
        // twice the drift's change: 34 m for 17 m/s, -16 m for -8 m/s.
        EXPECT_NEAR(f.skf.X(5) - biasBefore, 2.0 * c.driftMoveMps, 0.1);
        EXPECT_EQ(f.s.engine.host.Logged("<SKFNAV> Rr all off by"), c.driftMoveMps != 0.0);
        for (const LxPeZrhMeas& m : meas) {
            // Nothing is rejected in any row. Even in the spread one, the fourth smallest figure
            // is 106 and the limit 4 * 106 = 424.
            EXPECT_EQ(m.used, 1);
        }
    }
}

// A filter sure of a drift 56 ppb off (17 m/s), as after a spell on four
// satellites: the Vetter check would reject every range rate against the
// small drift variance; the screening's reseed lets them in and the update
// ends at the sky's drift.
TEST(LxPeSeqSkf, a_drift_off_alike_for_every_range_rate_is_corrected_in_one_update) {
    Fixture f;
    LxPeSkfStart start;
    // Starting at the truth keeps position errors out of the range rates, and Start() would make
    // the drift variance far too wide for this case. A variance of 1 ppb^2 gives a sigma of 0.3
    // m/s, against which a miss of 17 m/s looks hopeless.
    start.latDeg = f.truth.lla.latDeg;
    start.lonDeg = f.truth.lla.lonDeg;
    start.altM = f.truth.lla.heightM;
    start.source = 3;
    const float drift[2] = {-56.0f, 1.0f};
    f.skf.Init(start, drift, false, 10, f.msmt.lms);
    f.skf.updateCount = 1;
    f.params.dopplerChecks = 1;
    f.params.vetter.flagE = 1;
    f.params.vetter.countR = 8;
    std::vector<LxPeZrhMeas> meas;
    for (uint8_t sv : f.svList) {
        meas.push_back(f.Pr(sv));
        meas.push_back(f.Rr(sv));
    }
    f.Run(meas);
    ASSERT_EQ(f.skf.IsValid(), 1);
    EXPECT_EQ(f.rrUsed.Count(), f.svList.size());
    EXPECT_NEAR(f.skf.X(6), f.truth.driftMps, 0.5);
    // The result alone would not show how it came about; the missing log line proves that no range
    // rate was thrown out on the way.
    EXPECT_FALSE(f.s.engine.host.Logged("Vetter Rmv RR"));
}

TEST(LxPeSeqSkf, model_failure_restores_the_whole_state) {
    struct Case {
        const char* name;
        bool tolerant;
    } cases[] = {{"abort", false}, {"tolerant SV skipped", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.Start(0.0);
        LxSet96 tolerant;
        // The set is present but empty in the abort case, so the two cases differ in nothing but
        // the membership of satellite 60.
        if (c.tolerant) {
            tolerant.Add(60);
        }
        f.params.tolerantSvs = &tolerant;
        const double* p = f.skf.GetLla();
        const double before[3] = {p[0], p[1], p[2]};
        const double p11 = f.skf.P(1, 1);
        LxPeLla north;
        lxpe_LlaAddOffset(&north, LxPeLla{p[0], p[1], p[2]}, LxPeNed{200.0, 0.0, 0.0});
        LxPeZrhMeas glonass = f.Pr(f.svList[0]);
        glonass.svId = 60;  // no orbit for it
        // The failing measurement stands last on purpose: velocity and latitude have been applied
        // by then, so there is work to undo.
        std::vector<LxPeZrhMeas> meas = {Fixture::Simple(ZRH_MEAS_VX, 2.0, 0.01),
                                         Fixture::Simple(ZRH_MEAS_LAT, north.latDeg, 1.0), glonass};
        f.Run(meas);
        // The bit is cleared whether the satellite is skipped or the update abandoned.
        EXPECT_EQ(f.nb.cleared[60], LxPeSkfNeighbours::kPrUsed);
        if (c.tolerant) {
            EXPECT_EQ(f.skf.IsValid(), 1);
            EXPECT_NEAR(f.skf.X(2), 2.0, 1e-3);
            EXPECT_EQ(f.record.restores, 0);
            continue;
        }
        EXPECT_EQ(f.skf.IsValid(), 0);
        // Back at exactly 0 although the velocity measurement had pulled it towards 2.0. The point
        // and P(1, 1) must match exactly too, as a restored copy does and a reversed calculation
        // might not.
        EXPECT_EQ(f.skf.X(2), 0.0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(f.skf.GetLla()[i], before[i]);
        }
        EXPECT_EQ(f.skf.P(1, 1), p11);
        EXPECT_EQ(f.record.restores, 1);
        EXPECT_TRUE(
            f.s.engine.host.Logged("<SKFNAV> SequentialSKF ComputeZRH failure, svId 60, dts="));
    }
}

// The second pass fails on its last measurement after the first has moved
// the point, the accumulators and the velocity: all of it is undone.
TEST(LxPeSeqSkf, failure_in_a_later_pass_restores_the_first_passes_work) {
    SkfFixture<FailingSkf> f;
    f.Start(0.0);
    const double* p = f.skf.GetLla();
    const double before[3] = {p[0], p[1], p[2]};
    LxPeLla north;
    lxpe_LlaAddOffset(&north, LxPeLla{p[0], p[1], p[2]}, LxPeNed{200.0, 0.0, 0.0});
    // Three measurements make three evaluations a pass: calls 1 to 3 are the first pass, and call
    // 6 is the velocity in the second. The 200 m step in latitude gives the first pass a real move
    // to undo.
    std::vector<LxPeZrhMeas> meas = {
        SkfFixture<FailingSkf>::Simple(ZRH_MEAS_LAT, north.latDeg, 1.0),
        SkfFixture<FailingSkf>::Simple(ZRH_MEAS_LON, before[1], 1.0),
        SkfFixture<FailingSkf>::Simple(ZRH_MEAS_VX, 2.0, 0.01)};

    f.skf.failOnCall = 6;
    f.Run(meas);
    // The count also shows that nothing is evaluated after the failure.
    EXPECT_EQ(f.skf.calls, 6);
    EXPECT_EQ(f.skf.IsValid(), 0);
    EXPECT_EQ(f.skf.X(2), 0.0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.skf.GetLla()[i], before[i]);
    }
    EXPECT_EQ(f.skf.AccumulatedBiasM(), 0.0);

    // The same filter then has to reach the solution from the restored state, which would not work
    // if some part had been left half moved.
    f.skf.failOnCall = 0;
    for (LxPeZrhMeas& m : meas) {
        m.used = 1;
    }
    f.Run(meas);
    EXPECT_EQ(f.skf.IsValid(), 1);
    EXPECT_NEAR(f.skf.GetLla()[0], north.latDeg, 1e-6);
    EXPECT_NEAR(f.skf.X(2), 2.0, 1e-3);
}

// Only updates that give a solution count, and a new start counts afresh;
// a covariance reset keeps the count.
TEST(LxPeSeqSkf, solution_count_follows_converged_updates_since_the_start) {
    SkfFixture<FailingSkf> f;
    f.Start(0.0);
    auto run = [&f](int failOnCall) {
        // The point is read anew for each run, so the measurements agree with the filter and
        // success depends on failOnCall alone. Resetting calls makes failOnCall = 1 mean the first
        // evaluation of this run.
        const double* p = f.skf.GetLla();
        std::vector<LxPeZrhMeas> meas = {SkfFixture<FailingSkf>::Simple(ZRH_MEAS_LAT, p[0], 1.0),
                                         SkfFixture<FailingSkf>::Simple(ZRH_MEAS_LON, p[1], 1.0)};
        f.skf.calls = 0;
        f.skf.failOnCall = failOnCall;
        f.Run(meas);
    };
    EXPECT_EQ(f.skf.SolutionCount(), 0u);
    run(1);
    EXPECT_EQ(f.skf.IsValid(), 0);
    EXPECT_EQ(f.skf.SolutionCount(), 0u);
    run(0);
    run(0);
    EXPECT_EQ(f.skf.IsValid(), 1);
    EXPECT_EQ(f.skf.SolutionCount(), 2u);
    // A failure after two solutions leaves the count at 2: it neither adds to it nor starts it
    // over.
    run(1);
    EXPECT_EQ(f.skf.SolutionCount(), 2u);
    f.skf.ResetPosSpdCov(false, false);
    EXPECT_EQ(f.skf.SolutionCount(), 2u);
    f.Start(0.0);
    EXPECT_EQ(f.skf.SolutionCount(), 0u);
}

TEST(LxPeSeqSkf, reset_widens_position_and_speed_only) {
    Fixture f;
    f.Start(0.0);
    std::vector<LxPeZrhMeas> vel = {Fixture::Simple(ZRH_MEAS_VX, 2.0, 0.01)};
    f.Run(vel);
    const double p55 = f.skf.P(5, 5);
    const double p66 = f.skf.P(6, 6);
    const double x2 = f.skf.X(2);
    f.skf.updateCount = 7;
    f.skf.ResetPosSpdCov(true, true);
    EXPECT_EQ(f.skf.P(1, 1), 9000000.0);
    EXPECT_EQ(f.skf.P(4, 4), 90000.0);
    // Position and speed variances are set back to their start values, while the bias variance has
    // 9000000 added to what it was. The drift variance stays, and so does the velocity itself.
    EXPECT_EQ(f.skf.P(5, 5), p55 + 9000000.0);
    EXPECT_EQ(f.skf.P(6, 6), p66);
    EXPECT_EQ(f.skf.P(7, 7), 10000.0);
    EXPECT_GE(f.skf.P(8, 8), 1.0);
    // The link between position and speed has to go as well, since it belonged to the old, smaller
    // variances.
    EXPECT_EQ(f.skf.P(1, 2), 0.0);
    EXPECT_EQ(f.skf.X(2), x2);
    EXPECT_EQ(f.skf.IsValid(), 0);
}

// A pseudorange kilometres off is rejected by the Vetter check once the
// filter runs; a weak one takes its satellite's range rates with it, but only
// when the motion figure is at least 3.
TEST(LxPeSeqSkf, rejected_weak_pseudorange_may_take_its_range_rates) {
    struct Case {
        const char* name;
        double ss;
        double motion;
        bool message;
        bool rrRemoved;
    } cases[] = {
        {"strong", -150.0, 3.0, false, false},
        {"weak, moving", -153.0, 3.0, true, true},
        {"weak, slow", -153.0, 2.0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.Start();
        std::vector<LxPeZrhMeas> meas;
        for (uint8_t sv : f.svList) {
            meas.push_back(f.Pr(sv));
            meas.push_back(f.Rr(sv));
        }
        // The first update settles the filter, so that in the second a 5000 m error stands out
        // against a small covariance instead of being absorbed by the wide start.
        f.Run(meas);
        ASSERT_EQ(f.skf.IsValid(), 1);

        const uint8_t bad = f.svList[0];
        meas.clear();
        LxPeZrhMeas wrong = f.Pr(bad, 5000.0);
        wrong.ss = c.ss;
        meas.push_back(wrong);
        meas.push_back(f.Rr(bad));
        // The bad satellite already fills places 0 (pseudorange) and 1 (range rate), which the
        // checks below rely on, so the others start from 1.
        for (size_t i = 1; i < f.svList.size(); ++i) {
            meas.push_back(f.Pr(f.svList[i]));
            meas.push_back(f.Rr(f.svList[i]));
        }
        f.skf.updateCount = 1;
        f.params.motionFigure = c.motion;
        f.params.vetter.flagA = 1;
        f.params.dopplerChecks = 1;
        f.params.vetter.nowMs = static_cast<int32_t>(f.msmt.lms);
        f.params.vetter.lastFixMs = static_cast<int32_t>(f.msmt.lms);
        f.params.vetter.lastFullFixMs = f.msmt.lms;
        // Marks from the first update would otherwise pass for results of the second.
        f.nb.cleared.clear();
        f.prUsed.Clear();
        f.rrUsed.Clear();
        f.Run(meas);
        EXPECT_EQ(f.skf.IsValid(), 1);
        EXPECT_EQ(meas[0].used, 0);
        // IsNotMember returns 0 for a member, so this states that the satellite is in the removed
        // set.
        EXPECT_EQ(f.prRemoved.IsNotMember(bad), 0);
        EXPECT_EQ(f.prUsed.Count(), f.svList.size() - 1);
        EXPECT_LT(f.ErrorM(), 5.0);
        char line[64];
        std::snprintf(line, sizeof(line), "<SKFNAV>Vetter Rmv PR SvId %2d, ", bad);
        EXPECT_TRUE(f.s.engine.host.Logged(line));
        std::snprintf(line, sizeof(line), "SeqSKF Rmv RR for rmvd PR %02d SS", bad);
        EXPECT_EQ(f.s.engine.host.Logged(line), c.message);
        EXPECT_EQ(meas[1].used, c.rrRemoved ? 0 : 1);
        const uint32_t rrBits = LxPeSkfNeighbours::kRrAvailable | LxPeSkfNeighbours::kRrUsed;
        // Both bits must have been cleared to count as removal, while the pseudorange's own bit
        // below is cleared in all three cases.
        EXPECT_EQ((f.nb.cleared[bad] & rrBits) == rrBits, c.rrRemoved);
        EXPECT_NE(f.nb.cleared[bad] & LxPeSkfNeighbours::kPrUsed, 0u);
        EXPECT_EQ(f.rrUsed.IsNotMember(bad), c.rrRemoved ? 1 : 0);
    }
}

}  // namespace
