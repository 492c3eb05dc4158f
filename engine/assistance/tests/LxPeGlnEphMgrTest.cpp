/*
 * Drives the GLONASS ephemeris manager from received strings to satellite positions. Four strings
 * make a set, which is validated, stored, verified when it comes again, and served through GetEph
 * and GetSatPosAt while its age and the calendar quarter allow. GetSatPos integrates the orbit
 * from a given ephemeris and keeps a cached state between calls; its results are compared with a
 * separate Runge-Kutta integration and with precise positions. Times are set relative to kL0, the
 * LMS of tb, so an expected age is simply the offset from it. GlnFixture sets GLONASS time and the
 * GPS offset first, because without them no ephemeris is usable.
 */
#include "engine/assistance/LxPeGlnEphMgr.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/tests/AsstDoubles.h"
#include "engine/assistance/tests/GlnsFixture.h"
#include "engine/frame/SysLogEntry.h"
#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/frame/tests/SlogTestSupport.h"

namespace {

constexpr uint32_t kL0 = 5000000;  // LMS at tb
// Channel ids are the FCN plus 59, so +1 gives 60 and +5 gives 64. Methods such as IsVerified,
// GetOrigin and GetGlnsEphStatus take the slot number instead: channel 60 here carries slot 2.
constexpr uint32_t kCh02 = 60;     // FCN +1
constexpr uint32_t kCh03 = 64;     // FCN +5

struct GlnFixture {
    GlnFixture() {
        time.SetCurrentAsicLms(kL0);
        // The Moscow time of day given for kL0 is that of tb itself, which makes the age of a
        // fixture ephemeris at any LMS equal to LMS - kL0.
        time.InitializeWithGlnsTime(kL0, glns::kN4, glns::kNt, glns::kTbMoscowS * 1000, 1000, 0.0);
        time.SetTauGps(1.58790498972e-07);
        LxPeEphMgrLinks links;
        links.time = &time;
        links.health = &health;
        links.rangeAid = &rangeAid;
        mgr = std::make_unique<LxPeGlnEphMgr>(links);
    }
    // Delivers one complete set, strings 1 to 4 in order. Feeding an identical record a second
    // time is what verifies it.
    void Feed(const glns::Record& r, const glns::StringOptions& o = {}) {
        LxPeGlnsString s[4];
        glns::MakeStrings(r, o, s);
        for (uint32_t i = 0; i < 4; ++i) {
            mgr->OnString(s[i], i + 1);
        }
    }
    RecordingEngine engine;
    LxPeTimeManager time;
    FakeHealth health;
    FakeRangeAid rangeAid;
    // Declared last and so destroyed first, while the time, health and range aid objects its links
    // point to still exist.
    std::unique_ptr<LxPeGlnEphMgr> mgr;
};

// The GLONASS interface document's equations of motion in PZ-90, written out
// here on their own and integrated with a fine fixed step.
void Accel(const double s[6], const double a3[3], double d[6]) {
    // Units are kilometres and seconds, as in the broadcast record; Reference converts to metres
    // at the end.
    constexpr double mu = 398600.44;
    constexpr double J2 = 1082.62575e-6;
    constexpr double ae = 6378.136;
    constexpr double w = 7.292115e-5;
    const double r = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    const double m = mu / (r * r);
    const double rho = ae / r;
    const double xb = s[0] / r;
    const double yb = s[1] / r;
    const double zb = s[2] / r;
    d[0] = s[3];
    d[1] = s[4];
    d[2] = s[5];
    // PZ-90 turns with the earth, so x and y get a centrifugal term w * w and a Coriolis term 2 *
    // w. z lies along the axis and gets neither. a3 is the luni-solar acceleration, held constant
    // over the whole interval.
    d[3] = -m * xb - 1.5 * J2 * m * xb * rho * rho * (1 - 5 * zb * zb) + w * w * s[0] +
           2 * w * s[4] + a3[0];
    d[4] = -m * yb - 1.5 * J2 * m * yb * rho * rho * (1 - 5 * zb * zb) + w * w * s[1] -
           2 * w * s[3] + a3[1];
    d[5] = -m * zb - 1.5 * J2 * m * zb * rho * rho * (3 - 5 * zb * zb) + a3[2];
}

// Fourth-order Runge-Kutta from tb to tS seconds after it, in equal steps of at most 5 s. For tS =
// 899 that is 180 steps of 4.994 s; for tS = -60 it is 12 steps of -5 s, which integrates
// backwards.
void Reference(const glns::Record& r, double tS, double out[3]) {
    double s[6] = {r.pos[0], r.pos[1], r.pos[2], r.vel[0], r.vel[1], r.vel[2]};
    const int n = static_cast<int>(std::ceil(std::fabs(tS) / 5.0));
    // At tS = 0 there are no steps; the test avoids a division by zero and the record's own
    // position comes out.
    const double h = n == 0 ? 0.0 : tS / n;
    for (int i = 0; i < n; ++i) {
        double k[4][6];
        double t[6];
        Accel(s, r.acc, k[0]);
        for (int j = 0; j < 6; ++j) t[j] = s[j] + h / 2 * k[0][j];
        Accel(t, r.acc, k[1]);
        for (int j = 0; j < 6; ++j) t[j] = s[j] + h / 2 * k[1][j];
        Accel(t, r.acc, k[2]);
        for (int j = 0; j < 6; ++j) t[j] = s[j] + h * k[2][j];
        Accel(t, r.acc, k[3]);
        for (int j = 0; j < 6; ++j) s[j] += h / 6 * (k[0][j] + 2 * k[1][j] + 2 * k[2][j] + k[3][j]);
    }
    for (int j = 0; j < 3; ++j) {
        out[j] = s[j] * 1000.0;
    }
}

// Builds the ephemeris straight from the record's values, so tests that use it exercise
// propagation without string decoding or its quantisation.
LxPeGlnEph FromRecord(const glns::Record& r) {
    LxPeGlnEph e;
    // N4 counts four-year periods from 1996, whose first year is 1996 + 4 * (N4 - 1) = 4 * (N4 +
    // 498); N4 = 7 gives 2020. The day number counts within that period, and 03:15 is Moscow time,
    // 00:15 UTC.
    e.tb = LxPeGlnsDateTime(4 * (glns::kN4 + 498), glns::kNt, 3, 15, 0.0);
    e.slot = r.slot;
    e.tauN = r.tauN;
    e.gammaN = r.gammaN;
    for (int i = 0; i < 3; ++i) {
        e.pos[i] = r.pos[i];
        e.vel[i] = r.vel[i];
        e.acc[i] = r.acc[i];
    }
    return e;
}

double Distance(const LxPeSatState& s, const double ref[3]) {
    return std::sqrt((s.x - ref[0]) * (s.x - ref[0]) + (s.y - ref[1]) * (s.y - ref[1]) +
                     (s.z - ref[2]) * (s.z - ref[2]));
}

TEST(LxPeGlnEphMgr, propagation_agrees_with_an_independent_integration) {
    GlnFixture f;
    for (const glns::Record* r : {&glns::kR02, &glns::kR03}) {
        const LxPeGlnEph eph = FromRecord(*r);
        // The list mixes whole and broken multiples of the 60 s cached step on both sides of tb.
        // One manager serves it in this order, so a time can start from the state cached for the
        // one before.
        for (int32_t tMs : {0, 30000, 90000, 150000, 899000, 1800000, -60000, -915000}) {
            LxPeSatState s;
            ASSERT_EQ(f.mgr->GetSatPos(r->fcn + 59u, eph, tMs, 0.0, &s), 1);
            double ref[3];
            Reference(*r, tMs / 1000.0, ref);
            EXPECT_LT(Distance(s, ref), 0.05) << "slot " << int(r->slot) << " t " << tMs;
            EXPECT_EQ(s.sourceKind, LxPeSatState::kSourceBroadcast);
            EXPECT_DOUBLE_EQ(s.clockDriftSps, r->gammaN);
        }
    }
}

TEST(LxPeGlnEphMgr, cache_steps_forward_and_back_and_restarts_for_another_tb) {
    GlnFixture f;
    LxPeGlnEph eph = FromRecord(glns::kR02);
    LxPeSatState s;
    f.mgr->GetSatPos(kCh02, eph, 0, 0.0, &s);
    // At tb nothing is integrated, so the result is the broadcast state itself, scaled to metres,
    // and can be compared exactly.
    EXPECT_EQ(s.x, glns::kR02.pos[0] * 1000.0);
    EXPECT_EQ(s.vz, glns::kR02.vel[2] * 1000.0);
    EXPECT_EQ(f.mgr->LastCachedSteps(), 0u);
    EXPECT_FALSE(f.mgr->LastRestStep());

    struct Step {
        int32_t tMs;
        uint32_t cached;
        bool rest;
    };
    // 90 s: one cached 60-s step and an uncached 30-s rest; 150 s: one more
    // cached step; back to 30 s: one step backwards and a rest.
    const Step steps[] = {{90000, 1, true}, {150000, 1, true}, {30000, 1, true}, {60000, 0, false}};
    // The cached state stands at 60, 120, 60 and 60 s after the four calls. The 30 s rest is never
    // stored, so 150 s starts from 60 and not from 90, and the last call finds its state ready
    // without any step.
    for (const Step& st : steps) {
        f.mgr->GetSatPos(kCh02, eph, st.tMs, 0.0, &s);
        EXPECT_EQ(f.mgr->LastCachedSteps(), st.cached) << st.tMs;
        EXPECT_EQ(f.mgr->LastRestStep(), st.rest) << st.tMs;
        double ref[3];
        Reference(glns::kR02, st.tMs / 1000.0, ref);
        EXPECT_LT(Distance(s, ref), 0.05);
    }
    // Another tb of the same slot starts from its own state again.
    eph.tb.hour = 3;
    eph.tb.minute = 45;
    f.mgr->GetSatPos(kCh02, eph, 90000, 0.0, &s);
    // Had the state cached at 60 s been kept, 90 s would need only the rest and this would be 0.
    // One step shows that integration began again at the new tb.
    EXPECT_EQ(f.mgr->LastCachedSteps(), 1u);
}

TEST(LxPeGlnEphMgr, flight_time_turns_the_position_and_the_clock_takes_the_gps_offset) {
    GlnFixture f;
    const LxPeGlnEph eph = FromRecord(glns::kR02);
    LxPeSatState still;
    LxPeSatState turned;
    f.mgr->GetSatPos(0, eph, 60000, 0.0, &still);
    f.mgr->GetSatPos(0, eph, 60000, 0.07, &turned);
    const double w = 7.2921151467e-5;
    // This is the first-order turn, without sine and cosine. A full rotation by 0.07 * w = 5.1e-6
    // rad would differ by 1.3e-11 of the coordinate, or 0.13 mm at 10000 km, which is more than
    // the tolerance.
    EXPECT_NEAR(turned.x, still.x + 0.07 * w * still.y, 1e-6);
    EXPECT_NEAR(turned.y, still.y - 0.07 * w * still.x, 1e-6);
    EXPECT_EQ(turned.z, still.z);
    // The bias is gammaN * t - tauN - tauGps, so its rate is +gammaN, the drift checked in the
    // propagation test.
    EXPECT_NEAR(still.clockBiasS, -(eph.tauN - 60.0 * eph.gammaN + 1.58790498972e-07), 1e-15);
}

TEST(LxPeGlnEphMgr, decoded_orbit_meets_the_precise_orbit) {
    GlnFixture f;
    f.Feed(glns::kR02);
    f.Feed(glns::kR03);
    for (const glns::PreciseEpoch& p : glns::kPrecise) {
        if (p.gpsS < 900) {
            continue;  // before midnight UTC: another calendar quarter
        }
        // Precise epochs count in GPS time, while tb lies 900 s after midnight UTC. Taking off the
        // GPS-UTC difference and 900 gives seconds from tb, negative for the earlier epochs.
        const int32_t tS =
            static_cast<int32_t>(p.gpsS) - static_cast<int32_t>(glns::kGpsMinusUtcS) - 900;
        // Added as signed numbers because tS may be negative, then turned back into an LMS.
        const uint32_t lms = static_cast<uint32_t>(static_cast<int32_t>(kL0) + 1000 * tS);
        for (uint32_t ch : {kCh02, kCh03}) {
            LxPeSatState s;
            ASSERT_TRUE(f.mgr->GetSatPosAt(static_cast<uint8_t>(ch), lms, true, &s)) << p.gpsS;
            const double* km = ch == kCh02 ? p.r02 : p.r03;
            const double ref[3] = {km[0] * 1000.0, km[1] * 1000.0, km[2] * 1000.0};
            EXPECT_LT(Distance(s, ref), 50.0) << "channel " << ch << " at " << p.gpsS;
        }
    }
}

TEST(LxPeGlnEphMgr, propagation_meets_the_precise_orbit_back_and_forth) {
    GlnFixture f;
    for (const glns::Record* r : {&glns::kR02, &glns::kR03}) {
        const LxPeGlnEph eph = FromRecord(*r);
        // No epoch is skipped here: GetSatPos takes the ephemeris and the time from tb directly,
        // so the calendar quarter plays no part.
        for (const glns::PreciseEpoch& p : glns::kPrecise) {
            const int32_t tS =
                static_cast<int32_t>(p.gpsS) - static_cast<int32_t>(glns::kGpsMinusUtcS) - 900;
            LxPeSatState s;
            f.mgr->GetSatPos(0, eph, 1000 * tS, 0.0, &s);
            const double* km = r == &glns::kR02 ? p.r02 : p.r03;
            const double ref[3] = {km[0] * 1000.0, km[1] * 1000.0, km[2] * 1000.0};
            EXPECT_LT(Distance(s, ref), 50.0) << "slot " << int(r->slot) << " at " << p.gpsS;
        }
    }
}

TEST(LxPeGlnEphMgr, one_set_goes_live_and_the_same_set_again_verifies_it) {
    GlnFixture f;
    f.Feed(glns::kR02);
    EXPECT_TRUE(
        f.engine.host.Logged("GlnsEph(60)[5000000]: Valid ephemeris received and made live"));
    EXPECT_TRUE(f.mgr->IsChannelValid(kCh02));
    // A first set is usable at once but not yet verified; these are two separate states of a
    // channel.
    EXPECT_FALSE(f.mgr->IsChannelVerified(kCh02));
    ASSERT_EQ(f.health.notices.size(), 1u);
    EXPECT_EQ(f.health.notices[0].first, 202u);
    EXPECT_TRUE(f.health.notices[0].second);
    const LxPeGlnEphPacked& p = f.mgr->GetBroadcast(kCh02);
    EXPECT_EQ(p.Slot(), 2);
    EXPECT_EQ(p.Get(263, 1), 1u);  // N4 known from the current time
    EXPECT_EQ(p.Get(264, 5), glns::kN4);
    EXPECT_EQ(p.ReceptionLms(), kL0);

    f.Feed(glns::kR02);
    EXPECT_TRUE(f.engine.host.Logged("GlnsEph(60)[5000000]: All eph field match.  Eph verified."));
    EXPECT_TRUE(f.mgr->IsChannelVerified(kCh02));
    EXPECT_TRUE(f.mgr->IsVerified(2));
    // tb 03:15 is the current time: the next set is due in 15 minutes.
    EXPECT_EQ(f.mgr->GetNextEphSetLms(kCh02), kL0 + 900000);
}

TEST(LxPeGlnEphMgr, implausible_and_doubtful_sets) {
    struct Case {
        const char* name;
        glns::StringOptions options;
        bool stored;
        bool verificationRequired;
        const char* line;
    };
    glns::StringOptions minutes60;
    minutes60.tkMinutes = 60;
    glns::StringOptions far;
    // Scales the record's orbit radius from 25517.2 km to 26000 km: far enough out to ask for
    // verification, not far enough to be refused.
    far.positionScale = 26000.0 / 25517.2;
    glns::StringOptions unhealthy;
    unhealthy.bn = 4;
    const Case cases[] = {
        {"tk minutes 60", minutes60, false, false, "Validation error: Tk: Hour:3  Min:60"},
        {"26000 km", far, true, true, "Valid ephemeris received but verification required"},
        {"Bn unhealthy", unhealthy, true, false, "Validated unhealthy Bn:4 Ln:0 OSN:2"},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so that neither a stored set nor a log line carries over to
        // the next.
        GlnFixture f;
        f.Feed(glns::kR02, c.options);
        EXPECT_EQ(f.mgr->IsChannelValid(kCh02), c.stored) << c.name;
        EXPECT_EQ(f.mgr->IsVerificationRequired(kCh02), c.verificationRequired) << c.name;
        EXPECT_TRUE(f.engine.host.Logged(c.line)) << c.name;
        // The three cases fail for different reasons: nothing was stored, the set waits for
        // verification, or the satellite is unhealthy.
        EXPECT_FALSE(f.mgr->HasEph(kCh02, kL0)) << c.name;  // none usable
    }
}

TEST(LxPeGlnEphMgr, a_usable_ephemeris_ages_out_after_1800_s) {
    GlnFixture f;
    f.Feed(glns::kR02);
    LxPeGlnEph eph;
    int32_t age = 0;
    // The limit is inclusive: exactly 1800000 ms is still served, and the request at 1801000 ms
    // below is not.
    ASSERT_EQ(f.mgr->GetEph(kCh02, &eph, kL0 + 1800000, &age), 1);
    EXPECT_EQ(age, 1800000);
    EXPECT_EQ(eph.slot, 2);
    EXPECT_EQ(eph.accuracyM, 2u);
    EXPECT_EQ(f.mgr->GetOrigin(2), 1);
    ASSERT_EQ(f.mgr->GetEph(kCh02, &eph, kL0 - 900000, &age), 1);  // 00:00 UTC
    // A request that finds the set too old also removes it. That is why the channel is no longer
    // valid and why the request at kL0, an age of 0, then fails too. The order of these calls
    // matters.
    EXPECT_EQ(f.mgr->GetEph(kCh02, &eph, kL0 + 1801000, &age), 0);
    EXPECT_FALSE(f.mgr->IsChannelValid(kCh02));
    EXPECT_EQ(f.mgr->GetEph(kCh02, &eph, kL0, &age), 0);
}

// GLONASS time is set from a signal at any millisecond of a second: the age
// of an ephemeris, and with it the orbit, must follow the LMS to the
// millisecond whatever fraction the time reference carries (a second off
// puts a satellite kilometres along its track).
TEST(LxPeGlnEphMgr, the_age_is_exact_to_the_millisecond_whatever_the_time_reference) {
    struct Case {
        uint32_t referenceFractionMs;
        int32_t atMs;  // from tb
    };
    const Case cases[] = {{0, 0},         {437, 0},     {437, 62},   {437, 563},
                          {437, 1000},    {999, 1},     {999, 501},  {501, -499},
                          {500, 1800000}, {1, -900000}, {250, 1250}, {750, -1250}};
    for (const Case& c : cases) {
        GlnFixture f;
        // LMS and Moscow time are shifted by the same fraction, so kL0 remains the LMS of tb. With
        // a fraction of 437 and atMs = 563 the reference is taken at 5000437 and the request made
        // for 5000563: the age must be 563, not 0 or 1000.
        f.time.InitializeWithGlnsTime(kL0 + c.referenceFractionMs, glns::kN4, glns::kNt,
                                      glns::kTbMoscowS * 1000 + c.referenceFractionMs, 1000, 0.0);
        f.time.SetTauGps(1.58790498972e-07);
        f.Feed(glns::kR02);
        LxPeGlnEph eph;
        int32_t age = 0;
        ASSERT_EQ(f.mgr->GetEph(kCh02, &eph, kL0 + c.atMs, &age), 1)
            << c.referenceFractionMs << " " << c.atMs;
        EXPECT_EQ(age, c.atMs) << "reference fraction " << c.referenceFractionMs << " ms";
    }
}

TEST(LxPeGlnEphMgr, a_tb_in_another_calendar_quarter_empties_every_set) {
    // tb is 00:15 UTC on the first day of a quarter: a second before
    // midnight lies in the quarter before.
    GlnFixture f;
    f.Feed(glns::kR02);
    f.Feed(glns::kR03);
    // Fed a second time so that kR03 is verified, to show that verification does not protect a set
    // below.
    f.Feed(glns::kR03);
    ASSERT_TRUE(f.mgr->IsChannelVerified(kCh03));
    // 901 s before tb is 23:59:59 UTC of the day before. The request names channel 60 only, yet
    // channel 64 is emptied with it.
    EXPECT_EQ(f.mgr->GetEph(kCh02, nullptr, kL0 - 901000, nullptr), 0);
    EXPECT_FALSE(f.mgr->IsChannelValid(kCh02));
    EXPECT_FALSE(f.mgr->IsChannelValid(kCh03));
    EXPECT_FALSE(f.mgr->IsChannelVerified(kCh03));
}

TEST(LxPeGlnEphMgr, no_ephemeris_without_the_gps_offset) {
    // Set up by hand because GlnFixture would set the GPS offset, the one condition this test
    // leaves out.
    RecordingEngine engine;
    LxPeTimeManager time;
    time.SetCurrentAsicLms(kL0);
    time.InitializeWithGlnsTime(kL0, glns::kN4, glns::kNt, glns::kTbMoscowS * 1000, 1000, 0.0);
    LxPeEphMgrLinks links;
    links.time = &time;
    LxPeGlnEphMgr mgr(links);
    LxPeGlnsString s[4];
    glns::MakeStrings(glns::kR02, {}, s);
    for (uint32_t i = 0; i < 4; ++i) {
        mgr.OnString(s[i], i + 1);
    }
    EXPECT_EQ(mgr.GetEph(kCh02, nullptr, kL0, nullptr), 0);
    // The log line shows that the time interval was met and that the offset alone was the cause.
    EXPECT_TRUE(engine.host.Logged("GLNS eph(60) invalid: bWithinInterval:T  IsTauGpsSet:F"));
}

TEST(LxPeGlnEphMgr, a_few_orbit_fields_changed_on_a_live_set_trigger_a_bad_decode) {
    GlnFixture f;
    f.Feed(glns::kR02);
    glns::Record changed = glns::kR02;
    // A genuine new set changes the whole orbit state, as in the switching test below. A single
    // coordinate moving by 0.5 km points to a decoding error instead, so the live set is withdrawn
    // and range aiding for the channel is invalidated.
    changed.pos[1] += 0.5;  // y only
    f.Feed(changed);
    EXPECT_TRUE(
        f.engine.host.Logged("Possible Glonass bad decode in published ephemeris detected!"));
    EXPECT_FALSE(f.mgr->IsChannelValid(kCh02));
    ASSERT_EQ(f.rangeAid.invalidated.size(), 1u);
    EXPECT_EQ(f.rangeAid.invalidated[0], kCh02);
    // Reading the flag clears it, so one event is reported once.
    EXPECT_TRUE(f.mgr->TakeSuspectedBadDecode());
    EXPECT_FALSE(f.mgr->TakeSuspectedBadDecode());
}

TEST(LxPeGlnEphMgr, a_verified_channel_switches_only_after_the_new_set_came_twice) {
    GlnFixture f;
    f.Feed(glns::kR02);
    f.Feed(glns::kR02);  // verified
    f.Feed(glns::kR02);  // holds the current set
    glns::Record next = glns::kR02;
    // Positions and velocities all change together, so this counts as a different set and not as a
    // bad decode.
    for (int i = 0; i < 3; ++i) {
        next.pos[i] += 1.0;
        next.vel[i] += 0.001;
    }
    f.Feed(next);
    EXPECT_TRUE(f.engine.host.Logged("Different eph set did not match. Continue verifying."));
    // x takes 27 bits from bit 43 in units of 2^-11 km, about 0.49 m, so 1e-3 km leaves room for
    // rounding. The old set must still be the published one after a single reception of the new
    // one.
    EXPECT_NEAR(f.mgr->GetBroadcast(kCh02).GetSm(43, 27) * std::ldexp(1.0, -11), glns::kR02.pos[0],
                1e-3);
    f.Feed(next);
    EXPECT_TRUE(f.engine.host.Logged(
        "Different eph set detected and verified. Switching to it. DiffHealth:F DiffBits:0x7b"));
    EXPECT_NEAR(f.mgr->GetBroadcast(kCh02).GetSm(43, 27) * std::ldexp(1.0, -11), next.pos[0], 1e-3);
    EXPECT_TRUE(f.mgr->IsChannelVerified(kCh02));
}

TEST(LxPeGlnEphMgr, a_string_that_changed_restarts_the_assembly) {
    GlnFixture f;
    LxPeGlnsString s[4];
    glns::MakeStrings(glns::kR02, {}, s);
    f.mgr->OnString(s[0], 1);
    f.mgr->OnString(s[1], 2);
    // Only the content differs: the string keeps its number and channel. The manager must see that
    // it no longer belongs with string 2 received before it.
    LxPeGlnsString other = s[0];
    other.words[1] ^= 0x00010000u;  // a bit of x
    f.mgr->OnString(other, 1);
    f.mgr->OnString(s[2], 3);
    f.mgr->OnString(s[3], 4);
    // The changed string 1 discarded the earlier string 2, so strings 3 and 4 leave the set one
    // short. Mixing strings from two sets would give an orbit that was never sent.
    EXPECT_FALSE(f.mgr->IsChannelValid(kCh02));
    f.mgr->OnString(s[1], 2);
    f.mgr->OnString(s[2], 3);
    f.mgr->OnString(s[3], 4);
    EXPECT_TRUE(f.mgr->IsChannelValid(kCh02));
}

TEST(LxPeGlnEphMgr, record_32_round_trip_old_version_and_bad_slot) {
    GlnFixture f;
    f.Feed(glns::kR02);
    f.Feed(glns::kR02);
    RecordingSink sink;
    ASSERT_EQ(f.mgr->WriteRecord32(kCh02, &sink), 1);
    EXPECT_TRUE(f.engine.host.Logged("Write Ephemeris(GLONASS,2) to NVRAM"));
    auto entry = ReadBack(sink.lines);
    ASSERT_TRUE(entry);

    // A second manager that has received nothing, so whatever it holds came from the record.
    GlnFixture reader;
    ASSERT_EQ(reader.mgr->ReadRecord32(*entry), static_cast<int>(kCh02));
    EXPECT_TRUE(reader.mgr->IsChannelValid(kCh02));
    // The reception time is not carried over; a set read from storage reports 0.
    EXPECT_EQ(reader.mgr->GetBroadcast(kCh02).ReceptionLms(), 0u);
    EXPECT_TRUE(reader.engine.host.Logged("Read NVRAM Ephemeris(GLONASS,2)"));
    ASSERT_EQ(reader.mgr->GetEph(kCh02, nullptr, kL0 + 600000, nullptr), 1);

    // Version 1: nine words, N4 right after M and no known bit.
    const LxPeGlnEphPacked& p = f.mgr->GetBroadcast(kCh02);
    SysLogEntry v1;
    v1.Open(32, 1);
    v1.PutS8(1);
    for (int i = 0; i < 8; ++i) {
        v1.PutU32(p.words[i]);
    }
    // Bits count from the top of each word, so word 8 starts at bit 256. The mask keeps the 5-bit
    // slot and the 2-bit M, bits 256 to 262. Version 1 has N4 next, at bits 263 to 267, hence the
    // shift by 20. The present layout has the known bit at 263 and N4 one place later, so the
    // reader must move it and set that bit.
    v1.PutU32((p.words[8] & 0xFE000000u) | (glns::kN4 << 20));
    RecordingSink old;
    ASSERT_GT(v1.Write(&old), 0);
    auto oldEntry = ReadBack(old.lines);
    GlnFixture third;
    ASSERT_EQ(third.mgr->ReadRecord32(*oldEntry), static_cast<int>(kCh02));
    EXPECT_EQ(third.mgr->GetBroadcast(kCh02).Get(263, 1), 1u);
    EXPECT_EQ(third.mgr->GetBroadcast(kCh02).Get(264, 5), glns::kN4);
    EXPECT_EQ(third.mgr->GetBroadcast(kCh02).Slot(), 2);

    // Slot 0 is refused and nothing is stored.
    LxPeGlnEphRecord32 bad;
    // FCN 2 is channel 61, which this manager has not used, so the check below cannot be met by an
    // older set.
    bad.fcn = 2;
    bad.packed = p;
    bad.packed.Set(256, 5, 0);
    RecordingSink badSink;
    // Writing does not look at the slot; the refusal happens when the record is read.
    ASSERT_EQ(bad.ToSlog(&badSink, 0), 1);
    auto badEntry = ReadBack(badSink.lines);
    EXPECT_EQ(third.mgr->ReadRecord32(*badEntry), 0);
    EXPECT_FALSE(third.mgr->IsChannelValid(61));
    EXPECT_TRUE(third.engine.host.Logged(
        "Invalid OSN read from NVRAM found in Ephemeris(GLONASS,0). Ephemeris rejected."));
}

TEST(LxPeGlnEphMgr, ids_outside_the_tables_are_refused) {
    GlnFixture f;
    for (uint32_t slot : {0u, 25u, 32u, 33u}) {
        EXPECT_EQ(f.mgr->GetGlnsEphStatus(slot, kL0), LX_EPH_STATUS_BAD_ID) << slot;
        EXPECT_EQ(f.mgr->GetOrigin(slot), 0);
    }
    LxPeGlnsString s;
    // FCN 7 is one above the highest channel, and the second call uses a valid channel with string
    // number 5. Each is refused by itself, though only one panic is recorded.
    s.fcn = 7;
    f.mgr->OnString(s, 1);
    s.fcn = 0;
    f.mgr->OnString(s, 5);
    EXPECT_EQ(f.engine.host.panics.size(), 1u);  // the first assertion only
    LxGlnsEphRaw raw;
    // slotIndex counts from 0, so 24 means slot 25, one past the last.
    raw.slotIndex = 24;
    f.mgr->SetAsstEph(raw, 4, 457);
    EXPECT_EQ(f.mgr->GetGlnsEphStatus(25, kL0), LX_EPH_STATUS_BAD_ID);
}

}  // namespace

namespace {

TEST(LxPeGlnEphMgr, status_of_a_slot) {
    struct Case {
        const char* name;
        bool feed;
        uint32_t bn;
        uint32_t slot;
        uint32_t lmsOffsetMs;
        int status;
    };
    const Case cases[] = {
        {"usable", true, 0, 2, 0, LX_EPH_STATUS_USABLE},
        {"no channel for the slot", true, 0, 3, 0, LX_EPH_STATUS_NONE},
        {"nothing received", false, 0, 2, 0, LX_EPH_STATUS_NONE},
        {"unhealthy", true, 4, 2, 0, LX_EPH_STATUS_UNHEALTHY},
        {"aged out", true, 0, 2, 1801000, LX_EPH_STATUS_NONE},
        {"slot 25", true, 0, 25, 0, LX_EPH_STATUS_BAD_ID},
    };
    for (const Case& c : cases) {
        GlnFixture f;
        FakeGlnSvStatus status;
        // Puts slot 2 on the record's channel. Slot 3 gets no channel, so its status is NONE even
        // though a set was fed.
        status.slots[1] = 2;
        LxPeGlnEphLinks gl;
        gl.svStatus = &status;
        f.mgr->SetGlnLinks(gl);
        if (c.feed) {
            glns::StringOptions o;
            o.bn = c.bn;
            f.Feed(glns::kR02, o);
        }
        // Starts at a value the call does not return, so an output left unwritten is noticed.
        uint32_t source = 9;
        EXPECT_EQ(f.mgr->GetGlnsEphStatus(c.slot, kL0 + c.lmsOffsetMs, nullptr, &source), c.status)
            << c.name;
        // Source 1 is broadcast, the same number GetOrigin gives; 0 is reported when the slot has
        // no usable ephemeris.
        EXPECT_EQ(source, c.status == LX_EPH_STATUS_USABLE ? 1u : 0u) << c.name;
    }
    // Without the GLONASS-GPS offset no slot has a usable status.
    RecordingEngine engine;
    LxPeTimeManager time;
    LxPeEphMgrLinks links;
    links.time = &time;
    LxPeGlnEphMgr bare(links);
    // The missing time is reported ahead of the missing ephemeris: this manager has neither.
    EXPECT_EQ(bare.GetGlnsEphStatus(2, 0), LX_EPH_STATUS_NO_TIME);
}

TEST(LxPeGlnEphMgr, an_assisted_record_serves_a_channel_without_broadcast) {
    GlnFixture f;
    FakeGlnSvStatus status;
    status.slots[1] = 2;
    LxPeGlnEphLinks gl;
    gl.svStatus = &status;
    f.mgr->SetGlnLinks(gl);
    LxGlnsEphRaw raw;
    raw.tb = glns::kTb;
    // Counted from 0, so this is slot 2, the one the status fake places on channel 60.
    raw.slotIndex = 1;
    raw.FT = 3;
    for (int i = 0; i < 3; ++i) {
        // Assistance carries the raw integers of the navigation message: position in 2^-11 km,
        // velocity in 2^-20 km/s and acceleration in 2^-30 km/s^2.
        raw.pos[i] = glns::Scaled(glns::kR02.pos[i], -11);
        raw.vel[i] = glns::Scaled(glns::kR02.vel[i], -20);
        raw.acc[i] = glns::Scaled(glns::kR02.acc[i], -30);
    }
    f.mgr->SetAsstEph(raw, glns::kN4, glns::kNt);
    LxPeGlnEph eph;
    ASSERT_EQ(f.mgr->GetEph(kCh02, &eph, kL0 + 600000, nullptr), 1);
    EXPECT_TRUE(eph.fromAssistance);
    // FT = 3 stands for 4 m in the interface document's accuracy table.
    EXPECT_EQ(eph.accuracyM, 4u);
    EXPECT_NEAR(eph.pos[1], glns::kR02.pos[1], 1e-3);
    // Origin 2 marks assistance, where a received set gives 1.
    EXPECT_EQ(f.mgr->GetOrigin(2), 2);
    EXPECT_TRUE(f.engine.host.Logged("Got GLNS eph assistance for OSN 2"));
    LxSet96 b;
    LxSet96 a;
    LxSet96 x;
    EXPECT_EQ(f.mgr->GetUsableBySource(&b, &a, &x), 1);
    // The test reads inverted: 0 means that slot 2 is in the set.
    EXPECT_EQ(a.IsNotMember(2), 0);
    EXPECT_TRUE(b.IsEmpty());
    // Beyond 30 minutes the assisted record leaves.
    EXPECT_EQ(f.mgr->GetEph(kCh02, &eph, kL0 + 1801000, nullptr), 0);
    // The record was removed by the request before, not merely passed over, so going back to a
    // good age does not bring it back.
    EXPECT_EQ(f.mgr->GetEph(kCh02, &eph, kL0, nullptr), 0);
}

TEST(LxPeGlnEphMgr, a_stored_record_with_a_channel_out_of_range_is_refused) {
    GlnFixture f;
    // The counter is shared by the whole process and other tests may have raised it, so only the
    // difference is checked.
    const uint32_t refusedBefore = SysLogEntry::RefusedReads();
    // The nearest values outside the valid FCN range of -7 to 6.
    for (int8_t fcn : {int8_t{7}, int8_t{-8}}) {
        SysLogEntry raw;
        raw.Open(32, 2);
        raw.PutS8(fcn);
        for (int i = 0; i < 10; ++i) {
            // Word 8 holds the slot in its top five bits, so 2 << 27 is slot 2. With a valid slot,
            // only the channel can be the reason for the refusal.
            raw.PutU32(i == 8 ? 2u << 27 : 0u);
        }
        RecordingSink sink;
        ASSERT_GT(raw.Write(&sink), 0);
        auto entry = ReadBack(sink.lines);
        EXPECT_EQ(f.mgr->ReadRecord32(*entry), 0) << int(fcn);
    }
    // Counted, and no longer stopping the engine (found by fuzzing the store).
    EXPECT_EQ(SysLogEntry::RefusedReads(), refusedBefore + 2);
    EXPECT_TRUE(f.engine.host.panics.empty());
    // FCN 7 and -8 would give ids 66 and 51, just past the ends. Going through the whole table
    // shows that no neighbouring channel took the record.
    for (uint32_t id = LxPeGlnEphMgr::kFirstId; id <= LxPeGlnEphMgr::kLastId; ++id) {
        EXPECT_FALSE(f.mgr->IsChannelValid(id));
    }
}

}  // namespace

namespace {

// Almanac manager with a settable answer: it reports the same slots for any frequency. The count
// is set apart from the slots, so a test can also say that nothing is known for the channel.
class SlotsOnChannel : public LxPeAlmMgr {
  public:
    uint32_t GetGlnsSlotsForFreq(int, bool, uint8_t slots[2]) const override {
        slots[0] = first;
        slots[1] = second;
        return count;
    }
    uint8_t first = 0;
    uint8_t second = 0;
    uint8_t count = 0;
};

TEST(LxPeGlnEphMgr, a_slot_the_almanac_does_not_expect_waits_for_verification) {
    struct Case {
        uint8_t count;
        uint8_t first;
        uint8_t second;
        bool required;
        const char* line;
    };
    const Case cases[] = {
        {2, 2, 18, false, "Validation passed."},
        {2, 6, 18, true, "Validation requires verification: OSN:2  Exp: (6,18)"},
        {0, 0, 0, true, "Validation requires verification: OSN:2  <No FCN matches found>"},
    };
    for (const Case& c : cases) {
        GlnFixture f;
        SlotsOnChannel alm;
        alm.count = c.count;
        alm.first = c.first;
        alm.second = c.second;
        LxPeGlnEphLinks gl;
        gl.alm = &alm;
        f.mgr->SetGlnLinks(gl);
        f.Feed(glns::kR02);
        EXPECT_TRUE(f.engine.host.Logged(c.line)) << c.line;
        EXPECT_EQ(f.mgr->IsVerificationRequired(kCh02), c.required) << c.line;
        // A set that waits for verification is stored but not served, so HasEph is the opposite of
        // the requirement here.
        EXPECT_EQ(f.mgr->HasEph(kCh02, kL0), !c.required) << c.line;
        // The same set again verifies it and it becomes usable.
        f.Feed(glns::kR02);
        EXPECT_TRUE(f.mgr->HasEph(kCh02, kL0)) << c.line;
    }
}

// The almanac manager itself answers which slots use the channel: slot 2's
// almanac on the record's channel lets the record pass, on another channel
// it asks for verification.
TEST(LxPeGlnEphMgr, the_almanac_of_the_slot_decides_whether_its_channel_is_expected) {
    struct Case {
        uint8_t almChannel;  // raw 5-bit channel of slot 2's almanac
        bool required;
    };
    const Case cases[] = {{1, false}, {3, true}};
    for (const Case& c : cases) {
        GlnFixture f;
        LxPeAlmMgr alm(&f.time);
        LxGlnsAlmRaw raw;
        raw.slot = 2;
        raw.channel = c.almChannel;
        // deltaT is in units of 2^-9 s and corrects a nominal period of 43200 s. -2656 s gives
        // 40544 s, or 11 h 15 min 44 s, the usual GLONASS period.
        raw.deltaT = -2656 * 512;
        raw.healthy = 1;
        // ASSERT, because with no almanac stored the set would need verification anyway, and the
        // second case would pass without testing the channel.
        ASSERT_EQ(alm.StoreGlnsAlm(raw, 100, 7, LxPeAlmanac::kDecoded), 1);
        LxPeGlnEphLinks gl;
        gl.alm = &alm;
        f.mgr->SetGlnLinks(gl);
        f.Feed(glns::kR02);
        EXPECT_EQ(f.mgr->IsVerificationRequired(kCh02), c.required) << int{c.almChannel};
    }
}

}  // namespace
