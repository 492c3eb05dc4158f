#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/tracking/LxDspTrkAiding.h"
#include "engine/tracking/LxMeDspFilter.h"

namespace {

constexpr double kC = 299792458.0;

class FakeOwner : public LxDspLssTrkOwner {
  public:
    bool IsFirstFix() override { return firstFix; }
    float SnrScale(uint8_t, uint32_t) override { return 16133.0f; }
    uint8_t GetSvId() override { return svId; }
    LxSet96 GetWinSvSet() override { return LxSet96(); }
    bool firstFix = false;
    uint8_t svId = 10;
};

double PowerOf(double dbm, double coherentMs = 5.0) {
    return coherentMs * std::pow(10.0, (dbm + 140.0) / 10.0);
}

// A filter on one SV with 5 ms coherent sums, 1000 ms packets and 2 taps a
// chip, started on a zero Doppler.
struct Filter {
    explicit Filter(uint8_t svId = 10) {
        owner.svId = svId;
        filter.Init(0.0, svId, 3);
        filter.Configure(0, 5, 30, 1000, 2, 0);
        in.timeS = 100.0;
        in.lssSums.prompt = 40000;
    }
    // A weak-signal packet at a level; the loop's own code is left out.
    LxMeDspMeas Lss(double dbm, bool forcedWindow = true) {
        in.flags = LxMeDspFilterIn::kFlagLssMode |
                   (forcedWindow ? LxMeDspFilterIn::kFlagForcedWindow : 0u);
        in.signalPower = PowerOf(dbm);
        in.window.signalStrengthDbm = static_cast<float>(dbm);
        in.options.Add(LxMeDspFilterIn::kOptionNoHss);
        return Step();
    }
    // A strong-signal packet with a valid peak fit and a code offset in m.
    LxMeDspMeas Hss(double dbm, double codeOffsetM, uint8_t multipath = 1) {
        in.flags = LxMeDspFilterIn::kFlagPeakFitValid;
        in.signalPower = PowerOf(dbm);
        in.dataFlag = 1;
        meas.codePhaseOffsetS = static_cast<float>(codeOffsetM / kC);
        meas.status = multipath;
        return Step();
    }
    LxMeDspMeas Step() {
        out = LxMeDspFilterOut();
        meas.flags = LxSet32();
        meas.dopplerUnc = 1e-9;
        return filter.Update(meas, in, out, glonass20ms);
    }
    bool Out(uint32_t member) const { return out.flags.IsNotMember(member) == 0; }

    FakeOwner owner;
    LxMeDspFilter filter{LxMeDspFilter::ThresholdsFor(false), &owner};
    LxMeDspFilterIn in;
    LxMeDspFilterOut out;
    LxMeDspMeas meas;
    LxDspTrkFlags flags;
    bool glonass20ms = false;
};

TEST(LxMeDspFilter, weak_signal_gives_range_rate_and_code_offset_from_the_lss_estimate) {
    Filter f;
    f.in.window.dopplerRate = 1e-9;
    const LxMeDspMeas m = f.Lss(-150.0);
    const LxDspFltApproxLssTrk& lss = f.filter.Lss();
    ASSERT_TRUE(f.Out(LxMeDspFilterOut::kLssRan));
    EXPECT_EQ(lss.LastMode(), LxDspFltApproxLssTrk::kModeLss);
    const double rangeRate = lss.State().v[1];
    const double range = lss.State().v[0];

    EXPECT_TRUE(m.Has(LxMeDspMeas::kSignalStrengthValid));
    EXPECT_TRUE(m.Has(LxMeDspMeas::kDopplerValid));
    EXPECT_TRUE(m.Has(LxMeDspMeas::kCodePeakValid));
    EXPECT_NEAR(m.doppler, -rangeRate / kC, 1e-15);
    EXPECT_NEAR(m.codePhaseOffsetS, (range - f.filter.RangeReference()) / kC, 1e-12);
    EXPECT_GT(m.signalStrengthDbm, -154.0f);
    EXPECT_EQ(f.out.peakFitByLss, 1);
    EXPECT_FLOAT_EQ(f.filter.LastRangeRate(), static_cast<float>(rangeRate));
    // The frequency the chip is steered to carries three seconds of the
    // satellite's acceleration.
    EXPECT_TRUE(f.Out(LxMeDspFilterOut::kDopplerValid));
    EXPECT_NEAR(f.out.dopplerMps, -rangeRate + 3.0 * kC * 1e-9, 1e-3);
    // Mode 2 steps twice by 30.
    EXPECT_EQ(f.out.stepCount, 2);
    EXPECT_FLOAT_EQ(f.out.stepValue, 30.0f);
    EXPECT_FALSE(f.Out(LxMeDspFilterOut::kTerminate));
    EXPECT_TRUE(f.filter.SmootherResetNeeded()) << "the smoother restarts after weak packets";
}

TEST(LxMeDspFilter, weak_signal_doppler_needs_a_forced_window_or_the_short_loop) {
    struct Case {
        uint8_t svId;
        double dbm;
        bool glonass20ms;
        bool valid;
    };
    // A GLONASS estimate below -154 dBm counts only on 20 ms data bits;
    // the mode-3 filter holds the level down to -163.5 dBm.
    const Case cases[] = {
        {60, -155.0, false, false},
        {60, -155.0, true, true},
        {10, -155.0, false, true},
    };
    for (const Case& c : cases) {
        Filter f(c.svId);
        f.glonass20ms = c.glonass20ms;
        // GLONASS keeps the long integration only while it is allowed.
        f.in.vlssFlag = 1;
        // A first packet at -160 dBm moves the filter to its mode 3, where
        // it holds the level the second packet re-initialises to.
        f.Lss(-160.0);
        ASSERT_EQ(f.filter.LssDesiredMode(), 4);
        const LxMeDspMeas m = f.Lss(c.dbm);
        ASSERT_EQ(f.filter.Lss().LastMode(), LxDspFltApproxLssTrk::kModeVlss);
        ASSERT_LT(m.signalStrengthDbm, -154.0f);
        ASSERT_GT(m.signalStrengthDbm, -163.5f);
        EXPECT_EQ(m.Has(LxMeDspMeas::kDopplerValid), c.valid) << int{c.svId} << c.glonass20ms;
        EXPECT_EQ(m.Has(LxMeDspMeas::kCodePeakValid), c.valid) << int{c.svId} << c.glonass20ms;
        if (!c.valid) {
            EXPECT_EQ(f.out.peakFitByLss, 0);
        }
    }
    // Without a forced window the estimate of the mode-3 filter is not used.
    Filter f;
    f.Lss(-160.0);
    const LxMeDspMeas m = f.Lss(-155.0, false);
    EXPECT_FALSE(m.Has(LxMeDspMeas::kDopplerValid));
    EXPECT_TRUE(f.Out(LxMeDspFilterOut::kDopplerValid)) << "the last range rate still steers";
    EXPECT_NEAR(f.out.dopplerMps, -f.filter.LastRangeRate(), 1e-3);
}

TEST(LxMeDspFilter, frequency_steps_by_lss_state) {
    struct Case {
        int32_t mode;
        bool steps;
        uint8_t count;
        float value;
    };
    const Case cases[] = {{1, false, 0, 0.0f}, {2, true, 2, 30.0f}, {3, true, 4, 25.0f},
                          {4, true, 8, 10.0f}, {5, true, 2, 30.0f}, {6, true, 4, 25.0f},
                          {7, false, 0, 0.0f}, {-1, false, 0, 0.0f}};
    for (const Case& c : cases) {
        uint8_t count = 0;
        float value = 0.0f;
        EXPECT_EQ(LxMeDspFilter::StepsFor(c.mode, &count, &value), c.steps) << c.mode;
        EXPECT_EQ(count, c.count) << c.mode;
        EXPECT_FLOAT_EQ(value, c.value) << c.mode;
    }
}

TEST(LxMeDspFilter, a_weak_track_that_lost_its_code_terminates) {
    struct Case {
        bool fromVlss;
        int32_t mode;
        uint8_t count;
        float value;
    };
    const Case cases[] = {{false, 5, 2, 30.0f}, {true, 6, 4, 25.0f}};
    for (const Case& c : cases) {
        Filter f;
        if (c.fromVlss) {
            f.Lss(-160.0);
        }
        f.in.trackFlags = &f.flags;
        // The chip's code sits past the correlation peak of the estimate.
        f.in.lssNco.acqRange = 400.0f;
        f.Lss(-150.0);
        EXPECT_TRUE(f.Out(LxMeDspFilterOut::kTerminate)) << c.mode;
        EXPECT_TRUE(f.Out(LxMeDspFilterOut::kLssRan));
        EXPECT_EQ(f.out.stepCount, c.count) << c.mode;
        EXPECT_FLOAT_EQ(f.out.stepValue, c.value) << c.mode;
        EXPECT_EQ(f.flags.ToString()[8], 'L') << c.mode;
        EXPECT_FALSE(f.Out(LxMeDspFilterOut::kCodeOffsetValid)) << "no adjustment to apply";
    }
}

TEST(LxMeDspFilter, data_wiped_off_weak_track_steps_in_tens) {
    Filter f;
    f.in.wipeOff = 1;
    f.in.lssSums.prompt = 0;
    f.Lss(-160.0);
    // With the data wiped off and no energy the level falls to the longest
    // integration, which steps eight times by 10.
    bool reached = false;
    for (int i = 0; i < 20 && !reached; ++i) {
        f.Lss(-160.0);
        reached = f.filter.LssDesiredMode() == 8;
    }
    ASSERT_TRUE(reached);
    EXPECT_EQ(f.out.stepCount, 8);
    EXPECT_FLOAT_EQ(f.out.stepValue, 10.0f);
}

TEST(LxMeDspFilter, reset_lss_restarts_the_estimate_at_the_range_reference) {
    Filter f;
    f.Lss(-150.0);
    LxMeDspLssReset r;
    r.phase = 0.25f;
    r.range = 12345.0;
    r.rangeRate = -80.0;
    f.filter.ResetLss(r, 101.0);
    EXPECT_EQ(f.filter.LastPhase(), 1073741824u);
    EXPECT_DOUBLE_EQ(r.range, static_cast<float>(f.filter.RangeReference()));
    EXPECT_EQ(f.filter.Lss().LastMode(), 1);
    EXPECT_DOUBLE_EQ(f.filter.Lss().State().v[1], -80.0);
    EXPECT_EQ(f.filter.LssDesiredMode(), 2);
}

TEST(LxMeDspFilter, range_reference_follows_the_sub_millisecond_phase) {
    Filter f;
    f.filter.Configure(0, 5, 30, 1000, 2, 0);
    f.in.timeS = 100.0 + 0.25e-3;
    f.Hss(-140.0, 0.0);
    EXPECT_NEAR(f.filter.RangeReference(), 0.25e-3 * kC, 0.01);
    f.in.timeS = 101.0;
    f.Hss(-140.0, 0.0);
    EXPECT_NEAR(f.filter.RangeReference(), 0.0, 0.01) << "a signed step back";
}

TEST(LxMeDspFilter, code_is_smoothed_with_carrier_before_the_first_fix_and_reset_when_weak) {
    Filter f;
    f.owner.firstFix = true;
    // The first strong packet starts the smoother on its own code.
    LxMeDspMeas m = f.Hss(-140.0, 10.0);
    EXPECT_FALSE(f.filter.SmootherResetNeeded());
    EXPECT_NEAR(m.codePhaseOffsetS * kC, 10.0, 1e-3);
    // Alternating code noise of 10 m averages out on a steady carrier.
    for (int i = 1; i < 40; ++i) {
        m = f.Hss(-140.0, (i % 2 == 0) ? 10.0 : -10.0);
    }
    EXPECT_LT(std::fabs(m.codePhaseOffsetS * kC), 1.0);
    EXPECT_TRUE(m.Has(LxMeDspMeas::kCodePeakValid));
    // A weak packet stops it; the next strong one starts again from its code.
    m = f.Hss(-150.0, 10.0);
    EXPECT_TRUE(f.filter.SmootherResetNeeded());
    EXPECT_FALSE(m.Has(LxMeDspMeas::kCodePeakValid));
    m = f.Hss(-140.0, -7.0);
    EXPECT_NEAR(m.codePhaseOffsetS * kC, -7.0, 1e-3);
    // A carrier move carries the smoothed range with it.
    f.in.carrierRange = -100.0;  // cycles: the range grows by 100 wavelengths
    m = f.Hss(-140.0, -7.0 + 100.0 * LxMeDspFilter::WavelengthOf(10));
    EXPECT_NEAR(m.codePhaseOffsetS * kC, -7.0 + 100.0 * LxMeDspFilter::WavelengthOf(10), 1e-2);
}

TEST(LxMeDspFilter, multipath_watch_inflates_before_the_first_fix_only) {
    Filter f;
    f.owner.firstFix = true;
    LxMeDspMeas m = f.Hss(-130.0, 0.0, 1);
    EXPECT_EQ(m.status, 1) << "quiet packets";
    f.in.corrVecStat = 0.5f;
    m = f.Hss(-130.0, 0.0, 1);
    EXPECT_EQ(m.status, 3);
    EXPECT_FLOAT_EQ(m.codePhaseUncS, static_cast<float>(100.0 / kC));
    EXPECT_FALSE(f.Out(LxMeDspFilterOut::kCodeOffsetValid)) << "no code correction on multipath";

    // After the first fix the detector rests and the packet's own indicator
    // sets the code uncertainty.
    f.owner.firstFix = false;
    struct Case {
        uint8_t indicator;
        float uncS;
    };
    const Case cases[] = {{2, 8.339102e-08f}, {3, 1.6678204e-07f}};
    for (const Case& c : cases) {
        m = f.Hss(-130.0, 0.0, c.indicator);
        EXPECT_EQ(m.status, c.indicator);
        EXPECT_FLOAT_EQ(m.codePhaseUncS, c.uncS) << int{c.indicator};
    }
    // A weak packet without smoothing resets the detector.
    m = f.Hss(-150.0, 0.0, 1);
    f.owner.firstFix = true;
    f.in.corrVecStat = 0.1f;
    m = f.Hss(-130.0, 0.0, 1);
    EXPECT_EQ(m.status, 1);
}

TEST(LxMeDspFilter, refuses_unusable_packet_values) {
    RecordingEngine engine;
    Filter f;
    f.Hss(-140.0, 0.0);
    const double reference = f.filter.RangeReference();
    f.in.signalPower = std::numeric_limits<double>::quiet_NaN();
    f.in.timeS = std::numeric_limits<double>::infinity();
    f.meas.codePhaseOffsetS = 0.0f;
    const LxMeDspMeas m = f.Step();
    EXPECT_TRUE(std::isfinite(m.signalStrengthDbm));
    EXPECT_FALSE(m.Has(LxMeDspMeas::kCodePeakValid));
    EXPECT_FALSE(m.Has(LxMeDspMeas::kDopplerValid));
    EXPECT_EQ(m.dopplerUnc, LxMeDspFilter::kNoDopplerUnc);
    EXPECT_EQ(m.codePhaseUncS, LxMeDspFilter::kNoCodeUncS);
    EXPECT_DOUBLE_EQ(f.filter.RangeReference(), reference);
    EXPECT_TRUE(engine.host.Logged("signal power"));
    EXPECT_TRUE(engine.host.Logged("packet time refused"));

    struct Case {
        float phase;
        uint32_t lastPhase;
    };
    const Case cases[] = {
        {1.25f, 1073741824u}, {-0.75f, 1073741824u}, {std::numeric_limits<float>::quiet_NaN(), 0u}};
    for (const Case& c : cases) {
        LxMeDspLssReset r;
        r.phase = c.phase;
        f.filter.ResetLss(r, 101.0);
        EXPECT_EQ(f.filter.LastPhase(), c.lastPhase) << c.phase;
    }
}

}  // namespace
