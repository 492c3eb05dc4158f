/*
 * Feeds cell descriptions through LbsRilLink into the host's default cell source and checks the
 * LbsRilRecord that comes out. The host is an LxLbsInterface whose NotifyRil is overridden, so a
 * record ends up in a vector. The source is enabled before SetLocationId in these cases, because
 * an answer is expected from an enabled source. The other tests cover the LbsEnable switch, a link
 * that has no host, and the installer.
 */
#include "gpsd/lbs/LbsRilLink.h"

#include <gtest/gtest.h>

#include <vector>

#include "gpsd/LbsConfig.h"
#include "gpsd/lbs/LxLbsInterface.h"

namespace velmora {
namespace {

// The host's glue with the library's end replaced by a recorder.
class RecordingInterface : public LxLbsInterface {
  public:
    // Null arguments are enough here, since the overridden NotifyRil keeps the record and does not
    // go on to the base class.
    RecordingInterface() : LxLbsInterface(nullptr, nullptr) {}
    void NotifyRil(const LbsRilRecord& record) override { records.push_back(record); }
    std::vector<LbsRilRecord> records;
};

TEST(LbsRilLink, hands_the_serving_cell_to_the_hosts_cell_source) {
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
    // Kind 9 must end like a null cell: zero serving cells and kStatusUnavailable, yet still one
    // record.
    other.kind = 9;
    const struct {
        const SuplCellDescription* cell;
        int32_t servingCells;
        int32_t status;
        uint16_t mcc;
    } cases[] = {
        {&gsm, 1, 0, 262},
        {&wcdma, 1, 0, 244},
        {&other, 0, LxLbsInterface::kStatusUnavailable, 0},
        {nullptr, 0, LxLbsInterface::kStatusUnavailable, 0},
    };
    for (const auto& c : cases) {
        RecordingInterface host;
        host.DefaultRil().Enable(true);
        LbsRilLink link(nullptr, &host);
        link.SetLocationId(c.cell);
        // Each case has its own host, so exactly one record is expected; the fatal check protects
        // the records[0] access below.
        ASSERT_EQ(host.records.size(), 1u);
        const LbsRilRecord& record = host.records[0];
        EXPECT_EQ(record.servingCellCount, c.servingCells);
        EXPECT_EQ(record.status, c.status);
        if (c.servingCells == 1) {
            EXPECT_EQ(record.servingCells[0].mcc, c.mcc);
        }
    }
    RecordingInterface host;
    host.DefaultRil().Enable(true);
    LbsRilLink(nullptr, &host).SetLocationId(&gsm);
    EXPECT_EQ(host.records.at(0).servingCells[0].lac, 0x1234);
    EXPECT_EQ(host.records.at(0).servingCells[0].ci, 0x5678);
    RecordingInterface umts;
    umts.DefaultRil().Enable(true);
    LbsRilLink(nullptr, &umts).SetLocationId(&wcdma);
    // 0x0ABCDEF1 needs more than 16 bits, so the WCDMA identity is looked for in ucid and not in
    // ci.
    EXPECT_EQ(umts.records.at(0).servingCells[0].ucid, 0x0ABCDEF1u);
}

TEST(LbsRilLink, counts_only_while_the_service_is_enabled) {
    LbsRilLink link(nullptr, nullptr);
    // LbsConfig is shared by the whole process, so the old value is put back before the test ends.
    const uint8_t saved = LbsConfig::Instance().values.LbsEnable;
    LbsConfig::Instance().values.LbsEnable = 1;
    EXPECT_TRUE(link.Enabled());
    LbsConfig::Instance().values.LbsEnable = 0;
    EXPECT_FALSE(link.Enabled());
    LbsConfig::Instance().values.LbsEnable = saved;
    SuplCellDescription cell;
    link.SetLocationId(&cell);  // no host: nothing to reach, nothing breaks
}

TEST(LbsRilLink, install_gives_the_daemon_its_radio_link) {
    LxGpsdLinks links;
    InstallLbs(&links);
    EXPECT_NE(links.rilLbs, nullptr);
}

}  // namespace
}  // namespace velmora
