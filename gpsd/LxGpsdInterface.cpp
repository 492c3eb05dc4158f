/*
 * Runs the GPS daemon's process: GpsdMain parses the command line, GpsdStartup takes the
 * single-instance lock and records the main thread, Init reads the configuration and wires the
 * engine to its host callbacks, and Run dispatches events from one select loop. Chip bytes go in
 * through ChipData and come out through OnAsicData; a timer asked for in OnTimerSet returns as
 * Tick. The engine's static callbacks reach the shared daemon object through Instance(). SetLinks
 * has to come before Init, which takes the engine factory from there. SendMessage queues work for
 * the loop instead of doing it in place.
 */
#include "gpsd/LxGpsdInterface.h"

#include <getopt.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/frame/LxEngine.h"
#include "engine/frame/LxSettings.h"
#include "engine/requests/LxPeFixReport.h"
#include "gpsd/AGpsRilInterfaceImpl.h"
#include "gpsd/GpsHalAiding.h"
#include "gpsd/GpsHalChipLinkFaults.h"
#include "gpsd/GpsHalFile.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsHalSignal.h"
#include "gpsd/GpsHalTimer.h"
#include "gpsd/GpsInterfaceImpl.h"
#include "gpsd/GpsdConfig.h"
#include "gpsd/GpsdPlatfLayer.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/LbsConfig.h"
#include "gpsd/SuplConfig.h"
#include "gpsd/TextFileReader.h"
#include "gpsd/VlmrGpsHalGpio.h"
#include "gpsd/XeoCache.h"
#include "gpsd/lbs/LbsContext.h"
#include "gpsd/sensors/SensorsContext.h"
#include "gpsd/supl/LxSuplHalAndroid.h"
#include "gpsd/tools/LxBrmEngine.h"
#include "gpsd/tools/LxIrmEngine.h"
#include "gpsd/tools/LxTools.h"
#include "gpsd/tools/LxToolsApply.h"
#include "gpsd/tools/LxToolsConfig.h"
#include "gpsd/tools/LxToolsRequestMaker.h"
#include "ipc/CallSentry.h"
#include "platform/PlatformLog.h"
#include "platform/PlatformPath.h"
#include "platform/CoverageFlush.h"

namespace velmora {

// Holds no thread until GpsdStartup records the calling one; the main-thread assertions compare
// against it, so code that uses them has to run after that.
pthread_t g_main_thread_id{};
// Created in Init and null before that, so Irm, OnStart and OnStop test it first.
lxtools::LxTools* g_pLxTools = nullptr;

namespace {

constexpr const char* kLogcatTag = "gpsd";
constexpr const char* kMainThreadCheck = "pthread_equal(g_main_thread_id, pthread_self())";
constexpr const char* kNullPort = "null";
// The two masks share no bit, so one status word can ask for both: 0x21 has a bit in each, and
// OnAsstStatus then considers a SUPL session and also starts the integrity download.
constexpr uint32_t kSuplRequestBits = 0x1F;
constexpr uint32_t kIntegrityRequestBit = 0x20;

LxGpsdLinks g_links;
// Set by OnStart and cleared by OnStop, which assert that the two alternate.
bool s_bIsLxEngineStarted = false;
// True from a successful open in the first phase of OnNvStgWrite until its last phase.
bool isNvRamWriterOpen = false;

// The job runner and the command interpreter reach the engine through the
// daemon's link and make their requests with the engine's request factory.
void AttachToolRunners(LxEngine* engine) {
    // Static, since the runners are given the addresses of these objects and may use them after
    // this function returns. They are built on the first call only; a later call attaches its
    // engine with the same factories.
    static lxtools::LxToolsRequestMaker factory;
    static lxtools::LxBrmRequestFactory brm_requests(factory, lxtools::LxBrmEngine::Instance());
    lxtools::LxBrmEngine::Instance().Attach(engine, &brm_requests, g_pLxTools);
    lxtools::LxIrmEngine::Instance().Attach(engine, &factory);
}

LxToolsCallbacksImpl& ToolsCallbacks() {
    static LxToolsCallbacksImpl callbacks(&LxGpsdInterface::Instance());
    return callbacks;
}

// The bytes of one chip read (or write) while a chip-link test of the
// control pipe alters them; main thread only. One buffer per direction: the
// engine may write to the chip while it still reads the bytes it was given.
std::array<uint8_t, 65536>& ChipLinkTestBuffer(bool read) {
    // 65536 bytes hold the longest block that a 16-bit length can describe, 65535.
    static std::array<uint8_t, 65536> reads;
    static std::array<uint8_t, 65536> writes;
    return read ? reads : writes;
}

// An error line that must be seen whatever the back end.
void LogTwice(const char* format, const char* text) {
    GpsHalPlatfLog(kGpsHalLogLevelError, format, text);
    // With logcat as the back end the first line is already there, and a second would only repeat
    // it.
    if (!GpsHalLogBackendIsLogcat()) {
        GpsHalSysLog(kGpsHalLogLevelError, format, text);
    }
}

// The engine operations of the configuration block's apply.
class EngineApply : public lxtools::ILxToolsEngine {
  public:
    // A null engine is allowed: the operations then do nothing, and the rest of the configuration
    // can still be applied.
    explicit EngineApply(LxEngine* engine) : engine_(engine) {}
    void EnablePowerSave(uint8_t on) override {
        if (engine_ != nullptr) {
            engine_->EnablePowerSave(on);
        }
    }
    void SetPpsSettings(uint8_t enable, int32_t offsetNs, uint32_t widthNs,
                        uint32_t maxUncertaintyNs, uint32_t oscDriftPpb) override {
        if (engine_ != nullptr) {
            engine_->SetPpsSettings(enable, offsetNs, widthNs, maxUncertaintyNs, oscDriftPpb);
        }
    }
    void SetFlightMode(uint8_t on) override {
        if (engine_ != nullptr) {
            engine_->SetFlightMode(on);
        }
    }
    void SetAidMask(const lxtools::LxToolsAidMaskArea& area) override {
        if (engine_ != nullptr) {
            engine_->SetAidMask(reinterpret_cast<const uint8_t*>(&area),
                                static_cast<uint32_t>(sizeof(area)));
        }
    }

  private:
    LxEngine* engine_;
};

// Hands readable control-FIFO data to its reader.
class CtrlPipeSelectHandler : public ISelectHandler {
  public:
    void ProvideFdListForSelect(IFdList& list) override {
        // Asked for on each call and not remembered, so the list follows a pipe that is closed or
        // reopened; a negative descriptor adds nothing.
        const int fd = GpsHalCtrlPipeFd();
        if (fd >= 0) {
            list.Add(fd, true, false, false, -1, nullptr);
        }
    }
    void OnSelect(int /*fd*/, bool readable, bool, bool, void*) override {
        if (readable) {
            GpsHalCtrlPipeRead();
        }
    }
};

// Init stores this as HalPlatf's hook for switching engine logging while the daemon runs. Off
// removes the engine's line callback; without an engine nothing happens.
void SwitchEngineLog(bool on) {
    LxEngine* engine = LxGpsdInterface::Instance().Engine();
    if (engine != nullptr) {
        engine->SetOnSysLogLine(on ? &LxGpsdInterface::OnSysLogLine : nullptr);
    }
}

// Null marks a code without a name here. LX_STOP_NORMAL is one of them, so OnStop asks for a name
// only after ruling it out.
const char* StopCodeName(uint32_t code) {
    switch (code) {
        case LX_STOP_HW_PANIC:
            return "LX_STOP_HW_PANIC";
        case LX_STOP_SW_PANIC:
            return "LX_STOP_SW_PANIC";
        case LX_STOP_BAD_TIME:
            return "LX_STOP_BAD_TIME";
        case LX_STOP_ABORT:
            return "LX_STOP_ABORT";
        default:
            return nullptr;
    }
}

const char* NvPhaseName(uint32_t phase) {
    switch (phase) {
        case LX_NV_STG_FIRST:
            return "LX_NV_STG_FIRST";
        case LX_NV_STG_IN_PROGRESS:
            return "LX_NV_STG_IN_PROGRESS";
        case LX_NV_STG_LAST:
            return "LX_NV_STG_LAST";
        default:
            return "UNKNOWN";
    }
}

bool IsResettingAssistance() {
    return GpsInterfaceImpl::Instance().IsResettingAssistance();
}

}  // namespace

// pthread_equal is used because pthread_t is opaque and == need not work on it. The file and line
// are parameters so that the report can point at the place of the check.
void GpsdAssertMainThread(const char* file, int line) {
    if (!pthread_equal(g_main_thread_id, pthread_self())) {
        GpsHalAssert(file, line, "%s", kMainThreadCheck);
    }
}

void MainSelectManager::ProcessEvent(ISelectHandler* handler, int fd, bool readable, bool writable,
                                     bool error, void* user_data) {
    // The sentry lives as long as the dispatch below, so it covers the whole run of one handler.
    CallSentry sentry("ProcessEvent", kWarningMs, kFatalMs);
    SelectManager::ProcessEvent(handler, fd, readable, writable, error, user_data);
}

LxGpsdInterface& LxGpsdInterface::Instance() {
    static LxGpsdInterface daemon;
    return daemon;
}

// Copies the struct. Init reads createEngine from the copy, so links set after Init do not replace
// the engine already made.
void LxGpsdInterface::SetLinks(const LxGpsdLinks& links) {
    g_links = links;
}

const LxGpsdLinks& LxGpsdInterface::Links() {
    return g_links;
}

LxGpsdInterface::LxGpsdInterface() : timer_manager_(&select_manager_) {}

LxGpsdInterface::~LxGpsdInterface() {
    delete engine_interface_;
}

// The old view points to the old engine, so it is deleted and remade. Null leaves the daemon with
// neither, and GetEngineInterfaceImpl then asserts. The engine stays the caller's; it is not freed
// here.
void LxGpsdInterface::SetEngineForTest(LxEngine* engine) {
    engine_ = engine;
    delete engine_interface_;
    engine_interface_ = engine != nullptr ? new LxEngineInterfaceImpl(engine) : nullptr;
}

void LxGpsdInterface::SetOnBeforeRequestStart(ILxOnBeforeRequestStart* callback) {
    GPSD_ASSERT_MAIN_THREAD();
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxGpsdInterface::%s(%p)\n", "SetOnBeforeRequestStart",
                   static_cast<void*>(callback));
    before_request_start_ = callback;
}

int LxGpsdInterface::AddSelectHandler(ISelectHandler* handler) {
    GPSD_ASSERT_MAIN_THREAD();
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxGpsdInterface::%s(%p)\n", "AddSelectHandler",
                   static_cast<void*>(handler));
    return select_manager_.AddSelectHandler(handler);
}

void LxGpsdInterface::SetOnGpsExtensionMessage(void* listener) {
    GPSD_ASSERT_MAIN_THREAD();
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxGpsdInterface::%s(%p)\n", "SetOnGpsExtensionMessage",
                   listener);
    GpsInterfaceImpl::Instance().SetOnGpsExtensionMessage(listener);
}

void LxGpsdInterface::SetConfig(const char* name, const char* value) {
    GpsHalPlatfLog(kGpsHalLogLevelVerbose, "%s: %s = %s\n", "SetConfig", name, value);
    GPSD_ASSERT_MAIN_THREAD();
    HalPlatf::SaveConfigState();
    // The method has no return value, so a key that is not accepted ends in an assertion, with its
    // name logged first.
    if (HalPlatf::SetCfgValue(name, value) != 0) {
        LogTwice("Unsupported parameter : '%s'", name);
        GpsHalAssert(__FILE__, __LINE__, "Unsupported parameter : '%s'", name);
    }
}

LxEngineInterfaceImpl* LxGpsdInterface::GetEngineInterfaceImpl() {
    // The view is null until Init has made the engine or a test has set one, so customer code may
    // ask for it only afterwards.
    if (engine_interface_ == nullptr) {
        GpsHalAssert(__FILE__, __LINE__, "%s", "m_pLxEngineInterfaceImpl != 0");
    }
    return engine_interface_;
}

LxRequestFactoryImpl* LxGpsdInterface::GetRequestFactory() {
    GPSD_ASSERT_MAIN_THREAD();
    return &request_factory_;
}

NetNmeaReporterImpl* LxGpsdInterface::GetNetNmeaReporter() {
    GPSD_ASSERT_MAIN_THREAD();
    return &net_nmea_reporter_;
}

SuplPlatformReporter* LxGpsdInterface::GetPlatformCallbacks() {
    return &platform_reporter_;
}

LxLbsInterface* LxGpsdInterface::GetLbsInterface() {
    GPSD_ASSERT_MAIN_THREAD();
    // Callers get null when the service is switched off and have to check for it.
    if (LbsConfig::Instance().values.LbsEnable == 0) {
        return nullptr;
    }
    return &LbsContext::Instance().Interface();
}

// Queues a call of the target's HandleMessage for the main loop. The bytes are copied, so the
// caller may reuse its buffer at once; only the pointer to the copy travels, and
// HandleIncomingMessage frees it. The target is not copied and has to be alive when the message is
// handled. Returns 0 once queued, -1 when the allocation or the send fails.
int LxGpsdInterface::SendMessage(ILxGpsdMessageTarget* target, int32_t id, const void* data,
                                 uint32_t size) {
    uint8_t* copy = nullptr;
    if (data != nullptr && size > 0) {
        copy = new (std::nothrow) uint8_t[size];
        if (copy == nullptr) {
            GpsHalPlatfLog(kGpsHalLogLevelError, "%s: Couldn't allocate %u bytes.\n", "SendMessage",
                           size);
            return -1;
        }
        memcpy(copy, data, size);
    }
    IpcLocalMessage message(select_manager_.GetMessageQueue(), 0, 0);
    // The fields are read back by position: HandleIncomingMessage takes target, id, data and size
    // in the order written here. The cast fixes which base-class address is sent, since with
    // several bases it can differ from this.
    message.WritePtr(static_cast<IpcMessageHandler*>(this));
    message.WritePtr(target);
    message.WriteInt(id);
    message.WritePtr(copy);
    message.WriteBytes(&size, sizeof(size));
    if (message.Send() != 0) {
        IPC_COMMUNICATION_ERROR();
        // An unsent message has no receiver to free the copy, so it is freed here. For a message
        // without bytes this deletes null, which does nothing.
        delete[] copy;
        return -1;
    }
    return 0;
}

void LxGpsdInterface::HandleIncomingMessage(IpcIncomingMessage& message) {
    auto* target = static_cast<ILxGpsdMessageTarget*>(message.ReadPtr());
    int32_t id = 0;
    message.ReadInt(&id);
    auto* data = static_cast<uint8_t*>(message.ReadPtr());
    uint32_t size = 0;
    message.ReadBytes(&size, sizeof(size));
    if (!message.ReadCompleted() || target == nullptr) {
        IPC_COMMUNICATION_ERROR();
        return;
    }
    // The data is valid only during this call, so a target that needs it later must copy it. It is
    // null for a message sent without bytes.
    target->HandleMessage(id, data, size);
    delete[] data;
}

int LxGpsdInterface::SendGpsExtensionMessage(int id, const void* data, uint32_t size) {
    GPSD_ASSERT_MAIN_THREAD();
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxGpsdInterface::%s(%d, %p, %u)\n",
                   "SendGpsExtensionMessage", id, data, size);
    return GpsInterfaceImpl::Instance().SendGpsExtensionMessage(id, data, size);
}

void LxGpsdInterface::Run() {
    GpsHalPlatfLog(kGpsHalLogLevelVerbose, "%s\n", "Run");
    GPSD_ASSERT_MAIN_THREAD();
    if (engine_ == nullptr) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s: LxEngine is not initialized\n", "Run");
        return;
    }
    // The loop has no exit condition, so Run returns normally only when there was no engine to
    // serve.
    for (;;) {
        select_manager_.PerformOneWaitAndProcess();
    }
}

void LxGpsdInterface::Tick() {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxEngine::Tick();\n");
    // Cleared before the engine runs, because the engine may ask for its next timer from inside
    // Tick. Clearing it afterwards would lose the new id, and leaving it set would make OnTimerSet
    // disarm a timer that has already fired.
    engine_timer_ = -1;
    if (engine_ != nullptr) {
        engine_->Tick();
    }
}

void LxGpsdInterface::ChipData(const uint8_t* bytes, uint16_t length) {
    // A pending link test rewrites the block into the read buffer and may change its length. If
    // nothing is left, the engine is not called.
    if (GpsHalChipLinkFaultsPending(true)) {
        length = static_cast<uint16_t>(
            GpsHalApplyChipLinkFaults(true, bytes, length, ChipLinkTestBuffer(true).data()));
        bytes = ChipLinkTestBuffer(true).data();
    }
    if (engine_ != nullptr && length > 0) {
        engine_->ChipData(bytes, length);
    }
}

void LxGpsdInterface::StartBrmJob(const char* file, const char* text, const char* job) {
    GpsInterfaceImpl::Instance().OnStartBrm(file, text, job);
}

void LxGpsdInterface::StopBrmJob() {
    if (lxtools::LxBrmEngine::Instance().IsRunning()) {
        lxtools::LxBrmEngine::Instance().RequestStop();
    }
}

void LxGpsdInterface::Irm(const char* line) {
    if (g_pLxTools != nullptr) {
        g_pLxTools->Irm(line, nullptr);
    }
}

bool LxGpsdInterface::IsEngineStarted() {
    return s_bIsLxEngineStarted;
}

// Host side of an engine start: the configuration is applied first, then the daemon's parts are
// told, the chip is opened, and sensors and customer code follow. Returns 0, or 1 when the chip
// port cannot be opened; the later notices are still sent in that case.
int16_t LxGpsdInterface::OnStart(LxEngine* /*engine*/, LxSettings* settings) {
    CallSentry sentry("LxEngine::OnStart", kSentryWarningMs, kSentryFatalMs);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxGpsdInterface::%s\n", "OnStart");
    if (s_bIsLxEngineStarted) {
        GpsHalAssert(__FILE__, __LINE__, "%s", "!s_bIsLxEngineStarted");
    }
    s_bIsLxEngineStarted = true;
    LxGpsdInterface& self = Instance();
    if (settings != nullptr) {
        // Engine-wide switches go through EngineApply and the values of this start through the
        // settings adapter, so one pass over the tools configuration serves both.
        EngineApply engine(self.engine_);
        lxtools::LxToolsSettingsAdapter adapter(*settings);
        lxtools::LxToolsApplyConfig(lxtools::LxToolsGetConfig(), engine, adapter,
                                    &ToolsCallbacks());
    }
    GpsInterfaceImpl::Instance().OnLxEngineStart();
    if (g_pLxTools != nullptr) {
        g_pLxTools->OnEngineStarted();
    }
    int16_t result = 0;
    // The port name "null" means running without a chip: no wake lock, GPIO or serial port is
    // touched, and the engine is told so through SetNoChip.
    if (strcmp(HalPlatf::Instance().acPortName, kNullPort) != 0) {
        if (HalPlatfConfig::Instance().WakeLock.load()) {
            GpsInterfaceImpl::Instance().AcquireWakeLock();
        }
        GpsHalGetGpio().Normal();
        // Here 0 means failure, the reverse of calls such as the select manager's Init.
        if (GpsSerialCom::Instance().Open() == 0) {
            GpsHalLogError("ASIC open failed\n");
            result = 1;
        }
    } else if (settings != nullptr) {
        settings->SetNoChip();
    }
    GetSensorsContext().OnLxEngineStart();
    if (self.engine_interface_ != nullptr) {
        self.engine_interface_->OnEngineStart();
    }
    return result;
}

// Takes down what OnStart set up. An abnormal code goes to an assertion before the clean-up, with
// the engine's own text if it gave one and the code's name otherwise.
void LxGpsdInterface::OnStop(LxEngine* /*engine*/, uint32_t code, const char* text) {
    CallSentry sentry("LxEngine::OnStop", kSentryWarningMs, kSentryFatalMs);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxGpsdInterface::%s\n", "OnStop");
    if (!s_bIsLxEngineStarted) {
        GpsHalAssert(__FILE__, __LINE__, "%s", "s_bIsLxEngineStarted");
    }
    s_bIsLxEngineStarted = false;
    if (code != LX_STOP_NORMAL) {
        const char* name = StopCodeName(code);
        if (name == nullptr) {
            GpsHalAssert(__FILE__, __LINE__, "Unsupported stop code from LXL: %d",
                         static_cast<int>(code));
        }
        GpsHalAssert(__FILE__, __LINE__, "%s", text != nullptr && text[0] != '\0' ? text : name);
    }
    LxGpsdInterface& self = Instance();
    GetSensorsContext().OnLxEngineStop();
    if (self.engine_interface_ != nullptr) {
        self.engine_interface_->OnEngineStop();
    }
    GpsInterfaceImpl::Instance().OnLxEngineStop();
    if (g_pLxTools != nullptr) {
        g_pLxTools->OnEngineStopped(static_cast<int>(code));
    }
    GpsHalAiding::Instance().Stop();
    // A timer left armed would call Tick on an engine that has stopped.
    if (self.engine_timer_ != -1) {
        self.timer_manager_.Disarm(self.engine_timer_);
        self.engine_timer_ = -1;
    }
    // The reverse of the start order: the port is closed before the GPIO lines go to standby, and
    // the wake lock is let go after both, so that the device is not free to sleep halfway through.
    GpsSerialCom::Instance().Close();
    GpsHalGetGpio().Standby();
    GpsInterfaceImpl::Instance().ReleaseWakeLock();
    // Closed last, because the steps above may still write log lines.
    GpsHalGetLogBackend()->Close();
}

uint32_t LxGpsdInterface::GetTimeMs(LxEngine* /*engine*/) {
    return GpsHalGetTimer();
}

// Moves in steps of 1000, since the source counts milliseconds. The 32-bit result wraps after
// about 71.6 minutes: a timer value of 4294968 gives 704.
uint32_t LxGpsdInterface::GetTimeUs(LxEngine* /*engine*/) {
    return 1000u * GpsHalGetTimer();
}

void LxGpsdInterface::OnAsicData(LxEngine* /*engine*/, const uint8_t* bytes, uint16_t length) {
    CallSentry sentry("LxEngine::OnAsicData", kSentryWarningMs, kSentryFatalMs);
    // Outgoing counterpart of the test in ChipData; a block that it empties is not written to the
    // port.
    if (GpsHalChipLinkFaultsPending(false)) {
        length = static_cast<uint16_t>(
            GpsHalApplyChipLinkFaults(false, bytes, length, ChipLinkTestBuffer(false).data()));
        bytes = ChipLinkTestBuffer(false).data();
    }
    if (length > 0) {
        GpsSerialCom::Instance().Write(bytes, length);
    }
}

// Hands the start-up aiding values to the reader, then feeds it the stored bytes chunk by chunk.
// The values go first so that they are in place when the data arrives.
void LxGpsdInterface::OnNvStgRead(LxEngine* /*engine*/, LxNvStorageReader* reader) {
    CallSentry sentry("LxEngine::OnNvStgRead", kSentryWarningMs, kSentryFatalMs);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxGpsdInterface::%s\n", "OnNvStgRead");
    if (reader == nullptr) {
        return;
    }
    // While assistance is being reset the values are neither applied nor cleared, so they stay
    // pending for a later read.
    if (!IsResettingAssistance()) {
        lxtools::LxToolsStartupAiding& aiding = lxtools::LxToolsGetStartupAiding();
        if (aiding.startupFlags != 0) {
            GpsHalPlatfLog(kGpsHalLogLevelDebug, "NvStorageToIgnore [%08X]\n", aiding.startupFlags);
            reader->SetDataToIgnore(aiding.startupFlags, false);
        }
        if (aiding.reserved != 0) {
            GpsHalPlatfLog(kGpsHalLogLevelDebug, "NvStorageToClear [%08X]\n", aiding.reserved);
            reader->SetDataToIgnore(aiding.reserved, false);
        }
        // From here on the values are used once: each is zeroed after it is handed over, so a
        // later read does not apply it again. The two masks above are not cleared.
        if (aiding.rtcErrorMs != 0) {
            reader->SetRtcError(aiding.rtcErrorMs);
            aiding.rtcErrorMs = 0;
        }
        // Either value alone is enough: an offset of 0 with an age of 60 still makes the call, and
        // both are then cleared together.
        if (aiding.oscOffsetPpb != 0 || aiding.oscAgeSec != 0) {
            reader->AlterOscValues(aiding.oscOffsetPpb, aiding.oscAgeSec);
            aiding.oscOffsetPpb = 0;
            aiding.oscAgeSec = 0;
        }
        if (aiding.oscUncertaintyPpb != 0) {
            reader->SetForcedOscUnc(aiding.oscUncertaintyPpb);
            aiding.oscUncertaintyPpb = 0;
        }
        if (aiding.posError != 0) {
            reader->SetPosError(1);
            aiding.posError = 0;
        }
        if (aiding.posAgeSec != 0) {
            reader->SetPosAgeSec(aiding.posAgeSec);
            aiding.posAgeSec = 0;
        }
    }
    // Zero means that the storage could not be opened; the engine then gets no bytes, only the
    // values set above.
    if (GpsHalNvStgOpenRead() == 0) {
        return;
    }
    uint8_t chunk[kNvChunk];
    for (;;) {
        CallSentry chunk_sentry("LxEngine::FromStorageToLxl", kSentryWarningMs, kSentryFatalMs);
        const int16_t got = GpsHalNvStgRead(chunk, kNvChunk);
        // Zero and negative counts both end the loop; what was fed before them stays with the
        // engine.
        if (got <= 0) {
            break;
        }
        reader->FeedBytes(chunk, got);
    }
    GpsHalNvStgClose();
}

// The engine delivers its storage in phases: the first opens the file, the last closes it, and
// bytes may come with any of them. If the open fails, the pieces that follow are dropped until
// another first phase opens it.
void LxGpsdInterface::OnNvStgWrite(LxEngine* /*engine*/, uint32_t phase, const uint8_t* bytes,
                                   uint32_t length) {
    CallSentry sentry("LxEngine::OnNvStgWrite", kSentryWarningMs, kSentryFatalMs);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxGpsdInterface::%s(%s)\n", "OnNvStgWrite",
                   NvPhaseName(phase));
    if (phase == LX_NV_STG_FIRST) {
        if (isNvRamWriterOpen) {
            GpsHalAssert(__FILE__, __LINE__, "%s", "!isNvRamWriterOpen");
        }
        isNvRamWriterOpen = GpsHalNvStgOpenWrite() != 0;
        if (!isNvRamWriterOpen) {
            GpsHalPlatfLog(kGpsHalLogLevelDebug, "#%06dE NvStorage: Couldn't Open file!\n",
                           static_cast<int>(GpsHalGetTimer() % 1000000));
        }
    }
    if (!isNvRamWriterOpen) {
        return;
    }
    if (length > 0 && bytes != nullptr) {
        // The store moves at most 32767 bytes per call.
        uint32_t done = 0;
        while (done < length) {
            // 32767 is also the largest int16_t, the type of the returned count, so a full part
            // can be told from a short one. 70000 bytes go out as 32767, 32767 and 4466.
            const uint32_t part = length - done > 32767 ? 32767 : length - done;
            const int16_t written = GpsHalNvStgWrite(bytes + done, static_cast<int>(part));
            if (written < static_cast<int16_t>(part)) {
                GpsHalPlatfLog(
                    kGpsHalLogLevelDebug, "#%06dE NvStorage: %d out of %d Bytes written only!\n",
                    static_cast<int>(GpsHalGetTimer() % 1000000),
                    static_cast<int>(done + (written > 0 ? written : 0)), static_cast<int>(length));
                break;
            }
            done += part;
        }
    }
    // Reached after a short write too, so the file is closed and the next first phase finds the
    // flag clear.
    if (phase == LX_NV_STG_LAST) {
        GpsHalNvStgClose();
        isNvRamWriterOpen = false;
    }
}

void LxGpsdInterface::OnXeoFileRead(LxEngine* /*engine*/, LxXeoFileReader* reader) {
    CallSentry sentry("LxEngine::OnXeoFileRead", kSentryWarningMs, kSentryFatalMs);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxGpsdInterface::%s\n", "OnXeoFileRead");
    if (reader == nullptr) {
        return;
    }
    // The reference keeps the bytes while the engine reads them, even when a
    // new file arrives in between.
    XeoCache handle;
    XeoCache::GetXeoData(handle, XeoCache::Current());
    const uint8_t* bytes = handle.data();
    const uint32_t length = handle.size();
    // Null bytes feed nothing. The final part is whatever remains, so the parts add up to exactly
    // the length.
    for (uint32_t done = 0; bytes != nullptr && done < length;) {
        CallSentry chunk_sentry("LxEngine::FromXeoFileToLxl", kSentryWarningMs, kSentryFatalMs);
        const uint32_t part = length - done < kXeoChunk ? length - done : kXeoChunk;
        reader->FeedBytes(bytes + done, part);
        done += part;
    }
    XeoCache::ReleaseCache(handle);
}

void LxGpsdInterface::OnAsstStatus(LxEngine* /*engine*/, const LxAsstStatus* status) {
    CallSentry sentry("LxEngine::OnAsstStatus", kSentryWarningMs, kSentryFatalMs);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxGpsdInterface::%s\n", "OnAsstStatus");
    if (status == nullptr) {
        return;
    }
    // Only the first four bytes of the status are examined here; memcpy reads them without
    // treating the struct as a uint32_t.
    uint32_t word = 0;
    memcpy(&word, status, sizeof(word));
    const SuplConfig::Values& supl = SuplConfig::Instance().values;
    LxSuplHalAndroid* adapter = SuplHalAndroid();
    // A session starts only if SUPL is on, one of the low five bits is set, the adapter exists,
    // and either the server name contains "labsim" or assistance is being reset.
    if (supl.arpSuplEnable && (word & kSuplRequestBits) != 0 && adapter != nullptr &&
        (strstr(supl.acSuplServer, "labsim") != nullptr || IsResettingAssistance())) {
        adapter->StartSuplSession(status, 0);
    }
    if ((word & kIntegrityRequestBit) != 0) {
        LxGpsdInterface& self = Instance();
        self.rti_downloader_.DownloadRtiStatus(self.engine_);
    }
}

void LxGpsdInterface::OnTimerSet(LxEngine* /*engine*/, uint32_t ms, uint32_t flag, uint32_t id) {
    CallSentry sentry("LxEngine::OnTimerSet", kSentryWarningMs, kSentryFatalMs);
    // Hides the no-timer request of an engine that is not started; other requests are logged.
    if (s_bIsLxEngineStarted || ms != kLxNoTimerMs) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxEngine::OnTimerSet(%u, %d, %d)\n", ms,
                       static_cast<int>(flag), static_cast<int>(id));
    }
    LxGpsdInterface& self = Instance();
    // The daemon keeps a single engine timer, so a new request replaces the pending one. The flag
    // and id are only logged.
    if (self.engine_timer_ != -1) {
        self.timer_manager_.Disarm(self.engine_timer_);
    }
    self.engine_timer_ = self.timer_manager_.Arm(&self, static_cast<int>(ms));
}

void LxGpsdInterface::OnResponse(LxEngine* /*engine*/, const LxFixStatus* status) {
    CallSentry sentry("LxEngine::OnResponse", kSentryWarningMs, kSentryFatalMs);
    if (status == nullptr) {
        GpsHalAssert(__FILE__, __LINE__, "%s", "pFixStatus");
        return;
    }
    // The fix status the engine hands its host is its fix report.
    const auto& fix = *reinterpret_cast<const LxPeFixReport*>(status);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxGpsdInterface::%s(%8.6f, %8.6f, %d, %d) %s\n",
                   "OnResponse", fix.latitudeDeg, fix.longitudeDeg, static_cast<int>(fix.altitudeM),
                   static_cast<int>(fix.estimatedAccuracyM),
                   fix.fixValid != 0 ? "valid" : "invalid");
    // Location service and sensors get the report whether or not the fix is valid; this method
    // uses the validity flag for its log line alone.
    if (LbsConfig::Instance().values.LbsEnable != 0) {
        LbsContext::Instance().OnResponse(status);
    }
    GetSensorsContext().OnFixStatus(status);
}

// Takes the level from the letter at index 7, provided a space follows at index 8. "#000120W low"
// has W there and gives a warning; a null, short or differently shaped line counts as debug. The
// length test comes before the indexing, so neither index runs past the text.
int LxGpsdInterface::SysLogLineLevel(const char* line) {
    if (line == nullptr || strlen(line) <= 8 || line[8] != ' ') {
        return kGpsHalLogLevelDebug;
    }
    switch (line[7]) {
        case 'A':
        case 'E':
        case 'M':
            return kGpsHalLogLevelError;
        case 'I':
        case 'N':
            return kGpsHalLogLevelInfo;
        case 'W':
            return kGpsHalLogLevelWarning;
        default:
            return kGpsHalLogLevelDebug;
    }
}

void LxGpsdInterface::OnSysLogLine(LxEngine* /*engine*/, const char* line) {
    CallSentry sentry("LxEngine::OnSysLogLine", kSentryWarningMs, kSentryFatalMs);
    if (line != nullptr) {
        GpsHalPlatfLogString(SysLogLineLevel(line), line);
    }
}

void LxGpsdInterface::OnPPSPlatformTime(LxEngine* /*engine*/) {
    CallSentry sentry("LxEngine::OnPPSPlatformTime", kSentryWarningMs, kSentryFatalMs);
}

// Runs on the main thread before Run, and reports failures by assertion since it returns nothing.
// The configuration is read before the engine is created, because later steps consult it for the
// timer, the logs, SUPL and the location service.
void LxGpsdInterface::Init(const char* configPath, const char* jobName, IOnCustomConfig* custom) {
    GpsHalPlatfLog(kGpsHalLogLevelVerbose, "LxGpsdInterface::%s(%s)\n", "Init", configPath);
    GPSD_ASSERT_MAIN_THREAD();
    GpsHalInstallSignalHandlers();

    lxtools::LxToolsSetRunners(&lxtools::LxBrmEngine::Instance(),
                               &lxtools::LxIrmEngine::Instance());
    g_pLxTools = lxtools::LxTools::Create(&ToolsCallbacks(), this);
    if (g_pLxTools == nullptr) {
        GpsHalAssert(__FILE__, __LINE__, "%s", "g_pLxTools");
    }
    if (custom != nullptr) {
        // A probe with a name that is not a real key. A hook that answers 0 to it would also claim
        // misspelt keys, so it is refused at once.
        if (custom->OnCustomConfig(false, "Test for unsupported parameters", "") == 0) {
            GpsHalAssert(__FILE__, __LINE__,
                         "IOnCustomConfig must return non-zero value for unrecognized "
                         "parameters.\n");
        }
    }
    // Set before the file is read, so that the hook is in place while the keys are parsed.
    HalPlatf::Instance().custom_config = custom;
    std::string failure;
    if (GpsdReadConfig(configPath, ToolsCallbacks(), &failure) != 0) {
        GpsHalAssert(__FILE__, __LINE__, "%s", failure.c_str());
    }
    // The text again for a job of the command line.
    TextFileReader text;
    if (jobName != nullptr && jobName[0] != '\0' &&
        text.ReadFile(platform::ResolvePath(configPath).c_str()) != 0) {
        GpsHalAssert(__FILE__, __LINE__, "Failed to read config file.\n");
    }

    GpsdPlatfLayer layer(&select_manager_, this);
    GpsHalPlatfInit(layer);
    GpsHalSetCtrlPipeActions(this);
    rti_downloader_.ReportSetting();

    // The timer manager was built on the select manager, so it is initialised after it.
    if (select_manager_.Init() != 0) {
        GpsHalAssert(__FILE__, __LINE__, "Failed to initialize SelectManager\n");
    }
    if (timer_manager_.Init() != 0) {
        GpsHalAssert(__FILE__, __LINE__, "Failed to initialize TimerManager\n");
    }
    GpsHalAiding::Instance().BindTimer(&timer_manager_);

    LxEngineCreateCallbacks callbacks;
    callbacks.onStart = &OnStart;
    callbacks.onStop = &OnStop;
    callbacks.getTimeMs = &GetTimeMs;
    callbacks.onAsicData = &OnAsicData;
    callbacks.onNvStgRead = &OnNvStgRead;
    callbacks.onNvStgWrite = &OnNvStgWrite;
    callbacks.onXeoFileRead = &OnXeoFileRead;
    // A missing factory and one that returns null end in the same assertion.
    engine_ = g_links.createEngine != nullptr ? g_links.createEngine(callbacks) : nullptr;
    if (engine_ == nullptr) {
        GpsHalAssert(__FILE__, __LINE__, "Failed to create LxEngine\n");
    }
    delete engine_interface_;
    engine_interface_ = new LxEngineInterfaceImpl(engine_);
    AttachToolRunners(engine_);

    // The engine keeps 32 bits of the word; the host callbacks find the
    // daemon through Instance() and never read it back.
    engine_->SetUserData(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)));
    // The microsecond clock is not among the creation callbacks above; it is offered only when the
    // configuration turns the precise timer on.
    if (lxtools::LxToolsGetConfig().precTimerEnabled != 0) {
        engine_->SetOnGetTimeUs(&GetTimeUs);
    }
    if (HalPlatf::Instance().cLogEnabled.load()) {
        engine_->SetOnSysLogLine(&OnSysLogLine);
    }
    // The test above covers only the state at start-up; through this hook logging can be switched
    // later.
    HalPlatf::Instance().log_switch_hook = &SwitchEngineLog;
    engine_->SetOnAsstStatus(&OnAsstStatus);
    engine_->SetOnTimerSet(&OnTimerSet);
    engine_->SetOnPPSPlatformTime(&OnPPSPlatformTime);

    GpsInterfaceImpl::Instance().Init(&select_manager_, &timer_manager_, engine_);
    AGpsRilInterfaceImpl& ril = AGpsRilInterfaceImpl::Instance();
    ril.SetEngine(engine_);
    ril.SetTimerManager(&timer_manager_);
    if (LxSuplHalAndroid* adapter = SuplHalAndroid()) {
        adapter->InitEngine(engine_);
    }
    supl_log_ = SuplConfig::Instance().values.SuplLogEnable;
    const char* supl_log_path = HalPlatf::Instance().acSuplLogFullName;
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s: SUPLLOG %s %s\n", "Init",
                   supl_log_ ? "true" : "false", supl_log_path);
    platform_reporter_.EnableTestLog(supl_log_);
    GetPlatformCallbacks()->SetSuplLogPath(supl_log_path);
    if (LbsConfig::Instance().values.LbsEnable != 0) {
        LbsContext::Instance().Init(engine_, &select_manager_, &timer_manager_);
    }
    // Installed after the location service is initialised, since OnResponse passes fixes on to it.
    engine_->SetOnFixStatus(&OnResponse);
    const int sensors = GetSensorsContext().Init(this, &timer_manager_);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s: GetSensorsContext().Init(): %x\n", "Init",
                   static_cast<unsigned>(sensors));
    if (GpsHalCtrlPipeFd() >= 0) {
        // Static, because the select manager is given its address and goes on using it after Init
        // has returned.
        static CtrlPipeSelectHandler ctrl_pipe_handler;
        select_manager_.AddSelectHandler(&ctrl_pipe_handler);
    }
    // Raised once the parts above are set up and before a command-line job starts, so the job
    // meets an initialised daemon.
    HalPlatf::Instance().initialised = true;
    if (jobName != nullptr && jobName[0] != '\0') {
        if (g_pLxTools->StartBrm(configPath, text.Text(), jobName, &OnBrmJobStopped) != 0) {
            GpsHalAssert(__FILE__, __LINE__, "Failed to start BRM job.\n");
        }
    }
}

// A daemon started for a job ends with it: the process exits here whatever the result.
void OnBrmJobStopped(int /*result*/) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "OnBrmJobStopped: exit()\n");
    if (!GpsHalLogReachesLogcat(kGpsHalLogLevelDebug)) {
        GpsHalSysLog(kGpsHalLogLevelDebug, "OnBrmJobStopped: exit()\n");
    }
    GpsdShutdownAndExit();
}

LxGpsdInterface& GpsdStartup(const char* configPath, const char* jobName, IOnCustomConfig* custom) {
    const std::string lock = platform::ResolvePath(LxGpsdInterface::kLockFilePath);
    // The lock comes before the configuration and the engine, so a second instance leaves before
    // it can touch the chip.
    if (GpsHalLockFile(lock.c_str()) != 0) {
        const char* text = LxGpsdInterface::kSecondInstanceText;
        if (write(STDERR_FILENO, text, strlen(text)) < 0) {
            // Nothing more can be said on a closed standard error.
        }
        platform::LogPrint(platform::LogPriority::kError, kLogcatTag, "%s", text);
        // _exit skips destructors and atexit handlers, so the coverage counters are written out
        // explicitly.
        platform::FlushCoverageCounters();
        _exit(-1);
    }
    // Must precede Init, which asserts that it runs on this thread.
    g_main_thread_id = pthread_self();
    LxGpsdInterface& daemon = LxGpsdInterface::Instance();
    daemon.Init(configPath, jobName, custom);
    return daemon;
}

// The mask is process-wide and acts on files created from then on, so GpsdMain sets it before the
// lock file is taken.
void GpsdSetFileModes() {
    umask(LxGpsdInterface::kUmask);
}

int GpsdMain(int argc, char** argv) {
    GpsdSetFileModes();
    platform::LogPrint(platform::LogPriority::kDebug, kLogcatTag, "main()\n");
    for (int i = 0; i < argc; ++i) {
        platform::LogPrint(platform::LogPriority::kDebug, kLogcatTag, "argv[%d] = '%s'\n", i,
                           argv[i]);
    }
    // Both are getopt's globals: optind 1 starts the scan at the first argument, and opterr 0
    // keeps getopt from printing its own messages.
    optind = 1;
    opterr = 0;
    int option;
    while ((option = getopt(argc, argv, "ch")) != -1) {
        // -c is accepted and has no effect. -h prints the help and exits with 0; an unknown option
        // prints it and exits with 1.
        if (option == 'c') {
            continue;
        }
        platform::LogPrint(platform::LogPriority::kDebug, kLogcatTag, "show_help() and exit()\n");
        fprintf(stderr, "%s [config_file] [job_name]\n\t-h: This help\n", argv[0]);
        exit(option == 'h' ? 0 : 1);
    }
    // What getopt leaves over is positional: "gpsd -c my.conf warm" gives the file my.conf and the
    // job warm, while "gpsd" alone takes the default path and runs no job.
    const char* config = optind < argc ? argv[optind] : LxGpsdInterface::kDefaultConfigPath;
    const char* job = optind + 1 < argc ? argv[optind + 1] : nullptr;
    if (job != nullptr) {
        fprintf(stderr, "Starting GpsRun to run [%s] job from [%s] file\n", job, config);
    }
    GpsdStartup(config, job, nullptr).Run();
    platform::LogPrint(platform::LogPriority::kDebug, kLogcatTag, "main() returns EXIT_SUCCESS\n");
    return 0;
}

}  // namespace velmora
