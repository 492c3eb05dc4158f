/*
 * Checks the settings object from its defaults through its setters to its two outputs, the text
 * dump and record 24 of the serial log. Record tests write with ToSlog into a RecordingSink,
 * rebuild a SysLogEntry with ReadBack and load it with FromSlog into a second LxSettings, which
 * shows what the record carries and what the reader fills in. They call EnableLog first, because
 * without it ToSlog reports success but writes nothing. Failed assertions are collected in
 * host.panics and do not interrupt the call, so a test can also check what a rejected value leaves
 * behind.
 */
#include "engine/frame/LxSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"
#include "engine/frame/tests/FakeHost.h"
#include "engine/frame/tests/SlogTestSupport.h"

namespace {

class SettingsTest : public ::testing::Test {
  protected:
    // Runs before the fixture's members are destroyed, so utils is detached while host and
    // settings still exist.
    void TearDown() override { utils.Detach(); }
    // Opens the masks of utils, not those stored in settings. The two are separate, which is why
    // Dump still prints 0x00000005 and 0x000000FF after this call.
    void EnableLog() {
        utils.SetLogPriMask(0xFF);
        utils.SetLogFacMask(0xFFFFFFFF);
    }
    // The logged lines without their prefixes.
    std::vector<std::string> Logged() const {
        std::vector<std::string> texts;
        for (const std::string& line : host.lines) {
            // Cuts after the first space, so "$000000M DYN_MODE(A)" becomes "DYN_MODE(A)". A line
            // without a space stays whole, because npos + 1 wraps to 0.
            texts.push_back(line.substr(line.find(' ') + 1));
        }
        return texts;
    }

    FakeHost host;
    LxUtils utils{&host};
    LxSettings settings;
};

TEST_F(SettingsTest, a_new_object_holds_the_defaults) {
    // Zeroed so that the 300, 300, 500 and 600 checked further down can only have come from
    // GetFourValues.
    uint16_t four[4] = {};
    settings.GetFourValues(four);
    EXPECT_EQ(settings.GetFreqPlan(), 1u);
    EXPECT_EQ(settings.GetDynMode(), 0u);
    EXPECT_EQ(settings.GetRecordFlagA(), 1);
    EXPECT_EQ(settings.GetRecordFlagB(), 1);
    EXPECT_EQ(settings.GetBuildNumber(), LxSettings::kBuildNumber);
    EXPECT_EQ(settings.GetPlatformSpecificFlag(), 0u);
    EXPECT_EQ(settings.GetRecordFlag(), 0u);
    EXPECT_EQ(settings.GetRfType(), 0u);
    EXPECT_EQ(settings.GetRfGainDb(), 0);
    EXPECT_EQ(settings.GetClockKind(), LxSettings::kClockTcxo);
    EXPECT_EQ(settings.GetClockAHz(), 10000000u);
    EXPECT_DOUBLE_EQ(settings.GetClockAUncertainty(), 2e-6);
    EXPECT_EQ(settings.GetClockBHz(), 10000000u);
    EXPECT_DOUBLE_EQ(settings.GetClockBUncertainty(), 1e-7);
    EXPECT_EQ(settings.HasTwoClocks(), 0);
    EXPECT_EQ(settings.GetU16Value(), 2000);
    EXPECT_EQ(settings.GetLogFacMask(), 5u);
    EXPECT_EQ(settings.GetLogPriMask(), 255u);
    // Features 1, 6 and 8 are on from the start, although none counts as configured: that set
    // fills only through SetFeature.
    EXPECT_TRUE(LxSet96::LxSet96Word0((1u << 1) | (1u << 6) | (1u << 8))
                    .Equals(settings.GetEnabledFeatures()));
    EXPECT_TRUE(settings.GetConfiguredFeatures().IsEmpty());
    EXPECT_TRUE(settings.GetUsableSvs().IsEmpty());
    EXPECT_EQ(settings.HasGps() + settings.HasSbas() + settings.HasGlonass() + settings.HasQzss(),
              0);
    EXPECT_EQ(settings.GetMeChannelCount(), 0u);
    EXPECT_EQ(settings.GetOnChipPositioning(), 0);
    EXPECT_EQ(settings.GetOptionA(), 0);
    EXPECT_STREQ(settings.GetName(), "");
    const LxSettings::FarStart& far = settings.GetFarStart();
    EXPECT_EQ(far.enable, 1);
    EXPECT_EQ(far.values[0], 10800u);
    EXPECT_EQ(far.values[1], 180u);
    EXPECT_EQ(far.values[2], 45u);
    EXPECT_EQ(far.values[3], 4u);
    EXPECT_EQ(settings.GetOptionB(), 0u);
    EXPECT_EQ(settings.GetAsstFlags(), 0u);
    EXPECT_EQ(settings.GetOptionC(), 0);
    EXPECT_EQ(settings.GetOptionTriple()[0] + settings.GetOptionTriple()[1] +
                  settings.GetOptionTriple()[2],
              0);
    EXPECT_EQ(settings.GetOptionD(), 16000u);
    EXPECT_EQ(settings.GetWarmStandbyFirstMs(), 0u);
    EXPECT_EQ(settings.GetWarmStandbySecondMs(), 0u);
    EXPECT_EQ(settings.IsRandomPickEnabled(), 0);
    EXPECT_EQ(settings.GetOptionFlag(), 0);
    EXPECT_DOUBLE_EQ(settings.GetPsfClockFactor(), 1.0);
    EXPECT_DOUBLE_EQ(settings.GetSignalOffsetDb(), 0.0);
    // No table has been set, so the getter must answer false before it writes through either
    // pointer.
    EXPECT_FALSE(settings.GetExtGlnsBias(nullptr, nullptr));
    for (uint32_t i = 0; i < LxSettings::kMeParamBlockBytes; ++i) {
        EXPECT_EQ(settings.GetMeParamBlock()[i], 0) << i;
    }
    EXPECT_EQ(settings.GetMeParamA(), 0);
    EXPECT_EQ(four[0], 300);
    EXPECT_EQ(four[1], 300);
    EXPECT_EQ(four[2], 500);
    EXPECT_EQ(four[3], 600);
    EXPECT_EQ(settings.GetMeParamB(), 0);
    EXPECT_EQ(settings.GetMeParamC(), 0);
    EXPECT_EQ(settings.GetMode3(), 1u);
    EXPECT_EQ(settings.GetMode3A(), 17);
    EXPECT_EQ(settings.GetMode3B(), 19);
    EXPECT_EQ(settings.GetDbgParamCount(), 0u);
    EXPECT_EQ(settings.GetPowerSave(), 0);
    const LxSettings::PpsSettings& pps = settings.GetPpsSettings();
    EXPECT_EQ(pps.enable + pps.offset + pps.width + pps.maxUncertainty + pps.drift, 0u);
    EXPECT_EQ(settings.GetFlightMode(), 0);
    EXPECT_FALSE(settings.HasAidMask());
    EXPECT_EQ(settings.GetCpuProbeCount(), 0);
    EXPECT_STREQ(settings.GetCpuProbeLabel(), "untitled");
    EXPECT_FALSE(settings.GetPsfBit12());
    EXPECT_FALSE(settings.GetPsfBit17());
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(SettingsTest, frequency_plans_set_the_clocks) {
    constexpr uint32_t kMHz = 1000000;
    const struct {
        uint32_t code;
        double clockAMHz;
        double clockBMHz;  // 0: single clock, clock B keeps 10 MHz
        // Some plans share both clock rates and differ only in this value: 18, 32 and 46 all run
        // at 10 and 10 MHz, with 1e-7, 3e-7 and 5e-7.
        double clockBUncertainty;
    } plans[] = {
        {1, 10, 0, 1e-7},          {2, 12, 0, 1e-7},        {3, 13, 0, 1e-7},
        {4, 14.4, 0, 1e-7},        {5, 15.36, 0, 1e-7},     {6, 16.2, 0, 1e-7},
        {7, 16.367667, 0, 1e-7},   {8, 16.369, 0, 1e-7},    {9, 16.8, 0, 1e-7},
        {10, 19.2, 0, 1e-7},       {11, 19.68, 0, 1e-7},    {12, 19.8, 0, 1e-7},
        {13, 20, 0, 1e-7},         {14, 26, 0, 1e-7},       {15, 33.6, 0, 1e-7},
        {16, 38.4, 0, 1e-7},       {17, 52, 0, 1e-7},       {18, 10, 10, 1e-7},
        {19, 16.367667, 26, 1e-7}, {20, 16.369, 26, 1e-7},  {21, 16.8, 10, 1e-7},
        {22, 16.8, 13, 1e-7},      {23, 16.8, 26, 1e-7},    {24, 19.2, 26, 1e-7},
        {25, 26, 10, 1e-7},        {26, 26, 19.6608, 1e-7}, {27, 26, 19.2, 1e-7},
        {28, 26, 26, 1e-7},        {29, 26, 38.4, 1e-7},    {30, 26, 52, 1e-7},
        {31, 33.6, 26, 1e-7},      {32, 10, 10, 3e-7},      {33, 16.367667, 26, 3e-7},
        {34, 16.369, 10, 3e-7},    {35, 16.369, 26, 3e-7},  {36, 16.8, 10, 3e-7},
        {37, 16.8, 13, 3e-7},      {38, 16.8, 26, 3e-7},    {39, 19.2, 26, 3e-7},
        {40, 26, 10, 3e-7},        {41, 26, 13, 3e-7},      {42, 26, 26, 3e-7},
        {43, 26, 1.625, 3e-7},     {44, 26, 38.4, 3e-7},    {45, 33.6, 26, 3e-7},
        {46, 10, 10, 5e-7},        {47, 12.655, 0, 1e-7},   {48, 18.26, 0, 1e-7},
        {49, 26, 0, 1e-7},
    };
    // Guards against a dropped row, since the loop would pass just as well with fewer plans.
    ASSERT_EQ(std::size(plans), 49u);
    for (const auto& plan : plans) {
        // Each plan needs a new object: a single-clock plan leaves clock B alone, so a reused
        // object would still show the rate of an earlier two-clock plan instead of the default 10
        // MHz.
        LxSettings fresh;
        fresh.SetFreqPlan(plan.code);
        bool two = plan.clockBMHz != 0;
        EXPECT_EQ(fresh.GetFreqPlan(), plan.code);
        EXPECT_EQ(fresh.GetClockKind(), LxSettings::kClockTcxo) << plan.code;
        // The added 0.5 rounds to the nearest hertz. A product such as 16.367667 * 1000000 may
        // land just below the whole number, and plain truncation would then lose 1 Hz.
        EXPECT_EQ(fresh.GetClockAHz(), static_cast<uint32_t>(plan.clockAMHz * kMHz + 0.5))
            << plan.code;
        EXPECT_DOUBLE_EQ(fresh.GetClockAUncertainty(), 2e-6) << plan.code;
        EXPECT_EQ(fresh.GetClockBHz(),
                  two ? static_cast<uint32_t>(plan.clockBMHz * kMHz + 0.5) : 10 * kMHz)
            << plan.code;
        EXPECT_DOUBLE_EQ(fresh.GetClockBUncertainty(), plan.clockBUncertainty) << plan.code;
        EXPECT_EQ(fresh.HasTwoClocks(), two ? 1 : 0) << plan.code;
    }
    EXPECT_TRUE(host.panics.empty());
}

// Plan 14 has one clock, so the 1625000 Hz left by plan 43 stays readable while the uncertainty
// drops from 3e-7 to 1e-7. Callers must look at HasTwoClocks before they use clock B, because its
// rate may belong to an earlier plan.
TEST_F(SettingsTest, a_single_clock_plan_keeps_clock_b_but_resets_its_uncertainty) {
    settings.SetFreqPlan(40);  // clock B 10 MHz, 3e-7
    settings.SetFreqPlan(43);  // clock B 1.625 MHz
    settings.SetFreqPlan(14);
    EXPECT_EQ(settings.GetClockAHz(), 26000000u);
    EXPECT_EQ(settings.GetClockBHz(), 1625000u);
    EXPECT_DOUBLE_EQ(settings.GetClockBUncertainty(), 1e-7);
    EXPECT_EQ(settings.HasTwoClocks(), 0);
}

TEST_F(SettingsTest, an_unknown_plan_asserts_and_only_stores_the_code) {
    // 0 and 50 lie directly outside the valid codes 1 to 49.
    for (uint32_t code : {0u, 50u, 1000u}) {
        // Each code gets its own LxUtils and an emptied panic list, so the one panic expected
        // below belongs to this code alone.
        LxUtils local(&host);
        host.panics.clear();
        LxSettings fresh;
        // Plan 28 moves both clocks to 26 MHz, away from the defaults. Clocks that an unknown code
        // leaves alone can then be told from clocks reset to 10 MHz.
        fresh.SetFreqPlan(28);
        fresh.SetFreqPlan(code);
        EXPECT_EQ(fresh.GetFreqPlan(), code);
        EXPECT_EQ(fresh.GetClockAHz(), 26000000u);
        // After an unknown code the stored plan and the clocks no longer belong together: the code
        // is the new one, the clocks are still those of plan 28.
        EXPECT_EQ(fresh.HasTwoClocks(), 1);
        ASSERT_EQ(host.panics.size(), 1u) << code;
        EXPECT_EQ(host.panics[0].rfind("Assertion failed in lxsettings:", 0), 0u);
        local.Detach();
    }
}

TEST_F(SettingsTest, platform_specific_flag_classes) {
    // Bits 0x01 and 0x02 exclude each other, and so do 0x08 and 0x10; 0x03, 0x07 and 0x18 break
    // this and assert. The flags are stored even then. Either bit of the second pair raises the
    // clock factor to 3, and so do both together.
    const struct {
        uint32_t flags;
        bool asserts;
        double clockFactor;
    } cases[] = {
        {0x00, false, 1.0}, {0x01, false, 1.0}, {0x02, false, 1.0},
        {0x03, true, 1.0},  {0x07, true, 1.0},  {0x08, false, 3.0},
        {0x10, false, 3.0}, {0x18, true, 3.0},  {0x40, false, 1.0},
    };
    for (const auto& c : cases) {
        LxUtils local(&host);
        host.panics.clear();
        LxSettings fresh;
        fresh.SetPlatformSpecificFlag(c.flags);
        EXPECT_EQ(fresh.GetPlatformSpecificFlag(), c.flags);
        EXPECT_EQ(!host.panics.empty(), c.asserts) << c.flags;
        EXPECT_DOUBLE_EQ(fresh.GetPsfClockFactor(), c.clockFactor) << c.flags;
        local.Detach();
    }
}

TEST_F(SettingsTest, psf_bit_12_and_bit_17) {
    settings.SetPlatformSpecificFlag(0x20000);
    EXPECT_TRUE(settings.GetPsfBit17());
    // Bit 12 is 0x1000, so 0x20000 becomes 0x21000. Setting or clearing it must leave the other
    // bits of the word as they were.
    settings.SetPsfBit12(true);
    EXPECT_TRUE(settings.GetPsfBit12());
    EXPECT_EQ(settings.GetPlatformSpecificFlag(), 0x21000u);
    settings.SetPsfBit12(false);
    EXPECT_FALSE(settings.GetPsfBit12());
    EXPECT_EQ(settings.GetPlatformSpecificFlag(), 0x20000u);
}

TEST_F(SettingsTest, mode3_checks_its_values_but_stores_them) {
    // Modes 0 and 1 accept equal values, mode 2 wants two different ones, and mode 3 asserts even
    // with different values. An assertion does not undo the call, so the getters return the
    // rejected values too.
    const struct {
        uint32_t mode;
        uint8_t a;
        uint8_t b;
        bool asserts;
    } cases[] = {
        {0, 5, 5, false}, {1, 5, 5, false}, {2, 5, 6, false}, {2, 5, 5, true}, {3, 1, 2, true},
    };
    for (const auto& c : cases) {
        LxUtils local(&host);
        host.panics.clear();
        LxSettings fresh;
        fresh.SetMode3(c.mode, c.a, c.b);
        EXPECT_EQ(!host.panics.empty(), c.asserts) << c.mode;
        EXPECT_EQ(fresh.GetMode3(), c.mode);
        EXPECT_EQ(fresh.GetMode3A(), c.a);
        EXPECT_EQ(fresh.GetMode3B(), c.b);
        local.Detach();
    }
}

TEST_F(SettingsTest, the_33rd_debug_parameter_asserts_and_is_not_stored) {
    for (uint32_t i = 0; i < 32; ++i) {
        std::string name = "key" + std::to_string(i);
        // The result is the number of parameters held after the call, hence i + 1.
        EXPECT_EQ(settings.AddDbgParam(name.c_str(), "1"), i + 1);
    }
    EXPECT_TRUE(host.panics.empty());
    // A full table returns 32, the same as the last successful call, so the return value alone
    // does not reveal that the parameter was refused.
    EXPECT_EQ(settings.AddDbgParam("extra", "2"), 32u);
    EXPECT_EQ(settings.GetDbgParamCount(), 32u);
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(host.panics[0].rfind("Assertion failed in lxsettings:", 0), 0u);
    const char* name = nullptr;
    const char* value = nullptr;
    // The last slot must still hold key31, which shows that the refused entry did not overwrite
    // it.
    ASSERT_TRUE(settings.GetDbgParam(31, &name, &value));
    EXPECT_STREQ(name, "key31");
    EXPECT_STREQ(value, "1");
}

TEST_F(SettingsTest, debug_parameters_are_cut_to_15_characters_and_read_by_index) {
    EXPECT_EQ(settings.AddDbgParam("a_very_long_parameter_name", "0123456789abcdefXYZ"), 1u);
    const char* name = nullptr;
    const char* value = nullptr;
    ASSERT_TRUE(settings.GetDbgParam(0, &name, &value));
    // Both texts are cut at 15 characters, the name at "a_very_long_par" and the value at
    // "0123456789abcde". Two long names that share their first 15 characters would therefore be
    // stored alike.
    EXPECT_STREQ(name, "a_very_long_par");
    EXPECT_STREQ(value, "0123456789abcde");
    // The index counts from 0, so with one parameter stored, 1 is the first index past the end.
    EXPECT_FALSE(settings.GetDbgParam(1, &name, &value));
    EXPECT_EQ(host.panics.size(), 1u);
}

TEST_F(SettingsTest, features_are_configured_and_enabled_separately) {
    settings.SetFeature(4, true);
    settings.SetFeature(6, false);  // on by default: turned off
    settings.SetFeature(9, false);
    EXPECT_TRUE(settings.IsFeatureEnabled(4));
    EXPECT_FALSE(settings.IsFeatureEnabled(6));
    // Feature 8 was not touched, so its default stays on: SetFeature changes one feature and
    // leaves the rest.
    EXPECT_TRUE(settings.IsFeatureEnabled(8));
    EXPECT_FALSE(settings.IsFeatureEnabled(9));
    settings.SetFeature(4, false);
    EXPECT_FALSE(settings.IsFeatureEnabled(4));
    // A feature counts as configured once SetFeature has been called for it, whatever the value.
    // That is why 6 and 9, which were only turned off, are present, and why 4 stays after being
    // turned off again.
    EXPECT_TRUE(LxSet96::LxSet96Word0((1u << 4) | (1u << 6) | (1u << 9))
                    .Equals(settings.GetConfiguredFeatures()));
    EXPECT_TRUE(host.panics.empty());
    // Features live in a 96-bit set, so 95 is the highest number. 96 asserts and is not stored.
    settings.SetFeature(96, true);
    EXPECT_EQ(host.panics.size(), 1u);
    EXPECT_FALSE(settings.IsFeatureEnabled(96));
}

TEST_F(SettingsTest, texts_and_blocks_are_bounded) {
    std::string longName(120, 'n');
    settings.SetName(longName.c_str());
    // Texts longer than 79 characters are shortened, not refused.
    EXPECT_EQ(std::string(settings.GetName()), std::string(79, 'n'));
    settings.SetCpuProbe(5, longName.c_str());
    EXPECT_EQ(std::string(settings.GetCpuProbeLabel()), std::string(79, 'n'));
    EXPECT_EQ(settings.GetCpuProbeCount(), 5);

    // One byte more than the mask can take. Unlike the texts, an oversized block is refused as a
    // whole, and HasAidMask stays false.
    std::vector<uint8_t> block(LxSettings::kAidMaskBytes + 1, 7);
    EXPECT_FALSE(settings.SetAidMask(block.data(), static_cast<uint32_t>(block.size())));
    EXPECT_FALSE(settings.HasAidMask());
    // A short block is accepted: bytes 0 to 9 come from the caller, and byte 10 reads 0 although
    // the source vector holds 7 there.
    EXPECT_TRUE(settings.SetAidMask(block.data(), 10));
    EXPECT_TRUE(settings.HasAidMask());
    EXPECT_EQ(settings.GetAidMask()[9], 7);
    EXPECT_EQ(settings.GetAidMask()[10], 0);
}

// The flags follow the numbers in the set: 1 gives GPS, 33 SBAS, 52 GLONASS and 66 QZSS.
TEST_F(SettingsTest, usable_svs_set_the_constellation_flags) {
    LxSet96 svs;
    svs.Add(1);
    svs.Add(52);
    settings.SetUsableSvs(svs);
    EXPECT_EQ(settings.HasGps(), 1);
    EXPECT_EQ(settings.HasSbas(), 0);
    EXPECT_EQ(settings.HasGlonass(), 1);
    EXPECT_EQ(settings.HasQzss(), 0);
    svs.Add(33);
    svs.Add(66);
    svs.Remove(1);
    // The flags are derived again from the whole set rather than added to the old ones. With
    // member 1 removed, HasGps must fall back to 0.
    settings.SetUsableSvs(svs);
    EXPECT_EQ(settings.HasGps(), 0);
    EXPECT_EQ(settings.HasSbas(), 1);
    EXPECT_EQ(settings.HasQzss(), 1);
}

TEST_F(SettingsTest, external_glonass_bias_table) {
    float table[14];
    for (int i = 0; i < 14; ++i) {
        table[i] = static_cast<float>(i) * 0.5f;
    }
    settings.SetExtGlnsBias(table, 1.25f);
    float copy[14] = {};
    float common = 0;
    ASSERT_TRUE(settings.GetExtGlnsBias(copy, &common));
    // The last of the 14 entries, 13 * 0.5 = 6.5, shows that the copy reaches the end of the
    // table.
    EXPECT_FLOAT_EQ(copy[13], 6.5f);
    EXPECT_FLOAT_EQ(common, 1.25f);
}

TEST_F(SettingsTest, asic_model_follows_the_rf_type_within_the_table) {
    settings.SetRfType(0);
    EXPECT_EQ(settings.GetAsicModel(), 0u);
    // 24 is the last type in the table, and 25 is the first one outside it. Outside types give
    // model 0, but so does type 0, so a 0 does not tell the two cases apart.
    settings.SetRfType(24);
    EXPECT_NE(settings.GetAsicModel(), 0u);
    settings.SetRfType(25);
    EXPECT_EQ(settings.GetAsicModel(), 0u);
    // The largest value must be caught by the same range check; treated as a signed -1, it could
    // slip below the limit.
    settings.SetRfType(0xFFFFFFFF);
    EXPECT_EQ(settings.GetAsicModel(), 0u);
}

TEST_F(SettingsTest, random_pick_chooses_once_from_the_pairs_and_ranges) {
    // Without EnableRandomPick the call does nothing, so the values stay 0.
    settings.RandomPick(123456, 2100);
    EXPECT_EQ(settings.GetRandomPickSvA(), 0);
    EXPECT_EQ(settings.GetRandomPickMagnitude(), 0u);

    const uint16_t pairs[6][2] = {{13, 26}, {8, 31}, {1, 28}, {6, 17}, {4, 21}, {18, 20}};
    // The times include both ends of a week, which has 604800000 milliseconds.
    for (uint32_t ms : {0u, 1000u, 604799999u, 123456u}) {
        LxSettings a;
        LxSettings b;
        a.EnableRandomPick();
        b.EnableRandomPick();
        // Two objects given the same arguments must agree, so the pick has to follow from those
        // arguments and not from a random source that differs between objects.
        a.RandomPick(ms, 2100);
        b.RandomPick(ms, 2100);
        EXPECT_EQ(a.GetRandomPickSvA(), b.GetRandomPickSvA());
        EXPECT_EQ(a.GetRandomPickMagnitude(), b.GetRandomPickMagnitude());
        bool knownPair = false;
        for (const auto& pair : pairs) {
            // Both numbers must match the same row; 13 with 31, for example, mixes two rows and is
            // not accepted.
            knownPair |= a.GetRandomPickSvA() == pair[0] && a.GetRandomPickSvB() == pair[1];
        }
        EXPECT_TRUE(knownPair) << ms;
        uint32_t m = a.GetRandomPickMagnitude();
        // Neighbouring ranges share their limits, so 10000 fits two of them, and together they
        // admit any value from 1000 to 1000000.
        bool inRange = (m >= 1000 && m <= 10000) || (m >= 10000 && m <= 100000) ||
                       (m >= 100000 && m <= 1000000);
        EXPECT_TRUE(inRange) << m;
        uint32_t first = m;
        a.RandomPick(ms + 5000, 2101);  // a pick exists: kept
        EXPECT_EQ(a.GetRandomPickMagnitude(), first);
    }
}

TEST_F(SettingsTest, a_new_object_dumps_its_defaults) {
    EnableLog();
    settings.Dump();
    // The clock line gives rates in kHz and uncertainties in parts per billion: 10 MHz prints as
    // 10000, 2e-6 as 2000 and 1e-7 as 100. The dash appears for this plan with a single clock, and
    // clock B's kept rate is printed all the same.
    const std::vector<std::string> expected = {
        "SetLogFacMask(0x00000005)\n",
        "SetLogPriMask(0x000000FF)\n",
        "LX_RF_TYPE(0) LX_FREQ_PLAN(1) - 10000,2000,100,-,10000,TCXO, 0 dB 0.0 dB\n",
        "DYN_MODE(A)\n",
        "FeatureSet 01 06 08 \n",
        "PSF 0x0\n",
        "Build FCT(156647)\n",
    };
    EXPECT_EQ(Logged(), expected);
}

TEST_F(SettingsTest, dump_shows_the_configured_clocks_and_psf_properties) {
    EnableLog();
    settings.SetRfType(3);
    // A plan with two clocks prints G in place of the dash. 16.367667 MHz appears as 16367, with
    // the fraction cut off rather than rounded, and 3e-7 as 300.
    settings.SetFreqPlan(33);
    settings.SetRfGainDb(-4);
    settings.SetSignalOffsetDb(2.3);
    settings.SetDynMode(2);
    // This value has ten bits set, and the dump answers with ten property lines after the "PSF"
    // line.
    settings.SetPlatformSpecificFlag(0x1A2EC2);
    settings.Dump();
    const std::vector<std::string> expected = {
        "SetLogFacMask(0x00000005)\n",
        "SetLogPriMask(0x000000FF)\n",
        "LX_RF_TYPE(3) LX_FREQ_PLAN(33) - 16367,2000,300,G,26000,TCXO, -4 dB 2.3 dB\n",
        "DYN_MODE(V)\n",
        "FeatureSet 01 06 08 \n",
        "PSF 0x1a2ec2\n",
        "PSF SS high\n",
        "PSF Lower detection thresholds used\n",
        "PSF expecting large clock offset\n",
        "PSF analog IF output: glonass\n",
        "PSF enabling pedestrian virtual DR\n",
        "PSF early measurement\n",
        "PSF enable wide binning\n",
        "PSF enable StrictAssert\n",
        "PSF disable clamping\n",
        "PSF timing application\n",
        "Build FCT(156647)\n",
    };
    EXPECT_EQ(Logged(), expected);

    host.lines.clear();
    settings.SetPlatformSpecificFlag(0x108);
    settings.Dump();
    std::vector<std::string> lines = Logged();
    // Seven lines appear with no property set, and the two bits of 0x108 add one each. They go
    // between the "PSF" line at index 5 and the build line, which moves to index 8.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[6], "PSF Clk Variations reference\n");
    EXPECT_EQ(lines[7], "PSF analog IF output: gps\n");
}

TEST_F(SettingsTest, record_24_round_trip) {
    EnableLog();
    settings.SetFreqPlan(28);
    settings.SetDynMode(1);
    settings.SetPlatformSpecificFlag(0x10842);
    RecordingSink sink;
    // Version 0 asks for the newest layout, which reads back as version 6 below.
    ASSERT_EQ(settings.ToSlog(&sink, 0), 1);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].substr(0, 5), "@^@st");

    std::unique_ptr<SysLogEntry> entry = ReadBack(sink.lines);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetType(), 24u);
    EXPECT_EQ(entry->GetVersion(), 6u);
    // One version byte plus seven 32-bit fields makes 29 bytes.
    EXPECT_EQ(entry->GetLength(), 1u + 7u * 4u);

    LxSettings read;
    // Differs from the written 0x10842, so the value checked below must have come from the record.
    read.SetPlatformSpecificFlag(0x2);
    ASSERT_EQ(read.FromSlog(*entry), 1);
    EXPECT_EQ(read.GetFreqPlan(), 28u);
    EXPECT_EQ(read.GetDynMode(), 1u);
    EXPECT_EQ(read.GetPlatformSpecificFlag(), 0x10842u);
    EXPECT_EQ(read.GetBuildNumber(), LxSettings::kBuildNumber);
    EXPECT_EQ(read.GetRecordFlagA(), 1);
    EXPECT_EQ(read.GetRecordFlag(), 0u);
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(SettingsTest, older_record_versions_fill_the_missing_fields) {
    EnableLog();
    settings.SetFreqPlan(5);
    settings.SetDynMode(2);
    settings.SetPlatformSpecificFlag(0x40);
    settings.SetFeature(4, true);
    // After the setters above FirstLoad sets the flag, whereas an object with default settings
    // keeps 0.
    settings.FirstLoad();  // the record-24 flag becomes 1
    host.lines.clear();
    // Newer versions append fields: 1, 3, 4, 5, 6 and 7 of them, so version 4 takes 1 + 5 * 4 = 21
    // bytes. When a field is missing, the dynamic mode and the flags keep the reader's own 9 and
    // 0x2. The build number does not: it becomes 0, although a new object starts with
    // kBuildNumber.
    const struct {
        uint32_t version;
        uint16_t length;
        uint32_t dynMode;
        uint32_t recordFlag;
        uint32_t build;
        uint32_t psf;
    } cases[] = {
        {1, 1 + 4, 9, 0, 0, 0x2},
        {2, 1 + 12, 9, 0, 0, 0x2},
        {3, 1 + 16, 9, 1, 0, 0x2},
        {4, 1 + 20, 2, 1, 0, 0x2},
        {5, 1 + 24, 2, 1, 0, 0x2},  // the build number it carries is not taken
        {6, 1 + 28, 2, 1, LxSettings::kBuildNumber, 0x40},
    };
    for (const auto& c : cases) {
        RecordingSink sink;
        ASSERT_EQ(settings.ToSlog(&sink, c.version), 1);
        std::unique_ptr<SysLogEntry> entry = ReadBack(sink.lines);
        ASSERT_NE(entry, nullptr) << c.version;
        EXPECT_EQ(entry->GetLength(), c.length) << c.version;
        LxSettings read;
        // 9 and 0x2 differ from the writer's 2 and 0x40, which separates a value kept by the
        // reader from one taken from the record.
        read.SetDynMode(9);
        read.SetPlatformSpecificFlag(0x2);
        ASSERT_EQ(read.FromSlog(*entry), 1) << c.version;
        EXPECT_EQ(read.GetFreqPlan(), 5u) << c.version;
        EXPECT_EQ(read.GetDynMode(), c.dynMode) << c.version;
        EXPECT_EQ(read.GetRecordFlag(), c.recordFlag) << c.version;
        EXPECT_EQ(read.GetBuildNumber(), c.build) << c.version;
        EXPECT_EQ(read.GetPlatformSpecificFlag(), c.psf) << c.version;
    }
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(SettingsTest, record_24_refuses_other_types_versions_and_leftover_bytes) {
    SysLogEntry other;
    other.Open(23, 6);
    other.PutU32(1);
    EXPECT_EQ(settings.FromSlog(other), 0);
    SysLogEntry future;
    // Version 7 is above the newest known layout and is refused without an assertion. ToSlog, by
    // contrast, asserts when asked to write it.
    future.Open(24, 7);
    future.PutU32(1);
    EXPECT_EQ(settings.FromSlog(future), 0);
    EXPECT_TRUE(host.panics.empty());

    SysLogEntry longer;
    longer.Open(24, 1);
    longer.PutU32(3);
    longer.PutU32(99);  // one field more than version 1 has
    // Read as an entry from a stored stream: cursor after the version byte.
    EnableLog();
    RecordingSink sink;
    ASSERT_GT(longer.Write(&sink), 0);
    std::unique_ptr<SysLogEntry> entry = ReadBack(sink.lines);
    ASSERT_NE(entry, nullptr);
    // The first field holds 3, a valid plan that differs from the current one. FromSlog must not
    // store it before it knows that bytes are left over, or a refused record would still change
    // the settings.
    uint32_t planBefore = settings.GetFreqPlan();
    EXPECT_EQ(settings.FromSlog(*entry), 0);
    EXPECT_EQ(settings.GetFreqPlan(), planBefore);
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(SettingsTest, record_24_follows_the_serial_log) {
    RecordingSink sink;
    ASSERT_FALSE(lxslog_IsEnabled());
    // A result of 1 does not mean that something was written: with the serial log disabled the
    // call succeeds and the sink stays empty.
    EXPECT_EQ(settings.ToSlog(&sink, 0), 1);
    EXPECT_TRUE(sink.lines.empty());
    // The version is checked even while the log is disabled, so an unknown one asserts and returns
    // 0.
    EXPECT_EQ(settings.ToSlog(&sink, 7), 0);
    EXPECT_EQ(host.panics.size(), 1u);
}

TEST_F(SettingsTest, first_load_writes_record_24_to_the_engine_log) {
    EnableLog();
    settings.FirstLoad();
    EXPECT_EQ(settings.GetRecordFlag(), 0u);
    ASSERT_EQ(host.lines.size(), 1u);
    // Searches the line instead of testing its start, because in the engine log a prefix comes
    // before the record. ParseLine below is given the whole line, prefix included.
    EXPECT_NE(host.lines[0].find("@^@st"), std::string::npos);
    LxSlogReader reader;
    SysLogEntry* entry = reader.ParseLine(host.lines[0].c_str(), 1);
    ASSERT_NE(entry, nullptr);
    LxSettings read;
    EXPECT_EQ(read.FromSlog(*entry), 1);
    EXPECT_EQ(read.GetRecordFlag(), 0u);
}

}  // namespace
