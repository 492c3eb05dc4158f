#pragma once

#include <pthread.h>
#include <sys/stat.h>

#include <cstdint>

#include "engine/frame/LxEngineCallbacks.h"
#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalCtrlPipe.h"
#include "gpsd/GpsHalPlatf.h"
#include "gpsd/GpsSerialCom.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/LxEngineInterfaceImpl.h"
#include "gpsd/LxGpsdLinks.h"
#include "gpsd/LxRequestFactoryImpl.h"
#include "gpsd/LxRtiStatusDownloader.h"
#include "gpsd/LxToolsCallbacksImpl.h"
#include "gpsd/SuplPlatformReporter.h"
#include "ipc/SelectManager.h"
#include "ipc/TimerManager.h"

namespace lxtools {
class LxTools;
}

namespace velmora {

class LxLbsInterface;

// The thread that ran the start-up; every main-thread check compares with it.
extern pthread_t g_main_thread_id;
// The tools object (BRM jobs, IRM commands).
extern lxtools::LxTools* g_pLxTools;

// Stops the process unless the caller runs on the main thread.
void GpsdAssertMainThread(const char* file, int line);
#define GPSD_ASSERT_MAIN_THREAD() ::velmora::GpsdAssertMainThread(__FILE__, __LINE__)

// The receiving end of LxGpsdInterface::SendMessage.
class ILxGpsdMessageTarget {
  public:
    virtual ~ILxGpsdMessageTarget() = default;
    // Main thread; the data is freed when this returns.
    virtual void HandleMessage(int32_t id, void* data, uint32_t size) = 0;
};

// Run by the GPS interface before it starts a request.
class ILxOnBeforeRequestStart {
  public:
    virtual ~ILxOnBeforeRequestStart() = default;
    virtual void OnBeforeRequestStart() = 0;
};

// The main loop: every event it processes runs inside a call sentry.
class MainSelectManager : public SelectManager {
  public:
    static constexpr uint32_t kWarningMs = 100;
    static constexpr uint32_t kFatalMs = 2000;

    MainSelectManager() : SelectManager("MainSelectManager") {}
    void ProcessEvent(ISelectHandler* handler, int fd, bool readable, bool writable, bool error,
                      void* user_data) override;
};

// The daemon singleton: the main loop with its timer manager, the engine
// and its host callbacks, and the order in which the daemon comes up.
class LxGpsdInterface : public IpcMessageHandler,
                        public ITimerEvents,
                        public IGpsChipDataSink,
                        public IGpsHalCtrlPipeActions {
  public:
    static constexpr const char* kDefaultConfigPath = "/vendor/etc/gps.xml";
    static constexpr const char* kLockFilePath = "/data/gps/.gpsd.lock";
    static constexpr const char* kSecondInstanceText =
        "Process is already running, the second instance will not be started!";
    static constexpr uint32_t kSentryWarningMs = 100;
    static constexpr uint32_t kSentryFatalMs = 2000;
    static constexpr int kNvChunk = 128;
    // What the daemon never gives others on what it creates, whatever umask
    // it was started with: write access. Explicit modes keep their say over
    // the owner's and the group's rights.
    static constexpr mode_t kUmask = S_IWOTH;
    static constexpr uint32_t kXeoChunk = 8192;

    static LxGpsdInterface& Instance();
    // What the daemon links in beside itself; set before Init.
    static void SetLinks(const LxGpsdLinks& links);
    static const LxGpsdLinks& Links();

    ~LxGpsdInterface() override;

    void SetOnBeforeRequestStart(ILxOnBeforeRequestStart* callback);
    ILxOnBeforeRequestStart* OnBeforeRequestStart() const { return before_request_start_; }
    int AddSelectHandler(ISelectHandler* handler);
    void SetOnGpsExtensionMessage(void* listener);
    // Run-time configuration: a refused key stops the daemon.
    void SetConfig(const char* name, const char* value);
    LxEngineInterfaceImpl* GetEngineInterfaceImpl();
    LxRequestFactoryImpl* GetRequestFactory();
    NetNmeaReporterImpl* GetNetNmeaReporter();
    // Any thread: runs target->HandleMessage(id, copy of data, size) on the
    // main thread. 0, or -1 when it could not be posted.
    int SendMessage(ILxGpsdMessageTarget* target, int32_t id, const void* data, uint32_t size);
    int SendGpsExtensionMessage(int id, const void* data, uint32_t size);
    void Run();
    // The location service's interface while "LbsEnable" is on, else null.
    LxLbsInterface* GetLbsInterface();
    void HandleIncomingMessage(IpcIncomingMessage& message) override;
    // The engine timer.
    void OnTimeout() override { Tick(); }
    void Tick();
    void ChipData(const uint8_t* bytes, uint16_t length) override;
    // The platform callback object the SUPL client and the GPS interface
    // report their sessions to.
    SuplPlatformReporter* GetPlatformCallbacks();

    // The start-up sequence; every failure stops the process.
    void Init(const char* configPath, const char* jobName, IOnCustomConfig* custom);

    // The control pipe's requests.
    void StartBrmJob(const char* file, const char* text, const char* job) override;
    void StopBrmJob() override;
    void Irm(const char* line) override;

    MainSelectManager& GetMainSelectManager() { return select_manager_; }
    TimerManager& GetTimerManager() { return timer_manager_; }
    LxEngine* Engine() const { return engine_; }
    int32_t EngineTimerHandle() const { return engine_timer_; }

    // The engine host callbacks.
    static int16_t OnStart(LxEngine* engine, LxSettings* settings);
    static void OnStop(LxEngine* engine, uint32_t code, const char* text);
    static uint32_t GetTimeMs(LxEngine* engine);
    static uint32_t GetTimeUs(LxEngine* engine);
    static void OnAsicData(LxEngine* engine, const uint8_t* bytes, uint16_t length);
    static void OnNvStgRead(LxEngine* engine, LxNvStorageReader* reader);
    static void OnNvStgWrite(LxEngine* engine, uint32_t phase, const uint8_t* bytes,
                             uint32_t length);
    static void OnXeoFileRead(LxEngine* engine, LxXeoFileReader* reader);
    static void OnAsstStatus(LxEngine* engine, const LxAsstStatus* status);
    static void OnTimerSet(LxEngine* engine, uint32_t ms, uint32_t flag, uint32_t id);
    static void OnResponse(LxEngine* engine, const LxFixStatus* status);
    static void OnSysLogLine(LxEngine* engine, const char* line);
    static void OnPPSPlatformTime(LxEngine* engine);
    // The log level of an engine log line.
    static int SysLogLineLevel(const char* line);
    static bool IsEngineStarted();

    // Test hook: the engine the host callbacks drive, without Init.
    void SetEngineForTest(LxEngine* engine);

  private:
    LxGpsdInterface();

    MainSelectManager select_manager_;
    TimerManager timer_manager_;
    LxRtiStatusDownloader rti_downloader_{&select_manager_, &timer_manager_};
    SuplPlatformReporter platform_reporter_;
    NetNmeaReporterImpl net_nmea_reporter_;
    LxEngine* engine_ = nullptr;
    LxEngineInterfaceImpl* engine_interface_ = nullptr;
    LxRequestFactoryImpl request_factory_;
    ILxOnBeforeRequestStart* before_request_start_ = nullptr;
    int32_t engine_timer_ = -1;
    bool supl_log_ = false;
};

// Takes the lock, records the main thread and runs Init; returns the object
// whose Run is the main loop.
LxGpsdInterface& GpsdStartup(const char* configPath, const char* jobName, IOnCustomConfig* custom);

// The daemon's own umask (LxGpsdInterface::kUmask), set first by GpsdMain.
void GpsdSetFileModes();

// The program entry of lxgps.
int GpsdMain(int argc, char** argv);

// The completion of a job named on the command line.
void OnBrmJobStopped(int result);

}  // namespace velmora
