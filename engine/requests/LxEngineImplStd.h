#pragma once

#include <cstdint>

#include "engine/frame/LxEngine.h"
#include "engine/frame/LxPeCallbacks.h"
#include "engine/requests/LxPeReqStack.h"

class LxHsmEventPump;
class LxPosEng;
class LxSettings;
class LxUtils;

// The class behind the engine interface: it owns the engine's components,
// builds them on first use and drops them on stop, maps every operation onto
// the position engine, runs the event pump to completion after each one and
// asks the host for the next timer. It also reloads the components in place
// when the position engine asks for a restart, keeping the host's requests.
class LxEngineImplStd : public LxEngine {
  public:
    static constexpr uint8_t kZoneCall = 14;
    static constexpr uint8_t kZoneInfo = 15;
    static constexpr uint8_t kZoneStop = 10;
    static constexpr uint8_t kZoneStopDetail = 11;

    // The implementation in its one-slot store, or null when an allocation
    // function is given or the slot is taken. The host does not call this:
    // LxEngine::Create wraps it in the recorder.
    static LxEngineImplStd* Create(LxOnStartFn onStart, LxOnStopFn onStop, LxGetTimeMsFn getTimeMs,
                                   LxOnAsicDataFn onAsicData, LxOnNvStgReadFn onNvStgRead,
                                   LxOnNvStgWriteFn onNvStgWrite, LxOnXeoFileReadFn onXeoFileRead,
                                   LxMemAllocFn allocate, LxMemReleaseFn release,
                                   LxOnEEFileReadFn onEEFileRead);
    static void Destroy(LxEngine* engine);

    explicit LxEngineImplStd(const LxEngineCreateCallbacks& callbacks);
    ~LxEngineImplStd() override;
    LxEngineImplStd(const LxEngineImplStd&) = delete;
    LxEngineImplStd& operator=(const LxEngineImplStd&) = delete;

    void Shutdown(uint32_t unused) override;
    void SetOnLoaded(LxOnLoadedFn callback) override { callbacks_.SetOnLoaded(callback); }
    void SetOnBinaryOut(LxOnBinaryOutFn callback) override { callbacks_.SetOnBinaryOut(callback); }
    void SetOnGetTimeUs(LxOnGetTimeUsFn callback) override { callbacks_.SetOnGetTimeUs(callback); }
    void SetOnSysLogLine(LxOnSysLogLineFn callback) override {
        callbacks_.SetOnSysLogLine(callback);
    }
    void SetOnTimerSet(LxOnTimerSetFn callback) override { callbacks_.SetOnTimerSet(callback); }
    void SetOnFreqUpdate(LxOnFreqUpdateFn callback) override {
        callbacks_.SetOnFreqUpdate(callback);
    }
    void SetOnAsstStatus(LxOnAsstStatusFn callback) override {
        callbacks_.SetOnAsstStatus(callback);
    }
    void SetOnFixStatus(LxOnFixStatusFn callback) override { callbacks_.SetOnFixStatus(callback); }
    void SetOnGetString(LxOnGetStringFn callback) override { callbacks_.SetOnGetString(callback); }
    void SetOnPutString(LxOnPutStringFn callback) override { callbacks_.SetOnPutString(callback); }
    void SetOnPPSPlatformTime(LxOnPPSPlatformTimeFn callback) override {
        callbacks_.SetOnPPSPlatformTime(callback);
    }
    void Tick() override;
    void ChipData(const uint8_t* bytes, uint32_t length) override;
    void PassToMe(const uint8_t* bytes, uint32_t length) override;
    void RefFreqStatus(const LxFreqStatus* status) override;
    void EnablePowerSave(uint8_t on) override;
    void SetCpuUsage(uint32_t mode) override;
    uint32_t StartRequest(LxRequest* request) override;
    uint32_t StopRequest(LxRequest* request) override;
    uint32_t StopAllRequests(uint8_t immediate) override;
    uint32_t SetAsstTime(const LxAsstTimeRecord* time, uint32_t uncertaintyMs) override;
    uint32_t SetAsstTime(const LxCalendarTime* date, uint64_t ms, uint32_t uncertaintyMs) override;
    uint32_t SetAsstPreciseTime(const LxPreciseTime* gpsTime, uint32_t kind) override;
    uint32_t SetAsstPreciseTimeUtc(const LxPreciseTime* utcTime, uint32_t kind) override;
    uint32_t SetAsstPos(const LxAsstPosRecord* position, int32_t word) override;
    uint32_t SetAsstEph(const LxAsstEphRecord* eph) override;
    uint32_t SetAsstEph(const LxGlnsEphRecord* eph) override;
    uint32_t SetAsstAlm(const LxAsstAlmRecord* alm) override;
    uint32_t SetAsstAlm(const LxGlnsAlmRecord* alm) override;
    uint32_t SetAsstIono(const LxIonoRecord* iono) override;
    uint32_t SetAsstUtc(const LxUtcRecord* utc) override;
    uint32_t SetAsstUtc(const LxGlnsUtcRecord* utc) override;
    uint32_t SetAsstAcq(const LxAcqRecord* acq) override;
    uint32_t SetRealTimeIntegrity(const LxRtiRecord* rti) override;
    uint32_t SetExtSensInfo(const LxExtSensList* list) override;
    uint32_t SetSensRawInfo(const LxSensRawInfo* info) override;
    uint32_t SetSensConfig(const LxSensConfig* config) override;
    uint32_t SetFixStatus(const LxPeFixReport* report) override;
    uint32_t SetPpsSettings(uint8_t enable, int32_t offset, uint32_t width, uint32_t maxUncertainty,
                            uint32_t drift) override;
    uint32_t SetPpsPlatformTime(const LxPpsPlatformTime* time) override;
    uint32_t SetFlightMode(uint8_t on) override;
    uint32_t WriteNvMem() override;
    uint32_t ForceReadXeoFile() override;
    void SetUserData(uint32_t word) override { userWord_ = word; }
    uint32_t GetUserData() override { return userWord_; }
    int32_t AllocateNmeaContext(const LxPeFixReport* report) override;
    int32_t HasNextNmeaSentence(int32_t context) override;
    int32_t GetNextNmeaSentence(int32_t context, char* buffer, uint32_t size) override;
    void FreeNmeaContext(int32_t context) override;
    uint32_t SetAidMask(const uint8_t* block, uint32_t length) override;
    void SetReplayInput(LxReplayReadFn, uint8_t, uint32_t, uint32_t) override {}
    void SetCpuProbe(LxCpuProbeFn probe, uint32_t count, const char* label) override;

    bool IsLoaded() const { return loaded_ != 0; }
    // Loaded and not being torn down: the components may be used.
    bool Running() const { return loaded_ != 0 && tearingDown_ == 0; }
    bool IsStopping() const { return stopping_ != 0; }
    LxPosEng* PosEng() const { return posEng_; }
    LxSettings* Settings() const { return settings_; }

  private:
    bool EnsureLoaded(uint8_t reload);
    void LoadComponents(uint8_t reload);
    // What the host set before loading, from the settings to the components.
    void ApplyParkedSettings();
    // Drops every component; returns the stop code of the position engine's
    // stop cause, logging it.
    uint32_t TearDown();
    void UnloadComponents();
    void ReloadComponents();
    void RecoverJobs();
    void RunPump();
    void RequestTimer(uint32_t ms);
    LxSettings* ParkedSettings();
    // Common start of an operation: loaded and the engine tick refreshed.
    bool Enter();
    // Takes the host's time. The time query is a host callback, and a call
    // the host makes from inside it may stop or reload the engine: false
    // when there is no running engine after it.
    bool RefreshTime();
    bool Ignored(uint32_t bit) const;
    // One assistance record from the host: a missing record raises the
    // assertion at the caller's line; otherwise the record is logged, applied
    // unless its kind is ignored, and the pump runs.
    template <typename Record, typename Log, typename Apply>
    uint32_t TakeAssistance(const Record* record, int line, uint32_t kind, Log log, Apply apply);
    static void OnHostFlush(void* context);

    LxSettings* settings_ = nullptr;
    LxHsmEventPump* pump_ = nullptr;
    LxPosEng* posEng_ = nullptr;
    LxUtils* utils_ = nullptr;
    uint8_t loaded_ = 0;
    // Set while the components are torn down: a host call that arrives from
    // inside a callback of the teardown finds no engine to run.
    uint8_t tearingDown_ = 0;
    // Set from the host's start callback until the components are loaded.
    uint8_t starting_ = 0;
    uint8_t stopping_ = 0;
    LxMemAllocFn allocate_;
    LxMemReleaseFn release_;
    LxPeCallbacks callbacks_;
    LxCpuProbeFn cpuProbe_ = nullptr;
    uint32_t userWord_ = 0;
    uint8_t pumpRunning_ = 0;
    LxPeReqStack saved_;
    LxAsstEphRecord savedEphs_[32] = {};
    LxAsstAlmRecord savedAlms_[32] = {};
};
