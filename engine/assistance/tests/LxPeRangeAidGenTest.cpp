/*
 * Exercises the range aid generator, which keeps a list of aiding entries per satellite: Doppler,
 * receive time offset and their uncertainties. Entries come from host assistance or a test aid,
 * and a filter update can overwrite them. Generate ages them to a given count, drops the old ones
 * and starts the list again when the time has become better. The tests put values in by one path
 * and compare the list with numbers worked out by hand. Counts are in milliseconds and Doppler is
 * a fraction of the carrier.
 */
#include "engine/assistance/LxPeRangeAidGen.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeSatPosMgr.h"
#include "engine/assistance/tests/EphTestSupport.h"

namespace {

// The time is set before the hub is built, and each object gets raw pointers to those built before
// it. Members are destroyed in reverse order, so gen goes first and none outlives what it points
// to. With timeKnown false the time manager stays unset.
struct AidFixture {
    explicit AidFixture(bool timeKnown = true) {
        if (timeKnown) {
            broadcast::SetTimeAtToe(time);
        }
        hub = std::make_unique<LxPeAsstMgr>(&time, LxPeAsstMgrLinks());
        satPos = std::make_unique<LxPeSatPosMgr>(hub.get());
        gen = std::make_unique<LxPeRangeAidGen>(&time, satPos.get(), hub.get(), nullptr);
    }
    RecordingEngine engine;
    LxPeTimeManager time;
    std::unique_ptr<LxPeAsstMgr> hub;
    std::unique_ptr<LxPeSatPosMgr> satPos;
    std::unique_ptr<LxPeRangeAidGen> gen;
};

// The satellite index starts at 0, so index 0 is SV 1. One Doppler unit is 2.5 Hz: 400 * 2.5 =
// 1000 Hz, which the list holds as 6.35e-7 of L1.
LxPeAcqAssist::Sat GpsSat(uint16_t prnIndex) {
    LxPeAcqAssist::Sat s;
    s.satellite = prnIndex;
    s.doppler0 = 400;  // 1000 Hz
    return s;
}

// Of the 20 satellites, indices 0 to 13 become SVs 1 to 14 and the rest are cut off. The list
// takes its time from the message, converted from ms to seconds.
TEST(LxPeRangeAidGen, host_assistance_keeps_the_first_14_satellites) {
    AidFixture f;
    LxPeAcqAssist assist;
    assist.count = 20;
    assist.gpsTowMs = broadcast::kToeS * 1000;
    for (uint16_t i = 0; i < 20; ++i) {
        assist.sats[i] = GpsSat(i);
    }
    f.gen->SetAcqAssist(assist);
    EXPECT_EQ(f.gen->GetList().Count(), 14u);
    EXPECT_NE(f.gen->GetList().Find(14), nullptr);
    EXPECT_EQ(f.gen->GetList().Find(15), nullptr);
    const LxMeSatAid* e = f.gen->GetList().Find(1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->source, LxPeRangeAidGen::kSourceAssist);
    EXPECT_NEAR(e->doppler * 1.57542e9, 1000.0, 1e-9);
    EXPECT_EQ(f.gen->GetList().GetSatAidSet().weekTimeS, broadcast::kToeS);
    ASSERT_NE(f.gen->GetSatAidSetIfTimed(), nullptr) << "1 s of time uncertainty";
}

// The expected offsets follow k - 79 - chips / 1023 in ms, with k = intCodePhase + 20 * bitNumber.
// The second case has k = 19 + 60 = 79, which gives 0 and is moved to -80 ms. In the third, 1023
// chips are a full ms, so -79 - 1 = -80. The window index picks the uncertainty in chips: 512 for
// 0, 1 for 1 and 192 for 15.
TEST(LxPeRangeAidGen, code_phase_gives_the_time_offset) {
    const struct {
        uint16_t codePhase;
        uint16_t intCodePhase;
        uint16_t bitNumber;
        uint16_t window;
        double offsetS;
        double uncS;
    } cases[] = {
        {0, 0, 0, 0, -0.079, 512.0 / 1023 / 1000},
        {0, 19, 3, 1, -0.08, 1.0 / 1023 / 1000},  // k = 79: o = 0 wraps by 0.08 s
        {1023, 0, 0, 15, -0.08, 192.0 / 1023 / 1000},
    };
    for (const auto& c : cases) {
        AidFixture f;
        LxPeAcqAssist assist;
        assist.count = 1;
        assist.sats[0] = GpsSat(2);
        assist.sats[0].codePhaseChips = c.codePhase;
        assist.sats[0].intCodePhaseMs = c.intCodePhase;
        assist.sats[0].gpsBitNumber = c.bitNumber;
        assist.sats[0].windowIndex = c.window;
        f.gen->SetAcqAssist(assist);
        const LxMeSatAid* e = f.gen->GetList().Find(3);
        ASSERT_NE(e, nullptr);
        EXPECT_NEAR(e->rxTimeOffsetS, c.offsetS, 1e-12) << c.intCodePhase;
        EXPECT_NEAR(e->rxTimeOffsetUncS, c.uncS, 1e-15) << c.intCodePhase;
    }
}

// The rate is (doppler1 / 42 - 1) Hz/s, so 42 means none and 63 means 0.5 Hz/s; dividing by L1
// makes it a fraction. Index 0 stands for 200 Hz and index 2 for 50 Hz, about 127 and 32 ppb. One
// absent or out-of-range value discards both: the rate becomes 0 and the uncertainty 6 ppb.
TEST(LxPeRangeAidGen, doppler_rate_and_its_uncertainty_follow_doppler1) {
    const struct {
        uint16_t present;
        uint16_t doppler1;
        uint16_t index;
        double rate;
        double uncPpb;
    } cases[] = {
        {1, 42, 0, 0.0, 200.0 / 1.57542e9 * 1e9},
        {1, 63, 2, (63.0 / 42 - 1) / 1.57542e9, 50.0 / 1.57542e9 * 1e9},
        {1, 64, 2, 0.0, 6.0},  // Doppler1 above 63 counts as absent
        {1, 10, 5, 0.0, 6.0},  // so does an index of 5
        {0, 42, 0, 0.0, 6.0},
    };
    for (const auto& c : cases) {
        AidFixture f;
        LxPeAcqAssist assist;
        assist.count = 1;
        assist.sats[0] = GpsSat(0);
        assist.sats[0].doppler1Present = c.present;
        assist.sats[0].doppler1 = c.doppler1;
        assist.sats[0].dopplerUncIndex = c.index;
        f.gen->SetAcqAssist(assist);
        const LxMeSatAid* e = f.gen->GetList().Find(1);
        ASSERT_NE(e, nullptr);
        EXPECT_NEAR(e->dopplerRate, c.rate, 1e-18) << c.doppler1;
        EXPECT_NEAR(e->dopplerUnc * 1e9, c.uncPpb, 1e-9) << c.doppler1;
    }
}

TEST(LxPeRangeAidGen, an_entry_lives_46_seconds_without_refresh) {
    const struct {
        uint32_t elapsedMs;
        bool kept;
    } cases[] = {{46000, true}, {46001, false}};
    for (const auto& c : cases) {
        AidFixture f;
        f.gen->AddTestAid(5, 0);  // header LMS 1
        LxSet32 none;
        // The entry was made at count 1, so its age is exactly elapsedMs. The limit is inclusive:
        // 46000 ms is still kept.
        EXPECT_TRUE(f.gen->Generate(1 + c.elapsedMs, none));
        EXPECT_EQ(f.gen->GetList().Find(5) != nullptr, c.kept) << c.elapsedMs;
        EXPECT_EQ(f.engine.host.Logged("Raidegen: removed due to expired: 5"), !c.kept);
    }
}

TEST(LxPeRangeAidGen, ageing_propagates_by_doppler_and_rate) {
    AidFixture f;
    LxPeAcqAssist assist;
    assist.count = 1;
    assist.sats[0] = GpsSat(0);
    assist.sats[0].doppler1Present = 1;
    assist.sats[0].doppler1 = 63;
    f.gen->SetAcqAssist(assist);
    // Copied, because Generate changes the entry that Find points to.
    const LxMeSatAid before = *f.gen->GetList().Find(1);
    const uint32_t start = f.gen->GetList().GetLms();
    ASSERT_NE(start, LxPeSatAidList::kNoLms);
    LxSet32 none;
    ASSERT_TRUE(f.gen->Generate(start + 2000, none));
    const LxMeSatAid* after = f.gen->GetList().Find(1);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->ageMs, 2000u);
    // Over t = 2 s the rate adds rate * t * t / 2 to the offset and rate * t to the Doppler, and
    // both factors come to 2. The offset's uncertainty grows by dopplerUnc * t.
    EXPECT_NEAR(after->rxTimeOffsetS,
                before.rxTimeOffsetS + before.doppler * 2 + before.dopplerRate * 2, 1e-15);
    EXPECT_NEAR(after->doppler, before.doppler + before.dopplerRate * 2, 1e-18);
    EXPECT_NEAR(after->rxTimeOffsetUncS, before.rxTimeOffsetUncS + before.dopplerUnc * 2, 1e-15);
}

TEST(LxPeRangeAidGen, without_time_only_host_assistance_stays) {
    AidFixture f(false);
    f.gen->AddTestAid(5, 0);
    LxSet32 none;
    // 5 s is well inside the 46 s an entry lives, so finding it afterwards shows that a generation
    // failing for lack of time does not clear the list.
    EXPECT_FALSE(f.gen->Generate(5000, none));
    EXPECT_NE(f.gen->GetList().Find(5), nullptr);
}

TEST(LxPeRangeAidGen, better_time_recomputes_the_aiding) {
    const struct {
        uint32_t fromUs;
        uint32_t toUs;
        bool reset;
    } cases[] = {{250000, 140000, true},
                 {90000, 80000, false},
                 {90000, 70000, true},
                 {LxPeRangeAidGen::kUnknown, 500000, true}};
    for (const auto& c : cases) {
        AidFixture f;
        // The first call stores an uncertainty and the second is judged against it. From 90 ms, a
        // gain of 10 ms is too small to reset the list and one of 20 ms is enough; after an
        // unknown value even 500 ms counts as better.
        f.gen->OnTimeUncertainty(c.fromUs);
        EXPECT_EQ(f.gen->OnTimeUncertainty(c.toUs), c.reset) << c.fromUs << " " << c.toUs;
    }
}

// The set handed to the measurement engine carries the count its time and
// entries refer to; the engine propagates every entry from that count. The
// first time (or a better one) resets the list in the same generation. A
// generation before the first measurement set is given the chip's count of
// its start report by the engine (LxPosEng's own test).
TEST(LxPeRangeAidGen, the_set_carries_the_count_it_was_generated_for) {
    const uint32_t chipLms = broadcast::kToeLms + 2000;
    const struct {
        uint32_t priorUncUs;  // the generator's stored time uncertainty
        uint32_t T;
        uint32_t refLms;
    } cases[] = {
        {LxPeRangeAidGen::kUnknown, chipLms, chipLms},  // first time: reset
        {1000, chipLms, chipLms},                       // same time: no reset
        {1000, chipLms + 1000, chipLms + 1000},         // a count of its own
    };
    for (const auto& c : cases) {
        AidFixture f;
        f.time.SetCurrentAsicLms(chipLms);
        if (c.priorUncUs != LxPeRangeAidGen::kUnknown) {
            // With a value already stored, Generate sees no first time and does not reset, so its
            // other path is covered too.
            f.gen->OnTimeUncertainty(c.priorUncUs);
        }
        ASSERT_TRUE(f.gen->Generate(c.T, LxSet32()));
        const LxMeSatAidSet& set = f.gen->GetList().GetSatAidSet();
        EXPECT_EQ(set.refLms, c.refLms) << c.priorUncUs << " " << c.T;
        // The time has to belong to refLms: chipLms lies 2 s after toe, so the set reads toe + 2
        // s, and toe + 3 s for the count 1000 ms later. refLms is above kToeLms in each case, so
        // the unsigned difference cannot wrap.
        EXPECT_NEAR(set.weekTimeS, broadcast::kToeS + (c.refLms - broadcast::kToeLms) / 1000.0,
                    1e-6);
    }
}

TEST(LxPeRangeAidGen, force_normal_widens_narrow_windows) {
    AidFixture f;
    f.gen->AddTestAid(5, 4);  // UncS 495 us
    f.gen->SetForceNormal(true);
    LxSet32 none;
    ASSERT_TRUE(f.gen->Generate(2, none));
    // 495 us is above the GPS floor: nothing added.
    EXPECT_NEAR(f.gen->GetList().Find(5)->rxTimeOffsetUncS, 0.000495, 1e-12);
    // Put below the floor by hand. The 1 ms between the calls adds next to nothing by ageing, as
    // the check to 1e-12 above shows, so the step from 50 to 157.5 us comes from the widening.
    f.gen->GetList().FindMutable(5)->rxTimeOffsetUncS = 50e-6;
    ASSERT_TRUE(f.gen->Generate(3, none));
    EXPECT_NEAR(f.gen->GetList().Find(5)->rxTimeOffsetUncS * 1e6, 157.5, 0.1);
    EXPECT_TRUE(f.engine.host.Logged("ForceNormal: SvIds:  5 "));
}

// The filter's time offset has the opposite sign to the entry's, and angles are rounded to whole
// degrees: 44.5 becomes 45 and 10.4 becomes 10. An update does not create an entry, as SV 9 shows.
// A Doppler of 1e-6 (1.6 kHz at L1) is taken over, while 4e-6 (6.3 kHz) costs the satellite its
// entry.
TEST(LxPeRangeAidGen, filter_update_takes_over_the_entry) {
    AidFixture f;
    f.gen->AddTestAid(7, 0);
    LxPeAidList list;
    list.count = 2;
    list.records[0].svId = 7;
    list.records[0].doppler = 1e-6;
    list.records[0].timeOffsetS = 0.07;
    list.records[0].elevationDeg = 44.5;
    list.records[0].azimuthDeg = 10.4;
    list.records[0].source = 2;
    list.records[1].svId = 9;  // no entry: ignored
    EXPECT_TRUE(f.gen->KfUpdate(1000, list, false));
    const LxMeSatAid* e = f.gen->GetList().Find(7);
    ASSERT_NE(e, nullptr);
    EXPECT_DOUBLE_EQ(e->rxTimeOffsetS, -0.07);
    EXPECT_EQ(e->elevationDeg, 45);
    EXPECT_EQ(e->azimuthDeg, 10);
    EXPECT_EQ(e->source, LxPeRangeAidGen::kSourceBe);
    EXPECT_EQ(f.gen->GetList().Find(9), nullptr);
    list.count = 1;
    list.records[0].doppler = 4e-6;  // implausible: removed
    f.gen->KfUpdate(1001, list, false);
    EXPECT_EQ(f.gen->GetList().Find(7), nullptr);
}

TEST(LxPeRangeAidGen, fresh_aid_entries_answer_the_horizon_test) {
    RecordingEngine engine;
    LxPeTimeManager time;
    // Built on the time manager alone, so the answers below have to come from the list entries
    // themselves.
    LxPeRangeAidGen generator(&time, nullptr, nullptr, nullptr);
    generator.GetList().Header().refLms = 100000;
    struct Entry {
        uint16_t sv;
        int16_t elevation;
        uint32_t source;
    };
    for (const Entry& e : {Entry{3, 20, 1}, Entry{8, -2, 3}}) {
        LxMeSatAid* aid = generator.GetList().GetOrCreate(e.sv);
        ASSERT_NE(aid, nullptr);
        aid->elevationDeg = e.elevation;
        aid->source = e.source;
    }
    LxSet96 aided;
    generator.GetAidedSvs(&aided);
    EXPECT_EQ(aided.Count(), 2);
    EXPECT_EQ(aided.IsNotMember(3), 0);
    // 20 s after refLms an entry is fresh and the sign of its elevation decides. 40 s after, it is
    // too old for this question, although Generate would keep an entry up to 46 s.
    EXPECT_TRUE(generator.IsSvAboveHorizon(3, 120000, 0x2));
    EXPECT_FALSE(generator.IsSvAboveHorizon(8, 120000, 0x2));
    // Stale, and with no orbit to compute from: below.
    EXPECT_FALSE(generator.IsSvAboveHorizon(3, 140000, 0x2));
    EXPECT_EQ(generator.GetAidSourceKind(3), 1u);
    EXPECT_EQ(generator.GetAidSourceKind(5), LxMeSatAid::kSourceNone);
    EXPECT_TRUE(generator.HasUsableEph(3, 120000));
    EXPECT_FALSE(generator.HasUsableEph(8, 120000)) << "aided from the orbit file";
}

}  // namespace

// The list's storage hands out zeroed bytes; an entry made there must still
// keep its status flags (the set points into the entry itself).
TEST(LxPeRangeAidGen, new_list_entries_keep_their_status_flags) {
    LxPeSatAidList list;
    // SV 3 comes twice: flag 8 was set in its first entry before the removal, so the second pass
    // shows that a new entry for the same satellite starts with clear flags.
    for (uint16_t sv : {uint16_t{3}, uint16_t{17}, uint16_t{3}}) {
        LxMeSatAid* e = list.GetOrCreate(sv);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->statusFlags.Count(), 0u);
        e->statusFlags.Add(8);
        EXPECT_EQ(e->statusFlags.IsNotMember(8), 0u) << "SV " << sv;
        list.Remove(sv);
    }
}
