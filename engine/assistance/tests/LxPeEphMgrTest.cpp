#include "engine/assistance/LxPeEphMgr.h"

#include <cmath>

#include <gtest/gtest.h>

#include "engine/assistance/tests/EphTestSupport.h"

namespace {

// Unsigned 32 bits are enough for the intervals used here: the longest, 146 h, is 525600000 ms.
constexpr uint32_t kHourMs = 3600000;
using broadcast::kToeLms;

// Takes the orbit of the real PRN 3 and relabels it, so any satellite number gets a plausible
// record with the same toe. svIndex counts from 0, so PRN 6 is stored as 5, and passing 0 would
// wrap around. Health is forced to 0 to make the record usable; tests that need a sick satellite
// set it afterwards. With the default iodc and fit flag the fit is 6 h, so the record stops being
// usable 3 h from toe.
LxGpsEphRaw AssistRaw(uint8_t prn, uint32_t iodc = 10, uint32_t fitFlag = 1) {
    LxGpsEphRaw raw = broadcast::Raw(broadcast::kPrn3);
    raw.svIndex = prn - 1u;
    raw.health = 0;
    raw.iodc = iodc;
    raw.fitFlag = fitFlag;
    return raw;
}

// The cases pin the order of the decisions. QZSS gives 2 h whatever the source, flag or iodc; a
// GPS long-term orbit gives 6 h even with an iodc of 511; a GPS fit flag of 0 gives 4 h. Only with
// the flag set does the iodc choose the length, and 503 against 504 (26 h and 50 h) marks one edge
// between ranges.
TEST(LxPeEphMgr, fit_interval_follows_iodc_source_and_constellation) {
    struct Case {
        uint32_t constellation, source, fitFlag, iodc, hours;
    };
    const Case cases[] = {
        {0, LX_EPH_SOURCE_BROADCAST, 1, 511, 74},   {0, LX_EPH_SOURCE_BROADCAST, 1, 1021, 6},
        {0, LX_EPH_SOURCE_ASSIST, 1, 240, 8},       {0, LX_EPH_SOURCE_ASSIST, 1, 496, 14},
        {0, LX_EPH_SOURCE_BROADCAST, 1, 503, 26},   {0, LX_EPH_SOURCE_BROADCAST, 1, 504, 50},
        {0, LX_EPH_SOURCE_BROADCAST, 1, 756, 74},   {0, LX_EPH_SOURCE_BROADCAST, 1, 763, 98},
        {0, LX_EPH_SOURCE_BROADCAST, 1, 1008, 122}, {0, LX_EPH_SOURCE_BROADCAST, 1, 1020, 146},
        {0, LX_EPH_SOURCE_BROADCAST, 0, 511, 4},    {0, LX_EPH_SOURCE_ASSIST, 0, 511, 4},
        {0, LX_EPH_SOURCE_XEO, 1, 511, 6},          {3, LX_EPH_SOURCE_BROADCAST, 1, 511, 2},
        {3, LX_EPH_SOURCE_ASSIST, 0, 10, 2},        {3, LX_EPH_SOURCE_XEO, 1, 1021, 2},
    };
    for (const Case& c : cases) {
        // A failure prints constellation, source and iodc but not the fit flag, so two cases that
        // differ only in the flag look alike in the message.
        EXPECT_EQ(lxpe_EphFitIntervalMs(c.constellation, c.source, c.fitFlag, c.iodc),
                  c.hours * kHourMs)
            << c.constellation << " " << c.source << " " << c.iodc;
    }
}

// The status of a stored record ages out at half its fit interval: just
// inside it is usable, at it it is outside its fit.
TEST(LxPeEphMgr, stored_record_ages_out_at_half_its_fit_interval) {
    struct Case {
        uint32_t constellation, iodc, fitFlag, halfHours;
    };
    const Case cases[] = {{0, 511, 1, 37}, {0, 1021, 1, 3}, {0, 511, 0, 2}, {3, 511, 1, 1}};
    for (const Case& c : cases) {
        // Each case gets a new fixture, as a usable record or a remembered status from the case
        // before could otherwise affect this one.
        EphMgrFixture f;
        LxPeEphMgr& mgr = c.constellation == 0 ? *f.gps : *f.qzss;
        ASSERT_EQ(mgr.SetEph(AssistRaw(2, c.iodc, c.fitFlag), 0), 1);
        // The window is open at both ends. For iodc 1021 the fit is 6 h and half is 10800000 ms:
        // 10799999 ms before or after toe is still usable, 10800000 ms is not.
        const uint32_t half = c.halfHours * kHourMs;
        EXPECT_EQ(mgr.GetEphStatus(2, kToeLms + half - 1), LX_EPH_STATUS_USABLE) << c.iodc;
        EXPECT_EQ(mgr.GetEphStatus(2, kToeLms - half + 1), LX_EPH_STATUS_USABLE) << c.iodc;
        EXPECT_EQ(mgr.GetEphStatus(2, kToeLms + half), LX_EPH_STATUS_OUTSIDE_FIT) << c.iodc;
        EXPECT_EQ(mgr.GetEphStatus(2, kToeLms - half), LX_EPH_STATUS_OUTSIDE_FIT) << c.iodc;
    }
}

// Walks through the status values on one fixture, using a different satellite for nearly every
// case so that the records don't meet. Storing and judging are separate: SetEph accepts unhealthy
// records with a return of 1, and only the status tells that they can't be used.
TEST(LxPeEphMgr, status_codes) {
    EphMgrFixture f;
    EXPECT_EQ(f.gps->GetEphStatus(33, kToeLms), LX_EPH_STATUS_BAD_ID);
    EXPECT_EQ(f.gps->GetEphStatus(0, kToeLms), LX_EPH_STATUS_BAD_ID);
    EXPECT_EQ(f.gps->GetEphStatus(4, kToeLms), LX_EPH_STATUS_NONE);

    // Health stays 0 here, so the unhealthy answer comes from the URA index alone: 15 counts as
    // unhealthy on GPS.
    LxGpsEphRaw ura15 = AssistRaw(4);
    ura15.ura = 15;
    ASSERT_EQ(f.gps->SetEph(ura15, 0), 1);
    EXPECT_EQ(f.gps->GetEphStatus(4, kToeLms), LX_EPH_STATUS_UNHEALTHY);

    // The real PRN 1 of that day was set unhealthy (63).
    LxGpsEphRaw prn1 = broadcast::Raw(broadcast::kPrn1);
    ASSERT_EQ(f.gps->SetEph(prn1, 0), 1);
    EXPECT_EQ(f.gps->GetEphStatus(1, kToeLms), LX_EPH_STATUS_UNHEALTHY);

    // QZSS looks at health bit 4 only.
    LxGpsEphRaw qzssOk = AssistRaw(2);
    qzssOk.health = 1;
    ASSERT_EQ(f.qzss->SetEph(qzssOk, 0), 1);
    EXPECT_EQ(f.qzss->GetEphStatus(2, kToeLms), LX_EPH_STATUS_USABLE);
    LxGpsEphRaw qzssBad = AssistRaw(3);
    qzssBad.health = 16;
    ASSERT_EQ(f.qzss->SetEph(qzssBad, 0), 1);
    EXPECT_EQ(f.qzss->GetEphStatus(3, kToeLms), LX_EPH_STATUS_UNHEALTHY);

    uint32_t toe = 0;
    uint32_t source = 0;
    EXPECT_EQ(f.qzss->GetEphStatus(2, kToeLms, &toe, &source), LX_EPH_STATUS_USABLE);
    // The sum is the toe in seconds since the GPS epoch. 619315200 is 1024 weeks of 604800 s and
    // 1590 % 1024 is 566, so the total is 1590 full weeks plus 345600 s, or 961977600.
    EXPECT_EQ(toe, 345600u + 619315200u + 604800u * (1590u % 1024u));
    EXPECT_EQ(source, static_cast<uint32_t>(LX_EPH_SOURCE_ASSIST));

    // A long-term orbit of a satellite the orbit manager marks bad is none.
    LxGpsEphRaw xeo = AssistRaw(9);
    xeo.fromXeo = 1;
    ASSERT_EQ(f.gps->SetEph(xeo, 0), 1);
    EXPECT_EQ(f.gps->GetEphStatus(9, kToeLms), LX_EPH_STATUS_USABLE);
    // The satellite is marked bad after its status was already asked for the same time, so the
    // orbit manager's verdict has to be consulted again and not be hidden by the earlier answer.
    // The key is the pair of constellation and satellite number.
    f.xeo.bad.insert({0, 9});
    EXPECT_EQ(f.gps->GetEphStatus(9, kToeLms), LX_EPH_STATUS_NONE);

    // Without GPS time a stored record can't be placed against its toe and gives NO_TIME. An empty
    // slot still gives NONE, so the missing record takes precedence over the missing time.
    EphMgrFixture noTime(false);
    ASSERT_EQ(noTime.gps->SetEph(AssistRaw(5), 0), 1);
    EXPECT_EQ(noTime.gps->GetEphStatus(5, kToeLms), LX_EPH_STATUS_NO_TIME);
    EXPECT_EQ(noTime.gps->GetEphStatus(6, kToeLms), LX_EPH_STATUS_NONE);
}

// The status is asked many times an epoch and its answer kept: each thing it
// depends on must still reach the next answer for the same satellite and time.
TEST(LxPeEphMgr, status_answer_follows_record_time_mapping_and_time_asked) {
    EphMgrFixture f;
    constexpr uint32_t kThreeHoursMs = 3 * kHourMs;  // the record's half fit is 2 h
    struct Step {
        const char* name;
        // A plain function pointer, so the lambdas below can't capture anything and get the
        // fixture as their argument. An ASSERT that fails inside one leaves only that lambda; the
        // status check after it still runs.
        void (*apply)(EphMgrFixture&);
        uint32_t lms;
        int status;
    };
    static const Step kSteps[] = {
        {"stored", [](EphMgrFixture& g) { ASSERT_EQ(g.gps->SetEph(AssistRaw(2, 511, 0), 0), 1); },
         kToeLms, LX_EPH_STATUS_USABLE},
        {"asked again", [](EphMgrFixture&) {}, kToeLms, LX_EPH_STATUS_USABLE},
        {"later time asked", [](EphMgrFixture&) {}, kToeLms + kThreeHoursMs,
         LX_EPH_STATUS_OUTSIDE_FIT},
        {"GPS time remapped",
         [](EphMgrFixture& g) {
             // Ties the toe to a local time 3 h later than before. The unchanged question at
             // kToeLms now lies 3 h ahead of toe, beyond the 2 h half fit, although neither the
             // record nor the time asked has changed.
             g.time.UpdateIniInfo(kToeLms + kThreeHoursMs, broadcast::kToeS * 1000,
                                  broadcast::kWeek);
         },
         kToeLms, LX_EPH_STATUS_OUTSIDE_FIT},
        {"mapped back",
         [](EphMgrFixture& g) {
             g.time.UpdateIniInfo(kToeLms, broadcast::kToeS * 1000, broadcast::kWeek);
         },
         kToeLms, LX_EPH_STATUS_USABLE},
        {"record with a later toe",
         [](EphMgrFixture& g) {
             // Toe counts in units of 16 s, so 3 * 3600 / 16 adds 675 units, exactly 3 h. A fit
             // flag of 0 keeps the fit at 4 h, which puts kToeLms outside it on the early side.
             LxGpsEphRaw later = AssistRaw(2, 512, 0);
             later.toe += 3 * 3600 / 16;
             later.toc = later.toe;
             ASSERT_EQ(g.gps->SetEph(later, 0), 1);
         },
         kToeLms, LX_EPH_STATUS_OUTSIDE_FIT},
        {"dropped", [](EphMgrFixture& g) { g.gps->DropEph(2); }, kToeLms, LX_EPH_STATUS_NONE},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.name);
        step.apply(f);
        EXPECT_EQ(f.gps->GetEphStatus(2, step.lms), step.status);
    }
}

// Checks the ranking used when a slot is already taken: broadcast before assistance, assistance
// before long-term orbits. SetEph returns 0 when the present record wins and 1 when the new one is
// stored. The ranking holds only while the present record is usable.
TEST(LxPeEphMgr, better_source_blocks_and_equal_source_replaces) {
    EphMgrFixture f;
    // A usable broadcast record blocks assistance and long-term orbits.
    ASSERT_EQ(f.Play(*f.gps, PackedBroadcast(broadcast::kPrn3)), 3);
    EXPECT_EQ(f.gps->GetOrigin(3), LX_EPH_ORIGIN_DECODED);
    EXPECT_EQ(f.gps->SetEph(AssistRaw(3), 0), 0);
    // This is the same orbit as the stored broadcast, merely flagged as long-term, which is why
    // the logged position difference is 0.0 m. The comparison takes place even though the record
    // is then refused.
    LxGpsEphRaw xeo = broadcast::Raw(broadcast::kPrn3);
    xeo.fromXeo = 1;
    EXPECT_EQ(f.gps->SetEph(xeo, 0), 0);
    // ... and the long-term orbit was compared with it on the way.
    EXPECT_TRUE(f.engine.host.Logged("CompareXeoBEPos(GPS,3): deltaPos:0.0 m"));
    uint32_t source = 0;
    ASSERT_TRUE(f.gps->GetSourceOf(3, &source));
    EXPECT_EQ(source, static_cast<uint32_t>(LX_EPH_SOURCE_BROADCAST));

    // A usable assistance record blocks a long-term orbit; another assistance
    // record replaces it.
    ASSERT_EQ(f.gps->SetEph(AssistRaw(6), 0), 1);
    LxGpsEphRaw xeo6 = AssistRaw(6);
    xeo6.fromXeo = 1;
    EXPECT_EQ(f.gps->SetEph(xeo6, 0), 0);
    LxGpsEphRaw newer = AssistRaw(6);
    // An af0 unlike the original makes the replacement visible; otherwise the old and the new
    // record would read the same.
    newer.af0 = 1234;
    EXPECT_EQ(f.gps->SetEph(newer, 0), 1);
    LxGpsEphRaw out;
    ASSERT_EQ(f.gps->GetEph(6, &out, &source), 1);
    EXPECT_EQ(out.af0, 1234);
    EXPECT_EQ(out.svIndex, 5u);
    EXPECT_TRUE(f.gps->IsVerified(6));
    EXPECT_EQ(f.gps->GetOrigin(6), LX_EPH_ORIGIN_ASSIST);
    // A record outside its fit no longer blocks anything.
    f.time.SetCurrentAsicLms(kToeLms + 3 * kHourMs);
    EXPECT_EQ(f.gps->SetEph(xeo6, 0), 1);
    EXPECT_EQ(f.gps->GetOrigin(6), LX_EPH_ORIGIN_XEO);
}

// The reads remember the unpacked form of a slot; every way the slot is
// rewritten after a read must show in the next one, through all three reads.
TEST(LxPeEphMgr, reads_follow_every_rewrite_of_the_stored_record) {
    EphMgrFixture f;
    LxGpsEphRaw first = AssistRaw(6);
    first.af0 = 1000;
    ASSERT_EQ(f.gps->SetEph(first, 0), 1);
    LxGpsEphRaw raw;
    LxPeEph eph;
    uint32_t source = 0;
    ASSERT_EQ(f.gps->GetEph(6, &raw, &source), 1);
    ASSERT_EQ(f.gps->GetEphRecord(6, &eph), 1);
    ASSERT_EQ(f.gps->GetEphStatus(6, kToeLms), LX_EPH_STATUS_USABLE);
    EXPECT_EQ(raw.af0, 1000);

    // A replacing record of the same source.
    LxGpsEphRaw second = AssistRaw(6);
    second.af0 = 2000;
    ASSERT_EQ(f.gps->SetEph(second, 0), 1);
    ASSERT_EQ(f.gps->GetEph(6, &raw, &source), 1);
    EXPECT_EQ(raw.af0, 2000);
    ASSERT_EQ(f.gps->GetEphRecord(6, &eph), 1);
    // af0 is scaled by 2^-31, so the raw value 2000 must read as 2000 / 2147483648, about 9.3e-7
    // s. Scaling by a power of two loses nothing here.
    EXPECT_DOUBLE_EQ(eph.af0, std::ldexp(2000.0, -31));

    // Dropped, then restored from a stored record of the decoded broadcast.
    f.gps->DropEph(6);
    EXPECT_EQ(f.gps->GetEph(6, &raw, &source), 0);
    EXPECT_EQ(f.gps->GetEphStatus(6, kToeLms), LX_EPH_STATUS_NONE);
    auto stored = Record30Entry(0, PackedBroadcast(broadcast::kPrn6));
    ASSERT_EQ(f.gps->ReadRecord30(*stored, 0), 6);
    const LxGpsEphRaw decoded = broadcast::Raw(broadcast::kPrn6);
    ASSERT_EQ(f.gps->GetEph(6, &raw, &source), 1);
    EXPECT_EQ(raw.af0, decoded.af0);
    EXPECT_EQ(source, static_cast<uint32_t>(LX_EPH_SOURCE_BROADCAST));
    ASSERT_EQ(f.gps->GetEphRecord(6, &eph), 1);
    EXPECT_DOUBLE_EQ(eph.af0, std::ldexp(static_cast<double>(decoded.af0), -31));
}

// The URA read alone must say what the full record says at every step: a
// new record, the current time leaving the fit and coming back, a drop.
TEST(LxPeEphMgr, ura_read_alone_follows_the_record_and_its_status) {
    EphMgrFixture f;
    struct Step {
        const char* name;
        void (*apply)(EphMgrFixture&);
        int usable;
        uint32_t ura;
    };
    static const Step kSteps[] = {
        {"first record",
         [](EphMgrFixture& g) {
             LxGpsEphRaw raw = AssistRaw(6);
             raw.ura = 3;
             ASSERT_EQ(g.gps->SetEph(raw, 0), 1);
         },
         1, 3},
        {"replacing record",
         [](EphMgrFixture& g) {
             LxGpsEphRaw raw = AssistRaw(6);
             raw.ura = 7;
             ASSERT_EQ(g.gps->SetEph(raw, 0), 1);
         },
         1, 7},
        {"outside its fit",
         [](EphMgrFixture& g) { g.time.SetCurrentAsicLms(kToeLms + 100 * kHourMs); }, 0, 0},
        {"back at toe", [](EphMgrFixture& g) { g.time.SetCurrentAsicLms(kToeLms); }, 1, 7},
        {"dropped", [](EphMgrFixture& g) { g.gps->DropEph(6); }, 0, 0},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.name);
        step.apply(f);
        LxGpsEphRaw raw;
        uint32_t source = 0;
        // 99 is not an expected index, so a read that reports success without writing its output
        // is noticed. When the record isn't usable the value is not checked, and the 0 in those
        // table rows is only a filler.
        uint32_t ura = 99;
        const int full = f.gps->GetEph(6, &raw, &source);
        EXPECT_EQ(full, step.usable);
        EXPECT_EQ(f.gps->GetEphUra(6, &ura), full);
        if (full != 0) {
            EXPECT_EQ(ura, raw.ura);
            EXPECT_EQ(ura, step.ura);
        }
    }
}

// The record is stored in packed form, so reading it back shows that packing and unpacking lose no
// bits, including the sign of fields such as omegaDot and af0. The real PRN 6 is used unchanged;
// it is healthy, as GetEph would otherwise give nothing usable.
TEST(LxPeEphMgr, stored_ephemeris_gives_the_raw_fields_back) {
    EphMgrFixture f;
    const LxGpsEphRaw raw = broadcast::Raw(broadcast::kPrn6);
    ASSERT_EQ(f.gps->SetEph(raw, 0), 1);
    LxGpsEphRaw out;
    uint32_t source = 0;
    ASSERT_EQ(f.gps->GetEph(6, &out, &source), 1);
    EXPECT_EQ(out.m0, raw.m0);
    EXPECT_EQ(out.omega0, raw.omega0);
    EXPECT_EQ(out.omegaDot, raw.omegaDot);
    EXPECT_EQ(out.idot, raw.idot);
    EXPECT_EQ(out.sqrtA, raw.sqrtA);
    EXPECT_EQ(out.e, raw.e);
    EXPECT_EQ(out.af0, raw.af0);
    EXPECT_EQ(out.tgd, raw.tgd);
    EXPECT_EQ(out.iodc, raw.iodc);
    // The assistance record had week 0: the week comes from GPS time.
    EXPECT_EQ(f.gps->GetWeek(6), 1590u);
    // The almanac manager and the health manager heard of it.
    ASSERT_EQ(f.alm.stored.size(), 1u);
    EXPECT_EQ(f.alm.stored[0], 6u);
    ASSERT_EQ(f.health.notices.size(), 1u);
    EXPECT_TRUE(f.health.notices[0].second);
}

// Assistance slots and stored satellite ids are checked before use: each
// bad one raises the assertion and leaves the tables untouched.
std::unique_ptr<SysLogEntry> Version7WithEngineId(uint32_t engineId) {
    SysLogEntry v7;
    v7.Open(30, 7);
    v7.PutU32(engineId << 25);
    for (int i = 1; i < 18; ++i) {
        v7.PutU32(0);
    }
    RecordingSink sink;
    v7.Write(&sink);
    return ReadBack(sink.lines);
}

// A recording's record 30 carries its source; one outside broadcast, assisted
// and orbit file is refused and counted instead of stopping the replay.
TEST(LxPeEphMgr, a_recorded_ephemeris_with_an_unknown_source_is_refused_and_counted) {
    for (uint32_t sourceMinus1 : {3u}) {
        EphMgrFixture f;
        LxPeEphPacked packed = PackedBroadcast(broadcast::kPrn3);
        packed.Set(LxPeEphField::kSourceMinus1, sourceMinus1);
        // The counter belongs to the class and not to one entry, so refusals from earlier tests
        // can be in it. Only the increase across this one read means anything.
        const uint32_t refusedBefore = SysLogEntry::RefusedReads();
        EXPECT_EQ(f.Play(*f.gps, packed), 0) << sourceMinus1;
        EXPECT_EQ(SysLogEntry::RefusedReads(), refusedBefore + 1) << sourceMinus1;
        EXPECT_EQ(f.Assertions(), 0u) << sourceMinus1;
        EXPECT_TRUE(f.gps->GetHaveSet().IsEmpty()) << sourceMinus1;
    }
}

// Covers the calls made by the program itself, where a bad id is a caller's mistake and raises an
// assertion. Ids that arrive in stored data are handled differently: they are refused and counted,
// with no assertion.
TEST(LxPeEphMgr, out_of_range_ids_are_refused_with_the_assertion) {
    enum Kind { kAssistSlot32, kDropZero };
    for (Kind kind : {kAssistSlot32, kDropZero}) {
        EphMgrFixture f;
        switch (kind) {
            case kAssistSlot32: {
                LxGpsEphRaw raw = AssistRaw(1);
                // svIndex counts from 0, so 32 would be PRN 33, the first value past the end of
                // the GPS slots.
                raw.svIndex = 32;
                EXPECT_EQ(f.gps->SetEph(raw, 0), 0);
                break;
            }
            case kDropZero:
                f.gps->DropEph(0);
                break;
        }
        ASSERT_EQ(f.Assertions(), 1u) << kind;
        EXPECT_NE(f.engine.host.panics[0].find("lxpe_ephmgr"), std::string::npos);
        EXPECT_TRUE(f.gps->GetHaveSet().IsEmpty()) << kind;
        EXPECT_TRUE(f.qzss->GetHaveSet().IsEmpty()) << kind;
    }
}

// A stored or recorded record 30 naming a satellite outside its id space is
// refused and counted; it no longer stops the engine (found by fuzzing the
// stored records).
TEST(LxPeEphMgr, stored_records_with_out_of_range_ids_are_refused_and_counted) {
    enum Kind { kGpsId40, kQzssId9, kVersion7Sbas, kVersion7Zero };
    for (Kind kind : {kGpsId40, kQzssId9, kVersion7Sbas, kVersion7Zero}) {
        EphMgrFixture f;
        LxPeEphPacked packed = PackedBroadcast(broadcast::kPrn3);
        const uint32_t refusedBefore = SysLogEntry::RefusedReads();
        switch (kind) {
            case kGpsId40:  // the 6-bit field holds up to 63
                packed.Set(LxPeEphField::kSvId, 40);
                EXPECT_EQ(f.Play(*f.gps, packed), 0);
                break;
            case kQzssId9:  // QZSS has satellites 1-5
                packed.Set(LxPeEphField::kSvId, 9);
                EXPECT_EQ(f.Play(*f.qzss, packed), 0);
                break;
            case kVersion7Sbas:
                // The entry built here is a temporary owned by a unique_ptr; it lives until the
                // end of the full expression, which covers the read. Engine id 40 belongs to
                // neither GPS nor QZSS.
                EXPECT_EQ(f.gps->ReadRecord30(*Version7WithEngineId(40), 0), 0);
                break;
            case kVersion7Zero:
                EXPECT_EQ(f.qzss->ReadRecord30(*Version7WithEngineId(0), 0), 0);
                break;
        }
        EXPECT_EQ(f.Assertions(), 0u) << kind;
        EXPECT_EQ(SysLogEntry::RefusedReads(), refusedBefore + 1) << kind;
        EXPECT_TRUE(f.engine.host.Logged("refused: value")) << kind;
        EXPECT_TRUE(f.gps->GetHaveSet().IsEmpty()) << kind;
        EXPECT_TRUE(f.qzss->GetHaveSet().IsEmpty()) << kind;
    }
}

// Writes a record from one manager, reads it into a second fixture and writes it again. Identical
// lines at the end show that nothing is lost in either direction, the verified mark included.
TEST(LxPeEphMgr, record_30_round_trips_for_gps_and_qzss) {
    for (uint32_t constellation : {0u, 3u}) {
        EphMgrFixture writer;
        LxPeEphMgr& from = constellation == 0 ? *writer.gps : *writer.qzss;
        // The second argument relabels the PRN 3 data as satellite 2, a number valid in both
        // constellations, so one body serves both.
        ASSERT_EQ(writer.Play(from, PackedBroadcast(broadcast::kPrn3, 2)), 2);
        // Without this mark the record would come back with the plain origin NV, as the store
        // reading test shows for PRN 3, and not as NV_VERIFIED.
        from.MarkVerified(2);
        RecordingSink sink;
        ASSERT_EQ(from.WriteRecord(2, &sink), 1);
        EXPECT_TRUE(writer.engine.host.Logged(
            constellation == 0 ? "Write NVRAM Ephemeris(GPS,2)" : "Write NVRAM Ephemeris(QZSS,2)"));
        auto entry = ReadBack(sink.lines);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->GetVersion(), 8u);

        EphMgrFixture reader;
        LxPeEphMgr& to = constellation == 0 ? *reader.gps : *reader.qzss;
        LxPeEphMgr& other = constellation == 0 ? *reader.qzss : *reader.gps;
        // The manager of the other constellation reads a copy, so the read that follows starts
        // from an entry nobody has consumed. A record of another constellation gives 0 and is
        // simply not taken.
        SysLogEntry copy = *entry;
        EXPECT_EQ(other.ReadRecord30(copy, 0), 0);  // another constellation's
        ASSERT_EQ(to.ReadRecord30(*entry, 0), 2);
        EXPECT_EQ(to.GetOrigin(2), LX_EPH_ORIGIN_NV_VERIFIED);
        EXPECT_TRUE(to.IsVerified(2));
        RecordingSink again;
        ASSERT_EQ(to.WriteRecord(2, &again), 1);
        EXPECT_EQ(again.lines, sink.lines);
        EXPECT_TRUE(reader.engine.host.Logged("Read NVRAM Ephemeris("));
    }
}

TEST(LxPeEphMgr, record_30_version_6_is_written_for_gps_only) {
    EphMgrFixture f;
    ASSERT_EQ(f.Play(*f.gps, PackedBroadcast(broadcast::kPrn6)), 6);
    ASSERT_EQ(f.Play(*f.qzss, PackedBroadcast(broadcast::kPrn6, 4)), 4);
    RecordingSink gpsSink;
    RecordingSink qzssSink;
    // Without a version argument the current version 8 is written. Asking for 6 works for GPS,
    // while QZSS returns 0 and writes nothing, without an assertion; the count of 1 further down
    // comes from version 7 alone.
    EXPECT_EQ(f.gps->WriteRecord(6, &gpsSink, 6), 1);
    EXPECT_EQ(f.qzss->WriteRecord(4, &qzssSink, 6), 0);
    EXPECT_TRUE(qzssSink.lines.empty());
    // Any version other than 0, 6 and 8 is a caller's fault.
    RecordingSink unused;
    EXPECT_EQ(f.gps->WriteRecord(6, &unused, 7), 0);
    EXPECT_EQ(f.Assertions(), 1u);
    EXPECT_TRUE(unused.lines.empty());
    auto entry = ReadBack(gpsSink.lines);
    ASSERT_TRUE(entry);
    EphMgrFixture reader;
    EXPECT_EQ(reader.gps->ReadRecord30(*entry, 0), 6);
}

TEST(LxPeEphMgr, record_30_version_7_engine_id_67_reads_as_qzss_2) {
    EphMgrFixture f;
    const LxPeEphPacked qzss2 = PackedBroadcast(broadcast::kPrn3, 2);
    // Version 7: a 7-bit engine id first, every later field one bit on.
    LxPeEphPacked v7;
    v7.SetBits(0, 7, 67);
    // Copies bit by bit from bit 6, the first after the 6-bit satellite id, to one place later.
    // The upper limit keeps bit + 1 inside the record, so the last bit of the source has no place
    // and is left out.
    for (uint32_t bit = 6; bit + 1 < LxPeEphPacked::kBits; ++bit) {
        v7.SetBits(bit + 1, 1, qzss2.GetBits(bit, 1));
    }
    SysLogEntry raw;
    raw.Open(30, 7);
    for (uint32_t word : v7.words) {
        raw.PutU32(word);
    }
    RecordingSink sink;
    raw.Write(&sink);
    // The lines are parsed twice to give each manager an entry of its own. Engine id 67 is QZSS
    // satellite 2, an offset of 65, so the GPS manager must answer 0.
    auto forGps = ReadBack(sink.lines);
    auto forQzss = ReadBack(sink.lines);
    EXPECT_EQ(f.gps->ReadRecord30(*forGps, 0), 0);
    ASSERT_EQ(f.qzss->ReadRecord30(*forQzss, 0), 2);
    LxPeEph read;
    LxPeEph expected;
    ASSERT_EQ(f.qzss->GetEphRecord(2, &read), 1);
    // Passing the packed record in gives the expected values from the unshifted layout. Comparing
    // them with the stored record shows that the reader moved every compared field back by one
    // bit.
    ASSERT_EQ(f.qzss->GetEphRecord(2, &expected, false, &qzss2), 1);
    EXPECT_EQ(read.m0, expected.m0);
    EXPECT_EQ(read.sqrtA, expected.sqrtA);
    EXPECT_EQ(read.idot, expected.idot);
    EXPECT_EQ(read.week, expected.week);
    EXPECT_EQ(read.svId, 2u);
    EXPECT_EQ(read.constellation, 3u);
}

TEST(LxPeEphMgr, record_30_versions_4_and_9_are_refused) {
    for (uint32_t version : {4u, 9u}) {
        EphMgrFixture f;
        SysLogEntry raw;
        raw.Open(30, version);
        raw.PutU8(0);
        // The body carries the real PRN 3 words, so the refusal is down to the version number and
        // not to an empty record.
        for (uint32_t word : PackedBroadcast(broadcast::kPrn3).words) {
            raw.PutU32(word);
        }
        RecordingSink sink;
        raw.Write(&sink);
        auto entry = ReadBack(sink.lines);
        ASSERT_TRUE(entry);
        EXPECT_EQ(f.gps->ReadRecord30(*entry, 0), 0) << version;
        EXPECT_TRUE(f.gps->GetHaveSet().IsEmpty()) << version;
    }
}

// Record 31 notes a dropped ephemeris. Version 2 carries constellation and number apart, while
// version 1 has a single engine id that the reader must split.
TEST(LxPeEphMgr, record_31_round_trips_and_reads_version_1) {
    struct Case {
        uint32_t constellation;
        uint8_t number;
    };
    for (const Case& c : {Case{0, 17}, Case{3, 5}}) {
        LxPeEphDropRecord record;
        record.constellation = c.constellation;
        record.number = c.number;
        RecordingSink sink;
        ASSERT_EQ(record.ToSlog(&sink, 0), 1);
        auto entry = ReadBack(sink.lines);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->GetVersion(), 2u);
        LxPeEphDropRecord read;
        ASSERT_EQ(read.FromSlog(*entry), 1);
        EXPECT_EQ(read.constellation, c.constellation);
        EXPECT_EQ(read.number, c.number);
    }
    struct V1 {
        uint8_t engineId;
        uint32_t constellation;
        uint8_t number;
    };
    // Engine id 12 is GPS 12, and 67 is QZSS 2. 40 is in neither range and comes back as
    // constellation 5 with number 0; reading it still succeeds with 1, so a caller must look at
    // the fields and not only at the return value.
    for (const V1& c : {V1{12, 0, 12}, V1{67, 3, 2}, V1{40, 5, 0}}) {
        SysLogEntry raw;
        raw.Open(31, 1);
        raw.PutU8(c.engineId);
        RecordingSink sink;
        raw.Write(&sink);
        auto entry = ReadBack(sink.lines);
        LxPeEphDropRecord read;
        ASSERT_EQ(read.FromSlog(*entry), 1);
        EXPECT_EQ(read.constellation, c.constellation) << int(c.engineId);
        EXPECT_EQ(read.number, c.number) << int(c.engineId);
    }
    RecordingEngine engine;
    RecordingSink sink;
    LxPeEphDropRecord record;
    // Two kinds of refusal: version 1 can be read but is no longer written and quietly gives 0,
    // while the unknown version 3 raises a panic as well. Neither puts anything in the sink.
    EXPECT_EQ(record.ToSlog(&sink, 1), 0);
    EXPECT_TRUE(engine.host.panics.empty());
    EXPECT_EQ(record.ToSlog(&sink, 3), 0);
    EXPECT_EQ(engine.host.panics.size(), 1u);
    EXPECT_TRUE(sink.lines.empty());
}

// Reading from the store is stricter than SetEph, which would keep an unhealthy record. The return
// value names the satellite the entry was about and doesn't prove that it was stored: PRN 1 gives
// 1 with an empty table, and PRN 6 gives 6 while its assistance record stays in place.
TEST(LxPeEphMgr, store_reading_keeps_current_refuses_unhealthy_and_masked) {
    EphMgrFixture f;
    // The unhealthy PRN 1 is not stored, yet the read names it.
    auto prn1 = Record30Entry(0, PackedBroadcast(broadcast::kPrn1));
    EXPECT_EQ(f.gps->ReadRecord30(*prn1, 0), 1);
    EXPECT_TRUE(f.gps->GetHaveSet().IsEmpty());

    // A satellite refused by the aid mask.
    f.gps->SetRefusedMask(1u << 2);
    auto prn3 = Record30Entry(0, PackedBroadcast(broadcast::kPrn3));
    EXPECT_EQ(f.gps->ReadRecord30(*prn3, 0), 0);
    EXPECT_TRUE(f.engine.host.Logged("NVS: suppress BE from 0 3\n"));
    f.gps->SetRefusedMask(0);

    // A stored satellite keeps its record; the first read one is also kept
    // as the store's copy.
    ASSERT_EQ(f.gps->SetEph(AssistRaw(6), 0), 1);
    auto prn6 = Record30Entry(0, PackedBroadcast(broadcast::kPrn6));
    EXPECT_EQ(f.gps->ReadRecord30(*prn6, 0), 6);
    EXPECT_EQ(f.gps->GetOrigin(6), LX_EPH_ORIGIN_ASSIST);

    auto prn3again = Record30Entry(0, PackedBroadcast(broadcast::kPrn3));
    EXPECT_EQ(f.gps->ReadRecord30(*prn3again, 0), 3);
    EXPECT_EQ(f.gps->GetOrigin(3), LX_EPH_ORIGIN_NV);
    LxSet96 nv;
    int32_t ages[32];
    f.time.SetCurrentAsicLms(kToeLms + 600000);
    f.gps->GetNvUsable(&nv, ages);
    // IsNotMember answers 0 when the satellite is in the set. Set members are satellite numbers,
    // whereas the age array counts from 0, so PRN 3 is at index 2; 600000 ms after toe is reported
    // as 600 s.
    EXPECT_EQ(nv.IsNotMember(3), 0);
    EXPECT_EQ(ages[2], 600);
}

TEST(LxPeEphMgr, drop_removes_the_satellite_and_tells_the_aiding) {
    EphMgrFixture f;
    ASSERT_EQ(f.Play(*f.gps, PackedBroadcast(broadcast::kPrn3)), 3);
    ASSERT_EQ(f.Play(*f.qzss, PackedBroadcast(broadcast::kPrn3, 2)), 2);
    // Clears what Play logged, so the two record 31 lines counted at the end can only come from
    // the drops.
    f.engine.host.log.clear();
    f.gps->DropEph(3);
    f.qzss->DropEph(2);
    EXPECT_EQ(f.gps->GetEphStatus(3, kToeLms), LX_EPH_STATUS_NONE);
    ASSERT_EQ(f.rangeAid.invalidated.size(), 2u);
    EXPECT_EQ(f.rangeAid.invalidated[0], 3);
    // The range aiding is told the engine id and not the number within the constellation: GPS 3
    // stays 3, QZSS 2 becomes 67.
    EXPECT_EQ(f.rangeAid.invalidated[1], 67);
    // Taking the flag also resets it. The two drops and the store before them give a single true,
    // and the next call gives false until something changes again.
    EXPECT_TRUE(f.gps->TakeChanged());
    EXPECT_FALSE(f.gps->TakeChanged());
    // Record 31 went to the debug stream.
    EXPECT_EQ(f.engine.host.CountLogged("@^@eb"), 2u);
}

TEST(LxPeEphMgr, unhealthy_satellites_stay_on_probation_for_an_hour) {
    EphMgrFixture f;
    LxGpsEphRaw sick = AssistRaw(8);
    sick.health = 1;
    ASSERT_EQ(f.gps->SetEph(sick, 0), 1);
    LxSet96 set;
    f.gps->GetSvsUnhealthyLastHour(&set);
    EXPECT_EQ(set.IsNotMember(8), 0);
    // The limit is inclusive: 3600000 ms after the unhealthy record the satellite is still listed,
    // and 1 ms later it is gone. By then the stored probation time reads 0 as well, so 0 stands
    // for no probation.
    f.time.SetCurrentAsicLms(kToeLms + kHourMs);
    f.gps->GetSvsUnhealthyLastHour(&set);
    EXPECT_EQ(set.IsNotMember(8), 0);
    f.time.SetCurrentAsicLms(kToeLms + kHourMs + 1);
    f.gps->GetSvsUnhealthyLastHour(&set);
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_EQ(f.gps->GetProbationLms(8), 0u);
}

// Two conditions must hold: the fit must still cover the time two hours from now, and the record
// must be verified. With the time at toe, a 6 h fit lasts 3 h and passes, while a 4 h fit ends
// exactly at 2 h, which already counts as outside. Assistance records are verified on arrival;
// broadcast ones need MarkVerified.
TEST(LxPeEphMgr, usable_in_two_hours_by_source) {
    EphMgrFixture f;
    ASSERT_EQ(f.gps->SetEph(AssistRaw(2, 1021), 0), 1);   // 6 h fit
    ASSERT_EQ(f.gps->SetEph(AssistRaw(4, 10, 0), 0), 1);  // 4 h fit ends at 2 h
    ASSERT_EQ(f.Play(*f.gps, PackedBroadcast(broadcast::kPrn6, 6)), 6);
    LxPeEphPacked longFit = PackedBroadcast(broadcast::kPrn3, 7);
    // Flag 1 with iodc 1021 gives a broadcast record the 6 h fit, so that only the missing
    // verification can make satellite 7 fail.
    longFit.Set(LxPeEphField::kFitFlag, 1);
    longFit.Set(LxPeEphField::kIodc, 1021);
    ASSERT_EQ(f.Play(*f.gps, longFit), 7);
    EXPECT_TRUE(f.gps->IsUsableInTwoHours(2));
    EXPECT_FALSE(f.gps->IsUsableInTwoHours(4));
    EXPECT_FALSE(f.gps->IsUsableInTwoHours(6));  // 4 h fit
    EXPECT_FALSE(f.gps->IsUsableInTwoHours(7));  // broadcast, not verified
    f.gps->MarkVerified(7);
    EXPECT_TRUE(f.gps->IsUsableInTwoHours(7));
    f.gps->Unverify(7);
    EXPECT_FALSE(f.gps->IsUsableInTwoHours(7));
}

// SetEph gets week 0, meaning unknown, and the manager picks the week that puts toe nearest to
// now. In the first case, toe 604000 s lies 900 s back in week 1590 but 603900 s ahead in week
// 1591, so 1590 wins. The third case is 297000 s back, just under half a week (302400 s), and
// stays in the current week.
TEST(LxPeEphMgr, week_comes_from_gps_time_across_the_week_boundary) {
    struct Case {
        uint32_t nowWeek;
        uint32_t nowMsOfWeek;
        uint32_t toeS;
        uint32_t week;
    };
    // At 100 s into week 1591 a toe late in the week belongs to 1590; at the
    // end of week 1590 a toe early in the week belongs to 1591.
    const Case cases[] = {
        {1591, 100000, 604000, 1590}, {1590, 604700000, 200, 1591}, {1591, 300000000, 3000, 1591}};
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxPeTimeManager time;
        time.InitializeWithGpsTime(5000, static_cast<uint16_t>(c.nowWeek), c.nowMsOfWeek, 1000);
        time.SetCurrentAsicLms(5000);
        LxPeEphMgrLinks links;
        // The time manager is the only link given; storing a record and asking for its week must
        // work with the others left at their defaults.
        links.time = &time;
        LxPeEphMgr mgr(0, links);
        LxGpsEphRaw raw = AssistRaw(3);
        // Whole units of 16 s: 200 s becomes 12 units, or 192 s. The rounding doesn't matter here,
        // as only the week is compared.
        raw.toe = c.toeS / 16;
        raw.toc = raw.toe;
        ASSERT_EQ(mgr.SetEph(raw, 0), 1);
        EXPECT_EQ(mgr.GetWeek(3), c.week) << c.nowMsOfWeek;
    }
}

// A stored ephemeris keeps its week in 10 bits; the time now gives it back
// whole, past the second rollover and across a week boundary alike.
TEST(LxPeEphMgr, the_stored_week_is_placed_against_the_time_now) {
    const struct {
        uint32_t nowWeek;
        uint32_t nowTowS;
        uint32_t ephWeek;
        uint32_t toeS;
    } cases[] = {
        {2340, 345600, 2340, 345600},  // 2024, not 2005
        {3364, 345700, 3364, 345600},  // 2044
        {2048, 100, 2047, 604000},     // toe just before the rollover of 2019
        {2047, 604700, 2048, 208},     // toe just after it: week 0 is 2048
    };
    for (const auto& c : cases) {
        RecordingEngine engine;
        LxPeTimeManager time;
        time.InitializeWithGpsTime(5000, static_cast<uint16_t>(c.nowWeek), c.nowTowS * 1000, 1000);
        time.SetCurrentAsicLms(5000);
        LxPeEphMgrLinks links;
        links.time = &time;
        LxPeEphMgr mgr(0, links);
        LxGpsEphRaw raw = AssistRaw(3);
        raw.toe = c.toeS / 16;
        raw.toc = raw.toe;
        ASSERT_EQ(mgr.SetEph(raw, c.ephWeek), 1);
        EXPECT_EQ(mgr.GetWeek(3), c.ephWeek) << c.nowWeek;
        uint32_t toeGpsS = 0;
        uint32_t source = 0;
        ASSERT_EQ(mgr.GetEphStatus(3, 5000, &toeGpsS, &source), LX_EPH_STATUS_USABLE) << c.nowWeek;
        // Computed in unsigned 32 bits, which still holds the largest case: week 3364 comes to
        // about 2.03e9 s.
        EXPECT_EQ(toeGpsS, c.ephWeek * 604800u + c.toeS) << c.nowWeek;
    }
}

// The comparison is exact, so the table must hold the same float values as the code. Indices 0 to
// 14 have their own entry; 15 and anything larger give the last one, 6144 m, and don't read past
// the table.
TEST(LxPeEphMgr, ura_index_in_metres) {
    const float expected[] = {2.4f,  3.4f,   4.85f,  6.85f,  9.65f,   13.65f,  24.0f,  48.0f,
                              96.0f, 192.0f, 384.0f, 768.0f, 1536.0f, 3072.0f, 6144.0f};
    for (uint32_t i = 0; i < 15; ++i) {
        EXPECT_EQ(UraIndexToMeters(i), expected[i]) << i;
    }
    EXPECT_EQ(UraIndexToMeters(15), 6144.0f);
    EXPECT_EQ(UraIndexToMeters(1000), 6144.0f);
}

}  // namespace

namespace {

// Data bits first..first+width-1 (1 = the word's first bit) of a regenerated
// word, signed when asked.
int64_t WordBits(uint32_t word30, int first, int width, bool isSigned = false) {
    const uint32_t data = word30 >> 6;
    const uint32_t value = (data >> (24 - (first - 1) - width)) & ((1u << width) - 1u);
    if (!isSigned) {
        return value;
    }
    const int64_t sign = int64_t{1} << (width - 1);
    return (static_cast<int64_t>(value) ^ sign) - sign;
}

// Rebuilds the data words of subframes 1 to 3 and reads each field at its place in the GPS
// navigation message. The expected values come from the raw record, so a field moved by even one
// bit shows up.
TEST(LxPeEphMgr, navigation_words_follow_the_subframe_layout) {
    EphMgrFixture f;
    LxPeEphPacked packed = PackedBroadcast(broadcast::kPrn3);
    // Both values are set by hand so that word 10 of subframe 2 has something other than zero to
    // show: the fit flag in bit 17 and 21 in bits 18 to 22.
    packed.Set(LxPeEphField::kAodo, 21);
    packed.Set(LxPeEphField::kFitFlag, 1);
    ASSERT_EQ(f.Play(*f.gps, packed), 3);
    const LxGpsEphRaw raw = broadcast::Raw(broadcast::kPrn3);
    auto word = [&f](uint32_t subframe, uint32_t number) {
        // Starts with all bits set, so a call that leaves the output untouched also fails the mask
        // check below. That mask covers the 6 parity bits and the two bits above the 30-bit word.
        uint32_t w = 0xFFFFFFFFu;
        EXPECT_EQ(f.gps->GetNavWord(3, subframe, number, &w), 1) << subframe << " " << number;
        EXPECT_EQ(w & 0xC000003Fu, 0u);  // parity and the two top bits stay clear
        return w;
    };
    const uint32_t sf1w3 = word(1, 3);
    EXPECT_EQ(WordBits(sf1w3, 1, 10), 1590 % 1024);
    EXPECT_EQ(WordBits(sf1w3, 13, 4), raw.ura);
    EXPECT_EQ(WordBits(sf1w3, 17, 6), raw.health);
    // The 10-bit iodc is split: its top two bits sit in word 3 and the low eight in word 8. The
    // low eight appear again in subframes 2 and 3, which lets a receiver see that the three belong
    // together.
    EXPECT_EQ(WordBits(sf1w3, 23, 2) << 8 | WordBits(word(1, 8), 1, 8), raw.iodc);
    EXPECT_EQ(WordBits(word(1, 7), 17, 8, true), raw.tgd);
    EXPECT_EQ(WordBits(word(1, 8), 9, 16), raw.toc);
    EXPECT_EQ(WordBits(word(1, 9), 9, 16, true), raw.af1);
    EXPECT_EQ(WordBits(word(1, 10), 1, 22, true), raw.af0);
    EXPECT_EQ(WordBits(word(2, 3), 1, 8), raw.iodc & 0xFF);
    EXPECT_EQ(WordBits(word(2, 3), 9, 16, true), raw.crs);
    EXPECT_EQ(WordBits(word(2, 4), 1, 16, true), raw.deltaN);
    // 32-bit fields are split into 8 bits at the end of one word and 24 in the next. The parts are
    // joined as unsigned, so signed fields such as m0 need the cast to get their sign back, while
    // e and sqrtA are compared as they are.
    EXPECT_EQ(static_cast<int32_t>(WordBits(word(2, 4), 17, 8) << 24 | WordBits(word(2, 5), 1, 24)),
              raw.m0);
    EXPECT_EQ(WordBits(word(2, 6), 17, 8) << 24 | WordBits(word(2, 7), 1, 24), raw.e);
    EXPECT_EQ(WordBits(word(2, 8), 17, 8) << 24 | WordBits(word(2, 9), 1, 24), raw.sqrtA);
    EXPECT_EQ(WordBits(word(2, 10), 1, 16), raw.toe);
    EXPECT_EQ(WordBits(word(2, 10), 17, 1), 1);
    EXPECT_EQ(WordBits(word(2, 10), 18, 5), 21);
    EXPECT_EQ(static_cast<int32_t>(WordBits(word(3, 3), 17, 8) << 24 | WordBits(word(3, 4), 1, 24)),
              raw.omega0);
    EXPECT_EQ(static_cast<int32_t>(WordBits(word(3, 5), 17, 8) << 24 | WordBits(word(3, 6), 1, 24)),
              raw.i0);
    EXPECT_EQ(WordBits(word(3, 7), 1, 16, true), raw.crc);
    EXPECT_EQ(static_cast<int32_t>(WordBits(word(3, 7), 17, 8) << 24 | WordBits(word(3, 8), 1, 24)),
              raw.omega);
    EXPECT_EQ(WordBits(word(3, 9), 1, 24, true), raw.omegaDot);
    EXPECT_EQ(WordBits(word(3, 10), 1, 8), raw.iodc & 0xFF);
    EXPECT_EQ(WordBits(word(3, 10), 9, 14, true), raw.idot);

    uint32_t w = 0;
    // Refused with 0: a subframe other than 1 to 3, words 2 and 11 on either side of the range 3
    // to 10, and a satellite with no record.
    EXPECT_EQ(f.gps->GetNavWord(3, 4, 3, &w), 0);
    EXPECT_EQ(f.gps->GetNavWord(3, 1, 2, &w), 0);
    EXPECT_EQ(f.gps->GetNavWord(3, 1, 11, &w), 0);
    EXPECT_EQ(f.gps->GetNavWord(5, 2, 3, &w), 0);
}

TEST(LxPeEphMgr, navigation_words_are_not_made_from_long_term_orbits_or_without_a_week) {
    EphMgrFixture f(false);
    LxGpsEphRaw xeo = AssistRaw(4);
    xeo.fromXeo = 1;
    ASSERT_EQ(f.gps->SetEph(xeo, 0), 1);
    ASSERT_EQ(f.gps->SetEph(AssistRaw(5), 0), 1);  // no time: the week stays unknown
    uint32_t w = 0;
    // A long-term orbit gives no word at all. For satellite 5 only the word that carries the week
    // is refused; word 4 of the same subframe has no week in it and can still be made.
    EXPECT_EQ(f.gps->GetNavWord(4, 2, 5, &w), 0);
    EXPECT_EQ(f.gps->GetNavWord(5, 1, 3, &w), 0);
    EXPECT_EQ(f.gps->GetNavWord(5, 1, 4, &w), 1);
}

}  // namespace

namespace {

TEST(LxPeEphMgr, xeo_error_test_adds_its_clock_error_to_the_named_orbits) {
    EphMgrFixture f;
    LxPeXeoErrorTest test;
    test.svIds[0] = 5;
    test.svIds[1] = 7;
    test.errorM = 30000;
    f.gps->SetXeoErrorTest(test);
    f.qzss->SetXeoErrorTest(test);
    // The divisor is the distance light travels in one af0 unit of 2^-31 s, so 30000 m is 214897
    // units after the cast drops the fraction.
    const int32_t added = static_cast<int32_t>(30000 / 0.13960174191743135);
    struct Case {
        uint8_t prn;
        bool xeo;
        bool changed;
    };
    // Both conditions are needed for a change: satellite 6 is a long-term orbit but not named, and
    // 8 is neither. Only 5 and 7 get the offset.
    for (const Case& c :
         {Case{5, true, true}, Case{7, true, true}, Case{6, true, false}, Case{8, false, false}}) {
        LxGpsEphRaw raw = AssistRaw(c.prn);
        raw.fromXeo = c.xeo ? 1 : 0;
        ASSERT_EQ(f.gps->SetEph(raw, 0), 1);
        LxGpsEphRaw out;
        uint32_t source = 0;
        ASSERT_EQ(f.gps->GetEph(c.prn, &out, &source), 1);
        EXPECT_EQ(out.af0, raw.af0 + (c.changed ? added : 0)) << int(c.prn);
    }
    EXPECT_EQ(f.engine.host.CountLogged("\aXeo error: SVID {5,7} 30km\n"), 1u);
    EXPECT_EQ(f.engine.host.CountLogged("<SKFNAV> Xeo error: SVID {5,7} 30km\n"), 2u);
    // QZSS orbits are never touched.
    LxGpsEphRaw qzss = AssistRaw(5);
    qzss.fromXeo = 1;
    ASSERT_EQ(f.qzss->SetEph(qzss, 0), 1);
    LxGpsEphRaw out;
    uint32_t source = 0;
    ASSERT_EQ(f.qzss->GetEph(5, &out, &source), 1);
    EXPECT_EQ(out.af0, qzss.af0);
}

}  // namespace

namespace {

// Starts without GPS time, so satellite 2 has no week, whereas satellite 9 is given 1590 directly
// and needs no time for it.
TEST(LxPeEphMgr, write_all_skips_unknown_weeks_until_they_are_filled) {
    EphMgrFixture f(false);
    ASSERT_EQ(f.gps->SetEph(AssistRaw(2), 0), 1);  // no time: no week
    LxGpsEphRaw xeo = AssistRaw(9);
    xeo.fromXeo = 1;
    ASSERT_EQ(f.gps->SetEph(xeo, 1590), 1);
    // Writes to a new sink each time and returns the satellite numbers found in it. A source mask
    // of 0 means no filter; otherwise bit n admits source n, which is why the assistance bit
    // leaves out the long-term orbit of satellite 9.
    auto written = [&f](bool withUnknownWeek, uint32_t sources) {
        RecordingSink sink;
        f.gps->WriteAll(withUnknownWeek, sources, &sink);
        return Entries30(sink.lines);
    };
    EXPECT_EQ(written(false, 0), (std::vector<uint32_t>{9}));
    EXPECT_EQ(written(true, 0), (std::vector<uint32_t>{2, 9}));
    EXPECT_EQ(written(true, 1u << LX_EPH_SOURCE_ASSIST), (std::vector<uint32_t>{2}));
    EXPECT_EQ(f.gps->GetWeek(2), 0u);

    // Setting the time alone doesn't repair stored records; FillMissingWeeks has to be called once
    // time is known. After that satellite 2 is written even when unknown weeks are excluded.
    broadcast::SetTimeAtToe(f.time);
    f.gps->FillMissingWeeks();
    EXPECT_EQ(f.gps->GetWeek(2), 1590u);
    EXPECT_EQ(written(false, 0), (std::vector<uint32_t>{2, 9}));
}

TEST(LxPeEphMgr, long_term_orbit_copies_report_age_and_calibration) {
    EphMgrFixture f;
    LxGpsEphRaw xeo = AssistRaw(9);
    xeo.fromXeo = 1;
    ASSERT_EQ(f.gps->SetEph(xeo, 0), 1);
    // Set after the orbit was stored, so the calibration value has to be fetched when the copies
    // are asked for and not when they are stored.
    f.clk.value = 17;
    f.time.SetCurrentAsicLms(kToeLms + 120000);
    LxSet96 set;
    int32_t ages[32];
    int32_t clock[32];
    f.gps->GetXeoCopyUsable(&set, ages, clock);
    EXPECT_EQ(set.Count(), 1);
    // Ages are in seconds and both arrays count from 0, so satellite 9 is at index 8 and 120000 ms
    // reads as 120. Slots without a copy get 0x7fffffff in both arrays, which a caller must not
    // take for a real age or clock value.
    EXPECT_EQ(ages[8], 120);
    EXPECT_EQ(clock[8], 17);
    EXPECT_EQ(ages[0], 0x7fffffff);
    EXPECT_EQ(clock[0], 0x7fffffff);
    // A 6 h fit plus the margin later the copy is no longer usable.
    f.time.SetCurrentAsicLms(kToeLms + 3 * kHourMs + 300000);
    f.gps->GetXeoCopyUsable(&set, ages, clock);
    EXPECT_TRUE(set.IsEmpty());
}

}  // namespace
