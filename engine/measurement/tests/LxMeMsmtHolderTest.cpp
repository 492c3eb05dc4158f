/*
 * Feeds receiver reports into the holder and checks the measurement set it hands to the position
 * engine at the end of an epoch. SetDSPMeas filters a report against the acquisition window, its
 * mode and the cross-correlation threshold, then stores it or evicts another. MsmtsComplete
 * propagates what is held to the target time and adds placeholders for channels that are still
 * searching. Most set tests give a report to the manager as well, because the holder works with
 * the manager when it builds the set. The recording doubles keep the sets, window requests, log
 * lines and panics for the assertions.
 */
#include "engine/measurement/LxMeMsmtHolder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/measurement/LxMeMsmtMgr.h"
#include "engine/measurement/tests/FrameTestDoubles.h"
#include "engine/measurement/tests/GpsNavEncoder.h"
#include "engine/measurement/tests/MeasTestDoubles.h"

namespace {

// Members are built in declaration order, so the manager and the holder get pointers to doubles
// that already exist, and they are destroyed before them. Keep the holder last. Panics recorded
// during construction are cleared, so a test counts only its own.
struct HolderFixture {
    HolderFixture() { engine.host.panics.clear(); }

    // Stores the report in the holder as the aid filter does, then in the
    // manager.
    void Deliver(LxMeDspMeas report) {
        // The report is a copy that the holder may change, for instance by marking
        // cross-correlation. The manager then sees the changed report, while the caller's stays as
        // it was.
        holder.SetDSPMeas(report);
        mgr.SetDSPMeas(report);
    }
    // An epoch without measurements also delivers a set, so back() has an element even when
    // Count() is 0. The reference points into the fixture and must not outlive it.
    const LxMeMsmtSet& Complete(uint32_t targetMs, uint32_t maxPropMs = 1000) {
        holder.MsmtsComplete(targetMs, maxPropMs, false, false);
        return posEng.sets.back();
    }
    static uint32_t Count(const LxMeMsmtSet& set) {
        uint32_t n = 0;
        // Entries are packed from the front and the first one without a satellite ends them. The
        // index is tested first, so a full set isn't read past its end.
        while (n < LxMeMsmtSet::kMaxMeas && set.meas[n].svId != LX_ME_NO_SV) {
            ++n;
        }
        return n;
    }

    RecordingEngine engine;
    RecordingPosEng posEng;
    TableWinMgr win;
    LxMeMsmtMgr mgr{&win.mkf, &posEng, &win, 0, 0};
    LxMeMsmtHolder holder{&posEng, &mgr, &win};
};

// The report's time and the window's are more than a second apart, yet the wider window accepts
// the report. Only the parts below a millisecond count: 0.5678 ms of 1234.5678 ms and 0.2100 ms of
// 1.2100 ms.
TEST(LxMeMsmtHolder, window_check_compares_the_sub_millisecond_parts) {
    const struct Case {
        double uncS;
        bool stored;
    } cases[] = {{50e-6, false}, {200e-6, true}};
    for (const Case& c : cases) {
        HolderFixture f;
        LxMeAcqWindow window;
        window.trigTimeStampS = 0.0012100;
        window.trigTimeUncS = c.uncS;
        f.win.windows[5] = window;
        LxMeDspMeas r = TrackReport(5, 1.2345678);
        r.flags.Add(LxMeDspMeas::kCheckWindow);
        f.holder.SetDSPMeas(r);
        EXPECT_EQ(f.holder.FindReport(5) != nullptr, c.stored) << c.uncS;
        // One report costs one window request, made with the aiding option alone and with the
        // unrounded time of the report in milliseconds.
        ASSERT_EQ(f.win.askedOptions.size(), 1u);
        EXPECT_EQ(f.win.askedOptions[0], 1u << LxMeWinMgr::kOptionPreferAiding);
        EXPECT_NEAR(f.win.askedTimesMs[0], 1234.5678, 1e-9);
    }
}

// A GPS report that asks for the check is dropped when the table has no window for its satellite.
// An SBAS report with the same flag is stored unchecked.
TEST(LxMeMsmtHolder, window_check_rejects_without_a_window_and_skips_sbas) {
    HolderFixture f;
    LxMeDspMeas gps = TrackReport(7, 2.0);
    gps.flags.Add(LxMeDspMeas::kCheckWindow);
    f.holder.SetDSPMeas(gps);
    EXPECT_EQ(f.holder.FindReport(7), nullptr);
    EXPECT_TRUE(f.engine.host.Logged(
        "MsmtMgr_AcqVsAssist:: SvId07 skipped check, rejected measurement.\n"));
    LxMeDspMeas sbas = TrackReport(40, 2.0);
    sbas.flags.Add(LxMeDspMeas::kCheckWindow);
    f.holder.SetDSPMeas(sbas);
    EXPECT_NE(f.holder.FindReport(40), nullptr);
    // The one request is that of SV 7; SV 40 never led to a lookup.
    EXPECT_EQ(f.win.askedTimesMs.size(), 1u);
}

TEST(LxMeMsmtHolder, search_reports_are_never_stored) {
    HolderFixture f;
    for (uint32_t mode : {8u, 9u, 15u}) {
        LxMeDspMeas r = TrackReport(3, 1.0);
        r.mode = mode;
        f.holder.SetDSPMeas(r);
        EXPECT_EQ(f.holder.FindReport(3), nullptr) << mode;
    }
}

// The reports are stamped 10 s plus the SV number, so SV 1 is the oldest but stays, being in a
// tracking mode. A level-only report (TRK_WIPEOFF) goes before any acquisition, even an older one.
// Between two acquisitions the older goes, SV 2 at 12 s before SV 9 at 19 s; between two
// level-only reports it is SV 9.
TEST(LxMeMsmtHolder, a_full_store_evicts_level_only_then_the_oldest_acquisition) {
    struct Case {
        uint32_t modeOf2;
        uint32_t modeOf9;
        int evicted;  // 0: none, with the assertion
    } cases[] = {
        {LxMeDspMeas::TRK_POSTBIT, LxMeDspMeas::TRK_POSTBIT, 0},
        {LxMeDspMeas::MODE1_HACQ, LxMeDspMeas::BIT2D, 2},
        {LxMeDspMeas::TRK_WIPEOFF, LxMeDspMeas::TRK_WIPEOFF, 9},
        {LxMeDspMeas::MODE1_HACQ, LxMeDspMeas::TRK_WIPEOFF, 9},
    };
    for (const Case& c : cases) {
        HolderFixture f;
        for (uint8_t sv = 1; sv <= 24; ++sv) {
            LxMeDspMeas r = TrackReport(sv, 10.0 + sv);
            // Only SV 2 and SV 9 get a mode from the table; the other 22 keep the tracking mode of
            // TrackReport.
            r.mode = sv == 2 ? c.modeOf2 : sv == 9 ? c.modeOf9 : r.mode;
            f.holder.SetDSPMeas(r);
        }
        LxMeDspMeas extra = TrackReport(30, 50.0);
        f.holder.SetDSPMeas(extra);
        // With nothing to evict, the new report is the one that gets lost, and the assertion is
        // recorded once.
        if (c.evicted == 0) {
            EXPECT_EQ(f.holder.FindReport(30), nullptr);
            EXPECT_EQ(f.engine.host.panics.size(), 1u);
            continue;
        }
        EXPECT_NE(f.holder.FindReport(30), nullptr) << c.evicted;
        EXPECT_EQ(f.holder.FindReport(static_cast<uint8_t>(c.evicted)), nullptr) << c.evicted;
        EXPECT_EQ(f.holder.GetHeldSvs().Count(), 24);
        EXPECT_TRUE(f.engine.host.panics.empty());
    }
}

// The verdict is written into the caller's report in both directions: -195 is below the -190
// threshold and sets the flag, while -150 clears a flag that came in with the report.
TEST(LxMeMsmtHolder, report_below_the_cross_correlation_threshold_is_marked) {
    HolderFixture f;
    LxMeDspMeas weak = TrackReport(4, 1.0, -195.0f);
    f.holder.SetDSPMeas(weak);
    EXPECT_TRUE(weak.Has(LxMeDspMeas::kCrossCorrelation));
    EXPECT_TRUE(f.engine.host.Logged("SetDSPMeasXCorr Thresh -190.000000 SvId04 SS -195.000000\n"));
    LxMeDspMeas strong = TrackReport(5, 1.0, -150.0f);
    strong.flags.Add(LxMeDspMeas::kCrossCorrelation);
    f.holder.SetDSPMeas(strong);
    EXPECT_FALSE(strong.Has(LxMeDspMeas::kCrossCorrelation));
}

// Without a frame relation the time is known only within a 20 ms bit. A report 3.5 ms before the
// target gives 3.5 ms; one 3.5 ms after it gives 20 - 3.5 = 16.5 ms. The Doppler factor changes
// 3.5 ms by 7e-9 s, more than the 1e-9 tolerance, so leaving it out would fail the test.
TEST(LxMeMsmtHolder, without_frame_relation_the_receive_time_is_the_code_phase) {
    const double doppler = 2e-6;
    const struct Case {
        double measuredS;
        double expected;
    } cases[] = {
        {9.9965, 0.0035 / (1.0 - doppler)},
        {10.0035, 0.02 - 0.0035 / (1.0 - doppler)},  // 0.0165 s: the remainder of 20 ms
    };
    for (const Case& c : cases) {
        HolderFixture f;
        LxMeDspMeas r = TrackReport(12, c.measuredS);
        r.doppler = doppler;
        f.Deliver(r);
        const LxMeMsmtSet& set = f.Complete(10000);
        ASSERT_EQ(HolderFixture::Count(set), 1u);
        const LxMeSigMeas& m = set.meas[0];
        EXPECT_NEAR(m.transmitTimeS, c.expected, 1e-9) << c.measuredS;
        EXPECT_FALSE(m.Has(LxMeSigMeas::kFrameSynced));
        EXPECT_FALSE(m.Has(LxMeSigMeas::kSystemTimeValid));
        EXPECT_EQ(set.lms, 10000u);
    }
}

// The boundary is inclusive: 1999 ms of propagation leave the counter at 0, 2000 ms are reported
// in full. In this set dopplerValue carries that count of milliseconds.
TEST(LxMeMsmtHolder, propagation_of_two_seconds_counts_and_marks_the_measurement) {
    const struct Case {
        uint32_t targetMs;
        int32_t counter;
        bool propagated;
    } cases[] = {{11999, 0, false}, {12000, 2000, true}};
    for (const Case& c : cases) {
        HolderFixture f;
        f.Deliver(TrackReport(6, 10.0));
        // The limit is raised to 5000 ms because the default of 1000 would keep both reports out
        // of the set.
        const LxMeMsmtSet& set = f.Complete(c.targetMs, 5000);
        ASSERT_EQ(HolderFixture::Count(set), 1u);
        EXPECT_EQ(set.meas[0].dopplerValue, c.counter) << c.targetMs;
        EXPECT_EQ(set.meas[0].Has(LxMeSigMeas::kPropagated), c.propagated) << c.targetMs;
    }
}

// The report needs 2000 ms and the limit is 1999, so it misses by one millisecond. After the epoch
// the store doesn't hold it either.
TEST(LxMeMsmtHolder, measurement_propagated_beyond_the_limit_stays_out) {
    HolderFixture f;
    f.Deliver(TrackReport(6, 10.0));
    const LxMeMsmtSet& set = f.Complete(12000, 1999);
    EXPECT_EQ(HolderFixture::Count(set), 0u);
    EXPECT_EQ(f.holder.GetHeldSvs().Count(), 0);
}

// The Doppler centre passes unchanged, while 9e-6 is cut to 5e-6 and a trigger uncertainty of 4 ms
// to 1 ms. The much smaller satDopplerUnc isn't what ends up in dopplerUnc, although the centre
// comes from aiding.
TEST(LxMeMsmtHolder, channel_info_takes_the_doppler_centre_and_caps_the_uncertainties) {
    HolderFixture f;
    LxMeAcqWindow window;
    window.flags.Add(LxMeAcqWindow::kDopplerFromAiding);
    window.dopplerCentre = -1.5e-6;
    window.satDopplerUnc = 4e-8;
    window.dopplerUnc = 9e-6;
    window.trigTimeStampS = 0.25;
    window.trigTimeUncS = 0.004;
    f.holder.SetChannelInfo(3, 20, 7, &window);
    const LxMeMsmtHolder::ChannelInfo& info = f.holder.GetChannelInfo(3);
    EXPECT_FLOAT_EQ(info.doppler, -1.5e-6f);
    EXPECT_FLOAT_EQ(info.dopplerUnc, 5e-6f);
    EXPECT_FLOAT_EQ(info.trigTimeS, 0.25f);
    EXPECT_FLOAT_EQ(info.trigTimeUncS, 0.001f);

    const LxMeMsmtSet& set = f.Complete(1000);
    ASSERT_EQ(HolderFixture::Count(set), 1u);
    const LxMeSigMeas& placeholder = set.meas[0];
    // A channel that searches without a report still appears in the set. Its entry carries the
    // channel in secondId, the caller's byte in meByte and kPlaceholder as its only flag, so
    // nothing in it passes for a measurement.
    EXPECT_EQ(placeholder.svId, 20);
    EXPECT_EQ(placeholder.secondId, 3);
    EXPECT_EQ(placeholder.meByte, 7);
    EXPECT_FLOAT_EQ(static_cast<float>(placeholder.doppler), -1.5e-6f);
    EXPECT_EQ(placeholder.statusFlags.GetWord(0), 1u << LxMeSigMeas::kPlaceholder);
    EXPECT_FLOAT_EQ(static_cast<float>(placeholder.transmitTimeS), 0.25f);
}

// The null window takes back what the call before it stored for channel 2, and that is no error.
// The single panic comes from channel 24, as valid channels run from 0 to 23.
TEST(LxMeMsmtHolder, channel_info_without_window_or_above_23_adds_nothing) {
    HolderFixture f;
    LxMeAcqWindow window;
    f.holder.SetChannelInfo(2, 20, 7, &window);
    f.holder.SetChannelInfo(2, 20, 7, nullptr);
    f.holder.SetChannelInfo(24, 20, 7, &window);
    EXPECT_EQ(f.engine.host.panics.size(), 1u);
    EXPECT_EQ(HolderFixture::Count(f.Complete(1000)), 0u);
}

// SV 8 is reported on channel 5, so its entry takes that channel's byte, 3. Channel 6 still
// searches for the same satellite but adds no placeholder, which would list SV 8 twice.
TEST(LxMeMsmtHolder, measured_satellite_gets_no_placeholder_and_its_channel_value) {
    HolderFixture f;
    LxMeAcqWindow window;
    LxMeDspMeas r = TrackReport(8, 1.0);
    r.channel = 5;
    f.holder.SetChannelInfo(5, 8, 3, &window);
    f.holder.SetChannelInfo(6, 8, 4, &window);  // the same SV searched on a second channel
    f.Deliver(r);
    const LxMeMsmtSet& set = f.Complete(1000);
    ASSERT_EQ(HolderFixture::Count(set), 1u);
    EXPECT_EQ(set.meas[0].meByte, 3);
    EXPECT_FALSE(set.meas[0].Has(LxMeSigMeas::kPlaceholder));
}

// Channels 0 to 10 search SV 41 to 51 and channels 11 to 23 search SV 12 to 24. Each channel then
// also reports a satellite, so none is left for a placeholder, even where the searched satellite
// is a different one.
TEST(LxMeMsmtHolder, a_set_never_holds_more_than_24_entries) {
    HolderFixture f;
    LxMeAcqWindow window;
    for (uint8_t channel = 0; channel < 24; ++channel) {
        f.holder.SetChannelInfo(
            channel, static_cast<uint8_t>(channel + 41 > 51 ? channel + 1 : channel + 41), 1,
            &window);
    }
    for (uint8_t sv = 1; sv <= 24; ++sv) {
        LxMeDspMeas r = TrackReport(sv, 1.0);
        r.channel = static_cast<uint8_t>(sv - 1);
        f.Deliver(r);
    }
    const LxMeMsmtSet& set = f.Complete(1000);
    EXPECT_EQ(HolderFixture::Count(set), 24u);
    EXPECT_TRUE(f.engine.host.panics.empty());

    // Twelve measured, twelve other channels searching: 24 again, no more.
    HolderFixture g;
    for (uint8_t channel = 0; channel < 24; ++channel) {
        // Channels 0 to 11 will report SV 1 to 12; channels 12 to 23 keep searching SV 42 to 53
        // and fill the other twelve places.
        g.holder.SetChannelInfo(channel, static_cast<uint8_t>(channel + 30), 1, &window);
    }
    for (uint8_t sv = 1; sv <= 12; ++sv) {
        LxMeDspMeas r = TrackReport(sv, 1.0);
        r.channel = static_cast<uint8_t>(sv - 1);
        g.Deliver(r);
    }
    const LxMeMsmtSet& mixed = g.Complete(1000);
    EXPECT_EQ(HolderFixture::Count(mixed), 24u);
    // The last place holds a placeholder, so the searching channels were added without pushing out
    // measurements.
    EXPECT_TRUE(mixed.meas[23].Has(LxMeSigMeas::kPlaceholder));
}

// A channel contributes one entry per epoch. Of two reports on channel 2, that of SV 3 stays,
// which is both the first delivered and the lower number.
TEST(LxMeMsmtHolder, two_reports_on_one_channel_give_one_entry) {
    HolderFixture f;
    LxMeDspMeas a = TrackReport(3, 1.0);
    LxMeDspMeas b = TrackReport(4, 1.0);
    a.channel = 2;
    b.channel = 2;
    f.Deliver(a);
    f.Deliver(b);
    const LxMeMsmtSet& set = f.Complete(1000);
    ASSERT_EQ(HolderFixture::Count(set), 1u);
    EXPECT_EQ(set.meas[0].svId, 3);
}

// Code phase, Doppler and epoch count flags are all dropped, so a reader can use only the level.
// The manager's offset is already in it: -140 + 1.5 = -138.5.
TEST(LxMeMsmtHolder, signal_level_only_report_keeps_only_its_cno_flag) {
    HolderFixture f;
    f.mgr.SetSignalStrengthOffset(1.5f);
    LxMeDspMeas r = TrackReport(9, 1.0, -140.0f);
    r.mode = LxMeDspMeas::TRK_WIPEOFF;
    r.flags.Add(LxMeDspMeas::kCnoValid);
    f.Deliver(r);
    const LxMeMsmtSet& set = f.Complete(1000);
    ASSERT_EQ(HolderFixture::Count(set), 1u);
    EXPECT_EQ(set.meas[0].statusFlags.GetWord(0), 1u << LxMeSigMeas::kCnoValid);
    EXPECT_FLOAT_EQ(set.meas[0].signalStrengthDbm, -138.5f);
}

// The count is zeroed together with its flag, so no stale epoch count is left in the entry.
TEST(LxMeMsmtHolder, acquisition_reports_lose_the_epoch_count_and_gain_doppler_uncertainty) {
    HolderFixture f;
    LxMeDspMeas r = TrackReport(9, 1.0);
    r.mode = LxMeDspMeas::MODE1_NOT_HACQ;
    f.Deliver(r);
    const LxMeMsmtSet& set = f.Complete(1000);
    ASSERT_EQ(HolderFixture::Count(set), 1u);
    EXPECT_EQ(set.meas[0].accumulationCount, 0u);
    EXPECT_FALSE(set.meas[0].Has(LxMeSigMeas::kEpochCountValid));
    EXPECT_DOUBLE_EQ(set.meas[0].dopplerSigma, 1.6e-8);
}

// Only one satellite per epoch uses its frame relation. The others fall back to their 3.5 ms of
// code phase, although they carry a relation too.
TEST(LxMeMsmtHolder, best_frame_relation_gives_its_satellite_the_time_in_the_subframe) {
    HolderFixture f;
    const struct {
        uint8_t sv;
        float ratio;
        uint32_t msInto;
    } reports[] = {{3, 0.5f, 1000}, {4, 0.9f, 2500}, {5, 0.9f, 4000}};
    for (const auto& c : reports) {
        LxMeDspMeas r = TrackReport(c.sv, 9.9965);
        r.flags.Add(LxMeDspMeas::kFrameRelation);
        r.frameSyncRatio = c.ratio;
        r.msIntoSubframe = c.msInto;
        r.relationLms = 3000;
        f.Deliver(r);
    }
    const LxMeMsmtSet& set = f.Complete(10000);
    ASSERT_EQ(HolderFixture::Count(set), 3u);
    // SV 4 wins (the first of equal ratios); (10000 - 3000) mod 6000 = 1000.
    EXPECT_NEAR(set.meas[1].transmitTimeS, 0.0035 + (1000.0 + 2500.0) / 1000.0, 1e-9);
    EXPECT_TRUE(set.meas[1].Has(LxMeSigMeas::kFrameSynced));
    EXPECT_NEAR(set.meas[0].transmitTimeS, 0.0035, 1e-9);
    EXPECT_NEAR(set.meas[2].transmitTimeS, 0.0035, 1e-9);
}

// Navigation bits go to the manager first, since the holder can only give the time of week once
// the satellite's frame manager has found it. 57600 counts of 6 s are 345600 s.
TEST(LxMeMsmtHolder, frame_synced_gps_satellite_gets_its_time_of_week) {
    HolderFixture f;
    Stream stream = MakeStream(57600, 5);  // TOW count 57600: 345600 s into the week
    const std::vector<uint8_t>& bits = stream.encoder.bits;
    for (size_t first = 0; first + kBlockBits <= bits.size(); first += kBlockBits) {
        // A block is stamped with the epoch at its end, hence the first bit plus the block length,
        // at 20 ms a bit. A remainder shorter than a block isn't sent.
        uint32_t epoch = kFirstEpoch + static_cast<uint32_t>((first + kBlockBits) * 20);
        f.mgr.SetNavBits(MakeBlock(kSv, true, epoch, bits, first, kBlockBits),
                         MakeBlock(kSv, false, epoch, bits, first, kBlockBits));
    }
    LxMeFrameMgr* frames = f.mgr.GetMeasSlot(kSv, true)->GetGpsFrameMgr(kSv);
    LxMeTowMeas tow;
    const int status = frames->GetTowMeas(&tow, 1);
    // Either state gives a frame-synced time, but only a confirmed time of week may set
    // kSystemTimeValid, which is checked below.
    ASSERT_TRUE(status == LXME_FRAME_SYNCED || status == LXME_FRAME_TOW_CONFIRMED);

    // Measured at the relation's epoch, with nothing to propagate.
    LxMeDspMeas r = TrackReport(kSv, 2000.0);
    // Equal epoch counts and a report time equal to the target leave nothing to add, so the
    // transmit time must match exactly.
    r.epochCount = tow.EpochCnt;
    f.Deliver(r);
    const LxMeMsmtSet& set = f.Complete(2000000);
    ASSERT_EQ(HolderFixture::Count(set), 1u);
    EXPECT_DOUBLE_EQ(set.meas[0].transmitTimeS, static_cast<double>(tow.RcvdSysTime));
    EXPECT_TRUE(set.meas[0].Has(LxMeSigMeas::kFrameSynced));
    EXPECT_EQ(set.meas[0].Has(LxMeSigMeas::kSystemTimeValid), status == LXME_FRAME_TOW_CONFIRMED);
    EXPECT_GE(tow.RcvdSysTime, 345600u);

    // 40 ms of epochs later: 40 ms more of the week.
    LxMeDspMeas later = TrackReport(kSv, 2000.0);
    later.epochCount = tow.EpochCnt + 40;
    f.Deliver(later);
    EXPECT_NEAR(f.Complete(2000000).meas[0].transmitTimeS, tow.RcvdSysTime + 0.040, 1e-9);
    EXPECT_TRUE(f.engine.host.panics.empty());
}

// RemoveSv takes out one satellite and leaves its neighbours; Reset returns 0 and also empties the
// set of held satellites.
TEST(LxMeMsmtHolder, reset_empties_the_store_and_remove_drops_one) {
    HolderFixture f;
    for (uint8_t sv : {1, 2, 3}) {
        LxMeDspMeas r = TrackReport(sv, 1.0);
        f.holder.SetDSPMeas(r);
    }
    f.holder.RemoveSv(2);
    EXPECT_EQ(f.holder.FindReport(2), nullptr);
    EXPECT_NE(f.holder.FindReport(3), nullptr);
    EXPECT_EQ(f.holder.Reset(), 0);
    EXPECT_EQ(f.holder.FindReport(1), nullptr);
    EXPECT_TRUE(f.holder.GetHeldSvs().IsEmpty());
    EXPECT_TRUE(f.engine.host.panics.empty());
}

}  // namespace
