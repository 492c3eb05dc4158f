#pragma once

#include <cstdint>

#include "location_service/library/LbsTimer.h"

// The device identity the host hands over: IMSI digits, IMEI digits and a
// TAC, each a text of at most 20 characters.
struct LbsDeviceId {
    static constexpr uint32_t kTextSize = 21;
    char imsi[kTextSize] = {};
    char imei[kTextSize] = {};
    char tac[kTextSize] = {};
};

// The completion of LxLbsSync: 0 success, negative failure.
using LxLbsSyncDoneCb = void (*)(int32_t status);

class LXLBSEngineBase;

// What the library engine asks of its connection engine, which runs the
// exchanges with the location server. The library engine forwards the host's
// connection events and its own position and measurement events to it.
class LbsConEngine : public LbsTimerListener {
  public:
    virtual ~LbsConEngine() = default;
    virtual void onConnected(bool success, int32_t handle) = 0;
    virtual void onDisconnected() = 0;
    virtual void onDataReceived(const uint8_t* bytes, int32_t length) = 0;
    virtual int32_t onDeviceIdUpdated(const LbsDeviceId& id) = 0;
    virtual void onReferenceLocationUpdated() = 0;
    virtual void onRilUpdated() = 0;
    virtual void onWlanUpdated(int32_t update) = 0;
    // Re-evaluates the neighbour downloads after a new last position.
    virtual void CheckNeighbours() = 0;
    virtual void onRequestReferenceTime() = 0;
    virtual void onRequestReferenceLocation() = 0;
    virtual void onRequestNavigationModel() = 0;
    virtual int32_t Sync(int32_t orbit, int32_t databases, LxLbsSyncDoneCb done) = 0;
    virtual void onAbort() = 0;
};

// How the library engine gets its connection engine: built over the
// engine's message buffer when the engine is built, destroyed with it.
struct LbsConEngineFactory {
    LbsConEngine* (*create)(LXLBSEngineBase& engine, uint8_t* messageBuffer,
                            uint32_t messageSize) = nullptr;
    void (*destroy)(LbsConEngine* conEngine) = nullptr;
};

// Installs the factory used by the next LxLbsInit; an empty factory leaves
// the library without server exchanges.
void LbsSetConEngineFactory(const LbsConEngineFactory& factory);
