#pragma once

#include <cstdint>

class LxMeRspPacket;

// What the bring-up and SYNC_IN machines use of the acquisition manager that
// owns them. The acquisition manager implements it; its time events are
// reached through the event router's acquisition-manager slot instead.
class LxMeAsicInitAcqMgr {
  public:
    // The chip's revision changed the channel count or the GLONASS front end.
    virtual void UpdateChipConfig() = 0;
    virtual void LogRegDump(const LxMeRspPacket& packet) = 0;
    virtual void RequestRegDumps() = 0;
    virtual void SetDividerMs(uint16_t ms) = 0;
    virtual uint16_t GetHeartbeatPeriodMs() const = 0;
    virtual uint16_t GetHeartbeatDividerMs() const = 0;
    // Set while a SYNC_IN capture is requested: the capture hardware then
    // belongs to the SYNC_IN machine.
    virtual bool IsSyncInActive() const = 0;
    virtual void SetSyncInActive(bool on) = 0;

  protected:
    ~LxMeAsicInitAcqMgr() = default;
};
