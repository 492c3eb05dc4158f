#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/frame/LxHsmTrace.h"
#include "engine/frame/LxPatchBase.h"

// A 2-byte event, passed by value; larger payloads travel in the receiving
// object's own fields.
struct LxHsmEvent {
    uint8_t signal;
    uint8_t parameter;
    void Assign(const LxHsmEvent& other) {
        signal = other.signal;
        parameter = other.parameter;
    }
};

enum LxHsmReservedSignal : uint8_t {
    Q_EMPTY_SIG = 0,
    Q_INIT_SIG = 1,
    Q_ENTRY_SIG = 2,
    Q_EXIT_SIG = 3,
    Q_USER_SIG = 4,
};

class QHsm;
struct QState;

// A state is a handler: it returns a null QState when it handled the event,
// otherwise its superstate. Handlers answer Q_EMPTY_SIG with their superstate
// and do nothing else for it.
using QStateHandler = QState (*)(QHsm* me, const LxHsmEvent* e);

struct QState {
    constexpr QState() = default;
    constexpr QState(std::nullptr_t) {}
    constexpr QState(QStateHandler h) : handler(h) {}
    QStateHandler handler = nullptr;
};

// Lets a machine write its handlers on its own type instead of casting:
//   static QState Idle(MyMachine& me, const LxHsmEvent* e);
//   ... return LxState<MyMachine, &MyMachine::Idle>;
template <class Machine, QState (*Handler)(Machine&, const LxHsmEvent*)>
QState LxStateOf(QHsm* me, const LxHsmEvent* e) {
    return Handler(static_cast<Machine&>(*me), e);
}
template <class Machine, QState (*Handler)(Machine&, const LxHsmEvent*)>
constexpr QStateHandler LxState = &LxStateOf<Machine, Handler>;

// The four reserved events (signals 0-3, parameter 0), shared by every machine.
extern const LxHsmEvent lxhsm_ReservedEvents[4];

// The engine's state-patch hook, asked before every handler call of a
// synchronous dispatch: non-zero, with the patch's answer in `result`, when
// the state-patch table replaces `handler` for the event's signal; zero
// otherwise. The table ships empty, so the hook changes nothing.
int lxhsm_RunStatePatch(QStateHandler handler, QHsm* machine, const LxHsmEvent* e, QState* result);

// Hierarchical state machine. myState is the current state; mySource holds
// the initial pseudo-state until Init and then the state whose handler is
// running during a dispatch.
class QHsm : public LxPatchBase {
  public:
    // The deepest entry path the kernel records (target and superstates).
    static constexpr int kMaxPathDepth = 5;

    QHsm(QStateHandler initial, const char* name, uint8_t zone, int16_t instance = -1);

    // The version of the hierarchical-state-machine design the kernel follows.
    static const char* GetVersion();

    void Init(const LxHsmEvent* e);
    // Called by the handler of mySource while it handles an event; the whole
    // transition is done before the handler returns null.
    void Transition(QStateHandler target);
    void Dispatch(const LxHsmEvent* e);
    int IsIn(QStateHandler state);

    static QState Top(QHsm* me, const LxHsmEvent* e);

    QStateHandler GetState() const { return myState; }
    const LxHsmTrace& Trace() const { return trace_; }

  protected:
    // An initial pseudo-state, or a handler's answer to Q_INIT_SIG, takes its
    // initial transition with this before returning null.
    void InitTransition(QStateHandler target) { myState = target; }

    LxHsmTrace trace_;
    QStateHandler myState;
    QStateHandler mySource;

  private:
    // A handler may call out of the engine, and the host may call back in:
    // that nested dispatch can move the machine before the handler takes its
    // own transition. Transitions are counted so that the kernel can tell
    // such a stale transition (dropped: the nested event is the newer one)
    // from a transition out of a state that was never active (a fault).
    uint32_t moves_ = 0;
    // moves_ when the running handler's dispatch began, or its own last
    // transition.
    uint32_t sourceMoves_ = 0;
    uint8_t dispatchDepth_ = 0;

    QStateHandler Trigger(QStateHandler state, uint8_t signal);
    QStateHandler Super(QStateHandler state) { return Trigger(state, Q_EMPTY_SIG); }
    // Enters the states from myState up to (not including) stop, outermost
    // first, then follows nested initial transitions. False when the hierarchy
    // is malformed or too deep.
    bool EnterAndInit(QStateHandler stop);
    bool IsAtOrBelow(QStateHandler state, QStateHandler ancestor);
};
