#pragma once

#include <cstdint>

#include "engine/frame/LxEngine.h"
#include "engine/frame/LxEngineRecords.h"

namespace velmora {

class LxRequestInterfaceImpl;

// Customer listeners of the engine's events.
class ILxCustOnFreqUpdate {
  public:
    virtual ~ILxCustOnFreqUpdate() = default;
    virtual void OnFreqUpdate(uint32_t code) = 0;
};
class ILxCustOnEngineStart {
  public:
    virtual ~ILxCustOnEngineStart() = default;
    virtual void OnStart() = 0;
};
class ILxCustOnEngineStop {
  public:
    virtual ~ILxCustOnEngineStop() = default;
    virtual void OnStop() = 0;
};

// The customer extension code's logged view of the engine: every operation
// logs "CUST:", must run on the main thread and is passed to the engine.
class LxEngineInterfaceImpl {
  public:
    explicit LxEngineInterfaceImpl(LxEngine* engine) : engine_(engine) {}
    virtual ~LxEngineInterfaceImpl() = default;

    virtual void SetOnFreqUpdate(ILxCustOnFreqUpdate* listener);
    virtual void SetOnStart(ILxCustOnEngineStart* listener);
    virtual void SetOnStop(ILxCustOnEngineStop* listener);
    virtual void RefFreqStatus(const LxFreqStatus* status);
    virtual uint32_t StartRequest(LxRequestInterfaceImpl* request);
    virtual uint32_t StopRequest(LxRequestInterfaceImpl* request);
    virtual uint32_t StopAllRequests(uint32_t immediate);
    virtual uint32_t SetAsstTime(const LxCalendarTime* utcBase, uint64_t offsetMs,
                                 uint32_t uncertaintyMs);
    virtual uint32_t SetAsstPreciseTimeGps(const LxPreciseTime* time, uint32_t flag);
    virtual uint32_t SetAsstPreciseTimeUtc(const LxPreciseTime* time, uint32_t flag);
    virtual uint32_t SetAsstPos(const LxAsstPosRecord* position, int32_t ageSec);
    virtual uint32_t SetAsstEphGps(const LxAsstEphRecord* ephemeris);
    virtual uint32_t SetAsstEphGlonass(const LxGlnsEphRecord* ephemeris);
    virtual uint32_t SetAsstAlmGps(const LxAsstAlmRecord* almanac);
    virtual uint32_t SetAsstAlmGlonass(const LxGlnsAlmRecord* almanac);
    virtual uint32_t SetAsstIono(const LxIonoRecord* iono);
    virtual uint32_t SetAsstUtc(const LxUtcRecord* utc);
    virtual uint32_t SetAsstAcq(const LxAcqRecord* acquisition);
    virtual uint32_t SetRealTimeIntegrity(const LxRtiRecord* integrity);
    virtual uint32_t SetExtSensInfo(const LxExtSensList* sensors);
    virtual uint32_t SetSensRawInfo(const LxSensRawInfo* samples);
    virtual uint32_t SetSensConfig(const LxSensConfig* config);
    // The flag is the customer's; the engine takes the report alone.
    virtual uint32_t SetFixStatus(const LxPeFixReport* status, uint32_t flag);

    // The daemon's notices: the engine started or stopped.
    void OnEngineStart();
    void OnEngineStop();
    // Installed on the engine while a frequency listener is set.
    static void OnFreqUpdate(LxEngine* engine, uint32_t code);

  private:
    LxEngine* engine_;
    ILxCustOnFreqUpdate* freq_listener_ = nullptr;
    ILxCustOnEngineStart* start_listener_ = nullptr;
    ILxCustOnEngineStop* stop_listener_ = nullptr;
};

}  // namespace velmora
