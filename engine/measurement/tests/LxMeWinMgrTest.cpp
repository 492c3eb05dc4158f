/*
 * Checks how the window manager turns clock knowledge and satellite aiding into search windows in
 * Doppler and trigger time. WinFixture first gives the clock model an oscillator and then passes
 * in an aiding set with system times; the windows are requested after that. Their uncertainties
 * combine the clock's part with the satellite's part, so the expected values can be worked out
 * from the fixture's numbers. Later tests add GLONASS string timing, the factory test state, the
 * log records and oscillator aiding. The log is checked as well, since it shows why a window was
 * refused.
 */
#include "engine/measurement/LxMeWinMgr.h"

#include "engine/measurement/LxMeOscAidInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/frame/tests/SlogTestSupport.h"

namespace {

constexpr uint32_t kSetMs = 1000;

// Both the time offset and the Doppler flag are set, as a satellite counts as aided only with the
// two together.
LxMeSatAid Aid(uint8_t svId, double offsetUncS) {
    LxMeSatAid a;
    a.svId = svId;
    a.statusFlags.Add(LxMeSatAidMgr::kTimeOffsetValid);
    a.statusFlags.Add(LxMeSatAidMgr::kDopplerValid);
    a.rxTimeOffsetS = 0.0712345;
    a.rxTimeOffsetUncS = offsetUncS;
    a.doppler = 1e-6;
    a.dopplerUnc = 1e-8;
    return a;
}

// A window manager whose clock knows the oscillator to 10 ppb and the GPS
// time to 5 us at the set's time, with the aiding of the given SVs.
struct WinFixture {
    // The default GLONASS uncertainty is a whole day, which amounts to no GLONASS time at all;
    // tests that need it pass a small value.
    explicit WinFixture(std::initializer_list<uint8_t> svs = {5}, double gpsUncS = 5e-6,
                        double glnsUncS = 86400.0) {
        LxMeClkMod osc;
        osc.flags.Add(LxMeClkMod::kOscKnown);
        // The oscillator and the set carry the same time tag, so nothing has grown yet when a test
        // asks at kSetMs.
        osc.timeTagMs = kSetMs;
        osc.oscOffsetUnc = 1e-8;
        win.GetClkModMgr()->SetClkModFromPe(kSetMs, osc);
        set.refLms = kSetMs;
        set.weekTimeS = 100.0;
        set.weekTimeUncS = gpsUncS;
        set.dayTimeS = 200.0;
        set.dayTimeUncS = glnsUncS;
        int i = 0;
        for (uint8_t sv : svs) {
            set.entries[i++] = Aid(sv, 5e-6);
        }
        win.SetSatAidInfo(set);
    }
    RecordingEngine engine;
    LxMeWinMgr win;
    LxMeSatAidSet set;
};

TEST(LxMeWinMgr, aiding_is_good_for_track_within_both_limits) {
    const struct Case {
        double chips;
        double ppb;
        int good;
    } cases[] = {{11.0, 25.0, 1}, {10.0, 25.0, 0}, {11.0, 19.0, 0}, {10.23, 20.0, 1}};
    for (const Case& c : cases) {
        WinFixture f;
        EXPECT_EQ(f.win.IsAidingGoodForTrack(5, kSetMs, c.chips, c.ppb), c.good)
            << c.chips << " " << c.ppb;
        EXPECT_TRUE(f.engine.host.Logged("AidPRUncChips 10.230"));
        EXPECT_TRUE(f.engine.host.Logged(c.good ? "GOOD" : "nope"));
    }
}

TEST(LxMeWinMgr, aiding_only_window_needs_aiding_and_an_epoch_level_clock) {
    {
        WinFixture f;
        LxMeAcqWindow w;
        EXPECT_EQ(f.win.GetAidOnlyWindow(6, kSetMs, &w), 0);
        EXPECT_TRUE(f.engine.host.Logged("No Sat Aiding for 6"));
    }
    {
        WinFixture f({5}, 1e-3);  // GPS time only to 1 ms: no code epoch
        LxMeAcqWindow w;
        EXPECT_EQ(f.win.GetAidOnlyWindow(5, kSetMs, &w), 0);
        EXPECT_TRUE(f.engine.host.Logged("Clk time offset not known precisely: SvId5"));
        // Even huge limits do not help here: without a known code epoch the aiding cannot be used
        // for tracking.
        EXPECT_EQ(f.win.IsAidingGoodForTrack(5, kSetMs, 1e9, 1e9), 0);
    }
    {
        WinFixture f;
        LxMeAcqWindow w;
        ASSERT_EQ(f.win.GetAidOnlyWindow(5, kSetMs, &w), 1);
        EXPECT_TRUE(w.Has(LxMeAcqWindow::kTimingFromAidingOnly));
        EXPECT_TRUE(w.Has(LxMeAcqWindow::kDopplerFromAiding));
        // Again 5 us of clock and 5 us of aiding, added and not combined as a root of squares.
        EXPECT_NEAR(w.trigTimeUncS, 1e-5, 1e-15);
        EXPECT_NEAR(w.dopplerCentre, 1e-6, 1e-15);
        // The trigger is given within one code period of 1 ms and is not moved to the target time;
        // that time is in timeS.
        EXPECT_GE(w.trigTimeStampS, 0.0);
        EXPECT_LT(w.trigTimeStampS, 0.001);
        EXPECT_EQ(w.svId, 5);
        EXPECT_EQ(w.timeS, 1.0);
    }
}

TEST(LxMeWinMgr, aiding_set_time_knowledge_crosses_between_systems) {
    const struct Case {
        double glnsUncS;
        bool crosses;
    } cases[] = {{20.0, false}, {5.0, true}};
    // GLONASS time known to 20 s is too loose for GPS bit and epoch knowledge to be carried over,
    // while 5 s is enough. In both cases the GPS side itself has bit and epoch.
    for (const Case& c : cases) {
        WinFixture f({5}, 50e-6, c.glnsUncS);
        EXPECT_EQ(f.engine.host.Logged(" GPSBit->GLNSBit "), c.crosses) << c.glnsUncS;
        EXPECT_EQ(f.engine.host.Logged(" GPSEpoch->GLNSEpoch "), c.crosses);
        EXPECT_FALSE(f.engine.host.Logged(" GLNSBit->GPSBit "));
        EXPECT_TRUE(f.engine.host.Logged(c.crosses ? "bIsGlnsTimeGoodEnough known"
                                                   : "bIsGlnsTimeGoodEnough nope"));
        LxMeClkMod m;
        f.win.GetClockModel(&m, kSetMs);
        EXPECT_TRUE(m.Has(LxMeClkMod::kGpsBit));
        EXPECT_TRUE(m.Has(LxMeClkMod::kGpsEpoch));
        // The bias is week time less local time, 100 - 1 = 99 s, reduced to the 20 ms bit. As 99 s
        // is a whole number of bits, rounding decides whether the remainder is near 0 or near
        // 0.02, so the test repeats the same fmod.
        EXPECT_NEAR(m.gpsSysTmBiasS, std::fmod(100.0 - 1.0, 0.02), 1e-12);
    }
}

TEST(LxMeWinMgr, prefer_aiding_takes_doppler_and_bit_timing_from_the_aiding) {
    WinFixture f;
    LxSet32 options;
    // This option makes the aiding the source of the Doppler; the timing is still bit aligned
    // through the clock, so the aiding-only flag stays off.
    options.Add(LxMeWinMgr::kOptionPreferAiding);
    LxMeAcqWindow w;
    ASSERT_EQ(f.win.GetMeAcqWindow(5, &w, 5000.0, options), 1);
    EXPECT_TRUE(w.Has(LxMeAcqWindow::kDopplerFromAiding));
    EXPECT_TRUE(w.Has(LxMeAcqWindow::kTimeTagBitAligned));
    EXPECT_FALSE(w.Has(LxMeAcqWindow::kTimingFromAidingOnly));
    EXPECT_EQ(w.preferAiding, 1);
    EXPECT_EQ(w.timeS, 5.0);
    EXPECT_NE(w.sysTimeAtTriggerS, DBL_MAX);
    // The trigger lies within half a bit of the target time.
    EXPECT_LT(std::fabs(w.trigTimeStampS - 5.0), 0.0100001);
    // Without aiding the clock's oscillator alone centres the Doppler, with
    // the uncertainty it has grown to in 4 s.
    LxMeAcqWindow none;
    // Satellite 9 is not in the set, so the call returns 0 but still fills the window. DBL_MAX
    // marks the timing as unknown.
    EXPECT_EQ(f.win.GetMeAcqWindow(9, &none, 5000.0, options), 0);
    EXPECT_EQ(none.dopplerCentre, 0.0);
    // From 1000 to 5000 ms the oscillator uncertainty grows by 4 x 5e-10 = 2e-9, to 1.2e-8.
    EXPECT_NEAR(none.dopplerUnc, 1e-8 + 4.0 * 5e-10, 1e-15);
    EXPECT_EQ(none.trigTimeUncS, DBL_MAX);
    EXPECT_EQ(none.sysTimeAtTriggerS, DBL_MAX);
}

TEST(LxMeWinMgr, glonass_trigger_moves_onto_a_data_bit_edge) {
    const struct Case {
        double msIntoString;
        uint8_t phase;
        double shiftS;
    } cases[] = {{370.0, 38, 0.01}, {380.0, 38, 0.0}, {1990.0, 0, 0.01}};
    // Symbols last 10 ms, data bits 20 ms and a string 2000 ms. At 370 ms the trigger moves 10 ms
    // to 380, symbol 38; 380 is already on a bit edge and stays. From 1990 ms the move reaches
    // 2000, where the next string starts, so the phase is 0.
    for (const Case& c : cases) {
        WinFixture f({55}, 5e-6, 5e-6);
        // The filter gets its oscillator and GPS bias at 5000 ms, the time of the window, so there
        // is no growth in between.
        f.win.GetMkf()->SetOscillator(5000, 0.0, 1e-22);
        LxSet32 nav;
        for (uint32_t flag : {LxMeSkfCore::kSubEpoch, LxMeSkfCore::kBit, LxMeSkfCore::kNav}) {
            nav.Add(flag);
        }
        f.win.GetMkf()->Gps().BiasUpdate(5000, 0.001, 1e-14, nav);
        // The window before any string timing is kept as the reference from which the shift is
        // measured.
        LxMeAcqWindow before;
        f.win.GetMeAcqWindow(55, &before, 5000.0, LxSet32());
        EXPECT_FALSE(before.Has(LxMeAcqWindow::kGlnsStringPhaseKnown));
        EXPECT_EQ(before.glnsStrPhsInSym, LxMeAcqWindow::kUnknownStringPhase);

        // Puts the string's start the wanted number of milliseconds before the unshifted trigger.
        f.win.SetTMDecodeInfo(55, before.trigTimeStampS - c.msIntoString / 1000.0, 1);
        LxMeAcqWindow w;
        f.win.GetMeAcqWindow(55, &w, 5000.0, LxSet32());
        EXPECT_TRUE(w.Has(LxMeAcqWindow::kGlnsStringPhaseKnown)) << c.msIntoString;
        EXPECT_EQ(w.glnsStrPhsInSym, c.phase) << c.msIntoString;
        EXPECT_NEAR(w.trigTimeStampS - before.trigTimeStampS, c.shiftS, 1e-9);
        EXPECT_EQ(f.win.IsTMDecodeInfoUsable(55, 5000.0), 1);
        // String timing ages: what is usable at its own time no longer is 70 s later.
        EXPECT_EQ(f.win.IsTMDecodeInfoUsable(55, 5000.0 + 70000.0), 0);
    }
}

TEST(LxMeWinMgr, decode_info_needs_precise_aiding) {
    WinFixture f({55});
    LxMeSatAidSet loose = f.set;
    // An offset uncertainty of 2 ms is too coarse: the decode info is logged as not set and is not
    // usable afterwards.
    loose.entries[0].rxTimeOffsetUncS = 0.002;
    f.win.SetSatAidInfo(loose);
    f.win.SetTMDecodeInfo(55, 1.0, 1);
    EXPECT_TRUE(f.engine.host.Logged("TMdecInfoSet F"));
    EXPECT_EQ(f.win.IsTMDecodeInfoUsable(55, 1000.0), 0);
}

TEST(LxMeWinMgr, factory_test_needs_one_or_two_aided_svs) {
    const struct Case {
        uint16_t type;
        std::initializer_list<uint8_t> svs;
        bool active;
    } cases[] = {
        {1, {5}, true},
        {2, {5, 6}, true},
        {1, {5, 6, 7}, false},
        {3, {5}, false},
    };
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxMeWinMgr win;
        win.SetFactoryTestRecord(c.type, 9, 4);
        LxMeSatAidSet set;
        int i = 0;
        for (uint8_t sv : c.svs) {
            set.entries[i++] = Aid(sv, 1e-5);
        }
        win.SetSatAidInfo(set);
        EXPECT_EQ(win.IsFactoryTestActive(), c.active) << c.type << " " << c.svs.size();
        EXPECT_EQ(win.GetTestSvId(), c.active ? 9 : 0);
        EXPECT_EQ(win.GetTestValue1(), c.active ? 9 : 0);
        EXPECT_EQ(win.GetTestValue3(), c.active ? 4 : 0);
        // The record's 9 supplies both the satellite and the first value. Changing the value must
        // leave the satellite alone, and while inactive the new value is not visible either.
        win.SetTestValue1(12);
        EXPECT_EQ(win.GetTestValue1(), c.active ? 12 : 0);
        EXPECT_EQ(win.GetTestSvId(), c.active ? 9 : 0);
    }
}

TEST(LxMeWinMgr, active_factory_test_stays_latched) {
    RecordingEngine engine;
    LxMeWinMgr win;
    win.SetFactoryTestRecord(1, 9, 4);
    LxMeSatAidSet one;
    one.entries[0] = Aid(5, 1e-5);
    win.SetSatAidInfo(one);
    ASSERT_TRUE(win.IsFactoryTestActive());
    // Five aided satellites and a record of type 0 would each prevent a start, but they do not end
    // a test already running. The new record's satellite 11 is still taken over.
    LxMeSatAidSet many;
    for (uint8_t i = 0; i < 5; ++i) {
        many.entries[i] = Aid(static_cast<uint8_t>(i + 1), 1e-5);
    }
    win.SetSatAidInfo(many);
    win.SetFactoryTestRecord(0, 11, 2);
    EXPECT_TRUE(win.IsFactoryTestActive());
    EXPECT_EQ(win.GetTestSvId(), 11);
}

}  // namespace

namespace {

TEST(LxMeAcqWindow, record_63_reads_back_only_in_version_5) {
    RecordingEngine engine;
    LxMeAcqWindow w;
    w.svId = 61;
    w.timeS = 12.345;
    w.flags.Add(LxMeAcqWindow::kTimeTagBitAligned);
    w.flags.Add(LxMeAcqWindow::kDopplerFromAiding);
    w.signalStrengthDbm = -142.5f;
    w.dopplerCentre = 1.5e-6;
    w.dopplerUnc = 2e-8;
    w.trigTimeStampS = 12.3441;
    w.trigTimeUncS = 1e-5;
    RecordingSink sink;
    // Version 0 stands for the default, which is written as version 5.
    ASSERT_EQ(w.ToSlog(&sink, 0), 1);
    std::unique_ptr<SysLogEntry> entry = ReadBack(sink.lines);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetVersion(), 5u);
    LxMeAcqWindow back;
    ASSERT_EQ(back.FromSlog(*entry), 1);
    EXPECT_EQ(back.svId, 61);
    EXPECT_EQ(back.timeS, 12.345);
    EXPECT_EQ(back.flags.GetWord(0), w.flags.GetWord(0));
    EXPECT_EQ(back.signalStrengthDbm, -142.5f);
    EXPECT_EQ(back.dopplerCentre, 1.5e-6);
    EXPECT_EQ(back.dopplerUnc, 2e-8);
    EXPECT_EQ(back.trigTimeStampS, 12.3441);
    EXPECT_EQ(back.trigTimeUncS, 1e-5);

    // The old entry holds a readable number, so the unchanged svId shows that the version is
    // checked before a field is taken.
    SysLogEntry old;
    old.Open(LxMeAcqWindow::kType, 4);
    old.PutF64(1.0);
    EXPECT_EQ(back.FromSlog(old), 0);
    EXPECT_EQ(back.svId, 61);  // untouched

    // Other versions are refused by the writer.
    EXPECT_EQ(w.ToSlog(&sink, 4), 0);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

}  // namespace

namespace {

TEST(LxMeOscAidInfo, record_22_reads_back_only_in_version_1) {
    RecordingEngine engine;
    LxMeOscAidInfo info;
    info.timeMs = 4242;
    info.oscOffset = -3.5e-7;
    info.oscOffsetUnc = 2e-8;
    RecordingSink sink;
    ASSERT_EQ(info.ToSlog(&sink, 0), 1);
    std::unique_ptr<SysLogEntry> entry = ReadBack(sink.lines);
    ASSERT_NE(entry, nullptr);
    LxMeOscAidInfo back;
    ASSERT_EQ(back.FromSlog(*entry), 1);
    EXPECT_EQ(back.timeMs, 4242u);
    EXPECT_EQ(back.oscOffset, -3.5e-7);
    EXPECT_EQ(back.oscOffsetUnc, 2e-8);
    // Versions on both sides of 1 are refused, so the check is for equality and not for a minimum.
    for (uint32_t version : {0u, 2u}) {
        SysLogEntry other;
        other.Open(LxMeOscAidInfo::kType, version);
        EXPECT_EQ(back.FromSlog(other), 0) << version;
    }
    EXPECT_EQ(info.ToSlog(&sink, 2), 0);
    EXPECT_EQ(engine.host.panics.size(), 1u);
}

TEST(LxMeWinMgr, oscillator_aiding_seeds_the_filter_and_the_clock_model) {
    RecordingEngine engine;
    LxMeWinMgr win;
    ASSERT_EQ(win.SetOscOffsAiding(2000, 3e-7f, 5e-8f), 1);
    double offset = 0.0;
    double unc = 0.0;
    EXPECT_EQ(win.GetMkf()->GetOscillator(2000, &offset, &unc), 1);
    // The aiding arrives as float, so it is compared within 1e-13; the rounding of 3e-7 alone is
    // of the order of 1e-14.
    EXPECT_NEAR(offset, 3e-7, 1e-13);
    EXPECT_NEAR(unc, 5e-8, 1e-13);
    LxMeClkMod m;
    win.GetClockModel(&m, 2000);
    EXPECT_TRUE(m.Has(LxMeClkMod::kOscKnown));
    EXPECT_NEAR(m.oscOffset, 3e-7, 1e-13);
    // A looser aiding than the filter's estimate is not taken.
    EXPECT_EQ(win.SetOscOffsAiding(2000, 1e-7f, 1e-6f), 0);
    win.GetClockModel(&m, 2000);
    EXPECT_NEAR(m.oscOffset, 3e-7, 1e-13);
}

}  // namespace
