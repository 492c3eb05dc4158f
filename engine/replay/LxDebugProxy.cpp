/*
 * Sits between the host and the one embedded engine, so that host callbacks can be written to a
 * log as records or answered from such a recording. The engine is created with trampolines that
 * reach the proxy through a single global pointer; the proxy then either calls the host between a
 * call record and a reply record, or takes the matching records from the replay. Hooks installed
 * by the constructor let it wrap the interfaces between position and measurement engine and follow
 * requests. The masks and the host's log callback decide whether recording is on.
 */
#include "engine/replay/LxDebugProxy.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/frame/LxDebugPool.h"
#include "engine/frame/LxUtils.h"
#include "engine/replay/LxDebugLayouts.h"
#include "engine/requests/LxPeFixReport.h"
#include "engine/requests/LxEngineImplStd.h"
#include "engine/requests/LxPosEng.h"

// The proxy is built inside a block from the debug pool, so members that outgrow the block must
// stop the build here and not fail at run time.
static_assert(sizeof(LxDebugProxy) <= kLxDebugProxyBlockBytes);

namespace {

// The callbacks carry only the engine and no pointer to the proxy, so the trampolines find it
// here. That allows one proxy at a time, which Create enforces.
LxDebugProxy* g_live = nullptr;
LxPosEngPartsFactory g_previousParts = nullptr;

// The engine's error zone: a refused recorded value is logged there.
constexpr uint8_t kZoneErrors = 11;
constexpr uint16_t kIdOnStart = 0x0210;
constexpr uint16_t kIdOnStop = 0x0211;
constexpr uint16_t kIdGetTimeMs = 0x0213;
constexpr uint16_t kIdOnTimerSet = 0x0214;
constexpr uint32_t kStartFlags = 23;
constexpr const char* kBannerVersion =
    "@(#)Velmora LXL ver. 6.19.6 156647, 2013/Jan/24, 00:46:07, ";
constexpr const char* kBannerQa = "\n@(#)Velmora Full QA cycle on CL 143834\n";

// ---- trampolines: the embedded engine's callbacks

int16_t TrampOnStart(LxEngine*, LxSettings* settings) {
    return g_live->OnStart(settings);
}
void TrampOnStop(LxEngine*, uint32_t code, const char* text) {
    g_live->OnStop(code, text);
}
uint32_t TrampGetTimeMs(LxEngine*) {
    return g_live->GetTimeMs();
}
void TrampOnAsicData(LxEngine*, const uint8_t* bytes, uint16_t length) {
    g_live->OnAsicData(bytes, length);
}
void TrampOnNvStgRead(LxEngine*, LxNvStorageReader* reader) {
    g_live->OnNvStgRead(reader);
}
void TrampOnNvStgWrite(LxEngine*, uint32_t state, const uint8_t* bytes, uint32_t length) {
    g_live->OnNvStgWrite(state, bytes, length);
}
void TrampOnXeoFileRead(LxEngine*, LxXeoFileReader* reader) {
    g_live->OnXeoFileRead(reader);
}
int32_t TrampOnEEFileRead(LxEngine*, uint32_t value, LxEeFileReader* reader) {
    return g_live->OnEEFileRead(value, reader);
}
void TrampOnLoaded(LxEngine*) {
    g_live->OnLoaded();
}
void TrampOnBinaryOut(LxEngine*, const uint8_t* bytes, uint16_t length) {
    g_live->OnBinaryOut(bytes, length);
}
uint32_t TrampOnGetTimeUs(LxEngine*) {
    return g_live->OnGetTimeUs();
}
void TrampOnSysLogLine(LxEngine*, const char* line) {
    g_live->OnSysLogLine(line);
}
void TrampOnTimerSet(LxEngine*, uint32_t ms, uint32_t zero, uint32_t timerId) {
    g_live->OnTimerSet(ms, zero, timerId);
}
void TrampOnFreqUpdate(LxEngine*, uint32_t code) {
    g_live->OnFreqUpdate(code);
}
void TrampOnAsstStatus(LxEngine*, const LxAsstStatus* status) {
    g_live->OnAsstStatus(status);
}
void TrampOnFixStatus(LxEngine*, const LxFixStatus* status) {
    g_live->OnFixStatus(status);
}
int32_t TrampOnGetString(LxEngine*, uint32_t key, char* buffer, uint32_t size) {
    return g_live->OnGetString(key, buffer, size);
}
int32_t TrampOnPutString(LxEngine*, uint32_t key, const char* text) {
    return g_live->OnPutString(key, text);
}
void TrampOnPPSPlatformTime(LxEngine*) {
    g_live->OnPPSPlatformTime();
}
uint32_t TrampOnCpuProbe(LxEngine*, uint32_t* values, uint32_t capacity) {
    return g_live->OnCpuProbe(values, capacity);
}

// Without a live proxy the call falls through to the former factory, so that a position engine is
// still given its parts. That case includes the time inside the constructor, where the hooks are
// set but g_live is not yet.
void TrampParts(LxPosEng* posEng, uint8_t reload, LxPosEngParts* parts) {
    if (g_live != nullptr) {
        g_live->BindMeasurementEngine(posEng, parts);
    } else if (g_previousParts != nullptr) {
        g_previousParts(posEng, reload, parts);
    }
}

void TrampRequestDestroyed(LxRequest* request) {
    if (g_live != nullptr) {
        g_live->Forget(request);
    }
}

void TrampRequestSetter(LxRequest* request, uint32_t setter) {
    if (g_live != nullptr) {
        g_live->OnRequestSetter(request, setter);
    }
}

// Counts a null text as length 0, so a stop or string callback without text is recorded as an
// empty one.
uint32_t Length(const char* text) {
    return text == nullptr ? 0u : static_cast<uint32_t>(std::strlen(text));
}

}  // namespace

// ---- creation

LxEngine* LxEngine::Create(LxOnStartFn onStart, LxOnStopFn onStop, LxGetTimeMsFn getTimeMs,
                           LxOnAsicDataFn onAsicData, LxOnNvStgReadFn onNvStgRead,
                           LxOnNvStgWriteFn onNvStgWrite, LxOnXeoFileReadFn onXeoFileRead,
                           LxMemAllocFn allocate, LxMemReleaseFn release,
                           LxOnEEFileReadFn onEEFileRead) {
    LxEngineCreateCallbacks callbacks;
    callbacks.onStart = onStart;
    callbacks.onStop = onStop;
    callbacks.getTimeMs = getTimeMs;
    callbacks.onAsicData = onAsicData;
    callbacks.onNvStgRead = onNvStgRead;
    callbacks.onNvStgWrite = onNvStgWrite;
    callbacks.onXeoFileRead = onXeoFileRead;
    callbacks.allocate = allocate;
    callbacks.release = release;
    callbacks.onEEFileRead = onEEFileRead;
    return LxDebugProxy::Create(callbacks);
}

void LxEngine::Destroy(LxEngine* engine) {
    LxDebugProxy::Destroy(engine);
}

LxDebugProxy* LxDebugProxy::Live() {
    return g_live;
}

// Builds the engine and the proxy together and returns the engine's handle. The engine is given
// the trampolines, while the host's own functions go to the proxy. The result is null when a proxy
// is already live, when the host supplies its own allocator, or when the block or the engine
// cannot be had.
LxEngine* LxDebugProxy::Create(const LxEngineCreateCallbacks& callbacks) {
    if (callbacks.allocate != nullptr || g_live != nullptr) {
        return nullptr;
    }
    void* block = lxdebug_PoolAlloc(nullptr, LXDEBUG_POOL_PROXY, sizeof(LxDebugProxy));
    if (block == nullptr) {
        return nullptr;
    }
    LxEngineImplStd* impl = LxEngineImplStd::Create(
        &TrampOnStart, &TrampOnStop, &TrampGetTimeMs, &TrampOnAsicData, &TrampOnNvStgRead,
        &TrampOnNvStgWrite, &TrampOnXeoFileRead, nullptr, callbacks.release, &TrampOnEEFileRead);
    if (impl == nullptr) {
        lxdebug_PoolRelease(LXDEBUG_POOL_PROXY, block);
        return nullptr;
    }
    g_live = new (block) LxDebugProxy(callbacks, impl);
    return g_live->Engine();
}

// An engine other than the live one is ignored, so a second call with the same engine does
// nothing.
void LxDebugProxy::Destroy(LxEngine* engine) {
    if (g_live == nullptr || engine != g_live->Engine()) {
        return;
    }
    LxDebugProxy* proxy = g_live;
    // g_live stays set while the destructor runs, because callbacks and request hooks raised while
    // the engine is destroyed reach the proxy through it. The pool block is released last, after
    // the object is gone.
    proxy->~LxDebugProxy();
    g_live = nullptr;
    lxdebug_PoolRelease(LXDEBUG_POOL_PROXY, proxy);
}

LxDebugProxy::LxDebugProxy(const LxEngineCreateCallbacks& callbacks, LxEngineImplStd* impl)
    : impl_(impl) {
    host_.create = callbacks;
    UpdateMathHook();
    LxRequest::SetDestroyHook(&TrampRequestDestroyed);
    LxRequest::SetSetterHook(&TrampRequestSetter);
    // Saved before it is replaced; the other way round the proxy would save its own factory, and
    // TrampParts would end up calling itself without end.
    g_previousParts = LxPosEng::GetPartsFactory();
    LxPosEng::SetPartsFactory(&TrampParts);
}

LxDebugProxy::~LxDebugProxy() {
    // The engine goes first, while the hooks are still in place, so that requests destroyed with
    // it are still struck from the registry.
    LxEngineImplStd::Destroy(impl_);
    impl_ = nullptr;
    lxdebug_SetMathHook(nullptr);
    LxRequest::SetDestroyHook(nullptr);
    LxRequest::SetSetterHook(nullptr);
    LxPosEng::SetPartsFactory(g_previousParts);
    g_previousParts = nullptr;
}

// Puts the recorders between the two engines. The order matters: the recorded position-engine
// interface goes into parts before the former factory runs, so a measurement engine made there can
// pick it up, and only afterwards can the measurement engine that came back be wrapped. If none
// came back, measEng_ keeps its old binding.
void LxDebugProxy::BindMeasurementEngine(LxPosEng* posEng, LxPosEngParts* parts) {
    peIf_.Bind(posEng);
    parts->peIf = &peIf_;
    if (g_previousParts != nullptr) {
        g_previousParts(posEng, 0, parts);
    }
    if (parts->measEng != nullptr) {
        measEng_.Bind(parts->measEng);
        parts->measEng = &measEng_;
    }
}

// ---- stream hooks and modes

void LxDebugProxy::EmitLine(const char* line) {
    if (host_.onSysLogLine != nullptr) {
        host_.onSysLogLine(Engine(), line);
    }
}

int32_t LxDebugProxy::ReadInput(char* buffer, uint32_t capacity) {
    if (replayRead_ == nullptr) {
        return 0;
    }
    return replayRead_(buffer, capacity);
}

int LxDebugProxy::ReportFault(int value, const char* module, int line) {
    if (host_.create.onStop != nullptr) {
        char text[96];
        std::snprintf(text, sizeof(text), "engine/replay/%s:%d", module, line);
        host_.create.onStop(Engine(), LX_STOP_SW_PANIC, text);
    }
    return value;
}

void LxDebugProxy::RefuseValue(uint16_t id) {
    ++refusedValues_;
    if (LxUtils::IsLogEnabled(kZoneErrors)) {
        LxUtils::Log(LxUtils::Instance(), kZoneErrors, "replay record 0x%04x refused: value\n",
                     static_cast<unsigned>(id));
    }
}

void LxDebugProxy::RelayLine(const char* line) {
    EmitLine(line);
}

// Derives both switches from the masks, the log callback and strict_, so it has to run again after
// one of them changes. With a log callback, facility mask 0x09 and priority mask 0x60, recording_
// is on (bits 0 and 5), and so is relay_ (bits 3 and 6) unless strict_ is set. With priority mask
// 0x20 only recording_ is left.
void LxDebugProxy::UpdateModes() {
    const bool logging = host_.onSysLogLine != nullptr;
    recording_ = logging && (priorityMask_ & (1u << 5)) != 0 && (facilityMask_ & 1u) != 0;
    relay_ = strict_ == 0 && logging && (priorityMask_ & (1u << 6)) != 0 &&
             (facilityMask_ & (1u << 3)) != 0;
    UpdateMathHook();
}

void LxDebugProxy::UpdateMathHook() {
    // The engine's math calls go through the recorder only while it records
    // or replays: otherwise every call of every epoch would pass two virtual
    // calls that do nothing.
    lxdebug_SetMathHook(recording_ || replaying_ ? &math_ : nullptr);
}

void LxDebugProxy::SetMasks(uint32_t facilityMask, uint32_t priorityMask) {
    facilityMask_ = facilityMask;
    priorityMask_ = priorityMask;
    UpdateModes();
}

void LxDebugProxy::SetFacilityMask(uint32_t mask) {
    SetMasks(mask, priorityMask_);
}

void LxDebugProxy::SetPriorityMask(uint32_t mask) {
    SetMasks(facilityMask_, mask);
}

// Strips the top bit first, so a call and its reply are classed alike: 0x9202 becomes 0x1202 and
// falls between 0x1201 and 0x1212. In a strict replay no id counts as inbound.
bool LxDebugProxy::IsInboundId(uint16_t id) const {
    if (strict_ != 0) {
        return false;
    }
    const uint16_t bare = static_cast<uint16_t>(id & 0x7FFF);
    return (bare >= 1 && bare <= 32) || (bare >= 0x0201 && bare <= 0x0222) ||
           (bare >= 0x1201 && bare <= 0x1212) || bare == kIdHeader;
}

// ---- request registry

int32_t LxDebugProxy::IndexOf(const LxRequest* request, bool fault) {
    for (uint32_t i = 0; i < kRegistryEntries; ++i) {
        // A null request matches nothing, not even a free entry whose own request is null.
        if (request != nullptr && registry_[i].Request() == request) {
            return static_cast<int32_t>(i);
        }
    }
    if (fault) {
        ReportFault(0, LxDebugRequest::kModule, LxDebugRequest::kLineNotRegistered);
        LxUtils::Assert(LxUtils::Instance(), LxDebugRequest::kModule,
                        LxDebugRequest::kLineNotRegistered);
    }
    return -1;
}

// Turns an index back into a registry entry; the signed test catches the -1 that IndexOf and
// Register return on failure.
LxDebugRequest* LxDebugProxy::Entry(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(kRegistryEntries)) {
        return nullptr;
    }
    return &registry_[index];
}

// A known request gets its old index back. For a new one this only finds the first free entry and
// does not claim it: the caller must fill the entry before registering another request, or both
// would get the same index. A full registry is a fault and gives -1.
int32_t LxDebugProxy::Register(LxRequest* request) {
    const int32_t known = IndexOf(request, false);
    if (known >= 0) {
        return known;
    }
    for (uint32_t i = 0; i < kRegistryEntries; ++i) {
        if (!registry_[i].InUse()) {
            return static_cast<int32_t>(i);
        }
    }
    ReportFault(0, LxDebugRequest::kModule, LxDebugRequest::kLineNotRegistered);
    LxUtils::Assert(LxUtils::Instance(), LxDebugRequest::kModule,
                    LxDebugRequest::kLineNotRegistered);
    return -1;
}

void LxDebugProxy::Forget(const LxRequest* request) {
    const int32_t index = IndexOf(request, false);
    if (index >= 0) {
        registry_[index].Detach();
    }
}

// Records a setter call on a registered request. The hook passes only which setter ran, so the
// values are read from the request, which must already hold them. Setters other than the two
// tested here are recorded with the registry index alone.
void LxDebugProxy::OnRequestSetter(LxRequest* request, uint32_t setter) {
    // Before the start a setter only stores; during a replay the recorded
    // setters are applied by the replay itself.
    const int32_t index = IndexOf(request, false);
    if (index < 0 || replaying_) {
        return;
    }
    const uint16_t id = LxDebugRequest::SetterId(setter);
    BeginRecord(id);
    Put(index);
    if (setter == LxRequest::kStopAfter) {
        Put(request->stopAfterValidFixes);
        Put(request->stopAfterDueFixes);
        Put(request->durationSec);
        Put(request->stopAfterThird);
    } else if (setter == LxRequest::kSetGsvRate) {
        Put(request->gsvRateDivider);
    }
    EndWriteRecord(true);
    registry_[index].Capture(setter);
    BeginReply(id);
    Put(index);
    EndWriteRecord(true);
}

// ---- callbacks of the embedded engine

bool LxDebugProxy::AwaitCall(uint16_t id) {
    // Only a result of 1 counts as the call being found; the second argument is the strictness,
    // which TurnAsicOn replaces with a fixed true.
    return ServeInbound(id, Strict()) == 1;
}

// Finds the reply by the call's id with the reply bit set, and needs it still open, because
// callers read the result fields straight after.
bool LxDebugProxy::AwaitReply(uint16_t id) {
    return RunUntil(static_cast<uint16_t>(id | kReplyBit)) == 1 && RecordOpen();
}

// A callback without a result: the host is called while recording; a
// replay checks (strict) or skips (tolerant) the recorded fields.
template <typename Fields>
void LxDebugProxy::SimpleCallback(uint16_t id, Fields fields) {
    // fields serves two purposes: with false it walks the fields, with true it calls the host.
    // They are kept apart because the host call belongs after the closed call record and before
    // the reply.
    if (!replaying_) {
        BeginRecord(id);
        SetMode(kWrite);
        fields(false);
        EndWriteRecord(true);
        fields(true);
        BeginReply(id);
        EndWriteRecord(true);
        return;
    }
    if (AtEnd() || !AwaitCall(id)) {
        return;
    }
    if (Strict()) {
        SetMode(kCheck);
        fields(false);
    } else {
        EndReadRecord(true);
    }
    AwaitReply(id);
}

// The order here must match what ReadHeaderRecord expects: format version, build number, config
// words, then the build tag as counted bytes.
void LxDebugProxy::WriteHeaderRecord() {
    BeginRecord(kIdHeader);
    Put(kFormatVersion);
    Put(LxSettings::kBuildNumber);
    for (uint32_t word : kConfigWords) {
        Put(word);
    }
    uint32_t length = Length(kBuildTag);
    SetMode(kWrite);
    Bytes32(reinterpret_cast<uint8_t*>(const_cast<char*>(kBuildTag)), &length, length,
            kLineLongLength);
    EndWriteRecord(true);
}

// A differing word is reported but reading goes on, so that the remaining words are still stored
// and the stream stays aligned; two differing words give two faults. With check false the words
// are only stored.
void LxDebugProxy::ReadHeaderRecord(bool check) {
    const uint32_t expected[kHeaderWords] = {kFormatVersion,  LxSettings::kBuildNumber,
                                             kConfigWords[0], kConfigWords[1],
                                             kConfigWords[2], kConfigWords[3]};
    for (uint32_t i = 0; i < kHeaderWords; ++i) {
        headerWords_[i] = Get<uint32_t>();
        if (check && headerWords_[i] != expected[i]) {
            ReportFault(0, kModuleProxy, kLineHeaderWord);
        }
    }
    uint32_t length = Length(kBuildTag);
    SetMode(kCheck);
    Bytes32(reinterpret_cast<uint8_t*>(const_cast<char*>(kBuildTag)), &length, 64, kLineLongLength);
}

// Frames the engine start. While recording it writes a header and a record of state and callback
// flags, then asks the host; without a host function the result is 1. In a replay the recorded
// result is returned: a tolerant replay still calls the host but drops its answer, and a missing
// call or reply record gives 1.
int16_t LxDebugProxy::OnStart(LxSettings* settings) {
    // The host is given this wrapper instead of the engine's settings, so it must be bound before
    // the host runs.
    settings_.Bind(settings);
    bool flags[kStartFlags] = {};
    flags[0] = impl_->IsLoaded();
    flags[1] = impl_->IsStopping();
    // The order is part of the record: entry i becomes flag 2 + i, and InstallStartCallbacks looks
    // flags up by these positions. onBinaryOut, entry 4, is flag 6. Moving an entry would make a
    // replay install the wrong trampoline.
    const void* present[20] = {
        reinterpret_cast<const void*>(host_.create.onStart),
        reinterpret_cast<const void*>(host_.create.onStop),
        reinterpret_cast<const void*>(host_.create.getTimeMs),
        reinterpret_cast<const void*>(host_.create.onAsicData),
        reinterpret_cast<const void*>(host_.onBinaryOut),
        reinterpret_cast<const void*>(host_.onLoaded),
        reinterpret_cast<const void*>(host_.onGetTimeUs),
        reinterpret_cast<const void*>(host_.onTimerSet),
        reinterpret_cast<const void*>(host_.onSysLogLine),
        reinterpret_cast<const void*>(host_.onFreqUpdate),
        reinterpret_cast<const void*>(host_.onAsstStatus),
        reinterpret_cast<const void*>(host_.create.onNvStgRead),
        reinterpret_cast<const void*>(host_.create.onNvStgWrite),
        reinterpret_cast<const void*>(host_.create.onXeoFileRead),
        reinterpret_cast<const void*>(host_.onFixStatus),
        reinterpret_cast<const void*>(host_.onGetString),
        reinterpret_cast<const void*>(host_.onPutString),
        reinterpret_cast<const void*>(host_.create.onEEFileRead),
        reinterpret_cast<const void*>(host_.onPpsPlatformTime),
        reinterpret_cast<const void*>(host_.cpuProbe),
    };
    for (uint32_t i = 0; i < 20; ++i) {
        flags[2 + i] = present[i] != nullptr;
    }
    if (!replaying_) {
        if (host_.onSysLogLine != nullptr) {
            char banner[256];
            std::snprintf(banner, sizeof(banner), "%s%s%s", kBannerVersion, kSourceLocation,
                          kBannerQa);
            host_.onSysLogLine(Engine(), banner);
            std::snprintf(banner, sizeof(banner), "@(#)Velmora LXL cfg. %08x:%08x:%08x:%08x\n",
                          kConfigWords[0], kConfigWords[1], kConfigWords[2], kConfigWords[3]);
            host_.onSysLogLine(Engine(), banner);
        }
        WriteHeaderRecord();
        BeginRecord(kIdOnStart);
        SetMode(kWrite);
        for (bool& flag : flags) {
            F(flag);
        }
        EndWriteRecord(true);
        const int16_t result =
            host_.create.onStart != nullptr ? host_.create.onStart(Engine(), &settings_) : 1;
        BeginReply(kIdOnStart);
        Put(result);
        EndWriteRecord(true);
        return result;
    }
    if (Strict() && AwaitCall(kIdHeader)) {
        ReadHeaderRecord(true);
    }
    if (!AwaitCall(kIdOnStart)) {
        return 1;
    }
    // Only the first start of a replay takes the flags over and installs callbacks from them; on a
    // later start the recorded flags are checked against those first ones.
    SetMode(startRead_ ? kCheck : kRead);
    for (uint32_t i = 0; i < kStartFlags; ++i) {
        if (startRead_) {
            F(startFlags_[i]);
        } else {
            bool flag = false;
            F(flag);
            startFlags_[i] = flag;
        }
    }
    if (!startRead_) {
        InstallStartCallbacks();
    }
    startRead_ = true;
    if (!Strict() && host_.create.onStart != nullptr) {
        host_.create.onStart(Engine(), &settings_);
    }
    int16_t result = 1;
    if (AwaitReply(kIdOnStart)) {
        result = Get<int16_t>();
    }
    return result;
}

// Unlike the simple callbacks, a stop reaches the host in a replay too, once on each path. A null
// text is recorded as empty but handed to the host as null.
void LxDebugProxy::OnStop(uint32_t code, const char* text) {
    uint32_t length = Length(text);
    auto host = [&] {
        if (host_.create.onStop != nullptr) {
            host_.create.onStop(Engine(), code, text);
        }
    };
    if (!replaying_) {
        BeginRecord(kIdOnStop);
        Put(static_cast<int32_t>(code));
        SetMode(kWrite);
        Bytes32(reinterpret_cast<uint8_t*>(const_cast<char*>(text)), &length, length,
                kLineLongLength);
        EndWriteRecord(true);
        host();
        BeginReply(kIdOnStop);
        EndWriteRecord(true);
        return;
    }
    // A panic raised during a replay need not be in the recording, so it goes to the host without
    // looking for a record.
    if (code == LX_STOP_SW_PANIC) {
        host();
        return;
    }
    if (AtEnd()) {
        host();
        return;
    }
    const bool found = AwaitCall(kIdOnStop);
    if (found && Strict()) {
        Check(static_cast<int32_t>(code));
        SetMode(kCheck);
        Bytes32(reinterpret_cast<uint8_t*>(const_cast<char*>(text)), &length, kMaxTextBytes,
                kLineLongLength);
    } else if (found) {
        EndReadRecord(true);
    }
    host();
    if (found) {
        AwaitReply(kIdOnStop);
    }
}

// Gives the engine the recorded times in a replay, so that its time-dependent steps can fall as
// they did before. cachedTimeMs_ bridges gaps: it answers when the host has no clock and when a
// replay finds no record, so time then stands still. Once the recording has ended the answer is 0,
// not the cached time.
uint32_t LxDebugProxy::GetTimeMs() {
    if (!replaying_) {
        BeginRecord(kIdGetTimeMs);
        EndWriteRecord(true);
        const uint32_t now =
            host_.create.getTimeMs != nullptr ? host_.create.getTimeMs(Engine()) : cachedTimeMs_;
        cachedTimeMs_ = now;
        BeginReply(kIdGetTimeMs);
        Put(now);
        EndWriteRecord(true);
        return now;
    }
    if (AtEnd()) {
        return 0;
    }
    if (AwaitCall(kIdGetTimeMs) && AwaitReply(kIdGetTimeMs)) {
        cachedTimeMs_ = Get<uint32_t>();
    }
    return cachedTimeMs_;
}

void LxDebugProxy::OnTimerSet(uint32_t ms, uint32_t zero, uint32_t timerId) {
    if (replaying_ && AtEnd()) {
        return;
    }
    SimpleCallback(kIdOnTimerSet, [&](bool callHost) {
        if (callHost) {
            if (host_.onTimerSet != nullptr) {
                host_.onTimerSet(Engine(), ms, zero, timerId);
            }
            return;
        }
        Any(ms);
        Any(zero);
        Any(timerId);
    });
}

void LxDebugProxy::OnAsicData(const uint8_t* bytes, uint16_t length) {
    SimpleCallback(0x020A, [&](bool callHost) {
        if (callHost) {
            if (host_.create.onAsicData != nullptr) {
                host_.create.onAsicData(Engine(), bytes, length);
            }
            return;
        }
        // Bytes32 takes a 32-bit length by address, so it gets a copy; length itself is still
        // needed for the host call.
        uint32_t n = length;
        Bytes32(const_cast<uint8_t*>(bytes), &n, length, kLineLongLength);
    });
}

void LxDebugProxy::OnBinaryOut(const uint8_t* bytes, uint16_t length) {
    SimpleCallback(0x0209, [&](bool callHost) {
        if (callHost) {
            if (host_.onBinaryOut != nullptr) {
                host_.onBinaryOut(Engine(), bytes, length);
            }
            return;
        }
        uint32_t n = length;
        Bytes32(const_cast<uint8_t*>(bytes), &n, length, kLineLongLength);
    });
}

void LxDebugProxy::OnNvStgWrite(uint32_t state, const uint8_t* bytes, uint32_t length) {
    SimpleCallback(0x0204, [&](bool callHost) {
        if (callHost) {
            if (host_.create.onNvStgWrite != nullptr) {
                host_.create.onNvStgWrite(Engine(), state, bytes, length);
            }
            return;
        }
        E8(state);
        uint32_t n = length;
        Bytes32(const_cast<uint8_t*>(bytes), &n, length, kLineLongLength);
    });
}

void LxDebugProxy::OnFreqUpdate(uint32_t code) {
    SimpleCallback(0x020C, [&](bool callHost) {
        if (callHost) {
            if (host_.onFreqUpdate != nullptr) {
                host_.onFreqUpdate(Engine(), code);
            }
            return;
        }
        Any(code);
    });
}

void LxDebugProxy::OnAsstStatus(const LxAsstStatus* status) {
    // Tested here because the field walk dereferences status; the fault is reported, and neither a
    // record nor a call of the host's status function follows.
    if (status == nullptr) {
        ReportFault(1, kModuleProxy, kLineNullStatus);
        return;
    }
    SimpleCallback(0x020B, [&](bool callHost) {
        if (callHost) {
            if (host_.onAsstStatus != nullptr) {
                host_.onAsstStatus(Engine(), status);
            }
            return;
        }
        Any(const_cast<LxAsstStatus&>(*status));
    });
}

void LxDebugProxy::OnFixStatus(const LxFixStatus* status) {
    if (status == nullptr) {
        ReportFault(1, kModuleProxy, kLineNullStatus);
        return;
    }
    // The fix status the engine hands out is its fix report.
    auto& report = *reinterpret_cast<LxPeFixReport*>(const_cast<LxFixStatus*>(status));
    // The echo gets the live report before the recording is consulted, so it also sees fixes
    // produced after the recording has ended, where SimpleCallback returns early.
    if (replaying_ && echo_.fixStatus != nullptr) {
        echo_.fixStatus(echo_.user, report);
    }
    SimpleCallback(0x020F, [&](bool callHost) {
        if (callHost) {
            if (host_.onFixStatus != nullptr) {
                host_.onFixStatus(Engine(), status);
            }
            return;
        }
        Any(report);
    });
}

void LxDebugProxy::OnLoaded() {
    SimpleCallback(0x020E, [&](bool callHost) {
        if (callHost && host_.onLoaded != nullptr) {
            host_.onLoaded(Engine());
        }
    });
}

void LxDebugProxy::OnPPSPlatformTime() {
    SimpleCallback(0x0205, [&](bool callHost) {
        if (callHost && host_.onPpsPlatformTime != nullptr) {
            host_.onPpsPlatformTime(Engine());
        }
    });
}

void LxDebugProxy::OnSysLogLine(const char* line) {
    // The engine's own log lines are not records; they reach the host as
    // they are, beside the record lines.
    if (host_.onSysLogLine != nullptr) {
        host_.onSysLogLine(Engine(), line);
    }
}

void LxDebugProxy::OnNvStgRead(LxNvStorageReader* reader) {
    // The host gets the proxy's reader in place of the engine's, and the binding lasts for this
    // callback only, so a push arriving later finds no engine reader behind it. In a replay the
    // host is not asked.
    nvReader_.Bind(reader);
    if (!replaying_) {
        BeginRecord(0x0203);
        EndWriteRecord(true);
        if (host_.create.onNvStgRead != nullptr) {
            host_.create.onNvStgRead(Engine(), &nvReader_);
        }
        BeginReply(0x0203);
        EndWriteRecord(true);
    } else if (!AtEnd() && AwaitCall(0x0203)) {
        // The pushes recorded in between reach the reader on the way.
        AwaitReply(0x0203);
    }
    nvReader_.Bind(nullptr);
}

void LxDebugProxy::OnXeoFileRead(LxXeoFileReader* reader) {
    xeoReader_.Bind(reader);
    if (!replaying_) {
        BeginRecord(0x0202);
        EndWriteRecord(true);
        if (host_.create.onXeoFileRead != nullptr) {
            host_.create.onXeoFileRead(Engine(), &xeoReader_);
        }
        BeginReply(0x0202);
        EndWriteRecord(true);
    } else if (!AtEnd() && AwaitCall(0x0202)) {
        // As in OnNvStgRead, running on to the reply lets recorded pushes in between reach the
        // reader, which must stay bound until then.
        AwaitReply(0x0202);
    }
    xeoReader_.Bind(nullptr);
}

int32_t LxDebugProxy::OnEEFileRead(uint32_t value, LxEeFileReader* reader) {
    eeReader_.Bind(reader);
    int32_t result = 1;
    if (!replaying_) {
        BeginRecord(0x0201);
        SetMode(kWrite);
        E8(value);
        EndWriteRecord(true);
        if (host_.create.onEEFileRead != nullptr) {
            result = host_.create.onEEFileRead(Engine(), value, &eeReader_);
        }
        BeginReply(0x0201);
        Put(result);
        EndWriteRecord(true);
    } else if (!AtEnd() && AwaitCall(0x0201)) {
        if (Strict()) {
            SetMode(kCheck);
            E8(value);
        } else {
            EndReadRecord(true);
        }
        if (AwaitReply(0x0201)) {
            result = Get<int32_t>();
        }
    }
    eeReader_.Bind(nullptr);
    return result;
}

// A missing host clock is recorded as 0, and a replay without a matching record gives 0 as well;
// unlike GetTimeMs, no earlier value is kept.
uint32_t LxDebugProxy::OnGetTimeUs() {
    uint32_t result = 0;
    if (!replaying_) {
        BeginRecord(0x020D);
        EndWriteRecord(true);
        if (host_.onGetTimeUs != nullptr) {
            result = host_.onGetTimeUs(Engine());
        }
        BeginReply(0x020D);
        Put(result);
        EndWriteRecord(true);
        return result;
    }
    if (!AtEnd() && AwaitCall(0x020D) && AwaitReply(0x020D)) {
        result = Get<uint32_t>();
    }
    return result;
}

int32_t LxDebugProxy::OnGetString(uint32_t key, char* buffer, uint32_t size) {
    int32_t result = 0;
    auto* bytes = reinterpret_cast<uint8_t*>(buffer);
    if (!replaying_) {
        BeginRecord(0x0206);
        Put(key);
        Put(size);
        EndWriteRecord(true);
        if (host_.onGetString != nullptr && buffer != nullptr) {
            result = host_.onGetString(Engine(), key, buffer, size);
        }
        uint32_t length = 0;
        // Limits the recorded text to the buffer although the result is recorded as given: a
        // result of 300 with a size of 256 writes 300 as the result and 256 bytes of text.
        if (result > 0 && buffer != nullptr) {
            length = static_cast<uint32_t>(result) < size ? static_cast<uint32_t>(result) : size;
        }
        BeginReply(0x0206);
        Put(result);
        SetMode(kWrite);
        Bytes32(bytes, &length, length, kLineLongLength);
        EndWriteRecord(true);
        return result;
    }
    if (AtEnd() || !AwaitCall(0x0206)) {
        return 0;
    }
    if (Strict()) {
        Check(key);
        Check(size);
    } else {
        EndReadRecord(true);
    }
    if (AwaitReply(0x0206)) {
        result = Get<int32_t>();
        uint32_t length = 0;
        uint8_t scratch[1];
        // One byte is held back for the terminating zero: a size of 64 leaves 63 characters, with
        // the zero at index 63 when they are all used.
        const uint32_t capacity = buffer != nullptr && size > 0 ? size - 1 : 0;
        SetMode(kRead);
        Bytes32(buffer != nullptr ? bytes : scratch, &length, capacity, kLineLongLength);
        if (buffer != nullptr && size > 0) {
            buffer[length] = '\0';
        }
    }
    return result;
}

int32_t LxDebugProxy::OnPutString(uint32_t key, const char* text) {
    int32_t result = -1;
    uint32_t length = Length(text);
    if (!replaying_) {
        BeginRecord(0x0207);
        Put(key);
        SetMode(kWrite);
        Bytes32(reinterpret_cast<uint8_t*>(const_cast<char*>(text)), &length, length,
                kLineLongLength);
        EndWriteRecord(true);
        if (host_.onPutString != nullptr) {
            result = host_.onPutString(Engine(), key, text);
        }
        BeginReply(0x0207);
        Put(result);
        EndWriteRecord(true);
        return result;
    }
    if (AtEnd() || !AwaitCall(0x0207)) {
        return result;
    }
    if (Strict()) {
        Check(key);
        SetMode(kCheck);
        Bytes32(reinterpret_cast<uint8_t*>(const_cast<char*>(text)), &length, kMaxTextBytes,
                kLineLongLength);
    } else {
        EndReadRecord(true);
    }
    if (AwaitReply(0x0207)) {
        result = Get<int32_t>();
    }
    return result;
}

uint32_t LxDebugProxy::OnCpuProbe(uint32_t* values, uint32_t capacity) {
    uint32_t count = 0;
    if (!replaying_) {
        BeginRecord(0x0208);
        Put(capacity);
        EndWriteRecord(true);
        if (host_.cpuProbe != nullptr && values != nullptr) {
            count = host_.cpuProbe(Engine(), values, capacity);
            // Clamped before it is recorded and used as the loop bound, so a host that claims more
            // values than fit does not cause reads past the array.
            count = count > capacity ? capacity : count;
        }
        BeginReply(0x0208);
        Put(count);
        for (uint32_t i = 0; i < count; ++i) {
            Put(values[i]);
        }
        EndWriteRecord(true);
        return count;
    }
    if (AtEnd() || !AwaitCall(0x0208)) {
        return 0;
    }
    if (Strict()) {
        Check(capacity);
    } else {
        EndReadRecord(true);
    }
    if (AwaitReply(0x0208)) {
        const uint32_t recorded = Get<uint32_t>();
        // Reads each recorded value even if the caller's array is smaller, so that the record is
        // consumed to its end. With 10 recorded and a capacity of 8, the first 8 are stored, 8 is
        // returned, and a fault is reported after the loop.
        for (uint32_t i = 0; i < recorded; ++i) {
            const uint32_t value = Get<uint32_t>();
            if (values != nullptr && i < capacity) {
                values[i] = value;
                count = i + 1;
            }
        }
        if (recorded > capacity) {
            ReportFault(0, kModuleCodec, kLineLongLength);
        }
    }
    return count;
}

// Installs or removes the trampoline for the callback that setOnId names; an id without a case has
// no effect. Passing null for an absent callback lets the engine see that it is absent, which a
// trampoline with no host function behind it would hide.
void LxDebugProxy::InstallCallback(uint16_t setOnId, bool present) {
    LxEngineImplStd& impl = *impl_;
    switch (setOnId) {
        case 0x061F:
            impl.SetOnLoaded(present ? &TrampOnLoaded : nullptr);
            break;
        case 0x061A:
            impl.SetOnBinaryOut(present ? &TrampOnBinaryOut : nullptr);
            break;
        case 0x061E:
            impl.SetOnGetTimeUs(present ? &TrampOnGetTimeUs : nullptr);
            break;
        case 0x0623:
            impl.SetOnSysLogLine(present ? &TrampOnSysLogLine : nullptr);
            break;
        case 0x0624:
            impl.SetOnTimerSet(present ? &TrampOnTimerSet : nullptr);
            break;
        case 0x061C:
            impl.SetOnFreqUpdate(present ? &TrampOnFreqUpdate : nullptr);
            break;
        case 0x061B:
            impl.SetOnAsstStatus(present ? &TrampOnAsstStatus : nullptr);
            break;
        case 0x0620:
            impl.SetOnFixStatus(present ? &TrampOnFixStatus : nullptr);
            break;
        case 0x0621:
            impl.SetOnGetString(present ? &TrampOnGetString : nullptr);
            break;
        case 0x0622:
            impl.SetOnPutString(present ? &TrampOnPutString : nullptr);
            break;
        case 0x061D:
            impl.SetOnPPSPlatformTime(present ? &TrampOnPPSPlatformTime : nullptr);
            break;
        default:
            break;
    }
}

// A recording may begin in the middle of a daemon's life, after the host
// installed its callbacks: the start record tells which of them it had, and
// the replayed engine gets the proxy's trampolines for exactly those, as
// the recorded one had them.
void LxDebugProxy::InstallStartCallbacks() {
    // The W23 flag of each SetOn slot, after the two state flags.
    struct Slot {
        uint32_t flag;
        uint16_t setOnId;
    };
    // Flag numbers are 2 plus the position in OnStart's table: {2 + 4, 0x061A} says that flag 6
    // stands for onBinaryOut. Callbacks given at creation are not listed, since the engine has had
    // trampolines for them from the start.
    constexpr Slot kSlots[] = {
        {2 + 4, 0x061A},  {2 + 5, 0x061F},  {2 + 6, 0x061E},  {2 + 7, 0x0624},
        {2 + 8, 0x0623},  {2 + 9, 0x061C},  {2 + 10, 0x061B}, {2 + 14, 0x0620},
        {2 + 15, 0x0621}, {2 + 16, 0x0622}, {2 + 18, 0x061D},
    };
    for (const Slot& slot : kSlots) {
        // A false flag installs null, so a callback set earlier but absent from the recorded start
        // is taken away.
        InstallCallback(slot.setOnId, startFlags_[slot.flag]);
    }
}

// Exposes the file-local trampoline to other code, since InstallCallback has no case for the
// probe.
LxCpuProbeFn LxDebugProxyCpuProbeTrampoline() {
    return &TrampOnCpuProbe;
}
