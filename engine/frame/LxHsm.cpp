/*
 * Runs a hierarchical state machine whose states are handler functions. A handler returns its
 * parent state to pass an event up, or null once it has dealt with it. Init must run once before
 * events are dispatched; it takes the initial transition and enters states from the outside in.
 * Dispatch then offers each event to the current state and its ancestors, and a handler changes
 * state by calling Transition, which relies on mySource naming the state whose handler is running.
 */
#include "engine/frame/LxHsm.h"

#include <array>

#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModuleQhsm = "lxhsm_qhsm";
constexpr const char* kModuleDyn = "lxhsm_dyn";
constexpr const char* kVersion = "QHsm 2.8";

// A run-time replacement of one state handler for one signal.
struct StatePatch {
    QStateHandler handler;
    uint8_t signal;
    QStateHandler replacement;
};

// No patches are installed in this engine; the table stays empty.
constexpr std::array<StatePatch, 0> kStatePatches{};

void Fail(const char* module, int line) {
    LxUtils::Assert(LxUtils::Instance(), module, line);
}

// The entry path of a transition: states to be entered, target first.
class EntryPath {
  public:
    // False (after the assertion) when the path would exceed the limit.
    bool Append(QStateHandler state) {
        if (count_ >= QHsm::kMaxPathDepth) {
            Fail(kModuleDyn, __LINE__);
            return false;
        }
        states_[count_++] = state;
        return true;
    }
    int Find(QStateHandler state) const {
        for (int i = count_ - 1; i >= 0; --i) {
            if (states_[i] == state) {
                return i;
            }
        }
        return -1;
    }
    QStateHandler At(int i) const { return states_[i]; }
    int Count() const { return count_; }

  private:
    QStateHandler states_[QHsm::kMaxPathDepth + 1] = {};
    int count_ = 0;
};

}  // namespace

// Trigger uses the signal as the index, so each event must sit at the position equal to its
// signal's value.
const LxHsmEvent lxhsm_ReservedEvents[4] = {
    {Q_EMPTY_SIG, 0}, {Q_INIT_SIG, 0}, {Q_ENTRY_SIG, 0}, {Q_EXIT_SIG, 0}};

// Returns 1 with *result filled when a patch ran. On 0 *result is untouched and the caller must
// run the handler itself, as Dispatch does.
int lxhsm_RunStatePatch(QStateHandler handler, QHsm* machine, const LxHsmEvent* e, QState* result) {
    if (handler == nullptr || e == nullptr || result == nullptr) {
        return 0;
    }
    for (const StatePatch& patch : kStatePatches) {
        if (patch.handler == handler && patch.signal == e->signal && patch.replacement != nullptr) {
            *result = patch.replacement(machine, e);
            return 1;
        }
    }
    return 0;
}

const char* QHsm::GetVersion() {
    return kVersion;
}

// Until Init runs, mySource holds the initial pseudo-state and myState is Top; Init checks for
// this pair.
QHsm::QHsm(QStateHandler initial, const char* name, uint8_t zone, int16_t instance)
    : trace_(name, instance, zone), myState(&QHsm::Top), mySource(initial) {}

// The null ends the loop in Dispatch, so an event that no state handles is dropped silently.
QState QHsm::Top(QHsm* /*me*/, const LxHsmEvent* /*e*/) {
    return nullptr;
}

// Only for the four reserved signals, as the index is not checked. The result is the handler's
// returned state: null when it handled the signal, otherwise normally its parent.
QStateHandler QHsm::Trigger(QStateHandler state, uint8_t signal) {
    return state(this, &lxhsm_ReservedEvents[signal]).handler;
}

// Enters the states below stop down to myState, then follows initial transitions until a state
// takes none. With stop at Top and myState C inside B inside A, the path is C, B, A and the
// entries run A, B, C. Each initial transition must lead to a descendant of the state that took
// it, or the climb misses stop and asserts.
bool QHsm::EnterAndInit(QStateHandler stop) {
    for (;;) {
        EntryPath path;
        path.Append(myState);
        for (QStateHandler s = Super(myState); s != stop; s = Super(s)) {
            if (s == nullptr) {
                Fail(kModuleQhsm, __LINE__);
                return false;
            }
            if (!path.Append(s)) {
                return false;
            }
        }
        for (int i = path.Count() - 1; i >= 0; --i) {
            Trigger(path.At(i), Q_ENTRY_SIG);
        }
        QStateHandler received = myState;
        // A non-null result means the state has no initial transition. A null result with a
        // changed myState means it chose a substate, which the next round enters from here.
        if (Trigger(received, Q_INIT_SIG) != nullptr || myState == received) {
            return true;
        }
        stop = received;
    }
}

void QHsm::Init(const LxHsmEvent* e) {
    if (myState != &QHsm::Top || mySource == nullptr) {
        Fail(kModuleQhsm, __LINE__);
        return;
    }
    QStateHandler initial = mySource;
    initial(this, e);
    if (myState == &QHsm::Top || myState == nullptr) {
        // The pseudo-state took no transition: nothing to enter.
        myState = &QHsm::Top;
        return;
    }
    EnterAndInit(&QHsm::Top);
}

void QHsm::Dispatch(const LxHsmEvent* e) {
    // Handlers may dispatch again while they run, so the outer call's source and move count are
    // saved and put back afterwards.
    QStateHandler saved = mySource;
    const uint32_t savedMoves = sourceMoves_;
    mySource = myState;
    // Transition compares this snapshot with moves_ to tell whether a nested dispatch changed the
    // state under the handler.
    sourceMoves_ = moves_;
    ++dispatchDepth_;
    while (mySource != nullptr) {
        QState result;
        if (lxhsm_RunStatePatch(mySource, this, e, &result) == 0) {
            result = mySource(this, e);
        }
        mySource = result.handler;
    }
    --dispatchDepth_;
    mySource = saved;
    sourceMoves_ = savedMoves;
}

bool QHsm::IsAtOrBelow(QStateHandler state, QStateHandler ancestor) {
    for (QStateHandler s = state; s != nullptr; s = Super(s)) {
        if (s == ancestor) {
            return true;
        }
        // Stops at Top without asking for its parent.
        if (s == &QHsm::Top) {
            break;
        }
    }
    return false;
}

int QHsm::IsIn(QStateHandler state) {
    for (QStateHandler s = myState; s != nullptr; s = Super(s)) {
        if (s == state) {
            return 1;
        }
    }
    return 0;
}

// Exits from the current state up to the source, then up to the nearest common ancestor, and
// enters down to the target. myState keeps its old value during these exit and entry actions, so
// IsIn called from them still answers for the old state.
void QHsm::Transition(QStateHandler target) {
    if (target == &QHsm::Top || target == nullptr) {
        Fail(kModuleDyn, __LINE__);
        return;
    }
    if (!IsAtOrBelow(myState, mySource)) {
        // If moves_ was 5 when the handler started and a nested dispatch made it 6, the transition
        // is dropped; if it is still 5, the call is a mistake and asserts.
        if (dispatchDepth_ == 0 || moves_ == sourceMoves_) {
            // Not from the running handler's state: nothing is exited.
            Fail(kModuleDyn, __LINE__);
            return;
        }
        // A nested dispatch moved the machine out of the handler's state while
        // the handler ran: its transition was decided for a state the machine
        // has left, and the newer event's transition stands.
        if (LxUtils::IsLogEnabled(trace_.GetZone())) {
            LxUtils::Log(LxUtils::Instance(), trace_.GetZone(),
                         "%s: transition dropped, the machine moved on under its handler\n",
                         trace_.GetName());
        }
        return;
    }
    // Exit from the current state up to the state whose handler runs.
    for (QStateHandler s = myState; s != mySource;) {
        QStateHandler super = Trigger(s, Q_EXIT_SIG);
        // A null from the exit handler means it ran an exit action, so the parent has to be asked
        // for separately.
        s = super != nullptr ? super : Super(s);
        if (s == nullptr) {
            Fail(kModuleDyn, __LINE__);
            return;
        }
    }

    EntryPath path;
    path.Append(target);
    int enterFrom = 0;  // entry starts with path.At(enterFrom) and goes down to 0
    QStateHandler p = Super(target);
    QStateHandler q = Super(mySource);
    // The cheap cases come first: a self-transition exits and re-enters, a direct child is only
    // entered, a sibling swaps with the source, and a move to the parent exits the source and
    // enters nothing.
    if (mySource == target) {
        Trigger(mySource, Q_EXIT_SIG);
    } else if (mySource == p) {
    } else if (q == p) {
        Trigger(mySource, Q_EXIT_SIG);
    } else if (q == target) {
        Trigger(mySource, Q_EXIT_SIG);
        enterFrom = -1;
    } else {
        bool sourceIsAncestor = false;
        for (QStateHandler s = p;; s = Super(s)) {
            if (s == nullptr) {
                Fail(kModuleDyn, __LINE__);
                // The states below the source have been exited and the source has not, so it is
                // the innermost state still active.
                myState = mySource;
                return;
            }
            if (s == mySource) {
                sourceIsAncestor = true;
                break;
            }
            if (!path.Append(s)) {
                // Too deep: the exits done so far leave the machine in mySource.
                myState = mySource;
                return;
            }
            if (s == &QHsm::Top) {
                break;
            }
        }
        if (sourceIsAncestor) {
            // The source is not on the path and stays active, so everything on the path is
            // entered.
            enterFrom = path.Count() - 1;
        } else {
            Trigger(mySource, Q_EXIT_SIG);
            int lca = path.Find(q);
            if (lca >= 0) {
                // The common ancestor is already active, so entry starts one below it. If it is
                // the target itself, at index 0, this gives -1 and nothing is entered.
                enterFrom = lca - 1;
            } else {
                // Exits further ancestors of the source until one is on the path. From A1 in A to
                // B1 in B, both under Top, the path is B1, B, Top: A is exited, Top is found at 2,
                // and entry runs from 1, B then B1.
                for (QStateHandler s = q;;) {
                    if (s == nullptr) {
                        Fail(kModuleDyn, __LINE__);
                        myState = &QHsm::Top;
                        return;
                    }
                    lca = path.Find(s);
                    if (lca >= 0) {
                        enterFrom = lca - 1;
                        break;
                    }
                    QStateHandler super = Trigger(s, Q_EXIT_SIG);
                    s = super != nullptr ? super : Super(s);
                }
            }
        }
    }
    for (int i = enterFrom; i >= 0; --i) {
        Trigger(path.At(i), Q_ENTRY_SIG);
    }
    myState = target;
    ++moves_;
    QStateHandler received = myState;
    // The target may take an initial transition into a substate; the states below it are then
    // entered, without entering the target again.
    if (Trigger(received, Q_INIT_SIG) == nullptr && myState != received) {
        EnterAndInit(received);
    }
    // The handler's own transition is no move under it.
    sourceMoves_ = moves_;
}
