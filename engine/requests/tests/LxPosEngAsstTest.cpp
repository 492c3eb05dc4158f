/*
 * Feeds a whole position engine through its entry points for SBAS messages, GLONASS strings,
 * assistance blocks and integrity epochs, then reads the outcome from the managers its hub links
 * to. The fixture writes the platform flags into the settings before it creates the engine, so a
 * test that needs another device kind builds a new fixture. Order matters in several tests: a
 * position has to precede the SBAS mask, and a healthy string 2 has to precede string 1. The
 * stitcher's work is checked through text lines and panics recorded by the host.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/assistance/LxPeGlnEphMgr.h"
#include "engine/assistance/LxPeSvHealthMgr.h"
#include "engine/assistance/LxPeWaasMgr.h"
#include "engine/assistance/tests/GlnsFixture.h"
#include "engine/assistance/tests/SbasTestSupport.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxSettings.h"
#include "engine/requests/LxPosEng.h"
#include "engine/requests/tests/EngineTestHost.h"

namespace {

struct PosEngFixture {
    explicit PosEngFixture(uint32_t platformFlags = 0) {
        // The flags go in before the engine exists. Creating the engine in an initializer list
        // would run its constructor while the flags are still unset.
        settings.SetPlatformSpecificFlag(platformFlags);
        posEng = std::make_unique<LxPosEng>(nullptr, &settings, &pump, nullptr, 0);
    }
    void GiveAssistedPosition(double latDeg, double lonDeg) {
        LxPeReqStack block;
        block.pos = LxAsstPosRecord{latDeg, lonDeg, 70.0, 20000.0, 500.0};
        posEng->ApplyAsst(LxPeAsstItem::kPosition, block);
    }
    LxPeWaasMgr& Sbas() { return *posEng->Hub().Links().waas; }

    EngineTestHost host;
    LxSettings settings;
    LxHsmEventPump pump;
    // Declared last and so destroyed first: the engine was given the addresses of the settings and
    // the pump.
    std::unique_ptr<LxPosEng> posEng;
};

// A GLONASS string as the measurement engine hands it over.
LxMeTmDecodeInfo FromChip(const LxPeGlnsString& s, int fcn) {
    LxMeTmDecodeInfo info;
    // The channel number travels twice, offset by 59 and as a signed byte: channel 1 gives 60 and
    // 1, channel -7 gives 52 and 0xF9.
    info.value0 = static_cast<uint16_t>(fcn + 59);
    info.value1 = static_cast<uint8_t>(static_cast<int8_t>(fcn));
    for (int i = 0; i < 3; ++i) {
        info.values[i] = s.words[i];
    }
    return info;
}

}  // namespace

TEST(LxPosEng, sbas_messages_reach_the_grid_only_around_an_assisted_position) {
    PosEngFixture f;
    ASSERT_NE(f.posEng->Hub().Links().waas, nullptr);
    // Without a position the grid has no window: only GEO records are kept.
    f.posEng->SetSbasMsg(sbastest::FullMask(4, 1).m);
    EXPECT_FALSE(f.Sbas().IsOriginSet());
    EXPECT_EQ(f.Sbas().GetMsgCount(40), 0u);
    f.posEng->SetSbasMsg(sbastest::Type9(2700).m);
    EXPECT_NE(f.Sbas().GetGeoEph(40), nullptr);
    EXPECT_EQ(f.Sbas().GetMsgCount(40), 1u);

    f.GiveAssistedPosition(2.5, 2.5);
    // The mask sent before the position left the count at 0, so it has to be sent again. Cell (4,
    // 4) is then 0N 0E: from the origin at -20, four steps of 5 degrees lead to 0.
    f.posEng->SetSbasMsg(sbastest::FullMask(4, 1).m);
    EXPECT_TRUE(f.Sbas().IsOriginSet());
    EXPECT_EQ(f.Sbas().GetOriginLat(), -20.0);
    EXPECT_EQ(f.Sbas().GetOriginLon(), -20.0);
    EXPECT_EQ(f.Sbas().GetCell(4, 4).band, 4) << "0N 0E is in the window";
    sbastest::GiveDelays(f.Sbas(), {{sbastest::kEquator0, 80}});
    EXPECT_EQ(f.Sbas().GetCell(4, 4).delay, 80);
}

TEST(LxPosEng, filter_detections_reach_the_health_manager_of_the_device_kind) {
    struct Case {
        uint32_t platformFlags;
        uint8_t state;
    } cases[] = {
        {0, KF_SUSPECT},        // connected: a suspect until an integrity report
        {0x40000, QUARANTINE},  // unconnected: held out for three hours
    };
    for (const Case& c : cases) {
        PosEngFixture f(c.platformFlags);
        LxPeSvHealthMgr* health = f.posEng->Hub().Links().health;
        ASSERT_NE(health, nullptr);
        // Both expected states bar slot 7 from the filter. Slot 8 had no detection and must stay
        // usable.
        health->OnDetected(2, 7);
        EXPECT_EQ(health->GetState(2, 7), c.state) << c.platformFlags;
        EXPECT_FALSE(health->IsUsableByKf(2, 7));
        EXPECT_TRUE(health->IsUsableByKf(2, 8));
    }
}

TEST(LxPosEng, glonass_strings_reach_the_ephemeris_stitcher_and_bad_channels_are_dropped) {
    PosEngFixture f;
    // Enabled before the strings are sent, because the checks below search the lines the host has
    // collected.
    f.host.EnableZone(119);
    f.host.EnableZone(11);
    ASSERT_NE(f.posEng->Hub().Links().glnEph, nullptr);
    ASSERT_NE(f.posEng->Hub().Links().glnSvStatus, nullptr);
    LxPeGlnsString strings[4];
    glns::MakeStrings(glns::kR02, {}, strings);
    for (const LxPeGlnsString& s : strings) {
        f.posEng->SetGlnsString(FromChip(s, glns::kR02.fcn));
    }
    EXPECT_TRUE(f.host.HasLineContaining("GlnsEph(60)")) << "the four strings made a frame";
    EXPECT_TRUE(f.host.HasLineContaining("stitcher has ephemeris data"));

    // A channel number no table has room for.
    f.posEng->SetGlnsString(FromChip(strings[0], 9));
    // The words are those of a string already used above, so only the channel differs. The drop
    // leaves a line and raises no panic.
    EXPECT_TRUE(f.host.HasLineContaining("Glonass string of FCN 9 dropped"));
    EXPECT_TRUE(f.host.panics.empty());
}

TEST(LxPosEng, integrity_reports_and_epochs_drive_the_satellite_health) {
    PosEngFixture f(0x40000);  // unconnected: quarantines run out
    LxPeSvHealthMgr& health = *f.posEng->Hub().Links().health;
    // GLONASS slots 3 and 4 listed, slot 4 bad; GPS 1 listed and good.
    const uint32_t words[8] = {1u, 0, 0xCu, 0, 0, 0, 0x8u, 0};
    LxPeReqStack block;
    // Bit n-1 stands for satellite n: 0xC sets bits 2 and 3, slots 3 and 4, and 0x8 sets bit 3,
    // slot 4.
    std::memcpy(block.rti.bytes, words, sizeof(words));
    // The detection comes first, so that the report calling slot 3 good meets a quarantine already
    // running.
    health.OnDetected(2, 3);
    ASSERT_EQ(health.GetState(2, 3), QUARANTINE);
    f.posEng->ApplyAsst(LxPeAsstItem::kIntegrity, block);
    EXPECT_EQ(health.GetState(2, 4), BAD_BY_RTI);
    EXPECT_EQ(health.GetState(2, 3), QUARANTINE) << "a good report does not lift a quarantine";
    EXPECT_EQ(health.GetState(0, 1), SAT_USABLE);

    // The epochs count the quarantine down: after three hours it waits for
    // fresh decoded health.
    f.posEng->OnIntegrityEpoch(0);
    // Epoch times are in milliseconds. Three hours are 3 x 3600 x 1000 = 10800000, so this epoch
    // is one second short and the state must hold.
    f.posEng->OnIntegrityEpoch(10799000);
    EXPECT_EQ(health.GetState(2, 3), QUARANTINE);
    f.posEng->OnIntegrityEpoch(10800000);
    EXPECT_EQ(health.GetState(2, 3), BAD_BY_DCD);
}

TEST(LxPosEng, glonass_time_takes_string_1_of_a_channel_the_slot_map_holds_healthy) {
    for (const bool healthySeen : {true, false}) {
        PosEngFixture f;
        LxPeGlnsString s2;
        glns::PutBits(s2.words, 1, 4, 2);  // string 2, Bn clear
        LxPeGlnsString s1;
        glns::PutBits(s1.words, 1, 4, 1);
        glns::PutBits(s1.words, 9, 5, 3);  // tk 03:15
        glns::PutBits(s1.words, 14, 6, 15);
        LxMeTmDecodeInfo string1 = FromChip(s1, 1);
        string1.value2 = 1;
        // The same time of day as tk, in milliseconds: 3 x 3600000 + 15 x 60000 = 11700000.
        string1.value3 = 11700000;
        string1.timeS = 5000.0;  // the string's own time tag
        // String 2 with Bn clear is what marks the channel healthy. It must arrive before string 1
        // and on the same channel, or the time of day is not taken.
        if (healthySeen) {
            f.posEng->SetGlnsString(FromChip(s2, 1));
        }
        f.posEng->SetGlnsString(string1);
        EXPECT_EQ(f.posEng->GlnsTime().HasFlag(GlnsTimeMgr::kTod, GlnsTimeMgr::kSeen), healthySeen);
    }
}

TEST(LxPosEng, engine_feature_one_turns_the_ephemeris_stitcher_on) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        EngineTestHost host;
        LxSettings settings;
        settings.SetFeature(1, on);
        LxHsmEventPump pump;
        LxPosEng posEng(nullptr, &settings, &pump, nullptr, 0);
        EXPECT_EQ(posEng.Hub().GetGpsEphMgr().IsStitching(), on);
        EXPECT_EQ(posEng.Hub().GetQzssEphMgr().IsStitching(), on);
    }
}
