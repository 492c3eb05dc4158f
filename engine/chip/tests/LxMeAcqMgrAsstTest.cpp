/*
 * Checks how the assisted strategy turns oscillator and time uncertainty into a frequency class,
 * and what the class then decides: the fine-search answer, the scan offsets and the drill list.
 * Most tests put an uncertainty into winMgr, send the clock event through the router of acq and
 * read the outcome back from acq->Asst(). The order matters, because the new values are picked up
 * when the event arrives or the manager is rebuilt. Two further tests follow the extra-channel
 * counts and the path from aiding data to running search objects. Panics and log lines gathered in
 * host serve as a second witness.
 */
#include "engine/chip/acq/LxMeAcqMgrAsst.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/chip/tests/AcqMgrFixture.h"

namespace {

using FreqClass = LxMeAcqMgrAsst::FreqClass;

class AcqMgrAsstTest : public AcqMgrTest {
  protected:
    // The strategy learns of a new clock uncertainty as the manager tells it.
    void ClockChanged() {
        const LxHsmEvent e{AM2AS_CLKUNC_CHG, 0};
        // The tests read the class straight after this call, so they depend on the event being
        // handled before it returns.
        acq->Router().DispatchToAssistedMgr(&e);
    }
    FreqClass Class() {
        LxMeAcqMgrAsst& asst = acq->Asst();
        // The class is held twice, as a value and as the active state; each read checks that the
        // two agree.
        EXPECT_NE(asst.IsIn(LxMeAcqMgrAsst::StateOf(asst.GetFreqClass())), 0);
        return asst.GetFreqClass();
    }
};

TEST_F(AcqMgrAsstTest, the_oscillator_uncertainty_selects_the_frequency_class) {
    constexpr double kTimeGood = 1e-4;
    constexpr double kTimeBad = 1e-3;
    constexpr uint32_t kCoarse = 1u << 7;
    struct Case {
        double ppb;
        double timeUncS;
        uint32_t flags;
        FreqClass expected;
    };
    // Rows sit on both sides of a limit: 50.9 ppb still gives kFc50, 51.0 gives kFcFresh. With
    // kTimeBad, kFc100 ends at 115; with kTimeGood, kFc100ft reaches 150. kCoarse lets kFc100
    // begin at 97 and keeps it there even with a good time.
    const Case cases[] = {
        {29.9, kTimeBad, 0, LxMeAcqMgrAsst::kWait4GpsLost},
        {30.0, kTimeBad, 0, LxMeAcqMgrAsst::kFc50},
        {50.9, kTimeBad, 0, LxMeAcqMgrAsst::kFc50},
        {51.0, kTimeBad, 0, LxMeAcqMgrAsst::kFcFresh},
        {99.0, kTimeBad, 0, LxMeAcqMgrAsst::kFcFresh},
        {100.0, kTimeBad, 0, LxMeAcqMgrAsst::kFc100},
        {100.0, kTimeGood, 0, LxMeAcqMgrAsst::kFc100ft},
        {96.0, kTimeBad, kCoarse, LxMeAcqMgrAsst::kFcFresh},
        {97.0, kTimeBad, kCoarse, LxMeAcqMgrAsst::kFc100},
        {97.0, kTimeGood, kCoarse, LxMeAcqMgrAsst::kFc100},
        {115.0, kTimeBad, 0, LxMeAcqMgrAsst::kFc100},
        {116.0, kTimeBad, 0, LxMeAcqMgrAsst::kFc300},
        {150.0, kTimeGood, 0, LxMeAcqMgrAsst::kFc100ft},
        {151.0, kTimeGood, 0, LxMeAcqMgrAsst::kFc300ft},
        {450.0, kTimeBad, 0, LxMeAcqMgrAsst::kFc300},
        {451.0, kTimeBad, 0, LxMeAcqMgrAsst::kFc500},
        {500.0, kTimeGood, 0, LxMeAcqMgrAsst::kFc500},
        {501.0, kTimeBad, 0, LxMeAcqMgrAsst::kFc2000},
        {5000.0, kTimeBad, 0, LxMeAcqMgrAsst::kFc2000},
    };
    for (const Case& c : cases) {
        // From the second row on, the manager starts with the previous row's uncertainty, so the
        // event below can cause a real transition, such as from 29.9 to 30.0 ppb.
        Rebuild(c.flags);
        winMgr.Set(c.ppb, c.timeUncS);
        ClockChanged();
        EXPECT_EQ(Class(), c.expected) << c.ppb << " ppb, flags " << c.flags;
        // The search objects narrow their windows in the fine classes.
        const bool fine = c.expected == LxMeAcqMgrAsst::kFc50 ||
                          c.expected == LxMeAcqMgrAsst::kFcFresh ||
                          c.expected == LxMeAcqMgrAsst::kFc100;
        // The ft classes do not count as fine: 100.0 ppb expects true with kTimeBad but false with
        // kTimeGood.
        EXPECT_EQ(acq->IsAsstMgrInFineClass(), fine) << c.ppb;
        // The class reached is the same whether it was the first choice or a
        // change.
        Rebuild(c.flags);
        // No clock event is sent here; the rebuilt manager must choose from what winMgr still
        // holds.
        EXPECT_EQ(Class(), c.expected) << c.ppb << " ppb from the start";
    }
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(AcqMgrAsstTest, an_unknown_oscillator_or_one_beyond_5000_ppb_means_fc2000) {
    // A known 10 ppb would give kWait4GpsLost, so kFc2000 here comes from the false, not from the
    // number.
    winMgr.Set(10.0, 1e-5, false);
    ClockChanged();
    EXPECT_EQ(Class(), LxMeAcqMgrAsst::kFc2000);
    EXPECT_TRUE(host.Logged("<DbgAss><Tm=INV><OscOffPpb(xxx, 2000)><ClkModFlg=SExx|SBxx|OSxx>\n"));
    EXPECT_TRUE(host.panics.empty());

    // Moves out of kFc2000 first, so that the next step has to enter it again.
    winMgr.Set(30.0);
    ClockChanged();
    ASSERT_EQ(Class(), LxMeAcqMgrAsst::kFc50);
    winMgr.Set(5001.0);
    ClockChanged();
    EXPECT_EQ(Class(), LxMeAcqMgrAsst::kFc2000);
    EXPECT_EQ(host.panics.size(), 1u) << "beyond 5000 ppb the assertion reports it";
}

TEST_F(AcqMgrAsstTest, the_fc50_scan_table_wraps_after_its_last_offset) {
    winMgr.Set(40.0);
    ClockChanged();
    ASSERT_EQ(Class(), LxMeAcqMgrAsst::kFc50);
    // Eleven distinct offsets, then the first two again to prove the wrap.
    const float ppb[] = {0, -12, 12, -60, -48, -36, -24, 24, 36, 48, 60, 0, -12};
    LxSet32 gps;
    gps.Add(1);
    for (float expected : ppb) {
        // Each call advances the table, so it is made once per expected value; -12 ppb is compared
        // as -1.2e-8.
        EXPECT_FLOAT_EQ(acq->Asst().GetScanEntry(gps), expected * 1e-9f);
    }
    // A class without a table answers 0; so does a set naming no system.
    EXPECT_FLOAT_EQ(acq->Asst().GetScanEntry(LxSet32()), 0.0f);
    winMgr.Set(1000.0);
    ClockChanged();
    ASSERT_EQ(Class(), LxMeAcqMgrAsst::kFc2000);
    EXPECT_FLOAT_EQ(acq->Asst().GetScanEntry(gps), 0.0f);
}

TEST_F(AcqMgrAsstTest, a_known_frequency_drills_without_the_bin_search) {
    const auto drill = [this] {
        std::vector<uint32_t> out;
        // A zero ends the list and is not copied.
        for (const uint32_t* d = acq->Asst().GetDrillList(); *d != 0; ++d) {
            out.push_back(*d);
        }
        return out;
    };
    winMgr.Set(10.0);
    ClockChanged();
    ASSERT_EQ(Class(), LxMeAcqMgrAsst::kWait4GpsLost);
    ASSERT_TRUE(acq->IsFirstFix());
    EXPECT_EQ(drill(), (std::vector<uint32_t>{13, 17}));
    const LxHsmEvent reached{AM2AS_FIRST_FIX_REACHED, 0};
    acq->Router().DispatchToAssistedMgr(&reached);
    // The same class now lists 14 as well, with no clock event in between.
    EXPECT_EQ(drill(), (std::vector<uint32_t>{13, 14, 17}));
    // Leaving for a coarse class brings the class's own plan.
    winMgr.Set(600.0);
    ClockChanged();
    ASSERT_EQ(Class(), LxMeAcqMgrAsst::kFc2000);
    EXPECT_EQ(drill(), (std::vector<uint32_t>{3, 4}));
}

TEST_F(AcqMgrAsstTest, a_martyrs_channel_counts_as_received) {
    const auto send = [this](uint8_t signal, uint8_t parameter) {
        const LxHsmEvent e{signal, parameter};
        acq->Router().DispatchToAssistedMgr(&e);
    };
    send(SO2AS_EXTRA_CHANNEL_NEEDED, 2);
    EXPECT_EQ(acq->Asst().GetExtraChanNeeded(), 2);
    // The 5 is not a channel count: one martyr lowers the need by one, from 2 to 1.
    send(SO2AS_ACCEPT_MARTYRDOM, 5);
    EXPECT_EQ(acq->Asst().GetExtraChanNeeded(), 1);
    EXPECT_EQ(acq->Asst().GetMartyrs(), 1);
    send(SO2AS_EXTRA_CHANNEL_RECEIVED, 2);
    EXPECT_EQ(acq->Asst().GetExtraChanNeeded(), 0);
    EXPECT_EQ(acq->Asst().GetMartyrs(), 0);
    // The log shows the counts before they are cleared. Two channels arrive for a remaining need
    // of one, and the need stops at 0.
    EXPECT_TRUE(host.Logged("<ExtraChan>All Chan Received Martyr(1) Blnd(2) Needed(1)\n"));
    // Without a request a martyr is not taken.
    send(SO2AS_ACCEPT_MARTYRDOM, 5);
    EXPECT_EQ(acq->Asst().GetMartyrs(), 0);
}

TEST_F(AcqMgrAsstTest, aided_satellites_get_search_objects_with_the_class_plan) {
    BringUp();
    winMgr.Set(1000.0);
    ClockChanged();
    ASSERT_EQ(Class(), LxMeAcqMgrAsst::kFc2000);
    EXPECT_EQ(acq->Asst().GetDrillList()[0], 3u);
    EXPECT_EQ(acq->Asst().GetDrillList()[1], 4u);
    EXPECT_EQ(acq->Asst().GetDrillList()[2], 0u);

    AidSatellites({{3, 20}, {7, 75}});
    LxMeSigAid aiding;
    // Satellite 3 is listed first, so finding 7 in slot 0 below cannot come from the list order.
    for (uint16_t sv : {3, 7}) {
        aiding.entries[aiding.count].svId = sv;
        aiding.entries[aiding.count].flags = 14;
        ++aiding.count;
    }
    // Read before the aiding is set, since each of the two searches takes a channel.
    const uint8_t freeBefore = acq->ChanMgr().GetNumFree();
    acq->SetSignalAiding(aiding);
    Step(1);
    EXPECT_EQ(acq->AssistedQueue().Count(), 0);
    EXPECT_EQ(acq->AssistedSos().Count(), 2);
    EXPECT_EQ(acq->ChanMgr().GetNumFree(), freeBefore - 2);
    // The higher satellite was queued, and so searched, first.
    uint8_t sv = 0;
    ASSERT_TRUE(acq->SoCont().GetSvId(0, &sv));
    EXPECT_EQ(sv, 7);
    EXPECT_TRUE(host.panics.empty());
}

}  // namespace
