/*
 * Runs a timer request as a small state machine that calls the client at period boundaries. The
 * constructor starts the machine and registers it with the pump. Each tick goes through Active to
 * the handler's OnTick, which calls the client and counts. When the count is reached OnTick sets
 * endTimeout_, and a later Cleanup stops the machine and reports the end to the client.
 */
#include "engine/requests/LxPeRqHdlrTimer.h"

#include "engine/frame/LxRequest.h"

namespace {

constexpr QStateHandler kActive = LxState<LxPeReqTmrSm, &LxPeReqTmrSm::Active>;

}  // namespace

LxPeReqTmrSm::LxPeReqTmrSm(LxPeRqHdlrTimer* handler, LxHsmEventPump* pump, int16_t slot)
    : LxHsmActive("peSmReqTmr", slot, kZone, LxState<LxPeReqTmrSm, &LxPeReqTmrSm::Initial>),
      pump_(pump),
      handler_(handler) {
    Start(static_cast<uint8_t>(kBasePriority + slot), ring_, kQueueLength, nullptr);
    if (pump_ != nullptr) {
        pump_->Register(this);
    }
}

LxPeReqTmrSm::~LxPeReqTmrSm() {
    Stop();
}

// Clearing pump_ makes a second call harmless, which matters because both Cleanup and the
// destructor come here.
void LxPeReqTmrSm::Stop() {
    timer_.Disarm();
    if (pump_ != nullptr) {
        pump_->Unregister(this);
        pump_ = nullptr;
    }
}

QState LxPeReqTmrSm::Initial(LxPeReqTmrSm& me, const LxHsmEvent*) {
    me.InitTransition(kActive);
    return nullptr;
}

QState LxPeReqTmrSm::Active(LxPeReqTmrSm& me, const LxHsmEvent* e) {
    const LxRequest* request = me.handler_->Request();
    const uint32_t period = request != nullptr ? request->periodMs : 0;
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            const uint32_t age = request != nullptr ? request->GetAgeMs() : 0;
            // The first tick is shortened by the request's age: with a period of 1000 ms and an
            // age of 300 ms it comes after 700 ms. A request already older than one period ticks
            // at once.
            me.timer_.ArmOneShot(&me, kSigTick, 0, age < period ? period - age : 0);
            return nullptr;
        }
        case kSigTick:
            if (me.handler_->OnTick()) {
                me.timer_.Disarm();
            } else if (me.timer_.GetState() == LxHsmTimer::kDisarmed) {
                me.timer_.ArmPeriodic(&me, kSigTick, 0, period);
            }
            return nullptr;
        case Q_EXIT_SIG:
            return nullptr;
        default:
            return QStateHandler(&QHsm::Top);
    }
}

LxPeRqHdlrTimer::LxPeRqHdlrTimer(LxRequest* request, uint32_t now, uint16_t id, LxPeNmeaGen* nmea,
                                 LxHsmEventPump* pump, int16_t slot)
    : LxPeRqHdlr(request, now, id, nmea), machine_(this, pump, slot) {}

bool LxPeRqHdlrTimer::OnTick() {
    if (request_ != nullptr && request_->onTestReport != nullptr) {
        request_->onTestReport(request_);
    }
    ++calls_;
    // The count is compared after the call, so an item count of 0 still gives one call, and a
    // count of 3 ends on the third tick.
    const uint32_t wanted = request_ != nullptr ? request_->itemCount : 0;
    if (calls_ >= wanted) {
        endTimeout_ = 1;
        return true;
    }
    return false;
}

void LxPeRqHdlrTimer::Cleanup() {
    // Does nothing until the request is done or the last call has been made, so it can be called
    // while ticks are still due.
    if (done_ == 0 && endTimeout_ == 0) {
        return;
    }
    machine_.Stop();
    complete_ = 1;
    if (request_ != nullptr && request_->onStop != nullptr) {
        request_->onStop(request_, 0);
    }
}
