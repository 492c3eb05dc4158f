#include "testsupport/chipsim/SignalLevels.h"

#include <gtest/gtest.h>

#include "testsupport/chipsim/SatModel.h"
#include "testsupport/chipsim/tests/ChipSimTestData.h"

using testsupport::ReceiverClock;
using testsupport::SatModel;
using testsupport::SatView;
using testsupport::SignalLevels;
using testsupport::SimGpsTime;

namespace {

SimGpsTime FirstEpoch() {
    const StationDay& day = Station();
    return SimGpsTime{day.obs.epochs[0].gpsWeek, day.obs.epochs[0].towS};
}

}  // namespace

// Each satellite's C/N0 is the antenna's level at its elevation moved by
// the offset, a fixed value where one is given, and nothing while it fades;
// after the fade it comes back at its level.
TEST(SignalLevels, c_n0_by_elevation_offset_fixed_and_faded) {
    const StationDay& day = Station();
    ASSERT_TRUE(day.ok) << day.error;
    const SimGpsTime origin = FirstEpoch();
    SatModel plain(day.nav, day.obs.approxXyz);
    const std::vector<SatView> visible = plain.Visible(origin, 10.0);
    ASSERT_GE(visible.size(), 3u);
    const uint8_t offsetPrn = visible[0].prn;
    const uint8_t fixedPrn = visible[1].prn;
    const uint8_t fadedPrn = visible[2].prn;

    SignalLevels levels;
    levels.offsetDb = -10.0;
    levels.fixed.push_back({fixedPrn, 27.5});
    levels.fades.push_back({fadedPrn, 20.0, 50.0});
    SatModel sky(day.nav, day.obs.approxXyz);
    sky.SetSignalLevels(levels, origin);

    struct Case {
        uint8_t prn;
        double atS;
        bool faded;
        bool fixed;
    };
    const Case cases[] = {
        {offsetPrn, 0.0, false, false}, {offsetPrn, 30.0, false, false},
        {fixedPrn, 0.0, false, true},   {fixedPrn, 30.0, false, true},
        {fadedPrn, 19.9, false, false}, {fadedPrn, 20.0, true, false},
        {fadedPrn, 49.9, true, false},  {fadedPrn, 50.0, false, false},
    };
    for (const Case& c : cases) {
        SatView v;
        SatView reference;
        ASSERT_TRUE(sky.View(c.prn, origin.Plus(c.atS), &v));
        ASSERT_TRUE(plain.View(c.prn, origin.Plus(c.atS), &reference));
        if (c.faded) {
            EXPECT_LE(v.cn0DbHz, SignalLevels::kNoSignalDbHz) << int(c.prn) << " at " << c.atS;
        } else if (c.fixed) {
            EXPECT_DOUBLE_EQ(v.cn0DbHz, 27.5);
        } else {
            EXPECT_NEAR(v.cn0DbHz, SatModel::Cn0ForElevation(v.elevationDeg) - 10.0, 1e-9)
                << int(c.prn) << " at " << c.atS;
        }
        // Levels change nothing of the geometry.
        EXPECT_DOUBLE_EQ(v.pseudorangeM, reference.pseudorangeM);
    }
}

// A receiver clock that reads ahead and runs fast: at its reading T the sky
// is the one of GPS time T - bias(T); the pseudorange carries the bias in
// metres and the Doppler drops by the drift's share of L1.
TEST(SignalLevels, receiver_clock_bias_and_drift_reach_pseudorange_and_doppler) {
    const StationDay& day = Station();
    ASSERT_TRUE(day.ok) << day.error;
    const SimGpsTime origin = FirstEpoch();
    const SatModel perfect(day.nav, day.obs.approxXyz);
    SatModel drifting(day.nav, day.obs.approxXyz);
    ReceiverClock clock;
    clock.biasS = 0.4e-3;
    clock.driftPpb = 250.0;
    drifting.SetReceiverClock(clock, origin);

    for (double atS : {0.0, 100.0, 1000.0}) {
        const double bias = clock.biasS + clock.driftPpb * 1e-9 * atS;
        for (const SatView& v : drifting.Visible(origin.Plus(atS), 10.0)) {
            SatView truth;
            ASSERT_TRUE(perfect.View(v.prn, origin.Plus(atS - bias), &truth));
            EXPECT_NEAR(v.pseudorangeM - truth.pseudorangeM, SatModel::kSpeedOfLight * bias, 1e-4)
                << int(v.prn) << " at " << atS;
            EXPECT_NEAR(v.dopplerHz - truth.dopplerHz, -250e-9 * SatModel::kL1Hz, 1e-6)
                << int(v.prn) << " at " << atS;
            // The signal left the satellite at the same GPS time either way.
            EXPECT_NEAR(v.transmitTime.Minus(truth.transmitTime), 0.0, 1e-9);
        }
    }
}
