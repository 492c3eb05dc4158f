/*
 * Drives the request state machine through its states with doubles for the measurement engine, the
 * positioning links and the host. Rig builds one machine, and the tests feed it requests,
 * assistance, chip data and chip signals. The usual path is StartRequest from idle to wait4me,
 * ME2PE_ME_IS_ON to processing, then one NewMeasurement per epoch until nothing is left to do and
 * it enters standby. Posted signals and chip data wait for the pump, while the effects of
 * StartRequest and NewMeasurement are checked right after the call. Start and stop callbacks
 * record into file-wide vectors that each new Rig clears.
 */
#include "engine/requests/LxReqSm.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxPeSignal.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/requests/tests/ReqSmDoubles.h"

namespace {

// The callbacks are plain functions without captures, so what they see has to go into file-wide
// state. A start code of 0 means that the request was accepted.
std::vector<int32_t> g_startCodes;
std::vector<int32_t> g_stops;

void OnStartCb(LxRequest*, int32_t code) {
    g_startCodes.push_back(code);
}
void OnStopCb(LxRequest*, int32_t reason) {
    g_stops.push_back(reason);
}

// A host whose next clock read calls back into the engine, as a host may do
// from inside any callback the engine makes.
class CallingBackHost : public ClockHost {
  public:
    uint32_t GetTimeMs() override {
        if (callBack) {
            // The callback is taken out and cleared before it runs, because it may read the clock
            // itself and would otherwise call itself without end. The explicit null is needed
            // since a moved-from std::function need not be empty.
            std::function<void()> call = std::move(callBack);
            callBack = nullptr;
            call();
        }
        return ClockHost::GetTimeMs();
    }

    std::function<void()> callBack;
};

// One request state machine with its surroundings; the tests step it through
// its events and the pump.
struct Rig {
    explicit Rig(LxReqSmConfig config = {}, bool onChip = false) {
        g_startCodes.clear();
        g_stops.clear();
        // No wait-for-user time: the machine sleeps as soon as nothing
        // keeps it awake (the time's own tests set one).
        settings.SetOptionD(0);
        if (onChip) {
            settings.SetOnChipPositioning(1);
        }
        sm = std::make_unique<LxReqSm>(127, &pump, &settings, &links, &me, nullptr, nullptr, config,
                                       0);
    }
    void Run() { pump.Run(nullptr, nullptr); }
    void Post(uint8_t signal) {
        sm->Queue().PostFifo(signal, 0);
        Run();
    }
    LxRequest* Periodic(uint32_t periodMs) {
        LxRequest* r = LxRequest::MakePosReqPeriodic(periodMs, 60, 50, OnStartCb, nullptr, 0);
        r->SetOnStop(OnStopCb);
        return r;
    }
    LxRequest* Single() {
        LxRequest* r = LxRequest::MakePosReqSingle(30, 50, 0, OnStartCb, nullptr, 0);
        r->SetOnStop(OnStopCb);
        return r;
    }
    // Admitted, woken and running.
    void ToProcessing(LxRequest* request) {
        // StartRequest only gets the machine as far as wait4me; the chip's on signal takes it to
        // processing. The admission code is not checked here, so a test that depends on it looks
        // at g_startCodes.
        sm->StartRequest(request);
        Post(ME2PE_ME_IS_ON);
    }

    CallingBackHost host;
    LxHsmEventPump pump;
    LxSettings settings;
    FakePosEng links;
    FakeMe me;
    // Declared last so that it is destroyed first: the machine is given pointers to the pump, the
    // settings, the links and the measurement engine above, and they must outlive it.
    std::unique_ptr<LxReqSm> sm;
};

// Walks one full cycle from idle back to idle. RestartNeeded is still false in standby and becomes
// true only after the chip has reported that it is off.
TEST(LxReqSm, scripted_run_wakes_processes_and_sleeps) {
    Rig rig;
    EXPECT_STREQ(rig.sm->StateName(), "idle");

    rig.sm->StartRequest(rig.Periodic(1000));
    EXPECT_EQ(g_startCodes, std::vector<int32_t>({0}));
    EXPECT_EQ(rig.me.Count("TurnAsicOn"), 1);
    EXPECT_STREQ(rig.sm->StateName(), "wait4me");
    // The watchdog runs while the machine waits for the chip, so a chip that never answers cannot
    // hold it in wait4me.
    EXPECT_TRUE(rig.sm->IsTimerArmed(PE2PE_WATCHDOG));

    rig.Post(ME2PE_ME_IS_ON);
    EXPECT_STREQ(rig.sm->StateName(), "processing");
    EXPECT_TRUE(rig.sm->Bag().HasKind(LX_REQ_PERIODIC));

    rig.sm->NewMeasurement(0);
    EXPECT_EQ(rig.links.filterRuns, 1);
    EXPECT_EQ(rig.links.kfRuns, 1);

    rig.sm->StopAllRequests(false);
    // The bag is empty and the stop callback has come as soon as the call returns, though the chip
    // is still on.
    EXPECT_FALSE(rig.sm->Bag().AnySlotUsed());
    EXPECT_EQ(g_stops.size(), 1u);
    // The next epoch finds nothing to do and the receiver goes to sleep.
    rig.sm->NewMeasurement(0);
    EXPECT_STREQ(rig.sm->StateName(), "standby");
    EXPECT_EQ(rig.me.Count("AsicToStandby"), 1);
    EXPECT_TRUE(rig.sm->InStandby());
    EXPECT_FALSE(rig.sm->RestartNeeded());

    rig.Post(ME2PE_ME_IS_OFF);
    EXPECT_STREQ(rig.sm->StateName(), "idle");
    EXPECT_TRUE(rig.sm->RestartNeeded());
}

// Assistance alone is enough to wake the receiver, but it does not keep it awake: without a
// request the machine goes from wait4me to standby with no epoch in between.
TEST(LxReqSm, engine_on_with_nothing_pending_goes_straight_to_standby) {
    Rig rig;
    LxIonoRecord iono = {};
    rig.sm->SetAsstIono(iono);
    EXPECT_STREQ(rig.sm->StateName(), "wait4me");
    rig.Post(ME2PE_ME_IS_ON);
    EXPECT_STREQ(rig.sm->StateName(), "standby");
}

TEST(LxReqSm, stop_all_without_active_request_goes_to_standby) {
    Rig rig;
    rig.ToProcessing(rig.Single());
    // A null request must be tolerated and end nothing.
    rig.sm->StopRequest(nullptr);
    // The first call ends the single request and leaves the machine in processing. The second
    // finds no active request and goes to standby at once, without waiting for an epoch.
    rig.sm->StopAllRequests(false);
    rig.sm->StopAllRequests(false);
    EXPECT_STREQ(rig.sm->StateName(), "standby");
    EXPECT_FALSE(rig.sm->IsTimerArmed(PE2PE_WARM_STANDBY_TIMEOUT1));
}

// Each case prepares a machine, submits one more request and checks the code of its start
// callback. The cases give 2 for a clash with a pending request or with the frequency plan, 3 for
// a full stack or standby, 4 for a second sync-in query and 5 for a period above 100000000 ms.
TEST(LxReqSm, admission_codes) {
    struct Case {
        const char* name;
        void (*prepare)(Rig&);
        LxRequest* (*make)(Rig&);
        int32_t lastCode;
    };
    static const Case kCases[] = {
        {"period at the limit", [](Rig&) {}, [](Rig& r) { return r.Periodic(100000000); }, 0},
        {"period above the limit", [](Rig&) {}, [](Rig& r) { return r.Periodic(100000001); }, 5},
        {"request while a factory test is pending",
         [](Rig& r) {
             r.sm->StartRequest(
                 LxRequest::MakeFactTestReqDefault(5, 1, 1, 10, 1, OnStartCb, nullptr, 0));
         },
         [](Rig& r) { return r.Single(); }, 2},
        {"factory test while a request is pending", [](Rig& r) { r.sm->StartRequest(r.Single()); },
         [](Rig&) {
             return LxRequest::MakeFactTestReqDefault(5, 1, 1, 10, 1, OnStartCb, nullptr, 0);
         },
         2},
        {"seventeenth pending request",
         [](Rig& r) {
             for (int i = 0; i < 16; ++i) {
                 r.sm->StartRequest(r.Single());
             }
         },
         [](Rig&) {
             // The request pool holds sixteen; the seventeenth comes from the test.
             alignas(LxRequest) static unsigned char block[sizeof(LxRequest)];
             // Built in static storage because the sixteen requests of the preparation have used
             // up the pool. The block outlives the rig, so the machine can still reach the request
             // while refusing it.
             LxRequest* q =
                 new (block) LxRequest(LX_REQ_SINGLE_SHOT, OnStartCb, nullptr, 0, 30, 50, 0, 0, 0);
             q->SetOnStop(OnStopCb);
             return q;
         },
         3},
        {"second sync-in query",
         [](Rig& r) {
             // The first query is taken all the way to processing, so the second one meets an
             // active query and not just a pending one.
             r.ToProcessing(
                 LxRequest::MakeSyncInReq(10, nullptr, nullptr, nullptr, OnStartCb, nullptr, 0));
         },
         [](Rig&) {
             return LxRequest::MakeSyncInReq(10, nullptr, nullptr, nullptr, OnStartCb, nullptr, 0);
         },
         4},
        {"CNTIN query without CNTIN in the plan", [](Rig&) {},
         [](Rig&) { return LxRequest::MakeCntInReq(OnStartCb, nullptr, 0); }, 2},
        {"request in standby",
         [](Rig& r) {
             LxIonoRecord iono = {};
             r.sm->SetAsstIono(iono);
             r.Post(ME2PE_ME_IS_ON);
         },
         [](Rig& r) { return r.Single(); }, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.prepare(rig);
        // Cleared after the preparation, whose own requests also report start codes; otherwise a
        // case could pass on what they left behind.
        g_startCodes.clear();
        g_stops.clear();
        LxRequest* request = c.make(rig);
        request->SetOnStop(OnStopCb);
        rig.sm->StartRequest(request);
        ASSERT_FALSE(g_startCodes.empty());
        EXPECT_EQ(g_startCodes.back(), c.lastCode);
        // Code 4 is left out, so the test makes no statement about a stop callback for a second
        // sync-in query.
        if (c.lastCode == 3 || c.lastCode == 5 || c.lastCode == 2) {
            EXPECT_FALSE(g_stops.empty()) << "a refused request gets its stop callback";
        }
        EXPECT_TRUE(rig.host.panics.empty()) << (rig.host.panics.empty() ? "" : rig.host.panics[0]);
    }
}

// The record is stamped with the host clock at 1000 ms and applied at 3000 ms, so it is 2000 ms
// old. 604799000 + 2000 is 604801000, which is 1000 ms past the 604800000 ms of a week: week 2001,
// 1000 ms. The uncertainty stays at 50 ms, as the age adds nothing to it.
TEST(LxReqSm, time_assistance_applied_with_its_age_across_the_week) {
    Rig rig;
    LxAsstTimeRecord time = {};
    time.week = 2000;
    time.msOfWeek = 604799000;
    rig.host.nowMs = 1000;
    rig.sm->SetAsstTime(time, 50);
    EXPECT_TRUE(rig.links.times.empty()) << "time waits for the engine to be on";
    rig.host.nowMs = 3000;
    rig.Post(ME2PE_ME_IS_ON);
    ASSERT_EQ(rig.links.times.size(), 1u);
    EXPECT_EQ(rig.links.times[0].week, 2001);
    EXPECT_EQ(rig.links.times[0].msOfWeek, 1000u);
    EXPECT_EQ(rig.links.times[0].uncMs, 50u);
    EXPECT_EQ(rig.links.timeKnownCalls, 1);
}

// The applied uncertainty is the reported one plus the age in years times the yearly drift, with
// 31556952 s to a year. One year gives 50 + 1000 = 1050 ppb, which beats the 2000 held; two years
// give 2050 and are dropped. An equal value is dropped too, so the new one has to be strictly
// better.
TEST(LxReqSm, a_reference_frequency_grows_uncertain_with_its_age_at_its_drift_rate) {
    // The oscillator manager holds 2000 ppb.
    const struct {
        uint32_t uncertaintyPpb;
        uint32_t ageSec;
        uint32_t driftPpbPerYear;
        bool applied;
        double appliedPpb;
    } cases[] = {
        {50, 0, 1000, true, 50.0},
        {50, 31556952, 1000, true, 1050.0},         // a year old
        {50, 2 * 31556952u, 1000, false, 0.0},      // two years: worse than what is held
        {50, 2 * 31556952u, 0, true, 50.0},         // no drift rate: the age adds nothing
        {2000, 0, 0, false, 0.0},                   // no better than what is held
    };
    for (const auto& c : cases) {
        Rig rig;
        const LxFreqStatus status{-120, c.uncertaintyPpb, 4, c.ageSec, c.driftPpbPerYear};
        rig.sm->DispatchFreqUpdate(status);
        rig.Post(ME2PE_ME_IS_ON);
        ASSERT_EQ(rig.links.oscSets.size(), c.applied ? 1u : 0u) << c.ageSec;
        if (c.applied) {
            // The offset goes from parts per billion to a plain ratio: -120 ppb becomes -120e-9.
            EXPECT_DOUBLE_EQ(rig.links.oscSets[0].first, -120e-9);
            EXPECT_NEAR(rig.links.oscSets[0].second, c.appliedPpb * 1e-9, 1e-15) << c.ageSec;
        }
    }
}

// RRLP and the location service give 10-bit weeks: carried over the
// week's end, 1023 runs on to 0 for the time manager to place, never to
// 1024, a full week of 1999.
TEST(LxReqSm, a_ten_bit_week_carried_over_the_week_end_wraps_to_0) {
    const struct {
        uint16_t week;
        uint16_t applied;
    } cases[] = {{1023, 0}, {291, 292}, {2047, 2048}};
    // Only a week of exactly 1023 wraps. The case of 2047 shows that the week is not simply cut to
    // ten bits, since 2048 would then become 0 as well.
    for (const auto& c : cases) {
        Rig rig;
        LxAsstTimeRecord time = {};
        time.week = c.week;
        time.msOfWeek = 604799000;
        rig.host.nowMs = 1000;
        rig.sm->SetAsstTime(time, 50);
        rig.host.nowMs = 3000;
        rig.Post(ME2PE_ME_IS_ON);
        ASSERT_EQ(rig.links.times.size(), 1u) << c.week;
        EXPECT_EQ(rig.links.times[0].week, c.applied) << c.week;
        EXPECT_EQ(rig.links.times[0].msOfWeek, 1000u) << c.week;
    }
}

TEST(LxReqSm, time_assistance_waits_for_the_chips_millisecond_count) {
    Rig rig;
    rig.links.lmsKnown = false;
    // The periodic request keeps the machine in processing until the count is known. With the
    // assistance alone it would go to standby as soon as the chip is on.
    rig.sm->StartRequest(rig.Periodic(1000));
    LxAsstTimeRecord time = {};
    time.week = 2000;
    time.msOfWeek = 1000;
    rig.host.nowMs = 1000;
    rig.sm->SetAsstTime(time, 50);
    rig.Post(ME2PE_ME_IS_ON);
    EXPECT_TRUE(rig.links.times.empty()) << "no instant to tie the time to yet";
    rig.links.lmsKnown = true;
    rig.host.nowMs = 2500;
    // The time was held back, not dropped, and is applied with its full age: 1000 + (2500 - 1000)
    // = 2500 ms of the week.
    rig.Post(ME2PE_NEW_MEAS);
    ASSERT_EQ(rig.links.times.size(), 1u);
    EXPECT_EQ(rig.links.times[0].week, 2000);
    EXPECT_EQ(rig.links.times[0].msOfWeek, 2500u) << "carried forward by the host clock";
}

// When both kinds of time are pending, the GPS time alone is applied, even though the calendar
// time came first; it stays at 5000 ms because the host clock does not move. Alone, the calendar
// time is converted by the links double to 7000 ms and the separate 250 ms are added, giving 7250.
TEST(LxReqSm, calendar_time_is_dropped_beside_gps_time_and_converted_alone) {
    {
        Rig rig;
        LxCalendarTime date = {2026, 12, 26, 19, 0, 0};
        LxAsstTimeRecord time = {};
        time.week = 2400;
        time.msOfWeek = 5000;
        rig.sm->SetAsstDateTime(date, 0, 10);
        rig.sm->SetAsstTime(time, 10);
        rig.Post(ME2PE_ME_IS_ON);
        ASSERT_EQ(rig.links.times.size(), 1u);
        EXPECT_EQ(rig.links.times[0].week, 2400);
        EXPECT_EQ(rig.links.times[0].msOfWeek, 5000u);
    }
    {
        Rig rig;
        rig.links.dateWeek = 2399;
        rig.links.dateMsOfWeek = 7000;
        LxCalendarTime date = {2026, 12, 26, 19, 0, 0};
        rig.sm->SetAsstDateTime(date, 250, 20);
        rig.Post(ME2PE_ME_IS_ON);
        ASSERT_EQ(rig.links.times.size(), 1u);
        EXPECT_EQ(rig.links.times[0].week, 2399);
        EXPECT_EQ(rig.links.times[0].msOfWeek, 7250u);
        EXPECT_EQ(rig.links.times[0].uncMs, 20u);
    }
}

TEST(LxReqSm, ephemeris_in_idle_wakes_the_receiver_and_is_applied_once) {
    Rig rig;
    LxAsstEphRecord eph = {};
    // The record counts SVs from zero: a 4 in the first word is pending as SV 5.
    eph.words[0] = 4;
    rig.sm->SetAsstEph(eph);
    EXPECT_EQ(rig.me.Count("TurnAsicOn"), 1);
    EXPECT_EQ(rig.sm->GetReqStack().ephSvs.IsNotMember(5), 0);
    rig.Post(ME2PE_ME_IS_ON);
    int applied = 0;
    for (LxPeAsstItem item : rig.links.items) {
        applied += item == LxPeAsstItem::kGpsEph ? 1 : 0;
    }
    // Counted rather than just looked for, because applying the record twice would be wrong too.
    // The pending mask must be empty afterwards, or the same data would still be waiting.
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(rig.sm->GetReqStack().pendingMask, 0u);
}

TEST(LxReqSm, chip_data_longer_than_a_chunk_is_split_in_order) {
    Rig rig;
    std::vector<uint8_t> bytes(600);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The values repeat every 256 bytes, which is not a divisor of the 268-byte chunk, so
        // swapped or repeated chunks would change the result.
        bytes[i] = static_cast<uint8_t>(i * 7);
    }
    rig.sm->PassToMe(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_TRUE(rig.me.chunks.empty()) << "chip data waits for the pump";
    rig.Run();
    // 600 bytes make two full chunks of 268 and a rest of 64.
    EXPECT_EQ(rig.me.chunks, std::vector<uint16_t>({268, 268, 64}));
    EXPECT_EQ(rig.me.chipBytes, bytes);
    EXPECT_TRUE(rig.host.panics.empty());
}

// Reached from the chip data hook below. It points to a local rig, so the test sets it back to
// null at its end.
Rig* g_rig = nullptr;
std::vector<uint8_t> g_more;

TEST(LxReqSm, chip_data_posted_from_inside_the_pump_is_kept) {
    Rig rig;
    g_rig = &rig;
    g_more.assign(100, 0xEE);
    std::vector<uint8_t> first(50, 0x11);
    // The measurement engine's own output makes the host hand in more bytes
    // while the first chunk is still being handled.
    rig.me.onChipData = [] {
        // Only the first chunk triggers the extra data. Without this check each chunk would bring
        // in another 100 bytes and the pump would never run dry.
        if (g_rig->me.chunks.size() == 1) {
            g_rig->sm->PassToMe(g_more.data(), static_cast<uint32_t>(g_more.size()));
        }
    };
    rig.sm->PassToMe(first.data(), static_cast<uint32_t>(first.size()));
    rig.sm->PassToMe(first.data(), static_cast<uint32_t>(first.size()));
    rig.Run();
    // The second block was queued before the pump started, so the bytes added from inside the hook
    // must come after it. A single run has to empty the queue, late data included.
    std::vector<uint8_t> expected = first;
    expected.insert(expected.end(), first.begin(), first.end());
    expected.insert(expected.end(), g_more.begin(), g_more.end());
    EXPECT_EQ(rig.me.chipBytes, expected);
    EXPECT_EQ(rig.sm->QueuedChipChunks(), 0);
    g_rig = nullptr;
}

TEST(LxReqSm, chip_data_beyond_the_ring_keeps_every_byte_in_order) {
    Rig rig;
    // 5365 bytes need 21 chunks. Only the bytes are compared, not how they were cut, because order
    // and completeness are what matters here.
    std::vector<uint8_t> bytes(268 * 20 + 5);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i % 251);
    }
    rig.sm->PassToMe(bytes.data(), static_cast<uint32_t>(bytes.size()));
    rig.Run();
    EXPECT_EQ(rig.me.chipBytes, bytes);
}

// On-chip positioning needs both the setting passed to the rig and the links' consent, and the
// machine enters it at an epoch. New work from the host has to end it first: the chip's own
// positioning is switched off and the machine is back in processing before the call returns.
TEST(LxReqSm, start_and_assistance_during_on_chip_positioning_return_to_processing) {
    Rig rig({}, true);
    rig.links.onChipPossible = true;
    LxRequest* fence =
        LxRequest::MakeGeofenceReq(48.1, 11.5, 200.0, OnStartCb, nullptr, nullptr, 0);
    rig.ToProcessing(fence);
    rig.sm->NewMeasurement(0);
    ASSERT_STREQ(rig.sm->StateName(), "onchippositioning");
    EXPECT_EQ(rig.me.Count("OnChipOn"), 1);

    rig.sm->StartRequest(rig.Single());
    EXPECT_STREQ(rig.sm->StateName(), "processing");
    EXPECT_EQ(rig.me.Count("OnChipOff"), 1);
    EXPECT_TRUE(rig.sm->Bag().HasKind(LX_REQ_SINGLE_SHOT));

    rig.links.onChipPossible = true;
    rig.sm->NewMeasurement(0);
    ASSERT_STREQ(rig.sm->StateName(), "onchippositioning");
    LxAsstPosRecord pos = {48.0, 11.0, 500.0, 50.0, 50.0};
    rig.sm->SetAsstPos(pos, 0);
    // No pump run or epoch follows SetAsstPos, so both the change of state and the use of the
    // position happen within the call itself.
    EXPECT_STREQ(rig.sm->StateName(), "processing");
    bool positionApplied = false;
    for (LxPeAsstItem item : rig.links.items) {
        positionApplied = positionApplied || item == LxPeAsstItem::kPosition;
    }
    EXPECT_TRUE(positionApplied);
    EXPECT_TRUE(rig.host.panics.empty());
}

// The targets are written as 5000 plus the move. At 123500 ms the next second is 500 ms ahead, so
// an exact half moves forward; at 123499 ms the nearest second lies 499 ms back. At 123999 ms and
// 600 us the time rounds to 124000 and nothing moves. With an accuracy of 50 m the phase is
// neither moved nor noted, even when it is already on the second.
TEST(LxReqSm, one_hz_phase_moves_to_the_nearest_second) {
    struct Case {
        uint32_t msOfWeek;
        uint32_t subMsUs;
        bool moved;
        double target;
        double accuracyM = 10.0;
        // The power-mode manager learns that the phase is settled: an
        // epoch already on the second is as settled as a moved one.
        bool noted = true;
    };
    static const Case kCases[] = {
        {123500, 0, true, 5000 + 500},
        {123499, 0, true, 5000 - 499},
        {123000, 0, false, 0},
        {123999, 600, false, 0},  // rounds up to a whole second
        {123500, 0, false, 0, 50.0, false},
        {123000, 0, false, 0, 50.0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.msOfWeek);
        SCOPED_TRACE(c.accuracyM);
        Rig rig;
        rig.links.hasTime = true;
        rig.links.fix.fixValid = 1;
        rig.links.fix.estimatedAccuracyM = c.accuracyM;
        rig.links.fixMsOfWeek = c.msOfWeek;
        rig.links.fixSubMsUs = c.subMsUs;
        rig.ToProcessing(rig.Periodic(1000));
        rig.sm->NewMeasurement(0);
        // Checked before the early continue, so that it also covers the epochs that send no new
        // phase.
        EXPECT_EQ(rig.sm->Pmm().EntryTimeSet(), c.noted);
        if (!c.moved) {
            EXPECT_TRUE(rig.me.phases.empty());
            continue;
        }
        ASSERT_EQ(rig.me.phases.size(), 1u);
        EXPECT_DOUBLE_EQ(rig.me.phases[0], c.target);
    }
}

TEST(LxReqSm, watchdog_while_waking_ends_the_requests_and_asks_for_a_restart) {
    Rig rig;
    rig.sm->StartRequest(rig.Single());
    ASSERT_STREQ(rig.sm->StateName(), "wait4me");
    // The chip's on signal is never posted. Once the clock has moved on by 10001 ms, the pump
    // finds the watchdog expired and the machine gives up waiting.
    rig.host.nowMs += 10001;
    rig.Run();
    EXPECT_STREQ(rig.sm->StateName(), "idle");
    EXPECT_EQ(rig.links.deathCause, 1u);
    EXPECT_TRUE(rig.sm->RestartNeeded());
    EXPECT_EQ(g_stops.size(), 1u);
    EXPECT_EQ(rig.sm->GetReqStack().Count(), 0);
}

// The epoch's handler reads the clock before it decides to sleep; a host call
// made from inside that read moves the machine first, and the handler's own
// transition must not be taken from the state the machine has left.
TEST(LxReqSm, a_host_call_from_inside_the_epoch_moves_the_machine_first) {
    struct Case {
        const char* name;
        void (*call)(LxReqSm&);
        const char* state;
        bool restart;
    };
    static const Case kCases[] = {
        {"stop of all requests", [](LxReqSm& sm) { sm.StopAllRequests(false); }, "standby", false},
        {"abort of all requests", [](LxReqSm& sm) { sm.AbortAll(); }, "idle", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.ToProcessing(rig.Single());
        // The request is ended; nothing keeps the receiver awake any more.
        rig.sm->StopAllRequests(false);
        ASSERT_STREQ(rig.sm->StateName(), "processing");
        LxReqSm& sm = *rig.sm;
        // The lambda holds references to this iteration's machine and case. They stay valid
        // because the epoch in the next line uses the callback up.
        rig.host.callBack = [&sm, &c] { c.call(sm); };
        rig.sm->NewMeasurement(0);
        // The host empties the function when it runs it, so an empty one proves that the clock was
        // read during the epoch.
        EXPECT_FALSE(rig.host.callBack) << "the clock was read inside the epoch";
        EXPECT_STREQ(rig.sm->StateName(), c.state);
        EXPECT_EQ(rig.sm->RestartNeeded(), c.restart);
        // A second standby command would mean that the epoch's handler went on with its own
        // transition after the host call had already made one.
        EXPECT_LE(rig.me.Count("AsicToStandby"), 1);
        EXPECT_TRUE(rig.host.panics.empty()) << (rig.host.panics.empty() ? "" : rig.host.panics[0]);
    }
}

// Without the recovery flag a wrong time ends in standby with death cause 2 and both bits of
// 0x50000 invalidated. With the flag the machine stays in processing, no death cause is recorded,
// and the 0x10000 bit is still invalidated. The masks leave room for further bits, so those are
// not tested.
TEST(LxReqSm, wrong_initial_time_stops_with_bad_time_unless_jobs_recover) {
    {
        Rig rig;
        rig.ToProcessing(rig.Periodic(1000));
        rig.links.timeWrong = true;
        rig.sm->NewMeasurement(0);
        EXPECT_STREQ(rig.sm->StateName(), "standby");
        EXPECT_EQ(rig.links.deathCause, 2u);
        EXPECT_EQ(rig.links.invalidated & 0x50000u, 0x50000u);
    }
    Rig recovering;
    recovering.settings.SetPlatformSpecificFlag(LxSettings::kPsfRecoverJobs);
    recovering.ToProcessing(recovering.Periodic(1000));
    recovering.links.timeWrong = true;
    recovering.sm->NewMeasurement(0);
    EXPECT_STREQ(recovering.sm->StateName(), "processing");
    EXPECT_EQ(recovering.links.invalidated & 0x10000u, 0x10000u);
    EXPECT_EQ(recovering.links.deathCause, 0u);
}

}  // namespace

namespace {

TEST(LxReqSm, activation_starts_what_each_test_kind_needs) {
    struct Case {
        const char* name;
        LxRequest* (*make)();
        const char* call;
        int cntinStarts;
    };
    static const Case kCases[] = {
        {"sync-in arms the capture",
         [] {
             return LxRequest::MakeSyncInReq(10, nullptr, nullptr, nullptr, OnStartCb, nullptr, 0);
         },
         "armSYNCIN", 0},
        {"CNTIN query starts a measurement",
         [] { return LxRequest::MakeCntInReq(OnStartCb, nullptr, 0); }, nullptr, 1},
        {"factory test of item 0 scans for a CW signal",
         [] { return LxRequest::MakeFactTestReqDefault(5, 0, 1, 10, 1, OnStartCb, nullptr, 0); },
         "CWTest", 0},
        {"platform test hands on its parameters",
         [] {
             LxPlatformTestParams params = {3, {1, 2, 3, 4, 5, 6}};
             return LxRequest::MakePlatformTestReq(params, OnStartCb, nullptr, 0);
         },
         "PlatformTest", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The CNTIN query depends on this: with the rig's default plan it is refused with code 2,
        // as the admission test shows.
        rig.settings.SetFreqPlan(28);  // a plan with a CNTIN clock
        rig.ToProcessing(c.make());
        EXPECT_EQ(g_startCodes, std::vector<int32_t>({0}));
        if (c.call != nullptr) {
            EXPECT_EQ(rig.me.Count(c.call), 1);
        }
        // A lower bound only, so additional starts are accepted. For the cases that expect 0 it
        // holds whatever happens.
        EXPECT_EQ(rig.links.cntinStarts >= c.cntinStarts, true);
        if (std::string(c.name).find("CW") != std::string::npos) {
            // The scan is centred on 200000 with 2888 to either side. The span of 5776 holds
            // eleven steps of 525, so the last step lands on 202887, one below the stop value. The
            // channel is the first argument of the request.
            EXPECT_EQ(rig.me.cw.start, 197112);
            EXPECT_EQ(rig.me.cw.stop, 202888);
            EXPECT_EQ(rig.me.cw.step, 525);
            EXPECT_EQ(rig.me.cw.dwell, 1000);
            EXPECT_EQ(rig.me.cw.channel, 5);
        }
    }
}

TEST(LxReqSm, sync_in_admission_sets_a_one_second_cntin) {
    Rig rig;
    rig.settings.SetFreqPlan(28);
    // No chip signal is posted in this test, so the duration must already be set during
    // StartRequest.
    rig.sm->StartRequest(
        LxRequest::MakeSyncInReq(10, nullptr, nullptr, nullptr, OnStartCb, nullptr, 0));
    ASSERT_FALSE(rig.me.cntinDurations.empty());
    EXPECT_EQ(rig.me.cntinDurations.front(), 1000);
    EXPECT_TRUE(rig.host.HasLine("SYNCIN request detected setting CNTIN duration to 1000 ms"));
}

TEST(LxReqSm, factory_test_alone_skips_the_filter_but_still_gives_nmea) {
    Rig rig;
    // Static because the NMEA callback is a lambda without captures and can reach no ordinary
    // local. It is set to zero on its own line, since the initialiser runs only once in the
    // process.
    static int sentences = 0;
    sentences = 0;
    LxRequest* test = LxRequest::MakeFactTestReqDefault(5, 1, 1, 30, 1, OnStartCb, nullptr, 0);
    test->SetOnNmea([](LxRequest*, const char*, int16_t) { ++sentences; });
    rig.ToProcessing(test);
    // Sentences may already come while the test starts, so the epoch has to add to this count.
    const int afterStart = sentences;
    rig.sm->NewMeasurement(0);
    // Of the two counters that an ordinary epoch raises, filterRuns still goes up and only kfRuns
    // stays at zero.
    EXPECT_EQ(rig.links.filterRuns, 1);
    EXPECT_EQ(rig.links.kfRuns, 0);
    EXPECT_GT(sentences, afterStart);
}

// Stopping the query must give two separate reports: the abort status through the sync-in callback
// and one stop callback as for other requests. The capture was armed on activation and has to be
// disarmed exactly once.
TEST(LxReqSm, stopped_sync_in_query_says_abort_and_disarms_the_capture) {
    Rig rig;
    static std::vector<int32_t> statuses;
    statuses.clear();
    LxRequest* r = LxRequest::MakeSyncInReq(
        10, nullptr, nullptr, [](LxRequest*, int32_t status) { statuses.push_back(status); },
        OnStartCb, nullptr, 0);
    r->SetOnStop(OnStopCb);
    rig.ToProcessing(r);
    ASSERT_EQ(rig.me.Count("armSYNCIN"), 1);
    rig.sm->StopRequest(r);
    rig.Run();
    EXPECT_EQ(statuses, std::vector<int32_t>({5})) << "LX_SYNCIN_STAT_ABORT";
    EXPECT_EQ(rig.me.Count("disarmSYNCIN"), 1);
    EXPECT_EQ(g_stops.size(), 1u);
}

}  // namespace

// Oscillator aiding is normally sent only when the stamp of the offset has changed. A resend
// overrides that for a single epoch, so over the four epochs the count reads sent, sent, sent + 1,
// sent + 1.
TEST(LxReqSm, a_resend_sends_the_unchanged_oscillator_aiding_once_more) {
    Rig rig;
    rig.ToProcessing(rig.Periodic(1000));
    rig.sm->NewMeasurement(0);
    const int sent = rig.me.oscAidings;
    rig.sm->NewMeasurement(0);
    EXPECT_EQ(rig.me.oscAidings, sent) << "the offset's stamp did not change";
    rig.sm->ResendOscAiding();
    rig.sm->NewMeasurement(0);
    EXPECT_EQ(rig.me.oscAidings, sent + 1);
    rig.sm->NewMeasurement(0);
    EXPECT_EQ(rig.me.oscAidings, sent + 1) << "once";
}

// The flag is read before the record is handed in and again after the next epoch, in which the
// record is applied. A record of zeros is enough to set it.
TEST(LxReqSm, applied_acquisition_assistance_is_remembered) {
    Rig rig;
    rig.ToProcessing(rig.Periodic(1000));
    EXPECT_FALSE(rig.sm->AcqAsstReceived());
    LxAcqRecord acq = {};
    rig.sm->SetAsstAcq(acq);
    rig.sm->NewMeasurement(0);
    EXPECT_TRUE(rig.sm->AcqAsstReceived());
}

// Waking the receiver hands the chip its configuration first: the plan's
// reference clock with its tolerance as the drift bound and the second
// clock's uncertainty, the attenuation, the pad and the configuration's name.
TEST(LxReqSm, waking_configures_the_chip_from_the_settings) {
    const struct {
        uint32_t plan;
        uint32_t hz;
        uint16_t uncertaintyPpb;
    } plans[] = {{14, 26000000u, 100}, {32, 10000000u, 300}, {46, 10000000u, 500}};
    for (const auto& plan : plans) {
        SCOPED_TRACE(plan.plan);
        Rig rig;
        rig.settings.SetFreqPlan(plan.plan);
        rig.sm->StartRequest(rig.Periodic(1000));
        // The values are read before any on signal arrives, so the configuration has to be sent
        // while the machine is still waking. The drift bound is 2000 ppb for each of these plans,
        // while the second clock's uncertainty differs.
        EXPECT_EQ(rig.me.refClock.hz, plan.hz);
        EXPECT_EQ(rig.me.refClock.ppbA, 2000);
        EXPECT_EQ(rig.me.refClock.ppbB, plan.uncertaintyPpb);
    }
    Rig rig;
    rig.settings.SetFreqPlan(14);  // 26 MHz, 2 ppm
    rig.settings.SetRfGainDb(9);
    rig.settings.SetOptionA(3);
    rig.settings.SetName("reference handset");
    rig.settings.SetMode3(2, 0x11, 0x13);
    rig.sm->StartRequest(rig.Periodic(1000));
    // The three arguments of SetMode3 arrive in another order: the first becomes the word, and the
    // other two become a and b.
    EXPECT_EQ(rig.me.spare.a, 0x11);
    EXPECT_EQ(rig.me.spare.b, 0x13);
    EXPECT_EQ(rig.me.spare.word, 2u);
    EXPECT_EQ(rig.me.rfAtt, 9u);
    EXPECT_EQ(rig.me.padNum, 3u);
    EXPECT_EQ(rig.me.configText, "reference handset");
}

// The fix state of the sentences follows the power-mode manager: 0 ("D")
// while power save is not allowed, 1 ("F") once it is, for each epoch.
TEST(LxReqSm, the_fix_state_follows_the_power_mode_manager) {
    Rig rig;
    rig.links.fix.fixValid = 1;
    rig.ToProcessing(rig.Periodic(1000));
    rig.sm->NewMeasurement(0);
    EXPECT_EQ(rig.links.FixStatus().Report().fixState, 0u);
    // The new permission shows in the report of the following epoch. The last step takes the fix
    // away and expects the state to stay 1, so it depends on the permission and not on having a
    // fix.
    rig.sm->EnablePowerSave(1);
    rig.sm->NewMeasurement(0);
    EXPECT_EQ(rig.links.FixStatus().Report().fixState, 1u);
    rig.links.fix.fixValid = 0;
    rig.sm->NewMeasurement(0);
    EXPECT_EQ(rig.links.FixStatus().Report().fixState, 1u) << "allowed, without low power";
}

// A factory test's signal aiding is its own SV alone, flagged as a test
// signal (the machine's flag word with bit 14).
TEST(LxReqSm, a_factory_test_aids_the_chip_on_its_test_sv_only) {
    Rig rig;
    rig.ToProcessing(LxRequest::MakeFactTestReqDefault(5, 1, 1, 30, 1, OnStartCb, nullptr, 0));
    ASSERT_TRUE(rig.sm->IsFactoryTestActive());
    // No epoch has run yet: the single aiding is sent on activation. Exactly one entry shows that
    // no other SV is aided alongside.
    ASSERT_EQ(rig.me.sigAid.size(), 1u);
    EXPECT_EQ(rig.me.sigAid[0].svId, 5);
    // 14 is the flag word passed when the machine is built with its defaults, and 0x4000 is bit
    // 14, which together make 16398.
    EXPECT_EQ(rig.me.sigAid[0].flags, 14 | 0x4000);
}

// The chip's request for geofence data gets the time, the record's ten
// minutes of validity and the fences: here one, at the reference position.
TEST(LxReqSm, a_geofence_update_request_sends_the_on_chip_data) {
    Rig rig({}, true);
    rig.links.onChipPossible = true;
    rig.links.currentLms = 50000;
    rig.ToProcessing(LxRequest::MakeGeofenceReq(48.1, 11.5, 200.0, OnStartCb, nullptr, nullptr, 0));
    rig.sm->NewMeasurement(0);
    ASSERT_STREQ(rig.sm->StateName(), "onchippositioning");
    // The request only queues a signal, so nothing is sent until the pump runs.
    rig.sm->RequestGeofenceUpdate();
    rig.Run();
    ASSERT_EQ(rig.me.onChipSends, 1);
    EXPECT_EQ(rig.me.onChip.lms, 50000u);
    // Ten minutes are 600000 ms, so data sent at count 50000 is valid until 650000.
    EXPECT_EQ(rig.me.onChip.validUntilLms, 50000u + 600000u);
    EXPECT_EQ(rig.me.onChip.breadcrumbIntervalMs, 0u) << "no breadcrumb request";
    ASSERT_EQ(rig.me.onChip.fenceCount, 1u);
    EXPECT_DOUBLE_EQ(rig.me.onChip.fences[0].radiusM, 200.0);
    EXPECT_EQ(rig.me.onChip.svCount, 0u) << "no ephemerides";
}
