/*
 * Runs of a frequency measurement are driven through a state machine from request to result, with
 * doubles for the measurement engine, the requester and the host. A normal run asks the host for
 * its frequency, measures once the host answers with status 1, queries the host after the
 * measurement, and reports once the host answers again. Timeouts, cancellation and a host without
 * a callback leave that path early, yet the run still reports a result and returns to Idle. Time
 * moves only when a test sets the host clock and runs the event pump.
 */
#include "engine/assistance/LxPeCntinMgr.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/assistance/tests/TestEngine.h"
#include "engine/assistance/tests/TimeDoubles.h"
#include "engine/frame/LxPeCallbacks.h"

namespace {

// Stands for the requester and keeps results and forwarded frequency records apart, so a test can
// count both.
class FakeReqSm : public LxPeCntinReport {
  public:
    void SetCntinMeas(int32_t status, double offset, double uncertainty) override {
        results.push_back({status, offset, uncertainty});
    }
    void DispatchFreqUpdate(const LxFreqStatus& record) override {
        freqUpdates.push_back(record.status);
    }
    struct Result {
        int32_t status;
        double offset, uncertainty;
    };
    std::vector<Result> results;
    std::vector<uint32_t> freqUpdates;
};

class FakeCallbacks : public RecordingEngineHost {
  public:
    int OnFreqUpdate(uint32_t code) override {
        // The code is noted even when the host counts as not installed, so a test can still see
        // that LX_FREQ_OFF was sent. The return value is what tells the manager that nobody took
        // the call.
        codes.push_back(static_cast<int32_t>(code));
        return installed ? 1 : 0;
    }
    bool installed = true;
    std::vector<int32_t> codes;
};

class CntinTest : public ::testing::Test {
  protected:
    // The order matters: the host clock is set, the engine takes it over, and then the pump lets
    // expired timers act on the new time.
    void RunAt(uint32_t ms) {
        engine.host.nowMs = ms;
        engine.utils.UpdateTimeMs();
        pump.Run(nullptr, nullptr);
    }
    // The argument order differs from the record's field order, which is offset, uncertainty,
    // status, flags. The record is a member, so the pointer handed over stays valid after the
    // call.
    void Host(uint32_t status, uint32_t flags = 0, int32_t offset = 0, uint32_t unc = 0) {
        record = LxFreqStatus{offset, unc, status, flags};
        cntin.OnFreqStatus(&record);
    }
    bool Idle() { return cntin.IsIn(LxState<LxPeCntinMgr, &LxPeCntinMgr::Idle>) != 0; }

    RecordingEngine engine;
    LxHsmEventPump pump;
    FakeMeasEng me;
    FakeReqSm req;
    FakeCallbacks host;
    LxFreqStatus record;
    // Declared last because it takes the addresses of the pump and the doubles, which must outlive
    // it.
    LxPeCntinMgr cntin{&pump, &me, &req, &host};
};

// The measurement engine sees 1 for start and 0 for stop. The stop comes with the measurement,
// before the host has answered the query, and the result goes out after that answer.
TEST_F(CntinTest, a_complete_run_reports_the_measured_offset) {
    EXPECT_TRUE(Idle());
    cntin.StartCntin();
    Host(1);
    EXPECT_EQ(me.cntin, std::vector<int>{1});
    cntin.SetCntinMeas(LX_CNTIN_OK, 2.5e-8, 1e-9);
    EXPECT_EQ(me.cntin, (std::vector<int>{1, 0}));
    Host(2, 0);
    ASSERT_EQ(req.results.size(), 1u);
    EXPECT_EQ(req.results[0].status, LX_CNTIN_OK);
    EXPECT_DOUBLE_EQ(req.results[0].offset, 2.5e-8);
    EXPECT_EQ(host.codes, (std::vector<int32_t>{LX_FREQ_REQUEST, LX_FREQ_QUERY, LX_FREQ_OFF}));
    EXPECT_TRUE(Idle());
    // Status 0 shows that no result is left over to disturb the next run.
    EXPECT_EQ(cntin.GetStoredStatus(), 0);
}

// One pump pass a millisecond later is enough to end the run; it does not wait for the 4500 ms
// measurement limit.
TEST_F(CntinTest, host_without_frequency_callback_ends_the_run_as_user_dead) {
    host.installed = false;
    RunAt(1000);
    cntin.StartCntin();
    RunAt(1001);
    ASSERT_EQ(req.results.size(), 1u);
    EXPECT_EQ(req.results[0].status, LX_CNTIN_USER_DEAD);
    EXPECT_EQ(host.codes.back(), LX_FREQ_OFF);
    EXPECT_TRUE(Idle());
}

// The limit is exclusive: at 5500 ms, exactly 4500 after the start, the run still waits, and at
// 5501 it ends and stops the measurement.
TEST_F(CntinTest, no_measurement_within_4500_ms_ends_with_no_input) {
    RunAt(1000);
    cntin.StartCntin();
    Host(1);
    RunAt(1000 + 4500);
    EXPECT_TRUE(req.results.empty());
    RunAt(1000 + 4501);
    ASSERT_EQ(req.results.size(), 1u);
    EXPECT_EQ(req.results[0].status, LX_CNTIN_NO_INPUT);
    EXPECT_EQ(me.cntin, (std::vector<int>{1, 0}));
    EXPECT_TRUE(Idle());
}

// Answer 4 to the first request brings a frequency record with it, so the run ends well without
// measuring and the record is passed on once. Answer 3 is a refusal and passes nothing on.
TEST_F(CntinTest, host_answers_end_the_run_by_table) {
    struct Case {
        uint32_t startStatus;  // answer to the frequency request
        int32_t result;
        size_t freqUpdates;
    };
    const Case cases[] = {{4, LX_CNTIN_OK, 1}, {3, LX_CNTIN_USER_CANCEL, 0}};
    for (const Case& c : cases) {
        FakeReqSm r;
        FakeCallbacks h;
        LxHsmEventPump p;
        LxPeCntinMgr m(&p, &me, &r, &h);
        m.StartCntin();
        LxFreqStatus answer{40, 3, c.startStatus, 0};
        m.OnFreqStatus(&answer);
        ASSERT_EQ(r.results.size(), 1u);
        EXPECT_EQ(r.results[0].status, c.result);
        EXPECT_EQ(r.freqUpdates.size(), c.freqUpdates);
        EXPECT_EQ(h.codes.back(), LX_FREQ_OFF);
    }
    // A stop request cancels a run; a host stop flag while measuring too.
    cntin.StartCntin();
    cntin.StopCntin();
    ASSERT_EQ(req.results.size(), 1u);
    EXPECT_EQ(req.results[0].status, LX_CNTIN_USER_CANCEL);
    cntin.StartCntin();
    Host(1);
    // A repeated status 1 without flags changes nothing while measuring; with flag 0x2 the same
    // status cancels the run.
    Host(1, 0);
    EXPECT_EQ(req.results.size(), 1u);
    Host(1, 0x2);
    ASSERT_EQ(req.results.size(), 2u);
    EXPECT_EQ(req.results[1].status, LX_CNTIN_USER_CANCEL);
    EXPECT_TRUE(Idle());
}

// What the flags word means depends on the status. The age 6 is binary 110 and so contains 0x2,
// which would cancel the run if it came with status 1.
TEST_F(CntinTest, a_reference_offsets_age_is_not_read_as_the_hosts_stop_bits) {
    cntin.StartCntin();
    Host(1);
    // A reference offset of kind 4 arriving while the measurement runs,
    // 6 s old: its age word holds bits 1 and 2.
    Host(4, 6, 40, 3);
    EXPECT_TRUE(req.results.empty()) << "the measurement goes on";
    cntin.SetCntinMeas(LX_CNTIN_OK, 1e-8, 1e-9);
    // After the measurement, an answer of kind 4 completes the run just as status 2 does in the
    // normal case.
    Host(4, 6, 40, 3);
    ASSERT_EQ(req.results.size(), 1u);
    EXPECT_EQ(req.results[0].status, LX_CNTIN_OK);
}

// The first measurement is held until the host answers, and a later one must not overwrite it,
// hence 1e-8 and not 9e-8.
TEST_F(CntinTest, second_result_while_one_is_pending_is_ignored) {
    cntin.StartCntin();
    Host(1);
    cntin.SetCntinMeas(LX_CNTIN_OK, 1e-8, 1e-9);
    cntin.SetCntinMeas(LX_CNTIN_OK, 9e-8, 1e-9);
    Host(2, 0);
    ASSERT_EQ(req.results.size(), 1u);
    EXPECT_DOUBLE_EQ(req.results[0].offset, 1e-8);
}

TEST_F(CntinTest, a_run_ended_abnormally_does_not_block_the_next_result) {
    RunAt(1000);
    cntin.StartCntin();
    Host(1);
    cntin.SetCntinMeas(LX_CNTIN_OK, 1e-8, 1e-9);
    // The host never answers the query: the stop phase times out.
    RunAt(1000 + 2001);
    ASSERT_EQ(req.results.size(), 1u);
    EXPECT_EQ(req.results[0].status, LX_CNTIN_USER_DEAD);
    EXPECT_TRUE(Idle());
    EXPECT_EQ(cntin.GetStoredStatus(), 0);

    // Had the abandoned measurement stayed pending, the rule that ignores a second result would
    // swallow this one.
    cntin.StartCntin();
    Host(1);
    cntin.SetCntinMeas(LX_CNTIN_OK, 3e-8, 1e-9);
    Host(2, 0);
    ASSERT_EQ(req.results.size(), 2u);
    EXPECT_EQ(req.results[1].status, LX_CNTIN_OK);
    EXPECT_DOUBLE_EQ(req.results[1].offset, 3e-8);
}

// The host's frequency callback behind the real host adapter: it notes
// whether the adapter's log line for the call was already written.
struct FrequencyHost {
    RecordingEngineHost* log = nullptr;
    std::vector<uint32_t> codes;
    bool loggedBeforeCall = false;
};
// The callback is a plain function pointer with no context of its own, so it finds the current
// host through this global.
FrequencyHost* g_frequencyHost = nullptr;

void HostFreqUpdate(LxEngine*, uint32_t code) {
    g_frequencyHost->codes.push_back(code);
    // During the nth call n - 1 lines must exist, one for each call before it. On the second call
    // that is one line; two would mean the adapter logged before calling.
    if (g_frequencyHost->log->CountLogged("CNTIN:CbOnFreqUpdate(") !=
        g_frequencyHost->codes.size() - 1) {
        g_frequencyHost->loggedBeforeCall = true;
    }
}

// Each frequency call of a run is logged once, by the host adapter, after the
// host was called; a host without the callback gets no line.
TEST(LxPeCntinMgr, each_host_frequency_call_is_logged_once_after_the_call) {
    struct Case {
        bool installed;
        size_t linesPerCode;
    };
    const Case cases[] = {{true, 1}, {false, 0}};
    for (const Case& c : cases) {
        RecordingEngine engine;
        FrequencyHost host;
        host.log = &engine.host;
        g_frequencyHost = &host;
        LxPeCallbacks adapter(nullptr, LxEngineCreateCallbacks{});
        adapter.SetOnFreqUpdate(c.installed ? &HostFreqUpdate : nullptr);
        LxHsmEventPump pump;
        FakeMeasEng me;
        FakeReqSm req;
        LxPeCntinMgr cntin(&pump, &me, &req, adapter.HostServices());

        cntin.StartCntin();
        LxFreqStatus started{0, 0, 1, 0};
        cntin.OnFreqStatus(&started);
        cntin.SetCntinMeas(LX_CNTIN_OK, 2.5e-8, 1e-9);
        LxFreqStatus stopped{0, 0, 2, 0};
        cntin.OnFreqStatus(&stopped);

        for (const char* name : {"LX_FREQ_REQUEST", "LX_FREQ_QUERY", "LX_FREQ_OFF"}) {
            // The closing bracket and line end in the searched text make the whole code name
            // match.
            EXPECT_EQ(engine.host.CountLogged(std::string("CNTIN:CbOnFreqUpdate(") + name + ")\n"),
                      c.linesPerCode)
                << name << (c.installed ? "" : " without a callback");
        }
        EXPECT_EQ(host.codes.size(), c.installed ? 3u : 0u);
        EXPECT_FALSE(host.loggedBeforeCall);
        // The host is local to this round, so the pointer is cleared before it goes out of scope.
        g_frequencyHost = nullptr;
    }
}

}  // namespace
