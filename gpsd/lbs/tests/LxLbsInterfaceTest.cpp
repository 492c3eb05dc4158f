/*
 * Tests how LxLbsInterface turns location requests into Enable calls on its cell and WLAN
 * receivers, and how an answer ends a one-time request. Receiver objects log the calls in order,
 * so the tests compare whole sequences. The last test takes LbsLocationIdRequest on its own and
 * follows a cell from SetLocationId to the record given to its callback. The fixture resets the
 * shared LbsConfig around each of its tests, because one of them turns sources off.
 */
#include "gpsd/lbs/LxLbsInterface.h"

#include <gtest/gtest.h>

#include <vector>

#include "gpsd/AGpsRilInterfaceImpl.h"
#include "gpsd/LbsConfig.h"

namespace velmora {
namespace {

// Keeps repeated calls with the same value too, which lets a test tell one start from two.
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

    // The function passed here discards the task it is given, so nothing handed to it will run.
    LxLbsInterface glue{nullptr, [](std::function<void()>) {}};
    Receiver ril;
    Receiver wlan;
};

TEST_F(LxLbsInterfaceTest, a_one_time_wlan_request_rides_on_periodic_scans) {
    glue.RequestWlan(LxLbsInterface::kKindPeriodic);
    EXPECT_TRUE(glue.WlanDelivery());
    glue.RequestWlan(LxLbsInterface::kKindOnce);
    // The one-time request enables the receiver a second time although periodic scans already run,
    // hence two true entries.
    EXPECT_EQ(wlan.calls, (std::vector<bool>{true, true}));
    LbsWlanRecord record;
    record.scan.count = 1;
    glue.NotifyWlan(&record);
    EXPECT_TRUE(glue.WlanDelivery()) << "periodic scans keep running";
    // Still two calls: the answer satisfied the one-time request without sending a false that
    // would have ended the periodic scans.
    EXPECT_EQ(wlan.calls.size(), 2u);
    glue.RequestWlan(LxLbsInterface::kKindStop);
    EXPECT_FALSE(glue.WlanDelivery());
    EXPECT_EQ(wlan.calls.back(), false);
}

TEST_F(LxLbsInterfaceTest, a_one_time_request_stops_its_receiver_after_the_answer) {
    // Kind 1 acts as a one-time request: the first answer, even one with no access points, clears
    // delivery and switches the receiver off.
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
    // Sent while the configuration is still freshly reset, so this call is ignored for its unknown
    // kind and not because the source is disabled.
    glue.RequestRil(9);
    LbsConfig::Instance().values.LbsCellEnable = 0;
    LbsConfig::Instance().values.LbsWlanEnable = 0;
    glue.RequestRil(LxLbsInterface::kKindPeriodic);
    glue.RequestWlan(LxLbsInterface::kKindPeriodic);
    EXPECT_TRUE(ril.calls.empty());
    EXPECT_TRUE(wlan.calls.empty());
    EXPECT_FALSE(glue.WlanDelivery());
}

TEST(LbsLocationIdRequest, answers_only_while_enabled_with_the_serving_cell) {
    SuplCellDescription gsm;
    gsm.kind = SuplCellDescription::kGsm;
    gsm.mcc = 262;
    gsm.mnc = 2;
    gsm.lac = 0x1234;
    gsm.cid = 0x5678;
    SuplCellDescription wcdma;
    wcdma.kind = SuplCellDescription::kWcdma;
    wcdma.mcc = 244;
    wcdma.mnc = 91;
    wcdma.cid = 0x0ABCDEF1;
    SuplCellDescription other;
    other.kind = 9;
    const struct {
        const char* label;
        const SuplCellDescription* cell;
        int32_t servingCells;
        int32_t status;
        int32_t radio;
    } cases[] = {
        {"gsm", &gsm, 1, 0, kLbsRadioGsm},
        {"wcdma", &wcdma, 1, 0, kLbsRadioWcdma},
        {"unknown kind", &other, 0, LxLbsInterface::kStatusUnavailable, 0},
        {"no cell", nullptr, 0, LxLbsInterface::kStatusUnavailable, 0},
    };
    for (const auto& c : cases) {
        std::vector<LbsRilRecord> records;
        int asked = 0;
        LbsLocationIdRequest source(nullptr, [&](const LbsRilRecord& r) { records.push_back(r); });
        source.SetRequestFn([&] { ++asked; });
        // This cell comes before Enable and must be dropped, not kept for later.
        source.SetLocationId(c.cell);
        EXPECT_TRUE(records.empty()) << c.label << ": nobody asked";
        source.Enable(true);
        // Enabling asks for the cell once, through the request function.
        EXPECT_EQ(asked, 1);
        source.SetLocationId(c.cell);
        // One record means that Enable delivered nothing by itself and that the cell set before it
        // was not replayed.
        ASSERT_EQ(records.size(), 1u) << c.label;
        const LbsRilRecord& record = records[0];
        EXPECT_EQ(record.servingCellCount, c.servingCells) << c.label;
        EXPECT_EQ(record.status, c.status) << c.label;
        // This condition also protects the c.cell accesses, since the last case has a null cell.
        if (c.servingCells == 1) {
            EXPECT_EQ(record.servingCells[0].type, c.radio) << c.label;
            EXPECT_EQ(record.servingCells[0].mcc, c.cell->mcc) << c.label;
            EXPECT_EQ(record.servingCells[0].mnc, c.cell->mnc) << c.label;
        }
    }
    std::vector<LbsRilRecord> records;
    LbsLocationIdRequest source(nullptr, [&](const LbsRilRecord& r) { records.push_back(r); });
    source.Enable(true);
    source.SetLocationId(&gsm);
    // A second cell without another Enable is delivered as well: the source stays enabled after it
    // has answered.
    source.SetLocationId(&wcdma);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].servingCells[0].lac, 0x1234);
    EXPECT_EQ(records[0].servingCells[0].ci, 0x5678);
    EXPECT_EQ(records[1].servingCells[0].ucid, 0x0ABCDEF1u);
}

}  // namespace
}  // namespace velmora
