/*
 * Drives the aiding logic through Start, OnSuplAid and Stop, and checks which SUPL sessions it
 * begins or aborts and which timers it arms. Sessions begin in a real SUPL engine but get no data
 * connection, so each test plays the result itself by calling OnSuplAid with the bits that
 * arrived. Time moves only when a test changes the clock variable, and a timer expires only when a
 * test fires it, so waits can be compared exactly. Configuration, log backend and clock are
 * process-wide: SetUp prepares them before each test, and a case that needs other values writes
 * them before its Start.
 */
#include "gpsd/GpsHalAiding.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsXtraInterfaceImpl.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/LbsConfig.h"
#include "gpsd/LxGpsdInterface.h"
#include "gpsd/SuplConfig.h"
#include "gpsd/supl/LxSuplHalAndroid.h"
#include "gpsd/tests/EngineDouble.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "ipc/IpcHost.h"
#include "supl/engine/LxSupl10Mgr.h"
#include "supl/engine/LxSuplConv.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

using testing::RecordingBackend;

uint32_t g_now_ms = 0;
uint32_t Now() {
    return g_now_ms;
}

// Keeps each armed timer with the name it had when armed.
class RecordingTimers : public ITimerManager {
  public:
    struct Armed {
        std::string name;
        int ms;
        ITimerEvents* handler;
    };
    int32_t Arm(ITimerEvents* handler, int ms) override {
        // The cast is unchecked, so whatever is armed here must be an LxPlatfTimer. The name is
        // copied into a string, which keeps it even if the timer is renamed later.
        armed.push_back({static_cast<LxPlatfTimer*>(handler)->GetName(), ms, handler});
        return next_handle++;
    }
    // Only counts. The entry stays in the armed list, so a test sees a cancelled timer through
    // this counter and not through a shorter list.
    int Disarm(int32_t) override {
        ++disarms;
        return 0;
    }
    // Lets the last armed timer expire.
    void Fire() { armed.back().handler->OnTimeout(); }
    // A history in arming order that never shrinks, not the set of running timers. Fire takes the
    // last entry and needs at least one.
    std::vector<Armed> armed;
    int disarms = 0;
    int32_t next_handle = 1;
};

// The daemon's SUPL adapter with its SUPL engine over an engine that takes
// everything. What the aiding asked of the SUPL engine shows in the SUPL
// engine's own log lines; the data connection is the framework's, which is
// not there, so a session only begins.
class RealSupl {
  public:
    // The log may already hold lines from earlier cases, so the counts at construction become the
    // baseline and the accessors report only what came after.
    explicit RealSupl(RecordingBackend& log) : log_(log) {
        HalPlatfConfig::Instance().arpSuplUseApn.store(true);
        adapter_.InitEngine(&engine_);
        base_sessions_ = log_.Count(kStart);
        base_aborts_ = log_.Count(kAbort);
        base_aborts_with_code_ = log_.Count(kAbortWithCode);
    }
    ~RealSupl() { HalPlatfConfig::Instance().arpSuplUseApn.store(false); }
    int sessions() const { return log_.Count(kStart) - base_sessions_; }
    int aborts() const { return log_.Count(kAbort) - base_aborts_; }
    int aborts_with_code() const { return log_.Count(kAbortWithCode) - base_aborts_with_code_; }
    LxSuplEngine& engine() { return *adapter_.Engine(); }

  private:
    // The text stops at the parenthesis, so sessions count whatever type mask they were started
    // with.
    static constexpr const char* kStart = "LxSuplEngine::StartSuplSession(";
    static constexpr const char* kAbort = "LxSuplEngine::Abort()";
    static constexpr const char* kAbortWithCode = "LxSuplEngine::AbortWithStatusCode(0)";
    RecordingBackend& log_;
    testing::NullEngine engine_;
    // Declared after the engine it is given, so it is destroyed first and the engine outlives it.
    LxSuplHalAndroid adapter_{nullptr, nullptr};
    int base_sessions_ = 0;
    int base_aborts_ = 0;
    int base_aborts_with_code_ = 0;
};

// The framework's orbit-file download requests.
int g_download_requests = 0;
// The callback is a plain function pointer with no context argument, hence the global counter.
void CountDownloadRequest() {
    ++g_download_requests;
}

class GpsHalAidingTest : public ::testing::Test {
  protected:
    // The fixture's members, the SUPL adapter included, are constructed before this runs.
    void SetUp() override {
        GpsHalSetLogBackend(&log_);
        HalPlatf::Instance().cLogEnabled.store(true);
        HalPlatfConfig::Instance().HalLogLevel.store(kGpsHalLogLevelVerbose);
        IpcSetClockForTest(&Now);
        g_now_ms = 100000;
        // No stamp of an earlier download in the orbit-file directory: one
        // is due at every ask.
        snprintf(HalPlatf::Instance().acXeoDir, sizeof(HalPlatf::Instance().acXeoDir), "%s/",
                 xeo_dir_.path().c_str());
        // Static because the singleton that receives its address outlives a single test.
        static GpsXtraCallbacks xtra_callbacks{&CountDownloadRequest, nullptr};
        GpsXtraInterfaceImpl::Instance().init(&xtra_callbacks);
        g_download_requests = 0;
        SuplConfig::Instance().values.arpSuplEnable = true;
        snprintf(SuplConfig::Instance().values.acSuplServer, SuplConfig::kServerSize, "%s",
                 "supl.example.org");
        HalPlatfConfig::Instance().ReAidingType.store(1);  // SUPL only
        aiding_.BindTimer(&timers_);
    }
    // The log backend is a member of the fixture, so it is detached before the fixture is
    // destroyed.
    void TearDown() override {
        IpcSetClockForTest(nullptr);
        GpsHalSetLogBackend(nullptr);
    }

    // Order matters: the log comes first because the SUPL double takes a reference to it, and the
    // aiding object comes last so that it is destroyed before the timers bound to it.
    RecordingBackend log_;
    RecordingTimers timers_;
    RealSupl supl_{log_};
    testsupport::TempDir xeo_dir_;
    GpsHalAiding aiding_;
};

// 0x1F is 1+2+4+8+16, one bit for each of the five types. Starting arms no timer; only a result
// does.
TEST_F(GpsHalAidingTest, a_start_asks_supl_for_the_five_basic_types) {
    aiding_.Start();
    ASSERT_EQ(supl_.sessions(), 1);
    EXPECT_EQ(log_.Count("LxSuplEngine::StartSuplSession(0000001F)"), 1);
    ASSERT_TRUE(supl_.engine().HasSession());
    const auto& qop = supl_.engine().Session()->QoP();
    ASSERT_TRUE(qop.has_value());
    EXPECT_EQ(qop->horacc, LxSuplConv::HorizontalAccuracyCode(50));
    EXPECT_TRUE(timers_.armed.empty());
}

TEST_F(GpsHalAidingTest, the_result_of_an_attempt_arms_the_next_one) {
    struct Case {
        uint32_t bits;
        uint32_t after_ms;
        const char* name;
        int ms;
    };
    // The retry wait is 10000 ms less the time already spent: 10000 - 3000 = 7000. After 9700 ms
    // only 300 would remain, so the 1000 ms minimum applies.
    const Case cases[] = {
        {0x1F, 3000, "AID", 1200000},  // data came: the long re-aid interval
        {0, 3000, "AIDR", 7000},       // nothing: retry 10 s after the attempt began
        {0, 9700, "AIDR", 1000},       // nothing, late: at least 1 s after the result
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        // A new timer list and aiding object for each case, so no attempt or timer carries over
        // and index 0 is this case's timer.
        RecordingTimers timers;
        GpsHalAiding aiding;
        aiding.BindTimer(&timers);
        g_now_ms = 200000;
        aiding.Start();
        g_now_ms += c.after_ms;
        aiding.OnSuplAid(c.bits);
        ASSERT_EQ(timers.armed.size(), 1u);
        EXPECT_EQ(timers.armed[0].name, c.name);
        EXPECT_EQ(timers.armed[0].ms, c.ms);
    }
}

TEST_F(GpsHalAidingTest,
       a_retry_starts_a_new_attempt_and_ten_empty_ones_fall_back_to_the_long_wait) {
    aiding_.Start();
    // Start made session 1, so firing the retry of round n brings the total to n + 1.
    for (int attempt = 1; attempt <= LxPlatfAiding::kRetries; ++attempt) {
        aiding_.OnSuplAid(0);
        ASSERT_EQ(timers_.armed.back().name, "AIDR") << attempt;
        timers_.Fire();
        EXPECT_EQ(supl_.sessions(), attempt + 1);
    }
    aiding_.OnSuplAid(0);
    EXPECT_EQ(timers_.armed.back().name, "AID");
    EXPECT_EQ(timers_.armed.back().ms, 1200000);
    // One short retry timer per round plus the final long one.
    EXPECT_EQ(timers_.armed.size(), static_cast<size_t>(LxPlatfAiding::kRetries + 1));
}

TEST_F(GpsHalAidingTest, a_second_start_while_up_to_date_keeps_the_timer) {
    aiding_.Start();
    aiding_.OnSuplAid(0x1F);
    ASSERT_EQ(timers_.armed.size(), 1u);
    aiding_.Start();
    EXPECT_EQ(log_.Count("AD up to date"), 1);
    EXPECT_EQ(timers_.disarms, 0);
    EXPECT_EQ(supl_.sessions(), 1);
}

// The waiting retry timer is cancelled once and a second session begins without the clock moving.
TEST_F(GpsHalAidingTest, a_start_while_a_retry_waits_retries_at_once) {
    aiding_.Start();
    aiding_.OnSuplAid(0);
    ASSERT_EQ(timers_.armed.back().name, "AIDR");
    aiding_.Start();
    EXPECT_EQ(timers_.disarms, 1);
    EXPECT_EQ(supl_.sessions(), 2);
}

TEST_F(GpsHalAidingTest, without_a_source_nothing_is_asked_or_armed) {
    struct Case {
        const char* name;
        int32_t type;
        bool supl;
        const char* server;
        bool started;
        int xtra_requests;
    };
    // The sources are independent: with aiding off or SUPL off the orbit file is still requested
    // once. The last row differs from the fixture's settings only in the server name, and that
    // alone stops both.
    const Case cases[] = {
        {"aiding off", 0, true, "supl.example.org", false, 1},
        {"SUPL off", 1, false, "supl.example.org", true, 1},
        {"lab simulator", 1, true, "labsim.example.org", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTimers timers;
        RealSupl supl(log_);
        g_download_requests = 0;
        HalPlatfConfig::Instance().ReAidingType.store(c.type);
        SuplConfig::Instance().values.arpSuplEnable = c.supl;
        snprintf(SuplConfig::Instance().values.acSuplServer, SuplConfig::kServerSize, "%s",
                 c.server);
        GpsHalAiding aiding;
        aiding.BindTimer(&timers);
        aiding.Start();
        EXPECT_EQ(aiding.IsStarted(), c.started);
        EXPECT_EQ(supl.sessions(), 0);
        EXPECT_TRUE(timers.armed.empty());
        EXPECT_EQ(g_download_requests, c.xtra_requests);
    }
}

TEST_F(GpsHalAidingTest, stop_aborts_the_pending_session_and_the_timer) {
    struct Case {
        bool operator_profile;
        int aborts;
        int aborts_with_code;
    };
    // The operator profile setting selects the abort call: plain Abort when false,
    // AbortWithStatusCode(0) when true, never both.
    for (const Case& c : {Case{false, 1, 0}, Case{true, 0, 1}}) {
        SuplConfig::Instance().values.SuplForOperatorProfile = c.operator_profile;
        RealSupl supl(log_);
        RecordingTimers timers;
        GpsHalAiding aiding;
        aiding.BindTimer(&timers);
        aiding.Start();
        aiding.Stop();
        EXPECT_FALSE(aiding.IsStarted());
        EXPECT_EQ(supl.aborts(), c.aborts);
        EXPECT_EQ(supl.aborts_with_code(), c.aborts_with_code);
        EXPECT_FALSE(supl.engine().HasSession()) << "the pending session is gone";
        // A result can still arrive after Stop; an empty one would otherwise arm a retry.
        aiding.OnSuplAid(0);
        EXPECT_TRUE(timers.armed.empty()) << "a result after the stop arms nothing";
    }
}

}  // namespace
}  // namespace velmora
