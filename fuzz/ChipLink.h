#pragma once

// The chip link's receive side with two channel tasks and the acquisition
// manager, each of which decodes whatever packet it is handed, as the
// tracking and search tasks do.
#include <cstddef>
#include <cstdint>

#include "engine/chip/tests/ChipLinkFixture.h"

namespace velmora::fuzzing {

// A channel task that decodes whatever packet it is handed, as the tracking
// and search tasks do.
class DecodingMachine : public LxHsmActive {
  public:
    DecodingMachine(const char* name, uint8_t priority, LxMeAsicPktRouter* router,
                    const LxMeAsicCfg* cfg)
        : LxHsmActive(name, 0, &DecodingMachine::Initial), router_(router), cfg_(cfg) {
        Start(priority, ring_, kRing, nullptr);
    }
    static QState Initial(QHsm* me, const LxHsmEvent*) {
        static_cast<DecodingMachine*>(me)->InitTransition(&DecodingMachine::Active);
        return nullptr;
    }
    static QState Active(QHsm* me, const LxHsmEvent* e) {
        if (e->signal <= Q_EXIT_SIG) {
            return e->signal == Q_EMPTY_SIG ? QState(&QHsm::Top) : QState(nullptr);
        }
        auto* self = static_cast<DecodingMachine*>(me);
        LxMeRspPacket* p = self->router_->GetRspPacket();
        LxMeM3SnrRecord snr;
        p->GetM3SnrRecord(snr, *self->cfg_);
        (void)p->GetHbSecondTime();
        (void)p->GetTrigEpochByte();
        for (uint16_t i = 0; i < p->GetWordCount() && i < 80; ++i) {
            (void)p->GetWord(i);
        }
        return nullptr;
    }

  private:
    static constexpr uint16_t kRing = 8;
    LxHsmEvent ring_[kRing] = {};
    LxMeAsicPktRouter* router_;
    const LxMeAsicCfg* cfg_;
};

struct Link {
    Link() {
        events.RegisterAcqMgr(&acqMgr);
        events.RegisterChannel(&task0, 0);
        events.RegisterChannel(&task5, 5);
        router.Enable();
    }
    ~Link() {
        events.UnRegisterChannel(&task0, 0);
        events.UnRegisterChannel(&task5, 5);
        events.UnregisterAcqMgr(&acqMgr);
    }
    LxMeLinkStats stats;
    LxMeAsicCfg cfg;
    RecordingPosEng posEng;
    LxHsmEventPump pump;
    LxMeEvtRouter events{&pump};
    LxMeAsicPcktSender sender{&stats, &posEng};
    LxMeAsicPktRouter router{&events, &stats, &sender, &cfg};
    DecodingMachine acqMgr{"meAcqMgr", 48, &router, &cfg};
    DecodingMachine task0{"meTask0", 20, &router, &cfg};
    DecodingMachine task5{"meTask5", 25, &router, &cfg};
};


}  // namespace velmora::fuzzing
