#include "gpsd/lbs/LxLbsInterface.h"

#include <gtest/gtest.h>

#include <vector>

#include "gpsd/LbsConfig.h"

namespace velmora {
namespace {

class Receiver : public ILbsRequestReceiver {
  public:
    void Enable(bool enable) override { calls.push_back(enable); }
    std::vector<bool> calls;
};

class LxLbsInterfaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LbsConfig::Instance().Reset();
        glue.SetOnRequestRil(&ril);
        glue.SetOnRequestWlan(&wlan);
    }
    void TearDown() override { LbsConfig::Instance().Reset(); }

    LxLbsInterface glue{nullptr, [](std::function<void()>) {}};
    Receiver ril;
    Receiver wlan;
};

TEST_F(LxLbsInterfaceTest, a_one_time_wlan_request_rides_on_periodic_scans) {
    glue.RequestWlan(LxLbsInterface::kKindPeriodic);
    EXPECT_TRUE(glue.WlanDelivery());
    glue.RequestWlan(LxLbsInterface::kKindOnce);
    EXPECT_EQ(wlan.calls, (std::vector<bool>{true, true}));
    LbsWlanRecord record;
    record.scan.count = 1;
    glue.NotifyWlan(&record);
    EXPECT_TRUE(glue.WlanDelivery()) << "periodic scans keep running";
    EXPECT_EQ(wlan.calls.size(), 2u);
    glue.RequestWlan(LxLbsInterface::kKindStop);
    EXPECT_FALSE(glue.WlanDelivery());
    EXPECT_EQ(wlan.calls.back(), false);
}

TEST_F(LxLbsInterfaceTest, a_one_time_request_stops_its_receiver_after_the_answer) {
    glue.RequestWlan(1);
    EXPECT_TRUE(glue.WlanDelivery());
    LbsWlanRecord record;
    glue.NotifyWlan(&record);
    EXPECT_FALSE(glue.WlanDelivery());
    EXPECT_EQ(wlan.calls, (std::vector<bool>{true, false}));

    glue.RequestRil(LxLbsInterface::kKindOnce);
    LbsRilRecord cell;
    glue.NotifyRil(cell);
    EXPECT_EQ(ril.calls, (std::vector<bool>{true, false}));
}

TEST_F(LxLbsInterfaceTest, disabled_sources_and_unknown_kinds_leave_the_receivers_alone) {
    glue.RequestRil(9);
    LbsConfig::Instance().values.LbsCellEnable = 0;
    LbsConfig::Instance().values.LbsWlanEnable = 0;
    glue.RequestRil(LxLbsInterface::kKindPeriodic);
    glue.RequestWlan(LxLbsInterface::kKindPeriodic);
    EXPECT_TRUE(ril.calls.empty());
    EXPECT_TRUE(wlan.calls.empty());
    EXPECT_FALSE(glue.WlanDelivery());
}

TEST(LbsLocationIdRequest, answers_only_while_enabled_with_the_reference_cell) {
    std::vector<LbsRilRecord> records;
    int asked = 0;
    LbsLocationIdRequest source(nullptr, [&](const LbsRilRecord& r) { records.push_back(r); });
    source.SetRequestFn([&] { ++asked; });
    source.OnReferenceCell(LbsLocationIdRequest::kCellGsm, 262, 1, 100, 200);
    EXPECT_TRUE(records.empty());
    source.Enable(true);
    EXPECT_EQ(asked, 1);
    source.OnReferenceCell(LbsLocationIdRequest::kCellUmts, 262, 2, 0, 123456);
    source.OnReferenceCell(7, 262, 2, 0, 1);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].status, 0);
    EXPECT_EQ(records[0].servingCellCount, 1);
    EXPECT_EQ(records[0].servingCells[0].type, kLbsRadioWcdma);
    EXPECT_EQ(records[0].servingCells[0].ucid, 123456u);
    EXPECT_EQ(records[1].status, LxLbsInterface::kStatusUnavailable);
}

}  // namespace
}  // namespace velmora
