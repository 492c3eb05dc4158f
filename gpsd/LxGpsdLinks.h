#pragma once

#include <cstdint>

#include "engine/frame/LxEngineCallbacks.h"

class LxRequest;
struct LxPeFixReport;
struct LxPeFactTestResult;

namespace lxtools {
struct LxToolsAidMaskArea;
}

// The components that the daemon singleton drives but that other parts of
// the system build: the engine library, the GPS interface with its module
// server, the sensors, the SUPL and location-service clients, the orbit-file
// cache and the session reporter. Each is reached through the few
// operations named here; a component that is not linked in is null and its
// steps are skipped. lxgps (GpsdMain) links every one of them; the daemon's
// own session reporter and network NMEA reporter serve when
// platformCallbacks and netNmeaReporter stay null, and tests put doubles in
// any slot.
namespace velmora {

class SelectManager;
class TimerManager;
class IRilSuplAdapter;
class IRilLbsLink;

// The operations of the engine's interface (LxEngine) that the daemon calls.
// Assistance records are the engine's own layouts and pass through as they are.
class ILxEngine {
  public:
    virtual ~ILxEngine() = default;
    virtual void SetUserData(uintptr_t word) = 0;
    virtual void SetOnGetTimeUs(LxOnGetTimeUsFn callback) = 0;
    virtual void SetOnSysLogLine(LxOnSysLogLineFn callback) = 0;
    virtual void SetOnTimerSet(LxOnTimerSetFn callback) = 0;
    virtual void SetOnFreqUpdate(LxOnFreqUpdateFn callback) = 0;
    virtual void SetOnAsstStatus(LxOnAsstStatusFn callback) = 0;
    virtual void SetOnFixStatus(LxOnFixStatusFn callback) = 0;
    virtual void SetOnPPSPlatformTime(LxOnPPSPlatformTimeFn callback) = 0;
    virtual void Tick() = 0;
    virtual void ChipData(const uint8_t* bytes, uint32_t length) = 0;
    virtual void EnablePowerSave(uint8_t on) = 0;
    virtual uint32_t SetPpsSettings(uint8_t enable, int32_t offsetNs, uint32_t widthNs,
                                    uint32_t maxUncertaintyNs, uint32_t driftPpb) = 0;
    virtual uint32_t SetFlightMode(uint8_t on) = 0;
    virtual uint32_t SetAidMask(const lxtools::LxToolsAidMaskArea& area) = 0;
    virtual void RefFreqStatus(const void* status) = 0;
    virtual uint32_t StartRequest(LxRequest* request) = 0;
    virtual uint32_t StopRequest(LxRequest* request) = 0;
    virtual uint32_t StopAllRequests(uint32_t immediate) = 0;
    virtual uint32_t SetAsstTime(const void* utcBase, uint64_t offsetMs,
                                 uint32_t uncertaintyMs) = 0;
    virtual uint32_t SetAsstPreciseTimeGps(const void* time, uint32_t flag) = 0;
    virtual uint32_t SetAsstPreciseTimeUtc(const void* time, uint32_t flag) = 0;
    virtual uint32_t SetAsstPos(const void* position, int32_t ageSec) = 0;
    virtual uint32_t SetAsstEphGps(const void* ephemeris) = 0;
    virtual uint32_t SetAsstEphGlonass(const void* ephemeris) = 0;
    virtual uint32_t SetAsstAlmGps(const void* almanac) = 0;
    virtual uint32_t SetAsstAlmGlonass(const void* almanac) = 0;
    virtual uint32_t SetAsstIono(const void* iono) = 0;
    virtual uint32_t SetAsstUtc(const void* utc) = 0;
    virtual uint32_t SetAsstAcq(const void* acquisition) = 0;
    virtual uint32_t SetRealTimeIntegrity(const void* integrity) = 0;
    virtual uint32_t SetExtSensInfo(const void* sensors) = 0;
    virtual uint32_t SetSensRawInfo(const void* samples) = 0;
    virtual uint32_t SetSensConfig(const void* config) = 0;
    virtual uint32_t SetFixStatus(const LxFixStatus* status, uint32_t flag) = 0;
    // Reads the stored orbit file again.
    virtual void ForceReadXeoFile() = 0;
    // CPU usage level: 0 low, 1 to 10 medium, 10 normal. An engine without
    // the setting ignores it.
    virtual void SetCpuUsage(uint32_t level) { (void)level; }
};

// The library entry (LxEngine::Create) with the host's callbacks; null when
// the engine cannot be made.
using LxEngineCreateFn = ILxEngine* (*)(const LxEngineCreateCallbacks& callbacks);

// The fields of a fix status that the daemon logs.
struct LxGpsdFixSummary {
    double latitudeDeg = 0.0;
    double longitudeDeg = 0.0;
    int altitudeM = 0;
    int accuracyM = 0;
    bool valid = false;
};
using LxFixStatusSummaryFn = bool (*)(const LxFixStatus* status, LxGpsdFixSummary* summary);

// The motion sensors' context.
class ISensorsContext {
  public:
    virtual ~ISensorsContext() = default;
    virtual int Init(void* daemon, TimerManager* timerManager) = 0;
    virtual void OnEngineStart() = 0;
    virtual void OnEngineStop() = 0;
    virtual void OnFixStatus(const LxFixStatus* status) = 0;
};

// The SUPL adapter.
class ILxSuplHalAndroid {
  public:
    virtual ~ILxSuplHalAndroid() = default;
    virtual void Init(ILxEngine* engine) = 0;
    virtual void StartSuplSession(const LxAsstStatus* status, int flag) = 0;
};

// The location-service context, when "LbsEnable" is on.
class ILbsContext {
  public:
    virtual ~ILbsContext() = default;
    virtual void Init(ILxEngine* engine, SelectManager* selectManager,
                      TimerManager* timerManager) = 0;
    virtual void OnResponse(const LxFixStatus* status) = 0;
    virtual void* GetLbsInterface() = 0;
    // The framework started or stopped positioning.
    virtual void OnGpsStart() {}
    virtual void OnGpsStop() {}
    // LxLbsGpsRequestAssistantData: asks the service for the aiding types.
    virtual void RequestAssistantData(bool local, uint32_t types) {
        (void)local;
        (void)types;
    }
    virtual void CloseConnection() {}
};

// The SUPL engine's request for assistance: the engine's assistance-status
// form, word 0 the types wanted (bits 0 to 4), word 2 the accuracy in m.
struct SuplAssistanceRequest {
    static constexpr int kWords = 16;
    uint32_t words[kWords] = {};
};

// The SET capabilities the SUPL engine offers the server.
struct SuplSetCapabilities {
    uint32_t msAssisted = 0;
    uint32_t msBased = 0;
    uint32_t enhancedCellId = 0;
    uint32_t autonomous = 0;
};

// The SUPL engine (LxSuplEngine) as platform aiding and the GPS interface
// use it.
class ILxSuplEngine {
  public:
    virtual ~ILxSuplEngine() = default;
    virtual void StartSuplSession(const SuplAssistanceRequest& request, int flag) = 0;
    virtual void Abort() = 0;
    virtual void AbortWithStatusCode(int code) = 0;
    virtual void GetCapabilities(SuplSetCapabilities* capabilities) = 0;
    virtual void SetCapabilities(const SuplSetCapabilities& capabilities) = 0;
};

// The object that forwards to the network NMEA reporter and the SUPL log.
class IGpsdPlatformCallbacks {
  public:
    virtual ~IGpsdPlatformCallbacks() = default;
    virtual void SetSuplLogPath(const char* path) = 0;
    // The session reporter's events of a positioning session.
    virtual void OnSessionStart(int kind) { (void)kind; }
    virtual void OnSessionEnd(int code, int reason) {
        (void)code;
        (void)reason;
    }
    virtual void OnFixStart(int code) { (void)code; }
    virtual void OnFixEnd(uint32_t flags) { (void)flags; }
    virtual void SetPosSource(int source) { (void)source; }
    virtual int GetPosSource() { return 0; }
    virtual void OnProtocol(uint32_t flags, uint32_t timeMs) {
        (void)flags;
        (void)timeMs;
    }
    // A SUPL test-log event; null text for none.
    virtual void WriteSuplLogEvent(int event, const char* text) {
        (void)event;
        (void)text;
    }
};

struct LxGpsdLinks {
    LxEngineCreateFn createEngine = nullptr;
    LxFixStatusSummaryFn summarizeFix = nullptr;
    ISensorsContext* sensors = nullptr;
    ILxSuplHalAndroid* supl = nullptr;
    ILbsContext* lbs = nullptr;
    ILxSuplEngine* suplEngine = nullptr;
    IGpsdPlatformCallbacks* platformCallbacks = nullptr;
    void* netNmeaReporter = nullptr;
    // What the framework's radio side reaches: the SUPL adapter and the
    // location service.
    IRilSuplAdapter* rilSupl = nullptr;
    IRilLbsLink* rilLbs = nullptr;
};

}  // namespace velmora
