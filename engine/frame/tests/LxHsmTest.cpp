/*
 * Tests hierarchical state machines, their event queue, the priority-driven pump and the dispatch
 * trace. TableHsm builds its states from kNodes and logs entries, exits and initial transitions,
 * so a test can give the exact order a transition must produce. Recorder and TypedHsm run as
 * active objects: Start gives them a ring and a priority, Register files them in the pump under
 * that priority, and Run then dispatches what was posted. TracedHsm sends its dispatches to the
 * trace, which FakeHost collects along with panics from refused calls.
 */
#include "engine/frame/LxHsm.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxHsmQueue.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/tests/FakeHost.h"

namespace {

// A machine whose hierarchy is a table: every state records its entry, exit
// and initial transition, and transitions on the (state, signal) rules set by
// the test.
struct Node {
    const char* name;
    int parent;        // -1: the top state
    int initialChild;  // -1: none
};

// The row number is the state's identity in rules, parents and test cases, so inserting a row
// shifts them all. A to A21 and B serve the ordinary transitions; D0 to D6 form one chain, each
// the parent of the next, for the depth limit.
const Node kNodes[] = {
    {"A", -1, 1},  {"A1", 0, -1}, {"A2", 0, 3},  {"A21", 2, -1}, {"B", -1, -1}, {"D0", -1, -1},
    {"D1", 5, -1}, {"D2", 6, -1}, {"D3", 7, -1}, {"D4", 8, -1},  {"D5", 9, -1}, {"D6", 10, -1},
};
constexpr int kNodeCount = sizeof(kNodes) / sizeof(kNodes[0]);

struct Rule {
    int state;
    uint8_t signal;
    // A row number of kNodes, except in the nested list, where it holds a signal.
    int target;
};

// Declared ahead because the handlers look up their targets here, while its table needs the
// handlers' addresses.
QStateHandler HandlerOf(int index);

class TableHsm : public QHsm {
  public:
    explicit TableHsm(int initialState)
        : QHsm(&TableHsm::Initial, "peTable", 0), initialState_(initialState) {}

    // Runs during Init and only names the first target. The null return tells the base class that
    // the event was dealt with.
    static QState Initial(QHsm* me, const LxHsmEvent* /*e*/) {
        auto* self = static_cast<TableHsm*>(me);
        self->InitTransition(HandlerOf(self->initialState_));
        return nullptr;
    }

    // One instantiation per row of kNodes. A null return means handled; otherwise the handler
    // returns its parent, which is how the base class learns the hierarchy and where it offers the
    // event next.
    template <int N>
    static QState Handle(QHsm* me, const LxHsmEvent* e) {
        auto* self = static_cast<TableHsm*>(me);
        const Node& node = kNodes[N];
        switch (e->signal) {
            // Falls through to the parent return without logging, so asking for the parent has no
            // side effect.
            case Q_EMPTY_SIG:
                break;
            case Q_ENTRY_SIG:
                self->log.push_back(std::string("entry ") + node.name);
                return nullptr;
            case Q_EXIT_SIG:
                self->log.push_back(std::string("exit ") + node.name);
                return nullptr;
            case Q_INIT_SIG:
                // A state without an initial child returns its parent, as for an event it does not
                // handle, and the machine stays where it is.
                if (node.initialChild >= 0) {
                    self->log.push_back(std::string("init ") + node.name);
                    self->InitTransition(HandlerOf(node.initialChild));
                    return nullptr;
                }
                break;
            default: {
                bool handled = false;
                for (const Rule& rule : self->rules) {
                    if (rule.state != N || rule.signal != e->signal) {
                        continue;
                    }
                    // A call out of the handler that comes back in with an
                    // event of its own, before the handler's transition.
                    for (const Rule& inner : self->nested) {
                        if (inner.state == N && inner.signal == e->signal) {
                            // The entry's target is used as the signal, and the dispatch runs to
                            // its end before the outer transition is requested.
                            const LxHsmEvent nestedEvent{static_cast<uint8_t>(inner.target), 0};
                            self->Dispatch(&nestedEvent);
                        }
                    }
                    self->Transition(HandlerOf(rule.target));
                    // The loop goes on after a match, so two rules for the same state and signal
                    // request two transitions from one handler call. One of the nested-dispatch
                    // cases needs this.
                    handled = true;
                }
                if (handled) {
                    return nullptr;
                }
                break;
            }
        }
        // Row -1 is not a state; the top rows hang below QHsm::Top.
        return node.parent < 0 ? QStateHandler(&QHsm::Top) : HandlerOf(node.parent);
    }

    void Send(uint8_t signal) {
        LxHsmEvent e{signal, 0};
        // Drops what Init or an earlier event logged, so the log covers this dispatch alone.
        log.clear();
        Dispatch(&e);
    }

    std::vector<std::string> log;
    // Public so that tests can fill it after Init, which keeps the rules out of the start
    // sequence.
    std::vector<Rule> rules;
    // {state, signal, nested signal}: the handler dispatches the nested signal
    // to its own machine before its rules' transitions.
    std::vector<Rule> nested;

  private:
    int initialState_;
};

QStateHandler HandlerOf(int index) {
    // The order must match kNodes, because the index selects both. The assertion below catches a
    // missing row but not two swapped ones.
    static constexpr QStateHandler table[] = {
        &TableHsm::Handle<0>, &TableHsm::Handle<1>, &TableHsm::Handle<2>,  &TableHsm::Handle<3>,
        &TableHsm::Handle<4>, &TableHsm::Handle<5>, &TableHsm::Handle<6>,  &TableHsm::Handle<7>,
        &TableHsm::Handle<8>, &TableHsm::Handle<9>, &TableHsm::Handle<10>, &TableHsm::Handle<11>,
    };
    static_assert(sizeof(table) / sizeof(table[0]) == kNodeCount);
    return table[index];
}

class HsmTest : public ::testing::Test {
  protected:
    FakeHost host;
    LxUtils utils{&host};
};

TEST_F(HsmTest, init_enters_outermost_first_and_follows_initial_transitions) {
    TableHsm hsm(2);  // A2, whose initial transition leads to A21
    hsm.Init(nullptr);
    // A is only passed through on the way to A2, so its own initial transition to A1 does not run.
    // A2 is the target, and its initial transition does.
    EXPECT_EQ(hsm.log, (std::vector<std::string>{"entry A", "entry A2", "init A2", "entry A21"}));
    EXPECT_EQ(hsm.GetState(), HandlerOf(3));
    // IsIn holds for the current state and its ancestors, but not for the sibling A1.
    EXPECT_EQ(hsm.IsIn(HandlerOf(0)), 1);
    EXPECT_EQ(hsm.IsIn(HandlerOf(2)), 1);
    EXPECT_EQ(hsm.IsIn(HandlerOf(1)), 0);
    EXPECT_EQ(hsm.IsIn(&QHsm::Top), 1);
}

TEST(QHsm, keeps_the_version_text_of_its_design) {
    EXPECT_STREQ(QHsm::GetVersion(), "QHsm 2.8");
}

// No state patch is installed: the hook declines every handler and signal and
// leaves the caller's result alone, so a dispatch runs the machine's own
// handlers.
TEST_F(HsmTest, state_patch_hook_declines_every_handler_with_no_patch_installed) {
    TableHsm hsm(3);
    hsm.Init(nullptr);
    hsm.log.clear();
    // A known value that the hook must leave in place when it declines.
    const QState untouched(&QHsm::Top);
    const uint8_t signals[] = {Q_EMPTY_SIG, Q_INIT_SIG, Q_ENTRY_SIG, Q_EXIT_SIG,
                               Q_USER_SIG,  39,         153,         255};
    for (int index = 0; index < kNodeCount; ++index) {
        for (uint8_t signal : signals) {
            // The parameter 7 has no effect on the handlers; the log checked at the end shows that
            // none ran.
            const LxHsmEvent e{signal, 7};
            QState result = untouched;
            EXPECT_EQ(lxhsm_RunStatePatch(HandlerOf(index), &hsm, &e, &result), 0)
                << kNodes[index].name << " " << int(signal);
            EXPECT_EQ(result.handler, untouched.handler);
        }
    }
    EXPECT_TRUE(hsm.log.empty()) << "the hook called no handler";
}

struct TransitionCase {
    const char* label;
    // A state with an initial child leads further on: a start of 2 leaves the machine in A21.
    int start;  // state reached by Init
    Rule rule;
    std::vector<std::string> expected;
    int finalState;
};

// GoogleTest finds this overload by name and prints the label instead of the object's bytes.
void PrintTo(const TransitionCase& c, std::ostream* os) {
    *os << c.label;
}

class HsmTransitionTest : public HsmTest, public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(HsmTransitionTest, exits_and_entries_in_order) {
    const TransitionCase& c = GetParam();
    TableHsm hsm(c.start);
    hsm.Init(nullptr);
    hsm.rules.push_back(c.rule);
    hsm.Send(c.rule.signal);
    EXPECT_EQ(hsm.log, c.expected);
    // The final state may lie below the rule's target when the target has an initial transition.
    EXPECT_EQ(hsm.GetState(), HandlerOf(c.finalState));
    EXPECT_TRUE(host.panics.empty());
}

// States below the rule's state are left first. In "self" the machine is in A1 and A targets
// itself, so A1 and A are left, A is entered again and its initial transition leads back to A1. In
// "to_parent" A is the target but is neither left nor entered; only its initial transition runs.
// In "into_own_child" A2 handles the event for A21 and stays active while A21 is left and entered
// again.
INSTANTIATE_TEST_SUITE_P(
    Cases, HsmTransitionTest,
    ::testing::Values(
        TransitionCase{
            "self", 1, {0, 10, 0}, {"exit A1", "exit A", "entry A", "init A", "entry A1"}, 1},
        TransitionCase{
            "sibling", 1, {1, 10, 2}, {"exit A1", "entry A2", "init A2", "entry A21"}, 3},
        TransitionCase{"to_parent", 1, {1, 10, 0}, {"exit A1", "init A", "entry A1"}, 1},
        TransitionCase{"into_own_child", 2, {2, 10, 3}, {"exit A21", "entry A21"}, 3},
        TransitionCase{"cousin", 3, {3, 10, 4}, {"exit A21", "exit A2", "exit A", "entry B"}, 4},
        TransitionCase{"handled_by_superstate",
                       3,
                       {0, 10, 4},
                       {"exit A21", "exit A2", "exit A", "entry B"},
                       4},
        TransitionCase{"up_then_down", 3, {3, 10, 1}, {"exit A21", "exit A2", "entry A1"}, 1},
        TransitionCase{"to_a_niece", 1, {1, 10, 3}, {"exit A1", "entry A2", "entry A21"}, 3},
        TransitionCase{
            "superstate_to_its_grandchild", 1, {0, 10, 3}, {"exit A1", "entry A2", "entry A21"}, 3},
        TransitionCase{"five_levels_deep",
                       5,
                       {5, 10, 10},
                       {"entry D1", "entry D2", "entry D3", "entry D4", "entry D5"},
                       10}),
    [](const ::testing::TestParamInfo<TransitionCase>& info) {
        // GoogleTest builds the test's name from this, so labels must be unique and use only
        // letters, digits and underscores.
        return std::string(info.param.label);
    });

TEST_F(HsmTest, six_levels_deep_raises_the_assertion_and_enters_nothing) {
    TableHsm hsm(5);
    hsm.Init(nullptr);
    // From D0 down to D6 six states would have to be entered, one more than the deepest case
    // above.
    hsm.rules.push_back({5, 10, 11});
    hsm.Send(10);
    EXPECT_TRUE(hsm.log.empty());
    // The refusal comes before any exit or entry, so the machine remains usable in D0.
    EXPECT_EQ(hsm.GetState(), HandlerOf(5));
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(host.panics[0].rfind("Assertion failed in lxhsm_dyn:", 0), 0u) << host.panics[0];
}

// A handler's transition after a nested dispatch (the host calling back in
// from inside the handler) moved the machine: dropped when the machine left
// the handler's state, taken from where it is when it stayed below it; a
// second transition of one handler with nothing nested is still a fault.
TEST_F(HsmTest, transition_after_a_nested_dispatch_moved_the_machine) {
    struct Case {
        const char* label;
        int start;
        std::vector<Rule> rules;
        std::vector<Rule> nested;
        std::vector<std::string> expected;
        int finalState;
        size_t panics;
    };
    // In the first case signal 11 moves the machine to B, so A1's later transition to A2 is
    // dropped. In the second, A handles signal 10 while the nested event moves A21 to A1; A is
    // still active, so the way to B starts with leaving A1. In the third, signal 12 matches no
    // rule and changes nothing. In the last, both rules fire without nesting, and the second
    // request is refused.
    const Case cases[] = {
        {"nested move out of the source",
         1,
         {{1, 10, 2}, {1, 11, 4}},
         {{1, 10, 11}},
         {"exit A1", "exit A", "entry B"},
         4,
         0},
        {"nested move below the source",
         3,
         {{0, 10, 4}, {3, 11, 1}},
         {{0, 10, 11}},
         {"exit A21", "exit A2", "entry A1", "exit A1", "exit A", "entry B"},
         4,
         0},
        {"nested dispatch that moves nothing",
         1,
         {{1, 10, 4}},
         {{1, 10, 12}},
         {"exit A1", "exit A", "entry B"},
         4,
         0},
        {"second transition of one handler",
         1,
         {{1, 10, 2}, {1, 10, 4}},
         {},
         {"exit A1", "entry A2", "init A2", "entry A21"},
         3,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The case that panics stands last. A first panic turns further assertions off, as the
        // name prefix test shows, so a later case that expects one would not see it.
        host.panics.clear();
        TableHsm hsm(c.start);
        hsm.Init(nullptr);
        hsm.rules = c.rules;
        hsm.nested = c.nested;
        hsm.Send(10);
        EXPECT_EQ(hsm.log, c.expected);
        EXPECT_EQ(hsm.GetState(), HandlerOf(c.finalState));
        ASSERT_EQ(host.panics.size(), c.panics);
        if (c.panics != 0) {
            EXPECT_EQ(host.panics[0].rfind("Assertion failed in lxhsm_dyn:", 0), 0u);
        }
    }
}

TEST_F(HsmTest, transition_to_top_is_refused) {
    TableHsm hsm(1);
    hsm.Init(nullptr);
    // Called from outside a handler; Top is no state to rest in, so the machine stays in A1.
    hsm.Transition(&QHsm::Top);
    EXPECT_EQ(hsm.GetState(), HandlerOf(1));
    ASSERT_EQ(host.panics.size(), 1u);
}

TEST_F(HsmTest, init_twice_raises_the_assertion) {
    TableHsm hsm(1);
    hsm.Init(nullptr);
    hsm.log.clear();
    hsm.Init(nullptr);
    // The second Init does not run the initial transition again.
    EXPECT_TRUE(hsm.log.empty());
    EXPECT_EQ(host.panics.size(), 1u);
}

// ---- queue

TEST_F(HsmTest, queue_of_ring_length_n_holds_n_plus_one_events) {
    LxHsmEvent ring[3];
    LxHsmQueue queue;
    queue.Init(ring, 3);
    // Four events go in, signals 5 to 8: one into a separate front slot and three into the ring.
    for (uint8_t s = 5; s < 9; ++s) {
        EXPECT_EQ(queue.PostFifo(s, s), 1);
    }
    EXPECT_EQ(queue.PostFifo(9, 9), 0);
    EXPECT_EQ(queue.PostLifo(9, 9), 0);
    // The high-water mark counts ring entries without the front slot, so it reads 3 with four
    // events queued.
    EXPECT_EQ(queue.GetHighWater(), 3);
    for (uint8_t s = 5; s < 9; ++s) {
        LxHsmEvent e = queue.Get();
        EXPECT_EQ(e.signal, s);
        EXPECT_EQ(e.parameter, s);
    }
    EXPECT_FALSE(queue.IsReady());
    // An empty queue hands out an event with the empty signal, so callers check IsReady first or
    // test the signal.
    EXPECT_EQ(queue.Get().signal, Q_EMPTY_SIG);
}

TEST_F(HsmTest, post_lifo_puts_the_event_first_and_keeps_the_rest_in_order) {
    LxHsmEvent ring[4];
    LxHsmQueue queue;
    queue.Init(ring, 4);
    // Move the ring's tail off the start so that LIFO has to wrap.
    queue.PostFifo(20, 0);
    queue.PostFifo(21, 0);
    queue.Get();
    queue.Get();
    queue.PostFifo(5, 0);
    queue.PostFifo(6, 0);
    queue.PostFifo(7, 0);
    // The event at the front, 5, is pushed back into the ring ahead of 6 and 7, and 8 takes its
    // place. After 9 follows, the ring holds 8, 5, 6, 7 and is full.
    queue.PostLifo(8, 0);
    queue.PostLifo(9, 0);
    std::vector<int> order;
    while (queue.IsReady()) {
        order.push_back(queue.Get().signal);
    }
    EXPECT_EQ(order, (std::vector<int>{9, 8, 5, 6, 7}));

    // Into an empty queue a LIFO post takes the front slot and makes the
    // queue ready, as a FIFO post would.
    EXPECT_EQ(queue.PostLifo(10, 3), 1);
    EXPECT_TRUE(queue.IsReady());
    EXPECT_EQ(queue.GetCount(), 0);
    LxHsmEvent e = queue.Get();
    EXPECT_EQ(e.signal, 10);
    EXPECT_EQ(e.parameter, 3);
    EXPECT_FALSE(queue.IsReady());
}

TEST_F(HsmTest, posting_signal_zero_is_refused) {
    LxHsmEvent ring[2];
    LxHsmQueue queue;
    queue.Init(ring, 2);
    EXPECT_EQ(queue.PostFifo(0, 1), 0);
    EXPECT_EQ(queue.PostLifo(0, 1), 0);
    EXPECT_FALSE(queue.IsReady());
    // Both posts report failure through their return value, but one panic entry is left.
    EXPECT_EQ(host.panics.size(), 1u);
}

// ---- pump and priorities

std::vector<std::string> g_dispatched;

// An active object with one running state that records the user signals it gets. All instances
// append to the shared g_dispatched, which shows the order across objects, so tests that read it
// clear it first.
class Recorder : public LxHsmActive {
  public:
    Recorder(const char* name, std::string label)
        : LxHsmActive(name, 0, &Recorder::Initial), label_(std::move(label)) {}

    static QState Initial(QHsm* me, const LxHsmEvent*) {
        static_cast<Recorder*>(me)->InitTransition(&Recorder::Running);
        return nullptr;
    }
    static QState Running(QHsm* me, const LxHsmEvent* e) {
        auto* self = static_cast<Recorder*>(me);
        // Reserved signals go up to Top unrecorded, so starting an object adds nothing to the
        // list.
        if (e->signal < Q_USER_SIG) {
            return QStateHandler(&QHsm::Top);
        }
        g_dispatched.push_back(self->label_ + ":" + std::to_string(e->signal));
        // Runs after the event is recorded, so what the callback does to the pump takes effect
        // while Run is still in progress.
        if (self->onEvent) {
            self->onEvent(e->signal);
        }
        for (const Reaction& r : self->reactions) {
            if (r.onSignal == e->signal) {
                // Posting only queues the event. It is dispatched after this handler has returned,
                // even when the target is this object.
                r.target->Queue().PostFifo(r.postSignal, 0);
            }
        }
        return nullptr;
    }

    struct Reaction {
        uint8_t onSignal;
        // Not owned; the target must live as long as events can reach this object.
        LxHsmActive* target;
        uint8_t postSignal;
    };
    std::vector<Reaction> reactions;
    std::function<void(int)> onEvent;

  private:
    std::string label_;
};

TEST_F(HsmTest, lower_priority_number_runs_first_including_its_self_posts) {
    g_dispatched.clear();
    LxHsmEventPump pump;
    Recorder high("peHigh", "p5");
    Recorder low("peLow", "p70");
    LxHsmEvent highRing[4];
    LxHsmEvent lowRing[4];
    // Start comes before Register because Register takes no priority and relies on the one set
    // here.
    high.Start(5, highRing, 4, nullptr);
    low.Start(70, lowRing, 4, nullptr);
    // Registered in reverse order to show that the priority number alone decides who runs first.
    pump.Register(&low);
    pump.Register(&high);
    high.reactions.push_back({10, &high, 11});  // posts to itself
    low.reactions.push_back({20, &high, 12});   // posts to priority 5
    low.Queue().PostFifo(20, 0);
    low.Queue().PostFifo(21, 0);
    high.Queue().PostFifo(10, 0);
    // After each event the pump looks again for the lowest number with work. Signal 11, posted by
    // the object to itself, therefore runs before priority 70 starts, and signal 12, posted while
    // 20 is handled, runs before 21. With the queues drained the result says there is no timeout
    // to wait for.
    EXPECT_EQ(pump.Run(nullptr, nullptr), LxHsmActive::kNoTimeoutMs);
    EXPECT_EQ(g_dispatched,
              (std::vector<std::string>{"p5:10", "p5:11", "p70:20", "p5:12", "p70:21"}));
}

TEST_F(HsmTest, objects_registered_or_taken_out_during_a_run_are_seen_at_once) {
    g_dispatched.clear();
    LxHsmEventPump pump;
    Recorder first("peFirst", "p3");
    Recorder middle("peMiddle", "p64");
    Recorder last("peLast", "p76");
    LxHsmEvent ring1[4];
    LxHsmEvent ring2[4];
    LxHsmEvent ring3[4];
    first.Start(3, ring1, 4, nullptr);
    middle.Start(64, ring2, 4, nullptr);
    last.Start(76, ring3, 4, nullptr);
    pump.Register(&last);
    pump.Register(&first);
    // Both objects already have an event waiting. Registering middle from inside the run gets its
    // event dispatched in the same run, while last is taken out before its turn at 76 comes.
    first.onEvent = [&](int) {
        pump.Register(&middle);
        pump.Unregister(&last);
    };
    middle.Queue().PostFifo(30, 0);
    last.Queue().PostFifo(40, 0);
    first.Queue().PostFifo(10, 0);
    pump.Run(nullptr, nullptr);
    EXPECT_EQ(g_dispatched, (std::vector<std::string>{"p3:10", "p64:30"}));

    // Taken out, the last object keeps its event until it is back.
    first.onEvent = nullptr;
    pump.Unregister(&middle);
    middle.Queue().PostFifo(31, 0);
    pump.Run(nullptr, nullptr);
    // The event posted to the unregistered object is not dispatched, so the list does not grow.
    EXPECT_EQ(g_dispatched.size(), 2u);
    pump.Register(&last);
    pump.Run(nullptr, nullptr);
    EXPECT_EQ(g_dispatched, (std::vector<std::string>{"p3:10", "p64:30", "p76:40"}));
    EXPECT_EQ(pump.At(64), nullptr);
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(HsmTest, priority_above_76_is_refused_without_touching_the_table) {
    LxHsmEventPump pump;
    Recorder object("peBad", "bad");
    LxHsmEvent ring[2];
    // 77 is one above the highest accepted priority.
    object.Start(77, ring, 2, nullptr);
    pump.Register(&object);
    pump.Unregister(&object);
    // Neither the refused Register nor the refused Unregister may leave a mark in any slot.
    for (uint32_t p = 0; p < LxHsmEventPump::kSlots; ++p) {
        EXPECT_EQ(pump.At(p), nullptr);
    }
    EXPECT_EQ(host.panics.size(), 1u);
}

TEST_F(HsmTest, second_object_at_a_priority_replaces_the_first) {
    LxHsmEventPump pump;
    Recorder first("peFirst", "first");
    Recorder second("peSecond", "second");
    LxHsmEvent ring1[2];
    LxHsmEvent ring2[2];
    first.Start(9, ring1, 2, nullptr);
    second.Start(9, ring2, 2, nullptr);
    pump.Register(&first);
    pump.Register(&second);
    // The later registration wins, and the earlier object is dropped from the table.
    EXPECT_EQ(pump.At(9), &second);
    pump.Unregister(&first);  // the replaced object cannot remove its successor
    EXPECT_EQ(pump.At(9), &second);
    pump.Unregister(&second);
    EXPECT_EQ(pump.At(9), nullptr);
}

// ---- trace

class TracedHsm : public LxHsmActive {
  public:
    // Takes a log zone as well; whether that zone is enabled matters at this moment, not at
    // dispatch time.
    TracedHsm(const char* name, int16_t instance, uint8_t zone)
        : LxHsmActive(name, instance, zone, &TracedHsm::Initial) {}
    static QState Initial(QHsm* me, const LxHsmEvent* e) {
        // Logged before the transition, so this line comes ahead of those from entering S.
        me->Trace().Log("Initial", e);
        static_cast<TracedHsm*>(me)->InitTransition(&TracedHsm::S);
        return nullptr;
    }
    static QState S(QHsm* me, const LxHsmEvent* e) {
        // Logs before the signal is examined, so reserved signals appear in the trace too.
        me->Trace().Log("S", e);
        if (e->signal < Q_USER_SIG) {
            return QStateHandler(&QHsm::Top);
        }
        return nullptr;
    }
};

class HsmTraceTest : public HsmTest {
  protected:
    void SetUp() override {
        host.formatsLocally = false;  // the host receives the raw text
        // The masks must be open before a machine is built, because its tracing is settled in the
        // constructor.
        utils.SetLogPriMask(0xFF);
        utils.SetLogFacMask(0xFFFFFFFF);
    }
    std::string TraceOf(const char* name, int16_t instance, uint8_t signal, uint8_t parameter) {
        TracedHsm hsm(name, instance, 119);
        LxHsmEvent ring[2];
        hsm.Start(3, ring, 2, nullptr);
        // Drops the lines from starting up, so the first entry below belongs to the dispatched
        // event.
        host.formatted.clear();
        LxHsmEvent e{signal, parameter};
        hsm.Dispatch(&e);
        return host.formatted.empty() ? std::string() : host.formatted[0];
    }
};

TEST_F(HsmTraceTest, dispatch_trace_lines) {
    // The trace omits the two-letter prefix of the name and appends instance 4 as "04", while -1
    // adds nothing. Signals print as a name where one is known for that machine and as a number
    // otherwise: smRqRtr has a name for 7 but not for 11.
    struct Case {
        const char* name;
        int16_t instance;
        uint8_t signal;
        uint8_t parameter;
        const char* expected;
    } cases[] = {
        {"pesmRqRtr", -1, 7, 3, "119:->smRqRtr::S(US2PE_START_REQUEST,3)\n"},
        {"pesmRqRtr", -1, 11, 0, "119:->smRqRtr::S(11,0)\n"},
        {"pesmRqRtr", -1, 40, 1, "119:->smRqRtr::S(40,1)\n"},
        {"meAcq", -1, 3, 0, "119:->Acq::S(Q_EXIT_SIG,0)\n"},
        {"meAcq", -1, 60, 2, "119:->Acq::S(60,2)\n"},
        {"meDsp", 4, 21, 9, "119:->Dsp04::S(DSP2DSP_CHAN_TIMEOUT,9)\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TraceOf(c.name, c.instance, c.signal, c.parameter), c.expected)
            << c.name << " " << int(c.signal);
    }
}

TEST_F(HsmTraceTest, initial_pseudo_state_traces_q_init) {
    TracedHsm hsm("peMachine", -1, 119);
    LxHsmEvent ring[2];
    // Cleared before Start, since the line under test is the one Start produces. Even with a null
    // event it shows Q_INIT and parameter 0.
    host.formatted.clear();
    hsm.Start(3, ring, 2, nullptr);
    ASSERT_FALSE(host.formatted.empty());
    EXPECT_EQ(host.formatted[0], "119:->Machine::Initial(Q_INIT,0)\n");
}

TEST_F(HsmTraceTest, machine_built_while_its_zone_is_off_never_traces) {
    utils.SetLogFacMask(0);
    TracedHsm hsm("peQuiet", -1, 119);
    // Opening the zone afterwards does not bring the trace back for this machine.
    utils.SetLogFacMask(0xFFFFFFFF);
    LxHsmEvent ring[2];
    hsm.Start(3, ring, 2, nullptr);
    LxHsmEvent e{7, 0};
    hsm.Dispatch(&e);
    EXPECT_TRUE(host.formatted.empty());
}

TEST_F(HsmTest, name_without_me_or_pe_prefix_raises_the_assertion) {
    TracedHsm bad("xxMachine", -1, 119);
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(host.panics[0].rfind("Assertion failed in lxhsm_log:", 0), 0u);
    // The bad name raised the one reported assertion and switched assertions off, so this second
    // fault adds no entry.
    TracedHsm tooShort("pe", -1, 119);  // no further character; reported silently now
    EXPECT_EQ(host.panics.size(), 1u);
    EXPECT_FALSE(utils.AssertionsEnabled());
}

}  // namespace

namespace {

// Handlers written on the machine's own type, without casts.
class TypedHsm : public LxHsmActive {
  public:
    // LxState turns a handler that takes TypedHsm& into a plain state handler. The same arguments
    // give the same handler value, which the GetState and IsIn comparisons below depend on.
    TypedHsm() : LxHsmActive("peTyped", 0, LxState<TypedHsm, &TypedHsm::Initial>) {}

    static QState Initial(TypedHsm& me, const LxHsmEvent*) {
        me.InitTransition(LxState<TypedHsm, &TypedHsm::Idle>);
        return nullptr;
    }
    static QState Idle(TypedHsm& me, const LxHsmEvent* e) {
        if (e->signal == Q_ENTRY_SIG) {
            // Counts how often Idle is entered: once from Start and again when Busy returns to it.
            ++me.idleEntries;
            return nullptr;
        }
        if (e->signal == 10) {
            me.Transition(LxState<TypedHsm, &TypedHsm::Busy>);
            return nullptr;
        }
        return &QHsm::Top;
    }
    static QState Busy(TypedHsm& me, const LxHsmEvent* e) {
        if (e->signal == 11) {
            me.Transition(LxState<TypedHsm, &TypedHsm::Idle>);
            return nullptr;
        }
        // Busy does not handle entry and exit, so those also go to Top.
        return &QHsm::Top;
    }

    int idleEntries = 0;
};

TEST_F(HsmTest, typed_handlers_run_through_the_pump) {
    LxHsmEventPump pump;
    TypedHsm hsm;
    LxHsmEvent ring[4];
    hsm.Start(2, ring, 4, nullptr);
    pump.Register(&hsm);
    EXPECT_EQ(hsm.idleEntries, 1);
    hsm.Queue().PostFifo(10, 0);
    // The fake clock stands still, so the start and end times that Run reports are equal.
    host.nowMs = 777;
    uint32_t start = 0;
    uint32_t end = 0;
    pump.Run(&start, &end);
    EXPECT_EQ(start, 777u);
    EXPECT_EQ(end, 777u);
    EXPECT_EQ(hsm.IsIn(LxState<TypedHsm, &TypedHsm::Busy>), 1);
    hsm.Queue().PostFifo(11, 0);
    // Both time outputs may be null when the caller does not need them.
    pump.Run(nullptr, nullptr);
    EXPECT_EQ(hsm.GetState(), (LxState<TypedHsm, &TypedHsm::Idle>));
    EXPECT_EQ(hsm.idleEntries, 2);
    EXPECT_TRUE(host.panics.empty());
}

}  // namespace
