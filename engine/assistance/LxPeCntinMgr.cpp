/*
 * Runs one frequency measurement against a host-supplied reference as a state machine. A run goes
 * from Idle through waiting for the host's reference, counting by the measurement engine and a
 * last query to the host, then back to Idle. The public methods first store their data in members
 * and then dispatch a signal, and the state handlers read those members. On is the parent state,
 * and it handles timeouts and stop requests that a waiting state does not treat itself. Each
 * waiting state arms the one shared timer on entry and disarms it on exit.
 */
#include "engine/assistance/LxPeCntinMgr.h"

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/frame/LxPeCallbacks.h"
#include "engine/frame/LxPeSignal.h"

namespace {

constexpr QStateHandler kOn = LxState<LxPeCntinMgr, &LxPeCntinMgr::On>;
constexpr QStateHandler kIdle = LxState<LxPeCntinMgr, &LxPeCntinMgr::Idle>;
constexpr QStateHandler kWaitStart = LxState<LxPeCntinMgr, &LxPeCntinMgr::Wai4cntinStart>;
constexpr QStateHandler kWaitMeas = LxState<LxPeCntinMgr, &LxPeCntinMgr::Wai4cntinMeas>;
constexpr QStateHandler kWaitStop = LxState<LxPeCntinMgr, &LxPeCntinMgr::Wai4cntinStop>;

// Bits 1-2 of the status flags: the host stopped or refused the reference.
constexpr uint32_t kFlagsStopped = 0x6;
// A status of this kind carries the offset's age where the others carry
// their flags.
constexpr uint32_t kKindOffsetAndUncertainty = 4;

// Without this, an age would be tested as if it were flags: an age of 6 would look like both stop
// bits being set.
uint32_t FlagsOf(const LxFreqStatus& status) {
    return status.status == kKindOffsetAndUncertainty ? 0 : status.flags;
}

}  // namespace

// Status() returns this while no record has been delivered, so the handlers need no null test.
const LxFreqStatus LxPeCntinMgr::kNoStatus{};

LxPeCntinMgr::LxPeCntinMgr(LxHsmEventPump* pump, LxMeasEng* measEng, LxPeCntinReport* reqSm,
                           LxHostServices* callbacks)
    : LxHsmActive("pesmCntIn", 79, LxState<LxPeCntinMgr, &LxPeCntinMgr::Initial>),
      pump_(pump),
      measEng_(measEng),
      reqSm_(reqSm),
      callbacks_(callbacks) {
    // The machine is started before it is registered, so the pump never sees an object without a
    // current state.
    Start(kPriority, ring_, kQueueLength, nullptr);
    if (pump_ != nullptr) {
        pump_->Register(this);
    }
}

LxPeCntinMgr::~LxPeCntinMgr() {
    // Disarmed first, so that no timeout can be sent to an object that is going away.
    timer_.Disarm();
    if (pump_ != nullptr) {
        pump_->Unregister(this);
    }
}

// The event lives on the stack, so it has to be handled before Dispatch returns and must not be
// queued by address.
void LxPeCntinMgr::Deliver(uint8_t signal) {
    const LxHsmEvent e{signal, 0};
    Dispatch(&e);
}

void LxPeCntinMgr::StartCntin() {
    Deliver(US2PE_GOT_CNTIN_REQ);
}

void LxPeCntinMgr::StopCntin() {
    Deliver(US2PE_STOP_CNTIN_REQ);
}

// Only the pointer is kept. The handlers read the record just while handling this signal, so it
// has to stay valid for the length of the call.
void LxPeCntinMgr::OnFreqStatus(const LxFreqStatus* record) {
    freqStatus_ = record;
    Deliver(US2PE_GOT_SET_FRQ);
}

void LxPeCntinMgr::SetCntinMeas(int32_t status, double offset, double uncertainty) {
    lxpe_Log(79, "LxPeCntinMgr::SetCntinMeas(%d, %f, %f)\n", status, offset * 1e9, uncertainty);
    // The first good result is kept until the run reports or ends, and later ones are dropped, so
    // the offset cannot change while the host is being asked to confirm.
    if (measStatus_ == LX_CNTIN_OK) {
        return;
    }
    measStatus_ = status;
    measOffset_ = offset;
    measUnc_ = uncertainty;
    Deliver(ME2PE_FRQ_MEASURED);
}

// The host adapter logs the call once it has been made.
int LxPeCntinMgr::FreqUpdate(int32_t code) {
    // Without a host the result is 0, which Wai4cntinStart treats the same as a zero answer from
    // the host.
    return callbacks_ != nullptr ? callbacks_->OnFreqUpdate(static_cast<uint32_t>(code)) : 0;
}

void LxPeCntinMgr::Report(int32_t status, double offset, double uncertainty) {
    if (reqSm_ != nullptr) {
        reqSm_->SetCntinMeas(status, offset, uncertainty);
    }
}

QState LxPeCntinMgr::Initial(LxPeCntinMgr& me, const LxHsmEvent*) {
    me.InitTransition(kIdle);
    return nullptr;
}

// Handlers return nullptr once they have dealt with a signal, and otherwise their parent state,
// which then gets the same signal.
QState LxPeCntinMgr::On(LxPeCntinMgr& me, const LxHsmEvent* e) {
    switch (e->signal) {
        // Reached from the start and stop waits, where silence means that the host did not answer.
        // Wai4cntinMeas handles the same signal itself, because there it means that no input was
        // counted.
        case PE2PE_CNTIN_TOUT:
            me.FreqUpdate(LX_FREQ_OFF);
            me.Report(LX_CNTIN_USER_DEAD);
            me.Transition(kIdle);
            return nullptr;
        // The three waiting states consume this signal, so it arrives here only from Idle: an
        // offset that came without a request is forwarded, and no result is reported.
        case US2PE_GOT_SET_FRQ:
            if (me.Status().status == 4) {
                if (me.reqSm_ != nullptr) {
                    me.reqSm_->DispatchFreqUpdate(me.Status());
                }
                me.Transition(kIdle);
            }
            return nullptr;
        case US2PE_STOP_CNTIN_REQ:
            me.FreqUpdate(LX_FREQ_OFF);
            me.Report(LX_CNTIN_USER_CANCEL);
            me.Transition(kIdle);
            return nullptr;
        default:
            return QStateHandler(&QHsm::Top);
    }
}

QState LxPeCntinMgr::Idle(LxPeCntinMgr& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // Every run ends here; a result left pending by a run that ended
            // abnormally must not block the next run's measurement.
            me.measStatus_ = 0;
            return nullptr;
        // Consumed here so that a stop without a run does not reach On, which would report a
        // cancellation.
        case US2PE_STOP_CNTIN_REQ:
            return nullptr;
        // Idle alone accepts a request. One that arrives during a run passes up through On and is
        // dropped, so runs do not overlap.
        case US2PE_GOT_CNTIN_REQ:
            me.Transition(kWaitStart);
            return nullptr;
        default:
            return kOn;
    }
}

QState LxPeCntinMgr::Wai4cntinStart(LxPeCntinMgr& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            int r = me.FreqUpdate(LX_FREQ_REQUEST);
            // A nonzero answer gives the host 2000 ms to send its status, while zero arms the
            // timer with 0 instead.
            me.timer_.ArmOneShot(&me, PE2PE_CNTIN_TOUT, 0, r != 0 ? kStartTimeoutMs : 0);
            return nullptr;
        }
        case Q_EXIT_SIG:
            me.timer_.Disarm();
            return nullptr;
        case US2PE_GOT_SET_FRQ: {
            const LxFreqStatus& s = me.Status();
            // Status 1 leads to counting. Status 4 already carries an offset, so it is reported as
            // a good result with no measurement and also forwarded as a record. Any other status
            // ends the run as cancelled.
            if (s.status == 1) {
                me.Transition(kWaitMeas);
                return nullptr;
            }
            me.FreqUpdate(LX_FREQ_OFF);
            if (s.status == 4) {
                me.Report(LX_CNTIN_OK, static_cast<double>(s.offset),
                          static_cast<double>(s.uncertainty));
                if (me.reqSm_ != nullptr) {
                    me.reqSm_->DispatchFreqUpdate(s);
                }
            } else {
                me.Report(LX_CNTIN_USER_CANCEL);
            }
            me.Transition(kIdle);
            return nullptr;
        }
        default:
            return kOn;
    }
}

QState LxPeCntinMgr::Wai4cntinMeas(LxPeCntinMgr& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.timer_.ArmOneShot(&me, PE2PE_CNTIN_TOUT, 0, kMeasTimeoutMs);
            if (me.measEng_ != nullptr) {
                me.measEng_->MeasureCNTIN(1);
            }
            return nullptr;
        // Runs on every way out, including a stop request handled by On, so the engine does not go
        // on counting after the state is left.
        case Q_EXIT_SIG:
            if (me.measEng_ != nullptr) {
                me.measEng_->MeasureCNTIN(0);
            }
            me.timer_.Disarm();
            return nullptr;
        case PE2PE_CNTIN_TOUT:
            me.FreqUpdate(LX_FREQ_OFF);
            me.Report(LX_CNTIN_NO_INPUT);
            me.Transition(kIdle);
            return nullptr;
        case US2PE_GOT_SET_FRQ:
            // Only bits 1-2 end the count. Flags of 0x1 are ignored here, although the same value
            // cancels the run in Wai4cntinStop.
            if ((FlagsOf(me.Status()) & kFlagsStopped) == 0) {
                return nullptr;
            }
            me.FreqUpdate(LX_FREQ_OFF);
            me.Report(LX_CNTIN_USER_CANCEL);
            me.Transition(kIdle);
            return nullptr;
        case ME2PE_FRQ_MEASURED:
            // A good count is not reported yet, since the host must first confirm the reference. A
            // failed one ends the run with the engine's own status code.
            if (me.measStatus_ == LX_CNTIN_OK) {
                me.Transition(kWaitStop);
                return nullptr;
            }
            me.FreqUpdate(LX_FREQ_OFF);
            me.Report(me.measStatus_);
            me.Transition(kIdle);
            return nullptr;
        default:
            return kOn;
    }
}

// Asks the host for its status once more after the count and reports the held measurement only if
// the answer is clear. With no answer in 2000 ms, On reports LX_CNTIN_USER_DEAD and the
// measurement is discarded.
QState LxPeCntinMgr::Wai4cntinStop(LxPeCntinMgr& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me.timer_.ArmOneShot(&me, PE2PE_CNTIN_TOUT, 0, kStopTimeoutMs);
            me.FreqUpdate(LX_FREQ_QUERY);
            return nullptr;
        case Q_EXIT_SIG:
            me.timer_.Disarm();
            return nullptr;
        case US2PE_GOT_SET_FRQ:
            // Bit 0 counts here as well, so flags of 0x1, 0x2 or 0x4 each turn a finished
            // measurement into a cancellation.
            if ((FlagsOf(me.Status()) & (kFlagsStopped | 0x1u)) == 0) {
                me.Report(LX_CNTIN_OK, me.measOffset_, me.measUnc_);
                me.measStatus_ = 0;
            } else {
                me.Report(LX_CNTIN_USER_CANCEL);
            }
            me.FreqUpdate(LX_FREQ_OFF);
            me.Transition(kIdle);
            return nullptr;
        default:
            return kOn;
    }
}
