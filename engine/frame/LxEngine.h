#pragma once

#include <cstdint>

#include "engine/frame/LxEngineCallbacks.h"
#include "engine/frame/LxEngineRecords.h"

class LxRequest;
struct LxPeFixReport;

// Reads the next characters of a recording for a replay run: the count
// delivered (at most size), 0 at the end of the input, negative on a read
// error.
using LxReplayReadFn = int32_t (*)(void* buffer, uint32_t size);

// The engine's one interface towards its host. Every operation is a short
// run-to-completion step: it updates the engine's state, runs the event pump
// until no event is left and tells the host through OnTimerSet when to call
// Tick next. The engine never blocks and starts no thread.
class LxEngine {
  public:
    virtual ~LxEngine() = default;

    // The engine from its one-slot pool, or null when an allocation function
    // is given or the slot is taken. Nothing is loaded yet. The host holds
    // the recorder's interface, which forwards every call to the engine.
    static LxEngine* Create(LxOnStartFn onStart, LxOnStopFn onStop, LxGetTimeMsFn getTimeMs,
                            LxOnAsicDataFn onAsicData, LxOnNvStgReadFn onNvStgRead,
                            LxOnNvStgWriteFn onNvStgWrite, LxOnXeoFileReadFn onXeoFileRead,
                            LxMemAllocFn allocate, LxMemReleaseFn release,
                            LxOnEEFileReadFn onEEFileRead);
    // Returns the engine's slot; the engine must be unloaded (after OnStop).
    static void Destroy(LxEngine* engine);

    virtual void Shutdown(uint32_t unused) = 0;
    virtual void SetOnLoaded(LxOnLoadedFn callback) = 0;
    virtual void SetOnBinaryOut(LxOnBinaryOutFn callback) = 0;
    virtual void SetOnGetTimeUs(LxOnGetTimeUsFn callback) = 0;
    virtual void SetOnSysLogLine(LxOnSysLogLineFn callback) = 0;
    virtual void SetOnTimerSet(LxOnTimerSetFn callback) = 0;
    virtual void SetOnFreqUpdate(LxOnFreqUpdateFn callback) = 0;
    virtual void SetOnAsstStatus(LxOnAsstStatusFn callback) = 0;
    virtual void SetOnFixStatus(LxOnFixStatusFn callback) = 0;
    virtual void SetOnGetString(LxOnGetStringFn callback) = 0;
    virtual void SetOnPutString(LxOnPutStringFn callback) = 0;
    virtual void SetOnPPSPlatformTime(LxOnPPSPlatformTimeFn callback) = 0;
    virtual void Tick() = 0;
    virtual void ChipData(const uint8_t* bytes, uint32_t length) = 0;
    virtual void PassToMe(const uint8_t* bytes, uint32_t length) = 0;
    virtual void RefFreqStatus(const LxFreqStatus* status) = 0;
    virtual void EnablePowerSave(uint8_t on) = 0;
    virtual void SetCpuUsage(uint32_t mode) = 0;
    // 1 started, 0 refused; the engine owns the request either way.
    virtual uint32_t StartRequest(LxRequest* request) = 0;
    virtual uint32_t StopRequest(LxRequest* request) = 0;
    virtual uint32_t StopAllRequests(uint8_t immediate) = 0;
    virtual uint32_t SetAsstTime(const LxAsstTimeRecord* time, uint32_t uncertaintyMs) = 0;
    virtual uint32_t SetAsstTime(const LxCalendarTime* date, uint64_t ms,
                                 uint32_t uncertaintyMs) = 0;
    virtual uint32_t SetAsstPreciseTime(const LxPreciseTime* gpsTime, uint32_t kind) = 0;
    virtual uint32_t SetAsstPreciseTimeUtc(const LxPreciseTime* utcTime, uint32_t kind) = 0;
    virtual uint32_t SetAsstPos(const LxAsstPosRecord* position, int32_t word) = 0;
    virtual uint32_t SetAsstEph(const LxAsstEphRecord* eph) = 0;
    virtual uint32_t SetAsstEph(const LxGlnsEphRecord* eph) = 0;
    virtual uint32_t SetAsstAlm(const LxAsstAlmRecord* alm) = 0;
    virtual uint32_t SetAsstAlm(const LxGlnsAlmRecord* alm) = 0;
    virtual uint32_t SetAsstIono(const LxIonoRecord* iono) = 0;
    virtual uint32_t SetAsstUtc(const LxUtcRecord* utc) = 0;
    virtual uint32_t SetAsstUtc(const LxGlnsUtcRecord* utc) = 0;
    virtual uint32_t SetAsstAcq(const LxAcqRecord* acq) = 0;
    virtual uint32_t SetRealTimeIntegrity(const LxRtiRecord* rti) = 0;
    virtual uint32_t SetExtSensInfo(const LxExtSensList* list) = 0;
    virtual uint32_t SetSensRawInfo(const LxSensRawInfo* info) = 0;
    virtual uint32_t SetSensConfig(const LxSensConfig* config) = 0;
    virtual uint32_t SetFixStatus(const LxPeFixReport* report) = 0;
    virtual uint32_t SetPpsSettings(uint8_t enable, int32_t offset, uint32_t width,
                                    uint32_t maxUncertainty, uint32_t drift) = 0;
    virtual uint32_t SetPpsPlatformTime(const LxPpsPlatformTime* time) = 0;
    virtual uint32_t SetFlightMode(uint8_t on) = 0;
    virtual uint32_t WriteNvMem() = 0;
    virtual uint32_t ForceReadXeoFile() = 0;
    virtual void SetUserData(uint32_t word) = 0;
    virtual uint32_t GetUserData() = 0;
    // A handle of the NMEA pull context over the report, 0 when none is free.
    virtual int32_t AllocateNmeaContext(const LxPeFixReport* report) = 0;
    virtual int32_t HasNextNmeaSentence(int32_t context) = 0;
    virtual int32_t GetNextNmeaSentence(int32_t context, char* buffer, uint32_t size) = 0;
    virtual void FreeNmeaContext(int32_t context) = 0;
    virtual uint32_t SetAidMask(const uint8_t* block, uint32_t length) = 0;
    // Replays a recording into this fresh engine before it returns, strictly
    // (every callback must find its record next) or tolerantly; the engine
    // is shut down at the end and only Destroy is left to the host.
    virtual void SetReplayInput(LxReplayReadFn read, uint8_t strict, uint32_t facilityMask,
                                uint32_t priorityMask) = 0;
    virtual void SetCpuProbe(LxCpuProbeFn probe, uint32_t count, const char* label) = 0;
};
