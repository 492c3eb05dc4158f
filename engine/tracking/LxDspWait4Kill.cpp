/*
 * Kills a channel and waits until the chip confirms it. StartTask starts the state machine and
 * then registers the channel; from there the single state Idle is driven by its timer and by
 * incoming packets. Each timeout sends the kill and arms the timer again, and the confirming
 * packet stops this cycle and posts one message to the search object.
 */
#include "engine/tracking/LxDspWait4Kill.h"

#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/frame/LxMeSignal.h"

namespace {
constexpr uint8_t kZone = 127;
}  // namespace

LxDspWait4Kill::LxDspWait4Kill(LxDspChanAdapter* adapter, const LxSet32& options)
    : LxDspBase(0, kZone, adapter, options, &LxDspWait4Kill::Initial) {}

LxDspWait4Kill::~LxDspWait4Kill() {
    // The timer holds a pointer to this object, so it must not fire after destruction.
    killTimer_.Disarm();
}

void LxDspWait4Kill::StartTask() {
    Start(adapter_->GetChannel(), QueueStorage(), kQueueLength, nullptr);
    RegisterChannel();
}

QState LxDspWait4Kill::Initial(QHsm* me, const LxHsmEvent*) {
    static_cast<LxDspWait4Kill*>(me)->InitTransition(kIdle);
    return nullptr;
}

QState LxDspWait4Kill::Idle(LxDspWait4Kill& me, const LxHsmEvent* e) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // Entry sends no kill itself; the first one goes out on the first timeout.
            me.killTimer_.ArmOneShot(&me, DSP2DSP_WAIT_FOR_KILL_TIMEOUT, 0, kRepeatMs);
            return nullptr;
        case DSP2DSP_WAIT_FOR_KILL_TIMEOUT:
            // The kill goes out with the algorithm change marked, so packets
            // of the old algorithm stay dropped until the chip confirms.
            me.KillChannel();
            me.killTimer_.ArmOneShot(&me, DSP2DSP_WAIT_FOR_KILL_TIMEOUT, 0, kRepeatMs);
            return nullptr;
        case AI2DSP_GOT_PACKET_SEQ_OK: {
            const LxMeRspPacket* packet = me.CurrentPacket();
            // killConfirmed_ is not cleared again, so a repeated confirmation posts no second
            // message.
            if (packet == nullptr || packet->GetCode() != 0x2205 || me.killConfirmed_ != 0) {
                return nullptr;
            }
            me.killConfirmed_ = 1;
            me.killTimer_.Disarm();
            me.PostToSearchObject(DSP2SO_KILL_CONFIRMED, 0);
            lxme_Log(kZone, "LxDspWait4Kill::idle - got kill for channel %d\n", me.channel_ + 1);
            return nullptr;
        }
        case AI2DSP_GOT_PACKET_SEQ_NO:
            me.ReportSeqError();
            return nullptr;
        default:
            break;
    }
    return &QHsm::Top;
}
