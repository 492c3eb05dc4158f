/*
 * Checks how a single-shot position request judges fixes and when it answers. A case builds a Rig,
 * starts a request at tick 0 or at activation, moves the clock with UpdateTimeouts and hands in a
 * fix; the answer shows up in the handler's stored report or, through the callbacks, in g_answers.
 * The accuracy mask depends on the request's own accuracy, the time elapsed, the filter's start
 * type and the number of pseudoranges in use. One test goes through the request bag, while the
 * others drive the handler directly.
 */
#include "engine/requests/LxPeRqHdlrSingleShot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/requests/LxPeReqBag.h"
#include "engine/requests/tests/HandlerDoubles.h"
#include "engine/requests/tests/ReqSmDoubles.h"

namespace {

struct Answers {
    std::vector<LxPeFixReport> responses;
    int stops = 0;
    std::vector<std::string> sentences;
};
Answers g_answers;

void OnResponse(LxRequest*, const LxPeFixReport* report) {
    g_answers.responses.push_back(*report);
}
void OnStop(LxRequest*, int32_t) {
    ++g_answers.stops;
}
void OnNmea(LxRequest*, const char* text, int16_t) {
    g_answers.sentences.emplace_back(text);
}

class NoOwner : public LxPeReqBagOwner {
  public:
    void StartWarmStandbyTimers() override {}
};

struct Rig {
    Rig() {
        // A new object clears responses, sentences and the stop count together, so no case sees
        // the answers of the one before.
        g_answers = Answers{};
        links.time = &time.manager;
        links.osc = &time.osc;
        links.refPos = &refPos;
        links.kf = &kf;
        SetHandlerRefPos(&refPos);
    }
    ClockHost host;
    LxSettings settings;
    LxPeNmeaGen nmea{&settings};
    HandlerTime time;
    LxPeAsstPosMgr refPos{nullptr, &time.manager};
    FakeKf kf;
    LxPeRqHdlrLinks links;
};

TEST(LxPeRqHdlrSingleShot, smartphone_accuracy_follows_the_filter_start_and_first_measurement) {
    // Levels 50, 200 and 400 m; a cold start relaxes after 90 s, a hot one
    // after 3 s of the request or of the filter's first measurement.
    struct Case {
        const char* what;
        uint32_t startType;
        uint32_t firstMeasLms;  // 0: none yet
        int32_t mask;
    } cases[] = {
        {"cold at 5 s", 0, 0, 50},
        {"hot at 5 s", 3, 0, 200},
        {"hot, measured for 1 s", 3, 4000, 50},
        {"hot, measured before the request", 3, 1, 200},
        {"warm with orbits at 5 s", 1, 0, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.kf.SetStartType(c.startType);
        if (c.firstMeasLms != 0) {
            rig.kf.SeeMeasurementsAt(c.firstMeasLms);
        }
        LxRequest request(LX_REQ_SINGLE_SHOT, nullptr, nullptr, 0, 60, LxRequest::kNoAccuracy, 0, 0,
                          0);
        request.SetStartTick(0);
        LxPeRqHdlrSingleShot handler(&request, 0, 1, &rig.nmea, rig.links, nullptr);
        handler.SetLms2Os(0);
        handler.UpdateTimeouts(5000);
        // The mask is the return value, while the request's own accuracy comes back through the
        // pointer. Starting from 0 shows that it was written.
        int32_t accuracy = 0;
        EXPECT_EQ(handler.GetAccuracyMask(0, &accuracy), c.mask);
        EXPECT_EQ(accuracy, LxRequest::kNoAccuracy);
    }
}

LxPeFixReport ValidFix(double estimatedAccuracyM, uint32_t tavo) {
    LxPeFixReport r;
    // Clear has to come first, or it would wipe the fields set below.
    r.Clear();
    r.fixValid = 1;
    r.lms = 50000;
    r.estimatedAccuracyM = estimatedAccuracyM;
    r.tavoPosSrc = tavo;
    return r;
}

TEST(LxPeRqHdlrSingleShot, zero_timeout_answers_at_activation_with_an_aged_fix_or_invalid) {
    struct Case {
        uint16_t maxAgeS;
        bool aged;
        const char* line;
    };
    // The known position is 100 s old, so a limit of 120 s accepts it and one of 60 s does not. In
    // the second line every other condition reads 1, which shows that the age alone turned it
    // down.
    for (const Case& c : {Case{120, true, "AgeOK 1 (100 <= 120)"},
                          Case{60, false, "AgeOK 0 (100 <= 60) PosQual 1 xyz 1 ecef 1) = OK 0"}}) {
        SCOPED_TRACE(c.maxAgeS);
        Rig rig;
        NoOwner owner;
        LxPeReqBag bag(&rig.settings, &owner, 0);
        bag.SetHandlerLinks(rig.links);
        LxRequest* r = LxRequest::MakePosReqSingle(0, 50, c.maxAgeS, nullptr, nullptr, 0);
        // The callbacks must be in place before the request is added, because with a time-out of 0
        // the answer comes during AddNewRequest.
        r->SetOnResponse(OnResponse);
        r->SetOnStop(OnStop);
        uint8_t timedOut = 0;
        ASSERT_EQ(bag.AddNewRequest(r, 1000, nullptr, nullptr, &timedOut), 1);
        EXPECT_EQ(timedOut, 1);
        ASSERT_EQ(g_answers.responses.size(), 1u);
        const LxPeFixReport& got = g_answers.responses[0];
        EXPECT_TRUE(rig.host.HasLine(c.line));
        if (c.aged) {
            EXPECT_EQ(got.fixValid, 1);
            EXPECT_EQ(got.fixType, 5u);
            // Now is 200100000 ms of week; the position is 100 s old.
            EXPECT_EQ(got.gpsTime.msOfWeek, 200000000u);
            EXPECT_NEAR(got.latitudeDeg, 48.0, 0.5);
            EXPECT_DOUBLE_EQ(got.estimatedAccuracyM, 1500.0);
            EXPECT_DOUBLE_EQ(got.secondAccuracyM, 3000.0);
        } else {
            EXPECT_EQ(got.fixValid, 0);
        }
        // The response is already out, but the stop is reported and the slot freed only here.
        bag.Cleanup();
        EXPECT_EQ(g_answers.stops, 1);
        EXPECT_FALSE(bag.AnySlotUsed());
    }
}

TEST(LxPeRqHdlrSingleShot, aged_fix_needs_gps_time_and_a_known_position) {
    struct Case {
        bool gpsTime;
        bool position;
    };
    // Each case takes away one of the two conditions. The allowed age of 120 s covers the 100 s
    // old position, so age is not the cause of the refusal.
    for (const Case& c : {Case{false, true}, Case{true, false}}) {
        Rig rig;
        if (!c.gpsTime) {
            rig.time.SetGlonassOnlyTime();
        }
        if (!c.position) {
            rig.refPos.Clear(false);
        }
        LxRequest* r = LxRequest::MakePosReqSingle(0, 50, 120, nullptr, nullptr, 0);
        r->SetOnResponse(OnResponse);
        // Constructing the handler is enough to get the answer, since the request's time-out is 0.
        LxPeRqHdlrSingleShot h(r, 1000, 0, &rig.nmea, rig.links, nullptr);
        ASSERT_EQ(g_answers.responses.size(), 1u);
        EXPECT_EQ(g_answers.responses[0].fixValid, 0);
        EXPECT_TRUE(rig.host.HasLine("= OK 0"));
        LxRequest::Destroy(r);
    }
}

TEST(LxPeRqHdlrSingleShot, inaccurate_fix_answers_unless_the_tavo_bit_holds_it_back) {
    struct Case {
        uint32_t tavo;
        bool timedOut;
        bool answered;
    };
    // The fix of 80 m misses the requested 50 m in all three cases. Without the bit it is still
    // answered; with bit 4 set it is held back until the 30 s have run out, as at 31000.
    for (const Case& c : {Case{0, false, true}, Case{4, false, false}, Case{4, true, true}}) {
        SCOPED_TRACE(c.tavo * 10 + c.timedOut);
        Rig rig;
        LxRequest* r = LxRequest::MakePosReqSingle(30, 50, 0, nullptr, nullptr, 0);
        r->SetOnResponse(OnResponse);
        r->SetStartTick(0);
        LxPeRqHdlrSingleShot h(r, 1000, 0, &rig.nmea, rig.links, nullptr);
        h.SetLms2Os(0);
        h.UpdateTimeouts(c.timedOut ? 31000 : 2000);
        const LxPeFixReport fix = ValidFix(80.0, c.tavo);
        h.SetFixStatus(&fix);
        EXPECT_EQ(g_answers.responses.size(), c.answered ? 1u : 0u);
        h.Cleanup();
        // Cleanup completes only a request that has answered, so the held-back one stays open for
        // a later fix.
        EXPECT_EQ(h.IsComplete(), c.answered);
        LxRequest::Destroy(r);
    }
}

TEST(LxPeRqHdlrSingleShot, mask_relaxes_near_the_end_of_the_response_time) {
    // The filter holds a fix back during the first 9 s while it uses fewer
    // than 6 pseudoranges.
    struct Case {
        uint32_t elapsedMs;
        uint8_t filterPrs;
        double estimatedAccuracyM;
        bool valid;
    };
    const Case cases[] = {
        {5000, 6, 80.0, false},    // the request's 50 m
        {5000, 6, 40.0, true},     //
        {29500, 6, 80.0, true},    // within a second of the end: 400 m
        {5000, 5, 1.0, false},     // the filter's test: no fix passes
        {9000, 5, 40.0, true},     // the filter's test is over
        {29500, 5, 80.0, true},    // the end still relaxes
        {29500, 6, 400.5, false},  // beyond even the relaxed mask
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsedMs + c.estimatedAccuracyM);
        Rig rig;
        // The count must be set before the fix arrives, as the filter's test looks at it then.
        rig.kf.MutableCounts().nPr = c.filterPrs;
        LxRequest* r = LxRequest::MakePosReqSingle(30, 50, 0, nullptr, nullptr, 0);
        r->SetStartTick(0);
        LxPeRqHdlrSingleShot h(r, 0, 0, &rig.nmea, rig.links, &rig.kf);
        h.SetLms2Os(0);
        h.UpdateTimeouts(c.elapsedMs);
        const LxPeFixReport fix = ValidFix(c.estimatedAccuracyM, 0);
        h.SetFixReport(&fix, 0);
        // The fix handed in is const, so a refusal shows up as an invalid mark in the report the
        // handler keeps.
        EXPECT_EQ(h.GetFixReport()->fixValid, c.valid ? 1 : 0);
        // The filter stops waiting for its first fix only when one passes the mask; a refused fix
        // leaves it pending.
        EXPECT_EQ(rig.kf.FirstFixPending(), c.valid ? 0 : 1);
        LxRequest::Destroy(r);
    }
}

TEST(LxPeRqHdlrSingleShot, smartphone_policy_uses_the_first_level_until_its_threshold) {
    struct Case {
        uint32_t elapsedMs;
        int32_t mask;
    };
    // Cold start: thresholds 90 s and 175 s, levels 50, 200, 400 m.
    for (const Case& c : {Case{10000, 50}, Case{95000, 200}, Case{180000, 400}}) {
        SCOPED_TRACE(c.elapsedMs);
        Rig rig;
        LxRequest* r = LxRequest::MakePosReqSingle(300, -1, 0, nullptr, nullptr, 0);
        r->SetStartTick(0);
        LxPeRqHdlrSingleShot h(r, 0, 0, &rig.nmea, rig.links, &rig.kf);
        h.SetLms2Os(0);
        h.UpdateTimeouts(c.elapsedMs);
        EXPECT_EQ(h.GetAccuracyMask(0, nullptr), c.mask);
        LxRequest::Destroy(r);
    }
}

TEST(LxPeRqHdlrSingleShot, sentences_wait_for_a_valid_fix_then_rid_and_fix_before_rmc) {
    Rig rig;
    LxRequest* r = LxRequest::MakePosReqSingle(30, 50, 0, nullptr, nullptr, 0);
    r->SetOnNmea(OnNmea);
    LxPeRqHdlrSingleShot h(r, 1000, 7, &rig.nmea, rig.links, nullptr);
    // Whatever was sent while the handler was being built is dropped, so the positions checked
    // below count from here.
    g_answers.sentences.clear();
    LxPeFixReport invalid;
    invalid.Clear();
    // An invalid fix returns 0 and sends nothing, not even the RID sentence, which waits for the
    // first valid one.
    EXPECT_EQ(h.SendNmea(LxPeNmeaGen::kGga, &invalid, "$GPGGA,x", 8), 0);
    EXPECT_TRUE(g_answers.sentences.empty());
    const LxPeFixReport fix = ValidFix(10.0, 0);
    EXPECT_EQ(h.SendNmea(LxPeNmeaGen::kGga, &fix, "$GPGGA,y", 8), 1);
    EXPECT_EQ(h.SendNmea(LxPeNmeaGen::kRmc, &fix, "$GPRMC,z", 8), 1);
    // Two calls give four sentences: RID goes out ahead of the GGA, and FIX ahead of the RMC.
    ASSERT_EQ(g_answers.sentences.size(), 4u);
    EXPECT_NE(g_answers.sentences[0].find(",RID,"), std::string::npos);
    EXPECT_EQ(g_answers.sentences[1], "$GPGGA,y");
    EXPECT_NE(g_answers.sentences[2].find(",FIX,"), std::string::npos);
    EXPECT_EQ(g_answers.sentences[3], "$GPRMC,z");
    LxRequest::Destroy(r);
}

}  // namespace
