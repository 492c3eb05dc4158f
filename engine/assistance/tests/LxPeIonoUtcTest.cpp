/*
 * Checks the managers that decode ionosphere and UTC parameters from GPS subframe 4 page 18, and
 * their way through host bytes and stored records. Pages are built from raw broadcast integers, so
 * expected values follow from the scale factors. The fixture feeds each subframe to both managers
 * and links the UTC manager to the time manager, which dates a model on reception and takes its
 * UTC offset from it. A page counts only after a healthy subframe 1 from the same satellite, and a
 * UTC model needs a receive time before it is in force.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/assistance/LxPeIonoMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeUtcMgr.h"
#include "engine/assistance/tests/TestEngine.h"
#include "engine/assistance/tests/TimeDoubles.h"

namespace {

// Scale factors of the broadcast ionosphere parameters (powers of two), as
// the GPS interface document publishes them.
constexpr int kAlphaScale[4] = {-30, -27, -24, -24};
constexpr int kBetaScale[4] = {11, 14, 16, 16};

// Raw field values before scaling. Signed fields are two's complement, and the week numbers hold
// only the low eight bits of the full week.
struct Page18 {
    uint8_t alpha[4];
    uint8_t beta[4];
    int32_t A1;  // 24-bit
    int32_t A0;
    uint8_t tot;  // 2^12 s
    uint8_t WNt;
    int8_t deltaTls;
    uint8_t WNlsf;
    uint8_t DN;
    int8_t deltaTlsf;
};

LxMeSubFrame Subframe(uint16_t svId, uint8_t id) {
    LxMeSubFrame sf;
    sf.svId = svId;
    sf.subframeId = id;
    return sf;
}

// Builds the page with the 24 data bits of each word at bits 29 to 6 and the six parity bits left
// at 0. The index is one less than the word number, so words[2] is word 3.
LxMeSubFrame Page18Frame(uint16_t svId, const Page18& p) {
    LxMeSubFrame sf = Subframe(svId, 4);
    // Cuts a signed value to its field width; otherwise the sign bits of a negative value would
    // spill into the neighbouring fields.
    auto u = [](int32_t v, uint32_t mask) { return static_cast<uint32_t>(v) & mask; };
    // The two bits at 28 are the data ID, and 56 is the page identifier that marks page 18.
    sf.words[2] = 1u << 28 | 56u << 22 | uint32_t{p.alpha[0]} << 14 | uint32_t{p.alpha[1]} << 6;
    sf.words[3] = uint32_t{p.alpha[2]} << 22 | uint32_t{p.alpha[3]} << 14 | uint32_t{p.beta[0]} << 6;
    sf.words[4] = uint32_t{p.beta[1]} << 22 | uint32_t{p.beta[2]} << 14 | uint32_t{p.beta[3]} << 6;
    sf.words[5] = u(p.A1, 0xFFFFFF) << 6;
    // A0 spans two words, the upper 24 bits here and the lowest eight at the top of the next. For
    // example -123456 is 0xFFFE1DC0, split into 0xFFFE1D and 0xC0.
    sf.words[6] = (u(p.A0, 0xFFFFFFFF) >> 8) << 6;
    sf.words[7] = u(p.A0, 0xFF) << 22 | uint32_t{p.tot} << 14 | uint32_t{p.WNt} << 6;
    sf.words[8] = u(p.deltaTls, 0xFF) << 22 | uint32_t{p.WNlsf} << 14 | uint32_t{p.DN} << 6;
    sf.words[9] = u(p.deltaTlsf, 0xFF) << 22;
    return sf;
}

class IonoUtcTest : public ::testing::Test {
  protected:
    // Without this link the time manager could not take a UTC offset from a received page.
    void SetUp() override { tm.SetUtcMgr(&utc); }
    void Feed(const LxMeSubFrame& sf) {
        iono.OnSubframe(&sf);
        utc.OnSubframe(&sf);
    }
    // Sends subframe 1 first, because the ionosphere manager ignores a page from a satellite not
    // yet seen healthy.
    void FeedPage18(const Page18& p, uint16_t svId = 5) {
        Feed(Subframe(svId, 1));
        Feed(Page18Frame(svId, p));
    }
    // Splits seconds into whole milliseconds and rounded microseconds: 1.2345678 s becomes 1234 ms
    // and 568 us. The seconds must lie within the week, as nothing is carried into the week
    // number.
    static LxPeGpsTimeMs At(uint16_t week, double secondsOfWeek) {
        LxPeGpsTimeMs t;
        t.week = week;
        t.msOfWeek = static_cast<uint32_t>(std::floor(secondsOfWeek * 1000.0));
        t.usOfMs = static_cast<uint16_t>(std::lround((secondsOfWeek * 1000.0 - t.msOfWeek) * 1000.0));
        return t;
    }

    RecordingEngine engine;
    LxPeTimeManager tm;
    LxPeIonoMgr iono;
    LxPeUtcMgr utc{&tm};
};

TEST_F(IonoUtcTest, page18_ionosphere_parameters_by_the_published_scale_factors) {
    // Four alpha bytes, then four beta bytes. In the first set 0xC0 is -64, so alpha[2] is -64 *
    // 2^-24, and 0x98 is -104, so beta[0] is -104 * 2048 = -212992. The second set covers the
    // signed limits -128 and 127.
    const uint8_t rawSets[][8] = {
        {0x10, 0x00, 0xC0, 0x00, 0x98, 0x00, 0xFE, 0x01},
        {0x80, 0x7F, 0x01, 0xFF, 0x7F, 0x80, 0x01, 0xFF},
        {0x0B, 0x08, 0xFA, 0xFD, 0x4E, 0x2B, 0xFC, 0xFB},
    };
    for (const auto& raw : rawSets) {
        // A new manager for each set, so that IsValid cannot be left over from the set before.
        LxPeIonoMgr m;
        Page18 p{};
        for (int i = 0; i < 4; ++i) {
            p.alpha[i] = raw[i];
            p.beta[i] = raw[4 + i];
        }
        LxMeSubFrame one = Subframe(5, 1);
        m.OnSubframe(&one);
        LxMeSubFrame page = Page18Frame(5, p);
        m.OnSubframe(&page);
        ASSERT_TRUE(m.IsValid());
        for (int i = 0; i < 4; ++i) {
            EXPECT_DOUBLE_EQ(m.Broadcast().alpha[i],
                             static_cast<int8_t>(raw[i]) * std::pow(2.0, kAlphaScale[i]));
            EXPECT_EQ(m.Broadcast().beta[i],
                      static_cast<int8_t>(raw[4 + i]) * std::pow(2.0, kBetaScale[i]));
        }
        // The packed words decode to the same parameters.
        uint32_t words[3] = {};
        // PackWord counts words from 1 as the broadcast does, so words 3 to 5 match indexes 2 to
        // 4. Word 3 must also bring back the data ID and the page identifier.
        for (uint32_t w = 3; w <= 5; ++w) {
            ASSERT_TRUE(m.PackWord(w, &words[w - 3]));
        }
        EXPECT_EQ(words[0], page.words[2]);
        EXPECT_EQ(words[1], page.words[3]);
        EXPECT_EQ(words[2], page.words[4]);
        int8_t host[8];
        ASSERT_TRUE(m.GetForHost(host));
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(host[i], static_cast<int8_t>(raw[i]));
        }
    }
    EXPECT_DOUBLE_EQ(-128.0 * std::pow(2.0, -30), std::ldexp(-128.0, -30));
}

TEST_F(IonoUtcTest, page18_counts_only_from_svs_seen_healthy_in_the_frame) {
    Page18 p{};
    p.alpha[0] = 0x10;
    LxMeSubFrame page = Page18Frame(5, p);
    iono.OnSubframe(&page);
    EXPECT_FALSE(iono.IsValid());
    LxMeSubFrame unhealthy = Subframe(5, 1);
    // Bit 10 lies in the six-bit health field of word 3, at bits 13 to 8; a value other than zero
    // there means not fully healthy.
    unhealthy.words[2] = 1u << 10;
    iono.OnSubframe(&unhealthy);
    iono.OnSubframe(&page);
    EXPECT_FALSE(iono.IsValid());
    LxMeSubFrame healthy = Subframe(5, 1);
    iono.OnSubframe(&healthy);
    // A subframe 5 ends the frame, even from another satellite, and the healthy mark of satellite
    // 5 goes with it.
    LxMeSubFrame five = Subframe(9, 5);
    iono.OnSubframe(&five);
    iono.OnSubframe(&page);
    EXPECT_FALSE(iono.IsValid());
    iono.OnSubframe(&healthy);
    LxMeSubFrame flagged = page;
    // Bit 30 lies above the 30 bits of the word itself. A page with it set in one of its words is
    // refused as a whole.
    flagged.words[3] |= 0x40000000u;
    iono.OnSubframe(&flagged);
    EXPECT_FALSE(iono.IsValid());
    EXPECT_EQ(iono.Model().alpha[0], 4.6566129e-9);  // built-in until valid
    // Accepted without another subframe 1, so the refused page did not use up the healthy mark.
    iono.OnSubframe(&page);
    EXPECT_TRUE(iono.IsValid());
    EXPECT_DOUBLE_EQ(iono.Model().alpha[0], 16 * std::pow(2.0, -30));
}

TEST_F(IonoUtcTest, page18_utc_parameters_and_the_gps_utc_offset) {
    // Reception is dated from this time, week 2190 at 100000 s, and both the receive week and the
    // staleness limit below follow from it.
    tm.InitializeWithGpsTime(1000, 2190, 100000000, 1000);
    Page18 p{};
    p.A1 = -0x800000 + 5;  // most negative 24-bit value plus 5
    // Negative, with bits in both halves of the split field, so a wrong join or a lost sign would
    // show.
    p.A0 = -123456;
    p.tot = 0x90;
    p.WNt = 2190 % 256;
    p.deltaTls = 18;
    p.WNlsf = 1929 % 256;
    p.DN = 7;
    p.deltaTlsf = 18;
    FeedPage18(p);
    ASSERT_TRUE(utc.IsValid());
    EXPECT_DOUBLE_EQ(utc.A1, (-0x800000 + 5) * std::pow(2.0, -50));
    EXPECT_DOUBLE_EQ(utc.A0, -123456 * std::pow(2.0, -30));
    EXPECT_EQ(utc.tot, 0x90 * 4096);
    // The manager keeps the week as the eight bits received, 2190 % 256 = 142; only the receive
    // week is a full number.
    EXPECT_EQ(utc.WNt, 2190 % 256);
    EXPECT_EQ(utc.deltaTls, 18);
    EXPECT_EQ(utc.DN, 7);
    EXPECT_EQ(utc.GetReceiveWeek(), 2190);
    int32_t offset = 0;
    ASSERT_TRUE(utc.GetGpsUtcOffset(At(2190, 200000.0), &offset));
    EXPECT_EQ(offset, 18);
    for (uint32_t w = 6; w <= 9; ++w) {
        uint32_t word = 0;
        ASSERT_TRUE(utc.PackWord(w, &word));
        EXPECT_EQ(word, Page18Frame(5, p).words[w - 1]) << w;
    }
    // Eight weeks after reception the parameters are stale.
    EXPECT_FALSE(utc.GetGpsUtcOffset(At(2198, 100001.0), &offset));
    EXPECT_TRUE(utc.GetGpsUtcOffset(At(2198, 99999.0), &offset));
}

TEST_F(IonoUtcTest, utc_time_of_day_around_a_leap_second_event) {
    const uint16_t week = 1851;  // the 2015 insertion: end of day 3 of the week
    tm.InitializeWithGpsTime(1000, week, 100000000, 1000);
    Page18 p{};
    p.WNt = week % 256;
    p.deltaTls = 16;
    p.WNlsf = week % 256;
    p.DN = 3;
    p.deltaTlsf = 17;
    FeedPage18(p);
    // The event in GPS seconds of the week, leaving out the leap seconds: UTC midnight itself
    // falls at event + 16, the old offset.
    const double event = 3 * 86400.0;
    struct Case {
        uint16_t week;
        double tE;
        double utcTod;
    };
    // The times lie on both sides of six hours before and after the event. At event + 16.5 the old
    // offset gives 86400.5, inside the inserted second; at event + 17.5 the new offset of 17 gives
    // 0.5 of the next day.
    const Case cases[] = {
        {week, event - 7 * 3600.0, event - 7 * 3600.0 - 16 - 2 * 86400},
        {week, event - 5 * 3600.0, event - 5 * 3600.0 - 16 - 2 * 86400},
        {week, event + 16 - 0.5, 86399.5},
        {week, event + 16 + 0.5, 86400.5},  // the inserted second
        {week, event + 17 + 0.5, 0.5},
        {week, event + 5 * 3600.0, 5 * 3600.0 - 17},
        {week, event + 7 * 3600.0, 7 * 3600.0 - 17},
    };
    for (const Case& c : cases) {
        double tod = 0.0;
        ASSERT_TRUE(utc.GetUtcTimeOfDay(At(c.week, c.tE), &tod)) << c.tE;
        EXPECT_NEAR(tod, c.utcTod, 1e-6) << c.tE;
    }
}

TEST_F(IonoUtcTest, an_event_at_the_end_of_the_week_spans_into_the_next_week) {
    const uint16_t week = 1929;  // the 2016 insertion: end of Saturday
    tm.InitializeWithGpsTime(1000, week, 100000000, 1000);
    Page18 p{};
    p.WNt = week % 256;
    p.deltaTls = 17;
    p.WNlsf = week % 256;
    p.DN = 7;
    p.deltaTlsf = 18;
    FeedPage18(p);
    double tod = 0.0;
    // The event at second 604800 of week 1929 is second 0 of week 1930, so the distance must be
    // taken across the week change. Less the old offset of 17, 17.5 s is half a second into the
    // inserted second.
    ASSERT_TRUE(utc.GetUtcTimeOfDay(At(week + 1, 17.5), &tod));
    EXPECT_NEAR(tod, 86400.5, 1e-6);
    ASSERT_TRUE(utc.GetUtcTimeOfDay(At(week + 1, 18.5), &tod));
    EXPECT_NEAR(tod, 0.5, 1e-6);
    ASSERT_TRUE(utc.GetUtcTimeOfDay(At(week + 1, 7 * 3600.0), &tod));
    EXPECT_NEAR(tod, 7 * 3600.0 - 18, 1e-6);
}

TEST_F(IonoUtcTest, utc_model_supplies_the_offset_past_the_built_in_schedule) {
    tm.InitializeWithGpsTime(1000, 2500, 100000000, 1000);
    EXPECT_FALSE(tm.IsUtcOffsetValid());
    tm.SetCurrentAsicLms(2000);
    Page18 p{};
    p.WNt = 2500 % 256;
    p.deltaTls = 19;
    // Before and after values are both 19, so the expected offset does not depend on how the
    // shortened event week is resolved.
    p.WNlsf = 2400 % 256;
    p.DN = 1;
    p.deltaTlsf = 19;
    FeedPage18(p);
    // Feeding the page is enough: the offset comes through the link made in SetUp, with no further
    // call to the time manager.
    EXPECT_TRUE(tm.IsUtcOffsetValid());
    EXPECT_EQ(tm.GetUtcOffsetMs(), 19000);
    EXPECT_EQ(tm.GetUtcOffsetPriority(), 3);
    EXPECT_TRUE(tm.IsGlnsValid());
}

TEST_F(IonoUtcTest, records_36_and_38_round_trip) {
    int8_t host[8] = {16, -1, -64, 2, 104, -2, 3, -5};
    iono.SetFromHost(host);
    std::unique_ptr<SysLogEntry> entry = RoundTrip(iono, 0);
    ASSERT_NE(entry, nullptr);
    LxPeIonoMgr read;
    ASSERT_EQ(read.ReadNv(*entry), 1);
    EXPECT_TRUE(read.IsValid());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(read.Broadcast().alpha[i], iono.Broadcast().alpha[i]);
        EXPECT_EQ(read.Broadcast().beta[i], iono.Broadcast().beta[i]);
    }

    tm.InitializeWithGpsTime(1000, 2190, 100000000, 1000);
    LxUtcModelParams params;
    params.A1 = -7;
    params.A0 = 99;
    params.tot = 12;
    params.WNt = 142;
    params.deltaTls = 18;
    params.WNlsf = 137;
    params.DN = 7;
    params.deltaTlsf = 18;
    // With no time passed in, the model is dated from the time manager, which is why the time is
    // initialised first.
    utc.SetAsstUtc(params, nullptr);
    ASSERT_TRUE(utc.IsValid());
    LxUtcModelParams back;
    ASSERT_TRUE(utc.GetForHost(&back));
    EXPECT_EQ(back.A1, -7);
    EXPECT_EQ(back.A0, 99);
    EXPECT_EQ(back.tot, 12);

    // Built without a time manager, so the receive week and time checked below can only come from
    // the record.
    LxPeUtcMgr storeTarget(nullptr);
    std::unique_ptr<SysLogEntry> v2 = RoundTrip(utc, 0);
    ASSERT_NE(v2, nullptr);
    ASSERT_EQ(storeTarget.ReadNv(*v2), 1);
    EXPECT_TRUE(storeTarget.IsValid());
    EXPECT_EQ(storeTarget.A0, utc.A0);
    EXPECT_EQ(storeTarget.GetReceiveWeek(), 2190);
    EXPECT_EQ(storeTarget.GetReceiveMs(), utc.GetReceiveMs());

    // Version 1 carries no receive time and replaces nothing.
    LxPeUtcMgr fromV1(nullptr);
    std::unique_ptr<SysLogEntry> v1 = RoundTrip(utc, 1);
    ASSERT_NE(v1, nullptr);
    // A return of 1 means the record could be read, not that a model came into force.
    EXPECT_EQ(fromV1.ReadNv(*v1), 1);
    EXPECT_FALSE(fromV1.IsValid());

    // An older stored record does not replace newer parameters.
    LxPeUtcMgr newer(nullptr);
    // Dated one week after the model in utc, so the stored record is the older one and A0 must
    // stay at 5 * 2^-30.
    LxPeGpsTimeMs later = At(2191, 0.0);
    LxUtcModelParams other = params;
    other.A0 = 5;
    newer.SetAsstUtc(other, &later);
    std::unique_ptr<SysLogEntry> older = RoundTrip(utc, 0);
    ASSERT_NE(older, nullptr);
    newer.ReadNv(*older);
    EXPECT_DOUBLE_EQ(newer.A0, 5 * std::pow(2.0, -30));
    EXPECT_TRUE(engine.host.panics.empty()) << (engine.host.panics.empty() ? "" : engine.host.panics[0]);
}

// A model given before the time is kept but not in force; once the time
// manager has a time it is dated with it, once, and a model never given is
// not made up.
TEST_F(IonoUtcTest, a_model_given_without_time_comes_into_force_with_the_time) {
    // Has the time manager but no parameters, so only the missing model can keep it from being
    // dated later.
    LxPeUtcMgr never(&tm);
    LxUtcModelParams params;
    params.A0 = 99;
    params.deltaTls = 18;
    params.deltaTlsf = 18;
    utc.SetAsstUtc(params, nullptr);
    EXPECT_FALSE(utc.IsValid());
    EXPECT_FALSE(utc.DateHeldModel()) << "no time yet";
    EXPECT_FALSE(utc.IsValid());

    tm.InitializeWithGpsTime(1000, 2190, 100000000, 1000);
    EXPECT_TRUE(utc.DateHeldModel());
    EXPECT_TRUE(utc.IsValid());
    EXPECT_EQ(utc.GetReceiveWeek(), 2190);
    // The receive time is the moment of dating, not of the earlier SetAsstUtc call, when no time
    // was known.
    EXPECT_EQ(utc.GetReceiveMs(), 100000000u);
    EXPECT_EQ(utc.deltaTls, 18);
    int32_t offsetS = 0;
    EXPECT_TRUE(utc.GetGpsUtcOffset(At(2190, 100000.0), &offsetS));
    EXPECT_EQ(offsetS, 18);
    EXPECT_FALSE(utc.DateHeldModel()) << "already dated";

    EXPECT_FALSE(never.DateHeldModel());
    EXPECT_FALSE(never.IsValid());
}

// Stored records come from a file: values no broadcast could carry, an
// unknown version or a record cut short are refused, counted and the engine
// goes on.
TEST_F(IonoUtcTest, stored_records_out_of_range_are_refused_without_stopping) {
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    const struct {
        const char* name;
        uint32_t version;
        double alpha0;
        int32_t beta0;
        bool cut;
    } ionoCases[] = {
        {"NaN alpha", 1, nan, 0, false},
        {"infinite alpha", 1, inf, 0, false},
        {"alpha beyond 8 bits", 1, 128 * std::ldexp(1.0, -30), 0, false},
        {"beta beyond 8 bits", 1, 0.0, 128 * 2048, false},
        {"unknown version", 9, 0.0, 0, false},
        {"cut short", 1, 0.0, 0, true},
    };
    for (const auto& c : ionoCases) {
        SysLogEntry raw;
        raw.Open(36, c.version);
        raw.PutF64(c.alpha0);
        for (int i = 1; i < 4; ++i) {
            raw.PutF64(0.0);
        }
        raw.PutS32(c.beta0);
        // The cut record ends after two of the four beta values; all four alphas are there.
        for (int i = 1; i < (c.cut ? 2 : 4); ++i) {
            raw.PutS32(0);
        }
        std::unique_ptr<SysLogEntry> entry = ReadBackEntry(raw);
        ASSERT_NE(entry, nullptr) << c.name;
        LxPeIonoMgr read;
        EXPECT_EQ(read.ReadNv(*entry), 0) << c.name;
        EXPECT_FALSE(read.IsValid()) << c.name;
        int8_t host[8];
        EXPECT_FALSE(read.GetForHost(host)) << c.name;
    }

    const struct {
        const char* name;
        double A0;
        double A1;
        int32_t tot;
    } utcCases[] = {
        {"NaN A0", nan, 0.0, 0},
        {"A0 beyond 32 bits", std::ldexp(1.0, 2), 0.0, 0},
        {"infinite A1", 0.0, -inf, 0},
        {"negative tot", 0.0, 0.0, -4096},
    };
    for (const auto& c : utcCases) {
        // Everything but the tested values is plausible, with week 2190 and 1000 ms as receive
        // time, so the refusal can only come from A0, A1 or tot.
        SysLogEntry raw;
        raw.Open(38, 2);
        raw.PutF64(c.A0);
        raw.PutF64(c.A1);
        raw.PutS8(18);
        raw.PutS32(c.tot);
        raw.PutU8(142);
        raw.PutU8(137);
        raw.PutU8(7);
        raw.PutS8(18);
        raw.PutU16(2190);
        raw.PutU32(1000);
        std::unique_ptr<SysLogEntry> entry = ReadBackEntry(raw);
        ASSERT_NE(entry, nullptr) << c.name;
        LxPeUtcMgr read(nullptr);
        EXPECT_EQ(read.ReadNv(*entry), 0) << c.name;
        EXPECT_FALSE(read.IsValid()) << c.name;
        int32_t offset = 0;
        // Asked for the very time of reception, so the missing offset cannot be put down to a
        // stale model.
        EXPECT_FALSE(read.GetGpsUtcOffset(At(2190, 1.0), &offset)) << c.name;
    }
    EXPECT_TRUE(engine.host.panics.empty()) << (engine.host.panics.empty() ? "" : engine.host.panics[0]);
}

}  // namespace
