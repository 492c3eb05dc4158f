/*
 * Plays a loaded job against the engine as a state machine moved on by posted events. Start, Poke,
 * the start and stop callbacks of requests and the end of the benchmark thread post OnPending,
 * which calls Process on the one global runner. Process applies a task's settings and aiding
 * through StartTask, makes its requests one per event, then waits for the engine to stop before it
 * repeats, moves on or ends. LxBrmRequestFactory turns a request record into an engine request,
 * ties it to a stream slot and points its callbacks back at the runner. Attach and Init come
 * first, then LoadJob, then Start.
 */
#include "gpsd/tools/LxBrmEngine.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "engine/frame/LxEngineRecords.h"
#include "engine/requests/LxPeFixReport.h"
#include "gpsd/tools/LxToolsBench.h"
#include "gpsd/tools/LxToolsGpsDataDump.h"

namespace lxtools {
namespace {

constexpr const char* kSourceName = "nmea_brm";
// Longest finished sentence, counting CR and LF but not the terminator. The "*", two hex digits,
// CR and LF take 5 characters, which leaves 117 for the body.
constexpr size_t kSentenceChars = 122;
// The GPS time scale's origin as the date the engine's time aiding counts from.
constexpr LxCalendarTime kGpsEpoch{1980, 1, 6, 0, 0, 0};
// 7 * 24 * 3600 * 1000. The 64-bit type carries the product in StartTask: week 2000 gives
// 1209600000000, which would not fit in 32 bits.
constexpr uint64_t kWeekMs = 604800000ULL;

// The static request callbacks and OnPending get no runner passed in, so they work on this
// instance. A LxBrmRequestFactory must be built on it too, or the callbacks would not find its
// slots. It owns a std::thread, and destroying one that is still joinable terminates the process,
// hence JoinBenchmark before shutdown.
LxBrmEngine g_engine;
LxToolsGpsDataDump g_dump;

void OnPending() {
    g_engine.Process();
}

// A block of zeros counts as not given, and StartTask then leaves the present startup aiding
// alone. A field added to LxToolsStartupAiding has to be added here as well, or a task that sets
// just that field would be passed over.
bool StartupIsSet(const LxToolsStartupAiding& s) {
    return s.startupFlags != 0 || s.posError != 0 || s.rtcErrorMs != 0 || s.posAgeSec != 0 ||
           s.oscOffsetPpb != 0 || s.oscAgeSec != 0 || s.oscUncertaintyPpb != 0;
}

void RunBenchmarks() {
    LxBenchDhrystone();
    LxBenchWhetstone();
}

}  // namespace

void LxBrmEngine::RegisterHooks(LxBrmResponseHook response, LxBrmNmeaHook nmea,
                                LxBrmFactTestHook factTest, LxBrmPosRequestHook posRequest) {
    responseHook_ = response;
    nmeaHook_ = nmea;
    factTestHook_ = factTest;
    posRequestHook_ = posRequest;
}

// Posts an event even when the start failed: Process makes one request per event and would
// otherwise stay where it is. The streams are told first, so the posted step finds them up to
// date.
void LxBrmEngine::OnReqStart(LxRequest* request, int32_t status) {
    if (status == 0) {
        LxToolsLog("BRM: LxRequest::OnStart()\n");
    } else {
        LxToolsLog("ERROR: BRM: LxRequest::OnStart(%d)\n", static_cast<int>(status));
    }
    g_engine.streams_.OnStart(request, status);
    g_engine.Post();
}

void LxBrmEngine::OnReqStop(LxRequest* request, int32_t /*reason*/) {
    LxToolsLog("BRM: LxRequest::OnStop()\n");
    g_engine.streams_.OnStop(request);
    g_engine.Post();
}

void LxBrmEngine::OnReqNmea(LxRequest* request, const char* sentence, int16_t length) {
    g_engine.streams_.OnSentence(request, sentence, length);
    if (g_engine.nmeaHook_ != nullptr) {
        g_engine.nmeaHook_(request, sentence, length);
    }
}

// Stream values -1 and -2 are kept away from OnResponse. The hook stands outside that test, so it
// gets the response even when the request has no slot. OnReqFactTest follows the same pattern.
void LxBrmEngine::OnReqResponse(LxRequest* request, const LxPeFixReport* response) {
    LxNmeaStreamSlot* slot = g_engine.streams_.ForRequest(request);
    if (slot != nullptr && slot->stream != -1 && slot->stream != -2 &&
        g_engine.callbacks_ != nullptr) {
        g_engine.callbacks_->OnResponse(slot->stream, response);
    }
    if (g_engine.responseHook_ != nullptr) {
        g_engine.responseHook_(request, response);
    }
}

void LxBrmEngine::OnReqMeas(LxRequest* /*request*/, const LxMsaMeasReport* report) {
    LxToolsLog("BRM: LxRequest::BrmReqOnMeas()\n");
    if (report == nullptr) {
        LxToolsLog("BRM: LxRequest::NmeaReqOnMeas(NULL)\n");
        return;
    }
    LxToolsLog("BRM: LxRequest::NmeaReqOnMeas(%d, %u, %u, %u, %u)\n",
               static_cast<int>(report->timeUncertaintyMs), report->msOfWeekMod14400000,
               report->msOfWeek, static_cast<unsigned>(report->estimatedAccuracyM), report->count);
}

void LxBrmEngine::OnReqAsstStatus(LxRequest* /*request*/, const LxAsstStatus* status) {
    LxToolsLog("BRM: LxRequest::OnAsstStatus()\n");
    LxToolsLog("NmeaReqOnAsstStatus()\n");
    LxToolsLogAidLists(status);
}

void LxBrmEngine::OnReqGpsData(LxRequest* /*request*/, uint32_t item, const void* data) {
    LxToolsLog("BRM: LxRequest::OnGpsData()\n");
    g_dump.Dump(item, data);
}

void LxBrmEngine::OnReqFactTest(LxRequest* request, const LxPeFactTestResult* result) {
    LxToolsLog("BRM: LxRequest::OnFactTest()\n");
    LxNmeaStreamSlot* slot = g_engine.streams_.ForRequest(request);
    if (slot != nullptr && slot->stream != -1 && slot->stream != -2 &&
        g_engine.callbacks_ != nullptr) {
        g_engine.callbacks_->OnFactTestResult(slot->stream, result);
    }
    if (g_engine.factTestHook_ != nullptr) {
        g_engine.factTestHook_(request, result);
    }
}

void LxBrmEngine::OnReqGeofence(LxRequest* /*request*/, int32_t event,
                                const LxPeFixReport* report) {
    LxToolsLog("BRM: LxRequest::BrmReqOnGeofenceEvent()\n");
    if (report == nullptr) {
        return;
    }
    LxToolsLog("BRM: Area %s event, Lms %lu, %02u:%02u:%02u, Lat %.6f Lon %.6f\n",
               event != 0 ? "Exit" : "Entry", static_cast<unsigned long>(report->lms),
               static_cast<unsigned>(report->utc.hour), static_cast<unsigned>(report->utc.minute),
               static_cast<unsigned>(report->utc.second), report->latitudeDeg,
               report->longitudeDeg);
}

namespace {

// A single request's "Timeout" is kept in the common duration field (the
// time-out field belongs to the periodic request); without one the request
// keeps the time-out field's value.
int32_t SingleTimeoutSec(const LxBrmRequest& r) {
    return r.duration >= 0 ? r.duration : r.timeOutSec;
}

}  // namespace

// Takes a stream slot first and clears it again on each later failure, so that failed requests do
// not use the slots up. The switch fills the spec fields of the type; the three flags note what
// has to be set on the request itself once the factory has made it. Process handles the benchmark
// type itself and does not send it here.
bool LxBrmRequestFactory::MakeAndStart(const LxBrmRequest& r) {
    LxNmeaStreamSlot* slot = brm_.streams().Take("req_brm");
    if (slot == nullptr) {
        return false;
    }
    LxIrmRequestSpec spec;
    spec.type = r.type;
    spec.onStart = &LxBrmEngine::OnReqStart;
    bool response = false;
    bool factTest = false;
    bool stopConditions = false;
    switch (r.type) {
        case kIrmPosPeriodic:
            if (brm_.posRequestHook() != nullptr) {
                brm_.posRequestHook()();
            }
            LxToolsLog("BRM: LxRequest::MakePosReqPeriodic(%d, %d, %d)\n",
                       static_cast<int>(r.periodMs), static_cast<int>(r.timeOutSec),
                       static_cast<int>(r.accuracy));
            spec.periodMs = static_cast<int32_t>(r.periodMs);
            spec.timeoutSec = r.timeOutSec;
            spec.accuracy = LxToolsRemapAccuracy(LxToolsGetConfig(), r.accuracy);
            response = stopConditions = true;
            break;
        case kIrmPosSingle:
            if (brm_.posRequestHook() != nullptr) {
                brm_.posRequestHook()();
            }
            LxToolsLog("BRM: LxRequest::MakePosReqSingle(%d, %d, %d)\n",
                       static_cast<int>(SingleTimeoutSec(r)), static_cast<int>(r.accuracy),
                       static_cast<int>(r.age));
            spec.timeoutSec = SingleTimeoutSec(r);
            spec.accuracy = r.accuracy;
            spec.maxAgeSec = r.age;
            response = true;
            break;
        case kIrmMeasSingle:
            LxToolsLog("BRM: LxRequest::MakeMeasReqSingle(%d, %d, false, %d)\n",
                       static_cast<int>(SingleTimeoutSec(r)), static_cast<int>(r.accuracy),
                       static_cast<int>(r.preferCoarseTime));
            spec.timeoutSec = SingleTimeoutSec(r);
            spec.accuracy = r.accuracy;
            spec.coarseTime = r.preferCoarseTime != 0 ? 1 : 0;
            spec.onMeasurement = &LxBrmEngine::OnReqMeas;
            response = true;
            break;
        case kIrmMeasPeriodic:
            LxToolsLog("BRM: LxRequest::MakeMeasReqPeriodic(%d, %d, false, %d)\n",
                       static_cast<int>(r.periodMs), static_cast<int>(r.accuracy),
                       static_cast<int>(r.preferCoarseTime));
            spec.periodMs = static_cast<int32_t>(r.periodMs);
            spec.accuracy = r.accuracy;
            spec.coarseTime = r.preferCoarseTime != 0 ? 1 : 0;
            spec.onMeasurement = &LxBrmEngine::OnReqMeas;
            response = stopConditions = true;
            break;
        case kIrmCntIn:
            LxToolsLog("BRM: LxRequest::MakeCntInReq()\n");
            break;
        case kIrmFactTest:
            LxToolsLog("BRM: LxRequest::MakeFactTestReq(%d, %d, %d, %d, %d, %d)\n",
                       static_cast<int>(r.prn), static_cast<int>(r.fcn), static_cast<int>(r.items),
                       static_cast<int>(r.mode), static_cast<int>(r.duration),
                       static_cast<int>(r.avgIntervalSec));
            spec.prn = r.prn;
            spec.glonassChannel = r.fcn;
            spec.items = r.items;
            spec.mode = r.mode;
            spec.durationSec = r.duration;
            spec.avgIntSec = r.avgIntervalSec;
            factTest = true;
            break;
        case kIrmAsstStatus:
            LxToolsLog("BRM: LxRequest::MakeAsstStatReq()\n");
            spec.onAsstStatus = &LxBrmEngine::OnReqAsstStatus;
            break;
        case kIrmGpsData:
            LxToolsLog("BRM: LxRequest::MakeGetGpsDataReq(%d)\n", static_cast<int>(r.dataMask));
            spec.dataMask = static_cast<uint32_t>(r.dataMask);
            spec.onGpsData = &LxBrmEngine::OnReqGpsData;
            g_dump.Reset();
            break;
        case kIrmFreqScan:
            LxToolsLog("BRM: LxRequest::MakeFreqScanReq(%d, %d, %d, %d, %d)\n",
                       static_cast<int>(r.startHz), static_cast<int>(r.endHz),
                       static_cast<int>(r.stepHz), static_cast<int>(r.cohNcoh),
                       static_cast<int>(r.gpsBand));
            // The offsets are signed in the job and go into the spec as unsigned words, modulo
            // 2^32: a start of -3000000 becomes 4291967296, the same 32 bits.
            spec.scan[0] = static_cast<uint32_t>(r.startHz);
            spec.scan[1] = static_cast<uint32_t>(r.endHz);
            spec.scan[2] = r.stepHz;
            spec.scan[3] = r.cohNcoh;
            spec.gpsBand = r.gpsBand != 0;
            break;
        case kIrmPlatformTest:
            LxToolsLog("BRM: LxRequest::MakePlatformTestReq(%d, %d, %d, %d, %d, %d)\n",
                       static_cast<int>(r.platform.testNumber), static_cast<int>(r.platform.p[0]),
                       static_cast<int>(r.platform.p[1]), static_cast<int>(r.platform.p[2]),
                       static_cast<int>(r.platform.p[3]), static_cast<int>(r.platform.p[4]));
            spec.platformTest = r.platform;
            response = true;
            break;
        case kIrmGeofence:
            LxToolsLog("BRM: LxRequest::MakeGeofenceReq(%.6f, %.6f, %.1f)\n", r.fenceLat,
                       r.fenceLon, r.fenceRadius);
            spec.latitudeDeg = r.fenceLat;
            spec.longitudeDeg = r.fenceLon;
            spec.radiusM = r.fenceRadius;
            spec.onGeofence = &LxBrmEngine::OnReqGeofence;
            break;
        case kIrmBreadcrumb:
            LxToolsLog("BRM: LxRequest::MakeBreadcrumbReq()\n");
            break;
        // Reached for instance by type -1, which the job parser stores for
        // kXmlPeriodicHorAccRemap. The slot goes back and Process sees a request that was not
        // made.
        default:
            *slot = LxNmeaStreamSlot{};
            return false;
    }
    LxRequest* request = factory_.Make(spec);
    if (request == nullptr) {
        *slot = LxNmeaStreamSlot{};
        return false;
    }
    // The slot link and the callbacks have to be in place before StartRequest: callbacks look up
    // their slot by request, and one set after the start could miss its first event.
    slot->request = request;
    if (stopConditions) {
        request->StopAfter(r.validFixes, r.fixCount, r.duration, 0xFFFF);
    }
    if (response) {
        request->SetOnResponse(&LxBrmEngine::OnReqResponse);
    }
    if (factTest) {
        request->SetOnFactTest(&LxBrmEngine::OnReqFactTest);
    }
    request->SetOnNmea(&LxBrmEngine::OnReqNmea);
    request->SetOnStop(&LxBrmEngine::OnReqStop);
    if (r.gsvRate != 0) {
        request->SetGsvRate(r.gsvRate);
    }
    request->SetUserData(reinterpret_cast<uintptr_t>(slot));
    if (brm_.engine() != nullptr) {
        brm_.engine()->StartRequest(request);
    }
    return true;
}

void LxBrmEngine::SetBenchmark(void (*run)()) {
    benchmark_ = run;
}

void LxBrmEngine::JoinBenchmark() {
    if (benchThread_.joinable()) {
        benchThread_.join();
    }
}

// For the body "$AB" the sum is 0x41 ^ 0x42 = 0x03 and the result "$AB*03" plus CR and LF, 8
// characters, so `size` must be at least 9 to hold the terminator. On false, `out` may hold a
// cut-off sentence and must not be used.
bool LxBrmCompleteSentence(const char* body, char* out, size_t size) {
    uint8_t sum = 0;
    for (const char* p = body + (body[0] == '$' ? 1 : 0); *p != '\0'; ++p) {
        sum = static_cast<uint8_t>(sum ^ static_cast<uint8_t>(*p));
    }
    const int n = snprintf(out, size, "%s*%02X\r\n", body, sum);
    return n > 0 && static_cast<size_t>(n) < size;
}

LxBrmEngine& LxBrmEngine::Instance() {
    return g_engine;
}

// The pointers are kept, not owned. Each may be null: without a maker engine requests count as not
// made, without tools the engine counts as stopped, and without an engine no assistance is given.
void LxBrmEngine::Attach(LxEngine* engine, ILxBrmRequestMaker* maker, const LxTools* tools) {
    engine_ = engine;
    maker_ = maker;
    tools_ = tools;
}

// Does nothing while a job runs, since clearing the record and the streams would take them away
// from under Process. The engine argument is unused; the link comes from Attach. LoadJob returns
// -1 until this has set callbacks_.
void LxBrmEngine::Init(LxToolsCallbacks& callbacks, LxEngine* /*engine*/) {
    if (running_ != 0) {
        return;
    }
    callbacks_ = &callbacks;
    streams_.Reset(&callbacks);
    state_ = kIdle;
    loop_ = 0;
    task_ = 0;
    running_ = 0;
    stopRequested_ = 0;
    onStopped_ = nullptr;
    job_ = LxBrmJobRecord{};
}

int LxBrmEngine::LoadJob(const char* path, const char* text, const char* jobName) {
    if (callbacks_ == nullptr || text == nullptr) {
        return -1;
    }
    LxBrmJob parser(job_);
    return LxXmlLoadJob(path, text, strlen(text), jobName, &parser, *callbacks_);
}

// The benchmark thread calls this too, so OnPutPendingEvent has to accept calls from another
// thread and queue the event. Run at once on that thread, Process would try to join the thread it
// is running on.
void LxBrmEngine::Post() {
    if (callbacks_ != nullptr) {
        callbacks_->OnPutPendingEvent(&OnPending);
    }
}

void LxBrmEngine::Start(LxToolsCbOnJobStopped onStopped) {
    if (running_ != 0) {
        LxToolsLog("ERROR: Couldn't start new BRM job, BRM is already running\n");
        return;
    }
    running_ = 1;
    stopRequested_ = 0;
    onStopped_ = onStopped;
    state_ = kStarting;
    Post();
}

// Process reads the flag in kWaiting, once the engine has stopped, and then ends the job instead
// of repeating or moving on. No event is posted here; the step comes with a later one, such as
// that from OnReqStop.
void LxBrmEngine::RequestStop() {
    stopRequested_ = 1;
    if (engine_ != nullptr) {
        engine_->StopAllRequests(0);
    }
}

void LxBrmEngine::Poke() {
    if (running_ != 0) {
        Post();
    }
}

void LxBrmEngine::Emit(const char* body, const char* what) {
    char sentence[kSentenceChars + 1];
    if (!LxBrmCompleteSentence(body, sentence, sizeof(sentence))) {
        LxToolsLog("ERROR: Couldn't generate NMEA sentence for %s\n", what);
        return;
    }
    if (nmeaHook_ != nullptr) {
        nmeaHook_(nullptr, sentence, static_cast<int>(strlen(sentence)));
    }
}

// Runs once per iteration, before any of the task's requests is made, so that they start under its
// settings and assistance. The counters are printed one-based: loop_ 0 and iteration 0 show as 1.
// With ids too long for a sentence, Emit logs an error and the START sentence is dropped.
void LxBrmEngine::StartTask(LxBrmTask& task) {
    char body[256];
    snprintf(body, sizeof(body), "$PLXOR,0,BRM,START,%s,%d,%d,%s,%d,%d", job_.id,
             static_cast<int>(loop_ + 1), static_cast<int>(job_.loops), task.id,
             static_cast<int>(task.iteration + 1), static_cast<int>(task.repeat));
    Emit(body, "BRM,START");
    if (job_.id[0] != '\0') {
        const int sleep =
            (task.randomSleep != 0 && callbacks_ != nullptr) ? callbacks_->GetRandomSleep(32) : -1;
        if (sleep == -1) {
            snprintf(task.text, sizeof(task.text), "---TASK---<%s-%s>---TASK---|%d of %d|\n",
                     job_.id, task.id, static_cast<int>(task.iteration + 1),
                     static_cast<int>(task.repeat));
        } else {
            snprintf(task.text, sizeof(task.text),
                     "---TASK---<%s-%s>---TASK---|%d of %d| sleep %dms\n", job_.id, task.id,
                     static_cast<int>(task.iteration + 1), static_cast<int>(task.repeat), sleep);
        }
        LxToolsLog("%s", task.text);
        if (strcmp(job_.id, "ASSERT") == 0) {
            LxToolsAssert(kSourceName, __LINE__,
                          "ASSERT(0!=strcmp(\"ASSERT\", pJob->acJobId)) failed\n");
        }
        if (strcmp(job_.id, "CRASH") == 0 || strcmp(job_.id, "STACK") == 0) {
            // Fault injection for the platform's crash handling: the signal a
            // bad access or an exhausted stack would raise.
            raise(SIGSEGV);
        }
    }
    LxToolsConfig& config = LxToolsGetConfig();
    // The lengths are those of the config arrays, so the task's arrays must have the same sizes.
    // The config is global and keeps these values until they are overwritten.
    memcpy(config.features, task.features, sizeof(config.features));
    memcpy(config.farStart, task.farStart, sizeof(config.farStart));
    config.aidMask = task.aidMask;
    if (StartupIsSet(task.startup)) {
        LxToolsGetStartupAiding() = task.startup;
    }
    config.asstFlags = task.asstFlags;
    for (uint16_t i = 0; i < task.asstCount && i < kBrmAsstEntries; ++i) {
        const LxBrmAsst& entry = task.asst[i];
        if (engine_ == nullptr) {
            break;
        }
        if (entry.kind == 2) {
            const LxAsstPosRecord position{entry.lat, entry.lon, entry.alt, entry.horAcc,
                                           entry.verAcc};
            engine_->SetAsstPos(&position, entry.ageSec);
        } else if (entry.kind == 4) {
            // The offset's age goes with it; a job names no drift rate, so
            // the age adds no uncertainty of its own.
            const LxFreqStatus status{entry.freqOffsetPpb, entry.freqUncPpb,
                                      static_cast<uint32_t>(entry.freqSource),
                                      static_cast<uint32_t>(entry.freqAgeSec), 0};
            engine_->RefFreqStatus(&status);
        } else if (entry.kind == 1) {
            LxToolsLog("XML: <gps_time WeekNum=\"%d\", TowMs=\"%lu\"/>\n", entry.week,
                       static_cast<unsigned long>(entry.towMs));
            // Week 2 with towMs 5000 gives 2 * 604800000 + 5000 = 1209605000 ms after kGpsEpoch.
            engine_->SetAsstTime(&kGpsEpoch, entry.week * kWeekMs + entry.towMs, 1000);
        }
    }
    task.asstCursor = task.asstCount;
    task.reqCursor = 0;
}

// Runs from state to state until one has to wait: `break` enters the next state at once, `return`
// hands control back until another event is posted. Events that arrive with no job running, such
// as a late stop callback, are ignored.
void LxBrmEngine::Process() {
    if (running_ == 0) {
        return;
    }
    for (;;) {
        switch (state_) {
            case kIdle:
                return;
            case kStarting:
                loop_ = 0;
                task_ = 0;
                state_ = kTaskStart;
                break;
            case kTaskStart:
                if (task_ >= job_.taskCount) {
                    // An empty job has nothing to play.
                    state_ = kStopping;
                    break;
                }
                StartTask(job_.tasks[task_]);
                state_ = kMakingRequests;
                if (job_.tasks[task_].reqCount == 0) {
                    state_ = kWaiting;
                }
                break;
            // Makes one request per event. The cursor moves before the tests: of three requests, a
            // failed second one (cursor 2) ends the job, while a failed third one (cursor 3) goes
            // to kWaiting, so that requests already started can finish.
            case kMakingRequests: {
                LxBrmTask& task = job_.tasks[task_];
                const LxBrmRequest& request = task.req[task.reqCursor++];
                bool made = false;
                if (request.type == 8) {
                    // Assigning to a std::thread that is still joinable terminates the process, so
                    // an earlier one is joined first. benchRunning_ is set before the thread
                    // exists; set afterwards, it could overwrite the false of a short run and
                    // kWaiting would not end.
                    JoinBenchmark();
                    benchRunning_ = true;
                    void (*run)() = benchmark_ != nullptr ? benchmark_ : &RunBenchmarks;
                    benchThread_ = std::thread([this, run] {
                        run();
                        // The flag has to fall before the event is posted, or the step that event
                        // causes could still see a running benchmark and go back to waiting.
                        benchRunning_ = false;
                        Post();
                    });
                    made = true;
                } else {
                    made = maker_ != nullptr && maker_->MakeAndStart(request);
                }
                if (task.reqCursor >= task.reqCount) {
                    state_ = kWaiting;
                } else if (!made) {
                    state_ = kStopping;
                    break;
                }
                if (!made && state_ == kWaiting) {
                    // Nothing of this task will start or stop the engine:
                    // go on waiting at once rather than hang.
                    break;
                }
                return;
            }
            case kWaiting: {
                if (benchRunning_ || (tools_ != nullptr && tools_->EngineRunning())) {
                    return;
                }
                JoinBenchmark();
                LxBrmTask& task = job_.tasks[task_];
                // One task with Repeat 2 in a job of 2 loops: iteration 1 < 2 starts it again;
                // iteration 2 ends it, task_ becomes 1, loop_ becomes 1 < 2 and the counters are
                // reset; the second pass brings loop_ to 2 and stops, after four runs. Counts of 0
                // or less still give one run, because the comparison follows the increment.
                ++task.iteration;
                if (stopRequested_ != 0) {
                    ++task_;
                    ++loop_;
                    state_ = kStopping;
                } else if (task.iteration < task.repeat) {
                    state_ = kTaskStart;
                } else if (++task_ < job_.taskCount) {
                    state_ = kTaskStart;
                } else if (++loop_ >= job_.loops) {
                    state_ = kStopping;
                } else {
                    // Without this reset, iteration would still stand at the repeat count and each
                    // task would run just once in the next loop.
                    for (uint16_t i = 0; i < job_.taskCount; ++i) {
                        job_.tasks[i].iteration = 0;
                        job_.tasks[i].asstCursor = 0;
                        job_.tasks[i].reqCursor = 0;
                    }
                    task_ = 0;
                    state_ = kTaskStart;
                }
                break;
            }
            case kStopping: {
                Emit("$PLXOR,0,BRM,STOP", "BRM,STOP");
                // The runner is idle again before the callback is called, so the callback may
                // start another job. The return right after it leaves that job's state untouched.
                LxToolsCbOnJobStopped callback = onStopped_;
                state_ = kIdle;
                running_ = 0;
                if (callback != nullptr) {
                    callback(0);
                }
                return;
            }
            default:
                LxToolsLog("ERROR: BrmProcessEvent(): unknown state %d\n",
                           static_cast<int>(state_));
                LxToolsAssert(kSourceName, __LINE__, "ASSERT(!pJob) failed\n");
                running_ = 0;
                state_ = kIdle;
                return;
        }
    }
}

}  // namespace lxtools
