#include "gpsd/tools/LxIrmEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpsd/tests/EngineDouble.h"
#include "gpsd/tools/LxToolsConfig.h"
#include "gpsd/tools/LxToolsRequestMaker.h"
#include "gpsd/tools/tests/ToolsTestSupport.h"

namespace lxtools {
namespace {

// Makes the requests with the engine's factory and keeps what was asked for;
// the test releases them.
class Maker : public ILxIrmRequestMaker {
  public:
    ~Maker() override {
        for (LxRequest* request : made) {
            LxRequest::Destroy(request);
        }
    }
    LxRequest* Make(const LxIrmRequestSpec& spec) override {
        specs.push_back(spec);
        LxRequest* request = refuse ? nullptr : real.Make(spec);
        if (request != nullptr) {
            made.push_back(request);
        }
        return request;
    }
    std::vector<LxIrmRequestSpec> specs;
    std::vector<LxRequest*> made;
    bool refuse = false;
    LxToolsRequestMaker real;
};

class StreamCallbacks : public testing::RecordingCallbacks {
  public:
    int NmeaOpen(const char* name) override {
        opened.emplace_back(name);
        return static_cast<int>(opened.size()) + 10;
    }
    void NmeaClose(int stream) override { closed.push_back(stream); }
    void NmeaWrite(int stream, const char* sentence, int length) override {
        written.push_back(std::to_string(stream) + ":" + std::string(sentence, length));
    }
    std::vector<std::string> opened;
    std::vector<int> closed;
    std::vector<std::string> written;
};

class IrmFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        LxToolsResetConfig();
        LxToolsSetLogTarget(&callbacks);
        irm.Attach(&engine, &maker);
        irm.Init(callbacks, nullptr);
    }
    void TearDown() override {
        irm.Attach(nullptr, nullptr);
        LxToolsSetLogTarget(nullptr);
    }
    StreamCallbacks callbacks;
    velmora::testing::RecordingEngine engine;
    Maker maker;
    LxIrmEngine& irm = LxIrmEngine::Instance();
};

TEST_F(IrmFixture, a_named_periodic_request_streams_its_nmea_until_stopped) {
    LxToolsConfig& config = LxToolsGetConfig();
    config.remap[0] = {20, 25};
    config.remapCount = 1;
    ASSERT_EQ(irm.Execute("$plxirm,req_pos,nav1,period,2000,acc,20", nullptr), 0);
    ASSERT_EQ(maker.specs.size(), 1u);
    EXPECT_EQ(maker.specs[0].type, 0);
    EXPECT_EQ(maker.specs[0].periodMs, 2000);
    EXPECT_EQ(maker.specs[0].accuracy, 25);
    EXPECT_EQ(maker.specs[0].timeoutSec, config.periodicTimeOutSec);
    EXPECT_EQ(engine.calls.back(), "StartRequest(1)");
    LxNmeaStreamSlot* slot = irm.streams().Find("nav1");
    ASSERT_NE(slot, nullptr);
    LxRequest* request = slot->request;
    irm.streams().OnStart(request, 0);
    EXPECT_EQ(callbacks.opened, (std::vector<std::string>{"nav1"}));
    irm.streams().OnSentence(request, "$GPGGA", 6);
    EXPECT_EQ(callbacks.written, (std::vector<std::string>{"11:$GPGGA"}));

    ASSERT_EQ(irm.Execute("$plxirm,stop,nav1", nullptr), 0);
    EXPECT_EQ(engine.calls.back(), "StopRequest(1)");
    irm.streams().OnStop(request);
    EXPECT_EQ(callbacks.closed, (std::vector<int>{11}));
    EXPECT_EQ(irm.streams().Find("nav1"), nullptr);
    EXPECT_EQ(irm.Execute("$plxirm,stop,nav1", nullptr), 0);
    EXPECT_EQ(callbacks.Count("IRM: req not found"), 1);
}

TEST_F(IrmFixture, a_fourth_named_request_gets_no_slot) {
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_EQ(irm.Execute((std::string("$plxirm,req_pos_single,") + name).c_str(), nullptr), 0);
    }
    EXPECT_EQ(irm.Execute("$plxirm,req_pos_single,d,acc,10", nullptr), 0);
    EXPECT_EQ(maker.specs.size(), 3u);
    EXPECT_EQ(callbacks.Count("ERROR: Couldn't create Nmea Stream 'd'"), 1);
    EXPECT_EQ(maker.specs[0].accuracy, 50);
    EXPECT_EQ(maker.specs[0].timeoutSec, 30);
}

TEST_F(IrmFixture, unknown_or_malformed_lines_are_refused) {
    const char* lines[] = {"$PLXIRM,req_pos,x", "$plxirm,",          "$plxirmx,stop,all",
                           "$plxirm,supl_ni",   "$plxirm,REQ_POS,x", "hello world"};
    for (const char* line : lines) {
        EXPECT_EQ(irm.Execute(line, nullptr), -1) << line;
    }
    EXPECT_TRUE(maker.specs.empty());
    const std::string tooLong = "$plxirm,stop," + std::string(250, 'x');
    EXPECT_EQ(irm.Execute(tooLong.c_str(), nullptr), -1);
}

TEST_F(IrmFixture, clock_uncertainty_changes_only_within_range) {
    struct Case {
        const char* line;
        bool sent;
    };
    const Case cases[] = {{"$plxirm,clk_unc_change,unc,0", false},
                          {"$plxirm,clk_unc_change,unc,2001", false},
                          {"$plxirm,clk_unc_change,unc,1", true},
                          {"$plxirm,clk_unc_change,unc,2000", true}};
    for (const Case& c : cases) {
        engine.calls.clear();
        EXPECT_EQ(irm.Execute(c.line, nullptr), 0);
        EXPECT_EQ(!engine.calls.empty(), c.sent) << c.line;
    }
}

}  // namespace
}  // namespace lxtools

namespace lxtools {
namespace {

TEST_F(IrmFixture, without_a_request_factory_the_command_is_refused_and_the_slot_freed) {
    irm.Attach(&engine, nullptr);
    EXPECT_EQ(irm.Execute("$plxirm,req_pos,nav1", nullptr), 0);
    EXPECT_TRUE(callbacks.asserts.empty());
    EXPECT_EQ(irm.streams().Find("nav1"), nullptr);
    EXPECT_TRUE(engine.calls.empty());
}

}  // namespace
}  // namespace lxtools
