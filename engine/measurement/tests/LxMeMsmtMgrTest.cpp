/*
 * Exercises the measurement manager, which keeps a slot per satellite and merges each new report
 * with what the slot already knows. Reports enter through SetDSPMeas, which fills in missing
 * Doppler, code phase or bit timing from the previous report. MsmtsComplete closes the epoch and
 * feeds the aided satellites to the Kalman filter double. Navigation bits take a second path,
 * SetNavBits, as a pair of FLL and PLL blocks for the frame managers. The remaining tests cover
 * the tunnel detector, duplicate buffers and GLONASS symbol and time handling.
 */
#include "engine/measurement/LxMeMsmtMgr.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/measurement/tests/FrameTestDoubles.h"
#include "engine/measurement/tests/MeasTestDoubles.h"

namespace {

// The manager is declared last because it takes pointers to the doubles above it. The flags go to
// its constructor as option bits; 0 leaves tunnel detection on.
struct MgrFixture {
    explicit MgrFixture(uint32_t flags = 0) : mgr(&win.mkf, &posEng, &win, 0, flags) {}

    RecordingEngine engine;
    RecordingPosEng posEng;
    TableWinMgr win;
    LxMeMsmtMgr mgr;
};

// Works on a copy, so the flags are missing only from the returned report. They are flag numbers,
// as for Add and Remove.
LxMeDspMeas Without(LxMeDspMeas r, std::initializer_list<uint32_t> flags) {
    for (uint32_t flag : flags) {
        r.flags.Remove(flag);
    }
    return r;
}

// A report without Doppler keeps the stored value and its valid flag, but the uncertainty is
// multiplied by 1.05. Three such reports give 1.05^3 = 1.157625 times the first 1e-8.
TEST(LxMeMsmtMgr, doppler_uncertainty_grows_five_percent_per_report_without_doppler) {
    MgrFixture f;
    LxMeDspMeas first = TrackReport(3, 1.0);
    first.dopplerUnc = 1e-8;
    first.doppler = 4e-7;
    f.mgr.SetDSPMeas(first);
    for (int i = 1; i <= 3; ++i) {
        LxMeDspMeas r = Without(TrackReport(3, 1.0 + i), {LxMeDspMeas::kDopplerValid});
        f.mgr.SetDSPMeas(r);
    }
    const LxMeDspMeas* stored = f.mgr.GetDspMeas(3);
    ASSERT_NE(stored, nullptr);
    EXPECT_NEAR(stored->dopplerUnc, 1.157625e-8, 1e-20);
    EXPECT_EQ(stored->doppler, 4e-7);
    EXPECT_TRUE(stored->Has(LxMeDspMeas::kDopplerValid));

    // Never a Doppler: none is made up.
    LxMeDspMeas none = Without(TrackReport(4, 1.0), {LxMeDspMeas::kDopplerValid});
    f.mgr.SetDSPMeas(none);
    // The largest double marks a Doppler that was never measured.
    EXPECT_EQ(f.mgr.GetDspMeas(4)->dopplerUnc, DBL_MAX);
}

// A report without a code peak gets the old code phase carried forward, and the uncertainty grows
// by the elapsed time multiplied by the Doppler uncertainty. After 2 s it is 1.01e-4 s, about 103
// chips of the GPS C/A code, and the peak flag stays. After 3 s it is 1.51e-4 s, about 154 chips,
// and the flag goes.
TEST(LxMeMsmtMgr, propagated_code_phase_loses_its_peak_beyond_110_chips) {
    const struct Case {
        double deltaS;
        bool peak;
    } cases[] = {{2.0, true}, {3.0, false}};
    for (const Case& c : cases) {
        MgrFixture f;
        LxMeDspMeas first = TrackReport(5, 10.0);
        first.dopplerUnc = 5e-5;
        first.codePhaseUncS = 1e-6f;
        f.mgr.SetDSPMeas(first);
        LxMeDspMeas next = Without(TrackReport(5, 10.0 + c.deltaS), {LxMeDspMeas::kCodePeakValid});
        next.dopplerUnc = 5e-5;
        f.mgr.SetDSPMeas(next);
        const LxMeDspMeas* s = f.mgr.GetDspMeas(5);
        EXPECT_NEAR(s->codePhaseUncS, 1e-6 + c.deltaS * 5e-5, 1e-9) << c.deltaS;
        EXPECT_EQ(s->Has(LxMeDspMeas::kCodePeakValid), c.peak) << c.deltaS;
        // The propagated flag is set in both cases, so a reader can tell a carried code phase from
        // a measured one even while the peak is still valid.
        EXPECT_TRUE(s->Has(LxMeDspMeas::kCodePropagated));
        EXPECT_DOUBLE_EQ(s->propagationTimeS, c.deltaS);
    }
}

// With no reports yet the threshold is its starting value of -190.
TEST(LxMeMsmtMgr, cross_correlation_threshold_follows_the_history) {
    MgrFixture f;
    EXPECT_FLOAT_EQ(f.mgr.GetXCorrThreshold(), -190.0f);
    // Computed once per epoch: the second call answers the same.
    EXPECT_FLOAT_EQ(f.mgr.GetXCorrThreshold(), -190.0f);
}

// The flag is judged anew for each report, so a strong one clears the mark that a weak one left in
// the same slot. The epoch maximum takes the stronger of the two levels.
TEST(LxMeMsmtMgr, weak_report_is_marked_cross_correlated_in_the_slot) {
    MgrFixture f;
    LxMeDspMeas weak = TrackReport(7, 1.0, -195.0f);
    f.mgr.SetDSPMeas(weak);
    EXPECT_TRUE(weak.Has(LxMeDspMeas::kCrossCorrelation));
    EXPECT_TRUE(f.mgr.GetDspMeas(7)->Has(LxMeDspMeas::kCrossCorrelation));
    LxMeDspMeas strong = TrackReport(7, 2.0, -150.0f);
    f.mgr.SetDSPMeas(strong);
    EXPECT_FALSE(f.mgr.GetDspMeas(7)->Has(LxMeDspMeas::kCrossCorrelation));
    EXPECT_FLOAT_EQ(f.mgr.GetEpochMaxSignalStrength(), -150.0f);
}

// SV 1 is the oldest, at 2 s. A slot with neither code peak nor Doppler is given up instead only
// if it is more than 1000 s younger: 1003 - 2 = 1001 s is enough, 1002 - 2 = 1000 s is not.
TEST(LxMeMsmtMgr, a_25th_satellite_evicts_the_oldest_slot_unless_an_empty_one_is_far_younger) {
    const struct Case {
        double emptyTimeS;  // time of SV 10, without code peak and Doppler
        uint8_t evicted;
    } cases[] = {{1003.0, 10}, {1002.0, 1}, {900.0, 1}};
    for (const Case& c : cases) {
        MgrFixture f;
        for (uint8_t sv = 1; sv <= 24; ++sv) {
            LxMeDspMeas r = TrackReport(sv, 1.0 + sv);
            if (sv == 10) {
                r = Without(TrackReport(sv, c.emptyTimeS),
                            {LxMeDspMeas::kCodePeakValid, LxMeDspMeas::kDopplerValid});
            }
            f.mgr.SetDSPMeas(r);
        }
        LxMeDspMeas extra = TrackReport(40, 2000.0);
        f.mgr.SetDSPMeas(extra);
        EXPECT_NE(f.mgr.GetDspMeas(40), nullptr);
        EXPECT_EQ(f.mgr.GetDspMeas(c.evicted), nullptr) << c.emptyTimeS;
        // Exactly one of the two candidates goes; the other must still have its report.
        EXPECT_EQ(f.mgr.GetDspMeas(c.evicted == 1 ? 10 : 1) != nullptr, true);
        EXPECT_TRUE(f.engine.host.panics.empty());
    }
}

// The offset is the time in milliseconds modulo the 20 ms bit: 100013 and 101013 both leave 13.
// The second report has no bit measurement of its own, so the boundary survives only because the
// offsets agree and bit lock is still reported.
TEST(LxMeMsmtMgr, bit_boundary_is_kept_while_its_offset_repeats) {
    MgrFixture f;
    LxMeDspMeas measured = TrackReport(9, 100.013);
    measured.flags.Add(LxMeDspMeas::kBitMeasured);
    measured.flags.Add(LxMeDspMeas::kBitLock);
    measured.flags.Add(LxMeDspMeas::kNavPolarity);
    f.mgr.SetDSPMeas(measured);
    EXPECT_EQ(f.mgr.IsBitSyncedWithNav(9), 1);
    // One second later the same offset in the bit: bit lock stays.
    LxMeDspMeas same = TrackReport(9, 101.013);
    same.flags.Add(LxMeDspMeas::kBitLock);
    same.flags.Add(LxMeDspMeas::kNavPolarity);
    f.mgr.SetDSPMeas(same);
    EXPECT_TRUE(f.engine.host.Logged("MeasureSubBitDebug LMS 101013 SV 9 BitOffset 13 13 GOOD\n"));
    EXPECT_EQ(f.mgr.IsBitSyncedWithNav(9), 1);
    // Without bit lock in the report the bit state goes.
    LxMeDspMeas lost = TrackReport(9, 102.013);
    f.mgr.SetDSPMeas(lost);
    EXPECT_EQ(f.mgr.IsBitSyncedWithNav(9), 0);
    EXPECT_TRUE(f.engine.host.panics.empty());
}

// Darkness is counted from the last set with a level, at 10000. At 24000 exactly 14000 ms have
// passed and the flag stays down; one millisecond more raises it. Light at 26001 doesn't clear it
// at once: the flag holds through 29001 and falls with the fifth lit set at 30001.
TEST(LxMeMsmtMgr, tunnel_flag_rises_after_14_seconds_without_level_and_falls_four_epochs_later) {
    MgrFixture f;
    LxMeMsmtSet lit;
    lit.meas[0].Reset(3);
    lit.meas[0].statusFlags.Add(LxMeSigMeas::kSignalStrengthValid);
    LxMeMsmtSet dark;
    const struct Step {
        const LxMeMsmtSet* set;
        uint32_t lms;
        uint8_t inTunnel;
    } steps[] = {
        {&lit, 10000, 0}, {&dark, 24000, 0}, {&dark, 24001, 1}, {&dark, 25001, 1}, {&lit, 26001, 1},
        {&lit, 27001, 1}, {&lit, 28001, 1},  {&lit, 29001, 1},  {&lit, 30001, 0},
    };
    for (const Step& s : steps) {
        // The steps share two sets, so each works on a copy that can carry its own time.
        LxMeMsmtSet set = *s.set;
        set.lms = s.lms;
        f.mgr.UpdateTunnelDetector(set);
        EXPECT_EQ(f.mgr.IsInTunnel(), s.inTunnel) << s.lms;
    }
    EXPECT_TRUE(f.engine.host.panics.empty());
}

// The dark gap of 59 s is far beyond the 14 s that would raise the flag with detection on.
TEST(LxMeMsmtMgr, tunnel_detection_can_be_switched_off) {
    MgrFixture f(LxMeMsmtMgr::kNoTunnelDetectionFlag);
    LxMeMsmtSet lit;
    lit.meas[0].Reset(3);
    lit.meas[0].statusFlags.Add(LxMeSigMeas::kCnoValid);
    lit.lms = 1000;
    f.mgr.UpdateTunnelDetector(lit);
    LxMeMsmtSet dark;
    dark.lms = 60000;
    f.mgr.UpdateTunnelDetector(dark);
    EXPECT_EQ(f.mgr.IsInTunnel(), 0);
}

// The default pattern alternates, so neighbouring bits differ throughout. SetNavBits wants one
// block with kFllBlock and one without, both for the same satellite.
LxMeNavBitBlock Block(uint16_t sv, bool fll, uint8_t bits, uint32_t pattern = 0xAAAAAAAAu) {
    LxMeNavBitBlock b;
    b.m_usSvId = sv;
    if (fll) {
        b.m_otFlags.Add(LxMeNavBitBlock::kFllBlock);
    }
    b.m_otFlags.Add(LxMeNavBitBlock::kDataBits);
    b.m_ucNumBits = bits;
    b.m_ulEpochCnt = 100000;
    b.m_dTimeStamp = 100.0;
    for (uint32_t& w : b.m_aulData) {
        w = pattern;
    }
    return b;
}

// There is room for three SBAS satellites at a time. The fourth is dropped without a panic, and
// its bits aren't kept: it has to deliver blocks again after a place is freed.
TEST(LxMeMsmtMgr, a_fourth_sbas_satellite_finds_no_frame_manager_and_is_dropped) {
    MgrFixture f;
    for (uint16_t sv : {33, 35, 37, 39}) {
        f.mgr.SetNavBits(Block(sv, true, 250), Block(sv, false, 250));
    }
    EXPECT_NE(f.mgr.FindSbasFrameMgr(33), nullptr);
    EXPECT_NE(f.mgr.FindSbasFrameMgr(37), nullptr);
    EXPECT_EQ(f.mgr.FindSbasFrameMgr(39), nullptr);
    EXPECT_TRUE(f.engine.host.panics.empty());
    // Once one is reset the next satellite gets its place.
    f.mgr.Reset(35);
    f.mgr.SetNavBits(Block(39, true, 250), Block(39, false, 250));
    EXPECT_NE(f.mgr.FindSbasFrameMgr(39), nullptr);
}

// value1 is the epoch of the first bit, not of the block's stamp: 100000 - 20 x 50 = 99000. The
// data come from the PLL block, as the FLL block holds the alternating pattern.
TEST(LxMeMsmtMgr, gps_blocks_report_their_first_bits) {
    MgrFixture f;
    LxMeNavBitBlock pll = Block(12, false, 50, 0x12345678u);
    pll.m_aulQuality[0] = 0xFFFF0000u;
    f.mgr.SetNavBits(Block(12, true, 50), pll);
    ASSERT_EQ(f.posEng.msmtFlags.size(), 1u);
    const LxMeMsmtFlags& flags = f.posEng.msmtFlags[0];
    EXPECT_EQ(flags.value0, 12);
    EXPECT_EQ(flags.value1, 100000u - 20u * 50u);
    EXPECT_EQ(flags.value2, 50);
    uint32_t words[4];
    // The words are copied out because bytes is raw storage. The data start at word 0 and the
    // quality bits at word 2, which leaves two words for up to 64 data bits.
    std::memcpy(words, flags.bytes, sizeof(words));
    EXPECT_EQ(words[0], 0x12345678u);
    EXPECT_EQ(words[2], 0xFFFF0000u);
    EXPECT_NE(f.mgr.GetMeasSlot(12, true), nullptr);
}

// One pair differs in satellite, the other has two blocks without kFllBlock. Neither creates a
// slot or reaches the position engine, and only one of the two refusals raises a panic.
TEST(LxMeMsmtMgr, mismatched_block_pair_is_refused) {
    MgrFixture f;
    f.mgr.SetNavBits(Block(12, true, 50), Block(13, false, 50));
    f.mgr.SetNavBits(Block(12, false, 50), Block(12, false, 50));
    EXPECT_EQ(f.mgr.GetMeasSlot(12, true), nullptr);
    EXPECT_TRUE(f.posEng.msmtFlags.empty());
    EXPECT_EQ(f.engine.host.panics.size(), 1u);
}

// A result of -1 means that the block wasn't examined, while 0 is a real count of no transitions.
// GPS accepts 60 bits but not 40, GLONASS starts at 100, and an SBAS block isn't examined even
// with 250.
TEST(LxMeMsmtMgr, low_transition_check_skips_short_blocks) {
    MgrFixture f;
    const struct Case {
        uint16_t sv;
        uint8_t bits;
        int result;
    } cases[] = {{5, 40, -1}, {5, 60, 0}, {60, 99, -1}, {60, 100, 0}, {40, 250, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(f.mgr.CheckLowTransitions(Block(c.sv, true, c.bits, 0xFFFFFFFFu), 40), c.result)
            << c.sv << " " << static_cast<int>(c.bits);
    }
    EXPECT_TRUE(f.engine.host.Logged("LowTransitionCount sv60 C/No:40 FLL.D OK 0/100/200"));
    // 64 alternating bits have 63 places where a bit differs from the one before it.
    EXPECT_EQ(f.mgr.CheckLowTransitions(Block(5, false, 64, 0xAAAAAAAAu), 40), 63);
}

// MODE1_NOT_HACQ is accepted from an SNR of 7.0 on, the limit included. TRK_POSTBIT and UNKNOWN
// pass with an SNR of 0, so the limit doesn't apply to them. A refused report still returns an
// entry with its satellite number, so callers must test kCodePeakValid and not svId.
TEST(LxMeMsmtMgr, clock_model_measurement_needs_a_trusted_mode) {
    const struct Case {
        uint32_t mode;
        float snr;
        bool accepted;
    } cases[] = {
        {LxMeDspMeas::MODE1_NOT_HACQ, 6.9f, false}, {LxMeDspMeas::MODE1_NOT_HACQ, 7.0f, true},
        {LxMeDspMeas::TRK_POSTBIT, 0.0f, true},     {LxMeDspMeas::TRK_POSTFRAME, 0.0f, false},
        {LxMeDspMeas::SRCH_FOCAL, 0.0f, false},     {LxMeDspMeas::UNKNOWN, 0.0f, true},
    };
    for (const Case& c : cases) {
        MgrFixture f;
        LxMeDspMeas r = TrackReport(6, 5.0);
        r.mode = c.mode;
        r.acqSnr = c.snr;
        f.mgr.SetDSPMeas(r);
        const LxMeSigMeas& m = f.mgr.GetSigMeasForClockModel(6, 5000);
        EXPECT_EQ(m.Has(LxMeSigMeas::kCodePeakValid), c.accepted) << c.mode << " " << c.snr;
        EXPECT_EQ(m.svId, 6);
    }
    // The call returns a reference and can't report a missing slot as null. An unknown satellite
    // gives an entry without flags and a log line instead.
    MgrFixture none;
    EXPECT_TRUE(none.mgr.GetSigMeasForClockModel(8, 5000).statusFlags.IsEmpty());
    EXPECT_TRUE(none.engine.host.Logged("GetSigMeasForClockModel(8) null pointer <bad>"));
}

// Both satellites are reported, but only SV 4 has aiding, so only it reaches the filter. Closing
// the epoch also empties the set of new reports, which is why the next epoch counts as one without
// measurements.
TEST(LxMeMsmtMgr, epoch_end_feeds_the_aided_satellites_to_the_kalman_filter) {
    MgrFixture f;
    LxMeSatAid aid;
    aid.svId = 4;
    f.win.satAid.aid[4] = aid;
    f.win.mkf.result = 1u << 3;
    LxMeDspMeas a = TrackReport(4, 5.0);
    LxMeDspMeas b = TrackReport(6, 5.0);
    f.mgr.SetDSPMeas(a);
    f.mgr.SetDSPMeas(b);
    // Before the first completed epoch there is no time to count from, and -1 says so.
    EXPECT_EQ(f.mgr.GetMsSinceComplete(5000), -1);
    f.mgr.MsmtsComplete(5000, 1000, false, true);
    ASSERT_EQ(f.win.mkf.updates.size(), 1u);
    EXPECT_EQ(f.win.mkf.updates[0].svId, 4);
    EXPECT_EQ(f.win.mkf.epochs, std::vector<uint32_t>{5000});
    EXPECT_EQ(f.win.clock.measTimes, std::vector<uint32_t>{5000});
    EXPECT_EQ(f.win.clock.deferred, 1);
    EXPECT_TRUE(f.mgr.GetNewReports().IsEmpty());
    EXPECT_EQ(f.mgr.GetMsSinceComplete(5400), 400);

    // No report: an epoch without measurements.
    f.mgr.MsmtsComplete(6000, 1000, false, true);
    EXPECT_EQ(f.win.mkf.noMeas, std::vector<uint32_t>{6000});
    // Keep previous: the reports of the last epoch are fed again.
    f.mgr.SetDSPMeas(a);
    // With the last argument false the new report of SV 4 isn't fed to the filter, so the count
    // stays at 1.
    f.mgr.MsmtsComplete(7000, 1000, false, false);
    EXPECT_EQ(f.win.mkf.updates.size(), 1u);
    // Nothing new has arrived since 7000, so the second update can only come from the reports kept
    // from that epoch.
    f.mgr.MsmtsComplete(8000, 1000, true, true);
    EXPECT_EQ(f.win.mkf.updates.size(), 2u);
}

// A report without an epoch count gets one extrapolated from the last, a count per millisecond:
// 10000 + 100000 after 100 s. The number is filled in after 300 s as well, but without its valid
// flag, so the flag has to be checked before use.
TEST(LxMeMsmtMgr, reconstructed_epoch_count_is_valid_only_while_it_is_certain) {
    const struct Case {
        double laterS;
        bool valid;
    } cases[] = {{100.0, true}, {300.0, false}};
    for (const Case& c : cases) {
        MgrFixture f;
        LxMeDspMeas first = TrackReport(3, 10.0);
        first.epochCount = 10000;
        first.dopplerUnc = 1e-9;
        f.mgr.SetDSPMeas(first);
        LxMeDspMeas later =
            Without(TrackReport(3, 10.0 + c.laterS), {LxMeDspMeas::kEpochCountValid});
        f.mgr.SetDSPMeas(later);
        const LxMeSigMeas& m = f.mgr.GetSigMeasWithEpoch(3, (10.0 + c.laterS) * 1000.0);
        EXPECT_EQ(m.Has(LxMeSigMeas::kEpochCountValid), c.valid) << c.laterS;
        EXPECT_EQ(m.accumulationCount, 10000u + static_cast<uint32_t>(c.laterS * 1000.0));
    }
}

// There are nine buffers, and a tenth request returns 0. A report put into one doesn't touch the
// satellite's slot until ReplayDup moves it there and frees the buffer.
TEST(LxMeMsmtMgr, duplicate_reports_wait_in_their_buffer_until_replayed) {
    MgrFixture f;
    for (uint8_t sv = 1; sv <= 9; ++sv) {
        EXPECT_EQ(f.mgr.CreateDup(sv), 1);
    }
    EXPECT_EQ(f.mgr.CreateDup(10), 0);
    LxMeDspMeas r = TrackReport(2, 3.0);
    LxSet32 during = f.mgr.SetDSPMeasDup(r);
    // The returned flags include kDuplicate, as they were during the call, while the caller's
    // report comes back without it.
    EXPECT_EQ(during.IsNotMember(LxMeDspMeas::kDuplicate), 0);
    EXPECT_FALSE(r.Has(LxMeDspMeas::kDuplicate));
    EXPECT_EQ(f.mgr.GetDspMeas(2), nullptr);
    EXPECT_EQ(f.mgr.ReplayDup(2), 1);
    EXPECT_NE(f.mgr.GetDspMeas(2), nullptr);
    EXPECT_EQ(f.mgr.FindDup(2), nullptr);
    // A buffer that was created but never filled has nothing to replay, which is logged and
    // returns 0 without a panic.
    EXPECT_EQ(f.mgr.ReplayDup(3), 0);  // still empty
    EXPECT_TRUE(f.engine.host.Logged("Empty Duplicated buffer.\n"));
    EXPECT_TRUE(f.engine.host.panics.empty());
}

// Reset must also take the satellite out of the new reports, or the epoch end would still list one
// whose slot is gone. Init clears all slots.
TEST(LxMeMsmtMgr, reset_of_one_satellite_keeps_the_others) {
    MgrFixture f;
    for (uint8_t sv : {3, 4}) {
        LxMeDspMeas r = TrackReport(sv, 1.0);
        f.mgr.SetDSPMeas(r);
    }
    f.mgr.Reset(3);
    EXPECT_EQ(f.mgr.GetDspMeas(3), nullptr);
    EXPECT_NE(f.mgr.GetDspMeas(4), nullptr);
    EXPECT_EQ(f.mgr.GetNewReports().IsNotMember(3), 1);
    f.mgr.Init();
    EXPECT_EQ(f.mgr.GetDspMeas(4), nullptr);
}

// Both sources are in seconds and the answer is in milliseconds. The external 13.25 s wins only
// because it is later than the report's 12.5 s.
TEST(LxMeMsmtMgr, latest_measurement_time_takes_the_later_source) {
    MgrFixture f;
    LxMeDspMeas r = TrackReport(3, 12.5);
    f.mgr.SetDSPMeas(r);
    EXPECT_EQ(f.mgr.GetLatestMeasTimeMs(), 12500u);
    f.mgr.SetExternalTimes(1, 13.25, 0.0);
    EXPECT_EQ(f.mgr.GetLatestMeasTimeMs(), 13250u);
}

// Symbols of bits in the meander's form, each bit as (bit, not bit).
LxMeNavBitBlock SymbolBlock(const std::vector<uint8_t>& symbols,
                            const std::vector<uint8_t>& quality) {
    // Time stamp and epoch count belong to the end of the last symbol, which the carry test below
    // relies on.
    LxMeNavBitBlock b;
    b.m_usSvId = 60;
    b.m_ucChannel = 4;
    b.m_ulEpochCnt = 50000;
    b.m_dTimeStamp = 50.0;
    b.m_ucNumBits = static_cast<uint8_t>(symbols.size());
    for (size_t i = 0; i < symbols.size(); ++i) {
        b.SetDataBit(static_cast<uint32_t>(i), symbols[i]);
        // An empty quality list stands for good quality throughout.
        b.SetQualityBit(static_cast<uint32_t>(i), quality.empty() ? 1 : quality[i]);
    }
    return b;
}

// With both symbols good, the first one is the bit: 10, 01, 00, 11 give 1, 0, 0, 1. If the first
// symbol is bad, the bit is the inverse of the second, so the same pairs give 1, 0, 1, 0. A
// decoded bit counts as good only if both its symbols were.
TEST(LxMeMsmtMgr, glonass_symbol_pairs_follow_the_table) {
    // Value pairs 10, 01, 00, 11 with the quality pairs (0,1) and (1,1),
    // outside the time mark (string position 100).
    const std::vector<uint8_t> symbols = {1, 0, 0, 1, 0, 0, 1, 1};
    const struct Case {
        std::vector<uint8_t> quality;
        uint32_t bits;  // four bits, first in bit 3
        uint32_t quality4;
    } cases[] = {
        {{0, 1, 0, 1, 0, 1, 0, 1}, 0b1010, 0b0000},
        {{1, 1, 1, 1, 1, 1, 1, 1}, 0b1001, 0b1111},
    };
    for (const Case& c : cases) {
        LxMeNavBitBlock out;
        uint8_t carry = 0;
        // The last argument is the string position at the end of the block, so eight symbols
        // ending at 108 begin at 100.
        LxMeMsmtMgr::ConvertGlnsSymbols(SymbolBlock(symbols, c.quality), &out, &carry, 108);
        ASSERT_EQ(out.m_ucNumBits, 4);
        // Bits fill the word from the top, so the four decoded ones are in its highest four
        // places.
        EXPECT_EQ(out.m_aulData[0] >> 28, c.bits);
        EXPECT_EQ(out.m_aulQuality[0] >> 28, c.quality4);
        EXPECT_EQ(out.m_usSvId, 60);
        EXPECT_EQ(out.m_ucChannel, 4);
        EXPECT_EQ(out.m_ulEpochCnt, 50000u);
    }
}

TEST(LxMeMsmtMgr, glonass_time_mark_symbols_are_wiped_and_an_odd_symbol_is_carried) {
    // Eight symbols ending at the string start are the last eight of the
    // time mark, where 0xF8DD4258 holds 1,0,0,1,0,1,1,0.
    const std::vector<uint8_t> mark = {1, 0, 0, 1, 0, 1, 1, 0};
    LxMeNavBitBlock out;
    uint8_t carry = 0;
    // These symbols equal the time mark itself, so wiping it off leaves only zeros.
    LxMeMsmtMgr::ConvertGlnsSymbols(SymbolBlock(mark, {}), &out, &carry, 0);
    ASSERT_EQ(out.m_ucNumBits, 4);
    EXPECT_EQ(out.m_aulData[0] >> 28, 0u);  // every pair 00 with good quality: 0
    // The same symbols in the data part decode as they stand: 10 01 01 10.
    LxMeMsmtMgr::ConvertGlnsSymbols(SymbolBlock(mark, {}), &out, &carry, 100);
    EXPECT_EQ(out.m_aulData[0] >> 28, 0b1001u);

    // An odd count leaves its last symbol for the next block, whose odd
    // start takes it in front.
    const std::vector<uint8_t> five = {0, 1, 0, 1, 1};
    LxMeNavBitBlock first;
    carry = 0;
    // Five symbols ending at 105 begin at 100, an even position, so they pair as 01 and 01 with
    // the last 1 left over.
    LxMeMsmtMgr::ConvertGlnsSymbols(SymbolBlock(five, {}), &first, &carry, 105);
    ASSERT_EQ(first.m_ucNumBits, 2);
    EXPECT_EQ(first.m_aulData[0] >> 30, 0u);
    EXPECT_EQ(carry, 1 | 2);  // value 1, quality 1
    // The stamp moves back by the one symbol left out, which lasts 10 ms, so it again belongs to
    // the end of the last decoded bit.
    EXPECT_EQ(first.m_ulEpochCnt, 50000u - 10u);
    EXPECT_DOUBLE_EQ(first.m_dTimeStamp, 50.0 - 0.010);
    LxMeNavBitBlock second;
    // Ending at 106, these five begin at 101, an odd position. The carried 1 goes in front and
    // makes three full pairs, so the stamp needs no shift.
    LxMeMsmtMgr::ConvertGlnsSymbols(SymbolBlock(five, {}), &second, &carry, 106);
    ASSERT_EQ(second.m_ucNumBits, 3);  // 1 0 | 1 0 | 1 1
    EXPECT_EQ(second.m_aulData[0] >> 29, 0b111u);
    EXPECT_EQ(second.m_ulEpochCnt, 50000u);
}

}  // namespace

namespace {

// The extra day in the base keeps differences positive around midnight. From 86399.5 s to 0.4 s of
// the next day is 0.9 s, inside the 990 ms allowed, whereas 1.5 s is 2 s away. The last case is
// 40000.5 s off the short way round midnight, still within an uncertainty of half a day.
TEST(LxMeMsmtMgr, glonass_time_of_day_is_checked_against_the_aiding) {
    LxMeSatAidSet aid;
    aid.dayTimeS = 86399.5;  // half a second before midnight
    aid.dayTimeUncS = 0.01;
    aid.refLms = 10000;
    const struct Case {
        double baseS;  // receive time of day plus a day
        double uncS;
        bool agrees;
    } cases[] = {
        {86400.0 + 86399.5, 0.01, true},  // as predicted
        {86400.0 + 0.4, 0.01, true},      // 900 ms later, across midnight: within 10 x 99 ms
        {86400.0 + 1.5, 0.01, false},     // 2 s later
        {86400.0 + 40000.0, 43200.0, true},
    };
    for (const Case& c : cases) {
        // Each case sets the aiding uncertainty, which replaces the value given above the table.
        aid.dayTimeUncS = c.uncS;
        EXPECT_EQ(LxMeMsmtMgr::GlnsTimeAgreesWithAiding(c.baseS, 10.0, 0.0, 0.0, aid), c.agrees)
            << c.baseS;
    }
}

// The phase counts 10 ms symbols from the string start to the window's trigger time. It needs a
// bit-locked measurement and the string timing from DecodeTimeMark; without either the call
// returns 0.
TEST(LxMeMsmtMgr, string_phase_of_a_glonass_window_needs_a_full_measurement) {
    MgrFixture f;
    LxMeDspMeas r = TrackReport(60, 10.0);
    r.flags.Add(LxMeDspMeas::kBitMeasured);
    r.flags.Add(LxMeDspMeas::kBitLock);
    f.mgr.SetDSPMeas(r);
    LxMeAcqWindow window;
    window.trigTimeStampS = 10.5;
    uint8_t phase = 0;
    // No string timing yet.
    EXPECT_EQ(f.mgr.GetGlnsStrPhsInSym(60, window, &phase), 0);
    // Puts the string start at the report's own epoch, 10.0 s, so the trigger at 10.5 s lies 50
    // symbols into the string.
    f.mgr.DecodeTimeMark(60, r.epochCount, 0);
    EXPECT_EQ(f.mgr.GetGlnsStrPhsInSym(60, window, &phase), 1);
    EXPECT_EQ(phase, 50);  // 500 ms after the string start
    // SV 61 has neither bit lock nor string timing, and the timing found for SV 60 must not serve
    // it.
    LxMeDspMeas noLock = TrackReport(61, 10.0);
    f.mgr.SetDSPMeas(noLock);
    EXPECT_EQ(f.mgr.GetGlnsStrPhsInSym(61, window, &phase), 0);
}

}  // namespace
