/*
 * Checks two things: the lookup that turns an ignore name into a flag bit, and the dump that turns
 * location records into nested lines. The lookup is tested from a table, with each name put to
 * both functions. The dump tests install a recording log target, feed records to one dump object
 * in order and compare the lines, because what a call prints depends on the calls before it.
 */
#include "gpsd/tools/LxToolsFlags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpsd/tools/LxToolsCallbacks.h"
#include "gpsd/tools/LxToolsGpsDataDump.h"
#include "gpsd/tools/tests/ToolsTestSupport.h"

namespace lxtools {
namespace {

TEST(LxToolsFlags, names_give_their_bits_and_nothing_else) {
    struct Case {
        const char* name;
        uint32_t ignore;
        uint32_t asst;
    };
    // Each name belongs to one flag set at most, so the other lookup must give 0. Matching is
    // exact: DeleteTime gives 0x40000, but delete_time and ignore_POS give 0, and so does a known
    // name with a letter added.
    const Case cases[] = {
        {"ignore_pos", 0x1, 0},
        {"IgnoreBadXeoList", 0x20, 0},
        {"ignore_terrain", 0x800, 0},
        {"IgnoreOscIfBadUid", 0x200, 0},
        {"IgnoreCalibration", 0x1000, 0},
        {"delete_nav", 0x20000, 0},
        {"DeleteTime", 0x40000, 0},
        {"delete_time", 0, 0},
        {"ignore_POS", 0, 0},
        {"IgnoreEverything", 0, 0},
        {"asst_ignore_time", 0, 0x1},
        {"AsstIgnoreAcquisitionAssistance", 0, 0x200},
        {"asst_ignore_ruxe", 0, 0x4000},
        {"asst_ignore_all", 0, 0xFFFFFFFF},
        {"AsstIgnoreAll", 0, 0xFFFFFFFF},
        {"asst_ignore_everything", 0, 0},
        {"IgnoreTime", 0x4, 0},
        {"AsstIgnoreTimeX", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LxToolsIgnoreFlagOfName(c.name), c.ignore) << c.name;
        EXPECT_EQ(LxToolsAsstIgnoreFlagOfName(c.name), c.asst) << c.name;
    }
}

class LxToolsGpsDataDumpTest : public ::testing::Test {
  protected:
    void SetUp() override { LxToolsSetLogTarget(&log_); }
    // The log target is global and log_ dies with the fixture, so it is unhooked here.
    void TearDown() override { LxToolsSetLogTarget(nullptr); }
    testing::RecordingCallbacks log_;
    LxToolsGpsDataDump dump_;
};

// The first record of a kind opens its element, later ones add lines inside it, and a null record
// closes it. A null with no record before it, as for kGpsDataIono, gives one empty element.
TEST_F(LxToolsGpsDataDumpTest, a_report_becomes_nested_lines) {
    const LxToolsGpsEphRecord eph1{5, 2, 0};
    const LxToolsGpsEphRecord eph2{12, 1, 63};
    const LxToolsGpsTimeRecord time{2345, 302400123ul, 80ul};
    // 40.05 has no exact binary form and is stored slightly low, so one decimal prints 40.0.
    const LxToolsGpsPosQualRecord pos{37.1234567, -122.5, 12.34, 25.0, 40.05};
    const LxToolsGpsAlmRecord alm{3, 589824, 0};
    const LxToolsSbasAlmRecord sbas{133, -97.6f, 0};
    dump_.Dump(kGpsDataStart, nullptr);
    dump_.Dump(kGpsDataEphGps, &eph1);
    dump_.Dump(kGpsDataEphGps, &eph2);
    dump_.Dump(kGpsDataEphGps, nullptr);
    dump_.Dump(kGpsDataAlmGlonass, &alm);
    dump_.Dump(kGpsDataAlmGlonass, nullptr);
    dump_.Dump(kGpsDataIono, nullptr);
    dump_.Dump(kGpsDataTime, &time);
    dump_.Dump(kGpsDataTime, nullptr);
    dump_.Dump(kGpsDataPosQual, &pos);
    dump_.Dump(kGpsDataPosQual, nullptr);
    dump_.Dump(kGpsDataAlmSbas, &sbas);
    dump_.Dump(kGpsDataAlmSbas, nullptr);
    // A type the dump doesn't know adds no line.
    dump_.Dump(512, nullptr);
    dump_.Dump(kGpsDataEnd, nullptr);
    EXPECT_EQ(log_.lines,
              (std::vector<std::string>{
                  "<lxlData>\n",
                  "  <Eph_GPS_Data>\n",
                  "    <eph id=\"5\" URA=\"2\" health=\"0\" />\n",
                  "    <eph id=\"12\" URA=\"1\" health=\"63\" />\n",
                  "  </Eph_GPS_Data>\n",
                  "  <Alm_GLONASS_Data>\n",
                  "    <GLONASS id=\"3\"  toa=\"589824\" health=\"0\"/>\n",
                  "  </Alm_GLONASS_Data>\n",
                  "  <IonoData/>\n",
                  "  <TimeData>\n",
                  "    <gps_time WeekNum=\"2345\" TowMs=\"302400123\" UncUsec=\"80\" />\n",
                  "  </TimeData>\n",
                  "  <PosQual>\n",
                  "    <pos_qual lat=\"37.123457\" lon=\"-122.500000\" alt=\"12.3\" he=\"25.0\" "
                  "ve=\"40.0\"/>\n",
                  "  </PosQual>\n",
                  "  <Alm_SBAS_Data>\n",
                  "    <SBAS prn=\"133\" lon=\"-97.6\" health=\"0\"/>\n",
                  "  </Alm_SBAS_Data>\n",
                  "</lxlData>\n",
              }));
}

TEST_F(LxToolsGpsDataDumpTest, the_dump_writes_nothing_without_a_log_target) {
    LxToolsSetLogTarget(nullptr);
    const LxToolsGpsIonoRecord iono{-3};
    dump_.Dump(kGpsDataStart, nullptr);
    // Opens the iono element although nothing is written: the dump's state moves on without a
    // target.
    dump_.Dump(kGpsDataIono, &iono);
    EXPECT_TRUE(log_.lines.empty());
    LxToolsSetLogTarget(&log_);
    const LxToolsGpsUtcRecord utc{147, 200};
    // Prints only the record, since its element counts as open. The utc record then opens its own
    // element without closing this one.
    dump_.Dump(kGpsDataIono, &iono);
    dump_.Dump(kGpsDataUtc, &utc);
    EXPECT_EQ(log_.lines,
              (std::vector<std::string>{"    <iono alfa0=\"-3\"/>\n", "  <UtcData>\n",
                                        "    <utc utcTot=\"147\" utcWNt=\"200\" />\n"}));
}

}  // namespace
}  // namespace lxtools
