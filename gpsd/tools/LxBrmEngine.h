#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "engine/frame/LxEngine.h"
#include "gpsd/tools/LxBrmJob.h"
#include "gpsd/tools/LxIrmEngine.h"
#include "gpsd/tools/LxTools.h"

namespace lxtools {

// Makes and starts the engine request of one request record; false when it
// could not be made.
class ILxBrmRequestMaker {
  public:
    virtual ~ILxBrmRequestMaker() = default;
    virtual bool MakeAndStart(const LxBrmRequest& request) = 0;
};

// Receives the runner's sentences (no request: they belong to the job).
using LxBrmNmeaHook = void (*)(LxRequest* request, const char* sentence, int length);
using LxBrmResponseHook = void (*)(LxRequest* request, const LxPeFixReport* response);
using LxBrmFactTestHook = void (*)(LxRequest* request, const LxPeFactTestResult* result);
// Called before a job makes a single or periodic position request.
using LxBrmPosRequestHook = void (*)();

// Completes "$..." with "*", the two hex digits of the XOR of every
// character after "$", CR and LF; false when it would not fit `size`.
bool LxBrmCompleteSentence(const char* body, char* out, size_t size);

// Plays a loaded BRM job against the engine, one step per pending event.
class LxBrmEngine : public ILxToolsBrmEngine {
  public:
    enum State : uint32_t {
        kIdle = 0,
        kStarting = 1,
        kTaskStart = 2,
        kMakingRequests = 3,
        kWaiting = 4,
        kStopping = 5,
    };

    static LxBrmEngine& Instance();

    // The engine link, the request maker and the tools object whose engine
    // state the runner waits on.
    void Attach(LxEngine* engine, ILxBrmRequestMaker* maker, const LxTools* tools);
    void SetNmeaHook(LxBrmNmeaHook hook) { nmeaHook_ = hook; }
    // Replaces all four hooks at once.
    void RegisterHooks(LxBrmResponseHook response, LxBrmNmeaHook nmea, LxBrmFactTestHook factTest,
                       LxBrmPosRequestHook posRequest);
    // What a benchmark request runs (the CPU benchmarks by default).
    void SetBenchmark(void (*run)());
    // Waits for a benchmark still running (tests and shutdown).
    void JoinBenchmark();

    void Init(LxToolsCallbacks& callbacks, LxEngine* engine) override;
    bool IsRunning() const override { return running_ != 0; }
    int LoadJob(const char* path, const char* text, const char* jobName) override;
    void Start(LxToolsCbOnJobStopped onStopped) override;
    void Poke() override;
    // The control pipe's stop: the job ends once the engine has stopped.
    void RequestStop();
    void Process();

    LxBrmJobRecord& job() { return job_; }
    LxNmeaStreams& streams() { return streams_; }
    LxEngine* engine() const { return engine_; }
    LxBrmPosRequestHook posRequestHook() const { return posRequestHook_; }

    // The callbacks of the job's requests.
    static void OnReqStart(LxRequest* request, int32_t status);
    static void OnReqStop(LxRequest* request, int32_t reason);
    static void OnReqNmea(LxRequest* request, const char* sentence, int16_t length);
    static void OnReqResponse(LxRequest* request, const LxPeFixReport* response);
    static void OnReqMeas(LxRequest* request, const LxMsaMeasReport* report);
    static void OnReqAsstStatus(LxRequest* request, const LxAsstStatus* status);
    static void OnReqGpsData(LxRequest* request, uint32_t item, const void* data);
    static void OnReqFactTest(LxRequest* request, const LxPeFactTestResult* result);
    static void OnReqGeofence(LxRequest* request, int32_t event, const LxPeFixReport* report);
    uint32_t state() const { return state_; }

  private:
    void Emit(const char* body, const char* what);
    void StartTask(LxBrmTask& task);
    void Post();

    LxToolsCallbacks* callbacks_ = nullptr;
    LxEngine* engine_ = nullptr;
    ILxBrmRequestMaker* maker_ = nullptr;
    const LxTools* tools_ = nullptr;
    LxBrmNmeaHook nmeaHook_ = nullptr;
    LxBrmResponseHook responseHook_ = nullptr;
    LxBrmFactTestHook factTestHook_ = nullptr;
    LxBrmPosRequestHook posRequestHook_ = nullptr;
    LxNmeaStreams streams_;
    LxBrmJobRecord job_;
    uint32_t state_ = kIdle;
    int32_t loop_ = 0;
    uint16_t task_ = 0;
    LxToolsCbOnJobStopped onStopped_ = nullptr;
    uint8_t running_ = 0;
    uint8_t stopRequested_ = 0;
    // The benchmarks run off the main thread so that it stays responsive;
    // their end posts the next event.
    void (*benchmark_)() = nullptr;
    std::thread benchThread_;
    std::atomic<bool> benchRunning_{false};
};

// Makes a job's requests through the engine's request factory: a stream slot
// "req_brm", the type's log line and factory call, the job's callbacks, the
// GSV rate, the slot as user context, and the start.
class LxBrmRequestFactory : public ILxBrmRequestMaker {
  public:
    LxBrmRequestFactory(ILxIrmRequestMaker& factory, LxBrmEngine& brm)
        : factory_(factory), brm_(brm) {}
    bool MakeAndStart(const LxBrmRequest& request) override;

  private:
    ILxIrmRequestMaker& factory_;
    LxBrmEngine& brm_;
};

}  // namespace lxtools
