/*
 * Checks the clock drift estimator on its two inputs: Doppler measurements compared with satellite
 * aiding, and successive oscillator offsets from which it forms a drift rate. DriftFixture
 * supplies aiding for three satellites, while the rate tests use an estimator without aiding. The
 * tests depend on call order, since each update is judged against the one before it.
 */
#include "engine/measurement/LxMeClkDriftEst.h"

#include <gtest/gtest.h>

#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/measurement/LxMeSatAidMgr.h"

namespace {

struct DriftFixture {
    DriftFixture() : drift(&satAid) {
        LxMeSatAidSet set;
        for (uint8_t i = 0; i < 3; ++i) {
            LxMeSatAid& a = set.entries[i];
            // Satellites 5 and 55 are accepted by the Doppler update; 40 has the same aiding but
            // is refused.
            a.svId = static_cast<uint8_t>(i == 0 ? 5 : i == 1 ? 55 : 40);
            a.statusFlags.Add(1);
            a.statusFlags.Add(4);
            a.doppler = 1e-6;
            a.dopplerUnc = 5e-10;
        }
        satAid.SetSatAidSet(set);
    }
    RecordingEngine engine;
    LxMeSatAidMgr satAid;
    LxMeClkDriftEst drift;
};

TEST(LxMeClkDriftEst, doppler_update_gain_is_at_least_a_fifth) {
    DriftFixture f;
    ASSERT_EQ(f.drift.UpdateFromDoppler(5, 1e-6 - 1e-7, 5e-10, 0.0), 1);
    // The estimate is aiding minus measurement, 1e-6 - 9e-7 = 1e-7, and the two uncertainties add
    // up before squaring: (5e-10 + 5e-10)^2 = 1e-18.
    EXPECT_DOUBLE_EQ(f.drift.GetOffsetEstimate(), 1e-7);
    EXPECT_NEAR(f.drift.GetVariance(), 1e-18, 1e-30);
    // sigma 1e-7: variance / (variance + sigma^2) is 1e-4, raised to 0.2.
    ASSERT_EQ(f.drift.UpdateFromDoppler(55, 1e-6 - 2e-7, 1e-7 - 5e-10, 1.0), 1);
    // With the gain at 0.2 the estimate becomes 0.8e-7 + 0.4e-7 = 1.2e-7. The variance ends at
    // 1e-14, that of the second measurement, so it grows here.
    EXPECT_NEAR(f.drift.GetOffsetEstimate(), 0.8 * 1e-7 + 0.2 * 2e-7, 1e-20);
    EXPECT_NEAR(f.drift.GetVariance(), 1e-14, 1e-26);
}

TEST(LxMeClkDriftEst, doppler_update_needs_gps_or_glonass_aiding) {
    const struct Case {
        // Satellite 40 has aiding but is neither GPS nor GLONASS, and 6 has no aiding entry at
        // all.
        uint16_t svId;
        int result;
    } cases[] = {{5, 1}, {55, 1}, {40, 0}, {6, 0}};
    for (const Case& c : cases) {
        DriftFixture f;
        EXPECT_EQ(f.drift.UpdateFromDoppler(c.svId, 1e-6, 1e-9, 0.0), c.result) << c.svId;
    }
    LxMeClkDriftEst alone;
    EXPECT_EQ(alone.UpdateFromDoppler(5, 1e-6, 1e-9, 0.0), 0);
}

TEST(LxMeClkDriftEst, rate_of_50_ppb_per_second_or_more_is_not_used) {
    const struct Case {
        double second;
        double drift;
        uint16_t count;
        uint16_t high;
    } cases[] = {
        {1.6e-7, 0.0, 1, 0},          // 60 ppb/s: the count restarts
        {1.3e-7, 0.3 * 30e-9, 2, 1},  // 30 ppb/s: used, and a high drift
        {1.1e-7, 0.3 * 10e-9, 2, 0},  // 10 ppb/s: 3 ppb/s of drift is not high
    };
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxMeClkDriftEst drift;
        drift.UpdateRate(1e-7, 1000);
        drift.UpdateRate(c.second, 2000);
        EXPECT_NEAR(drift.GetDriftRate(), c.drift, 1e-15) << c.second;
        EXPECT_EQ(drift.GetRateCount(), c.count);
        EXPECT_EQ(drift.GetHighRateCount(), c.high);
        // The offset is taken over even when its rate was refused, so the next rate is formed from
        // the newest value.
        EXPECT_EQ(drift.GetCurrentOffset(), c.second);
    }
}

TEST(LxMeClkDriftEst, long_gap_restarts_the_counts) {
    RecordingEngine engine;
    LxMeClkDriftEst drift;
    drift.UpdateRate(1e-7, 1000);
    drift.UpdateRate(1.3e-7, 2000);
    ASSERT_EQ(drift.GetHighRateCount(), 1);
    // 10001 ms after the last update. The offset is unchanged, so only the gap can cause the
    // restart.
    drift.UpdateRate(1.3e-7, 12001);
    EXPECT_EQ(drift.GetRateCount(), 1);
    EXPECT_EQ(drift.GetHighRateCount(), 0);
}

}  // namespace
