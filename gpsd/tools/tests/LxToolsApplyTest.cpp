/*
 * Checks which calls LxToolsApplyConfig makes from a configuration block, with which values and in
 * which order. A recording target implements both the settings and the engine interface, so
 * passing it twice puts the calls of both into one ordered list. The tests apply a default block,
 * then a block parsed from XML with many options set, and last a block that goes through the
 * adapter into a real LxSettings object, whose getters are read back.
 */
#include "gpsd/tools/LxToolsApply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/frame/LxSettings.h"
#include "gpsd/tools/tests/ToolsTestSupport.h"

namespace lxtools {
namespace {

// Records every engine and settings call, in order, as text.
class RecordingTarget : public ILxToolsSettings, public ILxToolsEngine {
  public:
    void SetRfType(uint32_t v) override { Add("SetRfType " + N(v)); }
    void SetFreqPlan(uint32_t v) override { Add("SetFreqPlan " + N(v)); }
    void SetPmmPercent(uint16_t v) override { Add("SetPmmPercent " + N(v)); }
    void SetRfAttenuation(uint32_t v) override { Add("SetRfAttenuation " + N(v)); }
    void SetPadNum(uint8_t v) override { Add("SetPadNum " + N(v)); }
    void SetLogPriMask(uint32_t v) override { Add("SetLogPriMask " + N(v)); }
    void SetLogFacMask(uint32_t v) override { Add("SetLogFacMask " + N(v)); }
    void SetDynMode(uint32_t v) override { Add("SetDynMode " + N(v)); }
    void SetFeature(uint32_t i, bool on) override { Add("SetFeature " + N(i) + " " + N(on)); }
    void SetWarmStandbyTimeoutsMs(uint32_t a, uint32_t b) override {
        Add("SetWarmStandbyTimeoutsMs " + N(a) + " " + N(b));
    }
    void SetNvmemWritePeriodMs(uint32_t v) override { Add("SetNvmemWritePeriodMs " + N(v)); }
    void SetAsstFlags(uint32_t v) override { Add("SetAsstFlags " + N(v)); }
    void SetCountInOffsetPpb(int16_t v) override { Add("SetCountInOffsetPpb " + N(v)); }
    void SetBurstMode(uint8_t f, uint8_t a, uint8_t b) override {
        Add("SetBurstMode " + N(f) + " " + N(a) + " " + N(b));
    }
    // The name is appended as a C string, so it must not be null.
    void SetName(const char* name) override { Add(std::string("SetName ") + name); }
    void SetXeoRuxeQaTest() override { Add("SetXeoRuxeQaTest"); }
    void SetFarStart(bool e, uint32_t a, uint32_t b, uint32_t c, uint32_t d) override {
        Add("SetFarStart " + N(e) + " " + N(a) + " " + N(b) + " " + N(c) + " " + N(d));
    }
    void SetPlatformSpecificFlag(uint32_t v) override { Add("SetPlatformSpecificFlag " + N(v)); }
    // Records the last of the fourteen table values, which shows that the table was filled to its
    // end, and the separate constant. The casts to int drop any fraction.
    void SetExtGlnsBias(const float* t, float c) override {
        Add("SetExtGlnsBias " + N(static_cast<int>(t[13])) + " " + N(static_cast<int>(c)));
    }
    void SetWait4UserTimeoutMs(uint32_t v) override { Add("SetWait4UserTimeoutMs " + N(v)); }
    // std::to_string prints six decimals, which is why the expected text is "4.000000".
    void SetDoubleParam(double v) override { Add("SetDoubleParam " + std::to_string(v)); }
    // Bytes 4 and 5 are joined as a 16-bit number with the low byte first: 0x27 and 0x06 give
    // 0x0627, which is 1575. The block must hold at least nine bytes, since byte 8 is read too.
    void SetMeParamBlock(const uint8_t* b) override {
        Add("SetMeParamBlock " + N(b[0]) + " " + N(b[1]) + " " + N(b[4] | b[5] << 8) + " " +
            N(b[8]));
    }
    void SetMeParamA(uint8_t v) override { Add("SetMeParamA " + N(v)); }
    void SetMeParamB(uint8_t e, uint32_t v) override { Add("SetMeParamB " + N(e) + " " + N(v)); }
    void SetMode3(uint32_t m, uint8_t a, uint8_t b) override {
        Add("SetMode3 " + N(m) + " " + N(a) + " " + N(b));
    }
    void EnablePowerSave(uint8_t on) override { Add("EnablePowerSave " + N(on)); }
    void SetPpsSettings(uint8_t e, int32_t o, uint32_t w, uint32_t u, uint32_t d) override {
        Add("SetPpsSettings " + N(e) + " " + N(o) + " " + N(w) + " " + N(u) + " " + N(d));
    }
    void SetFlightMode(uint8_t on) override { Add("SetFlightMode " + N(on)); }
    // Only the count of list 1 is recorded, not its entries.
    void SetAidMask(const LxToolsAidMaskArea& area) override {
        Add("SetAidMask " + N(area.lists[1].count));
    }

    // One list serves both interfaces, so the order between settings calls and engine calls is
    // kept as well.
    std::vector<std::string> calls;

  private:
    template <typename T>
    static std::string N(T value) {
        // Converting to long long first gives all integer types the same output: true prints as 1,
        // an 8-bit value as a number and not a character, and -120 keeps its sign.
        return std::to_string(static_cast<long long>(value));
    }
    void Add(const std::string& call) { calls.push_back(call); }
};

TEST(LxToolsApply, a_default_block_passes_only_the_unconditional_values) {
    LxToolsConfig config;
    RecordingTarget target;
    // The log target may be null; the values are applied without log lines.
    LxToolsApplyConfig(config, target, target, nullptr);
    // Comparing the whole list also proves what is absent: options that were never set, such as
    // the attenuation, the features or the PPS values, cause no call, so the engine keeps its own
    // values for them.
    EXPECT_EQ(target.calls,
              (std::vector<std::string>{
                  "SetRfType 13", "SetFreqPlan 9", "SetPmmPercent 700", "SetLogPriMask 0",
                  "SetLogFacMask 5", "SetFarStart 1 10800 180 45 4", "SetWait4UserTimeoutMs 16000",
                  "SetDoubleParam 4.000000", "SetMeParamBlock 0 3 0 0", "SetMeParamA 0",
                  "SetMeParamB 0 0", "SetMode3 1 17 19"}));
}

TEST(LxToolsApply, a_full_block_is_applied_in_the_engine_order) {
    // The attributes differ from the call order in places, so the expected list shows that the
    // order comes from LxToolsApplyConfig and not from the XML.
    testing::ParseRun run(testing::InRoot(
        "<lxl RfType=\"LX_RF_VR4810_SIP\" FrqPlan=\"FRQ_PLAN_26MHZ_2PPM\" PmmPercent=\"40\"\n"
        " RfAtt=\"LX_RF_ATT_6DB\" PadNum=\"2\" LogPriMask=\"LOG_ERR\" LogFacMask=\"LOG_NMEA\"\n"
        " DynMode=\"DYN_PEDESTRIAN\" WarmStandbyTimeout1Seconds=\"5\" "
        "NvmemWritePeriodMs=\"60000\"\n"
        " CountInOffsetPpb=\"-120\" BurstMode=\"true,3,4\" ConfigParameters=\"lab\"\n"
        " XeoRuxeQatest=\"true\" PpsEnable=\"true\" PpsOffsetNs=\"50\" PpsWidthNs=\"1000\"\n"
        " PlatformSpecificFlag=\"PSF_ENABLE_LSQ\" asst_ignore_alm=\"true\"\n"
        " ExtGlnsBias=\"1,2,3,4,5,6,7,8,9,10,11,12,13,14\" Wait4UserTimeoutSeconds=\"3\"\n"
        " FlowControl=\"SW,0x11,0x13\"/>\n"
        "<lxl_features EnableLowPowerPmm=\"true\" EnableLowPowerEls=\"false\"\n"
        " EnableLowPowerTestMode=\"true\" EnableLowPowerExt=\"true\" EnableLowPowerGlolp=\"true\"\n"
        " EnableLowPowerDriving=\"true\" EnablePropagate1s=\"true\" EnableStitching=\"true\"\n"
        " EnableFalseAlarms=\"false\" EnableHahmMode=\"true\" HighestElevation=\"true\"\n"
        " EnableFlightMode=\"false\" EnableXeoUpdateCalibration=\"true\"/>\n"
        "<notch_filter Freq=\"1575\" Mode=\"glonass\" LoopCoefficient=\"5\"/>\n"
        "<agc_freeze Value=\"42\"/>"));
    // Stops here if the XML did not parse cleanly, since comparing the calls of a half-read block
    // would only give misleading failures.
    ASSERT_TRUE(run.callbacks.Errors().empty());
    // The aid mask is filled in by hand after parsing. With a count of 2 the SetAidMask call
    // appears, which the default block does not make.
    run.config.aidMask.lists[1].count = 2;
    RecordingTarget target;
    testing::RecordingCallbacks log;
    LxToolsApplyConfig(run.config, target, target, &log);
    // Units change on the way: PmmPercent 40 arrives as 400, 5 seconds as 5000 ms and 3 seconds as
    // 3000 ms. Values not given, such as the second standby timeout, arrive as 0. Features set to
    // false are passed on too, as "SetFeature 10 0" shows, because an explicit false differs from
    // an option left out. The features do not follow their numbers, and SetName is expected twice,
    // so sorting or merging calls breaks this test.
    EXPECT_EQ(target.calls, (std::vector<std::string>{"SetRfType 20",
                                                      "SetFreqPlan 14",
                                                      "SetPmmPercent 400",
                                                      "SetRfAttenuation 6",
                                                      "SetPadNum 2",
                                                      "SetLogPriMask 15",
                                                      "SetLogFacMask 4",
                                                      "SetDynMode 1",
                                                      "EnablePowerSave 1",
                                                      "SetFeature 10 0",
                                                      "SetFeature 7 1",
                                                      "SetFeature 5 1",
                                                      "SetFeature 9 1",
                                                      "SetFeature 11 1",
                                                      "SetFeature 4 1",
                                                      "SetWarmStandbyTimeoutsMs 5000 0",
                                                      "SetFeature 1 1",
                                                      "SetFeature 2 0",
                                                      "SetFeature 3 1",
                                                      "SetFeature 6 1",
                                                      "SetNvmemWritePeriodMs 60000",
                                                      "SetAsstFlags 32",
                                                      "SetCountInOffsetPpb -120",
                                                      "SetBurstMode 1 3 4",
                                                      "SetName lab",
                                                      "SetXeoRuxeQaTest",
                                                      "SetPpsSettings 1 50 1000 0 0",
                                                      "SetFlightMode 0",
                                                      "SetFarStart 1 10800 180 45 4",
                                                      "SetPlatformSpecificFlag 4096",
                                                      "SetFeature 8 1",
                                                      "SetExtGlnsBias 14 0",
                                                      "SetWait4UserTimeoutMs 3000",
                                                      "SetDoubleParam 4.000000",
                                                      "SetName lab",
                                                      "SetAidMask 2",
                                                      "SetMeParamBlock 2 5 1575 0",
                                                      "SetMeParamA 1",
                                                      "SetMeParamB 1 42",
                                                      "SetMode3 2 17 19"}));
    // With a log target, the standby timeouts and the assistance flags are logged with the
    // converted values, 5000 ms and 0x20; the other calls leave no line.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"LxSettings::SetWarmStandbyTimeoutsMs(5000, 0)\n",
                                        "LxSettings::SetAsstFlags(0x00000020)\n"}));
}

TEST(LxToolsApply, the_engine_settings_receive_the_block_through_the_adapter) {
    testing::ParseRun run(testing::InRoot(
        "<lxl RfType=\"LX_RF_VR4710_REF\" FrqPlan=\"FRQ_PLAN_26MHZ_2PPM_26MHZ_100PPB\"\n"
        " PmmPercent=\"55\" RfAtt=\"LX_RF_ATT_3DB\" PadNum=\"7\" ConfigParameters=\"bench\"\n"
        " Wait4UserTimeoutSeconds=\"9\" FlowControl=\"SW,0x11,0x13\"/>\n"
        "<lxl_features EnableStitching=\"false\" EnableFalseAlarms=\"true\"/>"));
    LxSettings settings;
    // The adapter works on the settings object it is given, so that object must outlive it;
    // declaring settings first ensures this.
    LxToolsSettingsAdapter adapter(settings);
    // The engine side has a recorder of its own here, so the check at the end can tell engine
    // calls from settings.
    RecordingTarget engine;
    LxToolsApplyConfig(run.config, engine, adapter, nullptr);
    EXPECT_EQ(settings.GetRfType(), 3u);
    EXPECT_EQ(settings.GetFreqPlan(), 28u);
    // This frequency plan names two clocks, and the settings object reports that from the plan
    // value 28.
    EXPECT_TRUE(settings.HasTwoClocks());
    // The getter writes four values, so the array needs room for all of them; only the first is
    // checked, 55 * 10 = 550.
    uint16_t pmm[4] = {};
    settings.GetFourValues(pmm);
    EXPECT_EQ(pmm[0], 550);
    EXPECT_EQ(settings.GetRfGainDb(), 3);
    EXPECT_EQ(settings.GetOptionA(), 7);
    EXPECT_STREQ(settings.GetName(), "bench");
    // Nine seconds are stored as 9000 ms.
    EXPECT_EQ(settings.GetOptionD(), 9000u);
    EXPECT_DOUBLE_EQ(settings.GetSignalOffsetDb(), 4.0);
    // The software flow control entry gives mode 2, where a default block gives 1, and its first
    // character 0x11 is read back as 17.
    EXPECT_EQ(settings.GetMode3(), 2u);
    EXPECT_EQ(settings.GetMode3A(), 17);
    // Being configured and being enabled are separate. EnableStitching is false in the XML, yet
    // feature 1 counts as configured because it was given a value; feature 3 was not mentioned and
    // stays out of the set.
    EXPECT_TRUE(!settings.GetConfiguredFeatures().IsNotMember(1));
    EXPECT_TRUE(settings.IsFeatureEnabled(2));
    EXPECT_TRUE(settings.GetConfiguredFeatures().IsNotMember(3)) << "never configured";
    // Every value in this block goes through the settings interface, so the engine recorder must
    // stay empty.
    EXPECT_TRUE(engine.calls.empty());
}

}  // namespace
}  // namespace lxtools
