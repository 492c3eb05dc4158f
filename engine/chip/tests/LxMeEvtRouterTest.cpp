/*
 * The tests put recording state machines into the router's slots and check which machine receives
 * an event, and when. A dispatch runs the machine inside the call, while a post puts the event in
 * the machine's own queue, where it stays until the pump runs. The fixture joins one router to one
 * pump, and a recording engine collects panics instead of ending the program, so a test can count
 * them and go on to check the state left behind. A small two-level state machine covers the harder
 * case of a handler that dispatches to its own machine.
 */
#include "engine/chip/event_router/LxMeEvtRouter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/chip/tests/ChipLinkFixture.h"
#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxHsmEventPump.h"

namespace {

class EvtRouter : public ::testing::Test {
  protected:
    // The member order matters: the engine exists before the pump and the router and outlives
    // both, and the router takes the address of the pump declared above it.
    RecordingEngine engine;
    LxHsmEventPump pump;
    LxMeEvtRouter router{&pump};
};

TEST_F(EvtRouter, dispatches_to_the_task_of_a_channel) {
    RecordingMachine task0("meTask0", 30);
    RecordingMachine task17("meTask17", 31);
    router.RegisterChannel(&task0, 0);
    router.RegisterChannel(&task17, 17);
    // The pump finds the task under 30, the number given to its constructor, and not under its
    // channel number 0.
    EXPECT_EQ(pump.At(30), &task0);
    LxHsmEvent e = {58, 3};
    router.DispatchToTask(17, &e);
    ASSERT_EQ(task17.seen.size(), 1u);
    EXPECT_EQ(task17.seen[0].signal, 58);
    EXPECT_EQ(task17.seen[0].parameter, 3);
    EXPECT_TRUE(task0.seen.empty());
    // A channel without a task drops the event silently.
    router.DispatchToTask(5, &e);
    EXPECT_TRUE(engine.host.panics.empty());
    // The dispatches left nothing in this task's queue.
    EXPECT_FALSE(task0.Queue().IsReady());
    // Channel 17 is the last valid one. 18 lies outside the range and panics, unlike the valid but
    // empty channel 5 above.
    router.DispatchToTask(18, &e);
    EXPECT_EQ(engine.host.panics.size(), 1u);
    router.UnRegisterChannel(&task0, 0);
    router.UnRegisterChannel(&task17, 17);
    // Unregistering takes the task out of the pump as well as out of the channel.
    EXPECT_EQ(pump.At(30), nullptr);
}

TEST_F(EvtRouter, a_post_waits_for_the_pump_and_a_dispatch_does_not) {
    RecordingMachine acq("meAcq", 48);
    RecordingMachine pmm("mePmm", 69);
    RecordingMachine so("meSo", 24);
    router.RegisterAcqMgr(&acq);
    router.RegisterPmm(&pmm);
    router.RegisterSo(0, &so);
    LxHsmEvent e = {40, 1};
    EXPECT_EQ(router.PostToAcqMgr(&e), 1);
    // Both post calls feed the same acquisition machine, so its queue now holds two events.
    EXPECT_EQ(router.PostToAcqMgr5(&e), 1);
    EXPECT_EQ(router.PostToPmm(&e), 1);
    EXPECT_EQ(router.PostToSo(0, &e), 1);
    // A return of 1 means that the event was queued, not that it was handled.
    EXPECT_TRUE(acq.seen.empty());
    LxHsmEvent d = {63, 0};
    router.DispatchToAcqMgr(&d);
    router.DispatchToSo(0, &d);
    ASSERT_EQ(acq.seen.size(), 1u);
    // The dispatched 63 comes first although both 40s were posted before it, because a dispatch
    // doesn't go through the queue.
    EXPECT_EQ(acq.seen[0].signal, 63);
    ASSERT_EQ(so.seen.size(), 1u);
    pump.Run(nullptr, nullptr);
    // One dispatched event plus two posted ones make 3. For the search object below it is one plus
    // one.
    EXPECT_EQ(acq.seen.size(), 3u);
    EXPECT_EQ(pmm.seen.size(), 1u);
    EXPECT_EQ(so.seen.size(), 2u);
    EXPECT_TRUE(engine.host.panics.empty());
    router.UnregisterSo(0, &so);
    router.UnregisterPmm(&pmm);
    router.UnregisterAcqMgr(&acq);
}

TEST_F(EvtRouter, a_full_queue_refuses_a_post_and_stays_as_it_was) {
    RecordingMachine acq("meAcq", 48);  // a ring of 4: five events fit
    router.RegisterAcqMgr(&acq);
    LxHsmEvent e = {40, 0};
    int queued = 0;
    // The post is part of the condition, so the sixth, refused post ends the loop without being
    // counted. The limit of 100 only stops the test from hanging if the queue never fills.
    while (router.PostToAcqMgr(&e) == 1 && queued < 100) {
        ++queued;
    }
    EXPECT_EQ(queued, 5);
    const uint16_t held = acq.Queue().GetCount();
    EXPECT_EQ(router.PostToAcqMgr(&e), 0);
    EXPECT_EQ(acq.Queue().GetCount(), held);
    // The refused posts damaged nothing: the five accepted events all arrive, and no sixth one
    // does.
    pump.Run(nullptr, nullptr);
    EXPECT_EQ(acq.seen.size(), 5u);
    router.UnregisterAcqMgr(&acq);
}

// Child inside Parent. On signal 10 Child dispatches signal 11 to its own
// machine through the router (as a search object dispatching to the manager
// that dispatches back would), then takes a transition to Other: the
// transition must start from Child, where the outer dispatch stands.
class NestedMachine : public LxHsmActive {
  public:
    explicit NestedMachine(LxMeEvtRouter* router)
        : LxHsmActive("meNested", 0, &NestedMachine::Initial), router_(router) {
        // Start is called from the constructor body because log, ring_ and router_ must be
        // constructed first: the state handlers write to log, and ring_ is the queue storage. The
        // 4 must match the length of ring_.
        Start(24, ring_, 4, nullptr);
    }
    static QState Initial(QHsm* me, const LxHsmEvent*) {
        // The machine starts in Child, so entering it passes through Parent.
        static_cast<NestedMachine*>(me)->InitTransition(&NestedMachine::Child);
        return nullptr;
    }
    // A handler returns nullptr when it has dealt with the event. Otherwise it returns the
    // enclosing state, which is tried next.
    static QState Parent(QHsm* me, const LxHsmEvent* e) {
        auto* self = static_cast<NestedMachine*>(me);
        switch (e->signal) {
            case Q_ENTRY_SIG:
                self->log.push_back("enter Parent");
                return nullptr;
            case Q_EXIT_SIG:
                self->log.push_back("exit Parent");
                return nullptr;
            // Child doesn't handle 11, so a nested dispatch of it climbs from Child to here. That
            // moves the machine's cursor away from Child while the outer event is still in
            // progress.
            case 11:
                self->log.push_back("Parent 11");
                return nullptr;
            case 12:
                self->log.push_back("Parent 12");
                return nullptr;
            default:
                break;
        }
        return &QHsm::Top;
    }
    static QState Child(QHsm* me, const LxHsmEvent* e) {
        auto* self = static_cast<NestedMachine*>(me);
        switch (e->signal) {
            case Q_ENTRY_SIG:
                self->log.push_back("enter Child");
                return nullptr;
            case Q_EXIT_SIG:
                self->log.push_back("exit Child");
                return nullptr;
            case 10: {
                LxHsmEvent inner = {11, 0};
                // The inner event is handled completely before this call returns, so "Parent 11"
                // is logged ahead of the exits that the transition causes.
                self->router_->DispatchToSo(0, &inner);
                self->Transition(&NestedMachine::Other);
                return nullptr;
            }
            case 13: {
                // Not handled here after the nested dispatch: the outer
                // dispatch goes on to Parent.
                LxHsmEvent inner = {11, 0};
                self->router_->DispatchToSo(0, &inner);
                break;
            }
            default:
                break;
        }
        return &NestedMachine::Parent;
    }
    // Other lies directly under Top and not in Parent, so a transition from Child has to leave
    // both Child and Parent.
    static QState Other(QHsm* me, const LxHsmEvent* e) {
        auto* self = static_cast<NestedMachine*>(me);
        if (e->signal == Q_ENTRY_SIG) {
            self->log.push_back("enter Other");
            return nullptr;
        }
        if (e->signal == Q_EXIT_SIG) {
            return nullptr;
        }
        return &QHsm::Top;
    }
    std::vector<std::string> log;

  private:
    // The queue storage is part of the machine and lives exactly as long as it does.
    LxHsmEvent ring_[4] = {};
    LxMeEvtRouter* router_;
};

TEST_F(EvtRouter, a_nested_dispatch_restores_the_outer_cursor) {
    NestedMachine m(&router);
    router.RegisterSo(0, &m);
    // Drops what was logged while the machine was being set up, so the comparison sees only the
    // event under test.
    m.log.clear();
    LxHsmEvent e13 = {13, 0};
    router.DispatchToSo(0, &e13);
    // Signal 13 itself leaves no entry: Child passes it on, and Parent has no case for it.
    EXPECT_EQ(m.log, (std::vector<std::string>{"Parent 11"}));
    EXPECT_EQ(m.GetState(), &NestedMachine::Child);

    m.log.clear();
    LxHsmEvent e10 = {10, 0};
    router.DispatchToSo(0, &e10);
    // The exits run from the inside out, Child before Parent, and only then is Other entered.
    EXPECT_EQ(m.log,
              (std::vector<std::string>{"Parent 11", "exit Child", "exit Parent", "enter Other"}));
    EXPECT_EQ(m.GetState(), &NestedMachine::Other);
    EXPECT_TRUE(engine.host.panics.empty());
    router.UnregisterSo(0, &m);
}

TEST_F(EvtRouter, misuse_asserts_and_continues_as_documented) {
    // Each case runs against its own router and two unused machines. A case marked as asserting
    // must cause exactly one panic, so the calls around the misuse must stay silent.
    struct Case {
        const char* name;
        std::function<void(LxMeEvtRouter&, RecordingMachine&, RecordingMachine&)> run;
        bool asserts;
    };
    const Case cases[] = {
        {"register a used channel",
         [](LxMeEvtRouter& r, RecordingMachine& a, RecordingMachine& b) {
             r.RegisterChannel(&a, 3);
             r.RegisterChannel(&b, 3);
             // The panic doesn't block the second registration: the newcomer replaces the first
             // task.
             EXPECT_EQ(r.GetTask(3), &b);
         },
         true},
        {"register channel 18",
         [](LxMeEvtRouter& r, RecordingMachine& a, RecordingMachine&) {
             r.RegisterChannel(&a, 18);
             // The neighbouring last valid channel must stay empty, so the bad number wasn't
             // pulled back into the range.
             EXPECT_EQ(r.GetTask(17), nullptr);
         },
         true},
        {"unregister another task",
         [](LxMeEvtRouter& r, RecordingMachine& a, RecordingMachine& b) {
             r.RegisterChannel(&a, 3);
             r.UnRegisterChannel(&b, 3);
             // The slot is emptied even though the task named isn't the one registered there.
             EXPECT_EQ(r.GetTask(3), nullptr);
         },
         true},
        {"re-register after unregister",
         [](LxMeEvtRouter& r, RecordingMachine& a, RecordingMachine& b) {
             r.RegisterChannel(&a, 3);
             r.UnRegisterChannel(&a, 3);
             r.RegisterChannel(&b, 3);
             EXPECT_EQ(r.GetTask(3), &b);
         },
         false},
        {"register a used search-object slot",
         [](LxMeEvtRouter& r, RecordingMachine& a, RecordingMachine& b) {
             r.RegisterSo(17, &a);
             r.RegisterSo(17, &b);
             EXPECT_EQ(r.GetSo(17), &b);
         },
         true},
        {"unregister pmm when empty",
         [](LxMeEvtRouter& r, RecordingMachine& a, RecordingMachine&) { r.UnregisterPmm(&a); },
         false},
        {"unregister another acquisition manager",
         [](LxMeEvtRouter& r, RecordingMachine& a, RecordingMachine& b) {
             r.RegisterAcqMgr(&a);
             r.UnregisterAcqMgr(&b);
             EXPECT_EQ(r.GetAcqMgr(), nullptr);
         },
         true},
        {"clear blind manager when empty",
         [](LxMeEvtRouter& r, RecordingMachine& a, RecordingMachine&) { r.ClearBlindMgr(&a); },
         true},
        {"set the sync-input machine twice",
         [](LxMeEvtRouter& r, RecordingMachine& a, RecordingMachine& b) {
             r.SetSyncIn(&a);
             r.SetSyncIn(&b);
             LxHsmEvent e = {146, 0};
             r.DispatchToSyncIn(&e);
             EXPECT_EQ(b.seen.size(), 1u);
             // Clearing must name the machine now in the slot, which is b after the second set. It
             // adds no panic to the one already counted.
             r.ClearSyncIn(&b);
         },
         true},
        {"set and clear the bring-up machine",
         [](LxMeEvtRouter& r, RecordingMachine& a, RecordingMachine&) {
             r.SetAsicInit(&a);
             LxHsmEvent e = {64, 0};
             r.DispatchToAsicInit(&e);
             EXPECT_EQ(a.seen.size(), 1u);
             r.ClearAsicInit(&a);
         },
         false},
        {"post to an empty pmm slot",
         [](LxMeEvtRouter& r, RecordingMachine&, RecordingMachine&) {
             LxHsmEvent e = {153, 0};
             // An empty slot returns 0 just as a full queue does, but it also panics.
             EXPECT_EQ(r.PostToPmm(&e), 0);
         },
         true},
        {"dispatch to an empty assisted manager",
         [](LxMeEvtRouter& r, RecordingMachine&, RecordingMachine&) {
             LxHsmEvent e = {101, 0};
             r.DispatchToAssistedMgr(&e);
         },
         true},
    };
    for (const Case& c : cases) {
        // Panics are counted on this engine and not on the fixture's, so each case starts from
        // zero.
        RecordingEngine fresh;
        LxHsmEventPump localPump;
        LxMeEvtRouter r(&localPump);
        RecordingMachine a("meA", 30);
        RecordingMachine b("meB", 31);
        c.run(r, a, b);
        EXPECT_EQ(fresh.host.panics.size(), c.asserts ? 1u : 0u) << c.name;
    }
}

}  // namespace
