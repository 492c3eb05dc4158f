/*
 * Checks how name and value texts become fields of LxPeKfParams, through Apply for a single pair
 * and through ParseFrom for a whole LxSettings list. Tests that parse create a RecordingEngine
 * first, so that an assertion raised on the way lands in host.panics, where it can be counted.
 */
#include "engine/navigation/LxPeKfParams.h"

#include <gtest/gtest.h>

#include "engine/frame/LxSettings.h"
#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

bool Has(const LxSet96& set, uint32_t id) {
    return set.IsNotMember(id) == 0;
}

}  // namespace

TEST(LxPeKfParams, defaults_before_any_parameter) {
    LxPeKfParams p;
    EXPECT_EQ(p.maskAngleDeg, 15);
    EXPECT_EQ(p.nMins, 10);
    EXPECT_EQ(p.xtcEnable, 1);
    EXPECT_EQ(p.sensorUseMask, 0xFFFFFFFFu);
    EXPECT_EQ(p.endSatsCmdLms, 0xFFFFFFFFu);
    EXPECT_TRUE(p.removeSats.IsEmpty());
}

TEST(LxPeKfParams, malformed_values_assert_and_leave_the_field) {
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {
        {"MaskAngle", "abc"},   {"ChangeCphSign", "yes"}, {"Gyro_X", "2"},
        {"RemoveSats", "none"}, {"EndSatsCmdLms", "x1"},
    };
    for (const Case& c : cases) {
        // A new engine and new parameters for each case keep the panic count at exactly one and
        // the fields at their defaults.
        RecordingEngine engine;
        LxPeKfParams p;
        // True even for a value that cannot be parsed: the result tells that the name is known,
        // and only the panic reports the bad value.
        EXPECT_TRUE(p.Apply(c.name, c.value)) << c.name;
        ASSERT_EQ(engine.host.panics.size(), 1u) << c.name << "=" << c.value;
        EXPECT_NE(engine.host.panics[0].find("lxposeng/poscomp/lxpe_kf"), std::string::npos);
        EXPECT_EQ(p.maskAngleDeg, 15);
        EXPECT_EQ(p.changeCphSign, 0);
        EXPECT_EQ(p.sensorUseMask, 0xFFFFFFFFu);
        EXPECT_EQ(p.endSatsCmdLms, 0xFFFFFFFFu);
    }
}

TEST(LxPeKfParams, numbers_flags_and_unknown_names) {
    RecordingEngine engine;
    LxPeKfParams p;
    EXPECT_TRUE(p.Apply("MaskAngle", "0"));
    EXPECT_TRUE(p.Apply("NMins", "7"));
    EXPECT_TRUE(p.Apply("SBASDisable", "true"));
    EXPECT_TRUE(p.Apply("XtcEnable", "0"));
    EXPECT_TRUE(p.Apply("StartSatsCmdLms", "120000"));
    EXPECT_FALSE(p.Apply("maskangle", "3"));  // names are case-sensitive
    EXPECT_EQ(p.maskAngleDeg, 0);
    EXPECT_EQ(p.nMins, 7);
    EXPECT_EQ(p.sbasDisable, 1);
    EXPECT_EQ(p.xtcEnable, 0);
    EXPECT_EQ(p.startSatsCmdLms, 120000u);
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxPeKfParams, sv_list_takes_every_digit_run) {
    RecordingEngine engine;
    LxPeKfParams p;
    // Anything but a digit separates the numbers, so "x40" still gives 40.
    EXPECT_TRUE(p.Apply("RemoveSats", "3,17 x40"));
    EXPECT_EQ(p.removeSats.Count(), 3);
    EXPECT_TRUE(Has(p.removeSats, 3));
    EXPECT_TRUE(Has(p.removeSats, 17));
    EXPECT_TRUE(Has(p.removeSats, 40));
    EXPECT_TRUE(p.includeSats.IsEmpty());
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxPeKfParams, settings_apply_in_their_order) {
    RecordingEngine engine;
    LxSettings settings;
    settings.AddDbgParam("AllSensors", "false");
    settings.AddDbgParam("Gyro_Z", "true");
    settings.AddDbgParam("Unknown", "whatever");
    LxPeKfParams p;
    p.ParseFrom(settings);
    // "AllSensors" false empties the mask, then "Gyro_Z" sets 0x20; in the opposite order that bit
    // would be lost.
    EXPECT_EQ(p.sensorUseMask, 0x20u);
    EXPECT_TRUE(engine.host.panics.empty());

    LxSettings reversed;
    reversed.AddDbgParam("Gyro_Z", "true");
    reversed.AddDbgParam("NoSensors", "true");
    reversed.AddDbgParam("Accel_X", "false");
    LxPeKfParams q;
    q.ParseFrom(reversed);
    // Only bit 0, cleared by "Accel_X", is missing: "NoSensors" with "true" leaves the mask full.
    EXPECT_EQ(q.sensorUseMask, 0xFFFFFFFEu);
}
