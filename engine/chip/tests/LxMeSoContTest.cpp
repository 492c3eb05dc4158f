/*
 * Exercises the container that owns the search objects: which slot a new object gets, when a
 * creation is refused, and what destruction hands back. The fixture supplies the container along
 * with doubles for the router, channel manager and task factory, and the tests read those doubles
 * to see the side effects of Create and Destroy. Slot indexes start at 0 in a fresh fixture, so
 * many expectations depend on the order in which the objects are made.
 */
#include "engine/chip/search/LxMeSoCont.h"

#include <gtest/gtest.h>

#include "engine/chip/tests/SearchFixture.h"
#include "engine/frame/LxMeSignal.h"

namespace {

using LxMeSoContTest = SearchTest;

TEST_F(LxMeSoContTest, slots_are_taken_lowest_first_and_reused) {
    EXPECT_EQ(Make({14}), 0);
    EXPECT_EQ(Make({14}, {}, 6, 4), 1);
    container->Destroy(0);
    EXPECT_TRUE(container->IsFree(0));
    EXPECT_TRUE(engine.host.Logged("Normal SO 0 destroyed\n"));
    EXPECT_EQ(Make({14}, {}, 7, 5), 0);
    EXPECT_EQ(engine.host.CountLogged("Normal SO 0 created\n"), 2u);
    // Word 0 has one bit per slot: 0x3 is slot 0, taken again by SV 7, and slot 1, still held by
    // SV 6.
    EXPECT_EQ(container->GetUsedSlots().GetWord(0), 0x3u);
    // A free slot is destroyed without effect.
    container->Destroy(2);
    EXPECT_FALSE(engine.host.Logged("Normal SO 2 destroyed\n"));
}

TEST_F(LxMeSoContTest, the_nineteenth_create_asserts_and_returns_minus_one) {
    for (int i = 0; i < 18; ++i) {
        // Slots 0 to 17 fill in order, with SVs 1 to 18 and channels 0 to 7 in turn, so that
        // nothing but the lack of a slot can refuse the next creation.
        ASSERT_EQ(Make({14}, {}, static_cast<uint8_t>(i + 1), static_cast<int16_t>(i % 8)), i);
    }
    EXPECT_TRUE(engine.host.panics.empty());
    EXPECT_EQ(Make({14}, {}, 20, 3), -1);
    ASSERT_EQ(engine.host.panics.size(), 1u);
    EXPECT_NE(engine.host.panics[0].find("lxme_so_cont"), std::string::npos);
}

TEST_F(LxMeSoContTest, sbas_and_qzss_are_refused_off_channel_8_unless_channels_are_fixed) {
    struct Case {
        uint8_t svId;
        int16_t channel;
        bool fixed;
        int16_t result;
    };
    // A refusal for the channel gives -2, apart from the -1 of a full container. SV 5 passes on
    // channel 3 because the rule does not touch GPS satellites.
    const Case cases[] = {
        {40, 3, false, -2}, {40, 8, false, 0}, {67, 2, false, -2},
        {67, 8, false, 0},  {40, 3, true, 0},  {5, 3, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sv " << int(c.svId) << " ch " << c.channel);
        // Each case needs an empty container, as an accepted object is expected in slot 0 and a
        // refused one must leave that slot free.
        SetUp();
        const uint32_t drill[] = {14, 0};
        const uint32_t none[] = {0};
        EXPECT_EQ(container->Create(c.channel, c.svId, 1, drill, none, false, false, 0, false, 0, 0,
                                    0, c.fixed),
                  c.result);
        EXPECT_EQ(container->IsFree(0), c.result < 0);
        if (c.result < 0) {
            EXPECT_TRUE(router.GetSo(0) == nullptr);
        }
    }
}

TEST_F(LxMeSoContTest, destroying_an_object_gives_its_channel_back_and_leaves_the_router) {
    const int16_t index = Make({14}, {}, 5, 6);
    ASSERT_EQ(router.GetSo(static_cast<uint8_t>(index)), container->GetSo(index));
    EXPECT_EQ(factory.live, 1);
    container->Destroy(index);
    EXPECT_EQ(chanMgr.released, std::vector<int16_t>{6});
    EXPECT_EQ(router.GetSo(static_cast<uint8_t>(index)), nullptr);
    EXPECT_EQ(factory.live, 0);
    EXPECT_TRUE(engine.host.Logged("old and new ch 6, -1\n"));
}

TEST_F(LxMeSoContTest, queries_about_a_satellite_see_the_other_objects_only) {
    // With the bit time aligned, drill code 1 starts in tracking, while code 14 starts a search.
    aid.window.flags = LxMeSoWindowInfo::kTimetagBitAligned;
    const int16_t tracker = Make({1}, {}, 5, 3);
    const int16_t searcher = Make({14}, {}, 5, 4);
    const int16_t other = Make({14}, {}, 9, 5);
    EXPECT_TRUE(container->IsTracking(tracker));
    EXPECT_TRUE(container->IsInMacq(searcher));
    // The searcher finds the tracker on SV 5, but the tracker finds only the searcher, which is
    // not tracking; an object never counts itself.
    EXPECT_TRUE(container->IsSvTrackedElsewhere(5, searcher));
    EXPECT_FALSE(container->IsSvTrackedElsewhere(5, tracker));
    EXPECT_TRUE(container->HasOtherSoForSv(9, tracker));
    EXPECT_FALSE(container->HasOtherSoForSv(9, other));
    EXPECT_EQ(container->FindBySvAndInstance(5, 1), tracker);
    EXPECT_EQ(container->FindBySvAndInstance(5, 2), -1);
    uint8_t sv = 0;
    EXPECT_TRUE(container->GetSvId(other, &sv));
    EXPECT_EQ(sv, 9);
    EXPECT_FALSE(container->GetSvId(7, &sv));
    EXPECT_EQ(container->GetSvSetOf(other).GetWord(0), 1u << 9);
}

TEST_F(LxMeSoContTest, two_busy_sbas_objects_make_the_sbas_count) {
    aid.window.flags = LxMeSoWindowInfo::kTimetagBitAligned;
    Make({1}, {}, 40, 8);
    EXPECT_FALSE(container->CountSbasBusy());
    Make({1}, {}, 41, 3);  // refused off channel 8
    const uint32_t drill[] = {1, 0};
    const uint32_t none[] = {0};
    // The last argument fixes the channels, which lets SV 41 onto channel 3 and makes it the
    // second busy SBAS object.
    container->Create(3, 41, 1, drill, none, false, false, 0, false, 0, 0, 0, true);
    Make({1}, {}, 5, 4);  // a GPS satellite does not count
    EXPECT_TRUE(container->CountSbasBusy());
}

TEST_F(LxMeSoContTest, aiding_good_holds_for_six_more_queries) {
    const int16_t index = Make({14});
    // Only the first answer is good. Query 0 takes it, queries 1 to 6 live on it although the
    // aiding now says no, and the eighth query is the first to return false.
    aid.aidingGood = {true, false, false, false, false, false, false, false, false};
    for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(So(index).IsAidingGood()) << i;
    }
    EXPECT_FALSE(So(index).IsAidingGood());
}

TEST_F(LxMeSoContTest, the_container_reports_the_sizes_and_destroys_what_is_left) {
    EXPECT_TRUE(engine.host.Logged("Size,alUnionSrchObjMem,"));
    EXPECT_TRUE(engine.host.Logged("Size,LxMeSrchObj,"));
    Make({14}, {}, 5, 3);
    Make({14}, {}, 6, 4);
    container.reset();
    EXPECT_EQ(factory.live, 0);
    // The objects give their channels back in slot order when the container goes.
    EXPECT_EQ(chanMgr.released, (std::vector<int16_t>{3, 4}));
}

}  // namespace
