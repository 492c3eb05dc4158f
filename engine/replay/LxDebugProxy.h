#pragma once

#include <cstdint>

#include "engine/frame/LxEngine.h"
#include "engine/replay/LxDebugCodec.h"
#include "engine/replay/LxDebugEngine.h"
#include "engine/replay/LxDebugFileReaders.h"
#include "engine/replay/LxDebugMathRecorder.h"
#include "engine/replay/LxDebugMeasEng.h"
#include "engine/replay/LxDebugPeIf.h"
#include "engine/replay/LxDebugRequest.h"
#include "engine/replay/LxDebugSettings.h"

class LxEngineImplStd;
class LxPosEng;
struct LxPeFixReport;

// The trampoline that stands for the host's CPU probe.
LxCpuProbeFn LxDebugProxyCpuProbeTrampoline();
struct LxPosEngParts;

// The recorder and replayer of the engine boundary. LxEngine::Create builds
// one and hands the host its engine interface; the real engine behind it is
// built with the proxy's trampolines in place of the host's callbacks. While
// the host's log-line callback is installed and log zone 5 is enabled, every
// call across the boundary (host to engine, engine to host, measurement
// engine to position engine, file readers, math functions) is written as
// "~^~" lines through that callback. SetReplayInput feeds such a recording
// into a fresh engine, strictly (every callback must find its record next,
// with equal fields) or tolerantly (callback records may be missing or
// extra; recorded values are taken).
//
// Entry points for a replay driver: SetReplayInput on the engine interface
// runs the whole replay; RunUntil and ServeInbound are its two steps.
class LxDebugProxy : public LxDebugCodec {
  public:
    static constexpr uint32_t kRegistryEntries = 17;
    static constexpr uint32_t kNmeaContexts = 2;
    static constexpr uint32_t kHeaderWords = 6;
    static constexpr uint32_t kFormatVersion = 1;
    static constexpr uint32_t kConfigWords[4] = {0, 0, 0, 0};
    static constexpr uint16_t kIdHeader = 0x1401;
    static constexpr uint16_t kIdNone = 0x9403;
    static constexpr uint32_t kReplayBlockBytes = 272;
    static constexpr uint32_t kReplaySentenceBytes = 256;
    static constexpr uint32_t kMaxTextBytes = 1280;
    // The build's tag and source-control location, written into the banner
    // and the header record.
    static constexpr const char* kBuildTag = "lxl-6.19.6-velmora";
    static constexpr const char* kSourceLocation = "//lxl/rel/6.19";

    // Fault lines of the proxy and the driver.
    static constexpr int kLineOutOfOrder = 334;
    static constexpr int kLineInputEnded = 339;
    static constexpr int kLineNmeaFull = 387;
    static constexpr int kLinePreamble1 = 426;
    static constexpr int kLinePreamble2 = 430;
    static constexpr int kLinePreamble3 = 434;
    static constexpr int kLineNoHandler = 757;
    static constexpr int kLineSentenceSize = 861;
    static constexpr int kLineHeaderWord = 880;
    static constexpr int kLineNullStatus = 905;

    // What a replay makes again, handed to a tool that compares it with the
    // recorded session's output: each NMEA sentence of a request's NMEA
    // callback or of an NMEA context, and each fix status, as the replayed
    // engine produced them.
    struct ReplayEcho {
        void (*sentence)(void* user, const char* text, uint32_t length) = nullptr;
        void (*fixStatus)(void* user, const LxPeFixReport& report) = nullptr;
        void* user = nullptr;
    };

    struct HostCallbacks {
        LxEngineCreateCallbacks create;
        LxOnLoadedFn onLoaded = nullptr;
        LxOnBinaryOutFn onBinaryOut = nullptr;
        LxOnGetTimeUsFn onGetTimeUs = nullptr;
        LxOnSysLogLineFn onSysLogLine = nullptr;
        LxOnTimerSetFn onTimerSet = nullptr;
        LxOnFreqUpdateFn onFreqUpdate = nullptr;
        LxOnAsstStatusFn onAsstStatus = nullptr;
        LxOnFixStatusFn onFixStatus = nullptr;
        LxOnGetStringFn onGetString = nullptr;
        LxOnPutStringFn onPutString = nullptr;
        LxOnPPSPlatformTimeFn onPpsPlatformTime = nullptr;
        LxCpuProbeFn cpuProbe = nullptr;
    };

    // The proxy of the running engine, null when none.
    static LxDebugProxy* Live();
    static LxEngine* Create(const LxEngineCreateCallbacks& callbacks);
    static void Destroy(LxEngine* engine);

    LxEngine* Engine() { return &engine_; }
    LxEngineImplStd& Impl() { return *impl_; }
    HostCallbacks& Host() { return host_; }
    LxDebugSettings& Settings() { return settings_; }

    // ---- stream hooks
    bool IsRecording() const override { return recording_ && !replaying_; }
    void EmitLine(const char* line) override;
    int32_t ReadInput(char* buffer, uint32_t capacity) override;
    int ReportFault(int value, const char* module, int line) override;
    bool StrictSequence() const override { return strict_ != 0; }
    bool IsRelaying() const override { return relay_; }
    void RelayLine(const char* line) override;

    // ---- modes
    void UpdateModes();
    // Installs the math recorder while recording or replaying, else none.
    void UpdateMathHook();
    void SetMasks(uint32_t facilityMask, uint32_t priorityMask);
    void SetFacilityMask(uint32_t mask);
    void SetPriorityMask(uint32_t mask);
    uint32_t FacilityMask() const { return facilityMask_; }
    uint32_t PriorityMask() const { return priorityMask_; }
    bool Replaying() const { return replaying_; }
    bool Strict() const { return strict_ != 0; }
    bool Tolerant() const { return replaying_ && strict_ == 0; }
    // A recorded value the engine cannot take (a setter's argument out of
    // its range): the record is read to its end, its call is not made.
    void RefuseValue(uint16_t id);
    uint32_t RefusedValues() const { return refusedValues_; }
    bool IsInboundId(uint16_t id) const;
    uint32_t CachedTimeMs() const { return cachedTimeMs_; }
    const uint32_t* HeaderWords() const { return headerWords_; }
    void SetReplayEcho(const ReplayEcho& echo) { echo_ = echo; }
    const ReplayEcho& Echo() const { return echo_; }

    // ---- replay driver
    void StartReplay(LxReplayReadFn read, uint8_t strict, uint32_t facilityMask,
                     uint32_t priorityMask);
    // 1 when a record with the id is open for reading or the input is
    // exhausted; 0 after a record without handler or a replayed shutdown.
    int RunUntil(uint16_t id);
    // 1 when a record with the id is open for reading.
    int ServeInbound(uint16_t id, bool required);
    // The reply of a replayed call: true when its record is open.
    bool AwaitReply(uint16_t id);
    // For a callback: the call record found (strict requires it next).
    bool AwaitCall(uint16_t id);

    // ---- request registry
    // The entry index of a started request, -1 (after the fault) for one
    // that is not registered.
    int32_t IndexOf(const LxRequest* request, bool fault);
    LxDebugRequest* Entry(int32_t index);
    int32_t Register(LxRequest* request);
    void Forget(const LxRequest* request);
    // A setter the host called on a request: recorded once it is started.
    void OnRequestSetter(LxRequest* request, uint32_t setter);

    // ---- trampolines' work, called with the live proxy
    int16_t OnStart(LxSettings* settings);
    void OnStop(uint32_t code, const char* text);
    uint32_t GetTimeMs();
    void OnAsicData(const uint8_t* bytes, uint16_t length);
    void OnNvStgRead(LxNvStorageReader* reader);
    void OnNvStgWrite(uint32_t state, const uint8_t* bytes, uint32_t length);
    void OnXeoFileRead(LxXeoFileReader* reader);
    int32_t OnEEFileRead(uint32_t value, LxEeFileReader* reader);
    void OnLoaded();
    void OnBinaryOut(const uint8_t* bytes, uint16_t length);
    uint32_t OnGetTimeUs();
    void OnSysLogLine(const char* line);
    void OnTimerSet(uint32_t ms, uint32_t zero, uint32_t timerId);
    void OnFreqUpdate(uint32_t code);
    void OnAsstStatus(const LxAsstStatus* status);
    void OnFixStatus(const LxFixStatus* status);
    int32_t OnGetString(uint32_t key, char* buffer, uint32_t size);
    int32_t OnPutString(uint32_t key, const char* text);
    void OnPPSPlatformTime();
    uint32_t OnCpuProbe(uint32_t* values, uint32_t capacity);
    // Installs the trampoline of a SetOn slot on the embedded engine, or
    // clears the slot when the host has no callback there.
    void InstallCallback(uint16_t setOnId, bool present);
    // The SetOn trampolines of the callbacks the start record names.
    void InstallStartCallbacks();
    void BindMeasurementEngine(LxPosEng* posEng, LxPosEngParts* parts);
    // NMEA table.
    int32_t& NmeaEntry(int32_t index) { return nmea_[index]; }
    bool NmeaUsed(int32_t index) const { return nmeaUsed_[index]; }
    void SetNmeaUsed(int32_t index, bool used) { nmeaUsed_[index] = used; }

  private:
    LxDebugProxy(const LxEngineCreateCallbacks& callbacks, LxEngineImplStd* impl);
    ~LxDebugProxy() override;

    // One outbound record (its header taken): the call replayed.
    bool Dispatch(uint16_t id);
    // Inbound records met while waiting for another.
    bool HandleMet(uint16_t id);
    void ReadHeaderRecord(bool check);
    void WriteHeaderRecord();
    template <typename Fields>
    void SimpleCallback(uint16_t id, Fields fields);

    HostCallbacks host_;
    LxEngineImplStd* impl_;
    LxReplayReadFn replayRead_ = nullptr;
    uint32_t facilityMask_ = 1;
    uint32_t priorityMask_ = 0x3F;
    uint8_t strict_ = 1;
    bool recording_ = false;
    bool relay_ = false;
    bool replaying_ = false;
    bool startRead_ = false;
    uint32_t cachedTimeMs_ = 0;
    uint32_t refusedValues_ = 0;
    uint32_t headerWords_[kHeaderWords] = {};
    bool startFlags_[23] = {};
    ReplayEcho echo_;
    LxDebugRequest registry_[kRegistryEntries];
    int32_t nmea_[kNmeaContexts] = {};
    bool nmeaUsed_[kNmeaContexts] = {};

    LxDebugMathRecorder math_{this};
    LxDebugEeFileReader eeReader_{this};
    LxDebugXeoFileReader xeoReader_{this};
    LxDebugMeasEng measEng_{this};
    LxDebugNvStorageReader nvReader_{this};
    LxDebugPeIf peIf_{this};
    LxDebugSettings settings_{this};
    LxDebugEngine engine_{this};

    friend class LxDebugEngine;
};
