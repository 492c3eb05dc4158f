#include "engine/chip/acq/LxMeSoMeasAidFilter.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/chip/tests/AcqMgrFixture.h"
#include "engine/chip/tests/SearchFixture.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/measurement/LxMeMeasAidFilter.h"
#include "engine/measurement/LxMeMkf.h"
#include "engine/measurement/LxMeWinMgr.h"

namespace {

// The search objects' view over the real aid filter, at the target time the
// acquisition manager gives; the host keeps every engine assertion.
class LxMeSoMeasAidFilterTest : public ::testing::Test {
  protected:
    LxMeSoMeasAidFilterTest() {
        utils.SetLogPriMask(0xFFFFFFFFu);
        filter = LxMeMeasAidFilter::Create(&posEng, nullptr, 0, 0, nullptr);
        acqMgr.targetMs = 5000;
    }
    ~LxMeSoMeasAidFilterTest() override { LxMeMeasAidFilter::Destroy(nullptr); }

    // A tracking measurement of an SV at a time, with its level.
    static LxMeDspMeas Meas(uint8_t sv, uint8_t channel, double timeS, float dbm) {
        LxMeDspMeas m;
        m.Reset(sv);
        m.channel = channel;
        m.mode = LxMeDspMeas::TRK_POSTBIT;
        m.SetFlag(LxMeDspMeas::kTimeValid, true);
        m.timeS = timeS;
        m.signalStrengthDbm = dbm;
        m.SetFlag(LxMeDspMeas::kSignalStrengthValid, true);
        m.cnoDbHz = dbm + 170.0f;
        m.SetFlag(LxMeDspMeas::kCnoValid, true);
        m.doppler = 1e-6;
        m.dopplerUnc = 1e-9;
        m.SetFlag(LxMeDspMeas::kDopplerValid, true);
        return m;
    }

    // Aiding of one GPS SV whose time offset and Doppler are known to the
    // given uncertainties, the receiver's time to 0.1 us, and the oscillator
    // to its given uncertainty.
    void Aid(uint8_t sv, double timeUncS, double oscUnc) {
        LxMeSatAidSet set;
        set.refLms = acqMgr.targetMs;
        set.weekTimeS = 100000.0;
        set.weekTimeUncS = 1e-7;
        LxMeSatAid& a = set.entries[0];
        a.svId = sv;
        a.statusFlags.Add(1);
        a.statusFlags.Add(4);
        a.rxTimeOffsetS = -0.072;
        a.rxTimeOffsetUncS = timeUncS;
        a.doppler = 1e-6;
        a.dopplerUnc = 1e-9;
        filter->SetSatAidInfo(set);
        filter->SetOscOffsAiding(acqMgr.targetMs, 0.0f, static_cast<float>(oscUnc));
    }

    class TargetAcqMgr : public SoAcqMgrDouble {
      public:
        uint32_t GetTargetTimeLms() override { return targetMs; }
        uint32_t targetMs = 0;
    };

    BringUpHost host;
    LxUtils utils{&host};
    AcqPosEng posEng;
    TargetAcqMgr acqMgr;
    LxMeMeasAidFilter* filter = nullptr;
};

}  // namespace

TEST_F(LxMeSoMeasAidFilterTest, a_measurement_reaches_the_svs_state_and_its_level) {
    LxMeSoMeasAidFilter v(filter, &acqMgr);
    float dbm = 0.0f;
    EXPECT_FALSE(v.GetSvSignalLevel(9, &dbm)) << "no state before a measurement";
    EXPECT_EQ(v.SetDSPMeas(Meas(9, 4, 5.0, -141.5f)), 1);
    const LxMeDspMeas* state = filter->GetSvMeasState(9);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->channel, 4);
    ASSERT_TRUE(v.GetSvSignalLevel(9, &dbm));
    EXPECT_FLOAT_EQ(dbm, -141.5f);
    EXPECT_TRUE(host.panics.empty());
}

// A child's measurement waits in the SV's duplicate buffer until the parent
// takes it; freeing or transferring a buffer that is not held asserts
// nothing and does nothing.
TEST_F(LxMeSoMeasAidFilterTest,
       a_secondary_measurement_waits_in_the_buffer_until_the_parent_takes_it) {
    LxMeSoMeasAidFilter v(filter, &acqMgr);
    v.FreeDupMeas(12);
    EXPECT_FALSE(v.TransferMeasToParent(12));
    EXPECT_FALSE(v.HasDupMeas(12));
    EXPECT_EQ(v.GetSecondaryMeas(12), nullptr);

    ASSERT_TRUE(v.AllocDupMeas(12));
    EXPECT_TRUE(v.HasDupMeas(12));
    v.SetSecondaryMeas(Meas(12, 6, 5.0, -150.0f));
    const LxMeDspMeas* kept = v.GetSecondaryMeas(12);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->channel, 6);
    EXPECT_EQ(filter->GetSvMeasState(12), nullptr) << "the SV's own state is not touched";

    ASSERT_TRUE(v.TransferMeasToParent(12));
    EXPECT_FALSE(v.HasDupMeas(12)) << "the buffer went back with the transfer";
    float dbm = 0.0f;
    ASSERT_TRUE(v.GetSvSignalLevel(12, &dbm));
    EXPECT_FLOAT_EQ(dbm, -150.0f);
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(LxMeSoMeasAidFilterTest, duplicate_buffers_run_out_after_nine_satellites) {
    LxMeSoMeasAidFilter v(filter, &acqMgr);
    for (uint8_t sv = 1; sv <= LxMeMsmtMgr::kDuplicates; ++sv) {
        EXPECT_TRUE(v.AllocDupMeas(sv)) << int(sv);
    }
    EXPECT_FALSE(v.AllocDupMeas(20));
    // A secondary measurement finds no buffer either and is dropped.
    v.SetSecondaryMeas(Meas(20, 1, 5.0, -140.0f));
    EXPECT_EQ(v.GetSecondaryMeas(20), nullptr);
    v.FreeDupMeas(3);
    EXPECT_TRUE(v.AllocDupMeas(20));
    EXPECT_TRUE(host.panics.empty());
}

// Aiding good for tracking: code within a chip and Doppler within 20 ppb
// at the acquisition manager's target time.
TEST_F(LxMeSoMeasAidFilterTest, aiding_is_good_for_tracking_only_within_a_chip_and_20_ppb) {
    struct Case {
        const char* name;
        double timeUncS;
        double oscUnc;
        bool good;
    };
    const Case cases[] = {
        {"0.1 chip, 2 ppb", 1e-7, 1e-9, true},
        {"3 chips, 2 ppb", 3e-6, 1e-9, false},
        {"0.1 chip, 50 ppb", 1e-7, 5e-8, false},
    };
    for (const Case& c : cases) {
        LxMeMeasAidFilter::Destroy(nullptr);
        filter = LxMeMeasAidFilter::Create(&posEng, nullptr, 0, 0, nullptr);
        LxMeSoMeasAidFilter v(filter, &acqMgr);
        EXPECT_FALSE(v.IsAidingGood(5)) << c.name << ": nothing without aiding";
        Aid(5, c.timeUncS, c.oscUnc);
        EXPECT_EQ(v.IsAidingGood(5), c.good) << c.name;
        EXPECT_FALSE(v.IsAidingGood(6)) << c.name << ": another SV has no aiding";
    }
}

// The window the search objects read carries the bit-timing flags of the
// filter's window; the channel a task starts on shows in the epoch's set
// with that window until the task ends.
TEST_F(LxMeSoMeasAidFilterTest,
       an_aided_window_gives_the_bit_time_and_a_started_channel_its_entry) {
    LxMeSoMeasAidFilter v(filter, &acqMgr);
    LxMeSoWindowInfo info;
    ASSERT_TRUE(v.GetAcqWindow(5, &info));
    EXPECT_EQ(info.flags & LxMeSoWindowInfo::kTimetagBitAligned, 0u) << "nothing known of it";
    Aid(5, 1e-7, 1e-9);
    ASSERT_TRUE(v.GetAcqWindow(5, &info));
    EXPECT_NE(info.flags & LxMeSoWindowInfo::kTimetagBitAligned, 0u);
    EXPECT_LT(info.timeUncS, 1e-6f);

    v.SetChannelAlgorithm(7, 5, 23, acqMgr.targetMs);
    filter->MsmtsComplete(acqMgr.targetMs, 1000, true, false, true, -200.0f, false);
    const LxMeMsmtSet& set = filter->GetMsmtSet();
    EXPECT_EQ(set.meas[0].svId, 5);
    EXPECT_EQ(set.meas[0].secondId, 7);
    EXPECT_TRUE(set.meas[0].Has(LxMeSigMeas::kPlaceholder));
    EXPECT_EQ(set.meas[0].meByte, 23);

    v.SetChannelAlgorithm(7, 5, 0, 0.0);
    filter->MsmtsComplete(acqMgr.targetMs + 1000, 1000, true, false, true, -200.0f, false);
    EXPECT_NE(filter->GetMsmtSet().meas[0].svId, 5) << "the ended channel left the set";
    EXPECT_TRUE(host.panics.empty());
}

// A satellite tracked on a cold start has no aiding; its bit edge comes from
// its own measurement, and the search object must see it as known.
TEST_F(LxMeSoMeasAidFilterTest, a_measured_bit_edge_is_known_without_aiding) {
    LxMeSoMeasAidFilter v(filter, &acqMgr);
    LxMeDspMeas m = Meas(9, 4, acqMgr.targetMs / 1000.0, -130.0f);
    m.SetFlag(LxMeDspMeas::kCodePeakValid, true);
    m.codePhaseUncS = 1e-8f;
    m.SetFlag(LxMeDspMeas::kBitMeasured, true);
    m.SetFlag(LxMeDspMeas::kBitLock, true);
    v.SetDSPMeas(m);
    LxMeSoWindowInfo info;
    ASSERT_TRUE(v.GetAcqWindow(9, &info));
    EXPECT_NE(info.flags & LxMeSoWindowInfo::kTimetagBitAligned, 0u);
    EXPECT_NE(info.flags & LxMeSoWindowInfo::kMeasuredBitTiming, 0u);
    EXPECT_TRUE(host.panics.empty());
}

// What the tracking tasks read of the window manager: the SVs it holds
// aiding for and its factory-test latch, which a test of one or two aided SVs
// sets.
TEST_F(LxMeSoMeasAidFilterTest, the_window_managers_aided_set_and_factory_latch) {
    LxMeSoMeasAidFilter v(filter, &acqMgr);
    EXPECT_TRUE(v.GetWinSvSet().IsEmpty());
    EXPECT_FALSE(v.LatchWinFlagA());
    LxMeSigAid test;
    test.count = 1;
    test.entries[0].svId = 5;
    test.entries[0].flags = 1;  // the test type
    filter->SetSignalAiding(test);
    EXPECT_FALSE(v.LatchWinFlagA()) << "no SV aided yet";
    Aid(5, 1e-7, 1e-9);
    EXPECT_EQ(v.GetWinSvSet().IsNotMember(5), 0);
    EXPECT_TRUE(v.LatchWinFlagA());
    EXPECT_TRUE(host.panics.empty());
}

// Fine time for a GLONASS satellite needs its string start decoded against
// aiding that holds the time within a millisecond; without a string timing
// no wipe-off pattern is known.
TEST_F(LxMeSoMeasAidFilterTest, glonass_fine_time_and_frame_data_come_from_the_real_managers) {
    LxMeMeasAidFilter::Destroy(nullptr);
    LxMeWinMgr win;
    filter = LxMeMeasAidFilter::Create(&posEng, nullptr, 0, 0, &win);
    LxMeSoMeasAidFilter v(filter, &acqMgr);
    constexpr uint8_t kSv = 55;
    constexpr uint32_t kAtMs = 5000;
    LxMeClkMod osc;
    osc.flags.Add(LxMeClkMod::kOscKnown);
    osc.timeTagMs = kAtMs;
    osc.oscOffsetUnc = 1e-8;
    win.GetClkModMgr()->SetClkModFromPe(kAtMs, osc);
    LxMeSatAidSet set;
    set.refLms = kAtMs;
    set.weekTimeS = 100.0;
    set.weekTimeUncS = 5e-6;
    set.dayTimeS = 200.0;
    set.dayTimeUncS = 5e-6;
    LxMeSatAid& a = set.entries[0];
    a.svId = kSv;
    a.statusFlags.Add(1);
    a.statusFlags.Add(4);
    a.rxTimeOffsetS = 0.0712345;
    a.rxTimeOffsetUncS = 5e-6;
    a.doppler = 1e-6;
    a.dopplerUnc = 1e-8;
    filter->SetSatAidInfo(set);
    win.GetMkf()->SetOscillator(kAtMs, 0.0, 1e-22);
    LxSet32 nav;
    for (uint32_t flag : {LxMeSkfCore::kSubEpoch, LxMeSkfCore::kBit, LxMeSkfCore::kNav}) {
        nav.Add(flag);
    }
    win.GetMkf()->Gps().BiasUpdate(kAtMs, 0.001, 1e-14, nav);

    EXPECT_FALSE(v.HasFineTimeAid(kSv, kAtMs)) << "no string start decoded";
    win.SetTMDecodeInfo(kSv, 4.5, 1);
    EXPECT_TRUE(v.HasFineTimeAid(kSv, kAtMs));
    EXPECT_FALSE(v.HasFineTimeAid(kSv, kAtMs + 70000)) << "a decode a minute old";

    uint32_t out[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(v.SetFrameData(kSv, 1000, 0, out), 0);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[4], 0u);
    uint32_t gps[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(v.SetFrameData(5, 1000, 0, gps), 0) << "GPS frames give no wipe-off pattern";
    EXPECT_EQ(gps[0], 0u);
    EXPECT_TRUE(host.panics.empty());
    LxMeMeasAidFilter::Destroy(nullptr);
    filter = LxMeMeasAidFilter::Create(&posEng, nullptr, 0, 0, nullptr);
}

// The tasks' motion flags follow the classifier: static until driving, a
// train or flight is recorded, high speed above 17.78 m/s.
TEST_F(LxMeSoMeasAidFilterTest, user_motion_follows_the_classifier) {
    struct Case {
        uint32_t speedMps;
        bool userStatic;
        bool highSpeed;
    };
    const Case cases[] = {{0, true, false}, {10, false, false}, {25, false, true}};
    for (const Case& c : cases) {
        LxMeMeasAidFilter::Destroy(nullptr);
        filter = LxMeMeasAidFilter::Create(&posEng, nullptr, 0, 0, nullptr);
        LxMeSoMeasAidFilter v(filter, &acqMgr);
        EXPECT_TRUE(v.IsUserStatic()) << c.speedMps << " m/s: nothing classified yet";
        EXPECT_FALSE(v.IsHighSpeed()) << c.speedMps << " m/s: nothing classified yet";
        filter->SetUserDynamicLimits(c.speedMps, 0.0f);
        for (uint32_t s = 10; s < 14; ++s) {
            filter->SetHeartbeatTime(s, s, s);
            filter->MsmtsComplete(s * 1000, 1000, true, false, true, -200.0f, false);
        }
        EXPECT_EQ(v.IsUserStatic(), c.userStatic) << c.speedMps << " m/s";
        EXPECT_EQ(v.IsHighSpeed(), c.highSpeed) << c.speedMps << " m/s";
    }
}

// A GLONASS track's epoch count comes from the SV's measurement; an SV
// without one has none.
TEST_F(LxMeSoMeasAidFilterTest, the_glonass_epoch_comes_from_the_svs_measurement) {
    LxMeSoMeasAidFilter v(filter, &acqMgr);
    uint32_t epoch = 0;
    EXPECT_FALSE(v.GetGlnsEpoch(60, 5000.0, &epoch));
    LxMeDspMeas m = Meas(60, 3, 5.0, -140.0f);
    m.epochCount = 123400;
    m.SetFlag(LxMeDspMeas::kEpochCountValid, true);
    v.SetDSPMeas(m);
    ASSERT_TRUE(v.GetGlnsEpoch(60, 5000.0, &epoch));
    EXPECT_EQ(epoch, 123400u);
    EXPECT_FALSE(v.GetGlnsEpoch(61, 5000.0, &epoch));
    EXPECT_TRUE(host.panics.empty());
}
