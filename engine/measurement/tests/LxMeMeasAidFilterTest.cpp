/*
 * Runs the measurement filter against a recording position engine and a window manager that
 * answers from tables. Reports enter through SetDSPMeas, MsmtsComplete closes an epoch and hands
 * the collected set to the position engine, and other calls pass clock, aiding and power data on
 * to the doubles. The filter is a single shared instance: Create returns the living one if there
 * is one, so every test has to end with Destroy or the next would work with stale doubles. The
 * last tests pass no window manager and check the one the filter then uses.
 */
#include "engine/measurement/LxMeMeasAidFilter.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/measurement/tests/MeasTestDoubles.h"

namespace {

class AidFilterTest : public ::testing::Test {
  protected:
    // Runs before the members are destroyed, so the filter goes while the doubles it points to
    // still exist. It also runs after tests that have destroyed the filter themselves, so Destroy
    // must accept that there is none.
    ~AidFilterTest() override { LxMeMeasAidFilter::Destroy(nullptr); }

    void Report(uint8_t sv, double timeS) {
        LxMeDspMeas r = TrackReport(sv, timeS);
        filter->SetDSPMeas(r);
    }

    RecordingEngine engine;
    RecordingPosEng posEng;
    TableWinMgr win;
    // Must stay the last member: its initializer needs the engine in place and the addresses of
    // posEng and win.
    LxMeMeasAidFilter* filter = LxMeMeasAidFilter::Create(&posEng, nullptr, 0, 0, &win);
};

TEST_F(AidFilterTest, epoch_end_delivers_the_set_to_the_position_engine) {
    Report(3, 4.999);
    Report(7, 5.0);
    EXPECT_EQ(filter->MsmtsComplete(5000, 1000, true, false, true, -200.0f, false), 1);
    ASSERT_EQ(posEng.sets.size(), 1u);
    const LxMeMsmtSet& set = posEng.sets[0];
    // Both reports belong to the epoch ending at 5000 ms: the one at 4.999 s just before it and
    // the one at 5.0 s exactly on it.
    EXPECT_EQ(set.lms, 5000u);
    EXPECT_EQ(set.meas[0].svId, 3);
    EXPECT_EQ(set.meas[1].svId, 7);
    // The entry after the last satellite holds this marker, which ends the list.
    EXPECT_EQ(set.meas[2].svId, LX_ME_NO_SV);
    EXPECT_EQ(filter->GetMsmtSet().meas[1].svId, 7);
    EXPECT_EQ(win.mkf.noMeas, std::vector<uint32_t>{5000});  // no aiding: nothing fed
    EXPECT_EQ(win.dynamicsUpdates, 1);

    // An epoch that is not due gives no set but still ends the manager's epoch.
    filter->MsmtsComplete(6000, 1000, false, false, true, -200.0f, false);
    EXPECT_EQ(posEng.sets.size(), 1u);
    // 6500 - 6000: the epoch was closed at 6000 although no set went out for it.
    EXPECT_EQ(filter->GetMsmtMgr().GetMsSinceComplete(6500), 500);
}

TEST_F(AidFilterTest, a_threshold_above_the_epoch_level_takes_the_code_peaks_off) {
    Report(3, 5.0);  // -130 dBm
    filter->MsmtsComplete(5000, 1000, true, false, true, -120.0f, false);
    // The report's -130 dBm is below the threshold of -120, so the set is still delivered but its
    // peak is not valid. With -140 the same level passes.
    EXPECT_FALSE(posEng.sets.back().meas[0].Has(LxMeSigMeas::kCodePeakValid));
    Report(3, 6.0);
    filter->MsmtsComplete(6000, 1000, true, false, true, -140.0f, false);
    EXPECT_TRUE(posEng.sets.back().meas[0].Has(LxMeSigMeas::kCodePeakValid));
}

TEST_F(AidFilterTest, reset_zero_clears_every_satellite_and_reset_n_only_that_one) {
    for (uint8_t sv : {3, 4, 5}) {
        Report(sv, 1.0);
    }
    // A reset has to clear two places, the satellite's slot and the report kept by the holder. If
    // one stayed, old data could come back in a later epoch.
    EXPECT_EQ(filter->Reset(4), 0);
    EXPECT_FALSE(filter->HasMeasSlot(4));
    EXPECT_TRUE(filter->HasMeasSlot(3));
    EXPECT_EQ(filter->GetHolder().FindReport(4), nullptr);
    EXPECT_NE(filter->GetHolder().FindReport(5), nullptr);
    // 0 is not a satellite number here but stands for all of them.
    filter->Reset(0);
    for (uint8_t sv : {3, 5}) {
        EXPECT_FALSE(filter->HasMeasSlot(sv));
        EXPECT_EQ(filter->GetHolder().FindReport(sv), nullptr);
    }
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST_F(AidFilterTest, second_create_returns_the_first_and_outside_storage_is_refused) {
    unsigned char storage[16];
    EXPECT_EQ(LxMeMeasAidFilter::Create(&posEng, nullptr, 0, 0, &win), filter);
    // The old instance has to go first; the call above shows that Create otherwise returns it.
    LxMeMeasAidFilter::Destroy(nullptr);
    EXPECT_EQ(LxMeMeasAidFilter::Instance(), nullptr);
    EXPECT_EQ(LxMeMeasAidFilter::Create(&posEng, storage, 0, 0, &win), nullptr);
    ASSERT_EQ(engine.host.panics.size(), 1u);
    EXPECT_EQ(engine.host.panics[0], "Assertion failed in lxme_measaidfilter:62\n");
    // The old pointer is dead after Destroy, so the member is renewed. The fixture's destructor
    // then gives this instance up.
    filter = LxMeMeasAidFilter::Create(&posEng, nullptr, 0, 0, &win);
    EXPECT_NE(filter, nullptr);
}

// The callback below captures nothing, so it needs a global to report through.
void* g_freed = nullptr;

TEST_F(AidFilterTest, destroy_hands_the_block_to_the_callback) {
    LxMeMeasAidFilter::Destroy([](void* block) { g_freed = block; });
    // The pointer is only compared here; the filter must not be used after Destroy.
    EXPECT_EQ(g_freed, static_cast<void*>(filter));
    EXPECT_EQ(LxMeMeasAidFilter::Instance(), nullptr);
}

TEST_F(AidFilterTest, clock_model_at_time_zero_is_taken_at_the_latest_measurement) {
    Report(3, 12.345);
    // Time 0 asks for the latest measurement, so 12.345 s becomes 12345 ms. Any other time is
    // passed on as given.
    filter->GetClockModel(nullptr, 0);
    filter->GetClockModel(nullptr, 20000);
    EXPECT_EQ(win.clockTimesMs, (std::vector<uint32_t>{12345, 20000}));
}

TEST_F(AidFilterTest, clock_parameters_go_to_the_clock_model) {
    filter->SetRefClockParams(100, 20);
    // The factor is the single-precision 1e-9.
    const double ppb = static_cast<double>(1e-9f);
    // Half a unit is added before scaling: 100 becomes 100.5 and 20 becomes 20.5.
    EXPECT_DOUBLE_EQ(win.clock.refA, 100.5 * ppb);
    EXPECT_DOUBLE_EQ(win.clock.refB, 20.5 * ppb);
    // Guards the single-precision factor: a double 1e-9 would give a slightly different result.
    EXPECT_NE(win.clock.refA, 100.5e-9);
    filter->SetCntInClockParams(250);
    EXPECT_EQ(win.clock.thresholdPpb, 250u);
}

TEST_F(AidFilterTest, rf_report_offsets_the_signal_strength_of_the_set) {
    filter->SetRfReport(-2.0f);
    Report(3, 5.0);
    filter->MsmtsComplete(5000, 1000, true, false, true, -200.0f, false);
    // -130 dBm from the report plus the offset of -2 dB.
    EXPECT_FLOAT_EQ(posEng.sets.back().meas[0].signalStrengthDbm, -132.0f);
}

TEST_F(AidFilterTest, frame_aiding_of_a_glonass_satellite_does_nothing) {
    LxMeBitAid aid;
    aid.svId = 60;
    // Satellite 60 is ignored before a slot is looked for, so its missing slot causes no panic.
    // For GPS satellite 5 the same lack does.
    filter->SetFrameAiding(aid);
    EXPECT_TRUE(engine.host.panics.empty());
    aid.svId = 5;  // a GPS SV without a slot
    filter->SetFrameAiding(aid);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

TEST_F(AidFilterTest, power_record_travels_with_the_set) {
    LxMeMsmtSetInfo info;
    info.values[0] = 120;
    info.values[4] = 1000;
    float mw = 12.5f;
    // The word carries the bit pattern of a float, not a converted number, so the bytes are
    // copied.
    std::memcpy(&info.word, &mw, sizeof(mw));
    filter->SetPowerMeas(info);
    filter->MsmtsComplete(5000, 1000, true, false, true, -200.0f, false);
    EXPECT_EQ(posEng.sets.back().rfValue, 120);
    EXPECT_EQ(posEng.sets.back().measValue, 1000);
    EXPECT_FLOAT_EQ(posEng.sets.back().pwrValue, 12.5f);
}

TEST_F(AidFilterTest, tunnel_flag_is_published) {
    Report(3, 1.0);
    filter->MsmtsComplete(1000, 1000, true, false, true, -200.0f, false);
    // No report came after the one at 1.0 s, so this epoch ends just over 14 s without a
    // measurement and the flag goes up.
    filter->MsmtsComplete(15001, 1000, true, false, true, -200.0f, false);
    EXPECT_EQ(filter->GetMsmtMgrFlagA(), 1);
}

}  // namespace

namespace {

TEST_F(AidFilterTest, cntin_results_and_doppler_reach_the_drift_estimator) {
    // Time and rate must arrive at the estimator unchanged, hence the exact comparison below.
    filter->SetCntinResult(4000, 2.5e-8, 3);
    filter->UpdateOscFromDoppler(12, 1e-7f, 1e-9f, 4.0f);
    ASSERT_EQ(win.drift.rates.size(), 1u);
    EXPECT_EQ(win.drift.rates[0].timeMs, 4000u);
    EXPECT_EQ(win.drift.rates[0].offset, 2.5e-8);
    EXPECT_EQ(win.drift.dopplerSvs, std::vector<uint16_t>{12});
}

TEST_F(AidFilterTest, adaptors_reach_the_filter) {
    LxMeDspMeas r = TrackReport(6, 2.0);
    // The adaptors are different faces of one filter: a report given to A is visible through B and
    // in the filter's own holder.
    filter->GetAdaptorA()->SetDSPMeas(r);
    EXPECT_NE(filter->GetAdaptorB()->GetSvMeasState(6), nullptr);
    EXPECT_NE(filter->GetHolder().FindReport(6), nullptr);
    LxMeAcqWindow window;
    window.trigTimeStampS = 0.5;
    win.windows[6] = window;
    LxMeAcqWindow got;
    EXPECT_EQ(filter->GetAdaptorB()->GetAidOnlyWindow(6, 2000.0, &got), 1);
    EXPECT_EQ(got.trigTimeStampS, 0.5);
    double unc = 0.0;
    EXPECT_DOUBLE_EQ(filter->GetAdaptorB()->GetAidSysTm(2000.0, &unc, true), 86002.0);
    EXPECT_EQ(unc, 2.0);
    win.factoryTest = true;
    EXPECT_TRUE(filter->GetAdaptorC()->IsSingleSvAiding());
    EXPECT_EQ(filter->GetAdaptorA()->UpdateFrameManagerSync(6, 2.0, 2000), 0);  // GPS: nothing
}

TEST_F(AidFilterTest, glonass_string_timing_comes_from_the_window_when_unknown) {
    LxMeDspMeas r = TrackReport(60, 10.0);
    filter->SetDSPMeas(r);
    // No window with a string phase: nothing is imposed.
    EXPECT_EQ(filter->UpdateFrameManagerSync(60, 10.0, 10000), 0);
    LxMeAcqWindow window;
    window.flags.Add(LxMeAcqWindow::kGlnsStringPhaseKnown);
    window.glnsStrPhsInSym = 40;
    window.trigTimeStampS = 10.005;
    win.windows[60] = window;
    // The window's trigger at 10.005 s is 5 ms after the given epoch 10000; that difference and
    // the 40 symbols appear in the logged line.
    EXPECT_EQ(filter->UpdateFrameManagerSync(60, 10.0, 10000), 1);
    EXPECT_TRUE(engine.host.Logged("timedebug lEpochCountAdjustment 5 10000 40\n"));
    // The string began 40 symbols before the window's trigger epoch 10005.
    uint8_t position = 0;
    GlonassFrameMgr* frames = filter->GetMsmtMgr().GetMeasSlot(60, true)->GetGlnsFrameMgr(60);
    ASSERT_EQ(frames->GetSymbolPos(10005, &position), 1);
    // At the trigger epoch itself the position must equal the phase given by the window.
    EXPECT_EQ(position, 40);
    EXPECT_EQ(filter->UpdateFrameManagerSync(60, 11.0, 11000), 1);
}

}  // namespace

namespace {

TEST(LxMeMeasAidFilter, without_a_window_manager_uses_its_own) {
    RecordingEngine engine;
    RecordingPosEng posEng;
    LxMeMeasAidFilter* filter = LxMeMeasAidFilter::Create(&posEng, nullptr, 0, 0, nullptr);
    ASSERT_NE(filter, nullptr);
    LxMeSatAidSet set;
    set.refLms = 1000;
    set.weekTimeUncS = 5e-6;
    LxMeSatAid& a = set.entries[0];
    a.svId = 5;
    a.statusFlags.Add(1);
    a.statusFlags.Add(4);
    a.rxTimeOffsetUncS = 5e-6;
    a.dopplerUnc = 1e-8;
    filter->SetSatAidInfo(set);
    ASSERT_NE(filter->GetAidedSvSet(), nullptr);
    // The question is asked in the negative: 0 means that satellite 5 is in the set.
    EXPECT_EQ(filter->GetAidedSvSet()->IsNotMember(5), 0);
    // The oscillator is unknown (5 ppm): the aiding is not good enough.
    EXPECT_EQ(filter->IsAidingGoodForTrack(5, 1000.0, 11.0, 25.0), 0);
    // Only the last argument differs from the call above, so it alone decides whether the aiding
    // is good enough.
    EXPECT_EQ(filter->IsAidingGoodForTrack(5, 1000.0, 11.0, 6000.0), 1);
    EXPECT_EQ(filter->GetUserDynInitFlag(), 1);
    // There is no fixture here, so the test itself gives the instance up while engine and posEng
    // still exist.
    LxMeMeasAidFilter::Destroy(nullptr);
}

}  // namespace

namespace {

// A tracked SV's window takes the SV's own measured Doppler over a
// tighter one only when that one is the satellite's aided Doppler: with
// no satellite aiding the receiver clock's oscillator offset is all there
// is, and it says nothing of where the SV's signal is.
TEST(LxMeMeasAidFilter, a_window_keeps_the_measured_doppler_unless_the_aiding_has_one) {
    struct Case {
        const char* name;
        bool aidedDoppler;
        double expectedDoppler;
    };
    // The two Dopplers are 2e-8 apart, far more than the 1e-12 allowed below, so the result shows
    // clearly which one was taken.
    constexpr double kMeasured = 4e-7;
    constexpr double kAided = 4.2e-7;
    const Case cases[] = {{"no satellite aiding", false, kMeasured},
                          {"aided Doppler", true, kAided}};
    for (const Case& c : cases) {
        // Fresh doubles and a new filter for each case, so the aiding of one cannot leak into
        // another.
        RecordingEngine engine;
        RecordingPosEng posEng;
        LxMeMeasAidFilter* filter = LxMeMeasAidFilter::Create(&posEng, nullptr, 0, 0, nullptr);
        ASSERT_NE(filter, nullptr);
        // The oscillator known to 1 ppb, at no offset.
        ASSERT_EQ(filter->SetOscOffsAiding(1000, 0.0f, 1e-9f), 1) << c.name;
        if (c.aidedDoppler) {
            LxMeSatAidSet set;
            set.refLms = 1000;
            set.weekTimeUncS = 5e-6;
            LxMeSatAid& a = set.entries[0];
            a.svId = 3;
            a.statusFlags.Add(LxMeSatAidMgr::kDopplerValid);
            a.doppler = kAided;
            a.dopplerUnc = 1e-9;
            filter->SetSatAidInfo(set);
        }
        // A bit-sync block's measurement with the loose 15 ppb.
        LxMeDspMeas r = TrackReport(3, 1.0);
        r.doppler = kMeasured;
        // Looser than the oscillator's 1e-9. A rule that simply took the tightest value would
        // centre the window on the oscillator's offset of 0 in the first case.
        r.dopplerUnc = 1.5e-8;
        filter->SetDSPMeas(r);
        LxMeAcqWindow w;
        filter->GetMeAcqWindow(3, &w, LxSet32(), 1000.0);
        EXPECT_NEAR(w.dopplerCentre, c.expectedDoppler, 1e-12) << c.name;
        // The flag must agree with the value chosen, since it tells the window's user where the
        // centre came from.
        EXPECT_EQ(w.Has(LxMeAcqWindow::kDopplerFromAiding), c.aidedDoppler) << c.name;
        LxMeMeasAidFilter::Destroy(nullptr);
    }
}

}  // namespace
