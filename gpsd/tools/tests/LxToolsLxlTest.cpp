/*
 * Checks how the attributes of the lxl and lxl_features elements end up in the configuration
 * block. Each case wraps its attributes in a small file, runs a whole daemon parse through
 * ParseRun, and reads the resulting block together with the recorded assertions and log lines.
 * Fields that a refused value should have left alone are compared with the values the block starts
 * with. The last test calls the name lookups directly.
 */
#include "gpsd/tools/LxToolsLxl.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gpsd/tools/tests/ToolsTestSupport.h"

namespace lxtools {
namespace {

using testing::InRoot;
using testing::ParseRun;

// The result is built directly in the caller's variable. That matters because hal.target holds
// pointers into the same object, which a copy would leave pointing at the old one.
ParseRun ParseLxl(const std::string& attributes) {
    return ParseRun(InRoot("<lxl " + attributes + "/>"));
}

TEST(LxToolsLxl, attribute_values_fill_the_block) {
    struct Case {
        const char* attributes;
        // Brings fields of different types to one uint32_t, so that a single table can hold all
        // cases.
        std::function<uint32_t(const LxToolsConfig&)> read;
        uint32_t expected;
    };
    // List values are matched by whole words: LOG_NMEAX and log_nmea add nothing, leaving 0, while
    // an empty LogFacMask gives 5. PSF_HEX needs a blank before its number, so 0x1000 and 0x3 join
    // to 0x1003 only in the first form. Attributes apply from left to right: an offset of 3 ms is
    // stored as 3000000 ns, and a following pps-offset-ns of 250 replaces it. PmmPercent is kept
    // times ten, 30 as 300, and PadNum 258 is stored as 2, its low eight bits.
    const Case cases[] = {
        {"LogPriMask=\"LOG_ERR\"", [](const LxToolsConfig& c) { return c.logPriMask; }, 0x0F},
        {"LogPriMask=\"LOG_CRITICAL\"", [](const LxToolsConfig& c) { return c.logPriMask; }, 0x07},
        {"LogPriMask=\"LOG_TRACE\"", [](const LxToolsConfig& c) { return c.logPriMask; }, 0xFF},
        {"LogFacMask=\"LOG_NMEA,LOG_SENS\"", [](const LxToolsConfig& c) { return c.logFacMask; },
         (1u << 2) | (1u << 28)},
        {"LogFacMask=\"\"", [](const LxToolsConfig& c) { return c.logFacMask; }, 5},
        {"LogFacMask=\"LOG_NMEAX log_nmea\"", [](const LxToolsConfig& c) { return c.logFacMask; },
         0},
        {"LogFacMask=\"LOG_USR5;LOG_DEFAULT\"", [](const LxToolsConfig& c) { return c.logFacMask; },
         (1u << 31) | 5u},
        {"LogFacMask=\"LOG_DEFAULT_FULL\"", [](const LxToolsConfig& c) { return c.logFacMask; },
         0xF83DFF3F},
        {"FlowControl=\"SW,0x11,0x13\"",
         [](const LxToolsConfig& c) {
             // Packs the three parts into one number so that one comparison covers them: SW is 2,
             // 0x11 is 17 and 0x13 is 19.
             return static_cast<uint32_t>(c.flowControlMode.load()) << 16 |
                    c.flowControlXon.load() << 8 | c.flowControlXoff.load();
         },
         (2u << 16) | (17u << 8) | 19u},
        {"FlowControl=\"DISABLED,021,19\"",
         [](const LxToolsConfig& c) {
             // The prefix chooses the base: 021 is octal for 17, while 19 is decimal. In the two
             // cases after this one, a character code of 300 or an unknown mode leaves the mode at
             // 1, which is neither SW (2) nor DISABLED (0).
             return static_cast<uint32_t>(c.flowControlMode.load()) << 16 |
                    c.flowControlXon.load() << 8 | c.flowControlXoff.load();
         },
         (0u << 16) | (17u << 8) | 19u},
        {"FlowControl=\"SW,17,300\"",
         [](const LxToolsConfig& c) { return static_cast<uint32_t>(c.flowControlMode.load()); }, 1},
        {"FlowControl=\"XON,17,19\"",
         [](const LxToolsConfig& c) { return static_cast<uint32_t>(c.flowControlMode.load()); }, 1},
        {"PlatformSpecificFlag=\"PSF_ENABLE_LSQ PSF_HEX 0x3\"",
         [](const LxToolsConfig& c) { return c.psf; }, 0x1003},
        {"PlatformSpecificFlag=\"PSF_ENABLE_LSQ PSF_HEX0x3\"",
         [](const LxToolsConfig& c) { return c.psf; }, 0x1000},
        {"PlatformSpecificFlag=\"\"", [](const LxToolsConfig& c) { return c.psf; }, 0},
        {"PsfSignalStrength=\"LOW\" PsfClockVariationModel=\"MEDIUM\" "
         "PsfEnableWideBinning=\"true\"",
         [](const LxToolsConfig& c) { return c.psf; }, 0x2000 | 8 | 2},
        {"PlatformSpecificFlag=\"PSF_DISABLE_CLAMPING\" PsfDisableClamping=\"false\"",
         [](const LxToolsConfig& c) { return c.psf; }, 0x80000},
        {"psf-strict-assert=\"true\" PsfStrictAssert=\"no\"",
         [](const LxToolsConfig& c) { return c.psf; }, 0},
        {"FrqPlan=\"FRQ_PLAN_26MHZ_2PPM\"", [](const LxToolsConfig& c) { return c.freqPlan; }, 14},
        {"FrqPlan=\"FRQ_PLAN_25_31MHZ_2PPM\"", [](const LxToolsConfig& c) { return c.freqPlan; },
         49},
        {"PmmPercent=\"30\"", [](const LxToolsConfig& c) { return uint32_t{c.pmmPercentX10}; },
         300},
        {"RfAtt=\"LX_RF_ATT_12DB\"", [](const LxToolsConfig& c) { return c.rfAttenuationDb; }, 12},
        {"RfAtt=\"LX_RF_ATT_2DB\"", [](const LxToolsConfig& c) { return c.rfAttenuationDb; }, 0},
        {"DynMode=\"DYN_VEHICLE\"", [](const LxToolsConfig& c) { return c.dynMode; }, 2},
        {"PadNum=\"258\"", [](const LxToolsConfig& c) { return uint32_t{c.padNum}; }, 2},
        {"PpsOffsetMs=\"3\"",
         [](const LxToolsConfig& c) { return static_cast<uint32_t>(c.ppsOffsetNs); }, 3000000},
        {"PpsOffsetMs=\"3\" pps-offset-ns=\"250\"",
         [](const LxToolsConfig& c) { return static_cast<uint32_t>(c.ppsOffsetNs); }, 250},
        {"Wait4UserTimeoutSeconds=\"20\"",
         [](const LxToolsConfig& c) { return c.wait4UserTimeoutMs; }, 20000},
        {"PeriodicTimeOutSec=\"0x10\"",
         [](const LxToolsConfig& c) { return uint32_t{c.periodicTimeOutSec}; }, 16},
        {"IgnoreTerrain=\"true\" ignore_calibration=\"true\" DeleteNav=\"true\" IgnoreUtc=\"yes\"",
         [](const LxToolsConfig& c) { return c.ignoreFlags; }, 0x200 | 0x400 | 0x20000},
        {"asst_ignore_xeo=\"true\" AsstIgnoreIono=\"true\" asst_ignore_iono=\"false\"",
         [](const LxToolsConfig& c) { return c.asstFlags; }, 0x2000},
        {"ignore_time=\"true\" IgnoreTime=\"false\"",
         [](const LxToolsConfig& c) { return c.ignoreFlags; }, 0x4},
        {"ConfigParameters=\"bench board\"",
         [](const LxToolsConfig& c) { return static_cast<uint32_t>(strlen(c.configName)); }, 11},
    };
    for (const Case& c : cases) {
        ParseRun run = ParseLxl(c.attributes);
        EXPECT_EQ(c.read(run.config), c.expected) << c.attributes;
        // Unusable words and flow control values are dropped without an assertion, unlike the
        // values in values_that_cannot_be_used_stop_the_daemon.
        EXPECT_TRUE(run.callbacks.asserts.empty()) << c.attributes;
    }
}

TEST(LxToolsLxl, burst_mode_takes_only_its_exact_form) {
    struct Case {
        const char* value;
        uint8_t flag;
        uint8_t first;
        uint8_t second;
    };
    // Both numbers must fit 0 to 255 and nothing may follow the second. If one part fails, nothing
    // is stored: "true,10,20x" leaves the flag at 0 and not just the last number.
    const Case cases[] = {{"true,10,20", 1, 10, 20}, {"true,0,255", 1, 0, 255},
                          {"true,10,20x", 0, 0, 0},  {"true,256,1", 0, 0, 0},
                          {"yes,1,2", 0, 0, 0},      {"true,1", 0, 0, 0}};
    for (const Case& c : cases) {
        ParseRun run = ParseLxl(std::string("BurstMode=\"") + c.value + "\"");
        EXPECT_EQ(run.config.burstFlag, c.flag) << c.value;
        EXPECT_EQ(run.config.burstFirst, c.first) << c.value;
        EXPECT_EQ(run.config.burstSecond, c.second) << c.value;
    }
}

TEST(LxToolsLxl, values_that_cannot_be_used_stop_the_daemon) {
    struct Case {
        const char* attributes;
        const char* assertion;
    };
    // PmmPercent 29 and 91 lie just outside the range, whose lower end 30 is accepted in the table
    // above. ExtGlnsBias needs fourteen numbers with commas between them, so thirteen fail, and so
    // does a blank before the fourteenth.
    const Case cases[] = {
        {"FrqPlan=\"26MHZ\"", "ASSERT(pLxlConfig->etFreqPlan != FRQ_PLAN_UNKNOWN) failed\n"},
        {"FrqPlan=\"FRQ_PLAN_UNKNOWN\"",
         "ASSERT(pLxlConfig->etFreqPlan != FRQ_PLAN_UNKNOWN) failed\n"},
        {"RfType=\"LX_RF_UNKNOWN\"", "ASSERT(pLxlConfig->etRfType != LX_RF_UNKNOWN) failed\n"},
        {"RfType=\"LX_RF_VR9999\"", "ASSERT(pLxlConfig->etRfType != LX_RF_UNKNOWN) failed\n"},
        {"PmmPercent=\"29\"", "ASSERT(0) failed\n"},
        {"PmmPercent=\"91\"", "ASSERT(0) failed\n"},
        {"ExtGlnsBias=\"1,2,3,4,5,6,7,8,9,10,11,12,13\"", "ASSERT(!bError) failed\n"},
        {"ExtGlnsBias=\"1,2,3,4,5,6,7,8,9,10,11,12,13 14\"", "ASSERT(!bError) failed\n"},
    };
    for (const Case& c : cases) {
        ParseRun run = ParseLxl(c.attributes);
        // The recording Assert returns, so the parse goes on after the failure and reaches the
        // element again on the second pass. Hence two assertions, each with the place and the
        // failed condition in one text.
        ASSERT_EQ(run.callbacks.asserts.size(), 2u) << "read on both passes: " << c.attributes;
        EXPECT_NE(run.callbacks.asserts[0].find("LxTools xml_parser:"), std::string::npos);
        EXPECT_EQ(run.callbacks.AssertCount(c.assertion), 2) << c.attributes;
        // 9, 13, 700 and 0 are the values the block starts with.
        EXPECT_EQ(run.config.freqPlan, 9u) << "nothing stored";
        EXPECT_EQ(run.config.rfType, 13u);
        EXPECT_EQ(run.config.pmmPercentX10, 700);
        EXPECT_EQ(run.config.extGlnsBiasSet, 0);
    }
}

TEST(LxToolsLxl, glonass_biases_and_a_long_configuration_name) {
    ParseRun run = ParseLxl(
        "ExtGlnsBias=\"1.5,-2,3,4,5,6,7,8,9,10,11,12,13,0.25\" "
        "ConfigParameters=\"" +
        std::string(81, 'n') + "\"");
    EXPECT_EQ(run.config.extGlnsBiasSet, 1);
    EXPECT_FLOAT_EQ(run.config.extGlnsBias[0], 1.5f);
    // A sign is accepted, and index 13 below is the last of the fourteen values.
    EXPECT_FLOAT_EQ(run.config.extGlnsBias[1], -2.0f);
    EXPECT_FLOAT_EQ(run.config.extGlnsBias[13], 0.25f);
    EXPECT_STREQ(run.config.configName, "") << "a name longer than 80 characters is ignored";
}

TEST(LxToolsLxl, an_empty_value_stops_the_element) {
    ParseRun run = ParseLxl("DynMode=\"\" RfType=\"LX_RF_VR4700_REF\"");
    // RfType comes after the empty DynMode and is not read, so the starting value 13 stays.
    // LogFacMask and PlatformSpecificFlag, by contrast, accept an empty value.
    EXPECT_EQ(run.config.rfType, 13u);
    EXPECT_EQ(run.callbacks.Count("token parameter DynMode failed"), 2);
}

TEST(LxToolsLxl, features_take_booleans_and_the_last_one_wins) {
    ParseRun run(
        InRoot("<lxl_features EnableLowPowerPmm=\"true\" enable_low_power=\"false\"\n"
               "  EnableLowPowerPedestrian=\"1\" EnableFlightMode=\"0\"/>"));
    // EnableLowPowerPmm and enable_low_power write the same slot, so the later false wins. The
    // digits 1 and 0 count as booleans too.
    EXPECT_EQ(run.config.features[kFeatureLowPowerPmm], kLxToolsFeatureOff);
    EXPECT_EQ(run.config.features[kFeatureLowPowerDriving], kLxToolsFeatureOn);
    EXPECT_EQ(run.config.features[kFeatureFlightMode], kLxToolsFeatureOff);
    EXPECT_EQ(run.config.features[kFeatureStitching], kLxToolsFeatureUnset);
    ParseRun bad(InRoot("<lxl_features EnableStitching=\"maybe\" HighestElevation=\"true\"/>"));
    EXPECT_EQ(bad.config.features[kFeatureStitching], kLxToolsFeatureUnset);
    // The attribute itself is fine, but it follows the failed "maybe", which ended the element.
    EXPECT_EQ(bad.config.features[kFeatureHighestElevation], kLxToolsFeatureUnset);
}

TEST(LxToolsLxl, every_name_of_the_lists_is_known) {
    size_t count = 0;
    LxToolsLxlTable(&count);
    // Pins the size of the attribute table, so adding or removing a name means changing this
    // number.
    EXPECT_EQ(count, 104u);
    EXPECT_EQ(LxToolsRfTypeOfName("LX_RF_VR4770_SIP"), 13u);
    // Only attribute and element names ignore case. An unknown type name gives 0, which the parser
    // refuses with an assertion.
    EXPECT_EQ(LxToolsRfTypeOfName("lx_rf_vr4770_sip"), 0u) << "values match exactly";
    EXPECT_EQ(LxToolsFreqPlanOfName("FRQ_PLAN_10MHZ_2PPM_10MHZ_500PPB"), 46u);
    EXPECT_EQ(LxToolsLogFacMaskOf("LOG_DEV_CHIP"), 1u << 21);
}

}  // namespace
}  // namespace lxtools
