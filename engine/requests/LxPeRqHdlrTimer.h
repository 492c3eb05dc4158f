#pragma once

#include <cstdint>

#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxHsmTimer.h"
#include "engine/requests/LxPeRqHdlr.h"

class LxPeRqHdlrTimer;

// The timer request's own machine on the event pump: one state that calls
// the client at the period boundaries counted from the request's start.
class LxPeReqTmrSm : public LxHsmActive {
  public:
    static constexpr uint8_t kZone = 127;
    static constexpr uint8_t kBasePriority = 51;
    static constexpr uint16_t kQueueLength = 8;
    static constexpr uint8_t kSigTick = 19;

    LxPeReqTmrSm(LxPeRqHdlrTimer* handler, LxHsmEventPump* pump, int16_t slot);
    ~LxPeReqTmrSm() override;
    LxPeReqTmrSm(const LxPeReqTmrSm&) = delete;
    LxPeReqTmrSm& operator=(const LxPeReqTmrSm&) = delete;

    // Disarms the timer and leaves the pump.
    void Stop();
    const LxHsmTimer& Timer() const { return timer_; }

    static QState Initial(LxPeReqTmrSm& me, const LxHsmEvent* e);
    static QState Active(LxPeReqTmrSm& me, const LxHsmEvent* e);

  private:
    LxHsmEventPump* pump_;
    LxPeRqHdlrTimer* handler_;
    LxHsmTimer timer_;
    LxHsmEvent ring_[kQueueLength] = {};
};

// Calls the client's timer callback at a fixed period, a given number of
// times (the request's item count; at least once).
class LxPeRqHdlrTimer : public LxPeRqHdlr {
  public:
    LxPeRqHdlrTimer(LxRequest* request, uint32_t now, uint16_t id, LxPeNmeaGen* nmea,
                    LxHsmEventPump* pump, int16_t slot);

    void Cleanup() override;
    uint32_t CallCount() const { return calls_; }
    const LxPeReqTmrSm& Machine() const { return machine_; }

  private:
    friend class LxPeReqTmrSm;
    // One period boundary; true when the requested calls are made.
    bool OnTick();

    uint32_t calls_ = 0;
    LxPeReqTmrSm machine_;
};
