#pragma once

#include <cstdint>

#include "engine/frame/LxEngineCallbacks.h"
#include "engine/frame/LxHostServices.h"
#include "engine/frame/LxMd5.h"
#include "engine/frame/LxPatchBase.h"
#include "engine/frame/LxSlogRecord.h"

// The only place where the engine calls out to its host. Every call passes the
// engine the host holds as first argument; a missing callback is skipped with
// a fixed answer. It is also the sink of the NV store text, to which it adds
// an end record carrying the MD5 digest of the stored lines.
class LxPeCallbacks : public LxPatchBase, public LxSlogSink {
  public:
    // Serial-log record that closes the NV store text.
    static constexpr uint32_t kMd5RecordType = 45;
    static constexpr uint32_t kMd5RecordVersion = 1;
    static constexpr uint32_t kProfIndexHostCommand = 2;
    static constexpr uint32_t kProfIndexHostLog = 12;
    static constexpr uint8_t kZoneFreqUpdate = 79;

    LxPeCallbacks(LxEngine* engine, const LxEngineCreateCallbacks& callbacks);
    ~LxPeCallbacks() override = default;
    LxPeCallbacks(const LxPeCallbacks&) = delete;
    LxPeCallbacks& operator=(const LxPeCallbacks&) = delete;

    virtual void SendToAsic(const uint8_t* bytes, uint16_t length);
    virtual bool IsLogAvailable();
    virtual void LogLine(const char* text);
    // An operation this host does not provide: raises the assertion.
    virtual void Unimplemented();
    virtual void SetTimer(uint32_t ms, uint32_t timerId);
    virtual uint32_t GetTimeMs();
    virtual uint32_t GetTimeUs();
    // State 0 starts the digest, state 1 adds the chunk without its last byte
    // (the newline), state 2 finishes it and writes the end record in state 1
    // lines; every call is then handed to the host unchanged.
    void NvStgWrite(uint32_t state, const char* text, uint32_t length) override;
    virtual void Stop(uint32_t code, const char* text);
    virtual LxMemAllocFn GetAllocator();
    virtual LxMemReleaseFn GetRelease();
    virtual void BinaryOut(const uint8_t* bytes, uint16_t length);
    virtual int32_t GetString(uint32_t key, char* buffer, uint32_t size);
    virtual int32_t PutString(uint32_t key, const char* text);

    // 1 when OnStart is missing: no host settings means no loading.
    int16_t OnStart(LxSettings* settings);
    // 0 when not installed, else 1 after the call.
    int OnFreqUpdate(uint32_t code);
    void OnAsstStatus(const LxAsstStatus* status);
    void OnLoaded();
    void OnNvStgRead(LxNvStorageReader* reader);
    void OnXeoFileRead(LxXeoFileReader* reader);
    int32_t OnEEFileRead(uint32_t value, LxEeFileReader* reader);
    void OnFixStatus(const LxFixStatus* status);
    void OnPPSPlatformTime();
    // Number of values the probe filled, never more than the capacity; 0
    // without a probe.
    uint32_t OnGetCpuUsage(uint32_t* values, uint32_t capacity);

    void SetOnLoaded(LxOnLoadedFn callback) { onLoaded_ = callback; }
    void SetOnBinaryOut(LxOnBinaryOutFn callback) { onBinaryOut_ = callback; }
    void SetOnGetTimeUs(LxOnGetTimeUsFn callback) { onGetTimeUs_ = callback; }
    void SetOnSysLogLine(LxOnSysLogLineFn callback);
    void SetOnTimerSet(LxOnTimerSetFn callback) { onTimerSet_ = callback; }
    void SetOnFreqUpdate(LxOnFreqUpdateFn callback) { onFreqUpdate_ = callback; }
    void SetOnAsstStatus(LxOnAsstStatusFn callback) { onAsstStatus_ = callback; }
    bool HasOnAsstStatus() const { return onAsstStatus_ != nullptr; }
    void SetOnFixStatus(LxOnFixStatusFn callback) { onFixStatus_ = callback; }
    void SetOnGetString(LxOnGetStringFn callback) { onGetString_ = callback; }
    void SetOnPutString(LxOnPutStringFn callback) { onPutString_ = callback; }
    void SetOnPPSPlatformTime(LxOnPPSPlatformTimeFn callback) { onPpsPlatformTime_ = callback; }
    void SetCpuProbe(LxCpuProbeFn probe) { cpuProbe_ = probe; }
    void SetNotifyHook(LxHostNotifyFn hook, void* context) {
        notifyHook_ = hook;
        notifyContext_ = context;
    }

    // The utilities' view of the host.
    LxHostServices* HostServices() { return &services_; }
    LxEngine* Engine() const { return engine_; }
    // The digest of the last finished NV store write; the utilities' MD5
    // state receives a copy when an engine is loaded.
    const uint8_t* GetNvDigest() const { return md5_.digest; }

    // Names of the reference-frequency control codes; "UNKNOWN" for others.
    static const char* FreqUpdateName(uint32_t code);

    // True while a host callback is in progress: a call into the engine now
    // comes from inside it, under an engine call that waits for the host.
    bool InHostCall() const { return hostDepth_ != 0; }

  private:
    class Services : public LxHostServices {
      public:
        explicit Services(LxPeCallbacks* owner) : owner_(owner) {}
        bool IsLogAvailable() override;
        bool FormatsLocally() override;
        void LogLine(const char* text) override;
        void LogFormatted(uint8_t zone, const char* format, va_list args) override;
        uint32_t GetTimeMs() override;
        uint32_t GetTimeUs() override;
        void Panic(const char* text) override;
        void LogLineAndNotify(const char* text) override;
        void SendToAsic(const uint8_t* bytes, uint16_t length) override;
        void SetTimer(uint32_t ms, uint32_t timerId) override;
        void Stop(uint32_t code, const char* text) override;
        void BinaryOut(const uint8_t* bytes, uint16_t length) override;
        int32_t GetString(uint32_t key, char* buffer, uint32_t size) override;
        int32_t PutString(uint32_t key, const char* text) override;
        int16_t OnStart(LxSettings* settings) override;
        int OnFreqUpdate(uint32_t code) override;
        void OnAsstStatus(const LxAsstStatus* status) override;
        void OnLoaded() override;
        void OnNvStgRead(LxNvStorageReader* reader) override;
        void NvStgWrite(uint32_t state, const char* text, uint32_t length) override;
        void OnXeoFileRead(LxXeoFileReader* reader) override;
        int32_t OnEEFileRead(uint32_t value, LxEeFileReader* reader) override;
        void OnFixStatus(const LxFixStatus* status) override;
        void OnPPSPlatformTime() override;
        uint32_t OnGetCpuUsage(uint32_t* values, uint32_t capacity) override;

      private:
        LxPeCallbacks* owner_;
    };

    void WriteMd5Record();

    LxEngine* engine_;
    LxOnStartFn onStart_;
    LxOnStopFn onStop_;
    LxGetTimeMsFn getTimeMs_;
    LxOnAsicDataFn onAsicData_;
    LxOnBinaryOutFn onBinaryOut_ = nullptr;
    LxOnLoadedFn onLoaded_ = nullptr;
    LxOnGetTimeUsFn onGetTimeUs_ = nullptr;
    LxOnTimerSetFn onTimerSet_ = nullptr;
    LxOnSysLogLineFn onSysLogLine_ = nullptr;
    LxOnFreqUpdateFn onFreqUpdate_ = nullptr;
    LxOnAsstStatusFn onAsstStatus_ = nullptr;
    LxOnNvStgReadFn onNvStgRead_;
    LxOnNvStgWriteFn onNvStgWrite_;
    LxOnXeoFileReadFn onXeoFileRead_;
    LxOnFixStatusFn onFixStatus_ = nullptr;
    LxOnGetStringFn onGetString_ = nullptr;
    LxOnPutStringFn onPutString_ = nullptr;
    LxMemAllocFn allocate_;
    LxMemReleaseFn release_;
    Services services_{this};
    LxOnEEFileReadFn onEEFileRead_;
    LxHostNotifyFn notifyHook_ = nullptr;
    void* notifyContext_ = nullptr;
    LxOnPPSPlatformTimeFn onPpsPlatformTime_ = nullptr;
    LxCpuProbeFn cpuProbe_ = nullptr;

    LxMd5Context md5_ = {};
    // The end record's own lines must not feed the digest they carry.
    bool writingMd5Record_ = false;
    uint32_t hostDepth_ = 0;
};
