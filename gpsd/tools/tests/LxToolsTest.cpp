/*
 * Checks the life of the single LxTools instance and how it hands work to the two replaceable
 * runners. The fakes record the calls they get, so a test can compare the order of a whole job
 * start. Instance, runners and log target are global state, which is why the fixture releases and
 * clears them after each test. The last test covers the assertion texts without an instance.
 */
#include "gpsd/tools/LxTools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpsd/tools/tests/ToolsTestSupport.h"

namespace lxtools {
namespace {

// Keeps the calls in order. Start sets running and nothing here clears it, so a later job finds
// the runner busy; loadResult lets a test make the load fail.
class FakeBrm : public ILxToolsBrmEngine {
  public:
    void Init(LxToolsCallbacks&, LxEngine* engine) override {
        calls.push_back("Init");
        this->engine = engine;
    }
    bool IsRunning() const override { return running; }
    int LoadJob(const char*, const char*, const char* job) override {
        calls.push_back(std::string("LoadJob ") + job);
        return loadResult;
    }
    void Start(LxToolsCbOnJobStopped) override {
        calls.push_back("Start");
        running = true;
    }
    void Poke() override { calls.push_back("Poke"); }
    std::vector<std::string> calls;
    bool running = false;
    int loadResult = 0;
    LxEngine* engine = nullptr;
};

class FakeIrm : public ILxToolsIrmEngine {
  public:
    void Init(LxToolsCallbacks&, LxEngine*) override { ++inits; }
    int Execute(const char* line, void*) override {
        lines.emplace_back(line);
        // An unusual value, so that the test can tell the runner's own result is passed back.
        return 7;
    }
    int inits = 0;
    std::vector<std::string> lines;
};

class LxToolsTest : public ::testing::Test {
  protected:
    // An instance left alive would make the next test's Create return null, so it is released even
    // when a check ended the test early.
    void TearDown() override {
        if (tools_ != nullptr) {
            tools_->Release(0);
        }
        LxToolsSetRunners(nullptr, nullptr);
    }
    testing::RecordingCallbacks callbacks_;
    LxTools* tools_ = nullptr;
};

TEST_F(LxToolsTest, only_one_instance_lives_at_a_time) {
    tools_ = LxTools::Create(&callbacks_, nullptr);
    ASSERT_NE(tools_, nullptr);
    EXPECT_EQ(LxToolsGetLogTarget(), &callbacks_);
    testing::RecordingCallbacks second;
    EXPECT_EQ(LxTools::Create(&second, nullptr), nullptr);
    // The refusal is reported to the callbacks of the refused caller. The first instance's
    // callbacks stay free of assertions, as the end of the test checks.
    EXPECT_EQ(second.AssertCount("lxtools_impl:"), 1);
    EXPECT_EQ(second.AssertCount("LxTools instance already exists."), 1);
    tools_->Release(0);
    // Keeps TearDown from releasing the same instance again.
    tools_ = nullptr;
    EXPECT_EQ(LxToolsGetLogTarget(), nullptr);
    tools_ = LxTools::Create(&second, nullptr);
    EXPECT_NE(tools_, nullptr) << "a released instance can be made again";
    EXPECT_TRUE(callbacks_.asserts.empty());
}

TEST_F(LxToolsTest, engine_start_and_stop_without_a_runner_change_only_the_flag) {
    tools_ = LxTools::Create(&callbacks_, nullptr);
    tools_->OnEngineStarted();
    EXPECT_TRUE(tools_->EngineRunning());
    tools_->OnEngineStopped(0);
    EXPECT_FALSE(tools_->EngineRunning());
    EXPECT_TRUE(callbacks_.asserts.empty());
}

TEST_F(LxToolsTest, a_job_runs_on_the_static_runner_and_a_second_start_is_refused) {
    FakeBrm brm;
    FakeIrm irm;
    LxToolsSetRunners(&brm, &irm);
    tools_ = LxTools::Create(&callbacks_, nullptr);
    // Serves only as an address to compare. The fakes store or ignore the engine pointer and don't
    // look behind it.
    auto* engine = reinterpret_cast<LxEngine*>(&brm);
    tools_->SetEngine(engine);
    EXPECT_EQ(tools_->StartBrm("cfg.xml", "<lxgps/>", "nav1", nullptr), 0);
    EXPECT_EQ(brm.engine, engine);
    tools_->OnEngineStarted();
    EXPECT_EQ(tools_->StartBrm("cfg.xml", "<lxgps/>", "nav2", nullptr), -1);
    EXPECT_EQ(callbacks_.AssertCount("Couldn't start new BRM job, BRM is already running\n"), 1);
    // One LoadJob in the list shows that the second job was refused before it reached the runner.
    EXPECT_EQ(brm.calls, (std::vector<std::string>{"Init", "LoadJob nav1", "Start", "Poke"}));

    // Two lines but one Init: the interpreter is kept between calls.
    EXPECT_EQ(tools_->Irm("$plxirm,pwm,on", nullptr), 7);
    EXPECT_EQ(tools_->Irm("$plxirm,pwm,off", nullptr), 7);
    EXPECT_EQ(irm.inits, 1) << "the interpreter is made on first use";
    EXPECT_EQ(irm.lines.size(), 2u);
}

TEST_F(LxToolsTest, a_busy_parser_or_no_runner_refuses_the_job) {
    tools_ = LxTools::Create(&callbacks_, nullptr);
    EXPECT_EQ(tools_->StartBrm("cfg.xml", "", "nav", nullptr), -1);
    EXPECT_EQ(callbacks_.AssertCount("Couldn't allocate memory for BrmEngine."), 1);
    EXPECT_EQ(tools_->Irm("$plxirm,x", nullptr), -1);
    FakeBrm brm;
    brm.loadResult = -1;
    // Set after Create and still used by the next StartBrm, so the runner is looked up when a job
    // starts and not when the instance is made.
    LxToolsSetRunners(&brm, nullptr);
    EXPECT_EQ(tools_->StartBrm("cfg.xml", "", "nav", nullptr), -1);
    // A failed load ends the attempt, so Start must not appear.
    EXPECT_EQ(brm.calls, (std::vector<std::string>{"Init", "LoadJob nav"}));
}

TEST(LxToolsCallbacks, the_default_assert_at_names_file_and_line) {
    testing::RecordingCallbacks callbacks;
    callbacks.AssertAt("nmea_brm", 77, std::string(600, 'x').c_str());
    ASSERT_EQ(callbacks.asserts.size(), 1u);
    EXPECT_EQ(callbacks.asserts[0].rfind("nmea_brm:77 xxx", 0), 0u);
    // The prefix "nmea_brm:77 " takes 12 characters, which leaves room for 487 of the 600.
    EXPECT_EQ(callbacks.asserts[0].size(), 499u) << "at most 500 characters with the terminator";
    LxToolsAssert("nmea_irm", 5, "lost");
    EXPECT_EQ(callbacks.asserts.size(), 1u) << "no target, no report";
    LxToolsSetLogTarget(&callbacks);
    LxToolsAssert("nmea_irm", 5, "lost");
    // callbacks is local to this test, so the global target must be cleared before it goes out of
    // scope.
    LxToolsSetLogTarget(nullptr);
    EXPECT_EQ(callbacks.asserts.back(), "LxTools nmea_irm:5 lost\n");
}

}  // namespace
}  // namespace lxtools
