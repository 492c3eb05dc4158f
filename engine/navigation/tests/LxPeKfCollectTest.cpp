/*
 * Drives the filter's epoch collection with fake measurements keyed by SV number, then reads back
 * the SV sets, the stored track records and the time offset. An epoch is made by filling the
 * fake's measurements and time and calling CollectEpochMeas, and several tests call it again at a
 * later time to see what carries over. The tests that estimate the offset from time of week
 * collect first, because the estimate works on the collected SVs and their transmit times. SetMsmt
 * runs the whole epoch, through to the reported fix, the log and the fix record.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/frame/LxSettings.h"
#include "engine/frame/tests/SlogTestSupport.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeKfFixRecord.h"
#include "engine/navigation/tests/KfEpochTestSupport.h"

using broadcast::kToeLms;

TEST(LxPeKF, collection_takes_usable_svs_into_the_filter_records) {
    EpochFixture f;
    f.sky.waas.remaining = 0;
    // One fault for each SV: 5 has no code peak, 7 has a noisy Doppler and 40 has no orbit. SV 3
    // is the good one to compare with.
    LxPeKfMeas noPeak = FakeKfMsmt::Good(5, 345599.93);
    noPeak.flags &= ~LxPeKfMeas::kCodePeak;
    LxPeKfMeas noisyDoppler = FakeKfMsmt::Good(7, 345599.93);
    noisyDoppler.dopplerSigma = 2e-8;
    f.msmt.meas = {{3, FakeKfMsmt::Good(3, 345599.9254)},
                   {5, noPeak},
                   {7, noisyDoppler},
                   {40, FakeKfMsmt::Good(40, 345599.93)}};
    LxPeKF kf(f.links);
    kf.CollectEpochMeas();

    EXPECT_EQ(kf.LmsNow(), kToeLms);
    // IsNotMember answers 0 for a member, so the sense of these checks is reversed.
    EXPECT_EQ(kf.KfSvs().IsNotMember(3), 0);
    EXPECT_EQ(kf.KfSvs().IsNotMember(7), 0);
    EXPECT_NE(kf.KfSvs().IsNotMember(5), 0) << "no code peak";
    EXPECT_NE(kf.KfSvs().IsNotMember(40), 0) << "SBAS without a GEO orbit";
    EXPECT_EQ(f.msmt.kfSet, (std::vector<uint16_t>{3, 7}));

    const LxPeKfSvTrack& r3 = f.msmt.stored.at(3);
    const uint32_t both = LxPeKfSvTrack::kPrAvailable | LxPeKfSvTrack::kPrWanted |
                          LxPeKfSvTrack::kRrAvailable | LxPeKfSvTrack::kRrWanted;
    EXPECT_EQ(r3.status & both, both);
    // The range is the epoch time less the transmit time, kept within one millisecond. The
    // difference is negative here and fmod keeps its sign, giving -0.4; adding 1 makes it 0.6 ms.
    EXPECT_NEAR(r3.rangeMs, std::fmod(kToeLms - 345599925.4, 1.0) + 1.0, 1e-6);
    EXPECT_NE(r3.bitTiming, -1);
    EXPECT_EQ(kf.SvTime(3), kToeLms);
    // SV 7 stays in the set for its range; just the range rate is withheld.
    EXPECT_EQ(f.msmt.stored.at(7).status & LxPeKfSvTrack::kRrAvailable, 0u)
        << "a Doppler this noisy gives no range rate";
    EXPECT_EQ(kf.FullCodeSeen(), 1);
    EXPECT_EQ(kf.CodeLockSvs().Count(), 2);
}

TEST(LxPeKF, sbas_svs_stay_out_when_disabled) {
    for (bool disabled : {false, true}) {
        EpochFixture f;
        // With an orbit at hand SV 40 is usable, so the setting alone decides the result.
        f.sky.waas.remaining = 600;
        if (disabled) {
            f.settings.AddDbgParam("SBASDisable", "1");
        }
        f.msmt.meas = {{40, FakeKfMsmt::Good(40, 345599.93)}};
        LxPeKF kf(f.links);
        kf.CollectEpochMeas();
        EXPECT_EQ(kf.KfSvs().IsNotMember(40) != 0, disabled);
    }
}

TEST(LxPeKF, strongest_sv_without_a_usable_range_asks_for_navigation_bits) {
    // The limit itself does not count: -140.0 dBm asks for nothing, -139.9 does. SV 34 at -150 dBm
    // is not asked in either case, as the request goes to the strongest SV.
    struct Case {
        float dbm;
        bool asked;
    } cases[] = {{-140.0f, false}, {-139.9f, true}};
    for (const Case& c : cases) {
        EpochFixture f;
        // SV 33 is SBAS without a GEO orbit: measured but not usable.
        f.sky.waas.remaining = 0;
        f.msmt.meas = {{33, FakeKfMsmt::Good(33, 345599.93, c.dbm)},
                       {34, FakeKfMsmt::Good(34, 345599.93, -150.0f)}};
        LxPeKF kf(f.links);
        kf.CollectEpochMeas();
        EXPECT_EQ(kf.BitsNeeded().IsNotMember(33) == 0, c.asked) << c.dbm;
        EXPECT_EQ(kf.BitsNeeded().IsNotMember(34), 1);
    }
}

TEST(LxPeKF, no_bits_are_asked_while_a_range_was_used_lately) {
    EpochFixture f;
    f.sky.waas.remaining = 0;
    f.msmt.meas = {{3, FakeKfMsmt::Good(3, 345599.93)}};
    LxPeKF kf(f.links);
    kf.CollectEpochMeas();
    // The 150 s run from this stamp. The later epochs bring no usable range and so do not move it.
    EXPECT_EQ(kf.LastPrLms(), kToeLms);
    // The next epoch measures only an unusable SV: 150 s is still recent,
    // 150.001 s is not.
    f.msmt.meas = {{33, FakeKfMsmt::Good(33, 345599.93, -130.0f)}};
    f.msmt.lms = kToeLms + 150000;
    kf.CollectEpochMeas();
    EXPECT_TRUE(kf.BitsNeeded().IsEmpty());
    f.msmt.lms = kToeLms + 150001;
    kf.CollectEpochMeas();
    EXPECT_EQ(kf.BitsNeeded().IsNotMember(33), 0);
}

// A measured tag error is rounded to whole milliseconds, 12.4 to 12 and -3.6 to -4. Its
// uncertainty goes up to the next microsecond, 2999.2 to 3000, and is never below 500 us. It
// replaces the filter's offset only where it is better, and a filter already at 500 us is left
// alone even with 300 us on offer.
TEST(LxPeKF, time_offset_from_the_time_manager) {
    struct Case {
        const char* what;
        uint32_t filterUncUs;
        uint32_t status;
        double errorMs;
        double errorUncUs;
        uint32_t managerUncUs;
        int32_t dts;
        uint32_t uncUs;
    } cases[] = {
        {"measured tag error", 2000000, 2, 12.4, 2999.2, 5000, 12, 3000},
        {"small tag error floored", 2000000, 2, -3.6, 100.0, 5000, -4, 500},
        {"unmeasured: manager's", 2000000, 0, 12.4, 100.0, 5000, 0, 5000},
        {"exactly 500 us: untouched", 500, 2, 12.4, 100.0, 300, 77, 500},
        {"no better than the filter", 4000, 2, 12.4, 4500.0, 5000, 77, 4000},
    };
    for (const Case& c : cases) {
        EpochFixture f;
        f.time.Set(2200, 0, c.managerUncUs);
        if (c.status == 2) {
            f.time.manager.SetTimeTagError(c.errorMs, c.errorUncUs, c.status,
                                           LxPeTimeManager::kNoTime);
        }
        LxPeKF kf(f.links);
        // 77 is a marker: finding it afterwards shows that the offset was not touched.
        kf.SetTimeOffset(77, c.filterUncUs);
        kf.UpdateDtsFromTimeMgr(LxSet96());
        EXPECT_EQ(kf.Dts(), c.dts) << c.what;
        EXPECT_EQ(kf.TimeUncUs(), c.uncUs) << c.what;
        EXPECT_TRUE(f.msmt.timeUsable) << c.what;
    }
}

TEST(LxPeKF, time_offset_from_time_of_week_without_a_position) {
    EpochFixture f;
    // Offsets (LMS - transmit ms - 77) of 100 and 101 ms; SV 9 sent 40 ms
    // earlier than the rest and is an outlier; GLONASS time is unknown.
    const double lms = kToeLms;
    f.msmt.meas = {{3, FakeKfMsmt::Good(3, (lms - 177 + 0.5) / 1000.0)},
                   {4, FakeKfMsmt::Good(4, (lms - 178 + 0.5) / 1000.0)},
                   {9, FakeKfMsmt::Good(9, (lms - 217 + 0.5) / 1000.0)},
                   {52, FakeKfMsmt::Good(52, 100.0)}};
    LxPeKF kf(f.links);
    kf.CollectEpochMeas();
    // A copy, because the estimate removes SVs from the set it is given: 9 as an outlier and 52
    // for its unknown time, which leaves 3 and 4.
    LxSet96 svs = kf.KfSvs();
    svs.Add(52);
    // The largest possible uncertainty stands for no knowledge of time, so the estimate has
    // nothing better to give way to.
    kf.SetTimeOffset(0, 0xFFFFFFFFu);
    kf.EstimateDtsFromTow(&svs, false, nullptr, 0.0, 0.0, false);
    EXPECT_EQ(kf.Dts(), 101) << "the mean of 100 and 101 rounds away from zero";
    EXPECT_EQ(kf.TimeUncUs(), 12000u);
    EXPECT_EQ(svs.Count(), 2);
    EXPECT_NE(svs.IsNotMember(9), 0);
    EXPECT_NE(svs.IsNotMember(52), 0);
    EXPECT_TRUE(f.sky.engine.host.Logged("<SKFNAV> TOW outlier  SvId:9\n"));
}

TEST(LxPeKF, time_offset_from_time_of_week_at_a_known_position) {
    EpochFixture f;
    f.time.Set(2200, static_cast<uint32_t>(EpochFixture::GpsOffsetMs()), 2000000);
    const sky::Truth truth;
    const double at[3] = {truth.lla.latDeg, truth.lla.lonDeg, truth.lla.heightM};
    const std::vector<uint8_t> visible = f.sky.Visible(kToeLms, truth.lla, 10.0, 6);
    ASSERT_GE(visible.size(), 4u);
    // At a known position the travel times can be computed, so the result is far finer than the
    // 12000 us without one. The position accuracy picks the step: below 400 m gives 1 us, from 400
    // m on 10 us.
    struct Case {
        double accuracyM;
        uint32_t uncUs;
    } cases[] = {{399.0, 1}, {400.0, 10}};
    for (const Case& c : cases) {
        f.msmt.meas.clear();
        for (uint8_t sv : visible) {
            // The measurements are made with an offset of 9 ms, which the estimate has to find
            // again.
            f.msmt.meas[sv] = f.Seen(sv, truth.lla, 9.0);
        }
        LxPeKF kf(f.links);
        kf.CollectEpochMeas();
        LxSet96 svs = kf.KfSvs();
        kf.EstimateDtsFromTow(&svs, true, at, c.accuracyM, 0.0, false);
        EXPECT_EQ(kf.Dts(), 9);
        EXPECT_EQ(kf.TimeUncUs(), c.uncUs);
    }
}

TEST(LxPeKF, final_time_of_week_check_applies_only_a_large_disagreement) {
    // The SVs give 100 ms. Against 88 the difference is 12, which is within tolerance, so the
    // filter's offset stays; against 87 it is 13 and the new one is taken. The third case has the
    // same 13 ms, but a saved offset known to 30000 us blocks the change.
    struct Case {
        int32_t dts;
        uint32_t savedUncUs;
        bool applied;
    } cases[] = {{88, 0xFFFFFFFFu, false}, {87, 0xFFFFFFFFu, true}, {87, 30000, false}};
    for (const Case& c : cases) {
        EpochFixture f;
        const double lms = kToeLms;
        f.msmt.meas = {{3, FakeKfMsmt::Good(3, (lms - 177 + 0.5) / 1000.0)},
                       {4, FakeKfMsmt::Good(4, (lms - 177 + 0.5) / 1000.0)}};
        LxPeKF kf(f.links);
        kf.CollectEpochMeas();
        LxSet96 svs = kf.KfSvs();
        kf.SetTimeOffset(c.dts, 30000);
        kf.SetSavedTimeOffset(0, c.savedUncUs);
        kf.EstimateDtsFromTow(&svs, false, nullptr, 0.0, 0.0, true);
        // 100 ms against the filter's, with 12 ms of tolerance at 12000 us.
        EXPECT_EQ(kf.Dts(), c.applied ? 100 : c.dts);
    }
}

TEST(LxPeKF, epoch_reports_an_empty_position_and_records_it) {
    EpochFixture f;
    f.msmt.meas = {{3, FakeKfMsmt::Good(3, 345599.93)}};
    LxPeKF kf(f.links);
    // One call does the whole epoch, so a single SV is enough to produce a fix report, log lines
    // and a record.
    kf.SetMsmt();
    EXPECT_EQ(kf.LmsNow(), kToeLms);
    EXPECT_NE(kf.NavFlags() & (1u << 16), 0u) << "the almanac choice is made on the first epoch";
    ASSERT_EQ(f.fixOut.fixes.size(), 1u);
    const LxPePosSolution& fix = f.fixOut.fixes[0];
    // The filter has not started: the output step reports its empty state,
    // no position and an accuracy no better than none.
    EXPECT_EQ(fix.fixValid, 0);
    EXPECT_GE(fix.estimatedAccuracyM, 9999.0);
    EXPECT_EQ(fix.slowMotionHold, 1);
    EXPECT_EQ(f.fixOut.reports, 1);
    EXPECT_TRUE(f.fixOut.types.empty());
    EXPECT_TRUE(
        f.sky.engine.host.Logged("LxPeKF::SetMsmt:  LmsNow:10000000  TimeSinceStartMs:1234\n"));
    EXPECT_TRUE(f.sky.engine.host.Logged("LX006 Lat=0.000000 Lon=0.000000 Alt=0 EstAcc="));
    EXPECT_TRUE(f.sky.engine.host.Logged(" Invalid\n"));
    // The recorded lines are parsed back, so the test fails if the record is missing or cannot be
    // read.
    auto entry = ReadBack(f.sink.lines);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetType(), LxPeKfFixRecord::kType);
}

TEST(LxPeKF, filter_start_forgets_the_whole_milliseconds) {
    EpochFixture f;
    f.msmt.meas = {{3, FakeKfMsmt::Good(3, 345599.9254)}};
    LxPeKF kf(f.links);
    kf.CollectEpochMeas();
    LxPeKfSvTrack& r = *kf.SvRecord(3);
    // Planted so that the start has something to forget. The whole milliseconds go to -1 and the
    // range in metres is rebuilt from the fraction alone: 0.6 ms is about 179875 m. The reference
    // points into the filter's own record, so the change shows through it.
    r.prIntMs = 71;
    kf.InitSKF();
    EXPECT_EQ(r.prIntMs, -1);
    EXPECT_DOUBLE_EQ(r.rangeM, r.rangeMs * LxPeKF::kLightMsM);
    EXPECT_EQ(kf.SvRecord(4)->rangeM, 0.0) << "an SV never measured keeps no range";
}

TEST(LxPeKF, packed_pseudorange_is_the_range_of_the_current_epoch) {
    // Two epochs 30 s apart without a carrier to smooth with: the range the
    // filter packs is each epoch's own code range with its code sigma, not
    // the one it held when it started.
    EpochFixture f;
    f.msmt.meas = {{3, FakeKfMsmt::Good(3, 345599.9254)}};
    f.msmt.meas[3].flags &= ~LxPeKfMeas::kCarrierValid;
    LxPeKF kf(f.links);
    kf.CollectEpochMeas();
    kf.InitSKF();
    f.msmt.lms = kToeLms + 30000;
    // The signal left 30 s later, less the light time of 6012.4 m, so the range has grown by that
    // much since the first epoch.
    f.msmt.meas[3].transmitTimeS = 345629.9254 - 6012.4 / LxPeKF::kLightM;
    kf.CollectEpochMeas();
    const LxPeKfSvTrack& r = *kf.SvRecord(3);
    LxPeZrhMeas entry;
    ASSERT_TRUE(kf.PackPrEntry(&entry, LxPeKfFprInput{kf.CurrMeas(3), kf.SvRecord(3)}, false));
    EXPECT_NEAR(entry.value, r.rangeMs * LxPeKF::kLightMsM, 1e-6);
    // 6.0124 km is 0.0201 ms of light time, so the fraction grows from 0.6 to 0.6201 ms, about
    // 185888 m. The difference is negative, and floor, unlike fmod, still gives a fraction from 0
    // up to 1.
    const double x =
        static_cast<double>(kToeLms + 30000) - 345629.9254 * 1000.0 + 6.0124 / 299.792458;
    EXPECT_NEAR(entry.value, (x - std::floor(x)) * LxPeKF::kLightMsM, 1e-3);
    // A code sigma of 1e-8 s is about 3 m.
    EXPECT_NEAR(entry.sigma, 1e-8 * LxPeKF::kLightM, 1e-9);
}

TEST(LxPeKF, altitude_assistance_goes_to_the_stored_copy) {
    EpochFixture f;
    LxPeKF kf(f.links);
    kf.MutableSolution().rtAltM = 512.0;
    const double latLon[2] = {48.1, 11.6};
    // This changes the copy in memory, and the stored one follows only on SaveAltAsstToNv. The
    // altitude that ends up there is the solution's 512, not the 900 passed here.
    kf.SetAltAsst(latLon, 900.0, false);
    EXPECT_EQ(kf.NvAltAsst().altM, 0.0) << "written to memory only";
    kf.SaveAltAsstToNv();
    EXPECT_EQ(kf.NvAltAsst().latDeg, 48.1);
    EXPECT_EQ(kf.NvAltAsst().altM, 512.0);
    EXPECT_EQ(kf.NvAltAsst().sigmaM, 30.0f);
    EXPECT_TRUE(f.sky.engine.host.Logged("<SKFNAV> Alt Asst written to NVRAM!"));
}

TEST(LxPeKF, svs_below_the_horizon_of_the_initial_position_are_counted) {
    EpochFixture f;
    const sky::Truth truth;
    std::vector<uint8_t> above;
    std::vector<uint8_t> below;
    for (uint8_t sv = 1; sv <= 32; ++sv) {
        const double el = f.sky.Elevation(sv, kToeLms - 77, truth.lla);
        // The margin of 5 degrees on both sides keeps SVs near the horizon out, where a small
        // difference in geometry could change the count.
        if (el > 5.0 && above.size() < 3) {
            above.push_back(sv);
        } else if (el < -5.0 && below.size() < 2) {
            below.push_back(sv);
        }
    }
    ASSERT_EQ(above.size(), 3u);
    ASSERT_EQ(below.size(), 2u);
    for (uint8_t sv : above) {
        f.msmt.meas[sv] = FakeKfMsmt::Good(sv, 345599.93);
    }
    for (uint8_t sv : below) {
        // The measurements are as good as those above the horizon, so elevation is the one thing
        // that can tell them apart.
        f.msmt.meas[sv] = FakeKfMsmt::Good(sv, 345599.93);
    }
    LxPeKF kf(f.links);
    LxPeKfRefPos ref;
    ref.latDeg = truth.lla.latDeg;
    ref.lonDeg = truth.lla.lonDeg;
    ref.altM = truth.lla.heightM;
    ref.horizontalUncM = 1000.0;
    kf.SetInitPos(&ref, 10, LxPeAsstPosMgr::FROM_AGPS);
    kf.CollectEpochMeas();
    EXPECT_EQ(kf.BelowHorizonCount(), 2);
    // With a fix counted, the next collection sets the number back to 0 although the same two SVs
    // are still measured.
    kf.SetFixCount(1);
    kf.CollectEpochMeas();
    EXPECT_EQ(kf.BelowHorizonCount(), 0) << "only before the first fix";
}

TEST(LxPeKF, first_epoch_with_measurements_is_kept) {
    EpochFixture f;
    LxPeKF kf(f.links);
    uint32_t lms = 0;
    kf.CollectEpochMeas();
    // The caller must look at the return value: until an epoch has brought a measurement there is
    // no time to give.
    EXPECT_FALSE(kf.GetFirstMeasLms(&lms)) << "an epoch without measurements";

    f.msmt.lms = kToeLms + 1000;
    f.msmt.meas = {{3, FakeKfMsmt::Good(3, 345599.9254)}};
    kf.CollectEpochMeas();
    ASSERT_TRUE(kf.GetFirstMeasLms(&lms));
    EXPECT_EQ(lms, kToeLms + 1000);

    f.msmt.lms = kToeLms + 2000;
    kf.CollectEpochMeas();
    ASSERT_TRUE(kf.GetFirstMeasLms(&lms));
    // A later epoch with measurements does not replace the first one.
    EXPECT_EQ(lms, kToeLms + 1000);
}

TEST(LxPeKF, the_airborne_state_resets_each_measured_track_once) {
    EpochFixture f;
    f.msmt.meas = {{3, FakeKfMsmt::Good(3, 345599.9254)}, {7, FakeKfMsmt::Good(7, 345599.93)}};
    LxPeKF kf(f.links);
    kf.CollectEpochMeas();
    EXPECT_TRUE(kf.GetSvResetSet().IsEmpty()) << "on the ground";

    kf.SetFlightMode(true, false);
    ASSERT_TRUE(kf.IsAirborne());
    // Asking has a side effect: the tracks handed out are marked as done, so the next call is
    // empty. A caller has to keep this set, as it cannot ask for it again during the flight.
    const LxSet96 first = kf.GetSvResetSet();
    EXPECT_EQ(first.Count(), 2);
    EXPECT_EQ(first.IsNotMember(3), 0);
    EXPECT_EQ(first.IsNotMember(7), 0);
    EXPECT_TRUE(kf.GetSvResetSet().IsEmpty()) << "each track is reset once per flight";

    // No collection runs from here on, so the sets below depend on the flight mode alone, over the
    // two tracks measured above.
    kf.SetFlightMode(false, false);
    EXPECT_TRUE(kf.GetSvResetSet().IsEmpty());
    // The second argument marks flight mode as coming from the settings.
    kf.SetFlightMode(true, true);
    EXPECT_TRUE(kf.GetSvResetSet().IsEmpty()) << "flight mode from the settings resets nothing";
    kf.SetFlightMode(true, false);
    EXPECT_EQ(kf.GetSvResetSet().Count(), 2) << "a new flight resets them again";
}
