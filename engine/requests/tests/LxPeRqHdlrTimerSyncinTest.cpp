/*
 * Runs timer and sync-in request handlers against a simulated clock and time manager. Timer
 * requests go through a bag and an event pump: RunUntil steps the host clock, lets the pump run
 * the timer machines and has the bag clean up, while OnTimer notes the clock through g_host.
 * Sync-in handlers are built directly on a SyncinRig, fed events, fixes or precise time, and
 * judged by what the callbacks leave in g_syncin and by the events the owner receives. Each rig
 * resets the globals its callbacks write, so it must exist before a request is served.
 */
#include <gtest/gtest.h>

#include <vector>

#include <new>

#include "engine/frame/LxDebugPool.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxUtils.h"
#include "engine/requests/LxPeReqBag.h"
#include "engine/requests/LxPeRqHdlrSyncin.h"
#include "engine/requests/LxPeRqHdlrTimer.h"
#include "engine/requests/LxReqSm.h"
#include "engine/requests/tests/HandlerDoubles.h"
#include "engine/requests/tests/ReqSmDoubles.h"

namespace {

class NoOwner : public LxPeReqBagOwner {
  public:
    void StartWarmStandbyTimers() override {}
};

std::vector<uint32_t> g_calls;
ClockHost* g_host = nullptr;
int g_stops = 0;

void OnTimer(LxRequest*) {
    g_calls.push_back(g_host->nowMs);
}
void OnStop(LxRequest*, int32_t) {
    ++g_stops;
}

LxRequest* MakeTimer(uint32_t periodMs, uint32_t count, uint32_t startTickMs) {
    // Timer requests have no factory of their own: built in a slot of the
    // request pool, the bag releases it like any other.
    void* block = lxdebug_RequestAlloc(nullptr, sizeof(LxRequest));
    auto* r = new (block)
        LxRequest(LX_REQ_TIMER, nullptr, nullptr, 0, LxRequest::kNoTimeout, 100, 0, 0, 0);
    r->periodMs = periodMs;
    r->itemCount = count;
    // Periods are counted from this tick and not from the moment the bag takes the request.
    r->SetStartTick(startTickMs);
    r->SetOnTest(OnTimer);
    r->SetOnStop(OnStop);
    return r;
}

// The bag is declared last and so is destroyed first, while the pump, owner and settings it was
// given still exist.
struct TimerRig {
    TimerRig() {
        g_calls.clear();
        g_stops = 0;
        g_host = &host;
        links.pump = &pump;
        bag.SetHandlerLinks(links);
    }
    ~TimerRig() { g_host = nullptr; }
    ClockHost host;
    LxSettings settings;
    NoOwner owner;
    LxHsmEventPump pump;
    LxPeRqHdlrLinks links;
    LxPeReqBag bag{&settings, &owner, 0};

    // Time moves in 10 ms steps, so a call is seen at a step on or shortly after its boundary; the
    // 30 ms allowance in the test covers this. The pump runs before Cleanup so that a timer
    // finishing in a step can be released in the same step.
    void RunUntil(uint32_t endMs) {
        while (host.nowMs < endMs) {
            host.nowMs += 10;
            pump.Run(nullptr, nullptr);
            bag.Cleanup();
        }
    }
};

TEST(LxPeRqHdlrTimer, calls_at_period_boundaries_from_the_request_start) {
    struct Case {
        uint32_t count;
        size_t calls;
    };
    for (const Case& c : {Case{3, 3}, Case{0, 1}}) {
        SCOPED_TRACE(c.count);
        TimerRig rig;
        rig.host.nowMs = 1400;
        // LxUtils is shared between rigs, so its time is refreshed from the clock just set before
        // the request is added.
        LxUtils::Instance()->UpdateTimeMs();
        // Started at 1000, added 400 ms later.
        LxRequest* r = MakeTimer(1000, c.count, 1000);
        ASSERT_EQ(rig.bag.AddNewRequest(r, 1400, nullptr, nullptr, nullptr), 1);
        // Counted from the start at 1000, the calls fall at 2000, 3000 and 4000; counted from the
        // addition they would begin at 2400. A count of 0 acts like 1. Running on past 5000 makes
        // a call too many show up in the size.
        rig.RunUntil(6000);
        ASSERT_EQ(g_calls.size(), c.calls);
        const uint32_t expected[] = {2000, 3000, 4000};
        for (size_t i = 0; i < g_calls.size(); ++i) {
            EXPECT_GE(g_calls[i], expected[i]);
            EXPECT_LE(g_calls[i], expected[i] + 30) << i;
        }
        EXPECT_EQ(g_stops, 1);
        EXPECT_FALSE(rig.bag.AnySlotUsed());
        EXPECT_EQ(rig.pump.At(LxPeReqTmrSm::kBasePriority), nullptr) << "left the pump";
    }
}

TEST(LxPeRqHdlrTimer, machines_run_at_priority_of_their_slot) {
    TimerRig rig;
    LxUtils::Instance()->UpdateTimeMs();
    // Breadcrumb requests fill slots 0, 1, 3 and 4, which puts the timers in slots 2 and 5; the
    // casts below rely on that. The priority is the slot number plus 51, hence 53 and 56.
    for (int i = 0; i < 6; ++i) {
        LxRequest* r = i == 2 || i == 5 ? MakeTimer(1000, 3, rig.host.nowMs)
                                        : LxRequest::MakeBreadcrumbReq(nullptr, nullptr, 0);
        ASSERT_EQ(rig.bag.AddNewRequest(r, 1000, nullptr, nullptr, nullptr), 1);
    }
    const LxHsmActive* two = rig.pump.At(53);
    const LxHsmActive* five = rig.pump.At(56);
    ASSERT_NE(two, nullptr);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(two, &static_cast<LxPeRqHdlrTimer*>(rig.bag.GetHandler(2))->Machine());
    EXPECT_EQ(five, &static_cast<LxPeRqHdlrTimer*>(rig.bag.GetHandler(5))->Machine());
    rig.bag.TerminateAll();
    rig.bag.Cleanup();
    EXPECT_EQ(rig.pump.At(53), nullptr);
    EXPECT_EQ(rig.pump.At(56), nullptr);
}

// ---- sync-in

struct SyncinLog {
    std::vector<int32_t> statuses;
    std::vector<double> pulses;
    std::vector<LxSyncInGpsTime> times;
};
SyncinLog g_syncin;

void OnSyncStatus(LxRequest*, int32_t status) {
    g_syncin.statuses.push_back(status);
}
void OnSyncValue(LxRequest*, int32_t, double value) {
    g_syncin.pulses.push_back(value);
}
void OnSyncTime(LxRequest*, int32_t status, const LxSyncInGpsTime* time) {
    EXPECT_EQ(status, LxPeRqHdlrSyncin::LX_SYNCIN_STAT_REPORT_TIME);
    g_syncin.times.push_back(*time);
}

// The request state machine, keeping every sync-in event it is handed.
class OwnerRecorder : public LxReqSm {
  public:
    explicit OwnerRecorder(LxSettings* settings)
        : LxReqSm(127, nullptr, settings, nullptr, nullptr, nullptr, nullptr, LxReqSmConfig{}, 0) {}
    void SetSyncinEvent(int32_t event, double captureLms) override {
        events.push_back(event);
        // Passed on to the real state machine too, so that recording does not change how the owner
        // behaves.
        LxReqSm::SetSyncinEvent(event, captureLms);
    }
    std::vector<int32_t> events;
};

struct SyncinRig {
    SyncinRig() {
        g_syncin = SyncinLog{};
        g_stops = 0;
        links.time = &time.manager;
        links.osc = &time.osc;
        links.syncinOwner = &owner;
        request = LxRequest::MakeSyncInReq(10, OnSyncValue, OnSyncTime, OnSyncStatus, nullptr,
                                           nullptr, 0);
        request->SetOnStop(OnStop);
    }
    // Each test declares its handler after the rig, so the handler is destroyed before the request
    // it works on.
    ~SyncinRig() { LxRequest::Destroy(request); }
    ClockHost host;
    HandlerTime time;
    LxSettings settings;
    OwnerRecorder owner{&settings};
    LxPeRqHdlrLinks links;
    LxRequest* request;
};

TEST(LxPeRqHdlrSyncin, stopped_query_says_abort_and_a_failure_says_fail_then_tout) {
    struct Case {
        bool stop;
        std::vector<int32_t> statuses;
    };
    // The two endings differ only in the statuses the host sees: the owner gets a single COMPLETE
    // and the host a single stop in both.
    const Case cases[] = {
        {true, {LxPeRqHdlrSyncin::LX_SYNCIN_STAT_ABORT}},
        {false, {LxPeRqHdlrSyncin::LX_SYNCIN_STAT_FAIL, LxPeRqHdlrSyncin::LX_SYNCIN_STAT_TOUT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stop);
        SyncinRig rig;
        LxPeRqHdlrSyncin h(rig.request, 1000, 0, nullptr, rig.links);
        if (c.stop) {
            h.Terminate();
        } else {
            h.SetSyncinEvent(LxPeRqHdlrSyncin::LX_SYNCIN_STAT_FAIL, 0.0);
        }
        h.Cleanup();
        EXPECT_TRUE(h.IsComplete());
        EXPECT_EQ(g_syncin.statuses, c.statuses);
        EXPECT_EQ(rig.owner.events,
                  std::vector<int32_t>({LxPeRqHdlrSyncin::LX_SYNCIN_STAT_COMPLETE}));
        EXPECT_EQ(g_stops, 1);
    }
}

TEST(LxPeRqHdlrSyncin, uplink_answers_once_the_time_is_precise_enough) {
    SyncinRig rig;
    rig.time.SetGpsTime(500);
    LxPeRqHdlrSyncin h(rig.request, 1000, 0, nullptr, rig.links);
    h.SetSyncinEvent(LxPeRqHdlrSyncin::LX_SYNCIN_STAT_RCVD_PULSE, 1234.5);
    ASSERT_EQ(g_syncin.pulses, std::vector<double>({1234.5}));
    LxPeFixReport fix;
    fix.Clear();
    fix.lms = 2000;
    h.SetFixStatus(&fix);
    EXPECT_TRUE(g_syncin.times.empty()) << "500 us is not precise enough";
    rig.time.SetGpsTime(20);
    fix.lms = 3000;
    h.SetFixStatus(&fix);
    ASSERT_EQ(g_syncin.times.size(), 1u);
    // The answer is the time of the pulse at LMS 1234.5, not of the fix at 3000 that released it;
    // the half millisecond is not part of this field.
    EXPECT_EQ(g_syncin.times[0].msOfWeek, HandlerTime::kMsOfWeekAtZero + 1234);
    EXPECT_EQ(g_syncin.times[0].precisionUs, 20u);
    EXPECT_TRUE(h.IsComplete());
    h.Cleanup();
    EXPECT_TRUE(g_syncin.statuses.empty()) << "an answered query ends without a status";
}

TEST(LxPeRqHdlrSyncin, downlink_time_before_the_pulse_is_applied_with_the_pulse) {
    SyncinRig rig;
    LxPeRqHdlrSyncin h(rig.request, 1000, 0, nullptr, rig.links);
    LxPreciseTime precise{};
    precise.week = 2300;
    precise.msOfWeek = 300000000;
    precise.subMsNs = 250000;
    // Until a pulse arrives there is no LMS to tie this time to, so the handler holds it back and
    // the time manager must stay untouched.
    h.SetPreciseTime(&precise, LxPeRqHdlrSyncin::kDownlinkKind);
    EXPECT_FALSE(rig.time.manager.PreciseTimeReceived());
    EXPECT_FALSE(h.IsComplete());
    h.SetSyncinEvent(LxPeRqHdlrSyncin::LX_SYNCIN_STAT_RCVD_PULSE, 4321.25);
    ASSERT_TRUE(rig.time.manager.PreciseTimeReceived());
    // The pulse's LMS now maps onto the host's time.
    LxPeGpsTimeMs atPulse;
    // The host's time is 300000000 ms plus 250000 ns, or 300000000.25 ms, at LMS 4321.25. That
    // puts LMS 0 at 299995679 ms of week 2300.
    rig.time.manager.LmsToCorrectedGps(4321.25, &atPulse);
    EXPECT_EQ(atPulse.week, 2300);
    EXPECT_EQ(atPulse.msOfWeek, 300000000u);
    EXPECT_TRUE(h.IsComplete());
}

TEST(LxPeRqHdlrSyncin, status_names) {
    EXPECT_STREQ(LxPeRqHdlrSyncin::StatusName(5), "LX_SYNCIN_STAT_ABORT");
    // Codes beyond either end of the named statuses give a fixed text.
    EXPECT_STREQ(LxPeRqHdlrSyncin::StatusName(7), "INVALID STATUS");
    EXPECT_STREQ(LxPeRqHdlrSyncin::StatusName(-1), "INVALID STATUS");
}

}  // namespace
