#pragma once

#include <cstdint>

#include "engine/frame/LxRequest.h"

class LxDebugProxy;

// One request the host started, as the recorder keeps it: the request the
// engine holds and the host's callbacks, whose slots in the request carry the
// recorder's trampolines instead. The entry's index in the proxy's registry
// names the request in the records.
class LxDebugRequest {
  public:
    static constexpr const char* kModule = "lxdebug_request";
    static constexpr int kLineNotRegistered = 74;
    static constexpr uint32_t kSlots = 14;

    // The callback slots in their wire order.
    enum Slot : uint32_t {
        kStart = 0,
        kNmea,
        kResponse,
        kMeasurement,
        kCntin,
        kTest,
        kSyncInTime,
        kSyncInStatus,
        kSyncInValue,
        kAsstStatus,
        kGeofence,
        kGpsData,
        kFactTest,
        kStop,
    };
    // The callback record id of each slot.
    static uint16_t SlotId(uint32_t slot);
    // The record id of a setter of LxRequest, and the callback slot it sets
    // (kSlots for the two value setters).
    static uint16_t SetterId(uint32_t setter);
    static uint32_t SetterSlot(uint32_t setter);
    // The setter's id back; false for no setter record.
    static bool SetterOfId(uint16_t id, uint32_t* setter);

    bool InUse() const { return request_ != nullptr; }
    LxRequest* Request() const { return request_; }
    // Takes the request: the host's callbacks move here, the trampolines
    // into the request.
    void Attach(LxRequest* request);
    // With the presence flags of a recording: the trampolines for the
    // flagged slots, nothing in the others.
    void AttachReplayed(LxRequest* request, const bool present[kSlots]);
    void Detach() { *this = LxDebugRequest(); }
    // After the host set a callback of the started request: the host's new
    // callback moves here and the trampoline back into the request.
    void Capture(uint32_t setter);
    // In a replay: the slot now carries the trampoline.
    void MarkPresent(uint32_t slot);
    bool Has(uint32_t slot) const { return present_[slot]; }
    void PresentFlags(bool out[kSlots]) const;

    // The host's callbacks.
    LxReqStartFn onStart = nullptr;
    LxReqNmeaFn onNmea = nullptr;
    LxReqResponseFn onResponse = nullptr;
    LxReqMeasurementFn onMeasurement = nullptr;
    LxReqCntinFn onCntin = nullptr;
    LxReqTestFn onTest = nullptr;
    LxReqSyncInTimeFn onSyncInTime = nullptr;
    LxReqSyncInStatusFn onSyncInStatus = nullptr;
    LxReqSyncInValueFn onSyncInValue = nullptr;
    LxReqAsstStatusFn onAsstStatus = nullptr;
    LxReqGeofenceFn onGeofence = nullptr;
    LxReqGpsDataFn onGpsData = nullptr;
    LxReqFactTestFn onFactTest = nullptr;
    LxReqStopFn onStop = nullptr;

  private:
    void InstallTrampolines();

    LxRequest* request_ = nullptr;
    bool present_[kSlots] = {};
};
