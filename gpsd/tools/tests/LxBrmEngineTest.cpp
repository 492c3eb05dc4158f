/*
 * Runs jobs loaded from XML text through the single LxBrmEngine instance and checks the sentences,
 * requests, engine calls and stop callbacks they produce. Nothing advances by itself: the runner
 * posts events into the callbacks' pending list, and a test takes them out and runs them, so each
 * step can be examined on its own. BrmFixture puts a fake request maker behind the runner and
 * plays the engine's busy state with a flag, while BrmFactoryFixture builds real requests whose
 * callbacks the test calls by hand. Hooks are plain functions and report into globals, so SetUp
 * clears those and TearDown detaches what the instance would otherwise keep pointing to.
 */
#include "gpsd/tools/LxBrmEngine.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <atomic>

#include <csignal>
#include <string>
#include <vector>

#include "gpsd/tests/EngineDouble.h"
#include "gpsd/tools/LxToolsRequestMaker.h"
#include "gpsd/tools/tests/ToolsTestSupport.h"

namespace lxtools {
namespace {

using testing::InRoot;

std::vector<std::string> g_sentences;
int g_stopped = 0;

// Copies the sentence by its given length, so the stored text outlives the call and no terminator
// is relied on.
void Hook(LxRequest*, const char* sentence, int length) {
    g_sentences.emplace_back(sentence, static_cast<size_t>(length));
}
void OnStopped(int) {
    ++g_stopped;
}

// Only the engine state matters to the runner.
class FakeTools : public LxTools {
  public:
    void Release(int) override {}
    int StartBrm(const char*, const char*, const char*, LxToolsCbOnJobStopped) override {
        return 0;
    }
    int Irm(const char*, void*) override { return 0; }
    void SetEngine(LxEngine*) override {}
    void OnEngineStarted() override {}
    void OnEngineStopped(int) override {}
    // Stands for the engine being busy: Maker sets the flag when it accepts a request, and Drive
    // or the test clears it to play the engine's stop.
    bool EngineRunning() const override { return running; }
    bool running = false;
};

class Maker : public ILxBrmRequestMaker {
  public:
    bool MakeAndStart(const LxBrmRequest& request) override {
        // The type is noted before the decision, so a refused request shows up in `types` as well;
        // a test can tell "asked and refused" from "not asked".
        types.push_back(request.type);
        // With refuseAfter = 1 the first request passes (0 >= 1 is false) and the second is
        // refused (1 >= 1). Refusals leave `made` and the running flag as they were.
        if (request.type == 8 || request.type < 0 || made >= refuseAfter) {
            return false;
        }
        ++made;
        tools->running = true;
        return true;
    }
    FakeTools* tools = nullptr;
    std::vector<int> types;
    int made = 0;
    // Far above the number of requests the jobs here make, so a test that wants a refusal has to
    // lower it.
    int refuseAfter = 1000;
};

class BrmFixture : public ::testing::Test {
  protected:
    // The runner is one instance shared by the tests, so configuration, log target, collaborators
    // and hook are set afresh before each of them.
    void SetUp() override {
        g_sentences.clear();
        g_stopped = 0;
        LxToolsResetConfig();
        LxToolsSetLogTarget(&callbacks);
        maker.tools = &tools;
        brm.Attach(&engine, &maker, &tools);
        brm.SetNmeaHook(&Hook);
        brm.Init(callbacks, nullptr);
    }
    // The instance outlives the fixture's members; without this it would keep pointers to a
    // destroyed engine, maker and tools, and the log would go to destroyed callbacks.
    void TearDown() override {
        brm.Attach(nullptr, nullptr, nullptr);
        brm.SetNmeaHook(nullptr);
        LxToolsSetLogTarget(nullptr);
    }
    void Load(const std::string& body) {
        const std::string text = InRoot(body);
        // Error reports are kept off standard output while loading; the console is put back
        // afterwards because the setting is global.
        LxXmlSetConsole(nullptr);
        ASSERT_EQ(brm.LoadJob("cfg.xml", text.c_str(), "JOB"), 0);
        LxXmlSetConsole(stdout);
    }
    // Delivers pending events; the engine stops after each event while
    // requests run, as if every request ended at once.
    void Drive(int limit = 200) {
        // The limit keeps a job that goes on posting events from hanging the test; the counts
        // checked afterwards would then show the difference.
        for (int i = 0; i < limit && !callbacks.pending.empty(); ++i) {
            // The event is copied out and removed before it runs, since running it may append to
            // the same vector and move its elements.
            auto event = callbacks.pending.front();
            callbacks.pending.erase(callbacks.pending.begin());
            event();
            if (tools.running) {
                // The flag has to fall before Poke, so that the runner finds the engine idle when
                // it looks and can move on to the next step.
                tools.running = false;
                brm.Poke();
            }
        }
    }
    std::vector<std::string> Starts() const {
        std::vector<std::string> out;
        for (const std::string& s : g_sentences) {
            if (s.rfind("$PLXOR,0,BRM,START,", 0) == 0) {
                // The prefix is 19 characters long, so "$PLXOR,0,BRM,START,JOB,1,2,A,1,1*.." gives
                // "JOB,1,2,A,1,1", without the checksum.
                out.push_back(s.substr(19, s.find('*') - 19));
            }
        }
        return out;
    }

    testing::RecordingCallbacks callbacks;
    velmora::testing::RecordingEngine engine;
    FakeTools tools;
    Maker maker;
    LxBrmEngine& brm = LxBrmEngine::Instance();
};

// The fields after START are job, loop, loops, task, iteration and repeats. Two loops of one A and
// three B iterations make 2 * (1 + 3) = 8 announcements, with the iteration count starting again
// at 1 in the second loop.
TEST_F(BrmFixture, loops_and_repeats_announce_every_iteration_then_stop_once) {
    Load(
        "<job Id=\"JOB\" Repeat=\"2\"><task Id=\"A\"><req_cntin/></task>"
        "<task Id=\"B\" Repeat=\"3\"><req_pos_single/></task></job>");
    brm.Start(&OnStopped);
    // The job counts as running as soon as Start returns, before its first event has been
    // delivered.
    EXPECT_TRUE(brm.IsRunning());
    Drive();
    const std::vector<std::string> once = {"JOB,1,2,A,1,1", "JOB,1,2,B,1,3", "JOB,1,2,B,2,3",
                                           "JOB,1,2,B,3,3", "JOB,2,2,A,1,1", "JOB,2,2,B,1,3",
                                           "JOB,2,2,B,2,3", "JOB,2,2,B,3,3"};
    EXPECT_EQ(Starts(), once);
    ASSERT_FALSE(g_sentences.empty());
    // 00 is the real checksum of this body: P, O and R occur twice and cancel, as do two of the
    // three commas, and the remaining L, X, comma, 0, B, M, S and T also XOR to zero.
    EXPECT_EQ(g_sentences.back(), "$PLXOR,0,BRM,STOP*00\r\n");
    int stops = 0;
    for (const std::string& s : g_sentences) {
        stops += s.rfind("$PLXOR,0,BRM,STOP", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(g_stopped, 1);
    EXPECT_FALSE(brm.IsRunning());
    // The last iteration of B is logged once in each of the two loops.
    EXPECT_EQ(callbacks.Count("---TASK---<JOB-B>---TASK---|3 of 3|"), 2);
}

TEST(LxBrmEngine, sentences_carry_the_xor_of_their_body) {
    char out[32];
    ASSERT_TRUE(LxBrmCompleteSentence("$PLXOR,0,BRM,STOP", out, sizeof(out)));
    uint8_t sum = 0;
    // The sum starts behind the '$', which is not part of the checksummed body.
    for (const char* p = "PLXOR,0,BRM,STOP"; *p != '\0'; ++p) {
        sum ^= static_cast<uint8_t>(*p);
    }
    char expected[32];
    snprintf(expected, sizeof(expected), "$PLXOR,0,BRM,STOP*%02X\r\n", sum);
    EXPECT_STREQ(out, expected);
    // The 17 characters of the body alone exceed this buffer; the complete sentence needs 17 + 5 +
    // 1 = 23 bytes with checksum, line end and terminator.
    char small[10];
    EXPECT_FALSE(LxBrmCompleteSentence("$PLXOR,0,BRM,STOP", small, sizeof(small)));
}

// The second request of task A is refused, which ends the whole job: the third one is not asked
// for, B is not announced, and the stop callback still comes once.
TEST_F(BrmFixture, a_request_that_cannot_be_made_ends_the_job) {
    Load(
        "<job Id=\"JOB\"><task Id=\"A\"><req_cntin/><req_cntin/><req_cntin/></task>"
        "<task Id=\"B\"><req_cntin/></task></job>");
    maker.refuseAfter = 1;
    brm.Start(&OnStopped);
    Drive();
    EXPECT_EQ(maker.types, (std::vector<int>{4, 4}));
    EXPECT_EQ(Starts(), (std::vector<std::string>{"JOB,1,1,A,1,1"}));
    EXPECT_EQ(g_stopped, 1);
}

// Atomic because the benchmark may count on a thread other than the one that reads the result.
std::atomic<int> g_benchRuns{0};
void FakeBenchmark() {
    ++g_benchRuns;
}

TEST_F(BrmFixture, a_bench_task_runs_off_the_main_thread_and_its_end_goes_on) {
    Load(
        "<job Id=\"JOB\"><task Id=\"A\"><req_bench/></task><task Id=\"B\"><req_cntin/></task>"
        "</job>");
    g_benchRuns = 0;
    brm.SetBenchmark(&FakeBenchmark);
    brm.Start(&OnStopped);
    // One event is run by hand instead of through Drive, because the benchmark has to be joined
    // before the pending list is looked at.
    callbacks.pending.front()();
    callbacks.pending.erase(callbacks.pending.begin());
    // The main thread returned at once; the benchmark's end posts the event.
    brm.JoinBenchmark();
    // After the join the count is final and the event posted by the benchmark's end is in the
    // list, so neither check depends on timing.
    EXPECT_EQ(g_benchRuns, 1);
    ASSERT_EQ(callbacks.pending.size(), 1u);
    Drive();
    // The instance keeps the function pointer across tests, so it is taken back here.
    brm.SetBenchmark(nullptr);
    EXPECT_EQ(Starts(), (std::vector<std::string>{"JOB,1,1,A,1,1", "JOB,1,1,B,1,1"}));
    EXPECT_EQ(g_stopped, 1);
}

TEST_F(BrmFixture, assistance_reaches_the_engine_and_a_second_start_is_refused) {
    Load(
        "<job Id=\"JOB\"><task Id=\"A\"><asst><pos Lat=\"10\" Lon=\"20\" AgeSec=\"3\"/></asst>"
        "<asst><gps_time WeekNum=\"1\" TowMs=\"5\"/></asst><req_cntin/></task></job>");
    brm.Start(&OnStopped);
    // The refused start logs one error and leaves the running job alone: its assistance still
    // arrives and OnStopped is called once, not twice.
    brm.Start(&OnStopped);
    EXPECT_EQ(callbacks.Count("ERROR: Couldn't start new BRM job, BRM is already running"), 1);
    Drive();
    EXPECT_EQ(engine.position[0], 10.0);
    // No attribute gives this value; it is the horAcc default of a loaded position entry.
    EXPECT_EQ(engine.position[3], 10000.0);
    // WeekNum 1 is 7 * 86400 * 1000 = 604800000 ms, to which TowMs adds 5.
    EXPECT_EQ(engine.time_offset_ms, 604800000ULL + 5);
    EXPECT_EQ(engine.time_uncertainty_ms, 1000u);
    EXPECT_EQ(g_stopped, 1);
}

TEST_F(BrmFixture, a_frequency_entry_reaches_the_engine_with_its_age) {
    Load(
        "<job Id=\"JOB\"><task Id=\"A\"><asst><freq offst_ppb=\"-150\" unc_ppb=\"30\" "
        "offst_age_sec=\"6\"/></asst><req_cntin/></task></job>");
    brm.Start(&OnStopped);
    Drive();
    // Offset and uncertainty pass through unscaled and with their sign; the status 4 matches the
    // freqSource that the loader gives a `freq` entry.
    EXPECT_EQ(engine.freq.offset, -150);
    EXPECT_EQ(engine.freq.uncertainty, 30u);
    EXPECT_EQ(engine.freq.status, 4u);
    EXPECT_EQ(engine.freq.flags, 6u) << "the age word";
    EXPECT_EQ(engine.freq.driftPpbPerYear, 0u) << "a job names no drift rate";
}

TEST_F(BrmFixture, a_stop_request_ends_the_job_after_the_engine_stopped) {
    Load("<job Id=\"JOB\" Repeat=\"5\"><task Id=\"A\"><req_cntin/></task></job>");
    brm.Start(&OnStopped);
    callbacks.pending.front()();
    // Dropping what is pending leaves the job with its request in progress, the state in which the
    // stop has to arrive.
    callbacks.pending.clear();
    ASSERT_TRUE(tools.running);
    brm.RequestStop();
    EXPECT_EQ(engine.calls.back(), "StopAllRequests(0)");
    // RequestStop only asked the engine to stop; the test now plays the engine having done so and
    // wakes the runner. Of the five loops one start sentence remains.
    tools.running = false;
    brm.Poke();
    Drive();
    EXPECT_EQ(Starts().size(), 1u);
    EXPECT_EQ(g_stopped, 1);
}

}  // namespace
}  // namespace lxtools

namespace lxtools {
namespace {

// The engine's factory, keeping every request for the test to release.
class KeptRequests : public ILxIrmRequestMaker {
  public:
    // The requests live as long as the factory, so a test can still call callbacks of earlier
    // requests after making later ones.
    ~KeptRequests() override {
        for (LxRequest* request : made) {
            LxRequest::Destroy(request);
        }
    }
    LxRequest* Make(const LxIrmRequestSpec& spec) override {
        LxRequest* request = real.Make(spec);
        // A request the real factory could not make is passed on as null and not kept, so `made`
        // holds valid pointers.
        if (request != nullptr) {
            made.push_back(request);
        }
        return request;
    }
    LxToolsRequestMaker real;
    std::vector<LxRequest*> made;
};

int g_responses = 0;
int g_factTests = 0;
int g_posRequests = 0;
std::vector<bool> g_sentenceHasRequest;
void ResponseHook(LxRequest*, const LxPeFixReport*) {
    ++g_responses;
}
void FactTestHook(LxRequest*, const LxPeFactTestResult*) {
    ++g_factTests;
}
void PosRequestHook() {
    ++g_posRequests;
}
void NmeaHook(LxRequest* request, const char* sentence, int length) {
    g_sentenceHasRequest.push_back(request != nullptr);
    // Passing the sentence on keeps g_sentences filled for this fixture too.
    Hook(request, sentence, length);
}

class StreamCallbacks : public testing::RecordingCallbacks {
  public:
    int NmeaOpen(const char* name) override {
        opened.emplace_back(name);
        // A fixed stream number that tests find again in the written text ("7:$GPGGA") and in the
        // list of closed streams.
        return 7;
    }
    void NmeaClose(int stream) override { closed.push_back(stream); }
    void NmeaWrite(int stream, const char* sentence, int length) override {
        written.push_back(std::to_string(stream) + ":" + std::string(sentence, length));
    }
    std::vector<std::string> opened;
    std::vector<int> closed;
    std::vector<std::string> written;
};

class BrmFactoryFixture : public BrmFixture {
  protected:
    void SetUp() override {
        // The base goes first, because it attaches the fake maker and its own callbacks; the calls
        // below then replace them with the real adapter and the stream-recording callbacks.
        BrmFixture::SetUp();
        g_responses = g_factTests = g_posRequests = 0;
        g_sentenceHasRequest.clear();
        LxToolsSetLogTarget(&streams);
        brm.Init(streams, nullptr);
        brm.Attach(&engine, &adapter, &tools);
        brm.RegisterHooks(&ResponseHook, &NmeaHook, &FactTestHook, &PosRequestHook);
    }
    void TearDown() override {
        brm.RegisterHooks(nullptr, nullptr, nullptr, nullptr);
        BrmFixture::TearDown();
    }
    void LoadJob(const std::string& body) {
        const std::string text = InRoot(body);
        LxXmlSetConsole(nullptr);
        ASSERT_EQ(brm.LoadJob("cfg.xml", text.c_str(), "JOB"), 0);
        LxXmlSetConsole(stdout);
    }
    // Unlike Drive, this runs a single event and does not poke the runner, so a started request
    // stays open until the test calls its onStop.
    void DeliverOne() {
        ASSERT_FALSE(streams.pending.empty());
        auto event = streams.pending.front();
        streams.pending.erase(streams.pending.begin());
        event();
    }
    StreamCallbacks streams;
    KeptRequests factory;
    // Declared after the factory it refers to, so it is built later and destroyed earlier.
    LxBrmRequestFactory adapter{factory, LxBrmEngine::Instance()};
};

TEST_F(BrmFactoryFixture, a_single_request_times_out_after_its_timeout_attribute) {
    LoadJob(
        "<job Id=\"JOB\"><task Id=\"A\"><req_pos_single acc=\"50\" Timeout=\"120\"/>"
        "<req_meas_single Timeout=\"30\"/><req_pos_single/></task></job>");
    brm.Start(&OnStopped);
    // The third request has no Timeout attribute and gets 0.
    const int16_t expected[] = {120, 30, 0};
    for (size_t i = 0; i < 3; ++i) {
        DeliverOne();
        ASSERT_EQ(factory.made.size(), i + 1);
        LxRequest* request = factory.made[i];
        EXPECT_EQ(request->timeoutSec, expected[i]) << i;
        // The test plays the engine here: status 0 reports a good start, and the following stop
        // ends the request before the next event is delivered.
        request->onStart(request, 0);
        request->onStop(request, 0);
    }
    while (!streams.pending.empty()) {
        DeliverOne();
    }
    EXPECT_FALSE(brm.IsRunning()) << "the job ended with its requests";
    EXPECT_EQ(streams.Count("BRM: LxRequest::MakePosReqSingle(120, 50, 0)"), 1);
}

// A task's requests overlap: each waits for the previous one's onStart, not for its end. The first
// three are left open on purpose, so that the fourth meets full slots.
TEST_F(BrmFactoryFixture, requests_start_one_per_event_and_a_fourth_finds_no_slot) {
    LoadJob(
        "<job Id=\"JOB\"><task Id=\"A\">"
        "<req_pos Period=\"2000\" acc=\"30\" FixCount=\"4\" GsvRate=\"3\"/>"
        "<req_ftest Prn=\"5\" LX_FACT_TEST_ITEMS=\"LX_FACT_TEST_CN0\"/>"
        "<req_lxl_data Data=\"LX_GPS_DATA_NAV\"/><req_asst/></task></job>");
    brm.Start(&OnStopped);
    DeliverOne();
    ASSERT_EQ(factory.made.size(), 1u);
    EXPECT_TRUE(streams.pending.empty()) << "the next request waits for the start";
    LxRequest* pos = factory.made[0];
    EXPECT_EQ(pos->kind, LX_REQ_PERIODIC);
    EXPECT_EQ(pos->periodMs, 2000u);
    EXPECT_EQ(pos->gsvRateDivider, 3);
    EXPECT_EQ(pos->stopAfterDueFixes, 4);
    EXPECT_EQ(g_posRequests, 1);
    EXPECT_EQ(engine.calls.back(), "StartRequest(1)");
    EXPECT_EQ(streams.Count("BRM: LxRequest::MakePosReqPeriodic(2000, "), 1);

    pos->onStart(pos, 0);
    // The stream is opened by the successful start, not when the request is made.
    EXPECT_EQ(streams.opened, (std::vector<std::string>{"req_brm"}));
    DeliverOne();
    ASSERT_EQ(factory.made.size(), 2u);
    LxRequest* test = factory.made[1];
    EXPECT_EQ(test->kind, LX_REQ_FACTORY_TEST);
    EXPECT_EQ(test->itemCount, 1u);
    test->onStart(test, 0);
    DeliverOne();
    ASSERT_EQ(factory.made.size(), 3u);
    EXPECT_EQ(factory.made[2]->kind, LX_REQ_QUERY_GPS_DATA);
    EXPECT_EQ(factory.made[2]->dataMask, 1u);

    // The request callbacks reach the stream and the hooks.
    pos->onNmea(pos, "$GPGGA", 6);
    EXPECT_EQ(streams.written, (std::vector<std::string>{"7:$GPGGA"}));
    EXPECT_EQ(g_sentenceHasRequest.back(), true);
    // The hooks count calls without looking at the report, so null is enough here.
    pos->onResponse(pos, nullptr);
    test->onFactTest(test, nullptr);
    EXPECT_EQ(g_responses, 1);
    EXPECT_EQ(g_factTests, 1);

    // Three requests hold the three slots: the fourth is not made and the job ends.
    factory.made[2]->onStart(factory.made[2], 0);
    DeliverOne();
    EXPECT_EQ(factory.made.size(), 3u);
    EXPECT_EQ(streams.Count("ERROR: Couldn't create Nmea Stream 'req_brm'"), 1);
    // Nothing in this fixture raises the fake tools' running flag, so the engine counts as idle
    // although three requests have not reported their stop.
    EXPECT_EQ(g_stopped, 1) << "the last request failed and the engine is idle";
    ASSERT_FALSE(g_sentences.empty());
    EXPECT_EQ(g_sentences.back().rfind("$PLXOR,0,BRM,STOP*", 0), 0u);
    // A stop that arrives after the job's end still closes the request's stream.
    pos->onStop(pos, 0);
    EXPECT_EQ(streams.closed, (std::vector<int>{7}));
}

TEST_F(BrmFactoryFixture, a_failed_start_is_logged_and_the_job_goes_on) {
    LoadJob("<job Id=\"JOB\"><task Id=\"A\"><req_cntin/><req_cntin/></task></job>");
    brm.Start(&OnStopped);
    DeliverOne();
    ASSERT_EQ(factory.made.size(), 1u);
    // A non-zero start status is logged and opens no stream, yet the next request follows; a
    // request that cannot be made at all ends the job instead.
    factory.made[0]->onStart(factory.made[0], 3);
    EXPECT_EQ(streams.Count("ERROR: BRM: LxRequest::OnStart(3)"), 1);
    EXPECT_TRUE(streams.opened.empty());
    DeliverOne();
    EXPECT_EQ(factory.made.size(), 2u);
}

}  // namespace
}  // namespace lxtools

namespace lxtools {
namespace {

// The job body is an ordinary one, so the effect hangs on the job's id. EXPECT_EXIT runs the block
// in a child process, and its final exit(0) is a result the predicate rejects, so a job that does
// not crash fails the test.
TEST_F(BrmFixture, crash_and_stack_jobs_end_the_process) {
    for (const char* id : {"CRASH", "STACK"}) {
        EXPECT_EXIT(
            {
                const std::string text = InRoot(std::string("<job Id=\"") + id +
                                                "\"><task Id=\"A\"><req_cntin/></task></job>");
                LxXmlSetConsole(nullptr);
                brm.LoadJob("cfg.xml", text.c_str(), id);
                brm.Start(&OnStopped);
                Drive();
                exit(0);
            },
            // Killed by the signal, or ended by a sanitizer's handler of it
            // (an exit code, or an abort when the sanitizer aborts on error).
            [](int status) {
                return (WIFSIGNALED(status) &&
                        (WTERMSIG(status) == SIGSEGV || WTERMSIG(status) == SIGABRT)) ||
                       (WIFEXITED(status) && WEXITSTATUS(status) != 0);
            },
            "")
            << id;
    }
}

}  // namespace
}  // namespace lxtools
