/*
 * Drives the bias and oscillator filters through LxMeMkf, whose state each test starts fresh.
 * Updates enter either straight at Gps() or Glns(), with chosen flags, or through MeasUpdate as a
 * measurement paired with its aiding. MeasUpdate returns a set of what it updated, and EpochUpdate
 * takes that set to pass the estimates on to the clock model manager. Queries then extrapolate the
 * stored state to the asked time in milliseconds, so the expected values depend on the age of the
 * last update.
 */
#include "engine/measurement/LxMeMkf.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/measurement/LxMeClkModMgr.h"

namespace {

// Takes member numbers, not masks: member 3 ends up as bit 1u << 3 of the set's first word.
LxSet32 Flags(std::initializer_list<uint32_t> members) {
    LxSet32 s;
    for (uint32_t m : members) {
        s.Add(m);
    }
    return s;
}

constexpr uint32_t kSe = LxMeSkfCore::kSubEpoch;
constexpr uint32_t kBit = LxMeSkfCore::kBit;
constexpr uint32_t kNav = LxMeSkfCore::kNav;

TEST(LxMeMkf, first_bit_update_takes_the_measurement) {
    RecordingEngine engine;
    LxMeMkf mkf;
    mkf.Gps().BiasUpdate(1000, 0.0123, 1e-12, Flags({kSe, kBit}));
    EXPECT_NEAR(mkf.Gps().x, 0.0123, 1e-8);
    EXPECT_GT(mkf.Gps().K, 0.99);
    EXPECT_EQ(mkf.Gps().reinit, 0);
}

// An innovation of 18.7 ms is 19 whole milliseconds and -0.3 ms. The gain scales only the -0.3 ms;
// the 19 ms are added in full if the update carries kBit and dropped if it doesn't.
TEST(LxMeMkf, innovation_splits_into_the_millisecond_part_and_whole_milliseconds) {
    const struct Case {
        LxSet32 flags;
        double wholeMs;  // what the update adds beyond K times the sub-ms part
    } cases[] = {
        {Flags({kSe, kBit}), 0.019},
        {Flags({kSe}), 0.0},
    };
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxMeMkf mkf;
        LxMeBiasFilter& gps = mkf.Gps();
        gps.BiasUpdate(1000, 0.004, 1e-12, Flags({kSe, kBit}));
        // The second bit update spends the first-bit boost.
        gps.BiasUpdate(1000, 0.004, 1e-12, Flags({kSe, kBit}));
        ASSERT_EQ(gps.firstBit, 0);
        const double before = gps.x;
        gps.BiasUpdate(1000, before + 0.0187, 1e-10, c.flags);
        // A gain strictly below 0.995 shows that the ordinary gain is at work, not the one forced
        // by the first bit update.
        ASSERT_GT(gps.K, 0.0);
        ASSERT_LT(gps.K, 0.995);
        EXPECT_NEAR(gps.x - before, gps.K * -0.0003 + c.wholeMs, 1e-12) << c.wholeMs;
    }
}

// An update with kSe alone leaves firstBit at 1, so the boost is still there for the next update
// with kBit. That one clears it.
TEST(LxMeMkf, second_bit_update_after_a_sub_epoch_one_uses_a_gain_of_0995) {
    RecordingEngine engine;
    LxMeMkf mkf;
    LxMeBiasFilter& gps = mkf.Gps();
    gps.BiasUpdate(1000, 0.0004, 1e-8, Flags({kSe}));
    ASSERT_EQ(gps.firstBit, 1);
    gps.BiasUpdate(1000, 0.0104, 1e-8, Flags({kSe, kBit}));
    EXPECT_DOUBLE_EQ(gps.K, 0.995);
    EXPECT_EQ(gps.firstBit, 0);
}

// The age limit is inclusive: 180000 ms still answers, 181000 ms doesn't. A positive oscillator
// offset lowers the bias with age, so after 180 s at 1e-7 it has moved by 1.8e-5 s, from 0.012 to
// 0.011982.
TEST(LxMeMkf, navigation_level_state_answers_for_180_s) {
    const struct Case {
        uint32_t ageMs;
        int ok;
    } cases[] = {{0, 1}, {179000, 1}, {180000, 1}, {181000, 0}};
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxMeMkf mkf;
        mkf.SetOscillator(5000, 1e-7, 1e-22);
        mkf.Gps().BiasUpdate(5000, 0.012, 1e-14, Flags({kSe, kBit, kNav}));
        double bias = -1.0;
        LxSet32 flags;
        EXPECT_EQ(mkf.GetClockState(5000 + c.ageMs, &bias, &flags), c.ok) << c.ageMs;
        if (c.ok) {
            EXPECT_NEAR(bias, 0.012 - c.ageMs / 1000.0 * 1e-7, 1e-9);
            // IsNotMember returning 0 means that the flag is in the set; 1 marks an answer from
            // the GPS filter, 5 one from the GLONASS filter.
            EXPECT_EQ(flags.IsNotMember(1), 0);
        }
    }
}

TEST(LxMeMkf, clock_state_needs_navigation_level) {
    RecordingEngine engine;
    LxMeMkf mkf;
    mkf.Gps().BiasUpdate(5000, 0.012, 1e-14, Flags({kSe, kBit}));
    double bias = 0.0;
    LxSet32 flags;
    EXPECT_EQ(mkf.GetClockState(5000, &bias, &flags), 0);
    // GLONASS at navigation level answers with its own flag.
    mkf.SetOscillator(5000, 0.0, 1e-22);
    // With a zero oscillator offset the bias is still 3 ms one second later.
    mkf.Glns().BiasUpdate(5000, 0.003, 1e-14, Flags({kSe, kBit, kNav}));
    EXPECT_EQ(mkf.GetClockState(6000, &bias, &flags), 1);
    EXPECT_EQ(flags.IsNotMember(5), 0);
    EXPECT_NEAR(bias, 0.003, 1e-9);
}

// Goes with Aid() at 2000 ms: taking 2.0 s and the aided 0.0704 s off the transmit time leaves a
// bias of 0.3 ms. The Dopplers differ by 1e-7.
LxMeSigMeas Meas(uint16_t svId) {
    LxMeSigMeas m;
    m.Reset(svId);
    m.statusFlags.Add(LxMeSigMeas::kCodePeakValid);
    m.transmitTimeS = 2.0 + 0.0704 + 0.0003;
    m.prSigmaS = 1e-7;
    m.doppler = 1.1e-6;
    m.dopplerSigma = 1e-9;
    return m;
}

LxMeSatAid Aid(uint8_t svId) {
    LxMeSatAid a;
    a.svId = svId;
    a.statusFlags.Add(1);
    a.statusFlags.Add(4);
    a.rxTimeOffsetS = 0.0704;
    a.rxTimeOffsetUncS = 1e-5;
    a.doppler = 1.0e-6;
    a.dopplerUnc = 1e-9;
    return a;
}

// A refused pair gives an empty result, so no filter was updated. Missing aided Doppler refuses
// the bias part too, not just the oscillator. Bit 4 is common to both accepted systems, while bit
// 3 stands for GPS and bit 7 for GLONASS.
TEST(LxMeMkf, measurement_update_refuses_unusable_inputs) {
    const struct Case {
        const char* name;
        uint16_t svId;
        double aidUnc;
        uint32_t addFlag, removeFlag, removeAidFlag;
        uint32_t resultWord;
    } cases[] = {
        {"good", 5, 1e-5, 0, 0, 0, (1u << 3) | (1u << 4)},
        {"glonass", 55, 1e-5, 0, 0, 0, (1u << 7) | (1u << 4)},
        {"sbas", 40, 1e-5, 0, 0, 0, 0},
        {"aiding too loose", 5, 0.0009, 0, 0, 0, 0},
        {"cross-correlated", 5, 1e-5, LxMeSigMeas::kCrossCorrelation, 0, 0, 0},
        {"no code peak", 5, 1e-5, 0, LxMeSigMeas::kCodePeakValid, 0, 0},
        {"no aided Doppler", 5, 1e-5, 0, 0, 4, 0},
    };
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxMeMkf mkf;
        LxMeSigMeas m = Meas(c.svId);
        if (c.addFlag != 0) {
            m.statusFlags.Add(c.addFlag);
        }
        if (c.removeFlag != 0) {
            m.statusFlags.Remove(c.removeFlag);
        }
        LxMeSatAid a = Aid(static_cast<uint8_t>(c.svId));
        a.rxTimeOffsetUncS = c.aidUnc;
        if (c.removeAidFlag != 0) {
            a.statusFlags.Remove(c.removeAidFlag);
        }
        EXPECT_EQ(mkf.MeasUpdate(2000, m, a, false).GetWord(0), c.resultWord) << c.name;
    }
}

TEST(LxMeMkf, measurement_update_estimates_oscillator_and_sub_millisecond_bias) {
    RecordingEngine engine;
    LxMeMkf mkf;
    const LxSet32 r = mkf.MeasUpdate(2000, Meas(5), Aid(5), false);
    EXPECT_EQ(r.GetWord(0), (1u << 3) | (1u << 4));
    // The offset is aided minus measured Doppler, 1.0e-6 - 1.1e-6, hence the minus sign.
    EXPECT_NEAR(mkf.Osc().x, -1e-7, 1e-12);
    // K = P0 / (P0 + R) with R = (1e-5)^2 + (1e-7)^2.
    EXPECT_NEAR(mkf.Gps().x, 0.0003 * 2.5e-7 / (2.5e-7 + 1e-10 + 1e-14), 1e-12);
    EXPECT_EQ(mkf.Glns().x, 0.0);
}

TEST(LxMeMkf, epoch_update_hands_the_clock_model_manager_its_estimate) {
    RecordingEngine engine;
    LxMeClkModMgr clock;
    LxMeMkf mkf(&clock);
    // The two objects refer to each other, so the manager gets its filter only after both exist.
    clock.SetMkf(&mkf);
    mkf.SetOscillator(1000, 2e-7, 1e-18);
    LxMeSigMeas m = Meas(5);
    m.statusFlags.Add(LxMeSigMeas::kBitSynced);
    LxMeSatAid a = Aid(5);
    // Makes aided minus measured Doppler equal the offset set above, so the update confirms the
    // oscillator state instead of pulling it away.
    a.doppler = m.doppler + 2e-7;
    const LxSet32 r = mkf.MeasUpdate(2000, m, a, false);
    mkf.EpochUpdate(2000, r);
    const LxMeClkMod& model = clock.GetCurrent();
    EXPECT_TRUE(model.Has(LxMeClkMod::kOscKnown));
    EXPECT_NEAR(model.oscOffset, 2e-7, 1e-10);
    EXPECT_TRUE(model.Has(LxMeClkMod::kGpsBit));
    EXPECT_TRUE(model.Has(LxMeClkMod::kGlnsBit));
    EXPECT_NEAR(model.gpsSysTmBiasS, 0.0003, 2e-7);
    // Only GPS was measured, yet the GLONASS bias is filled with the same value and flagged as bit
    // level.
    EXPECT_EQ(model.gpsSysTmBiasS, model.glnsSysTmBiasS);
}

// The variance 1e-16 is a sigma of 1e-8, and ten seconds add another 1e-8, or 1e-9 per second.
// Without any update the call returns 0 but still writes the 5e-6 default uncertainty.
TEST(LxMeMkf, oscillator_uncertainty_grows_from_its_last_update) {
    RecordingEngine engine;
    LxMeMkf mkf;
    double offset = 0.0;
    double unc = 0.0;
    EXPECT_EQ(mkf.GetOscillator(1000, &offset, &unc), 0);
    EXPECT_NEAR(unc, 5e-6, 1e-15);
    mkf.SetOscillator(1000, 3e-7, 1e-16);
    EXPECT_EQ(mkf.GetOscillator(11000, &offset, &unc), 1);
    EXPECT_EQ(offset, 3e-7);
    EXPECT_NEAR(unc, 1e-8 + 1e-8, 1e-15);
    // Capped below the clock-model manager's cap, so still known.
    EXPECT_EQ(mkf.GetOscillator(1000u + 100000000u, &offset, &unc), 1);
    EXPECT_NEAR(unc, 5e-6 - 2e-9, 1e-15);
}

}  // namespace
