#include "platform/initsvc/InitServiceControl.h"

#include <gtest/gtest.h>

#include "platform/Properties.h"
#include "testsupport/TempDir.h"

namespace platform::initsvc {
namespace {

using namespace std::chrono_literals;

TEST(InitServiceStandIn, requests_in_quick_succession_are_all_taken_in_order) {
    testsupport::PlatformRootDir root;
    InitServiceStandIn init({{{"a", "running"}, {"b", "stopped"}}, 0ms});
    init.Start();
    EXPECT_EQ(PropertyGet("init.svc.a"), "running");
    EXPECT_EQ(PropertyGet("init.svc.b"), "stopped");
    ASSERT_EQ(RequestStop("a"), 0);
    ASSERT_EQ(RequestStart("b"), 0);
    ASSERT_EQ(RequestStart("c"), 0);
    ASSERT_EQ(RequestStart("a"), 0);
    ASSERT_TRUE(init.WaitForRequests(4, 10s));
    EXPECT_EQ(init.Requests(),
              (std::vector<std::string>{"stop a", "start b", "start c", "start a"}));
    // The states are read once, without polling, so they must be written by the time the fourth
    // request is counted. Service a ends up running because its start came after its stop.
    EXPECT_EQ(PropertyGet("init.svc.a"), "running");
    EXPECT_EQ(PropertyGet("init.svc.b"), "running");
    EXPECT_EQ(PropertyGet("init.svc.c"), "running");
}

TEST(InitServiceStandIn, a_stop_reads_stopping_until_the_delay_has_passed) {
    testsupport::PlatformRootDir root;
    InitServiceStandIn init({{{"a", "running"}}, 300ms});
    init.Start();
    ASSERT_EQ(RequestStop("a"), 0);
    ASSERT_TRUE(init.WaitForRequests(1, 10s));
    EXPECT_EQ(PropertyGet("init.svc.a"), "stopping");
    // At most 1000 rounds of 10 ms, so a 300 ms delay gets about 10 seconds before the test gives
    // up.
    for (int i = 0; i < 1000 && PropertyGet("init.svc.a") != "stopped"; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(PropertyGet("init.svc.a"), "stopped");
}

TEST(InitServiceStandIn, without_init_a_request_is_only_written) {
    testsupport::PlatformRootDir root;
    EXPECT_EQ(RequestStart("x"), 0);
    EXPECT_EQ(PropertyGet("ctl.start"), "x");
    EXPECT_EQ(PropertyGet("init.svc.x", "none"), "none");
}

}  // namespace
}  // namespace platform::initsvc
