#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/chip/event_router/LxMeEvtRouter.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/frame/LxPeIf.h"
#include "testsupport/chipsim/ChipSim.h"

// A router that keeps the reports of the task but registers and dispatches
// to it as the engine's does.
class ReportingRouter : public LxMeEvtRouter {
  public:
    using LxMeEvtRouter::LxMeEvtRouter;
    int PostToSo2(uint8_t, const LxHsmEvent* e) override {
        soPosts.push_back(e->signal);
        if (e->signal == DSP2SO_M1EGY) {
            bestBin = e->parameter;
        }
        return 1;
    }
    int PostToAcqMgr2(const LxHsmEvent* e) override {
        acqMgrPosts.push_back(e->signal);
        return 1;
    }
    std::vector<uint8_t> soPosts;
    std::vector<uint8_t> acqMgrPosts;
    uint8_t bestBin = 0;
};

// The host's writes to the chip.
class ChipLink : public LxPeIf {
  public:
    void SendToAsic(const uint8_t* bytes, int16_t length) override {
        if (chip != nullptr && length > 0) {
            chip->OnHostBytes(bytes, static_cast<size_t>(length));
        }
    }
    testsupport::ChipSim* chip = nullptr;
};

inline size_t Count(const std::vector<uint8_t>& posts, uint8_t signal) {
    size_t n = 0;
    for (uint8_t s : posts) {
        n += s == signal ? 1 : 0;
    }
    return n;
}
