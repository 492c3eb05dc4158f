#include "engine/chip/acq/LxMeAcqMgrBlnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "engine/chip/search/LxMeSrchObj.h"
#include "engine/chip/tests/AcqMgrFixture.h"
#include "engine/measurement/LxMeDspMeas.h"
#include "engine/measurement/LxMeMeasAidFilter.h"

namespace {

constexpr QStateHandler kOpensky = LxState<LxMeAcqMgrBlnd, &LxMeAcqMgrBlnd::Opensky>;
constexpr QStateHandler kNormal = LxState<LxMeAcqMgrBlnd, &LxMeAcqMgrBlnd::Normal>;
constexpr QStateHandler kIndoor = LxState<LxMeAcqMgrBlnd, &LxMeAcqMgrBlnd::Indoor>;
constexpr QStateHandler kIndoor1000 = LxState<LxMeAcqMgrBlnd, &LxMeAcqMgrBlnd::Indoor1000>;
constexpr QStateHandler kSteadyPowerSave = LxState<LxMeAcqMgr, &LxMeAcqMgr::SteadyPowerSave>;

// The manager brought up, with satellites that have no aiding: they are the
// blind strategy's.
class AcqMgrBlndTest : public AcqMgrTest {
  protected:
    void Blind(const std::vector<uint16_t>& svs) {
        LxMeSigAid aiding;
        for (uint16_t sv : svs) {
            aiding.entries[aiding.count].svId = sv;
            aiding.entries[aiding.count].flags = 0;
            ++aiding.count;
        }
        acq->SetSignalAiding(aiding);
        Step(1);
    }
    void ToAcqMgr(uint8_t signal, uint8_t parameter = 0) {
        const LxHsmEvent e{signal, parameter};
        acq->Router().PostToAcqMgr(&e);
        Step(1);
    }
    void ToBlind(uint8_t signal, uint8_t parameter = 0) {
        const LxHsmEvent e{signal, parameter};
        acq->Router().DispatchToBlindMgr(&e);
    }
    // Takes every free channel from the channel manager.
    std::vector<int16_t> TakeAllChannels() {
        std::vector<int16_t> taken;
        for (int16_t c = acq->ChanMgr().Reserve(7, 255); c >= 0;
             c = acq->ChanMgr().Reserve(7, 255)) {
            taken.push_back(c);
        }
        return taken;
    }
    // Gives back one of the taken channels that a GPS search may have.
    void ReleaseGpsChannel(const std::vector<int16_t>& taken) {
        for (int16_t c : taken) {
            if (c < 8) {
                acq->ChanMgr().Release(c);
                return;
            }
        }
        ADD_FAILURE() << "no GPS channel was taken";
    }
    // The satellites of the blind searches, and the index of a satellite's.
    std::vector<uint8_t> SvsInSearch() const {
        std::vector<uint8_t> svs;
        for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
            uint8_t sv = 0;
            if (acq->BlindSos().IsNotMember(i) == 0 && acq->SoCont().GetSvId(i, &sv)) {
                svs.push_back(sv);
            }
        }
        std::sort(svs.begin(), svs.end());
        return svs;
    }
    int16_t BlindSoOf(uint8_t svId) const {
        for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
            uint8_t sv = 0;
            if (acq->BlindSos().IsNotMember(i) == 0 && acq->SoCont().GetSvId(i, &sv) &&
                sv == svId) {
                return i;
            }
        }
        return -1;
    }
    int16_t FirstBlindSo() const {
        for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
            if (acq->BlindSos().IsNotMember(i) == 0) {
                return i;
            }
        }
        return -1;
    }
};

// Satellite 3's bit request, the search object made for it, and the bit
// synchronisation's answer: a measurement on the bit edge with the data's
// polarity, reported to the measurement engine and to the manager.
class AcqMgrBitRequestTest : public AcqMgrBlndTest {
  protected:
    static constexpr uint16_t kBitTiming = 0x0800;
    static constexpr double kBitSyncS = 20.0;
    void Aid(uint16_t flags) {
        LxMeSigAid aiding;
        aiding.count = 1;
        aiding.entries[0].svId = 3;
        aiding.entries[0].flags = flags;
        acq->SetSignalAiding(aiding);
        Step(1);
    }
    // A report of satellite 3 at the given time with the given flag members
    // besides its time.
    void Report(double timeS, const std::vector<uint32_t>& flags) {
        LxMeDspMeas m;
        m.Reset(3);
        m.timeS = timeS;
        m.SetFlag(LxMeDspMeas::kTimeValid, true);
        for (uint32_t f : flags) {
            m.SetFlag(f, true);
        }
        filter->SetDSPMeas(m);
    }
    // Leaves the search object answered; false when it could not be made.
    bool Answered() {
        Aid(kBitTiming);
        index = FirstBlindSo();
        so = index >= 0 ? acq->SoCont().GetSo(index) : nullptr;
        if (so == nullptr || !so->IsBitNeeded()) {
            return false;
        }
        Report(kBitSyncS, {LxMeDspMeas::kBitMeasured, LxMeDspMeas::kNavPolarity,
                           LxMeDspMeas::kBitLock});
        // The search object measured the bit: it clears its own flag and says so.
        const LxHsmEvent cleared{AM2SO_BITNEEDED, 0};
        acq->Router().DispatchToSo(static_cast<uint8_t>(index), &cleared);
        ToAcqMgr(SO2AM_BIT_MEASURED, static_cast<uint8_t>(index));
        return true;
    }
    int16_t index = -1;
    LxMeSrchObj* so = nullptr;
};

// The position engine keeps asking for a satellite's bit until it can use
// the satellite; a bit measured meanwhile answers that request, and only a
// request withdrawn and made again sends the satellite to bit
// synchronisation once more.
TEST_F(AcqMgrBitRequestTest, a_measured_bit_answers_the_standing_request) {
    BringUp();
    ASSERT_TRUE(Answered());

    const struct {
        uint16_t flags;
        bool needed;
        const char* what;
    } steps[] = {
        {kBitTiming, false, "the same request again"},
        {kBitTiming, false, "and again"},
        {0, false, "withdrawn"},
        {kBitTiming, true, "asked anew"},
    };
    for (const auto& s : steps) {
        Aid(s.flags);
        ASSERT_EQ(acq->SoCont().GetSo(index), so);
        EXPECT_EQ(so->IsBitNeeded(), s.needed) << s.what;
    }
    EXPECT_TRUE(host.panics.empty());
}

// The answer holds only while the measurement keeps the bit synchronised
// with the data. A later report on the same bit edge that knows no polarity
// (a refinement's) takes it away, and a report without bit lock the edge
// itself; a satellite left so would never give the position engine a bit,
// so the standing request is sent to the search object again.
struct LaterReport {
    const char* what;
    std::vector<uint32_t> flags;
    bool askedAgain;
};
void PrintTo(const LaterReport& r, std::ostream* os) { *os << r.what; }

class AcqMgrLaterReportTest : public AcqMgrBitRequestTest,
                              public ::testing::WithParamInterface<LaterReport> {};

TEST_P(AcqMgrLaterReportTest, an_answer_that_lost_the_polarity_asks_again) {
    const LaterReport& c = GetParam();
    BringUp();
    ASSERT_TRUE(Answered());
    Aid(kBitTiming);
    ASSERT_FALSE(so->IsBitNeeded()) << "answered";
    // One second later: the same millisecond of the bit.
    LxMeDspMeas m;
    m.Reset(3);
    m.timeS = kBitSyncS + 1.0;
    m.SetFlag(LxMeDspMeas::kTimeValid, true);
    for (uint32_t f : c.flags) {
        m.SetFlag(f, true);
    }
    filter->SetDSPMeas(m);
    Aid(kBitTiming);
    ASSERT_EQ(acq->SoCont().GetSo(index), so);
    EXPECT_EQ(so->IsBitNeeded(), c.askedAgain);
    EXPECT_TRUE(host.panics.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Reports, AcqMgrLaterReportTest,
    ::testing::Values(
        LaterReport{"the_track_keeps_the_polarity",
                    {LxMeDspMeas::kBitMeasured, LxMeDspMeas::kNavPolarity, LxMeDspMeas::kBitLock},
                    false},
        LaterReport{"on_the_bit_edge_without_the_polarity", {LxMeDspMeas::kBitLock}, true},
        LaterReport{"without_bit_lock", {}, true}),
    [](const ::testing::TestParamInfo<LaterReport>& info) { return std::string(info.param.what); });

TEST_F(AcqMgrBlndTest, nothing_is_created_or_reserved_in_power_save) {
    BringUp();
    const std::vector<int16_t> taken = TakeAllChannels();
    ASSERT_FALSE(taken.empty());
    Blind({3, 5});
    ASSERT_EQ(acq->BlindQueue().Count(), 2) << "no channel yet: both wait";
    EXPECT_TRUE(host.Logged("LxMeAcqMgrBlnd::CreateSearchObject() - no channel available\n"));

    ToAcqMgr(ME2AM_NEW_PWR_STATE, 1);
    ASSERT_TRUE(acq->IsIn(kSteadyPowerSave));
    ReleaseGpsChannel(taken);
    const uint8_t free = acq->ChanMgr().GetNumFree();
    EXPECT_FALSE(acq->Blnd().CreateSearchObject());
    ToBlind(AM2BL_CHAVAIL);
    EXPECT_EQ(acq->ChanMgr().GetNumFree(), free);
    EXPECT_TRUE(acq->BlindSos().IsEmpty());

    // Back in full power the waiting satellite takes the channel.
    ToAcqMgr(ME2AM_NEW_PWR_STATE, 0);
    EXPECT_EQ(acq->BlindSos().Count(), 1);
    EXPECT_EQ(acq->ChanMgr().GetNumFree(), free - 1);
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(AcqMgrBlndTest, a_queue_of_sbas_satellites_only_takes_the_sbas_channel) {
    struct Case {
        std::vector<uint16_t> svs;
        uint8_t firstSv;
        bool onChannel8;
    };
    const Case cases[] = {
        {{40}, 40, true},
        {{40, 44}, 40, true},
        {{3, 40}, 3, false},
    };
    for (const Case& c : cases) {
        Rebuild(0);
        posEng.writes.clear();
        BringUp();
        Blind(c.svs);
        const int16_t index = FirstBlindSo();
        ASSERT_GE(index, 0);
        uint8_t sv = 0;
        ASSERT_TRUE(acq->SoCont().GetSvId(index, &sv));
        EXPECT_EQ(sv, c.firstSv);
        EXPECT_EQ(acq->SoCont().GetSo(index)->GetChannel() == 8, c.onChannel8) << int(sv);
        EXPECT_TRUE(host.panics.empty());
    }
}

TEST_F(AcqMgrBlndTest, the_fifth_quick_bin_range_abort_ends_the_indoor_state) {
    struct Case {
        std::vector<uint32_t> gapsMs;
        bool endsIndoor;
    };
    const Case cases[] = {
        {{1000, 1000, 1000, 1000}, false},
        {{1000, 1000, 1000, 1000, 9999}, true},
        // A pause of 10 s starts the count again.
        {{1000, 1000, 1000, 1000, 10000}, false},
        {{1000, 1000, 10000, 1000, 1000, 1000, 1000}, true},
    };
    for (const Case& c : cases) {
        Rebuild(0);
        posEng.writes.clear();
        BringUp();
        filter->SetHeartbeatTime(0, 100.0, 0.0);
        Blind({3});
        const int16_t first = FirstBlindSo();
        ASSERT_GE(first, 0);
        ASSERT_TRUE(acq->Blnd().IsIn(kOpensky));

        // The only satellite found nothing: everything queued has been
        // scanned, and a good oscillator puts the search indoors.
        winMgr.Set(1000.0);
        ToAcqMgr(SO2AM_EXHAUSTED, static_cast<uint8_t>(first));
        ToBlind(AM2BL_CHAVAIL);
        ASSERT_TRUE(acq->Blnd().IsIn(kIndoor1000));
        EXPECT_EQ(acq->Blnd().GetDrillCode(), 9u);
        const int16_t indoorSo = FirstBlindSo();
        ASSERT_GE(indoorSo, 0);

        host.log.clear();
        uint32_t nowMs = 100000;
        for (size_t i = 0; i < c.gapsMs.size(); ++i) {
            EXPECT_TRUE(acq->Blnd().IsIn(kIndoor)) << "before abort " << i + 1;
            nowMs += c.gapsMs[i];
            filter->SetHeartbeatTime(0, nowMs / 1000.0, 0.0);
            ToAcqMgr(DSP2AM_ERR_BIN_RNG_ABORT, static_cast<uint8_t>(indoorSo));
        }
        EXPECT_EQ(acq->Blnd().IsIn(kNormal) != 0, c.endsIndoor) << c.gapsMs.size();
        EXPECT_EQ(host.Logged("BlndMgr kill so"), c.endsIndoor);
        EXPECT_TRUE(host.panics.empty());
    }
}

// A new aiding list takes the channels of the searches it ranks lowest for
// the satellites it ranks higher. Satellites already scanned without
// energy rank high in it but are not searched again while others wait; the
// channel of a killed search would go to a satellite ranked lower still, so
// such a search keeps running. A satellite not yet scanned that the list
// puts above running searches does take a channel from the lowest-ranked.
TEST_F(AcqMgrBlndTest, a_reorder_kills_a_search_only_for_a_satellite_ranked_above_it) {
    struct Case {
        const char* name;
        // The new list's head; the rest of 1..24 follows in number order.
        std::vector<uint16_t> head;
        bool killsLowest;
    };
    const Case cases[] = {
        {"the scanned satellites ranked above the last two searches", {4, 1, 2, 3}, false},
        {"two satellites not yet scanned ranked first", {24, 23, 4, 1, 2, 3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rebuild(0);
        posEng.writes.clear();
        BringUp();
        std::vector<uint16_t> all;
        for (uint16_t sv = 1; sv <= 24; ++sv) {
            all.push_back(sv);
        }
        Blind(all);
        const std::vector<uint8_t> first = SvsInSearch();
        ASSERT_GE(first.size(), 6u);
        ASSERT_LT(first.size(), 20u);
        ASSERT_EQ(first.back(), first.size()) << "searches in number order";
        // Satellites 2 and 3 find nothing; their channels go to the next two.
        for (uint8_t sv : {2, 3}) {
            const int16_t index = BlindSoOf(sv);
            ASSERT_GE(index, 0);
            ToAcqMgr(SO2AM_EXHAUSTED, static_cast<uint8_t>(index));
            ToBlind(AM2BL_CHAVAIL);
        }
        const std::vector<uint8_t> running = SvsInSearch();
        ASSERT_EQ(running.size(), first.size());
        const auto lastTwo = {static_cast<uint8_t>(first.size() + 1),
                              static_cast<uint8_t>(first.size() + 2)};
        for (uint8_t sv : lastTwo) {
            ASSERT_GE(BlindSoOf(sv), 0) << int{sv};
        }

        std::vector<uint16_t> list = c.head;
        for (uint16_t sv : all) {
            if (std::find(list.begin(), list.end(), sv) == list.end()) {
                list.push_back(sv);
            }
        }
        host.log.clear();
        Blind(list);
        // A killed search holds its channel until the chip confirms the kill.
        char killed[64];
        std::snprintf(killed, sizeof killed, "otSvIdKillSet: %02zu %02zu\n", first.size() + 1,
                      first.size() + 2);
        EXPECT_EQ(host.Logged(killed), c.killsLowest) << host.log;
        EXPECT_EQ(host.Logged("otSvIdKillSet:\n"), !c.killsLowest);
        EXPECT_TRUE(host.panics.empty());
    }
}

TEST_F(AcqMgrBlndTest, a_failed_creation_gives_its_channel_back_and_reports_failure) {
    BringUp();
    const std::vector<int16_t> taken = TakeAllChannels();
    ASSERT_GE(taken.size(), 2u);
    Blind({3});
    ASSERT_EQ(acq->BlindQueue().Count(), 1);
    // Every slot of the container is taken by searches of nobody's.
    const uint32_t drill[] = {21, 0};
    const uint32_t reacq[] = {0};
    for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
        ASSERT_GE(acq->SoCont().Create(taken[0], static_cast<uint8_t>(10 + i), 1, drill, reacq,
                                       false, false, 0, false, 1000, 100, 0xFFFF, false),
                  0);
    }
    ReleaseGpsChannel(taken);
    const uint8_t free = acq->ChanMgr().GetNumFree();
    host.panics.clear();

    EXPECT_FALSE(acq->Blnd().CreateSearchObject());
    EXPECT_EQ(acq->ChanMgr().GetNumFree(), free) << "the channel came back";
    EXPECT_EQ(acq->BlindQueue().Count(), 1) << "the satellite still waits";
    EXPECT_TRUE(acq->BlindSos().IsEmpty());
    EXPECT_TRUE(host.Logged("LxMeAcqMgrBlnd::CreateSearchObject() - no search object (-1)\n"));
}

}  // namespace
