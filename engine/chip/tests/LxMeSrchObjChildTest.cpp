/*
 * Follows a search object that spawns a second object, its child, for the same satellite on an
 * extra channel. The child is found as instance 2 of the satellite and needs a channel, a
 * container slot and a duplicate measurement buffer, so the tests take these away one at a time
 * and check that what was already obtained is given back. The others post chip reports to the
 * child or commands to the parent and watch the parent's state, the child's slot and the events
 * sent to the acquisition and assisted managers. The channel manager double hands out the channels
 * scripted in its answers, which must be set before the event that causes the spawn.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/chip/search/LxMeSrchObj.h"
#include "engine/chip/tests/SearchFixture.h"
#include "engine/frame/LxMeSignal.h"

namespace {

using Ev = SoRouter::Event;
using LxMeSrchObjChildTest = SearchTest;

bool Has(const std::vector<Ev>& events, Ev e) {
    return std::find(events.begin(), events.end(), e) != events.end();
}

// Every channel handed to a search object came back to the channel manager.
void ExpectAllReturned(const ChanMgrDouble& cm) {
    // Channels are compared by number, without regard to the order in which they came back.
    for (int16_t channel : cm.reserved) {
        EXPECT_NE(std::find(cm.released.begin(), cm.released.end(), channel), cm.released.end())
            << "channel " << channel << " kept";
    }
}

TEST_F(LxMeSrchObjChildTest, a_bit_child_that_cannot_be_had_leaves_no_channel_or_buffer_behind) {
    struct Case {
        const char* name;
        int16_t channel;  // the channel manager's answer
        bool fillContainer;
        bool bitTimeKnown;
        bool askForChannel;  // the assisted manager is asked for an extra channel
    };
    // The first two cases fail for want of a resource and ask the assisted manager for a channel;
    // the third needs no child at all, so it must not ask.
    const Case cases[] = {
        {"no channel free", -1, false, false, true},
        {"no slot for the child", 5, true, false, true},
        {"bit time already known", 5, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        aid.held = false;
        chanMgr.reserved.clear();
        chanMgr.released.clear();
        acqMgr.bit2dAllowed = true;
        if (c.fillContainer) {
            // 17 fillers and the parent below take the 18 slots, so a channel can be had but the
            // child cannot be created.
            for (int i = 0; i < 17; ++i) {
                Make({14}, {}, static_cast<uint8_t>(i + 10), static_cast<int16_t>(i % 8));
            }
        }
        const int16_t so = Make({11}, {}, 5, 3);
        ASSERT_TRUE(In<&LxMeSrchObj::LssBin>(so));
        chanMgr.answers = {c.channel};
        aid.window.flags = c.bitTimeKnown ? LxMeSoWindowInfo::kTimetagBitAligned : 0;
        // The report moves the parent into LssBinBit, where it tries to spawn; it stays in that
        // state even when no child comes of it.
        Post(so, DSP2SO_M1SNF, 4);
        EXPECT_TRUE(In<&LxMeSrchObj::LssBinBit>(so));
        EXPECT_EQ(So(so).GetExtraChannels(), 0);
        EXPECT_EQ(container->FindBySvAndInstance(5, 2), -1);
        EXPECT_EQ(Has(router.toAsst, {SO2AS_EXTRA_CHANNEL_NEEDED, 1}), c.askForChannel);
        if (c.channel >= 0) {
            // The channel is reserved before the other conditions are settled, so channel 5 has to
            // come back both when the slot is missing and when the bit time is known.
            EXPECT_EQ(chanMgr.released, std::vector<int16_t>{c.channel});
        }
        if (!c.bitTimeKnown) {
            EXPECT_FALSE(aid.held);
        }
        // Creating an object in the full container raises an assertion; this expected one must not
        // stay recorded.
        engine.host.panics.clear();
    }
}

TEST_F(LxMeSrchObjChildTest, a_bit_child_that_finds_nothing_is_ended_and_its_channel_given_back) {
    acqMgr.bit2dAllowed = true;
    const int16_t so = Make({11}, {}, 5, 3);
    chanMgr.answers = {6};
    Post(so, DSP2SO_M1SNF, 4);
    const int16_t child = container->FindBySvAndInstance(5, 2);
    ASSERT_GE(child, 0);
    EXPECT_TRUE(In<&LxMeSrchObj::bit2d>(child));
    EXPECT_EQ(So(child).GetChannel(), 6);
    EXPECT_EQ(So(so).GetExtraChannels(), 1);
    // The child's negative result acts on the parent as well: it falls back from LssBinBit to
    // LssBin, ends the child and frees its buffer.
    Post(child, DSP2SO_FREQ_BIT_NO);
    EXPECT_TRUE(In<&LxMeSrchObj::LssBin>(so));
    EXPECT_FALSE(In<&LxMeSrchObj::LssBinBit>(so));
    EXPECT_TRUE(container->IsFree(child));
    EXPECT_TRUE(Has(router.toAcqMgr, {SO2AM_CHAVAIL, 6}));
    EXPECT_TRUE(engine.host.Logged("LSSBinBit: SvId05 Child did not find energy"));
    EXPECT_FALSE(aid.held);
    ExpectAllReturned(chanMgr);
}

TEST_F(LxMeSrchObjChildTest, a_hacq_child_hands_its_energy_to_the_parent_and_ends_quietly) {
    const int16_t so = Make({25}, {}, 5, 3);
    ASSERT_TRUE(In<&LxMeSrchObj::LacqAndHacq>(so));
    // No channel was scripted yet, so the parent starts alone and asks for one; AM2SO_CHAVAIL
    // below makes it try the spawn again.
    EXPECT_TRUE(Has(router.toAsst, {SO2AS_EXTRA_CHANNEL_NEEDED, 1}));
    chanMgr.answers = {6};
    Post(so, AM2SO_CHAVAIL);
    EXPECT_TRUE(Has(router.toAsst, {SO2AS_EXTRA_CHANNEL_RECEIVED, 1}));
    const int16_t child = container->FindBySvAndInstance(5, 2);
    ASSERT_GE(child, 0);
    EXPECT_TRUE(In<&LxMeSrchObj::Hacq>(child));
    EXPECT_TRUE(engine.host.Logged("<HacqOnChild>Child SV 5 Chan 6 SoIdx 1\n"));
    Post(child, DSP2SO_FREQ_BIT_YES);
    EXPECT_TRUE(engine.host.Logged("<HacqOnChild>SvId05 Child to Parent\n"));
    // The parent moved on to bit synchronisation and ended its child.
    EXPECT_TRUE(In<&LxMeSrchObj::bit1d>(so));
    EXPECT_TRUE(container->IsFree(child));
    // The child's end must not look like the end of the satellite's search, so neither closing
    // report may reach the acquisition manager; only the free channel is announced.
    for (const Ev& e : router.toAcqMgr) {
        EXPECT_NE(e.signal, SO2AM_STOPPED);
        EXPECT_NE(e.signal, SO2AM_EXHAUSTED);
    }
    EXPECT_TRUE(Has(router.toAcqMgr, {SO2AM_CHAVAIL, 6}));
    ExpectAllReturned(chanMgr);
}

TEST_F(LxMeSrchObjChildTest, a_spawn_without_a_buffer_gives_the_channel_back) {
    // The buffer has to be missing before Make, because code 25 tries to spawn as soon as the
    // object starts. Channel 6 is already reserved by then and is released again.
    aid.buffersAvailable = false;
    chanMgr.answers = {6};
    const int16_t so = Make({25}, {}, 5, 3);
    EXPECT_TRUE(In<&LxMeSrchObj::LacqAndHacq>(so)) << "the parent searches on alone";
    EXPECT_EQ(container->FindBySvAndInstance(5, 2), -1);
    EXPECT_EQ(chanMgr.released, std::vector<int16_t>{6});
    EXPECT_TRUE(engine.host.Logged("<HacqOnChild>Child SV 5 no dupmeas buffer available\n"));
    EXPECT_TRUE(Has(router.toAsst, {SO2AS_EXTRA_CHANNEL_NEEDED, 1}));
}

TEST_F(LxMeSrchObjChildTest, a_double_search_pairs_the_tasks_and_the_child_reports_energy_up) {
    chanMgr.answers = {6};
    const int16_t so = Make({23}, {}, 5, 3);
    ASSERT_TRUE(In<&LxMeSrchObj::DoubleMacq>(so));
    const int16_t child = container->FindBySvAndInstance(5, 2);
    ASSERT_GE(child, 0);
    EXPECT_TRUE(In<&LxMeSrchObj::DoubleMacq>(child));
    // The two tasks are linked to each other, so a change to the order in which parent and child
    // end must not leave one pointing at a destroyed partner.
    EXPECT_EQ(So(so).GetTask()->Partner(), So(child).GetTask());
    EXPECT_TRUE(engine.host.Logged(
        "<CombinedMeas>ConnectDsp2DspInterface Parent[SvId(5),Chn(3)] Connected to: "
        "Child[SvId(5),Chn(6)]\n"));
    Post(so, AM2SO_KILL_IMMD_XPT_DBMAC);  // the double search survives it
    EXPECT_TRUE(In<&LxMeSrchObj::DoubleMacq>(so));
    // Energy reported by the child moves the parent on to Lacq, which leaves the double search and
    // so ends the child.
    Post(child, DSP2SO_M1EGY, 2);
    EXPECT_TRUE(In<&LxMeSrchObj::Lacq>(so));
    EXPECT_TRUE(container->IsFree(child));
    ExpectAllReturned(chanMgr);
    container->Destroy(so);
    // Checked again after the parent is gone, and the factory's live count confirms that no task
    // of either object remains.
    ExpectAllReturned(chanMgr);
    EXPECT_EQ(factory.live, 0);
}

TEST_F(LxMeSrchObjChildTest, destroying_a_parent_destroys_its_children) {
    chanMgr.answers = {6};
    const int16_t so = Make({23}, {}, 5, 3);
    const int16_t child = container->FindBySvAndInstance(5, 2);
    ASSERT_GE(child, 0);
    container->Destroy(so);
    EXPECT_TRUE(container->IsFree(child));
    EXPECT_EQ(factory.live, 0);
    ExpectAllReturned(chanMgr);
}

}  // namespace

namespace {

TEST_F(LxMeSrchObjChildTest, a_child_that_has_reported_back_is_still_ended_with_its_parent) {
    chanMgr.answers = {6};
    const int16_t so = Make({25}, {}, 5, 3);
    const int16_t child = container->FindBySvAndInstance(5, 2);
    ASSERT_GE(child, 0);
    Post(so, SO2SO_CHILD_REPORTED, static_cast<uint8_t>(child));
    // The count goes to -1 rather than 0 once the child has reported. The kill must still find and
    // end the child, so it cannot depend on a positive count here.
    EXPECT_EQ(So(so).GetExtraChannels(), -1);
    Post(so, AM2SO_KILL_IMMD);
    EXPECT_TRUE(In<&LxMeSrchObj::WaitHereToBeKilled>(so));
    EXPECT_TRUE(container->IsFree(child));
    EXPECT_TRUE(Has(router.toAcqMgr, {SO2AM_CHAVAIL, 6}));
    ExpectAllReturned(chanMgr);
}

}  // namespace
