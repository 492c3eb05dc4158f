#pragma once

// The location library over the fake host with the real connection engine,
// brought to the wait for the server's answer (an orbit sync with the
// device's identity known), then fed the server's stream.

#include <cstring>
#include <string>
#include <vector>

#include "location_service/library/LXLBSEngine.h"
#include "location_service/library/LbsConState.h"
#include "location_service/library/LbsConfig.h"
#include "location_service/library/LbsServerConEngine.h"
#include "location_service/library/LxLbsApi.h"
#include "location_service/library/protocol/Lbs1Codec.h"
#include "location_service/tests/FakeLbsHost.h"

namespace velmora::fuzzing {

class LbsStreamRun {
  public:
    // Start flags: bit 0 the databases too, bit 1 a second sync after the
    // stream.
    explicit LbsStreamRun(uint8_t flags) : flags_(flags) {
        LbsSetConEngineFactory(LbsServerConEngineFactory());
        const LbsOsCallbacks callbacks = host_.Callbacks();
        if (LxLbsInit(&callbacks, "", nullptr) != 0) {
            return;
        }
        ready_ = true;
        LbsGpsCallbacks gps;
        gps.cbLbsGpsSetAssistantData = &OnRecord;
        LxLbsInstance()->GetGpsLink().SetCallbacks(gps);
        LbsDeviceId id;
        std::strcpy(id.imsi, "262011234567890");
        std::strcpy(id.imei, "490154203237518");
        LxLbsSetDeviceId(&id);
        LxLbsSync(1, flags & 1, &OnDone);
        LxLbsOsConnected(0, 0, 5);
    }
    ~LbsStreamRun() {
        if (ready_) {
            if ((flags_ & 2) != 0) {
                LxLbsSync(1, 0, &OnDone);
            }
            LxLbsDone();
        }
        LbsSetConEngineFactory({});
    }
    bool Ready() const { return ready_; }
    std::string StateName() {
        auto* con = static_cast<LbsServerConEngine*>(LxLbsInstance()->GetConEngine());
        return con->State().GetName();
    }
    // A frame as the server sends it: its body enciphered under the message
    // key.
    static std::vector<uint8_t> Seal(std::vector<uint8_t> frame) {
        Lbs1CipherBody(frame.data(), static_cast<uint32_t>(frame.size()),
                       LbsConfig::kDefaultMsgKey, true);
        return frame;
    }
    static void Deliver(const std::vector<uint8_t>& stream, size_t piece) {
        for (size_t at = 0; at < stream.size(); at += piece) {
            const size_t n = std::min(piece, stream.size() - at);
            LxLbsOsData(stream.data() + at, static_cast<int32_t>(n));
        }
    }

  private:
    static void OnRecord(const LbsAssistanceRecord* record) {
        volatile uint8_t first = reinterpret_cast<const uint8_t*>(record)[0];
        (void)first;
    }
    static void OnDone(int32_t) {}

    FakeLbsHost host_;
    uint8_t flags_;
    bool ready_ = false;
};

}  // namespace velmora::fuzzing
